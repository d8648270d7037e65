// The instrument's Lua API (programs, zones, input states, loaders, path helpers) and the embedded
// module kesmo.utils, driven by script text the way a format script uses them. Records are checked
// after an import has moved the scratch programs into the bank.

#include "KesmoScriptTestSupport.h"

#include "BinaryData.h"

#include <cmath>
#include <cstring>
#include <cstdlib>

namespace
{
using ScriptTest::luaString;

/** A program in scratch slot 3 with one zone of 100 silent frames, and the zone's input states. */
const char* const zoneSetup = "p = engine:get_program (3); z = p:add_zone ()\n"
                              "engine:load_sample_sint16 (z, 1, 100, 0, string.rep ('\\0', 200))\n"
                              "lo = z.lo_input_range; hi = z.hi_input_range\n";

/** A mono 16-bit WAV of a slow sine; with unity >= 0 a sampler chunk with that root and one loop. */
juce::File writeWav (const juce::File& file, int frames, int unity = -1)
{
    // The samples stay within half of full scale, and a step of 0.05 radians per frame makes one
    // period about 126 frames long. A file of 200 or 400 frames therefore holds real, non-silent
    // audio.
    std::vector<float> samples ((size_t) frames);

    for (int i = 0; i < frames; ++i)
        samples[(size_t) i] = (float) std::sin (i * 0.05) * 0.5f;

    auto riff = StorageTest::plainWav (samples);

    // The default of -1 leaves the file without a sampler chunk, so a loader has no stored root
    // key to find. Root 0 still counts as a root, because the test is for >= 0.
    if (unity >= 0)
    {
        // The loop bounds derive from the length: a file of 400 frames gets 100 and 200, which the
        // file loader test later reads back as loop_start 100 and loop_end 200. Changing this
        // division changes what that test must expect.
        StorageTest::appendChunk (riff, "smpl", StorageTest::smplChunk (unity, { { frames / 4, frames / 2 } }));
        // The outer RIFF size covers every chunk in the file, so it has to be brought up to date
        // after the append. With the old size a reader may stop before the sampler chunk and miss
        // the root and loop.
        StorageTest::fixRiffSize (riff);
    }

    return ScriptTest::writeBytes (file, riff);
}
} // namespace

//==================================================================================================
TEST_CASE ("Instrument API: property writes clamp as the records do", "[script][api]")
{
    ScriptTest::Processor f;
    // The setup assigns Lua globals, not locals, so p, z, lo and hi survive this chunk and are
    // visible to each later script run on the same engine.
    f.ok (zoneSetup);

    struct Case
    {
        // One of the globals left by the setup script: the low or high input state, the zone or
        // the program.
        const char* object;
        const char* member;
        const char* value;
        // Pasted into the script as a Lua number and compared with ==, so the member must read
        // back exactly this value, not one close to it.
        const char* expected;
    };

    // Rows run in order on one zone, so a row sees what earlier rows left: loop_end is written
    // while loop_start is back at 0. The limits of the loop members come from the 100 frames
    // loaded by the setup: the last start is frame 99, while loop_end is an exclusive end between
    // 1 and 100. Values such as 1e300 and -1/0 have to saturate at the nearer limit, since
    // converting them straight to an integer has no defined result. Fractions are cut off, so 64.9
    // reads back as 64.
    const Case cases[] = {
        { "lo", "midi_key", "127", "119" },
        { "lo", "midi_key", "-5", "0" },
        { "lo", "midi_key", "1e300", "119" },
        { "lo", "midi_key", "-1/0", "0" },
        { "lo", "midi_vel", "200", "127" },
        { "lo", "midi_vel", "64.9", "64" },
        { "hi", "midi_bend", "9000", "8192" },
        { "hi", "midi_bend", "-9000", "-8192" },
        { "lo", "midi_chanaft", "128", "127" },
        { "lo", "midi_polyaft", "-1", "0" },
        { "z", "midi_root_key", "127", "119" },
        { "z", "midi_fine_tune", "60", "50" },
        { "z", "midi_coarse_tune", "-40", "-36" },
        { "z", "midi_trigger", "2", "1" },
        { "z", "midi_keycents", "2000", "1200" },
        { "z", "num_cues", "200", "128" },
        { "z", "loop_start", "1000", "99" },
        { "z", "loop_start", "-3", "0" },
        { "z", "loop_end", "0", "1" },
        { "z", "loop_end", "1000", "100" },
        { "z", "loop_mode", "9", "6" },
        { "z", "res_group", "1000", "999" },
        { "z", "res_offby", "-1", "0" },
        { "z", "mp_gain", "100", "96" },
        { "z", "mp_gain", "-1e300", "-96" },
        { "z", "mp_pan", "-200", "-100" },
        { "p", "ply_mode", "5", "2" },
        { "p", "ply_mode", "-1", "0" },
    };

    for (const auto& c : cases)
    {
        const auto member = juce::String (c.object) + "." + c.member;
        // For the first row this runs "lo.midi_key = 127; assert (lo.midi_key == 119, tostring
        // (lo.midi_key))". The second argument of assert puts the value actually stored into the
        // failure message.
        f.ok (member + " = " + c.value + "; assert (" + member + " == " + c.expected + ", tostring (" + member + "))");
    }

    // Controllers and cues: out-of-range indices read 0 and are ignored on write.
    f.ok (R"lua(
        lo:set_midi_cc (7, 300); assert (lo:get_midi_cc (7) == 127)
        lo:set_midi_cc (7, -4); assert (lo:get_midi_cc (7) == 0)
        lo:set_midi_cc (128, 5); lo:set_midi_cc (-1, 5); lo:set_midi_cc (1e300, 5)
        assert (lo:get_midi_cc (128) == 0 and lo:get_midi_cc (-1) == 0)
        z:set_cue (3, 500); assert (z:get_cue (3) == 100)
        z:set_cue (4, -5); assert (z:get_cue (4) == 0)
        z:set_cue (128, 5); assert (z:get_cue (128) == 0 and z:get_cue (-1) == 0)
        assert (p.version == 0x20700 and z.num_channels == 1 and z.num_samples == 100 and z.sample_rate == 44100)
        assert (engine:num_programs () == 128 and p:get_num_zones () == 1)
    )lua");
}

