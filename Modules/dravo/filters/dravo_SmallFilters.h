#pragma once

namespace Dravo
{

// Small filters with setters that recompute at once. One-pole sections and the fixed biquads and
// third-order forms add their feedback terms: y = sum b_i x[n-i] + sum a_i y[n-i]. Lowpass cutoffs
// outside their range store 20000 Hz (the filter open); highpass cutoffs and corners below their range
// store the lower limit, above it 20000 Hz. NaN settings are ignored.

/** A one-pole lowpass and a one-pole highpass in series. */
class TwoPoleBandpass
{
public:
    TwoPoleBandpass();
    ~TwoPoleBandpass() = default;

    /** Takes a finite rate above 0.01 Hz; recomputes both sections in any case. */
    void setSampleRate (double newSampleRate) noexcept;

    /** 0 to 20000 Hz is taken, any other value stores 20000 Hz. */
    void setLpfCutoff (double newCutoff) noexcept;

    /** 0 to 20000 Hz is taken; below stores 0, above 20000 Hz. */
    void setHpfCutoff (double newCutoff) noexcept;

    double getLpfCutoff() const noexcept { return lpfCutoff; }
    double getHpfCutoff() const noexcept { return hpfCutoff; }

    void calcCoeffs() noexcept;

    void resetBuffers() noexcept { std::fill (std::begin (memory), std::end (memory), 0.0); }

    inline double getSample (double in) noexcept
    {
        const double low = lpfB0 * in + lpfB1 * memory[0] + lpfA1 * memory[1];
        memory[0] = in;
        memory[1] = low;
        const double high = hpfB0 * low + hpfB1 * memory[2] + hpfA1 * memory[3];
        memory[2] = low;
        memory[3] = high;
        return high;
    }

    double getSampleRate() const noexcept { return sampleRate; }

private:
    double sampleRate = 44100.0;
    double sampleRateRec = 1.0 / 44100.0;
    double lpfCutoff = 20000.0;
    double hpfCutoff = 0.0;

public:
    double lpfB0 = 1.0, lpfB1 = 0.0, lpfA1 = 0.0;
    double hpfB0 = 1.0, hpfB1 = 0.0, hpfA1 = 0.0;

private:
    double memory[4] = {}; // lowpass x1, y1, highpass x1, y1
};

//==============================================================================
/** A one-pole lowpass and a one-pole highpass folded into one biquad; a cutoff of 0 switches its
    section off.
*/
class LowpassHighpass
{
public:
    LowpassHighpass() = default;
    ~LowpassHighpass() = default;

    /** A finite positive rate replaces the stored one; recomputes in any case. */
    void setSampleRate (double newSampleRate) noexcept;

    /** 0 to 20000 Hz is taken, any other value stores 20000 Hz. */
    void setLowpassCutoff (double newCutoff) noexcept;

    /** 0 to 20000 Hz is taken; below stores 0 (off), above 20000 Hz. */
    void setHighpassCutoff (double newCutoff) noexcept;

    double getLowpassCutoff() const noexcept { return lpfCutoff; }
    double getHighpassCutoff() const noexcept { return hpfCutoff; }

    void calcCoeffs() noexcept;

    void resetBuffers() noexcept { biquad.reset(); }

    inline double getSample (double in) noexcept { return biquad.getSample (in); }

    /** The coefficients (stage convention) and the memory. */
    BiquadMonoDF1 biquad = makeDefaultBiquad();

private:
    // The coefficients of 20000 Hz and 20 Hz at 44100 Hz.
    static BiquadMonoDF1 makeDefaultBiquad() noexcept
    {
        BiquadMonoDF1 b;
        b.setCoefficients (0.9407873480931244, -0.9407873480931244, 0.0, 1.0550267968486169, -0.05770758471391141);
        return b;
    }

    double lpfCutoff = 20000.0;
    double hpfCutoff = 20.0;
    double sampleRateRec = 1.0 / 44100.0;
};

//==============================================================================
/** A lowpass, a highpass and a first-order allpass folded into one third-order direct form. Settings
    are single precision. Allpass frequencies above 0.4995 fs are designed there.
*/
class LpfHpfApf
{
public:
    LpfHpfApf();
    ~LpfHpfApf() = default;

    /** A finite positive rate is stored; recomputes in any case. */
    void setSampleRate (float newSampleRate) noexcept;

    /** 0 to 20000 Hz is taken, any other value stores 20000 Hz. */
    void setLowpassCutoff (float newCutoff) noexcept;

    /** 0 to 20000 Hz is taken; below stores 0 (off), above 20000 Hz. */
    void setHighpassCutoff (float newCutoff) noexcept;

    /** Negative values store 20000 Hz, larger ones are limited to 20000 Hz. */
    void setAllpassFrequency (float newFrequency) noexcept;

    void calcCoeffs() noexcept;

    void resetBuffers() noexcept { std::fill (std::begin (memory), std::end (memory), 0.0); }

    inline double getSample (double in) noexcept
    {
        const double y = b0 * in + b1 * memory[0] + b2 * memory[1] + b3 * memory[2] + a1 * memory[3] + a2 * memory[4]
                         + a3 * memory[5];
        memory[2] = memory[1];
        memory[1] = memory[0];
        memory[0] = in;
        memory[5] = memory[4];
        memory[4] = memory[3];
        memory[3] = y;
        return y;
    }

