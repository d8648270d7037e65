#pragma once

namespace Dravo
{

/** A first-order filter (one pole, one zero) in the stage convention, one channel:
    y[n] = b0 x[n] + b1 x[n-1] + a1 y[n-1], that is H(z) = (b0 + b1 z^-1) / (1 - a1 z^-1).

    Modes: 0 pass-through, 1 lowpass (impulse-invariant pole), 2 highpass (same pole, unit gain at
    fs/2), 3 first-order allpass, 4 low shelf and 5 high shelf (bilinear, gain sqrt G at the cutoff),
    6 low shelf and 7 high shelf (allpass form). Any other mode is stored and passes the signal.

    Setters recompute the coefficients at once and never touch the filter memory. Cutoffs above
    0.4995 fs are designed at 0.4995 fs (the stored value stays).
*/
class OnePoleFilter
{
public:
    enum modes
    {
        BYPASS = 0,
        LOWPASS,
        HIGHPASS,
        ALLPASS,
        LOWSHELV_BILINEAR,
        HIGHSHELV_BILINEAR,
        LOWSHELV_ALLPASS,
        HIGHSHELV_ALLPASS
    };

    OnePoleFilter();

    /** A finite rate above 0 (Hz) is stored; others keep the old rate. Recomputes. */
    void setSampleRate (double newSampleRate) noexcept;

    /** Stores any mode and recomputes (unknown modes give pass-through coefficients). */
    void setMode (int newMode) noexcept;

    /** Stores a cutoff in (0, 20000] Hz; any other value (NaN included) stores 20000 Hz. Recomputes. */
    void setCutoff (double newCutoff) noexcept;

    /** Stores a finite linear gain above 0 and recomputes; other values are ignored. */
    void setShelvingGain (double newGain) noexcept;

    /** As setShelvingGain() with 10^(dB / 20). */
    void setShelvingGainInDecibels (double newGainDb) noexcept;

    /** Stores the three coefficients directly; nothing is recomputed. */
    void setCoefficients (double newB0, double newB1, double newA1) noexcept;

    /** Stores the previous input and the previous output. */
    void setInternalState (double newX1, double newY1) noexcept;

    /** Clears the memory. */
    void reset() noexcept { x1 = y1 = 0.0; }

    /** Recomputes b0, b1, a1 from mode, cutoff, shelving gain and sample rate. */
    void calcCoeffs() noexcept;

    /** Filters one sample. */
    inline double getSample (double in) noexcept
    {
        y1 = b0 * in + b1 * x1 + a1 * y1;
        x1 = in;
        return y1;
    }

    double getCutoff() const noexcept { return cutoff; }
    double getShelvingGain() const noexcept { return shelvingGain; }
    int getMode() const noexcept { return mode; }
    double getSampleRate() const noexcept { return sampleRate; }
    double getB0() const noexcept { return b0; }
    double getB1() const noexcept { return b1; }
    double getA1() const noexcept { return a1; }

    /** The coefficients {b0, b1, a1} of a mono mode for the given settings (T the sample period);
        the cutoff is limited to 0.4995 fs for the bilinear and allpass designs.
    */
    struct Coefficients
    {
        double b0, b1, a1;
    };
    static Coefficients designCoefficients (int mode, double cutoff, double gain, double sampleRate) noexcept;

protected:
    double x1 = 0.0, y1 = 0.0;
    double b0 = 1.0, b1 = 0.0, a1 = 0.0;
    double cutoff = 20000.0;
    double shelvingGain = 1.0;
    int mode = BYPASS;
    double sampleRate = 44100.0;
    double sampleRateRec = 1.0 / 44100.0;
};

//==============================================================================
/** The stereo sibling of OnePoleFilter: two channels sharing one coefficient set.

    Modes: 0 pass-through, 1 lowpass, 2 highpass, 3 low shelf (allpass form), 4 high shelf (allpass
    form), 5 first-order allpass; the formulas of the mono modes 0, 1, 2, 6, 7 and 3. Any other mode
    passes the signal.
*/
class OnePoleFilterStereo
{
public:
    enum modes
    {
        BYPASS = 0,
        LOWPASS,
        HIGHPASS,
        LOWSHELV,
        HIGHSHELV,
        ALLPASS
    };

    OnePoleFilterStereo() = default;

    void setSampleRate (double newSampleRate) noexcept { design.setSampleRate (newSampleRate); }
    void setMode (int newMode) noexcept;
    void setCutoff (double newCutoff) noexcept { design.setCutoff (newCutoff); }
    void setShelvingGain (double newGain) noexcept { design.setShelvingGain (newGain); }
    void setShelvingGainInDb (double newGainDb) noexcept { design.setShelvingGainInDecibels (newGainDb); }

    /** Stores the three coefficients directly; nothing is recomputed. */
    void setCoeffs (double newB0, double newB1, double newA1) noexcept { design.setCoefficients (newB0, newB1, newA1); }

    /** Stores the state: previous input and output of the left, then of the right channel. */
    void setState (double newX1L, double newY1L, double newX1R, double newY1R) noexcept;

    /** Clears the four state values. */
    void resetBuffers() noexcept { x1L = y1L = x1R = y1R = 0.0; }

    void calcCoeffs() noexcept { design.calcCoeffs(); }

    /** H(z) = (b0 + b1 / z) / (1 - a1 / z). */
    Complex getTransferFunctionAt (Complex z) const noexcept;

    /** |H| at a frequency in Hz. */
    double getMagnitudeAt (double frequency) const noexcept;

    /** Filters one frame in place. */
    inline void getSampleFrameStereo (double* left, double* right) noexcept
    {
        const double b0 = design.getB0(), b1 = design.getB1(), a1 = design.getA1();
        y1L = b0 * *left + b1 * x1L + a1 * y1L;
        x1L = *left;
        y1R = b0 * *right + b1 * x1R + a1 * y1R;
        x1R = *right;
        *left = y1L;
        *right = y1R;
    }

    double getCutoff() const noexcept { return design.getCutoff(); }
    double getShelvingGain() const noexcept { return design.getShelvingGain(); }
    int getMode() const noexcept { return mode; }
    double getSampleRate() const noexcept { return design.getSampleRate(); }
    double getB0() const noexcept { return design.getB0(); }
    double getB1() const noexcept { return design.getB1(); }
    double getA1() const noexcept { return design.getA1(); }

protected:
    double x1L = 0.0, y1L = 0.0, x1R = 0.0, y1R = 0.0;
    OnePoleFilter design; // settings, rules and coefficients in the mono numbering; its own state is unused
    int mode = BYPASS;
};

} // namespace Dravo
