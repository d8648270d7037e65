// The program's file chooser and the sampling-options content on a real display (run under Xvfb):
// dialogs are answered from their own modal loops by TestModal.
#include <catch2/catch.hpp>

#include "Kesmo.h"
#include "KesmoEditor.h"
#include "KesmoFileChooser.h"
#include "KesmoHost.h"
#include "KesmoHostOptionsComponent.h"
#include "KesmoLookAndFeel.h"
#include "ScriptedHostOptions.h"
#include "TestContrast.h"
#include "TestHome.h"
#include "TestModal.h"
#include "TestPlugins.h"
#include "TestRender.h"
#include "TestSox.h"
#include "TestTextFit.h"
#include "TestWindowCapture.h"
#include "TestXdotool.h"
#include "KesmoPrograms.h"
#include "PerformanceEditorComponent.h"
#include "SampleEditorContentComponent.h"

#include <atomic>
#include <thread>

namespace
{
// A processor with a fresh data directory and an editor that is not put on the desktop. The
// dialogs open windows of their own, so this is enough for most tests; those that need real focus
// or a picture of the editor show it themselves.
struct Dialogs
{
    explicit Dialogs (float scale = 1.0f)
    {
        REQUIRE (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr);
        TestHome::freshDataDirectory();
        processor = std::make_unique<Kesmo>();
        processor->setRateAndBufferSizeDetails (44100.0, 512);
        // Set before the editor is constructed, so the editor and the dialogs opened from it start
        // at this scale.
        processor->setGuiScaleFactor (scale);
        editor = std::make_unique<KesmoEditor> (processor.get());
    }

    // The editor holds a plain pointer to the processor, so it is declared second and destroyed
    // first.
    std::unique_ptr<Kesmo> processor;
    std::unique_ptr<KesmoEditor> editor;
};
} // namespace

TEST_CASE ("The chooser's dialog is titled, on top, 800 x 500, and returns the typed name as is", "[gui][chooser]")
{
    Dialogs d;
    const auto folder = TestHome::newFolder ("presets");
    KesmoFileChooser chooser (d.editor.get(), "Save Sampling Options", folder, "*.xml");
    // The call that opens a dialog does not return until the dialog closes. The steps that answer
    // it are therefore queued on the driver beforehand and run from inside the dialog's modal
    // loop.
    TestModal::Driver driver;
    driver.then (TestModal::chooseFile ("Pads.xml",
                                        [&] (juce::FileChooserDialogBox& box, juce::FileBrowserComponent& browser)
                                        {
                                            CHECK (box.getName() == "Save Sampling Options");
                                            CHECK (box.isAlwaysOnTop());
                                            CHECK (box.getWidth() == 800);
                                            CHECK (box.getHeight() == 500);
                                            CHECK (browser.isSaveMode());
                                            // The suggestion "Pads" appears without an extension;
                                            // the typed "Pads.xml" then replaces it.
                                            CHECK (browser.getSelectedFile (0) == folder.getChildFile ("Pads"));
                                            CHECK (&box.getLookAndFeel() == &d.editor->getLookAndFeel());
                                        }));

    CHECK (chooser.browseForFileToSave (true, nullptr, "Pads"));
    CHECK (chooser.getResult() == folder.getChildFile ("Pads.xml"));

    // A cancelled dialog leaves no result.
    driver.then (TestModal::chooseFile ({}));
    CHECK_FALSE (chooser.browseForFileToSave (true, nullptr, "Pads"));
    // The chooser object is used twice, so an empty result also shows that Pads.xml from the first
    // run is not carried over.
    CHECK (chooser.getResult() == juce::File());
    // The checks inside a step count for nothing if the step did not run. Asking the driver at the
    // end catches a dialog that failed to open.
    CHECK (driver.finished());
}

TEST_CASE ("At 200 % the chooser's dialog, its boxes and its rows are twice as large", "[gui][chooser]")
{
    Dialogs d (2.0f);
    const auto folder = TestHome::newFolder ("large");
    KesmoFileChooser chooser (d.editor.get(), "Save Sampling Options", folder, "*.xml");
    TestModal::Driver driver;
    // An empty name cancels the dialog, so the step only measures it.
    driver.then (TestModal::chooseFile ({},
                                        [] (juce::FileChooserDialogBox& box, juce::FileBrowserComponent& browser)
                                        {
                                            CHECK (box.getWidth() == 1600);
                                            CHECK (box.getHeight() == 1000);
                                            auto* path = TestModal::find<juce::ComboBox> (browser);
                                            auto* list = TestModal::find<juce::FileListComponent> (browser);
                                            REQUIRE (path != nullptr);
                                            REQUIRE (list != nullptr);
                                            // The box starts at 128 and is 144 narrower than the
                                            // browser, which leaves 16 pixels free at its right
                                            // edge. Its height of 44 equals the row height checked
                                            // below.
                                            CHECK (path->getBounds()
                                                   == juce::Rectangle<int> (128, 8, browser.getWidth() - 144, 44));
                                            CHECK (list->getRowHeight() == 44);
                                        }));
    CHECK_FALSE (chooser.browseForFileToSave (true, nullptr, "Pads"));
    CHECK (driver.finished());
}

TEST_CASE ("Inside an alert window the OK button follows the host's verdict from the start", "[gui][hostoptions]")
{
    Dialogs d;
    auto& k = *d.processor;
    REQUIRE (k.hostLoadPluginFromFile (TestPlugins::synth(), true).wasOk());

    // Stored options that cannot be rendered: the high key at the low key.
    {
        // Reads the stored options first and changes two keys, so the other fields keep their
        // values when the set is written back. It must be saved before the content component is
        // built, because the test is about the state in which that component starts.
        KesmoHostOptions stored;
        stored.readFromPropertiesFile (k.getPropertiesFile());
        stored.noteMin = 60;
        stored.noteMax = 60;
        stored.saveToPropertiesFile (k.getPropertiesFile());
    }

    juce::AlertWindow window ("Orvane Kesmo 2 - Sample Instrument", "Sample", juce::MessageBoxIconType::QuestionIcon);
    window.addButton ("Ok", 1);
    window.addButton ("Cancel", 2);
    // The button is looked up before the content is added, so its state can be checked right after
    // the content joins the window.
    auto* ok = TestModal::find<juce::Button> (window, [] (juce::Button& b) { return b.getName() == "Ok"; });
    REQUIRE (ok != nullptr);

    TestHostOptions::ScriptedContent content (d.editor.get(), &k.getHost());
    // Sized before it is added, because the alert window lays itself out around the size of its
    // custom component.
    content.setSize (640, 490);
    window.addCustomComponent (&content);
    CHECK_FALSE (ok->isEnabled());
    CHECK_FALSE (content.getEstimatedMemoryString().startsWith ("Sampling operation"));

    // A high key above the low key makes the options renderable; one at it again does not.
    content.options.noteMax = 71;
    // The handler is called directly with no mouse event. From 71 the step goes up, away from the
    // low key at 60, and the button and the memory text must follow at once.
    content.nextButtonClicked (&content.getNoteMaxChooser(), nullptr);
    CAPTURE (content.getEstimatedMemoryString());
    CHECK (ok->isEnabled());
    CHECK (content.getEstimatedMemoryString().startsWith ("Sampling operation will take"));
    content.options.noteMax = 61;
    // One step down from 61 puts the high key on 60, equal to the low key, so the range is empty
    // again and the button is disabled.
    content.prevButtonClicked (&content.getNoteMaxChooser(), nullptr);
    CHECK_FALSE (ok->isEnabled());

    // The name starts as the instrument's preset.
    CHECK (content.getNameField().getText() == k.hostGetPluginCurrentPresetName());

    // A stereo instrument offers every channel mode, a mono one no one-sided mode.
    struct Case
    {
        juce::File plugin;
        juce::StringArray entries;
    };

    for (const auto& c :
         { Case { TestPlugins::synth(), { "Auto", "Mono (Mix)", "Mono (Left)", "Mono (Right)", "Stereo" } },
           Case { TestPlugins::monoSynth(), { "Auto", "Mono (Mix)", "Stereo" } } })
    {
        REQUIRE (k.hostLoadPluginFromFile (c.plugin, true).wasOk());
        // The answer is an item's id and not its position: Stereo is the fifth entry of the first
        // list and the third of the second, yet 5 leads to channelMode 4 in both.
        content.answer = 5;
        content.nameButtonClicked (&content.getChannelChooser(), nullptr);
        CHECK (content.items == c.entries);
        CHECK (content.options.channelMode == 4);
    }

    // The alert window does not own custom components. The content is a local that is destroyed
    // before the window, so it is taken out while both still exist.
    window.removeCustomComponent (0);
    k.hostPluginFree();
}

