#include "KesmoInterpolator.h"

#include <algorithm>
#include <cmath>

alignas (64) float KesmoInterpolator::sincTableCache[sincTableRows * sincTableTaps];
alignas (64) float KesmoInterpolator::windowedSincRows[windowedSincPhases * windowedSincRowLength];
alignas (64) float KesmoInterpolator::windowedSincDeltas[windowedSincPhases * windowedSincRowLength];
std::once_flag KesmoInterpolator::sincTableFlag;

static_assert (KesmoInterpolator::sincTableRows == 1 << 12, "workSincTable splits the row index with a 12-bit shift");

namespace
{
constexpr int sincHalfWidth = KesmoInterpolator::windowedSincHalfWidth;
constexpr double pi = 3.14159265358979323846;

// Per offset j = 0..256: j, cos and sin of pi j / 256 for the window, and the same with the
// sign (-1)^j folded in, for the full-band cutoff (where sin (pi (j - f)) = -(-1)^j sin (pi f)).
// Built with the sinc table.
alignas (64) double tapOffset[sincHalfWidth + 1];
alignas (64) double windowCos[sincHalfWidth + 1];
alignas (64) double windowSin[sincHalfWidth + 1];
alignas (64) double signedOne[sincHalfWidth + 1];
alignas (64) double signedWindowCos[sincHalfWidth + 1];
alignas (64) double signedWindowSin[sincHalfWidth + 1];

void initialiseWindowedSincTables()
{
    for (int j = 0; j <= sincHalfWidth; ++j)
    {
        tapOffset[j] = j;
        windowCos[j] = std::cos (j * pi / sincHalfWidth);
        windowSin[j] = std::sin (j * pi / sincHalfWidth);
    }

    // The window ends exactly: cos (pi) = -1, sin (pi) = 0.
    windowCos[sincHalfWidth] = -1.0;
    windowSin[sincHalfWidth] = 0.0;

    for (int j = 0; j <= sincHalfWidth; ++j)
    {
        const double sign = (j % 2 == 0) ? 1.0 : -1.0;
        signedOne[j] = sign;
        signedWindowCos[j] = sign * windowCos[j];
        signedWindowSin[j] = sign * windowSin[j];
    }
}

// The full-band polyphase rows: h (t) = sin (pi t) / (pi t) * (0.5 + 0.5 cos (pi t / 256)) at
// t = n - 256 - p / 256, in double, exactly 0 where t is a non-zero whole number. Each row is rounded to
// float and the step to the next row is taken between the rounded rows, so that the interpolation at
// the ends of a step gives the rounded rows themselves.
void initialisePolyphaseTable()
{
    constexpr int phases = KesmoInterpolator::windowedSincPhases;
    constexpr int length = KesmoInterpolator::windowedSincRowLength;
    constexpr int taps = KesmoInterpolator::windowedSincTaps;

    const auto row = [] (int p, int n)
    {
        if (n >= taps)
            return 0.0f;

        if (p % phases == 0)
        {
            const int k = n - sincHalfWidth - p / phases;
            return k == 0 ? 1.0f : 0.0f;
        }

        const double t = (n - sincHalfWidth) - p * (1.0 / phases);
        const double window = 0.5 + 0.5 * std::cos (t * pi / sincHalfWidth);
        return (float) (std::sin (pi * t) / (pi * t) * window);
    };

    for (int p = 0; p < phases; ++p)
    {
        for (int n = 0; n < length; ++n)
        {
            const float here = row (p, n), next = row (p + 1, n);
            KesmoInterpolator::windowedSincRows[p * length + n] = here;
            KesmoInterpolator::windowedSincDeltas[p * length + n] = (float) ((double) next - (double) here);
        }
    }
}

using Pair = double __attribute__ ((vector_size (16)));

inline Pair loadPair (const double* p) noexcept
{
    return Pair { p[0], p[1] };
}

// cos and sin of x for 0 <= x <= pi/256: the Taylor series to these terms is exact to double precision
// there (the next terms are below 1e-21 of the result), and cheaper than a library call.
inline void smallAngleCosSin (double x, double& c, double& s) noexcept
{
    const double x2 = x * x;
    c = 1.0 + x2 * (-1.0 / 2.0 + x2 * (1.0 / 24.0 + x2 * (-1.0 / 720.0 + x2 * (1.0 / 40320.0))));
    s = x * (1.0 + x2 * (-1.0 / 6.0 + x2 * (1.0 / 120.0 + x2 * (-1.0 / 5040.0))));
}

// The taps at +j and -j share their trigonometry. With t = +-j - f:
//   2 window (t) = 1 + cos (pi j/256) cos (pi f/256) +- sin (pi j/256) sin (pi f/256),
//   sin (wc t) = +-sin (wc j) cos (wc f) - cos (wc j) sin (wc f),
// and one division gives both reciprocals: with d = (j - f)(j + f), 1/(j - f) = (j + f)/d and
// 1/(-j - f) = (f - j)/d. Both factors of d are exact (j is whole, f a float), so d keeps its digits
// even next to a tap at t = 0.
// Returns the sum over j = -256..256 of x[j] 2 window (t) sin (wc t) / t. For the full band, sin (wc t)
// is -(-1)^j sin (pi f): the sign sits in the tables and the common factor -sin (pi f) is left to the
// caller. Otherwise sin and cos of wc j come from rotations by 4 wc that run along the taps (four
// chains, so no chain is long). Two offsets per vector, in a fixed order, so the result does not
// depend on the compiler.
template <bool fullBand>
double sumWindowedSincTaps (const float* x,
                            double f,
                            double cutoff,
                            double cutoffCos,
                            double cutoffSin,
                            double windowShiftCos,
                            double windowShiftSin) noexcept
{
    const Pair fPair = { f, f };
    const Pair one = { 1.0, 1.0 };
    const Pair shiftCos = { windowShiftCos, windowShiftCos };
    const Pair shiftSin = { windowShiftSin, windowShiftSin };
    const Pair sinCutoffShift = { cutoffSin, cutoffSin };
    const Pair cosCutoffShift = { cutoffCos, cutoffCos };

    // Rotation chains for offsets (1, 2) and (3, 4), each advanced by 4 wc per step.
    Pair chainCos[2] = { one, one }, chainSin[2] = { { 0.0, 0.0 }, { 0.0, 0.0 } };
    Pair stepCos = one, stepSin = { 0.0, 0.0 };

    if constexpr (! fullBand)
    {
        const double c1 = std::cos (cutoff), s1 = std::sin (cutoff);
        const double c2 = c1 * c1 - s1 * s1, s2 = 2.0 * s1 * c1;
        const double c3 = c2 * c1 - s2 * s1, s3 = s2 * c1 + c2 * s1;
        const double c4 = c2 * c2 - s2 * s2, s4 = 2.0 * s2 * c2;
        chainCos[0] = Pair { c1, c2 };
        chainSin[0] = Pair { s1, s2 };
        chainCos[1] = Pair { c3, c4 };
        chainSin[1] = Pair { s3, s4 };
        stepCos = Pair { c4, c4 };
        stepSin = Pair { s4, s4 };
    }

    Pair sums[2] = { { 0.0, 0.0 }, { 0.0, 0.0 } };

    static_assert (sincHalfWidth % 4 == 0, "the offsets 1..256 split evenly into two pairs per step");

    for (int j = 1; j <= sincHalfWidth; j += 4)
    {
        for (int h = 0; h < 2; ++h)
        {
            const int n = j + 2 * h;
            const Pair offset = loadPair (tapOffset + n);
            const Pair plus = offset + fPair, minus = fPair - offset;
            const Pair reciprocal = one / (-(minus * plus));
            const Pair xPlus = { (double) x[n], (double) x[n + 1] };
            const Pair xMinus = { (double) x[-n], (double) x[-n - 1] };
            Pair windowPlus, windowMinus, sinPlus = one, sinMinus = one;

            if constexpr (fullBand)
            {
                const Pair a = loadPair (signedOne + n) + loadPair (signedWindowCos + n) * shiftCos;
                const Pair b = loadPair (signedWindowSin + n) * shiftSin;
                windowPlus = a + b;
                windowMinus = a - b;
            }
            else
            {
                const Pair a = one + loadPair (windowCos + n) * shiftCos;
                const Pair b = loadPair (windowSin + n) * shiftSin;
                windowPlus = a + b;
                windowMinus = a - b;

                const Pair p = chainSin[h] * cosCutoffShift;
                const Pair q = chainCos[h] * sinCutoffShift;
                sinPlus = p - q;
                sinMinus = -(p + q);

                const Pair c = chainCos[h] * stepCos - chainSin[h] * stepSin;
                chainSin[h] = chainSin[h] * stepCos + chainCos[h] * stepSin;
                chainCos[h] = c;
            }

            sums[h] += reciprocal * (xPlus * windowPlus * sinPlus * plus + xMinus * windowMinus * sinMinus * minus);
        }
    }

    const Pair total = sums[0] + sums[1];

    // The centre tap, t = -f: sin (wc t) = -sin (wc f) and 2 window = 1 + cos (pi f / 256).
    const double centre =
        fullBand ? -(double) x[0] * (1.0 + windowShiftCos) / f : (double) x[0] * (1.0 + windowShiftCos) * cutoffSin / f;

    return centre + (total[0] + total[1]);
}
} // namespace

