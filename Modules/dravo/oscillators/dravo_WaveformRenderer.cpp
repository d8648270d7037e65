/*
 * Fills a buffer with one cycle of a waveform that is drawn by formula, resampled from a stored
 * cycle, computed by modulating one shape with another, or taken from a breakpoint curve. A mode
 * switch at the end picks the source, lets it write the buffer, and then post-processes the same
 * memory in place. The basic shapes exist in two forms: functions of a phase in radians, which the
 * modulation renderer calls through pointers, and direct drawings that count samples.
 */
namespace Dravo
{

namespace
{
constexpr double twoPi = 6.283185307179586476925286766559;
constexpr double piValue = 3.1415926535897932384626433832795;

double reducePhase (double x) noexcept
{
    double p = std::fmod (x, twoPi);

    // fmod keeps the sign of x, so a negative remainder is moved up by one period: -pi/2 becomes 3
    // pi/2.
    if (p < 0.0)
        p += twoPi;

    // A tiny negative remainder can round to exactly 2 pi in the addition above; folding it to 0
    // keeps the result strictly below 2 pi, as the shapes expect.
    return p >= twoPi ? 0.0 : p;
}

double standardSine (double x) noexcept
{
    return std::sin (x);
}

// (N - 1) / 2 rounded to the nearest integer with ties to even, at least 1.
int halfLength (int length) noexcept
{
    // For length 8 this rounds 3.5 to 4; for length 2 it rounds 0.5 to 0, which the next line
    // lifts to 1.
    const double h = std::nearbyint (0.5 * (length - 1));
    return std::max (1, (int) h);
}
} // namespace

// Rises from 0 towards 1 in the first half, jumps to -1 at pi and climbs back towards 0. At 3 pi/2
// the result is 1.5 - 2 = -0.5.
double sawWave (double x) noexcept
{
    const double p = reducePhase (x);
    return p < piValue ? p / piValue : p / piValue - 2.0;
}

double sqrWave (double x) noexcept
{
    return reducePhase (x) < piValue ? 1.0 : -1.0;
}

// Joins three straight pieces at pi/2 and 3 pi/2, with q as the quarter period. At pi the middle
// piece gives 1 - 1 = 0; at 7 pi/4 the last one gives 0.5 - 1 = -0.5.
double triWave (double x) noexcept
{
    const double p = reducePhase (x);
    const double q = 0.5 * piValue;

    if (p < q)
        return p / q;

    if (p < 3.0 * q)
        return 1.0 - (p - q) / q;

    return (p - 3.0 * q) / q - 1.0;
}

double zeroFunction (double) noexcept
{
    return 0.0;
}

// The result is never null, since unknown numbers select the zero function; the modulation
// renderer calls it without a check.
WaveformFunction getWaveformFunction (int waveform) noexcept
{
    switch (waveform)
    {
        case 0:
            return standardSine;
        case 1:
            return sawWave;
        case 2:
            return sqrWave;
        case 3:
            return triWave;
        default:
            return zeroFunction;
    }
}

void removeMeanOf (double* buffer, int length) noexcept
{
    if (length <= 0)
        return;

    double sum = 0.0;

    for (int n = 0; n < length; ++n)
        sum += buffer[n];

    const double mean = sum / length;

    for (int n = 0; n < length; ++n)
        buffer[n] -= mean;
}

// A zero peak is skipped to avoid 0/0, and an infinite one leaves the buffer as it was. NaN
// samples do not raise the peak, because std::max keeps its first argument when the comparison
// fails.
void normalizePeakOf (double* buffer, int length) noexcept
{
    double peak = 0.0;

    for (int n = 0; n < length; ++n)
        peak = std::max (peak, std::abs (buffer[n]));

    if (peak > 0.0 && std::isfinite (peak))
        for (int n = 0; n < length; ++n)
            buffer[n] /= peak;
}

//==============================================================================
void StandardWaveformRenderer::renderWaveform (double* buffer, int length) const noexcept
{
    switch (waveform)
    {
        case 0:
            renderSineWaveform (buffer, length);
            break;
        case 1:
            renderSawWaveform (buffer, length);
            break;
        case 2:
            renderSquareWaveform (buffer, length);
            break;
        case 3:
            renderTriangleWaveform (buffer, length);
            break;
        default:
            for (int n = 0; n < length; ++n)
                buffer[n] = 0.0;
            break;
    }
}

void StandardWaveformRenderer::renderSineWaveform (double* buffer, int length) noexcept
{
    // Dividing by length rather than length - 1 leaves out the end point, which is the first
    // sample of the next cycle, so repeated cycles join without a doubled sample.
    for (int n = 0; n < length; ++n)
        buffer[n] = std::sin (twoPi * n / length);
}

// The first h samples run from 0 to 1 inclusive, the others from -1 to one step below 0. Length 8
// gives 0, 1/3, 2/3, 1, -1, -0.75, -0.5, -0.25, whereas sawWave sampled at the same eight phases
// rises in steps of 0.25 and does not reach 1.
void StandardWaveformRenderer::renderSawWaveform (double* buffer, int length) noexcept
{
    const int h = halfLength (length);

    for (int n = 0; n < length; ++n)
    {
        if (n < h)
            buffer[n] = h > 1 ? (double) n / (h - 1) : 0.0; // a single rising sample would be 0/0
        else
            buffer[n] = (double) (n - h) / (length - h) - 1.0;
    }
}

void StandardWaveformRenderer::renderSquareWaveform (double* buffer, int length) noexcept
{
    const int h = halfLength (length);

    for (int n = 0; n < length; ++n)
        buffer[n] = n < h ? 1.0 : -1.0;
}

void StandardWaveformRenderer::renderTriangleWaveform (double* buffer, int length) noexcept
{
    const int q1 = length / 4;
    const int q3 = (3 * length) / 4;

    for (int n = 0; n < length; ++n)
    {
        // r counts quarter cycles from 0 up to 4. Length 8 has its breakpoints at samples 2 and 6
        // and gives 0, 0.5, 1, 0.5, 0, -0.5, -1, -0.5.
        const double r = 4.0 * n / length;

        if (n < q1)
            buffer[n] = r;
        else if (n < q3)
            buffer[n] = 2.0 - r;
        else
            buffer[n] = r - 4.0;
    }
}

//==============================================================================
void WaveformBuffer::setName (const char* newName)
{
    // The cut is made after decoding, so it counts characters and not UTF-8 bytes.
    name = newName == nullptr ? juce::String() : juce::String::fromUTF8 (newName).substring (0, 1023);
}

void WaveformBuffer::setWaveform (const double* newCycle, int length, const char* newName)
{
    if (newCycle == nullptr || length < 1)
        return;

    // newCycle must not point into the stored cycle: a change of length frees the old memory
    // before the copy.
    allocateMemory (length);
    std::copy (newCycle, newCycle + length, cycle.begin());
    setName (newName);
}

void WaveformBuffer::setWaveform (const float* newCycle, int length, const char* newName)
{
    if (newCycle == nullptr || length < 1)
        return;

    allocateMemory (length);

    for (int n = 0; n < length; ++n)
        cycle[(size_t) n] = (double) newCycle[n];

    setName (newName);
}

void WaveformBuffer::initWaveform (int length, const char* newName)
{
    if (length < 1)
        return;

    allocateMemory (length);
    // The fill is needed because allocateMemory leaves the old samples in place when the length is
    // unchanged.
    std::fill (cycle.begin(), cycle.end(), 0.0);
    setName (newName);
}

void WaveformBuffer::allocateMemory (int length)
{
    // The new vector is built before the swap, so a failed allocation leaves the old cycle intact;
    // the temporary then frees the old memory.
    if (length >= 0 && length != (int) cycle.size())
        std::vector<double> ((size_t) length).swap (cycle);
}

void WaveformBuffer::getWaveform (double* buffer, int length) const noexcept
{
    const int L = (int) cycle.size();

    if (L == 0)
    {
        for (int n = 0; n < length; ++n)
            buffer[n] = 0.0;
        return;
    }

    if (L == length)
    {
        std::copy (cycle.begin(), cycle.end(), buffer);
        return;
    }

    // Stored samples advanced per output sample. Above 1, stored samples are passed over without
    // filtering: 8 samples read into 4 give a step of 2 and use samples 0, 2, 4 and 6.
    const double step = (double) L / length;

    for (int n = 0; n < length; ++n)
    {
        const double position = n * step;
        int i = (int) std::floor (position);
        // The fraction is taken before the indices wrap, so wrapping does not change the weights.
        // With 4 stored samples and length 8, n = 7 gives position 3.5: i = 3, j wraps from 4 to
        // 0, and the output is the mean of the last and first samples.
        const double f = position - i;
        int j = i + 1;

        while (i >= L)
            i -= L;
        while (j >= L)
            j -= L;

        buffer[n] = (1.0 - f) * cycle[(size_t) i] + f * cycle[(size_t) j];
    }
}

//==============================================================================
void ModulationWaveformRenderer::assignRenderingParameters (WaveformFunction& carrierFunction,
                                                            WaveformFunction& modulatorFunction,
                                                            double& carrierOmega,
                                                            double& modulatorOmega,
                                                            double& carrierPhase,
                                                            double& modulatorPhase,
                                                            int length) const noexcept
{
    carrierFunction = getWaveformFunction (carrierWaveform);
    modulatorFunction = getWaveformFunction (modulatorWaveform);
    // One cycle per buffer, so harmonic 3 makes three whole cycles and a whole-numbered harmonic
    // closes at the buffer's end.
    const double omega = length > 0 ? twoPi / length : 0.0;
    carrierOmega = omega * carrierHarmonic;
    modulatorOmega = omega * modulatorHarmonic;
    carrierPhase = carrierStartPhase * piValue / 180.0;
    modulatorPhase = modulatorStartPhase * piValue / 180.0;
}

ModulationWaveformRenderer& AlgorithmicWaveformRenderer::getSettings (int algorithmIndex) noexcept
{
    // The caller gets a reference to edit in place; the fallback to index 0 keeps a bad index from
    // reaching outside the array.
    return settings[algorithmIndex >= 0 && algorithmIndex < 3 ? algorithmIndex : 0];
}

void AlgorithmicWaveformRenderer::renderWaveform (double* buffer, int length) const noexcept
{
    // setAlgorithm stores any number, so this test has to come before settings is indexed.
    if (algorithm < 0 || algorithm > 2)
    {
        for (int n = 0; n < length; ++n)
            buffer[n] = 0.0;
        return;
    }

    const auto& s = settings[algorithm];
    WaveformFunction c = nullptr, m = nullptr;
    double wc = 0.0, wm = 0.0, pc = 0.0, pm = 0.0;
    s.assignRenderingParameters (c, m, wc, wm, pc, pm, length);
    const double amount = s.modulationAmount;

    for (int n = 0; n < length; ++n)
    {
        const double mod = m (wm * n + pm);

        // With a sine modulator and amount 1 the amplitude factor runs from 0 to 2, so the output
        // can reach twice the carrier's peak. For phase modulation the amount is a phase offset in
        // radians; ring modulation ignores it.
        if (algorithm == amplitudeModulation)
            buffer[n] = c (wc * n + pc) * (1.0 + amount * mod);
        else if (algorithm == phaseModulation)
            buffer[n] = c (wc * n + pc + amount * mod);
        else
            buffer[n] = c (wc * n + pc) * mod;
    }
}

void MultiSegmentWaveformRenderer::renderWaveform (double* buffer, int length)
{
    if (length > 0)
        fillBufferWithEnvelope (buffer, length, getLoopMode());
}

//==============================================================================
void WaveformRenderer::renderWaveForm (double* buffer, int length)
{
    if (length < 1)
        return;

    switch (mode)
    {
        case standard:
            standardRenderer.renderWaveform (buffer, length);
            break;
        // The qualified name is required because the parameter buffer hides the enumerator of the
        // same name.
        case WaveformRenderer::buffer:
            waveformBuffer.getWaveform (buffer, length);
            break;
        case algorithmic:
            algorithmicRenderer.renderWaveform (buffer, length);
            break;
        case multiSegment:
            multiSegmentRenderer.renderWaveform (buffer, length);
            break;
        default:
            std::fill (buffer, buffer + length, 0.0);
            break;
    }

    // Fitting takes precedence: the return skips mean removal and normalisation even when they are
    // switched on.
    if (fitToRange)
    {
        fitIntoRange (buffer, length, -1.0, 1.0);
        return;
    }

    // The mean goes first because subtracting it moves the peak. 1, 1, 1, -1 has mean 0.5 and
    // becomes 0.5, 0.5, 0.5, -1.5; dividing by 1.5 then brings the peak back to 1, while the
    // opposite order would leave it at 1.5.
    if (removeDC)
        removeMeanOf (buffer, length);

    if (normalize)
        normalizePeakOf (buffer, length);
}

} // namespace Dravo
