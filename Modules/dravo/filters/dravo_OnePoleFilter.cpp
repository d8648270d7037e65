/*
 * Computes coefficients for first-order filters and keeps them in step with their settings, in
 * mono and stereo. The mono setters for rate, mode, cutoff and gain check or store a value, then
 * reach calcCoeffs, which copies the result of designCoefficients into the members getSample
 * reads. The stereo class holds a mono filter for settings and coefficients, translates its own
 * mode numbers for it and keeps both channels' state itself.
 */
namespace Dravo
{

namespace
{
using FilterHelpers::limitToDesignRange;
constexpr double onePolePi = FilterHelpers::pi;

double storedOnePoleCutoff (double value) noexcept
{
    return (value > 0.0 && value <= 20000.0) ? value : 20000.0;
}

bool isUsableOnePoleValue (double value) noexcept
{
    return value > 0.0 && std::isfinite (value);
}
} // namespace

// Gain and sampleRate must be above 0, since the code divides by the rate and by the root of the
// gain; the setters keep other values out of the members.
OnePoleFilter::Coefficients
OnePoleFilter::designCoefficients (int mode, double cutoff, double gain, double sampleRate) noexcept
{
    const double T = 1.0 / sampleRate;

    switch (mode)
    {
        case LOWPASS:
        {
            // The exponential stays below 1 for a positive cutoff, so the pole is stable without
            // the design limit. At 1000 Hz and a rate of 44100 Hz, x is about 0.867 and b0 about
            // 0.133, which makes the gain at 0 Hz one.
            const double x = std::exp (-2.0 * onePolePi * cutoff * T);
            return { 1.0 - x, 0.0, x };
        }
        case HIGHPASS:
        {
            const double x = std::exp (-2.0 * onePolePi * cutoff * T);
            return { 0.5 * (1.0 + x), -0.5 * (1.0 + x), x };
        }
        case ALLPASS:
        {
            // The tangent grows without bound towards fs/2, hence the limit. At fs/4, t is 1 and c
            // is 0, leaving a one-sample delay.
            const double t = std::tan (onePolePi * limitToDesignRange (cutoff, sampleRate) * T);
            const double c = (t - 1.0) / (t + 1.0);
            return { c, 1.0, -c };
        }
        case LOWSHELV_BILINEAR:
        case HIGHSHELV_BILINEAR:
        {
            const double wa = 2.0 * sampleRate * std::tan (onePolePi * limitToDesignRange (cutoff, sampleRate) * T);
            const auto bilinear = [T] (double s) { return (1.0 + 0.5 * s * T) / (1.0 - 0.5 * s * T); };
            const double root = std::sqrt (gain);

            if (mode == LOWSHELV_BILINEAR)
            {
                const double zp = bilinear (-wa / root);
                const double zz = bilinear (-wa * root);
                // Gain one at z = -1 (fs/2) leaves the full shelf gain at 0 Hz; the high shelf
                // below does the reverse.
                const double scale = std::abs ((1.0 + zp) / (1.0 + zz));
                return { scale, -zz * scale, zp };
            }

            const double zz = bilinear (-wa / root);
            const double zp = bilinear (-wa * root);
            const double scale = std::abs ((1.0 - zp) / (1.0 - zz));
            return { scale, -zz * scale, zp };
        }
        case LOWSHELV_ALLPASS:
        {
            // The shelf is 1 + c (1 + A), where the allpass A runs from 1 at 0 Hz to -1 at fs/2: a
            // gain of 4 gives c = 1.5, so 4 at the bottom and 1 at the top.
            const double c = 0.5 * (gain - 1.0);
            const double t = std::tan (onePolePi * limitToDesignRange (cutoff, sampleRate) * T);
            const double k = gain >= 1.0 ? (t - 1.0) / (t + 1.0) : (t - gain) / (t + gain);
            return { 1.0 + c + k * c, k + c + k * c, -k };
        }
        case HIGHSHELV_ALLPASS:
        {
            const double c = 0.5 * (gain - 1.0);
            double t = std::tan (onePolePi * limitToDesignRange (cutoff, sampleRate) * T);

            // Scaling t makes a cut the exact inverse of the boost by 1 / gain.
            if (gain < 1.0)
                t *= gain;

            const double k = (t - 1.0) / (t + 1.0);
            return { 1.0 + c - k * c, k + k * c - c, -k };
        }
        default:
            return { 1.0, 0.0, 0.0 };
    }
}

//==============================================================================
OnePoleFilter::OnePoleFilter()
{
    calcCoeffs();
}

void OnePoleFilter::setSampleRate (double newSampleRate) noexcept
{
    if (isUsableOnePoleValue (newSampleRate))
        sampleRate = newSampleRate;

    sampleRateRec = 1.0 / sampleRate;
    calcCoeffs();
}

void OnePoleFilter::setMode (int newMode) noexcept
{
    mode = newMode;
    calcCoeffs();
}

void OnePoleFilter::setCutoff (double newCutoff) noexcept
{
    cutoff = storedOnePoleCutoff (newCutoff);
    calcCoeffs();
}

void OnePoleFilter::setShelvingGain (double newGain) noexcept
{
    if (! isUsableOnePoleValue (newGain))
        return;

    shelvingGain = newGain;
    calcCoeffs();
}

void OnePoleFilter::setShelvingGainInDecibels (double newGainDb) noexcept
{
    // The factor is ln(10) / 20, so 6 dB gives about 1.995. A result that overflows to infinity or
    // underflows to 0 is rejected, and the old gain stays.
    setShelvingGain (std::exp (newGainDb * 0.11512925464970228));
}

void OnePoleFilter::setCoefficients (double newB0, double newB1, double newA1) noexcept
{
    // These last until the next calcCoeffs, which overwrites them from the settings.
    b0 = newB0;
    b1 = newB1;
    a1 = newA1;
}

void OnePoleFilter::setInternalState (double newX1, double newY1) noexcept
{
    x1 = newX1;
    y1 = newY1;
}

void OnePoleFilter::calcCoeffs() noexcept
{
    const auto c = designCoefficients (mode, cutoff, shelvingGain, sampleRate);
    b0 = c.b0;
    b1 = c.b1;
    a1 = c.a1;
}

//==============================================================================
void OnePoleFilterStereo::setMode (int newMode) noexcept
{
    mode = newMode;

    // The numberings part at 3, a low shelf here but an allpass in the mono class, so newMode
    // cannot be passed straight on.
    switch (mode)
    {
        case LOWPASS:
            design.setMode (OnePoleFilter::LOWPASS);
            break;
        case HIGHPASS:
            design.setMode (OnePoleFilter::HIGHPASS);
            break;
        case LOWSHELV:
            design.setMode (OnePoleFilter::LOWSHELV_ALLPASS);
            break;
        case HIGHSHELV:
            design.setMode (OnePoleFilter::HIGHSHELV_ALLPASS);
            break;
        case ALLPASS:
            design.setMode (OnePoleFilter::ALLPASS);
            break;
        default:
            design.setMode (OnePoleFilter::BYPASS);
            break;
    }
}

void OnePoleFilterStereo::setState (double newX1L, double newY1L, double newX1R, double newY1R) noexcept
{
    x1L = newX1L;
    y1L = newY1L;
    x1R = newX1R;
    y1R = newY1R;
}

Complex OnePoleFilterStereo::getTransferFunctionAt (Complex z) const noexcept
{
    // z must not be 0.
    return (design.getB0() + design.getB1() / z) / (1.0 - design.getA1() / z);
}

double OnePoleFilterStereo::getMagnitudeAt (double frequency) const noexcept
{
    const double w = 2.0 * onePolePi * frequency / design.getSampleRate();
    Complex z;
    z.setRadiusAndAngle (1.0, w);
    return getTransferFunctionAt (z).getRadius();
}

} // namespace Dravo
