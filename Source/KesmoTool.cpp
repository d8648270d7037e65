/*
 * Carries out the edits of zones, programs, banks and samples as undoable actions, and holds the
 * commands that start them along with the file searches, library menus, sample clipboard, preview
 * and calls to the plug-in host. A command hands a new action to performAction(); perform() pauses
 * audio processing, stores what the undo needs, changes the bank and sends the notices, and undo()
 * puts the stored state back. Actions keep indices, not pointers, and look the program up again at
 * each step, so an undo counts on the bank being as its perform() left it. Waves mostly change
 * owner by swapped arrays or handed-over pointers, which saves memory but makes the order of the
 * steps matter.
 */
#include "KesmoTool.h"

#include "KesmoFileIO.h"
#include "KesmoFiniteSamples.h"
#include "KesmoUtils.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <new>

namespace
{
void logLine (const juce::String& text)
{
    KesmoDebug::logString ("Kesmo 2> " + text);
}

/** True when the index names one of the 128 programs (negative indices fail as unsigned). */
bool isProgramIndex (Kesmo& processor, int program)
{
    return (unsigned int) program < (unsigned int) processor.getNumPrograms();
}

/** The number of zones in the program's array (0 without one). */
int zoneCount (const KESMO_PROGRAM& program) noexcept
{
    // A record with a count but no array also counts as empty, so a loop bounded by this value
    // does not touch a null pzones.
    return program.pzones != nullptr && program.num_zones > 0 ? program.num_zones : 0;
}

/** Exchanges the zone arrays of two records; macro links and everything else stay. */
void swapZones (KESMO_PROGRAM& a, KESMO_PROGRAM& b) noexcept
{
    std::swap (a.pzones, b.pzones);
    std::swap (a.num_zones, b.num_zones);
}

/** Releases the program's zones with their waves and leaves its macro links as they are. */
void releaseZones (KESMO_PROGRAM& program)
{
    // A newly made record has no zones, so one swap empties the program and leaves the old array
    // to the destructor of released.
    KESMO_PROGRAM released;
    swapZones (program, released);
} // released goes, with the zones it took

/** Takes the zones (ascending indices, no repeats, each inside the program) out of the program's
    array, releasing their waves; the others keep their order. Macro links are not touched. May throw
    std::bad_alloc, leaving the program as it was. */
void removeZones (KESMO_PROGRAM& program, const std::vector<int>& zones)
{
    const int count = zoneCount (program);
    KESMO_PROGRAM kept;
    // The new array is allocated before any zone moves, so a throw here finds the program whole.
    // Its size is the count less the number of removed zones, which is why the indices must be
    // distinct and in range: the loop fills one slot for each survivor. With 5 zones and {1, 3}
    // removed there are 3 slots, and zones 0, 2 and 4 land in 0, 1 and 2.
    kept.allocate_zones (count - (int) zones.size());

    for (int i = 0, k = 0; i < count; ++i)
        if (! std::binary_search (zones.begin(), zones.end(), i))
            kept.pzones[k++].assign_from (&program.pzones[i]);

    swapZones (program, kept);
} // kept goes with the old array, releasing the waves of the removed zones

/** Removes a zone that an add appended: the last zone goes as it came, links untouched (links may
    name zones that do not exist yet); a zone that is no longer the last goes with its links, and the
    links above it follow their zones. */
void removeAddedZone (KESMO_PROGRAM& program, int zone)
{
    // In a program of 4 zones, zone 3 takes the first branch. Zone 2, once another zone has been
    // appended behind it, takes the second.
    if (zone == zoneCount (program) - 1)
        removeZones (program, { zone });
    else
        program.delete_zone (zone);
}

/** The undo of an add or a duplicate: removes the added zone when it still exists, announces it and
    selects the zone that was current before. */
bool undoAddedZone (Kesmo& owner, int programIndex, int zone, int previousZone)
{
    const KesmoScopedSuspendProcessing pause (&owner);
    auto* p = owner.getProgramObject (programIndex);

    // The zone may have gone since the add. Then nothing is changed or announced, and false
    // reports that there was nothing to undo.
    if (p == nullptr || zone < 0 || zone >= zoneCount (*p))
        return false;

    removeAddedZone (*p, zone);
    owner.sendZoneRemovedMessage (programIndex, zone);
    // The added zone stood at the end of the array, so its removal shifts no earlier zone and
    // previousZone names the same zone as before the add.
    owner.setCurrentZone (previousZone);
    return true;
}

using ScopedZone = KesmoScopedZone;

/** Makes destination an independent copy of source: every field, the name, the path and a wave of
    its own (guard samples included). May throw std::bad_alloc, leaving destination without a
    wave. */
void copyZone (KESMO_ZONE& destination, const KESMO_ZONE& source)
{
    // The wave that destination owns is freed before the assignment overwrites its pointer;
    // afterwards nothing would refer to it and it would leak.
    destination.delete_wave (true);
    destination = source;
    destination.delete_wave (false); // the bitwise copy must not own the source's wave
    destination.copy_wave_from (&source);
}

/** The values of the set that are zone indices of a program with `count` zones, ascending, each
    with its position in the whole set (the number of values of the set below it). Huge ranges are
    clipped, never walked. */
template <typename Visitor>
void forEachZoneInSet (const juce::SparseSet<int>& set, int count, Visitor&& visit)
{
    // Counts the values of the earlier ranges, including those that are no zones, so that a
    // position is the place in the whole set and not among the visited zones. With the ranges [2,
    // 4) and [10, 13) and a count of 12, the visits are (0, 2), (1, 3), (2, 10) and (3, 11). In a
    // range [-2, 2) zone 0 has position 2.
    juce::int64 before = 0;

    for (int r = 0; r < set.getNumRanges(); ++r)
    {
        const auto range = set.getRange (r);
        const int first = std::max (range.getStart(), 0);
        const int end = std::min (range.getEnd(), count);

        for (int z = first; z < end; ++z)
            visit (before + (juce::int64) z - range.getStart(), z);

        // The first operand is widened, so the length is computed in 64 bits: a range from a large
        // negative start to a large end is longer than an int can hold.
        before += (juce::int64) range.getEnd() - range.getStart();
    }
}

// A SparseSet keeps its ranges sorted and apart, so the result is ascending without repeats.
// removeZones(), countBelow() and contains() depend on that order.
std::vector<int> zonesInSet (const juce::SparseSet<int>& set, int count)
{
    std::vector<int> zones;
    forEachZoneInSet (set, count, [&] (juce::int64, int z) { zones.push_back (z); });
    return zones;
}

/** The number of the sorted indices below value. */
int countBelow (const std::vector<int>& sorted, int value)
{
    return (int) (std::lower_bound (sorted.begin(), sorted.end(), value) - sorted.begin());
}

// Searches by halving, so the vector must be ascending. An empty vector contains nothing.
bool contains (const std::vector<int>& sorted, int value)
{
    return std::binary_search (sorted.begin(), sorted.end(), value);
}
} // namespace

//==================================================================================================
int getSampleDataUnits (juce::int64 channels, juce::int64 frames) noexcept
{
    if (channels <= 0 || frames <= 0)
        return 0;

    // One unit is 1000 samples over all channels, rounded down: 2 channels of 44100 frames make
    // 88200 samples and 88 units, while a mono wave of 999 frames makes 0.
    const juce::int64 units = channels * frames / 1000;
    return (int) std::min<juce::int64> (units, std::numeric_limits<int>::max());
}

int getSampleDataUnits (const KESMO_ZONE& zone) noexcept
{
    // The channel and frame counts are ignored when the zone has no wave, since they then occupy
    // no memory.
    return zone.ppwavedata != nullptr ? getSampleDataUnits (zone.num_channels, zone.num_samples) : 0;
}

int getSampleDataUnits (const KESMO_PROGRAM& program) noexcept
{
    // Each zone's value can be as large as an int holds, so the sum is kept in 64 bits and limited
    // once, at the end. The rounding has been done for each zone by then: three mono zones of 999
    // frames add up to 0, not 2.
    juce::int64 units = 0;

    for (int i = 0; i < zoneCount (program); ++i)
        units += getSampleDataUnits (program.pzones[i]);

    return (int) std::min<juce::int64> (units, std::numeric_limits<int>::max());
}

//==================================================================================================
void KesmoRemovedLinks::collect (const KESMO_PROGRAM& program, const std::vector<int>& zones, bool everyZone)
{
    // Records each affected link with its macro and its position in that macro. Walking the macros
    // in order, and each one's links in order, leaves the list sorted by both, which reinsert()
    // needs to merge it in one pass. This has to run before strip() or delete_zone(), after which
    // the positions and zone indices are no longer the original ones.
    links.clear();

    for (int m = 0; m < KESMO_PROGRAM::numMacros; ++m)
    {
        const auto& macro = program.macros[m];

        for (int i = 0; macro.plinks != nullptr && i < macro.num_links; ++i)
        {
            const auto& link = macro.plinks[i];

            // A negative zone_index names no zone. Such a link survives a removal of every zone,
            // so it is not collected even when everyZone is set.
            if (link.zone_index >= 0 && (everyZone || contains (zones, link.zone_index)))
                links.push_back ({ m, i, link });
        }
    }
}

// Compacts each macro's links in place. The write position kept never passes the read position i,
// so a link is read before its slot is overwritten. A link to a removed zone is dropped, and one
// to a later zone is lowered by the number of removed zones below it: with {1, 3} gone, a link to
// zone 4 then names zone 2. The array keeps its allocated length; just num_links shrinks.
void KesmoRemovedLinks::strip (KESMO_PROGRAM& program, const std::vector<int>& zones, bool everyZone)
{
    for (auto& macro : program.macros)
    {
        if (macro.plinks == nullptr)
            continue;

        int kept = 0;

        for (int i = 0; i < macro.num_links; ++i)
        {
            auto link = macro.plinks[i];

            if (link.zone_index >= 0)
            {
                if (everyZone || contains (zones, link.zone_index))
                    continue;

                link.zone_index -= countBelow (zones, link.zone_index);
            }

            macro.plinks[kept++] = link;
        }

        macro.num_links = kept;
    }
}

// Reverses the lowering done by strip(). With {1, 3} coming back, a link to zone 2 becomes 3
// because of zone 1 and then 4 because of zone 3. The order has to be ascending: taken as 3, then
// 1, the same link would end at 3. It has to run before reinsert(), whose links carry their
// original indices already and would be raised a second time.
void KesmoRemovedLinks::raise (KESMO_PROGRAM& program, const std::vector<int>& zones)
{
    for (auto& macro : program.macros)
    {
        for (int i = 0; macro.plinks != nullptr && i < macro.num_links; ++i)
        {
            auto& index = macro.plinks[i].zone_index;

            if (index < 0)
                continue;

            // The removed zones, in ascending order, each push the kept ones at or above them up.
            for (int z : zones)
                if (z <= index)
                    ++index;
        }
    }
}

