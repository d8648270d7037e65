// The biquad building blocks: the stage classes, the design functions on coefficient arrays, the FIR
// lattice conversions and the s-plane mappings, with scipy as the outside reference
// (Tests/reference/biquad_reference.py writes Tests/data/biquad_reference.csv).

#include <catch2/catch.hpp>

#include <dravo/dravo.h>

#include "TestReference.h"

#include <algorithm>
#include <complex>
#include <limits>
#include <map>
#include <vector>

using Dravo::Complex;

namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr double guard = -12345.678; // written after every output array
const double infinity = std::numeric_limits<double>::infinity();

// The rows are read on the first call and then shared by the test cases below. Rows are selected
// by kind, and the meaning of the numbered columns depends on that kind.
const std::vector<TestReference::Row>& reference()
{
    static const auto rows = TestReference::readRows ("biquad_reference.csv", "biquad_reference.py");
    return rows;
}

// True if each element from the given index to the end still holds the exact guard value. With
// from = 0 it shows that nothing was written at all.
bool isGuardIntact (const std::vector<double>& v, size_t from)
{
    return std::all_of (v.begin() + (long) from, v.end(), [] (double x) { return x == guard; });
}

bool isGuardIntact (const std::vector<Complex>& v, size_t from)
{
    return std::all_of (v.begin() + (long) from, v.end(), [] (Complex x) { return x.re == guard && x.im == guard; });
}

// The tolerance is absolute and applies to each part separately. Infinite parts never match,
// because infinity minus infinity is NaN and the comparison fails, so callers have to handle
// infinity themselves.
bool near (Complex a, Complex b, double tolerance)
{
    return std::abs (a.re - b.re) <= tolerance && std::abs (a.im - b.im) <= tolerance;
}

// a and b are the given root and its conjugate, in either order.
bool isConjugatePair (Complex a, Complex b, Complex expected)
{
    return near (a, b.getConjugate(), 1e-12) && (near (a, expected, 1e-12) || near (b, expected, 1e-12));
}

// The finite roots of a, each matched to a distinct root of b within a relative tolerance.
bool sameRootSets (std::vector<Complex> a, std::vector<Complex> b, double tolerance)
{
    // Infinite roots are removed first because near cannot match them. Only a is filtered; b is
    // taken as it is and so has to hold finite roots.
    a.erase (std::remove_if (a.begin(), a.end(), [] (Complex c) { return c.isInfinite(); }), a.end());

    if (a.size() != b.size())
        return false;

    for (const auto& root : a)
    {
        // The tolerance grows with the root's radius but stops shrinking at radius 1, so a root at
        // the origin gets an absolute tolerance instead of one of 0.
        const double scale = std::max (1.0, root.getRadius());
        const auto match =
            std::find_if (b.begin(), b.end(), [&] (Complex c) { return near (c, root, tolerance * scale); });

        if (match == b.end())
            return false;

        // A matched root is used up, so a double root in a needs two partners in b.
        b.erase (match);
    }

    return true;
}

// Five coefficient arrays of a stages with guard values after them.
struct StageArrays
{
    // b1 to a2 copy b0, which works because members are initialised in the order of their
    // declaration and b0 is declared first. The spare elements keep the arrays non-empty even for
    // 0 stages.
    explicit StageArrays (size_t stages, size_t spare = 3)
        : b0 (stages + spare, guard), b1 (b0), b2 (b0), a1 (b0), a2 (b0), size (stages)
    {
    }

    bool guardsIntact() const
    {
        return isGuardIntact (b0, size) && isGuardIntact (b1, size) && isGuardIntact (b2, size)
               && isGuardIntact (a1, size) && isGuardIntact (a2, size);
    }

    std::vector<double> b0, b1, b2, a1, a2;
    size_t size;
};

// Feeds 1, 0, 0 and so on, and collects the outputs. The stage is not reset here, so the caller
// must do that first, or older state adds to the response.
template <typename Stage>
std::vector<double> impulseResponse (Stage& stage, int length)
{
    std::vector<double> out;

    for (int n = 0; n < length; ++n)
    {
        const double x = n == 0 ? 1.0 : 0.0;

        // The branch not taken is discarded at compile time, so the mono class needs no stereo
        // call and the stereo classes need no getSample.
        if constexpr (std::is_same_v<Stage, Dravo::BiquadMonoDF1>)
        {
            out.push_back (stage.getSample (x));
        }
        else
        {
            // The right channel gets the impulse scaled by -2: both channels must stay separate.
            double left = x, right = -2.0 * x;
            stage.getSampleFrameStereo (&left, &right);
            // A linear filter keeps the factor -2 between the channels, and state shared by both
            // would break it. The margin covers outputs near 0, where a relative tolerance shrinks
            // to nothing.
            REQUIRE (right == Approx (-2.0 * left).margin (1e-15));
            out.push_back (left);
        }
    }

    return out;
}
} // namespace

