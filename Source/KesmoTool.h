#pragma once

#include "Kesmo.h"

#include <memory>
#include <utility>
#include <vector>

/*
    The undoable commands on the bank, its programs and their zones: the action bases and the zone
    actions. Each command of Kesmo (defined in KesmoTool.cpp) checks its program, logs one line,
    builds one action and runs it through Kesmo::performAction.

    Actions keep indices, never pointers: every perform and undo fetches its program and zone again,
    changes nothing and returns false when they are missing, and pauses the audio callback while it
    changes the records. Notices go to the listeners from inside perform and undo, after the change.
*/

//==================================================================================================
/** Undo size of a block of sample data: one unit per 1000 sample values (channels x frames,
    computed in 64 bits), never negative, at most INT_MAX. */
int getSampleDataUnits (juce::int64 channels, juce::int64 frames) noexcept;

/** The undo size of a zone's wave. */
int getSampleDataUnits (const KESMO_ZONE& zone) noexcept;

/** The summed undo size of every zone of the program, zone by zone. */
int getSampleDataUnits (const KESMO_PROGRAM& program) noexcept;

/** A zone record on its own that releases its wave when it goes. */
struct KesmoScopedZone
{
    KesmoScopedZone() { zone.init(); }
    ~KesmoScopedZone() { zone.delete_wave (true); }

    KESMO_ZONE zone;

    JUCE_DECLARE_NON_COPYABLE (KesmoScopedZone)
};

//==================================================================================================
/**
    Macro links taken out of a program by a zone removal, with their places in their macros, so that
    an undo gives back exactly the links it had. Links with a negative zone index (every zone) are
    never taken nor renumbered.
*/
class KesmoRemovedLinks
{
public:
    /** Remembers, without changing anything, the links to the given zones (ascending, no repeats),
        or with everyZone every link to a zone; what was remembered before is forgotten. */
    void collect (const KESMO_PROGRAM& program, const std::vector<int>& zones, bool everyZone);

    /** Removes from the program the links that collect names (same arguments) and lowers every other
        link to a zone by the number of removed zones below it. */
    static void strip (KESMO_PROGRAM& program, const std::vector<int>& zones, bool everyZone);

    /** The inverse renumbering of strip: raises every link to a zone back to its index before the
        given zones were removed. */
    static void raise (KESMO_PROGRAM& program, const std::vector<int>& zones);

    /** Puts the remembered links back at their places (at the end of a macro that has fewer links
        now) and forgets them. */
    void reinsert (KESMO_PROGRAM& program);

    bool isEmpty() const noexcept { return links.empty(); }
    void clear() noexcept { links.clear(); }

private:
    struct Entry
    {
        int macro;
        int position;
        RTLINK link;
    };

    std::vector<Entry> links; // by macro, then by position
};

//==================================================================================================
/** The base of the actions on one program that keep a copy of a zone (a removed zone, a replaced
    wave). Whatever sample data zoneCopy holds belongs to the action and goes with it. */
class ActionGenericZone : public ActionBase
{
public:
    ActionGenericZone (Kesmo* processor, int programIndex, int zoneIndex);
    ~ActionGenericZone() override;

    /** The units of zoneCopy's sample data plus 10. */
    int getSizeInUnits() override;

    KESMO_ZONE zoneCopy;
    int program;
    /** The zone acted on; -1 for actions on several zones or on a zone not yet created. */
    int zone;

private:
    JUCE_DECLARE_NON_COPYABLE (ActionGenericZone)
};

//==================================================================================================
/** The base of the actions on one program that keep a copy of a program. The copy, with
    everything it owns, goes with the action. */
class ActionGenericProgram : public ActionBase
{
public:
    ActionGenericProgram (Kesmo* processor, int programIndex);

    KESMO_PROGRAM programCopy;
    int program;

private:
    JUCE_DECLARE_NON_COPYABLE (ActionGenericProgram)
};

//==================================================================================================
/** Appends a default zone named "Untitled " + its number (from 1) and selects it. */
class ActionAddNewEmptyZone : public ActionGenericZone
{
public:
    ActionAddNewEmptyZone (Kesmo* processor, int programIndex);

    bool perform() override;
    bool undo() override;

    int previousZone = 0;
};

