/*
 * Turns MIDI events into playing voices and their mixed sound into the final output. An event
 * matches the current program's zones, takes voices from a free pool or reuses sounding ones, and
 * the block render lets each active voice fill the outputs and three send pairs before the effect
 * chain and the master gain run. The voice lists, held notes and effect memories belong to the
 * block being rendered, so another thread takes the callback lock or leaves an atomic request.
 * Preparation sizes the buffers for one rate and block length and sets the engine's block size
 * last; zero there means nothing may be rendered yet.
 */
#include "KesmoPlug.h"

#include "Kesmo.h"
#include "KesmoParameters.h"

#include <algorithm>
#include <cmath>

using KesmoDenormal::guard;

namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr double twoPi = 2.0 * pi;

/** Nearest integer, ties to even (the default rounding mode). */
inline double nearest (double value) noexcept
{
    return std::nearbyint (value);
}

/** A float-to-int conversion is undefined outside the int range (and for NaN): callers clamp the
    value into a range they can use first. NaN takes the lower bound. */
inline double clampForIndex (double value, double low, double high) noexcept
{
    // The negated test is what catches NaN, which fails every comparison. Written as value < low,
    // NaN would slip past both tests and come back unchanged.
    if (! (value >= low))
        return low;
    return value > high ? high : value;
}
} // namespace

//==================================================================================================
// FxDelay

FxDelay::FxDelay() : leftLine ((size_t) lineLength, 0.0f), rightLine ((size_t) lineLength, 0.0f) {}

// Silences the delay at once. The filter's coefficients stay, since they depend on the settings
// alone and remain valid for the empty memories.
void FxDelay::clear() noexcept
{
    std::fill (leftLine.begin(), leftLine.end(), 0.0f);
    std::fill (rightLine.begin(), rightLine.end(), 0.0f);
    writePosition = 0;
    filter.left = {};
    filter.right = {};
}

// Converts a delay setting to whole samples. Unsynced, the time is in seconds; synced, it counts
// quarter notes, because 15 x rate / tempo is a sixteenth note and four of them make a beat.
int FxDelay::lengthInSamples (float time, int sync, float sampleRate, float tempo) noexcept
{
    // At 44100 Hz and 120 bpm a synced time of 0.5 gives 0.5 x 5512.5 x 4 = 11025 samples;
    // unsynced it gives 22050. A zero tempo makes a positive time infinite, which ends at the line
    // length, and a zero time NaN, which ends at the minimum.
    const float samples = sync != 0 ? time * (15.0f * sampleRate / tempo) * 4.0f : time * sampleRate;
    // Clamping before rounding gives the same result as rounding first, without converting an
    // out-of-range (or NaN, from a zero tempo) value to int.
    return (int) nearest (clampForIndex (samples, (double) minimumLength, (double) lineLength));
}

// Recomputes the coefficients when a setting differs from the stored ones, so calling it for every
// block costs one comparison while nothing moves. The per-channel memories are not touched and the
// sound runs on through a change.
void FxDelay::FeedbackFilter::update (double newCutoff, double newSampleRate, double newResonance) noexcept
{
    if (mode == 1 && initialised && newCutoff == cutoff && newSampleRate == sampleRate && newResonance == resonance)
        return;

    mode = 1;
    initialised = true;
    cutoff = newCutoff;
    sampleRate = newSampleRate;
    resonance = newResonance;

    // The cutoff is held between 20 Hz and the rate x 0.5 / 1.225, which is 18000 Hz at 44100 Hz.
    // The argument of tan then stays clear of pi / 2, where g would grow without bound.
    const double wc = cutoff < 20.0 ? 20.0 * pi : pi * std::min (cutoff, sampleRate * 0.5 / 1.225);
    g = std::tan (wc / sampleRate);
    // Resonance acts squared: 0 gives q = 0.35, and 0.088, the most a setting of 1 passes in,
    // gives about 0.84. A higher q lowers the damping k, and gain falls slightly with it to even
    // out the level.
    const double q = resonance * resonance * 63.65 + 0.35;
    k = 1.0 / q;
    gain = 1.0 / ((q - 0.7) * 0.03125 + 1.0);
    // h solves the feedback loop within the sample in closed form, so process needs no extra
    // sample of delay between the filter's output and its input.
    h = 1.0 / (k * g + 1.0 + g * g);
    mixLowPass = 1.0;
    mixBandPass = 0.0;
    mixHighPass = 0.0;
}

// One step of a state-variable filter. It is const and takes its memory from the caller, so two
// channels share one set of coefficients and each keeps its own State.
float FxDelay::FeedbackFilter::process (float input, State& state) const noexcept
{
    const double x = input;
    const double hp = guard ((x - k * state.s1 - g * state.s1 - state.s2) * h);
    const double v = g * hp;
    const double bp = guard (state.s1 + v);
    const double lp = guard (g * bp + state.s2);

    // Soft limit of the band-pass state: transparent for small values, tending to +-8, so a
    // resonant setting cannot run away.
    const double z = bp / 4.0;
    const double a = std::abs (z);
    const double q = ((a + 6.0) * a + 12.0) * a + 24.0;
    // For bp = 0.01 the result is practically 0.01, for bp = 4 it is 8 x 43 / 91 = 3.78, and for
    // bp = 40 it is 7.98.
    const double sat = 8.0 * z * q / (a * q + 48.0);

    // These are the usual trapezoidal integrator updates with the limited value in place of bp.
    // Only the stored states see the limit directly; this sample's output still uses the unlimited
    // bp and lp.
    state.s1 = v + sat;
    state.s2 = sat * g + lp;
    return (float) ((hp * mixHighPass + lp * mixLowPass + bp * mixBandPass) * gain);
}

// Replaces both buffers with the echoes alone. The dry signal does not come back, so the caller
// has to add the result to its main pair.
void FxDelay::processBlock (float* left,
                            float* right,
                            int numSamples,
                            float timeLeft,
                            float timeRight,
                            float feedbackLeft,
                            float feedbackRight,
                            int syncLeft,
                            int syncRight,
                            float filterFrequency,
                            float resonance,
                            int cross,
                            float sampleRate,
                            float tempo) noexcept
{
    // At a full setting of 1 each repeat still returns at 97 percent, so without help from the
    // filter the echoes die away instead of circulating for good.
    const float fbL = feedbackLeft * 0.97f;
    const float fbR = feedbackRight * 0.97f;

    // The 0..1 setting covers 20 to 22050 Hz. The coefficients are kept current even when the
    // filter is bypassed below.
    filter.update ((double) filterFrequency * 22030.0 + 20.0, (double) sampleRate, (double) resonance * 0.088);

    const int lengthL = lengthInSamples (timeLeft, syncLeft, sampleRate, tempo);
    const int lengthR = lengthInSamples (timeRight, syncRight, sampleRate, tempo);
    // Exactly 1 takes the filter out of the loop. Leaving it in would still dull each repeat,
    // because update holds the cutoff below the top of the band.
    const bool useFilter = filterFrequency != 1.0f;
    const bool crossed = cross != 0;
    constexpr int mask = lineLength - 1;

    for (int i = 0; i < numSamples; ++i)
    {
        // Reads come before the write of the same sample. A delay of the full line length
        // therefore lands on entry p itself and still finds the oldest sample there. The mask also
        // wraps negative positions, which needs a power-of-two line length.
        const int p = (writePosition + i) & mask;
        const float dL = leftLine[(size_t) ((p - lengthL) & mask)];
        const float dR = rightLine[(size_t) ((p - lengthR) & mask)];

        // Crossed, each line is fed by the other side's echo, so a sound on the left returns left,
        // then right, then left. The feedback amount belongs to the line being written, not to the
        // one being read.
        float fL = crossed ? fbL * dR : fbL * dL;
        float fR = crossed ? fbR * dL : fbR * dR;

        if (useFilter)
        {
            // Each feedback signal keeps the filter memory of the line its echo came from.
            fL = filter.process (fL, crossed ? filter.right : filter.left);
            fR = filter.process (fR, crossed ? filter.left : filter.right);
        }

        leftLine[(size_t) p] = guard (left[i] + fL);
        rightLine[(size_t) p] = guard (right[i] + fR);
        left[i] = dL;
        right[i] = dR;
    }

    // The position moves once per block because the loop adds i to it; both lines share it and
    // must be written in step.
    if (numSamples > 0)
        writePosition = (writePosition + numSamples) & mask;
}

//==================================================================================================
// FxReverb

namespace
{
// Tap start values in seconds (of the line's own time base); 0 is a tap starting at position 0.
const float leftDelay1Taps[] = { 0.067f, 0.011f, 0.121f };
const float leftAllPass2Taps[] = { 0.006f, 0.041f };
const float leftDelay2Taps[] = { 0.036f, 0.089f };
// The tables of the tank lines are multiplied by rate and room size, the early tables by the rate
// alone. Each start time lies below its line's own length, which readTap relies on for its single
// wrap.
const float rightDelay1Taps[] = { 0.0089f, 0.099f, 0.0f };
const float rightAllPass2Taps[] = { 0.031f, 0.011f };
const float rightDelay2Taps[] = { 0.067f, 0.0041f };
const float earlyLeftTaps[] = { 0.0219f, 0.0354f, 0.0389f, 0.0414f, 0.0692f, 0.0f };
const float earlyRightTaps[] = { 0.011f, 0.0182f, 0.0189f, 0.0213f, 0.0431f, 0.0f };
} // namespace

// Gives a line a new length and empties it. Memory is not reallocated, so the length may change at
// any time up to maxLineLength. Lines without taps pass a null table with a count of 0.
void FxReverb::Line::reset (int newLength, const float* tapTimes, int tapCount, double samplesPerUnit) noexcept
{
    // Only positions below the length are ever written (position 0 even at length 0).
    std::fill (data.begin(), data.begin() + std::clamp (used, 0, (int) data.size()), 0.0f);
    position = 0;
    length = std::clamp (newLength, 0, maxLineLength);
    used = std::max (length, 1);
    numTaps = tapCount;

    for (int i = 0; i < tapCount; ++i)
    {
        // Rounded the same way as the line lengths, so taps keep their place as the room scales:
        // 0.067 s at 44100 Hz and full size starts at 2955.
        tapStart[i] = (int) nearest (clampForIndex ((double) tapTimes[i] * samplesPerUnit, 0.0, maxLineLength));
        tap[i] = tapStart[i];
    }
}

// Returns the sample written one full length ago and stores the new one in its place. A length of
// 0 behaves like 1, since the position returns to 0 after each step.
float FxReverb::Line::delay (float input) noexcept
{
    const float out = data[(size_t) position];
    data[(size_t) position] = input;
    // The test is >= and not == because the predelay line changes its length while running.
    // Shortened from 500 to 300 with the position at 400, the line wraps at the next step instead
    // of running on.
    if (++position >= length)
        position = 0;
    return out;
}

// All-pass section around the delay memory: it smears the signal in time but leaves the level of
// every frequency the same. The stored value uses this sample's output, so out has to be computed
// first.
float FxReverb::Line::allPass (float input, float coefficient) noexcept
{
    const float out = -coefficient * input + data[(size_t) position];
    data[(size_t) position] = guard (coefficient * out + input);
    if (++position >= length)
        position = 0;
    return out;
}

// Advances the tap, then reads it, so each tap must be read exactly once per sample after the
// line's write. A tap started at s is then length - s - 1 samples old: the first left early tap at
// 44100 Hz starts at 966 in a line of 3925 and so sounds after 2958 samples, about 67 ms.
float FxReverb::Line::readTap (int index) noexcept
{
    int& t = tap[index];
    if (++t >= length)
        t = 0;
    return data[(size_t) t];
}

