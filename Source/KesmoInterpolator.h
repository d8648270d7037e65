#pragma once

#include <cstring>
#include <mutex>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

/** Reads a voice's sample between frames: the "Normal" 6-point polynomial, the "High" 64-tap sinc
    table and the "Extreme" 513-tap windowed sinc.

    The 4096 x 64 table and the "Extreme" polyphase tables (1 MiB each) are shared by the whole process
    and built once, by the first constructor. The object itself only caches, for its "Extreme" reads
    above speed 1, the rotations of the last cutoff and the centre taps of the last fraction (4 KiB):
    one per voice, used by one thread at a time. After construction every routine here is lock-free and
    allocation-free, for the audio thread.

    Sample data is one channel's float array addressed by frame; the readers look up to 256 frames
    either side of the read position, which the zone wave's 256 zero guard frames cover.
*/
class KesmoInterpolator
{
public:
    static constexpr int sincTableRows = 4096;
    static constexpr int sincTableTaps = 64;
    static constexpr int sincTableCentreTap = 31; // column of the tap at offset 0
    static constexpr int windowedSincHalfWidth = 256;
    static constexpr int windowedSincTaps = 2 * windowedSincHalfWidth + 1;

    /** Makes sure that the shared tables exist; the first call builds them (about 20 ms) and calls from
        other threads wait until they are complete.
    */
    KesmoInterpolator();

    /** Fills the shared table: row i, column k holds h (i / 4096 - (k - 31)), with h (0) = 1 and
        h (x) = sin (pi x) / (pi x) * cos^2 (pi x / 64), computed in double and rounded to a multiple of
        2^-56 before it is stored as float (so the table holds no denormals).
    */
    static void initialiseSincTable();

    //==============================================================================
    /** "Normal": the 6-point, 5th-order polynomial over data[index - 2] .. data[index + 3] at
        fraction (0..1) between data[index] and data[index + 1], in double precision. Oversampling 2 and
        4 use the optimal z-form polynomials for that factor, anything else the B-spline x-form.
    */
    static inline float workPolynomial (const float* data, int index, float fraction, int oversampling) noexcept
    {
        if (oversampling == 2)
            return applyPolynomial (polynomialWeights<2> (fraction), data, index);

        if (oversampling == 4)
            return applyPolynomial (polynomialWeights<4> (fraction), data, index);

        return applyPolynomial (polynomialWeights<1> (fraction), data, index);
    }

    /** workPolynomial for two channels read at the same position: the weights are worked out once. */
    static inline void workPolynomialStereo (const float* left,
                                             const float* right,
                                             int index,
                                             float fraction,
                                             int oversampling,
                                             float& outLeft,
                                             float& outRight) noexcept
    {
        const auto weigh = [&] (const PolynomialWeights& w)
        {
            outLeft = applyPolynomial (w, left, index);
            outRight = applyPolynomial (w, right, index);
        };

        if (oversampling == 2)
            weigh (polynomialWeights<2> (fraction));
        else if (oversampling == 4)
            weigh (polynomialWeights<4> (fraction));
        else
            weigh (polynomialWeights<1> (fraction));
    }

    /** Two doubles in one vector. */
    using Pair = double __attribute__ ((vector_size (16)));

    /** The polynomial at one fraction as the weights of its six points, side by side in pairs: y[-2]
        and y[-1], y[0] and y[1], y[2] and y[3]. The interpolated value is the weighted sum, so a
        frame's weights serve both channels. */
    struct PolynomialWeights
    {
        Pair outer, centre, next;
    };

    /** The weights of the polynomial for an oversampling factor (2 and 4: the z-form for that factor,
        anything else the B-spline x-form) at a fraction. */
    template <int oversampling>
    static inline PolynomialWeights polynomialWeights (float fraction) noexcept
    {
        // Each weight is a polynomial in the fraction (x-form) or in z = fraction - 1/2 (z-form); the
        // rows give its coefficients from the fifth power down, two points to a pair.
        constexpr bool zForm = oversampling == 2 || oversampling == 4;
        constexpr auto& rows = zForm ? (oversampling == 4 ? zForm4 : zForm2) : xForm;
        const double t = zForm ? (double) fraction - 0.5 : (double) fraction;
        const Pair x = { t, t };

        Pair w[3] = { rows[0][0], rows[0][1], rows[0][2] };

        for (int power = 1; power < 6; ++power)
            for (int pair = 0; pair < 3; ++pair)
                w[pair] = w[pair] * x + rows[power][pair];

        return { w[0], w[1], w[2] };
    }

    /** The weighted sum of data[index - 2] .. data[index + 3]. */
    static inline float applyPolynomial (const PolynomialWeights& w, const float* data, int index) noexcept
    {
        const Pair sum = w.outer * loadPair (data + index - 2) + w.centre * loadPair (data + index)
                         + w.next * loadPair (data + index + 2);
        return (float) (sum[0] + sum[1]);
    }

