// The editor in a real window under Xvfb: its look at two scales, keys through the key mappings,
// the main and program options menus opened by clicks, and the sample editor in both modes.
#include <catch2/catch.hpp>

#include "Kesmo.h"
#include "KesmoComponents.h"
#include "KesmoEditor.h"
#include "KesmoFileChooser.h"
#include "KesmoPrograms.h"
#include "PerformanceEditorComponent.h"
#include "SampleEditorContentComponent.h"
#include "SampleEditorWindow.h"
#include "TestHome.h"
#include "TestSnapshots.h"
#include "TestWindowCapture.h"
#include "TestXdotool.h"

#include <atomic>
#include <thread>

namespace
{
using TestXdotool::xdotool;

using TestWindowCapture::capture;

/** Watches, from inside a modal loop, for the modal component: once it shows, keeps its name and
    its settled picture, then types the keys into it. Everything follows the window's own events: a
    loaded machine only makes it later. Keys that do not close it within 30 s fail the test and the
    component is closed, so that the modal loop returns instead of holding the suite. */
struct ModalWatcher : private juce::Timer
{
    explicit ModalWatcher (juce::StringArray keysToType = {}) : keys (std::move (keysToType)) { startTimer (20); }

    ~ModalWatcher() override
    {
        stopTimer();

        if (typist.joinable())
            typist.join();
    }

    void timerCallback() override
    {
        auto* modal = juce::Component::getCurrentlyModalComponent();

        if (seen)
        {
            if (modal == nullptr)
                stopTimer();
            else if (juce::Time::getMillisecondCounterHiRes() - typedAt > 30000.0)
            {
                FAIL_CHECK ("the keys typed did not close " << modal->getName());
                stopTimer();

                if (! juce::PopupMenu::dismissAllActiveMenus())
                    modal->exitModalState (0);
            }

            return;
        }

        if (modal == nullptr || modal->getPeer() == nullptr || ! modal->isShowing())
            return;

        // The capture runs the message loop: no tick may come in between.
        seen = true;
        stopTimer();
        name = modal->getName();
        isAlert = dynamic_cast<juce::AlertWindow*> (modal) != nullptr;
        picture = TestWindowCapture::captureSettled (*modal);

        if (keys.isEmpty())
            return;

        TestXdotool::focusWindowTakingKeys();
        typist = TestXdotool::typeOnAThread (keys);
        typedAt = juce::Time::getMillisecondCounterHiRes();
        startTimer (100);
    }

    juce::StringArray keys;
    std::thread typist;
    double typedAt = 0.0;
    bool seen = false, isAlert = false;
    juce::String name;
    juce::Image picture;
};

struct ShownEditor
{
    explicit ShownEditor (float scale, int zones = 0)
    {
        // JUCE pretends windows open without a display: a run without one proves nothing.
        REQUIRE (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr);
        TestHome::freshDataDirectory();
        processor = std::make_unique<Kesmo>();
        processor->setGuiScaleFactor (scale);
        processor->programs[processor->currentProgram].allocate_zones (zones);
        processor->setCurrentZone (zones > 0 ? 0 : -1);
        editor.reset (dynamic_cast<KesmoEditor*> (processor->createEditorIfNeeded()));
        REQUIRE (editor != nullptr);

        editor->setTopLeftPosition (0, 0);
        editor->addToDesktop (0);
        editor->setVisible (true);
        editor->toFront (true);
        REQUIRE (TestHome::runMessageLoopUntil ([] { return juce::Process::isForegroundProcess(); }));
        editor->grabKeyboardFocus();
        REQUIRE (TestHome::runMessageLoopUntil ([this] { return editor->hasKeyboardFocus (true); }));
        TestXdotool::settle();
    }

    ~ShownEditor()
    {
        editor->removeFromDesktop();
        editor.reset();
    }

    int zones() { return processor->programs[processor->currentProgram].get_num_zones(); }

    void clickOn (juce::Component& c)
    {
        TestXdotool::movePointer (c.getScreenBounds().getCentre());
        xdotool ({ "click", "1" });
    }

    std::unique_ptr<Kesmo> processor;
    std::unique_ptr<KesmoEditor> editor;
};
} // namespace

TEST_CASE ("The editor window at GUI scale 1.0 and 2.0 shows the page as its snapshots do", "[gui][editor]")
{
    for (auto scale : { 1.0f, 2.0f })
    {
        CAPTURE (scale);
        ShownEditor shown (scale, 1);
        CHECK (shown.editor->getWidth() == juce::roundToInt (1330 * scale));
        CHECK (shown.editor->getHeight() == juce::roundToInt (660 * scale));

        // Stored at 665 x 330: the same picture at both scales, small enough to keep.
        const auto image = TestWindowCapture::captureSettled (*shown.editor)
                               .rescaled (665, 330, juce::Graphics::highResamplingQuality);
        const auto result = TestSnapshots::compare (image, scale == 1.0f ? "editor-1x" : "editor-2x");
        INFO (result.description);
        CHECK (result.matches);
    }
}

