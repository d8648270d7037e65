/*
 * Sets up several independent stereo effects and runs the wave shaper's sample path. Setters store
 * parameters and, where needed, derive the gains, coefficients or filter designs that the
 * per-frame methods use. In the shaper, audio passes through drive, up-sampling filter, transfer
 * function, down-sampling filter and output gain, with a separate filter pair for each channel
 * because the filters carry state.
 */
namespace Dravo
{

void StereoPan::setGain (double newGain) noexcept
{
    if (std::isfinite (newGain))
    {
        gain = newGain;
        calculateGainFactors();
    }
}

void StereoPan::setPan (double newPan) noexcept
{
    if (! std::isnan (newPan))
    {
        pan = juce::jlimit (-1.0, 1.0, newPan);
        calculateGainFactors();
    }
}

void StereoPan::setPanLaw (int newLaw) noexcept
{
    if (newLaw >= 0)
    {
        panLaw = newLaw;
        calculateGainFactors();
    }
}

void StereoPan::setCompensation (bool shouldCompensate) noexcept
{
    compensation = shouldCompensate;
    calculateGainFactors();
}

void StereoPan::calculateGainFactors() noexcept
{
    constexpr double halfPi = 1.5707963267948966;
    constexpr double sqrt2 = 1.4142135623730951;
    // Runs from 0 at full left through 0.5 at the centre to 1 at full right.
    const double a = 0.5 * (1.0 + pan);
    const double k = compensation ? 2.0 : 1.0;
    double n[4] = { 0.0, 0.0, 0.0, 0.0 };
    bool normalise = false;

    switch (panLaw)
    {
        case 0:
            n[0] = 1.0 - a;
            n[3] = a;
            break;
        case 1:
        case 7:
            n[0] = std::cos (a * halfPi);
            n[3] = std::sin (a * halfPi);
            break;
        case 2:
        case 8:
            n[0] = std::sqrt (1.0 - a);
            n[3] = std::sqrt (a);
            break;
        case 3:
        case 5:
            // The side panned towards stays at full gain while the other falls: pan 0.5 gives a =
            // 0.75, so left is 0.5 and right is 1.
            n[0] = std::min (2.0 * (1.0 - a), 1.0);
            n[3] = std::min (2.0 * a, 1.0);
            break;
        case 4:
        case 6:
            n[0] = 1.0 - a;
            n[3] = a;
            break;
        default:
            n[0] = std::cos (a * halfPi);
            n[3] = std::sin (a * halfPi);
            break;
    }

    if (panLaw <= 2 && compensation)
    {
        // Brings the centre gain to 1: 0.5 * 2 for the linear law, 0.7071 * 1.4142 for the other
        // two. Full left or right then exceeds 1.
        const double boost = panLaw == 0 ? 2.0 : sqrt2;
        n[0] *= boost;
        n[3] *= boost;
    }

    if (panLaw >= 6 && panLaw <= 8)
    {
        // Feeds the input of the side panned away from into the other output, so that it is not
        // lost: left into right (n[2]) when panning right, right into left (n[1]) when panning
        // left. It is 0 at the centre.
        const double cross = panLaw == 6   ? std::abs (pan)
                             : panLaw == 7 ? std::sin (std::abs (pan) * halfPi)
                                           : std::sqrt (std::abs (pan));
        (pan >= 0.0 ? n[2] : n[1]) = cross;
    }

    normalise = panLaw >= 4 && panLaw <= 8;

    if (normalise)
    {
        const double power = n[0] * n[0] + n[1] * n[1] + n[2] * n[2] + n[3] * n[3];
        // Scales the squares to a sum of k. Law 6 at pan 0.5 with compensation has the entries
        // 0.25, 0, 0.5 and 0.75, so power is 0.875 and scale 1.512, giving 0.378, 0, 1.134 and
        // 0.756.
        const double scale = power > 0.0 ? std::sqrt (k / power) : 0.0;

        for (auto& v : n)
            v *= scale;
    }

    // The gain is applied after the normalisation, which would otherwise cancel its size.
    for (int i = 0; i < 4; ++i)
        m[i] = n[i] * gain;
}

//==============================================================================
void ChannelMatrix2x2::setMatrixEntry (int index, double value) noexcept
{
    if (index >= 0 && index < 4 && std::isfinite (value))
        m[index] = value;
}

//==============================================================================
void StereoWidth::setWidth (double newWidth) noexcept
{
    if (newWidth >= 0.0 && std::isfinite (newWidth))
        width = newWidth;
}

void StereoWidth::setGain (double newGain) noexcept
{
    if (std::isfinite (newGain))
        gain = newGain;
}

//==============================================================================
CombStereoizer::CombStereoizer()
{
    delayLine.setDelayInMilliseconds (20.0);
    filter.setLowpassCutoff (20000.0f);
    filter.setHighpassCutoff (0.0f);
    filter.setAllpassFrequency (20000.0f);
    filter.setSampleRate (44100.0f);
}

void CombStereoizer::setSampleRate (float newSampleRate) noexcept
{
    if (newSampleRate > 0.01f && std::isfinite (newSampleRate))
        delayLine.setSampleRate (newSampleRate);

    if (newSampleRate > 0.0f && std::isfinite (newSampleRate))
        filter.setSampleRate (newSampleRate);
}

void CombStereoizer::setDelayTime (double milliseconds) noexcept
{
    delayLine.setDelayInMilliseconds (milliseconds);
}

void CombStereoizer::setMix (float newMix) noexcept
{
    if (std::isnan (newMix))
        return;

    mix = juce::jlimit (0.0f, 1.0f, newMix);
    // The squares of the two gains add up to 1: a mix of 0.25 gives 0.924 dry and 0.383 wet.
    dryGain = std::cos (0.5 * juce::MathConstants<double>::pi * mix);
    wetGain = std::sin (0.5 * juce::MathConstants<double>::pi * mix);
}

void CombStereoizer::reset() noexcept
{
    delayLine.clearDelayBuffer();
    filter.resetBuffers();
}

//==============================================================================
CombResonatorStereo::CombResonatorStereo()
{
    setFrequency (1000.0);
}

void CombResonatorStereo::setSampleRate (double newSampleRate) noexcept
{
    resonatorL.setSampleRate (newSampleRate);
    resonatorR.setSampleRate (newSampleRate);
}

void CombResonatorStereo::setFrequency (double newFrequency) noexcept
{
    if (! (newFrequency > 0.0) || ! std::isfinite (newFrequency))
        return;

    // A rejected frequency has returned by now, so it changes neither this pitch nor a resonator.
    centrePitch = ModulationEffect::frequencyToPitch (newFrequency);
    resonatorL.setFrequency (newFrequency);
    resonatorR.setFrequency (newFrequency);
}

void CombResonatorStereo::setDecayTime (double seconds) noexcept
{
    resonatorL.setDecayTime (seconds);
    resonatorR.setDecayTime (seconds);
}

void CombResonatorStereo::setOddOnlyMode (bool shouldBeOddOnly) noexcept
{
    resonatorL.setOddOnlyMode (shouldBeOddOnly);
    resonatorR.setOddOnlyMode (shouldBeOddOnly);
}

void CombResonatorStereo::reset() noexcept
{
    resonatorL.clearBuffer();
    resonatorR.clearBuffer();
}

//==============================================================================
WaveShaper::WaveShaper()
{
    // This has to match the initial filterSubdivision of 4, because setOversampling() skips the
    // design when the factor equals it.
    for (auto* f : { &upL, &upR, &downL, &downR })
        f->setSubDivision (4.0);
}

void WaveShaper::setTransferFunction (int newFunction) noexcept
{
    if (newFunction >= 0)
        transferFunction = newFunction;
}

void WaveShaper::setOversampling (int newFactor)
{
    // Beyond 8 the filters' direct form no longer holds its response, so the factor stops there.
    oversampling = juce::jlimit (1, maximumOversampling, newFactor);

    // A factor of 1 bypasses the filters and keeps their design, so going from 4 to 1 and back to
    // 4 redesigns nothing.
    if (oversampling > 1 && oversampling != filterSubdivision)
    {
        filterSubdivision = oversampling;

        for (auto* f : { &upL, &upR, &downL, &downR })
            f->setSubDivision ((double) oversampling);
    }
}

void WaveShaper::setDrive (double newDrive) noexcept
{
    if (std::isfinite (newDrive))
        drive = newDrive;
}

void WaveShaper::setOutputGain (double newGain) noexcept
{
    if (std::isfinite (newGain))
        outputGain = newGain;
}

void WaveShaper::setQuinticValueAtZero (double a) noexcept
{
    if (std::isfinite (a))
    {
        valueAtZero = a;
        calculateQuinticCoefficients();
    }
}

void WaveShaper::setQuinticSlopeAtZero (double b) noexcept
{
    if (std::isfinite (b))
    {
        slopeAtZero = b;
        calculateQuinticCoefficients();
    }
}

void WaveShaper::calculateQuinticCoefficients() noexcept
{
    const double a = valueAtZero, b = slopeAtZero;
    c[0] = a;
    c[1] = b;
    // The even terms form a * (1 - x^2)^2, which is 0 with slope 0 at both ends. The odd
    // coefficients add up to b + (2 - 2b) / 2 = 1, also with slope 0 there. The defaults a = 0 and
    // b = 1 give x + 0.5 x^3 - 0.5 x^5.
    c[2] = -2.0 * a;
    c[3] = (5.0 - 4.0 * b) / 2.0;
    c[4] = a;
    c[5] = (2.0 * b - 3.0) / 2.0;
}

void WaveShaper::reset() noexcept
{
    for (auto* f : { &upL, &upR, &downL, &downR })
        f->reset();
}

double WaveShaper::shape (double x) const noexcept
{
    // Replaced here, a NaN does not reach the down-sampling filter, whose state would hold on to
    // it.
    if (std::isnan (x))
        return 0.0;

    switch (transferFunction)
    {
        case 0:
            return juce::jlimit (-1.0, 1.0, x);
        case 1:
            // Outside -1 to 1 the polynomial runs away (the default gives -10 at x = 2), so its
            // end values are held.
            if (x >= 1.0)
                return 1.0;
            if (x <= -1.0)
                return -1.0;
            return c[0] + x * (c[1] + x * (c[2] + x * (c[3] + x * (c[4] + x * c[5]))));
        default:
            return std::tanh (x);
    }
}

double WaveShaper::processChannel (double in,
                                   EllipticSubBandFilterDirectForm& up,
                                   EllipticSubBandFilterDirectForm& down) noexcept
{
    const double x = drive * in;

    if (oversampling <= 1)
        return outputGain * shape (x);

    // Zero-stuffing: the input sample times the factor, then factor - 1 zeros, each interpolated,
    // shaped and lowpassed; every factor-th output is kept.
    double out = 0.0;

    for (int i = 0; i < oversampling; ++i)
    {
        // The factor makes up for the level lost to the zeros: at factor 4 an input of 0.5 enters
        // as 2, 0, 0, 0.
        const double upsampled = up.getSample (i == 0 ? x * oversampling : 0.0);
        const double y = down.getSample (shape (upsampled));

        // The other outputs are dropped, but their passes must still run to move both filters on
        // at the oversampled rate.
        if (i == 0)
            out = y;
    }

    return outputGain * out;
}

void WaveShaper::getSampleFrameStereo (double* left, double* right) noexcept
{
    *left = processChannel (*left, upL, downL);
    *right = processChannel (*right, upR, downR);
}

//==============================================================================
void BitCrusher::setQuantizationInterval (double newInterval) noexcept
{
    if (newInterval > 0.0 && std::isfinite (newInterval))
        interval = newInterval;
}

void BitCrusher::setDecimation (int newDecimation) noexcept
{
    // The counter keeps running: if it is already past a shortened hold, one more frame repeats
    // the held pair and then the count restarts.
    if (newDecimation >= 1)
        decimation = newDecimation;
}

void BitCrusher::reset() noexcept
{
    // With the counter at 0 the next frame is sampled afresh, so these zeros are never output.
    heldL = heldR = 0.0;
    counter = 0;
}

} // namespace Dravo
