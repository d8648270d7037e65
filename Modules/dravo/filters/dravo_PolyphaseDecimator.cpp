#include <algorithm>
#include <atomic>
#include <cstring>
#include <type_traits>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#define DRAVO_DECIMATOR_WIDE_VECTORS 1
#else
#define DRAVO_DECIMATOR_WIDE_VECTORS 0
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

    std::fill (std::begin (monoTaps), std::end (monoTaps), 0.0);

    for (int m = 0; m < numTaps; ++m)
        monoTaps[m + 1] = taps[m][0];

    std::fill (std::begin (pairTaps), std::end (pairTaps), 0.0);

    for (int m = 0; m < numTaps; ++m)
        pairTaps[2 * m + 2] = pairTaps[2 * m + 3] = taps[m][0];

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

    mono = true;
    monoGainsSet = false;
    monoLeftGain = monoRightGain = 1.0f;
    monoQuietInputs = maximumHistory;
    std::fill (std::begin (monoHistory), std::end (monoHistory), 0.0);
    std::fill (std::begin (monoY1), std::end (monoY1), 0.0);
    std::fill (std::begin (monoY2), std::end (monoY2), 0.0);
}

bool PolyphaseDecimator::isSilent() const noexcept
{
    const int numHistory = factor == 1 ? maximumHistory : 2 * maximumNumberOfStages * factor;
    const auto zero = [] (auto x) { return x == 0.0; };

    if (mono)
        return monoQuietInputs >= numHistory && std::all_of (std::begin (monoY1), std::end (monoY1), zero)
               && std::all_of (std::begin (monoY2), std::end (monoY2), zero);

    const auto zeroPair = [] (Pair x) { return x[0] == 0.0 && x[1] == 0.0; };
    return std::all_of (history, history + numHistory, zeroPair)
           && std::all_of (y1, y1 + maximumNumberOfStages, zeroPair)
           && std::all_of (y2, y2 + maximumNumberOfStages, zeroPair);
}

