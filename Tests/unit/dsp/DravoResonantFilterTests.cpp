// The resonant filters: the four-pole filter, the ladders, the multi-mode filter, the vowel filter and
// the comb resonator. Displayed responses are checked against closed forms, against the transfer
// functions and against the measured gain of steady sines.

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
const double infinity = std::numeric_limits<double>::infinity();

using FilterTestHelpers::noise;
using FilterTestHelpers::steadySineGain;

// A gain of 0 becomes minus infinity, which is why tests that meet notches compare very small
// gains on a linear scale.
double toDb (double x)
{
    return 20.0 * std::log10 (x);
}

// The point z = e^(jw) for a frequency in Hz. The magnitude of a transfer function there is the
// steady gain for a sine of that frequency.
Dravo::Complex unitCircle (double frequency, double rate)
{
    const double w = 2.0 * pi * frequency / rate;
    return { std::cos (w), std::sin (w) };
}

// True when every output of 10 s of noise with steps is finite and below the bound.
template <typename Process>
bool staysBounded (Process&& process, double rate, double bound)
{
    // `rate` sets nothing but the length of the input: 8000 gives 80000 samples, whatever rate the
    // filter itself runs at.
    const auto input = noise ((int) (10.0 * rate));

    for (size_t n = 0; n < input.size(); ++n)
    {
        // The sign flips every 4096 samples, so the filter gets long constant stretches as well as
        // jumps, and the noise rides on them at half level.
        const double step = ((n / 4096) % 2) == 0 ? 1.0 : -1.0;
        const double y = process (0.5 * input[n] + 0.5 * step);

        // The isfinite test is needed beside the bound, because a NaN compares false with
        // everything and would slip through the second condition.
        if (! std::isfinite (y) || std::abs (y) > bound)
            return false;
    }

    return true;
}

// Sets everything but the morph and the filter's memory, so a test that reuses a filter calls
// setMorph() and reset() itself.
void configure (Dravo::FourPoleFilter& f, double rate, int mode, bool two, double frequency, double q, double gain)
{
    f.setSampleRate (rate);
    f.useTwoStages (two);
    f.setMode (mode);
    f.setFrequency (frequency);
    f.setQ (q);
    f.setGain (gain);
}
} // namespace

//==============================================================================
TEST_CASE ("Four-pole filter: closed-form magnitudes of every mode, with one and two stages", "[dravo][fourpole]")
{
    for (double rate : { 44100.0, 96000.0 })
        for (bool two : { false, true })
            for (double f : { 100.0, 1000.0, 8000.0 })
                for (double q : { 0.5, 0.7071, 4.0 })
                    for (double gain : { -12.0, 6.0 })
                    {
                        CAPTURE (rate, two, f, q, gain);
                        Dravo::FourPoleFilter filter;
                        // Each call reconfigures the one shared filter and leaves it in that mode.
                        // Code that queries `filter` directly, such as the notch and morph checks,
                        // must therefore configure it again first.
                        auto at = [&] (int mode, double frequency)
                        {
                            configure (filter, rate, mode, two, f, q, gain);
                            return filter.getMagnitudeAt (frequency);
                        };

                        for (int mode : { 2, 4, 6, 8 })
                            CHECK (at (mode, f) == Approx (q).epsilon (1e-6));

                        // Mode 9 has its peak at f with the height Q, not 1. Mode 10 is the
                        // opposite case, with a zero at f, so its dB value would be minus infinity
                        // and is limited to -120.
                        CHECK (at (9, f) == Approx (q).epsilon (1e-6));
                        CHECK (at (10, 0.3 * f) < 1.0);
                        double notch = 0.0;
                        configure (filter, rate, 10, two, f, q, gain);
                        filter.getMagnitudeResponse (&f, &notch, 1, true, false);
                        CHECK (notch == -120.0);
                        // The gain in dB is met exactly at f whatever Q is and whether one stage
                        // or two supply it.
                        CHECK (toDb (at (11, f)) == Approx (gain).margin (1e-6));

                        // Shelf plateaus: the low shelves at DC, the high shelves at half the rate.
                        for (int mode : { 12, 13 })
                            CHECK (toDb (at (mode, 0.0)) == Approx (gain).margin (1e-6));
                        for (int mode : { 14, 15 })
                            CHECK (toDb (at (mode, 0.5 * rate)) == Approx (gain).margin (1e-6));
                        // Second-order shelves give half the dB at the frequency.
                        CHECK (toDb (at (13, f)) == Approx (0.5 * gain).margin (1e-6));
                        // For a gain of 6 dB this expects 3 dB at f, and for -12 dB it expects -6
                        // dB.
                        CHECK (toDb (at (15, f)) == Approx (0.5 * gain).margin (1e-6));

                        for (int mode : { 16, 17 })
                            for (double probe : { 0.1 * f, f, 3.0 * f })
                                CHECK (at (mode, probe) == Approx (1.0).epsilon (1e-6));

                        for (double morph : { -1.0, -0.5, 0.0, 0.3, 1.0 })
                        {
                            configure (filter, rate, 20, two, f, q, gain);
                            filter.setMorph (morph);
                            // The morph moves the zeros, which alone would change the level; the
                            // peak at f has to stay at Q for the whole range from -1 to 1.
                            CHECK (filter.getMagnitudeAt (f) == Approx (q).epsilon (1e-6));
                        }

                        // These modes pass the signal unchanged, including numbers outside the
                        // range. Exact equality is right here, since no filter arithmetic should
                        // touch the value.
                        for (int mode : { 0, 18, 19, 21, -3 })
                            CHECK (at (mode, 0.37 * f) == 1.0);
                    }
}

