// One voice rendered on zones built in code from generated samples: pitch against 2^(n/12), the
// playback order of each loop mode, slices by key, the envelopes' timings and curves, unison,
// decimation, pan, routing and sends, the stretch mode, and hostile zone data read through a wave
// whose every frame beyond the guards is NaN.

#include <catch2/catch.hpp>

#include "Kesmo.h"
#include "KesmoVoice.h"
#include "TestPrograms.h"
#include "TestSanitizer.h"
#include "TestSignals.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <malloc.h>
#include <vector>

namespace
{
constexpr double pi = 3.14159265358979323846;

/** A prepared voice, a program and the engine's buffers; render() runs the voice block by block as the
    engine does and keeps every output-rate frame of the main pair, the Out C pair and the sends. */
struct VoiceRig
{
    explicit VoiceRig (double outputRate = 44100.0, int os = 1, int block = 256)
        : rate (outputRate), oversampling (os), blockSize (block), work (10, os * block + 16)
    {
        for (auto* b : { &mainOut, &outC })
            b->setSize (2, block);

        voice.prepareToPlay (rate * os, block * os, juce::jlimit (2, 4, os), os);
    }

    void trigger (int key, int velocity = 127, int previousKey = -1, bool legato = false, int mode = 0)
    {
        voice.trigger (
            &program, 0, key, velocity, previousKey < 0 ? key : previousKey, 127, legato, 0.0f, 120.0f, mode, 0);
    }

    /** Renders at least numFrames output frames, in whole blocks. */
    void render (int numFrames, float bend = 0.0f, float wheel = 0.0f, bool hold = false, int interpolation = 0)
    {
        for (int done = 0; done < numFrames; done += blockSize)
        {
            mainOut.clear();
            outC.clear();
            work.clear();

            KesmoVoiceBuffers b {};
            b.mainL = mainOut.getWritePointer (0);
            b.mainR = mainOut.getWritePointer (1);

            if (withOutC)
            {
                b.outCL = outC.getWritePointer (0);
                b.outCR = outC.getWritePointer (1);
            }

            b.voiceL = work.getWritePointer (0);
            b.voiceR = work.getWritePointer (1);
            b.chorusL = work.getWritePointer (2);
            b.chorusR = work.getWritePointer (3);
            b.delayL = work.getWritePointer (4);
            b.delayR = work.getWritePointer (5);
            b.reverbL = work.getWritePointer (6);
            b.reverbR = work.getWritePointer (7);
            b.spareL = work.getWritePointer (8);
            b.spareR = work.getWritePointer (9);

            // The engine clears the sends, not the scratch pair: the voice must not rely on it.
            std::fill (b.voiceL, b.voiceL + work.getNumSamples(), 12345.0f);
            std::fill (b.voiceR, b.voiceR + work.getNumSamples(), 12345.0f);

            voice.process (
                &program, b, midi, blockSize * oversampling, bend, wheel, hold, 120.0f, interpolation, oversampling);

            for (int k = 0; k < blockSize; ++k)
            {
                left.push_back (b.mainL[k]);
                right.push_back (b.mainR[k]);
                outCLeft.push_back (outC.getSample (0, k));
                chorusLeft.push_back (b.chorusL[k]);
                delayLeft.push_back (b.delayL[k]);
                reverbLeft.push_back (b.reverbL[k]);
            }
        }
    }

    void clearOutput()
    {
        for (auto* v : { &left, &right, &outCLeft, &chorusLeft, &delayLeft, &reverbLeft })
            v->clear();
    }

    double rate;
    int oversampling, blockSize;
    KESMO_PROGRAM program;
    KesmoVoice voice;
    KesmoMidiManager midi;
    juce::AudioBuffer<float> work, mainOut, outC;
    bool withOutC = false;
    std::vector<float> left, right, outCLeft, chorusLeft, delayLeft, reverbLeft;
};

/** Frequency of a steady tone from its rising zero crossings (interpolated), in Hz. */
double measureFrequency (const std::vector<float>& x, int start, int end, double rate)
{
    double first = -1.0, last = -1.0;
    int crossings = 0;

    for (int i = start + 1; i < end; ++i)
    {
        if (x[(size_t) i - 1] < 0.0f && x[(size_t) i] >= 0.0f)
        {
            const double t = i - 1 + x[(size_t) i - 1] / (x[(size_t) i - 1] - x[(size_t) i]);

            if (first < 0.0)
                first = t;

            last = t;
            ++crossings;
        }
    }

    return crossings > 1 ? (crossings - 1) / (last - first) * rate : 0.0;
}

double cents (double ratio)
{
    return 1200.0 * std::log2 (ratio);
}

bool allFinite (const std::vector<float>& x)
{
    return std::all_of (x.begin(), x.end(), [] (float v) { return std::isfinite (v); });
}

/** A DC sample of `frames` frames, looped over its second half so that it sounds for ever. */
KESMO_ZONE* addHeldDcZone (KESMO_PROGRAM& program, int frames = 4000)
{
    auto* z = TestPrograms::addZone (program, 1, frames, 44100, [] (int, int) { return 1.0f; });
    z->loop_mode = 1;
    z->loop_start = frames / 2;
    z->loop_end = frames - 8;
    z->midi_root_key = 60;
    z->set_mp_pan (-100); // hard left: the left channel carries exactly gain x envelope x sample
    return z;
}

/** Envelope time value for t seconds (the inverse of v^4 x 15.999 + 0.001). */
float timeValue (double seconds)
{
    return (float) std::pow ((seconds - 0.001) / 15.999, 0.25);
}
} // namespace

//==================================================================================================
TEST_CASE ("Voice pitch follows key, root, tuning and the sample's rate", "[voice]")
{
    struct Case
    {
        int key, root, coarse, fine, keyCents, zoneRate, os, interpolation;
        double semitones; // expected offset, before the rate conversion
    };

    const Case c = GENERATE (Case { 60, 60, 0, 0, 100, 44100, 1, 0, 0.0 },
                             Case { 67, 60, 0, 0, 100, 44100, 1, 0, 7.0 },
                             Case { 48, 60, 0, 0, 100, 44100, 2, 0, -12.0 },
                             Case { 72, 60, 0, 0, 100, 44100, 4, 1, 12.0 },
                             Case { 65, 60, -12, 37, 100, 48000, 2, 2, 5.0 - 12.0 + 0.37 },
                             Case { 70, 60, 3, -50, 50, 22050, 1, 1, 5.0 + 3.0 - 0.5 },
                             Case { 59, 62, 0, 13, 100, 96000, 4, 0, -3.0 + 0.13 });

    CAPTURE (c.key, c.root, c.coarse, c.fine, c.keyCents, c.zoneRate, c.os, c.interpolation);

    VoiceRig rig (44100.0, c.os);
    // One second of a tone of 1/100 of the zone's rate, looped over whole periods.
    auto* z = TestPrograms::addSineZone (rig.program, c.zoneRate / 100.0, c.zoneRate, c.zoneRate);
    z->loop_mode = 1;
    z->loop_start = 1000;
    z->loop_end = c.zoneRate / 100 * 100;
    z->midi_root_key = c.root;
    z->midi_coarse_tune = c.coarse;
    z->midi_fine_tune = c.fine;
    z->midi_keycents = c.keyCents;

    rig.trigger (c.key);
    rig.render (44100);

    const double expected = c.zoneRate / 100.0 * std::pow (2.0, c.semitones / 12.0);
    const double measured = measureFrequency (rig.left, 4410, 44100, 44100.0);
    CHECK (std::abs (cents (measured / expected)) < 0.1);
    CHECK (rig.voice.lastPitchRatio == Approx (std::pow (2.0, c.semitones / 12.0)).epsilon (1e-6));
}

