/*
 * Runs a chain of second-order sections over audio, either one sample at a time or as a decimator
 * that filters every input and keeps one output per group, and computes the chain's magnitude
 * response. Coefficients and histories share one block made by the constructor, so a later change
 * of stage count only moves the limit of the loops. The fixed-size decimators copy that data to
 * locals, run, and write the histories back, so a block continues where the last one ended.
 * Changing the stage count or copying settings clears the histories; scaling the coefficients does
 * not.
 */
namespace Dravo
{

// Must equal the number of pointers listed in the constructor, since it sizes both the block and
// the table that hands out its slices.
static constexpr int numArrays = 12;

BiquadCascade::BiquadCascade (int maximumNumberOfStages)
{
    numStagesAllocated = maximumNumberOfStages < 1 ? 12 : maximumNumberOfStages;
    numStages = numStagesAllocated;

    // The capacity is fixed from here on; the setters can only choose a stage count up to it.
    const auto capacity = (size_t) numStagesAllocated;
    storage.reset (new double[numArrays * capacity]());

    double** arrays[numArrays] = { &a0, &a1, &a2, &b0, &b1, &b2, &x1, &x2, &y1, &y2, &g1, &g2 };

    // Array i starts at i * capacity: with 12 stages a0 begins at 0, a1 at 12 and g2 at 132, in a
    // block of 144 doubles.
    for (size_t i = 0; i < (size_t) numArrays; ++i)
        *arrays[i] = storage.get() + i * capacity;

    initBiquadCoeffs();
    reset();
}

// The unique_ptr frees the block; the twelve raw pointers only point into it and own nothing.
BiquadCascade::~BiquadCascade() = default;

void BiquadCascade::setSampleRate (double newSampleRate) noexcept
{
    // NaN fails this comparison too, so the old rate stays and the division below never sees zero.
    if (newSampleRate > 0.0)
        sampleRate = newSampleRate;

    samplePeriod = 1.0 / sampleRate;
}

void BiquadCascade::setNumStages (int newNumStages) noexcept
{
    // Zero stages is valid: the filter loops do not run and the input passes with only the gain
    // factor applied.
    if (newNumStages >= 0 && newNumStages <= numStagesAllocated)
        numStages = newNumStages;

    // Runs even when the count was refused or has not changed, so each call drops the filter's
    // history.
    reset();
}

void BiquadCascade::setOrder (int newOrder) noexcept
{
    int stages = -1;

    // In C++ -1 % 2 is -1, hence the test against 0 rather than 1. Order 5 gives 3 stages, 4 gives
    // 2 and -1 gives 0; order -3 leaves stages at -1, which the check below refuses.
    if (newOrder % 2 != 0 && newOrder >= -1)
        stages = (newOrder + 1) / 2;
    else if (newOrder % 2 == 0 && newOrder >= 0)
        stages = newOrder / 2;

    if (stages >= 0 && stages <= numStagesAllocated)
        numStages = stages;

    reset();
}

void BiquadCascade::copySettingsFrom (const BiquadCascade* other) noexcept
{
    // The pointer is used without a check and must not be null.
    if (other->numStages >= 0 && other->numStages <= numStagesAllocated)
        numStages = other->numStages;

    reset();

    // Never read past the other cascade's own arrays.
    const int n = juce::jmin (numStages, other->numStagesAllocated);

    for (int i = 0; i < n; ++i)
    {
        a0[i] = other->a0[i];
        a1[i] = other->a1[i];
        a2[i] = other->a2[i];
        b0[i] = other->b0[i];
        b1[i] = other->b1[i];
        b2[i] = other->b2[i];
    }
}

// The factor applies to each stage, so the whole cascade changes by its power: 0.5 over 6 stages
// scales the output by 1/64. The feedback side is untouched, so the poles stay where they are.
void BiquadCascade::multiplyFeedforwardCoeffsBy (double factor) noexcept
{
    for (int i = 0; i < numStages; ++i)
    {
        b0[i] *= factor;
        b1[i] *= factor;
        b2[i] *= factor;
    }
}

// Covers the stages not in use as well, so that raising the stage count later adds pass-through
// stages unless their coefficients have been written since.
void BiquadCascade::initBiquadCoeffs() noexcept
{
    for (int i = 0; i < numStagesAllocated; ++i)
    {
        a0[i] = 1.0;
        a1[i] = 0.0;
        a2[i] = 0.0;
        b0[i] = 1.0;
        b1[i] = 0.0;
        b2[i] = 0.0;
    }
}

void BiquadCascade::reset() noexcept
{
    for (int i = 0; i < numStagesAllocated; ++i)
    {
        x1[i] = 0.0;
        x2[i] = 0.0;
        y1[i] = 0.0;
        y2[i] = 0.0;
        g1[i] = 0.0;
        g2[i] = 0.0;
    }
}

//==============================================================================
template <int stages>
void BiquadCascade::decimateWithStages (float* samples, int numOutputs, int factor) noexcept
{
    // Local copies cannot alias one another or the samples, so the whole loop runs from registers
    // and the stack instead of reloading every coefficient after each store.
    constexpr double antiDenormal = (double) 0.1f;
    // The template argument fixes array sizes and loop counts at compile time. It is not compared
    // with numStages here; the caller must do that.
    double B0[stages], B1[stages], B2[stages], A1[stages], A2[stages];
    double X1[stages], X2[stages], Y1[stages], Y2[stages];

    for (int i = 0; i < stages; ++i)
    {
        B0[i] = b0[i];
        B1[i] = b1[i];
        B2[i] = b2[i];
        A1[i] = a1[i];
        A2[i] = a2[i];
        X1[i] = x1[i];
        X2[i] = x2[i];
        Y1[i] = y1[i];
        Y2[i] = y2[i];
    }

    // Input and output share the buffer, but writing never overtakes reading: with a factor of 2,
    // output 3 is stored only after inputs 6 and 7 have been read.
    const float* in = samples;

    for (int k = 0; k < numOutputs; ++k)
    {
        double x = 0.0;

        for (int f = 0; f < factor; ++f)
        {
            // Dropped samples still have to run through all stages, because the recursion needs
            // their history. Only the x left by the last sample of the group is used.
            x = *in++;

            for (int i = 0; i < stages; ++i)
            {
                // Keep the grouping of terms the same as in getSample(). Floating-point addition
                // is not associative, so another order would round differently and the two paths
                // would no longer agree exactly.
                const double history = B1[i] * X1[i] + B2[i] * X2[i] - A2[i] * Y2[i];
                double y = (history + B0[i] * x) - A1[i] * Y1[i];
                // The older value has to move on before the newer one replaces it, and x must be
                // stored before it becomes this stage's output.
                X2[i] = X1[i];
                X1[i] = x;
                Y2[i] = Y1[i];
                // A y of 1e-20 vanishes in the rounding of the sum and comes back as 0. This
                // happens before y is stored, so the feedback and the next stage see the same
                // value. It relies on strict evaluation; fast-math options could cancel the pair.
                y = (y + antiDenormal) - antiDenormal;
                Y1[i] = y;
                x = y;
            }
        }

        // The gain stays outside the recursion, so changing it never disturbs the histories.
        samples[k] = (float) (x * gainFactor);
    }

    for (int i = 0; i < stages; ++i)
    {
        x1[i] = X1[i];
        x2[i] = X2[i];
        y1[i] = Y1[i];
        y2[i] = Y2[i];
    }
}

void BiquadCascade::decimateInPlace (float* samples, int numOutputs, int factor) noexcept
{
    // With a factor of 0 the inner loops would not run and every output would be 0.
    factor = juce::jmax (1, factor);

    // Orders 11 and 12 both give six stages through setOrder(). Other counts take the general loop
    // below, with the same arithmetic.
    if (numStages == 6)
    {
        decimateWithStages<6> (samples, numOutputs, factor);
        return;
    }

    const float* in = samples;

    for (int k = 0; k < numOutputs; ++k)
    {
        double y = 0.0;

        for (int f = 0; f < factor; ++f)
            y = getSample (*in++);

        samples[k] = (float) y;
    }
}

template <int stages>
void BiquadCascade::decimateStereoWithStages (BiquadCascade& left,
                                              BiquadCascade& right,
                                              float* leftSamples,
                                              float* rightSamples,
                                              int numOutputs,
                                              int factor) noexcept
{
    // The two channels share every coefficient, so each operation below is one two-lane vector
    // operation: both channels for the price of one. Lane-wise IEEE arithmetic, so each lane gives
    // exactly what decimateInPlace() gives for its channel.
    using Pair = double __attribute__ ((vector_size (16)));

    const Pair antiDenormal = { (double) 0.1f, (double) 0.1f };
    Pair B0[stages], B1[stages], B2[stages], A1[stages], A2[stages];
    Pair X1[stages], X2[stages], Y1[stages], Y2[stages];

    for (int i = 0; i < stages; ++i)
    {
        // Lane 0 is left and lane 1 is right. Coefficients come from the left cascade alone, so
        // the result for the right one holds only if the caller has found both sets equal.
        B0[i] = Pair { left.b0[i], left.b0[i] };
        B1[i] = Pair { left.b1[i], left.b1[i] };
        B2[i] = Pair { left.b2[i], left.b2[i] };
        A1[i] = Pair { left.a1[i], left.a1[i] };
        A2[i] = Pair { left.a2[i], left.a2[i] };
        X1[i] = Pair { left.x1[i], right.x1[i] };
        X2[i] = Pair { left.x2[i], right.x2[i] };
        Y1[i] = Pair { left.y1[i], right.y1[i] };
        Y2[i] = Pair { left.y2[i], right.y2[i] };
    }

    // The gains are not part of the coefficient comparison and may differ, so they are applied per
    // channel after the lanes are split.
    const double gainL = left.gainFactor, gainR = right.gainFactor;
    const float* inL = leftSamples;
    const float* inR = rightSamples;

    for (int k = 0; k < numOutputs; ++k)
    {
        Pair x = { 0.0, 0.0 };

        for (int f = 0; f < factor; ++f)
        {
            x = Pair { (double) *inL++, (double) *inR++ };

            for (int i = 0; i < stages; ++i)
            {
                const Pair history = B1[i] * X1[i] + B2[i] * X2[i] - A2[i] * Y2[i];
                Pair y = (history + B0[i] * x) - A1[i] * Y1[i];
                X2[i] = X1[i];
                X1[i] = x;
                Y2[i] = Y1[i];
                y = (y + antiDenormal) - antiDenormal;
                Y1[i] = y;
                x = y;
            }
        }

        leftSamples[k] = (float) (x[0] * gainL);
        rightSamples[k] = (float) (x[1] * gainR);
    }

    for (int i = 0; i < stages; ++i)
    {
        left.x1[i] = X1[i][0];
        left.x2[i] = X2[i][0];
        left.y1[i] = Y1[i][0];
        left.y2[i] = Y2[i][0];
        right.x1[i] = X1[i][1];
        right.x2[i] = X2[i][1];
        right.y1[i] = Y1[i][1];
        right.y2[i] = Y2[i][1];
    }
}

// Compares only what the filter loops use: the stages in use, without a0. The comparison is exact,
// so the smallest difference, or a NaN, sends the channels down the separate path.
bool BiquadCascade::hasSameCoefficientsAs (const BiquadCascade& other) const noexcept
{
    if (numStages != other.numStages)
        return false;

    for (int i = 0; i < numStages; ++i)
        if (b0[i] != other.b0[i] || b1[i] != other.b1[i] || b2[i] != other.b2[i] || a1[i] != other.a1[i]
            || a2[i] != other.a2[i])
            return false;

    return true;
}

void BiquadCascade::decimateStereoInPlace (BiquadCascade& left,
                                           BiquadCascade& right,
                                           float* leftSamples,
                                           float* rightSamples,
                                           int numOutputs,
                                           int factor) noexcept
{
    factor = juce::jmax (1, factor);

    // One cascade passed twice must carry its history from the first buffer into the second, which
    // two lanes with separate copies cannot do. One buffer passed twice must be filtered by left
    // and then by right. Both cases therefore run in sequence below.
    if (left.numStages == 6 && &left != &right && leftSamples != rightSamples && left.hasSameCoefficientsAs (right))
    {
        decimateStereoWithStages<6> (left, right, leftSamples, rightSamples, numOutputs, factor);
        return;
    }

    left.decimateInPlace (leftSamples, numOutputs, factor);
    right.decimateInPlace (rightSamples, numOutputs, factor);
}

//==============================================================================
template <typename FloatType>
void BiquadCascade::computeMagnitudeResponse (const FloatType* frequencies,
                                              FloatType* magnitudes,
                                              int numBins,
                                              bool inDecibels,
                                              bool accumulate,
                                              double threshold,
                                              double floorDecibels,
                                              bool useSamplePeriod) const noexcept
{
    // Converts a natural logarithm to decibels, about 8.686 per unit: a magnitude of 0.1 has the
    // logarithm -2.3026 and gives -20 dB.
    const double decibelsPerNeper = 20.0 / std::log (10.0);

    for (int bin = 0; bin < numBins; ++bin)
    {
        // Radians per sample: 1000 Hz at 48000 Hz gives about 0.131. Both forms mean the same and
        // can differ only by rounding.
        const double omega = useSamplePeriod
                                 ? juce::MathConstants<double>::twoPi * (double) frequencies[bin] * samplePeriod
                                 : juce::MathConstants<double>::twoPi * (double) frequencies[bin] / sampleRate;
        double magnitude = 0.0;

        if (omega <= juce::MathConstants<double>::pi)
        {
            const long double c1 = std::cos (omega);
            const long double c2 = std::cos (2.0 * omega);
            // Collects squared magnitudes, so one square root at the end serves all stages. With
            // no stages it stays 1.
            long double product = 1.0L;

            for (int i = 0; i < numStages; ++i)
            {
                const long double B0 = b0[i], B1 = b1[i], B2 = b2[i];
                const long double A0 = a0[i], A1 = a1[i], A2 = a2[i];
                // The squared magnitude of the polynomial, expanded to avoid complex numbers. At
                // omega 0 both cosines are 1 and it becomes (B0 + B1 + B2) squared: 1, 2, 1 gives
                // 6 + 8 + 2 = 16.
                const long double numerator =
                    B0 * B0 + B1 * B1 + B2 * B2 + 2.0L * c1 * (B0 * B1 + B1 * B2) + 2.0L * c2 * B0 * B2;
                const long double denominator =
                    A0 * A0 + A1 * A1 + A2 * A2 + 2.0L * c1 * (A0 * A1 + A1 * A2) + 2.0L * c2 * A0 * A2;
                product *= numerator / denominator;
            }

            // Rounding can take a stage's squared magnitude a hair below zero right on a transmission
            // zero; that is a magnitude of 0, not NaN.
            magnitude = product > 0.0L ? (double) std::sqrt (product) : 0.0;
        }

        if (inDecibels)
        {
            // The threshold also keeps a magnitude of 0 away from the logarithm.
            const double dB = magnitude < threshold ? floorDecibels : std::log (magnitude) * decibelsPerNeper;
            // Accumulating reads the bins first, so the caller must have filled them, with 0 for
            // dB or 1 for linear values when starting afresh.
            magnitudes[bin] = accumulate ? (FloatType) (magnitudes[bin] + dB) : (FloatType) dB;
        }
        else
        {
            magnitudes[bin] = accumulate ? (FloatType) (magnitudes[bin] * magnitude) : (FloatType) magnitude;
        }
    }
}

void BiquadCascade::getMagnitudeResponse (
    const double* frequencies, double* magnitudes, int numBins, bool inDecibels, bool accumulate) const noexcept
{
    // A magnitude of 1e-7 is exactly -140 dB, so the curve meets its floor without a jump; change
    // the two numbers together.
    computeMagnitudeResponse (frequencies, magnitudes, numBins, inDecibels, accumulate, 1.0e-7, -140.0, true);
}

void BiquadCascade::getMagnitudeResponse (
    const float* frequencies, float* magnitudes, int numBins, bool inDecibels, bool accumulate) const noexcept
{
    // Only the stored results are float; the response itself is still computed in double and long
    // double.
    computeMagnitudeResponse (frequencies, magnitudes, numBins, inDecibels, accumulate, 1.0e-5, -100.0, false);
}

} // namespace Dravo
