// The in-house Fourier transformers, with numpy.fft as the outside reference
// (Tests/reference/fourier_reference.py writes Tests/data/fourier_reference.csv).

#include <catch2/catch.hpp>

#include <dravo/dravo.h>

#include "TestReference.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <map>
#include <string>
#include <vector>

using Dravo::Complex;
using cd = std::complex<double>;

namespace
{
constexpr double pi = 3.14159265358979323846;

//==============================================================================
// numpy's results by (kind, N): values at probe indices, the largest magnitude and the projection on
// the weights hashedSignal (9, k).
struct NumpyResult
{
    // Each pair is an index into the transform's result and numpy's value there. Only these bins
    // are compared one by one; the two fields below cover the rest of the result.
    std::vector<std::pair<int, cd>> probes;
    // Used twice: it sets the size of the allowed error, and it is itself compared with the
    // largest magnitude of our result.
    double largest = 0.0;
    cd projection;
};

// The map lives until the program ends and is never changed after loading, so callers may keep
// references to its entries.
const std::map<std::pair<std::string, int>, NumpyResult>& numpyResults()
{
    // A function-local static is initialised once, on the first call, so the CSV is parsed once
    // however many sizes and modes ask for it.
    static const auto table = []
    {
        std::map<std::pair<std::string, int>, NumpyResult> result;

        for (const auto& row : TestReference::readRows ("fourier_reference.csv", "fourier_reference.py"))
        {
            // The subscript creates the entry when a key first appears, so the probe rows and the
            // summary row of one (kind, N) may come in any order.
            auto& entry = result[{ row.text (1), row.integer (2) }];

            if (row.text (0) == "fourier")
                entry.probes.emplace_back (row.integer (3), cd (row.number (4), row.number (5)));
            else if (row.text (0) == "fourier_summary")
            {
                // Column 3 changes meaning with the row type: a probe index in "fourier" rows, the
                // largest magnitude here. Columns 4 and 5 are a real and an imaginary part in
                // both.
                entry.largest = row.number (3);
                entry.projection = cd (row.number (4), row.number (5));
            }
        }

        return result;
    }();

    // With an empty table referenceSizes() would return nothing, and the test loops over it would
    // pass without checking anything.
    REQUIRE (! table.empty());
    return table;
}

// Block sizes to test, taken from the "fft" keys alone. The map is ordered by kind and then N, so
// they come out ascending and without duplicates. The other kinds need entries at the same sizes,
// or the lookup in requireMatchesNumpy fails the test.
std::vector<int> referenceSizes()
{
    std::vector<int> sizes;

    for (const auto& entry : numpyResults())
        if (entry.first.first == "fft")
            sizes.push_back (entry.first.second);

    return sizes;
}

// Our whole result against numpy's scaled by `scale`, within `tolerance` of its largest magnitude.
void requireMatchesNumpy (const std::string& kind, int n, const std::vector<cd>& ours, double scale, double tolerance)
{
    const auto found = numpyResults().find ({ kind, n });
    REQUIRE (found != numpyResults().end());
    const auto& reference = found->second;
    // The error allowed is absolute and the same for every bin, since rounding error follows the
    // largest values and a bin near zero could not meet a relative limit. With tolerance 1e-9,
    // scale 1/256 and largest 20 the bound is about 7.8e-11.
    const double bound = tolerance * scale * reference.largest;

    INFO (kind << ", N = " << n << ", scale " << scale);

    for (const auto& [index, value] : reference.probes)
    {
        // at() throws if a probe index lies beyond our result, so a result that is too short fails
        // instead of being read out of range.
        INFO ("index " << index << ": ours " << ours.at ((size_t) index) << ", numpy " << scale * value);
        REQUIRE (std::abs (ours.at ((size_t) index) - scale * value) <= bound);
    }

    double largest = 0.0, weights = 0.0;
    cd projection;

    // The probes see only some bins. This loop takes in every one, and the weighted sum shifts
    // when a bin between the probes is wrong or two bins are swapped.
    for (size_t k = 0; k < ours.size(); ++k)
    {
        // Seed 9 and the index k must be the same as on the numpy side, or the two projections
        // cannot be compared.
        const double w = TestReference::hashedSignal (9, (int) k);
        largest = std::max (largest, std::abs (ours[k]));
        projection += ours[k] * w;
        weights += std::abs (w);
    }

    REQUIRE (std::abs (largest - scale * reference.largest) <= bound);
    // If each bin is off by at most bound, the weighted sum is off by at most bound times the sum
    // of |w|. Weights 0.5 and -0.25 would allow 0.75 * bound.
    REQUIRE (std::abs (projection - scale * reference.projection) <= bound * weights);
}

//==============================================================================
// One interface over the radix-2 class (Complex buffers) and the float and double classes.
void transformComplex (Dravo::FourierTransformerRadix2& t, std::vector<double>& interleaved)
{
    // The cast views 2N doubles as N Complex values, which relies on Complex being exactly two
    // doubles, re and then im.
    t.transformComplexBufferInPlace (reinterpret_cast<Complex*> (interleaved.data()));
}

// For the radix-2 class both overloads match equally well and the non-template one wins, so this
// one serves the float and double classes, with T taken from the vector.
template <typename Transformer, typename T>
void transformComplex (Transformer& t, std::vector<T>& interleaved)
{
    t.transformComplexBufferInPlace (interleaved.data());
}

// Scales of the forward and the unscaled inverse transform in each normalisation mode.
struct ModeScales
{
    // The same number means different things in different classes: mode 1 leaves the radix-2
    // forward transform unscaled but divides the double class's by N. Each test case therefore
    // brings its own table.
    int mode;
    // A round trip multiplies the input by N * forward * inverse, so it returns the input only
    // where the product of the two is 1/N.
    double forward, inverse;
};

// T has to be named by the caller because no parameter mentions it. The real transforms are called
// without setDirection, so each must choose its own direction, whatever the previous call left
// behind.
template <typename T, typename Transformer>
void requireAllKindsMatchNumpy (Transformer& t, int n, const ModeScales& scales, double tolerance)
{
    t.setBlockSize (n);
    t.setNormalizationMode (scales.mode);
    // The setter ignores a size it refuses. Without this check the transforms would go on with the
    // old N over buffers made for n.
    REQUIRE (t.getBlockSize() == n);

    const auto un = (size_t) n;
    auto toComplex = [] (const std::vector<T>& x)
    {
        std::vector<cd> result;

        for (auto v : x)
            result.emplace_back ((double) v, 0.0);

        return result;
    };

    // rfft
    std::vector<T> signal (un), packed (un);

    for (int j = 0; j < n; ++j)
        signal[(size_t) j] = (T) TestReference::hashedSignal (1, j);

    t.transformRealSignal (signal.data(), packed.data());

    // A real signal has N/2 + 1 distinct bins, and bins 0 and N/2 are purely real, so the class
    // packs them all into N numbers with bin N/2 in slot 1. For N = 8, slots 0 and 1 are bins 0
    // and 4, and slots 2 to 7 are bins 1 to 3 as re, im pairs. For N = 2 the loop below does
    // nothing.
    std::vector<cd> half (un / 2 + 1);
    half[0] = cd ((double) packed[0], 0.0);
    half[un / 2] = cd ((double) packed[1], 0.0);

    for (size_t k = 1; k < un / 2; ++k)
        half[k] = cd ((double) packed[2 * k], (double) packed[2 * k + 1]);

    requireMatchesNumpy ("rfft", n, half, scales.forward, tolerance);

    // fft and ifft
    std::vector<T> complexSignal (2 * un);

    for (int j = 0; j < n; ++j)
    {
        complexSignal[2 * (size_t) j] = (T) TestReference::hashedSignal (2, j);
        complexSignal[2 * (size_t) j + 1] = (T) TestReference::hashedSignal (3, j);
    }

    // 0 is forward and 1 is inverse. Complex transforms follow the direction that is set, and they
    // overwrite their buffer, so each pass starts from a fresh copy.
    for (int direction : { 0, 1 })
    {
        auto buffer = complexSignal;
        t.setDirection (direction);
        transformComplex (t, buffer);

        std::vector<cd> result (un);

        for (size_t k = 0; k < un; ++k)
            result[k] = cd ((double) buffer[2 * k], (double) buffer[2 * k + 1]);

        // numpy's ifft already divides by N, so the factor n takes that out before our own scale
        // applies. An inverse scale of 1/N then compares at scale 1, an inverse scale of 1 at
        // scale N. The irfft comparison below does the same.
        if (direction == 0)
            requireMatchesNumpy ("fft", n, result, scales.forward, tolerance);
        else
            requireMatchesNumpy ("ifft", n, result, scales.inverse * n, tolerance);
    }

    // irfft of a half spectrum given in packed form
    packed[0] = (T) TestReference::hashedSignal (4, 0);
    // Bin N/2 goes into slot 1, as in the forward result. Bins 0 and N/2 take no value from seed
    // 5, because their imaginary parts have no place in the packed form.
    packed[1] = (T) TestReference::hashedSignal (4, n / 2);

    for (int k = 1; k < n / 2; ++k)
    {
        packed[2 * (size_t) k] = (T) TestReference::hashedSignal (4, k);
        packed[2 * (size_t) k + 1] = (T) TestReference::hashedSignal (5, k);
    }

    std::vector<T> output (un);
    t.transformSymmetricSpectrum (packed.data(), output.data());
    requireMatchesNumpy ("irfft", n, toComplex (output), scales.inverse * n, tolerance);
}

// The cosine makes exactly `bin` full periods in n samples, so its spectrum stays in that bin and
// its mirror image, with no leakage into others.
std::vector<double> cosineAtBin (int bin, int n)
{
    std::vector<double> x ((size_t) n);

    for (int j = 0; j < n; ++j)
        x[(size_t) j] = std::cos (2.0 * pi * bin * j / n);

    return x;
}

// The length of a sets the range, so b must be at least as long.
double largestDifference (const std::vector<double>& a, const std::vector<double>& b)
{
    double largest = 0.0;

    for (size_t i = 0; i < a.size(); ++i)
        largest = std::max (largest, std::abs (a[i] - b[i]));

    return largest;
}
} // namespace