//==================================================================================================
// The editor's dialogs, answered from their own modal loops.
namespace
{
/** Runs a tool and returns its standard output. */
juce::String toolOutput (const juce::StringArray& command)
{
    juce::ChildProcess process;
    REQUIRE (process.start (command));
    // Reads to the end of the output before waiting for the exit. A tool that writes more than the
    // pipe holds would otherwise block while the test waits for it.
    const auto out = process.readAllProcessOutput();
    REQUIRE (process.waitForProcessToFinish (20000));
    return out;
}

juce::String zoneName (Kesmo& k, int zone)
{
    // The name is stored as UTF-8 bytes, so it is converted explicitly; the plain String
    // constructor expects ASCII.
    return juce::String::fromUTF8 (k.programs[0].pzones[zone].name);
}

/** A step on an alert window: `act` on it, then the button. */
TestModal::Driver::Step
onAlert (const juce::String& title, const juce::String& button, std::function<void (juce::AlertWindow&)> act)
{
    return TestModal::answer (button, title, std::move (act));
}
} // namespace

TEST_CASE ("Confirmations run their command on Ok only, adding a zone asks nothing", "[gui][dialogs]")
{
    Dialogs d;
    auto& k = *d.processor;
    k.programs[0].allocate_zones (3);
    TestModal::Driver driver;

    // Every dialog in this test gets its own step, queued just before the call that opens it. The
    // first is cancelled and must leave all three zones.
    driver.then (TestModal::answer ("Cancel", "Orvane Kesmo 2 - Delete Zone"));
    d.editor->showZoneDeleteDialog (0, 1);
    CHECK (k.programs[0].num_zones == 3);

    driver.then (TestModal::answer ("Ok",
                                    "Orvane Kesmo 2 - Delete Zone",
                                    [] (juce::AlertWindow& a)
                                    { CHECK (TestModal::messageOf (a) == "Are You Sure ?"); }));
    d.editor->showZoneDeleteDialog (0, 1);
    CHECK (k.programs[0].num_zones == 2);

    // No step is queued here: the zone is added during the call itself, taking the count from 2
    // back to 3.
    d.editor->showZoneAddDialog (0);
    CHECK (k.programs[0].num_zones == 3);
    CHECK (driver.finished());

    driver.then (TestModal::answer ("Ok", "Orvane Kesmo 2 - Delete All Zones"));
    d.editor->showZoneDeleteAllDialog (0);
    CHECK (k.programs[0].num_zones == 0);
}

TEST_CASE ("A zone rename passes the typed text with its leading blank, a blank one renames nothing", "[gui][dialogs]")
{
    Dialogs d;
    auto& k = *d.processor;
    k.programs[0].allocate_zones (2);
    k.programs[0].pzones[0].set_name ("Kick");
    juce::SparseSet<int> first;
    // The range excludes its end, so the selection holds zone 0 alone.
    first.addRange ({ 0, 1 });

    // Each call uses a new driver, so its final check covers exactly one opened dialog.
    auto typeAndConfirm = [&] (const juce::String& typed)
    {
        TestModal::Driver driver;
        driver.then (onAlert ("Orvane Kesmo 2 - Rename Zones",
                              "Ok",
                              [&] (juce::AlertWindow& a)
                              {
                                  CHECK (TestModal::messageOf (a) == "New name");
                                  auto* field = a.getTextEditor ("name");
                                  REQUIRE (field != nullptr);
                                  // The field starts empty instead of showing the current name
                                  // "Kick".
                                  CHECK (field->getText().isEmpty());
                                  CHECK (field->hasKeyboardFocus (false));
                                  field->setText (typed);
                              }));
        d.editor->showZoneRenameDialog (0, first);
        CHECK (driver.finished());
    };

    typeAndConfirm ("   ");
    // Three blanks count as no name at all, so the old one stays.
    CHECK (zoneName (k, 0) == "Kick");
    typeAndConfirm (" Pad");
    // The blank in front of a real name is kept: the text is stored as typed and not trimmed.
    CHECK (zoneName (k, 0) == " Pad");
}

TEST_CASE ("The insert-silence slider starts at 1 s in steps of 0.1 and stops at 10", "[gui][dialogs]")
{
    Dialogs d;
    auto& k = *d.processor;
    k.programs[0].allocate_zones (1);
    // Gives the zone a wave of 1000 samples, the length that must still be there after Cancel.
    k.programs[0].pzones[0].alloc_wave (1, 1000, true);
    TestModal::Driver driver;
    driver.then (onAlert ("Orvane Kesmo 2 - Insert Silence",
                          "Cancel",
                          [] (juce::AlertWindow& a)
                          {
                              auto* slider = TestModal::find<juce::Slider> (a);
                              REQUIRE (slider != nullptr);
                              CHECK (slider->getValue() == 1.0);
                              // 0.1 has no exact binary form, so the interval is compared with a
                              // tolerance, while the whole numbers 1 and 10 are compared exactly.
                              CHECK (slider->getInterval() == Approx (0.1));
                              CHECK (slider->getSliderStyle() == juce::Slider::LinearBar);
                              slider->setValue (12.0);
                              // 12 lies beyond the end of the range, so the slider settles on 10.
                              CHECK (slider->getValue() == 10.0);
                          }));
    d.editor->showInsertSilenceDialog (0, 0);
    CHECK (driver.finished());
    // The slider stood at 10 when Cancel was clicked, so an unchanged length shows that the value
    // was dropped with the dialog.
    CHECK (k.programs[0].pzones[0].num_samples == 1000);
}

TEST_CASE ("Four samples dropped with Shift held ask only the spread question and append", "[gui][dialogs][drop]")
{
    Dialogs d;
    auto& k = *d.processor;
    const auto folder = TestHome::newFolder ("drop");
    juce::StringArray files;

    for (auto name : { "a.wav", "b.wav", "c.wav", "d.wav" })
        files.add (TestSox::sine (folder.getChildFile (name)).getFullPathName());

    // One zone exists before the drop, so appending four files gives five zones and replacing its
    // sample would not.
    k.programs[0].allocate_zones (1);

    // JUCE learns of Shift from the key events its focused window receives.
    auto& editor = *d.editor;
    editor.setTopLeftPosition (100, 100);
    editor.addToDesktop (juce::ComponentPeer::windowHasTitleBar);
    editor.setVisible (true);
    editor.toFront (true);
    REQUIRE (TestHome::runMessageLoopUntil ([] { return juce::Process::isForegroundProcess(); }));
    editor.grabKeyboardFocus();
    REQUIRE (TestHome::runMessageLoopUntil ([&] { return editor.getPeer()->isFocused(); }));
    TestXdotool::settle(); // the server's focus change arrives too
    TestXdotool::xdotool ({ "keydown", "Shift_L" });
    TestXdotool::settle();
    // Asked for before the drop, because without Shift the drop would lead to other questions and
    // the single queued step would not fit.
    REQUIRE (juce::ModifierKeys::getCurrentModifiersRealtime().isShiftDown());
    TestModal::Driver driver;
    driver.then (onAlert ("Orvane Kesmo 2",
                          "No",
                          [] (juce::AlertWindow& a)
                          { CHECK (TestModal::messageOf (a) == "Import using Auto-Drum-Machine Spread ?"); }));
    d.editor->filesDropped (files, 5, 5);
    // The X server keeps a key down until it is released, so leaving this out would give Shift to
    // whatever is typed afterwards.
    TestXdotool::xdotool ({ "keyup", "Shift_L" });
    TestXdotool::settle();
    // This reads the state JUCE last stored from its events, so the release has to be processed
    // before the second drop.
    REQUIRE_FALSE (juce::ModifierKeys::currentModifiers.isShiftDown());
    CHECK (driver.finished());
    // The one zone that was there plus four appended samples.
    CHECK (k.programs[0].num_zones == 5);

    // Without Shift, one sample on a program with zones asks first, then replaces the current zone's.
    k.setCurrentZone (0);
    driver.then (TestModal::answer ("Ok",
                                    "Orvane Kesmo 2",
                                    [] (juce::AlertWindow& a)
                                    { CHECK (TestModal::messageOf (a) == "Replace current sample ?"); }));
    d.editor->filesDropped ({ files[2] }, 5, 5);
    CHECK (driver.finished());
    // The count stays at five while zone 0 takes the path of the third file, so the sample was
    // replaced and no zone was added.
    CHECK (k.programs[0].num_zones == 5);
    CHECK (juce::String::fromUTF8 (k.programs[0].pzones[0].path) == files[2]);
    // The window is taken off the desktop while the editor and its processor are still alive.
    editor.removeFromDesktop();
}

TEST_CASE ("The about box shows the version and the credit", "[gui][dialogs]")
{
    Dialogs d;
    TestModal::Driver driver;
    driver.then (onAlert ("Orvane Kesmo 2",
                          "Ok",
                          [] (juce::AlertWindow& a)
                          {
                              // The two line breaks after the number end the version line, so a
                              // longer version such as 2.7.01 would not match.
                              CHECK (TestModal::messageOf (a).startsWith ("VERSION 2.7.0\n\n"));
                              CHECK (TestModal::messageOf (a).contains ("Rubber Band Library"));
                          }));
    d.editor->openAboutComponent();
    CHECK (driver.finished());
}

