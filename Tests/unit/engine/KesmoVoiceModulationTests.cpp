// The voice's filters, LFOs and modulation matrix, driven directly: filter magnitude responses against
// the closed form of each type (the bilinear image of the analog state-variable prototype, warped at
// the cutoff) and against scipy's design of the same prototypes (Tests/reference), LFO periods, shapes, delays and seeds, the morph rule and the modulation sums, and
// finite output for hostile settings.

#include <catch2/catch.hpp>

#include "Kesmo.h"
#include "KesmoVoiceModulation.h"
#include "TestPrograms.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace
{
namespace M = KesmoVoiceModulation;
using Filter = KesmoVoice::VoiceFilter;
using Lfo = KesmoVoice::VoiceLfo;

constexpr double pi = 3.14159265358979323846;

// The closed-form magnitude of a type at frequency f, straight from the filter's design figures: the
// cutoff (limited below Nyquist / 1.225), the quality factor of each type, the mixes of the three
// outputs and the resonance compensation.
double expectedMagnitude (int type, double cutoff, double resonance, bool compensate, double rate, double f)
{
    const double fc = std::min (std::max (cutoff, 20.0), rate * 0.5 / 1.225);
    const double g = std::tan (pi * fc / rate);
    const double w = std::tan (pi * f / rate) / g; // the analog frequency that f maps to
    const std::complex<double> s (0.0, w);
    const double r = resonance;
    const double bandQ = 0.35 + 63.65 * r * r;
    const double octaves = (1.0 - r) * (1.0 - r) * 15.925 + 0.075;

    double k = 1.0 / bandQ, gain = 1.0;
    std::complex<double> numerator;

    switch (type)
    {
        case M::filterLowpass:
            numerator = 1.0;
            gain = compensate ? 1.0 / (1.0 + (bandQ - 0.7) * 0.03125) : 1.0;
            break;
        case M::filterHipass:
            numerator = s * s;
            gain = compensate ? 1.0 / (1.0 + (bandQ - 0.7) * 0.03125) : 1.0;
            break;
        case M::filterBandpass1:
            numerator = s;
            gain = compensate ? 2.0 / (1.0 + (bandQ - 0.7) * 0.03125) : 1.0;
            break;
        case M::filterBandpass2:
        {
            const double t = std::tan (pi * fc * std::pow (2.0, -octaves / 2.0) / rate) / g;
            k = std::abs (1.0 - t * t) / t;
            numerator = k * s;
            break;
        }
        case M::filterNotch:
            k = octaves; // the notch's damping uses the same curve
            numerator = 1.0 + s * s;
            break;
        case M::filterPeaking:
        {
            const double q = 1.0 + 127.0 * r * r;
            k = 1.0 / q;
            numerator = 1.0 + s + s * s;
            gain = compensate ? 1.0 / (1.0 + (q - 1.0) * 0.03125) : 1.0;
            break;
        }
        default:
            return 1.0;
    }

    return gain * std::abs (numerator / (1.0 + k * s + s * s));
}

// Drives a small sine through a filter until it settles, then measures its amplitude by projecting
// a whole number of periods onto sine and cosine. The input is small enough that the saturation in
// the feedback path stays linear to within 1e-6.
double measuredMagnitude (Filter& filter, double rate, double f, double settleSeconds = 0.15)
{
    constexpr double amplitude = 1.0e-3;
    const int settle = (int) (settleSeconds * rate);
    const double periods = std::ceil (0.1 * f);
    const int count = (int) std::round (periods * rate / f);
    double sinSum = 0.0, cosSum = 0.0;
    bool channelsAgree = true;

    for (int n = 0; n < settle + count; ++n)
    {
        const double phase = 2.0 * pi * f * n / rate;
        const float x = (float) (amplitude * std::sin (phase));
        const float left = M::filterSample (filter, 0, x);
        const float right = M::filterSample (filter, 1, x);
        channelsAgree = channelsAgree && left == right;

        if (n >= settle)
        {
            sinSum += left * std::sin (phase);
            cosSum += left * std::cos (phase);
        }
    }

    REQUIRE (channelsAgree);
    return 2.0 * std::hypot (sinSum, cosSum) / count / amplitude;
}

Filter makeFilter (int type, double cutoff, double rate, double resonance, bool compensate, double drive = 0.0)
{
    Filter filter;
    M::updateFilter (filter, type, cutoff, rate, resonance, drive, compensate);
    return filter;
}

const char* typeName (int type)
{
    static const char* names[] = { "Off", "Lowpass", "Hipass", "Bandpass 1", "Bandpass 2", "Notch", "Peaking" };
    return type >= 0 && type <= 6 ? names[type] : "?";
}

// A zone with all six modulation slots at None and every amount neutral.
KESMO_ZONE neutralZone()
{
    KESMO_ZONE z;
    z.init();
    return z;
}

void setDestination (float& value, int32_t& index, float (&mask)[KESMO_ZONE::numModSlots], int destination)
{
    value = ((float) destination + 0.5f) / 14.0f;
    KESMO_ZONE::derive_mod_destination (value, index, mask);
}
} // namespace

//==================================================================================================
TEST_CASE ("Filter magnitude responses match the closed form of each type", "[modulation]")
{
    const int type = GENERATE (1, 2, 3, 4, 5, 6);
    const float cutoffValue = GENERATE (0.1f, 0.3f, 0.5f, 0.8f, 1.0f);
    const int oversampling = GENERATE (1, 2, 4);
    const double rate = 44100.0 * oversampling;
    const double resonance = 0.3;
    const double cutoff = M::cutoffHz (cutoffValue);

    for (const double ratio : { 0.5, 1.0, 2.0 })
    {
        const double f = cutoff * ratio;

        if (f > std::min (20000.0, 0.45 * rate))
            continue;

        Filter filter = makeFilter (type, cutoff, rate, resonance, true);
        const double measured = measuredMagnitude (filter, rate, f);
        const double expected = expectedMagnitude (type, cutoff, resonance, true, rate, f);

        INFO (typeName (type) << ", cutoff " << cutoff << " Hz, rate " << rate << ", at " << f << " Hz: measured "
                              << measured << ", expected " << expected);
        // 0.1 dB, or -60 dB absolute in a notch.
        CHECK (std::abs (measured - expected) <= 0.0116 * expected + 1.0e-3);
    }
}

TEST_CASE ("Filter magnitude responses match scipy's bilinear prototypes", "[modulation]")
{
    const std::string path = std::string (KESMO_TEST_DATA_DIR) + "/voice_filter_reference.csv";

    // KESMO_REGENERATE_REFERENCES=1 rewrites the file from scipy before it is read.
    if (const char* regenerate = std::getenv ("KESMO_REGENERATE_REFERENCES");
        regenerate != nullptr && std::string (regenerate) == "1")
    {
        const std::string command =
            std::string ("/usr/bin/python3 ") + KESMO_TEST_SOURCE_DIR + "/reference/voice_filter_reference.py " + path;
        REQUIRE (std::system (command.c_str()) == 0);
    }

    std::ifstream in (path);
    std::string line;
    int rows = 0;

    while (std::getline (in, line))
    {
        std::stringstream stream (line);
        std::string field;
        std::vector<double> v;

        while (std::getline (stream, field, ','))
            v.push_back (std::stod (field));

        REQUIRE (v.size() == 7);
        const int type = (int) v[0];
        const double cutoff = v[1], rate = v[2], resonance = v[3], f = v[5], expected = v[6];
        const bool compensate = v[4] != 0.0;

        // Half a second settles even the sharpest peak (q = 128 at 1 kHz).
        Filter filter = makeFilter (type, cutoff, rate, resonance, compensate);
        const double measured = measuredMagnitude (filter, rate, f, 0.5);

        INFO (typeName (type) << ", cutoff " << cutoff << " Hz, rate " << rate << ", resonance " << resonance
                              << (compensate ? ", compensated" : "") << ", at " << f << " Hz: measured " << measured
                              << ", scipy " << expected);
        CHECK (std::abs (measured - expected) <= 0.01 * expected + 1.0e-3);
        ++rows;
    }

    CHECK (rows == 432);
}

