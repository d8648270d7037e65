// The editor window without a display: layout and resizers at several scales, the embedded sample
// editor with its stored size, the command table with its keys, and the menus walked as built.
#include <catch2/catch.hpp>

#include "Kesmo.h"
#include "KesmoComponents.h"
#include "KesmoEditor.h"
#include "KesmoHostOptions.h"
#include "KesmoLookAndFeel.h"
#include "KesmoPrograms.h"
#include "PerformanceEditorComponent.h"
#include "SampleEditorContentComponent.h"
#include "TestHome.h"

#include <map>

namespace
{
/** An editor whose menus answer from a script and whose boxes are recorded instead of shown. */
struct TestEditor : public KesmoEditor
{
    using KesmoEditor::KesmoEditor;

    // Keeps a copy of the menu, because the reference may be to a local of the caller that is gone
    // when the test looks at it.
    int showPopupMenu (juce::PopupMenu& menu, juce::Component*) override
    {
        shown = true;
        lastMenu = std::make_unique<juce::PopupMenu> (menu);
        return answer;
    }

    // Records the title before answering, so a question counts as asked even when the answer is
    // Cancel.
    bool askAreYouSure (const juce::String& title) override
    {
        questions.add (title);
        return sure;
    }
    // Successful results may arrive here too and are passed over, so failures holds error messages
    // alone.
    void reportFailure (const juce::Result& r) override
    {
        if (r.failed())
            failures.add (r.getErrorMessage());
    }

    // Overridden at perform, below the key mappings, so a key press still goes through the real
    // lookup before it is recorded. The two ids are the commands that share Ctrl+Shift+O.
    bool perform (const InvocationInfo& info) override
    {
        // The exports open choosers: record that they ran instead.
        if (info.commandID == cmdExportProgramSfz16 || info.commandID == cmdExportZonesWav)
        {
            exports.add (info.commandID);
            return true;
        }

        // Other commands run for real, so tests can check their effect on the processor.
        return KesmoEditor::perform (info);
    }

    // 0 is what a JUCE menu returns when it is dismissed, so by default a shown menu chooses
    // nothing.
    int answer = 0;
    bool shown = false, sure = false;
    // Null until showPopupMenu has run once.
    std::unique_ptr<juce::PopupMenu> lastMenu;
    juce::StringArray questions, failures;
    juce::Array<int> exports;
};

struct Fixture
{
    // The order matters: the data directory is renewed before the processor starts, and scale and
    // zones are set before the editor is built, since its constructor takes its size from the
    // scale. Without zones the current zone is -1, meaning none.
    explicit Fixture (float scale = 1.0f, int zones = 0)
    {
        TestHome::freshDataDirectory();
        processor = std::make_unique<Kesmo>();
        processor->setGuiScaleFactor (scale);
        program().allocate_zones (zones);
        processor->setCurrentZone (zones > 0 ? 0 : -1);
        editor = std::make_unique<TestEditor> (processor.get());
    }

    // Looks up the current program at each call, so after a program change it returns another one.
    KESMO_PROGRAM& program() { return processor->programs[processor->currentProgram]; }

    // Declared before the editor, which holds a plain pointer to it: members are destroyed in
    // reverse order, so the editor goes first.
    std::unique_ptr<Kesmo> processor;
    std::unique_ptr<TestEditor> editor;
};

/** One item of a built menu, with the path of submenu names that leads to it. */
struct Item
{
    // For example "Options.../Panic": the names are joined by a slash, and an item of the top
    // level has no prefix.
    juce::String path;
    int id;
    bool enabled, ticked;
};

// Goes through the menu depth first and adds the items that can be chosen. A submenu adds its name
// to the paths but is no entry itself, so an empty one leaves no trace; topLevelOf is there for
// that.
void walk (const juce::PopupMenu& menu, const juce::String& prefix, std::vector<Item>& out)
{
    // The iterator stands before the first item until next() is called, so the loop advances in
    // its condition.
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();

        if (item.isSeparator || item.isSectionHeader)
            continue;

        const auto path = prefix + item.text;

        if (item.subMenu != nullptr)
            walk (*item.subMenu, path + "/", out);
        else
            out.push_back ({ path, item.itemID, item.isEnabled, item.isTicked });
    }
}

std::vector<Item> itemsOf (const juce::PopupMenu& menu)
{
    std::vector<Item> items;
    walk (menu, {}, items);
    return items;
}

// Returns the first item with exactly this path, or null. The pointer leads into the vector, so it
// must not be used after the vector is changed or gone.
const Item* find (const std::vector<Item>& items, const juce::String& path)
{
    for (auto& item : items)
        if (item.path == path)
            return &item;

    return nullptr;
}

/** The texts of the menu's own items and submenus, separators left out. */
juce::StringArray topLevelOf (const juce::PopupMenu& menu)
{
    // Does not descend, so a submenu counts as one text even when it is empty.
    juce::StringArray texts;

    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        if (! it.getItem().isSeparator)
            texts.add (it.getItem().text);

    return texts;
}

// Keeps the menu's order, so the result can be compared with a fixed list.
juce::StringArray tickedOf (const std::vector<Item>& items)
{
    juce::StringArray ticked;

    for (auto& item : items)
        if (item.ticked)
            ticked.add (item.path);

    return ticked;
}

/** A short mono WAV file. */
void writeWav (const juce::File& file, int frames = 64)
{
    // Creates the folders on the way, so callers can write "A/C/c1.wav" into a new library.
    file.getParentDirectory().createDirectory();
    juce::AudioBuffer<float> buffer (1, frames);
    // A new AudioBuffer holds undefined values; cleared, the file is silence.
    buffer.clear();
    juce::WavAudioFormat wav;
    // On success the writer owns the stream. Both end with this function, which completes the WAV
    // header, so the file can be read as soon as writeWav returns.
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (new juce::FileOutputStream (file), 44100.0, 1, 16, {}, 0));
    REQUIRE (writer != nullptr);
    writer->writeFromAudioSampleBuffer (buffer, 0, frames);
}
} // namespace

