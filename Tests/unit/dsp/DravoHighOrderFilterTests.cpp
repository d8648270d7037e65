// High-order equaliser design and the engineer's filter, against scipy's digital designs
// (Tests/reference/high_order_reference.py writes Tests/data/high_order_reference.csv) and closed forms.

#include <catch2/catch.hpp>

#include <dravo/dravo.h>

#include "FilterTestHelpers.h"
#include "TestReference.h"

#include <cmath>
#include <map>
#include <tuple>
#include <vector>

namespace
{
using FilterTestHelpers::impulseResponse;
using FilterTestHelpers::noise;
using FilterTestHelpers::spectrumMagnitude;

// Compares the filter designs with reference levels from a table and with gains known in closed
// form. A design is read in two ways: cascadeMagnitudeAt evaluates the coefficients, while an
// impulse response run through getSample and then spectrumMagnitude measures what the filter
// really does to samples. configure turns the band edges of a table row into the filter's own
// settings. Apart from the reference table, which is loaded once, the cases build their own
// filters and designers, so they do not depend on each other.
const std::vector<TestReference::Row>& highOrderReference()
{
    // The table is read on the first call and lives until the program ends, so the returned
    // reference stays valid for callers that keep it.
    static const auto rows = TestReference::readRows ("high_order_reference.csv", "high_order_reference.py");
    return rows;
}

double decibels (double magnitude)
{
    return 20.0 * std::log10 (magnitude);
}

double cascadeMagnitudeAt (const Dravo::BiquadCascade& cascade, double frequency)
{
    double magnitude = 0.0;
    // The result is a linear magnitude, which is why callers pass it through decibels before
    // comparing.
    cascade.getMagnitudeResponse (&frequency, &magnitude, 1, false, false);
    return magnitude;
}

void configure (Dravo::EngineersFilter& filter, int method, int mode, int order, double rate, double lo, double hi)
{
    filter.setSampleRate (rate);
    filter.setApproximationMethod (method);
    filter.setRipple (1.0);
    filter.setStopbandRejection (60.0);
    filter.setMode (mode);
    filter.setPrototypeOrder (order);

    if (mode <= 2)
    {
        filter.setFrequency (lo);
    }
    else
    {
        // Modes above 2 are set by centre and width, so the edges become their geometric mean and
        // their distance in octaves: 500 and 2000 Hz give a centre of 1000 Hz and a bandwidth of
        // 2.
        filter.setFrequency (std::sqrt (lo * hi));
        filter.setBandwidth (std::log2 (hi / lo));
    }
}
} // namespace

//==============================================================================
TEST_CASE ("Engineer's filter matches scipy's five approximations as low-, high-, band-pass and bandstop",
           "[dravo][highorder]")
{
    using Key = std::tuple<int, int, int, double, double, double>;
    // Rows that share columns 1 to 6 describe one design, so its filter and long impulse response
    // are computed once for all its frequency points.
    std::map<Key, std::vector<std::pair<double, double>>> cases;

    for (const auto& row : TestReference::select (highOrderReference(), "eq"))
        cases[Key { (int) row.number (1),
                    (int) row.number (2),
                    (int) row.number (3),
                    row.number (4),
                    row.number (5),
                    row.number (6) }]
            .emplace_back (row.number (7), row.number (8));

    // Without this count an empty or shortened table would pass, because the loop below would have
    // little or nothing to check.
    REQUIRE (cases.size() == 80);

    for (const auto& [key, points] : cases)
    {
        const auto [method, mode, order, rate, lo, hi] = key;
        INFO ("method " << method << ", mode " << mode << ", order " << order << ", rate " << rate);

        Dravo::EngineersFilter filter;
        configure (filter, method, mode, order, rate, lo, hi);
        // The response must come from a filter with empty state, so it is taken right after the
        // design. Reading the magnitudes later goes through a const reference.
        const auto h = impulseResponse (1 << 16, [&] (double x) { return filter.getSample (x); });

        for (const auto& [frequency, expected] : points)
        {
            // At -100 dB a margin of 0.01 dB is about 1.2e-8 in linear terms, so deeper points are
            // left out of the comparison.
            if (expected < -100.0)
                continue;

            INFO (frequency << " Hz, scipy " << expected << " dB");
            // This check covers the coefficients, the next one the sample processing. If just the
            // second fails, the design is right and the filter's run is not.
            CHECK (decibels (cascadeMagnitudeAt (filter, frequency)) == Approx (expected).margin (0.01));
            CHECK (decibels (spectrumMagnitude (h, frequency, rate)) == Approx (expected).margin (0.01));
        }
    }
}