TEST_CASE ("Filter cutoff, resonance, compensation and bandwidth figures", "[modulation]")
{
    SECTION ("cutoff values map to 20 .. 22050 Hz, limited to rate / 2.45")
    {
        CHECK (M::cutoffHz (0.0f) == 20.0);
        CHECK (M::cutoffHz (0.5f) == Approx (5527.5));
        CHECK (M::cutoffHz (1.0f) == 22050.0);
        CHECK (M::cutoffHz (-0.3f) == 20.0);
        CHECK (M::cutoffHz (1.7f) == 22050.0);
        CHECK (M::cutoffHz (std::numeric_limits<float>::quiet_NaN()) == 20.0);

        CHECK (makeFilter (1, 22050.0, 44100.0, 0.0, true).g == Approx (std::tan (pi * 18000.0 / 44100.0)));
        CHECK (makeFilter (1, 22050.0, 88200.0, 0.0, true).g == Approx (1.0)); // the top is reached
        CHECK (makeFilter (1, 5.0, 88200.0, 0.0, true).g == Approx (std::tan (pi * 20.0 / 88200.0)));

        // The filters' own tangent, over the whole range a cutoff can give.
        double worst = 0.0;

        for (double x = 0.0; x <= pi / 2.45; x += 1.0e-4)
            if (x > 0.0)
                worst = std::max (worst, std::abs (M::cutoffTan (x) / std::tan (x) - 1.0));

        CHECK (worst < 1.0e-15);
        CHECK (M::cutoffTan (0.0) == 0.0);
    }

    SECTION ("key and velocity tracking add their squares")
    {
        CHECK (M::trackingOffset (1.0f, 0.0f, 119, 0) == Approx (119.0 / 127.0));
        CHECK (M::trackingOffset (0.0f, 1.0f, 0, 127) == Approx (1.0));
        CHECK (M::trackingOffset (0.5f, 0.5f, 127, 127) == Approx (0.5));
        CHECK (M::trackingOffset (std::numeric_limits<float>::quiet_NaN(), 0.0f, 60, 100) == 0.0f);
    }

    SECTION ("resonance 1 peaks at the cutoff by q = 64, or about 21.5 with compensation")
    {
        const double rate = 44100.0, cutoff = 5527.5;
        Filter boosted = makeFilter (M::filterLowpass, cutoff, rate, 1.0, false);
        Filter compensated = makeFilter (M::filterLowpass, cutoff, rate, 1.0, true);
        CHECK (boosted.gain == 1.0);
        CHECK (compensated.gain == Approx (1.0 / (1.0 + 63.3 * 0.03125)));
        CHECK (measuredMagnitude (boosted, rate, cutoff) == Approx (64.0).epsilon (0.01));
        CHECK (measuredMagnitude (compensated, rate, cutoff) == Approx (64.0 / (1.0 + 63.3 * 0.03125)).epsilon (0.01));

        Filter peaking = makeFilter (M::filterPeaking, cutoff, rate, 1.0, false);
        Filter peakingCompensated = makeFilter (M::filterPeaking, cutoff, rate, 1.0, true);
        CHECK (measuredMagnitude (peaking, rate, cutoff) == Approx (128.0).epsilon (0.01));
        CHECK (measuredMagnitude (peakingCompensated, rate, cutoff)
               == Approx (128.0 / (1.0 + 127.0 * 0.03125)).epsilon (0.01));
    }

    SECTION ("Notch and Bandpass 2 ignore the boost setting")
    {
        for (const int type : { M::filterNotch, M::filterBandpass2 })
        {
            const Filter a = makeFilter (type, 3000.0, 88200.0, 0.6, true);
            const Filter b = makeFilter (type, 3000.0, 88200.0, 0.6, false);
            CHECK (a.gain == b.gain);
            CHECK (a.k == b.k);
            CHECK (a.bandpassMix == b.bandpassMix);
        }
    }

    SECTION ("Bandpass 2 passes the cutoff at unity with its lower -3 dB edge b/2 octaves below")
    {
        for (const double r : { 0.5, 0.8, 0.95 })
        {
            const double rate = 88200.0, cutoff = 4000.0;
            const double octaves = (1.0 - r) * (1.0 - r) * 15.925 + 0.075;
            Filter atCutoff = makeFilter (M::filterBandpass2, cutoff, rate, r, true);
            Filter atEdge = makeFilter (M::filterBandpass2, cutoff, rate, r, true);
            INFO ("resonance " << r);
            CHECK (measuredMagnitude (atCutoff, rate, cutoff) == Approx (1.0).epsilon (0.005));
            CHECK (measuredMagnitude (atEdge, rate, cutoff * std::pow (2.0, -octaves / 2.0))
                   == Approx (std::sqrt (0.5)).epsilon (0.005));
        }
    }
}

TEST_CASE ("Peaking at resonance 0 returns its input, drive 0 is bypassed exactly and drive 1 maps 1 to 0.25",
           "[modulation]")
{
    std::mt19937 random (7);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    Filter peaking = makeFilter (M::filterPeaking, 1234.0, 88200.0, 0.0, true);

    for (int n = 0; n < 20000; ++n)
    {
        const float x = noise (random) * 0.5f;
        REQUIRE (M::filterSample (peaking, 0, x) == Approx (x).margin (1.0e-6));
    }

    Filter undriven = makeFilter (M::filterLowpass, 1234.0, 88200.0, 0.2, true, 0.0);
    CHECK (undriven.driveComputed == 0.0);
    CHECK (undriven.preGain == 1.0);
    CHECK (undriven.postGain == 1.0);

    Filter driven = makeFilter (M::filterLowpass, 1234.0, 88200.0, 0.2, true, 1.0);
    CHECK (driven.preGain == 25.0);
    CHECK (M::driveCurve (1.0 * driven.preGain) * driven.postGain == Approx (0.25));

    // The curve is odd and saturates towards 1.
    CHECK (M::driveCurve (-3.0) == -M::driveCurve (3.0));
    CHECK (M::driveCurve (1.0e6) == Approx (1.0).epsilon (1.0e-5));
    CHECK (M::driveCurve (0.0) == 0.0);

    // Driven at half drive, a unit signal in the passband comes out at 4^-0.5.
    Filter half = makeFilter (M::filterLowpass, 20000.0, 176400.0, 0.0, true, 0.5);
    float y = 0.0f;

    for (int n = 0; n < 4000; ++n)
        y = M::filterSample (half, 0, 0.1f);

    const double linear = 0.1 / (1.0 + (0.35 - 0.7) * 0.03125); // the compensation gain at q = 0.35
    CHECK (y == Approx (M::driveCurve (linear * half.preGain) * half.postGain).epsilon (1.0e-4));
}

TEST_CASE ("Coefficients are recomputed only when an input changes", "[modulation]")
{
    Filter filter = makeFilter (M::filterLowpass, 1000.0, 44100.0, 0.5, true);
    const double g = filter.g;

    // A marker in g survives a call with the same six inputs and goes with any changed one.
    filter.g = -1.0;
    M::updateFilter (filter, M::filterLowpass, 1000.0, 44100.0, 0.5, 0.0, true);
    CHECK (filter.g == -1.0);

    M::updateFilter (filter, M::filterLowpass, 1000.0, 44100.0, 0.5, 0.0, false);
    CHECK (filter.g == g);

    filter.g = -1.0;
    M::updateFilter (filter, M::filterHipass, 1000.0, 44100.0, 0.5, 0.0, false);
    CHECK (filter.g == g);
    CHECK (filter.highpassMix == 1.0);
    CHECK (filter.lowpassMix == 0.0);

    // A fresh state never matches: the first frame always computes.
    Filter fresh;
    M::updateFilter (fresh, M::filterLowpass, 20.0, 44100.0, 0.0, 0.0, false);
    CHECK (fresh.g > 0.0);
}