//==============================================================================
TEST_CASE ("FourierTransformerRadix2 matches numpy.fft in every mode", "[dsp][fourier]")
{
    // One object goes through every size and mode, so anything it keeps from an earlier block size
    // would show up as a mismatch.
    Dravo::FourierTransformerRadix2 transformer;

    for (int n : referenceSizes())
    {
        const double root = 1.0 / std::sqrt ((double) n);
        // Mode 0 scales the forward transform by 1/N, mode 1 the inverse, and mode 2 both by
        // 1/sqrt(N). For N = 256 that is 1/256 and 1, 1 and 1/256, 1/16 and 1/16.
        const ModeScales modes[] = { { 0, 1.0 / n, 1.0 }, { 1, 1.0, 1.0 / n }, { 2, root, root } };

        for (const auto& scales : modes)
        {
            INFO ("mode " << scales.mode);
            requireAllKindsMatchNumpy<double> (transformer, n, scales, 1e-9);
            REQUIRE (transformer.getNormalizationMode() == scales.mode);
        }
    }
}

TEST_CASE ("FourierTransformerRadix2 sizes, factors and directions", "[dsp][fourier]")
{
    Dravo::FourierTransformerRadix2 transformer;
    REQUIRE (transformer.getBlockSize() == 256);
    REQUIRE (transformer.getLog2BlockSize() == 8);
    REQUIRE (transformer.getDirection() == 0);
    REQUIRE (transformer.getNormalizationMode() == 1);
    REQUIRE (transformer.getNormalizationFactor() == 1.0);

    SECTION ("only powers of two from 2 up are taken")
    {
        // 500 and 3 are not powers of two, 1 is 2^0 and below the minimum, and 0 and -4 are not
        // positive. Each must leave the default of 256 in place.
        for (int refused : { 500, 1, 0, -4, 3 })
        {
            transformer.setBlockSize (refused);
            REQUIRE (transformer.getBlockSize() == 256);
        }

        transformer.setBlockSize (512);
        REQUIRE (transformer.getBlockSize() == 512);
        REQUIRE (transformer.getLog2BlockSize() == 9);

        transformer.setBlockSize (2);
        REQUIRE (transformer.getLog2BlockSize() == 1);
    }

    SECTION ("the factor follows mode and direction; bad values are ignored")
    {
        // Every accepted setter call must update the factor at once. Exact comparison works here
        // because 1/256 and 1/16 are powers of two, which a double holds without rounding.
        transformer.setNormalizationMode (0);
        REQUIRE (transformer.getNormalizationFactor() == 1.0 / 256);
        transformer.setDirection (1);
        REQUIRE (transformer.getNormalizationFactor() == 1.0);
        transformer.setNormalizationMode (1);
        REQUIRE (transformer.getNormalizationFactor() == 1.0 / 256);
        transformer.setNormalizationMode (2);
        REQUIRE (transformer.getNormalizationFactor() == 1.0 / 16);

        transformer.setNormalizationMode (3);
        transformer.setNormalizationMode (-1);
        transformer.setDirection (2);
        REQUIRE (transformer.getNormalizationMode() == 2);
        REQUIRE (transformer.getDirection() == 1);
    }

    SECTION ("a real transform switches the direction back to forward, its inverse to inverse")
    {
        std::vector<double> x (256, 0.25), spectrum (256);
        // Starting from inverse makes the switch visible. The new direction stays set afterwards,
        // so a later complex transform runs in it unless setDirection is called first.
        transformer.setDirection (1);
        transformer.transformRealSignal (x.data(), spectrum.data());
        REQUIRE (transformer.getDirection() == 0);
        REQUIRE (transformer.getNormalizationFactor() == 1.0);
        // Bin 0 is the plain sum in mode 1: 256 * 0.25 = 64. The inverse then multiplies by 1/256
        // and gives 0.25 back.
        REQUIRE (spectrum[0] == Approx (64.0));

        transformer.transformSymmetricSpectrum (spectrum.data(), x.data());
        REQUIRE (transformer.getDirection() == 1);
        REQUIRE (transformer.getNormalizationFactor() == 1.0 / 256);
        REQUIRE (x[17] == Approx (0.25));
    }
}

