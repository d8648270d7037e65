// Comb, allpass chain, damping, pink-noise and direct-form elliptic filters.

#include <catch2/catch.hpp>

#include <dravo/dravo.h>

#include "FilterTestHelpers.h"

#include <complex>
#include <limits>
#include <random>
#include <vector>

namespace
{
constexpr double pi = 3.14159265358979323846;
const double notANumber = std::numeric_limits<double>::quiet_NaN();

using FilterTestHelpers::noise;
using FilterTestHelpers::spectrumMagnitude;

// Turns a frequency in Hz into radians per sample for the helper: 11025 Hz at a rate of 44100
// becomes pi / 2. The helper has the same name, so the call must stay qualified to reach it.
double stageMagnitude (double b0, double b1, double b2, double a1, double a2, double frequency, double rate)
{
    return FilterTestHelpers::stageMagnitude (b0, b1, b2, a1, a2, 2.0 * pi * frequency / rate);
}

// Lets the tests pass an int length and a lambda that maps one input sample to one output sample.
// Filters are captured by reference, so their state has moved on afterwards.
template <typename Process>
std::vector<double> impulseResponse (int length, Process&& process)
{
    return FilterTestHelpers::impulseResponse ((size_t) length, process);
}
} // namespace

//==============================================================================
TEST_CASE ("Comb filter: delay set-up, fractional read and buffer handling", "[dravo][comb]")
{
    SECTION ("delay, weight and read position")
    {
        struct Case
        {
            int capacity;
            double frequency, rate, delay, weight;
            int readPosition;
        };

        // The delay is half a period, 0.5 * rate / frequency, limited to capacity - 2 and not
        // below 0. At 1000 Hz this is 22.05 samples: the weight 0.95 goes to the sample 22 back
        // and the rest to the one 23 back, where the read position points, 25 - 23 = 2. A capacity
        // of 24 limits the delay to 22, a whole number, so the weight is 0 and the position is 24
        // - 22 = 2.
        const Case cases[] = {
            { 1000, 441.0, 44100.0, 50.0, 0.0, 950 },  { 25, 1000.0, 44100.0, 22.05, 0.95, 2 },
            { 100, 1000.0, 44100.0, 22.05, 0.95, 77 }, { 24, 1000.0, 44100.0, 22.0, 0.0, 2 },
            { 10, 100.0, 44100.0, 8.0, 0.0, 2 },       { 10, 2756.0, 44100.0, 8.0, 0.0, 2 },
            { 10, 4410.0, 44100.0, 5.0, 0.0, 5 },      { 1, 1000.0, 44100.0, 0.0, 0.0, 0 },
        };

        for (const auto& c : cases)
        {
            Dravo::CombFilter comb (c.capacity);
            comb.setSampleRate (c.rate);
            comb.setFrequency (c.frequency);

            INFO ("capacity " << c.capacity << ", " << c.frequency << " Hz");
            CHECK (comb.getDelayInSamples() == Approx (c.delay));
            // The margin is needed because Approx compares relative to the expected value, which
            // leaves no tolerance at 0.
            CHECK (comb.getFractionalWeight() == Approx (c.weight).margin (1e-12));
            CHECK (comb.getReadPosition() == c.readPosition);
        }
    }

    SECTION ("ignored settings")
    {
        // Refused values must leave the earlier setting in place, not clamp it. The delay of 50
        // samples follows from 441 Hz and the initial rate of 44100, so it also shows that neither
        // was changed.
        Dravo::CombFilter comb (1000);
        comb.setFrequency (441.0);

        for (double bad : { 0.0, -3.0, notANumber, std::numeric_limits<double>::infinity() })
            comb.setFrequency (bad);

        for (double bad : { 0.005, 0.0, notANumber })
            comb.setSampleRate (bad);

        // The second pair of parentheses makes the condition a single bool, as Catch cannot take
        // apart an expression with &&.
        CHECK ((comb.getFrequency() == 441.0 && comb.getSampleRate() == 44100.0 && comb.getDelayInSamples() == 50.0));

        CHECK (comb.getInterpolationMethod() == 3);
        // 5 is accepted, while 6 and -1 are ignored, so the method stays at 5.
        comb.setInterpolationMethod (5);
        comb.setInterpolationMethod (6);
        comb.setInterpolationMethod (-1);
        CHECK (comb.getInterpolationMethod() == 5);
    }

    SECTION ("the impulse response sits at the delay, split by the weight; the ring buffer wraps")
    {
        Dravo::CombFilter comb (40);
        // Solves the delay formula for the frequency that gives 10.3 samples. The impulse then
        // appears as 0.7 at sample 10 and 0.3 at sample 11.
        comb.setFrequency (0.5 * 44100.0 / 10.3);
        REQUIRE (comb.getFractionalWeight() == Approx (0.7));

        const auto h = impulseResponse (30, [&] (double x) { return comb.getSample (x); });

        for (int n = 0; n < 30; ++n)
        {
            INFO ("sample " << n);
            CHECK (h[(size_t) n] == Approx (n == 10 ? 0.7 : n == 11 ? 0.3 : 0.0).margin (1e-12));
        }

        // Many times round the buffer, at the longest delay and a fractional one.
        for (double delay : { 38.0, 17.25 })
        {
            // The buffer still holds samples from the run before, which would otherwise come out
            // at the start of this one.
            comb.clearBuffer();
            comb.setFrequency (0.5 * 44100.0 / delay);
            // 400 samples go ten times round the capacity of 40, for which 38 is the longest
            // delay.
            const auto input = noise (400);
            const int whole = (int) delay;
            const double frac = delay - whole;

            for (int n = 0; n < 400; ++n)
            {
                // Samples before the start count as 0, matching the cleared buffer.
                const auto at = [&] (int k) { return k >= 0 ? input[(size_t) k] : 0.0; };
                // For a delay of 17.25 this is 0.75 times the input 17 samples back plus 0.25
                // times the input 18 back. The expected value is worked out from the input alone,
                // without a ring buffer.
                const double expected = (1.0 - frac) * at (n - whole) + frac * at (n - whole - 1);
                INFO ("delay " << delay << ", sample " << n);
                REQUIRE (comb.getSample (input[(size_t) n]) == Approx (expected).margin (1e-12));
            }
        }

        // 100 zeros pass over the 40 places more than twice, so a sample left behind anywhere
        // would be heard.
        comb.clearBuffer();
        for (int n = 0; n < 100; ++n)
            REQUIRE (comb.getSample (0.0) == 0.0);
    }

    SECTION ("capacities below 1 count as 1: no delay, no hang")
    {
        for (int capacity : { 0, -5 })
        {
            Dravo::CombFilter comb (capacity);
            CHECK (comb.getCapacity() == 1);
            // 0.001 Hz asks for about 22 million samples of delay. With a capacity of 1 the limit
            // is 0, and the input comes out at once.
            comb.setFrequency (0.001);
            CHECK (comb.getDelayInSamples() == 0.0);
            CHECK ((comb.getSample (0.5) == 0.5 && comb.getSample (-0.25) == -0.25));
        }
    }
}

