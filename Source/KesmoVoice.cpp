#include "KesmoVoice.h"
#include "KesmoVoiceModulation.h"

#include <rubberband/RubberBandStretcher.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace
{
constexpr int guardFrames = KESMO_ZONE::guardSamples;
constexpr float randomScale = 4.656613e-10f; // 2^-31 as the generator's outputs are scaled
constexpr float antiDenormal = 0.1f;

// The loop modes, as stored.
enum LoopMode
{
    modeOneShot = 0,
    modeForward = 1,
    modeBidirectional = 2,
    modeBackward = 3,
    modeSustained = 4,
    modeCrossfade = 5,
    modeStatic = 6
};

// Keeps positions finite whatever the tuning: no real note plays a million frames per frame.
constexpr double maxIncrement = 1048576.0;

// Adding and removing 0.1 rounds tiny values to zero instead of leaving denormals behind.
inline float flush (float x) noexcept
{
    return (x + antiDenormal) - antiDenormal;
}

inline double flushProgress (double x) noexcept
{
    return (x + 0.1) - 0.1;
}

inline float clampUnit (float x) noexcept
{
    return x < 0.0f ? 0.0f : (x > 1.0f ? 1.0f : x);
}

// A modulatable value under the morph input: the stored value itself when the morph is exactly 0,
// else value + sense x morph limited to 0..1. A value that is not a number counts as 0, so a damaged
// record cannot turn the whole voice into NaNs.
inline float effectiveValue (const RTPAR& p, float morph) noexcept
{
    const float v = morph == 0.0f ? p.value : clampUnit (p.value + p.sense * morph);
    return std::isnan (v) ? 0.0f : v;
}

inline double limitIncrement (double increment) noexcept
{
    if (increment >= 0.0 && increment <= maxIncrement)
        return increment;

    return increment > maxIncrement ? maxIncrement : 0.0;
}

// 2^d for |d| <= 1/128: the series to the fifth power is exact to double precision there, and a
// glide or a bend ramp moves the exponent by far less than that per frame.
inline double exp2Small (double d) noexcept
{
    const double y = d * 0.69314718055994530942;
    return 1.0 + y * (1.0 + y * (0.5 + y * (1.0 / 6.0 + y * (1.0 / 24.0 + y * (1.0 / 120.0)))));
}

// The pitch ratio 2^to from the ratio 2^from: glides and bend ramps move the exponent by a hair per
// frame, so the ratio steps instead of the power being recomputed.
forcedinline double steppedRatio (double ratio, float from, float to) noexcept
{
    const double d = (double) to - (double) from;
    return std::abs (d) <= 1.0 / 128.0 ? ratio * exp2Small (d) : std::exp2 ((double) to);
}

// The ratio that `steps` calls of steppedRatio() take from `ratio` (the ratio of the exponent `from`)
// to the exponent `to`, rounded to float, without the steps. The stepped ratio stays within a few
// roundings per step of 2^to (each step's factor is exact to double precision but for its own
// rounding, and an exp2() that restarts the chain is within an ulp): where every double in that band
// rounds to the same float, that float is the stepped ratio's. False where the band straddles a
// rounding boundary or leaves the normal range, which the steps must then settle.
inline bool steppedRatioAsFloat (double ratio, float from, float to, int steps, double& power, float& rounded) noexcept
{
    constexpr double epsilon = 2.220446049250313e-16; // 2^-52
    const double start = std::exp2 ((double) from);
    power = std::exp2 ((double) to);
    const double band = std::abs (ratio / start - 1.0) + (4.0 * steps + 8.0) * epsilon;

    if (! (power > 1.0e-30 && power < 1.0e30 && start > 1.0e-30 && start < 1.0e30 && band < 1.0e-6))
        return false;

    rounded = (float) power;
    return (float) (power * (1.0 - band)) == rounded && (float) (power * (1.0 + band)) == rounded;
}

// Up to this many frames of a moving pitch are worked out together.
constexpr int pitchRunFrames = 128;

// The glide's step towards its target, which it does not overshoot.
forcedinline void stepGlide (float& glide, float target, float step) noexcept
{
    if (glide < target)
    {
        glide += step;

        if (glide > target)
            glide = target;
    }
    else if (glide > target)
    {
        glide -= step;

        if (glide < target)
            glide = target;
    }
}

// A run of n frames of a plain voice's pitch, which only a bend ramp and a glide move: the bend and
// the glide before them, the bend's one-pole step towards its target over the first `ramped` frames
// (it holds after them), the glide's step each frame, and the exponent's and the increment's
// constants.
struct PitchRun
{
    float bend, bendTarget, rate;
    int n, ramped;
    float glide, glideTarget, glideStep;
    float base, bendRange, tuning;
    double baseIncrement;
};

#if defined(__SSE2__)
using FloatQuad = float __attribute__ ((vector_size (16)));
using DoublePair = double __attribute__ ((vector_size (16)));

// The run's bends and glides, one after the other, and its exponents x[1..n] from them a vector of
// floats at a time, ((base + glide) + bendRange * bend) + tuning as the frames work them out (the
// bends and glides padded with their last to whole vectors). Gives the last bend and glide.
template <typename Vector>
forcedinline void pitchRunExponents (const PitchRun& run, float* x, float& lastBend, float& lastGlide) noexcept
{
    // In locals: the stores could otherwise reach the run's fields.
    constexpr int lanes = (int) (sizeof (Vector) / sizeof (float));
    const int n = run.n, ramped = run.ramped, padded = (n + lanes - 1) & ~(lanes - 1);
    const float target = run.bendTarget, rate = run.rate;
    const float base = run.base, bendRange = run.bendRange, tuning = run.tuning;
    float bends[pitchRunFrames + lanes];
    float bend = run.bend;

#pragma GCC unroll 8
    for (int j = 0; j < ramped; ++j)
    {
        bend += (target - bend) * rate;
        bends[j] = bend;
    }

    for (int j = ramped; j < padded; ++j)
        bends[j] = bend;

    lastBend = bend;
    float glide = run.glide;

    if (glide == run.glideTarget)
    {
        const float offset = base + glide;

        for (int j = 0; j < n; j += lanes)
        {
            Vector b;
            std::memcpy (&b, bends + j, sizeof (b));
            const Vector e = (offset + bendRange * b) + tuning;
            std::memcpy (x + 1 + j, &e, sizeof (e));
        }
    }
    else
    {
        const float glideTarget = run.glideTarget, glideStep = run.glideStep;
        float glides[pitchRunFrames + lanes];

        for (int j = 0; j < n; ++j)
        {
            stepGlide (glide, glideTarget, glideStep);
            glides[j] = glide;
        }

        for (int j = n; j < padded; ++j)
            glides[j] = glide;

        for (int j = 0; j < n; j += lanes)
        {
            Vector b, g;
            std::memcpy (&b, bends + j, sizeof (b));
            std::memcpy (&g, glides + j, sizeof (g));
            const Vector e = ((base + g) + bendRange * b) + tuning;
            std::memcpy (x + 1 + j, &e, sizeof (e));
        }
    }

    lastGlide = glide;
}

// The ratio's serial product over the run's factors, and each frame's increment.
forcedinline void
pitchRunProduct (const double* factors, int n, double& ratio, double base, double* increments) noexcept
{
    double r = ratio;

#pragma GCC unroll 8
    for (int j = 0; j < n; ++j)
    {
        r *= factors[j];
        increments[j] = r * base;
    }

    ratio = r;
}

// The run's exponents x[1..n] after x[0], then exp2Small() of each frame's move x[j + 1] - x[j] and the
// ratio's product over them; false, with the ratio and the increments untouched, where a move leaves
// the series' range (or is not a number). Four frames at a time, as float quads and two pairs of
// doubles: each pair's previous exponents are the last pair's second and its own first.
inline bool
pitchRunRatios (const PitchRun& run, float* x, float& bend, float& glide, double& ratio, double* increments) noexcept
{
    float lastBend, lastGlide;
    pitchRunExponents<FloatQuad> (run, x, lastBend, lastGlide);
    alignas (16) double factors[pitchRunFrames];
    const __m128d limit = _mm_set1_pd (1.0 / 128.0), sign = _mm_set1_pd (-0.0);
    __m128d outside = _mm_setzero_pd();
    __m128d last = _mm_set1_pd ((double) x[0]);

    const auto factor = [&](__m128d current, __m128d previous) __attribute__ ((always_inline))
    {
        const __m128d d = _mm_sub_pd (current, _mm_shuffle_pd (previous, current, 1));
        outside = _mm_or_pd (outside, _mm_cmpnle_pd (_mm_andnot_pd (sign, d), limit));
        const DoublePair y = (DoublePair) d * 0.69314718055994530942;
        return (__m128d) (1.0 + y * (1.0 + y * (0.5 + y * (1.0 / 6.0 + y * (1.0 / 24.0 + y * (1.0 / 120.0))))));
    };

    for (int j = 0; j < run.n; j += 4)
    {
        const __m128 quad = _mm_loadu_ps (x + 1 + j);
        const __m128d low = _mm_cvtps_pd (quad), high = _mm_cvtps_pd (_mm_movehl_ps (quad, quad));
        _mm_store_pd (factors + j, factor (low, last));
        _mm_store_pd (factors + j + 2, factor (high, low));
        last = high;
    }

    if (_mm_movemask_pd (outside) != 0)
        return false;

    pitchRunProduct (factors, run.n, ratio, run.baseIncrement, increments);
    bend = lastBend;
    glide = lastGlide;
    return true;
}

#if defined(__x86_64__) || defined(__i386__)
// pitchRunRatios() on processors with AVX: eight exponents and four moves to a vector. The same
// operations on each lane (AVX brings no fused multiply-add), so the same bits.
__attribute__ ((target ("avx"))) bool
pitchRunRatiosAvx (const PitchRun& run, float* x, float& bend, float& glide, double& ratio, double* increments) noexcept
{
    using FloatOctet = float __attribute__ ((vector_size (32)));
    using DoubleQuad = double __attribute__ ((vector_size (32)));
    float lastBend, lastGlide;
    pitchRunExponents<FloatOctet> (run, x, lastBend, lastGlide);
    alignas (32) double factors[pitchRunFrames];
    const __m256d limit = _mm256_set1_pd (1.0 / 128.0), sign = _mm256_set1_pd (-0.0);
    __m256d outside = _mm256_setzero_pd();

#pragma GCC unroll 2
    for (int j = 0; j < run.n; j += 4)
    {
        const __m256d d =
            _mm256_sub_pd (_mm256_cvtps_pd (_mm_loadu_ps (x + 1 + j)), _mm256_cvtps_pd (_mm_loadu_ps (x + j)));
        outside = _mm256_or_pd (outside, _mm256_cmp_pd (_mm256_andnot_pd (sign, d), limit, _CMP_NLE_UQ));
        const DoubleQuad y = (DoubleQuad) d * 0.69314718055994530942;
        const DoubleQuad f = 1.0 + y * (1.0 + y * (0.5 + y * (1.0 / 6.0 + y * (1.0 / 24.0 + y * (1.0 / 120.0)))));
        _mm256_store_pd (factors + j, (__m256d) f);
    }

    if (_mm256_movemask_pd (outside) != 0)
        return false;

    pitchRunProduct (factors, run.n, ratio, run.baseIncrement, increments);
    bend = lastBend;
    glide = lastGlide;
    return true;
}

const bool hasAvx = []
{
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx") != 0;
}();
#endif
#endif

// The bends, glides, exponents, ratios and increments of a run of n <= pitchRunFrames frames of a
// plain voice's pitch, as the frames' steps, steppedRatio() and limitIncrement() give them one frame
// at a time: the ratio is stepped by the series of each frame's move. Only the bend, the glide and the
// ratio's product are serial; the exponents, their moves and the series run several frames at a time
// with the same operations in the same order (no fused multiply-adds: the build does not enable them),
// which gives each frame the same bits. False, with nothing changed, where a frame's exponent moves
// too far for the series (or is not a number) or an increment could reach its limits: the frames must
// then be stepped one by one.
forcedinline bool pitchRunIncrements (const PitchRun& run,
                                      float& bend,
                                      float& glide,
                                      float& exponent,
                                      double& ratio,
                                      bool& moved,
                                      double* increments) noexcept
{
    const double first = ratio * run.baseIncrement;

    // Each frame's factor lies within 2^(+-1/128), so over at most 128 frames the run's increments stay
    // within a factor 2 (and their roundings) of the first one's: none reaches maxIncrement, and none
    // falls below 0.
    static_assert (pitchRunFrames <= 128, "the bound below covers runs of up to 128 frames");

    if (! (first >= 0.0 && first * 2.5 <= maxIncrement))
        return false;

#if defined(__SSE2__)
    float x[pitchRunFrames + 8];
    x[0] = exponent;

#if defined(__x86_64__) || defined(__i386__)
    if (! (hasAvx ? pitchRunRatiosAvx (run, x, bend, glide, ratio, increments)
                  : pitchRunRatios (run, x, bend, glide, ratio, increments)))
        return false;
#else
    if (! pitchRunRatios (run, x, bend, glide, ratio, increments))
        return false;
#endif

    // A frame whose exponent did not move multiplied the ratio by exactly 1.
    const int n = run.n;

    if (x[n] != x[0])
        moved = true;
    else
        for (int j = 1; j <= n; ++j)
            moved = moved || x[j] != x[j - 1];

    exponent = x[n];
    return true;
#else
    return false;
#endif
}

// Equal-power pan: 0 is hard left, 1 hard right; outside that the sound sits on one side.
inline void panWeights (float p, float& left, float& right) noexcept
{
    if (p < 0.0f)
    {
        left = 1.0f;
        right = 0.0f;
    }
    else if (p > 1.0f)
    {
        left = 0.0f;
        right = 1.0f;
    }
    else
    {
        const float angle = p * juce::MathConstants<float>::halfPi;
        left = std::cos (angle);
        right = std::sin (angle);
    }
}

// A position as a read index and fraction. Every reader looks up to 256 frames either side of the
// index, which the wave's guard frames cover for 0 <= index < numFrames: positions outside the wave
// read its first or last frame instead of memory beyond the guards.
forcedinline void locate (double position, int numFrames, int& index, float& fraction) noexcept
{
    if (position >= 0.0 && position < (double) numFrames)
    {
        index = (int) position;
        fraction = (float) (position - (double) index);
    }
    else if (position >= (double) numFrames)
    {
        index = numFrames - 1;
        fraction = 1.0f;
    }
    else
    {
        index = 0;
        fraction = 0.0f;
    }
}

// The pitch of a plain voice within one call: the glide, the bend ramp, the exponent and its ratio,
// and whether the ratio moved.
struct PitchState
{
    float glide, bend, exponent;
    int32_t countdown;
    double ratio;
    bool moved;
};

// One frame of a voice's two channels.
struct Frame
{
    float l = 0.0f, r = 0.0f;
};

template <int interpolation, int oversampling>
inline float
readChannel (KesmoInterpolator& interpolator, const float* data, int index, float fraction, double ratio) noexcept
{
    if constexpr (interpolation == 0)
        return KesmoInterpolator::workPolynomial (data, index, fraction, oversampling);
    else if constexpr (interpolation == 1)
        return KesmoInterpolator::workSincTable (data, index, fraction);
    else
        return interpolator.workWindowedSinc (0.0f, index, fraction, data, (float) ratio);
}

template <int interpolation>
inline float readChannel (KesmoInterpolator& interpolator,
                          const float* data,
                          int index,
                          float fraction,
                          int oversampling,
                          double ratio) noexcept
{
    if constexpr (interpolation == 0)
    {
        if (oversampling == 2)
            return readChannel<0, 2> (interpolator, data, index, fraction, ratio);

        if (oversampling == 4)
            return readChannel<0, 4> (interpolator, data, index, fraction, ratio);
    }

    return readChannel<interpolation, 1> (interpolator, data, index, fraction, ratio);
}

inline bool sameBits (float a, float b) noexcept
{
    uint32_t x, y;
    std::memcpy (&x, &a, sizeof (x));
    std::memcpy (&y, &b, sizeof (y));
    return x == y;
}

// The bits in which two floats differ.
inline uint32_t differingBits (float a, float b) noexcept
{
    uint32_t x, y;
    std::memcpy (&x, &a, sizeof (x));
    std::memcpy (&y, &b, sizeof (y));
    return x ^ y;
}

// Past its play end a voice is silent, except a reflecting loop that bounced exactly off a loop end
// at the end of the wave: it moves on backwards instead of stopping there for ever.
inline bool isPastPlayEnd (double position, int loopBackward, int mode, double playEnd) noexcept
{
    return position >= playEnd && ! (loopBackward != 0 && (mode == modeBidirectional || mode == modeBackward));
}

// x mod period in 0..period for period > 0.
inline double wrapPositive (double x, double period) noexcept
{
    double m = std::fmod (x, period);

    if (m < 0.0)
        m += period;

    return m < period ? m : 0.0;
}

// A forward loop from s to e (length l): a position past the end moves back by the length, and one
// that still lies outside the loop wraps into it.
template <bool rarely = false>
forcedinline void wrapForwardLoop (double& position, double s, double e, double l) noexcept
{
    if (rarely ? __builtin_expect (position >= e, 0) : position >= e)
    {
        position -= l;

        if (position >= e || position < s)
            position = s + wrapPositive (position - s, l);
    }
}

//==================================================================================================
// Envelope curves. A segment of N frames whose progress p steps as p' = p m + a traces
// (B^(n/N) - 1) / (B - 1) rising and (B - B^(n/N)) / (B - 1) falling, with B = r^2.
//
// The coefficients and the progress are doubles. In single precision a curve just off the straight
// line (r close to 1) gives an m that rounds to exactly 1 and an a of 0, a segment that never ends
// (a hung note, or an attack that stays silent), and at long times the slow end of a steep curve
// steps by less than a float can resolve near 1 and stalls. Here m - 1 and the landing are worked
// with expm1 and log1p, which keep their precision however close r comes to 1, and a is fitted to
// the stored m so that the segment reaches its far end after N frames; when m - 1 vanishes the
// segment is the straight line it tends to.
float envelopeFrames (float value, double rate) noexcept
{
    // Values outside 0..1 (possible when the morph is 0 and the stored value is odd) give the
    // nearest end: 1 ms or 16 s.
    const float v = std::isnan (value) ? 0.0f : clampUnit (value);
    const float seconds = flush (v * v * v * v * 15.999f + 0.001f);
    return (float) (seconds * rate);
}

/** Coefficients of a segment of `frames` frames whose curve has log (r) = logR. */
void segmentCoefficients (float frames, double logR, bool rising, double& multiplier, double& increment) noexcept
{
    const double n = std::max ((double) frames, 1.0);
    multiplier = 1.0 + std::expm1 (2.0 * logR / n);

    // The m actually stored: its N-th power is B as nearly as a double allows.
    const double mMinusOne = multiplier - 1.0;
    const double logB = n * std::log1p (mMinusOne);
    const double bMinusOne = std::expm1 (logB);

    if (mMinusOne == 0.0 || bMinusOne == 0.0)
    {
        multiplier = 1.0;
        increment = (rising ? 1.0 : -1.0) / n;
        return;
    }

    increment = rising ? mMinusOne / bMinusOne : -mMinusOne * std::exp (logB) / bMinusOne;
}

void risingCoefficients (float frames, float shape, double& multiplier, double& increment) noexcept
{
    double logR;

    if (shape < 0.025f)
        logR = std::log (39.0);
    else if (shape > 0.975f)
        logR = std::log ((double) 0.025641f);
    else if (shape > 0.499999f && shape < 0.500001f)
        logR = 0.0;
    else
        logR = std::log1p ((1.0 - 2.0 * (double) shape) / (double) shape); // r = (1 - s) / s

    segmentCoefficients (frames, logR, true, multiplier, increment);
}

void fallingCoefficients (float frames, float shape, double& multiplier, double& increment) noexcept
{
    const float u = shape - 1.0f;
    double logR;

    if (u > -0.025f)
        logR = std::log (39.0);
    else if (u < -0.975f)
        logR = std::log ((double) 0.025641f);
    else if (u > -0.500001f && u < -0.499999f)
        logR = 0.0;
    else
        logR = std::log1p ((2.0 * (double) shape - 1.0) / (1.0 - (double) shape)); // r = s / (1 - s)

    segmentCoefficients (frames, logR, false, multiplier, increment);
}

void updateEnvelope (KesmoVoice::VoiceEnvelope& env,
                     double rate,
                     float attack,
                     float attackShape,
                     float decay,
                     float decayShape,
                     float sustain,
                     float release,
                     float releaseShape) noexcept
{
    if ((float) rate != env.rate)
        env.rate = (float) rate;

    const float attackFrames = envelopeFrames (attack, rate);

    if (attackFrames != env.attackTime || attackShape != env.attackShape)
    {
        env.attackTime = attackFrames;
        env.attackShape = attackShape;
        risingCoefficients (attackFrames,
                            attackShape,
                            env.stepMultiplier[KesmoVoice::stageAttack],
                            env.stepIncrement[KesmoVoice::stageAttack]);
    }

    const float decayFrames = envelopeFrames (decay, rate);

    if (decayFrames != env.decayTime || decayShape != env.decayShape)
    {
        env.decayTime = decayFrames;
        env.decayShape = decayShape;
        fallingCoefficients (decayFrames,
                             decayShape,
                             env.stepMultiplier[KesmoVoice::stageDecay],
                             env.stepIncrement[KesmoVoice::stageDecay]);
    }

    const float releaseFrames = envelopeFrames (release, rate);

    if (releaseFrames != env.releaseTime || releaseShape != env.releaseShape)
    {
        env.releaseTime = releaseFrames;
        env.releaseShape = releaseShape;
        fallingCoefficients (releaseFrames,
                             releaseShape,
                             env.stepMultiplier[KesmoVoice::stageRelease],
                             env.stepIncrement[KesmoVoice::stageRelease]);
    }

    if (sustain != env.sustain)
    {
        env.sustain = sustain;
        env.oneMinusSustain = 1.0f - sustain;
    }

    // The fast release lasts 4 ms on a fixed curve (r = 7/13): it changes only with the rate.
    if (env.fastReleaseRate != env.rate)
    {
        env.fastReleaseRate = env.rate;
        segmentCoefficients ((float) (rate * 0.004),
                             std::log ((double) 0.53846157f),
                             false,
                             env.stepMultiplier[KesmoVoice::stageFastRelease],
                             env.stepIncrement[KesmoVoice::stageFastRelease]);
    }
}

// The gain and pan of a plain render's frames, after its source loop (and its filters), from left and
// right, or from left alone for a mono result. Separate loops for the two cases let the compiler
// vectorise each.
void applyGains (
    float* outL, float* outR, bool split, const float* gains, float panLeft, float panRight, int numFrames) noexcept
{
    if (split)
    {
        for (int k = 0; k < numFrames; ++k)
        {
            const float g = gains[k];
            outL[k] = flush (panLeft * g * outL[k]);
            outR[k] = flush (panRight * g * outR[k]);
        }
    }
    else
    {
        for (int k = 0; k < numFrames; ++k)
        {
            const float x = outL[k], g = gains[k];
            outL[k] = flush (panLeft * g * x);
            outR[k] = flush (panRight * g * x);
        }
    }
}

// 80 ms of silence before the voice is freed.
inline int32_t tailFrames (float rate) noexcept
{
    return (int32_t) std::nearbyint (rate / 1000.0f * 80.0f);
}

// One frame of an envelope; returns its level. The amplitude envelope's release holds while the
// sustain pedal is down.
template <bool amplitude>
inline float stepEnvelope (KesmoVoice::VoiceEnvelope& env, bool hold) noexcept
{
    const int32_t stage = env.stage;

    if (stage == KesmoVoice::stageSustain)
    {
        env.level = env.sustain;
        env.progress = env.sustain;
        return env.level;
    }

    if (stage == KesmoVoice::stageTail)
    {
        if (--env.tailCountdown <= 0)
            env.stage = KesmoVoice::stageIdle;

        return env.level;
    }

    if (stage < KesmoVoice::stageAttack || stage > KesmoVoice::stageFastRelease)
        return env.level;

    if (amplitude && hold && stage == KesmoVoice::stageRelease)
        return env.level;

    const double q = flushProgress (env.progress * env.stepMultiplier[stage] + env.stepIncrement[stage]);

    switch (stage)
    {
        case KesmoVoice::stageAttack:
            if (q < 0.0)
            {
                env.progress = 0.0f;
                env.level = env.startLevel;
            }
            else if (q > 1.0)
            {
                env.level = env.startLevel + (1.0f - env.startLevel);
                env.stage = KesmoVoice::stageDecay;
                env.progress = 1.0f;
            }
            else
            {
                env.progress = q;
                env.level = env.startLevel + (1.0f - env.startLevel) * (float) q;

                if (q >= 0.9995)
                {
                    env.stage = KesmoVoice::stageDecay;
                    env.progress = 1.0f;
                }
            }
            break;

        case KesmoVoice::stageDecay:
            if (q < 0.0)
            {
                env.level = env.sustain;
                env.stage = KesmoVoice::stageSustain;
                env.progress = 0.0f;
            }
            else if (q > 1.0)
            {
                env.progress = 1.0f;
                env.level = env.oneMinusSustain + env.sustain;

                if (! (env.sustain < env.level))
                {
                    env.stage = KesmoVoice::stageSustain;
                    env.progress = 0.0f;
                }
            }
            else
            {
                env.progress = q;
                env.level = env.oneMinusSustain * (float) q + env.sustain;

                if (q <= 1.0e-12 || env.level <= env.sustain)
                {
                    env.stage = KesmoVoice::stageSustain;
                    env.progress = 0.0f;
                }
            }
            break;

        case KesmoVoice::stageRelease:
            if (q <= 1.0e-12)
            {
                env.stage = KesmoVoice::stageTail;
                env.progress = 0.0f;
                env.level = 0.0f;
                env.tailCountdown = tailFrames (env.rate);
            }
            else if (q > 1.0)
            {
                env.progress = 1.0f;
                env.level = env.startLevel;
            }
            else
            {
                env.progress = q;
                env.level = env.startLevel * (float) q;
            }
            break;

        case KesmoVoice::stageFastRelease:
        default:
            if (q <= 1.0e-12)
            {
                env.stage = KesmoVoice::stageIdle;
                env.progress = 0.0f;
                env.level = 0.0f;
            }
            else if (q > 1.0)
            {
                env.progress = 1.0f;
                env.level = env.startLevel;
            }
            else
            {
                env.progress = q;
                env.level = env.startLevel * (float) q;
            }
            break;
    }

    return env.level;
}

//==================================================================================================
// Unison: one update of every tap's delay, on a smooth curve of its triangle phase. Delays stay
// within the ring, so that a read never wraps past the newest frame.
void updateUnisonTaps (KesmoVoice::UnisonBank& bank) noexcept
{
    const float maxDelay = (float) (bank.ringLength - 1);

    for (int t = 0; t < bank.numTaps; ++t)
    {
        auto& tap = bank.taps[t];
        float x = tap.phase + tap.increment;
        float shape;

        if (x <= -1.0f)
        {
            tap.increment = -tap.increment;
            x = -1.0f;
            shape = bank.depth * 2.9802322e-8f; // 2^-25
        }
        else if (x >= 1.0f)
        {
            tap.increment = -tap.increment;
            x = 1.0f;
            shape = bank.depth;
        }
        else
        {
            shape = 0.5f * (1.5f * (x - x * x * x / 3.0f) + 1.0f) * bank.depth;
        }

        tap.phase = x;
        const float delay = std::min (shape * tap.rateFactor + 1.0f, maxDelay);
        tap.previousDelay = bank.firstUpdate ? delay : tap.currentDelay;
        tap.currentDelay = delay;
    }
}

// The taps' rates and directions, and the modulation depth, drawn afresh (prepare and trigger).
void drawUnisonTaps (KesmoVoice::UnisonBank& bank) noexcept
{
    for (int t = 0; t < bank.numTaps; ++t)
    {
        auto& tap = bank.taps[t];
        const float u = KesmoVoice::nextRandomUnit();
        tap.rateFactor = std::exp2 (2.0f * u - 1.0f);
        tap.increment = 4.0f / ((tap.rateFactor / bank.baseRate) * (float) (bank.rate / bank.interval));

        if (KesmoVoice::nextRandomUnit() < 0.5f)
            tap.increment = -tap.increment;
    }

    const float ratio = std::exp2 (bank.detune / 1200.0f);
    bank.depth = (float) ((double) (ratio - 1.0f) * 0.125 * bank.rate / bank.baseRate);

    if (bank.depth >= (float) (bank.ringLength - 1))
        bank.depth = (float) (bank.ringLength - 2);

    bank.firstUpdate = true;
    updateUnisonTaps (bank);
    bank.firstUpdate = false;
}

// A fresh note reads, before it has written them, only the frames at the end of the ring within the
// longest delay the taps can reach (the interpolation between updates may overshoot the current
// delay by as much again): only those need silencing, not the whole second of the ring.
void clearUnisonRing (KesmoVoice::UnisonBank& bank) noexcept
{
    bank.ringNeedsClear = false;

    if (bank.ring == nullptr || bank.ringLength < 1)
        return;

    const double reach = 4.0 * std::max (0.0, (double) bank.depth) + 8.0;
    const int span = (int) std::min ((double) bank.ringLength, std::ceil (reach));
    std::fill (bank.ring.get() + bank.ringLength - span, bank.ring.get() + bank.ringLength, 0.0f);
}

void processUnison (KesmoVoice::UnisonBank& bank, float* data, int numFrames) noexcept
{
    if (bank.ring == nullptr || bank.ringLength < 2)
        return;

    // Unison switched on after the note started.
    if (bank.ringNeedsClear)
        clearUnisonRing (bank);

    float* ring = bank.ring.get();
    const int length = bank.ringLength;
    const float maxDelay = (float) (length - 1);
    float g = (float) bank.counter * bank.inverseInterval;

    for (int k = 0; k < numFrames; ++k)
    {
        if (bank.counter >= bank.interval)
        {
            updateUnisonTaps (bank);
            bank.firstUpdate = false;
            bank.counter = 0;
            g = 0.0f;
        }
        else
        {
            ++bank.counter;
        }

        g += bank.inverseInterval;
        const float x = data[k];
        float sum = 0.0f, sign = 1.0f;

        for (int t = 0; t < bank.numTaps; ++t)
        {
            const auto& tap = bank.taps[t];
            // g runs a little past 1 before the next update: keep the extrapolated delay in the ring,
            // and at least one frame long, below which it would read the slot about to be written,
            // which holds the sound of a second ago (or, at a note's start, of an earlier note).
            const float d = juce::jlimit (1.0f, maxDelay, tap.previousDelay * (1.0f - g) + tap.currentDelay * g);
            const float q = (float) (bank.writeIndex + length - 1) - d;
            int i0 = (int) q;
            const float frac = q - (float) i0;

            if (i0 >= length)
                i0 -= length;

            int i1 = i0 + 1;

            if (i1 >= length)
                i1 -= length;

            sum += sign * (ring[i0] + frac * (ring[i1] - ring[i0]));
            sign = -sign;
        }

        data[k] = sum * bank.gain;
        ring[bank.writeIndex] = x;

        if (++bank.writeIndex >= length)
            bank.writeIndex = 0;
    }
}

//==================================================================================================
std::atomic<uint32_t> randomState { 1u };

// The 19 values that glide during a parameter ramp.
constexpr RTPAR KESMO_ZONE::*rampedParameters[] = {
    &KESMO_ZONE::glide,
    &KESMO_ZONE::flt1_cut_frq,
    &KESMO_ZONE::flt1_res_amt,
    &KESMO_ZONE::flt1_drv_amt,
    &KESMO_ZONE::flt2_cut_frq,
    &KESMO_ZONE::flt2_res_amt,
    &KESMO_ZONE::flt2_drv_amt,
    &KESMO_ZONE::amp_env_amt,
    &KESMO_ZONE::amp_env_dest1amt,
    &KESMO_ZONE::amp_env_dest2amt,
    &KESMO_ZONE::mod_env_amt,
    &KESMO_ZONE::mod_env_dest1amt,
    &KESMO_ZONE::mod_env_dest2amt,
    &KESMO_ZONE::mod_lfo1_del,
    &KESMO_ZONE::mod_lfo1_rat,
    &KESMO_ZONE::mod_lfo1_amt,
    &KESMO_ZONE::mod_lfo2_del,
    &KESMO_ZONE::mod_lfo2_rat,
    &KESMO_ZONE::mod_lfo2_amt,
};

// White-key index of each semitone above the root key, -1 for a black key.
constexpr int whiteKeyIndex[12] = { 0, -1, 1, -1, 2, 3, -1, 4, -1, 5, -1, 6 };
} // namespace