void PolyphaseDecimator::leaveMono() noexcept
{
    if (! mono)
        return;

    // The decimator is linear: each channel's state is the one channel's times its gain.
    const Pair gains { (double) monoLeftGain, (double) monoRightGain };

    for (int i = 0; i < maximumHistory; ++i)
        history[i] = monoHistory[i] * gains;

    for (int i = 0; i < maximumNumberOfStages; ++i)
    {
        y1[i] = monoY1[i] * gains;
        y2[i] = monoY2[i] * gains;
    }

    mono = false;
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

// What a run of the code for one factor reads (the taps, the sections' coefficients) and carries
// from call to call (the sections' states, the latest inputs), and where its outputs go.
template <typename Value, typename Coefficient>
struct Run
{
    const double* taps;
    Coefficient a1[PolyphaseDecimator::maximumNumberOfStages], a2[PolyphaseDecimator::maximumNumberOfStages];
    Value* y1;
    Value* y2;
    Value* history;
    float* left;
    float* right;
    int numOutputs;
};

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

//==================================================================================================
// One channel: the FIR with two or four taps to a vector and one sum across at the end, the
// all-pole sections in scalars.

using MonoPair = double __attribute__ ((vector_size (16), __may_alias__));

// Where the processor has AVX2 and FMA (and nothing turned them off), the wide kernel runs.
std::atomic<bool>& wideVectorsWanted() noexcept
{
    static std::atomic<bool> wanted
    {
#if DRAVO_DECIMATOR_WIDE_VECTORS
        __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma")
#else
        false
#endif
    };
    return wanted;
}

inline void flushTiny (double& state) noexcept
{
    if (std::abs (state) < 1.0e-30)
        state = 0.0;
}

inline void readSingle (const float* in, double* out, int numFrames) noexcept
{
    int i = 0;

#if defined(__SSE2__)
    for (; i + 4 <= numFrames; i += 4)
    {
        const __m128 f = _mm_loadu_ps (in + i);
        _mm_storeu_pd (out + i, _mm_cvtps_pd (f));
        _mm_storeu_pd (out + i + 2, _mm_cvtps_pd (_mm_movehl_ps (f, f)));
    }
#endif

    for (; i < numFrames; ++i)
        out[i] = (double) in[i];
}

// Both 16-byte aligned; pairs of taps from the fifth on.
template <std::size_t... m>
inline double monoDotProduct (const double* taps, const double* x, std::index_sequence<m...>) noexcept
{
    const auto pair = [] (const double* p) { return *reinterpret_cast<const MonoPair*> (p); };
    MonoPair sums[4] = { pair (taps) * pair (x),
                         pair (taps + 2) * pair (x + 2),
                         pair (taps + 4) * pair (x + 4),
                         pair (taps + 6) * pair (x + 6) };
    ((sums[m % 4] += pair (taps + 2 * (m + 4)) * pair (x + 2 * (m + 4))), ...);
    const MonoPair sum = (sums[0] + sums[1]) + (sums[2] + sums[3]);
    return sum[0] + sum[1];
}

struct TwoOutputs
{
    double a, b;
};

struct NarrowKernel
{
    template <int numTaps>
    static inline double dot (const double* taps, const double* x) noexcept
    {
        static_assert (numTaps % 2 == 0 && numTaps >= 8);
        return monoDotProduct (taps, x, std::make_index_sequence<numTaps / 2 - 4>());
    }

    // Two taps to a vector leave no room for sharing them between two windows.
    template <int numTaps>
    static inline TwoOutputs dotTwice (const double* taps, const double* x, const double* y) noexcept
    {
        return { dot<numTaps> (taps, x), dot<numTaps> (taps, y) };
    }

    static inline double feedback (double y, double a1, double y1, double a2, double y2) noexcept
    {
        return y - (a1 * y1 + a2 * y2);
    }

    static inline void read (const float* in, double* out, int numFrames) noexcept { readSingle (in, out, numFrames); }

    // The outputs times the gains, as floats; ys 16-byte aligned.
    static inline void
    write (const double* ys, float* left, float* right, double leftGain, double rightGain, int n) noexcept
    {
        int k = 0;

#if defined(__SSE2__)
        const __m128d l = _mm_set1_pd (leftGain), r = _mm_set1_pd (rightGain);

        for (; k + 2 <= n; k += 2)
        {
            const __m128d y = _mm_load_pd (ys + k);
            _mm_storel_pi (reinterpret_cast<__m64*> (left + k), _mm_cvtpd_ps (_mm_mul_pd (y, l)));
            _mm_storel_pi (reinterpret_cast<__m64*> (right + k), _mm_cvtpd_ps (_mm_mul_pd (y, r)));
        }
#endif

        for (; k < n; ++k)
        {
            left[k] = (float) (ys[k] * leftGain);
            right[k] = (float) (ys[k] * rightGain);
        }
    }
};

#if DRAVO_DECIMATOR_WIDE_VECTORS
#define DRAVO_WIDE __attribute__ ((target ("avx2,fma")))

// The FIR four taps to a vector (two frames of both channels, or four frames of one), in two partial
// sums; the halves of the result are added. The taps 32-byte aligned, quads from the third on.
template <std::size_t... q>
DRAVO_WIDE inline __m128d widePairDotProduct (const double* taps, const double* x, std::index_sequence<q...>) noexcept
{
    __m256d sums[2] = { _mm256_mul_pd (_mm256_load_pd (taps), _mm256_loadu_pd (x)),
                        _mm256_mul_pd (_mm256_load_pd (taps + 4), _mm256_loadu_pd (x + 4)) };
    ((sums[q % 2] =
          _mm256_fmadd_pd (_mm256_load_pd (taps + 4 * (q + 2)), _mm256_loadu_pd (x + 4 * (q + 2)), sums[q % 2])),
     ...);
    const __m256d sum = _mm256_add_pd (sums[0], sums[1]);
    return _mm_add_pd (_mm256_castpd256_pd128 (sum), _mm256_extractf128_pd (sum, 1));
}

// The same at two windows, each vector of taps loaded once for both; the halves are not added.
struct WideSums
{
    __m256d a, b;
};

template <std::size_t... q>
DRAVO_WIDE inline WideSums
wideDotProductTwice (const double* taps, const double* x, const double* y, std::index_sequence<q...>) noexcept
{
    const __m256d t0 = _mm256_load_pd (taps), t1 = _mm256_load_pd (taps + 4);
    __m256d a[2] = { _mm256_mul_pd (t0, _mm256_loadu_pd (x)), _mm256_mul_pd (t1, _mm256_loadu_pd (x + 4)) };
    __m256d b[2] = { _mm256_mul_pd (t0, _mm256_loadu_pd (y)), _mm256_mul_pd (t1, _mm256_loadu_pd (y + 4)) };

    const auto step = [&](std::size_t i) DRAVO_WIDE __attribute__ ((always_inline))
    {
        const __m256d t = _mm256_load_pd (taps + 4 * i);
        a[i % 2] = _mm256_fmadd_pd (t, _mm256_loadu_pd (x + 4 * i), a[i % 2]);
        b[i % 2] = _mm256_fmadd_pd (t, _mm256_loadu_pd (y + 4 * i), b[i % 2]);
    };

    (step (q + 2), ...);
    return { _mm256_add_pd (a[0], a[1]), _mm256_add_pd (b[0], b[1]) };
}

struct WideKernel
{
    template <int numTaps>
    DRAVO_WIDE static inline double dot (const double* taps, const double* x) noexcept
    {
        static_assert (numTaps % 4 == 0 && numTaps >= 8);
        const __m128d half = widePairDotProduct (taps, x, std::make_index_sequence<numTaps / 4 - 2>());
        return _mm_cvtsd_f64 (_mm_add_sd (half, _mm_unpackhi_pd (half, half)));
    }

    template <int numTaps>
    DRAVO_WIDE static inline TwoOutputs dotTwice (const double* taps, const double* x, const double* y) noexcept
    {
        const auto sums = wideDotProductTwice (taps, x, y, std::make_index_sequence<numTaps / 4 - 2>());
        const __m256d h = _mm256_hadd_pd (sums.a, sums.b);
        const __m128d both = _mm_add_pd (_mm256_castpd256_pd128 (h), _mm256_extractf128_pd (h, 1));
        return { _mm_cvtsd_f64 (both), _mm_cvtsd_f64 (_mm_unpackhi_pd (both, both)) };
    }

    DRAVO_WIDE static inline double feedback (double y, double a1, double y1, double a2, double y2) noexcept
    {
        return __builtin_fma (-a1, y1, __builtin_fma (-a2, y2, y));
    }

    DRAVO_WIDE static inline void read (const float* in, double* out, int numFrames) noexcept
    {
        int i = 0;

        for (; i + 4 <= numFrames; i += 4)
            _mm256_storeu_pd (out + i, _mm256_cvtps_pd (_mm_loadu_ps (in + i)));

        for (; i < numFrames; ++i)
            out[i] = (double) in[i];
    }

    // The outputs times the gains, as floats; ys 32-byte aligned.
    DRAVO_WIDE static inline void
    write (const double* ys, float* left, float* right, double leftGain, double rightGain, int n) noexcept
    {
        int k = 0;
        const __m256d l = _mm256_set1_pd (leftGain), r = _mm256_set1_pd (rightGain);

        for (; k + 4 <= n; k += 4)
        {
            const __m256d y = _mm256_load_pd (ys + k);
            _mm_storeu_ps (left + k, _mm256_cvtpd_ps (_mm256_mul_pd (y, l)));
            _mm_storeu_ps (right + k, _mm256_cvtpd_ps (_mm256_mul_pd (y, r)));
        }

        for (; k < n; ++k)
        {
            left[k] = (float) (ys[k] * leftGain);
            right[k] = (float) (ys[k] * rightGain);
        }
    }
};
#endif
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

#if DRAVO_DECIMATOR_WIDE_VECTORS
namespace PolyphaseDecimatorHelpers
{
// What a run of the AVX2 code reads and carries, both channels in each value.
using PairRun = Run<DecimatorPair, __m128d>;

// Both channels in one pass with AVX2 and FMA: the FIR two frames to a vector, the halves added at the
// end; the sections two outputs at a time, as in the one-channel code.
template <int decimation>
DRAVO_WIDE __attribute__ ((flatten)) void decimatePairWide (PairRun& run) noexcept
{
    constexpr int stages = PolyphaseDecimator::maximumNumberOfStages;
    constexpr int chunkSize = 64;
    constexpr int numHistory = 2 * stages * decimation;
    constexpr int numQuads = numHistory / 2 + 1; // the window and one zero tap, two frames at a time

    alignas (32) double work[2 * (numHistory + chunkSize * decimation)];
    alignas (32) double ys[2 * chunkSize];
    std::memcpy (work, run.history, sizeof (double) * 2 * numHistory);

    __m128d Y1[stages], Y2[stages];

    for (int i = 0; i < stages; ++i)
    {
        Y1[i] = (__m128d) run.y1[i];
        Y2[i] = (__m128d) run.y2[i];
    }

    const auto section = [&](__m128d y, int i, __m128d y1, __m128d y2) DRAVO_WIDE __attribute__ ((always_inline))
    {
        return _mm_fnmadd_pd (run.a1[i], y1, _mm_fnmadd_pd (run.a2[i], y2, y));
    };

    const auto fir = [&](int k) DRAVO_WIDE __attribute__ ((always_inline))
    {
        const double* window = work + 2 * (k * decimation + decimation - 2);
        asm("" : "+r"(window));
        return widePairDotProduct (run.taps, window, std::make_index_sequence<numQuads - 2>());
    };

    const float* inL = run.left;
    const float* inR = run.right;
    float* outL = run.left;
    float* outR = run.right;

    for (int numOutputs = run.numOutputs; numOutputs > 0;)
    {
        const int chunk = std::min (numOutputs, chunkSize);
        const int numInputs = chunk * decimation;
        double* fresh = work + 2 * numHistory;
        int i = 0;

        for (; i + 4 <= numInputs; i += 4)
        {
            const __m128 l = _mm_loadu_ps (inL + i), r = _mm_loadu_ps (inR + i);
            _mm256_store_pd (fresh + 2 * i, _mm256_cvtps_pd (_mm_unpacklo_ps (l, r)));
            _mm256_store_pd (fresh + 2 * i + 4, _mm256_cvtps_pd (_mm_unpackhi_ps (l, r)));
        }

        for (; i < numInputs; ++i)
        {
            fresh[2 * i] = (double) inL[i];
            fresh[2 * i + 1] = (double) inR[i];
        }

        inL += numInputs;
        inR += numInputs;
        int k = 0;

        for (; k + 2 <= chunk; k += 2)
        {
            const double* window = work + 2 * (k * decimation + decimation - 2);
            asm("" : "+r"(window));
            const auto sums = wideDotProductTwice (
                run.taps, window, window + 2 * decimation, std::make_index_sequence<numQuads - 2>());
            __m128d a = _mm_add_pd (_mm256_castpd256_pd128 (sums.a), _mm256_extractf128_pd (sums.a, 1));
            __m128d b = _mm_add_pd (_mm256_castpd256_pd128 (sums.b), _mm256_extractf128_pd (sums.b, 1));

            for (int s = 0; s < stages; ++s)
            {
                a = section (a, s, Y1[s], Y2[s]);
                b = section (b, s, a, Y1[s]);
                Y2[s] = a;
                Y1[s] = b;
            }

            _mm_store_pd (ys + 2 * k, a);
            _mm_store_pd (ys + 2 * k + 2, b);
        }

        if (k < chunk)
        {
            __m128d a = fir (k);

            for (int s = 0; s < stages; ++s)
            {
                a = section (a, s, Y1[s], Y2[s]);
                Y2[s] = Y1[s];
                Y1[s] = a;
            }

            _mm_store_pd (ys + 2 * k, a);
        }

        // Two outputs of both channels to a vector: left, right, left, right.
        for (k = 0; k + 2 <= chunk; k += 2)
        {
            const __m128 f = _mm256_cvtpd_ps (_mm256_load_pd (ys + 2 * k));
            const __m128 split = _mm_shuffle_ps (f, f, _MM_SHUFFLE (3, 1, 2, 0));
            _mm_storel_pi (reinterpret_cast<__m64*> (outL + k), split);
            _mm_storeh_pi (reinterpret_cast<__m64*> (outR + k), split);
        }

        if (k < chunk)
            writePair ((DecimatorPair) _mm_load_pd (ys + 2 * k), outL + k, outR + k);

        outL += chunk;
        outR += chunk;
        numOutputs -= chunk;
        std::memmove (work, work + 2 * numInputs, sizeof (double) * 2 * numHistory);

        for (int s = 0; s < stages; ++s)
        {
            for (auto* state : { &Y1[s], &Y2[s] })
            {
                DecimatorPair p = (DecimatorPair) *state;
                flushTiny (p);
                *state = (__m128d) p;
            }
        }
    }

    std::memcpy (run.history, work, sizeof (double) * 2 * numHistory);

    for (int i = 0; i < stages; ++i)
    {
        run.y1[i] = (DecimatorPair) Y1[i];
        run.y2[i] = (DecimatorPair) Y2[i];
    }
}
} // namespace PolyphaseDecimatorHelpers
#endif

void PolyphaseDecimator::processInPlace (float* left, float* right, int numOutputs) noexcept
{
    if (numOutputs <= 0)
        return;

    leaveMono();

#if DRAVO_DECIMATOR_WIDE_VECTORS
    if ((factor == 2 || factor == 4) && PolyphaseDecimatorHelpers::wideVectorsWanted().load (std::memory_order_relaxed))
    {
        PolyphaseDecimatorHelpers::PairRun run { pairTaps, {}, {}, y1, y2, history, left, right, numOutputs };

        for (int i = 0; i < maximumNumberOfStages; ++i)
        {
            run.a1[i] = (__m128d) feedback1[i];
            run.a2[i] = (__m128d) feedback2[i];
        }

        if (factor == 2)
            PolyphaseDecimatorHelpers::decimatePairWide<2> (run);
        else
            PolyphaseDecimatorHelpers::decimatePairWide<4> (run);

        return;
    }
#endif

    if (factor == 2)
        processWithFactor<2> (left, right, numOutputs);
    else if (factor == 4)
        processWithFactor<4> (left, right, numOutputs);
    else
        processWithFactor<1> (left, right, numOutputs);
}

namespace PolyphaseDecimatorHelpers
{
// What a one-channel run reads and carries, with the gains of its two outputs.
struct MonoRun : Run<double, double>
{
    int& quietInputs; // zero inputs at the end of the history
    double leftGain, rightGain;
};

template <int decimation, typename Kernel>
__attribute__ ((always_inline)) inline void decimateMono (MonoRun& run) noexcept
{
    constexpr int stages = PolyphaseDecimator::maximumNumberOfStages;
    constexpr int chunkSize = 64;
    constexpr int numHistory = 2 * stages * decimation;

    // The kernels read whole vectors: the narrow one a zero tap and the window, the wide one up to a
    // multiple of four taps beyond it, which the zeros after the inputs stand for.
    constexpr int numNarrowTaps = numHistory + 2, numWideTaps = (numNarrowTaps + 3) / 4 * 4;
    constexpr int numTaps = std::is_same_v<Kernel, NarrowKernel> ? numNarrowTaps : numWideTaps;
    constexpr int padding = numWideTaps - numNarrowTaps;

    alignas (32) double work[numHistory + chunkSize * decimation + padding];
    alignas (32) double ys[chunkSize];
    std::copy (run.history, run.history + numHistory, work);

    double Y1[stages], Y2[stages];
    std::copy (run.y1, run.y1 + stages, Y1);
    std::copy (run.y2, run.y2 + stages, Y2);

    const double gainL = run.leftGain, gainR = run.rightGain;
    const float* in = run.left;
    float* outL = run.left;
    float* outR = run.right;
    int quiet = std::min (run.quietInputs, numHistory);

    for (int numOutputs = run.numOutputs; numOutputs > 0;)
    {
        const int chunk = std::min (numOutputs, chunkSize);
        const int numInputs = chunk * decimation;
        const int end = numHistory + numInputs;
        Kernel::read (in, work + numHistory, numInputs);
        std::fill (work + end, work + end + padding, 0.0);
        in += numInputs;

        // Outputs whose windows hold only zeros need no FIR: they start after the last non-zero input.
        int last = end - 1;

        while (last >= numHistory && work[last] == 0.0)
            --last;

        if (last < numHistory)
            last = numHistory - 1 - quiet;

        quiet = std::min (numHistory, end - 1 - last);
        const int loud = last >= decimation - 1 ? std::min (chunk, (last - (decimation - 1)) / decimation + 1) : 0;

        // The sections two outputs at a time: the second output's states are the first's output and
        // the first's older state, so nothing moves between the outputs.
        const auto twoOutputs = [&](double a, double b, double* y) __attribute__ ((always_inline))
        {
            for (int i = 0; i < stages; ++i)
            {
                a = Kernel::feedback (a, run.a1[i], Y1[i], run.a2[i], Y2[i]);
                b = Kernel::feedback (b, run.a1[i], a, run.a2[i], Y1[i]);
                Y2[i] = a;
                Y1[i] = b;
            }

            y[0] = a;
            y[1] = b;
        };

        const auto oneOutput = [&](double a, double* y) __attribute__ ((always_inline))
        {
            for (int i = 0; i < stages; ++i)
            {
                a = Kernel::feedback (a, run.a1[i], Y1[i], run.a2[i], Y2[i]);
                Y2[i] = Y1[i];
                Y1[i] = a;
            }

            y[0] = a;
        };

        // The window of output k starts at input k * decimation + decimation - 1; one zero tap before
        // it makes the start even.
        const auto fir = [&](int k) __attribute__ ((always_inline))
        {
            const double* window = work + k * decimation + decimation - 2;
            asm("" : "+r"(window));
            return Kernel::template dot<numTaps> (run.taps, window);
        };

        int k = 0;

        for (; k + 2 <= loud; k += 2)
        {
            const double* window = work + k * decimation + decimation - 2;
            asm("" : "+r"(window));
            const auto firs = Kernel::template dotTwice<numTaps> (run.taps, window, window + decimation);
            twoOutputs (firs.a, firs.b, ys + k);
        }

        if (k < loud)
        {
            oneOutput (fir (k), ys + k);
            ++k;
        }

        if (k < chunk)
        {
            const bool still = std::all_of (Y1, Y1 + stages, [] (double y) { return y == 0.0; })
                               && std::all_of (Y2, Y2 + stages, [] (double y) { return y == 0.0; });

            if (still)
            {
                std::fill (ys + k, ys + chunk, 0.0);
            }
            else
            {
                for (; k + 2 <= chunk; k += 2)
                    twoOutputs (0.0, 0.0, ys + k);

                if (k < chunk)
                    oneOutput (0.0, ys + k);
            }
        }

        Kernel::write (ys, outL, outR, gainL, gainR, chunk);
        outL += chunk;
        outR += chunk;
        numOutputs -= chunk;
        std::copy (work + numInputs, work + end, work);

        for (int i = 0; i < stages; ++i)
        {
            flushTiny (Y1[i]);
            flushTiny (Y2[i]);
        }
    }

    std::copy (work, work + numHistory, run.history);
    std::copy (Y1, Y1 + stages, run.y1);
    std::copy (Y2, Y2 + stages, run.y2);
    run.quietInputs = quiet;
}

template <int decimation>
__attribute__ ((flatten)) void decimateMonoNarrow (MonoRun& run) noexcept
{
    decimateMono<decimation, NarrowKernel> (run);
}

#if DRAVO_DECIMATOR_WIDE_VECTORS
template <int decimation>
DRAVO_WIDE __attribute__ ((flatten)) void decimateMonoWide (MonoRun& run) noexcept
{
    decimateMono<decimation, WideKernel> (run);
}
#endif
} // namespace PolyphaseDecimatorHelpers

void PolyphaseDecimator::processMono (
    float* left, float* right, float leftGain, float rightGain, int numOutputs) noexcept
{
    using namespace PolyphaseDecimatorHelpers;

    if (numOutputs <= 0)
        return;

    // Other gains than the stream's so far, a stream already in two channels, or a factor the one
    // channel does not handle: the two channels as processInPlace() takes them.
    const bool sameGains = ! monoGainsSet || (monoLeftGain == leftGain && monoRightGain == rightGain);

    if (! mono || ! sameGains || factor == 1)
    {
        leaveMono();

        for (int i = 0; i < numOutputs * factor; ++i)
        {
            right[i] = left[i] * rightGain;
            left[i] *= leftGain;
        }

        processInPlace (left, right, numOutputs);
        return;
    }

    monoGainsSet = true;
    monoLeftGain = leftGain;
    monoRightGain = rightGain;

    MonoRun run {
        { monoTaps, {}, {}, monoY1, monoY2, monoHistory, left, right, numOutputs }, monoQuietInputs, leftGain, rightGain
    };

    for (int i = 0; i < maximumNumberOfStages; ++i)
    {
        run.a1[i] = feedback1[i][0];
        run.a2[i] = feedback2[i][0];
    }

#if DRAVO_DECIMATOR_WIDE_VECTORS
    if (wideVectorsWanted().load (std::memory_order_relaxed))
    {
        if (factor == 2)
            decimateMonoWide<2> (run);
        else
            decimateMonoWide<4> (run);

        return;
    }
#endif

    if (factor == 2)
        decimateMonoNarrow<2> (run);
    else
        decimateMonoNarrow<4> (run);
}

void PolyphaseDecimator::enableWideVectors (bool shouldUseThem) noexcept
{
    using namespace PolyphaseDecimatorHelpers;
#if DRAVO_DECIMATOR_WIDE_VECTORS
    shouldUseThem = shouldUseThem && __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma");
#endif
    wideVectorsWanted().store (shouldUseThem && DRAVO_DECIMATOR_WIDE_VECTORS, std::memory_order_relaxed);
}

} // namespace Dravo