TEST_CASE ("Both filters following their modulation together get each filter's own coefficients", "[modulation]")
{
    struct Case
    {
        const char* name;
        int type1, type2;
        int destination1, destination2; // of LFO 1 and LFO 2
        bool boost;
    };

    // Cutoffs and q-setting resonances move both filters at once; a Bandpass 2 or a modulated drive
    // takes each filter on its own. Either way each filter ends up as its own update leaves it.
    const Case cases[] = {
        { "cutoffs", M::filterLowpass, M::filterBandpass1, M::destFilter1Frequency, M::destFilter2Frequency, false },
        { "a cutoff and a resonance",
          M::filterHipass,
          M::filterPeaking,
          M::destFilter1Frequency,
          M::destFilter2Resonance,
          false },
        { "resonances, boosted",
          M::filterBandpass1,
          M::filterLowpass,
          M::destFilter1Resonance,
          M::destFilter2Resonance,
          true },
        { "a Notch's cutoff",
          M::filterNotch,
          M::filterLowpass,
          M::destFilter1Frequency,
          M::destFilter2Frequency,
          false },
        { "a Notch's resonance",
          M::filterNotch,
          M::filterLowpass,
          M::destFilter1Resonance,
          M::destFilter2Frequency,
          false },
        { "Bandpass 2", M::filterBandpass2, M::filterLowpass, M::destFilter1Frequency, M::destFilter2Frequency, false },
        { "a drive", M::filterLowpass, M::filterLowpass, M::destFilter1Frequency, M::destFilter2Drive, false },
    };

    for (const auto& c : cases)
    {
        INFO (c.name);
        KESMO_ZONE z = neutralZone();
        z.flt1_type = c.type1;
        z.flt2_type = c.type2;
        z.flt1_cut_frq = { 0.4f, 0.0f };
        z.flt2_cut_frq = { 0.6f, 0.0f };
        z.flt1_res_amt = { 0.5f, 0.0f };
        z.flt2_res_amt = { 0.3f, 0.0f };
        z.flt1_kbd_trk = 0.5f;
        z.flt1_boost = z.flt2_boost = c.boost ? 1 : 0;
        setDestination (z.mod_lfo1_dest, z.mod_lfo1_dest_index, z.mod_lfo1_dest_mask, c.destination1);
        setDestination (z.mod_lfo2_dest, z.mod_lfo2_dest_index, z.mod_lfo2_dest_mask, c.destination2);
        z.mod_lfo1_amt = { 0.9f, 0.0f };
        z.mod_lfo2_amt = { 0.2f, 0.0f };

        M::ModulationBlock block;
        M::prepareModulation (block, z, z, 0.0f, 72, 90, 96000.0, 120.0f);
        Filter f1, f2, own1, own2;
        Filter* own[2] = { &own1, &own2 };
        Filter first[2];
        int differences = 0;

        for (int n = 0; n < 500; ++n)
        {
            block.lfoValue[0] = std::sin (0.05f * (float) n);
            block.lfoValue[1] = n % 50 < 25 ? 1.0f : -0.5f * (float) (n % 7);
            M::updateFilters (block, f1, f2, 0.0f, 0.0f);

            for (int i = 0; i < 2; ++i)
            {
                const auto& settings = block.filters[i];
                const auto sum = [&] (int d) {
                    return M::modulationSum (
                        block, M::filterDestinations[i][d], 0.0f, 0.0f, block.lfoValue[0], block.lfoValue[1]);
                };
                const auto unit = [] (float x) { return (double) std::min (1.0f, std::max (0.0f, x)); };
                M::updateFilter (*own[i],
                                 settings.type,
                                 M::cutoffHz (settings.cutoff + sum (0) + settings.track),
                                 96000.0,
                                 unit (settings.resonance + sum (1)),
                                 unit (settings.drive + sum (2)),
                                 settings.compensate);
            }

            for (const auto& [mine, theirs] : { std::make_pair (&f1, &own1), std::make_pair (&f2, &own2) })
                if (mine->g != theirs->g || mine->h != theirs->h || mine->k != theirs->k || mine->gain != theirs->gain
                    || mine->cutoffHz != theirs->cutoffHz || mine->resonance != theirs->resonance
                    || mine->preGain != theirs->preGain || mine->postGain != theirs->postGain)
                    ++differences;

            if (n == 0)
            {
                first[0] = f1;
                first[1] = f2;
            }
        }

        // Each filter's modulated input did move it.
        CHECK (differences == 0);
        CHECK (f1.h != first[0].h);
        CHECK ((f2.h != first[1].h || f2.postGain != first[1].postGain));
    }
}

TEST_CASE ("Filters stay finite and bounded at every setting and rate", "[modulation]")
{
    const int oversampling = GENERATE (1, 2, 4);
    const double rate = 44100.0 * oversampling;
    std::mt19937 random (11);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);

    for (int type = 1; type <= 6; ++type)
        for (const float cutoffValue : { -1.0f, 0.0f, 0.02f, 0.5f, 0.97f, 1.0f, 3.0f })
            for (const double resonance : { 0.0, 0.5, 1.0 })
                for (const double drive : { 0.0, 0.4, 1.0 })
                {
                    Filter filter;
                    float largest = 0.0f;

                    // A loud square wave with noise, the cutoff jumping between its value and the top.
                    for (int n = 0; n < 3000; ++n)
                    {
                        const double cutoff = M::cutoffHz ((n / 300) % 2 == 0 ? cutoffValue : 1.0f);
                        M::updateFilter (filter, type, cutoff, rate, resonance, drive, n % 2 == 0);
                        const float x = ((n / 37) % 2 == 0 ? 100.0f : -100.0f) + 50.0f * noise (random);
                        const float y = M::filterSample (filter, n % 2, x);
                        largest = std::max (largest, std::abs (y));
                    }

                    INFO (typeName (type) << ", cutoff " << cutoffValue << ", resonance " << resonance << ", drive "
                                          << drive << ", rate " << rate);
                    REQUIRE (std::isfinite (largest));
                    REQUIRE (std::isfinite (filter.s1[0] + filter.s2[0] + filter.s1[1] + filter.s2[1]));
                    REQUIRE (largest < 1.0e5f);
                }
}

//==================================================================================================
TEST_CASE ("Series, parallel and Off routing of the two filters", "[modulation]")
{
    KESMO_ZONE z = neutralZone();
    z.flt1_type = M::filterLowpass;
    z.flt2_type = M::filterLowpass;
    z.flt1_cut_frq = { 0.3f, 0.0f };
    z.flt2_cut_frq = { 0.3f, 0.0f };
    z.flt1_res_amt = z.flt2_res_amt = { 0.4f, 0.0f };

    std::mt19937 random (3);
    std::uniform_real_distribution<float> noise (-0.5f, 0.5f);
    std::vector<float> input (4000);

    for (auto& x : input)
        x = noise (random);

    const auto run = [&] (const KESMO_ZONE& zone)
    {
        M::ModulationBlock block;
        M::prepareModulation (block, zone, zone, 0.0f, 60, 100, 88200.0, 120.0f);
        KesmoVoice::VoiceFilter f1, f2;
        std::vector<float> out;

        for (const float x : input)
        {
            float l = x, r = -x;
            M::filterFrame (block, f1, f2, 0.0f, 0.0f, l, r);
            REQUIRE (r == -l);
            out.push_back (l);
        }

        return out;
    };

    SECTION ("parallel twins equal one filter")
    {
        z.flt2_mode = 1;
        const auto both = run (z);
        z.flt2_type = M::filterOff;
        const auto one = run (z);

        for (size_t n = 0; n < input.size(); ++n)
            REQUIRE (both[n] == Approx (one[n]).margin (1.0e-7));
    }

    SECTION ("series runs filter 2 on filter 1's output; filter 1 Off in parallel averages the dry signal")
    {
        z.flt2_mode = 0;
        const auto series = run (z);
        Filter a = makeFilter (M::filterLowpass, M::cutoffHz (0.3f), 88200.0, (double) 0.4f, false);
        Filter b = a;

        for (size_t n = 0; n < input.size(); ++n)
            REQUIRE (series[n] == M::filterSample (b, 0, M::filterSample (a, 0, input[n])));

        z.flt1_type = M::filterOff;
        z.flt2_mode = 1;
        const auto parallel = run (z);
        Filter c = makeFilter (M::filterLowpass, M::cutoffHz (0.3f), 88200.0, (double) 0.4f, false);

        for (size_t n = 0; n < input.size(); ++n)
            REQUIRE (parallel[n] == (M::filterSample (c, 0, input[n]) + input[n]) * 0.5f);
    }

    SECTION ("types outside 1..6 read from a file pass the signal unchanged")
    {
        for (const int32_t bad : { 7, -1, 1000, std::numeric_limits<int32_t>::min() })
        {
            z.flt1_type = bad;
            z.flt2_type = bad;
            const auto out = run (z);

            for (size_t n = 0; n < input.size(); ++n)
                REQUIRE (out[n] == input[n]);
        }
    }
}

