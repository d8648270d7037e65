#pragma once

namespace Dravo
{

/** The coefficient design shared by the ladder filters: four identical one-pole lowpass stages
    G(z) = b0 / (1 + a1 z^-1) with the fourth output, delayed one sample and scaled by k, fed back
    into the input. The loop gain at the cutoff equals the feedback amount r (0..1).
*/
struct LadderDesign
{
    /** Computes b0, a1 and k for a cutoff (Hz, designed inside 0..0.45 fs) at a rate. */
    static void compute (double cutoff, double sampleRate, double r, double& b0, double& a1, double& k) noexcept;

    /** r for a resonance in 0..1: (1 - e^(-3x)) / (1 - e^(-3)); x is limited to 0..1 first. */
    static double feedbackAmountFor (double resonance) noexcept;

    /** The loop's saturation: exactly linear within -1..1, a tanh knee beyond, never past 2 in size,
        so the loop stays bounded at full resonance while small signals see the linear design.
    */
    static inline double saturate (double x) noexcept
    {
        if (x > 1.0)
            return 1.0 + std::tanh (x - 1.0);

        if (x < -1.0)
            return -1.0 + std::tanh (x + 1.0);

        return x;
    }

    /** The highest design cutoff as a fraction of the rate: near half the rate the stage phase
        design divides 0 by 0.
    */
    static constexpr double maximumCutoffRatio = 0.45;
};

//==============================================================================
/** A stereo four-stage ladder with feedback, make-up gain, a morph over mixes of its stage outputs,
    drive, DC offset, a one-pole allpass on the output and master/slave parameter sharing.

    Processing, per channel: u = drive x + offset - k y4[n-1], saturated (LadderDesign::saturate: linear
    within -1..1, bounded beyond); four stages y_i = b0 y_(i-1) - a1 y_i[n-1];
    the output is y_s, s the output stage, in even modes, or the morph mix c0 y0 + ... + c4 y4 in odd
    modes; it is multiplied by the make-up gain and runs through the allpass (phase only).

    The displayed response (getMagnitudeAt, getMagnitudeResponse) is that of the output stage with
    feedback and make-up: the sound of an even mode at drive 0 dB, no offset and small levels.
    The sample rate, resonance, drive, offset, make-up, allpass frequency, morph, mode and output
    stage are shared with slaves; each filter keeps its own cutoff, coefficients, weights and memory.
*/
class LadderFilter
{
public:
    LadderFilter();
    ~LadderFilter();

    void addSlave (LadderFilter* slave);
    bool isMaster() const noexcept { return master == nullptr; }

    void setSampleRate (double newSampleRate) noexcept;
    double getSampleRate() const noexcept { return block->sampleRate; }

    /** Stores the value; the allpass runs at it when in (0, 20000], else at 20000 Hz. Slaves follow. */
    void setAllpassFreq (double newFrequency) noexcept;
    double getAllpassFreq() const noexcept { return block->allpassFrequency; }
    double getAllpassCutoffInUse() const noexcept { return allpass.getCutoff(); }

    void setDrive (double newDriveDb) noexcept;
    double getDrive() const noexcept;

    void setDcOffset (double newOffset) noexcept;
    double getDcOffset() const noexcept { return block->dcOffset; }

    /** Taken when 0 to 4. */
    void setOutputStage (int newStage) noexcept;
    int getOutputStage() const noexcept { return block->outputStage; }

    /** Taken when 0 to 7: even modes output the output stage, odd modes the morph mix. */
    void setMode (int newMode) noexcept;
    int getMode() const noexcept { return block->mode; }

    /** Stores the morph and sets this filter's output weights (values below 0 extrapolate). */
    void setMorph (double newMorph) noexcept;
    double getMorph() const noexcept { return block->morph; }
    const double* getOutputWeights() const noexcept { return weights; }

    /** Make-up in percent (limited to 0..100); recomputes this filter and its slaves on request. */
    void setMakeUp (double percent, bool updateCoefficients) noexcept;
    double getMakeUp() const noexcept { return block->makeUp; }

    /** Resonance in percent: stores x = percent / 100 and r from x limited to 0..1; a value equal to
        the stored one does nothing. On request this filter and its slaves recompute.
    */
    void setResonance (double percent, bool updateCoefficients) noexcept;
    double getResonance() const noexcept { return block->resonance; }
    double getFeedbackAmount() const noexcept { return block->feedbackAmount; }

    /** A cutoff other than the stored one is limited to 20..20000 Hz; this filter recomputes. */
    void setCutoff (double newCutoff) noexcept;
    double getCutoff() const noexcept { return cutoff; }

    /** Recomputes this filter's stage coefficients, feedback gain and make-up gain. */
    void calculateCoefficients() noexcept;

    void reset() noexcept;

    /** H(z) = G^s / (1 + k z^-1 G^4) with feedback (G^s without), times the make-up gain on request;
        stage s outside 0..4 gives 0. The third flag has no effect.
    */
    Complex getTransferFunctionAt (Complex z, bool withFeedback, bool, bool withMakeUp, int stage) const noexcept;

    /** The morph mix c0 + c1 G + ... + c4 G^4 over 1 + k z^-1 G^4, times the make-up gain. */
    Complex getWeightedTransferFunctionAt (Complex z) const noexcept;