    /** Two floats from any address, widened to doubles. */
    static inline Pair loadPair (const float* p) noexcept
    {
#if defined(__SSE2__)
        // One load-and-widen instruction, where the compiler would widen the two floats one at a time.
        return (Pair) _mm_cvtps_pd (_mm_castsi128_ps (_mm_loadl_epi64 (reinterpret_cast<const __m128i*> (p))));
#else
        return Pair { (double) p[0], (double) p[1] };
#endif
    }

    /** "High": the 64-tap table filter, row trunc (fraction * 4096), over data[index - 31] ..
        data[index + 32]. A fraction that rounded up to 1 reads row 0 of the next frame (one more frame
        to the right). Needs a constructed interpolator.
    */
    static inline __attribute__ ((always_inline)) float
    workSincTable (const float* data, int index, float fraction) noexcept
    {
        const float* taps = sincTableRow (index, fraction);
        return sincTableSum (taps, data + index - sincTableCentreTap);
    }

    /** workSincTable for two channels read at the same position: the row is looked up once. */
    static inline __attribute__ ((always_inline)) void workSincTableStereo (
        const float* left, const float* right, int index, float fraction, float& outLeft, float& outRight) noexcept
    {
        const float* taps = sincTableRow (index, fraction);
        outLeft = sincTableSum (taps, left + index - sincTableCentreTap);
        outRight = sincTableSum (taps, right + index - sincTableCentreTap);
    }

    /** The table row for a fraction; moves the index on by the frames the fraction carries. */
    static inline const float* sincTableRow (int& index, float fraction) noexcept
    {
        int row = (int) (fraction * (float) sincTableRows);
        index += row >> 12; // whole frames carry over: a fraction of exactly 1 reads the next frame
        row &= sincTableRows - 1;
        return sincTableCache + row * sincTableTaps;
    }

    /** The 64 taps of a row over x[0] .. x[63]. */
    static inline __attribute__ ((always_inline)) float sincTableSum (const float* taps, const float* x) noexcept
    {
        // Four vector sums of four lanes each, added in a fixed order: the additions do not wait on one
        // another and nothing is left to the compiler to reassociate. Each starts from its first
        // product (not from zero, which would cost an addition).
        Quad sums[4];

        for (int m = 0; m < 4; ++m)
            sums[m] = loadQuad (taps + 4 * m) * loadQuad (x + 4 * m);

        for (int k = 16; k < sincTableTaps; k += 16)
            for (int m = 0; m < 4; ++m)
                sums[m] += loadQuad (taps + k + 4 * m) * loadQuad (x + k + 4 * m);

        return addQuads (sums);
    }

    /** Four floats in one vector, for the table filters. */
    using Quad = float __attribute__ ((vector_size (16)));

    /** Four floats from any address. */
    static inline Quad loadQuad (const float* p) noexcept
    {
        Quad q;
        std::memcpy (&q, p, sizeof (q));
        return q;
    }

    /** The sixteen lanes of four vector sums added in a fixed order. */
    static inline float addQuads (const Quad (&sums)[4]) noexcept
    {
        const Quad total = (sums[0] + sums[2]) + (sums[1] + sums[3]);
        return (total[0] + total[2]) + (total[1] + total[3]);
    }

    /** "Extreme": the 513-tap windowed sinc at index + fraction, low-passed for the playback speed
        ratio (source frames per output sample): the sum over k = -256..256 of data[index + k] *
        sin (wc t) / (pi t) * (0.5 + 0.5 cos (pi t / 256)), t = k - fraction, wc = pi * min (1, 1/|ratio|).
        Reads data[index - 256] .. data[index + 256]. The first argument is not read.

        Up to speed 1 (full band) the taps come from the polyphase table (workWindowedSincTable); above
        it the cutoff follows the ratio (workWindowedSincBandLimited).
    */
    float workWindowedSinc (float, int index, float fraction, const float* data, float ratio) noexcept;

    /** The windowed sinc with the cutoff pi c (0 < c < 1), from the band-limited polyphase table:
        sin (pi c t) = sin (pi c k) cos (pi c f) - cos (pi c k) sin (pi c f) splits each tap into the
        cutoff's rotations (computed when c changes, kept in this object) and w (t) / (pi t), read from
        the table and interpolated between rows like workWindowedSincTable. The two taps next to the
        read position (k = 0 and 1, where 1 / t has its pole) are computed. Fractions at or below 1e-25 count
        as 1e-25, a fraction of 1 or more as just below 1. Equal to the computed filter to float precision.
    */
    float workWindowedSincBandLimited (int index, float fraction, const float* data, double cutoff) noexcept;

    /** The full-band windowed sinc (cutoff pi) from the polyphase table: the taps at fraction f are
        interpolated linearly between the rows at trunc (f * 256) / 256 and the next, in float. The
        table's rows are exact to float precision; the interpolation between rows moves the response by
        less than 0.0002 dB up to 0.46 cycles per sample. A fraction outside 0..1 is clamped to it.
        Needs a constructed interpolator.
    */
    static float workWindowedSincTable (int index, float fraction, const float* data) noexcept;