// Merges the collected links back into the places they had. If a macro held A, B, C, D and lost B
// (position 1) and D (position 3), it now holds A and C: slot 0 takes A, slot 1 takes B, slot 2
// takes C and slot 3 takes D. The zones have to be back first, because the recorded links name
// them by their original indices.
void KesmoRemovedLinks::reinsert (KESMO_PROGRAM& program)
{
    size_t next = 0;

    for (int m = 0; m < KESMO_PROGRAM::numMacros && next < links.size(); ++m)
    {
        size_t end = next;

        // The list is grouped by macro, so the entries from next up to end are this macro's share.
        while (end < links.size() && links[end].macro == m)
            ++end;

        if (end == next)
            continue;

        auto& macro = program.macros[m];
        const int current = macro.plinks != nullptr ? std::max (macro.num_links, 0) : 0;
        const int total = current + (int) (end - next);
        auto* merged = new RTLINK[(size_t) total];
        int old = 0;

        for (int out = 0; out < total; ++out)
        {
            // The second condition serves a recorded position beyond the links there are now: once
            // those are used up, the collected ones follow in order. With no links left and a
            // recorded position of 5, the link goes to slot 0. In the other branch an old link is
            // sure to remain, since total is exactly the sum of both groups.
            if (next < end && (links[next].position <= out || old >= current))
                merged[out] = links[next++].link;
            else
                merged[out] = macro.plinks[old++];
        }

        // The old array is deleted only after the loop, which reads from it. The macro owns the
        // merged array from here on.
        delete[] macro.plinks;
        macro.plinks = merged;
        macro.num_links = total;
    }

    // The links belong to the macros again. A further call without a new collect() adds nothing.
    links.clear();
}

//==================================================================================================
ActionGenericZone::ActionGenericZone (Kesmo* processor, int programIndex, int zoneIndex)
    : ActionBase (processor), program (programIndex), zone (zoneIndex)
{
    zoneCopy.init();
}

// Frees the wave that zoneCopy still owns, if it has one. After ActionReplaceSample::perform()
// that is the replaced wave; after its undo the pointer has gone back to the zone and nothing is
// left to free.
ActionGenericZone::~ActionGenericZone()
{
    zoneCopy.delete_wave (true);
    zoneCopy.init();
}

int ActionGenericZone::getSizeInUnits()
{
    // The fixed 10 gives an action a size even when it holds no wave, or one of fewer than 1000
    // samples.
    return getSampleDataUnits (zoneCopy) + 10;
}

ActionGenericProgram::ActionGenericProgram (Kesmo* processor, int programIndex)
    : ActionBase (processor), program (programIndex)
{
}

//==================================================================================================
ActionAddNewEmptyZone::ActionAddNewEmptyZone (Kesmo* processor, int programIndex)
    : ActionGenericZone (processor, programIndex, -1)
{
}

bool ActionAddNewEmptyZone::perform()
{
    const KesmoScopedSuspendProcessing pause (owner);
    auto* p = owner->getProgramObject (program);

    if (p == nullptr)
        return false;

    // The zone is appended, so its index is the count before the add. In a program of 3 zones the
    // new one has index 3 and the name "Untitled 4". The index is taken again on each perform(),
    // so that a redo also fits the program as it is then.
    zone = zoneCount (*p);
    previousZone = owner->getCurrentZone();
    p->add_zone()->set_name (("Untitled " + juce::String (zone + 1)).toRawUTF8());

    // The new zone is made current before its notice goes out, so the selection is in place by
    // then.
    owner->setCurrentZone (zone);
    owner->sendZoneAddedMessage (program, zone);
    return true;
}

bool ActionAddNewEmptyZone::undo()
{
    return undoAddedZone (*owner, program, zone, previousZone);
}

//==================================================================================================
ActionDeleteZone::ActionDeleteZone (Kesmo* processor, int programIndex, int zoneIndex)
    : ActionGenericZone (processor, programIndex, zoneIndex)
{
}

bool ActionDeleteZone::perform()
{
    const KesmoScopedSuspendProcessing pause (owner);
    auto* p = owner->getProgramObject (program);

    if (p == nullptr || (unsigned int) zone >= (unsigned int) zoneCount (*p))
        return false;

    // The zone is handed over to zoneCopy and its links are collected while it still stands in the
    // program. delete_zone() removes the zone with its links, so neither could be had afterwards.
    zoneCopy.assign_from (p->get_zone (zone));
    removedLinks.collect (*p, { zone }, false);
    p->delete_zone (zone);
    owner->sendZoneRemovedMessage (program, zone);

    // The selection follows its zone: it moves down when the deleted zone was at or below it, and a
    // selection of no zone becomes the first zone.
    previousZone = owner->getCurrentZone();

    // With zone 3 current, deleting zone 1 or zone 3 itself selects zone 2, and deleting zone 5
    // changes nothing. With zone 0 current no call is needed: index 0 stays and names the zone
    // that moved up. previousZone keeps the old value for the undo.
    if (previousZone < 0)
        owner->setCurrentZone (0);
    else if (previousZone > 0 && zone <= previousZone)
        owner->setCurrentZone (previousZone - 1);

    return true;
}

bool ActionDeleteZone::undo()
{
    const KesmoScopedSuspendProcessing pause (owner);
    auto* p = owner->getProgramObject (program);

    // Unlike in perform(), an index equal to the count is accepted here: a deleted last zone goes
    // back behind those that remain.
    if (p == nullptr || zone < 0 || zone > zoneCount (*p))
        return false;

    // The zone goes in before its links, whose recorded indices hold for the array with the zone
    // in its old place.
    p->insert_zone (zone)->assign_from (&zoneCopy);
    removedLinks.reinsert (*p);
    owner->sendZoneAddedMessage (program, zone);
    owner->setCurrentZone (previousZone);
    return true;
}

//==================================================================================================
ActionDeleteAllZones::ActionDeleteAllZones (Kesmo* processor, int programIndex)
    : ActionGenericZone (processor, programIndex, -1)
{
}

bool ActionDeleteAllZones::perform()
{
    const KesmoScopedSuspendProcessing pause (owner);
    auto* p = owner->getProgramObject (program);

    if (p == nullptr)
        return false;

    // The swap puts whatever removedZones holds into the program, so it has to be emptied first.
    // Afterwards the program has no zones and the action holds them all, without a wave being
    // copied.
    releaseZones (removedZones);
    swapZones (*p, removedZones);

    // Links to zones would act on the next zones added: they go, and the undo brings them back.
    removedLinks.collect (*p, {}, true);
    KesmoRemovedLinks::strip (*p, {}, true);

    previousZone = owner->getCurrentZone();
    owner->setCurrentZone (0);
    owner->sendPluginStateChangedMessage();
    return true;
}

bool ActionDeleteAllZones::undo()
{
    const KesmoScopedSuspendProcessing pause (owner);
    auto* p = owner->getProgramObject (program);

    if (p == nullptr)
        return false;

    // Zones that the program holds now are released before the swap. The program then has its old
    // array again and removedZones is left empty. raise() is not needed here: strip() took every
    // link that names a zone, so none was lowered.
    releaseZones (*p);
    swapZones (*p, removedZones);
    removedLinks.reinsert (*p);

    owner->setCurrentZone (previousZone);
    owner->sendPluginStateChangedMessage();
    return true;
}

int ActionDeleteAllZones::getSizeInUnits()
{
    // The removed zones stay in memory for as long as this action may be undone, so their waves
    // count towards its size.
    return ActionGenericZone::getSizeInUnits() + getSampleDataUnits (removedZones);
}

//==================================================================================================
ActionDuplicateZone::ActionDuplicateZone (Kesmo* processor, int programIndex, int zoneIndex)
    : ActionGenericZone (processor, programIndex, zoneIndex)
{
}

bool ActionDuplicateZone::perform()
{
    const KesmoScopedSuspendProcessing pause (owner);
    auto* p = owner->getProgramObject (program);

    if (p == nullptr)
        return false;

    const auto* source = p->get_zone (zone);
    ScopedZone copy;

    // The copy is made before the program changes, so that a failed allocation changes nothing.
    try
    {
        // The duplicate gets a wave of its own here. assign_from() below passes that wave on to
        // the new zone, so the samples are copied once, and copy releases whatever it still holds
        // when the method ends.
        if (source != nullptr)
            copyZone (copy.zone, *source);

        newZone = zoneCount (*p);
        previousZone = owner->getCurrentZone();
        p->add_zone()->assign_from (&copy.zone);
    }
    catch (const std::bad_alloc&)
    {
        *resultPtr = juce::Result::fail ("Not enough memory to duplicate zone");
        return false;
    }

    owner->setCurrentZone (newZone);
    owner->sendZoneAddedMessage (program, newZone);
    return true;
}

bool ActionDuplicateZone::undo()
{
    return undoAddedZone (*owner, program, newZone, previousZone);
}

//==================================================================================================
ActionDeleteMultipleZones::ActionDeleteMultipleZones (Kesmo* processor,
                                                      int programIndex,
                                                      const juce::SparseSet<int>& zones)
    : ActionGenericZone (processor, programIndex, -1), selection (zones)
{
}

bool ActionDeleteMultipleZones::perform()
{
    const KesmoScopedSuspendProcessing pause (owner);
    auto* p = owner->getProgramObject (program);

    if (p == nullptr)
        return false;

    const int count = zoneCount (*p);
    // Drops the copies of an earlier perform() before new ones are made, so that both sets are
    // never in memory together.
    releaseZones (zonesCopy);

    // The copy of every zone for the undo is made before the program changes, so that a failed
    // allocation changes nothing.
    try
    {
        // The selection is clipped to the zones there are at this moment: [3, 100) in a program of
        // 5 zones gives {3, 4}. A selection wholly outside the program gives an empty list, and
        // then no zone is copied or removed.
        removed = zonesInSet (selection, count);

        if (! removed.empty())
        {
            // All zones are copied, not just the removed ones, because the undo puts the whole
            // array back in one swap. For as long as the action lives, the program's waves exist a
            // second time, which getSizeInUnits() reports.
            zonesCopy.allocate_zones (count);

            for (int i = 0; i < count; ++i)
                copyZone (zonesCopy.pzones[i], p->pzones[i]);

            removeZones (*p, removed);
        }
    }
    catch (const std::bad_alloc&)
    {
        releaseZones (zonesCopy);
        removed.clear();
        *resultPtr = juce::Result::fail ("Not enough memory to delete zones");
        return false;
    }

    if (! removed.empty())
    {
        // removeZones() leaves the links as they are, so they still carry the original zone
        // indices here and can be collected before strip() lowers the remaining ones.
        removedLinks.collect (*p, removed, false);
        KesmoRemovedLinks::strip (*p, removed, false);
    }

    // The notices give the indices from before the removal, and all the zones are gone when the
    // first is sent. For {1, 2} they say 1 and 2, not 1 twice, so they do not read as a series of
    // single removals.
    for (int z : removed)
        owner->sendZoneRemovedMessage (program, z);

    previousZone = owner->getCurrentZone();
    owner->setCurrentZone (0);
    return true;
}

bool ActionDeleteMultipleZones::undo()
{
    const KesmoScopedSuspendProcessing pause (owner);
    auto* p = owner->getProgramObject (program);

    if (p == nullptr)
        return false;

    // When nothing was removed, zonesCopy is empty and the program's array was never replaced.
    // Swapping would then empty the program.
    if (! removed.empty())
    {
        // The array that perform() built is released, and the copy of the full one takes its
        // place. The zones that were not removed come back from the copy as well, with the values
        // they had before the delete.
        releaseZones (*p);
        swapZones (*p, zonesCopy);
        KesmoRemovedLinks::raise (*p, removed);
        removedLinks.reinsert (*p);
    }

    releaseZones (zonesCopy);

    for (int z : removed)
        owner->sendZoneAddedMessage (program, z);

    owner->setCurrentZone (previousZone);
    return true;
}

int ActionDeleteMultipleZones::getSizeInUnits()
{
    return ActionGenericZone::getSizeInUnits() + getSampleDataUnits (zonesCopy);
}

//==================================================================================================
ActionRenameZones::ActionRenameZones (Kesmo* processor,
                                      int programIndex,
                                      const juce::SparseSet<int>& zones,
                                      const juce::String& namePattern)
    : ActionGenericZone (processor, programIndex, -1), selection (zones), pattern (namePattern)
{
}

