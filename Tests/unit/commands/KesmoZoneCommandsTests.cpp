/*
 * Tests the zone commands of the processor: adding, deleting, duplicating, renaming and stepping
 * through zones. ZoneFixture supplies a processor with sample zones in program 0, setLinks gives
 * its macros links to follow, and checkCommand drives a command through perform, undo and redo,
 * comparing log, notices, selection and program contents with an Expected record. Notices are
 * gathered by a shared listener whose taken() hands them over and starts afresh, so it has to be
 * drained before the step under test. The last tests run the undo actions directly to check the
 * size they report, and clear the history to release the waves it holds.
 */
#include <catch2/catch.hpp>

#include "../storage/StorageTestSupport.h"
#include "CommandTestSupport.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>
#include <vector>

namespace
{
/** A processor whose program 0 holds `numZones` zones with sample data. */
struct ZoneFixture : public CommandTest::Processor
{
    explicit ZoneFixture (int numZones, bool undoOn = true) : CommandTest::Processor (undoOn)
    {
        StorageTest::buildProgram (kesmo.programs[0], numZones, 7);

        // The names differ by index, so a test can tell from a name which zone survived, moved or
        // was renamed. The temporary string lives until set_name returns, which keeps the raw
        // pointer valid for the call.
        for (int k = 0; k < numZones; ++k)
            kesmo.programs[0].pzones[k].set_name (("zone " + juce::String (k)).toRawUTF8());

        // Drops whatever notices the setup caused, so that a test sees only those of its own
        // commands.
        listener.taken();
    }

