// The sample loading commands (replace, group load, append, group append, previous and next in the
// folder) with undo on and off, and the file-facing members: patterns, sorting of dropped paths,
// free names, the dialog folder, recent lists and the library menus.

#include <catch2/catch.hpp>

#include "../storage/StorageTestSupport.h"
#include "CommandTestSupport.h"

#include <map>
#include <unistd.h>
#include <vector>

namespace
{
/** A WAV of `frames` frames at the rate; with `unity` >= 0 a sampler chunk with that root key and
    one loop, and cues. */
juce::File writeWav (const juce::File& folder,
                     const juce::String& name,
                     int frames,
                     int rate = 44100,
                     int unity = -1,
                     std::vector<int> cues = {})
{
    std::vector<float> samples ((size_t) frames);

    for (int i = 0; i < frames; ++i)
        samples[(size_t) i] = (float) std::sin (i * 0.05) * 0.5f;

    auto riff = StorageTest::plainWav (samples, rate);

    if (unity >= 0)
    {
        StorageTest::appendChunk (riff, "smpl", StorageTest::smplChunk (unity, { { frames / 4, frames / 2 } }));

        // Cues are written just along with a sampler chunk: with unity below 0 they are dropped
        // without a word.
        if (! cues.empty())
            StorageTest::appendChunk (riff, "cue ", StorageTest::cueChunk (cues));

        // Comes after both chunks, as each one lengthens the file beyond what its RIFF header
        // says.
        StorageTest::fixRiffSize (riff);
    }

    auto file = folder.getChildFile (name);
    REQUIRE (file.replaceWithData (riff.getData(), riff.getSize()));
    return file;
}

// The content is the same whatever the name, so bad.wav looks like a sample by its extension and
// fails when read, while a .zkp or .zkb made here serves tests that go by the name.
juce::File writeText (const juce::File& folder, const juce::String& name)
{
    auto file = folder.getChildFile (name);
    REQUIRE (file.replaceWithText ("not audio"));
    return file;
}

struct Fixture : public CommandTest::Processor
{
    explicit Fixture (bool undoOn = true) : CommandTest::Processor (undoOn), folder (StorageTest::newFolder ("samples"))
    {
    }

    KESMO_PROGRAM& program() { return kesmo.programs[0]; }
    // A program without a zone array counts as having 0 zones, whatever num_zones says.
    int zones() { return program().pzones != nullptr ? program().num_zones : 0; }

    juce::File folder;
};
} // namespace

