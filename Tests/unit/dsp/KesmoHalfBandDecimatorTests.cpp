// The sampling render's half-band 2:1 decimator: its impulse response, gain, stopband and in-place
// block behaviour.

#include <catch2/catch.hpp>

#include "KesmoHalfBandDecimator.h"

#include <cmath>
#include <vector>

namespace
{
// Examines the decimator from two sides: as a filter, by expanding its coefficients into taps and
// evaluating their spectrum, and as running code, by passing blocks through process_in_place. That
// call overwrites the front of the buffer with half as many samples and returns their number. Its
// state survives between calls, so a test that needs silence beforehand uses a new object or calls
// reset().
constexpr double pi = 3.14159265358979323846;

// The 35-tap impulse response the coefficients stand for: h[17] = c0, h[17 -+ (2j - 1)] = cj.
std::vector<double> impulseResponse (const HalfBandDecimator& d)
{
    std::vector<double> h (35, 0.0);
    h[17] = d.coefficients[0];

    // The offsets are odd, from 1 to 17, so these taps sit at the even indices 0 to 34. Apart from
    // the centre at 17, the odd indices stay 0, which is what makes the filter half-band.
    for (int j = 1; j <= 9; ++j)
        h[(size_t) (17 - (2 * j - 1))] = h[(size_t) (17 + (2 * j - 1))] = d.coefficients[j];

    return h;
}

double magnitudeAt (const std::vector<double>& h, double cyclesPerSample)
{
    double re = 0.0, im = 0.0;

    for (size_t k = 0; k < h.size(); ++k)
    {
        re += h[k] * std::cos (2.0 * pi * cyclesPerSample * (double) k);
        im -= h[k] * std::sin (2.0 * pi * cyclesPerSample * (double) k);
    }

    return std::sqrt (re * re + im * im);
}

// Gain (dB) of a sine through the decimator, from the RMS of the settled output.
double measuredGain (double cyclesPerInputSample)
{
    HalfBandDecimator decimator;
    constexpr int numInputs = 1 << 15;
    std::vector<float> x ((size_t) numInputs);

    for (int n = 0; n < numInputs; ++n)
        x[(size_t) n] = (float) std::sin (2.0 * pi * cyclesPerInputSample * n);

    const int numOutputs = decimator.process_in_place (x.data(), numInputs);
    double sum = 0.0;

    // The 35 taps are filled after 18 outputs, so skipping 100 leaves out the onset. Above 0.25
    // the tone folds: 0.35 becomes 0.7 cycles per output sample, heard as 0.3, and the RMS then
    // measures the leaked alias. The factor sqrt (2) turns RMS into amplitude, so an unchanged
    // sine reads 0 dB.
    for (int n = 100; n < numOutputs; ++n)
        sum += (double) x[(size_t) n] * x[(size_t) n];

    return 20.0 * std::log10 (std::sqrt (sum / (numOutputs - 100)) * std::sqrt (2.0));
}
} // namespace

TEST_CASE ("Half-band decimator: impulse response, DC and block lengths", "[dsp]")
{
    HalfBandDecimator decimator;

    for (const float s : decimator.state)
        CHECK (s == 0.0f);

    std::vector<float> x (64, 0.0f);
    x[0] = 1.0f;
    CHECK (decimator.process_in_place (x.data(), 64) == 32);

    // Output n reads tap 2n for an impulse at input 0, so the even taps appear in order: c9 down
    // to c1 for n = 0 to 8, then c1 up to c9 for n = 9 to 17.
    for (int n = 0; n <= 8; ++n)
        CHECK (x[(size_t) n] == decimator.coefficients[9 - n]);

    for (int n = 9; n <= 17; ++n)
        CHECK (x[(size_t) n] == decimator.coefficients[n - 8]);

    for (int n = 18; n < 32; ++n)
        CHECK (x[(size_t) n] == 0.0f);

    // The centre tap sees only odd input positions.
    decimator.reset();
    std::fill (x.begin(), x.end(), 0.0f);
    x[1] = 1.0f;
    decimator.process_in_place (x.data(), 64);

    // With the impulse one sample later, output n reads tap 2n - 1. Only the centre is non-zero
    // among those, and 2 * 9 - 1 = 17 puts it at output 9.
    for (int n = 0; n < 32; ++n)
        CHECK (x[(size_t) n] == (n == 9 ? 0.5f : 0.0f));

    decimator.reset();
    std::vector<float> ones (64, 1.0f);
    decimator.process_in_place (ones.data(), 64);
    // Output 17 is the first whose newest input, number 34, fills all 35 taps, so it shows the
    // full DC gain.
    CHECK (ones[17] == Approx (0.99995).margin (1e-6));
    CHECK (ones[31] == ones[17]);

    // 1023 samples give 511 outputs; the last sample and the rest of the channel are left alone.
    std::vector<float> odd (1023, 0.25f);
    odd[1022] = 7.0f;
    CHECK (decimator.process_in_place (odd.data(), 1023) == 511);
    CHECK (odd[511] == 0.25f);
    CHECK (odd[1022] == 7.0f);
    CHECK (decimator.process_in_place (odd.data(), 0) == 0);
    CHECK (decimator.process_in_place (odd.data(), -4) == 0);

    HalfBandDecimator fresh;
    std::vector<float> whole (1024, 1.0f);
    CHECK (fresh.process_in_place (whole.data(), 1024) == 512);
}

