/*
 * Reduces each audio block to one number, its onset-function value, and flags an onset when that
 * number rises past the recent median by more than the threshold. The constructor validates the
 * settings and carves one zeroed work area into spectrum, peak memory, value history, sorting
 * space and per-bin history, which the later steps share. Each step reads what the one before it
 * left there: loading overwrites the spectrum, whitening rescales it in place, the onset function
 * pushes a value onto the history, and peak detection reads that history. Running a step twice or
 * out of order therefore disturbs the state of later blocks.
 */
namespace Dravo
{

namespace
{
constexpr double onsetPi = 3.14159265358979323846;
constexpr double relaxLogFactor = 2.30258509;
constexpr int largestMedianLength = 1 << 16;
constexpr int largestHoldOffLength = 1 << 30;

// Negative or non-finite times and rates count as 0, so nothing non-finite reaches the state.
double nonNegativeOrZero (double x) noexcept
{
    return std::isfinite (x) && x > 0.0 ? x : 0.0;
}

// Rounds half up by truncating x + 0.5, so 2.5 gives 3; x must not be negative. The limit is
// compared as a double before the cast, because converting an out-of-range or infinite double to
// int is undefined.
int roundedCount (double x, int largest) noexcept
{
    const double rounded = x + 0.5;
    return rounded >= (double) largest ? largest : (int) rounded;
}

// The phase difference brought into (-pi, pi].
double princarg (double d) noexcept
{
    if (d > -onsetPi && d < onsetPi)
        return d;

    // Adds the whole number of turns that brings d into range. For d = 1.5 pi the floor gives -2,
    // so one turn is subtracted and -0.5 pi results; d = -pi becomes +pi.
    return d + 2.0 * onsetPi * (std::floor ((-onsetPi - d) / (2.0 * onsetPi)) + 1.0);
}
} // namespace

// The result sizes the per-bin history in memoryNeeded(), and -1 marks an unknown type, which the
// constructor rejects.
int OnsetDetector::historyValuesPerBin (int type) noexcept
{
    switch (type)
    {
        case energy:
        case magnitudeSum:
            return 0;
        case complexDomain:
        case rectifiedComplexDomain:
            return 3;
        case phaseDeviation:
        case weightedPhaseDeviation:
            return 2;
        case modifiedKullbackLeibler:
            return 1;
        default:
            return -1;
    }
}

OnsetDetector::OnsetDetector (OnsetFunctionType type,
                              double newSampleRate,
                              int newBlockSize,
                              double newRelaxTime,
                              double newThreshold,
                              double medianTime,
                              double minimumGap)
    : sampleRate (nonNegativeOrZero (newSampleRate)),
      relaxTime (nonNegativeOrZero (newRelaxTime)),
      threshold (newThreshold),
      functionType ((int) type)
{
    // Clearing the lowest set bit leaves 0 only for a power of two: 8 & 7 is 0, but 12 & 11 is 8.
    const bool validSize = newBlockSize >= 4 && (newBlockSize & (newBlockSize - 1)) == 0;

    // Returning here leaves workArea null, which isValid() tests, and blockSize 0, so
    // memoryNeeded() reports 0.
    if (! validSize || historyValuesPerBin (functionType) < 0)
        return;

    blockSize = newBlockSize;
    bins = blockSize / 2 - 1;
    const double n = (double) blockSize;

    relaxCoefficient = relaxFor (relaxTime, blockSize / 2);
    // With 0.06 s at 44100 Hz and blocks of 512, 5.17 rounds to 5 values.
    medianLength = std::max (3, roundedCount (nonNegativeOrZero (medianTime) * sampleRate / n, largestMedianLength));
    holdOffLength = roundedCount (nonNegativeOrZero (minimumGap) * sampleRate / n, largestHoldOffLength);
    oddMedian = (medianLength % 2) != 0;
    minimumMagnitude = functionType == weightedPhaseDeviation ? 0.0001 : 0.01;

    switch (functionType)
    {
        case energy:
            scale = 2560.0 / ((n / 2.0 + 1.0) * n);
            break;
        case magnitudeSum:
            scale = 113.137085 / ((n / 2.0 + 1.0) * std::sqrt (n));
            break;
        case complexDomain:
        case rectifiedComplexDomain:
            scale = 231.70475 / std::pow (n, 1.5);
            break;
        case phaseDeviation:
            scale = 5.12 / n;
            break;
        case weightedPhaseDeviation:
            scale = 115.852375 / std::pow (n, 1.5);
            break;
        default:
            scale = 1.92 / n;
            break;
    }

    // memoryNeeded() reads functionType, blockSize, bins and medianLength, so all four must be set
    // by now. For N = 512, M = 11 and three values per bin it counts 512 + 22 + 257 + 765 = 1556
    // doubles.
    const auto workAreaValues = (size_t) memoryNeeded() / sizeof (double);
    workArea.reset (new double[workAreaValues]());
    frame.reset (new double[(size_t) blockSize]());
    magnitudes.reset (new double[(size_t) blockSize / 2 + 1]());
    phases.reset (new double[(size_t) blockSize / 2 + 1]());
    window.reset (new double[(size_t) blockSize]);

    for (int i = 0; i < blockSize; ++i)
        window[(size_t) i] = 0.5 * (1.0 - std::cos (2.0 * onsetPi * (double) i / (n - 1.0)));

    // These offsets must add up to the total in memoryNeeded(); a change to one part needs the
    // same change there.
    spectrum = workArea.get();
    peakMemory = spectrum + blockSize;
    history = peakMemory + bins + 2;
    sortedCopy = history + medianLength;
    binHistory = sortedCopy + medianLength;

    transformer.setBlockSize (blockSize);
    transformer.setNormalizationMode (1);
    transformer.setDirection (0);
}

OnsetDetector::~OnsetDetector() = default;

double OnsetDetector::relaxFor (double time, int hop) const noexcept
{
    const double denominator = time * sampleRate;

    // A coefficient of 0 makes the peak follow the current magnitude with no memory.
    if (denominator <= 0.0)
        return 0.0;

    // The peak's excess over the magnitude falls to a tenth after time * sampleRate / hop calls,
    // about 172 for 1 s at 44100 Hz with a hop of 256.
    const double r = std::exp ((double) hop * -relaxLogFactor / denominator);
    return std::isfinite (r) ? r : 0.0;
}

void OnsetDetector::setRelax (double newRelaxTime, int hop) noexcept
{
    relaxTime = nonNegativeOrZero (newRelaxTime);
    relaxCoefficient = relaxFor (relaxTime, hop);
}

int OnsetDetector::memoryNeeded() const noexcept
{
    const int h = historyValuesPerBin (functionType);

    if (h < 0 || blockSize == 0)
        return 0;

    return (int) sizeof (double) * (blockSize + 2 * medianLength + bins + 2 + h * bins);
}

//==============================================================================
bool OnsetDetector::processBlock (const float* samples, int n) noexcept
{
    if (! isValid())
        return false;

    loadFrame (samples, n);

    if (whiteningOn)
        applyAdaptiveWhitening();

    calculateOnsetFunction();
    detectPeaks();
    return onset;
}

void OnsetDetector::loadFrame (const float* samples, int n) noexcept
{
    if (! isValid())
        return;

    // A null pointer counts as a silent block, so the histories still move on by one block.
    n = samples == nullptr ? 0 : juce::jlimit (0, blockSize, n);

    for (int i = 0; i < n; ++i)
    {
        const double v = window[(size_t) i] * (double) samples[i] + 1e-25;

        // A non-finite sample would stay in the peak memory and the histories for good.
        frame[(size_t) i] = (std::abs (v) < 1e-12 || ! std::isfinite (v)) ? 0.0 : v;
    }

    // Clears what a longer earlier block left behind the n new samples.
    std::fill (frame.get() + n, frame.get() + blockSize, 0.0);

    transformer.getRealSignalMagnitudesAndPhases (frame.get(), magnitudes.get(), phases.get());

    spectrum[0] = magnitudes[0] + 1e-25;
    spectrum[1] = phases[0] + 1e-25;

    for (int k = 1; k <= bins; ++k)
    {
        spectrum[2 * k] = magnitudes[(size_t) k];
        spectrum[2 * k + 1] = phases[(size_t) k];
    }
}

void OnsetDetector::applyAdaptiveWhitening() noexcept
{
    if (! isValid())
        return;

    // The peak jumps up at once and decays towards lower magnitudes. With peak 1, magnitude 0.2
    // and coefficient 0.5 it becomes 0.6, and the value is divided by that. The floor keeps
    // near-silent bins from being raised to full level.
    auto whiten = [this] (double& value, double& peak)
    {
        const double m = std::abs (value);
        peak = peak > m ? m + (peak - m) * relaxCoefficient : m;
        value /= std::max (peak, whiteningFloor);
    };

    whiten (spectrum[0], peakMemory[0]);
    whiten (spectrum[1], peakMemory[bins + 1]);

    // Only magnitudes are whitened; the phases in the odd slots must stay true angles for the
    // phase differences.
    for (int k = 1; k <= bins; ++k)
        whiten (spectrum[2 * k], peakMemory[k]);
}

void OnsetDetector::calculateOnsetFunction() noexcept
{
    if (! isValid())
        return;

    // The ranges overlap, so the copy runs from the end. The oldest value drops out and slot 0 is
    // free for the new one.
    std::copy_backward (history, history + medianLength - 1, history + medianLength);

    double f = 0.0;
    const double* bin = spectrum + 2; // bin k at bin[2 (k - 1)]: magnitude, phase

    switch (functionType)
    {
        case energy:
            f = spectrum[0] * spectrum[0] + spectrum[1] * spectrum[1];

            for (int k = 0; k < bins; ++k)
                f += bin[2 * k] * bin[2 * k];
            break;

        case magnitudeSum:
            for (int k = 0; k < bins; ++k)
                f += std::abs (bin[2 * k]);
            break;

        case complexDomain:
        case rectifiedComplexDomain:
        {
            double* previousMagnitude = binHistory;
            double* previousPhase = binHistory + bins;
            double* previousDifference = binHistory + 2 * bins;
            const bool rectified = functionType == rectifiedComplexDomain;

            for (int k = 0; k < bins; ++k)
            {
                const double m = std::abs (bin[2 * k]), p = bin[2 * k + 1];
                const double pm = previousMagnitude[k];

                // Skipped bins still update their history below, so the next block predicts from
                // the latest values.
                if (m > minimumMagnitude && ! (rectified && pm > m))
                {
                    // The prediction assumes the bin keeps turning at its last rate: phase 1.0 and
                    // step 0.5 predict 1.5, so an observed 1.7 gives d = -0.2.
                    const double d = princarg (previousPhase[k] + previousDifference[k] - p);
                    f += std::sqrt (pm * pm + m * m - std::cos (d) * m * pm);
                }

                previousMagnitude[k] = m;
                // Must run before previousPhase is overwritten, or the step would always be 0.
                previousDifference[k] = princarg (p - previousPhase[k]);
                previousPhase[k] = p;
            }
            break;
        }

        case phaseDeviation:
        case weightedPhaseDeviation:
        {
            double* previousPhase = binHistory;
            double* previousDifference = binHistory + bins;
            const bool weighted = functionType == weightedPhaseDeviation;

            for (int k = 0; k < bins; ++k)
            {
                const double m = bin[2 * k], p = bin[2 * k + 1];

                if (std::abs (m) > minimumMagnitude)
                {
                    // The change in phase step: a step of 0.7 after one of 0.5 gives 0.2, while a
                    // steady tone gives about 0.
                    const double d = princarg (p - previousPhase[k] - previousDifference[k]);
                    f += weighted ? std::abs (m * d) : std::abs (d);
                }

                previousDifference[k] = princarg (p - previousPhase[k]);
                previousPhase[k] = p;
            }
            break;
        }

        default:
        {
            double* previousMagnitude = binHistory;

            for (int k = 0; k < bins; ++k)
            {
                const double m = std::abs (bin[2 * k]);
                // The added minimum prevents division by zero and the + 1 keeps each term from
                // going negative: 0.5 after 0.24 gives log (0.5 / 0.25 + 1), about 1.1.
                f += std::log (m / (std::abs (previousMagnitude[k]) + minimumMagnitude) + 1.0);

                // Kept at single precision.
                previousMagnitude[k] = (double) (float) m;
            }
            break;
        }
    }

    history[0] = f * scale;
}

void OnsetDetector::detectPeaks() noexcept
{
    if (! isValid())
        return;

    previousValue = lastValue;

    // Sorting works on a copy because the history must stay in time order.
    std::copy (history, history + medianLength, sortedCopy);
    std::sort (sortedCopy, sortedCopy + medianLength);

    const int middle = medianLength / 2;
    // An even length averages the two middle values: for 4 values, those at 1 and 2.
    const double median = oddMedian ? sortedCopy[middle] : 0.5 * (sortedCopy[middle - 1] + sortedCopy[middle]);

    lastValue = history[0] - median;

    // With a hold-off of 3, an onset in block 10 silences 11 to 13, and 14 is the next that can
    // report. lastValue keeps updating meanwhile, so a value that stays above the threshold
    // throughout does not trigger again when the hold-off ends.
    if (holdOffCounter > 0)
    {
        onset = false;
        --holdOffCounter;
    }
    else
    {
        onset = lastValue > threshold && previousValue <= threshold;

        if (onset)
            holdOffCounter = holdOffLength;
    }
}

} // namespace Dravo