    static constexpr int windowedSincPhases = 256;
    static constexpr int windowedSincRowLength = 516; // 513 taps and three zeros, four to a vector

    /** Polyphase rows of the full-band windowed sinc: row p, column n holds h (n - 256 - p / 256) for
        p = 0..255, and windowedSincDeltas the step from that row to the next (row 256 is row 0 one
        frame later). */
    alignas (64) static float windowedSincRows[windowedSincPhases * windowedSincRowLength];
    alignas (64) static float windowedSincDeltas[windowedSincPhases * windowedSincRowLength];

    /** Polyphase rows of w (t) / (pi t), t = n - 256 - p / 256, w the Hann window of the windowed sinc,
        with the columns of t's pole (n = 256 and 257) left at 0; and the steps to the next row. */
    alignas (64) static float bandLimitedRows[windowedSincPhases * windowedSincRowLength];
    alignas (64) static float bandLimitedDeltas[windowedSincPhases * windowedSincRowLength];

    /** The shared table, row-major, 4096 rows of 64 taps. */
    alignas (64) static float sincTableCache[sincTableRows * sincTableTaps];

    /** Guards the construction of the shared tables. */
    static std::once_flag sincTableFlag;

private:
    // The polynomials as weights: row r holds the coefficients of the power 5 - r, for the pairs
    // (y[-2], y[-1]), (y[0], y[1]), (y[2], y[3]). The x-form is the quintic B-spline.
    static constexpr Pair xForm[6][3] = {
        { { -1.0 / 120.0, 1.0 / 24.0 }, { -1.0 / 12.0, 1.0 / 12.0 }, { -1.0 / 24.0, 1.0 / 120.0 } },
        { { 1.0 / 24.0, -1.0 / 6.0 }, { 1.0 / 4.0, -1.0 / 6.0 }, { 1.0 / 24.0, 0.0 } },
        { { -1.0 / 12.0, 1.0 / 6.0 }, { 0.0, -1.0 / 6.0 }, { 1.0 / 12.0, 0.0 } },
        { { 1.0 / 12.0, 1.0 / 6.0 }, { -1.0 / 2.0, 1.0 / 6.0 }, { 1.0 / 12.0, 0.0 } },
        { { -1.0 / 24.0, -5.0 / 12.0 }, { 0.0, 5.0 / 12.0 }, { 1.0 / 24.0, 0.0 } },
        { { 1.0 / 120.0, 13.0 / 60.0 }, { 11.0 / 20.0, 13.0 / 60.0 }, { 1.0 / 120.0, 0.0 } },
    };

    // The optimal z-forms for oversampling 2 and 4: symmetric pairs y[-j], y[1 + j] share the even
    // coefficients and take the odd ones with opposite signs.
    static constexpr Pair zForm2[6][3] = {
        { { -0.0015217002, 0.018028142 }, { -0.0431795, 0.0431795 }, { -0.018028142, 0.0015217002 } },
        { { 0.01866751, -0.05712936 }, { 0.038457986, 0.038457986 }, { -0.05712936, 0.01866751 } },
        { { -0.033992715, 0.0015454721 }, { 0.16471626, -0.16471626 }, { -0.0015454721, 0.033992715 } },
        { { 0.029460171, 0.16187845 }, { -0.19133769, -0.19133769 }, { 0.16187845, 0.029460171 } },
        { { -0.013092947, -0.21703278 }, { -0.28342807, 0.28342807 }, { 0.21703278, 0.013092947 } },
        { { 0.002348066, 0.09251794 }, { 0.40513396, 0.40513396 }, { 0.09251794, 0.002348066 } },
    };

    static constexpr Pair zForm4[6][3] = {
        { { -0.0062898966, 0.032550793 }, { -0.06607748, 0.06607748 }, { -0.032550793, 0.0062898966 } },
        { { 0.02046803, -0.06147761 }, { 0.04100949, 0.04100949 }, { -0.06147761, 0.02046803 } },
        { { -0.02985927, -0.017607344 }, { 0.20209241, -0.20209241 }, { 0.017607344, 0.02985927 } },
        { { 0.023372835, 0.17989908 }, { -0.2032719, -0.2032719 }, { 0.17989908, 0.023372835 } },
        { { -0.009561666, -0.21197848 }, { -0.31625515, 0.31625515 }, { 0.21197848, 0.009561666 } },
        { { 0.0016001504, 0.08343082 }, { 0.41496903, 0.41496903 }, { 0.08343082, 0.0016001504 } },
    };

    // The band-limited reads' caches: cos and sin of pi c k for the taps k = n - 256 (0 past the last
    // tap), sin and cos of pi c, and for the last fraction its rotation and the two computed taps.
    alignas (16) float cutoffCos[windowedSincRowLength] = {};
    alignas (16) float cutoffSin[windowedSincRowLength] = {};
    double cachedCutoff = -1.0, cutoffSinOne = 0.0, cutoffCosOne = 1.0;
    double cachedFraction = -1.0, fractionCos = 1.0, fractionSin = 0.0, centreTap = 0.0, nextTap = 0.0;
};
