/*
 * Implements stereo effects driven by a low-frequency oscillator: modulated delays, a swept comb,
 * a swept allpass chain and a swept two-pole filter. Each getSampleFrameStereo() advances the
 * oscillator of the base class once and turns its values into delays or frequencies. The delay
 * effects convert the depth from semitones to samples in advance, so Vibrato hides the base
 * setters with its own, which recompute depthInSamples. The filter effects derive their frequency
 * anew for each frame through modulatedFrequency(). The setters are not virtual: call them on the
 * concrete type, or the derived state does not follow.
 */
namespace Dravo
{

namespace ModulationHelpers
{
constexpr double semitoneLog = 0.05776226504666211; // ln 2 / 12

bool isUsableRate (double rate) noexcept
{
    // NaN already fails the comparison; the second test is there for infinity.
    return rate > 0.01 && std::isfinite (rate);
}

/** Four-point cubic Hermite interpolation between y0 and y1 (ym1 before, y2 after). */
inline double hermite (double ym1, double y0, double y1, double y2, double t) noexcept
{
    // c1 is the central-difference slope at y0. The curve passes through y0 at t = 0 and y1 at t =
    // 1 with matching slopes, so neighbouring segments join without a step or a kink.
    const double c1 = 0.5 * (y1 - ym1);
    const double c2 = ym1 - 2.5 * y0 + 2.0 * y1 - 0.5 * y2;
    const double c3 = 0.5 * (y2 - ym1) + 1.5 * (y0 - y1);
    return ((c3 * t + c2) * t + c1) * t + y0;
}

// Returns null when memory runs out instead of throwing, which would end the program in a noexcept
// function; the caller has to test the pointer.
std::unique_ptr<double[]> allocateCleared (int length) noexcept
{
    std::unique_ptr<double[]> buffer (new (std::nothrow) double[(size_t) length]);

    if (buffer != nullptr)
        std::fill (buffer.get(), buffer.get() + length, 0.0);

    return buffer;
}
} // namespace ModulationHelpers

//==============================================================================
ModulationEffect::ModulationEffect()
{
    // The member defaults are handed to the oscillator so that getPeriod(), which works from the
    // members, describes the cycle that is really running.
    oscillator.setTempoSync (false);
    oscillator.setBeatsPerMinute (tempo);
    oscillator.setCycleLength (cycleLength);
    oscillator.setSampleRate (sampleRate);
    oscillator.triggerWithPhase (0.0);
}

void ModulationEffect::setSampleRate (double newSampleRate) noexcept
{
    if (! ModulationHelpers::isUsableRate (newSampleRate))
        return;

    sampleRate = newSampleRate;
    oscillator.setSampleRate (sampleRate);
}

void ModulationEffect::setCycleLength (double newLength) noexcept
{
    // The negated comparison rejects NaN together with zero and negative lengths.
    if (! (newLength > 0.0) || ! std::isfinite (newLength) || newLength == cycleLength)
        return;

    cycleLength = newLength;
    oscillator.setCycleLength (cycleLength);
}

void ModulationEffect::setTempoSync (bool shouldSync) noexcept
{
    tempoSync = shouldSync;
    oscillator.setTempoSync (shouldSync);
}

void ModulationEffect::setTempoInBPM (double newTempo) noexcept
{
    if (! (newTempo > 0.0) || ! std::isfinite (newTempo) || newTempo == tempo)
        return;

    tempo = newTempo;
    oscillator.setBeatsPerMinute (tempo);
}

void ModulationEffect::setDepth (double newDepth) noexcept
{
    // Negative depths are accepted and turn the sweep upside down.
    if (std::isfinite (newDepth))
        depth = newDepth;
}

void ModulationEffect::resetOscillatorPhases (double degrees) noexcept
{
    oscillator.triggerWithPhase (degrees);
}

double ModulationEffect::frequencyToPitch (double frequency) noexcept
{
    // The long constant is 1 / ln 2, which turns the natural logarithm into log2. 1000 Hz gives
    // about 83.213, the default centre pitch of the filter effects. Zero would give minus
    // infinity, so the setFrequency() methods test for a positive value first.
    return std::log (frequency / 440.0) * 1.4426950408889634 * 12.0 + 69.0;
}

double ModulationEffect::pitchToFrequency (double pitch) noexcept
{
    return 440.0 * std::exp ((pitch - 69.0) * ModulationHelpers::semitoneLog);
}

double ModulationEffect::modulatedFrequency (double centrePitch, double modulation) const noexcept
{
    // Adding in semitones makes the sweep even in octaves: around 1000 Hz with a depth of 12,
    // oscillator values of -1 and 1 give 500 and 2000 Hz. The limits hold however large the depth
    // is.
    return juce::jlimit (2.0, 20000.0, pitchToFrequency (centrePitch + depth * modulation));
}

//==============================================================================
Vibrato::Vibrato (int newMaximumDelay) : maximumDelay (juce::jlimit (0, 1 << 28, newMaximumDelay))
{
    // The four extra samples leave room for the interpolation's neighbours, so that read() can
    // serve delays up to maximumDelay + 1.
    bufferL = ModulationHelpers::allocateCleared (maximumDelay + 4);
    bufferR = ModulationHelpers::allocateCleared (maximumDelay + 4);

    // If only one allocation succeeded, its buffer is released too, as the effect cannot run on a
    // single channel.
    if (! hasBuffers())
    {
        bufferL.reset();
        bufferR.reset();
    }

    length = maximumDelay + 4;
    averageDelay = (int) std::nearbyint (0.001 * averageDelayTime * sampleRate);
    calculateDepthInSamples();
}

void Vibrato::setDepth (double newDepth) noexcept
{
    ModulationEffect::setDepth (newDepth);
    calculateDepthInSamples();
}

void Vibrato::setAverageDelayTime (double newTime) noexcept
{
    // A rejected time does not return early: the delay and the depth are still recomputed from the
    // stored time and the current rate.
    if (newTime >= 0.0 && std::isfinite (newTime))
        averageDelayTime = newTime;

    // The upper limit keeps the conversion to int in range. 20 ms at 44100 Hz gives 882 samples.
    const double samples = juce::jlimit (0.0, (double) (1 << 28), 0.001 * averageDelayTime * sampleRate);
    averageDelay = (int) std::nearbyint (samples);
    calculateDepthInSamples();
}

void Vibrato::setCycleLength (double newLength) noexcept
{
    ModulationEffect::setCycleLength (newLength);
    calculateDepthInSamples();
}

void Vibrato::setTempoSync (bool shouldSync) noexcept
{
    ModulationEffect::setTempoSync (shouldSync);
    calculateDepthInSamples();
}

void Vibrato::setTempoInBPM (double newTempo) noexcept
{
    ModulationEffect::setTempoInBPM (newTempo);
    calculateDepthInSamples();
}

void Vibrato::setSampleRate (double newSampleRate) noexcept
{
    ModulationEffect::setSampleRate (newSampleRate);
    calculateDepthInSamples();
}

void Vibrato::calculateDepthInSamples() noexcept
{
    // A delay swinging by D samples in a sine of period T changes the playback speed by up to 2 pi
    // D / (T fs). Setting that equal to r - 1 and solving for D gives the next line. With a depth
    // of 0.5, a period of 0.5 s and 44100 Hz, r is about 1.01455 and D about 51 samples.
    const double r = std::exp (0.5 * depth * ModulationHelpers::semitoneLog);
    const double samples = (r - 1.0) * sampleRate * getPeriod() / juce::MathConstants<double>::twoPi;
    // For a positive depth and an average delay of at least 3, this cap keeps the shortest delay
    // at 3 samples or more while the oscillator stays within -1..1.
    depthInSamples = std::min (samples, (double) averageDelay - 3.0);
}

void Vibrato::reset() noexcept
{
    if (hasBuffers())
    {
        // The write position can stay where it is, because every slot of the cleared ring reads as
        // zero.
        std::fill (bufferL.get(), bufferL.get() + length, 0.0);
        std::fill (bufferR.get(), bufferR.get() + length, 0.0);
    }

    oscillator.triggerWithPhase (0.0);
}

double Vibrato::read (const double* buffer, double delay) const noexcept
{
    // Delays of 1 .. length - 3 keep all four points among the last length writes.
    delay = juce::jlimit (1.0, (double) (length - 3), delay);
    // With lastWritten = 10 and a delay of 5.25, whole is 5 and fraction 0.25. The loop then
    // collects slots 6, 5, 4 and 3, from newer to older, and the result lies a quarter of the way
    // from slot 5 to slot 4.
    const int whole = (int) delay;
    const double fraction = delay - whole;
    int position = lastWritten - whole + 1; // the newer neighbour

    // One addition is enough, since whole is at most length - 3. No wrap at the upper end is
    // needed, since whole is at least 1 and the position thus never exceeds lastWritten.
    if (position < 0)
        position += length;

    double points[4];

    for (int i = 0; i < 4; ++i)
    {
        points[i] = buffer[position];

        if (--position < 0)
            position = length - 1;
    }

    return ModulationHelpers::hermite (points[0], points[1], points[2], points[3], fraction);
}

void Vibrato::getSampleFrameStereo (double* left, double* right) noexcept
{
    double modL, modR;
    // Runs before the buffer test, so the oscillator keeps its timing even while the output is
    // silent.
    oscillator.getSampleFrameStereo (modL, modR);

    if (! hasBuffers())
    {
        *left = *right = 0.0;
        return;
    }

    const double inL = *left, inR = *right;
    // Writing first makes the current input the zero point from which read() counts its delay.
    write (inL, inR);
    const double wetL = read (bufferL.get(), averageDelay + depthInSamples * modL);
    const double wetR = read (bufferR.get(), averageDelay + depthInSamples * modR);
    *left = (1.0 - wetMix) * inL + wetMix * wetL;
    *right = (1.0 - wetMix) * inR + wetMix * wetR;
}

//==============================================================================
Chorus::Chorus (int newMaximumDelay) : Vibrato (newMaximumDelay)
{
    wetMix = 0.5;
    stereoPhase = 180.0;
    oscillator.setStereoPhase (stereoPhase);
    // Each of these setters recomputes depthInSamples, so the last call settles it: 0.25 semitones
    // over 4 s at 44100 Hz give about 203 samples, well under the cap of 882 - 3.
    setAverageDelayTime (20.0);
    setCycleLength (4.0);
    setDepth (0.25);
    calculateGainCompensation();
    reset();
}

void Chorus::setSampleRate (double newSampleRate) noexcept
{
    Vibrato::setSampleRate (newSampleRate);
}

void Chorus::setVoiceActive (int voice, bool shouldBeActive) noexcept
{
    if (voice >= 0 && voice < numVoices)
    {
        voiceActive[voice] = shouldBeActive;
        calculateGainCompensation();
    }
}

void Chorus::setVoiceAmplitude (int voice, double newAmplitude) noexcept
{
    if (voice >= 0 && voice < numVoices && std::isfinite (newAmplitude))
    {
        voiceAmplitude[voice] = newAmplitude;
        calculateGainCompensation();
    }
}

void Chorus::calculateGainCompensation() noexcept
{
    double sum = 0.0;

    for (int v = 0; v < numVoices; ++v)
        if (voiceActive[v])
            sum += voiceAmplitude[v] * voiceAmplitude[v];

    const double s = std::sqrt (sum);
    // The voices are summed by power, as if uncorrelated: four at amplitude 1 give s = 2 and a
    // gain of 0.5, a single one gives 1. The threshold stops the gain at 2 and avoids a division
    // by zero when no voice is active; both branches meet at s = 0.5, so the gain does not jump
    // there.
    gainCompensation = s > 0.5 ? 1.0 / s : 2.0;
}

void Chorus::reset() noexcept
{
    Vibrato::reset();
}

void Chorus::getSampleFrameStereo (double* left, double* right) noexcept
{
    // The voices read the oscillator's table a quarter cycle apart, the right channel half a cycle
    // later; the oscillator itself only advances the phase.
    constexpr int tableLength = WaveTable::tableLength;
    const double* table = oscillator.getWaveTable()->getTableLeft();
    // Taken before the oscillator advances, so the voices use the phase of this frame and not the
    // next.
    const double phase = oscillator.getPhasePosition() + oscillator.getPhaseFraction();
    double unusedL, unusedR;
    oscillator.getSampleFrameStereo (unusedL, unusedR);

    if (! hasBuffers())
    {
        *left = *right = 0.0;
        return;
    }

    auto tableAt = [table] (double position)
    {
        // Voice and stereo offsets can push the position past the end of the table, and fmod
        // brings it back into one cycle. For the last index the interpolation reads
        // table[tableLength], so the table has to provide that extra entry.
        position = std::fmod (position, (double) tableLength);
        const int i = (int) position;
        const double f = position - i;
        return table[i] + f * (table[i + 1] - table[i]);
    };

    const double inL = *left, inR = *right;
    write (inL, inR);
    double wetL = 0.0, wetR = 0.0;
    // Degrees become table entries: the constructor's 180 is half the table, so voice 1 runs 90
    // degrees ahead of the phase on the left and 270 on the right.
    const double stereoOffset = stereoPhase / 360.0 * tableLength;

    for (int v = 0; v < numVoices; ++v)
    {
        if (! voiceActive[v])
            continue;

        const double voicePhase = phase + v * (tableLength / numVoices);
        const double modL = tableAt (voicePhase);
        const double modR = tableAt (voicePhase + stereoOffset);
        wetL += voiceAmplitude[v] * read (bufferL.get(), averageDelay + depthInSamples * modL);
        wetR += voiceAmplitude[v] * read (bufferR.get(), averageDelay + depthInSamples * modR);
    }

    *left = (1.0 - wetMix) * inL + wetMix * gainCompensation * wetL;
    *right = (1.0 - wetMix) * inR + wetMix * gainCompensation * wetR;
}

//==============================================================================
Flanger::Flanger()
{
    for (auto* c : { &combL, &combR })
    {
        c->setInterpolationMethod (3);
        c->setFrequency (1000.0);
    }
}

void Flanger::setSampleRate (double newSampleRate) noexcept
{
    // The base class makes the same test, but it returns nothing. Without this one the combs could
    // take a rate that the oscillator refused.
    if (! ModulationHelpers::isUsableRate (newSampleRate))
        return;

    ModulationEffect::setSampleRate (newSampleRate);
    combL.setSampleRate (newSampleRate);
    combR.setSampleRate (newSampleRate);
}

void Flanger::setFrequency (double newFrequency) noexcept
{
    // The combs are not touched here; the next frame computes their frequency from the new centre
    // pitch.
    if (newFrequency > 0.0 && std::isfinite (newFrequency))
        centrePitch = frequencyToPitch (newFrequency);
}

void Flanger::reset() noexcept
{
    // Only the audio state is cleared. Unlike Vibrato::reset(), this leaves the oscillator's phase
    // alone, which resetOscillatorPhases() can set.
    combL.clearBuffer();
    combR.clearBuffer();
}

void Flanger::getSampleFrameStereo (double* left, double* right) noexcept
{
    double modL, modR;
    oscillator.getSampleFrameStereo (modL, modR);
    combL.setFrequency (modulatedFrequency (centrePitch, modL));
    combR.setFrequency (modulatedFrequency (centrePitch, modR));
    *left = 0.5 * (*left + combL.getSample (*left));
    *right = 0.5 * (*right + combR.getSample (*right));
}

//==============================================================================
Phaser::Phaser()
{
    for (auto* c : { &chainL, &chainR })
    {
        c->setMode (1, false);
        c->setNumStages (4);
        c->setFrequency (1000.0, false);
        c->setQ (2.0, true);
    }
}

void Phaser::setSampleRate (double newSampleRate) noexcept
{
    // The chains would take any positive rate; rates of 0.01 Hz or less are ignored here as well.
    if (! ModulationHelpers::isUsableRate (newSampleRate))
        return;

    ModulationEffect::setSampleRate (newSampleRate);
    chainL.setSampleRate (newSampleRate);
    chainR.setSampleRate (newSampleRate);
}

void Phaser::setFilterMode (int newMode) noexcept
{
    if (newMode >= 0 && newMode <= 2)
    {
        chainL.setMode (newMode);
        chainR.setMode (newMode);
    }
}

void Phaser::setFrequency (double newFrequency) noexcept
{
    if (newFrequency > 0.0 && std::isfinite (newFrequency))
        centrePitch = frequencyToPitch (newFrequency);
}

void Phaser::setQ (double newQ) noexcept
{
    chainL.setQ (newQ);
    chainR.setQ (newQ);
}

void Phaser::setFeedbackFactor (double newFeedback) noexcept
{
    // Infinities end at the limits, but NaN would pass through jlimit() unchanged, as its
    // comparisons are all false, and would then circulate in the feedback path.
    if (! std::isnan (newFeedback))
        feedback = juce::jlimit (-0.999, 0.999, newFeedback);
}

void Phaser::setDryWetRatio (double newRatio) noexcept
{
    if (std::isnan (newRatio))
        return;

    wetGain = juce::jlimit (0.0, 1.0, newRatio);
    // The two gains add up to 1, so a ratio of 0.25 mixes 0.75 dry with 0.25 wet.
    dryGain = 1.0 - wetGain;
}

void Phaser::reset() noexcept
{
    chainL.reset();
    chainR.reset();
    feedbackStateL = feedbackStateR = 0.0;
}

void Phaser::getSampleFrameStereo (double* left, double* right) noexcept
{
    double modL, modR;
    oscillator.getSampleFrameStereo (modL, modR);
    chainL.setFrequency (modulatedFrequency (centrePitch, modL));
    chainR.setFrequency (modulatedFrequency (centrePitch, modR));

    constexpr double antiDenormal = (double) 0.1f;
    // The feedback is the chain's output from the previous frame; that one-sample delay is what
    // makes the loop computable.
    double yL = chainL.getSample (*left + feedback * feedbackStateL);
    double yR = chainR.getSample (*right + feedback * feedbackStateR);

    // A second-order chain swept at audio rates is no longer lossless and can run away: a chain
    // whose output leaves any sane range restarts from silence.
    constexpr double limit = 1.0e3;

    // Negated so that NaN, which fails every comparison, is caught as well as large values.
    if (! (std::abs (yL) < limit))
    {
        chainL.reset();
        // The zero also reaches feedbackStateL below; otherwise the next frame would feed the
        // runaway value back into the cleared chain.
        yL = 0.0;
    }

    if (! (std::abs (yR) < limit))
    {
        chainR.reset();
        yR = 0.0;
    }

    // Adding and subtracting about 0.1 rounds tiny values away: 1e-30 comes out as exactly 0, so a
    // fading loop does not linger in slow denormal numbers. Math options that let the compiler
    // regroup the sum would cancel the effect.
    feedbackStateL = (yL + antiDenormal) - antiDenormal;
    feedbackStateR = (yR + antiDenormal) - antiDenormal;
    *left = dryGain * *left + wetGain * yL;
    *right = dryGain * *right + wetGain * yR;
}

//==============================================================================
WahWah::WahWah()
{
    for (auto* f : { &filterL, &filterR })
        f->setParameters (TwoPoleFilter::BANDPASS, 1000.0, 0.0, 1.0, true);
}

void WahWah::setSampleRate (double newSampleRate) noexcept
{
    // The filters would take any positive rate; rates of 0.01 Hz or less are ignored here as well.
    if (! ModulationHelpers::isUsableRate (newSampleRate))
        return;

    ModulationEffect::setSampleRate (newSampleRate);
    filterL.setSampleRate (newSampleRate);
    filterR.setSampleRate (newSampleRate);
}

void WahWah::setFilterMode (int newMode) noexcept
{
    if (newMode >= 0 && newMode <= 13)
    {
        filterL.setMode (newMode);
        filterR.setMode (newMode);
    }
}

void WahWah::setFrequency (double newFrequency) noexcept
{
    if (newFrequency > 0.0 && std::isfinite (newFrequency))
        centrePitch = frequencyToPitch (newFrequency);
}

void WahWah::setGain (double newGain) noexcept
{
    // Both filters receive each setting, since they stand for the two channels of one effect and
    // should differ in frequency only.
    filterL.setGain (newGain);
    filterR.setGain (newGain);
}

void WahWah::setBandwidth (double newBandwidth) noexcept
{
    filterL.setBandwidth (newBandwidth);
    filterR.setBandwidth (newBandwidth);
}

void WahWah::reset() noexcept
{
    filterL.reset();
    filterR.reset();
}

void WahWah::getSampleFrameStereo (double* left, double* right) noexcept
{
    double modL, modR;
    oscillator.getSampleFrameStereo (modL, modR);
    // Each channel has a whole filter of its own because the oscillator may give the two sides
    // different values, and so different frequencies. That is why only the left member of each
    // filter processes audio, for the right channel too.
    filterL.setFrequency (modulatedFrequency (centrePitch, modL));
    filterR.setFrequency (modulatedFrequency (centrePitch, modR));
    *left = filterL.left.process (filterL, *left);
    *right = filterR.left.process (filterR, *right);
}

} // namespace Dravo