// Expects fs to hold the filter's own rate, four times the audio rate, which flush sets before
// calling this.
void FxReverb::LowPass::setCutoff (float cutoff) noexcept
{
    // With q = 2 this form is stable only below f = 2 sqrt 2 - 2, a cutoff of about 0.54 x the audio
    // rate (fs / 4). The settings reach 18500 Hz, so below about 41 kHz the cutoff is held at
    // 0.45 x the audio rate; at 44100 Hz and above it never applies.
    fc = std::min (cutoff, fs * 0.1125f);
    // For 10000 Hz at fs = 176400 this gives 2 sin (0.178), about 0.354.
    f = 2.0f * std::sin ((float) pi * fc / fs);
}

float FxReverb::LowPass::process (float input) noexcept
{
    // Four passes per sample: the filter runs at four times the audio rate, which keeps this
    // simple form stable up to the top of the band.
    for (int i = 0; i < 4; ++i)
    {
        // The order matters: low uses the band of the previous pass, high the new low, and band
        // the new high. Computing them side by side from old values would be a different filter
        // with a smaller stable range.
        low = guard (low + f * band);
        high = guard (input - low - q * band);
        band = guard (band + f * high);
    }
    return low;
}

FxReverb::FxReverb()
{
    // Each line gets its full memory once, here. Later changes of rate, size or predelay only move
    // lengths inside it and allocate nothing.
    for (auto& line : lines)
        line.data.assign ((size_t) maxLineLength, 0.0f);

    flush();
    setSize (size);
}

// Rounds to the nearest sample and limits to the line memory: 0.0048 s at 44100 Hz is 211.68, so
// 212.
int FxReverb::samples (double seconds) const noexcept
{
    return (int) nearest (clampForIndex (seconds * sampleRate, 0.0, maxLineLength));
}

// Restarts the whole reverb for the current rate: filters, predelay, diffusers, early lines and
// tank. The settings survive, so the next block sounds as before but without any tail.
void FxReverb::flush() noexcept
{
    for (auto* filter : { &bandwidthLeft, &bandwidthRight, &dampingLeft, &dampingRight })
    {
        filter->fs = (float) (4.0 * sampleRate);
        // Passing the filter its own cutoff recomputes f for the new fs and applies the limit
        // again. It stays in use until processBlock next updates the filters.
        filter->setCutoff (filter->fc);
        filter->low = filter->band = filter->high = 0.0f;
    }

    // The predelay starts at length 0 because processBlock sets its length for every sample.
    lines[predelayLine].reset (0, nullptr, 0, 0.0);
    lines[diffuser1].reset (samples (0.0048), nullptr, 0, 0.0);
    lines[diffuser2].reset (samples (0.0036), nullptr, 0, 0.0);
    lines[diffuser3].reset (samples (0.0127), nullptr, 0, 0.0);
    lines[diffuser4].reset (samples (0.0093), nullptr, 0, 0.0);
    lines[earlyLeft].reset (samples (0.089), earlyLeftTaps, 6, sampleRate);
    lines[earlyRight].reset (samples (0.069), earlyRightTaps, 6, sampleRate);
    diffuserCoefficient[0] = 0.75f;
    diffuserCoefficient[1] = 0.75f;
    diffuserCoefficient[2] = 0.625f;
    diffuserCoefficient[3] = 0.625f;
    resetTank();
    filterCounter = 0;
}

// Resets only what scales with the room size. The early lines, diffusers and predelay keep
// sounding when the size changes; the tail itself is cut.
void FxReverb::resetTank() noexcept
{
    // Lengths and tap starts share this factor, so the echo pattern keeps its shape in a smaller
    // room: at size 0.5 and 44100 Hz the 0.12 s line has 2646 samples and its 0.089 s tap starts
    // at 1962.
    const double scaled = sampleRate * (double) size;
    auto tankSamples = [scaled] (double seconds)
    { return (int) nearest (clampForIndex (seconds * scaled, 0.0, maxLineLength)); };

    lines[leftAllPass1].reset (tankSamples (0.02), nullptr, 0, 0.0);
    lines[leftDelay1].reset (tankSamples (0.15), leftDelay1Taps, 3, scaled);
    lines[leftAllPass2].reset (tankSamples (0.06), leftAllPass2Taps, 2, scaled);
    lines[leftDelay2].reset (tankSamples (0.12), leftDelay2Taps, 2, scaled);
    lines[rightAllPass1].reset (tankSamples (0.03), nullptr, 0, 0.0);
    lines[rightDelay1].reset (tankSamples (0.14), rightDelay1Taps, 3, scaled);
    lines[rightAllPass2].reset (tankSamples (0.089), rightAllPass2Taps, 2, scaled);
    lines[rightDelay2].reset (tankSamples (0.11), rightDelay2Taps, 2, scaled);

    // The cross feedback between the branches is tank memory too: left over, it would restart the
    // tail at the next sample.
    feedbackFromLeft = 0.0f;
    feedbackFromRight = 0.0f;
}

// Cuts the running tail each time, even for an unchanged value, so it should be called only when
// the size really moves; processReverb checks that.
void FxReverb::setSize (float value) noexcept
{
    size = value;
    resetTank();
}

void FxReverb::setSampleRate (double newSampleRate) noexcept
{
    // The same rate leaves the tail alone. The negated comparison also turns away NaN along with
    // zero and negative rates.
    if (newSampleRate == sampleRate || ! (newSampleRate > 0.0))
        return;

    sampleRate = newSampleRate;
    flush();
}

// Each channel is band-limited and feeds the early lines; the sum of both passes the predelay and
// four diffusers into a tank of two branches that feed each other. The outputs are picked from
// taps all over the tank. Input and output may be the same buffers.
void FxReverb::processBlock (
    const float* inLeft, const float* inRight, float* outLeft, float* outRight, int numSamples) noexcept
{
    if (numSamples < 1)
        return;

    // Each setting goes to a smoother with the block length and is drawn once per sample below.
    // The 0..1 values become 100 to 18500 Hz for the filters, 0.005 to 0.8045 for density and
    // decay, and 0 to 200 ms of predelay, 8820 samples at 44100 Hz.
    dampingFrequency.prepare (damping * 18400.0f + 100.0f, numSamples);
    densityCoefficient.prepare (density * 0.7995f + 0.005f, numSamples);
    bandwidthFrequency.prepare (bandwidth * 18400.0f + 100.0f, numSamples);
    predelaySamples.prepare ((float) (predelay * 200.0f * sampleRate / 1000.0), numSamples);
    decayFactor.prepare (decay * 0.7995f + 0.005f, numSamples);
    smoothedMix.prepare (mix, numSamples);

    auto& pre = lines[predelayLine];
    auto& la1 = lines[leftAllPass1];
    auto& ld1 = lines[leftDelay1];
    auto& la2 = lines[leftAllPass2];
    auto& ld2 = lines[leftDelay2];
    auto& ra1 = lines[rightAllPass1];
    auto& rd1 = lines[rightDelay1];
    auto& ra2 = lines[rightAllPass2];
    auto& rd2 = lines[rightDelay2];
    auto& el = lines[earlyLeft];
    auto& er = lines[earlyRight];

    for (int i = 0; i < numSamples; ++i)
    {
        // Both inputs are read before either output is written, which is what allows processing in
        // place.
        const float inL = inLeft[i];
        const float inR = inRight[i];

        const float dampFreq = dampingFrequency.next();
        const float densityCoef = densityCoefficient.next();
        const float bandFreq = bandwidthFrequency.next();
        const float predelayNow = predelaySamples.next();
        const float decayNow = decayFactor.next();
        const float mixNow = smoothedMix.next();

        // A new cutoff costs a sine per filter, so it is taken only once every
        // filterUpdateInterval samples. The counter carries over from block to block, which keeps
        // the spacing the same for short blocks.
        if (filterCounter >= filterUpdateInterval)
        {
            bandwidthLeft.setCutoff (bandFreq);
            bandwidthRight.setCutoff (bandFreq);
            dampingLeft.setCutoff (dampFreq);
            dampingRight.setCutoff (dampFreq);
            filterCounter = 0;
        }
        ++filterCounter;

        // The length follows the smoothed predelay from sample to sample. used only grows here, so
        // the next reset still clears entries written while the predelay was longer.
        pre.length = (int) clampForIndex (predelayNow, 0.0, maxLineLength);
        pre.used = std::max (pre.used, pre.length);
        // Tied to the decay within limits: a decay of 0.005 gives 0.25, 0.2 gives 0.35, and
        // anything from 0.35 up gives 0.5.
        const float diffusion2 = std::clamp (decayNow + 0.15f, 0.25f, 0.5f);

        const float bL = bandwidthLeft.process (inL);
        const float bR = bandwidthRight.process (inR);

        // The early lines have no feedback. Each takes mainly its own side with some of the other,
        // which keeps the stereo position audible in the reflections.
        const float e0L = el.delay (0.5f * bL + 0.3f * bR);
        const float e0R = er.delay (0.3f * bL + 0.5f * bR);
        const float earlyL = e0L + 0.6f * el.readTap (0) + 0.4f * el.readTap (1) + 0.3f * el.readTap (2)
                             + 0.3f * el.readTap (3) + 0.1f * el.readTap (4) + 0.1f * el.readTap (5)
                             + 0.5f * (0.4f * bL + 0.2f * bR);
        const float earlyR = e0R + 0.6f * er.readTap (0) + 0.4f * er.readTap (1) + 0.3f * er.readTap (2)
                             + 0.3f * er.readTap (3) + 0.1f * er.readTap (4) + 0.1f * er.readTap (5)
                             + 0.5f * (0.2f * bL + 0.4f * bR);

        // From here on the signal is mono; the width of the tail comes from the different lengths
        // and taps of the two branches.
        float d = pre.delay (0.5f * (bL + bR));
        d = lines[diffuser1].allPass (d, diffuserCoefficient[0]);
        d = lines[diffuser2].allPass (d, diffuserCoefficient[1]);
        d = lines[diffuser3].allPass (d, diffuserCoefficient[2]);
        d = lines[diffuser4].allPass (d, diffuserCoefficient[3]);

        // Both branches read the cross feedback of the previous sample.
        float a = la1.allPass (d + feedbackFromRight, densityCoef);
        // The damping sits inside the loop, so the highs lose a little more on every round and the
        // tail darkens as it fades.
        a = dampingLeft.process (ld1.delay (a));
        a = la2.allPass (a, diffusion2);
        const float eL = ld2.delay (a);

        float b = ra1.allPass (d + feedbackFromLeft, densityCoef);
        b = dampingRight.process (rd1.delay (b));
        b = ra2.allPass (b, diffusion2);
        const float eR = rd2.delay (b);

        // Written only after both branches have run, so neither one sees the other's new output
        // and the two sides behave alike. The decay is the loop's gain and stays below 1 for
        // settings in range.
        feedbackFromLeft = decayNow * eL;
        feedbackFromRight = decayNow * eR;

        // The left output adds taps of the right branch and subtracts taps of the left, and the
        // right output does the reverse. Over both sums every tank tap is read exactly once, as
        // readTap needs; dropping a term would also stop that tap from moving.
        const float lateL = 0.6f
                            * (rd1.readTap (0) + rd1.readTap (1) - ra2.readTap (0) + rd2.readTap (0) - ld1.readTap (0)
                               - la2.readTap (0) - ld2.readTap (0));
        const float lateR = 0.6f
                            * (ld1.readTap (1) + ld1.readTap (2) - la2.readTap (1) + ld2.readTap (1) - rd1.readTap (2)
                               - ra2.readTap (1) - rd2.readTap (1));

        // early blends from reflections only at 0 to tail only at 1, and the mix then crosses from
        // input to reverb. With the mix at 1 the input cancels out.
        outLeft[i] = guard ((inL + ((earlyL * (1.0f - early) + lateL * early) - inL) * mixNow) * outputGain);
        outRight[i] = guard ((inR + ((earlyR * (1.0f - early) + lateR * early) - inR) * mixNow) * outputGain);
    }
}

//==================================================================================================
// KesmoMasterEffects

KesmoMasterEffects::KesmoMasterEffects()
{
    // The chain always takes the reverb fully wet: its output is added to the main pair.
    reverb.setMix (1.0f);
    // Gives the rings and coefficients valid contents before the real output rate is known.
    prepare (44100.0);
}

