// The unison wave oscillator: the shared source waves and their reference count, band-limited levels
// against a direct synthesis from the spectrum, the shaping chain at neutral settings, the note-on
// layout, pitch by zero crossings, level choice and crossfades, the noise's hold period, the guards
// before a note-on and after releasing memory, and extreme settings and rates.

#include <catch2/catch.hpp>

#include <dravo/dravo.h>

#include "TestReference.h"
#include "TestRender.h"

#include <cmath>
#include <limits>
#include <memory>
#include <thread>
#include <tuple>
#include <vector>

using Dravo::OscillatorInstance;
using Dravo::OscillatorSettings;

namespace
{
constexpr double pi = 3.14159265358979323846;

struct Output
{
    std::vector<float> left, right;
};

// The oscillator adds to its output buffers, so they start at zero and the result is its own
// contribution. Repeated calls continue the same note. The optional rows hold the modulation as
// six consecutive runs of length floats, so row r starts at r * length; without them the
// oscillator gets a null pointer.
Output play (OscillatorInstance& o, float rate, int length, const std::vector<float>& rows = {})
{
    Output out { std::vector<float> ((size_t) length), std::vector<float> ((size_t) length) };
    o.processAccum (rate, rows.empty() ? nullptr : rows.data(), out.left.data(), out.right.data(), length);
    return out;
}

bool allFinite (const std::vector<float>& x)
{
    return std::all_of (x.begin(), x.end(), [] (float v) { return std::isfinite (v); });
}

// std::max keeps p when v is NaN, because the comparison is false. A buffer with NaN in it can
// thus report a small peak, so finiteness has to be tested with allFinite.
float peakOf (const std::vector<float>& x)
{
    float p = 0.0f;

    for (const float v : x)
        p = std::max (p, std::abs (v));

    return p;
}

double measureFrequency (const std::vector<float>& x, double sampleRate)
{
    return TestRender::frequency (x.data(), (int) x.size(), sampleRate);
}

// A single voice without drift, detune or spread, its level held at the given brightness.
void setPlainVoice (OscillatorSettings& s, float brightness)
{
    s.setParameter (OscillatorSettings::voices, 1.0f);
    s.setParameter (OscillatorSettings::drift, 0.0f);
    s.setParameter (OscillatorSettings::brightness, brightness);
}
} // namespace

TEST_CASE ("Source waves are shared, counted and rebuilt after the last settings go", "[dravo][unison]")
{
    // The count is process-wide, so this holds only if no other settings object is alive when the
    // test starts.
    REQUIRE (Dravo::getSourceWaveReferenceCount() == 0);
    CHECK (Dravo::getSharedSourceWaves() == nullptr);

    {
        OscillatorSettings a;
        auto b = std::make_unique<OscillatorSettings>();
        CHECK (Dravo::getSourceWaveReferenceCount() == 2);
        const auto* waves = Dravo::getSharedSourceWaves();
        REQUIRE (waves != nullptr);

        // The waves are sampled at the centres of 4096 steps, so sample i lies at x = (i + 0.5) /
        // 4096. That puts the jump of wave 1 exactly between samples 2047 and 2048. Sample 1024 of
        // wave 6 lies near x = 0.25, where its formula gives about -0.5.
        const double x0 = 0.5 / 4096;
        CHECK (waves[0].samples[0] == Approx (x0 - 0.5));
        CHECK (waves[1].samples[2047] == -0.5f);
        CHECK (waves[1].samples[2048] == 0.5f);
        CHECK (waves[5].samples[0] == Approx (std::abs (1 - 2 * x0 * x0)));
        CHECK (waves[6].samples[1024] == Approx ((2 * (1024.5 / 4096) - 1) * (2 - std::abs (4 * (1024.5 / 4096) - 2))));
        // Dropping one of two owners lowers the count but keeps the waves, since a still uses
        // them. They are freed when a goes at the end of the scope, and a pointer taken earlier
        // must not be read after that.
        b.reset();
        CHECK (Dravo::getSourceWaveReferenceCount() == 1);
    }

    CHECK (Dravo::getSourceWaveReferenceCount() == 0);
    CHECK (Dravo::getSharedSourceWaves() == nullptr);

    {
        OscillatorSettings again;
        CHECK (Dravo::getSharedSourceWaves() != nullptr);
        // The refresh reads the source waves, so a finite shaped cycle shows that they were built
        // again and not just allocated.
        again.refreshWaveGroup();
        CHECK (std::isfinite (again.getShapedCycle()[100]));
    }

    SECTION ("settings may come and go on several threads at once")
    {
        // With four threads creating and destroying settings, the count can fall to zero and rise
        // again many times, so freeing and rebuilding overlap in time. Catch2's assertions are not
        // thread-safe, so the threads make none and the checks wait until all have joined.
        std::vector<std::thread> threads;

        for (int t = 0; t < 4; ++t)
            threads.emplace_back (
                []
                {
                    for (int i = 0; i < 25; ++i)
                    {
                        OscillatorSettings s;
                        s.refreshWaveGroup();
                    }
                });

        for (auto& t : threads)
            t.join();

        CHECK (Dravo::getSourceWaveReferenceCount() == 0);
        CHECK (Dravo::getSharedSourceWaves() == nullptr);
    }
}