TEST_CASE ("Voice glide moves from the previous key at the set speed, and Auto glides only legato notes", "[voice]")
{
    VoiceRig rig;
    auto* z = TestPrograms::addSineZone (rig.program, 441.0, 44100, 44100);
    z->loop_mode = 1;
    z->loop_start = 1000;
    z->loop_end = 44100;
    z->midi_root_key = 60;
    z->glide = { 0.5f, 0.0f };

    SECTION ("Free: a glide of one octave up")
    {
        z->glide_auto = 0;
        rig.trigger (72, 127, 60);
        rig.render (44100);

        // Step per frame: 12 keys x 2^(-14 x 0.75) x 0.01 octaves, so one octave takes 1 / step frames.
        const double step = 12.0 * std::pow (2.0, -14.0 * 0.75) * 0.01;
        const double glideFrames = 1.0 / step;
        CHECK (measureFrequency (rig.left, 0, 441, 44100.0) == Approx (441.0).epsilon (0.02));
        const int mid = (int) (glideFrames / 2);
        CHECK (measureFrequency (rig.left, mid - 441, mid + 441, 44100.0)
               == Approx (441.0 * std::sqrt (2.0)).epsilon (0.02));
        CHECK (std::abs (cents (measureFrequency (rig.left, (int) glideFrames + 100, 44100, 44100.0) / 882.0)) < 0.1);
    }

    SECTION ("Auto: a non-legato note starts at its own pitch, a legato one glides")
    {
        z->glide_auto = 1;
        rig.trigger (72, 127, 60, false);
        rig.render (4410);
        CHECK (measureFrequency (rig.left, 0, 4410, 44100.0) == Approx (882.0).epsilon (1e-4));

        VoiceRig legatoRig;
        legatoRig.program.copy_from (&rig.program);
        legatoRig.trigger (72, 127, 60, true);
        legatoRig.render (4410);
        CHECK (measureFrequency (legatoRig.left, 0, 441, 44100.0) == Approx (441.0).epsilon (0.02));
    }
}

TEST_CASE ("Voice pitch bend: full deflection shifts by twice the bend range, and a new note takes the live bend",
           "[voice]")
{
    VoiceRig rig;
    auto* z = TestPrograms::addSineZone (rig.program, 441.0, 44100, 44100);
    z->loop_mode = 1;
    z->loop_start = 1000;
    z->loop_end = 44100;
    z->midi_root_key = 60;

    rig.trigger (60);
    rig.render (8820, 1.0f);
    CHECK (std::abs (cents (measureFrequency (rig.left, 441, 8820, 44100.0) / (441.0 * std::pow (2.0, 2.0 / 12.0))))
           < 0.1);

    // The note ends; the pool hands the same voice to the next note while the wheel is centred.
    rig.voice.ampEnv.enterFastRelease();
    rig.render (1024, 1.0f);
    REQUIRE_FALSE (rig.voice.isSounding());

    rig.clearOutput();
    rig.trigger (60);
    rig.render (8820, 0.0f);
    CHECK (std::abs (cents (measureFrequency (rig.left, 441, 8820, 44100.0) / 441.0)) < 0.1);
}

TEST_CASE ("Voice parameter ramp during the silent tail: the ramp and the pitch run on, the frames stay silent",
           "[voice]")
{
    VoiceRig rig;
    auto* z = TestPrograms::addSineZone (rig.program, 441.0, 44100, 44100);
    z->loop_mode = 1;
    z->loop_start = 1000;
    z->loop_end = 44100;
    z->midi_root_key = 60;

    rig.trigger (60);
    rig.render (2048);
    rig.voice.ampEnv.enterRelease();

    for (int i = 0; i < 2000 && rig.voice.ampEnv.stage != KesmoVoice::stageTail; ++i)
    {
        rig.clearOutput();
        rig.render (1);
    }

    REQUIRE (rig.voice.ampEnv.stage == KesmoVoice::stageTail);

    // A bend arrives while the voice waits out its tail: the ramp steps every frame.
    rig.voice.startParameterRamp();
    rig.clearOutput();
    rig.render (512, 1.0f);
    const auto covered = [] (int n) { return 1.0 - std::pow (1.0 - 1.0 / 882.0, n); };
    CHECK (rig.voice.rampCountdown == 882 - 512);
    CHECK (rig.voice.bendInput == Approx (covered (512)).epsilon (1e-4));
    CHECK (std::all_of (rig.left.begin(), rig.left.end(), [] (float x) { return x == 0.0f; }));

    // The pitch cache followed the bend: its ratio is the power of the exponent it holds.
    CHECK (rig.voice.lastPitchExponent == Approx (2.0f / 12.0f * (float) covered (512)).epsilon (1e-3));

    rig.render (4096, 1.0f);
    REQUIRE_FALSE (rig.voice.isSounding());

    rig.clearOutput();
    rig.trigger (60);
    rig.render (8820, 0.0f);
    CHECK (std::abs (cents (measureFrequency (rig.left, 441, 8820, 44100.0) / 441.0)) < 0.1);
}

TEST_CASE ("Voice parameter ramp: 20 ms of one-pole glide, then the target at the next render call", "[voice]")
{
    VoiceRig rig;
    auto* z = addHeldDcZone (rig.program);
    rig.trigger (60);
    rig.render (1024);

    z->amp_env_amt = { 0.5f, 0.0f };
    rig.voice.startParameterRamp();
    REQUIRE (rig.voice.rampCountdown == 882);
    rig.clearOutput();
    rig.render (1024, 1.0f);

    // After n frames a one-pole glide with coefficient 1/882 has covered 1 - (1 - 1/882)^n.
    const auto covered = [] (int n) { return 1.0 - std::pow (1.0 - 1.0 / 882.0, n); };
    CHECK (rig.left[440] == Approx (1.0 - 0.5 * covered (441)).epsilon (1e-3));
    CHECK (rig.voice.bendInput == Approx (covered (882)).epsilon (1e-3));
    CHECK (rig.voice.zone.amp_env_amt.value == Approx (1.0 - 0.5 * covered (882)).epsilon (1e-3));

    rig.render (256, 1.0f);
    CHECK (rig.voice.bendInput == 1.0f);
    CHECK (rig.left.back() == Approx (0.5f));
}

TEST_CASE ("Voice parameter ramp: a zone value or the wheel that changes after the ramp settled is followed", "[voice]")
{
    // A bend ramp whose other values stood still for a whole call: the next call must still see a
    // zone value or a wheel that has moved since, and glide towards it.
    struct Case
    {
        const char* name;
        bool zoneValue;
    };

    const auto c = GENERATE (values<Case> ({ { "zone value", true }, { "wheel", false } }));
    INFO (c.name);

    VoiceRig rig;
    auto* z = addHeldDcZone (rig.program);
    rig.trigger (60);
    rig.render (1024);

    rig.voice.startParameterRamp();
    rig.render (256, 1.0f);
    REQUIRE (rig.voice.zone.amp_env_amt.value == 1.0f);
    REQUIRE (rig.voice.wheelInput == 0.0f);

    if (c.zoneValue)
        z->amp_env_amt = { 0.5f, 0.0f };

    rig.clearOutput();
    rig.render (256, 1.0f, c.zoneValue ? 0.0f : 1.0f);
    REQUIRE (rig.voice.rampCountdown > 0);

    const auto covered = [] (int n) { return 1.0 - std::pow (1.0 - 1.0 / 882.0, n); };

    if (c.zoneValue)
    {
        CHECK (rig.voice.zone.amp_env_amt.value == Approx (1.0 - 0.5 * covered (256)).epsilon (1e-3));
        CHECK (rig.left[255] == Approx (1.0 - 0.5 * covered (256)).epsilon (1e-3));
    }
    else
    {
        CHECK (rig.voice.wheelInput == Approx (covered (256)).epsilon (1e-3));
    }
}

