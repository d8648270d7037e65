// Sampling options: the defaults of a file without sampling keys, the reading rules (leading
// integers, booleans by their integer, the older normalise switch), the 25 stored keys in order as
// xmllint sees them, and the option presets: listing, loading into Settings.xml, saving, and
// presets that cannot be read.

#include <catch2/catch.hpp>

#include "../storage/StorageTestSupport.h"
#include "KesmoHostOptions.h"
#include "TestHome.h"

#include <memory>

namespace
{
// Opens the given file, reading what it already holds. The negative delay means that a change
// starts no timer and no immediate write; the file is written by save() or when the object is
// destroyed.
std::unique_ptr<juce::PropertiesFile> openProperties (const juce::File& file)
{
    juce::PropertiesFile::Options options;
    options.applicationName = "Kesmo 2";
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.millisecondsBeforeSaving = -1;
    return std::make_unique<juce::PropertiesFile> (file, options);
}

/** A properties file in a scratch folder holding the given values. */
std::unique_ptr<juce::PropertiesFile> propertiesWith (const juce::StringPairArray& values)
{
    // A new folder for each call keeps values of one case from showing up in the next.
    auto file = openProperties (TestHome::newFolder ("options").getChildFile ("Settings.xml"));

    for (auto& key : values.getAllKeys())
        file->setValue (key, values[key]);

    return file;
}

juce::String run (const juce::StringArray& command)
{
    juce::ChildProcess process;
    REQUIRE (process.start (command, juce::ChildProcess::wantStdOut));
    // The output is read to its end before waiting, since a child that fills the pipe would
    // otherwise never finish.
    const auto output = process.readAllProcessOutput();
    process.waitForProcessToFinish (10000);
    return output;
}

// Sets the 25 stored fields and leaves presetCount and programName alone. A new stored field
// belongs here and in checkSameStoredFields, or the round trips below will not notice when it is
// lost.
KesmoHostOptions unusualOptions()
{
    KesmoHostOptions o;
    o.channelMode = 3;
    o.noteInterval = 7;
    o.noteMin = 24;
    o.noteMax = 96;
    o.velocityIntervals = 4;
    o.velocityMin = 10;
    o.velocityMax = 120;
    o.tempoSync = 0;
    o.syncTempo = 93;
    // 2.375 is 2 + 1/4 + 1/8 and so exact in binary, as is the tail of 0.125; the comparison after
    // a round trip can therefore use ==.
    o.duration = 2.375;
    o.durationSync = 1;
    o.tail = 0.125;
    o.tailSync = 1;
    o.normalizeMode = 4;
    o.crossfadeLoop = false;
    o.snapLoopToZero = false;
    o.loopLength = 37.0;
    o.applyFadeout = true;
    o.appendSamples = true;
    o.unloadPlugin = false;
    o.oversample = true;
    o.recentSfzFolder = "/music/sfz exports";
    // The accent is a separate combining character after the "e". It has to come back as these
    // same bytes, not joined into one letter.
    o.libraryFolder = juce::CharPointer_UTF8 ("/music/Bibliothe\xcc\x80que");
    o.sampleFolder = "/music/samples";
    o.saveSfz = false;
    return o;
}

// Compares only what is stored, with exact equality for the doubles too. The tests look at
// presetCount and programName on their own, because reading treats them differently.
void checkSameStoredFields (const KesmoHostOptions& a, const KesmoHostOptions& b)
{
    CHECK (a.channelMode == b.channelMode);
    CHECK (a.noteInterval == b.noteInterval);
    CHECK (a.noteMin == b.noteMin);
    CHECK (a.noteMax == b.noteMax);
    CHECK (a.velocityIntervals == b.velocityIntervals);
    CHECK (a.velocityMin == b.velocityMin);
    CHECK (a.velocityMax == b.velocityMax);
    CHECK (a.tempoSync == b.tempoSync);
    CHECK (a.syncTempo == b.syncTempo);
    CHECK (a.duration == b.duration);
    CHECK (a.durationSync == b.durationSync);
    CHECK (a.tail == b.tail);
    CHECK (a.tailSync == b.tailSync);
    CHECK (a.normalizeMode == b.normalizeMode);
    CHECK (a.crossfadeLoop == b.crossfadeLoop);
    CHECK (a.snapLoopToZero == b.snapLoopToZero);
    CHECK (a.loopLength == b.loopLength);
    CHECK (a.applyFadeout == b.applyFadeout);
    CHECK (a.appendSamples == b.appendSamples);
    CHECK (a.unloadPlugin == b.unloadPlugin);
    CHECK (a.oversample == b.oversample);
    CHECK (a.recentSfzFolder == b.recentSfzFolder);
    CHECK (a.libraryFolder == b.libraryFolder);
    CHECK (a.sampleFolder == b.sampleFolder);
    CHECK (a.saveSfz == b.saveSfz);
}
} // namespace