// The setters take values in user units, while the records keep normalised ones, and the script
// has no getter in use here for the latter. The results are therefore read from the C++ records
// after the import. Out-of-range times and levels must end at 0 or 1, so that no NaN or infinity
// reaches a record.
TEST_CASE ("Instrument API: names, paths, gains and envelopes reach the records", "[script][api]")
{
    ScriptTest::Processor f;
    // An import places scratch slot 0 at the current program, so the result is looked up in bank
    // program 4. Leaving the current program at its start value would not show that the target is
    // honoured.
    f.kesmo.setCurrentProgram (4);

    // Both zones are filled right after they are added, because a further add_zone makes an
    // earlier zone object stale. The first zone is finished before the second one is requested;
    // moving that last line up would make the calls on z fail.
    f.imports (R"lua(
        local p = engine:get_program (0)
        p:set_name ('Imported pad'); p.ply_mode = 0
        local z = p:add_zone ()
        z:set_name (string.rep ('n', 100)); z:set_path ('/samples/pad.wav')
        z.mp_gain = -6; z.mp_pan = 50
        z:set_ampenv_attack (16); z:set_ampenv_decay (0.0005); z:set_ampenv_release (1e300)
        z:set_ampenv_sustain (50)
        z:set_modenv_attack (4.0005); z:set_modenv_decay (-1); z:set_modenv_release (0/0)
        z:set_modenv_sustain (150)
        local second = p:add_zone (); second:set_name (12)
        return 1
    )lua");

    auto& program = f.kesmo.programs[4];
    CHECK (juce::String (program.name) == "Imported pad");
    CHECK (program.ply_mode == 0);
    // REQUIRE stops the test here if a zone is absent, since the checks below index both zones
    // directly.
    REQUIRE (program.num_zones == 2);

    const auto& z = f.zone (4, 0);
    // A hundred letters are cut to 63, which leaves one byte of a 64-byte field for the
    // terminating zero.
    CHECK (juce::String (z.name) == juce::String::repeatedString ("n", 63));
    CHECK (juce::String (z.path) == "/samples/pad.wav");
    // The name was given as the number 12. Lua turns numbers into text where a string is wanted,
    // so the setter stores "12" and raises no error.
    CHECK (juce::String (f.zone (4, 1).name) == "12");
    // Decibels become a linear factor: -6 gives 10^(-6/20), about 0.501. The comparison is
    // approximate because the power is not an exact float.
    CHECK (z.mp_gain_factor == Approx (std::pow (10.0, -6.0 / 20.0)));
    // The pan range of -100 to 100 is mapped onto 0 to 1, so 50 becomes (50 + 100) / 200 = 0.75.
    // That fraction is exact in binary, which allows the plain ==.
    CHECK (z.mp_pan_position == 0.75f);
    // A time of 16 is the top of the envelope curve and maps to exactly 1. The release of 1e300
    // below must end at the same value instead of running past it.
    CHECK (z.amp_env_att.value == 1.0f);
    // The curve starts at 0.001, so 0.0005 lies under it. Without a clamp the fourth root would be
    // taken of a negative number and give NaN.
    CHECK (z.amp_env_dec.value == 0.0f);
    CHECK (z.amp_env_rel.value == 1.0f);
    CHECK (z.amp_env_sus.value == 0.5f);
    // A time t is stored as the fourth root of (t - 0.001) / (16 - 0.001). For 4.0005 the quotient
    // is close to 0.25 and the stored value about 0.707. The literal is a float here to match the
    // precision of the value that was set, and the tolerance is tighter than Approx uses by
    // default.
    CHECK (z.mod_env_att.value == Approx (std::pow ((4.0005f - 0.001) / (16.0 - 0.001), 0.25)).epsilon (1e-6));
    CHECK (z.mod_env_dec.value == 0.0f);
    // The script passed 0/0 as release. For envelope times NaN becomes 0, unlike integer members
    // such as midi_root_key, where it raises an error.
    CHECK (z.mod_env_rel.value == 0.0f);
    CHECK (z.mod_env_sus.value == 1.0f);

    // The moved scratch slot is back to its defaults.
    f.ok ("assert (engine:get_program (0):get_num_zones () == 0)");
}

TEST_CASE ("Instrument API: names and paths of ill-formed UTF-8 are repaired within their fields",
           "[script][api][hostile]")
{
    // The overlong form C0 88, eleven times: once counted as one byte and copied as two.
    ScriptTest::Processor f;
    // Lua escapes are decimal, so '\192\136' is the byte pair C0 88, and eleven of them make 22
    // bad bytes. '\226\130' is the start of a three-byte sequence whose last byte is absent. The
    // bad text goes through the program name, the zone name and the path, because the fields
    // differ in length and so in where the repaired text is cut.
    f.imports (R"lua(
        local bad = string.rep ('\192\136', 11)
        local p = engine:get_program (0)
        p:set_name (bad)
        local z = p:add_zone ()
        z:set_name (bad); z:set_path ('/samples/' .. bad .. '.wav')
        p:add_zone ():set_name ('Pad \226\130')
        return 1
    )lua");

    // The three bytes are the UTF-8 form of U+FFFD, the replacement character, written out so that
    // the comparison is made on bytes and involves no text conversion.
    const std::string fffd ("\xef\xbf\xbd");
    auto repeated = [&fffd] (int times)
    {
        std::string text;

        for (int i = 0; i < times; ++i)
            text += fffd;

        return text;
    };

    const auto& program = f.kesmo.programs[0];
    const auto& zone = f.zone (0, 0);

    // Each of the 22 bad bytes becomes one replacement character of three bytes, 66 in total. Only
    // 63 fit beside the terminator, which is exactly 21 whole characters, so the cut must fall
    // between characters and not leave a broken one at the end.
    CHECK (std::string (program.name) == repeated (21));
    CHECK (std::string (zone.name) == repeated (21));
    // The path field is long enough for all 22 replacements, and the plain text on both sides of
    // them must survive unchanged.
    CHECK (std::string (zone.path) == "/samples/" + repeated (22) + ".wav");
    // An unfinished sequence is replaced as one unit: its two bytes give a single replacement
    // character, whereas C0 and 88 are replaced one by one.
    CHECK (std::string (f.zone (0, 1).name) == "Pad " + fffd);

    // A copy of the record, which reads the fields back as text, keeps them byte for byte.
    KESMO_PROGRAM copy;
    copy.copy_from (&program);
    // The comparison covers the whole field, not just the text up to the terminator, so the bytes
    // behind the name must agree as well.
    CHECK (std::memcmp (copy.name, program.name, sizeof (copy.name)) == 0);
    CHECK (std::memcmp (copy.get_zone (0)->path, zone.path, sizeof (zone.path)) == 0);
}