// Takes the output rate, not the oversampled one. It may allocate the chorus rings, so it belongs
// to preparation and not to a block.
void KesmoMasterEffects::prepare (double outputSampleRate)
{
    const float f = (float) outputSampleRate;

    chorus.sampleRate = f;
    // The sweep depth in samples, scaled so it lasts the same time at any rate: 256 samples at
    // 44100 Hz, 512 at 88200.
    chorus.depthScale = (double) f / 44100.0 * 256.0;

    // 100 ms of base delay plus twice the deepest modulation, and room for the interpolator's
    // neighbours.
    const int nominal =
        (int) std::ceil ((double) (f * 100.0f) / 1000.0) + 2 * (int) std::ceil ((double) f / 44100.0 * 256.0) + 3;

    for (auto& ring : chorus.rings)
    {
        // A ring that already has the right size keeps its memory, so preparing again at the same
        // rate allocates nothing here.
        if (ring.nominalLength == nominal)
            continue;

        // Rounded up to a power of two so that a mask can wrap the positions. At 44100 Hz the
        // nominal length is 4410 + 512 + 3 = 4925 and the ring gets 8192 entries.
        int length = 1;
        while (length < nominal)
            length <<= 1;

        ring.nominalLength = nominal;
        ring.data.assign ((size_t) length, 0.0f);
        ring.mask = length - 1;
        ring.writePosition = 0;
    }

    chorus.phase = 0.0;
    seedChorusOscillators ((double) f);

    computeRockCoefficients (f);

    // The reverb's times and filter frequencies are defined in seconds and hertz, so it runs at the
    // output rate; at 44100 Hz nothing changes.
    reverb.setSampleRate ((double) f);
}

// Starts both sweep oscillators so that they run on without a sine per sample. It reads rate,
// phase and phaseOffset from the chorus state, so those must be set first.
void KesmoMasterEffects::seedChorusOscillators (double sr) noexcept
{
    // The recursion rests on sin (p) = 2 cos (w) sin (p - w) - sin (p - 2w), with w the phase step
    // per sample. That is why the two previous values are seeded one and two steps back.
    const double w = (double) chorus.rate / sr * twoPi;
    const double coefficient = 2.0 * std::cos (w);
    // The second channel runs ahead by the phase offset, and that difference moves the two sides
    // against each other.
    const double phases[2] = { chorus.phase, chorus.phase + (double) chorus.phaseOffset };

    for (int ch = 0; ch < 2; ++ch)
    {
        // The next output, coefficient x previous1 - previous2, is then sin (phase).
        auto& osc = chorus.oscillators[ch];
        osc.coefficient = coefficient;
        osc.previous1 = std::sin (phases[ch] - w);
        osc.previous2 = std::sin (phases[ch] - 2.0 * w);
    }
}

// Designs the three equaliser sections and the compressor's time constants for one rate. Both
// channels get the same values; the sections' memories are left as they are.
void KesmoMasterEffects::computeRockCoefficients (float sr) noexcept
{
    struct Design
    {
        enum Kind
        {
            highShelf,
            lowShelf,
            peaking
        } kind;
        // The centre of the peaking section, the midpoint of a shelf.
        double frequency;
        double A; // 10^(gain in dB / 40)
    };

    // High shelf +4 dB, low shelf +3 dB, peaking +6 dB: the order the chain runs them in.
    const Design designs[3] = { { Design::highShelf, 10000.0, 1.2589254117941673 },
                                { Design::lowShelf, 1000.0, 1.1885022274370185 },
                                { Design::peaking, 100.0, 1.4125375446227544 } };

    for (int s = 0; s < 3; ++s)
    {
        const auto& d = designs[s];
        // The angle of the design frequency per sample; the bilinear design below is built on its
        // sine and cosine.
        const double w = twoPi * d.frequency / (double) sr;
        const double cw = std::cos (w);
        const double alpha = std::sin (w) / 2.0; // Q = 1
        const double A = d.A;
        const double sa = 2.0 * std::sqrt (A) * alpha;
        double b0, b1, b2, a0, a1, a2;

        switch (d.kind)
        {
            case Design::highShelf:
                b0 = A * ((A + 1.0) + (A - 1.0) * cw + sa);
                b1 = -2.0 * A * ((A - 1.0) + (A + 1.0) * cw);
                b2 = A * ((A + 1.0) + (A - 1.0) * cw - sa);
                a0 = (A + 1.0) - (A - 1.0) * cw + sa;
                a1 = 2.0 * ((A - 1.0) - (A + 1.0) * cw);
                a2 = (A + 1.0) - (A - 1.0) * cw - sa;
                break;
            case Design::lowShelf:
                b0 = A * ((A + 1.0) - (A - 1.0) * cw + sa);
                b1 = 2.0 * A * ((A - 1.0) - (A + 1.0) * cw);
                b2 = A * ((A + 1.0) - (A - 1.0) * cw - sa);
                a0 = (A + 1.0) + (A - 1.0) * cw + sa;
                a1 = -2.0 * ((A - 1.0) + (A + 1.0) * cw);
                a2 = (A + 1.0) + (A - 1.0) * cw - sa;
                break;
            case Design::peaking:
            default:
                b0 = 1.0 + alpha * A;
                b1 = -2.0 * cw;
                b2 = 1.0 - alpha * A;
                a0 = 1.0 + alpha / A;
                a1 = -2.0 * cw;
                a2 = 1.0 - alpha / A;
                break;
        }

        for (auto& channel : rock)
        {
            auto& section = channel.sections[s];
            // Everything is divided by a0, which lets Biquad::process leave that coefficient out.
            section.b0 = b0 / a0;
            section.b1 = b1 / a0;
            section.b2 = b2 / a0;
            section.a1 = a1 / a0;
            section.a2 = a2 / a0;
        }
    }

    // One-pole factors for 3.6 ms and 150 ms. At 44100 Hz that is 159 and 6615 samples, or factors
    // of about 0.9937 and 0.99985: the gain drops fast and recovers slowly.
    const float attack = std::exp (-1.0f / (sr / 1000.0f * 3.6f));
    const float release = std::exp (-1.0f / (sr / 1000.0f * 150.0f));
    for (auto& channel : rock)
    {
        channel.attack = attack;
        channel.release = release;
    }
}

// Empties the rings and restarts the sweep from phase 0 with the rate set last, at the sample rate
// given to prepare.
void KesmoMasterEffects::clearChorus() noexcept
{
    for (auto& ring : chorus.rings)
    {
        std::fill (ring.data.begin(), ring.data.end(), 0.0f);
        ring.writePosition = 0;
    }

    chorus.phase = 0.0;
    seedChorusOscillators ((double) chorus.sampleRate);
}

// Forgets the past signal only. The gains, filter coefficients and tap distances stay, as they
// depend on drive and rate and not on what was played.
void KesmoMasterEffects::clearSaturation() noexcept
{
    for (auto& channel : saturation.history)
        std::fill (std::begin (channel), std::end (channel), 0.0f);

    for (int ch = 0; ch < 2; ++ch)
    {
        std::fill (std::begin (saturation.lp[ch]), std::end (saturation.lp[ch]), 0.0f);
        saturation.hp[ch] = 0.0f;
    }
}

// Removes what would ring on after the voices: chorus delay, echoes and reverb tail.
void KesmoMasterEffects::clearSendEffects() noexcept
{
    clearChorus();
    delay.clear();
    reverb.flush();
}

// Called from Kesmo::allSoundsOffNow, so the effects fall silent together with the voices.
void KesmoMasterEffects::allSoundsOff() noexcept
{
    clearSendEffects();
    clearSaturation();
}

//==================================================================================================
void KesmoMasterEffects::process (const KESMO_PROGRAM& program,
                                  float* mainL,
                                  float* mainR,
                                  float* chorusL,
                                  float* chorusR,
                                  float* delayL,
                                  float* delayR,
                                  float* reverbL,
                                  float* reverbR,
                                  int numSamples,
                                  float sampleRate,
                                  double bpm) noexcept
{
    const int n = std::max (numSamples, 0);
    const float sr = sampleRate;

    // The coefficients are renewed before the first stage because either stage may run this
    // effect.
    if (program.efx_dft != 0)
        updateDaft (program.efx_dft_frq, sr);

    // Stage 0 works on the dry main pair, before any send has been added.
    runStage (program, 0, mainL, mainR, n, sr);

    // The sends come back fully wet, so adding them is all the mixing they need.
    auto addToMain = [mainL, mainR, n] (const float* l, const float* r)
    {
        for (int i = 0; i < n; ++i)
        {
            mainL[i] += l[i];
            mainR[i] += r[i];
        }
    };

    // A send that is switched off is neither processed nor read. renderAudioBlock relies on this
    // when it leaves such a send uncleared.
    if (program.efx_chr != 0)
    {
        processChorus (program, chorusL, chorusR, n, sr);
        addToMain (chorusL, chorusR);
    }

    if (program.efx_del != 0)
    {
        delay.processBlock (delayL,
                            delayR,
                            n,
                            program.efx_del_del_l,
                            program.efx_del_del_r,
                            program.efx_del_fdb_l,
                            program.efx_del_fdb_r,
                            program.efx_del_syn_l,
                            program.efx_del_syn_r,
                            program.efx_del_frq,
                            program.efx_del_res,
                            program.efx_del_cro,
                            sr,
                            (float) bpm);
        addToMain (delayL, delayR);
    }

    if (program.efx_rev != 0)
    {
        processReverb (program, reverbL, reverbR, n);
        addToMain (reverbL, reverbR);
    }

    // Stage 1 sees the main pair with chorus, delay and reverb already in it.
    runStage (program, 1, mainL, mainR, n, sr);

    // Zero degrees would leave every sample as it is, so the step is skipped.
    if (program.efx_stereo_rotation != 0.0f)
        processRotation (program.efx_stereo_rotation, mainL, mainR, n);

    if (program.efx_rck != 0)
        processRock (mainL, mainR, n);

    // Last in the chain, so it also limits what the earlier effects add. The master gain is
    // applied after it, in renderAudioBlock.
    if (program.efx_softclip != 0)
        processSoftClip (mainL, mainR, n);
}

// Runs the three movable effects in a fixed order, each only in the stage its own setting names. A
// "pre" field of 0 puts the effect ahead of the sends and 1 behind them, the opposite of what the
// name suggests.
void KesmoMasterEffects::runStage (
    const KESMO_PROGRAM& program, int stage, float* left, float* right, int n, float sr) noexcept
{
    if (program.efx_bitsreducer != 0 && program.efx_bitsreducer_pre == stage)
        processBitReducer (program.efx_bitsreducer_bits, left, right, n);

    if (program.efx_dft != 0 && program.efx_dft_pre == stage)
        processDaft (left, right, n);

    if (program.efx_softsat != 0 && program.efx_softsat_pre == stage)
        processSaturation (program.efx_softsat_drv, left, right, n, sr);
}

//==================================================================================================
void KesmoMasterEffects::processBitReducer (float amount, float* left, float* right, int n) noexcept
{
    // The resolution runs from 1 to 16 bits; the clamp only keeps a stray stored value from
    // reaching an undefined conversion.
    const int bits = (int) clampForIndex (amount * 15.0f + 1.0f, 1.0, 16.0);

    // The power is taken only when the bit count moves. The step is measured against a full scale
    // of 32767: 8 bits give 2^8 / 65536 x 32767, about 128.
    if (bits != bitReducer.bits)
    {
        bitReducer.bits = bits;
        bitReducer.step = std::pow (2.0f, (float) (16 - bits)) * (1.0f / 65536.0f) * 32767.0f;
    }

    const float step = bitReducer.step;

    for (auto* data : { left, right })
    {
        for (int i = 0; i < n; ++i)
        {
            const float y = data[i] * 32767.0f / step;
            // Adding half a step with the sign of y before cutting rounds to the nearest step,
            // halves away from zero, so both polarities come out alike. At 8 bits an input of 0.3
            // is 76.8 steps, becomes 77, and leaves as 0.3008.
            const float q = std::trunc (y + std::copysign (0.5f, y));
            data[i] = q * step / 32767.0f;
        }
    }
}

