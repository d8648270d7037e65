// The three interpolation modes of a voice: the "Normal" 6-point polynomial, the "High" 64-tap sinc
// table and the "Extreme" 513-tap windowed sinc, each against an independent evaluation of its formula.

#include <catch2/catch.hpp>

#include <juce_core/juce_core.h>

#include "KesmoInterpolator.h"

#include <cmath>
#include <vector>

namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr int guard = 256;

// One channel of sample data with the zone wave's 256 zero guard frames on both sides.
struct Wave
{
    explicit Wave (int numFrames) : storage ((size_t) (numFrames + 2 * guard), 0.0f), frames (numFrames) {}

    float* data() { return storage.data() + guard; }
    float& operator[] (int i) { return storage[(size_t) (i + guard)]; }

    std::vector<float> storage;
    int frames;
};

Wave noise (int numFrames, int seed)
{
    Wave w (numFrames);
    juce::Random random (seed);

    for (int i = 0; i < numFrames; ++i)
        w[i] = random.nextFloat() * 2.0f - 1.0f;

    return w;
}

Wave sine (int numFrames, double cyclesPerSample)
{
    Wave w (numFrames);

    for (int i = 0; i < numFrames; ++i)
        w[i] = (float) std::sin (2.0 * pi * cyclesPerSample * i);

    return w;
}

Wave constant (int numFrames, float value)
{
    Wave w (numFrames);

    for (int i = 0; i < numFrames; ++i)
        w[i] = value;

    return w;
}

double decibels (double x)
{
    return 20.0 * std::log10 (x);
}

// The windowed sinc exactly as written: two trigonometric calls per tap, in double.
double directWindowedSinc (const float* data, int index, float fraction, float ratio)
{
    double f = fraction;

    if (! (f > 1.0e-25))
        f = 1.0e-25;

    const double r = std::abs ((double) ratio);
    const double cutoff = (r > 1.0e-25 && 1.0 / r < 1.0) ? pi * (1.0 / r) : pi;
    double sum = 0.0;

    for (int j = -256; j <= 256; ++j)
    {
        const double t = j - f;
        const double window = 0.5 + 0.5 * std::cos (t * pi / 256.0);
        sum += std::sin (cutoff * t) / (pi * t) * (double) data[index + j] * window;
    }

    return sum;
}

// The centred quintic B-spline, from its truncated-power form.
double quinticBSpline (double x)
{
    double sum = 0.0;
    const double binomial[] = { 1, 6, 15, 20, 15, 6, 1 };

    for (int i = 0; i <= 6; ++i)
    {
        const double t = x + 3.0 - i;

        if (t > 0.0)
            sum += (i % 2 == 0 ? 1.0 : -1.0) * binomial[i] * t * t * t * t * t;
    }

    return sum / 120.0;
}

// Largest error against the exact sine over many read positions of a sine wave, relative to its
// amplitude of 1.
template <typename Reader>
double worstSineError (double cyclesPerSample, Reader&& read)
{
    auto w = sine (4096, cyclesPerSample);
    double worst = 0.0;

    for (int i = 1000; i < 3000; i += 7)
    {
        for (const float fraction : { 0.0f, 0.125f, 0.3f, 0.5f, 0.77f, 0.999f })
        {
            const double expected = std::sin (2.0 * pi * cyclesPerSample * (i + (double) fraction));
            worst = std::max (worst, std::abs (read (w.data(), i, fraction) - expected));
        }
    }

    return worst;
}

// Reads a sine at many random positions, fits A sin + B cos of the exact positions to what came back
// (which absorbs any gain or phase the interpolator gives the tone) and returns the largest residual
// relative to the fitted amplitude: the images and aliases the interpolator adds.
template <typename Reader>
double imagingResidual (double cyclesPerSample, Reader&& read)
{
    auto w = sine (4096, cyclesPerSample);
    juce::Random random (17);
    std::vector<double> positions, values;

    for (int n = 0; n < 4000; ++n)
    {
        const int i = 1000 + random.nextInt (2000);
        const float fraction = random.nextFloat();
        positions.push_back (i + (double) fraction);
        values.push_back (read (w.data(), i, fraction));
    }

    double ss = 0.0, sc = 0.0, cc = 0.0, vs = 0.0, vc = 0.0;

    for (size_t n = 0; n < positions.size(); ++n)
    {
        const double s = std::sin (2.0 * pi * cyclesPerSample * positions[n]);
        const double c = std::cos (2.0 * pi * cyclesPerSample * positions[n]);
        ss += s * s;
        sc += s * c;
        cc += c * c;
        vs += values[n] * s;
        vc += values[n] * c;
    }

    const double determinant = ss * cc - sc * sc;
    const double a = (vs * cc - vc * sc) / determinant;
    const double b = (vc * ss - vs * sc) / determinant;
    double worst = 0.0;

    for (size_t n = 0; n < positions.size(); ++n)
    {
        const double fitted = a * std::sin (2.0 * pi * cyclesPerSample * positions[n])
                              + b * std::cos (2.0 * pi * cyclesPerSample * positions[n]);
        worst = std::max (worst, std::abs (values[n] - fitted));
    }

    return worst / std::hypot (a, b);
}
} // namespace

