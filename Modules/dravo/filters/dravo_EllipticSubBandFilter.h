#pragma once

namespace Dravo
{

/** The anti-aliasing lowpass of an oversampled voice: a 12th-order elliptic lowpass (0.1 dB passband
    ripple, 96 dB stopband rejection) as six biquad stages, designed for a decimation factor.

    The analog prototype is designed once, at construction (which allocates: not on the audio thread).
    setSubDivision() maps it to the digital domain with the passband edge at 0.94 of the output Nyquist
    frequency; the result depends on the factor only, not on the sample rate. Filter with getSample()
    at the internal rate and keep every n-th output.
*/
class EllipticSubBandFilter : public BiquadCascade
{
public:
    EllipticSubBandFilter();

    /** For a factor above 1: redesigns the six stages for that decimation factor (passband edge
        0.94 pi / factor radians per sample, each stage at unit gain at 0 Hz) and sets the gain factor
        to 1; the state is kept. For a factor of 1 or less (or NaN): makes every stage pass-through and
        changes nothing else.
    */
    void setSubDivision (double factor) noexcept;

    /** The last factor above 1 that was applied (2 after construction). */
    double getSubDivision() const noexcept { return subdivision; }

    static constexpr int numPrototypePairs = 6;

    /** The upper pole of each conjugate pair of the normalised analog prototype. */
    const Complex* getPrototypePoles() const noexcept { return prototypePoles; }

    /** The matching zeros, on the imaginary axis. */
    const Complex* getPrototypeZeros() const noexcept { return prototypeZeros; }

private:
    double subdivision = 2.0;
    Complex prototypePoles[numPrototypePairs];
    Complex prototypeZeros[numPrototypePairs];

    JUCE_DECLARE_NON_COPYABLE (EllipticSubBandFilter)
};

} // namespace Dravo