TEST_CASE ("Four-pole filter: steady sines match the displayed magnitude in every mode", "[dravo][fourpole]")
{
    for (double rate : { 44100.0, 96000.0 })
        for (bool two : { false, true })
            for (int mode = 0; mode <= 20; ++mode)
            {
                Dravo::FourPoleFilter filter;
                // Q 3 and a gain of 9 dB make resonances and shelves plain, and the probes lie
                // below, at and above the filter's 1200 Hz.
                configure (filter, rate, mode, two, 1200.0, 3.0, 9.0);
                filter.setMorph (-0.4);

                for (double probe : { 300.0, 1200.0, 5000.0 })
                {
                    CAPTURE (rate, two, mode, probe);
                    // Clears the ringing of the previous probe, which would otherwise leak into
                    // the next measurement.
                    filter.reset();
                    const double expected = filter.getMagnitudeAt (probe);
                    // Both channels of the stereo routine run the same filter.
                    bool channelsAgree = true;
                    const double measured = steadySineGain (
                        [&] (double x)
                        {
                            double left = x, right = x;
                            filter.processFrame (left, right);
                            // The comparison is gathered over all samples and checked once
                            // afterwards, instead of making one assertion per sample.
                            channelsAgree = channelsAgree && left == right;
                            return left;
                        },
                        probe,
                        rate);

                    CHECK (channelsAgree);
                    // Where the response has a notch, as in mode 10 at 1200 Hz, a dB comparison
                    // would be meaningless, so below 0.001 the measured gain merely has to be
                    // small.
                    if (expected > 1.0e-3)
                        CHECK (toDb (measured) == Approx (toDb (expected)).margin (0.2));
                    else
                        CHECK (measured < 2.0e-3);

                    // A third route to the same number: the complex transfer function must agree
                    // with the magnitude formula and, through it, with the measured sine.
                    const double viaTransfer = filter.getTransferFunctionAt (unitCircle (probe, rate)).getRadius();
                    CHECK (viaTransfer == Approx (expected).epsilon (1e-6).margin (1e-9));
                }
            }
}

TEST_CASE ("Four-pole filter: mode relations, shelf thresholds, mode 20 and the state", "[dravo][fourpole]")
{
    Dravo::FourPoleFilter a, b;

    SECTION ("Modes 2 and 4, 6 and 8 share coefficients; 2 and 3 differ only in stage 2")
    {
        // With two stages on, both sets of coefficients are compared; the modes of a pair differ
        // in neither.
        for (auto [m1, m2] : { std::pair { 2, 4 }, std::pair { 6, 8 } })
        {
            configure (a, 44100.0, m1, true, 900.0, 2.0, 0.0);
            configure (b, 44100.0, m2, true, 900.0, 2.0, 0.0);
            for (int s = 0; s < 2; ++s)
                CHECK ((a.a1[s] == b.a1[s] && a.a2[s] == b.a2[s] && a.b0[s] == b.b0[s] && a.b1[s] == b.b1[s]
                        && a.b2[s] == b.b2[s]));
        }

        configure (a, 44100.0, 2, false, 900.0, 2.0, 0.0);
        configure (b, 44100.0, 3, false, 900.0, 2.0, 0.0);
        // With one stage in use the second does not count, so the responses are identical although
        // the stored coefficients of stage 2 differ.
        CHECK (a.getMagnitudeAt (2500.0) == b.getMagnitudeAt (2500.0));
        CHECK (a.b0[1] != b.b0[1]);
    }

    SECTION ("Two stages split Q and gain")
    {
        // Each of two stages gets the square root of Q: for 1 / sqrt (2) that is 2^-0.25 = 0.841.
        // A single stage set to this value has the same b0, and its squared magnitude is that of
        // the pair.
        configure (a, 44100.0, 2, true, 1000.0, 1.0 / std::sqrt (2.0), 0.0);
        configure (b, 44100.0, 2, false, 1000.0, std::pow (2.0, -0.25), 0.0);
        CHECK (a.b0[0] == Approx (b.b0[0]).epsilon (1e-14));
        CHECK (a.getMagnitudeAt (3000.0) == Approx (std::pow (b.getMagnitudeAt (3000.0), 2.0)).epsilon (1e-12));
        // A gain of 12 dB is shared as 6 dB per stage, and the two add up to 12 dB again.
        configure (a, 44100.0, 11, true, 1000.0, 2.0, 12.0);
        CHECK (toDb (a.getMagnitudeAt (1000.0)) == Approx (12.0).margin (1e-6));
    }

    SECTION ("First-order shelves are pass-through within 0.999 <= A <= 1.0001")
    {
        for (int mode : { 12, 14 })
        {
            for (double gain : { 0.0, 0.001 })
            {
                // With two stages 0.001 dB becomes 0.0005 dB each, an amplitude factor of 1.00006
                // and so inside the pass-through range. The single stage with 0.01 dB below has a
                // factor of 1.0012 and must be designed as a real shelf.
                configure (a, 44100.0, mode, true, 1000.0, 1.0, gain);
                CHECK ((a.b0[0] == 1.0 && a.b1[0] == 0.0 && a.a1[0] == 0.0 && a.b0[1] == 1.0));
            }

            configure (a, 44100.0, mode, false, 1000.0, 1.0, 0.01);
            CHECK (a.b0[0] != 1.0);
        }
    }

    SECTION ("Mode 20: default morph gives lowpass zeros; a low Q collapses the poles onto the real axis")
    {
        configure (a, 44100.0, 20, false, 1000.0, 2.0, 0.0);
        CHECK (a.getMorph() == -1.0);
        // With b0 at 1, b1 = 2 * 0.99 and b2 = 0.99^2 describe a double zero at z = -0.99, next to
        // half the sample rate. A morph of 1 changes the sign of b1 and moves it to 0.99, next to
        // DC.
        CHECK ((a.b1[0] == 1.98 && a.b2[0] == 0.9801));
        CHECK (a.b0[1] == a.b0[0]);
        a.setQ (0.3);
        // A double real pole: a1^2 + 4 a2 = 0.
        CHECK (a.a1[0] * a.a1[0] + 4.0 * a.a2[0] == Approx (0.0).margin (1e-9));
        a.setMorph (1.0);
        CHECK (a.b1[0] == -1.98);
    }

    SECTION ("Decibel response floors at -120 dB; accumulate adds or multiplies")
    {
        configure (a, 44100.0, 10, false, 1000.0, 1.0, 0.0);
        double freqs[] = { 1000.0, 100.0 };
        double mags[] = { 3.0, 3.0 };
        // The two flags ask for dB and for accumulation. At the notch 3 dB plus the floor of -120
        // dB gives -117.
        a.getMagnitudeResponse (freqs, mags, 2, true, true);
        CHECK (mags[0] == -117.0);
        CHECK (mags[1] == Approx (3.0 + toDb (a.getMagnitudeAt (100.0))));
        // The linear form multiplies what is already in the array, so the dB sum left by the
        // previous call is scaled by the gain. The last call passes a length of 0, for which there
        // is nothing to write.
        a.getMagnitudeResponse (freqs, mags, 2, false, true);
        CHECK (mags[1] == Approx ((3.0 + toDb (a.getMagnitudeAt (100.0))) * a.getMagnitudeAt (100.0)));
        a.getMagnitudeResponse (freqs, mags, 0, false, false);
    }

    SECTION ("resetBuffersStage2 keeps stage 1's memory; reset clears everything")
    {
        configure (a, 44100.0, 2, true, 1000.0, 1.0, 0.0);
        configure (b, 44100.0, 2, true, 1000.0, 1.0, 0.0);
        for (int n = 0; n < 100; ++n)
        {
            // One impulse and 99 zeros fill the memory of both stages in both filters, so the two
            // kinds of reset start from the same state.
            a.getSample (n == 0 ? 1.0 : 0.0);
            b.getSample (n == 0 ? 1.0 : 0.0);
        }
        a.resetBuffersStage2();
        b.reset();
        // Stage 1 still rings in a, nothing rings in b.
        CHECK (a.getSample (0.0) != 0.0);
        CHECK (b.getSample (0.0) == 0.0);
    }
}