// {C0} and {C1} are the position in the selection counted from 0 and from 1, {I0} and {I1} the
// zone index in the same two ways. For the third selected zone, standing at index 7, "Kick
// {C1}-{I0}" gives "Kick 3-7". JUCE counts months from 0, hence the 1 added for {DM}.
juce::String ActionRenameZones::interpolateNameWithVars (const juce::String& text, juce::int64 position, int zone)
{
    // The time is read once, so that year, month and day belong to the same moment.
    const auto now = juce::Time::getCurrentTime();

    return text.replace ("{C0}", juce::String (position))
        .replace ("{C1}", juce::String (position + 1))
        .replace ("{I0}", juce::String (zone))
        .replace ("{I1}", juce::String ((juce::int64) zone + 1))
        .replace ("{DY}", juce::String (now.getYear()))
        .replace ("{DM}", juce::String (now.getMonth() + 1))
        .replace ("{DD}", juce::String (now.getDayOfMonth()));
}

bool ActionRenameZones::perform()
{
    const KesmoScopedSuspendProcessing pause (owner);
    auto* p = owner->getProgramObject (program);

    if (p == nullptr)
        return false;

    // The list is made anew by each perform(), so a redo records the names it is about to replace.
    // The old text is copied out of the record before set_name() overwrites it. The pattern is
    // resolved here too, so a redo on another day writes that day's date.
    oldNames.clear();

    forEachZoneInSet (selection,
                      zoneCount (*p),
                      [&] (juce::int64 position, int z)
                      {
                          auto& record = p->pzones[z];
                          oldNames.emplace_back (z, juce::String::fromUTF8 (record.name));
                          record.set_name (interpolateNameWithVars (pattern, position, z).toRawUTF8());
                          owner->sendZoneMetadataChangedMessage (program, z);
                      });

    return true;
}

bool ActionRenameZones::undo()
{
    const KesmoScopedSuspendProcessing pause (owner);
    auto* p = owner->getProgramObject (program);

    if (p == nullptr)
        return false;

    // Names go back by zone index. An index that finds no zone is passed over, and the others
    // still get theirs.
    for (auto& [z, name] : oldNames)
    {
        if (auto* record = p->get_zone (z))
        {
            record->set_name (name.toRawUTF8());
            owner->sendZoneMetadataChangedMessage (program, z);
        }
    }

    return true;
}

//==================================================================================================
// Zone commands

void Kesmo::addZone (int program)
{
    // Checked before the action is made, so that a wrong index leaves no log line and no action.
    if (! isProgramIndex (*this, program))
        return;

    logLine ("Plugin: Adding new zone to program " + juce::String (program) + "...");
    performAction (new ActionAddNewEmptyZone (this, program), "add new zone");
}

void Kesmo::deleteZone (int program, int zone)
{
    // Only the program is checked here. A zone index outside the program passes and is turned down
    // by ActionDeleteZone::perform().
    if (! isProgramIndex (*this, program))
        return;

    logLine ("Plugin: Delete zone " + juce::String (zone) + " from program " + juce::String (program) + "...");
    performAction (new ActionDeleteZone (this, program, zone), "delete zone");
}

void Kesmo::deleteAllZones (int program)
{
    if (! isProgramIndex (*this, program))
        return;

    logLine ("Plugin: Deleting all zones from program " + juce::String (program) + "...");
    performAction (new ActionDeleteAllZones (this, program), "delete all zones");
}

void Kesmo::duplicateZone (int program, int zone)
{
    if (! isProgramIndex (*this, program))
        return;

    logLine ("Plugin: Duplicate zone " + juce::String (zone) + " from program " + juce::String (program) + "...");
    performAction (new ActionDuplicateZone (this, program, zone), "duplicate zone");
}

void Kesmo::deleteMultipleZones (int program, const juce::SparseSet<int>& zones)
{
    if (! isProgramIndex (*this, program))
        return;

    logLine ("Plugin: Delete multiple zones from program " + juce::String (program) + "...");
    performAction (new ActionDeleteMultipleZones (this, program, zones), "delete multiple zones");
}

void Kesmo::renameZones (int program, const juce::SparseSet<int>& zones, const juce::String& pattern)
{
    if (! isProgramIndex (*this, program))
        return;

    logLine ("Plugin: Renaming zones to " + pattern + "...");
    performAction (new ActionRenameZones (this, program, zones, pattern), "rename zones");
}

void Kesmo::selectPreviousZone()
{
    auto* p = getCurrentProgramObject();

    // A negative currentZone means that no zone is selected. Stepping then does nothing rather
    // than pick one.
    if (p == nullptr || currentZone < 0 || zoneCount (*p) < 1)
        return;

    // From the first zone, and from beyond the last, to the last.
    const int last = zoneCount (*p) - 1;
    // With 4 zones, 2 goes to 1, 0 goes to 3, and an index of 9 left from a longer program goes to
    // 3 as well.
    currentZone = currentZone == 0 || currentZone > last ? last : currentZone - 1;
    sendPluginStateChangedMessage();
}

void Kesmo::selectNextZone()
{
    auto* p = getCurrentProgramObject();

    if (p == nullptr || currentZone < 0 || zoneCount (*p) < 1)
        return;

    // At or beyond the last zone the step leads to the first: with 4 zones, both 3 and 9 give 0.
    currentZone = currentZone + 1 < zoneCount (*p) ? currentZone + 1 : 0;
    sendPluginStateChangedMessage();
}

//==================================================================================================
// Sample clipboard

bool Kesmo::isClipboardFull() const noexcept
{
    // The flag alone is not enough: a selection of 0 frames sets it too, yet leaves nothing to
    // paste.
    return clipboardHasAudio && clipboardBuffer.getNumChannels() > 0 && clipboardBuffer.getNumSamples() > 0;
}

float* Kesmo::getClipboardDataPointer (int channel) noexcept
{
    // The pointer that comes back lasts only until the clipboard is reset or filled anew, as both
    // can replace the buffer behind it.
    if (channel < 0 || channel >= clipboardBuffer.getNumChannels())
        return nullptr;

    return clipboardBuffer.getWritePointer (channel);
}

void Kesmo::clipboardReset()
{
    clipboardHasAudio = false;
    // Assigning an empty buffer gives the memory back, which clearing the samples would not.
    clipboardBuffer = juce::AudioBuffer<float>();
}

void Kesmo::clipboardCreateFromSelection (const KESMO_ZONE* zone, int start, int count, int channelMode)
{
    // The end of the selection is summed in 64 bits, so that two large values cannot wrap round
    // and pass the test. A request that fails here leaves the clipboard's earlier contents in
    // place.
    if (zone == nullptr || zone->ppwavedata == nullptr || zone->num_channels < 1 || start < 0 || count < 0
        || (juce::int64) start + count > zone->num_samples)
        return;

    // Mode 0 takes all channels and any other mode a single one: mode 2 takes the second channel
    // where there is one, otherwise the first. On a mono wave, mode 2 therefore gives the same as
    // mode 1.
    const int numChannels = channelMode == 0 ? zone->num_channels : 1;
    const int firstChannel = channelMode == 2 && zone->num_channels > 1 ? 1 : 0;
    // The copy is built aside and moved in when complete, so a failed allocation leaves the
    // clipboard as it was.
    juce::AudioBuffer<float> filled (numChannels, count);

    // A channel's memory begins with guardSamples extra samples, so frame 0 lies that far in and
    // start is counted from there.
    for (int c = 0; c < numChannels; ++c)
        filled.copyFrom (c, 0, zone->ppwavedata[firstChannel + c] + KESMO_ZONE::guardSamples + start, count);

    clipboardBuffer = std::move (filled);
    clipboardHasAudio = true;
}

void Kesmo::clipboardCreateFromSamples (const float* const* channels, int numChannels, int numSamples)
{
    if (numChannels < 0 || numSamples < 0 || (numChannels > 0 && channels == nullptr))
        return;

    // All the pointers are checked before anything is copied, so one null among them leaves the
    // clipboard unchanged.
    for (int c = 0; c < numChannels; ++c)
        if (channels[c] == nullptr)
            return;

    juce::AudioBuffer<float> filled (numChannels, numSamples);

    for (int c = 0; c < numChannels; ++c)
        filled.copyFrom (c, 0, channels[c], numSamples);

    clipboardBuffer = std::move (filled);
    clipboardHasAudio = true;
}

void Kesmo::clipboardCreateFromSampleBuffer (const juce::AudioBuffer<float>& buffer)
{
    // The caller may pass the clipboard's own buffer, for instance after changing it through
    // getClipboardDataPointer(). Its contents are then in place already and just the flag has to
    // be set.
    if (&buffer != &clipboardBuffer)
    {
        juce::AudioBuffer<float> copy;
        copy.makeCopyOf (buffer);
        clipboardBuffer = std::move (copy);
    }

    clipboardHasAudio = true;
}

//==================================================================================================
// Kept programs

void KesmoKeptPrograms::moveFromBank (Kesmo& owner, int first, int count)
{
    // The records are made before any slot moves, so that a failed allocation moves nothing.
    std::vector<std::pair<int, std::unique_ptr<KESMO_PROGRAM>>> moved;

    // An index without a slot is passed over here, so each entry of moved has a slot that the
    // second loop can dereference.
    for (int i = first; i < first + count; ++i)
        if (owner.getProgramObject (i) != nullptr)
            moved.emplace_back (i, std::make_unique<KESMO_PROGRAM>());

    // With the room reserved, push_back() below does not have to allocate. Otherwise it could
    // throw after some slots had already been moved out of the bank.
    programs.reserve (programs.size() + moved.size());

    for (auto& [index, kept] : moved)
    {
        Programs::moveProgram (*kept, *owner.getProgramObject (index));
        programs.push_back ({ index, std::move (kept) });
    }
}

void KesmoKeptPrograms::copyFromBank (Kesmo& owner, int first, int count)
{
    // The copies are gathered aside: when one fails, those made so far go with this vector, and
    // neither the bank nor the programs kept earlier have changed.
    std::vector<std::pair<int, std::unique_ptr<KESMO_PROGRAM>>> copies;

    for (int i = first; i < first + count; ++i)
    {
        if (auto* slot = owner.getProgramObject (i))
        {
            auto copy = std::make_unique<KESMO_PROGRAM>();
            copy->copy_from (slot);
            copies.emplace_back (i, std::move (copy));
        }
    }

    for (auto& c : copies)
        programs.push_back (std::move (c));
}

void KesmoKeptPrograms::restoreToBank (Kesmo& owner)
{
    // The records move back instead of being copied, so no second set of waves is needed. The list
    // is cleared afterwards, so a further call does nothing, and neither does a call when nothing
    // was kept; ActionLoadProgram::perform() makes use of that after a failure.
    for (auto& [index, program] : programs)
        if (auto* slot = owner.getProgramObject (index))
            Programs::moveProgram (*slot, *program);

    programs.clear();
}

int KesmoKeptPrograms::getSampleDataUnits() const noexcept
{
    juce::int64 units = 0;

    for (auto& kept : programs)
        units += ::getSampleDataUnits (*kept.second);

    return (int) std::min<juce::int64> (units, std::numeric_limits<int>::max());
}