// Each row is a call that must raise a Lua error and leave the objects as they were. The rows
// share one set of globals, so a row that did change something would show up in the asserts after
// the loop.
TEST_CASE ("Instrument API: read-only members, wrong types, dot calls and foreign objects are Lua errors",
           "[script][api][hostile]")
{
    ScriptTest::Processor f;
    f.ok (zoneSetup);

    struct Case
    {
        const char* code;
        // Part of the expected text. Lua may put a position and the argument number around it, so
        // the check searches for it and does not compare the whole message.
        const char* message;
    };

    // A call with a dot instead of a colon passes the first argument as the object, which is why
    // z.set_name ('x') complains that a Zone was expected and a string came. The type checks tell
    // the bound classes apart, so a Program or InputState is refused where a Zone belongs.
    // load_sample_buffer wants a real string and refuses the number 12, while the raw loaders
    // accept numbers as text. The row with a table as second channel shows that later channels are
    // checked too.
    const Case cases[] = {
        { "z.num_samples = 1", "no member named 'num_samples'" },
        { "z.num_channels = 1", "no member named 'num_channels'" },
        { "z.sample_rate = 1", "no member named 'sample_rate'" },
        { "z.lo_input_range = lo", "no member named 'lo_input_range'" },
        { "p.version = 1", "no member named 'version'" },
        { "z.volume = 1", "no member named 'volume'" },
        { "engine.get_program = nil", "no member named 'get_program'" },
        { "kesmo.Zone.extra = 1", "no member named 'extra'" },
        { "z.set_name ('x')", "Zone expected, got string" },
        { "p.get_zone (0)", "Program expected, got number" },
        { "lo.get_midi_cc (1)", "InputState expected, got number" },
        { "engine.get_program (0)", "Engine expected, got number" },
        { "engine:load_sample (p, '/x.wav')", "Zone expected, got Program" },
        { "engine:load_sample ({}, '/x.wav')", "Zone expected, got table" },
        { "engine:load_sample_sint16 (lo, 1, 1, 0, 'xx')", "Zone expected, got InputState" },
        { "z.midi_key = 1", "no member named 'midi_key'" },
        { "lo.midi_key = 'x'", "number expected, got string" },
        { "z.midi_root_key = 0/0", "number has no integer representation" },
        { "z:set_cue (0/0, 1)", "number has no integer representation" },
        { "z:set_name ({})", "string expected, got table" },
        { "z:set_ampenv_attack ('slow')", "number expected, got string" },
        { "engine:get_program ('a')", "number expected, got string" },
        { "engine:load_sample_buffer (z, 12)", "string expected, got number" },
        { "engine:load_sample_buffer (z)", "string expected, got no value" },
        { "engine:load_sample_sint16 (z, 1, 4, 0)", "string expected, got no value" },
        { "engine:load_sample_sint16 (z, 2, 4, 0, 'xxxxxxxx', {})", "string expected, got table" },
        { "engine:load_sample_sint16 (z, 'a', 4, 0, 'x')", "number expected, got string" },
        { "engine:get_sample_path ({}, 'a', 'b')", "string expected, got table" },
        { "kesmo.Zone ()", "attempt to call" },
        { "engine:register_format ()", "Error argument in register_format should be a table" },
    };

    for (const auto& c : cases)
    {
        const auto message = f.fails (c.code);
        INFO (c.code << " -> " << message);
        CHECK (message.contains (c.message));
    }

    // Nothing was changed by the refused calls.
    f.ok ("assert (z.num_samples == 100 and z.midi_root_key == 48)");
    // Slot 3 is not requested again to count its zones, because get_program would empty it. The
    // count goes through the object p that is already held.
    f.ok ("assert (p:get_num_zones () == 1 and engine:get_program (128) == nil)");
}

// A script can hold on to a zone after the memory behind it was moved or freed, and using it then
// must raise an error instead of touching that memory. Program objects behave differently: they
// stand for a slot and stay usable after it was emptied.
TEST_CASE ("get_program empties its slot, kept zones and input states go stale with their program's zones",
           "[script][api][hostile]")
{
    ScriptTest::Processor f;

    // The objects a and b refer to the same slot. The second request resets ply_mode from 0 to its
    // default 2 and drops the zone, which is visible through a, and a zone added through b is
    // counted by a. An index is cut to an integer, so 127.9 is slot 127, while -1, 128 and
    // infinities give nil.
    f.ok (R"lua(
        assert (engine:get_program (128) == nil and engine:get_program (-1) == nil)
        assert (engine:get_program (1e300) == nil and engine:get_program (-1/0) == nil)
        local a = engine:get_program (0)
        a.ply_mode = 0; a:add_zone ()
        local b = engine:get_program (0)
        assert (a.ply_mode == 2 and a:get_num_zones () == 0 and b:get_num_zones () == 0)
        assert (a:get_zone (0) == nil and a:get_zone (-1) == nil)
        b:add_zone (); assert (a:get_num_zones () == 1)
        assert (engine:get_program (127.9) ~= nil)
    )lua");

    struct Case
    {
        const char* change;
        bool stale;
    };

    // Adding or deleting a zone makes every held zone of that program stale, not just the deleted
    // one: z is zone 1, yet deleting zone 0 ends it too. A delete with an index that does not
    // exist changes nothing and so must leave z usable. Changes to the program's own members, or
    // to the program in slot 2, must not reach it either.
    const Case cases[] = {
        { "p:add_zone ()", true },
        { "p:delete_zone (0)", true },
        { "p:delete_zone (1)", true },
        { "p:delete_zone (5)", false },
        { "p:delete_zone (-1)", false },
        { "p:delete_all_zones ()", true },
        { "p:clear ()", true },
        { "engine:get_program (1)", true },
        { "engine:get_program (2)", false },
        { "p:set_name ('x'); p.ply_mode = 1; p:get_num_zones ()", false },
        { "other:add_zone (); other:clear ()", false },
    };

    for (const auto& c : cases)
    {
        INFO (c.change);
        // Requesting slots 1 and 2 empties them, so each row starts from the same two zones
        // whatever the previous row did. z is fetched after both adds, since an object taken
        // between them would already be stale. The root key 70 differs from the default 48 and
        // marks the record that z must still refer to later.
        f.ok (R"lua(
            p = engine:get_program (1); other = engine:get_program (2); other:add_zone ()
            p:add_zone (); p:add_zone ()
            z = p:get_zone (1); s = z.hi_input_range
            z.midi_root_key = 70
        )lua");

        f.ok (c.change);

        if (c.stale)
        {
            // The same check has to hold on every way to the zone: reading a member, calling a
            // method, taking an input state from it and passing it to a loader. The input state s
            // was taken before the change and goes stale together with its zone.
            CHECK (f.fails ("return z.midi_root_key").contains ("Stale Zone object"));
            CHECK (f.fails ("z:set_name ('x')").contains ("Stale Zone object"));
            CHECK (f.fails ("local q = z.lo_input_range").contains ("Stale Zone object"));
            CHECK (f.fails ("engine:load_sample_sint16 (z, 1, 1, 0, 'xx')").contains ("Stale Zone object"));
            CHECK (f.fails ("s.midi_key = 3").contains ("Stale InputState object"));
            CHECK (f.fails ("return s:get_midi_cc (1)").contains ("Stale InputState object"));
        }
        else
        {
            // Reading 70 shows that z still refers to the same record and not just to some live
            // zone. The write through s shows that the input state kept its target.
            f.ok ("assert (z.midi_root_key == 70); s.midi_key = 3; assert (s.midi_key == 3)");
        }
    }

    // A zone kept by an import script is stale after the import moved it into the bank.
    f.imports ("kept = engine:get_program (0):add_zone (); kept_state = kept.lo_input_range; return 1");
    // The kept objects are globals, so they outlive the import script and can be tried from a new
    // chunk.
    CHECK (f.fails ("return kept.num_samples").contains ("Stale Zone object"));
    CHECK (f.fails ("return kept_state.midi_vel").contains ("Stale InputState object"));
    // The zone itself was not lost: it now belongs to bank program 0, and only the script's way to
    // it has ended.
    CHECK (f.kesmo.programs[0].num_zones == 1);
}