//==================================================================================================
TEST_CASE ("A block of frames through the filters gives the frame-by-frame result bit for bit", "[modulation]")
{
    struct Case
    {
        const char* name;
        int type1, type2;
        bool parallel;
        float drive1, drive2;
        bool stereo;
        bool alikeStates; // both channels' states equal when the block starts
        int lfo1, lfo2;   // destinations: the filters follow them frame by frame unless None
    };

    // A mono source through both filters shares one vector between them (filter 2 a frame behind in
    // series); anything else runs each filter's channels side by side. Modulated filters take each
    // frame's coefficients from the inputs the render loop records.
    const int none = M::destNone, cutoff1 = M::destFilter1Frequency, cutoff2 = M::destFilter2Frequency;
    const int resonance1 = M::destFilter1Resonance, resonance2 = M::destFilter2Resonance;
    const Case cases[] = {
        { "mono series", M::filterLowpass, M::filterBandpass1, false, 0.0f, 0.0f, false, true, none, none },
        { "mono series, drive on one", M::filterHipass, M::filterLowpass, false, 0.5f, 0.0f, false, true, none, none },
        { "mono parallel, drive on the other",
          M::filterHipass,
          M::filterPeaking,
          true,
          0.0f,
          0.6f,
          false,
          true,
          none,
          none },
        { "mono series, states apart", M::filterLowpass, M::filterNotch, false, 0.0f, 0.3f, false, false, none, none },
        { "mono, filter 1 alone", M::filterBandpass2, M::filterOff, false, 0.2f, 0.0f, false, true, none, none },
        { "mono, filter 2 alone in parallel",
          M::filterOff,
          M::filterLowpass,
          true,
          0.0f,
          0.0f,
          false,
          true,
          none,
          none },
        { "stereo series", M::filterNotch, M::filterBandpass2, false, 0.4f, 0.7f, true, false, none, none },
        { "stereo parallel", M::filterLowpass, M::filterLowpass, true, 0.0f, 0.0f, true, false, none, none },
        { "stereo, filter 2 alone in series",
          M::filterOff,
          M::filterHipass,
          false,
          0.0f,
          0.1f,
          true,
          false,
          none,
          none },
        { "mono series, cutoffs following",
          M::filterLowpass,
          M::filterBandpass1,
          false,
          0.0f,
          0.0f,
          false,
          true,
          cutoff1,
          cutoff2 },
        { "mono parallel, a resonance following",
          M::filterHipass,
          M::filterPeaking,
          true,
          0.5f,
          0.0f,
          false,
          true,
          resonance2,
          cutoff1 },
        { "mono series following, states apart",
          M::filterNotch,
          M::filterLowpass,
          false,
          0.0f,
          0.2f,
          false,
          false,
          cutoff1,
          resonance2 },
        { "stereo series, cutoff and resonance following",
          M::filterLowpass,
          M::filterBandpass1,
          false,
          0.3f,
          0.0f,
          true,
          false,
          cutoff1,
          resonance2 },
        { "stereo parallel, resonances following",
          M::filterBandpass1,
          M::filterLowpass,
          true,
          0.0f,
          0.0f,
          true,
          false,
          resonance1,
          resonance2 },
    };

    std::mt19937 random (11);
    std::uniform_real_distribution<float> noise (-0.8f, 0.8f);

    for (const auto& c : cases)
        for (const int length : { 1, 2, 257 })
        {
            INFO (c.name << ", " << length << " frames");
            KESMO_ZONE z = neutralZone();
            z.flt1_type = c.type1;
            z.flt2_type = c.type2;
            z.flt2_mode = c.parallel ? 1 : 0;
            z.flt1_cut_frq = { 0.3f, 0.0f };
            z.flt2_cut_frq = { 0.45f, 0.0f };
            z.flt1_res_amt = { 0.7f, 0.0f };
            z.flt2_res_amt = { 0.5f, 0.0f };
            z.flt1_drv_amt = { c.drive1, 0.0f };
            z.flt2_drv_amt = { c.drive2, 0.0f };
            setDestination (z.mod_lfo1_dest, z.mod_lfo1_dest_index, z.mod_lfo1_dest_mask, c.lfo1);
            setDestination (z.mod_lfo2_dest, z.mod_lfo2_dest_index, z.mod_lfo2_dest_mask, c.lfo2);
            z.mod_lfo1_amt = { 0.95f, 0.0f };
            z.mod_lfo2_amt = { 0.1f, 0.0f };
            M::ModulationBlock block;
            M::prepareModulation (block, z, z, 0.0f, 60, 100, 48000.0, 120.0f);
            const bool following = c.lfo1 != none;
            REQUIRE ((! following || M::canFollowAfter (block)));

            const auto setLfos = [&block] (int n)
            {
                block.lfoValue[0] = std::sin (0.03f * (float) n);
                block.lfoValue[1] = std::cos (0.07f * (float) n);
            };

            // Some history first, the same on both sides or not.
            Filter f1, f2;

            for (int n = 0; n < 100; ++n)
            {
                const float x = noise (random);
                float l = x, r = c.alikeStates ? x : noise (random);
                setLfos (n);
                M::filterFrame (block, f1, f2, 0.0f, 0.0f, l, r);
            }

            Filter g1 = f1, g2 = f2;
            std::vector<float> left ((size_t) length), right ((size_t) length);

            for (size_t n = 0; n < left.size(); ++n)
            {
                left[n] = noise (random);
                right[n] = c.stereo ? noise (random) : left[n];
            }

            std::vector<float> expectedLeft (left), expectedRight (right);
            std::vector<float> recorded (4 * left.size());
            const M::FilterInputs inputs { { recorded.data(), recorded.data() + length },
                                           { recorded.data() + 2 * length, recorded.data() + 3 * length } };

            for (int n = 0; n < length; ++n)
            {
                setLfos (100 + n);
                M::filterFrame (block, f1, f2, 0.0f, 0.0f, expectedLeft[(size_t) n], expectedRight[(size_t) n]);
                M::recordFilterInputs (block, 0.0f, 0.0f, inputs, n);
            }

            bool split;

            if (following)
            {
                split = M::filterBlockFollowing (block, g1, g2, left.data(), right.data(), c.stereo, inputs, length);
            }
            else
            {
                M::updateFilters (block, g1, g2, 0.0f, 0.0f);
                split = M::filterBlock (block, g1, g2, left.data(), right.data(), c.stereo, length);
            }

            CHECK (split == (c.stereo || ! c.alikeStates || c.type1 == M::filterOff || c.type2 == M::filterOff));
            const auto& resultRight = split ? right : left;
            int firstDifference = -1;

            for (size_t n = 0; n < left.size() && firstDifference < 0; ++n)
                if (left[n] != expectedLeft[n] || resultRight[n] != expectedRight[n])
                    firstDifference = (int) n;

            CHECK (firstDifference == -1);

            // The states, and the coefficients of the last frame.
            for (const auto& [mine, theirs] : { std::make_pair (&g1, &f1), std::make_pair (&g2, &f2) })
            {
                for (int ch = 0; ch < 2; ++ch)
                {
                    CHECK (mine->s1[ch] == theirs->s1[ch]);
                    CHECK (mine->s2[ch] == theirs->s2[ch]);
                }

                CHECK (mine->g == theirs->g);
                CHECK (mine->h == theirs->h);
                CHECK (mine->k == theirs->k);
                CHECK (mine->gain == theirs->gain);
                CHECK (mine->cutoffHz == theirs->cutoffHz);
                CHECK (mine->resonance == theirs->resonance);
            }
        }
}

//==================================================================================================
TEST_CASE ("The morph input moves every modulatable value", "[modulation]")
{
    // Wheel 0, velocity-to-morph 0.5 at velocity 127: m = 0.5.
    const float m = M::morphInput (0.0f, 1.0f, 0.5f);
    CHECK (m == 0.5f);
    CHECK (M::effectiveValue ({ 0.3f, 1.0f }, m) == Approx (0.8f));
    CHECK (M::effectiveValue ({ 0.3f, 0.0f }, m) == 0.3f);
    CHECK (M::effectiveValue ({ 0.3f, -1.0f }, m) == 0.0f);
    CHECK (M::effectiveValue ({ 0.9f, 1.0f }, m) == 1.0f);

    // The wheel and the velocity add, limited to 0..1.
    CHECK (M::morphInput (0.75f, 1.0f, 0.5f) == 1.0f);
    CHECK (M::morphInput (0.25f, 64.0f / 127.0f, 0.5f) == Approx (0.25f + 32.0f / 127.0f));
    CHECK (M::morphInput (std::numeric_limits<float>::quiet_NaN(), 1.0f, 0.5f) == 0.0f);

    // At a morph of exactly 0 the stored value stands as it is, even outside 0..1.
    CHECK (M::effectiveValue ({ 1.3f, 1.0f }, 0.0f) == 1.3f);
    CHECK (M::effectiveValue ({ -0.2f, 1.0f }, 0.0f) == -0.2f);

    // Through prepareModulation the morph reaches the filters' and the LFOs' values.
    KESMO_ZONE z = neutralZone();
    z.flt1_cut_frq = { 0.2f, 1.0f };
    z.flt2_res_amt = { 0.1f, 0.5f };
    z.mod_lfo1_rat = { 0.4f, -0.5f };
    z.mod_lfo2_amt = { 0.5f, 1.0f };
    M::ModulationBlock block;
    M::prepareModulation (block, z, z, 0.5f, 60, 127, 44100.0, 120.0f);
    CHECK (block.filters[0].cutoff == Approx (0.7f));
    CHECK (block.filters[1].resonance == Approx (0.35f));
    CHECK (block.lfos[0].rate == Approx (0.15f));
    CHECK (block.lfos[1].bipolar == Approx (0.5f));
}

