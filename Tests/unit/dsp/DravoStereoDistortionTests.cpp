// Stereo and distortion effects: pan laws, channel matrix, width, the comb stereoizer's mono sum,
// the quintic shaper with its oversampling, and the bit crusher.

#include <catch2/catch.hpp>

#include <dravo/dravo.h>

#include "FilterTestHelpers.h"

#include <cmath>
#include <complex>
#include <limits>
#include <vector>

namespace
{
constexpr double pi = 3.14159265358979323846;
const double notANumber = std::numeric_limits<double>::quiet_NaN();
const double infinity = std::numeric_limits<double>::infinity();
const double r2 = std::sqrt (2.0);

// Correlates the windowed buffer with a complex tone at the given frequency, which need not fall
// on a DFT bin. A real sine of amplitude A puts A/2 at +f and A/2 at -f, so doubling the sum and
// dividing by the window's own sum gives A back. The buffer needs at least two samples: with one
// or none the result is 0/0.
double amplitudeAt (const std::vector<double>& x, double frequency, double rate)
{
    // Blackman-Harris (7 terms would be finer; 4 terms keep sidelobes near -92 dB, enough far from
    // the tone) over the whole buffer.
    std::complex<double> sum = 0.0;
    double windowSum = 0.0;
    const size_t length = x.size();

    for (size_t n = 0; n < length; ++n)
    {
        const double t = 2.0 * pi * (double) n / (double) (length - 1);
        const double w = 0.35875 - 0.48829 * std::cos (t) + 0.14128 * std::cos (2.0 * t) - 0.01168 * std::cos (3.0 * t);
        sum += w * x[n] * std::polar (1.0, -2.0 * pi * frequency * (double) n / rate);
        windowSum += w;
    }

    return 2.0 * std::abs (sum) / windowSum;
}
} // namespace

TEST_CASE ("Stereo pan: every law at pan -1, 0 and 1, switch on and off", "[dravo][stereo]")
{
    const double c = std::cos (pi / 4.0), s = std::sin (pi / 4.0);
    struct Case
    {
        int law;
        bool on;
        double pan;
        // Entries in the layout that the channel matrix test below shows: left to left, right to
        // left, left to right, right to right. An entry 1 or 2 other than zero folds one input
        // into the opposite output instead of turning it down.
        double m[4];
    };
    // The switch scales a law so that the centre comes out at unity. Law 0 has 0.5 at the centre,
    // so it is doubled and its ends rise to 2; law 1 has cos (pi/4) there, so it gains sqrt (2)
    // and its ends rise to 1.414. Law 3 is at unity already, and the law 9 rows show the
    // uncompensated values even with the switch on. Laws 6 to 8 keep both inputs at the ends,
    // summed into one output.
    const Case cases[] = {
        { 0, false, -1.0, { 1, 0, 0, 0 } }, { 0, false, 0.0, { 0.5, 0, 0, 0.5 } }, { 0, false, 1.0, { 0, 0, 0, 1 } },
        { 0, true, 0.0, { 1, 0, 0, 1 } },   { 0, true, -1.0, { 2, 0, 0, 0 } },     { 0, true, 1.0, { 0, 0, 0, 2 } },
        { 1, true, 0.0, { 1, 0, 0, 1 } },   { 1, true, -1.0, { r2, 0, 0, 0 } },    { 1, true, 1.0, { 0, 0, 0, r2 } },
        { 1, false, 0.0, { c, 0, 0, s } },  { 1, false, -1.0, { 1, 0, 0, 0 } },    { 1, false, 1.0, { 0, 0, 0, 1 } },
        { 2, false, 0.0, { c, 0, 0, c } },  { 2, true, 0.0, { 1, 0, 0, 1 } },      { 2, true, -1.0, { r2, 0, 0, 0 } },
        { 2, false, 1.0, { 0, 0, 0, 1 } },  { 3, false, 0.0, { 1, 0, 0, 1 } },     { 3, true, 0.0, { 1, 0, 0, 1 } },
        { 3, true, -1.0, { 1, 0, 0, 0 } },  { 3, false, 1.0, { 0, 0, 0, 1 } },     { 4, false, 0.0, { c, 0, 0, c } },
        { 4, true, 0.0, { 1, 0, 0, 1 } },   { 4, true, -1.0, { r2, 0, 0, 0 } },    { 4, false, 1.0, { 0, 0, 0, 1 } },
        { 5, false, 0.0, { c, 0, 0, c } },  { 5, true, 1.0, { 0, 0, 0, r2 } },     { 5, false, -1.0, { 1, 0, 0, 0 } },
        { 5, true, 0.0, { 1, 0, 0, 1 } },   { 6, false, 1.0, { 0, 0, c, c } },     { 6, true, 1.0, { 0, 0, 1, 1 } },
        { 6, false, -1.0, { c, c, 0, 0 } }, { 6, false, 0.0, { c, 0, 0, c } },     { 7, false, 1.0, { 0, 0, c, c } },
        { 7, true, -1.0, { 1, 1, 0, 0 } },  { 7, false, 0.0, { c, 0, 0, c } },     { 7, true, 0.0, { 1, 0, 0, 1 } },
        { 8, false, 1.0, { 0, 0, c, c } },  { 8, true, -1.0, { 1, 1, 0, 0 } },     { 8, false, 0.0, { c, 0, 0, c } },
        { 8, true, 0.0, { 1, 0, 0, 1 } },   { 9, true, 0.0, { c, 0, 0, s } },      { 9, false, -1.0, { 1, 0, 0, 0 } },
        { 9, true, 1.0, { 0, 0, 0, 1 } },   { 12, true, 0.0, { c, 0, 0, s } },
    };

    for (const auto& k : cases)
    {
        CAPTURE (k.law, k.on, k.pan);
        Dravo::StereoPan pan;
        pan.setPanLaw (k.law);
        pan.setCompensation (k.on);
        pan.setPan (k.pan);

        // Approx scales its tolerance by the expected value, so an expected 0 would demand an
        // exact 0. The margin admits the residue of about 6e-17 that cos (pi/2) leaves in double
        // precision.
        for (int i = 0; i < 4; ++i)
            CHECK (pan.getMatrixEntry (i) == Approx (k.m[i]).margin (1e-15));
    }

    SECTION ("defaults, gain and guards")
    {
        Dravo::StereoPan pan;
        // The two centre gains differ in the last bit, hence the exact comparison:
        // 0.7071067811865476 * sqrt (2) rounds to 1.0000000000000002, while 0.7071067811865475 *
        // sqrt (2) rounds to 1.0.
        CHECK (pan.getMatrixEntry (0) == 1.0000000000000002);
        CHECK (pan.getMatrixEntry (3) == 1.0);
        pan.setPan (notANumber);
        pan.setPan (7.0);
        CHECK (pan.getPan() == 1.0);
        pan.setPanLaw (-1);
        pan.setGain (infinity);
        pan.setGain (0.5);
        // Pan 7 was clamped to full right, where the default law with its default compensation
        // gives sqrt (2). The gain of 0.5 multiplies the matrix entry itself, so the value read
        // here already includes it.
        CHECK (pan.getMatrixEntry (3) == Approx (0.5 * r2));
        double l = 1.0, r = 1.0;
        pan.getSampleFrameStereo (&l, &r);
        CHECK (l == Approx (0.0).margin (1e-16));
        CHECK (r == Approx (0.5 * r2));
    }
}