//==================================================================================================
TEST_CASE ("Raw PCM loaders: exact values per channel from the offset, short channels silent", "[script][api]")
{
    ScriptTest::Processor f;

    // Each 10-byte string holds five 16-bit samples, low byte first. The offset counts samples, so
    // the AA AA pair is skipped and four frames remain: 00 80 is -32768, FF 7F is 32767, 01 00 is
    // 1 and FF FF is -1. Zone b needs (1 + 4) * 2 = 10 bytes per channel and gets 9, which
    // silences the whole channel instead of only its last frame. Zone e has data for its first two
    // channels and gets no error for the other three.
    f.imports (R"lua(
        local p = engine:get_program (0)
        local function bytes (...) return string.char (...) end
        -- zones are fetched again after the last add_zone: adding moves them all
        for i = 1, 6 do p:add_zone () end
        local a, b, c, d, e, g = p:get_zone (0), p:get_zone (1), p:get_zone (2), p:get_zone (3), p:get_zone (4), p:get_zone (5)
        -- two channels, 4 frames from sample 1 of each 10-byte string
        assert (engine:load_sample_sint16 (a, 2, 4, 1,
            bytes (0xAA, 0xAA, 0x00, 0x80, 0xFF, 0x7F, 0x01, 0x00, 0xFF, 0xFF),
            bytes (0xAA, 0xAA, 0x00, 0x40, 0x00, 0xC0, 0x00, 0x00, 0x02, 0x00)) == 0)
        -- strings one byte short: both channels silent, no error
        engine:load_sample_sint16 (b, 2, 4, 1, string.rep ('\127', 9), string.rep ('\127', 9))
        engine:load_sample_sint24 (c, 1, 4, 0, bytes (0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x80, 0xFF, 0xFF, 0x7F, 0x00, 0x00, 0x40))
        engine:load_sample_sint32 (d, 1, 3, 0, bytes (0x00, 0x00, 0x00, 0x80, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x40))
        -- five channels asked for: the first two strings are taken, the rest never read
        engine:load_sample_sint16 (e, 5, 1, 0, bytes (0x00, 0x40), bytes (0x00, 0xC0))
        -- numbers are texts too
        engine:load_sample_sint16 (g, 1, 1, 0, 12)
        assert (a.num_channels == 2 and a.num_samples == 4 and a.sample_rate == 44100)
        return 1
    )lua");

    // Frame 0 does not sit at the start of a channel buffer: guardSamples extra samples come
    // before it, so each index is moved by that amount.
    auto sample = [&f] (int zone, int channel, int frame)
    { return f.zone (0, zone).ppwavedata[channel][KESMO_ZONE::guardSamples + frame]; };

    // Samples are scaled by a power of two, which a float represents without rounding. The
    // expected values can therefore be compared with ==.
    const float s15 = 1.0f / 32768.0f;
    CHECK (sample (0, 0, 0) == -1.0f);
    CHECK (sample (0, 0, 1) == 32767 * s15);
    CHECK (sample (0, 0, 2) == 1 * s15);
    CHECK (sample (0, 0, 3) == -1 * s15);
    CHECK (sample (0, 1, 0) == 0.5f);
    CHECK (sample (0, 1, 1) == -0.5f);
    CHECK (sample (0, 1, 2) == 0.0f);
    CHECK (sample (0, 1, 3) == 2 * s15);

    REQUIRE (f.zone (0, 1).num_channels == 2);
    REQUIRE (f.zone (0, 1).num_samples == 4);

    // The range begins before frame 0 and ends behind frame 3, so the guard samples on both sides
    // are checked for silence together with the four frames.
    for (int c = 0; c < 2; ++c)
        for (int i = -KESMO_ZONE::guardSamples; i < 4 + KESMO_ZONE::guardSamples; ++i)
            CHECK (f.zone (0, 1).ppwavedata[c][KESMO_ZONE::guardSamples + i] == 0.0f);

    // The 24-bit values must be sign-extended: FF FF FF is -1 and 00 00 80 is -8388608, which
    // scales to -1.0. Read as unsigned, they would come out as large positive numbers.
    CHECK (sample (2, 0, 0) == -1.0f / 8388608.0f);
    CHECK (sample (2, 0, 1) == -1.0f);
    CHECK (sample (2, 0, 2) == 8388607.0f / 8388608.0f);
    CHECK (sample (2, 0, 3) == 0.5f);
    CHECK (sample (3, 0, 0) == -1.0f);
    // -1 of 2^31 is again a power of two, so the float is exact although the value is tiny.
    CHECK (sample (3, 0, 1) == (float) (-1.0 / 2147483648.0));
    CHECK (sample (3, 0, 2) == 0.5f);
    // Five channels were requested, but a zone holds at most two, and they are taken from the
    // first two strings in order.
    CHECK (f.zone (0, 4).num_channels == 2);
    CHECK (sample (4, 0, 0) == 0.5f);
    CHECK (sample (4, 1, 0) == -0.5f);
    // The number 12 reaches the loader as the characters '1' and '2', bytes 49 and 50. Low byte
    // first that is 49 + 50 * 256 = 12849, or about 0.392 after scaling.
    CHECK (sample (5, 0, 0) == (float) (('1' | ('2' << 8)) * s15));
}