TEST_CASE ("Voice plain render equals the general frame-by-frame render, through sustain, ramps, ends and tails",
           "[voice]")
{
    // The plain loops (a sustained voice's source frames in a loop of their own, the increments of a
    // ramp worked out ahead, the silent tail's ramp in a loop of its own) must leave every output
    // frame and every bit of the playback state as the general render does. An amplitude envelope
    // routed to the pitch at amount 0 (value 0.5) changes nothing but sends the reference voice that
    // way.
    struct Case
    {
        const char* name;
        int loopMode, channels, interpolation, oversampling;
        bool glide;
        double rate = 44100.0;
        float pitchRange = 1.0f / 12.0f;
        int length = 0;             // frames of a one-shot sample: 0 ends it 400 frames into the first ramp
        bool rampInRelease = false; // a bend ramp down starts with the release
    };

    // At 11025 Hz a two-octave bend moves the pitch too far per frame for the ramp's stepped ratio at
    // first, and within it later in the same ramp. A one-shot of 3400 frames ends in the release,
    // within a ramp, among frames whose increments were worked out ahead.
    const auto c = GENERATE (
        values<Case> ({ { "forward loop, mono, Normal", 1, 1, 0, 1, false },
                        { "forward loop, mono, Normal, wide bend at 11025 Hz", 1, 1, 0, 1, false, 11025.0, 1.0f },
                        { "forward loop, stereo, High", 1, 2, 1, 1, false },
                        { "forward loop, mono, Normal, gliding", 1, 1, 0, 1, true },
                        { "one-shot ending in the ramp, mono, Normal", 0, 1, 0, 1, false },
                        { "one-shot ending in the ramp, stereo, Normal x2", 0, 2, 0, 2, false },
                        { "one-shot ending in the ramp, mono, High", 0, 1, 1, 1, true },
                        { "one-shot ending in a ramp in the release, mono, Normal",
                          0,
                          1,
                          0,
                          1,
                          false,
                          44100.0,
                          1.0f / 12.0f,
                          3400,
                          true } }));
    INFO (c.name);

    VoiceRig plain (c.rate, c.oversampling), general (c.rate, c.oversampling);

    for (auto* rig : { &plain, &general })
    {
        // Long enough to sound through the first ramp for a loop, ending 400 frames into it otherwise.
        const int length = c.loopMode == 1 ? 44100 : (c.length > 0 ? c.length : 2448);
        auto* z = TestPrograms::addSineZone (rig->program, 441.0, 44100, length, c.channels);
        z->loop_mode = c.loopMode;
        z->loop_start = 1000;
        z->loop_end = length;
        z->midi_root_key = 60;
        z->amp_env_rel = { timeValue (0.01), 0.0f };
        z->glide = { 0.3f, 0.0f };
        z->glide_auto = 0;
        z->sys_pit_rng = c.pitchRange;

        if (rig == &general)
        {
            z->amp_env_dest1 = (2.0f + 0.5f) / 14.0f; // the pitch
            KESMO_ZONE::derive_mod_destination (z->amp_env_dest1, z->amp_env_dest1_index, z->amp_env_dest1_mask);
            z->amp_env_dest1amt = { 0.5f, 0.0f }; // amount 0
        }

        rig->trigger (c.glide ? 67 : 60, 127, 60);
    }

    // Stage lengths in frames at 44.1 kHz, the same times at other rates.
    const auto both = [&] (int frames44k, float bend)
    {
        const int frames = (int) (frames44k * c.rate / 44100.0);
        plain.render (frames, bend, 0.0f, false, c.interpolation);
        general.render (frames, bend, 0.0f, false, c.interpolation);
    };

    const auto same = [&] (const char* stage)
    {
        INFO (stage);
        const auto& p = plain.voice;
        const auto& g = general.voice;
        // Sizes and the first frame that differs, not the buffers themselves.
        const auto firstDifference = [] (const std::vector<float>& a, const std::vector<float>& b)
        {
            const auto m = std::mismatch (a.begin(), a.end(), b.begin(), b.end());
            return m.first == a.end() && m.second == b.end() ? -1L : (long) (m.first - a.begin());
        };

        CHECK (firstDifference (plain.left, general.left) == -1);
        CHECK (firstDifference (plain.right, general.right) == -1);
        // A voice waiting out its silent tail skips its frames and leaves the position where it was.
        if (p.ampEnv.stage != KesmoVoice::stageTail)
            CHECK (p.position == g.position);

        CHECK (p.bendInput == g.bendInput);
        CHECK (p.rampCountdown == g.rampCountdown);
        CHECK (p.glidePitch == g.glidePitch);
        CHECK (p.lastPitchExponent == g.lastPitchExponent);
        CHECK (p.lastPitchRatio == g.lastPitchRatio);
        CHECK (p.ampEnv.stage == g.ampEnv.stage);
        CHECK (p.ampEnv.level == g.ampEnv.level);
    };

    both (2048, 0.0f);
    REQUIRE (plain.voice.ampEnv.stage == KesmoVoice::stageSustain);
    same ("sustain");

    for (auto* rig : { &plain, &general })
        rig->voice.startParameterRamp();

    both (1024, 1.0f);
    same ("a bend ramp");

    for (auto* rig : { &plain, &general })
    {
        rig->voice.ampEnv.enterRelease();

        if (c.rampInRelease)
            rig->voice.startParameterRamp();
    }

    both (1024, c.rampInRelease ? -1.0f : 1.0f);
    REQUIRE (plain.voice.ampEnv.stage == KesmoVoice::stageTail);
    same ("the release");

    for (auto* rig : { &plain, &general })
        rig->voice.startParameterRamp();

    both (1024, -1.0f);
    same ("a bend ramp in the silent tail");
}

//==================================================================================================
TEST_CASE ("Voice LFOs stepped a call at a time give the frame-by-frame render", "[voice]")
{
    // The plain render steps LFOs whose rates stand through a whole call at once, with their shapes,
    // amplitude factors and the filters' inputs in passes of their own; the general render (sent that
    // way by an envelope on the pitch at amount 0) steps them frame by frame. LFO 1 moves filter 1's
    // frequency, LFO 2 filter 2's resonance or the amplitude; a delay holds one of them at first.
    struct Case
    {
        const char* name;
        int type1, type2, destination2, channels, oversampling;
        float delay1, delay2;
    };

    const auto c =
        GENERATE (values<Case> ({ { "sine and triangle on the filters, mono", 0, 1, 7, 1, 1, 0.0f, 0.0f },
                                  { "saw and square, stereo, x4, LFO 1 delayed", 2, 3, 7, 2, 4, 0.2f, 0.0f },
                                  { "random, and sine on Amp delayed, mono x2", 4, 0, 1, 1, 2, 0.0f, 0.2f } }));
    INFO (c.name);

    VoiceRig plain (44100.0, c.oversampling), general (44100.0, c.oversampling);
    const auto setDestination = [] (float& value, int32_t& index, float (&mask)[KESMO_ZONE::numModSlots], int d)
    {
        value = ((float) d + 0.5f) / 14.0f;
        KESMO_ZONE::derive_mod_destination (value, index, mask);
    };

    // One rig after the other: the random LFO draws from the voices' shared generator, which each
    // trigger seeds afresh.
    for (auto* rig : { &plain, &general })
    {
        auto* z = TestPrograms::addSineZone (rig->program, 441.0, 44100, 44100, c.channels);
        z->loop_mode = 1;
        z->loop_start = 1000;
        z->loop_end = 44100;
        z->midi_root_key = 60;
        z->flt1_type = 1;
        z->flt1_cut_frq = { 0.4f, 0.0f };
        z->flt1_res_amt = { 0.5f, 0.0f };
        z->flt1_drv_amt = { 0.3f, 0.0f };
        z->flt2_type = 3;
        z->flt2_cut_frq = { 0.45f, 0.0f };
        z->flt2_res_amt = { 0.4f, 0.0f };
        setDestination (z->mod_lfo1_dest, z->mod_lfo1_dest_index, z->mod_lfo1_dest_mask, 3);
        setDestination (z->mod_lfo2_dest, z->mod_lfo2_dest_index, z->mod_lfo2_dest_mask, c.destination2);
        z->mod_lfo1_type = c.type1;
        z->mod_lfo2_type = c.type2;
        z->mod_lfo1_amt = { 0.8f, 0.0f };
        z->mod_lfo2_amt = { 0.9f, 0.0f };
        z->mod_lfo1_rat = { 0.7f, 0.0f };
        z->mod_lfo2_rat = { 0.75f, 0.0f };
        z->mod_lfo1_del = { c.delay1, 0.0f };
        z->mod_lfo2_del = { c.delay2, 0.0f };
        z->mod_lfo1_phs = { 0.25f, 0.0f };
        z->mod_lfo2_phs = { 0.6f, 0.0f };

        if (rig == &general)
        {
            z->amp_env_dest1 = (2.0f + 0.5f) / 14.0f; // the pitch
            KESMO_ZONE::derive_mod_destination (z->amp_env_dest1, z->amp_env_dest1_index, z->amp_env_dest1_mask);
            z->amp_env_dest1amt = { 0.5f, 0.0f }; // amount 0
        }

        rig->trigger (60, 100);
        rig->render (4096);
    }

    const auto firstDifference = [] (const std::vector<float>& a, const std::vector<float>& b)
    {
        const auto m = std::mismatch (a.begin(), a.end(), b.begin(), b.end());
        return m.first == a.end() && m.second == b.end() ? -1L : (long) (m.first - a.begin());
    };

    CHECK (firstDifference (plain.left, general.left) == -1);
    CHECK (firstDifference (plain.right, general.right) == -1);

    for (auto lfo : { &KesmoVoice::lfo1, &KesmoVoice::lfo2 })
    {
        CHECK ((plain.voice.*lfo).cyclePhase == (general.voice.*lfo).cyclePhase);
        CHECK ((plain.voice.*lfo).currentValue == (general.voice.*lfo).currentValue);
        CHECK ((plain.voice.*lfo).delayCounter == (general.voice.*lfo).delayCounter);
    }
}