//==============================================================================
TEST_CASE ("Biquad stages pass through when new, keep state apart from coefficients and match lfilter",
           "[dravo][biquad]")
{
    // Catch runs the test case again for each section, so each section starts with three new
    // stages.
    Dravo::BiquadMonoDF1 mono;
    Dravo::BiquadStereoDF1 stereo1;
    Dravo::BiquadStereoDF2 stereo2;

    SECTION ("new stages pass their input; 0.5 after reset halves it")
    {
        for (double x : { 1.0, -0.25, 3.0 })
        {
            double l = x, r = -x;
            CHECK (mono.getSample (x) == x);
            stereo1.getSampleFrameStereo (&l, &r);
            CHECK ((l == x && r == -x));
            // The stereo call works in place, so both samples are loaded again before the next
            // stage gets them.
            l = x, r = -x;
            stereo2.getSampleFrameStereo (&l, &r);
            CHECK ((l == x && r == -x));
        }

        mono.setCoefficients (0.5, 0.0, 0.0, 0.0, 0.0);
        stereo1.setCoefficients (0.5, 0.0, 0.0, 0.0, 0.0);
        stereo2.setCoefficients (0.5, 0.0, 0.0, 0.0, 0.0);
        // reset must leave the coefficients alone: if it went back to pass-through, the loop below
        // would see x instead of 0.5 * x.
        mono.reset();
        stereo1.reset();
        stereo2.reset();

        for (double x : { 1.0, -0.25, 3.0 })
        {
            double l = x, r = x, l2 = x, r2 = x;
            stereo1.getSampleFrameStereo (&l, &r);
            stereo2.getSampleFrameStereo (&l2, &r2);
            CHECK (mono.getSample (x) == 0.5 * x);
            CHECK ((l == 0.5 * x && r == 0.5 * x && l2 == 0.5 * x && r2 == 0.5 * x));
        }
    }

    SECTION ("reset clears every state value of both channels; initializeCoefficients keeps them")
    {
        stereo1.setCoefficients (0.3, 0.2, 0.1, 0.5, -0.2);
        stereo2.setCoefficients (0.3, 0.2, 0.1, 0.5, -0.2);

        // Four frames are more than the two samples of history a biquad needs, so the state is
        // filled throughout. The channels get different inputs, 1 2 3 4 and 2 1 0 -1.
        for (int n = 0; n < 4; ++n)
        {
            double l = 1.0 + n, r = 2.0 - n, l2 = l, r2 = r;
            stereo1.getSampleFrameStereo (&l, &r);
            stereo2.getSampleFrameStereo (&l2, &r2);
        }

        // Going back to pass-through coefficients must not touch the running state. The non-zero
        // checks have a meaning only because the frames above have filled it.
        stereo1.initializeCoefficients();
        stereo2.initializeCoefficients();
        CHECK (stereo1.left.x1 != 0.0);
        CHECK (stereo1.right.y2 != 0.0);
        CHECK (stereo2.s1R != 0.0);
        CHECK ((stereo1.b0 == 1.0 && stereo1.a1 == 0.0 && stereo1.a2 == 0.0));

        stereo1.reset();
        stereo2.reset();
        // The DF1 stage has four state values per channel and the DF2 stage two. Listing them one
        // by one catches a reset that misses a value or a channel.
        const double states1[] = { stereo1.left.x1,  stereo1.left.x2,  stereo1.left.y1,  stereo1.left.y2,
                                   stereo1.right.x1, stereo1.right.x2, stereo1.right.y1, stereo1.right.y2 };
        const double states2[] = { stereo2.s1L, stereo2.s2L, stereo2.s1R, stereo2.s2R };
        CHECK (std::all_of (std::begin (states1), std::end (states1), [] (double s) { return s == 0.0; }));
        CHECK (std::all_of (std::begin (states2), std::end (states2), [] (double s) { return s == 0.0; }));
        CHECK (stereo1.b0 == 1.0);
    }

    SECTION ("impulse responses equal scipy's lfilter of the coefficients")
    {
        // A design row has its name in column 1 and b0, b1, b2, a1, a2 in columns 8 to 12. The
        // expected samples are the impulse rows of that name, taken in row order as n = 0, 1, 2
        // and so on.
        for (const auto& design : TestReference::select (reference(), "design"))
        {
            if (design.text (2) != "stage")
                continue;

            const auto name = design.text (1);
            std::vector<double> expected;

            for (const auto& row : TestReference::select (reference(), "impulse", name))
                expected.push_back (row.number (3));

            const double c[] = {
                design.number (8), design.number (9), design.number (10), design.number (11), design.number (12)
            };

            for (auto* stage : std::initializer_list<Dravo::BiquadBase*> { &mono, &stereo1, &stereo2 })
                stage->setCoefficients (c[0], c[1], c[2], c[3], c[4]);

            // The previous design leaves its tail in the states, and that would add to the next
            // impulse response.
            mono.reset();
            stereo1.reset();
            stereo2.reset();
            const std::vector<std::vector<double>> responses { impulseResponse (mono, (int) expected.size()),
                                                               impulseResponse (stereo1, (int) expected.size()),
                                                               impulseResponse (stereo2, (int) expected.size()) };

            for (const auto& response : responses)
                for (size_t n = 0; n < expected.size(); ++n)
                {
                    INFO (name << " sample " << n);
                    REQUIRE (response[n] == Approx (expected[n]).margin (1e-12));
                }
        }
    }
}

