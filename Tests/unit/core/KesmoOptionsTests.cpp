/*
 * Runs the processor's options through Settings.xml and back: defaults, setters, clamping of
 * hand-edited text, recent files and banks, and damaged files. The tests share one data directory
 * on disk, so a test first empties it, then seeds its settings, and then builds a processor, which
 * takes its options from that file. Tests that look at the file again mostly let the processor go
 * out of scope first, so that its pending changes are written. Announcements and delayed saves
 * need the message loop, which the tests run by hand.
 */
#include <catch2/catch.hpp>

#include "../storage/StorageTestSupport.h"
#include "Kesmo.h"
#include "TestHome.h"

#include <sys/stat.h>

#include <functional>
#include <limits>
#include <thread>

namespace
{
// Counts option announcements and ignores the other notifications, so a test can tell one
// announcement from two.
struct OptionListener : public Kesmo::Listener
{
    void pluginParameterChanged (int, float) override {}
    void pluginZoneParameterChanged (int, int, int, float) override {}
    void pluginProgramOrZoneSelectionChanged (int, int, bool) override {}
    void pluginZoneAdded (int, int) override {}
    void pluginZoneRemoved (int, int) override {}
    void pluginZoneChanged (int, int) override {}
    void pluginZoneMetadataChanged (int, int) override {}
    void pluginOptionChanged() override { ++optionChanges; }
    int optionChanges = 0;
};

/** The value stored under the key in Settings.xml on disk, or "(missing)". */
juce::String storedValue (const juce::String& key)
{
    // A file that is absent or cannot be parsed gives a null pointer here, and the caller then
    // gets "(missing)" as for an absent key.
    const auto xml = juce::parseXML (TestHome::dataDirectory().getChildFile ("Settings.xml"));

    // Options are VALUE elements directly under the root: a name of gui_scale with a val of 1.5
    // gives "1.5". The first match wins.
    if (xml != nullptr)
        for (auto* e : xml->getChildWithTagNameIterator ("VALUE"))
            if (e->getStringAttribute ("name") == key)
                return e->getStringAttribute ("val");

    // A key stored with an empty value returns an empty string instead, so the two cases stay
    // distinct.
    return "(missing)";
}

// Settings that switch logging on. They have to be seeded before the processor is built, so that
// its setters write to the log from the start.
juce::StringPairArray loggingOn()
{
    juce::StringPairArray values;
    values.set ("logging", "1");
    return values;
}
} // namespace

//==================================================================================================
TEST_CASE ("A first start gives every option its default", "[processor][options]")
{
    // Has to come before the constructor, or options left on disk by an earlier test would be read
    // in place of the defaults.
    TestHome::freshDataDirectory();
    Kesmo processor;

    CHECK_FALSE (processor.isLoggingEnabled());
    // This flag belongs to the logger and not to the processor, so it is checked apart from the
    // processor's own answer.
    CHECK_FALSE (KesmoDebug::isLogEnabled());
    CHECK (processor.getInterpolationMode() == 0);
    CHECK (processor.getOversamplingFactor() == 1);
    CHECK_FALSE (processor.isMaxQualityWhenOfflineEnabled());
    CHECK_FALSE (processor.isGlobalEditModeEnabled());
    CHECK_FALSE (processor.isMorphEditModeEnabled());
    CHECK_FALSE (processor.isSelectZoneByMidiEnabled());
    CHECK_FALSE (processor.isMidiThruEnabled());
    CHECK (processor.getGuiTheme() == "Default");
    CHECK (processor.getGuiScaleFactor() == 1.0f);
    CHECK (processor.getSampleEditorWindowState().isEmpty());
    CHECK (processor.getSampleEditorListBoxWidth() == 400);
    CHECK_FALSE (processor.isOpenEditorInWindow());
    CHECK (processor.isUndoEnabled());
    CHECK_FALSE (processor.isSnapToZeroCrossingEnabled());
    CHECK (processor.isPrelistenEnabled());
    CHECK (processor.getPrelistenVolume() == 0.5f);
    CHECK (processor.getPrelistenOutputBus() == 0);
    CHECK (processor.saveSamplesWithChunks());
    CHECK (processor.saveSamplesWithPresets());
    CHECK_FALSE (processor.isSampleEditorOpened());
    CHECK_FALSE (processor.isVisibleEffectsPanel());
    CHECK (processor.getVisibleEnvelopePanel() == 0);

    // Eight macros take consecutive controllers, 102 for the first up to 109 for the last.
    for (int i = 0; i < 8; ++i)
        CHECK (processor.getMacroController (i) == 102 + i);

    CHECK (processor.getPropertiesFile() != nullptr);
    CHECK (processor.getApplicationSettingsFile() == TestHome::dataDirectory().getChildFile ("Settings.xml"));
    CHECK (processor.getApplicationBanksDirectory() == TestHome::dataDirectory().getChildFile ("Banks"));
    CHECK (processor.getApplicationThemesDirectory() == TestHome::dataDirectory().getChildFile ("Themes"));
    CHECK (processor.getApplicationSamplingOptionsDirectory()
           == TestHome::dataDirectory().getChildFile ("SamplingOptions"));
    // The path is known, but starting up does not create the folder.
    CHECK_FALSE (processor.getApplicationBanksDirectory().exists());
}