//==================================================================================================
TEST_CASE ("Voice loop modes play the sample in their order", "[voice]")
{
    // A ramp: every frame holds its own index / 1000, and the "Normal" reader at oversampling 1
    // reproduces a straight line exactly, so each output frame shows the position that was read.
    constexpr int frames = 400, loopStart = 200, loopEnd = 300;

    struct Case
    {
        int mode;
        const char* name;
        std::function<double (int)> expected; // position read at output frame k
    };

    const auto forward = [] (int k) { return (double) (k < loopEnd ? k : loopStart + (k - loopStart) % 100); };
    const auto bidirectional = [] (int k)
    {
        if (k <= loopEnd)
            return (double) k;
        const int t = (k - loopEnd) % 200; // 300 down to 201, then 200 up to 299
        return (double) (t < 100 ? loopEnd - t : loopStart + (t - 100));
    };
    const auto backward = [] (int k)
    {
        if (k <= loopEnd)
            return (double) k;
        if (k <= loopEnd + 100)
            return (double) (loopEnd - (k - loopEnd)); // 299 .. 200 after the reflection at 300
        return (double) (loopEnd - 1 - (k - loopEnd - 101) % 100);
    };
    const auto crossfade = [] (int k)
    {
        // The loop jumps back by L - X = 90 frames; over the last X = 10 frames the start blends in.
        const double p = k < loopEnd ? k : 210 + (k - loopEnd) % 90;
        const double d = p - (loopEnd - 10);
        return d > 0.0 ? p - d / 10.0 * 90.0 : p;
    };

    const Case c = GENERATE_COPY (Case { 0, "OneShot", [] (int k) { return k < frames ? (double) k : 0.0; } },
                                  Case { 1, "Forward", forward },
                                  Case { 2, "Bidirectional", bidirectional },
                                  Case { 3, "Backward", backward },
                                  Case { 4, "Sustained", forward },
                                  Case { 5, "Crossfade", crossfade },
                                  Case { 6, "Static", [] (int k) { return (double) std::min (k, 250); } });
    CAPTURE (c.name);

    VoiceRig rig;
    auto* z = TestPrograms::addZone (rig.program, 1, frames, 44100, [] (int, int i) { return (float) i / 1000.0f; });
    z->loop_mode = c.mode;
    z->loop_start = c.mode == 6 ? 250 : loopStart;
    z->loop_end = c.mode == 6 ? 250 : loopEnd;
    z->loop_crossfade_len = 1.0f;
    z->midi_root_key = 60;
    z->set_mp_pan (-100);
    rig.trigger (60);
    rig.render (1200);

    // From the end of the 1 ms attack on, away from the wave's own ends.
    int mismatches = 0;

    for (int k = 60; k < 1200; ++k)
    {
        const double pos = c.expected (k);

        if (pos > frames - 4 && c.mode == 0)
            continue;

        if (std::abs (rig.left[(size_t) k] - pos / 1000.0) > 1.0e-4 && mismatches++ < 5)
            FAIL_CHECK ("frame " << k << ": read " << rig.left[(size_t) k] * 1000.0 << ", expected " << pos);
    }

    CHECK (mismatches == 0);
}

TEST_CASE ("Voice loops: Sustained plays on after the release, OneShot ends through its tail", "[voice]")
{
    VoiceRig rig;
    auto* z = TestPrograms::addZone (rig.program, 1, 4000, 44100, [] (int, int i) { return (float) i / 10000.0f; });
    z->loop_start = 1000;
    z->loop_end = 2000;
    z->midi_root_key = 60;
    z->set_mp_pan (-100);
    z->amp_env_rel = { 1.0f, 0.0f }; // 16 s: the release stays near full level here

    SECTION ("Sustained")
    {
        z->loop_mode = 4;
        rig.trigger (60);
        rig.render (3000);
        CHECK (rig.voice.position < 2000.0);
        rig.voice.ampEnv.enterRelease();
        rig.render (3000);
        CHECK (rig.voice.position >= 4000.0);
        CHECK (rig.voice.ampEnv.stage == KesmoVoice::stageTail);
    }

    SECTION ("OneShot: 80 ms of tail after the end of the wave, then idle")
    {
        z->loop_mode = 0;
        rig.trigger (60);
        rig.render (4000);
        CHECK (rig.voice.ampEnv.stage == KesmoVoice::stageTail);
        rig.render (3528);
        CHECK_FALSE (rig.voice.isSounding());
        CHECK (*std::max_element (rig.left.begin() + 4100, rig.left.end()) == 0.0f);
    }

    SECTION ("A Bidirectional loop that ends on the last frame goes on sounding")
    {
        z->loop_mode = 2;
        z->loop_start = 3000;
        z->loop_end = 4000;
        rig.trigger (60);
        rig.render (20000);
        CHECK (TestSignals::rms (rig.left.data(), 15000, 5000) > 0.2);
        CHECK (rig.voice.position >= 3000.0);
        CHECK (rig.voice.position <= 4000.0);
    }
}

TEST_CASE ("Voice slices: the key picks the cue slice, with cue_white on white keys only", "[voice]")
{
    // Four regions of 100 frames, each a DC level of its own: 0.1, 0.2, 0.3, 0.4.
    struct Case
    {
        int numCues, cueWhite, key, slice;
        bool starts;
        std::vector<float> levels; // levels heard in order, then silence
    };

    const Case c = GENERATE (Case { 0, 0, 72, -1, true, { 0.1f, 0.2f, 0.3f, 0.4f } },
                             Case { 1, 0, 50, 0, true, { 0.2f, 0.3f, 0.4f } },
                             Case { 4, 0, 60, 0, true, { 0.1f } },
                             Case { 4, 0, 63, 3, true, { 0.4f } },
                             Case { 4, 0, 64, 4, true, { 0.1f, 0.2f, 0.3f, 0.4f } },
                             Case { 4, 0, 59, -1, true, { 0.1f, 0.2f, 0.3f, 0.4f } },
                             Case { 3, 1, 62, 1, true, { 0.2f } },
                             Case { 3, 1, 64, 2, true, { 0.3f, 0.4f } },
                             Case { 3, 1, 61, -1, false, {} },
                             Case { 3, 1, 63, -1, false, {} },
                             Case { 3, 1, 65, 3, true, { 0.1f, 0.2f, 0.3f, 0.4f } },
                             Case { 3, 1, 66, -1, true, { 0.1f, 0.2f, 0.3f, 0.4f } });
    CAPTURE (c.numCues, c.cueWhite, c.key);

    VoiceRig rig;
    auto* z =
        TestPrograms::addZone (rig.program, 1, 400, 44100, [] (int, int i) { return 0.1f * (float) (i / 100 + 1); });
    z->midi_root_key = 60;
    z->midi_keycents = 0; // every key plays at the sample's own pitch
    z->num_cues = c.numCues;
    z->cue_white = c.cueWhite;
    z->cue_stop = 1;
    z->set_mp_pan (-100);
    z->amp_env_att = { 0.0f, 0.0f };
    const int cues[] = { 0, 100, 200, 300 };
    std::copy (std::begin (cues), std::end (cues), z->cue_pos);

    if (c.numCues == 1)
        z->cue_pos[0] = 100;

    rig.trigger (c.key);
    CHECK (rig.voice.slice == c.slice);
    REQUIRE (rig.voice.isSounding() == c.starts);

    rig.render (600);

    for (size_t i = 0; i < c.levels.size(); ++i)
    {
        CAPTURE (i);
        CHECK (rig.left[i * 100 + 50] == Approx (c.levels[i]).margin (1e-4));
    }

    CHECK (std::abs (rig.left[c.levels.size() * 100 + 10]) < 1e-4f);
}

TEST_CASE ("Voice slices: a slice starting after the loop end never loops", "[voice]")
{
    VoiceRig rig;
    auto* z = TestPrograms::addZone (rig.program, 1, 400, 44100, [] (int, int) { return 0.5f; });
    z->midi_root_key = 60;
    z->loop_mode = 1;
    z->loop_start = 0;
    z->loop_end = 100;
    z->num_cues = 2;
    z->cue_pos[0] = 0;
    z->cue_pos[1] = 200;
    z->cue_stop = 0;
    rig.trigger (61);
    rig.render (1000);
    CHECK (rig.voice.position >= 400.0);
    CHECK (rig.voice.ampEnv.stage == KesmoVoice::stageTail);
}