//==============================================================================
TEST_CASE ("Pole and zero pairing writes the stated stages and nothing after them", "[dravo][biquad]")
{
    SECTION ("counted pairing: a conjugate pair, then a first-order last stage")
    {
        // Each entry stands for itself and its conjugate. The pole 0.5 + 0.5j gives a1 = -2 * 0.5
        // = -1 and a2 = 0.25 + 0.25 = 0.5. The real zero -1 counts twice and gives (1 + z^-1)^2,
        // that is 1, 2, 1.
        Complex pole (0.5, 0.5), zero (-1.0, 0.0);
        StageArrays s (1);
        Dravo::polesAndZerosToBiquadCascade (
            &pole, 1, &zero, 1, s.b0.data(), s.b1.data(), s.b2.data(), s.a1.data(), s.a2.data(), false);
        CHECK ((s.b0[0] == 1.0 && s.b1[0] == 2.0 && s.b2[0] == 1.0 && s.a1[0] == -1.0 && s.a2[0] == 0.5));
        CHECK (s.guardsIntact());

        Complex poles[] = { { 0.2, 0.7 }, { 0.5, 0.0 } }, zeros[] = { { 0.0, 1.0 }, { -1.0, 0.0 } };
        StageArrays t (2);
        // With true as the last argument the final stage is first-order: the pole 0.5 is used
        // once, so a1 = -0.5 and a2 = 0. The first stage is still a pair, with a2 = 0.04 + 0.49 =
        // 0.53.
        Dravo::polesAndZerosToBiquadCascade (
            poles, 2, zeros, 1, t.b0.data(), t.b1.data(), t.b2.data(), t.a1.data(), t.a2.data(), true);
        CHECK ((t.b0[1] == 1.0 && t.b1[1] == 1.0 && t.b2[1] == 0.0 && t.a1[1] == -0.5 && t.a2[1] == 0.0));
        CHECK (t.a2[0] == Approx (0.53));
        CHECK (t.guardsIntact());
    }

    SECTION ("ordered pairing: order 3 gives a second-order and a first-order stage; even orders below 2 write nothing")
    {
        // This overload takes neighbours as they are listed, conjugates included: -0.3 +- 0.4j
        // gives a1 = 0.6 and a2 = 0.09 + 0.16 = 0.25. The single root at the end becomes the
        // first-order stage.
        Complex poles[] = { { -0.3, 0.4 }, { -0.3, -0.4 }, { 0.6, 0.0 } };
        Complex zeros[] = { { 0.0, 1.0 }, { 0.0, -1.0 }, { -1.0, 0.0 } };
        StageArrays s (2);
        Dravo::polesAndZerosToBiquadCascade (
            poles, zeros, 3, s.b0.data(), s.b1.data(), s.b2.data(), s.a1.data(), s.a2.data());
        CHECK ((s.b0[0] == 1.0 && s.b1[0] == 0.0 && s.b2[0] == 1.0));
        CHECK ((s.a1[0] == Approx (0.6) && s.a2[0] == Approx (0.25)));
        CHECK ((s.b0[1] == 1.0 && s.b1[1] == 1.0 && s.b2[1] == 0.0 && s.a1[1] == -0.6 && s.a2[1] == 0.0));
        CHECK (s.guardsIntact());

        // With 0 stages the arrays hold nothing but guards, so a write to any element would show.
        StageArrays none (0);
        Dravo::polesAndZerosToBiquadCascade (
            poles, zeros, 0, none.b0.data(), none.b1.data(), none.b2.data(), none.a1.data(), none.a2.data());
        CHECK (none.guardsIntact());
    }
}

