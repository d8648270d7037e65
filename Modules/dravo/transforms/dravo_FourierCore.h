#pragma once

namespace Dravo
{

/** The in-house radix-2 FFT behind the Fourier transformer classes, for float and double samples.

    Every routine works in place and allocates nothing. The caller owns two arrays per transform
    size n:
    - a table of at least 2n samples (twiddle factors, always computed in double precision), and
    - a work area of at least workAreaSize (n) ints. Entry 0 holds the size the table was built for and
      entry 1 its layout (complex or real transform); setting entry 0 to 0 makes the next transform
      rebuild the table. A table built for another size or layout is rebuilt on its own, so switching
      one pair of arrays between complex and real transforms is safe.

    Results are unscaled:
    - complexTransform (n, sign, a, ...) replaces n interleaved complex values by
      X[k] = sum over j of a[j] e^(sign 2 pi i j k / n), sign -1 or +1.
    - realForward (n, a, ...) replaces n real samples by a[0] = the sum at 0 Hz, a[1] = the real value
      of bin n/2, and for 0 < k < n/2: a[2k] = sum of a[j] cos (2 pi j k / n), a[2k + 1] = sum of
      a[j] sin (2 pi j k / n) (the sine sum with a positive sign, so a[2k + 1] = -Im X[k]).
    - realInverseHalf (n, a, ...) takes that layout back to n real samples, giving half of the
      unscaled inverse transform: (n / 2) times the signal whose realForward gave the input.
*/
namespace FourierCore
{
/** True for the accepted transform sizes: powers of two from 2 up. */
inline bool isValidSize (int n) noexcept
{
    return n >= 2 && (n & (n - 1)) == 0;
}

/** Number of ints of the work area for size n: ceil (sqrt (n) + 4). */
inline int workAreaSize (int n) noexcept
{
    return (int) std::ceil (std::sqrt ((double) n) + 4.0);
}

enum TableLayout
{
    complexLayout = 0,
    realLayout = 1
};

/** Stage twiddles of a complex transform of n values: for each stage of half-length h (1, 2, 4 ..
        n/2) the h values e^(i pi k / h), k < h, from index 2 (h - 1) on: 2n - 2 samples in all.
    */
template <typename T>
void buildStageTable (int n, T* table) noexcept
{
    constexpr double pi = 3.14159265358979323846;

    for (int h = 1; h < n; h <<= 1)
    {
        T* w = table + 2 * (h - 1);

        for (int k = 0; k < h; ++k)
        {
            const double angle = pi * (double) k / (double) h;
            w[2 * k] = (T) std::cos (angle);
            w[2 * k + 1] = (T) std::sin (angle);
        }
    }
}

/** Builds the table for a transform of size n in the given layout, unless it is built already. */
template <typename T>
void prepareTable (int n, TableLayout layout, int* workArea, T* table) noexcept
{
    if (workArea[0] == n && workArea[1] == (int) layout)
        return;

    if (layout == complexLayout)
    {
        buildStageTable (n, table);
    }
    else if (n >= 4)
    {
        // The half-size complex transform's stages, then e^(2 pi i k / n) for k = 0 .. n/4.
        const int m = n / 2;
        buildStageTable (m, table);

        constexpr double pi = 3.14159265358979323846;
        T* post = table + 2 * (m - 1);

        for (int k = 0; k <= m / 2; ++k)
        {
            const double angle = 2.0 * pi * (double) k / (double) n;
            post[2 * k] = (T) std::cos (angle);
            post[2 * k + 1] = (T) std::sin (angle);
        }
    }

    workArea[0] = n;
    workArea[1] = (int) layout;
}

/** The radix-2 stages on n interleaved complex values, with the stage table at `table`. */
template <typename T>
void complexStages (int n, int sign, T* a, const T* table) noexcept
{
    // Bit-reversed reordering, with the reversed index counted along.
    for (int i = 0, j = 0; i < n; ++i)
    {
        if (i < j)
        {
            std::swap (a[2 * i], a[2 * j]);
            std::swap (a[2 * i + 1], a[2 * j + 1]);
        }

        int bit = n >> 1;

        while (bit > 0 && (j & bit) != 0)
        {
            j ^= bit;
            bit >>= 1;
        }

        j |= bit;
    }

    // First stage: the only twiddle is 1.
    for (int i = 0; i + 1 < n; i += 2)
    {
        const T r = a[2 * i + 2], s = a[2 * i + 3];
        a[2 * i + 2] = a[2 * i] - r;
        a[2 * i + 3] = a[2 * i + 1] - s;
        a[2 * i] += r;
        a[2 * i + 1] += s;
    }

    const T sineSign = sign < 0 ? T (-1) : T (1);

    for (int h = 2; h < n; h <<= 1)
    {
        const T* w = table + 2 * (h - 1);

        for (int start = 0; start < n; start += 2 * h)
        {
            T* x = a + 2 * start;
            T* y = x + 2 * h;

            for (int k = 0; k < h; ++k)
            {
                const T wr = w[2 * k], wi = sineSign * w[2 * k + 1];
                const T yr = y[2 * k], yi = y[2 * k + 1];
                const T tr = wr * yr - wi * yi;
                const T ti = wr * yi + wi * yr;
                y[2 * k] = x[2 * k] - tr;
                y[2 * k + 1] = x[2 * k + 1] - ti;
                x[2 * k] += tr;
                x[2 * k + 1] += ti;
            }
        }
    }
}

/** Unscaled complex transform of n interleaved values with the exponent sign of `sign`. */
template <typename T>
void complexTransform (int n, int sign, T* a, int* workArea, T* table) noexcept
{
    prepareTable (n, complexLayout, workArea, table);
    complexStages (n, sign, a, table);
}

/** Unscaled forward real transform of n samples into the layout described above. */
template <typename T>
void realForward (int n, T* a, int* workArea, T* table) noexcept
{
    if (n == 2)
    {
        const T sum = a[0] + a[1];
        a[1] = a[0] - a[1];
        a[0] = sum;
        return;
    }

    prepareTable (n, realLayout, workArea, table);

    // The even and odd samples as one complex signal of half the length.
    const int m = n / 2;
    complexStages (m, -1, a, table);

    const T* post = table + 2 * (m - 1);
    const T half = T (0.5);

    const T z0r = a[0], z0i = a[1];
    a[0] = z0r + z0i;
    a[1] = z0r - z0i;

    for (int k = 1; k <= m / 2; ++k)
    {
        // E = (Z[k] + conj Z[m-k]) / 2 and O = (Z[k] - conj Z[m-k]) / 2i are the spectra of the
        // even and odd samples; X[k] = E + W O and X[m-k] = conj (E - W O), W = e^(-2 pi i k / n).
        const T zr = a[2 * k], zi = a[2 * k + 1];
        const T cr = a[2 * (m - k)], ci = -a[2 * (m - k) + 1];
        const T er = half * (zr + cr), ei = half * (zi + ci);
        const T or_ = half * (zi - ci), oi = -half * (zr - cr);
        const T wr = post[2 * k], wi = -post[2 * k + 1];
        const T tr = wr * or_ - wi * oi, ti = wr * oi + wi * or_;

        // Stored as cosine sum and positive sine sum: (Re X, -Im X).
        a[2 * k] = er + tr;
        a[2 * k + 1] = -(ei + ti);
        a[2 * (m - k)] = er - tr;
        a[2 * (m - k) + 1] = ei - ti;
    }
}

/** Half of the unscaled inverse of realForward. */
template <typename T>
void realInverseHalf (int n, T* a, int* workArea, T* table) noexcept
{
    const T half = T (0.5);

    if (n == 2)
    {
        const T x0 = half * (a[0] + a[1]);
        a[1] = half * (a[0] - a[1]);
        a[0] = x0;
        return;
    }

    prepareTable (n, realLayout, workArea, table);

    const int m = n / 2;
    const T* post = table + 2 * (m - 1);

    const T x0 = a[0], xm = a[1];
    a[0] = half * (x0 + xm);
    a[1] = half * (x0 - xm);

    for (int k = 1; k <= m / 2; ++k)
    {
        // X[k] = a[2k] - i a[2k+1]; rebuild Z[k] = E + i O with E = (X[k] + conj X[m-k]) / 2 and
        // O = (X[k] - conj X[m-k]) / (2 W), W = e^(-2 pi i k / n); Z[m-k] = conj E + i conj O.
        const T xr = a[2 * k], xi = -a[2 * k + 1];
        const T cr = a[2 * (m - k)], ci = a[2 * (m - k) + 1];
        const T er = half * (xr + cr), ei = half * (xi + ci);
        const T dr = half * (xr - cr), di = half * (xi - ci);
        const T wr = post[2 * k], wi = post[2 * k + 1];
        const T or_ = dr * wr - di * wi, oi = dr * wi + di * wr;

        a[2 * k] = er - oi;
        a[2 * k + 1] = ei + or_;
        a[2 * (m - k)] = er + oi;
        a[2 * (m - k) + 1] = or_ - ei;
    }

    complexStages (m, 1, a, table);
}
} // namespace FourierCore

} // namespace Dravo
