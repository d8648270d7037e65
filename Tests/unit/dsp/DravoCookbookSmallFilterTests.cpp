// Cookbook biquads and the small fixed filters, against the published cookbook formulas and scipy
// (Tests/reference/cookbook_reference.py writes Tests/data/cookbook_reference.csv).

#include <catch2/catch.hpp>

#include <dravo/dravo.h>

#include "FilterTestHelpers.h"
#include "TestReference.h"

#include <complex>
#include <limits>
#include <random>
#include <vector>

namespace
{
constexpr double pi = 3.14159265358979323846;
// NaN compares false with every number, so a guard written as "reject if below the limit" lets it
// through. The tests pass it to setters alongside plain out-of-range numbers and expect the old
// value to stay.
const double notANumber = std::numeric_limits<double>::quiet_NaN();

// The table is read on the first call and kept in a function-local static, so later test cases
// share one copy and the returned reference stays valid until the program ends.
const std::vector<TestReference::Row>& reference()
{
    static const auto rows = TestReference::readRows ("cookbook_reference.csv", "cookbook_reference.py");
    return rows;
}

// Collects column 3 of the rows matching kind and name, in the order select returns them; that
// order is the sample order of the response.
std::vector<double> series (const std::string& kind, const std::string& name)
{
    std::vector<double> values;

    for (const auto& row : TestReference::select (reference(), kind, name))
        values.push_back (row.number (3));

    // An empty result has to stop the test here. Callers take the number of samples to run from
    // this vector, so two empty responses would otherwise compare as equal.
    REQUIRE (! values.empty());
    return values;
}

using FilterTestHelpers::impulseResponse;
using FilterTestHelpers::noise;

// The tolerance is absolute and comes on top of Approx's default relative tolerance of about
// 1.2e-5; a sample passes if it meets either one. With 1e-9, an expected 0.5 may be off by about
// 6e-6, while for samples near zero the margin decides.
void requireSameResponse (const std::vector<double>& ours, const std::vector<double>& expected, double tolerance)
{
    // The loop indexes both vectors by the size of the first, so unequal lengths must end the test
    // before it starts.
    REQUIRE (ours.size() == expected.size());

    for (size_t n = 0; n < ours.size(); ++n)
    {
        INFO ("sample " << n);
        REQUIRE (ours[n] == Approx (expected[n]).margin (tolerance));
    }
}
} // namespace

//==============================================================================
TEST_CASE ("Cookbook filter equals the published formulas and scipy's cascade of five sections", "[dravo][cookbook]")
{
    // Each "cookbook" row carries the settings in columns 2 to 6 and the six expected coefficients
    // from column 7 on. Its name in column 1 leads to the "cascade" rows that hold the matching
    // impulse response.
    for (const auto& row : TestReference::select (reference(), "cookbook"))
    {
        const auto name = row.text (1);
        INFO (name << ": mode " << row.text (2) << ", " << row.text (3) << " Hz, Q " << row.text (4) << ", "
                   << row.text (5) << " dB, rate " << row.text (6));

        // A filter built anew for each row carries neither settings nor delay state over from the
        // row before.
        Dravo::CookbookFilter f;
        f.setSampleRate (row.number (6));
        f.setFrequency (row.number (3));
        f.setQ (row.number (4));
        f.setGain (row.number (5));
        f.setMode ((int) row.number (2));
        f.setNumStages (5);

        // The order of this array has to follow the columns: a0 is compared with column 7, a1 with
        // column 8, and so on to b2 with column 12.
        const double ours[] = { f.a0, f.a1, f.a2, f.b0, f.b1, f.b2 };

        // The margin grows with coefficients above 1 and stays at 1e-12 below that: a value of 40
        // gets 4e-11, a value of 0.01 gets 1e-12.
        for (int i = 0; i < 6; ++i)
            CHECK (ours[i] == Approx (row.number (7 + (size_t) i)).margin (1e-12 * std::max (1.0, std::abs (ours[i]))));

        // The length of the stored response sets how many samples are run. The lambda holds the
        // filter by reference, so its state carries on from one sample to the next.
        const auto expected = series ("cascade", name);
        requireSameResponse (
            impulseResponse (expected.size(), [&] (double x) { return f.getSample (x); }), expected, 1e-9);
    }
}