//==================================================================================================
/** What one render call derives from the zone before its frames: wave pointers, pitch constants, the
    working loop region and mode, the morph and the output gains. */
struct KesmoVoice::Block
{
    const float* left = nullptr;
    const float* right = nullptr;
    bool stereo = false;
    int numFrames = 0;

    const float* tailLeft = nullptr;
    const float* tailRight = nullptr;
    bool tailStereo = false;
    int tailNumFrames = 0;

    int interpolation = 0;
    int oversampling = 1;

    float velocity = 0.0f; // 0..1
    float bend = 0.0f, wheel = 0.0f;
    float morph = 0.0f;
    float glide = 0.0f;
    float ampAmount = 1.0f;
    float modAmount = 1.0f;
    bool modEnvelopeUsed = false;
    bool hold = false;

    float tuning = 0.0f;      // octaves
    float glideTarget = 0.0f; // octaves
    float glideStep = 0.0f;   // octaves per frame
    float glideOfStep = 0.0f; // the glide value glideStep was computed for
    bool glideStepKnown = false;
    float bendRange = 0.0f; // octaves at full bend
    double baseIncrement = 0.0;

    int mode = modeOneShot;
    double playEnd = 0.0;
    double loopStart0 = 0.0, loopEnd0 = 0.0, loopSpan = 0.0;
    float crossfadeFactor = 0.1f;
    double loopStart = 0.0, loopEnd = 0.0, loopLength = 0.0, crossfadeLength = 0.0;