TEST_CASE ("Typed paths save a program, export slices as a MIDI file and a program as SFZ", "[gui][dialogs]")
{
    Dialogs d;
    auto& k = *d.processor;
    const auto folder = TestHome::newFolder ("exports");
    // Program 5 is not the one a new processor starts on, so these dialogs have to use the index
    // they are given instead of the current program.
    auto& program = k.programs[5];
    program.set_name ("Strings");
    program.allocate_zones (1);
    auto& zone = program.pzones[0];
    zone.set_name ("Violins");
    zone.alloc_wave (1, 4000, true);
    // Two cue points, at samples 0 and 2000 of 4000, divide the wave into two slices, which is why
    // two notes are expected in the MIDI file.
    zone.num_cues = 2;
    zone.cue_pos[0] = 0;
    zone.cue_pos[1] = 2000;

    // The program save suggests Strings.zkp in the data directory.
    TestModal::Driver driver;
    // A full path overrides the folder the dialog opened in, so the suggestion can point at the
    // data directory while the file goes to the test folder.
    driver.then (TestModal::chooseFile (folder.getChildFile ("Strings.zkp").getFullPathName(),
                                        [&] (juce::FileChooserDialogBox& box, juce::FileBrowserComponent& browser)
                                        {
                                            CHECK (box.getName() == "Save Program");
                                            CHECK (browser.getSelectedFile (0)
                                                   == k.getApplicationDataDirectory().getChildFile ("Strings.zkp"));
                                        }));
    d.editor->showProgramSaveDialog (5);
    CHECK (folder.getChildFile ("Strings.zkp").existsAsFile());

    // slices.txt becomes slices.mid, replacing the old file: 960 ticks per quarter, a note a slice.
    const auto mid = folder.getChildFile ("slices.mid");
    // An older file under the final name shows that the export replaces it. Had the text been left
    // in place, midicsv could not read the file as MIDI.
    REQUIRE (mid.replaceWithText ("old"));
    driver.then (TestModal::chooseFile (folder.getChildFile ("slices.txt").getFullPathName()));
    d.editor->showExportMidiFileFromSlicesDialog (5, 0);
    CHECK_FALSE (folder.getChildFile ("slices.txt").exists());
    const auto csv = toolOutput ({ "midicsv", mid.getFullPathName() });
    // midicsv prints the file format and the number of tracks after the word Header and the ticks
    // per quarter at the end of that line, so these two checks cover format 1 and 960 ticks.
    CHECK (csv.contains ("0, 0, Header, 1, "));
    CHECK (csv.contains (", 960\n"));
    int notes = 0;

    // A note-on with velocity 0 is a note-off by MIDI convention. The velocity is the last field
    // of the line, so lines ending in ", 0" are not counted.
    for (const auto& line : juce::StringArray::fromLines (csv))
        if (line.contains ("Note_on_c") && ! line.trim().endsWith (", 0"))
            ++notes;

    CHECK (notes == 2);

    // The SFZ export writes its WAV files beside it and remembers the folder.
    const auto sfzFolder = folder.getChildFile ("sfz");
    // The sfz folder has not been created at this point; the export has to make it.
    driver.then (TestModal::chooseFile (sfzFolder.getChildFile ("Strings.sfz").getFullPathName()));
    d.editor->showProgramExportToSfzDialog (5, 24);
    CHECK (sfzFolder.getChildFile ("Strings.sfz").existsAsFile());
    const auto wavs = sfzFolder.findChildFiles (juce::File::findFiles, false, "*.wav");
    REQUIRE (wavs.size() == 1);
    // The 24 passed to the dialog has to reach the WAV file as its bit depth, which soxi reads
    // back from the file.
    CHECK (toolOutput ({ "soxi", "-b", wavs[0].getFullPathName() }).trim() == "24");
    CHECK (k.getPropertiesFile()->getValue ("recent_SFZ") == sfzFolder.getFullPathName());
    CHECK (driver.finished());
}

TEST_CASE ("Save Bank starts in a Banks folder made for it and suggests the program's name", "[gui][dialogs]")
{
    struct Case
    {
        const char* programName;
        const char* suggested;
    };

    // The whole test case runs again for each of the three, each time with a fresh data directory,
    // so the Banks folder is missing at the start of every run.
    const auto c = GENERATE (Case { nullptr, "Untitled.zkb" }, // a new program's placeholder "---"
                             Case { "Strings", "Strings.zkb" },
                             Case { "  ", "Untitled.zkb" });
    CAPTURE (c.suggested);
    Dialogs d;
    const auto banks = TestHome::dataDirectory().getChildFile ("Banks");
    REQUIRE_FALSE (banks.exists()); // a first start

    if (c.programName != nullptr)
        d.processor->getCurrentProgramObject()->set_name (c.programName);

    // The suggestion is taken as it is.
    TestModal::Driver driver;
    driver.then (TestModal::chooseFile (c.suggested,
                                        [&] (juce::FileChooserDialogBox& box, juce::FileBrowserComponent& browser)
                                        {
                                            CHECK (box.getName() == "Save Bank");
                                            // The folder did not exist before the call, so a
                                            // browser that is rooted in it shows that it was made
                                            // before the dialog opened.
                                            CHECK (browser.getRoot() == banks);
                                            CHECK (browser.getSelectedFile (0) == banks.getChildFile (c.suggested));
                                        }));
    d.editor->showBankSaveDialog();
    CHECK (driver.finished());
    CHECK (banks.getChildFile (c.suggested).existsAsFile());
    // This file would appear if "Banks" were taken as the name of the bank instead of the folder
    // to save it in.
    CHECK_FALSE (TestHome::dataDirectory().getChildFile ("Banks.zkb").exists());
}

TEST_CASE ("Sampling with Save SFZ and no name writes the library's own folder and file", "[gui][dialogs][host]")
{
    Dialogs d;
    auto& k = *d.processor;
    REQUIRE (k.hostLoadPluginFromFile (TestPlugins::synth(), true).wasOk());

    {
        // Keeps the rendering short: the range from 60 to 72 at an interval of 12 holds two keys,
        // each with a brief note and tail. The empty library folder selects the default place, and
        // the instrument stays loaded, so the test frees it at the end.
        KesmoHostOptions options;
        options.readFromPropertiesFile (k.getPropertiesFile());
        options.noteMin = 60;
        options.noteMax = 72;
        options.noteInterval = 12;
        options.tempoSync = 0;
        options.duration = 0.05;
        options.tail = 0.01;
        options.crossfadeLoop = false;
        options.saveSfz = true;
        options.libraryFolder = {};
        options.unloadPlugin = false;
        options.saveToPropertiesFile (k.getPropertiesFile());
    }

    TestModal::Driver driver;
    driver.then (onAlert ("Orvane Kesmo 2 - Sample Instrument",
                          "Ok",
                          [] (juce::AlertWindow& a)
                          {
                              CHECK (TestModal::messageOf (a).startsWith ("Sample the current preset ("));
                              auto* content = TestModal::find<KesmoHostOptionsComponent> (a);
                              REQUIRE (content != nullptr);
                              // The synchronous notification lets the content take over the empty
                              // name before the driver clicks Ok.
                              content->getNameField().setText ("", juce::sendNotificationSync);
                          }));
    // The log may already hold lines from earlier tests, so only what is written after this
    // position is searched.
    const auto offset = TestHome::logSize();
    k.setLoggingEnabled (true);
    d.editor->showHostSamplePluginDialog();
    CHECK (driver.finished());
    CHECK (TestHome::logSince (offset).contains ("Host: Sampling operation will take"));

    // The same name stands for three things here: the default library folder, the instrument's own
    // folder inside it and the file. The last two are the fallback for the empty name.
    const auto sfz =
        k.getApplicationDataDirectory().getChildFile ("Instrument Library/Instrument Library/Instrument Library.sfz");
    CHECK (sfz.existsAsFile());
    CHECK (k.getCurrentProgramObject()->num_zones >= 1);
    k.hostPluginFree();
}

