/*
 * Plays an envelope through a list of timed levels, one value per getSample call. The breakpoints
 * and settings live in a shared data object, which a master hands to its slaves, while the playing
 * position, key, velocity and curve state belong to each instance. noteOn and noteOff pick a
 * segment, count its samples and prepare its curve; getSample then steps that curve and, once the
 * count runs out, lets handleBreakpointArrival choose the next segment, the loop start or a held
 * level. A segment's shape and length are settled when it starts, so later edits to them act from
 * the next segment on.
 */
namespace Dravo
{

namespace
{
constexpr double halfPi = 1.5707963267948966;
constexpr double pi = 3.141592653589793;

bool isFinite (double x) noexcept
{
    return std::isfinite (x);
}

// x^e with the sign of x kept.
double signedPower (double x, double exponent) noexcept
{
    // The sign is taken off first because pow of a negative base with a fractional exponent is
    // NaN: -0.25 with exponent 0.5 gives -0.5. Zero stays 0 whatever the exponent, where pow would
    // give 1 for exponent 0 and infinity for a negative one.
    if (x > 0.0)
        return std::pow (x, exponent);

    if (x < 0.0)
        return -std::pow (-x, exponent);

    return 0.0;
}
} // namespace

BreakpointModulator::BreakpointModulator() : data (std::make_shared<BreakpointModulatorData>())
{
    setBreakpoints ({ { 0.0, 0.0 }, { 0.5, 1.0 }, { 1.0, 0.5 }, { 2.0, 0.5 }, { 3.0, 0.0 } });
    currentShape = 2;
    // The order matters: initialize clears the key and velocity but leaves a flat two-point curve,
    // which setToDefaultValues then replaces with the five-point one, looping between indices 2
    // and 3.
    initialize();
    setToDefaultValues();
}

// Both link directions are raw pointers, so each side has to forget this object. Slaves keep their
// reference to the shared data and can go on playing after their master is gone.
BreakpointModulator::~BreakpointModulator()
{
    for (auto* slave : slaves)
        slave->master = nullptr;

    if (master != nullptr)
    {
        auto& list = master->slaves;
        list.erase (std::remove (list.begin(), list.end(), this), list.end());
    }
}

//==============================================================================
void BreakpointModulator::clearState() noexcept
{
    // The result is an idle instance: with hold set, getSample returns the zero output until a
    // note call starts a segment.
    x1 = x2 = m1 = m2 = 0.0;
    startLevel = endLevel = levelDelta = 0.0;
    floorB = endR = normaliser = 0.0;
    currentOutput = 0.0;
    timeScaleFactor = 1.0;
    accumulatedError = 0.0;
    samplesToNextBreakpoint = 0;
    leftIndex = -1;
    rightIndex = 0;
    noteIsOn = false;
    endReached = true;
    hold = true;
}

// Replaces the whole list without checking order or spacing, and leaves the loop indices alone.
// Callers set those to match, and handleBreakpointArrival and noteOff limit them to the list
// before use.
void BreakpointModulator::setBreakpoints (std::initializer_list<ModBreakpoint> list)
{
    data->breakpoints.assign (list.begin(), list.end());
}

void BreakpointModulator::initialize()
{
    data->editMode = 1;
    data->loopStartIndex = 0;
    data->loopEndIndex = 1;
    data->loopIsOn = false;
    clearState();
    currentKey = 0;
    currentVel = 0;
    setBreakpoints ({ { 0.0, 1.0 }, { 1.0, 1.0 } });
}

void BreakpointModulator::setToDefaultValues()
{
    data->editMode = 1;
    data->loopStartIndex = 2;
    data->loopEndIndex = 3;
    data->loopIsOn = true;
    clearState();
    setBreakpoints ({ { 0.0, 0.0 }, { 0.5, 1.0 }, { 1.0, 0.5 }, { 2.0, 0.5 }, { 3.0, 0.0 } });
}

//==============================================================================
void BreakpointModulator::setSampleRate (double newSampleRate)
{
    if (newSampleRate > 0.0 && isFinite (newSampleRate))
        data->sampleRate = newSampleRate;
}

void BreakpointModulator::setBeatsPerMinute (double newBpm)
{
    if (newBpm > 0.0 && isFinite (newBpm))
        data->bpm = newBpm;
}

void BreakpointModulator::setScaleFactor (double newScaleFactor)
{
    if (isFinite (newScaleFactor))
        data->scaleFactor = newScaleFactor;
}

void BreakpointModulator::setOffset (double newOffset)
{
    if (isFinite (newOffset))
        data->offset = newOffset;
}

void BreakpointModulator::setMinimumAllowedLevel (double newMinimum)
{
    // The minimum has to stay more than 0.001 below the maximum, so the range never closes or
    // turns over.
    if (isFinite (newMinimum) && newMinimum < data->maxLevel - 0.001)
        data->minLevel = newMinimum;

    // Levels below the minimum are raised in place; lowering the minimum again later does not
    // bring the old levels back.
    for (auto& b : data->breakpoints)
        b.level = std::max (b.level, data->minLevel);
}

void BreakpointModulator::setMaximumAllowedLevel (double newMaximum)
{
    if (isFinite (newMaximum) && newMaximum > data->minLevel + 0.001)
        data->maxLevel = newMaximum;

    for (auto& b : data->breakpoints)
        b.level = std::min (b.level, data->maxLevel);
}

void BreakpointModulator::setNumCyclesInLoop (int newNumCycles)
{
    if (newNumCycles > 0)
        data->numCyclesInLoop = newNumCycles;
}

bool BreakpointModulator::setLoopStartIndex (int newIndex)
{
    // The start must stay below the present end, so moving a loop upwards needs the end set first:
    // from 0..1 to 2..3, a start of 2 is refused until the end is 3. Moving downwards needs the
    // opposite order.
    if (newIndex < 0 || newIndex >= getNumBreakpoints() - 1 || newIndex >= data->loopEndIndex)
        return false;

    data->loopStartIndex = newIndex;
    return true;
}

bool BreakpointModulator::setLoopEndIndex (int newIndex)
{
    if (newIndex < 1 || newIndex >= getNumBreakpoints() || newIndex <= data->loopStartIndex)
        return false;

    data->loopEndIndex = newIndex;
    return true;
}

void BreakpointModulator::setTimeScale (double newTimeScale)
{
    if (newTimeScale >= 0.0001 && isFinite (newTimeScale))
    {
        data->timeScale = newTimeScale;
        // The factor is cached in each instance, so every setter that feeds it has to refresh it;
        // the depth settings need no such call because they are read whenever a level is scaled.
        updateTimeScaleFactor();
    }
}

void BreakpointModulator::setTimeScaleByKey (double newPercent)
{
    if (isFinite (newPercent))
    {
        data->timeScaleByKey = newPercent;
        updateTimeScaleFactor();
    }
}

void BreakpointModulator::setTimeScaleByVel (double newPercent)
{
    if (isFinite (newPercent))
    {
        data->timeScaleByVel = newPercent;
        updateTimeScaleFactor();
    }
}

void BreakpointModulator::setDepth (double newDepth)
{
    if (isFinite (newDepth))
        data->depth = newDepth;
}

void BreakpointModulator::setDepthByKey (double newPercent)
{
    if (isFinite (newPercent))
        data->depthByKey = newPercent;
}

void BreakpointModulator::setDepthByVel (double newPercent)
{
    if (isFinite (newPercent))
        data->depthByVel = newPercent;
}

//==============================================================================
int BreakpointModulator::insertBreakpoint (double time, double level, int shape, double shapeAmount)
{
    if (! isFinite (time) || ! isFinite (level) || ! isFinite (shapeAmount))
        return -1;

    auto& points = data->breakpoints;

    if (points.size() < 2 || time < points.front().timeStamp)
        return -1;

    int i = 1;

    // Stops at the first breakpoint strictly later than the new time, which makes i the place to
    // insert: the point before it is at or before that time.
    while (i < getNumBreakpoints() && at (i).timeStamp <= time)
        ++i;

    if (i >= getNumBreakpoints())
        return -1;

    const auto spacing = data->minBreakpointDistance;

    if (spacing > time - at (i - 1).timeStamp || spacing > at (i).timeStamp - time)
        return -1;

    ModBreakpoint b;
    b.timeStamp = time;
    b.level = clipLevelToRange (level);
    // A segment takes its shape from its right end, so a zero shape or amount copies the right
    // neighbour's and both halves of the split keep the curve type they had.
    b.shape = shape == 0 ? at (i).shape : shape;
    b.shapeAmount = shapeAmount == 0.0 ? at (i).shapeAmount : shapeAmount;
    points.insert (points.begin() + i, b);

    // Keeps the loop on the same breakpoints. With a loop of 2..3, inserting at index 1 gives
    // 3..4, while inserting at index 3, inside the loop, gives 2..4.
    if (data->loopStartIndex >= i)
    {
        ++data->loopStartIndex;
        ++data->loopEndIndex;
    }
    else if (i <= data->loopEndIndex)
    {
        ++data->loopEndIndex;
    }

    // The playing position moves with its breakpoints. When the new point falls inside the segment
    // now playing, that segment still runs to its old end and the new point is heard on a later
    // pass.
    if (rightIndex >= i)
    {
        ++leftIndex;
        ++rightIndex;
    }

    return i;
}

bool BreakpointModulator::removeBreakpoint (int index)
{
    // The first and last breakpoints cannot be removed, so the curve keeps its ends and at least
    // two points.
    if (index < 1 || index >= getNumBreakpoints() - 1)
        return false;

    data->breakpoints.erase (data->breakpoints.begin() + index);

    if (data->loopStartIndex >= index)
    {
        --data->loopStartIndex;
        --data->loopEndIndex;
    }
    else if (index <= data->loopEndIndex)
    {
        --data->loopEndIndex;
    }

    // Removing the loop end can close the loop: 2..3 without index 3 becomes 2..2, and the end is
    // then set back to 3, which is now the following breakpoint.
    if (data->loopStartIndex >= data->loopEndIndex)
        data->loopEndIndex = data->loopStartIndex + 1;

    if (rightIndex >= index)
    {
        --leftIndex;
        --rightIndex;
    }

    return true;
}

// Moves a breakpoint without letting it pass its neighbours: the time is limited to the minimum
// distance from them rather than refused. The last breakpoint has a lower bound only.
bool BreakpointModulator::setBreakpointTime (int index, double time)
{
    if (! isFinite (time) || ! isValidIndex (index))
        return false;

    const auto spacing = data->minBreakpointDistance;
    const int last = lastBreakpointIndex();

    if (index == 0)
    {
        if (last > 0)
            time = std::min (time, at (1).timeStamp - spacing);
    }
    else if (index == last)
    {
        time = std::max (time, at (last - 1).timeStamp + spacing);
    }
    else if (data->editMode == 1)
    {
        time = std::max (time, at (index - 1).timeStamp + spacing);
        time = std::min (time, at (index + 1).timeStamp - spacing);
    }
    else
    {
        // In this edit mode the later breakpoints move along by the same amount, which keeps their
        // spacing. The shift is taken after limiting and before the old time is overwritten.
        time = std::max (time, at (index - 1).timeStamp + spacing);
        const auto shift = time - at (index).timeStamp;

        for (int i = index + 1; i <= last; ++i)
            at (i).timeStamp += shift;
    }

    at (index).timeStamp = time;
    return true;
}

// Sets all properties of one breakpoint at once. A shape of 0 or an amount below 0.01 leaves that
// property as it was, and times and levels are limited as in the single setters.
bool BreakpointModulator::modifyBreakpoint (int index, double time, double level, int shape, double shapeAmount)
{
    if (! isValidIndex (index) || ! isFinite (time) || ! isFinite (level) || ! isFinite (shapeAmount))
        return false;

    // The first breakpoint is handled here because setBreakpointTime would cap it below its
    // successor in either edit mode; outside mode 1 the whole curve moves with it instead.
    if (index == 0 && lastBreakpointIndex() > 0)
    {
        if (data->editMode == 1)
        {
            time = std::min (time, at (1).timeStamp - data->minBreakpointDistance);
        }
        else
        {
            const auto shift = time - at (0).timeStamp;

            for (int i = 1; i <= lastBreakpointIndex(); ++i)
                at (i).timeStamp += shift;
        }

        at (0).timeStamp = time;
    }
    else
    {
        setBreakpointTime (index, time);
    }

    setBreakpointLevel (index, level);

    if (shape != 0)
        setBreakpointShape (index, shape);

    if (shapeAmount >= 0.01)
        setBreakpointShapeAmount (index, shapeAmount);

    return true;
}

double BreakpointModulator::getBreakpointTime (int index) const noexcept
{
    return isValidIndex (index) ? at (index).timeStamp : -1.0;
}

double BreakpointModulator::getBreakpointMinTime (int index) const noexcept
{
    if (! isValidIndex (index))
        return 0.0;

    if (index == 0)
        return at (0).timeStamp - 1.0;

    return at (index - 1).timeStamp + data->minBreakpointDistance;
}

double BreakpointModulator::getBreakpointMaxTime (int index) const noexcept
{
    if (! isValidIndex (index))
        return 0.0;

    // There is no fixed successor to set a bound here: the last breakpoint has none, and in edit
    // mode 2 the later ones move along.
    if (index == lastBreakpointIndex() || data->editMode == 2)
        return 30.0;

    return at (index + 1).timeStamp - data->minBreakpointDistance;
}

bool BreakpointModulator::setBreakpointLevel (int index, double level)
{
    if (! isValidIndex (index) || ! isFinite (level))
        return false;

    // A fixed end level overrides the requested one, and the call still counts as a success.
    if (index == lastBreakpointIndex() && data->endLevelFixedAtZero)
        at (index).level = 0.0;
    else
        at (index).level = clipLevelToRange (level);

    return true;
}

double BreakpointModulator::getBreakpointLevel (int index) const noexcept
{
    return isValidIndex (index) ? at (index).level : 0.0;
}

bool BreakpointModulator::setBreakpointShape (int index, int shape)
{
    if (! isValidIndex (index) || shape < 1 || shape > 9)
        return false;

    at (index).shape = shape;
    return true;
}

int BreakpointModulator::getBreakpointShape (int index) const noexcept
{
    return isValidIndex (index) ? at (index).shape : -1;
}

bool BreakpointModulator::setBreakpointShapeAmount (int index, double shapeAmount)
{
    if (! isValidIndex (index) || ! isFinite (shapeAmount) || shapeAmount < 0.01)
        return false;

    at (index).shapeAmount = shapeAmount;
    return true;
}

double BreakpointModulator::getBreakpointShapeAmount (int index) const noexcept
{
    return isValidIndex (index) ? at (index).shapeAmount : 0.0;
}

double BreakpointModulator::getStartTime() const noexcept
{
    return getNumBreakpoints() > 0 ? at (0).timeStamp : 0.0;
}

double BreakpointModulator::getEndTime() const noexcept
{
    return getNumBreakpoints() >= 2 ? at (lastBreakpointIndex()).timeStamp : 0.0;
}

double BreakpointModulator::getMinLevel() const noexcept
{
    double result = std::numeric_limits<double>::max();

    for (auto& b : data->breakpoints)
        result = std::min (result, b.level);

    // Without breakpoints the running minimum is still the largest double, so 0 is returned
    // instead. The levels are the stored ones, before depth scaling.
    return getNumBreakpoints() > 0 ? result : 0.0;
}

double BreakpointModulator::getMaxLevel() const noexcept
{
    double result = std::numeric_limits<double>::lowest();

    for (auto& b : data->breakpoints)
        result = std::max (result, b.level);

    return getNumBreakpoints() > 0 ? result : 0.0;
}

double BreakpointModulator::clipLevelToRange (double level) const noexcept
{
    return std::min (std::max (level, data->minLevel), data->maxLevel);
}

// Finds the next breakpoint that is later than the one before it. For times 0, 1, 1, 2 and index 1
// it skips index 2 and returns 3; 0 means there is none.
int BreakpointModulator::getNextNonSimultaneousIndex (int index) const noexcept
{
    if (index < 0)
        return 0;

    for (int i = index + 1; i < getNumBreakpoints(); ++i)
        if (at (i).timeStamp > at (i - 1).timeStamp)
            return i;

    return 0;
}

int BreakpointModulator::getLastSimultaneousIndex (int index) const noexcept
{
    const int last = lastBreakpointIndex();

    if (! isValidIndex (index))
        return last;

    int i = index;

    while (i < last && at (i + 1).timeStamp == at (index).timeStamp)
        ++i;

    return i;
}

void BreakpointModulator::wrapAroundIndicesForLoop() noexcept
{
    if (leftIndex >= data->loopEndIndex)
        leftIndex = data->loopStartIndex;

    rightIndex = data->loopEndIndex > data->loopStartIndex ? leftIndex + 1 : leftIndex;
}

//==============================================================================
void BreakpointModulator::updateTimeScaleFactor() noexcept
{
    const auto& d = *data;
    // Key and velocity 64 are neutral. With timeScaleByKey at 100, key 76 gives a factor of 2 and
    // doubles the segment lengths, while key 52 halves them; with timeScaleByVel at 100, velocity
    // 127 doubles them.
    timeScaleFactor = d.timeScale * std::exp2 ((d.timeScaleByKey / 100.0) / 12.0 * (currentKey - 64))
                      * std::exp2 ((d.timeScaleByVel / 100.0) / 63.0 * (currentVel - 64));

    // Slaves read the same settings but have their own key and velocity, so each works out its own
    // factor.
    for (auto* slave : slaves)
        slave->updateTimeScaleFactor();
}

// Bends a level with three powers in turn. A depth of 0.5 turns 0.25 into 0.5; with depthByKey at
// 100, key 76 squares the level. Levels of 0, 1 and -1 come through the powers unchanged.
double BreakpointModulator::scaleLevelByKeyAndVelocity (double level) const noexcept
{
    const auto& d = *data;
    level = signedPower (level, d.depth);
    level = signedPower (level, std::exp2 ((d.depthByKey / 100.0) / 12.0 * (currentKey - 64)));
    level = signedPower (level, std::exp2 ((d.depthByVel / 100.0) / 63.0 * (currentVel - 64)));

    // Extreme depths overflow the power; the curve keeps to the allowed levels.
    return clipLevelToRange (level);
}

void BreakpointModulator::updateSamplesToNextBreakpoint() noexcept
{
    if (! isValidIndex (leftIndex) || ! isValidIndex (rightIndex))
    {
        samplesToNextBreakpoint = 0;
        return;
    }

    double d = at (rightIndex).timeStamp - at (leftIndex).timeStamp;

    // In sync mode the times are beats: 2 beats at 120 per minute last 1 second.
    if (data->syncMode)
        d = d * 60.0 / data->bpm;

    d = d * timeScaleFactor * data->sampleRate;

    // A segment longer than a 32-bit count (a huge last time, a tiny tempo or a large time scale)
    // saturates instead of converting out of range.
    constexpr double longest = (double) std::numeric_limits<int>::max() - 1.0;

    if (! (d > 0.0))
        d = 0.0;
    else if (d > longest)
        d = longest;

    auto samples = std::nearbyint (d); // halves to even
    // The error is how far the played length runs ahead of the exact one, and it is carried from
    // segment to segment so that rounding does not build up in a loop. Two segments of 10.4
    // samples give 10 (error -0.4), then 10 with error -0.8, corrected to 11 with error 0.2.
    accumulatedError += samples - d;

    if (accumulatedError > 0.5 && samples >= 1.0)
    {
        samples -= 1.0;
        accumulatedError -= 1.0;
    }
    else if (accumulatedError < -0.5 && samples < longest)
    {
        samples += 1.0;
        accumulatedError += 1.0;
    }

    samplesToNextBreakpoint = (int) samples;
}

// Sets how strongly the exponential shapes bend: amount 1 gives 0.01 and amount 2 gives 0.0001,
// and a smaller floor makes a sharper curve.
double BreakpointModulator::shapeFloor (double shapeAmount) const noexcept
{
    // 0.01^a underflows for amounts above about 160; the floor stays a normal positive number so
    // that r - b never becomes 0.
    return std::max (std::pow (0.01, shapeAmount), std::numeric_limits<double>::min());
}

// Prepares the recursion that getSample steps. It reads the sample count and the start, end and
// delta levels, so all of these must be set before the call.
void BreakpointModulator::setupStateVariables() noexcept
{
    const int N = samplesToNextBreakpoint;
    currentShape = isValidIndex (rightIndex) ? at (rightIndex).shape : 2;

    if (N <= 0)
    {
        // A segment shorter than one sample plays its end level for the one sample it is passed
        // over in; a loop of simultaneous breakpoints then holds the loop end's level.
        currentShape = 1;
        x1 = endLevel;
        return;
    }

    const double amount = isValidIndex (rightIndex) ? at (rightIndex).shapeAmount : 1.0;
    const double n = (double) N;

    switch (currentShape)
    {
        case 1:
            // The start level is kept for the whole segment; the step to the next level comes when
            // the following segment begins.
            x1 = startLevel;
            break;

        case 3:
        case 9:
        {
            // The sine shapes use sin(t) = 2 cos(w) sin(t - w) - sin(t - 2w), which costs one
            // multiplication per sample. The two stored values lie one and two steps before the
            // start, so the first computed one is the start itself. Shape 3 covers a half wave
            // from -pi/2 to pi/2, shape 9 the quarter from -pi/2 to 0.
            const double w = (currentShape == 3 ? pi : halfPi) / n;
            m1 = 2.0 * std::cos (w);
            x1 = std::sin (-halfPi - w);
            x2 = std::sin (-halfPi - 2.0 * w);
            break;
        }

        case 8:
        {
            const double w = halfPi / n;
            m1 = 2.0 * std::cos (w);
            x1 = std::sin (-w);
            x2 = std::sin (-2.0 * w);
            break;
        }

        case 4:
        case 5:
        case 6:
        case 7:
        {
            floorB = shapeFloor (amount);
            // Chosen so that n multiplications lead from endR exactly to the floor, since endR to
            // the power n + 1 is floorB. With amount 1 and one sample, the floor is 0.01 and endR
            // is 0.1, and 0.1 * 0.1 = 0.01.
            endR = std::pow (floorB, 1.0 / (n + 1.0));
            // Shape 7 multiplies by levelDelta in getSample, so its normaliser leaves it out.
            // Shape 6 uses a ratio in which it cancels.
            normaliser = (currentShape == 7 ? 1.0 : levelDelta) / (endR - floorB);

            if (currentShape == 5)
            {
                x1 = floorB;
                m1 = 1.0 / endR;
            }
            else
            {
                x1 = endR;
                m1 = endR;
                x2 = floorB;
                m2 = 1.0 / endR;
            }
            break;
        }

        // Shape 2 and any number without a case of its own play as a straight line.
        default:
            currentShape = 2;
            x1 = startLevel;
            m1 = levelDelta / n;
            break;
    }
}

// Starts the segment between leftIndex and rightIndex, which must both be valid. The count and
// levels come first because the curve setup depends on them.
void BreakpointModulator::startSegment() noexcept
{
    updateSamplesToNextBreakpoint();
    startLevel = scaleLevelByKeyAndVelocity (at (leftIndex).level);
    endLevel = scaleLevelByKeyAndVelocity (at (rightIndex).level);
    levelDelta = endLevel - startLevel;
    setupStateVariables();
    hold = false;
}

// Freezes the output at one breakpoint's level, for a loop that has no length. The hold lasts
// until a later call such as noteOn or noteOff clears it.
void BreakpointModulator::holdAtLevelOf (int index) noexcept
{
    rightIndex = leftIndex;
    startLevel = endLevel = currentOutput = scaleLevelByKeyAndVelocity (at (index).level);
    levelDelta = 0.0;
    hold = true;
}

// Called when the current segment has used up its samples. It either starts another segment or
// sets hold, and getSample checks hold afterwards to tell the two apart.
void BreakpointModulator::handleBreakpointArrival() noexcept
{
    const int last = lastBreakpointIndex();
    const auto& d = *data;

    if (last < 1)
    {
        leftIndex = rightIndex = std::max (last, 0);

        if (last == 0)
            holdAtLevelOf (0);

        endReached = hold = true;
        return;
    }

    int j = std::max (leftIndex + 1, 0);

    // Of several breakpoints at one time the last one counts, which is how the curve jumps. For
    // times 0, 1, 1, 2, arriving at index 1 moves on to index 2, and the next segment runs from
    // there to 3.
    while (j < last && at (j).timeStamp >= at (j + 1).timeStamp)
        ++j;

    // The loop repeats only while the note is on; after noteOff the curve runs through the loop
    // end to its last breakpoint.
    const bool looping = noteIsOn && d.loopIsOn;
    const int loopStart = juce::jlimit (0, last, d.loopStartIndex);
    const int loopEnd = juce::jlimit (0, last, d.loopEndIndex);

    if (j >= last)
    {
        leftIndex = last;

        if (loopEnd == last && looping)
        {
            leftIndex = loopStart;

            if (loopEnd <= loopStart)
            {
                holdAtLevelOf (leftIndex);
                return;
            }

            rightIndex = leftIndex + 1;
            startSegment();
            return;
        }

        rightIndex = last;
        startLevel = endLevel = currentOutput = scaleLevelByKeyAndVelocity (at (last).level);
        levelDelta = 0.0;
        endReached = true;
        hold = true;
        return;
    }

    leftIndex = j;
    rightIndex = j + 1;

    // The test is not for equality because skipping simultaneous breakpoints can carry j past the
    // loop end.
    if (j >= loopEnd && looping)
    {
        leftIndex = loopStart;

        if (loopStart >= loopEnd)
        {
            holdAtLevelOf (leftIndex);
            return;
        }

        rightIndex = leftIndex + 1;
    }

    startSegment();
}

//==============================================================================
void BreakpointModulator::noteOn (bool startFromCurrentLevel, int key, int velocity)
{
    if (getNumBreakpoints() < 2)
        return;

    leftIndex = 0;
    rightIndex = 1;
    currentKey = juce::jlimit (0, 127, key);
    currentVel = juce::jlimit (0, 127, velocity);
    noteIsOn = true;
    updateTimeScaleFactor();
    accumulatedError = 0.0;
    updateSamplesToNextBreakpoint();

    // A retriggered note continues from the present output only if the previous run has not ended
    // and the curve starts at exactly 0. This has to be decided before endReached is cleared
    // below.
    if (startFromCurrentLevel && ! endReached && at (0).level == 0.0)
        startLevel = currentOutput;
    else
        startLevel = scaleLevelByKeyAndVelocity (at (0).level);

    endLevel = scaleLevelByKeyAndVelocity (at (1).level);
    levelDelta = endLevel - startLevel;
    endReached = false;
    hold = false;
    setupStateVariables();
}

void BreakpointModulator::noteOff (bool startFromCurrentLevel)
{
    noteIsOn = false;
    const int last = lastBreakpointIndex();

    if (last < 1)
        return;

    // The release begins at the loop end, wherever playback is and whether or not the loop is on.
    int j = juce::jlimit (0, last, data->loopEndIndex);

    while (j < last && at (j).timeStamp >= at (j + 1).timeStamp)
        ++j;

    // With the loop end at the last breakpoint nothing follows it, so the last segment serves as
    // the release.
    if (j >= last)
        j = last - 1;

    leftIndex = j;
    rightIndex = j + 1;
    updateSamplesToNextBreakpoint();
    // Starting from the current output avoids a jump when the note ends away from the loop end's
    // level.
    startLevel = startFromCurrentLevel ? currentOutput : scaleLevelByKeyAndVelocity (at (leftIndex).level);
    endLevel = scaleLevelByKeyAndVelocity (at (rightIndex).level);
    levelDelta = endLevel - startLevel;
    hold = false;
    setupStateVariables();
}

// A segment yields its start level first and stops one step before its end, which the next segment
// or the final hold supplies. A line from 0 to 1 over 4 samples gives 0, 0.25, 0.5 and 0.75, and
// the 1 comes on arrival.
double BreakpointModulator::getSample() noexcept
{
    if (hold)
        return currentOutput;

    if (samplesToNextBreakpoint < 1)
    {
        handleBreakpointArrival();

        if (hold)
            return currentOutput;
    }

    double y;

    switch (currentShape)
    {
        case 1:
            y = x1;
            break;

        case 3:
        case 8:
        case 9:
        {
            const double s = m1 * x1 - x2;
            x2 = x1;
            x1 = s;

            if (currentShape == 3)
                y = startLevel + levelDelta * (s * 0.5 + 0.5);
            else if (currentShape == 8)
                y = startLevel + levelDelta * s;
            else
                y = startLevel + 2.0 * levelDelta * (s * 0.5 + 0.5);
            break;
        }

        case 4:
            // L1 - (x1 - b) n, written so that the first sample is L0 exactly.
            y = startLevel + (endR - x1) * normaliser;
            x1 *= m1;
            break;

        case 5:
            y = startLevel + (x1 - floorB) * normaliser;
            x1 *= m1;
            break;

        case 6:
        {
            const double u = (x1 - floorB) * normaliser;
            const double w = (x2 - floorB) * normaliser;
            // Both terms carry levelDelta, so they are both 0 when the segment is level; the test
            // avoids 0 / 0 there.
            y = (u + w == 0.0) ? startLevel + levelDelta * 0.5
                               : startLevel + levelDelta * ((w - u) / (w + u) * 0.5 + 0.5);
            x1 *= m1;
            x2 *= m2;
            break;
        }

        case 7:
            y = startLevel + levelDelta * (((x2 - floorB) * normaliser - (x1 - floorB) * normaliser) * 0.5 + 0.5);
            x1 *= m1;
            x2 *= m2;
            break;

        default:
            y = x1;
            x1 += m1;
            break;
    }

    currentOutput = y;
    --samplesToNextBreakpoint;
    return y;
}

// The curves are recursions without random access, so moving forward means computing and dropping
// every sample. The cost grows with numSamples, and zero or less only starts the note.
void BreakpointModulator::noteOnAndAdvanceTime (int numSamples)
{
    noteOn (false, 64, 64);

    for (int i = 0; i < numSamples; ++i)
        getSample();
}

// Draws the curve, or just its loop, into a buffer by playing a neutral note at key and velocity
// 64. This replaces the instance's playing state; the loop, sync and sample rate settings are
// changed for the run and put back at the end.
void BreakpointModulator::fillBufferWithEnvelope (double* buffer, int length, bool onlyLoop)
{
    if (buffer == nullptr || length < 1)
        return;

    const bool oldLoop = data->loopIsOn;
    const bool oldSync = data->syncMode;
    const double oldRate = data->sampleRate;
    data->loopIsOn = false;
    data->syncMode = false;

    double span, startTime = 0.0;
    int levelIndex;

    if (onlyLoop)
    {
        startTime = getBreakpointTime (data->loopStartIndex);
        span = getBreakpointTime (data->loopEndIndex) - startTime;
        levelIndex = data->loopEndIndex;
    }
    else
    {
        span = getEndTime() - getStartTime();
        levelIndex = lastBreakpointIndex();
    }

    // The rate is chosen to fit the span to the buffer: 300 values over a span of 3 give 100 per
    // unit of time, before time scaling. A zero span is caught below.
    const double rate = length / span;

    if (span > 0.0 && std::isfinite (rate))
    {
        data->sampleRate = rate;

        if (onlyLoop)
        {
            // Everything before the loop is played and dropped. With a loop from 1 to 2 and 100
            // values, the rate is 100 and 100 samples are skipped.
            const double skip = std::nearbyint (rate * startTime);
            noteOnAndAdvanceTime ((int) juce::jlimit (0.0, (double) std::numeric_limits<int>::max(), skip));
        }
        else
        {
            noteOn (false, 64, 64);
        }

        for (int i = 0; i < length; ++i)
            buffer[i] = getSample();
    }
    else
    {
        // Breakpoints without a time span between them: the curve is its end level.
        const double level = scaleLevelByKeyAndVelocity (getBreakpointLevel (levelIndex));
        std::fill (buffer, buffer + length, level);
    }

    data->loopIsOn = oldLoop;
    data->syncMode = oldSync;
    data->sampleRate = oldRate;
}

//==============================================================================
void BreakpointModulator::addSlave (BreakpointModulator* slave)
{
    if (slave == nullptr || slave == this)
        return;

    if (std::find (slaves.begin(), slaves.end(), slave) != slaves.end())
        return;

    // The slave leaves its former master's list first, so that it is updated by one master only.
    if (slave->master != nullptr)
    {
        auto& list = slave->master->slaves;
        list.erase (std::remove (list.begin(), list.end(), slave), list.end());
    }

    slaves.push_back (slave);
    slave->data = data;
    slave->master = this;
    slave->isMaster = false;
}

// Takes over the playing state, so this instance continues at the same point of the curve as the
// other. Master and slave links stay as they are.
void BreakpointModulator::copyDataFrom (const BreakpointModulator& other)
{
    if (&other == this)
        return;

    endReached = other.endReached;
    x1 = other.x1;
    x2 = other.x2;
    m1 = other.m1;
    m2 = other.m2;
    startLevel = other.startLevel;
    endLevel = other.endLevel;
    levelDelta = other.levelDelta;
    floorB = other.floorB;
    endR = other.endR;
    normaliser = other.normaliser;
    currentShape = other.currentShape;
    samplesToNextBreakpoint = other.samplesToNextBreakpoint;
    accumulatedError = other.accumulatedError;
    leftIndex = other.leftIndex;
    rightIndex = other.rightIndex;
    noteIsOn = other.noteIsOn;
    currentOutput = other.currentOutput;
    timeScaleFactor = other.timeScaleFactor;
    hold = other.hold;

    // Instances that already share one data object have nothing more to copy. Otherwise the values
    // are written into this instance's own object, which any slaves sharing it see as well.
    if (other.data == data)
        return;

    const auto& src = *other.data;
    auto& dst = *data;
    dst.loopStartIndex = src.loopStartIndex;
    dst.loopEndIndex = src.loopEndIndex;
    dst.loopIsOn = src.loopIsOn;
    dst.bpm = src.bpm;
    dst.editMode = src.editMode;
    dst.syncMode = src.syncMode;
    dst.breakpoints = src.breakpoints;
    dst.sampleRate = src.sampleRate;
    dst.minLevel = src.minLevel;
    dst.maxLevel = src.maxLevel;
    dst.minBreakpointDistance = src.minBreakpointDistance;
    dst.endLevelFixedAtZero = src.endLevelFixedAtZero;
}

} // namespace Dravo
