/*
 * Carries out the sample editor's undoable edits on one zone: view, selection, loop points,
 * slices, wave processing, clipboard edits, slice rendering and resampling. An action holds
 * indices instead of pointers, fetches its zone again in perform and in undo, and saves what it
 * will overwrite before writing; undo has nothing valid to restore until perform has returned
 * true. Edits that change the wave's length build the new wave in a holder, swap it in, and only
 * then remap slices and loop points, because the limits depend on the new frame count. The
 * sampleEditor commands at the end create the actions and run them either as a step of their own
 * or joined to the current step, so that a drag undoes as one.
 */
#include "KesmoSampleEdit.h"
#include "KesmoTool.h"
#include "KesmoDebug.h"
#include "KesmoFileIO.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace
{
// NaN passes through unchanged, because both comparisons inside jlimit are false for it; callers
// that take outside values test for NaN first. Infinities do end up on 0 or 1.
double limitUnit (double v)
{
    return juce::jlimit (0.0, 1.0, v);
}

// Looks at the frame count alone, which is what the view code needs before it divides by
// num_samples. It says nothing about the wave pointer or the channel count; hasFrames further down
// tests those too.
bool hasWave (const KESMO_ZONE& z)
{
    return z.num_samples > 0;
}

bool allFinite (double a, double b)
{
    return std::isfinite (a) && std::isfinite (b);
}
} // namespace

//==================================================================================================
ActionGeneric::ActionGeneric (Kesmo* processor, int programIndex, int zoneIndex)
    : ActionBase (processor), program (programIndex), zone (zoneIndex)
{
}

// Looked up afresh on every call because the program builds a new zone array whenever its zone
// count changes, so a pointer kept between perform and undo could dangle. Null means that the
// program or the zone index no longer exists, and the callers then return false without touching
// anything.
KESMO_ZONE* ActionGeneric::fetchZone() const
{
    auto* p = owner->getProgramObject (program);
    return p != nullptr ? p->get_zone (zone) : nullptr;
}

//==================================================================================================
ActionViewChange::ActionViewChange (Kesmo* processor, int programIndex, int zoneIndex, double offset, double length)
    : ActionViewSaved (processor, programIndex, zoneIndex), newOffset (offset), newLength (length)
{
}

namespace
{
/** The limited view for a target length and the offset computed from the limited length; false
    when there is no wave or a value is not finite. */
template <typename OffsetFromLength>
bool limitedView (
    const KESMO_ZONE& z, double targetLength, OffsetFromLength offsetFromLength, double& offset, double& length)
{
    // NaN has to be refused here: it would fail both range tests below and fall into the last
    // branch as a valid length. An infinite length needs no such test, since it compares greater
    // than 1 and becomes the full view.
    if (! hasWave (z) || std::isnan (targetLength))
        return false;

    // One frame is the shortest view. With 1000 frames a requested length of 0.0004 becomes 0.001
    // and the highest offset 0.999; a request of 0.25 stays and allows offsets up to 0.75; a
    // request of 1.6 becomes 1.0 and leaves only offset 0.
    const double oneSample = 1.0 / (double) z.num_samples;
    double highest;

    if (targetLength < oneSample)
    {
        length = oneSample;
        highest = 1.0 - oneSample;
    }
    else if (targetLength > 1.0)
    {
        length = 1.0;
        highest = 0.0;
    }
    else
    {
        length = targetLength;
        highest = 1.0 - targetLength;
    }

    // The offset is worked out from the limited length, not the requested one, so a zoom that hits
    // a limit still lands around its anchor instead of jumping by the part of the zoom that was
    // cut off.
    const double target = offsetFromLength (length);

    if (std::isnan (target))
        return false;

    offset = target < 0.0 ? 0.0 : std::min (highest, target);
    return true;
}
} // namespace

//==================================================================================================
bool ActionViewSaved::undo()
{
    // Gives back both view values. The wave is not consulted, so this also works on a zone that
    // has lost its frames since.
    auto* z = fetchZone();

    if (z == nullptr)
        return false;

    z->view_offset = limitUnit (savedOffset);
    z->view_length = limitUnit (savedLength);
    owner->sendZoneChangedMessage (program, zone);
    return true;
}

// Returns false when the view would not change. JUCE's undo manager keeps only actions whose
// perform returned true, so zooming further out from the full view adds no empty step to the
// history.
bool ActionViewSaved::writeView (KESMO_ZONE& z, double offset, double length)
{
    if (offset == z.view_offset && length == z.view_length)
        return false;

    // The old view is stored just before it is overwritten, so a redo, which runs perform again,
    // stores the view it finds at that moment.
    savedOffset = z.view_offset;
    savedLength = z.view_length;
    z.view_offset = limitUnit (offset);
    z.view_length = limitUnit (length);
    owner->sendZoneChangedMessage (program, zone);
    return true;
}

// Joins the two halves of a zoom: limitedView decides on a valid view or refuses, and writeView
// saves and stores it. The callback receives the limited length and returns the wanted offset,
// which may lie outside the wave; the limits are applied afterwards.
template <typename OffsetFromLength>
bool ActionViewSaved::applyTarget (KESMO_ZONE& z, double targetLength, OffsetFromLength offsetFromLength)
{
    double offset, length;

    if (! limitedView (z, targetLength, offsetFromLength, offset, length))
        return false;

    return writeView (z, offset, length);
}

bool ActionViewChange::perform()
{
    auto* z = fetchZone();

    if (z == nullptr || ! allFinite (newOffset, newLength))
        return false;

    // The callback ignores the length because the caller asked for a fixed offset. It is still
    // pulled back to 1 - length: offset 0.9 with length 0.25 gives a view from 0.75 to the end.
    const auto requested = newOffset;
    return applyTarget (*z, newLength, [requested] (double) { return requested; });
}

bool ActionZoomIn::perform()
{
    auto* z = fetchZone();

    if (z == nullptr)
        return false;

    // Halves the view. With a selection the new view is centred on the selection's start; without
    // one the old centre is kept. For a view at 0.2 with length 0.4 the new length is 0.2 and the
    // offset 0.2 + 0.1 = 0.3, so the centre stays at 0.4.
    const bool selected = z->select_length > 0.0;
    const double viewOffset = z->view_offset, selectOffset = z->select_offset;

    return applyTarget (*z,
                        z->view_length / 2.0,
                        [=] (double length)
                        { return selected ? selectOffset - length / 2.0 : viewOffset + length / 2.0; });
}

bool ActionZoomOut::perform()
{
    auto* z = fetchZone();

    if (z == nullptr)
        return false;

    // The centre sets which share of the growth goes to the left of the view. Without a selection
    // it is half: offset 0.4 and length 0.2 grow to length 0.4 at 0.4 - 0.5 x 0.2 = 0.3. With a
    // selection its midpoint in the whole wave is the share, so a midpoint of 0.2 gives 0.4 - 0.2
    // x 0.2 = 0.36.
    const double centre = z->select_length > 0.0 ? limitUnit (z->select_offset + z->select_length / 2.0) : 0.5;
    const double viewOffset = z->view_offset, viewLength = z->view_length;

    return applyTarget (
        *z, 2.0 * viewLength, [=] (double length) { return viewOffset - centre * (length - viewLength); });
}

bool ActionZoomOutFull::perform()
{
    auto* z = fetchZone();

    if (z == nullptr || ! hasWave (*z))
        return false;

    return writeView (*z, 0.0, 1.0);
}

bool ActionZoomSelection::perform()
{
    auto* z = fetchZone();

    // Written as a negated >= so that a NaN length is refused together with one shorter than a
    // frame. The offset needs its own NaN test below, because writeView compares and limits but
    // does not reject NaN.
    if (z == nullptr || ! hasWave (*z) || ! (z->select_length >= 1.0 / (double) z->num_samples))
        return false;

    if (std::isnan (z->select_offset))
        return false;

    return writeView (*z, z->select_offset, z->select_length);
}

ActionZoomInAtPosition::ActionZoomInAtPosition (Kesmo* processor,
                                                int programIndex,
                                                int zoneIndex,
                                                double pointerPosition)
    : ActionViewSaved (processor, programIndex, zoneIndex), position (pointerPosition)
{
}

bool ActionZoomInAtPosition::perform()
{
    auto* z = fetchZone();

    if (z == nullptr || ! std::isfinite (position))
        return false;

    // Keeps the audio under the pointer in place; the position is a fraction of the visible width.
    // With view offset 0.2, length 0.4 and pointer 0.25 the audio at 0.3 is under the pointer. The
    // new length is 0.2 and the new offset 0.2 + 0.25 x 0.2 = 0.25, and 0.25 + 0.25 x 0.2 is 0.3
    // again.
    const double viewOffset = z->view_offset, pointer = position;

    return applyTarget (*z, z->view_length / 2.0, [=] (double length) { return viewOffset + pointer * length; });
}

ActionZoomOutAtPosition::ActionZoomOutAtPosition (Kesmo* processor,
                                                  int programIndex,
                                                  int zoneIndex,
                                                  double pointerPosition)
    : ActionViewSaved (processor, programIndex, zoneIndex), position (pointerPosition)
{
}

bool ActionZoomOutAtPosition::perform()
{
    auto* z = fetchZone();

    if (z == nullptr || ! std::isfinite (position))
        return false;

    // The reverse of the zoom at a position: offset 0.25, length 0.2 and pointer 0.25 become
    // length 0.4 and offset 0.25 - 0.25 x 0.2 = 0.2, with the audio at 0.3 still under the
    // pointer. Near either end of the wave the limits take priority and the audio shifts.
    const double viewOffset = z->view_offset, viewLength = z->view_length, pointer = position;

    return applyTarget (
        *z, 2.0 * viewLength, [=] (double length) { return viewOffset - pointer * (length - viewLength); });
}

//==================================================================================================
bool ActionViewOffsetOnly::undo()
{
    // Restores the offset only, as the scroll actions never write the length. When scrolls and
    // view changes share one transaction, each undoes its own part in reverse order.
    auto* z = fetchZone();

    if (z == nullptr)
        return false;

    z->view_offset = limitUnit (savedOffset);
    owner->sendZoneChangedMessage (program, zone);
    return true;
}

bool ActionViewOffsetOnly::writeOffset (KESMO_ZONE& z, double offset)
{
    // A scroll that is already at its limit asks for the offset the view has, and returns false
    // here, so holding the scroll control at the end of the wave adds nothing to the history. NaN
    // can arrive through a view length that is itself NaN.
    if (std::isnan (offset) || offset == z.view_offset)
        return false;

    savedOffset = z.view_offset;
    z.view_offset = limitUnit (offset);
    owner->sendZoneChangedMessage (program, zone);
    return true;
}

namespace
{
/** The offset a scroll by the signed step gives, as the scroll actions limit it. */
double scrolledOffset (const KESMO_ZONE& z, double step)
{
    // The highest offset is 1 - view_length, which keeps the view's right edge inside the wave.
    // With length 0.25 and offset 0.745 a forward step of 0.0078125 would give 0.7528125 and is
    // cut to 0.75.
    const double target = z.view_offset + step;
    return target < 0.0 ? 0.0 : std::min (1.0 - z.view_length, target);
}

double scrollStep (const KESMO_ZONE& z, bool smooth)
{
    // The step is a fraction of the visible length, so a scroll moves the picture by the same
    // distance at every zoom: 32 steps per view width, or 128 when smooth. A view length of 0.5
    // gives 0.015625 or 0.00390625.
    return z.view_length / (smooth ? 128.0 : 32.0);
}
} // namespace

ActionViewForward::ActionViewForward (Kesmo* processor, int programIndex, int zoneIndex, bool smoothScroll)
    : ActionViewOffsetOnly (processor, programIndex, zoneIndex), smooth (smoothScroll)
{
}

bool ActionViewForward::perform()
{
    auto* z = fetchZone();

    if (z == nullptr || ! hasWave (*z))
        return false;

    return writeOffset (*z, scrolledOffset (*z, scrollStep (*z, smooth)));
}

ActionViewBackward::ActionViewBackward (Kesmo* processor, int programIndex, int zoneIndex, bool smoothScroll)
    : ActionViewOffsetOnly (processor, programIndex, zoneIndex), smooth (smoothScroll)
{
}

bool ActionViewBackward::perform()
{
    auto* z = fetchZone();

    if (z == nullptr || ! hasWave (*z))
        return false;

    return writeOffset (*z, scrolledOffset (*z, -scrollStep (*z, smooth)));
}

bool ActionScrollToStart::perform()
{
    auto* z = fetchZone();

    // A view that shows the whole wave has nowhere to scroll. The negated comparison also turns
    // away a NaN length.
    if (z == nullptr || ! hasWave (*z) || ! (z->view_length < 1.0))
        return false;

    return writeOffset (*z, 0.0);
}

