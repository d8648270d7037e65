#pragma once

namespace Dravo
{

/** Designs high-order lowpass, highpass, bandpass, band-reject, shelving and peak filters as cascades
    of second-order sections from a few musical settings, by way of a normalised analog prototype, an
    s-plane mapping and the bilinear transform.

    Setters store settings only (values outside their guards are ignored); every design call computes
    everything from them and allocates scratch arrays, so designs are not for the audio thread.
    Frequencies below a floor of 1e-5 times the sample rate design at that floor; corners are limited to
    0.4995 times the sample rate, and the lower band edge to 0.999 times the upper one. When the
    prototype cannot be designed for the settings (Bessel shelves, Bessel above order 25, Chebychev or
    elliptic settings without a solution) the stages are written as pass-through.
*/
class HighOrderEqualizerDesigner
{
public:
    enum modes
    {
        BYPASS = 0,
        LOWPASS,
        HIGHPASS,
        BANDPASS,
        BANDREJECT,
        LOW_SHELV,
        HIGH_SHELV,
        PEAK
    };

    HighOrderEqualizerDesigner();
    ~HighOrderEqualizerDesigner();

    //==============================================================================
    /** Sample rate in Hz; taken when positive. */
    void setSampleRate (double newSampleRate);
    /** One of the modes (0..7); other values are ignored. */
    void setMode (int newMode);
    /** Prototype order, at least 1. */
    void setPrototypeOrder (int newOrder);
    /** 1 Butterworth, 2 Chebychev, 3 inverse Chebychev, 4 elliptic, 5 Bessel; other values are ignored. */
    void setApproximationMethod (int newMethod);
    /** Corner or centre frequency in Hz; the band edges follow from it and the bandwidth. */
    void setFrequency (double newFrequency);
    /** Bandwidth in octaves; the band edges follow. */
    void setBandwidth (double newBandwidth);
    /** Lower band edge in Hz, taken when positive; frequency and bandwidth stay. */
    void setLowerFrequency (double newLowerFrequency);
    /** Upper band edge in Hz, taken when positive; frequency and bandwidth stay. */
    void setUpperFrequency (double newUpperFrequency);
    /** Shelf or peak gain in dB. */
    void setGain (double newGain);
    /** Passband ripple in dB; also sets the prototype's gain ratios to 1 - r/100 and r/100 when they
        fit its guards.
    */
    void setRipple (double newRipple);
    /** Stopband rejection in dB, 0 or more. */
    void setStopbandRejection (double newStopbandRejection);

    //==============================================================================
    double getSampleRate() const noexcept { return sampleRate; }
    double getFrequency() const noexcept { return frequency; }
    double getBandwidth() const noexcept { return bandwidth; }
    double getLowerFrequency() const noexcept { return lowerFrequency; }
    double getUpperFrequency() const noexcept { return upperFrequency; }
    double getGain() const noexcept { return gain; }
    int getMode() const noexcept { return mode; }
    int getPrototypeOrder() const noexcept { return prototypeOrder; }
    int getApproximationMethod() const noexcept { return prototypeDesigner.getApproximationMethod(); }
    const PrototypeDesigner& getPrototypeDesigner() const noexcept { return prototypeDesigner; }

    bool doesModeDoubleTheOrder() const noexcept;
    int getFinalFilterOrder() const noexcept;
    int getNumBiquadStages() const noexcept;

    /** The stage count the given mode and prototype order would need. */
    static int getNumBiquadStagesFor (int mode, int prototypeOrder) noexcept;

    bool hasCurrentModeBandwidthParameter() const noexcept;
    bool hasCurrentModeGainParameter() const noexcept;
    bool hasCurrentModeRippleParameter() const noexcept;
    bool hasCurrentModeRejectionParameter() const noexcept;

    //==============================================================================
    /** Writes getFinalFilterOrder() digital poles and zeros (conjugates side by side). Returns false
        when the prototype could not be designed; the arrays then hold unusable values.
    */
    bool getPolesAndZeros (Complex* poles, Complex* zeros);

    /** Writes getNumBiquadStages() stages: (b0 + b1 z^-1 + b2 z^-2) / (1 + a1 z^-1 + a2 z^-2). */
    void getBiquadCascadeCoefficients (double* b0, double* b1, double* b2, double* a1, double* a2);

    /** Scales the stages so that the cascade has the mode's gain at its normalisation frequency (w0 is
        the band centre in radians per sample, used by the bandpass).
    */
    void normalizeGain (double* b0, double* b1, double* b2, double* a1, double* a2, double w0, int numStages);

private:
    void calculateLowerAndUpperFrequency();
    void selectPrototypeMode();
    double getFrequencyFloor() const noexcept { return 1.0e-5 * sampleRate; }
    void getLimitedBandEdges (double& fl, double& fu) const noexcept;
    double getLimitedFrequency() const noexcept;

    double sampleRate = 44100.0;
    double frequency = 1000.0;
    double bandwidth = 1.0;
    double lowerFrequency = 707.1067811865474;
    double upperFrequency = 1414.2135623730949;
    double gain = -12.041199826559248;
    int mode = LOWPASS;
    int prototypeOrder = 2;
    PrototypeDesigner prototypeDesigner;

    JUCE_DECLARE_NON_COPYABLE (HighOrderEqualizerDesigner)
};

//==============================================================================
/** A cascade of up to 24 second-order sections whose coefficients a HighOrderEqualizerDesigner
    recomputes after every setter. Until the first setter it passes its input unchanged (one
    pass-through stage). A mode or order that would need more than 24 stages is refused: settings,
    coefficients and state stay. Setters allocate and are not for the audio thread; getSample() is.
*/
class EngineersFilter : public BiquadCascade
{
public:
    EngineersFilter();

    void setSampleRate (double newSampleRate);
    /** Sets the mode; the stage count follows and the state of every stage is cleared. */
    void setMode (int newMode);
    /** Sets the prototype order; the stage count follows and the state of every stage is cleared. */
    void setPrototypeOrder (int newOrder);
    void setApproximationMethod (int newMethod);
    void setFrequency (double newFrequency);
    void setBandwidth (double newBandwidth);
    void setGain (double newGain);
    void setRipple (double newRipple);
    void setStopbandRejection (double newStopbandRejection);

    /** Makes every stage pass-through, then writes the designed stages. */
    void updateCoefficients();

    const HighOrderEqualizerDesigner& getDesigner() const noexcept { return designer; }

    static constexpr int maxNumStages = 24;

private:
    void applyStageCount();

    HighOrderEqualizerDesigner designer;
};

} // namespace Dravo