TEST_CASE ("Cookbook filter: mode numbers, stages, setters and the magnitude helper", "[dravo][cookbook]")
{
    // Catch2 runs the test case from its top once for each section, so every section below starts
    // with a newly constructed filter and may leave it in any state.
    Dravo::CookbookFilter f;

    SECTION ("construction values: the mode-1 lowpass at 1000 Hz, Q 1, two stages")
    {
        // Here w is about 0.14248, so a0 = 1 + 0.5 * 0.14199 = 1.0710 and b1 = 0.010133 / 1.0710 =
        // 0.00946. The factor 0.5 is 1 / (2 Q) with Q = 1. The b coefficients are stored already
        // divided by a0, while a0 itself keeps its undivided value.
        const double w = 2.0 * pi * 1000.0 / 44100.0;
        CHECK (f.a0 == Approx (1.0 + 0.5 * std::sin (w)));
        CHECK (f.b1 == Approx ((1.0 - std::cos (w)) / f.a0));
        CHECK ((f.getNumStages() == 2 && f.getMode() == 1));
    }

    SECTION ("mode 0 is exact; other numbers give the lowpass and are stored")
    {
        // Gain and Q are moved off their construction values first, so the exact pass-through
        // shows that mode 0 takes nothing from them.
        f.setGain (12.0);
        f.setQ (3.0);
        f.setMode (0);
        CHECK ((f.a0 == 1.0 && f.b0 == 1.0 && f.a1 == 0.0 && f.a2 == 0.0 && f.b1 == 0.0 && f.b2 == 0.0));

        // Mode 1 with the same gain and Q serves as the yardstick; the copy is needed because the
        // next setMode overwrites the public coefficients.
        f.setMode (1);
        const double lowpass[] = { f.a0, f.a1, f.a2, f.b0, f.b1, f.b2 };

        // 12 and -1 have no design of their own. getMode still returns the number that was given,
        // and the coefficients equal the lowpass bit for bit, since the same design runs on the
        // same settings.
        for (int mode : { 12, -1 })
        {
            f.setMode (mode);
            const double ours[] = { f.a0, f.a1, f.a2, f.b0, f.b1, f.b2 };
            CHECK ((f.getMode() == mode && std::equal (std::begin (ours), std::end (ours), std::begin (lowpass))));
        }
    }

    SECTION ("shelves with A = 1 pass the signal")
    {
        // At the construction gain A is 1, which makes numerator and denominator the same
        // polynomial: b0 = 1, b1 = a1, b2 = a2. The equal signs also show that this class stores
        // a1 and a2 as they stand in the denominator, 1 + a1 z^-1 + a2 z^-2.
        for (int mode : { 8, 9 })
        {
            f.setMode (mode);
            CHECK ((f.b0 == Approx (1.0) && f.b1 == Approx (f.a1) && f.b2 == Approx (f.a2)));
        }
    }

    SECTION ("the number of stages: 1 to 5, the state cleared in any case")
    {
        // The impulse leaves something in the delay state, so a zero input gives exactly zero
        // output only if setNumStages cleared it. Counts outside 1 to 5 come first and 3 last, so
        // the check after the loop reads a valid count.
        for (int stages : { 0, 6, 3 })
        {
            f.getSample (1.0);
            f.setNumStages (stages);
            CHECK (f.getSample (0.0) == 0.0);
        }

        CHECK (f.getNumStages() == 3);
    }

    SECTION ("bad settings are ignored; a bad rate still recomputes")
    {
        // Zero, a negative number and NaN are all refused, not limited: the checks below find the
        // construction values 1 and 1000 unchanged.
        for (double bad : { 0.0, -1.0, notANumber })
        {
            f.setQ (bad);
            f.setFrequency (bad);
        }

        // 10^(-1e6 / 40) is 10^-25000, far below the smallest double of about 5e-324, so the power
        // underflows to zero.
        f.setGain (-1e6); // A would be 0
        f.setGain (notANumber);
        CHECK ((f.getQ() == 1.0 && f.getFrequency() == 1000.0 && f.getGainFactor() == 1.0));

        f.setGain (6.0);
        // The divisor is 40 and not 20 because A is the square root of the linear gain: 6 dB gives
        // A = 1.4125, and A squared is 1.9953.
        CHECK (f.getGainFactor() == Approx (std::pow (10.0, 6.0 / 40.0)));

        // The 5.0 written into the public coefficient is a marker. The refused rate leaves 44100
        // in place, yet a1 returns to its old value exactly, which proves that the coefficients
        // were computed again.
        const double a1 = f.a1;
        f.a1 = 5.0;
        f.setSampleRate (-1.0);
        CHECK ((f.getSampleRate() == 44100.0 && f.a1 == a1));

        // Past half the rate the design stays inside the unit circle.
        f.setSampleRate (8000.0);
        // Half the rate is 4000 Hz here. The getter still reports 20000, so the frequency is
        // limited within the design and the stored setting is kept for a later, higher rate.
        f.setFrequency (20000.0);
        CHECK (f.getFrequency() == 20000.0);
        // Together these two conditions are the stability triangle of a second-order denominator:
        // both poles lie inside the unit circle exactly when both hold.
        CHECK ((std::abs (f.a2) < 1.0 && std::abs (f.a1) < 1.0 + f.a2));
    }

    SECTION ("BiquadDesigner's magnitude, stage convention in Hz")
    {
        // The arguments are b0, b1, b2, a1, a2, frequency and rate. With b0 = 1 and the rest zero
        // the result must be exactly 1 at each frequency, so no tolerance is used.
        for (double frequency : { 0.0, 1000.0, 15000.0 })
            CHECK (Dravo::BiquadDesigner::getBiquadMagnitudeAt (1.0, 0.0, 0.0, 0.0, 0.0, frequency, 44100.0) == 1.0);

        // This fixes the sign of a1. Feedback is added here, so at 0 Hz the magnitude is 0.1 / (1
        // - 0.9) = 1; with the opposite sign it would be 0.1 / 1.9, about 0.053.
        const double p = 0.9;
        CHECK (Dravo::BiquadDesigner::getBiquadMagnitudeAt (1.0 - p, 0.0, 0.0, p, 0.0, 0.0, 44100.0) == Approx (1.0));

        // zi stands for z^-1 at 3000 Hz. The helper receives a1 = 1.2 and a2 = -0.5, which appear
        // in the denominator as -1.2 zi and +0.5 zi^2, the opposite of CookbookFilter's signs.
        const std::complex<double> zi = std::polar (1.0, -2.0 * pi * 3000.0 / 48000.0);
        const double expected = std::abs ((0.3 - 0.2 * zi + 0.1 * zi * zi) / (1.0 - 1.2 * zi + 0.5 * zi * zi));
        CHECK (Dravo::BiquadDesigner::getBiquadMagnitudeAt (0.3, -0.2, 0.1, 1.2, -0.5, 3000.0, 48000.0)
               == Approx (expected).epsilon (1e-12));
    }
}