TEST_CASE ("Replacing a zone's sample keeps the zone and undo gives the old sample back", "[commands][samples]")
{
    const bool undoOn = GENERATE (true, false);
    Fixture f (undoOn);
    StorageTest::buildProgram (f.program(), 2, 3);
    // This reference is used after the load, the undo and the redo, so the test also needs the
    // zone to stay at its address.
    auto& zone = f.program().pzones[1];
    zone.set_name ("old");
    zone.set_path ("/old/path.wav");
    zone.sample_rate = 32000;
    zone.midi_root_key = 50;
    zone.lo_input_range.midi_key = 40;
    zone.loop_start = 900;
    zone.loop_end = 1500;
    zone.num_cues = 2;
    zone.cue_pos[0] = 100;
    zone.cue_pos[1] = 1700;
    const int oldFrames = zone.num_samples;
    // The old wave has to hold slice 1700, so that the limits checked later come from the new,
    // shorter wave.
    REQUIRE (oldFrames >= 1700);

    KESMO_PROGRAM before;
    // The snapshot follows the changes above, so an undo is measured against them; emptying the
    // listener's record leaves just the events of the load for the next look.
    before.copy_from (&f.program());
    f.listener.taken();

    // No root key is passed, so the file has no sampler chunk and the zone's root key 50 and low
    // key 40 have to survive the load.
    const auto file = writeWav (f.folder, "short one.wav", 1000, 22050);
    const auto result = f.kesmo.loadSampleFromFile (0, 1, file, -1, -1);
    REQUIRE (result.wasOk());

    CHECK (juce::String::fromUTF8 (zone.name) == "short one");
    CHECK (juce::String::fromUTF8 (zone.path) == file.getFullPathName());
    CHECK (zone.num_samples == 1000);
    CHECK (zone.sample_rate == 22050);
    CHECK (zone.midi_root_key == 50);
    CHECK (zone.lo_input_range.midi_key == 40);
    // Loop and slices are brought inside the shorter wave.
    CHECK (zone.loop_start == 900);
    // A position may equal the frame count: the loop end goes from 1500 to 1000 and the slice from
    // 1700 to 1000, not to 999, while 900 and 100 already fit.
    CHECK (zone.loop_end == 1000);
    CHECK (zone.cue_pos[0] == 100);
    CHECK (zone.cue_pos[1] == 1000);
    CHECK (f.listener.taken() == juce::StringArray { "changed 0 1" });
    CHECK (f.kesmo.getRecentSampleFileList().getFile (0) == file);

    if (undoOn)
    {
        CHECK (f.kesmo.getUndoDescription() == "load sample");
        f.kesmo.undo();
        CHECK (StorageTest::samePrograms (f.program(), before));
        CHECK (zone.sample_rate == 32000);
        // The limited positions cannot be worked back from 1000, so the step has to keep the old
        // ones.
        CHECK (zone.cue_pos[1] == 1700);
        CHECK (f.listener.taken() == juce::StringArray { "changed 0 1" });

        f.kesmo.redo(); // reads the file again
        CHECK (zone.num_samples == 1000);
    }
    else
    {
        CHECK_FALSE (f.kesmo.canUndo());
    }
}

TEST_CASE ("A sample that cannot be read changes nothing and records no step", "[commands][samples]")
{
    Fixture f;
    StorageTest::buildProgram (f.program(), 1, 5);
    KESMO_PROGRAM before;
    before.copy_from (&f.program());

    const juce::File missing = f.folder.getChildFile ("missing.wav");
    const auto notAudio = writeText (f.folder, "notes.wav");
    const auto oddRaw = f.folder.getChildFile ("odd.RAW");
    REQUIRE (oddRaw.replaceWithData ("abc", 3));

    // Three ways to be unreadable: no file, a file without audio, and a folder. Replace and append
    // both have to leave the program as it was.
    for (const auto& file : { missing, notAudio, f.folder })
    {
        INFO (file.getFullPathName());
        CHECK (f.kesmo.loadSampleFromFile (0, 0, file, -1, -1).failed());
        CHECK (f.kesmo.appendSampleFromFile (0, file, -1, -1).failed());
        CHECK (StorageTest::samePrograms (f.program(), before));
    }

    // A headerless file is read as mono 16-bit: three bytes make one frame.
    CHECK (f.kesmo.appendSampleFromFile (0, oddRaw, -1, -1).wasOk());
    // At two bytes a frame, 3 / 2 gives 1 and the third byte is dropped.
    CHECK (f.program().pzones[1].num_samples == 1);

    // Indices outside change nothing and say so.
    CHECK (f.kesmo.loadSampleFromFile (0, 7, notAudio, -1, -1).getErrorMessage() == "Invalid zone specified");
    // The files passed with the bad indices are unreadable too, so the messages show that the
    // index is checked before the file.
    CHECK (f.kesmo.loadSampleFromFile (-1, 0, missing, -1, -1).getErrorMessage() == "Invalid program specified");
    CHECK (f.kesmo.appendSampleFromFile (128, missing, -1, -1).getErrorMessage() == "Invalid program specified");

    // The raw append is the one step recorded, so a single undo empties the history; the failed
    // calls left none.
    f.kesmo.undo();
    CHECK (StorageTest::samePrograms (f.program(), before));
    CHECK_FALSE (f.kesmo.canUndo());
}

