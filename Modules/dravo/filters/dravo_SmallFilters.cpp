/*
 * Turns settings such as cutoffs, gains and time constants into coefficients for several small
 * recursive filters. Setters check or limit a value, store it and recompute, so no separate update
 * call is needed. TwoPoleBandpass keeps its lowpass and highpass sections apart; elsewhere
 * sections in series are multiplied out into one filter whose feedback terms are stored with the
 * opposite sign to the denominator. DirectFormFilter differs in taking finished coefficient arrays
 * unchanged.
 */
namespace Dravo
{

namespace
{
// Lowpass cutoffs: the range 0..20000 Hz, anything else opens the filter at 20000 Hz.
template <typename T>
bool storeLowpassCutoff (T& target, T value) noexcept
{
    // NaN leaves the target alone and tells the caller to skip the recalculation; without this
    // test it would fail the range check below and become 20000.
    if (std::isnan (value))
        return false;

    target = (value >= T (0) && value <= T (20000)) ? value : T (20000);
    return true;
}

double smallFilterPole (double cutoff, double sampleRateRec) noexcept
{
    // The pole of a one-pole section: 1000 Hz at 48000 Hz gives exp (-0.1309), about 0.877. A
    // cutoff of 0 gives exactly 1, on the unit circle.
    return std::exp (-2.0 * FilterHelpers::pi * cutoff * sampleRateRec);
}

// The lowpass and highpass one-poles of LowpassHighpass as a numerator u0 + u1 z^-1 and a denominator
// 1 + e1 z^-1 + e2 z^-2; a cutoff of 0 leaves its section out.
struct FoldedSections
{
    double u0, u1, e1, e2;
};

FoldedSections foldLowpassHighpass (double lpfCutoff, double hpfCutoff, double sampleRateRec) noexcept
{
    // These start values describe a plain pass-through, which is what remains when both cutoffs
    // are 0.
    double p = 0.0, q = 0.0, gain = 1.0, u1 = 0.0;

    if (lpfCutoff != 0.0)
    {
        p = smallFilterPole (lpfCutoff, sampleRateRec);
        // Scales the lowpass to unity gain at 0 Hz. A cutoff of 0 would make this gain 0 and
        // silence the output, hence the test above.
        gain = 1.0 - p;
    }

    if (hpfCutoff != 0.0)
    {
        q = smallFilterPole (hpfCutoff, sampleRateRec);
        // Gives the highpass unity gain at half the sample rate, while u1 = -gain puts its zero at
        // 0 Hz. The lowpass gain is already included, so this step must come second.
        gain *= 0.5 * (1.0 + q);
        u1 = -gain;
    }

    // The denominator is (1 - p z^-1) (1 - q z^-1) multiplied out; with p = 0.5 and q = 0.9 it
    // gives e1 = -1.4 and e2 = 0.45.
    return { gain, u1, -(p + q), p * q };
}
} // namespace

//==============================================================================
TwoPoleBandpass::TwoPoleBandpass()
{
    calcCoeffs();
    resetBuffers();
}

void TwoPoleBandpass::setSampleRate (double newSampleRate) noexcept
{
    // An unusable rate, NaN included, keeps the previous one, so the reciprocal below stays
    // finite.
    if (newSampleRate > 0.01 && std::isfinite (newSampleRate))
        sampleRate = newSampleRate;

    sampleRateRec = 1.0 / sampleRate;
    calcCoeffs();
}

void TwoPoleBandpass::setLpfCutoff (double newCutoff) noexcept
{
    if (storeLowpassCutoff (lpfCutoff, newCutoff))
        calcCoeffs();
}

void TwoPoleBandpass::setHpfCutoff (double newCutoff) noexcept
{
    hpfCutoff = FilterHelpers::clampOrKeep (newCutoff, 0.0, 20000.0, hpfCutoff);
    calcCoeffs();
}

void TwoPoleBandpass::calcCoeffs() noexcept
{
    // The same section formulas as foldLowpassHighpass, but a cutoff of 0 is not left out: the
    // highpass then has b0 = 1, b1 = -1 and a1 = 1. The feedback values are stored as +p and +q.
    const double p = smallFilterPole (lpfCutoff, sampleRateRec);
    lpfB0 = 1.0 - p;
    lpfB1 = 0.0;
    lpfA1 = p;

    const double q = smallFilterPole (hpfCutoff, sampleRateRec);
    hpfB0 = 0.5 * (1.0 + q);
    hpfB1 = -hpfB0;
    hpfA1 = q;
}

//==============================================================================
void LowpassHighpass::setSampleRate (double newSampleRate) noexcept
{
    if (newSampleRate > 0.0 && std::isfinite (newSampleRate))
        sampleRateRec = 1.0 / newSampleRate;

    calcCoeffs();
}

void LowpassHighpass::setLowpassCutoff (double newCutoff) noexcept
{
    if (storeLowpassCutoff (lpfCutoff, newCutoff))
        calcCoeffs();
}

void LowpassHighpass::setHighpassCutoff (double newCutoff) noexcept
{
    hpfCutoff = FilterHelpers::clampOrKeep (newCutoff, 0.0, 20000.0, hpfCutoff);
    calcCoeffs();
}

void LowpassHighpass::calcCoeffs() noexcept
{
    const auto f = foldLowpassHighpass (lpfCutoff, hpfCutoff, sampleRateRec);
    // The fold has no z^-2 numerator term, hence the 0.0; e1 and e2 are negated to turn
    // denominator terms into feedback terms.
    biquad.setCoefficients (f.u0, f.u1, 0.0, -f.e1, -f.e2);
}

//==============================================================================
LpfHpfApf::LpfHpfApf()
{
    calcCoeffs();
    resetBuffers();
}

void LpfHpfApf::setSampleRate (float newSampleRate) noexcept
{
    if (newSampleRate > 0.0f && std::isfinite (newSampleRate))
        sampleRate = newSampleRate;

    sampleRateRec = 1.0 / sampleRate;
    calcCoeffs();
}

void LpfHpfApf::setLowpassCutoff (float newCutoff) noexcept
{
    if (storeLowpassCutoff (lpfCutoff, newCutoff))
        calcCoeffs();
}

void LpfHpfApf::setHighpassCutoff (float newCutoff) noexcept
{
    hpfCutoff = (float) FilterHelpers::clampOrKeep (newCutoff, 0.0, 20000.0, hpfCutoff);
    calcCoeffs();
}

void LpfHpfApf::setAllpassFrequency (float newFrequency) noexcept
{
    if (std::isnan (newFrequency))
        return;

    // Negative values open to 20000 Hz like the upper limit. Zero is stored as it is and limited
    // only when the coefficients are calculated.
    apfFrequency = newFrequency < 0.0f ? 20000.0f : juce::jmin (newFrequency, 20000.0f);
    calcCoeffs();
}

void LpfHpfApf::calcCoeffs() noexcept
{
    const auto f = foldLowpassHighpass (lpfCutoff, hpfCutoff, sampleRateRec);
    const double u0 = f.u0, u1 = f.u1, u2 = 0.0;

    const double fa = FilterHelpers::limitToDesignRange (apfFrequency, sampleRate);
    const double t = std::tan (FilterHelpers::pi * fa * sampleRateRec);
    // The allpass is (c + z^-1) / (1 + c z^-1) and turns the phase by 90 degrees at fa. At a
    // quarter of the sample rate t is 1 and c is 0, which leaves a delay of one sample.
    const double c = (t - 1.0) / (t + 1.0);

    // The numerator product of the fold and the allpass; u2 is 0 but kept so that the pattern of
    // the multiplication stays readable.
    b0 = c * u0;
    b1 = u0 + c * u1;
    b2 = u1 + c * u2;
    b3 = u2;
    // The denominator product (1 + e1 z^-1 + e2 z^-2) (1 + c z^-1), negated as feedback.
    a1 = -(f.e1 + c);
    a2 = -(f.e2 + c * f.e1);
    a3 = -c * f.e2;
}

//==============================================================================
ToneControl::ToneControl()
{
    // Each shelf calculation also refreshes the shared biquad, so only after the second call does
    // it hold both designs.
    calcLowShelfCoeffs();
    calcHighShelfCoeffs();
    resetBuffers();
}

void ToneControl::setSampleRate (double newSampleRate) noexcept
{
    if (newSampleRate > 0.0 && std::isfinite (newSampleRate))
        sampleRate = newSampleRate;

    sampleRateRec = 1.0 / sampleRate;
    calcLowShelfCoeffs();
    calcHighShelfCoeffs();
}

void ToneControl::setLowCornerFreq (double newFrequency) noexcept
{
    lowCornerFreq = FilterHelpers::clampOrKeep (newFrequency, 20.0, 20000.0, lowCornerFreq);
    calcLowShelfCoeffs();
}

void ToneControl::setHighCornerFreq (double newFrequency) noexcept
{
    highCornerFreq = FilterHelpers::clampOrKeep (newFrequency, 20.0, 20000.0, highCornerFreq);
    calcHighShelfCoeffs();
}

void ToneControl::setLowGain (double newGain) noexcept
{
    if (std::isfinite (newGain))
        lowGain = newGain;

    calcLowShelfCoeffs();
}

void ToneControl::setHighGain (double newGain) noexcept
{
    if (std::isfinite (newGain))
        highGain = newGain;

    calcHighShelfCoeffs();
}

namespace
{
struct ToneShelf
{
    double b0, b1, a1; // a1 as in the shelf's own denominator 1 + a1 z^-1
};

// A first-order shelf with gain g (dB) at 0 Hz (low) or half the rate (high); neutral within 1e-5 dB,
// and left as it was when the gain is too large for finite coefficients.
ToneShelf designToneShelf (bool low, double g, double f, double fs, double T, ToneShelf previous) noexcept
{
    // At 0 dB the expression for P is 0 / 0, so a flat shelf has to be returned before it is
    // reached.
    if (std::abs (g) < 1e-5)
        return { 1.0, 0.0, 0.0 };

    const double G = std::exp (0.11512925464970228 * g);
    const double Gb = std::sqrt (G);
    // Gb is the gain at the corner, half the shelf gain in dB. The quotient reduces to G, so P is
    // 1 / sqrt (G): 20 dB gives G = 10, Gb = 3.162 and P = 0.316.
    const double P = 1.0 / std::sqrt ((G * G - Gb * Gb) / (Gb * Gb - 1.0));
    const double t = std::tan (FilterHelpers::pi * FilterHelpers::limitToDesignRange (f, fs) * T);
    const double plain = (1.0 - P * t) / (1.0 + P * t);
    const double scaled = (1.0 - P * G * t) / (1.0 + P * G * t);
    // Swapping pole and zero moves the gain G from the low end to the high end.
    const double zp = low ? plain : scaled;
    const double zz = low ? scaled : plain;
    // k fixes unity gain at the end that is not shelved: half the sample rate for the low shelf, 0
    // Hz for the high shelf.
    const double k = low ? (1.0 + zp) / (1.0 + zz) : (1.0 - zp) / (1.0 - zz);
    const ToneShelf shelf { k, -k * zz, -zp };
    return FilterHelpers::areAllFinite (shelf.b0, shelf.b1, shelf.a1) ? shelf : previous;
}
} // namespace

void ToneControl::calcLowShelfCoeffs() noexcept
{
    // The current coefficients go in as the fallback, so a gain that overflows leaves this shelf
    // as it was.
    const auto s = designToneShelf (true, lowGain, lowCornerFreq, sampleRate, sampleRateRec, { lowB0, lowB1, lowA1 });
    lowB0 = s.b0, lowB1 = s.b1, lowA1 = s.a1;
    calcBiquadCoeffs();
}

void ToneControl::calcHighShelfCoeffs() noexcept
{
    const auto s =
        designToneShelf (false, highGain, highCornerFreq, sampleRate, sampleRateRec, { highB0, highB1, highA1 });
    highB0 = s.b0, highB1 = s.b1, highA1 = s.a1;
    calcBiquadCoeffs();
}

void ToneControl::calcBiquadCoeffs() noexcept
{
    // The product of the two first-order shelves. A neutral shelf is 1, 0, 0, so the biquad then
    // equals the other shelf.
    biquad.setCoefficients (
        lowB0 * highB0, lowB0 * highB1 + highB0 * lowB1, lowB1 * highB1, -(lowA1 + highA1), -lowA1 * highA1);
}

//==============================================================================
void LeakyIntegrator::setSampleRate (double newSampleRate) noexcept
{
    if (! (newSampleRate > 0.0 && std::isfinite (newSampleRate)))
        return;

    sampleRate = newSampleRate;
    calculateCoefficient();
}

void LeakyIntegrator::setTimeConstant (double newTimeConstant) noexcept
{
    // An unchanged value returns early and saves the exponential.
    if (! (newTimeConstant >= 0.0 && std::isfinite (newTimeConstant)) || newTimeConstant == tau)
        return;

    tau = newTimeConstant;
    calculateCoefficient();
}

void LeakyIntegrator::calculateCoefficient() noexcept
{
    // tau is in milliseconds: 10 ms at 48000 Hz is 480 samples, so c = exp (-1 / 480), about
    // 0.998. Zero would divide by zero and means no memory, c = 0.
    c = tau > 0.0 ? std::exp (-1.0 / (0.001 * sampleRate * tau)) : 0.0;
}

double LeakyIntegrator::getNormalizer (double tau1, double tau2, double fs) noexcept
{
    // Returns the reciprocal of the peak of the impulse response of two such integrators in
    // series, each scaled by one minus its coefficient. Unusable input gives the neutral factor 1.
    if (! (tau1 >= 0.0 && tau2 >= 0.0 && fs > 0.0) || ! FilterHelpers::areAllFinite (tau1, tau2, fs))
        return 1.0;

    const double c1 = 0.001 * tau1;
    const double c2 = 0.001 * tau2;

    if (c1 == 0.0 && c2 == 0.0)
        return 1.0;

    // A zero time constant passes its input through, so the peak is the first sample of the other
    // integrator, 1 - b.
    if (c1 == 0.0 || c2 == 0.0)
        return 1.0 / (1.0 - std::exp (-1.0 / (fs * juce::jmax (c1, c2))));

    // Equal constants would make b1 - b2 zero below. The response is then (1 - b)^2 (n + 1) b^n,
    // taken at n = one time constant in samples; 1 ms twice at 1000 Hz gives n = 1 and a result of
    // about 3.40.
    if (c1 == c2)
    {
        const double b = std::exp (-1.0 / (fs * c2));
        const double n = c2 * fs;
        return 1.0 / (std::pow (b, n) * (n + 1.0) * (1.0 - b) * (1.0 - b));
    }

    const double b1 = std::exp (-1.0 / (fs * c1));
    const double b2 = std::exp (-1.0 / (fs * c2));
    // The moment, in samples, at which the difference of the two exponentials peaks; 1 ms and 2 ms
    // at 1000 Hz give 1.386. Exchanging tau1 and tau2 changes nothing.
    const double m = fs * std::log (c2 / c1) / (1.0 / c1 - 1.0 / c2);
    return 1.0 / ((1.0 - b1) * (1.0 - b2) / (b1 - b2) * (b1 * std::pow (b1, m) - b2 * std::pow (b2, m)));
}

//==============================================================================
DirectFormFilter::DirectFormFilter (int order) : givenOrder (juce::jmax (0, order)), filterOrder (givenOrder)
{
    memory.reset (new double[(size_t) givenOrder + 1]);
    b.reset (new double[(size_t) givenOrder + 1]);
    a.reset (new double[(size_t) givenOrder + 1]);
    initializeCoefficients();
    reset();
}

void DirectFormFilter::setCoefficients (const double* numerator, const double* denominator, int order) noexcept
{
    // Starting from the pass-through clears what a longer earlier set left behind, and it is also
    // the result when the order is rejected. Both arrays must hold order + 1 values, and the
    // filter memory is kept.
    initializeCoefficients();

    if (order < 0 || order > givenOrder)
        return;

    std::copy (numerator, numerator + order + 1, b.get());
    std::copy (denominator, denominator + order + 1, a.get());
}

void DirectFormFilter::initializeCoefficients() noexcept
{
    std::fill (b.get(), b.get() + filterOrder + 1, 0.0);
    std::fill (a.get(), a.get() + filterOrder + 1, 0.0);
    // With the other terms zero, these two ones pass the input through unchanged.
    b[0] = a[0] = 1.0;
}

void DirectFormFilter::reset() noexcept
{
    // Clears the state only; the coefficients stay.
    std::fill (memory.get(), memory.get() + givenOrder + 1, 0.0);
}

} // namespace Dravo