TEST_CASE ("Merged stereo lowpass and highpass", "[dravo][cookbook]")
{
    Dravo::LowpassHighpassStereo f;
    // q refers to the live coefficients, so each check below sees the result of the setter calls
    // before it.
    const auto& q = f.biquad;
    f.setLpfCutoff (0.0);
    CHECK ((q.b0 == 1.0 && q.b1 == 0.0 && q.b2 == 0.0 && q.a1 == 0.0 && q.a2 == 0.0));

    // The two setters treat a negative cutoff differently: the highpass goes to 0, its open end,
    // while the lowpass goes to 20000, likewise its open end. NaN leaves either one as it was.
    f.setHpfCutoff (-5.0);
    CHECK (f.getHpfCutoff() == 0.0);
    f.setHpfCutoff (25000.0);
    CHECK (f.getHpfCutoff() == 20000.0);
    f.setLpfCutoff (-5.0);
    CHECK (f.getLpfCutoff() == 20000.0);
    f.setLpfCutoff (notANumber);
    f.setHpfCutoff (notANumber);
    CHECK ((f.getLpfCutoff() == 20000.0 && f.getHpfCutoff() == 20000.0));

    // The product of the two sections, one channel at a time.
    f.setLpfCutoff (3000.0);
    f.setHpfCutoff (100.0);
    // p1 is about 0.6522 and p2 about 0.9859. The product of the two one-pole sections then has b0
    // = 0.3478 * 0.9929 = 0.3454, a1 = 1.6380 and a2 = -0.6430. The signs follow from feedback
    // being added: (1 - p1 z^-1)(1 - p2 z^-1).
    const double p1 = std::exp (-2.0 * pi * 3000.0 / 44100.0), p2 = std::exp (-2.0 * pi * 100.0 / 44100.0);
    CHECK ((q.b0 == Approx ((1.0 - p1) * 0.5 * (1.0 + p2)) && q.a1 == Approx (p1 + p2) && q.a2 == Approx (-p1 * p2)));

    // With empty memory the first output is b0 times the input, hence the exact comparison. The
    // silent right channel shows that the two channels do not share state.
    double l = 1.0, r = 0.0;
    f.getSampleFrameStereo (&l, &r);
    CHECK ((l == q.b0 && r == 0.0));
    // Without the reset the impulse would still ring through the recursion, and the zero input
    // that follows would give a non-zero output.
    f.resetBuffers();
    l = 0.0;
    f.getSampleFrameStereo (&l, &r);
    CHECK (l == 0.0);
}