//==================================================================================================
TEST_CASE ("Every option is stored, logged, announced and read back", "[processor][options]")
{
    // One row per option. The value set differs from the one the processor starts with (logging is
    // seeded on, so its row switches it off), because an unchanged value would give no log line
    // and no announcement to check.
    struct Case
    {
        // Also the name shown when a row fails, and what singles out the theme below.
        const char* key;
        std::function<void (Kesmo&)> set;
        // Asked twice: of the processor that was set, and of a second one that has just the file
        // to go by.
        std::function<bool (const Kesmo&)> holds;
        // The exact text expected in Settings.xml: switches are "1" or "0", and 1.5f is "1.5".
        const char* stored;
        const char* logLine; // empty: the setter logs nothing
    };

    // clang-format off
    const auto c = GENERATE (values<Case> ({
        { "logging", [] (Kesmo& k) { k.setLoggingEnabled (false); },
          [] (const Kesmo& k) { return ! k.isLoggingEnabled(); }, "0", "Plugin: Setting logging to file Off..." },
        { "interpolation", [] (Kesmo& k) { k.setInterpolationMode (2); },
          [] (const Kesmo& k) { return k.getInterpolationMode() == 2; }, "2", "Plugin: Setting interpolation mode to Extreme..." },
        { "oversample", [] (Kesmo& k) { k.setOversamplingFactor (2); },
          [] (const Kesmo& k) { return k.getOversamplingFactor() == 2; }, "2", "Plugin: Setting oversample factor to 2x..." },
        { "max_quality_offline", [] (Kesmo& k) { k.setMaxQualityWhenOffline (true); },
          [] (const Kesmo& k) { return k.isMaxQualityWhenOfflineEnabled(); }, "1", "Plugin: Setting max quality when rendering offline to On..." },
        { "global_edit_mode", [] (Kesmo& k) { k.setGlobalEditMode (true); },
          [] (const Kesmo& k) { return k.isGlobalEditModeEnabled(); }, "1", "Plugin: Setting global edit mode On..." },
        { "morph_edit_mode", [] (Kesmo& k) { k.setMorphEditMode (true); },
          [] (const Kesmo& k) { return k.isMorphEditModeEnabled(); }, "1", "Plugin: Setting morph edit mode On..." },
        { "select_zone_by_midi", [] (Kesmo& k) { k.setSelectZoneByMidi (true); },
          [] (const Kesmo& k) { return k.isSelectZoneByMidiEnabled(); }, "1", "Plugin: Setting select zone by midi note On..." },
        { "midi_thru", [] (Kesmo& k) { k.setMidiThru (true); },
          [] (const Kesmo& k) { return k.isMidiThruEnabled(); }, "1", "Plugin: Setting midi thru On..." },
        { "gui_theme", [] (Kesmo& k) { k.setGuiTheme ("Dark Blue"); },
          [] (const Kesmo& k) { return k.getGuiTheme() == "Dark Blue"; }, "Dark Blue", "Plugin: Setting gui theme to 'Dark Blue'..." },
        { "gui_scale", [] (Kesmo& k) { k.setGuiScaleFactor (1.5f); },
          [] (const Kesmo& k) { return k.getGuiScaleFactor() == 1.5f; }, "1.5", "Plugin: Setting gui scale factor to 1.5x..." },
        { "editor_window_state", [] (Kesmo& k) { k.setSampleEditorWindowState ("10 20 800 600"); },
          [] (const Kesmo& k) { return k.getSampleEditorWindowState() == "10 20 800 600"; }, "10 20 800 600", "Plugin: Setting sample editor window state..." },
        { "editor_listbox_width", [] (Kesmo& k) { k.setSampleEditorListBoxWidth (250); },
          [] (const Kesmo& k) { return k.getSampleEditorListBoxWidth() == 250; }, "250", "" },
        { "editor_in_window", [] (Kesmo& k) { k.setOpenEditorInWindow (true); },
          [] (const Kesmo& k) { return k.isOpenEditorInWindow(); }, "1", "Plugin: Setting sample editor open in external window On..." },
        { "undo_enabled", [] (Kesmo& k) { k.setUndoEnabled (false); },
          [] (const Kesmo& k) { return ! k.isUndoEnabled(); }, "0", "Plugin: Setting undo enabled Off..." },
        { "editor_snap_zero", [] (Kesmo& k) { k.setSnapToZeroCrossing (true); },
          [] (const Kesmo& k) { return k.isSnapToZeroCrossingEnabled(); }, "1", "Plugin: Setting sample editor snap to zero crossing On..." },
        { "prelisten_enabled", [] (Kesmo& k) { k.setPrelistenEnabled (false); },
          [] (const Kesmo& k) { return ! k.isPrelistenEnabled(); }, "0", "Plugin: Setting prelisten enabled Off..." },
        { "prelisten_gain", [] (Kesmo& k) { k.setPrelistenVolume (0.25f); },
          [] (const Kesmo& k) { return k.getPrelistenVolume() == 0.25f; }, "0.25", "Plugin: Setting prelisten gain to 0.25..." },
        { "prelisten_bus", [] (Kesmo& k) { k.setPrelistenOutputBus (3); },
          [] (const Kesmo& k) { return k.getPrelistenOutputBus() == 3; }, "3", "Plugin: Setting prelisten output bus to 3..." },
        { "save_samples_plugin", [] (Kesmo& k) { k.setSaveSamplesWithChunks (false); },
          [] (const Kesmo& k) { return ! k.saveSamplesWithChunks(); }, "0", "Plugin: Setting save samples with chunk option Off..." },
        { "save_samples_preset", [] (Kesmo& k) { k.setSaveSamplesWithPresets (false); },
          [] (const Kesmo& k) { return ! k.saveSamplesWithPresets(); }, "0", "Plugin: Setting save samples with preset option Off..." },
    }));
    // clang-format on

    INFO (c.key);
    // The test case runs anew for each row, so no row sees what another one stored.
    TestHome::freshDataDirectory();
    // The logging row depends on this too: it switches logging off and still expects the line that
    // says so.
    TestHome::seedSettings (loggingOn());

    {
        // The scope ends before the file is read below, because destroying the processor writes
        // out what is still unsaved.
        Kesmo processor;
        // Lets messages posted during construction arrive before the listener is added, so that
        // they are not counted as the setter's.
        TestHome::runMessageLoop (50);
        OptionListener listener;
        processor.addKesmoListener (&listener);

        // Taken after construction, so the lines logged while starting up are left out of the
        // comparison.
        const auto before = TestHome::logSize();
        c.set (processor);
        CHECK (c.holds (processor));

        // Read before the message loop runs again, so the setter itself must have written the
        // line.
        const auto logged = TestHome::logSince (before);
        // The table leaves out the prefix and line ending. For midi_thru the whole text is "Kesmo
        // 2> Plugin: Setting midi thru On..." followed by a carriage return and line feed.
        // Comparing the whole text also catches a second line.
        if (juce::String (c.logLine).isEmpty())
            CHECK (logged.isEmpty());
        else
            CHECK (logged == "Kesmo 2> " + juce::String (c.logLine) + "\r\n");

        // The first wait ends as soon as one announcement is in. The short run after it gives a
        // surplus one time to arrive, which the check for exactly 1 would then catch.
        CHECK (TestHome::runMessageLoopUntil ([&] { return listener.optionChanges > 0; }));
        TestHome::runMessageLoop (20);
        CHECK (listener.optionChanges == 1);

        // The same value again changes nothing (the theme is the one option recorded every time).
        const auto beforeAgain = TestHome::logSize();
        // With oversample, for example, the factor is already 2 and is set to 2 again, so no line
        // may be added.
        c.set (processor);
        if (juce::String (c.key) != "gui_theme")
            CHECK (TestHome::logSince (beforeAgain).isEmpty());

        // The listener was declared after the processor and so is destroyed before it. Without
        // this call the processor would be left with a dangling pointer.
        processor.removeKesmoListener (&listener);
    }

    CHECK (storedValue (c.key) == c.stored);

    // The data directory is deliberately not emptied here: this processor must find the value the
    // first one saved.
    Kesmo again;
    CHECK (c.holds (again));
}

