// Sine, blend and low-frequency oscillators: start values, retuning without a jump or a turn,
// frequencies by counted zero crossings, band-limiting of the blend oscillator measured against the
// harmonics of its frequency, the LFO's phase and increment arithmetic, and hostile settings.

#include <catch2/catch.hpp>

#include <dravo/dravo.h>

#include "TestRender.h"

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

namespace
{
// Full double precision matters here, because the sine checks below compare with relative
// tolerances down to 1e-15.
constexpr double pi = 3.14159265358979323846;

// Frequency from the rising zero crossings of a signal.
double measureFrequency (const std::vector<double>& x, double sampleRate)
{
    // The helper is handed float samples, so the doubles are narrowed into a copy that lives until
    // the call returns.
    const std::vector<float> samples (x.begin(), x.end());
    return TestRender::frequency (samples.data(), (int) samples.size(), sampleRate);
}

// Calls `next` once per element, front to back, so an oscillator captured by reference advances by
// exactly `length` samples and keeps its state for whatever is read from it afterwards.
std::vector<double> render (int length, const std::function<double()>& next)
{
    std::vector<double> x ((size_t) length);

    for (auto& v : x)
        v = next();

    return x;
}
} // namespace

TEST_CASE ("Sine oscillator: start values, setters and triggers", "[dravo][oscillator]")
{
    Dravo::SineOscillator s;
    // This is 2 * pi * 1000 / 44100: a new oscillator stands at 1000 Hz and a rate of 44100 Hz.
    // Its first sample is sin (0), not sin (w), so the phase advances after the output is taken.
    const double w = 0.14247585730565954;
    CHECK (s.getOmega() == Approx (w).epsilon (1e-15));
    CHECK (s.getSample() == Approx (0.0).margin (1e-15));
    CHECK (s.getSample() == Approx (std::sin (w)).epsilon (1e-14));
    CHECK (s.getSample() == Approx (std::sin (2 * w)).epsilon (1e-14));

    // Zero and NaN are refused as a whole: both the stored frequency and the omega derived from it
    // stay at their old values.
    s.setFrequency (0.0);
    s.setFrequency (std::numeric_limits<double>::quiet_NaN());
    CHECK (s.getFrequency() == 1000.0);
    CHECK (s.getOmega() == Approx (w).epsilon (1e-15));

    // The phase is in radians here, while the blend oscillator and the LFO below take degrees.
    // After trigger() the first sample is sin (pi / 2) = 1.
    s.setStartPhase (pi / 2);
    s.trigger();
    CHECK (s.getSample() == Approx (1.0).epsilon (1e-14));

    // Omega and frequency are two views of one setting, so setting omega must move the frequency
    // too: 44100 * 0.25 / (2 pi) is about 1754.7 Hz.
    s.setOmega (0.25);
    CHECK (s.getFrequency() == Approx (44100.0 * 0.25 / (2 * pi)));
}

TEST_CASE ("Sine oscillator: frequencies and a retune that keeps value and direction", "[dravo][oscillator]")
{
    for (const double rate : { 8000.0, 44100.0, 384000.0 })
    {
        Dravo::SineOscillator s;
        s.setSampleRate (rate);
        s.setFrequency (441.0);
        s.trigger();
        // One second of signal holds about 441 cycles at each rate, and the tolerance of 0.001
        // allows an error of about 0.44 Hz.
        const auto x = render ((int) rate, [&] { return s.getSample(); });
        CHECK (measureFrequency (x, rate) == Approx (441.0).epsilon (0.001));
    }

    // The phases lie far enough from a turning point that the four samples read below keep one
    // direction. From 2.0 they fall at 2.0, 2.14, 2.28 and, with the larger step of 1500 Hz, 2.50,
    // still short of 3 pi / 2.
    for (const double startPhase : { 0.3, 2.0, 4.0, 5.5 }) // rising, falling, falling, rising
    {
        Dravo::SineOscillator s;
        s.setStartPhase (startPhase);
        s.trigger();
        double previous = s.getSample();
        double current = s.getSample();
        const bool rising = current > previous;

        // The copy carries the running state, so it yields the sample that would have come next
        // without the retune, while `s` itself stays where it is.
        Dravo::SineOscillator reference = s;
        const double expected = reference.getSample();

        s.setFrequency (1500.0);
        const double next = s.getSample();
        // The first sample after the retune must equal the one at the old frequency; the new step
        // shows from the sample after it. The two direction checks catch a state that restarts on
        // the wrong slope of the sine.
        CHECK (next == Approx (expected).margin (1e-12));
        CHECK ((next > current) == rising);
        CHECK ((s.getSample() > next) == rising);
    }
}

