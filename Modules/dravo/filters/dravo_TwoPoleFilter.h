#pragma once

namespace Dravo
{

/** The general second-order filter: a stereo biquad stage (stage convention) designed from a mode,
    a frequency, a gain, a bandwidth and a pole/zero radius.

    Modes: 0 pass-through, 1 parametric peak (unit gain at 0 Hz, the analog response's gain at half
    the rate), 2 low shelf, 3 high shelf, 4 lowpass 6 dB/oct, 5 lowpass 12 dB/oct (gain as
    resonance), 6 highpass 6 dB/oct, 7 highpass 12 dB/oct (gain as resonance), 8 notch, 9 bandpass
    (constant skirt gain), 10 real pole at the radius, 11 real zero at the radius, 12 pole pair and
    13 zero pair at the radius and the frequency's angle.

    Every setter with a final bool recomputes the coefficients when it is true; the filter memory is
    never touched by a parameter change. Frequencies above 0.4995 fs are designed at 0.4995 fs (the
    stored value stays); a design that would give non-finite coefficients keeps the previous ones.
*/
class TwoPoleFilter : public BiquadStereoDF1
{
public:
    enum modes
    {
        BYPASS = 0,
        PEAK,
        LOW_SHELF,
        HIGH_SHELF,
        LOWPASS6,
        LOWPASS12,
        HIGHPASS6,
        HIGHPASS12,
        BANDREJECT,
        BANDPASS,
        ONEPOLE,
        ONEZERO,
        TWOPOLE,
        TWOZERO
    };

    /** 1000 Hz, 0 dB, 1 octave, radius 0.9, 44100 Hz, mode 1: a pass-through with cleared state. */
    TwoPoleFilter();

    /** Stores a finite rate above 0 (Hz); other values are ignored. */
    void setSampleRate (double newSampleRate, bool updateCoefficients = true) noexcept;

    /** Stores modes 0..13; other values are ignored (the recomputation still follows the bool). */
    void setMode (int newMode, bool updateCoefficients = true) noexcept;

    /** Stores the frequency limited to 2..20000 Hz (NaN is ignored). */
    void setFrequency (double newFrequency, bool updateCoefficients = true) noexcept;

    /** Stores a finite gain in dB. */
    void setGain (double newGain, bool updateCoefficients = true) noexcept;

    /** Stores the bandwidth limited to 0.25..6 octaves (NaN is ignored). */
    void setBandwidth (double newBandwidth, bool updateCoefficients = true) noexcept;

    /** Stores a finite radius (modes 10 to 13). */
    void setRadius (double newRadius, bool updateCoefficients = true) noexcept;

    /** The four setters in one call, with their rules. */
    void setParameters (
        int newMode, double newFrequency, double newGain, double newBandwidth, bool updateCoefficients = true) noexcept;

    /** Bandwidth = 2 log2 (frequency / edge), limited to 0.25..6; always recomputes. */
    void setLowerBandedgeFrequency (double newEdge, bool updateCoefficients = true) noexcept;

    /** Bandwidth = 2 log2 (edge / frequency), limited to 0.25..6; always recomputes. */
    void setUpperBandedgeFrequency (double newEdge, bool updateCoefficients = true) noexcept;

    /** Computes b0, b1, b2, a1, a2 from the parameters. */
    void updateCoeffs() noexcept;

    bool doesModeSupportBandwidth() const noexcept;
    bool doesModeSupportGain() const noexcept;
    bool doesModeSupportRadius() const noexcept;

    int getMode() const noexcept { return mode; }
    double getFrequency() const noexcept { return frequency; }
    double getGain() const noexcept { return gain; }
    double getBandwidth() const noexcept { return bandwidth; }
    double getRadius() const noexcept { return radius; }
    double getSampleRate() const noexcept { return sampleRate; }

    /** |H| at omega (radians per sample). */
    double getMagnitudeAt (double omega) const noexcept;

protected:
    void designPeak (double w, double designFrequency) noexcept;

