#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace Dravo
{

PolyphaseDecimator::PolyphaseDecimator() noexcept
{
    for (auto& tap : taps)
        tap = Pair { 0.0, 0.0 };

    taps[0] = Pair { 1.0, 1.0 };

    for (int i = 0; i < maximumNumberOfStages; ++i)
        feedback1[i] = feedback2[i] = Pair { 0.0, 0.0 };

    reset();
}

bool PolyphaseDecimator::design (const BiquadCascade& cascade, int newFactor) noexcept
{
    const int numStages = cascade.getNumStages();

    if ((newFactor != 1 && newFactor != 2 && newFactor != 4) || numStages > maximumNumberOfStages)
        return false;

    constexpr int maximumStageOrder = 2 * maximumFactor;
    double fir[maximumNumberOfTaps] = { cascade.getGlobalGainFactor() };
    int firOrder = 0;

    for (int i = 0; i < maximumNumberOfStages; ++i)
    {
        // Pass-through stages fill the cascade up to six.
        double numerator[maximumStageOrder + 1] = { 1.0 };
        double denominator[maximumStageOrder + 1] = { 1.0 };
        int order = 0;

        if (i < numStages)
        {
            numerator[0] = cascade.getB0()[i];
            numerator[1] = cascade.getB1()[i];
            numerator[2] = cascade.getB2()[i];
            denominator[1] = cascade.getA1()[i];
            denominator[2] = cascade.getA2()[i];
            order = 2;
        }

        // While the denominator is P(z^-step), multiplying it by P(-z^-step) leaves a polynomial in
        // z^-2step; the numerator takes the same factor, so the stage's response stays as it was.
        for (int step = 1; step < newFactor; step *= 2)
        {
            double mirror[maximumStageOrder + 1] = {};

            for (int k = 0; k <= order; k += step)
                mirror[k] = (k / step) % 2 == 0 ? denominator[k] : -denominator[k];

            double newNumerator[maximumStageOrder + 1] = {};
            double newDenominator[maximumStageOrder + 1] = {};

            for (int k = 0; k <= order; ++k)
                for (int m = 0; m <= order; ++m)
                {
                    newNumerator[k + m] += numerator[k] * mirror[m];
                    newDenominator[k + m] += denominator[k] * mirror[m];
                }

            order *= 2;
            std::copy (newNumerator, newNumerator + order + 1, numerator);
            std::copy (newDenominator, newDenominator + order + 1, denominator);
        }

        double product[maximumNumberOfTaps] = {};

        for (int k = 0; k <= firOrder; ++k)
            for (int m = 0; m <= order; ++m)
                product[k + m] += fir[k] * numerator[m];

        firOrder += order;
        std::copy (product, product + firOrder + 1, fir);

        feedback1[i] = Pair { denominator[newFactor], denominator[newFactor] };
        feedback2[i] = Pair { denominator[2 * newFactor], denominator[2 * newFactor] };
    }

    // The taps run oldest input first over a window of the full length for the factor.
    const int numTaps = 2 * maximumNumberOfStages * newFactor + 1;

    for (int m = 0; m < maximumNumberOfTaps; ++m)
    {
        const int delay = numTaps - 1 - m;
        const double c = m < numTaps && delay <= firOrder ? fir[delay] : 0.0;
        taps[m] = Pair { c, c };
    }

    factor = newFactor;
    reset();
    return true;
}

void PolyphaseDecimator::reset() noexcept
{
    for (int i = 0; i < maximumNumberOfStages; ++i)
        y1[i] = y2[i] = Pair { 0.0, 0.0 };

    for (auto& h : history)
        h = Pair { 0.0, 0.0 };
}

namespace PolyphaseDecimatorHelpers
{
using DecimatorPair = double __attribute__ ((vector_size (16)));

// Some 600 dB below full scale, so nothing audible is lost, and high enough that a decaying state, and
// the float output that follows it, stay clear of the denormal range until the next flush.
inline void flushTiny (DecimatorPair& state) noexcept
{
    constexpr double tiny = 1.0e-30;

    for (int lane = 0; lane < 2; ++lane)
        if (std::abs (state[lane]) < tiny)
            state[lane] = 0.0;
}

// Interleaves the two channels into pairs of doubles, four frames per step where SSE2 is there.
inline void readPairs (const float* left, const float* right, DecimatorPair* pairs, int numFrames) noexcept
{
    int i = 0;

#if defined(__SSE2__)
    for (; i + 4 <= numFrames; i += 4)
    {
        const __m128 l = _mm_loadu_ps (left + i);
        const __m128 r = _mm_loadu_ps (right + i);
        const __m128 low = _mm_unpacklo_ps (l, r);
        const __m128 high = _mm_unpackhi_ps (l, r);
        pairs[i] = (DecimatorPair) _mm_cvtps_pd (low);
        pairs[i + 1] = (DecimatorPair) _mm_cvtps_pd (_mm_movehl_ps (low, low));
        pairs[i + 2] = (DecimatorPair) _mm_cvtps_pd (high);
        pairs[i + 3] = (DecimatorPair) _mm_cvtps_pd (_mm_movehl_ps (high, high));
    }
#endif

    for (; i < numFrames; ++i)
        pairs[i] = DecimatorPair { (double) left[i], (double) right[i] };
}

inline void writePair (DecimatorPair y, float* left, float* right) noexcept
{
#if defined(__SSE2__)
    const __m128 f = _mm_cvtpd_ps ((__m128d) y);
    _mm_store_ss (left, f);
    _mm_store_ss (right, _mm_shuffle_ps (f, f, 1));
#else
    *left = (float) y[0];
    *right = (float) y[1];
#endif
}

// The FIR at one output, fully unrolled, in four partial sums so that the additions do not wait on
// each other. m runs over the taps from the fifth.
template <std::size_t... m>
inline DecimatorPair dotProduct (const DecimatorPair* taps, const DecimatorPair* x, std::index_sequence<m...>) noexcept
{
    DecimatorPair sums[4] = { taps[0] * x[0], taps[1] * x[1], taps[2] * x[2], taps[3] * x[3] };
    ((sums[m % 4] += taps[m + 4] * x[m + 4]), ...);
    return (sums[0] + sums[1]) + (sums[2] + sums[3]);
}
} // namespace PolyphaseDecimatorHelpers

template <int decimation>
void PolyphaseDecimator::processWithFactor (float* left, float* right, int numOutputs) noexcept
{
    using namespace PolyphaseDecimatorHelpers;

    constexpr int numHistory = 2 * maximumNumberOfStages * decimation;
    constexpr int numTaps = numHistory + 1;
    constexpr int stages = maximumNumberOfStages;

    // The history, then a chunk of fresh inputs, both lanes interleaved. Reading a chunk in before any
    // output is written lets the outputs overwrite the inputs.
    Pair work[numHistory + outputsPerChunk * decimation];
    std::copy (history, history + numHistory, work);

    Pair A1[stages], A2[stages], Y1[stages], Y2[stages];

    for (int i = 0; i < stages; ++i)
    {
        A1[i] = feedback1[i];
        A2[i] = feedback2[i];
        Y1[i] = y1[i];
        Y2[i] = y2[i];
    }

    const float* inL = left;
    const float* inR = right;
    float* outL = left;
    float* outR = right;

    while (numOutputs > 0)
    {
        const int chunk = juce::jmin (numOutputs, outputsPerChunk);
        const int numInputs = chunk * decimation;

        readPairs (inL, inR, work + numHistory, numInputs);
        inL += numInputs;
        inR += numInputs;

        for (int k = 0; k < chunk; ++k)
        {
            // The empty asm hides how the windows of successive outputs overlap: carrying the shared
            // inputs from one output to the next in registers spills more than it saves.
            const Pair* window = work + k * decimation + decimation - 1;
            asm("" : "+r"(window));
            Pair y = dotProduct (taps, window, std::make_index_sequence<numTaps - 4>());

            // The feedback terms are known before the stage's input arrives.
            for (int i = 0; i < stages; ++i)
            {
                y -= A1[i] * Y1[i] + A2[i] * Y2[i];
                Y2[i] = Y1[i];
                Y1[i] = y;
            }

            writePair (y, outL + k, outR + k);
        }

        outL += chunk;
        outR += chunk;
        numOutputs -= chunk;
        std::copy (work + numInputs, work + numInputs + numHistory, work);

        for (int i = 0; i < stages; ++i)
        {
            flushTiny (Y1[i]);
            flushTiny (Y2[i]);
        }
    }

    std::copy (work, work + numHistory, history);

    for (int i = 0; i < stages; ++i)
    {
        y1[i] = Y1[i];
        y2[i] = Y2[i];
    }
}

void PolyphaseDecimator::processInPlace (float* left, float* right, int numOutputs) noexcept
{
    if (numOutputs <= 0)
        return;

    if (factor == 2)
        processWithFactor<2> (left, right, numOutputs);
    else if (factor == 4)
        processWithFactor<4> (left, right, numOutputs);
    else
        processWithFactor<1> (left, right, numOutputs);
}

} // namespace Dravo