//==================================================================================================
TEST_CASE ("Voice envelope segments follow their curves and timings", "[voice]")
{
    // Progress of a segment of N frames at frame n: (B^(n/N) - 1) / (B - 1) rising, with B = r^2.
    struct Case
    {
        float shape;
        double riseB; // B of the attack
    };

    const Case c = GENERATE (Case { 0.5f, 1.0 },
                             Case { 0.25f, 9.0 },
                             Case { 0.75f, 1.0 / 9.0 },
                             Case { 0.0f, 39.0 * 39.0 },
                             Case { 1.0f, 0.025641 * 0.025641 });
    CAPTURE (c.shape);

    const auto rising = [&] (double t) { return c.riseB == 1.0 ? t : (std::pow (c.riseB, t) - 1.0) / (c.riseB - 1.0); };
    // The falling segments mirror the curve value: the same shape gives B' = 1 / B.
    const auto falling = [&] (double t)
    {
        const double b = 1.0 / c.riseB;
        return c.riseB == 1.0 ? 1.0 - t : (b - std::pow (b, t)) / (b - 1.0);
    };

    VoiceRig rig;
    auto* z = addHeldDcZone (rig.program, 100000);
    const float value = 0.3f;
    z->amp_env_att = { value, 0.0f };
    z->amp_env_att_shp = { c.shape, 0.0f };
    z->amp_env_dec = { value, 0.0f };
    z->amp_env_dec_shp = { c.shape, 0.0f };
    z->amp_env_sus = { 0.5f, 0.0f };
    z->amp_env_rel = { value, 0.0f };
    z->amp_env_rel_shp = { c.shape, 0.0f };

    const double seconds = (double) (float) (std::pow (value, 4.0f) * 15.999f + 0.001f);
    const double n = seconds * 44100.0;

    // The attack hands over to the decay once its progress reaches 0.9995.
    int attackSteps = 1;

    while (rising (attackSteps / n) < 0.9995)
        ++attackSteps;

    rig.trigger (60);
    rig.render ((int) (2 * n) + 2000);

    for (double t : { 0.25, 0.5, 0.75 })
    {
        CAPTURE (t);
        const int k = (int) std::round (t * n) - 1; // output frame k is the envelope after k + 1 steps
        CHECK (rig.left[(size_t) k] == Approx (rising ((k + 1) / n)).margin (2e-3));
        CHECK (rig.left[(size_t) (attackSteps + k)] == Approx (0.5 + 0.5 * falling ((k + 1) / n)).margin (3e-3));
    }

    CHECK (rig.left.back() == Approx (0.5f));
    CHECK (rig.voice.ampEnv.stage == KesmoVoice::stageSustain);

    // Release from the sustain level: N frames of curve, 80 ms of tail, then the voice is over.
    rig.clearOutput();
    rig.voice.ampEnv.enterRelease();
    rig.render ((int) n + 256);
    const int k = (int) std::round (0.5 * n) - 1;
    CHECK (rig.left[(size_t) k] == Approx (0.5 * falling ((k + 1) / n)).margin (3e-3));
    CHECK (rig.voice.ampEnv.stage == KesmoVoice::stageTail);
    rig.render (3528);
    CHECK_FALSE (rig.voice.isSounding());
}

TEST_CASE ("Voice envelope segments end within their time for every curve, at every rate and oversampling", "[voice]")
{
    struct Case
    {
        float time; // the attack, decay and release time value
        float shape;
        double rate;
        int oversampling;
    };

    std::vector<Case> cases;

    // A fine grid of curves on both sides of the straight line, where single precision loses the
    // step altogether (1 s segments).
    for (const double rate : { 44100.0, 48000.0, 96000.0, 192000.0 })
        for (const int os : { 1, 2, 4 })
            for (const float shape :
                 { 0.49f, 0.499f, 0.4999f, 0.49999f, 0.499999f, 0.5f, 0.500001f, 0.50001f, 0.5001f, 0.501f, 0.51f })
                cases.push_back ({ 0.5f, shape, rate, os });

    // The steepest curves at the longest time (16 s), where the slow end of a curve steps by tiny
    // amounts.
    for (const float shape : { 0.0f, 0.025f, 0.975f, 1.0f })
    {
        cases.push_back ({ 1.0f, shape, 44100.0, 1 });
        cases.push_back ({ 1.0f, shape, 192000.0, 4 });
    }

    for (const auto& c : cases)
    {
        INFO ("time " << c.time << ", curve " << c.shape << ", " << c.rate << " Hz, oversampling " << c.oversampling);

        VoiceRig rig (c.rate, c.oversampling, 512);
        auto* z = addHeldDcZone (rig.program);
        z->amp_env_att = z->amp_env_dec = z->amp_env_rel = { c.time, 0.0f };
        z->amp_env_att_shp = z->amp_env_dec_shp = z->amp_env_rel_shp = { c.shape, 0.0f };
        z->amp_env_sus = { 0.0f, 0.0f }; // the decay runs all the way down

        const double seconds = (double) (float) (std::pow (c.time, 4.0f) * 15.999f + 0.001f);
        const int n = (int) std::ceil (seconds * c.rate); // the segment's length in output frames

        // Output frames, in whole blocks, until the amplitude envelope leaves the stage; -1 when it is
        // still there after twice the segment's time.
        const auto framesIn = [&rig, n] (int stage)
        {
            int frames = 0;

            while (rig.voice.ampEnv.stage == stage)
            {
                if (frames > 2 * n)
                    return -1;

                rig.render (rig.blockSize);
                rig.clearOutput();
                frames += rig.blockSize;
            }

            return frames;
        };

        // The steepest attack curve gets to 0.9995 at 92 % of its time.
        const int earliest = (int) (0.9 * n) - rig.blockSize;
        const int latest = n + rig.blockSize;

        rig.trigger (60);
        const int attack = framesIn (KesmoVoice::stageAttack);
        CHECK (attack >= earliest);
        CHECK (attack <= latest);

        const int decay = framesIn (KesmoVoice::stageDecay);
        CHECK (decay >= earliest);
        CHECK (decay <= latest);
        CHECK (rig.voice.ampEnv.stage == KesmoVoice::stageSustain);

        // The release runs from full level, as after a note-off during the attack's top.
        rig.voice.ampEnv.level = 1.0f;
        rig.voice.ampEnv.enterRelease();
        const int release = framesIn (KesmoVoice::stageRelease);
        CHECK (release >= earliest);
        CHECK (release <= latest);
        CHECK (rig.voice.ampEnv.stage == KesmoVoice::stageTail);
    }
}

TEST_CASE ("Voice envelope edges: fast attack at 88200 Hz, fast release, hold, release zones", "[voice]")
{
    SECTION ("Attack value 0 at 88200 Hz: 88.2 frames, Decay from the 89th")
    {
        VoiceRig rig (44100.0, 2);
        auto* z = addHeldDcZone (rig.program);
        z->amp_env_att = { 0.0f, 0.0f };
        z->amp_env_sus = { 0.5f, 0.0f };
        rig.blockSize = 44; // 88 internal frames
        rig.trigger (60);
        rig.render (44);
        CHECK (rig.voice.ampEnv.stage == KesmoVoice::stageAttack);
        CHECK (rig.voice.ampEnv.progress == Approx (88.0 / 88.2).epsilon (1e-5));
        rig.blockSize = 1; // two more: the 89th reaches full level, the 90th starts down
        rig.render (1);
        CHECK (rig.voice.ampEnv.stage == KesmoVoice::stageDecay);
        CHECK (rig.voice.ampEnv.level > 0.999f);
    }

    SECTION ("Fast release: 4 ms to idle, no tail")
    {
        VoiceRig rig;
        addHeldDcZone (rig.program);
        rig.trigger (60);
        rig.render (512);
        rig.voice.ampEnv.enterFastRelease();
        rig.blockSize = 1;
        int frames = 0;

        while (rig.voice.isSounding() && frames < 1000)
        {
            rig.render (1);
            ++frames;
        }

        CHECK (frames == 177); // ceil (176.4)
    }

    SECTION ("Sustain pedal: the amplitude release holds, the modulation envelope goes on")
    {
        VoiceRig rig;
        auto* z = addHeldDcZone (rig.program);
        z->amp_env_att = { timeValue (0.1), 0.0f };
        z->mod_env_dest1_index = 2;
        z->mod_env_rel = { 0.0f, 0.0f };
        rig.trigger (60);
        rig.render (2048);
        const float frozen = rig.voice.ampEnv.level;
        REQUIRE (frozen < 0.5f);

        rig.voice.ampEnv.enterRelease();
        rig.voice.modEnv.enterRelease();
        rig.render (8192, 0.0f, 0.0f, true);
        CHECK (rig.voice.ampEnv.level == frozen);
        CHECK (rig.voice.ampEnv.stage == KesmoVoice::stageRelease);
        CHECK (rig.voice.modEnv.stage == KesmoVoice::stageIdle);

        rig.render (256);
        CHECK (rig.voice.ampEnv.level < frozen);
    }

    SECTION ("A modulation envelope without a destination stays at its start")
    {
        VoiceRig rig;
        addHeldDcZone (rig.program);
        rig.trigger (60);
        rig.render (4096);
        CHECK (rig.voice.modEnv.stage == KesmoVoice::stageAttack);
        CHECK (rig.voice.modEnv.progress == 0.0f);
    }

    SECTION ("A release zone starts at full level in its release")
    {
        VoiceRig rig;
        auto* z = addHeldDcZone (rig.program);
        z->amp_env_rel = { timeValue (0.5), 0.0f };
        rig.trigger (60, 127, -1, false, 1);
        CHECK (rig.voice.ampEnv.stage == KesmoVoice::stageRelease);
        rig.render (2048);
        CHECK (rig.left[100] == Approx (1.0 - 101.0 / (0.5 * 44100.0)).margin (1e-4));
        CHECK (rig.left[2000] == Approx (1.0 - 2001.0 / (0.5 * 44100.0)).margin (5e-4));
    }

    SECTION ("A OneShot sample shorter than its envelope ends through the tail")
    {
        VoiceRig rig;
        auto* z = TestPrograms::addZone (rig.program, 1, 1000, 44100, [] (int, int) { return 1.0f; });
        z->amp_env_att = { timeValue (2.0), 0.0f };
        rig.trigger (60);
        rig.render (1024);
        CHECK (rig.voice.ampEnv.stage == KesmoVoice::stageTail);
        rig.render (3528);
        CHECK_FALSE (rig.voice.isSounding());
    }
}