TEST_CASE ("Modulation sums follow the destination masks and the amounts around 0.5", "[modulation]")
{
    KESMO_ZONE z = neutralZone();
    setDestination (z.amp_env_dest1, z.amp_env_dest1_index, z.amp_env_dest1_mask, M::destPitch);
    setDestination (z.amp_env_dest2, z.amp_env_dest2_index, z.amp_env_dest2_mask, M::destAmp);
    setDestination (z.mod_env_dest1, z.mod_env_dest1_index, z.mod_env_dest1_mask, M::destPan);
    setDestination (z.mod_lfo1_dest, z.mod_lfo1_dest_index, z.mod_lfo1_dest_mask, M::destLoopEnd);
    setDestination (z.mod_lfo2_dest, z.mod_lfo2_dest_index, z.mod_lfo2_dest_mask, M::destPitch);
    z.amp_env_dest1amt = { 1.0f, 0.0f };
    z.amp_env_dest2amt = { 1.0f, 0.0f };
    z.mod_env_dest1amt = { 0.0f, 0.0f };
    z.mod_lfo1_amt = { 0.25f, 0.0f };
    z.mod_lfo2_amt = { 0.5f, 0.0f };

    M::ModulationBlock block;
    M::prepareModulation (block, z, z, 0.0f, 60, 100, 44100.0, 120.0f);
    const float a = 0.8f, mEnv = 0.6f, v1 = -1.0f, v2 = 0.7f;

    struct Case
    {
        int destination;
        float expected;
    };

    const Case cases[] = {
        { M::destPitch, 0.5f * a },        // the amplitude envelope at amount 1; LFO 2 at 0.5 adds nothing
        { M::destAmp, 0.0f },              // envelopes never act on Amp
        { M::destPan, -0.5f * mEnv },      // the modulation envelope at amount 0
        { M::destLoopEnd, -0.25f * v1 },   // LFO 1 at amount 0.25: L = -0.25
        { M::destFilter1Frequency, 0.0f }, // nothing routed
        { M::destNone, 0.0f },
    };

    for (const auto& c : cases)
    {
        INFO ("destination " << c.destination);
        CHECK (M::modulationSum (block, c.destination, a, mEnv, v1, v2) == Approx (c.expected).margin (1.0e-7));
    }

    // A ramp re-derives the products from the zone copy.
    KESMO_ZONE copy = z;
    copy.amp_env_dest1amt = { 0.0f, 0.0f };
    M::updateRampedModulation (block, copy, 0.0f);
    CHECK (M::modulationSum (block, M::destPitch, 1.0f, 0.0f, 0.0f, 0.0f) == Approx (-0.5f));
}

TEST_CASE ("Filter destinations move the cutoff, resonance and drive of their own filter", "[modulation]")
{
    KESMO_ZONE z = neutralZone();
    z.flt1_type = z.flt2_type = M::filterLowpass;
    z.flt1_cut_frq = z.flt2_cut_frq = { 0.2f, 0.0f };
    z.mod_lfo1_amt = { 1.0f, 0.0f }; // L = 0.5

    struct Case
    {
        int destination;
        int filter;       // 0 or 1
        double cutoff;    // Hz
        double resonance; // 0..1
        double drive;     // 0..1
    };

    const double moved = M::cutoffHz (0.2f + 0.5f * 0.6f);
    const Case cases[] = {
        { M::destFilter1Frequency, 0, moved, 0.0, 0.0 },
        { M::destFilter1Resonance, 0, M::cutoffHz (0.2f), 0.3, 0.0 },
        { M::destFilter1Drive, 0, M::cutoffHz (0.2f), 0.0, 0.3 },
        { M::destFilter2Frequency, 1, moved, 0.0, 0.0 },
        { M::destFilter2Resonance, 1, M::cutoffHz (0.2f), 0.3, 0.0 },
        { M::destFilter2Drive, 1, M::cutoffHz (0.2f), 0.0, 0.3 },
    };

    for (const auto& c : cases)
    {
        setDestination (z.mod_lfo1_dest, z.mod_lfo1_dest_index, z.mod_lfo1_dest_mask, c.destination);
        M::ModulationBlock block;
        M::prepareModulation (block, z, z, 0.0f, 60, 100, 88200.0, 120.0f);
        block.lfoValue[0] = 0.6f;
        KesmoVoice::VoiceFilter filters[2];
        float l = 0.1f, r = 0.1f;
        M::filterFrame (block, filters[0], filters[1], 0.0f, 0.0f, l, r);

        INFO ("destination " << c.destination);
        const auto& target = filters[c.filter];
        const auto& still = filters[1 - c.filter];
        CHECK (target.cutoffHz == Approx (c.cutoff));
        CHECK (target.resonance == Approx (c.resonance));
        CHECK (target.drive == Approx (c.drive));
        CHECK (still.cutoffHz == Approx (M::cutoffHz (0.2f)));
        CHECK (still.resonance == 0.0);
        CHECK (still.drive == 0.0);
    }
}

//==================================================================================================
TEST_CASE ("LFO periods in Free and Sync mode", "[modulation]")
{
    struct Case
    {
        bool sync;
        float rate;
        double sampleRate;
        double expectedFrames; // per cycle
    };

    const Case cases[] = {
        { false, 1.0f, 44100.0, 200.0 },                     // 220.5 Hz
        { false, 1.0f, 176400.0, 800.0 },                    // 220.5 Hz at 4x
        { false, 0.5f, 88200.0, 88200.0 / (220.5 / 128.0) }, // 2^-7 of the top
        { true, 1.0f, 88200.0, 11025.0 },                    // one tick at 120 bpm: 8 Hz
        { true, 0.5f, 44100.0, 128.0 * 5512.5 },             // 128.5 ticks round to 128, ties to even
        { true, 0.0f, 88200.0, 256.0 * 11025.0 },            // 256 ticks
    };

    for (const auto& c : cases)
    {
        Lfo lfo;
        const float increment = c.sync ? M::syncLfoIncrement (c.rate, c.sampleRate, 120.0f)
                                       : M::freeLfoIncrement (lfo, c.rate, c.sampleRate);
        INFO ((c.sync ? "Sync" : "Free") << " rate " << c.rate << " at " << c.sampleRate);
        CHECK (2.0 / increment == Approx (c.expectedFrames).epsilon (1.0e-5));

        // Counted on a running saw where the cycle is short enough to run through.
        if (c.expectedFrames < 20000.0)
        {
            M::startLfo (lfo, 0.0f, 0);
            int wraps = 0, first = -1, last = -1;
            float previous = -1.0f;

            for (int n = 0; n < (int) (c.expectedFrames * 10.5); ++n)
            {
                const float value = M::stepLfo (lfo, M::lfoSaw, increment);

                if (value < previous)
                {
                    last = n;
                    first = first < 0 ? n : first;
                    ++wraps;
                }

                previous = value;
            }

            REQUIRE (wraps == 10);
            CHECK ((last - first) / 9.0 == Approx (c.expectedFrames).margin (1.0));
        }
    }

    // Rate 0 in Free mode: 0.0135 Hz.
    Lfo slow;
    CHECK (44100.0 * M::freeLfoIncrement (slow, 0.0f, 44100.0) / 2.0 == Approx (220.5 * std::pow (2.0, -14.0)));
    CHECK (slow.cachedRate == 0.0f);
}

