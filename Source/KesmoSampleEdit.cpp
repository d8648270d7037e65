#include "KesmoSampleEdit.h"

#include <algorithm>
#include <cmath>

namespace
{
double limitUnit (double v)
{
    return juce::jlimit (0.0, 1.0, v);
}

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
    if (! hasWave (z) || std::isnan (targetLength))
        return false;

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
    auto* z = fetchZone();

    if (z == nullptr)
        return false;

    z->view_offset = limitUnit (savedOffset);
    z->view_length = limitUnit (savedLength);
    owner->sendZoneChangedMessage (program, zone);
    return true;
}

bool ActionViewSaved::writeView (KESMO_ZONE& z, double offset, double length)
{
    if (offset == z.view_offset && length == z.view_length)
        return false;

    savedOffset = z.view_offset;
    savedLength = z.view_length;
    z.view_offset = limitUnit (offset);
    z.view_length = limitUnit (length);
    owner->sendZoneChangedMessage (program, zone);
    return true;
}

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

    const auto requested = newOffset;
    return applyTarget (*z, newLength, [requested] (double) { return requested; });
}

bool ActionZoomIn::perform()
{
    auto* z = fetchZone();

    if (z == nullptr)
        return false;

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

    const double viewOffset = z->view_offset, viewLength = z->view_length, pointer = position;

    return applyTarget (
        *z, 2.0 * viewLength, [=] (double length) { return viewOffset - pointer * (length - viewLength); });
}

//==================================================================================================
bool ActionViewOffsetOnly::undo()
{
    auto* z = fetchZone();

    if (z == nullptr)
        return false;

    z->view_offset = limitUnit (savedOffset);
    owner->sendZoneChangedMessage (program, zone);
    return true;
}

bool ActionViewOffsetOnly::writeOffset (KESMO_ZONE& z, double offset)
{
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
    const double target = z.view_offset + step;
    return target < 0.0 ? 0.0 : std::min (1.0 - z.view_length, target);
}

double scrollStep (const KESMO_ZONE& z, bool smooth)
{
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
    const KesmoScopedSuspendProcessing pause (owner);
    auto* z = fetchZone();

    if (z == nullptr || std::isnan (newOffset) || std::isnan (newLength))
        return false;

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
    const auto toInt = [] (std::int64_t v)
    { return (int32_t) juce::jlimit ((std::int64_t) INT32_MIN, (std::int64_t) INT32_MAX, v); };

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

    z->set_loop_mode (savedMode);
    writeLoopPoints (*z, savedStart, savedEnd);
    owner->sendZoneMetadataChangedMessage (program, zone);
    return true;
}

void ActionLoopSaved::setLoop (KESMO_ZONE& z, std::int64_t start, std::int64_t end)
{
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

    if (! z->get_selection_samples (start, length, mode, false) || length < 1)
        return false;

    selectionStart = start;
    selectionLength = length;
    selectionMode = mode;
    setLoop (*z, start, (std::int64_t) start + length);
    return true;
}

//==================================================================================================
bool ActionGenericSlice::perform()
{
    const KesmoScopedSuspendProcessing pause (owner);
    auto* z = fetchZone();

    if (z == nullptr || ! canApply (*z))
        return false;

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
    if (z.midi_keycents == 0)
        z.midi_keycents = 100;
}

int ActionGenericSlice::limitPosition (const KESMO_ZONE& z, std::int64_t position)
{
    return (int) juce::jlimit ((std::int64_t) 0, (std::int64_t) std::max (z.num_samples, 0), position);
}

void ActionGenericSlice::removeSlice (KESMO_ZONE& z, int index)
{
    const int n = z.num_cues;

    for (int j = index; j < n - 1; ++j)
        z.cue_pos[j] = limitPosition (z, z.cue_pos[j + 1]);

    z.num_cues = n - 1;
}

void ActionGenericSlice::insertSlice (KESMO_ZONE& z, std::int64_t p)
{
    const int n = z.num_cues;
    int i = 0;

    while (i < n && z.cue_pos[i] < p)
        ++i;

    for (int j = n - 1; j >= i; --j)
        if (j + 1 < KESMO_ZONE::maxCues)
            z.cue_pos[j + 1] = limitPosition (z, z.cue_pos[j]);

    if (i < KESMO_ZONE::maxCues)
        z.cue_pos[i] = limitPosition (z, p);

    if (n < KESMO_ZONE::maxCues)
    {
        z.num_cues = n + 1;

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
    return index >= 0 && index < std::min (z.num_cues, KESMO_ZONE::maxCues);
}

void ActionSliceSetPosition::apply (KESMO_ZONE& z)
{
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

    const std::int64_t step = std::max (z.num_samples, 0) / ticks;
    const int count = std::min (ticks, KESMO_ZONE::maxCues);

    for (int k = 0; k < count; ++k)
        z.cue_pos[k] = limitPosition (z, (std::int64_t) k * step);

    z.num_cues = count;

    if (ticks != 1)
        z.midi_keycents = 0;
    else
        applyFewSlicesRule (z);
}
