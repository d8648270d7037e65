#pragma once

namespace Dravo
{

/** The base of the modulation effects: a low-frequency oscillator (a sine of 0.5 s, free running,
    with the stereo phase as the right channel's offset) and the settings the family shares. The depth
    is in semitones: the delay effects' pitch deviation, the filter effects' sweep around their centre
    pitch.
*/
class ModulationEffect
{
public:
    ModulationEffect();

    /** Ignored unless finite and above 0.01 Hz; the oscillator's increment follows. */
    void setSampleRate (double newSampleRate) noexcept;
    /** Seconds, or beats with tempo sync; values not above 0 and the current value are ignored. */
    void setCycleLength (double newLength) noexcept;
    void setTempoSync (bool shouldSync) noexcept;
    /** Ignored unless positive, finite and different. */
    void setTempoInBPM (double newTempo) noexcept;
    /** Semitones; NaN and infinities are ignored. */
    void setDepth (double newDepth) noexcept;
    /** Puts the oscillator at the phase (degrees, wrapped into 0..360); NaN is ignored. */
    void resetOscillatorPhases (double degrees) noexcept;

    /** The oscillator's period in seconds: the cycle length, times 60 / tempo with tempo sync. */
    double getPeriod() const noexcept { return tempoSync ? cycleLength * 60.0 / tempo : cycleLength; }
    double getSampleRate() const noexcept { return sampleRate; }
    double getDepth() const noexcept { return depth; }
    double getCycleLength() const noexcept { return cycleLength; }
    double getTempoInBPM() const noexcept { return tempo; }
    bool isTempoSynced() const noexcept { return tempoSync; }
    const LowFrequencyOscillator& getOscillator() const noexcept { return oscillator; }

    /** A pitch (69 + 12 log2 (f / 440)) and back. */
    static double frequencyToPitch (double frequency) noexcept;
    static double pitchToFrequency (double pitch) noexcept;

protected:
    /** The frequency of the centre pitch moved by the depth times the oscillator value, limited to
        2..20000 Hz.
    */
    double modulatedFrequency (double centrePitch, double modulation) const noexcept;

    LowFrequencyOscillator oscillator;
    double sampleRate = 44100.0;
    double depth = 0.5;
    double tempo = 120.0;
    double stereoPhase = 0.0;
    double cycleLength = 0.5;
    bool tempoSync = false;
};

//==============================================================================
/** A pitch vibrato: both channels delayed by the average delay plus the depth in samples times the
    oscillator, read with four-point cubic interpolation. The depth in samples swings the pitch by the
    ratio 2^(depth / 24) each way. Reads stay inside the buffers whatever the settings (the delay is
    limited to 1..maximum delay + 1 samples); when the buffers could not be allocated the output is
    silent.
*/
class Vibrato : public ModulationEffect
{
public:
    /** Maximum delay in samples (0 to 2^28). */
    explicit Vibrato (int maximumDelay);

    void setDepth (double newDepth) noexcept;
    /** Milliseconds; negative values (and NaN) keep the stored time; recomputes the average delay. */
    void setAverageDelayTime (double newTime) noexcept;
    void setCycleLength (double newLength) noexcept;
    void setTempoSync (bool shouldSync) noexcept;
    void setTempoInBPM (double newTempo) noexcept;
    void setSampleRate (double newSampleRate) noexcept;
    /** (2^(depth / 24) - 1) fs T / (2 pi), at most the average delay minus 3. */
    void calculateDepthInSamples() noexcept;
    /** Clears the buffers and restarts the oscillator at phase 0. */
    void reset() noexcept;

    void getSampleFrameStereo (double* left, double* right) noexcept;

    bool hasBuffers() const noexcept { return bufferL != nullptr && bufferR != nullptr; }
    int getMaximumDelay() const noexcept { return maximumDelay; }
    int getAverageDelayInSamples() const noexcept { return averageDelay; }
    double getAverageDelayTime() const noexcept { return averageDelayTime; }
    double getDepthInSamples() const noexcept { return depthInSamples; }

protected:
    /** Writes both inputs and advances the write position. */
    inline void write (double left, double right) noexcept
    {
        bufferL[writePosition] = left;
        bufferR[writePosition] = right;
        lastWritten = writePosition;

        if (++writePosition >= length)
            writePosition = 0;
    }

    /** The sample written the given number of samples before the last write (fractional, cubic). */
    double read (const double* buffer, double delay) const noexcept;