TEST_CASE ("Each level is the unnormalised inverse transform of the truncated spectrum", "[dravo][unison]")
{
    OscillatorSettings s;
    // The spectrum and the levels belong to the last refresh, so it has to come before either is
    // read.
    s.refreshWaveGroup();
    auto& group = s.getWaveGroup();
    const auto* bins = group.getSpectrum();

    for (const int level : { 0, 1, 7, 100, 255 })
    {
        const float* cycle = group.getWaveBuffer (level);
        double worst = 0.0, peak = 1e-9;

        for (int n = 0; n < 512; ++n)
        {
            // The cycle is real, so each negative frequency bin is the conjugate of its positive
            // one and the pair adds up to twice the real part of bin * e^(iw). Level L keeps
            // harmonics 1 to L, so level 0 is the constant alone. No 1/512 is applied, in line
            // with the unnormalised transform.
            double v = bins[0].r;

            for (int k = 1; k <= level && k < 256; ++k)
            {
                const double w = 2 * pi * k * n / 512;
                v += 2.0 * (bins[k].r * std::cos (w) - bins[k].i * std::sin (w));
            }

            worst = std::max (worst, std::abs (v - cycle[n]));
            peak = std::max (peak, std::abs (v));
        }

        INFO ("level " << level);
        // The tolerance is relative to the peak for loud cycles but does not shrink below 1e-5 for
        // quiet ones, where single-precision rounding would otherwise fail the check.
        CHECK (worst <= 1e-5 * std::max (1.0, peak));
    }

    // The ramp's cycle after its normalisation: the average of 0.8 peak and 0.4 mean absolute.
    const float* full = group.getWaveBuffer (255);
    CHECK (std::abs (full[0]) < 1.0f);
}

TEST_CASE ("Levels match numpy's inverse transform of the truncated spectrum", "[dravo][unison]")
{
    const auto rows = TestReference::readRows ("wavetable_reference.csv", "wavetable_reference.py");
    // The table of cases below holds a bare pointer into this vector, so it must stay alive and
    // keep its size until the loop ends.
    std::vector<float> hashed (512);

    for (int n = 0; n < 512; ++n)
        hashed[(size_t) n] = (float) TestReference::hashedSignal (40, n);

    for (const auto& [name, cycle, fundamental] :
         { std::tuple<std::string, const float*, float> { "ramp", nullptr, 0.0f },
           { "hashed", hashed.data(), 0.0f },
           { "fundamental", nullptr, 0.5f } })
    {
        Dravo::WaveGroup group;
        group.setWaveBuffer (cycle, fundamental, nullptr);
        const auto expected = TestReference::select (rows, "level", name);
        // The reference has five levels with every eighth of the 512 samples, 320 rows for each
        // name. Requiring the count keeps a missing or misnamed set from passing as an empty loop.
        REQUIRE (expected.size() == 5 * 512 / 8);

        for (const auto& row : expected)
        {
            const int level = row.integer (2), n = row.integer (3);
            INFO (name << " level " << level << ", sample " << n);
            CHECK (group.getWaveBuffer (level)[n] == Approx (row.number (4)).margin (2e-5));
        }
    }
}