//==============================================================================
TEST_CASE ("Allpass chain: settings, flat magnitude, coefficients", "[dravo][allpass]")
{
    // Catch runs the test case from the top for each section, so each one starts with a newly
    // constructed chain.
    Dravo::AllpassChain chain;

    SECTION ("construction values and setter rules")
    {
        CHECK ((chain.getMode() == 1 && chain.getNumStages() == 4 && chain.getFrequency() == 1000.0
                && chain.getQ() == 2.0));
        // The value equals (t - 1) / (t + 1) with t = tan (pi * 1000 / 44100) = 0.07136, a
        // first-order allpass coefficient, so Q plays no part in it.
        CHECK (chain.b0 == Approx (-0.86679).epsilon (1e-5));

        // The setters follow two rules. Stage counts and modes outside their range are ignored,
        // whereas Q is raised to at least 0 and the frequency is clamped to 2..20000 Hz. NaN is
        // ignored in both, since it cannot be clamped.
        chain.setNumStages (25);
        chain.setNumStages (-1);
        CHECK (chain.getNumStages() == 4);
        chain.setMode (3);
        CHECK (chain.getMode() == 1);
        chain.setQ (-1.0, true);
        CHECK (chain.getQ() == 0.0);
        chain.setFrequency (1.0);
        CHECK (chain.getFrequency() == 2.0);
        chain.setFrequency (30000.0);
        CHECK (chain.getFrequency() == 20000.0);
        chain.setFrequency (notANumber);
        chain.setQ (notANumber);
        CHECK ((chain.getFrequency() == 20000.0 && chain.getQ() == 0.0));

        for (double bad : { 0.0, -48000.0, notANumber })
            chain.setSampleRate (bad);
        CHECK (chain.getSampleRate() == 44100.0);

        const double before = chain.b0;
        // Passing false stores the value but leaves the coefficients as they were. Until
        // updateCoeffs() or a recomputing setter runs, the chain still filters with the old ones.
        chain.setFrequency (500.0, false);
        CHECK (chain.b0 == before);
        chain.updateCoeffs();
        CHECK (chain.b0 != before);
    }

    SECTION ("modes 1 and 2 are flat; mode 2 has b2 = 1; Q 0 stays stable")
    {
        for (int mode : { 1, 2 })
            for (double q : { 0.0, 0.3, 2.0, 20.0 })
                for (double rate : { 8000.0, 44100.0 })
                {
                    // Only the last setter recomputes, so the coefficients are designed once from
                    // the complete set of values and not from a mix of old and new.
                    chain.setSampleRate (rate, false);
                    chain.setMode (mode, false);
                    chain.setFrequency (3000.0, false);
                    chain.setQ (q, true);

                    INFO ("mode " << mode << ", Q " << q << ", rate " << rate);
                    // These are the stability conditions for feedback terms that are added, y =
                    // ... + a1 * y1 + a2 * y2. With subtracted terms the second would read 1 + a2,
                    // so the check depends on the sign convention.
                    CHECK ((std::abs (chain.a2) < 1.0 && std::abs (chain.a1) < 1.0 - chain.a2));

                    if (mode == 2)
                        CHECK (chain.b2 == Approx (1.0));

                    // The highest frequency follows the rate to stay below half of it: 3600 Hz at
                    // 8000.
                    for (double f : { 0.0, 100.0, 3000.0, 0.45 * rate })
                        CHECK (stageMagnitude (chain.b0, chain.b1, chain.b2, chain.a1, chain.a2, f, rate)
                               == Approx (1.0).epsilon (1e-9));
                }
    }

    SECTION ("24 stages in series: the impulse response is flat and a reset silences it")
    {
        chain.setMode (2, false);
        chain.setFrequency (2000.0, false);
        chain.setQ (1.0);
        chain.setNumStages (24);
        // 16384 samples give the ringing of 24 stages in series time to die away; cutting it short
        // would make the spectrum ripple.
        const auto h = impulseResponse (1 << 14, [&] (double x) { return chain.getSample (x); });

        for (double f : { 50.0, 1000.0, 2000.0, 8000.0, 20000.0 })
            CHECK (spectrumMagnitude (h, f, 44100.0) == Approx (1.0).epsilon (1e-6));

        chain.reset();
        CHECK (chain.getSample (0.0) == 0.0);

        // With no stages the input must come back exactly, hence == and not Approx.
        chain.setNumStages (0);
        CHECK (chain.getSample (0.75) == 0.75);
    }
}