TEST_CASE ("A cascade multiplied out into direct form has the cascade's response", "[dravo][biquad]")
{
    SECTION ("hand values, counts 0 and negative, guards")
    {
        const double one[] = { 1.0 }, two[] = { 2.0, 2.0 }, zero2[] = { 0.0, 0.0 };
        std::vector<double> b (8, guard), a (8, guard);
        const double b0[] = { 0.5 }, b1[] = { 0.25 }, b2[] = { 0.125 }, a1[] = { -0.75 }, a2[] = { 0.3 };
        Dravo::biquadCascadeToDirectForm (1, b0, b1, b2, a1, a2, b.data(), a.data());
        CHECK ((b[0] == 0.5 && b[1] == 0.25 && b[2] == 0.125 && a[0] == 1.0 && a[1] == -0.75 && a[2] == 0.3));
        CHECK ((isGuardIntact (b, 3) && isGuardIntact (a, 3)));

        // Two stages of 1, 2, 1 multiply to (1 + z^-1)^4, that is 1, 4, 6, 4, 1. A count of n
        // fills 2n + 1 coefficients, here five.
        const double ones[] = { 1.0, 1.0 };
        Dravo::biquadCascadeToDirectForm (2, ones, two, ones, zero2, zero2, b.data(), a.data());
        CHECK (std::vector<double> (b.begin(), b.begin() + 5) == std::vector<double> { 1, 4, 6, 4, 1 });
        CHECK (std::vector<double> (a.begin(), a.begin() + 5) == std::vector<double> { 1, 0, 0, 0, 0 });
        CHECK ((isGuardIntact (b, 5) && isGuardIntact (a, 5)));

        // The earlier calls wrote five elements, so the guards are restored. A negative count
        // writes nothing, while count 0 writes the empty product 1 to both arrays. The negative
        // count has to come first, since its check expects untouched arrays.
        std::fill (b.begin(), b.end(), guard);
        std::fill (a.begin(), a.end(), guard);
        Dravo::biquadCascadeToDirectForm (-1, one, one, one, one, one, b.data(), a.data());
        CHECK ((isGuardIntact (b, 0) && isGuardIntact (a, 0)));
        Dravo::biquadCascadeToDirectForm (0, one, one, one, one, one, b.data(), a.data());
        CHECK ((b[0] == 1.0 && a[0] == 1.0 && isGuardIntact (b, 1) && isGuardIntact (a, 1)));
    }

    SECTION ("the decimator's six elliptic stages: the polynomials equal the product of the stages")
    {
        Dravo::EllipticSubBandFilter filter;
        // Six second-order stages give polynomials of degree 12, hence 13 coefficients, followed
        // by two guards.
        std::vector<double> b (13 + 2, guard), a (13 + 2, guard);
        Dravo::biquadCascadeToDirectForm (
            6, filter.getB0(), filter.getB1(), filter.getB2(), filter.getA1(), filter.getA2(), b.data(), a.data());
        CHECK ((isGuardIntact (b, 13) && isGuardIntact (a, 13)));

        for (double w : { 0.0, 0.3, 1.0, 1.6, 2.5, pi })
        {
            // zi is z^-1 on the unit circle. The first loop evaluates both polynomials with
            // running powers of zi, the second multiplies the stage responses at the same point,
            // and the two results must agree.
            const std::complex<double> zi = std::polar (1.0, -w);
            std::complex<double> num = 0.0, den = 0.0, power = 1.0, product = 1.0;

            for (int j = 0; j <= 12; ++j, power *= zi)
            {
                num += b[(size_t) j] * power;
                den += a[(size_t) j] * power;
            }

            for (int i = 0; i < 6; ++i)
                product *= (filter.getB0()[i] + filter.getB1()[i] * zi + filter.getB2()[i] * zi * zi)
                           / (1.0 + filter.getA1()[i] * zi + filter.getA2()[i] * zi * zi);

            INFO ("omega " << w);
            // Below magnitude 1 the limit is absolute, because the response can come close to 0,
            // where a purely relative limit would be too strict.
            CHECK (std::abs (num / den - product) <= 1e-9 * std::max (1.0, std::abs (product)));
        }
    }
}