bool ActionScrollToEnd::perform()
{
    auto* z = fetchZone();

    if (z == nullptr || ! hasWave (*z) || ! (z->view_length < 1.0))
        return false;

    return writeOffset (*z, 1.0 - z->view_length);
}

//==================================================================================================
ActionEditSelect::ActionEditSelect (
    Kesmo* processor, int programIndex, int zoneIndex, double offset, double length, int mode)
    : ActionGeneric (processor, programIndex, zoneIndex), newOffset (offset), newLength (length), newMode (mode)
{
}

bool ActionEditSelect::perform()
{
    // Constructed first and therefore destroyed last, so the zone lookup, the writes and the
    // change message all happen while it is held. The other actions that take it rely on the same
    // order.
    const KesmoScopedSuspendProcessing pause (owner);
    auto* z = fetchZone();

    if (z == nullptr || std::isnan (newOffset) || std::isnan (newLength))
        return false;

    // Limited before the comparison below, so a selection dragged beyond the wave's edge counts as
    // unchanged once it has reached the edge. Offset and length are limited separately, so
    // together they may still reach past 1; regionOf cuts that when an edit reads the selection.
    const double offset = limitUnit (newOffset);
    const double length = limitUnit (newLength);

    if (z->select_mode == newMode && z->select_offset == offset && z->select_length == length)
        return false;

    savedOffset = z->select_offset;
    savedLength = z->select_length;
    savedMode = z->select_mode;
    z->select_mode = juce::jlimit (0, 2, newMode);
    z->select_offset = offset;
    z->select_length = length;
    owner->sendZoneChangedMessage (program, zone);
    return true;
}

bool ActionEditSelect::undo()
{
    const KesmoScopedSuspendProcessing pause (owner);
    auto* z = fetchZone();

    if (z == nullptr)
        return false;

    z->select_mode = juce::jlimit (0, 2, savedMode);
    z->select_offset = limitUnit (savedOffset);
    z->select_length = limitUnit (savedLength);
    owner->sendZoneChangedMessage (program, zone);
    return true;
}

//==================================================================================================
void writeLoopPoints (KESMO_ZONE& zone, std::int64_t start, std::int64_t end)
{
    // Positions arrive as 64-bit values because callers add offsets and lengths to them. They
    // saturate to the 32-bit range here; a plain cast could wrap a large position to a negative
    // one before the setters see it.
    const auto toInt = [] (std::int64_t v)
    { return (int32_t) juce::jlimit ((std::int64_t) INT32_MIN, (std::int64_t) INT32_MAX, v); };

    // The setters limit the start to 0..N - 1 and the end to 1..N, so the zone must already have
    // its final frame count. Swapping comes last, on limited values: in 1000 frames a start of 900
    // with an end of 200 is stored as 200..900. Equal points are left as they are.
    zone.set_loop_start (toInt (start));
    zone.set_loop_end (toInt (end));

    if (zone.loop_end < zone.loop_start)
        std::swap (zone.loop_start, zone.loop_end);
}

bool ActionLoopSaved::undo()
{
    const KesmoScopedSuspendProcessing pause (owner);
    auto* z = fetchZone();

    if (z == nullptr)
        return false;

    // The points go through the same limiting as on the way in, so a loop saved from a longer wave
    // cannot end up outside a shorter one that has replaced it.
    z->set_loop_mode (savedMode);
    writeLoopPoints (*z, savedStart, savedEnd);
    owner->sendZoneMetadataChangedMessage (program, zone);
    return true;
}

void ActionLoopSaved::setLoop (KESMO_ZONE& z, std::int64_t start, std::int64_t end)
{
    // Mode, start and end are saved together because all three may change below: setting a point
    // in a zone with loop mode 0 also switches the mode to 1, and any other mode is kept.
    savedStart = z.loop_start;
    savedEnd = z.loop_end;
    savedMode = z.loop_mode;

    if (z.loop_mode == 0)
        z.loop_mode = 1;

    writeLoopPoints (z, start, end);
    owner->sendZoneMetadataChangedMessage (program, zone);
}

ActionSetLoopStart::ActionSetLoopStart (Kesmo* processor, int programIndex, int zoneIndex, int sample)
    : ActionLoopSaved (processor, programIndex, zoneIndex), requestedStart (sample)
{
}

bool ActionSetLoopStart::perform()
{
    const KesmoScopedSuspendProcessing pause (owner);
    auto* z = fetchZone();

    if (z == nullptr)
        return false;

    // The other loop point is passed on as it stands. Moving the start past the end exchanges
    // their roles: with the end at 500, a start of 700 gives the loop 500..700.
    setLoop (*z, requestedStart, z->loop_end);
    return true;
}

ActionSetLoopEnd::ActionSetLoopEnd (Kesmo* processor, int programIndex, int zoneIndex, int sample)
    : ActionLoopSaved (processor, programIndex, zoneIndex), requestedEnd (sample)
{
}

bool ActionSetLoopEnd::perform()
{
    const KesmoScopedSuspendProcessing pause (owner);
    auto* z = fetchZone();

    if (z == nullptr)
        return false;

    setLoop (*z, z->loop_start, requestedEnd);
    return true;
}

bool ActionLoopSelection::perform()
{
    const KesmoScopedSuspendProcessing pause (owner);
    auto* z = fetchZone();

    if (z == nullptr)
        return false;

    int32_t start, length, mode;

    // Asks for a real selection, with no fallback to the whole wave, so the command does nothing
    // when nothing is selected.
    if (! z->get_selection_samples (start, length, mode, false) || length < 1)
        return false;

    selectionStart = start;
    selectionLength = length;
    selectionMode = mode;
    // The loop end is exclusive: a selection of 50 frames from 100 gives the loop 100..150. The
    // sum is formed in 64 bits so that a selection reaching past the wave cannot overflow before
    // writeLoopPoints limits it.
    setLoop (*z, start, (std::int64_t) start + length);
    return true;
}

//==================================================================================================
bool ActionGenericSlice::perform()
{
    const KesmoScopedSuspendProcessing pause (owner);
    auto* z = fetchZone();

    // The derived action first says whether it can act, then the slice data is saved, then apply
    // changes it. canApply runs before the slice count is limited below, so it has to bound an
    // index by the array size itself.
    if (z == nullptr || ! canApply (*z))
        return false;

    // The whole array is saved, not just the slices in use, since some edits clear every entry.
    // The count is saved as found, before it is limited, so undo returns exactly what the zone
    // held.
    std::copy (z->cue_pos, z->cue_pos + KESMO_ZONE::maxCues, savedPositions);
    savedCount = z->num_cues;
    savedKeyCents = z->midi_keycents;
    savedLoopMode = z->loop_mode;

    // A count brought in from outside never lets a walk leave cue_pos.
    z->num_cues = juce::jlimit (0, KESMO_ZONE::maxCues, z->num_cues);
    apply (*z);
    owner->sendZoneMetadataChangedMessage (program, zone);
    return true;
}

bool ActionGenericSlice::undo()
{
    const KesmoScopedSuspendProcessing pause (owner);
    auto* z = fetchZone();

    if (z == nullptr)
        return false;

    z->loop_mode = savedLoopMode;
    z->midi_keycents = savedKeyCents;
    z->num_cues = savedCount;
    std::copy (savedPositions, savedPositions + KESMO_ZONE::maxCues, z->cue_pos);
    owner->sendZoneMetadataChangedMessage (program, zone);
    return true;
}

void ActionGenericSlice::applyFewSlicesRule (KESMO_ZONE& z)
{
    // Used when fewer than two slices remain. Two or more slices go with midi_keycents 0, so a 0
    // left from slicing is turned back into 100, while a value the user chose, such as 50, is
    // kept.
    if (z.midi_keycents == 0)
        z.midi_keycents = 100;
}

int ActionGenericSlice::limitPosition (const KESMO_ZONE& z, std::int64_t position)
{
    // The upper limit is N, not N - 1: a slice may sit on the end of the wave. The max keeps the
    // range valid for jlimit when a frame count is negative.
    return (int) juce::jlimit ((std::int64_t) 0, (std::int64_t) std::max (z.num_samples, 0), position);
}

// Closes the gap by moving the later slices down one place. The index must lie below num_cues, and
// num_cues must not exceed the array. Removing index 0 from 10, 20, 30 leaves 20, 30 with count 2;
// the old third entry stays in the array but is no longer in use.
void ActionGenericSlice::removeSlice (KESMO_ZONE& z, int index)
{
    const int n = z.num_cues;

    for (int j = index; j < n - 1; ++j)
        z.cue_pos[j] = limitPosition (z, z.cue_pos[j + 1]);

    z.num_cues = n - 1;
}

// Inserts before the first slice that is not below p, which keeps an ascending list ascending; a
// slice already at p is not replaced, so duplicates can occur. Inserting 200 into 100, 300 finds
// place 1, moves 300 to place 2 and gives 100, 200, 300.
void ActionGenericSlice::insertSlice (KESMO_ZONE& z, std::int64_t p)
{
    const int n = z.num_cues;
    int i = 0;

    while (i < n && z.cue_pos[i] < p)
        ++i;

    // Runs from the end downwards so that each entry is read before its place is overwritten. With
    // all 128 places taken, the last slice has nowhere to go and drops out.
    for (int j = n - 1; j >= i; --j)
        if (j + 1 < KESMO_ZONE::maxCues)
            z.cue_pos[j + 1] = limitPosition (z, z.cue_pos[j]);

    // With a full list and p above every slice, i is 128 and nothing is stored; the existing
    // slices then stay as they are.
    if (i < KESMO_ZONE::maxCues)
        z.cue_pos[i] = limitPosition (z, p);

    if (n < KESMO_ZONE::maxCues)
    {
        z.num_cues = n + 1;

        // The first slice leaves midi_keycents alone; the second one makes the zone a sliced one
        // and sets it to 0. A full list has more than one slice in any case, so the other branch
        // sets it without a test.
        if (z.num_cues > 1)
            z.midi_keycents = 0;
    }
    else
    {
        z.midi_keycents = 0;
    }
}

//==================================================================================================
ActionSliceSetPosition::ActionSliceSetPosition (
    Kesmo* processor, int programIndex, int zoneIndex, int sliceIndex, int newSample)
    : ActionGenericSlice (processor, programIndex, zoneIndex), index (sliceIndex), sample (newSample)
{
}

bool ActionSliceSetPosition::canApply (const KESMO_ZONE& z)
{
    // The smaller of count and array size is the bound, because a count brought in from a file has
    // not been limited yet at this point.
    return index >= 0 && index < std::min (z.num_cues, KESMO_ZONE::maxCues);
}

void ActionSliceSetPosition::apply (KESMO_ZONE& z)
{
    // The slice keeps its place in the array even when it moves past a neighbour, so a drag goes
    // on addressing the same index; code that needs ascending positions has to sort a copy. The
    // loop afterwards limits every other slice in use to the wave as well.
    z.cue_pos[index] = limitPosition (z, sample);

    for (int i = 0; i < z.num_cues; ++i)
        z.cue_pos[i] = limitPosition (z, z.cue_pos[i]);
}

ActionSliceInsertAt::ActionSliceInsertAt (Kesmo* processor, int programIndex, int zoneIndex, int newSample)
    : ActionGenericSlice (processor, programIndex, zoneIndex), sample (newSample)
{
}

void ActionSliceInsertAt::apply (KESMO_ZONE& z)
{
    insertSlice (z, sample);
}

namespace
{
bool selectionOf (const KESMO_ZONE& z, int32_t& start, int32_t& count)
{
    // The channel mode is read only because get_selection_samples delivers it; slices apply to all
    // channels alike.
    int32_t mode;
    return hasWave (z) && z.get_selection_samples (start, count, mode, false);
}
} // namespace

bool ActionSliceInsertAtSelection::canApply (const KESMO_ZONE& z)
{
    int32_t start, count;
    return selectionOf (z, start, count);
}

void ActionSliceInsertAtSelection::apply (KESMO_ZONE& z)
{
    // The result needs no test, because perform calls apply only after canApply has accepted the
    // same selection.
    int32_t start, count;
    selectionOf (z, start, count);
    insertSlice (z, start);
}

ActionSliceRemove::ActionSliceRemove (Kesmo* processor, int programIndex, int zoneIndex, int sliceIndex)
    : ActionGenericSlice (processor, programIndex, zoneIndex), index (sliceIndex)
{
}

bool ActionSliceRemove::canApply (const KESMO_ZONE& z)
{
    return index >= 0 && index < std::min (z.num_cues, KESMO_ZONE::maxCues);
}

void ActionSliceRemove::apply (KESMO_ZONE& z)
{
    removeSlice (z, index);

    // The keycents rule is applied to the count after the removal: going from three slices to two
    // sets 0, going from two to one lets the few-slices rule put 100 back.
    if (z.num_cues >= 2)
        z.midi_keycents = 0;
    else
        applyFewSlicesRule (z);
}