TEST_CASE ("Options edited by hand are brought into range when read", "[processor][options]")
{
    // One row per hand-written text: the key, what the file says, and what the getter must answer.
    struct Case
    {
        const char* key;
        const char* text;
        // Returns double so that whole-number and float options fit the same table.
        std::function<double (const Kesmo&)> read;
        double expected;
    };

    auto oversample = [] (const Kesmo& k) { return (double) k.getOversamplingFactor(); };
    auto interpolation = [] (const Kesmo& k) { return (double) k.getInterpolationMode(); };
    auto scale = [] (const Kesmo& k) { return (double) k.getGuiScaleFactor(); };

    // The copying form is needed because the rows use the local lambdas above. Out-of-range values
    // are not treated alike: an oversample of 3 goes up to 4 and 1000 comes down to 4, an
    // interpolation of 7 falls back to 0 and not to the nearest mode, and a scale of 5.0 stops at
    // 2.0. The lower scale limit is written as a widened 0.6f because the double 0.6 is a slightly
    // different number. A scale of "nan" gives the default 1.0, since comparing it with either
    // limit is false.
    const auto c = GENERATE_COPY (values<Case> ({
        { "oversample", "0", oversample, 1 },
        { "oversample", "-3", oversample, 1 },
        { "oversample", "2", oversample, 2 },
        { "oversample", "3", oversample, 4 },
        { "oversample", "4", oversample, 4 },
        { "oversample", "1000", oversample, 4 },
        { "oversample", "many", oversample, 1 },
        { "interpolation", "7", interpolation, 0 },
        { "interpolation", "-1", interpolation, 0 },
        { "interpolation", "1", interpolation, 1 },
        { "gui_scale", "5.0", scale, 2.0 },
        { "gui_scale", "0.1", scale, (double) 0.6f },
        { "gui_scale", "1.25", scale, 1.25 },
        { "gui_scale", "nan", scale, 1.0 },
    }));

    INFO (c.key << " = " << c.text);
    TestHome::freshDataDirectory();
    juce::StringPairArray values;
    values.set (c.key, c.text);
    TestHome::seedSettings (values);

    Kesmo processor;
    // An exact comparison works because the expected numbers are the float or integer results
    // widened to double without rounding.
    CHECK (c.read (processor) == c.expected);
}

