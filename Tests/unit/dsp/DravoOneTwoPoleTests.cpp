// The first- and second-order filters: one-pole filters, the two-pole filter, the equaliser and the
// dual two-pole filter. Coefficients, magnitudes and impulse responses are checked against scipy
// (Tests/reference/biquad_reference.py writes Tests/data/biquad_reference.csv).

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
const double notANumber = std::numeric_limits<double>::quiet_NaN();
const double infinity = std::numeric_limits<double>::infinity();

const std::vector<TestReference::Row>& reference()
{
    // Read from disk once, on the first call, and shared by the test cases after that. Callers get
    // a reference to the static rows, so it stays valid for the whole run.
    static const auto rows = TestReference::readRows ("biquad_reference.csv", "biquad_reference.py");
    return rows;
}

using FilterTestHelpers::noise;
const auto magnitude = FilterTestHelpers::stageMagnitude;

double magnitudeDb (const Dravo::TwoPoleFilter& f, double frequency)
{
    // Converts Hz to radians per sample with the filter's own rate, so a change of rate needs no
    // change in the caller. A magnitude of 0 gives minus infinity.
    return 20.0 * std::log10 (magnitude (f.b0, f.b1, f.b2, f.a1, f.a2, 2.0 * pi * frequency / f.getSampleRate()));
}

// Stage convention: the poles of z^2 - a1 z - a2 lie inside the unit circle.
bool polesInside (double a1, double a2)
{
    // The feedback terms are added, y = ... + a1 y1 + a2 y2, hence the sign in 1 - a2. A double
    // pole at p has a1 = 2p and a2 = -p^2, and the margin 1 - a2 - a1 is (1 - p)^2. At p =
    // 0.999999 that is 1e-12, small but still inside. NaN fails both comparisons.
    return std::abs (a2) < 1.0 && std::abs (a1) < 1.0 - a2;
}

// One row of the reference with its curves. The meaning of two fields depends on the kind: gain is
// a factor for one-pole designs and decibels for two-pole ones, and width holds the pole radius
// for two-pole modes from 10 on. The order in c is b0, b1, b2, a1, a2.
struct Design
{
    std::string name;
    int mode;
    double frequency, gain, width, rate;
    double c[5];
    std::vector<double> impulse;
    std::vector<std::pair<double, double>> magnitudes;
};

std::vector<Design> designs (const std::string& kind)
{
    std::vector<Design> result;

    for (const auto& row : TestReference::select (reference(), "design"))
    {
        // Column 2 is the kind and column 1 the name. The name ties a design to its impulse and
        // magnitude rows, so it has to be unique in the file.
        if (row.text (2) != kind)
            continue;

        Design d { row.text (1),
                   (int) row.number (3),
                   row.number (4),
                   row.number (5),
                   row.number (6),
                   row.number (7),
                   { row.number (8), row.number (9), row.number (10), row.number (11), row.number (12) },
                   {},
                   {} };

        // The sample number is not read, so the rows have to be in time order: position n in the
        // vector is sample n.
        for (const auto& r : TestReference::select (reference(), "impulse", d.name))
            d.impulse.push_back (r.number (3));

        for (const auto& r : TestReference::select (reference(), "magnitude", d.name))
            d.magnitudes.push_back ({ r.number (2), r.number (3) });

        result.push_back (d);
    }

    // Without this, a misspelt kind or an empty file would let the loops over the designs pass
    // with nothing compared.
    REQUIRE (! result.empty());
    return result;
}
} // namespace