TEST_CASE ("A group load appends the readable files, names the program and spreads keys", "[commands][samples]")
{
    Fixture f;
    StorageTest::buildProgram (f.program(), 2, 9);
    KESMO_PROGRAM before;
    before.copy_from (&f.program());
    f.listener.taken();

    // Four files, three of them readable. Kick.wav carries root key 36, which the key spread has
    // to override.
    const juce::Array<juce::File> files { writeWav (f.folder, "Kick.wav", 500, 44100, 36),
                                          writeText (f.folder, "bad.wav"),
                                          writeWav (f.folder, "Snare.wav", 700),
                                          writeWav (f.folder, "Hat.wav", 300) };

    // True turns the key spread on and -1 leaves the start key to it: with 2 + 3 = 5 zones, min
    // (60, 115) is 60, so the zones get 60 to 64, the two old ones included.
    REQUIRE (f.kesmo.loadSamplesFromFiles (0, files, true, -1).wasOk());
    CHECK (juce::String::fromUTF8 (f.program().name) == "Kick");
    REQUIRE (f.zones() == 5);
    CHECK (f.kesmo.getCurrentZone() == 4);

    for (int k = 0; k < 5; ++k)
    {
        const auto& z = f.program().pzones[k];
        CHECK (z.midi_root_key == 60 + k);
        CHECK (z.lo_input_range.midi_key == 60 + k);
        CHECK (z.hi_input_range.midi_key == 60 + k);
    }

    CHECK (f.listener.taken().joinIntoString (",") == "added 0 2,added 0 3,added 0 4,selection 0 4");

    f.kesmo.undo();
    CHECK (StorageTest::samePrograms (f.program(), before));
    // Undo removes the zones from the back, so the lower indices still hold while it works, and
    // then selects zone 0 again.
    CHECK (f.listener.taken().joinIntoString (",") == "removed 0 4,removed 0 3,removed 0 2,selection 0 0");

    // Nothing readable: the program keeps its name and zones; the first file's failure comes back.
    const auto result = f.kesmo.loadSamplesFromFiles (0, { files[1], f.folder.getChildFile ("gone.wav") }, true, -1);
    CHECK (result.failed());
    CHECK (StorageTest::samePrograms (f.program(), before));
    CHECK_FALSE (f.kesmo.canUndo());
    // An empty list is no failure, unlike a list in which nothing can be read.
    CHECK (f.kesmo.loadSamplesFromFiles (0, {}, false, -1).wasOk());
}

TEST_CASE ("Key spread", "[commands][samples]")
{
    // Expected keys with n = existing + 1 zones after the append. Automatic: 12 zones start at 60
    // and end at 71; 90 start at 30 and end at 119; 121 would start at -1, which becomes 0, and
    // the last key 120 becomes 119. From 100, 25 zones would reach 124 and stop at 119; from 119,
    // both zones get 119.
    struct Case
    {
        int existing, startKey, firstKey, lastKey;
    };

    // Automatic: min (60, 120 - n), not below 0; every key limited to 0..119.
    const auto c = GENERATE (Case { 11, -1, 60, 71 },
                             Case { 89, -1, 30, 119 },
                             Case { 120, -1, 0, 119 },
                             Case { 24, 100, 100, 119 },
                             Case { 1, 119, 119, 119 });
    Fixture f;
    StorageTest::buildProgram (f.program(), c.existing, 4);
    KESMO_PROGRAM before;
    before.copy_from (&f.program());

    // One appended file is enough to spread the keys of the whole program, which is why zone 0 is
    // checked as well as the last.
    REQUIRE (f.kesmo.appendSamplesFromFiles (0, { writeWav (f.folder, "a.wav", 64) }, true, c.startKey).wasOk());
    const int n = f.zones();
    REQUIRE (n == c.existing + 1);
    CHECK (f.program().pzones[0].midi_root_key == c.firstKey);
    CHECK (f.program().pzones[0].lo_input_range.midi_key == c.firstKey);
    CHECK (f.program().pzones[n - 1].midi_root_key == c.lastKey);
    CHECK (f.program().pzones[n - 1].hi_input_range.midi_key == c.lastKey);

    // Undo gives the zones that were there their keys back.
    f.kesmo.undo();
    CHECK (StorageTest::samePrograms (f.program(), before));
}

