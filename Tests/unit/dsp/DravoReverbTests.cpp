// The feedback-delay-network reverb: prime delays, output vectors, damping and correction gains,
// guarded setters, and the measured tail (decay time per band, decorrelated channels).

#include <catch2/catch.hpp>

#include <dravo/dravo.h>

#include "FilterTestHelpers.h"

#include <cmath>
#include <limits>
#include <vector>

namespace
{
// NaN fails every ordered comparison, so a guard that only asks whether a value is too small or
// too large would let it through. That is why the setter tests pass it beside ordinary
// out-of-range numbers.
const double notANumber = std::numeric_limits<double>::quiet_NaN();
const double infinity = std::numeric_limits<double>::infinity();

struct Tail
{
    std::vector<double> left, right;
};

// Feeds a unit impulse to both channels at n = 0 and then silence. The reverb is not cleared
// first, so sound left from an earlier call adds to the result and this call leaves its own tail
// inside. Some tests call it only for that.
Tail impulseTail (Dravo::Reverb& reverb, int length)
{
    Tail t { std::vector<double> ((size_t) length), std::vector<double> ((size_t) length) };

    for (int n = 0; n < length; ++n)
    {
        double l = n == 0 ? 1.0 : 0.0, r = n == 0 ? 1.0 : 0.0;
        reverb.getSampleFrameStereo (&l, &r);
        t.left[(size_t) n] = l;
        t.right[(size_t) n] = r;
    }

    return t;
}

double energy (const std::vector<double>& x, size_t from = 0)
{
    double sum = 0.0;

    for (size_t n = from; n < x.size(); ++n)
        sum += x[n] * x[n];

    return sum;
}

// The decay time (60 dB) of the signal's band around the centre (two one-octave bandpasses in
// series), from the slope of the Schroeder backward integral between -5 and -35 dB.
double bandDecayTime (const std::vector<double>& h, double centre, double rate)
{
    Dravo::TwoPoleFilter band1, band2;

    for (auto* b : { &band1, &band2 })
    {
        b->setSampleRate (rate);
        b->setParameters (Dravo::TwoPoleFilter::BANDPASS, centre, 0.0, 1.0);
    }

    std::vector<double> filtered (h.size());

    for (size_t n = 0; n < h.size(); ++n)
    {
        // Only the left path carries the signal. The filters work in place and keep state, so the
        // samples must go through in time order.
        double l = h[n], r = 0.0;
        band1.getSampleFrameStereo (&l, &r);
        band2.getSampleFrameStereo (&l, &r);
        filtered[n] = l;
    }

    std::vector<double> edc (h.size());
    double sum = 0.0;

    // The test runs before the decrement, so the body sees size - 1 down to 0 and the unsigned
    // index never wraps inside it.
    for (size_t n = h.size(); n-- > 0;)
    {
        sum += filtered[n] * filtered[n];
        edc[n] = sum;
    }

    // The input needs at least one sample. Silence makes the ratio 0 / 0, a NaN that passes
    // neither threshold, so both times stay at -1 and the result is 0.
    const double total = edc[0];
    double t5 = -1.0, t35 = -1.0;

    for (size_t n = 0; n < edc.size(); ++n)
    {
        const double db = 10.0 * std::log10 (edc[n] / total);

        if (t5 < 0.0 && db <= -5.0)
            t5 = (double) n / rate;

        if (t35 < 0.0 && db <= -35.0)
        {
            t35 = (double) n / rate;
            break;
        }
    }

    // The 30 dB between the two marks is doubled to give 60 dB: marks at 0.1 s and 0.6 s yield 1.0
    // s.
    return 2.0 * (t35 - t5);
}
} // namespace