    // Modulation sums of the destinations used here, formed each frame from the modulation matrix
    // when some source reaches them.
    float pitchSum = 0.0f, loopStartSum = 0.0f, loopEndSum = 0.0f, panSum = 0.0f;
    KesmoVoiceModulation::ModulationBlock modulation;
    bool lfosRunning = false, filtersActive = false;
    bool pitchModulated = false, loopModulated = false, panModulated = false;
    float panPosition = 0.5f;
    float ampOutput = 0.0f, modOutput = 0.0f; // A and M of the frame

    float gain = 1.0f;
    float panLeft = 1.0f, panRight = 1.0f;
    bool leftOnly = false; // one channel is decimated and panned after: the right one is not read

    double timeRatio = 1.0; // of the stretcher

    float* scratch = nullptr; // KesmoVoice::scratchRows rows of blockSize frames

    // A parameter ramp whose zone copy and morph have stopped moving in this call (a bend ramp, or one
    // whose values arrived): its later frames move only the bend.
    bool rampSettled = false;
};

//==================================================================================================
void KesmoVoice::seedRandom (uint32_t seed) noexcept
{
    randomState.store (seed, std::memory_order_relaxed);
}

uint32_t KesmoVoice::nextRandom() noexcept
{
    // A 32-bit linear congruential generator; its upper 31 bits are the result.
    const uint32_t next = randomState.load (std::memory_order_relaxed) * 1664525u + 1013904223u;
    randomState.store (next, std::memory_order_relaxed);
    return next >> 1;
}

float KesmoVoice::nextRandomUnit() noexcept
{
    return (float) nextRandom() * randomScale;
}

//==================================================================================================
KesmoVoice::KesmoVoice()
{
    zone.init();
    filterGains.reset (new float[(size_t) blockSize * scratchRows]);
    filterGainsSize = blockSize;

    for (auto* bank : { &unisonL, &unisonR })
        for (auto& tap : bank->taps)
            tap.phase = nextRandomUnit() * 1.8f - 0.9f;
}

KesmoVoice::~KesmoVoice() = default;

int KesmoVoice::getStretcherLatency() const noexcept
{
    return stretcher != nullptr ? (int) stretcher->getLatency() : 0;
}

void KesmoVoice::prepareToPlay (
    double internalSampleRate, int internalBlockSize, int decimationFactor, int os, bool withStretch)
{
    blockSize = std::max (1, internalBlockSize);
    sampleRate = internalSampleRate > 0.0 ? internalSampleRate : 44100.0;
    decimation = juce::jlimit (2, 4, decimationFactor);
    oversampling = os > 0 ? os : decimation;

    // The old stretcher goes first, so that a new one of another rate never adds to it.
    swapStretch ({});

    if (withStretch)
        swapStretch (makeStretch());

    for (auto* decimator : { &decimatorL, &decimatorR })
    {
        decimator->setSubDivision (decimation);
        decimator->setSampleRate (sampleRate);
    }

    decimatorPair.design (decimatorL, decimation);

    rampCoefficient = (float) (1.0 / (0.02 * sampleRate));

    // The row length of the render's work space, whoever provides it.
    if (! ownsScratch)
        filterGains.reset();
    else if (filterGainsSize != blockSize || filterGains == nullptr)
        filterGains.reset (new float[(size_t) blockSize * scratchRows]);

    filterGainsSize = blockSize;

    // The banks run after decimation, at the output rate: internal rate / oversampling.
    for (auto* bank : { &unisonL, &unisonR })
    {
        bank->rate = sampleRate / oversampling;
        bank->interval = (blockSize / oversampling) / 4 + 1;
        bank->inverseInterval = 1.0f / (float) bank->interval;
        const int length = std::max ((int) bank->rate + 1, 10);

        if (length != bank->ringLength || bank->ring == nullptr)
        {
            bank->ringLength = -1;
            bank->ring.allocate (length);
            bank->ringLength = length;
        }
        else
        {
            bank->ring.clear();
        }

        bank->counter = 0;
        bank->writeIndex = 0;
        drawUnisonTaps (*bank);
    }
}