//==================================================================================================
void KesmoMasterEffects::updateDaft (float frequency, float sr) noexcept
{
    // The setting acts exponentially over 14 octaves, so each 1/14 of its travel doubles the sweep
    // speed.
    const float p = std::pow (2.0f, -14.0f * (1.0f - frequency));
    // This comes to 220.5 x p sweeps per second: 220.5 Hz at a setting of 1, about 1.72 Hz at 0.5
    // and 0.013 Hz at 0.
    const double rate = 44100.0 / (2.0 / ((double) p * 0.01));

    daft[0].increment = rate / (double) sr * twoPi;
    // The second channel sweeps at 0.7 of the first one's speed, so the two sides drift apart
    // continually instead of moving together.
    daft[1].increment = (rate * 0.7) / (double) sr * twoPi;
    daft[0].feedback = 0.7;
    daft[1].feedback = 0.6;

    for (auto& channel : daft)
    {
        // The sweep limits of 880 and 4400 Hz as a fraction of half the sample rate, about 0.04
        // and 0.2 at 44100 Hz.
        channel.minimum = 880.0 / (0.5 * (double) sr);
        channel.maximum = 4400.0 / (0.5 * (double) sr);
        channel.depth = 1.0;
    }
}

// A phaser: a chain of all-pass stages with a swept coefficient and feedback around it. updateDaft
// must have set the increments and limits for the current rate first.
void KesmoMasterEffects::processDaft (float* left, float* right, int n) noexcept
{
    float* buffers[2] = { left, right };

    for (int ch = 0; ch < 2; ++ch)
    {
        auto& st = daft[ch];
        float* data = buffers[ch];

        for (int i = 0; i < n; ++i)
        {
            // The input is halved here and added twice at the end. Adding and removing 0.1 in
            // float arithmetic rounds inputs of a few billionths to zero.
            const float x = (data[i] * 0.5f + 0.1f) - 0.1f;
            const double s = std::sin (st.phase);

            st.phase += st.increment;
            // One subtraction is enough, as the increment is far below a full turn at audio rates.
            if (st.phase >= twoPi)
                st.phase -= twoPi;

            // The sine moves d between minimum and maximum, and a turns it into the all-pass
            // coefficient: at 44100 Hz d = 0.04 gives 0.92 and d = 0.2 gives 0.67.
            const double d = (s + 1.0) * 0.5 * (st.maximum - st.minimum) + st.minimum;
            const double a = (1.0 - d) / (1.0 + d);
            double v = guard (st.previousOutput * st.feedback + (double) x);

            // Each stage's output is the next one's input, and all stages share a. On leaving the
            // loop v is the output of the whole chain, which is also what feeds back at the next
            // sample.
            for (auto& z : st.z)
            {
                const double out = -a * v + z;
                z = guard (v + a * out);
                v = out;
            }

            st.previousOutput = v;
            // With depth 1 this is 2x + v, the full input plus the shifted signal. The notches
            // appear where the two cancel.
            data[i] = x + (float) guard (st.depth * v + (double) x);
        }
    }
}

//==================================================================================================
void KesmoMasterEffects::processSaturation (float drive, float* left, float* right, int n, float sr) noexcept
{
    // Signal path: input gain, curve, two short taps of the shaped signal, four low-pass stages,
    // then removal of the slowest part.
    auto& st = saturation;
    const float d = (1.0f - drive) * 0.5f;

    if (d != st.lastDrive)
    {
        st.lastDrive = d;
        // Full drive gives d = 0 and a gain of 100; no drive gives d = 0.5 and a gain of 0.1.
        st.inputGain = std::pow (10.0f, 2.0f - 6.0f * d);
        const double d4 = (double) d * d * d * d;
        // Makes up for the input gain, most strongly at low drive: about 19.5 with no drive, 2.2
        // at half and 1.08 at full drive.
        st.outputGain = ((float) d4 * 150.0f + 0.55f) * 1.96f;
    }

    if (sr != st.lastRate)
    {
        // The coefficients and tap distances depend on the rate alone and are kept until it
        // changes.
        st.lastRate = sr;

        // One-pole coefficient for a corner frequency; the root's argument is never negative for
        // audio rates, the clamp only guards its rounding.
        auto coefficient = [sr] (double f)
        {
            const double b = 2.0 - 1.996002 * std::cos (f / (double) sr);
            const double root = std::sqrt (std::max (0.0, b * b - 1.598400399999957e-05));
            return (float) ((root - b) / -0.003997999999999946);
        };

        st.lowPass = coefficient (896.095);
        st.highPass = coefficient (16.175);
        // At 44100 Hz the taps are 6 and 37 samples.
        st.tapA = (int) nearest ((double) sr / 7345.0);
        st.tapB = (int) nearest ((double) sr / 1193.0);
    }

    const float a = st.lowPass;
    const float c = st.highPass;
    const float oneMinusA = 1.0f - a;
    // A one-pole stage of this form amplifies a steady signal by 1 / (1 - a). Four in a row are
    // undone by the fourth power, which leaves outputGain as the overall level.
    const float g = st.outputGain * (oneMinusA * oneMinusA * oneMinusA * oneMinusA);
    constexpr int wrap = Saturation::historyWrap;
    // Keeping the taps below the wrap length means that a single subtraction in the loop brings
    // any index back into the history.
    const int tapA = std::clamp (st.tapA, 0, wrap - 1);
    const int tapB = std::clamp (st.tapB, 0, wrap - 1);

    float* buffers[2] = { left, right };
    int position = st.position;

    for (int ch = 0; ch < 2; ++ch)
    {
        float* data = buffers[ch];
        float* history = st.history[ch];
        float* lp = st.lp[ch];
        float& hp = st.hp[ch];
        // Both channels start from the same stored position and take the same number of steps, so
        // one shared position is enough and is saved after the second channel.
        position = st.position;

        for (int i = 0; i < n; ++i)
        {
            const float v = data[i] * st.inputGain;
            // The curve stays between -1 and 1 however large v is: 1 becomes 0.5, and 10 becomes
            // 0.91.
            const float s = v / (std::abs (v) + 1.0f);
            // Stored before the taps are read, so a tap of 0 would find the current sample and not
            // a stale one.
            history[position] = s;

            int ia = position + tapA;
            if (ia >= wrap)
                ia -= wrap;
            int ib = position + tapB;
            if (ib >= wrap)
                ib -= wrap;

            const float w = s - 0.53f * history[ia] + 0.21f * history[ib];
            lp[0] = guard (a * lp[0] + w * g);
            lp[1] = guard (a * lp[1] + lp[0]);
            lp[2] = guard (a * lp[2] + lp[1]);
            lp[3] = guard (a * lp[3] + lp[2]);
            // hp is a slow average of the last stage. Subtracting it on the next line takes out
            // the constant and lowest part of the signal.
            hp = guard ((hp - lp[3]) * c + lp[3]);
            data[i] = lp[3] - hp;

            // The write position steps down one entry per sample, so position + k holds the shaped
            // sample of k samples ago: the taps are delays of sr / 7345 and sr / 1193 samples,
            // about 0.14 ms and 0.84 ms at every rate.
            position = position == 0 ? wrap - 1 : position - 1;
        }

        // Checked once per channel at the end of the block: when the first stage has faded to
        // nothing, the filter memories are zeroed instead of decaying through ever smaller
        // numbers.
        if (std::abs (lp[0]) < 1e-10f)
        {
            std::fill (lp, lp + 4, 0.0f);
            hp = 0.0f;
        }
    }

    st.position = position;
}

//==================================================================================================
void KesmoMasterEffects::processChorus (
    const KESMO_PROGRAM& program, float* left, float* right, int n, float sr) noexcept
{
    // The setting is centred: 0.5 means no feedback, and the ends reach 0.999 with either sign.
    // Stopping short of 1 keeps the loop's gain below 1.
    const float fb = std::clamp (2.0f * program.efx_chr_fdb - 1.0f, -0.999f, 0.999f);
    // Squared for a finer hold on short delays: 0.5 gives 25 ms and 1 gives 100 ms.
    const float baseMs = program.efx_chr_del * program.efx_chr_del * 100.0f;
    const float rate = program.efx_chr_rat * 9.9f + 0.1f;
    const float phaseOffset = program.efx_chr_pha * (float) pi;

    if (rate != chorus.rate || phaseOffset != chorus.phaseOffset)
    {
        // Re-seeding from the running phase keeps the sweep continuous.
        chorus.rate = rate;
        chorus.phaseOffset = phaseOffset;
        seedChorusOscillators ((double) sr);
    }

    const double depth = (double) program.efx_chr_dep * chorus.depthScale;
    // The delay runs from base to base + 2 x depth samples as the oscillator goes from -1 to 1. At
    // 44100 Hz the largest settings reach 4412 + 512 = 4924 samples, within the ring that prepare
    // sized.
    const double base = (double) baseMs * (double) sr * 0.001 + 2.0;
    float* buffers[2] = { left, right };

    for (int ch = 0; ch < 2; ++ch)
    {
        auto& osc = chorus.oscillators[ch];
        auto& ring = chorus.rings[ch];
        float* ringData = ring.data.data();
        const int mask = ring.mask;
        const int length = mask + 1;
        // Settings in range never come near this; it keeps a stray stored value inside the ring.
        const double maxDelay = (double) (length - 3);
        float* data = buffers[ch];
        int write = ring.writePosition;

        for (int i = 0; i < n; ++i)
        {
            // One multiplication and one subtraction replace the sine. The two previous values
            // stay in the oscillator, so the sweep goes on smoothly in the next block.
            const double o = osc.coefficient * osc.previous1 - osc.previous2;
            osc.previous2 = osc.previous1;
            osc.previous1 = o;

            double position = (double) write - clampForIndex ((o + 1.0) * depth + base, 0.0, maxDelay);
            // The delay is limited below the ring's length, so one addition always brings the
            // position back to zero or above.
            if (position < 0.0)
                position += (double) length;

            const double rounded = nearest (position);
            const double f = position - rounded;
            // Rounding may give the ring's full length, for example when position is length - 0.3;
            // the mask turns that into entry 0.
            const int j = (int) rounded & mask;

            const double cm1 = ringData[(j - 1 + length) & mask];
            const double c0 = ringData[j];
            const double c1 = ringData[(j + 1) & mask];
            const double c2 = ringData[(j + 2) & mask];
            // Coefficients of a cubic through four neighbouring samples. At f = 0 only c0 remains,
            // so a whole-number delay returns the stored sample exactly.
            const double cubic = 0.5 * (c2 - cm1) + 1.5 * (c0 - c1);
            const double quadratic = 2.0 * c1 + cm1 - 2.5 * c0 - 0.5 * c2;
            const double linear = 0.5 * (c1 - cm1);
            const double y = ((quadratic + cubic * f) * f + linear) * f + c0;

            const float sum = data[i] + fb * (float) y;
            // The ring receives the input plus the delayed signal, while the buffer below gets the
            // delayed signal alone.
            ringData[write] = (float) guard ((double) sum);
            write = (write + 1) & mask;
            data[i] = (float) y;
        }

        ring.writePosition = write;
    }

    // Follows the oscillators' phase in parallel. It is read only when they are seeded again, and
    // without it a rate change would make the sweep jump.
    chorus.phase += (double) rate * twoPi / (double) sr * (double) n;
    while (chorus.phase >= twoPi)
        chorus.phase -= twoPi;
}

