// The in-house filter design: complex maths and elliptic functions, the analog prototypes, the biquad
// cascade and the elliptic decimator, with scipy's designs as the outside reference
// (Tests/reference/filter_reference.py writes Tests/data/filter_reference.csv).

#include <catch2/catch.hpp>

#include <dravo/dravo.h>

#include "TestReference.h"

#include <algorithm>
#include <complex>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

using Dravo::Complex;

namespace
{
constexpr double pi = 3.14159265358979323846;

//==============================================================================
// The reference file: comma-separated rows, the first field naming the kind of row.
using ReferenceRow = TestReference::Row;

// Hands out the rows of the reference file. The static vector is filled by the first call and
// shared by later ones, so callers may keep references to its rows.
const std::vector<ReferenceRow>& referenceRows()
{
    // KESMO_REGENERATE_REFERENCES=1 rewrites the file from scipy before it is read.
    static const std::vector<ReferenceRow> rows =
        TestReference::readRows ("filter_reference.csv", "filter_reference.py");

    // Without rows the loops over them would check nothing and pass, so an empty file has to fail
    // here.
    REQUIRE (! rows.empty());
    return rows;
}

// Copies the rows whose first field equals the given kind. An unknown kind gives an empty vector
// and no error, so a test that depends on a certain number of rows has to count them.
std::vector<ReferenceRow> rowsOfKind (const std::string& kind)
{
    std::vector<ReferenceRow> result;

    for (const auto& row : referenceRows())
        if (row.text (0) == kind)
            result.push_back (row);

    return result;
}

// Sorts by falling imaginary part, then by rising real part. With one member of each conjugate
// pair from the upper half-plane, the real pole, whose imaginary part is 0, comes last. Two lists
// sorted this way can be compared element by element.
bool byImaginaryThenReal (const Complex& a, const Complex& b)
{
    if (a.im != b.im)
        return a.im > b.im;

    return a.re < b.re;
}

// A magnitude of 0 gives minus infinity, which still passes an upper bound on the stopband.
double decibels (double magnitude)
{
    return 20.0 * std::log10 (magnitude);
}

// Amplitude of the component at `cyclesPerSample` in x[start .. start + count), by correlation; exact for
// a whole number of periods in the window.
double amplitudeAt (const std::vector<double>& x, int start, int count, double cyclesPerSample)
{
    // Correlating with both sine and cosine makes the result independent of the phase that the
    // filter adds.
    double sinSum = 0.0, cosSum = 0.0;

    for (int n = 0; n < count; ++n)
    {
        // The phase counts from sample 0 and not from the start of the window; this changes how
        // the signal splits between the two sums, but not their combined size.
        const double phase = 2.0 * pi * cyclesPerSample * (start + n);
        sinSum += x[(size_t) (start + n)] * std::sin (phase);
        cosSum += x[(size_t) (start + n)] * std::cos (phase);
    }

    // Over whole periods a sine of amplitude A correlates to A * count / 2, hence the factor 2 /
    // count.
    return 2.0 * std::sqrt (sinSum * sinSum + cosSum * cosSum) / count;
}

//==============================================================================
void requireClose (const Complex& actual, std::complex<double> expected, double tolerance)
{
    INFO ("actual " << actual.re << " + " << actual.im << "j, expected " << expected.real() << " + " << expected.imag()
                    << "j");
    // The allowance is absolute for small values and relative for large ones: at a tolerance of
    // 1e-10 an expected magnitude of 3 allows 4e-10. A tolerance of 0 demands equality, and NaN
    // fails because it compares false.
    CHECK (std::abs (actual.re - expected.real()) <= tolerance * (1.0 + std::abs (expected)));
    CHECK (std::abs (actual.im - expected.imag()) <= tolerance * (1.0 + std::abs (expected)));
}
//==============================================================================
// A plain direct-form-I cascade in double precision, run at the input rate: the reference for the
// polyphase decimator.
struct DirectFormOne
{
    // Held by reference and read at each sample, so the cascade has to outlive this object, and a
    // change to its coefficients takes effect at once.
    const Dravo::BiquadCascade& stages;
    // The last two inputs and outputs of each stage. There is room for six stages, and process()
    // does not check the count, so the cascade must not have more.
    double x1[6] {}, x2[6] {}, y1[6] {}, y2[6] {};

    void reset()
    {
        for (auto* state : { x1, x2, y1, y2 })
            std::fill (state, state + 6, 0.0);
    }

    // Sends one sample through the stages in series, the output of each being the input of the
    // next, and applies the global gain at the end. The stored states are therefore free of that
    // gain.
    double process (double x)
    {
        for (int i = 0; i < stages.getNumStages(); ++i)
        {
            // The feedback coefficients are subtracted: a stage's denominator is 1 + a1 z^-1 + a2
            // z^-2. A cascade with the opposite sign convention would be unstable here.
            const double y = stages.getB0()[i] * x + stages.getB1()[i] * x1[i] + stages.getB2()[i] * x2[i]
                             - stages.getA1()[i] * y1[i] - stages.getA2()[i] * y2[i];
            // The order matters: the older value takes over the newer one before that is
            // overwritten, and x becomes the next stage's input only after it has been stored.
            x2[i] = x1[i];
            x1[i] = x;
            y2[i] = y1[i];
            y1[i] = y;
            x = y;
        }

        return x * stages.getGlobalGainFactor();
    }
};

/** Turns the decimator's AVX2 code on or off for a test, and back on (where the processor has it). */
struct WideVectors
{
    explicit WideVectors (bool on) { Dravo::PolyphaseDecimator::enableWideVectors (on); }
    // The switch belongs to the class and not to one decimator. Restoring it in the destructor
    // keeps a failed REQUIRE, which leaves the test by an exception, from forcing the narrow code
    // on later tests.
    ~WideVectors() { Dravo::PolyphaseDecimator::enableWideVectors (true); }
};
} // namespace

//==============================================================================
TEST_CASE ("Complex: members and special values", "[dsp]")
{
    CHECK (Complex (3.0, 4.0).getRadius() == 5.0);
    CHECK (Complex().getAngle() == 0.0);
    // atan2 of two negative zeros would be -pi; the zero number is given the angle 0 whatever the
    // signs of its parts.
    CHECK (Complex (-0.0, -0.0).getAngle() == 0.0);
    CHECK (Complex (-1.0, 0.0).getAngle() == Approx (pi));

    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // NaN does not count as infinite, whereas one infinite part is enough, of either sign and in
    // either position.
    CHECK_FALSE (Complex (nan, nan).isInfinite());
    CHECK (Complex (1.0, -inf).isInfinite());
    CHECK (Complex (inf, 0.0).isInfinite());
    // A NaN imaginary part is not equal to 0, so such a number must not pass as real.
    CHECK_FALSE (Complex (0.0, nan).isReal());
    CHECK (Complex (2.0).isReal());
    CHECK (Complex (0.0, 2.0).isImaginary());

    Complex z;
    // Zero has no direction to scale along, so setting its radius has to choose one, the positive
    // real axis.
    z.setRadius (2.5);
    CHECK (z == Complex (2.5, 0.0));

    z = Complex (0.0, 2.0);
    // The angle of 90 degrees is kept, giving 3j. Going through cosine leaves a real part of some
    // 1e-16, hence the margin.
    z.setRadius (3.0);
    CHECK (z.re == Approx (0.0).margin (1e-15));
    CHECK (z.im == Approx (3.0));

    // Turns the number and keeps its radius of 3: from 3j to -3.
    z.setAngle (pi);
    CHECK (z.re == Approx (-3.0));
    CHECK (z.im == Approx (0.0).margin (1e-15));

    const Complex w (1.0, -2.0);
    // 1 / (1 - 2j) = (1 + 2j) / 5 = 0.2 + 0.4j.
    requireClose (w.getReciprocal(), 1.0 / std::complex<double> (1.0, -2.0), 1e-15);
    requireClose (w.getConjugate(), { 1.0, 2.0 }, 0.0);
    requireClose (Complex (3.0, 1.0) / w, std::complex<double> (3.0, 1.0) / std::complex<double> (1.0, -2.0), 1e-15);
    // (3 + j) * (1 - 2j) = 5 - 5j. All the products are small integers, so the tolerance is 0.
    requireClose (Complex (3.0, 1.0) * w, std::complex<double> (3.0, 1.0) * std::complex<double> (1.0, -2.0), 0.0);
    // A plain number on the left takes other operators than one on the right, so both of these
    // forms are covered as well.
    requireClose (2.0 / w, 2.0 / std::complex<double> (1.0, -2.0), 1e-15);
    requireClose (1.0 - w, { 0.0, 2.0 }, 0.0);

    CHECK (Dravo::atanC (0.5).re == Approx (0.4636476).epsilon (1e-7));
    CHECK (Dravo::atanhC (0.5).re == Approx (0.5493061).epsilon (1e-7));
    // The logarithm of zero is minus infinity with an angle of 0, and the imaginary part must not
    // turn into NaN.
    CHECK (Dravo::logC (0.0).im == 0.0);
    CHECK (Dravo::logC (0.0).re == -inf);
    CHECK (Dravo::sqrtC (0.0) == Complex());

    // A power formed as exp (b * log (a)) would meet 0 * -inf = NaN for a zero base, so these
    // results need cases of their own: 0^0 is 1, a positive exponent gives 0 and a negative one
    // infinity.
    CHECK (Dravo::powC (0.0, 0.0) == Complex (1.0));
    CHECK (Dravo::powC (0.0, 2.5) == Complex());
    CHECK (Dravo::powC (0.0, -1.0) == Complex (inf, 0.0));
    requireClose (Dravo::powC (Complex (1.0, 1.0), Complex (0.5, -0.25)),
                  std::pow (std::complex<double> (1.0, 1.0), std::complex<double> (0.5, -0.25)),
                  1e-14);
}

