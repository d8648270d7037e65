#pragma once

namespace Dravo
{

/** One breakpoint of a BreakpointModulator: the time (seconds, or beats in sync mode), the level, and
    the shape (1..9) and shape amount of the segment that ends here.
*/
struct ModBreakpoint
{
    double timeStamp = 0.0;
    double level = 0.0;
    double shapeAmount = 1.0;
    int shape = 4;
};

/** The settings a master modulator shares with its slaves. */
struct BreakpointModulatorData
{
    double scaleFactor = 1.0;
    double offset = 0.0;
    double bpm = 120.0;
    double sampleRate = 44100.0;
    double minLevel = -1000.0;
    double maxLevel = 1000.0;
    double minBreakpointDistance = 0.0;
    double timeScale = 1.0;
    double timeScaleByKey = 0.0;
    double timeScaleByVel = 0.0;
    double depth = 1.0;
    double depthByKey = 0.0;
    double depthByVel = 0.0;
    int loopStartIndex = 0;
    int loopEndIndex = 1;
    int numCyclesInLoop = 1;
    int editMode = 1;
    bool loopIsOn = false;
    bool syncMode = false;
    bool endLevelFixedAtZero = false;
    std::vector<ModBreakpoint> breakpoints;
};

/** A multi-segment envelope and modulation source, played one sample at a time in double precision.

    Segment shapes (the breakpoint at the right end of a segment decides): 1 step, 2 line (also 0 and
    above 9), 3 half cosine, 4 exponential that starts fast, 5 exponential that starts slowly, 6
    S-curve, 7 steep at both ends, 8 quarter sine that starts fast, 9 quarter sine that starts
    slowly. Sample counts between breakpoints are rounded half to even, with the rounding error
    carried, so long runs of segments stay within half a sample of their exact times.

    A loop between two breakpoints repeats while the note is held; note-off continues after the loop
    end. Slaves share the master's breakpoints and settings but play on their own. Nothing allocates
    while playing; setters ignore values out of range (NaN and infinity included) and nothing
    throws. One thread uses a master and its slaves.
*/
class BreakpointModulator
{
public:
    /** Builds the default curve: (0, 0), (0.5, 1), (1, 0.5), (2, 0.5), (3, 0), loop 2..3 on; idle. */
    BreakpointModulator();
    ~BreakpointModulator();

    BreakpointModulator (const BreakpointModulator&) = delete;
    BreakpointModulator& operator= (const BreakpointModulator&) = delete;

    //==============================================================================
    /** Edit mode 1, loop 0..1 off, state cleared, breakpoints (0, 1) and (1, 1). */
    void initialize();

    /** As initialize() (key and velocity kept), with the default five breakpoints and loop 2..3 on. */
    void setToDefaultValues();

    void setSampleRate (double newSampleRate);
    void setBeatsPerMinute (double newBpm);
    double getBeatsPerMinute() const noexcept { return data->bpm; }
    void setScaleFactor (double newScaleFactor);
    double getScaleFactor() const noexcept { return data->scaleFactor; }
    void setOffset (double newOffset);
    double getOffset() const noexcept { return data->offset; }

    /** Taken only below the maximum minus 0.001; then every level below the minimum is raised to it. */
    void setMinimumAllowedLevel (double newMinimum);
    /** Taken only above the minimum plus 0.001; then every level above the maximum is lowered to it. */
    void setMaximumAllowedLevel (double newMaximum);
    /** When on, the level setters always write 0 into the last breakpoint. */
    void fixEndLevelAtZero (bool shouldBeFixed) noexcept { data->endLevelFixedAtZero = shouldBeFixed; }

    void setLoopMode (bool shouldLoop) noexcept { data->loopIsOn = shouldLoop; }
    bool getLoopMode() const noexcept { return data->loopIsOn; }
    void setSyncMode (bool shouldSync) noexcept { data->syncMode = shouldSync; }
    bool isInSyncMode() const noexcept { return data->syncMode; }
    /** 1: a moved breakpoint stays between its neighbours; other values: later breakpoints follow. */
    void setEditMode (int newEditMode) noexcept { data->editMode = newEditMode; }
    void setNumCyclesInLoop (int newNumCycles);
    int getNumCyclesInLoop() const noexcept { return data->numCyclesInLoop; }

    bool setLoopStartIndex (int newIndex);
    bool setLoopEndIndex (int newIndex);
    int getLoopStartIndex() const noexcept { return data->loopStartIndex; }
    int getLoopEndIndex() const noexcept { return data->loopEndIndex; }

    /** Time scale (ignored below 0.0001) and its key and velocity dependence in percent; each
        recomputes the time scale factor of this modulator and of its slaves.
    */
    void setTimeScale (double newTimeScale);
    void setTimeScaleByKey (double newPercent);
    void setTimeScaleByVel (double newPercent);
    double getTimeScale() const noexcept { return data->timeScale; }
    double getTimeScaleByKey() const noexcept { return data->timeScaleByKey; }
    double getTimeScaleByVel() const noexcept { return data->timeScaleByVel; }

