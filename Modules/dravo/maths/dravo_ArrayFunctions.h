#pragma once

namespace Dravo
{

// In-place functions on sample arrays of length N. An N of 0 or less leaves the array alone, and so do
// NaN or infinite settings. The fractional variants use a temporary copy (they allocate).

/** Rotates by k whole samples: for k > 0 element i moves to (i + k) mod N (a delay), for k < 0 to
    (i - |k|) mod N (an advance). A |k| above N counts as ((|k| - 1) mod N) + 1, so multiples of N
    change nothing.
*/
template <typename T>
void circularShift (T* buffer, int N, int k)
{
    if (N <= 0 || k == 0)
        return;

    // |k| as a 64-bit value: -INT_MIN does not fit an int.
    const long long magnitude = k > 0 ? (long long) k : -(long long) k;
    const int steps = (int) ((magnitude - 1) % N) + 1;

    if (steps == N)
        return;

    if (k > 0)
        std::rotate (buffer, buffer + (N - steps), buffer + N);
    else
        std::rotate (buffer, buffer + steps, buffer + N);
}

/** Rotates by a fractional amount the other way (an advance by s samples, read with linear
    interpolation): out[m] = (1 - f) in[(m + i) mod N] + f in[(m + i + 1) mod N], with s reduced into
    0..N, i = floor (s) and f = s - i.
*/
template <typename T>
void circularShiftInterpolated (T* buffer, int N, double s)
{
    if (N <= 0 || ! std::isfinite (s))
        return;

    s = std::fmod (s, (double) N);

    if (s < 0.0)
        s += N;

    int i = (int) std::floor (s);
    const double f = s - i;

    if (i >= N) // a tiny negative s rounds up to N
        i -= N;

    const std::vector<T> copy (buffer, buffer + N);

    for (int m = 0; m < N; ++m)
    {
        const int first = (m + i) % N;
        const int second = first + 1 < N ? first + 1 : 0;
        buffer[m] = (T) ((1.0 - f) * copy[(size_t) first] + f * copy[(size_t) second]);
    }
}

/** Adds gain times a copy of the array shifted with circularShiftInterpolated() by s. */
template <typename T>
void addCircularShiftedCopy (T* buffer, int N, double s, double gain)
{
    if (N <= 0 || ! std::isfinite (s) || ! std::isfinite (gain))
        return;

    std::vector<T> copy (buffer, buffer + N);
    circularShiftInterpolated (copy.data(), N, s);

    for (int m = 0; m < N; ++m)
        buffer[m] = (T) (buffer[m] + gain * copy[(size_t) m]);
}

/** Maps the array linearly so that its minimum becomes newMin and its maximum newMax; an array whose
    maximum equals its minimum is left unchanged.
*/
template <typename T>
void fitIntoRange (T* buffer, int N, double newMin, double newMax)
{
    if (N <= 0 || ! std::isfinite (newMin) || ! std::isfinite (newMax))
        return;

    const auto [lowest, highest] = std::minmax_element (buffer, buffer + N);
    const double min = (double) *lowest;
    const double max = (double) *highest;

    if (! (max > min))
        return;

    const double scale = (newMax - newMin) / (max - min);
    const double offset = newMin - min * scale;

    for (int n = 0; n < N; ++n)
        buffer[n] = (T) (buffer[n] * scale + offset);
}

/** The fractional position of the upward zero crossing (x[n] <= 0 < x[n + 1]) nearest to pos, measured
    to the crossing's lower index (a tie goes backward). Returns pos when there is none, when pos is
    NaN, or when it lies too near either end (floor (pos) - 1 below 0, or ceil (pos) + 1 at N or above).
*/
double findNearestUpwardZeroCrossing (const float* x, int N, double pos);

//==============================================================================
/** The library's interpolator stub: a state value and a method number, with no processing of its own. */
class Interpolator
{
public:
    Interpolator() = default;

    /** Stores the method (no range check). */
    void setInterpolationMethod (int newMethod) noexcept { method = newMethod; }

    int getInterpolationMethod() const noexcept { return method; }

    /** Sets the state to 0. */
    void reset() noexcept { state = 0.0; }

    double getState() const noexcept { return state; }

private:
    double state = 0.0;
    int method = 2;
};

//==============================================================================
/** The first 10000 primes (2 .. 104729) and searches over them. */
class PrimeNumbers
{
public:
    static constexpr int numPrimes = 10000;

    /** The table, in increasing order. */
    static const std::array<int, numPrimes> primeArray;

    /** True when n is prime (any int: the table's primes reach beyond the square root of 2^31). */
    static bool isPrime (int n) noexcept;

    /** The index of the largest tabulated prime not above n: -1 below 2, 9999 from 104729 up. */
    static int findClosestLowerPrimeIndex (int n) noexcept;

    /** The largest tabulated prime not above n: 2 below 2, 104729 from there up. */
    static int findClosestLowerPrime (int n) noexcept;

    /** Of the largest prime not above n and the next one, the upper when strictly closer, else the
        lower (a prime n returns itself). Below 2 gives 2; from 104729 up gives 104729.
    */
    static int findClosestPrime (int n) noexcept;
};

} // namespace Dravo