TEST_CASE ("Complex: elementary functions agree with std::complex off the branch cuts", "[dsp]")
{
    using F = Complex (*) (Complex);
    using G = std::complex<double> (*) (const std::complex<double>&);

    struct Case
    {
        const char* name;
        F ours;
        // The standard functions are overloaded templates without a single address to store. Each
        // is wrapped in a lambda without captures, which converts to this pointer type.
        G reference;
    };

    const auto c = GENERATE (values<Case> ({
        { "exp", Dravo::expC, [] (const std::complex<double>& z) { return std::exp (z); } },
        { "log", Dravo::logC, [] (const std::complex<double>& z) { return std::log (z); } },
        { "sqrt", Dravo::sqrtC, [] (const std::complex<double>& z) { return std::sqrt (z); } },
        { "sin", Dravo::sinC, [] (const std::complex<double>& z) { return std::sin (z); } },
        { "cos", Dravo::cosC, [] (const std::complex<double>& z) { return std::cos (z); } },
        { "tan", Dravo::tanC, [] (const std::complex<double>& z) { return std::tan (z); } },
        { "sinh", Dravo::sinhC, [] (const std::complex<double>& z) { return std::sinh (z); } },
        { "cosh", Dravo::coshC, [] (const std::complex<double>& z) { return std::cosh (z); } },
        { "tanh", Dravo::tanhC, [] (const std::complex<double>& z) { return std::tanh (z); } },
        { "asin", Dravo::asinC, [] (const std::complex<double>& z) { return std::asin (z); } },
        { "acos", Dravo::acosC, [] (const std::complex<double>& z) { return std::acos (z); } },
        { "atan", Dravo::atanC, [] (const std::complex<double>& z) { return std::atan (z); } },
        { "asinh", Dravo::asinhC, [] (const std::complex<double>& z) { return std::asinh (z); } },
        { "acosh", Dravo::acoshC, [] (const std::complex<double>& z) { return std::acosh (z); } },
        { "atanh", Dravo::atanhC, [] (const std::complex<double>& z) { return std::atanh (z); } },
    }));

    // One point in each quadrant and one on the real axis, because roots, logarithms and inverse
    // functions choose their branch by the signs of the two parts.
    for (const auto z : { std::complex<double> (0.3, 0.4),
                          std::complex<double> (-0.7, 0.2),
                          std::complex<double> (1.5, -0.5),
                          std::complex<double> (-2.0, -1.25),
                          std::complex<double> (0.25, 0.0) })
    {
        INFO (c.name << " (" << z.real() << ", " << z.imag() << ")");
        requireClose (c.ours (Complex (z.real(), z.imag())), c.reference (z), 1e-13);
    }
}

//==============================================================================
TEST_CASE ("Elliptic functions: identities and special moduli", "[dsp]")
{
    for (const double k : { 0.0, 0.3, 0.5, 0.87988, 0.999 })
    {
        INFO ("k = " << k);
        // The argument is counted in quarter periods, so u = 1 stands for K (k) whatever the
        // modulus. That is why cd falls from 1 to 0 and sn rises from 0 to 1 over the same unit
        // interval for all five moduli.
        requireClose (Dravo::cdC (0.0, k), 1.0, 1e-12);
        requireClose (Dravo::snC (0.0, k), 0.0, 1e-12);
        requireClose (Dravo::cdC (1.0, k), 0.0, 1e-12);
        requireClose (Dravo::snC (1.0, k), 1.0, 1e-12);
    }

    // With k = 0 the functions are the circular ones and acd is the normalised arccosine.
    for (const auto u : { std::complex<double> (0.3, 0.0), std::complex<double> (0.6, -0.4), { -0.2, 0.7 } })
    {
        // For k = 0 the quarter period is pi / 2, so the normalised argument u stands for the
        // angle u * pi / 2.
        requireClose (Dravo::cdC (Complex (u.real(), u.imag()), 0.0), std::cos (u * (pi / 2)), 1e-13);
        requireClose (Dravo::snC (Complex (u.real(), u.imag()), 0.0), std::sin (u * (pi / 2)), 1e-13);
    }

    // acos (0.5) is pi / 3, so the normalised result is 2/3.
    requireClose (Dravo::acdC (0.5, 0.0), 2.0 / pi * std::acos (0.5), 1e-13);

    // cd is even and periodic, so many arguments share a value and the inverse can return only one
    // of them. The arguments here are ones it gives back unchanged.
    CHECK (Dravo::acdC (Dravo::cdC (0.3, 0.5), 0.5).re == Approx (0.3).margin (1e-12));
    CHECK (Dravo::acdC (Dravo::cdC (0.3, 0.5), 0.5).im == Approx (0.0).margin (1e-12));
    requireClose (Dravo::acdC (Dravo::cdC (Complex (0.3, -0.2), 0.5), 0.5), { 0.3, -0.2 }, 1e-12);
    requireClose (Dravo::asnC (Dravo::snC (Complex (0.4, 0.1), 0.7), 0.7), { 0.4, 0.1 }, 1e-12);
    // K is infinite at k = 1, and a finite argument divided by it is zero.
    CHECK (Dravo::acdC (0.5, 1.0) == Complex());

    const double inf = std::numeric_limits<double>::infinity();
    double K = 0.0, Kp = 0.0;

    // K' is K at the complementary modulus sqrt (1 - k^2), so the values for k = 0 and k = 1 are
    // the same two, exchanged. The infinite one has to be returned as infinity.
    Dravo::ellipticIntegral (0.0, &K, &Kp, 7);
    CHECK (K == Approx (pi / 2));
    CHECK (Kp == inf);

    Dravo::ellipticIntegral (1.0, &K, &Kp, 7);
    CHECK (K == inf);
    CHECK (Kp == Approx (pi / 2));

    // 1 / sqrt (2) is its own complementary modulus, so both integrals must agree.
    Dravo::ellipticIntegral (1.0 / std::sqrt (2.0), &K, &Kp, 7);
    CHECK (K == Approx (1.8540747).epsilon (1e-7));
    CHECK (Kp == Approx (1.8540747).epsilon (1e-7));

    Dravo::ellipticIntegral (1e-7, &K, &Kp, 7); // K' from its asymptotic form
    // For small k, K' approaches ln (4 / k): ln (4e7) = 17.504390. Here 1 - k^2 is so close to 1
    // that the general route would lose digits.
    CHECK (Kp == Approx (17.504390).epsilon (1e-7));
}

TEST_CASE ("Elliptic functions match scipy's ellipj and ellipk", "[dsp]")
{
    for (const auto& row : rowsOfKind ("jacobi"))
    {
        const double k = row.number (1), u = row.number (2);
        INFO ("k = " << k << ", u = " << u);
        // The fields of a row are the modulus, the normalised argument, sn and cd.
        CHECK (Dravo::snC (u, k).re == Approx (row.number (3)).margin (1e-12));
        CHECK (Dravo::cdC (u, k).re == Approx (row.number (4)).margin (1e-12));
        // Inverts scipy's cd value rather than the one computed here, so errors of the two
        // directions cannot cancel. The margin is wider because cd is flat around 1, where a
        // rounding error of the value grows in the argument.
        CHECK (Dravo::acdC (row.number (4), k).re == Approx (u).margin (1e-9));
    }

    for (const auto& row : rowsOfKind ("integral"))
    {
        double K = 0.0, Kp = 0.0;
        Dravo::ellipticIntegral (row.number (1), &K, &Kp, 7);
        INFO ("k = " << row.number (1));
        // The fields are the modulus, K and K'.
        CHECK (K == Approx (row.number (2)).epsilon (1e-11));
        CHECK (Kp == Approx (row.number (3)).epsilon (1e-11));
    }
}

