#pragma once

namespace Dravo
{

/** A fractional delay line tuned by a frequency: the delay is half a period of it, at most the
    capacity minus 2 samples. getSample() returns the input delayed, read between two buffer entries
    with the fractional weight.

    The buffer is allocated without throwing; when that fails the filter outputs 0 and touches no
    buffer.
*/
class CombFilter
{
public:
    /** Allocates capacity + 2 samples (a capacity below 1 counts as 1) and sets 1000 Hz at 44100 Hz. */
    explicit CombFilter (int capacity);
    ~CombFilter();

    /** Stores a finite rate above 0.01 Hz and recomputes the delay; other values are ignored. */
    void setSampleRate (double newSampleRate) noexcept;

    /** Stores a finite frequency above 0 Hz and recomputes the delay; other values are ignored. */
    void setFrequency (double newFrequency) noexcept;

    /** Methods 0 to 5 go to the interpolator; other values are ignored. */
    void setInterpolationMethod (int newMethod) noexcept;

    /** Clears the state, the interpolator and capacity + 1 buffer entries. */
    void clearBuffer() noexcept;

    /** Recomputes the delay, the fractional weight and the read position from the write position. */
    void setupDelayInSamples() noexcept;

    /** Writes one sample and returns the delayed one. */
    inline double getSample (double in) noexcept
    {
        if (buffer == nullptr)
            return 0.0;

        buffer[writePosition] = in;

        if (writePosition == 0)
            buffer[capacity] = in; // the copy that the read one past the end sees

        const double out =
            (1.0 - fractionalWeight) * buffer[readPosition] + fractionalWeight * buffer[readPosition + 1];

        if (++writePosition >= capacity)
            writePosition = 0;

        if (++readPosition >= capacity)
            readPosition = 0;

        return out;
    }

    bool hasBuffer() const noexcept { return buffer != nullptr; }
    int getCapacity() const noexcept { return capacity; }
    int getReadPosition() const noexcept { return readPosition; }
    int getWritePosition() const noexcept { return writePosition; }
    double getDelayInSamples() const noexcept { return delayInSamples; }
    double getFractionalWeight() const noexcept { return fractionalWeight; }
    double getFrequency() const noexcept { return frequency; }
    double getSampleRate() const noexcept { return sampleRate; }
    int getInterpolationMethod() const noexcept { return interpolator.getInterpolationMethod(); }

private:
    int writePosition = 0;
    int readPosition = 0;
    double* buffer = nullptr;
    int capacity = 1;
    double state = 0.0;
    double fractionalWeight = 0.0;
    double delayInSamples = 0.0;
    double frequency = 1000.0;
    double parameter0 = 0.0; // three values without a role in this class: kept as constructed
    double parameter1 = 1.0;
    double sampleRate = 44100.0;
    double parameter2 = 1.0;
    Interpolator interpolator;

    JUCE_DECLARE_NON_COPYABLE (CombFilter)
};

//==============================================================================
/** Up to 24 identical allpass stages in series (stage convention), one channel. Modes: 0 pass-through,
    1 first order, 2 second order (Q); reset() and getSample() run the state. Frequencies above 0.4995 fs are designed at 0.4995 fs and Q
    below 0.001 at 0.001 (the stored values stay).
*/
class AllpassChain : public BiquadBase
{
public:
    static constexpr int maxNumStages = 24;

    AllpassChain();

    /** Stores a finite rate above 0 and its reciprocal; other values are ignored. */
    void setSampleRate (double newSampleRate, bool updateCoefficients = true) noexcept;

    /** Modes 0, 1 and 2 are stored, others ignored. */
    void setMode (int newMode, bool updateCoefficients = true) noexcept;

    /** Stores the frequency limited to 2..20000 Hz (NaN is ignored). */
    void setFrequency (double newFrequency, bool updateCoefficients = true) noexcept;

    /** Stores Q, values below 0 as 0 (NaN is ignored). */
    void setQ (double newQ, bool updateCoefficients = true) noexcept;

    /** Stores 0 to 24 stages; other values are ignored. */
    void setNumStages (int newNumStages) noexcept;

    void updateCoeffs() noexcept;

    /** Clears every stage's state. */
    void reset() noexcept;

    /** Runs one sample through the active stages. */
    inline double getSample (double in) noexcept
    {
        double x = in;

        for (int i = 0; i < numStages; ++i)
            x = stages[i].process (*this, x);

        return x;
    }

    int getMode() const noexcept { return mode; }
    int getNumStages() const noexcept { return numStages; }
    double getFrequency() const noexcept { return frequency; }
    double getQ() const noexcept { return q; }
    double getSampleRate() const noexcept { return sampleRate; }

private:
    BiquadStateDF1 stages[maxNumStages];
    double frequency = 1000.0;
    double q = 2.0;
    double sampleRateRec = 1.0 / 44100.0;
    double sampleRate = 44100.0;
    int mode = 1;
    int numStages = 4;
};

//==============================================================================
/** A first-order low shelf and a first-order high shelf in one biquad (stage convention), each given
    by its far-end gain and the gain at its crossover frequency (linear factors). A shelf whose gains
    cannot be built (see areGainsAllowed()) is flat. Crossovers above 0.4995 fs are designed there.
    reset() and getSample() are those of the stage.
*/
class DampingFilter : public BiquadMonoDF1
{
public:
    DampingFilter();
    ~DampingFilter() = default;