TEST_CASE ("Four-pole filter: master and slaves", "[dravo][fourpole]")
{
    Dravo::FourPoleFilter master, slave, other;
    // The master is given a plain pointer, and the test keeps ownership. Null, the filter itself,
    // a slave that already has a master and an attempt by a slave to be master are all refused
    // without an error.
    master.addSlave (&slave);
    master.addSlave (nullptr);
    master.addSlave (&master);
    other.addSlave (&slave); // already a slave: ignored
    slave.addSlave (&other); // a slave takes no slaves
    CHECK (slave.isMaster() == false);
    CHECK (other.isMaster());

    // The slave takes mode, Q, stages and sample rate from the master but keeps its own 3000 Hz.
    // That is why each is checked for its peak of 5 at a different frequency.
    slave.setFrequency (3000.0);
    master.setFrequency (500.0);
    master.setQ (5.0);
    master.setMode (9);
    CHECK (slave.getMode() == 9);
    CHECK (slave.getMagnitudeAt (3000.0) == Approx (5.0));
    CHECK (master.getMagnitudeAt (500.0) == Approx (5.0));
    CHECK (other.getMode() == 0);

    master.useTwoStages (true);
    CHECK (slave.usesTwoStages());
    // A new rate has to reach the slave and redesign it at its own frequency; otherwise its peak
    // would no longer lie at 3000 Hz.
    master.setSampleRate (96000.0);
    CHECK (slave.getSampleRate() == 96000.0);
    CHECK (slave.getMagnitudeAt (3000.0) == Approx (5.0));

    {
        // The inner block destroys this filter before its master. Its address must be gone from
        // the list by then, or the next setQ() would write to a dead object.
        Dravo::FourPoleFilter shortLived;
        master.addSlave (&shortLived);
    }
    master.setQ (2.0); // the destroyed slave left the list
    CHECK (slave.getMagnitudeAt (3000.0) == Approx (2.0));
}

TEST_CASE ("Four-pole filter: bad input and extreme settings stay stable", "[dravo][fourpole]")
{
    Dravo::FourPoleFilter f;

    SECTION ("Non-finite and out-of-range values are ignored")
    {
        configure (f, 44100.0, 11, false, 1000.0, 2.0, 6.0);
        // A refused value must leave the previous one in force, so the check reads back the
        // settings made by configure(). A Q of 0.05 is finite but too small to be accepted.
        f.setQ (notANumber);
        f.setQ (0.05);
        f.setGain (infinity);
        f.setFrequency (notANumber);
        f.setSampleRate (-1.0);
        f.setSampleRate (notANumber);
        f.setMorph (notANumber);
        CHECK ((f.getQ() == 2.0 && f.getGain() == 6.0 && f.getFrequency() == 1000.0 && f.getSampleRate() == 44100.0));
    }

    SECTION ("Frequencies outside (0, fs/2) are designed inside; the stored value stays")
    {
        // 20000 Hz lies above half the rate of 32000 Hz. The getter returns it unchanged while the
        // design uses a lower one. The size of a2 is the product of the two pole radii, so a value
        // of 1 or more could not be stable.
        configure (f, 32000.0, 2, false, 20000.0, 0.7071, 0.0);
        CHECK (f.getFrequency() == 20000.0);
        CHECK (std::abs (f.a2[0]) < 1.0);
        configure (f, 44100.0, 20, false, 0.0, 2.0, 0.0);
        // At 0 Hz the level correction of mode 20 could easily divide by zero, so the factor is
        // checked for itself.
        CHECK (std::isfinite (f.getOutputGainFactor()));
        CHECK (std::abs (f.a2[0]) < 1.0);
    }

    SECTION ("Extremes give finite, bounded output for 10 s of noise and steps")
    {
        for (double rate : { 8000.0, 384000.0 })
            for (int mode : { 2, 4, 9, 11, 13, 15, 20 })
                for (double q : { 0.1, 100.0 })
                    for (double gain : { -40.0, 40.0 })
                        for (double frequency : { 0.0, 0.6 * rate })
                        {
                            CAPTURE (rate, mode, q, gain, frequency);
                            configure (f, rate, mode, true, frequency, q, gain);
                            // One filter serves all combinations, so without this a loud tail from
                            // one case could fail the next.
                            f.reset();
                            // The 8000.0 is the input length and not the filter's rate: 80000
                            // samples in every case. The wide bound leaves room for a Q of 100 and
                            // a gain of 40 dB.
                            CHECK (staysBounded ([&] (double x) { return f.getSample (x); }, 8000.0, 1.0e7));
                        }
    }
}

