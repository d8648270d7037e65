/*
 * Recirculates a stereo signal through sixteen delay lines held in one buffer, and derives the
 * lines' settings from a few parameters. The delay lengths come first: adjustDelayTimes() fixes
 * them, then read positions, output weights and decay gains follow from them, and the tail is
 * cleared last. Per frame, the lines are all read before one is written, because each line's new
 * input mixes all sixteen outputs. One write position serves every line; the read positions set
 * the delays apart.
 */
namespace Dravo
{

namespace ReverbHelpers
{
// A geometric series: each value is about 1.05624 times the one before, so the lines are spaced
// evenly in ratio from 1 to 2.27 times the reference delay.
constexpr double defaultRelativeDelayTimes[Reverb::numLines] = {
    1.0,
    1.0562414406022929,
    1.1156459808456072,
    1.1783915180105222,
    1.2446659545769567,
    1.314667760930993,
    1.3886065697191428,
    1.4667038036299556,
    1.5491933384829668,
    1.6363222036107243,
    1.72835132163131,
    1.8255562898267317,
    1.928228205467164,
    2.0366745375526114,
    2.151220047582579,
    2.2722077621111563,
};

/** The gain per pass through a line of d samples that decays by 60 dB in t seconds. */
double decayGain (double d, double t, double fs) noexcept
{
    // After t * fs / d passes the gains multiply to 10^-3, which is -60 dB. For d = 1000, t = 3
    // and fs = 44100 one pass gives about 0.949, and 132.3 passes fill the 3 seconds.
    return std::pow (10.0, -3.0 * d / (t * fs));
}

/** An unnormalised 16-point Walsh-Hadamard transform, in place. */
inline void hadamard16 (double* x) noexcept
{
    // The span h takes the values 1, 2, 4 and 8. Each of these four stages doubles the sum of
    // squares, so amplitudes end up 4 times too large; the caller's factor 0.25 takes that back.
    for (int h = 1; h < Reverb::numLines; h <<= 1)
        for (int i = 0; i < Reverb::numLines; i += h << 1)
            for (int j = i; j < i + h; ++j)
            {
                const double a = x[j], b = x[j + h];
                x[j] = a + b;
                x[j + h] = a - b;
            }
}
} // namespace ReverbHelpers

Reverb::Reverb (int capacity)
    : lineLength (std::max (1, capacity / numLines)),
      preDelayL (std::make_unique<IntegerDelayLine> (65536)),
      preDelayR (std::make_unique<IntegerDelayLine> (65536))
{
    // The array starts uninitialised and is zeroed by the clear that ends adjustDelayTimes(), so
    // the constructor has to make that call. A failed allocation leaves null, which reset() and
    // getSampleFrameStereo() test for.
    lines.reset (new (std::nothrow) double[(size_t) lineLength * numLines]);

    for (auto* line : { preDelayL.get(), preDelayR.get() })
        line->setDelayInSeconds (0.0);

    for (auto* f : { &wetFilterL, &wetFilterR })
    {
        f->setLowpassCutoff (20000.0);
        f->setHighpassCutoff (20.0);
    }

    std::copy (std::begin (ReverbHelpers::defaultRelativeDelayTimes),
               std::end (ReverbHelpers::defaultRelativeDelayTimes),
               relativeDelayTimes);
    adjustDelayTimes();
}

void Reverb::setSampleRate (double newSampleRate)
{
    if (! (newSampleRate > 0.0) || ! std::isfinite (newSampleRate) || newSampleRate == sampleRate)
        return;

    sampleRate = newSampleRate;
    adjustDelayTimes();

    for (auto& f : dampingFilters)
        f.setSampleRate (sampleRate);

    preDelayL->setSampleRate (sampleRate);
    preDelayR->setSampleRate (sampleRate);
    correctionL.setSampleRate (sampleRate);
    correctionR.setSampleRate (sampleRate);
    wetFilterL.setSampleRate (sampleRate);
    wetFilterR.setSampleRate (sampleRate);
    // adjustDelayTimes() already ran this update, but while the filters still had the old rate, so
    // it is repeated with the new one.
    updateDampingAndCorrectionFilters();
}

void Reverb::setReferenceDelayTime (double newDelayTime)
{
    if (! (newDelayTime >= 1.0 && newDelayTime <= 100.0) || newDelayTime == referenceDelayTime)
        return;

    referenceDelayTime = newDelayTime;
    adjustDelayTimes();
}

void Reverb::assignRelativeDelayTimes()
{
    std::copy (std::begin (ReverbHelpers::defaultRelativeDelayTimes),
               std::end (ReverbHelpers::defaultRelativeDelayTimes),
               relativeDelayTimes);
    adjustDelayTimes();
}

void Reverb::adjustDelayTimes()
{
    const double referenceSamples = 0.001 * referenceDelayTime * sampleRate;

    for (int k = 0; k < numLines; ++k)
    {
        // Limited before the conversion: extreme rates would pass the prime table and overflow an int.
        const double n = juce::jlimit (0.0, (double) maximumDelay, relativeDelayTimes[k] * referenceSamples);
        const int prime = PrimeNumbers::findClosestPrime ((int) std::nearbyint (n));
        delays[k] = std::min (prime, lineLength);
        adjustReadPointer (k);
    }

    setupOutputVector();
    updateDampingAndCorrectionFilters();
    clear();
}

int Reverb::adjustReadPointer (int line) noexcept
{
    line &= 15;
    int position = writePosition - delays[line];

    // One addition is enough because a delay is at most lineLength. With length 2000, write
    // position 300 and delay 997, -697 becomes 1303.
    if (position < 0)
        position += lineLength;

    readPositions[line] = position;
    return position;
}

void Reverb::setupOutputVector() noexcept
{
    // The patterns are orthogonal (0.5 - 0.5 - 0.5 + 0.5 = 0) with equal energy, 2.5 each, so left
    // and right differ in content but not in level.
    constexpr double patternL[4] = { 1.0, 0.5, -1.0, 0.5 };
    constexpr double patternR[4] = { 0.5, -1.0, 0.5, 1.0 };

    for (int k = 0; k < numLines; ++k)
    {
        const double weight = (double) delays[0] / (double) delays[k];
        outputVectorL[k] = patternL[k % 4] * weight;
        outputVectorR[k] = patternR[k % 4] * weight;
    }
}

void Reverb::updateDampingAndCorrectionFilters() noexcept
{
    const double tm = midReverbTime;
    const double tl = lowReverbTimeScale * tm;
    const double th = highReverbTimeScale * tm;
    // The geometric mean places the decay time at a crossover between those of its two bands: 3 s
    // mid and 0.9 s high give 1.64 s.
    const double tlx = std::sqrt (tm * tl);
    const double thx = std::sqrt (tm * th);

    for (int k = 0; k < numLines; ++k)
    {
        const double d = (double) delays[k];
        const double gm = ReverbHelpers::decayGain (d, tm, sampleRate);
        auto& f = dampingFilters[k];
        f.setGlobalGainFactor (gm);
        f.setLowCrossoverFreq (lowCrossoverFreq);
        f.setHighCrossoverFreq (highCrossoverFreq);
        // Band factors are relative to the global gain, hence the division by gm. At 1000 samples
        // the default high factor is 0.840 / 0.949, about 0.885.
        f.setLowCrossoverGainFactor (ReverbHelpers::decayGain (d, tlx, sampleRate) / gm);
        f.setLowGainFactor (ReverbHelpers::decayGain (d, tl, sampleRate) / gm);
        f.setHighCrossoverGainFactor (ReverbHelpers::decayGain (d, thx, sampleRate) / gm);
        f.setHighGainFactor (ReverbHelpers::decayGain (d, th, sampleRate) / gm);
        f.calculateCoefficients();
    }

    for (auto* f : { &correctionL, &correctionR })
    {
        // The energy of an exponential tail grows with its decay time, so a gain of 1 / sqrt
        // (time) in each band evens out the level. The default high band gets 0.577 * 1.826 =
        // 1.054, which is 1 / sqrt (0.9).
        f->setGlobalGainFactor (1.0 / std::sqrt (tm));
        f->setLowGainFactor (1.0 / std::sqrt (tl / tm));
        f->setLowCrossoverGainFactor (1.0 / std::sqrt (tlx / tm));
        f->setHighGainFactor (1.0 / std::sqrt (th / tm));
        f->setHighCrossoverGainFactor (1.0 / std::sqrt (thx / tm));
        f->setLowCrossoverFreq (lowCrossoverFreq);
        f->setHighCrossoverFreq (highCrossoverFreq);
        f->calculateCoefficients();
    }
}

namespace ReverbHelpers
{
// The caller's range test arrives as accepted; infinity, which passes a plain "> 0", is stopped
// here. True means the value was stored and the filters need recomputing.
bool storeIfChanged (double value, double& target, bool accepted) noexcept
{
    if (! accepted || ! std::isfinite (value) || value == target)
        return false;

    target = value;
    return true;
}
} // namespace ReverbHelpers

void Reverb::setMidReverbTime (double newTime) noexcept
{
    if (ReverbHelpers::storeIfChanged (newTime, midReverbTime, newTime > 0.0))
        updateDampingAndCorrectionFilters();
}

void Reverb::setLowReverbTimeScale (double newScale) noexcept
{
    if (ReverbHelpers::storeIfChanged (newScale, lowReverbTimeScale, newScale > 0.0))
        updateDampingAndCorrectionFilters();
}

void Reverb::setHighReverbTimeScale (double newScale) noexcept
{
    if (ReverbHelpers::storeIfChanged (newScale, highReverbTimeScale, newScale > 0.0))
        updateDampingAndCorrectionFilters();
}

void Reverb::setLowCrossoverFreq (double newFrequency) noexcept
{
    if (ReverbHelpers::storeIfChanged (newFrequency, lowCrossoverFreq, newFrequency >= 20.0 && newFrequency <= 20000.0))
        updateDampingAndCorrectionFilters();
}

void Reverb::setHighCrossoverFreq (double newFrequency) noexcept
{
    if (ReverbHelpers::storeIfChanged (
            newFrequency, highCrossoverFreq, newFrequency >= 20.0 && newFrequency <= 20000.0))
        updateDampingAndCorrectionFilters();
}

void Reverb::setWetLowpassCutoff (double newCutoff) noexcept
{
    // NaN would pass through jlimit, whose comparisons are false for it.
    if (std::isnan (newCutoff))
        return;

    newCutoff = juce::jlimit (0.0, 20000.0, newCutoff);
    wetFilterL.setLowpassCutoff (newCutoff);
    wetFilterR.setLowpassCutoff (newCutoff);
}

void Reverb::setWetHighpassCutoff (double newCutoff) noexcept
{
    if (std::isnan (newCutoff))
        return;

    newCutoff = juce::jlimit (0.0, 20000.0, newCutoff);
    wetFilterL.setHighpassCutoff (newCutoff);
    wetFilterR.setHighpassCutoff (newCutoff);
}

void Reverb::setPreDelay (double milliseconds) noexcept
{
    preDelayL->setDelayInMilliseconds (milliseconds);
    preDelayR->setDelayInMilliseconds (milliseconds);
}

void Reverb::reset() noexcept
{
    for (auto& f : dampingFilters)
        f.reset();

    correctionL.reset();
    correctionR.reset();
    wetFilterL.resetBuffers();
    wetFilterR.resetBuffers();
    pinkL.reset();
    pinkR.reset();
    std::fill (std::begin (lineStates), std::end (lineStates), 0.0);

    if (lines != nullptr)
        std::fill (lines.get(), lines.get() + (size_t) lineLength * numLines, 0.0);
}

void Reverb::clear() noexcept
{
    reset();
}

void Reverb::getSampleFrameStereo (double* left, double* right) noexcept
{
    const double inL = preDelayL->getSample (*left);
    const double inR = preDelayR->getSample (*right);

    if (lines == nullptr)
    {
        *left = *right = 0.0;
        return;
    }

    double wetL = 0.0, wetR = 0.0;

    for (int k = 0; k < numLines; ++k)
    {
        const double y =
            dampingFilters[k].getSample (lines[(size_t) k * (size_t) lineLength + (size_t) readPositions[k]]);
        lineStates[k] = y;
        wetL += outputVectorL[k] * y;
        wetR += outputVectorR[k] * y;
    }

    // The orthonormal Hadamard matrix (1/4 times the +-1 matrix) keeps the energy of the loop.
    double feedback[numLines];
    std::copy (std::begin (lineStates), std::end (lineStates), feedback);
    ReverbHelpers::hadamard16 (feedback);

    constexpr double antiDenormal = (double) 0.1f;

    for (int k = 0; k < numLines; ++k)
    {
        const double in = (k & 1) == 0 ? inL : inR;
        const double v = 0.25 * feedback[k] + in;
        // Adding and subtracting 0.1 rounds values below about 7e-18 to zero, so a fading tail
        // does not linger in slow denormal numbers. Floating-point reassociation would cancel the
        // two steps and must stay off.
        lines[(size_t) k * (size_t) lineLength + (size_t) writePosition] = (v + antiDenormal) - antiDenormal;

        if (++readPositions[k] >= lineLength)
            readPositions[k] = 0;
    }

    // All positions advance by one per frame, so each read position stays delays[k] behind this
    // one.
    if (++writePosition >= lineLength)
        writePosition = 0;

    wetL = wetFilterL.getSample (correctionL.getSample (wetL));
    wetR = wetFilterR.getSample (correctionR.getSample (wetR));

    if (wetPinking)
    {
        wetL = pinkingGain * pinkL.getSample (wetL);
        wetR = pinkingGain * pinkR.getSample (wetR);
    }

    // Swapping last keeps each filter's history with its own channel when the switch changes.
    if (stereoSwap)
        std::swap (wetL, wetR);

    *left = wetL;
    *right = wetR;
}

} // namespace Dravo
