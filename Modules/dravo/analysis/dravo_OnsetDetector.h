#pragma once

namespace Dravo
{

/** Finds onsets (the starts of notes or hits) in a signal fed in consecutive blocks of N samples.

    Each block is Hann-windowed and transformed; the spectrum is whitened by a decaying per-bin peak
    memory; an onset function condenses it into one value; that value minus the moving median of the
    recent values is compared with a threshold at its upward crossing only, and a hold-off silences
    the blocks after each onset.

    Derived settings (sr = sample rate, N = block size):
    - relax coefficient r = exp (-2.30258509 (N/2) / (sr relax time)), 0 for a relax time of 0,
    - median length M = max (3, int (median time sr / N + 0.5)) values,
    - hold-off length H = int (minimum gap sr / N + 0.5) blocks.

    A block size that is not a power of two of at least 4, or an unknown function type, gives a
    detector without buffers that reports no onsets. Times and a sample rate that are negative or not
    finite count as 0. All buffers are allocated by the constructor; processBlock allocates nothing.
*/
class OnsetDetector
{
public:
    enum OnsetFunctionType
    {
        energy = 0,             // sum of the squared magnitudes, 0 Hz and N/2 included
        magnitudeSum,           // sum of the magnitudes
        complexDomain,          // distance from the predicted complex value, every bin
        rectifiedComplexDomain, // the same, only bins whose magnitude did not fall
        phaseDeviation,         // sum of the second phase differences
        weightedPhaseDeviation, // the same, weighted by the magnitudes
        modifiedKullbackLeibler // sum of log magnitude ratios
    };

    /** Builds a detector and allocates all its buffers. Times in seconds, sample rate in Hz. */
    OnsetDetector (OnsetFunctionType functionType,
                   double sampleRate,
                   int blockSize,
                   double relaxTime,
                   double threshold,
                   double medianTime,
                   double minimumGap);
    ~OnsetDetector();

    /** Analyses the next block, of which the first n samples are given (n is limited to 0 .. N; the
        rest of the frame is zero); returns whether it holds an onset.
    */
    bool processBlock (const float* samples, int n) noexcept;

    /** Sets the relax time (seconds) and r = exp (hop -2.30258509 / (relax time sr)), 0 for a relax
        time of 0.
    */
    void setRelax (double newRelaxTime, int hop) noexcept;

    /** Size in bytes of the work area: 8 (N + 2M + bins + 2 + h bins), bins = N/2 - 1, h = 0, 0, 3, 3,
        2, 2, 1 for the function types 0 .. 6.
    */
    int memoryNeeded() const noexcept;

    //==============================================================================
    // The steps of processBlock, in order.

    /** Windows the block into the frame and transforms it into the spectrum. */
    void loadFrame (const float* samples, int n) noexcept;

    /** Divides each value by its decaying peak, at least 0.1. */
    void applyAdaptiveWhitening() noexcept;

    /** Pushes the newest onset-function value, times the type's scale, onto the history. */
    void calculateOnsetFunction() noexcept;

    /** Median removal, upward threshold crossing and hold-off; sets the onset flag. */
    void detectPeaks() noexcept;

    //==============================================================================
    bool isValid() const noexcept { return workArea != nullptr; }
    int getBlockSize() const noexcept { return blockSize; }
    int getMedianLength() const noexcept { return medianLength; }
    int getHoldOffLength() const noexcept { return holdOffLength; }
    double getRelaxCoefficient() const noexcept { return relaxCoefficient; }
    double getScale() const noexcept { return scale; }
    double getMinimumMagnitude() const noexcept { return minimumMagnitude; }

    /** The newest value minus the median, as of the last block. */
    double getLastValue() const noexcept { return lastValue; }

private:
    static int historyValuesPerBin (int functionType) noexcept;
    double relaxFor (double time, int hop) const noexcept;

    std::unique_ptr<double[]> workArea;
    std::unique_ptr<double[]> frame;
    std::unique_ptr<double[]> magnitudes, phases;
    std::unique_ptr<double[]> window;
    FourierTransformerRadix2 transformer;

    // Parts of the work area.
    double* spectrum = nullptr;   // N/2 pairs: (0 Hz, N/2) then (magnitude, phase) of bins 1 .. N/2 - 1
    double* peakMemory = nullptr; // 0 Hz, bins 1 .. N/2 - 1, N/2
    double* history = nullptr;    // M values, newest first
    double* sortedCopy = nullptr; // M values
    double* binHistory = nullptr; // h arrays of `bins` values each

    double sampleRate = 0.0;
    double relaxTime = 0.0;
    double relaxCoefficient = 0.0;
    double whiteningFloor = 0.1;
    double scale = 0.0;
    double threshold = 0.0;
    int medianLength = 3;
    int holdOffLength = 0;
    int holdOffCounter = 0;
    int blockSize = 0;
    int bins = 0;
    double minimumMagnitude = 0.01;
    double lastValue = 0.0, previousValue = 0.0;
    int functionType = rectifiedComplexDomain;
    bool whiteningOn = true;
    bool onset = false;
    bool oddMedian = true;

    JUCE_DECLARE_NON_COPYABLE (OnsetDetector)
};

} // namespace Dravo
