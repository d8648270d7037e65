#pragma once

namespace Dravo
{

/** A 2x2 gain matrix computed from gain, pan (-1 left to +1 right) and one of ten pan laws:
    0 linear, 1 sine/cosine (default), 2 square root, 3 clipped linear, 4 linear normalised,
    5 clipped linear normalised, 6 to 8 linear, sine/cosine and square root with cross-feed,
    normalised; 9 and above sine/cosine without compensation. The compensation switch raises the
    centre of laws 0 to 2 and the total power of laws 4 to 8 to 2.
*/
class StereoPan
{
public:
    StereoPan() { calculateGainFactors(); }

    /** Linear gain, finite. */
    void setGain (double newGain) noexcept;
    /** Limited to -1..1; NaN is ignored. */
    void setPan (double newPan) noexcept;
    /** 0 and above; negative values are ignored. */
    void setPanLaw (int newLaw) noexcept;
    void setCompensation (bool shouldCompensate) noexcept;
    void calculateGainFactors() noexcept;

    inline void getSampleFrameStereo (double* left, double* right) noexcept
    {
        const double l = *left, r = *right;
        *left = m[0] * l + m[1] * r;
        *right = m[2] * l + m[3] * r;
    }

    /** Entries 0..3: left from left, left from right, right from left, right from right. */
    double getMatrixEntry (int index) const noexcept { return m[index & 3]; }
    double getPan() const noexcept { return pan; }

private:
    double m[4] = { 1.0000000000000002, 0.0, 0.0, 1.0 };
    double gain = 1.0;
    double pan = 0.0;
    int panLaw = 1;
    bool compensation = true;
};

//==============================================================================
/** A plain 2x2 channel matrix, the identity at construction. */
class ChannelMatrix2x2
{
public:
    /** Entries 0..3 as in StereoPan; finite values only, bad indices ignored. */
    void setMatrixEntry (int index, double value) noexcept;

    inline void getSampleFrameStereo (double* left, double* right) noexcept
    {
        const double l = *left, r = *right;
        *left = m[0] * l + m[1] * r;
        *right = m[2] * l + m[3] * r;
    }

    double getMatrixEntry (int index) const noexcept { return m[index & 3]; }

private:
    double m[4] = { 1.0, 0.0, 0.0, 1.0 };
};

//==============================================================================
/** Scales the side signal (L - R) / 2 against the mid (L + R) / 2: width 1 keeps the input, 0 makes
    it mono, above 1 widens. A gain applies to both outputs.
*/
class StereoWidth
{
public:
    /** 0 and above, finite. */
    void setWidth (double newWidth) noexcept;
    /** Linear, finite. */
    void setGain (double newGain) noexcept;

    inline void getSampleFrameStereo (double* left, double* right) noexcept
    {
        const double mid = 0.5 * (*left + *right);
        const double side = 0.5 * width * (*left - *right);
        *left = gain * (mid + side);
        *right = gain * (mid - side);
    }

    double getWidth() const noexcept { return width; }

private:
    double width = 1.0;
    double gain = 1.0;
};

//==============================================================================
/** Pseudo-stereo from mono: the mono input plus (left) and minus (right) a delayed, filtered copy.
    The mix sets dry cos (mix pi/2) and wet sin (mix pi/2). The sum of the two outputs is the dry
    signal alone, so a mono downmix shows no comb notches. The swap switch puts the minus on the left.
*/
class CombStereoizer
{
public:
    CombStereoizer();

    /** A rate above 0.01 Hz goes to the delay line, a positive one to the filter. */
    void setSampleRate (float newSampleRate) noexcept;
    /** Milliseconds, 0 to the line's capacity. */
    void setDelayTime (double milliseconds) noexcept;
    /** 0 (dry) to 1 (wet), limited to that range. */
    void setMix (float newMix) noexcept;
    void setLowpassCutoff (float newCutoff) noexcept { filter.setLowpassCutoff (newCutoff); }
    void setHighpassCutoff (float newCutoff) noexcept { filter.setHighpassCutoff (newCutoff); }
    void setAllpassFrequency (float newFrequency) noexcept { filter.setAllpassFrequency (newFrequency); }
    void setSwitchWetLeftForRight (bool shouldSwitch) noexcept { switchWet = shouldSwitch; }
    bool isWetSignalChannelSwitched() const noexcept { return switchWet; }
    void reset() noexcept;

    inline void getSampleFrameStereo (double* left, double* right) noexcept
    {
        const double mono = 0.5 * (*left + *right);
        const double wet = wetGain * filter.getSample (delayLine.getSample (mono));
        const double dry = dryGain * mono;
        *left = switchWet ? dry - wet : dry + wet;
        *right = switchWet ? dry + wet : dry - wet;
    }

