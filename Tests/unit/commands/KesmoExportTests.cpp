// Exports: zones as WAV files with sampler metadata (checked with sndfile-info, soxi and our own
// import), programs as SFZ files (golden text, and a checker of every exported file), and slices
// as MIDI files (checked with midicsv).

#include <catch2/catch.hpp>

#include "../storage/StorageTestSupport.h"
#include "CommandTestSupport.h"

#include <limits>
#include <set>

namespace
{
/** A zone with a wave and the mapping of a plain full-range zone: keys 0..119, velocities 0..127,
    root 60, OneShot. */
void makeZone (KESMO_ZONE& zone, int channels, int frames, const char* name = "Piano")
{
    // init() comes first, so that the values set afterwards are not reset. The wave belongs to the
    // zone: tests that use a local zone release it with delete_wave (true) when done.
    zone.init();
    StorageTest::fillWave (zone, channels, frames, 5);
    zone.set_name (name);
    zone.sample_rate = 44100;
    zone.midi_root_key = 60;
}

// Runs a command line tool and returns its raw output. A non-zero exit code ends the test, and
// because of the INFO the failure report shows what the tool printed. Callers trim the output when
// they compare a single value.
juce::String tool (const juce::String& command)
{
    const auto [code, output] = StorageTest::runTool (command);
    INFO (output);
    REQUIRE (code == 0);
    return output;
}

/** Every line of an exported SFZ text: CR LF endings only, every opcode one of SFZ v1 within its
    range, every sample a bare name of an existing file beside the SFZ file. */
void checkSfzFile (const juce::File& sfz)
{
    juce::MemoryBlock bytes;
    REQUIRE (sfz.loadFileAsData (bytes));
    const auto text = bytes.toString();

    // The two checks together allow CR and LF only as a pair. If the text ends in a lone CR,
    // text[i + 1] reads the string's terminator, so that fails as well.
    for (int i = 0; i < text.length(); ++i)
    {
        if (text[i] == '\n')
            REQUIRE ((i > 0 && text[i - 1] == '\r'));

        if (text[i] == '\r')
            REQUIRE (text[i + 1] == '\n');
    }

    struct Range
    {
        double lo, hi;
    };

    // Velocity starts at 1 here, so a zone whose lowest velocity is 0 has to be written as
    // lovel=1. The limit 4294967295 is the largest unsigned 32-bit value, which a double holds
    // exactly.
    const std::map<juce::String, Range> ranges {
        { "lokey", { 0, 127 } },
        { "hikey", { 0, 127 } },
        { "lovel", { 1, 127 } },
        { "hivel", { 1, 127 } },
        { "lobend", { -8192, 8192 } },
        { "hibend", { -8192, 8192 } },
        { "lochanaft", { 0, 127 } },
        { "hichanaft", { 0, 127 } },
        { "lopolyaft", { 0, 127 } },
        { "hipolyaft", { 0, 127 } },
        { "group", { 0, 4294967295.0 } },
        { "off_by", { 0, 4294967295.0 } },
        { "offset", { 0, 4294967295.0 } },
        { "loop_start", { 0, 4294967295.0 } },
        { "loop_end", { 0, 4294967295.0 } },
        { "tune", { -100, 100 } },
        { "pitch_keycenter", { 0, 127 } },
        { "pitch_keytrack", { -1200, 1200 } },
        { "transpose", { -127, 127 } },
        { "volume", { -144, 6 } },
        { "pan", { -100, 100 } },
    };
    const juce::StringArray loopModes { "no_loop", "one_shot", "loop_continuous", "loop_sustain" };

    for (auto line : juce::StringArray::fromLines (text))
    {
        if (line.isEmpty() || line.startsWith ("//") || line == "<region>")
            continue;

        // Handled before the line is split at spaces, because a file name may contain spaces
        // itself. A name with a slash or backslash could point outside the folder, so it fails
        // before the file is looked up.
        if (line.startsWith ("sample="))
        {
            const auto name = line.fromFirstOccurrenceOf ("=", false, false);
            INFO (line);
            REQUIRE_FALSE (name.containsAnyOf ("/\\="));
            REQUIRE (sfz.getParentDirectory().getChildFile (name).existsAsFile());
            continue;
        }

        // A line may hold several opcodes: "lokey=36 hikey=60" gives two tokens, which are checked
        // separately.
        for (auto token : juce::StringArray::fromTokens (line, " ", ""))
        {
            INFO (line);
            const auto key = token.upToFirstOccurrenceOf ("=", false, false);
            const auto value = token.fromFirstOccurrenceOf ("=", false, false);

            if (key == "trigger")
                CHECK (value == "release");
            else if (key == "loop_mode")
                CHECK (loopModes.contains (value));
            else if (key.startsWith ("locc") || key.startsWith ("hicc"))
                CHECK ((value.getIntValue() >= 0 && value.getIntValue() <= 127));
            else
            {
                // An opcode missing from the table ends the test here, before ranges.at() would
                // throw for the unknown key.
                REQUIRE (ranges.count (key) == 1);
                CHECK (value.getDoubleValue() >= ranges.at (key).lo);
                CHECK (value.getDoubleValue() <= ranges.at (key).hi);
            }
        }
    }
}

struct ExportFixture : public CommandTest::Processor
{
    // The folder is requested whenever a fixture is built, which Catch does anew for each section
    // or generated case, as the test body runs again from the top.
    ExportFixture() : folder (StorageTest::newFolder ("export")) {}
    KESMO_PROGRAM& program() { return kesmo.programs[0]; }
    juce::File folder;
};
} // namespace

