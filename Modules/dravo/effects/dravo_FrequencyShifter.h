#pragma once

namespace Dravo
{

/** Moves every frequency of a signal by a fixed number of hertz with Weaver's single-sideband method:
    the input is multiplied by a cosine and a sine at the first carrier, both products are lowpassed at
    a quarter of the sample rate by a steep elliptic half-band filter, and the branches are multiplied
    by the second quadrature pair (d above the first) and summed, so that a partial at f comes out at
    f + d. Partials pushed below 0 Hz or above half the rate fold back.

    The filters are designed in the constructor (allocating); after that nothing allocates.
*/
class FrequencyShifter
{
public:
    FrequencyShifter();
    ~FrequencyShifter() = default;

    /** Designs the elliptic half-band lowpass (12 biquad stages) into the filter. */
    static void designHalfbandFilter (EngineersFilter& filter);

    /** Hz, positive or negative; stores the shift and calls setupOscillators(). NaN and infinities
        are ignored.
    */
    void setFrequencyShift (double newShift) noexcept;

    /** Ignored unless positive and finite; the oscillators keep their frequencies (call
        setupOscillators() to move the carriers to a quarter of the new rate).
    */
    void setSampleRate (double newSampleRate) noexcept;

    /** Sets the four carrier frequencies from the shift and the rate and restarts the oscillators. */
    void setupOscillators() noexcept;

    /** Clears both filters; the oscillators keep running. */
    void reset() noexcept;

    inline double getSample (double in) noexcept
    {
        const double c1 = cosine1.getSample(), s1 = sine1.getSample();
        const double c2 = cosine2.getSample(), s2 = sine2.getSample();
        const double a = filterCos.getSample (in * c1);
        const double b = filterSin.getSample (in * s1);
        return 2.0 * (a * c2 + b * s2);
    }

    double getFrequencyShift() const noexcept { return shift; }
    double getSampleRate() const noexcept { return sampleRate; }
    /** The first pair (index 0 cosine, 1 sine) and the second pair (2 cosine, 3 sine). */
    const SineOscillator& getOscillator (int index) const noexcept;
    const EngineersFilter& getFilter (int branch) const noexcept { return branch == 0 ? filterCos : filterSin; }

private:
    double shift = 0.0;
    double sampleRate = 44100.0;
    EngineersFilter filterCos, filterSin;
    SineOscillator cosine1, sine1, cosine2, sine2;

    JUCE_DECLARE_NON_COPYABLE (FrequencyShifter)
};

//==============================================================================
/** Two frequency shifters, one per channel, with shared settings. */
class FrequencyShifterStereo
{
public:
    FrequencyShifterStereo() = default;

    void setFrequencyShift (double newShift) noexcept;
    /** Both shifters take the rate and move their carriers to it. */
    void setSampleRate (double newSampleRate) noexcept;
    void reset() noexcept;

    inline void getSampleFrameStereo (double* left, double* right) noexcept
    {
        *left = shifterL.getSample (*left);
        *right = shifterR.getSample (*right);
    }

    const FrequencyShifter& getShifter (int channel) const noexcept { return channel == 0 ? shifterL : shifterR; }

private:
    FrequencyShifter shifterL, shifterR;
};

//==============================================================================
/** The frequency shifter's half-band lowpass as three 8th-order direct-form sections in series
    (stages 1-4, 5-8 and 9-12 of the cascade multiplied out).
*/
class FreqShifterHalfbandFilter
{
public:
    FreqShifterHalfbandFilter();

    void reset() noexcept;

    inline double getSample (double in) noexcept
    {
        return section3.getSample (section2.getSample (section1.getSample (in)));
    }

    const DirectFormFilter& getSection (int index) const noexcept
    {
        return index == 0 ? section1 : index == 1 ? section2 : section3;
    }

private:
    DirectFormFilter section1 { 8 }, section2 { 8 }, section3 { 8 };

    JUCE_DECLARE_NON_COPYABLE (FreqShifterHalfbandFilter)
};

} // namespace Dravo