TEST_CASE ("The commands open their dialogs, titled, the renames come with the next message", "[gui][dialogs]")
{
    Dialogs d;
    auto& k = *d.processor;
    k.programs[0].allocate_zones (1);
    TestModal::Driver driver;

    struct Case
    {
        int command;
        const char* title;
    };

    for (const auto& c : { Case { KesmoEditor::cmdLoadBank, "Import Bank" },
                           Case { KesmoEditor::cmdLoadProgram, "Import Program" },
                           Case { KesmoEditor::cmdSaveProgramAs, "Save Program" } })
    {
        CAPTURE (c.title);
        driver.then (TestModal::chooseFile ({},
                                            [&] (juce::FileChooserDialogBox& box, juce::FileBrowserComponent&)
                                            { CHECK (box.getName() == c.title); }));
        // These commands run their dialog inside perform, so the driver must be finished as soon
        // as the call returns. The empty file name cancels each of them.
        CHECK (d.editor->perform (juce::ApplicationCommandTarget::InvocationInfo (c.command)));
        CHECK (driver.finished());
    }

    driver.then (TestModal::answer ("Ok", "Orvane Kesmo 2"));
    d.editor->perform (juce::ApplicationCommandTarget::InvocationInfo (KesmoEditor::cmdAbout));
    CHECK (driver.finished());

    // Posted: nothing opens inside perform, the dialog comes with the next message.
    driver.then (TestModal::answer ("Cancel", "Orvane Kesmo 2 - Rename Program"));
    CHECK (d.editor->perform (juce::ApplicationCommandTarget::InvocationInfo (KesmoEditor::cmdRenameProgram)));
    CHECK_FALSE (driver.finished());
    // Runs the message loop until the step is done. Without it the posted request would not be
    // delivered within the test.
    CHECK (TestModal::waitFor (driver));
}

TEST_CASE ("Names typed or read from files stay inside the chosen folders", "[gui][dialogs]")
{
    Dialogs d;
    auto& k = *d.processor;
    const auto folder = TestHome::newFolder ("names");
    TestModal::Driver driver;

    // WAV export: a new folder name is made and filled; zone names from a foreign file cannot leave it.
    auto& program = k.programs[0];
    program.allocate_zones (3);
    // The first name leads two levels up from the export folder, the second contains a path
    // separator, and the third leaves nothing to name a file by.
    const char* names[] = { "../../escape", "a/b", "" };

    for (int z = 0; z < 3; ++z)
    {
        program.pzones[z].set_name (names[z]);
        program.pzones[z].alloc_wave (1, 100, true);
    }

    const auto wavFolder = folder.getChildFile ("new folder");
    driver.then (TestModal::chooseFile (wavFolder.getFullPathName()));
    d.editor->showExportSamplesDialog (0);
    CHECK (driver.finished());
    // Each zone gives one file directly in the chosen folder, the unnamed one included. The two
    // searches after it look for files that ended up outside.
    CHECK (wavFolder.findChildFiles (juce::File::findFiles, false, "*.wav").size() == 3);
    CHECK (folder.findChildFiles (juce::File::findFiles, false, "*.wav").isEmpty());
    CHECK (TestHome::home().findChildFiles (juce::File::findFiles, false, "*.wav").isEmpty());

    // An existing file chosen: its folder receives the export.
    driver.then (TestModal::chooseFile (wavFolder.getChildFile ("ab.wav").getFullPathName()))
        .then (TestModal::answer ("Overwrite")); // the chooser's own question
    d.editor->showExportSamplesDialog (0);
    // The second export adds its three files to the three already there instead of writing over
    // them.
    CHECK (wavFolder.findChildFiles (juce::File::findFiles, false, "*.wav").size() == 6);

    // A preset typed with its extension is not given a second one.
    KesmoHostOptions options;
    const auto presets = k.getApplicationSamplingOptionsDirectory();

    // A name with the extension is kept and one without it receives it: Pads.xml stays as it is,
    // Brass becomes Brass.xml.
    for (const auto& [typed, written] :
         { std::pair<const char*, const char*> { "Pads.xml", "Pads.xml" }, { "Brass", "Brass.xml" } })
    {
        driver.then (TestModal::chooseFile (typed,
                                            [] (juce::FileChooserDialogBox& box, juce::FileBrowserComponent&)
                                            { CHECK (box.getName() == "Save Sampling Options"); }));
        d.editor->showHostOptionsSaveDialog (options);
        CHECK (presets.getChildFile (written).existsAsFile());
    }

    CHECK_FALSE (presets.getChildFile ("Pads.xml.xml").exists());

    // The library folder dialog stores the chosen folder; Cancel keeps it.
    const auto library = folder.getChildFile ("My Library");
    REQUIRE (library.createDirectory().wasOk());
    driver.then (TestModal::chooseFile (library.getFullPathName()));
    d.editor->showBLbraryDialog();
    // The chosen folder itself has to survive, since the dialog picks a place and writes nothing
    // there that could replace it.
    CHECK (library.isDirectory());
    CHECK (k.getPropertiesFile()->getValue ("library_folder") == library.getFullPathName());
    driver.then (TestModal::chooseFile ({}));
    d.editor->showBLbraryDialog();
    // The cancelled dialog must not clear the setting stored by the one before.
    CHECK (k.getPropertiesFile()->getValue ("library_folder") == library.getFullPathName());
    CHECK (driver.finished());
}

//==================================================================================================
namespace
{
juce::Colour backgroundOf (juce::Component& window)
{
    // File chooser boxes are resizable windows and carry their own background colour. Alert
    // windows are not, so theirs comes from the look and feel.
    if (auto* resizable = dynamic_cast<juce::ResizableWindow*> (&window))
        return resizable->getBackgroundColour();

    return window.findColour (juce::AlertWindow::backgroundColourId);
}

/** Measures every text of the dialog on top (an alert's message too), then closes it. */
TestModal::Driver::Step measureAndClose (const juce::String& button, TestContrast::Findings& findings)
{
    return [&findings, button] (juce::Component& modal)
    {
        // Returning false leaves the step pending, so it is tried again until a real window is the
        // modal component.
        if (dynamic_cast<juce::TopLevelWindow*> (&modal) == nullptr)
            return false;

        const auto background = backgroundOf (modal);
        TestContrast::measureTexts (modal, background, findings);

        // An alert paints its message itself and has no child component for it, so measureTexts on
        // the children is not enough. The message is measured by drawing the window with and
        // without it, and its text is saved first because hiding it sets an empty one.
        if (auto* alert = dynamic_cast<juce::AlertWindow*> (&modal))
        {
            const auto message = TestModal::messageOf (*alert);
            findings.add (alert->getName() + ": message",
                          TestContrast::measure (*alert,
                                                 alert->getLocalBounds(),
                                                 background,
                                                 [&] (bool show) { alert->setMessage (show ? message : ""); }));
        }

        CHECK (TestModal::click (modal, button));
        return true;
    };
}
} // namespace

TEST_CASE ("The dialogs' texts read at WCAG AA contrast with the built-in colours", "[gui][dialogs][contrast]")
{
    Dialogs d;
    auto& k = *d.processor;
    k.programs[0].allocate_zones (1);
    k.programs[0].pzones[0].alloc_wave (1, 1000, true);
    juce::SparseSet<int> first;
    first.addRange ({ 0, 1 });

    struct Case
    {
        const char* name;
        const char* close;
        std::function<void()> open;
    };

    const std::vector<Case> cases {
        { "rename program", "Cancel", [&] { d.editor->showProgramRenameDialog (0); } },
        { "rename zones", "Cancel", [&] { d.editor->showZoneRenameDialog (0, first); } },
        { "insert silence", "Cancel", [&] { d.editor->showInsertSilenceDialog (0, 0); } },
        { "resample", "Cancel", [&] { d.editor->showResampleZoneDialog (0, 0); } },
        { "about", "Ok", [&] { d.editor->openAboutComponent(); } },
        { "error",
          "Ok",
          [&]
          {
              // Opened directly through the processor, so the error box can be measured without
              // provoking a real failure. runModalLoop blocks until the step has clicked Ok.
              auto box = k.createMessageBoxWindow (juce::MessageBoxIconType::WarningIcon,
                                                   Kesmo::errorTitle,
                                                   "Cannot read file",
                                                   Kesmo::MessageBoxButtons::ok);
              box->runModalLoop();
          } },
        { "import bank", "Cancel", [&] { d.editor->showBankImportDialog(); } },
        { "save sampling options",
          "Cancel",
          [&]
          {
              KesmoHostOptions options;
              d.editor->showHostOptionsSaveDialog (options);
          } },
    };

    for (const auto& c : cases)
    {
        CAPTURE (c.name);
        // New findings for each dialog tie a failure to the captured name. They are declared
        // before the driver, so they outlive the step that refers to them.
        TestContrast::Findings findings;
        TestModal::Driver driver;
        driver.then (measureAndClose (c.close, findings));
        c.open();
        REQUIRE (driver.finished());
        INFO (findings.failures.joinIntoString ("\n"));
        // An empty list of failures would also result if no text had been found, so at least one
        // measurement is demanded.
        CHECK (findings.measured > 0);
        CHECK (findings.failures.isEmpty());
    }

    // The progress window of a background job, which shows while an editor is open.
    std::unique_ptr<juce::AudioProcessorEditor> active (k.createEditorIfNeeded());
    TestContrast::Findings findings;
    // Links two threads: the job waits on it in the background, and the step on the message thread
    // signals it once the window has been measured.
    juce::WaitableEvent measured;
    TestModal::Driver driver;
    driver.then (
        [&] (juce::Component& modal)
        {
            auto* alert = dynamic_cast<juce::AlertWindow*> (&modal);

            if (alert == nullptr)
                return false;

            const auto background = backgroundOf (*alert);
            TestContrast::measureTexts (*alert, background, findings);

            // The text inside the bar is drawn by the bar itself, so it is measured by switching
            // the percentage display on and off over the bar's area in the window.
            if (auto* bar = TestModal::find<juce::ProgressBar> (*alert))
                findings.add ("progress bar",
                              TestContrast::measure (*alert,
                                                     alert->getLocalArea (bar, bar->getLocalBounds()),
                                                     background,
                                                     [&] (bool show) { bar->setPercentageDisplay (show); }));

            // No button is clicked here. The signal lets the job return, and the progress window
            // goes with it.
            measured.signal();
            return true;
        });

    const auto result =
        k.runInBackground ("Saving Program",
                           [&] (juce::ThreadWithProgressWindow* window)
                           {
                               // The job may be given no window. A fixed progress of one half
                               // gives the bar a steady text while it is measured.
                               if (window != nullptr)
                                   window->setProgress (0.5);

                               // Keeps the job, and so its window, alive while the step measures.
                               // If that takes longer than 20 seconds the job fails and the result
                               // check reports it.
                               return measured.wait (20000) ? juce::Result::ok() : juce::Result::fail ("not measured");
                           });
    CHECK (result.wasOk());
    INFO (findings.failures.joinIntoString ("\n"));
    CHECK (findings.measured > 0);
    CHECK (findings.failures.isEmpty());
}