TEST_CASE ("Blend oscillator: setters, start phase and table choice", "[dravo][oscillator]")
{
    Dravo::BlendOscillator b;
    // The increment counts table positions per sample: 2048 * 440 / 44100 = 20.43 for the default
    // of 440 Hz and a cycle of 2048 positions.
    CHECK (b.getIncrement() == Approx (20.433560090702947));

    // Degrees go in and table positions come out: 90 / 360 * 2048 = 512. setPhase() counts from
    // the start phase, so 10 gives 522, and 400 degrees is out of range and leaves 512.
    b.setStartPhase (90.0);
    CHECK (b.getStartPhase() == 512.0);
    b.setPhase (10.0);
    CHECK (b.getPhase() == 522.0);
    b.setStartPhase (400.0);
    CHECK (b.getStartPhase() == 512.0);
    b.resetPhase();
    CHECK (b.getPhase() == 512.0);

    // Without sources the output is silent; setting their waveforms then does nothing.
    b.setWaveForm1 (3);
    CHECK (b.getSample (0.5) == 0.0);

    Dravo::MipMappedWaveTable saw, square;
    saw.setWaveform (Dravo::MipMappedWaveTable::saw);
    // The oscillator is given pointers to tables that belong to the test, and setWaveForm2()
    // changes the caller's table itself, as the check on `square` shows.
    b.setWaveTable1 (&saw);
    b.setWaveTable2 (&square);
    b.setWaveForm2 (Dravo::MipMappedWaveTable::square);
    CHECK (square.getWaveform() == Dravo::MipMappedWaveTable::square);

    struct Case
    {
        double frequency;
        int table;
    };

    // The first four indices equal the rounded-up base-2 logarithm of the increment: 30 Hz steps
    // 1.39 positions and takes table 1, 1000 Hz steps 46.4 and takes 6, 10000 Hz steps 464 and
    // takes 9. At 30000 Hz that rule would give 11, but the expected index stops at 10.
    for (const auto c :
         { Case { 20.0, 0 }, Case { 30.0, 1 }, Case { 1000.0, 6 }, Case { 10000.0, 9 }, Case { 30000.0, 10 } })
    {
        b.setFrequency (c.frequency);
        CHECK (b.getTableIndex() == c.table);
    }

    // Extreme rates and frequencies: finite output, reads inside the tables.
    for (const double rate : { 8000.0, 384000.0 })
        for (const double frequency : { 0.0, 1.0e-9, 0.49 * rate, rate, 1.0e12 })
        {
            // The loop never calls resetPhase(), so these cases follow each other on one running
            // oscillator. A blend of 0.5 involves both tables.
            b.setSampleRate (rate);
            b.setFrequency (frequency);

            for (int n = 0; n < 3000; ++n)
                REQUIRE (std::isfinite (b.getSample (0.5)));
        }
}