//==================================================================================================
void KesmoMasterEffects::processReverb (const KESMO_PROGRAM& program, float* left, float* right, int n) noexcept
{
    // Passes on only settings that have changed since the last block. This matters most for the
    // size, where every call empties the tank.
    auto& cache = reverbSettings;

    if (program.efx_rev_dam != cache.damping)
    {
        cache.damping = program.efx_rev_dam;
        // Turned round on the way: inside the reverb a larger value means a higher damping cutoff,
        // 100 Hz at 0 and 18500 Hz at 1, so full damping here has to become 0 there.
        reverb.setDamping (1.0f - cache.damping);
    }
    if (program.efx_rev_den != cache.density)
    {
        cache.density = program.efx_rev_den;
        reverb.setDensity (cache.density);
    }
    if (program.efx_rev_frq != cache.bandwidth)
    {
        cache.bandwidth = program.efx_rev_frq;
        reverb.setBandwidth (cache.bandwidth);
    }
    if (program.efx_rev_dec != cache.decay)
    {
        cache.decay = program.efx_rev_dec;
        reverb.setDecay (cache.decay);
    }
    if (program.efx_rev_pre != cache.predelay)
    {
        cache.predelay = program.efx_rev_pre;
        reverb.setPredelay (cache.predelay);
    }
    if (program.efx_rev_siz != cache.size)
    {
        cache.size = program.efx_rev_siz;
        // The size never reaches 0: the lowest setting still leaves 5 percent, so the shortest
        // tank line keeps 44 samples at 44100 Hz.
        reverb.setSize (cache.size * 0.95f + 0.05f);
    }
    if (program.efx_rev_ear != cache.early)
    {
        cache.early = program.efx_rev_ear;
        reverb.setEarly (cache.early);
    }

    // The same pair serves as input and output, so the send is replaced by its reverb.
    reverb.processBlock (left, right, left, right, n);
}

//==================================================================================================
void KesmoMasterEffects::processRotation (float degrees, float* left, float* right, int n) noexcept
{
    double theta;
    // The angle stops at a quarter turn on either side.
    if (degrees < -90.0f)
        theta = -pi / 2.0;
    else if (degrees > 90.0f)
        theta = pi / 2.0;
    else
        theta = (double) degrees / 180.0 * pi;

    // Sine and cosine are taken again only for a new angle.
    if (theta != rotation.theta)
    {
        rotation.theta = theta;
        rotation.cosine = std::cos (theta);
        rotation.negativeSine = std::sin (-theta);
    }

    const double c = rotation.cosine;
    // The stored sine belongs to the negative angle, so this gives back sin (theta).
    const double s = -rotation.negativeSine;

    for (int i = 0; i < n; ++i)
    {
        const double l = left[i];
        const double r = right[i];
        // A plain rotation of the left/right pair, which keeps its total energy. At 90 degrees the
        // right signal moves to the left and the left appears inverted on the right; l and r are
        // copied first because both outputs need both.
        left[i] = (float) (c * l + s * r);
        right[i] = (float) (-s * l + c * r);
    }
}

//==================================================================================================
float KesmoMasterEffects::Biquad::process (float input) noexcept
{
    // Keeps two past inputs and two past outputs. The output is remembered as the rounded float
    // that was returned, the same value the next section receives.
    const double x = input;
    const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
    const float out = (float) y;
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = out;
    return out;
}

// Equaliser, compressor and limiter in one pass, with separate gain and memories per channel. It
// needs the coefficients from computeRockCoefficients.
void KesmoMasterEffects::processRock (float* left, float* right, int n) noexcept
{
    constexpr float threshold = 0.25118864f; // -12 dB
    constexpr float makeUp = 1.9952624f;     // +6 dB
    float* buffers[2] = { left, right };

    for (int ch = 0; ch < 2; ++ch)
    {
        auto& st = rock[ch];
        float* data = buffers[ch];

        for (int i = 0; i < n; ++i)
        {
            // The tiny offset keeps the sections from sinking into denormal numbers during silence
            // and is far too small to hear.
            float y = data[i] + 1e-25f;
            for (auto& section : st.sections)
                y = section.process (y);

            const float level = std::abs (y);
            // Above the threshold the target gain brings the level exactly down to it: a level of
            // 0.5 asks for a gain of 0.502.
            const float target = level > threshold ? threshold / level : 1.0f;

            // A falling gain uses the fast attack factor and a rising one the slow release, so
            // peaks are caught quickly and the level returns without pumping.
            if (st.gain > target)
                st.gain = st.gain * st.attack + (1.0f - st.attack) * target;
            else
                st.gain = (1.0f - st.release) * target + st.gain * st.release;

            // A loud steady signal settles near 0.251 x 1.995 = 0.5, so mainly the peaks that pass
            // before the gain has dropped reach the limiter below.
            float out = st.gain * y * makeUp;
            const float magnitude = std::abs (out);
            // The curve takes over at 0.75 with the same value and slope, so there is no kink, and
            // approaches 1: a magnitude of 1 becomes 0.75 + 0.25 x tanh (1) = 0.94.
            if (magnitude >= 0.75f)
                out = std::copysign (0.75f + 0.25f * std::tanh (4.0f * (magnitude - 0.75f)), out);

            data[i] = out;
        }
    }
}

//==================================================================================================
void KesmoMasterEffects::processSoftClip (float* left, float* right, int n) noexcept
{
    constexpr double t = 0.85, c = 1.0;
    // Leaves anything up to 0.85 unchanged and bends the rest towards 1. With knee = 0.0225 an
    // input of 0.85 stays 0.85, 1 becomes 0.925 and 2 becomes 0.983; value and slope both match at
    // the threshold.
    const double knee = (c - t) * (c - t);

    for (auto* data : { left, right })
    {
        for (int i = 0; i < n; ++i)
        {
            const double x = data[i];
            if (x > t)
                data[i] = (float) guard (c - knee / (x + (c - 2.0 * t)));
            else if (x < -t)
                data[i] = (float) -guard (c - knee / ((c - 2.0 * t) - x));
        }
    }
}

//==================================================================================================
// Sound engine: note handling, voice allocation, preparation and the block render (Kesmo members)

namespace
{
void engineLog (const juce::String& text)
{
    KesmoDebug::logString ("Kesmo 2> " + text);
}

// Lets the voice end through its normal release. It stays on the active list until the amplitude
// envelope is idle, and recycleIdleVoices then returns it to the pool.
void releaseVoice (KesmoVoice& voice) noexcept
{
    voice.modEnv.enterRelease();
    voice.ampEnv.enterRelease();
}

// Both envelopes are moved together here too, but into the short fade used for stolen voices and
// for all sounds off.
void fastReleaseVoice (KesmoVoice& voice) noexcept
{
    voice.modEnv.enterFastRelease();
    voice.ampEnv.enterFastRelease();
}

/** Attack, decay or sustain: a voice that a note-off may still release. */
bool isHeld (const KesmoVoice& voice) noexcept
{
    // Depends on the order of the stage values: what is still held must come before stageRelease.
    return voice.ampEnv.stage < KesmoVoice::stageRelease;
}

int zoneCount (const KESMO_PROGRAM& program) noexcept
{
    // A missing zone table or a negative count reads as no zones, so loops over the result need no
    // check of their own.
    return program.pzones != nullptr && program.num_zones > 0 ? program.num_zones : 0;
}

bool inRange (int32_t value, int32_t low, int32_t high) noexcept
{
    return low <= value && value <= high;
}

/** Whether the zone's MIDI window holds the state: the given key and velocity with the live bend,
    pressures and controllers. Release zones ignore the velocity window. */
bool zoneMatches (
    const KESMO_ZONE& zone, KesmoMidiTrigger::Modes mode, int key, int velocity, const KesmoMidiManager& midi)
{
    // All limits are inclusive, and one value outside its window is enough to rule the zone out.
    const auto& lo = zone.lo_input_range;
    const auto& hi = zone.hi_input_range;

    if (zone.midi_trigger != (int32_t) mode || ! inRange (key, lo.midi_key, hi.midi_key))
        return false;

    if (mode == KesmoMidiTrigger::attack && ! inRange (velocity, lo.midi_vel, hi.midi_vel))
        return false;

    if (! inRange (midi.pitchBend, lo.midi_bend, hi.midi_bend)
        || ! inRange (midi.channelPressure, lo.midi_chanaft, hi.midi_chanaft)
        || ! inRange (midi.polyPressure, lo.midi_polyaft, hi.midi_polyaft))
        return false;

    // Every controller counts, touched or not. After a reset they all stand at 0, so a zone whose
    // window leaves out 0 stays quiet until that controller moves.
    for (int c = 0; c < KESMO_MIDISTATE::numControllers; ++c)
        if (! inRange (midi.controllers[c], lo.midi_cc[c], hi.midi_cc[c]))
            return false;

    return true;
}

/** Whether zone index z is examined at all: with a solo zone, only that one. */
bool passesSolo (const KESMO_PROGRAM& program, int z) noexcept
{
    // A solo value of -1 means no solo. Any other value that is no zone's index lets no zone
    // through.
    return program.solo_zone == -1 || program.solo_zone == z;
}

bool isPoly (const KESMO_PROGRAM* program) noexcept
{
    // No program counts as not polyphonic, so callers that go on to use the program still check it
    // for null.
    return program != nullptr && program->ply_mode == 2;
}

int limitKey (unsigned char key) noexcept
{
    // Keys 120 to 127 all play as 119. Note-on and note-off must both use this, or such a key
    // would not find its own voice again.
    return juce::jmin ((int) key, 119);
}

/** The counter's value, then counts on; wraps instead of overflowing (undefined for a signed int)
    after 2^31 notes. */
int takeSerial (int& counter) noexcept
{
    const int serial = counter;
    counter = (int) ((unsigned int) counter + 1u);
    return serial;
}

template <typename List>
void appendAll (List& destination, List& source)
{
    // Moves the voices over and empties the source. Only pointers move, and clearQuick keeps the
    // source's storage for the next use.
    for (auto* voice : source)
        destination.add (voice);

    source.clearQuick();
}
} // namespace

//==================================================================================================
void Kesmo::selectZoneFromMidi (int zoneIndex) noexcept
{
    // When several zones match one note this is called for each, so the last of them ends up
    // selected.
    if (isSelectZoneByMidiEnabled() && zoneIndex != currentZone)
    {
        currentZone = zoneIndex;
        markZoneSelectedByMidi();
    }
}

// Hands out a voice from the pool, or null when the pool is empty; callers then leave that zone
// silent. The limit counts what is on activeVoices at that moment, so voices parked on monoVoices
// are not included.
KesmoVoice* Kesmo::getFreeVoice()
{
    if (! activeVoices.isEmpty() && activeVoices.size() >= polyphony)
    {
        // The oldest voice fades out in 4 ms but keeps its place: the new note still takes a voice
        // from the pool, so the limit only ever costs the oldest note.
        auto* oldest = activeVoices.getUnchecked (0);

        for (auto* voice : activeVoices)
            if (voice->serial < oldest->serial)
                oldest = voice;

        fastReleaseVoice (*oldest);
    }

    if (freeVoices.isEmpty())
        return nullptr;

    // The voice is now on no list at all. The caller has to pass it to startVoice, or it would be
    // lost to the pool.
    auto* voice = freeVoices.getLast();
    freeVoices.removeLast();
    return voice;
}

// Puts the voice on a list and triggers it. The voice must not already be on a list, or it would
// be rendered twice per block.
void Kesmo::startVoice (KesmoVoice* voice,
                        bool onMonoList,
                        KESMO_PROGRAM* program,
                        int zoneIndex,
                        int key,
                        int velocity,
                        int previousKey,
                        int previousVelocity,
                        bool legato,
                        KesmoMidiTrigger::Modes mode)
{
    (onMonoList ? monoVoices : activeVoices).add (voice);

    // Serials rise with each trigger and are the only record of age; getFreeVoice looks for the
    // lowest. The order of the lists says nothing, because removals fill the gap with the last
    // entry.
    const int serial = takeSerial (triggerSerial);
    const float modWheel = parameterValues.size() > 3 ? parameterValues.getUnchecked (3) : 0.0f;

    voice->trigger (program,
                    zoneIndex,
                    key,
                    velocity,
                    previousKey,
                    previousVelocity,
                    legato,
                    modWheel,
                    tempoBpm,
                    (int) mode,
                    serial);
}