//==============================================================================
TEST_CASE ("Sinc table: every entry is its formula, no denormals, rows sum to 1", "[dsp]")
{
    KesmoInterpolator interpolator;
    const float* table = KesmoInterpolator::sincTableCache;
    constexpr double antiDenormal = (double) 0.1f;

    bool allEqual = true, noDenormals = true;
    double worstRowSum = 0.0;

    for (int i = 0; i < 4096; ++i)
    {
        double rowSum = 0.0;

        for (int k = 0; k < 64; ++k)
        {
            const double x = i / 4096.0 - (k - 31);
            double v = 1.0;

            if (x != 0.0)
            {
                const double c = std::cos (pi * x / 64.0);
                v = (std::sin (pi * x) / (pi * x) * c * c + antiDenormal) - antiDenormal;
            }

            const float entry = table[i * 64 + k];
            allEqual = allEqual && std::abs ((double) entry - v) <= 6.0e-8 * std::abs (v) + 1.0e-17;
            noDenormals = noDenormals && (entry == 0.0f || std::abs (entry) >= 0x1p-57f);
            rowSum += entry;
        }

        worstRowSum = std::max (worstRowSum, std::abs (rowSum - 1.0));
    }

    CHECK (allEqual);
    CHECK (noDenormals);
    CHECK (worstRowSum <= 1e-5);

    CHECK (table[31] == 1.0f);

    for (int k = 0; k < 64; ++k)
        if (k != 31)
            CHECK (std::abs (table[k]) < 2e-16);

    for (int m = 0; m < 32; ++m)
        CHECK (table[2048 * 64 + 31 - m] == table[2048 * 64 + 32 + m]);

    // A second interpolator leaves the shared table as it is.
    KesmoInterpolator another;
    CHECK (table[31] == 1.0f);
}

TEST_CASE ("High: the table filter", "[dsp]")
{
    KesmoInterpolator interpolator;
    auto w = noise (512, 11);

    for (const float fraction : { 0.0f, 0.1f, 0.5f, 0.999f })
    {
        const int index = 200;
        const int row = (int) (fraction * 4096.0f);
        double expected = 0.0, scale = 0.0;

        for (int k = 0; k < 64; ++k)
        {
            const double term = (double) KesmoInterpolator::sincTableCache[row * 64 + k] * w[index - 31 + k];
            expected += term;
            scale += std::abs (term);
        }

        CHECK (KesmoInterpolator::workSincTable (w.data(), index, fraction) == Approx (expected).margin (1e-6 * scale));
    }

    CHECK (KesmoInterpolator::workSincTable (w.data(), 100, 0.0f) == w[100]);

    // A fraction that rounded up to 1 reads the next frame instead of running off the table.
    CHECK (KesmoInterpolator::workSincTable (w.data(), 100, 1.0f) == w[101]);

    auto ones = constant (256, 1.0f);

    for (const float fraction : { 0.0f, 0.3f, 0.75f })
        CHECK (KesmoInterpolator::workSincTable (ones.data(), 128, fraction) == Approx (1.0).margin (1e-5));

    // Band-limited sines, against the exact value at the read position (the table has no
    // interpolation between its 4096 rows, so the position is quantised to 1/4096 frame).
    const double lowError = worstSineError (
        0.05, [] (const float* d, int i, float f) { return (double) KesmoInterpolator::workSincTable (d, i, f); });
    const double highError = worstSineError (
        0.4, [] (const float* d, int i, float f) { return (double) KesmoInterpolator::workSincTable (d, i, f); });
    CHECK (decibels (lowError) <= -70.0);
    CHECK (decibels (highError) <= -40.0);
}

