#pragma once

namespace Dravo
{

/** A stereo single cycle of 2048 samples derived from a prototype drawn by the renderer it extends,
    through phase warping, time reversal, a spectral stage, a half-cycle comb, smoothing, polarity,
    DC, normalisation, range fitting and a final phase shift. The tables hold 2049 entries each; the
    last repeats the first, so a reader may interpolate between entries 2047 and 2048 without
    wrapping.

    The setters store a setting without rebuilding; call updateBuffers() afterwards. They ignore NaN
    and infinities and keep each setting where the chain stays finite. A rebuild allocates working
    memory and is meant for the control side; the tables must not be read during one.
*/
class WaveTable : public WaveformRenderer
{
public:
    static constexpr int tableLength = 2048;

    WaveTable();

    /** Rebuilds both tables from the renderer and the settings. */
    void updateBuffers();

    /** Clears both prototypes and rebuilds (which draws the prototype again from the renderer). */
    void fillWithZeros();

    /** Both tables resampled to length samples (a copy for 2048). */
    void getWaveform (double* left, double* right, int length) const noexcept;

    /** The prototype (channel 0 left, else right) at a fractional position taken modulo 2048. */
    double getPrototypeValueAt (int channel, double position) const noexcept;

    /** The warped position for a table position 0 .. 2048. */
    double warpPhaseIndex (double position) const noexcept;

    const double* getTableLeft() const noexcept { return tableL.data(); }
    const double* getTableRight() const noexcept { return tableR.data(); }

    //==============================================================================
    /** Degrees. */
    void setPhase (double degrees) noexcept;
    void setStereoPhase (double degrees) noexcept;
    /** Bilinear bend of the phase axis, kept within -0.99 .. +0.99 (at +-1 every position collapses
        onto one end and the formula divides by zero).
    */
    void setWarpBend (double bend) noexcept;
    /** Power bend of the phase axis with exponent 20^value, kept within -10 .. +10. */
    void setWarpExponent (double value) noexcept;
    /** Exponent on the magnitudes; negative values become 0 (a negative exponent makes absent
        harmonics infinite).
    */
    void setSpectralContrast (double contrast) noexcept;
    /** Decibels per octave. */
    void setSpectralSlope (double dBPerOctave) noexcept;
    /** 0 even harmonics only, 0.5 neutral, 1 odd only; clamped to 0 .. 1. */
    void setEvenOddRatio (double ratio) noexcept;
    void setPhaseScale (double scale) noexcept;
    /** Degrees. */
    void setPhaseShift (double degrees) noexcept;
    void setEvenOddPhaseShift (double degrees) noexcept;
    void setStereoPhaseShift (double degrees) noexcept;
    void setEvenOddStereoPhaseShift (double degrees) noexcept;
    /** The comb's copy is offset by 1024 / divisor samples; 0 is ignored. */
    void setCombDivisor (double divisor) noexcept;
    /** Percent. */
    void setCombAmount (double percent) noexcept;
    void setRange (double minimum, double maximum) noexcept;
    /** Harmonics outside lowest .. highest are removed; both are kept within 0 .. 1024. */
    void setLowestHarmonic (int harmonic) noexcept;
    void setHighestHarmonic (int harmonic) noexcept;
    void setTimeReverse (bool shouldReverse) noexcept { timeReverse = shouldReverse; }
    void setInvert (bool shouldInvert) noexcept { invert = shouldInvert; }
    void setTableRemoveDC (bool shouldRemove) noexcept { tableRemoveDC = shouldRemove; }
    void setTableNormalize (bool shouldNormalize) noexcept { tableNormalize = shouldNormalize; }
    void setTableFitIntoRange (bool shouldFit) noexcept { tableFitIntoRange = shouldFit; }

    /** The smoother that runs four times around each table (no smoothing on construction). */
    SlewRateLimiter& getSmoother() noexcept { return smoother; }