// Plays the current key and velocity, so midiNoteOn has to store them first.
void Kesmo::triggerVoice (bool legato, KesmoMidiTrigger::Modes mode)
{
    triggerZones (legato, mode, midiManager.key, midiManager.velocity);
}

// Finds the zones that answer to a key and velocity and gives them voices: a new one per zone in
// poly mode, otherwise a held one if there is any. The program's zones must not change during the
// call.
void Kesmo::triggerZones (bool legato, KesmoMidiTrigger::Modes mode, int key, int velocity)
{
    auto* program = getCurrentProgramObject();

    if (program == nullptr)
        return;

    const int numZones = zoneCount (*program);

    int previousKey = midiManager.previousKey, previousVelocity = midiManager.previousVelocity;

    if (! midiManager.heldNotes.isEmpty())
    {
        // The newest key still held is the starting point of a glide. With 60 held and 64 just
        // pressed it is 60, since midiNoteOn adds 64 to the list only after this call. With
        // nothing held, the last key played takes its place.
        previousKey = midiManager.heldNotes.getLast().key;
        previousVelocity = midiManager.heldNotes.getLast().velocity;
    }

    if (isPoly (program))
    {
        // Zones are independent here: layered zones that match the same note each start their own
        // voice.
        for (int z = 0; z < numZones; ++z)
        {
            const auto& zone = program->pzones[z];

            if (! passesSolo (*program, z) || ! zoneMatches (zone, mode, key, velocity, midiManager))
                continue;

            // Exclusive groups. Group 0 means "no group": its zones choke nobody, otherwise every zone
            // whose "off by" is left at 0 ("Off") would be cut by any ungrouped zone.
            if (zone.res_group != 0)
            {
                // The list also holds the voices that this same note has started for earlier
                // zones, so they can be released here as well.
                for (auto* voice : activeVoices)
                {
                    if (voice->zoneIndex < 0 || voice->zoneIndex >= numZones)
                        continue;

                    const auto& playing = program->pzones[voice->zoneIndex];

                    // Example: an open sound in group 2 with "off by" 1 is released when a zone of
                    // group 1 starts. Voices of the starting zone's own group are left alone.
                    if (playing.res_group != zone.res_group && playing.res_offby == zone.res_group)
                        releaseVoice (*voice);
                }
            }

            if (auto* voice = getFreeVoice())
                startVoice (voice, false, program, z, key, velocity, previousKey, previousVelocity, false, mode);

            selectZoneFromMidi (z);
        }

        return;
    }

    // Mono and Legato: the sounding voices wait on the scratch list, where a matching zone can take
    // one over; the rest go back to the active list untouched.
    appendAll (monoVoices, activeVoices);

    for (int z = 0; z < numZones; ++z)
    {
        const auto& zone = program->pzones[z];

        if (! passesSolo (*program, z) || ! zoneMatches (zone, mode, key, velocity, midiManager))
            continue;

        // In mono and legato mode only an attack starts or takes over voices; a release trigger
        // just selects the zone.
        if (mode == KesmoMidiTrigger::attack)
        {
            KesmoVoice* voice = nullptr;

            for (int i = 0; i < monoVoices.size(); ++i)
            {
                // The first held voice is taken whichever zone it played before. It leaves the
                // scratch list at once, so the next matching zone cannot take the same voice.
                if (isHeld (*monoVoices.getUnchecked (i)))
                {
                    voice = monoVoices.getUnchecked (i);
                    monoVoices.set (i, monoVoices.getLast());
                    monoVoices.removeLast();
                    break;
                }
            }

            if (voice == nullptr)
                voice = getFreeVoice();

            if (voice != nullptr)
                startVoice (voice,
                            false,
                            program,
                            z,
                            key,
                            velocity,
                            previousKey,
                            previousVelocity,
                            legato,
                            KesmoMidiTrigger::attack);
        }

        selectZoneFromMidi (z);
    }

    // Ends with every voice on activeVoices and the scratch list empty, the state that rendering
    // and the next event expect.
    appendAll (activeVoices, monoVoices);
}

//==================================================================================================
void Kesmo::midiNoteOn (unsigned char key, unsigned char velocity)
{
    // Three steps in a fixed order: decide on legato, store and trigger the note, then add it to
    // the held keys. Adding it sooner would make the note its own glide source.
    auto* program = getCurrentProgramObject();
    auto& held = midiManager.heldNotes;

    bool legato = false;

    // Legato needs another key to be down; pressing the same key again starts afresh. In poly mode
    // it stays false.
    if (! isPoly (program))
        for (auto& note : held)
            if (note.key != key)
                legato = true;

    // The old key moves to previousKey before the new one replaces it; the other way round the
    // previous key would be lost.
    midiManager.previousKey = midiManager.key;
    midiManager.previousVelocity = midiManager.velocity;
    midiManager.key = (juce::uint8) limitKey (key);
    midiManager.velocity = (juce::uint8) juce::jmin ((int) velocity, 127);

    triggerVoice (legato, KesmoMidiTrigger::attack);

    // A key pressed again without a release (two channels, a stuck controller) is kept once, at the
    // end: every note-off removes all entries of its key anyway, so this changes nothing but keeps
    // the list within its reserved room.
    for (int i = held.size(); --i >= 0;)
        if (held.getReference (i).key == midiManager.key)
            held.remove (i);

    held.add ({ midiManager.key, midiManager.velocity });
}

// Poly mode and the last key of a mono phrase simply release their voices. With other keys still
// down, the mono modes return to the newest of them. Release zones are triggered at the end in
// every case.
void Kesmo::midiNoteOff (unsigned char key, unsigned char)
{
    auto* program = getCurrentProgramObject();
    auto& held = midiManager.heldNotes;
    const int releasedKey = limitKey (key);

    // The release zones play the key that was let go, with the velocity it was struck with.
    int releasedVelocity = midiManager.velocity;

    // Removes all entries of the key and remembers a strike velocity. If the key is not on the
    // list, the current velocity stands in.
    for (int i = held.size(); --i >= 0;)
    {
        if (held.getReference (i).key == releasedKey)
        {
            releasedVelocity = held.getReference (i).velocity;
            held.remove (i);
        }
    }

    if (isPoly (program) || held.isEmpty())
    {
        // Only voices from an attack are released. A voice started by a release zone plays on,
        // since no key is holding it.
        for (auto* voice : activeVoices)
            if (isHeld (*voice) && voice->key == releasedKey && voice->triggerMode == KesmoMidiTrigger::attack)
                releaseVoice (*voice);
    }
    else if (program != nullptr)
    {
        // Glide back to the last key still held.
        const int numZones = zoneCount (*program);
        const int target = held.getLast().key;
        const int targetVelocity = held.getLast().velocity;

        // Tests zones as if the target key were being struck now, with the live controllers and
        // pressures.
        auto holdsTarget = [&] (const KESMO_ZONE& zone)
        { return zoneMatches (zone, KesmoMidiTrigger::attack, target, targetVelocity, midiManager); };

        const float modWheel = parameterValues.size() > 3 ? parameterValues.getUnchecked (3) : 0.0f;

        for (auto* voice : activeVoices)
        {
            // The zone index is checked before it is used, since a voice may carry one that does
            // not fit the current zone table.
            if (! isHeld (*voice) || voice->zoneIndex < 0 || voice->zoneIndex >= numZones)
                continue;

            if (holdsTarget (program->pzones[voice->zoneIndex]))
            {
                // Nothing happens if the voice already plays the target. With 60 and then 64 held,
                // letting go of 60 leaves 64 undisturbed, while letting go of 64 sends the voice
                // back to 60.
                if (voice->key != target)
                {
                    const int serial = takeSerial (triggerSerial);

                    // The voice is triggered again in place, with its own key and velocity as the
                    // previous ones and legato on. It stays on the list and only gets a new
                    // serial.
                    voice->trigger (program,
                                    voice->zoneIndex,
                                    target,
                                    targetVelocity,
                                    voice->key,
                                    voice->velocity,
                                    true,
                                    modWheel,
                                    tempoBpm,
                                    KesmoMidiTrigger::attack,
                                    serial);
                }
            }
            else
            {
                // This voice's zone does not reach the target key, so it ends here; the loop
                // further down starts the zones that do.
                releaseVoice (*voice);
            }
        }

        // Moving the voices aside lets the loop look for covered zones in one list while new
        // voices join that same list.
        appendAll (monoVoices, activeVoices);

        for (int z = 0; z < numZones; ++z)
        {
            if (! passesSolo (*program, z) || ! holdsTarget (program->pzones[z]))
                continue;

            bool covered = false;

            // A zone that still has a held voice needs no second one, or the note would sound
            // doubled.
            for (auto* voice : monoVoices)
                if (voice->zoneIndex == z && isHeld (*voice))
                    covered = true;

            if (covered)
                continue;

            // Key and previous key are both the target, so this fresh voice starts on its pitch
            // instead of gliding to it.
            if (auto* voice = getFreeVoice())
                startVoice (voice,
                            true,
                            program,
                            z,
                            target,
                            targetVelocity,
                            target,
                            targetVelocity,
                            false,
                            KesmoMidiTrigger::attack);
        }

        appendAll (activeVoices, monoVoices);
    }

    // The current key falls back to the newest one held. With none left it stays as it was and
    // serves as the starting point for the next note.
    midiManager.previousKey = midiManager.key;
    midiManager.previousVelocity = midiManager.velocity;

    if (! held.isEmpty())
    {
        midiManager.key = held.getLast().key;
        midiManager.velocity = held.getLast().velocity;
    }

    // Comes last, when the held list no longer contains the released key and the stored key is
    // settled. The released key is passed in directly, because midiManager.key may already be
    // another.
    triggerZones (false, KesmoMidiTrigger::release, releasedKey, releasedVelocity);
}

//==================================================================================================
void Kesmo::midiAllNotesOff()
{
    // Forgets the held keys and releases the voices normally, so release phases and effect tails
    // still ring out. Release zones are not triggered.
    midiManager.previousKey = midiManager.key;
    midiManager.previousVelocity = midiManager.velocity;
    midiManager.key = 60;
    midiManager.velocity = 127;
    midiManager.heldNotes.clearQuick();

    for (auto* voice : activeVoices)
        if (isHeld (*voice))
            releaseVoice (*voice);
}

void Kesmo::midiAllSoundsOff()
{
    if (KesmoDebug::ScopedAudioThread::isActive())
    {
        // Inside the callback the block's own thread is calling, so the voices can be changed
        // without waiting.
        allSoundsOffNow();
        return;
    }

    // A host's audio thread between blocks (a parameter change) must not wait for the lock, and
    // must not touch the voices while a preparation has processing paused: the next block begins
    // with it.
    if (isAudioThreadBetweenBlocks())
    {
        // Picked up by applyChangesFromAudioThread.
        allSoundsOffRequested.store (true);
        return;
    }

    // From the message thread or a host thread: the voices, the lists and the effect memories
    // belong to the block being rendered, so wait for it to end (the shell renders under this lock).
    const juce::ScopedLock sl (getCallbackLock());
    allSoundsOffNow();
}

// Does the work for midiAllSoundsOff. The caller must be inside the audio callback or hold the
// callback lock.
void Kesmo::allSoundsOffNow()
{
    midiManager.channelPressure = 0;
    midiManager.polyPressure = 0;
    midiManager.pitchBend = 0;
    // Also lifts the sustain pedal, controller 64, which is among these.
    std::fill (std::begin (midiManager.controllers), std::end (midiManager.controllers), (juce::uint8) 0);

    midiManager.previousKey = midiManager.key;
    midiManager.previousVelocity = midiManager.velocity;
    midiManager.key = 60;
    midiManager.velocity = 127;
    midiManager.heldNotes.clearQuick();

    // Voices already in the short fade are left to finish it; repeated calls must not hold them
    // up.
    for (auto* voice : activeVoices)
        if (voice->ampEnv.stage != KesmoVoice::stageFastRelease)
            fastReleaseVoice (*voice);

    masterEffects.allSoundsOff();
}