void KesmoVoice::startParameterRamp() noexcept
{
    rampCountdown = (int32_t) std::nearbyint (sampleRate * 0.02);
    recopyZone = true;
}

//==================================================================================================
void KesmoVoice::triggerEnvelopes (bool restartFromCurrent) noexcept
{
    for (auto* env : { &ampEnv, &modEnv })
    {
        const bool releaseZone = triggerMode == 1;
        env->stage = releaseZone ? stageRelease : stageAttack;
        env->progress = releaseZone ? 1.0f : 0.0f;

        if (restartFromCurrent)
        {
            env->startLevel = env->level;
        }
        else
        {
            env->level = releaseZone ? 1.0f : 0.0f;
            env->startLevel = env->level;
        }
    }
}

void KesmoVoice::setUpUnisonBank (UnisonBank& bank, const KESMO_ZONE& source) noexcept
{
    bank.numTaps = juce::jlimit (1, UnisonBank::maxTaps, (int) source.unison_voices);
    bank.baseRate = 0.25f;
    bank.detune = std::isnan (source.unison_detune) ? 1.0f : juce::jlimit (1.0f, 1200.0f, source.unison_detune);
    bank.gain = 1.0f / std::sqrt ((float) bank.numTaps);

    if (bank.ring == nullptr)
        return;

    bank.counter = 0;
    bank.writeIndex = 0;
    drawUnisonTaps (bank);

    // A note without unison leaves the ring alone; should unison be switched on while it sounds, the
    // ring is silenced then.
    if (source.unison_enable != 0)
        clearUnisonRing (bank);
    else
        bank.ringNeedsClear = true;
}

void KesmoVoice::trigger (KESMO_PROGRAM* newProgram,
                          int newZoneIndex,
                          int newKey,
                          int newVelocity,
                          int newPreviousKey,
                          int newPreviousVelocity,
                          bool newLegato,
                          float,
                          float,
                          int newTriggerMode,
                          int newSerial)
{
    program = newProgram;

    if (program == nullptr || program->pzones == nullptr || (uint32_t) newZoneIndex >= (uint32_t) program->num_zones)
        return;

    const KESMO_ZONE& source = program->pzones[newZoneIndex];

    // The cue table holds 128 positions whatever a document claims.
    const int numCues = juce::jlimit (0, (int) KESMO_ZONE::maxCues, (int) source.num_cues);
    const int distance = newKey - source.midi_root_key;
    int chosen = -1;

    slice = -1;

    if (numCues == 1)
    {
        chosen = 0;
    }
    else if (numCues >= 2)
    {
        if (source.cue_white == 0 || distance < 0)
        {
            chosen = distance < 0 ? -1 : std::min (distance, numCues);
        }
        else
        {
            const int octave = distance / 12, semitone = distance % 12;
            const int white = whiteKeyIndex[semitone];

            if (white >= 0)
            {
                chosen = std::min (7 * octave + white, numCues);
            }
            else
            {
                // A black key plays nothing when the white key below it has a slice of its own.
                if (7 * octave + whiteKeyIndex[semitone - 1] < numCues)
                    return;

                chosen = -1;
            }
        }
    }

    if (numCues > 0)
        slice = chosen;

    serial = newSerial;
    triggerMode = newTriggerMode;
    age = 0;
    legato = newLegato ? 1 : 0;
    tailPosition = -1.0;
    key = newKey;
    velocity = newVelocity;
    previousKey = newPreviousKey;
    previousVelocity = newPreviousVelocity;
    tailGain = 0.0f;
    pitchMode = source.pitch_mode;
    previousZoneIndex = -1;
    zoneIndex = newZoneIndex;
    latencyToDrop = getStretcherLatency();
    stretchFedFrames = 0.0;
    stretchPlayedFrames = 0.0;
    stretchEndFrame = -1.0;

    // Start and end of the slice. Cue positions come from documents: the start stays inside the wave.
    const double lastFrame = (double) source.num_samples - 1.0;
    double start = 0.0, end = lastFrame;

    if (slice >= 0 && slice < numCues)
    {
        start = source.cue_pos[slice];
        end = slice + 1 < numCues ? (double) source.cue_pos[slice + 1] : lastFrame;
    }

    start = juce::jlimit (0.0, std::max (0.0, (double) source.num_samples), start);

    if (ampEnv.stage != stageIdle)
    {
        if (program->ply_mode != 0 && program->ply_mode != 2)
        {
            triggerEnvelopes (true); // Legato: the note goes on where it is
            return;
        }

        rampCountdown = 0;
        loopBackward = 0;
        recopyZone = true;
        tailGain = 1.0f;
        tailPosition = position;
        position = start;
        sliceEnd = end;
        triggerEnvelopes (true);
        return;
    }

    loopBackward = 0;
    decimatorL.reset();
    decimatorR.reset();
    decimatorPair.reset();

    for (auto* f : { &filter1, &filter2 })
        for (int c = 0; c < 2; ++c)
            f->s1[c] = f->s2[c] = 0.0;

    setUpUnisonBank (unisonL, source);
    setUpUnisonBank (unisonR, source);
    position = start;
    sliceEnd = end;
    triggerEnvelopes (false);

    // A fresh note starts from its own zone, and takes the live bend and wheel at its first render
    // call, rather than from what the voice's previous note left behind.
    zone = source;
    rampHeld = false;
    rampCountdown = 0;
    recopyZone = true;

    // The stretcher is reset when the note first plays through it: a note in resampling mode never
    // does, and a reset costs a good share of a callback at high rates.
    stretcherNeedsReset = true;
}

//==================================================================================================
const KESMO_ZONE* KesmoVoice::findZone (const KESMO_PROGRAM* source) const noexcept
{
    if (source == nullptr || source->pzones == nullptr || zoneIndex < 0 || zoneIndex >= source->num_zones)
        return nullptr;

    const KESMO_ZONE* z = source->pzones + zoneIndex;

    if (z->ppwavedata == nullptr || z->num_channels <= 0 || z->ppwavedata[0] == nullptr)
        return nullptr;

    return z;
}

void KesmoVoice::updateGlideStep (Block& block, float glide) const noexcept
{
    // The key distance and the rate are fixed for the call: the same glide value gives the same step.
    if (block.glideStepKnown && sameBits (glide, block.glideOfStep))
        return;

    block.glideStepKnown = true;
    block.glideOfStep = glide;
    float e;

    if (glide < 0.0f)
        e = -7.7f;
    else if (glide > 1.0f)
        e = -13.3f;
    else
        e = -14.0f * (0.4f * glide + 0.55f);

    // Only the size: the glide always moves toward its target.
    block.glideStep = std::abs (keyDistance * std::exp2 (e) * 0.01f * (float) (44100.0 / sampleRate));
}

void KesmoVoice::updateLoopRegion (Block& block, float loopStartSum, float loopEndSum) const noexcept
{
    const double frames = (double) block.numFrames;
    double s = juce::jlimit (0.0, frames, block.loopStart0 + (double) loopStartSum * block.loopSpan);
    double e = juce::jlimit (0.0, frames, block.loopEnd0 + (double) loopEndSum * block.loopSpan);

    if (block.mode != modeOneShot && s == e)
        block.mode = modeStatic;

    if (s > e)
        std::swap (s, e);

    block.loopStart = s;
    block.loopEnd = e;
    block.loopLength = e - s;
    block.crossfadeLength = block.loopLength * block.crossfadeFactor;
}

void KesmoVoice::setUpBlock (
    Block& block, const KESMO_ZONE& z, const KESMO_PROGRAM& sourceProgram, int interpolation, float tempo) noexcept
{
    block.interpolation = interpolation;

    // Wave pointers. A mono zone plays its one channel on both sides.
    block.numFrames = std::max (0, (int) z.num_samples);
    block.left = z.ppwavedata[0] + guardFrames;
    block.stereo = z.num_channels >= 2 && z.ppwavedata[1] != nullptr;
    block.right = block.stereo ? z.ppwavedata[1] + guardFrames : block.left;

    block.tailLeft = block.left;
    block.tailRight = block.right;
    block.tailStereo = block.stereo;
    block.tailNumFrames = block.numFrames;

    if (previousZoneIndex >= 0 && previousZoneIndex != zoneIndex && previousZoneIndex < sourceProgram.num_zones)
    {
        const KESMO_ZONE& t = sourceProgram.pzones[previousZoneIndex];

        if (t.ppwavedata != nullptr && t.num_channels > 0 && t.ppwavedata[0] != nullptr)
        {
            block.tailLeft = t.ppwavedata[0] + guardFrames;
            block.tailStereo = t.num_channels >= 2 && t.ppwavedata[1] != nullptr;
            block.tailRight = block.tailStereo ? t.ppwavedata[1] + guardFrames : block.tailLeft;
            block.tailNumFrames = std::max (0, (int) t.num_samples);
        }
    }

    // Pitch constants (octaves) and the base increment.
    const float keyCents = (float) z.midi_keycents;
    block.tuning = (float) z.midi_coarse_tune / 12.0f + (float) z.midi_fine_tune / 1200.0f
                   - (float) z.midi_root_key * keyCents / 1200.0f;
    block.glideTarget = keyCents * (float) key / 1200.0f;
    block.bendRange = 2.0f * z.sys_pit_rng;
    updateGlideStep (block, block.glide);

    double b = (double) z.sample_rate / sampleRate;

    if (z.mp_synchro != 0 && z.mp_num_ticks > 0)
    {
        const double bpm = tempo > 0.0f && std::isfinite (tempo) ? (double) tempo : 120.0;
        b = ((double) z.num_samples / z.mp_num_ticks) / (sampleRate * 15.0 / bpm);
    }

    block.baseIncrement = limitIncrement (b);

    // Loop and slice.
    block.loopStart0 = z.loop_start;
    block.loopEnd0 = z.loop_end;
    block.loopSpan = block.loopEnd0 - block.loopStart0;
    const float crossfade = z.get_loop_crossfade();
    block.crossfadeFactor = (1.0f - crossfade) * 0.4f + 0.1f;
    block.mode = z.loop_mode >= modeOneShot && z.loop_mode <= modeStatic ? (int) z.loop_mode : modeOneShot;

    const int numCues = juce::jlimit (0, (int) KESMO_ZONE::maxCues, (int) z.num_cues);

    if (z.cue_stop != 0 && numCues >= 2 && slice >= 0)
    {
        block.mode = modeOneShot;
        block.playEnd = sliceEnd;
    }
    else
    {
        block.playEnd = block.numFrames;

        if (slice >= 0 && slice < numCues && z.cue_pos[slice] > z.loop_end)
            block.mode = modeOneShot;
    }

    // No read beyond the wave, whatever the cues say.
    block.playEnd = std::min (block.playEnd, (double) block.numFrames);

    updateLoopRegion (block, 0.0f, 0.0f);
}

//==================================================================================================
forcedinline bool KesmoVoice::rampStep (Block& block, const KESMO_ZONE& z) noexcept
{
    bendInput += (block.bend - bendInput) * rampCoefficient;
    --rampCountdown;

    // Once nothing but the bend moves, the rest of the call steps only the bend.
    return block.rampSettled ? false : rampValues (block, z);
}

bool KesmoVoice::rampValues (Block& block, const KESMO_ZONE& z) noexcept
{
    const float c = rampCoefficient;
    const float inputs[] = { block.wheel, block.velocity, z.vel_mod, c };
    static_assert (std::size (inputs) == std::extent_v<decltype (heldRampInputs)>);
    static_assert (std::size (rampedParameters) == numRampedParameters);

    // A step from the copy and the inputs of the last step that moved nothing moves nothing either: it
    // is the same arithmetic on the same values.
    if (rampHeld)
    {
        uint32_t differing = 0;

        for (size_t i = 0; i < std::size (inputs); ++i)
            differing |= differingBits (inputs[i], heldRampInputs[i]);

        // Each value and its sense as one 64-bit word.
        static_assert (sizeof (RTPAR) == sizeof (uint64_t));
        uint64_t differingTargets = 0;

#pragma GCC unroll 19
        for (int i = 0; i < numRampedParameters; ++i)
        {
            uint64_t target, held;
            std::memcpy (&target, &(z.*rampedParameters[i]), sizeof (target));
            std::memcpy (&held, &heldRampTargets[i], sizeof (held));
            differingTargets |= target ^ held;
        }

        if ((differing | differingTargets) == 0)
        {
            block.rampSettled = true;
            return false;
        }

        rampHeld = false;
    }

    const float wheelBefore = wheelInput, velocityToMorphBefore = zone.vel_mod;
    wheelInput += (block.wheel - wheelInput) * c;
    zone.vel_mod += (z.vel_mod - zone.vel_mod) * c;
    const float morph = clampUnit (wheelInput + block.velocity * zone.vel_mod);
    bool changed = ! sameBits (wheelInput, wheelBefore) || ! sameBits (zone.vel_mod, velocityToMorphBefore)
                   || ! sameBits (morph, block.morph);
    block.morph = morph;

    // Every value steps whatever the others do: no comparison waits on another.
    uint32_t moved = 0;

#pragma GCC unroll 19
    for (auto member : rampedParameters)
    {
        RTPAR& copy = zone.*member;
        const RTPAR& target = z.*member;
        const float value = flush ((target.value - copy.value) * c + copy.value);
        moved |= differingBits (copy.sense, target.sense) | differingBits (copy.value, value);
        copy = { value, target.sense };
    }

    changed = changed || moved != 0;

    // Nothing moved: what the values give is what the block already holds, and stays so for the rest
    // of the call.
    if (! changed)
    {
        block.rampSettled = true;

        for (int i = 0; i < numRampedParameters; ++i)
            heldRampTargets[i] = z.*rampedParameters[i];

        std::copy (std::begin (inputs), std::end (inputs), heldRampInputs);
        rampHeld = true;
        return false;
    }

    block.glide = effectiveValue (zone.glide, block.morph);
    block.ampAmount = effectiveValue (zone.amp_env_amt, block.morph);
    block.modAmount = effectiveValue (zone.mod_env_amt, block.morph);
    updateGlideStep (block, block.glide);
    KesmoVoiceModulation::updateRampedModulation (block.modulation, zone, block.morph);
    return true;
}

