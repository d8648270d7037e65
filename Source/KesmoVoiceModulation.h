#pragma once

#include "KesmoVoice.h"

#include <cmath>
#include <cstdint>
#include <iterator>

/**
    The voice's modulation: the morph input, the two LFOs, the modulation matrix and the two filters.

    Everything here runs on the audio thread inside KesmoVoice::process, allocates nothing and takes
    no lock. The voice keeps one ModulationBlock per render call: prepareModulation() fills it from the
    zone, and the per-frame functions read it in the order a frame needs them (ramp, LFO 1, LFO 2,
    envelopes, loop and pitch sums, filters, pan).
*/
namespace KesmoVoiceModulation
{
/** Modulation destinations, by their stored index. */
enum Destination : int32_t
{
    destNone = 0,
    destAmp = 1,
    destPitch = 2,
    destFilter1Frequency = 3,
    destFilter1Resonance = 4,
    destFilter1Drive = 5,
    destFilter2Frequency = 6,
    destFilter2Resonance = 7,
    destFilter2Drive = 8,
    destLfo1Rate = 9,
    destLfo2Rate = 10,
    destLoopStart = 11,
    destLoopEnd = 12,
    destPan = 13
};

/** The place of a destination in a zone's one-hot mask: Pan sits where None would. */
constexpr int maskSlot (int destination) noexcept
{
    return destination == destPan ? 0 : destination;
}

enum FilterType : int32_t
{
    filterOff = 0,
    filterLowpass = 1,
    filterHipass = 2,
    filterBandpass1 = 3,
    filterBandpass2 = 4,
    filterNotch = 5,
    filterPeaking = 6
};

enum LfoType : int32_t
{
    lfoSine = 0,
    lfoTriangle = 1,
    lfoSaw = 2,
    lfoSquare = 3,
    lfoRandom = 4
};

/** Above this start phase an LFO runs on from where the voice's previous note left it. */
constexpr float freeRunPhase = 0.99725f;

//==================================================================================================
/** A modulatable value under the morph input m (0..1): the stored value when m is exactly 0, else
    clamp(value + sense x m, 0, 1). A value that is not a number counts as 0. */
float effectiveValue (const RTPAR& p, float morph) noexcept;

/** The morph input: clamp(wheel + velocity x velocityToMorph, 0, 1), velocity 0..1; 0 for NaN. */
float morphInput (float wheel, float velocity, float velocityToMorph) noexcept;

//==================================================================================================
/** A normalised cutoff (with modulation and tracking added) in Hz: 20 + 22030 c^2 within 0..1, 20 Hz
    below (and for NaN), 22050 Hz above. */
inline double cutoffHz (float c) noexcept
{
    if (c > 1.0f)
        return 22050.0;

    if (! (c >= 0.0f))
        return 20.0;

    return 20.0 + 22030.0 * (double) (c * c);
}

/** Two doubles, one per lane: the two channels of a filter, or the same value of the two filters. */
using StereoValue = double __attribute__ ((vector_size (16)));

/** tan x / x = P(x^2) / Q(x^2) to within 1e-15 over the filters' range: the continued fraction of the
    tangent cut after its ninth level, whose whole-number coefficients are exact in a double. Highest
    power first, P's led by a 0 so that both run through the same steps: { P, Q } side by side. */
inline constexpr double tanNumeratorTerms[] = { 0.0, 55.0, -25740.0, 2837835.0, -91891800.0, 654729075.0 };
inline constexpr double tanDenominatorTerms[] = { -1.0, 1485.0, -315315.0, 18918900.0, -310134825.0, 654729075.0 };

/** P(x^2) and Q(x^2) of the tangent's fraction, side by side: { P, Q }. */
inline StereoValue cutoffTanTerms (double x) noexcept
{
    const double y = x * x;
    StereoValue sum = { tanNumeratorTerms[0], tanDenominatorTerms[0] };

    for (size_t i = 1; i < std::size (tanDenominatorTerms); ++i)
        sum = sum * y + StereoValue { tanNumeratorTerms[i], tanDenominatorTerms[i] };

    return sum;
}

/** tan x for 0 <= x <= pi / 2.45, the filters' range (a cutoff of at most rate / 2.45): a rational
    function and one division. Within a few units in the last place of std::tan there, at a fraction
    of its cost; a modulated filter needs one a frame. */
inline double cutoffTan (double x) noexcept
{
    const StereoValue terms = cutoffTanTerms (x);
    return x * terms[0] / terms[1];
}

/** cutoffTan of two arguments, one per lane, with cutoffTan's results bit for bit: the same steps lane
    by lane, the two numerators in one vector and the two denominators in another. */
inline StereoValue cutoffTans (StereoValue x) noexcept
{
    const StereoValue y = x * x;
    StereoValue p = { tanNumeratorTerms[0], tanNumeratorTerms[0] };
    StereoValue q = { tanDenominatorTerms[0], tanDenominatorTerms[0] };

    for (size_t i = 1; i < std::size (tanDenominatorTerms); ++i)
    {
        p = p * y + tanNumeratorTerms[i];
        q = q * y + tanDenominatorTerms[i];
    }

    return x * p / q;
}

/** The filter's key and velocity tracking offset on the normalised cutoff: kt^2 key / 127 +
    vt^2 velocity / 127. Tracking amounts that are not numbers count as 0. */
float trackingOffset (float keyTracking, float velocityTracking, int key, int velocity) noexcept;

/** True for the six filtering types; Off and any value outside 1..6 pass the signal unchanged. */
constexpr bool isFilterActive (int type) noexcept
{
    return type >= filterLowpass && type <= filterPeaking;
}

/** The drive stage's curve F(u) = sign(u) (u^2 + 0.596227|u|) / (u^2 + 2 x 0.596227|u| + 1). */
double driveCurve (double u) noexcept;

/** The damping k = 1 / q of a type whose resonance sets q and, with compensation, its gain
    numerator / G with G = 1 + (q - neutral) / 32 (else 1), from one division: t = 1 / (q G), k = G t,
    gain = numerator q t. */
inline void qualityTerms (double q, double neutral, double numerator, bool compensate, double& k, double& gain) noexcept
{
    const double divisor = 1.0 + (q - neutral) * 0.03125;
    const double t = 1.0 / (q * divisor);
    k = divisor * t;
    gain = compensate ? numerator * q * t : 1.0;
}

/** Computes the filter's coefficients for the six inputs and stores them with the inputs (see
    updateFilter). */
void computeFilter (KesmoVoice::VoiceFilter& filter,
                    int type,
                    double cutoff,
                    double rate,
                    double resonance,
                    double drive,
                    bool compensate) noexcept;

/** g = tan (pi cutoff / rate) with the cutoff held within 20 Hz .. rate / 2.45: the tangent of the
    limited cutoff times pi / rate, a factor a block of frames works out once. */
inline double cutoffCoefficient (double cutoff, double rate) noexcept
{
    constexpr double pi = 3.14159265358979323846;
    const double limited = cutoff < 20.0 ? 20.0 : (cutoff > (rate * 0.5) / 1.225 ? (rate * 0.5) / 1.225 : cutoff);
    return cutoffTan (limited * (pi / rate));
}

/**
    Brings the filter's coefficients up to date for an active type, a cutoff in Hz (before the limits
    20 Hz .. rate / 2.45), the internal rate, a resonance and drive in 0..1 and the compensation flag
    (boost off). Recomputes nothing when all six equal what the coefficients were computed for, and
    only g and h when just the cutoff moved.
*/
inline void updateFilter (KesmoVoice::VoiceFilter& f,
                          int type,
                          double cutoff,
                          double rate,
                          double resonance,
                          double drive,
                          bool compensate) noexcept
{
    if (type == f.filterType && rate == f.rate && resonance == f.resonance && drive == f.drive
        && compensate == f.compensate && type != filterBandpass2)
    {
        if (cutoff == f.cutoffHz)
            return;

        // A modulated frequency: the damping, mixes and gains stand.
        f.cutoffHz = cutoff;
        f.g = cutoffCoefficient (cutoff, rate);
        f.h = 1.0 / (1.0 + f.k * f.g + f.g * f.g);
        return;
    }

    computeFilter (f, type, cutoff, rate, resonance, drive, compensate);
}

/** One frame of one channel (0 left, 1 right) through the filter with its current coefficients. */
float filterSample (KesmoVoice::VoiceFilter& filter, int channel, float x) noexcept;

//==================================================================================================

/** LFO phase increment per frame in Sync mode: one cycle lasts round((1 - r) x 255 + 1) sixteenth
    notes of the tempo (beats per minute). */
float syncLfoIncrement (float rate, double sampleRate, float tempo) noexcept;

/** The LFO delay in frames, Sync mode: round(d x 255 + 1) sixteenth notes. */
int32_t syncLfoDelay (float delay, double sampleRate, float tempo) noexcept;

/**
    Sets an LFO up for a new note from its effective start phase p: below 0 the phase is -1, from 0 to
    0.99725 it is 2p - 1, and above that ("Free Run") the LFO keeps its phase and value. Reseeds the
    voices' random generator: p x 2^31 (0 below 0), or clockSeed for a free-running LFO.
*/
void startLfo (KesmoVoice::VoiceLfo& lfo, float phase, uint32_t clockSeed) noexcept;

//==================================================================================================
/** What one render call fixes for the modulation, and the per-frame values derived from it. */
struct ModulationBlock
{
    struct Filter
    {
        int32_t type = filterOff;
        float cutoff = 1.0f, resonance = 0.0f, drive = 0.0f; // effective values
        float track = 0.0f;
        bool compensate = false;
        bool modulated[3] = {}; // some source reaches the frequency, resonance, drive
    };

