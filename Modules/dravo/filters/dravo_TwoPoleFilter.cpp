/*
 * Turns mode, frequency, gain, bandwidth and radius settings into biquad coefficients, and manages
 * a list of such filters as an equaliser. Setters store values that pass their checks, then
 * updateCoeffs() redesigns from the whole stored set; passing false puts that step off so that
 * several changes share one design. The result goes into the inherited b0, b1, b2, a1, a2, with
 * the feedback terms already negated for a stage that adds them. The equaliser methods check the
 * index, forward to the chosen band and multiply the bands' magnitudes for the response curve.
 */
namespace Dravo
{

TwoPoleFilter::TwoPoleFilter()
{
    updateCoeffs();
    reset();
}

void TwoPoleFilter::setSampleRate (double newSampleRate, bool updateCoefficients) noexcept
{
    // NaN fails the comparison and infinity fails isfinite, so the divisions by the rate in the
    // designs get a positive finite number.
    if (newSampleRate > 0.0 && std::isfinite (newSampleRate))
        sampleRate = newSampleRate;

    if (updateCoefficients)
        updateCoeffs();
}

void TwoPoleFilter::setMode (int newMode, bool updateCoefficients) noexcept
{
    // The range test relies on the enum running without gaps from BYPASS to TWOZERO.
    if (newMode >= BYPASS && newMode <= TWOZERO)
        mode = newMode;

    if (updateCoefficients)
        updateCoeffs();
}

void TwoPoleFilter::setFrequency (double newFrequency, bool updateCoefficients) noexcept
{
    frequency = FilterHelpers::clampOrKeep (newFrequency, 2.0, 20000.0, frequency);

    if (updateCoefficients)
        updateCoeffs();
}

void TwoPoleFilter::setGain (double newGain, bool updateCoefficients) noexcept
{
    if (std::isfinite (newGain))
        gain = newGain;

    if (updateCoefficients)
        updateCoeffs();
}

void TwoPoleFilter::setBandwidth (double newBandwidth, bool updateCoefficients) noexcept
{
    bandwidth = FilterHelpers::clampOrKeep (newBandwidth, 0.25, 6.0, bandwidth);

    if (updateCoefficients)
        updateCoeffs();
}

void TwoPoleFilter::setRadius (double newRadius, bool updateCoefficients) noexcept
{
    if (std::isfinite (newRadius))
        radius = newRadius;

    if (updateCoefficients)
        updateCoeffs();
}

void TwoPoleFilter::setParameters (
    int newMode, double newFrequency, double newGain, double newBandwidth, bool updateCoefficients) noexcept
{
    // Each value is checked on its own, so a rejected one leaves its old setting while the others
    // still take effect. The false flags hold back four designs in favour of the one below.
    setMode (newMode, false);
    setFrequency (newFrequency, false);
    setGain (newGain, false);
    setBandwidth (newBandwidth, false);

    if (updateCoefficients)
        updateCoeffs();
}

// The frequency stays put and the bandwidth changes, so the upper edge moves too. At 1000 Hz an
// edge of 500 Hz gives 2 log2 (2) = 2 octaves, which puts the upper edge at 2000 Hz. An edge above
// the frequency gives a negative logarithm and ends at the 0.25 limit.
void TwoPoleFilter::setLowerBandedgeFrequency (double newEdge, bool) noexcept
{
    bandwidth = FilterHelpers::clampOrKeep (2.0 * std::log2 (frequency / newEdge), 0.25, 6.0, bandwidth);
    updateCoeffs();
}

// The mirror case: at 1000 Hz an edge of 2000 Hz also gives 2 octaves, and an edge below the
// frequency ends at 0.25.
void TwoPoleFilter::setUpperBandedgeFrequency (double newEdge, bool) noexcept
{
    bandwidth = FilterHelpers::clampOrKeep (2.0 * std::log2 (newEdge / frequency), 0.25, 6.0, bandwidth);
    updateCoeffs();
}

// Lists the modes whose design in updateCoeffs() reads the bandwidth; keep the two in step when a
// mode is added.
bool TwoPoleFilter::doesModeSupportBandwidth() const noexcept
{
    return mode == PEAK || mode == LOW_SHELF || mode == HIGH_SHELF || mode == BANDREJECT || mode == BANDPASS;
}

// LOWPASS12 and HIGHPASS12 count here because they read the gain as resonance.
bool TwoPoleFilter::doesModeSupportGain() const noexcept
{
    return mode == PEAK || mode == LOW_SHELF || mode == HIGH_SHELF || mode == LOWPASS12 || mode == HIGHPASS12;
}

bool TwoPoleFilter::doesModeSupportRadius() const noexcept
{
    return mode >= ONEPOLE && mode <= TWOZERO;
}

// Uses the current coefficients, so a parameter stored with a false flag shows here only after the
// next design.
double TwoPoleFilter::getMagnitudeAt (double omega) const noexcept
{
    return FilterHelpers::getStageMagnitudeAt (b0, b1, b2, a1, a2, omega);
}

void TwoPoleFilter::updateCoeffs() noexcept
{
    using FilterHelpers::pi;

    // Kept so that a design that overflows can be undone at the end.
    const BiquadBase previous = *this;
    // With the limit of 0.4995 fs, w stays at or below 0.999 pi, so sin w stays above 0 and the
    // tangent of w / 2 stays finite.
    const double designFrequency = FilterHelpers::limitToDesignRange (frequency, sampleRate);
    const double w = 2.0 * pi * designFrequency / sampleRate;
    const double cw = std::cos (w);
    const double sw = std::sin (w);

    // A pole at or beyond the unit circle would run away: the radius of a pole is kept just inside.
    const auto limitedRadius = [] (double r) { return std::abs (r) <= 0.999999 ? r : std::copysign (0.999999, r); };

    switch (mode)
    {
        case PEAK:
            designPeak (w, designFrequency);
            break;

        case LOW_SHELF:
        case HIGH_SHELF:
        {
            // Converts octaves to Q: one octave gives 1 / (2 sinh (0.3466)) = 1.414.
            const double q = 1.0 / (2.0 * std::sinh (0.5 * std::log (2.0) * bandwidth));
            // A is the square root of the linear gain, since the shelf reaches A * A: 12 dB gives
            // A = 1.995 and a shelf gain of 3.98. At 0 dB A is 1 and the numerator equals the
            // denominator.
            const double A = std::pow (10.0, gain / 40.0);
            const double s = 2.0 * std::sqrt (A) * sw / (2.0 * q);

            if (mode == LOW_SHELF)
            {
                // Scales the leading denominator term to 1. The low shelf then has gain A * A at 0
                // Hz and 1 at half the rate.
                const double n = (A + 1.0) + (A - 1.0) * cw + s;
                setCoefficients (A * ((A + 1.0) - (A - 1.0) * cw + s) / n,
                                 2.0 * A * ((A - 1.0) - (A + 1.0) * cw) / n,
                                 A * ((A + 1.0) - (A - 1.0) * cw - s) / n,
                                 2.0 * ((A - 1.0) + (A + 1.0) * cw) / n,
                                 -((A + 1.0) + (A - 1.0) * cw - s) / n);
            }
            else
            {
                // The low shelf with the sign of cw turned round, which swaps the ends: gain 1 at
                // 0 Hz and A * A at half the rate.
                const double n = (A + 1.0) - (A - 1.0) * cw + s;
                setCoefficients (A * ((A + 1.0) + (A - 1.0) * cw + s) / n,
                                 -2.0 * A * ((A - 1.0) + (A + 1.0) * cw) / n,
                                 A * ((A + 1.0) + (A - 1.0) * cw - s) / n,
                                 -2.0 * ((A - 1.0) - (A + 1.0) * cw) / n,
                                 -((A + 1.0) - (A - 1.0) * cw - s) / n);
            }
            break;
        }

        case LOWPASS6:
        case HIGHPASS6:
        {
            // p is the real pole. At a quarter of the rate t = 1 and p = 0; since t is positive, p
            // stays between -1 and 1.
            const double t = std::tan (pi * designFrequency / sampleRate);
            const double p = (1.0 - t) / (1.0 + t);

            if (mode == LOWPASS6)
            {
                // The root is |1 - p|, so g = (1 - p) / 2 and the gain at 0 Hz is 2g / (1 - p) =
                // 1.
                const double g = 0.5 * std::sqrt (1.0 + p * p - 2.0 * p);
                setCoefficients (g, g, 0.0, p, 0.0);
            }
            else
            {
                // Here the root is |1 + p|, which gives gain 1 at half the rate; the -g puts a
                // zero at 0 Hz.
                const double g = 0.5 * std::sqrt (1.0 + p * p + 2.0 * p);
                setCoefficients (g, -g, 0.0, p, 0.0);
            }
            break;
        }

        case LOWPASS12:
        case HIGHPASS12:
        {
            // The linear gain serves as Q and equals the response at the cutoff: 0 dB gives Q = 1,
            // and -3.01 dB gives 0.707, the flattest passband.
            const double q = std::pow (10.0, gain / 20.0);
            const double alpha = sw / (2.0 * q);
            const double n = 1.0 + alpha;

            if (mode == LOWPASS12)
            {
                const double b1 = (1.0 - cw) / n;
                setCoefficients (0.5 * b1, b1, 0.5 * b1, 2.0 * cw / n, (alpha - 1.0) / n);
            }
            else
            {
                const double b0 = (1.0 + cw) / (2.0 * n);
                setCoefficients (b0, -(1.0 + cw) / n, b0, 2.0 * cw / n, (alpha - 1.0) / n);
            }
            break;
        }

        case BANDREJECT:
        case BANDPASS:
        {
            // Near half the rate w / sin w grows without bound; past this alpha the poles would sit
            // closer to the unit circle than the radius limit of the pole modes.
            const double alpha = juce::jmin (sw * std::sinh (0.5 * std::log (2.0) * bandwidth * w / sw), 999999.0);
            // Both modes share these poles. The notch has its zeros on the unit circle at w and
            // gain 1 at both ends of the band; the bandpass peaks at 0.5 sw / alpha, so a narrower
            // band gives a higher peak.
            const double n = 1.0 + alpha;

            if (mode == BANDREJECT)
                setCoefficients (1.0 / n, -2.0 * cw / n, 1.0 / n, 2.0 * cw / n, (alpha - 1.0) / n);
            else
                setCoefficients (0.5 * sw / n, 0.0, -0.5 * sw / n, 2.0 * cw / n, (alpha - 1.0) / n);
            break;
        }

        case ONEPOLE:
            // The gain is not normalised: radius 0.9 gives 1 / (1 - 0.9) = 10 at 0 Hz. A negative
            // radius moves the peak to half the rate.
            setCoefficients (1.0, 0.0, 0.0, limitedRadius (radius), 0.0);
            break;

        case ONEZERO:
            // Zeros add no feedback, so the radius needs no limit here or in TWOZERO.
            setCoefficients (1.0, -radius, 0.0, 0.0, 0.0);
            break;

        case TWOPOLE:
        {
            const double r = limitedRadius (radius);
            // The pair r e^(+-jw) multiplies out to 1 - 2 r cw z^-1 + r^2 z^-2, entered with the
            // signs turned for the added feedback.
            setCoefficients (1.0, 0.0, 0.0, 2.0 * r * cw, -r * r);
            break;
        }

        case TWOZERO:
            setCoefficients (1.0, -2.0 * radius * cw, radius * radius, 0.0, 0.0);
            break;

        default:
            initializeCoefficients();
            break;
    }

    // Extreme settings can overflow, for example a TWOZERO radius of 1e200 when squared. The old
    // coefficients return, but the stored parameters keep the new values, so the getters can
    // differ from what is running.
    if (! FilterHelpers::areAllFinite (b0, b1, b2, a1, a2))
        setCoefficients (previous.b0, previous.b1, previous.b2, previous.a1, previous.a2);
}

// Designs the peak in two passes: estimate the analog curve's gain at half the rate, restate the
// bandwidth at a level that takes this gain into account, then solve for a digital filter that
// meets both.
void TwoPoleFilter::designPeak (double w, double designFrequency) noexcept
{
    using FilterHelpers::pi;

    const double G = std::pow (10.0, gain / 20.0);

    // Near G = 1 the differences below approach 0 and the quotients would become 0 / 0, so a gain
    // under 0.001 dB becomes a pass-through.
    if (std::abs (20.0 * std::log10 (G)) < 0.001)
    {
        initializeCoefficients();
        return;
    }

    // The edges lie evenly around the centre in octaves: 1000 Hz with one octave gives 707 and
    // 1414 Hz.
    const double fl = designFrequency / std::pow (2.0, 0.5 * bandwidth);
    const double fu = fl * std::pow (2.0, bandwidth);
    const double w0 = w;
    double Dw = 2.0 * pi * fu / sampleRate - 2.0 * pi * fl / sampleRate;

    const double pi2 = pi * pi;
    const double offset = (w0 * w0 - pi2) * (w0 * w0 - pi2);
    // The analog peak's gain at half the rate, between 1 and G: close to 1 for a centre far below
    // it, close to G for one near it.
    const auto nyquistGain = [&] (double F, double F00, double bandwidthRad)
    {
        const double term = F00 * pi2 * bandwidthRad * bandwidthRad / F;
        return std::sqrt ((offset + G * G * term) / (offset + term));
    };

    // First pass: bandwidth gain GB^2 = G.
    double F = std::abs (G * G - G);
    // For G = 2 the first pass has F = 2, G00 = 3 and F00 = 1. The absolute values let the same
    // formulas serve cuts, where G is below 1.
    const double G00 = std::abs (G * G - 1.0);
    double F00 = std::abs (G - 1.0);
    double G1 = nyquistGain (F, F00, Dw);

    // Second pass: the bandwidth moved to the level GB^2 = G G1.
    const double GB2 = G * G1;
    // Scales the width so that F00 * Dw * Dw / F stays the same. The analog curve is thus
    // unchanged; only the level at which its width is measured moves.
    Dw =
        (2.0 * pi * (fu - fl) / sampleRate) * std::sqrt ((G - 1.0) * (G * G - G * G1) / ((G * G - G) * (G * G1 - 1.0)));
    F = std::abs (G * G - GB2);
    F00 = std::abs (GB2 - 1.0);
    G1 = nyquistGain (F, F00, Dw);

    const double G01 = std::abs (G * G - G1);
    const double G11 = std::abs (G * G - G1 * G1);
    const double F01 = std::abs (GB2 - G1);
    const double F11 = std::abs (GB2 - G1 * G1);
    const double tanHalf = std::tan (0.5 * w0);
    // W2 and DW are the centre and the width after the tangent mapping of the bilinear transform,
    // corrected for the gain G1 at half the rate.
    const double W2 = std::sqrt (G11 / G00) * tanHalf * tanHalf;
    const double DW = (1.0 + std::sqrt (F00 / F11) * W2) * std::tan (0.5 * Dw);
    const double C = F11 * DW * DW - 2.0 * W2 * (F01 - std::sqrt (F00 * F11));
    const double D = 2.0 * W2 * (G01 - std::sqrt (G00 * G11));
    const double A = std::sqrt ((C + D) / F);
    const double B = std::sqrt ((G * G * C + GB2 * D) / F);
    const double n = 1.0 + W2 + A;

    // The sums check the design: at 0 Hz both numerator and denominator give 4 W2 / n, so the gain
    // is 1; at half the rate they give 4 G1 / n and 4 / n, so it is G1.
    setCoefficients (
        (G1 + W2 + B) / n, -2.0 * (G1 - W2) / n, (G1 + W2 - B) / n, 2.0 * (1.0 - W2) / n, -(1.0 + W2 - A) / n);
}

//==============================================================================
void Equalizer::setSampleRate (float newSampleRate)
{
    // Written as a negated test so that NaN is rejected as well.
    if (! (newSampleRate > 0.0f && std::isfinite (newSampleRate)))
        return;

    sampleRate = newSampleRate;

    for (auto& band : bands)
        band.setSampleRate (sampleRate, true);
}

// Setting the rate last triggers the single design. An invalid mode leaves the new band at PEAK,
// the default of a fresh filter.
int Equalizer::addBand (int mode, double frequency, double gain, double bandwidth)
{
    TwoPoleFilter band;
    band.setParameters (mode, frequency, gain, bandwidth, false);
    band.setSampleRate (sampleRate, true);
    bands.push_back (band);
    return (int) bands.size() - 1;
}

bool Equalizer::removeBand (int index)
{
    if (! isValidIndex (index))
        return false;

    // Later bands move down by one, so indices held by callers change: after removing band 0, the
    // former band 2 is band 1.
    bands.erase (bands.begin() + index);
    return true;
}

bool Equalizer::removeAllBands()
{
    const bool hadBands = ! bands.empty();
    bands.clear();
    return hadBands;
}

// As in the other band setters, true means that the index was valid, not that the values were
// accepted unchanged.
bool Equalizer::modifyBand (int index, int mode, double frequency, double gain, double bandwidth)
{
    if (! isValidIndex (index))
        return false;

    bands[(size_t) index].setParameters (mode, frequency, gain, bandwidth, true);
    return true;
}

bool Equalizer::setBandMode (int index, int mode)
{
    if (! isValidIndex (index))
        return false;

    bands[(size_t) index].setMode (mode, true);
    return true;
}

bool Equalizer::setBandFrequency (int index, double frequency)
{
    if (! isValidIndex (index))
        return false;

    bands[(size_t) index].setFrequency (frequency, true);
    return true;
}

bool Equalizer::setBandGain (int index, double gain)
{
    if (! isValidIndex (index))
        return false;

    bands[(size_t) index].setGain (gain, true);
    return true;
}

bool Equalizer::setBandBandwidth (int index, double bandwidth)
{
    if (! isValidIndex (index))
        return false;

    bands[(size_t) index].setBandwidth (bandwidth, true);
    return true;
}

bool Equalizer::setLowerBandedgeFrequency (int index, double edge)
{
    if (! isValidIndex (index))
        return false;

    bands[(size_t) index].setLowerBandedgeFrequency (edge, true);
    return true;
}

bool Equalizer::setUpperBandedgeFrequency (int index, double edge)
{
    if (! isValidIndex (index))
        return false;

    bands[(size_t) index].setUpperBandedgeFrequency (edge, true);
    return true;
}

int Equalizer::getBandMode (int index) const noexcept
{
    // The 0 for a bad index equals BYPASS, so the result alone can't tell the two apart.
    return isValidIndex (index) ? bands[(size_t) index].getMode() : 0;
}

double Equalizer::getBandFrequency (int index) const noexcept
{
    return isValidIndex (index) ? bands[(size_t) index].getFrequency() : 0.0;
}

double Equalizer::getBandGain (int index) const noexcept
{
    return isValidIndex (index) ? bands[(size_t) index].getGain() : 0.0;
}

double Equalizer::getBandBandwidth (int index) const noexcept
{
    return isValidIndex (index) ? bands[(size_t) index].getBandwidth() : 0.0;
}

// Derived from the stored bandwidth, so a limited edge reads back differently: at 1000 Hz, setting
// 10 Hz limits the bandwidth to 6 octaves and returns 125 Hz.
double Equalizer::getLowerBandedgeFrequency (int index) const noexcept
{
    if (! isValidIndex (index))
        return 0.0;

    const auto& band = bands[(size_t) index];
    return band.getFrequency() / std::pow (2.0, 0.5 * band.getBandwidth());
}

double Equalizer::getUpperBandedgeFrequency (int index) const noexcept
{
    if (! isValidIndex (index))
        return 0.0;

    const auto& band = bands[(size_t) index];
    return band.getFrequency() * std::pow (2.0, 0.5 * band.getBandwidth());
}

bool Equalizer::doesModeSupportBandwidth (int index) const noexcept
{
    return isValidIndex (index) && bands[(size_t) index].doesModeSupportBandwidth();
}

bool Equalizer::doesModeSupportGain (int index) const noexcept
{
    return isValidIndex (index) && bands[(size_t) index].doesModeSupportGain();
}

void Equalizer::getMagnitudeResponse (const double* frequencies, double* magnitudes, int count) const noexcept
{
    for (int i = 0; i < count; ++i)
    {
        const double f = frequencies[i];

        // The negated test sends NaN frequencies to the -120 dB branch too.
        if (! (f < 0.5 * sampleRate))
        {
            magnitudes[i] = -120.0;
            continue;
        }

        double m = gainFactor;

        // Bands in series multiply their magnitudes; with no bands the result is gainFactor alone.
        for (const auto& band : bands)
            m *= band.getMagnitudeAt (2.0 * FilterHelpers::pi * f / band.getSampleRate());

        // 0.0001 is exactly -80 dB, so the floor joins the curve without a step and the logarithm
        // never sees 0. A NaN product also ends at -80.
        magnitudes[i] = m >= 0.0001 ? 20.0 * std::log10 (m) : -80.0;
    }
}

void Equalizer::reset() noexcept
{
    for (auto& band : bands)
        band.reset();
}

//==============================================================================
void DualTwoPoleFilter::setSerialParallelBlend (double newBlend) noexcept
{
    // NaN fails both comparisons and leaves the old blend.
    if (newBlend >= 0.0 && newBlend <= 1.0)
        serialParallelBlend = newBlend;
}

// The second filter is fed from the first one's output unless the blend is 1, so both memories are
// cleared together; blend and coefficients are not set here.
void DualTwoPoleFilter::reset() noexcept
{
    filter1.reset();
    filter2.reset();
}

} // namespace Dravo