void KesmoVoice::stepModulationSources (Block& block) noexcept
{
    if (block.lfosRunning)
        KesmoVoiceModulation::stepLfos (block.modulation, lfo1, lfo2);

    block.modOutput = block.modEnvelopeUsed ? stepEnvelope<false> (modEnv, block.hold) * block.modAmount : 0.0f;
    block.ampOutput = stepEnvelope<true> (ampEnv, block.hold) * block.ampAmount * block.modulation.ampFactor;
}

void KesmoVoice::modulatePlayback (Block& block) noexcept
{
    using namespace KesmoVoiceModulation;
    const auto& mod = block.modulation;
    const float a = block.ampOutput, m = block.modOutput, v1 = mod.lfoValue[0], v2 = mod.lfoValue[1];

    if (block.loopModulated)
    {
        block.loopStartSum = modulationSum (mod, destLoopStart, a, m, v1, v2);
        block.loopEndSum = modulationSum (mod, destLoopEnd, a, m, v1, v2);
        updateLoopRegion (block, block.loopStartSum, block.loopEndSum);
    }

    if (block.pitchModulated)
        block.pitchSum = modulationSum (mod, destPitch, a, m, v1, v2);
}

void KesmoVoice::modulateOutput (Block& block, float& left, float& right) noexcept
{
    using namespace KesmoVoiceModulation;
    auto& mod = block.modulation;

    if (block.filtersActive)
        filterFrame (mod, filter1, filter2, block.ampOutput, block.modOutput, left, right);

    if (block.panModulated)
    {
        block.panSum = modulationSum (mod, destPan, block.ampOutput, block.modOutput, mod.lfoValue[0], mod.lfoValue[1]);
        panWeights (block.panPosition + block.panSum, block.panLeft, block.panRight);
    }

    // The next frame's LFO rates hear this frame's envelopes.
    mod.previousA = block.ampOutput;
    mod.previousM = block.modOutput;
}

forcedinline void KesmoVoice::moveGlide (const Block& block) noexcept
{
    if (glidePitch < block.glideTarget)
    {
        glidePitch += block.glideStep;

        if (glidePitch > block.glideTarget)
            glidePitch = block.glideTarget;
    }
    else if (glidePitch > block.glideTarget)
    {
        glidePitch -= block.glideStep;

        if (glidePitch < block.glideTarget)
            glidePitch = block.glideTarget;
    }
}

forcedinline double KesmoVoice::pitchIncrement (const Block& block) noexcept
{
    const float x = 4.0f * block.pitchSum + glidePitch + block.bendRange * bendInput + block.tuning;

    if (x != lastPitchExponent)
    {
        pitchRatio = steppedRatio (pitchRatio, lastPitchExponent, x);
        lastPitchExponent = x;
        lastPitchRatio = (float) pitchRatio;
    }

    return limitIncrement (pitchRatio * block.baseIncrement);
}

void KesmoVoice::enterSampleEndTail() noexcept
{
    if (ampEnv.stage == stageTail || ampEnv.stage == stageIdle)
        return;

    // The stretcher still holds the end of the sample when its feed gets there: the tail starts when
    // the output reaches that point.
    if (feedingStretcher)
    {
        if (stretchEndFrame < 0.0)
            stretchEndFrame = stretchFedFrames;

        return;
    }

    ampEnv.stage = stageTail;
    ampEnv.progress = 0.0f;
    ampEnv.level = 0.0f;
    ampEnv.tailCountdown = tailFrames (ampEnv.rate);
}

forcedinline void KesmoVoice::advance (Block& block, double inc) noexcept
{
    const double s = block.loopStart, e = block.loopEnd, l = block.loopLength;

    // The forward loop, most notes' mode, before the closures of the others exist.
    if (block.mode == modeForward)
    {
        position += inc;
        wrapForwardLoop (position, s, e, l);
        return;
    }

    // A bidirectional step that overshoots an end by o folds back; an overshoot longer than the loop
    // folds as often as it takes, so even huge steps land inside the loop.
    const auto foldFromEnd = [&] (double o)
    {
        const double m = o < 2.0 * l ? o : wrapPositive (o, 2.0 * l);

        if (m < l)
        {
            position = e - m;
            loopBackward = 1;
        }
        else
        {
            position = s + (m - l);
            loopBackward = 0;
        }
    };

    const auto foldFromStart = [&] (double o)
    {
        const double m = o < 2.0 * l ? o : wrapPositive (o, 2.0 * l);

        if (m < l)
        {
            position = s + m;
            loopBackward = 0;
        }
        else
        {
            position = e - (m - l);
            loopBackward = 1;
        }
    };

    const auto wrapForward = [&]() __attribute__ ((always_inline))
    {
        wrapForwardLoop (position, s, e, l);
    };

    switch (block.mode)
    {
        case modeForward:
            position += inc;
            wrapForward();
            break;

        case modeBidirectional:
            if (loopBackward == 0)
            {
                position += inc;

                if (position >= e)
                    foldFromEnd (position - e);
            }
            else
            {
                position -= inc;

                if (position < s)
                    foldFromStart (s - position);
            }
            break;

        case modeBackward:
            if (loopBackward == 0)
            {
                position += inc;

                if (position >= e)
                {
                    position = e - (position - e);
                    loopBackward = 1;

                    if (position < s)
                        position = s + wrapPositive (position - s, l);
                }
            }
            else
            {
                position -= inc;

                if (position < s)
                    position = s + wrapPositive (position - s, l);
            }
            break;

        case modeSustained:
            position += inc;

            if (ampEnv.stage != stageRelease)
                wrapForward();
            else if (position >= block.numFrames)
                enterSampleEndTail();
            break;

        case modeCrossfade:
            position += inc;

            if (position >= e)
            {
                const double jump = l - block.crossfadeLength;
                position -= jump;

                if (position >= e)
                    position = (e - jump) + wrapPositive (position - (e - jump), jump);
            }
            break;

        case modeStatic:
            position = std::min (position + inc, e);
            break;

        case modeOneShot:
        default:
            position += inc;

            if (position >= block.numFrames)
                enterSampleEndTail();
            break;
    }
}

template <int interpolation>
void KesmoVoice::sourceFrame (Block& block, double inc, float& outL, float& outR) noexcept
{
    int index;
    float fraction;
    locate (position, block.numFrames, index, fraction);

    const int os = block.oversampling;
    float l = readChannel<interpolation> (interpolator, block.left, index, fraction, os, inc);
    float r = block.stereo ? readChannel<interpolation> (interpolator, block.right, index, fraction, os, inc) : l;

    if (block.mode == modeCrossfade && block.crossfadeLength > 0.0 && position >= block.loopEnd - block.crossfadeLength)
    {
        const double d = position - (block.loopEnd - block.crossfadeLength);
        locate (block.loopStart + d, block.numFrames, index, fraction);
        const float l2 = readChannel<interpolation> (interpolator, block.left, index, fraction, os, inc);
        const float r2 =
            block.stereo ? readChannel<interpolation> (interpolator, block.right, index, fraction, os, inc) : l2;
        const float t = clampUnit ((float) (d / block.crossfadeLength));
        l = l * (1.0f - t) + l2 * t;
        r = r * (1.0f - t) + r2 * t;
    }

    advance (block, inc);

    if (tailPosition >= 0.0 && tailPosition < std::min (block.playEnd, (double) block.tailNumFrames))
    {
        locate (tailPosition, block.tailNumFrames, index, fraction);
        const float tl = readChannel<interpolation> (interpolator, block.tailLeft, index, fraction, os, inc);
        const float tr = block.tailStereo
                             ? readChannel<interpolation> (interpolator, block.tailRight, index, fraction, os, inc)
                             : tl;
        l = tl * tailGain + l * (1.0f - tailGain);
        r = tr * tailGain + r * (1.0f - tailGain);
        tailPosition += inc;
        tailGain -= rampCoefficient;

        if (tailPosition >= (double) block.tailNumFrames || tailGain <= 1.0e-12f)
        {
            tailPosition = -1.0;
            previousZoneIndex = -1;
        }
    }

    outL = l;
    outR = r;
}

template <int interpolation>
void KesmoVoice::renderResampling (Block& block, const KESMO_ZONE& z, float* outL, float* outR, int numFrames) noexcept
{
    for (int k = 0; k < numFrames; ++k)
    {
        if (rampCountdown > 0)
            rampStep (block, z);

        stepModulationSources (block);
        modulatePlayback (block);
        float l = 0.0f, r = 0.0f;

        if (! isPastPlayEnd (position, loopBackward, block.mode, block.playEnd))
        {
            moveGlide (block);
            sourceFrame<interpolation> (block, pitchIncrement (block), l, r);
        }

        modulateOutput (block, l, r);
        const float g = block.gain * block.ampOutput;
        outL[k] = flush (block.panLeft * g * l);
        outR[k] = flush (block.panRight * g * r);
    }
}