bool ActionSliceRemoveFromSelection::canApply (const KESMO_ZONE& z)
{
    int32_t start, count;
    return selectionOf (z, start, count);
}

void ActionSliceRemoveFromSelection::apply (KESMO_ZONE& z)
{
    int32_t start, count;
    selectionOf (z, start, count);

    // The selection covers samples start .. start + count - 1; a slice on the sample after it
    // marks audio that stays.
    const std::int64_t last = (std::int64_t) start + count - 1;

    // The index moves on only when nothing was removed, since removeSlice brings the next slice
    // into place i and it must be tested too. The list need not be sorted for this to work.
    for (int i = 0; i < z.num_cues;)
    {
        if (z.cue_pos[i] >= start && z.cue_pos[i] <= last)
            removeSlice (z, i);
        else
            ++i;
    }

    if (z.num_cues > 1)
        z.midi_keycents = 0;
    else
        applyFewSlicesRule (z);
}

void ActionSliceRemoveAll::apply (KESMO_ZONE& z)
{
    std::fill (z.cue_pos, z.cue_pos + KESMO_ZONE::maxCues, 0);
    z.num_cues = 0;
    applyFewSlicesRule (z);
}

void ActionSliceFixed::apply (KESMO_ZONE& z)
{
    std::fill (z.cue_pos, z.cue_pos + KESMO_ZONE::maxCues, 0);
    z.num_cues = 0;

    const int ticks = z.mp_num_ticks;

    if (ticks <= 0)
    {
        applyFewSlicesRule (z);
        return;
    }

    // Integer division, so the last slice takes the remainder: 1000 frames in 3 ticks give a step
    // of 333 and slices at 0, 333 and 666, the last one 334 frames long. The step comes from all
    // ticks, not from the limited count: 200 ticks give a step of 5 and only the 128 slices from 0
    // to 635.
    const std::int64_t step = std::max (z.num_samples, 0) / ticks;
    const int count = std::min (ticks, KESMO_ZONE::maxCues);

    for (int k = 0; k < count; ++k)
        z.cue_pos[k] = limitPosition (z, (std::int64_t) k * step);

    z.num_cues = count;

    // Ticks are positive here, so anything but 1 means at least two slices.
    if (ticks != 1)
        z.midi_keycents = 0;
    else
        applyFewSlicesRule (z);
}

//==================================================================================================
namespace
{
// Skips the guard samples in front of the frames, so index 0 is the first real frame. Nothing is
// checked: the zone must have a wave and the channel must exist. A const zone still gives a
// writable pointer, because only the record is const, not the samples it points to.
float* framesOf (const KESMO_ZONE& z, int channel)
{
    return z.ppwavedata[channel] + KESMO_ZONE::guardSamples;
}

// The edits that replace a wave build the new one aside, and take every other allocation they need,
// before they change anything: a failed allocation (std::bad_alloc) then leaves the zone, the
// clipboard and the undo history as they were.

/** A cleared wave of the shape in the holder, for an edit to fill while the zone's wave is still
    there to read. */
void buildWave (KesmoScopedZone& fresh, int channels, int frames)
{
    fresh.zone.alloc_wave (channels, frames, true);
}

/** Frees the zone's wave and moves the holder's in (its counts included). */
void putWave (KESMO_ZONE& z, KesmoScopedZone& fresh) noexcept
{
    // Order matters: releasing the old wave also zeroes the zone's counts, so the new ones are
    // written after it. The holder then forgets its pointer without freeing, since two owners
    // would release the same memory. Slices, loop and selection are not touched and still refer to
    // the old frame positions.
    z.delete_wave (true);
    z.ppwavedata = fresh.zone.ppwavedata;
    z.num_channels = fresh.zone.num_channels;
    z.num_samples = fresh.zone.num_samples;
    fresh.zone.delete_wave (false);
}

// Edits pass empty heads and tails here, for example when a cut starts at frame 0, so a count of
// zero or less means that there is nothing to copy.
void copyFrames (float* dest, const float* source, int count)
{
    if (count > 0)
        juce::FloatVectorOperations::copy (dest, source, count);
}

/** A wave built aside holding a copy of the buffer (all its channels and frames). */
void buildWaveFromBuffer (KesmoScopedZone& fresh, const juce::AudioBuffer<float>& buffer)
{
    buildWave (fresh, buffer.getNumChannels(), buffer.getNumSamples());

    for (int c = 0; c < buffer.getNumChannels(); ++c)
        copyFrames (framesOf (fresh.zone, c), buffer.getReadPointer (c), buffer.getNumSamples());
}

/** Makes the zone's wave a copy of the buffer; false, leaving the zone as it was, when the copy
    cannot be allocated. */
bool putBuffer (KESMO_ZONE& z, const juce::AudioBuffer<float>& buffer)
{
    // The copy is finished in the holder before the zone loses its wave, which is what lets a
    // failed undo return false with the zone intact.
    KesmoScopedZone copy;

    try
    {
        buildWaveFromBuffer (copy, buffer);
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }

    putWave (z, copy);
    return true;
}

/** Backs up the zone's whole wave into the buffer. */
void backupWhole (const KESMO_ZONE& z, juce::AudioBuffer<float>& buffer)
{
    // Saves the frames without the guards. Putting them back goes through a cleared wave, which
    // supplies zeroed guards again.
    buffer.setSize (z.num_channels, z.num_samples);

    for (int c = 0; c < z.num_channels; ++c)
        copyFrames (buffer.getWritePointer (c), framesOf (z, c), z.num_samples);
}

/** The zone's selection in frames, as get_selection_samples gives it, with the length cut at the
    wave's end: offset and length are limited separately, so a selection brought in from a file
    may reach past the last frame, and no edit may read or write there. */
bool regionOf (const KESMO_ZONE& z, int32_t& start, int32_t& count, int32_t& mode, bool wholeIfNone)
{
    // The return value says whether there is a real selection, not whether frames are left after
    // the cut. In 1000 frames a selection of 300 from 900 becomes 100 frames, and one that starts
    // past the end becomes 0, so callers check the count as well.
    const bool selected = z.get_selection_samples (start, count, mode, wholeIfNone);
    count = std::max (0, std::min (count, z.num_samples - start));
    return selected;
}

/** The real selection of at least one frame; false without one. */
bool realSelection (const KESMO_ZONE& z, int& start, int& length, int& mode)
{
    int32_t s, k, m;

    // The outputs are written only on success, so an action that passes its own members keeps
    // their earlier values when it is refused.
    if (z.num_samples <= 0 || ! regionOf (z, s, k, m, false) || k < 1)
        return false;

    start = s;
    length = k;
    mode = m;
    return true;
}

void selectFrames (KESMO_ZONE& z, std::int64_t start, std::int64_t length)
{
    // With no frames there is nothing to divide by, so the selection becomes the whole range.
    // Otherwise frames turn into fractions of the present wave: frame 250 with length 1 in 1000
    // frames gives 0.25 and 0.001. Call it after the new wave is in place.
    if (z.num_samples <= 0)
    {
        z.select_offset = 0.0;
        z.select_length = 1.0;
        return;
    }

    z.select_offset = limitUnit ((double) start / (double) z.num_samples);
    z.select_length = limitUnit ((double) length / (double) z.num_samples);
}

/** Applies the mapping to every slice in use and to both loop points, then limits them to the
    wave (slices to 0..N, the loop through the zone's setters). */
template <typename Map>
void moveMarkers (KESMO_ZONE& z, Map map)
{
    // Call this after putWave: the mapping receives old positions, while the limits use the new
    // frame count. Both loop points are mapped before either is written, so limiting or swapping
    // one cannot disturb the other.
    for (int i = 0; i < z.num_cues; ++i)
        z.cue_pos[i] = ActionGenericSlice::limitPosition (z, map ((std::int64_t) z.cue_pos[i]));

    writeLoopPoints (z, map ((std::int64_t) z.loop_start), map ((std::int64_t) z.loop_end));
}

/** Removes every slice whose position lies in first..last. */
void removeSlicesIn (KESMO_ZONE& z, std::int64_t first, std::int64_t last)
{
    // The count is limited before the walk, as it may come from a file and removeSlice relies on
    // it. Both bounds are inclusive, which lets callers pass the 64-bit minimum or maximum for an
    // open side.
    z.num_cues = juce::jlimit (0, KESMO_ZONE::maxCues, z.num_cues);

    for (int i = 0; i < z.num_cues;)
    {
        if (z.cue_pos[i] >= first && z.cue_pos[i] <= last)
            ActionGenericSlice::removeSlice (z, i);
        else
            ++i;
    }
}
} // namespace

//==================================================================================================
ActionWaveChange::ActionWaveChange (Kesmo* processor, int programIndex, int zoneIndex)
    : ActionGeneric (processor, programIndex, zoneIndex)
{
}

int ActionWaveChange::zoneChannel (const KESMO_ZONE& z, int c) const
{
    // As the clipboard reads a selection: any mode but 0 takes one channel, the right one only
    // when the zone has it.
    if (channelMode == 0)
        return c;

    // Translates a channel of the backup into a channel of the zone. Mode 2 gives channel 1 on a
    // stereo zone but channel 0 on a mono one, so a selection mode left over from another wave
    // still names an existing channel.
    return channelMode == 2 && z.num_channels > 1 ? 1 : 0;
}

int ActionWaveChange::regionChannels (const KESMO_ZONE& z) const
{
    return channelMode == 0 ? z.num_channels : std::min (1, z.num_channels);
}

bool ActionWaveChange::takeRegion (const KESMO_ZONE& z)
{
    // Without a selection the whole wave is taken, so mute, reverse, fades and the like then act
    // on everything. False means no frame or no channel to work on, and perform ends before it
    // makes a backup.
    int32_t s, k, m;
    regionOf (z, s, k, m, true);
    selectionStart = s;
    selectionLength = k;
    channelMode = m;
    return k >= 1 && z.num_channels > 0;
}

bool ActionWaveChange::perform()
{
    const KesmoScopedSuspendProcessing pause (owner);
    auto* z = fetchZone();

    if (z == nullptr || z->ppwavedata == nullptr || ! takeRegion (*z))
        return false;

    // The number of channels depends on channelMode, which takeRegion has just set, so takeRegion
    // has to come first. Backup and processing both use this count and the same channel mapping,
    // which keeps backup channel c and the edited channel together.
    const int channels = regionChannels (*z);

    // The backup, and any buffer an edit builds before it writes (the burn's faded copy), are
    // allocated before the wave changes.
    try
    {
        backup.setSize (channels, selectionLength);

        for (int c = 0; c < channels; ++c)
            copyFrames (
                backup.getWritePointer (c), framesOf (*z, zoneChannel (*z, c)) + selectionStart, selectionLength);

        processWaves (*z, channels);
    }
    catch (const std::bad_alloc&)
    {
        return notEnoughMemory ("edit sample");
    }

    owner->sendZoneChangedMessage (program, zone);
    return true;
}

bool ActionWaveChange::undo()
{
    const KesmoScopedSuspendProcessing pause (owner);
    auto* z = fetchZone();

    if (z == nullptr)
        return false;

    // The zone may have been replaced since: write back only what fits its wave.
    const int count = std::min (selectionLength, std::max (z->num_samples - selectionStart, 0));

    // Example: a selection of 300 frames from 400, undone in a wave that now has 500 frames,
    // writes back 100. A start past the end gives 0 and copies nothing, and a channel the zone no
    // longer has is skipped.
    if (z->ppwavedata != nullptr)
        for (int c = 0; c < backup.getNumChannels(); ++c)
            if (zoneChannel (*z, c) < z->num_channels)
                copyFrames (framesOf (*z, zoneChannel (*z, c)) + selectionStart, backup.getReadPointer (c), count);

    // Runs after the samples are back and even when the zone has no wave, so an action that also
    // changed fields can restore them in every case.
    extraUndo (*z);
    owner->sendZoneChangedMessage (program, zone);
    return true;
}

// Puts the message where resultPtr points and returns false, so that a perform can report the
// failure and end in a single statement.
bool ActionWaveChange::notEnoughMemory (const juce::String& what)
{
    *resultPtr = juce::Result::fail ("Not enough memory to " + what);
    return false;
}

int ActionWaveChange::getSizeInUnits()
{
    // Lets the undo history weigh this action by the audio it keeps; the added 10 stands for the
    // action itself, so one with an empty backup does not count as nothing.
    return getSampleDataUnits (backup.getNumChannels(), backup.getNumSamples()) + 10;
}

void ActionWaveChange::processWaves (KESMO_ZONE& z, int numChannels)
{
    // Every channel is processed on its own. For normalising this means that a stereo wave with
    // peaks of 0.5 and 0.25 has both channels raised to 1, which changes their balance; an edit
    // that needs several channels at once overrides this method, as the channel swap does.
    for (int c = 0; c < numChannels; ++c)
        processWave (framesOf (z, zoneChannel (z, c)) + selectionStart, selectionLength);
}