    double getWarpBend() const noexcept { return warpBend; }
    double getSpectralContrast() const noexcept { return spectralContrast; }
    double getCombDivisor() const noexcept { return combDivisor; }
    int getLowestHarmonic() const noexcept { return lowestHarmonic; }
    int getHighestHarmonic() const noexcept { return highestHarmonic; }

private:
    std::vector<double> prototypeL, prototypeR, tableL, tableR;

    double phase = 0.0, stereoPhase = 0.0, warpBend = 0.0, warpExponent = 0.0;
    double spectralContrast = 1.0, spectralSlope = 0.0, evenOddRatio = 0.5;
    double phaseScale = 1.0, phaseShift = 0.0, evenOddPhaseShift = 0.0, stereoPhaseShift = 0.0;
    double evenOddStereoPhaseShift = 0.0, combDivisor = 1.0, combAmount = 0.0;
    double rangeMin = -1.0, rangeMax = 1.0;
    int lowestHarmonic = 0, highestHarmonic = 1024;
    bool timeReverse = false, invert = false, tableRemoveDC = false, tableNormalize = false;
    bool tableFitIntoRange = false, anotherSwitch = true;

    SlewRateLimiter smoother;
    FourierTransformerRadix2 transformer;

    JUCE_DECLARE_NON_COPYABLE (WaveTable)
};

//==============================================================================
/** A mono prototype of 2048 samples with 12 band-limited copies: table t (1 .. 11) keeps harmonics
    1 .. 1024 / 2^t - 1, table 0 is the prototype itself. Each table holds 2052 entries; entries
    2048 .. 2051 repeat 0 .. 3. Rebuilds allocate nothing but are meant for the control side.
*/
class MipMappedWaveTable
{
public:
    static constexpr int tableLength = 2048;
    static constexpr int numTables = 12;
    static constexpr int paddedLength = 2052;

    /** 0, 1 and above 6 sine, 2 triangle, 3 square, 4 saw, 5 303 square, 6 303 saw. */
    enum Waveform
    {
        sine = 0,
        triangle = 2,
        square = 3,
        saw = 4,
        square303 = 5,
        saw303 = 6
    };

    /** Starts with a sine and its tables. */
    MipMappedWaveTable();

    /** Ignored when negative or the waveform in use; else draws it and rebuilds the tables. */
    void setWaveform (int newWaveform);
    int getWaveform() const noexcept { return waveform; }

    /** Pulse width of the square and peak position of the saw (0 .. 1); NaN and infinities are
        ignored. Redraws and rebuilds.
    */
    void setSymmetry (double newSymmetry);
    double getSymmetry() const noexcept { return symmetry; }

    void setSampleRate (double newSampleRate) noexcept;

    void renderWaveform();

    /** Copies a cycle of exactly 2048 samples into the prototype (else leaves it) and rebuilds. */
    void setWaveform (const double* cycle, int length);

    void fillWithSine();
    void fillWithTriangle();
    void fillWithSquare();
    void fillWithSaw();
    void fillWithSaw303();
    void fillWithSquare303();
    void fillWithPeak();
    void fillWithMoogSaw();

    void initPrototypeTable() noexcept;
    void initTableSet() noexcept;
    void removeDC() noexcept;
    void normalize() noexcept;
    void reverseTime() noexcept;

    void generateMipMap();

    /** Table t (clamped to 0 .. 11), paddedLength entries. */
    const double* getTable (int t) const noexcept;
    const double* getPrototype() const noexcept { return prototype.data(); }

private:
    int symmetryIndex() const noexcept;

    double symmetry = 0.5;
    int waveform = 0;
    double sampleRate = 44100.0;
    std::vector<double> prototype;
    std::vector<double> tableSet;
    std::vector<Complex> spectrum, workSpectrum;
    FourierTransformerRadix2 transformer;

    JUCE_DECLARE_NON_COPYABLE (MipMappedWaveTable)
};

} // namespace Dravo