//==============================================================================
TEST_CASE ("Prototypes match scipy's ellipap, buttap, cheb1ap and besselap", "[dsp]")
{
    // One design collected from several rows of the file, since each row holds a single pole or
    // zero.
    struct Design
    {
        std::string kind;
        int order = 0;
        double ripple = 0.0, rejection = 0.0;
        std::vector<Complex> poles, zeros;
    };

    std::map<std::string, Design> designs;

    for (const auto& row : rowsOfKind ("prototype"))
    {
        // The key joins kind, order, ripple and rejection as they are written in the file, so rows
        // of one design have to spell these numbers alike.
        const std::string key = row.text (1) + "/" + row.text (2) + "/" + row.text (3) + "/" + row.text (4);
        // The first row of a design creates its entry; later rows set the same four values again
        // and add their pole or zero.
        auto& d = designs[key];
        d.kind = row.text (1);
        d.order = (int) row.number (2);
        d.ripple = row.number (3);
        d.rejection = row.number (4);
        (row.text (5) == "pole" ? d.poles : d.zeros).push_back (Complex (row.number (6), row.number (7)));
    }

    // A file cut short would otherwise pass by checking fewer designs.
    REQUIRE (designs.size() >= 10);

    // Translates the names used in the file; at() below throws for a name that is not listed, so a
    // new kind of row cannot go untested.
    const std::map<std::string, int> methods { { "butterworth", Dravo::PrototypeDesigner::BUTTERWORTH },
                                               { "chebychev", Dravo::PrototypeDesigner::CHEBYCHEV },
                                               { "elliptic", Dravo::PrototypeDesigner::ELLIPTIC },
                                               { "bessel", Dravo::PrototypeDesigner::BESSEL } };

    // Not const, because the reference poles and zeros are sorted in place.
    for (auto& [key, d] : designs)
    {
        INFO (key);
        Dravo::PrototypeDesigner designer;
        designer.setApproximationMethod (methods.at (d.kind));
        designer.setOrder (d.order);
        designer.setPassbandRipple (d.ripple);
        designer.setStopbandRejection (d.rejection);

        // One member of each conjugate pair is stored, plus the real pole of an odd order: order 5
        // needs 3 places, order 4 needs 2.
        const int stored = (d.order + 1) / 2;
        std::vector<Complex> poles ((size_t) stored), zeros ((size_t) stored);
        // The caller provides both arrays, and each must have room for all stored values, zeros at
        // infinity included.
        designer.getPolesAndZeros (poles.data(), zeros.data());

        CHECK (designer.getNumFinitePoles() == d.order);
        // This counts both members of a pair, while the file lists one, hence the factor 2.
        CHECK (designer.getNumFiniteZeros() == (int) (2 * d.zeros.size()));

        // Every stored pole is one of scipy's (one member per pair, the real one last).
        std::sort (poles.begin(), poles.end(), byImaginaryThenReal);
        std::sort (d.poles.begin(), d.poles.end(), byImaginaryThenReal);
        // Has to hold before the loop below uses one index for both lists.
        REQUIRE (poles.size() == d.poles.size());

        for (size_t i = 0; i < poles.size(); ++i)
            requireClose (poles[i], { d.poles[i].re, d.poles[i].im }, 1e-10);

        // Methods without finite zeros, and the real pole of an odd order, fill their places with
        // infinity. The file lists only finite zeros, so those entries are left out before
        // comparing.
        std::vector<Complex> finiteZeros;

        for (const auto& z : zeros)
            if (! z.isInfinite())
                finiteZeros.push_back (z);

        std::sort (finiteZeros.begin(), finiteZeros.end(), byImaginaryThenReal);
        std::sort (d.zeros.begin(), d.zeros.end(), byImaginaryThenReal);
        REQUIRE (finiteZeros.size() == d.zeros.size());

        for (size_t i = 0; i < finiteZeros.size(); ++i)
            requireClose (finiteZeros[i], { d.zeros[i].re, d.zeros[i].im }, 1e-10);
    }
}

TEST_CASE ("Elliptic prototype of the decimator: the design figures", "[dsp]")
{
    Dravo::PrototypeDesigner designer;
    designer.setApproximationMethod (Dravo::PrototypeDesigner::ELLIPTIC);
    designer.setOrder (12);
    designer.setPassbandRipple (0.1);
    designer.setStopbandRejection (96.0);

    // Twelve poles form six conjugate pairs, and one member of each is returned, starting with the
    // pair nearest the band edge.
    Complex poles[6], zeros[6];
    designer.getPolesAndZeros (poles, zeros);

    const std::complex<double> expectedPoles[] = {
        { -0.01214, 1.00669 }, { -0.04128, 0.97781 }, { -0.08515, 0.90806 },
        { -0.15150, 0.77245 }, { -0.23470, 0.53871 }, { -0.29983, 0.19668 }
    };
    const double expectedZeros[] = { 1.14089, 1.17984, 1.28326, 1.53386, 2.24632, 6.25441 };

    for (int i = 0; i < 6; ++i)
    {
        // The figures are rounded to five decimals, which alone is an error of up to 5e-6; the
        // margin lies just above that.
        CHECK (poles[i].re == Approx (expectedPoles[i].real()).margin (6e-6));
        CHECK (poles[i].im == Approx (expectedPoles[i].imag()).margin (6e-6));
        // The zeros lie exactly on the imaginary axis, where the response is 0; a real part other
        // than 0 would fill in the notches.
        CHECK (zeros[i].re == 0.0);
        CHECK (zeros[i].im == Approx (expectedZeros[i]).margin (6e-6));
    }

    // Ripple factors of the passband and the stopband, sqrt (10^(dB / 10) - 1): 0.1 dB gives the
    // exponent 0.01 and 96 dB gives 9.6, hence about 0.1526 and 63096.
    const double ep = std::sqrt (std::pow (10.0, 0.01) - 1.0);
    const double es = std::sqrt (std::pow (10.0, 9.6) - 1.0);
    const double k1 = ep / es;
    CHECK (k1 == Approx (2.41887e-6).epsilon (1e-5));
    // ellipdeg solves the degree equation for the modulus k that order 12 reaches with this k1,
    // and ellipdeg1 goes the other way. The stopband starts at 1 / k = 1.1365 rad/s when the
    // passband ends at 1.
    const double k = Dravo::PrototypeDesigner::ellipdeg (12, k1);
    CHECK (k == Approx (0.87988).margin (5e-6));
    CHECK (Dravo::PrototypeDesigner::ellipdeg1 (12, k) == Approx (k1).epsilon (1e-8));

    // The response: 0.1 dB of ripple over 0..1 rad/s, at least 96 dB below its peak from 1/k up.
    double peak = 0.0;

    for (int i = 0; i <= 2000; ++i)
        peak = std::max (peak, designer.getMagnitudeAt (i / 2000.0));

    // An even order starts at the bottom of its ripple at 0 rad/s and is there again at the band
    // edge, so both lie 0.1 dB below the peak.
    CHECK (decibels (peak / designer.getMagnitudeAt (0.0)) == Approx (0.1).margin (1e-9));
    CHECK (decibels (peak / designer.getMagnitudeAt (1.0)) == Approx (0.1).margin (1e-9));

    double worstStopband = 0.0;

    // Steps evenly in the logarithm of the frequency from 1 / k to 100 / k, which puts many points
    // among the notches close to the edge.
    for (int i = 0; i <= 4000; ++i)
        worstStopband = std::max (worstStopband, designer.getMagnitudeAt ((1.0 / k) * std::pow (100.0, i / 4000.0)));

    CHECK (decibels (worstStopband / peak) <= -96.0 + 1e-6);
    CHECK (decibels (worstStopband / peak) >= -96.0 - 1e-6); // equiripple: the bound is reached

    // Asked for the order that these edges and attenuations require, the estimator has to return
    // the order they came from.
    CHECK (Dravo::PrototypeDesigner::getRequiredEllipticOrder (1.0, 0.1, 1.0 / k, 96.0) == Approx (12.0).margin (1e-6));
}

