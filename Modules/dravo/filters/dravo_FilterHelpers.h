#pragma once

namespace Dravo
{

/** Small shared rules of the filter classes. */
namespace FilterHelpers
{
constexpr double pi = 3.14159265358979323846;

/** The highest frequency (Hz) a tan or bilinear design is computed for: past half the sample rate
    these designs put poles outside the unit circle. The stored setting stays as the caller set it.
*/
inline double limitToDesignRange (double frequency, double sampleRate) noexcept
{
    return juce::jmin (frequency, 0.4995 * sampleRate);
}

/** |H| at omega (radians per sample) of a stage in the stage convention,
    y[n] = b0 x[n] + b1 x[n-1] + b2 x[n-2] + a1 y[n-1] + a2 y[n-2].
*/
inline double getStageMagnitudeAt (double b0, double b1, double b2, double a1, double a2, double omega) noexcept
{
    const double c1 = std::cos (omega);
    const double c2 = std::cos (2.0 * omega);
    const double numerator = b0 * b0 + b1 * b1 + b2 * b2 + 2.0 * (b0 * b1 + b1 * b2) * c1 + 2.0 * b0 * b2 * c2;
    const double denominator = 1.0 + a1 * a1 + a2 * a2 + 2.0 * (a1 * a2 - a1) * c1 - 2.0 * a2 * c2;
    return std::sqrt (numerator / denominator);
}

/** A value limited to low..high; NaN and infinities keep the previous value. */
inline double clampOrKeep (double value, double low, double high, double previous) noexcept
{
    return std::isfinite (value) ? juce::jlimit (low, high, value) : previous;
}

/** True when every argument is finite. */
template <typename... Values>
bool areAllFinite (Values... values) noexcept
{
    return (std::isfinite (values) && ...);
}
} // namespace FilterHelpers

} // namespace Dravo
