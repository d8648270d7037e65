#include "KesmoTool.h"

#include "KesmoFileIO.h"

#include <algorithm>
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

//==================================================================================================
// Kept programs

void KesmoKeptPrograms::moveFromBank (Kesmo& owner, int first, int count)
{
    for (int i = first; i < first + count; ++i)
    {
        if (auto* slot = owner.getProgramObject (i))
        {
            auto kept = std::make_unique<KESMO_PROGRAM>();
            Programs::moveProgram (*kept, *slot);
            programs.emplace_back (i, std::move (kept));
        }
    }
}

void KesmoKeptPrograms::copyFromBank (Kesmo& owner, int first, int count)
{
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
    return (int) std::min<juce::int64> (units + 10, std::numeric_limits<int>::max());
}

/** A stream on the file when it is a regular file that opens; never a folder, device or FIFO. */
std::unique_ptr<juce::InputStream> openRegularFile (const juce::File& file)
{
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

/** Reads a bank file into the bank through the background runner, with the bank's programs moved
    into `kept` first. A failed read puts them back, so that the bank is as it was. */
juce::Result loadBankKeepingPrograms (Kesmo& owner, std::unique_ptr<juce::InputStream> stream, KesmoKeptPrograms& kept)
{
    kept.moveFromBank (owner, 0, owner.getNumPrograms());

    auto result = owner.runInBackground ("Load Bank",
                                         [&owner, s = std::move (stream)] (juce::ThreadWithProgressWindow* w) mutable
                                         { return owner.loadBankFromStream (std::move (s), false, w); });

    if (result.failed())
        kept.restoreToBank (owner);

    return result;
}

/** An output stream that writes into another one that it does not own. */
class BorrowedOutputStream : public juce::OutputStream
{
public:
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

    if (file.isDirectory() || ! folder.isDirectory() || ! folder.hasWriteAccess())
        return juce::Result::fail ("Cannot create stream for saving " + what);

    const KesmoScopedSuspendProcessing pause (&owner);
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

    return written.failed() ? written : placed;
}

juce::File withExtension (const juce::File& file, const juce::String& extension)
{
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
        recordedProgram = owner->getCurrentProgram();
        recordedZone = owner->getCurrentZone();
        result = loadBankKeepingPrograms (*owner, std::move (stream), keptPrograms);
    }
    else
    {
        result = juce::Result::fail ("Cannot create stream for loading bank");
    }

    if (result.failed())
    {
        logLine ("Plugin: Error importing bank file " + file.getFullPathName() + ": " + result.getErrorMessage()
                 + "...");
        *resultPtr = result;
        return false;
    }

    logLine ("Plugin: Bank file " + file.getFullPathName() + " imported correctly...");
    owner->recentBanks.addFile (file);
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
    keptPrograms.moveFromBank (*owner, 0, owner->getNumPrograms());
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
            recordedProgram = owner->getCurrentProgram();
            recordedZone = owner->getCurrentZone();

            if (name.endsWithIgnoreCase (".zkp"))
            {
                // The readers change the slot only once everything has been read; the copy of the
                // slot is what the undo gives back.
                if (file.isDirectory())
                {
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
                if (auto stream = openRegularFile (file))
                    result = loadBankKeepingPrograms (*owner, std::move (stream), keptPrograms);
                else
                    result = juce::Result::fail ("Cannot create stream for loading bank");
            }
            else
            {
                // The importer writes from the current program on.
                const int first = juce::jlimit (0, owner->getNumPrograms(), owner->getCurrentProgram());
                keptPrograms.copyFromBank (*owner, first, owner->getNumPrograms() - first);
                result = owner->getScriptEngine().importProgramFile (file);
            }
        }
    }
    catch (const std::bad_alloc&)
    {
        result = juce::Result::fail ("Not enough memory for sample data");
    }

    if (result.failed())
    {
        keptPrograms.restoreToBank (*owner);
        logLine ("Plugin: Error importing program file " + file.getFullPathName() + ": " + result.getErrorMessage()
                 + "...");
        *resultPtr = result;
        return false;
    }

    logLine ("Plugin: Program file " + file.getFullPathName() + " imported correctly...");
    owner->recentPrograms.addFile (file);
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
    const auto target = withExtension (file, "zkb");

    const auto result =
        saveFileSafely (*this,
                        target,
                        "bank",
                        [this, withSamples] (std::unique_ptr<juce::OutputStream> stream)
                        {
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
    recentBanks.addFile (target);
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
    juce::Array<juce::File> locations { getApplicationBanksDirectory() };

    for (int i = 0; i < bankLocations.getNumFiles(); ++i)
        locations.add (bankLocations.getFile (i));

    for (auto& location : locations)
    {
        for (const auto& entry :
             juce::RangedDirectoryIterator (location, false, "*.zkb", juce::File::findFilesAndDirectories))
        {
            const auto bank = entry.getFile();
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

    if (! bank.isDirectory())
        return found;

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
    recentPrograms.addFile (target);
    return result;
}

void Kesmo::clearProgram (int program)
{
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
    setCurrentProgram (p < 0 ? getNumPrograms() - 1 : p);
}

void Kesmo::selectNextProgram()
{
    const int p = getCurrentProgram() + 1;
    setCurrentProgram (p >= getNumPrograms() ? 0 : p);
}

void Kesmo::copyProgramsFrom (KESMO_PROGRAM* source, int sourceIndex, int destinationIndex, int count)
{
    const juce::int64 n = count;

    if (source == nullptr || count < 1 || sourceIndex < 0 || destinationIndex < 0 || sourceIndex + n > numPrograms
        || destinationIndex + n > numPrograms)
    {
        logLine ("Plugin: Error copying programs because of invalid indexes...");
        return;
    }

    {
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
        Programs::moveProgram (programs[destinationIndex], *program);
    }

    sendPluginStateChangedMessage();
}

juce::Result Kesmo::importThirdPartyProgramFile (const juce::File& file)
{
    return scriptEngine.importProgramFile (file);
}