//==============================================================================
TEST_CASE ("One-pole filters: settings and edge cases", "[dravo][onepole]")
{
    Dravo::OnePoleFilter f;

    SECTION ("a new filter passes its input; unknown modes are stored and pass through")
    {
        for (double x : { 1.0, -0.5, 0.25 })
            CHECK (f.getSample (x) == x);

        // The number is kept although no design belongs to it, and the coefficients become 1, 0,
        // 0. The two-pole filter differs: it ignores an unknown mode and keeps the old one.
        f.setMode (9);
        CHECK ((f.getMode() == 9 && f.getB0() == 1.0 && f.getB1() == 0.0 && f.getA1() == 0.0));
    }

    SECTION ("cutoffs outside (0, 20000] store 20000; shelving gains of 0 or less are ignored")
    {
        for (double cutoff : { 0.0, -5.0, 30000.0, notANumber, infinity })
        {
            f.setCutoff (1000.0);
            // The cutoff is set to 1000 before each bad value, so the 20000 is newly stored and
            // not left from the previous round. Even 0 and negative cutoffs go to the top, not to
            // the lower end.
            f.setCutoff (cutoff);
            CHECK (f.getCutoff() == 20000.0);
        }

        f.setShelvingGain (2.0);
        for (double g : { 0.0, -1.0, notANumber, infinity })
            f.setShelvingGain (g);
        CHECK (f.getShelvingGain() == 2.0);

        f.setShelvingGainInDecibels (6.0);
        // 10^(6 / 20) = 1.9953.
        CHECK (f.getShelvingGain() == Approx (1.9953).epsilon (1e-4));
        f.setShelvingGainInDecibels (notANumber);
        // 10^50000 overflows to infinity, so the converted gain is refused like a NaN and the
        // earlier one stays.
        f.setShelvingGainInDecibels (1e6);
        CHECK (f.getShelvingGain() == Approx (1.9953).epsilon (1e-4));

        for (double rate : { 0.0, -44100.0, notANumber, infinity })
            f.setSampleRate (rate);
        CHECK (f.getSampleRate() == 44100.0);
    }

    SECTION ("responses at 0 Hz and half the rate")
    {
        // The transfer function at z = 1 and, below, at z = -1. The feedback coefficient is added
        // in the filter, so it appears as 1 - a1 at 0 Hz and 1 + a1 at half the rate.
        const auto atDc = [&] { return (f.getB0() + f.getB1()) / (1.0 - f.getA1()); };
        const auto atNyquist = [&] { return (f.getB0() - f.getB1()) / (1.0 + f.getA1()); };

        f.setCutoff (1000.0);
        f.setMode (1);
        CHECK (atDc() == Approx (1.0).epsilon (1e-14));
        f.setMode (2);
        CHECK ((atDc() == 0.0 && atNyquist() == Approx (1.0).epsilon (1e-14)));

        f.setMode (3);
        // A quarter of the rate is the point where the allpass coefficient becomes 0, leaving a
        // plain delay of one sample.
        f.setCutoff (11025.0);
        CHECK (
            (f.getB0() == Approx (0.0).margin (1e-15) && f.getB1() == 1.0 && f.getA1() == Approx (0.0).margin (1e-15)));

        f.setCutoff (1000.0);
        f.setShelvingGain (4.0);
        f.setMode (4);
        // Mode 4 puts the gain at 0 Hz and leaves the top at 1; mode 5 is the reverse. The
        // magnitude is taken at half the rate because the sign there may be negative.
        CHECK ((atDc() == Approx (4.0) && std::abs (atNyquist()) == Approx (1.0)));
        f.setMode (5);
        CHECK ((atDc() == Approx (1.0) && std::abs (atNyquist()) == Approx (4.0)));
    }

    SECTION ("allpass and every shelf with gain 1 are flat")
    {
        for (int mode : { 3, 4, 5, 6, 7 })
        {
            f.setMode (mode);
            f.setShelvingGain (1.0);

            for (double w : { 0.0, 0.1, 1.0, 2.0, 3.1 })
            {
                INFO ("mode " << mode << ", omega " << w);
                CHECK (magnitude (f.getB0(), f.getB1(), 0.0, f.getA1(), 0.0, w) == Approx (1.0).epsilon (1e-12));
            }
        }
    }

    SECTION ("parameter changes never touch the memory")
    {
        f.setMode (1);
        f.setCutoff (500.0);
        f.setInternalState (0.3, -0.2);
        f.setCutoff (2000.0);
        f.setMode (4);
        f.setShelvingGain (3.0);
        f.setSampleRate (96000.0);
        // Set last, since a later change of mode, cutoff, gain or rate would compute the
        // coefficients anew. With 0, 1, 0 the output is the stored input alone, which makes the
        // memory visible.
        f.setCoefficients (0.0, 1.0, 0.0);
        CHECK (f.getSample (0.0) == 0.3); // b1 x1 reads the kept input
        f.reset();
        CHECK (f.getSample (0.0) == 0.0);
    }

    SECTION ("stereo: mode numbers, queries and separate channels")
    {
        Dravo::OnePoleFilterStereo s;
        // The stereo filter numbers its modes differently: its 3 and 4 are the mono 6 and 7, and
        // its 5 is the mono allpass 3. A mode number must not be passed from one class to the
        // other without this mapping. 8 is unknown and passes the input.
        const std::pair<int, int> modes[] = { { 0, 0 }, { 1, 1 }, { 2, 2 }, { 3, 6 }, { 4, 7 }, { 5, 3 }, { 8, 0 } };

        for (const auto& [stereoMode, monoMode] : modes)
        {
            s.setMode (stereoMode);
            s.setCutoff (3000.0);
            s.setShelvingGainInDb (-6.0);
            f.setMode (monoMode);
            f.setCutoff (3000.0);
            f.setShelvingGainInDecibels (-6.0);
            CHECK ((s.getB0() == f.getB0() && s.getB1() == f.getB1() && s.getA1() == f.getA1()));
        }

        s.setMode (1);
        s.setCutoff (1000.0);
        CHECK (s.getMagnitudeAt (0.0) == Approx (1.0).epsilon (1e-14));
        // z = 1 is 0 Hz, so the result has to be the closed form for that frequency.
        const auto h = s.getTransferFunctionAt (Dravo::Complex (1.0));
        CHECK (h.re == Approx ((s.getB0() + s.getB1()) / (1.0 - s.getA1())));
        CHECK (s.getMagnitudeAt (5000.0)
               == Approx (magnitude (s.getB0(), s.getB1(), 0.0, s.getA1(), 0.0, 2.0 * pi * 5000.0 / 44100.0)));

        s.setState (1.0, 2.0, 3.0, 4.0);
        // With a1 = 1 and the rest 0 each channel returns its last output. The values 2 and 4 show
        // the order of the arguments: input then output for the left channel, then the same for
        // the right.
        s.setCoeffs (0.0, 0.0, 1.0);
        double l = 0.0, r = 0.0;
        s.getSampleFrameStereo (&l, &r);
        CHECK ((l == 2.0 && r == 4.0));
        s.resetBuffers();
        s.getSampleFrameStereo (&l, &r);
        CHECK ((l == 0.0 && r == 0.0));
    }
}

