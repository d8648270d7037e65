// The Remez FIR designer against scipy.signal.remez (Tests/reference/remez_reference.py writes
// Tests/data/remez_reference.csv), its symmetry rules, result codes and refusals.

#include <catch2/catch.hpp>

#include <dravo/dravo.h>

#include "TestReference.h"

#include <cmath>
#include <complex>
#include <limits>
#include <string>
#include <vector>

using Dravo::RemezDesigner;

namespace
{
std::vector<double> scipyTaps (const std::string& name)
{
    // The rows are static, so the file is read once, at the first call, and shared by later ones.
    static const auto rows = TestReference::readRows ("remez_reference.csv", "remez_reference.py");
    std::vector<double> taps;

    for (const auto& row : TestReference::select (rows, "remez", name))
        taps.push_back (row.number (3));

    // A misspelt name selects no rows; without this check the test would compare nothing and pass.
    REQUIRE (! taps.empty());
    return taps;
}
} // namespace

TEST_CASE ("Remez designs equal scipy's: bandpass and lowpass taps, Hilbert taps negated", "[dravo][remez]")
{
    struct Case
    {
        std::string name;
        // Edges are fractions of the sample rate, from 0 to 0.5. Each band has two edges, two
        // desired values (one per edge) and one weight, so the size of `weight` gives the number
        // of bands.
        std::vector<double> bands, des, weight;
        RemezDesigner::remez_filter_type type;
        // Scipy's Hilbert taps have the opposite sign, which turns the whole impulse response
        // over.
        double sign;
    };

    const std::vector<Case> cases {
        { "bandpass31",
          { 0.0, 0.1, 0.15, 0.25, 0.3, 0.5 },
          { 0, 0, 1, 1, 0, 0 },
          { 1, 1, 1 },
          RemezDesigner::BANDPASS,
          1.0 },
        { "lowpass24", { 0.0, 0.2, 0.25, 0.5 }, { 1, 1, 0, 0 }, { 1, 2 }, RemezDesigner::BANDPASS, 1.0 },
        { "hilbert32", { 0.05, 0.45 }, { 1, 1 }, { 1 }, RemezDesigner::HILBERT, -1.0 },
        { "hilbert31", { 0.05, 0.45 }, { 1, 1 }, { 1 }, RemezDesigner::HILBERT, -1.0 },
    };

    for (const auto& c : cases)
    {
        INFO (c.name);
        const auto expected = scipyTaps (c.name);
        const int numtaps = (int) expected.size();
        // The designer receives a modifiable copy of the edges, and comparing it afterwards with
        // the originals proves that it left them alone.
        std::vector<double> h ((size_t) numtaps), bands = c.bands;
        const int numband = (int) c.weight.size();

        CHECK (RemezDesigner::calculateCoeffs (
                   h.data(), numtaps, numband, bands.data(), c.des.data(), c.weight.data(), c.type, 16, 25)
               == 0);
        CHECK (bands == c.bands);

        for (int n = 0; n < numtaps; ++n)
        {
            INFO ("tap " << n);
            CHECK (h[(size_t) n] == Approx (c.sign * expected[(size_t) n]).margin (1e-12));
            // Bandpass taps mirror around the centre with the same sign, Hilbert taps with the
            // opposite sign. Both even and odd lengths occur for the Hilbert type.
            CHECK (h[(size_t) n]
                   == Approx ((c.type == RemezDesigner::BANDPASS ? 1.0 : -1.0) * h[(size_t) (numtaps - 1 - n)])
                          .margin (1e-15));
        }
    }
}

TEST_CASE ("Remez differentiators are antisymmetric with a zero centre tap for odd lengths", "[dravo][remez]")
{
    // The desired line 2 pi f from a first edge above the grid step, which would raise it.
    const double bands[] = { 0.05, 0.4 };
    // The desired value at each edge is 2 pi f, so 0.314 at 0.05 and 2.513 at 0.4; the straight
    // line between them is the response of a differentiator.
    const double des[] = { 0.05 * 2.0 * 3.14159265358979323846, 0.4 * 2.0 * 3.14159265358979323846 };
    const double weight[] = { 1.0 };

    for (int numtaps : { 16, 17, 31 })
    {
        INFO (numtaps << " taps");
        std::vector<double> h ((size_t) numtaps);
        CHECK (RemezDesigner::calculateCoeffs (
                   h.data(), numtaps, 1, bands, des, weight, RemezDesigner::DIFFERENTIATOR, 16, 40)
               == 0);

        for (int n = 0; n < numtaps; ++n)
            CHECK (h[(size_t) n] == Approx (-h[(size_t) (numtaps - 1 - n)]).margin (1e-15));

        // With 17 taps the centre is index 8, its own mirror image, and h = -h leaves zero as its
        // one possible value. An even length has no such tap.
        if (numtaps % 2 == 1)
            CHECK (std::abs (h[(size_t) numtaps / 2]) < 1e-15);

        // The magnitude follows the desired line 2 pi f inside the band.
        for (double f : { 0.05, 0.1, 0.2, 0.3, 0.38 })
        {
            // This sums the frequency response directly at f cycles per sample. Taking the
            // magnitude removes the phase of the delay and of the antisymmetry, so the result can
            // be compared with 2 pi f, for instance 0.628 at f = 0.1.
            std::complex<double> sum = 0.0;

            for (int n = 0; n < numtaps; ++n)
                sum += h[(size_t) n] * std::polar (1.0, -2.0 * 3.14159265358979323846 * f * n);

            INFO (f);
            CHECK (std::abs (sum) == Approx (2.0 * 3.14159265358979323846 * f).epsilon (0.05));
        }
    }
}