    /** Stores a finite rate above 0; recomputes the reciprocal and the coefficients in any case. */
    void setSampleRate (double newSampleRate) noexcept;

    /** Stores a finite factor. */
    void setGlobalGainFactor (double newFactor) noexcept;

    /** Stores the crossover limited to 20..20000 Hz (NaN is ignored). */
    void setLowCrossoverFreq (double newFrequency) noexcept;
    void setHighCrossoverFreq (double newFrequency) noexcept;

    /** Store a finite factor of 0 or more; other values are ignored. */
    void setLowCrossoverGainFactor (double newFactor) noexcept;
    void setLowGainFactor (double newFactor) noexcept;
    void setHighCrossoverGainFactor (double newFactor) noexcept;
    void setHighGainFactor (double newFactor) noexcept;

    /** Whether a shelf with this far-end gain and crossover gain can be built: all of |gain - 1|,
        |crossoverGain - 1| and |gain - crossoverGain| at least 1e-6, and crossoverGain strictly
        between 1 and gain.
    */
    static bool areGainsAllowed (double gain, double crossoverGain) noexcept;

    void calculateCoefficients() noexcept;

    double getGlobalGainFactor() const noexcept { return globalGainFactor; }
    double getLowCrossoverFreq() const noexcept { return lowCrossoverFreq; }
    double getHighCrossoverFreq() const noexcept { return highCrossoverFreq; }
    double getLowCrossoverGainFactor() const noexcept { return lowCrossoverGainFactor; }
    double getLowGainFactor() const noexcept { return lowGainFactor; }
    double getHighCrossoverGainFactor() const noexcept { return highCrossoverGainFactor; }
    double getHighGainFactor() const noexcept { return highGainFactor; }
    double getSampleRate() const noexcept { return sampleRate; }

private:
    double globalGainFactor = 1.0;
    double lowCrossoverFreq = 250.0;
    double lowCrossoverGainFactor = 0.5;
    double lowGainFactor = 0.25;
    double highCrossoverFreq = 4000.0;
    double highCrossoverGainFactor = 0.5;
    double highGainFactor = 0.25;
    double sampleRate = 44100.0;
    double sampleRateRec = 1.0 / 44100.0;
};

//==============================================================================
/** Turns white noise into pink noise (-3 dB per octave) with a fixed bank of six one-pole sections
    and a one-sample term (seven state values); the slope is designed for a rate of 44100 Hz.
*/
class WhiteToPinkFilter
{
public:
    WhiteToPinkFilter() = default;
    ~WhiteToPinkFilter() = default;

    void reset() noexcept { std::fill (std::begin (state), std::end (state), 0.0); }

    inline double getSample (double white) noexcept
    {
        state[0] = 0.99886 * state[0] + white * 0.0555179;
        state[1] = 0.99332 * state[1] + white * 0.0750759;
        state[2] = 0.96900 * state[2] + white * 0.1538520;
        state[3] = 0.86650 * state[3] + white * 0.3104856;
        state[4] = 0.55000 * state[4] + white * 0.5329522;
        state[5] = -0.7616 * state[5] - white * 0.0168980;
        const double pink = state[0] + state[1] + state[2] + state[3] + state[4] + state[5] + state[6] + white * 0.5362;
        state[6] = white * 0.115926;
        return pink;
    }

private:
    double state[7] = {};
};

//==============================================================================
/** The decimator's 12th-order elliptic lowpass (EllipticSubBandFilter) multiplied out into one
    direct-form filter (design convention, a[0] = 1), run in transposed direct form II.

    In double precision the expanded polynomials keep the passband ripple only up to a subdivision of
    8: larger factors are designed as 8. A subdivision of 1 or less is a pass-through. Designing
    allocates: not on the audio thread.
*/
class EllipticSubBandFilterDirectForm
{
public:
    static constexpr int order = 12;
    static constexpr double maximumSubDivision = 8.0;

    EllipticSubBandFilterDirectForm();

    /** Redesigns the coefficients; the state is kept. */
    void setSubDivision (double newSubDivision);

    void reset() noexcept { std::fill (std::begin (state), std::end (state), 0.0); }

    inline double getSample (double in) noexcept
    {
        const double y = b[0] * in + state[0];

        for (int j = 0; j < order - 1; ++j)
            state[j] = b[j + 1] * in - a[j + 1] * y + state[j + 1];

        state[order - 1] = b[order] * in - a[order] * y;
        return y;
    }

    const double* getNumerator() const noexcept { return b; }
    const double* getDenominator() const noexcept { return a; }

private:
    double state[order] = {};
    double a[order + 1] = {};
    double b[order + 1] = {};
};

} // namespace Dravo
