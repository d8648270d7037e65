// The breakpoint modulator and the envelopes built on it: list edits and their index bookkeeping,
// each segment shape against its closed form, exact sample counts, loops, release, slaves, the
// rendered curve, and hostile settings.

#include <catch2/catch.hpp>

#include <dravo/dravo.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

using Dravo::BreakpointModulator;

namespace
{
constexpr double pi = 3.14159265358979323846;

// A modulator with only the breakpoints given (times ascending), loop off, at the given rate.
void setCurve (BreakpointModulator& m, const std::vector<Dravo::ModBreakpoint>& points, double rate = 44100.0)
{
    // The order matters. initialize() leaves two breakpoints and no loop, so index 1 is the end of
    // the curve, and its time is set before the inner points go in because insertBreakpoint
    // refuses a time at or after the last one. The points need ascending times and at least two
    // entries. The shape of the first point is not passed on: a shape belongs to the segment that
    // ends at its breakpoint, and no segment ends at the first.
    m.initialize();
    m.setSampleRate (rate);
    m.setBreakpointTime (1, points.back().timeStamp);
    m.setBreakpointLevel (1, points.back().level);
    m.setBreakpointShape (1, points.back().shape);
    m.setBreakpointShapeAmount (1, points.back().shapeAmount);
    m.setBreakpointTime (0, points.front().timeStamp);
    m.setBreakpointLevel (0, points.front().level);

    // Runs over the inner points and does nothing for a curve of two. Points with equal times keep
    // their order because an insertion goes behind an existing breakpoint of the same time. Times
    // 0, 0.01, 0.01, 0.01, 0.02 therefore give the indices 1, 2 and 3, and the returned index
    // proves the position.
    for (size_t i = 1; i + 1 < points.size(); ++i)
        REQUIRE (m.insertBreakpoint (points[i].timeStamp, points[i].level, points[i].shape, points[i].shapeAmount)
                 == (int) i);
}

// Each getSample call advances the modulator, so a second play() continues where the first
// stopped. Element k is the value k samples after the call, which means reading the sample at
// index N takes N + 1 samples.
std::vector<double> play (BreakpointModulator& m, int numSamples)
{
    std::vector<double> out ((size_t) numSamples);

    for (auto& x : out)
        x = m.getSample();

    return out;
}
} // namespace

TEST_CASE ("A new modulator holds the default curve and is idle", "[dravo][modulator]")
{
    BreakpointModulator m;

    // The loop runs between indices 2 and 3, that is from 1 s to 2 s, both at level 0.5. Many
    // expectations further down rest on these numbers: peak at 0.5 s, sustain at 0.5, release from
    // 2 s to 3 s.
    const double times[] = { 0.0, 0.5, 1.0, 2.0, 3.0 };
    const double levels[] = { 0.0, 1.0, 0.5, 0.5, 0.0 };
    REQUIRE (m.getNumBreakpoints() == 5);

    for (int i = 0; i < 5; ++i)
    {
        CHECK (m.getBreakpointTime (i) == times[i]);
        CHECK (m.getBreakpointLevel (i) == levels[i]);
        CHECK (m.getBreakpointShape (i) == 4);
        CHECK (m.getBreakpointShapeAmount (i) == 1.0);
    }

    CHECK (m.getLoopMode());
    CHECK (m.getLoopStartIndex() == 2);
    CHECK (m.getLoopEndIndex() == 3);
    CHECK (m.endIsReached());
    // isHolding() does not mean that a key is down. It is true here before any note, and true
    // again once a release has run to its end.
    CHECK (m.isHolding());
    CHECK (m.getSample() == 0.0);

    // Neutral values for bad indices.
    CHECK (m.getBreakpointTime (-1) == -1.0);
    CHECK (m.getBreakpointTime (5) == -1.0);
    CHECK (m.getBreakpointLevel (9) == 0.0);
    CHECK (m.getBreakpointShape (9) == -1);
    CHECK (m.getBreakpointShapeAmount (-3) == 0.0);
    CHECK (m.getBreakpointMinTime (9) == 0.0);
    CHECK (m.getBreakpointMaxTime (9) == 0.0);
    // For index 0 the -1.0 is a real limit, the earliest time the first breakpoint may take,
    // whereas getBreakpointTime returns the same number for a bad index. The limit getters answer
    // a bad index with 0.0 instead, so a caller has to check the index itself.
    CHECK (m.getBreakpointMinTime (0) == -1.0);
    CHECK (m.getBreakpointMaxTime (4) == 30.0);
    // In the default edit mode an inner breakpoint is limited by its neighbour: the maximum for
    // index 1 is the time of index 2.
    CHECK (m.getBreakpointMaxTime (1) == 1.0);
    CHECK_FALSE (m.setBreakpointLevel (5, 1.0));
    CHECK_FALSE (m.setBreakpointShape (1, 10));
    // Shapes 1 to 9 exist. The setter refuses 0, although insertBreakpoint takes 0 as the request
    // to copy the next breakpoint's shape.
    CHECK_FALSE (m.setBreakpointShape (1, 0));
    CHECK_FALSE (m.setBreakpointShapeAmount (1, 0.005));

    // initialize() does not restore the constructor's curve. It leaves two breakpoints, the first
    // at level 1.0, with the loop off, so code that needs a start at 0 has to set that level.
    m.initialize();
    CHECK (m.getNumBreakpoints() == 2);
    CHECK_FALSE (m.getLoopMode());
    CHECK (m.getBreakpointLevel (0) == 1.0);
    CHECK (m.getBreakpointTime (1) == 1.0);
}