TEST_CASE ("Stage magnitude and normalisation", "[dravo][biquad]")
{
    // At 0 the numerator is 1 + 2 + 1 = 4, at pi it is 1 - 2 + 1 = 0. Zero needs a margin, and a
    // square root turns a rounding error of 1e-16 into 1e-8, which 1e-7 still admits.
    CHECK (Dravo::getBiquadMagnitudeAt (1, 2, 1, 0, 0, 0) == Approx (4.0));
    CHECK (Dravo::getBiquadMagnitudeAt (1, 2, 1, 0, 0, pi) == Approx (0.0).margin (1e-7));

    // Design convention against the direct evaluation of (b0 + b1 z^-1 + b2 z^-2) / (1 + a1 z^-1 + a2 z^-2).
    const double c[] = { 0.3, -0.2, 0.1, -1.2, 0.5 };

    for (double w : { 0.1, 1.0, 2.0, 3.0 })
    {
        const std::complex<double> zi = std::polar (1.0, -w);
        const double expected = std::abs ((c[0] + c[1] * zi + c[2] * zi * zi) / (1.0 + c[3] * zi + c[4] * zi * zi));
        CHECK (Dravo::getBiquadMagnitudeAt (c[0], c[1], c[2], c[3], c[4], w) == Approx (expected).epsilon (1e-12));
    }

    StageArrays s (2);
    s.b0[0] = 0.3, s.b1[0] = -0.2, s.b2[0] = 0.1, s.a1[0] = -1.2, s.a2[0] = 0.5;
    s.b0[1] = 1.0, s.b1[1] = 2.0, s.b2[1] = 1.0, s.a1[1] = 0.4, s.a2[1] = 0.3;
    // Each stage is brought to magnitude 2 at 0.7 on its own, so both in series would reach 4. The
    // feedback coefficients have to stay as they were, since changing them would move the poles
    // and alter the shape of the response.
    Dravo::normalizeBiquadStages (s.b0.data(), s.b1.data(), s.b2.data(), s.a1.data(), s.a2.data(), 0.7, 2, 2.0);

    for (size_t i = 0; i < 2; ++i)
        CHECK (Dravo::getBiquadMagnitudeAt (s.b0[i], s.b1[i], s.b2[i], s.a1[i], s.a2[i], 0.7) == Approx (2.0));

    CHECK ((s.a1[0] == -1.2 && s.a2[1] == 0.3));
    CHECK (s.guardsIntact());
}

TEST_CASE ("FIR lattice conversions invert each other", "[dravo][biquad]")
{
    SECTION ("hand value and small orders write only element 0")
    {
        // Element 0 is the gain and element 1 the reflection coefficient, so the filter is 2 * (1
        // + 0.5 z^-1) with the coefficients 2 and 1.
        const double lattice[] = { 2.0, 0.5 };
        std::vector<double> h (4, guard);
        Dravo::latticeToDirectFormFir (lattice, 1, h.data());
        CHECK ((h[0] == 2.0 && h[1] == 1.0 && isGuardIntact (h, 2)));

        for (int order : { 0, -3 })
        {
            std::vector<double> k (3, guard), h2 (3, guard);
            Dravo::directFormToLatticeFir (lattice, order, k.data());
            Dravo::latticeToDirectFormFir (lattice, order, h2.data());
            CHECK ((k[0] == 2.0 && isGuardIntact (k, 1) && h2[0] == 2.0 && isGuardIntact (h2, 1)));
        }
    }

    SECTION ("round trips for reflection coefficients below 1 in magnitude")
    {
        // The first number of each set is the gain, which may exceed 1 but must not be 0. The
        // others are reflection coefficients k; going back from direct form divides by 1 - k^2,
        // which is down to 0.0975 for -0.95 and would be 0 at magnitude 1.
        const std::vector<std::vector<double>> lattices { { 0.7, -0.3 },
                                                          { 1.5, 0.4, -0.6, 0.2 },
                                                          { -0.8, 0.9, 0.5, -0.95, 0.1, 0.3, -0.45 } };

        for (const auto& lattice : lattices)
        {
            // The order is one less than the number of elements, so arrays of order + 3 end with
            // two guards.
            const int order = (int) lattice.size() - 1;
            std::vector<double> h ((size_t) order + 3, guard), back ((size_t) order + 3, guard);
            Dravo::latticeToDirectFormFir (lattice.data(), order, h.data());
            Dravo::directFormToLatticeFir (h.data(), order, back.data());

            CHECK ((isGuardIntact (h, (size_t) order + 1) && isGuardIntact (back, (size_t) order + 1)));

            for (size_t j = 0; j < lattice.size(); ++j)
                CHECK (back[j] == Approx (lattice[j]).margin (1e-12));
        }
    }
}