TEST_CASE ("Prototype designer: defaults, rejected settings and helpers", "[dsp]")
{
    Dravo::PrototypeDesigner designer;
    // The constructor already computes its default design, so poles can be read without any
    // setting.
    CHECK_FALSE (designer.isDesignPending());

    Complex pole, zero;
    designer.getPolesAndZeros (&pole, &zero);
    // The default is a Butterworth lowpass of order 2: its pole lies on the unit circle at 135
    // degrees, and the single array place holds the upper one of the pair.
    CHECK (pole.re == Approx (-std::sqrt (0.5)).epsilon (1e-15));
    CHECK (pole.im == Approx (std::sqrt (0.5)).epsilon (1e-15));
    CHECK (zero.isInfinite());
    CHECK (zero.re > 0.0);
    CHECK (designer.getNumFinitePoles() == 2);
    CHECK (designer.getNumFiniteZeros() == 0);

    SECTION ("rejected settings leave the design alone")
    {
        // Mode 3 does not exist. A refused value must change neither the mode nor the pending
        // flag, or an unneeded redesign would follow.
        designer.setPrototypeMode (3);
        CHECK (designer.getPrototypeMode() == Dravo::PrototypeDesigner::LOWPASS_PROTOTYPE);
        CHECK_FALSE (designer.isDesignPending());

        // Each call breaks its own limit: an order below 1, a negative ripple, and gain ratios
        // that leave no room between passband, stopband and full gain. None may mark the design as
        // pending.
        designer.setOrder (0);
        designer.setPassbandRipple (-1.0);
        designer.setStopbandGainRatio (0.96); // above the passband ratio of 0.95
        designer.setPassbandGainRatio (1.0);
        CHECK (designer.getOrder() == 2);
        CHECK_FALSE (designer.isDesignPending());

        designer.setPrototypeMode (1); // accepted even when unchanged
        CHECK (designer.isDesignPending());
    }

    SECTION ("an odd elliptic order stores its real pole and the zero at infinity last")
    {
        designer.setApproximationMethod (Dravo::PrototypeDesigner::ELLIPTIC);
        designer.setOrder (3);
        designer.setPassbandRipple (1.0);
        designer.setStopbandRejection (40.0);

        // Order 3 is one conjugate pair and one real pole, hence two places. Reading code relies
        // on the real pole, and the zero at infinity that goes with it, being in the last place.
        Complex poles[2], zeros[2];
        designer.getPolesAndZeros (poles, zeros);
        CHECK (poles[1].im == 0.0);
        CHECK (poles[1].re < 0.0);
        CHECK (zeros[1].isInfinite());
        // The zero at infinity is not counted, and the stored finite zero stands for a pair. The
        // non-redundant counts tell how many entries are stored: two poles and one finite zero.
        CHECK (designer.getNumFiniteZeros() == 2);
        CHECK (designer.getNumNonRedundantFinitePoles() == 2);
        CHECK (designer.getNumNonRedundantFiniteZeros() == 1);
        CHECK (designer.hasCurrentMethodRippleParameter());
        CHECK (designer.hasCurrentMethodRejectionParameter());
    }

    SECTION ("Bessel orders above 25 keep the previous design pending")
    {
        designer.setApproximationMethod (Dravo::PrototypeDesigner::BESSEL);
        designer.setOrder (26);
        // The update cannot complete, so the request stays pending and the two poles of the
        // default design remain readable.
        designer.updatePolesAndZeros();
        CHECK (designer.isDesignPending());
        CHECK (designer.getNumFinitePoles() == 2);
    }

    SECTION ("a bypass has a flat response")
    {
        // Without poles and zeros the magnitude is an empty product, exactly 1 at any frequency.
        designer.makeBypass();
        CHECK (designer.getMagnitudeAt (0.37) == 1.0);
    }

    // A smaller k1 asks for more attenuation per ripple. At a fixed order the price is a smaller
    // k, which means a wider transition band.
    CHECK (Dravo::PrototypeDesigner::ellipdeg (12, 2e-6) == Approx (0.8736262).margin (1e-7));
    CHECK (Dravo::PrototypeDesigner::ellipdeg (12, 5e-7) == Approx (0.8245266).margin (1e-7));

    Dravo::PrototypeDesigner butterworth;
    butterworth.setOrder (4);
    // The half-power point of a Butterworth prototype lies at 1 rad/s for any order. The search
    // gets the range 0..10, which contains it.
    CHECK (butterworth.findFrequencyWithMagnitude (1.0 / std::sqrt (2.0), 0.0, 10.0) == Approx (1.0).margin (1e-4));

    // The order estimators give back the order of a design from the attenuation it reaches.
    for (const int method : { Dravo::PrototypeDesigner::BUTTERWORTH, Dravo::PrototypeDesigner::CHEBYCHEV })
    {
        Dravo::PrototypeDesigner d;
        d.setApproximationMethod (method);
        d.setOrder (5);
        d.setPassbandRipple (1.0);

        // The passband edge is at 1 rad/s for both, but Butterworth is down by half its power
        // there, 3.01 dB, while Chebychev is down by the set ripple.
        const double ripple = method == Dravo::PrototypeDesigner::BUTTERWORTH ? 10.0 * std::log10 (2.0) : 1.0;
        // The attenuation that order 5 reaches at 1.8 rad/s. For Butterworth it is 10 * log10 (1 +
        // 1.8^10), about 25.5 dB.
        const double rejection = -decibels (d.getMagnitudeAt (1.8) / d.getMagnitudeAt (0.0));
        const double estimate =
            method == Dravo::PrototypeDesigner::BUTTERWORTH
                ? Dravo::PrototypeDesigner::getRequiredButterworthOrder (1.0, ripple, 1.8, rejection)
                : Dravo::PrototypeDesigner::getRequiredChebychevOrder (1.0, ripple, 1.8, rejection);
        // The estimators return a fractional order, so a design that meets its figures exactly has
        // to give 5 and not merely something below it.
        CHECK (estimate == Approx (5.0).epsilon (1e-9));
    }
}

TEST_CASE ("Bessel prototypes are the roots of the reverse Bessel polynomials", "[dsp]")
{
    for (int order = 1; order <= 25; ++order)
    {
        INFO ("order " << order);
        Dravo::PrototypeDesigner designer;
        designer.setApproximationMethod (Dravo::PrototypeDesigner::BESSEL);
        designer.setOrder (order);

        // The size of the zeros is taken from the poles, declared just before; the designer writes
        // as many entries to both.
        std::vector<Complex> poles ((size_t) (order + 1) / 2), zeros (poles.size());
        designer.getPolesAndZeros (poles.data(), zeros.data());

        // theta_N (s) = sum a_k s^k with a_k = (2N - k)! / (2^(N - k) k! (N - k)!), roots scaled by
        // a_0^(-1/N): the monic product of (s - p) must have the coefficients a_k / a_N scaled alike.
        std::vector<std::complex<double>> polynomial { 1.0 };

        // Multiplies the polynomial by (s - root) in place. The index is the power of s, so {1}
        // becomes {-root, 1}.
        const auto multiplyBy = [&polynomial] (std::complex<double> root)
        {
            polynomial.push_back (0.0);

            // Runs from the top down because each coefficient needs the old value of the one below
            // it, which an upward loop would already have overwritten.
            for (size_t i = polynomial.size() - 1; i > 0; --i)
                polynomial[i] = polynomial[i - 1] - root * polynomial[i];

            polynomial[0] = -root * polynomial[0];
        };

        // Only one pole of each pair is stored, so its conjugate is multiplied in as well; this
        // makes the imaginary parts of the coefficients cancel.
        for (int i = 0; i < order / 2; ++i)
        {
            multiplyBy ({ poles[(size_t) i].re, poles[(size_t) i].im });
            multiplyBy ({ poles[(size_t) i].re, -poles[(size_t) i].im });
        }

        // An odd order has its real pole in the last place, index order / 2 after integer
        // division.
        if (order % 2 == 1)
            multiplyBy ({ poles[(size_t) order / 2].re, 0.0 });

        // Logarithms of the coefficients a_k. Factorials go up to 50! for order 25, and their
        // ratios become plain differences here.
        std::vector<double> lgammaCoefficient ((size_t) order + 1);

        for (int k = 0; k <= order; ++k)
            lgammaCoefficient[(size_t) k] = std::lgamma (2.0 * order - k + 1) - (order - k) * std::log (2.0)
                                            - std::lgamma (k + 1.0) - std::lgamma (order - k + 1.0);

        // For order 2 the polynomial is s^2 + 3 s + 3. Scaled by sqrt (3) it becomes s^2 + 1.732 s
        // + 1, so the constant term is 1 for any order.
        for (int k = 0; k <= order; ++k)
        {
            // a_k / a_N * (a_0 / a_N)^((k - N) / N): the coefficient after scaling s by a_0^(1/N).
            const double expected =
                std::exp (lgammaCoefficient[(size_t) k] - lgammaCoefficient[(size_t) order]
                          + (double) (k - order) / order * (lgammaCoefficient[0] - lgammaCoefficient[(size_t) order]));
            CHECK (polynomial[(size_t) k].real() == Approx (expected).epsilon (1e-11));
            // What is left of the imaginary part is rounding, and it is measured against the size
            // of its own coefficient.
            CHECK (std::abs (polynomial[(size_t) k].imag()) <= 1e-11 * expected);
        }
    }
}

