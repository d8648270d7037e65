/*
 * Produces envelopes and smoothed control values sample by sample, by letting the distance between
 * the output and a target shrink by a constant factor. Setters reject or clamp bad input, then
 * refresh the coefficients and stage boundaries that depend on the changed value, so the sample
 * methods do no exponentials. The analog envelope picks its target from the note state and a
 * running time, and needs a note-on before it moves. The decay envelope starts from a value
 * prepared for its trigger, while the breakpoint preset only edits a curve its base class plays.
 */
namespace Dravo
{

namespace
{
// A decaying distance below 1e-15 (-300 dB) is dropped, so a decay ends exactly at its target
// instead of running through denormals. (Rounding to a fixed step, as the biquads do, would leave a
// slow decay stuck one step away from its target.)
inline double flushTiny (double x) noexcept
{
    return std::abs (x) < 1.0e-15 ? 0.0 : x;
}

// NaN fails the first comparison, so it is rejected along with zero, negatives and infinity.
inline bool isPositiveFinite (double x) noexcept
{
    return x > 0.0 && std::isfinite (x);
}

// e^(-1 / (0.001 * timeMs * rate)), 0 for a time that is not above 0.
double decayCoefficientFor (double timeMs, double sampleRate) noexcept
{
    // The result is the fraction of the distance kept per sample, the complement of what
    // AnalogEnvelope::coefficientFor returns. For 10 ms at 44100 Hz the time constant is 441
    // samples and the result about 0.99773.
    return timeMs > 0.0 ? std::exp (-1.0 / (0.001 * timeMs * sampleRate)) : 0.0;
}
} // namespace

//==============================================================================
AnalogEnvelope::AnalogEnvelope()
{
    calculateCoefficients();
    calculateAccumulatedTimes();
}

double AnalogEnvelope::coefficientFor (double timeMs) const noexcept
{
    // Also keeps the division by tau below away from zero.
    if (timeMs <= 0.0)
        return 1.0;

    const double tau = 0.001 * sampleRate * timeMs * tauScale / timeScale;
    // expm1 keeps the precision that 1 - exp would lose when tau is large and the exponent is
    // close to zero.
    return -std::expm1 (-1.0 / tau);
}

void AnalogEnvelope::calculateCoefficients() noexcept
{
    attackCoeff = coefficientFor (attackTime);
    decayCoeff = coefficientFor (decayTime);
    releaseCoeff = coefficientFor (releaseTime);
}

void AnalogEnvelope::calculateAccumulatedTimes() noexcept
{
    // Running sums in unscaled milliseconds; getSample() compares its time with them, so they must
    // follow every change of a stage time.
    attackPlusHold = attackTime + holdTime;
    attackPlusHoldPlusDecay = attackPlusHold + decayTime;
    endTime = attackPlusHoldPlusDecay + releaseTime;
}

void AnalogEnvelope::setSampleRate (double newSampleRate)
{
    if (isPositiveFinite (newSampleRate))
        sampleRate = newSampleRate;

    timeIncrement = 1000.0 * timeScale / sampleRate;
    calculateCoefficients();
    calculateAccumulatedTimes();
}

void AnalogEnvelope::setAttack (double newAttackMs)
{
    // Negative infinity passes this test and becomes 0 below, like other negative times.
    if (std::isnan (newAttackMs) || newAttackMs == std::numeric_limits<double>::infinity())
        return;

    attackTime = newAttackMs > 0.0 ? newAttackMs : 0.0;
    attackCoeff = coefficientFor (attackTime);
    // The stage is chosen afresh for each sample, so lengthening the attack during a held note can
    // bring it back into the attack.
    calculateAccumulatedTimes();
}

void AnalogEnvelope::setHold (double newHoldMs)
{
    if (newHoldMs >= 0.0 && std::isfinite (newHoldMs))
    {
        holdTime = newHoldMs;
        calculateAccumulatedTimes();
    }
}

void AnalogEnvelope::setDecay (double newDecayMs)
{
    if (std::isnan (newDecayMs) || newDecayMs == std::numeric_limits<double>::infinity())
        return;

    decayTime = newDecayMs > 0.0 ? newDecayMs : 0.0;
    decayCoeff = coefficientFor (decayTime);
    calculateAccumulatedTimes();
}

void AnalogEnvelope::setRelease (double newReleaseMs)
{
    if (std::isnan (newReleaseMs) || newReleaseMs == std::numeric_limits<double>::infinity())
        return;

    releaseTime = newReleaseMs > 0.0 ? newReleaseMs : 0.0;
    releaseCoeff = coefficientFor (releaseTime);
    calculateAccumulatedTimes();
}

void AnalogEnvelope::setTimeScale (double newTimeScale)
{
    if (! isPositiveFinite (newTimeScale))
        return;

    timeScale = newTimeScale;
    // A time scale of 2 doubles the step and halves tau, so each stage takes half as many samples
    // with the same curve.
    timeIncrement = 1000.0 * timeScale / sampleRate;
    calculateCoefficients();
    calculateAccumulatedTimes();
}

void AnalogEnvelope::setTauScale (double newTauScale)
{
    if (! isPositiveFinite (newTauScale))
        return;

    // At 1 an attack lasts one time constant and covers about 63% of the way to the peak before
    // its boundary; at 0.25 it lasts four and covers about 98%.
    tauScale = newTauScale;
    calculateCoefficients();
    calculateAccumulatedTimes();
}

void AnalogEnvelope::setPeakScale (double newPeakScale)
{
    if (isPositiveFinite (newPeakScale))
        peakScale = newPeakScale;
}

void AnalogEnvelope::noteOn (bool startFromCurrentLevel, int, int)
{
    if (! startFromCurrentLevel)
        currentOutput = levels[0];

    currentTime = 0.0;
    neverTriggered = false;
    noteIsOn = true;
}

void AnalogEnvelope::noteOff() noexcept
{
    noteIsOn = false;
    // The release is selected by the note flag; this only moves the reported time past the decay.
    currentTime = attackPlusHoldPlusDecay + timeIncrement;
}

double AnalogEnvelope::getSample() noexcept
{
    if (neverTriggered)
        return currentOutput;

    double target, coeff;

    if (! noteIsOn)
    {
        target = levels[3];
        coeff = releaseCoeff;
    }
    else if (currentTime <= attackTime)
    {
        // With a 0 ms attack, time 0 still satisfies the comparison, so the first sample jumps to
        // the peak before the decay begins.
        target = levels[1] * peakScale;
        coeff = attackCoeff;
    }
    else if (currentTime <= attackPlusHold)
    {
        currentTime += timeIncrement;
        return currentOutput;
    }
    else
    {
        // Decay and sustain share this branch: the sustain is the decay continuing towards its
        // target.
        target = levels[2] * peakScale;
        coeff = decayCoeff;
    }

    // The distance to the target shrinks by (1 - coefficient) per sample.
    currentOutput = target + flushTiny ((currentOutput - target) * (1.0 - coeff));

    // The sustain holds the time at the end of the decay while the note is on.
    if (! noteIsOn || currentTime < attackPlusHoldPlusDecay)
        currentTime += timeIncrement;

    return currentOutput;
}

//==============================================================================
DecayEnvelope::DecayEnvelope()
{
    calculateCoefficient();
    // Without a trigger the first output is therefore c, not 1.
    currentValue = 1.0;
}

void DecayEnvelope::setSampleRate (double newSampleRate)
{
    if (isPositiveFinite (newSampleRate))
    {
        sampleRate = newSampleRate;
        calculateCoefficient();
    }
}

void DecayEnvelope::setDecayTimeConstant (double newTauMs)
{
    if (newTauMs > 0.001 && std::isfinite (newTauMs))
    {
        tau = newTauMs;
        calculateCoefficient();
    }
}

void DecayEnvelope::setNormalizeSum (bool shouldNormalize)
{
    normalizeSum = shouldNormalize;
    calculateCoefficient();
}

void DecayEnvelope::calculateCoefficient() noexcept
{
    c = decayCoefficientFor (tau, sampleRate);
    // getSample() multiplies before it outputs, hence the division by c. With c = 0.5, the
    // normalised start is 1 and the outputs 0.5, 0.25, 0.125 and so on add up to 1. A new start
    // value takes effect at the next trigger, a new c at the next sample.
    startValue = normalizeSum ? (1.0 - c) / c : 1.0 / c;
}

double DecayEnvelope::getSample() noexcept
{
    currentValue = flushTiny (currentValue * c);
    return currentValue;
}

//==============================================================================
EnvelopeGenerator::EnvelopeGenerator()
{
    // The modulator's default curve (loop 2..3 on) with the attack shortened to 0.25 s.
    setBreakpointTime (1, 0.25);
}

//==============================================================================
SlewRateLimiter::SlewRateLimiter()
{
    calculateAttackCoefficient();
    calculateReleaseCoefficient();
}

void SlewRateLimiter::setSampleRate (double newSampleRate)
{
    if (isPositiveFinite (newSampleRate))
    {
        sampleRate = newSampleRate;
        calculateAttackCoefficient();
        calculateReleaseCoefficient();
    }
}

void SlewRateLimiter::setAttackTime (double newAttackMs)
{
    // An unchanged time can return early because setSampleRate() refreshes both coefficients
    // itself. Zero is accepted and gives coefficient 0.
    if (newAttackMs < 0.0 || ! std::isfinite (newAttackMs) || newAttackMs == attackTime)
        return;

    attackTime = newAttackMs;
    calculateAttackCoefficient();
}

void SlewRateLimiter::setReleaseTime (double newReleaseMs)
{
    if (newReleaseMs < 0.0 || ! std::isfinite (newReleaseMs) || newReleaseMs == releaseTime)
        return;

    releaseTime = newReleaseMs;
    calculateReleaseCoefficient();
}

void SlewRateLimiter::calculateAttackCoefficient() noexcept
{
    attackCoeff = decayCoefficientFor (attackTime, sampleRate);
}

void SlewRateLimiter::calculateReleaseCoefficient() noexcept
{
    releaseCoeff = decayCoefficientFor (releaseTime, sampleRate);
}

} // namespace Dravo