// Cuts the voices in the middle of their waveform, without any fade. Once the lock is released no
// voice is active and all of them are back in the pool.
void Kesmo::stopAllVoicesNow()
{
    const juce::ScopedLock sl (getCallbackLock());

    // Setting the amplitude stage is enough, as recycleIdleVoices goes by it alone and resets the
    // rest.
    for (auto* voice : activeVoices)
        voice->ampEnv.stage = KesmoVoice::stageIdle;

    recycleIdleVoices();
}

// Sends the voices into their fade and waits for it to be rendered. It sleeps, so it must not be
// called on an audio thread.
void Kesmo::fadeOutAllVoices()
{
    bool sounding = false;

    {
        // The lock is held just for this look at the list. Keeping it during the sleep would block
        // the very rendering that is being waited for.
        const juce::ScopedLock sl (getCallbackLock());
        sounding = ! activeVoices.isEmpty();
    }

    midiAllSoundsOff();
    const double rate = getSampleRate();

    // Waits for the 4 ms fade plus two blocks, because the fade can only start with the next
    // block: 512 samples at 44100 Hz give 4 + 23 = 27 ms. The limits keep odd block sizes between
    // 4 and 100 ms.
    if (sounding && rate > 0.0)
        juce::Thread::sleep (juce::jlimit (4, 100, 4 + (int) (2000.0 * getBlockSize() / rate)));
}

// Returns finished voices to the pool. It reorders activeVoices, so it must not be called from a
// loop over that list.
void Kesmo::recycleIdleVoices() noexcept
{
    for (int i = 0; i < activeVoices.size();)
    {
        auto* voice = activeVoices.getUnchecked (i);

        if (voice->ampEnv.stage != KesmoVoice::stageIdle)
        {
            ++i;
            continue;
        }

        // The last entry fills the gap, so the index stays where it is and the moved voice is
        // looked at next.
        activeVoices.set (i, activeVoices.getLast());
        activeVoices.removeLast();

        voice->modEnv.stage = KesmoVoice::stageIdle;
        voice->ampEnv.progress = voice->ampEnv.level = 0.0f;
        voice->modEnv.progress = voice->modEnv.level = 0.0f;
        // Marks the voice as belonging to no zone; the loops that look up a voice's zone skip
        // negative indices.
        voice->zoneIndex = -1;
        freeVoices.add (voice);
    }
}

void Kesmo::midiResetAllControllers()
{
    std::fill (std::begin (midiManager.controllers), std::end (midiManager.controllers), (juce::uint8) 0);
}

void Kesmo::panic()
{
    engineLog ("Plugin: *** Panic ***");
    midiAllSoundsOff();
}

void Kesmo::playModeChanged()
{
    // On an audio thread the timer writes the line: building it allocates.
    if (KesmoDebug::ScopedAudioThread::isActive() || isAudioThreadBetweenBlocks())
        playModeChangeToLog.store (true);
    else
        engineLog ("Plugin: Play mode changed, restarting the voices...");

    midiAllSoundsOff();
}

// Carries out what other threads or a call between blocks have left behind. All sounds off comes
// first, so macro values that arrive with it act on the silenced state.
void Kesmo::applyChangesFromAudioThread()
{
    if (allSoundsOffRequested.exchange (false))
        allSoundsOffNow();

    for (int m = 0; m < (int) pendingMacroValues.size(); ++m)
    {
        // NaN means that nothing is waiting. The exchange takes the value and empties the slot in
        // one step, so no change is applied twice, and of several changes to a macro only the
        // newest remains.
        const float v = pendingMacroValues[(size_t) m].exchange (std::numeric_limits<float>::quiet_NaN());

        if (! std::isnan (v))
            setMacroParameter (currentProgram, m, v);
    }
}

// Without sounding, the length of the list, which includes voices in their tail or short fade.
// With it, voices from attack to release, at most 64.
int Kesmo::getNumPlayingVoices (bool sounding) const
{
    if (! sounding)
        return activeVoices.size();

    int count = 0;

    // Goes through the voices themselves and not the active list, whose entries move while a block
    // is rendered.
    for (auto& voice : voices)
        if (voice.ampEnv.stage >= KesmoVoice::stageAttack && voice.ampEnv.stage <= KesmoVoice::stageRelease)
            ++count;

    return juce::jmin (count, 64);
}

//==================================================================================================
void Kesmo::internalSampleRateChanged (double sampleRate, int samplesPerBlock)
{
    // Held throughout, so that a bank change cannot make or release voice memory while this is
    // sizing it.
    const juce::ScopedLock memory (voiceMemoryLock);

    // Silent until everything is prepared: a failure half-way leaves the engine so.
    engineBlockSize = 0;
    stretchersMade = unisonRingsCommitted = false;

    // Shared exit for every failure. engineBlockSize is still 0 at that point and stays so.
    const auto failed = [&] (const juce::String& reason)
    {
        // What a failed preparation holds goes back; the bank stays as it is.
        releaseStretchers();

        // Building the message can itself fail when memory has run out; the error must not escape
        // from the handler.
        try
        {
            engineLog ("Plugin: Cannot prepare for " + juce::String (sampleRate) + " Hz and blocks of "
                       + juce::String (samplesPerBlock) + " samples (" + reason
                       + "): the instrument stays silent until it is prepared again...");
        }
        catch (...)
        {
        }
    };

    // NaN fails both comparisons.
    if (! (sampleRate >= minSampleRate && sampleRate <= maxSampleRate) || samplesPerBlock < 1)
    {
        failed ("it plays at " + juce::String ((int) minSampleRate) + " to " + juce::String ((int) maxSampleRate)
                + " Hz with blocks of at least 1 sample");
        return;
    }

    try
    {
        // Hosts may announce very large blocks. The engine prepares for a limited length, and
        // renderSpan splits what is longer.
        const int block = juce::jmin (samplesPerBlock, maxEngineBlockSize);
        const int os = getOversamplingFactor();
        // Voices run at the oversampled rate: a factor of 2 at 48000 Hz with blocks of 512 means
        // 96000 Hz and 1024 samples.
        const double internalRate = os * sampleRate;
        const int internalBlock = os * block;
        const int length = internalBlock + 16;
        const int decimation = juce::jlimit (2, 4, os);
        const auto needs = findVoiceMemoryNeeds();

        // A stretcher of the previous preparation goes before anything new is made.
        releaseStretchers();

        // The ten channels are the work rows that renderAudioBlock hands to the voices, six of
        // them the three effect sends. An unchanged size keeps the buffer.
        if (effectWorkBuffer.getNumChannels() != 10 || effectWorkBuffer.getNumSamples() != length)
        {
            effectWorkBuffer.setSize (10, length);
            effectWorkBuffer.clear();
        }

        if (monoWorkBuffer.getNumChannels() != 1 || monoWorkBuffer.getNumSamples() != length)
            monoWorkBuffer.setSize (1, length);

        voiceScratch.allocate ((size_t) KesmoVoice::scratchRows * (size_t) internalBlock, true);

        // The effects run at the output rate, after the voices have been brought down from the
        // internal one.
        masterEffects.prepare (sampleRate);

        for (auto& voice : voices)
            voice.prepareToPlay (internalRate, internalBlock, decimation, os, needs.stretch);

        engineSampleRate = sampleRate;
        // Rendering uses this stored factor and not the current setting, so a changed setting
        // cannot take effect before the buffers have been sized for it.
        engineOversampling = os;
        stretchersMade = needs.stretch;

        if (needs.unison)
            commitUnisonRings();

        engineLog ("Plugin: Internal sample rate is now " + juce::String (internalRate) + "...");
        engineLog ("Plugin: Internal samples per block are now " + juce::String (internalBlock) + "...");
        engineLog ("Plugin: Internal oversample factor is now " + juce::String (decimation) + "...");
        // Set last, once everything above has succeeded. A value above 0 tells the other methods
        // that the engine is ready.
        engineBlockSize = block;
    }
    catch (const std::bad_alloc&)
    {
        failed ("not enough memory");
    }
    catch (const std::exception& e)
    {
        failed (juce::String::fromUTF8 (e.what()));
    }
    catch (...)
    {
        failed ("an unknown error");
    }
}

//==================================================================================================
bool Kesmo::bankStretches() const noexcept
{
    // One zone with a pitch mode other than 0 is enough. Programs without a zone table are passed
    // over.
    for (auto& program : programs)
        for (int z = 0; program.pzones != nullptr && z < program.num_zones; ++z)
            if (program.pzones[z].pitch_mode != 0)
                return true;

    return false;
}

// Looks through the whole bank and not just the current program, since a MIDI program change
// happens inside a block, where no memory can be made.
Kesmo::VoiceMemoryNeeds Kesmo::findVoiceMemoryNeeds()
{
    VoiceMemoryNeeds needs;
    needs.stretch = bankStretches();

    // Macro links are read under the lock of their editor: a macro may switch unison on from the
    // audio thread.
    const juce::ScopedLock links (macroLinkLock);

    for (auto& program : programs)
    {
        for (int z = 0; program.pzones != nullptr && z < program.num_zones && ! needs.unison; ++z)
            needs.unison = program.pzones[z].unison_enable != 0;

        // A link to the unison switch counts even while its macro is at rest: once the macro moves
        // on the audio thread it is too late to prepare.
        for (auto& macro : program.macros)
            for (int k = 0; macro.plinks != nullptr && k < macro.num_links && ! needs.unison; ++k)
                needs.unison = macro.plinks[k].parameter_index == KesmoParameters::unisonEnableIndex;

        if (needs.unison)
            break;
    }

    return needs;
}

// Adds what a changed bank needs and takes nothing away. Making stretchers is costly, so it
// happens only once a zone asks for them.
void Kesmo::prepareVoiceMemoryForBank() noexcept
{
    try
    {
        const juce::ScopedLock memory (voiceMemoryLock);

        // Without a prepared engine there is nothing to size for yet, and
        // internalSampleRateChanged will look at the bank itself. With both kinds of memory in
        // place nothing is left to do.
        if (engineBlockSize <= 0 || (stretchersMade && unisonRingsCommitted))
            return;

        const auto needs = findVoiceMemoryNeeds();

        if (needs.stretch)
            makeStretchers();

        if (needs.unison)
            commitUnisonRings();
    }
    catch (...)
    {
        hostCallFailed ("Preparing the voices");
    }
}

// Returns false only when making the stretchers has failed. An unprepared engine counts as
// success, because the next preparation makes them if the bank needs them.
bool Kesmo::prepareTimeStretch() noexcept
{
    const juce::ScopedLock memory (voiceMemoryLock);
    return engineBlockSize <= 0 || makeStretchers();
}

void Kesmo::prepareUnison() noexcept
{
    // The audio thread must not wait for the memory lock. Links to the unison switch were counted
    // in advance for this case.
    if (isOnAudioThread())
        return;

    const juce::ScopedLock memory (voiceMemoryLock);

    if (engineBlockSize > 0)
        commitUnisonRings();
}

// The caller holds voiceMemoryLock, which protects stretchersMade and keeps two threads from
// building at once.
bool Kesmo::makeStretchers() noexcept
{
    if (stretchersMade)
        return true;

    try
    {
        engineLog ("Plugin: Preparing time stretch for " + juce::String (numVoices) + " voices...");

        // Made while the audio plays on; only putting them in place waits for the block being
        // rendered. The voices' previous ones (none) go after the lock.
        std::vector<KesmoVoice::Stretch> made;
        // All stretchers are built before the first is put in place. If one fails, the finished
        // ones are dropped and the voices stay as they were.
        made.reserve ((size_t) numVoices);

        for (auto& voice : voices)
            made.push_back (voice.makeStretch());

        {
            const juce::ScopedLock sl (getCallbackLock());

            for (size_t i = 0; i < made.size(); ++i)
                made[i] = voices[i].swapStretch (std::move (made[i]));
        }

        // Set only after every voice has its stretcher, so a failed attempt can be repeated later.
        stretchersMade = true;
        return true;
    }
    catch (...)
    {
        hostCallFailed ("Preparing time stretch");
        return false;
    }
}