TEST_CASE ("WAV export writes the zone with its sampler metadata and reads back", "[commands][export]")
{
    ExportFixture f;
    // This zone stands alone, outside any program, since saveSample takes a pointer to it. Its
    // wave has to be released by hand at the end.
    KESMO_ZONE zone;
    makeZone (zone, 2, 6000);
    // These mapping values differ from those set up by makeZone, so a field lost on the way
    // through the file shows up when the zone is read back.
    zone.midi_root_key = 48;
    zone.lo_input_range.midi_key = 36;
    zone.hi_input_range.midi_key = 72;
    zone.lo_input_range.midi_vel = 10;
    zone.hi_input_range.midi_vel = 100;
    zone.midi_fine_tune = -20;
    zone.set_mp_gain (-6);
    // The WAV sampler chunk has no crossfade loop type. The export has to write a forward loop
    // with a later start instead, which is why the zone read back has loop mode 1 and not 5.
    zone.loop_mode = 5; // Crossfade
    zone.loop_start = 1000;
    zone.loop_end = 5000;
    zone.loop_crossfade_len = 0.5f;
    zone.num_cues = 3;
    zone.cue_pos[0] = 0;
    zone.cue_pos[1] = 2000;
    zone.cue_pos[2] = 6000; // one past the last frame: written as the last frame

    const auto file16 = f.folder.getChildFile ("z16.wav"), file24 = f.folder.getChildFile ("z24.wav");
    REQUIRE (f.kesmo.saveSample<juce::WavAudioFormat, 16> (&zone, file16, true, false).wasOk());
    REQUIRE (f.kesmo.saveSample<juce::WavAudioFormat, 24> (&zone, file24, true, true).wasOk());

    // soxi reads the file independently of the import code. Its -s option counts samples per
    // channel, so the stereo file gives 6000 and not 12000.
    CHECK (tool ("soxi -b " + StorageTest::quoted (file16)).trim() == "16");
    CHECK (tool ("soxi -b " + StorageTest::quoted (file24)).trim() == "24");
    CHECK (tool ("soxi -c " + StorageTest::quoted (file16)).trim() == "2");
    CHECK (tool ("soxi -r " + StorageTest::quoted (file16)).trim() == "44100");
    CHECK (tool ("soxi -s " + StorageTest::quoted (file16)).trim() == "6000");

    const auto info = tool ("sndfile-info " + StorageTest::quoted (file16));
    CHECK (info.contains ("smpl"));
    CHECK (info.contains ("inst"));
    CHECK (info.contains ("cue "));
    // Whole words are matched so that the digits cannot be found inside a longer number.
    CHECK (info.containsWholeWord ("2200")); // 1000 + trunc (0.3 x 4000)
    CHECK (info.containsWholeWord ("5000"));

    // Our import gives the zone back: the loop as exported (moved start, Forward), cues within.
    KESMO_ZONE back;
    back.init();
    REQUIRE (f.kesmo.loadSample (&back, file16, true, -1, -1).wasOk());
    CHECK (back.num_channels == 2);
    CHECK (back.num_samples == 6000);
    CHECK (back.midi_root_key == 48);
    CHECK (back.lo_input_range.midi_key == 36);
    CHECK (back.hi_input_range.midi_key == 72);
    CHECK (back.lo_input_range.midi_vel == 10);
    CHECK (back.hi_input_range.midi_vel == 100);
    CHECK (back.midi_fine_tune == -20);
    CHECK (back.mp_gain == -6);
    CHECK (back.loop_mode == 1);
    CHECK (back.loop_start == 2200);
    CHECK (back.loop_end == 5000);
    CHECK (back.num_cues == 3);
    CHECK (back.cue_pos[1] == 2000);
    CHECK (back.cue_pos[2] == 5999);
    float worst = 0.0f;

    // Frame i of a zone's wave lies at index 256 + i, after the guard samples, in both the source
    // and the zone read back.
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 6000; ++i)
            worst = std::max (worst, std::abs (back.ppwavedata[c][256 + i] - zone.ppwavedata[c][256 + i]));

    // A 16-bit file stores steps of 1/32768, so rounding may move a sample by up to one step, and
    // exact equality cannot be asked for.
    CHECK (worst <= 1.0f / 32768.0f);
    back.delete_wave (true);

    // Without metadata: the audio alone.
    const auto plain = f.folder.getChildFile ("plain.wav");
    REQUIRE (f.kesmo.saveSample<juce::WavAudioFormat, 16> (&zone, plain, false, false).wasOk());
    CHECK_FALSE (tool ("sndfile-info " + StorageTest::quoted (plain)).contains ("smpl"));

    // A zone without frames writes nothing; a failing write keeps the old file.
    KESMO_ZONE empty;
    empty.init();
    // The zone was initialised but given no wave. The export must refuse it without leaving an
    // empty or partial file behind, as the next check shows.
    CHECK (
        f.kesmo.saveSample<juce::WavAudioFormat, 16> (&empty, f.folder.getChildFile ("e.wav"), true, false).failed());
    CHECK_FALSE (f.folder.getChildFile ("e.wav").exists());
    CHECK (f.kesmo.saveSample<juce::WavAudioFormat, 16> (&zone, f.folder.getChildFile ("no/such/x.wav"), true, false)
               .getErrorMessage()
           == "Error opening output file");
    zone.delete_wave (true);
}

