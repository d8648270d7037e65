// The Linkwitz-Riley crossover and the quadrature network, against their closed forms: a crossover's
// bands sum to an allpass, the network passes positive and rejects negative frequencies.

#include <catch2/catch.hpp>

#include <dravo/dravo.h>

#include "FilterTestHelpers.h"

#include <cmath>
#include <complex>
#include <vector>

namespace
{
using FilterTestHelpers::noise;
using FilterTestHelpers::pi;

struct BandResponses
{
    std::vector<double> low, mid, high;
};

// Feeds an impulse to the left input, keeps the left outputs and drops the right ones. The
// crossover is not reset first, so it has to be freshly built or silent, or older samples would
// mix into the result.
BandResponses crossoverImpulseResponses (Dravo::CrossOver& crossover, size_t length)
{
    BandResponses r;

    for (size_t n = 0; n < length; ++n)
    {
        double lowL, lowR, midL, midR, highL, highR;
        crossover.processSampleFrameStereo (n == 0 ? 1.0 : 0.0, 0.0, &lowL, &lowR, &midL, &midR, &highL, &highR);
        r.low.push_back (lowL);
        r.mid.push_back (midL);
        r.high.push_back (highL);
    }

    return r;
}

// Evaluates the Fourier sum directly at one frequency. The result is the filter's true response
// only if the impulse response has died away within the length of h.
std::complex<double> spectrum (const std::vector<double>& h, double frequency, double rate)
{
    std::complex<double> sum = 0.0;
    const double w = 2.0 * pi * frequency / rate;

    for (size_t n = 0; n < h.size(); ++n)
        sum += h[n] * std::polar (1.0, -w * (double) n);

    return sum;
}

std::vector<double> sum (const std::vector<double>& a, const std::vector<double>& b)
{
    // The length comes from a, so b must be at least as long.
    std::vector<double> out (a.size());

    for (size_t n = 0; n < a.size(); ++n)
        out[n] = a[n] + b[n];

    return out;
}

/** The cascade's complex response from its coefficients, gain factor included. */
std::complex<double> cascadeResponse (const Dravo::BiquadCascade& c, double frequency, double rate)
{
    const auto zi = std::polar (1.0, -2.0 * pi * frequency / rate);
    // Starting from the gain factor keeps the polarity: a cascade inverted with -1 must stay
    // inverted when bands are added as complex numbers. The coefficients a1 and a2 enter the
    // denominator with a plus sign.
    std::complex<double> h = c.getGlobalGainFactor();

    for (int i = 0; i < c.getNumStages(); ++i)
        h *= (c.getB0()[i] + c.getB1()[i] * zi + c.getB2()[i] * zi * zi)
             / (1.0 + c.getA1()[i] * zi + c.getA2()[i] * zi * zi);

    return h;
}

const std::vector<double> testFrequencies { 20.0, 100.0, 250.0, 700.0, 2000.0, 4000.0, 9000.0, 18000.0 };
} // namespace

//==============================================================================
TEST_CASE ("Crossover defaults, polarity rule and guarded setters", "[dravo][crossover]")
{
    Dravo::CrossOver crossover (8);

    // Cascades are counted from 1, not 0.
    for (int i = 1; i <= 16; ++i)
        CHECK (crossover.getCascade (i).getNumStages() == 1);

    // At the crossover frequency two Butterworth sections in series each give 1 / sqrt(2),
    // together 0.5, which is -6.0206 dB.
    double frequency = 250.0, magnitude = 0.0;
    crossover.getLowpassResponse (&frequency, &magnitude, 1);
    CHECK (magnitude == Approx (-6.0206).margin (0.001));

    crossover.setLowMidOrder (3);
    crossover.setMidHighOrder (5);

    // Lowpass and highpass differ in phase by the order times 180 degrees at the crossover, so
    // with an odd order they would cancel there. One cascade of the series pair carries the -1; if
    // both did, the signs would cancel.
    for (int i : { 6, 8, 14, 16 })
        CHECK (crossover.getCascade (i).getGlobalGainFactor() == -1.0);

    for (int i : { 5, 7, 13, 15 })
        CHECK (crossover.getCascade (i).getGlobalGainFactor() == 1.0);

    // Going back to an even order restores the positive sign, and order 4 needs two second-order
    // stages in each cascade.
    crossover.setLowMidOrder (4);
    CHECK (crossover.getCascade (6).getGlobalGainFactor() == 1.0);
    CHECK (crossover.getCascade (5).getNumStages() == 2);

    // Order 9 is above the 8 given to the constructor and 0 is below the lowest order; both are
    // ignored, so 4 stays. The frequency setter below also ignores bad values where other filters
    // would limit them.
    crossover.setLowMidOrder (9);
    crossover.setLowMidOrder (0);
    CHECK (crossover.getLowMidOrder() == 4);
    crossover.setLowMidFreq (0.0);
    crossover.setLowMidFreq (-10.0);
    crossover.setLowMidFreq (20001.0);
    CHECK (crossover.getLowMidFreq() == 250.0);

    crossover.setTwoWayMode (true);
    crossover.getHighpassResponse (&frequency, &magnitude, 1);
    // In two-way mode the high band is empty. Its response is reported as a floor of -120 dB,
    // where the logarithm of zero would give minus infinity.
    CHECK (magnitude == -120.0);
}