//==================================================================================================
// The plug-in choosers, driven by keys and clicks as a person makes them.
namespace
{
/** Runs xdotool with each list of arguments in turn on a thread of its own, so that the dialog's
    modal loop handles the events as they come; joined before a new run and when it goes. */
struct XdotoolRun
{
    // Destroying a std::thread that is still joinable ends the program, so the run is waited for.
    ~XdotoolRun() { join(); }

    void start (const std::vector<juce::StringArray>& runs)
    {
        // The old run is joined before the flag is cleared. In the other order its last act would
        // set the flag to true again while the new run is under way, and assigning over a joinable
        // thread would end the program.
        join();
        finished = false;
        thread = std::thread (
            [this, runs]
            {
                // The list was captured by value, as the caller's temporary is gone while the
                // thread still works through it. An entry that cannot be started is passed over.
                for (const auto& args : runs)
                {
                    juce::StringArray command { "xdotool" };
                    command.addArray (args);
                    juce::ChildProcess process;

                    if (process.start (command))
                        process.waitForProcessToFinish (60000);
                }

                // Tells that the tools have exited and their events are sent. Whether the dialog
                // has handled them is a separate question, which the steps answer by looking at
                // its state.
                finished = true;
            });
    }

    void join()
    {
        if (thread.joinable())
            thread.join();
    }

    std::thread thread;
    // Written by the run's thread and read by the dialog steps on the message thread. It starts as
    // true, so the first step is not held up by a run that did not happen.
    std::atomic<bool> finished { true };
};

/** The chooser's dialog: the modal component, or the one it is in (the path box's label is modal
    while it is edited). */
juce::Component& dialogOf (juce::Component& modal)
{
    // Looks at the parents only, so a modal component that is the dialog itself falls through to
    // the last line.
    if (auto* box = modal.findParentComponentOfClass<juce::FileChooserDialogBox>())
        return *box;

    return modal;
}

/** The chooser's file list once it lists `rows` entries, else null. */
juce::FileListComponent* listedRows (juce::Component& modal, int rows)
{
    // Gives null for any other modal component, such as an alert, and the list then stays null as
    // well, so the step using this keeps waiting.
    auto* box = dynamic_cast<juce::FileChooserDialogBox*> (&dialogOf (modal));
    auto* list = box != nullptr ? TestModal::find<juce::FileListComponent> (*box) : nullptr;

    // An exact row count guards against a folder that is still being scanned or has just been
    // changed: positions taken from a half-filled list would move as more entries arrive.
    if (list == nullptr || ! list->isShowing() || list->directoryContentsList.isStillLoading()
        || list->directoryContentsList.getNumFiles() != rows)
        return nullptr;

    // Clicks go to the row components, once the list has made them, and where the server shows
    // the dialog, once it does.
    for (int i = 0; i < rows; ++i)
        if (list->getComponentForRowNumber (i) == nullptr)
            return nullptr;

    // The list was found inside the box, so the box is not null here. The native handle is the X
    // window's id, which is asked about at the server because JUCE counts a window as showing
    // before the server has mapped it.
    auto* peer = box->getPeer();

    if (peer == nullptr
        || kesmoWindowIsViewable ((unsigned long) (juce::pointer_sized_uint) peer->getNativeHandle()) != 1)
        return nullptr;

    return list;
}

/** Where the file's row of the list is on the screen. */
juce::Point<int> rowOf (juce::FileListComponent& list, const juce::File& file)
{
    // Row numbers and positions in the contents list are the same, so the index of the file serves
    // for both.
    for (int i = 0; i < list.directoryContentsList.getNumFiles(); ++i)
        if (list.directoryContentsList.getFile (i) == file)
            return list.localAreaToGlobal (list.getRowPosition (i, true)).getCentre();

    // Records a failure and carries on, so the caller gets the screen's origin and clicks there.
    FAIL_CHECK ("no row for " << file.getFullPathName());
    return {};
}

juce::StringArray menuTexts (const juce::PopupMenu& menu)
{
    juce::StringArray texts;

    // Command items are named by their command.
    for (juce::PopupMenu::MenuItemIterator it (menu, true); it.next();)
    {
        const auto& item = it.getItem();
        texts.add (item.commandManager != nullptr ? item.commandManager->getNameOfCommand (item.itemID) : item.text);
    }

    return texts;
}

// Plays note 69 for 4096 samples and returns the peak of the first channel. The release is
// rendered for another 2048 samples, so that one call's note does not sound on into the next.
float peakOfNote (TestRender::Engine& engine)
{
    auto out = engine.render (4096, { TestRender::noteOn (0, 69) });
    engine.render (2048, { TestRender::noteOff (0, 69) });
    return TestRender::peak (out.getReadPointer (0), 0, 4096);
}

/** Clicks on a running chooser, as steps of a TestModal::Driver: each waits until the events of the
    step before are in and the list shows its rows. */
struct ChooserClicks
{
    using Step = TestModal::Driver::Step;

    void clickAt (juce::Point<int> p, int clicks = 1)
    {
        const auto x = juce::String (p.x), y = juce::String (p.y), n = juce::String (clicks);
        // With two clicks the 80 ms between them are short enough to be taken as a double click.
        // The call returns at once, and the events arrive while the modal loop runs.
        xdotool.start ({ { "mousemove", x, y, "click", "--repeat", n, "--delay", "80", "1" } });
    }

    static juce::FileBrowserComponent* browser (juce::Component& modal)
    {
        return TestModal::find<juce::FileBrowserComponent> (dialogOf (modal));
    }

    /** Acts once the list shows `rows` entries of `root`. */
    Step onList (const juce::File& root, int rows, std::function<void (juce::Component&, juce::FileListComponent&)> act)
    {
        // The step holds a pointer to this object, so the object must live as long as the driver.
        // The folder, the row count and the action are copied.
        return [this, root, rows, act] (juce::Component& modal)
        {
            auto* list = listedRows (modal, rows);

            // Holds the click back until the previous run has ended and the browser stands in the
            // expected folder. A list with the same number of rows but of another folder is not
            // accepted.
            if (! xdotool.finished || list == nullptr || browser (modal)->getRoot() != root)
                return false;

            act (modal, *list);
            return true;
        };
    }

    Step clickRow (const juce::File& file, int clicks = 1)
    {
        // The entries are counted when the step is made and not when it runs, so the folder must
        // have its final contents before clickRow is called.
        const auto root = file.getParentDirectory();
        return onList (root,
                       root.getNumberOfChildFiles (juce::File::findFilesAndDirectories),
                       [this, file, clicks] (juce::Component&, juce::FileListComponent& list)
                       { clickAt (rowOf (list, file), clicks); });
    }

    /** Clicks Open once the row's click has selected the file. */
    Step openSelected (const juce::File& file)
    {
        return [this, file] (juce::Component& modal)
        {
            // A click on Open before the selection has changed would open the previous file or
            // nothing, so the browser's own selection is the signal to go on.
            if (! xdotool.finished || browser (modal)->getSelectedFile (0) != file)
                return false;

            auto* open = TestModal::find<juce::Button> (dialogOf (modal),
                                                        [] (juce::Button& b) { return b.getButtonText() == "Open"; });
            REQUIRE (open != nullptr);
            clickAt (open->getScreenBounds().getCentre());
            return true;
        };
    }

    XdotoolRun xdotool;
};
} // namespace