//==============================================================================
TEST_CASE ("Damping filter: allowed gains, shelves and recomputation", "[dravo][damping]")
{
    SECTION ("allowed gains")
    {
        // The crossover gain must lie strictly between the gain and 1, on either side of 1.
        // Equality fails, as with 0.5 and 0.5, and a gain of 1 leaves no room between. The last
        // case is inside the interval but too close to 1, so a small distance is required as well.
        const std::tuple<double, double, bool> cases[] = {
            { 0.25, 0.5, true }, { 4.0, 2.0, true },  { 0.5, 0.25, false }, { 2.0, 4.0, false },
            { 1.0, 0.5, false }, { 0.5, 0.5, false }, { 0.0, 0.5, true },   { 2.0, 1.0000001, false },
        };

        for (const auto& [gain, crossover, allowed] : cases)
        {
            INFO (gain << ", " << crossover);
            CHECK (Dravo::DampingFilter::areGainsAllowed (gain, crossover) == allowed);
        }
    }

    SECTION ("defaults: 0.25 at both ends, each shelf 0.5 at its crossover")
    {
        Dravo::DampingFilter d;
        // Reads the coefficients when called, so the same lambda measures the filter after each
        // later setter.
        const auto at = [&d] (double f) { return stageMagnitude (d.b0, d.b1, d.b2, d.a1, d.a2, f, 44100.0); };

        CHECK (at (0.0) == Approx (0.25).epsilon (1e-12));
        CHECK (at (22050.0) == Approx (0.25).epsilon (1e-12));
        // The two shelves multiply: the low one gives 0.5 here and the high one, already slightly
        // active, about 0.993. Below, a gain of 1 makes the high shelf flat and the value becomes
        // exactly 0.5.
        CHECK (at (250.0) == Approx (0.4966).epsilon (1e-4));
        CHECK (at (4000.0) == Approx (0.4966).epsilon (1e-4));

        d.setHighGainFactor (1.0);
        CHECK (at (250.0) == Approx (0.5).epsilon (1e-12));
        d.setHighGainFactor (0.25);
        d.setLowGainFactor (1.0);
        CHECK (at (4000.0) == Approx (0.5).epsilon (1e-12));
        CHECK (at (0.0) == Approx (1.0).epsilon (1e-12));

        // Both shelves are now flat, which leaves the global gain as the sole factor.
        d.setHighGainFactor (1.0);
        d.setGlobalGainFactor (0.7);
        CHECK ((d.b0 == 0.7 && d.b1 == 0.0 && d.b2 == 0.0 && d.a1 == 0.0 && d.a2 == 0.0));
    }

    SECTION ("boosting shelves and gains that cannot be built")
    {
        Dravo::DampingFilter d;
        const auto at = [&d] (double f) { return stageMagnitude (d.b0, d.b1, d.b2, d.a1, d.a2, f, 44100.0); };
        // After this call the crossover gain is still 0.5, which does not fit a gain of 4; the
        // pair becomes valid with the next setter. Passing through such states is allowed, as a
        // shelf that cannot be built is flat.
        d.setLowGainFactor (4.0);
        d.setLowCrossoverGainFactor (2.0);
        d.setHighGainFactor (1.0);
        CHECK ((at (0.0) == Approx (4.0) && at (250.0) == Approx (2.0) && at (22050.0) == Approx (1.0)));

        d.setLowCrossoverGainFactor (5.0); // not between 1 and 4: the low shelf is flat
        CHECK ((d.b0 == 1.0 && d.a1 == 0.0));
    }

    SECTION ("setter rules; every setter recomputes, also when it ignores its value")
    {
        Dravo::DampingFilter d;
        // Crossover frequencies are clamped to 20..20000 Hz, while NaN, and negative gains further
        // down, are ignored.
        d.setLowCrossoverFreq (10.0);
        CHECK (d.getLowCrossoverFreq() == 20.0);
        d.setLowCrossoverFreq (30000.0);
        CHECK (d.getLowCrossoverFreq() == 20000.0);
        d.setHighCrossoverFreq (-1.0);
        CHECK (d.getHighCrossoverFreq() == 20.0);
        d.setHighCrossoverFreq (notANumber);
        CHECK (d.getHighCrossoverFreq() == 20.0);

        d.setLowGainFactor (-1.0);
        d.setHighCrossoverGainFactor (notANumber);
        CHECK ((d.getLowGainFactor() == 0.25 && d.getHighCrossoverGainFactor() == 0.5));

        using Setter = void (Dravo::DampingFilter::*) (double);
        // The setters share one signature, so they can be called in a loop. -1.0 is a value that
        // each of them refuses.
        const Setter setters[] = { &Dravo::DampingFilter::setLowGainFactor,
                                   &Dravo::DampingFilter::setLowCrossoverGainFactor,
                                   &Dravo::DampingFilter::setHighGainFactor,
                                   &Dravo::DampingFilter::setHighCrossoverGainFactor,
                                   &Dravo::DampingFilter::setSampleRate };

        for (auto setter : setters)
        {
            // b0 is overwritten with 99 to reveal whether the setter recomputes. The refused value
            // leaves the settings alone, so the same calculation must give exactly the old b0.
            const double expected = d.b0;
            d.b0 = 99.0;
            (d.*setter) (-1.0);
            CHECK (d.b0 == expected);
        }
    }
}