//==============================================================================
TEST_CASE ("Ladder filter: design, make-up, morph weights, setters and slaves", "[dravo][ladder]")
{
    Dravo::LadderFilter ladder;

    SECTION ("Defaults and the loop at full resonance")
    {
        // The pole of one ladder stage for the default cutoff of 1000 Hz; a1 is -0.867. The minus
        // sign belongs to a denominator 1 + a1 z^-1, the opposite convention to the four-pole
        // filter's.
        CHECK (ladder.a1 == Approx (-std::exp (-2.0 * pi * 1000.0 / 44100.0)).epsilon (1e-14));
        CHECK ((ladder.k == 0.0 && ladder.getMakeUpGain() == 1.0));
        ladder.setResonance (100.0, true);
        CHECK (ladder.getFeedbackAmount() == Approx (1.0).epsilon (1e-14));
        const auto z = unitCircle (1000.0, 44100.0);
        // G is the response of one lowpass stage at the cutoff. The loop passes four of them, one
        // sample of delay and the feedback factor k.
        const auto g = ladder.b0 / (1.0 + ladder.a1 * z.getReciprocal());
        // The loop k z^-1 G^4 has a gain of exactly 1 and a phase of -pi at the cutoff.
        const auto loop = ladder.k * z.getReciprocal() * g * g * g * g;
        CHECK (loop.getRadius() == Approx (1.0).epsilon (1e-12));
        // The angle of a negative real number may come out as pi or -pi, hence the absolute value.
        CHECK (std::abs (loop.getAngle()) == Approx (pi).epsilon (1e-12));
        // Resonance is limited: 150 % designs like 100 %, -20 % like 0 %.
        ladder.setResonance (150.0, true);
        // The setter takes percent and the getter returns a fraction. The stored value keeps the
        // 1.5 that was asked for, and the limit applies to the feedback alone.
        CHECK ((ladder.getResonance() == 1.5 && ladder.getFeedbackAmount() == Approx (1.0)));
        ladder.setResonance (-20.0, true);
        CHECK (ladder.getFeedbackAmount() == 0.0);
    }

    SECTION ("Make-up 100 gives 1 + k, 50 gives its square root")
    {
        ladder.setResonance (70.0, true);
        ladder.setMakeUp (100.0, true);
        // Feedback lowers the gain at DC to 1 / (1 + k). Full make-up multiplies by 1 + k, and
        // half make-up takes half of that in dB, which is the square root.
        CHECK (ladder.getMakeUpGain() == Approx (1.0 + ladder.k).epsilon (1e-12));
        ladder.setMakeUp (50.0, true);
        CHECK (ladder.getMakeUpGain() == Approx (std::sqrt (1.0 + ladder.k)).epsilon (1e-12));
        // With full make-up the response at DC is 1.
        ladder.setMakeUp (100.0, true);
        CHECK (ladder.getMagnitudeAt (0.0, true, true, true, 4) == Approx (1.0).epsilon (1e-12));
    }

    SECTION ("Morph weights at the segment ends and extrapolated below 0")
    {
        // The weights mix the input and the four stage outputs. With G for one stage, the rows
        // from 0 to 1 are (1 - G)^4, G (1 - G)^3, G^2 (1 - G)^2, G^3 (1 - G) and G^4. Above 1 the
        // last row holds. Below 0 the first segment continues: -0.25 gives twice row one minus row
        // two, so 2 * 1 - 0 = 2 and 2 * -4 - 1 = -9.
        const std::vector<std::pair<double, std::vector<double>>> table {
            { 0.0, { 1, -4, 6, -4, 1 } },     { 0.25, { 0, 1, -3, 3, -1 } }, { 0.5, { 0, 0, 1, -2, 1 } },
            { 0.75, { 0, 0, 0, 1, -1 } },     { 1.0, { 0, 0, 0, 0, 1 } },    { 7.0, { 0, 0, 0, 0, 1 } },
            { -0.25, { 2, -9, 15, -11, 3 } },
        };

        for (const auto& [m, expected] : table)
        {
            ladder.setMorph (m);
            for (int i = 0; i < 5; ++i)
                CHECK (ladder.getOutputWeights()[i] == Approx (expected[(size_t) i]).margin (1e-14));
        }
    }

    SECTION ("Allpass, drive, stage, mode and cutoff setters")
    {
        // Both values are stored as given, but the design runs at 20000 Hz for either, so the
        // getter for the value in use is the one that describes the sound.
        for (double f : { 0.0, 30000.0 })
        {
            ladder.setAllpassFreq (f);
            CHECK ((ladder.getAllpassFreq() == f && ladder.getAllpassCutoffInUse() == 20000.0));
        }
        ladder.setDrive (6.0);
        CHECK (ladder.getDrive() == Approx (6.0).epsilon (1e-12));
        // Stage 5, stage -1 and mode 8 are outside their ranges, and the defaults of 4 and 0 stay.
        // The cutoff behaves differently: 5 Hz is raised to 20 Hz and stored that way, while NaN
        // is ignored.
        ladder.setOutputStage (5);
        ladder.setOutputStage (-1);
        ladder.setMode (8);
        CHECK ((ladder.getOutputStage() == 4 && ladder.getMode() == 0));
        ladder.setCutoff (5.0);
        CHECK (ladder.getCutoff() == 20.0);
        ladder.setCutoff (notANumber);
        CHECK (ladder.getCutoff() == 20.0);
        // There is no stage 5, and its transfer function reads as 0.
        CHECK (ladder.getTransferFunctionAt (unitCircle (100.0, 44100.0), true, true, true, 5).getRadius() == 0.0);
        double magnitude = 0.0, frequency = 20000.0;
        ladder.setResonance (0.0, true);
        ladder.setCutoff (20.0);
        // Four poles at 20 Hz leave far less than -120 dB at 20000 Hz, so the floor is what comes
        // back.
        ladder.getMagnitudeResponse (&frequency, &magnitude, 1, true, false);
        CHECK (magnitude == -120.0);
    }

    SECTION ("Slaves share the block and keep their own cutoff")
    {
        Dravo::LadderFilter slave;
        ladder.addSlave (&slave);
        ladder.addSlave (&ladder);
        ladder.addSlave (nullptr);
        // The slave's cutoff is set before the master's rate changes, so the slave must be
        // redesigned for 96000 Hz with its own 3000 Hz.
        slave.setCutoff (3000.0);
        ladder.setSampleRate (96000.0);
        ladder.setResonance (50.0, true);
        ladder.setAllpassFreq (5000.0);
        CHECK ((slave.getSampleRate() == 96000.0 && slave.getResonance() == 0.5
                && slave.getAllpassCutoffInUse() == 5000.0));
        // A filter without a master, given the same settings, supplies the expected coefficients.
        // They are compared exactly, since both go through the same design.
        Dravo::LadderFilter alone;
        alone.setSampleRate (96000.0);
        alone.setResonance (50.0, true);
        alone.setCutoff (3000.0);
        CHECK ((slave.a1 == alone.a1 && slave.k == alone.k));
        CHECK (ladder.a1 != slave.a1);
    }
}

