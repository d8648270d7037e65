/*
 * Runs the processor's commands that load, save, clear, rename, move and scan banks and programs,
 * using real files in the test home, and checks what they leave in the bank, the selection, the
 * notices, the log and the undo history. BankFixture prepares a small bank and drains the
 * listener, so that the next taken() holds just what the command under test sent. BankSnapshot
 * copies the bank at one moment, and the live bank is compared with it after a command, an undo or
 * a redo. Where a test looks at the undo history, it often clears it first, so that what it finds
 * there comes from that command. GENERATE reruns a test from its top for each value, so every run
 * starts with a new processor.
 */
#include <catch2/catch.hpp>

#include "../storage/StorageTestSupport.h"
#include "CommandTestSupport.h"
#include "TestWatchingFormat.h"

#include <sys/stat.h>

#include <climits>
#include <memory>
#include <vector>

namespace
{
/** Fills programs first .. first + count - 1 with zones, samples and links, each named. */
void buildPrograms (Kesmo& kesmo, int first, int count, juce::int64 seed)
{
    for (int i = first; i < first + count; ++i)
    {
        // The zone count follows the index: programs 0 to 3 get 1, 2, 3 and 1 zones. The seed
        // moves with the index too, so neighbours are not built from the same one.
        StorageTest::buildProgram (kesmo.programs[i], 1 + i % 3, seed + i);
        // The seed is part of the name ("program 100/2"), so banks built from different seeds
        // differ in their names at least.
        kesmo.programs[i].set_name (("program " + juce::String (seed) + "/" + juce::String (i)).toRawUTF8());
    }
}

/** A copy of every program of the bank and of the selection. */
struct BankSnapshot
{
    // Takes the selection and a copy of each program at construction; later commands on the
    // processor do not change the snapshot.
    explicit BankSnapshot (Kesmo& k) : program (k.getCurrentProgram()), zone (k.getCurrentZone())
    {
        for (auto& p : k.programs)
        {
            programs.push_back (std::make_unique<KESMO_PROGRAM>());
            programs.back()->copy_from (&p);
        }
    }

    /** The index of the first program that differs, or -1 when the whole bank is equal. */
    int firstDifference (Kesmo& k) const
    {
        // Stops at the first difference, so that a failed check prints the index of the program
        // concerned and not just false.
        for (int i = 0; i < Kesmo::numPrograms; ++i)
            if (! StorageTest::samePrograms (*programs[(size_t) i], k.programs[i]))
                return i;

        return -1;
    }

    // Stricter than firstDifference(), as the selection must be equal too. Tests that expect
    // another selection, or compare a second processor, use firstDifference() alone.
    bool matches (Kesmo& k) const
    {
        return firstDifference (k) == -1 && k.getCurrentProgram() == program && k.getCurrentZone() == zone;
    }

    // Held by pointer, so that the growing vector moves pointers and leaves the program records
    // where they are.
    std::vector<std::unique_ptr<KESMO_PROGRAM>> programs;
    int program, zone;
};

/** A processor with a bank in programs 0..3, program 2 and zone 1 selected. */
struct BankFixture : public CommandTest::Processor
{
    // Program 2 has three zones, so zone 1 exists when it is selected. The message loop runs
    // before taken() so that notices delivered late are drained here as well, and do not turn up
    // in a test's own list.
    explicit BankFixture (bool undoOn = true) : CommandTest::Processor (undoOn)
    {
        buildPrograms (kesmo, 0, 4, 100);
        kesmo.setCurrentProgram (2);
        kesmo.setCurrentZone (1);
        TestHome::runMessageLoop (20);
        listener.taken();
    }