/** Removes one zone, keeping it with its sample data and the macro links to it for the undo. */
class ActionDeleteZone : public ActionGenericZone
{
public:
    ActionDeleteZone (Kesmo* processor, int programIndex, int zoneIndex);

    bool perform() override;
    bool undo() override;

    int previousZone = 0;
    KesmoRemovedLinks removedLinks;
};

/** Removes every zone of a program, keeping the zone array and the links to zones for the undo. */
class ActionDeleteAllZones : public ActionGenericZone
{
public:
    ActionDeleteAllZones (Kesmo* processor, int programIndex);

    bool perform() override;
    bool undo() override;
    /** 10 plus the units of every zone held. */
    int getSizeInUnits() override;

    /** Holds only the removed zone array and its count. */
    KESMO_PROGRAM removedZones;
    int previousZone = 0;
    KesmoRemovedLinks removedLinks;
};

/** Appends a full copy of a zone (its own sample data) and selects it; a default zone when the
    source is missing. */
class ActionDuplicateZone : public ActionGenericZone
{
public:
    ActionDuplicateZone (Kesmo* processor, int programIndex, int zoneIndex);

    bool perform() override;
    bool undo() override;

    int newZone = -1;
    int previousZone = 0;
};

/** Removes a set of zones. Keeps a copy of every zone of the program for the undo, and the links to
    the removed zones. Indices of the set outside the program are ignored. */
class ActionDeleteMultipleZones : public ActionGenericZone
{
public:
    ActionDeleteMultipleZones (Kesmo* processor, int programIndex, const juce::SparseSet<int>& zones);

    bool perform() override;
    bool undo() override;
    /** 10 plus the units of every zone of the copy. */
    int getSizeInUnits() override;

    /** Holds only a copy of the zones (sample data included). */
    KESMO_PROGRAM zonesCopy;
    int previousZone = 0;
    juce::SparseSet<int> selection;

    /** The zones the last perform removed, ascending. */
    std::vector<int> removed;
    KesmoRemovedLinks removedLinks;
};

/** Names a set of zones from a pattern with variables. */
class ActionRenameZones : public ActionGenericZone
{
public:
    ActionRenameZones (Kesmo* processor,
                       int programIndex,
                       const juce::SparseSet<int>& zones,
                       const juce::String& namePattern);

    bool perform() override;
    bool undo() override;

    /** The pattern with, at every occurrence and in this order, "{C0}" replaced by the zone's
        position in the selection from 0, "{C1}" from 1, "{I0}" by the zone's index, "{I1}" by its
        number from 1, "{DY}", "{DM}", "{DD}" by today's year, month (1..12) and day (1..31), local
        time. Numbers are decimal without leading zeros; other text stays as typed. */
    static juce::String interpolateNameWithVars (const juce::String& pattern, juce::int64 position, int zone);

    /** Each zone the last perform renamed with its name before. */
    std::vector<std::pair<int, juce::String>> oldNames;
    juce::SparseSet<int> selection;
    juce::String pattern;
};

//==================================================================================================
/**
    Bank slots that a bank or program action took out of the bank (moved, or copied where the slot
    stays in use), to be given back by its undo or when its load fails.
*/
class KesmoKeptPrograms
{
public:
    /** Moves bank slots first .. first + count - 1 out, leaving them at program defaults. May throw
        std::bad_alloc, moving nothing. */
    void moveFromBank (Kesmo& owner, int first, int count);
    /** Keeps deep copies of the slots (zones with their waves, macro links). May throw
        std::bad_alloc, keeping nothing new. */
    void copyFromBank (Kesmo& owner, int first, int count);
    /** Puts every kept record back into its slot (releasing what the slot held) and keeps nothing. */
    void restoreToBank (Kesmo& owner);
    /** Forgets the kept records, releasing them. */
    void clear() noexcept { programs.clear(); }

    bool isEmpty() const noexcept { return programs.empty(); }
    /** The summed units of the kept zones' sample data, zone by zone. */
    int getSampleDataUnits() const noexcept;

private:
    std::vector<std::pair<int, std::unique_ptr<KESMO_PROGRAM>>> programs;
};

//==================================================================================================
/** Replaces the whole bank with a bank file, keeping the bank that was there for the undo. The
    current program and zone stay. */