//==============================================================================
TEST_CASE ("Prototype mappings: hand values of both families and the bilinear transform", "[dravo][transforms]")
{
    // The in-place mappings and the bilinear transform receive a pointer to gain and are expected
    // to leave it alone. The lambda captures by reference, so the check at the end sees the value
    // after whichever section has run.
    double gain = 0.75;
    const auto gainKept = [&gain] { return gain == 0.75; };

    SECTION ("lowpass scaling")
    {
        Complex poles[] = { { -1.0, 0.0 } }, zeros[] = { { infinity, 0.0 } };
        Dravo::prototypeToAnalogLowpass (poles, 1, zeros, 0, &gain, 2.0);
        CHECK (poles[0] == Complex (-2.0, 0.0));

        Complex outPoles[2] = { { guard, guard }, { guard, guard } },
                outZeros[2] = { { guard, guard }, { guard, guard } };
        // The in-place functions take separate counts, so a prototype without finite zeros passes
        // 0. The out-of-place functions take one count for both arrays, so a missing zero has to
        // be listed as an infinite one.
        const Complex protoPole[] = { { -1.0, 0.0 } };
        Dravo::sPlanePrototypeToLowpass (protoPole, zeros, outPoles, outZeros, 1, 2.0);
        CHECK ((outPoles[0] == Complex (-2.0, 0.0) && outZeros[0].isInfinite()));
        CHECK ((outPoles[1].re == guard && outZeros[1].re == guard));
    }

    SECTION ("highpass: a pole without a zero brings a zero at the origin")
    {
        std::vector<Complex> poles { { -1.0, 0.0 }, { guard, guard } }, zeros { { guard, guard }, { guard, guard } };
        // Highpass replaces s by 2 / s: the pole goes to 2 / -1 = -2 and a zero at infinity to 0.
        // In place, the zeros grow from 0 entries to the number of poles, so their array needs
        // that room.
        Dravo::prototypeToAnalogHighpass (poles.data(), 1, zeros.data(), 0, &gain, 2.0);
        CHECK ((poles[0] == Complex (-2.0, 0.0) && zeros[0] == Complex()));
        CHECK ((isGuardIntact (poles, 1) && isGuardIntact (zeros, 1)));

        const Complex protoPole[] = { { -1.0, 0.0 } }, protoZero[] = { { infinity, 0.0 } };
        // The zero starts at 5 + 5j so that a function which never writes it cannot pass the check
        // for the origin.
        Complex pole, zero (5.0, 5.0);
        Dravo::sPlanePrototypeToHighpass (protoPole, protoZero, &pole, &zero, 1, 2.0);
        CHECK ((pole == Complex (-2.0, 0.0) && zero == Complex()));
    }

    SECTION ("high shelf exchanges poles and zeros, in place and out of place")
    {
        Complex pole (-1.0, 0.0), zero (-2.0, 0.0);
        // The old zero times 3 becomes the pole, -6, and the old pole times 3 becomes the zero,
        // -3. The highpass substitution 3 / s would give -3 and -1.5 instead.
        Dravo::prototypeToAnalogHighShelv (&pole, 1, &zero, 1, &gain, 3.0);
        CHECK ((pole == Complex (-6.0, 0.0) && zero == Complex (-3.0, 0.0)));

        const Complex protoPole (-1.0, 0.0), protoZero (-2.0, 0.0);
        Dravo::sPlanePrototypeToHighShelv (&protoPole, &protoZero, &pole, &zero, 1, 3.0);
        CHECK ((pole == Complex (-6.0, 0.0) && zero == Complex (-3.0, 0.0)));
    }

    SECTION ("bandpass of the pole -1 between 1 and 4 rad/s")
    {
        std::vector<Complex> poles (4, { guard, guard }), zeros (4, { guard, guard });
        poles[0] = { -1.0, 0.0 };
        // The edges 1 and 4 give the width 3 and the squared centre 4. The pole -1 leads to s^2 +
        // 3s + 4 = 0, so s = -1.5 +- j sqrt (4 - 2.25). One pole becomes two, so both arrays need
        // twice the room.
        Dravo::prototypeToAnalogBandpass (poles.data(), 1, zeros.data(), 0, &gain, 1.0, 4.0);
        CHECK (isConjugatePair (poles[0], poles[1], { -1.5, std::sqrt (1.75) }));
        CHECK ((zeros[0] == Complex() && zeros[1].isInfinite()));
        CHECK ((isGuardIntact (poles, 2) && isGuardIntact (zeros, 2)));

        // Out of place with n = 1: two of each, nothing exchanged.
        const Complex protoPole (-1.0, 0.0), protoZero (infinity, 0.0);
        std::vector<Complex> outPoles (3, { guard, guard }), outZeros (3, { guard, guard });
        Dravo::sPlanePrototypeToBandpass (&protoPole, &protoZero, outPoles.data(), outZeros.data(), 1, 1.0, 4.0);
        CHECK (isConjugatePair (outPoles[0], outPoles[1], { -1.5, std::sqrt (1.75) }));
        // These are the same two zeros as in place, but in the other order.
        CHECK ((outZeros[0].isInfinite() && outZeros[1] == Complex()));
        CHECK ((isGuardIntact (outPoles, 2) && isGuardIntact (outZeros, 2)));
    }

    SECTION ("band-reject of the pole -1 between 1 and 4 rad/s: the notch zeros +-2j")
    {
        std::vector<Complex> poles (4, { guard, guard }), zeros (4, { guard, guard });
        poles[0] = { -1.0, 0.0 };
        // Band-reject puts 3s / (s^2 + 4) in place of s, which brings in the reciprocal of the
        // pole. As -1 is its own reciprocal, the poles equal those of the bandpass. The missing
        // zero moves to s^2 + 4 = 0, that is +-2j.
        Dravo::prototypeToAnalogBandstop (poles.data(), 1, zeros.data(), 0, &gain, 1.0, 4.0);
        CHECK (isConjugatePair (poles[0], poles[1], { -1.5, std::sqrt (1.75) }));
        CHECK ((zeros[0] == Complex (0.0, 2.0) && zeros[1] == Complex (0.0, -2.0)));
        CHECK ((isGuardIntact (poles, 2) && isGuardIntact (zeros, 2)));
    }

    SECTION ("bilinear transform")
    {
        // s = 0 maps to z = 1. Infinite zeros need their own path to -1, whatever their sign or
        // imaginary part, because the formula would divide infinity by infinity and give NaN.
        Complex poles[] = { { 0.0, 0.0 } }, zeros[] = { { infinity, 0.0 }, { -infinity, 3.0 } };
        Dravo::bilinearAnalogToDigital (poles, 1, zeros, 2, 44100.0, &gain);
        CHECK ((poles[0] == Complex (1.0, 0.0) && zeros[0] == Complex (-1.0, 0.0) && zeros[1] == Complex (-1.0, 0.0)));

        Complex pole (-1.0, 0.0);
        // At a rate of 0.5 the factor 2 * rate is 1, so z = (1 + s) / (1 - s), which is 0 / 2 for
        // s = -1. The zero count is 0, so the null pointer must not be read.
        Dravo::bilinearAnalogToDigital (&pole, 1, nullptr, 0, 0.5, &gain);
        CHECK (pole == Complex (0.0, 0.0));
    }

    CHECK (gainKept());
}