//==================================================================================================
TEST_CASE ("Editor layout: the page fills the editor, the corner resizer scales, the scale follows the width",
           "[gui][editor]")
{
    struct Case
    {
        // The corner is the side of the square resizer in pixels: 0.6 x 24 = 14.4 gives 14, and
        // 2.0 x 24 gives 48.
        int width, height, corner;
    };

    // 60 %, 100 % and 200 %: roundToInt (scale x 24), with 798 / 1330 just above 0.6.
    const Case cases[] = { { 798, 396, 14 }, { 1330, 660, 24 }, { 2660, 1320, 48 } };

    Fixture f;

    for (auto& c : cases)
    {
        CAPTURE (c.width);
        // setSize calls resized() before it returns, so layout and stored scale can be checked
        // straight away.
        f.editor->setSize (c.width, c.height);
        // Exact, because the same float division is expected in the editor: the scale comes from
        // the width alone, not from the height.
        CHECK (f.processor->getGuiScaleFactor() == (float) c.width / 1330.0f);
        CHECK (f.editor->getPerformancePage()->getBounds() == juce::Rectangle<int> (0, 0, c.width, c.height));
        REQUIRE (f.editor->getCornerResizer() != nullptr);
        CHECK (f.editor->getCornerResizer()->getBounds()
               == juce::Rectangle<int> (c.width - c.corner, c.height - c.corner, c.corner, c.corner));
        CHECK (f.editor->getBorderResizer() == nullptr);
        CHECK (f.editor->isTimerRunning()); // the second layout one second later
    }

    auto& limits = f.editor->getSizeConstrainer();
    // The limits are the design size of 1330 x 660 times 0.6 and times 2.0, in pixels.
    CHECK (limits.getMinimumWidth() == 798);
    CHECK (limits.getMinimumHeight() == 396);
    CHECK (limits.getMaximumWidth() == 2660);
    CHECK (limits.getMaximumHeight() == 1320);
    // The ratio is divided in single precision and then widened. Dividing in double would give a
    // slightly different number and fail the exact comparison.
    CHECK (limits.getFixedAspectRatio() == (double) (1330.0f / 660.0f));

    // The corner switches off for the macro link editor and back on.
    f.editor->disableResizingComponents();
    // Switched off, the resizer still exists; a pointer to it stays valid.
    CHECK_FALSE (f.editor->getCornerResizer()->isEnabled());
    f.editor->enableResizingComponents();
    CHECK (f.editor->getCornerResizer()->isEnabled());

    // The main menu's presets resize the editor; the resize stores the scale.
    for (int i = 0; i < 5; ++i)
    {
        // The five preset ids follow one another from menuScaling60, in the order of the expected
        // scales.
        f.editor->applyMainMenuResult (KesmoEditor::menuScaling60 + i);
        const float expected[] = { 0.6f, 0.8f, 1.0f, 1.5f, 2.0f };
        // The scale is worked out again from the whole-pixel width, such as 1064 / 1330 for 80 %,
        // so it may differ from the preset in the last digits.
        CHECK (f.editor->getScaleFactor() == Approx (expected[i]).margin (1.0e-6));
    }
}

TEST_CASE ("Embedded sample editor: stored size, layout, free resizing and closing", "[gui][editor]")
{
    struct Case
    {
        const char* state;
        // The size expected after opening, in pixels.
        int width, height; // 0: the editor keeps its size
    };

    // The state is four whole numbers separated by white space, of which the last two are width
    // and height. Too few or too many parts, a size of zero or less, a word or a number too large
    // for an int discard the whole state. A valid size outside the limits is kept but clamped: 10
    // x 10 becomes 400 x 300, and 40000 becomes 16384.
    const Case cases[] = {
        { "100 50 900 500", 900, 500 },
        { "  0\t0  1200   700 ", 1200, 700 },
        { "900 500", 0, 0 },
        { "0 0 0 500", 0, 0 },
        { "0 0 -900 500", 0, 0 },
        { "0 0 nine 500", 0, 0 },
        { "0 0 900 500 7", 0, 0 },
        { "0 0 99999999999 500", 0, 0 },
        { "0 0 10 10", 400, 300 }, // within the embedded limits
        { "0 0 40000 500", 16384, 500 },
        { "", 0, 0 },
    };

    for (auto& c : cases)
    {
        CAPTURE (c.state);
        // A new fixture for each state, as an earlier opening would leave its size in the editor.
        Fixture f (1.0f, 2);
        f.processor->setOpenEditorInWindow (false);
        // Must be set before the opening, which reads it.
        f.processor->setSampleEditorWindowState (c.state);

        f.editor->openSampleEditor();
        REQUIRE (f.editor->isSampleEditorOpen());
        REQUIRE (f.editor->getEmbeddedSampleEditor() != nullptr);
        // At scale 1.0 the size that is kept is the design size, 1330 x 660.
        const int w = c.width > 0 ? c.width : 1330, h = c.height > 0 ? c.height : 660;
        CHECK (f.editor->getWidth() == w);
        CHECK (f.editor->getHeight() == h);
        // The page's edit button shows that the sample editor is open, while the page itself is
        // hidden behind it.
        CHECK (f.editor->getPerformancePage()->getControls().edit->getToggleState());
        CHECK_FALSE (f.editor->getPerformancePage()->isVisible());
    }

    // At 200 % the difference between units and pixels shows: the stored 1500 x 900 is taken as
    // pixels and not doubled.
    Fixture f (2.0f, 2);
    f.processor->setOpenEditorInWindow (false);
    f.processor->setSampleEditorWindowState ("0 0 1500 900");
    f.editor->openSampleEditor();

    auto* content = f.editor->getEmbeddedSampleEditor();
    REQUIRE (content != nullptr);
    CHECK (content->getShownProgram() == f.processor->getCurrentProgram());
    // The fixture selected zone 0, and the sample editor opens on the processor's current zone.
    CHECK (content->getShownZone() == 0);

    const int m = f.editor->getLookAndFeel().getDefaultMenuBarHeight();
    const int bar = f.editor->transformBounds (0, 0, 0, m).getHeight();
    // The close button is 32 units wide and 2 units short of the bar at top and bottom. At 200 %
    // that is 64 pixels, so its left edge is at 1500 - 4 - 64 = 1432.
    const auto r = f.editor->transformBounds (0, 2, 32, m - 4);
    CHECK (f.editor->getSampleEditorMenuBar()->getBounds() == juce::Rectangle<int> (0, 0, 1500, bar));
    CHECK (f.editor->getSampleEditorCloseButton()->getBounds()
           == juce::Rectangle<int> (1500 - 4 - r.getWidth(), r.getY(), r.getWidth(), r.getHeight()));
    CHECK (f.editor->getSampleEditorCloseButton()->getButtonText() == "X");
    // The content leaves 4 pixels free at the right and at the bottom, where the border resizer
    // can be grasped. This margin is in pixels at any scale, while the bar's height grows with it.
    CHECK (content->getBounds() == juce::Rectangle<int> (0, bar, 1496, 900 - bar - 4));
    CHECK (f.editor->getCornerResizer() == nullptr);
    REQUIRE (f.editor->getBorderResizer() != nullptr);
    CHECK (f.editor->getBorderResizer()->getBounds() == juce::Rectangle<int> (0, 0, 1500, 900));
    CHECK (f.editor->getSizeConstrainer().getMinimumWidth() == 400);
    // An aspect ratio of 0 means a free one to JUCE's constrainer, so width and height change
    // independently here.
    CHECK (f.editor->getSizeConstrainer().getFixedAspectRatio() == 0.0);

    // Resizing while embedded leaves the GUI scale alone; opening again replaces the sample editor
    // and keeps the size to go back to.
    f.editor->setSize (1000, 700);
    // With the page's rule the scale would now be 1000 / 1330, about 0.75.
    CHECK (f.processor->getGuiScaleFactor() == 2.0f);
    f.processor->setSampleEditorWindowState ("0 0 1000 700");
    f.editor->openSampleEditor();
    CHECK (f.editor->getEmbeddedSampleEditor() != content);
    // The menu bar holds a plain pointer to its model, so it has to be moved to the new sample
    // editor when the old one is replaced.
    CHECK (f.editor->getSampleEditorMenuBar()->getModel() == f.editor->getEmbeddedSampleEditor());

    // The "X" button closes: the size is stored, the page's size comes back with the scale from it.
    f.editor->buttonClicked (f.editor->getSampleEditorCloseButton());
    CHECK_FALSE (f.editor->isSampleEditorOpen());
    CHECK (f.processor->getSampleEditorWindowState() == "0 0 1000 700");
    // This is the page's size from before the first opening, 1330 x 2. The second opening found
    // the editor at 1000 x 700 and must not have remembered that instead.
    CHECK (f.editor->getWidth() == 2660);
    CHECK (f.editor->getHeight() == 1320);
    CHECK (f.processor->getGuiScaleFactor() == 2.0f);
    CHECK (f.editor->getPerformancePage()->isVisible());
    CHECK_FALSE (f.editor->getPerformancePage()->getControls().edit->getToggleState());
    CHECK (f.editor->getCornerResizer() != nullptr);
    CHECK (f.editor->getBorderResizer() == nullptr);
}