    struct Lfo
    {
        int32_t type = lfoSine;
        bool sync = false;
        int32_t destination = destNone;
        float rate = 0.0f, delay = 0.0f; // effective values
        float bipolar = 0.0f;            // L = amount - 0.5
        float ampAmount = 0.0f;          // U = amount x 0.5 x the weight of Amp
        bool rateModulated = false;      // some source reaches the rate
        // The phase increment of a rate no source reaches, and whether it (and the delay) were worked
        // out for the current rate and delay values: then the frames reuse them.
        float increment = 0.0f;
        bool incrementKnown = false;
    };

    const KESMO_ZONE* live = nullptr; // the program's zone of the render call
    double sampleRate = 44100.0;
    float tempo = 120.0f;
    Filter filters[2];
    bool parallel = false;
    Lfo lfos[2];

    // Weights of each mask slot per source: S = envelope[s] x A + modulation[s] x M + lfo1[s] x value1
    // + lfo2[s] x value2, the amounts (less 0.5) already folded in.
    float envelope[KESMO_ZONE::numModSlots] = {};
    float modulation[KESMO_ZONE::numModSlots] = {};
    float lfo1[KESMO_ZONE::numModSlots] = {};
    float lfo2[KESMO_ZONE::numModSlots] = {};
    // Both filters' coefficients follow only their cutoffs and their q-law resonances, from the
    // values the first update of the call (or of a ramp frame) left: see updateFilters.
    bool filtersPaired = false;