TEST_CASE ("Crossover bands sum to an allpass and match their responses", "[dravo][crossover]")
{
    const double rate = 44100.0;

    for (int order = 1; order <= 4; ++order)
    {
        INFO ("order " << order);
        Dravo::CrossOver twoWay (8), threeWay (8);

        for (auto* c : { &twoWay, &threeWay })
        {
            c->setLowMidOrder (order);
            c->setMidHighOrder (order);
        }

        twoWay.setTwoWayMode (true);
        const auto two = crossoverImpulseResponses (twoWay, 1 << 14);
        const auto three = crossoverImpulseResponses (threeWay, 1 << 14);
        // With two-way mode on, the middle output holds everything above the crossover, so low
        // plus mid is the complete signal.
        const auto twoWaySum = sum (two.low, two.mid);
        const auto midPlusHigh = sum (three.mid, three.high);

        std::vector<double> low (testFrequencies.size()), mid (testFrequencies.size()), high (testFrequencies.size());
        threeWay.getLowpassResponse (testFrequencies.data(), low.data(), (int) low.size());
        threeWay.getBandpassResponse (testFrequencies.data(), mid.data(), (int) mid.size());
        threeWay.getHighpassResponse (testFrequencies.data(), high.data(), (int) high.size());

        for (size_t i = 0; i < testFrequencies.size(); ++i)
        {
            const double f = testFrequencies[i];
            INFO (f << " Hz");
            // Cascades 1 and 2 in series form the low band and 5 and 6 the band above it. The sum
            // is taken on complex values, because only with their phases do the bands add up to
            // magnitude 1.
            const auto closedFormSum =
                cascadeResponse (twoWay.getCascade (1), f, rate) * cascadeResponse (twoWay.getCascade (2), f, rate)
                + cascadeResponse (twoWay.getCascade (5), f, rate) * cascadeResponse (twoWay.getCascade (6), f, rate);
            CHECK (20.0 * std::log10 (std::abs (closedFormSum)) == Approx (0.0).margin (1e-9));
            // The looser margin belongs to the processed signal, which has passed through
            // sample-by-sample rounding and is cut off after 16384 samples.
            CHECK (20.0 * std::log10 (std::abs (spectrum (twoWaySum, f, rate))) == Approx (0.0).margin (1e-7));
            // Splitting the upper band again and adding the parts changes its phase by an allpass
            // but not its magnitude, so magnitudes are compared here and not samples.
            CHECK (std::abs (spectrum (midPlusHigh, f, rate))
                   == Approx (std::abs (spectrum (two.mid, f, rate))).margin (1e-12));

            // Processed bands against the responses, down to where rounding takes over.
            const std::vector<double>* processed[] = { &three.low, &three.mid, &three.high };
            const double expected[] = { low[i], mid[i], high[i] };

            // -150 dB is an amplitude of about 3e-8. With order 4 a band falls by some 48 dB per
            // octave, so the low band at 18000 Hz, six octaves above 250 Hz, lies far below that
            // and is skipped.
            for (int band = 0; band < 3; ++band)
                if (expected[band] > -150.0)
                    CHECK (20.0 * std::log10 (std::abs (spectrum (*processed[band], f, rate)))
                           == Approx (expected[band]).margin (1e-6));
        }
    }
}

TEST_CASE ("Crossover in mono mode copies the left bands, hostile settings stay finite", "[dravo][crossover]")
{
    Dravo::CrossOver crossover (24);
    crossover.setMonoMode (true);
    const auto input = noise (4096);

    for (double x : input)
    {
        double lowL, lowR, midL, midR, highL, highR;
        // The right input is a constant 0.5, unlike the noise on the left, so equal outputs can
        // come only from copying and not from equal inputs.
        crossover.processSampleFrameStereo (x, 0.5, &lowL, &lowR, &midL, &midR, &highL, &highR);
        REQUIRE ((lowL == lowR && midL == midR && highL == highR));
    }

    // Unordered frequencies, maximum orders, extreme rates.
    for (double rate : { 8000.0, 192000.0 })
    {
        Dravo::CrossOver hostile (24);
        hostile.setSampleRate (rate);
        // The lower crossover is set above the upper one, and at a rate of 8000 it is also far
        // beyond half the rate. The crossover still has to give finite output.
        hostile.setLowMidFreq (20000.0);
        hostile.setMidHighFreq (1.0);
        hostile.setLowMidOrder (24);
        hostile.setMidHighOrder (24);
        // The flag gathers the six outputs of each sample, so one check per rate reports the
        // result.
        bool finite = true;

        for (double x : noise ((int) rate))
        {
            double out[6];
            hostile.processSampleFrameStereo (x, -x, out, out + 1, out + 2, out + 3, out + 4, out + 5);

            for (double y : out)
                finite = finite && std::isfinite (y);
        }

        CHECK (finite);
    }
}