TEST_CASE ("Ladder filters: steady sines match the displayed magnitude", "[dravo][ladder]")
{
    const double amplitude = 0.01; // -40 dBFS

    for (double rate : { 44100.0, 96000.0 })
        for (double resonance : { 0.0, 50.0, 90.0 })
            for (int stage = 0; stage <= 4; ++stage)
            {
                Dravo::LadderFilter ladder;
                ladder.setSampleRate (rate);
                ladder.setCutoff (1500.0);
                ladder.setResonance (resonance, true);
                ladder.setMakeUp (50.0, true);
                ladder.setOutputStage (stage);

                for (double probe : { 400.0, 1500.0, 5000.0 })
                {
                    CAPTURE (rate, resonance, stage, probe);
                    ladder.reset();
                    // The stage passed here must be the one chosen with setOutputStage(), because
                    // the response is computed for the argument.
                    const double expected = ladder.getMagnitudeAt (probe, true, true, true, stage);
                    const double measured = steadySineGain (
                        [&] (double x)
                        {
                            double left = x, right = x;
                            ladder.getSampleFrameStereo (&left, &right);
                            // The right channel is measured here and the left one in the morph
                            // test below, so both halves of the stereo routine are covered.
                            return right;
                        },
                        probe,
                        rate,
                        amplitude);
                    CHECK (toDb (measured) == Approx (toDb (expected)).margin (0.2));
                }
            }

    // The morph mix (odd modes) and every TeeBee mode against their weighted sums.
    for (double resonance : { 0.0, 90.0 })
    {
        Dravo::LadderFilter ladder;
        ladder.setResonance (resonance, true);
        // An odd mode makes the output the weighted mix set by setMorph(), so the expected gain
        // comes from the weighted transfer function instead of from one stage.
        ladder.setMode (1);

        // The values lie inside the segments and not at their ends, and -0.1 lies in the
        // extrapolated part.
        for (double morph : { -0.1, 0.1, 0.4, 0.6, 0.9 })
        {
            ladder.setMorph (morph);
            for (double probe : { 300.0, 1000.0, 4000.0 })
            {
                CAPTURE (resonance, morph, probe);
                ladder.reset();
                const double expected = ladder.getWeightedTransferFunctionAt (unitCircle (probe, 44100.0)).getRadius();
                const double measured = steadySineGain (
                    [&] (double x)
                    {
                        double left = x, right = x;
                        ladder.getSampleFrameStereo (&left, &right);
                        return left;
                    },
                    probe,
                    44100.0,
                    amplitude);
                if (expected > 1.0e-3)
                    CHECK (toDb (measured) == Approx (toDb (expected)).margin (0.2));
            }
        }

        Dravo::TeeBeeFilter teeBee;
        teeBee.setResonance (resonance);
        teeBee.setCutoff (1000.0);

        // One filter runs through its 15 modes; reset() before each probe removes what the
        // previous mode left behind.
        for (int mode = 0; mode < 15; ++mode)
        {
            teeBee.setMode (mode);
            for (double probe : { 100.0, 1000.0, 4000.0 })
            {
                CAPTURE (resonance, mode, probe);
                teeBee.reset();
                const double expected = teeBee.getMagnitudeAt (probe);
                const double measured =
                    steadySineGain ([&] (double x) { return teeBee.getSample (x); }, probe, 44100.0, amplitude);
                // Some combinations cancel almost completely, and for those the measured gain just
                // has to stay small, as in the four-pole test.
                if (expected > 1.0e-3)
                    CHECK (toDb (measured) == Approx (toDb (expected)).margin (0.2));
                else
                    CHECK (measured < 2.0e-3);
            }
        }
    }
}

TEST_CASE ("TeeBee filter: modes, highpass and drive", "[dravo][ladder]")
{
    Dravo::TeeBeeFilter f;
    // Mode 8 is set first so that the refused 15 and -1 can be told apart from a fall back to the
    // default. Its weights are those of (1 - G)^4, the ladder's morph at 0.
    f.setMode (8);
    f.setMode (15);
    f.setMode (-1);
    CHECK (f.getMode() == 8);
    const std::vector<double> expected { 1, -4, 6, -4, 1 };
    CHECK (std::vector<double> (f.getOutputWeights(), f.getOutputWeights() + 5) == expected);

    // The 150 Hz highpass removes DC in every mode.
    f.setMode (0);
    CHECK (f.getMagnitudeAt (0.0) == Approx (0.0).margin (1e-12));
    // A first-order corner lies at sqrt (0.5), about -3 dB; the tolerance of 5 % leaves room for
    // the lowpass part behind it.
    CHECK (f.getMagnitudeAt (150.0) == Approx (std::sqrt (0.5)).epsilon (0.05));
    f.setDrive (12.0);
    f.setDrive (notANumber);
    CHECK (f.getDrive() == 12.0);
}

TEST_CASE ("Ladder filters: extreme settings give finite, bounded output", "[dravo][ladder]")
{
    for (double rate : { 8000.0, 384000.0 })
        for (double resonance : { 0.0, 100.0, 150.0 })
            for (double cutoff : { 0.0, 0.6 * rate })
            {
                CAPTURE (rate, resonance, cutoff);
                Dravo::LadderFilter ladder;
                ladder.setSampleRate (rate);
                ladder.setResonance (resonance, true);
                ladder.setCutoff (cutoff);
                ladder.setMakeUp (100.0, true);
                ladder.setDrive (40.0);
                ladder.setMode (1);
                // Continued to -3, the first morph segment would give the weights 13, -64, 114,
                // -88 and 25, which helps to explain why the bound is as high as 1e6.
                ladder.setMorph (-3.0);
                CHECK (staysBounded (
                    [&] (double x)
                    {
                        // The channels get opposite signs. Should they run off to opposite
                        // infinities, their sum is NaN, which staysBounded() rejects.
                        double left = x, right = -x;
                        ladder.getSampleFrameStereo (&left, &right);
                        return left + right;
                    },
                    8000.0,
                    1.0e6));

                Dravo::TeeBeeFilter teeBee;
                teeBee.setSampleRate (rate);
                teeBee.setResonance (resonance);
                teeBee.setCutoff (cutoff);
                teeBee.setDrive (40.0);
                teeBee.setMode (8);
                CHECK (staysBounded ([&] (double x) { return teeBee.getSample (x); }, 8000.0, 1.0e3));
            }
}