TEST_CASE ("Keys typed in the editor window reach the commands", "[gui][editor][keys]")
{
    ShownEditor shown (1.0f);
    const auto offset = TestHome::logSize();
    shown.processor->setLoggingEnabled (true);

    // No zones: Ctrl+K asks nothing and deletes nothing.
    xdotool ({ "key", "ctrl+k" });
    TestXdotool::settle();
    CHECK (juce::Component::getCurrentlyModalComponent() == nullptr);
    CHECK (shown.zones() == 0);

    xdotool ({ "key", "--delay", "60", "ctrl+n", "ctrl+n" });
    CHECK (TestHome::runMessageLoopUntil ([&] { return shown.zones() == 2; }));

    xdotool ({ "key", "Escape" });
    CHECK (
        TestHome::runMessageLoopUntil ([&] { return TestHome::logSince (offset).contains ("Plugin: *** Panic ***"); }));

    // F1 runs the about box "Orvane Kesmo 2"; Return closes it.
    ModalWatcher watcher ({ "Return" });
    xdotool ({ "key", "F1" });
    CHECK (TestHome::runMessageLoopUntil ([&] { return watcher.seen; }));
    CHECK (watcher.isAlert);
    CHECK (watcher.name == "Orvane Kesmo 2");
    CHECK (TestHome::runMessageLoopUntil ([] { return juce::Component::getCurrentlyModalComponent() == nullptr; }));
}

TEST_CASE ("A click on the main menu button opens the menu, 200% scaling resizes the window", "[gui][editor][menus]")
{
    ShownEditor shown (1.0f, 1);
    auto* button = shown.editor->getPerformancePage()->getControls().mainMenu;

    // Interface... is the third entry; its first item is 60 %, the fifth 200 %.
    ModalWatcher watcher ({ "Down", "Down", "Down", "Right", "Down", "Down", "Down", "Down", "Return" });
    shown.clickOn (*button);
    CHECK (TestHome::runMessageLoopUntil ([&] { return shown.editor->getWidth() == 2660; }));
    CHECK (shown.editor->getHeight() == 1320);
    CHECK (shown.processor->getGuiScaleFactor() == 2.0f);

    REQUIRE (watcher.seen);
    CHECK_FALSE (watcher.isAlert);
    const auto result = TestSnapshots::compare (watcher.picture, "editor-main-menu");
    INFO (result.description);
    CHECK (result.matches);
}

TEST_CASE ("A click on the program selector's open button opens the program options menu", "[gui][editor][menus]")
{
    ShownEditor shown (1.0f, 1);
    auto& open = shown.editor->getPerformancePage()->getControls().programSelector->getOpenButton();

    ModalWatcher watcher ({ "Escape" });
    shown.clickOn (open);
    CHECK (TestHome::runMessageLoopUntil ([&] { return watcher.seen; }));
    CHECK_FALSE (watcher.isAlert);
    CHECK (TestHome::runMessageLoopUntil ([] { return juce::Component::getCurrentlyModalComponent() == nullptr; }));

    // The library folder of the menu exists now.
    CHECK (TestHome::dataDirectory().getChildFile ("Instrument Library").isDirectory());
}