TEST_CASE ("LFO shapes and start phases", "[modulation]")
{
    struct Point
    {
        float phase, sine, triangle, saw, square;
    };

    const Point points[] = {
        { -1.0f, -1.0f, 1.0f, -1.0f, -1.0f },      { -0.5f, 0.125f, 0.0f, -0.5f, -1.0f },
        { 0.0f, 1.0f, -1.0f, 0.0f, 1.0f },         { 0.5f, 0.125f, 0.0f, 0.5f, 1.0f },
        { 0.75f, -0.6171875f, 0.5f, 0.75f, 1.0f },
    };

    for (const auto& p : points)
    {
        INFO ("phase " << p.phase);
        CHECK (M::lfoShape (M::lfoSine, p.phase) == Approx (p.sine));
        CHECK (M::lfoShape (M::lfoTriangle, p.phase) == Approx (p.triangle));
        CHECK (M::lfoShape (M::lfoSaw, p.phase) == Approx (p.saw));
        CHECK (M::lfoShape (M::lfoSquare, p.phase) == Approx (p.square));
    }

    // The first frame of a note sits at the start phase (plus one tiny step).
    const float tiny = 1.0e-6f;

    struct Start
    {
        float startPhase;
        int type;
        float value;
    };

    const Start starts[] = {
        { 0.0f, M::lfoSine, -1.0f },   { 0.0f, M::lfoTriangle, 1.0f }, { 0.0f, M::lfoSaw, -1.0f },
        { 0.0f, M::lfoSquare, -1.0f }, { 0.5f, M::lfoSine, 1.0f },     { -0.3f, M::lfoSaw, -1.0f },
    };

    for (const auto& s : starts)
    {
        Lfo lfo;
        lfo.cyclePhase = 0.4f;
        lfo.currentValue = 0.9f;
        lfo.delayCounter = 17;
        M::startLfo (lfo, s.startPhase, 0);
        CHECK (lfo.delayCounter == 0);
        CHECK (lfo.currentValue == 0.0f);
        CHECK (M::stepLfo (lfo, s.type, tiny) == Approx (s.value).margin (1.0e-4));
    }

    // "Free Run" keeps the phase and value of the previous note.
    Lfo running;
    running.cyclePhase = 0.4f;
    running.currentValue = 0.9f;
    running.delayCounter = 17;
    M::startLfo (running, 1.0f, 1234);
    CHECK (running.cyclePhase == 0.4f);
    CHECK (running.currentValue == 0.9f);
    CHECK (running.delayCounter == 0);
    const uint32_t afterStart = KesmoVoice::nextRandom();
    KesmoVoice::seedRandom (1234);
    CHECK (afterStart == KesmoVoice::nextRandom());

    // A type outside 0..4 holds its value and keeps the phase moving.
    Lfo odd;
    M::startLfo (odd, 0.25f, 0);
    odd.currentValue = 0.3f;

    for (const int bad : { 5, -1, 1000 })
    {
        CHECK (M::stepLfo (odd, bad, 0.1f) == 0.3f);
        CHECK (std::isfinite (odd.cyclePhase));
    }
}

TEST_CASE ("The Random LFO draws from the generator seeded by its start phase, at each wrap", "[modulation]")
{
    const float startPhase = 0.3f;
    Lfo lfo;
    M::startLfo (lfo, startPhase, 0);

    std::vector<float> drawn;
    float previous = lfo.currentValue;

    for (int n = 0; n < 1000; ++n)
    {
        const float value = M::stepLfo (lfo, M::lfoRandom, 0.05f);

        if (value != previous)
            drawn.push_back (value);

        previous = value;
    }

    // 1000 frames of 0.05 from phase -0.4: the first wrap after 28 frames, then one every 40.
    REQUIRE (drawn.size() >= 24);
    REQUIRE (drawn.size() <= 26);
    KesmoVoice::seedRandom ((uint32_t) std::nearbyint ((double) startPhase * 2147483648.0));

    for (const float value : drawn)
        CHECK (value == 2.0f * ((float) KesmoVoice::nextRandom() * 4.656613e-10f) - 1.0f);
}

TEST_CASE ("LFO delays in Free and Sync mode", "[modulation]")
{
    struct Case
    {
        bool sync;
        float delay;
        double sampleRate;
        int expectedFrames;
    };

    const Case cases[] = {
        { false, 0.0f, 44100.0, 0 },          { false, 0.5f, 44100.0, 44100 }, // 0.5^4 x 16 s = 1 s
        { false, 1.0f, 88200.0, 16 * 88200 },                                  // 16 s
        { false, 3.0f, 88200.0, 16 * 88200 },                                  // a stored value past 1 stops at the top
        { true, 0.0f, 88200.0, 11025 },                                        // even 0 waits one tick
        { true, 1.0f, 44100.0, 1411200 },                                      // 256 ticks of 5512.5 frames
    };

    for (const auto& c : cases)
    {
        Lfo lfo;
        const int frames =
            c.sync ? M::syncLfoDelay (c.delay, c.sampleRate, 120.0f) : M::freeLfoDelay (lfo, c.delay, c.sampleRate);
        INFO ((c.sync ? "Sync" : "Free") << " delay " << c.delay << " at " << c.sampleRate);
        CHECK (frames == c.expectedFrames);
    }

    // Through the block: a delayed LFO on Amp with amount 1 holds the gain at 0.5, then swings 0..1.
    KESMO_ZONE z = neutralZone();
    setDestination (z.mod_lfo1_dest, z.mod_lfo1_dest_index, z.mod_lfo1_dest_mask, M::destAmp);
    z.mod_lfo1_type = M::lfoSquare;
    z.mod_lfo1_amt = { 1.0f, 0.0f };
    z.mod_lfo1_rat = { 1.0f, 0.0f };
    z.mod_lfo1_del = { 0.25f, 0.0f }; // 0.25^4 x 16 s = 62.5 ms
    M::ModulationBlock block;
    M::prepareModulation (block, z, z, 0.0f, 60, 100, 44100.0, 120.0f);
    Lfo lfo1, lfo2;
    M::startLfo (lfo1, 0.0f, 0);
    const int delayFrames = (int) std::nearbyint (0.0625 * 44100.0);
    float low = 1.0f, high = 0.0f;

    for (int n = 0; n < delayFrames + 400; ++n)
    {
        M::stepLfos (block, lfo1, lfo2);

        if (n < delayFrames)
        {
            REQUIRE (block.ampFactor == 0.5f);
            REQUIRE (block.lfoValue[0] == 0.0f);
        }
        else
        {
            low = std::min (low, block.ampFactor);
            high = std::max (high, block.ampFactor);
        }
    }

    CHECK (low == 0.0f);
    CHECK (high == 1.0f);
    CHECK (lfo2.cyclePhase == 0.0f); // an LFO without destination does not move
}

TEST_CASE ("An LFO's Free delay follows a new rate and a return from Sync", "[modulation]")
{
    SECTION ("the same delay value at another internal rate (new output rate or oversampling)")
    {
        Lfo lfo;
        CHECK (M::freeLfoDelay (lfo, 0.5f, 44100.0) == 44100);
        CHECK (M::freeLfoDelay (lfo, 0.5f, 176400.0) == 176400);
        CHECK (M::freeLfoDelay (lfo, 0.5f, 88200.0) == 88200);
    }

    SECTION ("Sync, then Free with the same delay value")
    {
        KESMO_ZONE z = neutralZone();
        setDestination (z.mod_lfo1_dest, z.mod_lfo1_dest_index, z.mod_lfo1_dest_mask, M::destAmp);
        z.mod_lfo1_del = { 0.3f, 0.0f };
        z.mod_lfo1_syn = 1;
        M::ModulationBlock block;
        M::prepareModulation (block, z, z, 0.0f, 60, 100, 44100.0, 120.0f);
        Lfo lfo1, lfo2;
        M::startLfo (lfo1, 0.0f, 0);
        M::stepLfos (block, lfo1, lfo2);
        CHECK (lfo1.delayFrames == M::syncLfoDelay (0.3f, 44100.0, 120.0f));

        z.mod_lfo1_syn = 0;
        M::prepareModulation (block, z, z, 0.0f, 60, 100, 44100.0, 120.0f);
        M::stepLfos (block, lfo1, lfo2);
        // 0.3^4 x 16 s
        CHECK (lfo1.delayFrames == (int) std::nearbyint (0.3f * 0.3f * 0.3f * 0.3f * 16.0f * 44100.0f));
    }
}

TEST_CASE ("An LFO on the other LFO's rate changes its speed", "[modulation]")
{
    KESMO_ZONE z = neutralZone();
    setDestination (z.mod_lfo1_dest, z.mod_lfo1_dest_index, z.mod_lfo1_dest_mask, M::destLfo2Rate);
    setDestination (z.mod_lfo2_dest, z.mod_lfo2_dest_index, z.mod_lfo2_dest_mask, M::destPitch);
    z.mod_lfo1_type = M::lfoSquare;
    z.mod_lfo1_rat = { 0.0f, 0.0f }; // so slow that it stays on its first half
    z.mod_lfo1_amt = { 1.0f, 0.0f };
    z.mod_lfo2_rat = { 0.8f, 0.0f };
    z.mod_lfo2_amt = { 1.0f, 0.0f };

    M::ModulationBlock block;
    M::prepareModulation (block, z, z, 0.0f, 60, 100, 44100.0, 120.0f);
    Lfo lfo1, lfo2;
    M::startLfo (lfo1, 0.0f, 0); // square at -1: LFO 2's rate drops by 0.5
    M::startLfo (lfo2, 0.0f, 0);
    M::stepLfos (block, lfo1, lfo2);
    M::stepLfos (block, lfo1, lfo2);

    Lfo reference;
    const float slowed = M::freeLfoIncrement (reference, 0.3f, 44100.0);
    CHECK (lfo2.cyclePhase == Approx (-1.0f + 2.0f * slowed).margin (1.0e-6));
}

