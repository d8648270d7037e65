/*
 * Designs and runs a stereo band splitter, and a complex filter that turns a real signal into an
 * analytic one. The splitter's sixteen cascades sit in four groups of four; its rate, frequency
 * and order setters check a value, store it and redesign all groups through
 * updateFilterCoefficients(). For each frame processChannel() feeds the input to the low group and
 * to the lower highpass group, whose output feeds the two upper groups. The quadrature network
 * designs into local arrays and commits them only when the roots in use and the gain are finite,
 * so a refused design leaves the running filter intact.
 */
namespace Dravo
{

CrossOver::CrossOver (int newMaxOrder) : maxOrder (newMaxOrder)
{
    for (auto& cascade : cascades)
        cascade = std::make_unique<BiquadCascade> (newMaxOrder);

    updateFilterCoefficients();
}

CrossOver::~CrossOver()
{
    // Resets the owning pointers, which destroys the cascades from last to first. This is not the
    // cascade's own reset(), which resetBuffers() calls to clear filter state.
    for (auto it = cascades.rbegin(); it != cascades.rend(); ++it)
        it->reset();
}

void CrossOver::setSampleRate (double newSampleRate)
{
    // NaN fails the first comparison and is skipped like 0 and negative rates. An unchanged rate
    // skips the loop but is still followed by a redesign.
    if (newSampleRate > 0.0 && newSampleRate != sampleRate)
    {
        sampleRate = newSampleRate;

        for (auto& cascade : cascades)
            cascade->setSampleRate (newSampleRate);
    }

    updateFilterCoefficients();
}

void CrossOver::setLowMidFreq (double newFrequency)
{
    // 0 Hz and below would give a degenerate design.
    if (newFrequency > 0.0 && newFrequency <= 20000.0)
        lowMidFreq = newFrequency;

    updateFilterCoefficients();
}

void CrossOver::setMidHighFreq (double newFrequency)
{
    // NaN fails these comparisons too, so the old frequency stays.
    if (newFrequency > 0.0 && newFrequency <= 20000.0)
        midHighFreq = newFrequency;

    updateFilterCoefficients();
}

void CrossOver::setLowMidOrder (int newOrder)
{
    // The upper limit keeps the (order + 1) / 2 stages of a design within the room each cascade
    // got at construction.
    if (newOrder >= 1 && newOrder <= maxOrder)
        lowMidOrder = newOrder;

    updateFilterCoefficients();
}

void CrossOver::setMidHighOrder (int newOrder)
{
    if (newOrder >= 1 && newOrder <= maxOrder)
        midHighOrder = newOrder;

    updateFilterCoefficients();
}

void CrossOver::resetBuffers() noexcept
{
    for (auto& cascade : cascades)
        cascade->reset();
}

// Designs one cascade and copies it to the other three of its group, so that both channels and
// both passes in series are equal. The caller must have set the designer's rate, method, frequency
// and order; only the mode is set here.
void CrossOver::designGroup (HighOrderEqualizerDesigner& designer, int firstCascade, int mode, int order)
{
    auto& first = *cascades[(size_t) firstCascade];
    // An odd order needs a stage for its single real pole: order 3 gives 4 / 2 = 2 stages, and
    // order 4 gives 5 / 2 = 2 as well.
    first.setNumStages ((order + 1) / 2);
    designer.setMode (mode);

    // The design must fit the cascade; the cascade keeps its count when it does not.
    if (first.getNumStages() == designer.getNumBiquadStages())
        designer.getBiquadCascadeCoefficients (
            first.getB0(), first.getB1(), first.getB2(), first.getA1(), first.getA2());

    for (int i = 1; i < 4; ++i)
        cascades[(size_t) (firstCascade + i)]->copySettingsFrom (&first);
}

void CrossOver::updateFilterCoefficients()
{
    HighOrderEqualizerDesigner designer;
    designer.setSampleRate (sampleRate);
    designer.setApproximationMethod (PrototypeDesigner::BUTTERWORTH);

    // Frequency and order stay set in the designer for both groups of a crossover point, which
    // gives its lowpass and highpass a common corner.
    designer.setFrequency (lowMidFreq);
    designer.setPrototypeOrder (lowMidOrder);
    designGroup (designer, 0, HighOrderEqualizerDesigner::LOWPASS, lowMidOrder);
    designGroup (designer, 4, HighOrderEqualizerDesigner::HIGHPASS, lowMidOrder);
    // With order 1 the squared sections sum to (1 + s^2) / (1 + s)^2, which is zero at the
    // crossover. With one highpass inverted the sum is (1 - s^2) / (1 + s)^2 = (1 - s) / (1 + s),
    // an allpass.
    const double lowMidSign = lowMidOrder % 2 == 1 ? -1.0 : 1.0;
    // Cascades 5 and 7 are the second highpass of the left and right channel, so each channel is
    // inverted once. The factor is written for even orders too, to undo an earlier -1, and after
    // designGroup(), so that the copy made there cannot override it.
    cascades[5]->setGlobalGainFactor (lowMidSign);
    cascades[7]->setGlobalGainFactor (lowMidSign);

    designer.setPrototypeOrder (midHighOrder);
    designer.setFrequency (midHighFreq);
    designGroup (designer, 8, HighOrderEqualizerDesigner::LOWPASS, midHighOrder);
    designGroup (designer, 12, HighOrderEqualizerDesigner::HIGHPASS, midHighOrder);
    const double midHighSign = midHighOrder % 2 == 1 ? -1.0 : 1.0;
    cascades[13]->setGlobalGainFactor (midHighSign);
    cascades[15]->setGlobalGainFactor (midHighSign);
}

void CrossOver::getLowpassResponse (const double* frequencies, double* magnitudes, int n) const
{
    // The first call overwrites the array and the second adds its dB values, because the signal
    // passes two equal filters: -3 dB at the corner becomes -6 dB.
    cascades[0]->getMagnitudeResponse (frequencies, magnitudes, n, true, false);
    cascades[0]->getMagnitudeResponse (frequencies, magnitudes, n, true, true);
}

void CrossOver::getBandpassResponse (const double* frequencies, double* magnitudes, int n) const
{
    cascades[4]->getMagnitudeResponse (frequencies, magnitudes, n, true, false);
    cascades[4]->getMagnitudeResponse (frequencies, magnitudes, n, true, true);

    if (! twoWayMode)
    {
        cascades[8]->getMagnitudeResponse (frequencies, magnitudes, n, true, true);
        cascades[8]->getMagnitudeResponse (frequencies, magnitudes, n, true, true);
    }
}

void CrossOver::getHighpassResponse (const double* frequencies, double* magnitudes, int n) const
{
    if (twoWayMode)
    {
        // A negative n is raised to 0, so the end pointer cannot lie before the start.
        std::fill (magnitudes, magnitudes + juce::jmax (0, n), -120.0);
        return;
    }

    // The upper highpass is fed by the lower one, so the high band's curve contains both, each
    // twice.
    cascades[4]->getMagnitudeResponse (frequencies, magnitudes, n, true, false);
    cascades[4]->getMagnitudeResponse (frequencies, magnitudes, n, true, true);
    cascades[12]->getMagnitudeResponse (frequencies, magnitudes, n, true, true);
    cascades[12]->getMagnitudeResponse (frequencies, magnitudes, n, true, true);
}

CrossOver::Bands CrossOver::processChannel (double in, int channel) noexcept
{
    // Channel 1 starts two cascades further into a group: in group 4 it runs 6 and 7, while
    // channel 0 runs 4 and 5. Each channel thus has its own filter memory.
    const size_t offset = channel == 0 ? 0 : 2;
    const auto run = [this, offset] (size_t group, double x)
    { return cascades[group + offset + 1]->getSample (cascades[group + offset]->getSample (x)); };

    Bands bands;
    bands.low = run (0, in);
    const double rest = run (4, in);

    // The mid/high cascades are not run in this branch, so their state stands still until
    // three-way processing resumes.
    if (twoWayMode)
    {
        bands.mid = rest;
        bands.high = 0.0;
    }
    else
    {
        bands.mid = run (8, rest);
        bands.high = run (12, rest);
    }

    return bands;
}

void CrossOver::processSampleFrameStereo (double inL,
                                          double inR,
                                          double* lowL,
                                          double* lowR,
                                          double* midL,
                                          double* midR,
                                          double* highL,
                                          double* highR) noexcept
{
    const auto left = processChannel (inL, 0);
    const auto right = monoMode ? left : processChannel (inR, 1);
    *lowL = left.low;
    *midL = left.mid;
    *highL = left.high;
    *lowR = right.low;
    *midR = right.mid;
    *highR = right.high;
}

//==============================================================================
QuadratureNetwork::QuadratureNetwork()
{
    designer.setMode (HighOrderEqualizerDesigner::LOWPASS);
    designer.setPrototypeOrder (order);
    designer.setApproximationMethod (PrototypeDesigner::ELLIPTIC);
    designer.setFrequency (11025.0);
    designer.setRipple (0.1);
    designer.setStopbandRejection (40.0);
    updateCoefficients();
    reset();
}

void QuadratureNetwork::setOrder (int newOrder)
{
    if (newOrder > maxOrder)
        return;

    const int previousOrder = order;
    order = juce::jmax (0, newOrder);

    // With no sections wanted the designer keeps its last order, and the loops over order skip all
    // roots.
    if (order >= 1)
        designer.setPrototypeOrder (order);

    // A refused design leaves the old poles, zeros and gain in place, so the section count must go
    // back to the one they belong to.
    if (! updateCoefficients())
        order = previousOrder;
}

void QuadratureNetwork::setApproximationMethod (int newMethod)
{
    designer.setApproximationMethod (newMethod);
    updateCoefficients();
}

void QuadratureNetwork::setRipple (double newRipple)
{
    designer.setRipple (newRipple);
    updateCoefficients();
}

void QuadratureNetwork::setStopbandRejection (double newStopbandRejection)
{
    designer.setStopbandRejection (newStopbandRejection);
    updateCoefficients();
}

bool QuadratureNetwork::updateCoefficients()
{
    // Designed aside, so that settings without a usable prototype (a zero ripple, for one) keep the
    // working network. The designer's order is the last order of 1..20: it writes no more than 20.
    Complex newPoles[maxOrder], newZeros[maxOrder];

    if (! designer.getPolesAndZeros (newPoles, newZeros))
        return false;

    const double Ap = designer.getPrototypeDesigner().getPassbandRipple();
    // Odd orders take the factor 1, even orders a negative one slightly above 1 in size: a ripple
    // of 0.1 dB gives -exp (0.0115) = -1.0116.
    const double s = order % 2 == 1 ? 1.0 : -std::exp (0.11512925464970228 * Ap);
    double newGain = 2.0 * s;

    if (order >= 1)
    {
        Complex numerator (1.0), denominator (1.0);

        // Builds the transfer function at z = 1, the centre of the lowpass passband. It needs the
        // roots before they are turned, so it must run ahead of the next loop.
        for (int k = 0; k < order; ++k)
        {
            numerator *= Complex (1.0) - newZeros[k];
            denominator *= Complex (1.0) - newPoles[k];
        }

        // The factor 2 makes up for the rejected half of the spectrum: a cosine of amplitude 1 is
        // two phasors of 0.5, and the one that passes comes out at about 1.
        newGain = 2.0 * s / (numerator / denominator).getRadius();

        for (int k = 0; k < order; ++k)
        {
            if (! std::isfinite (newPoles[k].re) || ! std::isfinite (newPoles[k].im) || ! std::isfinite (newZeros[k].re)
                || ! std::isfinite (newZeros[k].im))
                return false;

            // Multiplies each root by i, so a zero at -1 moves to -i. This shifts the response up
            // by a quarter of the sample rate: a passband of -fs/4..fs/4 becomes 0..fs/2.
            newPoles[k] = Complex (-newPoles[k].im, newPoles[k].re);
            newZeros[k] = Complex (-newZeros[k].im, newZeros[k].re);
        }
    }

    if (! std::isfinite (newGain))
        return false;

    // No coefficient member is written before this point, which is what lets the returns above
    // keep the old design.
    std::copy (newPoles, newPoles + maxOrder, poles);
    std::copy (newZeros, newZeros + maxOrder, zeros);
    gain = newGain;
    return true;
}

void QuadratureNetwork::reset() noexcept
{
    // Clears all sections, not just those in use, so that one brought in by a later setOrder()
    // holds no samples from before the reset.
    for (int k = 0; k < maxOrder; ++k)
        inputMemory[k] = outputMemory[k] = Complex();
}

} // namespace Dravo
