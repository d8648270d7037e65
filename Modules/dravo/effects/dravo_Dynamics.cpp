/*
 * Measures signal level and turns it into gain for dynamics processing, with a compressor built on
 * a shared base. A frame's level comes from an envelope detector, optionally smoothed and
 * followed; the compressor maps it to a reduction in dB, runs that through a second follower and
 * applies it to the look-ahead-delayed frame. The code here holds the slower part: setters check
 * their input, store it and at once recompute what depends on it, so the inline methods find
 * finished coefficients, positions and gain factors.
 */
namespace Dravo
{

namespace DynamicsHelpers
{
double coefficient (double milliseconds, double sampleRate) noexcept
{
    const double seconds = 0.001 * milliseconds;
    // The result is the share of the old distance kept per sample. For 10 ms at 44100 Hz it is exp
    // (-1 / 441), about 0.9977, so after 10 ms about 37 % of a step remains. A time of 0 gives 0,
    // which lets the follower jump straight to its input and avoids dividing by zero.
    return seconds > 0.0 ? std::exp (-1.0 / (seconds * sampleRate)) : 0.0;
}

bool isUsableTime (double milliseconds) noexcept
{
    // NaN fails the first comparison, and infinity the second test.
    return milliseconds >= 0.0 && std::isfinite (milliseconds);
}
} // namespace DynamicsHelpers

void AttackReleaseFollower::setSampleRate (double newSampleRate) noexcept
{
    if (newSampleRate > 0.0 && std::isfinite (newSampleRate))
    {
        sampleRate = newSampleRate;
        calculateCoefficients();
    }
}

void AttackReleaseFollower::setAttackTime (double newTime) noexcept
{
    if (DynamicsHelpers::isUsableTime (newTime))
    {
        attackTime = newTime;
        calculateCoefficients();
    }
}

void AttackReleaseFollower::setReleaseTime (double newTime) noexcept
{
    if (DynamicsHelpers::isUsableTime (newTime))
    {
        releaseTime = newTime;
        calculateCoefficients();
    }
}

// Must run after any change of rate or times, since getSample() uses only the two stored
// coefficients.
void AttackReleaseFollower::calculateCoefficients() noexcept
{
    attackCoefficient = DynamicsHelpers::coefficient (attackTime, sampleRate);
    releaseCoefficient = DynamicsHelpers::coefficient (releaseTime, sampleRate);
}

//==============================================================================
InstantaneousEnvelopeDetector::InstantaneousEnvelopeDetector()
{
    network.setApproximationMethod (4); // elliptic
    network.updateCoefficients();
    network.setOrder (15);
    network.updateCoefficients();
    network.setRipple (0.1);
    network.updateCoefficients();
    network.setStopbandRejection (40.0);
    network.updateCoefficients();
    network.reset();
}

//==============================================================================
LevelDetector::LevelDetector()
{
    // Brings the smoother in line with the follower's initial times of 10 and 100 ms, so it starts
    // at 10 ms.
    updateSmoother();
}

void LevelDetector::setSampleRate (double newSampleRate) noexcept
{
    if (! (newSampleRate > 0.0) || ! std::isfinite (newSampleRate))
        return;

    smoother.setSampleRate (newSampleRate);
    follower.setSampleRate (newSampleRate);
}

void LevelDetector::setAttackTime (double newTime) noexcept
{
    follower.setAttackTime (newTime);
    // Comes after the follower's setter because updateSmoother() reads the times back from it; a
    // rejected time therefore leaves the smoother on the old value.
    updateSmoother();
}

void LevelDetector::setReleaseTime (double newTime) noexcept
{
    follower.setReleaseTime (newTime);
    updateSmoother();
}

void LevelDetector::setMode (int newMode) noexcept
{
    // No state is cleared on a change. A stage that the new mode skips keeps its last state and
    // continues from there when it is used again.
    if (newMode >= 0 && newMode <= 3)
        mode = newMode;
}

void LevelDetector::reset() noexcept
{
    detector.reset();
    smoother.reset();
    follower.reset();
}

void LevelDetector::updateSmoother() noexcept
{
    // Taking the shorter time keeps the smoother from being slower than the follower in either
    // direction.
    smoother.setTimeConstant (std::min (follower.getAttackTime(), follower.getReleaseTime()));
}

//==============================================================================
DynamicsProcessorBase::DynamicsProcessorBase (int lookAheadCapacity) : capacity (std::max (1, lookAheadCapacity))
{
    // The memory is not initialised here; the reset() below has to zero it before a frame is read.
    bufferL.reset (new (std::nothrow) double[(size_t) capacity]);
    bufferR.reset (new (std::nothrow) double[(size_t) capacity]);

    if (bufferL == nullptr || bufferR == nullptr)
    {
        bufferL.reset();
        bufferR.reset();
    }

    // These times reach only the level detector. The gain follower keeps its own initial 10 and
    // 100 ms until setAttackTime() or setReleaseTime() sets both together.
    levelDetector.setAttackTime (1.0);
    levelDetector.setReleaseTime (1.0);
    reset();
    setupLookAhead();
}

void DynamicsProcessorBase::setSampleRate (double newSampleRate) noexcept
{
    if (! (newSampleRate > 0.01) || ! std::isfinite (newSampleRate))
        return;

    sampleRate = newSampleRate;
    setupLookAhead();
    levelDetector.setSampleRate (sampleRate);
    gainFollower.setSampleRate (sampleRate);
}

void DynamicsProcessorBase::setAttackTime (double newTime) noexcept
{
    gainFollower.setAttackTime (newTime);
    levelDetector.setAttackTime (newTime);
}

void DynamicsProcessorBase::setReleaseTime (double newTime) noexcept
{
    gainFollower.setReleaseTime (newTime);
    levelDetector.setReleaseTime (newTime);
}

void DynamicsProcessorBase::setLookAheadTime (double newTime) noexcept
{
    if (std::isnan (newTime))
        return;

    // Stored without limiting, so a later change of sample rate starts again from the requested
    // time rather than from a shortened one.
    lookAheadTime = newTime;
    setupLookAhead();
}

void DynamicsProcessorBase::setupLookAhead() noexcept
{
    // 5 ms at 48000 Hz are 240 samples, which a capacity of 100 reduces to 100; negative times
    // give 0. The limit comes before the cast so that the value fits an int.
    const double n = juce::jlimit (0.0, (double) capacity, lookAheadTime * 0.001 * sampleRate);
    lookAheadSamples = juce::jlimit (0, capacity, (int) std::floor (n + 0.5));

    // Without buffers delayFrame() passes frames straight through, so the reported look-ahead has
    // to be 0 as well.
    if (bufferL == nullptr)
        lookAheadSamples = 0;

    // Only the read position moves; the buffered samples stay. A look-ahead of the whole capacity
    // lands on the write position, which works because delayFrame() reads before it writes.
    readPosition = writePosition - lookAheadSamples;

    while (readPosition < 0)
        readPosition += capacity;

    while (readPosition >= capacity)
        readPosition -= capacity;
}

void DynamicsProcessorBase::reset() noexcept
{
    // Testing one buffer is enough, because the constructor keeps both or neither.
    if (bufferL != nullptr)
    {
        std::fill (bufferL.get(), bufferL.get() + capacity, 0.0);
        std::fill (bufferR.get(), bufferR.get() + capacity, 0.0);
    }

    gainFollower.reset();
    levelDetector.reset();
}

//==============================================================================
Compressor::Compressor (int lookAheadCapacity) : DynamicsProcessorBase (lookAheadCapacity)
{
    updateAutoGainFactor();
}

void Compressor::setThreshold (double newThreshold) noexcept
{
    if (! std::isfinite (newThreshold))
        return;

    threshold = newThreshold;
    updateAutoGainFactor();
}

void Compressor::setRatio (double newRatio) noexcept
{
    // An infinite ratio passes and gives slope 0, which is limiting.
    if (! (newRatio >= 1.0) || std::isnan (newRatio))
        return;

    ratio = newRatio;
    // The static curve uses only the slope. Ratio 4 gives 0.25, so a level 12 dB above the
    // threshold gets (0.25 - 1) * 12 = -9 dB.
    slope = 1.0 / ratio;
    updateAutoGainFactor();
}

void Compressor::setSlope (double newSlope) noexcept
{
    if (! (newSlope >= 0.0 && newSlope <= 1.0))
        return;

    slope = newSlope;
    // Keeps ratio and slope consistent whichever setter is used, with infinity standing for slope
    // 0 instead of a division by zero.
    ratio = slope > 0.0 ? 1.0 / slope : std::numeric_limits<double>::infinity();
    updateAutoGainFactor();
}

void Compressor::setAutoGain (bool shouldCompensate) noexcept
{
    autoGain = shouldCompensate;
    updateAutoGainFactor();
}

void Compressor::setAutoGainCompensatesThreshold (bool shouldCompensateThreshold) noexcept
{
    // Has no audible effect while the automatic gain is off, but is remembered for when it is
    // switched on.
    compensateThreshold = shouldCompensateThreshold;
    updateAutoGainFactor();
}

void Compressor::updateAutoGainFactor() noexcept
{
    constexpr double dbToLog = 0.11512925464970228;

    // A threshold of 0 dB or more leaves a full-scale input unreduced, so there is nothing to make
    // up.
    if (! autoGain || threshold >= 0.0)
        autoGainFactor = 1.0;
    else if (compensateThreshold)
        autoGainFactor = std::exp (dbToLog * -threshold);
    else
        autoGainFactor = std::exp (dbToLog * -(threshold - threshold * slope));
}

} // namespace Dravo