TEST_CASE ("Half-band decimator: the state carries over from block to block until a reset", "[dsp]")
{
    std::vector<float> signal (2048);

    for (size_t n = 0; n < signal.size(); ++n)
        signal[n] = (float) std::sin (0.01 * (double) (n * n % 977));

    HalfBandDecimator whole, split;
    std::vector<float> a (signal), b (signal);
    whole.process_in_place (a.data(), 2048);
    split.process_in_place (b.data(), 1024);
    split.process_in_place (b.data() + 1024, 1024);
    // The second call writes its 512 outputs at the start of its own block, at 1024. They are
    // moved up behind the first 512 to line up with the single-block result.
    std::copy (b.begin() + 1024, b.begin() + 1536, b.begin() + 512);

    for (size_t n = 0; n < 1024; ++n)
        REQUIRE (a[n] == b[n]);

    const float c3 = split.coefficients[3];
    split.reset();

    for (const float s : split.state)
        CHECK (s == 0.0f);

    CHECK (split.coefficients[3] == c3);
}

TEST_CASE ("Half-band decimator: passband, quarter-rate point and the true stopband", "[dsp]")
{
    const auto h = impulseResponse (HalfBandDecimator {});

    // At a quarter of the input rate the cosine is 0 at every odd offset from the centre, so only
    // the centre tap of 0.5 remains: 20 log10 (0.5) = -6.02 dB.
    CHECK (20.0 * std::log10 (magnitudeAt (h, 0.25)) == Approx (-6.02).margin (0.005));

    double passbandWorst = 0.0;

    for (int i = 0; i <= 1000; ++i)
        passbandWorst = std::max (passbandWorst, std::abs (20.0 * std::log10 (magnitudeAt (h, 0.15 * i / 1000.0))));

    CHECK (passbandWorst <= 0.002);

    // The stopband from 0.35 of the input rate up reaches -75.06 dB (near 0.361), not -80 dB; a sine
    // right at 0.35 is about 85 dB down.
    double stopbandWorst = 0.0, worstAt = 0.0;

    // The fine step of 0.00001 is needed to catch the top of a narrow ripple and to place it in
    // frequency.
    for (int i = 0; i <= 15000; ++i)
    {
        const double f = 0.35 + 0.15 * i / 15000.0;
        const double m = magnitudeAt (h, f);

        if (m > stopbandWorst)
        {
            stopbandWorst = m;
            worstAt = f;
        }
    }

    CHECK (20.0 * std::log10 (stopbandWorst) <= -75.0);
    CHECK (20.0 * std::log10 (stopbandWorst) >= -75.2);
    CHECK (worstAt == Approx (0.361).margin (0.002));

    struct Probe
    {
        double cyclesPerInputSample, atMost, atLeast;
    };

    // A lower bound of -200 only demands a finite level. The tight pair at 0.361 confirms with
    // real samples the stopband peak calculated from the taps.
    for (const Probe p : { Probe { 0.1, 0.003, -0.003 },
                           Probe { 0.35, -80.0, -200.0 },
                           Probe { 0.361, -75.0, -75.2 },
                           Probe { 0.42, -75.0, -200.0 },
                           Probe { 0.49, -75.0, -200.0 } })
    {
        INFO ("sine at " << p.cyclesPerInputSample << " of the input rate");
        const double gain = measuredGain (p.cyclesPerInputSample);
        CHECK (gain <= p.atMost);
        CHECK (gain >= p.atLeast);
    }
}
