// The frequency shifter: carriers, the half-band filter in both forms, and measured shifts with the
// image of the other sideband.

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

// The amplitude of the component at an integer frequency over exactly one second (whole periods of
// every integer frequency, so no window is needed).
double amplitudeAt (const std::vector<double>& x, size_t from, double frequency, double rate)
{
    std::complex<double> sum = 0.0;
    const size_t length = (size_t) rate;
    const double w = 2.0 * pi * frequency / rate;

    for (size_t n = 0; n < length; ++n)
        sum += x[from + n] * std::polar (1.0, -w * (double) n);

    return 2.0 * std::abs (sum) / (double) length;
}

double toDb (double x)
{
    return 20.0 * std::log10 (x);
}

// |H| of the three direct-form sections at a frequency.
double directFormMagnitude (const Dravo::FreqShifterHalfbandFilter& filter, double frequency, double rate)
{
    const std::complex<double> zi = std::polar (1.0, -2.0 * pi * frequency / rate);
    double magnitude = 1.0;

    for (int s = 0; s < 3; ++s)
    {
        const auto& section = filter.getSection (s);
        std::complex<double> num = 0.0, den = 0.0, power = 1.0;

        for (int j = 0; j <= 8; ++j)
        {
            num += section.getNumerator()[j] * power;
            den += section.getDenominator()[j] * power;
            power *= zi;
        }

        magnitude *= std::abs (num / den);
    }

    return magnitude;
}

struct BandEdges
{
    double worstPassbandDeviation, stopbandEdge, highestStopband;
};

// Ripple below the cutoff and the highest magnitude above the first frequency 95 dB down.
template <typename Magnitude>
BandEdges measureHalfband (Magnitude&& magnitudeDb, double rate)
{
    BandEdges e { 0.0, -1.0, -400.0 };

    for (double f = 1.0; f < 0.2499 * rate; f += 5.0)
        e.worstPassbandDeviation = std::max (e.worstPassbandDeviation, std::abs (magnitudeDb (f)));

    for (double f = 0.25 * rate; f < 0.5 * rate; f += 2.0)
    {
        const double db = magnitudeDb (f);

        if (e.stopbandEdge < 0.0 && db <= -95.0)
            e.stopbandEdge = f;

        if (e.stopbandEdge > 0.0)
            e.highestStopband = std::max (e.highestStopband, db);
    }

    return e;
}
} // namespace

//==============================================================================
TEST_CASE ("Frequency shifter: carriers from the shift and the rate", "[dravo][shifter]")
{
    struct Case
    {
        double shift, first, second;
    };
    const Case cases[] = { { 0.0, 11025.0, 11025.0 }, { 100.0, 11025.0, 11125.0 }, { -100.0, 11125.0, 11025.0 } };

    for (const auto& c : cases)
    {
        CAPTURE (c.shift);
        Dravo::FrequencyShifter shifter;
        shifter.setFrequencyShift (c.shift);
        CHECK (shifter.getOscillator (0).getFrequency() == c.first);
        CHECK (shifter.getOscillator (1).getFrequency() == c.first);
        CHECK (shifter.getOscillator (2).getFrequency() == c.second);
        CHECK (shifter.getOscillator (3).getFrequency() == c.second);
    }

    Dravo::FrequencyShifter shifter;
    shifter.setFrequencyShift (std::numeric_limits<double>::quiet_NaN());
    CHECK (shifter.getFrequencyShift() == 0.0);

    // Cosines start at phase pi/2, sines at 0.
    for (int i = 0; i < 4; ++i)
    {
        auto oscillator = shifter.getOscillator (i);
        CHECK (oscillator.getSample() == Approx (i % 2 == 0 ? 1.0 : 0.0).margin (1e-12));
    }

    // A new rate keeps the carriers until they are set up again.
    shifter.setSampleRate (48000.0);
    shifter.setSampleRate (-1.0);
    CHECK (shifter.getSampleRate() == 48000.0);
    CHECK (shifter.getOscillator (0).getFrequency() == 11025.0);
    shifter.setupOscillators();
    CHECK (shifter.getOscillator (0).getFrequency() == 12000.0);
}

