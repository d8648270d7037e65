/*
 * Tunes a feedback comb and derives its loop gains from the wanted decay times. A change of
 * frequency, rate or mode first sets the delay and then both damping filters, because the loop
 * gain depends on the delay actually reached; decay and crossover changes redo the filters alone.
 * The methods hide those of CombFilter rather than override them, so calls must go through the
 * derived type to keep the filters in step.
 */
namespace Dravo
{

CombResonator::CombResonator (int capacity) : CombFilter (capacity)
{
    correctionFilter.reset();
    // The base constructor ran its own set-up at 1000 Hz; this retunes the line to 500 Hz, a delay
    // of 44.1 samples at 44100 Hz.
    setupDelayInSamples();
}

void CombResonator::setFrequency (double newFrequency) noexcept
{
    if (newFrequency > 0.0 && std::isfinite (newFrequency))
        resonatorFrequency = newFrequency;

    setupDelayInSamples();
}

void CombResonator::setSampleRate (double newSampleRate) noexcept
{
    CombFilter::setSampleRate (newSampleRate);
    loopFilter.setSampleRate (newSampleRate);
    correctionFilter.setSampleRate (newSampleRate);
    setupDelayInSamples();
}

void CombResonator::setOddOnlyMode (bool shouldBeOddOnly) noexcept
{
    oddOnly = shouldBeOddOnly;
    setupDelayInSamples();
}

void CombResonator::setupDelayInSamples() noexcept
{
    // The comb line delays by half a period of its own frequency: a whole period of the resonator's
    // frequency is half a period of half that frequency.
    CombFilter::setFrequency (oddOnly ? resonatorFrequency : 0.5 * resonatorFrequency);
    CombFilter::setupDelayInSamples();
    setupFilters();
}

bool CombResonator::setIfNotNegative (double value, double& target) noexcept
{
    // Zero passes: setupFilters() raises times to the minimum, and DampingFilter lifts crossovers
    // to 20 Hz.
    if (! (value >= 0.0) || ! std::isfinite (value))
        return false;

    target = value;
    setupFilters();
    return true;
}

void CombResonator::setDecayTime (double seconds) noexcept
{
    setIfNotNegative (seconds, decayTime);
}
void CombResonator::setHighDecayScale (double scale) noexcept
{
    setIfNotNegative (scale, highDecayScale);
}
void CombResonator::setLowDecayScale (double scale) noexcept
{
    setIfNotNegative (scale, lowDecayScale);
}
void CombResonator::setHighCrossoverFreq (double frequency) noexcept
{
    setIfNotNegative (frequency, highCrossover);
}
void CombResonator::setLowCrossoverFreq (double frequency) noexcept
{
    setIfNotNegative (frequency, lowCrossover);
}

void CombResonator::setupFilters() noexcept
{
    const double T = juce::jmax (minimumDecayTime, decayTime);
    const double Tl = juce::jmax (minimumDecayTime, T * lowDecayScale);
    const double Th = juce::jmax (minimumDecayTime, T * highDecayScale);
    // The geometric mean lies between the two times, so the crossover gain falls between 1 and the
    // shelf gain, as areGainsAllowed() demands. Equal times give a flat shelf.
    const double Tlm = std::sqrt (T * Tl);
    const double Thm = std::sqrt (T * Th);
    const double D = getDelayInSamples();
    const double fs = getSampleRate();
    // Gain for one pass of D samples that loses 60 dB in tau seconds: with D 44.1, 44100 Hz and 3
    // s it is 10^-0.001, and 3000 passes give 10^-3.
    auto g = [&] (double tau) { return std::pow (10.0, -3.0 * D / (tau * fs)); };

    loopFilter.setGlobalGainFactor (oddOnly ? -g (T) : g (T));
    loopFilter.setLowCrossoverFreq (lowCrossover);
    loopFilter.setLowCrossoverGainFactor (g (Tlm) / g (T));
    // Shelf gains are relative to the global factor, so the product at DC is g (Tl).
    loopFilter.setLowGainFactor (g (Tl) / g (T));
    loopFilter.setHighCrossoverFreq (highCrossover);
    loopFilter.setHighCrossoverGainFactor (g (Thm) / g (T));
    loopFilter.setHighGainFactor (g (Th) / g (T));

    // Longer decays build up more level, so each band is scaled by one over the root of its time.
    correctionFilter.setGlobalGainFactor (1.0 / std::sqrt (T));
    correctionFilter.setLowGainFactor (1.0 / std::sqrt (Tl / T));
    correctionFilter.setLowCrossoverGainFactor (1.0 / std::sqrt (Tlm / T));
    correctionFilter.setHighGainFactor (1.0 / std::sqrt (Th / T));
    correctionFilter.setHighCrossoverGainFactor (1.0 / std::sqrt (Thm / T));
    correctionFilter.setLowCrossoverFreq (lowCrossover);
    correctionFilter.setHighCrossoverFreq (highCrossover);
}

void CombResonator::clearBuffer() noexcept
{
    CombFilter::clearBuffer();
    loopFilter.reset();
    correctionFilter.reset(); // else a cleared resonator still rings out of its output filter
    // Holds the last delayed sample, which would otherwise enter the loop once more.
    feedback = 0.0;
}

} // namespace Dravo