TEST_CASE ("Remez result codes and refusals leave h untouched", "[dravo][remez]")
{
    const double bands[] = { 0.0, 0.2, 0.3, 0.5 };
    const double des[] = { 1, 1, 0, 0 };
    const double weight[] = { 1, 1 };
    std::vector<double> h (33);

    // The last argument limits the iterations: 25 suffice for this design and give 0, while 1, 0
    // or a negative limit ends before convergence and gives 1.
    CHECK (RemezDesigner::calculateCoeffs (h.data(), 33, 2, bands, des, weight, RemezDesigner::BANDPASS, 16, 25) == 0);
    CHECK (RemezDesigner::calculateCoeffs (h.data(), 33, 2, bands, des, weight, RemezDesigner::BANDPASS, 16, 0) == 1);
    CHECK (RemezDesigner::calculateCoeffs (h.data(), 33, 2, bands, des, weight, RemezDesigner::BANDPASS, 16, -3) == 1);
    CHECK (RemezDesigner::calculateCoeffs (h.data(), 33, 2, bands, des, weight, RemezDesigner::BANDPASS, 16, 1) == 1);

    // The caller's first edge stays at 0 with negative symmetry.
    double hilbertBands[] = { 0.0, 0.5 };
    // Either result code will do, since the point is the edge array; a refusal would be -1. The
    // four-value `des` and `weight` can be reused because one band needs just their first entries.
    CHECK (RemezDesigner::calculateCoeffs (h.data(), 20, 1, hilbertBands, des, weight, RemezDesigner::HILBERT, 16, 25)
           >= 0);
    CHECK (hilbertBands[0] == 0.0);

    const double nan = std::numeric_limits<double>::quiet_NaN();

    struct Refusal
    {
        const char* what;
        int numtaps, numband;
        std::vector<double> bands;
        RemezDesigner::remez_filter_type type;
        int density;
    };

    // Each row breaks one rule and keeps the rest valid. One antisymmetric tap would have to equal
    // its own negative. For the narrow band, 33 symmetric taps have 17 free coefficients, so at
    // density 16 the grid step is about 0.5 / (16 * 17) = 0.0018 and a width of 0.0005 is under
    // half of it.
    const std::vector<Refusal> refusals {
        { "no taps", 0, 2, { 0.0, 0.2, 0.3, 0.5 }, RemezDesigner::BANDPASS, 16 },
        { "one antisymmetric tap", 1, 2, { 0.0, 0.2, 0.3, 0.5 }, RemezDesigner::HILBERT, 16 },
        { "no band", 33, 0, { 0.0, 0.2, 0.3, 0.5 }, RemezDesigner::BANDPASS, 16 },
        { "zero density", 33, 2, { 0.0, 0.2, 0.3, 0.5 }, RemezDesigner::BANDPASS, 0 },
        { "edge above 0.5", 33, 2, { 0.0, 0.2, 0.3, 0.6 }, RemezDesigner::BANDPASS, 16 },
        { "negative edge", 33, 2, { -0.1, 0.2, 0.3, 0.5 }, RemezDesigner::BANDPASS, 16 },
        { "reversed band", 33, 2, { 0.2, 0.0, 0.3, 0.5 }, RemezDesigner::BANDPASS, 16 },
        { "overlapping bands", 33, 2, { 0.0, 0.35, 0.3, 0.5 }, RemezDesigner::BANDPASS, 16 },
        { "band under half a grid step", 33, 2, { 0.0, 0.2, 0.3, 0.3005 }, RemezDesigner::BANDPASS, 16 },
        { "NaN edge", 33, 2, { 0.0, nan, 0.3, 0.5 }, RemezDesigner::BANDPASS, 16 },
    };

    for (const auto& refusal : refusals)
    {
        INFO (refusal.what);
        // The 40 entries exceed the 33 taps asked for, so a refusal that wrote even one tap, or
        // one just past the end, would disturb the sevens.
        std::vector<double> untouched (40, 7.0);
        CHECK (RemezDesigner::calculateCoeffs (untouched.data(),
                                               refusal.numtaps,
                                               refusal.numband,
                                               refusal.bands.data(),
                                               des,
                                               weight,
                                               refusal.type,
                                               refusal.density,
                                               25)
               == -1);
        CHECK (untouched == std::vector<double> (40, 7.0));
    }
}

TEST_CASE ("Remez search keeps the previous extrema when too few are found", "[dravo][remez]")
{
    int ext[] = { 0, 3, 6 };
    int found[8] = {};
    double E[] = { 1.0, 0.5, 0.2, 0.1, 0.05, 0.02, 0.01 }; // one extremum only
    // A first argument of 2 asks for three extrema on a grid of 7 points. E falls steadily and
    // offers too few, so the earlier set 0, 3, 6 has to survive.
    Dravo::detail::Search (2, ext, 7, E, found);
    CHECK ((ext[0] == 0 && ext[1] == 3 && ext[2] == 6));

    // Six alternating extrema for three places: the smallest goes while two or more are too many
    // (-0.3, then 0.5), then the first of two equal ends.
    double alternating[] = { 0.5, -1.0, 1.0, -1.0, 1.0, -0.3, 0.0 };
    // The candidates are indices 0 to 5. Dropping 5 (-0.3) and then 0 (0.5) leaves 1 to 4, one too
    // many; the ends 1 and 4 are equally large, so the first goes and 2, 3, 4 remain.
    Dravo::detail::Search (2, ext, 7, alternating, found);
    CHECK ((ext[0] == 2 && ext[1] == 3 && ext[2] == 4));
}