TEST_CASE ("Prototype mappings equal scipy's zpk transforms, band results keep conjugates side by side",
           "[dravo][transforms]")
{
    // Indexed by prototype name and then by transform name; each pair holds the poles first and
    // the zeros second.
    std::map<std::string, std::map<std::string, std::pair<std::vector<Complex>, std::vector<Complex>>>> roots;

    for (const auto& row : TestReference::select (reference(), "root"))
    {
        auto& entry = roots[row.text (1)][row.text (2)];
        (row.text (3) == "pole" ? entry.first : entry.second).push_back ({ row.number (4), row.number (5) });
    }

    // Without this check, missing root rows would leave the loop with nothing to do and the test
    // would pass.
    REQUIRE (roots.size() == 4);
    double gain = 1.0;

    for (const auto& [name, transforms] : roots)
    {
        const auto& [protoPoles, finiteZeros] = transforms.at ("prototype");
        const int n = (int) protoPoles.size();
        const int numZeros = (int) finiteZeros.size();
        auto protoZeros = finiteZeros;
        // Fills the zeros up to n with infinite ones for the functions that take a single count.
        // protoZeros is a copy, so finiteZeros keeps the shorter list that the in-place functions
        // start from.
        protoZeros.resize ((size_t) n, Complex (infinity, 0.0));

        const auto expect = [&] (const std::string& transform,
                                 const std::vector<Complex>& poles,
                                 const std::vector<Complex>& zeros,
                                 const std::string& family)
        {
            INFO (name << ", " << transform << ", " << family);
            CHECK (sameRootSets (poles, transforms.at (transform).first, 1e-9));
            CHECK (sameRootSets (zeros, transforms.at (transform).second, 1e-9));
        };

        // Each neighbouring pair is a conjugate pair or a pair of real roots (infinity counting as real).
        const auto conjugatesSideBySide = [] (const std::vector<Complex>& v)
        {
            const auto isReal = [] (Complex c) { return c.isInfinite() || std::abs (c.im) <= 1e-12; };

            // The ordered pairing tested above builds a stage from two neighbours. That gives real
            // coefficients if the two are conjugates or both real, which is why the order matters
            // here and not just the set of roots.
            for (size_t i = 0; i + 1 < v.size(); i += 2)
                if (! (isReal (v[i]) && isReal (v[i + 1])) && ! near (v[i], v[i + 1].getConjugate(), 1e-9))
                    return false;

            return true;
        };

        // Catch tells sections apart by name, so the prototype name is part of it. Otherwise the
        // passes of the loop would share one section.
        SECTION ("out of place: " + name)
        {
            using OutOfPlace = void (*) (const Complex*, const Complex*, Complex*, Complex*, int, double);
            const std::pair<std::string, OutOfPlace> single[] = { { "lp", Dravo::sPlanePrototypeToLowpass },
                                                                  { "hp", Dravo::sPlanePrototypeToHighpass } };

            for (const auto& [transform, function] : single)
            {
                std::vector<Complex> poles ((size_t) n + 1, { guard, guard }), zeros (poles);
                // The 2.5 here, like the band edges 1 and 4 and the rate 3 below, has to equal the
                // value behind the reference rows; changing one side alone makes the comparison
                // fail.
                function (protoPoles.data(), protoZeros.data(), poles.data(), zeros.data(), n, 2.5);
                CHECK ((isGuardIntact (poles, (size_t) n) && isGuardIntact (zeros, (size_t) n)));
                // The guard is a finite number and would count as a root, so it is cut off before
                // the comparison.
                poles.resize ((size_t) n);
                zeros.resize ((size_t) n);
                expect (transform, poles, zeros, "out of place");
            }

            using Band = void (*) (const Complex*, const Complex*, Complex*, Complex*, int, double, double);
            const std::pair<std::string, Band> band[] = { { "bp", Dravo::sPlanePrototypeToBandpass },
                                                          { "bs", Dravo::sPlanePrototypeToBandreject } };

            for (const auto& [transform, function] : band)
            {
                std::vector<Complex> poles (2 * (size_t) n + 1, { guard, guard }), zeros (poles);
                function (protoPoles.data(), protoZeros.data(), poles.data(), zeros.data(), n, 1.0, 4.0);
                CHECK ((isGuardIntact (poles, 2 * (size_t) n) && isGuardIntact (zeros, 2 * (size_t) n)));
                poles.resize (2 * (size_t) n);
                zeros.resize (2 * (size_t) n);
                expect (transform, poles, zeros, "out of place");
                CHECK (conjugatesSideBySide (poles));
                CHECK (conjugatesSideBySide (zeros));
            }

            std::vector<Complex> poles ((size_t) n), zeros ((size_t) n);
            Dravo::sPlanePrototypeToLowpass (protoPoles.data(), protoZeros.data(), poles.data(), zeros.data(), n, 2.5);
            // The bilinear transform turns infinite zeros into -1. They are finite from here on,
            // so they take part in the comparison and the reference must list them too.
            Dravo::bilinearAnalogToDigital (poles.data(), n, zeros.data(), n, 3.0, &gain);
            CHECK (sameRootSets (poles, transforms.at ("bilinear").first, 1e-9));
            CHECK (sameRootSets (zeros, transforms.at ("bilinear").second, 1e-9));
        }

        SECTION ("in place: " + name)
        {
            // size: the entries both arrays end with (the zeros keep their count in the lowpass).
            const auto run = [&] (const std::string& transform, size_t size, size_t zeroSize, auto&& function)
            {
                // The mappings overwrite the prototype and extend it in the same arrays. The
                // arrays therefore have the final size plus two guards from the start, with the
                // prototype copied to the front.
                std::vector<Complex> poles (size + 2, { guard, guard }), zeros (size + 2, { guard, guard });
                std::copy (protoPoles.begin(), protoPoles.end(), poles.begin());
                std::copy (finiteZeros.begin(), finiteZeros.end(), zeros.begin());
                function (poles.data(), zeros.data());
                CHECK ((isGuardIntact (poles, size) && isGuardIntact (zeros, zeroSize)));
                poles.resize (size);
                zeros.resize (zeroSize);
                expect (transform, poles, zeros, "in place");
            };

            run ("lp",
                 (size_t) n,
                 (size_t) numZeros,
                 [&] (Complex* p, Complex* z) { Dravo::prototypeToAnalogLowpass (p, n, z, numZeros, &gain, 2.5); });
            // Each pole without a zero adds a zero at the origin, so the zeros grow from numZeros
            // to n.
            run ("hp",
                 (size_t) n,
                 (size_t) n,
                 [&] (Complex* p, Complex* z) { Dravo::prototypeToAnalogHighpass (p, n, z, numZeros, &gain, 2.5); });
            // Both lists double in length. A missing zero adds one entry at the origin and one at
            // infinity; the infinite one counts towards the size but is dropped in the comparison.
            run ("bp",
                 2 * (size_t) n,
                 2 * (size_t) n,
                 [&] (Complex* p, Complex* z)
                 { Dravo::prototypeToAnalogBandpass (p, n, z, numZeros, &gain, 1.0, 4.0); });
            // Here a missing zero adds the pair +-2j, from the centre sqrt (1 * 4) = 2, so both
            // added entries are finite and are compared.
            run ("bs",
                 2 * (size_t) n,
                 2 * (size_t) n,
                 [&] (Complex* p, Complex* z)
                 { Dravo::prototypeToAnalogBandstop (p, n, z, numZeros, &gain, 1.0, 4.0); });
        }
    }

    // scipy's zpk transforms return an adjusted gain, while these mappings must leave the caller's
    // gain as it was, so just the roots are compared.
    CHECK (gain == 1.0);
}