    KESMO_PROGRAM& program (int index = 0) { return kesmo.programs[index]; }
};

/** Gives a macro of the program links to the given zones; the parameter index tells them apart. */
void setLinks (KESMO_PROGRAM& program, int macro, std::initializer_list<int> zones)
{
    auto& m = program.macros[macro];
    // The old array is released before plinks is overwritten, since nothing else here would still
    // point to it.
    m.delete_links();
    // The program takes over this array. num_links must match its length, because linkZones and
    // later edits rely on it to know how far to read.
    m.plinks = new RTLINK[zones.size()];
    m.num_links = (int) zones.size();
    int i = 0;

    for (int z : zones)
    {
        // The second value is the parameter index: the third link of macro 3 gets 10 * 3 + 2 = 32.
        // It stays unique across macros as long as a macro has at most ten links, so two links to
        // the same zone can still be told apart.
        m.plinks[i] = { z, 10 * macro + i, 0.25f, 0.75f };
        ++i;
    }
}

/** The zone indices of a macro's links, in order. */
std::vector<int> linkZones (const KESMO_PROGRAM& program, int macro)
{
    std::vector<int> zones;

    for (int i = 0; i < program.macros[macro].num_links; ++i)
        zones.push_back (program.macros[macro].plinks[i].zone_index);

    return zones;
}

juce::String zoneName (const KESMO_PROGRAM& program, int zone)
{
    return juce::String::fromUTF8 (program.pzones[zone].name);
}

/** What a command must do: its log text, its undo step's name, the notices of its perform (again
    on redo) and of its undo, and the current zone after it. */
struct Expected
{
    juce::String log;
    juce::String transaction;
    // Compared as a whole list, so the order of the notices counts as well as their text.
    juce::StringArray performNotices;
    int zoneAfter;
    juce::StringArray undoNotices;
};

/**
    Runs the command and checks its log line, notices and current zone. With undo on it then undoes
    (notices, the whole program as before, the previous current zone) and redoes (the notices again,
    the program as after the command). With undo off nothing can be undone.
*/
void checkCommand (ZoneFixture& f, const std::function<void()>& command, const Expected& e)
{
    const bool undoOn = f.kesmo.isUndoEnabled();
    KESMO_PROGRAM before;
    // A separate copy rather than a reference, since the command changes the program in place and
    // the undo is compared with this state.
    before.copy_from (&f.program());
    const int zoneBefore = f.kesmo.getCurrentZone();
    // Notices from the caller's own setup, such as a setCurrentZone call, would otherwise be
    // counted as the command's.
    f.listener.taken();
    const auto logStart = TestHome::logSize();

    command();

    // The comparison is exact from logStart on, so a second log line or a missing line end fails
    // as surely as wrong text.
    CHECK (TestHome::logSince (logStart) == "Kesmo 2> " + e.log + "\r\n");
    CHECK (f.listener.taken() == e.performNotices);
    CHECK (f.kesmo.getCurrentZone() == e.zoneAfter);

    // Without undo the command must still have its full effect, checked above, but leave no step
    // behind; the rest of the checks need one.
    if (! undoOn)
    {
        CHECK_FALSE (f.kesmo.canUndo());
        return;
    }

    // Taken before the undo, because redo must lead back to exactly this state and not merely to a
    // similar one.
    KESMO_PROGRAM after;
    after.copy_from (&f.program());
    // Ends the test here if there is no step, as the undo and redo checks below would then only
    // report follow-on failures.
    REQUIRE (f.kesmo.canUndo());
    CHECK (f.kesmo.getUndoDescription() == e.transaction);

    f.kesmo.undo();
    CHECK (f.listener.taken() == e.undoNotices);
    CHECK (StorageTest::samePrograms (before, f.program()));
    CHECK (f.kesmo.getCurrentZone() == zoneBefore);

    f.kesmo.redo();
    CHECK (f.listener.taken() == e.performNotices);
    CHECK (StorageTest::samePrograms (after, f.program()));
    CHECK (f.kesmo.getCurrentZone() == e.zoneAfter);
}

// True when the two zones share neither the channel table nor the buffer of any channel of a. b
// must have at least as many channels as a. With no channels only the tables are compared, so two
// null tables count as shared.
bool ownsSeparateWave (const KESMO_ZONE& a, const KESMO_ZONE& b)
{
    for (int c = 0; c < a.num_channels; ++c)
        if (a.ppwavedata[c] == b.ppwavedata[c])
            return false;

    return a.ppwavedata != b.ppwavedata;
}

// Builds a set from half-open ranges: { 1, 2 } holds only 1, and { -2, 0 } holds -2 and -1.
juce::SparseSet<int> setOf (std::initializer_list<juce::Range<int>> ranges)
{
    juce::SparseSet<int> set;

    for (auto r : ranges)
        set.addRange (r);

    return set;
}
} // namespace

//==================================================================================================
TEST_CASE ("Adding a zone appends an untitled zone and selects it", "[commands][zones]")
{
    // GENERATE runs the whole test once for each value, with a new fixture each time, so the
    // command is checked both with undo on and with undo off.
    ZoneFixture f (2, GENERATE (true, false));
    // A link may name a zone that does not exist yet; the undo leaves it as it was.
    setLinks (f.program(), 1, { 0, 1, -1, 2, 5 });

    // The selection is announced before the zone is reported as added, while the undo reports the
    // removal first. A listener must therefore cope with a selection notice for a zone it has not
    // yet heard of.
    checkCommand (f,
                  [&] { f.kesmo.addZone (0); },
                  { "Plugin: Adding new zone to program 0...",
                    "add new zone",
                    { "selection 0 2", "added 0 2" },
                    2,
                    { "removed 0 2", "selection 0 0" } });

    REQUIRE (f.program().num_zones == 3);
    // The number in the name is the new index plus one: index 2 gives 3.
    CHECK (zoneName (f.program(), 2) == "Untitled 3");
    CHECK (f.program().pzones[2].num_channels == 0);
    // The link to 2 named nothing before and now names the new zone; the link to 5 still points
    // past the end. Adding rewrites neither.
    CHECK (linkZones (f.program(), 1) == std::vector<int> { 0, 1, -1, 2, 5 });
}