TEST_CASE ("Breakpoint list edits keep the loop and the playing segment on their breakpoints", "[dravo][modulator]")
{
    // Catch2 runs the test case again from the top for each SECTION, so each one starts from a
    // fresh modulator with the default curve and edits do not carry over.
    BreakpointModulator m;

    SECTION ("insertion")
    {
        // The time lies before the first breakpoint at 0.0. An insertion has to fall inside the
        // curve, so the ends can be moved but never replaced by an insertion.
        CHECK (m.insertBreakpoint (-0.1, 0.3) == -1);
        CHECK (m.insertBreakpoint (3.0, 0.3) == -1); // after the last
        CHECK (m.insertBreakpoint (5.0, 0.3) == -1);

        // An equal time goes after the existing breakpoint; shape and amount 0 copy the next one's.
        m.setBreakpointShape (2, 7);
        m.setBreakpointShapeAmount (2, 2.5);
        // Breakpoint 1 is already at 0.5 s, so the new one lands at index 2. Its shape 7 and
        // amount 2.5 come from the old breakpoint 2, now index 3. The insertion is in front of the
        // loop, which moves both loop indices up by one, from 2 and 3 to 3 and 4.
        CHECK (m.insertBreakpoint (0.5, 0.3) == 2);
        CHECK (m.getBreakpointShape (2) == 7);
        CHECK (m.getBreakpointShapeAmount (2) == 2.5);
        CHECK (m.getLoopStartIndex() == 3);
        CHECK (m.getLoopEndIndex() == 4);

        // Inside the loop only the end moves.
        CHECK (m.insertBreakpoint (1.5, 0.5, 2, 1.0) == 4);
        // The times are now 0, 0.5, 0.5, 1, 1.5, 2 and 3. Index 4 lies behind the loop start at 3
        // and takes the place of the loop end, so the end moves to 5 and still marks the
        // breakpoint at 2 s.
        CHECK (m.getLoopStartIndex() == 3);
        CHECK (m.getLoopEndIndex() == 5);

        // Levels are limited to the allowed range.
        const int i = m.insertBreakpoint (2.5, 5000.0, 2, 1.0);
        // A level out of range is limited and the insertion succeeds, unlike a time out of range,
        // which makes it fail.
        CHECK (m.getBreakpointLevel (i) == 1000.0);
    }

    SECTION ("removal")
    {
        CHECK_FALSE (m.removeBreakpoint (0));
        CHECK_FALSE (m.removeBreakpoint (4));
        // Removing the start at 1 s moves both indices down. The loop now starts at the breakpoint
        // before it, at 0.5 s, and still ends at 2 s.
        CHECK (m.removeBreakpoint (2)); // the loop start
        CHECK (m.getLoopStartIndex() == 1);
        CHECK (m.getLoopEndIndex() == 2);
        // The breakpoint at 2 s goes and the indices stay, so the loop end is now the last
        // breakpoint, at 3 s. The start remains below the end after both removals.
        CHECK (m.removeBreakpoint (2)); // the loop end
        CHECK (m.getLoopStartIndex() == 1);
        CHECK (m.getLoopEndIndex() == 2);
        CHECK (m.getNumBreakpoints() == 3);
    }

    SECTION ("moving in edit mode 1 keeps breakpoints between their neighbours")
    {
        // The return value tells whether the index exists, not whether the time was taken as
        // given. Here 5.0 is cut to the next neighbour's 2.0 and the call still returns true; the
        // bad index 7 at the end of this section returns false.
        CHECK (m.setBreakpointTime (2, 5.0));
        CHECK (m.getBreakpointTime (2) == 2.0);
        CHECK (m.setBreakpointTime (2, 0.1));
        CHECK (m.getBreakpointTime (2) == 0.5);
        CHECK (m.setBreakpointTime (0, 2.0));
        CHECK (m.getBreakpointTime (0) == 0.5);
        // The last breakpoint has no upper neighbour but keeps its lower one: 0.0 becomes the 2.0
        // of index 3.
        CHECK (m.setBreakpointTime (4, 0.0));
        CHECK (m.getBreakpointTime (4) == 2.0);
        CHECK_FALSE (m.setBreakpointTime (7, 1.0));
    }

    SECTION ("moving in edit mode 2 takes the later breakpoints along")
    {
        m.setEditMode (2);
        CHECK (m.getBreakpointMaxTime (1) == 30.0);
        // Breakpoint 2 moves from 1.0 to 1.5, and the same 0.5 is added to those behind it, 2.0 to
        // 2.5 and 3.0 to 3.5. The distances between them stay, which is why the upper limit is no
        // longer the next neighbour.
        CHECK (m.setBreakpointTime (2, 1.5));
        CHECK (m.getBreakpointTime (3) == 2.5);
        CHECK (m.getBreakpointTime (4) == 3.5);
        // Moving the first breakpoint by -1.0 shifts the whole curve, so the last one goes from
        // 3.5 to 2.5.
        CHECK (m.modifyBreakpoint (0, -1.0, 0.25, 3, 2.0));
        CHECK (m.getBreakpointTime (0) == -1.0);
        CHECK (m.getBreakpointTime (4) == 2.5);
        CHECK (m.getBreakpointLevel (0) == 0.25);
        CHECK (m.getBreakpointShape (0) == 3);
    }

    SECTION ("a fixed end level and level limits")
    {
        m.fixEndLevelAtZero (true);
        // While the end level is fixed, a level for the last breakpoint is accepted with true but
        // stored as 0.0.
        CHECK (m.setBreakpointLevel (4, 0.7));
        CHECK (m.getBreakpointLevel (4) == 0.0);
        m.fixEndLevelAtZero (false);

        m.setMaximumAllowedLevel (0.6);
        CHECK (m.getMaxLevel() == 0.6);
        m.setMinimumAllowedLevel (0.6); // refused: not below the maximum minus 0.001
        CHECK (m.getMinLevel() == 0.0);
        // With the maximum at 0.6 the minimum has to stay below 0.599. The refused 0.6 left the
        // old minimum in place, while 0.2 fits and is then the value that clipLevelToRange returns
        // for anything lower.
        m.setMinimumAllowedLevel (0.2);
        CHECK (m.getMinLevel() == 0.2);
        CHECK (m.clipLevelToRange (-5.0) == 0.2);
    }

    SECTION ("loop indices")
    {
        CHECK_FALSE (m.setLoopStartIndex (4));
        // The rule is start < end, strictly, and the end may be at most the last index. With the
        // end at 3 a start of 3 fails; with the start moved to 0 an end of 0 fails, and so does 5,
        // one past the last.
        CHECK_FALSE (m.setLoopStartIndex (3)); // not below the end
        CHECK (m.setLoopStartIndex (0));
        CHECK_FALSE (m.setLoopEndIndex (5));
        CHECK_FALSE (m.setLoopEndIndex (0));
        CHECK (m.setLoopEndIndex (4));
    }

    SECTION ("simultaneous indices")
    {
        m.setEditMode (1);
        m.insertBreakpoint (1.0, 0.2, 1, 1.0); // index 3, at the time of breakpoint 2
        CHECK (m.getLastSimultaneousIndex (2) == 3);
        // The times are 0, 0.5, 1, 1, 2 and 3. Index 2 shares its time with 3, so the next
        // different time is at 4. From the last index the search finds nothing later and returns
        // 0, which callers must not take for a following breakpoint.
        CHECK (m.getNextNonSimultaneousIndex (2) == 4);
        CHECK (m.getNextNonSimultaneousIndex (5) == 0);
    }
}