TEST_CASE ("An editor destroyed while the sample editor is embedded stores its size, the next reopens it",
           "[gui][editor]")
{
    Fixture f (1.0f, 1);
    // Taken before logging starts, so that lines of earlier tests do not count.
    const auto offset = TestHome::logSize();
    f.processor->setLoggingEnabled (true);
    f.processor->setOpenEditorInWindow (false);
    f.processor->setSampleEditorWindowState ("0 0 900 500");
    f.editor->openSampleEditor();
    // Differs from the stored 900 x 500, so the size found later must come from the destructor.
    f.editor->setSize (1000, 600);

    f.editor.reset();
    const auto log = TestHome::logSince (offset);
    // indexOf returns -1 for a text that is not there. With saving at 0 or more, each later
    // "greater than" proves both that the line exists and that it comes in this order.
    const auto saving = log.indexOf ("Kesmo 2> Editor: Saving sample editor size to 1000 600...");
    const auto closed = log.indexOf ("Kesmo 2> Editor: Sample editor component closed...");
    CHECK (saving >= 0);
    CHECK (closed > saving);
    CHECK (log.indexOf ("Kesmo 2> Editor: Plugin gui closed...") > closed);
    // Destroying the editor is not the same as closing the sample editor: the processor still
    // counts it as open, and the next editor goes by that. Closing it with closeSampleEditor ends
    // this state.
    CHECK (f.processor->isSampleEditorOpened());
    CHECK (f.processor->getSampleEditorWindowState() == "0 0 1000 600");

    // The constructor itself opens the sample editor again, at the size stored by the one before.
    f.editor = std::make_unique<TestEditor> (f.processor.get());
    CHECK (f.editor->getEmbeddedSampleEditor() != nullptr);
    CHECK (f.editor->getWidth() == 1000);
    CHECK (f.editor->getHeight() == 600);

    // Changing the window option reopens the open sample editor in the other mode.
    f.editor->closeSampleEditor();
    f.editor->openSampleEditor();
    // The option was off, so this turns it on; the sample editor that was embedded must now be in
    // a window of its own.
    f.editor->applyMainMenuResult (KesmoEditor::menuEditorInWindow);
    CHECK (f.processor->isOpenEditorInWindow());
    CHECK (f.editor->getEmbeddedSampleEditor() == nullptr);
    CHECK (f.editor->getSampleEditorWindow() != nullptr);
    f.editor->closeSampleEditor();
    CHECK_FALSE (f.editor->isSampleEditorOpen());
}