TEST_CASE ("One-pole designs equal the reference: coefficients, magnitudes, impulse responses", "[dravo][onepole]")
{
    for (const auto& d : designs ("onepole"))
    {
        INFO (d.name << ": mode " << d.mode << ", " << d.frequency << " Hz, gain " << d.gain << ", rate " << d.rate);
        Dravo::OnePoleFilter f;
        f.setSampleRate (d.rate);
        f.setMode (d.mode);
        f.setCutoff (d.frequency);
        f.setShelvingGain (d.gain);

        // c[2] and c[4] are the second-order terms, which a one-pole filter does not have.
        CHECK (f.getB0() == Approx (d.c[0]).margin (1e-12));
        CHECK (f.getB1() == Approx (d.c[1]).margin (1e-12));
        CHECK (f.getA1() == Approx (d.c[3]).margin (1e-12));

        for (const auto& [frequency, expected] : d.magnitudes)
            CHECK (magnitude (f.getB0(), f.getB1(), 0.0, f.getA1(), 0.0, 2.0 * pi * frequency / d.rate)
                   == Approx (expected).margin (1e-9));

        // The filter has not run yet, so its memory is 0 and the output is the impulse response
        // from the first sample on.
        for (size_t n = 0; n < d.impulse.size(); ++n)
            CHECK (f.getSample (n == 0 ? 1.0 : 0.0) == Approx (d.impulse[n]).margin (1e-12));
    }
}