namespace
{
int unitsWithBase (juce::int64 units)
{
    // The units may already be the largest int. The 10 is therefore added in 64 bits and the sum
    // limited afterwards.
    return (int) std::min<juce::int64> (units + 10, std::numeric_limits<int>::max());
}

/** A stream on the file when it is a regular file that opens; never a folder, device or FIFO. */
std::unique_ptr<juce::InputStream> openRegularFile (const juce::File& file)
{
    // The type is tested before the file is opened, because opening a FIFO for reading can block
    // until something writes to it.
    if (! Programs::isRegularFile (file))
        return {};

    auto stream = std::make_unique<juce::FileInputStream> (file);
    return stream->openedOk() ? std::move (stream) : nullptr;
}

/** The undo of the bank and program loads and of the bank reset: the kept programs go back into
    their slots, then the recorded program and zone are selected and announced. */
bool restoreBankAndSelection (Kesmo& owner, KesmoKeptPrograms& kept, int program, int zone)
{
    const KesmoScopedSuspendProcessing pause (&owner);
    kept.restoreToBank (owner);

    // Compared before the next line changes the current program. The program is set first and the
    // zone second, since the zone is an index within that program.
    const bool programChanges = program != owner.getCurrentProgram();
    owner.setCurrentProgram (program);
    owner.setCurrentZone (zone);
    owner.sendPluginStateChangedMessage();

    // A program change announces zone 0 later, on the message thread: the zone put back follows it.
    if (programChanges)
        owner.listeners.post (&Kesmo::Listener::pluginProgramOrZoneSelectionChanged,
                              owner.getCurrentProgram(),
                              owner.getCurrentZone(),
                              false);

    return true;
}

/** Reads a bank file through the background runner and only then puts it in place, the bank's
    programs moved into `kept`. Until the read is complete the bank stays whole: a state saved
    meanwhile (a host's, or the application's at a quit) holds it, and a failed or stopped read
    leaves it as it was. */
juce::Result loadBankKeepingPrograms (Kesmo& owner, std::unique_ptr<juce::InputStream> stream, KesmoKeptPrograms& kept)
{
    // The background job fills this local record by reference, so it counts on runInBackground()
    // returning only once the job has ended. The job moves its stream out when it runs and so can
    // run just once.
    Kesmo::ReadBank read;

    auto result =
        owner.runInBackground ("Load Bank",
                               [&owner, &read, s = std::move (stream)] (juce::ThreadWithProgressWindow* w) mutable
                               { return owner.readBankFromStream (std::move (s), false, w, read); });

    if (result.failed())
        return result;

    // The bank is emptied into kept only now, after a complete read, and filled again at once. A
    // caller that gets a failure therefore has nothing to put back.
    kept.moveFromBank (owner, 0, owner.getNumPrograms());
    owner.installReadBank (read, false, false);
    return result;
}

/** An output stream that writes into another one that it does not own. */
class BorrowedOutputStream : public juce::OutputStream
{
public:
    // The writers take their stream as a unique_ptr and destroy it when done, while
    // writeFileSafely() lends its stream by reference. This wrapper can be destroyed in its place,
    // and the real stream stays open until its owner closes it.
    explicit BorrowedOutputStream (juce::OutputStream& s) : target (s) {}

    void flush() override { target.flush(); }
    bool setPosition (juce::int64 position) override { return target.setPosition (position); }
    juce::int64 getPosition() override { return target.getPosition(); }
    bool write (const void* data, size_t numBytes) override { return target.write (data, numBytes); }

private:
    juce::OutputStream& target;
};

/**
    Writes a file through a complete temporary file beside it that replaces the target only once
    written (a symbolic link keeps its place and the file it names is replaced). The result is
    "Cannot create stream for saving " + what when the file cannot be made, the writer's failure, or
    the failure to put the file in place.
*/
juce::Result saveFileSafely (Kesmo& owner,
                             const juce::File& target,
                             const juce::String& what,
                             const std::function<juce::Result (std::unique_ptr<juce::OutputStream>)>& write)
{
    const auto file = target.isSymbolicLink() ? target.getLinkedTarget() : target;
    const auto folder = file.getParentDirectory();

    // The folder itself has to be writable, since the temporary file is made beside the target,
    // even when the target exists and could be overwritten.
    if (file.isDirectory() || ! folder.isDirectory() || ! folder.hasWriteAccess())
        return juce::Result::fail ("Cannot create stream for saving " + what);

    const KesmoScopedSuspendProcessing pause (&owner);
    // Tells two failures apart: if it is still false afterwards, the temporary file could not be
    // made and the writer never ran. Otherwise the writer's result, or that of putting the file in
    // place, says what went wrong.
    bool started = false;
    auto written = juce::Result::ok();

    const auto placed = Programs::writeFileSafely (file,
                                                   [&] (juce::OutputStream& out)
                                                   {
                                                       started = true;
                                                       written = write (std::make_unique<BorrowedOutputStream> (out));
                                                       return written.wasOk();
                                                   });

    if (! started)
        return juce::Result::fail ("Cannot create stream for saving " + what);

    // The writer's failure goes before placed, so that its own message reaches the user rather
    // than a message about its consequence.
    return written.failed() ? written : placed;
}

juce::File withExtension (const juce::File& file, const juce::String& extension)
{
    // A name that already ends in the extension, in any case, is left alone: "Set.ZKB" stays as it
    // is. Otherwise the last extension is replaced, not added to: "Set.old" becomes "Set.zkb".
    return file.getFileName().endsWithIgnoreCase ("." + extension) ? file : file.withFileExtension (extension);
}
} // namespace

//==================================================================================================
// Bank actions

ActionLoadBank::ActionLoadBank (Kesmo* processor, const juce::File& bankFile) : ActionBase (processor), file (bankFile)
{
}

bool ActionLoadBank::perform()
{
    const KesmoScopedSuspendProcessing pause (owner);
    auto result = juce::Result::ok();

    if (! file.getFileName().endsWithIgnoreCase (".zkb"))
    {
        result = juce::Result::fail ("Wrong extension for bank");
    }
    else if (auto stream = openRegularFile (file))
    {
        // Recorded before the load, so that the undo returns to the selection that went with the
        // kept programs.
        recordedProgram = owner->getCurrentProgram();
        recordedZone = owner->getCurrentZone();
        result = loadBankKeepingPrograms (*owner, std::move (stream), keptPrograms);
    }
    else
    {
        result = juce::Result::fail ("Cannot create stream for loading bank");
    }

    // The slots need no repair on this path: loadBankKeepingPrograms() moves programs out of the
    // bank only after a good read.
    if (result.failed())
    {
        logLine ("Plugin: Error importing bank file " + file.getFullPathName() + ": " + result.getErrorMessage()
                 + "...");
        *resultPtr = result;
        return false;
    }

    logLine ("Plugin: Bank file " + file.getFullPathName() + " imported correctly...");
    owner->addFileToRecentBankFileList (file);
    owner->sendPluginStateChangedMessage();
    return true;
}

bool ActionLoadBank::undo()
{
    return restoreBankAndSelection (*owner, keptPrograms, recordedProgram, recordedZone);
}

int ActionLoadBank::getSizeInUnits()
{
    return unitsWithBase (keptPrograms.getSampleDataUnits());
}

ActionClearBank::ActionClearBank (Kesmo* processor) : ActionBase (processor) {}

bool ActionClearBank::perform()
{
    const KesmoScopedSuspendProcessing pause (owner);
    // The move is what clears the bank: each slot gives its contents away and is left empty. The
    // waves live on in keptPrograms, so clearing frees no memory while the action can still be
    // undone.
    keptPrograms.moveFromBank (*owner, 0, owner->getNumPrograms());
    // Clearing leaves the selection alone, but the undo sets program and zone explicitly, so both
    // are recorded.
    recordedProgram = owner->getCurrentProgram();
    recordedZone = owner->getCurrentZone();
    owner->sendPluginStateChangedMessage();
    return true;
}

bool ActionClearBank::undo()
{
    return restoreBankAndSelection (*owner, keptPrograms, recordedProgram, recordedZone);
}

int ActionClearBank::getSizeInUnits()
{
    return unitsWithBase (keptPrograms.getSampleDataUnits());
}

//==================================================================================================
// Program actions

ActionLoadProgram::ActionLoadProgram (Kesmo* processor, int programIndex, const juce::File& programFile)
    : ActionGenericProgram (processor, programIndex), file (programFile)
{
}

bool ActionLoadProgram::perform()
{
    const KesmoScopedSuspendProcessing pause (owner);
    auto result = juce::Result::ok();
    const auto name = file.getFileName();

    // The copies of slots made for the undo duplicate their waves and can run out of memory as
    // well as the readers. The handler below therefore covers the whole load.
    try
    {
        if (owner->getProgramObject (program) == nullptr)
        {
            result = juce::Result::fail ("Invalid program specified");
        }
        else if (! file.exists())
        {
            result = juce::Result::fail ("Program file does not exists");
        }
        else
        {
            // Recorded before any of the readers runs; each of the branches below ends in the same
            // undo, which uses these two values.
            recordedProgram = owner->getCurrentProgram();
            recordedZone = owner->getCurrentZone();

            if (name.endsWithIgnoreCase (".zkp"))
            {
                // The readers change the slot only once everything has been read; the copy of the
                // slot is what the undo gives back.
                if (file.isDirectory())
                {
                    // Just this one slot is copied, as a program read from a folder or a file
                    // fills no other.
                    keptPrograms.copyFromBank (*owner, program, 1);
                    result = owner->loadProgramFromFolder (program, file, nullptr);
                }
                else if (auto stream = openRegularFile (file))
                {
                    keptPrograms.copyFromBank (*owner, program, 1);
                    result = owner->loadProgramFromStream (program, std::move (stream), nullptr);
                }
                else
                {
                    result = juce::Result::fail ("Cannot create stream for loading program");
                }
            }
            else if (name.endsWithIgnoreCase (".zkb"))
            {
                // A bank file replaces all the programs, not just the slot this action names. The
                // whole bank is then kept by moving it, after the read has succeeded.
                if (auto stream = openRegularFile (file))
                    result = loadBankKeepingPrograms (*owner, std::move (stream), keptPrograms);
                else
                    result = juce::Result::fail ("Cannot create stream for loading bank");
            }
            else
            {
                // The importer writes from this action's slot on, so that several files dropped
                // together each land in their own slot, whatever their format.
                keptPrograms.copyFromBank (*owner, program, owner->getNumPrograms() - program);
                // An import may fill any number of slots from this one on, so all of them up to
                // the end of the bank have been copied: for slot 120 of 128 that is 8 programs.
                result = owner->getScriptEngine().importProgramFile (file, program);
            }
        }
    }
    catch (const std::bad_alloc&)
    {
        result = juce::Result::fail ("Not enough memory for sample data");
    }

    if (result.failed())
    {
        // Puts back whatever this attempt had kept, including the slots an import had already
        // changed. After a wrong name, a missing file or a failed bank read nothing was kept, and
        // the bank stays as it is. Either way the action holds no copies afterwards.
        keptPrograms.restoreToBank (*owner);
        logLine ("Plugin: Error importing program file " + file.getFullPathName() + ": " + result.getErrorMessage()
                 + "...");
        *resultPtr = result;
        return false;
    }

    logLine ("Plugin: Program file " + file.getFullPathName() + " imported correctly...");
    owner->addFileToRecentProgramFileList (file);
    owner->sendPluginStateChangedMessage();
    return true;
}

bool ActionLoadProgram::undo()
{
    return restoreBankAndSelection (*owner, keptPrograms, recordedProgram, recordedZone);
}

int ActionLoadProgram::getSizeInUnits()
{
    return unitsWithBase (keptPrograms.getSampleDataUnits());
}

ActionClearProgram::ActionClearProgram (Kesmo* processor, int programIndex)
    : ActionGenericProgram (processor, programIndex)
{
}