//==================================================================================================
TEST_CASE ("Command table: ids in registration order, names, category, keys and states", "[gui][editor][commands]")
{
    struct Command
    {
        int id;
        const char* name;
        // The key as JUCE describes it in words; empty for a command without one.
        const char* key;
        // True when the command is off in a program without zones.
        bool needsZones;
    };

    // The rows stand in the order in which getAllCommands returns the ids, which is not their
    // numeric order: 0x4210 comes before 0x4208, and 0x4211 is last. A new command needs its row
    // at the same place.
    const Command table[] = {
        { 0x4000, "Load Bank...", "", false },
        { 0x4001, "Save Bank As...", "", false },
        { 0x4002, "Reset Bank", "", false },
        { 0x4100, "Load Program...", "ctrl + shift + Q", false },
        { 0x4101, "Save Program As...", "ctrl + shift + S", false },
        { 0x4102, "Reset Program", "ctrl + shift + K", false },
        { 0x4103, "Rename Program", "ctrl + shift + R", false },
        { 0x4104, "Export Program to 16bit SFZ...", "ctrl + shift + O", false },
        { 0x4105, "Export Program to 24bit SFZ...", "", false },
        { 0x4106, "Select Previous Program", "ctrl + shift + cursor left", false },
        { 0x4107, "Select Next Program", "ctrl + shift + cursor right", false },
        { 0x4200, "Load Sample...", "shift + Q", false },
        { 0x4201, "Replace Sample...", "", true },
        { 0x4202, "Add New Zone", "ctrl + N", false },
        { 0x4203, "Rename Zone", "ctrl + R", true },
        { 0x4204, "Duplicate Zone", "ctrl + D", true },
        { 0x4205, "Delete Zone", "ctrl + K", true },
        { 0x4206, "Delete All Zones", "ctrl + J", true },
        { 0x4207, "Export Zones to WAV...", "ctrl + shift + O", false },
        { 0x4210, "Export Selected Sample to WAV...", "ctrl + O", false },
        { 0x4208, "Select Previous Zone", "ctrl + cursor left", true },
        { 0x4209, "Select Next Zone", "ctrl + cursor right", true },
        { 0x4800, "Check Updates...", "F2", false },
        { 0x4900, "About Kesmo 2...", "F1", false },
        { 0x4901, "Panic", "escape", false },
        { 0x4902, "Select Library folder location", "", false },
        { 0x4903, "Select Samples folder location", "", false },
        { 0x4211, "Change Zone by MIDI Note", "", false },
    };

    Fixture f;
    juce::Array<juce::CommandID> ids;
    f.editor->getAllCommands (ids);
    // Has to hold before the loop, which uses one index for both lists.
    REQUIRE (ids.size() == (int) std::size (table));

    auto& manager = f.processor->getApplicationCommandManager();

    for (int i = 0; i < ids.size(); ++i)
    {
        const auto& c = table[i];
        CAPTURE (c.name);
        CHECK (ids[i] == c.id);

        juce::ApplicationCommandInfo info (c.id);
        f.editor->getCommandInfo (c.id, info);
        CHECK (info.shortName == c.name);
        CHECK (info.description.isEmpty());
        CHECK (info.categoryName == "File");
        // No flag but isDisabled may be set. That includes the tick, so the last command also
        // shows that zone selection by MIDI is off after a fresh start.
        CHECK ((info.flags & ~juce::ApplicationCommandInfo::isDisabled) == 0);
        CHECK (info.defaultKeypresses.size() == (juce::String (c.key).isEmpty() ? 0 : 1));

        if (info.defaultKeypresses.size() == 1)
            CHECK (info.defaultKeypresses[0].getTextDescription() == c.key);

        // The manager's key table holds the same key, both commands of Ctrl+Shift+O included.
        const auto keys = manager.getKeyMappings()->getKeyPressesAssignedToCommand (c.id);
        // The counts must agree, since a mapping that gives a key to one command alone would leave
        // the other without it.
        CHECK (keys.size() == info.defaultKeypresses.size());

        // Without zones, the zone commands are off; with one, everything is on.
        CHECK (((info.flags & juce::ApplicationCommandInfo::isDisabled) != 0) == c.needsZones);
        CHECK (manager.getCommandForID (c.id) != nullptr);
    }

    // Changes the program directly and notifies nobody: getCommandInfo reads the number of zones
    // at each call.
    f.program().allocate_zones (1);

    for (auto& c : table)
    {
        juce::ApplicationCommandInfo info (c.id);
        f.editor->getCommandInfo (c.id, info);
        CHECK ((info.flags & juce::ApplicationCommandInfo::isDisabled) == 0);
    }

    // Any other id leaves the info as it was; perform refuses it.
    juce::ApplicationCommandInfo other (0x420A);
    f.editor->getCommandInfo (0x420A, other);
    CHECK (other.shortName.isEmpty());
    CHECK_FALSE (f.editor->perform (juce::ApplicationCommandTarget::InvocationInfo (0x420A)));
    // Null ends the chain of targets here, so a command the editor refuses is not passed on.
    CHECK (f.editor->getNextCommandTarget() == nullptr);
    CHECK (manager.getFirstCommandTarget (0x4000) == f.editor.get());
}

TEST_CASE ("The tick of Change Zone by MIDI Note follows the option, also from the main menu",
           "[gui][editor][commands]")
{
    Fixture f;
    // Asks for the info anew at each call; an info kept from before would show the old tick.
    auto ticked = [&]
    {
        juce::ApplicationCommandInfo info (KesmoEditor::cmdChangeZoneByMidiNote);
        f.editor->getCommandInfo (KesmoEditor::cmdChangeZoneByMidiNote, info);
        return (info.flags & juce::ApplicationCommandInfo::isTicked) != 0;
    };

    // Taken from the processor and not assumed, so the test holds whichever way the option starts.
    const bool initial = f.processor->isSelectZoneByMidiEnabled();
    CHECK (ticked() == initial);
    f.editor->applyMainMenuResult (KesmoEditor::menuZoneByMidi);
    CHECK (f.processor->isSelectZoneByMidiEnabled() != initial);
    CHECK (ticked() != initial);
    // The menu and the command switch the same option, so after one of each it is back where it
    // began.
    CHECK (f.editor->perform (juce::ApplicationCommandTarget::InvocationInfo (KesmoEditor::cmdChangeZoneByMidiNote)));
    CHECK (ticked() == initial);
}

TEST_CASE ("Keys reach the commands through the key mappings", "[gui][editor][commands]")
{
    Fixture f;
    auto* keys = f.processor->getApplicationCommandManager().getKeyMappings();
    const auto ctrl = juce::ModifierKeys::ctrlModifier, shift = juce::ModifierKeys::shiftModifier;
    // Sends the key as if the editor had the focus. The result is true when a command took the
    // key, and false when none is assigned or the command is off.
    auto press = [&] (int key, int mods) { return keys->keyPressed (juce::KeyPress (key, mods, 0), f.editor.get()); };

    // Without zones the zone commands do nothing; Ctrl+N adds a zone without a question.
    for (int key : { 'k', 'j', 'd', 'r' })
        CHECK_FALSE (press (key, ctrl));
    CHECK_FALSE (press (juce::KeyPress::leftKey, ctrl));
    CHECK_FALSE (press (juce::KeyPress::rightKey, ctrl));
    CHECK (f.program().get_num_zones() == 0);

    CHECK (press ('n', ctrl));
    CHECK (f.program().get_num_zones() == 1);
    CHECK (f.editor->questions.isEmpty());

    // Ctrl+Shift+O runs the 16-bit SFZ export, never the WAV export of the zones.
    CHECK (press ('o', ctrl | shift));
    // Compares the whole list: one entry, so the second command on the key did not run after the
    // first.
    CHECK (f.editor->exports == juce::Array<int> { KesmoEditor::cmdExportProgramSfz16 });

    // The zone commands ask first; Cancel leaves the zones, Ok deletes.
    f.editor->sure = false;
    // The key counts as handled although the answer is Cancel; what matters is that the command
    // was enabled and asked.
    CHECK (press ('k', ctrl));
    CHECK (f.program().get_num_zones() == 1);
    f.editor->sure = true;
    // The number of zones goes from 1 to 2 with the copy and back to 1 with the delete that
    // follows.
    CHECK (press ('d', ctrl));
    CHECK (f.program().get_num_zones() == 2);
    CHECK (press ('k', ctrl));
    CHECK (f.program().get_num_zones() == 1);
    // The first title is the delete that was cancelled; after it come the duplicate and the delete
    // that went through.
    CHECK (f.editor->questions
           == juce::StringArray {
               "Orvane Kesmo 2 - Delete Zone", "Orvane Kesmo 2 - Duplicate Zone", "Orvane Kesmo 2 - Delete Zone" });

    // Program selection with Ctrl+Shift+arrows.
    const int program = f.processor->getCurrentProgram();
    CHECK (press (juce::KeyPress::rightKey, ctrl | shift));
    // Programs are numbered 0 to 127, and the step after 127 leads to 0.
    CHECK (f.processor->getCurrentProgram() == (program + 1) % 128);
    CHECK (press (juce::KeyPress::leftKey, ctrl | shift));
    CHECK (f.processor->getCurrentProgram() == program);
}