TEST_CASE ("Every segment shape follows its closed form", "[dravo][modulator]")
{
    struct Case
    {
        int shape;
        double amount;
    };

    const auto c = GENERATE (Case { 1, 1.0 },
                             Case { 2, 1.0 },
                             Case { 3, 1.0 },
                             Case { 4, 1.0 },
                             Case { 4, 3.0 },
                             Case { 5, 0.5 },
                             Case { 6, 1.0 },
                             Case { 7, 2.0 },
                             Case { 8, 1.0 },
                             Case { 9, 1.0 });
    const double L0 = -0.3, L1 = 0.8, delta = L1 - L0;
    const int N = 1000;

    BreakpointModulator m;
    // N / 1000.0 seconds at 1000 Hz make the tested segment exactly N samples long. The flat
    // segment behind it keeps the breakpoint at N from being the end of the curve, so sample N is
    // that breakpoint's own.
    setCurve (m, { { 0.0, L0 }, { N / 1000.0, L1, c.amount, c.shape }, { 2.0, L1, 1.0, 2 } }, 1000.0);
    m.noteOn (false, 64, 64);
    const auto out = play (m, N + 1);

    const double b = std::pow (0.01, c.amount);
    // r is chosen so that r^(N + 1) equals b. The power r^(k + 1) then falls from r at k = 0 to b
    // at k = N, and its mirror b r^-k rises from b to r. With amount 1, b is 0.01 and r about
    // 0.9954; a larger amount makes b smaller and the bend sharper.
    const double r = std::pow (b, 1.0 / (N + 1));

    auto expected = [&] (int k) -> double
    {
        const double t = (double) k / N;

        switch (c.shape)
        {
            // A step holds the start level up to the breakpoint and jumps on the breakpoint's own
            // sample.
            case 1:
                return L0;
            case 3:
                return L0 + delta * (1.0 - std::cos (pi * t)) / 2.0;
            // The fraction falls from 1 to 0, fast at first. Halfway, at k = 500 with amount 1, it
            // is about 0.091, so the output is already near 0.8 - 1.1 * 0.091 = 0.70.
            case 4:
                return L1 - delta * (std::pow (r, k + 1) - b) / (r - b);
            // The mirror image of shape 4, slow at first. With amount 0.5, b is 0.1, and at k =
            // 500 the curve has covered about 24 % of the way.
            case 5:
                return L0 + delta * (b * std::pow (r, -k) - b) / (r - b);
            case 6:
            {
                // u falls from r - b to 0 while w rises from 0 to r - b, so the quotient runs from
                // -0.5 to 0.5 and the 0.5 added makes it 0 to 1. The sum w + u stays above 0,
                // since the two never vanish together.
                const double u = (std::pow (r, k + 1) - b), w = (b * std::pow (r, -k) - b);
                return L0 + delta * ((w - u) / (w + u) / 2.0 + 0.5);
            }
            // Built from the same two curves as shape 6, but divided by the constant r - b instead
            // of by their sum. Both shapes pass the middle at k = N / 2, where the falling and the
            // rising curve are equal.
            case 7:
                return L0 + delta * (((b * std::pow (r, -k) - b) - (std::pow (r, k + 1) - b)) / (r - b) / 2.0 + 0.5);
            case 8:
                return L0 + delta * std::sin (pi / 2.0 * t);
            case 9:
                return L0 + delta * (1.0 - std::cos (pi / 2.0 * t));
            default:
                return L0 + delta * t;
        }
    };

    INFO ("shape " << c.shape << " amount " << c.amount);
    CHECK (out[0] == Approx (L0).margin (1e-12));
    CHECK (out[(size_t) N] == Approx (L1).margin (1e-12)); // the breakpoint's own sample

    double worst = 0.0;
    int worstAt = 0;

    // Stops before N because the closed form of the step gives L0 there, while the breakpoint's
    // sample is L1. That sample was compared above.
    for (int k = 0; k < N; ++k)
    {
        const double e = std::abs (out[(size_t) k] - expected (k));

        if (e > worst)
        {
            worst = e;
            worstAt = k;
        }

        // Tighter than the 1e-9 allowed for the shape itself: a curve may differ slightly from its
        // closed form but may not overshoot its end levels, for example through rounding near the
        // breakpoint.
        REQUIRE (out[(size_t) k] >= std::min (L0, L1) - 1e-12);
        REQUIRE (out[(size_t) k] <= std::max (L0, L1) + 1e-12);
    }

    INFO ("worst difference at sample " << worstAt);
    CHECK (worst < 1e-9);
}