template <int interpolation, int os, bool stereo, bool modulated>
void KesmoVoice::renderPlain (
    Block& block, const KESMO_ZONE& z, float* __restrict outL, float* __restrict outR, int numFrames) noexcept
{
    auto& mod = block.modulation;
    const bool filters = block.filtersActive;
    const bool lfos = modulated && block.lfosRunning;
    const bool filtersFollow = modulated && filters && KesmoVoiceModulation::filtersModulated (mod);
    const bool modEnvelopeUsed = block.modEnvelopeUsed;
    const bool hold = block.hold;
    const float* left = block.left;
    const float* right = block.right;
    const int numWaveFrames = block.numFrames;
    bool filterInputsMoved = true; // the first frame brings the coefficients up to date

    // The playback and pitch state stays in locals for the call (the output stores cannot reach them)
    // and goes back into the voice at its end; the loop modes other than the forward loop step through
    // advance(), which works on the members.
    const bool forward = block.mode == modeForward;
    const bool reflecting = block.mode == modeBidirectional || block.mode == modeBackward;
    const double loopStart = block.loopStart, loopEnd = block.loopEnd, loopLength = block.loopLength;
    const double playEnd = block.playEnd;
    double pos = position;

    // Filters whose coefficients hold for the whole call run over the call's source frames after the
    // source loop, in one pass; the frames' gains wait in a buffer and the pan comes last. Filters that
    // follow their modulation do the same from their inputs, which the loop records frame by frame.
    const bool filterAfter = filters && ! filtersFollow && rampCountdown <= 0;
    const bool followAfter = filtersFollow && rampCountdown <= 0 && KesmoVoiceModulation::canFollowAfter (mod);
    float* const gains = block.scratch;
    const KesmoVoiceModulation::FilterInputs inputs { { gains + filterGainsSize, gains + 2 * filterGainsSize },
                                                      { gains + 3 * filterGainsSize, gains + 4 * filterGainsSize } };

    if (filterAfter)
        KesmoVoiceModulation::updateFilters (mod, filter1, filter2, block.ampOutput, block.modOutput);

    // LFOs whose rates stand run ahead of the frames, the whole call at once: each frame's amplitude
    // factor waits in the gains row (the frame's gain takes its place) and the filters' inputs in theirs.
    const bool lfosAhead = lfos && rampCountdown <= 0 && (! filtersFollow || followAfter)
                           && KesmoVoiceModulation::canRunLfosAhead (mod, followAfter);

    if (lfosAhead)
        KesmoVoiceModulation::runLfosAhead (mod, lfo1, lfo2, followAfter ? &inputs : nullptr, gains, numFrames);

    const float pitchBase = 4.0f * block.pitchSum, bendRange = block.bendRange, tuning = block.tuning;
    const float glideTarget = block.glideTarget, bendTarget = block.bend, rampRate = rampCoefficient;
    const double baseIncrement = block.baseIncrement;
    float glideStep = block.glideStep;
    PitchState pitch { glidePitch, bendInput, lastPitchExponent, rampCountdown, pitchRatio, false };

    const auto pastEnd = [&]() __attribute__ ((always_inline))
    {
        return pos >= playEnd && ! (reflecting && loopBackward != 0);
    };

    const auto increment = [&]() __attribute__ ((always_inline))
    {
        const float x = pitchBase + pitch.glide + bendRange * pitch.bend + tuning;

        if (x != pitch.exponent)
        {
            pitch.ratio = steppedRatio (pitch.ratio, pitch.exponent, x);
            pitch.exponent = x;
            pitch.moved = true;
        }

        return limitIncrement (pitch.ratio * baseIncrement);
    };

    const auto moveGlideLocally = [&]() __attribute__ ((always_inline))
    {
        stepGlide (pitch.glide, glideTarget, glideStep);
    };

    // The increments of the next n frames as a run (see pitchRunIncrements), the pitch state past
    // them; false, with nothing changed, where the frames must step one by one.
    const auto runPitch = [&](int n, double* into) __attribute__ ((always_inline))
    {
        const int ramped = std::min (n, std::max (0, (int) pitch.countdown));
        const PitchRun run { pitch.bend,  bendTarget, rampRate,  n,         ramped, pitch.glide,
                             glideTarget, glideStep,  pitchBase, bendRange, tuning, baseIncrement };

        if (! pitchRunIncrements (run, pitch.bend, pitch.glide, pitch.exponent, pitch.ratio, pitch.moved, into))
            return false;

        pitch.countdown -= ramped;
        return true;
    };

    // One source frame at the position, then the step.
    const double waveEnd = (double) numWaveFrames;

    const auto play = [&](double inc) __attribute__ ((always_inline))
    {
        // The read index and fraction as locate() gives them.
        int index = 0;
        float fraction = 0.0f;

        if (pos >= 0.0 && pos < waveEnd)
        {
            index = (int) pos;
            fraction = (float) (pos - (double) index);
        }
        else if (pos >= waveEnd)
        {
            index = numWaveFrames - 1;
            fraction = 1.0f;
        }

        Frame frame;

        if constexpr (stereo && interpolation == 0)
        {
            KesmoInterpolator::workPolynomialStereo (left, right, index, fraction, os, frame.l, frame.r);
        }
        else if constexpr (stereo && interpolation == 1)
        {
            KesmoInterpolator::workSincTableStereo (left, right, index, fraction, frame.l, frame.r);
        }
        else
        {
            frame.l = readChannel<interpolation, os> (interpolator, left, index, fraction, inc);
            frame.r = stereo ? readChannel<interpolation, os> (interpolator, right, index, fraction, inc) : frame.l;
        }

        if (forward)
        {
            pos += inc;
            // Most steps stay inside the loop: at the output rate, saying so keeps the sustained
            // loop's common path in line (at 2 and 4 it costs instead).
            wrapForwardLoop<os == 1> (pos, loopStart, loopEnd, loopLength);
        }
        else
        {
            position = pos;
            advance (block, inc);
            pos = position;
        }

        return frame;
    };

    const auto filter = [&](Frame & frame, int index) __attribute__ ((always_inline))
    {
        // Unmodulated filters: their coefficients change only with a ramp.
        if (followAfter)
        {
            if (! lfosAhead)
                KesmoVoiceModulation::recordFilterInputs (mod, block.ampOutput, block.modOutput, inputs, index);
        }
        else if (filters && ! filterAfter)
        {
            if (filterInputsMoved || filtersFollow)
            {
                KesmoVoiceModulation::updateFilters (mod, filter1, filter2, block.ampOutput, block.modOutput);
                filterInputsMoved = false;
            }

            float l = frame.l, r = frame.r;
            KesmoVoiceModulation::runFilters (mod, filter1, filter2, l, r);
            frame = { l, r };
        }
    };

    // Without a ramp or a glide under way the pitch stands still for the whole call: the increment
    // the first frame computes holds for every frame.
    const bool steadyPitch = pitch.countdown <= 0 && pitch.glide == glideTarget;
    bool incrementKnown = false;
    double inc = 0.0;

    // Frames from k on while both envelopes hold their sustain, without LFOs, and a ramp (if any)
    // moves only the bend: the gains stay put until the voice reaches its end. The source frames run
    // first (one channel of a mono sample), then the filters and the gains over all of them: the
    // same arithmetic per frame, in loops of their own. Returns the frame it stopped at.
    const auto renderSustain = [&](int from, auto pitchMoves) __attribute__ ((always_inline))
    {
        ampEnv.level = ampEnv.sustain;
        ampEnv.progress = ampEnv.sustain;

        if (modEnvelopeUsed)
        {
            modEnv.level = modEnv.sustain;
            modEnv.progress = modEnv.sustain;
        }

        block.modOutput = modEnvelopeUsed ? modEnv.level * block.modAmount : 0.0f;
        block.ampOutput = ampEnv.level * block.ampAmount * mod.ampFactor;
        const float g = block.gain * block.ampOutput;
        const float gainLeft = block.panLeft * g, gainRight = block.panRight * g;
        int k = from;

        if (! pitchMoves && ! incrementKnown && ! pastEnd())
        {
            inc = increment();
            incrementKnown = true;
        }

        // The source frames from k until the end of the call, the voice's end or the envelope's leaving
        // its sustain, each at its increment; false when they stopped before the call's end.
        const auto source = [&](int end, auto&& incrementAt) __attribute__ ((always_inline))
        {
            for (; k < end; ++k)
            {
                if (pastEnd())
                    return false;

                const Frame frame = play (incrementAt (k));
                outL[k] = frame.l;

                if (stereo)
                    outR[k] = frame.r;

                // The end of a one-shot sample starts the tail: the following frames step the envelope.
                if (! forward && ampEnv.stage != stageSustain)
                {
                    ++k;
                    return false;
                }
            }

            return true;
        };

        if constexpr (! decltype (pitchMoves)::value)
        {
            source (numFrames, [&] (int) { return inc; });
        }
        else
        {
            // The pitch moves on its own: the increments of a few frames at a time first, in a loop
            // that keeps the ramp and the ratio in registers. Where the frames stop early, the pitch
            // is stepped again from the start of the chunk, as far as they went.
            constexpr int chunk = pitchRunFrames;
            double increments[chunk];
            const bool gliding = pitch.glide != glideTarget;

            const auto stepPitch = [&](int n) __attribute__ ((always_inline))
            {
                int j = 0;

                if (gliding)
                {
                    if (runPitch (n, increments))
                        return;

                    for (; j < n; ++j)
                    {
                        if (pitch.countdown > 0)
                        {
                            pitch.bend += (bendTarget - pitch.bend) * rampRate;
                            --pitch.countdown;
                        }

                        moveGlideLocally();
                        increments[j] = increment();
                    }

                    return;
                }

                // Only the bend moves: its frames, then those of the settled pitch.
                const int ramped = std::min (n, std::max (0, (int) pitch.countdown));

                if (ramped > 0 && runPitch (ramped, increments))
                    j = ramped;
                else
                    pitch.countdown -= ramped;

                for (; j < ramped; ++j)
                {
                    pitch.bend += (bendTarget - pitch.bend) * rampRate;
                    increments[j] = increment();
                }

                if (j < n)
                    std::fill (increments + j, increments + n, increment());
            };

            while (k < numFrames)
            {
                const int start = k, n = std::min (chunk, numFrames - k);
                const PitchState before = pitch;
                stepPitch (n);

                if (! source (start + n, [&] (int i) { return increments[i - start]; }))
                {
                    pitch = before;
                    stepPitch (k - start);
                    break;
                }
            }
        }

        // Nothing moves the filters here (no modulation, no ramp): they run as one pass.
        bool split = stereo;

        if (filterAfter)
        {
            split =
                KesmoVoiceModulation::filterBlock (mod, filter1, filter2, outL + from, outR + from, stereo, k - from);
        }
        else if (filters)
        {
            for (int i = from; i < k; ++i)
            {
                Frame frame { outL[i], stereo ? outR[i] : outL[i] };
                filter (frame, i);
                outL[i] = frame.l;
                outR[i] = frame.r;
            }

            split = true;
        }

        if (split)
        {
            for (int i = from; i < k; ++i)
            {
                outL[i] = flush (gainLeft * outL[i]);
                outR[i] = flush (gainRight * outR[i]);
            }
        }
        else if (block.leftOnly)
        {
            for (int i = from; i < k; ++i)
                outL[i] = flush (gainLeft * outL[i]);
        }
        else
        {
            for (int i = from; i < k; ++i)
            {
                const float x = outL[i];
                outL[i] = flush (gainLeft * x);
                outR[i] = flush (gainRight * x);
            }
        }

        return k;
    };

    bool sustainTried = false; // a sustained voice past its end renders the general frames
    int k = 0;

    // General frames whose filters run after them (filterAfter) wait from `pending` on; they are
    // filtered and given their gains before a sustained stretch follows them and at the end.
    int pending = -1;

    const auto filterPending = [&] (int end)
    {
        if (pending >= 0 && pending < end)
        {
            const int n = end - pending;
            bool split;

            if (followAfter)
            {
                const KesmoVoiceModulation::FilterInputs rest {
                    { inputs.cutoff[0] + pending, inputs.cutoff[1] + pending },
                    { inputs.resonance[0] + pending, inputs.resonance[1] + pending }
                };
                split = KesmoVoiceModulation::filterBlockFollowing (
                    mod, filter1, filter2, outL + pending, outR + pending, stereo, rest, n);
            }
            else
            {
                split = KesmoVoiceModulation::filterBlock (
                    mod, filter1, filter2, outL + pending, outR + pending, stereo, n);
            }
            applyGains (outL + pending, outR + pending, split, gains + pending, block.panLeft, block.panRight, n);
        }

        pending = -1;
    };

    // Where a bend ramp alone moves the pitch, the general frames take their increments from a run
    // worked out ahead (frames aheadFrom to aheadTo), the pitch state already past it. A frame that
    // finds the voice past its end (it steps no increment), or a sustained stretch, takes the state
    // back to the run's start and steps it frame by frame up to there.
    double ahead[pitchRunFrames];
    int aheadFrom = 0, aheadTo = 0;
    PitchState beforeAhead = pitch;

    const auto settleAhead = [&] (int end)
    {
        if (end < aheadTo)
        {
            pitch = beforeAhead;

            for (int i = aheadFrom; i < end; ++i)
            {
                if (pitch.countdown > 0)
                {
                    pitch.bend += (bendTarget - pitch.bend) * rampRate;
                    --pitch.countdown;
                }

                moveGlideLocally();
                increment();
            }
        }

        aheadTo = 0;
    };

    // Starts a run at frame k where it can (a ramp whose other values have settled, a glide); false
    // where the frame must step itself. A run without a glide ends with the ramp.
    const auto startAhead = [&]
    {
        const bool gliding = pitch.glide != glideTarget;

        if (! (gliding || pitch.countdown > 0) || (pitch.countdown > 0 && ! block.rampSettled) || pastEnd())
            return false;

        const int n = std::min ({ numFrames - k, pitchRunFrames, gliding ? pitchRunFrames : (int) pitch.countdown });
        beforeAhead = pitch;

        if (! runPitch (n, ahead))
            return false;

        aheadFrom = k;
        aheadTo = k + n;
        return true;
    };

    while (k < numFrames)
    {
        if (! modulated && ! sustainTried && ampEnv.stage == stageSustain
            && (! modEnvelopeUsed || modEnv.stage == stageSustain) && (pitch.countdown <= 0 || block.rampSettled))
        {
            const int from = k;
            settleAhead (k);
            filterPending (k);
            k = steadyPitch ? renderSustain (k, std::false_type()) : renderSustain (k, std::true_type());
            sustainTried = k == from;

            if (k >= numFrames)
                break;
        }

        const bool aheadStepped = k < aheadTo || (! steadyPitch && startAhead());

        if (! aheadStepped && pitch.countdown > 0)
        {
            pitch.bend += (bendTarget - pitch.bend) * rampRate;
            --pitch.countdown;

            // Once nothing but the bend moves, the rest of the call steps only the bend.
            if (! block.rampSettled && rampValues (block, z))
            {
                filterInputsMoved = true;
                glideStep = block.glideStep;
            }
        }

        if (lfos && ! lfosAhead)
            KesmoVoiceModulation::stepLfos (mod, lfo1, lfo2);

        const float ampFactor = lfosAhead ? gains[k] : mod.ampFactor;
        block.modOutput = modEnvelopeUsed ? stepEnvelope<false> (modEnv, hold) * block.modAmount : 0.0f;
        block.ampOutput = stepEnvelope<true> (ampEnv, hold) * block.ampAmount * ampFactor;
        Frame frame;

        if (! pastEnd())
        {
            if (! steadyPitch)
            {
                if (k < aheadTo)
                {
                    inc = ahead[k - aheadFrom];
                }
                else
                {
                    moveGlideLocally();
                    inc = increment();
                }
            }
            else if (! incrementKnown)
            {
                inc = increment();
                incrementKnown = true;
            }

            frame = play (inc);
        }
        else if (k < aheadTo)
        {
            settleAhead (k);

            if (pitch.countdown > 0)
            {
                pitch.bend += (bendTarget - pitch.bend) * rampRate;
                --pitch.countdown;
            }
        }

        filter (frame, k);
        const float g = block.gain * block.ampOutput;

        if (filterAfter || followAfter)
        {
            if (pending < 0)
                pending = k;

            outL[k] = frame.l;

            if constexpr (stereo)
                outR[k] = frame.r;

            gains[k] = g;
        }
        else
        {
            outL[k] = flush (block.panLeft * g * frame.l);
            outR[k] = flush (block.panRight * g * frame.r);
        }

        // The next frame's LFO rates hear this frame's envelopes (LFOs that ran ahead have rates that
        // nothing reaches).
        if (modulated && ! lfosAhead)
        {
            mod.previousA = block.ampOutput;
            mod.previousM = block.modOutput;
        }

        ++k;
    }

    position = pos;
    glidePitch = pitch.glide;
    bendInput = pitch.bend;
    rampCountdown = pitch.countdown;
    lastPitchExponent = pitch.exponent;
    pitchRatio = pitch.ratio;

    if (pitch.moved)
        lastPitchRatio = (float) pitch.ratio;

    mod.previousA = block.ampOutput;
    mod.previousM = block.modOutput;

    filterPending (numFrames);
}