//==============================================================================
TEST_CASE ("Two-pole filter: settings and edge cases", "[dravo][twopole]")
{
    Dravo::TwoPoleFilter f;

    SECTION ("a new filter passes its input; 0.0005 dB is a pass-through")
    {
        for (double x : { 1.0, -0.5, 0.25 })
        {
            double l = x, r = 2.0 * x;
            f.getSampleFrameStereo (&l, &r);
            CHECK ((l == x && r == 2.0 * x));
        }

        // A gain this small counts as none and gives exact unit coefficients, so the signal is not
        // altered even by rounding.
        f.setGain (0.0005);
        CHECK ((f.b0 == 1.0 && f.b1 == 0.0 && f.b2 == 0.0 && f.a1 == 0.0 && f.a2 == 0.0));
    }

    SECTION ("peak filter, 1000 Hz, one octave, 44100 Hz: +-6 dB")
    {
        struct Point
        {
            double frequency, decibels, tolerance;
        };

        // The gain at the band edges is half the peak in decibels. It is not quite 3 dB, nor equal
        // on both sides, and at half the rate 0.00669 dB remain instead of 0. A design that pulls
        // the response to 0 dB there would fail the last point.
        const Point points[] = { { 1000.0, 6.0, 1e-9 },
                                 { 0.0, 0.0, 1e-9 },
                                 { 1000.0 / std::sqrt (2.0), 3.0019, 1e-4 },
                                 { 1000.0 * std::sqrt (2.0), 2.9990, 1e-4 },
                                 { 22050.0, 0.00669, 1e-5 } };

        for (double sign : { 1.0, -1.0 })
        {
            f.setParameters (1, 1000.0, 6.0 * sign, 1.0);

            for (const auto& p : points)
            {
                INFO (6.0 * sign << " dB at " << p.frequency << " Hz");
                // A cut has to be the mirror image of the boost, so the same table serves both
                // with the sign turned.
                CHECK (magnitudeDb (f, p.frequency) == Approx (sign * p.decibels).margin (p.tolerance));
            }

            CHECK (std::abs (magnitudeDb (f, 707.0) - 3.0 * sign) <= 0.01);
            CHECK (std::abs (magnitudeDb (f, 1414.0) - 3.0 * sign) <= 0.01);
        }
    }

    SECTION ("first-order modes, radius limits, clamps and ignored modes")
    {
        f.setParameters (4, 3000.0, 0.0, 1.0);
        CHECK (magnitude (f.b0, f.b1, f.b2, f.a1, f.a2, 0.0) == Approx (1.0).epsilon (1e-14));
        f.setMode (6);
        CHECK (magnitude (f.b0, f.b1, f.b2, f.a1, f.a2, pi) == Approx (1.0).epsilon (1e-14));

        f.setMode (12);
        f.setRadius (1.5);
        // The radius is limited to 0.999999. The pole pair gives a1 = 2 r cos(w) and a2 = -r^2,
        // hence 1.999998 and the square. A negative radius is limited the same way; it turns the
        // sign of a1 and leaves a2 alone.
        CHECK ((f.a1 == Approx (1.999998 * std::cos (2.0 * pi * 3000.0 / 44100.0))
                && f.a2 == Approx (-0.999999 * 0.999999)));
        f.setRadius (-2.0);
        CHECK ((f.a1 == Approx (-1.999998 * std::cos (2.0 * pi * 3000.0 / 44100.0))
                && f.a2 == Approx (-0.999999 * 0.999999)));
        f.setMode (10);
        // Mode 10 has one real pole, so a1 is the limited radius itself. The -2.0 set before still
        // applies after the change of mode.
        CHECK (f.a1 == -0.999999);
        f.setRadius (1.0);
        CHECK (f.a1 == 0.999999);

        f.setFrequency (1.0);
        // Here a frequency below the range goes to the lower limit, 2 Hz, unlike the one-pole
        // cutoff, which goes to 20000.
        CHECK (f.getFrequency() == 2.0);
        f.setFrequency (30000.0);
        CHECK (f.getFrequency() == 20000.0);
        f.setBandwidth (10.0);
        CHECK (f.getBandwidth() == 6.0);

        f.setFrequency (1000.0);
        f.setLowerBandedgeFrequency (500.0);
        // The band lies evenly around the centre in octaves, so the width is twice the distance to
        // the edge: 2 log2(1000 / 500) = 2. For 999 Hz the result is about 0.003, which is raised
        // to the minimum of 0.25.
        CHECK (f.getBandwidth() == Approx (2.0));
        f.setLowerBandedgeFrequency (999.0);
        CHECK (f.getBandwidth() == 0.25);
        f.setUpperBandedgeFrequency (2000.0);
        CHECK (f.getBandwidth() == Approx (2.0));

        f.setMode (14, true);
        CHECK (f.getMode() == 10);

        for (double bad : { notANumber, infinity, -infinity })
        {
            f.setFrequency (bad);
            f.setBandwidth (bad);
            f.setGain (bad);
            f.setRadius (bad);
        }
        // Infinite values are refused, not limited to the nearest bound. The radius reads 1.0, not
        // 0.999999: the value is stored as given and limited when the coefficients are computed.
        CHECK ((f.getFrequency() == 1000.0 && f.getBandwidth() == Approx (2.0) && f.getRadius() == 1.0));

        for (double rate : { 0.0, -1.0, notANumber })
            f.setSampleRate (rate);
        CHECK (f.getSampleRate() == 44100.0);
    }

    SECTION ("the bool defers recomputation, except for the band-edge setters")
    {
        f.setParameters (9, 2000.0, 0.0, 1.0);
        const double before = f.b0;
        // With false the new value is stored but the coefficients stay, so several settings cost
        // one computation. The caller must then call updateCoeffs() or pass true in the last
        // setter, or the filter keeps its old sound.
        f.setFrequency (4000.0, false);
        f.setBandwidth (2.0, false);
        CHECK (f.b0 == before);
        f.updateCoeffs();
        CHECK (f.b0 != before);

        const double widened = f.b0;
        f.setLowerBandedgeFrequency (1000.0, false);
        // The edge setters compute at once even with false. The centre is 4000 Hz here, so 1000 Hz
        // makes a width of 4 octaves, and 6000 Hz after it about 1.17.
        CHECK (f.b0 != widened);
        const double narrowed = f.b0;
        f.setUpperBandedgeFrequency (6000.0, false);
        CHECK (f.b0 != narrowed);
    }

    SECTION ("mode capabilities")
    {
        for (int mode = 0; mode <= 13; ++mode)
        {
            f.setMode (mode);
            INFO ("mode " << mode);
            // Modes 5 and 7 take a gain but no bandwidth, while 8 and 9 take a bandwidth but no
            // gain. The radius applies from 10 up, where the other two do not.
            CHECK (f.doesModeSupportBandwidth() == (mode == 1 || mode == 2 || mode == 3 || mode == 8 || mode == 9));
            CHECK (f.doesModeSupportGain() == (mode == 1 || mode == 2 || mode == 3 || mode == 5 || mode == 7));
            CHECK (f.doesModeSupportRadius() == (mode >= 10));
        }
    }

    SECTION ("parameter changes never touch the memory")
    {
        double l = 1.0, r = 1.0;
        f.setParameters (5, 1000.0, 3.0, 1.0);
        // One frame fills the memory, so the comparison below is not between zeros. Mode and rate
        // then change while the stored samples stay, which lets a running filter be adjusted
        // without a restart.
        f.getSampleFrameStereo (&l, &r);
        const double states[] = { f.left.x1, f.left.y1, f.right.x1, f.right.y1 };
        f.setParameters (8, 3000.0, 0.0, 2.0);
        f.setSampleRate (48000.0);
        CHECK (
            (f.left.x1 == states[0] && f.left.y1 == states[1] && f.right.x1 == states[2] && f.right.y1 == states[3]));
    }
}