TEST_CASE ("Deleting a zone moves the selection only when the zone was at or below it", "[commands][zones]")
{
    struct Case
    {
        int current, deleted, zoneAfter;
    };

    // A deleted index at or below the current one lowers the selection by one, but not below 0:
    // current 2 with 1 deleted gives 1, and current 0 with 0 deleted stays 0. A current zone of -1
    // becomes 0 whichever zone goes.
    const auto c = GENERATE (Case { 2, 4, 2 },
                             Case { 2, 1, 1 },
                             Case { 2, 2, 1 },
                             Case { 0, 3, 0 },
                             Case { 0, 0, 0 },
                             Case { -1, 2, 0 },
                             Case { 4, 4, 3 });
    ZoneFixture f (5, GENERATE (true, false));
    f.kesmo.setCurrentZone (c.current);

    // Links to the deleted zone go, links above it follow their zones, links to every zone stay;
    // the undo gives every one of them back in its place.
    setLinks (f.program(), 0, { c.deleted, 0, -1, 4, c.deleted });
    setLinks (f.program(), 5, { 1, 2, 3 });
    const auto removedZone = zoneName (f.program(), c.deleted);

    juce::StringArray performNotices { "removed 0 " + juce::String (c.deleted) };
    juce::StringArray undoNotices { "added 0 " + juce::String (c.deleted) };

    // A selection notice is due only when the index changes. Deleting zone 0 while it is current
    // leaves the index at 0, so only the removal is announced, although another zone now sits
    // there.
    if (c.zoneAfter != c.current)
    {
        performNotices.add ("selection 0 " + juce::String (c.zoneAfter));
        undoNotices.add ("selection 0 " + juce::String (c.current));
    }

    checkCommand (f,
                  [&] { f.kesmo.deleteZone (0, c.deleted); },
                  { "Plugin: Delete zone " + juce::String (c.deleted) + " from program 0...",
                    "delete zone",
                    performNotices,
                    c.zoneAfter,
                    undoNotices });

    REQUIRE (f.program().num_zones == 4);

    for (int k = 0; k < 4; ++k)
        CHECK (zoneName (f.program(), k) != removedZone);

    // Zones above the deleted one move down a place, so their links must drop by one to keep
    // naming the same zone.
    auto follow = [&] (int z) { return z > c.deleted ? z - 1 : z; };
    // The two links to the deleted zone are already left out here; the erase below handles the
    // case where 0 or 4 is itself the deleted zone. With zone 1 deleted, { 1, 0, -1, 4, 1 }
    // becomes { 0, -1, 3 }; with zone 4 deleted, { 4, 0, -1, 4, 4 } becomes { 0, -1 }.
    std::vector<int> macro0 { 0, -1, 4 }, macro5;
    macro0.erase (std::remove (macro0.begin(), macro0.end(), c.deleted), macro0.end());

    for (auto& z : macro0)
        z = z < 0 ? z : follow (z);

    for (int z : { 1, 2, 3 })
        if (z != c.deleted)
            macro5.push_back (follow (z));

    CHECK (linkZones (f.program(), 0) == macro0);
    CHECK (linkZones (f.program(), 5) == macro5);
}

