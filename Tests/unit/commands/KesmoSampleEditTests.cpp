/*
 * Drives the wave editor's actions against a real zone and checks the resulting record, the return
 * value of perform and, for some actions, the listener calls. EditFixture sets up one zone, and
 * most cases come from tables that give the state before, the action and the state expected after.
 * Direct calls to perform and undo test an action alone, while the calls through kesmo test its
 * place in the undo history. Byte snapshots of the zone show that a refused action wrote nothing
 * and that undo put the old record back. The last tests delete and replace zones, because an
 * action finds its zone by program and zone index at the time it runs.
 */
#include <catch2/catch.hpp>

#include "CommandTestSupport.h"
#include "KesmoSampleEdit.h"

#include <array>
#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

namespace
{
using Make = std::function<ActionBase*(Kesmo*)>;

/** A processor whose program 0 holds one mono zone of n frames (none for n = 0). */
struct EditFixture : public CommandTest::Processor
{
    // The zone has to be added before it can be reached as pzones[0]. With 0 frames it stays
    // without a wave, which the "no samples" rows rely on.
    explicit EditFixture (int frames = 1000, bool undoOn = true) : CommandTest::Processor (undoOn)
    {
        auto& program = kesmo.programs[0];
        program.add_zone();

        if (frames > 0)
        {
            // A loop end is one past the last frame of the loop, so a loop to the end of a
            // 1000-frame wave has loop_end 1000, not 999.
            program.pzones[0].alloc_wave (1, frames, true);
            program.pzones[0].loop_end = frames;
        }
    }

    KESMO_ZONE& zone() { return kesmo.programs[0].pzones[0]; }

    /** Runs the action's perform on its own, outside the undo history. */
    bool perform (ActionBase* action)
    {
        // Takes ownership, so the action is deleted even if perform throws. The action is gone on
        // return, so this suits only checks that need no undo, and each call needs a new object.
        const std::unique_ptr<ActionBase> owned (action);
        return owned->perform();
    }

    // Sets the count and that many positions, in the order given and without sorting or limiting
    // them. Slots past the count keep their old values. The list must fit in cue_pos; the longest
    // used here has 128 entries.
    void setSlices (std::vector<int> positions)
    {
        zone().num_cues = (int) positions.size();

        for (size_t i = 0; i < positions.size(); ++i)
            zone().cue_pos[i] = positions[i];
    }

    // The two pointers select the vector's range constructor, since a pointer is not an int.
    // num_cues must be a real count from 0 up to the slots in cue_pos, so a test that stores a raw
    // count such as -7 must compare snapshots instead.
    std::vector<int> slices() { return { zone().cue_pos, zone().cue_pos + zone().num_cues }; }
};

using Record = std::array<unsigned char, sizeof (KESMO_ZONE)>;

// Copies the record byte for byte, so a comparison covers fields that no test names. Equality is
// stricter than comparing values: pointers count by address, and 0.0 and -0.0 differ.
Record snapshot (const KESMO_ZONE& z)
{
    Record r;
    std::memcpy (r.data(), &z, sizeof (KESMO_ZONE));
    return r;
}

// Stands for an action class in the table below, so that a row is plain data and the action is
// built only once the fixture exists.
enum class View
{
    change,
    zoomTo,
    zoomIn,
    zoomOut,
    zoomFull,
    zoomSelection,
    zoomInAt,
    zoomOutAt,
    forward,
    backward,
    toStart,
    toEnd
};

// The meaning of a and b depends on kind: offset and length for change and zoomTo, a position for
// the two "at" kinds, a flag for forward and backward, and nothing for the rest. The caller owns
// the result.
ActionBase* makeView (Kesmo* k, View kind, double a, double b)
{
    switch (kind)
    {
        case View::change:
            return new ActionViewChange (k, 0, 0, a, b);
        case View::zoomTo:
            return new ActionZoomTo (k, 0, 0, a, b);
        case View::zoomIn:
            return new ActionZoomIn (k, 0, 0);
        case View::zoomOut:
            return new ActionZoomOut (k, 0, 0);
        case View::zoomFull:
            return new ActionZoomOutFull (k, 0, 0);
        case View::zoomSelection:
            return new ActionZoomSelection (k, 0, 0);
        case View::zoomInAt:
            return new ActionZoomInAtPosition (k, 0, 0, a);
        case View::zoomOutAt:
            return new ActionZoomOutAtPosition (k, 0, 0, a);
        case View::forward:
            // Any a other than 0 turns the flag on. In the table this shortens the step from 1/64
            // to 1/256.
            return new ActionViewForward (k, 0, 0, a != 0.0);
        case View::backward:
            return new ActionViewBackward (k, 0, 0, a != 0.0);
        case View::toStart:
            return new ActionScrollToStart (k, 0, 0);
        case View::toEnd:
            return new ActionScrollToEnd (k, 0, 0);
    }

    // Not reached for the enumerators above. Leaving out a default case lets a compiler warn when
    // a new enumerator is not handled.
    return nullptr;
}
} // namespace