TEST_CASE ("VST3 bundles load from the plug-in choosers while other folders browse or are refused",
           "[gui][dialogs][host]")
{
    REQUIRE (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr);
    TestRender::Engine engine;
    auto& k = engine.processor();
    KesmoEditor editor (&k);
    SampleEditorContentComponent content (&editor, false);
    content.setProgramAndZone (0, 0, false);

    // The choosers start in ~/.vst: the project's test instrument copied there as a bundle, a
    // folder of presets and an empty bundle.
    const auto folder = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".vst");
    // The steps below wait for exactly three entries in this folder, so anything left from before
    // would keep them waiting.
    folder.deleteRecursively();
    REQUIRE (folder.createDirectory());
    const auto synth = folder.getChildFile ("KesmoTestSynth.vst3");
    REQUIRE (TestPlugins::synth().copyDirectoryTo (synth));
    const auto presets = folder.getChildFile ("Presets");
    REQUIRE (presets.createDirectory());
    const auto empty = folder.getChildFile ("Empty.vst3");
    REQUIRE (empty.createDirectory());
    const auto zamComp = juce::File ("/usr/lib/vst3/ZamComp.vst3");
    // This effect comes from the system and not from the project, so the test stops here if it is
    // not installed.
    REQUIRE (zamComp.isDirectory());

    ChooserClicks chooser;
    // A path typed into the path box at the top, as the file name box shows only when saving.
    auto typePath = [&] (juce::Component& modal, const juce::File& path)
    {
        auto* pathBox = TestModal::find<juce::ComboBox> (dialogOf (modal));
        REQUIRE (pathBox != nullptr);
        TestXdotool::focusWindowTakingKeys();
        const auto p = pathBox->getScreenBounds().getCentre();
        chooser.xdotool.start ({ { "mousemove", juce::String (p.x), juce::String (p.y), "click", "1", "key", "ctrl+a" },
                                 { "type", "--delay", "20", path.getFullPathName() },
                                 { "key", "Return" } });
    };
    auto clickRow = [&] (const juce::File& file, int clicks = 1) { return chooser.clickRow (file, clicks); };
    auto openSelected = [&] (const juce::File& file) { return chooser.openSelected (file); };
    // The path is copied into the step, as it is used long after this call. The rest is captured
    // by reference and outlives the driver.
    auto typeInto = [&] (const juce::File& root, int rows, const juce::File& path)
    {
        return chooser.onList (
            root, rows, [&, path] (juce::Component& modal, juce::FileListComponent&) { typePath (modal, path); });
    };
    // The chooser may still be the modal component when this is first asked, so it passes over
    // anything that is not an alert. The text has to be the processor's own refusal.
    auto refusal = [] (juce::Component& modal)
    {
        auto* alert = dynamic_cast<juce::AlertWindow*> (&modal);

        if (alert == nullptr)
            return false;

        CHECK (alert->getName() == "Orvane Kesmo 2 - Error");
        CHECK (TestModal::messageOf (*alert) == "Selected plugin is invalid");
        return TestModal::click (*alert, "Ok");
    };

    TestModal::Driver driver;

    // The instrument: a double click on the folder of presets goes inside, the typed path of the
    // plug-in folder comes back; the bundle selected and opened loads.
    driver.then (clickRow (presets, 2))
        .then (typeInto (presets, 0, folder))
        .then (clickRow (synth))
        .then (openSelected (synth));
    // Blocks through all the queued steps and returns when the chooser has closed, so the instance
    // can be checked at once.
    editor.showHostLoadPluginDialog();
    CHECK (driver.finished());
    REQUIRE (k.hostGetPluginInstance() != nullptr);
    CHECK (k.hostGetPluginInstance()->getName() == "KesmoTestSynth");
    // The list stores the bundle's folder, even though a bundle is a directory and not a single
    // file.
    CHECK (k.getRecentPluginFileList().getFile (0) == synth);
    k.hostClosePluginEditor();

    // The effect: ZamComp's bundle by its typed path.
    driver.then (typeInto (folder, 3, zamComp));
    editor.showHostLoadEffectDialog();
    CHECK (driver.finished());
    REQUIRE (k.hostGetEffectInstance() != nullptr);
    CHECK (k.hostGetEffectInstance()->getName() == "ZamComp");
    k.hostCloseEffectEditor();
    // The note must still be heard with both slots filled.
    CHECK (peakOfNote (engine) > 0.05f);

    // Both show in the Sampling menu.
    auto texts = menuTexts (content.getMenuForIndex (7, "Sampling"));
    CAPTURE (texts.joinIntoString (" | "));
    CHECK (texts.contains ("Open Effect Editor"));
    CHECK (texts.contains ("Unload Effect"));
    CHECK (texts.contains ("KesmoTestSynth.vst3"));

    // Refused with the processor's text, the slots keeping what they held: an empty bundle
    // double-clicked.
    driver.then (clickRow (empty, 2)).then (refusal);
    editor.showHostLoadEffectDialog();
    CHECK (driver.finished());
    REQUIRE (k.hostGetPluginInstance() != nullptr);
    CHECK (k.hostGetPluginInstance()->getName() == "KesmoTestSynth");
    REQUIRE (k.hostGetEffectInstance() != nullptr);
    CHECK (k.hostGetEffectInstance()->getName() == "ZamComp");

    // The shared object inside a bundle loads as its bundle; the recent instrument loads again.
    k.hostPluginFree();
    // The binary lies three levels inside the bundle, in the subfolder for 64-bit Linux that the
    // VST3 bundle layout prescribes.
    const auto binary = synth.getChildFile ("Contents/x86_64-linux/KesmoTestSynth.so");
    driver.then (typeInto (folder, 3, binary.getParentDirectory()))
        .then (clickRow (binary))
        .then (openSelected (binary));
    editor.showHostLoadPluginDialog();
    CHECK (driver.finished());
    REQUIRE (k.hostGetPluginInstance() != nullptr);
    CHECK (k.getRecentPluginFileList().getFile (0) == synth);
    // The instrument was loaded once by its bundle and once by the binary inside it. One entry
    // shows that both count as the same plug-in.
    CHECK (k.getRecentPluginFileList().getNumFiles() == 1);

    k.hostPluginFree();
    texts = menuTexts (content.getMenuForIndex (7, "Sampling"));
    CHECK_FALSE (texts.contains ("Unload Instrument"));

    // Built again after the instrument was freed. The copy is kept in a local because the iterator
    // walks it while the selected item loads the plug-in.
    const auto sampling = content.getMenuForIndex (7, "Sampling");

    for (juce::PopupMenu::MenuItemIterator it (sampling, true); it.next();)
        if (it.getItem().text == "KesmoTestSynth.vst3")
            content.menuItemSelected (it.getItem().itemID, 0);

    REQUIRE (k.hostGetPluginInstance() != nullptr);
    CHECK (k.hostGetPluginInstance()->getName() == "KesmoTestSynth");
    k.hostClosePluginEditor();
    CHECK (peakOfNote (engine) > 0.05f);
    k.hostPluginFree();
}

namespace
{
/** The item of an open popup menu with that text, or null. */
juce::Component* findMenuItem (const juce::String& text)
{
    auto& desktop = juce::Desktop::getInstance();

    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* window = desktop.getComponent (i); window->isVisible())
            for (auto* item : window->getChildren())
                if (auto* handler = item->getAccessibilityHandler();
                    handler != nullptr && handler->getRole() == juce::AccessibilityRole::menuItem
                    && handler->getTitle() == text)
                    return item;

    return nullptr;
}

/** Opens the menu of the menu bar by a click on its name and clicks the item. */
void chooseFromMenuBar (juce::MenuBarComponent& bar, const juce::String& menu, const juce::String& text)
{
    // The names in the bar are found through their accessibility titles. The bar itself is left
    // out, so the search cannot end on the container.
    auto* name =
        TestModal::find<juce::Component> (bar,
                                          [&] (juce::Component& c)
                                          {
                                              auto* handler = c.getAccessibilityHandler();
                                              return &c != &bar && handler != nullptr && handler->getTitle() == menu;
                                          });
    REQUIRE (name != nullptr);
    TestXdotool::movePointer (name->getScreenBounds().getCentre());
    TestXdotool::xdotool ({ "click", "1" });
    juce::Component* item = nullptr;
    // The predicate stores the item it finds, so the pointer is set as soon as the wait succeeds
    // and is used at once, while the menu is open.
    REQUIRE (TestHome::runMessageLoopUntil ([&] { return (item = findMenuItem (text)) != nullptr; }));
    TestXdotool::clickMenuItem (*item, juce::Time::getMillisecondCounterHiRes());
}

// False for a missing window and for one without a native peer, so it can be polled before the
// plug-in's editor exists.
bool isViewable (juce::Component* window)
{
    auto* peer = window != nullptr ? window->getPeer() : nullptr;
    return peer != nullptr
           && kesmoWindowIsViewable ((unsigned long) (juce::pointer_sized_uint) peer->getNativeHandle()) == 1;
}
} // namespace