TEST_CASE ("Inverse Chebychev and low-shelf prototypes keep their defining gains", "[dsp]")
{
    using PD = Dravo::PrototypeDesigner;

    SECTION ("inverse Chebychev lowpass: half power at 1 rad/s, the rejection from its stopband edge up")
    {
        // An even and an odd order: order 5 has one zero at infinity, so both have four finite
        // zeros.
        for (const int order : { 4, 5 })
        {
            INFO ("order " << order);
            PD designer;
            designer.setApproximationMethod (PD::INVERSE_CHEBYCHEV);
            designer.setOrder (order);
            designer.setStopbandRejection (40.0);

            const double dc = designer.getMagnitudeAt (0.0);
            // This design is normalised to its half-power point. The stopband edge therefore moves
            // with order and rejection and has to be computed below.
            CHECK (designer.getMagnitudeAt (1.0) / dc == Approx (std::sqrt (0.5)).epsilon (1e-9));
            CHECK (designer.getNumFiniteZeros() == order - order % 2);

            // The stopband factor for 40 dB, sqrt (10^4 - 1), just under 100.
            const double es = std::sqrt (std::pow (10.0, 4.0) - 1.0);
            // Solves cosh (order * acosh (edge)) = es, the Chebychev polynomial reaching the
            // stopband factor: about 2.01 rad/s for order 4 and 1.62 for order 5.
            const double edge = std::cosh (std::acosh (es) / order);
            double worst = 0.0;

            for (int i = 0; i <= 2000; ++i)
                worst = std::max (worst, designer.getMagnitudeAt (edge * std::pow (100.0, i / 2000.0)));

            CHECK (decibels (worst / dc) <= -40.0 + 1e-9);
        }
    }

    SECTION ("low-shelves: shelf gain, bandwidth gain at 1 rad/s and reference gain far away")
    {
        struct Case
        {
            int method, order;
            double gain, referenceGain;
        };

        // Each method gets a boost over a reference of 0 dB with an odd order and a cut over a
        // raised reference with an even one. The even orders are those whose ends can lie on the
        // ripple.
        const auto c = GENERATE (values<Case> ({ { PD::BUTTERWORTH, 3, 12.0, 0.0 },
                                                 { PD::BUTTERWORTH, 4, -9.0, 3.0 },
                                                 { PD::CHEBYCHEV, 3, 12.0, 0.0 },
                                                 { PD::CHEBYCHEV, 4, -9.0, 3.0 },
                                                 { PD::INVERSE_CHEBYCHEV, 3, 12.0, 0.0 },
                                                 { PD::INVERSE_CHEBYCHEV, 4, -9.0, 3.0 },
                                                 { PD::ELLIPTIC, 3, 12.0, 0.0 },
                                                 { PD::ELLIPTIC, 4, -9.0, 3.0 } }));

        INFO ("method " << c.method << ", order " << c.order << ", gain " << c.gain << ", reference "
                        << c.referenceGain);
        PD designer;
        designer.setPrototypeMode (PD::LOWSHELV_PROTOTYPE);
        designer.setApproximationMethod (c.method);
        designer.setOrder (c.order);
        designer.setGain (c.gain);
        designer.setReferenceGain (c.referenceGain);

        const bool even = c.order % 2 == 0;
        // The gain in dB expected at 1 rad/s. For the cut of -9 dB over 3 dB it is -3 for
        // Butterworth, 0.05 * -9 + 3 = 2.55 for inverse Chebychev and 0.95 * -9 + 3 = -5.55 for
        // the other two.
        const double bandwidth = c.method == PD::BUTTERWORTH         ? 0.5 * (c.gain + c.referenceGain)
                                 : c.method == PD::INVERSE_CHEBYCHEV ? 0.05 * c.gain + c.referenceGain
                                                                     : 0.95 * c.gain + c.referenceGain;
        // Where the ripple of an even elliptic shelf ends at high frequencies: 2.55 dB for the
        // cut.
        const double stopband = 0.05 * c.gain + c.referenceGain;

        // True gains (dB) at 0, at 1 rad/s and far above; the prototype carries no gain constant, so the
        // comparison is relative to 0 rad/s.
        double atZero = c.gain, atInfinity = c.referenceGain;

        if (even && (c.method == PD::CHEBYCHEV || c.method == PD::ELLIPTIC))
            atZero = bandwidth; // the ripple of an even order ends at the bandwidth gain

        // The ripple of an even inverse Chebychev shelf lies on the far side, so it ends at the
        // bandwidth gain instead of the reference.
        if (even && c.method == PD::INVERSE_CHEBYCHEV)
            atInfinity = bandwidth;

        if (even && c.method == PD::ELLIPTIC)
            atInfinity = stopband;

        const double zero = designer.getMagnitudeAt (0.0);
        // For the Butterworth boost of 12 dB this is 6 - 12 = -6 dB. For an even Chebychev or
        // elliptic order it is 0, because the response is on the same edge of its ripple at both
        // frequencies.
        CHECK (decibels (designer.getMagnitudeAt (1.0) / zero) == Approx (bandwidth - atZero).margin (1e-9));
        // 1e5 rad/s stands in for infinity. What remains of the transition there is the reason for
        // the wider margin.
        CHECK (decibels (designer.getMagnitudeAt (1.0e5) / zero) == Approx (atInfinity - atZero).margin (1e-6));
        CHECK (designer.getNumFinitePoles() == c.order);
        // A shelf has as many finite zeros as poles, even for odd orders, because it must level
        // off at high frequencies instead of falling.
        CHECK (designer.getNumFiniteZeros() == c.order);
    }

    SECTION ("a shelf without gain is flat; a reference of -inf gives the lowpass")
    {
        PD designer;
        designer.setPrototypeMode (PD::LOWSHELV_PROTOTYPE);
        // 0.0005 dB counts as no gain: the designer then produces no poles at all, and the
        // response is exactly 1.
        designer.setGain (0.0005);
        designer.updatePolesAndZeros();
        CHECK (designer.getNumFinitePoles() == 0);
        CHECK (designer.getMagnitudeAt (0.5) == 1.0);

        // Minus infinity in dB is a linear gain of 0 far away, which sends the zeros to infinity
        // and leaves the poles of a lowpass.
        designer.setReferenceGain (-std::numeric_limits<double>::infinity());
        designer.setGain (6.0);
        designer.updatePolesAndZeros();
        CHECK (designer.getNumFinitePoles() == 2);
        CHECK (designer.getNumFiniteZeros() == 0);
    }
}

//==============================================================================
TEST_CASE ("Biquad cascade: construction, stage counts, copies and magnitude bins", "[dsp]")
{
    // A maximum of 0 stages is not usable and is replaced by 12.
    Dravo::BiquadCascade cascade (0);
    CHECK (cascade.getMaxNumStages() == 12);
    CHECK (cascade.getNumStages() == 12);
    CHECK (cascade.getGlobalGainFactor() == 1.0);
    CHECK (cascade.getSampleRate() == 44100.0);

    // A new cascade has neutral coefficients, so samples pass through all 12 stages bit for bit.
    for (const double x : { 0.25, -1.0, 3.0 })
        CHECK (cascade.getSample (x) == x);

    // setNumStages (13) keeps the count but still clears the state.
    cascade.getB1()[0] = 0.5;
    cascade.getSample (1.0);
    // Makes sure that the stage holds something, otherwise the check for a cleared state below
    // would prove nothing.
    REQUIRE (cascade.getX1()[0] == 1.0);
    cascade.setNumStages (13);
    CHECK (cascade.getNumStages() == 12);
    CHECK (cascade.getX1()[0] == 0.0);

    // Two orders share a stage, rounded up: order 5 takes three stages.
    cascade.setOrder (5);
    CHECK (cascade.getNumStages() == 3);
    cascade.setOrder (-1);
    CHECK (cascade.getNumStages() == 0);
    // Order 26 would need 13 stages and exceeds the maximum, so the count stays at the 0 set just
    // before.
    cascade.setOrder (26);
    CHECK (cascade.getNumStages() == 0);
    // With no stages and a global gain of 1 the input comes out unchanged.
    CHECK (cascade.getSample (0.7) == 0.7);

    // A rate that is not positive is ignored, and the default of 44100 Hz remains.
    cascade.setSampleRate (-5.0);
    CHECK (cascade.getSampleRate() == 44100.0);
    cascade.setSampleRate (96000.0);
    CHECK (cascade.getSamplePeriod() == 1.0 / 96000.0);

    Dravo::EllipticSubBandFilter source;
    Dravo::BiquadCascade copy (4);
    copy.setGlobalGainFactor (2.0);
    copy.copySettingsFrom (&source); // 6 stages do not fit in 4: the count stays, 4 stages are copied
    CHECK (copy.getNumStages() == 4);
    CHECK (copy.getB1()[3] == source.getB1()[3]);
    // The copy takes over coefficients but not the global gain, which keeps the value set on the
    // target.
    CHECK (copy.getGlobalGainFactor() == 2.0);

    Dravo::BiquadCascade wide (12);
    wide.copySettingsFrom (&source);
    CHECK (wide.getNumStages() == 6);
    CHECK (wide.getA2()[5] == source.getA2()[5]);

    // The numerator of each of the six stages is doubled, so the gain of 1 at 0 Hz becomes 2^6 =
    // 64.
    wide.multiplyFeedforwardCoeffsBy (2.0);
    const double dc[] = { 0.0 };
    double linear[] = { 0.0 };
    wide.getMagnitudeResponse (dc, linear, 1);
    CHECK (linear[0] == Approx (64.0).epsilon (1e-12));

    // Above half the sample rate: 0, or the floor in dB; accumulation multiplies or adds.
    const double frequencies[] = { 0.0, 30000.0 };
    double magnitudes[] = { 3.0, 3.0 };
    // The last two arguments select decibels and accumulation. The 3.0 is multiplied by the gain
    // of 1 at 0 Hz, and by 0 at 30000 Hz, which lies above half of 44100.
    source.getMagnitudeResponse (frequencies, magnitudes, 2, false, true);
    CHECK (magnitudes[0] == Approx (3.0).epsilon (1e-12));
    CHECK (magnitudes[1] == 0.0);

    double dB[] = { 1.0, 1.0 };
    source.getMagnitudeResponse (frequencies, dB, 2, true, true);
    CHECK (dB[0] == Approx (1.0).margin (1e-9));
    // In decibels the response is added instead, and above half the rate it counts as a floor of
    // -140 dB.
    CHECK (dB[1] == Approx (1.0 - 140.0));

    const float floatFrequencies[] = { 0.0f, 30000.0f };
    float floatDb[] = { 0.0f, 0.0f };
    source.getMagnitudeResponse (floatFrequencies, floatDb, 2, true, false);
    CHECK (floatDb[0] == Approx (0.0).margin (1e-6));
    // The float version has a floor of its own, -100 dB, and overwrites the array when it does not
    // accumulate.
    CHECK (floatDb[1] == -100.0f);
}