    const IntegerDelayLine& getDelayLine() const noexcept { return delayLine; }
    double getDryGain() const noexcept { return dryGain; }
    double getWetGain() const noexcept { return wetGain; }

private:
    IntegerDelayLine delayLine { 65536 };
    LpfHpfApf filter;
    double dryGain = 0.7071067811865476;
    double wetGain = 0.7071067811865475;
    float mix = 0.5f;
    bool switchWet = false;
};

//==============================================================================
/** Two comb resonators (left and right) tuned to one centre frequency. */
class CombResonatorStereo
{
public:
    CombResonatorStereo();

    void setSampleRate (double newSampleRate) noexcept;
    /** Hz, above 0 and finite. */
    void setFrequency (double newFrequency) noexcept;
    void setDecayTime (double seconds) noexcept;
    void setOddOnlyMode (bool shouldBeOddOnly) noexcept;
    void reset() noexcept;

    inline void getSampleFrameStereo (double* left, double* right) noexcept
    {
        *left = resonatorL.getSample (*left);
        *right = resonatorR.getSample (*right);
    }

    const CombResonator& getResonator (int channel) const noexcept { return channel == 0 ? resonatorL : resonatorR; }
    double getCentrePitch() const noexcept { return centrePitch; }

private:
    CombResonator resonatorL { 65536 }, resonatorR { 65536 };
    double centrePitch = 83.21309485364912;
};

//==============================================================================
/** A static nonlinearity run at an oversampled rate: the input times the drive goes through the
    transfer function (0 hard clip at +-1, 1 quintic, 2 and above tanh), times the output gain. The
    quintic y = c0 + c1 x + ... + c5 x^5 passes (-1, -1) and (1, 1) with flat ends and holds +-1
    beyond them. Oversampling uses elliptic up- and down-sampling filters per channel.
*/
class WaveShaper
{
public:
    /** The largest oversampling factor: the direct-form filters keep their response up to it. */
    static constexpr int maximumOversampling = 8;

    WaveShaper();

    /** 0 and above; negative values are ignored. */
    void setTransferFunction (int newFunction) noexcept;
    /** max (1, value), at most 8; above 1 the filters are redesigned (allocating). */
    void setOversampling (int newFactor);
    /** Linear drive and output gain, finite. */
    void setDrive (double newDrive) noexcept;
    void setOutputGain (double newGain) noexcept;
    /** The quintic's value a and slope b at zero (finite); recomputes the coefficients. */
    void setQuinticValueAtZero (double a) noexcept;
    void setQuinticSlopeAtZero (double b) noexcept;
    void calculateQuinticCoefficients() noexcept;
    void reset() noexcept;

    /** The transfer function at one point. */
    double shape (double x) const noexcept;

    void getSampleFrameStereo (double* left, double* right) noexcept;

    int getOversampling() const noexcept { return oversampling; }
    int getTransferFunction() const noexcept { return transferFunction; }
    double getQuinticCoefficient (int index) const noexcept { return c[juce::jlimit (0, 5, index)]; }
    /** The subdivision the filters were last designed for. */
    int getFilterSubdivision() const noexcept { return filterSubdivision; }

private:
    double
    processChannel (double in, EllipticSubBandFilterDirectForm& up, EllipticSubBandFilterDirectForm& down) noexcept;

    double drive = 1.0;
    double outputGain = 1.0;
    double c[6] = { 0.0, 1.0, -0.0, 0.5, 0.0, -0.5 };
    double slopeAtZero = 1.0;
    double valueAtZero = 0.0;
    int transferFunction = 1;
    int oversampling = 4;
    int filterSubdivision = 4;
    EllipticSubBandFilterDirectForm upL, upR, downL, downR;
};

//==============================================================================
/** Reduces resolution and rate: every decimation-th sample is quantised to a multiple of the
    quantisation step and held until the next one.
*/
class BitCrusher
{
public:
    /** A positive, finite step (1e-5 by default); others are ignored. */
    void setQuantizationInterval (double newInterval) noexcept;
    /** Hold length in samples, 1 and above; others are ignored. */
    void setDecimation (int newDecimation) noexcept;
    void reset() noexcept;

    inline void getSampleFrameStereo (double* left, double* right) noexcept
    {
        if (counter == 0)
        {
            heldL = quantize (*left);
            heldR = quantize (*right);
        }

        if (++counter >= decimation)
            counter = 0;

        *left = heldL;
        *right = heldR;
    }

    double getQuantizationInterval() const noexcept { return interval; }
    int getDecimation() const noexcept { return decimation; }

private:
    inline double quantize (double x) const noexcept
    {
        const double q = interval * std::floor (x / interval + 0.5);
        return std::isfinite (q) ? q : 0.0;
    }

    double heldL = 0.0, heldR = 0.0;
    double interval = (double) 1.0e-5f;
    int decimation = 1;
    int counter = 0;
};

} // namespace Dravo