bool ActionClearProgram::perform()
{
    const KesmoScopedSuspendProcessing pause (owner);
    auto* p = owner->getProgramObject (program);

    if (p == nullptr)
        return false;

    // A single move keeps the program for the undo and clears the slot. The undo moves it back the
    // same way, which leaves programCopy empty and the action's size at the base of 10.
    Programs::moveProgram (programCopy, *p);
    owner->sendPluginStateChangedMessage();
    return true;
}

bool ActionClearProgram::undo()
{
    const KesmoScopedSuspendProcessing pause (owner);
    auto* p = owner->getProgramObject (program);

    if (p == nullptr)
        return false;

    Programs::moveProgram (*p, programCopy);
    owner->sendPluginStateChangedMessage();
    return true;
}

int ActionClearProgram::getSizeInUnits()
{
    return unitsWithBase (getSampleDataUnits (programCopy));
}

ActionRenameProgram::ActionRenameProgram (Kesmo* processor, int programIndex, const juce::String& name)
    : ActionGenericProgram (processor, programIndex), newName (name)
{
}

bool ActionRenameProgram::perform()
{
    const KesmoScopedSuspendProcessing pause (owner);
    auto* p = owner->getProgramObject (program);

    if (p == nullptr)
        return false;

    // The name is kept as the raw bytes of its fixed field, so the undo restores exactly those
    // bytes, without a conversion to text and back. The rest of programCopy is not used by this
    // action.
    std::memcpy (programCopy.name, p->name, sizeof (programCopy.name));
    p->set_name (newName.toRawUTF8());
    owner->sendPluginStateChangedMessage();
    return true;
}

bool ActionRenameProgram::undo()
{
    const KesmoScopedSuspendProcessing pause (owner);
    auto* p = owner->getProgramObject (program);

    if (p == nullptr)
        return false;

    std::memcpy (p->name, programCopy.name, sizeof (p->name));
    owner->sendPluginStateChangedMessage();
    return true;
}

//==================================================================================================
// Bank and program commands

juce::Result Kesmo::loadBankFromFile (const juce::File& file)
{
    return performAction (new ActionLoadBank (this, file), "load bank");
}

juce::Result Kesmo::saveBankToFile (const juce::File& file, bool withSamples)
{
    logLine ("Plugin: Saving bank file " + file.getFullPathName() + "...");
    // The name with its extension is the one that is written, logged and listed as recent: "Set"
    // is saved as "Set.zkb". Saving changes nothing in the bank, so it runs directly and not as an
    // action.
    const auto target = withExtension (file, "zkb");

    const auto result =
        saveFileSafely (*this,
                        target,
                        "bank",
                        [this, withSamples] (std::unique_ptr<juce::OutputStream> stream)
                        {
                            // A std::function has to be copyable, so the outer lambda captures
                            // just this and a flag. The stream can only be moved; it goes into the
                            // inner lambda, which is mutable so that it can pass the stream on.
                            return runInBackground (
                                "Saving Bank",
                                [this, withSamples, s = std::move (stream)] (juce::ThreadWithProgressWindow* w) mutable
                                { return saveBankToStream (std::move (s), false, withSamples, w); });
                        });

    if (result.failed())
    {
        logLine ("Plugin: Error saving bank file " + target.getFullPathName() + ": " + result.getErrorMessage()
                 + "...");
        return result;
    }

    logLine ("Plugin: Bank file " + target.getFullPathName() + " saved correctly...");
    addFileToRecentBankFileList (target);
    return result;
}

void Kesmo::clearBank()
{
    logLine ("Plugin: Clearing bank...");
    performAction (new ActionClearBank (this), "clear bank");
}

juce::Array<juce::File> Kesmo::scanBankLocationsForBanks()
{
    juce::Array<juce::File> banks;
    // The application's own folder is searched first and the user's locations follow in their
    // listed order, so the result has that order too.
    juce::Array<juce::File> locations { getApplicationBanksDirectory() };

    for (int i = 0; i < bankLocations.getNumFiles(); ++i)
        locations.add (bankLocations.getFile (i));

    for (auto& location : locations)
    {
        // Each location is searched without its sub-folders. Folders are matched as well as files,
        // as a bank may be either one.
        for (const auto& entry :
             juce::RangedDirectoryIterator (location, false, "*.zkb", juce::File::findFilesAndDirectories))
        {
            const auto bank = entry.getFile();
            // Two locations can name the same folder. A bank met a second time is logged again but
            // listed once.
            banks.addIfNotAlreadyThere (bank);
            logLine ("Plugin: Scanning banks... " + bank.getFullPathName() + "...");
            scanBankForPrograms (bank);
        }
    }

    return banks;
}

juce::Array<juce::File> Kesmo::scanBankForPrograms (const juce::File& bank)
{
    juce::Array<juce::File> found;

    // A bank held in a single file has no folder to search and gives an empty list.
    if (! bank.isDirectory())
        return found;

    // The programs come in the order in which the system lists the folder; nothing sorts them
    // here.
    for (const auto& entry : juce::RangedDirectoryIterator (bank, false, "*.zkp", juce::File::findFilesAndDirectories))
    {
        const auto program = entry.getFile();
        found.addIfNotAlreadyThere (program);
        logLine ("Plugin: Scanning programs... " + program.getFullPathName() + "...");
    }

    return found;
}

juce::Array<juce::File> Kesmo::getCurrentBankPrograms()
{
    return scanBankForPrograms (currentBankFile);
}

juce::Result Kesmo::loadProgramFromFile (int program, const juce::File& file)
{
    logLine ("Plugin: Importing program file " + file.getFullPathName() + "...");
    return performAction (new ActionLoadProgram (this, program, file), "load program");
}

juce::Result Kesmo::saveProgramToFile (int program, const juce::File& file, bool withSamples)
{
    logLine ("Plugin: Saving program file " + file.getFullPathName() + "...");
    const auto target = withExtension (file, "zkp");
    // Looked up before the file is touched, so an invalid index fails without leaving a temporary
    // file or replacing an existing one.
    auto* record = getProgramObject (program);

    const auto result =
        record == nullptr
            ? juce::Result::fail ("Invalid program specified")
            : saveFileSafely (*this,
                              target,
                              "program",
                              [this, record, withSamples] (std::unique_ptr<juce::OutputStream> stream)
                              { return saveProgramToStream (record, 0, std::move (stream), withSamples, nullptr); });

    if (result.failed())
    {
        logLine ("Plugin: Error saving program file " + target.getFullPathName() + ": " + result.getErrorMessage()
                 + "...");
        return result;
    }

    logLine ("Plugin: Program file " + target.getFullPathName() + " saved correctly...");
    addFileToRecentProgramFileList (target);
    return result;
}

void Kesmo::clearProgram (int program)
{
    // The index is not checked here, so this line is logged for an invalid one too;
    // ActionClearProgram::perform() then turns it down.
    logLine ("Plugin: Clearing program " + juce::String (program) + "...");
    performAction (new ActionClearProgram (this, program), "clear program");
}

void Kesmo::renameProgram (int program, const juce::String& name)
{
    if (! isProgramIndex (*this, program))
        return;

    logLine ("Plugin: Renaming program " + juce::String (program) + " to " + name + "...");
    performAction (new ActionRenameProgram (this, program, name), "rename program");
}

void Kesmo::selectPreviousProgram()
{
    const int p = getCurrentProgram() - 1;
    // Stepping back from program 0 leads to the last one, 127 in a bank of 128.
    setCurrentProgram (p < 0 ? getNumPrograms() - 1 : p);
}

void Kesmo::selectNextProgram()
{
    const int p = getCurrentProgram() + 1;
    setCurrentProgram (p >= getNumPrograms() ? 0 : p);
}

void Kesmo::copyProgramsFrom (KESMO_PROGRAM* source, int sourceIndex, int destinationIndex, int count)
{
    // Held in 64 bits so that an index plus the count cannot overflow. Both ranges are measured
    // against numPrograms, so source has to point at an array of as many records as the bank. A
    // count of 8 from index 120 just fits; 9 is refused and moves nothing.
    const juce::int64 n = count;

    if (source == nullptr || count < 1 || sourceIndex < 0 || destinationIndex < 0 || sourceIndex + n > numPrograms
        || destinationIndex + n > numPrograms)
    {
        logLine ("Plugin: Error copying programs because of invalid indexes...");
        return;
    }

    {
        // The inner block ends the pause before the notice is sent. Within it the records are
        // moved, despite the name: the source's programs give up their zones to the bank.
        const KesmoScopedSuspendProcessing pause (this);

        for (int k = 0; k < count; ++k)
            Programs::moveProgram (programs[destinationIndex + k], source[sourceIndex + k]);
    }

    sendPluginStateChangedMessage();
}

void Kesmo::copyProgramFrom (KESMO_PROGRAM* program, int destinationIndex)
{
    if (program == nullptr || ! isProgramIndex (*this, destinationIndex))
        return;

    {
        const KesmoScopedSuspendProcessing pause (this);
        // The caller's record is emptied by this move and no longer owns the waves. What the slot
        // held before is replaced without an undo step.
        Programs::moveProgram (programs[destinationIndex], *program);
    }

    sendPluginStateChangedMessage();
}

juce::Result Kesmo::importThirdPartyProgramFile (const juce::File& file)
{
    // Goes straight to the importer, without an action, so the command itself records nothing for
    // an undo. loadProgramFromFile() is the way that does.
    return scriptEngine.importProgramFile (file);
}

//==================================================================================================
// Sample loading

namespace
{
/** The zone read: the sample reader, or for a file whose extension ends in "raw" (any case) the
    headerless mono reader when the sample reader fails. */
juce::Result readZone (Kesmo& owner, KESMO_ZONE* zone, const juce::File& file, bool withMetadata, int start, int end)
{
    // The sample reader is tried first whatever the name, so a ".raw" file with a header it knows
    // is read by that header. The fallback is not given start and end, and when it fails too, its
    // message is the one returned.
    auto result = owner.loadSample (zone, file, withMetadata, start, end);

    if (result.failed() && file.getFileExtension().endsWithIgnoreCase ("raw"))
        result = owner.loadSampleRaw (zone, file, false);

    return result;
}

void logLoadingFrom (const juce::File& file)
{
    logLine ("Plugin: Loading sample from " + file.getFullPathName() + "...");
}

void logLoaded (const juce::String& path)
{
    logLine ("Plugin: Loading sample " + path + " was successful...");
}

/** Appends one zone per file (named after it, with its path) read with its metadata; a file that
    cannot be read leaves no zone. The zones are read aside and join the program together, so that
    a failed allocation (std::bad_alloc, thrown on) leaves the program as it was. Returns the number
    of zones appended. */
int appendSampleZones (Kesmo& owner,
                       int programIndex,
                       KESMO_PROGRAM& program,
                       const juce::Array<juce::File>& files,
                       juce::Result* firstFailure = nullptr)
{
    // The zones gather in this separate record, whose waves are freed with it if anything throws
    // before the merge.
    KESMO_PROGRAM incoming;
    juce::Array<juce::File> read;

    for (const auto& file : files)
    {
        // Made anew for each file, so what a failed read leaves behind is freed at the end of the
        // round.
        KesmoScopedZone zone;
        zone.zone.set_name (file.getFileNameWithoutExtension().toRawUTF8());
        zone.zone.set_path (file.getFullPathName().toRawUTF8());

        const auto result = readZone (owner, &zone.zone, file, true, -1, -1);

        if (result.wasOk())
        {
            // The zone and its file are added together, so that entry i of read always belongs to
            // zone i of incoming; the loop after the merge depends on it.
            incoming.add_zone()->assign_from (&zone.zone);
            read.add (file);
        }
        else if (firstFailure != nullptr && firstFailure->wasOk())
        {
            *firstFailure = result;
        }
    }

    const int first = zoneCount (program);
    program.merge_zones_from (&incoming);

    // Recent files and notices wait until the merge is done, so that a notice names a zone the
    // program already holds. With 5 zones before and 2 files read, the notices say 5 and 6.
    for (int i = 0; i < read.size(); ++i)
    {
        logLoaded (juce::String::fromUTF8 (program.pzones[first + i].path));
        owner.addFileToRecentSampleFileList (read.getReference (i));
        owner.sendZoneAddedMessage (programIndex, first + i);
    }

    return read.size();
}

/** Gives every zone of the program consecutive single keys from the start key (automatic for -1:
    min (60, 120 - zones), not below 0), each limited to 0..119. */
void spreadKeys (KESMO_PROGRAM& program, int startKey)
{
    const int n = zoneCount (program);

    if (n < 1)
        return;

    // The automatic start keeps the run within the keys where it can: 10 zones take 60 to 69, and
    // 100 zones start at 20 and end at 119. With 130 zones the start is 0, and the last eleven
    // share key 119.
    const int start = startKey == -1 ? std::max (0, std::min (60, 120 - n)) : startKey;

    for (int k = 0; k < n; ++k)
    {
        auto& zone = program.pzones[k];
        // Summed in 64 bits, as a large start key plus k could pass the range of an int before it
        // is limited. The same key is root, lower and upper end, so each zone sounds on one key at
        // its own pitch.
        const auto key = (int32_t) juce::jlimit<juce::int64> (0, 119, (juce::int64) start + k);
        zone.midi_root_key = key;
        zone.lo_input_range.midi_key = key;
        zone.hi_input_range.midi_key = key;
    }
}
} // namespace