KesmoInterpolator::KesmoInterpolator()
{
    std::call_once (sincTableFlag,
                    []
                    {
                        initialiseSincTable();
                        initialiseWindowedSincTables();
                        initialisePolyphaseTable();
                    });
}

void KesmoInterpolator::initialiseSincTable()
{
    // Adding and removing the float 0.1 rounds to a multiple of 2^-56: no denormals in the table.
    constexpr double antiDenormal = (double) 0.1f;

    for (int i = 0; i < sincTableRows; ++i)
    {
        for (int k = 0; k < sincTableTaps; ++k)
        {
            const double x = i * (1.0 / sincTableRows) - (k - sincTableCentreTap);
            double v = 1.0;

            if (x != 0.0)
            {
                const double c = std::cos (x * pi / 64.0);
                v = std::sin (pi * x) / (pi * x) * c * c;
                v = (v + antiDenormal) - antiDenormal;
            }

            sincTableCache[i * sincTableTaps + k] = (float) v;
        }
    }
}

float KesmoInterpolator::workWindowedSinc (
    float, int index, float fraction, const float* data, float ratio) const noexcept
{
    const double r = std::abs ((double) ratio);

    if (! (r > 1.0e-25 && 1.0 / r < 1.0))
        return workWindowedSincTable (index, fraction, data);

    return workWindowedSincDirect (index, fraction, data, ratio);
}