TEST_CASE ("Neutral shaping reads the source wave unchanged", "[dravo][unison]")
{
    OscillatorSettings s;
    const auto* waves = Dravo::getSharedSourceWaves();

    for (const auto& p : { std::pair<int, float> { OscillatorSettings::bend, 0.0f },
                           { OscillatorSettings::fold, 1.0f },
                           { OscillatorSettings::wrap, 1.0f },
                           { OscillatorSettings::amplitudeFold, 1.0f },
                           { OscillatorSettings::amplitudeWrap, 1.0f },
                           { OscillatorSettings::quantise, 0.0f },
                           { OscillatorSettings::octaveMix, 0.0f },
                           { OscillatorSettings::highpass, 0.0f },
                           { OscillatorSettings::lowpass, 0.0f },
                           { OscillatorSettings::saturation, -9.0f } })
        s.setParameter (p.first, p.second);

    for (const int wave : { 0, 2, 3, 6 })
    {
        s.setParameter (OscillatorSettings::sourceWave, (float) wave);
        // Setting a parameter just marks the cycle as stale; refreshWaveGroup does the work.
        // Without that call the loop below would read the cycle of the previous wave.
        CHECK (s.getNeedsRefresh());
        s.refreshWaveGroup();

        for (int n = 0; n < 512; n += 17)
        {
            // Output sample n lies at the centre of its step, which in the 4096-sample wave is 8n
            // + 4, for example 140 for n = 17. This is a whole number, so i equals q, the
            // interpolation term is zero and the expected value is a single source sample.
            const double q = (n + 0.5) / 512 * 4096;
            const int i = (int) (q + 0.5);
            const double expected = waves[wave].samples[i % 4096]
                                    + (q - i) * (waves[wave].samples[(i + 1) % 4096] - waves[wave].samples[i % 4096]);
            CHECK (s.getShapedCycle()[n] == Approx (expected).margin (1e-5));
        }
    }
}

TEST_CASE ("Note-on lays out the voices", "[dravo][unison]")
{
    OscillatorSettings s;
    OscillatorInstance o;
    o.setRandomSeed (7);

    s.setParameter (OscillatorSettings::voices, 1.0f);
    o.noteOn (&s, true);
    CHECK (o.getNumVoices() == 1);
    // A lone voice sits exactly in the middle, without the small random deviation that the outer
    // voices get.
    CHECK (o.getDetunePosition (0) == 0.0f);
    CHECK (o.getPanOffset (0) == 0.0f);
    CHECK (o.getState() == 0);

    s.setParameter (OscillatorSettings::voices, 3.0f);
    o.noteOn (&s, false); // no trigger: nothing changes
    CHECK (o.getNumVoices() == 1);
    o.noteOn (&s, true);
    CHECK (o.getNumVoices() == 3);
    // Three voices are spread over -1, 0 and 1, with the pan scaled to 0.8. The outer ones vary a
    // little at random, hence the tolerances of 2 and 3 percent, while the middle one stays
    // exactly at zero.
    CHECK (o.getPanOffset (0) == Approx (-0.8f).epsilon (0.02));
    CHECK (o.getPanOffset (1) == 0.0f);
    CHECK (o.getPanOffset (2) == Approx (0.8f).epsilon (0.02));
    CHECK (o.getDetunePosition (0) == Approx (-1.0f).epsilon (0.03));
    CHECK (o.getDetunePosition (1) == 0.0f);
    CHECK (o.getDetunePosition (2) == Approx (1.0f).epsilon (0.03));

    s.setParameter (OscillatorSettings::voices, 16.0f);
    s.setParameter (OscillatorSettings::phaseRandomness, 0.0f);
    o.noteOn (&s, true);
    CHECK (o.getNumVoices() == 16);
    // Every other voice has its detune mirrored, and the pattern itself is symmetric: voices v and
    // 15 - v are flipped together. Voice 1 goes from -0.867 to 0.867 and voice 14 the other way,
    // so the detune stays balanced overall, while each side of the stereo image gets both sharp
    // and flat voices.
    const bool flipped[16] = { false, true,  false, true,  false, true,  false, true,
                               true,  false, true,  false, true,  false, true,  false };

    for (int v = 0; v < 16; ++v)
    {
        const double unflipped = 2.0 * v / 15 - 1.0;
        INFO ("voice " << v);
        CHECK (o.getDetunePosition (v) == Approx (flipped[v] ? -unflipped : unflipped).epsilon (0.03).margin (1e-6));
        CHECK ((o.getPanOffset (v) < 0.0f) == (v < 8));
    }

    // Neighbouring voices start 0.1 / 16 of a cycle apart without phase randomness.
    const uint32_t spacing = o.getPhase (1) - o.getPhase (0);
    CHECK ((double) spacing == Approx (4294000128.0 * 0.1 / 16).epsilon (1e-6));
}