//==============================================================================
namespace
{
// Resets the network first, so one that has been used before can be measured again. The pair re
// and im is stored as one complex sample.
std::vector<std::complex<double>> networkImpulseResponse (Dravo::QuadratureNetwork& network, size_t length)
{
    network.reset();
    std::vector<std::complex<double>> h;

    for (size_t n = 0; n < length; ++n)
    {
        const auto y = network.getSample (n == 0 ? 1.0 : 0.0);
        h.emplace_back (y.re, y.im);
    }

    return h;
}

// omega is in radians per sample and may be negative. As h is complex, the response at -omega is
// not the mirror image of that at omega, which is what makes the rejection measurable.
double networkMagnitudeAt (const std::vector<std::complex<double>>& h, double omega)
{
    std::complex<double> sum = 0.0;

    for (size_t n = 0; n < h.size(); ++n)
        sum += h[n] * std::polar (1.0, -omega * (double) n);

    return std::abs (sum);
}
} // namespace

TEST_CASE ("Quadrature network passes positive and rejects negative frequencies", "[dravo][quadrature]")
{
    Dravo::QuadratureNetwork network;
    CHECK (network.getOrder() == 12);
    CHECK (network.getGain() < 0.0);

    const auto h = networkImpulseResponse (network, 1 << 14);

    // The grid leaves out 0 and pi, where positive and negative frequencies coincide and cannot be
    // separated.
    for (int i = 1; i < 100; ++i)
    {
        const double omega = pi * i / 100.0;
        INFO ("omega " << omega);
        const double positive = networkMagnitudeAt (h, omega);
        // The limits follow the 0.1 dB ripple: 2 * 10^(0.1 / 20) = 2.0232 at the bottom and 2 *
        // 10^(0.2 / 20) = 2.0466 at the top.
        CHECK (positive >= 2.023);
        CHECK (positive <= 2.047);

        // The steps nearest 0 and pi lie in the transition between passing and rejecting, so
        // attenuation is not demanded there. -39.8 dB relative to 2 is a magnitude of about
        // 0.0205.
        if (i >= 3 && i <= 97)
            CHECK (20.0 * std::log10 (networkMagnitudeAt (h, -omega) / 2.0) <= -39.8);
    }

    // A sine comes out as a pair 90 degrees apart: a constant magnitude, the imaginary part lagging.
    network.reset();
    const double omega = 0.3 * pi;
    double minimum = 1e9, maximum = 0.0, correlation = 0.0;

    for (int n = 0; n < 20000; ++n)
    {
        const auto y = network.getSample (std::cos (omega * n));

        // The first half of the run is left for the start-up transient to die away and does not
        // enter the measurement.
        if (n >= 10000)
        {
            const double magnitude = std::hypot (y.re, y.im);
            minimum = std::min (minimum, magnitude);
            maximum = std::max (maximum, magnitude);
            // For two equal sinusoids 90 degrees apart the product averages to zero. It repeats
            // three times in 10 samples, so the 10000 samples measured hold whole periods.
            correlation += y.re * y.im;
        }
    }

    CHECK (maximum / minimum < 1.01); // the rejected image sits 40 dB down
    CHECK (std::abs (correlation) / 10000.0 < 1e-3);
}

TEST_CASE ("Quadrature network orders, gain signs and settings without a design", "[dravo][quadrature]")
{
    Dravo::QuadratureNetwork network;

    for (int order : { 1, 2, 7, 15, 20 })
    {
        network.setOrder (order);
        INFO ("order " << order);
        CHECK (network.getOrder() == order);
        // The gain changes sign with the parity of the order, negative for even and positive for
        // odd; order 0 below counts as even.
        CHECK ((order % 2 == 0 ? network.getGain() < 0.0 : network.getGain() > 0.0));
    }

    // Orders are limited to 0 to 20 and not refused: 21 becomes 20 and -4 becomes 0.
    network.setOrder (21);
    CHECK (network.getOrder() == 20);

    network.setOrder (0);
    CHECK (network.getOrder() == 0);
    // With no stages left the network is a plain factor of -2 * 1.0116 = -2.0232, so an input of
    // 0.5 gives a real part of about -1.0116.
    CHECK (network.getGain() == Approx (-2.0 * std::pow (10.0, 0.1 / 20.0)));
    CHECK (network.getSample (0.5).re == Approx (0.5 * network.getGain()));

    network.setOrder (-4);
    CHECK (network.getOrder() == 0);

    // A zero ripple has no elliptic design: the working network stays.
    network.setOrder (12);
    const double gain = network.getGain();
    // The unchanged gain shows that the failed design replaced nothing, and the noise that follows
    // runs through the earlier network of order 12.
    network.setRipple (0.0);
    CHECK (network.getGain() == gain);

    bool finite = true;

    for (double x : noise (44100))
    {
        const auto y = network.getSample (x);
        finite = finite && std::isfinite (y.re) && std::isfinite (y.im);
    }

    CHECK (finite);
}