TEST_CASE ("Appending samples", "[commands][samples]")
{
    Fixture f;
    StorageTest::buildProgram (f.program(), 2, 11);
    KESMO_PROGRAM before;
    before.copy_from (&f.program());
    f.listener.taken();

    SECTION ("one file, with its metadata, selected")
    {
        // The root key, loop and slices come from the file's chunks. A single append does no key
        // spread, so root key 64 stays.
        const auto file = writeWav (f.folder, "Pad.wav", 2000, 48000, 64, { 10, 500 });
        REQUIRE (f.kesmo.appendSampleFromFile (0, file, -1, -1).wasOk());
        REQUIRE (f.zones() == 3);
        const auto& z = f.program().pzones[2];
        CHECK (z.midi_root_key == 64);
        CHECK (z.loop_mode == 1);
        CHECK (z.num_cues == 2);
        CHECK (f.kesmo.getCurrentZone() == 2);
        CHECK (f.listener.taken().joinIntoString (",") == "added 0 2,selection 0 2");

        f.kesmo.undo();
        CHECK (StorageTest::samePrograms (f.program(), before));
        CHECK (f.listener.taken().joinIntoString (",") == "removed 0 2,selection 0 0");
    }

    SECTION ("a group whose second file fails leaves one zone; undo removes exactly it")
    {
        // Keys unlike those of a spread from 10, so that it visibly changes the old zones and undo
        // has something to restore; the snapshot is taken again to include them.
        for (auto& z : { 0, 1 })
            f.program().pzones[z].midi_root_key = 20 + z;

        before.copy_from (&f.program());
        REQUIRE (f.kesmo
                     .appendSamplesFromFiles (
                         0, { writeWav (f.folder, "x.wav", 100), writeText (f.folder, "y.wav") }, true, 10)
                     .wasOk());
        REQUIRE (f.zones() == 3);
        CHECK (f.program().pzones[0].midi_root_key == 10);
        CHECK (f.listener.taken().joinIntoString (",") == "added 0 2,selection 0 2");

        f.kesmo.undo();
        CHECK (StorageTest::samePrograms (f.program(), before));
        CHECK (f.program().pzones[1].midi_root_key == 21);
    }

    SECTION ("a group of which nothing reads changes nothing, also with spread on")
    {
        // Reports success even with nothing read, where loadSamplesFromFiles reports the failure.
        // The spread may not run either, or the old zones would change their keys.
        CHECK (f.kesmo.appendSamplesFromFiles (0, { writeText (f.folder, "y.wav") }, true, 10).wasOk());
        CHECK (StorageTest::samePrograms (f.program(), before));
        CHECK_FALSE (f.kesmo.canUndo());
        CHECK (f.listener.taken().isEmpty());
    }
}