float KesmoInterpolator::workWindowedSincTable (int index, float fraction, const float* data) noexcept
{
    const float f = fraction > 0.0f ? std::min (fraction, 1.0f) : 0.0f;
    const float position = f * (float) windowedSincPhases;

    // A fraction of 1 is the last row stepped all the way: the next frame's phase 0 in this frame's
    // taps, so the read never reaches a sample past the wave's guard.
    const int phase = std::min ((int) position, windowedSincPhases - 1);
    const float step = position - (float) phase;

    const float* rows = windowedSincRows + phase * windowedSincRowLength;
    const float* deltas = windowedSincDeltas + phase * windowedSincRowLength;
    const float* x = data + index - sincHalfWidth;

    // Taps -256..255 four at a time into four sums added in a fixed order (as in workSincTable), then
    // tap 256 alone: the data past it may not exist.
    const Quad steps = { step, step, step, step };
    Quad sums[4] = {};
    constexpr int vectorTaps = 2 * sincHalfWidth;

    for (int k = 0; k < vectorTaps; k += 16)
        for (int m = 0; m < 4; ++m)
        {
            const int n = k + 4 * m;
            sums[m] += (loadQuad (rows + n) + steps * loadQuad (deltas + n)) * loadQuad (x + n);
        }

    const float last = (rows[vectorTaps] + step * deltas[vectorTaps]) * x[vectorTaps];
    return addQuads (sums) + last;
}

float KesmoInterpolator::workWindowedSincDirect (int index, float fraction, const float* data, float ratio) noexcept
{
    double f = fraction;

    if (! (f > 1.0e-25))
        f = 1.0e-25;

    // A fraction that rounded up to 1 would put a tap exactly on the read position (0 / 0).
    if (f >= 1.0)
        f = 1.0 - 0x1p-24;

    const double r = std::abs ((double) ratio);
    const bool fullBand = ! (r > 1.0e-25 && 1.0 / r < 1.0);
    const float* x = data + index;

    double windowShiftCos, windowShiftSin;
    smallAngleCosSin (f * (pi / sincHalfWidth), windowShiftCos, windowShiftSin);

    if (fullBand)
    {
        const double cutoffSin = std::sin (pi * f);
        return (float) (sumWindowedSincTaps<true> (x, f, pi, 0.0, cutoffSin, windowShiftCos, windowShiftSin)
                        * (-cutoffSin * 0.5 / pi));
    }

    const double cutoff = pi * (1.0 / r);
    const double cutoffCos = std::cos (cutoff * f), cutoffSin = std::sin (cutoff * f);
    return (float) (sumWindowedSincTaps<false> (x, f, cutoff, cutoffCos, cutoffSin, windowShiftCos, windowShiftSin)
                    * (0.5 / pi));
}