TEST_CASE ("An empty theme reads as Default", "[processor][options]")
{
    TestHome::freshDataDirectory();
    juce::StringPairArray values;
    // The key is present but empty, so the fallback for an absent key does not apply and the empty
    // text needs its own handling.
    values.set ("gui_theme", "");
    TestHome::seedSettings (values);

    Kesmo processor;
    CHECK (processor.getGuiTheme() == "Default");
}

//==================================================================================================
TEST_CASE ("Option setters follow their own rules", "[processor][options]")
{
    // These lines run again for each section, so the sections do not see each other's changes.
    TestHome::freshDataDirectory();
    TestHome::seedSettings (loggingOn());
    Kesmo processor;

    SECTION ("oversampling: 3 gives 4 and re-prepares the engine; 4 afterwards does nothing")
    {
        // Set before preparing, so the factor must be remembered and picked up by prepareToPlay.
        processor.setOversamplingFactor (2);
        CHECK (processor.voices[0].stretcher == nullptr); // not prepared yet: nothing to re-prepare

        // As the shell's player does before preparing.
        processor.setRateAndBufferSizeDetails (44100.0, 512);
        processor.prepareToPlay (44100.0, 512);
        // The factor chosen earlier applies: 2 times 44100 gives 88200.
        CHECK (processor.voices[0].sampleRate == 2 * 44100.0);

        processor.setOversamplingFactor (3);
        CHECK (processor.getOversamplingFactor() == 4);
        // Changing the factor on a prepared processor has to reach the voices at once: 4 times
        // 44100 is 176400, blocks grow to 2048 samples and the work buffer to 2048 + 16 = 2064.
        CHECK (processor.voices[71].sampleRate == 4 * 44100.0);
        CHECK (processor.voices[71].blockSize == 4 * 512);
        CHECK (processor.effectWorkBuffer.getNumSamples() == 4 * 512 + 16);
        // The processor must not be left suspended once the change is through, or it would stay
        // silent.
        CHECK_FALSE (processor.isSuspended());

        // The stored factor is 4 although 3 was asked for, so asking for 4 now counts as no
        // change.
        const auto before = TestHome::logSize();
        processor.setOversamplingFactor (4);
        CHECK (TestHome::logSince (before).isEmpty());
    }

    SECTION ("interpolation outside 0..2 becomes Normal")
    {
        // Starting from 2 makes the fallback visible: -1 has to change the mode to 0, and not just
        // leave it alone.
        processor.setInterpolationMode (2);
        processor.setInterpolationMode (-1);
        CHECK (processor.getInterpolationMode() == 0);
        processor.setInterpolationMode (9);
        CHECK (processor.getInterpolationMode() == 0);
    }

    SECTION ("the scale is clamped, and clears the window state of an embedded sample editor")
    {
        // With the editor embedded, a new scale drops the remembered window state. 5.0 is brought
        // down to 2.0 on the way.
        processor.setSampleEditorWindowState ("1 2 3 4");
        processor.setGuiScaleFactor (5.0f);
        CHECK (processor.getGuiScaleFactor() == 2.0f);
        CHECK (processor.getSampleEditorWindowState().isEmpty());

        // With the editor in a window of its own, the same kind of scale change must leave the
        // state as it is.
        processor.setOpenEditorInWindow (true);
        processor.setSampleEditorWindowState ("1 2 3 4");
        processor.setGuiScaleFactor (0.1f);
        CHECK (processor.getGuiScaleFactor() == 0.6f);
        CHECK (processor.getSampleEditorWindowState() == "1 2 3 4");

        // Not a number passes a plain comparison with either limit, so it is checked separately
        // and gives 1.0.
        processor.setGuiScaleFactor (std::numeric_limits<float>::quiet_NaN());
        CHECK (processor.getGuiScaleFactor() == 1.0f);
    }

    SECTION ("view state lasts only while the program runs")
    {
        // 2 is taken, while 3 and -1 are ignored and not clamped. The -1 comes last because
        // clamping it would give 0, whereas ignoring it leaves 2.
        processor.setVisibleEnvelopePanel (2);
        processor.setVisibleEnvelopePanel (3);
        processor.setVisibleEnvelopePanel (-1);
        CHECK (processor.getVisibleEnvelopePanel() == 2);

        processor.setIsVisibleEffectsPanel (true);
        CHECK (processor.isVisibleEffectsPanel());

        const auto before = TestHome::logSize();
        processor.setSampleEditorOpened (true);
        CHECK (TestHome::logSince (before) == "Kesmo 2> Plugin: Setting sample editor was opened flag On...\r\n");
        // Forces out any pending change first, so that a missing key means the flag was never put
        // among the properties, and not merely that it was still unsaved.
        processor.getPropertiesFile()->saveIfNeeded();
        CHECK (storedValue ("editor_opened") == "(missing)");
        CHECK (processor.isSampleEditorOpened());
    }

    SECTION ("switching undo off empties the history, and switching it on does not bring it back")
    {
        // An action without effect that reports success both ways, enough to put one entry in the
        // history.
        struct Nothing : public ActionBase
        {
            using ActionBase::ActionBase;
            bool perform() override { return true; }
            bool undo() override { return true; }
        };

        processor.performAction (new Nothing (&processor), "Nothing");
        REQUIRE (processor.canUndo());
        // Undo being unavailable while switched off could just mean the history is hidden.
        // Switching it on again shows that the entry is really gone.
        processor.setUndoEnabled (false);
        CHECK_FALSE (processor.canUndo());
        processor.setUndoEnabled (true);
        CHECK_FALSE (processor.canUndo());
    }
}