TEST_CASE ("Previous and next sample in the zone's folder", "[commands][samples]")
{
    Fixture f;
    f.kesmo.addZone (0);

    // Natural order: "take 2" before "take 10"; a text file is no sample.
    const auto t10 = writeWav (f.folder, "Take 10.wav", 40);
    // Created out of order, and with a capital T on one, so the order cannot come from the disk or
    // from character codes: it is take 1, take 2, Take 10.
    const auto t2 = writeWav (f.folder, "take 2.wav", 20);
    const auto t1 = writeWav (f.folder, "take 1.wav", 10);
    writeText (f.folder, "readme.txt");

    REQUIRE (f.kesmo.loadSampleFromFile (0, 0, t2, -1, -1).wasOk());
    REQUIRE (f.kesmo.loadNextSampleSamePath (0, 0).wasOk());
    CHECK (juce::String::fromUTF8 (f.program().pzones[0].path) == t10.getFullPathName());
    REQUIRE (f.kesmo.loadNextSampleSamePath (0, 0).wasOk()); // wraps to the first
    CHECK (juce::String::fromUTF8 (f.program().pzones[0].path) == t1.getFullPathName());
    REQUIRE (f.kesmo.loadPreviousSampleSamePath (0, 0).wasOk()); // wraps to the last
    CHECK (juce::String::fromUTF8 (f.program().pzones[0].path) == t10.getFullPathName());
    CHECK (f.kesmo.getUndoDescription() == "load sample");

    // The failures, in order.
    CHECK (f.kesmo.loadNextSampleSamePath (200, 0).getErrorMessage() == "Invalid program specified");
    CHECK (f.kesmo.loadNextSampleSamePath (0, 5).getErrorMessage() == "Invalid zone specified");

    auto lone = StorageTest::newFolder ("lone");
    REQUIRE (f.kesmo.loadSampleFromFile (0, 0, writeWav (lone, "only.wav", 16), -1, -1).wasOk());
    CHECK (f.kesmo.loadNextSampleSamePath (0, 0).getErrorMessage() == "Only this sample in path");

    // The zone still names the deleted file, so the error comes from looking at the disk and not
    // at the zone.
    REQUIRE (lone.getChildFile ("only.wav").deleteFile());
    CHECK (f.kesmo.loadNextSampleSamePath (0, 0).getErrorMessage() == "Zone file does not exists");
    // juce::File expects a full path, so a relative one gets the same answer as a missing file.
    f.program().pzones[0].set_path ("relative/only.wav");
    CHECK (f.kesmo.loadNextSampleSamePath (0, 0).getErrorMessage() == "Zone file does not exists");
}

//==================================================================================================
TEST_CASE ("Dropped paths are sorted into banks, programs and samples", "[commands][files]")
{
    Fixture f;
    const auto bank = writeText (f.folder, "song.ZKB");
    const auto program = writeText (f.folder, "piano.zkp");
    const auto sample = writeWav (f.folder, "kick.WAV", 8);
    const auto notes = writeText (f.folder, "notes.txt");
    const auto noExtension = writeText (f.folder, "README");

    juce::Array<juce::File> banks, programs, samples;
    f.kesmo.parseLoadableFiles ({ f.folder.getFullPathName(),
                                  f.folder.getChildFile ("missing.wav").getFullPathName(),
                                  "vstsound://" + sample.getFullPathName(),
                                  bank.getFullPathName(),
                                  program.getFullPathName(),
                                  sample.getFullPathName(),
                                  sample.getFullPathName(),
                                  notes.getFullPathName(),
                                  noExtension.getFullPathName(),
                                  "" },
                                banks,
                                programs,
                                samples);

    CHECK (banks == juce::Array<juce::File> { bank });
    CHECK (programs == juce::Array<juce::File> { program });
    CHECK (samples == juce::Array<juce::File> { sample });

    CHECK (f.kesmo.getWildcardForProgramFormats() == "*.zkp");
    CHECK (f.kesmo.getWildcardForBankFormats() == "*.zkb");

    for (auto ext : { "*.wav", "*.aiff", "*.flac", "*.ogg" })
        CHECK (juce::StringArray::fromTokens (f.kesmo.getWildcardForSampleFormats(), ";", "").contains (ext));
}

TEST_CASE ("Free file names stay inside their folder", "[commands][files]")
{
    Fixture f;
    writeText (f.folder, "x.wav");
    writeText (f.folder, "x_1.wav");

    // Both x.wav and x_1.wav are taken, so the count goes on to x_2; a free name is used without a
    // number.
    CHECK (f.kesmo.searchNonExistentFileInPath (f.folder, "x", ".wav") == f.folder.getChildFile ("x_2.wav"));
    CHECK (f.kesmo.searchNonExistentFileInPath (f.folder, "new", ".wav") == f.folder.getChildFile ("new.wav"));

    // Names with separators, parent steps, a line break, blanks and UTF-8 bytes. The parent check
    // shows that none of them leads out of the folder, as ../../escape would if simply joined to
    // it.
    for (auto name : { "../../escape", "/", "a/b\\c", "..", "line\nbreak", "  ", "\xc3\xa9t\xc3\xa9" })
    {
        const auto file = f.kesmo.searchNonExistentFileInPath (f.folder, juce::String::fromUTF8 (name), ".wav");
        INFO (name);
        CHECK (file.getParentDirectory() == f.folder);
        CHECK_FALSE (file.exists());
    }
}