TEST_CASE ("Voice retrigger: Poly fades a 20 ms tail of the old position, Legato keeps playing", "[voice]")
{
    VoiceRig rig;
    auto* z = addHeldDcZone (rig.program, 100000);
    z->loop_mode = 0;

    rig.trigger (60);
    rig.render (2048);
    const double before = rig.voice.position;

    SECTION ("Poly")
    {
        rig.program.ply_mode = 2;
        rig.trigger (62);
        CHECK (rig.voice.tailPosition == before);
        CHECK (rig.voice.tailGain == 1.0f);
        CHECK (rig.voice.position == 0.0);
        rig.render (882);
        CHECK (rig.voice.tailPosition == -1.0);
        CHECK (rig.voice.ampEnv.stage != KesmoVoice::stageIdle);
    }

    SECTION ("Legato")
    {
        rig.program.ply_mode = 1;
        const float level = rig.voice.ampEnv.level;
        rig.trigger (62, 127, 60, true);
        CHECK (rig.voice.position == before);
        CHECK (rig.voice.tailPosition == -1.0);
        CHECK (rig.voice.ampEnv.startLevel == level);
    }
}

TEST_CASE ("Voice ends without output when its zone or wave has gone", "[voice]")
{
    VoiceRig rig;
    addHeldDcZone (rig.program);
    rig.trigger (60);
    rig.render (256);
    REQUIRE (rig.voice.isSounding());

    SECTION ("zone deleted")
    {
        rig.program.delete_zone (0);
    }
    SECTION ("wave released")
    {
        rig.program.pzones[0].delete_wave (true);
    }

    rig.clearOutput();
    rig.render (256);
    CHECK_FALSE (rig.voice.isSounding());
    CHECK (*std::max_element (rig.left.begin(), rig.left.end()) == 0.0f);
}

//==================================================================================================
TEST_CASE ("Voice gain, pan law, routing and sends", "[voice]")
{
    VoiceRig rig;
    auto* z = addHeldDcZone (rig.program);

    SECTION ("Equal-power pan")
    {
        const int pan = GENERATE (-100, -50, 0, 50, 100);
        z->set_mp_pan (pan);
        rig.trigger (60);
        rig.render (1024);
        const double p = (pan / 100.0) * 0.5 + 0.5;
        CHECK (rig.left.back() == Approx (std::cos (p * pi / 2)).margin (1e-5));
        CHECK (rig.right.back() == Approx (std::sin (p * pi / 2)).margin (1e-5));
    }

    SECTION ("Velocity gain is squared, the zone gain linear")
    {
        z->vel_amp = 1.0f;
        z->set_mp_gain (6);
        rig.trigger (60, 64);
        rig.render (1024);
        CHECK (rig.left.back() == Approx (std::pow (64.0 / 127.0, 2.0) * std::pow (10.0, 6.0 / 20.0)).epsilon (1e-5));
    }

    SECTION ("The morph input (wheel plus velocity) moves values by their sense")
    {
        z->amp_env_amt = { 0.5f, 0.4f };
        z->vel_mod = 0.5f;
        rig.trigger (60, 127);
        rig.render (1024, 0.0f, 0.25f);
        // morph = 0.25 + 1 x 0.5 = 0.75: amount 0.5 + 0.4 x 0.75
        CHECK (rig.left.back() == Approx (0.8f).epsilon (1e-5));
        rig.render (256, 0.0f, 1.0f);
        CHECK (rig.left.back() == Approx (0.9f).epsilon (1e-5)); // morph limited to 1
    }

    SECTION ("Out C when the pair exists, else the main pair")
    {
        z->audio_out = 3;
        rig.withOutC = GENERATE (false, true);
        rig.trigger (60);
        rig.render (1024);
        const float main = rig.left.back(), outC = rig.outCLeft.back();
        CHECK ((rig.withOutC ? outC : main) == Approx (1.0f));
        CHECK ((rig.withOutC ? main : outC) == 0.0f);
    }

    SECTION ("Sends take the output times their level, only when both switches are on")
    {
        rig.program.efx_chr = 1;
        rig.program.efx_del = 0;
        rig.program.efx_rev = 1;
        z->efx_chr_lev = { 0.5f, 0.0f };
        z->efx_del_lev = { 0.7f, 0.0f };
        z->efx_rev_lev = { 0.3f, 0.0f };
        z->efx_rev_enable = 0;
        rig.trigger (60);
        rig.render (1024);
        CHECK (rig.chorusLeft.back() == Approx (0.5f * rig.left.back()));
        CHECK (rig.delayLeft.back() == 0.0f);
        CHECK (rig.reverbLeft.back() == 0.0f);
    }
}

TEST_CASE ("Voice decimation keeps the band and removes what lies above the output Nyquist", "[voice]")
{
    const int os = GENERATE (2, 4);
    CAPTURE (os);

    // A 96 kHz zone: 1 kHz passes, 30 kHz must not fold back into the output band.
    const double frequency = GENERATE (1000.0, 30000.0);
    CAPTURE (frequency);

    VoiceRig rig (44100.0, os);
    auto* z = TestPrograms::addSineZone (rig.program, frequency, 96000, 96000 * 2);
    z->midi_root_key = 60;
    z->set_mp_pan (-100);
    rig.trigger (60);
    rig.render (44100);

    const double level = TestSignals::rms (rig.left.data(), 4410, 30000) * std::sqrt (2.0);

    if (frequency < 20000.0)
        CHECK (TestSignals::toDb (level) == Approx (0.0).margin (0.2));
    else
        CHECK (TestSignals::toDb (level) < -80.0);
}

TEST_CASE ("Voice decimation of a mono sample: the pan after the decimator sounds as the pan before it", "[voice]")
{
    // A mono sample decimates one channel and pans the outputs; the same sample in two equal channels
    // pans each frame and decimates both. Only the rounding differs: within 2e-7 (-134 dBFS), through
    // the attack, the sustain, a pan change (after which the mono voice goes on in two channels), the
    // release and the silent tail, and again for the next note.
    const int os = GENERATE (2, 4);
    CAPTURE (os);

    VoiceRig mono (44100.0, os), stereo (44100.0, os);

    for (auto* rig : { &mono, &stereo })
    {
        auto* z = TestPrograms::addSineZone (rig->program, 441.0, 88200, 44100, rig == &mono ? 1 : 2);
        z->loop_mode = 1;
        z->loop_start = 1000;
        z->loop_end = 44100;
        z->midi_root_key = 60;
        z->set_mp_pan (-40);
        z->amp_env_att = { timeValue (0.01), 0.0f };
        z->amp_env_rel = { timeValue (0.02), 0.0f };
        rig->trigger (67, 90);
    }

    const auto both = [&] (int frames, auto&& change)
    {
        for (auto* rig : { &mono, &stereo })
        {
            change (*rig);
            rig->render (frames);
        }
    };

    const auto largestDifference = [&]
    {
        REQUIRE (mono.left.size() == stereo.left.size());
        double worst = 0.0;

        for (size_t i = 0; i < mono.left.size(); ++i)
            worst = std::max ({ worst,
                                (double) std::abs (mono.left[i] - stereo.left[i]),
                                (double) std::abs (mono.right[i] - stereo.right[i]) });

        return worst;
    };

    both (4096, [] (VoiceRig&) {});
    CHECK (largestDifference() <= 2.0e-7);
    CHECK (TestSignals::rms (mono.right.data(), 2048, 2048) > 0.1);

    both (1024, [] (VoiceRig& rig) { rig.program.get_zone (0)->set_mp_pan (60); });
    both (4096, [] (VoiceRig& rig) { rig.voice.ampEnv.enterRelease(); });
    REQUIRE (mono.voice.ampEnv.stage == KesmoVoice::stageTail);
    CHECK (largestDifference() <= 2.0e-7);
    CHECK (mono.left.back() == 0.0f);

    both (4096, [] (VoiceRig& rig) { rig.trigger (72, 60); });
    CHECK (largestDifference() <= 2.0e-7);
}