TEST_CASE ("Two-pole designs equal the reference: coefficients, magnitudes, impulse responses", "[dravo][twopole]")
{
    for (const auto& d : designs ("twopole"))
    {
        INFO (d.name << ": mode " << d.mode << ", " << d.frequency << " Hz, " << d.gain << " dB, width " << d.width
                     << ", rate " << d.rate);
        Dravo::TwoPoleFilter f;
        f.setSampleRate (d.rate, false);
        // The width column is a bandwidth below mode 10 and a radius from there on. Both calls
        // before pass false, so setRadius does the one computation; in the lower modes the radius
        // has no part in the design.
        f.setParameters (d.mode, d.frequency, d.gain, d.mode >= 10 ? 1.0 : d.width, false);
        f.setRadius (d.width, true);

        const double ours[] = { f.b0, f.b1, f.b2, f.a1, f.a2 };

        for (int i = 0; i < 5; ++i)
            CHECK (ours[i] == Approx (d.c[i]).margin (1e-12));

        for (const auto& [frequency, expected] : d.magnitudes)
            CHECK (magnitude (f.b0, f.b1, f.b2, f.a1, f.a2, 2.0 * pi * frequency / d.rate)
                   == Approx (expected).margin (1e-9));

        for (size_t n = 0; n < d.impulse.size(); ++n)
        {
            double l = n == 0 ? 1.0 : 0.0, r = 0.0;
            // The impulse goes to the left channel alone. The right one stays silent and must not
            // leak into the result.
            f.getSampleFrameStereo (&l, &r);
            CHECK (l == Approx (d.impulse[n]).margin (1e-12));
        }
    }
}

