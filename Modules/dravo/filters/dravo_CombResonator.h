#pragma once

namespace Dravo
{

/** A tuned comb filter whose feedback decays in a given time, separately in a low, a mid and a high
    band: a damping filter in the loop sets the decay, a second one after the loop corrects the level.
    It resonates on every harmonic of its frequency or, with the feedback inverted at half the delay,
    on the odd harmonics only.

    Processing: y = x + loop (delayed y); the output is the correction filter applied to y. Decay times
    and scales are stored as given; the set-up uses times of at least 1e-3 s (0 would divide by zero).
*/
class CombResonator : public CombFilter
{
public:
    explicit CombResonator (int capacity);

    void setFrequency (double newFrequency) noexcept;
    double getResonatorFrequency() const noexcept { return resonatorFrequency; }
    void setSampleRate (double newSampleRate) noexcept;
    void setOddOnlyMode (bool shouldBeOddOnly) noexcept;

    void setDecayTime (double seconds) noexcept;
    void setHighDecayScale (double scale) noexcept;
    void setLowDecayScale (double scale) noexcept;
    void setHighCrossoverFreq (double frequency) noexcept;
    void setLowCrossoverFreq (double frequency) noexcept;

    void setupDelayInSamples() noexcept;
    void setupFilters() noexcept;
    void clearBuffer() noexcept;

    const DampingFilter& getLoopFilter() const noexcept { return loopFilter; }
    const DampingFilter& getCorrectionFilter() const noexcept { return correctionFilter; }

    /** The shortest time (s) the set-up uses for the decay time and the band decay times. */
    static constexpr double minimumDecayTime = 1.0e-3;

    inline double getSample (double in) noexcept
    {
        constexpr double antiDenormal = (double) 0.1f;
        double y = in + loopFilter.getSample (feedback);
        y = (y + antiDenormal) - antiDenormal;
        feedback = CombFilter::getSample (y);
        return correctionFilter.getSample (y);
    }

private:
    bool setIfNotNegative (double value, double& target) noexcept;

    double decayTime = 3.0, highDecayScale = 0.25, lowDecayScale = 2.0;
    double highCrossover = 4000.0, lowCrossover = 250.0;
    bool oddOnly = false;
    double resonatorFrequency = 1000.0;
    double feedback = 0.0;
    DampingFilter loopFilter, correctionFilter;
};

} // namespace Dravo