//==================================================================================================
TEST_CASE ("View actions limit the view to the wave", "[commands][sampleedit]")
{
    // Holds the zone's view and selection before the action, the action with its two arguments,
    // and the view expected after it. The field changes is the expected return value of perform
    // and also decides whether a listener call is expected.
    struct Case
    {
        const char* what;
        int frames;
        double viewOffset, viewLength, selectOffset, selectLength;
        View kind;
        double a, b;
        bool changes;
        double offset, length;
    };

    // GENERATE_COPY is needed because the rows use this local variable, which plain GENERATE does
    // not capture. The whole test body runs again from the top for each row.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The position of the "at" kinds is measured within the view, and that point stays in place:
    // zooming out at 1 from 0.5..0.75 keeps 0.75 as the right edge and gives 0.25..0.75. A view
    // past the end keeps its length and moves back, so 0.9 with length 0.5 becomes 0.5. The
    // shortest view is one sample, 0.01 for 100 frames. A selection of 0.0005 is half a sample of
    // 1000 and counts as none.
    const auto c = GENERATE_COPY (
        Case { "zoom in, whole view, no selection", 1000, 0, 1, 0, 0, View::zoomIn, 0, 0, true, 0.25, 0.5 },
        Case { "zoom in on a selection at 0.1", 1000, 0, 1, 0.1, 0.2, View::zoomIn, 0, 0, true, 0, 0.5 },
        Case { "zoom out, no selection", 1000, 0.25, 0.25, 0, 0, View::zoomOut, 0, 0, true, 0.125, 0.5 },
        Case {
            "zoom out around the selection centre", 1000, 0.25, 0.25, 0.5, 0.2, View::zoomOut, 0, 0, true, 0.1, 0.5 },
        Case { "zoom out of the whole wave", 1000, 0, 1, 0, 0, View::zoomOut, 0, 0, false, 0, 1 },
        Case { "zoom in at 0.5", 1000, 0, 1, 0, 0, View::zoomInAt, 0.5, 0, true, 0.25, 0.5 },
        Case { "zoom in at 0", 1000, 0.5, 0.5, 0, 0, View::zoomInAt, 0, 0, true, 0.5, 0.25 },
        Case { "zoom out at 1", 1000, 0.5, 0.25, 0, 0, View::zoomOutAt, 1, 0, true, 0.25, 0.5 },
        Case { "view change past the end", 1000, 0, 1, 0, 0, View::change, 0.9, 0.5, true, 0.5, 0.5 },
        Case { "view change to length 0", 100, 0, 1, 0, 0, View::change, 0, 0, true, 0, 0.01 },
        Case { "zoom to", 1000, 0, 1, 0, 0, View::zoomTo, 0.2, 0.3, true, 0.2, 0.3 },
        Case { "view change to the same view", 1000, 0.2, 0.3, 0, 0, View::change, 0.2, 0.3, false, 0.2, 0.3 },
        Case { "view change with a NaN offset", 1000, 0, 1, 0, 0, View::change, nan, 0.5, false, 0, 1 },
        Case { "view change with a NaN length", 1000, 0, 1, 0, 0, View::change, 0, nan, false, 0, 1 },
        Case { "whole wave", 1000, 0.25, 0.5, 0, 0, View::zoomFull, 0, 0, true, 0, 1 },
        Case { "whole wave when shown", 1000, 0, 1, 0, 0, View::zoomFull, 0, 0, false, 0, 1 },
        Case { "zoom selection", 1000, 0, 1, 0.2, 0.3, View::zoomSelection, 0, 0, true, 0.2, 0.3 },
        Case { "zoom selection without one", 1000, 0, 1, 0.2, 0.0005, View::zoomSelection, 0, 0, false, 0, 1 },
        Case { "zoom selection from a file", 1000, 0, 1, -0.5, 3, View::zoomSelection, 0, 0, true, 0, 1 },
        Case { "forward", 1000, 0, 0.5, 0, 0, View::forward, 0, 0, true, 1.0 / 64, 0.5 },
        Case { "forward smooth", 1000, 0, 0.5, 0, 0, View::forward, 1, 0, true, 1.0 / 256, 0.5 },
        Case { "forward at the end", 1000, 0.5, 0.5, 0, 0, View::forward, 0, 0, false, 0.5, 0.5 },
        Case { "backward to the start", 1000, 0.01, 0.5, 0, 0, View::backward, 0, 0, true, 0, 0.5 },
        Case { "backward at the start", 1000, 0, 0.5, 0, 0, View::backward, 0, 0, false, 0, 0.5 },
        Case { "to start", 1000, 0.3, 0.5, 0, 0, View::toStart, 0, 0, true, 0, 0.5 },
        Case { "to end", 1000, 0.3, 0.5, 0, 0, View::toEnd, 0, 0, true, 0.5, 0.5 },
        Case { "to start, whole wave", 1000, 0, 1, 0, 0, View::toStart, 0, 0, false, 0, 1 },
        Case { "to end, whole wave", 1000, 0, 1, 0, 0, View::toEnd, 0, 0, false, 0, 1 },
        Case { "forward from a file's view", 1000, 0.9, 2, 0, 0, View::forward, 0, 0, true, 0, 2 },
        Case { "zoom in, no samples", 0, 0, 1, 0, 0, View::zoomIn, 0, 0, false, 0, 1 },
        Case { "view change, no samples", 0, 0, 1, 0, 0, View::change, 0.5, 0.1, false, 0, 1 },
        Case { "whole wave, no samples", 0, 0.2, 0.3, 0, 0, View::zoomFull, 0, 0, false, 0.2, 0.3 },
        Case { "to end, no samples", 0, 0, 0.5, 0, 0, View::toEnd, 0, 0, false, 0, 0.5 });

    // Adds the row's name to a failure message, as all rows share the same checks.
    INFO (c.what);
    EditFixture f (c.frames);
    auto& z = f.zone();
    z.view_offset = c.viewOffset;
    z.view_length = c.viewLength;
    z.select_offset = c.selectOffset;
    z.select_length = c.selectLength;
    const auto before = snapshot (z);

    // The action is held here and not passed to f.perform, because undo needs the state that
    // perform saved in it.
    std::unique_ptr<ActionBase> action (makeView (&f.kesmo, c.kind, c.a, c.b));
    CommandTest::DepthListener depth (f.kesmo);
    f.kesmo.addKesmoListener (&depth);
    CHECK (action->perform() == c.changes);
    // Approx scales its tolerance with the expected value, which leaves none for an expected 0.
    // The margin adds a fixed one for those rows.
    CHECK (z.view_offset == Approx (c.offset).margin (1e-12));
    CHECK (z.view_length == Approx (c.length).margin (1e-12));
    // The listener stores one depth per call, and 0 means the call came outside a pause. The
    // parentheses build a vector of one or no zeros; braces would make the two numbers its
    // elements.
    CHECK (depth.depths == std::vector<int> (c.changes ? 1 : 0, 0));

    if (c.changes)
    {
        // Undo writes the saved view back, limited to 0..1, and always notifies.
        CHECK (action->undo());
        CHECK (z.view_offset == juce::jlimit (0.0, 1.0, c.viewOffset));
        // These four kinds move the offset and leave the length alone, even a length from a file
        // that is out of range. After "forward from a file's view" undo limits the offset but the
        // length is still 2, where other kinds would limit it to 1.
        const bool offsetOnly =
            c.kind == View::forward || c.kind == View::backward || c.kind == View::toStart || c.kind == View::toEnd;
        CHECK (z.view_length == (offsetOnly ? c.viewLength : juce::jlimit (0.0, 1.0, c.viewLength)));
        // The second entry comes from undo, which notifies once, also outside a pause.
        CHECK (depth.depths == std::vector<int> { 0, 0 });
    }
    else
    {
        CHECK (snapshot (z) == before);
    }

    // The fixture outlives the listener, which is destroyed first as the later local, so it has to
    // be taken off the list before the test ends.
    f.kesmo.removeKesmoListener (&depth);
}