    float getLowpassCutoff() const noexcept { return lpfCutoff; }
    float getHighpassCutoff() const noexcept { return hpfCutoff; }
    float getAllpassFrequency() const noexcept { return apfFrequency; }

private:
    double memory[6] = {}; // x1, x2, x3, y1, y2, y3

public:
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, b3 = 0.0, a1 = 0.0, a2 = 0.0, a3 = 0.0;

private:
    double sampleRateRec = 1.0 / 44100.0;
    float lpfCutoff = 20000.0f;
    float hpfCutoff = 0.0f;
    float apfFrequency = 20000.0f;
    float sampleRate = 44100.0f;
};

//==============================================================================
/** Low and high first-order shelves (gains in dB, corner frequencies in Hz) folded into one biquad.
    Corners above 0.4995 fs are designed there.
*/
class ToneControl
{
public:
    ToneControl();
    ~ToneControl() = default;

    /** A finite positive rate is stored; recomputes in any case. */
    void setSampleRate (double newSampleRate) noexcept;

    /** 20 to 20000 Hz is taken; below stores 20 Hz, above 20000 Hz. */
    void setLowCornerFreq (double newFrequency) noexcept;
    void setHighCornerFreq (double newFrequency) noexcept;

    /** Finite gains in dB, no limit. */
    void setLowGain (double newGain) noexcept;
    void setHighGain (double newGain) noexcept;

    void calcLowShelfCoeffs() noexcept;
    void calcHighShelfCoeffs() noexcept;

    /** The product of the two shelves. */
    void calcBiquadCoeffs() noexcept;

    void resetBuffers() noexcept { biquad.reset(); }

    inline double getSample (double in) noexcept { return biquad.getSample (in); }

    double getLowCornerFreq() const noexcept { return lowCornerFreq; }
    double getHighCornerFreq() const noexcept { return highCornerFreq; }
    double getLowGain() const noexcept { return lowGain; }
    double getHighGain() const noexcept { return highGain; }

    /** The product of the shelves (stage convention) and its memory. */
    BiquadMonoDF1 biquad;
    double lowB0 = 1.0, lowB1 = 0.0, lowA1 = 0.0;
    double highB0 = 1.0, highB1 = 0.0, highA1 = 0.0;

private:
    double lowCornerFreq = 100.0;
    double lowGain = 0.0;
    double highCornerFreq = 8000.0;
    double highGain = 0.0;
    double sampleRate = 44100.0;
    double sampleRateRec = 1.0 / 44100.0;
};

//==============================================================================
/** A one-pole smoother with a time constant in milliseconds: y = (1 - c) x + c y1. */
class LeakyIntegrator
{
public:
    LeakyIntegrator() = default;
    ~LeakyIntegrator() = default;

    /** A finite positive rate is stored and the coefficient recomputed; others are ignored. */
    void setSampleRate (double newSampleRate) noexcept;

    /** Milliseconds; ignored when negative, not finite or unchanged. */
    void setTimeConstant (double newTimeConstant) noexcept;

    /** c = exp (-1 / (0.001 fs tau)) for tau > 0, 0 for tau = 0. */
    void calculateCoefficient() noexcept;

    void reset() noexcept { y1 = 0.0; }

    inline double getSample (double in) noexcept
    {
        y1 = (1.0 - c) * in + c * y1;
        return y1;
    }

    /** The factor that scales the peak of the impulse response of two leaky integrators in series
        (time constants in milliseconds) to 1. Negative or non-finite times and rates of 0 or less
        give 1.
    */
    static double getNormalizer (double tau1, double tau2, double fs) noexcept;

    double getCoefficient() const noexcept { return c; }
    double getTimeConstant() const noexcept { return tau; }

private:
    double c = 0.9977349953069204;
    double y1 = 0.0;
    double sampleRate = 44100.0;
    double tau = 10.0;
};

//==============================================================================
/** A direct-form filter of fixed order: the first coefficient array is the numerator b, the second the
    denominator a with a leading 1, y[n] = sum b[j] x[n-j] - sum (j >= 1) a[j] y[n-j] (the form that
    biquadCascadeToDirectForm() writes). Runs in transposed direct form II. Allocates in the
    constructor only.
*/
class DirectFormFilter
{
public:
    /** An order below 0 counts as 0. */
    explicit DirectFormFilter (int order);
    ~DirectFormFilter() = default;

    /** initializeCoefficients(), then copies elements 0..order of both arrays when order lies from 0 to
        the filter's order; otherwise nothing is copied.
    */
    void setCoefficients (const double* numerator, const double* denominator, int order) noexcept;

    /** Element 0 of both arrays 1, the others 0: a pass-through. */
    void initializeCoefficients() noexcept;

    void reset() noexcept;

    inline double getSample (double in) noexcept
    {
        double* s = memory.get();
        const double y = b[0] * in + s[0];

        for (int j = 0; j < filterOrder - 1; ++j)
            s[j] = b[j + 1] * in - a[j + 1] * y + s[j + 1];

        if (filterOrder > 0)
            s[filterOrder - 1] = b[filterOrder] * in - a[filterOrder] * y;

        return y;
    }

    int getOrder() const noexcept { return filterOrder; }
    const double* getNumerator() const noexcept { return b.get(); }
    const double* getDenominator() const noexcept { return a.get(); }

private:
    std::unique_ptr<double[]> memory, b, a;
    int givenOrder, filterOrder;

    JUCE_DECLARE_NON_COPYABLE (DirectFormFilter)
};

//==============================================================================
/** The memory of an elliptic quarter-band lowpass: twelve values, cleared on construction and reset. */
class EllipticQuarterBandFilter
{
public:
    EllipticQuarterBandFilter() { reset(); }

    void reset() noexcept { std::fill (std::begin (memory), std::end (memory), 0.0); }

    const double* getMemory() const noexcept { return memory; }

private:
    double memory[12];
};

} // namespace Dravo