// The limits here concern counts: zero, negative, NaN or impossibly large requests are errors,
// whereas strings that are merely too short give silence. An error must be raised before the
// zone's present wave is given up.
TEST_CASE ("Raw PCM loaders: hostile counts raise the loader's text and keep the zone", "[script][api][hostile]")
{
    ScriptTest::Processor f;
    // Four 24-bit frames need 12 bytes per channel. The resulting shape, two channels of four
    // frames, matches none of the requests below, so a changed zone is noticed.
    f.ok ("p = engine:get_program (0); z = p:add_zone ()\n"
          "engine:load_sample_sint24 (z, 2, 4, 0, string.rep ('\\1', 12), string.rep ('\\2', 12))");

    struct Case
    {
        const char* call;
        const char* message;
    };

    // NaN counts end in the loader's own text, not in the argument error that integer members
    // raise. 2^31 is one more than a 32-bit int can hold, and 2^40 is beyond it both as count and
    // as offset, so the range checks must come before the values are narrowed. A nil zone is
    // refused here, while the file and memory loaders accept one quietly.
    const Case cases[] = {
        { "load_sample_sint16 (nil, 1, 4, 0, 'xxxxxxxx')", "Error reading signed integer 16bit wave" },
        { "load_sample_sint16 (z, 0, 4, 0, 'xxxxxxxx')", "Error reading signed integer 16bit wave" },
        { "load_sample_sint24 (z, 1, 0, 0, 'xxxxxxxx')", "Error reading signed integer 24bit wave" },
        { "load_sample_sint32 (z, 1, 4, -1, 'xxxxxxxx')", "Error reading signed integer 32bit wave" },
        { "load_sample_sint16 (z, 0/0, 4, 0, 'xxxxxxxx')", "Error reading signed integer 16bit wave" },
        { "load_sample_sint16 (z, 1, 0/0, 0, 'xxxxxxxx')", "Error reading signed integer 16bit wave" },
        { "load_sample_sint16 (z, 1, 4, 0/0, 'xxxxxxxx')", "Error reading signed integer 16bit wave" },
        { "load_sample_sint16 (z, 1, -1/0, 0, 'xxxxxxxx')", "Error reading signed integer 16bit wave" },
        // requests beyond any memory
        { "load_sample_sint16 (z, 1, 1e300, 0, 'xxxxxxxx')", "Error reading signed integer 16bit wave" },
        { "load_sample_sint32 (z, 2, 1/0, 0, 'xx', 'xx')", "Error reading signed integer 32bit wave" },
        { "load_sample_sint16 (z, 1, 2^31, 0, 'xxxxxxxx')", "Error reading signed integer 16bit wave" },
        { "load_sample_sint24 (z, 1, 2^40, 2^40, 'xxxxxxxx')", "Error reading signed integer 24bit wave" },
    };

    for (const auto& c : cases)
    {
        const auto message = f.fails (juce::String ("engine:") + c.call);
        INFO (c.call << " -> " << message);
        CHECK (message.contains (c.message));
        // Checked after each row, so that the row which damaged the zone is the one reported.
        f.ok ("assert (z.num_channels == 2 and z.num_samples == 4)");
    }

    // Offsets far beyond the data are short data: silence, no error, no read outside the string.
    f.imports (R"lua(
        local p = engine:get_program (0)
        engine:load_sample_sint16 (p:add_zone (), 1, 3, 1e300, 'xxxxxx')
        engine:load_sample_sint32 (p:add_zone (), 1, 2, 2^62, 'xxxxxxxx')
        return 1
    )lua");

    // An offset of 2^62 samples at four bytes each is 2^64 bytes, which wraps to 0 in 64-bit
    // arithmetic and would read the string from its start. Silence in the second zone shows that
    // the offset is compared with the length before it can wrap.
    for (int zone = 0; zone < 2; ++zone)
        for (int i = 0; i < f.zone (0, zone).num_samples; ++i)
            CHECK (f.zone (0, zone).ppwavedata[0][KESMO_ZONE::guardSamples + i] == 0.0f);
}

// Two limits keep a script from using up memory. A single raw load may go only a fixed number of
// frames beyond what its data fills, and the waves of one import together draw on a budget in
// bytes.
TEST_CASE ("Raw PCM loaders: a count the data cannot fill allocates no more, and one import has one budget",
           "[script][api][hostile]")
{
    ScriptTest::Processor f;

    // A hundred bytes claiming four million frames: silence, but only so much of it.
    f.imports (R"lua(
        local z = engine:get_program (0):add_zone ()
        engine:load_sample_sint16 (z, 2, 4000000, 0, string.rep ('x', 100), string.rep ('y', 60))
        return 1
    )lua");

    const auto& silent = f.zone (0, 0);
    CHECK (silent.num_channels == 2);
    // The longer string decides: 100 bytes are 50 frames of 16 bits, the other string only 30. The
    // allowance for unfilled frames is added to those 50, far below the four million requested.
    CHECK (silent.num_samples == 50 + KesmoScriptEngine::maxUnfilledRawFrames);

    // A stride of 997 frames samples the whole length without making a separate check for each
    // frame.
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < silent.num_samples; i += 997)
            CHECK (silent.ppwavedata[c][KESMO_ZONE::guardSamples + i] == 0.0f);

    // Five waves of 200000 frames fit a budget of 4 MiB, the sixth does not, whichever loader
    // asks: raw and file loaders draw on the same budget, renewed by the next import.
    std::vector<float> samples (200000, 0.25f);
    const auto wav = ScriptTest::writeBytes (f.folder.getChildFile ("long.wav"), StorageTest::plainWav (samples));
    // The budget is 4194304 bytes. A wave of 200000 frames takes 800000 bytes at four bytes per
    // float, so five waves need 4000000 and fit, and a sixth would bring the total to 4800000. The
    // room left over also has to cover the guard samples.
    f.engine.setImportSampleBudget (4 << 20);
    f.ok ("wav = " + luaString (wav.getFullPathName()));

    // The loaders alternate, and shift decides which one gets the sixth wave: with 0 it is the
    // file loader, with 1 the raw loader. The two byte values '\0\32' form 8192, or 0.25, the same
    // level as in the file. count and shift are globals set by a separate chunk before each
    // import.
    const juce::String loads = R"lua(
        local p = engine:get_program (0)
        local data = string.rep ('\0\32', 200000)
        for i = 1, count do
            local z = p:add_zone ()
            if (i + shift) % 2 == 0 then engine:load_sample (z, wav, false)
            else engine:load_sample_sint16 (z, 1, 200000, 0, data) end
        end
        return 1
    )lua";

    f.ok ("count = 6; shift = 0");
    // Six is even, so the file loader makes the request that exceeds the budget, and the import
    // fails with that loader's text.
    CHECK (f.import (loads).getErrorMessage().contains ("Not enough memory for sample data"));
    f.ok ("count = 6; shift = 1");
    // With shift 1 the sixth request comes from the raw loader, which reports the same shortage in
    // its own words.
    CHECK (f.import (loads).getErrorMessage().contains ("Error reading signed integer 16bit wave"));
    f.ok ("count = 5");
    // The same script succeeds with five waves right after two imports that used up their budget,
    // so a failed import leaves nothing charged to the next one.
    f.imports (loads);
    CHECK (f.zone (0, 4).num_samples == 200000);
}