//==============================================================================
TEST_CASE ("Multi-mode filter: mode table, queries and the response of the selected section", "[dravo][multimode]")
{
    // One filter keeps these settings through all modes, so a mode change has to carry them over
    // to the section it selects.
    Dravo::MultiModeFilter f;
    f.setFrequencyNominal (1500.0);
    f.setResonance (80.0, true);
    f.setQ (3.0, true);
    f.setGain (6.0);
    f.setMorph (0.2);

    // Indexed by the mode, each entry is the matching four-pole mode. The first two are -1 because
    // mode 0 passes the signal and mode 1 uses the ladder. Mode 15 leads to four-pole mode 19,
    // which passes the signal as well.
    const int fourPoleModes[17] = { -1, -1, 1, 2, 5, 6, 9, 10, 11, 12, 13, 14, 15, 16, 17, 19, 20 };
    const bool supportsQ[17] = { 0, 0, 0, 1, 0, 1, 1, 1, 1, 0, 1, 0, 1, 0, 1, 0, 1 };
    const bool supportsGain[17] = { 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 0, 0, 0, 0 };

    for (bool two : { false, true })
    {
        f.useTwoStages (two);

        for (int mode = 0; mode <= 16; ++mode)
        {
            CAPTURE (two, mode);
            f.setMode (mode);
            CHECK (f.getMode() == mode);
            if (fourPoleModes[mode] >= 0)
                CHECK (f.getFourPole().getMode() == fourPoleModes[mode]);
            CHECK (f.currentModeSupportsQ() == supportsQ[mode]);
            CHECK (f.currentModeSupportsGain() == supportsGain[mode]);
            CHECK (f.currentModeSupportsTwoStages() == (mode >= 2));

            for (double probe : { 200.0, 1500.0, 6000.0 })
            {
                const double viaTransfer = f.getTransferFunctionAt (unitCircle (probe, 44100.0)).getRadius();
                CHECK (viaTransfer == Approx (f.getMagnitudeAt (probe)).epsilon (1e-9).margin (1e-12));
                // The selected section alone determines the response: 1 for mode 0, the ladder's
                // fourth stage for mode 1, the four-pole filter for the rest. Equality is exact
                // because the value is to be handed on and not computed anew.
                const double section = mode == 0   ? 1.0
                                       : mode == 1 ? f.getLadder().getMagnitudeAt (probe, true, true, true, 4)
                                                   : f.getFourPole().getMagnitudeAt (probe);
                CHECK (f.getMagnitudeAt (probe) == section);
            }

            // The output equals the selected section's, sample for sample.
            Dravo::LadderFilter ladder;
            // Stand-alone sections with the same settings act as references. For modes 0 and 1 the
            // four-pole reference is configured with -1 but never run.
            ladder.setResonance (80.0, true);
            ladder.setCutoff (1500.0);
            Dravo::FourPoleFilter fourPole;
            configure (fourPole, 44100.0, fourPoleModes[mode], two, 1500.0, 3.0, 6.0);
            fourPole.setMorph (0.2);
            // The references are new and silent, while `f` still rings from the previous mode, so
            // its memory must be cleared before an exact comparison.
            f.resetBuffers();
            const auto input = noise (2000);
            bool same = true;

            for (double x : input)
            {
                // The right channel runs at half level, so swapped or mixed channels would show
                // up.
                double l = x, r = 0.5 * x, el = x, er = 0.5 * x;
                f.getSampleFrameStereo (&l, &r);
                if (mode == 1)
                    ladder.getSampleFrameStereo (&el, &er);
                else if (mode >= 2)
                    fourPole.processFrame (el, er);
                same = same && l == el && r == er;
            }

            CHECK (same);
        }
    }

    SECTION ("Mode 0 and mode 15 pass; out-of-range modes are ignored")
    {
        f.setMode (8);
        // Keeps a coefficient of mode 8, to show that a refused mode neither changes the number
        // nor triggers a redesign with other values.
        const double before = f.getFourPole().b0[0];
        f.setMode (17);
        f.setMode (-1);
        CHECK ((f.getMode() == 8 && f.getFourPole().b0[0] == before));
        f.setMode (0);
        // Mode 0 leaves the four-pole section alone; it stays in mode 11, which belongs to mode 8.
        CHECK (f.getFourPole().getMode() == 11);
        double freqs[] = { 100.0, 1000.0 }, mags[] = { 5.0, 5.0 };
        // A passing filter contributes 0 dB, so accumulation leaves the 5 in place. Without
        // accumulation the arrays receive 0 in dB and 1 in linear form.
        f.getMagnitudeResponse (freqs, mags, 2, true, true);
        CHECK ((mags[0] == 5.0 && mags[1] == 5.0));
        f.getMagnitudeResponse (freqs, mags, 2, true, false);
        CHECK ((mags[0] == 0.0 && mags[1] == 0.0));
        f.getMagnitudeResponse (freqs, mags, 2, false, false);
        CHECK ((mags[0] == 1.0 && mags[1] == 1.0));
        f.setMode (15);
        CHECK (f.getMagnitudeAt (3000.0) == 1.0);
    }
}