TEST_CASE ("Channel matrix and stereo width", "[dravo][stereo]")
{
    Dravo::ChannelMatrix2x2 matrix;
    // Entry 1 feeds the right input into the left output: 1 * 1 + 0.5 * 2 = 2. The NaN for entry 2
    // and the index 5 must both be ignored, so the right output stays at 2.
    matrix.setMatrixEntry (1, 0.5);
    matrix.setMatrixEntry (2, notANumber);
    matrix.setMatrixEntry (5, 3.0);
    double l = 1.0, r = 2.0;
    matrix.getSampleFrameStereo (&l, &r);
    CHECK (l == 2.0);
    CHECK (r == 2.0);

    Dravo::StereoWidth width;
    // This frame has the mean 0.3 and the difference 1.0. Width 1, the default, returns it
    // unchanged, width 0 leaves the mean in both channels, and width 2 doubles the difference to
    // 2.0.
    l = 0.8, r = -0.2;
    width.getSampleFrameStereo (&l, &r);
    CHECK (l == Approx (0.8));
    CHECK (r == Approx (-0.2));
    width.setWidth (0.0);
    // Neither a negative width nor NaN may replace the 0 set before, or the two channels below
    // would not both come out as 0.3.
    width.setWidth (-1.0);
    width.setWidth (notANumber);
    l = 0.8, r = -0.2;
    width.getSampleFrameStereo (&l, &r);
    CHECK (l == Approx (0.3));
    CHECK (r == Approx (0.3));
    width.setWidth (2.0);
    l = 0.8, r = -0.2;
    width.getSampleFrameStereo (&l, &r);
    CHECK (l - r == Approx (2.0));
}

