/*
 * Three sources make one sample or stereo frame per call: a sine from a two-term recursion, a
 * phase accumulator blending two band-limited tables, and a slow stereo table reader. Their rate
 * and pitch setters drop unusable values and derive the per-sample step at once, so the sample
 * methods only read, interpolate and advance. Start phases are merely stored and wait for the next
 * trigger or phase reset. Nothing here locks, so setters and sample calls on one object must not
 * overlap.
 */
namespace Dravo
{

namespace
{
constexpr double twoPiValue = 6.283185307179586476925286766559;
}

// Seeds the two past outputs as if the sine had been at phase 0 on the coming sample: 2 cos
// (omega) * -sin (omega) + sin (2 omega) = 0, so the first output is 0.
SineOscillator::SineOscillator()
{
    omega = twoPiValue * frequency / sampleRate;
    a = 2.0 * std::cos (omega);
    s1 = std::sin (-omega);
    s2 = std::sin (-2.0 * omega);
}

void SineOscillator::setSampleRate (double newSampleRate) noexcept
{
    if (newSampleRate > 0.0 && std::isfinite (newSampleRate))
        sampleRate = newSampleRate;

    retune (twoPiValue * frequency / sampleRate);
}

void SineOscillator::setFrequency (double newFrequency) noexcept
{
    if (newFrequency > 0.0 && std::isfinite (newFrequency))
        frequency = newFrequency;

    retune (twoPiValue * frequency / sampleRate);
}

void SineOscillator::setOmega (double newOmega) noexcept
{
    if (! std::isfinite (newOmega))
        return;

    // Stored in Hz so that a later setSampleRate keeps the pitch: pi / 2 at 44100 gives 11025 Hz.
    frequency = sampleRate * newOmega / twoPiValue;
    retune (newOmega);
}

void SineOscillator::setStartPhase (double radians) noexcept
{
    if (std::isfinite (radians))
        startPhase = radians;
}

void SineOscillator::triggerWithPhase (double radians) noexcept
{
    if (! std::isfinite (radians))
        return;

    // The recursion needs the outputs one and two samples before the wanted phase. Both depend on
    // the current omega, which is why retune rebuilds them when omega changes.
    s1 = std::sin (radians - omega);
    s2 = std::sin (radians - 2.0 * omega);
}

// Changes the step without a jump: takes the output that was due next, recovers its phase, and
// seeds the state so that the next getSample returns that same value at the new speed.
void SineOscillator::retune (double newOmega) noexcept
{
    if (newOmega == omega)
        return;

    const double previous = s1;
    // This advances the recursion, but the state is overwritten below, so no sample is lost.
    // Comparing it with the previous output tells whether the wave is rising or falling.
    const double y = getSample();

    // asin alone gives a phase in the rising half; on a falling half the phase is its mirror, so the
    // wave keeps its direction. Rounding may carry y just past +-1.
    double phi = std::asin (juce::jlimit (-1.0, 1.0, y));

    // For y = 0.5 asin gives pi / 6; on a falling half the phase becomes 5 pi / 6, which has the
    // same sine but the opposite slope.
    if (y < previous)
        phi = juce::MathConstants<double>::pi - phi;

    omega = newOmega;
    a = 2.0 * std::cos (omega);
    s1 = std::sin (phi - omega);
    s2 = std::sin (phi - 2.0 * omega);
}

//==============================================================================
BlendOscillator::BlendOscillator()
{
    updateIncrement();
}

void BlendOscillator::setSampleRate (double newSampleRate) noexcept
{
    if (! (newSampleRate > 0.0) || ! std::isfinite (newSampleRate))
        return;

    sampleRate = newSampleRate;
    sampleRateRec = 1.0 / sampleRate;
    updateIncrement();
}

void BlendOscillator::setFrequency (double newFrequency) noexcept
{
    if (newFrequency >= 0.0 && std::isfinite (newFrequency))
    {
        frequency = newFrequency;
        updateIncrement();
    }
}

// Must run after any change of frequency or sample rate, as it derives both the step and the
// table. At 440 Hz and 44100 the step is about 20.43 positions; table 4 (63 harmonics, 27720 Hz)
// is too bright, table 5 (31 harmonics, 13640 Hz) fits.
void BlendOscillator::updateIncrement() noexcept
{
    increment = cycleLength * frequency * sampleRateRec;

    // Table 0 is the whole prototype (harmonics up to 1024); table t holds 1024 / 2^t - 1 of them.
    tableIndex = MipMappedWaveTable::numTables - 1;

    for (int t = 0; t < MipMappedWaveTable::numTables; ++t)
    {
        const int highest = t == 0 ? 1024 : (1024 >> t) - 1;

        if (highest * frequency < 0.5 * sampleRate)
        {
            tableIndex = t;
            break;
        }
    }
}

// Acts on the borrowed table itself, so every reader of that table is affected. Without a table
// the request is dropped, not kept for a table set later.
void BlendOscillator::setWaveForm1 (int waveform)
{
    if (table1 != nullptr && waveform >= 0 && waveform != table1->getWaveform())
        table1->setWaveform (waveform);
}

void BlendOscillator::setWaveForm2 (int waveform)
{
    if (table2 != nullptr && waveform >= 0 && waveform != table2->getWaveform())
        table2->setWaveform (waveform);
}

void BlendOscillator::setStartPhase (double degrees) noexcept
{
    if (degrees >= 0.0 && degrees <= 360.0)
        startPhase = degrees / 360.0 * cycleLength;
}

// Takes table positions, not degrees, and counts them from the start phase.
void BlendOscillator::setPhase (double newPhase) noexcept
{
    if (! std::isfinite (newPhase))
        return;

    phase = std::fmod (newPhase + startPhase, cycleLength);

    // fmod keeps the sign of its input, so a negative phase is moved up one cycle. A tiny negative
    // one then rounds to exactly 2048, which the next check turns into 0.
    if (phase < 0.0)
        phase += cycleLength;

    if (phase >= cycleLength)
        phase = 0.0;
}

//==============================================================================
LowFrequencyOscillator::LowFrequencyOscillator() : settings (std::make_unique<Settings>())
{
    table = new WaveTable();
    ownsTable = true;

    for (auto* s : { &smootherL, &smootherR })
    {
        s->setAttackTime (0.0);
        s->setReleaseTime (0.0);
    }

    setSampleRate (44100.0);
}

LowFrequencyOscillator::~LowFrequencyOscillator()
{
    if (ownsTable)
        delete table;
}

void LowFrequencyOscillator::setSampleRate (double newSampleRate)
{
    if (! (newSampleRate > 0.0) || ! std::isfinite (newSampleRate))
        return;

    settings->sampleRate = newSampleRate;
    smootherL.setSampleRate (newSampleRate);
    smootherR.setSampleRate (newSampleRate);
    updateIncrement();
}

// The early return also stops the oscillator from deleting its own table when handed that same
// one. A borrowed table must outlive its use here. After a switch, the smoothers restart and the
// phase returns to its start.
void LowFrequencyOscillator::setWaveTableToUse (WaveTable* newTable)
{
    if (newTable == table || (newTable == nullptr && ownsTable))
        return;

    if (ownsTable)
        delete table;

    ownsTable = newTable == nullptr;
    table = ownsTable ? new WaveTable() : newTable;
    smootherL.reset();
    smootherR.reset();
    trigger();
    updateIncrement();
}

void LowFrequencyOscillator::setCycleLength (double newLength) noexcept
{
    if (newLength > 0.0 && std::isfinite (newLength) && newLength != settings->cycleLength)
    {
        settings->cycleLength = newLength;
        updateIncrement();
    }
}

void LowFrequencyOscillator::setBeatsPerMinute (double newTempo) noexcept
{
    if (newTempo > 0.0 && std::isfinite (newTempo) && newTempo != settings->beatsPerMinute)
    {
        settings->beatsPerMinute = newTempo;
        updateIncrement();
    }
}

// Switches the meaning of the stored cycle length without converting it: 0.25 is 4 Hz in seconds,
// but 8 Hz as beats at 120 per minute.
void LowFrequencyOscillator::setTempoSync (bool shouldSync) noexcept
{
    settings->tempoSync = shouldSync;
    updateIncrement();
}

void LowFrequencyOscillator::setStartPhase (double degrees) noexcept
{
    if (degrees >= 0.0 && degrees <= 360.0)
        settings->startPhase = degrees;
}

// Read afresh for each frame, so unlike the start phase it takes effect without a trigger.
void LowFrequencyOscillator::setStereoPhase (double degrees) noexcept
{
    if (degrees >= 0.0 && degrees <= 360.0)
        settings->stereoPhase = degrees;
}

double LowFrequencyOscillator::getFrequency() const noexcept
{
    double period = settings->cycleLength;

    if (settings->tempoSync)
        period *= 60.0 / settings->beatsPerMinute;

    return 1.0 / period;
}

void LowFrequencyOscillator::updateIncrement() noexcept
{
    double increment = WaveTable::tableLength * getFrequency() / settings->sampleRate;

    // More than half a cycle per sample only aliases; the cap also keeps the integer part in range.
    if (! std::isfinite (increment) || increment > 0.5 * WaveTable::tableLength)
        increment = 0.5 * WaveTable::tableLength;

    // Whole positions and remainder are kept apart, so the running phase needs no conversion per
    // sample.
    incrementPosition = (int) increment;
    incrementFraction = increment - incrementPosition;
}

// Expects 0 .. 360. At 360 the position would equal the table length, so it goes back to 0.
void LowFrequencyOscillator::setPhaseFromDegrees (double degrees) noexcept
{
    const double p = degrees / 360.0 * WaveTable::tableLength;
    phasePosition = (int) std::floor (p);
    phaseFraction = p - phasePosition;

    if (phasePosition >= WaveTable::tableLength)
    {
        phasePosition = 0;
        phaseFraction = 0.0;
    }
}

void LowFrequencyOscillator::triggerWithPhase (double degrees) noexcept
{
    if (! std::isfinite (degrees))
        return;

    degrees = std::fmod (degrees, 360.0);

    // Brings the remainder into range: -90 becomes 270, and 450 has already become 90.
    if (degrees < 0.0)
        degrees += 360.0;

    setPhaseFromDegrees (degrees);
}

void LowFrequencyOscillator::reset() noexcept
{
    smootherL.reset();
    smootherR.reset();
    trigger();
}

// Interpolation at the last position reads index N, so each table needs one extra entry after its
// cycle.
void LowFrequencyOscillator::getSampleFrameStereo (double& left, double& right) noexcept
{
    constexpr int N = WaveTable::tableLength;
    const double* tableL = table->getTableLeft();
    const double* tableR = table->getTableRight();

    const double l = tableL[phasePosition] + phaseFraction * (tableL[phasePosition + 1] - tableL[phasePosition]);

    // May reach almost 2 N, hence the modulo below; the fraction is taken before it.
    const double rightPhase = phasePosition + phaseFraction + settings->stereoPhase / 360.0 * N;
    int i = (int) rightPhase;
    const double f = rightPhase - i;
    i %= N;
    const double r = tableR[i] + f * (tableR[i + 1] - tableR[i]);

    left = smootherL.getSample (l);
    right = smootherR.getSample (r);

    // Muting comes after the smoothers, so they and the phase keep running and unmuting resumes in
    // step.
    if (settings->mute)
        left = right = 0.0;

    phaseFraction += incrementFraction;
    phasePosition += incrementPosition;

    // Both fractions are below 1, so one carry is enough. It must precede the modulo because it
    // can move the position onto N.
    if (phaseFraction >= 1.0)
    {
        phaseFraction -= 1.0;
        ++phasePosition;
    }

    phasePosition %= N;
}

} // namespace Dravo