TEST_CASE ("While the sample editor shows, a key two of its commands share runs the first of them",
           "[gui][editor][commands]")
{
    // Hears of commands from the manager itself, since those of the sample editor do not pass
    // through TestEditor::perform. It is declared before the fixture so that it outlives it, even
    // when a REQUIRE leaves the test early.
    struct Invoked : public juce::ApplicationCommandManagerListener
    {
        void applicationCommandInvoked (const juce::ApplicationCommandTarget::InvocationInfo& info) override
        {
            ids.add (info.commandID);
        }
        // Pure virtual in JUCE, so it needs a body even though changes of the list do not matter
        // here.
        void applicationCommandListChanged() override {}

        juce::Array<int> ids;
    } invoked;

    Fixture f (1.0f, 1);
    auto& manager = f.processor->getApplicationCommandManager();
    auto* keys = manager.getKeyMappings();
    manager.addListener (&invoked);
    const auto exportKey =
        juce::KeyPress ('o', juce::ModifierKeys::ctrlModifier | juce::ModifierKeys::shiftModifier, 0);
    // These are the sample editor's own command ids, not the cmd... ids of the main editor,
    // although the key is the same.
    constexpr int sfz16 = SampleEditorContentComponent::fileExportProgramSfz16,
                  zonesWav = SampleEditorContentComponent::zoneExportZones;

    f.processor->setOpenEditorInWindow (false);

    // Opened twice: the second opening takes the keys over again from the first one's.
    for (int opening = 0; opening < 2; ++opening)
    {
        CAPTURE (opening);
        f.editor->openSampleEditor();
        auto* content = f.editor->getEmbeddedSampleEditor();
        REQUIRE (content != nullptr);

        // Both menu items show the key; a press runs the 16-bit SFZ export (no chooser without a
        // display), never the WAV export of the zones.
        CHECK (keys->getKeyPressesAssignedToCommand (sfz16).contains (exportKey));
        CHECK (keys->getKeyPressesAssignedToCommand (zonesWav).contains (exportKey));
        // Emptied on each round, so the check below sees the commands of this press alone.
        invoked.ids.clear();
        // Here the key starts from the sample editor's content, as it would with the focus there.
        CHECK (keys->keyPressed (exportKey, content));
        CHECK (invoked.ids == juce::Array<int> { sfz16 });

        // Escape belongs to "Exit..." while the sample editor shows.
        CHECK (keys->findCommandForKeyPress (juce::KeyPress (juce::KeyPress::escapeKey))
               == SampleEditorContentComponent::fileExit);
    }

    // Closed, the main editor's own rule holds again.
    f.editor->closeSampleEditor();
    CHECK (keys->keyPressed (exportKey, f.editor.get()));
    // One entry after three presses in total: the two made while the sample editor was open did
    // not reach the main editor's export.
    CHECK (f.editor->exports == juce::Array<int> { KesmoEditor::cmdExportProgramSfz16 });
    manager.removeListener (&invoked);
}

TEST_CASE ("perform handles the questions: Cancel changes nothing and still counts as handled",
           "[gui][editor][commands]")
{
    Fixture f (1.0f, 2);
    // A mark to recognise the program by: a reset would replace the name.
    f.program().set_name ("Keep");
    f.editor->sure = false;

    // These are the commands that ask before they act; the order here is the order expected in
    // questions below.
    for (int id : { KesmoEditor::cmdResetBank,
                    KesmoEditor::cmdResetProgram,
                    KesmoEditor::cmdDuplicateZone,
                    KesmoEditor::cmdDeleteZone,
                    KesmoEditor::cmdDeleteAllZones })
        CHECK (f.editor->perform (juce::ApplicationCommandTarget::InvocationInfo (id)));

    CHECK (f.program().get_num_zones() == 2);
    CHECK (juce::String::fromUTF8 (f.program().name) == "Keep");
    CHECK (f.editor->questions
           == juce::StringArray { "Orvane Kesmo 2 - Reset Bank",
                                  "Orvane Kesmo 2 - Reset Program",
                                  "Orvane Kesmo 2 - Duplicate Zone",
                                  "Orvane Kesmo 2 - Delete Zone",
                                  "Orvane Kesmo 2 - Delete All Zones" });

    f.editor->sure = true;
    CHECK (f.editor->perform (juce::ApplicationCommandTarget::InvocationInfo (KesmoEditor::cmdDeleteAllZones)));
    CHECK (f.program().get_num_zones() == 0);
    // The bank is reset while its current program is already empty, so the lost name is what shows
    // that it ran.
    CHECK (f.editor->perform (juce::ApplicationCommandTarget::InvocationInfo (KesmoEditor::cmdResetBank)));
    CHECK (juce::String::fromUTF8 (f.program().name) != "Keep");
}

