#pragma once

namespace Dravo
{

/** An attack-hold-decay-sustain-release envelope with one-pole (exponential) segments.

    Times are in milliseconds. A stage of time t has the time constant
    tau = 0.001 * rate * t * tauScale / timeScale samples and the coefficient 1 - e^(-1/tau); a stage
    of 0 ms is instant (coefficient 1). The time scale stretches the stage boundaries and time
    constants alike; the tau scale changes only the curvature within the stages.

    Per sample (getSample()), the output moves by the stage's coefficient towards the stage's
    target: the peak (levels[1] times the peak scale) during the attack, the sustain level
    (levels[2] times the peak scale) during the decay and the sustain, and the end level (levels[3])
    during the release. The stage follows from the current time, which advances by
    1000 * timeScale / rate ms per sample and stops at the end of the decay while the note is held.
    The hold stage keeps the output where the attack left it. Before the first note-on the envelope
    is idle and outputs its start level (levels[0]); the four further values are stored for callers
    and play no part in the output.
*/
class AnalogEnvelope
{
public:
    AnalogEnvelope();

    void setSampleRate (double newSampleRate);
    void setAttack (double newAttackMs);
    void setHold (double newHoldMs);
    void setDecay (double newDecayMs);
    void setRelease (double newReleaseMs);
    void setTimeScale (double newTimeScale);
    void setTauScale (double newTauScale);
    void setPeakScale (double newPeakScale);

    void calculateAccumulatedTimes() noexcept;
    void reset() noexcept { currentTime = 0.0; }

    /** Unless startFromCurrentLevel, the output jumps to the start level; time 0; note on. */
    void noteOn (bool startFromCurrentLevel = false, int key = 64, int velocity = 64);
    /** Jumps to the start of the release, wherever the envelope is. */
    void noteOff() noexcept;

    double getSample() noexcept;

    /** False while the note is on; else true once the output is below 1e-6. */
    bool endIsReached() const noexcept { return ! noteIsOn && currentOutput < 1e-6; }

    double getAttack() const noexcept { return attackTime; }
    double getHold() const noexcept { return holdTime; }
    double getDecay() const noexcept { return decayTime; }
    double getRelease() const noexcept { return releaseTime; }
    double getAttackCoefficient() const noexcept { return attackCoeff; }
    double getDecayCoefficient() const noexcept { return decayCoeff; }
    double getReleaseCoefficient() const noexcept { return releaseCoeff; }
    double getTimeIncrement() const noexcept { return timeIncrement; }
    double getCurrentTime() const noexcept { return currentTime; }
    double getCurrentOutput() const noexcept { return currentOutput; }
    double getStartLevel() const noexcept { return levels[0]; }

private:
    double coefficientFor (double timeMs) const noexcept;
    void calculateCoefficients() noexcept;

    double levels[4] = { 0.0, 1.0, 0.5, 0.0 };
    double attackTime = 0.0, holdTime = 0.0, decayTime = 0.1, releaseTime = 0.01;
    double furtherValues[4] = { 1.0, 1.0, 1.0, 1.0 };
    double attackPlusHold = 0.0, attackPlusHoldPlusDecay = 0.1, endTime = 0.11;
    double currentTime = 0.0;
    double timeScale = 1.0;
    double timeIncrement = 1000.0 / 44100.0;
    double tauScale = 1.0, peakScale = 1.0;
    double attackCoeff = 1.0, decayCoeff = 0.0, releaseCoeff = 0.0;
    double currentOutput = 0.0;
    double sampleRate = 44100.0;
    bool neverTriggered = true;
    bool noteIsOn = false;
};

/** A single exponential decay. The step multiplies the current value by c and outputs it, so the
    first output after trigger() is 1, or, with normalise-sum on, the outputs sum to 1.
*/
class DecayEnvelope
{
public:
    DecayEnvelope();

    void setSampleRate (double newSampleRate);
    /** Ignored unless above 0.001 ms. */
    void setDecayTimeConstant (double newTauMs);
    void setNormalizeSum (bool shouldNormalize);
    void calculateCoefficient() noexcept;

    void trigger() noexcept { currentValue = startValue; }
    double getSample() noexcept;
    bool endIsReached (double threshold) const noexcept { return currentValue < threshold; }

    double getCoefficient() const noexcept { return c; }

private:
    double c = 0.0;
    double currentValue = 1.0;
    double startValue = 1.0;
    double tau = 200.0;
    double sampleRate = 44100.0;
    bool normalizeSum = false;
};

/** A breakpoint modulator preset as an ADSR: attack 0.25 s, decay to 0.5 until 1 s, a sustain held
    by looping from 1 s to 2 s while the note is on, and a 1 s release.
*/
class EnvelopeGenerator : public BreakpointModulator
{
public:
    EnvelopeGenerator();
};

/** A one-pole follower that rises with the attack and falls with the release time constant (ms). */
class SlewRateLimiter
{
public:
    SlewRateLimiter();

    void setSampleRate (double newSampleRate);
    void setAttackTime (double newAttackMs);
    void setReleaseTime (double newReleaseMs);
    void calculateAttackCoefficient() noexcept;
    void calculateReleaseCoefficient() noexcept;
    void reset() noexcept { y = 0.0; }

    inline double getSample (double x) noexcept
    {
        // A distance below 1e-15 (-300 dB) is dropped: a decay ends exactly at the input instead of
        // running through denormals, and a coefficient of 0 passes the input unchanged.
        double d = (x > y ? attackCoeff : releaseCoeff) * (y - x);
        d = std::abs (d) < 1.0e-15 ? 0.0 : d;
        y = x + d;
        return y;
    }

    double getAttackCoefficient() const noexcept { return attackCoeff; }
    double getReleaseCoefficient() const noexcept { return releaseCoeff; }

private:
    double attackCoeff = 0.0, releaseCoeff = 0.0, y = 0.0;
    double sampleRate = 44100.0;
    double attackTime = 10.0, releaseTime = 100.0;
};

} // namespace Dravo
