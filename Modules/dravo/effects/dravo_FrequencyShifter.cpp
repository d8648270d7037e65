/*
 * Shifts a signal's spectrum by a fixed number of hertz, in mono and stereo, and also builds the
 * lowpass involved as a separate direct-form filter. The shift and the rate meet in
 * setupOscillators(), which places the two carrier pairs that getSample() multiplies with before
 * and after the filters. In the mono class a new rate reaches the carriers only when
 * setupOscillators() runs next; the stereo class makes that call itself. Both filter forms start
 * from designHalfbandFilter(), so they share one design.
 */
namespace Dravo
{

FrequencyShifter::FrequencyShifter()
{
    designHalfbandFilter (filterCos);
    designHalfbandFilter (filterSin);
    // A sine started at pi/2 is a cosine. The start phases are set before setupOscillators(),
    // which triggers the oscillators.
    cosine1.setStartPhase (juce::MathConstants<double>::halfPi);
    cosine2.setStartPhase (juce::MathConstants<double>::halfPi);
    sine1.setStartPhase (0.0);
    sine2.setStartPhase (0.0);
    setupOscillators();
}

void FrequencyShifter::designHalfbandFilter (EngineersFilter& filter)
{
    // The digital design depends on the cutoff relative to the rate only: a half-band filter at any rate.
    filter.setMode (HighOrderEqualizerDesigner::LOWPASS);
    filter.setApproximationMethod (4); // elliptic
    filter.setSampleRate (44100.0);
    filter.setFrequency (11025.0);
    filter.setRipple (0.1);
    filter.setStopbandRejection (95.0);
    // FreqShifterHalfbandFilter splits the resulting 12 stages into three groups of four, so this
    // order and its loop must change together.
    filter.setPrototypeOrder (24);
}

void FrequencyShifter::setFrequencyShift (double newShift) noexcept
{
    if (! std::isfinite (newShift))
        return;

    shift = newShift;
    setupOscillators();
}

void FrequencyShifter::setSampleRate (double newSampleRate) noexcept
{
    if (! (newSampleRate > 0.0) || ! std::isfinite (newSampleRate))
        return;

    sampleRate = newSampleRate;

    for (auto* o : { &cosine1, &sine1, &cosine2, &sine2 })
        o->setSampleRate (sampleRate);
}

void FrequencyShifter::setupOscillators() noexcept
{
    const double quarter = 0.25 * sampleRate;
    // The second carrier minus the first equals the shift, and neither falls below a quarter of
    // the rate: at 44100 Hz a shift of 100 gives 11025 and 11125 Hz, a shift of -100 gives 11125
    // and 11025 Hz.
    const double first = shift >= 0.0 ? quarter : quarter - shift;
    const double second = shift >= 0.0 ? quarter + shift : quarter;

    for (auto* o : { &cosine1, &sine1 })
        o->setFrequency (first);

    for (auto* o : { &cosine2, &sine2 })
        o->setFrequency (second);

    for (auto* o : { &cosine1, &sine1, &cosine2, &sine2 })
        o->trigger();
}

void FrequencyShifter::reset() noexcept
{
    filterCos.reset();
    filterSin.reset();
}

const SineOscillator& FrequencyShifter::getOscillator (int index) const noexcept
{
    // The mask maps any index to 0..3, negative ones included: 5 selects sine1 and -1 selects
    // sine2.
    switch (index & 3)
    {
        case 0:
            return cosine1;
        case 1:
            return sine1;
        case 2:
            return cosine2;
        default:
            return sine2;
    }
}

//==============================================================================
void FrequencyShifterStereo::setFrequencyShift (double newShift) noexcept
{
    shifterL.setFrequencyShift (newShift);
    shifterR.setFrequencyShift (newShift);
}

void FrequencyShifterStereo::setSampleRate (double newSampleRate) noexcept
{
    for (auto* s : { &shifterL, &shifterR })
    {
        s->setSampleRate (newSampleRate);
        // Going from 44100 to 48000 Hz moves the unshifted carriers from 11025 to 12000 Hz. After
        // a rejected rate this merely restarts the oscillators.
        s->setupOscillators();
    }
}

void FrequencyShifterStereo::reset() noexcept
{
    shifterL.reset();
    shifterR.reset();
}

//==============================================================================
FreqShifterHalfbandFilter::FreqShifterHalfbandFilter()
{
    EngineersFilter designer;
    FrequencyShifter::designHalfbandFilter (designer);
    DirectFormFilter* sections[3] = { &section1, &section2, &section3 };

    for (int s = 0; s < 3; ++s)
    {
        double b[9], a[9];
        // Section s takes stages 4s to 4s + 3; four biquads multiply out to order 8, hence nine
        // coefficients in each array.
        const int first = 4 * s;
        biquadCascadeToDirectForm (4,
                                   designer.getB0() + first,
                                   designer.getB1() + first,
                                   designer.getB2() + first,
                                   designer.getA1() + first,
                                   designer.getA2() + first,
                                   b,
                                   a);
        // The sections run in series, so the overall gain goes into one numerator only; in all
        // three it would be applied cubed.
        if (s == 0)
            for (auto& coefficient : b)
                coefficient *= designer.getGlobalGainFactor();

        sections[s]->initializeCoefficients();
        sections[s]->setCoefficients (b, a, 8);
    }
}

void FreqShifterHalfbandFilter::reset() noexcept
{
    section1.reset();
    section2.reset();
    section3.reset();
}

} // namespace Dravo