TEST_CASE ("Multi-mode filter: tracking, frequency limits, controls and slaves", "[dravo][multimode]")
{
    Dravo::MultiModeFilter f, slave;

    SECTION ("Key and velocity tracking")
    {
        // At 100 % the frequency doubles per octave above key 64: key 76 is 12 semitones higher
        // and turns 1000 Hz into 2000 Hz.
        f.setFrequencyByKey (100.0);
        f.setKey (76.0);
        CHECK (f.getFrequencyWithKeyAndVel() == Approx (2000.0));
        f.setFrequencyByKey (0.0);
        // Velocity at 100 % spans one octave each way around 64: 127 doubles 1000 Hz and 1 halves
        // it. Key tracking is off again, so key 60 has no influence.
        f.setFrequencyByVel (100.0);
        f.setKeyAndVel (60.0, 127.0);
        CHECK (f.getFrequencyWithKeyAndVel() == Approx (2000.0));
        f.setKeyAndVel (60.0, 1.0);
        CHECK (f.getFrequencyWithKeyAndVel() == Approx (500.0));
        // Tracking changes no coefficient until the tracked frequency is applied.
        CHECK (f.getFourPole().getFrequency() == 1000.0);
        f.applyFrequencyWithKeyAndVel();
        CHECK ((f.getFourPole().getFrequency() == Approx (500.0) && f.getLadder().getCutoff() == Approx (500.0)));
    }

    SECTION ("Nominal frequencies are limited for the sections")
    {
        // The nominal value is kept as asked, and the limits of 20 and 20000 Hz apply to what the
        // two sections receive. NaN changes neither.
        f.setFrequencyNominal (10.0);
        CHECK ((f.getFrequencyNominal() == 10.0 && f.getFourPole().getFrequency() == 20.0
                && f.getLadder().getCutoff() == 20.0));
        f.setFrequencyNominal (30000.0);
        CHECK ((f.getFourPole().getFrequency() == 20000.0 && f.getLadder().getCutoff() == 20000.0));
        f.setFrequencyNominal (notANumber);
        CHECK (f.getFrequencyNominal() == 30000.0);
    }

    SECTION ("Ladder and four-pole controls")
    {
        // The flag makes no difference to k: the ladder has its feedback after either call.
        f.setResonance (50.0, false);
        const double k = f.getLadder().k;
        f.setResonance (50.0, true);
        CHECK (f.getLadder().k == k);
        // A Q of 0.05 is refused and the default of 1 / sqrt (2) stays.
        f.setQ (0.05, true);
        CHECK (f.getQ() == Approx (0.7071067811865476));
        // The order itself is stored unchecked, so 5 reads back, while the ladder refuses stage 5
        // and keeps the 2 from the call before.
        f.setOrder (2);
        f.setOrder (5);
        CHECK ((f.getOrder() == 5 && f.getLadder().getOutputStage() == 2));
        f.setDrive (6.0);
        CHECK (f.getDrive() == Approx (6.0));
        f.setAllpassFreq (0.0);
        CHECK ((f.getAllpassFreq() == 0.0 && f.getLadder().getAllpassCutoffInUse() == 20000.0));
        f.setMakeUp (100.0);
        CHECK (f.getMakeUp() == 100.0);
    }

    SECTION ("Slaves share the settings of both sections and keep their frequencies")
    {
        f.addSlave (&slave);
        f.addSlave (&f);
        f.addSlave (nullptr);
        f.setFrequencyNominal (800.0);
        slave.setFrequencyNominal (3000.0); // a slave: nominal and tracked only
        // The nominal frequency is shared, so the value set through the slave is also read from
        // the master. The slave's tracked value follows, but its four-pole section stays at 1000
        // Hz.
        CHECK ((f.getFrequencyNominal() == 3000.0 && slave.getFrequencyWithKeyAndVel() == 3000.0));
        CHECK (slave.getFourPole().getFrequency() == 1000.0);
        f.setMode (6);
        f.setQ (4.0, true);
        f.setSampleRate (96000.0);
        // A peak of 4 at 1000 Hz shows that the shared mode, Q and rate arrived while the slave's
        // own section frequency stayed.
        CHECK ((slave.getMode() == 6 && slave.getMagnitudeAt (1000.0) == Approx (4.0)));
        f.setMode (1);
        f.setResonance (60.0, true);
        // The feedback depends on the cutoff as well as on the resonance, and the two filters have
        // different cutoffs, so k agrees roughly and not exactly.
        CHECK ((slave.getResonance() == 60.0 && slave.getLadder().k == Approx (f.getLadder().k).epsilon (0.5)));
        CHECK (slave.getLadder().getSampleRate() == 96000.0);
    }
}

TEST_CASE ("Multi-mode filter: extreme settings stay finite", "[dravo][multimode]")
{
    // These modes reach the ladder and the four-pole modes 2, 11 and 20. The higher frequency,
    // 4800 Hz, lies above half the rate.
    for (int mode : { 1, 3, 8, 16 })
        for (double frequency : { 0.0, 0.6 * 8000.0 })
        {
            CAPTURE (mode, frequency);
            Dravo::MultiModeFilter f;
            f.setSampleRate (8000.0);
            f.setMode (mode);
            f.setFrequencyNominal (frequency);
            f.setResonance (150.0, true);
            f.setQ (100.0, true);
            f.setGain (40.0);
            f.useTwoStages (true);
            CHECK (staysBounded (
                [&] (double x)
                {
                    double l = x, r = x;
                    f.getSampleFrameStereo (&l, &r);
                    return l;
                },
                8000.0,
                1.0e7));
        }
}

//==============================================================================
TEST_CASE ("Vowel filter: table, interpolation, setters and the sound of its response", "[dravo][vowel]")
{
    Dravo::VowelFilterStereo f;
    // A row per peak filter, in the order a1, a2, b0, b1, b2. In each row b1 = -a1 and b0 + b2 = 1
    // - a2, so numerator and denominator agree at DC and at half the rate, and the gain there is
    // 1. Feedback is added, as in the four-pole filter.
    const double expected[2][5] = {
        { 1.9740998082517467, -0.9848285456170357, 1.0519801058603413, -1.9740998082517467, 0.9328484397566943 },
        { 1.9665985681306493, -0.9867332160334277, 1.0306689124005959, -1.9665985681306493, 0.956064303632832 }
    };

    for (int i = 0; i < 2; ++i)
    {
        CHECK (f.a1[i] == Approx (expected[i][0]).epsilon (1e-13));
        CHECK (f.a2[i] == Approx (expected[i][1]).epsilon (1e-13));
        CHECK (f.b0[i] == Approx (expected[i][2]).epsilon (1e-13));
        CHECK (f.b1[i] == Approx (expected[i][3]).epsilon (1e-13));
        CHECK (f.b2[i] == Approx (expected[i][4]).epsilon (1e-13));
    }

    SECTION ("Vowel 1.0 equals vowel 0.0; out-of-range values are ignored")
    {
        Dravo::VowelFilterStereo other;
        // The vowels form a circle, so the end of the range meets its start. The tolerance allows
        // for rounding in the interpolation.
        f.setVowel (1.0);
        other.setVowel (0.0);
        for (int i = 0; i < 2; ++i)
            CHECK ((std::abs (f.a1[i] - other.a1[i]) < 1e-12 && std::abs (f.a2[i] - other.a2[i]) < 1e-12
                    && std::abs (f.b0[i] - other.b0[i]) < 1e-12 && std::abs (f.b2[i] - other.b2[i]) < 1e-12));
        f.setVowel (1.5);
        f.setAmount (-1.0);
        f.setAmount (notANumber);
        f.setShift (notANumber);
        CHECK ((f.getVowel() == 1.0 && f.getAmount() == 1.0));
    }

    SECTION ("Setters recompute at once, keeping the memory")
    {
        // A single impulse loads the memory, so that the last check can tell whether the setter
        // cleared it.
        double l = 1.0, r = 1.0;
        f.getSampleFrameStereo (&l, &r);
        const double before = f.a1[0];
        f.setVowel (0.6);
        CHECK (f.a1[0] != before);
        // A shift of 12 semitones doubles the formants: the peak moves from 730.1 to 1460.2 Hz region.
        Dravo::VowelFilterStereo shifted;
        shifted.setShift (12.0);
        Dravo::VowelFilterStereo reference;
        // Filter coefficients depend on frequency over rate. Doubling the formants at 44100 Hz
        // therefore equals leaving them alone at 22050 Hz, which gives an expected value without a
        // second table.
        reference.setSampleRate (22050.0);
        CHECK (shifted.a1[0] == Approx (reference.a1[0]).epsilon (1e-12));
        l = r = 0.0;
        f.getSampleFrameStereo (&l, &r);
        CHECK (l != 0.0); // the memory rings on
    }

    SECTION ("Steady sines match the magnitude of the two peak filters")
    {
        for (double rate : { 44100.0, 96000.0 })
            for (double vowel : { 0.1, 0.5, 0.9 })
            {
                f.setSampleRate (rate);
                f.setVowel (vowel);
                for (double probe : { 200.0, 700.0, 2200.0 })
                {
                    CAPTURE (rate, vowel, probe);
                    f.resetBuffers();
                    // Both peak filters run in series here, so the measured gain is compared with
                    // their combined magnitude.
                    const double measured = steadySineGain (
                        [&] (double x)
                        {
                            double l = x, r = x;
                            f.getSampleFrameStereo (&l, &r);
                            return r;
                        },
                        probe,
                        rate);
                    CHECK (toDb (measured) == Approx (toDb (f.getMagnitudeAt (probe))).margin (0.2));
                }
            }
    }

    SECTION ("Large shifts and amounts stay below half the rate and finite")
    {
        // A shift of 96 semitones multiplies the formants by 256, far beyond half of the 8000 Hz
        // rate, and -200 brings them close to 0 Hz. An amount of 1000 exaggerates the peaks, hence
        // the very high bound.
        for (double shift : { 96.0, -200.0 })
            for (double amount : { 0.0, 1000.0 })
            {
                f.setSampleRate (8000.0);
                f.setShift (shift);
                f.setAmount (amount);
                f.resetBuffers();
                CHECK (staysBounded (
                    [&] (double x)
                    {
                        double l = x, r = x;
                        f.getSampleFrameStereo (&l, &r);
                        return l;
                    },
                    8000.0,
                    1.0e13));
            }
    }
}