TEST_CASE ("Sampling options: a file without sampling keys gives the defaults", "[sampling][options]")
{
    auto settings = propertiesWith ({});
    // Starting from other values shows that reading writes the defaults into the fields and does
    // not merely skip missing keys.
    KesmoHostOptions o = unusualOptions();
    o.presetCount = 5;
    o.programName = "Rhodes";
    o.readFromPropertiesFile (settings.get());

    checkSameStoredFields (o, KesmoHostOptions {});
    // Reading sets presetCount back from 5 to 1 but leaves programName as the caller set it.
    CHECK (o.presetCount == 1);
    CHECK (o.programName == "Rhodes");
    CHECK (o.normalizeMode == 0); // "Off"
}

TEST_CASE ("Sampling options: reading rules and the older normalise switch", "[sampling][options]")
{
    struct Case
    {
        const char* mode;
        const char* oldSwitch;
        int expected;
    };

    // nullptr: the key is missing.
    for (const auto& c : { Case { nullptr, nullptr, 0 },
                           Case { nullptr, "0", 0 },
                           Case { nullptr, "1", 1 },
                           Case { "-1", "1", 1 },
                           Case { "-1", nullptr, 0 },
                           Case { "3", "0", 3 },
                           Case { "3", "1", 3 },
                           Case { "0", "1", 0 } })
    {
        juce::StringPairArray values;

        if (c.mode != nullptr)
            values.set ("host_normalize_mode", c.mode);

        if (c.oldSwitch != nullptr)
            values.set ("host_normalize", c.oldSwitch);

        KesmoHostOptions o;
        // The temporary properties file lives until the end of this statement, so the raw pointer
        // is valid for the whole call.
        o.readFromPropertiesFile (propertiesWith (values).get());
        INFO ("mode " << (c.mode ? c.mode : "missing") << ", switch " << (c.oldSwitch ? c.oldSwitch : "missing"));
        CHECK (o.normalizeMode == c.expected);
    }

    juce::StringPairArray values;
    values.set ("save_SFZ", "0");
    values.set ("host_snap_loop_to_zero", "1");
    values.set ("host_note_step", "5 keys"); // the leading integer
    values.set ("host_channels", "9");       // out of range: kept as it is
    values.set ("host_crossfade", "2");      // any integer but 0 is on
    values.set ("host_unload", "yes");       // no integer: off
    values.set ("host_duration", "0.0625");
    // A whole number without a decimal point is read into the double field as 250.0.
    values.set ("host_default_loop_length", "250");

    KesmoHostOptions o;
    o.readFromPropertiesFile (propertiesWith (values).get());
    CHECK_FALSE (o.saveSfz);
    CHECK (o.snapLoopToZero);
    CHECK (o.noteInterval == 5);
    CHECK (o.channelMode == 9);
    CHECK (o.crossfadeLoop);
    CHECK_FALSE (o.unloadPlugin);
    CHECK (o.duration == 0.0625);
    CHECK (o.loopLength == 250.0);
}

