/*
 * Designs and runs the control side of two four-stage ladder filters and computes their frequency
 * responses. Setters reject unusable input, store the value, and then recompute b0, a1 and k
 * through the shared design routine wherever the value enters it; the per-sample code reads those
 * results. In the stereo filter, linked instances read one shared parameter block, but each has
 * its own cutoff, coefficients and memory, so a change of rate, resonance or make-up must also be
 * recomputed in the slaves. The response functions evaluate the linear design from the same
 * coefficients and leave out saturation and the output allpass.
 */
namespace Dravo
{

// Solves for the stage pole that makes the loop turn over exactly at the cutoff. Four stages plus
// the one-sample feedback delay must shift the phase by -180 degrees there, so each stage has to
// contribute (wc - pi) / 4.
void LadderDesign::compute (double cutoff, double sampleRate, double r, double& b0, double& a1, double& k) noexcept
{
    // The lower bound keeps wc above zero, the upper one keeps it short of pi. At 44100 Hz a
    // cutoff of 20000 is designed at 0.45 * 44100 = 19845 Hz.
    const double fc = juce::jlimit (1.0e-6 * sampleRate, maximumCutoffRatio * sampleRate, cutoff);
    const double wc = 2.0 * FilterHelpers::pi * fc / sampleRate;
    const double t = std::tan (0.25 * (wc - FilterHelpers::pi));
    // Blends two poles by r: the phase-exact one at full feedback, and the plain one-pole value
    // -exp(-wc) at none, where phase at the cutoff no longer matters.
    a1 = r * t / (std::sin (wc) - std::cos (wc) * t) - (1.0 - r) * std::exp (-wc);
    // Makes the stage gain b0 / (1 + a1) exactly 1 at 0 Hz. The make-up formula and the highpass
    // and band-pass mixes rely on this.
    b0 = 1.0 + a1;
    // This is the squared stage magnitude at the cutoff, so g2 * g2 is the magnitude of all four
    // stages. Dividing r by it makes the loop gain there equal r.
    const double g2 = b0 * b0 / (1.0 + 2.0 * a1 * std::cos (wc) + a1 * a1);
    k = r / (g2 * g2);
}

// Bends the control so that feedback rises quickly at first and flattens near the top: a resonance
// of 0.5 gives (1 - e^-1.5) / (1 - e^-3), about 0.82.
double LadderDesign::feedbackAmountFor (double resonance) noexcept
{
    const double x = juce::jlimit (0.0, 1.0, resonance);
    return (1.0 - std::exp (-3.0 * x)) / (1.0 - std::exp (-3.0));
}

namespace
{
// The ladder's one-pole stage G = b0 / (1 + a1 z^-1) at a point given by its reciprocal.
Complex ladderStage (double b0, double a1, Complex zi) noexcept
{
    return b0 / (1.0 + a1 * zi);
}

// An exponent of 0 gives 1, which is how output stage 0 stands for the ladder's input before any
// lowpass stage.
Complex integerPower (Complex x, int n) noexcept
{
    Complex result (1.0);

    for (int i = 0; i < n; ++i)
        result *= x;

    return result;
}

// (c0 + c1 G + ... + c4 G^4) / (1 + k z^-1 G^4), the weighted stage mix of a ladder with feedback.
Complex weightedLadderResponse (double b0, double a1, double k, const double* weights, Complex zi) noexcept
{
    const Complex g = ladderStage (b0, a1, zi);
    Complex sum (0.0), power (1.0);

    for (int i = 0; i < 5; ++i)
    {
        sum += weights[i] * power;
        power *= g;
    }

    // The loop leaves power at G^5, one factor too many, so dividing by g gives the G^4 that the
    // feedback term needs.
    return sum / (1.0 + k * zi * (power / g));
}

// Accumulating cascades responses: decibels add while linear magnitudes multiply, so the existing
// contents must already be in the same unit.
void writeResponse (double* magnitudes, int i, double m, bool inDecibels, bool accumulate) noexcept
{
    if (inDecibels)
    {
        // The factor is 20 / ln 10, turning a natural logarithm into decibels. Magnitudes below
        // 1e-6 are held at -120 dB, so a zero never reaches the logarithm.
        const double v = m >= 1.0e-6 ? std::log (m) * 8.685889638065037 : -120.0;
        magnitudes[i] = accumulate ? magnitudes[i] + v : v;
    }
    else
    {
        magnitudes[i] = accumulate ? magnitudes[i] * m : m;
    }
}
} // namespace

//==============================================================================
LadderFilter::LadderFilter() : block (std::make_shared<Parameters>())
{
    allpass.setMode (OnePoleFilterStereo::ALLPASS);
    allpass.setCutoff (20000.0);
    allpass.setShelvingGain (1.0);
    allpass.setSampleRate (44100.0);
    calculateCoefficients();
    reset();
}

// Unlinks in both directions, because master and slaves hold raw pointers to each other. The
// parameter block is reference counted and lives on with the slaves that still use it.
LadderFilter::~LadderFilter()
{
    detachFromMaster();

    for (auto* slave : slaves)
        slave->master = nullptr;
}

void LadderFilter::detachFromMaster() noexcept
{
    if (master != nullptr)
    {
        auto& list = master->slaves;
        list.erase (std::remove (list.begin(), list.end(), this), list.end());
        master = nullptr;
    }
}

void LadderFilter::addSlave (LadderFilter* slave)
{
    // Keeps the links one level deep: a slave has one master and no slaves of its own. The update
    // loops and the recursion in setAllpassFreq depend on that to reach everyone and stop.
    if (slave == nullptr || slave == this || slave->master != nullptr || ! slave->slaves.empty() || master != nullptr)
        return;

    slaves.push_back (slave);
    // The slave drops its own parameters here. The two calls below must follow, since its
    // coefficients and allpass still reflect the old block.
    slave->block = block;
    slave->master = this;
    slave->setSampleRate (block->sampleRate);
    slave->setAllpassFreq (block->allpassFrequency);
}

void LadderFilter::updateThisAndSlaves() noexcept
{
    calculateCoefficients();

    for (auto* slave : slaves)
        slave->calculateCoefficients();
}

void LadderFilter::calculateCoefficients() noexcept
{
    LadderDesign::compute (cutoff, block->sampleRate, block->feedbackAmount, b0, a1, k);

    const double b4 = b0 * b0 * b0 * b0;
    // This is the ladder's gain at 0 Hz; the polynomial plus 1 is (1 + a1)^4. With b0 = 1 + a1 it
    // reduces to 1 / (1 + k), the bass loss caused by feedback.
    const double base = b4 / (a1 * (((a1 + 4.0) * a1 + 6.0) * a1 + 4.0) + k * b4 + 1.0);
    const double percent = block->makeUp;

    // Make-up restores that loss by percentage on a logarithmic scale. With k = 3 the base is
    // 0.25, so 100 percent gives a gain of 4 and 50 percent gives 0.25^-0.5 = 2. The two end cases
    // avoid the power function.
    if (percent == 100.0)
        makeUpGain = 1.0 / base;
    else if (percent != 0.0)
        makeUpGain = std::pow (base, -percent / 100.0);
    else
        makeUpGain = 1.0;
}

void LadderFilter::setSampleRate (double newSampleRate) noexcept
{
    // A rate that is zero, negative or not finite leaves the stored one in place, yet the work
    // below still runs. addSlave uses this to refresh a slave by passing the block's own rate.
    if (newSampleRate > 0.0 && std::isfinite (newSampleRate))
        block->sampleRate = newSampleRate;

    allpass.setSampleRate (block->sampleRate);
    allpass.calcCoeffs();
    updateThisAndSlaves();

    for (auto* slave : slaves)
        slave->allpass.setSampleRate (block->sampleRate);
}

// The frequency is shared but each filter owns its allpass, so the call is passed on to the
// slaves. Only NaN is refused; other unusable values are stored and the allpass falls back to
// 20000 Hz.
void LadderFilter::setAllpassFreq (double newFrequency) noexcept
{
    if (std::isnan (newFrequency))
        return;

    block->allpassFrequency = newFrequency;
    allpass.setCutoff (newFrequency > 0.0 && newFrequency <= 20000.0 ? newFrequency : 20000.0);
    allpass.calcCoeffs();

    for (auto* slave : slaves)
        slave->setAllpassFreq (newFrequency);
}

void LadderFilter::setDrive (double newDriveDb) noexcept
{
    if (std::isfinite (newDriveDb))
        block->driveFactor = std::exp (0.11512925464970228 * newDriveDb);
}

double LadderFilter::getDrive() const noexcept
{
    return std::log (block->driveFactor) * 8.685889638065037;
}

void LadderFilter::setDcOffset (double newOffset) noexcept
{
    if (std::isfinite (newOffset))
        block->dcOffset = newOffset;
}

void LadderFilter::setOutputStage (int newStage) noexcept
{
    // The cast turns negative numbers into very large ones, so one comparison rejects both sides.
    // The stage indexes the channel memory directly and must stay within 0 to 4.
    if ((unsigned int) newStage < 5u)
        block->outputStage = newStage;
}

void LadderFilter::setMode (int newMode) noexcept
{
    if ((unsigned int) newMode < 8u)
        block->mode = newMode;
}

// Fades linearly between five mixes placed 0.25 apart: (1-G)^4 at 0, G(1-G)^3 at 0.25, G^2(1-G)^2
// at 0.5, G^3(1-G) at 0.75 and G^4 from 1 up, which moves from highpass through band-pass to
// lowpass. Neighbouring segments agree at their joints, so the weights do not jump. For m = 0.125,
// x is 0.5 and the weights are 0.5, -1.5, 1.5, -0.5, 0.
void LadderFilter::setMorph (double m) noexcept
{
    if (! std::isfinite (m))
        return;

    block->morph = m;
    double* c = weights;

    if (m < 0.25)
    {
        const double x = 4.0 * m;
        c[0] = 1.0 - x, c[1] = 5.0 * x - 4.0, c[2] = -9.0 * x + 6.0, c[3] = 7.0 * x - 4.0, c[4] = -2.0 * x + 1.0;
    }
    else if (m < 0.5)
    {
        const double x = 4.0 * (m - 0.25);
        c[0] = 0.0, c[1] = 1.0 - x, c[2] = 4.0 * x - 3.0, c[3] = -5.0 * x + 3.0, c[4] = 2.0 * x - 1.0;
    }
    else if (m < 0.75)
    {
        const double x = 4.0 * (m - 0.5);
        c[0] = c[1] = 0.0, c[2] = 1.0 - x, c[3] = 3.0 * x - 2.0, c[4] = -2.0 * x + 1.0;
    }
    else if (m < 1.0)
    {
        const double x = 4.0 * (m - 0.75);
        c[0] = c[1] = c[2] = 0.0, c[3] = 1.0 - x, c[4] = 2.0 * x - 1.0;
    }
    else
    {
        c[0] = c[1] = c[2] = c[3] = 0.0, c[4] = 1.0;
    }
}

void LadderFilter::setMakeUp (double percent, bool updateCoefficients) noexcept
{
    if (! std::isfinite (percent))
        return;

    block->makeUp = juce::jlimit (0.0, 100.0, percent);

    // Without the flag the old gain stays in use until the next recompute, which lets a caller
    // change several parameters and pay for the design once.
    if (updateCoefficients)
        updateThisAndSlaves();
}

void LadderFilter::setResonance (double percent, bool updateCoefficients) noexcept
{
    if (! std::isfinite (percent))
        return;

    // The fraction is what gets stored and what getResonance returns: setting 50 reads back as
    // 0.5. A value of 150 is kept as 1.5, while the feedback amount is that of 1.
    const double x = percent * 0.01;

    if (x == block->resonance)
        return;

    block->resonance = x;
    block->feedbackAmount = LadderDesign::feedbackAmountFor (x);

    if (updateCoefficients)
        updateThisAndSlaves();
}

void LadderFilter::setCutoff (double newCutoff) noexcept
{
    // Skips the trigonometric design work when the cutoff has not moved. The cutoff belongs to
    // this filter alone, so slaves are not touched.
    if (! std::isfinite (newCutoff) || newCutoff == cutoff)
        return;

    cutoff = juce::jlimit (20.0, 20000.0, newCutoff);
    calculateCoefficients();
}

void LadderFilter::reset() noexcept
{
    allpass.resetBuffers();
    // Clears five values per channel, left first and then right: the saturated input followed by
    // the four stage outputs.
    std::fill (std::begin (memory), std::end (memory), 0.0);
}

Complex
LadderFilter::getTransferFunctionAt (Complex z, bool withFeedback, bool, bool withMakeUp, int stage) const noexcept
{
    if (stage < 0 || stage > 4)
        return Complex (0.0);

    const Complex zi = z.getReciprocal();
    const Complex g = ladderStage (b0, a1, zi);
    Complex h = integerPower (g, stage);

    // With feedback, stage 0 gives the signal entering the first stage, not a flat 1, because the
    // loop is still subtracted from it.
    if (withFeedback)
        h /= 1.0 + k * zi * integerPower (g, 4);

    return withMakeUp ? h * makeUpGain : h;
}

Complex LadderFilter::getWeightedTransferFunctionAt (Complex z) const noexcept
{
    return weightedLadderResponse (b0, a1, k, weights, z.getReciprocal()) * makeUpGain;
}

double LadderFilter::getMagnitudeAt (
    double frequency, bool withFeedback, bool unused, bool withMakeUp, int stage) const noexcept
{
    // Evaluates on the unit circle at z = e^(jw); a quarter of the sample rate gives w = pi / 2,
    // so z = j.
    const double w = 2.0 * FilterHelpers::pi * frequency / block->sampleRate;
    return getTransferFunctionAt ({ std::cos (w), std::sin (w) }, withFeedback, unused, withMakeUp, stage).getRadius();
}

void LadderFilter::getMagnitudeResponse (
    const double* frequencies, double* magnitudes, int numBins, bool inDecibels, bool accumulate) const noexcept
{
    for (int i = 0; i < numBins; ++i)
        writeResponse (magnitudes,
                       i,
                       getMagnitudeAt (frequencies[i], true, true, true, block->outputStage),
                       inDecibels,
                       accumulate);
}

//==============================================================================
TeeBeeFilter::TeeBeeFilter()
{
    highpass.setMode (OnePoleFilter::HIGHPASS);
    highpass.setCutoff (150.0);
    highpass.setShelvingGain (1.0);
    highpass.setSampleRate (44100.0);
    calculateCoefficients();
    setMode (4);
    reset();
}

void TeeBeeFilter::calculateCoefficients() noexcept
{
    LadderDesign::compute (cutoff, sampleRate, feedbackAmount, b0, a1, k);
}

void TeeBeeFilter::setSampleRate (double newSampleRate) noexcept
{
    // An unusable rate is ignored, and the values below are then rebuilt from the previous one.
    if (newSampleRate > 0.0 && std::isfinite (newSampleRate))
    {
        sampleRate = newSampleRate;
        highpass.setSampleRate (newSampleRate);
    }

    twoPiOverRate = 2.0 * FilterHelpers::pi / sampleRate;
    highpass.calcCoeffs();
    calculateCoefficients();
}

void TeeBeeFilter::setDrive (double newDriveDb) noexcept
{
    if (! std::isfinite (newDriveDb))
        return;

    driveDb = newDriveDb;
    driveFactor = std::exp (0.11512925464970228 * newDriveDb);
}

void TeeBeeFilter::setMode (int newMode) noexcept
{
    // Each row holds the expanded powers of G and 1 - G: row 8 is (1-G)^4 and row 13 is G(1-G)^2.
    // Since G is 1 at 0 Hz, rows 5 to 14, whose weights sum to 0, block a constant input, while
    // rows 0 to 4 sum to 1 and pass it.
    static constexpr double table[15][5] = { { 1, 0, 0, 0, 0 },  { 0, 1, 0, 0, 0 },   { 0, 0, 1, 0, 0 },
                                             { 0, 0, 0, 1, 0 },  { 0, 0, 0, 0, 1 },   { 1, -1, 0, 0, 0 },
                                             { 1, -2, 1, 0, 0 }, { 1, -3, 3, -1, 0 }, { 1, -4, 6, -4, 1 },
                                             { 0, 0, 1, -2, 1 }, { 0, 0, 0, 1, -1 },  { 0, 1, -3, 3, -1 },
                                             { 0, 0, 1, -1, 0 }, { 0, 1, -2, 1, 0 },  { 0, 1, -1, 0, 0 } };

    if (newMode < 0 || newMode > 14)
        return;

    mode = newMode;
    std::copy (std::begin (table[newMode]), std::end (table[newMode]), weights);
}

void TeeBeeFilter::setCutoff (double newCutoff) noexcept
{
    if (! std::isfinite (newCutoff))
        return;

    cutoff = juce::jlimit (20.0, 20000.0, newCutoff);
    calculateCoefficients();
}

void TeeBeeFilter::setResonance (double percent) noexcept
{
    if (! std::isfinite (percent))
        return;

    // Kept in percent as given, unlike LadderFilter, which stores a fraction.
    resonance = percent;
    feedbackAmount = LadderDesign::feedbackAmountFor (0.01 * percent);
    calculateCoefficients();
}

void TeeBeeFilter::reset() noexcept
{
    highpass.reset();
    std::fill (std::begin (y), std::end (y), 0.0);
}

Complex TeeBeeFilter::getTransferFunctionAt (Complex z) const noexcept
{
    const Complex zi = z.getReciprocal();
    // The highpass coefficient a1 enters with a minus sign, the opposite of the ladder's 1 + a1
    // z^-1 convention, so the two must not be swapped.
    const Complex hp = (highpass.getB0() + highpass.getB1() * zi) / (1.0 - highpass.getA1() * zi);
    return hp * weightedLadderResponse (b0, a1, k, weights, zi);
}

double TeeBeeFilter::getMagnitudeAt (double frequency) const noexcept
{
    const double w = frequency * twoPiOverRate;
    return getTransferFunctionAt ({ std::cos (w), std::sin (w) }).getRadius();
}

} // namespace Dravo