TEST_CASE ("Comb stereoizer: widened channels whose mono sum has no comb notches", "[dravo][stereo]")
{
    Dravo::CombStereoizer stereoizer;
    // 882 samples are 20 ms at 44.1 kHz. The delay is kept as a time, so at 48 kHz the same 20 ms
    // become the 960 samples checked at the end.
    CHECK (stereoizer.getDelayLine().getDelayInSamples() == 882);
    CHECK (stereoizer.getDryGain() == 0.7071067811865476);
    CHECK (stereoizer.getWetGain() == 0.7071067811865475);

    const auto input = FilterTestHelpers::noise (4000);
    double sideEnergy = 0.0;

    for (size_t n = 0; n < input.size(); ++n)
    {
        double l = input[n], r = input[n];
        stereoizer.getSampleFrameStereo (&l, &r);
        // With equal inputs the delayed part enters the two outputs with opposite signs. It
        // cancels in the sum, which leaves twice the dry gain times the input, and it doubles in
        // the difference, which sideEnergy collects to prove that the channels really differ.
        REQUIRE (l + r == Approx (2.0 * 0.7071067811865476 * input[n]).margin (1e-12));
        sideEnergy += (l - r) * (l - r);
    }

    CHECK (sideEnergy > 100.0);

    stereoizer.setSwitchWetLeftForRight (true);
    CHECK (stereoizer.isWetSignalChannelSwitched());
    // Clearing the delay line makes the wet part of the next frame zero, so both outputs are the
    // dry signal alone. Noise left over from the loop would set them apart.
    stereoizer.reset();
    double l = 1.0, r = 1.0;
    stereoizer.getSampleFrameStereo (&l, &r);
    CHECK (l == r);
    // A rate this low is refused and the delay line stays at 44.1 kHz.
    stereoizer.setSampleRate (0.001f);
    CHECK (stereoizer.getDelayLine().getSampleRate() == 44100.0);
    stereoizer.setSampleRate (48000.0f);
    CHECK (stereoizer.getDelayLine().getDelayInSamples() == 960);
}

TEST_CASE ("Comb resonator pair rings at its frequency and clears on reset", "[dravo][stereo]")
{
    Dravo::CombResonatorStereo resonator;
    // 441 Hz is a period of exactly 100 samples at 44.1 kHz. The comparison frequency of 661.5 Hz
    // is 1.5 times that, midway between two resonances, where the comb's response is low. The
    // frequency of -1 must leave 441 in force.
    resonator.setFrequency (441.0);
    resonator.setFrequency (-1.0);
    CHECK (resonator.getCentrePitch() == Approx (Dravo::ModulationEffect::frequencyToPitch (441.0)));
    const auto h = FilterTestHelpers::impulseResponse (44100,
                                                       [&] (double x)
                                                       {
                                                           double l = x, r = x;
                                                           resonator.getSampleFrameStereo (&l, &r);
                                                           return l;
                                                       });
    const double atTone = FilterTestHelpers::spectrumMagnitude (h, 441.0, 44100.0);
    const double between = FilterTestHelpers::spectrumMagnitude (h, 661.5, 44100.0);
    CHECK (atTone > 30.0 * between);
    resonator.reset();
    double l = 0.0, r = 0.0;
    // A silent frame returns an exact zero only if reset emptied the delay; otherwise the ringing
    // would go on.
    resonator.getSampleFrameStereo (&l, &r);
    CHECK (l == 0.0);
}

TEST_CASE ("Wave shaper: quintic curves pass (+-1, +-1) with flat ends", "[dravo][distortion]")
{
    Dravo::WaveShaper shaper;
    // With value a and slope b at zero, the conditions at +-1 fix the rest: the coefficients are
    // a, b, -2a, 2.5 - 2b, a and b - 1.5. For b = 1 the cubic and quintic terms are 0.5 and -0.5,
    // for b = 2 they are -1.5 and 0.5.
    const double expected[6] = { 0.0, 1.0, -0.0, 0.5, 0.0, -0.5 };

    for (int i = 0; i < 6; ++i)
        CHECK (shaper.getQuinticCoefficient (i) == expected[i]);

    shaper.setQuinticSlopeAtZero (2.0);
    const double withSlope2[6] = { 0.0, 2.0, -0.0, -1.5, 0.0, 0.5 };

    for (int i = 0; i < 6; ++i)
        CHECK (shaper.getQuinticCoefficient (i) == withSlope2[i]);

    for (double a : { -0.5, 0.0, 0.3 })
        for (double b : { 0.0, 0.5, 1.0, 2.0, 3.0 })
        {
            CAPTURE (a, b);
            shaper.setQuinticValueAtZero (a);
            shaper.setQuinticSlopeAtZero (b);
            CHECK (shaper.shape (0.0) == Approx (a).margin (1e-15));
            // Points just inside +-1 test the polynomial itself, since input beyond the ends is
            // clamped. The slopes below are one-sided differences for the same reason. The
            // curvature at the ends reaches 19 for these a and b, so 1.5 h away the slope is at
            // most about 3e-4, within the margin of 1e-3.
            CHECK (shaper.shape (1.0 - 1e-9) == Approx (1.0).margin (1e-7));
            CHECK (shaper.shape (-1.0 + 1e-9) == Approx (-1.0).margin (1e-7));
            const double h = 1e-5;
            CHECK ((shaper.shape (1.0 - h) - shaper.shape (1.0 - 2.0 * h)) / h == Approx (0.0).margin (1e-3));
            CHECK ((shaper.shape (-1.0 + 2.0 * h) - shaper.shape (-1.0 + h)) / h == Approx (0.0).margin (1e-3));
            CHECK (shaper.shape (5.0) == 1.0);
            CHECK (shaper.shape (-infinity) == -1.0);
            // NaN gives 0 and not the curve's value at zero, which is a.
            CHECK (shaper.shape (notANumber) == 0.0);
        }

    shaper.setTransferFunction (-1);
    CHECK (shaper.getTransferFunction() == 1);
    shaper.setOversampling (0);
    CHECK (shaper.getOversampling() == 1);
    CHECK (shaper.getFilterSubdivision() == 4);
    shaper.setOversampling (100);
    CHECK (shaper.getOversampling() == 8);
}

