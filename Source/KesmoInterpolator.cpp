#include "KesmoInterpolator.h"

#include <algorithm>
#include <cmath>

alignas (64) float KesmoInterpolator::sincTableCache[sincTableRows * sincTableTaps];
alignas (64) float KesmoInterpolator::windowedSincRows[windowedSincPhases * windowedSincRowLength];
alignas (64) float KesmoInterpolator::windowedSincDeltas[windowedSincPhases * windowedSincRowLength];
alignas (64) float KesmoInterpolator::bandLimitedRows[windowedSincPhases * windowedSincRowLength];
alignas (64) float KesmoInterpolator::bandLimitedDeltas[windowedSincPhases * windowedSincRowLength];
std::once_flag KesmoInterpolator::sincTableFlag;

static_assert (KesmoInterpolator::sincTableRows == 1 << 12, "workSincTable splits the row index with a 12-bit shift");

namespace
{
constexpr int sincHalfWidth = KesmoInterpolator::windowedSincHalfWidth;
constexpr double pi = 3.14159265358979323846;

// Rows p = 0..255 of a polyphase table from row (p, n), and the steps to the next row, taken between
// the rounded rows so that the interpolation at the ends of a step gives the rounded rows themselves.
template <typename RowFunction>
void fillPolyphaseRows (float* rows, float* deltas, RowFunction row)
{
    constexpr int phases = KesmoInterpolator::windowedSincPhases;
    constexpr int length = KesmoInterpolator::windowedSincRowLength;

    for (int p = 0; p < phases; ++p)
    {
        for (int n = 0; n < length; ++n)
        {
            const float here = row (p, n), next = row (p + 1, n);
            rows[p * length + n] = here;
            deltas[p * length + n] = (float) ((double) next - (double) here);
        }
    }
}

// The full-band polyphase rows: h (t) = sin (pi t) / (pi t) * (0.5 + 0.5 cos (pi t / 256)) at
// t = n - 256 - p / 256, in double, exactly 0 where t is a non-zero whole number.
void initialisePolyphaseTable()
{
    constexpr int phases = KesmoInterpolator::windowedSincPhases;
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

    fillPolyphaseRows (KesmoInterpolator::windowedSincRows, KesmoInterpolator::windowedSincDeltas, row);
}

// The rows of w (t) / (pi t) for the band-limited reads, built like the full-band ones; the columns
// n = 256 and 257 (t = -f and 1 - f, which reach the pole) stay 0: those two taps are computed.
void initialiseBandLimitedTable()
{
    constexpr int phases = KesmoInterpolator::windowedSincPhases;
    constexpr int taps = KesmoInterpolator::windowedSincTaps;

    const auto row = [] (int p, int n)
    {
        if (n >= taps || n == sincHalfWidth || n == sincHalfWidth + 1)
            return 0.0f;

        const double t = (n - sincHalfWidth) - p * (1.0 / phases);
        return (float) ((0.5 + 0.5 * std::cos (t * pi / sincHalfWidth)) / (pi * t));
    };

    fillPolyphaseRows (KesmoInterpolator::bandLimitedRows, KesmoInterpolator::bandLimitedDeltas, row);
}

// cos x for 0 <= x <= pi/256: the Taylor series to these terms is exact to double precision there
// (the next term is below 1e-21 of the result), and cheaper than a library call.
inline double smallAngleCos (double x) noexcept
{
    const double x2 = x * x;
    return 1.0 + x2 * (-1.0 / 2.0 + x2 * (1.0 / 24.0 + x2 * (-1.0 / 720.0 + x2 * (1.0 / 40320.0))));
}
} // namespace