TEST_CASE ("Blend oscillator: frequency and nothing off the harmonics above -60 dB", "[dravo][oscillator]")
{
    const double rate = 44100.0;
    constexpr int length = 16384;
    Dravo::MipMappedWaveTable saw, sine;
    saw.setWaveform (Dravo::MipMappedWaveTable::saw);

    for (const double frequency : { 20.0, 110.0, 440.0, 1234.5, 3000.0, 10000.0 })
    {
        // A new oscillator for each frequency; the tables are shared, since nothing here changes
        // them after the saw is set.
        Dravo::BlendOscillator b;
        b.setWaveTable1 (&saw);
        b.setWaveTable2 (&sine);
        b.setFrequency (frequency);
        b.resetPhase();
        const auto x = render (length, [&] { return b.getSample (0.0); });

        // Blackman-Harris window: leakage sidelobes below -92 dB.
        std::vector<Dravo::Complex> spectrum (length);

        for (int n = 0; n < length; ++n)
        {
            // At n = 0 the window is 0.35875 - 0.48829 + 0.14128 - 0.01168 = 0.00006, so the cut
            // ends of the signal, which rarely holds a whole number of cycles, hardly leak into
            // other bins.
            const double t = 2 * pi * n / length;
            const double w = 0.35875 - 0.48829 * std::cos (t) + 0.14128 * std::cos (2 * t) - 0.01168 * std::cos (3 * t);
            spectrum[(size_t) n] = Dravo::Complex (x[(size_t) n] * w, 0.0);
        }

        Dravo::FourierTransformerRadix2 t;
        t.setBlockSize (length);
        t.transformComplexBufferInPlace (spectrum.data());

        // A bin is 44100 / 16384 = 2.69 Hz wide, so 440 Hz falls at 163.5 and the peak is searched
        // around its rounded bin. At 20 Hz the search starts at bin 7 - 3 = 4; a much lower
        // frequency would make the index negative.
        const double binWidth = rate / length;
        const int fundamentalBin = (int) std::lround (frequency / binWidth);
        double fundamental = 0.0;

        for (int k = fundamentalBin - 3; k <= fundamentalBin + 3; ++k)
            fundamental = std::max (fundamental, spectrum[(size_t) k].getRadius());

        double worstOff = 0.0;

        for (int k = 1; k < length / 2; ++k)
        {
            const double f = k * binWidth;
            // Aliases betray themselves by missing the harmonic grid: the 18th harmonic of 1234.5
            // Hz, 22221 Hz, would fold to 21879 Hz, 342 Hz from the nearest multiple. Bins below
            // half the fundamental round to harmonic 0 and always count as off.
            const double harmonic = std::round (f / frequency) * frequency;

            if (std::abs (f - harmonic) > 6 * binWidth || harmonic == 0.0)
                worstOff = std::max (worstOff, spectrum[(size_t) k].getRadius());
        }

        INFO ("frequency " << frequency);
        CHECK (20.0 * std::log10 (worstOff / fundamental) < -60.0);

        // Blend 1.0 reads the second table, which was left at its default waveform. The 20 Hz case
        // is skipped; its second of signal would hold just 20 cycles.
        if (frequency >= 110.0)
            CHECK (measureFrequency (render ((int) rate, [&] { return b.getSample (1.0); }), rate)
                   == Approx (frequency).epsilon (0.001));
    }
}

TEST_CASE ("LFO: increments, phases and frequencies", "[dravo][oscillator]")
{
    Dravo::LowFrequencyOscillator lfo;
    CHECK (lfo.getFrequency() == Approx (8.0));

    // Without tempo sync the cycle length is in seconds, so 1.0 gives 2048 / 44100 = 0.046
    // positions per sample, kept as integer part 0 and a fraction. With sync on, the same 1.0
    // means one beat, which lasts one second at 60 BPM.
    lfo.setTempoSync (false);
    lfo.setCycleLength (1.0);
    CHECK (lfo.getIncrementPosition() == 0);
    CHECK (lfo.getIncrementFraction() == Approx (2048.0 / 44100.0));

    lfo.setTempoSync (true);
    lfo.setBeatsPerMinute (60.0);
    CHECK (lfo.getFrequency() == Approx (1.0));

    lfo.triggerWithPhase (90.0);
    CHECK (lfo.getPhasePosition() == 512);
    CHECK (lfo.getPhaseFraction() == 0.0);
    // The position is split as well: 0.1 degrees is 0.569 positions, so integer 0 and fraction
    // 0.569. Angles outside one turn wrap, and -270 and 810 both land on 90 degrees, position 512.
    lfo.triggerWithPhase (0.1);
    CHECK (lfo.getPhasePosition() == 0);
    CHECK (lfo.getPhaseFraction() == Approx (0.1 / 360.0 * 2048.0));
    lfo.triggerWithPhase (-270.0);
    CHECK (lfo.getPhasePosition() == 512);
    lfo.triggerWithPhase (720.0 + 90.0);
    CHECK (lfo.getPhasePosition() == 512);

    // A zero or negative length or tempo has no frequency, so each is ignored and 1 Hz remains.
    lfo.setCycleLength (0.0);
    lfo.setCycleLength (-1.0);
    lfo.setBeatsPerMinute (0.0);
    CHECK (lfo.getFrequency() == Approx (1.0));

    SECTION ("a table already in use keeps the phase; null restores an own sine")
    {
        Dravo::WaveTable shared;
        lfo.setStartPhase (400.0); // ignored
        // Switching to a different table restarts the phase, here from 512 to 0; passing the table
        // already in use must not. The later null also makes the LFO let go of `shared`, which is
        // destroyed before it.
        lfo.setWaveTableToUse (&shared);
        CHECK (lfo.getPhasePosition() == 0);
        lfo.triggerWithPhase (90.0);
        lfo.setWaveTableToUse (&shared);
        CHECK (lfo.getPhasePosition() == 512);

        lfo.setWaveTableToUse (nullptr);
        CHECK (lfo.getWaveTable() != nullptr);
        CHECK (lfo.getWaveTable() != &shared);
        double l = 0.0, r = 0.0;
        lfo.getSampleFrameStereo (l, r);
        CHECK (std::isfinite (l));
    }
}

