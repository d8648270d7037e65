// The dynamics chain: followers and their coefficients, the envelope detector, the look-ahead, the
// compressor's static curve measured on steady sines, its automatic gain, and the Bessel smoother.

#include <catch2/catch.hpp>

#include <dravo/dravo.h>

#include "FilterTestHelpers.h"

#include <cmath>
#include <limits>
#include <vector>

namespace
{
constexpr double pi = 3.14159265358979323846;
const double notANumber = std::numeric_limits<double>::quiet_NaN();

double toDb (double x)
{
    return 20.0 * std::log10 (x);
}
} // namespace

TEST_CASE ("Dynamics: follower coefficients, level detector settings", "[dravo][dynamics]")
{
    // The default coefficients equal exp (-1 / n) for a time constant of n samples: 10 ms at 44100
    // Hz is n = 441, which gives 0.997735 for the attack, and 100 ms is n = 4410, which gives
    // 0.999773 for the release.
    Dravo::AttackReleaseFollower follower;
    CHECK (follower.getAttackCoefficient() == Approx (0.9977349953069204).epsilon (1e-15));
    CHECK (follower.getReleaseCoefficient() == Approx (0.9997732683378947).epsilon (1e-15));

    Dravo::LevelDetector detector;
    CHECK (detector.getMode() == 3);
    // Mode numbers outside the accepted range are ignored, so mode 3 survives both calls.
    detector.setMode (4);
    detector.setMode (-1);
    CHECK (detector.getMode() == 3);
    // A time of zero has to give a coefficient of exactly 0 rather than a division by zero, and it
    // leaves the smoother with a time constant of 0 as well.
    detector.setAttackTime (0.0);
    CHECK (detector.getFollower().getAttackCoefficient() == 0.0);
    CHECK (detector.getSmoother().getTimeConstant() == 0.0);
    CHECK (detector.getSmoother().getCoefficient() == 0.0);
    // Neither a negative time nor NaN may get through: the attack time must still read 0.0
    // afterwards.
    detector.setAttackTime (-5.0);
    detector.setAttackTime (notANumber);
    CHECK (detector.getFollower().getAttackTime() == 0.0);

    Dravo::DynamicsProcessorBase base (100);
    CHECK (base.getLevelDetector().getFollower().getAttackTime() == 1.0);
    CHECK (base.getLevelDetector().getFollower().getReleaseTime() == 1.0);
    CHECK (base.getGainFollower().getAttackTime() == 10.0);
    CHECK (base.getGainFollower().getReleaseTime() == 100.0);
    // This setter reaches the gain follower but not the level detector, whose smoother keeps its 1
    // ms.
    base.setAttackTime (20.0);
    CHECK (base.getGainFollower().getAttackTime() == 20.0);
    CHECK (base.getLevelDetector().getSmoother().getTimeConstant() == 1.0);
}

TEST_CASE ("Dynamics: look-ahead in samples, limited to the capacity", "[dravo][dynamics]")
{
    Dravo::DynamicsProcessorBase large (1000);
    large.setLookAheadTime (5.0);
    // 5 ms at 44.1 samples per ms are 220.5 samples, rounded up to 221 and well below the capacity
    // of 1000.
    CHECK (large.getLookAheadInSamples() == 221);

    Dravo::DynamicsProcessorBase small (100);
    small.setLookAheadTime (5.0);
    CHECK (small.getLookAheadInSamples() == 100);
    // With a delay of the whole capacity the read position has gone once round the buffer and
    // meets the write position.
    CHECK (small.getReadPosition() == small.getWritePosition());
    // 1e9 ms would be 4.41e10 samples, more than a 32-bit int can hold, so the limit has to act
    // before the value becomes an integer.
    small.setLookAheadTime (1.0e9);
    CHECK (small.getLookAheadInSamples() == 100);
    small.setLookAheadTime (-3.0);
    CHECK (small.getLookAheadInSamples() == 0);

    // A capacity of zero or less is raised to 1, so the delay buffer is not empty.
    CHECK (Dravo::DynamicsProcessorBase (0).getLookAheadCapacity() == 1);
    CHECK (Dravo::DynamicsProcessorBase (-4).getLookAheadCapacity() == 1);

    // The compressor delays its signal by the look-ahead, the whole capacity included.
    for (int samples : { 0, 37, 100 })
    {
        Dravo::Compressor compressor (100);
        compressor.setLookAheadTime (samples * 1000.0 / 44100.0);
        REQUIRE (compressor.getLookAheadInSamples() == samples);
        // The response is 200 samples long, twice the largest delay tried, so the delayed impulse
        // lies inside it.
        const auto h = FilterTestHelpers::impulseResponse (200, [&] (double x) { return compressor.getSample (x); });
        // Stays -1 when the output is silent throughout, which fails the check even for a delay of
        // 0.
        int first = -1;

        for (size_t n = 0; n < h.size() && first < 0; ++n)
            if (h[n] != 0.0)
                first = (int) n;

        CHECK (first == samples);
    }
}