TEST_CASE ("An instrument loaded from the sample editor's menu over one whose editor is open, then unloaded",
           "[gui][host][hostloads]")
{
    TestWindowCapture::requireDisplay();
    // The log is read from this position at the end, so an older crash line cannot fail the test.
    const auto logStart = TestHome::logSize();
    TestRender::Engine engine;
    auto& k = engine.processor();
    KesmoEditor editor (&k);
    TestWindowCapture::showInFront (editor);

    // The choosers start in ~/.vst: the test instrument, whose editor opens with it, and one
    // without an editor.
    const auto folder = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".vst");
    // clickRow counts the entries of this folder, so it is emptied and filled before any step is
    // made.
    folder.deleteRecursively();
    REQUIRE (folder.createDirectory());
    const auto synth = folder.getChildFile ("KesmoTestSynth.vst3");
    const auto other = folder.getChildFile ("KesmoTestMonoSynth.vst3");
    REQUIRE (TestPlugins::synth().copyDirectoryTo (synth));
    REQUIRE (TestPlugins::monoSynth().copyDirectoryTo (other));

    // EDIT opens the sample editor with its menu bar.
    TestWindowCapture::movePointerTo (*editor.getPerformancePage()->getControls().edit);
    TestXdotool::xdotool ({ "click", "1" });
    REQUIRE (TestHome::runMessageLoopUntil ([&] { return editor.isSampleEditorOpen(); }));
    auto* bar = editor.getSampleEditorMenuBar();
    REQUIRE (bar != nullptr);
    REQUIRE (TestHome::runMessageLoopUntil ([&] { return bar->isShowing(); }));

    ChooserClicks chooser;
    // Loads a bundle through the menu as a user does. The driver exists before the menu is
    // clicked, because the chooser opens while messages are being processed. The wait then covers
    // the load too, which may finish after the chooser has closed.
    auto load = [&] (const juce::File& bundle, bool doubleClick)
    {
        TestModal::Driver driver;

        if (doubleClick)
            driver.then (chooser.clickRow (bundle, 2));
        else
            driver.then (chooser.clickRow (bundle)).then (chooser.openSelected (bundle));

        chooseFromMenuBar (*bar, "Sampling", "Load Instrument...");
        REQUIRE (TestHome::runMessageLoopUntil (
            [&]
            {
                auto* instance = k.hostGetPluginInstance();
                // Comparing the name is necessary because another instrument may still be in the
                // slot, and an instance that is merely not null would end the wait too early.
                return driver.finished() && instance != nullptr
                       && instance->getName() == bundle.getFileNameWithoutExtension();
            }));
    };

    // Twenty rounds, the first ten with a double click on the row and the other ten with a click
    // and the Open button, as the two close the chooser in different ways.
    for (int i = 0; i < 20; ++i)
    {
        const bool doubleClick = i < 10;
        CAPTURE (i, doubleClick);

        load (synth, doubleClick);
        // The first instrument's editor must really be on the screen, so that the next load has an
        // open window to take down.
        REQUIRE (TestHome::runMessageLoopUntil ([&] { return isViewable (k.getHost().instrument.window.get()); }));

        // Loaded over it: the chooser's modal loop has returned, its window goes.
        load (other, doubleClick);
        // The second instrument has no editor, so a window that remained would belong to the one
        // just replaced.
        CHECK (k.getHost().instrument.window == nullptr);
        CHECK (peakOfNote (engine) > 0.5f);

        chooseFromMenuBar (*bar, "Sampling", "Unload Instrument");
        // Each round ends with an empty slot, so the next one starts from the same state as the
        // first.
        REQUIRE (TestHome::runMessageLoopUntil ([&] { return k.hostGetPluginInstance() == nullptr; }));
    }

    CHECK_FALSE (TestHome::logSince (logStart).contains ("Crash detected"));
    editor.removeFromDesktop();
}

TEST_CASE ("A closed chooser or alert or rename dialog leaves no picture of itself on the editor", "[gui][dialogs]")
{
    Dialogs d;
    auto& editor = *d.editor;
    d.processor->programs[0].allocate_zones (2);
    TestWindowCapture::showInFront (editor);

    // In the middle of the screen, where the dialogs open.
    const auto screen = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
    // With both centred the dialog covers part of the editor, and that part is what the test looks
    // at.
    editor.setCentrePosition (screen.getCentre());
    TestXdotool::settle();

    struct Case
    {
        const char* name;
        std::function<void()> open;
        juce::String button;
    };

    const Case cases[] = {
        { "chooser", [&] { editor.showProgramImportDialog (0); }, "Cancel" },
        { "alert", [&] { editor.showZoneDeleteDialog (0, 1); }, "Cancel" },
        { "rename", [&] { editor.showProgramRenameDialog (0); }, "Cancel" },
    };

    for (const auto& c : cases)
    {
        CAPTURE (c.name);
        // Filled in by the step while the dialog is open and read after it has closed, as the
        // dialog's bounds can no longer be asked for then.
        juce::Rectangle<int> covered;
        TestModal::Driver driver;
        driver.then (
            [&] (juce::Component& modal)
            {
                // Answered once the server shows it over the editor.
                covered =
                    editor.getLocalArea (nullptr, modal.getScreenBounds()).getIntersection (editor.getLocalBounds());

                // At least half of the covered area must differ from the editor's own drawing.
                // Answering earlier could close the dialog before it was visible, and the check
                // afterwards would prove nothing.
                if (covered.getWidth() < 100 || TestWindowCapture::shareUnlikeOwnRendering (editor, covered) < 0.5)
                    return false;

                return TestModal::click (modal, c.button);
            });
        c.open();
        REQUIRE (driver.finished());

        // No pointer moves: the editor shows its own picture again within half a second.
        const auto closed = juce::Time::getMillisecondCounterHiRes();
        // Less than one per cent of the area may still differ. The pointer is left alone, because
        // moving it could cause a repaint that hides a stale picture.
        CHECK (TestHome::runMessageLoopUntil (
            [&] { return TestWindowCapture::shareUnlikeOwnRendering (editor, covered) < 0.01; }, 0.5));
        CAPTURE (juce::Time::getMillisecondCounterHiRes() - closed);
    }

    editor.removeFromDesktop();
}

TEST_CASE ("At 200 % every column of a chooser's file row is shown whole inside the dialog", "[gui][dialogs]")
{
    Dialogs d (2.0f);
    const auto folder = d.processor->getApplicationDataDirectory();
    // One file with a known name and size is enough to fill every column of a row.
    REQUIRE (folder.getChildFile ("Strings.zkp").replaceWithText ("program"));
    TestModal::Driver driver;
    driver.then (
        [&] (juce::Component& modal)
        {
            auto* box = dynamic_cast<juce::FileChooserDialogBox*> (&modal);
            auto* list = box != nullptr ? TestModal::find<juce::FileListComponent> (*box) : nullptr;

            // Returning false here or further down makes the driver ask again, and the rows are
            // then collected from the start, so no check sees a half-drawn list.
            if (list == nullptr || ! list->isShowing() || list->directoryContentsList.isStillLoading())
                return false;

            // The file rows once each has been given its file and painted its text.
            struct Row
            {
                juce::String text;
                juce::Component* component;
                juce::Array<juce::Rectangle<float>> glyphs;
            };
            std::vector<Row> rows;

            for (int i = 0; i < list->directoryContentsList.getNumFiles(); ++i)
            {
                juce::DirectoryContentsList::FileInfo info;
                REQUIRE (list->directoryContentsList.getFileInfo (i, info));
                auto* row = list->getComponentForRowNumber (i);

                // The text built below holds a size and a date, which fits file rows, so folders
                // are left out of the comparison.
                if (info.isDirectory)
                    continue;

                if (row == nullptr)
                    return false;

                // Joins name, size and date in the order in which the row draws them, so that the
                // length can be compared with the number of glyphs.
                rows.push_back ({ info.filename + juce::File::descriptionOfSizeInBytes (info.fileSize)
                                      + info.modificationTime.formatted ("%d %b '%y %H:%M"),
                                  row,
                                  TestTextFit::glyphsOf (*row) });

                // No glyphs means that the row has not been given its text yet, so the step waits
                // instead of failing.
                if (rows.back().glyphs.isEmpty())
                    return false;
            }

            CHECK (box->getName() == "Import Program");
            CHECK (box->getBounds().getWidth() == KesmoFileChooser::getDialogSize (*d.editor).x);
            CHECK_FALSE (rows.empty());

            // Name, size and date drawn in full: one glyph for each of their visible characters (a
            // column too narrow drops characters for an ellipsis), every one inside the dialog.
            for (const auto& row : rows)
            {
                CAPTURE (row.text);
                // Blanks leave no ink and are taken out of the expected text. A shortened column
                // would have fewer glyphs than the text has characters.
                CHECK (row.glyphs.size() == row.text.removeCharacters (" ").length());

                // Each glyph is moved from the row's coordinates into those of the dialog, so text
                // that runs past the dialog's edge is noticed although it lies inside its row.
                for (const auto& ink : row.glyphs)
                    CHECK (box->getLocalBounds().toFloat().contains (
                        box->getLocalArea (row.component, ink.getSmallestIntegerContainer()).toFloat()));
            }

            return TestModal::click (*box, "Cancel");
        });
    d.editor->showProgramImportDialog (0);
    CHECK (driver.finished());
}