TEST_CASE ("The sample editor in its own window and embedded share the stored place", "[gui][editor]")
{
    ShownEditor shown (1.0f, 1);
    auto& editor = *shown.editor;

    // In its own window: on the desktop, and where it was left the next time.
    shown.processor->setOpenEditorInWindow (true);
    editor.openSampleEditor();
    auto* window = editor.getSampleEditorWindow();
    REQUIRE (window != nullptr);
    CHECK (window->isOnDesktop());
    CHECK (window->isVisible());
    CHECK (editor.getPerformancePage()->getControls().edit->getToggleState());

    window->setBounds (120, 90, 900, 500);
    TestXdotool::settle();
    const auto state = window->getWindowStateAsString();
    window->closeButtonPressed();
    CHECK (editor.getSampleEditorWindow() == nullptr);
    CHECK (shown.processor->getSampleEditorWindowState() == state);
    CHECK_FALSE (editor.getPerformancePage()->getControls().edit->getToggleState());

    editor.openSampleEditor();
    REQUIRE (editor.getSampleEditorWindow() != nullptr);
    CHECK (editor.getSampleEditorWindow()->getBounds() == juce::Rectangle<int> (120, 90, 900, 500));

    // The main menu's option moves it into the editor, at the size the window had.
    editor.applyMainMenuResult (KesmoEditor::menuEditorInWindow);
    CHECK (editor.getSampleEditorWindow() == nullptr);
    REQUIRE (editor.getEmbeddedSampleEditor() != nullptr);
    CHECK (editor.getWidth() == 900);
    CHECK (editor.getHeight() == 500);
    REQUIRE (TestHome::runMessageLoopUntil ([&] { return editor.getSampleEditorCloseButton()->isShowing(); }));
    TestXdotool::settle();

    // Its "X" closes it and gives the page its size back; the stored state keeps the window's place.
    shown.clickOn (*editor.getSampleEditorCloseButton());
    CHECK (TestHome::runMessageLoopUntil ([&] { return ! editor.isSampleEditorOpen(); }));
    CHECK (editor.getWidth() == 1330);
    CHECK (shown.processor->getSampleEditorWindowState() == "120 90 900 500");

    // Back in its own window, it opens where it was, not at the screen's top-left corner.
    shown.processor->setOpenEditorInWindow (true);
    editor.openSampleEditor();
    REQUIRE (editor.getSampleEditorWindow() != nullptr);
    CHECK (editor.getSampleEditorWindow()->getBounds() == juce::Rectangle<int> (120, 90, 900, 500));
    editor.closeSampleEditor();
}

TEST_CASE ("A separate sample editor window opened after only the embedded one was used is centred", "[gui][editor]")
{
    ShownEditor shown (1.0f, 1);
    auto& editor = *shown.editor;
    shown.processor->setOpenEditorInWindow (false);
    editor.openSampleEditor();
    REQUIRE (editor.getEmbeddedSampleEditor() != nullptr);
    editor.setSize (1000, 600);
    editor.closeSampleEditor();

    shown.processor->setOpenEditorInWindow (true);
    editor.openSampleEditor();
    auto* window = editor.getSampleEditorWindow();
    REQUIRE (window != nullptr);
    const auto screen = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
    CHECK (window->getBounds() == juce::Rectangle<int> (1000, 600).withCentre (screen.getCentre()));
    editor.closeSampleEditor();
}

TEST_CASE ("On a screen too small for the chosen scale the editor shows the largest scale that fits",
           "[gui][smallscreen]")
{
    // Run on a 1280 x 800 screen: 100 % (1330 x 660) and more do not fit, 80 % does.
    const auto area = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
    REQUIRE (area.getWidth() == 1280);
    REQUIRE (area.getHeight() == 800);
    TestHome::freshDataDirectory();
    juce::StringPairArray settings;
    settings.set ("gui_scale", "2");
    TestHome::seedSettings (settings);
    Kesmo k;
    KesmoEditor editor (&k);

    auto ticked = [&]
    {
        juce::StringArray found;
        const auto menu = editor.createMainMenu();

        for (juce::PopupMenu::MenuItemIterator it (menu, true); it.next();)
            if (it.getItem().isTicked && it.getItem().text.endsWith ("scaling"))
                found.add (it.getItem().text);

        return found;
    };
    auto stored = [&] { return k.getPropertiesFile()->getDoubleValue ("gui_scale"); };

    // Chosen 200 %, shown at 80 %: the window fits, the choice stays stored, the menu ticks 80 %.
    CHECK (editor.getWidth() == 1064);
    CHECK (editor.getHeight() == 528);
    CHECK (k.getGuiScaleFactor() == 0.8f);
    CHECK (k.getChosenGuiScaleFactor() == 2.0f);
    CHECK (stored() == 2.0);
    CHECK (ticked() == juce::StringArray { "80% scaling" });

    TestWindowCapture::showInFront (editor);
    CHECK (area.contains (editor.getScreenBounds()));

    // 150 % chosen from the menu: stored, and shown at 80 % again; 60 % fits and is shown.
    editor.applyMainMenuResult (KesmoEditor::menuScaling60 + 3);
    CHECK (stored() == 1.5);
    CHECK (editor.getWidth() == 1064);
    CHECK (ticked() == juce::StringArray { "80% scaling" });
    editor.applyMainMenuResult (KesmoEditor::menuScaling60);
    CHECK (stored() == Approx (0.6));
    CHECK (editor.getWidth() == 798);
    CHECK (k.getGuiScaleFactor() == 0.6f);
    CHECK (ticked() == juce::StringArray { "60% scaling" });

    // The chooser at 200 % stays on the screen.
    k.setGuiScaleFactor (2.0f);
    CHECK (area.contains (
        juce::Rectangle<int> (KesmoFileChooser::getDialogSize (editor).x, KesmoFileChooser::getDialogSize (editor).y)));
    editor.removeFromDesktop();
}
