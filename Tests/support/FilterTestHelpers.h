#pragma once

// Helpers of the filter tests: test signals, impulse responses and their spectra.

#include <algorithm>
#include <cmath>
#include <complex>
#include <random>
#include <vector>

namespace FilterTestHelpers
{
constexpr double pi = 3.14159265358979323846;

/** Uniform noise in -1..1 from a fixed seed. */
inline std::vector<double> noise (int length, unsigned seed = 7)
{
    std::mt19937 generator (seed);
    std::uniform_real_distribution<double> distribution (-1.0, 1.0);
    std::vector<double> out ((size_t) length);

    for (auto& x : out)
        x = distribution (generator);

    return out;
}

/** The first length outputs of process (double -> double) for a unit impulse. */
template <typename Process>
std::vector<double> impulseResponse (size_t length, Process&& process)
{
    std::vector<double> h (length);

    for (size_t n = 0; n < length; ++n)
        h[n] = process (n == 0 ? 1.0 : 0.0);

    return h;
}

/** |sum h[n] e^(-j w n)| at a frequency, in the units of the rate. */
inline double spectrumMagnitude (const std::vector<double>& h, double frequency, double rate)
{
    std::complex<double> sum = 0.0;
    const double w = 2.0 * pi * frequency / rate;

    for (size_t n = 0; n < h.size(); ++n)
        sum += h[n] * std::polar (1.0, -w * (double) n);

    return std::abs (sum);
}

/** |H| at omega of y = b0 x + b1 x1 + b2 x2 + a1 y1 + a2 y2, evaluated directly. */
inline double stageMagnitude (double b0, double b1, double b2, double a1, double a2, double omega)
{
    const std::complex<double> zi = std::polar (1.0, -omega);
    return std::abs ((b0 + b1 * zi + b2 * zi * zi) / (1.0 - a1 * zi - a2 * zi * zi));
}

/** True when process gives finite output for the first count samples of input. */
template <typename Process>
bool runsFinite (const std::vector<double>& input, int count, Process&& process)
{
    for (int n = 0; n < count; ++n)
        if (! std::isfinite (process (input[(size_t) n])))
            return false;

    return true;
}

/** The steady gain of process (double -> double) for a sine: the output's RMS over whole periods
    after a settling time, divided by the input's RMS over the same samples.
*/
template <typename Process>
double steadySineGain (Process&& process, double frequency, double rate, double amplitude = 1.0)
{
    const double w = 2.0 * pi * frequency / rate;
    const int settle = (int) (1.5 * rate);
    const int periods = std::max (1, (int) std::ceil (0.5 * frequency));
    const int measure = std::max (1, (int) std::lround ((double) periods * rate / frequency));
    double inSum = 0.0, outSum = 0.0;

    for (int n = 0; n < settle + measure; ++n)
    {
        const double x = amplitude * std::sin (w * (double) n);
        const double y = process (x);

        if (n >= settle)
        {
            inSum += x * x;
            outSum += y * y;
        }
    }

    return std::sqrt (outSum / inSum);
}
} // namespace FilterTestHelpers