    bool used[KESMO_ZONE::numModSlots] = {};          // a slot some source reaches
    int8_t routedSlots[KESMO_ZONE::numModSlots] = {}; // the slots with a mask entry other than 0
    int numRoutedSlots = 0;

    // Per frame.
    float previousA = 0.0f, previousM = 0.0f;
    float lfoValue[2] = {};
    float ampFactor = 1.0f; // T1 x T2
};

/**
    Fills the block for one render call. live is the program's zone (types, destinations, masks,
    tracking); ramped is where the values that glide during a parameter ramp come from (the voice's
    copy while a ramp runs, else the live zone).
*/
void prepareModulation (ModulationBlock& block,
                        const KESMO_ZONE& live,
                        const KESMO_ZONE& ramped,
                        float morph,
                        int key,
                        int velocity,
                        double sampleRate,
                        float tempo) noexcept;

/** Re-derives the values that glide during a ramp from the ramped zone copy, once per ramp frame. */
void updateRampedModulation (ModulationBlock& block, const KESMO_ZONE& ramped, float morph) noexcept;

/** The modulation sum of a destination from the four sources. */
inline float
modulationSum (const ModulationBlock& block, int destination, float a, float m, float value1, float value2) noexcept
{
    // None has no slot of its own: Pan sits in its place.
    if (destination <= destNone || destination > destPan)
        return 0.0f;

    const int s = maskSlot (destination);
    return block.envelope[s] * a + block.modulation[s] * m + block.lfo1[s] * value1 + block.lfo2[s] * value2;
}

/** LFO phase increment per frame in Free mode for a rate value 0..1: 220.5 x 2^(-14 (1 - r)) cycles a
    second at 44100 Hz, scaled to the internal rate. The power is recomputed only when r changes. */
inline float freeLfoIncrement (KesmoVoice::VoiceLfo& lfo, float rate, double sampleRate) noexcept
{
    if (rate != lfo.cachedRate)
    {
        lfo.cachedRate = rate;
        lfo.cachedIncrement = std::exp2 (-(1.0f - rate) * 14.0f) * 0.01f;
    }

    return lfo.cachedIncrement * 44100.0f / (float) sampleRate;
}

/** The LFO delay in frames, Free mode: d^4 x 16 seconds; recomputed only when d changes. */
inline int32_t freeLfoDelay (KesmoVoice::VoiceLfo& lfo, float delay, double sampleRate) noexcept
{
    // The frame count depends on the rate as much as on the value: a new rate or oversampling factor
    // recomputes it, and so does a return from Sync, which leaves a count of its own behind.
    if (delay != lfo.cachedDelay || sampleRate != lfo.cachedDelayRate || lfo.delayFromSync)
    {
        lfo.cachedDelay = delay;
        lfo.cachedDelayRate = sampleRate;
        lfo.delayFromSync = false;
        // A stored value beyond 1 reaches here unclamped when the morph is 0: it would overflow the
        // frame count, so the delay stops at its 16 s top.
        const float d = delay > 0.0f ? (delay < 1.0f ? delay : 1.0f) : 0.0f;
        lfo.delayFrames = d > 0.0f ? (int32_t) std::nearbyint (d * d * d * d * 16.0f * (float) sampleRate) : 0;
    }

    return lfo.delayFrames;
}

/** The waveform value at phase p (-1 <= p < 1) of the four deterministic shapes. */
inline float lfoShape (int type, float p) noexcept
{
    switch (type)
    {
        case lfoSine:
        {
            const float u = p * p - 1.0f;
            return 2.0f * u * u - 1.0f;
        }
        case lfoTriangle:
            return 2.0f * std::abs (p) - 1.0f;
        case lfoSaw:
            return p;
        case lfoSquare:
            return p < 0.0f ? -1.0f : 1.0f;
        default:
            return 0.0f;
    }
}

/** One frame of a running LFO: waits out its delay (value 0), then advances the phase by increment
    and returns the waveform value -1..1 of its type. */
forcedinline float stepLfo (KesmoVoice::VoiceLfo& lfo, int type, float increment) noexcept
{
    if (lfo.delayFrames != 0 && lfo.delayCounter < lfo.delayFrames)
    {
        ++lfo.delayCounter;
        lfo.currentValue = 0.0f;
        return 0.0f;
    }

    float p = lfo.cyclePhase + increment;
    bool wrapped = false;

    if (p >= 1.0f)
    {
        p -= 2.0f;
        wrapped = true;

        // A phase from another rate or a damaged state never leaves -1..1 for good.
        if (! (p >= -1.0f && p < 1.0f))
            p = -1.0f;
    }

    lfo.cyclePhase = p;

    if (type >= lfoSine && type <= lfoSquare)
        lfo.currentValue = lfoShape (type, p);
    else if (type == lfoRandom && wrapped)
        lfo.currentValue = 2.0f * ((float) KesmoVoice::nextRandom() * 4.656613e-10f) - 1.0f;

    // Any other type (a value no editor writes) holds the last value.
    return lfo.currentValue;
}

/** Runs LFO 1 and then LFO 2 for one frame (each rate modulated by the previous frame's sources),
    leaving their values and the product of their amplitude factors in the block. */
forcedinline void stepLfos (ModulationBlock& block, KesmoVoice::VoiceLfo& lfo1, KesmoVoice::VoiceLfo& lfo2) noexcept
{
    KesmoVoice::VoiceLfo* lfos[2] = { &lfo1, &lfo2 };
    float factor = 1.0f;

    for (int i = 0; i < 2; ++i)
    {
        auto& settings = block.lfos[i];
        auto& lfo = *lfos[i];

        if (settings.destination == destNone)
        {
            block.lfoValue[i] = 0.0f;
            continue;
        }

        // A rate and delay that stand still give the increment and the delay the first frame found.
        if (settings.incrementKnown)
        {
            const float value = stepLfo (lfo, settings.type, settings.increment);
            block.lfoValue[i] = value;
            factor *= 1.0f - settings.ampAmount - settings.ampAmount * value;
            continue;
        }

        // LFO 1 sees LFO 2's previous value, LFO 2 sees LFO 1's value of this frame. A rate no source
        // reaches has the sum 0 (weights of 0 or -0): left out.
        float rate = settings.rate;

        if (settings.rateModulated)
        {
            const float v1 = i == 0 ? lfo1.currentValue : block.lfoValue[0];
            rate += modulationSum (
                block, i == 0 ? destLfo1Rate : destLfo2Rate, block.previousA, block.previousM, v1, lfo2.currentValue);
        }

        rate = rate > 0.0f ? (rate < 1.0f ? rate : 1.0f) : 0.0f;
        float increment;

        if (settings.sync)
        {
            increment = syncLfoIncrement (rate, block.sampleRate, block.tempo);
            lfo.delayFrames = syncLfoDelay (settings.delay, block.sampleRate, block.tempo);
            lfo.delayFromSync = true;
        }
        else
        {
            increment = freeLfoIncrement (lfo, rate, block.sampleRate);
            freeLfoDelay (lfo, settings.delay, block.sampleRate);
        }

        settings.increment = increment;
        settings.incrementKnown = ! settings.rateModulated;
        const float value = stepLfo (lfo, settings.type, increment);
        block.lfoValue[i] = value;
        factor *= 1.0f - settings.ampAmount - settings.ampAmount * value;
    }

    block.ampFactor = factor;
}

/** Brings both filters' coefficients up to date for the frame's sources A and M (their modulation
    sums, the effective values and the tracking); a filter whose inputs did not change keeps them. */
void updateFilters (ModulationBlock& block,
                    KesmoVoice::VoiceFilter& filter1,
                    KesmoVoice::VoiceFilter& filter2,
                    float a,
                    float m) noexcept;

/** True when a source reaches the frequency, resonance or drive of a filter that is on: only then can
    a filter's coefficients change from frame to frame outside a parameter ramp. */
bool filtersModulated (const ModulationBlock& block) noexcept;

/** The destinations of each filter's frequency, resonance and drive. */
constexpr int filterDestinations[2][3] = { { destFilter1Frequency, destFilter1Resonance, destFilter1Drive },
                                           { destFilter2Frequency, destFilter2Resonance, destFilter2Drive } };

/** The filter step of one channel (0 left, 1 right) before the drive stage. */
inline double filterStep (KesmoVoice::VoiceFilter& f, int channel, double x) noexcept
{
    // Adding and removing the float 0.1 rounds values too small to matter to zero: the states, once a
    // step, which keeps every value the step forms far from the denormals.
    constexpr double flushConstant = (double) 0.1f;
    const auto flush = [] (double y) { return (y + flushConstant) - flushConstant; };
    const double s1 = f.s1[channel], s2 = f.s2[channel];
    const double hp = ((x - s2) - (f.k + f.g) * s1) * f.h;
    const double v = hp * f.g;
    const double bp = s1 + v;

    // A rational stand-in for 8 tanh(bp / 8): follows bp for small values and saturates at 8, which
    // keeps a ringing filter from running away (see saturationStereo).
    const double b = std::abs (bp);
    const double p = (b + 24.0) * (b * b) + (192.0 * b + 1536.0);
    const double sat = bp * 8.0 * p / (b * p + 12288.0);
    f.s1[channel] = flush (v + sat);
    const double lp = bp * f.g + s2;
    f.s2[channel] = flush (sat * f.g + lp);
    return (f.lowpassMix * lp + f.bandpassMix * bp + f.highpassMix * hp) * f.gain;
}

/** The drive stage's curve F(u) = sign(u) (u^2 + 0.596227|u|) / (u^2 + 2 x 0.596227|u| + 1). */
inline double driveShape (double u) noexcept
{
    constexpr double c = 0.596227;
    const double a = std::abs (u);
    const double y = (u * u + c * a) / (u * u + 2.0 * c * a + 1.0);
    return u < 0.0 ? -y : y;
}

/** |x| lane by lane: the sign bits cleared, as std::abs does. */
inline StereoValue absStereo (StereoValue x) noexcept
{
    using Bits = long long __attribute__ ((vector_size (16)));
    constexpr long long magnitude = 0x7fffffffffffffffLL;
    return (StereoValue) ((Bits) x & Bits { magnitude, magnitude });
}

/** The filter's saturation of bp, 8 tanh (bp / 8) in effect: 8 t p(a) / (a p(a) + 48) with t = bp / 4,
    a = |t| and p(a) = ((a + 6) a + 12) a + 24, written in b = |bp| with its constants scaled by powers
    of two, 8 bp P / (b P + 12288) with P = 64 p = b^3 + 24 b^2 + 192 b + 1536, and P summed from two
    halves, (b + 24) b^2 + (192 b + 1536), which shortens the chain of operations each step of a
    filter waits for. */
inline StereoValue saturationStereo (StereoValue bp) noexcept
{
    const StereoValue b = absStereo (bp);
    const StereoValue p = (b + 24.0) * (b * b) + (192.0 * b + 1536.0);
    return bp * 8.0 * p / (b * p + 12288.0);
}

/** The filter step on both lanes, from the states s1 and s2 (updated) and the input x: filterStep's
    arithmetic lane by lane, before the drive stage. The coefficients are doubles, the same for both
    lanes, or StereoValues, one per lane. With highpass false the highpass term of the mix is left out,
    which gives the same result when both lanes' highpass mixes are 0 (the term only adds a zero to a
    sum that is never -0: lp and bp are never -0, as the states they start from never are). */
template <bool highpass = true, typename Coefficient>
inline StereoValue stepStereo (Coefficient k,
                               Coefficient g,
                               Coefficient h,
                               Coefficient lowpassMix,
                               Coefficient bandpassMix,
                               Coefficient highpassMix,
                               Coefficient gain,
                               StereoValue& s1,
                               StereoValue& s2,
                               StereoValue x) noexcept
{
    constexpr double flushConstant = (double) 0.1f;
    const auto flush = [] (StereoValue y) { return (y + flushConstant) - flushConstant; };
    const StereoValue hp = ((x - s2) - (k + g) * s1) * h;
    const StereoValue v = hp * g;
    const StereoValue bp = s1 + v;
    const StereoValue sat = saturationStereo (bp);
    s1 = flush (v + sat);
    const StereoValue lp = bp * g + s2;
    s2 = flush (sat * g + lp);

    if constexpr (highpass)
        return (lowpassMix * lp + bandpassMix * bp + highpassMix * hp) * gain;
    else
        return (lowpassMix * lp + bandpassMix * bp) * gain;
}

/** The drive stage lane by lane: F(y x preGain) x postGain (see driveShape). */
template <typename Coefficient>
inline StereoValue driveStereo (StereoValue y, Coefficient preGain, Coefficient postGain) noexcept
{
    constexpr double c = 0.596227;
    const StereoValue u = y * preGain;
    const StereoValue au = absStereo (u);
    const StereoValue shaped = (u * u + c * au) / (u * u + 2.0 * c * au + 1.0);
    return (u < 0.0 ? -shaped : shaped) * postGain;
}

/** One frame of both channels through one filter with its current coefficients: filterStep and the
    drive stage with the same arithmetic, lane by lane, so each lane equals filterSample's result. */
inline void filterStereo (KesmoVoice::VoiceFilter& f, float& left, float& right) noexcept
{
    StereoValue s1 = { f.s1[0], f.s1[1] }, s2 = { f.s2[0], f.s2[1] };
    const StereoValue x = { (double) left, (double) right };
    StereoValue y = stepStereo (f.k, f.g, f.h, f.lowpassMix, f.bandpassMix, f.highpassMix, f.gain, s1, s2, x);
    f.s1[0] = s1[0];
    f.s1[1] = s1[1];
    f.s2[0] = s2[0];
    f.s2[1] = s2[1];

    if (f.driveComputed > 0.0)
        y = driveStereo (y, f.preGain, f.postGain);

    left = (float) y[0];
    right = (float) y[1];
}

/** One stereo frame through the two filters with their current coefficients, in series or in
    parallel (filter 1 first). */
inline void runFilters (const ModulationBlock& block,
                        KesmoVoice::VoiceFilter& filter1,
                        KesmoVoice::VoiceFilter& filter2,
                        float& left,
                        float& right) noexcept
{
    const bool first = block.filters[0].type != filterOff;
    const bool second = block.filters[1].type != filterOff;
    float l1 = left, r1 = right;

    if (first)
        filterStereo (filter1, l1, r1);

    if (! second)
    {
        left = l1;
        right = r1;
        return;
    }

    // In series filter 2 takes filter 1's output; in parallel both take the source frame.
    float l2 = block.parallel ? left : l1, r2 = block.parallel ? right : r1;
    filterStereo (filter2, l2, r2);

    if (block.parallel)
    {
        left = (l2 + l1) * 0.5f;
        right = (r2 + r1) * 0.5f;
    }
    else
    {
        left = l2;
        right = r2;
    }
}

/** Lane masks of a StereoValue: all bits set in a lane where its condition holds. */
using StereoMask = long long __attribute__ ((vector_size (16)));

/** Two filter channels side by side, one per lane, with their coefficients and states: the two
    channels of one filter, or one channel of each filter (a mono source, whose channels are the
    same). A block of frames runs through them in registers. */
struct FilterLanes
{
    StereoValue k, g, h, lowpassMix, bandpassMix, highpassMix, gain, preGain, postGain;
    StereoValue s1, s2;
    StereoMask drive;      // lanes whose drive stage is on
    bool anyDrive = false; // some lane's
};

/** Both lanes rounded to float, as a filter's output is before the next filter takes it. Written as a
    vector conversion: GCC 12 at -O2 drops the rounding from { (double) (float) y[0], (double) (float)
    y[1] }, which would hand the next filter more precision than the frame-by-frame run gives it. */
inline StereoValue roundedToFloat (StereoValue y) noexcept
{
    using FloatPair = float __attribute__ ((vector_size (8)));
    return __builtin_convertvector(__builtin_convertvector(y, FloatPair), StereoValue);
}

/** Loads channel `channel` of a filter into lane `lane`: its coefficients and states. */
inline void loadLane (FilterLanes& lanes, int lane, const KesmoVoice::VoiceFilter& f, int channel) noexcept
{
    lanes.k[lane] = f.k;
    lanes.g[lane] = f.g;
    lanes.h[lane] = f.h;
    lanes.lowpassMix[lane] = f.lowpassMix;
    lanes.bandpassMix[lane] = f.bandpassMix;
    lanes.highpassMix[lane] = f.highpassMix;
    lanes.gain[lane] = f.gain;
    lanes.preGain[lane] = f.preGain;
    lanes.postGain[lane] = f.postGain;
    lanes.s1[lane] = f.s1[channel];
    lanes.s2[lane] = f.s2[channel];
    lanes.drive[lane] = f.driveComputed > 0.0 ? -1 : 0;
    lanes.anyDrive = lanes.anyDrive || f.driveComputed > 0.0;
}

/** One frame through both lanes: filterStereo's arithmetic lane by lane, so each lane's result is
    bit for bit that of filterStereo (and filterSample) on the filter and channel it holds. With
    withDrive false the drive stage is left out, which is exact when no lane has it on; with highpass
    false the highpass term (see stepStereo). */
template <bool withDrive, bool highpass = true>
inline StereoValue stepLanes (FilterLanes& f, StereoValue x) noexcept
{
    const StereoValue y =
        stepStereo<highpass> (f.k, f.g, f.h, f.lowpassMix, f.bandpassMix, f.highpassMix, f.gain, f.s1, f.s2, x);

    // A filter of two channels side by side has its drive on both lanes or on neither.
    if constexpr (withDrive)
        return f.anyDrive ? (f.drive ? driveStereo (y, f.preGain, f.postGain) : y) : y;
    else
        return y;
}

/**
    Runs a block of frames through the two filters with their current coefficients, as runFilters
    does frame by frame and with the same results: in series or in parallel, filter 1 first. left and
    right hold the source frames and receive the filtered ones; a mono source (stereo false) is read
    from left alone. Returns true when right holds its own filtered channel, false when the result is
    mono and in left alone (a mono source through filters whose two channels' states are the same:
    then the two filters share the vector, one per lane).
*/
bool filterBlock (const ModulationBlock& block,
                  KesmoVoice::VoiceFilter& filter1,
                  KesmoVoice::VoiceFilter& filter2,
                  float* left,
                  float* right,
                  bool stereo,
                  int numFrames) noexcept;

/** Where a render loop leaves both filters' inputs of each frame for filterBlockFollowing: the
    normalised cutoff (the argument of cutoffHz) and, when either filter's resonance is modulated,
    the resonance 0..1 of each filter. */
struct FilterInputs
{
    float* cutoff[2];
    float* resonance[2];
};

/** Limits to 0..1; NaN becomes 0. */
inline float clampToUnit (float x) noexcept
{
    return x > 0.0f ? (x < 1.0f ? x : 1.0f) : 0.0f;
}

/** Records frame n's filter inputs from the frame's sources A and M and the LFO values in the block,
    as updateFilters forms them. */
inline void
recordFilterInputs (const ModulationBlock& block, float a, float m, const FilterInputs& inputs, int n) noexcept
{
    const float v1 = block.lfoValue[0], v2 = block.lfoValue[1];
    const bool resonanceMoves = block.filters[0].modulated[1] || block.filters[1].modulated[1];

    for (int i = 0; i < 2; ++i)
    {
        const auto& settings = block.filters[i];
        const auto sum = [&] (int d)
        { return settings.modulated[d] ? modulationSum (block, filterDestinations[i][d], a, m, v1, v2) : 0.0f; };
        inputs.cutoff[i][n] = settings.cutoff + sum (0) + settings.track;

        if (resonanceMoves)
            inputs.resonance[i][n] = clampToUnit (settings.resonance + sum (1));
    }
}

/** True when a render call's LFOs can run ahead of its frames with runLfosAhead: no source reaches
    either rate (nor does a ramp move them), at most one of them draws random values, and, with
    inputsToo, the filters' recorded inputs take nothing from the envelopes (their weights on the
    filters' frequencies and resonances are 0). */
bool canRunLfosAhead (const ModulationBlock& block, bool inputsToo) noexcept;

/**
    Steps both LFOs through numFrames frames at once, as stepLfos would frame by frame, leaving each
    frame's amplitude factor (T1 x T2) in ampFactors and, when inputs is not null, each frame's filter
    inputs as recordFilterInputs gives them (see canRunLfosAhead). The shapes are worked out for many
    frames in one vector pass. Leaves the last frame's values in the block.
*/
void runLfosAhead (ModulationBlock& block,
                   KesmoVoice::VoiceLfo& lfo1,
                   KesmoVoice::VoiceLfo& lfo2,
                   const FilterInputs* inputs,
                   float* ampFactors,
                   int numFrames) noexcept;

/** True when both filters are on and only their cutoffs and q-setting resonances (Lowpass, Hipass,
    Bandpass 1, Peaking) are modulated: then filterBlockFollowing can run them over a block. */
bool canFollowAfter (const ModulationBlock& block) noexcept;

/**
    filterBlock for filters whose coefficients follow their modulation frame by frame (canFollowAfter
    true, no parameter ramp): each frame's coefficients come from the inputs recorded for it, with the
    results of updateFilters and runFilters frame by frame, bit for bit. Leaves the filters with the
    coefficients of the last frame.
*/
bool filterBlockFollowing (const ModulationBlock& block,
                           KesmoVoice::VoiceFilter& filter1,
                           KesmoVoice::VoiceFilter& filter2,
                           float* left,
                           float* right,
                           bool stereo,
                           const FilterInputs& inputs,
                           int numFrames) noexcept;

/** One stereo frame through the two filters, in series or in parallel, with the frame's sources A and
    M for the filters' modulation sums: updateFilters, then runFilters. */
void filterFrame (ModulationBlock& block,
                  KesmoVoice::VoiceFilter& filter1,
                  KesmoVoice::VoiceFilter& filter2,
                  float a,
                  float m,
                  float& left,
                  float& right) noexcept;
} // namespace KesmoVoiceModulation