//==================================================================================================
// The choosers from the keyboard alone, and what the plug-in choosers hand on.
namespace
{
/** A step that waits until the chooser lists `rows` entries of `root` on the screen and the keys
    sent before are in, then gives the dialog the keyboard focus and types the keys. */
TestModal::Driver::Step
typeOnList (XdotoolRun& xdotool, const juce::File& root, int rows, const juce::StringArray& keys)
{
    // The runner is held by reference and must outlive the driver. The key list is copied.
    return [&xdotool, root, rows, keys] (juce::Component& modal)
    {
        auto* browser = TestModal::find<juce::FileBrowserComponent> (dialogOf (modal));

        if (! xdotool.finished || browser == nullptr || browser->getRoot() != root
            || listedRows (modal, rows) == nullptr)
            return false;

        // The keys go to whichever window the server has focused, so the focus is settled before
        // the run starts.
        TestXdotool::focusWindowTakingKeys();
        juce::StringArray args { "key", "--delay", "60" };
        args.addArray (keys);
        xdotool.start ({ args });
        return true;
    };
}

/** The last step of a driver whose dialog closes by itself after the keys: it finds nothing to act
    on, so a dialog that stays fails the test when the driver's patience ends, and is closed. */
bool closesByItself (juce::Component&)
{
    return false;
}
} // namespace

TEST_CASE ("The choosers open, save and cancel from the keyboard alone", "[gui][chooser]")
{
    const auto folder = TestHome::newFolder ("two samples");
    const auto a = TestSox::sine (folder.getChildFile ("a.wav"));
    const auto b = TestSox::sine (folder.getChildFile ("b.wav"));

    struct Case
    {
        const char* name;
        juce::StringArray keys;
        juce::File imported;
    };

    // The list holds a.wav and b.wav. Two presses of Down reach the second, a typed b selects it
    // and Up goes back to the first. An empty file stands for nothing imported.
    const Case cases[] = {
        { "arrows", { "Down", "Down", "Return" }, b },
        { "typed name", { "b", "period", "w", "a", "v", "Return" }, b },
        { "typed start, then up", { "b", "Up", "Return" }, a },
        { "escape", { "Down", "Escape" }, {} },
    };

    for (const auto& c : cases)
    {
        CAPTURE (c.name);
        Dialogs d;
        auto& k = *d.processor;
        // Makes the chooser start in the folder of the two samples, which typeOnList waits for.
        k.getRecentSampleFileList().addFile (a);
        // Declared before the driver, so it outlives the steps that refer to it. It is joined at
        // the end of each round, so no key is sent into the next one.
        XdotoolRun xdotool;
        TestModal::Driver driver (20.0);
        driver.then (typeOnList (xdotool, folder, 2, c.keys)).then (closesByItself);
        d.editor->showImportSamplesDialog (0);
        // Only the step that types can complete. A count of one means that the keys were sent and
        // that the dialog then closed without help.
        CHECK (driver.done() == 1);

        // An empty file does not exist, so the Escape case expects no zone and the other three
        // expect one.
        CHECK (k.programs[0].num_zones == (c.imported.exists() ? 1 : 0));

        if (k.programs[0].num_zones == 1)
            CHECK (juce::String::fromUTF8 (k.programs[0].pzones[0].path) == c.imported.getFullPathName());
    }

    // Saving, the name box has the keys: the suggested name goes as the first key comes, and
    // Escape from the box cancels.
    Dialogs d;
    const auto presets = TestHome::newFolder ("presets");
    KesmoFileChooser chooser (d.editor.get(), "Save Sampling Options", presets, "*.xml");

    for (const auto& keys : { juce::StringArray { "P", "a", "d", "s", "Return" }, juce::StringArray { "Escape" } })
    {
        const auto saving = keys.contains ("Return");
        CAPTURE (saving);
        XdotoolRun xdotool;
        TestModal::Driver driver (20.0);
        // Zero rows is right in both rounds: the chooser returns a name and writes no file, so the
        // folder stays empty.
        driver.then (typeOnList (xdotool, presets, 0, keys)).then (closesByItself);
        CHECK (chooser.browseForFileToSave (true, nullptr, "Untitled.xml") == saving);
        CHECK (driver.done() == 1);
        // The name comes back as typed, without the extension of the filter. After Escape the
        // result is an empty file, whose path is an empty string.
        CHECK (chooser.getResult().getFullPathName()
               == (saving ? presets.getChildFile ("Pads").getFullPathName() : juce::String()));
    }
}

TEST_CASE ("The plug-in choosers hand on a typed file and never a folder that is not a bundle", "[gui][dialogs][host]")
{
    REQUIRE (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr);
    TestRender::Engine engine;
    auto& k = engine.processor();
    KesmoEditor editor (&k);
    const auto folder = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".vst");
    folder.deleteRecursively();
    const auto presets = folder.getChildFile ("Presets");
    // Creates the missing parent as well, so Presets is the only entry in the plug-in folder and
    // the steps can wait for one row.
    REQUIRE (presets.createDirectory());
    const juce::File kars ("/usr/lib/vst/Kars-vst.so");
    // This instrument too belongs to the system, so the test stops here without it.
    REQUIRE (kars.existsAsFile());

    XdotoolRun xdotool;
    auto openButton = [] (juce::Component& modal)
    {
        return TestModal::find<juce::Button> (dialogOf (modal),
                                              [] (juce::Button& b) { return b.getButtonText() == "Open"; });
    };

    // Nothing selected, then the folder of presets: Open is disabled, a click on it hands nothing
    // on, and Escape closes the chooser.
    {
        TestModal::Driver driver (20.0);
        driver
            .then (
                [&] (juce::Component& modal)
                {
                    // The button is looked up again in each step and not kept, as it belongs to a
                    // dialog that does not outlive the call below.
                    auto* open = openButton (modal);

                    if (listedRows (modal, 1) == nullptr || open == nullptr)
                        return false;

                    CHECK_FALSE (open->isEnabled());
                    TestXdotool::focusWindowTakingKeys();
                    const auto p = open->getScreenBounds().getCentre();
                    // The click comes first and Down second: if the disabled button had let the
                    // click through, the chooser would close and the second step would not see the
                    // folder highlighted.
                    xdotool.start (
                        { { "mousemove", juce::String (p.x), juce::String (p.y), "click", "1" }, { "key", "Down" } });
                    return true;
                })
            .then (
                [&] (juce::Component& modal)
                {
                    auto* browser = TestModal::find<juce::FileBrowserComponent> (dialogOf (modal));

                    // A highlighted folder is not a chosen file, so the browser is asked for the
                    // highlighted row. It shows that Down has arrived before the button is checked
                    // again.
                    if (! xdotool.finished || browser == nullptr || browser->getHighlightedFile() != presets)
                        return false;

                    CHECK_FALSE (openButton (modal)->isEnabled());
                    xdotool.start ({ { "key", "Escape" } });
                    return true;
                })
            .then (closesByItself);
        editor.showHostLoadPluginDialog();
        // Both active steps ran, and after Escape the dialog closed without being answered by the
        // driver.
        CHECK (driver.done() == 2);
        CHECK (k.hostGetPluginInstance() == nullptr);
    }

    // Kars's shared object typed into the path box loads that plug-in, and only it.
    {
        TestModal::Driver driver (20.0);
        driver
            .then (
                [&] (juce::Component& modal)
                {
                    auto* pathBox = TestModal::find<juce::ComboBox> (dialogOf (modal));

                    // One row shows that the list is ready before the box is used, although the
                    // typed path leads to another folder.
                    if (listedRows (modal, 1) == nullptr || pathBox == nullptr)
                        return false;

                    TestXdotool::focusWindowTakingKeys();
                    const auto p = pathBox->getScreenBounds().getCentre();
                    xdotool.start (
                        { { "mousemove", juce::String (p.x), juce::String (p.y), "click", "1", "key", "ctrl+a" },
                          { "type", "--delay", "20", kars.getFullPathName() },
                          { "key", "Return" } });
                    return true;
                })
            .then (closesByItself);
        editor.showHostLoadPluginDialog();
        CHECK (driver.done() == 1);
    }

    REQUIRE (k.hostGetPluginInstance() != nullptr);
    CHECK (k.hostGetPluginInstance()->getName() == "Kars");
    CHECK (k.getRecentPluginFileList().getFile (0) == kars);
    // The cancelled chooser added nothing to the recent files, so the typed plug-in is the single
    // entry.
    CHECK (k.getRecentPluginFileList().getNumFiles() == 1);
    // The editor window is closed before the plug-in that it belongs to is freed.
    k.hostClosePluginEditor();
    k.hostPluginFree();
}