//==================================================================================================
// The same pieces inside a voice.

namespace
{
/** A prepared voice on one program; render() keeps the output-rate main pair. */
struct ModulationRig
{
    explicit ModulationRig (int os = 1, int block = 441)
        : oversampling (os), blockSize (block), work (10, os * block + 16), out (2, block)
    {
        voice.prepareToPlay (44100.0 * os, block * os, juce::jlimit (2, 4, os), os);
    }

    void trigger (int key = 60, int velocity = 127)
    {
        voice.trigger (&program, 0, key, velocity, key, 127, false, 0.0f, 0.0f, 0, 0);
    }

    void render (int numFrames, float wheel = 0.0f)
    {
        for (int done = 0; done < numFrames; done += blockSize)
        {
            out.clear();
            work.clear();
            KesmoVoiceBuffers b {};
            b.mainL = out.getWritePointer (0);
            b.mainR = out.getWritePointer (1);
            b.voiceL = work.getWritePointer (0);
            b.voiceR = work.getWritePointer (1);
            b.chorusL = work.getWritePointer (2);
            b.chorusR = work.getWritePointer (3);
            b.delayL = work.getWritePointer (4);
            b.delayR = work.getWritePointer (5);
            b.reverbL = work.getWritePointer (6);
            b.reverbR = work.getWritePointer (7);
            voice.process (&program, b, midi, blockSize * oversampling, 0.0f, wheel, false, 120.0f, 0, oversampling);

            for (int k = 0; k < blockSize; ++k)
            {
                left.push_back (b.mainL[k]);
                right.push_back (b.mainR[k]);
            }
        }
    }

    int oversampling, blockSize;
    KESMO_PROGRAM program;
    KesmoVoice voice;
    KesmoMidiManager midi;
    juce::AudioBuffer<float> work, out;
    std::vector<float> left, right;
};

/** A looped mono sine of `frequency` Hz at 44100 Hz, root key 60, amplitude `level`. */
KESMO_ZONE* addLoopedSine (KESMO_PROGRAM& program, double frequency, float level = 1.0f)
{
    auto* z = TestPrograms::addSineZone (program, frequency, 44100, 44100);
    const int period = (int) std::lround (44100.0 / frequency);
    z->loop_mode = 1;
    z->loop_start = 0;
    z->loop_end = 44100 / period * period;
    z->midi_root_key = 60;

    for (int i = 0; i < z->num_samples; ++i)
        z->ppwavedata[0][KESMO_ZONE::guardSamples + i] *= level;

    return z;
}

double peak (const std::vector<float>& x, size_t start)
{
    double p = 0.0;

    for (size_t i = start; i < x.size(); ++i)
        p = std::max (p, (double) std::abs (x[i]));

    return p;
}

double risingFrequency (const std::vector<float>& x, size_t start)
{
    double first = -1.0, last = -1.0;
    int crossings = 0;

    for (size_t i = start + 1; i < x.size(); ++i)
        if (x[i - 1] < 0.0f && x[i] >= 0.0f)
        {
            const double t = (double) i - 1.0 + x[i - 1] / (x[i - 1] - x[i]);
            first = first < 0.0 ? t : first;
            last = t;
            ++crossings;
        }

    return crossings > 1 ? (crossings - 1) / (last - first) * 44100.0 : 0.0;
}
} // namespace

TEST_CASE ("Each modulation destination moves what it names", "[modulation]")
{
    // The amplitude envelope, held at 1 in its sustain, sends 0.5 x its level to one destination at a
    // time (amount 1); amount 0.5 is the unmodulated reference.
    enum Measure
    {
        frequency,
        level,
        leftLevel,
        lowestLoopValue,
        highestLoopValue,
    };

    struct Case
    {
        int destination;
        Measure measure;
        double unmodulated, modulated;
        double tolerance; // absolute
    };

    // A lowpass at 20 Hz lets nothing of 2205 Hz through; moved to 0.5 (5527.5 Hz), its closed form.
    const double opened = expectedMagnitude (M::filterLowpass, 5527.5, 0.0, false, 44100.0, 2205.0);
    const double q = 0.35 + 63.65 * 0.25; // resonance 0.5

    const Case c = GENERATE_COPY (Case { M::destPitch, frequency, 441.0, 4 * 441.0, 0.5 },
                                  Case { M::destFilter1Frequency, level, 0.0, opened, 0.005 },
                                  Case { M::destFilter2Frequency, level, 0.0, opened, 0.005 },
                                  Case { M::destFilter1Resonance, level, 0.35, q, 0.02 * q },
                                  Case { M::destFilter2Resonance, level, 0.35, q, 0.02 * q },
                                  Case { M::destFilter1Drive, level, 1.0, 0.5, 0.002 },
                                  Case { M::destFilter2Drive, level, 1.0, 0.5, 0.002 },
                                  Case { M::destPan, leftLevel, std::sqrt (0.5), 0.0, 1.0e-4 },
                                  Case { M::destLoopStart, lowestLoopValue, 1000.0, 1500.0, 2.0 },
                                  Case { M::destLoopEnd, highestLoopValue, 2000.0, 2500.0, 2.0 });

    CAPTURE (c.destination);

    // The resonance cases play a small sine: the ringing filter stays in its linear range.
    const bool ringing = c.destination == M::destFilter1Resonance || c.destination == M::destFilter2Resonance;

    // The sine as the voice plays it without filters (the interpolator softens it a little), at the
    // centre pan.
    const auto dryPeak = [] (float amplitude)
    {
        ModulationRig rig;
        addLoopedSine (rig.program, 2205.0, amplitude);
        rig.trigger();
        rig.render (44100 / 4);
        return peak (rig.left, 44100 / 8);
    };
    const double dry = dryPeak (ringing ? 0.01f : 1.0f);

    for (const bool modulated : { false, true })
    {
        ModulationRig rig;
        KESMO_ZONE* z;

        if (c.measure == lowestLoopValue || c.measure == highestLoopValue)
        {
            // Each frame holds its own index: the loop's reach shows in the values played.
            z = TestPrograms::addZone (rig.program, 1, 4000, 44100, [] (int, int i) { return (float) i; });
            z->loop_mode = 1;
            z->loop_start = 1000;
            z->loop_end = 2000;
            z->midi_root_key = 60;
        }
        else
        {
            z = addLoopedSine (rig.program, c.measure == frequency ? 441.0 : 2205.0, ringing ? 0.01f : 1.0f);
        }

        const bool first = c.destination <= M::destFilter1Drive;
        auto& type = first ? z->flt1_type : z->flt2_type;
        auto& cutoff = first ? z->flt1_cut_frq : z->flt2_cut_frq;

        switch (c.destination)
        {
            case M::destFilter1Frequency:
            case M::destFilter2Frequency:
                type = M::filterLowpass;
                cutoff = { 0.0f, 0.0f }; // 20 Hz; modulated to 0.5, 5527.5 Hz
                break;
            case M::destFilter1Resonance:
            case M::destFilter2Resonance:
                type = M::filterLowpass;
                cutoff = { std::sqrt ((2205.0f - 20.0f) / 22030.0f), 0.0f }; // at the sine
                break;
            case M::destFilter1Drive:
            case M::destFilter2Drive:
                type = M::filterPeaking; // flat at resonance 0: only the drive shapes the level
                break;
            default:
                break;
        }

        z->amp_env_sus = { 1.0f, 0.0f };
        setDestination (z->amp_env_dest1, z->amp_env_dest1_index, z->amp_env_dest1_mask, c.destination);
        z->amp_env_dest1amt = { modulated ? 1.0f : 0.5f, 0.0f };

        rig.trigger();
        rig.render (44100 / 2);
        const size_t settled = 44100 / 4;
        double measured = 0.0;

        switch (c.measure)
        {
            case frequency:
                measured = risingFrequency (rig.left, settled);
                break;
            case level:
                // Relative to the sine's level, at the centre pan.
                measured = peak (rig.left, settled) / dry;
                break;
            case leftLevel:
                measured = peak (rig.left, settled) / dry * std::sqrt (0.5);
                break;
            case lowestLoopValue:
                measured = *std::min_element (rig.left.begin() + (long) settled, rig.left.end()) / std::sqrt (0.5);
                break;
            case highestLoopValue:
                measured = *std::max_element (rig.left.begin() + (long) settled, rig.left.end()) / std::sqrt (0.5);
                break;
        }

        double expected = modulated ? c.modulated : c.unmodulated;

        // Drive 0.5 maps an input of 1 to 0.5; the sine's peak, a little under 1, to its own curve point.
        if (modulated && (c.destination == M::destFilter1Drive || c.destination == M::destFilter2Drive))
        {
            const double x = dry / std::sqrt (0.5);
            expected = M::driveCurve (x * 6.25) * 0.5 / M::driveCurve (6.25) / x;
        }

        INFO ((modulated ? "modulated" : "unmodulated") << ": measured " << measured << ", expected " << expected);
        CHECK (std::abs (measured - expected) <= c.tolerance);
    }
}