//==============================================================================
TEST_CASE ("Comb resonator: delay, loop gain, decay and odd harmonics", "[dravo][comb]")
{
    Dravo::CombResonator comb (4096);
    comb.setFrequency (441.0);
    // The delay is one period, 44100 / 441 = 100 samples. The loop gain follows from it: losing 60
    // dB in the default 3 s takes a factor of 10^(-3 * 100 / (3 * 44100)) = 0.9948 per pass.
    CHECK (comb.getDelayInSamples() == Approx (100.0));
    CHECK (comb.getLoopFilter().getGlobalGainFactor() == Approx (std::pow (10.0, -3.0 * 100.0 / (3.0 * 44100.0))));
    // Half the delay with a negative gain: after 50 samples an odd harmonic of 441 Hz has turned
    // over and the minus sign restores it, whereas an even one comes back upright and is
    // cancelled.
    comb.setOddOnlyMode (true);
    CHECK (comb.getDelayInSamples() == Approx (50.0));
    CHECK (comb.getLoopFilter().getGlobalGainFactor() < 0.0);

    SECTION ("Odd-only mode resonates on odd harmonics only")
    {
        comb.setDecayTime (0.1);
        comb.clearBuffer();
        const auto h = FilterTestHelpers::impulseResponse (16384, [&] (double x) { return comb.getSample (x); });
        // Compares 1 with 2, 3 with 4 and 5 with 6, so a general fall towards high frequencies
        // matters little within a pair.
        for (int harmonic = 1; harmonic <= 6; harmonic += 2)
        {
            const double odd = FilterTestHelpers::spectrumMagnitude (h, 441.0 * harmonic, 44100.0);
            const double even = FilterTestHelpers::spectrumMagnitude (h, 441.0 * (harmonic + 1), 44100.0);
            CAPTURE (harmonic);
            CHECK (toDb (odd) - toDb (even) > 12.0);
        }
    }

    SECTION ("The mid band falls 60 dB in the decay time")
    {
        // The test case starts anew for each section with odd-only mode on. It would suppress the
        // second harmonic used here, so it is switched off.
        comb.setOddOnlyMode (false);
        comb.setDecayTime (0.5);
        comb.clearBuffer();
        // A burst at the second harmonic (882 Hz, in the middle of the mid band), then silence.
        std::vector<double> y (44100);
        // The burst lasts 4410 samples, 0.1 s, and its end lies before the first level window at
        // 5000, so both windows see nothing but decay.
        for (size_t n = 0; n < y.size(); ++n)
            y[n] = comb.getSample (n < 4410 ? std::sin (2.0 * pi * 882.0 * (double) n / 44100.0) : 0.0);
        // Energy of 2000 samples in dB. The missing division by the length is the same in both
        // windows and drops out of the difference.
        auto level = [&] (size_t start)
        {
            double sum = 0.0;
            for (size_t n = start; n < start + 2000; ++n)
                sum += y[n] * y[n];
            return 10.0 * std::log10 (sum);
        };
        // A 0.5 s decay time drops 30 dB in 0.25 s.
        const double drop = level (5000) - level (5000 + 11025);
        CHECK (drop == Approx (30.0).epsilon (0.1));
    }

    SECTION ("Zero decay times, bad values and tiny capacities stay finite")
    {
        // A decay time of 0 stands in the denominator of the gain exponent, so the loop gain has
        // to be checked for being finite.
        comb.setDecayTime (0.0);
        comb.setLowDecayScale (0.0);
        comb.setHighDecayScale (0.0);
        comb.setDecayTime (-1.0);
        comb.setDecayTime (notANumber);
        CHECK (std::isfinite (comb.getLoopFilter().getGlobalGainFactor()));
        CHECK (staysBounded ([&] (double x) { return comb.getSample (x); }, 8000.0, 1.0e6));

        // At 20000 Hz the delay would be 2.2 samples, more than the smallest of these buffers can
        // hold, and a decay time of 100 s puts the loop gain very near 1, where errors build up
        // instead of dying away.
        for (int capacity : { 0, 1, 2, 3 })
        {
            Dravo::CombResonator small (capacity);
            small.setFrequency (20000.0);
            small.setDecayTime (100.0);
            CHECK (staysBounded ([&] (double x) { return small.getSample (x); }, 8000.0, 1.0e6));
        }
    }
}