TEST_CASE ("Deleting all zones empties the program and its links to zones", "[commands][zones]")
{
    const int current = GENERATE (0, 3);
    ZoneFixture f (5, GENERATE (true, false));
    f.kesmo.setCurrentZone (current);
    // Index 7 is past the last zone, yet its link must go too; only the -1 link, which stands for
    // every zone, is kept.
    setLinks (f.program(), 2, { 4, -1, 0, 7 });
    setLinks (f.program(), 7, { 1 });

    // Zone 0 is selected, and the selection is announced once more in any case.
    juce::StringArray performNotices, undoNotices;

    // From zone 3 the command gives "selection 0 0" twice and its undo "selection 0 3" twice; from
    // zone 0 each comes once. No separate removal notices are sent for the zones.
    if (current != 0)
    {
        performNotices.add ("selection 0 0");
        undoNotices.add ("selection 0 " + juce::String (current));
    }

    performNotices.add ("selection 0 0");
    undoNotices.add ("selection 0 " + juce::String (current));

    checkCommand (
        f,
        [&] { f.kesmo.deleteAllZones (0); },
        { "Plugin: Deleting all zones from program 0...", "delete all zones", performNotices, 0, undoNotices });

    CHECK (f.program().num_zones == 0);
    CHECK (f.program().pzones == nullptr);
    CHECK (linkZones (f.program(), 2) == std::vector<int> { -1 });
    CHECK (linkZones (f.program(), 7).empty());

    // The links gone do not act on the next zones added.
    f.kesmo.addZone (0);
    // The new zone takes index 0, which a link in macro 2 used to name. Had that link been left in
    // place, it would now act on an unrelated zone.
    CHECK (linkZones (f.program(), 2) == std::vector<int> { -1 });
}

TEST_CASE ("Duplicating a zone appends an independent copy", "[commands][zones]")
{
    ZoneFixture f (1, GENERATE (true, false));
    // Path and root key are set by hand so that the comparison below covers values the test itself
    // chose.
    f.program().pzones[0].set_path ("/samples/kick.wav");
    f.program().pzones[0].midi_root_key = 61;

    checkCommand (f,
                  [&] { f.kesmo.duplicateZone (0, 0); },
                  { "Plugin: Duplicate zone 0 from program 0...",
                    "duplicate zone",
                    { "selection 0 1", "added 0 1" },
                    1,
                    { "removed 0 1", "selection 0 0" } });

    REQUIRE (f.program().num_zones == 2);
    auto& source = f.program().pzones[0];
    auto& copy = f.program().pzones[1];
    // Three separate checks: the serialized settings match, the samples match, and the memory is
    // not shared. The last must hold before the copy is written to below.
    CHECK (Programs::serialize ("zone", source).isEquivalentTo (Programs::serialize ("zone", copy)));
    CHECK (StorageTest::sameWave (source, copy));
    REQUIRE (ownsSeparateWave (source, copy));

    // Holds its own copy of the source's wave, so the write to the duplicate can be shown not to
    // reach the source. The wave is freed by hand at the end, and a failed CHECK before that does
    // not stop the test from getting there.
    KESMO_ZONE sourceBefore;
    sourceBefore.init();
    sourceBefore.copy_wave_from (&source);
    copy.ppwavedata[0][KESMO_ZONE::guardSamples + 5] = 0.125f;
    CHECK (StorageTest::sameWave (source, sourceBefore));
    sourceBefore.delete_wave (true);
}

TEST_CASE ("Duplicating a zone that does not exist adds a default zone", "[commands][zones]")
{
    // The program has zones 0 and 1, so 2 is the first index past the end. INT_MAX would overflow
    // in any check that adds one to the index.
    const int source = GENERATE (-1, 2, 9, INT_MAX);
    ZoneFixture f (2, GENERATE (true, false));

    checkCommand (f,
                  [&] { f.kesmo.duplicateZone (0, source); },
                  { "Plugin: Duplicate zone " + juce::String (source) + " from program 0...",
                    "duplicate zone",
                    { "selection 0 2", "added 0 2" },
                    2,
                    { "removed 0 2", "selection 0 0" } });

    KESMO_ZONE defaults;
    defaults.init();
    REQUIRE (f.program().num_zones == 3);
    CHECK (Programs::serialize ("zone", f.program().pzones[2]).isEquivalentTo (Programs::serialize ("zone", defaults)));
    // The name is the plain default without a number, unlike the "Untitled 3" that addZone gives
    // at the same index.
    CHECK (zoneName (f.program(), 2) == "Untitled");
}