    /** Exponent applied to every level (sign kept), and its key and velocity dependence in percent. */
    void setDepth (double newDepth);
    void setDepthByKey (double newPercent);
    void setDepthByVel (double newPercent);
    double getDepth() const noexcept { return data->depth; }
    double getDepthByKey() const noexcept { return data->depthByKey; }
    double getDepthByVel() const noexcept { return data->depthByVel; }

    //==============================================================================
    /** Inserts before the first breakpoint whose time is greater; returns its index, or -1 when the
        time lies outside the curve or too close to a neighbour. Shape 0 and amount 0 take those of
        the following breakpoint.
    */
    int insertBreakpoint (double time, double level, int shape = 0, double shapeAmount = 0.0);
    /** Removes a breakpoint other than the first and the last. */
    bool removeBreakpoint (int index);
    /** Moves (as setBreakpointTime, edit mode applies to the first one too) and sets level, shape
        (unless 0) and amount (unless below 0.01); false only for an invalid index or a non-finite
        number.
    */
    bool modifyBreakpoint (int index, double time, double level, int shape, double shapeAmount);

    bool setBreakpointTime (int index, double time);
    double getBreakpointTime (int index) const noexcept;
    double getBreakpointMinTime (int index) const noexcept;
    double getBreakpointMaxTime (int index) const noexcept;
    bool setBreakpointLevel (int index, double level);
    double getBreakpointLevel (int index) const noexcept;
    bool setBreakpointShape (int index, int shape);
    int getBreakpointShape (int index) const noexcept;
    bool setBreakpointShapeAmount (int index, double shapeAmount);
    double getBreakpointShapeAmount (int index) const noexcept;

    int getNumBreakpoints() const noexcept { return (int) data->breakpoints.size(); }
    int lastBreakpointIndex() const noexcept { return getNumBreakpoints() - 1; }
    double getStartTime() const noexcept;
    double getEndTime() const noexcept;
    double getMinLevel() const noexcept;
    double getMaxLevel() const noexcept;
    double clipLevelToRange (double level) const noexcept;

    /** The first index after i whose time is greater than its predecessor's; 0 when none. */
    int getNextNonSimultaneousIndex (int index) const noexcept;
    /** The last index of the run of breakpoints sharing the time of the given one. */
    int getLastSimultaneousIndex (int index) const noexcept;
    void wrapAroundIndicesForLoop() noexcept;

    //==============================================================================
    void noteOn (bool startFromCurrentLevel = false, int key = 64, int velocity = 64);
    void noteOff (bool startFromCurrentLevel = false);

    /** One output sample; in hold, the current output unchanged. */
    double getSample() noexcept;

    void noteOnAndAdvanceTime (int numSamples);

    /** Renders the whole curve (or only its loop) stretched over the buffer. A curve without
        duration fills the buffer with its end level (the loop end's level for a loop).
    */
    void fillBufferWithEnvelope (double* buffer, int length, bool onlyLoop);

    bool endIsReached() const noexcept { return endReached; }
    bool isHolding() const noexcept { return hold; }
    double getCurrentOutput() const noexcept { return currentOutput; }

    //==============================================================================
    void addSlave (BreakpointModulator* slave);
    /** Copies the other modulator's playing state and its breakpoints, loop, tempo, modes, rate and
        level limits; scale factor, offset, time scales, depths and the loop cycle count stay.
    */
    void copyDataFrom (const BreakpointModulator& other);

    //==============================================================================
    // Internal steps, public for callers that drive a modulator themselves.
    void updateSamplesToNextBreakpoint() noexcept;
    void setupStateVariables() noexcept;
    void handleBreakpointArrival() noexcept;
    void updateTimeScaleFactor() noexcept;
    double scaleLevelByKeyAndVelocity (double level) const noexcept;

private:
    void clearState() noexcept;
    void setBreakpoints (std::initializer_list<ModBreakpoint> list);
    void startSegment() noexcept;
    void holdAtLevelOf (int index) noexcept;
    double shapeFloor (double shapeAmount) const noexcept;
    bool isValidIndex (int index) const noexcept { return index >= 0 && index < getNumBreakpoints(); }
    const ModBreakpoint& at (int index) const noexcept { return data->breakpoints[(size_t) index]; }
    ModBreakpoint& at (int index) noexcept { return data->breakpoints[(size_t) index]; }

    bool endReached = true;

    // Segment generator.
    double x1 = 0.0, x2 = 0.0, m1 = 0.0, m2 = 0.0;
    double startLevel = 0.0, endLevel = 0.0, levelDelta = 0.0;
    double floorB = 0.0, endR = 0.0, normaliser = 0.0;
    int currentShape = 2;
    int samplesToNextBreakpoint = 0;
    double accumulatedError = 0.0;

    int leftIndex = -1, rightIndex = 0;
    bool noteIsOn = false;
    double currentOutput = 0.0;
    double timeScaleFactor = 1.0;
    int currentKey = 0, currentVel = 0;

    // Shared with the slaves; held by reference count so that a slave whose master goes first, or a
    // master that becomes a slave while it has slaves of its own, never reads freed settings.
    std::shared_ptr<BreakpointModulatorData> data;
    std::vector<BreakpointModulator*> slaves;
    BreakpointModulator* master = nullptr;
    bool isMaster = true;
    bool hold = true;
};

} // namespace Dravo