template <int interpolation, bool modulated>
void KesmoVoice::renderPlainFor (Block& block, const KESMO_ZONE& z, float* outL, float* outR, int numFrames) noexcept
{
    // The frames' gains wait in a buffer of the prepared block size: a longer call runs in pieces.
    for (int done = 0; done < numFrames;)
    {
        const int n = std::min (numFrames - done, (int) filterGainsSize);
        renderPlainPiece<interpolation, modulated> (block, z, outL + done, outR + done, n);
        done += n;
    }
}

template <int interpolation, bool modulated>
void KesmoVoice::renderPlainPiece (Block& block, const KESMO_ZONE& z, float* outL, float* outR, int numFrames) noexcept
{
    const bool stereo = block.stereo;

    if constexpr (interpolation == 0)
    {
        if (block.oversampling == 2)
            return stereo ? renderPlain<0, 2, true, modulated> (block, z, outL, outR, numFrames)
                          : renderPlain<0, 2, false, modulated> (block, z, outL, outR, numFrames);

        if (block.oversampling == 4)
            return stereo ? renderPlain<0, 4, true, modulated> (block, z, outL, outR, numFrames)
                          : renderPlain<0, 4, false, modulated> (block, z, outL, outR, numFrames);
    }

    return stereo ? renderPlain<interpolation, 1, true, modulated> (block, z, outL, outR, numFrames)
                  : renderPlain<interpolation, 1, false, modulated> (block, z, outL, outR, numFrames);
}

bool KesmoVoice::isPlain (const Block& block) const noexcept
{
    const bool retriggerTail =
        tailPosition >= 0.0 && tailPosition < std::min (block.playEnd, (double) block.tailNumFrames);

    return ! block.pitchModulated && ! block.loopModulated && ! block.panModulated && ! retriggerTail
           && block.mode != modeCrossfade;
}

bool KesmoVoice::isUnmodulated (const Block& block) const noexcept
{
    return ! block.lfosRunning && ! (block.filtersActive && KesmoVoiceModulation::filtersModulated (block.modulation));
}

bool KesmoVoice::skipSilentTail (Block& block, const KESMO_ZONE& z, int numFrames) noexcept
{
    // The voice has ended and waits out its 80 ms tail, at gain 0. Its frames are exactly silent, and
    // nothing of its playback outlives it (a voice in its tail is never restarted), except the pitch
    // ratio cache, which each frame would update: its exponent and float are kept exact, so the tail is skipped only
    // while the pitch stands still or follows a parameter ramp alone. Running LFOs outlive the note too
    // (a free-running start phase, the shared random generator): they run on below, with the envelopes
    // their rates may follow, and so does the ramp, whose values they may hear.
    if (ampEnv.stage != stageTail || block.pitchModulated)
        return false;

    const bool pastEnd = isPastPlayEnd (position, loopBackward, block.mode, block.playEnd);

    if (! pastEnd && glidePitch != block.glideTarget)
        return false;

    // A ramp moves the exponent frame by frame, and the cache follows it only while the position is
    // short of the play end: the call must either start past it or stay within a forward loop that
    // ends before it.
    const bool ramp = rampCountdown > 0;
    const bool pitchFollowsRamp = ramp && ! pastEnd;

    if (pitchFollowsRamp
        && ! (block.mode == modeForward && ! block.loopModulated && block.loopLength > 0.0
              && block.loopEnd <= block.playEnd && position < block.loopEnd))
        return false;

    if (! pastEnd && ! ramp)
        pitchIncrement (block);

    if (ramp && ! block.lfosRunning)
    {
        // Only the ramp runs on: once its values have settled, the bend and (short of the play end)
        // the pitch ratio step in a loop of their own.
        int k = 0;

        for (; k < numFrames && rampCountdown > 0 && ! block.rampSettled; ++k)
        {
            rampStep (block, z);

            if (pitchFollowsRamp)
                pitchIncrement (block);
        }

        const int n = std::min (numFrames - k, std::max (0, (int) rampCountdown));
        const float pitchBase = 4.0f * block.pitchSum + glidePitch;
        const float bendStart = bendInput;
        float bend = bendStart;

#pragma GCC unroll 8
        for (int j = 0; j < n; ++j)
            bend += (block.bend - bend) * rampCoefficient;

        rampCountdown -= n;
        bendInput = bend;

        // Of the ratio the frames would step, only its float outlives the call: the next call starts
        // its ratio from the exact power of the exponent. Where the steps' rounding cannot reach that
        // float, the exponent's power gives it without them.
        const float last = pitchBase + block.bendRange * bend + block.tuning;
        double power = 0.0;
        float rounded = 0.0f;

        if (pitchFollowsRamp && n > 0 && last != lastPitchExponent
            && steppedRatioAsFloat (pitchRatio, lastPitchExponent, last, n, power, rounded))
        {
            lastPitchExponent = last;
            pitchRatio = power;
            lastPitchRatio = rounded;
        }
        else if (pitchFollowsRamp)
        {
            float exponent = lastPitchExponent;
            double ratio = pitchRatio;
            bool moved = false;
            bend = bendStart;

            for (int j = 0; j < n; ++j)
            {
                bend += (block.bend - bend) * rampCoefficient;
                const float x = pitchBase + block.bendRange * bend + block.tuning;

                if (x != exponent)
                {
                    ratio = steppedRatio (ratio, exponent, x);
                    exponent = x;
                    moved = true;
                }
            }

            lastPitchExponent = exponent;
            pitchRatio = ratio;

            if (moved)
                lastPitchRatio = (float) ratio;
        }
    }
    else if (block.lfosRunning || ramp)
    {
        auto& mod = block.modulation;

        for (int k = 0; k < numFrames; ++k)
        {
            const bool ramping = rampCountdown > 0;

            if (ramping)
                rampStep (block, z);

            if (block.lfosRunning)
            {
                KesmoVoiceModulation::stepLfos (mod, lfo1, lfo2);
                mod.previousM =
                    block.modEnvelopeUsed ? stepEnvelope<false> (modEnv, block.hold) * block.modAmount : 0.0f;
                mod.previousA = stepEnvelope<true> (ampEnv, block.hold) * block.ampAmount * mod.ampFactor;
            }

            if (ramping && pitchFollowsRamp)
                pitchIncrement (block);
        }

        if (block.lfosRunning)
            return true;
    }

    const int steps = std::min (numFrames, std::max (1, (int) ampEnv.tailCountdown));
    ampEnv.tailCountdown -= steps;

    if (ampEnv.tailCountdown <= 0)
        ampEnv.stage = stageIdle;

    return true;
}

template <int interpolation>
void KesmoVoice::feedStretcher (Block& block, int numFrames, double increment) noexcept
{
    float* left = stretchBuffer.getWritePointer (0);
    float* right = stretchBuffer.getWritePointer (1);
    // The feed reads the sample at the note's pitch (the base increment times the pitch ratio), as the
    // resampling mode does, and that is also the "Extreme" interpolator's ratio: its cutoff follows
    // the speed at which the sample is read here.
    const double inc = increment;
    feedingStretcher = true;

    for (int k = 0; k < numFrames; ++k)
    {
        // Counted in output frames: each input frame comes out as timeRatio frames.
        stretchFedFrames += block.timeRatio;

        if (isPastPlayEnd (position, loopBackward, block.mode, block.playEnd))
            left[k] = right[k] = 0.0f;
        else
            sourceFrame<interpolation> (block, inc, left[k], right[k]);
    }

    feedingStretcher = false;
}

void KesmoVoice::shapeFrames (Block& block, const KESMO_ZONE& z, float* outL, float* outR, int numFrames) noexcept
{
    for (int k = 0; k < numFrames; ++k)
    {
        if (stretchEndFrame >= 0.0 && ++stretchPlayedFrames >= stretchEndFrame)
        {
            stretchEndFrame = -1.0;
            enterSampleEndTail();
        }
        else if (stretchEndFrame < 0.0)
        {
            ++stretchPlayedFrames;
        }

        if (rampCountdown > 0)
            rampStep (block, z);

        stepModulationSources (block);
        float l = outL[k], r = outR[k];
        modulateOutput (block, l, r);
        const float g = block.gain * block.ampOutput;
        outL[k] = flush (block.panLeft * g * l);
        outR[k] = flush (block.panRight * g * r);
    }
}

void KesmoVoice::renderStretched (Block& block, const KESMO_ZONE& z, float* outL, float* outR, int numFrames) noexcept
{
    // The note's pitch is set once per call: its pitch sum comes from the sources as the call finds
    // them.
    if (block.pitchModulated)
    {
        const auto& mod = block.modulation;
        block.pitchSum = KesmoVoiceModulation::modulationSum (
            mod, KesmoVoiceModulation::destPitch, mod.previousA, mod.previousM, lfo1.currentValue, lfo2.currentValue);
    }

    moveGlide (block);

    // The pitch is the feed's: it reads the sample faster or slower (already converting the zone's
    // rate to the internal rate, or fitting the sample to the tempo), and the stretcher restores the
    // length with its time ratio, the stretch factor times the pitch ratio. Its own pitch scale stays
    // at 1: its resampler allocates memory whenever that scale changes. Within the range the stretcher
    // was made for, a new ratio allocates nothing.
    // Both factors stay within six octaves, and so does the ratio: beyond that the stretcher sizes its
    // buffers for the ratio and runs out of memory.
    const double feedIncrement = pitchIncrement (block);
    const double pitch = juce::jlimit (1.0 / 64.0, 64.0, pitchRatio);
    const float stretch = std::isnan (z.stretch_factor) ? 1.0f : z.stretch_factor;
    const double factor = stretch > 0.0f ? juce::jlimit (1.0 / 64.0, 64.0, (double) stretch) : 1.0;
    const double timeRatio = juce::jlimit (1.0 / 64.0, 64.0, factor * pitch);
    block.timeRatio = timeRatio;

    int done = 0;

    if (stretcher != nullptr)
    {
        // A fresh note starts from a stretcher that holds nothing of an earlier one.
        if (stretcherNeedsReset)
        {
            if (! stretcherWasReset)
            {
                stretcher->reset();
                stretcherWasReset = true;
            }

            stretcherNeedsReset = false;
        }

        if (timeRatio != stretchTimeRatio)
        {
            stretcher->setTimeRatio (timeRatio);
            stretchTimeRatio = timeRatio;
        }

        if (age == 0 || stretcherWasReset)
        {
            latencyToDrop = (int32_t) stretcher->getLatency();

            // A stretcher fresh from a reset (or a new one) would swallow the start of the note: it
            // wants silence ahead of the first frame, and its delay counts from the start of that
            // silence.
            if (stretcherWasReset)
            {
                stretchBuffer.clear();
                float* silence[2] = { stretchBuffer.getWritePointer (0), stretchBuffer.getWritePointer (1) };
                const int capacity = stretchBuffer.getNumSamples();

                for (int pad = (int) stretcher->getPreferredStartPad(); pad > 0 && capacity > 0;)
                {
                    const int c = std::min (pad, capacity);
                    stretcher->process (silence, (size_t) c, false);
                    pad -= c;
                }
            }

            stretcherWasReset = false;
        }

        const int capacity = stretchBuffer.getNumSamples();
        float* work[2] = { stretchBuffer.getWritePointer (0), stretchBuffer.getWritePointer (1) };

        // Each round either takes output or feeds input; a stretcher that stops answering cannot
        // keep the audio thread here: after this many rounds the rest of the block is silence.
        const int maxRounds = 64 + numFrames;

        for (int round = 0; round < maxRounds && capacity > 0; ++round)
        {
            // Whatever precedes the new note's first frame is dropped, exactly the latency and no more.
            while (latencyToDrop > 0)
            {
                const int available = stretcher->available();

                if (available <= 0)
                    break;

                const int m = std::min ({ available, (int) latencyToDrop, capacity });
                const int got = (int) stretcher->retrieve (work, (size_t) m);

                if (got <= 0)
                    break;

                latencyToDrop -= got;
            }

            if (latencyToDrop < 0)
                latencyToDrop = 0;

            while (latencyToDrop == 0 && done < numFrames)
            {
                const int available = stretcher->available();

                if (available <= 0)
                    break;

                const int m = std::min (available, numFrames - done);
                float* out[2] = { outL + done, outR + done };
                const int got = (int) stretcher->retrieve (out, (size_t) m);

                if (got <= 0)
                    break;

                shapeFrames (block, z, outL + done, outR + done, got);
                done += got;
            }

            // Input only while output is missing: the stretcher asks for more than one block's worth
            // whenever it is asked, and feeding that after every block would run through the sample
            // faster than the output plays it. When it asks for nothing yet has nothing to give, a
            // chunk anyway keeps it moving.
            if (done >= numFrames)
                break;

            int required = (int) stretcher->getSamplesRequired();

            if (required <= 0 && stretcher->available() <= 0)
                required = std::min (capacity, blockSize);

            for (int fed = 0; fed < required;)
            {
                const int c = std::min (required - fed, capacity);

                switch (block.interpolation)
                {
                    case 1:
                        feedStretcher<1> (block, c, feedIncrement);
                        break;
                    case 2:
                        feedStretcher<2> (block, c, feedIncrement);
                        break;
                    default:
                        feedStretcher<0> (block, c, feedIncrement);
                        break;
                }

                stretcher->process (work, (size_t) c, false);
                fed += c;
            }
        }
    }

    if (done < numFrames)
    {
        std::fill (outL + done, outL + numFrames, 0.0f);
        std::fill (outR + done, outR + numFrames, 0.0f);
        shapeFrames (block, z, outL + done, outR + done, numFrames - done);
    }
}

