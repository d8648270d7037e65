/*
 * Computes biquad coefficients for a multi-mode filter and for a combined one-pole lowpass and
 * highpass, and evaluates a biquad's magnitude. Setters validate and store a parameter, then call
 * calcCoeffs(), which rebuilds the whole set from the stored values, so they may be called in any
 * order. The multi-mode filter divides its coefficients by a0, while the combined filter
 * multiplies two first-order sections into a single biquad.
 */
namespace Dravo
{

double BiquadDesigner::getBiquadMagnitudeAt (const double& b0,
                                             const double& b1,
                                             const double& b2,
                                             const double& a1,
                                             const double& a2,
                                             const double& frequency,
                                             const double& sampleRate)
{
    // Converts Hz to radians per sample: 11025 Hz at 44100 Hz becomes pi / 2. The sample rate must
    // not be 0.
    return FilterHelpers::getStageMagnitudeAt (b0, b1, b2, a1, a2, 2.0 * FilterHelpers::pi * frequency / sampleRate);
}

//==============================================================================
CookbookFilter::CookbookFilter()
{
    calcCoeffs();
}

void CookbookFilter::setSampleRate (double newSampleRate) noexcept
{
    if (newSampleRate > 0.0 && std::isfinite (newSampleRate))
        sampleRate = newSampleRate;

    samplePeriod = 1.0 / sampleRate;
    calcCoeffs();
}

void CookbookFilter::setMode (int newMode) noexcept
{
    // Stored unchecked, since calcCoeffs() treats unknown numbers as the lowpass.
    mode = newMode;
    calcCoeffs();
}

void CookbookFilter::setNumStages (int newNumStages) noexcept
{
    if (newNumStages >= 1 && newNumStages <= maxNumStages)
        numStages = newNumStages;

    // The states are cleared even when the count was refused or is unchanged, so a call during
    // playback cuts off the ringing.
    resetBuffers();
}

void CookbookFilter::setFrequency (double newFrequency) noexcept
{
    if (! (newFrequency > 0.0 && std::isfinite (newFrequency)))
        return;

    frequency = newFrequency;
    calcCoeffs();
}

void CookbookFilter::setQ (double newQ) noexcept
{
    if (! (newQ > 0.0 && std::isfinite (newQ)))
        return;

    q = newQ;
    calcCoeffs();
}

void CookbookFilter::setGain (double newGainInDecibels) noexcept
{
    // A is the square root of the linear gain, because the peak and shelf formulas reach A
    // squared: +12 dB gives A of about 1.995 and a gain of about 3.98.
    const double A = std::pow (10.0, newGainInDecibels / 40.0);

    // Testing the result catches NaN as well as finite input that overflows or underflows: 20000
    // dB gives infinity, -20000 dB gives 0, by which the peak mode would divide.
    if (! (A > 0.0 && std::isfinite (A)))
        return;

    gainFactor = A;
    calcCoeffs();
}

void CookbookFilter::resetBuffers() noexcept
{
    for (auto& stage : state)
        std::fill (std::begin (stage), std::end (stage), 0.0);
}

void CookbookFilter::calcCoeffs() noexcept
{
    if (mode == BYPASS)
    {
        a0 = b0 = 1.0;
        a1 = a2 = b1 = b2 = 0.0;
        return;
    }

    // Only the design uses the limited frequency; the stored one stays. Just past half the sample
    // rate sin (w) turns negative, and alpha with it, which would move the poles outside the unit
    // circle.
    const double w = 2.0 * FilterHelpers::pi * FilterHelpers::limitToDesignRange (frequency, sampleRate) * samplePeriod;
    const double s = std::sin (w);
    const double c = std::cos (w);
    const double alpha = s / (2.0 * q);
    const double A = gainFactor;
    const double shelf = (std::sqrt (A) / q) * s; // 2 sqrt (A) alpha

    double r[6]; // a0, a1, a2, b0, b1, b2 before the division by a0

    switch (mode)
    {
        case HIGHPASS:
            r[0] = 1.0 + alpha, r[1] = -2.0 * c, r[2] = 1.0 - alpha;
            // The 1 : -2 : 1 pattern puts a double zero at DC, and the scale gives gain 1 at half
            // the sample rate.
            r[3] = 0.5 * (1.0 + c), r[4] = -(1.0 + c), r[5] = 0.5 * (1.0 + c);
            break;
        case BANDPASS_CONST_SKIRT:
            r[0] = 1.0 + alpha, r[1] = -2.0 * c, r[2] = 1.0 - alpha;
            // q * alpha equals s / 2, so the skirts do not depend on Q and the peak gain is Q. The
            // next mode leaves out the factor q and peaks at 1.
            r[3] = q * alpha, r[4] = 0.0, r[5] = -q * alpha;
            break;
        case BANDPASS_CONST_PEAK:
            r[0] = 1.0 + alpha, r[1] = -2.0 * c, r[2] = 1.0 - alpha;
            r[3] = alpha, r[4] = 0.0, r[5] = -alpha;
            break;
        case BANDREJECT:
            r[0] = 1.0 + alpha, r[1] = -2.0 * c, r[2] = 1.0 - alpha;
            // Both zeros lie on the unit circle at w, which gives a full null there.
            r[3] = 1.0, r[4] = -2.0 * c, r[5] = 1.0;
            break;
        case ALLPASS:
            r[0] = 1.0 + alpha, r[1] = -2.0 * c, r[2] = 1.0 - alpha;
            // The denominator's coefficients in reverse order, so only the phase changes.
            r[3] = 1.0 - alpha, r[4] = -2.0 * c, r[5] = 1.0 + alpha;
            break;
        case PEAK:
            r[0] = 1.0 + alpha / A, r[1] = -2.0 * c, r[2] = 1.0 - alpha / A;
            // At w everything but the alpha terms cancels, leaving alpha A over alpha / A, which
            // is A squared.
            r[3] = 1.0 + alpha * A, r[4] = -2.0 * c, r[5] = 1.0 - alpha * A;
            break;
        case LOW_SHELF:
            // The gain is A squared at DC and 1 at half the sample rate; the high shelf swaps the
            // two ends by flipping the sign of c. At 0 dB, A is 1 and numerator and denominator
            // match.
            r[0] = (A + 1.0) + (A - 1.0) * c + shelf;
            r[1] = -2.0 * ((A - 1.0) + (A + 1.0) * c);
            r[2] = (A + 1.0) + (A - 1.0) * c - shelf;
            r[3] = A * ((A + 1.0) - (A - 1.0) * c + shelf);
            r[4] = 2.0 * A * ((A - 1.0) - (A + 1.0) * c);
            r[5] = A * ((A + 1.0) - (A - 1.0) * c - shelf);
            break;
        case HIGH_SHELF:
            r[0] = (A + 1.0) - (A - 1.0) * c + shelf;
            r[1] = 2.0 * ((A - 1.0) - (A + 1.0) * c);
            r[2] = (A + 1.0) - (A - 1.0) * c - shelf;
            r[3] = A * ((A + 1.0) + (A - 1.0) * c + shelf);
            r[4] = -2.0 * A * ((A - 1.0) + (A + 1.0) * c);
            r[5] = A * ((A + 1.0) + (A - 1.0) * c - shelf);
            break;
        default: // the lowpass, also for every number outside the table
            r[0] = 1.0 + alpha, r[1] = -2.0 * c, r[2] = 1.0 - alpha;
            // Gain 1 at DC. At a quarter of the sample rate with Q 0.5, alpha is 1 and c is 0, so
            // b becomes 0.25, 0.5, 0.25 and both feedback terms vanish.
            r[3] = 0.5 * (1.0 - c), r[4] = 1.0 - c, r[5] = 0.5 * (1.0 - c);
            break;
    }

    // Must come first, as the divisions below read it. It keeps its undivided value while the
    // other five are already normalised.
    a0 = r[0];
    a1 = r[1] / a0;
    a2 = r[2] / a0;
    b0 = r[3] / a0;
    b1 = r[4] / a0;
    b2 = r[5] / a0;
}

//==============================================================================
LowpassHighpassStereo::LowpassHighpassStereo()
{
    calcCoeffs();
}

void LowpassHighpassStereo::setSampleRate (double newSampleRate) noexcept
{
    if (newSampleRate > 0.0 && std::isfinite (newSampleRate))
        sampleRate = newSampleRate;

    samplePeriod = 1.0 / sampleRate;
    calcCoeffs();
}

void LowpassHighpassStereo::setLpfCutoff (double newCutoff) noexcept
{
    if (std::isnan (newCutoff))
        return;

    // A negative cutoff becomes 20000 rather than 0, because 0 switches the lowpass off. The
    // highpass setter clamps instead, so there a negative value means off.
    lpfCutoff = (newCutoff >= 0.0 && newCutoff <= 20000.0) ? newCutoff : 20000.0;
    calcCoeffs();
}

void LowpassHighpassStereo::setHpfCutoff (double newCutoff) noexcept
{
    hpfCutoff = FilterHelpers::clampOrKeep (newCutoff, 0.0, 20000.0, hpfCutoff);
    calcCoeffs();
}

void LowpassHighpassStereo::calcCoeffs() noexcept
{
    using FilterHelpers::pi;
    double p1 = 0.0, g1 = 1.0, p2 = 0.0, h0 = 1.0, h1 = 0.0;

    if (lpfCutoff != 0.0)
    {
        // At 1000 Hz and 44100 Hz, p1 is about 0.867 and g1 0.133, which sum to 1 for unity gain
        // at DC. A cutoff of 0 would give p1 = 1 and g1 = 0, hence silence, so it skips this
        // branch.
        p1 = std::exp (-2.0 * pi * lpfCutoff * samplePeriod);
        g1 = 1.0 - p1;
    }

    if (hpfCutoff != 0.0)
    {
        p2 = std::exp (-2.0 * pi * hpfCutoff * samplePeriod);
        // Sets the gain at half the sample rate to 1, while h1 = -h0 blocks DC.
        h0 = 0.5 * (1.0 + p2);
        h1 = -h0;
    }

    // The product of both sections. With both cutoffs at 0 it reduces to a pass-through.
    biquad.setCoefficients (g1 * h0, g1 * h1, 0.0, p1 + p2, -p1 * p2);
}

} // namespace Dravo