//==============================================================================
TEST_CASE ("Equaliser: band operations and a magnitude response that its routine realises", "[dravo][equalizer]")
{
    Dravo::Equalizer eq;

    SECTION ("band indices")
    {
        CHECK (! eq.removeAllBands());
        CHECK (eq.addBand (1, 1000.0, 6.0, 1.0) == 0);
        CHECK (eq.addBand (2, 200.0, -3.0, 2.0) == 1);
        CHECK (eq.addBand (3, 8000.0, 4.0, 1.0) == 2);

        // With three bands these are the nearest indices outside 0 to 2. Setters answer false and
        // getters 0, which is also a possible value for a mode or gain, so a getter alone cannot
        // tell a bad index.
        for (int bad : { -1, 3 })
        {
            INFO ("index " << bad);
            CHECK (! eq.removeBand (bad));
            CHECK (! eq.modifyBand (bad, 1, 100.0, 1.0, 1.0));
            CHECK (! eq.setBandMode (bad, 1));
            CHECK (! eq.setBandFrequency (bad, 100.0));
            CHECK (! eq.setBandGain (bad, 1.0));
            CHECK (! eq.setBandBandwidth (bad, 1.0));
            CHECK (! eq.setLowerBandedgeFrequency (bad, 100.0));
            CHECK (! eq.setUpperBandedgeFrequency (bad, 100.0));
            CHECK ((eq.getBandMode (bad) == 0 && eq.getBandFrequency (bad) == 0.0 && eq.getBandGain (bad) == 0.0));
            CHECK ((eq.getBandBandwidth (bad) == 0.0 && eq.getLowerBandedgeFrequency (bad) == 0.0));
            CHECK ((eq.getUpperBandedgeFrequency (bad) == 0.0 && ! eq.doesModeSupportGain (bad)));
            CHECK (! eq.doesModeSupportBandwidth (bad));
        }

        CHECK ((eq.setBandFrequency (1, 400.0) && eq.setBandGain (1, -6.0) && eq.setBandBandwidth (1, 1.0)));
        CHECK ((eq.getBandFrequency (1) == 400.0 && eq.getBandGain (1) == -6.0 && eq.getBandBandwidth (1) == 1.0));
        CHECK (eq.getLowerBandedgeFrequency (1) == Approx (400.0 / std::sqrt (2.0)));
        CHECK (eq.getUpperBandedgeFrequency (1) == Approx (400.0 * std::sqrt (2.0)));
        // 2 log2(1600 / 400) = 4 octaves. The centre stays at 400 Hz and the lower edge moves
        // along with the upper.
        CHECK ((eq.setUpperBandedgeFrequency (1, 1600.0) && eq.getBandBandwidth (1) == Approx (4.0)));
        CHECK ((eq.setBandMode (1, 10) && eq.getBandMode (1) == 10 && ! eq.doesModeSupportGain (1)));

        CHECK (eq.removeBand (0));
        // Removing a band moves the later ones down by one: the old band 1 is now 0 and the 8000
        // Hz band is 1. Stored indices are out of date after this.
        CHECK ((eq.getNumBands() == 2 && eq.getBandMode (0) == 10 && eq.getBandFrequency (1) == 8000.0));
        CHECK ((eq.removeAllBands() && eq.getNumBands() == 0));
    }

    SECTION ("no bands: 0 dB below half the rate, -120 dB from there; a count of 0 writes nothing")
    {
        // Half the default rate is 22050 Hz. The frequencies lie just below, on and above it, and
        // the limit itself already counts as outside.
        const double frequencies[] = { 0.0, 1000.0, 22049.0, 22050.0, 30000.0 };
        double magnitudes[] = { 7.0, 7.0, 7.0, 7.0, 7.0 };
        eq.getMagnitudeResponse (frequencies, magnitudes, 0);
        eq.getMagnitudeResponse (frequencies, magnitudes, -2);
        CHECK (magnitudes[0] == 7.0);
        eq.getMagnitudeResponse (frequencies, magnitudes, 5);
        CHECK ((magnitudes[0] == 0.0 && magnitudes[2] == 0.0 && magnitudes[3] == -120.0 && magnitudes[4] == -120.0));
    }

    SECTION ("the bands in series realise getMagnitudeResponse; the rate reaches every band")
    {
        eq.setSampleRate (48000.0f);
        // The 0 is ignored. Both calls come before the bands exist, so a band has to take over the
        // equaliser's rate when it is added.
        eq.setSampleRate (0.0f);
        eq.addBand (1, 1000.0, 6.0, 1.0);
        eq.addBand (2, 150.0, -9.0, 1.5);
        eq.addBand (3, 9000.0, 5.0, 1.0);
        eq.addBand (9, 3000.0, 0.0, 0.5);
        CHECK (eq.getSampleRate() == 48000.0f);

        // The 32768 samples are long enough for the bands to die away; a shorter response would
        // cut off the tail and change the low frequencies first.
        const auto impulse = FilterTestHelpers::impulseResponse (1 << 15,
                                                                 [&eq] (double x)
                                                                 {
                                                                     double l = x, r = x;
                                                                     eq.getSampleFrameStereo (&l, &r);
                                                                     return l;
                                                                 });

        const double frequencies[] = { 20.0, 150.0, 1000.0, 3000.0, 9000.0, 20000.0, 23000.0 };
        double magnitudes[7];
        eq.getMagnitudeResponse (frequencies, magnitudes, 7);

        for (int i = 0; i < 7; ++i)
        {
            const double m = FilterTestHelpers::spectrumMagnitude (impulse, frequencies[i], 48000.0);
            // Below half the rate the result has a floor of -80 dB, reached at a magnitude of
            // 0.0001. That differs from the -120 dB given from half the rate upwards.
            const double expected = m >= 0.0001 ? 20.0 * std::log10 (m) : -80.0;
            INFO (frequencies[i] << " Hz");
            CHECK (magnitudes[i] == Approx (expected).margin (1e-6));
        }
    }
}

