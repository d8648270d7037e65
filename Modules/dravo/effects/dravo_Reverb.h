#pragma once

namespace Dravo
{

/** A stereo feedback-delay-network reverb: sixteen delay lines of prime lengths, each damped by a
    three-band DampingFilter that sets the decay time in a low, a mid and a high band, mixed back into
    the lines by a lossless 16 x 16 Hadamard matrix (so that the damping alone sets the decay), and
    weighted by two output vectors into a left and a right wet signal. Each wet channel then runs
    through its correction filter, its wet filter, the pinking (when on) and the channel swap (when on).

    Each frame the left input (after its pre-delay) is fed into the even lines and the right input
    into the odd ones. getSampleFrameStereo() replaces the frame with the wet signal only.

    Changes of the reference delay, the relative delays or the sample rate clear the tail; changes of
    decay times, crossovers and wet filters keep it running. Setters allocate nothing.
*/
class Reverb
{
public:
    static constexpr int numLines = 16;
    /** The longest delay: the largest prime of the prime table. */
    static constexpr int maximumDelay = 104729;

    /** Each line gets a sixteenth of the capacity, at least 1 sample. When the lines cannot be
        allocated the reverb outputs silence.
    */
    explicit Reverb (int capacity);
    ~Reverb() = default;

    /** Ignored unless positive, finite and different; recomputes delays (clearing) and filters. */
    void setSampleRate (double newSampleRate);

    /** Milliseconds, 1 to 100; others and the current value are ignored. */
    void setReferenceDelayTime (double newDelayTime);

    void assignRelativeDelayTimes();
    void adjustDelayTimes();
    int adjustReadPointer (int line) noexcept;
    void setupOutputVector() noexcept;
    void updateDampingAndCorrectionFilters() noexcept;

    /** Seconds (mid) and scales of it (low, high): above 0 and finite; the current value is ignored. */
    void setMidReverbTime (double newTime) noexcept;
    void setLowReverbTimeScale (double newScale) noexcept;
    void setHighReverbTimeScale (double newScale) noexcept;

    /** 20 to 20000 Hz; others and the current value are ignored. */
    void setLowCrossoverFreq (double newFrequency) noexcept;
    void setHighCrossoverFreq (double newFrequency) noexcept;

    /** Both wet filters; values below 0 are taken as 0 (off) and above 20000 as 20000, NaN ignored. */
    void setWetLowpassCutoff (double newCutoff) noexcept;
    void setWetHighpassCutoff (double newCutoff) noexcept;

    /** Pre-delay of both channels in milliseconds (at most 65535 samples); negative counts as 0. */
    void setPreDelay (double milliseconds) noexcept;

    void setStereoSwapSwitch (bool shouldSwap) noexcept { stereoSwap = shouldSwap; }
    void setWetPinkingSwitch (bool shouldPink) noexcept { wetPinking = shouldPink; }

    /** Clears the filters, the per-line states and the lines; positions and pre-delays stay. */
    void reset() noexcept;

    void getSampleFrameStereo (double* left, double* right) noexcept;

    int getLineLength() const noexcept { return lineLength; }
    bool hasLines() const noexcept { return lines != nullptr; }
    int getDelay (int line) const noexcept { return delays[line & 15]; }
    int getReadPosition (int line) const noexcept { return readPositions[line & 15]; }
    int getWritePosition() const noexcept { return writePosition; }
    double getRelativeDelayTime (int line) const noexcept { return relativeDelayTimes[line & 15]; }
    double getOutputVectorLeft (int line) const noexcept { return outputVectorL[line & 15]; }
    double getOutputVectorRight (int line) const noexcept { return outputVectorR[line & 15]; }
    double getReferenceDelayTime() const noexcept { return referenceDelayTime; }
    double getSampleRate() const noexcept { return sampleRate; }
    double getMidReverbTime() const noexcept { return midReverbTime; }
    double getLowReverbTimeScale() const noexcept { return lowReverbTimeScale; }
    double getHighReverbTimeScale() const noexcept { return highReverbTimeScale; }
    double getLowCrossoverFreq() const noexcept { return lowCrossoverFreq; }
    double getHighCrossoverFreq() const noexcept { return highCrossoverFreq; }
    const DampingFilter& getDampingFilter (int line) const noexcept { return dampingFilters[line & 15]; }
    const DampingFilter& getCorrectionFilter (int channel) const noexcept
    {
        return channel == 0 ? correctionL : correctionR;
    }
    const LowpassHighpass& getWetFilter (int channel) const noexcept { return channel == 0 ? wetFilterL : wetFilterR; }
    const IntegerDelayLine& getPreDelayLine (int channel) const noexcept
    {
        return channel == 0 ? *preDelayL : *preDelayR;
    }

private:
    /** The reverb's state is cleared without touching positions (step of adjustDelayTimes). */
    void clear() noexcept;

    std::unique_ptr<double[]> lines; // the sixteen lines one after another
    double lineStates[numLines] = {};
    int delays[numLines] = {};
    int lineLength = 1;
    int writePosition = 0;
    int readPositions[numLines] = {};
    double relativeDelayTimes[numLines] = {};
    double outputVectorL[numLines] = {};
    double outputVectorR[numLines] = {};
    double referenceDelayTime = 22.675736961451246;
    double sampleRate = 44100.0;
    double midReverbTime = 3.0;
    double lowReverbTimeScale = 1.0;
    double highReverbTimeScale = (double) 0.3f;
    double lowCrossoverFreq = 250.0;
    double highCrossoverFreq = 4000.0;
    bool stereoSwap = false;
    bool wetPinking = true;
    std::unique_ptr<IntegerDelayLine> preDelayL, preDelayR;
    DampingFilter dampingFilters[numLines];
    DampingFilter correctionL, correctionR;
    LowpassHighpass wetFilterL, wetFilterR;
    WhiteToPinkFilter pinkL, pinkR;
    double pinkingGain = 0.25; // brings the pinking filter near unit gain at 1 kHz

    JUCE_DECLARE_NON_COPYABLE (Reverb)
};

} // namespace Dravo
