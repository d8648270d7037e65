#pragma once

namespace Dravo
{

/** A ladder section and a four-pole section under one mode number (0 to 16).

    Mode 0 passes the signal; mode 1 runs the ladder (its output stage is the order); modes 2 to 16
    run the four-pole section in its modes 1, 2, 5, 6, 9, 10, 11, 12, 13, 14, 15, 16, 17, 19 and 20.

    Frequencies: setFrequencyNominal sets both sections of a master to the nominal frequency (limited
    to 20..20000 Hz). Key and velocity tracking only compute getFrequencyWithKeyAndVel(); a voice that
    wants its sections to follow its tracked frequency calls applyFrequencyWithKeyAndVel(), which sets
    this filter's own sections to it (limited to 20..20000 Hz) and recomputes them.

    Master and slaves share every setting; each filter keeps its key, velocity, tracked frequency and
    its sections' frequencies, coefficients and state. The master outlives its slaves.
*/
class MultiModeFilter
{
public:
    MultiModeFilter();
    ~MultiModeFilter();

    void setSampleRate (double newSampleRate) noexcept;
    void resetBuffers() noexcept;

    /** Makes another filter and its two sections slaves of this one; null, this filter, a slave or a
        filter with slaves of its own are ignored.
    */
    void addSlave (MultiModeFilter* slave);
    bool isMaster() const noexcept { return master == nullptr; }

    /** Modes outside 0..16 are ignored. Slaves follow. */
    void setMode (int newMode) noexcept;
    int getMode() const noexcept { return block->mode; }

    void setFrequencyNominal (double newFrequency) noexcept;
    void setFrequencyByKey (double percent) noexcept;
    void setFrequencyByVel (double percent) noexcept;
    void setKey (double newKey) noexcept;
    void setKeyAndVel (double newKey, double newVelocity) noexcept;
    void updateFreqWithKeyAndVel() noexcept;

    /** Sets this filter's sections to its frequency with key and velocity (20..20000 Hz). */
    void applyFrequencyWithKeyAndVel() noexcept;

    double getFrequencyNominal() const noexcept { return block->nominalFrequency; }
    double getFrequencyByKey() const noexcept { return block->keyTracking; }
    double getFrequencyByVel() const noexcept { return block->velocityTracking; }
    double getFrequencyWithKeyAndVel() const noexcept { return frequencyWithKeyAndVel; }

    void setResonance (double percent, bool updateCoefficients) noexcept;
    double getResonance() const noexcept { return block->resonance; }
    void setMakeUp (double percent) noexcept { ladder.setMakeUp (percent, true); }
    double getMakeUp() const noexcept { return ladder.getMakeUp(); }
    void setDrive (double newDriveDb) noexcept { ladder.setDrive (newDriveDb); }
    double getDrive() const noexcept { return ladder.getDrive(); }
    void setAllpassFreq (double newFrequency) noexcept { ladder.setAllpassFreq (newFrequency); }
    double getAllpassFreq() const noexcept { return ladder.getAllpassFreq(); }
    void setOrder (int newOrder) noexcept;
    int getOrder() const noexcept { return block->order; }

    /** A Q of 0.1 or more is taken (this filter and its slaves recompute); smaller ones are ignored. */
    void setQ (double newQ, bool updateCoefficients) noexcept;
    double getQ() const noexcept { return fourPole.getQ(); }
    void setGain (double newGainDb) noexcept { fourPole.setGain (newGainDb); }
    double getGain() const noexcept { return fourPole.getGain(); }
    void setMorph (double newMorph) noexcept { fourPole.setMorph (newMorph); }
    double getMorph() const noexcept { return fourPole.getMorph(); }
    void useTwoStages (bool shouldUseTwoStages) noexcept { fourPole.useTwoStages (shouldUseTwoStages); }
    bool usesTwoStages() const noexcept { return fourPole.usesTwoStages(); }

    bool currentModeSupportsQ() const noexcept;
    bool currentModeSupportsGain() const noexcept;
    bool currentModeSupportsTwoStages() const noexcept { return block->section == fourPoleSection; }

    /** H(z) of the selected section: 1 with none; the ladder with feedback, make-up and its output
        stage; the four-pole section's output gain times stage 1 (times stage 2 with two stages).
    */
    Complex getTransferFunctionAt (Complex z) const noexcept;
    double getMagnitudeAt (double frequency) const noexcept;
    void getMagnitudeResponse (
        const double* frequencies, double* magnitudes, int numBins, bool inDecibels, bool accumulate) const noexcept;

    /** Filters one stereo frame in place through the selected section. */
    void getSampleFrameStereo (double* left, double* right) noexcept
    {
        if (block->section == ladderSection)
            ladder.getSampleFrameStereo (left, right);
        else if (block->section == fourPoleSection)
            fourPole.processFrame (*left, *right);
    }

    const LadderFilter& getLadder() const noexcept { return ladder; }
    const FourPoleFilter& getFourPole() const noexcept { return fourPole; }

private:
    enum Section
    {
        noSection = 0,
        ladderSection = 1,
        fourPoleSection = 2
    };

    struct Parameters
    {
        double nominalFrequency = 1000.0;
        double keyTracking = 0.0;
        double velocityTracking = 0.0;
        double resonance = 0.0;
        int mode = 0;
        int order = 4;
        int section = noSection;
    };

    void updateSlavesTrackedFrequency() noexcept;
    void detachFromMaster() noexcept;

    LadderFilter ladder;
    FourPoleFilter fourPole;
    std::shared_ptr<Parameters> block;
    std::vector<MultiModeFilter*> slaves;
    MultiModeFilter* master = nullptr;
    double frequencyWithKeyAndVel = 1000.0;
    double key = 64.0;
    double velocity = 64.0;
};

} // namespace Dravo