TEST_CASE ("Deleting a set of zones keeps the others and renumbers their links", "[commands][zones]")
{
    // Values outside the program (negative, past the last zone, huge ranges) are not zones of it.
    const auto set = GENERATE (setOf ({ { 1, 2 }, { 3, 4 } }),
                               setOf ({ { INT_MIN, -1 }, { 1, 2 }, { 3, 4 }, { 5, 1000 }, { 1 << 30, INT_MAX } }));
    ZoneFixture f (5, GENERATE (true, false));
    f.kesmo.setCurrentZone (2);
    setLinks (f.program(), 3, { 4, 3, -1, 0, 1, 2 });

    // The notices carry the indices from before the command: zone 3 is reported as 3, although
    // removing zone 1 has already shifted it. The undo puts the zones back in ascending order, so
    // each returns to its old index. The selection goes to 0 even though the selected zone 2
    // survives, now at index 1.
    checkCommand (f,
                  [&] { f.kesmo.deleteMultipleZones (0, set); },
                  { "Plugin: Delete multiple zones from program 0...",
                    "delete multiple zones",
                    { "removed 0 1", "removed 0 3", "selection 0 0" },
                    0,
                    { "added 0 1", "added 0 3", "selection 0 2" } });

    REQUIRE (f.program().num_zones == 3);
    CHECK (zoneName (f.program(), 0) == "zone 0");
    CHECK (zoneName (f.program(), 1) == "zone 2");
    CHECK (zoneName (f.program(), 2) == "zone 4");
    // From { 4, 3, -1, 0, 1, 2 } the links to 3 and 1 go. Zone 4 has lost two zones below it and
    // becomes 2, zone 2 has lost one and becomes 1, and 0 and -1 stay.
    CHECK (linkZones (f.program(), 3) == std::vector<int> { 2, -1, 0, 1 });
}

TEST_CASE ("Deleting a set of every zone empties the program and its links to zones", "[commands][zones]")
{
    ZoneFixture f (3, GENERATE (true, false));
    setLinks (f.program(), 0, { 2, -1, 0 });

    // The range runs from -4 to 39, but only the three real zones are reported. The selection is
    // already 0, so no selection notice follows, unlike with deleteAllZones, which announces it
    // regardless.
    checkCommand (f,
                  [&] {
                      f.kesmo.deleteMultipleZones (0, setOf ({ { -4, 40 } }));
                  },
                  { "Plugin: Delete multiple zones from program 0...",
                    "delete multiple zones",
                    { "removed 0 0", "removed 0 1", "removed 0 2" },
                    0,
                    { "added 0 0", "added 0 1", "added 0 2" } });

    CHECK (f.program().num_zones == 0);
    CHECK (linkZones (f.program(), 0) == std::vector<int> { -1 });
}

TEST_CASE ("Renaming zones names each zone of the set from the pattern", "[commands][zones]")
{
    ZoneFixture f (8, GENERATE (true, false));

    // The log shows the pattern as typed, not the finished names. Both perform and undo report a
    // metadata change for each renamed zone and leave the selection alone.
    checkCommand (f,
                  [&] {
                      f.kesmo.renameZones (0, setOf ({ { 4, 5 }, { 7, 8 } }), "Kick {I1}-{C1}");
                  },
                  { "Plugin: Renaming zones to Kick {I1}-{C1}...",
                    "rename zones",
                    { "metadata 0 4", "metadata 0 7" },
                    0,
                    { "metadata 0 4", "metadata 0 7" } });

    // {I1} is the zone index plus one and {C1} the position in the set plus one. Zone 4 is first
    // and gives 5-1; zone 7 is second and gives 8-2.
    CHECK (zoneName (f.program(), 4) == "Kick 5-1");
    CHECK (zoneName (f.program(), 7) == "Kick 8-2");
    CHECK (zoneName (f.program(), 5) == "zone 5");
}