TEST_CASE ("The posted renames do nothing once the editor is gone", "[gui][editor][commands]")
{
    // That they open for a living editor is checked with the dialogs in the window suite.
    Fixture f (1.0f, 1);

    // An editor closed before the message arrives is not used.
    CHECK (f.editor->perform (juce::ApplicationCommandTarget::InvocationInfo (KesmoEditor::cmdRenameProgram)));
    CHECK (f.editor->perform (juce::ApplicationCommandTarget::InvocationInfo (KesmoEditor::cmdRenameZone)));
    // Destroyed between posting and delivery, which is the case to test. The message loop that
    // runs next delivers both messages.
    f.editor.reset();
    TestHome::runMessageLoop (50);
    // Getting here is the result: a message that used the destroyed editor would be a use of freed
    // memory.
    SUCCEED ("no call reached the destroyed editor");
}

TEST_CASE ("Check Updates opens only an address that is set", "[gui][editor][commands]")
{
    Fixture f;
    const auto offset = TestHome::logSize();
    f.processor->setLoggingEnabled (true);
    // Handled, although nothing opens: the empty address is noted in the log and not treated as an
    // error.
    CHECK (f.editor->perform (juce::ApplicationCommandTarget::InvocationInfo (KesmoEditor::cmdCheckUpdates)));
    CHECK (TestHome::logSince (offset).contains ("Kesmo 2> Editor: No updates address is set, nothing to open..."));
}

//==================================================================================================
TEST_CASE ("Main menu: engine quality, options, scaling and themes as built", "[gui][editor][menus]")
{
    // Themes in the data directory before the processor reads them: 101 of them.
    TestHome::freshDataDirectory();
    auto themes = TestHome::dataDirectory().getChildFile ("Themes");
    themes.createDirectory();

    // Three digits with leading zeros make the alphabetical order the numeric one, so "Theme 100"
    // is the last of them.
    for (int i = 0; i < 101; ++i)
        themes.getChildFile (juce::String::formatted ("Theme %03d.xml", i)).replaceWithText ("<PROPERTIES/>");

    // The fixture cannot be used here: it starts with a fresh data directory, and the themes just
    // written would be lost.
    auto processor = std::make_unique<Kesmo>();
    processor->setGuiScaleFactor (1.0f);
    TestEditor editor (processor.get());

    struct Case
    {
        int mode, factor;
        // The paths of the menu that must be ticked and greyed out, in menu order.
        juce::StringArray ticked, disabled;
    };

    // Extreme quality and oversampling exclude each other. In mode 2 the three oversampling items
    // are off and "No Oversample" is ticked, although the factor was set to 4; with factor 2 in
    // mode 0 it is "Extreme" that is off. With mode 1 and factor 1 nothing is.
    const Case cases[] = {
        { 2,
          4,
          { "Engine Quality.../No Oversample", "Engine Quality.../Extreme (Mastering)" },
          { "Engine Quality.../No Oversample", "Engine Quality.../Oversample 2x", "Engine Quality.../Oversample 4x" } },
        { 0,
          2,
          { "Engine Quality.../Oversample 2x", "Engine Quality.../Normal (Fast Realtime)" },
          {
              "Engine "
              "Quality.../"
              "Extreme "
              "(Mastering)",
          } },
        { 1, 1, { "Engine Quality.../No Oversample", "Engine Quality.../High (Slow Realtime)" }, {} },
    };

    for (auto& c : cases)
    {
        CAPTURE (c.mode, c.factor);
        processor->setInterpolationMode (c.mode);
        processor->setOversamplingFactor (c.factor);
        // Built again for each case, since ticks and states are fixed when a menu is made.
        const auto items = itemsOf (editor.createMainMenu());
        juce::StringArray ticked, disabled;

        for (auto& item : items)
        {
            // Ticks are limited to this submenu, because options, scaling and theme have their
            // own. Greyed items are collected from the whole menu, so one that is off elsewhere
            // fails the case.
            if (item.path.startsWith ("Engine Quality...") && item.ticked)
                ticked.add (item.path);
            if (! item.enabled)
                disabled.add (item.path);
        }

        CHECK (ticked == c.ticked);
        CHECK (disabled == c.disabled);
    }

    processor->setInterpolationMode (0);
    processor->setOversamplingFactor (1);

    // The options follow the processor; each item toggles its option.
    processor->setGlobalEditMode (true);
    processor->setMidiThru (false);
    auto items = itemsOf (editor.createMainMenu());
    CHECK (find (items, "Options.../Global Edit")->ticked);
    CHECK_FALSE (find (items, "Options.../Enable MIDI Thru")->ticked);
    // Items that stand for a command have the command's id as their item id.
    CHECK (find (items, "Options.../Panic")->id == KesmoEditor::cmdPanic);
    CHECK (find (items, "Check Updates...")->id == KesmoEditor::cmdCheckUpdates);
    CHECK (find (items, "About Kesmo 2...")->id == KesmoEditor::cmdAbout);
    // Each option was set against the other above, so one must go off and the other on; two that
    // were swapped would show.
    editor.applyMainMenuResult (KesmoEditor::menuGlobalEdit);
    editor.applyMainMenuResult (KesmoEditor::menuMidiThru);
    CHECK_FALSE (processor->isGlobalEditModeEnabled());
    CHECK (processor->isMidiThruEnabled());

    // A scale that is not a preset ticks none; a preset ticks its item.
    processor->setGuiScaleFactor (0.7f);
    items = itemsOf (editor.createMainMenu());
    juce::StringArray scaling;
    for (auto& item : items)
        if (item.path.contains ("scaling") && item.ticked)
            scaling.add (item.path);
    CHECK (scaling.isEmpty());
    processor->setGuiScaleFactor (1.5f);
    CHECK (find (itemsOf (editor.createMainMenu()), "Interface.../150% scaling")->ticked);

    // All 101 themes can be chosen, the last one too; the window option keeps its own id.
    items = itemsOf (editor.createMainMenu());
    auto* last = find (items, "Interface.../Theme 100");
    REQUIRE (last != nullptr);
    // The theme ids are handed out one after another, so a long list could run into the id of the
    // window option. Choosing the last theme would then switch that option.
    CHECK (last->id != KesmoEditor::menuEditorInWindow);
    CHECK (find (items, "Interface.../Open Sample Editor in Window")->id == KesmoEditor::menuEditorInWindow);
    editor.applyMainMenuResult (last->id);
    CHECK (processor->getLookAndFeel()->getTheme() == "Theme 100");
    CHECK (tickedOf (itemsOf (editor.createMainMenu())).contains ("Interface.../Theme 100"));
    // items was built before the theme was chosen, so this compares the window option from before
    // the choice with the one after it.
    CHECK (processor->isOpenEditorInWindow() == find (items, "Interface.../Open Sample Editor in Window")->ticked);
}