TEST_CASE ("FourierTransformerRadix2 known spectra and round trips", "[dsp][fourier]")
{
    Dravo::FourierTransformerRadix2 transformer;
    transformer.setBlockSize (512);

    SECTION ("a unit impulse gives (1, 1) in slot 0 and (1, 0) elsewhere")
    {
        std::vector<double> impulse (512, 0.0);
        impulse[0] = 1.0;
        // 256 Complex slots hold the 512 packed numbers. An impulse at index 0 gives 1 in every
        // bin, and slot 0 carries bins 0 and N/2 as its two parts, hence (1, 1).
        std::vector<Complex> spectrum (256);
        transformer.transformRealSignal (impulse.data(), spectrum.data());

        for (size_t k = 0; k < spectrum.size(); ++k)
        {
            INFO ("slot " << k);
            REQUIRE (spectrum[k].re == Approx (1.0).margin (1e-15));
            // A relative tolerance allows nothing around an expected 0, so the margin supplies an
            // absolute one.
            REQUIRE (spectrum[k].im == Approx (k == 0 ? 1.0 : 0.0).margin (1e-15));
        }
    }

    SECTION ("a cosine at bin 4 has magnitude 256 and phase 0 there, nothing elsewhere")
    {
        // The cosine's energy is split between bin 4 and its mirror, bin 508, so each gets N/2 =
        // 256 while the forward transform is unscaled.
        const auto x = cosineAtBin (4, 512);
        std::vector<double> magnitudes (256), phases (256);
        transformer.getRealSignalMagnitudesAndPhases (x.data(), magnitudes.data(), phases.data());

        REQUIRE (magnitudes[4] == Approx (256.0).epsilon (1e-12));
        REQUIRE (phases[4] == Approx (0.0).margin (1e-12));

        for (size_t k = 0; k < 256; ++k)
            if (k != 4)
                REQUIRE (std::abs (magnitudes[k]) < 1e-10);

        std::vector<double> onlyMagnitudes (256);
        transformer.getRealSignalMagnitudes (x.data(), onlyMagnitudes.data());
        // Compared bit for bit: asking for magnitudes alone must give exactly the numbers of the
        // combined call.
        REQUIRE (onlyMagnitudes == magnitudes);
    }

    SECTION ("entry 0 carries the signed values at 0 Hz and N/2; exact zeros have phase 0")
    {
        std::vector<double> x (512), magnitudes (256), phases (256);

        // Even samples are -0.625 and odd ones 0.125. Their sum is 512 * -0.25 = -128, and the
        // alternating sum, which is bin N/2, is 256 * (-0.625 - 0.125) = -192. Both are negative,
        // so a lost sign would show.
        for (size_t j = 0; j < x.size(); ++j)
            x[j] = (j % 2 == 0 ? -0.5 : 0.25) - 0.125;

        transformer.getRealSignalMagnitudesAndPhases (x.data(), magnitudes.data(), phases.data());
        REQUIRE (magnitudes[0] == Approx (-0.25 * 512));
        REQUIRE (phases[0] == Approx (-0.75 * 256));

        std::fill (x.begin(), x.end(), 0.0);
        transformer.getRealSignalMagnitudesAndPhases (x.data(), magnitudes.data(), phases.data());

        for (size_t k = 1; k < 256; ++k)
            REQUIRE (phases[k] == 0.0);
    }

    SECTION ("forward then inverse returns the input in modes 1 and 2, and from magnitudes and phases")
    {
        std::vector<double> x (512), back (512), spectrum (512), magnitudes (256), phases (256);

        for (int j = 0; j < 512; ++j)
            x[(size_t) j] = TestReference::hashedSignal (21, j);

        for (int mode : { 1, 2 })
        {
            transformer.setNormalizationMode (mode);
            transformer.transformRealSignal (x.data(), spectrum.data());
            transformer.transformSymmetricSpectrum (spectrum.data(), back.data());
            REQUIRE (largestDifference (x, back) < 1e-14);
        }

        // The loop leaves mode 2 set, so mode 1 is restored. Entry 0 of the two arrays holds bins
        // 0 and N/2 rather than a magnitude and an angle, and the inverse needs it in that form.
        transformer.setNormalizationMode (1);
        transformer.getRealSignalMagnitudesAndPhases (x.data(), magnitudes.data(), phases.data());
        transformer.getRealSignalFromMagnitudesAndPhases (magnitudes.data(), phases.data(), back.data());
        REQUIRE (largestDifference (x, back) < 1e-14);

        // In place, complex: forward then inverse.
        std::vector<Complex> z (512);

        // The imaginary part is the signal reversed and negated, so the two parts differ and
        // exchanging them would be noticed.
        for (int j = 0; j < 512; ++j)
            z[(size_t) j] = Complex (x[(size_t) j], -x[(size_t) (511 - j)]);

        auto w = z;
        transformer.setDirection (0);
        transformer.transformComplexBufferInPlace (w.data());
        transformer.setDirection (1);
        // Source and destination are the same buffer, so this also requires the two-pointer call
        // to work in place.
        transformer.transformComplexBuffer (w.data(), w.data());

        for (size_t j = 0; j < z.size(); ++j)
            REQUIRE (std::abs (w[j].re - z[j].re) + std::abs (w[j].im - z[j].im) < 1e-14);
    }

    SECTION ("complex and real transforms alternate on one object")
    {
        std::vector<double> x (512), spectrum (512), reference (512);

        for (int j = 0; j < 512; ++j)
            x[(size_t) j] = TestReference::hashedSignal (22, j);

        transformer.transformRealSignal (x.data(), reference.data());

        std::vector<Complex> z (512);
        // The result is of no interest. The call only puts the object through a complex transform,
        // after which the real one must give the same bits as before.
        transformer.transformComplexBufferInPlace (z.data());
        transformer.transformRealSignal (x.data(), spectrum.data());
        REQUIRE (largestDifference (spectrum, reference) == 0.0);

        // Choosing real mode by hand before a real transform must not change its result either.
        transformer.setRealSignalMode (true);
        transformer.transformRealSignal (x.data(), spectrum.data());
        REQUIRE (largestDifference (spectrum, reference) == 0.0);
    }
}