TEST_CASE ("Extreme: the windowed sinc equals its direct evaluation", "[dsp]")
{
    KesmoInterpolator interpolator;
    auto w = noise (1024, 5);
    const int index = 500;

    const float fraction = GENERATE (0.0f, 1e-30f, 0.001f, 0.25f, 0.5f, 0.8125f, 0.99999994f);

    // Above speed 1 the taps come from the band-limited table, whose window-over-t rows are smooth
    // away from the two computed centre taps: equal to float precision. Up to speed 1 they come from
    // the full-band table, whose row interpolation and float sums leave errors near 1e-5 of full scale.
    for (const float ratio : { 1.0f, 0.5f, 0.0f, -2.0f, 2.0f, 1.37f, 3.9f, 100.0f, 1.0e30f })
    {
        INFO ("fraction " << fraction << ", ratio " << ratio);
        const double expected = directWindowedSinc (w.data(), index, fraction, ratio);
        const bool table = std::abs (ratio) <= 1.0f;
        CHECK (interpolator.workWindowedSinc (0.0f, index, fraction, w.data(), ratio)
               == Approx (expected).margin ((table ? 2e-5 : 2e-7) * (1.0 + std::abs (expected))));
    }
}

TEST_CASE ("Extreme above speed 1: successive reads at one speed keep the computed filter", "[dsp]")
{
    // The object keeps the cutoff's rotations and the last fraction's centre taps: a run of reads at one
    // speed, a repeated fraction, a change of speed and a return to the first must all read afresh.
    KesmoInterpolator interpolator;
    auto w = noise (2048, 11);
    const float reads[][3] = { { 300, 0.125f, 1.5f }, { 301, 0.625f, 1.5f }, { 302, 0.625f, 1.5f },
                               { 303, 0.0f, 1.5f },   { 304, 0.999f, 1.5f }, { 305, 0.999f, 6.25f },
                               { 306, 0.3f, 6.25f },  { 307, 0.3f, -1.5f },  { 900, 0.4f, 1.0001f },
                               { 901, 0.4f, 1.5f },   { 1500, 0.75f, 1.5f } };

    for (const auto& read : reads)
    {
        const int index = (int) read[0];
        INFO ("index " << index << ", fraction " << read[1] << ", ratio " << read[2]);
        const double expected = directWindowedSinc (w.data(), index, read[1], read[2]);
        CHECK (interpolator.workWindowedSinc (0.0f, index, read[1], w.data(), read[2])
               == Approx (expected).margin (2e-7 * (1.0 + std::abs (expected))));
    }
}

