// The instrument's data records: defaults, documents, wave memory, zone list operations, script
// accessors, and the handling of hostile documents.
#include <catch2/catch.hpp>

#include "KesmoPrograms.h"
#include "TestHome.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace
{
//==================================================================================================
// Field lists of the zone record, used to compare zones field by field and to prove that a test
// zone has every field off its default.

#define KESMO_TEST_ZONE_INTS(X)                                                                                        \
    X (num_channels)                                                                                                   \
    X (num_samples)                                                                                                    \
    X (sample_rate)                                                                                                    \
    X (mp_num_ticks)                                                                                                   \
    X (mp_synchro)                                                                                                     \
    X (mp_gain)                                                                                                        \
    X (mp_pan)                                                                                                         \
    X (loop_mode)                                                                                                      \
    X (loop_start)                                                                                                     \
    X (loop_end)                                                                                                       \
    X (midi_trigger)                                                                                                   \
    X (midi_root_key)                                                                                                  \
    X (midi_fine_tune)                                                                                                 \
    X (midi_coarse_tune)                                                                                               \
    X (midi_keycents)                                                                                                  \
    X (audio_out)                                                                                                      \
    X (cue_stop)                                                                                                       \
    X (cue_white)                                                                                                      \
    X (num_cues)                                                                                                       \
    X (res_group)                                                                                                      \
    X (res_offby)                                                                                                      \
    X (select_mode)                                                                                                    \
    X (pitch_mode)                                                                                                     \
    X (glide_auto)                                                                                                     \
    X (flt1_type)                                                                                                      \
    X (flt1_boost)                                                                                                     \
    X (flt2_type)                                                                                                      \
    X (flt2_mode)                                                                                                      \
    X (flt2_boost)                                                                                                     \
    X (amp_env_dest1_index)                                                                                            \
    X (amp_env_dest2_index)                                                                                            \
    X (mod_env_dest1_index)                                                                                            \
    X (mod_env_dest2_index)                                                                                            \
    X (mod_lfo1_type)                                                                                                  \
    X (mod_lfo1_syn)                                                                                                   \
    X (mod_lfo1_dest_index)                                                                                            \
    X (mod_lfo2_type)                                                                                                  \
    X (mod_lfo2_syn)                                                                                                   \
    X (mod_lfo2_dest_index)                                                                                            \
    X (unison_enable)                                                                                                  \
    X (unison_voices)                                                                                                  \
    X (efx_chr_enable)                                                                                                 \
    X (efx_del_enable)                                                                                                 \
    X (efx_rev_enable)

// Mixes float and double members; the two view and two select fields are doubles. The gain factor
// and pan position are not written as attributes. Listing them here means a comparison after
// reading also proves that the reader worked them out again from mp_gain and mp_pan.
#define KESMO_TEST_ZONE_REALS(X)                                                                                       \
    X (loop_crossfade_len)                                                                                             \
    X (view_offset)                                                                                                    \
    X (view_length)                                                                                                    \
    X (select_offset)                                                                                                  \
    X (select_length)                                                                                                  \
    X (sys_pit_rng)                                                                                                    \
    X (stretch_factor)                                                                                                 \
    X (vel_mod)                                                                                                        \
    X (vel_amp)                                                                                                        \
    X (mp_gain_factor)                                                                                                 \
    X (mp_pan_position)                                                                                                \
    X (flt1_kbd_trk)                                                                                                   \
    X (flt1_vel_trk)                                                                                                   \
    X (flt2_kbd_trk)                                                                                                   \
    X (flt2_vel_trk)                                                                                                   \
    X (amp_env_dest1)                                                                                                  \
    X (amp_env_dest2)                                                                                                  \
    X (mod_env_dest1)                                                                                                  \
    X (mod_env_dest2)                                                                                                  \
    X (mod_lfo1_dest)                                                                                                  \
    X (mod_lfo2_dest)                                                                                                  \
    X (unison_detune)

// Each entry must be a member with a value and a sense, because the macros applied to this list
// use both. The order also matters: makeOffDefaultZone hands out rising values down the list, so
// inserting an entry shifts the value of each one after it.
#define KESMO_TEST_ZONE_PARS(X)                                                                                        \
    X (glide)                                                                                                          \
    X (flt1_cut_frq)                                                                                                   \
    X (flt1_res_amt)                                                                                                   \
    X (flt1_drv_amt)                                                                                                   \
    X (flt2_cut_frq)                                                                                                   \
    X (flt2_res_amt)                                                                                                   \
    X (flt2_drv_amt)                                                                                                   \
    X (amp_env_att)                                                                                                    \
    X (amp_env_att_shp)                                                                                                \
    X (amp_env_dec)                                                                                                    \
    X (amp_env_dec_shp)                                                                                                \
    X (amp_env_sus)                                                                                                    \
    X (amp_env_rel)                                                                                                    \
    X (amp_env_rel_shp)                                                                                                \
    X (amp_env_amt)                                                                                                    \
    X (amp_env_dest1amt)                                                                                               \
    X (amp_env_dest2amt)                                                                                               \
    X (mod_env_att)                                                                                                    \
    X (mod_env_att_shp)                                                                                                \
    X (mod_env_dec)                                                                                                    \
    X (mod_env_dec_shp)                                                                                                \
    X (mod_env_sus)                                                                                                    \
    X (mod_env_rel)                                                                                                    \
    X (mod_env_rel_shp)                                                                                                \
    X (mod_env_amt)                                                                                                    \
    X (mod_env_dest1amt)                                                                                               \
    X (mod_env_dest2amt)                                                                                               \
    X (mod_lfo1_del)                                                                                                   \
    X (mod_lfo1_phs)                                                                                                   \
    X (mod_lfo1_rat)                                                                                                   \
    X (mod_lfo1_amt)                                                                                                   \
    X (mod_lfo2_del)                                                                                                   \
    X (mod_lfo2_phs)                                                                                                   \
    X (mod_lfo2_rat)                                                                                                   \
    X (mod_lfo2_amt)                                                                                                   \
    X (efx_chr_lev)                                                                                                    \
    X (efx_del_lev)                                                                                                    \
    X (efx_rev_lev)

// Six float arrays of KESMO_ZONE::numModSlots entries, derived from the destination fields and
// absent from the document. Comparing them after a read checks the derivation as well as the
// stored number.
#define KESMO_TEST_ZONE_MASKS(X)                                                                                       \
    X (amp_env_dest1_mask)                                                                                             \
    X (amp_env_dest2_mask)                                                                                             \
    X (mod_env_dest1_mask)                                                                                             \
    X (mod_env_dest2_mask)                                                                                             \
    X (mod_lfo1_dest_mask)                                                                                             \
    X (mod_lfo2_dest_mask)

// Two states are the same when the five single values and the whole controller array agree. Ranges
// of a zone are compared with this instead of with a macro, since the record is nested.
bool sameState (const KESMO_MIDISTATE& a, const KESMO_MIDISTATE& b)
{
    return a.midi_key == b.midi_key && a.midi_vel == b.midi_vel && a.midi_bend == b.midi_bend
           && a.midi_chanaft == b.midi_chanaft && a.midi_polyaft == b.midi_polyaft
           && std::equal (std::begin (a.midi_cc), std::end (a.midi_cc), std::begin (b.midi_cc));
}

/** Compares every field of two zones, naming the first that differs. */
void requireSameZone (const KESMO_ZONE& a, const KESMO_ZONE& b)
{
    // The texts are compared as strings up to the terminator, so a mismatch prints readable names.
    // Stale bytes after the terminator would pass here and be caught by the byte comparison at the
    // end.
    CHECK (std::string (a.name) == std::string (b.name));
    CHECK (std::string (a.path) == std::string (b.path));
    // This compares the pointer, not the samples. The helper therefore suits zones that have no
    // wave, such as those just read from a document; a deep copy of a zone with a wave would fail
    // here and in the byte comparison.
    CHECK (a.ppwavedata == b.ppwavedata);
// The macro refers to the parameters a and b by name, so it works only inside this function. The
// braces limit INFO to one field, and CHECK rather than REQUIRE lets the remaining fields be
// reported after the first mismatch.
#define KESMO_TEST_CHECK_EQUAL(f)                                                                                      \
    {                                                                                                                  \
        INFO (#f);                                                                                                     \
        CHECK (a.f == b.f);                                                                                            \
    }
// Value and sense are checked apart, so a reader that restores one and drops the other is reported
// by the exact half that failed.
#define KESMO_TEST_CHECK_PAR(f)                                                                                        \
    {                                                                                                                  \
        INFO (#f);                                                                                                     \
        CHECK (a.f.value == b.f.value);                                                                                \
        CHECK (a.f.sense == b.f.sense);                                                                                \
    }
// The mask is an array, and comparing two arrays with == would compare their addresses, hence the
// element-wise std::equal.
#define KESMO_TEST_CHECK_MASK(f)                                                                                       \
    {                                                                                                                  \
        INFO (#f);                                                                                                     \
        CHECK (std::equal (std::begin (a.f), std::end (a.f), std::begin (b.f)));                                       \
    }
    // The lists expand to brace blocks, which need no separators. A field added to the record
    // should get an entry in the matching list: the byte comparison below would notice a
    // difference in it, but could not name it.
    KESMO_TEST_ZONE_INTS (KESMO_TEST_CHECK_EQUAL)
    KESMO_TEST_ZONE_REALS (KESMO_TEST_CHECK_EQUAL)
    KESMO_TEST_ZONE_PARS (KESMO_TEST_CHECK_PAR)
    KESMO_TEST_ZONE_MASKS (KESMO_TEST_CHECK_MASK)
    CHECK (sameState (a.lo_input_range, b.lo_input_range));
    CHECK (sameState (a.hi_input_range, b.hi_input_range));
    CHECK (std::equal (std::begin (a.cue_pos), std::end (a.cue_pos), std::begin (b.cue_pos)));
    // Catches a field missing from the lists above (both zones were cleared whole by init).
    CHECK (std::memcmp (&a, &b, sizeof (KESMO_ZONE)) == 0);
#undef KESMO_TEST_CHECK_EQUAL
#undef KESMO_TEST_CHECK_PAR
#undef KESMO_TEST_CHECK_MASK
}

// Gives a bare zone record a lifetime: init before use, and the wave released at the end even when
// a REQUIRE leaves the test early. Copying a holder whose zone has a wave would make two
// destructors release one wave, so tests assign the inner zone and deal with its pointer
// themselves.
struct ZoneHolder
{
    ZoneHolder() { zone.init(); }
    ~ZoneHolder() { zone.delete_wave (true); }
    KESMO_ZONE zone;
};

// Stores the middle of a destination's step rather than its edge, so float rounding cannot push it
// into a neighbouring index. Field, index and mask are set together because the latter two must
// follow the first. Taking the mask by reference to an array makes the compiler check its length.
void setDestination (float& field, int32_t& index, float (&mask)[KESMO_ZONE::numModSlots], int destination)
{
    // There are 14 steps of width 1/14, and 1/28 is half a step. Destination 3 gives 3/14 + 1/28 =
    // 0.25, and 0.25 * 14 = 3.5 lies midway between 3 and 4. Destination 0 would give 0.0357143,
    // the "None" value of a new zone.
    field = (float) destination / 14.0f + 1.0f / 28.0f;
    KESMO_ZONE::derive_mod_destination (field, index, mask);
}

/** A zone with every stored and derived field off its "New" and "Missing" defaults. */
void makeOffDefaultZone (KESMO_ZONE& z)
{
    // Init has to come first: it clears the whole record, padding included, which the byte
    // comparison in requireSameZone relies on. Called later it would wipe the values set below.
    z.init();
    // The two-byte character, the quotes, the angle brackets and the ampersand have to survive
    // both the UTF-8 conversion and the escaping of an XML attribute, so the text round trip tests
    // more than plain letters.
    z.set_name ("Off-default zone \xc3\xa9 \"quoted\" <&>");
    z.set_path ("/home/user/Samples/\xc3\xa9t\xc3\xa9/piano C4.wav");
    z.num_channels = 2;
    // The counts are set without allocating a wave, so the zone describes 12345 frames while
    // ppwavedata stays null. Code given this zone must look at the pointer before trusting the
    // counts.
    z.num_samples = 12345;
    z.sample_rate = 48000;
    z.mp_num_ticks = 16;
    z.mp_synchro = 1;
    // Gain and pan go through their setters so that the derived fields follow. A gain of -12 gives
    // the factor 10^(-12/20), about 0.251, and a pan of 30 gives the position (30 + 100) / 200 =
    // 0.65. Writing the members directly would leave the derived fields stale and break the
    // comparison after reading.
    z.set_mp_gain (-12);
    z.set_mp_pan (30);
    z.loop_mode = 5;
    z.loop_start = 100;
    z.loop_end = 12000;
    z.loop_crossfade_len = 0.3f;

    // The initialisers run in the order key, velocity, bend, channel aftertouch, polyphonic
    // aftertouch, controllers. The empty braces zero the controllers, which the loop below then
    // fills.
    z.lo_input_range = { 10, 5, -4000, 3, 4, {} };
    z.hi_input_range = { 100, 120, 4000, 120, 121, {} };

    for (int i = 0; i < 128; ++i)
    {
        // The low controllers run over 1 to 50 and the high ones over 126 down to 77, so none
        // equals the corner defaults 0 and 127. Cue positions go from 5 to 1275. Neighbouring
        // entries differ, so an array read one place off would show.
        z.lo_input_range.midi_cc[i] = i % 50 + 1;
        z.hi_input_range.midi_cc[i] = 126 - i % 50;
        z.cue_pos[i] = 10 * i + 5;
    }

    z.midi_trigger = 1;
    z.midi_root_key = 60;
    z.midi_fine_tune = -7;
    z.midi_coarse_tune = 12;
    z.midi_keycents = 50;
    z.audio_out = 3;
    z.cue_stop = 0;
    z.cue_white = 1;
    z.num_cues = 17;
    z.res_group = 5;
    z.res_offby = 6;
    z.view_offset = 0.125;
    z.view_length = 0.5;
    z.select_offset = 0.25;
    z.select_length = 0.0625;
    z.select_mode = 2;
    z.pitch_mode = 1;
    z.sys_pit_rng = 0.5f;
    z.stretch_factor = 1.5f;
    z.vel_mod = 0.25f;
    z.vel_amp = 0.75f;

    z.glide_auto = 0;
    z.flt1_type = 2;
    z.flt1_kbd_trk = 0.1f;
    z.flt1_vel_trk = 0.2f;
    z.flt1_boost = 0;
    z.flt2_type = 6;
    z.flt2_mode = 1;
    z.flt2_kbd_trk = 0.3f;
    z.flt2_vel_trk = 0.4f;
    z.flt2_boost = 0;
    // The six calls use six different destinations (3, 13, 2, 12, 1 and 9), so a reader that mixes
    // up two of them is caught. Destination 13 is included because its mask slot is 0 and not 13.
    setDestination (z.amp_env_dest1, z.amp_env_dest1_index, z.amp_env_dest1_mask, 3);
    setDestination (z.amp_env_dest2, z.amp_env_dest2_index, z.amp_env_dest2_mask, 13);
    setDestination (z.mod_env_dest1, z.mod_env_dest1_index, z.mod_env_dest1_mask, 2);
    setDestination (z.mod_env_dest2, z.mod_env_dest2_index, z.mod_env_dest2_mask, 12);
    z.mod_lfo1_type = 4;
    z.mod_lfo1_syn = 1;
    setDestination (z.mod_lfo1_dest, z.mod_lfo1_dest_index, z.mod_lfo1_dest_mask, 1);
    z.mod_lfo2_type = 3;
    z.mod_lfo2_syn = 1;
    setDestination (z.mod_lfo2_dest, z.mod_lfo2_dest_index, z.mod_lfo2_dest_mask, 9);
    z.unison_enable = 1;
    z.unison_voices = 7;
    z.unison_detune = 120.0f;
    z.efx_chr_enable = 0;
    z.efx_del_enable = 0;
    z.efx_rev_enable = 0;

    // Every RTPAR gets its own value (none of 0, 0.1, 0.2, 0.5, 0.7, 1) and a non-zero sense.
    float v = 0.01f;
// The macro advances the local v after each use, so it depends on being expanded in sequence
// within this function. The sense is the negated value: never zero, and never equal to the value,
// so a swap of the two is visible.
#define KESMO_TEST_SET_PAR(f)                                                                                          \
    z.f = { v, -v };                                                                                                   \
    v += 0.013f;
    // The list has 38 entries, so the values run from 0.01 to 0.01 + 37 * 0.013 = 0.491 and the
    // senses from -0.01 to -0.491.
    KESMO_TEST_ZONE_PARS (KESMO_TEST_SET_PAR)
#undef KESMO_TEST_SET_PAR
}

// Going through text turns each property into a string, so the reader must parse numbers instead
// of receiving typed values. Tests use it beside the direct tree to cover both forms.
juce::ValueTree roundTripThroughXml (const juce::ValueTree& tree)
{
    const auto text = tree.toXmlString();
    auto back = juce::ValueTree::fromXml (text);
    // A failed parse yields an invalid tree, which the readers accept as an element full of
    // defaults. Stopping here keeps such a failure from looking like a wrong field value later.
    REQUIRE (back.isValid());
    return back;
}

// Returns the property names in the order the tree holds them, which is the order in which they
// were set. Comparing the whole vector then checks order, spelling and count at once.
std::vector<std::string> attributeNames (const juce::ValueTree& tree)
{
    std::vector<std::string> names;

    for (int i = 0; i < tree.getNumProperties(); ++i)
        names.push_back (tree.getPropertyName (i).toString().toStdString());

    return names;
}

// The same idea for the children: one entry per child, duplicates kept, so an extra or repeated
// child fails the comparison too.
std::vector<std::string> childTypes (const juce::ValueTree& tree)
{
    std::vector<std::string> types;

    for (const auto& child : tree)
        types.push_back (child.getType().toString().toStdString());

    return types;
}

/** Fills the frames of every channel with a distinct ramp. */
void fillRamp (KESMO_ZONE& z)
{
    // Needs a wave already allocated for the counts in the zone. Writing starts at index 256,
    // after the leading guard, so both guards stay zero. Channel 0 runs from -0.3 up to 0.696 and
    // channel 1 up to 1.692. The ramp restarts after 997 frames, so frames exactly one 1000-frame
    // loop apart still differ.
    for (int c = 0; c < z.num_channels; ++c)
        for (int i = 0; i < z.num_samples; ++i)
            z.ppwavedata[c][256 + i] = (float) (c + 1) * 0.001f * (float) (i % 997) - 0.3f;
}

/** The loop crossfade, written straight from its formula, for loops with 0 <= ls <= le <= n. */
std::vector<float> referenceCrossfade (const float* src, int n, int ls, int le, double x)
{
    // Starts as a copy of the source, so frames outside the fade need no further work and the
    // early return gives the untouched signal.
    std::vector<float> out (src, src + n);
    // The crossfade length x maps 0 to half the loop and 1 to a tenth of it. A loop of 1000 frames
    // gives 500 for x = 0 and 100 for x = 1. An empty or inverted loop gives zero or a negative
    // number, which takes the early return and avoids dividing by zero below.
    const auto fade = (int) std::trunc (((1.0 - x) * 0.4 + 0.1) * (le - ls));

    if (fade < 1)
        return out;

    // The fade covers fade frames on each side of the loop end. Since fade is at most half the
    // loop, s never falls before the loop start.
    const int s = le - fade;
    const double r = 1.0 / fade;

    for (int i = 0; i < n; ++i)
    {
        // The partner frame moves in step with i. It is ls at i = s, ls + fade at the loop end and
        // ls + 2 * fade at the end of the window, which is at most le. It can be negative for an
        // early i, but it is read only inside the two branches.
        const int p = i + ls - le + fade;

        if (s <= i && i <= le)
        {
            // The weight t rises from 0 at s to about 1 at the loop end, so the signal moves from
            // its own frame to the frame near the loop start. The sum is formed in double and
            // narrowed once. The tests compare with ==, so changing the order of operations here
            // can break them.
            const double t = (i - s) * r;
            out[(size_t) i] = (float) (src[i] * (1.0 - t) + src[p] * t);
        }
        else if (le < i && i <= le + fade)
        {
            // After the loop end the weights run back: the frame's own share grows from 1 / fade
            // to about 1 at le + fade, so the signal rejoins the source without a step. The outer
            // loop stops at n, which cuts this half off when the window passes the last frame.
            const double t = (i - le) * r;
            out[(size_t) i] = (float) (src[i] * t + src[p] * (1.0 - t));
        }
    }

    return out;
}

// Builds a link with the full output range 0 to 1. A zone of -1 means the link belongs to no
// single zone, and such links survive when zones are deleted.
RTLINK link (int32_t zone, int32_t parameter = 0)
{
    return { zone, parameter, 0.0f, 1.0f };
}

// Replaces the links of a macro and hands it the new array. The old array is released first, and
// num_links must match the allocation because other code walks the array by that count. A test
// using a bare macro has to call delete_links itself when links remain.
void setLinks (KESMO_MACRO& macro, std::vector<RTLINK> links)
{
    macro.delete_links();
    macro.plinks = new RTLINK[links.size()];
    macro.num_links = (int32_t) links.size();
    std::copy (links.begin(), links.end(), macro.plinks);
}

// Reduces the links to their zone numbers in order, which is what the zone list operations
// renumber, so a test can state its expectation as one short vector.
std::vector<int32_t> linkZones (const KESMO_MACRO& macro)
{
    std::vector<int32_t> zones;

    for (int32_t i = 0; i < macro.num_links; ++i)
        zones.push_back (macro.plinks[i].zone_index);

    return zones;
}

/** A program with every field off its "New" and "Missing" defaults, two zones and macro links. */
void makeOffDefaultProgram (KESMO_PROGRAM& p)
{
    p.clear();
    p.version = 0x20600;
    p.set_name ("Off-default program \xc3\xa9");
    // Zones must be allocated before the macro links are set below: allocate_zones drops links to
    // single zones, so the reverse order would lose them.
    p.allocate_zones (2);
    makeOffDefaultZone (p.pzones[0]);
    // The second zone keeps its defaults apart from the name. Reading two such different zones
    // shows that each element lands in its own record.
    p.pzones[1].set_name ("Second zone");
    p.solo_zone = 1;
    p.zone_selection = 0.375f;
    p.ply_mode = 0;
    p.efx_dft = 1;
    p.efx_dft_pre = 1;
    // The effect values climb in steps of 0.01 from 0.61 to 0.85, each used once, so two swapped
    // attributes cannot cancel out. The steps 0.70 and 0.75 are left out because they are New
    // defaults of the chorus feedback, the delay times and the bit reducer.
    p.efx_dft_frq = 0.61f;
    p.efx_chr = 0;
    p.efx_chr_del = 0.62f;
    p.efx_chr_fdb = 0.63f;
    p.efx_chr_rat = 0.64f;
    p.efx_chr_dep = 0.65f;
    p.efx_chr_pha = 0.66f;
    p.efx_del = 0;
    p.efx_del_del_l = 0.67f;
    p.efx_del_del_r = 0.68f;
    p.efx_del_fdb_l = 0.69f;
    p.efx_del_fdb_r = 0.71f;
    p.efx_del_frq = 0.72f;
    p.efx_del_res = 0.73f;
    p.efx_del_syn_l = 2;
    p.efx_del_syn_r = 3;
    p.efx_del_cro = 1;
    p.efx_rev = 0;
    p.efx_rev_dam = 0.74f;
    p.efx_rev_den = 0.76f;
    p.efx_rev_frq = 0.77f;
    p.efx_rev_dec = 0.78f;
    p.efx_rev_pre = 0.79f;
    p.efx_rev_siz = 0.81f;
    p.efx_rev_ear = 0.82f;
    p.efx_softsat = 1;
    p.efx_softsat_pre = 1;
    p.efx_softsat_drv = 0.83f;
    p.efx_bitsreducer = 1;
    p.efx_bitsreducer_pre = 1;
    p.efx_bitsreducer_bits = 0.84f;
    p.efx_stereo_rotation = 0.85f;
    p.efx_rck = 1;
    p.efx_softclip = 1;

    for (int m = 0; m < KESMO_PROGRAM::numMacros; ++m)
    {
        // The pointer from toRawUTF8 lives only until the end of this statement, which is enough
        // because set_name copies the text into the record.
        p.macros[m].set_name (("Brightness " + juce::String (m)).toRawUTF8());
        // Values run from 0.1 to 0.8 and senses from -0.05 to -0.4. Starting from m + 1 keeps
        // macro 0 away from the default of 0 for both.
        p.macros[m].value = { 0.1f * (float) (m + 1), -0.05f * (float) (m + 1) };
    }

    // Three links of different kinds: one for each of the two zones and one with zone -1. The
    // second has its minimum above its maximum, so a reader that sorted the limits would be
    // noticed.
    setLinks (p.macros[0], { { 0, 12, 0.25f, 0.75f }, { -1, 136, 0.9f, 0.1f }, { 1, 3, 0.0f, 0.5f } });
    setLinks (p.macros[5], { { 1, 40, 0.125f, 0.625f } });
}

/** The program's own element with its zones appended under "zones", as the program files hold it. */
juce::ValueTree programDocument (const KESMO_PROGRAM& p)
{
    // Serializing a program writes its own attributes and macros but no zones, so they are added
    // here, after the macros child. The position of a zone in "zones" is its index; nothing in the
    // element names it.
    auto tree = Programs::serialize ("program", p);
    juce::ValueTree zones ("zones");

    for (int i = 0; i < p.num_zones; ++i)
        zones.appendChild (Programs::serialize ("zone", p.pzones[i]), nullptr);

    tree.appendChild (zones, nullptr);
    return tree;
}

void readProgramDocument (const juce::ValueTree& tree, KESMO_PROGRAM& p)
{
    // The program element has to be read first, because its num_zones attribute allocates pzones.
    // Only then are there records for the zone elements to go into.
    Programs::deserialize (tree, p);
    // If the child is absent this is an invalid tree, and so are the children taken from it. The
    // zones then read their Missing defaults instead of failing.
    const auto zones = tree.getChildWithName ("zones");

    for (int i = 0; i < p.num_zones; ++i)
        Programs::deserialize (zones.getChild (i), p.pzones[i]);
}

/** The words of a text, in order. */
std::vector<std::string> names (const char* text)
{
    // Splits at spaces with no quote characters. The adjacent string literals below are joined by
    // the compiler, so each piece except the last must end in a space or two words would merge
    // into one.
    std::vector<std::string> words;

    for (const auto& w : juce::StringArray::fromTokens (text, " ", ""))
        words.push_back (w.toStdString());

    return words;
}

// Lists stored attributes only. The mask arrays, the destination indexes, mp_gain_factor and
// mp_pan_position are missing on purpose, since the reader derives them. The order is that of the
// writer and not of the field lists above: flt2_mode, for instance, comes before flt2_type.
const std::vector<std::string> zoneAttributeOrder =
    names ("name path num_channels num_samples sample_rate mp_num_ticks mp_synchro mp_gain mp_pan loop_mode "
           "loop_start loop_end loop_crossfade_len midi_trigger midi_root_key midi_fine_tune midi_coarse_tune "
           "midi_keycents audio_out cue_stop cue_white num_cues res_group res_offby view_offset view_length "
           "select_offset select_length select_mode pitch_mode sys_pit_rng stretch_factor vel_mod vel_amp "
           "glide_auto unison_enable unison_voices unison_detune flt1_type flt1_kbd_trk flt1_vel_trk flt1_boost "
           "flt2_mode flt2_type flt2_kbd_trk flt2_vel_trk flt2_boost amp_env_dest1 amp_env_dest2 mod_env_dest1 "
           "mod_env_dest2 mod_lfo1_type mod_lfo1_dest mod_lfo1_syn mod_lfo2_type mod_lfo2_dest mod_lfo2_syn "
           "efx_chr_enable efx_del_enable efx_rev_enable");

// The first three children have their own shapes: two MIDI ranges and the cue array. Those after
// them are value and sense pairs, which is why the order test starts its pair check at child 3.
const std::vector<std::string> zoneChildOrder =
    names ("lo_input_range hi_input_range cue_pos glide flt1_cut_frq flt1_res_amt flt1_drv_amt flt2_cut_frq "
           "flt2_res_amt flt2_drv_amt amp_env_att amp_env_att_shp amp_env_dec amp_env_dec_shp amp_env_sus "
           "amp_env_rel amp_env_rel_shp amp_env_amt amp_env_dest1amt amp_env_dest2amt mod_env_att "
           "mod_env_att_shp mod_env_dec mod_env_dec_shp mod_env_sus mod_env_rel mod_env_rel_shp mod_env_amt "
           "mod_env_dest1amt mod_env_dest2amt mod_lfo1_del mod_lfo1_phs mod_lfo1_rat mod_lfo1_amt mod_lfo2_del "
           "mod_lfo2_phs mod_lfo2_rat mod_lfo2_amt efx_chr_lev efx_del_lev efx_rev_lev");

// The zone count is an attribute here although the zones themselves are not part of this element.
// A reader therefore knows how many records to allocate before it meets a zone.
const std::vector<std::string> programAttributeOrder =
    names ("version name solo_zone num_zones ply_mode zone_selection efx_dft efx_dft_pre efx_dft_frq efx_chr "
           "efx_chr_del efx_chr_fdb efx_chr_rat efx_chr_dep efx_chr_pha efx_del efx_del_del_l efx_del_del_r "
           "efx_del_fdb_l efx_del_fdb_r efx_del_frq efx_del_res efx_del_syn_l efx_del_syn_r efx_del_cro efx_rev "
           "efx_rev_dam efx_rev_dec efx_rev_den efx_rev_ear efx_rev_frq efx_rev_pre efx_rev_siz efx_softsat "
           "efx_softsat_pre efx_softsat_drv efx_bitsreducer efx_bitsreducer_pre efx_bitsreducer_bits "
           "efx_stereo_rotation efx_rck efx_softclip");

/** Every attribute of the default element has another value in the other element. */
void requireAllAttributesDiffer (const juce::ValueTree& defaults, const juce::ValueTree& other)
{
    // Walks the properties of the default element, so each attribute a default record writes must
    // have changed. An attribute that has not would make the round trip test blind to a reader
    // ignoring it.
    for (int i = 0; i < defaults.getNumProperties(); ++i)
    {
        const auto key = defaults.getPropertyName (i);
        INFO (key.toString());
        // The comparison is settled into a bool first, so Catch receives a plain bool and not two
        // juce::var operands to take apart and print. The INFO above supplies the attribute name
        // instead.
        const bool differs = defaults[key] != other[key];
        CHECK (differs);
    }
}
} // namespace

//==================================================================================================
TEST_CASE ("Zone: a new zone has the New defaults", "[records]")
{
    ZoneHolder h;
    const auto& z = h.zone;

    CHECK (std::string (z.name) == "Untitled");
    CHECK (std::string (z.path).empty());
    CHECK (z.num_channels == 0);
    CHECK (z.num_samples == 0);
    CHECK (z.sample_rate == 44100);
    CHECK (z.mp_num_ticks == 0);
    CHECK (z.loop_crossfade_len == 1.0f);
    CHECK (z.midi_root_key == 48);
    CHECK (z.midi_keycents == 100);
    CHECK (z.cue_stop == 1);
    CHECK (z.ppwavedata == nullptr);
    CHECK (z.view_length == 1.0);
    // The default is one twelfth, and the exact comparison holds because both sides are the same
    // float division.
    CHECK (z.sys_pit_rng == 1.0f / 12.0f);
    CHECK (z.stretch_factor == 1.0f);
    CHECK (z.vel_mod == 0.0f);
    CHECK (z.vel_amp == 1.0f);
    CHECK (z.mp_gain_factor == 1.0f);
    // A pan of 0 lies in the middle of -100 to 100, so the position is 0.5; likewise a gain of 0
    // gives the factor 1.
    CHECK (z.mp_pan_position == 0.5f);
    CHECK (z.glide_auto == 1);
    CHECK (z.flt1_cut_frq.value == 1.0f);
    CHECK (z.flt1_boost == 1);
    CHECK (z.flt2_boost == 1);
    CHECK (z.amp_env_rel.value == 0.2f);
    CHECK (z.mod_env_sus.value == 0.5f);
    CHECK (z.mod_env_rel.value == 0.1f);
    CHECK (z.mod_lfo1_phs.value == 1.0f);
    CHECK (z.mod_lfo2_rat.value == 0.7f);
    CHECK (z.unison_voices == 4);
    CHECK (z.unison_detune == 60.0f);
    CHECK (z.efx_chr_enable == 1);
    CHECK (z.efx_del_enable == 1);
    CHECK (z.efx_rev_enable == 1);

    // The new input ranges span the whole keyboard and all controllers, so a new zone excludes
    // nothing. The highest key is 119, not 127, the same limit the root key setter uses.
    const KESMO_MIDISTATE low = { 0, 0, -8192, 0, 0, {} };
    KESMO_MIDISTATE high = { 119, 127, 8192, 127, 127, {} };
    // The empty braces above set the high controllers to 0, but the expected high corner has 127
    // for each of them.
    std::fill (std::begin (high.midi_cc), std::end (high.midi_cc), 127);
    CHECK (sameState (z.lo_input_range, low));
    CHECK (sameState (z.hi_input_range, high));

    // The six destinations are "None" (the float nearest 0.0357143) with all-zero masks.
    for (const auto* dest :
         { &z.amp_env_dest1, &z.amp_env_dest2, &z.mod_env_dest1, &z.mod_env_dest2, &z.mod_lfo1_dest, &z.mod_lfo2_dest })
        CHECK (*dest == 0.0357143f);

    // In this list the arrays decay to pointers, so their length is lost and numModSlots has to
    // supply the end. It is the common size of all six masks.
    for (const auto* mask : { z.amp_env_dest1_mask,
                              z.amp_env_dest2_mask,
                              z.mod_env_dest1_mask,
                              z.mod_env_dest2_mask,
                              z.mod_lfo1_dest_mask,
                              z.mod_lfo2_dest_mask })
        CHECK (std::all_of (mask, mask + KESMO_ZONE::numModSlots, [] (float s) { return s == 0.0f; }));
}

TEST_CASE ("Zone: an element without attributes or children reads the Missing defaults", "[records]")
{
    ZoneHolder expected;
    // Missing defaults are those used for an absent attribute, as opposed to the New defaults that
    // init sets. For a zone they differ in these three fields, so the expectation starts from init
    // and changes just them.
    expected.zone.mp_num_ticks = 4;
    expected.zone.vel_mod = 1.0f;
    expected.zone.glide_auto = 0;

    // The second tree is invalid, as a lookup of an absent child returns. It must read the same as
    // an empty element, because readers pass such lookups on unchecked.
    for (const auto& tree : { juce::ValueTree ("zone"), juce::ValueTree() })
    {
        ZoneHolder read;
        Programs::deserialize (tree, read.zone);
        requireSameZone (read.zone, expected.zone);
    }
}

TEST_CASE ("Zone: the element's type, attributes and children are written in order", "[records]")
{
    ZoneHolder h;
    const auto tree = Programs::serialize ("zone", h.zone);

    CHECK (tree.getType().toString() == "zone");
    CHECK (Programs::serialize ("other", h.zone).getType().toString() == "other");
    CHECK (attributeNames (tree) == zoneAttributeOrder);
    CHECK (childTypes (tree) == zoneChildOrder);

    // Children 0 to 2 are the two ranges and the cue array, which have other attributes; from 3 on
    // each child is a value and sense pair.
    for (int i = 3; i < tree.getNumChildren(); ++i)
        CHECK (attributeNames (tree.getChild (i)) == std::vector<std::string> { "value", "sense" });

    const auto low = tree.getChildWithName ("lo_input_range");
    CHECK (attributeNames (low)
           == std::vector<std::string> { "midi_key", "midi_vel", "midi_bend", "midi_chanaft", "midi_polyaft" });
    CHECK (childTypes (low) == std::vector<std::string> { "midi_cc" });

    std::vector<std::string> vals;

    // The arrays write one attribute per entry, named val0 to val127. The same list serves the
    // controllers and the cue positions, as both hold 128 integers.
    for (int i = 0; i < 128; ++i)
        vals.push_back ("val" + std::to_string (i));

    CHECK (attributeNames (low.getChildWithName ("midi_cc")) == vals);
    CHECK (attributeNames (tree.getChildWithName ("cue_pos")) == vals);

    // The text places every attribute before the children, in the same order.
    const auto text = tree.toXmlString();
    CHECK (text.indexOf ("name=") < text.indexOf ("efx_rev_enable="));
    CHECK (text.indexOf ("efx_rev_enable=") < text.indexOf ("<lo_input_range"));
    CHECK (text.indexOf ("<efx_del_lev") < text.indexOf ("<efx_rev_lev"));
}

TEST_CASE ("Zone: every field off its default is written and read back", "[records]")
{
    ZoneHolder defaults, original;
    // Catch runs this test case again from the top for each SECTION, so every section gets freshly
    // built zones and nothing it reads leaks into the next.
    makeOffDefaultZone (original.zone);

    // The test zone really has every field off the New defaults...
#define KESMO_TEST_DIFFERS(f)                                                                                          \
    {                                                                                                                  \
        INFO (#f);                                                                                                     \
        CHECK (original.zone.f != defaults.zone.f);                                                                    \
    }
#define KESMO_TEST_PAR_DIFFERS(f)                                                                                      \
    {                                                                                                                  \
        INFO (#f);                                                                                                     \
        CHECK (original.zone.f.value != defaults.zone.f.value);                                                        \
        CHECK (original.zone.f.sense != defaults.zone.f.sense);                                                        \
    }
    // The difference is required for value and sense alike. The masks are not in this check
    // because they follow from the destinations, whose numbers and indexes are covered by the
    // first two lists.
    KESMO_TEST_ZONE_INTS (KESMO_TEST_DIFFERS)
    KESMO_TEST_ZONE_REALS (KESMO_TEST_DIFFERS)
    KESMO_TEST_ZONE_PARS (KESMO_TEST_PAR_DIFFERS)
#undef KESMO_TEST_DIFFERS
#undef KESMO_TEST_PAR_DIFFERS

    // ...and every written value differs from what a new zone writes (so from the Missing ones too,
    // which differ from New only in mp_num_ticks, vel_mod and glide_auto).
    const auto written = Programs::serialize ("zone", original.zone);
    requireAllAttributesDiffer (Programs::serialize ("zone", defaults.zone), written);
    CHECK ((int) written["mp_num_ticks"] != 4);
    CHECK ((double) written["vel_mod"] != 1.0);
    CHECK ((int) written["glide_auto"] != 1);

    SECTION ("through the tree")
    {
        ZoneHolder read;
        Programs::deserialize (written, read.zone);
        // The document holds neither masks, indexes nor gain factor, so equality here means that
        // the reader rebuilt them all from the stored values.
        requireSameZone (read.zone, original.zone);
    }

    SECTION ("through the XML text")
    {
        ZoneHolder read;
        Programs::deserialize (roundTripThroughXml (written), read.zone);
        // The comparison is exact, so the text must carry enough digits for each float to come
        // back bit for bit. Rounding on writing would show up here and not in the section above.
        requireSameZone (read.zone, original.zone);
    }

    SECTION ("the wave is not written and comes back null")
    {
        ZoneHolder withWave;
        // The counts are written although the samples are not. A zone read back therefore says 2
        // channels and 100 frames with a null wave, and its user has to attach a wave or treat it
        // as empty.
        withWave.zone.alloc_wave (2, 100, true);
        const auto tree = Programs::serialize ("zone", withWave.zone);
        CHECK (tree.getChildWithName ("ppwavedata").isValid() == false);
        ZoneHolder read;
        Programs::deserialize (tree, read.zone);
        CHECK (read.zone.ppwavedata == nullptr);
        CHECK (read.zone.num_channels == 2);
        CHECK (read.zone.num_samples == 100);
    }
}

TEST_CASE ("Zone: a written document passes xmllint", "[records]")
{
    KESMO_PROGRAM program;
    makeOffDefaultProgram (program);

    // A fresh folder keeps the file apart from those of other tests. The program used has both
    // zones, links and special characters, so the check covers escaping as well as structure.
    const auto file = TestHome::newFolder ("xmllint").getChildFile ("program.xml");
    REQUIRE (file.replaceWithText (programDocument (program).toXmlString()));

    juce::ChildProcess lint;
    // Needs xmllint on the search path; without it the test stops here. With --noout the tool
    // prints nothing unless it has a complaint, and error output is captured too, so an empty
    // result together with exit code 0 means well-formed XML.
    REQUIRE (lint.start (juce::StringArray { "xmllint", "--noout", file.getFullPathName() },
                         juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr));
    // Reading all output waits until the process has finished, so the exit code has to be asked
    // for afterwards.
    const auto output = lint.readAllProcessOutput();
    INFO (output);
    CHECK (lint.getExitCode() == 0);
    CHECK (output.isEmpty());
    file.deleteFile();
}

TEST_CASE ("Zone: gain and pan are clamped on reading and their derived values follow", "[records]")
{
    struct Case
    {
        const char* xml;
        int32_t gain, pan;
        float factor, position;
    };

    // Out-of-range gain is limited to 96 or -96 before the factor is derived: 200 becomes 96 and
    // gives 10^(96/20) = 10^4.8. Pan is limited to 100 either way, so -150 gives position 0. The
    // third case is in range: pan 50 gives (50 + 100) / 200 = 0.75.
    const Case cases[] = {
        { R"(<zone mp_gain="200" mp_pan="-150"/>)", 96, -100, std::pow (10.0f, 4.8f), 0.0f },
        { R"(<zone mp_gain="-200" mp_pan="150"/>)", -96, 100, std::pow (10.0f, -4.8f), 1.0f },
        { R"(<zone mp_gain="-6" mp_pan="50"/>)", -6, 50, std::pow (10.0f, -0.3f), 0.75f },
    };

    for (const auto& c : cases)
    {
        INFO (c.xml);
        ZoneHolder h;
        Programs::deserialize (juce::ValueTree::fromXml (c.xml), h.zone);
        CHECK (h.zone.mp_gain == c.gain);
        CHECK (h.zone.mp_pan == c.pan);
        // The factor comes from a power function, so a small relative error is allowed. The
        // positions 0, 1 and 0.75 are exact in float and are compared directly.
        CHECK (h.zone.mp_gain_factor == Approx (c.factor).epsilon (1e-6));
        CHECK (h.zone.mp_pan_position == c.position);
    }
}

TEST_CASE ("Zone: texts are cut at the last whole character that fits", "[records]")
{
    ZoneHolder h;
    auto& z = h.zone;

    const std::string ascii70 (70, 'a');
    z.set_name (ascii70.c_str());
    // The name field has 64 bytes and one goes to the terminator, which leaves 63 for text. The
    // path, tested further down, has 256 bytes and keeps 255.
    CHECK (std::string (z.name) == std::string (63, 'a'));

    // 62 ASCII bytes then a two-byte character that would need bytes 63 and 64.
    const std::string split = std::string (62, 'b') + "\xc3\xa9" + "tail";
    z.set_name (split.c_str());
    // Copying stops at the character that does not fit. Nothing after it is pulled forward,
    // although the single byte left free could have held the "t" of "tail".
    CHECK (std::string (z.name) == std::string (62, 'b'));

    // The counterpart at the limit: 61 bytes plus a two-byte character make exactly 63, so the
    // character stays.
    const std::string fits = std::string (61, 'c') + "\xc3\xa9";
    z.set_name (fits.c_str());
    CHECK (std::string (z.name) == fits);

    const std::string longPath (300, 'p');
    z.set_path (longPath.c_str());
    CHECK (std::string (z.path) == std::string (255, 'p'));

    // A null text empties the field, and the whole array must be zero, not just its first byte.
    // Old text left behind the terminator would make two equal zones differ when their bytes are
    // compared.
    z.set_name (nullptr);
    CHECK (std::all_of (std::begin (z.name), std::end (z.name), [] (char c) { return c == 0; }));
    z.set_path (nullptr);
    CHECK (std::all_of (std::begin (z.path), std::end (z.path), [] (char c) { return c == 0; }));

    // The reader uses the same copy.
    Programs::deserialize (juce::ValueTree::fromXml ("<zone name=\"" + juce::String::fromUTF8 (split.c_str()) + "\"/>"),
                           z);
    CHECK (std::string (z.name) == std::string (62, 'b'));

    // A field that lost its terminator is never read past its end.
    z.set_path ("the path follows the name in the record");
    // Fills all 64 bytes, so no terminator is left in the name. A writer that looked for one would
    // run on into the path; stopping at the size of the field gives exactly 64 characters.
    std::memset (z.name, 'x', sizeof (z.name));
    CHECK (Programs::serialize ("zone", z)["name"].toString() == juce::String (std::string (64, 'x')));
}

TEST_CASE ("Zone: the cue_pos child is read only when it fits", "[records]")
{
    // Builds a zone whose cue_pos child has the given number of attributes, with 1000 + i as the
    // value of entry i, so each value read tells which entry it came from.
    auto treeWith = [] (int attributes)
    {
        juce::ValueTree cues ("cue_pos");

        for (int i = 0; i < attributes; ++i)
            cues.setProperty ("val" + juce::String (i), 1000 + i, nullptr);

        juce::ValueTree zone ("zone");
        zone.appendChild (cues, nullptr);
        return zone;
    };

    ZoneHolder h;

    // The marker 7 shows which entries a read leaves alone. The same zone is used for the three
    // reads in turn, so the second relies on the first having changed nothing.
    for (int i = 0; i < 128; ++i)
        h.zone.cue_pos[i] = 7;

    // One attribute too many and the child is ignored as a whole, instead of being read up to the
    // end of the array.
    Programs::deserialize (treeWith (129), h.zone);
    CHECK (std::all_of (std::begin (h.zone.cue_pos), std::end (h.zone.cue_pos), [] (int32_t c) { return c == 7; }));

    // The number of attributes decides how many entries are read. Three attributes set entries 0
    // to 2, and the others keep what the zone already held, so reading into a used zone does not
    // reset its remaining cues.
    Programs::deserialize (treeWith (3), h.zone);
    CHECK (h.zone.cue_pos[0] == 1000);
    CHECK (h.zone.cue_pos[1] == 1001);
    CHECK (h.zone.cue_pos[2] == 1002);
    CHECK (std::all_of (h.zone.cue_pos + 3, h.zone.cue_pos + 128, [] (int32_t c) { return c == 7; }));

    Programs::deserialize (treeWith (128), h.zone);
    CHECK (h.zone.cue_pos[127] == 1127);
}

TEST_CASE ("Zone: a destination value gives its index and one-hot mask", "[records]")
{
    struct Case
    {
        float value;
        int32_t index;
        int slot; // -1: no slot set
    };

    // The index is value * 14 cut to a whole number and limited to 0 to 13. So 0.9285 gives 12.999
    // and index 12, while 0.93 gives 13.02 and index 13. Index 0 sets no slot and index 13 sets
    // slot 0; those between set the slot of their own number. Not-a-number counts as index 0.
    const Case cases[] = {
        { 1.0f, 13, 0 },
        { 0.5f, 7, 7 },
        { 0.9285f, 12, 12 },
        { 0.93f, 13, 0 },
        { 0.0357143f, 0, -1 },
        { 0.0f, 0, -1 },
        { 1.0f / 14.0f, 1, 1 },
        { 0.99f, 13, 0 },
        { 2.0f, 13, 0 },
        { -0.5f, 0, -1 },
        { -1.0e30f, 0, -1 },
        { 1.0e30f, 13, 0 },
        { std::numeric_limits<float>::quiet_NaN(), 0, -1 },
        { std::numeric_limits<float>::infinity(), 13, 0 },
    };

    for (const auto& c : cases)
    {
        CAPTURE (c.value);
        // Index and mask start with values no result can have. This proves that the call writes
        // each slot, also when it selects none, so a mask reused for a new destination keeps no
        // old slot.
        int32_t index = -99;
        float mask[KESMO_ZONE::numModSlots];
        std::fill (std::begin (mask), std::end (mask), 5.0f);
        KESMO_ZONE::derive_mod_destination (c.value, index, mask);
        CHECK (index == c.index);

        for (int k = 0; k < KESMO_ZONE::numModSlots; ++k)
        {
            CAPTURE (k);
            CHECK (mask[k] == (k == c.slot ? 1.0f : 0.0f));
        }
    }

    SECTION ("the reader derives every destination")
    {
        ZoneHolder h;
        Programs::deserialize (juce::ValueTree::fromXml (R"(<zone mod_lfo1_dest="1.0" mod_lfo2_dest="0.5"
            amp_env_dest1="0.25" amp_env_dest2="0.9285" mod_env_dest1="0.93" mod_env_dest2="0.1"/>)"),
                               h.zone);
        // Value 1.0 gives 14, limited to index 13 and thus slot 0. The others check the cut: 0.25
        // * 14 = 3.5 gives 3, and 0.1 * 14 = 1.4 gives 1.
        CHECK (h.zone.mod_lfo1_dest_index == 13);
        CHECK (h.zone.mod_lfo1_dest_mask[0] == 1.0f);
        CHECK (h.zone.mod_lfo2_dest_index == 7);
        CHECK (h.zone.mod_lfo2_dest_mask[7] == 1.0f);
        CHECK (h.zone.amp_env_dest1_index == 3);
        CHECK (h.zone.amp_env_dest1_mask[3] == 1.0f);
        CHECK (h.zone.amp_env_dest2_index == 12);
        CHECK (h.zone.amp_env_dest2_mask[12] == 1.0f);
        CHECK (h.zone.mod_env_dest1_index == 13);
        CHECK (h.zone.mod_env_dest1_mask[0] == 1.0f);
        CHECK (h.zone.mod_env_dest2_index == 1);
        CHECK (h.zone.mod_env_dest2_mask[1] == 1.0f);
    }
}

TEST_CASE ("Zone: missing value children take their defaults with sense 0", "[records]")
{
    ZoneHolder h;
    // These are set away from their defaults first, so the checks show that an absent child resets
    // the field. That differs from cue_pos, where an absent entry leaves the old number in place.
    h.zone.amp_env_rel = { 0.9f, 0.9f };
    h.zone.mod_env_rel = { 0.9f, 0.9f };
    Programs::deserialize (juce::ValueTree::fromXml (R"(<zone><glide sense="0.5"/></zone>)"), h.zone);

    CHECK (h.zone.amp_env_rel.value == 0.2f);
    CHECK (h.zone.amp_env_rel.sense == 0.0f);
    CHECK (h.zone.mod_env_rel.value == 0.1f);
    CHECK (h.zone.mod_env_rel.sense == 0.0f);
    // The glide child exists but has no value attribute. The default is then applied per
    // attribute: the value becomes 0 while the given sense is kept.
    CHECK (h.zone.glide.value == 0.0f);
    CHECK (h.zone.glide.sense == 0.5f);
    CHECK (h.zone.glide_auto == 0);
}

//==================================================================================================
TEST_CASE ("Program: an element without attributes or children reads the Missing defaults", "[records]")
{
    for (const auto& tree : { juce::ValueTree ("program"), juce::ValueTree() })
    {
        KESMO_PROGRAM p;
        Programs::deserialize (tree, p);

        // An absent version reads as 0 and not as the current version, so a document without one
        // can be told from a new program.
        CHECK (p.version == 0);
        CHECK (std::string (p.name) == "---");
        CHECK (p.num_zones == 0);
        CHECK (p.pzones == nullptr);
        CHECK (p.solo_zone == -1);
        CHECK (p.ply_mode == 2);
        CHECK (p.zone_selection == 0.0f);

        struct Expected
        {
            const char* key;
            float value;
            float actual;
        };

        // Integer fields are cast to float so one table can hold both kinds; such small integers
        // convert exactly. Several values differ from a new program's: efx_chr_del is 0.1 here but
        // 0.18 when new, and efx_del_syn_l is 0 here but 1 when new.
        const Expected values[] = {
            { "efx_dft", 0, (float) p.efx_dft },
            { "efx_dft_pre", 0, (float) p.efx_dft_pre },
            { "efx_dft_frq", 0.4f, p.efx_dft_frq },
            { "efx_chr", 1, (float) p.efx_chr },
            { "efx_chr_del", 0.1f, p.efx_chr_del },
            { "efx_chr_fdb", 0.5f, p.efx_chr_fdb },
            { "efx_chr_rat", 0.1f, p.efx_chr_rat },
            { "efx_chr_dep", 1.0f, p.efx_chr_dep },
            { "efx_chr_pha", 0, p.efx_chr_pha },
            { "efx_del", 1, (float) p.efx_del },
            { "efx_del_del_l", 0.5f, p.efx_del_del_l },
            { "efx_del_del_r", 0.5f, p.efx_del_del_r },
            { "efx_del_fdb_l", 0.5f, p.efx_del_fdb_l },
            { "efx_del_fdb_r", 0.5f, p.efx_del_fdb_r },
            { "efx_del_frq", 1.0f, p.efx_del_frq },
            { "efx_del_res", 0, p.efx_del_res },
            { "efx_del_syn_l", 0, (float) p.efx_del_syn_l },
            { "efx_del_syn_r", 0, (float) p.efx_del_syn_r },
            { "efx_del_cro", 0, (float) p.efx_del_cro },
            { "efx_rev", 1, (float) p.efx_rev },
            { "efx_rev_dam", 0, p.efx_rev_dam },
            { "efx_rev_den", 1.0f, p.efx_rev_den },
            { "efx_rev_frq", 1.0f, p.efx_rev_frq },
            { "efx_rev_dec", 0.5f, p.efx_rev_dec },
            { "efx_rev_pre", 0, p.efx_rev_pre },
            { "efx_rev_siz", 1.0f, p.efx_rev_siz },
            { "efx_rev_ear", 0.5f, p.efx_rev_ear },
            { "efx_softsat", 0, (float) p.efx_softsat },
            { "efx_softsat_pre", 0, (float) p.efx_softsat_pre },
            { "efx_softsat_drv", 0.25f, p.efx_softsat_drv },
            { "efx_bitsreducer", 0, (float) p.efx_bitsreducer },
            { "efx_bitsreducer_pre", 0, (float) p.efx_bitsreducer_pre },
            { "efx_bitsreducer_bits", 1.0f, p.efx_bitsreducer_bits },
            { "efx_stereo_rotation", 0, p.efx_stereo_rotation },
            { "efx_rck", 0, (float) p.efx_rck },
            { "efx_softclip", 0, (float) p.efx_softclip },
        };

        for (const auto& v : values)
        {
            INFO (v.key);
            CHECK (v.actual == v.value);
        }

        for (const auto& m : p.macros)
        {
            // An unnamed macro from a document is plain "Macro", without the number that a new
            // program gives it ("Macro 1" to "Macro 8").
            CHECK (std::string (m.name) == "Macro");
            CHECK (m.num_links == 0);
            CHECK (m.plinks == nullptr);
            CHECK (m.value.value == 0.0f);
            CHECK (m.value.sense == 0.0f);
        }
    }
}

TEST_CASE ("Program: a new program has the New defaults and reads back unchanged", "[records]")
{
    KESMO_PROGRAM p;
    CHECK (p.version == 0x20700);
    // The version packs its parts into bytes: 0x20700 is 2 * 65536 + 7 * 256 = 132864.
    CHECK (p.get_version() == 132864);
    CHECK (std::string (p.name) == "---");
    CHECK (p.pzones == nullptr);
    CHECK (p.num_zones == 0);
    CHECK (p.solo_zone == -1);
    CHECK (p.ply_mode == 2);
    CHECK (p.efx_chr_del == 0.18f);
    CHECK (p.efx_chr_fdb == 0.7f);
    CHECK (p.efx_chr_rat == 0.05f);
    CHECK (p.efx_del_del_l == 0.75f);
    CHECK (p.efx_del_del_r == 0.75f);
    CHECK (p.efx_del_syn_l == 1);
    CHECK (p.efx_del_syn_r == 1);
    CHECK (p.efx_bitsreducer_bits == 0.75f);

    for (int i = 0; i < KESMO_PROGRAM::numMacros; ++i)
    {
        CHECK (std::string (p.macros[i].name) == "Macro " + std::to_string (i + 1));
        CHECK (p.macros[i].plinks == nullptr);
    }

    const auto written = Programs::serialize ("program", p);
    KESMO_PROGRAM read;
    // A new program already holds the version being tested. Changing it first makes the later
    // check prove that the number came from the document.
    read.version = 1;
    Programs::deserialize (roundTripThroughXml (written), read);
    // Both sides are trees from the writer, with typed values. Comparing the parsed tree itself
    // would set strings against numbers.
    CHECK (Programs::serialize ("program", read).isEquivalentTo (written));
    CHECK (read.version == 0x20700);
    CHECK (std::string (read.macros[7].name) == "Macro 8");
}

TEST_CASE ("Program: the elements' attributes and children are written in order", "[records]")
{
    KESMO_PROGRAM p;
    makeOffDefaultProgram (p);
    const auto tree = Programs::serialize ("program", p);

    CHECK (tree.getType().toString() == "program");
    CHECK (attributeNames (tree) == programAttributeOrder);
    CHECK (childTypes (tree) == std::vector<std::string> { "macros" });
    // Element names count from 1 while the array counts from 0, so macros[0] is stored as macro1.
    // The link elements follow the same rule.
    CHECK (
        childTypes (tree.getChild (0))
        == std::vector<std::string> { "macro1", "macro2", "macro3", "macro4", "macro5", "macro6", "macro7", "macro8" });

    const auto macro = tree.getChild (0).getChild (0);
    CHECK (attributeNames (macro) == std::vector<std::string> { "name", "num_links" });
    CHECK (childTypes (macro) == std::vector<std::string> { "links", "value" });
    CHECK (childTypes (macro.getChild (0)) == std::vector<std::string> { "link1", "link2", "link3" });
    // The attribute is called param_index although the member is parameter_index. Renaming either
    // to match must not change the text in the document.
    CHECK (attributeNames (macro.getChild (0).getChild (0))
           == std::vector<std::string> { "zone_index", "param_index", "min_value", "max_value" });
    CHECK (attributeNames (macro.getChild (1)) == std::vector<std::string> { "value", "sense" });

    // A macro without links still has its (empty) "links" child before "value".
    CHECK (childTypes (tree.getChild (0).getChild (1)) == std::vector<std::string> { "links", "value" });
    CHECK (tree.getChild (0).getChild (1).getChild (0).getNumChildren() == 0);

    // Integers are written as integers and floats as the double of the float.
    CHECK (tree["version"].isInt());
    CHECK (tree["efx_rev"].isInt());
    CHECK (tree["efx_rev_dam"].isDouble());
    // The float nearest 0.74 is written as that float widened to double, not as 0.74. Narrowing it
    // on reading gives the same float back, which the exact comparisons in the round trip tests
    // depend on.
    CHECK ((double) tree["efx_rev_dam"] == (double) 0.74f);
}

TEST_CASE ("Program: every field off its default is written and read back", "[records]")
{
    KESMO_PROGRAM defaults, original;
    makeOffDefaultProgram (original);

    const auto written = programDocument (original);
    // Only the attributes of the program element are compared here, so the zones appended to the
    // second tree do not matter. The macros are children and get their own check in the loop
    // below.
    requireAllAttributesDiffer (Programs::serialize ("program", defaults), written);

    for (int m = 0; m < KESMO_PROGRAM::numMacros; ++m)
    {
        const auto macroDefault = Programs::serialize ("m", defaults.macros[m]);
        const auto macroOff = Programs::serialize ("m", original.macros[m]);
        CHECK (macroDefault["name"] != macroOff["name"]);
        CHECK (macroDefault.getChildWithName ("value")["value"] != macroOff.getChildWithName ("value")["value"]);
        CHECK (macroDefault.getChildWithName ("value")["sense"] != macroOff.getChildWithName ("value")["sense"]);
    }

    for (const auto& tree : { written, roundTripThroughXml (written) })
    {
        KESMO_PROGRAM read;
        readProgramDocument (tree, read);

        // Writing the read program again and comparing the trees covers the many effect fields
        // without listing them. The checks below then look at the records directly, including
        // derived zone fields that no document shows.
        CHECK (programDocument (read).isEquivalentTo (written));
        // The zone count must be right before pzones is indexed, so this stops the test instead of
        // reading past the array. The link count below is guarded in the same way.
        REQUIRE (read.num_zones == 2);
        requireSameZone (read.pzones[0], original.pzones[0]);
        requireSameZone (read.pzones[1], original.pzones[1]);

        for (int m = 0; m < KESMO_PROGRAM::numMacros; ++m)
        {
            CHECK (std::string (read.macros[m].name) == std::string (original.macros[m].name));
            CHECK (read.macros[m].value.value == original.macros[m].value.value);
            CHECK (read.macros[m].value.sense == original.macros[m].value.sense);
            REQUIRE (read.macros[m].num_links == original.macros[m].num_links);

            for (int i = 0; i < read.macros[m].num_links; ++i)
            {
                const auto& a = read.macros[m].plinks[i];
                const auto& b = original.macros[m].plinks[i];
                CHECK (a.zone_index == b.zone_index);
                CHECK (a.parameter_index == b.parameter_index);
                CHECK (a.min_value == b.min_value);
                CHECK (a.max_value == b.max_value);
            }
        }
    }
}

TEST_CASE ("Program: macro links come from num_links alone", "[records]")
{
    SECTION ("three links with only link1 present")
    {
        KESMO_MACRO m;
        Programs::deserialize (juce::ValueTree::fromXml (R"(<macro3 name="Cutoff" num_links="3"><links>
            <link1 zone_index="2" param_index="17" min_value="0.25" max_value="0.5"/></links>
            <value value="0.5" sense="0.25"/></macro3>)"),
                               m);
        // The array is sized by num_links and not by the elements found. Entries without an
        // element get the default link: zone -1, parameter 0, range 0 to 1.
        REQUIRE (m.num_links == 3);
        CHECK (std::string (m.name) == "Cutoff");
        CHECK (m.plinks[0].zone_index == 2);
        CHECK (m.plinks[0].parameter_index == 17);
        CHECK (m.plinks[0].min_value == 0.25f);
        CHECK (m.plinks[0].max_value == 0.5f);

        for (int i = 1; i < 3; ++i)
        {
            CHECK (m.plinks[i].zone_index == -1);
            CHECK (m.plinks[i].parameter_index == 0);
            CHECK (m.plinks[i].min_value == 0.0f);
            CHECK (m.plinks[i].max_value == 1.0f);
        }

        CHECK (m.value.value == 0.5f);
        CHECK (m.value.sense == 0.25f);
        // The checked accessor returns null on both sides of the range, so 3 is refused for three
        // links just like -1.
        CHECK (m.get_link (2) == m.plinks + 2);
        CHECK (m.get_link (3) == nullptr);
        CHECK (m.get_link (-1) == nullptr);
        // The macro is a bare local here, and its links must be released by hand.
        m.delete_links();
    }

    SECTION ("no links despite four link children, releasing the previous links")
    {
        KESMO_MACRO m;
        // The macro holds links before the read. The reader has to release them and leave a null
        // pointer with count 0, even though the document lists four link elements.
        setLinks (m, { link (0), link (1) });
        Programs::deserialize (juce::ValueTree::fromXml (R"(<macro1 num_links="0"><links>
            <link1/><link2/><link3/><link4/></links></macro1>)"),
                               m);
        CHECK (m.num_links == 0);
        CHECK (m.plinks == nullptr);
        CHECK (std::string (m.name) == "Macro");
    }
}

TEST_CASE ("Program: MIDI state and integer array elements", "[records]")
{
    SECTION ("five attributes without controllers leave the controllers")
    {
        KESMO_MIDISTATE s;
        s.init (true);
        // The marker 9 is neither the low default 0 nor the high default 127, so any controller
        // that the reader touched would show.
        std::fill (std::begin (s.midi_cc), std::end (s.midi_cc), 9);
        Programs::deserialize (
            juce::ValueTree::fromXml (
                R"(<hi midi_key="60" midi_vel="100" midi_bend="-5" midi_chanaft="6" midi_polyaft="7"/>)"),
            s,
            false);
        CHECK (s.midi_key == 60);
        CHECK (s.midi_vel == 100);
        CHECK (s.midi_bend == -5);
        CHECK (s.midi_chanaft == 6);
        CHECK (s.midi_polyaft == 7);
        CHECK (std::all_of (std::begin (s.midi_cc), std::end (s.midi_cc), [] (int32_t v) { return v == 9; }));
    }

    SECTION ("a missing element read as a high corner")
    {
        KESMO_MIDISTATE s;
        s.init (true);
        std::fill (std::begin (s.midi_cc), std::end (s.midi_cc), 9);
        // The last argument picks the defaults: false is the high corner, so the absent values
        // become 119, 127 and 8192. The state was set up as a low corner, which makes each change
        // visible. Without a midi_cc child the controllers are left as they were.
        Programs::deserialize (juce::ValueTree(), s, false);
        CHECK (s.midi_key == 119);
        CHECK (s.midi_vel == 127);
        CHECK (s.midi_bend == 8192);
        CHECK (s.midi_chanaft == 127);
        CHECK (s.midi_polyaft == 127);
        CHECK (std::all_of (std::begin (s.midi_cc), std::end (s.midi_cc), [] (int32_t v) { return v == 9; }));
    }

    SECTION ("a low corner's missing controllers take the low default")
    {
        KESMO_MIDISTATE s;
        s.init (false);
        // The midi_cc child has two attributes, so two entries are read, by name: val0 gives 5 and
        // the absent val1 gives the default 0. The attribute val2 lies beyond the count and is not
        // looked at, so entry 2 keeps the 127 from the high setup.
        Programs::deserialize (juce::ValueTree::fromXml (R"(<lo><midi_cc val0="5" val2="6"/></lo>)"), s, true);
        CHECK (s.midi_key == 0);
        CHECK (s.midi_bend == -8192);
        CHECK (s.midi_cc[0] == 5);
        CHECK (s.midi_cc[1] == 0); // val1 absent: the default
        CHECK (s.midi_cc[2] == 127);
    }

    SECTION ("an array with val0 and val5 only")
    {
        int32_t values[128];
        std::fill (std::begin (values), std::end (values), 42);
        // Again the attribute count sets how many entries are read: two attributes mean val0 and
        // val1. The first gives 3, the absent second gives the default -1, and val5 is ignored, so
        // entries from 2 on keep 42.
        Programs::deserializeIntegerArray (juce::ValueTree::fromXml (R"(<a val0="3" val5="8"/>)"), values, 128, -1);
        CHECK (values[0] == 3);
        CHECK (values[1] == -1);
        CHECK (std::all_of (values + 2, values + 128, [] (int32_t v) { return v == 42; }));
    }

    SECTION ("an invalid tree changes nothing")
    {
        int32_t values[4] = { 1, 2, 3, 4 };
        Programs::deserializeIntegerArray (juce::ValueTree(), values, 4, 0);
        CHECK (values[3] == 4);
    }
}

//==================================================================================================
TEST_CASE ("Wave: allocation lays out guards around the frames", "[records]")
{
    ZoneHolder h;
    auto& z = h.zone;

    // Zero frames is a legal size: the channel buffers still exist and hold just the two guards of
    // 256 samples each, all zero.
    z.alloc_wave (2, 0, true);
    REQUIRE (z.ppwavedata != nullptr);
    CHECK (z.num_channels == 2);
    CHECK (z.num_samples == 0);

    for (int c = 0; c < 2; ++c)
        CHECK (std::all_of (z.ppwavedata[c], z.ppwavedata[c] + 512, [] (float s) { return s == 0.0f; }));

    for (const bool clear : { true, false })
    {
        // A buffer has 256 + 1000 + 256 = 1512 samples, with the frames at 256 to 1255. The guards
        // are zero whether or not clearing is asked for. Without it the content of the frames is
        // not promised, so the caller must fill them, and the test looks at them only when clear
        // is set.
        z.alloc_wave (1, 1000, clear);
        CHECK (z.num_channels == 1);
        CHECK (z.num_samples == 1000);
        const float* w = z.ppwavedata[0];
        CHECK (std::all_of (w, w + 256, [] (float s) { return s == 0.0f; }));
        CHECK (std::all_of (w + 1256, w + 1512, [] (float s) { return s == 0.0f; }));

        if (clear)
            CHECK (std::all_of (w + 256, w + 1256, [] (float s) { return s == 0.0f; }));
    }

    z.alloc_wave (2, 10);
    CHECK (z.num_channels == 2);

    // Deleting also sets both counts to 0, so counts and pointer agree again. The holder's
    // destructor can then call it a second time without anything left to release.
    z.delete_wave (true);
    CHECK (z.ppwavedata == nullptr);
    CHECK (z.num_channels == 0);
    CHECK (z.num_samples == 0);
}

TEST_CASE ("Wave: delete_wave without release only forgets the wave", "[records]")
{
    ZoneHolder owner, borrower;
    owner.zone.alloc_wave (1, 10, true);
    borrower.zone = owner.zone; // a bitwise copy, as a voice holds
    // The borrower has to forget the shared pointer before its holder is destroyed. Otherwise both
    // holders would release the same wave.
    borrower.zone.delete_wave (false);
    CHECK (borrower.zone.ppwavedata == nullptr);
    CHECK (borrower.zone.num_samples == 0);
    CHECK (owner.zone.ppwavedata[0][300] == 0.0f); // still owned and alive
}

TEST_CASE ("Wave: copy_wave_from makes separate buffers with guards", "[records]")
{
    ZoneHolder source, copy;
    source.zone.alloc_wave (2, 100, true);
    fillRamp (source.zone);
    // Marks the source's name so that the check on the copy, which must still begin with the U of
    // "Untitled", shows that only the wave was taken over.
    source.zone.name[0] = 'Q';

    copy.zone.copy_wave_from (&source.zone);
    REQUIRE (copy.zone.num_channels == 2);
    REQUIRE (copy.zone.num_samples == 100);
    CHECK (copy.zone.name[0] == 'U'); // nothing but the wave changes

    for (int c = 0; c < 2; ++c)
    {
        CHECK (copy.zone.ppwavedata[c] != source.zone.ppwavedata[c]);
        // The length 612 is 256 + 100 + 256, so the guards are compared along with the frames. The
        // two checks after it make sure that they are zero and not merely equal.
        CHECK (std::equal (copy.zone.ppwavedata[c], copy.zone.ppwavedata[c] + 612, source.zone.ppwavedata[c]));
        CHECK (std::all_of (copy.zone.ppwavedata[c], copy.zone.ppwavedata[c] + 256, [] (float s) { return s == 0; }));
        CHECK (std::all_of (
            copy.zone.ppwavedata[c] + 356, copy.zone.ppwavedata[c] + 612, [] (float s) { return s == 0; }));
    }

    const float before = source.zone.ppwavedata[1][300];
    // Changing a frame of the copy must not reach the source. Index 300 is frame 44 of channel 1,
    // after the 256 guard samples.
    copy.zone.ppwavedata[1][300] = 0.99f;
    CHECK (source.zone.ppwavedata[1][300] == before);
}

TEST_CASE ("Wave: get_sampledata gives a view unless the crossfade is rendered", "[records]")
{
    ZoneHolder h;
    auto& z = h.zone;
    z.alloc_wave (2, 3000, true);
    fillRamp (z);
    z.loop_start = 1000;
    z.loop_end = 2000;

    // Three combinations that must give a view: no rendering in either mode, and rendering asked
    // for in mode 1. The fourth, rendering in mode 5, is checked separately below.
    for (const auto& [render, mode] : { std::pair { false, 5 }, std::pair { true, 1 }, std::pair { false, 1 } })
    {
        z.loop_mode = mode;
        auto view = z.get_sampledata (render);
        CHECK (view.getNumChannels() == 2);
        CHECK (view.getNumSamples() == 3000);
        // A view points straight at the first frame, after the guard. It owns nothing, so it is
        // valid only as long as the zone's wave is, and a write through it changes the wave:
        // sample 5 is index 261.
        CHECK (view.getReadPointer (0) == z.ppwavedata[0] + 256);
        CHECK (view.getReadPointer (1) == z.ppwavedata[1] + 256);
        view.setSample (1, 5, 0.5f);
        CHECK (z.ppwavedata[1][261] == 0.5f);
    }

    z.loop_mode = 5;
    const auto rendered = z.get_sampledata (true);
    // Rendering yields a buffer of its own, so the stored wave keeps its original samples and can
    // be rendered again with other loop settings.
    CHECK (rendered.getReadPointer (0) != z.ppwavedata[0] + 256);

    ZoneHolder empty;
    // Without a wave both paths return a buffer with no channels, so callers can test the channel
    // count instead of the pointer.
    CHECK (empty.zone.get_sampledata (false).getNumChannels() == 0);
    empty.zone.loop_mode = 5;
    CHECK (empty.zone.get_sampledata (true).getNumChannels() == 0);
}

TEST_CASE ("Wave: the loop crossfade render", "[records]")
{
    struct Case
    {
        int frames, loopStart, loopEnd;
        float length;
        int fade; // the fade length the render must use
    };

    // The fade is a share of the loop between 0.1 and 0.5. For a loop of 2499 frames and length
    // 0.5 it is (0.5 * 0.4 + 0.1) * 2499 = 749.7, cut to 749. In that case and the last one the
    // window reaches beyond the final frame, so only a part of the second half is rendered.
    const Case cases[] = {
        { 3000, 1000, 2000, 1.0f, 100 },
        { 3000, 0, 1000, 0.0f, 500 },
        { 3000, 500, 2999, 0.5f, 749 },
        { 3000, 0, 3000, 1.0f, 300 }, // loop end on the frame count
    };

    for (const auto& c : cases)
    {
        CAPTURE (c.loopStart, c.loopEnd, c.length);
        ZoneHolder h;
        auto& z = h.zone;
        z.alloc_wave (2, c.frames, true);
        fillRamp (z);
        z.loop_mode = 5;
        z.loop_start = c.loopStart;
        z.loop_end = c.loopEnd;
        z.loop_crossfade_len = c.length;

        const auto out = z.get_sampledata (true);
        REQUIRE (out.getNumChannels() == 2);
        REQUIRE (out.getNumSamples() == c.frames);
        // Checks the table itself against the formula, so the fade used in the range checks below
        // cannot drift away from the one in the reference.
        CHECK ((int) std::trunc (((1.0 - c.length) * 0.4 + 0.1) * (c.loopEnd - c.loopStart)) == c.fade);

        for (int ch = 0; ch < 2; ++ch)
        {
            const float* src = z.ppwavedata[ch] + 256;
            const auto expected = referenceCrossfade (src, c.frames, c.loopStart, c.loopEnd, c.length);

            for (int i = 0; i < c.frames; ++i)
            {
                CAPTURE (ch, i);
                // Equality is exact, not approximate, so the render must do the same double
                // arithmetic as the reference. REQUIRE ends the test at the first wrong frame
                // instead of reporting thousands.
                REQUIRE (out.getSample (ch, i) == expected[(size_t) i]);

                if (i < c.loopEnd - c.fade || i > c.loopEnd + c.fade)
                    REQUIRE (out.getSample (ch, i) == src[i]);
            }
        }

        // The fade reaches the partner frame at the loop end and comes back to the frame itself.
        if (c.loopEnd < c.frames)
            CHECK (out.getSample (0, c.loopEnd) == z.ppwavedata[0][256 + c.loopStart + c.fade]);
    }
}

TEST_CASE ("Wave: get_selection_samples", "[records]")
{
    struct Case
    {
        int frames;
        double offset, length;
        bool wholeIfNone;
        int32_t start, count;
        bool result;
    };

    // Offset and length are fractions of the frame count. Less than one frame counts as no
    // selection: 0.0005 * 1000 = 0.5 returns false, giving the whole zone or nothing as asked.
    // Start and count are limited on their own, so 999 and 500 can come back together and the
    // caller must keep their sum inside the frames.
    const Case cases[] = {
        { 1000, 0.25, 0.5, true, 250, 500, true },    { 1000, 0.25, 0.0005, true, 0, 1000, false },
        { 1000, 0.25, 0.0005, false, 0, 0, false },   { 1000, 0.0, 0.001, false, 0, 1, true }, // exactly one frame
        { 1000, 0.9995, 0.5, false, 999, 500, true }, // start limited to the last frame
        { 1000, -0.5, 2.0, false, 0, 1000, true },    // start and count limited separately
        { 1000, 0.0125, 0.0025, false, 12, 2, true }, // 12.5 rounds to 12, 2.5 to 2 (ties to even)
        { 1000, 0.0135, 0.0035, false, 14, 4, true }, // 13.5 rounds to 14, 3.5 to 4
        { 0, 0.25, 0.5, true, 0, 0, false },
    };

    for (const auto& c : cases)
    {
        CAPTURE (c.frames, c.offset, c.length, c.wholeIfNone);
        ZoneHolder h;
        h.zone.num_samples = c.frames;
        h.zone.select_offset = c.offset;
        h.zone.select_length = c.length;
        // With frames the stored mode 2 is handed back. Without frames the zone has mode 1 and the
        // expected answer is 0, so the mode is reset and not just passed on.
        h.zone.select_mode = c.frames > 0 ? 2 : 1;
        // Starting from -1 shows that all three results are written on every path, also when the
        // call returns false.
        int32_t start = -1, count = -1, mode = -1;
        CHECK (h.zone.get_selection_samples (start, count, mode, c.wholeIfNone) == c.result);
        CHECK (start == c.start);
        CHECK (count == c.count);
        CHECK (mode == (c.frames > 0 ? 2 : 0));
    }
}

//==================================================================================================
TEST_CASE ("Zone list: links follow deletes and inserts", "[records]")
{
    KESMO_PROGRAM p;
    p.allocate_zones (3);
    p.pzones[0].set_name ("zero");
    p.pzones[1].set_name ("one");
    p.pzones[2].set_name ("two");
    p.pzones[1].alloc_wave (1, 10, true);
    setLinks (p.macros[2], { link (0), link (1), link (2), link (-1) });

    // Deleting zone 1 removes the link to it and lowers links above it: 0, 1, 2, -1 becomes 0, 1,
    // -1. The link with -1 names no single zone and is not renumbered.
    p.delete_zone (1);
    REQUIRE (p.num_zones == 2);
    CHECK (std::string (p.pzones[0].name) == "zero");
    CHECK (std::string (p.pzones[1].name) == "two");
    CHECK (linkZones (p.macros[2]) == std::vector<int32_t> { 0, 1, -1 });

    // Inserting at 0 raises each link to a zone at or after that place, so 0 and 1 become 1 and 2
    // and still name the same zones as before. The returned pointer leads into the array, so it
    // should not be kept across a later change of the list.
    auto* inserted = p.insert_zone (0);
    REQUIRE (p.num_zones == 3);
    CHECK (inserted == &p.pzones[0]);
    CHECK (std::string (inserted->name) == "Untitled");
    CHECK (std::string (p.pzones[1].name) == "zero");
    CHECK (linkZones (p.macros[2]) == std::vector<int32_t> { 1, 2, -1 });

    SECTION ("delete_all_zones keeps the links to every zone")
    {
        // With no zones left, links to single zones have nothing to name and are dropped. The link
        // with -1 stays, as it also applies to zones added later.
        p.delete_all_zones();
        CHECK (p.num_zones == 0);
        CHECK (p.pzones == nullptr);
        CHECK (linkZones (p.macros[2]) == std::vector<int32_t> { -1 });
        CHECK (p.macros[0].plinks == nullptr); // a macro without links keeps none
    }

    SECTION ("clear keeps no link")
    {
        p.set_name ("named");
        // Unlike deleting the zones, this returns the program to its new state: names are reset
        // and the -1 link goes as well.
        p.clear();
        CHECK (p.macros[2].num_links == 0);
        CHECK (p.macros[2].plinks == nullptr);
        CHECK (std::string (p.name) == "---");
        CHECK (std::string (p.macros[2].name) == "Macro 3");
    }

    SECTION ("allocate_zones behaves as delete_all_zones first")
    {
        // The old zones and the links to them go first, even though the new count would cover the
        // old indexes. A negative count is treated as 0 and leaves a null array.
        p.allocate_zones (4);
        CHECK (p.num_zones == 4);
        CHECK (linkZones (p.macros[2]) == std::vector<int32_t> { -1 });
        p.allocate_zones (-3);
        CHECK (p.num_zones == 0);
        CHECK (p.pzones == nullptr);
    }
}

TEST_CASE ("Zone list: insert positions, add, and deleting outside the zones", "[records]")
{
    KESMO_PROGRAM p;

    auto* first = p.add_zone();
    REQUIRE (p.num_zones == 1);
    CHECK (first == &p.pzones[0]);
    CHECK (std::string (first->name) == "Untitled");

    p.pzones[0].set_name ("a");
    p.add_zone()->set_name ("b");
    p.add_zone()->set_name ("c");

    // Appending renumbers no link, not even one naming the new index.
    setLinks (p.macros[0], { link (3), link (1) });
    p.add_zone()->set_name ("d");
    CHECK (linkZones (p.macros[0]) == std::vector<int32_t> { 3, 1 });
    // Removes "d" again together with the link that names index 3, which brings the list back to
    // a, b and c for the insert checks.
    p.delete_zone (3);

    // Positions outside the list are limited to its ends: -5 inserts at the front and 99 appends.
    // Deletion behaves differently, as an index outside the list changes nothing there.
    p.insert_zone (-5)->set_name ("front");
    CHECK (std::string (p.pzones[0].name) == "front");
    CHECK (std::string (p.pzones[1].name) == "a");
    p.insert_zone (99)->set_name ("end");
    REQUIRE (p.num_zones == 5);
    CHECK (std::string (p.pzones[4].name) == "end");

    for (const int outside : { -1, 5, 1000 })
    {
        p.delete_zone (outside);
        CHECK (p.num_zones == 5);
    }

    KESMO_PROGRAM single;
    single.add_zone();
    // Removing the only zone must leave an empty list on which get_zone returns null; deleting
    // from a program that never had a zone must do nothing.
    single.delete_zone (0);
    CHECK (single.num_zones == 0);
    CHECK (single.get_zone (0) == nullptr);

    KESMO_PROGRAM none;
    none.delete_zone (0);
    CHECK (none.num_zones == 0);
}

TEST_CASE ("Zone list: appending grows the array in steps, not at every zone", "[records]")
{
    // A format script adds its zones one by one: the zones may move only when the array grows,
    // and it grows by a fraction of itself, so the moves stay proportional to the count.
    constexpr int count = 4096;
    KESMO_PROGRAM p;
    int moves = 0;
    const KESMO_ZONE* array = nullptr;

    for (int i = 0; i < count; ++i)
    {
        // The tick count serves as a serial number here, so the order can be checked after all the
        // moves.
        p.add_zone()->mp_num_ticks = i;
        // A changed address means that the array was allocated anew; the first allocation counts
        // as one. Doubling from one zone would need 13 allocations to reach 4096, well under the
        // limit of 32, while growing by one zone at a time could need thousands.
        moves += p.pzones != array ? 1 : 0;
        array = p.pzones;
    }

    CHECK (moves <= 32);
    REQUIRE (p.num_zones == count);
    bool inOrder = true;

    // The result is gathered in one bool to make a single check out of 4096 comparisons.
    for (int i = 0; i < count; ++i)
        inOrder = inOrder && p.pzones[i].mp_num_ticks == i;

    CHECK (inOrder);

    // Room at the end also serves an insert: the zones after it move up one place, waves included.
    p.pzones[0].alloc_wave (1, 10, true);
    // Remembers the table of channel pointers. Finding the same address in zone 1 after the insert
    // shows that the wave was handed along and not copied.
    float** wave = p.pzones[0].ppwavedata;
    p.insert_zone (0)->mp_num_ticks = -1;
    CHECK (p.num_zones == count + 1);
    CHECK (p.pzones[0].mp_num_ticks == -1);
    // The new zone must not keep the pointer of the zone that stood in its place, or two zones
    // would own one wave.
    CHECK (p.pzones[0].ppwavedata == nullptr);
    CHECK (p.pzones[1].ppwavedata == wave);
    CHECK (p.pzones[count].mp_num_ticks == count - 1);
}

TEST_CASE ("Zone list: moves carry the wave and reset the source", "[records]")
{
    KESMO_PROGRAM p;
    p.allocate_zones (2);
    p.pzones[1].set_name ("with wave");
    p.pzones[1].alloc_wave (2, 50, true);
    float** wave = p.pzones[1].ppwavedata;

    p.insert_zone (0);
    CHECK (p.pzones[2].ppwavedata == wave);
    CHECK (std::string (p.pzones[2].name) == "with wave");

    ZoneHolder target;
    target.zone.alloc_wave (1, 10, true);
    // Moves the whole record: the target's own wave is released, the new one taken over, and the
    // source reset to a new zone. Since the source's pointer is null afterwards, the wave has one
    // owner and both can be destroyed.
    target.zone.assign_from (&p.pzones[2]);
    CHECK (target.zone.ppwavedata == wave);
    CHECK (target.zone.num_channels == 2);
    CHECK (std::string (target.zone.name) == "with wave");
    CHECK (p.pzones[2].ppwavedata == nullptr);
    CHECK (std::string (p.pzones[2].name) == "Untitled");
}

TEST_CASE ("Zone list: copy_from makes an independent deep copy", "[records]")
{
    KESMO_PROGRAM source;
    makeOffDefaultProgram (source);
    source.pzones[1].alloc_wave (2, 64, true);
    fillRamp (source.pzones[1]);

    KESMO_PROGRAM copy;
    // The target starts with zones and a link of its own, so the copy has to release these and not
    // just fill an empty program. The link in macro 7 must vanish because the source has none
    // there.
    copy.allocate_zones (5); // released by the copy
    setLinks (copy.macros[7], { link (4) });
    copy.copy_from (&source);

    CHECK (programDocument (copy).isEquivalentTo (programDocument (source)));
    REQUIRE (copy.num_zones == 2);
    CHECK (copy.macros[7].num_links == 0);
    CHECK (copy.macros[7].plinks == nullptr);
    CHECK (copy.macros[0].plinks != source.macros[0].plinks);

    // The first zone's document counts have no wave behind them: none is invented.
    CHECK (copy.pzones[0].ppwavedata == nullptr);
    // The first zone has 12345 frames by count only. The copy takes over the number and the null
    // pointer alike.
    CHECK (copy.pzones[0].num_samples == source.pzones[0].num_samples);

    REQUIRE (copy.pzones[1].ppwavedata != nullptr);
    // Both levels must be separate: the table of channel pointers and the sample buffers behind
    // it. The comparison length of 576 is 64 frames plus the two guards.
    CHECK (copy.pzones[1].ppwavedata != source.pzones[1].ppwavedata);
    CHECK (copy.pzones[1].ppwavedata[1] != source.pzones[1].ppwavedata[1]);
    CHECK (
        std::equal (copy.pzones[1].ppwavedata[1], copy.pzones[1].ppwavedata[1] + 576, source.pzones[1].ppwavedata[1]));

    // Changes the copy in three ways, by a sample, by its zone list and by a link count, then
    // checks that the source shows none of them. Sample 300 is frame 44, about -0.256 in the ramp,
    // so 0.77 cannot be there by chance.
    copy.pzones[1].ppwavedata[0][300] = 0.77f;
    copy.delete_zone (0);
    copy.macros[0].num_links = 0;
    CHECK (source.num_zones == 2);
    CHECK (source.pzones[1].ppwavedata[0][300] != 0.77f);
    CHECK (source.macros[0].num_links == 3);

    copy.copy_from (&copy); // a copy onto itself changes nothing
    CHECK (copy.num_zones == 1);
}

TEST_CASE ("Zone list: merge_zones_from moves the source's zones", "[records]")
{
    KESMO_PROGRAM target, scratch;
    target.add_zone()->set_name ("own");
    // Link 5 names a zone that does not exist. Merging appends zones and must leave the target's
    // links alone, this one included.
    setLinks (target.macros[0], { link (0), link (5) });
    scratch.allocate_zones (2);
    scratch.pzones[0].set_name ("rendered 1");
    scratch.pzones[1].set_name ("rendered 2");
    scratch.pzones[1].alloc_wave (1, 20, true);
    float** wave = scratch.pzones[1].ppwavedata;

    target.merge_zones_from (&scratch);
    REQUIRE (target.num_zones == 3);
    CHECK (std::string (target.pzones[0].name) == "own");
    CHECK (std::string (target.pzones[1].name) == "rendered 1");
    CHECK (std::string (target.pzones[2].name) == "rendered 2");
    CHECK (target.pzones[2].ppwavedata == wave);
    CHECK (linkZones (target.macros[0]) == std::vector<int32_t> { 0, 5 });

    // The source keeps its array and count, but its zones are reset to new ones without waves.
    // This differs from move_zones_from, which takes the array itself and leaves the source with
    // none.
    CHECK (scratch.num_zones == 2);
    CHECK (scratch.pzones != nullptr);

    for (int i = 0; i < 2; ++i)
    {
        CHECK (std::string (scratch.pzones[i].name) == "Untitled");
        CHECK (scratch.pzones[i].ppwavedata == nullptr);
    }

    KESMO_PROGRAM empty;
    // Merging an empty program or the target itself changes nothing. Without the second rule the
    // list would be walking over zones it is adding and resetting.
    target.merge_zones_from (&empty);
    target.merge_zones_from (&target);
    CHECK (target.num_zones == 3);
}

//==================================================================================================
TEST_CASE ("Zone list: a program taken over whole keeps its zones, links and settings", "[records]")
{
    KESMO_PROGRAM source;
    makeOffDefaultProgram (source);
    source.pzones[1].alloc_wave (2, 64, true);
    // The expected document has to be written before the takeover, since the source is reset by
    // it.
    const auto expected = programDocument (source);
    // The addresses of the zone array, a wave and a link array are kept to show that the takeover
    // passes ownership on instead of copying.
    auto* zones = source.pzones;
    float** wave = source.pzones[1].ppwavedata;
    RTLINK* links = source.macros[0].plinks;

    KESMO_PROGRAM target;
    target.allocate_zones (3); // released by the takeover
    target.pzones[2].alloc_wave (1, 10, true);
    setLinks (target.macros[7], { link (1) });
    target.assign_from (&source);

    CHECK (programDocument (target).isEquivalentTo (expected));
    CHECK (target.pzones == zones);
    CHECK (target.pzones[1].ppwavedata == wave);
    CHECK (target.macros[0].plinks == links);

    // The source is a new program that owns nothing of what it handed over.
    const KESMO_PROGRAM fresh;
    CHECK (programDocument (source).isEquivalentTo (programDocument (fresh)));
    CHECK (source.pzones == nullptr);

    // Each link pointer must be null in the source, as the arrays now belong to the target and
    // would otherwise be released twice.
    for (const auto& macro : source.macros)
        CHECK (macro.plinks == nullptr);

    target.assign_from (&target);
    CHECK (programDocument (target).isEquivalentTo (expected));
}

TEST_CASE ("Zone list: move_zones_from moves the zone array and leaves the links", "[records]")
{
    KESMO_PROGRAM source, target;
    source.allocate_zones (2);
    source.pzones[1].alloc_wave (1, 20, true);
    auto* zones = source.pzones;
    float** wave = source.pzones[1].ppwavedata;
    setLinks (source.macros[0], { link (1) });
    target.allocate_zones (3); // released first, with the target's links to single zones
    target.pzones[0].alloc_wave (1, 5, true);
    setLinks (target.macros[1], { link (2), link (-1) });

    target.move_zones_from (&source);
    REQUIRE (target.num_zones == 2);
    CHECK (target.pzones == zones);
    CHECK (target.pzones[1].ppwavedata == wave);
    // Releasing the target's old zones drops its link to zone 2, even though new zones follow at
    // once; the -1 link remains.
    CHECK (linkZones (target.macros[1]) == std::vector<int32_t> { -1 });
    CHECK (source.num_zones == 0);
    CHECK (source.pzones == nullptr);
    // The source's link still names zone 1 although the source has no zones left. Links do not
    // travel with the zones, so a caller who wants them has to move them separately.
    CHECK (linkZones (source.macros[0]) == std::vector<int32_t> { 1 });

    target.move_zones_from (&target);
    CHECK (target.num_zones == 2);
}

TEST_CASE ("Macro links: add_link appends the default link, get_value limits to 0..1", "[records]")
{
    KESMO_MACRO macro;
    // Appending to a macro without links must also work, when there is no array to grow yet.
    auto* first = macro.add_link();
    REQUIRE (macro.num_links == 1);
    CHECK (first == macro.plinks);

    // This releases the array that the first pointer leads into, so that pointer must not be used
    // from here on. The parameters 7 and 9 let the check below see that existing links keep their
    // contents when one is appended.
    setLinks (macro, { link (3, 7), link (4, 9) });
    auto* added = macro.add_link();
    REQUIRE (macro.num_links == 3);
    CHECK (added == macro.get_link (2));
    CHECK (linkZones (macro) == std::vector<int32_t> { 3, 4, -1 });
    CHECK (macro.plinks[1].parameter_index == 9);
    CHECK (added->parameter_index == 0);
    CHECK (added->min_value == 0.0f);
    CHECK (added->max_value == 1.0f);
    macro.delete_links();

    struct Case
    {
        float min, max, x, expected;
    };

    // The result is min + x * (max - min), limited to 0 to 1. So -1 + 0.5 * 1 = -0.5 becomes 0,
    // and 0.5 + 1 * 1.5 = 2 becomes 1. A minimum above the maximum is allowed and turns the
    // direction round: 1 - 0.25 = 0.75.
    const Case cases[] = { { 0.2f, 0.8f, 0.5f, 0.5f },
                           { -1.0f, 0.0f, 0.5f, 0.0f },
                           { 0.5f, 2.0f, 1.0f, 1.0f },
                           { 1.0f, 0.0f, 0.25f, 0.75f } };

    for (const auto& c : cases)
    {
        const RTLINK l { 0, 0, c.min, c.max };
        CHECK (l.get_value (c.x) == c.expected);
    }
}

TEST_CASE ("Wave: move_wave_from hands over the wave alone", "[records]")
{
    ZoneHolder target, source;
    target.zone.alloc_wave (1, 10, true); // released by the move
    source.zone.alloc_wave (2, 30, true);
    source.zone.set_name ("keeps its name");
    float** wave = source.zone.ppwavedata;

    // Only the wave and its two counts change hands, while names stay. The target's earlier wave
    // is released, and the source ends with a null pointer and zero counts, so the counts always
    // go with the samples they describe.
    target.zone.move_wave_from (&source.zone);
    CHECK (target.zone.ppwavedata == wave);
    CHECK (target.zone.num_channels == 2);
    CHECK (target.zone.num_samples == 30);
    CHECK (std::string (target.zone.name) == "Untitled");
    CHECK (source.zone.ppwavedata == nullptr);
    CHECK (source.zone.num_channels == 0);
    CHECK (source.zone.num_samples == 0);
    CHECK (std::string (source.zone.name) == "keeps its name");

    target.zone.move_wave_from (&target.zone);
    CHECK (target.zone.ppwavedata == wave);
}

TEST_CASE ("Script accessors clamp what they store", "[records]")
{
    ZoneHolder h;
    auto& z = h.zone;
    // Sets just the frame count, which is what the loop and cue setters limit by. No wave is
    // needed for that, and the holder has nothing to release at the end.
    z.num_samples = 1000;

    // Pairs a setter with its getter through member pointers, so one loop checks each limit
    // through the calls a script uses.
    struct IntCase
    {
        const char* name;
        void (KESMO_ZONE::*set) (int32_t);
        int32_t (KESMO_ZONE::*get)() const;
        int32_t in, out;
    };

    // With 1000 frames a loop start may be 0 to 999 and a loop end 1 to 1000, so the end can stand
    // just after the last frame but never before the first one has been played. Out-of-range
    // numbers are limited and not refused.
    const IntCase cases[] = {
        { "root key high", &KESMO_ZONE::set_midi_root_key, &KESMO_ZONE::get_midi_root_key, 127, 119 },
        { "root key low", &KESMO_ZONE::set_midi_root_key, &KESMO_ZONE::get_midi_root_key, -1, 0 },
        { "fine tune", &KESMO_ZONE::set_midi_fine_tune, &KESMO_ZONE::get_midi_fine_tune, -70, -50 },
        { "coarse tune", &KESMO_ZONE::set_midi_coarse_tune, &KESMO_ZONE::get_midi_coarse_tune, 40, 36 },
        { "trigger", &KESMO_ZONE::set_midi_trigger, &KESMO_ZONE::get_midi_trigger, 2, 1 },
        { "key cents", &KESMO_ZONE::set_midi_keycents, &KESMO_ZONE::get_midi_keycents, 5000, 1200 },
        { "cues", &KESMO_ZONE::set_num_cues, &KESMO_ZONE::get_num_cues, 129, 128 },
        { "cues negative", &KESMO_ZONE::set_num_cues, &KESMO_ZONE::get_num_cues, -1, 0 },
        { "loop start past the end", &KESMO_ZONE::set_loop_start, &KESMO_ZONE::get_loop_start, 5000, 999 },
        { "loop start negative", &KESMO_ZONE::set_loop_start, &KESMO_ZONE::get_loop_start, -5, 0 },
        { "loop end 0", &KESMO_ZONE::set_loop_end, &KESMO_ZONE::get_loop_end, 0, 1 },
        { "loop end past the end", &KESMO_ZONE::set_loop_end, &KESMO_ZONE::get_loop_end, 1001, 1000 },
        { "loop mode", &KESMO_ZONE::set_loop_mode, &KESMO_ZONE::get_loop_mode, 7, 6 },
        { "group", &KESMO_ZONE::set_res_group, &KESMO_ZONE::get_res_group, 1000, 999 },
        { "off by", &KESMO_ZONE::set_res_offby, &KESMO_ZONE::get_res_offby, -1, 0 },
        { "gain", &KESMO_ZONE::set_mp_gain, &KESMO_ZONE::get_mp_gain, -200, -96 },
        { "pan", &KESMO_ZONE::set_mp_pan, &KESMO_ZONE::get_mp_pan, 101, 100 },
    };

    for (const auto& c : cases)
    {
        INFO (c.name);
        (z.*c.set) (c.in);
        CHECK ((z.*c.get)() == c.out);
    }

    // The factor follows the limited gain of -96 and not the -200 passed in. Likewise pan -50
    // gives (-50 + 100) / 200 = 0.25.
    z.set_mp_gain (-200);
    CHECK (z.mp_gain_factor == std::pow (10.0f, -4.8f));
    z.set_mp_pan (-50);
    CHECK (z.mp_pan_position == 0.25f);

    z.set_cue (3, -7);
    CHECK (z.get_cue (3) == 0);
    z.set_cue (4, 5000);
    // A cue may stand at the frame count itself, one past the last frame, so 5000 becomes 1000 and
    // not 999.
    CHECK (z.get_cue (4) == 1000);
    z.set_cue (5, 400);
    CHECK (z.get_cue (5) == 400);
    // Entry 127 is the neighbour an unchecked write to 128 would come closest to. The calls with
    // index 128 and -1 must be ignored, and reading there gives 0.
    z.cue_pos[127] = 9;
    z.set_cue (128, 1);
    z.set_cue (-1, 1);
    CHECK (z.get_cue (128) == 0);
    CHECK (z.get_cue (-1) == 0);
    CHECK (z.get_cue (127) == 9);

    struct TimeCase
    {
        double seconds;
        float value;
    };

    // Seconds from 0.001 to 16 map to 0 to 1 through a fourth root. One second gives (0.999 /
    // 15.999)^0.25, about 0.4999, so half the range covers the first second. Shorter, longer and
    // not-a-number inputs end at the limits.
    const TimeCase times[] = {
        { 16.0, 1.0f },
        { 17.0, 1.0f },
        { 0.0005, 0.0f },
        { 0.001, 0.0f },
        { -1.0, 0.0f },
        { 1.0, std::pow ((float) (0.999 / 15.999), 0.25f) },
        { std::numeric_limits<double>::quiet_NaN(), 0.0f },
    };

    for (const auto& t : times)
    {
        CAPTURE (t.seconds);
        // The sense is set before each call to prove that the setter changes only the value and
        // leaves the modulation amount alone.
        z.amp_env_att.sense = 0.3f;
        z.set_ampenv_attack (t.seconds);
        CHECK (z.amp_env_att.value == t.value);
        CHECK (z.amp_env_att.sense == 0.3f);
        z.set_modenv_release (t.seconds);
        CHECK (z.mod_env_rel.value == t.value);
    }

    CHECK (KESMO_ZONE::envelope_time_to_normalised (1.0) == Approx (0.4999).epsilon (1e-4));
    z.set_ampenv_decay (16.0);
    z.set_ampenv_release (16.0);
    z.set_modenv_attack (16.0);
    z.set_modenv_decay (16.0);
    CHECK (z.amp_env_dec.value == 1.0f);
    CHECK (z.amp_env_rel.value == 1.0f);
    CHECK (z.mod_env_att.value == 1.0f);
    CHECK (z.mod_env_dec.value == 1.0f);

    // Sustain is given in percent, so 50 is stored as 0.5, and numbers outside 0 to 100 are
    // limited.
    z.set_ampenv_sustain (50.0);
    CHECK (z.amp_env_sus.value == 0.5f);
    z.set_ampenv_sustain (150.0);
    CHECK (z.amp_env_sus.value == 1.0f);
    z.set_modenv_sustain (-3.0);
    CHECK (z.mod_env_sus.value == 0.0f);

    // The accessor returns the address of the range inside the zone. Changes through it take
    // effect at once, and the pointer is valid only as long as the zone stays in place.
    KESMO_MIDISTATE& s = *z.get_hi_input_range();
    CHECK (&s == &z.hi_input_range);
    CHECK (z.get_lo_input_range() == &z.lo_input_range);
    s.set_midi_key (200);
    s.set_midi_vel (-1);
    s.set_midi_bend (-9000);
    s.set_midi_chanaft (128);
    s.set_midi_polyaft (-5);
    CHECK (s.get_midi_key() == 119);
    CHECK (s.get_midi_vel() == 0);
    CHECK (s.get_midi_bend() == -8192);
    CHECK (s.get_midi_chanaft() == 127);
    CHECK (s.get_midi_polyaft() == 0);
    s.set_midi_cc (7, 300);
    CHECK (s.get_midi_cc (7) == 127);
    // An index outside 0 to 127 is ignored when writing and gives 0 when reading, whereas a value
    // outside the range is limited, as 300 becomes 127 above.
    s.set_midi_cc (128, 5);
    CHECK (s.get_midi_cc (128) == 0);
    CHECK (s.get_midi_cc (-1) == 0);

    KESMO_PROGRAM p;
    p.set_ply_mode (5);
    CHECK (p.get_ply_mode() == 2);
    p.set_ply_mode (-5);
    CHECK (p.get_ply_mode() == 0);
    CHECK (p.get_zone (0) == nullptr);
    p.allocate_zones (2);
    CHECK (p.get_zone (1) == &p.pzones[1]);
    CHECK (p.get_zone_unchecked (1) == &p.pzones[1]);
    CHECK (p.get_zone (2) == nullptr);
    CHECK (p.get_zone (-1) == nullptr);
    CHECK (p.get_num_zones() == 2);
}

//==================================================================================================
// Hostile documents and out-of-range calls: each case below would read or write outside an array,
// overflow, allocate without bound or give a non-finite sample without its guard.

TEST_CASE ("Bad input: zone and link counts from a document", "[records]")
{
    // The count is a juce::var because a document can deliver an integer, a double or a string,
    // and each takes its own path through the reader. The member zones is the expected count, also
    // for the links further down.
    struct Case
    {
        juce::var count;
        int32_t zones;
    };

    // A count above the maximum gives 0 zones, not the maximum, so an absurd number allocates
    // nothing. The limit itself is still accepted. Texts that are not numbers and numbers beyond
    // 32 bits end at 0 as well.
    const Case cases[] = {
        { -5, 0 },
        { juce::String ("-2147483648"), 0 },
        { 3, 3 },
        { KESMO_PROGRAM::maxZones, KESMO_PROGRAM::maxZones },
        { KESMO_PROGRAM::maxZones + 1, 0 },
        { std::numeric_limits<int>::max(), 0 },
        { juce::String ("99999999999"), 0 },
        { 1.0e12, 0 },
        { juce::String ("abc"), 0 },
    };

    for (const auto& c : cases)
    {
        CAPTURE (c.count.toString());
        juce::ValueTree tree ("program");
        tree.setProperty ("num_zones", c.count, nullptr);
        KESMO_PROGRAM p;
        Programs::deserialize (tree, p);
        CHECK (p.num_zones == c.zones);
        // Pointer and count must agree: the array exists exactly when there are zones.
        CHECK ((p.pzones != nullptr) == (c.zones > 0));

        // The zone list operations work on what was read.
        p.add_zone();
        // Adding one zone works even after reading maxZones of them, so the limit applies to
        // counts from a document and not to add_zone.
        CHECK (p.num_zones == c.zones + 1);
    }

    const Case linkCases[] = {
        { -1, 0 },
        { 2, 2 },
        { KESMO_MACRO::maxLinks, KESMO_MACRO::maxLinks },
        { KESMO_MACRO::maxLinks + 1, 0 },
        { std::numeric_limits<int>::max(), 0 },
        { 1.0e300, 0 },
    };

    for (const auto& c : linkCases)
    {
        CAPTURE (c.count.toString());
        juce::ValueTree tree ("macro1");
        tree.setProperty ("num_links", c.count, nullptr);
        KESMO_MACRO m;
        // An existing link makes sure that a refused count still releases the old links and leaves
        // the macro empty, rather than keeping the former ones.
        setLinks (m, { link (1) });
        Programs::deserialize (tree, m);
        CHECK (m.num_links == c.zones);
        CHECK ((m.plinks != nullptr) == (c.zones > 0));
        m.delete_links();
    }
}

TEST_CASE ("Bad input: cue count, cue positions and wave counts from a document", "[records]")
{
    ZoneHolder h;
    auto& z = h.zone;

    Programs::deserialize (juce::ValueTree::fromXml (R"(<zone num_cues="500" num_channels="-2" num_samples="-100">
        <cue_pos val0="-7" val1="-2147483648" val2="40"/></zone>)"),
                           z);
    // Too many cues are limited to the 128 entries of the array, as code walking num_cues would
    // otherwise leave it. Negative counts and positions become 0.
    CHECK (z.num_cues == 128);
    CHECK (z.num_channels == 0);
    CHECK (z.num_samples == 0);
    CHECK (z.cue_pos[0] == 0);
    CHECK (z.cue_pos[1] == 0);
    CHECK (z.cue_pos[2] == 40);

    Programs::deserialize (juce::ValueTree::fromXml (R"(<zone num_cues="-3"/>)"), z);
    CHECK (z.num_cues == 0);

    // Counts without a wave behind them: nothing reads or copies frames that do not exist.
    Programs::deserialize (
        juce::ValueTree::fromXml (R"(<zone num_channels="2" num_samples="1000000" loop_mode="5" loop_end="500"/>)"), z);
    REQUIRE (z.ppwavedata == nullptr);
    CHECK (z.get_sampledata (false).getNumChannels() == 0);
    CHECK (z.get_sampledata (true).getNumChannels() == 0);

    ZoneHolder copy;
    // The copy has a wave at first. Taking over from a zone without one releases it and sets the
    // channel count to 0, although the source's own count says 2.
    copy.zone.alloc_wave (1, 10, true);
    copy.zone.copy_wave_from (&z);
    CHECK (copy.zone.ppwavedata == nullptr);
    CHECK (copy.zone.num_channels == 0);

    z.delete_wave (true); // releases nothing
    CHECK (z.num_channels == 0);
}

TEST_CASE ("Bad input: enumerations from a document stay inside their tables", "[records]")
{
    struct Case
    {
        const char* key;
        int32_t KESMO_ZONE::*field;
        int32_t last;
    };

    // Each entry gives the highest number the field may take. The member pointer lets the loop
    // check the field behind each attribute name.
    const Case cases[] = {
        { "loop_mode", &KESMO_ZONE::loop_mode, 6 },         { "audio_out", &KESMO_ZONE::audio_out, 4 },
        { "select_mode", &KESMO_ZONE::select_mode, 2 },     { "flt1_type", &KESMO_ZONE::flt1_type, 6 },
        { "flt2_type", &KESMO_ZONE::flt2_type, 6 },         { "flt2_mode", &KESMO_ZONE::flt2_mode, 1 },
        { "mod_lfo1_type", &KESMO_ZONE::mod_lfo1_type, 4 }, { "mod_lfo2_type", &KESMO_ZONE::mod_lfo2_type, 4 },
        { "mod_lfo1_syn", &KESMO_ZONE::mod_lfo1_syn, 1 },   { "mod_lfo2_syn", &KESMO_ZONE::mod_lfo2_syn, 1 },
        { "glide_auto", &KESMO_ZONE::glide_auto, 1 },       { "midi_trigger", &KESMO_ZONE::midi_trigger, 1 },
    };

    for (const auto& c : cases)
    {
        INFO (c.key);
        ZoneHolder h;

        // Four inputs per field: the last legal number, one above it, one far above and one below
        // zero. The limits are applied instead of falling back to a default, so a table indexed by
        // the field is never left.
        for (const auto& [stored, expected] : { std::pair { c.last, c.last },
                                                std::pair { c.last + 1, c.last },
                                                std::pair { 1000000, c.last },
                                                std::pair { -1, 0 } })
        {
            juce::ValueTree tree ("zone");
            tree.setProperty (c.key, stored, nullptr);
            Programs::deserialize (tree, h.zone);
            CHECK (h.zone.*(c.field) == expected);
        }
    }

    KESMO_PROGRAM p;
    Programs::deserialize (
        juce::ValueTree::fromXml (
            R"(<program ply_mode="3" efx_dft_pre="-1" efx_softsat_pre="2" efx_bitsreducer_pre="9"/>)"),
        p);
    CHECK (p.ply_mode == 2);
    CHECK (p.efx_dft_pre == 0);
    CHECK (p.efx_softsat_pre == 1);
    CHECK (p.efx_bitsreducer_pre == 1);
}

TEST_CASE ("Bad input: numbers out of range or not numbers at all", "[records]")
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();

    juce::ValueTree tree ("zone");
    // These numbers are set as typed values, which takes the path without text. Integers that are
    // too large are expected to stop at the ends of the 32-bit range, because converting such a
    // double directly is undefined in C++.
    tree.setProperty ("loop_start", 1.0e10, nullptr); // a double beyond int32
    tree.setProperty ("loop_end", -1.0e10, nullptr);
    tree.setProperty ("sample_rate", nan, nullptr);
    tree.setProperty ("midi_root_key", juce::String ("99999999999"), nullptr);
    tree.setProperty ("res_group", (juce::int64) -99999999999LL, nullptr);
    tree.setProperty ("loop_crossfade_len", nan, nullptr);
    tree.setProperty ("vel_amp", inf, nullptr);
    tree.setProperty ("stretch_factor", 1.0e300, nullptr); // finite, beyond float
    tree.setProperty ("unison_detune", -1.0e300, nullptr);
    tree.setProperty ("select_offset", nan, nullptr);
    tree.setProperty ("view_length", -inf, nullptr);
    tree.setProperty ("mod_lfo1_dest", nan, nullptr);
    tree.setProperty ("pitch_mode", juce::String ("fast"), nullptr);
    juce::ValueTree glide ("glide");
    glide.setProperty ("value", inf, nullptr);
    glide.setProperty ("sense", juce::String ("nan"), nullptr);
    tree.appendChild (glide, nullptr);

    ZoneHolder h;
    auto& z = h.zone;
    Programs::deserialize (tree, z);

    CHECK (z.loop_start == std::numeric_limits<int32_t>::max());
    CHECK (z.loop_end == std::numeric_limits<int32_t>::min());
    // Not-a-number in an integer field becomes 0, not the field's default of 44100.
    CHECK (z.sample_rate == 0);
    CHECK (z.midi_root_key == KESMO_ZONE::maxRootKey); // subtracted from played keys: kept to the stored keys
    CHECK (z.res_group == std::numeric_limits<int32_t>::min());
    // In a float or double field, not-a-number and infinity count as absent and give the Missing
    // default. A finite number beyond float is kept as the largest float of its sign instead, as
    // the stretch factor and the detune below show.
    CHECK (z.loop_crossfade_len == 1.0f);
    CHECK (z.vel_amp == 1.0f);
    CHECK (z.stretch_factor == std::numeric_limits<float>::max());
    CHECK (z.unison_detune == -std::numeric_limits<float>::max());
    CHECK (z.select_offset == 0.0);
    CHECK (z.view_length == 1.0);
    // The destination falls back to its "None" value before the index is derived, so number and
    // index still agree.
    CHECK (z.mod_lfo1_dest == 0.0357143f);
    CHECK (z.mod_lfo1_dest_index == 0);
    CHECK (z.pitch_mode == 0);
    CHECK (z.glide.value == 0.0f);
    CHECK (z.glide.sense == 0.0f);

    // The same through the XML text, where every value is a string: an integer is read as JUCE reads
    // one (up to the first character that is not a digit) and saturates instead of wrapping.
    ZoneHolder fromText;
    Programs::deserialize (
        roundTripThroughXml (juce::ValueTree::fromXml (
            R"(<zone loop_start="99999999999" loop_end="-99999999999" num_cues="1e10" mp_gain="-99999999999" vel_mod="nan" vel_amp="inf"/>)")),
        fromText.zone);
    CHECK (fromText.zone.loop_start == std::numeric_limits<int32_t>::max());
    CHECK (fromText.zone.loop_end == std::numeric_limits<int32_t>::min());
    // The integer reader stops at the "e" of "1e10", so the count is 1. The gain goes through two
    // steps: it saturates to the smallest 32-bit integer and is then limited to -96.
    CHECK (fromText.zone.num_cues == 1);
    CHECK (fromText.zone.mp_gain == -96);
    CHECK (fromText.zone.vel_mod == 1.0f);
    CHECK (fromText.zone.vel_amp == 1.0f);
}

TEST_CASE ("Bad input: impossible wave shapes are refused", "[records]")
{
    struct Case
    {
        int32_t channels, frames;
    };

    // Refusal covers negative counts and frame counts above maxFrames. It applies even with 0
    // channels, where nothing would be allocated per channel, because later code still adds the
    // guards to the frame count.
    const Case refused[] = {
        { -1, 100 },
        { 2, -1 },
        { std::numeric_limits<int32_t>::min(), 10 },
        { 1, std::numeric_limits<int32_t>::max() }, // frames + 512 overflows a 32-bit count
        { 1, KESMO_ZONE::maxFrames + 1 },
        { 0, std::numeric_limits<int32_t>::max() - 100 },
    };

    for (const auto& c : refused)
    {
        CAPTURE (c.channels, c.frames);
        ZoneHolder h;
        // The zone has a wave before the refused call. Afterwards it must be empty, with null
        // pointer and zero counts, so catching the exception leaves a zone that can be used and
        // destroyed.
        h.zone.alloc_wave (1, 10, true);
        CHECK_THROWS_AS (h.zone.alloc_wave (c.channels, c.frames, true), std::bad_alloc);
        CHECK (h.zone.ppwavedata == nullptr);
        CHECK (h.zone.num_channels == 0);
        CHECK (h.zone.num_samples == 0);
    }

    // The largest frame count is accepted (no channel, so nothing is allocated per channel).
    ZoneHolder h;
    h.zone.alloc_wave (0, KESMO_ZONE::maxFrames, false);
    CHECK (h.zone.num_samples == KESMO_ZONE::maxFrames);
    CHECK (h.zone.get_sampledata (false).getNumChannels() == 0);
}

TEST_CASE ("Bad input: the crossfade render reads only inside the frames", "[records]")
{
    constexpr int n = 1000;

    // Beside the loop as stored, each case gives the loop after limiting. The reference is
    // computed from the latter, since its formula holds only for loops inside the frames.
    struct Case
    {
        const char* name;
        int32_t loopStart, loopEnd;
        float length;
        int32_t clampedStart, clampedEnd; // the loop the render must use
        float clampedLength;
    };

    const float nan = std::numeric_limits<float>::quiet_NaN();

    // Loops of 5 and 9 frames at length 1 give fades of 0.5 and 0.9, cut to 0, so the signal stays
    // as it is. For 500 to 1500 the end is limited first: the fade is half of 500, not of 1000. A
    // length of not-a-number counts as 1. The extremes would overflow if subtracted as 32-bit
    // integers.
    const Case cases[] = {
        { "loop of 5 frames", 100, 105, 1.0f, 100, 105, 1.0f },
        { "loop of 9 frames", 100, 109, 1.0f, 100, 109, 1.0f },
        { "loop of 1 frame", 100, 101, 0.0f, 100, 101, 0.0f },
        { "empty loop", 300, 300, 0.5f, 300, 300, 0.5f },
        { "inverted loop", 600, 200, 0.0f, 600, 200, 0.0f },
        { "start before the frames", -300, 400, 1.0f, 0, 400, 1.0f },
        { "end past the frames", 500, 1500, 0.0f, 500, 1000, 0.0f },
        { "both outside", -1000000000, 1000000000, 0.0f, 0, 1000, 0.0f },
        { "extremes", std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(), 1.0f, 0, 1000, 1.0f },
        { "length below 0", 100, 900, -5.0f, 100, 900, 0.0f },
        { "length above 1", 100, 900, 7.0f, 100, 900, 1.0f },
        { "length NaN", 100, 900, nan, 100, 900, 1.0f },
    };

    for (const auto& c : cases)
    {
        INFO (c.name);
        ZoneHolder h;
        auto& z = h.zone;
        z.alloc_wave (2, n, true);
        fillRamp (z);
        z.loop_mode = 5;
        z.loop_start = c.loopStart;
        z.loop_end = c.loopEnd;
        z.loop_crossfade_len = c.length;

        // Sentinels in the guards: a read outside the frames would bring them in.
        for (int ch = 0; ch < 2; ++ch)
        {
            // The guards are normally zero, and a stray read of zero could pass unnoticed. With
            // 1e30 in them, even a small share of a guard sample pushes the result far outside the
            // range checked below.
            std::fill (z.ppwavedata[ch], z.ppwavedata[ch] + 256, 1.0e30f);
            std::fill (z.ppwavedata[ch] + 256 + n, z.ppwavedata[ch] + 512 + n, 1.0e30f);
        }

        const auto out = z.get_sampledata (true);
        REQUIRE (out.getNumSamples() == n);

        for (int ch = 0; ch < 2; ++ch)
        {
            const float* src = z.ppwavedata[ch] + 256;
            const auto expected = referenceCrossfade (src, n, c.clampedStart, c.clampedEnd, c.clampedLength);
            // A crossfade mixes two frames with weights adding up to 1, so no result can lie
            // beyond the smallest and largest source frame, apart from rounding.
            const auto [lo, hi] = std::minmax_element (src, src + n);

            for (int i = 0; i < n; ++i)
            {
                CAPTURE (ch, i);
                const float s = out.getSample (ch, i);
                REQUIRE (std::isfinite (s));
                REQUIRE (s >= *lo - 1.0e-6f);
                REQUIRE (s <= *hi + 1.0e-6f);
                REQUIRE (s == expected[(size_t) i]);
            }
        }
    }
}

TEST_CASE ("Bad input: loop points on a zone without frames", "[records]")
{
    ZoneHolder h;
    auto& z = h.zone;
    REQUIRE (z.num_samples == 0);

    // With no frames there is no legal loop, so the end is 0 too, although its lowest number is 1
    // when frames exist. Taking the frame count as the upper limit without this case would put the
    // lower limit above the upper one.
    for (const int32_t v : { 0, 1, 500, -3, std::numeric_limits<int32_t>::max() })
    {
        CAPTURE (v);
        z.set_loop_start (v);
        CHECK (z.loop_start == 0);
        z.set_loop_end (v);
        CHECK (z.loop_end == 0);
        z.set_cue (0, v);
        CHECK (z.cue_pos[0] == 0);
    }

    // A frame count that went negative by other means limits nothing below 0 either.
    z.num_samples = -5;
    // The limits must not become negative together with the count, or a position of -5 would later
    // be used as an index.
    z.set_loop_start (10);
    z.set_loop_end (10);
    z.set_cue (1, 10);
    CHECK (z.loop_start == 0);
    CHECK (z.loop_end == 0);
    CHECK (z.cue_pos[1] == 0);
}

TEST_CASE ("Bad input: selections that are not numbers or out of range", "[records]")
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();

    struct Case
    {
        double offset, length;
        int32_t start, count;
        bool result;
    };

    // A not-a-number offset counts as 0, and an infinite one is limited to the first or last
    // frame. A not-a-number length means no selection, which returns false and the whole zone
    // because wholeIfNone is true. An infinite length is limited to the frame count of 1000.
    const Case cases[] = {
        { nan, 0.5, 0, 500, true },    { 1.0e300, 0.5, 999, 500, true }, { -inf, 0.5, 0, 500, true },
        { 0.5, inf, 500, 1000, true }, { 0.5, nan, 0, 1000, false },     { 0.5, 1.0e300, 500, 1000, true },
        { inf, inf, 999, 1000, true },
    };

    for (const auto& c : cases)
    {
        CAPTURE (c.offset, c.length);
        ZoneHolder h;
        h.zone.num_samples = 1000;
        h.zone.select_offset = c.offset;
        h.zone.select_length = c.length;
        int32_t start = -1, count = -1, mode = -1;
        CHECK (h.zone.get_selection_samples (start, count, mode, true) == c.result);
        CHECK (start == c.start);
        CHECK (count == c.count);
    }
}