//==================================================================================================
ActionReplaceSample::ActionReplaceSample (
    Kesmo* processor, int programIndex, int zoneIndex, const juce::File& sampleFile, int start, int end)
    : ActionGenericZone (processor, programIndex, zoneIndex), file (sampleFile), startSample (start), endSample (end)
{
}

bool ActionReplaceSample::perform()
{
    const KesmoScopedSuspendProcessing pause (owner);
    auto* p = owner->getProgramObject (program);

    if (p == nullptr || p->pzones == nullptr || (unsigned int) zone >= (unsigned int) zoneCount (*p))
    {
        *resultPtr = juce::Result::fail (p == nullptr ? "Invalid program specified" : "Invalid zone specified");
        return false;
    }

    logLoadingFrom (file);
    auto& target = p->pzones[zone];

    // The old wave, name, path, rate, loop points and cues go into zoneCopy, so that a failed read
    // and the undo can give them back whole.
    zoneCopy.delete_wave (true);
    // The pointer and its two sizes move over to zoneCopy, and delete_wave (false) then makes the
    // zone forget the wave without freeing it. From there on zoneCopy is its sole owner, and the
    // reader finds a zone without a wave.
    zoneCopy.ppwavedata = target.ppwavedata;
    zoneCopy.num_channels = target.num_channels;
    zoneCopy.num_samples = target.num_samples;
    target.delete_wave (false);
    std::memcpy (zoneCopy.name, target.name, sizeof (zoneCopy.name));
    std::memcpy (zoneCopy.path, target.path, sizeof (zoneCopy.path));
    zoneCopy.sample_rate = target.sample_rate;
    zoneCopy.loop_start = target.loop_start;
    zoneCopy.loop_end = target.loop_end;
    zoneCopy.num_cues = target.num_cues;
    std::memcpy (zoneCopy.cue_pos, target.cue_pos, sizeof (zoneCopy.cue_pos));

    // Set before the read, which works directly on the zone in the program. The old name and path
    // are in zoneCopy by now and come back if the read fails.
    target.set_name (file.getFileNameWithoutExtension().toRawUTF8());
    target.set_path (file.getFullPathName().toRawUTF8());

    *resultPtr = readZone (*owner, &target, file, false, startSample, endSample);

    if (resultPtr->failed())
    {
        // Frees what the read may have left in the zone and gives it back its old wave and fields.
        // No notice is sent, as the zone ends as it began.
        restoreKeptSample (target);
        return false;
    }

    // A shorter wave must not leave the loop or the slices beyond its end.
    Programs::normaliseLoopAndCues (target);

    logLoaded (file.getFullPathName());
    owner->addFileToRecentSampleFileList (file);
    owner->sendZoneChangedMessage (program, zone);
    return true;
}

bool ActionReplaceSample::undo()
{
    const KesmoScopedSuspendProcessing pause (owner);
    auto* p = owner->getProgramObject (program);

    if (p == nullptr || p->pzones == nullptr || (unsigned int) zone >= (unsigned int) zoneCount (*p))
        return false;

    // The newly loaded wave is freed here and not kept, so a redo reads the file again and fails
    // if it has gone in the meantime.
    restoreKeptSample (p->pzones[zone]);
    owner->sendZoneChangedMessage (program, zone);
    return true;
}

// Runs the steps of perform() backwards. The present wave is freed before its pointer is
// overwritten, and zoneCopy has to forget the old wave once the zone has it back; otherwise the
// action's destructor would free memory the zone still uses.
void ActionReplaceSample::restoreKeptSample (KESMO_ZONE& target)
{
    target.delete_wave (true);
    target.ppwavedata = zoneCopy.ppwavedata;
    target.num_channels = zoneCopy.num_channels;
    target.num_samples = zoneCopy.num_samples;
    zoneCopy.delete_wave (false);
    std::memcpy (target.name, zoneCopy.name, sizeof (target.name));
    std::memcpy (target.path, zoneCopy.path, sizeof (target.path));
    target.sample_rate = zoneCopy.sample_rate;
    target.loop_start = zoneCopy.loop_start;
    target.loop_end = zoneCopy.loop_end;
    target.num_cues = zoneCopy.num_cues;
    std::memcpy (target.cue_pos, zoneCopy.cue_pos, sizeof (target.cue_pos));
}

//==================================================================================================
ActionLoadMultipleSamples::ActionLoadMultipleSamples (
    Kesmo* processor, int programIndex, const juce::Array<juce::File>& sampleFiles, bool shouldSpread, int firstKey)
    : ActionGenericZone (processor, programIndex, -1), files (sampleFiles), spread (shouldSpread), startKey (firstKey)
{
}

bool ActionLoadMultipleSamples::perform()
{
    if (files.isEmpty())
        return false;

    const KesmoScopedSuspendProcessing pause (owner);
    auto* p = owner->getProgramObject (program);

    if (p == nullptr)
        return false;

    logLine ("Plugin: Loading multiple samples...");

    try
    {
        // The whole program is copied, with its waves, because this load changes more than it
        // adds: the program's name and, with spread set, the keys of the zones that were there
        // before.
        programCopy.copy_from (p);
    }
    catch (const std::bad_alloc&)
    {
        *resultPtr = juce::Result::fail ("Not enough memory to load samples");
        return false;
    }

    previousZone = owner->getCurrentZone();
    auto firstFailure = juce::Result::ok();
    int appended = 0;

    // Named before the zones arrive: the pages refresh on the zone notices and show the name then.
    p->set_name (files.getReference (0).getFileNameWithoutExtension().toRawUTF8());

    try
    {
        appended = appendSampleZones (*owner, program, *p, files, &firstFailure);
    }
    catch (const std::bad_alloc&)
    {
        // appendSampleZones() leaves the zones as they were when it throws, so just the name has
        // to be put back. The copy is then dropped, since no undo will need it.
        p->set_name (programCopy.name);
        programCopy.clear();
        *resultPtr = juce::Result::fail ("Not enough memory to load samples");
        return false;
    }

    if (appended == 0)
    {
        // Nothing could be read: the program stays as it was and no step is recorded; the caller
        // hears why the first file failed.
        p->set_name (programCopy.name);
        *resultPtr = firstFailure;
        programCopy.clear();
        return false;
    }

    // All zones of the program get new keys, the earlier ones included. With 2 zones there and 3
    // loaded from start key 36, the earlier ones take 36 and 37 and the new ones 38 to 40.
    if (spread)
        spreadKeys (*p, startKey);

    *resultPtr = juce::Result::ok();
    // One readable file is enough to get here. Files that could not be read leave no zone, and the
    // result does not mention them.
    owner->setCurrentZone (zoneCount (*p) - 1);
    return true;
}

bool ActionLoadMultipleSamples::undo()
{
    const KesmoScopedSuspendProcessing pause (owner);
    auto* p = owner->getProgramObject (program);

    if (p == nullptr)
        return false;

    // Counted before the move replaces the zones, because the notices need the old number. If 7
    // zones go back to 5, they name 6 and then 5.
    const int loaded = zoneCount (*p);
    Programs::moveProgram (*p, programCopy);

    // The zones the load added go; say so, from the last.
    for (int i = loaded - 1; i >= zoneCount (*p); --i)
        owner->sendZoneRemovedMessage (program, i);

    owner->setCurrentZone (previousZone);
    return true;
}

int ActionLoadMultipleSamples::getSizeInUnits()
{
    // This action keeps its undo state in programCopy and not in zoneCopy, so the size is taken
    // from there.
    return getSampleDataUnits (programCopy) + 10;
}

//==================================================================================================
ActionAppendSample::ActionAppendSample (
    Kesmo* processor, int programIndex, const juce::File& sampleFile, int metadata, int start)
    : ActionGenericZone (processor, programIndex, -1), file (sampleFile), withMetadata (metadata), startSample (start)
{
}

bool ActionAppendSample::perform()
{
    const KesmoScopedSuspendProcessing pause (owner);
    auto* p = owner->getProgramObject (program);

    if (p == nullptr)
    {
        *resultPtr = juce::Result::fail ("Invalid program specified");
        return false;
    }

    newZone = zoneCount (*p);
    previousZone = owner->getCurrentZone();
    // The zone joins the program before its file is read, so the reader fills it in place and no
    // copy is needed. The pause keeps the audio side from meeting it half filled.
    auto* zone = p->add_zone();

    logLoadingFrom (file);
    zone->set_name (file.getFileNameWithoutExtension().toRawUTF8());
    zone->set_path (file.getFullPathName().toRawUTF8());

    *resultPtr = readZone (*owner, zone, file, withMetadata != 0, startSample, -1);

    if (resultPtr->failed())
    {
        // The zone is still the last one here, so it goes without a change to the links. It has
        // not been announced yet, and listeners hear nothing of the failed attempt.
        removeAddedZone (*p, newZone);
        return false;
    }

    logLoaded (file.getFullPathName());
    owner->addFileToRecentSampleFileList (file);
    owner->sendZoneAddedMessage (program, newZone);
    owner->setCurrentZone (newZone);
    return true;
}

bool ActionAppendSample::undo()
{
    // The value -1 means that no zone has been added yet, so there is nothing to take back.
    if (newZone == -1)
        return false;

    return undoAddedZone (*owner, program, newZone, previousZone);
}

//==================================================================================================
ActionAppendMultipleSamples::ActionAppendMultipleSamples (
    Kesmo* processor, int programIndex, const juce::Array<juce::File>& sampleFiles, bool shouldSpread, int firstKey)
    : ActionGenericZone (processor, programIndex, -1), files (sampleFiles), spread (shouldSpread), startKey (firstKey)
{
}