//==============================================================================
TEST_CASE ("Reverb: prime delays, read positions and output vectors", "[dravo][reverb]")
{
    // The capacity is shared by 16 lines, so each holds 2273 samples, exactly the longest expected
    // delay.
    Dravo::Reverb reverb (16 * 2273);
    const int expected[16] = { 997,  1051, 1117, 1181, 1249, 1319, 1381, 1471,
                               1549, 1637, 1723, 1823, 1931, 2039, 2153, 2273 };

    for (int k = 0; k < 16; ++k)
    {
        CAPTURE (k);
        CHECK (reverb.getDelay (k) == expected[k]);
        const int read = reverb.getReadPosition (k);
        // Adding 2273 keeps the dividend from going negative once the write position has wrapped.
        // For k = 15 the delay equals the line length, so read and write positions coincide and
        // both sides are 0.
        CHECK ((reverb.getWritePosition() - read + 2273) % 2273 == expected[k] % 2273);
        CHECK (reverb.getOutputVectorLeft (k)
               == Approx ((k % 4 == 0   ? 1.0
                           : k % 4 == 2 ? -1.0
                                        : 0.5)
                          * 997.0 / expected[k]));
        CHECK (reverb.getOutputVectorRight (k)
               == Approx ((k % 4 == 1   ? -1.0
                           : k % 4 == 3 ? 1.0
                                        : 0.5)
                          * 997.0 / expected[k]));
    }

    SECTION ("short lines limit the delays; entry 0 of the output vectors stays 1 and 0.5")
    {
        Dravo::Reverb shortLines (16 * 1200);

        // The first four delays, up to 1181, fit and stay prime; the other twelve are cut to 1200.
        for (int k = 0; k < 16; ++k)
            CHECK (shortLines.getDelay (k) == std::min (expected[k], 1200));

        shortLines.setReferenceDelayTime (50.0);
        CHECK (shortLines.getOutputVectorLeft (0) == 1.0);
        CHECK (shortLines.getOutputVectorRight (0) == 0.5);
    }

    SECTION ("a capacity below 16 still gives lines of one sample")
    {
        // Integer division by 16 gives 0, 0 and -6 here, so the length has to be raised to 1.
        for (int capacity : { 0, 15, -100 })
        {
            Dravo::Reverb tiny (capacity);
            CHECK (tiny.getLineLength() == 1);

            for (int k = 0; k < 16; ++k)
                CHECK (tiny.getDelay (k) == 1);

            const auto tail = impulseTail (tiny, 2000);
            // One infinite or NaN sample makes the whole sum non-finite, so a single check covers
            // the tail.
            CHECK (std::isfinite (energy (tail.left)));
        }
    }

    SECTION ("extreme rates stay inside the prime table")
    {
        Dravo::Reverb large (16 * 200000);
        // The default reference time would ask for about 2.3e10 samples, more than a 32-bit int
        // holds. Lines of 200000 samples leave the prime table as the only limit.
        large.setSampleRate (1.0e12);

        for (int k = 0; k < 16; ++k)
            CHECK (large.getDelay (k) == 104729);

        large.setSampleRate (1.0e-3);

        for (int k = 0; k < 16; ++k)
            CHECK (large.getDelay (k) == 2);
    }
}

TEST_CASE ("Reverb: damping and correction gains", "[dravo][reverb]")
{
    Dravo::Reverb reverb (16 * 2273);
    // The default scale is a float, and widening it gives a value slightly off the double 0.3. The
    // plain literal would miss the 1e-12 tolerance.
    const double th = (double) 0.3f * 3.0;

    for (int k = 0; k < 16; ++k)
    {
        const auto& f = reverb.getDampingFilter (k);
        const double d = reverb.getDelay (k);
        // Each pass through a line of d samples must lose its share of 60 dB over 3 s. For d = 997
        // this is 10^(-2991 / 132300), about 0.949.
        const double gm = std::pow (10.0, -3.0 * d / (3.0 * 44100.0));
        CHECK (f.getGlobalGainFactor() == Approx (gm).epsilon (1e-12));
        CHECK (f.getLowGainFactor() == Approx (1.0).epsilon (1e-12));
        // The high gain is relative to the global one. For d = 997 the 0.9 s decay needs about
        // 0.841 per pass, so the factor is 0.841 / 0.949, about 0.886.
        CHECK (f.getHighGainFactor() == Approx (std::pow (10.0, -3.0 * d / (th * 44100.0)) / gm).epsilon (1e-12));
        CHECK (f.getLowCrossoverFreq() == 250.0);
        CHECK (f.getHighCrossoverFreq() == 4000.0);
    }

    for (int c = 0; c < 2; ++c)
    {
        const auto& f = reverb.getCorrectionFilter (c);
        // Tail energy grows with decay time, so amplitude is divided by its square root. The high
        // factor is again relative: 0.577 * 1.826 is about 1.054, or 1 / sqrt(0.9).
        CHECK (f.getGlobalGainFactor() == Approx (1.0 / std::sqrt (3.0)));
        CHECK (f.getLowGainFactor() == Approx (1.0));
        CHECK (f.getHighGainFactor() == Approx (1.0 / std::sqrt ((double) 0.3f)));
    }
}