void Kesmo::releaseStretchers() noexcept
{
    // Also reached from internalSampleRateChanged, which already holds this lock; a
    // juce::CriticalSection lets the same thread enter again.
    const juce::ScopedLock memory (voiceMemoryLock);

    for (auto& voice : voices)
        voice.swapStretch ({});

    stretchersMade = false;
}

// Runs once per preparation, which clears the flag. Callers hold voiceMemoryLock.
void Kesmo::commitUnisonRings() noexcept
{
    if (unisonRingsCommitted)
        return;

    for (auto& voice : voices)
        voice.commitUnisonRings();

    unisonRingsCommitted = true;
}

void Kesmo::rampAllVoices()
{
    if (KesmoDebug::ScopedAudioThread::isActive())
    {
        rampActiveVoices();
        return;
    }

    // Another thread must not walk the active list while a block changes it. When a block is being
    // rendered the ramp is handed to the audio thread, which starts it before its next sub-block;
    // parameter changes from the interface never wait for the audio. A host's audio thread between
    // blocks always hands it over: processing may be paused for a preparation that holds no lock.
    if (isAudioThreadBetweenBlocks())
    {
        rampRequested.store (true);
        return;
    }

    const juce::ScopedTryLock sl (getCallbackLock());

    if (sl.isLocked())
        rampActiveVoices();
    else
        rampRequested.store (true);
}

void Kesmo::rampActiveVoices() noexcept
{
    for (auto* voice : activeVoices)
    {
        // A ramp of 20 ms at the voice's own rate, 882 samples at 44100 Hz. A call during a
        // running ramp starts the count again.
        voice->rampCountdown = (int32_t) std::nearbyint (voice->sampleRate * (double) 0.02f);
        voice->recopyZone = true;
    }
}

void Kesmo::updateGainPrecalc()
{
    // Constant-power panning: a pan of 0 is fully left, 1 fully right, and 0.5 gives cos (pi / 4)
    // = 0.707 on both sides, so the perceived loudness stays even across the range.
    const float x = juce::MathConstants<float>::pi * masterPan * 0.5f;
    masterGainLeft = masterVolume * std::cos (x);
    masterGainRight = masterVolume * std::sin (x);
}

double Kesmo::getInternalSampleRate() const
{
    return getOversamplingFactor() * getSampleRate();
}

//==================================================================================================
void Kesmo::renderAudioBlock (KESMO_PROGRAM* program,
                              float* mainL,
                              float* mainR,
                              float* outAL,
                              float* outAR,
                              float* outBL,
                              float* outBR,
                              float* outCL,
                              float* outCR,
                              float* outDL,
                              float* outDR,
                              int numSamples,
                              int interpolation,
                              int oversampling)
{
    // Done before the voices run, so that a ramp requested during the last piece starts with this
    // one.
    if (rampRequested.exchange (false))
        rampActiveVoices();

    // The stored bend is centred on 0, so this runs from about -1 to 1.
    const float bend = (float) midiManager.pitchBend / 8192.0f;
    const float wheel = (float) midiManager.controllers[1] / 127.0f;
    // The usual MIDI rule for a switch pedal: 64 and above is down.
    const bool sustain = midiManager.controllers[64] > 63;
    const float tempo = tempoBpm;

    auto* const* work = effectWorkBuffer.getArrayOfWritePointers();

    // The order is fixed by the struct: five output pairs, ten work rows, then the scratch memory.
    // Rows 2 and 3 are the chorus send, 4 and 5 the delay, 6 and 7 the reverb.
    const KesmoVoiceBuffers buffers { mainL,   mainR,   outAL,   outAR,   outBL,   outBR,   outCL,
                                      outCR,   outDL,   outDR,   work[0], work[1], work[2], work[3],
                                      work[4], work[5], work[6], work[7], work[8], work[9], voiceScratch.get() };

    // A send whose effect is off is left alone: nothing reads it, and it is cleared before it is
    // next used.
    const auto clearSend = [numSamples] (float* left, float* right)
    {
        juce::FloatVectorOperations::clear (left, numSamples);
        juce::FloatVectorOperations::clear (right, numSamples);
    };

    if (program->efx_chr != 0)
        clearSend (work[2], work[3]);

    if (program->efx_del != 0)
        clearSend (work[4], work[5]);

    if (program->efx_rev != 0)
        clearSend (work[6], work[7]);

    // Voices count in internal samples while outputs, sends and effects count in output samples.
    // With oversampling 2 a piece of 512 means 1024 for the voices.
    const int internalSamples = numSamples * oversampling;

    for (auto* voice : activeVoices)
    {
        (voice->ampEnv.stage == KesmoVoice::stageTail ? tailVoiceFrames : soundingVoiceFrames) += (uint64_t) numSamples;
        voice->process (
            program, buffers, midiManager, internalSamples, bend, wheel, sustain, tempo, interpolation, oversampling);
    }

    // Kept apart from the loop above, because it reorders the list that the loop is walking.
    recycleIdleVoices();

    masterEffects.process (*program,
                           mainL,
                           mainR,
                           work[2],
                           work[3],
                           work[4],
                           work[5],
                           work[6],
                           work[7],
                           numSamples,
                           (float) engineSampleRate,
                           (double) tempo);

    // One copy serves the whole piece, so the main and auxiliary outputs get the same gain even if
    // the volume changes meanwhile.
    const float gainLeft = masterGainLeft, gainRight = masterGainRight;

    juce::FloatVectorOperations::multiply (mainL, gainLeft, numSamples);
    juce::FloatVectorOperations::multiply (mainR, gainRight, numSamples);

    float* const auxiliary[4][2] = { { outAL, outAR }, { outBL, outBR }, { outCL, outCR }, { outDL, outDR } };

    for (auto& pair : auxiliary)
    {
        // An output that is not in use has null pointers and is skipped; the gain is applied only
        // when both sides are there.
        if (pair[0] != nullptr && pair[1] != nullptr)
        {
            juce::FloatVectorOperations::multiply (pair[0], gainLeft, numSamples);
            juce::FloatVectorOperations::multiply (pair[1], gainRight, numSamples);
        }
    }
}

//==================================================================================================
// The audio callback's helpers (processBlock is in Kesmo.cpp)

void Kesmo::renderSpan (float* const* outputs, int start, int numSamples, float* scratchRight)
{
    // Each span plays with the program current at its start: a program change earlier in the block
    // has already silenced the old program's voices, and a note after it belongs to the new program,
    // whose effects must carry it.
    auto* program = getCurrentProgramObject();

    // The outputs are left as they were passed in.
    if (program == nullptr)
        return;

    // The work buffers hold one prepared block: a longer stretch is rendered in pieces.
    for (int done = 0; done < numSamples;)
    {
        // engineBlockSize must be above 0 here. With 0 the count would be 0 and the loop would not
        // advance.
        const int count = juce::jmin (numSamples - done, engineBlockSize);
        const int offset = start + done;

        float* pointers[10];

        for (int i = 0; i < 10; ++i)
            pointers[i] = outputs[i] != nullptr ? outputs[i] + offset : nullptr;

        // Takes the place of the main right channel. Each piece starts at its beginning again, so
        // it needs room for one piece only, and it is cleared because the effects add to what is
        // there.
        if (scratchRight != nullptr)
        {
            juce::FloatVectorOperations::clear (scratchRight, count);
            pointers[1] = scratchRight;
        }

        renderAudioBlock (program,
                          pointers[0],
                          pointers[1],
                          pointers[2],
                          pointers[3],
                          pointers[4],
                          pointers[5],
                          pointers[6],
                          pointers[7],
                          pointers[8],
                          pointers[9],
                          count,
                          getInterpolationMode(),
                          engineOversampling);

        done += count;
    }
}

void Kesmo::applyMidiEvent (const juce::uint8* data, int numBytes)
{
    // Every MIDI channel is treated alike; missing data bytes count as 0.
    const int status = data[0] & 0xf0;
    const int d1 = numBytes > 1 ? (data[1] & 0x7f) : 0;
    const int d2 = numBytes > 2 ? (data[2] & 0x7f) : 0;

    switch (status)
    {
        case 0x80:
            midiNoteOff ((unsigned char) d1, 0);
            break;

        case 0x90:
            // A note-on with velocity 0 is a note-off by the MIDI standard; many keyboards send
            // nothing else.
            if (d2 > 0)
                midiNoteOn ((unsigned char) d1, (unsigned char) d2);
            else
                midiNoteOff ((unsigned char) d1, 0);
            break;

        case 0xa0:
            midiManager.polyPressure = (juce::uint8) d2;
            // Pressure may be steering sounding voices, so they ramp to the new value instead of
            // stepping.
            rampAllVoices();
            break;

        case 0xb0:
            // Stored before routing, so the zone windows and the render see the value even when
            // the routing takes the controller for itself.
            midiManager.controllers[d1] = (juce::uint8) d2;

            // A controller that the routing has dealt with ends here and is not read as a channel
            // mode message.
            if (routeMidiController (d1, d2))
                break;

            // The channel mode numbers of the MIDI standard: 120 all sound off, 121 reset all
            // controllers, 123 all notes off. The first silences tails too, the last lets them
            // ring.
            if (d1 == 120)
                midiAllSoundsOff();
            else if (d1 == 121)
                midiResetAllControllers();
            else if (d1 == 123)
                midiAllNotesOff();
            break;

        case 0xc0:
            selectProgramFromMidi (d1);
            break;

        case 0xd0:
            midiManager.channelPressure = (juce::uint8) d1;
            rampAllVoices();
            break;

        case 0xe0:
            // Two 7-bit halves, the low one first: the centre position, bytes 0 and 64, gives 0 +
            // 128 x 64 = 8192.
            routeMidiPitchBend (d1 + 128 * d2);
            break;

        default:
            break;
    }
}

void Kesmo::mixPreview (juce::AudioBuffer<float>& buffer)
{
    // The audio thread does not wait. If another thread is changing the preview source, this block
    // goes out without it.
    const juce::ScopedTryLock lock (previewLock);

    if (! lock.isLocked() || ! isPrelistenEnabled() || previewSource == nullptr)
        return;

    // A stored bus number beyond the present layout falls back to the last bus that exists.
    const int bus = juce::jlimit (0, juce::jmax (0, getBusCount (false) - 1), getPrelistenOutputBus());
    const auto* b = getBus (false, bus);
    const int capacity = previewBuffer.getNumSamples();

    if (b == nullptr || ! b->isEnabled() || capacity <= 0)
        return;

    const float gain = getPrelistenVolume();
    const int numChannels = juce::jmin (2, b->getNumberOfChannels(), previewBuffer.getNumChannels());

    // The preview buffer holds one block: a longer one is fetched in pieces.
    for (int done = 0; done < buffer.getNumSamples();)
    {
        const int count = juce::jmin (buffer.getNumSamples() - done, capacity);
        juce::AudioSourceChannelInfo info (&previewBuffer, 0, count);
        // The source is read even at zero volume, so the preview keeps its place and is further on
        // when the volume comes up.
        previewSource->getNextAudioBlock (info);

        for (int channel = 0; channel < numChannels && gain != 0.0f; ++channel)
        {
            const int index = getChannelIndexInProcessBlockBuffer (false, bus, channel);

            // A channel that has no place in the host's buffer is left out.
            if (index >= 0 && index < buffer.getNumChannels())
                buffer.addFrom (index, done, previewBuffer, channel, 0, count, gain);
        }

        done += count;
    }
}

// Ignores the current program and numbers that have none, so a repeated program change does not
// cut the sound.
void Kesmo::selectProgramFromMidi (int index) noexcept
{
    if (index == currentProgram || getProgramObject (index) == nullptr)
        return;

    // Already inside the audio callback: the voices go at once, and the block goes on with the new
    // program without a pause.
    midiAllSoundsOff();
    currentProgram = index;
    // The old zone number may not exist in the new program, so the selection returns to the first.
    currentZone = 0;
    programSelectedByMidi.store (true);
}
