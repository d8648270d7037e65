/*
 * Designs two peaking biquads from a table of vowel formants and reports their combined gain. The
 * setters store accepted values and then rerun calculateCoefficients, which reads the whole set of
 * settings. The resulting coefficients serve both the per-sample filtering and getMagnitudeAt.
 */
namespace Dravo
{

VowelFilterStereo::VowelFilterStereo()
{
    calculateCoefficients();
}

void VowelFilterStereo::setVowel (double newVowel) noexcept
{
    if (newVowel >= 0.0 && newVowel <= 1.0)
    {
        vowel = newVowel;
        calculateCoefficients();
    }
}

void VowelFilterStereo::setAmount (double newAmount) noexcept
{
    if (newAmount >= 0.0 && std::isfinite (newAmount))
    {
        amount = newAmount;
        calculateCoefficients();
    }
}

void VowelFilterStereo::setShift (double semitones) noexcept
{
    const double factor = std::exp (semitones * 0.05776226504666211);

    if (std::isfinite (factor) && factor > 0.0)
    {
        shiftFactor = factor;
        calculateCoefficients();
    }
}

void VowelFilterStereo::setSampleRate (double newSampleRate) noexcept
{
    if (newSampleRate > 0.0 && std::isfinite (newSampleRate))
        sampleRate = newSampleRate;

    samplePeriod = 1.0 / sampleRate;
    calculateCoefficients();
}

void VowelFilterStereo::calculateCoefficients() noexcept
{
    // A vowel of 1.0 would give 5; the limit of 4 keeps lower + 1 on the last of the six rows,
    // with x = 1. A vowel of 0.5 gives lower = 2 and x = 0.5, halfway between rows 2 and 3.
    const int lower = juce::jlimit (0, 4, (int) (vowel * 5.0));
    const double x = 5.0 * (vowel - 0.2 * lower);
    const double* low = table[lower];
    const double* high = table[lower + 1];

    for (int i = 0; i < 2; ++i)
    {
        auto column = [&] (int c) { return low[3 * i + c] * (1.0 - x) + high[3 * i + c] * x; };
        // Keeping f above 0 and at most 0.45 fs holds w inside 0..pi, so the division by s below
        // never meets zero.
        const double f = juce::jlimit (juce::jmin (1.0, 0.1 * sampleRate), 0.45 * sampleRate, column (0) * shiftFactor);
        const double bandwidth = column (1);
        const double gainDb = juce::jlimit (-120.0, 120.0, column (2) * amount);

        const double A = std::sqrt (std::exp (0.11512925464970228 * gainDb));
        const double w = 2.0 * FilterHelpers::pi * f * samplePeriod;
        const double s = std::sin (w);
        const double alpha = s * std::sinh (0.6931471805599453 / 2.0 * bandwidth * w / s);
        const double a0 = 1.0 + alpha / A;
        b0[i] = (1.0 + alpha * A) / a0;
        b1[i] = -2.0 * std::cos (w) / a0;
        b2[i] = (1.0 - alpha * A) / a0;
        // The feedback coefficients are stored negated: runPeak adds them and getMagnitudeAt
        // subtracts them.
        a1[i] = 2.0 * std::cos (w) / a0;
        a2[i] = -(1.0 - alpha / A) / a0;
    }
}

double VowelFilterStereo::getMagnitudeAt (double frequency) const noexcept
{
    const double w = 2.0 * FilterHelpers::pi * frequency * samplePeriod;
    const Complex zi (std::cos (w), -std::sin (w));
    const Complex zi2 = zi * zi;
    double m = 1.0;

    for (int i = 0; i < 2; ++i)
        m *= ((b0[i] + b1[i] * zi + b2[i] * zi2) / (1.0 - a1[i] * zi - a2[i] * zi2)).getRadius();

    return m;
}

} // namespace Dravo