TEST_CASE ("Butterworth shelves and peak reach their gain at DC, half the rate or the centre", "[dravo][highorder]")
{
    struct Case
    {
        int mode;
        double gain, frequency;
    };

    const Case cases[] = { { 5, 9.0, 1.0 },       { 5, -15.0, 1.0 },  { 6, 9.0, 22049.0 },
                           { 6, -15.0, 22049.0 }, { 7, 9.0, 1000.0 }, { 7, -15.0, 1000.0 } };

    for (const auto& c : cases)
    {
        for (int order : { 1, 2, 5 })
        {
            INFO ("mode " << c.mode << ", gain " << c.gain << ", order " << order);
            Dravo::EngineersFilter filter;
            filter.setMode (c.mode);
            filter.setPrototypeOrder (order);
            filter.setFrequency (1000.0);
            filter.setGain (c.gain);

            // The point where the filter should leave the level alone lies opposite the boosted or
            // cut region. Its margin is wider because a first-order slope approaches 0 dB
            // gradually.
            const double farAway = c.mode == 6 ? 1.0 : (c.mode == 5 ? 22049.0 : 20.0);
            CHECK (decibels (cascadeMagnitudeAt (filter, c.frequency)) == Approx (c.gain).margin (0.01));
            CHECK (decibels (cascadeMagnitudeAt (filter, farAway)) == Approx (0.0).margin (0.1));
        }
    }
}

TEST_CASE ("Equaliser designer stage counts, identity stages, limits and setters", "[dravo][highorder]")
{
    Dravo::HighOrderEqualizerDesigner designer;
    CHECK (designer.getMode() == 1);
    // One octave centred on 1000 Hz starts at 1000 / sqrt (2). The default gain in the next check
    // is 20 log10 (0.25).
    CHECK (designer.getLowerFrequency() == Approx (707.1067811865474));
    CHECK (designer.getGain() == Approx (-12.041199826559248));

    designer.setPrototypeOrder (5);
    // An odd order needs a stage for its single pole: order 5 gives 3 stages. Mode 3 doubles the
    // order to 10, hence 5 stages.
    CHECK (designer.getNumBiquadStages() == 3);
    designer.setMode (3);
    CHECK (designer.getNumBiquadStages() == 5);
    designer.setPrototypeOrder (4);
    designer.setMode (2);
    CHECK (designer.getNumBiquadStages() == 2);
    designer.setMode (7);
    CHECK (designer.getNumBiquadStages() == 4);
    designer.setMode (8);
    designer.setMode (-1);
    CHECK (designer.getMode() == 7);

    // Moving one edge leaves the centre alone, and the bandwidth call that follows replaces both
    // edges: two octaves around 1000 Hz are 500 to 2000 Hz.
    designer.setLowerFrequency (900.0);
    CHECK (designer.getFrequency() == 1000.0);
    designer.setBandwidth (2.0);
    CHECK (designer.getLowerFrequency() == Approx (500.0));
    CHECK (designer.getUpperFrequency() == Approx (2000.0));

    // Identity stages: bypass, and shelves or peak with a gain within 0.001 dB.
    for (int mode : { 0, 5, 6, 7 })
    {
        designer.setMode (mode);
        // Bypass gets a large gain to show that it is ignored; the other modes get one below the
        // 0.001 dB limit.
        designer.setGain (mode == 0 ? 12.0 : 0.0005);
        // The start values differ from an identity stage (1, 0, 0, 0, 0), so a coefficient that is
        // never written fails the check.
        double b0[4] = {}, b1[4] = { 9, 9, 9, 9 }, b2[4] = { 9, 9, 9, 9 }, a1[4] = { 9, 9, 9, 9 },
               a2[4] = { 9, 9, 9, 9 };
        designer.getBiquadCascadeCoefficients (b0, b1, b2, a1, a2);

        REQUIRE (designer.getNumBiquadStages() <= 4);

        for (int i = 0; i < designer.getNumBiquadStages(); ++i)
            CHECK ((b0[i] == 1.0 && b1[i] == 0.0 && b2[i] == 0.0 && a1[i] == 0.0 && a2[i] == 0.0));
    }

    // The ripple and its two gain ratios.
    designer.setRipple (0.1);
    CHECK (designer.getPrototypeDesigner().getPassbandRipple() == 0.1);
    // The ratios follow from the ripple as a percentage: 1 - 0.1 / 100 = 0.999 and 0.1 / 100 =
    // 0.001.
    CHECK (designer.getPrototypeDesigner().getPassbandGainRatio() == Approx (0.999));
    CHECK (designer.getPrototypeDesigner().getStopbandGainRatio() == Approx (0.001));

    // Methods outside 1..5 are ignored.
    designer.setApproximationMethod (4);
    designer.setApproximationMethod (0);
    designer.setApproximationMethod (6);
    CHECK (designer.getApproximationMethod() == 4);
}