TEST_CASE ("Reverb: guarded setters, unchanged values keep the tail", "[dravo][reverb]")
{
    Dravo::Reverb reverb (16 * 4000);

    // Values outside the ranges change nothing.
    for (double v : { 0.5, 150.0, notANumber, infinity })
        reverb.setReferenceDelayTime (v);

    for (double v : { 0.0, -1.0, notANumber, infinity })
    {
        reverb.setMidReverbTime (v);
        reverb.setLowReverbTimeScale (v);
        reverb.setHighReverbTimeScale (v);
    }

    for (double v : { 10.0, 30000.0, notANumber })
    {
        reverb.setLowCrossoverFreq (v);
        reverb.setHighCrossoverFreq (v);
    }

    for (double v : { 0.0, -44100.0, notANumber, infinity })
        reverb.setSampleRate (v);

    // This is 1000 samples at 44100 Hz, in milliseconds. Exact comparison shows that no rejected
    // value was stored.
    CHECK (reverb.getReferenceDelayTime() == 22.675736961451246);
    CHECK (reverb.getMidReverbTime() == 3.0);
    CHECK (reverb.getLowReverbTimeScale() == 1.0);
    CHECK (reverb.getHighReverbTimeScale() == (double) 0.3f);
    CHECK (reverb.getLowCrossoverFreq() == 250.0);
    CHECK (reverb.getHighCrossoverFreq() == 4000.0);
    CHECK (reverb.getSampleRate() == 44100.0);
    CHECK (reverb.getDelay (0) == 997);

    SECTION ("wet cutoffs are limited to the nearest end")
    {
        // Unlike the crossover setters, these clamp instead of rejecting. NaN has no nearest end,
        // so it leaves the old cutoff in place.
        reverb.setWetHighpassCutoff (-50.0);
        reverb.setWetLowpassCutoff (50000.0);
        CHECK (reverb.getWetFilter (0).getHighpassCutoff() == 0.0);
        CHECK (reverb.getWetFilter (1).getLowpassCutoff() == 20000.0);
        reverb.setWetHighpassCutoff (notANumber);
        CHECK (reverb.getWetFilter (0).getHighpassCutoff() == 0.0);

        const auto tail = impulseTail (reverb, 20000);
        CHECK (energy (tail.left, 10000) > 1.0e-3); // not silenced
    }

    SECTION ("equal values neither recompute nor clear; a new delay clears")
    {
        impulseTail (reverb, 5000);
        reverb.setReferenceDelayTime (reverb.getReferenceDelayTime());
        reverb.setMidReverbTime (3.0);
        reverb.setSampleRate (44100.0);
        reverb.setLowCrossoverFreq (250.0);

        // With silence going in, a nonzero output can only come from the tail already stored.
        double l = 0.0, r = 0.0;
        reverb.getSampleFrameStereo (&l, &r);
        CHECK (l != 0.0);

        reverb.setReferenceDelayTime (30.0);
        double sum = 0.0;

        // 5000 silent samples outlast the 4000 samples a line can hold, so any leftover would have
        // come out. Absolute values keep opposite signs from cancelling.
        for (int n = 0; n < 5000; ++n)
        {
            double a = 0.0, b = 0.0;
            reverb.getSampleFrameStereo (&a, &b);
            sum += std::abs (a) + std::abs (b);
        }

        CHECK (sum == 0.0);
    }

    SECTION ("reset clears the tail but keeps the positions")
    {
        impulseTail (reverb, 3000);
        const int write = reverb.getWritePosition();
        reverb.reset();
        CHECK (reverb.getWritePosition() == write);
        double l = 0.0, r = 0.0;
        reverb.getSampleFrameStereo (&l, &r);
        CHECK (l == 0.0);
        CHECK (r == 0.0);
    }

    SECTION ("pre-delay moves the first reflection")
    {
        reverb.setWetPinkingSwitch (false);
        reverb.setPreDelay (10.0);
        CHECK (reverb.getPreDelayLine (0).getDelayInSamples() == 441);
        const auto tail = impulseTail (reverb, 2000);
        int first = -1;

        for (size_t n = 0; n < tail.left.size() && first < 0; ++n)
            if (tail.left[n] != 0.0)
                first = (int) n;

        CHECK (first == 441 + 997);
    }
}