TEST_CASE ("Sample counts carry their rounding error and follow tempo and key", "[dravo][modulator]")
{
    SECTION ("arrivals of 10^4 awkward segments stay within half a sample of the exact sums")
    {
        const double rate = GENERATE (44100.0, 48000.0, 96000.0);
        const int numSegments = 10000;

        // Segment lengths between 0.37 and 2.9 ms, alternating levels with step shapes: the output
        // changes exactly at each arrival.
        std::mt19937 random (7);
        // The shortest segment is about 16 samples at 44100 Hz, so no two arrivals share a sample.
        // The longest possible sum, 10000 times 2.9 ms, is 29 s and stays under the 30 that the
        // default curve reports as the maximum for its last breakpoint.
        std::uniform_real_distribution<double> length (0.00037, 0.0029);
        std::vector<double> times { 0.0 };

        for (int i = 0; i < numSegments; ++i)
            times.push_back (times.back() + length (random));

        BreakpointModulator m;
        m.initialize();
        m.setSampleRate (rate);
        m.setBreakpointTime (1, times.back());
        m.setBreakpointShape (1, 1);
        m.setBreakpointLevel (0, 0.0);
        // The levels alternate 0, 1, 0, 1 by index, and the last has to continue that pattern. Two
        // equal neighbours would hide an arrival, and the search for changes below would then
        // compare with the wrong breakpoint.
        m.setBreakpointLevel (1, (double) (numSegments % 2));

        for (int i = 1; i < numSegments; ++i)
            REQUIRE (m.insertBreakpoint (times[(size_t) i], (double) (i % 2), 1, 1.0) == i);

        m.noteOn();
        const int total = (int) std::ceil (times.back() * rate) + 10;
        // This is sample 0, so the loop counts from 1 and s is the distance in samples from the
        // note start.
        double previous = m.getSample();
        int next = 1;
        double worst = 0.0;

        for (int s = 1; s < total && next <= numSegments; ++s)
        {
            const double y = m.getSample();

            if (y != previous)
            {
                // The error is measured from the start of the note, not from segment to segment.
                // Three segments of 16.4 samples, each rounded alone, end at 48 instead of 49.2;
                // with the remainder carried on they arrive at 16, 33 and 49. Without the carry
                // the error would grow over the 10000 segments.
                worst = std::max (worst, std::abs (s - times[(size_t) next] * rate));
                ++next;
            }

            previous = y;
        }

        // Each change of the output counts one arrival, so a skipped breakpoint leaves the count
        // short even if the measured distances look good.
        CHECK (next == numSegments + 1);
        CHECK (worst <= 0.5 + 1e-9);
    }

    SECTION ("one beat lasts 60 / tempo seconds in sync mode")
    {
        const double bpm = GENERATE (120.0, 90.0);
        BreakpointModulator m;
        setCurve (m, { { 0.0, 0.0 }, { 1.0, 1.0, 1.0, 2 }, { 2.0, 1.0, 1.0, 2 } });
        m.setSyncMode (true);
        m.setBeatsPerMinute (bpm);
        m.noteOn();
        const auto out = play (m, 44100 * 2);
        // In sync mode the breakpoint times count beats. One beat is 0.5 s or 22050 samples at 120
        // bpm, and 29400 samples at 90 bpm.
        const int expectedSamples = (int) std::nearbyint (60.0 / bpm * 44100.0);
        CHECK (out[(size_t) expectedSamples] == 1.0);
        CHECK (out[(size_t) expectedSamples - 1] < 1.0);
    }

    SECTION ("a time scale of 100 % by key doubles every segment an octave above the centre")
    {
        BreakpointModulator m;
        setCurve (m, { { 0.0, 0.0 }, { 0.1, 1.0, 1.0, 2 }, { 0.3, 0.0, 1.0, 2 } });
        m.setTimeScaleByKey (100.0);
        // Key 76 is twelve above the centre 64. At 100 % the factor is 2, which moves the
        // breakpoints from samples 4410 and 13230 to 8820 and 26460.
        m.noteOn (false, 76, 64);
        const auto out = play (m, 44100);
        CHECK (out[8820] == 1.0);
        CHECK (out[26460] == 0.0);
        CHECK (m.endIsReached());
    }
}