//==============================================================================
TEST_CASE ("White-to-pink filter falls by 3 dB per octave", "[dravo][pink]")
{
    Dravo::WhiteToPinkFilter pink;
    // 65536 samples are about 1.5 seconds, long enough to resolve the lowest frequency, 40 Hz.
    const auto h = impulseResponse (1 << 16, [&] (double x) { return pink.getSample (x); });

    // Steps through eight octaves, from 40..80 up to 5120..10240 Hz. Pink noise halves its power
    // per octave, which is 10 * log10 (0.5) = -3.01 dB.
    for (double f = 40.0; f < 10000.0; f *= 2.0)
    {
        const double slope =
            20.0 * std::log10 (spectrumMagnitude (h, 2.0 * f, 44100.0) / spectrumMagnitude (h, f, 44100.0));
        INFO (f << " Hz to " << 2.0 * f << " Hz: " << slope << " dB");
        CHECK (std::abs (slope + 3.0) <= 0.5);
    }

    pink.reset();
    CHECK (pink.getSample (0.0) == 0.0);
}

//==============================================================================
TEST_CASE ("Direct-form elliptic decimation filter", "[dravo][elliptic]")
{
    SECTION ("a subdivision of 1 or less is a pass-through")
    {
        Dravo::EllipticSubBandFilterDirectForm filter;

        for (double s : { 1.0, 0.5, -2.0, notANumber })
        {
            filter.setSubDivision (s);
            INFO ("subdivision " << s);

            // The filter has 13 coefficients on each side, order 12. A leading 1 followed by zeros
            // makes the output equal to the input.
            for (int j = 0; j <= 12; ++j)
            {
                CHECK (filter.getNumerator()[j] == (j == 0 ? 1.0 : 0.0));
                CHECK (filter.getDenominator()[j] == (j == 0 ? 1.0 : 0.0));
            }
        }
    }

    SECTION ("within 0.001 dB of the six stages in the passband, and as deep in the stopband")
    {
        for (double s : { 2.0, 4.0, 8.0 })
        {
            // Six second-order stages multiply out to the order 12 of the direct form, so both
            // should have the same response apart from rounding.
            Dravo::EllipticSubBandFilterDirectForm direct;
            Dravo::EllipticSubBandFilter stages;
            direct.setSubDivision (s);
            stages.setSubDivision (s);

            const auto hd = impulseResponse (1 << 15, [&] (double x) { return direct.getSample (x); });
            const auto hs = impulseResponse (1 << 15, [&] (double x) { return stages.getSample (x); });

            for (double fraction = 0.0; fraction < 1.0; fraction += 0.05)
            {
                // The frequency is relative to a rate of 1. For a subdivision of 2 the passband
                // edge is 0.94 * 0.5 / 2 = 0.235.
                const double f = fraction * 0.94 * 0.5 / s; // passband, in units of the rate
                INFO ("subdivision " << s << ", " << f << " of the rate");
                CHECK (std::abs (20.0 * std::log10 (spectrumMagnitude (hd, f, 1.0) / spectrumMagnitude (hs, f, 1.0)))
                       <= 0.001);
            }

            // Starts above the reduced band's limit of 0.5 / s: at 0.3 for a subdivision of 2 and
            // at 0.075 for 8. The bound of -90 dB is a factor of about 0.00003.
            for (double f = 0.6 / s; f < 0.5; f += 0.05)
                CHECK (spectrumMagnitude (hd, f, 1.0) <= std::pow (10.0, -90.0 / 20.0));
        }
    }

    SECTION ("larger subdivisions design as 8; the state survives a redesign and goes on reset")
    {
        Dravo::EllipticSubBandFilterDirectForm a, b;
        a.setSubDivision (8.0);
        b.setSubDivision (32.0);
        // Compared exactly, since equal design values must lead to identical coefficients.
        CHECK (std::equal (a.getDenominator(), a.getDenominator() + 13, b.getDenominator()));

        // Puts an impulse into the state. If the redesign cleared it, the zero sent in afterwards
        // would give 0.
        a.getSample (1.0);
        a.setSubDivision (3.0);
        CHECK (a.getSample (0.0) != 0.0);
        a.reset();
        CHECK (a.getSample (0.0) == 0.0);
    }
}