TEST_CASE ("Dual two-pole filter: stored values and the serial/parallel blend", "[dravo][twopole]")
{
    Dravo::DualTwoPoleFilter dual;
    const double stored[] = { 500, 2000, 1, 0, 0, 1, 1, 1, 1 };
    CHECK (std::equal (std::begin (stored), std::end (stored), std::begin (dual.parameters)));
    CHECK (dual.getSerialParallelBlend() == 0.0);

    dual.setSerialParallelBlend (1.5);
    dual.setSerialParallelBlend (-0.1);
    dual.setSerialParallelBlend (notANumber);
    CHECK (dual.getSerialParallelBlend() == 0.0);

    dual.filter1.setParameters (5, 800.0, 3.0, 1.0);
    dual.filter2.setParameters (1, 3000.0, 9.0, 1.0);

    for (double blend : { 0.0, 1.0, 0.3 })
    {
        dual.setSerialParallelBlend (blend);
        dual.reset();
        // Copies take the coefficients along with the memory, so they are made after reset() to
        // start from silence like the dual filter.
        Dravo::TwoPoleFilter a = dual.filter1, b = dual.filter2;
        const auto input = noise (64);

        for (double x : input)
        {
            double l = x, r = -x;
            dual.getSampleFrameStereo (&l, &r);

            double la = x, ra = -x;
            a.getSampleFrameStereo (&la, &ra);
            // The second filter gets a mix of the first one's output and the dry input, and the
            // same blend then adds the first one's output to the result. At 0.3 it is fed 0.7 la +
            // 0.3 x and the output is lb + 0.3 la. The minus sign on the right is there because
            // that channel's input is -x.
            double lb = (1.0 - blend) * la + blend * x, rb = (1.0 - blend) * ra - blend * x;
            b.getSampleFrameStereo (&lb, &rb);

            // 0 is serial (the second filter on the first's output), 1 parallel (the outputs add).
            INFO ("blend " << blend);
            CHECK (l == Approx (lb + blend * la).margin (1e-12));
            CHECK (r == Approx (rb + blend * ra).margin (1e-12));
        }
    }
}