// With 1000 frames one sample is 0.001 of the wave. Halving from 1 meets that limit at the tenth
// step, as 1/1024 is shorter than a sample. From there only the offset still moves, until the view
// touches the end and perform returns false.
TEST_CASE ("Repeated zoom in stops at one sample and then walks to the end", "[commands][sampleedit]")
{
    EditFixture f (1000);
    auto& z = f.zone();
    int steps = 0;

    while (f.perform (new ActionZoomIn (&f.kesmo, 0, 0)))
    {
        // Ends the test if perform never returns false, which would otherwise loop forever.
        REQUIRE (++steps < 5000);
        CHECK (z.view_length >= 0.001);
        // The sum of two rounded doubles can land just above 1, so a tiny excess is allowed.
        CHECK (z.view_offset + z.view_length <= 1.0 + 1e-12);
    }

    // An exact comparison works because the length is set to the limit itself and not reached by
    // halving. The offset is a sum of many small steps and needs Approx.
    CHECK (z.view_length == 0.001);
    CHECK (z.view_offset == Approx (0.999));
    CHECK (steps > 1000); // half a sample per step over most of the wave
}

//==================================================================================================
TEST_CASE ("The selection action limits offset and length separately", "[commands][sampleedit]")
{
    // Lists the stored selection, the requested one, the expected return value and the selection
    // expected afterwards.
    struct Case
    {
        const char* what;
        double offset, length;
        int mode;
        double newOffset, newLength;
        int newMode;
        bool changes;
        double expOffset, expLength;
        int expMode;
    };

    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Offset and length are each limited to 0..1 on their own, so 0.8 with length 0.5 is kept
    // although it reaches 1.3; a view would be moved back. A mode above 2 is stored as 2. "mode 7
    // again" still counts as a change, since the request of 7 differs from the stored 2 before it
    // is limited. A NaN in either value refuses the whole request.
    const auto c = GENERATE_COPY (Case { "select all, mode 1", 0.2, 0.3, 0, 0, 1, 1, true, 0, 1, 1 },
                                  Case { "a new selection", 0.25, 0.5, 0, 0.5, 0.25, 0, true, 0.5, 0.25, 0 },
                                  Case { "the same selection", 0.25, 0.5, 0, 0.25, 0.5, 0, false, 0.25, 0.5, 0 },
                                  Case { "limited", 0.25, 0.5, 0, -0.1, 1.5, 0, true, 0, 1, 0 },
                                  Case { "mode 7", 0.25, 0.5, 0, 0.25, 0.5, 7, true, 0.25, 0.5, 2 },
                                  Case { "mode 7 again", 0.25, 0.5, 2, 0.25, 0.5, 7, true, 0.25, 0.5, 2 },
                                  Case { "past the end", 0, 0, 0, 0.8, 0.5, 0, true, 0.8, 0.5, 0 },
                                  Case { "select none", 0.2, 0.3, 1, 0, 0, 1, true, 0, 0, 1 },
                                  Case { "NaN offset", 0.2, 0.3, 0, nan, 0.1, 0, false, 0.2, 0.3, 0 },
                                  Case { "NaN length", 0.2, 0.3, 0, 0.1, nan, 0, false, 0.2, 0.3, 0 });

    INFO (c.what);
    EditFixture f;
    auto& z = f.zone();
    z.select_offset = c.offset;
    z.select_length = c.length;
    z.select_mode = c.mode;

    ActionEditSelect action (&f.kesmo, 0, 0, c.newOffset, c.newLength, c.newMode);
    CHECK (action.perform() == c.changes);
    CHECK (z.select_offset == c.expOffset);
    CHECK (z.select_length == c.expLength);
    CHECK (z.select_mode == c.expMode);

    // These starting values are all in range, so undo must give them back exactly.
    if (c.changes)
    {
        CHECK (action.undo());
        CHECK (z.select_offset == c.offset);
        CHECK (z.select_length == c.length);
        CHECK (z.select_mode == c.mode);
    }
}