TEST_CASE ("A Crossfade loop starts at the same frame in exported files, after a burn and in the rendered fade",
           "[commands][export]")
{
    // The fade covers (0.4 x (1 - length) + 0.1) of the loop 1000..5000; a length that is not a
    // finite number counts as the default 1, others are limited to 0..1.
    struct Case
    {
        float length;
        int loopStart;
    };

    const auto inf = std::numeric_limits<float>::infinity();
    // GENERATE_COPY is needed because the cases use the local variable inf, which plain GENERATE
    // does not capture. For length 0 the fade is 0.4 + 0.1 = 0.5 of 4000 frames, so the start
    // moves from 1000 to 3000; for length 1 it is 0.1, giving 1400. Length -0.5 counts as 0, and
    // 1.5 as 1.
    const auto c = GENERATE_COPY (Case { 0.5f, 2200 },
                                  Case { 0.0f, 3000 },
                                  Case { 1.0f, 1400 },
                                  Case { -0.5f, 3000 },
                                  Case { 1.5f, 1400 },
                                  Case { std::numeric_limits<float>::quiet_NaN(), 1400 },
                                  Case { inf, 1400 },
                                  Case { -inf, 1400 });
    CAPTURE (c.length);

    ExportFixture f;
    // Unlike in the test above, the zone sits in program 0, because the SFZ export and the burn
    // find it by program and zone index.
    auto& zone = *f.program().add_zone();
    makeZone (zone, 1, 6000);
    zone.loop_mode = 5;
    zone.loop_start = 1000;
    zone.loop_end = 5000;
    zone.loop_crossfade_len = c.length;

    const auto wav = f.folder.getChildFile ("loop.wav");
    REQUIRE (f.kesmo.saveSample<juce::WavAudioFormat, 16> (&zone, wav, true, false).wasOk());
    KESMO_ZONE back;
    back.init();
    REQUIRE (f.kesmo.loadSample (&back, wav, true, -1, -1).wasOk());
    // The imported wave is not needed, just the loop start. That field is read on the next line,
    // so delete_wave has to leave it as it is.
    back.delete_wave (true);
    CHECK (back.loop_start == c.loopStart);

    REQUIRE ((f.kesmo.exportProgramToSfz<juce::WavAudioFormat, 16> (0, f.folder.getChildFile ("loop.sfz")).wasOk()));
    CHECK (f.folder.getChildFile ("loop.sfz")
               .loadFileAsString()
               .contains ("loop_start=" + juce::String (c.loopStart) + " loop_end=5000"));

    // The rendered fade ends at the loop end and begins as far before it as the loop start moves.
    const auto faded = zone.get_sampledata (true);
    int firstFaded = 0;

    // Finds the first frame that the rendered fade changes. Buffer frame i corresponds to wave
    // index 256 + i, and the limit of 6000 ends the search if nothing differs.
    while (firstFaded < 6000 && faded.getSample (0, firstFaded) == zone.ppwavedata[0][256 + firstFaded])
        ++firstFaded;

    // The first frame of the fade still equals the original, which accounts for the - 1. For
    // length 0.5 the fade covers 1200 frames from 3800 on, the first changed frame is 3801, and
    // 5000 - 3801 = 1199 = 2200 - 1000 - 1.
    CHECK (5000 - firstFaded == c.loopStart - 1000 - 1);

    // The burn comes last because it rewrites the zone itself, turning its loop into mode 1 with
    // the moved start. The exports and the search above need the zone as it was set up.
    f.kesmo.sampleEditorBurnCrossfade (0, 0);
    CHECK (zone.loop_mode == 1);
    CHECK (zone.loop_start == c.loopStart);
}