TEST_CASE ("Voice unison detunes by the modulated delay, at the output rate whatever the oversampling", "[voice]")
{
    // One tap: its delay slope peaks at 0.375 x (2^(detune/1200) - 1) frames per frame, which is the
    // largest relative pitch deviation of the delayed tone.
    const int os = GENERATE (1, 2, 4);
    CAPTURE (os);

    VoiceRig rig (44100.0, os);
    auto* z = TestPrograms::addSineZone (rig.program, 441.0, 44100, 44100);
    z->loop_mode = 1;
    z->loop_start = 100;
    z->loop_end = 44100;
    z->midi_root_key = 60;
    z->set_mp_pan (-100);
    z->unison_enable = 1;
    z->unison_voices = 1;
    z->unison_detune = 600.0f;

    KesmoVoice::seedRandom (1234);
    rig.trigger (60);
    rig.render (6 * 44100);

    double largest = 0.0;
    std::vector<double> crossings;

    for (size_t i = 44100; i < rig.left.size(); ++i)
        if (rig.left[i - 1] < 0.0f && rig.left[i] >= 0.0f)
            crossings.push_back ((double) i - 1.0 + rig.left[i - 1] / (rig.left[i - 1] - rig.left[i]));

    for (size_t i = 1; i < crossings.size(); ++i)
        largest = std::max (largest, std::abs (44100.0 / (crossings[i] - crossings[i - 1]) / 441.0 - 1.0));

    const double expected = 0.375 * (std::pow (2.0, 0.5) - 1.0);
    CHECK (largest == Approx (expected).epsilon (0.1));
    CHECK (rig.voice.unisonL.rate == 44100.0);
}

TEST_CASE ("Voice start leaves the unison rings alone without unison, and silences them once it is switched on",
           "[voice]")
{
    VoiceRig rig;
    // A silent sample: whatever the voice plays comes from the rings.
    auto* z = TestPrograms::addZone (rig.program, 1, 44100, 44100, [] (int, int) { return 0.0f; });
    z->loop_mode = 1;
    z->loop_start = 100;
    z->loop_end = 44000;
    z->unison_voices = 8;
    z->unison_detune = 1200.0f; // the deepest reach into the ring

    // What an earlier note left behind, made impossible to miss.
    for (auto* bank : { &rig.voice.unisonL, &rig.voice.unisonR })
        std::fill (bank->ring.get(), bank->ring.get() + bank->ringLength, std::numeric_limits<float>::quiet_NaN());

    rig.trigger (60);
    rig.render (512);

    // A start without unison does not clear a second of ring per channel inside the callback.
    CHECK (std::isnan (rig.voice.unisonL.ring[0]));
    CHECK (std::isnan (rig.voice.unisonR.ring[(size_t) rig.voice.unisonR.ringLength - 1]));

    // Switched on while the note sounds: nothing of the earlier note is heard.
    z->unison_enable = 1;
    rig.clearOutput();
    rig.render (2 * 44100);
    CHECK (allFinite (rig.left));
    CHECK (allFinite (rig.right));
    CHECK (TestSignals::rms (rig.left.data(), 0, (int) rig.left.size()) == 0.0);
}

TEST_CASE ("Voice unison: gain 1/sqrt(taps), even tap counts with equal delays cancel", "[voice]")
{
    VoiceRig rig;
    auto* z = addHeldDcZone (rig.program);
    z->unison_enable = 1;

    SECTION ("tap count and detune limits")
    {
        z->unison_voices = GENERATE (0, 12);
        z->unison_detune = 5000.0f;
        rig.trigger (60);
        const int taps = z->unison_voices < 1 ? 1 : 8;
        CHECK (rig.voice.unisonL.numTaps == taps);
        CHECK (rig.voice.unisonL.gain == Approx (1.0 / std::sqrt (taps)));
        CHECK (rig.voice.unisonR.detune == 1200.0f);
    }

    SECTION ("two taps forced onto one delay")
    {
        z->unison_voices = 2;
        rig.trigger (60);

        for (auto* bank : { &rig.voice.unisonL, &rig.voice.unisonR })
            for (auto& tap : bank->taps)
                tap = { 0.0f, 0.0f, 5.0f, 5.0f, 1.0f };

        rig.render (1024);
        CHECK (std::abs (rig.left.back()) < 1e-6f);
    }
}

//==================================================================================================
TEST_CASE ("Voice stretch mode: pitch from the key alone, length from the stretch factor", "[voice]")
{
    // A 22050 Hz zone: the feed converts its rate, so a pitch scale that applied the conversion again
    // would play an octave low.
    struct Case
    {
        int key, os;
        float stretch;
    };

    const Case c = GENERATE (Case { 60, 1, 1.0f }, Case { 67, 2, 1.0f }, Case { 60, 1, 2.0f }, Case { 55, 2, 0.5f });
    CAPTURE (c.key, c.os, c.stretch);

    VoiceRig rig (44100.0, c.os);
    constexpr int sampleFrames = 22050 / 2; // half a second
    auto* z = TestPrograms::addSineZone (rig.program, 441.0, 22050, sampleFrames);
    z->midi_root_key = 60;
    z->pitch_mode = 1;
    z->stretch_factor = c.stretch;
    z->set_mp_pan (-100);
    rig.trigger (c.key);

    // The feed keeps pace with the output: the stretcher never holds more than a few windows of the
    // sample ahead of what has been played.
    const double inputPerSourceFrame = 44100.0 * c.os / 22050.0;
    double lead = 0.0;

    for (int block = 1; block <= 3 * 44100 / rig.blockSize; ++block)
    {
        rig.render (rig.blockSize);
        const double fed = std::min (rig.voice.position, (double) sampleFrames) * inputPerSourceFrame * c.stretch;
        lead = std::max (lead, fed - (double) block * rig.blockSize * c.os);
    }

    CHECK (lead < 16384.0);

    const double expectedFrequency = 441.0 * std::pow (2.0, (c.key - 60) / 12.0);
    const double expectedLength = 0.5 * c.stretch * 44100.0;

    int first = -1, last = -1;

    for (int i = 0; i < (int) rig.left.size(); ++i)
    {
        if (std::abs (rig.left[(size_t) i]) > 0.1f)
        {
            if (first < 0)
                first = i;
            last = i;
        }
    }

    REQUIRE (first >= 0);
    // The stretcher's latency is dropped and its start padded: the note starts at once and lasts
    // exactly its stretched length.
    CHECK (first < 64);
    CHECK ((last - first) == Approx (expectedLength).epsilon (0.01));

    const int from = first + (int) (0.2 * expectedLength), to = first + (int) (0.8 * expectedLength);
    // The stretcher's phase vocoder wobbles a little; a pitch scale that applied the rate conversion
    // twice would be an octave off.
    CHECK (measureFrequency (rig.left, from, to, 44100.0) == Approx (expectedFrequency).epsilon (0.01));
    CHECK (allFinite (rig.left));
}