TEST_CASE ("Loops repeat while held and note-off plays the release", "[dravo][modulator]")
{
    SECTION ("a held loop repeats with an exact period")
    {
        BreakpointModulator m; // loop 1 s .. 2 s between levels 0.5 and 0.5
        m.setBreakpointLevel (3, 0.25);
        m.noteOn();
        const auto out = play (m, 44100 * 6);

        // The comparison is exact, so a round may not inherit rounding errors from the one before.
        // The loop falls from 0.5 to 0.25, and at k = 44100 the check also requires the sample at
        // the loop end to carry the start level already. The stride of 997 visits different places
        // in the round.
        for (int k = 44100; k < 44100 * 4; k += 997)
            REQUIRE (out[(size_t) k] == out[(size_t) k + 44100]);

        CHECK_FALSE (m.endIsReached());
    }

    SECTION ("note-off in the attack releases from the loop end")
    {
        BreakpointModulator m;
        m.noteOn();
        play (m, 1000);
        m.noteOff (false);
        const auto out = play (m, 44100 * 2);
        // At sample 1000 the attack is still running, yet the output jumps to the 0.5 of
        // breakpoint 3 and plays the last segment from there. That segment lasts 1 s, so sample
        // 44100 is its end at 0.
        CHECK (out[0] == Approx (0.5).margin (1e-12)); // the loop end's level
        CHECK (out[44100] == 0.0);
        CHECK (m.endIsReached());
        CHECK (m.isHolding());
    }

    SECTION ("note-off from the current level starts where the curve is")
    {
        BreakpointModulator m;
        m.noteOn();
        const auto before = play (m, 1000);
        // With true the release starts at the value last played instead of the loop end's level,
        // so there is no jump even in the middle of the attack.
        m.noteOff (true);
        CHECK (m.getSample() == Approx (before.back()).epsilon (1e-12));
    }

    SECTION ("a loop of one shared time holds the loop end's level")
    {
        BreakpointModulator m;
        setCurve (m, { { 0.0, 0.0 }, { 1.0, 1.0, 1.0, 5 }, { 1.0, 1.0, 1.0, 2 }, { 2.0, 0.0, 1.0, 2 } });
        // Breakpoints 1 and 2 are both at 1 s, so the loop has no length and there is no segment
        // to repeat. The modulator has to stay on the level, neither going round without producing
        // samples nor running on to the breakpoint at 2 s.
        m.setLoopStartIndex (1);
        m.setLoopEndIndex (2);
        m.setLoopMode (true);
        m.noteOn();
        const auto out = play (m, 44100 * 3);
        CHECK (out[44100] == 1.0);
        CHECK (out[44100 * 2] == 1.0);
        CHECK (out.back() == 1.0);

        // The same holds when the approach is a straight line instead of a curve. The new noteOn
        // starts again from the first breakpoint.
        m.setBreakpointShape (1, 2);
        m.noteOn();
        const auto ramp = play (m, 44100 * 3);
        CHECK (ramp.back() == 1.0);
    }

    SECTION ("a segment shorter than one sample is passed over with its end level")
    {
        BreakpointModulator m;
        // At 1000 Hz the segments are 10, 0.01 and 9.99 samples long. The middle one still takes a
        // sample of its own, so the last ramp starts at sample 11 instead of 10: sample 12 is 0.45
        // and the end arrives at 21.
        setCurve (m, { { 0.0, 0.0 }, { 0.01, 1.0, 1.0, 2 }, { 0.01001, 0.5, 1.0, 5 }, { 0.02, 0.0, 1.0, 2 } }, 1000.0);
        m.noteOn();
        const auto out = play (m, 30);
        CHECK (out[9] == Approx (0.9));
        CHECK (out[10] == 0.5); // the short segment's one sample, at its end level
        CHECK (out[11] == 0.5);
        CHECK (out[12] == Approx (0.45));
        CHECK (out[21] == 0.0);
    }

    SECTION ("simultaneous breakpoints make a step to the last of them")
    {
        BreakpointModulator m;
        // Unlike a very short segment, breakpoints at the same time take no sample at all. The 0.9
        // in the middle never appears and the output goes from 0.0 straight to 0.3.
        setCurve (m,
                  { { 0.0, 0.0 }, { 0.01, 0.0, 1.0, 2 }, { 0.01, 0.9, 1.0, 1 }, { 0.01, 0.3, 1.0, 1 }, { 0.02, 0.3 } },
                  1000.0);
        m.noteOn();
        const auto out = play (m, 12);
        CHECK (out[9] == 0.0);
        CHECK (out[10] == 0.3);
    }
}