bool ActionAppendMultipleSamples::perform()
{
    if (files.isEmpty())
        return false;

    const KesmoScopedSuspendProcessing pause (owner);
    auto* p = owner->getProgramObject (program);

    if (p == nullptr)
        return false;

    logLine ("Plugin: Loading multiple samples...");
    firstNewZone = zoneCount (*p);
    previousZone = owner->getCurrentZone();

    // An append alters nothing of the existing zones but their keys, and those only when it
    // spreads. Three keys for each zone are therefore enough for the undo, where
    // ActionLoadMultipleSamples keeps a full copy.
    keysBefore.clear();

    for (int i = 0; i < firstNewZone; ++i)
    {
        const auto& zone = p->pzones[i];
        keysBefore.push_back ({ zone.midi_root_key, zone.lo_input_range.midi_key, zone.hi_input_range.midi_key });
    }

    try
    {
        // The zones join the program in one step, so after a throw or a count of 0 it has the
        // zones it began with, and nothing has to be undone.
        if (appendSampleZones (*owner, program, *p, files) == 0)
            return false; // nothing appended: the existing zones keep their keys
    }
    catch (const std::bad_alloc&)
    {
        *resultPtr = juce::Result::fail ("Not enough memory to load samples");
        return false;
    }

    if (spread)
        spreadKeys (*p, startKey);

    owner->setCurrentZone (zoneCount (*p) - 1);
    return true;
}

bool ActionAppendMultipleSamples::undo()
{
    if (firstNewZone == -1)
        return false;

    const KesmoScopedSuspendProcessing pause (owner);
    auto* p = owner->getProgramObject (program);

    // With fewer zones than before the append, the recorded indices no longer fit the program and
    // nothing is touched.
    if (p == nullptr || firstNewZone > zoneCount (*p))
        return false;

    // Taken from the end, each zone is the last one when its turn comes. removeAddedZone() then
    // leaves the links alone, and the indices still to come stay valid.
    for (int i = zoneCount (*p) - 1; i >= firstNewZone; --i)
    {
        removeAddedZone (*p, i);
        owner->sendZoneRemovedMessage (program, i);
    }

    // The spread re-keyed the zones that were there before: they get their keys back.
    for (int i = 0; i < std::min ((int) keysBefore.size(), zoneCount (*p)); ++i)
    {
        auto& zone = p->pzones[i];
        zone.midi_root_key = keysBefore[(size_t) i].rootKey;
        zone.lo_input_range.midi_key = keysBefore[(size_t) i].lowKey;
        zone.hi_input_range.midi_key = keysBefore[(size_t) i].highKey;
    }

    // Without a spread the keys written back are the ones the zones already had, so no change is
    // announced.
    if (spread && ! keysBefore.empty())
        for (int i = 0; i < std::min ((int) keysBefore.size(), zoneCount (*p)); ++i)
            owner->sendZoneChangedMessage (program, i);

    owner->setCurrentZone (previousZone);
    return true;
}

//==================================================================================================
// Sample loading commands

juce::Result Kesmo::loadSampleFromFile (int program, int zone, const juce::File& file, int startSample, int endSample)
{
    return performAction (new ActionReplaceSample (this, program, zone, file, startSample, endSample), "load sample");
}

juce::Result Kesmo::loadSamplesFromFiles (int program, const juce::Array<juce::File>& files, bool spread, int startKey)
{
    return performAction (new ActionLoadMultipleSamples (this, program, files, spread, startKey),
                          "load multiple samples");
}

juce::Result Kesmo::appendSampleFromFile (int program, const juce::File& file, int withMetadata, int startSample)
{
    return performAction (new ActionAppendSample (this, program, file, withMetadata, startSample), "append sample");
}

juce::Result
Kesmo::appendSamplesFromFiles (int program, const juce::Array<juce::File>& files, bool spread, int startKey)
{
    return performAction (new ActionAppendMultipleSamples (this, program, files, spread, startKey), "append samples");
}

juce::Result Kesmo::loadNeighbourSampleSamePath (int program, int zone, int direction)
{
    auto* p = getProgramObject (program);

    if (p == nullptr)
        return juce::Result::fail ("Invalid program specified");

    if (p->pzones == nullptr || (unsigned int) zone >= (unsigned int) zoneCount (*p))
        return juce::Result::fail ("Invalid zone specified");

    const auto path = juce::String::fromUTF8 (p->pzones[zone].path);
    // A relative path gives an empty file object, which fails the next test like a file that is
    // missing.
    const auto file = juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File();

    if (path.isEmpty() || ! file.existsAsFile())
        return juce::Result::fail ("Zone file does not exists");

    const auto folder = file.getParentDirectory();

    if (! folder.isDirectory())
        return juce::Result::fail ("Cannot find parent directory of zone file");

    auto files = folder.findChildFiles (juce::File::findFiles, false, getWildcardForSampleFormats());
    // Runs of digits count by value, so the step from "Kick 2.wav" leads to "Kick 3.wav" and not
    // to "Kick 20.wav".
    std::stable_sort (files.begin(),
                      files.end(),
                      [] (const juce::File& a, const juce::File& b)
                      { return a.getFullPathName().compareNatural (b.getFullPathName()) < 0; });

    if (files.isEmpty())
        return juce::Result::fail ("Cannot find zone file in path");

    if (files.size() == 1)
        return juce::Result::fail ("Only this sample in path");

    int index = -1;

    for (int i = 0; i < files.size() && index < 0; ++i)
        if (files.getReference (i).getFullPathName() == file.getFullPathName())
            index = i;

    // The zone's own file can be missing from the list: it holds only names that match the sample
    // formats' patterns, while the raw reader also takes files outside them.
    if (index < 0)
        return juce::Result::fail ("Cannot find zone file in path");

    const int count = files.size();
    // The count is added because % keeps the sign of a negative number in C++. With 5 files, going
    // back from index 0 gives (0 - 1 + 5) % 5 = 4, the last file, and going on from index 4 gives
    // 10 % 5 = 0.
    const auto& next = files.getReference ((index + direction + count) % count);
    // Runs as the usual replace action, so each step through the folder can be undone.
    return loadSampleFromFile (program, zone, next, -1, -1);
}

juce::Result Kesmo::loadPreviousSampleSamePath (int program, int zone)
{
    return loadNeighbourSampleSamePath (program, zone, -1);
}

juce::Result Kesmo::loadNextSampleSamePath (int program, int zone)
{
    return loadNeighbourSampleSamePath (program, zone, 1);
}

//==================================================================================================
// Loadable files, recent lists and library menus

namespace
{
/** A program library file: its extension, upper-cased, contains one of the library extensions. */
bool isLibraryProgramFile (const juce::File& file)
{
    static const char* const extensions[] = { ".ZKP", ".AKP", ".EXS", ".DLS", ".SF2", ".XRNI", ".ZKB", ".SFZ" };
    const auto extension = file.getFileExtension().toUpperCase();

    // The match may lie anywhere in the extension, so ".sfz_old" counts as a library file too.
    for (auto* e : extensions)
        if (extension.contains (e))
            return true;

    return false;
}

/** Natural order of full paths: letters without regard to case, runs of digits by value; equal
    paths keep their order. */
void sortNaturally (juce::Array<juce::File>& files)
{
    std::stable_sort (files.begin(),
                      files.end(),
                      [] (const juce::File& a, const juce::File& b)
                      { return a.getFullPathName().compareNatural (b.getFullPathName()) < 0; });
}

/** The folder's path with every link resolved, to recognise a folder reached twice. */
juce::String canonicalPath (const juce::File& folder)
{
    // With a null second argument realpath() allocates the text itself, so it has to be released
    // with free() and only after it has been copied.
    char* resolved = ::realpath (folder.getFullPathName().toRawUTF8(), nullptr);

    // A folder that cannot be resolved, for example because it does not exist, is known by its
    // plain path.
    if (resolved == nullptr)
        return folder.getFullPathName();

    const auto path = juce::String::fromUTF8 (resolved);
    ::free (resolved);
    return path;
}
} // namespace

juce::String Kesmo::getWildcardForSampleFormats()
{
    return formatManager.getWildcardForAllFormats();
}

juce::String Kesmo::getWildcardForProgramFormats()
{
    const auto imported = scriptEngine.getProgramFormatsWildcard();
    // The importers' patterns are joined on only when there are some, so the text never ends in a
    // separator.
    return imported.isEmpty() ? juce::String ("*.zkp") : "*.zkp;" + imported;
}

juce::String Kesmo::getWildcardForBankFormats()
{
    return "*.zkb";
}

void Kesmo::parseLoadableFiles (const juce::StringArray& paths,
                                juce::Array<juce::File>& banks,
                                juce::Array<juce::File>& programs,
                                juce::Array<juce::File>& samples)
{
    const auto patterns = juce::StringArray::fromTokens (getWildcardForSampleFormats(), ";", "");

    for (const auto& path : paths)
    {
        // Tested before the file object is made, because juce::File expects an absolute path.
        if (path.startsWith ("vstsound://") || ! juce::File::isAbsolutePath (path))
            continue;

        const juce::File file (path);

        if (! file.existsAsFile())
            continue;

        const auto extension = file.getFileExtension();

        // Banks are tested first, so a ".zkb" file counts as a bank even when a format script's
        // pattern accepts it. Programs come before samples for the same reason: each file lands in
        // one list at most.
        if (extension.equalsIgnoreCase (".zkb"))
        {
            banks.addIfNotAlreadyThere (file);
        }
        else if (scriptEngine.testProgramFormatsWildcard (file) || extension.equalsIgnoreCase (".zkp"))
        {
            programs.addIfNotAlreadyThere (file);
        }
        else
        {
            // The format manager's patterns have the shape "*.wav", so the extension is put into
            // the same shape and compared as a whole entry, ignoring case: ".WAV" gives "*.WAV"
            // and matches. A file that fits none of the three kinds is left out without a message.
            const auto pattern = "*" + (extension.startsWithChar ('.') ? extension : "." + extension);

            if (extension.isNotEmpty() && patterns.contains (pattern, true))
                samples.addIfNotAlreadyThere (file);
        }
    }
}

juce::File
Kesmo::searchNonExistentFileInPath (const juce::File& folder, const juce::String& name, const juce::String& extension)
{
    auto candidate = [&] (const juce::String& text)
    { return folder.getChildFile (KesmoUtils::createLegalFileName (text).trim()); };

    // With "Kick.wav" and "Kick_1.wav" taken, the answer is "Kick_2.wav". No file is created, so
    // the name is known to be free only at the moment of the test.
    auto file = candidate (name + extension);

    // A million taken names would be a folder nobody can use; the count stops there.
    for (int n = 1; file.exists() && n < 1000000; ++n)
        file = candidate (name + "_" + juce::String (n) + extension);

    return file;
}

juce::File Kesmo::getLastBrowsedDirectory()
{
    juce::File result;
    auto* p = getProgramObject (getCurrentProgram());

    // Compared as unsigned, so a currentZone of -1 fails along with one beyond the last zone.
    if (p != nullptr && (unsigned int) currentZone < (unsigned int) zoneCount (*p))
    {
        const auto path = juce::String::fromUTF8 (p->pzones[currentZone].path);

        if (path.isNotEmpty() && juce::File::isAbsolutePath (path))
        {
            result = juce::File (path);

            if (result.existsAsFile())
                result = result.getParentDirectory();
        }
    }

    // A sample that no longer exists falls back to the data directory, even when its folder is
    // still there, because only an existing file is turned into its folder above.
    if (result == juce::File() || ! result.exists())
        result = getApplicationDataDirectory();

    return result;
}

void Kesmo::addFileToRecentSampleFileList (const juce::File& file)
{
    recentSamples.addFile (file);
}

void Kesmo::addFileToRecentProgramFileList (const juce::File& file)
{
    recentPrograms.addFile (file);
}

void Kesmo::addFileToLibraryProgramFileList (const juce::File& file)
{
    libraryPrograms.addFile (file);
}

void Kesmo::addFileToRecentBankFileList (const juce::File& file)
{
    recentBanks.addFile (file);
}