TEST_CASE ("A drift-free voice plays its pitch and levels follow the brightness", "[dravo][unison]")
{
    OscillatorSettings s;
    setPlainVoice (s, 54.0f); // cap 185 Hz: one harmonic of 130.8 Hz
    OscillatorInstance o;
    o.noteOn (&s, true);
    // Two seconds contain about 260 cycles, enough to measure the pitch to 0.1 percent. The single
    // voice has no pan offset, so both channels must match bit for bit.
    const auto out = play (o, 44100.0f, 88200);
    CHECK (o.getCurrentLevel() == 1);
    CHECK (measureFrequency (out.left, 44100.0) == Approx (8.175799 * 16).epsilon (0.001));
    CHECK (out.left == out.right);

    struct Case
    {
        float brightness, octave, rate;
        int level;
    };

    // The level is the number of harmonics that fit below a cap. The octave counts from 8.18 Hz,
    // so octave 4 is 130.8 Hz. Brightness 40 is 82.4 Hz, below the fundamental, which gives level
    // 0 and silence. Brightness 182 is far above the audio range, so other limits apply: at 32 kHz
    // half the rate allows 16000 / 130.8 = 122 harmonics, and at 44.1 kHz level 152 ends just
    // under 20 kHz. At octave 0 the count stops at 255.
    for (const auto c : { Case { 40.0f, 4.0f, 44100.0f, 0 },
                          Case { 182.0f, 0.0f, 44100.0f, 255 },
                          Case { 182.0f, 4.0f, 44100.0f, 152 },
                          Case { 182.0f, 4.0f, 32000.0f, 122 } })
    {
        OscillatorSettings t;
        setPlainVoice (t, c.brightness);
        t.setParameter (OscillatorSettings::octave, c.octave);
        OscillatorInstance p;
        p.noteOn (&t, true);
        const auto x = play (p, c.rate, 256);
        INFO ("brightness " << c.brightness << ", octave " << c.octave << ", rate " << c.rate);
        CHECK (p.getCurrentLevel() == c.level);

        if (c.level == 0)
            CHECK (peakOf (x.left) < 1e-4f);
        else
            CHECK (peakOf (x.left) > 0.01f);
    }
}

