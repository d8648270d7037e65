#pragma once

namespace Dravo
{

/** Up to two cascaded biquad stages designed together from one mode, frequency, Q, gain and morph.

    Modes: 0 pass-through; 1 one-pole lowpass; 2 and 4 biquad lowpass; 3 biquad lowpass then one-pole
    lowpass; 5 one-pole highpass; 6 and 8 biquad highpass; 7 biquad highpass then one-pole highpass;
    9 bandpass (peak gain Q); 10 notch; 11 peaking; 12 and 14 first-order low and high shelf; 13 and 15
    second-order low and high shelf; 16 first-order allpass; 17 biquad allpass; 18 and 19 pass-through;
    20 a resonant section whose zeros morph from lowpass (-1) to highpass (+1), scaled so that the
    magnitude at the frequency equals Q. Any other mode is pass-through.

    With two stages on, the response is the square of one stage's, and Q or the gain is split between
    the stages (square roots) so that the whole keeps the resonance or boost of the setting.

    Coefficients use the stage convention, y = b0 x + b1 x1 + b2 x2 + a1 y1 + a2 y2. Frequencies are
    designed inside 1 Hz .. 0.4995 fs (the stored value stays as set), so every design is stable.

    A master shares its sample rate, mode, Q, gain, morph and two-stage setting with its slaves; each
    filter keeps its own frequency, coefficients, state and output gain factor. A change of a shared
    setting on the master recomputes the master and every slave. A slave that is destroyed first leaves
    its master's list; slaves outliving their master keep a copy of the shared settings.
*/
class FourPoleFilter
{
public:
    FourPoleFilter();
    ~FourPoleFilter();

    /** A rate above 0 becomes the shared rate; this filter and its slaves are recomputed. */
    void setSampleRate (double newSampleRate) noexcept;
    double getSampleRate() const noexcept { return block->sampleRate; }

    /** Stores the shared mode, copies this filter's two-stage flag into every slave and recomputes
        them all. The state is kept.
    */
    void setMode (int newMode) noexcept;
    int getMode() const noexcept { return block->mode; }

    /** Stores the shared setting, clears the state of this filter and its slaves and recomputes them. */
    void useTwoStages (bool shouldUseTwoStages) noexcept;
    bool usesTwoStages() const noexcept { return twoStages; }

    /** This filter's own frequency (Hz); only this filter is recomputed. Non-finite values are ignored. */
    void setFrequency (double newFrequency) noexcept;
    double getFrequency() const noexcept { return frequency; }

    /** Q of 0.1 or more (smaller or non-finite values are ignored); recomputes this filter and slaves. */
    void setQ (double newQ) noexcept;
    double getQ() const noexcept { return block->q; }

    /** Gain in dB of the peaking and shelving modes; recomputes this filter and its slaves. */
    void setGain (double newGainDb) noexcept;
    double getGain() const noexcept { return block->gainDb; }

    /** Morph of mode 20, limited to -1..+1; recomputes this filter and its slaves. */
    void setMorph (double newMorph) noexcept;
    double getMorph() const noexcept { return block->morph; }

    /** |H| at a frequency (Hz): stage 1, times stage 2 with two stages, times the output gain factor. */
    double getMagnitudeAt (double frequencyHz) const noexcept;

    /** H (z) of the whole filter: output gain factor times stage 1, times stage 2 with two stages. */
    Complex getTransferFunctionAt (Complex z) const noexcept;

    /** The display response: dB (-120 below a magnitude of 1e-6) or linear; accumulate adds in dB and
        multiplies when linear. Nothing happens for fewer than 1 bin.
    */
    void getMagnitudeResponse (
        const double* frequencies, double* magnitudes, int numBins, bool inDecibels, bool accumulate) const noexcept;

    /** Clears the state of both stages and both channels. */
    void reset() noexcept;

    /** Clears the state of stage 2 only. */
    void resetBuffersStage2() noexcept;

    /** Makes another filter a slave of this one. Null, this filter, a filter that already is a slave
        or has slaves of its own are ignored.
    */
    void addSlave (FourPoleFilter* slave);

    bool isMaster() const noexcept { return master == nullptr; }

    /** Runs one sample of channel 0 (left). */
    double getSample (double in) noexcept { return processChannel (in, 0); }

    /** Runs one stereo frame in place (channel 0 left, channel 1 right). */
    void processFrame (double& left, double& right) noexcept
    {
        left = processChannel (left, 0);
        right = processChannel (right, 1);
    }

    /** Stage 1 and stage 2 coefficients, stage convention. */
    double a1[2] { 0.0, 0.0 }, a2[2] { 0.0, 0.0 }, b0[2] { 1.0, 1.0 }, b1[2] { 0.0, 0.0 }, b2[2] { 0.0, 0.0 };

    double getOutputGainFactor() const noexcept { return outputGain; }

private:
    struct Parameters
    {
        double sampleRate = 44100.0;
        double samplePeriod = 1.0 / 44100.0;
        double q = 0.7071067811865476;
        double gainDb = 0.0;
        double gainFactor = 1.0;
        double morph = -1.0;
        int mode = 0;
        bool twoStages = false;
    };

    inline double runStage (int stage, int channel, double x) noexcept
    {
        constexpr double antiDenormal = (double) 0.1f;
        double* s = state + stage * 8 + channel * 4;
        double y = b0[stage] * x + b1[stage] * s[0] + b2[stage] * s[1] + a1[stage] * s[2] + a2[stage] * s[3];
        y = (y + antiDenormal) - antiDenormal;
        s[1] = s[0];
        s[0] = x;
        s[3] = s[2];
        s[2] = y;
        return y;
    }

    inline double processChannel (double in, int channel) noexcept
    {
        double y = runStage (0, channel, in);

        if (twoStages)
            y = runStage (1, channel, y);

        return y * outputGain;
    }

    void calculateCoefficients() noexcept;
    Complex getStageResponse (int stage, Complex zInverse) const noexcept;
    void updateThisAndSlaves() noexcept;
    void setStage (int stage, double na1, double na2, double nb0, double nb1, double nb2) noexcept;
    void detachFromMaster() noexcept;

    double state[16] {};
    double outputGain = 1.0;
    double frequency = 1000.0;
    bool twoStages = false;
    std::shared_ptr<Parameters> block;
    std::vector<FourPoleFilter*> slaves;
    FourPoleFilter* master = nullptr;
};

} // namespace Dravo