void Kesmo::addFileToRecentPluginFileList (const juce::File& file)
{
    recentPlugins.addFile (file);
}

void Kesmo::addFileToRecentEffectsList (const juce::File& file)
{
    recentEffects.addFile (file);
}

juce::Array<juce::File> Kesmo::getLibraryProgramFolderList (const juce::File& folder)
{
    if (! folder.isDirectory())
        return {};

    // Searches all levels below the folder. Links are followed, but one that leads back into the
    // tree is not walked round again.
    return folder.findChildFiles (juce::File::findDirectories, true, "*", juce::File::FollowSymlinks::noCycles);
}

// Refills the one list that the processor owns and returns a reference to it. The next call
// therefore changes what an earlier caller still refers to.
juce::RecentlyOpenedFilesList& Kesmo::getLibraryProgramFileList (const juce::File& folder)
{
    juce::Array<juce::File> files;

    if (folder.isDirectory())
        files = folder.findChildFiles (juce::File::findFiles, false, "*", juce::File::FollowSymlinks::yes);

    sortNaturally (files);
    libraryPrograms.clear();
    // The limit is raised before the files go in, because the list drops entries beyond it.
    libraryPrograms.setMaxNumberOfItems (files.size());

    // addFile() puts each entry at the front, so adding from the last file to the first leaves the
    // list in natural order.
    for (int i = files.size(); --i >= 0;)
        if (isLibraryProgramFile (files.getReference (i)))
            libraryPrograms.addFile (files.getReference (i));

    return libraryPrograms;
}

juce::Array<juce::File> Kesmo::getSortedSampleFilesInDirectory (const juce::File& folder)
{
    if (! folder.isDirectory())
        return {};

    auto files = folder.findChildFiles (
        juce::File::findFiles, false, getWildcardForSampleFormats(), juce::File::FollowSymlinks::yes);
    // Sorted by File's own comparison and not by natural order, so "Kick 10.wav" comes before
    // "Kick 2.wav" here.
    files.sort();
    return files;
}

juce::Array<juce::File> Kesmo::getSortedLibraryFilesInDirectory (const juce::File& folder)
{
    if (! folder.isDirectory())
        return {};

    auto files = folder.findChildFiles (juce::File::findFiles, false, "*", juce::File::FollowSymlinks::yes);
    files.removeIf ([] (const juce::File& f) { return ! isLibraryProgramFile (f); });
    files.sort();
    return files;
}

juce::PopupMenu Kesmo::buildLibrarySampleMenu (const juce::File& folder, int* nextId)
{
    // Each menu starts with an empty list, so folders visited for one menu can be entered again
    // for the next.
    juce::Array<juce::File> visited;
    return buildLibraryMenu (folder, nextId, true, visited);
}

juce::PopupMenu Kesmo::buildLibraryProgramMenu (const juce::File& folder, int* nextId)
{
    juce::Array<juce::File> visited;
    return buildLibraryMenu (folder, nextId, false, visited);
}

juce::PopupMenu
Kesmo::buildLibraryMenu (const juce::File& folder, int* nextId, bool samples, juce::Array<juce::File>& visitedFolders)
{
    // One block of ids per folder: at most this many files of a folder are listed, so that its ids
    // never run into the block of the next folder.
    constexpr int idsPerFolder = 1000;
    juce::PopupMenu menu;

    if (nextId == nullptr)
        return menu;

    *nextId += idsPerFolder;
    // Kept in a local, because the calls for the sub-folders move *nextId on before this folder's
    // files get their ids. Starting from 0, the top folder has 1000 to 1999 and the first
    // sub-folder 2000 to 2999. A folder that is turned down below has used up its block as well.
    const int firstId = *nextId;

    // A folder reached a second time (through a link) is not entered again.
    const juce::File canonical (canonicalPath (folder));

    if (! folder.isDirectory() || visitedFolders.contains (canonical))
        return menu;

    // Entered before the sub-folders are walked, so that a link inside them that leads back here
    // is recognised.
    visitedFolders.add (canonical);

    std::vector<std::pair<juce::String, juce::PopupMenu>> folders;

    for (const auto& sub :
         folder.findChildFiles (juce::File::findDirectories, false, "*", juce::File::FollowSymlinks::yes))
    {
        auto submenu = buildLibraryMenu (sub, nextId, samples, visitedFolders);
        folders.emplace_back (sub.getFileName(), std::move (submenu));
    }

    const auto files = samples ? getSortedSampleFilesInDirectory (folder) : getSortedLibraryFilesInDirectory (folder);
    std::vector<std::pair<juce::String, int>> items;

    // Ids follow the order of the sorted file list, so an id less the folder's first id is the
    // index in that list. The sort below changes the display order only; each id stays with its
    // file.
    for (int i = 0; i < std::min (files.size(), idsPerFolder); ++i)
        items.emplace_back (files.getReference (i).getFileName(), firstId + i);

    std::stable_sort (
        folders.begin(), folders.end(), [] (const auto& a, const auto& b) { return a.first.compare (b.first) < 0; });
    std::stable_sort (
        items.begin(), items.end(), [] (const auto& a, const auto& b) { return a.first.compare (b.first) < 0; });

    // Sub-folders stand above the files, whatever their names.
    for (auto& f : folders)
        menu.addSubMenu (f.first, f.second, true);

    for (auto& item : items)
        menu.addItem (item.second, item.first, true, false);

    return menu;
}

//==================================================================================================
// Sample preview and hosted plug-in commands

void Kesmo::startSamplePrelistening (const juce::File& file)
{
    // Opened as import opens it: a header that JUCE's readers must not be given, or one claiming a
    // rate that would pull millions of frames through every audio callback, plays nothing. Its
    // samples pass import's rule as the read-ahead reads them, so the resampler and the output
    // only ever see finite values of a size they can take.
    auto refusal = juce::Result::ok();
    auto reader = KesmoFiniteSamples::readingUsableSamples (openSampleFileForReading (file, refusal));

    if (reader == nullptr)
    {
        if (refusal.failed())
            logLine ("Plugin: No preview of " + file.getFullPathName() + ": " + refusal.getErrorMessage() + "...");

        return;
    }

    // Before the first preparation the shell's nominal rate and block size stand in.
    const double outputRate = getSampleRate() > 0.0 ? getSampleRate() : 44100.0;
    const int blockSize = getBlockSize() > 0 ? getBlockSize() : 512;
    // Read now, because the next line gives the reader away. From there each source owns the one
    // inside it, and deleting the outermost frees them all.
    const double fileRate = reader->sampleRate;

    auto readerSource = std::make_unique<juce::AudioFormatReaderSource> (reader.release(), true);

    // The file has been opened before the lock is taken, so a slow disk does not hold up others
    // that wait for it.
    const juce::ScopedLock sl (previewLock);
    preloadThread.startThread();

    // Twenty blocks are read ahead on the preload thread: 10240 frames for blocks of 512, about
    // 0.23 seconds at 44.1 kHz. The last argument makes prepareToPlay() wait for a first part of
    // them, so the sound does not start with a gap.
    auto buffering = std::make_unique<juce::BufferingAudioSource> (
        readerSource.release(), preloadThread, true, 20 * blockSize, 2, true);

    // The file plays at its own pitch whatever the output rate.
    auto* readAhead = buffering.get();
    auto source = std::make_unique<juce::ResamplingAudioSource> (buffering.release(), true, 2);
    // The ratio is the number of file frames used for each output frame: a file at 48000 Hz on an
    // output at 44100 Hz gives about 1.088.
    source->setResamplingRatio (fileRate / outputRate);

    // Ends a preview that is still there, whose chain is deleted by this assignment.
    // previewReadAhead is a plain pointer into the chain, so it has to be renewed under the same
    // lock.
    previewSource = std::move (source);
    previewReadAhead = readAhead;
    previewFileRate = fileRate;
    previewSource->prepareToPlay (blockSize, outputRate);
    previewBuffer.setSize (2, blockSize);
}

void Kesmo::stopSamplePrelistening()
{
    const juce::ScopedLock sl (previewLock);

    if (previewSource == nullptr)
        return;

    // The source is released and deleted before the thread stops, since the read-ahead is a client
    // of that thread. The plain pointer into the chain is cleared along with its owner, and the
    // thread gets up to 500 milliseconds to finish.
    previewSource->releaseResources();
    previewSource.reset();
    previewReadAhead = nullptr;
    preloadThread.stopThread (500);
}

bool Kesmo::hostHasPluginInstanceOpened() const noexcept
{
    return host.getPlugin() != nullptr;
}

juce::AudioPluginInstance* Kesmo::hostGetPluginInstance() noexcept
{
    return host.getPlugin();
}

juce::String Kesmo::hostGetPluginCurrentPresetName()
{
    if (auto* plugin = host.getPlugin())
        return plugin->getProgramName (plugin->getCurrentProgram());

    return {};
}

bool Kesmo::hostHasEffectInstanceOpened() const noexcept
{
    return host.getEffect() != nullptr;
}

juce::AudioPluginInstance* Kesmo::hostGetEffectInstance() noexcept
{
    return host.getEffect();
}

juce::Result Kesmo::hostLoadPluginFromFile (const juce::File& file, bool silent)
{
    auto result = host.pluginLoadFromFile (file);

    // The editor opens only after a successful load. With silent set the message box is left out,
    // but the caller still gets the failure.
    if (result.wasOk())
        host.pluginOpenEditor();
    else if (! silent)
        showMessageBox (juce::MessageBoxIconType::WarningIcon, "Orvane Kesmo 2 - Error", result.getErrorMessage());

    return result;
}

juce::Result Kesmo::hostLoadEffectFromFile (const juce::File& file, bool silent)
{
    auto result = host.effectLoadFromFile (file);

    if (result.wasOk())
        host.effectOpenEditor();
    else if (! silent)
        showMessageBox (juce::MessageBoxIconType::WarningIcon, "Orvane Kesmo 2 - Error", result.getErrorMessage());

    return result;
}

void Kesmo::hostPluginFree()
{
    // The effect is freed first and the plug-in after it, so unloading the plug-in takes the
    // effect along. hostEffectFree() leaves the plug-in loaded.
    host.effectFree();
    host.pluginFree();
}

void Kesmo::hostEffectFree()
{
    host.effectFree();
}

bool Kesmo::hostIsPluginEditorOpened() const
{
    return host.isPluginWindowOpen();
}

bool Kesmo::hostIsEffectEditorOpened() const
{
    return host.isEffectWindowOpen();
}

void Kesmo::hostOpenPluginEditor()
{
    host.pluginOpenEditor();
}

void Kesmo::hostClosePluginEditor()
{
    host.pluginCloseEditor();
}

void Kesmo::hostOpenEffectEditor()
{
    host.effectOpenEditor();
}

void Kesmo::hostCloseEffectEditor()
{
    host.effectCloseEditor();
}

void Kesmo::hostCreateProgramsPopupMenuItems (juce::PopupMenu& menu, int firstId)
{
    auto* plugin = host.getPlugin();

    if (plugin == nullptr)
        return;

    const int count = plugin->getNumPrograms();
    const int current = plugin->getCurrentProgram();

    // A single program is shown ticked whatever index the plug-in reports as current, and a count
    // of 0 adds no item. Ids rise by one from firstId, so an id less firstId is the program index
    // that hostSetPluginProgram() takes.
    if (count == 1)
        menu.addItem (firstId, plugin->getProgramName (current), true, true);
    else
        for (int i = 0; i < count; ++i)
            menu.addItem (firstId + i, plugin->getProgramName (i), true, i == current);
}

void Kesmo::hostSetPluginProgram (int index)
{
    host.setCurrentProgram (index);
}
