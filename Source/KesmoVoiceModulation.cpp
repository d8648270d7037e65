/*
 * Turns a zone's parameters, envelope levels and two LFOs into amplitude factors and filter
 * coefficients, and runs a voice's two filters. prepareModulation resolves settings, weights and
 * routes into a ModulationBlock, which updateRampedModulation refreshes during a ramp. From there
 * a caller goes frame by frame through filterFrame, uses filterBlock when the coefficients stand
 * still, or records LFO-driven inputs with runLfosAhead and filters them with
 * filterBlockFollowing. The block paths repeat the frame path's arithmetic in vectors, so a
 * formula changed in one place must change in the others. Filter states are copied into lanes for
 * a run and stored back after it.
 */
#include "KesmoVoiceModulation.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace KesmoVoiceModulation
{
namespace
{
constexpr double pi = 3.14159265358979323846;

// Limits to 0..1; NaN becomes 0 so that one damaged value cannot poison a voice's states.
inline float clampUnit (float x) noexcept
{
    return clampToUnit (x);
}

// Zero, negative, infinite and NaN tempos become 120, so that framesPerTick divides by a usable
// number. NaN already fails the first comparison.
inline float validTempo (float tempo) noexcept
{
    return tempo > 0.0f && std::isfinite (tempo) ? tempo : 120.0f;
}

// Frames per sixteenth note.
inline float framesPerTick (double sampleRate, float tempo) noexcept
{
    // A sixteenth is a quarter of a beat, hence 60 / 4 = 15: at 44100 Hz and 120 beats per minute
    // it lasts 44100 * 15 / 120 = 5512.5 frames.
    return (float) sampleRate * 15.0f / validTempo (tempo);
}

// Amounts act around 0.5: 0.5 is no modulation, 1 full positive, 0 full negative. The whole matrix
// is built once per render call; during a parameter ramp only the slots that some route reaches are
// rebuilt, since every other weight is a product with a zero mask entry.
void buildMatrix (
    ModulationBlock& block, const KESMO_ZONE& live, const KESMO_ZONE& ramped, float morph, bool wholeMatrix) noexcept
{
    // The shift makes the weights signed: on a mask entry of 1, an amount of 0.75 weighs +0.25 and
    // an amount of 0.2 weighs -0.3.
    const float a1 = effectiveValue (ramped.amp_env_dest1amt, morph) - 0.5f;
    const float a2 = effectiveValue (ramped.amp_env_dest2amt, morph) - 0.5f;
    const float b1 = effectiveValue (ramped.mod_env_dest1amt, morph) - 0.5f;
    const float b2 = effectiveValue (ramped.mod_env_dest2amt, morph) - 0.5f;
    // With both destination indexes at 0 the modulation envelope counts as absent, even where its
    // masks still hold entries. The indexes come from live, so a ramp cannot switch the envelope
    // on or off.
    const bool modulationEnvelopeUsed = live.mod_env_dest1_index != 0 || live.mod_env_dest2_index != 0;

    // Both routes of an envelope may reach the same slot, where their weights add. The LFO weights
    // read bipolar from the block, so rampedValues has to set it before this runs.
    const auto weigh = [&] (int s)
    {
        block.envelope[s] = a1 * live.amp_env_dest1_mask[s] + a2 * live.amp_env_dest2_mask[s];
        block.modulation[s] =
            modulationEnvelopeUsed ? b1 * live.mod_env_dest1_mask[s] + b2 * live.mod_env_dest2_mask[s] : 0.0f;
        block.lfo1[s] = block.lfos[0].bipolar * live.mod_lfo1_dest_mask[s];
        block.lfo2[s] = block.lfos[1].bipolar * live.mod_lfo2_dest_mask[s];
    };

    if (wholeMatrix)
    {
        // The list is rebuilt only here. A later partial pass trusts it, which holds as long as
        // live's masks have not changed since the whole build.
        block.numRoutedSlots = 0;

        for (int s = 0; s < KESMO_ZONE::numModSlots; ++s)
        {
            weigh (s);
            // Decided by the masks and not by the weights: a route whose amount sits at 0.5 weighs
            // nothing now but still counts as used, because a ramp may move that amount later and
            // the partial pass does not revisit this flag.
            block.used[s] = live.amp_env_dest1_mask[s] != 0.0f || live.amp_env_dest2_mask[s] != 0.0f
                            || (modulationEnvelopeUsed
                                && (live.mod_env_dest1_mask[s] != 0.0f || live.mod_env_dest2_mask[s] != 0.0f))
                            || live.mod_lfo1_dest_mask[s] != 0.0f || live.mod_lfo2_dest_mask[s] != 0.0f;

            // Any mask entry that is not zero (NaN included), whether or not its source runs.
            if (live.amp_env_dest1_mask[s] != 0.0f || live.amp_env_dest2_mask[s] != 0.0f
                || live.mod_env_dest1_mask[s] != 0.0f || live.mod_env_dest2_mask[s] != 0.0f
                || live.mod_lfo1_dest_mask[s] != 0.0f || live.mod_lfo2_dest_mask[s] != 0.0f)
                block.routedSlots[block.numRoutedSlots++] = (int8_t) s;
        }
    }
    else
    {
        for (int i = 0; i < block.numRoutedSlots; ++i)
            weigh (block.routedSlots[i]);
    }

    // Only the LFOs act on the amplitude, and they do it through their amplitude factors.
    block.envelope[destAmp] = block.modulation[destAmp] = 0.0f;
    // This comes after the weighing in both modes, since a partial pass may just have written the
    // amplitude slot again. Without it the amplitude route would act through the matrix as well as
    // through ampAmount.
    block.lfo1[destAmp] = block.lfo2[destAmp] = 0.0f;
}

// Takes masks and indexes from live and the moving values from ramped. prepareModulation must have
// set the filter types before, as the partial pass reads them to decide what to skip.
void rampedValues (
    ModulationBlock& block, const KESMO_ZONE& live, const KESMO_ZONE& ramped, float morph, bool wholeMatrix) noexcept
{
    const RTPAR* cutoffs[2] = { &ramped.flt1_cut_frq, &ramped.flt2_cut_frq };
    const RTPAR* resonances[2] = { &ramped.flt1_res_amt, &ramped.flt2_res_amt };
    const RTPAR* drives[2] = { &ramped.flt1_drv_amt, &ramped.flt2_drv_amt };

    // A filter that is off reads none of its values.
    for (int i = 0; i < 2; ++i)
    {
        // The whole build fills in both filters regardless of type; only the repeated passes of a
        // ramp save the work.
        if (! wholeMatrix && block.filters[i].type == filterOff)
            continue;

        block.filters[i].cutoff = effectiveValue (*cutoffs[i], morph);
        block.filters[i].resonance = effectiveValue (*resonances[i], morph);
        block.filters[i].drive = effectiveValue (*drives[i], morph);
    }

    const RTPAR* delays[2] = { &ramped.mod_lfo1_del, &ramped.mod_lfo2_del };
    const RTPAR* rates[2] = { &ramped.mod_lfo1_rat, &ramped.mod_lfo2_rat };
    const RTPAR* amounts[2] = { &ramped.mod_lfo1_amt, &ramped.mod_lfo2_amt };
    const float* masks[2] = { live.mod_lfo1_dest_mask, live.mod_lfo2_dest_mask };

    for (int i = 0; i < 2; ++i)
    {
        auto& lfo = block.lfos[i];
        lfo.delay = effectiveValue (*delays[i], morph);
        lfo.rate = effectiveValue (*rates[i], morph);
        const float amount = effectiveValue (*amounts[i], morph);
        lfo.bipolar = amount - 0.5f;
        // Unlike bipolar, the amplitude amount is not centred. An amount of 1 on a mask entry of 1
        // gives 0.5, and the factor 1 - 0.5 - 0.5 * v then runs from 1 at v = -1 down to 0 at v =
        // 1.
        lfo.ampAmount = amount * 0.5f * masks[i][destAmp];
        // An increment worked out earlier belongs to the old rate and must not be used with the
        // new one.
        lfo.incrementKnown = false;
        // The paired path of updateFilters reads neither the drive nor a resonance that is not
        // modulated. Clearing the flag sends the next update through the full path, which picks up
        // their new values.
        block.filtersPaired = false;
    }

    // Last, because the LFO columns of the matrix are products with the bipolar amounts set just
    // above.
    buildMatrix (block, live, ramped, morph, wholeMatrix);
}
} // namespace

//==================================================================================================
float effectiveValue (const RTPAR& p, float morph) noexcept
{
    // At morph 0 the value passes without limits; otherwise the sum is held to 0..1, so 0.8 with a
    // sense of 0.5 at morph 0.6 gives 1.1 and becomes 1. The NaN test after it is for the
    // unlimited branch, since clampUnit already turns NaN into 0.
    const float v = morph == 0.0f ? p.value : clampUnit (p.value + p.sense * morph);
    return std::isnan (v) ? 0.0f : v;
}

float morphInput (float wheel, float velocity, float velocityToMorph) noexcept
{
    // A wheel at 0.5 with velocity 0.8 and an amount of 0.5 gives 0.5 + 0.4 = 0.9; larger sums
    // stop at 1.
    return clampUnit (wheel + velocity * velocityToMorph);
}

//==================================================================================================
float trackingOffset (float keyTracking, float velocityTracking, int key, int velocity) noexcept
{
    const float kt = std::isnan (keyTracking) ? 0.0f : keyTracking;
    const float vt = std::isnan (velocityTracking) ? 0.0f : velocityTracking;
    // Squaring gives finer control near 0 and drops the sign, so tracking raises the cutoff and
    // does not lower it. Key tracking of 0.5 at key 64 adds 0.25 * 64 / 127, about 0.126, to the
    // normalised cutoff before it is turned into Hz.
    return kt * kt * (float) key / 127.0f + vt * vt * (float) velocity / 127.0f;
}

double driveCurve (double u) noexcept
{
    return driveShape (u);
}

void computeFilter (KesmoVoice::VoiceFilter& f,
                    int type,
                    double cutoff,
                    double rate,
                    double resonance,
                    double drive,
                    bool compensate) noexcept
{
    // The requested values are kept beside the coefficients because later updates compare against
    // them: updatePair skips its work when neither cutoff nor resonance differs from what is
    // stored here.
    f.filterType = type;
    f.cutoffHz = cutoff;
    f.rate = rate;
    f.resonance = resonance;
    f.drive = drive;
    f.compensate = compensate;

    // The two gains depend on the drive alone, so a moving cutoff does not pay for pow and the
    // curve again. driveComputed also tells filterSample and runBlock whether the drive stage is
    // on.
    if (drive != f.driveComputed)
    {
        f.driveComputed = drive;

        if (drive > 0.0)
        {
            // A drive of 0.5 gives a pre-gain of 2.5 * 2.5 = 6.25 and 4^-0.5 = 0.5 over the curve
            // at 6.25. An input of 1 therefore leaves the stage at 0.5, and at full drive at 0.25.
            f.preGain = (5.0 * drive) * (5.0 * drive);
            f.postGain = std::pow (4.0, -drive) / driveCurve (f.preGain);
        }
        else
        {
            f.preGain = f.postGain = 1.0;
        }
    }

    // Below the top limit tan() stays well short of its pole at any rate.
    const double limited = juce::jlimit (20.0, (rate * 0.5) / 1.225, cutoff);
    // The coefficient is asked for with the cutoff as requested; limited serves the lower band
    // edge of Bandpass 2 below. At 44100 Hz the top limit is 22050 / 1.225 = 18000 Hz.
    f.g = cutoffCoefficient (cutoff, rate);

    const double r = resonance;
    // The general quality law: 0.35 at resonance 0, about 16.26 at 0.5 and 64 at 1. These numbers
    // stand again in findQualityLaw and must agree with it, or a filter would jump when it changes
    // between the single and the paired update.
    double q = 0.35 + 63.65 * r * r;
    // Cleared first because each case sets only the mixes it needs, and the filter may still hold
    // those of another type.
    f.lowpassMix = f.bandpassMix = f.highpassMix = 0.0;
    f.gain = 1.0;

    switch (type)
    {
        case filterHipass:
            // Gives k = 1 / q and, with compensation, a gain that falls as q rises: at resonance
            // 1, q is 64 and the gain 1 / (1 + 63.3 / 32), about 0.34.
            qualityTerms (q, 0.7, 1.0, compensate, f.k, f.gain);
            f.highpassMix = 1.0;
            break;

        case filterBandpass1:
            qualityTerms (q, 0.7, 2.0, compensate, f.k, f.gain);
            f.bandpassMix = 1.0;
            break;

        case filterBandpass2:
        {
            // The resonance sets the bandwidth: 16 octaves at 0 down to 0.075 at 1, with the lower
            // -3 dB edge half of it below the cutoff.
            const double octaves = (1.0 - r) * (1.0 - r) * 15.925 + 0.075;
            // t is the lower edge relative to the cutoff on the tangent scale, and k follows from
            // |1 - t^2| = k * t at a -3 dB edge. With a bandwidth of 2 octaves and a low cutoff, t
            // is about 0.5 and k about 0.75 / 0.5 = 1.5. As k depends on the cutoff here, this
            // type is kept out of the paired update.
            const double t = cutoffTan (pi * limited * std::exp2 (-octaves * 0.5) / rate) / f.g;
            f.k = std::abs (1.0 - t * t) / t;
            // A resonator's band output peaks at 1 / k, so mixing it with k keeps the centre at
            // the same level whatever the bandwidth.
            f.bandpassMix = f.k;
            break;
        }

        case filterNotch:
            // The resonance sets the damping directly, from 16 at 0 through about 4.06 at 0.5 to
            // 0.075 at 1, narrowing the notch. No q is involved, so compensation does not apply
            // and the gain stays 1.
            f.k = (1.0 - r) * (1.0 - r) * 15.925 + 0.075;
            f.lowpassMix = f.highpassMix = 1.0;
            break;

        case filterPeaking:
            // Replaces the general law with its own, from 1 to 128. The neutral point passed on
            // moves to 1 as well, so resonance 0 gives a gain of 1.
            q = 1.0 + 127.0 * r * r;
            qualityTerms (q, 1.0, 1.0, compensate, f.k, f.gain);
            f.lowpassMix = f.bandpassMix = f.highpassMix = 1.0;
            break;

        case filterLowpass:
        // A type not listed gets the lowpass coefficients, although findQualityLaw has no law for
        // it.
        default:
            qualityTerms (q, 0.7, 1.0, compensate, f.k, f.gain);
            f.lowpassMix = 1.0;
            break;
    }

    // The shared divisor of the filter step. It needs the final k and g, so whatever changes
    // either has to recompute it, as updatePair and pairCoefficients do.
    f.h = 1.0 / (1.0 + f.k * f.g + f.g * f.g);
}

float filterSample (KesmoVoice::VoiceFilter& f, int channel, float input) noexcept
{
    double y = filterStep (f, channel, (double) input);

    // The drive follows the filter and works on the double output; rounding to float happens once,
    // at the end.
    if (f.driveComputed > 0.0)
        y = driveShape (y * f.preGain) * f.postGain;

    return (float) y;
}

//==================================================================================================
float syncLfoIncrement (float rate, double sampleRate, float tempo) noexcept
{
    // The rate is turned round so that higher is faster: 1 gives 1 tick per cycle and 0 gives 256.
    // Rounding to whole ticks keeps the cycle on the sixteenth grid.
    const float ticks = std::nearbyint ((1.0f - clampUnit (rate)) * 255.0f + 1.0f);
    // A cycle covers the phase range -1..1, a distance of 2. One tick at 44100 Hz and 120 beats
    // per minute is 5512.5 frames, which makes the increment about 0.000363.
    return 2.0f / (ticks * framesPerTick (sampleRate, tempo));
}

int32_t syncLfoDelay (float delay, double sampleRate, float tempo) noexcept
{
    // The result runs from 1 to 256 ticks, so a delay of 0 still gives one sixteenth. The
    // conversion drops the fraction: 5512.5 frames become 5512.
    const float ticks = std::nearbyint (clampUnit (delay) * 255.0f + 1.0f);
    return (int32_t) (ticks * framesPerTick (sampleRate, tempo));
}

void startLfo (KesmoVoice::VoiceLfo& lfo, float phase, uint32_t clockSeed) noexcept
{
    lfo.delayCounter = 0;

    // A negative phase starts the cycle at its beginning with a fixed seed, so random values
    // repeat from note to note.
    if (phase < 0.0f)
    {
        lfo.cyclePhase = -1.0f;
        lfo.currentValue = 0.0f;
        KesmoVoice::seedRandom (0);
    }
    else if (phase <= freeRunPhase)
    {
        // Maps 0..1 onto the phase range: 0 gives -1, 0.25 gives -0.5 and 0.5 gives 0.
        lfo.cyclePhase = 2.0f * phase - 1.0f;
        lfo.currentValue = 0.0f;
        // Different start phases give different but repeatable random sequences; 0.25 seeds with
        // 536870912. The generator is not part of this LFO, so starting another LFO seeds it
        // again.
        KesmoVoice::seedRandom ((uint32_t) std::nearbyint ((double) phase * 2147483648.0));
    }
    else
    {
        // Free running: phase and current value stay where the last note left them, and only the
        // delay counter and the random seed are new. A NaN phase fails both comparisons and ends
        // up here too.
        KesmoVoice::seedRandom (clockSeed);
    }
}

//==================================================================================================
void prepareModulation (ModulationBlock& block,
                        const KESMO_ZONE& live,
                        const KESMO_ZONE& ramped,
                        float morph,
                        int key,
                        int velocity,
                        double sampleRate,
                        float tempo) noexcept
{
    // The set-up for a render call, to be done before the block is used for anything else. The
    // steps below depend on their order: types first, then ramped values and matrix, then the
    // flags taken from the matrix.
    block.sampleRate = sampleRate;
    block.tempo = validTempo (tempo);

    const int32_t types[2] = { live.flt1_type, live.flt2_type };
    const float keyTracks[2] = { live.flt1_kbd_trk, live.flt2_kbd_trk };
    const float velocityTracks[2] = { live.flt1_vel_trk, live.flt2_vel_trk };
    const int32_t boosts[2] = { live.flt1_boost, live.flt2_boost };

    for (int i = 0; i < 2; ++i)
    {
        auto& f = block.filters[i];
        // Folding inactive types into filterOff lets the rest of the code test for that single
        // value.
        f.type = isFilterActive (types[i]) ? types[i] : filterOff;
        // Key and velocity hold for the note, so the offset is worked out once here and is not
        // touched by a ramp.
        f.track = trackingOffset (keyTracks[i], velocityTracks[i], key, velocity);
        f.compensate = boosts[i] == 0;
    }

    // Only mode 1 is parallel; any other value means series.
    block.parallel = live.flt2_mode == 1;

    const int32_t lfoTypes[2] = { live.mod_lfo1_type, live.mod_lfo2_type };
    const int32_t syncs[2] = { live.mod_lfo1_syn, live.mod_lfo2_syn };
    const int32_t destinations[2] = { live.mod_lfo1_dest_index, live.mod_lfo2_dest_index };

    for (int i = 0; i < 2; ++i)
    {
        block.lfos[i].type = lfoTypes[i];
        block.lfos[i].sync = syncs[i] != 0;
        // An index outside the known destinations counts as none, which makes lfoFrames deliver
        // zeros and takes the LFO out of the checks in canRunLfosAhead.
        block.lfos[i].destination =
            destinations[i] > destNone && destinations[i] <= destPan ? destinations[i] : destNone;
    }

    // Builds the whole matrix, including the used flags read by the lines below.
    rampedValues (block, live, ramped, morph, true);

    // The third index runs over cutoff, resonance and drive. The flags stay as they are during a
    // ramp, which works because used follows the masks and not the amounts.
    for (int i = 0; i < 2; ++i)
        for (int d = 0; d < 3; ++d)
            block.filters[i].modulated[d] = block.used[maskSlot (filterDestinations[i][d])];

    block.lfos[0].rateModulated = block.used[maskSlot (destLfo1Rate)];
    block.lfos[1].rateModulated = block.used[maskSlot (destLfo2Rate)];

    block.ampFactor = 1.0f;
    // Only the address is kept: the zone has to stay alive for as long as updateRampedModulation
    // may be called on this block.
    block.live = &live;
}

void updateRampedModulation (ModulationBlock& block, const KESMO_ZONE& ramped, float morph) noexcept
{
    // Masks and indexes still come from the zone given to prepareModulation. If there is none,
    // ramped stands in for it and the whole matrix is built, because no list of routed slots
    // exists yet.
    rampedValues (block, block.live != nullptr ? *block.live : ramped, ramped, morph, block.live == nullptr);
}

namespace
{
// The types whose resonance sets q = base + scale r^2: their damping is k = 1 / q and, with
// compensation, their gain numerator / (1 + (q - neutral) / 32), as computeFilter has them.
struct QualityLaw
{
    double base, scale, neutral, numerator;
};

// Returns false and leaves law as it was for types whose damping does not come from q, such as the
// notch. Callers that ignore the result pass in a zeroed law.
bool findQualityLaw (int type, QualityLaw& law) noexcept
{
    switch (type)
    {
        case filterLowpass:
        case filterHipass:
            law = { 0.35, 63.65, 0.7, 1.0 };
            return true;
        case filterBandpass1:
            law = { 0.35, 63.65, 0.7, 2.0 };
            return true;
        case filterPeaking:
            law = { 1.0, 127.0, 1.0, 1.0 };
            return true;
        default:
            return false;
    }
}

// Whether both filters can follow their inputs with updatePair once an update has set them up for the
// call's settings: both on, neither a Bandpass 2 (whose damping follows the cutoff), no drive
// modulated, and a modulated resonance only where it sets q.
bool pairable (const ModulationBlock& block) noexcept
{
    for (const auto& settings : block.filters)
    {
        QualityLaw law;

        // A notch may pair while its resonance stands, because its damping does not depend on the
        // cutoff and simply remains in the filter. The law found here is only tested for existence
        // and not read.
        if (settings.type == filterOff || settings.type == filterBandpass2 || settings.modulated[2]
            || (settings.modulated[1] && ! findQualityLaw (settings.type, law)))
            return false;
    }

    return true;
}

// Both filters on, only cutoffs and q-law resonances moved: the two tangents in one vector.
void updatePair (KesmoVoice::VoiceFilter& f1,
                 KesmoVoice::VoiceFilter& f2,
                 const double (&cutoffs)[2],
                 const double (&resonances)[2],
                 double rate) noexcept
{
    KesmoVoice::VoiceFilter* filters[2] = { &f1, &f2 };
    // Compared with the requested cutoffs and not the limited ones, since those are what the
    // filters store.
    const bool cutoffMoved = cutoffs[0] != f1.cutoffHz || cutoffs[1] != f2.cutoffHz;
    bool resonanceMoved = false;

    for (int i = 0; i < 2; ++i)
    {
        auto& f = *filters[i];

        // For a resonance that is not modulated updateFilters passes the filter's own value back,
        // so the test skips it and a notch keeps its k.
        if (resonances[i] == f.resonance)
            continue;

        QualityLaw law {};
        // The result can be ignored: pairable lets a resonance move only where a law exists.
        findQualityLaw (f.filterType, law);
        const double r = resonances[i];
        const double q = law.base + law.scale * r * r;
        f.resonance = r;
        qualityTerms (q, law.neutral, law.numerator, f.compensate, f.k, f.gain);
        resonanceMoved = true;
    }

    if (! (cutoffMoved || resonanceMoved))
        return;

    // Starts from the tangents the filters hold, so a change of resonance alone costs only the new
    // h.
    StereoValue g = { f1.g, f2.g };

    if (cutoffMoved)
    {
        constexpr double pi = 3.14159265358979323846;
        const double top = (rate * 0.5) / 1.225;
        const StereoValue lowest = { 20.0, 20.0 }, highest = { top, top };
        const StereoValue hz = { cutoffs[0], cutoffs[1] };
        // The same limits as in computeFilter, chosen per lane. When one cutoff moves both
        // tangents are redone, the other lane from its unchanged cutoff.
        const StereoValue limited = hz < lowest ? lowest : (hz > highest ? highest : hz);
        g = cutoffTans (limited * (pi / rate));
        f1.cutoffHz = cutoffs[0];
        f2.cutoffHz = cutoffs[1];
        f1.g = g[0];
        f2.g = g[1];
    }

    // Read after the loop above, which may have changed either k.
    const StereoValue k = { f1.k, f2.k };
    const StereoValue h = 1.0 / (1.0 + k * g + g * g);
    f1.h = h[0];
    f2.h = h[1];
}
} // namespace

void updateFilters (ModulationBlock& block,
                    KesmoVoice::VoiceFilter& filter1,
                    KesmoVoice::VoiceFilter& filter2,
                    float a,
                    float m) noexcept
{
    KesmoVoice::VoiceFilter* filters[2] = { &filter1, &filter2 };
    const auto& destinations = filterDestinations;
    // The LFO values are those of the current frame, so the LFOs have to be stepped before this is
    // called.
    const float v1 = block.lfoValue[0], v2 = block.lfoValue[1];

    // A destination no source reaches has the sum 0 (weights of 0 or -0): left out.
    const auto sum = [&] (int i, int d)
    { return block.filters[i].modulated[d] ? modulationSum (block, destinations[i][d], a, m, v1, v2) : 0.0f; };

    if (block.filtersPaired)
    {
        double cutoffs[2], resonances[2];

        for (int i = 0; i < 2; ++i)
        {
            const auto& settings = block.filters[i];
            // The cutoff is not clamped before the conversion to Hz. The order of the additions
            // matches runLfosAhead, as another grouping could round differently and make the two
            // paths drift apart.
            cutoffs[i] = cutoffHz (settings.cutoff + sum (i, 0) + settings.track);
            // Handing back the stored resonance makes the comparison in updatePair find no change.
            resonances[i] =
                settings.modulated[1] ? (double) clampUnit (settings.resonance + sum (i, 1)) : filters[i]->resonance;
        }

        updatePair (filter1, filter2, cutoffs, resonances, block.sampleRate);
        return;
    }

    for (int i = 0; i < 2; ++i)
    {
        const auto& settings = block.filters[i];

        // A filter that is off keeps its old coefficients, which nothing reads while it is off.
        if (settings.type != filterOff)
            updateFilter (*filters[i],
                          settings.type,
                          cutoffHz (settings.cutoff + sum (i, 0) + settings.track),
                          block.sampleRate,
                          (double) clampUnit (settings.resonance + sum (i, 1)),
                          (double) clampUnit (settings.drive + sum (i, 2)),
                          settings.compensate);
    }

    // Set only after a full update, since the paired path relies on the type, drive, compensation
    // and standing resonance that update has stored. It stays set until rampedValues clears it.
    block.filtersPaired = pairable (block);
}

bool filtersModulated (const ModulationBlock& block) noexcept
{
    // Tells whether coefficients may move from frame to frame. Routes into a filter that is off do
    // not count, while a route with a weight of 0 does.
    for (int i = 0; i < 2; ++i)
        if (block.filters[i].type != filterOff)
            for (int d : filterDestinations[i])
                if (block.used[maskSlot (d)])
                    return true;

    return false;
}

namespace
{
using VoiceFilter = KesmoVoice::VoiceFilter;

// Lane 0 is the left channel and lane 1 the right. The lanes are a working copy, and the filter
// sees nothing of the run until storeChannels.
FilterLanes channelLanes (const VoiceFilter& f) noexcept
{
    FilterLanes lanes {};
    loadLane (lanes, 0, f, 0);
    loadLane (lanes, 1, f, 1);
    return lanes;
}

void storeChannels (const FilterLanes& lanes, VoiceFilter& f) noexcept
{
    // Only the states go back. Coefficients that changed in the lanes do not, which is why a
    // follower has to bring the filters up to date in its finish.
    for (int c = 0; c < 2; ++c)
    {
        f.s1[c] = lanes.s1[c];
        f.s2[c] = lanes.s2[c];
    }
}

void storeLaneInBothChannels (const FilterLanes& lanes, int lane, VoiceFilter& f) noexcept
{
    // A mono run computes one channel per filter. Writing its state to both sides keeps
    // channelsAlike true, so the next mono block can take the quick path again.
    f.s1[0] = f.s1[1] = lanes.s1[lane];
    f.s2[0] = f.s2[1] = lanes.s2[lane];
}

// The two channels' states are the same bits: a mono source through this filter gives the same
// frames on both sides.
bool channelsAlike (const VoiceFilter& f) noexcept
{
    // Comparing bits tells 0 from -0 and finds equal NaNs equal, which == would not.
    return std::memcmp (&f.s1[0], &f.s1[1], sizeof (double)) == 0
           && std::memcmp (&f.s2[0], &f.s2[1], sizeof (double)) == 0;
}

enum Routing
{
    routeOne,        // one filter
    routeOneWithDry, // filter 2 alone in parallel: averaged with the source
    routeSeries,
    routeParallel
};

// The coefficients of filters that hold still for the block: nothing to follow.
struct HoldStill
{
    // Empty bodies let the run templates serve both standing and moving coefficients. finish has
    // nothing to do because the filters' own coefficients were not departed from.
    void channels (int, FilterLanes&, FilterLanes&) const noexcept {}
    void pair (int, int, FilterLanes&) const noexcept {}
    void finish (VoiceFilter&, VoiceFilter&) const noexcept {}
};

// Both channels of one filter per vector (a, then b). In series and in parallel both filters' lanes
// take each frame's coefficients from follow first.
template <int routing, bool withDrive, bool highpass, typename Follow>
void runChannels (FilterLanes& a,
                  FilterLanes& b,
                  float* left,
                  const float* rightIn,
                  float* right,
                  int numFrames,
                  const Follow& follow) noexcept
{
    for (int n = 0; n < numFrames; ++n)
    {
        // A single filter takes no coefficients from follow; pairable allows following only with
        // both filters on.
        if constexpr (routing == routeSeries || routing == routeParallel)
            follow.channels (n, a, b);

        // Both inputs are read before anything is written, because for a mono source rightIn is
        // left itself and writing left[n] first would feed the filtered sample to the right
        // channel.
        const float xl = left[n], xr = rightIn[n];
        const StereoValue x { (double) xl, (double) xr };
        const StereoValue y1 = stepLanes<withDrive, highpass> (a, x);
        const float l1 = (float) y1[0], r1 = (float) y1[1];

        if constexpr (routing == routeOne)
        {
            left[n] = l1;
            right[n] = r1;
        }
        else if constexpr (routing == routeOneWithDry)
        {
            // Filter 1 is off, so its branch of the parallel pair is the plain source: a source of
            // 0.8 and a filtered value of 0.2 give 0.5.
            left[n] = (l1 + xl) * 0.5f;
            right[n] = (r1 + xr) * 0.5f;
        }
        else
        {
            // In series the second filter receives the first one's output rounded to float, as it
            // would if each filter handed on a float sample. Passing the double on would change
            // the low bits.
            const StereoValue y2 = stepLanes<withDrive, highpass> (b, routing == routeSeries ? roundedToFloat (y1) : x);
            const float l2 = (float) y2[0], r2 = (float) y2[1];

            if constexpr (routing == routeSeries)
            {
                left[n] = l2;
                right[n] = r2;
            }
            else
            {
                left[n] = (l2 + l1) * 0.5f;
                right[n] = (r2 + r1) * 0.5f;
            }
        }
    }
}

// A mono source, filter 1 in lane 0 and filter 2 in lane 1, side by side.
template <bool withDrive, bool highpass, typename Follow>
void runPairedParallel (FilterLanes& pair, float* data, int numFrames, const Follow& follow) noexcept
{
    for (int n = 0; n < numFrames; ++n)
    {
        follow.pair (n, n, pair);
        // Both lanes get the same sample, and each keeps the state of its own filter.
        const double x = (double) data[n];
        const StereoValue y = stepLanes<withDrive, highpass> (pair, StereoValue { x, x });
        data[n] = ((float) y[1] + (float) y[0]) * 0.5f;
    }
}

// A mono source in series: filter 2 runs one frame behind filter 1, on filter 1's output of the frame
// before, so that both share each vector. Frame 0 goes through filter 1 alone first (with the
// coefficients the filter holds), the last frame through filter 2 alone after (with those follow's
// finish leaves). Each vector's input is the frame's source sample beside filter 1's output of the
// frame before, both floats, and its output goes back to floats in one conversion.
template <bool withDrive, bool highpass, typename Follow>
void runPairedSeries (
    VoiceFilter& filter1, VoiceFilter& filter2, float* data, int numFrames, const Follow& follow) noexcept
{
    // With 3 frames: filter 1 takes frame 0; the loop takes filter 1 on frame 1 beside filter 2 on
    // frame 0, then filter 1 on frame 2 beside filter 2 on frame 1; filter 2 finishes with frame
    // 2. With 1 frame the loop does not run. At least one frame is required.
    FilterLanes first = channelLanes (filter1);
    const double x0 = (double) data[0];
    float y1 = (float) stepLanes<withDrive, highpass> (first, StereoValue { x0, x0 })[0];
    // Stored before the pair is loaded, so that lane 0 begins with filter 1's state after frame 0.
    storeChannels (first, filter1);

    FilterLanes pair {};
    loadLane (pair, 0, filter1, 0);
    loadLane (pair, 1, filter2, 0);

#if defined(__SSE2__)
    // The compiler takes the float pairs apart lane by lane; the conversions of both lanes at once
    // spell out what is meant.
    __m128 y = _mm_set_ss (y1);

    for (int n = 1; n < numFrames; ++n)
    {
        // The two indexes differ because lane 1 is one frame behind: filter 2 must use the
        // coefficients of the frame whose sample it receives.
        follow.pair (n, n - 1, pair);
        // The unpacking puts the source sample in lane 0 and the low float of y, filter 1's
        // previous output, in lane 1.
        const __m128d x = _mm_cvtps_pd (_mm_unpacklo_ps (_mm_load_ss (data + n), y));
        y = _mm_cvtpd_ps ((__m128d) stepLanes<withDrive, highpass> (pair, (StereoValue) x));
        // The shuffle brings filter 2's output to the low float. Overwriting frame n - 1 is
        // harmless by now, as filter 1 read it in the step before.
        _mm_store_ss (data + n - 1, _mm_shuffle_ps (y, y, 0x55));
    }

    // Filter 1's output of the last frame is still waiting for filter 2.
    y1 = _mm_cvtss_f32 (y);
#else
    for (int n = 1; n < numFrames; ++n)
    {
        follow.pair (n, n - 1, pair);
        const StereoValue y = stepLanes<withDrive, highpass> (pair, StereoValue { (double) data[n], (double) y1 });
        data[n - 1] = (float) y[1];
        y1 = (float) y[0];
    }
#endif

    // The order matters: the states go back first, finish then sets the last frame's coefficients,
    // and only after that is filter 2 loaded for its remaining frame.
    storeLaneInBothChannels (pair, 0, filter1);
    storeLaneInBothChannels (pair, 1, filter2);
    follow.finish (filter1, filter2);

    FilterLanes last = channelLanes (filter2);
    data[numFrames - 1] = (float) stepLanes<withDrive, highpass> (last, StereoValue { (double) y1, (double) y1 })[0];
    storeChannels (last, filter2);
}

// The block through the two filters, the coefficients as follow gives them (see filterBlock).
template <typename Follow>
bool runBlock (const ModulationBlock& block,
               VoiceFilter& filter1,
               VoiceFilter& filter2,
               float* left,
               float* right,
               bool stereo,
               int numFrames,
               const Follow& follow) noexcept
{
    const bool first = block.filters[0].type != filterOff;
    const bool second = block.filters[1].type != filterOff;

    // With no frames or no filter on, the samples and the mono or stereo state stay as they came.
    // Otherwise the result is true when right has been written and false when left alone carries
    // the sound.
    if (numFrames <= 0 || ! (first || second))
        return stereo;

    // The drive stage and the highpass term only where a filter that runs has them.
    const bool drive = (first && filter1.driveComputed > 0.0) || (second && filter2.driveComputed > 0.0);
    // Both stages are judged once from the filters as they stand, so the coefficients must be set
    // before the call, and neither drive nor type may change within the block.
    const bool highpass = (first && filter1.highpassMix != 0.0) || (second && filter2.highpassMix != 0.0);
    // Turns the two flags into compile-time constants, so the inner loops contain no test for
    // them.
    const auto withStages = [drive, highpass] (auto run)
    {
        const auto withHighpass = [&] (auto d)
        {
            if (highpass)
                run (d, std::true_type());
            else
                run (d, std::false_type());
        };

        if (drive)
            withHighpass (std::true_type());
        else
            withHighpass (std::false_type());
    };

    // A mono source stays mono only if both filters' channels hold equal states; after a stereo
    // passage the tails may differ, and the sides then have to be run separately. right is not
    // touched on this path.
    if (! stereo && first && second && channelsAlike (filter1) && channelsAlike (filter2))
    {
        if (block.parallel)
        {
            FilterLanes pair {};
            loadLane (pair, 0, filter1, 0);
            loadLane (pair, 1, filter2, 0);
            withStages (
                [&] (auto d, auto hp)
                { runPairedParallel<decltype (d)::value, decltype (hp)::value> (pair, left, numFrames, follow); });
            storeLaneInBothChannels (pair, 0, filter1);
            storeLaneInBothChannels (pair, 1, filter2);
            follow.finish (filter1, filter2);
        }
        else
        {
            withStages (
                [&] (auto d, auto hp) {
                    runPairedSeries<decltype (d)::value, decltype (hp)::value> (
                        filter1, filter2, left, numFrames, follow);
                });
        }

        return false;
    }

    // The filter whose lanes go in a. If only filter 2 is on, b is a second copy of it that is
    // neither run nor stored.
    VoiceFilter& one = first ? filter1 : filter2;
    FilterLanes a = channelLanes (one), b = channelLanes (filter2);
    // A mono source feeds both channels from left, and right receives its own result.
    const float* rightIn = stereo ? right : left;
    const auto run = [&] (auto routing)
    {
        withStages (
            [&] (auto d, auto hp)
            {
                runChannels<decltype (routing)::value, decltype (d)::value, decltype (hp)::value> (
                    a, b, left, rightIn, right, numFrames, follow);
            });
    };

    if (first && second)
    {
        if (block.parallel)
            run (std::integral_constant<int, routeParallel>());
        else
            run (std::integral_constant<int, routeSeries>());

        storeChannels (b, filter2);
        follow.finish (filter1, filter2);
    }
    else if (second && block.parallel)
    {
        run (std::integral_constant<int, routeOneWithDry>());
    }
    else
    {
        // Filter 1 alone, parallel or not, and filter 2 alone in series replace the source without
        // any dry share.
        run (std::integral_constant<int, routeOne>());
    }

    storeChannels (a, one);
    return true;
}

//==================================================================================================
// Filters following their recorded inputs: the q-law of each lane (see QualityLaw), with the damping
// and gain of a resonance that stands.
struct PairLaw
{
    // fixedK and fixedGain are used for a lane whose resonance stands, the other four for one
    // whose resonance moves.
    StereoValue base, scale, neutral, numerator, fixedK, fixedGain;
    StereoMask compensate, moves; // lanes with compensation, lanes whose resonance moves
    double piOverRate, top;
};

struct PairCoefficients
{
    StereoValue k, g, h, gain;
};

PairLaw pairLaw (const ModulationBlock& block, const VoiceFilter& filter1, const VoiceFilter& filter2) noexcept
{
    PairLaw p {};
    const VoiceFilter* filters[2] = { &filter1, &filter2 };

    for (int i = 0; i < 2; ++i)
    {
        QualityLaw law {};
        // A notch finds no law and keeps zeros. That is allowed because its resonance does not
        // move, and pairCoefficients then picks the fixed values for its lane.
        findQualityLaw (block.filters[i].type, law);
        p.base[i] = law.base;
        p.scale[i] = law.scale;
        p.neutral[i] = law.neutral;
        p.numerator[i] = law.numerator;
        // Taken from the filters as updated for frame 0, so updateFrame has to run before this.
        p.fixedK[i] = filters[i]->k;
        p.fixedGain[i] = filters[i]->gain;
        // -1 has its bits all set, which is what a vector selection needs to take the first
        // choice.
        p.compensate[i] = filters[i]->compensate ? -1 : 0;
        p.moves[i] = block.filters[i].modulated[1] ? -1 : 0;
    }

    p.piOverRate = pi / block.sampleRate;
    p.top = (block.sampleRate * 0.5) / 1.225;
    return p;
}

// The coefficients computeFilter and updatePair give, for filter 1 in lane 0 and filter 2 in lane 1.
template <bool resonanceMoves>
inline PairCoefficients
pairCoefficients (const PairLaw& law, float cutoff1, float cutoff2, float resonance1, float resonance2) noexcept
{
    // cutoffHz of both lanes at once, whose 20 Hz floor leaves only the top limit to apply.
    using FloatPair = float __attribute__ ((vector_size (8)));
    const FloatPair c = { cutoff1, cutoff2 };
    const StereoValue normalised = __builtin_convertvector(c, StereoValue);
    // Squared as float and widened afterwards; squaring in double would give different low bits.
    const StereoValue square = __builtin_convertvector(c * c, StereoValue);
    const StereoValue lowest = { 20.0, 20.0 }, top = { 22050.0, 22050.0 }, highest = { law.top, law.top };
    const StereoValue inRange = 20.0 + 22030.0 * square;
    // An input of 0.5 gives 20 + 22030 * 0.25 = 5527.5 Hz, and anything above 1 gives 22050.
    // Negative values and NaN fail both comparisons and land on 20.
    const StereoValue hz = normalised > 1.0 ? top : (normalised >= 0.0 ? inRange : lowest);
    const StereoValue limited = hz > highest ? highest : hz;
    PairCoefficients p;
    p.g = cutoffTans (limited * law.piOverRate);
    p.k = law.fixedK;
    p.gain = law.fixedGain;

    if constexpr (resonanceMoves)
    {
        const StereoValue one = { 1.0, 1.0 };
        const StereoValue r = { (double) resonance1, (double) resonance2 };
        const StereoValue q = law.base + law.scale * r * r;
        const StereoValue divisor = 1.0 + (q - law.neutral) * 0.03125;
        // One division serves both results: divisor * t is 1 / q, and numerator * q * t is
        // numerator / divisor. For a lowpass at resonance 0.5, q is 16.26 and the divisor 1.486,
        // so k is about 0.0615 and the gain about 0.67.
        const StereoValue t = 1.0 / (q * divisor);
        const StereoValue gain = law.compensate ? law.numerator * q * t : one;
        // A lane without a law divides by 0 above and holds infinity or NaN at this point; the
        // selection throws that away in favour of the fixed values.
        p.k = law.moves ? divisor * t : law.fixedK;
        p.gain = law.moves ? gain : law.fixedGain;
    }

    p.h = 1.0 / (1.0 + p.k * p.g + p.g * p.g);
    return p;
}

// Both filters' coefficients for frame n of the recorded inputs, through each filter's own update.
void updateFrame (const ModulationBlock& block,
                  const FilterInputs& inputs,
                  bool resonanceMoves,
                  VoiceFilter& filter1,
                  VoiceFilter& filter2,
                  int n) noexcept
{
    VoiceFilter* filters[2] = { &filter1, &filter2 };

    for (int i = 0; i < 2; ++i)
    {
        const auto& settings = block.filters[i];
        // The added 0 stands for the empty modulation sum in updateFilters and turns -0 into 0 as
        // it does there. A recorded resonance is already clamped, and a recorded cutoff already
        // contains the tracking offset.
        const float resonance = resonanceMoves ? inputs.resonance[i][n] : clampUnit (settings.resonance + 0.0f);
        updateFilter (*filters[i],
                      settings.type,
                      cutoffHz (inputs.cutoff[i][n]),
                      block.sampleRate,
                      (double) resonance,
                      (double) clampUnit (settings.drive + 0.0f),
                      settings.compensate);
    }
}

// Gives the run loops coefficients straight from the recorded inputs and leaves the filters alone
// until finish. It refers to the block and the inputs without copying them, so it must not outlive
// the call that made it.
template <bool resonanceMoves>
struct FollowInputs
{
    const ModulationBlock& block;
    const FilterInputs& inputs;
    PairLaw law;
    int numFrames;

    // Takes a frame index per filter because the paired series run has filter 2 one frame behind.
    PairCoefficients at (int n1, int n2) const noexcept
    {
        // Without a moving resonance the recordings are not read, since runLfosAhead does not fill
        // them in that case.
        const float r1 = resonanceMoves ? inputs.resonance[0][n1] : 0.0f;
        const float r2 = resonanceMoves ? inputs.resonance[1][n2] : 0.0f;
        return pairCoefficients<resonanceMoves> (law, inputs.cutoff[0][n1], inputs.cutoff[1][n2], r1, r2);
    }

    void pair (int n1, int n2, FilterLanes& lanes) const noexcept
    {
        const PairCoefficients p = at (n1, n2);
        lanes.g = p.g;
        lanes.h = p.h;

        // Otherwise the damping and gain that loadLane put in the lanes hold for the whole block.
        if constexpr (resonanceMoves)
        {
            lanes.k = p.k;
            lanes.gain = p.gain;
        }
    }

    void channels (int n, FilterLanes& a, FilterLanes& b) const noexcept
    {
        const PairCoefficients p = at (n, n);
        // Here a vector holds the two channels of one filter, so that filter's coefficient is
        // spread over both lanes.
        const auto lane = [] (StereoValue v, int i) { return StereoValue { v[i], v[i] }; };
        a.g = lane (p.g, 0);
        a.h = lane (p.h, 0);
        b.g = lane (p.g, 1);
        b.h = lane (p.h, 1);

        if constexpr (resonanceMoves)
        {
            a.k = lane (p.k, 0);
            a.gain = lane (p.gain, 0);
            b.k = lane (p.k, 1);
            b.gain = lane (p.gain, 1);
        }
    }

    // The filters keep the coefficients of the last frame, as the frame-by-frame run leaves them.
    void finish (VoiceFilter& filter1, VoiceFilter& filter2) const noexcept
    {
        // Goes through the filters' own update, so the stored cutoff and resonance match the
        // coefficients and the next comparison with them is right.
        updateFrame (block, inputs, resonanceMoves, filter1, filter2, numFrames - 1);
    }
};
} // namespace

bool filterBlock (const ModulationBlock& block,
                  VoiceFilter& filter1,
                  VoiceFilter& filter2,
                  float* left,
                  float* right,
                  bool stereo,
                  int numFrames) noexcept
{
    // Uses the coefficients as the filters hold them, so these must already be up to date for the
    // block's settings.
    return runBlock (block, filter1, filter2, left, right, stereo, numFrames, HoldStill());
}

namespace
{
// One LFO's values for count frames from its state, with the increment its first frame worked out.
void lfoFrames (const ModulationBlock::Lfo& settings, KesmoVoice::VoiceLfo& lfo, float* values, int count) noexcept
{
    // Zeros are written because runLfosAhead still multiplies these values by its weights. Phase
    // and delay of the LFO do not move.
    if (settings.destination == destNone)
    {
        std::fill (values, values + count, 0.0f);
        return;
    }

    const int type = settings.type;
    const float increment = settings.increment;
    int j = 0;

    // Random values, and the held value of a type no editor writes, frame by frame.
    if (type < lfoSine || type > lfoSquare)
    {
        for (; j < count; ++j)
            values[j] = stepLfo (lfo, type, increment);

        return;
    }

    // The phase stands still during the delay. With delayFrames at 100 and delayCounter at 98, two
    // more zeros follow and the cycle starts in the frame after.
    for (; j < count && lfo.delayFrames != 0 && lfo.delayCounter < lfo.delayFrames; ++j)
    {
        ++lfo.delayCounter;
        lfo.currentValue = 0.0f;
        values[j] = 0.0f;
    }

    const int first = j;
    float p = lfo.cyclePhase;

    for (; j < count; ++j)
    {
        // The phase advances before it is written, so the stored phase is that of the last frame
        // delivered.
        p += increment;

        if (p >= 1.0f)
        {
            p -= 2.0f;

            // One step back of 2 is enough for an ordinary increment: 1.003 becomes -0.997. If the
            // increment is so large that the phase is still outside, the cycle starts again at -1.
            if (! (p >= -1.0f && p < 1.0f))
                p = -1.0f;
        }

        values[j] = p;
    }

    // Saved before the shaping, which overwrites the phases in values.
    lfo.cyclePhase = p;

    // The shapes of the phases, as lfoShape has them, in loops the compiler vectorises.
    float* const shaped = values + first;
    const int n = count - first;

    switch (type)
    {
        case lfoSine:
            for (int i = 0; i < n; ++i)
            {
                // A polynomial close to cos (pi * p): -1 at both ends of the cycle and 1 in the
                // middle, with 0.125 at p = 0.5 where the cosine has 0.
                const float u = shaped[i] * shaped[i] - 1.0f;
                shaped[i] = 2.0f * u * u - 1.0f;
            }
            break;
        case lfoTriangle:
            for (int i = 0; i < n; ++i)
                shaped[i] = 2.0f * std::abs (shaped[i]) - 1.0f;
            break;
        case lfoSquare:
            for (int i = 0; i < n; ++i)
                shaped[i] = shaped[i] < 0.0f ? -1.0f : 1.0f;
            break;
        default: // Saw: the phase itself
            break;
    }

    // If the delay filled the block there is no shaped value, and currentValue keeps the 0 set in
    // that loop.
    if (n > 0)
        lfo.currentValue = shaped[n - 1];
}
} // namespace

bool canRunLfosAhead (const ModulationBlock& block, bool inputsToo) noexcept
{
    int randoms = 0;

    for (const auto& settings : block.lfos)
    {
        if (settings.destination == destNone)
            continue;

        // A modulated rate needs a new increment for each frame, while lfoFrames works with one
        // for the whole run.
        if (settings.rateModulated)
            return false;

        if (settings.type == lfoRandom)
            ++randoms;
    }

    // Two random LFOs draw in turns, frame by frame.
    if (randoms > 1)
        return false;

    if (inputsToo)
        for (int i = 0; i < 2; ++i)
            for (int d = 0; d < 2; ++d)
            {
                const int s = maskSlot (filterDestinations[i][d]);

                // Recorded inputs contain no envelope levels, so an envelope with any weight on a
                // cutoff or resonance rules them out. Written as a negated equality so that a NaN
                // weight refuses as well. Drive is not looked at here; pairable refuses it when
                // modulated.
                if (block.filters[i].modulated[d] && ! (block.envelope[s] == 0.0f && block.modulation[s] == 0.0f))
                    return false;
            }

    return true;
}

void runLfosAhead (ModulationBlock& block,
                   KesmoVoice::VoiceLfo& lfo1,
                   KesmoVoice::VoiceLfo& lfo2,
                   const FilterInputs* inputs,
                   float* ampFactors,
                   int numFrames) noexcept
{
    // Keeps the value buffers on the stack at a fixed size. 100 frames run as 64 and then 36, with
    // the LFO states carrying over between the chunks.
    constexpr int chunk = 64;
    float values[2][chunk];
    KesmoVoice::VoiceLfo* lfos[2] = { &lfo1, &lfo2 };
    const bool active[2] = { block.lfos[0].destination != destNone, block.lfos[1].destination != destNone };
    const float amounts[2] = { block.lfos[0].ampAmount, block.lfos[1].ampAmount };
    const bool resonanceMoves = block.filters[0].modulated[1] || block.filters[1].modulated[1];

    for (int start = 0; start < numFrames; start += chunk)
    {
        const int n = std::min (chunk, numFrames - start);
        int from = 0;

        // The first frame works out the increments and delays, as the frame-by-frame run does.
        if (start == 0)
        {
            // Fills in the increment that lfoFrames reads from the settings, so it has to come
            // before the loop below; that loop then starts at frame 1.
            stepLfos (block, lfo1, lfo2);
            values[0][0] = block.lfoValue[0];
            values[1][0] = block.lfoValue[1];
            from = 1;
        }

        for (int i = 0; i < 2; ++i)
            lfoFrames (block.lfos[i], *lfos[i], values[i] + from, n - from);

        for (int j = 0; j < n; ++j)
        {
            float factor = 1.0f;

            // The LFOs' factors multiply. One without a destination is left out.
            for (int i = 0; i < 2; ++i)
                if (active[i])
                    factor *= 1.0f - amounts[i] - amounts[i] * values[i][j];

            ampFactors[start + j] = factor;
        }

        // The envelopes' terms are zeros (see canRunLfosAhead): their sum stands for every frame, and
        // only a zero's sign could tell it from the frame's own.
        if (inputs != nullptr)
        {
            for (int i = 0; i < 2; ++i)
            {
                const auto& settings = block.filters[i];

                for (int d = 0; d < 2; ++d)
                {
                    // If either resonance moves both are recorded, because FollowInputs then reads
                    // both; the standing one becomes a constant row.
                    if (d == 1 && ! resonanceMoves)
                        continue;

                    const bool moves = settings.modulated[d];
                    const int s = maskSlot (filterDestinations[i][d]);
                    const float still = moves ? block.envelope[s] * 0.0f + block.modulation[s] * 0.0f : 0.0f;
                    const float weight1 = moves ? block.lfo1[s] : 0.0f, weight2 = moves ? block.lfo2[s] : 0.0f;
                    const float* v1 = values[0];
                    const float* v2 = values[1];

                    if (d == 0)
                    {
                        float* out = inputs->cutoff[i] + start;

                        // Tracking is added outside the bracket, as in updateFilters, and the sum
                        // is left unlimited for the conversion to Hz.
                        for (int j = 0; j < n; ++j)
                            out[j] = settings.cutoff + (still + weight1 * v1[j] + weight2 * v2[j]) + settings.track;
                    }
                    else
                    {
                        float* out = inputs->resonance[i] + start;

                        for (int j = 0; j < n; ++j)
                            out[j] = clampToUnit (settings.resonance + (still + weight1 * v1[j] + weight2 * v2[j]));
                    }
                }
            }
        }

        // Leaves the block as if it had been stepped to the last frame, so a frame-by-frame run
        // can continue from here.
        block.lfoValue[0] = values[0][n - 1];
        block.lfoValue[1] = values[1][n - 1];
        block.ampFactor = ampFactors[start + n - 1];
    }
}

bool canFollowAfter (const ModulationBlock& block) noexcept
{
    // Looks only at filter types and routes. Whether the inputs can be recorded at all is for
    // canRunLfosAhead to say.
    return pairable (block);
}

bool filterBlockFollowing (const ModulationBlock& block,
                           VoiceFilter& filter1,
                           VoiceFilter& filter2,
                           float* left,
                           float* right,
                           bool stereo,
                           const FilterInputs& inputs,
                           int numFrames) noexcept
{
    // Returns before the update below would read frame 0 of inputs that may be empty.
    if (numFrames <= 0)
        return stereo;

    // Frame 0 as the frame-by-frame run updates it, which also sets up everything the call holds.
    const bool resonanceMoves = block.filters[0].modulated[1] || block.filters[1].modulated[1];
    updateFrame (block, inputs, resonanceMoves, filter1, filter2, 0);
    // After the update, because the law copies the standing k and gain from the filters.
    const PairLaw law = pairLaw (block, filter1, filter2);

    if (resonanceMoves)
        return runBlock (block,
                         filter1,
                         filter2,
                         left,
                         right,
                         stereo,
                         numFrames,
                         FollowInputs<true> { block, inputs, law, numFrames });

    return runBlock (
        block, filter1, filter2, left, right, stereo, numFrames, FollowInputs<false> { block, inputs, law, numFrames });
}

void filterFrame (ModulationBlock& block,
                  KesmoVoice::VoiceFilter& filter1,
                  KesmoVoice::VoiceFilter& filter2,
                  float a,
                  float m,
                  float& left,
                  float& right) noexcept
{
    // Coefficients first, so the sample passes through the filters with this frame's modulation.
    updateFilters (block, filter1, filter2, a, m);
    runFilters (block, filter1, filter2, left, right);
}
} // namespace KesmoVoiceModulation