TEST_CASE ("Reverb: measured decay per band and decorrelated channels", "[dravo][reverb]")
{
    const double rate = 44100.0;
    Dravo::Reverb reverb (16 * 8192);
    reverb.setMidReverbTime (1.0);
    reverb.setWetPinkingSwitch (false);
    // 1.6 s outlasts the 1 s decay, so the -35 dB mark, near 0.58 s, falls well before the
    // recording ends.
    const auto tail = impulseTail (reverb, (int) (1.6 * rate));

    const double mid = bandDecayTime (tail.left, 500.0, rate);
    const double high = bandDecayTime (tail.left, 8000.0, rate);
    CHECK (mid == Approx (1.0).epsilon (0.1));
    // 8000 Hz lies an octave above the default crossover, where the decay time is scaled by 0.3;
    // the 0.6 bound leaves room around that.
    CHECK (high < 0.6 * mid);
    CHECK (bandDecayTime (tail.right, 500.0, rate) == Approx (1.0).epsilon (0.1));

    // The two tails are decorrelated after the first reflections.
    const size_t from = (size_t) (0.05 * rate);
    double lr = 0.0;

    for (size_t n = from; n < tail.left.size(); ++n)
        lr += tail.left[n] * tail.right[n];

    // Dividing by both energies makes the level drop out: identical channels would give 1,
    // unrelated ones a value near 0.
    CHECK (std::abs (lr) / std::sqrt (energy (tail.left, from) * energy (tail.right, from)) < 0.2);

    SECTION ("the swap switch exchanges the channels")
    {
        reverb.assignRelativeDelayTimes(); // clears
        reverb.setStereoSwapSwitch (true);
        const auto swapped = impulseTail (reverb, 3000);
        // The comparison is exact, which works only because the lines were emptied before the
        // second impulse.
        CHECK (swapped.left == std::vector<double> (tail.right.begin(), tail.right.begin() + 3000));
    }
}

TEST_CASE ("Reverb: finite output at extreme settings", "[dravo][reverb]")
{
    struct Setting
    {
        double midTime, lowScale, highScale, rate, reference;
    };
    // The scales multiply the mid time, so the third row asks for 1e12 s in the lows and 1 s in
    // the highs. In the last row 100 ms is 38400 samples, far beyond the 4096 a line holds.
    const Setting settings[] = {
        { 1.0e-6, 1.0, 1.0, 44100.0, 22.0 },    { 1.0e6, 1.0, 1.0, 44100.0, 22.0 },
        { 1.0e6, 1.0e6, 1.0e-6, 44100.0, 1.0 }, { 2.0, 1.0e-6, 1.0e6, 8000.0, 100.0 },
        { 2.0, 1.0, 0.3, 384000.0, 100.0 },
    };
    const auto input = FilterTestHelpers::noise (20000);

    for (const auto& s : settings)
    {
        CAPTURE (s.midTime, s.lowScale, s.highScale, s.rate, s.reference);
        Dravo::Reverb reverb (16 * 4096);
        reverb.setSampleRate (s.rate);
        reverb.setReferenceDelayTime (s.reference);
        reverb.setMidReverbTime (s.midTime);
        reverb.setLowReverbTimeScale (s.lowScale);
        reverb.setHighReverbTimeScale (s.highScale);
        reverb.setLowCrossoverFreq (20.0);
        // At the 8000 Hz rate this crossover lies above half the sample rate.
        reverb.setHighCrossoverFreq (20000.0);
        bool finite = true;

        for (size_t n = 0; n < input.size(); ++n)
        {
            // The left input stops halfway, so the second half shows whether the feedback grows by
            // itself. The right channel gets a single impulse.
            double l = n < 10000 ? input[n] : 0.0, r = n == 0 ? 1.0 : 0.0;
            reverb.getSampleFrameStereo (&l, &r);
            finite = finite && std::isfinite (l) && std::isfinite (r) && std::abs (l) < 1.0e6;
        }

        CHECK (finite);
    }
}