TEST_CASE ("Loop actions keep the loop in the wave and in order", "[commands][sampleedit]")
{
    // Unscoped, so that the rows can use the bare names. Enumerators are constants and need no
    // capture, which is why plain GENERATE is enough here.
    enum Kind
    {
        start,
        end,
        selection
    };

    // The loop after undo has its own fields because undo limits what it writes back: a stored
    // loop of 0..0 in a wave with samples returns as 0..1.
    struct Case
    {
        const char* what;
        int frames, mode, loopStart, loopEnd;
        Kind kind;
        int sample;
        double selectOffset, selectLength;
        bool changes;
        int expMode, expStart, expEnd, undoStart, undoEnd;
    };

    // A start is limited to the last frame and an end to the frame count, then the two are swapped
    // if out of order. INT_MAX becomes 999 and, with the old end 200, gives 200..999. On the
    // one-shot zone the empty loop first counts as 0..1, so start 300 gives 1..300, and mode 0
    // becomes 1 while mode 2 stays. Setting a start or end returns true even when nothing differs;
    // only a missing selection or wave refuses the selection kind.
    const auto c =
        GENERATE (Case { "start on a one-shot zone", 1000, 0, 0, 0, start, 300, 0, 0, true, 1, 1, 300, 0, 1 },
                  Case { "start past the end", 1000, 1, 100, 200, start, 500, 0, 0, true, 1, 200, 500, 100, 200 },
                  Case { "end below the start", 1000, 1, 100, 200, end, 50, 0, 0, true, 1, 50, 100, 100, 200 },
                  Case { "end past the wave", 1000, 2, 100, 200, end, 5000, 0, 0, true, 2, 100, 1000, 100, 200 },
                  Case { "negative start", 1000, 1, 100, 200, start, -5, 0, 0, true, 1, 0, 200, 100, 200 },
                  Case { "huge start", 1000, 1, 100, 200, start, INT_MAX, 0, 0, true, 1, 200, 999, 100, 200 },
                  Case { "the same start", 1000, 1, 100, 200, start, 100, 0, 0, true, 1, 100, 200, 100, 200 },
                  Case { "selection 100..199", 1000, 0, 0, 0, selection, 0, 0.1, 0.1, true, 1, 100, 200, 0, 1 },
                  Case { "no selection", 1000, 0, 0, 0, selection, 0, 0.1, 0, false, 0, 0, 0, 0, 0 },
                  Case { "selection to the end", 1000, 1, 0, 10, selection, 0, 0.5, 0.9, true, 1, 500, 1000, 0, 10 },
                  Case { "start, no samples", 0, 0, 0, 0, start, 300, 0, 0, true, 1, 0, 0, 0, 0 },
                  Case { "end, no samples", 0, 0, 0, 0, end, 300, 0, 0, true, 1, 0, 0, 0, 0 },
                  Case { "selection, no samples", 0, 0, 0, 0, selection, 0, 0, 1, false, 0, 0, 0, 0, 0 });

    INFO (c.what);
    EditFixture f (c.frames);
    auto& z = f.zone();
    z.loop_mode = c.mode;
    z.loop_start = c.loopStart;
    z.loop_end = c.loopEnd;
    z.select_offset = c.selectOffset;
    z.select_length = c.selectLength;
    const auto before = snapshot (z);

    std::unique_ptr<ActionBase> action;

    if (c.kind == start)
        action.reset (new ActionSetLoopStart (&f.kesmo, 0, 0, c.sample));
    else if (c.kind == end)
        action.reset (new ActionSetLoopEnd (&f.kesmo, 0, 0, c.sample));
    else
        action.reset (new ActionLoopSelection (&f.kesmo, 0, 0));

    CHECK (action->perform() == c.changes);
    CHECK (z.loop_mode == c.expMode);
    CHECK (z.loop_start == c.expStart);
    CHECK (z.loop_end == c.expEnd);

    // A refused action must leave the record as it was, and it has nothing to undo, so the row
    // ends here.
    if (! c.changes)
    {
        CHECK (snapshot (z) == before);
        return;
    }

    CommandTest::checkMarkersInWave (z);
    CHECK (action->undo());
    CHECK (z.loop_mode == c.mode);
    CHECK (z.loop_start == c.undoStart);
    CHECK (z.loop_end == c.undoEnd);
    CommandTest::checkMarkersInWave (z);
}