class ActionLoadBank : public ActionBase
{
public:
    ActionLoadBank (Kesmo* processor, const juce::File& bankFile);

    bool perform() override;
    bool undo() override;
    int getSizeInUnits() override;

    KesmoKeptPrograms keptPrograms;
    juce::File file;
    int recordedProgram = -1, recordedZone = -1;
};

/** Resets every program of the bank to program defaults, keeping them for the undo. */
class ActionClearBank : public ActionBase
{
public:
    explicit ActionClearBank (Kesmo* processor);

    bool perform() override;
    bool undo() override;
    int getSizeInUnits() override;

    KesmoKeptPrograms keptPrograms;
    int recordedProgram = -1, recordedZone = -1;
};

/** Loads a program file or folder into a slot, a bank file into the bank, or any other file through
    the script importer; keeps what the load can change for the undo. */
class ActionLoadProgram : public ActionGenericProgram
{
public:
    ActionLoadProgram (Kesmo* processor, int programIndex, const juce::File& programFile);

    bool perform() override;
    bool undo() override;
    int getSizeInUnits() override;

    KesmoKeptPrograms keptPrograms;
    juce::File file;
    int recordedProgram = -1, recordedZone = -1;
};

/** Resets a program to program defaults; programCopy holds the program between perform and undo. */
class ActionClearProgram : public ActionGenericProgram
{
public:
    ActionClearProgram (Kesmo* processor, int programIndex);

    bool perform() override;
    bool undo() override;
    int getSizeInUnits() override;
};

/** Renames a program; programCopy's name holds the old name. */
class ActionRenameProgram : public ActionGenericProgram
{
public:
    ActionRenameProgram (Kesmo* processor, int programIndex, const juce::String& name);

    bool perform() override;
    bool undo() override;

    juce::String newName;
};

//==================================================================================================
// Sample loading actions

/** Replaces the wave of one zone with a sample file, keeping every other field of the zone. zoneCopy
    holds the replaced wave, name, path and rate (and the loop points and cues that a shorter wave
    moved) between perform and undo. */
class ActionReplaceSample : public ActionGenericZone
{
public:
    ActionReplaceSample (Kesmo* processor, int programIndex, int zoneIndex, const juce::File& file, int start, int end);

    bool perform() override;
    bool undo() override;

    juce::File file;
    int startSample, endSample;

private:
    /** Moves the kept wave, name, path, rate, loop and cues back into the zone. */
    void restoreKeptSample (KESMO_ZONE& target);
};

/** Loads a group of files as new zones of a program named after the first file; programCopy keeps
    the whole program as it was. */
class ActionLoadMultipleSamples : public ActionGenericZone
{
public:
    ActionLoadMultipleSamples (
        Kesmo* processor, int programIndex, const juce::Array<juce::File>& files, bool spread, int startKey);

    bool perform() override;
    bool undo() override;
    int getSizeInUnits() override;

    KESMO_PROGRAM programCopy;
    juce::Array<juce::File> files;
    bool spread;
    int startKey;
    int previousZone = 0;
};

/** Appends one sample file as a new zone. */
class ActionAppendSample : public ActionGenericZone
{
public:
    ActionAppendSample (Kesmo* processor, int programIndex, const juce::File& file, int withMetadata, int start);

    bool perform() override;
    bool undo() override;
    int getSizeInUnits() override { return 10; }

    juce::File file;
    int withMetadata;
    int startSample;
    int previousZone = 0;
    int newZone = -1;
};

/** Appends a group of sample files as new zones; a key spread re-keys every zone of the program, and
    its undo gives the zones that were there before their keys back. */
class ActionAppendMultipleSamples : public ActionGenericZone
{
public:
    ActionAppendMultipleSamples (
        Kesmo* processor, int programIndex, const juce::Array<juce::File>& files, bool spread, int startKey);

    bool perform() override;
    bool undo() override;
    int getSizeInUnits() override { return 10; }

    juce::Array<juce::File> files;
    bool spread;
    int startKey;
    int previousZone = 0;
    int firstNewZone = -1;

private:
    struct KeyWindow
    {
        int32_t rootKey, lowKey, highKey;
    };

    std::vector<KeyWindow> keysBefore;
};
