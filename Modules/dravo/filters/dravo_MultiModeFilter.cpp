/*
 * Puts a ladder and a four-pole filter behind one set of controls, with a section number, looked
 * up from the mode, deciding which one a response is taken from or whether it is flat. Mode,
 * nominal frequency and tracking amounts sit in a block shared with slaves, while key, velocity
 * and the resulting tracked frequency belong to each filter. Changing a key, velocity or tracking
 * amount only recalculates the tracked frequency; applying it to the two sections is a separate
 * call that must come afterwards.
 */
namespace Dravo
{

namespace
{
// The q and gain flags only answer the two support queries further down; setQ passes its value on
// whatever they say. Mode 4, for example, selects section 2 with four-pole mode 5 and uses neither
// control.
struct MultiModeEntry
{
    int section, fourPoleMode;
    bool q, gain;
};

// Mode number -> section, four-pole mode (-1 keeps the current one) and the controls it uses.
constexpr MultiModeEntry multiModeTable[17] = {
    { 0, -1, false, false }, { 1, -1, false, false }, { 2, 1, false, false }, { 2, 2, true, false },
    { 2, 5, false, false },  { 2, 6, true, false },   { 2, 9, true, false },  { 2, 10, true, false },
    { 2, 11, true, true },   { 2, 12, false, true },  { 2, 13, true, true },  { 2, 14, false, true },
    { 2, 15, true, true },   { 2, 16, false, false }, { 2, 17, true, false }, { 2, 19, false, false },
    { 2, 20, true, false },
};

double limitSectionFrequency (double f) noexcept
{
    return juce::jlimit (20.0, 20000.0, f);
}
} // namespace

MultiModeFilter::MultiModeFilter() : block (std::make_shared<Parameters>())
{
    resetBuffers();
}

// Clears the raw pointers on both sides so that neither a master nor a slave keeps the address of
// a destroyed filter.
MultiModeFilter::~MultiModeFilter()
{
    detachFromMaster();

    for (auto* slave : slaves)
        slave->master = nullptr;
}

void MultiModeFilter::detachFromMaster() noexcept
{
    if (master != nullptr)
    {
        auto& list = master->slaves;
        list.erase (std::remove (list.begin(), list.end(), this), list.end());
        master = nullptr;
    }
}

void MultiModeFilter::setSampleRate (double newSampleRate) noexcept
{
    ladder.setSampleRate (newSampleRate);
    fourPole.setSampleRate (newSampleRate);
}

void MultiModeFilter::resetBuffers() noexcept
{
    ladder.reset();
    fourPole.reset();
}

void MultiModeFilter::addSlave (MultiModeFilter* slave)
{
    // Allows one level of linking only, so the loops over slaves reach the whole group and the
    // recursion in setMode ends after one step.
    if (slave == nullptr || slave == this || slave->master != nullptr || ! slave->slaves.empty() || master != nullptr)
        return;

    slaves.push_back (slave);
    slave->block = block;
    slave->master = this;
    // The inner filters are linked as well, so that a resonance change made on this ladder also
    // recomputes the slave's ladder.
    ladder.addSlave (&slave->ladder);
    fourPole.addSlave (&slave->fourPole);
    // The slave now sees this filter's nominal frequency and tracking amounts, so its tracked
    // frequency is worked out again with its own key and velocity.
    slave->updateFreqWithKeyAndVel();
}

void MultiModeFilter::setMode (int newMode) noexcept
{
    // The limits match the 17 table rows. The stored mode later indexes the table unchecked in the
    // support queries, so nothing outside 0 to 16 may reach the block.
    if (newMode < 0 || newMode > 16)
        return;

    const auto& entry = multiModeTable[newMode];
    block->mode = newMode;
    block->section = entry.section;

    if (entry.fourPoleMode >= 0)
        fourPole.setMode (entry.fourPoleMode);

    // Refreshes the section about to be used. For entries with -1 outside the ladder, this
    // re-applies the four-pole mode that was already set.
    if (entry.section == ladderSection)
        ladder.calculateCoefficients();
    else
        fourPole.setMode (fourPole.getMode());

    for (auto* slave : slaves)
        slave->setMode (newMode);
}

// Key and velocity 64 are neutral. At 100 percent, 12 keys are one octave, so key 76 turns 1000 Hz
// into 2000 Hz, and velocity 127 also doubles the frequency because (127 - 64) / 63 = 1. The two
// factors multiply, and the result is not limited here.
void MultiModeFilter::updateFreqWithKeyAndVel() noexcept
{
    double f = block->nominalFrequency;
    f *= std::pow (2.0, (block->keyTracking / 100.0) / 12.0 * (key - 64.0));
    f *= std::pow (2.0, (block->velocityTracking / 100.0) / 63.0 * (velocity - 64.0));
    frequencyWithKeyAndVel = f;
}

void MultiModeFilter::updateSlavesTrackedFrequency() noexcept
{
    updateFreqWithKeyAndVel();

    for (auto* slave : slaves)
        slave->updateFreqWithKeyAndVel();
}

// Moves the tracked frequency into both sections, limited to 20 to 20000 Hz. Both are set
// regardless of the mode, so a later mode change finds the other section already tuned.
void MultiModeFilter::applyFrequencyWithKeyAndVel() noexcept
{
    const double f = limitSectionFrequency (frequencyWithKeyAndVel);
    ladder.setCutoff (f);
    fourPole.setFrequency (f);
}

void MultiModeFilter::setFrequencyNominal (double newFrequency) noexcept
{
    if (! std::isfinite (newFrequency))
        return;

    block->nominalFrequency = newFrequency;
    updateFreqWithKeyAndVel();

    // A slave stops here: it has changed the shared nominal value and its own tracked one, but not
    // its sections.
    if (master != nullptr)
        return;

    // The sections receive the nominal frequency without tracking, so applyFrequencyWithKeyAndVel
    // has to run again before key and velocity are heard. The slaves below likewise only get a new
    // tracked value.
    const double f = limitSectionFrequency (newFrequency);
    ladder.setCutoff (f);
    fourPole.setFrequency (f);

    for (auto* slave : slaves)
        slave->updateFreqWithKeyAndVel();
}

void MultiModeFilter::setFrequencyByKey (double percent) noexcept
{
    if (std::isfinite (percent))
    {
        // The percentage is not limited: 0 switches key tracking off and a negative amount lowers
        // the frequency as the key rises.
        block->keyTracking = percent;
        updateSlavesTrackedFrequency();
    }
}

void MultiModeFilter::setFrequencyByVel (double percent) noexcept
{
    if (std::isfinite (percent))
    {
        block->velocityTracking = percent;
        updateSlavesTrackedFrequency();
    }
}

void MultiModeFilter::setKey (double newKey) noexcept
{
    if (std::isfinite (newKey))
    {
        key = newKey;
        updateSlavesTrackedFrequency();
    }
}

void MultiModeFilter::setKeyAndVel (double newKey, double newVelocity) noexcept
{
    // Both values are tested before either is stored, so a bad one cannot leave a new key paired
    // with an old velocity.
    if (FilterHelpers::areAllFinite (newKey, newVelocity))
    {
        key = newKey;
        velocity = newVelocity;
        updateSlavesTrackedFrequency();
    }
}

void MultiModeFilter::setResonance (double percent, bool updateCoefficients) noexcept
{
    if (! std::isfinite (percent))
        return;

    // The block keeps the percentage, while the ladder converts it to a fraction and a feedback
    // amount. The four-pole section is not affected; its control is setQ.
    block->resonance = percent;
    ladder.setResonance (percent, updateCoefficients);
}

void MultiModeFilter::setOrder (int newOrder) noexcept
{
    block->order = newOrder;
    // The ladder accepts only stages 0 to 4 and otherwise keeps its current one. The response
    // functions therefore ask the ladder for its stage instead of reading the stored order.
    ladder.setOutputStage (newOrder);
}

void MultiModeFilter::setQ (double newQ, bool) noexcept
{
    // Every accepted Q recomputes this filter and its slaves at once, so the coefficients are always
    // current and the flag asks for nothing more.
    fourPole.setQ (newQ);
}

bool MultiModeFilter::currentModeSupportsQ() const noexcept
{
    return multiModeTable[block->mode].q;
}

bool MultiModeFilter::currentModeSupportsGain() const noexcept
{
    return multiModeTable[block->mode].gain;
}

Complex MultiModeFilter::getTransferFunctionAt (Complex z) const noexcept
{
    if (block->section == ladderSection)
        return ladder.getTransferFunctionAt (z, true, true, true, ladder.getOutputStage());

    if (block->section == fourPoleSection)
        return fourPole.getTransferFunctionAt (z);

    // Any other section counts as a plain pass-through with unit gain.
    return Complex (1.0);
}

double MultiModeFilter::getMagnitudeAt (double frequency) const noexcept
{
    if (block->section == ladderSection)
        return ladder.getMagnitudeAt (frequency, true, true, true, ladder.getOutputStage());

    if (block->section == fourPoleSection)
        return fourPole.getMagnitudeAt (frequency);

    return 1.0;
}

void MultiModeFilter::getMagnitudeResponse (
    const double* frequencies, double* magnitudes, int numBins, bool inDecibels, bool accumulate) const noexcept
{
    if (block->section == ladderSection)
        ladder.getMagnitudeResponse (frequencies, magnitudes, numBins, inDecibels, accumulate);
    else if (block->section == fourPoleSection)
        fourPole.getMagnitudeResponse (frequencies, magnitudes, numBins, inDecibels, accumulate);
    else if (! accumulate)
        std::fill (magnitudes, magnitudes + juce::jmax (0, numBins), inDecibels ? 0.0 : 1.0);
}

} // namespace Dravo