//==================================================================================================
TEST_CASE ("Macro controller numbers come from Settings.xml without the audio thread waiting or writing",
           "[processor][options]")
{
    // Seeds two of the eight numbers, so that stored and default ones are mixed: the eighth macro
    // still gets 102 + 7 = 109.
    TestHome::freshDataDirectory();
    juce::StringPairArray values;
    values.set ("Macro1MIDICC", "20");
    values.set ("Macro2MIDICC", "5");
    TestHome::seedSettings (values);

    Kesmo processor;
    CHECK (processor.getMacroController (0) == 20);
    CHECK (processor.getMacroController (1) == 5);
    CHECK (processor.getMacroController (7) == 109);

    auto* properties = processor.getPropertiesFile();
    REQUIRE (properties != nullptr);

    SECTION ("busy options keep the numbers the callback has")
    {
        // The new number is in the properties now, but the processor keeps its own copy until
        // initializationCCMacro reads it.
        properties->setValue ("Macro3MIDICC", 30);

        std::atomic<bool> held { false }, release { false };
        // A second thread has to hold the lock, because it is re-entrant: taken on this thread, it
        // would not keep the call below out.
        std::thread writer (
            [&]
            {
                const juce::ScopedLock sl (properties->getLock());
                held = true;
                while (! release)
                    std::this_thread::yield();
            });
        // Without this wait the call below could run before the lock is taken, and would then read
        // 30.
        while (! held)
            std::this_thread::yield();

        // The lock is let go further down, after this call, so an implementation that waited for
        // it would hang the test here.
        processor.initializationCCMacro(); // must return at once
        // Still the default, 102 + 2 = 104.
        CHECK (processor.getMacroController (2) == 104);

        release = true;
        writer.join();

        // With the lock free again, the same call picks up the 30.
        processor.initializationCCMacro();
        CHECK (processor.getMacroController (2) == 30);
    }

    SECTION ("a pending change is saved by the message thread after an audio block, not by the block")
    {
        const auto settings = TestHome::dataDirectory().getChildFile ("Settings.xml");
        processor.prepareToPlay (44100.0, 64);
        processor.setMorphEditMode (true);
        // Makes sure there is something to save, otherwise the checks after the block would prove
        // nothing.
        REQUIRE (properties->needsToBeSaved());

        juce::AudioBuffer<float> buffer (2, 64);
        juce::MidiBuffer midi;
        processor.processBlock (buffer, midi);

        // Both sides are looked at: the change is still marked as pending, and the file on disk
        // does not have it yet.
        CHECK (properties->needsToBeSaved());
        CHECK (storedValue ("morph_edit_mode") == "(missing)");

        // The save happens while the message loop runs. The seeded Macro1MIDICC must survive the
        // rewrite along with the new value.
        CHECK (TestHome::runMessageLoopUntil ([&] { return ! properties->needsToBeSaved(); }));
        CHECK (storedValue ("morph_edit_mode") == "1");
        CHECK (storedValue ("Macro1MIDICC") == "20");
    }
}