TEST_CASE ("SFZ export: golden regions, ranges, names and failures", "[commands][export]")
{
    ExportFixture f;
    auto& p = f.program();
    // A line break in the name would cut the header comment in two. CR and LF are replaced by a
    // space each, which gives the two spaces in "My  Program" below.
    p.set_name ("My\r\nProgram");

    SECTION ("a plain full-range zone and a zone of every option")
    {
        p.allocate_zones (2);
        // The plain zone shows what is left out: its region has just the sample, the key range and
        // the loop mode, with no velocity or root key opcodes. The suffix C5_C0_B9_0_127 stands
        // for root 60, keys 0 to 119 and velocities 0 to 127.
        makeZone (p.pzones[0], 1, 100);
        auto& z = p.pzones[1];
        // The "=" becomes "_", and the old note ending "_C3" gives way to the new suffix. Root 48,
        // keys 36 to 60 and velocities 0 to 90 make it Str_ings_C4_C3_C5_0_90.
        makeZone (z, 1, 8000, "Str=ings_C3");
        z.midi_root_key = 48;
        z.lo_input_range.midi_key = 36;
        z.hi_input_range.midi_key = 60;
        z.lo_input_range.midi_vel = 0;
        z.hi_input_range.midi_vel = 90;
        z.lo_input_range.midi_cc[7] = 20;
        z.hi_input_range.midi_cc[7] = 100;
        z.midi_trigger = 1;
        z.res_group = 2;
        // The first cue becomes the playback start, offset=300; the second cue at 500 does not
        // appear in the region.
        z.num_cues = 2;
        z.cue_pos[0] = 300;
        z.cue_pos[1] = 500;
        z.loop_mode = 2; // Bidirectional: SFZ plays it as a continuous loop
        z.loop_start = 1000;
        // This end lies one past the last of the 8000 frames, so it is written as 7999. An end
        // within the wave stays as it is, like the 5000 in the crossfade test.
        z.loop_end = 8000;
        z.midi_keycents = 50;
        // SFZ allows a volume of at most 6 dB, so a gain of 12 is written as volume=6.0.
        z.set_mp_gain (12);
        z.mp_pan = -25;

        const auto sfz = f.folder.getChildFile ("My Program.sfz");
        REQUIRE (f.kesmo.exportProgramToSfz<juce::WavAudioFormat, 16> (0, sfz).wasOk());

        // The text is compared exactly, including blank lines and CR LF endings. Both kinds of
        // ruler are 77 characters wide: 77 slashes, or "/// " followed by 73 dashes.
        const juce::String expected = juce::String::repeatedString ("/", 77)
                                      + "\r\n"
                                        "/// SFZ definition file\r\n"
                                        "/// "
                                      + juce::String::repeatedString ("-", 73)
                                      + "\r\n"
                                        "/// Application: Kesmo 2 2.7.0\r\n"
                                        "/// Vendor: Orvane\r\n"
                                        "/// "
                                      + juce::String::repeatedString ("-", 73)
                                      + "\r\n"
                                        "/// Program Name: My  Program\r\n"
                                        "/// Num. Regions: 2\r\n"
                                        "\r\n"
                                        "\r\n"
                                      + juce::String::repeatedString ("/", 77)
                                      + "\r\n"
                                        "// Region Name: Piano_C5_C0_B9_0_127\r\n"
                                        "\r\n"
                                        "<region>\r\n"
                                        "sample=Piano_C5_C0_B9_0_127.wav\r\n"
                                        "lokey=0 hikey=119\r\n"
                                        "\r\n"
                                        "loop_mode=no_loop\r\n"
                                        "\r\n"
                                        "\r\n"
                                      + juce::String::repeatedString ("/", 77)
                                      + "\r\n"
                                        "// Region Name: Str_ings_C4_C3_C5_0_90\r\n"
                                        "\r\n"
                                        "<region>\r\n"
                                        "sample=Str_ings_C4_C3_C5_0_90.wav\r\n"
                                        "lokey=36 hikey=60\r\n"
                                        "lovel=1 hivel=90\r\n"
                                        "locc7=20 hicc7=100\r\n"
                                        "trigger=release\r\n"
                                        "group=2\r\n"
                                        "\r\n"
                                        "offset=300\r\n"
                                        "loop_mode=loop_continuous\r\n"
                                        "loop_start=1000 loop_end=7999\r\n"
                                        "pitch_keycenter=48\r\n"
                                        "pitch_keytrack=50\r\n"
                                        "volume=6.0\r\n"
                                        "pan=-25.0\r\n"
                                        "\r\n"
                                        "\r\n";
        juce::MemoryBlock bytes;
        REQUIRE (sfz.loadFileAsData (bytes));
        const auto text = bytes.toString();

        if (text != expected)
        {
            // Looks for the first difference, so that the failure message can show 40 characters
            // from there instead of two whole files. If one text is the beginning of the other,
            // the search stops at the end of the shorter one.
            int at = 0;

            while (at < text.length() && at < expected.length() && text[at] == expected[at])
                ++at;

            FAIL ("SFZ text differs from byte " << at << ": got \"" << text.substring (at, at + 40).quoted()
                                                << "\", expected \"" << expected.substring (at, at + 40) << "\"");
        }

        checkSfzFile (sfz);

        // A second export into the folder writes new WAVs and an SFZ that names only them.
        REQUIRE (f.kesmo.exportProgramToSfz<juce::WavAudioFormat, 24> (0, sfz).wasOk());
        CHECK (f.folder.getChildFile ("Piano_C5_C0_B9_0_127_1.wav").existsAsFile());
        CHECK (sfz.loadFileAsString().contains ("sample=Piano_C5_C0_B9_0_127_1.wav"));
        // The old name with ".wav" straight after 127 does not occur inside "_127_1.wav", so this
        // check tells the two names apart.
        CHECK_FALSE (sfz.loadFileAsString().contains ("sample=Piano_C5_C0_B9_0_127.wav"));
        checkSfzFile (sfz);
    }

    SECTION ("hostile names and a failed WAV")
    {
        p.allocate_zones (3);
        makeZone (p.pzones[0], 1, 50, "../../up");
        makeZone (p.pzones[1], 1, 50, "a/b\\c\nd");
        p.pzones[2].init(); // no frames: its WAV fails and no region names it
        p.pzones[2].set_name ("empty");

        const auto sfz = f.folder.getChildFile ("with spaces.sfz");
        const auto result = f.kesmo.exportProgramToSfz<juce::WavAudioFormat, 16> (0, sfz);
        // One failing WAV makes the whole result an error, yet the SFZ file is still written with
        // the two zones that worked, so its header counts 2 regions out of 3 zones.
        CHECK (result.getErrorMessage() == "Errors exporting some of the samples in " + sfz.getFullPathName());
        CHECK (sfz.loadFileAsString().contains ("/// Num. Regions: 2"));
        checkSfzFile (sfz);

        for (const auto& entry : f.folder.findChildFiles (juce::File::findFiles, false, "*.wav"))
            CHECK (entry.getParentDirectory() == f.folder);
    }

    // These checks follow the sections, so they run at the end of each pass. The indexes -1 and
    // 128 must be refused, while the last case has a valid program but a folder that does not
    // exist.
    CHECK (f.kesmo.exportProgramToSfz<juce::WavAudioFormat, 16> (-1, f.folder.getChildFile ("x.sfz")).getErrorMessage()
           == "Program does not exists");
    CHECK (f.kesmo.exportProgramToSfz<juce::WavAudioFormat, 16> (128, f.folder.getChildFile ("x.sfz")).getErrorMessage()
           == "Program does not exists");
    const auto missing = f.folder.getChildFile ("missing/x.sfz");
    CHECK (f.kesmo.exportProgramToSfz<juce::WavAudioFormat, 16> (0, missing).getErrorMessage()
           == "Cannot open file " + missing.getFullPathName());
}