TEST_CASE ("Renaming skips values outside the program and its undo gives each zone its own name back",
           "[commands][zones]")
{
    ZoneFixture f (4, GENERATE (true, false));

    // Positions count every value of the set, those outside the program included.
    checkCommand (
        f,
        [&] {
            f.kesmo.renameZones (0, setOf ({ { -2, 0 }, { 2, 3 }, { 9, 12 } }), "{C0}/{I0}");
        },
        { "Plugin: Renaming zones to {C0}/{I0}...", "rename zones", { "metadata 0 2" }, 0, { "metadata 0 2" } });

    // The set holds -2, -1, 2, 9, 10 and 11. Zone 2 comes third, so its zero-based position is 2;
    // counting only real zones would have given 0.
    CHECK (zoneName (f.program(), 2) == "2/2");
}

TEST_CASE ("Zone names from patterns", "[commands][zones]")
{
    struct Case
    {
        const char* pattern;
        juce::int64 position;
        int zone;
        const char* name;
    };

    // Only exact, case-sensitive variables are replaced, and anything else in braces stays as
    // text. With position 2 and zone 9 the four variables give 2, 3, 9 and 10, joined to "23910".
    // The last two cases need 64-bit arithmetic: 3000000000 does not fit an int, and INT_MAX + 1
    // would overflow one.
    const auto c = GENERATE (Case { "Kick {I1}-{C1}", 0, 4, "Kick 5-1" },
                             Case { "{C0}{C1}{I0}{I1}", 2, 9, "23910" },
                             Case { "Pad", 5, 5, "Pad" },
                             Case { "{I1}{I1}", 0, 99, "100100" },
                             Case { "{c0} {C0 {C0}} {}{ {I1", 0, 3, "{c0} {C0 0} {}{ {I1" },
                             Case { u8"Ünï ♪ {I1}", 0, 0, u8"Ünï ♪ 1" },
                             Case { "{C1}", 3000000000LL, 0, "3000000001" },
                             Case { "{I1}", 0, INT_MAX, "2147483648" });

    CHECK (ActionRenameZones::interpolateNameWithVars (juce::String::fromUTF8 (c.pattern), c.position, c.zone)
           == juce::String::fromUTF8 (c.name));
}

TEST_CASE ("Date variables take the local date at each rename", "[commands][zones]")
{
    // getMonth counts from 0, hence the added one. Day and month are not padded: 5 March reads as
    // year-3-5.
    auto dateText = [] (juce::Time t) {
        return juce::String (t.getYear()) + "-" + juce::String (t.getMonth() + 1) + "-"
               + juce::String (t.getDayOfMonth());
    };

    // The date is read on both sides of the call, since midnight may pass in between; the name
    // must match one of the two.
    const auto before = dateText (juce::Time::getCurrentTime());
    const auto name = ActionRenameZones::interpolateNameWithVars ("{DY}-{DM}-{DD}", 0, 0);
    const auto after = dateText (juce::Time::getCurrentTime());

    // The extra parentheses are needed because Catch cannot take apart an expression with || at
    // its top level.
    CHECK ((name == before || name == after));
    CHECK_FALSE (name.containsChar ('{'));
}

TEST_CASE ("Names longer than the field are cut on a character boundary", "[commands][zones]")
{
    ZoneFixture f (1);
    juce::String pattern;

    for (int i = 0; i < 40; ++i)
        pattern += juce::String::fromUTF8 (u8"é"); // two bytes each

    f.kesmo.renameZones (0, setOf ({ { 0, 1 } }), pattern);

    const auto& name = f.program().pzones[0].name;
    // The 80 bytes of the pattern do not fit. 31 characters take 62 bytes, and byte 63 would be
    // only the first half of the next one, so the cut comes a byte earlier than the field's 64
    // bytes with terminator would allow.
    CHECK (std::strlen (name) == 62);
    CHECK (juce::CharPointer_UTF8::isValidString (name, 64));
    CHECK (juce::String::fromUTF8 (name) == pattern.substring (0, 31));
}