TEST_CASE ("Dynamics: the instantaneous envelope of a sine is its amplitude", "[dravo][dynamics]")
{
    for (double frequency : { 200.0, 1000.0, 5000.0 })
    {
        CAPTURE (frequency);
        Dravo::InstantaneousEnvelopeDetector detector;
        double lowest = 1.0e9, highest = 0.0;

        for (int n = 0; n < 20000; ++n)
        {
            const double e = detector.getSample (0.5 * std::sin (2.0 * pi * frequency * n / 44100.0));

            // The first samples are left out because the detector starts from rest and needs time
            // to settle.
            if (n > 5000)
            {
                lowest = std::min (lowest, e);
                highest = std::max (highest, e);
            }
        }

        // 0.25 dB is a factor of 1.029, so the envelope of a sine of amplitude 0.5 must stay
        // between about 0.486 and 0.515.
        CHECK (std::abs (toDb (lowest / 0.5)) < 0.25);
        CHECK (std::abs (toDb (highest / 0.5)) < 0.25);
    }
}

TEST_CASE ("Compressor settles to the static curve on steady sines", "[dravo][dynamics]")
{
    const double threshold = -30.0, ratio = 4.0, slope = 1.0 / ratio;

    // The levels run from -60 to 0 dB in steps of 6. The one at the threshold, -30 dB, is skipped;
    // its neighbours are 6 dB away.
    for (double levelDb = -60.0; levelDb <= 0.0; levelDb += 6.0)
    {
        if (std::abs (levelDb - threshold) < 3.0)
            continue; // away from the knee

        CAPTURE (levelDb);
        Dravo::Compressor compressor (1000);
        compressor.setThreshold (threshold);
        compressor.setRatio (ratio);
        const double amplitude = std::pow (10.0, levelDb / 20.0);
        double sum = 0.0;
        // One second to settle, then 4410 samples, which are exactly 100 periods of 1 kHz, so the
        // mean square has no error from a cut period.
        const int settle = 44100, measure = 4410;

        for (int n = 0; n < settle + measure; ++n)
        {
            const double y = compressor.getSample (amplitude * std::sin (2.0 * pi * 1000.0 * n / 44100.0));

            if (n >= settle)
                sum += y * y;
        }

        // The root of twice the mean square is the amplitude of a sine, which compares directly
        // with the input level.
        const double outDb = toDb (std::sqrt (2.0 * sum / measure));
        // Above the threshold 4 dB of input give 1 dB of output: -6 dB in becomes -30 + 0.25 * 24
        // = -24 dB. Below it the level is unchanged.
        const double expected = levelDb > threshold ? threshold + slope * (levelDb - threshold) : levelDb;
        CHECK (outDb == Approx (expected).margin (0.5));
    }
}

TEST_CASE ("Compressor: automatic gain and guarded setters", "[dravo][dynamics]")
{
    Dravo::Compressor compressor (10);
    compressor.setThreshold (-20.0);
    compressor.setSlope (0.25);
    CHECK (compressor.getAutoGainFactor() == 1.0);
    compressor.setAutoGain (true);
    // An input of 0 dB leaves the curve at -20 + 0.25 * 20 = -15 dB, so the automatic gain is the
    // 15 dB that bring it back to 0 dB.
    CHECK (compressor.getAutoGainFactor() == Approx (std::pow (10.0, 15.0 / 20.0)));
    compressor.setAutoGainCompensatesThreshold (true);
    // Now the gain makes up the full threshold of 20 dB, a factor of 10, whatever the slope.
    CHECK (compressor.getAutoGainFactor() == Approx (10.0));
    // A threshold above 0 dB needs no make-up gain, and the factor must not fall below 1.
    compressor.setThreshold (3.0);
    CHECK (compressor.getAutoGainFactor() == 1.0);

    compressor.setThreshold (notANumber);
    // A ratio of 0.5 would mean a slope of 2, an expander. It is refused like the slope of 1.5,
    // and the last valid settings remain.
    compressor.setRatio (0.5);
    compressor.setRatio (notANumber);
    compressor.setSlope (1.5);
    CHECK (compressor.getThreshold() == 3.0);
    CHECK (compressor.getSlope() == 0.25);

    SECTION ("extreme settings stay finite; reset clears the state")
    {
        compressor.setThreshold (-200.0);
        compressor.setSlope (0.0);
        compressor.setAttackTime (0.0);
        compressor.setReleaseTime (1.0e6);
        compressor.setLookAheadTime (1.0e6);
        const auto input = FilterTestHelpers::noise (10000);
        CHECK (FilterTestHelpers::runsFinite (input, 10000, [&] (double x) { return compressor.getSample (x); }));
        // A zero output right after the reset shows that the look-ahead buffer was emptied too;
        // old noise would otherwise still come out of it.
        compressor.reset();
        CHECK (compressor.getGainFollower().getState() == 0.0);
        CHECK (compressor.getSample (0.0) == 0.0);
    }
}

TEST_CASE ("Bessel filter for a gain signal: unit gain at 0 Hz, no overshoot", "[dravo][dynamics]")
{
    Dravo::BesselFilterForGainSignal filter;
    double peak = 0.0, last = 0.0;

    for (int n = 0; n < 5000; ++n)
    {
        // The response to a unit step: its final value is the gain at 0 Hz and its peak shows the
        // overshoot.
        last = filter.getSample (1.0);
        peak = std::max (peak, last);
    }

    CHECK (last == Approx (1.0).epsilon (1e-12));
    CHECK (peak < 1.01);
    filter.reset();

    for (int i = 0; i < 8; ++i)
        CHECK (filter.getState()[i] == 0.0);
}