//==================================================================================================
void KesmoVoice::process (KESMO_PROGRAM* source,
                          KesmoVoiceBuffers buffers,
                          KesmoMidiManager&,
                          int numSamples,
                          float bend,
                          float wheel,
                          bool hold,
                          float tempo,
                          int interpolation,
                          int os)
{
    // 1. A voice whose zone or wave has gone ends at once.
    const KESMO_ZONE* found = findZone (source);

    if (found == nullptr)
    {
        ampEnv.stage = stageIdle;
        ampEnv.progress = 0.0f;
        ampEnv.level = 0.0f;
        return;
    }

    if (numSamples <= 0 || buffers.voiceL == nullptr || buffers.voiceR == nullptr)
        return;

    const KESMO_ZONE& z = *found;
    os = os == 2 || os == 4 ? os : 1;
    const int n = numSamples / os;

    Block block;
    block.scratch = buffers.voiceScratch != nullptr ? buffers.voiceScratch : filterGains.get();
    block.oversampling = os;
    block.hold = hold;
    block.bend = bend;
    block.wheel = wheel;
    block.velocity = (float) velocity / 127.0f;

    // 3. The end of a parameter ramp, or a new note: the zone copy and the controller inputs catch up.
    if (rampCountdown <= 0 && recopyZone)
    {
        bendInput = bend;
        wheelInput = wheel;
        zone = z;
        recopyZone = false;
        rampHeld = false;
    }

    // 2. Morph input and the values that glide during a ramp (from the copy while it runs).
    const bool ramping = rampCountdown > 0;
    const KESMO_ZONE& ramped = ramping ? zone : z;
    block.morph = ramping ? clampUnit (wheelInput + block.velocity * zone.vel_mod)
                          : clampUnit (wheel + block.velocity * z.vel_mod);

    if (std::isnan (block.morph))
        block.morph = 0.0f;

    const float m = block.morph;
    block.glide = effectiveValue (ramped.glide, m);
    block.ampAmount = effectiveValue (ramped.amp_env_amt, m);
    block.modAmount = effectiveValue (ramped.mod_env_amt, m);

    // 4. First call of a note: the glide starts from the previous key when it is on and either the
    // note is legato or the glide is "Free".
    if (age == 0)
    {
        const bool glideOn = block.glide > 0.0f;
        const int startKey = glideOn && (legato != 0 || z.glide_auto == 0) ? previousKey : key;
        glidePitch = (float) z.midi_keycents * (float) startKey / 1200.0f;
        keyDistance = (float) (key - previousKey);
    }

    // 5. Envelope coefficients (the modulation envelope first) and the output gain.
    block.modEnvelopeUsed = z.mod_env_dest1_index != 0 || z.mod_env_dest2_index != 0;
    updateEnvelope (modEnv,
                    sampleRate,
                    effectiveValue (z.mod_env_att, m),
                    effectiveValue (z.mod_env_att_shp, m),
                    effectiveValue (z.mod_env_dec, m),
                    effectiveValue (z.mod_env_dec_shp, m),
                    effectiveValue (z.mod_env_sus, m),
                    effectiveValue (z.mod_env_rel, m),
                    effectiveValue (z.mod_env_rel_shp, m));
    updateEnvelope (ampEnv,
                    sampleRate,
                    effectiveValue (z.amp_env_att, m),
                    effectiveValue (z.amp_env_att_shp, m),
                    effectiveValue (z.amp_env_dec, m),
                    effectiveValue (z.amp_env_dec_shp, m),
                    effectiveValue (z.amp_env_sus, m),
                    effectiveValue (z.amp_env_rel, m),
                    effectiveValue (z.amp_env_rel_shp, m));

    // 8. LFO start (a legato note in Legato play mode keeps them running), filters and the modulation
    // matrix of the call.
    if (age == 0 && ! (legato != 0 && source->ply_mode == 1))
    {
        const uint32_t clock = juce::Time::getApproximateMillisecondCounter();
        KesmoVoiceModulation::startLfo (lfo1, effectiveValue (z.mod_lfo1_phs, m), clock);
        KesmoVoiceModulation::startLfo (lfo2, effectiveValue (z.mod_lfo2_phs, m), clock);
    }

    {
        using namespace KesmoVoiceModulation;
        auto& mod = block.modulation;
        prepareModulation (mod, z, ramped, m, key, velocity, sampleRate, tempo);
        mod.previousA = ampEnv.level * block.ampAmount;
        mod.previousM = block.modEnvelopeUsed ? modEnv.level * block.modAmount : 0.0f;
        block.lfosRunning = mod.lfos[0].destination != destNone || mod.lfos[1].destination != destNone;
        block.filtersActive = mod.filters[0].type != filterOff || mod.filters[1].type != filterOff;
        block.pitchModulated = mod.used[maskSlot (destPitch)];
        block.loopModulated = mod.used[maskSlot (destLoopStart)] || mod.used[maskSlot (destLoopEnd)];
        block.panModulated = mod.used[maskSlot (destPan)];
        block.panPosition = z.mp_pan_position;
    }

    const float velocityFactor = 1.0f - (1.0f - block.velocity) * z.vel_amp;
    block.gain = velocityFactor * velocityFactor * z.mp_gain_factor;
    panWeights (z.mp_pan_position + block.panSum, block.panLeft, block.panRight);

    // 6, 7. Pitch constants, base increment, slice and loop.
    setUpBlock (block, z, *source, interpolation, tempo);

    // The exponent's ratio is stepped within a call; start each call from the exact power.
    pitchRatio = std::exp2 ((double) lastPitchExponent);

    // 9. The frames at the internal rate.
    float* voiceL = buffers.voiceL;
    float* voiceR = buffers.voiceR;

    // A decimated voice whose two channels are one channel times the pan weights (a mono sample, a
    // pan that stands still, no filters, or silence) renders the one channel without the pan and
    // decimates it once; the pan weighs the outputs.
    const bool decimated = (os == 2 || os == 4) && os == decimatorPair.getFactor();
    const float panLeft = block.panLeft, panRight = block.panRight;
    bool panAfter = false, decimatorSilent = false;

    if (pitchMode == 0 && skipSilentTail (block, z, numSamples))
    {
        // The one channel is read only by a decimator that is not silent; the outputs are written.
        decimatorSilent = decimated && decimatorPair.isSilent();
        panAfter = decimated;
        std::fill (voiceL, voiceL + (decimatorSilent ? n : numSamples), 0.0f);
        std::fill (voiceR, voiceR + (decimated ? n : numSamples), 0.0f);
    }
    else if (pitchMode == 0)
    {
        const bool plain = isPlain (block);

        if (decimated && plain && ! block.stereo && ! block.filtersActive)
        {
            panAfter = true;
            block.panLeft = block.panRight = 1.0f;
            block.leftOnly = true;
        }

        const auto render = [&] (auto method)
        {
            constexpr int i = decltype (method)::value;

            if (plain && isUnmodulated (block))
                renderPlainFor<i, false> (block, z, voiceL, voiceR, numSamples);
            else if (plain)
                renderPlainFor<i, true> (block, z, voiceL, voiceR, numSamples);
            else
                renderResampling<i> (block, z, voiceL, voiceR, numSamples);
        };

        if (interpolation == 1)
            render (std::integral_constant<int, 1>());
        else if (interpolation == 2)
            render (std::integral_constant<int, 2>());
        else
            render (std::integral_constant<int, 0>());
    }
    else
    {
        renderStretched (block, z, voiceL, voiceR, numSamples);
    }

    // 10. Down to the output rate.
    if (decimatorSilent)
    {
        // Silence into a silent decimator: the outputs stand as they are.
    }
    else if (panAfter)
        decimatorPair.processMono (voiceL, voiceR, panLeft, panRight, n);
    else if (decimated)
        decimatorPair.processInPlace (voiceL, voiceR, n);
    else if (os == 2 || os == 4)
        Dravo::BiquadCascade::decimateStereoInPlace (decimatorL, decimatorR, voiceL, voiceR, n, os);

    // 11. Unison at the output rate.
    if (z.unison_enable != 0)
    {
        processUnison (unisonL, voiceL, n);
        processUnison (unisonR, voiceR, n);
    }

    // 12. Into the output pair and the sends.
    float* outL = buffers.mainL;
    float* outR = buffers.mainR;
    float* const outs[][2] = { { buffers.outAL, buffers.outAR },
                               { buffers.outBL, buffers.outBR },
                               { buffers.outCL, buffers.outCR },
                               { buffers.outDL, buffers.outDR } };

    if (z.audio_out >= 1 && z.audio_out <= 4 && outs[z.audio_out - 1][0] != nullptr
        && outs[z.audio_out - 1][1] != nullptr)
    {
        outL = outs[z.audio_out - 1][0];
        outR = outs[z.audio_out - 1][1];
    }

    if (outL != nullptr && outR != nullptr)
    {
        juce::FloatVectorOperations::add (outL, voiceL, n);
        juce::FloatVectorOperations::add (outR, voiceR, n);
    }

    const auto send = [&] (int32_t programSwitch, int32_t zoneSwitch, const RTPAR& level, float* l, float* r)
    {
        const float amount = clampUnit (effectiveValue (level, m));

        if (programSwitch == 0 || zoneSwitch == 0 || ! (amount > 0.0f) || l == nullptr || r == nullptr)
            return;

        juce::FloatVectorOperations::addWithMultiply (l, voiceL, amount, n);
        juce::FloatVectorOperations::addWithMultiply (r, voiceR, amount, n);
    };

    send (source->efx_chr, z.efx_chr_enable, z.efx_chr_lev, buffers.chorusL, buffers.chorusR);
    send (source->efx_del, z.efx_del_enable, z.efx_del_lev, buffers.delayL, buffers.delayR);
    send (source->efx_rev, z.efx_rev_enable, z.efx_rev_lev, buffers.reverbL, buffers.reverbR);

    // 13.
    age += numSamples;
}

//==================================================================================================
void KesmoVoice::VoiceEnvelope::update (double sampleRate,
                                        float attack,
                                        float attackShape,
                                        float decay,
                                        float decayShape,
                                        float sustainLevel,
                                        float release,
                                        float releaseShape) noexcept
{
    updateEnvelope (*this, sampleRate, attack, attackShape, decay, decayShape, sustainLevel, release, releaseShape);
}

float KesmoVoice::VoiceEnvelope::step() noexcept
{
    return stepEnvelope<true> (*this, false);
}