TEST_CASE ("Program and zone selector menus", "[gui][editor][menus]")
{
    Fixture f (1.0f, 3);
    auto& zone = f.program().pzones[2];
    zone.set_name ("Piano");
    // Note 60 appears as C5 in the menu text below, which counts middle C as octave 5.
    zone.set_midi_root_key (60);
    zone.lo_input_range.set_midi_vel (1);
    zone.hi_input_range.set_midi_vel (127);

    // Item ids start at 1, because 0 means a dismissed menu. Id 5 therefore selects program index
    // 4, shown as "005".
    const auto programs = itemsOf (f.editor->createProgramSelectorMenu());
    REQUIRE (programs.size() == 128);
    CHECK (programs.front().path == "001 " + f.processor->getProgramName (0));
    CHECK (programs.back().path.startsWith ("128 "));
    CHECK (tickedOf (programs).size() == 1);
    CHECK (programs[(size_t) f.processor->getCurrentProgram()].ticked);
    f.editor->applyProgramSelectorMenuResult (5);
    CHECK (f.processor->getCurrentProgram() == 4);
    // One past the last program, 128: the selection stays as it was.
    f.editor->applyProgramSelectorMenuResult (129);
    CHECK (f.processor->getCurrentProgram() == 4);
    // Back to program index 0, which holds the three zones. The zone is chosen after the change of
    // program so that the change cannot undo it.
    f.editor->applyProgramSelectorMenuResult (1);
    f.processor->setCurrentZone (2);

    const auto zones = itemsOf (f.editor->createZoneSelectorMenu());
    REQUIRE (zones.size() == 3);
    // The text is made of the number from 1 in three digits, the name, the root key and the
    // velocity range.
    CHECK (zones[2].path == "003 Piano C5 1-127");
    CHECK (tickedOf (zones) == juce::StringArray { "003 Piano C5 1-127" });
    f.editor->applyZoneSelectorMenuResult (1);
    CHECK (f.processor->getCurrentZone() == 0);
    // One past the third zone; it is ignored like the program id above.
    f.editor->applyZoneSelectorMenuResult (4);
    CHECK (f.processor->getCurrentZone() == 0);

    // The show operations build, show and apply.
    f.editor->answer = 2;
    f.editor->showZoneSelectorMenu (nullptr);
    CHECK (f.editor->shown);
    CHECK (f.processor->getCurrentZone() == 1);
}

TEST_CASE ("Zone options menu: items by zone state, recent samples with gaps", "[gui][editor][menus]")
{
    Fixture f;
    juce::StringArray paths;

    // Cuts each path at the first slash, so the items of a submenu fall together under its name
    // once duplicates are removed.
    for (auto& item : itemsOf (f.editor->createZoneOptionsMenu()))
        paths.add (item.path.upToFirstOccurrenceOf ("/", false, false));

    paths.removeDuplicates (false);
    CHECK (paths == juce::StringArray { "Load Sample...", "Add New Zone" });

    // Submenus that are empty have no items to walk: look at the top level.
    CHECK (topLevelOf (f.editor->createZoneOptionsMenu())
           == juce::StringArray { "Samples Library", "Load Sample...", "Recent Samples", "Add New Zone" });

    // Three recent samples, the middle one gone: the others keep their list index in the id.
    auto folder = TestHome::newFolder ("recent");
    const auto a = folder.getChildFile ("a.wav"), b = folder.getChildFile ("b.wav"), c = folder.getChildFile ("c.wav");
    // The list puts a file added last at the top, so adding c, b, a gives a index 0, b index 1 and
    // c index 2.
    for (auto& file : { c, b, a })
    {
        writeWav (file);
        f.processor->getRecentSampleFileList().addFile (file);
    }
    // Deleted after it was added, so it keeps its place in the list while the menu leaves it out.
    b.deleteFile();

    const auto items = itemsOf (f.editor->createZoneOptionsMenu());
    CHECK (find (items, "Recent Samples/a.wav")->id == 1000);
    CHECK (find (items, "Recent Samples/b.wav") == nullptr);
    // The id is 1000 plus the index in the list, not the position in the menu. Numbered by
    // position, c would get 1001, and the choice would lead to the deleted b.
    CHECK (find (items, "Recent Samples/c.wav")->id == 1002);

    f.editor->applyZoneOptionsMenuResult (1002);
    REQUIRE (f.program().get_num_zones() == 1);
    CHECK (juce::String::fromUTF8 (f.program().pzones[0].path) == c.getFullPathName());

    // With a zone, the zone commands appear in their order.
    f.processor->setCurrentZone (0);
    CHECK (topLevelOf (f.editor->createZoneOptionsMenu())
           == juce::StringArray { "Samples Library",
                                  "Load Sample...",
                                  "Replace Sample...",
                                  "Recent Samples",
                                  "Add New Zone",
                                  "Rename Zone",
                                  "Duplicate Zone",
                                  "Delete Zone",
                                  "Delete All Zones",
                                  "Change Zone by MIDI Note",
                                  "Export Selected Sample to WAV...",
                                  "Export Zones to WAV..." });

    // A recent index past the list does nothing; a file that cannot be read is reported.
    f.editor->loadSampleFromRecentSampleFileList (7);
    CHECK (f.program().get_num_zones() == 1);
    // Four bytes are left of the WAV file: it exists, so it is tried, but it cannot be read as
    // audio.
    a.replaceWithText ("RIFF");
    auto& recent = f.processor->getRecentSampleFileList();
    int indexOfA = 0;
    // The place of a is searched for and not taken to be 0, as loading c may have changed the
    // order of the list.
    while (indexOfA < recent.getNumFiles() && recent.getFile (indexOfA) != a)
        ++indexOfA;
    f.editor->loadSampleFromRecentSampleFileList (indexOfA);
    CHECK (f.program().get_num_zones() == 1);
    // One failure in all, so the index past the list above was passed over without an error box.
    CHECK (f.editor->failures.size() == 1);
}