//==============================================================================
TEST_CASE ("Elliptic decimator: ripple and stopband per factor", "[dsp]")
{
    struct Case
    {
        int factor;
        double stopbandEdge; // where the 95.9 dB are reached, in output Nyquist frequencies
    };

    // The stopband edge 1/k of the prototype, mapped through the bilinear transform: 1.02138, 1.04527 and
    // 1.05486 output Nyquist frequencies, the "about 1.021, 1.045, 1.055" of the design.
    const auto c = GENERATE (values<Case> ({ { 2, 1.0214 }, { 3, 1.0453 }, { 4, 1.0549 } }));
    INFO ("factor " << c.factor);

    const double internalRate = 44100.0 * c.factor;
    // This is 22050 Hz for any factor, because the internal rate grows with it. Frequencies given
    // in output Nyquist units therefore mean the same in all cases.
    const double outputNyquist = internalRate / c.factor / 2.0;

    Dravo::EllipticSubBandFilter filter;
    filter.setSubDivision (c.factor);
    filter.setSampleRate (internalRate);
    CHECK (filter.getNumStages() == 6);
    CHECK (filter.getSubDivision() == c.factor);

    SECTION ("closed-form response: 0..+0.1 dB up to 0.94 of the output Nyquist, -95.9 dB beyond the edge")
    {
        std::vector<double> frequencies, response;

        for (int i = 0; i <= 4000; ++i)
            frequencies.push_back (0.94 * outputNyquist * i / 4000.0);

        response.resize (frequencies.size());
        filter.getMagnitudeResponse (frequencies.data(), response.data(), (int) frequencies.size(), true);
        // The filter is scaled to exactly 0 dB at 0 Hz, the bottom of the ripple for an even
        // order. Hence the passband lies between 0 and +0.1 dB and never below 0.
        CHECK (response.front() == Approx (0.0).margin (1e-9));
        CHECK (*std::min_element (response.begin(), response.end()) >= -1e-9);
        CHECK (*std::max_element (response.begin(), response.end()) <= 0.1 + 1e-9);
        // The ripple must also reach its bound: a filter that stayed well inside would not be the
        // elliptic design asked for.
        CHECK (*std::max_element (response.begin(), response.end()) >= 0.1 - 1e-6);

        // The stopband is 96 dB below the peak, and the peak lies 0.1 dB above 0 Hz, which makes
        // -95.9 dB relative to 0 Hz. It is checked from the exact edge and from the rounder 1.06.
        for (const double edge : { c.stopbandEdge, 1.06 })
        {
            INFO ("stopband from " << edge);
            frequencies.clear();

            // Spreads 8001 points evenly from the edge to half the internal rate, the highest
            // frequency at which the filter has a response.
            for (int i = 0; i <= 8000; ++i)
                frequencies.push_back (edge * outputNyquist + (internalRate / 2.0 - edge * outputNyquist) * i / 8000.0);

            response.resize (frequencies.size());
            filter.getMagnitudeResponse (frequencies.data(), response.data(), (int) frequencies.size(), true);
            CHECK (*std::max_element (response.begin(), response.end()) <= -95.9 + 1e-6);
        }
    }

    SECTION ("the same design as scipy.signal.ellip (12, 0.1, 96, 0.94 / factor)")
    {
        int compared = 0;

        for (const auto& row : rowsOfKind ("decimator"))
        {
            // Rows for the other factors are skipped; each case picks out its own.
            if ((int) row.number (1) != c.factor)
                continue;

            const double frequency[] = { row.number (2) * internalRate };
            double magnitude[] = { 0.0 };
            filter.getMagnitudeResponse (frequency, magnitude, 1);
            INFO ("at " << row.number (2) << " of the internal rate");
            // The relative tolerance suits the passband. The margin takes over near the notches,
            // where the magnitude is almost 0 and a relative error means little.
            CHECK (magnitude[0] == Approx (row.number (3)).epsilon (1e-7).margin (1e-10));
            ++compared;
        }

        // Without this count a file with no rows for the factor would pass.
        CHECK (compared == 81);
    }

    SECTION ("measured: sines through the cascade and the decimated stream")
    {
        // The first 8192 samples let the start of the tone die away, and the next 8192 are
        // measured.
        constexpr int settle = 8192, window = 8192;

        struct Probe
        {
            double ofOutputNyquist;
            bool passband;
        };

        // The last probe sits at 0.97 of half the internal rate, which is 1.94 output Nyquist
        // frequencies for factor 2 and 3.88 for factor 4.
        for (const Probe probe : { Probe { 0.1, true },
                                   Probe { 0.5, true },
                                   Probe { 0.9, true },
                                   Probe { 0.94, true },
                                   Probe { 1.06, false },
                                   Probe { 1.5, false },
                                   Probe { 1.9, false },
                                   Probe { 0.97 * c.factor, false } })
        {
            // A whole number of periods in the window, rounded towards the band the probe stands for.
            const double exactCycles = probe.ofOutputNyquist * outputNyquist / internalRate * window;
            // For 0.94 and factor 2 there are 1925.12 periods, cut to 1925 so that the tone stays
            // inside the passband. For 1.06 the 2170.88 periods become 2171, further into the
            // stopband.
            const double cycles = probe.passband ? std::floor (exactCycles) : std::ceil (exactCycles);
            const double cyclesPerSample = cycles / window;
            INFO ("probe at " << probe.ofOutputNyquist << " of the output Nyquist");

            // Clears the previous probe, whose tail would swamp a tone that is 96 dB down.
            filter.reset();
            std::vector<double> out ((size_t) (settle + window));

            for (int n = 0; n < settle + window; ++n)
                out[(size_t) n] = filter.getSample (std::sin (2.0 * pi * cyclesPerSample * n));

            const double gain = decibels (amplitudeAt (out, settle, window, cyclesPerSample));

            if (probe.passband)
            {
                // The tone is measured against its input amplitude of 1, so its level is the gain
                // itself.
                CHECK (gain >= -1e-6);
                CHECK (gain <= 0.1 + 1e-6);
            }
            else
            {
                CHECK (gain <= -95.9 + 1e-6);

                // Keeping every factor-th sample folds the tone down without raising it.
                double peak = 0.0;

                for (int n = settle; n < settle + window; n += c.factor)
                    peak = std::max (peak, std::abs (out[(size_t) n]));

                // A peak is compared here instead of a correlation, since the kept samples form a
                // tone at another frequency. The slack covers what else remains in the output at
                // this level.
                CHECK (decibels (peak) <= -95.9 + 0.01);
            }
        }
    }
}

TEST_CASE ("Elliptic decimator: pass-through, unit DC gain and a design independent of the rate", "[dsp]")
{
    Dravo::EllipticSubBandFilter filter;
    CHECK (filter.getSubDivision() == 2.0);

    // A factor of 1 or less, or NaN, asks for no band limiting: the filter passes its input
    // through, while the stored factor keeps its last valid value of 2.
    for (const double factor : { 1.0, 0.5, 0.0, -3.0, std::numeric_limits<double>::quiet_NaN() })
    {
        INFO ("factor " << factor);
        filter.setSubDivision (factor);
        CHECK (filter.getSubDivision() == 2.0);

        for (const double x : { 0.123456789, -0.75, 1.0e-3, 0.0 })
            CHECK (std::abs (filter.getSample (x) - x) <= 1e-15);
    }

    filter.setSubDivision (2.0);
    filter.reset();
    double y = 0.0;

    // After 20000 samples of a constant the transient is gone, and what remains is the gain at 0
    // Hz.
    for (int n = 0; n < 20000; ++n)
        y = filter.getSample (0.5);

    CHECK (y == Approx (0.5).epsilon (1e-12));

    // The band edges depend only on the ratio of the two rates. A filter set to 192000 Hz must
    // therefore get the same coefficients as one left at its default rate, and the order of the
    // two setters makes no difference.
    Dravo::EllipticSubBandFilter atOtherRate;
    atOtherRate.setSampleRate (192000.0);
    atOtherRate.setSubDivision (3.0);
    filter.setSubDivision (3.0);

    for (int i = 0; i < 6; ++i)
    {
        CHECK (atOtherRate.getB0()[i] == Approx (filter.getB0()[i]).margin (1e-12));
        CHECK (atOtherRate.getB1()[i] == Approx (filter.getB1()[i]).margin (1e-12));
        CHECK (atOtherRate.getB2()[i] == Approx (filter.getB2()[i]).margin (1e-12));
        CHECK (atOtherRate.getA1()[i] == Approx (filter.getA1()[i]).margin (1e-12));
        CHECK (atOtherRate.getA2()[i] == Approx (filter.getA2()[i]).margin (1e-12));
    }
}