TEST_CASE ("Frequency shifter: half-band filter in cascade and direct form", "[dravo][shifter]")
{
    const double rate = 44100.0;
    Dravo::FrequencyShifter shifter;
    const auto& cascade = shifter.getFilter (0);
    CHECK (cascade.getNumStages() == 12);

    const auto fromCascade = measureHalfband (
        [&] (double f)
        {
            double m;
            cascade.getMagnitudeResponse (&f, &m, 1, true);
            return m + 20.0 * std::log10 (cascade.getGlobalGainFactor());
        },
        rate);
    CHECK (fromCascade.worstPassbandDeviation <= 0.1 + 1e-6);
    CHECK (fromCascade.stopbandEdge < 0.27 * rate);
    CHECK (fromCascade.highestStopband == Approx (-95.0).margin (0.1));

    Dravo::FreqShifterHalfbandFilter direct;
    const auto fromDirect =
        measureHalfband ([&] (double f) { return toDb (directFormMagnitude (direct, f, rate)); }, rate);
    CHECK (fromDirect.worstPassbandDeviation <= 0.1 + 1e-6);
    CHECK (fromDirect.highestStopband == Approx (-95.0).margin (0.1));

    // The direct form runs as designed: a steady sine in the passband passes, one in the stopband
    // does not, and the impulse response dies away.
    const double passGain =
        FilterTestHelpers::steadySineGain ([&] (double x) { return direct.getSample (x); }, 5000.0, rate);
    CHECK (std::abs (toDb (passGain)) <= 0.1 + 1e-3);
    direct.reset();
    const double stopGain =
        FilterTestHelpers::steadySineGain ([&] (double x) { return direct.getSample (x); }, 15000.0, rate);
    CHECK (toDb (stopGain) < -94.0);
    direct.reset();
    // Its impulse response follows the cascade's.
    Dravo::EngineersFilter cascadeCopy;
    Dravo::FrequencyShifter::designHalfbandFilter (cascadeCopy);
    double worst = 0.0;

    for (int n = 0; n < 4000; ++n)
    {
        const double x = n == 0 ? 1.0 : 0.0;
        worst = std::max (worst, std::abs (direct.getSample (x) - cascadeCopy.getSample (x)));
    }

    CHECK (worst < 1.0e-6);

    // The rounded sections stay stable: over five seconds the impulse response keeps following the
    // cascade's and dies away with it (the slowest pole, at radius 0.99982, takes about 5500 samples
    // per neper), and a million samples of noise stay bounded.
    direct.reset();
    cascadeCopy.reset();
    double drift = 0.0, tail = 0.0;

    for (int n = 0; n < 220500; ++n)
    {
        const double x = n == 0 ? 1.0 : 0.0;
        const double y = direct.getSample (x);
        drift = std::max (drift, std::abs (y - cascadeCopy.getSample (x)));

        if (n >= 200000)
            tail = std::max (tail, std::abs (y));
    }

    CHECK (drift < 1.0e-6);
    CHECK (tail < 1.0e-15);

    direct.reset();
    const auto input = FilterTestHelpers::noise (1 << 16);
    double peak = 0.0;

    for (int n = 0; n < 1000000; ++n)
        peak = std::max (peak, std::abs (direct.getSample (input[(size_t) n & 0xffff])));

    CHECK (peak < 4.0);
}

TEST_CASE ("Frequency shifter moves partials by the shift, the image stays 90 dB down", "[dravo][shifter]")
{
    const double rate = 44100.0;

    for (double frequency : { 1000.0, 5000.0 })
        for (double shift : { 100.0, -100.0 })
        {
            CAPTURE (frequency, shift);
            Dravo::FrequencyShifterStereo shifter;
            shifter.setFrequencyShift (shift);
            const size_t settle = 8192, length = settle + (size_t) rate;
            std::vector<double> left (length), right (length);

            for (size_t n = 0; n < length; ++n)
            {
                double l = std::sin (2.0 * pi * frequency * (double) n / rate), r = 0.5 * l;
                shifter.getSampleFrameStereo (&l, &r);
                left[n] = l;
                right[n] = r;
            }

            const double wanted = amplitudeAt (left, settle, frequency + shift, rate);
            CHECK (wanted == Approx (1.0).margin (0.02));
            CHECK (toDb (amplitudeAt (left, settle, frequency - shift, rate) / wanted) < -90.0);
            CHECK (toDb (amplitudeAt (left, settle, frequency, rate) / wanted) < -90.0);
            CHECK (amplitudeAt (right, settle, frequency + shift, rate) == Approx (0.5).margin (0.01));
        }
}

TEST_CASE ("Frequency shifter: finite at extreme shifts, reset clears the filters", "[dravo][shifter]")
{
    const auto input = FilterTestHelpers::noise (20000);

    for (double shift : { 22050.0, -22050.0, 1.0e9, -1.0e-9 })
    {
        CAPTURE (shift);
        Dravo::FrequencyShifter shifter;
        shifter.setFrequencyShift (shift);
        CHECK (FilterTestHelpers::runsFinite (input, 20000, [&] (double x) { return shifter.getSample (x); }));
    }

    Dravo::FrequencyShifter shifter;
    shifter.setFrequencyShift (50.0);

    for (double x : input)
        shifter.getSample (x);

    shifter.reset();

    for (int n = 0; n < 100; ++n)
        REQUIRE (shifter.getSample (0.0) == 0.0);
}