TEST_CASE ("Extreme: the polyphase table keeps the computed filter's response", "[dsp]")
{
    KesmoInterpolator interpolator;
    constexpr int half = KesmoInterpolator::windowedSincHalfWidth;
    constexpr int index = 600;
    Wave impulse (1200);

    // The taps h (k - f), k = -256..256, as the table reads them (an impulse at index + k) and as the
    // formula gives them.
    const auto tableTaps = [&] (float f)
    {
        std::vector<double> taps;

        for (int k = -half; k <= half; ++k)
        {
            impulse[index + k] = 1.0f;
            taps.push_back (KesmoInterpolator::workWindowedSincTable (index, f, impulse.data()));
            impulse[index + k] = 0.0f;
        }

        return taps;
    };
    const auto directTaps = [] (float f)
    {
        std::vector<double> taps;

        for (int k = -half; k <= half; ++k)
        {
            const double t = k - (double) f;
            taps.push_back (t == 0.0 ? 1.0 : std::sin (pi * t) / (pi * t) * (0.5 + 0.5 * std::cos (t * pi / half)));
        }

        return taps;
    };

    SECTION ("passband: within 0.01 dB of the computed filter to 20 kHz at 44.1 kHz, at every fraction")
    {
        const auto magnitude = [] (const std::vector<double>& taps, double cyclesPerSample)
        {
            double re = 0.0, im = 0.0;

            for (size_t n = 0; n < taps.size(); ++n)
            {
                const double phase = 2.0 * pi * cyclesPerSample * ((double) n - half);
                re += taps[n] * std::cos (phase);
                im -= taps[n] * std::sin (phase);
            }

            return std::sqrt (re * re + im * im);
        };

        double worst = 0.0;

        for (const float f : { 0.0f, 0.0009765625f, 0.1f, 0.25f, 0.3337f, 0.5f, 0.77f, 0.9985f })
        {
            const auto table = tableTaps (f), direct = directTaps (f);

            for (double freq = 0.0; freq <= 20000.0 / 44100.0; freq += 1.0 / 256.0)
                worst = std::max (worst, std::abs (decibels (magnitude (table, freq) / magnitude (direct, freq))));
        }

        CHECK (worst <= 0.01);
    }

    SECTION ("stopband: the continuous kernel's peak beyond the transition within 1 dB of the computed one")
    {
        // The kernel as a function of continuous time, sampled at fractions j / 512; its spectrum from
        // 0.51 to 3 cycles per sample holds the images that reading between frames leaves.
        constexpr int steps = 512;
        std::vector<std::vector<double>> table, direct;

        for (int j = 0; j < steps; ++j)
        {
            table.push_back (tableTaps ((float) j / steps));
            direct.push_back (directTaps ((float) j / steps));
        }

        const auto peak = [] (const std::vector<std::vector<double>>& kernel)
        {
            double highest = 0.0;

            for (double freq = 0.51; freq <= 3.0; freq += 1.0 / 128.0)
            {
                double re = 0.0, im = 0.0;

                for (int j = 0; j < steps; ++j)
                {
                    double phaseRe = 0.0, phaseIm = 0.0;

                    for (size_t n = 0; n < kernel[(size_t) j].size(); ++n)
                    {
                        const double phase = 2.0 * pi * freq * ((double) n - half);
                        phaseRe += kernel[(size_t) j][n] * std::cos (phase);
                        phaseIm -= kernel[(size_t) j][n] * std::sin (phase);
                    }

                    // t = k - f: the fraction shifts the phase back.
                    const double shift = 2.0 * pi * freq * j / steps;
                    re += phaseRe * std::cos (shift) - phaseIm * std::sin (shift);
                    im += phaseRe * std::sin (shift) + phaseIm * std::cos (shift);
                }

                highest = std::max (highest, std::sqrt (re * re + im * im) / steps);
            }

            return decibels (highest);
        };

        const double tablePeak = peak (table), directPeak = peak (direct);
        INFO ("stopband peak: table " << tablePeak << " dB, computed " << directPeak << " dB");
        CHECK (directPeak < -20.0);
        CHECK (std::abs (tablePeak - directPeak) <= 1.0);
    }
}

TEST_CASE ("Extreme: unit gain, cutoff from the ratio, band-limited sines", "[dsp]")
{
    KesmoInterpolator interpolator;
    const auto read = [&interpolator] (float ratio)
    {
        return [&interpolator, ratio] (const float* d, int i, float f)
        { return (double) interpolator.workWindowedSinc (123.0f, i, f, d, ratio); };
    };

    auto w = noise (1024, 9);
    CHECK (interpolator.workWindowedSinc (0.0f, 400, 0.0f, w.data(), 1.0f) == Approx (w[400]).margin (1e-7));

    // Cutoff pi / |ratio| above speed 1, pi up to it.
    for (const float fraction : { 0.0f, 0.4f })
    {
        CHECK (interpolator.workWindowedSinc (0.0f, 400, fraction, w.data(), 2.0f)
               == interpolator.workWindowedSinc (0.0f, 400, fraction, w.data(), -2.0f));
        CHECK (interpolator.workWindowedSinc (0.0f, 400, fraction, w.data(), 0.0f)
               == interpolator.workWindowedSinc (0.0f, 400, fraction, w.data(), 1.0f));
        CHECK (interpolator.workWindowedSinc (0.0f, 400, fraction, w.data(), 0.5f)
               == interpolator.workWindowedSinc (0.0f, 400, fraction, w.data(), 1.0f));
    }

    auto ones = constant (1024, 1.0f);

    for (const float fraction : { 0.0f, 0.3f, 0.9f })
        for (const float ratio : { 1.0f, 1.5f, 2.0f, 4.0f, 16.0f })
            CHECK (interpolator.workWindowedSinc (0.0f, 512, fraction, ones.data(), ratio)
                   == Approx (1.0).margin (2e-3));

    CHECK (decibels (worstSineError (0.05, read (1.0f))) <= -90.0);
    CHECK (decibels (worstSineError (0.45, read (1.0f))) <= -40.0);

    // Speed 2 halves the band: a tone at 0.05 cycles per sample passes, one at 0.4 is removed.
    CHECK (decibels (worstSineError (0.05, read (2.0f))) <= -60.0);
    auto high = sine (4096, 0.4);
    double leak = 0.0;

    for (int i = 1000; i < 3000; i += 13)
        leak = std::max (leak, std::abs ((double) interpolator.workWindowedSinc (0.0f, i, 0.3f, high.data(), 2.0f)));

    CHECK (decibels (leak) <= -60.0);
}