TEST_CASE ("Elliptic decimator: the block routines equal the sample-by-sample filter", "[dsp]")
{
    const int factor = GENERATE (2, 3, 4);
    constexpr int numOutputs = 700;

    // One filter per signal path, because each carries its own state: the sample-by-sample
    // reference, the single-channel routine and the two channels of the stereo routine.
    Dravo::EllipticSubBandFilter reference, mono, left, right;

    for (auto* f : { &reference, &mono, &left, &right })
        f->setSubDivision (factor);

    juce::Random random (7);
    std::vector<float> inputL ((size_t) (numOutputs * factor)), inputR (inputL.size());

    for (size_t i = 0; i < inputL.size(); ++i)
    {
        inputL[i] = random.nextFloat() * 2.0f - 1.0f;
        inputR[i] = random.nextFloat() * 2.0f - 1.0f;
    }

    std::vector<float> expected ((size_t) numOutputs);

    // The filter has to see every input sample; only the last output of each group of `factor` is
    // kept, which fixes the phase that the block routines must match.
    for (int k = 0; k < numOutputs; ++k)
    {
        double y = 0.0;

        for (int f = 0; f < factor; ++f)
            y = reference.getSample (inputL[(size_t) (k * factor + f)]);

        // Filtering is done in double and rounded to float once at the end. The block routines
        // have to do the same for the results to be equal bit for bit.
        expected[(size_t) k] = (float) y;
    }

    // In two calls, to show that the state carries over.
    std::vector<float> blockL (inputL), blockR (inputR), stereoL (inputL);
    mono.decimateInPlace (blockL.data(), 300, factor);
    // The count is given in outputs, so the second call starts 300 * factor inputs further on and
    // writes its 400 results at the start of its own part.
    mono.decimateInPlace (blockL.data() + 300 * factor, numOutputs - 300, factor);
    // Moves those results down behind the first 300. The ranges may overlap, which std::copy
    // permits because it moves towards the front.
    std::copy (blockL.begin() + 300 * factor, blockL.begin() + numOutputs * factor, blockL.begin() + 300);

    Dravo::BiquadCascade::decimateStereoInPlace (left, right, stereoL.data(), blockR.data(), numOutputs, factor);

    for (int k = 0; k < numOutputs; ++k)
    {
        // Exact equality, and REQUIRE rather than CHECK, so that one deviation does not bring
        // hundreds of further failures with it.
        REQUIRE (blockL[(size_t) k] == expected[(size_t) k]);
        REQUIRE (stereoL[(size_t) k] == expected[(size_t) k]);
    }

    // The right channel of the pair against its own sample-by-sample run.
    reference.reset();

    // Runs the same comparison on the right input from a cleared state, which also shows that the
    // stereo routine does not mix its channels.
    for (int k = 0; k < numOutputs; ++k)
    {
        double y = 0.0;

        for (int f = 0; f < factor; ++f)
            y = reference.getSample (inputR[(size_t) (k * factor + f)]);

        REQUIRE (blockR[(size_t) k] == (float) y);
    }
}

TEST_CASE ("Elliptic decimator: extreme inputs give finite output and no denormals", "[dsp]")
{
    Dravo::EllipticSubBandFilter filter;
    filter.setSubDivision (4.0);

    // Feeds `count` samples made by input (n) and checks all outputs. The filter is captured by
    // reference, so its state carries over from one call to the next unless it is reset between
    // them.
    const auto run = [&filter] (auto&& input, int count)
    {
        bool finite = true, denormalFree = true;

        for (int n = 0; n < count; ++n)
        {
            const double y = filter.getSample (input (n));
            finite = finite && std::isfinite (y);
            // min() is the smallest normal double; any other value below it in magnitude is
            // denormal, and arithmetic on those can be very slow.
            denormalFree = denormalFree && (y == 0.0 || std::abs (y) >= std::numeric_limits<double>::min());
        }

        CHECK (finite);
        CHECK (denormalFree);
    };

    // Alternating signs put the whole signal at half the input rate, and the next run goes on from
    // this state with values close to the largest float.
    run ([] (int n) { return n % 2 == 0 ? 1.0e30 : -1.0e30; }, 4096);
    run ([] (int n) { return n % 3 == 0 ? 3.4e38 : 0.0; }, 4096);
    filter.reset();
    run ([] (int n) { return n == 0 ? 1.0 : 0.0; }, 100000);
    // An input that is denormal itself must not bring denormals to the output.
    run ([] (int) { return 1.0e-310; }, 4096);

    // After an impulse the tail sinks to the rounding step of 2^-56 and stays there, never denormal.
    filter.reset();
    filter.getSample (1.0);
    run ([] (int) { return 0.0; }, 200000);

    double tail = 0.0;

    // The 200000 silent samples before this loop have let the tail settle, so these 1000 show its
    // resting level.
    for (int n = 0; n < 1000; ++n)
        tail = std::max (tail, std::abs (filter.getSample (0.0)));

    CHECK (tail <= 1e-15);
}

TEST_CASE ("Polyphase decimator: the elliptic cascade's response at the kept frames, carried across calls", "[dsp]")
{
    // Against a plain direct-form-I cascade in double precision run at the input rate. The decimator
    // differs by its rounding in double and the float outputs: each output stays within 2e-7 (-134 dBFS),
    // in the narrow (SSE2) code and in the wide (AVX2) one where the processor has it.
    constexpr double tolerance = 2.0e-7;

    // Both GENERATE lines combine, so the test runs once for each pair of factor and code path.
    const int factor = GENERATE (1, 2, 4);
    const bool wide = GENERATE (false, true);
    INFO ("factor " << factor << (wide ? ", wide code" : ", narrow code"));
    // Has to stay alive to the end of the test, since its destructor switches the wide code back
    // on.
    const WideVectors vectors (wide);
    Dravo::EllipticSubBandFilter stages;
    stages.setSampleRate (48000.0 * factor);
    // For factor 1 the cascade would only pass its input through. It is designed for 2 instead, so
    // that there is a filter to compare even though no frame is dropped.
    stages.setSubDivision (factor == 1 ? 2.0 : (double) factor);
    // A gain other than 1 shows that the decimator takes the cascade's global gain into its
    // design, as the direct-form reference does.
    stages.setGlobalGainFactor (0.5);

    Dravo::PolyphaseDecimator decimator;
    REQUIRE (decimator.design (stages, factor));
    CHECK (decimator.getFactor() == factor);

    // Left: white noise, then silence with an impulse; right: a full-scale sine at the passband edge.
    constexpr int numOutputs = 2000;
    const int numInputs = numOutputs * factor;
    juce::Random random (15);
    std::vector<float> inputL ((size_t) numInputs), inputR ((size_t) numInputs);

    for (int n = 0; n < numInputs; ++n)
    {
        // Noise fills the first 1200 outputs. A single impulse at output 1600 then shows the
        // decimator leaving silence again.
        inputL[(size_t) n] = n < 1200 * factor ? random.nextFloat() * 2.0f - 1.0f : (n == 1600 * factor ? 1.0f : 0.0f);
        // The step of 0.94 * pi / factor radians per input sample is 0.94 of half the output rate,
        // the upper end of the passband for the factors 2 and 4.
        inputR[(size_t) n] = (float) std::sin (0.94 * pi / factor * n);
    }

    std::vector<double> expectedL, expectedR;
    DirectFormOne referenceL { stages }, referenceR { stages };

    for (int k = 0; k < numOutputs; ++k)
    {
        for (int f = 0; f < factor; ++f)
        {
            const double yL = referenceL.process (inputL[(size_t) (k * factor + f)]);
            const double yR = referenceR.process (inputR[(size_t) (k * factor + f)]);

            // The decimator has to keep the last input position of each group; another choice
            // would shift its output in time against the reference.
            if (f == factor - 1)
            {
                expectedL.push_back (yL);
                expectedR.push_back (yR);
            }
        }
    }

    // Decimates outputs first .. first + count - 1 in calls of the given sizes; returns the largest
    // difference to the reference.
    const auto run = [&] (int first, std::initializer_list<int> sizes)
    {
        double worst = 0.0;

        for (auto size : sizes)
        {
            // Works on a copy, because the decimator overwrites its buffers and the input is
            // needed again after the reset.
            std::vector<float> blockL (inputL.begin() + first * factor, inputL.begin() + (first + size) * factor);
            std::vector<float> blockR (inputR.begin() + first * factor, inputR.begin() + (first + size) * factor);
            // The size counts outputs: the buffers hold size * factor inputs on entry, and their
            // first `size` values are the results on return.
            decimator.processInPlace (blockL.data(), blockR.data(), size);

            for (int k = 0; k < size; ++k)
                worst = std::max ({ worst,
                                    std::abs (blockL[(size_t) k] - expectedL[(size_t) (first + k)]),
                                    std::abs (blockR[(size_t) k] - expectedR[(size_t) (first + k)]) });

            // Moves on to where the next call continues, so the sizes of one run must not add up
            // to more than numOutputs.
            first += size;
        }

        return worst;
    };

    // Odd sizes, around and across the decimator's chunks of 64 outputs.
    CHECK (run (0, { 1, 7, 63, 64, 65, 129, 3, 200, 1468 }) <= tolerance);

    // Reset clears the state: the stream starts afresh.
    decimator.reset();
    CHECK (run (0, { 777 }) <= tolerance);

    // A design for another factor or too many stages is refused and changes nothing.
    Dravo::BiquadCascade twelve (12);
    // Three is not a factor this decimator supports, and the second cascade has 12 stages, which
    // is more than it takes.
    CHECK_FALSE (decimator.design (stages, 3));
    CHECK_FALSE (decimator.design (twelve, factor));
    CHECK (decimator.getFactor() == factor);
    // Goes on at output 777, where the last run stopped. Had a refused design touched coefficients
    // or state, these 23 outputs would differ.
    CHECK (run (777, { 23 }) <= tolerance);

    // An impulse's tail reaches exact silence without denormal outputs, flush-to-zero or not.
    decimator.reset();
    std::vector<float> tailL ((size_t) (100 * factor)), tailR (tailL.size());
    bool denormalFree = true;
    tailL[0] = tailR[0] = 1.0f;

    // 200 blocks of 100 make 20000 outputs after the impulse, enough for the tail to fade through
    // the denormal range if it were allowed to.
    for (int block = 0; block < 200; ++block)
    {
        decimator.processInPlace (tailL.data(), tailR.data(), 100);

        for (int k = 0; k < 100; ++k)
            for (auto y : { tailL[(size_t) k], tailR[(size_t) k] })
                denormalFree = denormalFree && (y == 0.0f || std::abs (y) >= std::numeric_limits<float>::min());

        // The buffers hold the last results after an in-place call. Without clearing they would be
        // fed back as new input, and the tail would not end.
        std::fill (tailL.begin(), tailL.end(), 0.0f);
        std::fill (tailR.begin(), tailR.end(), 0.0f);
    }

    CHECK (denormalFree);
    decimator.processInPlace (tailL.data(), tailR.data(), 100);
    // Exactly 0 and not merely small, so that the decimator comes to rest on a silent input.
    CHECK (std::all_of (tailL.begin(), tailL.begin() + 100, [] (float y) { return y == 0.0f; }));
}