    /** A bank file of the current bank, in a new folder. */
    juce::File saveBank (const juce::String& name)
    {
        const auto file = StorageTest::newFolder ("banks").getChildFile (name);
        REQUIRE (kesmo.saveBankToFile (file, true).wasOk());
        return file;
    }
};

// Gives an empty string when the entry is missing or cannot be opened, so a caller's contains()
// check fails instead of the helper.
juce::String entryText (const juce::File& zip, const juce::String& name)
{
    juce::ZipFile archive (zip);
    auto* entry = archive.getEntry (name);

    if (entry == nullptr)
        return {};

    std::unique_ptr<juce::InputStream> in (archive.createStreamForEntry (*entry));
    return in != nullptr ? in->readEntireStreamAsString() : juce::String();
}

/** A copy of the zip file with one entry's bytes replaced. */
juce::MemoryBlock withEntryReplaced (const juce::File& zip, const juce::String& name, const juce::MemoryBlock& bytes)
{
    juce::ZipFile archive (zip);
    std::vector<std::tuple<juce::String, juce::MemoryBlock, int>> entries;

    for (int i = 0; i < archive.getNumEntries(); ++i)
    {
        // Entries keep their order and names; the others are unpacked here and packed again by
        // makeZip. If no entry has the given name, the contents come out unchanged.
        const auto entryName = archive.getEntry (i)->filename;
        juce::MemoryBlock data;

        if (entryName == name)
            data = bytes;
        else if (std::unique_ptr<juce::InputStream> in (archive.createStreamForEntry (i)); in != nullptr)
            in->readIntoMemoryBlock (data);

        entries.emplace_back (entryName, data, 0);
    }

    return StorageTest::makeZip (entries);
}

// Lists hidden files as well, since the search does not ask to skip them, so a leftover temporary
// file shows up even under a dot name. Subfolders are named but not entered. The sort gives a
// fixed order, which a folder listing does not promise.
juce::StringArray fileNames (const juce::File& folder)
{
    juce::StringArray names;

    for (auto& f :
         folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*", juce::File::FollowSymlinks::no))
        names.add (f.getFileName());

    names.sort (false);
    return names;
}
} // namespace

//==================================================================================================
TEST_CASE ("Loading a bank file replaces the bank and keeps the selection, undo and redo", "[commands][bank]")
{
    BankFixture f (GENERATE (true, false));
    const auto file = f.saveBank ("first.ZKB");
    const BankSnapshot saved (f.kesmo);

    // The bank now differs from the file in all four programs: 0 and 1 have other contents, 2 and
    // 3 are empty. The load must therefore both replace programs and fill empty ones.
    f.kesmo.clearBank();
    buildPrograms (f.kesmo, 0, 2, 200);
    f.kesmo.setCurrentZone (0);
    f.kesmo.getUndoManager().clearUndoHistory();
    const BankSnapshot before (f.kesmo);
    f.listener.taken();
    const auto logStart = TestHome::logSize();

    REQUIRE (f.kesmo.loadBankFromFile (file).wasOk());
    TestHome::runMessageLoop (50); // nothing selects later on

    // Compared without the selection: the snapshot was taken with zone 1 selected, while the load
    // has to keep zone 0, the one selected just before it.
    CHECK (saved.firstDifference (f.kesmo) == -1);
    CHECK (f.kesmo.getCurrentProgram() == 2);
    CHECK (f.kesmo.getCurrentZone() == 0);
    // A whole bank gives a single notice, which names the selection that was kept.
    CHECK (f.listener.taken() == juce::StringArray { "selection 2 0" });
    CHECK (TestHome::logSince (logStart).contains ("Kesmo 2> Plugin: Bank file " + file.getFullPathName()
                                                   + " imported correctly...\r\n"));
    CHECK (f.kesmo.recentBanks.getFile (0) == file);

    if (! f.kesmo.isUndoEnabled())
    {
        CHECK_FALSE (f.kesmo.canUndo());
        return;
    }

    CHECK (f.kesmo.getUndoDescription() == "load bank");
    f.kesmo.undo();
    CHECK (before.matches (f.kesmo));

    // Redo reads the file again: gone, the redo fails, the bank stays and the history is cleared.
    f.kesmo.redo();
    CHECK (saved.firstDifference (f.kesmo) == -1);
    // Steps back before the file goes, so that there is a redo left to fail.
    f.kesmo.undo();
    REQUIRE (file.deleteFile());
    f.kesmo.redo();
    CHECK (before.matches (f.kesmo));
    CHECK_FALSE (f.kesmo.canUndo());
    CHECK_FALSE (f.kesmo.canRedo());
}

TEST_CASE ("A state saved while a bank loads holds the bank in place, not an empty one", "[commands][bank]")
{
    BankFixture f;
    // The incoming bank is built from seed 500 and saved, then the bank in place is built again
    // from seed 100. Their names differ, so a state holding the wrong one is noticed.
    buildPrograms (f.kesmo, 0, 4, 500);
    const auto file = f.saveBank ("incoming.zkb");
    buildPrograms (f.kesmo, 0, 4, 100);
    const BankSnapshot inPlace (f.kesmo);

    // The samples of a bank are read through the processor's formats: one put in front of them
    // takes the state as a host asking for its project state (or the application quitting) would,
    // while the load runs.
    juce::MemoryBlock state;
    TestWatchingFormat::watch (f.kesmo.getAudioFormatManager(),
                               [&]
                               {
                                   // Keeps the first state taken, however often the callback runs
                                   // during the load.
                                   if (state.isEmpty())
                                       f.kesmo.getStateInformation (state);
                               });

    // A bank file given to the program command loads as a bank too, so both ways in are tried.
    const bool throughProgramCommand = GENERATE (false, true);
    CAPTURE (throughProgramCommand);
    const auto result = throughProgramCommand ? f.kesmo.loadProgramFromFile (2, file) : f.kesmo.loadBankFromFile (file);
    REQUIRE (result.wasOk());
    // Shows that the callback ran during the load; without a state the comparison below would have
    // nothing to read.
    REQUIRE (state.getSize() > 0);
    // The load must have changed the bank. Otherwise a state taken after it would pass as well.
    CHECK (inPlace.firstDifference (f.kesmo) != -1);

    // The state is unpacked into a second processor, which leaves the loaded bank of the first
    // alone.
    Kesmo restored;
    restored.setStateInformation (state.getData(), (int) state.getSize());
    CHECK (inPlace.firstDifference (restored) == -1);
}

TEST_CASE ("A state asked for on a thread that is being stopped holds the whole bank", "[commands][bank]")
{
    // Only the worker of the program's own progress window gives up when it is asked to stop: a host
    // may ask for its project state on a thread of its own that it is stopping.
    BankFixture f;
    const BankSnapshot inPlace (f.kesmo);

    struct StoppingHostThread : public juce::Thread
    {
        explicit StoppingHostThread (Kesmo& k) : juce::Thread ("host"), kesmo (k) {}

        void run() override
        {
            // The thread raises its own exit flag first, so the flag is set during the whole of
            // getStateInformation() and the test does not depend on when stopThread() gets to it.
            signalThreadShouldExit();
            kesmo.getStateInformation (state);
        }

        Kesmo& kesmo;
        juce::MemoryBlock state;
    } host (f.kesmo);

    REQUIRE (host.startThread());
    // A timeout of -1 waits without limit. The thread has ended when this returns, so its state
    // can be read here without a lock.
    REQUIRE (host.stopThread (-1));

    Kesmo restored;
    restored.setStateInformation (host.state.getData(), (int) host.state.getSize());
    CHECK (inPlace.firstDifference (restored) == -1);
}

TEST_CASE ("A bank load that fails leaves bank, selection and history as they were", "[commands][bank]")
{
    BankFixture f (GENERATE (true, false));
    const auto good = f.saveBank ("good.zkb");
    const auto folder = good.getParentDirectory();
    juce::MemoryBlock goodBytes;
    REQUIRE (good.loadFileAsData (goodBytes));

    struct Case
    {
        const char* name;
        const char* message; // empty: any failure
    };

    // Nine cases with undo on and off make 18 runs. An empty message accepts whatever error the
    // damaged file leads to.
    const auto c = GENERATE (Case { "missing.zkb", "Cannot create stream for loading bank" },
                             Case { "folder.zkb", "Cannot create stream for loading bank" },
                             Case { "fifo.zkb", "Cannot create stream for loading bank" },
                             Case { "good.zkp", "Wrong extension for bank" },
                             Case { "empty.zkb", "No valid bank.xml file found in bank" },
                             Case { "text.zkb", "No valid bank.xml file found in bank" },
                             Case { "truncated.zkb", "" },
                             Case { "nobankxml.zkb", "No valid bank.xml file found in bank" },
                             Case { "damaged7.zkb", "" });
    INFO (c.name);
    const auto file = folder.getChildFile (c.name);
    const juce::String name (c.name);

    // missing.zkb has no branch, so that file does not exist. The fifo has no writer: opening it
    // for reading would block, so a load has to turn it down before that or this test hangs.
    // truncated.zkb keeps the first half of a good bank and so loses the zip directory, which
    // stands at the end of the file.
    if (name == "folder.zkb")
        file.createDirectory();
    else if (name == "fifo.zkb")
        REQUIRE (::mkfifo (file.getFullPathName().toRawUTF8(), 0600) == 0);
    else if (name == "good.zkp")
        good.copyFileTo (file);
    else if (name == "empty.zkb")
        file.create();
    else if (name == "text.zkb")
        file.replaceWithText ("not a zip file");
    else if (name == "truncated.zkb")
        file.replaceWithData (goodBytes.getData(), goodBytes.getSize() / 2);
    else if (name == "nobankxml.zkb")
    {
        // A readable zip with an entry of another name, so that the failure comes from the absent
        // bank.xml and not from the archive.
        const auto zip = StorageTest::makeZip ({ { "program.xml", StorageTest::textBlock ("<x/>"), 9 } });
        file.replaceWithData (zip.getData(), zip.getSize());
    }
    else if (name == "damaged7.zkb")
    {
        // Eight good programs are saved, then the first sample of the last one is replaced by text
        // that only begins like a FLAC file. Programs 0 to 6 can still be read, so this checks
        // that a load which gets that far leaves none of them behind.
        buildPrograms (f.kesmo, 0, 8, 300);
        const auto eight = f.saveBank ("eight.zkb");
        const auto damaged = withEntryReplaced (
            eight, Programs::getZoneFilename (7, 0, "flac"), StorageTest::textBlock ("fLaC but not really"));
        file.replaceWithData (damaged.getData(), damaged.getSize());
        // Another seed again, so that a program of the damaged file left in the bank would show as
        // a difference.
        buildPrograms (f.kesmo, 0, 8, 400);
    }

    // Puts a known step on top of the history, which must still be there after the failed load. It
    // comes before the snapshot and taken(), so the new name counts as the state before and its
    // notice is dropped.
    f.kesmo.renameProgram (0, "before the load");
    const BankSnapshot before (f.kesmo);
    f.listener.taken();

    const auto result = f.kesmo.loadBankFromFile (file);
    TestHome::runMessageLoop (20);

    REQUIRE (result.failed());

    if (juce::String (c.message).isNotEmpty())
        CHECK (result.getErrorMessage() == c.message);

    CHECK (before.matches (f.kesmo));
    CHECK (f.listener.taken().isEmpty());
    // One check for both runs: with undo on the rename can still be undone, with undo off there is
    // nothing to undo.
    CHECK (f.kesmo.canUndo() == f.kesmo.isUndoEnabled());

    if (f.kesmo.isUndoEnabled())
        CHECK (f.kesmo.getUndoDescription() == "rename program");
}

TEST_CASE ("Saving a bank writes a complete file under a .zkb name", "[commands][bank]")
{
    BankFixture f;
    const auto folder = StorageTest::newFolder ("save");

    struct Case
    {
        const char* given;
        const char* written;
    };

    // A missing extension is added and a foreign one replaced, while .ZKB in capitals counts as
    // right and is kept. The last case writes over a file that exists.
    const auto c = GENERATE (Case { "plain", "plain.zkb" },
                             Case { "other.txt", "other.zkb" },
                             Case { "UPPER.ZKB", "UPPER.ZKB" },
                             Case { "existing.zkb", "existing.zkb" });
    // Made in every run, not just for the case that overwrites it, so the expected listing below
    // always includes it.
    folder.getChildFile ("existing.zkb").replaceWithText ("an old file");

    const bool withSamples = GENERATE (true, false);
    const auto result = f.kesmo.saveBankToFile (folder.getChildFile (c.given), withSamples);
    const auto target = folder.getChildFile (c.written);

    REQUIRE (result.wasOk());
    const auto xml = entryText (target, "bank.xml");
    CHECK (xml.contains ("<bank"));
    CHECK_FALSE (xml.contains ("<status"));
    juce::ZipFile archive (target);
    // Checks both ways: the sample of the first zone is in the archive when samples were asked
    // for, and absent when they were not.
    CHECK ((archive.getIndexOfFileName (Programs::getZoneFilename (0, 0, "flac")) >= 0) == withSamples);
    CHECK (f.kesmo.recentBanks.getFile (0) == target);

    // Two names are expected in the first three cases and one in the last, where the written file
    // is existing.zkb itself.
    juce::StringArray expected { c.written };
    expected.addIfNotAlreadyThere ("existing.zkb");
    expected.sort (false);
    CHECK (fileNames (folder) == expected); // no temporary file left behind
}

TEST_CASE ("Saving through a link replaces the file it names, impossible targets fail", "[commands][bank]")
{
    BankFixture f;
    const auto folder = StorageTest::newFolder ("targets");

    SECTION ("a symbolic link stays a link")
    {
        const auto real = folder.getChildFile ("real.zkb");
        const auto link = folder.getChildFile ("link.zkb");
        real.replaceWithText ("old");
        REQUIRE (real.createSymbolicLink (link, true));

        REQUIRE (f.kesmo.saveBankToFile (link, true).wasOk());
        // A save that put its new file in the place of the link would leave a plain file here and
        // the old text in real.zkb, so both the link and the contents behind it are checked.
        CHECK (link.isSymbolicLink());
        CHECK (entryText (real, "bank.xml").contains ("<bank"));
    }

    SECTION ("a folder, or a folder that does not exist")
    {
        const auto dir = folder.getChildFile ("dir.zkb");
        dir.createDirectory();

        // The first target is a folder with a valid bank name, the second lies in a folder that
        // does not exist.
        for (auto target : { dir, folder.getChildFile ("missing").getChildFile ("x.zkb") })
        {
            const auto result = f.kesmo.saveBankToFile (target, true);
            // A successful result has an empty message, so this comparison also shows that the
            // save failed.
            CHECK (result.getErrorMessage() == "Cannot create stream for saving bank");
        }

        CHECK (dir.isDirectory());
        // Only the folder made above is there: the save neither created the missing parent nor
        // left a partial file.
        CHECK (fileNames (folder) == juce::StringArray { "dir.zkb" });
        CHECK (fileNames (dir).isEmpty());
    }
}

TEST_CASE ("Clearing the bank and its undo", "[commands][bank]")
{
    BankFixture f (GENERATE (true, false));
    const BankSnapshot before (f.kesmo);

    f.kesmo.clearBank();

    // Program 2 is empty now, but the selection stays at program 2, zone 1, and is announced once.
    CHECK (f.listener.taken() == juce::StringArray { "selection 2 1" });
    CHECK (f.kesmo.getProgramName (0) == "---");
    CHECK (f.kesmo.programs[3].num_zones == 0);

    if (f.kesmo.isUndoEnabled())
    {
        CHECK (f.kesmo.getUndoDescription() == "clear bank");

        // Another program chosen in between: the undo selects the recorded program and zone, and the
        // last notice, delivered later, names them.
        f.kesmo.setCurrentProgram (5);
        TestHome::runMessageLoop (20);
        f.listener.taken();
        f.kesmo.undo();
        TestHome::runMessageLoop (50);
        CHECK (before.matches (f.kesmo));
        // The undo may send more than one notice; the last is the one that a listener is left
        // with.
        const auto notices = f.listener.taken();
        CHECK (notices[notices.size() - 1] == "selection 2 1");
    }
    else
    {
        CHECK_FALSE (f.kesmo.canUndo());
    }
}

TEST_CASE ("Bank scans find each bank once and the programs of folder banks", "[commands][bank]")
{
    CommandTest::Processor p;
    auto& kesmo = p.kesmo;
    const auto banks = kesmo.getApplicationBanksDirectory();
    banks.createDirectory();
    const auto elsewhere = StorageTest::newFolder ("elsewhere");

    // The contents are plain text because the scan finds a bank by its name. A hidden bank counts,
    // notes.txt does not.
    banks.getChildFile ("a.zkb").replaceWithText ("zip");
    banks.getChildFile (".hidden.zkb").replaceWithText ("zip");
    banks.getChildFile ("notes.txt").replaceWithText ("text");
    // Creating p2.zkp also creates the folder b.zkb around it. The bank thus holds one program as
    // a folder, one as a file, and a text file that must be ignored.
    const auto folderBank = banks.getChildFile ("b.zkb");
    folderBank.getChildFile ("p2.zkp").createDirectory();
    folderBank.getChildFile ("p1.zkp").replaceWithText ("zip");
    folderBank.getChildFile ("readme.txt").replaceWithText ("text");
    elsewhere.getChildFile ("c.zkb").createDirectory();
    // One folder can now be reached by two paths, banks/linked.zkb and elsewhere/c.zkb. Both are
    // expected in the result, since banks are told apart by path and not by what a link points to.
    REQUIRE (elsewhere.getChildFile ("c.zkb").createSymbolicLink (banks.getChildFile ("linked.zkb"), true));

    // Adding the application's own folder as a user location makes the scan pass it twice, which
    // is what tests the removal of duplicates.
    kesmo.bankLocations.addFile (banks);
    kesmo.bankLocations.addFile (elsewhere);
    const auto logStart = TestHome::logSize();

    auto found = kesmo.scanBankLocationsForBanks();
    const auto log = TestHome::logSince (logStart);

    juce::StringArray names;

    // Cuts off the path of the test home, and the sort below makes the comparison independent of
    // the order in which the scan found the banks.
    for (auto& bank : found)
        names.add (bank.getFullPathName().fromFirstOccurrenceOf (TestHome::home().getFullPathName(), false, false));

    names.sort (false);
    const auto bankPath =
        banks.getFullPathName().fromFirstOccurrenceOf (TestHome::home().getFullPathName(), false, false);
    const auto elsewherePath =
        elsewhere.getFullPathName().fromFirstOccurrenceOf (TestHome::home().getFullPathName(), false, false);
    juce::StringArray expected { bankPath + "/.hidden.zkb",
                                 bankPath + "/a.zkb",
                                 bankPath + "/b.zkb",
                                 bankPath + "/linked.zkb",
                                 elsewherePath + "/c.zkb" };
    expected.sort (false);
    CHECK (names == expected);

    // The Banks folder is also a user location: its banks are found once and logged twice.
    auto count = [&log] (const juce::String& text)
    {
        int n = 0;

        // Each search starts one character after the last hit and ends when indexOf() gives -1.
        for (int i = log.indexOf (text); i >= 0; i = log.indexOf (i + 1, text))
            ++n;

        return n;
    };

    CHECK (count ("Plugin: Scanning banks... " + banks.getChildFile ("a.zkb").getFullPathName() + "...") == 2);
    CHECK (count ("Plugin: Scanning banks... " + elsewhere.getChildFile ("c.zkb").getFullPathName() + "...") == 1);
    CHECK (count ("Plugin: Scanning programs... " + folderBank.getChildFile ("p1.zkp").getFullPathName() + "...") == 2);
    // Two programs in b.zkb, logged in each of two passes, make 4. The readme and the empty folder
    // c.zkb add none.
    CHECK (count ("Plugin: Scanning programs... ") == 4);

    const auto programs = kesmo.scanBankForPrograms (folderBank);
    CHECK (programs.size() == 2);
    // Only a folder bank is searched for programs; a bank that is a file gives an empty list.
    CHECK (kesmo.scanBankForPrograms (banks.getChildFile ("a.zkb")).isEmpty());
}

//==================================================================================================
TEST_CASE ("Loading a program file, folder or bank through the program command", "[commands][program]")
{
    BankFixture f (GENERATE (true, false));
    const auto folder = StorageTest::newFolder ("programs");
    const auto programFile = folder.getChildFile ("one.zkp");
    REQUIRE (f.kesmo.saveProgramToFile (1, programFile, true).wasOk());
    const auto programFolder = folder.getChildFile ("unpacked.zkp");
    programFolder.createDirectory();
    REQUIRE (f.kesmo.saveProgramToFolder (3, programFolder, nullptr).wasOk());
    const auto bankFile = f.saveBank ("whole.zkb");
    // Copied now, because the bank case clears the bank before it loads.
    KESMO_PROGRAM one, three;
    one.copy_from (&f.kesmo.programs[1]);
    three.copy_from (&f.kesmo.programs[3]);

    const auto kind = GENERATE (0, 1, 2);
    const auto file = kind == 0 ? programFile : (kind == 1 ? programFolder : bankFile);

    // With the bank empty, program 3 can only come from the file.
    if (kind == 2)
        f.kesmo.clearBank();

    f.kesmo.getUndoManager().clearUndoHistory();
    const BankSnapshot before (f.kesmo);
    f.listener.taken();
    const auto logStart = TestHome::logSize();

    // Slot 5 receives a single program. A bank goes to its own slots instead, which is why program
    // 3 is compared for it below.
    REQUIRE (f.kesmo.loadProgramFromFile (5, file).wasOk());

    if (kind == 0)
        CHECK (StorageTest::samePrograms (one, f.kesmo.programs[5]));
    else if (kind == 1)
        CHECK (StorageTest::samePrograms (three, f.kesmo.programs[5]));
    else
        CHECK (StorageTest::samePrograms (three, f.kesmo.programs[3]));

    // The loaded program is not selected: the one notice still names program 2, zone 1.
    CHECK (f.listener.taken() == juce::StringArray { "selection 2 1" });
    CHECK (TestHome::logSince (logStart).contains ("Kesmo 2> Plugin: Program file " + file.getFullPathName()
                                                   + " imported correctly...\r\n"));
    CHECK (f.kesmo.recentPrograms.getFile (0) == file);

    if (f.kesmo.isUndoEnabled())
    {
        // The step has this name even when the file was a bank, and one undo takes the whole bank
        // back.
        CHECK (f.kesmo.getUndoDescription() == "load program");
        f.kesmo.undo();
        TestHome::runMessageLoop (20);
        CHECK (before.matches (f.kesmo));
    }
}

TEST_CASE ("A program load that fails changes nothing", "[commands][program]")
{
    BankFixture f (GENERATE (true, false));
    const auto folder = StorageTest::newFolder ("bad programs");

    struct Case
    {
        int program;
        const char* name;
        const char* message;
    };

    // The valid indexes are 0 to 127, so -1 and 128 are the nearest wrong ones. They come with a
    // good file, so that only the index can be the reason for the failure.
    const auto c = GENERATE (Case { 0, "missing.zkp", "Program file does not exists" },
                             Case { 0, "other.sfz", "No file formats registered yet" },
                             Case { 0, "text.zkp", "No valid program.xml file found in program" },
                             Case { 0, "fifo.zkp", "Cannot create stream for loading program" },
                             Case { -1, "good.zkp", "Invalid program specified" },
                             Case { 128, "good.zkp", "Invalid program specified" });
    INFO (c.name);
    const auto file = folder.getChildFile (c.name);
    const juce::String name (c.name);

    // As with the banks, missing.zkp is never created, and the fifo would block a load that opened
    // it.
    if (name == "other.sfz" || name == "text.zkp")
        file.replaceWithText ("not a program");
    else if (name == "fifo.zkp")
        REQUIRE (::mkfifo (file.getFullPathName().toRawUTF8(), 0600) == 0);
    else if (name == "good.zkp")
        REQUIRE (f.kesmo.saveProgramToFile (0, file, true).wasOk());

    f.kesmo.getUndoManager().clearUndoHistory();
    const BankSnapshot before (f.kesmo);
    f.listener.taken();

    const auto result = f.kesmo.loadProgramFromFile (c.program, file);

    CHECK (result.getErrorMessage() == c.message);
    CHECK (before.matches (f.kesmo));
    CHECK (f.listener.taken().isEmpty());
    CHECK_FALSE (f.kesmo.canUndo());
}

TEST_CASE ("Saving a program stores it as program 0 of a .zkp file", "[commands][program]")
{
    BankFixture f;
    const auto folder = StorageTest::newFolder ("saved programs");

    REQUIRE (f.kesmo.saveProgramToFile (3, folder.getChildFile ("three.txt"), true).wasOk());
    const auto file = folder.getChildFile ("three.zkp");
    CHECK (fileNames (folder) == juce::StringArray { "three.zkp" });
    CHECK (f.kesmo.recentPrograms.getFile (0) == file);

    juce::ZipFile archive (file);
    // The entry carries index 0 although program 3 was saved, so the file does not depend on the
    // slot it came from.
    CHECK (archive.getIndexOfFileName (Programs::getZoneFilename (0, 0, "flac")) >= 0);

    // Loading into slot 9 leaves program 3 untouched for the comparison.
    REQUIRE (f.kesmo.loadProgramFromFile (9, file).wasOk());
    CHECK (StorageTest::samePrograms (f.kesmo.programs[3], f.kesmo.programs[9]));

    for (int program : { -1, 128, INT_MIN })
        CHECK (f.kesmo.saveProgramToFile (program, folder.getChildFile ("bad.zkp"), true).getErrorMessage()
               == "Invalid program specified");

    // The refused saves left no bad.zkp, not even an empty one.
    CHECK (fileNames (folder) == juce::StringArray { "three.zkp" });
}

TEST_CASE ("Clearing a program and its undo", "[commands][program]")
{
    BankFixture f (GENERATE (true, false));
    const BankSnapshot before (f.kesmo);

    f.kesmo.clearProgram (1);

    // Program 1 is not the selected one, yet the change is announced, with the selection as it
    // was.
    CHECK (f.listener.taken() == juce::StringArray { "selection 2 1" });
    CHECK (f.kesmo.getProgramName (1) == "---");
    CHECK (f.kesmo.programs[1].num_zones == 0);
    CHECK (f.kesmo.programs[1].macros[2].num_links == 0);

    if (f.kesmo.isUndoEnabled())
    {
        CHECK (f.kesmo.getUndoDescription() == "clear program");
        f.kesmo.undo();
        CHECK (before.matches (f.kesmo));
    }

    // Outside the bank: logged, nothing else.
    f.kesmo.getUndoManager().clearUndoHistory();
    f.kesmo.clearProgram (128);
    CHECK_FALSE (f.kesmo.canUndo());
}

TEST_CASE ("Renaming a program cuts the name to the field on a character boundary", "[commands][program]")
{
    struct Case
    {
        juce::String name;
        juce::String stored;
    };

    // The field keeps 63 bytes. 300 times "a" is cut to 63, while "é" takes two bytes in UTF-8: 31
    // of them make 62 bytes, and a 32nd would need 64, so it is dropped whole.
    const auto c = GENERATE (Case { "", "" },
                             Case { juce::String::repeatedString ("a", 300), juce::String::repeatedString ("a", 63) },
                             Case { juce::String::repeatedString (juce::String::fromUTF8 (u8"é"), 40),
                                    juce::String::repeatedString (juce::String::fromUTF8 (u8"é"), 31) },
                             Case { "two\nlines", "two\nlines" });
    BankFixture f (GENERATE (true, false));
    const auto old = f.kesmo.getProgramName (3);

    f.kesmo.renameProgram (3, c.name);

    CHECK (juce::String::fromUTF8 (f.kesmo.programs[3].name) == c.stored);
    CHECK (f.listener.taken() == juce::StringArray { "selection 2 1" });

    // The name survives a save and a load.
    const auto file = StorageTest::newFolder ("names").getChildFile ("named.zkp");
    REQUIRE (f.kesmo.saveProgramToFile (3, file, false).wasOk());
    REQUIRE (f.kesmo.loadProgramFromFile (4, file).wasOk());
    CHECK (juce::String::fromUTF8 (f.kesmo.programs[4].name) == c.stored);

    if (f.kesmo.isUndoEnabled())
    {
        // The first undo takes back the load into program 4, the second the rename. The save
        // between them records no step, or two would not be enough.
        f.kesmo.undo();
        f.kesmo.undo();
        CHECK (f.kesmo.getProgramName (3) == old);
    }

    f.listener.taken();

    // Indexes on either side of the bank are ignored without a notice.
    for (int program : { -1, 128 })
        f.kesmo.renameProgram (program, "nothing");

    CHECK (f.listener.taken().isEmpty());
}

TEST_CASE ("Stepping the program wraps and records no step", "[commands][program]")
{
    BankFixture f;
    f.kesmo.getUndoManager().clearUndoHistory();

    // 127 is the last program, so one step forward wraps to 0 and one step back returns to 127.
    // The second step back shows an ordinary move.
    f.kesmo.setCurrentProgram (127);
    f.kesmo.selectNextProgram();
    CHECK (f.kesmo.getCurrentProgram() == 0);
    f.kesmo.selectPreviousProgram();
    CHECK (f.kesmo.getCurrentProgram() == 127);
    f.kesmo.selectPreviousProgram();
    CHECK (f.kesmo.getCurrentProgram() == 126);
    CHECK_FALSE (f.kesmo.canUndo());
}

TEST_CASE ("Moving imported programs into the bank", "[commands][program]")
{
    BankFixture f;
    // As large as the bank, so that a source range up to index 127 stays inside the array. Only
    // the first four programs are filled.
    auto scratch = std::make_unique<KESMO_PROGRAM[]> (Kesmo::numPrograms);

    for (int i = 0; i < 4; ++i)
        StorageTest::buildProgram (scratch[(size_t) i], 2, 900 + i);

    SECTION ("invalid ranges log and change nothing")
    {
        struct Case
        {
            bool null;
            int s, d, n;
        };

        // One case for each limit: no source, a count of 0, a negative start on either side, and
        // ranges that end one past the last program (127 with a count of 2 reaches 128). INT_MAX
        // is far more than either side holds.
        const auto c = GENERATE (Case { true, 0, 0, 1 },
                                 Case { false, 0, 0, 0 },
                                 Case { false, -1, 0, 1 },
                                 Case { false, 0, -1, 1 },
                                 Case { false, 127, 0, 2 },
                                 Case { false, 0, 127, 2 },
                                 Case { false, 0, 0, INT_MAX });
        const BankSnapshot before (f.kesmo);
        const auto logStart = TestHome::logSize();

        f.kesmo.copyProgramsFrom (c.null ? nullptr : scratch.get(), c.s, c.d, c.n);

        // Compares the whole log since the start, so exactly one line may be written.
        CHECK (TestHome::logSince (logStart)
               == "Kesmo 2> Plugin: Error copying programs because of invalid indexes...\r\n");
        CHECK (before.matches (f.kesmo));
        CHECK (f.listener.taken().isEmpty());
    }

    SECTION ("valid ranges move the records and notify once")
    {
        // Copied first, because the move empties scratch[1].
        KESMO_PROGRAM second;
        second.copy_from (&scratch[1]);

        // Fills programs 126 and 127 from 1 and 2, the last range of two that fits.
        f.kesmo.copyProgramsFrom (scratch.get(), 1, 126, 2);

        CHECK (StorageTest::samePrograms (second, f.kesmo.programs[126]));
        // The records are moved and not copied: the source ends without zones and with a null
        // pointer, so the two programs do not share them.
        CHECK (scratch[1].num_zones == 0);
        CHECK (scratch[1].pzones == nullptr);
        CHECK (f.listener.taken() == juce::StringArray { "selection 2 1" });

        f.kesmo.copyProgramFrom (&scratch[3], 0);
        CHECK (f.kesmo.programs[0].num_zones == 2);
        // Neither a target of 128 nor a null source is accepted. scratch[0] was outside the
        // earlier ranges, so its two zones show that the refused call took nothing from it.
        f.kesmo.copyProgramFrom (&scratch[0], 128);
        f.kesmo.copyProgramFrom (nullptr, 0);
        CHECK (scratch[0].num_zones == 2);
    }
}

TEST_CASE ("Program and bank actions report the sample data they keep", "[commands][program]")
{
    BankFixture f (false);
    f.kesmo.programs[0].clear();
    // 2 channels of 1,000,000 frames hold 2,000,000 samples, which count as 2000 units at 1000
    // samples each.
    f.kesmo.programs[0].add_zone()->alloc_wave (2, 1000000, true);

    ActionClearProgram clear (&f.kesmo, 0);
    // The actions are run directly, without the undo manager. Before perform() this one keeps no
    // samples, so only the base of 10 units counts; afterwards it holds the cleared program, 10 +
    // 2000.
    CHECK (clear.getSizeInUnits() == 10);
    REQUIRE (clear.perform());
    CHECK (clear.getSizeInUnits() == 2010);
    // Puts the large program back, because the sum for the whole bank below includes its 2000
    // units.
    REQUIRE (clear.undo());

    ActionClearBank clearBank (&f.kesmo);
    REQUIRE (clearBank.perform());
    // Programs 1..3 hold 1 + i % 3 zones of 1000 + 777 k frames of 1 + k % 2 channels.
    int expected = 10 + 2000;

    // The division is done zone by zone and drops the remainder. The zones give 1, 3 and 2 units
    // for k = 0, 1, 2, so the programs add 4, 6 and 1, and the total is 2021.
    for (int i = 1; i < 4; ++i)
        for (int k = 0; k < 1 + i % 3; ++k)
            expected += (1 + k % 2) * (1000 + 777 * k) / 1000;

    CHECK (clearBank.getSizeInUnits() == expected);
    REQUIRE (clearBank.undo());
    // After the undo the samples belong to the bank again and the action is back to its base size.
    CHECK (clearBank.getSizeInUnits() == 10);

    // A rename keeps no sample data, so its size is just the base.
    ActionRenameProgram rename (&f.kesmo, 0, "x");
    CHECK (rename.getSizeInUnits() == 10);
}