TEST_CASE ("The dialog folder follows the current zone's sample", "[commands][files]")
{
    Fixture f;
    // With no zone there is no sample path to follow, so the data directory is the fallback; the
    // relative path below gets the same.
    CHECK (f.kesmo.getLastBrowsedDirectory() == f.kesmo.getApplicationDataDirectory());

    f.kesmo.addZone (0);
    f.program().pzones[0].set_path ("relative/x.wav");
    CHECK (f.kesmo.getLastBrowsedDirectory() == f.kesmo.getApplicationDataDirectory());

    const auto file = writeWav (f.folder, "a.wav", 8);
    f.program().pzones[0].set_path (file.getFullPathName().toRawUTF8());
    CHECK (f.kesmo.getLastBrowsedDirectory() == f.folder);
}

TEST_CASE ("Recent lists put the newest first and tell paths apart by case", "[commands][files]")
{
    Fixture f;
    const auto a = writeText (f.folder, "a.wav"), upper = writeText (f.folder, "A.wav");
    auto& list = f.kesmo.getRecentSampleFileList();
    list.clear();

    f.kesmo.addFileToRecentSampleFileList (a);
    f.kesmo.addFileToRecentSampleFileList (upper);
    // Adding a again moves it to the front instead of listing it twice, so the count stays 2.
    f.kesmo.addFileToRecentSampleFileList (a);
    REQUIRE (list.getNumFiles() == 2);
    CHECK (list.getFile (0) == a);
    CHECK (list.getFile (1) == upper);

    // None of these files exists, so the list takes paths without looking at the disk. Together
    // with a.wav and A.wav 17 paths go in, of which 10 stay.
    for (int i = 0; i < 15; ++i)
        f.kesmo.addFileToRecentSampleFileList (f.folder.getChildFile ("n" + juce::String (i)));

    CHECK (list.getNumFiles() == 10);

    f.kesmo.addFileToRecentProgramFileList (a);
    f.kesmo.addFileToRecentBankFileList (a);
    f.kesmo.addFileToRecentPluginFileList (a);
    f.kesmo.addFileToRecentEffectsList (a);
    CHECK (f.kesmo.getRecentProgramFileList().getFile (0) == a);
    CHECK (f.kesmo.getRecentBankFileList().getFile (0) == a);
    CHECK (f.kesmo.getRecentPluginFileList().getFile (0) == a);
    CHECK (f.kesmo.getRecentEffectsList().getFile (0) == a);
}

//==================================================================================================
namespace
{
/** Every item of the menu (submenus walked), as id -> the path of names that leads to it. */
void collectItems (const juce::PopupMenu& menu, const juce::String& prefix, std::map<int, juce::String>& items)
{
    // The iterator stays on one level, so submenus are walked by calling this again with a longer
    // prefix. An id met twice overwrites its entry, so the map's size counts distinct ids; a
    // submenu's own id is not kept.
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();

        if (item.subMenu != nullptr)
            collectItems (*item.subMenu, prefix + item.text + "/", items);
        else
            items[item.itemID] = prefix + item.text;
    }
}

juce::StringArray topLevelTexts (const juce::PopupMenu& menu)
{
    juce::StringArray texts;

    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        texts.add (it.getItem().text);

    return texts;
}
} // namespace