TEST_CASE ("Sampling options: 25 keys in order, read back unchanged", "[sampling][options]")
{
    const auto file = TestHome::newFolder ("roundtrip").getChildFile ("Settings.xml");
    {
        // The inner block closes this object before xmllint and the second reading open the file,
        // so both see what is on disk.
        auto settings = openProperties (file);
        // These two are set first and so come first in the file; the 25 sampling keys follow in
        // the order in which they are saved.
        settings->setValue ("host_normalize", "0"); // an older key stays in the file
        settings->setValue ("theme", "Dark");
        unusualOptions().saveToPropertiesFile (settings.get());
        REQUIRE (settings->save());
    }

    const auto names = run ({ "xmllint", "--xpath", "/PROPERTIES/VALUE/@name", file.getFullPathName() });
    juce::StringArray found;

    // xmllint prints attributes such as name="theme". Splitting at spaces and line breaks works
    // whether they share a line or not, and what follows "name=" is unquoted to theme.
    for (auto& token : juce::StringArray::fromTokens (names, " \n", "\""))
        if (token.startsWith ("name="))
            found.add (token.fromFirstOccurrenceOf ("name=", false, false).unquoted());

    CHECK (found.joinIntoString (" ")
           == "host_normalize theme host_channels host_note_step host_note_min host_note_max host_velo_step "
              "host_velo_min host_velo_max host_sync host_sync_tempo host_duration host_duration_sync host_tail "
              "host_tail_sync host_normalize_mode host_crossfade host_snap_loop_to_zero host_default_loop_length "
              "host_fadeout host_append host_unload host_oversample recent_SFZ library_folder sample_folder "
              "save_SFZ");

    KesmoHostOptions back;
    // The file also holds the older switch with "0", yet the stored mode 4 must come back, because
    // the mode wins.
    back.readFromPropertiesFile (openProperties (file).get());
    checkSameStoredFields (back, unusualOptions());
    CHECK (back.programName.isEmpty());
}

TEST_CASE ("Sampling options: presets are listed, loaded into the settings and saved", "[sampling][options]")
{
    const auto folder = TestHome::newFolder ("SamplingOptions");
    auto settings = propertiesWith ({});

    KesmoHostOptions preset = unusualOptions();
    // The folder gets a full preset, an empty one, a malformed one, a file with another extension
    // and a subfolder with a preset of its own.
    REQUIRE (preset.savePreset (folder.getChildFile ("Keys.xml")));
    REQUIRE (folder.getChildFile ("Strings.xml").replaceWithText ("<?xml version=\"1.0\"?>\n<PROPERTIES/>\n"));
    REQUIRE (folder.getChildFile ("Broken.xml").replaceWithText ("<PROPERTIES><VALUE name="));
    REQUIRE (folder.getChildFile ("readme.txt").replaceWithText ("not a preset"));
    REQUIRE (folder.getChildFile ("Old").createDirectory());
    REQUIRE (folder.getChildFile ("Old").getChildFile ("Inner.xml").replaceWithText ("<PROPERTIES/>"));

    juce::StringArray listed;

    for (auto& f : KesmoHostOptions::findPresetFiles (folder))
        listed.add (f.getFileNameWithoutExtension());

    listed.sort (false); // the listing order is the folder's own
    // Listing goes by extension in this folder alone: Broken is listed although it cannot be read,
    // Inner in the subfolder is not.
    CHECK (listed.joinIntoString (",") == "Broken,Keys,Strings");
    CHECK (KesmoHostOptions::findPresetFiles (folder.getChildFile ("missing")).isEmpty());

    SECTION ("a preset replaces every stored field, folders too, and goes into the settings")
    {
        KesmoHostOptions o;
        o.programName = "Pad";
        REQUIRE (o.loadPreset (folder.getChildFile ("Keys.xml"), settings.get()));
        checkSameStoredFields (o, unusualOptions());
        CHECK (o.programName == "Pad");

        // A second object filled from the settings alone shows that the preset reached them and
        // not just the options object.
        KesmoHostOptions fromSettings;
        fromSettings.readFromPropertiesFile (settings.get());
        checkSameStoredFields (fromSettings, unusualOptions());

        // An empty preset is a readable one: every field takes its default.
        REQUIRE (o.loadPreset (folder.getChildFile ("Strings.xml"), settings.get()));
        checkSameStoredFields (o, KesmoHostOptions {});
    }

    SECTION ("a preset that cannot be read keeps the options and the settings")
    {
        KesmoHostOptions o = unusualOptions();
        // Options and settings start out equal, and the description taken next is a snapshot of
        // all keys and values to compare with after each failed load.
        o.saveToPropertiesFile (settings.get());
        const auto before = settings->getAllProperties().getDescription();
        const auto logStart = TestHome::logSize();

        // Malformed XML, a file that does not exist and text that is not XML must all fail in the
        // same way.
        for (const auto* name : { "Broken.xml", "Gone.xml", "readme.txt" })
        {
            CHECK_FALSE (o.loadPreset (folder.getChildFile (name), settings.get()));
            checkSameStoredFields (o, unusualOptions());
            CHECK (settings->getAllProperties().getDescription() == before);
        }

        // Lines still waiting in the queue have to be in the file before it is searched.
        KesmoDebug::flushPendingLines();
        CHECK (TestHome::logSince (logStart).contains ("Cannot read sampling options preset"));
    }

    SECTION ("saving replaces a preset with exactly the stored keys")
    {
        // Keys.xml holds 25 keys and gets a 26th here; a save that merged with the old content
        // would leave 26.
        auto old = openProperties (folder.getChildFile ("Keys.xml"));
        old->setValue ("stray", "1");
        REQUIRE (old->save());
        old.reset();

        REQUIRE (KesmoHostOptions {}.savePreset (folder.getChildFile ("Keys.xml")));
        const auto count = run (
            { "xmllint", "--xpath", "count(/PROPERTIES/VALUE)", folder.getChildFile ("Keys.xml").getFullPathName() });
        // The output is trimmed because xmllint ends the number with a line break.
        CHECK (count.trim() == "25");

        // "Old" is a folder, so no file can take its place and saving reports failure.
        CHECK_FALSE (KesmoHostOptions {}.savePreset (folder.getChildFile ("Old")));
    }
}