TEST_CASE ("Slaves share the breakpoints and play on their own", "[dravo][modulator]")
{
    BreakpointModulator master;
    // Held by pointer so that it can be destroyed before its master further down. The null pointer
    // and the master itself, added next, must have no effect on what follows.
    auto slave = std::make_unique<BreakpointModulator>();
    master.addSlave (slave.get());
    master.addSlave (nullptr);
    master.addSlave (&master);

    master.setBreakpointLevel (1, 0.75);
    CHECK (slave->getBreakpointLevel (1) == 0.75);
    // The list is common to both sides, so an edit through the slave also changes the master: the
    // count goes from 5 to 6 and breakpoint 1 is now the new one at 0.25 s.
    slave->insertBreakpoint (0.25, 0.1, 2, 1.0);
    CHECK (master.getNumBreakpoints() == 6);

    master.noteOn();
    play (master, 30000);
    // The position belongs to each modulator. The master is 30000 samples into its curve, and the
    // slave's note starts at level 0.0 without moving it.
    slave->noteOn();
    CHECK (slave->getSample() == 0.0);
    CHECK (master.getSample() != 0.0);

    // The time scale of the shared settings reaches the slave's factor.
    master.setTimeScale (2.0);
    slave->noteOn();
    const auto out = play (*slave, 22051);
    CHECK (out[22050] == Approx (0.1).margin (1e-12)); // 0.25 s doubled

    // A slave that goes first leaves the master working; a master that goes first leaves the slave
    // with the shared curve.
    slave.reset();
    // A new time scale is passed on to the slaves, so this call would reach into the destroyed one
    // if its destructor had not removed it from the master.
    master.setTimeScale (1.0);
    auto master2 = std::make_unique<BreakpointModulator>();
    BreakpointModulator slave2;
    master2->addSlave (&slave2);
    master2.reset();
    // The opposite order: the shared curve has to outlive the master, since the slave still reads
    // and changes it.
    slave2.setTimeScale (3.0);
    CHECK (slave2.getNumBreakpoints() == 5);

    // Copying takes the playing state and the curve, not the scales.
    BreakpointModulator copy;
    copy.setTimeScale (0.5);
    copy.copyDataFrom (master);
    CHECK (copy.getNumBreakpoints() == 6);
    CHECK (copy.getTimeScale() == 0.5);
    // The running segment is copied as it stands, so the next samples agree although the two time
    // scales are 0.5 and 1.0.
    CHECK (copy.getSample() == master.getSample());
}

TEST_CASE ("The rendered curve spans the buffer", "[dravo][modulator]")
{
    BreakpointModulator m;
    std::vector<double> buffer (3000, -9.0);
    // The curve lasts 3 s and is spread over the buffer, here 1000 entries per second, so index
    // 500 is the peak at 0.5 s. The loop has to be off while the whole curve is rendered,
    // otherwise the part after 2 s would never appear; the caller's setting comes back afterwards.
    m.fillBufferWithEnvelope (buffer.data(), 3000, false);
    CHECK (buffer[0] == 0.0);
    CHECK (buffer[500] == Approx (1.0));
    CHECK (buffer[1000] == Approx (0.5));
    CHECK (buffer[2999] == Approx (0.0).margin (1e-3));
    CHECK (m.getLoopMode()); // restored

    m.fillBufferWithEnvelope (buffer.data(), 1000, true);
    CHECK (buffer[0] == Approx (0.5));
    CHECK (buffer[999] == Approx (0.5));

    // A loop of simultaneous points: the loop end's level; a curve without duration: its end level.
    BreakpointModulator flat;
    flat.initialize();
    REQUIRE (flat.insertBreakpoint (0.0, 0.375, 2, 1.0) == 1);
    // The breakpoints are now at 0.0, 0.0 and 1.0. With the loop end on index 1 the loop has no
    // duration to spread over the buffer, and the end level 0.375 fills it. Moving the last
    // breakpoint to 0.0 below does the same to the whole curve, which then gives 0.125.
    flat.setBreakpointLevel (2, 0.125);
    REQUIRE (flat.setLoopEndIndex (1));
    flat.fillBufferWithEnvelope (buffer.data(), 16, true);
    CHECK (buffer[0] == 0.375);
    CHECK (buffer[15] == 0.375);
    flat.setBreakpointTime (2, 0.0);
    flat.fillBufferWithEnvelope (buffer.data(), 16, false);
    CHECK (buffer[0] == 0.125);
    CHECK (buffer[15] == 0.125);

    // Nothing is written for a null buffer or a length below 1.
    buffer.assign (4, -9.0);
    m.fillBufferWithEnvelope (buffer.data(), 0, false);
    m.fillBufferWithEnvelope (nullptr, 10, false);
    CHECK (buffer[0] == -9.0);
}