//==================================================================================================
TEST_CASE ("Slice actions", "[commands][sampleedit]")
{
    // The action is stored as a factory because the Kesmo it works on does not exist until the row
    // has been chosen. The field changes can be true while the slices stay the same, as when only
    // the key cents change.
    struct Case
    {
        const char* what;
        int frames;
        std::vector<int> slices;
        int keyCents, ticks;
        double selectOffset, selectLength;
        Make make;
        bool changes;
        std::vector<int> expSlices;
        int expKeyCents;
    };

    // The lists in these rows hold at most 128 slices. fixed256 asks for 256 slices of 1000 / 256
    // = 3 samples and gets the first 128 of them, 0 to 381.
    std::vector<int> full, fullInserted, fixed256;

    for (int i = 0; i < 128; ++i)
    {
        full.push_back (i * 2);
        fixed256.push_back (i * 3);
    }

    // Position 9 belongs between 8 at index 4 and 10 at index 5. The list is already full, so the
    // last slice, 254, drops out.
    fullInserted = full;
    fullInserted.insert (fullInserted.begin() + 5, 9);
    fullInserted.pop_back();

    const auto fixedSlices = [] (Kesmo* k) -> ActionBase* { return new ActionSliceFixed (k, 0, 0); };
    const auto insertAt = [] (int sample) -> Make
    {
        // The sample is captured by value, because the action is built long after insertAt has
        // returned.
        return [sample] (Kesmo* k) -> ActionBase* { return new ActionSliceInsertAt (k, 0, 0, sample); };
    };
    const auto move = [] (int index, int sample) -> Make
    {
        return [=] (Kesmo* k) -> ActionBase* { return new ActionSliceSetPosition (k, 0, 0, index, sample); };
    };
    const auto remove = [] (int index) -> Make
    {
        return [=] (Kesmo* k) -> ActionBase* { return new ActionSliceRemove (k, 0, 0, index); };
    };
    const Make removeSelected = [] (Kesmo* k) -> ActionBase* { return new ActionSliceRemoveFromSelection (k, 0, 0); };
    const Make insertSelected = [] (Kesmo* k) -> ActionBase* { return new ActionSliceInsertAtSelection (k, 0, 0); };
    const Make removeAll = [] (Kesmo* k) -> ActionBase* { return new ActionSliceRemoveAll (k, 0, 0); };

    // With more than one slice the key cents become 0; with one or none a 0 becomes 100 and
    // another value such as 50 is kept. Equal slices use whole-number steps, so 1000 / 3 gives 0,
    // 333, 666 and 50 samples in 100 parts give only zeros. An insert keeps the order and allows
    // duplicates, while a move does not sort. A position may equal the frame count. Removing by
    // selection takes its first sample but not its end: 200..299 drops 250 and keeps 300.
    const auto c = GENERATE_COPY (
        Case { "fixed by 4", 1000, {}, 100, 4, 0, 0, fixedSlices, true, { 0, 250, 500, 750 }, 0 },
        Case { "fixed by 3", 1000, {}, 100, 3, 0, 0, fixedSlices, true, { 0, 333, 666 }, 0 },
        Case { "fixed by 1, key cents 0", 1000, { 5, 6 }, 0, 1, 0, 0, fixedSlices, true, { 0 }, 100 },
        Case { "fixed by 1, key cents 50", 1000, { 5, 6 }, 50, 1, 0, 0, fixedSlices, true, { 0 }, 50 },
        Case { "fixed by 0", 1000, { 5, 6 }, 0, 0, 0, 0, fixedSlices, true, {}, 100 },
        Case { "fixed by -3", 1000, { 5, 6 }, 0, -3, 0, 0, fixedSlices, true, {}, 100 },
        Case { "fixed by 256", 1000, {}, 100, 256, 0, 0, fixedSlices, true, fixed256, 0 },
        Case { "fixed by 4, no samples", 0, {}, 100, 4, 0, 0, fixedSlices, true, { 0, 0, 0, 0 }, 0 },
        Case {
            "fixed, more ticks than samples", 50, {}, 100, 100, 0, 0, fixedSlices, true, std::vector<int> (100, 0), 0 },
        Case { "insert at 500", 1000, { 0, 250, 750 }, 100, 0, 0, 0, insertAt (500), true, { 0, 250, 500, 750 }, 0 },
        Case { "insert at 250", 1000, { 0, 250, 750 }, 100, 0, 0, 0, insertAt (250), true, { 0, 250, 250, 750 }, 0 },
        Case { "insert at 2000, no slices", 1000, {}, 100, 0, 0, 0, insertAt (2000), true, { 1000 }, 100 },
        Case { "insert at -5", 1000, { 10 }, 100, 0, 0, 0, insertAt (-5), true, { 0, 10 }, 0 },
        Case { "insert into a full list", 1000, full, 100, 0, 0, 0, insertAt (9), true, fullInserted, 0 },
        Case { "insert after a full list", 1000, full, 100, 0, 0, 0, insertAt (900), true, full, 0 },
        Case { "insert, no samples", 0, {}, 100, 0, 0, 0, insertAt (300), true, { 0 }, 100 },
        Case {
            "insert at the selection", 1000, { 0, 750 }, 100, 0, 0.3, 0.1, insertSelected, true, { 0, 300, 750 }, 0 },
        Case { "insert without a selection", 1000, { 0 }, 100, 0, 0.3, 0, insertSelected, false, { 0 }, 100 },
        Case { "move slice 1", 1000, { 0, 250, 500, 750 }, 0, 0, 0, 0, move (1, 900), true, { 0, 900, 500, 750 }, 0 },
        Case { "move past the end", 1000, { 0, 250 }, 0, 0, 0, 0, move (1, 1 << 30), true, { 0, 1000 }, 0 },
        Case {
            "move slice 4 of 4", 1000, { 0, 250, 500, 750 }, 0, 0, 0, 0, move (4, 1), false, { 0, 250, 500, 750 }, 0 },
        Case { "move slice -1", 1000, { 0, 250 }, 0, 0, 0, 0, move (-1, 1), false, { 0, 250 }, 0 },
        Case { "remove slice 0", 1000, { 0, 250 }, 0, 0, 0, 0, remove (0), true, { 250 }, 100 },
        Case { "remove slice 1 of 3", 1000, { 0, 250, 400 }, 100, 0, 0, 0, remove (1), true, { 0, 400 }, 0 },
        Case {
            "remove slice 4 of 4", 1000, { 0, 250, 500, 750 }, 0, 0, 0, 0, remove (4), false, { 0, 250, 500, 750 }, 0 },
        Case { "remove samples 200..299",
               1000,
               { 0, 250, 300, 500 },
               0,
               0,
               0.2,
               0.1,
               removeSelected,
               true,
               { 0, 300, 500 },
               0 },
        Case { "remove a selection's first sample",
               1000,
               { 0, 200, 200, 500 },
               0,
               0,
               0.2,
               0.1,
               removeSelected,
               true,
               { 0, 500 },
               0 },
        Case { "remove leaving one slice", 1000, { 250, 500 }, 0, 0, 0.2, 0.1, removeSelected, true, { 500 }, 100 },
        Case { "remove from no slices", 1000, {}, 0, 0, 0.2, 0.1, removeSelected, true, {}, 100 },
        Case { "remove without a selection", 1000, { 250 }, 0, 0, 0.2, 0, removeSelected, false, { 250 }, 0 },
        Case { "remove, no samples", 0, {}, 0, 0, 0.2, 0.5, removeSelected, false, {}, 0 },
        Case { "remove all", 1000, { 1, 2, 3, 4, 5 }, 0, 0, 0, 0, removeAll, true, {}, 100 });

    INFO (c.what);
    EditFixture f (c.frames);
    auto& z = f.zone();
    f.setSlices (c.slices);
    z.midi_keycents = c.keyCents;
    z.mp_num_ticks = c.ticks;
    z.select_offset = c.selectOffset;
    z.select_length = c.selectLength;
    // A marker value: slice actions must leave the loop mode alone, and a value other than the
    // usual 0 or 1 makes a stray write show up.
    z.loop_mode = 3;
    const auto before = snapshot (z);

    std::unique_ptr<ActionBase> action (c.make (&f.kesmo));
    CHECK (action->perform() == c.changes);
    CHECK (f.slices() == c.expSlices);
    CHECK (z.midi_keycents == c.expKeyCents);
    CHECK (z.loop_mode == 3);
    CommandTest::checkMarkersInWave (z);

    // One comparison serves both outcomes. After a change it checks that undo restored the record,
    // and after a refusal it checks that perform never touched it.
    if (c.changes)
        CHECK (action->undo());

    CHECK (snapshot (z) == before);
}