//==================================================================================================
namespace
{
// One row of midicsv output, with meanings that depend on its type. Notes use tick and key as
// named; a Tempo row puts microseconds per quarter note in key. A Header row packs format x 10000
// + track count into tick and the ticks per quarter note into key.
struct MidiEvent
{
    int tick;
    juce::String type;
    int key;
};

std::vector<MidiEvent> midiEvents (const juce::File& file)
{
    std::vector<MidiEvent> events;

    for (auto line : juce::StringArray::fromLines (tool ("midicsv " + StorageTest::quoted (file))))
    {
        // midicsv puts a space after its commas, so the fields must be trimmed before they are
        // compared with the type names.
        auto fields = juce::StringArray::fromTokens (line, ",", "\"");
        fields.trim();

        // Note rows have the channel in field 3 and the key in field 4, while a Tempo row ends
        // with its value in field 3. Rows of other types, such as track starts and ends, are
        // dropped, so they do not count towards the number of events.
        if (fields.size() >= 3 && (fields[2] == "Note_on_c" || fields[2] == "Note_off_c" || fields[2] == "Tempo"))
            events.push_back ({ fields[1].getIntValue(),
                                fields[2],
                                fields.size() > 4 ? fields[4].getIntValue() : fields[3].getIntValue() });
        else if (fields.size() >= 6 && fields[2] == "Header")
            events.push_back (
                { fields[3].getIntValue() * 10000 + fields[4].getIntValue(), "Header", fields[5].getIntValue() });
    }

    return events;
}
} // namespace

