#pragma once

namespace Dravo
{

/** Elementary shapes of period 2 pi (x in radians, reduced into 0 .. 2 pi, negative x included). */
double sawWave (double x) noexcept;
double sqrWave (double x) noexcept;
double triWave (double x) noexcept;
double zeroFunction (double x) noexcept;

using WaveformFunction = double (*) (double);

/** 0 sine, 1 saw, 2 square, 3 triangle, anything else the zero function. */
WaveformFunction getWaveformFunction (int waveform) noexcept;

//==============================================================================
/** Sine, saw, square and triangle drawn by formula into a buffer holding one cycle. */
class StandardWaveformRenderer
{
public:
    /** 0 sine, 1 saw, 2 square, 3 triangle; other numbers draw zeros. */
    void setWaveform (int newWaveform) noexcept { waveform = newWaveform; }
    int getWaveform() const noexcept { return waveform; }

    /** Draws the selected shape; a length below 1 draws nothing. */
    void renderWaveform (double* buffer, int length) const noexcept;

    static void renderSineWaveform (double* buffer, int length) noexcept;
    /** The saw's single rising sample of lengths 1 to 3 is 0. */
    static void renderSawWaveform (double* buffer, int length) noexcept;
    static void renderSquareWaveform (double* buffer, int length) noexcept;
    static void renderTriangleWaveform (double* buffer, int length) noexcept;

private:
    int waveform = 0;
};

//==============================================================================
/** A stored cycle of any length, read back resampled (linear interpolation, periodic). */
class WaveformBuffer
{
public:
    /** Copies the cycle and keeps the name (at most 1023 characters; null gives an empty name). A null
        cycle or a length below 1 is ignored.
    */
    void setWaveform (const double* cycle, int length, const char* name);
    void setWaveform (const float* cycle, int length, const char* name);

    /** A zero cycle of that length (lengths below 1 ignored). */
    void initWaveform (int length, const char* name);

    /** Reallocates when the length differs; the contents are then zeros. Lengths below 0 are ignored. */
    void allocateMemory (int length);

    /** The stored cycle resampled to length samples; zeros when nothing is stored. */
    void getWaveform (double* buffer, int length) const noexcept;

    int getLength() const noexcept { return (int) cycle.size(); }
    const double* getCycle() const noexcept { return cycle.data(); }
    const juce::String& getName() const noexcept { return name; }

private:
    void setName (const char* newName);

    std::vector<double> cycle;
    juce::String name;
};

//==============================================================================
/** Settings of one modulation algorithm: a carrier and a modulator shape, their harmonics and start
    phases (degrees), and the amount.
*/
struct ModulationWaveformRenderer
{
    int carrierWaveform = 0, modulatorWaveform = 0;
    int carrierHarmonic = 1, modulatorHarmonic = 1;
    double carrierStartPhase = 0.0, modulatorStartPhase = 0.0;
    double modulationAmount = 1.0;

    /** The shape functions, the angular steps (2 pi / length times each harmonic) and the start phases
        in radians for a cycle of length samples.
    */
    void assignRenderingParameters (WaveformFunction& carrierFunction,
                                    WaveformFunction& modulatorFunction,
                                    double& carrierOmega,
                                    double& modulatorOmega,
                                    double& carrierPhase,
                                    double& modulatorPhase,
                                    int length) const noexcept;
};

/** A carrier shape modulated by a modulator shape: 0 amplitude, 1 phase, 2 ring modulation. */
class AlgorithmicWaveformRenderer
{
public:
    enum Algorithm
    {
        amplitudeModulation = 0,
        phaseModulation,
        ringModulation
    };

    /** Settings of each algorithm (0 .. 2); other indices give the first. */
    ModulationWaveformRenderer& getSettings (int algorithmIndex) noexcept;

    void setAlgorithm (int newAlgorithm) noexcept { algorithm = newAlgorithm; }
    int getAlgorithm() const noexcept { return algorithm; }

    /** Algorithm numbers outside 0 .. 2 draw zeros. */
    void renderWaveform (double* buffer, int length) const noexcept;

private:
    ModulationWaveformRenderer settings[3];
    int algorithm = phaseModulation;
};

/** A breakpoint curve stretched over the cycle (the whole curve, or its loop when loop mode is on). */
class MultiSegmentWaveformRenderer : public BreakpointModulator
{
public:
    void renderWaveform (double* buffer, int length);
};

//==============================================================================
/** One renderer of each kind, the mode that picks the one in use (0 standard, 1 buffer, 2 algorithmic,
    3 multi-segment) and the post-processing switches.
*/
class WaveformRenderer
{
public:
    enum Mode
    {
        standard = 0,
        buffer,
        algorithmic,
        multiSegment
    };

    StandardWaveformRenderer standardRenderer;
    WaveformBuffer waveformBuffer;
    AlgorithmicWaveformRenderer algorithmicRenderer;
    MultiSegmentWaveformRenderer multiSegmentRenderer;

    void setMode (int newMode) noexcept { mode = newMode; }
    int getMode() const noexcept { return mode; }
    void setRemoveDC (bool shouldRemove) noexcept { removeDC = shouldRemove; }
    void setNormalize (bool shouldNormalize) noexcept { normalize = shouldNormalize; }
    void setFitIntoRange (bool shouldFit) noexcept { fitToRange = shouldFit; }
    bool getRemoveDC() const noexcept { return removeDC; }
    bool getNormalize() const noexcept { return normalize; }
    bool getFitIntoRange() const noexcept { return fitToRange; }

    /** Draws with the renderer of the mode (other modes: zeros), then fits into -1 .. +1, or removes
        the mean and then divides by the largest magnitude, as switched on.
    */
    void renderWaveForm (double* buffer, int length);

private:
    int mode = standard;
    bool removeDC = false, normalize = false, fitToRange = false;
};

//==============================================================================
/** Mean subtraction and peak normalisation shared by the tables (an all-zero array stays unchanged). */
void removeMeanOf (double* buffer, int length) noexcept;
void normalizePeakOf (double* buffer, int length) noexcept;

} // namespace Dravo
