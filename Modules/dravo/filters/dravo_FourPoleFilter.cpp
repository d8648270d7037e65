/*
 * Computes the coefficients and frequency response of a filter with one or two second-order stages
 * in many modes. Mode, Q, gain, morph and sample rate live in a block that a master shares with
 * its slaves, while each filter has its own frequency, stage flag and coefficients. Setters store
 * a value and recalculate at once; those for shared settings also recalculate the slaves. The
 * stages add their feedback terms, so a1 and a2 have the opposite sign to the usual cookbook form.
 */
namespace Dravo
{

FourPoleFilter::FourPoleFilter() : block (std::make_shared<Parameters>()) {}

FourPoleFilter::~FourPoleFilter()
{
    // The master holds a plain pointer to this filter, which must leave its list before the object
    // is gone. The slaves' pointers are then cleared directly, since calling detachFromMaster() on
    // them would erase from the list being walked.
    detachFromMaster();

    // Slaves outliving this filter keep the shared settings (the block is shared) and become masters.
    for (auto* slave : slaves)
        slave->master = nullptr;
}

void FourPoleFilter::detachFromMaster() noexcept
{
    if (master != nullptr)
    {
        auto& list = master->slaves;
        list.erase (std::remove (list.begin(), list.end(), this), list.end());
        master = nullptr;
    }
}

void FourPoleFilter::addSlave (FourPoleFilter* slave)
{
    // Keeps the relation one level deep, because updateThisAndSlaves() does not descend further.
    // The test of slave->master also turns away a slave that was already added.
    if (slave == nullptr || slave == this || slave->master != nullptr || ! slave->slaves.empty() || master != nullptr)
        return;

    slaves.push_back (slave);
    // The slave gives up its own block and the settings in it, but its frequency is a member and
    // stays.
    slave->block = block;
    slave->master = this;
    slave->twoStages = twoStages;
    slave->calculateCoefficients();
}

void FourPoleFilter::updateThisAndSlaves() noexcept
{
    calculateCoefficients();

    for (auto* slave : slaves)
        slave->calculateCoefficients();
}

void FourPoleFilter::setSampleRate (double newSampleRate) noexcept
{
    if (newSampleRate > 0.0 && std::isfinite (newSampleRate))
    {
        block->sampleRate = newSampleRate;
        block->samplePeriod = 1.0 / newSampleRate;
    }

    updateThisAndSlaves();
}

void FourPoleFilter::setMode (int newMode) noexcept
{
    block->mode = newMode;

    // calculateCoefficients() reads each filter's own flag, so the flags are aligned before the
    // redesign.
    for (auto* slave : slaves)
        slave->twoStages = twoStages;

    updateThisAndSlaves();
}

void FourPoleFilter::useTwoStages (bool shouldUseTwoStages) noexcept
{
    block->twoStages = shouldUseTwoStages;
    twoStages = shouldUseTwoStages;
    // Old samples must not reappear when the second stage is switched in. The coefficients are
    // redone because the split of Q and gain depends on the flag.
    reset();
    calculateCoefficients();

    for (auto* slave : slaves)
    {
        slave->reset();
        slave->twoStages = shouldUseTwoStages;
        slave->calculateCoefficients();
    }
}

void FourPoleFilter::setFrequency (double newFrequency) noexcept
{
    if (! std::isfinite (newFrequency))
        return;

    // Stored unlimited, since calculateCoefficients() limits a local copy. Slaves are left alone
    // and can run at their own frequencies.
    frequency = newFrequency;
    calculateCoefficients();
}

void FourPoleFilter::setQ (double newQ) noexcept
{
    // Q is a divisor in the designs, so values near 0 and negative ones are ignored.
    if (! std::isfinite (newQ) || newQ < 0.1)
        return;

    block->q = newQ;
    updateThisAndSlaves();
}

void FourPoleFilter::setGain (double newGainDb) noexcept
{
    if (! std::isfinite (newGainDb))
        return;

    block->gainDb = newGainDb;
    // Divides by 40 rather than 20 because the peak and shelf designs reach A squared: +12 dB
    // gives A = 1.995 and A^2 = 3.98.
    block->gainFactor = std::pow (10.0, newGainDb / 40.0);
    updateThisAndSlaves();
}

void FourPoleFilter::setMorph (double newMorph) noexcept
{
    if (! std::isfinite (newMorph))
        return;

    block->morph = juce::jlimit (-1.0, 1.0, newMorph);
    updateThisAndSlaves();
}

void FourPoleFilter::setStage (int stage, double na1, double na2, double nb0, double nb1, double nb2) noexcept
{
    a1[stage] = na1;
    a2[stage] = na2;
    b0[stage] = nb0;
    b1[stage] = nb1;
    b2[stage] = nb2;
}

void FourPoleFilter::calculateCoefficients() noexcept
{
    // Only mode 20 computes another value; starting from 1 keeps that gain from carrying over into
    // other modes.
    outputGain = 1.0;

    const int mode = block->mode;
    double q = block->q;
    double A = block->gainFactor;

    // Two equal stages multiply, so each gets the square root. Q = 4 becomes 2 per stage, and a
    // lowpass peaks at 2 * 2 = 4 at its frequency; +12 dB becomes +6 dB per stage.
    if (twoStages)
    {
        if (mode == 11 || mode == 12 || mode == 14)
        {
            A = std::sqrt (A);
        }
        else if (mode == 13 || mode == 15)
        {
            A = std::sqrt (A);
            q = std::sqrt (q);
        }
        else
        {
            q = std::sqrt (q);
        }
    }

    // The lower limit drops under 1 Hz for rates below 4 Hz, so that it stays under the upper one:
    // a rate of 1 Hz gives 0.25..0.4995 Hz.
    const double sampleRate = block->sampleRate;
    const double T = block->samplePeriod;
    // Designs run inside 1 Hz .. 0.4995 fs: outside, the bilinear designs put poles on or past the
    // unit circle.
    const double f = juce::jlimit (
        juce::jmin (1.0, 0.25 * sampleRate), FilterHelpers::limitToDesignRange (sampleRate, sampleRate), frequency);
    const double w = 2.0 * FilterHelpers::pi * f * T;
    const double s = std::sin (w);
    const double c = std::cos (w);
    const double alpha = s / (2.0 * q);
    const double e = std::exp (-w);
    const double t = std::tan (0.5 * w);
    const double a0 = 1.0 + alpha;

    // Stage 1 is filled even when a single stage is in use; twoStages decides whether it counts.
    auto both = [this] (double na1, double na2, double nb0, double nb1, double nb2)
    {
        setStage (0, na1, na2, nb0, nb1, nb2);
        setStage (1, na1, na2, nb0, nb1, nb2);
    };

    // The input weight 1 - e and the feedback e sum to 1, which gives unit gain at 0 Hz.
    auto onePoleLowpass = [&] (int stage) { setStage (stage, e, 0.0, 1.0 - e, 0.0, 0.0); };
    // The opposite weights cancel at 0 Hz. At Nyquist they add to 1 + e over a denominator of 1 +
    // e, again unit gain.
    auto onePoleHighpass = [&] (int stage) { setStage (stage, e, 0.0, 0.5 * (1.0 + e), -0.5 * (1.0 + e), 0.0); };
    auto biquadLowpass = [&] (int stage) {
        setStage (
            stage, 2.0 * c / a0, (alpha - 1.0) / a0, (1.0 - c) / (2.0 * a0), (1.0 - c) / a0, (1.0 - c) / (2.0 * a0));
    };
    auto biquadHighpass = [&] (int stage)
    {
        setStage (
            stage, 2.0 * c / a0, (alpha - 1.0) / a0, (1.0 + c) / (2.0 * a0), -(1.0 + c) / a0, (1.0 + c) / (2.0 * a0));
    };

    switch (mode)
    {
        case 1:
            onePoleLowpass (0);
            onePoleLowpass (1);
            break;
        case 2:
        case 4:
            biquadLowpass (0);
            biquadLowpass (1);
            break;
        // With both stages in use this makes a third-order slope.
        case 3:
            biquadLowpass (0);
            onePoleLowpass (1);
            break;
        case 5:
            onePoleHighpass (0);
            onePoleHighpass (1);
            break;
        case 6:
        case 8:
            biquadHighpass (0);
            biquadHighpass (1);
            break;
        case 7:
            biquadHighpass (0);
            onePoleHighpass (1);
            break;
        // q * alpha equals s / 2, and the gain at the design frequency is q.
        case 9:
            both (2.0 * c / a0, (alpha - 1.0) / a0, q * alpha / a0, 0.0, -q * alpha / a0);
            break;
        // Puts the zeros on the unit circle at angle w, for a null at the design frequency.
        case 10:
            both (2.0 * c / a0, (alpha - 1.0) / a0, 1.0 / a0, -2.0 * c / a0, 1.0 / a0);
            break;
        case 11:
        {
            // A multiplies alpha above and divides it below, so the gain at the design frequency
            // is A^2 and a cut mirrors a boost.
            const double p0 = 1.0 + alpha / A;
            both (2.0 * c / p0, (alpha / A - 1.0) / p0, (1.0 + alpha * A) / p0, -2.0 * c / p0, (1.0 - alpha * A) / p0);
            break;
        }
        case 12:
        case 14:
        {
            // First-order shelves without Q. The shelf gain is 1 + 2 H = V, reached at 0 Hz in
            // mode 12 and at Nyquist in mode 14. The pole coefficient k differs between boost and
            // cut so that the two curves are mirror images.
            const double V = A * A;
            const double H = 0.5 * (V - 1.0);
            double k = 0.0;

            if (A > 1.0001)
                k = (t - 1.0) / (t + 1.0);
            else if (A < 0.999)
                k = mode == 12 ? (t - V) / (t + V) : (V * t - 1.0) / (V * t + 1.0);
            else
            {
                // Gains this close to 0 dB become an exact pass-through.
                both (0.0, 0.0, 1.0, 0.0, 0.0);
                break;
            }

            if (mode == 12)
                both (-k, 0.0, 1.0 + H + H * k, k + H + H * k, 0.0);
            else
                both (-k, 0.0, 1.0 + H - H * k, k + H * k - H, 0.0);
            break;
        }
        case 13:
        case 15:
        {
            // Second-order shelves with gain A^2, at 0 Hz in mode 13 and at Nyquist in mode 15.
            // Division by d normalises the leading feedback term to 1.
            const double beta = (std::sqrt (A) / q) * s;
            const double ap = A + 1.0, am = A - 1.0;

            if (mode == 13)
            {
                const double d = ap + am * c + beta;
                both (2.0 * (am + ap * c) / d,
                      -(ap + am * c - beta) / d,
                      A * (ap - am * c + beta) / d,
                      2.0 * A * (am - ap * c) / d,
                      A * (ap - am * c - beta) / d);
            }
            else
            {
                const double d = ap - am * c + beta;
                both (-2.0 * (am - ap * c) / d,
                      -(ap - am * c - beta) / d,
                      A * (ap + am * c + beta) / d,
                      -2.0 * A * (am + ap * c) / d,
                      A * (ap + am * c - beta) / d);
            }
            break;
        }
        case 16:
        {
            // First-order allpass; at a quarter of the sample rate t = 1 and k = 0, which leaves a
            // pure one-sample delay.
            const double k = (t - 1.0) / (t + 1.0);
            both (-k, 0.0, k, 1.0, 0.0);
            break;
        }
        case 17:
            // The numerator is the denominator in reverse order, so the magnitude is 1 at all
            // frequencies.
            both (2.0 * c / a0, (alpha - 1.0) / a0, (1.0 - alpha) / a0, -2.0 * c / a0, 1.0);
            break;
        case 20:
        {
            // Prewarps the frequency so that the bilinear transform puts it back at f.
            const double wa = 2.0 * sampleRate * t;
            const double sigma = -wa / (2.0 * q);
            // Below q = 0.5 the root would be of a negative number; both poles then sit at the
            // real value sigma.
            const double wd = q >= 0.5 ? wa * std::sqrt (1.0 - 1.0 / (4.0 * q * q)) : 0.0;
            const Complex pole = (1.0 + Complex (sigma, wd) * (0.5 * T)) / (1.0 - Complex (sigma, wd) * (0.5 * T));
            const double pr = pole.re, pim = pole.im;
            // Maps the pole back to its analog radius, which equals t for q >= 0.5. k is the real
            // digital point of the same radius, where the double zero sits at morph 0.
            const double r = std::sqrt (((1.0 - pr) * (1.0 - pr) + pim * pim) / ((1.0 + pr) * (1.0 + pr) + pim * pim));
            const double k = (1.0 - r) / (1.0 + r);
            const double morph = block->morph;
            // Squares morph but keeps its sign, for finer steps around the centre: 0.5 gives 0.25
            // and -0.5 gives -0.25.
            const double m = (morph > 0.0 ? 1.0 : (morph < 0.0 ? -1.0 : 0.0)) * morph * morph;
            double zb1, zb2;

            if (m < -0.99)
            {
                // Near the ends the double zero is fixed at -0.99 here and at +0.99 in the next
                // branch, just inside the unit circle.
                zb1 = 1.98;
                zb2 = 0.9801;
            }
            else if (m > 0.99)
            {
                zb1 = -1.98;
                zb2 = 0.9801;
            }
            else
            {
                // Slides the zero from k towards -1 (lowpass) or 1 (highpass); with k = 0 it
                // equals m.
                const double zero = (k + m) / (1.0 + k * m);
                zb1 = -2.0 * zero;
                zb2 = zero * zero;
            }

            both (2.0 * pr, -(pr * pr + pim * pim), 1.0, zb1, zb2);
            // Reads the coefficients just set by both(), so it must follow that call. The argument
            // is z^-1 at the design frequency, and scaling by the result sets the level there to
            // q.
            const double atF = getStageResponse (0, Complex (c, -s)).getRadius();
            outputGain = atF > 0.0 ? q / atF : 1.0;

            // Here q is already the square root, so squaring the gain brings the pair to the full
            // Q.
            if (twoStages)
                outputGain *= outputGain;
            break;
        }
        default:
            // Mode numbers without a case pass the signal through unchanged.
            both (0.0, 0.0, 1.0, 0.0, 0.0);
            break;
    }
}

double FourPoleFilter::getMagnitudeAt (double frequencyHz) const noexcept
{
    // Evaluated as a complex quotient rather than by the expanded squared form: at low frequencies
    // the expanded form loses digits to cancellation (a notch showed -80 dB where it is -300 dB).
    const double w = 2.0 * FilterHelpers::pi * frequencyHz * block->samplePeriod;
    return getTransferFunctionAt ({ std::cos (w), std::sin (w) }).getRadius();
}

// Takes z^-1, not z, and leaves outputGain out, since mode 20 uses this result to derive that
// gain.
Complex FourPoleFilter::getStageResponse (int stage, Complex zi) const noexcept
{
    const Complex zi2 = zi * zi;
    return (b0[stage] + b1[stage] * zi + b2[stage] * zi2) / (1.0 - a1[stage] * zi - a2[stage] * zi2);
}

Complex FourPoleFilter::getTransferFunctionAt (Complex z) const noexcept
{
    const Complex zi = z.getReciprocal();
    // Applied once for both stages, as mode 20 has already squared it for two.
    Complex h = getStageResponse (0, zi) * outputGain;

    if (twoStages)
        h *= getStageResponse (1, zi);

    return h;
}

void FourPoleFilter::getMagnitudeResponse (
    const double* frequencies, double* magnitudes, int numBins, bool inDecibels, bool accumulate) const noexcept
{
    for (int i = 0; i < numBins; ++i)
    {
        const double m = getMagnitudeAt (frequencies[i]);

        if (inDecibels)
        {
            // The floor equals 20 log10 (1e-6), so the curve has no step there and a null never
            // reaches the logarithm as 0. NaN also reads as -120 dB.
            const double v = m >= 1.0e-6 ? 20.0 * std::log10 (m) : -120.0;
            magnitudes[i] = accumulate ? magnitudes[i] + v : v;
        }
        else
        {
            // Accumulating multiplies linear values where decibels are added, so the array must
            // already hold values of the same kind.
            magnitudes[i] = accumulate ? magnitudes[i] * m : m;
        }
    }
}

void FourPoleFilter::reset() noexcept
{
    std::fill (std::begin (state), std::end (state), 0.0);
}

void FourPoleFilter::resetBuffersStage2() noexcept
{
    // Clears the upper eight values and keeps the first eight, so the first stage can run on
    // undisturbed.
    std::fill (state + 8, state + 16, 0.0);
}

} // namespace Dravo