TEST_CASE (
    "Sampling options: presets that the document check refuses change nothing, and are never read to be replaced",
    "[sampling][options][hostile]")
{
    const auto folder = TestHome::newFolder ("SamplingOptions");
    auto settings = propertiesWith ({});
    KesmoHostOptions o = unusualOptions();
    o.saveToPropertiesFile (settings.get());
    const auto before = settings->getAllProperties().getDescription();

    for (const auto& document : StorageTest::hostileDocuments())
    {
        CAPTURE (document.what);
        const auto file = folder.getChildFile ("Hostile.xml");
        // Written as raw bytes with an explicit size, so the document arrives unchanged whatever
        // bytes it contains.
        REQUIRE (file.replaceWithData (document.bytes.getData(), document.bytes.getSize()));

        // The message is looked for in the log file, so logging must be on before the load; the
        // size taken next limits the search to this document.
        KesmoDebug::setLogEnabled (true);
        const auto logStart = TestHome::logSize();
        CHECK_FALSE (o.loadPreset (file, settings.get()));
        checkSameStoredFields (o, unusualOptions());
        CHECK (settings->getAllProperties().getDescription() == before);
        // The message names the full path and then opens a bracket; the text inside it is left
        // unchecked.
        CHECK (TestHome::logSince (logStart).contains ("Kesmo 2> Cannot read sampling options preset "
                                                       + file.getFullPathName() + " ("));

        // Saving over it writes a preset of exactly the stored keys without reading what was there.
        REQUIRE (unusualOptions().savePreset (file));
        KesmoHostOptions reloaded;
        // This load also writes to the shared settings, but with the values they already hold, so
        // the snapshot taken before the loop stays valid for the next document.
        REQUIRE (reloaded.loadPreset (file, settings.get()));
        checkSameStoredFields (reloaded, unusualOptions());
    }
}
