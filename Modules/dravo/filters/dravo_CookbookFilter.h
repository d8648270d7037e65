#pragma once

namespace Dravo
{

/** The magnitude of a biquad in the stage convention, y = b0 x + b1 x1 + b2 x2 + a1 y1 + a2 y2. */
class BiquadDesigner
{
public:
    /** |H| at a frequency (Hz) for a sample rate (Hz). */
    static double getBiquadMagnitudeAt (const double& b0,
                                        const double& b1,
                                        const double& b2,
                                        const double& a1,
                                        const double& a2,
                                        const double& frequency,
                                        const double& sampleRate);
};

//==============================================================================
/** One biquad designed by the Audio EQ Cookbook formulas, run as a cascade of 1 to 5 identical stages.

    The coefficients keep the cookbook's signs, y = b0 x + b1 x1 + b2 x2 - a1 y1 - a2 y2, with a1, a2,
    b0, b1, b2 divided by a0 and a0 kept as computed. Modes: 0 pass-through, 1 lowpass (and every
    number outside 0..9), 2 highpass, 3 bandpass (peak gain Q), 4 bandpass (0 dB peak), 5 notch,
    6 allpass, 7 peaking, 8 low shelf, 9 high shelf. Frequencies above 0.4995 fs are designed at
    0.4995 fs (the stored value stays). Changing the mode, rate or a setting keeps the state; changing
    the number of stages clears it.
*/
class CookbookFilter
{
public:
    enum modes
    {
        BYPASS = 0,
        LOWPASS,
        HIGHPASS,
        BANDPASS_CONST_SKIRT,
        BANDPASS_CONST_PEAK,
        BANDREJECT,
        ALLPASS,
        PEAK,
        LOW_SHELF,
        HIGH_SHELF
    };

    static constexpr int maxNumStages = 5;

    CookbookFilter();
    ~CookbookFilter() = default;

    /** Stores a finite rate above 0; recomputes the period and the coefficients in any case. */
    void setSampleRate (double newSampleRate) noexcept;

    /** Stores any mode and recomputes. */
    void setMode (int newMode) noexcept;

    /** Takes 1 to 5 stages; clears the state in any case. */
    void setNumStages (int newNumStages) noexcept;

    /** Stores a finite frequency above 0 Hz and recomputes; other values are ignored. */
    void setFrequency (double newFrequency) noexcept;

    /** Stores a finite Q above 0 and recomputes; other values are ignored. */
    void setQ (double newQ) noexcept;

    /** Sets the cookbook's A = 10^(dB / 40) for the peaking and shelving modes and recomputes; gains
        whose A is not a finite number above 0 are ignored.
    */
    void setGain (double newGainInDecibels) noexcept;

    /** Clears the state of every stage. */
    void resetBuffers() noexcept;

    /** Runs one sample through the stages in use. */
    inline double getSample (double in) noexcept
    {
        double x = in;

        for (int i = 0; i < numStages; ++i)
        {
            double* s = state[i];
            const double y = b0 * x + b1 * s[0] + b2 * s[1] - a1 * s[2] - a2 * s[3];
            s[1] = s[0];
            s[0] = x;
            s[3] = s[2];
            s[2] = y;
            x = y;
        }

        return x;
    }

    int getMode() const noexcept { return mode; }
    int getNumStages() const noexcept { return numStages; }
    double getFrequency() const noexcept { return frequency; }
    double getQ() const noexcept { return q; }
    double getGainFactor() const noexcept { return gainFactor; }
    double getSampleRate() const noexcept { return sampleRate; }

    double a0 = 1.0, a1 = 0.0, a2 = 0.0, b0 = 1.0, b1 = 0.0, b2 = 0.0;

private:
    void calcCoeffs() noexcept;

    int numStages = 2;
    int mode = LOWPASS;
    double frequency = 1000.0;
    double q = 1.0;
    double gainFactor = 1.0;
    double sampleRate = 44100.0;
    double samplePeriod = 1.0 / 44100.0;
    double state[maxNumStages][4] = {}; // x1, x2, y1, y2 per stage
};

//==============================================================================
/** A first-order lowpass and a first-order highpass merged into one biquad (stage convention) for a
    stereo signal; a cutoff of 0 switches its section off.
*/
class LowpassHighpassStereo
{
public:
    LowpassHighpassStereo();
    ~LowpassHighpassStereo() = default;

    /** Stores a finite rate above 0; recomputes the period and the coefficients in any case. */
    void setSampleRate (double newSampleRate) noexcept;

    /** 0 to 20000 Hz is taken; any other value stores 20000 Hz (the lowpass open); NaN is ignored. */
    void setLpfCutoff (double newCutoff) noexcept;

    /** 0 to 20000 Hz is taken; below stores 0 (off), above 20000 Hz; NaN is ignored. */
    void setHpfCutoff (double newCutoff) noexcept;

    void calcCoeffs() noexcept;

    void resetBuffers() noexcept { biquad.reset(); }

    /** Filters one frame in place. */
    inline void getSampleFrameStereo (double* left, double* right) noexcept
    {
        biquad.getSampleFrameStereo (left, right);
    }

    double getLpfCutoff() const noexcept { return lpfCutoff; }
    double getHpfCutoff() const noexcept { return hpfCutoff; }

    /** The merged biquad (stage convention) and the memory of both channels. */
    BiquadStereoDF1 biquad;

private:
    double lpfCutoff = 20000.0;
    double hpfCutoff = 0.0;
    double sampleRate = 44100.0;
    double samplePeriod = 1.0 / 44100.0;
};

} // namespace Dravo