    int maximumDelay = 0;
    int length = 4; // maximum delay + 4
    std::unique_ptr<double[]> bufferL, bufferR;
    int writePosition = 0;
    int lastWritten = 0;
    double depthInSamples = 0.0;
    int averageDelay = 441;
    double averageDelayTime = 10.0;
    double wetMix = 1.0; // a vibrato is all wet
};

//==============================================================================
/** Four vibrato voices on one delay buffer, mixed with the dry signal (half and half). The voices
    follow the oscillator a quarter cycle apart (the right channel half a cycle later), each with an
    amplitude; the wet sum is scaled by the gain compensation.
*/
class Chorus : public Vibrato
{
public:
    static constexpr int numVoices = 4;

    explicit Chorus (int maximumDelay);

    void setSampleRate (double newSampleRate) noexcept;
    void setVoiceActive (int voice, bool shouldBeActive) noexcept;
    /** A finite amplitude; bad voice indices are ignored. */
    void setVoiceAmplitude (int voice, double newAmplitude) noexcept;
    /** 1 / sqrt (sum of the squared amplitudes of the active voices), or 2 when that sum is 0.25 or less. */
    void calculateGainCompensation() noexcept;
    void reset() noexcept;

    void getSampleFrameStereo (double* left, double* right) noexcept;

    double getGainCompensation() const noexcept { return gainCompensation; }

private:
    bool voiceActive[numVoices] = { true, true, true, true };
    double voiceAmplitude[numVoices] = { 1.0, 1.0, 1.0, 1.0 };
    double gainCompensation = 0.5;
};

//==============================================================================
/** A flanger: each channel is mixed half and half with its copy through a comb filter whose
    frequency sweeps around the centre pitch.
*/
class Flanger : public ModulationEffect
{
public:
    Flanger();

    void setSampleRate (double newSampleRate) noexcept;
    /** Hz, above 0 and finite. */
    void setFrequency (double newFrequency) noexcept;
    void reset() noexcept;

    void getSampleFrameStereo (double* left, double* right) noexcept;

    double getCentrePitch() const noexcept { return centrePitch; }
    const CombFilter& getCombFilter (int channel) const noexcept { return channel == 0 ? combL : combR; }

private:
    CombFilter combL { 65536 }, combR { 65536 };
    double centrePitch = 83.21309485364912;
};

//==============================================================================
/** A phaser: each channel runs through an allpass chain whose frequency sweeps around the centre
    pitch, with the chain's output fed back (factor below 1 in magnitude) and mixed with the dry
    signal (default: wet only).
*/
class Phaser : public ModulationEffect
{
public:
    Phaser();

    /** Ignored unless finite and above 0.01 Hz; the chains follow. */
    void setSampleRate (double newSampleRate) noexcept;
    /** 0 bypass, 1 first-order, 2 second-order allpass; 3 and above (and negative) keep the mode. */
    void setFilterMode (int newMode) noexcept;
    void setFrequency (double newFrequency) noexcept;
    /** Negative values become 0. */
    void setQ (double newQ) noexcept;
    /** Limited to -0.999..0.999. */
    void setFeedbackFactor (double newFeedback) noexcept;
    /** 0 dry only to 1 wet only, limited to that range. */
    void setDryWetRatio (double newRatio) noexcept;
    void reset() noexcept;

    void getSampleFrameStereo (double* left, double* right) noexcept;

    double getCentrePitch() const noexcept { return centrePitch; }
    double getFeedbackFactor() const noexcept { return feedback; }
    const AllpassChain& getAllpassChain (int channel) const noexcept { return channel == 0 ? chainL : chainR; }

private:
    AllpassChain chainL, chainR;
    double centrePitch = 83.21309485364912;
    double feedback = 0.0;
    double feedbackStateL = 0.0, feedbackStateR = 0.0;
    double wetGain = 1.0, dryGain = 0.0;
};

//==============================================================================
/** A wah-wah: each channel runs through a two-pole filter (a bandpass by default) whose frequency
    sweeps around the centre pitch.
*/
class WahWah : public ModulationEffect
{
public:
    WahWah();

    /** Ignored unless finite and above 0.01 Hz; the filters follow. */
    void setSampleRate (double newSampleRate) noexcept;
    /** Modes 0 to 13 of TwoPoleFilter; others keep the mode. */
    void setFilterMode (int newMode) noexcept;
    void setFrequency (double newFrequency) noexcept;
    void setGain (double newGain) noexcept;
    /** Octaves, limited to 0.25..6. */
    void setBandwidth (double newBandwidth) noexcept;
    void reset() noexcept;

    void getSampleFrameStereo (double* left, double* right) noexcept;

    double getCentrePitch() const noexcept { return centrePitch; }
    const TwoPoleFilter& getFilter (int channel) const noexcept { return channel == 0 ? filterL : filterR; }

private:
    TwoPoleFilter filterL, filterR;
    double centrePitch = 83.21309485364912;
};

} // namespace Dravo