TEST_CASE ("MIDI slice export", "[commands][export]")
{
    ExportFixture f;
    KESMO_ZONE zone;
    // At 44100 Hz this is 2 seconds, or 4 beats at 120 bpm, which makes 4 x 960 = 3840 ticks. The
    // cue at 22050 falls on tick 960 and the one at 44100 on tick 1920.
    makeZone (zone, 1, 88200);
    zone.num_cues = 3;
    zone.cue_pos[0] = 0;
    zone.cue_pos[1] = 22050;
    zone.cue_pos[2] = 44100;
    const auto file = f.folder.getChildFile ("slices.mid");

    // The same file is written again for each value, and the expected events do not depend on it.
    for (int ticks = 1; ticks <= 16; ++ticks)
    {
        INFO ("bar ticks " << ticks);
        REQUIRE (f.kesmo.exportMidiFileSlices (&zone, file, ticks, 120.0).wasOk());
        const auto events = midiEvents (file);
        // One header, one tempo and three note pairs make 8. The exact count is required first
        // because the code below indexes events up to 7.
        REQUIRE (events.size() == 8);
        CHECK (events[0].type == "Header");
        CHECK (events[0].tick == 10001); // format 1, one track
        CHECK (events[0].key == 960);
        CHECK ((events[1].type == "Tempo" && events[1].tick == 0 && events[1].key == 500000));

        // A slice ends 100 samples before the next one starts: (22050 - 100) / 22050 x 960 is
        // about 955.6, rounded to 956. The last slice has no successor and runs to the end of the
        // wave at 3840.
        const std::vector<std::tuple<int, juce::String, int>> expected {
            { 0, "Note_on_c", 60 },     { 956, "Note_off_c", 60 }, { 960, "Note_on_c", 61 },
            { 1916, "Note_off_c", 61 }, { 1920, "Note_on_c", 62 }, { 3840, "Note_off_c", 62 },
        };

        for (size_t i = 0; i < expected.size(); ++i)
        {
            CHECK (events[i + 2].tick == std::get<0> (expected[i]));
            CHECK (events[i + 2].type == std::get<1> (expected[i]));
            CHECK (events[i + 2].key == std::get<2> (expected[i]));
        }
    }

    SECTION ("white keys, keys beyond 127 and slices closer than 100 samples")
    {
        // Successive slices now move up by white keys from the root, so C at 48 is followed by 50,
        // 52 and then 53, skipping the black keys.
        zone.cue_white = 1;
        zone.midi_root_key = 48;
        zone.num_cues = 9;

        for (int i = 0; i < 9; ++i)
            zone.cue_pos[i] = i * 1000;

        REQUIRE (f.kesmo.exportMidiFileSlices (&zone, file, 8, 120.0).wasOk());
        std::vector<int> keys;

        for (auto& e : midiEvents (file))
            if (e.type == "Note_on_c")
                keys.push_back (e.key);

        CHECK (keys == std::vector<int> { 48, 50, 52, 53, 55, 57, 59, 60, 62 });

        // 128 chromatic slices from 60: keys above 127 get no note; close slices never end before
        // they start.
        zone.cue_white = 0;
        zone.midi_root_key = 60;
        zone.num_cues = 128;

        // At 50 samples apart, ending 100 samples before the next start would put the end before
        // the slice's own start, and for the first slice at -50. The checks below make sure that
        // neither order nor sign goes wrong.
        for (int i = 0; i < 128; ++i)
            zone.cue_pos[i] = i * 50;

        REQUIRE (f.kesmo.exportMidiFileSlices (&zone, file, 8, 120.0).wasOk());
        std::map<int, int> onAt;
        int notes = 0;

        for (auto& e : midiEvents (file))
        {
            if (e.type == "Note_on_c")
            {
                CHECK (e.key <= 127);
                onAt[e.key] = e.tick;
                ++notes;
            }
            else if (e.type == "Note_off_c")
            {
                // A note-off must follow its own note-on in the file. Testing the count first also
                // matters because onAt[e.key] would otherwise add the missing key with tick 0 and
                // hide the error.
                REQUIRE (onAt.count (e.key) == 1);
                CHECK (e.tick >= onAt[e.key]);
                CHECK (e.tick >= 0);
            }
        }

        // Keys 60 to 127 give 127 - 60 + 1 = 68 notes; the other 60 of the 128 slices have no key.
        CHECK (notes == 68);
    }

    SECTION ("failures leave no file")
    {
        const auto target = f.folder.getChildFile ("fail.mid");

        // A MIDI tempo is stored as whole microseconds per quarter note in 24 bits, at most
        // 16777215. At 3 bpm it would be 20000000, too large, and at 1.0e9 bpm just 0.06, which
        // rounds to 0.
        for (double bpm : { 0.0, -120.0, std::numeric_limits<double>::quiet_NaN(), 3.0, 1.0e9 })
        {
            INFO (bpm);
            CHECK (f.kesmo.exportMidiFileSlices (&zone, target, 8, bpm).failed());
            CHECK_FALSE (target.exists());
        }

        zone.num_cues = 0;
        CHECK (f.kesmo.exportMidiFileSlices (&zone, target, 8, 120.0).getErrorMessage()
               == "Not enough cues to generate a midi file");
        // The cue count is restored before the sample rate is broken, and the rate before the path
        // is, so that each failure has a single cause.
        zone.num_cues = 3;
        zone.sample_rate = 0;
        CHECK (f.kesmo.exportMidiFileSlices (&zone, target, 8, 120.0).failed());
        zone.sample_rate = 44100;
        CHECK (f.kesmo.exportMidiFileSlices (&zone, f.folder.getChildFile ("no/such/x.mid"), 8, 120.0).getErrorMessage()
               == "Cannot open output midi file for writing");
    }

    // Shared by both sections and reached at the end of each pass, since the local zone gets a new
    // wave whenever the test body starts again.
    zone.delete_wave (true);
}