//==================================================================================================
TEST_CASE ("File lists keep existing files only, banks are found in their folders", "[processor][options]")
{
    const auto dir = TestHome::freshDataDirectory();
    const auto sample = dir.getChildFile ("kick.wav");
    // An empty file is enough, since the list looks at whether a file exists and not at what is in
    // it.
    sample.create();
    const auto missing = dir.getChildFile ("gone.wav");

    const auto banks = dir.getChildFile ("Banks");
    banks.createDirectory();
    banks.getChildFile ("b.zkb").create();
    banks.getChildFile ("a.zkb").create();
    // Lies among the banks to show that files with another extension are passed over.
    banks.getChildFile ("notes.txt").create();
    const auto elsewhere = dir.getChildFile ("More Banks");
    elsewhere.createDirectory();
    elsewhere.getChildFile ("c.zkb").create();

    juce::StringPairArray values;
    // A list is stored as one value with a full path per line. The file that does not exist comes
    // first, so the existing one has to move up to index 0.
    values.set ("recent_samples", missing.getFullPathName() + "\n" + sample.getFullPathName());
    values.set ("bank_locations", elsewhere.getFullPathName());
    TestHome::seedSettings (values);

    {
        // Going out of scope writes the lists back, and the checks after the block read them from
        // disk.
        Kesmo processor;
        CHECK (processor.recentSamples.getNumFiles() == 1);
        CHECK (processor.recentSamples.getFile (0) == sample);
        // The Banks folder first, then the listed locations, each in the order its listing gives.
        REQUIRE (processor.bankFiles.size() == 3);
        CHECK (processor.bankFiles.indexOf (banks.getChildFile ("a.zkb")) < 2);
        CHECK (processor.bankFiles.indexOf (banks.getChildFile ("b.zkb")) < 2);
        CHECK (processor.bankFiles[0] != processor.bankFiles[1]);
        CHECK (processor.bankFiles[2] == elsewhere.getChildFile ("c.zkb"));
        CHECK (processor.currentBankFile == processor.bankFiles[0]);

        // Twelve go in and ten stay. The newest goes to the top, so program11 leads and program0
        // and program1 drop out.
        for (int i = 0; i < 12; ++i)
        {
            const auto f = dir.getChildFile ("program" + juce::String (i) + ".zkp");
            f.create();
            processor.recentPrograms.addFile (f);
        }
        CHECK (processor.recentPrograms.getNumFiles() == 10);
        // Deleted while still listed, so it has to be left out when the list is saved.
        dir.getChildFile ("program11.zkp").deleteFile();
    }

    CHECK (storedValue ("recent_samples") == sample.getFullPathName());
    juce::StringArray programs;
    programs.addLines (storedValue ("recent_programs"));
    // Ten less the deleted one leaves nine, program10 down to program2.
    CHECK (programs.size() == 9);
    CHECK (programs[0] == dir.getChildFile ("program10.zkp").getFullPathName());
}