TEST_CASE ("Hostile settings leave the modulator finite and within its levels", "[dravo][modulator]")
{
    BreakpointModulator m;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();

    // Non-finite values are refused everywhere.
    for (double bad : { nan, inf, -inf })
    {
        CHECK (m.insertBreakpoint (bad, 0.5) == -1);
        CHECK (m.insertBreakpoint (1.5, bad) == -1);
        CHECK_FALSE (m.modifyBreakpoint (1, bad, 0.5, 2, 1.0));
        CHECK_FALSE (m.setBreakpointTime (1, bad));
        CHECK_FALSE (m.setBreakpointLevel (1, bad));
        CHECK_FALSE (m.setBreakpointShapeAmount (1, bad));
        // These setters return nothing, so a refusal shows in the getters after the loop, which
        // must still give the values from before.
        m.setTimeScale (bad);
        m.setTimeScaleByKey (bad);
        m.setDepth (bad);
        m.setBeatsPerMinute (bad);
        m.setSampleRate (bad);
    }

    CHECK (m.getTimeScale() == 1.0);
    CHECK (m.getTimeScaleByKey() == 0.0);
    CHECK (m.getDepth() == 1.0);
    CHECK (m.getBreakpointTime (1) == 0.5);

    // Huge shape amounts, segments beyond a 32-bit count, extreme depths.
    m.setBreakpointShapeAmount (1, 400.0);
    m.setBreakpointShape (2, 6);
    // 0.01 raised to 400 or to 1.0e6 is too small for a double and becomes 0. The exponential
    // shapes therefore have to cope with a base of 0, where a plain quotient or logarithm would
    // give infinities or NaN.
    m.setBreakpointShapeAmount (2, 1.0e6);
    m.setBreakpointTime (4, 1.0e12);
    m.setDepth (1.0e6);
    m.setDepthByKey (1.0e5);
    m.setTimeScaleByVel (1.0e6);

    std::mt19937 random (11);
    std::uniform_real_distribution<double> unit (0.0, 1.0);

    for (int round = 0; round < 200; ++round)
    {
        const int n = m.getNumBreakpoints();
        // The index is drawn from the current count, because insertions and removals change the
        // length of the list. The results of the edits are ignored: a refused edit, such as
        // removing an end, is as valid here as one that works.
        const int i = (int) (unit (random) * n);

        switch (round % 7)
        {
            case 0:
                // Levels between -2000 and 2000 go beyond the allowed range on both sides, and the
                // amounts reach 300.
                m.insertBreakpoint (
                    unit (random) * 4.0, unit (random) * 4000.0 - 2000.0, 1 + round % 9, 0.01 + unit (random) * 300.0);
                break;
            case 1:
                m.removeBreakpoint (i);
                break;
            case 2:
                m.setBreakpointTime (i, m.getBreakpointTime (std::max (0, i - 1)));
                break; // simultaneous
            case 3:
                m.setLoopStartIndex (i);
                // The end is either i or i + 1, so it is sometimes equal to the start and has to
                // be refused.
                m.setLoopEndIndex (i + (round % 2));
                break;
            case 4:
                // Keys run from -30 to 169, outside the MIDI range at both ends, and feed the
                // extreme key and velocity scales set above.
                m.noteOn (round % 3 == 0, (int) (unit (random) * 200) - 30, (int) (unit (random) * 127));
                break;
            case 5:
                m.noteOff (round % 2 == 0);
                break;
            default:
                m.setEditMode (1 + round % 2);
                m.modifyBreakpoint (i, unit (random) * 3.0, unit (random), 0, 0.0);
                break;
        }

        // 200 samples follow each edit, so most changes meet a segment that is still playing and
        // whose breakpoints may just have moved or gone.
        for (int k = 0; k < 200; ++k)
        {
            const double y = m.getSample();
            REQUIRE (std::isfinite (y));
            // The depth of 1.0e6 would carry a level of 1 far outside, so the output has to be
            // limited after the depth is applied. The margin covers rounding.
            REQUIRE (y >= -1000.000001);
            REQUIRE (y <= 1000.000001);
        }
    }

    std::vector<double> buffer (64);
    for (bool onlyLoop : { false, true })
    {
        m.fillBufferWithEnvelope (buffer.data(), 64, onlyLoop);

        for (double y : buffer)
            REQUIRE (std::isfinite (y));
    }
}

//==============================================================================
TEST_CASE ("Envelope constants and edge cases", "[dravo][envelope]")
{
    Dravo::AnalogEnvelope analog;
    // The increment is 1000 / 44100, the milliseconds per sample. The coefficients are 1 -
    // exp(-increment / time): 0.2029 belongs to 0.1 ms and 0.8964 to 0.01 ms. An attack time of 0
    // gives exactly 1, so the peak is reached in one sample.
    CHECK (analog.getTimeIncrement() == Approx (0.022675736961451247).epsilon (1e-15));
    CHECK (analog.getAttackCoefficient() == 1.0);
    CHECK (analog.getDecayCoefficient() == Approx (0.2028858370541874).epsilon (1e-13));
    CHECK (analog.getReleaseCoefficient() == Approx (0.8964368488331759).epsilon (1e-13));
    CHECK (analog.endIsReached());

    Dravo::DecayEnvelope decay;
    CHECK (decay.getCoefficient() == Approx (0.999886627742313).epsilon (1e-14));
    CHECK (decay.getCoefficient() == Approx (std::exp (-1.0 / 8820.0)).epsilon (1e-15));

    Dravo::SlewRateLimiter slew;
    // Here the coefficient is the share of the old output that is kept, exp(-1 / samples), the
    // reverse of the analog envelope's. 441 samples (10 ms) and 4410 samples (100 ms) give these
    // two values, and the first step towards 1.0 is 1 minus the coefficient.
    CHECK (slew.getAttackCoefficient() == Approx (0.9977349953069204).epsilon (1e-15));
    CHECK (slew.getReleaseCoefficient() == Approx (0.9997732683378947).epsilon (1e-15));
    CHECK (slew.getSample (1.0) == Approx (1.0 - 0.9977349953069204).epsilon (1e-12));

    // Both times 0: the output is the input.
    slew.setAttackTime (0.0);
    slew.setReleaseTime (0.0);

    for (double x : { 0.3, -0.7, 1.0e-30, 12345.678 })
        CHECK (slew.getSample (x) == x);

    // Refused values.
    slew.setAttackTime (-1.0);
    slew.setAttackTime (std::numeric_limits<double>::quiet_NaN());
    // 0 is the coefficient for a time of 0, so neither the negative time nor the NaN replaced it.
    CHECK (slew.getAttackCoefficient() == 0.0);
    analog.setAttack (std::numeric_limits<double>::quiet_NaN());
    analog.setTimeScale (std::numeric_limits<double>::quiet_NaN());
    CHECK (analog.getAttack() == 0.0);
    CHECK (analog.getTimeIncrement() == Approx (0.022675736961451247).epsilon (1e-15));
}