//==============================================================================
TEST_CASE ("Extreme settings of the comb, allpass, damping and elliptic filters give finite output",
           "[dravo][robustness]")
{
    const auto input = noise (192000, 5);
    const double rates[] = { 8000.0, 44100.0, 192000.0 };
    // Covers values below, at and above the accepted limits and NaN. At a rate of 8000 the upper
    // ones also lie above half the rate.
    const double frequencies[] = { -5.0, 0.0, 2.0, 1000.0, 20000.0, 30000.0, notANumber };

    const auto runsFinite = [&input] (double rate, auto&& process)
    { return FilterTestHelpers::runsFinite (input, (int) rate, process); };

    for (double rate : rates)
        for (double f : frequencies)
        {
            INFO ("rate " << rate << ", " << f << " Hz");

            // With 500 places the delay stops at 498 samples, far less than the 48000 that 2 Hz
            // asks for at 192000.
            Dravo::CombFilter comb (500);
            comb.setSampleRate (rate);
            comb.setFrequency (f);
            CHECK (runsFinite (rate, [&] (double x) { return comb.getSample (x); }));

            for (int mode : { 1, 2 })
                for (double q : { 0.0, 100.0 })
                {
                    Dravo::AllpassChain chain;
                    chain.setSampleRate (rate, false);
                    chain.setMode (mode, false);
                    chain.setQ (q, false);
                    chain.setFrequency (f);
                    chain.setNumStages (24);
                    CHECK (runsFinite (rate, [&] (double x) { return chain.getSample (x); }));
                }

            for (double gain : { 0.0, 0.001, 1000.0 })
            {
                Dravo::DampingFilter d;
                d.setSampleRate (rate);
                d.setLowCrossoverFreq (f);
                d.setHighCrossoverFreq (f);
                d.setLowGainFactor (gain);
                d.setHighGainFactor (gain);
                // The square root lies between the gain and 1: 0.0316 for 0.001 and 31.6 for 1000,
                // so the shelves can be built. For a gain of 0 it equals the gain, the limiting
                // case.
                d.setLowCrossoverGainFactor (std::sqrt (gain));
                d.setHighCrossoverGainFactor (std::sqrt (gain));
                CHECK ((std::abs (d.a2) < 1.0 && std::abs (d.a1) < 1.0 - d.a2));
                CHECK (runsFinite (rate, [&] (double x) { return d.getSample (x); }));
            }
        }

    Dravo::WhiteToPinkFilter pink;
    CHECK (runsFinite (192000.0, [&] (double x) { return pink.getSample (x); }));

    // 7.9 and 8 sit just below and at the largest design, and 1000 is far beyond it. A new filter
    // for each value keeps state from carrying over.
    for (double s : { 1.5, 2.0, 7.9, 8.0, 1000.0 })
    {
        Dravo::EllipticSubBandFilterDirectForm filter;
        filter.setSubDivision (s);
        INFO ("subdivision " << s);
        CHECK (runsFinite (192000.0, [&] (double x) { return filter.getSample (x); }));
    }
}