TEST_CASE ("Normal: the 6-point polynomials", "[dsp]")
{
    auto w = noise (64, 3);

    SECTION ("without oversampling: the quintic B-spline")
    {
        for (const int oversampling : { 1, 0, 3, 8 })
        {
            for (const float fraction : { 0.0f, 0.2f, 0.5f, 0.875f, 0.999f })
            {
                double expected = 0.0;

                for (int k = -2; k <= 3; ++k)
                    expected += w[20 + k] * quinticBSpline ((double) fraction - k);

                INFO ("oversampling " << oversampling << ", fraction " << fraction);
                CHECK (KesmoInterpolator::workPolynomial (w.data(), 20, fraction, oversampling)
                       == Approx (expected).margin (1e-6));
            }
        }

        // A ramp comes back as the read position itself.
        Wave ramp (16);

        for (int i = 0; i < 16; ++i)
            ramp[i] = (float) i;

        CHECK (KesmoInterpolator::workPolynomial (ramp.data(), 6, 0.25f, 1) == Approx (6.25).epsilon (1e-7));
    }

    SECTION ("oversampled: the optimal polynomials keep DC and add almost no images in their band")
    {
        // These polynomials trade a smooth droop in the band (about -7 dB at the top of a 2x band) for
        // very low imaging, so the check fits the tone first and measures what is left.
        struct Case
        {
            int oversampling;
            double band;  // top of the oversampled content, cycles per sample
            double bound; // dB
        };

        const auto c = GENERATE (values<Case> ({ { 2, 0.25, -85.0 }, { 4, 0.125, -120.0 } }));
        INFO ("oversampling " << c.oversampling);

        auto ones = constant (32, 1.0f);

        for (const float fraction : { 0.0f, 0.5f, 0.9f })
            CHECK (KesmoInterpolator::workPolynomial (ones.data(), 10, fraction, c.oversampling)
                   == Approx (1.0).margin (1e-6));

        for (const double frequency : { c.band / 5.0, c.band / 2.0, c.band })
        {
            INFO ("tone at " << frequency);
            const double residual =
                imagingResidual (frequency,
                                 [&c] (const float* d, int i, float f)
                                 { return (double) KesmoInterpolator::workPolynomial (d, i, f, c.oversampling); });
            CHECK (decibels (residual) <= c.bound);
        }
    }
}

TEST_CASE ("Interpolators: extreme inputs give finite output", "[dsp]")
{
    KesmoInterpolator interpolator;
    Wave loud (1024);

    for (int i = 0; i < 1024; ++i)
        loud[i] = (i % 2 == 0 ? 1.0e30f : -1.0e30f);

    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();

    for (const float fraction : { 0.0f, 1e-38f, 0.5f, 0.99999994f, 1.0f })
    {
        INFO ("fraction " << fraction);

        for (const int oversampling : { 1, 2, 4 })
            CHECK (std::isfinite (KesmoInterpolator::workPolynomial (loud.data(), 512, fraction, oversampling)));

        CHECK (std::isfinite (KesmoInterpolator::workSincTable (loud.data(), 512, fraction)));

        for (const float ratio : { 0.0f, -0.0f, 1e-30f, 1.0f, 7.0f, 1e30f, inf, -inf, nan })
        {
            INFO ("ratio " << ratio);
            CHECK (std::isfinite (interpolator.workWindowedSinc (0.0f, 512, fraction, loud.data(), ratio)));
        }
    }

    // A fraction that rounded up to 1 lands next to the following frame instead of dividing 0 by 0.
    auto w = noise (1024, 4);
    CHECK (interpolator.workWindowedSinc (0.0f, 500, 1.0f, w.data(), 1.0f) == Approx (w[501]).margin (1e-5));
}