KesmoInterpolator::KesmoInterpolator()
{
    std::call_once (sincTableFlag,
                    []
                    {
                        initialiseSincTable();
                        initialisePolyphaseTable();
                        initialiseBandLimitedTable();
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

float KesmoInterpolator::workWindowedSinc (float, int index, float fraction, const float* data, float ratio) noexcept
{
    const double r = std::abs ((double) ratio);

    if (! (r > 1.0e-25 && 1.0 / r < 1.0))
        return workWindowedSincTable (index, fraction, data);

    return workWindowedSincBandLimited (index, fraction, data, 1.0 / r);
}

float KesmoInterpolator::workWindowedSincBandLimited (int index,
                                                      float fraction,
                                                      const float* data,
                                                      double cutoff) noexcept
{
    if (cutoff != cachedCutoff)
    {
        // cos and sin of pi c k by rotation, in double, stored as float with their mirror images.
        cachedCutoff = cutoff;
        cachedFraction = -1.0;
        cutoffCosOne = std::cos (pi * cutoff);
        cutoffSinOne = std::sin (pi * cutoff);
        double c = 1.0, s = 0.0;

        for (int k = 0; k <= sincHalfWidth; ++k)
        {
            cutoffCos[sincHalfWidth + k] = cutoffCos[sincHalfWidth - k] = (float) c;
            cutoffSin[sincHalfWidth + k] = (float) s;
            cutoffSin[sincHalfWidth - k] = (float) -s;
            const double next = c * cutoffCosOne - s * cutoffSinOne;
            s = s * cutoffCosOne + c * cutoffSinOne;
            c = next;
        }
    }

    double f = fraction;

    if (! (f > 1.0e-25))
        f = 1.0e-25;

    if (f >= 1.0)
        f = 1.0 - 0x1p-24;

    if (f != cachedFraction)
    {
        // The rotation of the fraction and the two taps next to the read position:
        // t = -f: sin (pi c t) / (pi t) = sin (pi c f) / (pi f), and t = 1 - f.
        cachedFraction = f;
        fractionCos = std::cos (pi * cutoff * f);
        fractionSin = std::sin (pi * cutoff * f);
        const double windowHere = 0.5 + 0.5 * smallAngleCos (f * (pi / sincHalfWidth));
        const double windowNext = 0.5 + 0.5 * smallAngleCos ((1.0 - f) * (pi / sincHalfWidth));
        centreTap = fractionSin * windowHere / (pi * f);
        nextTap = (cutoffSinOne * fractionCos - cutoffCosOne * fractionSin) * windowNext / (pi * (1.0 - f));
    }

    const double position = f * windowedSincPhases;
    const int phase = std::min ((int) position, windowedSincPhases - 1);
    const float step = (float) (position - (double) phase);

    const float* rows = bandLimitedRows + phase * windowedSincRowLength;
    const float* deltas = bandLimitedDeltas + phase * windowedSincRowLength;
    const float* x = data + index - sincHalfWidth;

    // Taps -256..255 four at a time, sums of x g cos (pi c k) and x g sin (pi c k) in a fixed order,
    // then tap 256 alone: the data past it may not exist.
    const Quad steps = { step, step, step, step };
    Quad cosSums[2] = {}, sinSums[2] = {};
    constexpr int vectorTaps = 2 * sincHalfWidth;

    for (int n = 0; n < vectorTaps; n += 8)
        for (int m = 0; m < 2; ++m)
        {
            const int i = n + 4 * m;
            const Quad weighted = (loadQuad (rows + i) + steps * loadQuad (deltas + i)) * loadQuad (x + i);
            cosSums[m] += weighted * loadQuad (cutoffCos + i);
            sinSums[m] += weighted * loadQuad (cutoffSin + i);
        }

    const float last = (rows[vectorTaps] + step * deltas[vectorTaps]) * x[vectorTaps];
    const Quad cosTotal = cosSums[0] + cosSums[1], sinTotal = sinSums[0] + sinSums[1];
    const double cosSum =
        (double) ((cosTotal[0] + cosTotal[2]) + (cosTotal[1] + cosTotal[3])) + (double) (last * cutoffCos[vectorTaps]);
    const double sinSum =
        (double) ((sinTotal[0] + sinTotal[2]) + (sinTotal[1] + sinTotal[3])) + (double) (last * cutoffSin[vectorTaps]);

    return (float) (sinSum * fractionCos - cosSum * fractionSin + centreTap * (double) x[sincHalfWidth]
                    + nextTap * (double) x[sincHalfWidth + 1]);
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