TEST_CASE ("LFO: output frequency, stereo phase and mute", "[dravo][oscillator]")
{
    struct Case
    {
        double cycleLength, tempo;
        bool sync;
        double frequency;
    };

    // With sync the length counts beats: 0.25 beats at 120 BPM last 0.125 s, hence 8 Hz. Without
    // it the tempo has no effect and 0.2 s gives 5 Hz.
    for (const auto c :
         { Case { 0.25, 120.0, true, 8.0 }, Case { 1.0, 60.0, true, 1.0 }, Case { 0.2, 120.0, false, 5.0 } })
    {
        Dravo::LowFrequencyOscillator lfo;
        lfo.setSampleRate (48000.0);
        lfo.setTempoSync (c.sync);
        lfo.setCycleLength (c.cycleLength);
        lfo.setBeatsPerMinute (c.tempo);
        lfo.setStereoPhase (90.0);
        lfo.reset();

        // Ten seconds, so that even the 1 Hz case has about ten cycles to count.
        std::vector<double> left (48000 * 10), right (left.size());

        for (size_t n = 0; n < left.size(); ++n)
            lfo.getSampleFrameStereo (left[n], right[n]);

        CHECK (measureFrequency (left, 48000.0) == Approx (c.frequency).epsilon (0.001));
        CHECK (right[0] == Approx (1.0).margin (1e-9)); // sine read a quarter cycle ahead
        CHECK (left[0] == Approx (0.0).margin (1e-12));
    }

    Dravo::LowFrequencyOscillator lfo;
    lfo.setMute (true);
    lfo.triggerWithPhase (90.0);
    // Both start at 1 and the phase at a sine's peak, so zeros can come from nothing but the mute.
    double l = 1.0, r = 1.0;
    lfo.getSampleFrameStereo (l, r);
    CHECK (l == 0.0);
    CHECK (r == 0.0);

    SECTION ("extreme rates stay finite")
    {
        for (const double rate : { 8000.0, 384000.0 })
        {
            lfo.setMute (false);
            lfo.setSampleRate (rate);
            lfo.setTempoSync (false);

            // The lengths push the increment to both ends: 1e-6 s at a rate of 8000 Hz passes 125
            // whole cycles per sample, 1e-300 s exceeds any integer position, and 1e9 s advances
            // by less than 1e-9 positions.
            for (const double length : { 1.0e-300, 1.0e-6, 1.0e9 })
            {
                lfo.setCycleLength (length);

                for (int n = 0; n < 5000; ++n)
                {
                    lfo.getSampleFrameStereo (l, r);
                    REQUIRE (std::isfinite (l));
                    REQUIRE (std::isfinite (r));
                }
            }
        }
    }
}
