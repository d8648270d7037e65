#pragma once

namespace Dravo
{

// Small global helpers: level conversions, a linear range map, the position of an array's extreme
// and integer tests. All in double precision.

/** Linear amplitude to decibels: exactly 0 for 1, 20 log10 (x) above 1e-12 and the floor of -200 dB
    for anything at or below it (zero, negative values and NaN included). */
inline double linToDb (double x) noexcept
{
    if (x == 1.0)
        return 0.0;

    return x > 1.0e-12 ? std::log (x) * 8.685889638065035 : -200.0;
}

/** Decibels to linear amplitude: exactly 1 for 0 dB, 10^(d / 20) above -200 dB and exactly 0 at or
    below it (NaN included). */
inline double dBToLin (double d) noexcept
{
    if (d == 0.0)
        return 1.0;

    return d > -200.0 ? std::exp (d * 0.11512925464970229) : 0.0;
}

/** Maps x linearly from inMin..inMax onto outMin..outMax (no limiting; an empty input range gives a
    division by zero). */
inline double linToLin (double x, double inMin, double inMax, double outMin, double outMax) noexcept
{
    return outMin + (x - inMin) / (inMax - inMin) * (outMax - outMin);
}

namespace detail
{
template <typename T>
constexpr bool isComparable (T x) noexcept
{
    if constexpr (std::is_floating_point<T>::value)
        return ! std::isnan (x);
    else
        return true;
}
} // namespace detail

/** The index of the largest of the first `length` elements; the first of equal ones. NaN elements
    are passed over; -1 when there is no element to choose (length 0 or less, or only NaNs). */
template <typename T>
int arrayMaxIndex (const T* array, int length) noexcept
{
    int best = -1;

    for (int i = 0; i < length; ++i)
        if (detail::isComparable (array[i]) && (best < 0 || array[i] > array[best]))
            best = i;

    return best;
}

/** The index of the smallest of the first `length` elements, as arrayMaxIndex. */
template <typename T>
int arrayMinIndex (const T* array, int length) noexcept
{
    int best = -1;

    for (int i = 0; i < length; ++i)
        if (detail::isComparable (array[i]) && (best < 0 || array[i] < array[best]))
            best = i;

    return best;
}

/** Parity of an integer; negative numbers have the parity of their magnitude. */
template <typename Integer>
constexpr bool isEven (Integer n) noexcept
{
    static_assert (std::is_integral<Integer>::value, "parity of integers only");
    return n % 2 == 0;
}

template <typename Integer>
constexpr bool isOdd (Integer n) noexcept
{
    return ! isEven (n);
}

/** True exactly when n is 2 to a non-negative integer power (1, 2, 4, ...); false for 0 and for
    negative numbers. */
template <typename Integer>
constexpr bool isPowerOfTwo (Integer n) noexcept
{
    static_assert (std::is_integral<Integer>::value, "powers of two are integers");
    return n > 0 && (n & (n - 1)) == 0;
}

} // namespace Dravo