// Goes through the history and not through the action directly, so it also covers the path a
// user's undo takes. Emptying the list turns key cents 0 into 100, and undo has to bring back
// both.
TEST_CASE ("Remove all gives back the slices and key cents on undo", "[commands][sampleedit]")
{
    EditFixture f;
    f.setSlices ({ 10, 20, 30, 40, 50 });
    f.zone().midi_keycents = 0;
    f.kesmo.performAction (new ActionSliceRemoveAll (&f.kesmo, 0, 0), "remove all slices");
    CHECK (f.zone().num_cues == 0);
    CHECK (f.zone().midi_keycents == 100);
    f.kesmo.undo();
    CHECK (f.slices() == std::vector<int> { 10, 20, 30, 40, 50 });
    CHECK (f.zone().midi_keycents == 0);
}

TEST_CASE ("A slice count brought in from a file never indexes outside the slices", "[commands][sampleedit]")
{
    EditFixture f;
    // One count below zero, one just above the 128 slots and one far above. An action that trusted
    // the number would read or write outside cue_pos.
    const auto count = GENERATE (-7, 129, 100000);
    f.zone().num_cues = count;
    const auto before = snapshot (f.zone());

    ActionSliceInsertAt insert (&f.kesmo, 0, 0, 500);
    CHECK (insert.perform());
    CommandTest::checkMarkersInWave (f.zone());
    // Undo gives back even the impossible count, as the snapshot comparison requires.
    CHECK (insert.undo());
    CHECK (snapshot (f.zone()) == before);

    // Index 128 is the first one past the slots. For the counts 129 and 100000 a check against
    // num_cues alone would accept it, so the index must be held to the slots as well.
    CHECK_FALSE (f.perform (new ActionSliceRemove (&f.kesmo, 0, 0, 128)));
}

