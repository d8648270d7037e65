#include "KesmoTool.h"

#include <algorithm>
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

    if (p == nullptr || zone < 0 || zone >= zoneCount (*p))
        return false;

    removeAddedZone (*p, zone);
    owner.sendZoneRemovedMessage (programIndex, zone);
    owner.setCurrentZone (previousZone);
    return true;
}

/** A zone record on its own that releases its wave when it goes. */
struct ScopedZone
{
    ScopedZone() { zone.init(); }
    ~ScopedZone() { zone.delete_wave (true); }

    KESMO_ZONE zone;

    JUCE_DECLARE_NON_COPYABLE (ScopedZone)
};

/** Makes destination an independent copy of source: every field, the name, the path and a wave of
    its own (guard samples included). May throw std::bad_alloc, leaving destination without a
    wave. */
void copyZone (KESMO_ZONE& destination, const KESMO_ZONE& source)
{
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
    juce::int64 before = 0;

    for (int r = 0; r < set.getNumRanges(); ++r)
    {
        const auto range = set.getRange (r);
        const int first = std::max (range.getStart(), 0);
        const int end = std::min (range.getEnd(), count);

        for (int z = first; z < end; ++z)
            visit (before + (juce::int64) z - range.getStart(), z);

        before += (juce::int64) range.getEnd() - range.getStart();
    }
}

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

    const juce::int64 units = channels * frames / 1000;
    return (int) std::min<juce::int64> (units, std::numeric_limits<int>::max());
}

int getSampleDataUnits (const KESMO_ZONE& zone) noexcept
{
    return zone.ppwavedata != nullptr ? getSampleDataUnits (zone.num_channels, zone.num_samples) : 0;
}

int getSampleDataUnits (const KESMO_PROGRAM& program) noexcept
{
    juce::int64 units = 0;

    for (int i = 0; i < zoneCount (program); ++i)
        units += getSampleDataUnits (program.pzones[i]);

    return (int) std::min<juce::int64> (units, std::numeric_limits<int>::max());
}

//==================================================================================================
void KesmoRemovedLinks::collect (const KESMO_PROGRAM& program, const std::vector<int>& zones, bool everyZone)
{
    links.clear();

    for (int m = 0; m < KESMO_PROGRAM::numMacros; ++m)
    {
        const auto& macro = program.macros[m];

        for (int i = 0; macro.plinks != nullptr && i < macro.num_links; ++i)
        {
            const auto& link = macro.plinks[i];

            if (link.zone_index >= 0 && (everyZone || contains (zones, link.zone_index)))
                links.push_back ({ m, i, link });
        }
    }
}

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

void KesmoRemovedLinks::reinsert (KESMO_PROGRAM& program)
{
    size_t next = 0;

    for (int m = 0; m < KESMO_PROGRAM::numMacros && next < links.size(); ++m)
    {
        size_t end = next;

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
            if (next < end && (links[next].position <= out || old >= current))
                merged[out] = links[next++].link;
            else
                merged[out] = macro.plinks[old++];
        }

        delete[] macro.plinks;
        macro.plinks = merged;
        macro.num_links = total;
    }

    links.clear();
}

//==================================================================================================
ActionGenericZone::ActionGenericZone (Kesmo* processor, int programIndex, int zoneIndex)
    : ActionBase (processor), program (programIndex), zone (zoneIndex)
{
    zoneCopy.init();
}

ActionGenericZone::~ActionGenericZone()
{
    zoneCopy.delete_wave (true);
    zoneCopy.init();
}

int ActionGenericZone::getSizeInUnits()
{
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

    zone = zoneCount (*p);
    previousZone = owner->getCurrentZone();
    p->add_zone()->set_name (("Untitled " + juce::String (zone + 1)).toRawUTF8());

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

    zoneCopy.assign_from (p->get_zone (zone));
    removedLinks.collect (*p, { zone }, false);
    p->delete_zone (zone);
    owner->sendZoneRemovedMessage (program, zone);

    // The selection follows its zone: it moves down when the deleted zone was at or below it, and a
    // selection of no zone becomes the first zone.
    previousZone = owner->getCurrentZone();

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

    if (p == nullptr || zone < 0 || zone > zoneCount (*p))
        return false;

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

    releaseZones (*p);
    swapZones (*p, removedZones);
    removedLinks.reinsert (*p);

    owner->setCurrentZone (previousZone);
    owner->sendPluginStateChangedMessage();
    return true;
}