TEST_CASE ("A level change crossfades without a step", "[dravo][unison]")
{
    // Two identical notes, block by block; the first one's brightness rises by five octaves at block
    // 64. The crossfade starts from the old cycle (no step) and lasts max (0.03 / (|delta| + 1), 0.0008) s.
    OscillatorSettings s;
    setPlainVoice (s, 54.0f);
    s.setParameter (OscillatorSettings::octave, 2.0f);
    OscillatorInstance switched, steady;
    // Equal seeds give both notes the same random start, so until block 64 they must agree bit for
    // bit. Any later difference then comes from the change of brightness alone.
    switched.setRandomSeed (3);
    steady.setRandomSeed (3);
    switched.noteOn (&s, true);
    steady.noteOn (&s, true);

    constexpr int block = OscillatorInstance::blockSize;
    const std::vector<float> plain (6 * block, 0.0f);
    std::vector<float> brighter (plain);
    // The first value of row 2 adds 60 semitones to the brightness, and the other rows stay at
    // zero.
    brighter[2 * block] = 60.0f;
    std::vector<float> differences;
    int fadeBlocks = 0;

    for (int b = 0; b < 80; ++b)
    {
        const auto x = play (switched, 44100.0f, block, b >= 64 ? brighter : plain);
        const auto y = play (steady, 44100.0f, block, plain);
        // The state is read after the block is rendered, so this counts the blocks that end while
        // the fade is still running.
        fadeBlocks += switched.getState() == 2 ? 1 : 0;

        if (b >= 64)
            for (int n = 0; n < block; ++n)
                differences.push_back (std::abs (x.left[(size_t) n] - y.left[(size_t) n]));
        else
            REQUIRE (x.left == y.left);
    }

    CHECK (switched.getCurrentLevel() > 20);
    CHECK (steady.getCurrentLevel() == 5);
    CHECK (fadeBlocks == 1); // 0.0008 s: 35 samples, ending in the second block

    const float largest = *std::max_element (differences.begin(), differences.end());
    // The limits below are fractions of the largest difference, so they mean something only if the
    // change is clearly audible in the output. Index 0 is the first sample of block 64, where the
    // fade must still give the old cycle.
    REQUIRE (largest > 0.01f);
    CHECK (differences[0] < 1e-6f);
    CHECK (differences[1] < 0.01f * largest);
    CHECK (differences[4] < 0.1f * largest);
}

TEST_CASE ("The noise holds each value for its period", "[dravo][unison]")
{
    OscillatorSettings s;
    s.setParameter (OscillatorSettings::type, 1.0f);
    OscillatorInstance o;
    // A seed of its own, not the next of the process-wide sequence (which depends on the instances
    // made before): with about one seed in 150 a value comes out as the float before it, and the two
    // holds would read as one.
    o.setRandomSeed (0x2545F491u);
    o.noteOn (&s, true);
    const auto out = play (o, 44100.0f, 200000);

    const double f = 8.175799 * 16 / 44100.0;
    // The step is truncated to a whole number as in a fixed-point phase: f is 0.002966, the step
    // 49765 and the period 131072 / 49765 = 2.63 samples. A hold can last only whole samples, so
    // runs of 2 and 3 alternate and both lie within one sample of the period.
    const auto step = (uint32_t) (2.0 * f * 8388608.0);
    const double period = 131072.0 / step;

    std::vector<int> runs;
    int run = 1;

    for (size_t n = 1; n < out.left.size(); ++n)
    {
        if (out.left[n] != out.left[n - 1])
        {
            runs.push_back (run);
            run = 0;
        }

        ++run;
    }

    REQUIRE (runs.size() > 10);

    // The first run is left out because the note may begin partway through a hold. The last one is
    // cut off by the end of the buffer and was not stored.
    for (size_t i = 1; i < runs.size(); ++i)
        CHECK (std::abs (runs[i] - period) < 1.0);

    CHECK (peakOf (out.left) <= 0.25f);
    CHECK (out.left == out.right);
}