void ActionMute::processWave (float* x, int n) const
{
    juce::FloatVectorOperations::clear (x, n);
}

void ActionReverse::processWave (float* x, int n) const
{
    std::reverse (x, x + n);
}

void ActionInvert::processWave (float* x, int n) const
{
    for (int i = 0; i < n; ++i)
        x[i] = -x[i];
}

void ActionNormalize::processWave (float* x, int n) const
{
    float peak = 0.0f;

    for (int i = 0; i < n; ++i)
        peak = std::max (peak, std::abs (x[i]));

    // Silence has no peak to scale by and would divide by zero, so it is left alone. Otherwise the
    // largest magnitude lands on 1: a peak of 0.25 gives a gain of 4. NaN samples never become the
    // peak, because the comparison inside std::max is false for them.
    if (peak > 0.0f)
    {
        const float g = 1.0f / peak;

        for (int i = 0; i < n; ++i)
            x[i] = x[i] * g;
    }
}

void ActionRemoveDC::processWave (float* x, int n) const
{
    float sum = 0.0f;

    for (int i = 0; i < n; ++i)
        sum += x[i];

    // The region holds at least one frame, as takeRegion has checked, so the division is valid.
    // The mean is that of the region only: 0.5 and 0.1 have the mean 0.3 and become 0.2 and -0.2.
    const float mean = sum / (float) n;

    for (int i = 0; i < n; ++i)
        x[i] = x[i] - mean;
}

//==================================================================================================
ActionFadeIn::ActionFadeIn (Kesmo* processor, int programIndex, int zoneIndex, double fadeShape)
    : ActionWaveChange (processor, programIndex, zoneIndex), shape (fadeShape)
{
}

bool ActionFadeIn::perform()
{
    // A NaN shape would pass every comparison in the curve code as false and turn the audio into
    // NaN, so it is refused before the backup is made.
    return ! std::isnan (shape) && ActionWaveChange::perform();
}

ActionBase* ActionFadeIn::clone() const
{
    return new ActionFadeIn (owner, program, zone, shape);
}

void ActionFadeIn::processWave (float* x, int n) const
{
    // The gain follows g = g x c + o from 0 and reaches 1 after n steps, and the shape is the gain
    // halfway through. Shape 0.25 over 4 frames gives b = 3, c = 1.7321 and o = 0.0915, so the
    // gains are 0.0915, 0.25, 0.5245 and 1.
    const float s = (float) shape;
    const float e = 2.0f / (float) std::max (n, 1);
    float c, o;

    // At shape 0.5 the curve is a straight line: b would be 1 and the formula for o below would
    // divide by zero. The line adds 1 / n per frame instead.
    if (s > 0.499999f && s < 0.500001f)
    {
        c = 1.0f;
        o = 1.0f / (float) std::max (n, 1);
    }
    else
    {
        // The two constants are the formula's values at the ends of its range, (1 - 0.025) / 0.025
        // = 39 and its reciprocal. Shapes outside 0.025..0.975, including 0 and 1, therefore use
        // the steepest curve rather than dividing by zero.
        const float b = s < 0.025f ? 39.0f : (s > 0.975f ? 0.025641f : (1.0f - s) / s);
        c = std::pow (b, e);
        o = (c - 1.0f) / (b * b - 1.0f);
    }

    float g = 0.0f;

    for (int i = 0; i < n; ++i)
    {
        g = g * c + o;
        // Adding and subtracting 0.1 in single precision rounds a gain of about a billionth to
        // exactly 0, which keeps denormal numbers out of the loop. It can also leave the gain
        // slightly off, which the tests below allow for.
        g = (g + 0.1f) - 0.1f;

        if (g < 0.0f)
        {
            x[i] = 0.0f;
            g = 0.0f;
            continue;
        }

        if (g > 1.0f)
            return;

        x[i] *= g;

        // From 0.9995 on the fade counts as finished, and the remaining frames keep their level.
        // The same holds when rounding carries the gain past 1, where the frame itself is left
        // unscaled too.
        if (g >= 0.9995f)
            return;
    }
}

ActionFadeOut::ActionFadeOut (Kesmo* processor, int programIndex, int zoneIndex, double fadeShape)
    : ActionWaveChange (processor, programIndex, zoneIndex), shape (fadeShape)
{
}

bool ActionFadeOut::perform()
{
    return ! std::isnan (shape) && ActionWaveChange::perform();
}

ActionBase* ActionFadeOut::clone() const
{
    return new ActionFadeOut (owner, program, zone, shape);
}

void ActionFadeOut::processWave (float* x, int n) const
{
    // Same recurrence as the fade in, running from 1 down to 0, with the shape again being the
    // gain halfway. For shape 0.25 over 4 frames d is -0.75, b = 1/3, c = 0.5774 and o = -0.0528,
    // which gives the gains 0.5245, 0.25, 0.0915 and 0: the fade in mirrored.
    const float d = (float) shape - 1.0f;
    const float e = 2.0f / (float) std::max (n, 1);
    float c, o;

    if (d > -0.500001f && d < -0.499999f)
    {
        c = 1.0f;
        o = -1.0f / (float) std::max (n, 1);
    }
    else
    {
        // With d = shape - 1 the expression -(d + 1) / d is shape / (1 - shape), the reciprocal of
        // the fade in's b. The limits at -0.025 and -0.975 hold shapes near 1 and 0 on the
        // steepest curves, as there.
        const float b = d > -0.025f ? 39.0f : (d < -0.975f ? 0.025641f : -(d + 1.0f) / d);
        c = std::pow (b, e);
        o = (c - 1.0f) * (0.0f - b * b) / (b * b - 1.0f);
    }

    float g = 1.0f;

    for (int i = 0; i < n; ++i)
    {
        g = g * c + o;
        g = (g + 0.1f) - 0.1f;

        // Once the gain has run out, the rest of the region is cleared in one go. This ends the
        // region in true silence even when rounding brings the curve to zero a few frames early.
        if (g < 0.0f || g <= 1e-12f)
        {
            juce::FloatVectorOperations::clear (x + i, n - i);
            return;
        }

        if (g > 1.0f)
        {
            g = 1.0f;
            continue;
        }

        x[i] *= g;
    }
}

void ActionSwapChannels::processWaves (KESMO_ZONE& z, int numChannels)
{
    // numChannels is the region's count, which is 1 unless channelMode is 0, so a selection of a
    // single channel swaps nothing. Only the first two channels of the zone trade places, and only
    // within the region.
    if (numChannels < 2 || z.num_channels < 2)
        return;

    std::swap_ranges (framesOf (z, 0) + selectionStart,
                      framesOf (z, 0) + selectionStart + selectionLength,
                      framesOf (z, 1) + selectionStart);
}

bool ActionBurnCrosssfade::takeRegion (const KESMO_ZONE& z)
{
    // Ignores the selection: the crossfade belongs to the loop, wherever it lies, so the backup
    // has to hold every channel and frame for the undo.
    selectionStart = 0;
    selectionLength = z.num_samples;
    channelMode = 0;
    return selectionLength >= 1 && z.num_channels > 0;
}

void ActionBurnCrosssfade::processWaves (KESMO_ZONE& z, int)
{
    // Cleared on every run, because a redo uses the same object and extraUndo must reflect the
    // latest run.
    burnt = false;

    if (z.loop_mode != 5)
        return;

    // Has to come before loop_mode changes: only in Crossfade mode does this call return a
    // separate buffer with the fade rendered in. In another mode it would be a view of the zone's
    // own frames, and the copy below would write each frame onto itself.
    const auto faded = z.get_sampledata (true);

    for (int c = 0; c < std::min (faded.getNumChannels(), z.num_channels); ++c)
        copyFrames (framesOf (z, c), faded.getReadPointer (c), std::min (faded.getNumSamples(), z.num_samples));

    // The fade length as the wave's crossfade renders it, from loop points limited to the wave.
    const std::int64_t n = z.num_samples;
    const std::int64_t ls = juce::jlimit<std::int64_t> (0, n, z.loop_start);
    const std::int64_t le = juce::jlimit<std::int64_t> (0, n, z.loop_end);
    const double x = z.get_loop_crossfade();
    // The length control runs backwards: 1 gives a tenth of the loop and 0 gives half. For the
    // loop 1000..5000 that is 400 or 2000 frames, so the new loop starts at 1400 or 3000. An empty
    // or reversed loop has no fade, and its start is only limited.
    const std::int64_t fade = le > ls ? (std::int64_t) std::trunc ((0.4 * (1.0 - x) + 0.1) * (double) (le - ls)) : 0;

    savedLoopStart = z.loop_start;
    burnt = true;
    z.loop_mode = 1;
    writeLoopPoints (z, ls + fade, z.loop_end);
}

void ActionBurnCrosssfade::extraUndo (KESMO_ZONE& z)
{
    // A burn that found no Crossfade loop changed nothing, so its undo has nothing to give back.
    if (! burnt)
        return;

    // The start is limited to the wave the zone has now, which may be shorter than the one that
    // was burnt. Mode 5 is written as a constant since a burn runs in no other mode.
    z.loop_start = juce::jlimit (0, std::max (z.num_samples - 1, 0), savedLoopStart);
    z.loop_mode = 5;
}

//==================================================================================================
void KesmoEditorState::save (const KESMO_ZONE& z)
{
    // Call it before an edit changes any of these fields. Swapping the wave does not touch them,
    // so saving right after putWave still captures the old state, as long as no marker has been
    // mapped.
    viewOffset = z.view_offset;
    viewLength = z.view_length;
    selectOffset = z.select_offset;
    selectLength = z.select_length;
    selectMode = z.select_mode;
    loopStart = z.loop_start;
    loopEnd = z.loop_end;
    std::copy (z.cue_pos, z.cue_pos + KESMO_ZONE::maxCues, cuePositions);
    cueCount = z.num_cues;
}

void KesmoEditorState::restore (KESMO_ZONE& z) const
{
    // Slices and loop points go back exactly as saved, without being limited to the wave, so the
    // wave they belong to must be in place first. Only the view and selection fractions and the
    // selection mode are limited.
    z.num_cues = cueCount;
    std::copy (cuePositions, cuePositions + KESMO_ZONE::maxCues, z.cue_pos);
    z.loop_start = loopStart;
    z.loop_end = loopEnd;
    z.select_offset = limitUnit (selectOffset);
    z.select_length = limitUnit (selectLength);
    z.view_offset = limitUnit (viewOffset);
    z.view_length = limitUnit (viewLength);
    z.select_mode = juce::jlimit (0, 2, selectMode);
}

void KesmoSavedClipboard::save (Kesmo& k)
{
    hadClipboard = k.isClipboardFull();

    // A real copy is needed, because the clipboard is about to be given other contents. When there
    // was none, the buffer is emptied so that an earlier run's audio is not kept, and hadClipboard
    // tells restore to reset instead of filling.
    if (hadClipboard)
        previous.makeCopyOf (k.getClipboardDataBuffer());
    else
        previous.setSize (0, 0);
}

void KesmoSavedClipboard::restore (Kesmo& k) const
{
    if (hadClipboard)
        k.clipboardCreateFromSampleBuffer (previous);
    else
        k.clipboardReset();
}

