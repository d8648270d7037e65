#pragma once

namespace Dravo
{

/** A circular buffer of doubles whose length is a power of two, delaying by a whole number of samples.
    getSample() writes at the write position, then reads at the read position, so a delay of 0 returns
    the input and the largest delay is the buffer length minus 1 (the index mask).
*/
class BasicIntegerDelayLine
{
public:
    /** The buffer is the smallest power of two at least the capacity (1 below 2, at most 2^30). */
    explicit BasicIntegerDelayLine (int capacity);
    ~BasicIntegerDelayLine() = default;

    /** Limits the delay to 0..mask and derives the read position from the write position. */
    void setDelayInSamples (int newDelay) noexcept;

    /** Zeroes the whole buffer. */
    void clearDelayBuffer() noexcept;

    inline double getSample (double in) noexcept
    {
        buffer[(size_t) writePosition] = in;
        const double out = buffer[(size_t) readPosition];
        writePosition = (writePosition + 1) & mask;
        readPosition = (readPosition + 1) & mask;
        return out;
    }

    int getBufferLength() const noexcept { return mask + 1; }
    int getMaximumDelay() const noexcept { return mask; }
    int getDelayInSamples() const noexcept { return (writePosition - readPosition) & mask; }
    int getReadPosition() const noexcept { return readPosition; }
    int getWritePosition() const noexcept { return writePosition; }

protected:
    std::unique_ptr<double[]> buffer;
    int writePosition = 0;
    int readPosition = 0;
    int mask = 0;

    JUCE_DECLARE_NON_COPYABLE (BasicIntegerDelayLine)
};

//==============================================================================
/** A BasicIntegerDelayLine whose delay is kept in seconds, so that it follows the sample rate. It
    starts at min (mask, 44) samples, about 1 ms.
*/
class IntegerDelayLine : public BasicIntegerDelayLine
{
public:
    explicit IntegerDelayLine (int capacity);
    ~IntegerDelayLine() = default;

    /** A finite rate above 0.01 Hz is stored; the delay in samples is derived again from the seconds. */
    void setSampleRate (double newSampleRate) noexcept;

    /** Limited to 0..mask; the delay in seconds becomes the samples divided by the rate. */
    void setDelayInSamples (int newDelay) noexcept;

    /** Negative values count as 0; rounds to the nearest sample (ties to even), at most the mask. NaN
        and infinities are ignored.
    */
    void setDelayInSeconds (double newDelay) noexcept;
    void setDelayInMilliseconds (double newDelay) noexcept { setDelayInSeconds (0.001 * newDelay); }

    double getDelayInSeconds() const noexcept { return delayInSeconds; }
    double getSampleRate() const noexcept { return sampleRate; }

private:
    double delayInSeconds = 0.0;
    double sampleRate = 44100.0;
};

//==============================================================================
/** Two plain buffers (left and right) of maximum delay + 4 doubles with a shared write position,
    delaying both channels by the same whole number of samples (0 to the maximum delay). When the
    buffers could not be allocated, or the maximum delay is below 1, it outputs silence.
*/
class DelayLineStereo
{
public:
    explicit DelayLineStereo (int maximumDelay);
    ~DelayLineStereo() = default;

    /** Zeroes maximum delay + 3 entries of both buffers. */
    void clearBuffers() noexcept;

    /** Limited to 0..maximum delay. */
    void setDelayInSamples (int newDelay) noexcept;

    /** Writes one frame and replaces it with the frame written the delay ago. */
    inline void getSampleFrameStereo (double* left, double* right) noexcept
    {
        if (bufferL == nullptr || bufferR == nullptr)
        {
            *left = *right = 0.0;
            return;
        }

        bufferL[writePosition] = *left;
        bufferR[writePosition] = *right;
        int readPosition = writePosition - delayInSamples;

        if (readPosition < 0)
            readPosition += length;

        *left = bufferL[readPosition];
        *right = bufferR[readPosition];

        if (++writePosition >= length)
            writePosition = 0;
    }

    bool hasBuffers() const noexcept { return bufferL != nullptr && bufferR != nullptr; }
    int getMaximumDelay() const noexcept { return maximumDelay; }
    int getDelayInSamples() const noexcept { return delayInSamples; }

private:
    int writePosition = 0;
    int maximumDelay = 0;
    int length = 1; // the circular part: maximum delay + 1 entries
    int delayInSamples = 0;
    std::unique_ptr<double[]> bufferL, bufferR;

    JUCE_DECLARE_NON_COPYABLE (DelayLineStereo)
};

//==============================================================================
/** A stereo echo with a delay in beats (tempo-synchronised) or seconds.

    Each frame the input is panned into the two delay lines by the gain factors (factor 1 left from
    left, 2 right from right, 3 right from left, 4 left from right); each line's delayed output runs
    through its channel's wet filter, is heard on that channel, and is fed back with the feedback
    factor into the other line (ping-pong) or, with ping-pong off, into its own line. The output is
    dry gain times the input plus wet gain times the filtered echoes.

    Every change of delay time, tempo, synchronisation or rate clears the lines and the filters. When
    the buffers could not be allocated, or the capacity is below 1, the echo is silent (dry only).
*/
class PingPongEcho
{
public:
    /** Capacity in samples per channel. */
    explicit PingPongEcho (int capacity);
    ~PingPongEcho() = default;