    double getMagnitudeAt (double frequency, bool withFeedback, bool unused, bool withMakeUp, int stage) const noexcept;

    void getMagnitudeResponse (
        const double* frequencies, double* magnitudes, int numBins, bool inDecibels, bool accumulate) const noexcept;

    /** Filters one stereo frame in place. */
    void getSampleFrameStereo (double* left, double* right) noexcept
    {
        *left = processChannel (*left, memory);
        *right = processChannel (*right, memory + 5);
        allpass.getSampleFrameStereo (left, right);
    }

    double b0 = 1.0, a1 = 0.0, k = 0.0;
    double getMakeUpGain() const noexcept { return makeUpGain; }

private:
    struct Parameters
    {
        double resonance = 0.0;
        double feedbackAmount = 0.0;
        double allpassFrequency = 20000.0;
        double driveFactor = 1.0;
        double makeUp = 0.0;
        double dcOffset = 0.0;
        double sampleRate = 44100.0;
        double morph = 0.0;
        int outputStage = 4;
        int mode = 0;
    };

    inline double processChannel (double in, double* y) noexcept
    {
        constexpr double antiDenormal = (double) 0.1f;
        y[0] = LadderDesign::saturate (block->driveFactor * in + block->dcOffset - k * y[4]);

        for (int i = 1; i < 5; ++i)
            y[i] = ((b0 * y[i - 1] - a1 * y[i]) + antiDenormal) - antiDenormal;

        double out;

        if ((block->mode & 1) != 0)
            out = weights[0] * y[0] + weights[1] * y[1] + weights[2] * y[2] + weights[3] * y[3] + weights[4] * y[4];
        else
            out = y[block->outputStage];

        return out * makeUpGain;
    }

    void updateThisAndSlaves() noexcept;
    void detachFromMaster() noexcept;

    double memory[10] {};
    double weights[5] { 0.0, 0.0, 0.0, 0.0, 1.0 };
    double makeUpGain = 1.0;
    double cutoff = 1000.0;
    OnePoleFilterStereo allpass;
    std::shared_ptr<Parameters> block;
    std::vector<LadderFilter*> slaves;
    LadderFilter* master = nullptr;
};

//==============================================================================
/** A mono four-stage ladder whose output is one of fifteen fixed mixes of its stage outputs, with a
    one-pole highpass at 150 Hz on the input and a drive.

    Processing: x -> highpass -> times the drive factor -> u = saturate (x - k y4[n-1]) -> four stages;
    the output is c0 y0 + ... + c4 y4. getMagnitudeAt gives the highpass times the weighted mix with
    feedback: the sound at drive 0 dB and small levels.

    Modes (c0..c4): 0 flat; 1-4 lowpass of 1-4 stages; 5-8 highpass of 1-4 stages; 9-14 band-passes.
*/
class TeeBeeFilter
{
public:
    TeeBeeFilter();

    void setSampleRate (double newSampleRate) noexcept;
    double getSampleRate() const noexcept { return sampleRate; }

    /** Drive in dB; the factor is 10^(dB/20). Non-finite values are ignored. */
    void setDrive (double newDriveDb) noexcept;
    double getDrive() const noexcept { return driveDb; }

    /** Taken when 0 to 14; sets the output weights. */
    void setMode (int newMode) noexcept;
    int getMode() const noexcept { return mode; }
    const double* getOutputWeights() const noexcept { return weights; }

    /** Cutoff in Hz, limited to 20..20000 (designed below 0.45 fs); recomputes. */
    void setCutoff (double newCutoff) noexcept;
    double getCutoff() const noexcept { return cutoff; }

    /** Resonance in percent; r from the value limited to 0..100 %. Recomputes. */
    void setResonance (double percent) noexcept;
    double getResonance() const noexcept { return resonance; }

    void reset() noexcept;

    /** The highpass times (c0 + c1 G + ... + c4 G^4) / (1 + k z^-1 G^4). */
    Complex getTransferFunctionAt (Complex z) const noexcept;
    double getMagnitudeAt (double frequency) const noexcept;

    inline double getSample (double in) noexcept
    {
        constexpr double antiDenormal = (double) 0.1f;
        y[0] = LadderDesign::saturate (driveFactor * highpass.getSample (in) - k * y[4]);

        for (int i = 1; i < 5; ++i)
            y[i] = ((b0 * y[i - 1] - a1 * y[i]) + antiDenormal) - antiDenormal;

        return weights[0] * y[0] + weights[1] * y[1] + weights[2] * y[2] + weights[3] * y[3] + weights[4] * y[4];
    }

    double b0 = 1.0, a1 = 0.0, k = 0.0;

private:
    void calculateCoefficients() noexcept;

    double y[5] {};
    double weights[5] { 0.0, 0.0, 0.0, 0.0, 1.0 };
    double driveFactor = 1.0;
    double cutoff = 1000.0;
    double driveDb = 0.0;
    double resonance = 0.0;
    double feedbackAmount = 0.0;
    double sampleRate = 44100.0;
    double twoPiOverRate = 0.00014247585730565955;
    int mode = 4;
    OnePoleFilter highpass;
};

} // namespace Dravo