TEST_CASE ("A damaged Settings.xml is set aside with one log line, and the defaults are used",
           "[processor][options][hostile]")
{
    // Adds one document to the shared set: a zero-filled block one byte over the size limit.
    auto documents = StorageTest::hostileDocuments();
    documents.push_back ({ "larger than a settings file can be",
                           juce::MemoryBlock ((size_t) KesmoOptions::maxSettingsBytes + 1, true) });
    // The range excludes its end, so with five documents the index runs from 0 to 5, and the last
    // value stands for the pipe, which has no document of its own.
    const auto index = GENERATE_COPY (range (0, (int) documents.size() + 1));
    const bool pipe = index == (int) documents.size();
    CAPTURE (pipe ? "a pipe" : documents[(size_t) index].what);

    const auto folder = TestHome::freshDataDirectory();
    const auto settings = folder.getChildFile ("Settings.xml");
    const auto aside = folder.getChildFile ("Settings.xml.damaged");

    // Opening a pipe for reading normally waits for a writer, and there is none here. A processor
    // that opened the file before looking at its type would hang.
    if (pipe)
        REQUIRE (::mkfifo (settings.getFullPathName().toRawUTF8(), 0600) == 0);
    else
        REQUIRE (settings.replaceWithData (documents[(size_t) index].bytes.getData(),
                                           documents[(size_t) index].bytes.getSize()));

    // Switched on directly, because a damaged settings file cannot do it.
    KesmoDebug::setLogEnabled (true);
    const auto logStart = TestHome::logSize();

    {
        Kesmo processor;
        CHECK (processor.getGuiTheme() == "Default");
        CHECK (processor.getInterpolationMode() == 0);
        CHECK (processor.getPropertiesFile() != nullptr);

        const auto log = TestHome::logSince (logStart);
        CHECK (log.contains ("Kesmo 2> Plugin: Settings file " + settings.getFullPathName() + " is damaged ("));
        // The first and the last occurrence being at the same place means the report was written
        // once.
        CHECK (log.indexOf ("is damaged") == log.lastIndexOf ("is damaged"));
        CHECK (log.contains ("set aside as " + aside.getFullPathName()));
    }

    // The user keeps the file as it was; a fresh one is written in its place and read at the next
    // start, and a second damaged file is set aside beside the first.
    juce::MemoryBlock kept;

    // The pipe must have been moved aside as it is, and it is not read here since that would
    // block. A document must be found again byte for byte. The inner parentheses are needed
    // because the check macro cannot take apart an expression with &&.
    if (pipe)
        CHECK ((aside.exists() && ! Programs::isRegularFile (aside)));
    else
        CHECK ((aside.loadFileAsData (kept) && kept == documents[(size_t) index].bytes));

    REQUIRE (Programs::isRegularFile (settings));
    CHECK (juce::parseXML (settings) != nullptr);

    {
        // Ends at once, so the theme is saved to the fresh file and the next processor can read
        // it.
        Kesmo processor;
        processor.setGuiTheme ("Dark");
    }

    {
        Kesmo processor;
        CHECK (processor.getGuiTheme() == "Dark");
    }

    // Damages the file once more while Settings.xml.damaged is already taken, so the new copy has
    // to get the "-2" name and not overwrite the first.
    REQUIRE (settings.replaceWithText ("<PROPERTIES><?x?>text</PROPERTIES>"));
    {
        Kesmo processor;
        CHECK (processor.getGuiTheme() == "Default");
    }
    CHECK (folder.getChildFile ("Settings.xml.damaged-2").existsAsFile());
}