namespace
{
/** A held DC zone (looped), hard left, so the left output is the voice's gain. */
KESMO_ZONE* addHeldDc (KESMO_PROGRAM& program)
{
    auto* z = TestPrograms::addZone (program, 1, 4000, 44100, [] (int, int) { return 1.0f; });
    z->loop_mode = 1;
    z->loop_start = 2000;
    z->loop_end = 3992;
    z->midi_root_key = 60;
    z->set_mp_pan (-100);
    z->amp_env_sus = { 1.0f, 0.0f };
    return z;
}

/** Frames between the switches of a square gain, averaged, from frame `start`. */
double meanSwitchDistance (const std::vector<float>& x, size_t start)
{
    long first = -1, last = -1, count = 0;

    for (size_t i = start + 1; i < x.size(); ++i)
        if ((x[i - 1] > 0.5f) != (x[i] > 0.5f))
        {
            first = first < 0 ? (long) i : first;
            last = (long) i;
            ++count;
        }

    return count > 1 ? (double) (last - first) / (double) (count - 1) : 0.0;
}
} // namespace

TEST_CASE ("A voice's LFO on Amp: delay at half gain, then a square of the set period", "[modulation]")
{
    struct Case
    {
        int sync;
        float rate;
        float envelopeToRate; // amount of the modulation envelope's slot on "Lfo 1 Rate"
        double halfPeriod;    // frames
    };

    const Case c = GENERATE (Case { 0, 0.75f, 0.5f, 22050.0 / (220.5 * std::pow (2.0, -3.5)) },
                             Case { 0, 0.75f, 1.0f, 100.0 }, // the rate moved to its top: 220.5 Hz
                             Case { 1, 1.0f, 0.5f, 5512.5 / 2.0 });
    CAPTURE (c.sync, c.rate, c.envelopeToRate);

    ModulationRig rig;
    auto* z = addHeldDc (rig.program);
    setDestination (z->mod_lfo1_dest, z->mod_lfo1_dest_index, z->mod_lfo1_dest_mask, M::destAmp);
    // The modulation envelope, held at 1, moves the rate; the amplitude envelope would hear the LFO's
    // own gain.
    setDestination (z->mod_env_dest1, z->mod_env_dest1_index, z->mod_env_dest1_mask, M::destLfo1Rate);
    z->mod_env_dest1amt = { c.envelopeToRate, 0.0f };
    z->mod_env_sus = { 1.0f, 0.0f };
    z->mod_lfo1_type = M::lfoSquare;
    z->mod_lfo1_syn = c.sync;
    z->mod_lfo1_rat = { c.rate, 0.0f };
    z->mod_lfo1_amt = { 1.0f, 0.0f };
    z->mod_lfo1_phs = { 0.0f, 0.0f };
    z->mod_lfo1_del = { 0.25f, 0.0f }; // Free: 62.5 ms; Sync: 64 ticks

    rig.trigger();
    rig.render (44100);

    const int delay = c.sync != 0 ? (int) (64 * 5512.5) : 2756;
    const int lastDelayFrame = std::min (delay, (int) rig.left.size()) - 1;
    CHECK (rig.left[100] == Approx (0.5f));
    CHECK (rig.left[(size_t) lastDelayFrame] == Approx (0.5f));

    if (delay + 4 * c.halfPeriod < rig.left.size())
    {
        CHECK (rig.left[(size_t) delay + 1] == 1.0f); // the square starts at -1: full gain
        CHECK (meanSwitchDistance (rig.left, (size_t) delay + 1) == Approx (c.halfPeriod).margin (1.0));
        CHECK (peak (rig.left, (size_t) delay) == Approx (1.0f));
    }
}

TEST_CASE ("A voice's morph input and parameter ramp reach the filters", "[modulation]")
{
    ModulationRig rig;
    auto* z = addHeldDc (rig.program);
    z->flt1_type = M::filterLowpass;
    z->flt1_cut_frq = { 0.0f, 1.0f };
    z->vel_mod = 0.5f;

    // Wheel 0.25 plus velocity 127 x 0.5: the cutoff value 0 moves to 0.75.
    rig.trigger (60, 127);
    rig.render (441, 0.25f);
    CHECK (rig.voice.filter1.cutoffHz == M::cutoffHz (0.75f));

    // A cutoff change glides over 20 ms (882 frames) one-pole, then steps to the target.
    z->flt1_cut_frq = { 0.2f, 0.0f };
    rig.voice.startParameterRamp();
    rig.render (3 * 441);
    REQUIRE (rig.voice.filter1.cutoffHz == M::cutoffHz (0.2f));

    z->flt1_cut_frq = { 0.8f, 0.0f };
    rig.voice.startParameterRamp();
    REQUIRE (rig.voice.rampCountdown == 882);

    const auto covered = [] (int n) { return 1.0 - std::pow (1.0 - 1.0 / 882.0, n); };
    rig.render (441);
    CHECK (rig.voice.zone.flt1_cut_frq.value == Approx (0.2 + 0.6 * covered (441)).epsilon (1.0e-4));
    CHECK (rig.voice.filter1.cutoffHz == M::cutoffHz (rig.voice.zone.flt1_cut_frq.value));
    rig.render (441);
    CHECK (rig.voice.rampCountdown == 0);
    CHECK (rig.voice.zone.flt1_cut_frq.value == Approx (0.2 + 0.6 * (1.0 - std::exp (-1.0))).epsilon (1.0e-3));
    rig.render (441);
    CHECK (rig.voice.filter1.cutoffHz == M::cutoffHz (0.8f));
}

TEST_CASE ("A voice with both filters and both LFOs on every destination stays finite", "[modulation]")
{
    const int oversampling = GENERATE (1, 2, 4);
    ModulationRig rig (oversampling, 256);
    auto* z = addLoopedSine (rig.program, 441.0);
    z->flt1_type = M::filterBandpass2;
    z->flt2_type = M::filterPeaking;
    z->flt2_mode = 1;
    z->flt1_res_amt = z->flt2_res_amt = { 1.0f, 0.0f };
    z->flt1_drv_amt = { 1.0f, 0.0f };
    z->flt1_kbd_trk = z->flt1_vel_trk = 1.0f;
    z->mod_lfo1_type = M::lfoRandom;
    z->mod_lfo2_type = 77; // no such shape: holds its value
    z->mod_lfo1_rat = z->mod_lfo2_rat = { 1.0f, 0.0f };
    z->mod_lfo1_amt = z->mod_lfo2_amt = { 1.0f, 0.0f };
    z->amp_env_dest1amt = z->amp_env_dest2amt = { 0.0f, 0.0f };
    z->mod_env_dest1amt = z->mod_env_dest2amt = { 1.0f, 0.0f };

    std::vector<float> all;

    for (int d = 1; d <= 13; ++d)
    {
        setDestination (z->mod_lfo1_dest, z->mod_lfo1_dest_index, z->mod_lfo1_dest_mask, d);
        setDestination (z->mod_lfo2_dest, z->mod_lfo2_dest_index, z->mod_lfo2_dest_mask, 14 - d);
        setDestination (z->amp_env_dest1, z->amp_env_dest1_index, z->amp_env_dest1_mask, d);
        setDestination (z->mod_env_dest2, z->mod_env_dest2_index, z->mod_env_dest2_mask, 1 + d % 13);
        rig.left.clear();
        rig.trigger (60 + d, 127);
        rig.render (4096, d / 13.0f);
        CAPTURE (d);
        REQUIRE (std::all_of (rig.left.begin(), rig.left.end(), [] (float v) { return std::isfinite (v); }));
        REQUIRE (peak (rig.left, 0) < 100.0);
    }
}