//==================================================================================================
namespace
{
/** One action of every class, each of which changes the fixture's zone. */
std::vector<std::pair<const char*, Make>> everyAction()
{
    // The order matters: the twelve view actions come first, and isViewAction tells them apart by
    // index alone. A new view action belongs in that first group, and the number there has to grow
    // with it.
    return {
        { "view change", [] (Kesmo* k) -> ActionBase* { return new ActionViewChange (k, 0, 0, 0.1, 0.2); } },
        { "zoom to", [] (Kesmo* k) -> ActionBase* { return new ActionZoomTo (k, 0, 0, 0.1, 0.2); } },
        { "zoom in", [] (Kesmo* k) -> ActionBase* { return new ActionZoomIn (k, 0, 0); } },
        { "zoom out", [] (Kesmo* k) -> ActionBase* { return new ActionZoomOut (k, 0, 0); } },
        { "zoom out full", [] (Kesmo* k) -> ActionBase* { return new ActionZoomOutFull (k, 0, 0); } },
        { "zoom selection", [] (Kesmo* k) -> ActionBase* { return new ActionZoomSelection (k, 0, 0); } },
        { "zoom in at", [] (Kesmo* k) -> ActionBase* { return new ActionZoomInAtPosition (k, 0, 0, 0.3); } },
        { "zoom out at", [] (Kesmo* k) -> ActionBase* { return new ActionZoomOutAtPosition (k, 0, 0, 0.3); } },
        { "forward", [] (Kesmo* k) -> ActionBase* { return new ActionViewForward (k, 0, 0, false); } },
        { "backward", [] (Kesmo* k) -> ActionBase* { return new ActionViewBackward (k, 0, 0, true); } },
        { "to start", [] (Kesmo* k) -> ActionBase* { return new ActionScrollToStart (k, 0, 0); } },
        { "to end", [] (Kesmo* k) -> ActionBase* { return new ActionScrollToEnd (k, 0, 0); } },
        { "select", [] (Kesmo* k) -> ActionBase* { return new ActionEditSelect (k, 0, 0, 0.5, 0.2, 1); } },
        { "loop start", [] (Kesmo* k) -> ActionBase* { return new ActionSetLoopStart (k, 0, 0, 700); } },
        { "loop end", [] (Kesmo* k) -> ActionBase* { return new ActionSetLoopEnd (k, 0, 0, 50); } },
        { "loop selection", [] (Kesmo* k) -> ActionBase* { return new ActionLoopSelection (k, 0, 0); } },
        { "slice move", [] (Kesmo* k) -> ActionBase* { return new ActionSliceSetPosition (k, 0, 0, 1, 900); } },
        { "slice insert", [] (Kesmo* k) -> ActionBase* { return new ActionSliceInsertAt (k, 0, 0, 333); } },
        { "slice insert at selection",
          [] (Kesmo* k) -> ActionBase* { return new ActionSliceInsertAtSelection (k, 0, 0); } },
        { "slice remove", [] (Kesmo* k) -> ActionBase* { return new ActionSliceRemove (k, 0, 0, 0); } },
        { "slice remove from selection",
          [] (Kesmo* k) -> ActionBase* { return new ActionSliceRemoveFromSelection (k, 0, 0); } },
        { "slice remove all", [] (Kesmo* k) -> ActionBase* { return new ActionSliceRemoveAll (k, 0, 0); } },
        { "slice fixed", [] (Kesmo* k) -> ActionBase* { return new ActionSliceFixed (k, 0, 0); } },
    };
}

// Depends on the order of the list in everyAction. View actions notify outside a pause and the
// others inside one.
bool isViewAction (int index)
{
    return index < 12;
}

/** A zone where every action of everyAction has something to do. */
void prepareBusyZone (KESMO_ZONE& z)
{
    // The view leaves room to zoom and scroll both ways. The selection covers samples 200 to 350
    // of the 1000, so it contains the slice at 210 and removing from it has an effect. The loop is
    // in order and inside the wave, so undo has nothing to limit and can restore it exactly.
    z.view_offset = 0.25;
    z.view_length = 0.5;
    z.select_offset = 0.2;
    z.select_length = 0.15;
    z.select_mode = 0;
    z.loop_mode = 1;
    z.loop_start = 100;
    z.loop_end = 600;
    z.midi_keycents = 0;
    z.mp_num_ticks = 6;
    z.num_cues = 4;
    z.cue_pos[0] = 0;
    z.cue_pos[1] = 210;
    z.cue_pos[2] = 400;
    z.cue_pos[3] = 800;
}
} // namespace