//==============================================================================
TEST_CASE ("FourierTransformerFloat and FourierTransformerDouble match numpy.fft in every mode", "[dsp][fourier]")
{
    Dravo::FourierTransformerFloat single;
    Dravo::FourierTransformerDouble twice;

    for (int n : referenceSizes())
    {
        const double root = 1.0 / std::sqrt ((double) n);
        // This numbering differs from the radix-2 class: mode 0 scales nothing, 1 the forward
        // transform, 2 the inverse, and 3 both by 1/sqrt(N).
        const ModeScales modes[] = { { 0, 1.0, 1.0 }, { 1, 1.0 / n, 1.0 }, { 2, 1.0, 1.0 / n }, { 3, root, root } };

        for (const auto& scales : modes)
        {
            INFO ("mode " << scales.mode);
            requireAllKindsMatchNumpy<double> (twice, n, scales, 1e-10);
            requireAllKindsMatchNumpy<float> (single, n, scales, 1e-5);
        }
    }
}

TEST_CASE ("FourierTransformerFloat and FourierTransformerDouble settings and round trips", "[dsp][fourier]")
{
    Dravo::FourierTransformerFloat single;
    Dravo::FourierTransformerDouble twice;

    SECTION ("defaults: N 256, forward; float in mode 2 with factor 1, double in mode 1 with factor 1/256")
    {
        REQUIRE (single.getBlockSize() == 256);
        REQUIRE (single.getLog2BlockSize() == 8);
        // The two classes start in different modes, so the same forward call gives results 256
        // times larger from a fresh float object than from a fresh double one.
        REQUIRE (single.getNormalizationMode() == 2);
        REQUIRE (single.getNormalizationFactor() == 1.0f);
        REQUIRE (twice.getNormalizationMode() == 1);
        REQUIRE (twice.getNormalizationFactor() == 1.0 / 256);
    }

    SECTION ("sizes, directions and modes outside their ranges are ignored")
    {
        for (int refused : { 300, 1, 0, -256, 3 })
        {
            twice.setBlockSize (refused);
            REQUIRE (twice.getBlockSize() == 256);
        }

        twice.setBlockSize (512);
        REQUIRE (twice.getLog2BlockSize() == 9);
        // The factor depends on N as well, so a change of size must update it without another call
        // to setNormalizationMode.
        REQUIRE (twice.getNormalizationFactor() == 1.0 / 512);

        twice.setDirection (1);
        REQUIRE (twice.getNormalizationFactor() == 1.0);
        twice.setDirection (-1);
        twice.setNormalizationMode (4);
        twice.setNormalizationMode (-1);
        REQUIRE (twice.getDirection() == 1);
        REQUIRE (twice.getNormalizationMode() == 1);

        twice.setNormalizationMode (3);
        // 1/sqrt(512) is not a power of two and gets rounded, so this one factor is compared
        // approximately.
        REQUIRE (twice.getNormalizationFactor() == Approx (1.0 / std::sqrt (512.0)));
    }

    SECTION ("a block of ones in mode 1 gives 1 in entry 0 and 0 elsewhere")
    {
        twice.setNormalizationMode (1);
        std::vector<double> ones (256, 1.0), spectrum (256);
        twice.transformRealSignal (ones.data(), spectrum.data());
        REQUIRE (spectrum[0] == Approx (1.0));

        // Starting at 1 includes slot 1, which is bin N/2: the ones cancel in pairs there.
        for (size_t i = 1; i < spectrum.size(); ++i)
            REQUIRE (std::abs (spectrum[i]) < 1e-15);
    }

    SECTION ("round trips in modes 1 to 3 return the input, at every size up to 2^18")
    {
        for (int n = 2; n <= (1 << 18); n *= 2)
        {
            INFO ("N = " << n);
            twice.setBlockSize (n);
            single.setBlockSize (n);

            std::vector<double> x ((size_t) n), spectrum ((size_t) n), back ((size_t) n);
            std::vector<float> xf ((size_t) n), spectrumF ((size_t) n), backF ((size_t) n);

            // The inner assignment stores the double, and its rounded value goes to the float
            // signal, so both classes transform the same input.
            for (int j = 0; j < n; ++j)
                xf[(size_t) j] = (float) (x[(size_t) j] = TestReference::hashedSignal (23, j));

            // Mode 0 is left out because neither direction scales there, and the round trip would
            // return N times the input.
            for (int mode : { 1, 2, 3 })
            {
                twice.setNormalizationMode (mode);
                twice.transformRealSignal (x.data(), spectrum.data());
                twice.transformSymmetricSpectrum (spectrum.data(), back.data());
                // Modes 1 and 2 scale one direction only: the round trip is exact either way.
                REQUIRE (largestDifference (x, back) < 1e-12);

                single.setNormalizationMode (mode);
                single.transformRealSignal (xf.data(), spectrumF.data());
                single.transformSymmetricSpectrum (spectrumF.data(), backF.data());

                // largestDifference takes vectors of double, so the float signals are compared in
                // a loop of their own.
                float worst = 0.0f;

                for (size_t j = 0; j < xf.size(); ++j)
                    worst = std::max (worst, std::abs (xf[j] - backF[j]));

                REQUIRE (worst < 1e-5f);
            }
        }
    }

    SECTION ("magnitudes and phases: N = 2 gives entry 0 only; exact zeros have phase 0")
    {
        twice.setBlockSize (2);
        twice.setNormalizationMode (0);
        const double pair[] = { 3.0, 1.0 };
        // For N = 2 the bins are 3 + 1 = 4 and 3 - 1 = 2, and both go into entry 0. The -7.0
        // values are markers: just N/2 = 1 entry may be written, so they must survive.
        double magnitudes[] = { 0.0, -7.0 }, phases[] = { 0.0, -7.0 };
        twice.getRealSignalMagnitudesAndPhases (pair, magnitudes, phases);
        REQUIRE (magnitudes[0] == 4.0);
        REQUIRE (phases[0] == 2.0);
        REQUIRE (magnitudes[1] == -7.0);
        REQUIRE (phases[1] == -7.0);

        twice.setBlockSize (64);
        // The phases are prefilled with 1, so the zeros expected below can only come from the
        // calls, which must write entry 0 too.
        std::vector<double> zeros (64, 0.0), m (32), p (32, 1.0), onlyPhases (32, 1.0);
        twice.getRealSignalMagnitudesAndPhases (zeros.data(), m.data(), p.data());
        twice.getRealSignalPhases (zeros.data(), onlyPhases.data());
        REQUIRE (p == std::vector<double> (32, 0.0));
        REQUIRE (onlyPhases == p);

        std::vector<double> x (64), back (64);

        for (int j = 0; j < 64; ++j)
            x[(size_t) j] = TestReference::hashedSignal (24, j);

        twice.setNormalizationMode (2);
        twice.getRealSignalMagnitudesAndPhases (x.data(), m.data(), p.data());
        twice.getRealSignalFromMagnitudesAndPhases (m.data(), p.data(), back.data());
        REQUIRE (largestDifference (x, back) < 1e-14);
    }
}