TEST_CASE ("Polyphase decimator: one channel under two gains, in the narrow and the wide code, and on in two channels",
           "[dsp]")
{
    // processMono() against the direct-form reference fed each channel's gain times the input, within
    // the same 2e-7 as the two channels; the narrow (SSE2) code is forced on a processor with AVX2.
    constexpr double tolerance = 2.0e-7;
    const int factor = GENERATE (2, 4);
    const bool wide = GENERATE (false, true);
    INFO ("factor " << factor << (wide ? ", wide code" : ", narrow code"));
    const WideVectors vectors (wide);

    Dravo::EllipticSubBandFilter stages;
    stages.setSampleRate (48000.0 * factor);
    stages.setSubDivision ((double) factor);
    Dravo::PolyphaseDecimator decimator;
    REQUIRE (decimator.design (stages, factor));
    // A decimator that has just been designed has no signal in its state.
    CHECK (decimator.isSilent());

    // Noise, a silence long enough for outputs without the FIR with lone impulses at every phase of
    // the decimation, then a sine near the passband edge.
    constexpr int numOutputs = 3000;
    juce::Random random (16);
    std::vector<float> input ((size_t) (numOutputs * factor));

    // The lone impulses are 50 * factor + 1 inputs apart. The extra 1 moves each to the next phase
    // of the decimation: for factor 4 the spacing of 201 gives the phases 0, 1, 2, 3 and then 0
    // again.
    for (int n = 0; n < (int) input.size(); ++n)
        input[(size_t) n] = n < 900 * factor ? random.nextFloat() * 2.0f - 1.0f
                            : n < 1300 * factor
                                ? (n >= 1000 * factor && (n - 1000 * factor) % (50 * factor + 1) == 0 ? 1.0f : 0.0f)
                                : (float) std::sin (0.9 * pi / factor * n);

    // These keep their state from one run to the next just as the decimator does, so they must be
    // reset together with it.
    DirectFormOne referenceL { stages }, referenceR { stages };
    // Captured by reference and advanced by each run, so consecutive runs read one continuous
    // stream.
    int first = 0;

    // Runs calls of the given sizes from output `first` on; the channels' inputs are the input times
    // gainL and gainR. Returns the largest difference to the reference.
    const auto run = [&] (const std::vector<int>& sizes, float gainL, float gainR, bool mono)
    {
        double worst = 0.0;

        for (auto size : sizes)
        {
            const auto* in = input.data() + first * factor;
            // processMono() takes its input from the left buffer and writes both; the right one
            // only needs the size and starts as zeros.
            std::vector<float> left (in, in + size * factor), right (left.size());

            if (mono)
            {
                decimator.processMono (left.data(), right.data(), gainL, gainR, size);
            }
            else
            {
                for (size_t i = 0; i < left.size(); ++i)
                {
                    // The right channel has to be formed first, because the next line scales the
                    // left sample it is made from.
                    right[i] = left[i] * gainR;
                    left[i] *= gainL;
                }

                decimator.processInPlace (left.data(), right.data(), size);
            }

            for (int k = 0; k < size; ++k)
            {
                double yL = 0.0, yR = 0.0;

                for (int f = 0; f < factor; ++f)
                {
                    // The gain is applied to the input, before the filter. After a change of gain
                    // the tail of older samples keeps the old one, and the decimator has to match
                    // that.
                    yL = referenceL.process (gainL * in[k * factor + f]);
                    yR = referenceR.process (gainR * in[k * factor + f]);
                }

                worst = std::max ({ worst, std::abs (left[(size_t) k] - yL), std::abs (right[(size_t) k] - yR) });
            }

            first += size;
        }

        return worst;
    };

    // Odd sizes around and across the chunks of 64 outputs, then other gains and two channels: the
    // stream goes on in two channels from the one channel's state.
    CHECK (run ({ 1, 7, 63, 64, 65, 129, 3, 200 }, 0.75f, -0.5f, true) <= tolerance);
    // 500 calls of a single output each cover outputs 532 to 1031: the end of the noise, the
    // silence after it and the first lone impulse at output 1000.
    CHECK (run (std::vector<int> (500, 1), 0.75f, -0.5f, true) <= tolerance);
    // Takes the stream from output 1032 through the remaining impulses into the sine that starts
    // at 1300.
    CHECK (run ({ 336, 2, 98, 301, 99 }, 0.75f, -0.5f, true) <= tolerance);
    // New gains in the middle of the sine: the filter still holds samples taken under 0.75 and
    // -0.5, and their share must not be rescaled.
    CHECK (run ({ 300, 67 }, 0.25f, 1.0f, true) <= tolerance);
    CHECK (run ({ 133 }, 1.0f, 0.5f, false) <= tolerance);
    // Back to one input after two separate channels. The gains are equal now, but the two
    // histories still differ, so the right output may not simply be copied from the left.
    CHECK (run ({ 200 }, 0.25f, 0.25f, true) <= tolerance);

    // A reset brings the one channel back.
    decimator.reset();
    // The references and the read position start over with the decimator, otherwise the comparison
    // would run against another part of the stream.
    referenceL.reset();
    referenceR.reset();
    first = 0;
    CHECK (run ({ 1000, 300 }, 0.5f, 0.5f, true) <= tolerance);
    // The run ends at output 1300, about 50 outputs after the last lone impulse, so the state
    // still carries its tail.
    CHECK_FALSE (decimator.isSilent());

    // An impulse's tail reaches exact silence without denormal outputs, and the decimator says so.
    decimator.reset();
    std::vector<float> tailL ((size_t) (100 * factor)), tailR (tailL.size());
    bool denormalFree = true;
    // Only the left buffer gets the impulse, because it is the only input in this mode.
    tailL[0] = 1.0f;

    for (int block = 0; block < 200; ++block)
    {
        decimator.processMono (tailL.data(), tailR.data(), 1.0f, 0.5f, 100);

        for (int k = 0; k < 100; ++k)
            for (auto y : { tailL[(size_t) k], tailR[(size_t) k] })
                denormalFree = denormalFree && (y == 0.0f || std::abs (y) >= std::numeric_limits<float>::min());

        // Clearing the left buffer is enough: it received results in place, while the right one is
        // not read as input.
        std::fill (tailL.begin(), tailL.end(), 0.0f);
    }

    CHECK (denormalFree);
    // The state has to be exactly empty here, since a caller may rely on this answer to skip
    // further work on a silent input.
    CHECK (decimator.isSilent());
    decimator.processMono (tailL.data(), tailR.data(), 1.0f, 0.5f, 100);
    // The right output is looked at because it is written from the shared input under its own gain
    // of 0.5, and it has to be exact silence too.
    CHECK (std::all_of (tailR.begin(), tailR.begin() + 100, [] (float y) { return y == 0.0f; }));
}