//==============================================================================
TEST_CASE ("Extreme settings of the first- and second-order filters give stable designs and finite output",
           "[dravo][robustness]")
{
    const double rates[] = { 8000.0, 22050.0, 44100.0, 192000.0 };
    // At 8000 Hz the limit is 4000 Hz, so 11000 and 20000 lie above half the rate. The designs
    // have to stay stable there too, since the setters accept these frequencies at any rate.
    const double frequencies[] = { 2.0, 20.0, 1000.0, 11000.0, 20000.0 };
    const auto input = noise (192000);

    // The rate is also the number of samples, which makes each run one second. The noise has
    // 192000 samples to cover the highest rate.
    const auto runsFinite = [&input] (double rate, auto&& process)
    { return FilterTestHelpers::runsFinite (input, (int) rate, process); };

    SECTION ("two-pole filter, every mode")
    {
        for (int mode = 0; mode <= 13; ++mode)
            for (double rate : rates)
                for (double frequency : frequencies)
                    for (double gain : { -60.0, 60.0 })
                        for (double widthOrRadius : { 0.25, 6.0, 2.0, -2.0 })
                        {
                            Dravo::TwoPoleFilter f;
                            f.setSampleRate (rate, false);
                            f.setParameters (mode, frequency, gain, widthOrRadius, false);
                            // One list serves for bandwidth and radius: 0.25 and 6 are the limits
                            // of the width, 2 and -2 lie outside the unit circle. This call
                            // computes the coefficients for the settings deferred above.
                            f.setRadius (widthOrRadius);

                            INFO ("mode " << mode << ", rate " << rate << ", " << frequency << " Hz, " << gain
                                          << " dB, width/radius " << widthOrRadius);
                            REQUIRE (Dravo::FilterHelpers::areAllFinite (f.b0, f.b1, f.b2, f.a1, f.a2));
                            // Finite coefficients can still belong to an unstable filter whose
                            // output grows slowly, so the poles are checked for all settings, also
                            // those that skip the noise.
                            REQUIRE (polesInside (f.a1, f.a2));

                            if (frequency == 1000.0 || widthOrRadius == 2.0)
                                continue; // the full second of noise for the outer settings only

                            REQUIRE (runsFinite (rate,
                                                 [&f] (double x)
                                                 {
                                                     double l = x, r = x;
                                                     f.getSampleFrameStereo (&l, &r);
                                                     return l;
                                                 }));
                        }
    }

    SECTION ("one-pole filters and an equaliser of every mode")
    {
        for (int mode = 0; mode <= 7; ++mode)
            for (double rate : rates)
                for (double frequency : frequencies)
                    for (double gain : { 0.001, 1000.0 })
                    {
                        Dravo::OnePoleFilter f;
                        Dravo::OnePoleFilterStereo s;
                        f.setSampleRate (rate);
                        f.setMode (mode);
                        f.setCutoff (frequency);
                        f.setShelvingGain (gain);
                        s.setSampleRate (rate);
                        s.setMode (mode);
                        s.setCutoff (frequency);
                        s.setShelvingGain (gain);

                        INFO ("mode " << mode << ", rate " << rate << ", " << frequency << " Hz, gain " << gain);
                        REQUIRE (Dravo::FilterHelpers::areAllFinite (f.getB0(), f.getB1(), f.getA1()));
                        // A single real pole is stable exactly when its coefficient is below 1 in
                        // magnitude.
                        REQUIRE (std::abs (f.getA1()) < 1.0);
                        REQUIRE (std::abs (s.getA1()) < 1.0);
                        REQUIRE (runsFinite (rate, [&f] (double x) { return f.getSample (x); }));
                        REQUIRE (runsFinite (rate,
                                             [&s] (double x)
                                             {
                                                 double l = x, r = x;
                                                 s.getSampleFrameStereo (&l, &r);
                                                 return r;
                                             }));
                    }

        for (double rate : rates)
        {
            Dravo::Equalizer eq;
            eq.setSampleRate ((float) rate);

            // Fourteen bands in series, each mode once, all at 20000 Hz with the widest band. Even
            // modes get +60 dB and odd ones -60. At 8000 and 22050 Hz this frequency is above half
            // the rate.
            for (int mode = 0; mode <= 13; ++mode)
                eq.addBand (mode, 20000.0, mode % 2 == 0 ? 60.0 : -60.0, 6.0);

            INFO ("rate " << rate);
            REQUIRE (runsFinite (rate,
                                 [&eq] (double x)
                                 {
                                     double l = x, r = x;
                                     eq.getSampleFrameStereo (&l, &r);
                                     return l;
                                 }));
        }
    }
}