TEST_CASE ("Voice stretch mode with Extreme interpolation filters the feed for the speed it reads at", "[voice]")
{
    // An 88200 Hz zone fed at two source frames per internal frame: a tone above what 44100 Hz can
    // carry is filtered out instead of folding down (30 kHz would land on 14.1 kHz), one below passes.
    // The feed reads at the note's pitch, as the resampling mode does: an octave up it reads four
    // frames per frame and filters more, an octave down it reads one, and the 30 kHz tone comes out an
    // octave down at 15 kHz.
    struct Case
    {
        double frequency;
        int key;
        bool passes;
    };

    const Case c = GENERATE (Case { 30000.0, 60, false },
                             Case { 30000.0, 72, false },
                             Case { 10000.0, 60, true },
                             Case { 30000.0, 48, true });
    CAPTURE (c.frequency, c.key);

    VoiceRig rig (44100.0, 1);
    auto* z = TestPrograms::addSineZone (rig.program, c.frequency, 88200, 88200);
    z->midi_root_key = 60;
    z->pitch_mode = 1;
    z->set_mp_pan (-100);
    rig.trigger (c.key);
    rig.render (22050, 0.0f, 0.0f, false, 2);

    const double level = TestSignals::toDb (TestSignals::rms (rig.left.data(), 4410, 11025) * std::sqrt (2.0));

    if (c.passes)
        CHECK (level == Approx (0.0).margin (1.0));
    else
        CHECK (level < -60.0);
}

TEST_CASE ("Voice stretcher is sized by the internal rate alone, not by the decimation", "[voice]")
{
    // The stretcher's windows, and so its memory and its latency in frames, follow the rate it is
    // told: every preparation with the same internal rate gets the same stretcher (oversampling 4
    // does not double it), and twice the rate twice the frames.
    const auto latency = [] (double outputRate, int os)
    {
        KesmoVoice voice;
        voice.prepareToPlay (outputRate * os, 256 * os, juce::jlimit (2, 4, os), os);
        return voice.getStretcherLatency();
    };

    const int at176 = latency (176400.0, 1);
    CHECK (latency (88200.0, 2) == at176);
    CHECK (latency (44100.0, 4) == at176);
    CHECK (latency (44100.0, 2) * 2 == at176);
}

TEST_CASE ("Voice preparation for a lower rate gives back what a higher one took", "[voice]")
{
    if (KESMO_TEST_ASAN)
    {
        // The sanitizer allocates from a heap of its own, which the C library's statistics do not see.
        WARN ("Skipped in the sanitizer build: mallinfo2 does not count the sanitizer's heap");
        return;
    }

    const auto heapInUse = []
    {
        const auto info = mallinfo2();
        return (long long) (info.uordblks + info.hblkhd);
    };

    KesmoVoice voice;
    voice.prepareToPlay (44100.0, 4096, 2, 1);
    const auto low = heapInUse();

    voice.prepareToPlay (4 * 96000.0, 4 * 4096, 4, 4);
    const auto high = heapInUse();
    CHECK (high > low);

    voice.prepareToPlay (44100.0, 4096, 2, 1);
    CHECK (heapInUse() - low < 4096);
}

TEST_CASE ("Voice stretch mode always finishes its block, whatever the stretch factor", "[voice]")
{
    VoiceRig rig (44100.0, 2);
    auto* z = TestPrograms::addSineZone (rig.program, 441.0, 44100, 44100);
    z->loop_mode = 1;
    z->loop_start = 0;
    z->loop_end = 44100;
    z->pitch_mode = 1;
    z->stretch_factor = GENERATE (0.0f, -1.0f, 1.0e-9f, 1.0e9f, std::numeric_limits<float>::quiet_NaN());
    rig.trigger (60);
    rig.render (8192);
    CHECK (rig.left.size() >= 8192);
    CHECK (allFinite (rig.left));
}

//==================================================================================================
TEST_CASE ("Voice reads stay inside the wave and its guards whatever the zone data say", "[voice]")
{
    struct Case
    {
        const char* name;
        std::function<void (KESMO_ZONE&)> spoil;
        int key;
    };

    const Case c = GENERATE (Case { "loop far outside the wave",
                                    [] (KESMO_ZONE& z)
                                    {
                                        z.loop_mode = 1;
                                        z.loop_start = -5000;
                                        z.loop_end = 1000000;
                                    },
                                    60 },
                             Case { "zero-length loop beyond the end",
                                    [] (KESMO_ZONE& z)
                                    {
                                        z.loop_mode = 5;
                                        z.loop_start = z.loop_end = z.num_samples + 50;
                                    },
                                    60 },
                             Case { "crossed loop points",
                                    [] (KESMO_ZONE& z)
                                    {
                                        z.loop_mode = 1;
                                        z.loop_start = 900;
                                        z.loop_end = 100;
                                    },
                                    60 },
                             Case { "bidirectional one-frame loop at a huge pitch",
                                    [] (KESMO_ZONE& z)
                                    {
                                        z.loop_mode = 2;
                                        z.loop_start = 10;
                                        z.loop_end = 11;
                                        z.midi_keycents = 1200;
                                    },
                                    119 },
                             Case { "bidirectional loop at the end, steps longer than the loop",
                                    [] (KESMO_ZONE& z)
                                    {
                                        z.loop_mode = 2;
                                        z.loop_start = z.num_samples - 30;
                                        z.loop_end = z.num_samples;
                                        z.midi_keycents = 1200;
                                    },
                                    66 },
                             Case { "backward loop, steps longer than the loop",
                                    [] (KESMO_ZONE& z)
                                    {
                                        z.loop_mode = 3;
                                        z.loop_start = 3;
                                        z.loop_end = 40;
                                        z.midi_keycents = 1200;
                                    },
                                    66 },
                             Case { "crossfade length out of range",
                                    [] (KESMO_ZONE& z)
                                    {
                                        z.loop_mode = 5;
                                        z.loop_start = 0;
                                        z.loop_end = 64;
                                        z.loop_crossfade_len = -7.0f;
                                    },
                                    72 },
                             Case { "cues outside the wave and too many of them",
                                    [] (KESMO_ZONE& z)
                                    {
                                        z.num_cues = 100000;
                                        for (int i = 0; i < KESMO_ZONE::maxCues; ++i)
                                            z.cue_pos[i] = (i % 2 == 0) ? -100000 + i : 5000000 - i;
                                        z.cue_stop = 1;
                                    },
                                    63 },
                             Case { "one cue before the wave, looping",
                                    [] (KESMO_ZONE& z)
                                    {
                                        z.num_cues = 1;
                                        z.cue_pos[0] = -700;
                                        z.loop_mode = 1;
                                    },
                                    60 },
                             Case { "negative sample rate and a tempo fit to no ticks",
                                    [] (KESMO_ZONE& z)
                                    {
                                        z.sample_rate = -44100;
                                        z.mp_synchro = 1;
                                        z.mp_num_ticks = 0;
                                    },
                                    60 },
                             Case { "tempo fit of a huge sample to one tick",
                                    [] (KESMO_ZONE& z)
                                    {
                                        z.mp_synchro = 1;
                                        z.mp_num_ticks = 1;
                                        z.loop_mode = 2;
                                        z.loop_start = 5;
                                        z.loop_end = 6;
                                    },
                                    119 },
                             Case { "not-a-number tuning and crossfade",
                                    [] (KESMO_ZONE& z)
                                    {
                                        z.sys_pit_rng = std::numeric_limits<float>::quiet_NaN();
                                        z.loop_crossfade_len = std::numeric_limits<float>::quiet_NaN();
                                        z.loop_mode = 5;
                                        z.loop_start = 10;
                                        z.loop_end = 500;
                                    },
                                    60 },
                             Case { "stretch mode over a crossed loop",
                                    [] (KESMO_ZONE& z)
                                    {
                                        z.pitch_mode = 1;
                                        z.loop_mode = 2;
                                        z.loop_start = 2000;
                                        z.loop_end = -3;
                                    },
                                    90 });

    const int interpolation = GENERATE (0, 1, 2);
    const int os = GENERATE (1, 4);
    CAPTURE (c.name, interpolation, os);

    VoiceRig rig (44100.0, os);
    KESMO_ZONE* z = rig.program.add_zone();
    TestPrograms::PoisonedWave wave (
        *z, 2, 1000, 44100, [] (int ch, int i) { return (float) std::sin (0.05 * i + ch); });
    z->midi_root_key = 60;
    c.spoil (*z);

    rig.trigger (c.key);
    // The start position comes from the cues.
    CHECK (rig.voice.position >= 0.0);
    CHECK (rig.voice.position <= z->num_samples);

    rig.render (4096, 1.0f, 0.0f, false, interpolation);
    rig.voice.ampEnv.enterRelease();
    rig.render (2048, -1.0f, 0.0f, false, interpolation);

    CHECK (allFinite (rig.left));
    CHECK (allFinite (rig.right));
    CHECK (*std::max_element (rig.left.begin(), rig.left.end()) < 4.0f);
    wave.detach();
}
