/*
 * Turns a few filter settings into second-order section coefficients and keeps a running cascade
 * supplied with them. The designer stores settings, then a design call fetches the roots of a
 * normalised analog prototype, maps them in the s-plane to the wanted response, moves them to the
 * z-plane, pairs them into stages and scales each stage. The prototype designer is shared state:
 * selecting its type, order and method has to come before its roots are read, and the gain scaling
 * reads those same settings afterwards. The cascade class forwards its setters to the designer and
 * redesigns at once, so its stage count and coefficients follow the stored settings.
 */
namespace Dravo
{

namespace HighOrderEqualizerHelpers
{
// Fills the stages with b0 = 1 and zeros elsewhere, so each passes its input on; used for flat
// settings and as the fallback when a design fails.
static void writeIdentityStages (double* b0, double* b1, double* b2, double* a1, double* a2, int numStages)
{
    for (int i = 0; i < numStages; ++i)
    {
        b0[i] = 1.0;
        b1[i] = b2[i] = a1[i] = a2[i] = 0.0;
    }
}

// Rejects NaN in either part. An infinite root passes this test, so infinity alone does not mark a
// design as failed.
static bool isUsableRoot (const Complex& c)
{
    return ! std::isnan (c.re) && ! std::isnan (c.im);
}
} // namespace HighOrderEqualizerHelpers

//==============================================================================
HighOrderEqualizerDesigner::HighOrderEqualizerDesigner()
{
    prototypeDesigner.updatePolesAndZeros();
}

HighOrderEqualizerDesigner::~HighOrderEqualizerDesigner() = default;

void HighOrderEqualizerDesigner::setSampleRate (double newSampleRate)
{
    if (newSampleRate > 0.0)
        sampleRate = newSampleRate;
}

void HighOrderEqualizerDesigner::setMode (int newMode)
{
    // The cast turns a negative value into a very large one, so this single comparison refuses
    // both -1 and 8.
    if ((unsigned int) newMode < 8u)
        mode = newMode;
}

void HighOrderEqualizerDesigner::setPrototypeOrder (int newOrder)
{
    if (newOrder >= 1)
        prototypeOrder = newOrder;
}

void HighOrderEqualizerDesigner::setApproximationMethod (int newMethod)
{
    // Outside 1..5 the prototype designer would compute nothing and leave stale roots behind.
    if (newMethod >= PrototypeDesigner::BUTTERWORTH && newMethod <= PrototypeDesigner::BESSEL)
        prototypeDesigner.setApproximationMethod (newMethod);
}

void HighOrderEqualizerDesigner::setFrequency (double newFrequency)
{
    // The value is stored unchecked, since limits are applied at design time. Band edges set
    // directly through the edge setters are overwritten here.
    frequency = newFrequency;
    calculateLowerAndUpperFrequency();
}

void HighOrderEqualizerDesigner::setBandwidth (double newBandwidth)
{
    bandwidth = newBandwidth;
    calculateLowerAndUpperFrequency();
}

void HighOrderEqualizerDesigner::calculateLowerAndUpperFrequency()
{
    // Places the edges symmetrically in octaves around the frequency, which is their geometric
    // mean. With 1000 Hz and 1 octave the lower edge is 1000 / 1.4142 = 707.1 Hz and the upper one
    // 707.1 * 2 = 1414.2 Hz.
    lowerFrequency = frequency / std::pow (2.0, 0.5 * bandwidth);
    upperFrequency = lowerFrequency * std::pow (2.0, bandwidth);
}

void HighOrderEqualizerDesigner::setLowerFrequency (double newLowerFrequency)
{
    if (newLowerFrequency > 0.0)
        lowerFrequency = newLowerFrequency;
}

void HighOrderEqualizerDesigner::setUpperFrequency (double newUpperFrequency)
{
    if (newUpperFrequency > 0.0)
        upperFrequency = newUpperFrequency;
}

void HighOrderEqualizerDesigner::setGain (double newGain)
{
    gain = newGain;
}

void HighOrderEqualizerDesigner::setRipple (double newRipple)
{
    prototypeDesigner.setPassbandRipple (newRipple);
    // The ratios treat the ripple number as a percentage: a ripple of 1 requests 0.99 and 0.01.
    prototypeDesigner.setPassbandGainRatio (1.0 - 0.01 * newRipple);
    prototypeDesigner.setStopbandGainRatio (0.01 * newRipple);
}

void HighOrderEqualizerDesigner::setStopbandRejection (double newStopbandRejection)
{
    prototypeDesigner.setStopbandRejection (newStopbandRejection);
}

//==============================================================================
bool HighOrderEqualizerDesigner::doesModeDoubleTheOrder() const noexcept
{
    return mode == BANDPASS || mode == BANDREJECT || mode == PEAK;
}

int HighOrderEqualizerDesigner::getFinalFilterOrder() const noexcept
{
    return doesModeDoubleTheOrder() ? 2 * prototypeOrder : prototypeOrder;
}

int HighOrderEqualizerDesigner::getNumBiquadStages() const noexcept
{
    return getNumBiquadStagesFor (mode, prototypeOrder);
}

int HighOrderEqualizerDesigner::getNumBiquadStagesFor (int mode, int prototypeOrder) noexcept
{
    // An odd order rounds up, as its single real root needs a stage too: lowpass order 5 gives (5
    // + 1) / 2 = 3 stages, bandpass order 3 gives (6 + 1) / 2 = 3. The 64-bit arithmetic keeps the
    // doubling of a huge order from overflowing before the caller can compare the result with its
    // limit.
    const bool doubles = mode == BANDPASS || mode == BANDREJECT || mode == PEAK;
    const long long order = doubles ? 2LL * prototypeOrder : (long long) prototypeOrder;
    return (int) ((order + 1) / 2);
}

bool HighOrderEqualizerDesigner::hasCurrentModeBandwidthParameter() const noexcept
{
    return doesModeDoubleTheOrder();
}

bool HighOrderEqualizerDesigner::hasCurrentModeGainParameter() const noexcept
{
    return mode == LOW_SHELV || mode == HIGH_SHELV || mode == PEAK;
}

bool HighOrderEqualizerDesigner::hasCurrentModeRippleParameter() const noexcept
{
    // The answer depends on the prototype type chosen by the last design call, because setMode()
    // stores the mode without selecting it. A design must run after a mode change before this
    // query and the rejection query fit the new mode.
    const int method = prototypeDesigner.getApproximationMethod();

    if (prototypeDesigner.getPrototypeMode() == PrototypeDesigner::LOWPASS_PROTOTYPE)
        return method == PrototypeDesigner::CHEBYCHEV || method == PrototypeDesigner::ELLIPTIC;

    return method == PrototypeDesigner::CHEBYCHEV || method == PrototypeDesigner::INVERSE_CHEBYCHEV
           || method == PrototypeDesigner::ELLIPTIC;
}

bool HighOrderEqualizerDesigner::hasCurrentModeRejectionParameter() const noexcept
{
    const int method = prototypeDesigner.getApproximationMethod();
    return prototypeDesigner.getPrototypeMode() == PrototypeDesigner::LOWPASS_PROTOTYPE
           && (method == PrototypeDesigner::INVERSE_CHEBYCHEV || method == PrototypeDesigner::ELLIPTIC);
}

//==============================================================================
void HighOrderEqualizerDesigner::selectPrototypeMode()
{
    // A peak uses the shelving prototype as well: the bandpass mapping later moves the low shelf's
    // boosted region to the band centre.
    const bool lowpassPrototype = mode >= LOWPASS && mode <= BANDREJECT;
    prototypeDesigner.setPrototypeMode (lowpassPrototype ? PrototypeDesigner::LOWPASS_PROTOTYPE
                                                         : PrototypeDesigner::LOWSHELV_PROTOTYPE);
}

double HighOrderEqualizerDesigner::getLimitedFrequency() const noexcept
{
    // NaN fails both comparisons and ends at the floor.
    const double f = juce::jmin (frequency, 0.4995 * sampleRate);
    return f > getFrequencyFloor() ? f : getFrequencyFloor();
}

void HighOrderEqualizerDesigner::getLimitedBandEdges (double& fl, double& fu) const noexcept
{
    // The upper edge is settled first because the lower one is limited relative to it. Keeping it
    // at twice the floor or more leaves room for a lower edge at the floor, so fl < fu holds even
    // for zero or NaN edges. At 44100 Hz the ceilings are 22027.95 Hz for fu and about 22005.92 Hz
    // for fl.
    const double floor = getFrequencyFloor();
    fu = juce::jmin (upperFrequency, 0.4995 * sampleRate);
    fu = fu > 2.0 * floor ? fu : 2.0 * floor;
    fl = juce::jmin (lowerFrequency, 0.999 * fu);
    fl = fl > floor ? fl : floor;
}

bool HighOrderEqualizerDesigner::getPolesAndZeros (Complex* poles, Complex* zeros)
{
    using namespace HighOrderEqualizerHelpers;
    selectPrototypeMode();

    const double fs = sampleRate;
    double fl = 0.0, fu = 0.0;
    getLimitedBandEdges (fl, fu);
    // The bilinear transform compresses high frequencies, so the corners are predistorted with the
    // tangent to land where they were set. The limit of 0.4995 fs keeps the tangent's argument
    // below pi / 2, where it would blow up.
    const double Wl = 2.0 * fs * std::tan (juce::MathConstants<double>::pi * fl / fs);
    const double Wu = 2.0 * fs * std::tan (juce::MathConstants<double>::pi * fu / fs);
    const double Wc = 2.0 * fs * std::tan (juce::MathConstants<double>::pi * getLimitedFrequency() / fs);

    const int N = prototypeOrder;
    prototypeDesigner.setOrder (N);
    prototypeDesigner.setGain (gain);
    // The reference is the gain outside the passband or boosted region: minus infinity dB means
    // zero magnitude for the filter modes, while 0 dB leaves the signal outside a shelf or peak
    // unchanged.
    prototypeDesigner.setReferenceGain (mode >= LOWPASS && mode <= BANDREJECT ? -std::numeric_limits<double>::infinity()
                                                                              : 0.0);

    // The prototype delivers one root per conjugate pair plus a real one for an odd order: order 5
    // gives L = 2 and r = 1, hence three stored poles and three zeros.
    const int L = N / 2;
    const int r = N % 2;
    std::vector<Complex> prototypePoles ((size_t) (L + r)), prototypeZeros ((size_t) (L + r));

    const int method = prototypeDesigner.getApproximationMethod();
    const bool swapMethod =
        mode == HIGH_SHELV
        && (method == PrototypeDesigner::CHEBYCHEV || method == PrototypeDesigner::INVERSE_CHEBYCHEV);

    // A high shelf takes its roots from the opposite Chebychev type. The exchange lasts just for
    // the root calculation; the chosen method has to be restored, since the getters and
    // normalizeGain() read it later.
    if (swapMethod)
        prototypeDesigner.setApproximationMethod (method == PrototypeDesigner::CHEBYCHEV
                                                      ? PrototypeDesigner::INVERSE_CHEBYCHEV
                                                      : PrototypeDesigner::CHEBYCHEV);

    prototypeDesigner.getPolesAndZeros (prototypePoles.data(), prototypeZeros.data());
    // Read before the method is restored, so that the flag describes the roots just fetched.
    bool usable = ! prototypeDesigner.isDesignPending();

    if (swapMethod)
        prototypeDesigner.setApproximationMethod (method);

    // Bessel above order 25 and the Bessel shelves leave the roots at the origin; Chebychev and
    // elliptic settings without a solution leave NaN.
    for (int i = 0; i < L + r; ++i)
        if (! isUsableRoot (prototypePoles[(size_t) i]) || ! isUsableRoot (prototypeZeros[(size_t) i])
            || (prototypePoles[(size_t) i].re == 0.0 && prototypePoles[(size_t) i].im == 0.0))
            usable = false;

    std::vector<Complex> p ((size_t) N), z ((size_t) N);

    // Expands the half set to N roots with conjugates next to each other and the real root last.
    // For order 5 the pairs fill indices 0 to 3 and the real root goes to index 4.
    for (int k = 0; k < L; ++k)
    {
        p[(size_t) (2 * k)] = prototypePoles[(size_t) k];
        p[(size_t) (2 * k + 1)] = prototypePoles[(size_t) k].getConjugate();
        z[(size_t) (2 * k)] = prototypeZeros[(size_t) k];
        z[(size_t) (2 * k + 1)] = prototypeZeros[(size_t) k].getConjugate();
    }

    if (r == 1)
    {
        p[(size_t) (N - 1)] = prototypePoles[(size_t) L];
        z[(size_t) (N - 1)] = prototypeZeros[(size_t) L];
    }

    // The band mappings write 2N roots and the others N, so the caller's arrays must hold
    // getFinalFilterOrder() entries. The default case serves the lowpass and the low shelf, which
    // share one frequency scaling.
    switch (mode)
    {
        case HIGHPASS:
            sPlanePrototypeToHighpass (p.data(), z.data(), poles, zeros, N, Wc);
            break;
        case HIGH_SHELV:
            sPlanePrototypeToHighShelv (p.data(), z.data(), poles, zeros, N, Wc);
            break;
        case BANDPASS:
        case PEAK:
            sPlanePrototypeToBandpass (p.data(), z.data(), poles, zeros, N, Wl, Wu);
            break;
        case BANDREJECT:
            sPlanePrototypeToBandreject (p.data(), z.data(), poles, zeros, N, Wl, Wu);
            break;
        default:
            sPlanePrototypeToLowpass (p.data(), z.data(), poles, zeros, N, Wc);
            break;
    }

    // The overall gain from the transform is discarded because normalizeGain() sets the level of
    // the stages later.
    double unusedGain = 1.0;
    const int M = getFinalFilterOrder();
    bilinearAnalogToDigital (poles, M, zeros, M, fs, &unusedGain);
    return usable;
}

void HighOrderEqualizerDesigner::getBiquadCascadeCoefficients (
    double* b0, double* b1, double* b2, double* a1, double* a2)
{
    using namespace HighOrderEqualizerHelpers;
    selectPrototypeMode();
    const int S = getNumBiquadStages();

    // The comparison with LOW_SHELV relies on the enum order: both shelves and the peak come last.
    // Within 0.001 dB of zero they are treated as flat, and the full stage count is still written.
    if (mode == BYPASS || (mode >= LOW_SHELV && std::abs (gain) <= 0.001))
    {
        writeIdentityStages (b0, b1, b2, a1, a2, S);
        return;
    }

    const double twoPi = juce::MathConstants<double>::twoPi;
    // For modes with a single corner wu stays 0, which makes w0 zero too; that is harmless because
    // normalizeGain() uses w0 for the bandpass alone.
    double wl = 0.0, wu = 0.0;

    if (doesModeDoubleTheOrder())
    {
        double fl = 0.0, fu = 0.0;
        getLimitedBandEdges (fl, fu);
        wl = twoPi * fl / sampleRate;
        wu = twoPi * fu / sampleRate;
    }
    else
    {
        wl = twoPi * getLimitedFrequency() / sampleRate;
    }

    const int M = getFinalFilterOrder();
    std::vector<Complex> poles ((size_t) M), zeros ((size_t) M);
    // A failed design still runs through pairing and scaling; its result is replaced by the check
    // at the end.
    const bool usable = getPolesAndZeros (poles.data(), zeros.data());
    polesAndZerosToBiquadCascade (poles.data(), zeros.data(), M, b0, b1, b2, a1, a2);

    // The centre is the geometric mean of the edges on the warped axis, not in Hz, so it matches
    // the mapped response. Half-angle tangents of 0.1 and 0.4 give sqrt (0.04) = 0.2 and w0 = 2
    // atan (0.2), about 0.395.
    const double w0 = 2.0 * std::atan (std::sqrt (std::tan (0.5 * wl) * std::tan (0.5 * wu)));
    normalizeGain (b0, b1, b2, a1, a2, w0, S);

    bool finite = usable;

    for (int i = 0; i < S && finite; ++i)
        finite = std::isfinite (b0[i]) && std::isfinite (b1[i]) && std::isfinite (b2[i]) && std::isfinite (a1[i])
                 && std::isfinite (a2[i]);

    // One bad coefficient replaces the whole cascade, as the remaining stages alone would be a
    // different filter.
    if (! finite)
        writeIdentityStages (b0, b1, b2, a1, a2, S);
}

void HighOrderEqualizerDesigner::normalizeGain (
    double* b0, double* b1, double* b2, double* a1, double* a2, double w0, int numStages)
{
    // Picks where the level is measured: pi for the highpass and low shelf, the centre for the
    // bandpass, and 0 for the rest. For shelves and the peak this lies outside the boosted region.
    double w = 0.0;

    if (mode == HIGHPASS || mode == LOW_SHELV)
        w = juce::MathConstants<double>::pi;
    else if (mode == BANDPASS)
        w = w0;

    double g = 1.0;
    // Order, prototype type and method are those left in the prototype designer, so
    // getPolesAndZeros() must have run for the current settings first.
    const int N = prototypeDesigner.getOrder();
    const int method = prototypeDesigner.getApproximationMethod();

    if (N % 2 == 0)
    {
        if (prototypeDesigner.getPrototypeMode() == PrototypeDesigner::LOWPASS_PROTOTYPE
            && (method == PrototypeDesigner::CHEBYCHEV || method == PrototypeDesigner::ELLIPTIC))
        {
            const double Ap = prototypeDesigner.getPassbandRipple();
            // The exponent is one over the stage count: N stages in the doubling modes, N / 2
            // otherwise. An even-order response of these types starts at the bottom of its ripple,
            // so with 1 dB and lowpass order 4, g = 0.8913^0.5 = 0.944 per stage, and both stages
            // together give -1 dB.
            const double k = doesModeDoubleTheOrder() ? 1.0 / N : 2.0 / N;
            g = std::pow (1.0 / std::exp (0.11512925464970228 * Ap), k);
        }
        else if (prototypeDesigner.getPrototypeMode() == PrototypeDesigner::LOWSHELV_PROTOTYPE
                 && (method == PrototypeDesigner::INVERSE_CHEBYCHEV || method == PrototypeDesigner::ELLIPTIC)
                 && numStages > 0)
        {
            const double Rp = prototypeDesigner.getPassbandGainRatio();
            // Spreads the offset evenly in dB over the stages. A gain of 12 dB with Rp = 0.99
            // makes 0.12 dB in total, or 0.06 dB for each of two stages.
            g = std::exp (0.11512925464970228 * gain * (1.0 - Rp) / numStages);
        }
    }

    normalizeBiquadStages (b0, b1, b2, a1, a2, w, numStages, g);
}

//==============================================================================
EngineersFilter::EngineersFilter() : BiquadCascade (maxNumStages)
{
    BiquadCascade::setNumStages (1);
}

void EngineersFilter::setSampleRate (double newSampleRate)
{
    BiquadCascade::setSampleRate (newSampleRate);

    if (newSampleRate > 0.0)
        designer.setSampleRate (newSampleRate);

    updateCoefficients();
}

void EngineersFilter::setMode (int newMode)
{
    // Checked before anything is stored, so a refusal leaves designer and cascade in agreement.
    // The doubling modes fit up to prototype order 24, the others up to 48.
    if (HighOrderEqualizerDesigner::getNumBiquadStagesFor (newMode, designer.getPrototypeOrder()) > maxNumStages)
        return;

    designer.setMode (newMode);
    applyStageCount();
}

void EngineersFilter::setPrototypeOrder (int newOrder)
{
    if (HighOrderEqualizerDesigner::getNumBiquadStagesFor (designer.getMode(), newOrder) > maxNumStages)
        return;

    designer.setPrototypeOrder (newOrder);
    applyStageCount();
}

void EngineersFilter::applyStageCount()
{
    // The count is set before the redesign so that it matches the number of stages the designer
    // writes. The state is cleared because the old history belongs to a different set of sections.
    BiquadCascade::setNumStages (designer.getNumBiquadStages());
    reset();
    updateCoefficients();
}

void EngineersFilter::setApproximationMethod (int newMethod)
{
    designer.setApproximationMethod (newMethod);
    updateCoefficients();
}

void EngineersFilter::setFrequency (double newFrequency)
{
    // Here, as in the other setters that keep the stage count, no reset() is made, so the sections
    // continue from their present state with new coefficients.
    designer.setFrequency (newFrequency);
    updateCoefficients();
}

void EngineersFilter::setBandwidth (double newBandwidth)
{
    designer.setBandwidth (newBandwidth);
    updateCoefficients();
}

void EngineersFilter::setGain (double newGain)
{
    designer.setGain (newGain);
    updateCoefficients();
}

void EngineersFilter::setRipple (double newRipple)
{
    designer.setRipple (newRipple);
    updateCoefficients();
}

void EngineersFilter::setStopbandRejection (double newStopbandRejection)
{
    designer.setStopbandRejection (newStopbandRejection);
    updateCoefficients();
}

void EngineersFilter::updateCoefficients()
{
    // Comes first because the designer writes just the stages it needs.
    initBiquadCoeffs();
    designer.getBiquadCascadeCoefficients (b0, b1, b2, a1, a2);
}

} // namespace Dravo
