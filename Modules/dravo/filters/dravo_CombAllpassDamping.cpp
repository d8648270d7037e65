/*
 * Turns user parameters into the delays and coefficients that the per-sample code in the header
 * runs on. The tuning setters drop or limit unusable values, store the rest and recompute what
 * depends on them, so processing only reads finished numbers. The comb line derives its read
 * position from the write position, the allpass chain and the damping filter design one biquad
 * each, and the elliptic filter expands a temporary cascade into two polynomials.
 */
namespace Dravo
{

CombFilter::CombFilter (int newCapacity) : capacity (juce::jmax (1, newCapacity))
{
    // The read position is at most capacity - 1, so its right-hand neighbour is at most index
    // capacity, where getSample() keeps a copy of entry 0.
    buffer = new (std::nothrow) double[(size_t) capacity + 2];
    interpolator.setInterpolationMethod (3);
    setupDelayInSamples();
    clearBuffer();
}

CombFilter::~CombFilter()
{
    delete[] buffer;
}

void CombFilter::setSampleRate (double newSampleRate) noexcept
{
    // Written as a negated test so that NaN fails it too and the old rate stays.
    if (! (newSampleRate > 0.01 && std::isfinite (newSampleRate)))
        return;

    sampleRate = newSampleRate;
    setupDelayInSamples();
}

void CombFilter::setFrequency (double newFrequency) noexcept
{
    if (! (newFrequency > 0.0 && std::isfinite (newFrequency)))
        return;

    frequency = newFrequency;
    setupDelayInSamples();
}

void CombFilter::setInterpolationMethod (int newMethod) noexcept
{
    if (newMethod >= 0 && newMethod <= 5)
        interpolator.setInterpolationMethod (newMethod);
}

void CombFilter::clearBuffer() noexcept
{
    state = 0.0;
    interpolator.reset();

    // The range includes the copy of entry 0 at index capacity; otherwise an old sample could be
    // read at the next wrap.
    if (buffer != nullptr)
        std::fill (buffer, buffer + capacity + 1, 0.0);
}

void CombFilter::setupDelayInSamples() noexcept
{
    double D = 0.5 / frequency * sampleRate;
    // Interpolation needs one entry older than the whole delay, and the cap keeps that entry from
    // being the one just overwritten.
    D = juce::jmin (D, (double) capacity - 2.0);

    // Reached only with a capacity of 1, where the cap is -1: the entry just written is read back,
    // so the input passes undelayed.
    if (D < 0.0)
    {
        delayInSamples = 0.0;
        fractionalWeight = 0.0;
        readPosition = writePosition;
    }
    else
    {
        delayInSamples = D;
        const int whole = (int) std::floor (D);
        // The read position is the older of the two entries, so the weight belongs to the newer
        // one. At 1000 Hz and 44100 Hz, D is 22.05: the output is 0.05 of the sample 23 back plus
        // 0.95 of the sample 22 back.
        fractionalWeight = 1.0 - (D - whole);
        readPosition = writePosition - whole - 1;

        // A whole-numbered delay gives weight 1, which is rewritten as weight 0 on the newer
        // entry, keeping the weight below 1.
        if (fractionalWeight >= 1.0)
        {
            fractionalWeight = 0.0;
            readPosition = writePosition - whole;
        }
    }

    // The % operator keeps the sign, hence the second step: with capacity 100, position -23 stays
    // -23, then becomes 77.
    readPosition = ((readPosition % capacity) + capacity) % capacity;
}

//==============================================================================
AllpassChain::AllpassChain()
{
    updateCoeffs();
}

void AllpassChain::setSampleRate (double newSampleRate, bool updateCoefficients) noexcept
{
    if (newSampleRate > 0.0 && std::isfinite (newSampleRate))
    {
        sampleRate = newSampleRate;
        sampleRateRec = 1.0 / newSampleRate;
    }

    // Passing false lets several parameters change for one recalculation; until updateCoeffs()
    // runs, the old coefficients stay in use.
    if (updateCoefficients)
        updateCoeffs();
}

void AllpassChain::setMode (int newMode, bool updateCoefficients) noexcept
{
    if (newMode >= 0 && newMode <= 2)
        mode = newMode;

    if (updateCoefficients)
        updateCoeffs();
}

void AllpassChain::setFrequency (double newFrequency, bool updateCoefficients) noexcept
{
    frequency = FilterHelpers::clampOrKeep (newFrequency, 2.0, 20000.0, frequency);

    if (updateCoefficients)
        updateCoeffs();
}

void AllpassChain::setQ (double newQ, bool updateCoefficients) noexcept
{
    if (! std::isnan (newQ))
        q = juce::jmax (0.0, newQ);

    if (updateCoefficients)
        updateCoeffs();
}

void AllpassChain::setNumStages (int newNumStages) noexcept
{
    if (newNumStages >= 0 && newNumStages <= maxNumStages)
        numStages = newNumStages;
}

void AllpassChain::updateCoeffs() noexcept
{
    using FilterHelpers::pi;
    const double f = FilterHelpers::limitToDesignRange (frequency, sampleRate);

    if (mode == 1)
    {
        const double t = std::tan (pi * f * sampleRateRec);
        // The stage computes y = c x + x1 - c y1, whose phase shift is 90 degrees at f. At a
        // quarter of the sample rate t is 1 and c is 0, leaving a plain one-sample delay.
        const double c = (t - 1.0) / (t + 1.0);
        setCoefficients (c, 1.0, 0.0, -c, 0.0);
    }
    else if (mode == 2)
    {
        // Q 0 would put the poles on the unit circle.
        const double w = 2.0 * pi * f * sampleRateRec;
        const double alpha = std::sin (w) / (2.0 * juce::jmax (q, 0.001));
        const double n = 1.0 + alpha;
        const double c = 2.0 * std::cos (w) / n;
        // The numerator is the denominator in reverse order, which makes the magnitude 1 at every
        // frequency. At a quarter of the sample rate with Q 0.5, alpha is 1 and the stage becomes
        // a two-sample delay.
        setCoefficients ((1.0 - alpha) / n, -c, (1.0 + alpha) / n, c, (alpha - 1.0) / n);
    }
    else
    {
        initializeCoefficients();
    }
}

void AllpassChain::reset() noexcept
{
    // Inactive stages are cleared as well, so raising the stage count afterwards brings in no old
    // samples.
    for (auto& stage : stages)
        stage.reset();
}

//==============================================================================
DampingFilter::DampingFilter()
{
    calculateCoefficients();
    reset();
}

void DampingFilter::setSampleRate (double newSampleRate) noexcept
{
    if (newSampleRate > 0.0 && std::isfinite (newSampleRate))
        sampleRate = newSampleRate;

    sampleRateRec = 1.0 / sampleRate;
    calculateCoefficients();
}

void DampingFilter::setGlobalGainFactor (double newFactor) noexcept
{
    // Negative factors are accepted here, unlike for the shelf gains: CombResonator inverts its
    // feedback this way.
    if (std::isfinite (newFactor))
        globalGainFactor = newFactor;

    calculateCoefficients();
}

void DampingFilter::setLowCrossoverFreq (double newFrequency) noexcept
{
    lowCrossoverFreq = FilterHelpers::clampOrKeep (newFrequency, 20.0, 20000.0, lowCrossoverFreq);
    calculateCoefficients();
}

void DampingFilter::setHighCrossoverFreq (double newFrequency) noexcept
{
    highCrossoverFreq = FilterHelpers::clampOrKeep (newFrequency, 20.0, 20000.0, highCrossoverFreq);
    calculateCoefficients();
}

namespace
{
void storeDampingGain (double& target, double value) noexcept
{
    if (value >= 0.0 && std::isfinite (value))
        target = value;
}
} // namespace

void DampingFilter::setLowCrossoverGainFactor (double newFactor) noexcept
{
    storeDampingGain (lowCrossoverGainFactor, newFactor);
    calculateCoefficients();
}

void DampingFilter::setLowGainFactor (double newFactor) noexcept
{
    storeDampingGain (lowGainFactor, newFactor);
    calculateCoefficients();
}

void DampingFilter::setHighCrossoverGainFactor (double newFactor) noexcept
{
    storeDampingGain (highCrossoverGainFactor, newFactor);
    calculateCoefficients();
}

void DampingFilter::setHighGainFactor (double newFactor) noexcept
{
    storeDampingGain (highGainFactor, newFactor);
    calculateCoefficients();
}

bool DampingFilter::areGainsAllowed (double gain, double crossoverGain) noexcept
{
    constexpr double minimumDistance = 0.000001;

    if (! (std::abs (gain - 1.0) >= minimumDistance && std::abs (crossoverGain - 1.0) >= minimumDistance
           && std::abs (gain - crossoverGain) >= minimumDistance))
        return false;

    // With both gains on the same side of 1 and in this order, the quotient under the square root
    // in calculateCoefficients() is positive.
    return (1.0 < crossoverGain && crossoverGain < gain) || (gain < crossoverGain && crossoverGain < 1.0);
}

void DampingFilter::calculateCoefficients() noexcept
{
    const double fs = sampleRate;
    const auto bilinear = [fs] (double s) { return (1.0 + s / (2.0 * fs)) / (1.0 - s / (2.0 * fs)); };
    // Prewarping cancels the frequency bending of the bilinear transform, so the crossover gain is
    // met exactly at the crossover.
    const auto prewarped = [fs] (double f)
    { return 2.0 * fs * std::tan (FilterHelpers::pi * FilterHelpers::limitToDesignRange (f, fs) / fs); };

    double cL = 1.0, pL = 0.0, zL = 0.0;
    double cH = 1.0, pH = 0.0, zH = 0.0;

    const double GL = lowGainFactor, GCL = lowCrossoverGainFactor;

    if (areGainsAllowed (GL, GCL))
    {
        // k places the pole at wa / k and the zero at GL wa / k so that the gain at wa is GCL.
        // With GL 0.25 and GCL 0.5, k is 0.5: pole at 2 wa, zero at 0.5 wa.
        const double k = std::sqrt ((GL * GL - GCL * GCL) / (GCL * GCL - 1.0));
        const double wa = prewarped (lowCrossoverFreq);
        pL = bilinear (-wa / k);
        zL = bilinear (-GL * wa / k);
        // Scales the low shelf to gain 1 at half the sample rate, which leaves GL at DC.
        cL = (1.0 + pL) / (1.0 + zL);
    }

    const double GH = highGainFactor, GCH = highCrossoverGainFactor;

    // A crossover gain of 0 makes the quotient infinite or NaN; both are refused and the shelf
    // stays flat.
    if (std::abs (GH - 1.0) >= 0.000001 && areGainsAllowed (GH, GH / GCH))
    {
        const double r = GH / GCH;
        const double k = std::sqrt ((GH * GH - r * r) / (r * r - 1.0));
        const double wa = prewarped (highCrossoverFreq);
        pH = bilinear (-GH * wa / k);
        zH = bilinear (-wa / k);
        // The mirror case: gain 1 at DC, GH at the top.
        cH = (1.0 - pH) / (1.0 - zH);
    }

    const double g = globalGainFactor * cL * cH;
    // Both shelves multiplied out; the stage adds its feedback terms, hence the signs of the last
    // two.
    setCoefficients (g, -g * (zL + zH), g * zL * zH, pL + pH, -pL * pH);
}

//==============================================================================
EllipticSubBandFilterDirectForm::EllipticSubBandFilterDirectForm()
{
    reset();
    setSubDivision (2.0);
}

void EllipticSubBandFilterDirectForm::setSubDivision (double newSubDivision)
{
    EllipticSubBandFilter stages;

    // NaN fails this test and ends in the pass-through branch.
    if (newSubDivision > 1.0)
        stages.setSubDivision (juce::jmin (newSubDivision, maximumSubDivision));
    else
        stages.initBiquadCoeffs();

    biquadCascadeToDirectForm (EllipticSubBandFilter::numPrototypePairs,
                               stages.getB0(),
                               stages.getB1(),
                               stages.getB2(),
                               stages.getA1(),
                               stages.getA2(),
                               b,
                               a);
}

} // namespace Dravo