    /** Beats or seconds: above 4.25 becomes 4.25, negative 0; NaN and the current value are ignored. */
    void setDelayTime (double newDelayTime) noexcept;
    void setSyncMode (bool shouldSync) noexcept;
    /** Ignored unless positive, finite and different. */
    void setTempoInBPM (double newTempo) noexcept;
    /** Ignored unless above 0.01 Hz, finite and different; the wet filters follow. */
    void setSampleRate (double newSampleRate) noexcept;

    /** Linear level of the echo input; finite values, recomputes the gain factors. */
    void setLevel (double newLevel) noexcept;
    /** -1 (left) to +1 (right), limited to that range; recomputes the gain factors. */
    void setPan (double newPan) noexcept;
    /** Off: sine/cosine law; on: linear law with cross-feed. Recomputes the gain factors. */
    void setPanLaw (bool useLinearLawWithCrossFeed) noexcept;
    /** Feedback into the lines, limited to -0.999..0.999 so that the echoes always die away. */
    void setFeedbackFactor (double newFeedback) noexcept;
    /** 0 (dry only) to 1 (wet only), an equal-power crossfade; limited to 0..1. */
    void setDryWetRatio (double newRatio) noexcept;
    /** On: the feedback crosses over to the other channel. */
    void setPingPongMode (bool shouldPingPong) noexcept { pingPong = shouldPingPong; }
    /** The wet filters of both channels: cutoffs as LowpassHighpass takes them. */
    void setLowpassCutoff (double newCutoff) noexcept;
    void setHighpassCutoff (double newCutoff) noexcept;

    /** Recomputes the four gain factors from level, pan and pan law. */
    void calculateGainFactors() noexcept;

    /** Clears both buffers and both filters' states. */
    void reset() noexcept;

    inline void getSampleFrameStereo (double* left, double* right) noexcept
    {
        const double inL = *left, inR = *right;

        if (bufferL == nullptr || bufferR == nullptr)
        {
            *left = dryGain * inL;
            *right = dryGain * inR;
            return;
        }

        // The lines are read before the write, so that a delay of the whole capacity (read position
        // equal to the write position) works; a delay of 0 reads after the write.
        double delayedL = 0.0, delayedR = 0.0;

        if (delayInSamples > 0)
        {
            delayedL = bufferL[readPosition];
            delayedR = bufferR[readPosition];
        }

        const double echoL = filterL.getSample (delayedL);
        const double echoR = filterR.getSample (delayedR);
        const double feedL = pingPong ? echoR : echoL;
        const double feedR = pingPong ? echoL : echoR;
        // Adding and removing 0.1 rounds a dying echo to zero instead of through denormal numbers.
        constexpr double antiDenormal = (double) 0.1f;
        bufferL[writePosition] =
            ((gainFactors[0] * inL + gainFactors[3] * inR + feedback * feedL) + antiDenormal) - antiDenormal;
        bufferR[writePosition] =
            ((gainFactors[2] * inL + gainFactors[1] * inR + feedback * feedR) + antiDenormal) - antiDenormal;

        double wetL = echoL, wetR = echoR;

        if (delayInSamples == 0)
        {
            wetL = bufferL[writePosition];
            wetR = bufferR[writePosition];
        }

        *left = dryGain * inL + wetGain * wetL;
        *right = dryGain * inR + wetGain * wetR;

        if (++writePosition >= capacity)
            writePosition = 0;

        if (++readPosition >= capacity)
            readPosition = 0;
    }

    int getCapacity() const noexcept { return capacity; }
    bool hasBuffers() const noexcept { return bufferL != nullptr && bufferR != nullptr; }
    int getDelayInSamples() const noexcept { return delayInSamples; }
    int getReadPosition() const noexcept { return readPosition; }
    int getWritePosition() const noexcept { return writePosition; }
    double getDelayTime() const noexcept { return delayTime; }
    double getTempoInBPM() const noexcept { return tempo; }
    double getSampleRate() const noexcept { return sampleRate; }
    double getGainFactor (int index) const noexcept { return gainFactors[index & 3]; }
    double getFeedbackFactor() const noexcept { return feedback; }
    double getLevel() const noexcept { return level; }
    double getPan() const noexcept { return pan; }
    bool isSyncOn() const noexcept { return tempoSync; }
    const LowpassHighpass& getFilter (int channel) const noexcept { return channel == 0 ? filterL : filterR; }

private:
    /** Derives the delay in samples and the read position from time, tempo and rate, then clears. */
    void setupDelayInSamples() noexcept;

    LowpassHighpass filterL, filterR;
    double gainFactors[4] = { 0.7071067811865476, 0.7071067811865476, 0.0, 0.0 };
    double dryGain = 0.7071067811865476;
    double wetGain = 0.7071067811865476;
    int writePosition = 0;
    int readPosition = 0;
    int capacity = 0;
    int delayInSamples = 0;
    std::unique_ptr<double[]> bufferL, bufferR;
    double delayTime = 0.5;
    double sampleRate = 44100.0;
    double tempo = 120.0;
    double feedback = 0.0;
    double level = 1.0;
    double pan = 0.0;
    double dryWetRatio = 0.5;
    bool tempoSync = true;
    bool pingPong = true;
    bool linearPanLaw = false;

    JUCE_DECLARE_NON_COPYABLE (PingPongEcho)
};

} // namespace Dravo