//==============================================================================
TEST_CASE ("Small filters equal scipy's lfilter of their formulas", "[dravo][small]")
{
    // The meaning of the columns depends on the type: the settings start at column 3 and the rate
    // comes after the last of them, so it sits in column 5, 6 or 7.
    for (const auto& row : TestReference::select (reference(), "small"))
    {
        const auto name = row.text (1);
        const auto type = row.text (2);
        const auto expected = series ("impulse", name);
        INFO (name << ": " << type);
        std::vector<double> ours;

        if (type == "lowpasshighpass")
        {
            Dravo::LowpassHighpass f;
            f.setSampleRate (row.number (5));
            f.setLowpassCutoff (row.number (3));
            f.setHighpassCutoff (row.number (4));
            ours = impulseResponse (expected.size(), [&] (double x) { return f.getSample (x); });
        }
        else if (type == "lpfhpfapf")
        {
            Dravo::LpfHpfApf f;
            // The settings of this class are passed as float. Whole numbers up to 2^24 survive the
            // cast unchanged; a fractional setting would be rounded to about seven digits.
            f.setSampleRate ((float) row.number (6));
            f.setLowpassCutoff ((float) row.number (3));
            f.setHighpassCutoff ((float) row.number (4));
            f.setAllpassFrequency ((float) row.number (5));
            ours = impulseResponse (expected.size(), [&] (double x) { return f.getSample (x); });
        }
        else if (type == "tonecontrol")
        {
            Dravo::ToneControl f;
            f.setSampleRate (row.number (7));
            f.setLowCornerFreq (row.number (3));
            f.setLowGain (row.number (4));
            f.setHighCornerFreq (row.number (5));
            f.setHighGain (row.number (6));
            ours = impulseResponse (expected.size(), [&] (double x) { return f.getSample (x); });
        }
        else
        {
            // This branch takes whatever type the other three did not match, so a new type in the
            // table needs a branch of its own above it.
            Dravo::TwoPoleBandpass f;
            f.setSampleRate (row.number (5));
            f.setLpfCutoff (row.number (3));
            f.setHpfCutoff (row.number (4));
            ours = impulseResponse (expected.size(), [&] (double x) { return f.getSample (x); });
        }

        requireSameResponse (ours, expected, 1e-12);
    }
}