int ActionDeleteAllZones::getSizeInUnits()
{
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
    releaseZones (zonesCopy);

    // The copy of every zone for the undo is made before the program changes, so that a failed
    // allocation changes nothing.
    try
    {
        removed = zonesInSet (selection, count);

        if (! removed.empty())
        {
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
        removedLinks.collect (*p, removed, false);
        KesmoRemovedLinks::strip (*p, removed, false);
    }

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

    if (! removed.empty())
    {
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

juce::String ActionRenameZones::interpolateNameWithVars (const juce::String& text, juce::int64 position, int zone)
{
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
    if (! isProgramIndex (*this, program))
        return;

    logLine ("Plugin: Adding new zone to program " + juce::String (program) + "...");
    performAction (new ActionAddNewEmptyZone (this, program), "add new zone");
}

void Kesmo::deleteZone (int program, int zone)
{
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

    if (p == nullptr || currentZone < 0 || zoneCount (*p) < 1)
        return;

    // From the first zone, and from beyond the last, to the last.
    const int last = zoneCount (*p) - 1;
    currentZone = currentZone == 0 || currentZone > last ? last : currentZone - 1;
    sendPluginStateChangedMessage();
}

void Kesmo::selectNextZone()
{
    auto* p = getCurrentProgramObject();

    if (p == nullptr || currentZone < 0 || zoneCount (*p) < 1)
        return;

    currentZone = currentZone + 1 < zoneCount (*p) ? currentZone + 1 : 0;
    sendPluginStateChangedMessage();
}

//==================================================================================================
// Sample clipboard

bool Kesmo::isClipboardFull() const noexcept
{
    return clipboardHasAudio && clipboardBuffer.getNumChannels() > 0 && clipboardBuffer.getNumSamples() > 0;
}

float* Kesmo::getClipboardDataPointer (int channel) noexcept
{
    if (channel < 0 || channel >= clipboardBuffer.getNumChannels())
        return nullptr;

    return clipboardBuffer.getWritePointer (channel);
}

void Kesmo::clipboardReset()
{
    clipboardHasAudio = false;
    clipboardBuffer = juce::AudioBuffer<float>();
}

void Kesmo::clipboardCreateFromSelection (const KESMO_ZONE* zone, int start, int count, int channelMode)
{
    if (zone == nullptr || zone->ppwavedata == nullptr || zone->num_channels < 1 || start < 0 || count < 0
        || (juce::int64) start + count > zone->num_samples)
        return;

    clipboardHasAudio = false;

    const int numChannels = channelMode == 0 ? zone->num_channels : 1;
    const int firstChannel = channelMode == 2 && zone->num_channels > 1 ? 1 : 0;
    clipboardBuffer.setSize (numChannels, count, false, false, false);

    for (int c = 0; c < numChannels; ++c)
        clipboardBuffer.copyFrom (c, 0, zone->ppwavedata[firstChannel + c] + KESMO_ZONE::guardSamples + start, count);

    clipboardHasAudio = true;
}

void Kesmo::clipboardCreateFromSamples (const float* const* channels, int numChannels, int numSamples)
{
    if (numChannels < 0 || numSamples < 0 || (numChannels > 0 && channels == nullptr))
        return;

    for (int c = 0; c < numChannels; ++c)
        if (channels[c] == nullptr)
            return;

    clipboardHasAudio = false;
    clipboardBuffer.setSize (numChannels, numSamples, false, false, false);

    for (int c = 0; c < numChannels; ++c)
        clipboardBuffer.copyFrom (c, 0, channels[c], numSamples);

    clipboardHasAudio = true;
}

void Kesmo::clipboardCreateFromSampleBuffer (const juce::AudioBuffer<float>& buffer)
{
    if (&buffer != &clipboardBuffer)
    {
        clipboardHasAudio = false;
        clipboardBuffer.makeCopyOf (buffer);
    }

    clipboardHasAudio = true;
}