TEST_CASE ("The analog envelope moves one pole per stage", "[dravo][envelope]")
{
    Dravo::AnalogEnvelope env;
    env.setAttack (10.0);
    env.setHold (5.0);
    env.setDecay (20.0);
    env.setRelease (30.0);
    const double c = env.getAttackCoefficient();
    CHECK (c == Approx (1.0 - std::exp (-1.0 / 441.0)).epsilon (1e-14));

    env.noteOn();

    // Attack: 1 - (1 - c)^n of the peak during the attack's 441 samples.
    for (int n = 1; n <= 400; ++n)
    {
        const double y = env.getSample();
        // Each sample covers the fraction c of the distance to the peak, so the first is c and not
        // 0. The set time is a time constant: after the attack's 441 samples the output is near
        // 0.63, not 1. The loop ends at 400, before the stage changes.
        REQUIRE (y == Approx (1.0 - std::pow (1.0 - c, n)).margin (1e-12));
    }

    // Hold (5 ms, 220 samples): the level stays; then the decay moves towards the sustain.
    for (int n = 0; n < 100; ++n)
        env.getSample();

    // 500 samples have passed, and the hold lasts from about 441 to 661. The level kept here is
    // where the attack ended, about 0.63.
    const double peak = env.getCurrentOutput();
    CHECK (env.getSample() == peak);

    // One second is about 50 decay time constants, so what is left of the distance to the sustain
    // is far below the margin.
    for (int i = 0; i < 44100; ++i)
        env.getSample();

    CHECK (env.getCurrentOutput() == Approx (0.5).margin (1e-9));
    CHECK_FALSE (env.endIsReached());

    // Note-off in the attack jumps to the release all the same.
    env.noteOn();
    env.getSample();
    env.noteOff();
    // Times count in milliseconds. Attack, hold and decay sum to 10 + 5 + 20 = 35, the start of
    // the release, and the increment suggests how note-off places the clock just behind that
    // border, whatever stage was playing.
    CHECK (env.getCurrentTime() == Approx (35.0 + env.getTimeIncrement()));

    for (int i = 0; i < 4 * 44100; ++i)
        env.getSample();

    CHECK (env.endIsReached());
    // Four seconds are about 133 release time constants, which alone would leave a value near
    // 1e-58. An exact 0.0 therefore needs the envelope to cut the tail off.
    CHECK (env.getCurrentOutput() == 0.0); // no denormal tail
}

TEST_CASE ("The decay envelope starts at 1 or sums to 1", "[dravo][envelope]")
{
    Dravo::DecayEnvelope env;
    env.setDecayTimeConstant (5.0);
    env.trigger();
    CHECK (env.getSample() == Approx (1.0).epsilon (1e-15));

    env.setNormalizeSum (true);
    env.trigger();
    // Without the setting the samples sum to 1 / (1 - c), about 221 for 5 ms. Scaling by 1 - c
    // makes the sum 1 and the first sample about 0.0045. The 44100 samples span 200 time
    // constants, so the missing rest does not show.
    double sum = 0.0;

    for (int i = 0; i < 44100; ++i)
        sum += env.getSample();

    CHECK (sum == Approx (1.0).epsilon (1e-9));
    CHECK (env.endIsReached (1e-12));

    env.setDecayTimeConstant (0.0005); // refused
    // 220.5 samples are the earlier 5 ms, so the refused time left the coefficient as it was.
    CHECK (env.getCoefficient() == Approx (std::exp (-1.0 / 220.5)).epsilon (1e-15));
}

TEST_CASE ("The envelope generator is an ADSR held by its loop", "[dravo][envelope]")
{
    Dravo::EnvelopeGenerator env;
    CHECK (env.getBreakpointTime (1) == 0.25);
    env.noteOn();
    const auto out = play (env, 44100 * 3);
    // The peak is at 0.25 s, sample 11025, earlier than in the plain modulator. From 1 s on the
    // loop holds 0.5 until note-off, well past the point where the curve would otherwise have
    // ended.
    CHECK (out[11025] == Approx (1.0).epsilon (1e-12));
    CHECK (out[44100] == 0.5);
    CHECK (out[88200] == 0.5);
    CHECK (out.back() == 0.5);

    env.noteOff();
    const auto release = play (env, 44101);
    CHECK (release[0] == Approx (0.5).epsilon (1e-12));
    CHECK (release[44100] == 0.0);
    CHECK (env.endIsReached());
}