TEST_CASE ("Every wave editor action undoes and redoes the whole zone record", "[commands][sampleedit]")
{
    const auto actions = everyAction();
    // Runs the test once per action, each time with a new fixture. The list's size is a local
    // value, hence the copying form.
    const auto index = GENERATE_COPY (range (0, (int) actions.size()));
    INFO (actions[(size_t) index].first);

    EditFixture f;
    prepareBusyZone (f.zone());
    CommandTest::DepthListener depth (f.kesmo);
    f.kesmo.addKesmoListener (&depth);
    const auto before = snapshot (f.zone());

    f.kesmo.performAction (actions[(size_t) index].second (&f.kesmo), actions[(size_t) index].first);
    const auto after = snapshot (f.zone());
    // Without a real change the undo and redo comparisons below would pass for an action that does
    // nothing.
    CHECK (after != before);
    REQUIRE (f.kesmo.canUndo());
    // A JUCE action counts as 10 units unless it says otherwise, so 10 means that exactly one step
    // is stored.
    CHECK (f.kesmo.getUndoManager().getNumberOfUnitsTakenUpByStoredCommands() == 10);
    CommandTest::checkMarkersInWave (f.zone());

    f.kesmo.undo();
    CHECK (snapshot (f.zone()) == before);
    f.kesmo.redo();
    CHECK (snapshot (f.zone()) == after);

    // Perform, undo and redo each told the listeners once, inside the pause unless a view action.
    REQUIRE (depth.depths.size() == 3);

    // The extra parentheses hand Catch the finished bool, since its macro cannot take apart a
    // conditional expression.
    for (auto d : depth.depths)
        CHECK ((isViewAction (index) ? d == 0 : d >= 1));

    f.kesmo.removeKesmoListener (&depth);

    // The action cannot be repeated.
    std::unique_ptr<ActionBase> action (actions[(size_t) index].second (&f.kesmo));
    CHECK (action->clone() == nullptr);

    // Without its zone the action changes nothing.
    f.kesmo.programs[0].delete_all_zones();
    // This second action was built while the zone existed and has never run, so both calls must
    // find out for themselves that the zone is gone.
    CHECK_FALSE (action->perform());
    CHECK_FALSE (action->undo());
    // Program 5 never gets a zone from the fixture, so this covers a missing zone in another
    // program.
    CHECK_FALSE (std::unique_ptr<ActionBase> (new ActionSliceRemoveAll (&f.kesmo, 5, 0))->perform());
}

// Relies on the state of a new zone: the whole wave in view, an empty selection and no slices. All
// four actions then have nothing to do, and a stored step would give the user an undo without
// effect.
TEST_CASE ("An action that changes nothing leaves no undo step", "[commands][sampleedit]")
{
    EditFixture f;
    f.kesmo.performAction (new ActionZoomOut (&f.kesmo, 0, 0), "zoom out");
    f.kesmo.performAction (new ActionEditSelect (&f.kesmo, 0, 0, 0, 0, 0), "select none");
    f.kesmo.performAction (new ActionLoopSelection (&f.kesmo, 0, 0), "loop selection");
    f.kesmo.performAction (new ActionSliceRemove (&f.kesmo, 0, 0, 0), "remove slice");
    CHECK_FALSE (f.kesmo.canUndo());
}

TEST_CASE ("An action from the history works on the zone its index names now", "[commands][sampleedit]")
{
    EditFixture f;
    auto& program = f.kesmo.programs[0];
    // The second zone takes index 1. The fixture sets a loop end for zone 0 only, so this zone
    // starts with an empty loop, and that is what the action saves.
    program.add_zone()->alloc_wave (1, 500, true);
    f.kesmo.performAction (new ActionSetLoopEnd (&f.kesmo, 0, 1, 400), "set loop end");
    REQUIRE (program.pzones[1].loop_end == 400);

    // Zone 0 goes and a new zone takes index 1: the undo works on it.
    program.delete_zone (0);
    auto* newcomer = program.add_zone();
    newcomer->alloc_wave (1, 2000, true);
    newcomer->loop_mode = 2;
    newcomer->loop_start = 10;
    newcomer->loop_end = 1500;
    f.kesmo.undo();
    // The newcomer receives the loop saved from the other zone. Its 0..0 is limited to 0..1, as
    // for any wave with samples, and its own loop of 10..1500 is lost.
    CHECK (program.pzones[1].loop_mode == 0);
    CHECK (program.pzones[1].loop_start == 0);
    CHECK (program.pzones[1].loop_end == 1);
    // The zone that was really edited keeps its loop end, because the action follows the index and
    // not the zone.
    CHECK (program.pzones[0].loop_end == 400);

    // With no zone at index 1 the undo fails, and the undo manager drops the history.
    f.kesmo.getUndoManager().clearUndoHistory();
    // The history was emptied first, so this is its only step and the failed undo below cannot be
    // confused with an earlier one.
    f.kesmo.performAction (new ActionSetLoopEnd (&f.kesmo, 0, 1, 400), "set loop end");
    program.delete_all_zones();
    f.kesmo.getUndoManager().undo();
    CHECK_FALSE (f.kesmo.canUndo());
    CHECK_FALSE (f.kesmo.canRedo());
}