namespace
{
/** Puts the clipboard back as it was saved; false, leaving it as it is, when that cannot allocate. */
bool restoreClipboard (Kesmo& k, const KesmoSavedClipboard& saved)
{
    try
    {
        saved.restore (k);
        return true;
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
}
} // namespace

int KesmoSavedClipboard::getUnits() const
{
    return getSampleDataUnits (previous.getNumChannels(), previous.getNumSamples());
}

//==================================================================================================
bool ActionEditCopy::perform()
{
    const KesmoScopedSuspendProcessing pause (owner);
    auto* z = fetchZone();

    if (z == nullptr || ! realSelection (*z, selectionStart, selectionLength, channelMode))
        return false;

    try
    {
        // The old contents are saved before the clipboard is overwritten. Both calls may allocate,
        // so both are inside the try.
        clipboard.save (*owner);
        owner->clipboardCreateFromSelection (z, selectionStart, selectionLength, channelMode);
    }
    catch (const std::bad_alloc&)
    {
        return notEnoughMemory ("copy sample");
    }

    return true;
}

bool ActionEditCopy::undo()
{
    const KesmoScopedSuspendProcessing pause (owner);
    return restoreClipboard (*owner, clipboard);
}

int ActionEditCopy::getSizeInUnits()
{
    return ActionWaveChange::getSizeInUnits() + clipboard.getUnits();
}

//==================================================================================================
bool ActionEditCut::perform()
{
    const KesmoScopedSuspendProcessing pause (owner);
    auto* z = fetchZone();

    if (z == nullptr || ! realSelection (*z, selectionStart, selectionLength, channelMode))
        return false;

    const int start = selectionStart, length = selectionLength;
    const int n = z->num_samples, channels = z->num_channels;
    KesmoScopedZone rest;

    // The clipboard is filled last: it is the one allocation that changes something outside this
    // action, and it changes it only once it has succeeded.
    try
    {
        // A cut removes the frames from every channel, whatever the selection's channel mode, so
        // the backup covers all of them. Only the clipboard takes the channels the mode names.
        backup.setSize (channels, length);
        buildWave (rest, channels, n - length);
        clipboard.save (*owner);
        owner->clipboardCreateFromSelection (z, start, length, channelMode);
    }
    catch (const std::bad_alloc&)
    {
        return notEnoughMemory ("cut sample");
    }

    // Cutting 100 frames from 200 out of 1000 puts frames 200..299 into the backup and builds a
    // wave of 900: frames 0..199, followed by 300..999 from position 200 on.
    for (int c = 0; c < channels; ++c)
    {
        copyFrames (backup.getWritePointer (c), framesOf (*z, c) + start, length);
        copyFrames (framesOf (rest.zone, c), framesOf (*z, c), start);
        copyFrames (framesOf (rest.zone, c) + start, framesOf (*z, c) + start + length, n - start - length);
    }

    // Saved before the slices in the cut range are removed; afterwards undo could not bring them
    // back.
    state.save (*z);

    // Slices go before the wave shrinks, so that none is first pulled into the removed range. The
    // slice on the first frame after the cut marks audio that stays.
    const std::int64_t end = (std::int64_t) start + length;
    removeSlicesIn (*z, start, end - 1);
    putWave (*z, rest);

    // For a cut of 100 frames from 200, a marker at 350 moves to 250 and one at 300 to 200. Slices
    // inside the range are already gone, so the middle case serves loop points: 250 becomes 199,
    // the last frame before the cut, or 0 when the cut starts at 0.
    moveMarkers (*z,
                 [=] (std::int64_t p) -> std::int64_t
                 {
                     if (p >= end)
                         return p - length;

                     return p >= start ? std::max (start - 1, 0) : p;
                 });

    selectFrames (*z, start, 1);
    owner->sendZoneChangedMessage (program, zone);
    return true;
}

bool ActionEditCut::undo()
{
    const KesmoScopedSuspendProcessing pause (owner);
    auto* z = fetchZone();

    if (z == nullptr)
        return false;

    // Lengths and channels come from the backup and the present wave, not from the values at the
    // time of the cut, so the cut audio can also be put back into a zone that has changed since.
    // The insert position is limited to the end of that wave.
    const int channels = backup.getNumChannels(), length = backup.getNumSamples();
    const int current = z->ppwavedata != nullptr ? z->num_samples : 0;
    const int start = juce::jlimit (0, current, selectionStart);

    if ((std::int64_t) current + length > KESMO_ZONE::maxFrames)
        return false;

    KesmoScopedZone whole;

    try
    {
        buildWave (whole, channels, current + length);
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }

    // The last step that can fail comes after the new wave is ready and before the zone is
    // touched. If the clipboard cannot be restored, the zone stays as it is and the undo reports
    // false.
    if (! restoreClipboard (*owner, clipboard))
        return false;

    for (int c = 0; c < channels; ++c)
    {
        // A backup channel that the zone no longer has gets only the cut frames; the rest of it
        // keeps the zeros of the cleared wave.
        const bool has = c < z->num_channels && z->ppwavedata != nullptr;

        if (has)
            copyFrames (framesOf (whole.zone, c), framesOf (*z, c), start);

        copyFrames (framesOf (whole.zone, c) + start, backup.getReadPointer (c), length);

        if (has)
            copyFrames (framesOf (whole.zone, c) + start + length, framesOf (*z, c) + start, current - start);
    }

    putWave (*z, whole);
    state.restore (*z);
    owner->sendZoneChangedMessage (program, zone);
    return true;
}

int ActionEditCut::getSizeInUnits()
{
    return ActionWaveChange::getSizeInUnits() + clipboard.getUnits();
}

//==================================================================================================
bool ActionEditPaste::perform()
{
    const KesmoScopedSuspendProcessing pause (owner);
    auto* z = fetchZone();

    if (z == nullptr || ! owner->isClipboardFull())
        return false;

    const auto& clip = owner->getClipboardDataBuffer();
    const int clipChannels = clip.getNumChannels(), clipLength = clip.getNumSamples();

    int32_t s, k, m;
    // Without a selection the region is the whole wave, so pasting then replaces everything with
    // the clipboard instead of inserting it.
    regionOf (*z, s, k, m, true);
    const bool empty = z->ppwavedata == nullptr || z->num_samples <= 0 || z->num_channels <= 0;

    if (empty)
        s = k = 0;

    const int n = empty ? 0 : z->num_samples;
    // Computed in 64 bits because the sum may exceed the 32-bit range before it is compared with
    // maxFrames. Replacing 100 of 1000 frames with 250 gives 1150.
    const std::int64_t newLength = (std::int64_t) n - k + clipLength;

    if (newLength > KESMO_ZONE::maxFrames)
        return false;

    const int start = s, length = k;
    const int channels = empty ? clipChannels : z->num_channels;
    KesmoScopedZone pasted;

    try
    {
        if (empty)
        {
            // No frames, but the channel count the zone had, for the undo.
            backup.setSize (z->ppwavedata != nullptr ? std::max (z->num_channels, 0) : 0, 0);
            // An empty zone takes the clipboard's channel count as well as its frames; a zone with
            // a wave keeps its own count.
            buildWaveFromBuffer (pasted, clip);
        }
        else
        {
            backupWhole (*z, backup);
            buildWave (pasted, channels, (int) newLength);
        }
    }
    catch (const std::bad_alloc&)
    {
        return notEnoughMemory ("paste sample");
    }

    // The members are set only after every allocation has succeeded, so a paste that fails leaves
    // the values of an earlier run.
    selectionStart = s;
    selectionLength = k;
    channelMode = m;

    if (! empty)
    {
        for (int c = 0; c < channels; ++c)
        {
            float* dest = framesOf (pasted.zone, c);
            copyFrames (dest, framesOf (*z, c), start);
            // The modulo spreads the clipboard over the zone's channels: a mono clipboard goes
            // into both channels of a stereo zone, while a mono zone takes only the first channel
            // of a stereo clipboard.
            copyFrames (dest + start, clip.getReadPointer (c % clipChannels), clipLength);
            copyFrames (dest + start + clipLength, framesOf (*z, c) + start + length, n - start - length);
        }
    }

    putWave (*z, pasted);
    // Saved after the swap but before moveMarkers. putWave replaces only the wave and its counts,
    // so the markers read here are still the old ones.
    state.save (*z);

    // Markers after the replaced selection move with their audio; markers inside it stay, at most
    // on the end of the pasted material.
    const std::int64_t end = (std::int64_t) start + length;
    // For 100 frames from 200 replaced by 250, a marker at 350 moves to 500 and one at 250 stays.
    // Replaced by only 20, the one at 250 is pulled to 220, the end of the pasted part.
    moveMarkers (*z,
                 [=] (std::int64_t p) -> std::int64_t
                 {
                     if (p >= end)
                         return p + clipLength - length;

                     return p >= start ? std::min (p, (std::int64_t) start + clipLength) : p;
                 });

    selectFrames (*z, start, clipLength);
    owner->sendZoneChangedMessage (program, zone);
    return true;
}

bool ActionEditPaste::undo()
{
    const KesmoScopedSuspendProcessing pause (owner);
    auto* z = fetchZone();

    if (z == nullptr)
        return false;

    // A backup without channels records that the zone had no wave, so undo removes the pasted one
    // rather than putting an empty one in its place.
    if (backup.getNumChannels() == 0)
        z->delete_wave (true);
    else if (! putBuffer (*z, backup))
        return false;

    state.restore (*z);
    owner->sendZoneChangedMessage (program, zone);
    return true;
}

//==================================================================================================
bool ActionEditMixPaste::perform()
{
    const KesmoScopedSuspendProcessing pause (owner);
    auto* z = fetchZone();

    if (z == nullptr || z->ppwavedata == nullptr || z->num_samples <= 0 || ! owner->isClipboardFull())
        return false;

    int32_t s, k, m;
    regionOf (*z, s, k, m, true);

    if (k < 1)
        return false;

    try
    {
        // The whole wave is kept, not just the mixed frames, so undo can replace the wave in one
        // step. Slices, loop and selection do not change here, which is why no editor state is
        // saved.
        backupWhole (*z, backup);
    }
    catch (const std::bad_alloc&)
    {
        return notEnoughMemory ("mix paste sample");
    }

    selectionStart = s;
    selectionLength = k;
    channelMode = m;

    const auto& clip = owner->getClipboardDataBuffer();
    // Mixing stops at the end of the region, the clipboard or the wave, whichever comes first; a
    // short clipboard is not repeated.
    const int count = std::min (std::min (k, clip.getNumSamples()), z->num_samples - s);

    // Adds the clipboard at half level to the untouched audio in every channel of the zone,
    // whatever the selection's channel mode. A frame of 0.4 and a clipboard frame of 0.6 give 0.7.
    // The sum is not limited, so loud material can pass 1.
    for (int c = 0; c < z->num_channels; ++c)
        juce::FloatVectorOperations::addWithMultiply (
            framesOf (*z, c) + s, clip.getReadPointer (c % clip.getNumChannels()), 0.5f, count);

    owner->sendZoneChangedMessage (program, zone);
    return true;
}

bool ActionEditMixPaste::undo()
{
    const KesmoScopedSuspendProcessing pause (owner);
    auto* z = fetchZone();

    if (z == nullptr || ! putBuffer (*z, backup))
        return false;

    owner->sendZoneChangedMessage (program, zone);
    return true;
}

//==================================================================================================
bool ActionEditTrim::perform()
{
    const KesmoScopedSuspendProcessing pause (owner);
    auto* z = fetchZone();

    if (z == nullptr || ! realSelection (*z, selectionStart, selectionLength, channelMode))
        return false;

    // The -1 tells trimTo to keep the zone's selection mode; trimming silence passes 0 instead.
    return trimTo (*z, selectionStart, selectionLength, -1);
}

bool ActionEditTrim::trimTo (KESMO_ZONE& z, int start, int length, int newSelectMode)
{
    length = std::min (length, z.num_samples - start);

    if (length < 1)
        return false;

    KesmoScopedZone kept;

    try
    {
        backupWhole (z, backup);
        buildWave (kept, z.num_channels, length);
    }
    catch (const std::bad_alloc&)
    {
        return notEnoughMemory ("trim sample");
    }

    for (int c = 0; c < z.num_channels; ++c)
        copyFrames (framesOf (kept.zone, c), framesOf (z, c) + start, length);

    selectionStart = start;
    selectionLength = length;
    state.save (z);

    // Slices at both ends of the kept frames stay. They go before the wave shrinks, so that none
    // is first pulled into the kept range.
    removeSlicesIn (z, INT64_MIN, (std::int64_t) start - 1);
    // Together with the line before, this keeps slices from start to start + length, both
    // included. Keeping 100 frames from 200 drops slices up to 199 and from 301 on; one at 300
    // stays and moves to 100, the end of the new wave.
    removeSlicesIn (z, (std::int64_t) start + length + 1, INT64_MAX);
    putWave (z, kept);

    // Slices may lie on the end of the kept frames; the loop stays below it.
    for (int i = 0; i < z.num_cues; ++i)
        z.cue_pos[i] = ActionGenericSlice::limitPosition (z, (std::int64_t) z.cue_pos[i] - start);

    // Loop points outside the kept frames move to the nearest kept one. For 100 frames from 200, a
    // loop of 150..400 becomes 0..99. The subtraction is done in 64 bits before limiting.
    const auto loopPoint = [=] (int p) { return juce::jlimit<std::int64_t> (0, length - 1, (std::int64_t) p - start); };
    writeLoopPoints (z, loopPoint (z.loop_start), loopPoint (z.loop_end));

    if (newSelectMode >= 0)
        z.select_mode = newSelectMode;

    // The trimmed wave is shown and selected whole, since the old fractions referred to a wave of
    // another length.
    z.view_offset = 0.0;
    z.view_length = 1.0;
    z.select_offset = 0.0;
    z.select_length = 1.0;
    owner->sendZoneChangedMessage (program, zone);
    return true;
}

bool ActionEditTrim::undo()
{
    const KesmoScopedSuspendProcessing pause (owner);
    auto* z = fetchZone();

    if (z == nullptr || ! putBuffer (*z, backup))
        return false;

    // Follows putBuffer, because the saved slices and loop points belong to the full wave that has
    // just been put back.
    state.restore (*z);
    owner->sendZoneChangedMessage (program, zone);
    return true;
}

bool ActionTrimSilence::perform()
{
    auto* z = fetchZone();

    if (z == nullptr || z->ppwavedata == nullptr || z->num_samples <= 0)
        return false;

    // A channel without a loud frame takes no part.
    const int n = z->num_samples;
    // Start values that no frame can produce: if every channel is quiet, last stays below first
    // and the action ends without a change, rather than trimming the wave to nothing.
    int first = n, last = -1;

    for (int c = 0; c < z->num_channels; ++c)
    {
        const float* x = framesOf (*z, c);
        int s = 0;

        // The negated comparison makes a NaN frame count as quiet. A frame exactly at the
        // threshold counts as loud.
        while (s < n && ! (std::abs (x[s]) >= threshold))
            ++s;

        if (s == n)
            continue;

        int e = n - 1;

        // Needs no other bound: frame s is known to be loud, so the backward search ends there at
        // the latest.
        while (e > s && ! (std::abs (x[e]) >= threshold))
            --e;

        // The kept range covers the loud parts of all channels. With one channel loud in 100..500
        // and the other in 300..800, frames 100..800 stay, 701 in all, and the channels remain
        // aligned.
        first = std::min (first, s);
        last = std::max (last, e);
    }

    if (last < first)
        return false;

    const KesmoScopedSuspendProcessing pause (owner);
    channelMode = 0;

    // The editor state saved for undo is the user's, taken before the computed selection is set.
    return trimTo (*z, first, last - first + 1, 0);
}

//==================================================================================================
ActionInsertSilence::ActionInsertSilence (Kesmo* processor, int programIndex, int zoneIndex, double silenceSeconds)
    : ActionWaveChange (processor, programIndex, zoneIndex), seconds (silenceSeconds)
{
}

bool ActionInsertSilence::perform()
{
    const KesmoScopedSuspendProcessing pause (owner);
    auto* z = fetchZone();

    if (z == nullptr || ! std::isfinite (seconds) || seconds < 0.0
        || ! realSelection (*z, selectionStart, selectionLength, channelMode))
        return false;

    // Half a second at 44100 Hz gives 22050 frames. The count stays a double until it has passed
    // the check below, because converting an oversized value to int would be undefined; the check
    // also refuses the negative count that a negative sample rate would give.
    const double frames = std::nearbyint ((double) z->sample_rate * seconds);
    const int n = z->num_samples, start = selectionStart;

    if (! (frames >= 0.0) || (double) n + frames > (double) KESMO_ZONE::maxFrames)
        return false;

    const int silence = (int) frames;
    KesmoScopedZone longer;

    try
    {
        // The wave comes cleared, so the inserted frames are silent without being written. The
        // copies below only fill the parts before and after them.
        buildWave (longer, z->num_channels, n + silence);
    }
    catch (const std::bad_alloc&)
    {
        return notEnoughMemory ("insert silence");
    }

    for (int c = 0; c < z->num_channels; ++c)
    {
        copyFrames (framesOf (longer.zone, c), framesOf (*z, c), start);
        copyFrames (framesOf (longer.zone, c) + start + silence, framesOf (*z, c) + start, n - start);
    }

    insertedFrames = silence;
    putWave (*z, longer);
    state.save (*z);
    // A marker exactly on the insert position moves with the audio that was there. Inserting 500
    // frames at 200 leaves a marker at 199 and takes one at 200 to 700.
    moveMarkers (*z, [=] (std::int64_t p) { return p >= start ? p + silence : p; });
    selectFrames (*z, start, silence);
    owner->sendZoneChangedMessage (program, zone);
    return true;
}

bool ActionInsertSilence::undo()
{
    const KesmoScopedSuspendProcessing pause (owner);
    auto* z = fetchZone();

    if (z == nullptr)
        return false;

    if (z->ppwavedata != nullptr)
    {
        const int n = z->num_samples;
        const int start = juce::jlimit (0, n, selectionStart);
        // Undo cuts the inserted frames out of the present wave, so the action needs no copy of
        // the audio. Position and length are limited to that wave in case the zone has been given
        // another one.
        const int silence = juce::jlimit (0, n - start, insertedFrames);
        KesmoScopedZone shorter;

        try
        {
            buildWave (shorter, z->num_channels, n - silence);
        }
        catch (const std::bad_alloc&)
        {
            return false;
        }

        for (int c = 0; c < z->num_channels; ++c)
        {
            copyFrames (framesOf (shorter.zone, c), framesOf (*z, c), start);
            copyFrames (framesOf (shorter.zone, c) + start, framesOf (*z, c) + start + silence, n - start - silence);
        }

        putWave (*z, shorter);
    }

    state.restore (*z);
    owner->sendZoneChangedMessage (program, zone);
    return true;
}

//==================================================================================================
ActionSliceOnset::ActionSliceOnset (Kesmo* processor,
                                    int programIndex,
                                    int zoneIndex,
                                    int block,
                                    float median,
                                    float relax,
                                    float thresholdLevel,
                                    float gap)
    : ActionGenericSlice (processor, programIndex, zoneIndex),
      blockSize (block),
      medianTime (median),
      relaxTime (relax),
      threshold (thresholdLevel),
      minimumGap (gap)
{
}

// Spreads one slider value over three detector settings. Sensitivity 0 gives relax 0.4, threshold
// 0.8 and gap 0.12; 0.5 gives 0.7, 0.5 and 0.09; 1 gives 1.0, 0.2 and 0.06. The formulas assume
// 0..1, which the calling command ensures.
ActionSliceOnset*
ActionSliceOnset::forSensitivity (Kesmo* processor, int programIndex, int zoneIndex, double sensitivity)
{
    const auto s = (float) sensitivity;
    return new ActionSliceOnset (processor,
                                 programIndex,
                                 zoneIndex,
                                 512,
                                 0.16f,
                                 0.4f + 0.6f * s,
                                 0.2f + 0.6f * (1.0f - s),
                                 0.06f + 0.06f * (1.0f - s));
}

void ActionSliceOnset::apply (KESMO_ZONE& z)
{
    std::fill (z.cue_pos, z.cue_pos + KESMO_ZONE::maxCues, 0);
    z.num_cues = 0;

    // A zone without a wave or channels counts as having no frames, which skips all code that
    // reads samples; the old slices are cleared all the same.
    const std::int64_t n = z.ppwavedata != nullptr && z.num_channels > 0 ? std::max (z.num_samples, 0) : 0;
    std::vector<std::int64_t> onsets;

    if (n > 0 && blockSize > 0)
    {
        // The mono mix, in single precision, channel by channel.
        std::vector<float> mono ((size_t) n, 0.0f);
        // Dividing by the channel count makes the mix an average, so its level does not grow with
        // the number of channels.
        const float gain = 1.0f / (float) z.num_channels;

        for (int c = 0; c < z.num_channels; ++c)
        {
            const float* x = framesOf (z, c);

            for (std::int64_t i = 0; i < n; ++i)
                mono[(size_t) i] += x[i] * gain;
        }

        std::vector<float> block;

        // The mono frames from start on, zeros outside the wave.
        const auto fill = [&] (std::int64_t start, int size)
        {
            // One buffer serves all blocks, so the returned pointer holds good only until the next
            // call. The zero fill matters for the last block, which normally reaches past the
            // wave.
            block.assign ((size_t) size, 0.0f);

            for (int j = 0; j < size; ++j)
                if (start + j >= 0 && start + j < n)
                    block[(size_t) j] = mono[(size_t) (start + j)];

            return block.data();
        };

        const auto rate = (double) (float) z.sample_rate;
        const auto type = Dravo::OnsetDetector::rectifiedComplexDomain;
        int size = blockSize;

        {
            Dravo::OnsetDetector detector (type, rate, size, relaxTime, threshold, medianTime, minimumGap);

            // First pass in consecutive blocks. A hit is stored as its block's first frame, so
            // with a block size of 512 an onset at frame 5200 is stored as 5120. The cap must not
            // exceed maxCues, since the loop at the end writes cue_pos without a bound check.
            for (std::int64_t p = 0;; p += size)
            {
                if (detector.processBlock (fill (p, size), size))
                    onsets.push_back (p);

                if (p + size >= n || (int) onsets.size() >= maxOnsets)
                    break;
            }
        }

        // Each onset but the first is looked at again at half the block size.
        while (size >= 384)
        {
            // Starting from 512 there is one round, at 256, because 256 is below the loop's limit;
            // starting from 1024 there would be two, at 512 and 256.
            size /= 2;
            Dravo::OnsetDetector detector (type, rate, size, relaxTime, threshold, medianTime, minimumGap);
            const std::int64_t half = size;
            // Length of audio that fills the detector's median history before the blocks that
            // matter. The warm-up starts no earlier than the end value left by the previous onset,
            // so close onsets do not feed the same frames twice.
            const std::int64_t warmUp = (std::int64_t) detector.getMedianLength() * half;
            std::int64_t end = 0;

            for (size_t i = 1; i < onsets.size(); ++i)
            {
                const std::int64_t o = onsets[i];

                for (auto s = std::max (o - warmUp, end); s < o - half; s += half)
                    detector.processBlock (fill (s, size), size);

                // All three blocks are fed in time order whatever the results are, since the
                // detector carries its history from block to block.
                const bool before = detector.processBlock (fill (o - half, size), size);
                const bool at = detector.processBlock (fill (o, size), size);
                const bool after = detector.processBlock (fill (o + half, size), size);

                // A hit in the middle block confirms the position; otherwise the earlier block is
                // preferred to the later one. With half = 256 and an onset at 5120, a hit only
                // before gives 4864, only after gives 5376, and none leaves 5120.
                if (! at)
                    onsets[i] = before ? o - half : (after ? o + half : o);

                end = o + 3 * half;
            }
        }

        // To the next zero crossing of the first channel, never within the last three frames.
        const float* x = framesOf (z, 0);

        for (auto& p : onsets)
        {
            if (p < 0 || p >= n - 3)
                continue;

            // Looks at most 128 frames ahead. If frame p + 10 is positive and p + 11 negative, the
            // slice goes to p + 11, the first frame after the change of sign, which reduces the
            // click at the cut. Without a crossing the onset stays where it is.
            for (auto j = p; j < std::min (p + 128, n - 3); ++j)
            {
                if (x[j] == 0.0f || (x[j] > 0.0f && x[j + 1] < 0.0f) || (x[j] < 0.0f && x[j + 1] > 0.0f))
                {
                    p = j + 1;
                    break;
                }
            }
        }
    }

    z.num_cues = (int) onsets.size();

    for (size_t i = 0; i < onsets.size(); ++i)
    {
        KesmoDebug::logString ("Kesmo 2> SampleEditor: Found onset at " + juce::String (onsets[i]));
        // Limiting is repeated here although the onsets come from inside the wave, so slices
        // written by any route keep the rule 0..num_samples.
        z.cue_pos[i] = limitPosition (z, onsets[i]);
    }

    if (z.num_cues > 1)
        z.midi_keycents = 0;
    else
        applyFewSlicesRule (z);
}

//==================================================================================================
namespace
{
// Stricter than hasWave: the code that follows it reads samples through the pointer, so all three
// parts must be present.
bool hasFrames (const KESMO_ZONE& z)
{
    return z.ppwavedata != nullptr && z.num_channels > 0 && z.num_samples > 0;
}

/** Hands the holder's wave to the zone (its counts included) and leaves the holder without one. */
void takeWave (KESMO_ZONE& zone, KesmoScopedZone& holder)
{
    // Unlike putWave this does not free what the zone held, so the caller must have released or
    // cleared the zone's pointer before; otherwise the old wave would leak.
    zone.ppwavedata = holder.zone.ppwavedata;
    zone.num_channels = holder.zone.num_channels;
    zone.num_samples = holder.zone.num_samples;
    holder.zone.delete_wave (false);
}
} // namespace

int ActionSliceDestructivelyRenderSlices::keyForSlice (int rootKey, int slice, bool whiteKeys)
{
    // Semitone steps of the seven white keys from a C, so slices land on white keys when the root
    // is a C. Slice 8 from root 60 gives 60 + 12 x 1 + 2 = 74; counted chromatically it would be
    // 68.
    static constexpr int whiteOffsets[] = { 0, 2, 4, 5, 7, 9, 11 };
    return whiteKeys ? rootKey + 12 * (slice / 7) + whiteOffsets[slice % 7] : rootKey + slice;
}

bool ActionSliceDestructivelyRenderSlices::perform()
{
    const KesmoScopedSuspendProcessing pause (owner);
    auto* p = owner->getProgramObject (program);
    const auto* source = p != nullptr ? p->get_zone (zone) : nullptr;

    if (source == nullptr || ! hasFrames (*source))
        return false;

    const int count = juce::jlimit (0, KESMO_ZONE::maxCues, source->num_cues);

    // A single slice would only reproduce the zone, so rendering needs at least two.
    if (count < 2)
        return false;

    const int frames = source->num_samples;
    const int channels = source->num_channels;

    // Slices moved past one another, or brought in from a file past the wave, would give negative
    // or out-of-wave spans: the render works from a sorted copy, each position inside the wave.
    std::vector<int> starts (source->cue_pos, source->cue_pos + count);

    for (auto& s : starts)
        s = juce::jlimit (0, frames, s);

    std::sort (starts.begin(), starts.end());

    // Every new zone is complete before the program changes, so a failed allocation changes nothing.
    // The macro links that name every zone (a negative index) go on to the new zones; `rendered`
    // holds them until then.
    KESMO_PROGRAM rendered;

    try
    {
        for (int m = 0; m < KESMO_PROGRAM::numMacros; ++m)
        {
            const auto& macro = p->macros[m];
            std::vector<RTLINK> kept;

            // Links with a zone index of 0 or more name a zone that is about to disappear, so they
            // are not collected. The saved program still has them for undo.
            for (int i = 0; macro.plinks != nullptr && i < macro.num_links; ++i)
                if (macro.plinks[i].zone_index < 0)
                    kept.push_back (macro.plinks[i]);

            if (! kept.empty())
            {
                rendered.macros[m].plinks = new RTLINK[kept.size()];
                rendered.macros[m].num_links = (int32_t) kept.size();
                std::copy (kept.begin(), kept.end(), rendered.macros[m].plinks);
            }
        }

        rendered.allocate_zones (count);

        for (int k = 0; k < count; ++k)
        {
            const int start = starts[(size_t) k];
            // A slice ends where the next one starts, and the last at the wave's end. With 1000
            // frames and starts 0, 400, 400 the lengths are 400, 0 and 600, so a duplicate gives a
            // zone without frames. Audio before the first slice goes into no zone.
            const int length = (k + 1 < count ? starts[(size_t) k + 1] : frames) - start;
            const int key = keyForSlice (source->midi_root_key, k, source->cue_white != 0);
            auto& z = rendered.pzones[k];

            // The target is a fresh default zone that owns no wave, so overwriting it loses
            // nothing. Pointer and counts must be reset before alloc_wave, which replaces any wave
            // it finds; if it threw with the pointer still set, the destructor of rendered would
            // free the source's samples.
            z = *source;
            z.ppwavedata = nullptr; // the bitwise copy must not own the source's wave
            z.num_channels = 0;
            z.num_samples = 0;
            // Root, lowest and highest key are all the same, so each new zone answers exactly one
            // key, that of its slice.
            z.midi_root_key = key;
            z.lo_input_range.midi_key = key;
            z.hi_input_range.midi_key = key;
            z.midi_keycents = 100;
            z.set_path (nullptr);

            z.alloc_wave (channels, length, false);

            // Copies frames only. The allocation has zeroed the guards but left the frames unset,
            // so this copy has to cover the full length.
            for (int c = 0; c < channels; ++c)
                std::copy (source->ppwavedata[c] + KESMO_ZONE::guardSamples + start,
                           source->ppwavedata[c] + KESMO_ZONE::guardSamples + start + length,
                           z.ppwavedata[c] + KESMO_ZONE::guardSamples);

            z.loop_mode = 0;
            z.loop_start = 0;
            z.set_loop_end (length); // an empty slice gets no loop end past its frames
            std::fill (z.cue_pos, z.cue_pos + KESMO_ZONE::maxCues, 0);
            z.num_cues = 0;
            z.cue_white = 0;
            z.view_offset = 0.0;
            z.view_length = 1.0;
            z.select_offset = 0.0;
            z.select_length = 0.0;
        }
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }

    savedCurrentZone = owner->getCurrentZone();
    // From here on the old zones and links belong to savedProgram, and nothing below allocates
    // zones, waves or links, so the exchange runs to its end once begun.
    Programs::moveProgram (savedProgram, *p);

    // The program keeps its name, play mode, effects and macros; the links to single zones go with
    // the zones they named.
    static_assert (std::is_standard_layout<KESMO_PROGRAM>::value, "a program's settings copy as bytes");
    // The byte copy also brings over savedProgram's zone and link pointers, so for a moment both
    // programs refer to the same memory. Every one of these pointers must be replaced below before
    // anything can release them.
    std::memcpy (static_cast<void*> (p), static_cast<const void*> (&savedProgram), sizeof (KESMO_PROGRAM));
    // The old solo index counted zones that are no longer in this program.
    p->solo_zone = -1;
    // The exchange leaves null and zero behind in rendered, so its destructor, which runs when
    // this function returns, finds nothing to free.
    p->pzones = std::exchange (rendered.pzones, nullptr);
    p->num_zones = std::exchange (rendered.num_zones, 0);

    for (int m = 0; m < KESMO_PROGRAM::numMacros; ++m)
    {
        p->macros[m].plinks = std::exchange (rendered.macros[m].plinks, nullptr);
        p->macros[m].num_links = std::exchange (rendered.macros[m].num_links, 0);
    }

    owner->setCurrentZone (0);
    owner->sendPluginStateChangedMessage();
    return true;
}

bool ActionSliceDestructivelyRenderSlices::undo()
{
    const KesmoScopedSuspendProcessing pause (owner);
    auto* p = owner->getProgramObject (program);

    if (p == nullptr)
        return false;

    // The saved program moves back as a whole, with its zones, waves and every link, so undo
    // copies no audio.
    Programs::moveProgram (*p, savedProgram);
    owner->setCurrentZone (savedCurrentZone);
    owner->sendPluginStateChangedMessage();
    return true;
}

int ActionSliceDestructivelyRenderSlices::getSizeInUnits()
{
    // Added up in 64 bits and capped, because a program full of waves could exceed an int and
    // would then report a negative size to the undo history.
    return (int) std::min<juce::int64> ((juce::int64) getSampleDataUnits (savedProgram) + 10, INT_MAX);
}

//==================================================================================================
ActionResampleZone::ActionResampleZone (Kesmo* processor, int programIndex, int zoneIndex, double newRate)
    : ActionGenericZone (processor, programIndex, zoneIndex), newSampleRate (newRate)
{
}

void ActionResampleZone::ZoneAudioSource::getNextAudioBlock (const juce::AudioSourceChannelInfo& info)
{
    // Clearing first makes everything past the wave's end silent. The resampler reads ahead and
    // asks for frames beyond the last one, so this happens in normal use.
    info.clearActiveBufferRegion();

    if (zone == nullptr || zone->ppwavedata == nullptr)
        return;

    // Becomes 0 once the wave is used up; position then stays at the end while the resampler goes
    // on asking.
    const int n = std::min (std::max (zone->num_samples - position, 0), info.numSamples);

    if (n <= 0)
        return;

    const int channels = std::min (info.buffer->getNumChannels(), zone->num_channels);

    for (int c = 0; c < channels; ++c)
        info.buffer->copyFrom (c, info.startSample, zone->ppwavedata[c] + KESMO_ZONE::guardSamples + position, n);

    position += n;
}

juce::int64 ActionResampleZone::convertedLength (int n, double q)
{
    // One frame more than the rounded length: 44100 frames going from 44100 to 48000 Hz give
    // 48001.
    return (juce::int64) std::round ((double) n * q) + 1;
}

bool ActionResampleZone::perform()
{
    static constexpr int blockSize = 64;

    const KesmoScopedSuspendProcessing pause (owner);
    auto* p = owner->getProgramObject (program);
    auto* z = p != nullptr ? p->get_zone (zone) : nullptr;

    if (z == nullptr || ! hasFrames (*z) || z->sample_rate <= 0 || ! std::isfinite (newSampleRate))
        return false;

    // nearbyint rounds ties to even in the default rounding mode.
    const double newRate = std::nearbyint (newSampleRate);

    if (newRate <= 0.0 || newRate > (double) INT32_MAX)
        return false;

    const double q = newRate / (double) z->sample_rate;

    // An unchanged rate is refused, as there is nothing to convert. The length is tested as a
    // double, before convertedLength is cast to int, and the negated comparison also refuses NaN.
    if (q == 1.0 || ! (std::round ((double) z->num_samples * q) + 1.0 <= (double) KESMO_ZONE::maxFrames))
        return false;

    const int total = (int) convertedLength (z->num_samples, q);
    const int channels = z->num_channels;
    KesmoScopedZone converted;

    try
    {
        // A redo finds the copy from the earlier run still here, so its wave is released before
        // the record is overwritten; the assignment alone would lose the pointer.
        zoneCopy.delete_wave (true);
        zoneCopy.init();
        zoneCopy = *z;
        zoneCopy.ppwavedata = nullptr; // the bitwise copy must not own the zone's wave
        // A deep copy, so the original audio outlives the zone's wave, which is released further
        // down. If this or the next allocation fails, the catch empties the copy and the zone is
        // still unchanged.
        zoneCopy.copy_wave_from (z);

        converted.zone.alloc_wave (channels, total, true);
    }
    catch (const std::bad_alloc&)
    {
        zoneCopy.delete_wave (true);
        zoneCopy.init();
        return false;
    }

    // Reads straight from the zone's wave, which therefore has to stay until the conversion loop
    // has finished. The false passed to the resampler tells it not to delete this local object.
    ZoneAudioSource source (z);
    juce::ResamplingAudioSource resampler (&source, false, channels);
    // The ratio is input frames per output frame, the inverse of q: 44100 to 48000 Hz gives
    // 0.91875.
    resampler.setResamplingRatio (1.0 / q);
    resampler.prepareToPlay (blockSize, (double) z->sample_rate);
    resampler.flushBuffers();

    juce::AudioBuffer<float> block (channels, blockSize);

    // Converts in blocks of up to 64 frames, the last one shorter, until exactly total frames are
    // written.
    for (int done = 0; done < total;)
    {
        const int n = std::min (blockSize, total - done);
        resampler.getNextAudioBlock (juce::AudioSourceChannelInfo (&block, 0, n));

        for (int c = 0; c < channels; ++c)
            std::copy (block.getReadPointer (c),
                       block.getReadPointer (c) + n,
                       converted.zone.ppwavedata[c] + KESMO_ZONE::guardSamples + done);

        done += n;
    }

    resampler.flushBuffers();
    resampler.releaseResources();

    // The old wave goes only now that the new one is complete.
    z->delete_wave (true);
    // The zone gets its new frame count here, which the loop and slice limits below depend on.
    takeWave (*z, converted);
    z->sample_rate = (int32_t) newRate;

    // Loop points and slices stay on their audio: at their old sample numbers they would point at
    // other sound, or past the end of a shorter wave.
    const auto scaled = [q] (int32_t position) { return (std::int64_t) std::llround ((double) position * q); };
    // Halving the rate from 44100 to 22050 Hz gives q = 0.5 and turns a loop of 1000..3000 into
    // 500..1500. Slices are scaled in the same way and may lie on the end of the new wave.
    writeLoopPoints (*z, scaled (z->loop_start), scaled (z->loop_end));

    const int cues = juce::jlimit (0, KESMO_ZONE::maxCues, z->num_cues);

    for (int i = 0; i < cues; ++i)
        z->cue_pos[i] = (int32_t) juce::jlimit ((std::int64_t) 0, (std::int64_t) total, scaled (z->cue_pos[i]));

    owner->sendZoneChangedMessage (program, zone);
    return true;
}

bool ActionResampleZone::undo()
{
    const KesmoScopedSuspendProcessing pause (owner);
    auto* p = owner->getProgramObject (program);
    auto* z = p != nullptr ? p->get_zone (zone) : nullptr;

    if (z == nullptr)
        return false;

    KesmoScopedZone restored;

    try
    {
        // The wave is copied out of zoneCopy rather than moved, and copied before the zone is
        // touched: a failed allocation then leaves both the zone and the saved copy complete.
        restored.zone.copy_wave_from (&zoneCopy);
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }

    z->delete_wave (true);
    *z = zoneCopy; // every field, name and path included
    // The assignment has just brought in zoneCopy's own pointer. It is dropped before takeWave
    // puts the restored copy in, since otherwise zone and zoneCopy would own the same wave.
    z->ppwavedata = nullptr;
    takeWave (*z, restored);
    owner->sendZoneChangedMessage (program, zone);
    return true;
}

//==================================================================================================
// Sample editor commands

namespace
{
void logLine (const juce::String& text)
{
    KesmoDebug::logString ("Kesmo 2> SampleEditor: " + text);
}

juce::String channelModeName (int mode)
{
    // A mode outside the table uses entry 0, so a log line cannot read past the end of the names.
    return KesmoWaveSelection::__text[mode >= 0 && mode < KesmoWaveSelection::count ? mode : 0];
}
} // namespace

// Runs an action, adding it to the current undo step when everything in that step belongs to one
// of the JoinSet classes, and opening a new step otherwise. Two zoom-ins in a row undo together; a
// zoom-in after a cut starts its own step. The log line is written only when a step begins, so a
// long drag logs once.
template <typename... JoinSet>
void Kesmo::performJoinable (ActionBase* action, const juce::String& transactionName, const juce::String& logText)
{
    // Takes ownership at once, so the action is deleted on the path without undo, where nothing
    // else would keep it.
    std::unique_ptr<ActionBase> owned (action);

    if (! isUndoEnabled())
    {
        logLine (logText);
        owned->perform();
        return;
    }

    // The classes of what the current transaction holds decide, not the command that made them: a
    // drag goes on in the step that its first move began.
    juce::Array<const juce::UndoableAction*> current;
    undoManager.getActionsInCurrentTransaction (current);

    // True when the action is of any listed class; the fold tests them one after another. Program,
    // zone and slice numbers are not compared.
    const auto inJoinSet = [] (const juce::UndoableAction* a)
    { return ((dynamic_cast<const JoinSet*> (a) != nullptr) || ...); };

    // An empty transaction is tested separately, since all_of is true for an empty list and the
    // step would then begin without a name of its own.
    if (current.isEmpty() || ! std::all_of (current.begin(), current.end(), inJoinSet))
    {
        logLine (logText);
        undoManager.beginNewTransaction (transactionName);
    }

    // JUCE's undo manager owns the action from here and deletes it if perform returns false, so
    // the pointer is released rather than lent.
    undoManager.perform (owned.release());
}

void Kesmo::sampleEditorZoomTo (int program, int zone, double offset, double length)
{
    performJoinable<ActionZoomTo> (new ActionZoomTo (this, program, zone, offset, length),
                                   "zoom to",
                                   "Zoom to " + juce::String (offset) + " " + juce::String (length) + ".");
}

void Kesmo::sampleEditorZoomIn (int program, int zone)
{
    // Both forms of zooming in are listed, so pointer and button zooms mix within one step;
    // zooming out has a join set of its own and starts a new one.
    performJoinable<ActionZoomIn, ActionZoomInAtPosition> (
        new ActionZoomIn (this, program, zone), "zoom in", "Zoom in...");
}

void Kesmo::sampleEditorZoomIn (int program, int zone, double position)
{
    // The position is limited to the visible width, but NaN gets through jlimit and is then
    // refused by the action's own finite test.
    performJoinable<ActionZoomIn, ActionZoomInAtPosition> (
        new ActionZoomInAtPosition (this, program, zone, juce::jlimit (0.0, 1.0, position)),
        "zoom in",
        "Zoom in at absolute position " + juce::String (position) + ".");
}

void Kesmo::sampleEditorZoomOut (int program, int zone)
{
    performJoinable<ActionZoomOut, ActionZoomOutAtPosition> (
        new ActionZoomOut (this, program, zone), "zoom out", "Zoom out...");
}

void Kesmo::sampleEditorZoomOut (int program, int zone, double position)
{
    performJoinable<ActionZoomOut, ActionZoomOutAtPosition> (
        new ActionZoomOutAtPosition (this, program, zone, juce::jlimit (0.0, 1.0, position)),
        "zoom out",
        "Zoom out at absolute position " + juce::String (position) + ".");
}

void Kesmo::sampleEditorZoomOutFull (int program, int zone)
{
    logLine ("Zoom out full...");
    performAction (new ActionZoomOutFull (this, program, zone), "zoom out full");
}

void Kesmo::sampleEditorZoomSelection (int program, int zone)
{
    logLine ("Zoom selection full...");
    performAction (new ActionZoomSelection (this, program, zone), "zoom selection");
}

void Kesmo::sampleEditorViewChange (int program, int zone, double offset, double length)
{
    // Dragging the view and scrolling either way share one join set and one name, so a mixed run
    // of them undoes in a single step, back to the view before the first move.
    performJoinable<ActionViewChange, ActionViewForward, ActionViewBackward> (
        new ActionViewChange (this, program, zone, offset, length),
        "view change",
        "Change view to offset " + juce::String (offset) + " length " + juce::String (length) + ".");
}

void Kesmo::sampleEditorScrollForward (int program, int zone, bool smooth)
{
    performJoinable<ActionViewChange, ActionViewForward, ActionViewBackward> (
        new ActionViewForward (this, program, zone, smooth),
        "view change",
        juce::String ("Move offset forward") + (smooth ? " smooth" : "") + ".");
}

void Kesmo::sampleEditorScrollBackward (int program, int zone, bool smooth)
{
    performJoinable<ActionViewChange, ActionViewForward, ActionViewBackward> (
        new ActionViewBackward (this, program, zone, smooth),
        "view change",
        juce::String ("Move offset backward") + (smooth ? " smooth" : "") + ".");
}

void Kesmo::sampleEditorScrollToStart (int program, int zone)
{
    logLine ("Move view to start...");
    performAction (new ActionScrollToStart (this, program, zone), "view change");
}

void Kesmo::sampleEditorScrollToEnd (int program, int zone)
{
    logLine ("Move view to end...");
    performAction (new ActionScrollToEnd (this, program, zone), "view change");
}

void Kesmo::sampleEditorEditCut (int program, int zone)
{
    logLine ("Cut sample...");
    performAction (new ActionEditCut (this, program, zone), "cut selection");
}

void Kesmo::sampleEditorEditCopy (int program, int zone)
{
    // Copying changes only the clipboard: it is never a step of the undo history.
    logLine ("Copy sample...");
    // A temporary that is gone at the end of the statement, together with the copy of the old
    // clipboard it made.
    ActionEditCopy (this, program, zone).perform();
}

void Kesmo::sampleEditorEditPaste (int program, int zone)
{
    logLine ("Paste sample...");
    performAction (new ActionEditPaste (this, program, zone), "paste selection");
}

void Kesmo::sampleEditorEditMixPaste (int program, int zone)
{
    logLine ("Mix paste sample...");
    performAction (new ActionEditMixPaste (this, program, zone), "mix paste selection");
}

void Kesmo::sampleEditorEditTrim (int program, int zone)
{
    logLine ("Trim sample...");
    performAction (new ActionEditTrim (this, program, zone), "trim selection");
}

void Kesmo::sampleEditorInsertSilence (int program, int zone, double seconds)
{
    logLine ("Insert silence of " + juce::String (seconds) + "s...");
    performAction (new ActionInsertSilence (this, program, zone, seconds), "insert silence");
}

void Kesmo::sampleEditorSelect (int program, int zone, double offset, double length, int channelMode)
{
    performJoinable<ActionEditSelect> (new ActionEditSelect (this, program, zone, offset, length, channelMode),
                                       "change selection",
                                       "Change " + channelModeName (channelMode) + " selection to offset "
                                           + juce::String (offset) + " length " + juce::String (length) + ".");
}

void Kesmo::sampleEditorSelectAll (int program, int zone, int channelMode)
{
    logLine ("Select all " + channelModeName (channelMode) + ".");
    performAction (new ActionEditSelect (this, program, zone, 0.0, 1.0, channelMode), "select all");
}

void Kesmo::sampleEditorSelectNone (int program, int zone)
{
    logLine ("Select none...");
    // A length of 0 is how the zone stores having no selection; the edits that fall back to the
    // whole wave then act on all of it.
    performAction (new ActionEditSelect (this, program, zone, 0.0, 0.0, 0), "select none");
}

void Kesmo::sampleEditorMute (int program, int zone)
{
    logLine ("Mute sample...");
    performAction (new ActionMute (this, program, zone), "mute selection");
}

void Kesmo::sampleEditorReverse (int program, int zone)
{
    logLine ("Reverse sample...");
    performAction (new ActionReverse (this, program, zone), "reverse selection");
}

void Kesmo::sampleEditorInvert (int program, int zone)
{
    logLine ("Invert sample polarity...");
    performAction (new ActionInvert (this, program, zone), "invert selection");
}

void Kesmo::sampleEditorSwapChannels (int program, int zone)
{
    logLine ("Swap sample channels...");
    performAction (new ActionSwapChannels (this, program, zone), "swap channels");
}

void Kesmo::sampleEditorBurnCrossfade (int program, int zone)
{
    static constexpr int crossfadeLoop = 5;
    auto* p = getProgramObject (program);
    auto* z = p != nullptr ? p->get_zone (zone) : nullptr;

    // Tested here as well as in the action, because the action's perform succeeds even when it
    // finds no Crossfade loop and would leave a step in the history that changes nothing.
    if (z == nullptr || z->loop_mode != crossfadeLoop)
        return;

    logLine ("Apply Crossfade...");
    performAction (new ActionBurnCrosssfade (this, program, zone), "Apply Crossfade");
}

void Kesmo::sampleEditorTrimSilence (int program, int zone)
{
    logLine ("Trim Silence...");
    performAction (new ActionTrimSilence (this, program, zone), "trim Silence");
}

void Kesmo::sampleEditorRemoveDC (int program, int zone)
{
    logLine ("Remove DC offset...");
    performAction (new ActionRemoveDC (this, program, zone), "remove DC");
}

void Kesmo::sampleEditorResample (int program, int zone, double newSampleRate)
{
    logLine ("Resample...");
    performAction (new ActionResampleZone (this, program, zone, newSampleRate), "resample");
}

void Kesmo::sampleEditorFadeIn (int program, int zone, double shape)
{
    logLine ("Volume fade in with shape " + juce::String (shape) + ".");
    performAction (new ActionFadeIn (this, program, zone, shape), "fade in selection");
}

void Kesmo::sampleEditorFadeOut (int program, int zone, double shape)
{
    logLine ("Volume fade out with shape " + juce::String (shape) + ".");
    performAction (new ActionFadeOut (this, program, zone, shape), "fade out selection");
}

void Kesmo::sampleEditorNormalize (int program, int zone)
{
    logLine ("Volume normalization...");
    performAction (new ActionNormalize (this, program, zone), "normalize selection");
}

void Kesmo::sampleEditorSetLoopStart (int program, int zone, int sample)
{
    // Joins only with other loop start moves, so dragging the start and then the end makes two
    // undo steps.
    performJoinable<ActionSetLoopStart> (
        new ActionSetLoopStart (this, program, zone, sample), "change loop start", "Change loop start position...");
}

void Kesmo::sampleEditorSetLoopEnd (int program, int zone, int sample)
{
    performJoinable<ActionSetLoopEnd> (
        new ActionSetLoopEnd (this, program, zone, sample), "change loop end", "Change loop end position...");
}

void Kesmo::sampleEditorLoopSelection (int program, int zone)
{
    logLine ("Loop selection...");
    performAction (new ActionLoopSelection (this, program, zone), "loop selection");
}

void Kesmo::sampleEditorSetSlicePosition (int program, int zone, int slice, int sample)
{
    // Each move of a drag is an action that saves all slices. They join into one step, and undoing
    // them in reverse order ends at the positions from before the drag.
    performJoinable<ActionSliceSetPosition> (new ActionSliceSetPosition (this, program, zone, slice, sample),
                                             "change slice position",
                                             "Change slice position...");
}

void Kesmo::sampleEditorInsertSliceAt (int program, int zone, int sample)
{
    logLine ("Insert slice at sample " + juce::String (sample) + ".");
    performAction (new ActionSliceInsertAt (this, program, zone, sample), "insert slice at");
}

void Kesmo::sampleEditorAddSliceAtSelection (int program, int zone)
{
    logLine ("Insert slice at selection...");
    performAction (new ActionSliceInsertAtSelection (this, program, zone), "insert slice at selection");
}

void Kesmo::sampleEditorRemoveSlice (int program, int zone, int slice)
{
    logLine ("Remove slice " + juce::String (slice) + ".");
    performAction (new ActionSliceRemove (this, program, zone, slice), "remove slice");
}

void Kesmo::sampleEditorRemoveSlicesFromSelection (int program, int zone)
{
    logLine ("Remove slices from selection...");
    performAction (new ActionSliceRemoveFromSelection (this, program, zone), "remove slices from selection");
}

void Kesmo::sampleEditorAutoSlice (int program, int zone)
{
    logLine ("Slice sample with fixed spread...");
    performAction (new ActionSliceFixed (this, program, zone), "slice sample fixed");
}

void Kesmo::sampleEditorOnsetSlice (int program, int zone, float sensitivity)
{
    // NaN would make every setting NaN; anything else is kept inside the slider's range.
    if (std::isnan (sensitivity))
        return;

    logLine ("Slice sample with onset detection...");
    performAction (ActionSliceOnset::forSensitivity (this, program, zone, juce::jlimit (0.0f, 1.0f, sensitivity)),
                   "slice sample onset");
}

void Kesmo::sampleEditorRemoveAllSlices (int program, int zone)
{
    logLine ("Remove all sample slices...");
    performAction (new ActionSliceRemoveAll (this, program, zone), "remove all slices");
}

void Kesmo::sampleEditorDestructivelyRenderSlices (int program, int zone)
{
    logLine ("Destructively render slices to zones...");
    performAction (new ActionSliceDestructivelyRenderSlices (this, program, zone), "destructively render slices");
}