TEST_CASE ("Stepping through the zones wraps at either end", "[commands][zones]")
{
    struct Case
    {
        int numZones, current;
        bool next;
        int zoneAfter; // -99: nothing happens
    };

    // An index past the end, 7 of 3 zones, steps back to the last zone and on to the first. A
    // single zone steps to itself. With no zones, or with -1 as the current zone, the step is
    // ignored.
    const auto c = GENERATE (Case { 3, 2, true, 0 },
                             Case { 3, 0, true, 1 },
                             Case { 3, 0, false, 2 },
                             Case { 3, 2, false, 1 },
                             Case { 1, 0, true, 0 },
                             Case { 1, 0, false, 0 },
                             Case { 3, 7, false, 2 },
                             Case { 3, 7, true, 0 },
                             Case { 0, 0, true, -99 },
                             Case { 0, 0, false, -99 },
                             Case { 3, -1, true, -99 },
                             Case { 3, -1, false, -99 });

    ZoneFixture f (c.numZones);
    // Written straight to the field, so that out-of-range values such as 7 are in place exactly as
    // the case gives them. The drain after it keeps the list to the step's own notices.
    f.kesmo.currentZone = c.current;
    f.listener.taken();

    if (c.next)
        f.kesmo.selectNextZone();
    else
        f.kesmo.selectPreviousZone();

    if (c.zoneAfter == -99)
    {
        CHECK (f.kesmo.getCurrentZone() == c.current);
        CHECK (f.listener.taken().isEmpty());
    }
    else
    {
        CHECK (f.kesmo.getCurrentZone() == c.zoneAfter);
        // The notice is sent even when the index does not change, as with a program of one zone.
        CHECK (f.listener.taken() == juce::StringArray { "selection 0 " + juce::String (c.zoneAfter) });
    }
}

TEST_CASE ("Zone commands outside the bank do nothing at all", "[commands][zones]")
{
    // -1 and 128 lie next to the range of valid programs; the two extremes catch index arithmetic
    // that would overflow.
    const int program = GENERATE (-1, 128, INT_MIN, INT_MAX);
    ZoneFixture f (3);
    KESMO_PROGRAM before;
    before.copy_from (&f.program());
    f.listener.taken();
    const auto logStart = TestHome::logSize();

    f.kesmo.addZone (program);
    f.kesmo.deleteZone (program, 0);
    f.kesmo.deleteAllZones (program);
    f.kesmo.duplicateZone (program, 0);
    f.kesmo.deleteMultipleZones (program, setOf ({ { 0, 2 } }));
    f.kesmo.renameZones (program, setOf ({ { 0, 2 } }), "x");

    // The program index has to be checked before the command writes its log line, as even that
    // must not appear.
    CHECK (TestHome::logSince (logStart).isEmpty());
    CHECK (f.listener.taken().isEmpty());
    CHECK_FALSE (f.kesmo.canUndo());
    CHECK (StorageTest::samePrograms (before, f.program()));
}

TEST_CASE ("Deleting a zone outside the program records no step", "[commands][zones]")
{
    // After the addZone below the program has four zones, so 4 is the first index past the end.
    const int zone = GENERATE (-1, 4, INT_MIN, INT_MAX);
    ZoneFixture f (3);
    f.kesmo.addZone (0);
    KESMO_PROGRAM before;
    before.copy_from (&f.program());
    f.listener.taken();

    f.kesmo.deleteZone (0, zone);

    CHECK (f.listener.taken().isEmpty());
    // The earlier add is still the latest step, which shows that the failed delete put nothing on
    // top of it.
    CHECK (f.kesmo.getUndoDescription() == "add new zone");
    CHECK (StorageTest::samePrograms (before, f.program()));
}