TEST_CASE ("Small filters: construction values, guards and edge cases", "[dravo][small]")
{
    SECTION ("two-pole bandpass")
    {
        Dravo::TwoPoleBandpass f;
        // These are the one-pole highpass values at cutoff 0: the pole is exp(0) = 1 and b0 = 0.5
        // * (1 + 1) = 1. Zero and pole cancel, so the section passes its input.
        CHECK ((f.hpfB0 == 1.0 && f.hpfB1 == -1.0 && f.hpfA1 == 1.0));

        for (double bad : { 25000.0, -5.0 })
        {
            // The cutoff goes back to 1000 before each bad value; otherwise the 20000 left by the
            // first pass would hide a setter that ignored the second.
            f.setLpfCutoff (1000.0);
            f.setLpfCutoff (bad);
            CHECK (f.getLpfCutoff() == 20000.0);
        }

        f.setHpfCutoff (-5.0);
        CHECK (f.getHpfCutoff() == 0.0);
        f.setHpfCutoff (25000.0);
        CHECK (f.getHpfCutoff() == 20000.0);
        f.setHpfCutoff (notANumber);
        f.setLpfCutoff (notANumber);
        CHECK ((f.getHpfCutoff() == 20000.0 && f.getLpfCutoff() == 20000.0));

        // The 3.0 is a marker again: the rate of 0.005 is refused, but the lowpass pole is derived
        // anew as exp(-2.8495), about 0.0579.
        f.lpfA1 = 3.0;
        f.setSampleRate (0.005);
        CHECK ((f.getSampleRate() == 44100.0 && f.lpfA1 == Approx (std::exp (-2.0 * pi * 20000.0 / 44100.0))));
    }

    SECTION ("lowpass-highpass: the stored construction coefficients are those of 20000 Hz and 20 Hz")
    {
        Dravo::LowpassHighpass f;
        const auto& q = f.biquad;
        // q is a reference, so the construction values must be copied before calcCoeffs overwrites
        // them. The stored a1 is the sum of the poles for 20000 Hz and 20 Hz: 0.05787 + 0.99716 =
        // 1.05503.
        const double stored[] = { q.b0, q.b1, q.b2, q.a1, q.a2 };
        CHECK ((stored[0] == 0.9407873480931244 && stored[3] == 1.0550267968486169));
        f.calcCoeffs();
        const double computed[] = { q.b0, q.b1, q.b2, q.a1, q.a2 };

        for (int i = 0; i < 5; ++i)
            CHECK (computed[i] == Approx (stored[i]).margin (1e-15));

        f.setHighpassCutoff (-5.0);
        CHECK (f.getHighpassCutoff() == 0.0);
        f.setLowpassCutoff (-5.0);
        CHECK (f.getLowpassCutoff() == 20000.0);
    }

    SECTION ("lpf-hpf-apf allpass frequency rule")
    {
        Dravo::LpfHpfApf f;
        // Below zero and above 20000 both lead to 20000, but zero itself is kept. The highpass
        // cutoff of the same class is limited to zero from below instead.
        f.setAllpassFrequency (-3.0f);
        CHECK (f.getAllpassFrequency() == 20000.0f);
        f.setAllpassFrequency (25000.0f);
        CHECK (f.getAllpassFrequency() == 20000.0f);
        f.setAllpassFrequency (0.0f);
        CHECK (f.getAllpassFrequency() == 0.0f);
        f.setHighpassCutoff (-1.0f);
        CHECK (f.getHighpassCutoff() == 0.0f);
    }

    SECTION ("tone control")
    {
        Dravo::ToneControl f;
        const auto& q = f.biquad;
        CHECK ((q.b0 == 1.0 && q.b1 == 0.0 && q.b2 == 0.0 && q.a1 == 0.0 && q.a2 == 0.0));
        // Corner frequencies are limited to 20 to 20000 Hz, so 10 is raised to 20 and 30000
        // lowered to 20000.
        f.setLowCornerFreq (10.0);
        CHECK (f.getLowCornerFreq() == 20.0);
        f.setHighCornerFreq (30000.0);
        CHECK (f.getHighCornerFreq() == 20000.0);

        // Gains at 0 Hz and half the rate.
        f.setLowGain (6.0);
        f.setHighGain (-9.0);
        // The lambda reads the coefficients through q at the moment of the call; w is in radians
        // per sample, so pi is half the rate. At 0 Hz the high shelf contributes 0 dB and at half
        // the rate the low shelf does, so each end shows one gain by itself.
        const auto at = [&q] (double w)
        { return 20.0 * std::log10 (FilterTestHelpers::stageMagnitude (q.b0, q.b1, q.b2, q.a1, q.a2, w)); };
        CHECK (at (0.0) == Approx (6.0));
        CHECK (at (pi) == Approx (-9.0));
    }

    SECTION ("leaky integrator and its normaliser")
    {
        Dravo::LeakyIntegrator f;
        // This is exp(-1 / 441): the construction time constant of 10 ms is 441 samples at 44100
        // Hz.
        CHECK (f.getCoefficient() == 0.9977349953069204);
        f.setTimeConstant (-1.0);
        f.setTimeConstant (notANumber);
        CHECK (f.getTimeConstant() == 10.0);
        // A time constant of zero is valid, unlike a negative one. The coefficient becomes 0, and
        // the integrator returns its input.
        f.setTimeConstant (0.0);
        CHECK ((f.getCoefficient() == 0.0 && f.getSample (0.5) == 0.5));

        // With one time constant at zero a single integrator remains. Its impulse response peaks
        // on the first sample at 1 - c, so the normaliser is 1 / (1 - c), here about 441.5.
        CHECK (Dravo::LeakyIntegrator::getNormalizer (10.0, 0.0, 44100.0)
               == Approx (1.0 / (1.0 - std::exp (-1.0 / 441.0))));

        // The fallback is the neutral factor 1. It covers negative times, a rate of zero or below
        // and NaN, and also two zero times, where nothing is smoothed and no scaling is needed.
        for (const auto& bad : { std::make_tuple (-1.0, 10.0, 44100.0),
                                 std::make_tuple (10.0, -1.0, 44100.0),
                                 std::make_tuple (10.0, 10.0, 0.0),
                                 std::make_tuple (10.0, 10.0, -44100.0),
                                 std::make_tuple (notANumber, 10.0, 44100.0),
                                 std::make_tuple (0.0, 0.0, 44100.0) })
            CHECK (Dravo::LeakyIntegrator::getNormalizer (std::get<0> (bad), std::get<1> (bad), std::get<2> (bad))
                   == 1.0);

        // Two integrators in series: the scaled peak is 1. The formula takes the peak between samples,
        // so the sampled peak falls short by about 1 / (2 n^2) for n samples of time constant.
        struct Case
        {
            double tau1, tau2, tolerance;
        };

        // 1 ms is 44.1 samples, which makes the shortfall 1 / (2 * 44.1^2), about 2.6e-4, just
        // under the 3e-4 allowed. With one time at zero the peak falls on sample 0 itself, so
        // 1e-12 is enough.
        const Case cases[] = {
            { 1.0, 1.0, 3e-4 },   { 1.0, 3.0, 1e-4 },  { 10.0, 10.0, 1e-5 }, { 10.0, 50.0, 1e-5 },
            { 0.0, 10.0, 1e-12 }, { 5.0, 0.0, 1e-12 }, { 2.0, 200.0, 1e-5 }, { 100.0, 100.0, 1e-5 }
        };

        for (const auto& c : cases)
        {
            Dravo::LeakyIntegrator first, second;
            first.setTimeConstant (c.tau1);
            second.setTimeConstant (c.tau2);
            double peak = 0.0;

            // The two integrators run in series on one impulse. 100000 samples are about 2.3 s,
            // far beyond the longest time constant of 200 ms, so the peak lies inside the loop.
            for (int n = 0; n < 100000; ++n)
                peak = std::max (peak, second.getSample (first.getSample (n == 0 ? 1.0 : 0.0)));

            INFO (c.tau1 << " ms and " << c.tau2 << " ms");
            CHECK (std::abs (peak * Dravo::LeakyIntegrator::getNormalizer (c.tau1, c.tau2, 44100.0) - 1.0)
                   <= c.tolerance);
        }
    }

    SECTION ("direct-form filter")
    {
        // A negative order is taken as 0, which leaves a single coefficient of 1 and passes the
        // input.
        Dravo::DirectFormFilter negative (-3);
        CHECK (negative.getOrder() == 0);
        CHECK (negative.getSample (0.25) == 0.25);

        // Four stages of the decimator multiplied out into order 8, with a leading-1 denominator.
        Dravo::EllipticSubBandFilter stages;
        stages.setNumStages (4);
        // Four second-order stages multiply out to order 8, and a polynomial of order 8 has nine
        // coefficients, hence the array size.
        double b[9], a[9];
        Dravo::biquadCascadeToDirectForm (
            4, stages.getB0(), stages.getB1(), stages.getB2(), stages.getA1(), stages.getA2(), b, a);

        Dravo::DirectFormFilter f (8);
        f.setCoefficients (b, a, 8);
        const auto ours = impulseResponse (400, [&] (double x) { return f.getSample (x); });
        const auto cascade = impulseResponse (400, [&] (double x) { return stages.getSample (x); });
        // Direct form and cascade are the same filter mathematically but round differently, so the
        // outputs agree within a tolerance and not exactly.
        requireSameResponse (ours, cascade, 1e-9);

        // An order above the constructor's copies nothing; the filter passes its input.
        double longer[12] = { 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5 };
        f.setCoefficients (longer, longer, 11);
        f.reset();
        CHECK ((f.getNumerator()[0] == 1.0 && f.getNumerator()[1] == 0.0 && f.getDenominator()[8] == 0.0));
        CHECK ((f.getSample (0.5) == 0.5 && f.getSample (-1.0) == -1.0));

        // A lower order fills the front and clears the rest.
        const double shortNumerator[] = { 0.5, 0.5 }, shortDenominator[] = { 1.0, -0.5 };
        f.setCoefficients (shortNumerator, shortDenominator, 1);
        f.reset();
        CHECK ((f.getSample (1.0) == 0.5 && f.getSample (0.0) == 0.75 && f.getSample (0.0) == 0.375));
    }

    SECTION ("elliptic quarter-band memory")
    {
        Dravo::EllipticQuarterBandFilter f;
        CHECK (std::all_of (f.getMemory(), f.getMemory() + 12, [] (double m) { return m == 0.0; }));
    }
}

