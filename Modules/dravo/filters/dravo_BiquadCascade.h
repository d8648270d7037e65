#pragma once

namespace Dravo
{

/** A cascade of second-order sections in direct form I, run sample by sample in double precision.

    Per stage: y = b0 x + b1 x1 + b2 x2 - a1 y1 - a2 y2 (a0 stays 1 and enters only the magnitude
    response). The cascade owns its coefficient and state arrays; nothing is allocated after
    construction, so getSample() and reset() may run on the audio thread. Out-of-range settings are
    ignored and no errors are reported.
*/
class BiquadCascade
{
public:
    /** Allocates the given number of stages (12 when below 1), all in use and pass-through, with
        cleared state, a gain factor of 1 and a sample rate of 44100 Hz.
    */
    explicit BiquadCascade (int maximumNumberOfStages = 12);
    ~BiquadCascade();

    /** Stores a rate above 0 (Hz); the sample period becomes 1 / the stored rate in any case. The
        coefficients are not recomputed.
    */
    void setSampleRate (double newSampleRate) noexcept;

    /** Takes 0..capacity stages (other values are ignored), then clears the state of every stage. */
    void setNumStages (int newNumStages) noexcept;

    /** Sets the number of stages for a filter order ((order + 1) / 2 stages), when they fit; then
        clears the state as setNumStages() does.
    */
    void setOrder (int newOrder) noexcept;

    void setGlobalGainFactor (double newGainFactor) noexcept { gainFactor = newGainFactor; }

    /** Takes the other cascade's stage count (when it fits) and coefficients, and clears the own
        state; the gain factor and sample rate are kept.
    */
    void copySettingsFrom (const BiquadCascade* other) noexcept;

    /** Multiplies b0, b1 and b2 of every stage in use. */
    void multiplyFeedforwardCoeffsBy (double factor) noexcept;

    /** Makes every stage of the capacity pass-through (b0 = a0 = 1, all others 0). */
    void initBiquadCoeffs() noexcept;

    /** Clears the state of every stage of the capacity. */
    void reset() noexcept;

    /** Writes the cascade's magnitude (without the gain factor) at the given frequencies (Hz) to
        the bins: linear or in dB (20 log10, with -140 dB below a magnitude of 1e-7), replacing or
        accumulating (multiplying linear values, adding dB). Frequencies above half the sample rate
        give 0 (or the floor).
    */
    void getMagnitudeResponse (const double* frequencies,
                               double* magnitudes,
                               int numBins,
                               bool inDecibels = false,
                               bool accumulate = false) const noexcept;

    /** The float variant: dB floor -100 below a magnitude of 1e-5. */
    void getMagnitudeResponse (const float* frequencies,
                               float* magnitudes,
                               int numBins,
                               bool inDecibels = false,
                               bool accumulate = false) const noexcept;

    /** Filters one sample through every stage in use and returns it times the gain factor. */
    inline double getSample (double in) noexcept
    {
        // Adding and removing 0.1 rounds to a multiple of 2^-56, so decaying states reach zero instead
        // of running through denormals. The constant is the float 0.1 on purpose.
        constexpr double antiDenormal = (double) 0.1f;
        double x = in;

        for (int i = 0; i < numStages; ++i)
        {
            // The terms of the older history first: the input and the last output, which arrive last,
            // then wait for only one multiply and two adds.
            const double history = b1[i] * x1[i] + b2[i] * x2[i] - a2[i] * y2[i];
            double y = (history + b0[i] * x) - a1[i] * y1[i];
            x2[i] = x1[i];
            x1[i] = x;
            y2[i] = y1[i];
            y = (y + antiDenormal) - antiDenormal;
            y1[i] = y;
            x = y;
        }

        return x * gainFactor;
    }

    /** Decimates in place: for k = 0..numOutputs-1 the samples factor k .. factor k + factor - 1 pass
        through the stages in order (exactly as getSample() does), and samples[k] becomes the output of
        the last of them times the gain factor. Reads numOutputs * factor samples. A factor below 1
        counts as 1.
    */
    void decimateInPlace (float* samples, int numOutputs, int factor) noexcept;

    /** decimateInPlace() for a pair of cascades with the same coefficients (the left and right
        decimators of a voice), run side by side: each keeps its own state and gain factor. When the
        stage counts or coefficients differ, each cascade runs on its own.
    */
    static void decimateStereoInPlace (BiquadCascade& left,
                                       BiquadCascade& right,
                                       float* leftSamples,
                                       float* rightSamples,
                                       int numOutputs,
                                       int factor) noexcept;

    int getNumStages() const noexcept { return numStages; }
    int getMaxNumStages() const noexcept { return numStagesAllocated; }
    double getGlobalGainFactor() const noexcept { return gainFactor; }
    double getSampleRate() const noexcept { return sampleRate; }
    double getSamplePeriod() const noexcept { return samplePeriod; }

    // Coefficient and state arrays, one entry per stage of the capacity. The voice render reads and
    // writes them directly.
    double* getA0() noexcept { return a0; }
    double* getA1() noexcept { return a1; }
    double* getA2() noexcept { return a2; }
    double* getB0() noexcept { return b0; }
    double* getB1() noexcept { return b1; }
    double* getB2() noexcept { return b2; }
    const double* getA0() const noexcept { return a0; }
    const double* getA1() const noexcept { return a1; }
    const double* getA2() const noexcept { return a2; }
    const double* getB0() const noexcept { return b0; }
    const double* getB1() const noexcept { return b1; }
    const double* getB2() const noexcept { return b2; }
    double* getX1() noexcept { return x1; }
    double* getX2() noexcept { return x2; }
    double* getY1() noexcept { return y1; }
    double* getY2() noexcept { return y2; }

protected:
    template <int stages>
    void decimateWithStages (float* samples, int numOutputs, int factor) noexcept;

    template <int stages>
    static void decimateStereoWithStages (BiquadCascade& left,
                                          BiquadCascade& right,
                                          float* leftSamples,
                                          float* rightSamples,
                                          int numOutputs,
                                          int factor) noexcept;

    bool hasSameCoefficientsAs (const BiquadCascade& other) const noexcept;

    template <typename FloatType>
    void computeMagnitudeResponse (const FloatType* frequencies,
                                   FloatType* magnitudes,
                                   int numBins,
                                   bool inDecibels,
                                   bool accumulate,
                                   double threshold,
                                   double floorDecibels,
                                   bool useSamplePeriod) const noexcept;

    int numStages = 0;
    int numStagesAllocated = 0;
    double gainFactor = 1.0;

    double* a0 = nullptr;
    double* a1 = nullptr;
    double* a2 = nullptr;
    double* b0 = nullptr;
    double* b1 = nullptr;
    double* b2 = nullptr;
    double* x1 = nullptr;
    double* x2 = nullptr;
    double* y1 = nullptr;
    double* y2 = nullptr;
    double* g1 = nullptr; // kept for the other stage topologies; cleared with the history
    double* g2 = nullptr;
    std::unique_ptr<double[]> storage; // all twelve arrays, one block

    double sampleRate = 44100.0;
    double samplePeriod = 1.0 / 44100.0;

private:
    JUCE_DECLARE_NON_COPYABLE (BiquadCascade)
};

} // namespace Dravo