    double frequency = 1000.0;
    double gain = 0.0;
    double bandwidth = 1.0;
    double radius = 0.9;
    double sampleRate = 44100.0;
    int mode = PEAK;
};

//==============================================================================
/** A parametric equaliser: TwoPoleFilter bands run in series, with a combined magnitude response for
    display. Band indices are 0-based; a bad index makes a setter return false and a getter 0. Adding
    bands allocates: configure off the audio thread.
*/
class Equalizer
{
public:
    Equalizer() = default;
    ~Equalizer() = default;

    /** Stores a finite rate above 0 and passes it to every band (recomputing them). */
    void setSampleRate (float newSampleRate);

    /** Appends a band with these settings at the equaliser's rate; returns its index. */
    int addBand (int mode, double frequency, double gain, double bandwidth);

    bool removeBand (int index);

    /** Empties the list; true when there was at least one band. */
    bool removeAllBands();

    bool modifyBand (int index, int mode, double frequency, double gain, double bandwidth);
    bool setBandMode (int index, int mode);
    bool setBandFrequency (int index, double frequency);
    bool setBandGain (int index, double gain);
    bool setBandBandwidth (int index, double bandwidth);
    bool setLowerBandedgeFrequency (int index, double edge);
    bool setUpperBandedgeFrequency (int index, double edge);

    int getNumBands() const noexcept { return (int) bands.size(); }
    int getBandMode (int index) const noexcept;
    double getBandFrequency (int index) const noexcept;
    double getBandGain (int index) const noexcept;
    double getBandBandwidth (int index) const noexcept;

    /** frequency / 2^(bandwidth / 2). */
    double getLowerBandedgeFrequency (int index) const noexcept;

    /** frequency * 2^(bandwidth / 2). */
    double getUpperBandedgeFrequency (int index) const noexcept;

    bool doesModeSupportBandwidth (int index) const noexcept;
    bool doesModeSupportGain (int index) const noexcept;

    /** The magnitude in dB at count frequencies (Hz): -120 dB at or above half the rate, -80 dB for
        magnitudes below 0.0001. A count of 0 or less writes nothing.
    */
    void getMagnitudeResponse (const double* frequencies, double* magnitudes, int count) const noexcept;

    /** Clears the memory of every band. */
    void reset() noexcept;

    /** Runs one frame through the bands in series, in place. */
    inline void getSampleFrameStereo (double* left, double* right) noexcept
    {
        for (auto& band : bands)
            band.getSampleFrameStereo (left, right);
    }

    float getSampleRate() const noexcept { return sampleRate; }

private:
    bool isValidIndex (int index) const noexcept { return index >= 0 && index < (int) bands.size(); }

    std::vector<TwoPoleFilter> bands;
    float sampleRate = 44100.0f;
    double gainFactor = 1.0;
};

//==============================================================================
/** Two TwoPoleFilter objects blended between serial (blend 0: the second filter runs on the first's
    output) and parallel operation (blend 1: both run on the input and their outputs add). Between the
    ends the second filter's input and the output crossfade linearly.

    The nine stored parameters have no roles in this class; they keep their construction values.
*/
class DualTwoPoleFilter
{
public:
    DualTwoPoleFilter() = default;

    /** Stores a blend from 0 (serial) to 1 (parallel); other values are ignored. */
    void setSerialParallelBlend (double newBlend) noexcept;

    double getSerialParallelBlend() const noexcept { return serialParallelBlend; }

    /** Clears both filters' memory. */
    void reset() noexcept;

    /** Runs one frame in place. */
    inline void getSampleFrameStereo (double* left, double* right) noexcept
    {
        double l1 = *left, r1 = *right;
        filter1.getSampleFrameStereo (&l1, &r1);

        double l2 = l1 + serialParallelBlend * (*left - l1);
        double r2 = r1 + serialParallelBlend * (*right - r1);
        filter2.getSampleFrameStereo (&l2, &r2);

        *left = l2 + serialParallelBlend * l1;
        *right = r2 + serialParallelBlend * r1;
    }

    double parameters[9] = { 500.0, 2000.0, 1.0, 0.0, 0.0, 1.0, 1.0, 1.0, 1.0 };
    TwoPoleFilter filter1, filter2;

private:
    double serialParallelBlend = 0.0;
};

} // namespace Dravo