TEST_CASE ("Undoing an add or a duplicate whose zone has gone clears the history", "[commands][zones]")
{
    ZoneFixture f (2);
    const bool duplicate = GENERATE (false, true);

    if (duplicate)
        f.kesmo.duplicateZone (0, 1);
    else
        f.kesmo.addZone (0);

    // Empties the program behind the undo manager's back, so the recorded step refers to a zone
    // that is no longer there.
    f.program().delete_all_zones();
    f.listener.taken();
    f.kesmo.undo();

    // The action's undo must fail without a notice. A JUCE UndoManager clears its whole history
    // when an action fails to undo, so neither undo nor redo is left.
    CHECK (f.listener.taken().isEmpty());
    CHECK_FALSE (f.kesmo.canUndo());
    CHECK_FALSE (f.kesmo.canRedo());
}

TEST_CASE ("Zone actions report the sample data they hold", "[commands][zones]")
{
    // Undo is off and the actions are built and performed directly, so their sizes can be read
    // between the steps. Each section starts with a new, empty program.
    ZoneFixture f (0, false);
    auto& program = f.program();

    SECTION ("an empty action")
    {
        ActionAddNewEmptyZone add (&f.kesmo, 0);
        // An action without sample data counts as 10 units, before and after it is performed.
        CHECK (add.getSizeInUnits() == 10);
        REQUIRE (add.perform());
        CHECK (add.getSizeInUnits() == 10);

        ActionDuplicateZone duplicate (&f.kesmo, 0, 0);
        REQUIRE (duplicate.perform());
        CHECK (duplicate.getSizeInUnits() == 10);
    }

    SECTION ("a removed stereo zone of 1,000,000 frames")
    {
        program.add_zone()->alloc_wave (2, 1000000, true);
        ActionDeleteZone remove (&f.kesmo, 0, 0);
        REQUIRE (remove.perform());
        // Sample data adds one unit per 1000 samples over all channels: 2 * 1000000 / 1000 = 2000,
        // plus the base of 10. The undo hands the wave back to the program, so the action then
        // counts only its base.
        CHECK (remove.getSizeInUnits() == 2010);
        REQUIRE (remove.undo());
        CHECK (remove.getSizeInUnits() == 10);
    }

    SECTION ("several zones, each zone's units taken separately")
    {
        for (int k = 0; k < 3; ++k)
            program.add_zone()->alloc_wave (1, 1999, true);

        program.add_zone(); // no sample data

        ActionDeleteAllZones removeAll (&f.kesmo, 0);
        REQUIRE (removeAll.perform());
        // Each zone of 1999 samples rounds down to 1 unit, and the zone without data adds 0: 10 +
        // 3 = 13. Adding the samples up first would give 5997 / 1000 = 5 and a size of 15.
        CHECK (removeAll.getSizeInUnits() == 13);
        REQUIRE (removeAll.undo());

        ActionDeleteMultipleZones removeSome (&f.kesmo, 0, setOf ({ { 0, 1 } }));
        REQUIRE (removeSome.perform());
        CHECK (removeSome.getSizeInUnits() == 13);
    }

    SECTION ("sizes computed without overflow")
    {
        // 2 * INT_MAX does not fit an int, so the product must be formed in a wider type;
        // 4294967294 / 1000 rounds down to 4294967. Channel counts of zero or less give 0 rather
        // than a negative size.
        CHECK (getSampleDataUnits (2, INT_MAX) == 4294967);
        CHECK (getSampleDataUnits (0, 5000) == 0);
        CHECK (getSampleDataUnits (-2, 5000) == 0);
    }
}

TEST_CASE ("A zone action goes with the sample data it holds", "[commands][zones]")
{
    ZoneFixture f (2);
    // The first delete leaves the wave of zone 1 with its action, the second that of zone 0, so
    // both waves belong to the history when it is cleared.
    f.kesmo.deleteZone (0, 1);
    f.kesmo.deleteAllZones (0);
    f.kesmo.addZone (0);

    // The undo history still holds the deleted waves; clearing it must release them (the leak
    // detector and the sanitizer build catch a wave left behind).
    f.kesmo.getUndoManager().clearUndoHistory();
    CHECK_FALSE (f.kesmo.canUndo());
    // Clearing the history must not touch the live program: the zone added last is still there.
    CHECK (f.program().num_zones == 1);
}