TEST_CASE ("Library menus: every item loads the very file it shows", "[gui][editor][menus]")
{
    Fixture f;
    auto library = TestHome::newFolder ("samples");
    auto settings = f.processor->getPropertiesFile();
    KesmoHostOptions options;
    // Reads the stored options first and then changes the folder alone, so that saving does not
    // reset the others. The menu has to be built after this.
    options.readFromPropertiesFile (settings);
    options.sampleFolder = library.getFullPathName();
    options.saveToPropertiesFile (settings);

    // A (holding C) and B, a folder of 1001 files, and a link back up that must not loop.
    writeWav (library.getChildFile ("root.wav"));
    writeWav (library.getChildFile ("A/a1.wav"));
    writeWav (library.getChildFile ("A/C/c1.wav"));
    writeWav (library.getChildFile ("B/b1.wav"));
    writeWav (library.getChildFile ("B/b2.wav"));
    auto big = library.getChildFile ("Big");
    big.createDirectory();
    // The files need just a name to appear in the menu. Their four bytes are no audio, which the
    // last part of this test uses.
    for (int i = 0; i < 1001; ++i)
        big.getChildFile (juce::String::formatted ("s%04d.wav", i)).replaceWithText ("RIFF");
    // Points from A/C to the library's root, so a search that followed it would find the same
    // folders again without end.
    library.getChildFile ("A/C/up").createSymbolicLink (library, true);

    const auto menu = f.editor->createZoneOptionsMenu();
    // The table belongs to the menu built on the line before: building it assigned the ids, so no
    // other menu may be built while these ids are in use.
    const auto& files = f.editor->getLibraryMenuFiles();
    std::map<int, juce::String> seen;

    for (auto& item : itemsOf (menu))
    {
        if (! item.path.startsWith ("Samples Library/"))
            continue;

        CAPTURE (item.path, item.id);
        auto found = files.find (item.id);
        REQUIRE (found != files.end());
        // Without the submenu's name the path is relative to the library, so "Samples
        // Library/A/C/c1.wav" must stand for A/C/c1.wav.
        CHECK (found->second == library.getChildFile (item.path.fromFirstOccurrenceOf ("/", false, false)));
        // emplace reports false when the id is already there.
        CHECK (seen.emplace (item.id, item.path).second); // no id twice
    }

    // The five are root, a1, c1, b1 and b2; the rest come from the folder Big.
    CHECK (seen.size() >= 5 + 1000);
    // Equal sizes mean that the table has no file the menu does not show.
    CHECK (files.size() == seen.size());

    // Choosing items loads exactly those files.
    for (auto name : { "B/b2.wav", "A/C/c1.wav", "root.wav" })
    {
        const auto target = library.getChildFile (name);
        auto hit = std::find_if (files.begin(), files.end(), [&] (auto& e) { return e.second == target; });
        REQUIRE (hit != files.end());
        f.editor->applyZoneOptionsMenuResult (hit->first);
        // A loaded sample is appended, so the newest zone is the last one.
        const int n = f.program().get_num_zones();
        REQUIRE (n > 0);
        CHECK (juce::String::fromUTF8 (f.program().pzones[n - 1].path) == target.getFullPathName());
    }

    // Three choices, three zones: no load replaced an earlier one.
    CHECK (f.program().get_num_zones() == 3);
    CHECK (f.editor->failures.isEmpty());

    // A file that cannot be read is shown as a failure.
    auto bad =
        std::find_if (files.begin(), files.end(), [] (auto& e) { return e.second.getFileName() == "s0000.wav"; });
    REQUIRE (bad != files.end());
    f.editor->applyZoneOptionsMenuResult (bad->first);
    CHECK (f.editor->failures.size() == 1);
    CHECK (f.program().get_num_zones() == 3);
}

TEST_CASE ("Program options menu: library folder created, items in order, programs load from the tree",
           "[gui][editor][menus]")
{
    Fixture f (1.0f, 1);
    const auto library = TestHome::dataDirectory().getChildFile ("Instrument Library");
    // Deleted after the processor was built, so that nothing but the menu can have created it
    // again.
    library.deleteRecursively();

    // The default folder is created when the menu opens.
    const auto top = topLevelOf (f.editor->createProgramOptionsMenu());
    CHECK (library.isDirectory());
    CHECK (top
           == juce::StringArray { "Instrument Library",
                                  "Load Program...",
                                  "Load Bank...",
                                  "Recent Programs",
                                  "Recent Banks",
                                  "Save Program As...",
                                  "Save Bank As...",
                                  "Export Program to 16bit SFZ...",
                                  "Export Program to 24bit SFZ...",
                                  "Rename Program",
                                  "Reset Program",
                                  "Reset Bank" });

    // Two programs saved into the library, one of them in a subfolder.
    f.program().set_name ("First");
    // The same program is saved twice under two names, so the name is what tells the files apart
    // after loading. In memory it is "Second" at the end, and loading first.zkp must change it.
    REQUIRE (
        f.processor->saveProgramToFile (f.processor->getCurrentProgram(), library.getChildFile ("first.zkp"), false)
            .wasOk());
    f.program().set_name ("Second");
    library.getChildFile ("Sub").createDirectory();
    REQUIRE (f.processor
                 ->saveProgramToFile (f.processor->getCurrentProgram(), library.getChildFile ("Sub/second.zkp"), false)
                 .wasOk());
    // It has the right extension, so the menu lists it; its content shows itself when it is
    // loaded.
    library.getChildFile ("Sub/broken.zkp").replaceWithText ("not a program");

    // Built again, because the menu from before knows nothing of the files saved since.
    const auto items = itemsOf (f.editor->createProgramOptionsMenu());
    auto* first = find (items, "Instrument Library/first.zkp");
    auto* second = find (items, "Instrument Library/Sub/second.zkp");
    auto* broken = find (items, "Instrument Library/Sub/broken.zkp");
    REQUIRE (first != nullptr);
    REQUIRE (second != nullptr);
    REQUIRE (broken != nullptr);
    // Files directly in the library folder are numbered from 3000, those in its subfolders from
    // 4000, so the two ranges need to stay apart.
    CHECK (first->id == 3000);
    CHECK (second->id >= 4000);

    f.editor->applyProgramOptionsMenuResult (first->id);
    CHECK (juce::String::fromUTF8 (f.program().name) == "First");
    f.editor->applyProgramOptionsMenuResult (second->id);
    CHECK (juce::String::fromUTF8 (f.program().name) == "Second");
    CHECK (f.editor->failures.isEmpty());
    // The failed load is reported once and leaves the program that was loaded before; the last
    // check of this test still finds "Second".
    f.editor->applyProgramOptionsMenuResult (broken->id);
    CHECK (f.editor->failures.size() == 1);

    // An id outside every range does nothing.
    f.editor->applyProgramOptionsMenuResult (999999);
    CHECK (juce::String::fromUTF8 (f.program().name) == "Second");
}