TEST_CASE ("Wave shaper: oversampling keeps the aliases of a 5 kHz sine down", "[dravo][distortion]")
{
    const double rate = 44100.0;
    // The quintic with b = 2 on a full-scale 5 kHz sine makes 15 kHz and 25 kHz; 25 kHz folds to 19.1 kHz.
    auto aliasDb = [&] (int factor)
    {
        Dravo::WaveShaper shaper;
        shaper.setQuinticSlopeAtZero (2.0);
        shaper.setOversampling (factor);
        std::vector<double> out (16384);

        // The first 4096 frames are dropped so that the start-up of the oversampling filters stays
        // out of the measurement.
        for (size_t n = 0; n < 4096 + out.size(); ++n)
        {
            double l = std::sin (2.0 * pi * 5000.0 * (double) n / rate), r = l;
            shaper.getSampleFrameStereo (&l, &r);

            if (n >= 4096)
                out[n - 4096] = l;
        }

        const double fundamental = amplitudeAt (out, 5000.0, rate);
        return 20.0 * std::log10 (amplitudeAt (out, rate - 25000.0, rate) / fundamental);
    };

    // The fifth harmonic of 2x - 1.5x^3 + 0.5x^5 has the amplitude 0.5 / 16 = 0.031 against a
    // fundamental of 1.19, about -32 dB. At factor 4 the inner rate is 176.4 kHz, so 25 kHz does
    // not fold there and can be filtered out before decimation.
    CHECK (aliasDb (1) > -40.0);
    CHECK (aliasDb (4) < -90.0);
}

TEST_CASE ("Bit crusher quantises and holds", "[dravo][distortion]")
{
    Dravo::BitCrusher crusher;
    crusher.setQuantizationInterval (0.25);
    crusher.setDecimation (3);
    // Refused values must leave the interval of 0.25 and the decimation of 3 in place.
    crusher.setQuantizationInterval (-1.0);
    crusher.setQuantizationInterval (notANumber);
    crusher.setDecimation (0);
    CHECK (crusher.getQuantizationInterval() == 0.25);
    CHECK (crusher.getDecimation() == 3);

    const double input[] = { 0.3, 0.9, -0.9, -0.4, 0.1, 0.2, 0.62 };
    // Every third frame is rounded to the nearest multiple of 0.25 and held: 0.3 gives 0.25, -0.4
    // / 0.25 = -1.6 rounds to -2 and gives -0.5, and 0.62 / 0.25 = 2.48 gives 0.5. The inputs
    // between are not looked at.
    const double expected[] = { 0.25, 0.25, 0.25, -0.5, -0.5, -0.5, 0.5 };

    for (size_t n = 0; n < 7; ++n)
    {
        double l = input[n], r = -input[n];
        crusher.getSampleFrameStereo (&l, &r);
        CHECK (l == expected[n]);
        CHECK (r == -expected[n]);
    }

    // The seventh frame has just started a new hold, so without the reset the next input would be
    // ignored. 1e308 / 0.25 exceeds the range of a double, yet the output must stay finite, and an
    // infinite input must give 0.
    crusher.reset();
    double l = 1.0e308, r = infinity;
    crusher.getSampleFrameStereo (&l, &r);
    CHECK (std::isfinite (l));
    CHECK (r == 0.0);
}
