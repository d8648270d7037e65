/*
 * Defines a fixed list of short playing scenes, renders them through the engine and measures how
 * far the audio is from stored recordings. A scene joins a build function, which sets up the
 * program's zones, with timed MIDI events and engine settings. all() gathers the scenes, render()
 * plays one on a new engine, and the recording functions keep its audio in a FLAC file found by
 * the scene's name. The comparison is sample by sample, so the renders must be repeatable: the
 * noise is hashed, the LFO phases are fixed and the random generator is seeded.
 */
#include "TestScenes.h"

#include <cmath>
#include <cstdint>

namespace TestScenes
{
namespace
{
using TestRender::Event;

// 24000 frames at 32000 Hz last 0.75 s at the root key. The loop and cue positions in the scenes
// are frame indices that must stay within this length.
constexpr int sampleFrames = 24000;
constexpr int sampleRateOfZones = 32000;

int at (double seconds)
{
    // Rounding keeps a product that falls just below a whole number on the intended sample, as
    // with 0.29 * 100, which comes out as 28.999... in doubles.
    return (int) std::lround (seconds * sampleRate);
}

// Exactly reproducible noise in -1..1.
float hashed (uint32_t salt, uint32_t i)
{
    // Unsigned 32-bit products wrap by definition, so the sequence does not depend on the
    // platform. The salt shifts the start value and so gives each channel its own noise.
    uint32_t x = i * 0x9E3779B1u + salt * 0x85EBCA77u;
    x ^= x >> 15;
    x *= 0x2C1B3C6Du;
    x ^= x >> 12;
    x *= 0x297A2D39u;
    x ^= x >> 15;
    // x = 0 gives -1 and x = 2^31 gives 0. The highest values may round to exactly 1 in the cast
    // to float.
    return (float) ((double) x / 2147483648.0 - 1.0);
}

// A plucked tone: harmonics of f0 that fade at their own rates, a little noise for the top octave.
std::vector<float> pluck (double f0, uint32_t salt)
{
    std::vector<float> out ((size_t) sampleFrames);

    for (int i = 0; i < sampleFrames; ++i)
    {
        const double t = (double) i / sampleRateOfZones;
        double v = 0.0;

        // Harmonic h starts at 1/h of the level and fades at a rate of 1 + 0.8h per second: 1.8
        // for the first, 10.6 for the twelfth, so the tone grows duller as it plays. At 261.6 Hz
        // the twelfth lies near 3139 Hz, far below half the zone rate, so the sum itself does not
        // alias.
        for (int h = 1; h <= 12; ++h)
            v += std::sin (2.0 * M_PI * f0 * h * t + 0.3 * h) * std::exp (-t * (1.0 + 0.8 * h)) / h;

        out[(size_t) i] = (float) (0.3 * v) + 0.02f * hashed (salt, (uint32_t) i);
    }

    return out;
}

KESMO_ZONE& addMono (KESMO_PROGRAM& program, int rootKey = 60)
{
    return TestRender::addZone (program, { pluck (261.6, 1) }, sampleRateOfZones, rootKey);
}

KESMO_ZONE& addStereo (KESMO_PROGRAM& program, int rootKey = 60)
{
    // The channels differ by 0.5 Hz in pitch and by their noise, so a swap or a mix-up of left and
    // right changes the output.
    return TestRender::addZone (program, { pluck (261.6, 2), pluck (262.1, 3) }, sampleRateOfZones, rootKey);
}

void setLoop (KESMO_ZONE& zone, int mode, int start = 6000, int end = 9000)
{
    // Modes are numbered as in the names table of addLoopModeScenes, for instance 1 for forward
    // and 2 for bidirectional. The default loop is 3000 frames long, about 94 ms at the zone rate.
    zone.loop_mode = mode;
    zone.loop_start = start;
    zone.loop_end = end;
}

void setDestination (float& value, int32_t& index, float (&mask)[KESMO_ZONE::numModSlots], int destination)
{
    // The value is a fraction of 14 equal steps, and the added half aims at the middle of a step,
    // away from rounding at its edges. Destination 2 gives 2.5 / 14 = 0.179, between the edges
    // 0.143 and 0.214. The index and mask are stored beside the value, so they are derived again
    // in the same call.
    value = ((float) destination + 0.5f) / 14.0f;
    KESMO_ZONE::derive_mod_destination (value, index, mask);
}

// LFOs that start from a fixed phase: a free-running start would seed the random generator (and so
// the unison taps of the next note) from the clock.
void fixLfoPhases (KESMO_ZONE& zone)
{
    // Two different phases keep the LFOs from starting in step. The second number in these pairs
    // is 0 in the scenes here except in the controller ramp scene, where the morph is meant to
    // move the values.
    zone.mod_lfo1_phs = { 0.25f, 0.0f };
    zone.mod_lfo2_phs = { 0.6f, 0.0f };
}

void shortRelease (KESMO_ZONE& zone)
{
    zone.amp_env_rel = { 0.15f, 0.0f };
}

std::vector<Event> heldNote (int key, double offSeconds = 0.3, int velocity = 110)
{
    // The note-off comes early enough to leave time for the release, provided the render runs on
    // past offSeconds.
    return { TestRender::noteOn (0, key, velocity), TestRender::noteOff (at (offSeconds), key) };
}

std::vector<Event> twoNotes()
{
    // The notes overlap from 0.05 to 0.25 s and differ in key and velocity, so zone settings that
    // follow either one act differently on the two voices.
    return { TestRender::noteOn (0, 55, 100),
             TestRender::noteOn (at (0.05), 67, 80),
             TestRender::noteOff (at (0.25), 55),
             TestRender::noteOff (at (0.3), 67) };
}

Event controller (double seconds, int number, int value)
{
    return TestRender::controller (at (seconds), number, value);
}

Event bend (double seconds, int value)
{
    return { at (seconds), juce::MidiMessage::pitchWheel (1, value) };
}

Event pressure (double seconds, int value)
{
    return { at (seconds), juce::MidiMessage::channelPressureChange (1, value) };
}

// Both filters on, so that their destinations are heard.
void bothFilters (KESMO_ZONE& zone)
{
    // Types 1 and 3 are the ones addFilterScenes names lowpass and bandpass1, and mode 1 is the
    // one it names parallel.
    zone.flt1_type = 1;
    zone.flt1_cut_frq = { 0.45f, 0.0f };
    zone.flt1_res_amt = { 0.4f, 0.0f };
    zone.flt2_type = 3;
    zone.flt2_cut_frq = { 0.3f, 0.0f };
    zone.flt2_res_amt = { 0.3f, 0.0f };
    zone.flt2_mode = 1;
}

// The common start of a scene: the stereo tone looped forward, a short release, fixed LFO phases.
KESMO_ZONE& loopedStereo (KESMO_PROGRAM& program)
{
    // The zone is returned by reference, so a scene can add to these settings or replace them, as
    // long as it does so after this call.
    auto& z = addStereo (program);
    fixLfoPhases (z);
    shortRelease (z);
    setLoop (z, 1);
    return z;
}

// Makes one scene for each loop mode. The one-shot note is key 72, an octave above the root, so
// the 0.75 s sample is over after 0.375 s, before the note-off at 0.39 s. The sustained loop is
// let go at 0.12 s instead, which leaves more of the render for what follows the loop.
void addLoopModeScenes (std::vector<Scene>& scenes)
{
    const char* names[] = { "oneshot", "forward", "bidirectional", "backward", "sustained", "crossfade", "static" };

    // The mode doubles as the index into names, so the table must keep the order of the mode
    // numbers. The names also become part of the recordings' file names.
    for (int mode = 0; mode <= 6; ++mode)
    {
        Scene s;
        s.name = std::string ("loop_") + names[mode];
        // The mode is captured by value because build is called later, from render(), when the
        // loop variable no longer exists.
        s.build = [mode] (KESMO_PROGRAM& p)
        {
            auto& z = addStereo (p);
            fixLfoPhases (z);
            shortRelease (z);
            // Mode 6 gets a loop of zero length at frame 6000; the others loop over 1400 frames.
            setLoop (z, mode, 6000, mode == 6 ? 6000 : 7400);
            z.loop_crossfade_len = 0.4f;
        };
        // Key 72 plays the whole one-shot sample within the render; the sustained loop is released.
        s.events = mode == 0 ? heldNote (72, 0.39) : heldNote (67, mode == 4 ? 0.12 : 0.3);
        scenes.push_back (s);
    }
}

void addInterpolationScenes (std::vector<Scene>& scenes)
{
    const char* names[] = { "normal", "high", "extreme" };

    // Three interpolation modes times three oversampling factors give nine scenes, named like
    // interpolation_high_x2. All of them share the same zone and notes, so they differ only in how
    // the engine reads the sample.
    for (int interpolation = 0; interpolation < 3; ++interpolation)
    {
        for (int oversampling : { 1, 2, 4 })
        {
            Scene s;
            s.name = std::string ("interpolation_") + names[interpolation] + "_x" + std::to_string (oversampling);
            s.interpolation = interpolation;
            s.oversampling = oversampling;
            s.build = [] (KESMO_PROGRAM& p)
            {
                // With root 60, key 50 reads the sample at about 0.56 times the root's speed and
                // key 86 at about 4.49 times, before the fine tune is added.
                auto& z = loopedStereo (p);
                z.midi_fine_tune = 13;
            };
            // Below and far above the root: slow and fast reads (the fast one band-limited by "Extreme").
            // "Extreme" reads the slow note from its polyphase table, whose taps differ from the
            // computed ones by row interpolation and float sums (about -133 dBFS here): the scenes keep
            // the common -120 dBFS tolerance, which also bounds the table's error on real material.
            s.events = { TestRender::noteOn (0, 50, 100),
                         TestRender::noteOn (at (0.02), 86, 90),
                         TestRender::noteOff (at (0.3), 50),
                         TestRender::noteOff (at (0.3), 86) };
            scenes.push_back (s);
        }
    }
}

void addEnvelopeScenes (std::vector<Scene>& scenes)
{
    Scene a;
    a.name = "envelope_shapes_steep";
    // The attack, decay and release shapes (0.15, 0.85, 0.1) lie on alternating sides of 0.5. The
    // next scene takes the opposite sides (0.9, 0.2, 0.95), so each stage is recorded with a value
    // from both halves of the range.
    a.build = [] (KESMO_PROGRAM& p)
    {
        auto& z = addStereo (p);
        fixLfoPhases (z);
        setLoop (z, 1);
        z.amp_env_att = { 0.3f, 0.0f };
        z.amp_env_att_shp = { 0.15f, 0.0f };
        z.amp_env_dec = { 0.3f, 0.0f };
        z.amp_env_dec_shp = { 0.85f, 0.0f };
        z.amp_env_sus = { 0.4f, 0.0f };
        z.amp_env_rel = { 0.3f, 0.0f };
        z.amp_env_rel_shp = { 0.1f, 0.0f };
    };
    a.events = heldNote (64, 0.22);
    scenes.push_back (a);

    // The modulation envelope on the pitch and the pan, curves the other way round, and a release zone.
    Scene b;
    b.name = "envelope_shapes_gentle";
    b.build = [] (KESMO_PROGRAM& p)
    {
        auto& z = addStereo (p);
        fixLfoPhases (z);
        setLoop (z, 1);
        z.amp_env_att = { 0.25f, 0.0f };
        z.amp_env_att_shp = { 0.9f, 0.0f };
        z.amp_env_dec = { 0.35f, 0.0f };
        z.amp_env_dec_shp = { 0.2f, 0.0f };
        z.amp_env_sus = { 0.6f, 0.0f };
        z.amp_env_rel = { 0.3f, 0.0f };
        z.amp_env_rel_shp = { 0.95f, 0.0f };
        z.mod_env_att = { 0.3f, 0.0f };
        z.mod_env_att_shp = { 0.7f, 0.0f };
        z.mod_env_dec = { 0.3f, 0.0f };
        z.mod_env_dec_shp = { 0.3f, 0.0f };
        z.mod_env_sus = { 0.2f, 0.0f };
        z.mod_env_rel_shp = { 0.8f, 0.0f };
        setDestination (z.mod_env_dest1, z.mod_env_dest1_index, z.mod_env_dest1_mask, 2);
        z.mod_env_dest1amt = { 0.56f, 0.0f };
        setDestination (z.mod_env_dest2, z.mod_env_dest2_index, z.mod_env_dest2_mask, 13);
        z.mod_env_dest2amt = { 0.9f, 0.0f };

        // No loop is set on this second zone, so it keeps the OneShot default and ends with its
        // sample, without needing a note-off of its own.
        auto& release = addMono (p);
        fixLfoPhases (release);
        release.midi_trigger = 1;
        release.amp_env_rel = { 0.2f, 0.0f };
    };
    b.events = heldNote (62, 0.25);
    scenes.push_back (b);
}

void addFilterScenes (std::vector<Scene>& scenes)
{
    struct Setting
    {
        const char* name;
        int type1, type2, mode, boost1, boost2, oversampling;
    };

    // Each filter type from 1 to 6 appears once across the rows, and each filter has its boost on
    // in one row. A new row needs a unique name, since the name selects the recording.
    const Setting settings[] = { { "filters_lowpass_bandpass2_parallel", 1, 4, 1, 0, 1, 1 },
                                 { "filters_hipass_notch_series", 2, 5, 0, 1, 0, 1 },
                                 { "filters_bandpass1_peaking_series_x2", 3, 6, 0, 0, 0, 2 } };

    for (const auto& setting : settings)
    {
        Scene s;
        s.name = setting.name;
        s.oversampling = setting.oversampling;
        // The row is copied into the lambda, because the settings array is gone by the time build
        // is called.
        s.build = [setting] (KESMO_PROGRAM& p)
        {
            auto& z = loopedStereo (p);
            z.flt1_type = setting.type1;
            z.flt1_cut_frq = { 0.35f, 0.0f };
            z.flt1_res_amt = { 0.65f, 0.0f };
            z.flt1_drv_amt = { 0.4f, 0.0f };
            z.flt1_kbd_trk = 0.5f;
            z.flt1_boost = setting.boost1;
            z.flt2_type = setting.type2;
            z.flt2_mode = setting.mode;
            z.flt2_cut_frq = { 0.5f, 0.0f };
            z.flt2_res_amt = { 0.8f, 0.0f };
            z.flt2_drv_amt = { 0.2f, 0.0f };
            z.flt2_vel_trk = 0.4f;
            z.flt2_boost = setting.boost2;
        };
        s.events = twoNotes();
        scenes.push_back (s);
    }

    // Every filter input moving: envelopes on cutoff, resonance and drive, an LFO on a cutoff.
    Scene m;
    m.name = "filters_modulated_x2";
    m.oversampling = 2;
    // The six modulation routes take destinations 3 to 8, each exactly once, split between the two
    // envelopes and the two LFOs. Changing one of these numbers leaves a filter input without
    // movement.
    m.build = [] (KESMO_PROGRAM& p)
    {
        auto& z = loopedStereo (p);
        bothFilters (z);
        z.flt1_drv_amt = { 0.3f, 0.0f };
        z.amp_env_att = { 0.2f, 0.0f };
        setDestination (z.amp_env_dest1, z.amp_env_dest1_index, z.amp_env_dest1_mask, 3);
        z.amp_env_dest1amt = { 0.8f, 0.0f };
        setDestination (z.amp_env_dest2, z.amp_env_dest2_index, z.amp_env_dest2_mask, 8);
        z.amp_env_dest2amt = { 0.7f, 0.0f };
        z.mod_env_dec = { 0.3f, 0.0f };
        setDestination (z.mod_env_dest1, z.mod_env_dest1_index, z.mod_env_dest1_mask, 7);
        z.mod_env_dest1amt = { 0.9f, 0.0f };
        setDestination (z.mod_env_dest2, z.mod_env_dest2_index, z.mod_env_dest2_mask, 5);
        z.mod_env_dest2amt = { 0.8f, 0.0f };
        setDestination (z.mod_lfo1_dest, z.mod_lfo1_dest_index, z.mod_lfo1_dest_mask, 6);
        z.mod_lfo1_rat = { 0.8f, 0.0f };
        z.mod_lfo1_amt = { 0.8f, 0.0f };
        setDestination (z.mod_lfo2_dest, z.mod_lfo2_dest_index, z.mod_lfo2_dest_mask, 4);
        z.mod_lfo2_type = 1;
        z.mod_lfo2_rat = { 0.75f, 0.0f };
        z.mod_lfo2_amt = { 0.2f, 0.0f };
    };
    m.events = twoNotes();
    scenes.push_back (m);
}

void addLfoScenes (std::vector<Scene>& scenes)
{
    // setDestination divides its range into steps 0 to 13; the loop leaves out step 0 and gives
    // each other step a scene in which both LFOs act on it.
    for (int destination = 1; destination <= 13; ++destination)
    {
        Scene s;
        s.name = "lfos_on_destination_" + std::to_string (destination);
        s.build = [destination] (KESMO_PROGRAM& p)
        {
            auto& z = addStereo (p);
            fixLfoPhases (z);
            shortRelease (z);
            setLoop (z, 1, 3000, 12000);
            bothFilters (z);
            // LFO 1 free, LFO 2 in time with the tempo, each with its own waveform.
            setDestination (z.mod_lfo1_dest, z.mod_lfo1_dest_index, z.mod_lfo1_dest_mask, destination);
            // The two waveform numbers are always 2 apart modulo 5, so the LFOs never share a
            // waveform: destination 1 gives 1 and 3, destination 5 gives 0 and 2. Over the
            // thirteen scenes each LFO passes through all five.
            z.mod_lfo1_type = destination % 5;
            z.mod_lfo1_rat = { 0.85f, 0.0f };
            z.mod_lfo1_amt = { 0.85f, 0.0f };
            // LFO 1 is delayed on even destinations and LFO 2 on multiples of three. Destinations
            // 6 and 12 therefore have both delays and 1, 5, 7, 11 and 13 have none.
            z.mod_lfo1_del = { destination % 2 == 0 ? 0.2f : 0.0f, 0.0f };
            setDestination (z.mod_lfo2_dest, z.mod_lfo2_dest_index, z.mod_lfo2_dest_mask, destination);
            z.mod_lfo2_type = (destination + 2) % 5;
            z.mod_lfo2_syn = 1;
            z.mod_lfo2_rat = { 0.995f, 0.0f };
            z.mod_lfo2_amt = { 0.3f, 0.0f };
            z.mod_lfo2_del = { destination % 3 == 0 ? 0.004f : 0.0f, 0.0f };
        };
        s.events = heldNote (65, 0.3);
        scenes.push_back (s);
    }
}

void addPlayingScenes (std::vector<Scene>& scenes)
{
    Scene unison;
    unison.name = "unison_x2";
    unison.oversampling = 2;
    unison.build = [] (KESMO_PROGRAM& p)
    {
        // Unison voices take random start phases, so this scene repeats only because render()
        // seeds the generator first.
        auto& z = loopedStereo (p);
        z.unison_enable = 1;
        z.unison_voices = 5;
        z.unison_detune = 25.0f;
    };
    unison.events = twoNotes();
    scenes.push_back (unison);

    Scene mono;
    mono.name = "glide_mono";
    mono.build = [] (KESMO_PROGRAM& p)
    {
        // The play mode belongs to the program, not to a zone. Only this scene and the legato one
        // change it; the others run with the program's default.
        p.ply_mode = 0;
        auto& z = addMono (p);
        fixLfoPhases (z);
        shortRelease (z);
        setLoop (z, 1);
        z.glide = { 0.35f, 0.0f };
        z.glide_auto = 0;
    };
    // Key 67 is released at 0.2 s while key 60 is still down, so the recording holds the way back
    // to the older key as well as the glide up.
    mono.events = { TestRender::noteOn (0, 60),
                    TestRender::noteOn (at (0.1), 67),
                    TestRender::noteOff (at (0.2), 67),
                    TestRender::noteOff (at (0.28), 60) };
    scenes.push_back (mono);

    Scene legato;
    legato.name = "glide_legato";
    legato.build = [] (KESMO_PROGRAM& p)
    {
        p.ply_mode = 1;
        auto& z = loopedStereo (p);
        z.glide = { 0.2f, 0.0f };
        z.glide_auto = 1;
        setDestination (z.mod_lfo1_dest, z.mod_lfo1_dest_index, z.mod_lfo1_dest_mask, 2);
        z.mod_lfo1_amt = { 0.53f, 0.0f };
        z.mod_lfo1_rat = { 0.8f, 0.0f };
    };
    // Three keys pile up without a gap, going down an octave and then up by 19 semitones. The
    // newest is released first, while the two older ones are held until 0.3 s.
    legato.events = { TestRender::noteOn (0, 64),         TestRender::noteOn (at (0.08), 52),
                      TestRender::noteOn (at (0.16), 71), TestRender::noteOff (at (0.2), 71),
                      TestRender::noteOff (at (0.3), 52), TestRender::noteOff (at (0.3), 64) };
    scenes.push_back (legato);

    // Bend, wheel, pressure, volume and pan each start a 20 ms ramp; the morph moves filters and amounts.
    Scene ramps;
    ramps.name = "bend_and_controller_ramps";
    ramps.build = [] (KESMO_PROGRAM& p)
    {
        auto& z = loopedStereo (p);
        bothFilters (z);
        z.flt1_cut_frq = { 0.3f, 0.5f };
        z.flt2_res_amt = { 0.3f, -0.3f };
        z.glide = { 0.1f, 0.4f };
        z.vel_mod = 0.3f;
        z.mod_lfo1_amt = { 0.7f, -0.3f };
        z.mod_lfo1_rat = { 0.6f, 0.3f };
        setDestination (z.mod_lfo1_dest, z.mod_lfo1_dest_index, z.mod_lfo1_dest_mask, 3);
        z.amp_env_dest1amt = { 0.6f, 0.2f };
        setDestination (z.amp_env_dest1, z.amp_env_dest1_index, z.amp_env_dest1_mask, 2);
        z.efx_rev_lev = { 0.2f, 0.5f };
    };
    // The bend goes above the centre value 8192, then below it, then back, so its ramps run in
    // both directions. The wheel returns to 0 at 0.24 s, 10 ms after the last bend, so those two
    // 20 ms ramps overlap.
    ramps.events = { TestRender::noteOn (0, 60, 90),
                     TestRender::noteOn (at (0.01), 67, 70),
                     bend (0.05, 12000),
                     controller (0.08, 1, 100),
                     bend (0.1, 3000),
                     pressure (0.14, 90),
                     controller (0.17, 7, 80),
                     controller (0.2, 10, 20),
                     bend (0.23, 8192),
                     controller (0.24, 1, 0),
                     TestRender::noteOff (at (0.3), 60),
                     TestRender::noteOff (at (0.31), 67) };
    scenes.push_back (ramps);

    Scene retrigger;
    retrigger.name = "retrigger_tails";
    retrigger.build = [] (KESMO_PROGRAM& p)
    {
        auto& z = addMono (p);
        fixLfoPhases (z);
        shortRelease (z);
        setLoop (z, 1);
    };
    // The same key is struck three times with no note-off in between, and the loop keeps the
    // earlier note sounding, so each new strike meets a live voice. The falling velocities make
    // the strikes distinguishable.
    retrigger.events = { TestRender::noteOn (0, 62),
                         TestRender::noteOn (at (0.07), 62, 90),
                         TestRender::noteOn (at (0.13), 62, 70),
                         TestRender::noteOff (at (0.25), 62) };
    scenes.push_back (retrigger);

    Scene cues;
    cues.name = "slices_cue_stop";
    cues.build = [] (KESMO_PROGRAM& p)
    {
        auto& z = addStereo (p);
        fixLfoPhases (z);
        shortRelease (z);
        setLoop (z, 1, 2000, 4000);
        // num_cues must match the number of positions written below. The loop from 2000 to 4000
        // has one cue before it, one inside it at 3000 and two behind it, so slices start on all
        // sides of the loop.
        z.num_cues = 4;
        z.cue_stop = 1;
        const int cuePositions[] = { 0, 3000, 9000, 15000 };

        for (int i = 0; i < 4; ++i)
            z.cue_pos[i] = cuePositions[i];
    };
    // The keys lie 0, 1, 3 and 4 semitones above the root, while the cue indices run from 0 to 3,
    // so the last key reaches one past the table.
    cues.events = { TestRender::noteOn (0, 60),         TestRender::noteOn (at (0.05), 61),
                    TestRender::noteOn (at (0.1), 63),  TestRender::noteOn (at (0.15), 64),
                    TestRender::noteOff (at (0.3), 60), TestRender::noteOff (at (0.3), 61),
                    TestRender::noteOff (at (0.3), 63), TestRender::noteOff (at (0.3), 64) };
    scenes.push_back (cues);

    Scene white;
    white.name = "slices_white_keys_looping";
    white.build = [] (KESMO_PROGRAM& p)
    {
        auto& z = addMono (p);
        fixLfoPhases (z);
        shortRelease (z);
        // Here too the cues fall before, inside and behind the loop: 0, 5000 and 10000 against
        // 4000 to 8000.
        setLoop (z, 2, 4000, 8000);
        z.num_cues = 3;
        z.cue_stop = 0;
        z.cue_white = 1;
        const int cuePositions[] = { 0, 5000, 10000 };

        for (int i = 0; i < 3; ++i)
            z.cue_pos[i] = cuePositions[i];
    };
    // Key 61 is the only black key of the five, so its treatment in this mode is recorded too. The
    // white keys count 0 to 3 from the root, one more than the three cues.
    white.events = { TestRender::noteOn (0, 60),         TestRender::noteOn (at (0.04), 61),
                     TestRender::noteOn (at (0.08), 62), TestRender::noteOn (at (0.12), 64),
                     TestRender::noteOn (at (0.16), 65), TestRender::noteOff (at (0.3), 60),
                     TestRender::noteOff (at (0.3), 62), TestRender::noteOff (at (0.3), 64),
                     TestRender::noteOff (at (0.3), 65) };
    scenes.push_back (white);

    for (int oversampling : { 1, 2 })
    {
        Scene stretch;
        stretch.name = "stretch_x" + std::to_string (oversampling);
        stretch.oversampling = oversampling;
        // Factor 1 runs with interpolation 0 and factor 2 with interpolation 1, so two scenes
        // cover both settings without a full grid.
        stretch.interpolation = oversampling - 1;
        stretch.build = [] (KESMO_PROGRAM& p)
        {
            auto& z = loopedStereo (p);
            z.pitch_mode = 1;
            z.stretch_factor = 1.5f;
        };
        stretch.events = twoNotes();
        scenes.push_back (stretch);
    }

    // Many short overlapping notes on a looped mono sample, with gain, pan, velocity and the sends.
    Scene dense;
    dense.name = "dense_short_notes";
    dense.build = [] (KESMO_PROGRAM& p)
    {
        auto& z = addMono (p);
        fixLfoPhases (z);
        setLoop (z, 1, 8000, 20000);
        z.amp_env_rel = { 0.12f, 0.0f };
        z.mp_gain_factor = 0.5f;
        z.mp_pan_position = 0.3f;
        z.vel_amp = 0.7f;
        z.efx_chr_lev = { 0.3f, 0.0f };
        z.efx_del_lev = { 0.2f, 0.0f };
        z.efx_rev_lev = { 0.25f, 0.0f };
    };

    for (int n = 0; n < 24; ++n)
    {
        // Because 7 and 48 share no factor, the 24 keys are all different (36, 43, 50 and so on,
        // up to at most 83), and each note-off can only mean its own note. Starts are 12 ms apart
        // and notes last 30 to 50 ms, so several are down at once.
        const int key = 36 + (n * 7) % 48;
        const double start = 0.012 * n;
        dense.events.push_back ({ at (start), juce::MidiMessage::noteOn (1, key, (juce::uint8) (40 + (n * 13) % 87)) });
        dense.events.push_back (TestRender::noteOff (at (start + 0.03 + 0.005 * (n % 5)), key));
    }

    // Each note-off was added right after its note-on, ahead of notes that begin sooner: the first
    // note ends at 0.03 s, the second starts at 0.012 s. The stable sort restores time order and
    // keeps events on the same sample in the order they were added.
    std::stable_sort (dense.events.begin(),
                      dense.events.end(),
                      [] (const Event& a, const Event& b) { return a.position < b.position; });
    scenes.push_back (dense);
}
} // namespace

std::vector<Scene> all()
{
    std::vector<Scene> scenes;
    addLoopModeScenes (scenes);
    addInterpolationScenes (scenes);
    addEnvelopeScenes (scenes);
    addFilterScenes (scenes);
    addLfoScenes (scenes);
    addPlayingScenes (scenes);
    return scenes;
}

// The order of the steps matters. Seeding comes before the engine, since the voices draw their
// phases as they are made, and the voice memory is prepared once the zones exist but before the
// first note.
juce::AudioBuffer<float> render (const Scene& scene)
{
    // The unison taps draw their start phases when the voices are made.
    KesmoVoice::seedRandom (1);
    TestRender::Engine engine (sampleRate, blockSize, scene.oversampling, scene.interpolation);
    auto& program = engine.program();
    scene.build (program);
    // As after an edit of the bank: the voices get what its zones play (time stretchers).
    engine.processor().prepareVoiceMemoryForBank();

    const auto all = engine.render (numFrames, scene.events);
    // The engine returns all its output channels; only the first two, the main pair, are kept,
    // which matches the two channels writeRecording() asks for.
    juce::AudioBuffer<float> main (2, numFrames);

    for (int c = 0; c < 2; ++c)
        main.copyFrom (c, 0, all, c, 0, numFrames);

    return main;
}

juce::File recordingFile (const Scene& scene)
{
    // The name is the only link between a scene and its recording. Names must be unique and usable
    // as file names, and a renamed scene no longer finds its old file.
    return juce::File (KESMO_TEST_DATA_DIR).getChildFile ("voice_scenes").getChildFile (scene.name + ".flac");
}

bool writeRecording (const Scene& scene, const juce::AudioBuffer<float>& audio)
{
    const auto file = recordingFile (scene);
    file.getParentDirectory().createDirectory();
    // An output stream on an existing file starts at its end, so without the deletion the new
    // recording would be appended to the old one.
    file.deleteFile();

    juce::FlacAudioFormat flac;
    std::unique_ptr<juce::OutputStream> stream = file.createOutputStream();

    if (stream == nullptr)
        return false;

    // At 24 bits one step is 2^-23, about -138 dBFS, which is well below the -120 dBFS tolerance
    // mentioned for the interpolation scenes.
    std::unique_ptr<juce::AudioFormatWriter> writer (flac.createWriterFor (stream.get(), sampleRate, 2, 24, {}, 8));

    // Without a writer the stream stays with its unique_ptr, which closes it on return.
    if (writer == nullptr)
        return false;

    stream.release(); // the writer owns it now
    // The encoder finishes the file when the writer is destroyed, so the recording is complete
    // only after this function has returned.
    return writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
}

juce::AudioBuffer<float> readRecording (const Scene& scene)
{
    juce::FlacAudioFormat flac;
    const auto file = recordingFile (scene);

    // A recording that is absent or cannot be decoded gives a buffer without channels. Callers
    // have to check for that, because compare() finds nothing to compare in it and reports no
    // difference.
    if (! file.existsAsFile())
        return {};

    // Ownership of the stream passes to the reader; the true argument has the format delete it if
    // no reader can be made.
    std::unique_ptr<juce::AudioFormatReader> reader (flac.createReaderFor (file.createInputStream().release(), true));

    if (reader == nullptr)
        return {};

    juce::AudioBuffer<float> audio ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
    return audio;
}

// Looks only at the channels and frames both buffers have, so a difference in size has to be
// checked separately. The peak covers all compared samples, including those within the tolerance.
Difference compare (const juce::AudioBuffer<float>& actual, const juce::AudioBuffer<float>& expected, float tolerance)
{
    Difference d;

    for (int c = 0; c < std::min (actual.getNumChannels(), expected.getNumChannels()); ++c)
    {
        const float* a = actual.getReadPointer (c);
        const float* e = expected.getReadPointer (c);

        for (int i = 0; i < std::min (actual.getNumSamples(), expected.getNumSamples()); ++i)
        {
            const float diff = std::abs (a[i] - e[i]);
            d.peak = std::max (d.peak, diff);

            // Channels are scanned one after the other, so a later channel may hold the earlier
            // frame: first excesses at 500 in channel 0 and 200 in channel 1 give frame 200,
            // channel 1. On a tie the lower channel stays. A negative firstFrame means none was
            // found yet.
            if (diff > tolerance && (d.firstFrame < 0 || i < d.firstFrame))
            {
                d.firstFrame = i;
                d.firstChannel = c;
            }
        }
    }

    return d;
}
} // namespace TestScenes