// Three outcomes are told apart: a file that cannot be opened, content that is not audio, and a
// range without frames. Each has its own text, and a failed load must leave the zone as the
// previous load made it.
TEST_CASE ("File and memory loaders: metadata, ranges and the sample loader's texts", "[script][api][hostile]")
{
    ScriptTest::Processor f;
    // The sampler chunk stores root 64 and a loop, so the first loads show whether the metadata
    // flag decides about using them.
    const auto pad = writeWav (f.folder.getChildFile ("pad.wav"), 400, 64);
    // This file has no sampler chunk, so its name is the one source for a root key.
    const auto e4 = writeWav (f.folder.getChildFile ("E4.wav"), 200);
    ScriptTest::writeText (f.folder.getChildFile ("text.wav"), "not audio");
    // A directory with an audio extension: it exists, but it must be refused like a file that is
    // not there.
    f.folder.getChildFile ("folder.wav").createDirectory();

    // Fifty 16-bit frames take 100 bytes and stand at the very end of the file. The size field of
    // the data chunk therefore lies in the four bytes before them, at the total size minus 104.
    auto lying = StorageTest::plainWav (std::vector<float> (50, 0.25f));
    const juce::uint32 claimed = 0xfffffff0u;
    lying.copyFrom (&claimed, (size_t) lying.getSize() - 100 - 4, 4); // the data chunk's size field
    ScriptTest::writeBytes (f.folder.getChildFile ("lying.wav"), lying);

    // All four zones are added before any is fetched, because a later add would make the fetched
    // ones stale. Offset ranges include both ends: 10 to 19 is ten frames, and so is 5 to 14. Ends
    // outside the file are pulled in, so -50 to 1e300 loads all 400. An empty buffer and a nil
    // zone count as nothing to do: there is no error, and zone d keeps its ten frames. lying is a
    // global because the last script of this test uses it.
    f.ok ("folder = " + luaString (f.folder.getFullPathName()) + R"lua(
        local function bytes (name) local h = io.open (folder .. '/' .. name, 'rb'); local d = h:read ('*a'); h:close (); return d end
        p = engine:get_program (0)
        for i = 1, 4 do p:add_zone () end
        local a, b, c, d = p:get_zone (0), p:get_zone (1), p:get_zone (2), p:get_zone (3)
        engine:load_sample (a, folder .. '/pad.wav', true)
        assert (a.num_samples == 400 and a.midi_root_key == 64 and a.loop_start == 100 and a.loop_end == 200)
        engine:load_sample (b, folder .. '/pad.wav', false)
        assert (b.num_samples == 400 and b.midi_root_key == 48 and b.loop_end == 0)
        engine:load_sample_offset (b, folder .. '/pad.wav', false, 10, 19)
        assert (b.num_samples == 10)
        engine:load_sample_offset (b, folder .. '/pad.wav', false, -50, 1e300)
        assert (b.num_samples == 400)
        -- note names come from a file name, never from memory
        engine:load_sample (c, folder .. '/E4.wav', true)
        assert (engine:load_sample_buffer (d, bytes ('E4.wav'), true) == 0)
        assert (d.num_samples == 200 and d.midi_root_key == 48 and c.midi_root_key ~= 48)
        assert (engine:load_sample_offset_buffer (d, bytes ('pad.wav'), true, 5, 14) == 0)
        assert (d.num_samples == 10 and d.midi_root_key == 64)
        assert (engine:load_sample_buffer (d, '', true) == 0 and d.num_samples == 10)
        assert (engine:load_sample_buffer (nil, bytes ('pad.wav')) == 0)
        engine:load_sample (nil, '/no/such.wav', true)
        lying = bytes ('lying.wav')
    )lua");

    struct Case
    {
        const char* call;
        const char* message;
    };

    // Relative and empty paths are refused as unreadable, just like missing ones. In the offset
    // row the end, 200, lies before the start, 300; the file is readable, but the range holds
    // nothing. Memory loads have no file to blame, so both buffer rows report the stream.
    const Case cases[] = {
        { "load_sample (z, folder .. '/missing.wav', true)", "Cannot read sample file" },
        { "load_sample (z, folder .. '/pad.xyz', true)", "Cannot read sample file" },
        { "load_sample (z, 'pad.wav', true)", "Cannot read sample file" },
        { "load_sample (z, '', true)", "Cannot read sample file" },
        { "load_sample (z, folder .. '/folder.wav', true)", "Cannot read sample file" },
        { "load_sample (z, folder .. '/text.wav', true)", "Cannot read sample stream" },
        { "load_sample_offset (z, folder .. '/pad.wav', true, 300, 200)", "No sample data in sample file" },
        { "load_sample_buffer (z, 'RIFF\\0\\0\\0\\0WAVE')", "Cannot read sample stream" },
        { "load_sample_buffer (z, string.rep ('x', 100000))", "Cannot read sample stream" },
    };

    for (const auto& c : cases)
    {
        // get_zone only looks the zone up, so fetching it anew does not undo what was loaded. Zone
        // 0 still has its 400 frames and root 64 from the first load with metadata.
        f.ok ("z = p:get_zone (0)");
        const auto message = f.fails (juce::String ("engine:") + c.call);
        INFO (c.call << " -> " << message);
        CHECK (message.contains (c.message));
        f.ok ("assert (z.num_samples == 400 and z.midi_root_key == 64)");
    }

    // A header claiming far more data than the file holds: the frames that are there, or the
    // loader's text; never more frames than the file has bytes for.
    f.ok (R"lua(
        local ok, message = pcall (engine.load_sample_buffer, engine, z, lying, true)
        assert (ok and z.num_samples <= #lying / 2 or (not ok and #message > 0 and z.num_samples == 400), message)
    )lua");
}

//==================================================================================================
TEST_CASE ("Path helpers build sample paths and display names", "[script][api]")
{
    ScriptTest::Processor f;

    struct Case
    {
        const char* call;
        const char* expected;
    };

    // The backslashes are escaped twice, for C++ and for Lua, so four in the source are one in the
    // path. Outer blanks are trimmed, backslashes become slashes, and a folder given with or
    // without slashes around it is joined with exactly one. A nil folder is left out, a nil name
    // leaves the path ending in a slash, and a nil base gives an empty text. Only the last
    // extension is dropped: name.tar.gz becomes name.tar.
    const Case cases[] = {
        { "get_sample_path ('/lib/prog/bank.pgm', ' Samples\\\\Piano ', 'C3.wav')", "/lib/prog/Samples/Piano/C3.wav" },
        { "get_sample_path ('/lib/prog/bank.pgm', nil, 'C3.wav')", "/lib/prog/C3.wav" },
        { "get_sample_path ('/lib/prog/bank.pgm', '\\\\Samples', 'C3.wav')", "/lib/prog/Samples/C3.wav" },
        { "get_sample_path ('/lib/prog/bank.pgm', '/Samples/', ' sub\\\\C3.wav ')", "/lib/prog/Samples/sub/C3.wav" },
        { "get_sample_path ('/lib/prog/bank.pgm', 'Samples', nil)", "/lib/prog/Samples/" },
        { "get_sample_path ('/bank.pgm', nil, 'x.wav')", "/x.wav" },
        { "get_sample_path (nil, 'a', 'b')", "" },
        { "get_sample_path ('/p/b.pgm', 12, 3)", "/p/12/3" },
        { "extract_name ('C:\\\\Samples\\\\Grand C3.WAV')", "Grand C3" },
        { "extract_name ('/a/b/noext')", "noext" },
        { "extract_name ('/a/b/ name.tar.gz ')", "name.tar" },
        { "extract_name (nil)", "" },
    };

    for (const auto& c : cases)
    {
        INFO (c.call);
        // The type is asserted in Lua, so that nil cannot pass for an empty text when the result
        // is fetched as text on the C++ side.
        f.ok ("result = engine:" + juce::String (c.call) + "; assert (type (result) == 'string')");
        CHECK (ScriptTest::globalText (f.engine, "result") == c.expected);
    }

    f.ok ("assert (engine:get_data_path () == " + luaString (TestHome::dataDirectory().getFullPathName()) + ")");
    // Scripts append '/' and a name to this path themselves, which requires that it does not end
    // in a slash already.
    CHECK (! TestHome::dataDirectory().getFullPathName().endsWithChar ('/'));
}

// The search follows symbolic links, so it has to end both when links lead back up the tree and
// when they multiply the number of paths without a cycle. If nothing is found, the answer is the
// path that get_sample_path would build, never nil.
TEST_CASE ("find_sample_path walks below the path's folder, bounded and without loops", "[script][api][hostile]")
{
    ScriptTest::Processor f;
    const auto root = f.folder.getChildFile ("library");
    ScriptTest::writeText (root.getChildFile ("prog.pgm"), "program");
    ScriptTest::writeText (root.getChildFile ("Samples/deep/er/Piano C3.wav"), "x");
    // The same name in other letters, in a sibling folder. It must not be taken for 'Piano
    // C3.wav', and it shows that matching respects case.
    ScriptTest::writeText (root.getChildFile ("Samples/other/piano c3.wav"), "x");
    // The link deep/loop leads back to Samples, and the next one, er/up, to the library root. Both
    // close a cycle around the searched file. REQUIRE is used because without the links the test
    // would pass without trying any loop.
    REQUIRE (root.getChildFile ("Samples").createSymbolicLink (root.getChildFile ("Samples/deep/loop"), true));
    REQUIRE (root.createSymbolicLink (root.getChildFile ("Samples/deep/er/up"), true));

    const auto base = luaString (root.getChildFile ("prog.pgm").getFullPathName());
    const auto found = root.getChildFile ("Samples/deep/er/Piano C3.wav").getFullPathName();

    f.ok ("base = " + base + "; found = " + luaString (found));
    f.ok ("assert (engine:find_sample_path (base, 'Samples/deep/er', 'Piano C3.wav') == found)");
    // Below Samples the walk may reach the file through a link: the same file, by another path.
    for (const auto* name : { "Piano C3.wav", "Piano*.wav" })
    {
        f.ok ("result = engine:find_sample_path (base, 'Samples', '" + juce::String (name) + "')");
        const auto result = ScriptTest::globalText (f.engine, "result");
        INFO (result);
        CHECK (result.endsWith ("/Piano C3.wav"));
        // The search may answer with a path through one of the links, so realpath resolves them
        // before the comparison. Given a null buffer it allocates the result itself, which has to
        // be freed here.
        char* real = ::realpath (result.toRawUTF8(), nullptr);
        REQUIRE (real != nullptr);
        // CHECK lets the test go on after a mismatch, so the buffer below is freed either way;
        // REQUIRE would leave the block first.
        CHECK (juce::String::fromUTF8 (real) == found);
        std::free (real);
    }

    // All capitals match neither of the two files, so the answer falls back to the built path even
    // though no such file exists.
    f.ok ("local p = engine:find_sample_path (base, 'Samples', 'PIANO C3.wav')\n"
          "assert (p == engine:get_sample_path (base, 'Samples', 'PIANO C3.wav'), p)");
    f.ok ("assert (engine:find_sample_path (base, 'Nowhere', 'Piano C3.wav') == engine:get_sample_path (base, "
          "'Nowhere', 'Piano C3.wav'))");
    f.ok ("assert (engine:find_sample_path (nil, 'Samples', 'x') == '')");

    // Links that multiply the tree without a cycle: ten links per level, five levels deep. The
    // walk gives up after its cap, says so in the log and answers the built path.
    const auto fan = f.folder.getChildFile ("fan");

    for (int level = 0; level <= 5; ++level)
        fan.getChildFile ("d" + juce::String (level)).createDirectory();

    // Each folder d0 to d4 gets ten links to the next one. Along these links a walk meets 10 + 100
    // + 1000 + 10000 + 100000 = 111110 entries, although only six folders exist. That is just
    // above the cap of 100000; one level less would stay under it and never reach the message.
    for (int level = 0; level < 5; ++level)
    {
        const auto here = fan.getChildFile ("d" + juce::String (level));

        for (int i = 0; i < 10; ++i)
            REQUIRE (fan.getChildFile ("d" + juce::String (level + 1))
                         .createSymbolicLink (here.getChildFile ("l" + juce::String (i)), true));
    }

    // Taken before the call, so that the check reads only what this search adds to the log.
    const auto logStart = TestHome::logSize();
    // prog.pgm is not created in d0, since only the folder part of the base path is used. With a
    // nil folder the search starts in d0 itself.
    f.ok ("local base = " + luaString (fan.getChildFile ("d0/prog.pgm").getFullPathName())
          + "\nassert (engine:find_sample_path (base, nil, 'missing.wav') == engine:get_sample_path (base, nil, "
            "'missing.wav'))");
    CHECK (TestHome::logSince (logStart).contains ("Kesmo 2> ScriptEngine: Search for sample missing.wav in "
                                                   + fan.getChildFile ("d0").getFullPathName()
                                                   + " stopped after 100000 entries..."));
}

//==================================================================================================
TEST_CASE ("kesmo.utils is served from memory, by any case, after the file loaders", "[script][module]")
{
    ScriptTest::Processor f;

    // The lookup ignores case and returns the module's source text. An unknown name gives an empty
    // text, not an error.
    CHECK (f.engine.getModuleFromMemory ("KESMO.Utils") == juce::String::fromUTF8 (BinaryData::utils_lua));
    CHECK (f.engine.getModuleFromMemory ("kesmo.other").isEmpty());

    // Lua brings four loaders of its own, and the engine's is the fifth, so files on package.path
    // are tried before the embedded text. The chunk is named after the name as requested, and
    // require caches by that exact name: the upper-case request is compiled a second time and
    // reports KESMO.UTILS as its source.
    f.ok (R"lua(
        local loaders = package.loaders
        assert (#loaders == 5 and type (loaders[5]) == 'function')
        local u = require ('kesmo.utils')
        assert (u.version == 1 and type (u.FileReader.create) == 'function')
        assert (u.FileReader.__index == u.FileReader)
        assert (debug.getinfo (u.FileReader.create, 'S').source == 'kesmo.utils')
        local upper = require ('KESMO.UTILS')
        assert (upper.version == 1 and debug.getinfo (upper.FileReader.create, 'S').source == 'KESMO.UTILS')
        local ok, message = pcall (require, 'kesmo.nothing')
        assert (not ok and message:find ("module 'kesmo.nothing' not found"), message)
    )lua");

    // The loader answers nothing for a name that is not a string, and compile errors reach require.
    f.ok ("assert (select ('#', package.loaders[5] ({})) == 0)");
}

TEST_CASE ("A kesmo/utils.lua in Scripts or Scripts/Libs replaces the embedded module", "[script][module]")
{
    ScriptTest::Processor f;
    const auto scripts = TestHome::dataDirectory().getChildFile ("Scripts");

    // Scripts comes before Scripts/Libs, so a module present in both is taken from Scripts.
    f.ok ("assert (package.path == "
          + luaString (scripts.getFullPathName() + "/?.lua;" + scripts.getFullPathName() + "/Libs/?.lua") + ")");

    ScriptTest::writeText (scripts.getChildFile ("kesmo/utils.lua"), "return { version = 'file' }");
    ScriptTest::writeText (scripts.getChildFile ("Libs/vendor/tools.lua"), "return { name = 'lib' }");

    // A second engine has its own Lua state with an empty package.loaded, so require has to go
    // through the loaders and meets the files written above.
    KesmoScriptEngine engine (&f.kesmo);
    engine.initialize();
    ScriptTest::Runner run (engine);
    // Lua turns the dot of a module name into a folder separator. The first module comes from
    // Scripts, the second from Libs, which shows that both path entries work.
    run.ok ("assert (require ('kesmo.utils').version == 'file' and require ('vendor.tools').name == 'lib')");
}

// The small files are chosen so that a wrong byte order, a missing sign or a position off by one
// gives a different number. Reads past the end must raise an error, while seek and skip stop at
// the ends of the file.
TEST_CASE ("FileReader decodes bytes and numbers in both byte orders", "[script][module]")
{
    ScriptTest::Processor f;
    const auto folder = f.folder;
    // The size is given explicitly, because the zero bytes would end the text early if its length
    // were measured. The first two bytes are 0x1234 = 4660 with the low byte first and 0x3412 =
    // 13330 with the high byte first.
    ScriptTest::writeBytes (folder.getChildFile ("word.bin"), juce::MemoryBlock ("\x34\x12\x00\x00", 4));
    ScriptTest::writeBytes (folder.getChildFile ("ab.bin"), juce::MemoryBlock ("AB\0\0\0\0\0\0", 8));
    // The first byte is -1, the next two are FFFE with the low byte first, so -2. From offset 2,
    // high byte first, the four bytes FF FF FF 80 are -128.
    ScriptTest::writeBytes (folder.getChildFile ("signed.bin"), juce::MemoryBlock ("\xff\xfe\xff\xff\xff\x80", 6));
    ScriptTest::writeText (folder.getChildFile ("letters.bin"), "ABCDEFGH");

    // The second value of a read is the index after the item, counted from 1 within what was read:
    // 5 after a dword, 2 after a byte, at whatever file position. read_string (8) on AB stops at
    // the first zero, which it also consumes, hence 4. set_endian (true) selects low byte first,
    // shown as '<'. read_bytes returns what is left when more is requested, but a word with one
    // byte left is an error. A missing file makes create return nil, so a chained method call
    // fails.
    f.ok ("folder = " + luaString (folder.getFullPathName()) + R"lua(
        local FileReader = require ('kesmo.utils').FileReader
        local r = FileReader.create (folder .. '/word.bin')
        assert (r.filename == folder .. '/word.bin' and r.total_size == 4 and r:size () == 4 and r.endian == '<')
        r:set_endian (true); assert (r:read_word () == 4660)
        r:seek (0); r:set_endian (false); assert (r:read_word () == 13330 and r.endian == '>')
        r:seek (0); r:set_endian (true)
        local value, next = r:read_dword (); assert (value == 4660 and next == 5)
        assert (r:finished () and r:tell () == 4)
        r:seek (-5); assert (r:tell () == 0 and not r:finished ())
        r:seek (100); assert (r:tell () == 4 and r:finished ())
        r:seek (1); r:skip (2); assert (r:tell () == 3)
        r:skip (-10); assert (r:tell () == 0)
        r:skip (1e300); assert (r:finished ())
        r:seek (2); assert (r:read_bytes (10) == '\0\0')
        -- Nothing to read is an empty text, also at the end, and leaves the position.
        r:seek (1); assert (r:read_bytes (0) == '' and r:read_bytes (-3) == '' and r:read_bytes (0.5) == '')
        assert (r:tell () == 1 and r:read_string (0) == '')
        r:seek (4); assert (r:read_bytes (0) == '' and r:tell () == 4)
        r:seek (1); assert (r:read_all () == '\18\0\0')
        r:seek (3); local v, n = r:read_byte (); assert (v == 0 and n == 2)
        assert (not pcall (r.read_byte, r))
        r:seek (3); assert (not pcall (r.read_word, r))
        r:close ()

        local s = FileReader.create (folder .. '/signed.bin')
        assert (s:read_byte_signed () == -1 and s:read_word_signed () == -2)
        s:set_endian (false); assert (s:read_word_signed () == -1)
        s:seek (2); assert (s:read_dword_signed () == -128)
        s:close ()

        local t = FileReader.create (folder .. '/ab.bin')
        local text, after = t:read_string (8); assert (text == 'AB' and after == 4)
        t:close ()
        local l = FileReader.create (folder .. '/letters.bin')
        assert (l:read_string (8) == 'ABCDEFGH')
        l:seek (0); assert (l:read_string (3) == 'ABC' and l:tell () == 3)
        l:close ()

        assert (FileReader.create (folder .. '/missing.bin') == nil)
        assert (not pcall (function () return FileReader.create (folder .. '/missing.bin'):size () end))
    )lua");
}

TEST_CASE ("The engine's C++ members: scratch programs, counts, folders and raw loads", "[script][api]")
{
    ScriptTest::Processor f;
    auto& engine = f.engine;

    CHECK (engine.getNumPrograms() == 128);
    CHECK (engine.getApplicationDataDirectory() == TestHome::dataDirectory());
    CHECK (engine.getProgram (-1) == nullptr);
    CHECK (engine.getProgram (128) == nullptr);

    auto* program = engine.getProgram (127);
    REQUIRE (program != nullptr);
    auto* zone = program->add_zone();
    // Four bytes are two 16-bit frames, 0.5 and -0.5. The length is passed beside the pointer, as
    // the data contains zero bytes.
    const std::vector<KesmoScriptEngine::RawChannel> data { { "\x00\x40\x00\xc0", 4 } };

    // The second argument is the width in bytes, followed by channels, frames and offset. The
    // width also selects the error text: 2 reports 16 bits, 4 reports 32 bits.
    CHECK (engine.loadSampleSignedInteger (zone, 2, 1, 2, 0, data).wasOk());
    CHECK (zone->num_samples == 2);
    CHECK (zone->ppwavedata[0][KESMO_ZONE::guardSamples + 1] == -0.5f);
    // Two channels are requested with data for one. The C++ member treats this as an error and
    // must not read a second entry from the vector.
    CHECK (engine.loadSampleSignedInteger (zone, 2, 2, 2, 0, data).getErrorMessage()
           == "Error reading signed integer 16bit wave");
    CHECK (engine.loadSampleSignedInteger (nullptr, 4, 1, 2, 0, data).getErrorMessage()
           == "Error reading signed integer 32bit wave");
    CHECK (engine.loadSample (nullptr, "/x.wav", true).wasOk());
    // A null buffer of size 0 is nothing to load: the call succeeds and the zone keeps its two
    // frames.
    CHECK (engine.loadSampleBuffer (zone, nullptr, 0, true).wasOk());
    CHECK (zone->num_samples == 2);

    // The slot is emptied again by the next request for it.
    CHECK (engine.getProgram (127) == program);
    // The same program object is returned, but its zones are gone, so the zone pointer from above
    // must not be used from here on.
    CHECK (program->num_zones == 0);

    // Without a processor: no folders, no formats, no imports.
    KesmoScriptEngine alone (nullptr);
    // With no processor, initialize still sets up the Lua state and the engine object, and the
    // scratch programs are there. What depends on folders stays empty: package.path is '' and the
    // data directory is a default File.
    alone.initialize();
    alone.registerProgramFormats();
    CHECK (alone.getNumFormats() == 0);
    CHECK (alone.getApplicationDataDirectory() == juce::File());
    ScriptTest::Runner (alone).ok ("assert (package.path == '' and engine:num_programs () == 128)");
}
