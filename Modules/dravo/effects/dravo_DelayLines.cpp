/*
 * Delays audio by whole numbers of samples in circular buffers: single-channel lines, a stereo
 * line and a stereo echo with panning, filters and feedback. The setters turn times, tempo and
 * rate into a sample count or a read position, so that the inline frame methods of the header only
 * move indices and mix. Lines with a mask wrap by a bitwise and, which needs a power-of-two
 * length; the others wrap by comparison and take any length. In the echo, each change of timing is
 * stored first and then passed through setupDelayInSamples(), which reads the stored values.
 */
namespace Dravo
{

namespace DelayLineHelpers
{
constexpr int largestBufferLength = 1 << 30;

int nextPowerOfTwo (int capacity) noexcept
{
    int length = 1;

    // The second condition stops the doubling at 2^30, since one more shift would leave the range
    // of int. A capacity of 1000 gives 1024, and 1024 stays 1024.
    while (length < capacity && length < largestBufferLength)
        length <<= 1;

    return length;
}

// Returns null both for a length below 1 and for a failed allocation, so callers need a single
// null test and no exception handling.
std::unique_ptr<double[]> allocateCleared (int length) noexcept
{
    if (length < 1)
        return {};

    std::unique_ptr<double[]> buffer (new (std::nothrow) double[(size_t) length]);

    if (buffer != nullptr)
        std::fill (buffer.get(), buffer.get() + length, 0.0);

    return buffer;
}

/** n = t times the rate limited to 0..capacity, a fraction of one half rounding up. */
int roundedDelay (double seconds, double sampleRate, int capacity) noexcept
{
    // Limiting happens on the double, before the cast, because converting a value outside the
    // range of int is undefined.
    const double n = juce::jlimit (0.0, (double) capacity, seconds * sampleRate);
    return juce::jlimit (0, capacity, (int) std::floor (n + 0.5));
}

/** The write position minus n, brought into 0..capacity-1. */
int wrappedReadPosition (int writePosition, int n, int capacity) noexcept
{
    // With write position 2, n = 5 and capacity 8, -3 becomes 5. An n equal to the capacity leads
    // back to the write position itself. The capacity must be above 0, or the loops below would
    // not end.
    int readPosition = writePosition - n;

    while (readPosition < 0)
        readPosition += capacity;

    while (readPosition >= capacity)
        readPosition -= capacity;

    return readPosition;
}
} // namespace DelayLineHelpers

//==============================================================================
BasicIntegerDelayLine::BasicIntegerDelayLine (int capacity)
{
    const int length = DelayLineHelpers::nextPowerOfTwo (capacity);
    buffer.reset (new double[(size_t) length]);
    mask = length - 1;
    clearDelayBuffer();
}

void BasicIntegerDelayLine::setDelayInSamples (int newDelay) noexcept
{
    const int delay = juce::jlimit (0, mask, newDelay);
    // The mask also wraps negative differences: write position 2, delay 5 and mask 7 give -3 & 7 =
    // 5. Buffer contents stay, so a new delay is heard at once from samples already written.
    readPosition = (writePosition - delay) & mask;
}

void BasicIntegerDelayLine::clearDelayBuffer() noexcept
{
    std::fill (buffer.get(), buffer.get() + mask + 1, 0.0);
}

//==============================================================================
IntegerDelayLine::IntegerDelayLine (int capacity) : BasicIntegerDelayLine (capacity)
{
    // The divisor 44100.0 below matches the initial sampleRate, so the seconds and samples agree
    // from the start; a small buffer lowers the 44 to its mask.
    const int delay = std::min (mask, 44);
    BasicIntegerDelayLine::setDelayInSamples (delay);
    delayInSeconds = delay / 44100.0;
}

void IntegerDelayLine::setSampleRate (double newSampleRate) noexcept
{
    if (newSampleRate > 0.01 && std::isfinite (newSampleRate))
        sampleRate = newSampleRate;

    // Runs even when the rate was rejected, which then gives the same delay again. The 44 samples
    // at 44100 Hz are about 0.9977 ms, so at 96000 Hz they become 95.78, rounded to 96, and the
    // stored time becomes exactly 1 ms.
    setDelayInSeconds (delayInSeconds);
}

void IntegerDelayLine::setDelayInSamples (int newDelay) noexcept
{
    const int delay = juce::jlimit (0, mask, newDelay);
    BasicIntegerDelayLine::setDelayInSamples (delay);
    delayInSeconds = delay / sampleRate;
}

void IntegerDelayLine::setDelayInSeconds (double newDelay) noexcept
{
    if (std::isnan (newDelay) || std::isinf (newDelay))
        return;

    const double samples = juce::jlimit (0.0, (double) mask, newDelay * sampleRate);
    const int delay = juce::jlimit (0, mask, (int) std::nearbyint (samples));
    BasicIntegerDelayLine::setDelayInSamples (delay);
    // Stores the time really obtained after limiting and rounding, not the one asked for, so
    // getDelayInSeconds() agrees with the read position.
    delayInSeconds = delay / sampleRate;
}

//==============================================================================
DelayLineStereo::DelayLineStereo (int newMaximumDelay) : maximumDelay (newMaximumDelay)
{
    // The upper bound keeps maximumDelay + 4 within int. A rejected maximum leaves length at 1,
    // which limits later delays to 0.
    if (maximumDelay >= 1 && maximumDelay <= std::numeric_limits<int>::max() - 4)
    {
        bufferL = DelayLineHelpers::allocateCleared (maximumDelay + 4);
        bufferR = DelayLineHelpers::allocateCleared (maximumDelay + 4);
        length = maximumDelay + 1;
    }
}

void DelayLineStereo::clearBuffers() noexcept
{
    if (bufferL != nullptr)
        std::fill (bufferL.get(), bufferL.get() + maximumDelay + 3, 0.0);

    if (bufferR != nullptr)
        std::fill (bufferR.get(), bufferR.get() + maximumDelay + 3, 0.0);
}

void DelayLineStereo::setDelayInSamples (int newDelay) noexcept
{
    // Only the count is stored; the frame method derives its read position from it each time, so
    // nothing has to be realigned or cleared here.
    delayInSamples = juce::jlimit (0, std::max (0, length - 1), newDelay);
}

//==============================================================================
PingPongEcho::PingPongEcho (int newCapacity) : capacity (std::max (0, newCapacity))
{
    bufferL = DelayLineHelpers::allocateCleared (capacity);
    bufferR = DelayLineHelpers::allocateCleared (capacity);

    // Keeps both buffers or neither, so that one failed allocation cannot leave the channels in
    // different states.
    if (bufferL == nullptr || bufferR == nullptr)
    {
        bufferL.reset();
        bufferR.reset();
    }

    for (auto* f : { &filterL, &filterR })
    {
        f->setLowpassCutoff (20000.0);
        f->setHighpassCutoff (20.0);
    }

    // With the initial synchronisation on and 120 BPM, 0.5 beats are 0.25 s, or 11025 samples at
    // 44100 Hz if the capacity allows it.
    delayTime = 0.5;
    setupDelayInSamples();
}

void PingPongEcho::setDelayTime (double newDelayTime) noexcept
{
    // An unchanged time returns early because setupDelayInSamples() would wipe the echoes still
    // sounding.
    if (std::isnan (newDelayTime) || newDelayTime == delayTime)
        return;

    delayTime = juce::jlimit (0.0, 4.25, newDelayTime);
    setupDelayInSamples();
}

void PingPongEcho::setSyncMode (bool shouldSync) noexcept
{
    // The stored delayTime is not converted: 0.5 changes its meaning between beats and seconds,
    // and the delay is derived anew.
    tempoSync = shouldSync;
    setupDelayInSamples();
}

void PingPongEcho::setTempoInBPM (double newTempo) noexcept
{
    // The negated comparison also catches NaN. A tempo above 0 is what makes the division in
    // setupDelayInSamples() valid.
    if (! (newTempo > 0.0) || ! std::isfinite (newTempo) || newTempo == tempo)
        return;

    tempo = newTempo;
    setupDelayInSamples();
}

void PingPongEcho::setSampleRate (double newSampleRate) noexcept
{
    if (! (newSampleRate > 0.01) || ! std::isfinite (newSampleRate) || newSampleRate == sampleRate)
        return;

    sampleRate = newSampleRate;
    setupDelayInSamples();
    filterL.setSampleRate (sampleRate);
    filterR.setSampleRate (sampleRate);
}

void PingPongEcho::setLevel (double newLevel) noexcept
{
    if (! std::isfinite (newLevel))
        return;

    level = newLevel;
    calculateGainFactors();
}

void PingPongEcho::setPan (double newPan) noexcept
{
    if (std::isnan (newPan))
        return;

    pan = juce::jlimit (-1.0, 1.0, newPan);
    calculateGainFactors();
}

void PingPongEcho::setPanLaw (bool useLinearLawWithCrossFeed) noexcept
{
    linearPanLaw = useLinearLawWithCrossFeed;
    calculateGainFactors();
}

void PingPongEcho::setFeedbackFactor (double newFeedback) noexcept
{
    // Takes effect from the next frame without clearing the lines; infinities end up at the
    // limits.
    if (! std::isnan (newFeedback))
        feedback = juce::jlimit (-0.999, 0.999, newFeedback);
}

void PingPongEcho::setDryWetRatio (double newRatio) noexcept
{
    if (std::isnan (newRatio))
        return;

    dryWetRatio = juce::jlimit (0.0, 1.0, newRatio);
    // A sine of the complement is used because a cosine of halfPi would leave about 6e-17 of the
    // dry signal. At 0.5 both gains are 0.7071, and their squares add up to 1.
    dryGain = std::sin ((1.0 - dryWetRatio) * juce::MathConstants<double>::halfPi); // exactly 0 at 1
    wetGain = std::sin (dryWetRatio * juce::MathConstants<double>::halfPi);
}

void PingPongEcho::setLowpassCutoff (double newCutoff) noexcept
{
    if (std::isnan (newCutoff))
        return;

    filterL.setLowpassCutoff (newCutoff);
    filterR.setLowpassCutoff (newCutoff);
}

void PingPongEcho::setHighpassCutoff (double newCutoff) noexcept
{
    if (std::isnan (newCutoff))
        return;

    filterL.setHighpassCutoff (newCutoff);
    filterR.setHighpassCutoff (newCutoff);
}

void PingPongEcho::calculateGainFactors() noexcept
{
    if (! linearPanLaw)
    {
        // Maps pan -1..1 to 0..halfPi. The squares of the two factors add up to level squared at
        // every pan; at 0 each is 0.7071 times the level.
        const double angle = (1.0 + pan) * 0.5 * juce::MathConstants<double>::halfPi;
        gainFactors[0] = level * std::cos (angle);
        gainFactors[1] = level * std::sin (angle);
        gainFactors[2] = gainFactors[3] = 0.0;
        return;
    }

    double raw[4] = { 0.5 - 0.5 * pan, 0.5 + 0.5 * pan, 0.0, 0.0 };

    // The channel being panned away from is also sent across: towards the right, left input enters
    // the right line through factor 2, and towards the left, right input enters the left line
    // through factor 3.
    if (pan >= 0.0)
        raw[2] = pan;
    else
        raw[3] = -pan;

    const double power = raw[0] * raw[0] + raw[1] * raw[1] + raw[2] * raw[2] + raw[3] * raw[3];
    // Scales the squares of all four factors to a sum of level squared. Pan 0.5 gives raw values
    // 0.25, 0.75, 0.5 and 0, power 0.875 and, at level 1, factors of about 0.267, 0.802, 0.535 and
    // 0. As the first two raw values add up to 1, power is at least 0.5 and the division is always
    // defined.
    const double scale = level / std::sqrt (power);

    for (int i = 0; i < 4; ++i)
        gainFactors[i] = scale * raw[i];
}

// Leaves both positions alone, so the distance between them, and with it the delay, survives a
// reset.
void PingPongEcho::reset() noexcept
{
    if (bufferL != nullptr && bufferR != nullptr)
    {
        std::fill (bufferL.get(), bufferL.get() + capacity, 0.0);
        std::fill (bufferR.get(), bufferR.get() + capacity, 0.0);
    }

    filterL.resetBuffers();
    filterR.resetBuffers();
}

void PingPongEcho::setupDelayInSamples() noexcept
{
    // One beat lasts 60 / tempo seconds, so 0.75 beats at 120 BPM are 0.375 s.
    const double seconds = tempoSync ? delayTime * 60.0 / tempo : delayTime;
    delayInSamples = DelayLineHelpers::roundedDelay (seconds, sampleRate, capacity);

    // Without this test, a capacity of 0 would keep the wrapping loop running forever.
    if (capacity > 0)
        readPosition = DelayLineHelpers::wrappedReadPosition (writePosition, delayInSamples, capacity);

    // Samples written under the old delay would otherwise be read at the wrong distance after the
    // read position has jumped.
    reset();
}

} // namespace Dravo