//==============================================================================
TEST_CASE ("Extreme settings of the cookbook and small filters give finite output", "[dravo][robustness]")
{
    const auto input = noise (192000);
    const double rates[] = { 8000.0, 44100.0, 192000.0 };
    // The list mixes refused and limited values with valid ones; 20000 and 30000 also lie beyond
    // half of the 8000 Hz rate.
    const double frequencies[] = { -5.0, 0.0, 2.0, 1000.0, 20000.0, 30000.0, notANumber };

    const auto runsFinite = [&input] (double rate, auto&& process)
    { return FilterTestHelpers::runsFinite (input, (int) rate, process); };

    for (double rate : rates)
        for (double f : frequencies)
            for (double gain : { -60.0, 60.0 })
            {
                INFO ("rate " << rate << ", " << f << " Hz, " << gain << " dB");

                for (int mode = 0; mode <= 9; ++mode)
                {
                    Dravo::CookbookFilter c;
                    c.setSampleRate (rate);
                    c.setFrequency (f);
                    c.setGain (gain);
                    // The high Q of 30 is paired with the 60 dB boost and the low Q of 0.05 with
                    // the cut, so strong resonance and strong gain meet in one filter.
                    c.setQ (gain > 0.0 ? 30.0 : 0.05);
                    c.setMode (mode);
                    c.setNumStages (5);
                    INFO ("cookbook mode " << mode);
                    CHECK (runsFinite (rate, [&] (double x) { return c.getSample (x); }));
                }

                Dravo::LowpassHighpassStereo lh;
                lh.setSampleRate (rate);
                lh.setLpfCutoff (f);
                lh.setHpfCutoff (f);
                CHECK (runsFinite (rate,
                                   [&] (double x)
                                   {
                                       double l = x, r = x;
                                       lh.getSampleFrameStereo (&l, &r);
                                       // An infinity or NaN in either channel survives the
                                       // addition, so the sum stands for both channels in a single
                                       // finite check.
                                       return l + r;
                                   }));

                Dravo::TwoPoleBandpass tb;
                tb.setSampleRate (rate);
                tb.setLpfCutoff (f);
                tb.setHpfCutoff (f);
                CHECK (runsFinite (rate, [&] (double x) { return tb.getSample (x); }));

                Dravo::LowpassHighpass lp;
                lp.setSampleRate (rate);
                lp.setLowpassCutoff (f);
                lp.setHighpassCutoff (f);
                CHECK (runsFinite (rate, [&] (double x) { return lp.getSample (x); }));

                Dravo::LpfHpfApf lha;
                lha.setSampleRate ((float) rate);
                lha.setLowpassCutoff ((float) f);
                lha.setHighpassCutoff ((float) f);
                lha.setAllpassFrequency ((float) f);
                CHECK (runsFinite (rate, [&] (double x) { return lha.getSample (x); }));

                Dravo::ToneControl tone;
                tone.setSampleRate (rate);
                tone.setLowCornerFreq (f);
                tone.setHighCornerFreq (f);
                tone.setLowGain (gain);
                // The shelves get opposite gains, up to 120 dB apart, on the same corner
                // frequency.
                tone.setHighGain (-gain);
                CHECK (runsFinite (rate, [&] (double x) { return tone.getSample (x); }));

                Dravo::LeakyIntegrator leaky;
                leaky.setSampleRate (rate);
                // The frequency list doubles as time constants in milliseconds, so 30000 means 30
                // seconds, while -5 and NaN leave the 10 ms of construction.
                leaky.setTimeConstant (f);
                CHECK (runsFinite (rate, [&] (double x) { return leaky.getSample (x); }));
                CHECK (std::isfinite (Dravo::LeakyIntegrator::getNormalizer (f, 1.0, rate)));
            }
}