TEST_CASE ("Engineer's filter: pass-through until set, DC gain of even ripple designs, corner limits",
           "[dravo][highorder]")
{
    Dravo::EngineersFilter filter;
    CHECK (filter.getNumStages() == 1);
    const auto input = noise (64);

    for (double x : input)
        CHECK (filter.getSample (x) == x);

    // Even Chebychev and elliptic lowpasses sit at the bottom of the ripple at DC; odd ones at 0 dB.
    for (int method : { 2, 4 })
        for (int order : { 3, 4, 6 })
        {
            Dravo::EngineersFilter lowpass;
            lowpass.setApproximationMethod (method);
            lowpass.setRipple (0.5);
            lowpass.setPrototypeOrder (order);
            // The bilinear transform maps DC to DC, so the analogue value carries over exactly and
            // the margin can be tiny.
            const double expected = order % 2 == 0 ? -0.5 : 0.0;
            CHECK (decibels (cascadeMagnitudeAt (lowpass, 0.0)) == Approx (expected).margin (1e-9));
        }

    // A corner past 0.4995 fs designs at 0.4995 fs; a lower band edge past 0.999 times the upper one
    // at 0.999 times it.
    Dravo::HighOrderEqualizerDesigner a, b;
    a.setFrequency (30000.0);
    b.setFrequency (0.4995 * 44100.0);
    double ca[5], cb[5];
    // One stage per design, so five consecutive elements hold b0, b1, b2, a1 and a2.
    a.getBiquadCascadeCoefficients (ca, ca + 1, ca + 2, ca + 3, ca + 4);
    b.getBiquadCascadeCoefficients (cb, cb + 1, cb + 2, cb + 3, cb + 4);

    for (int i = 0; i < 5; ++i)
        CHECK (ca[i] == cb[i]);

    a.setMode (3);
    b.setMode (3);
    a.setUpperFrequency (2000.0);
    b.setUpperFrequency (2000.0);
    a.setLowerFrequency (5000.0);
    // 0.999 * 2000 = 1998. The product may be rounded, so the coefficients are compared with a
    // small margin and not for equality.
    b.setLowerFrequency (1998.0);
    double pa[10], pb[10];
    // Mode 3 doubles the order and so needs two stages; the coefficient arrays therefore start two
    // elements apart.
    a.getBiquadCascadeCoefficients (pa, pa + 2, pa + 4, pa + 6, pa + 8);
    b.getBiquadCascadeCoefficients (pb, pb + 2, pb + 4, pb + 6, pb + 8);

    for (int i = 0; i < 10; ++i)
        CHECK (pa[i] == Approx (pb[i]).margin (1e-15));
}

TEST_CASE ("Engineer's filter refuses more than 24 stages and survives hostile settings", "[dravo][highorder]")
{
    Dravo::EngineersFilter filter;
    filter.setPrototypeOrder (48);
    CHECK (filter.getNumStages() == 24);
    // The last stage is remembered to show that a refused setting leaves the coefficients alone as
    // well as the mode.
    const double b0Before = filter.getB0()[23];
    filter.setMode (3); // would need 48 stages
    CHECK (filter.getDesigner().getMode() == 1);
    CHECK (filter.getNumStages() == 24);
    CHECK (filter.getB0()[23] == b0Before);
    filter.setPrototypeOrder (49);
    CHECK (filter.getDesigner().getPrototypeOrder() == 48);
    // The limit applies to order and mode together, so the order of calls matters: at 48 mode 7
    // would be refused, while 24 doubled fits exactly into 24 stages.
    filter.setPrototypeOrder (24);
    filter.setMode (7);
    CHECK (filter.getNumStages() == 24);
    filter.setPrototypeOrder (25);
    CHECK (filter.getDesigner().getPrototypeOrder() == 24);

    // Every method and mode at small and large orders, low and high rates, corners at 0 and past half
    // the rate, and the settings without a prototype (zero ripple, Bessel shelves and orders above 25).
    for (double rate : { 8000.0, 192000.0 })
    {
        const auto input = noise ((int) rate);

        for (int method = 1; method <= 5; ++method)
            for (int mode = 0; mode < 8; ++mode)
                for (int order : { 1, 2, 24, 48 })
                    for (double corner : { 0.0, 0.7 * rate })
                    {
                        INFO ("rate " << rate << ", method " << method << ", mode " << mode << ", order " << order
                                      << ", corner " << corner);
                        Dravo::EngineersFilter hostile;
                        hostile.setSampleRate (rate);
                        hostile.setApproximationMethod (method);
                        // The settings are tied to the order to keep the number of runs down. At
                        // order 24 the rejection of 1 dB is smaller than the ripple of 3 dB.
                        hostile.setRipple (order == 2 ? 0.0 : 3.0);
                        hostile.setStopbandRejection (order == 24 ? 1.0 : 80.0);
                        hostile.setGain (order == 1 ? 24.0 : -30.0);
                        // Order 48 is set while the filter is still a lowpass. A later mode that
                        // doubles the order, such as 3, is then refused and the lowpass runs on.
                        hostile.setPrototypeOrder (order);
                        hostile.setMode (mode);
                        hostile.setFrequency (corner);
                        bool finite = true;

                        for (double x : input)
                            finite = finite && std::isfinite (hostile.getSample (x));

                        CHECK (finite);
                    }
    }
}