TEST_CASE ("Library menus", "[commands][files]")
{
    Fixture f;
    auto root = StorageTest::newFolder ("library");
    root.getChildFile ("a").createDirectory();
    root.getChildFile ("B").createDirectory();
    writeText (root, "z.sfz");
    writeText (root, "x.zkp");
    writeText (root, "y.wav");
    writeText (root, "q.SF2X");
    writeText (root.getChildFile ("a"), "deep.zkp");
    writeWav (root.getChildFile ("B"), "snare.wav", 8);
    writeWav (root, "Kick.wav", 8);

    // A link from a back to the root: the walk never enters a folder twice.
    REQUIRE (::symlink (root.getFullPathName().toRawUTF8(), root.getChildFile ("a/up").getFullPathName().toRawUTF8())
             == 0);

    SECTION ("program menu: folders first by character code, then files, ids per block of 1000")
    {
        int nextId = 2000;
        // A build first adds 1000 to nextId and numbers the folder's files from there, so 2000
        // puts the root's files at 3000.
        const auto menu = f.kesmo.buildLibraryProgramMenu (root, &nextId);
        const auto texts = topLevelTexts (menu);
        REQUIRE (texts.size() >= 5);
        // B comes before a because its character code is lower, 66 against 97. B is listed
        // although it holds no program file.
        CHECK (texts[0] == "B");
        CHECK (texts[1] == "a");
        CHECK (texts.contains ("x.zkp"));
        CHECK (texts.contains ("z.sfz"));
        CHECK (texts.contains ("q.SF2X")); // the extension contains ".SF2"
        CHECK_FALSE (texts.contains ("y.wav"));

        std::map<int, juce::String> items;
        collectItems (menu, {}, items);
        CHECK (items[3000] == "q.SF2X");
        CHECK (items[3001] == "x.zkp");
        CHECK (items[3002] == "z.sfz");
        // The root and its two folders take a block each: 3000, 4000 and 5000.
        CHECK (nextId >= 5000);

        auto& list = f.kesmo.getLibraryProgramFileList (root);
        CHECK (list.getMaxNumberOfItems() == 5);
        CHECK (list.getNumFiles() == 3);
        CHECK (list.getFile (0).getFileName() == "q.SF2X");
    }

    SECTION ("sample menu lists audio files; folders below are listed once")
    {
        int nextId = 1000;
        const auto menu = f.kesmo.buildLibrarySampleMenu (root, &nextId);
        std::map<int, juce::String> items;
        collectItems (menu, {}, items);
        CHECK (items[2000] == "Kick.wav");
        bool foundSnare = false;

        for (auto& [id, path] : items)
            foundSnare = foundSnare || path == "B/snare.wav";

        CHECK (foundSnare);

        // Following the link in a back to the root again and again would pile up folders; a small
        // count shows that this did not happen.
        const auto folders = f.kesmo.getLibraryProgramFolderList (root);
        CHECK (folders.size() < 10);
    }

    SECTION ("at most 1000 files of a folder, ids never run into the next block")
    {
        auto big = StorageTest::newFolder ("big");
        big.getChildFile ("sub").createDirectory();
        writeText (big.getChildFile ("sub"), "inner.zkp");

        // Padded to four digits so that character order equals number order; unpadded, p10 would
        // come before p2.
        for (int i = 0; i < 1500; ++i)
            writeText (big, "p" + juce::String (i).paddedLeft ('0', 4) + ".zkp");

        int nextId = 2000;
        std::map<int, juce::String> items;
        collectItems (f.kesmo.buildLibraryProgramMenu (big, &nextId), {}, items);
        CHECK (items[3000] == "p0000.zkp");
        CHECK (items[3999] == "p0999.zkp");
        CHECK (items[4000] == "sub/inner.zkp");
        // 1000 of the 1500 files plus inner.zkp. One file more from the big folder would have
        // taken id 4000, which belongs to the first file of sub.
        CHECK (items.size() == 1001);
    }

    // These checks stand outside the sections and so run after each of them. A missing folder
    // gives an empty menu but still uses up a block, so nextId goes from 0 to 1000.
    CHECK (f.kesmo.getSortedSampleFilesInDirectory (root.getChildFile ("none")).isEmpty());
    int nextId = 0;
    CHECK (f.kesmo.buildLibraryProgramMenu (root.getChildFile ("none"), &nextId).getNumItems() == 0);
    CHECK (nextId == 1000);
}