TEST_CASE ("Nothing is added before a note-on, after releasing memory, or when off", "[dravo][unison]")
{
    OscillatorSettings s;
    OscillatorInstance o;
    CHECK (peakOf (play (o, 44100.0f, 100).left) == 0.0f);

    std::vector<float> left (100), right (100);
    // These entry points take the settings directly, so they can be reached without a note-on and
    // need the guard themselves.
    o.processAccumWave (&s, 44100.0f, nullptr, left.data(), right.data(), 100);
    o.processAccumNoise (&s, 44100.0f, nullptr, left.data(), right.data(), 100);
    CHECK (peakOf (left) == 0.0f);

    o.noteOn (&s, true);
    CHECK (peakOf (play (o, 44100.0f, 100).left) > 0.0f);

    // The instance reads the settings while it plays, so 0.4 silences a running note without a new
    // note-on. It also means that the settings must outlive the instance, which the order of the
    // declarations ensures here.
    s.setParameter (OscillatorSettings::on, 0.4f);
    CHECK (peakOf (play (o, 44100.0f, 100).left) == 0.0f);
    s.setParameter (OscillatorSettings::on, 1.0f);

    // Releasing the memory takes the waves away from a note that is still held. The instance must
    // notice this and add nothing, and even a fresh note-on does not bring the sound back.
    s.releaseMemory();
    CHECK (peakOf (play (o, 44100.0f, 100).left) == 0.0f);
    o.noteOn (&s, true);
    CHECK (peakOf (play (o, 44100.0f, 100).left) == 0.0f);
}

TEST_CASE ("Extreme settings and rates give finite output", "[dravo][unison]")
{
    struct Case
    {
        int parameter;
        float value;
    };

    // GENERATE runs the whole test again for each case, and each run goes through all five rates,
    // including zero and a negative one, where a division by the rate would give infinity or NaN.
    const auto c = GENERATE (Case { OscillatorSettings::voices, -3.0f },
                             Case { OscillatorSettings::voices, 1000.0f },
                             Case { OscillatorSettings::quantise, 2.0f },
                             Case { OscillatorSettings::quantise, 1.158f },
                             Case { OscillatorSettings::startPhase, 5.0f },
                             Case { OscillatorSettings::startPhase, -3.0f },
                             Case { OscillatorSettings::octave, 40.0f },
                             Case { OscillatorSettings::octave, -40.0f },
                             Case { OscillatorSettings::octave, 1.0e30f },
                             Case { OscillatorSettings::bend, 100.0f },
                             Case { OscillatorSettings::bend, -100.0f },
                             Case { OscillatorSettings::fold, -7.3f },
                             Case { OscillatorSettings::wrap, 1.0e9f },
                             Case { OscillatorSettings::highpass, 10.0f },
                             Case { OscillatorSettings::lowpass, 5.0f },
                             Case { OscillatorSettings::lowpass, -5.0f },
                             Case { OscillatorSettings::saturation, 100.0f },
                             Case { OscillatorSettings::saturation, -100.0f },
                             Case { OscillatorSettings::octaveOffset, -1.0e9f },
                             Case { OscillatorSettings::octaveMix, 1.0f },
                             Case { OscillatorSettings::fundamental, 1.0f },
                             Case { OscillatorSettings::phaseMode, 2.0f },
                             Case { OscillatorSettings::sourceWave, 99.0f },
                             Case { OscillatorSettings::brightness, 1.0e6f },
                             Case { OscillatorSettings::detune, 1.0e6f },
                             Case { OscillatorSettings::drift, 1.0e3f },
                             Case { OscillatorSettings::type, 1.0f },
                             Case { OscillatorSettings::level, std::numeric_limits<float>::quiet_NaN() });

    for (const float rate : { 8000.0f, 44100.0f, 384000.0f, 0.0f, -1.0f })
    {
        OscillatorSettings s;
        // Sixteen voices are set first so that the cases run under full load, while the two cases
        // that change the voice count still override it.
        s.setParameter (OscillatorSettings::voices, 16.0f);
        s.setParameter (c.parameter, c.value);
        OscillatorInstance o;
        o.noteOn (&s, true);
        std::vector<float> rows (6 * 1000, 0.0f);
        // A huge modulation value at the start of row 4 strikes the second call, which continues
        // the note of the first. The change therefore meets an oscillator that is already running.
        rows[4 * 1000] = 1.0e6f;
        const auto a = play (o, rate, 1000);
        const auto b = play (o, rate, 1000, rows);
        INFO ("parameter " << c.parameter << " = " << c.value << " at " << rate);
        CHECK (allFinite (a.left));
        CHECK (allFinite (a.right));
        CHECK (allFinite (b.left));
        CHECK (allFinite (b.right));
    }
}
