// The look-and-feel in real windows (run under Xvfb): a popup menu and the alert boxes, compared
// with their snapshots.
#include <catch2/catch.hpp>

#include "Kesmo.h"
#include "KesmoLookAndFeel.h"
#include "TestHome.h"
#include "TestSnapshots.h"
#include "TestWindowCapture.h"
#include "TestXdotool.h"

namespace
{
using TestSnapshots::Canvas;

// Catch runs a test case again from its top for each section or generated value, so each run
// builds a new processor. A REQUIRE that fails here throws out of the constructor and ends the run
// before any window is made.
struct ShownProcessor
{
    ShownProcessor()
    {
        // JUCE pretends windows open without a display: a run without one proves nothing.
        REQUIRE (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr);
        TestHome::freshDataDirectory();
    }

    Kesmo processor;
};

// The caller must have put the window on the desktop and waited for it to show. Without a desktop
// window or a peer the test stops here; a window that is merely not showing is noted and still
// compared, so one run reports both results.
void checkSnapshot (juce::Component& window, const juce::String& name)
{
    REQUIRE (window.isOnDesktop());
    REQUIRE (window.getPeer() != nullptr);
    CHECK (window.isShowing());

    const auto result = TestSnapshots::compare (TestSnapshots::render (window), name);
    // INFO is printed only with assertions that fail later in the same scope, so it has to come
    // before the CHECK.
    INFO (result.description);
    CHECK (result.matches);
}
} // namespace

//==================================================================================================
TEST_CASE ("Alert box drawing, rendered into images", "[gui][drawing]")
{
    ShownProcessor shown;
    auto& lookAndFeel = *shown.processor.getLookAndFeel();

    SECTION ("an alert without an icon draws its text in the whole text area")
    {
        // Draws the box with the given icon and returns the first column of the text strip, rows
        // 125 to 164, that holds a pixel unlike the background, or -1 when there is none.
        auto firstTextColumn = [&] (juce::MessageBoxIconType icon)
        {
            juce::AlertWindow alert ("Title", "Message", icon);
            alert.setLookAndFeel (&lookAndFeel);
            alert.setSize (400, 170);

            juce::AttributedString text;
            text.append ("Some words", juce::Font (20.0f), juce::Colours::white);
            juce::TextLayout layout;
            layout.createLayout (text, 300.0f);

            // Below the icon, which reaches down to 117.
            Canvas canvas (400, 170);
            lookAndFeel.drawAlertBox (canvas.g, alert, { 20, 125, 360, 40 }, layout);
            alert.setLookAndFeel (nullptr);

            // Row 121 lies between the icon's lower end at 117 and the text area's top at 125, so
            // neither icon nor text can colour the sample.
            const auto background = canvas.at (200, 121);
            // Columns 0 and 399 are left out, since the frame drawn there would count as text.
            for (int x = 1; x < 399; ++x)
                if (canvas.countOtherThan (background, { x, 125, 1, 40 }) > 0)
                    return x;
            return -1;
        };

        const auto plain = firstTextColumn (juce::MessageBoxIconType::NoIcon);
        // The text area starts at 20, and up to three columns more are allowed before the first
        // letter's ink. A result of -1 fails this bound, and the one of 100 below as well.
        CHECK (plain >= 20);
        CHECK (plain < 24);
        CHECK (firstTextColumn (juce::MessageBoxIconType::InfoIcon) >= 100);
    }

    SECTION ("each alert icon takes its theme colour, with the glyph cut out")
    {
        struct Icon
        {
            juce::MessageBoxIconType type;
            juce::uint32 colour;
        };

        for (auto icon : { Icon { juce::MessageBoxIconType::WarningIcon, 0xff874b23 },
                           Icon { juce::MessageBoxIconType::InfoIcon, 0xff3f6b70 },
                           Icon { juce::MessageBoxIconType::QuestionIcon, 0xff2c5a1e } })
        {
            juce::AlertWindow alert ("Title", "Message", icon.type);
            alert.setLookAndFeel (&lookAndFeel);
            alert.setSize (400, 200);
            // Left empty, so that no text adds pixels to the counts.
            juce::TextLayout layout;

            Canvas canvas (400, 200);
            lookAndFeel.drawAlertBox (canvas.g, alert, { 20, 20, 360, 100 }, layout);
            alert.setLookAndFeel (nullptr);

            // n = 130, the shape spans -13 .. 117; the glyph sits in its middle.
            int shapePixels = 0, glyphPixels = 0;
            // The part of the shape at negative coordinates is off the canvas. The middle is (-13
            // + 117) / 2 = 52, and dark pixels count as glyph only for x from 41 to 63 and y from
            // 23 to 81; those farther out may be plain background.
            for (int y = 0; y < 117; ++y)
                for (int x = 0; x < 117; ++x)
                    if (canvas.at (x, y) == juce::Colour (icon.colour))
                        ++shapePixels;
                    else if (canvas.at (x, y) == juce::Colour (0xff2e2e2e) && std::abs (x - 52) < 12
                             && std::abs (y - 52) < 30)
                        ++glyphPixels;

            // Only exact colour matches are counted, so blended edge pixels are lost and the
            // limits are loose: 2000 is about 15% of the 117 * 117 = 13689 pixels looked at.
            CHECK (shapePixels > 2000);
            CHECK (glyphPixels > 50);
            CHECK (canvas.at (0, 199) == juce::Colour (0xff000000)); // the frame
        }
    }

    SECTION ("an alert box of zero or one pixel draws without failing")
    {
        // The canvas keeps its size while the alert and its text area shrink, so only the drawing
        // code meets the tiny sizes.
        Canvas canvas (4, 4);
        juce::AlertWindow alert ({}, {}, juce::MessageBoxIconType::WarningIcon);
        juce::TextLayout layout;

        for (int s : { 0, 1 })
        {
            alert.setSize (s, s);
            lookAndFeel.drawAlertBox (canvas.g, alert, { 0, 0, s, s }, layout);
        }
        SUCCEED ("no failure at zero and one pixel");
    }
}

//==================================================================================================
TEST_CASE ("A popup menu in the program's look", "[gui][snapshot]")
{
    ShownProcessor shown;
    auto& desktop = juce::Desktop::getInstance();

    // A menu closes itself while the program is in the background: open it from a focused window,
    // as the editor's menus are.
    std::unique_ptr<juce::AudioProcessorEditor> editor (shown.processor.createEditorIfNeeded());
    // Well away from the menu, which opens at 100, 100.
    editor->setTopLeftPosition (600, 300);
    editor->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
    editor->setVisible (true);
    editor->toFront (true);
    REQUIRE (TestHome::runMessageLoopUntil ([] { return juce::Process::isForegroundProcess(); }));

    // Without a window manager the focus can follow the pointer, which an earlier test may have left
    // over another window: keep it on the editor, away from where the menu opens.
    TestWindowCapture::movePointerTo (*editor);
    REQUIRE (TestHome::runMessageLoopUntil ([] { return juce::Process::isForegroundProcess(); }));
    // Counted with the editor already on the desktop, so that a higher number later means the
    // menu's window has been added.
    const int before = desktop.getNumComponents();

    // The submenu is never opened. Its one item keeps the "Themes" row enabled, as JUCE greys out
    // an entry whose submenu is empty.
    juce::PopupMenu sub;
    sub.addItem (10, "Inside");

    juce::PopupMenu menu;
    menu.setLookAndFeel (shown.processor.getLookAndFeel());
    menu.addSectionHeader ("Bank");
    menu.addItem (1, "Load Bank...");
    menu.addItem (2, "Save Bank", true, true);
    menu.addSeparator();
    menu.addItem (juce::PopupMenu::Item ("Disabled").setID (3).setEnabled (false));
    menu.addSubMenu ("Themes", sub);

    // JUCE passes 0 for a dismissed menu and the item's ID for a choice, so -1 means that the
    // callback has not run yet.
    int chosen = -1;
    menu.showMenuAsync (juce::PopupMenu::Options().withTargetScreenArea ({ 100, 100, 1, 1 }),
                        [&chosen] (int result) { chosen = result; });
    REQUIRE (TestHome::runMessageLoopUntil (
        [&] {
            return desktop.getNumComponents() > before
                   && desktop.getComponent (desktop.getNumComponents() - 1)->isShowing();
        }));
    TestXdotool::settle();
    checkSnapshot (*desktop.getComponent (desktop.getNumComponents() - 1), "window-popup-menu");

    juce::PopupMenu::dismissAllActiveMenus();
    // The callback writes to a local variable, so it should run before the test returns. If the
    // wait times out, chosen is still -1 and the CHECK below fails.
    TestHome::runMessageLoopUntil ([&] { return chosen >= 0; });
    CHECK (chosen == 0);
    editor->removeFromDesktop();
}

TEST_CASE ("Alert boxes with each icon in the program's look", "[gui][snapshot]")
{
    ShownProcessor shown;

    struct Case
    {
        juce::MessageBoxIconType icon;
        const char* name;
    };

    // The test body runs once for each of these values, and each has a snapshot of its own.
    const auto c = GENERATE (Case { juce::MessageBoxIconType::NoIcon, "window-alert-none" },
                             Case { juce::MessageBoxIconType::WarningIcon, "window-alert-warning" },
                             Case { juce::MessageBoxIconType::InfoIcon, "window-alert-info" },
                             Case { juce::MessageBoxIconType::QuestionIcon, "window-alert-question" });
    CAPTURE (c.name);

    // The path is only message text here; the test opens no such file.
    auto window = shown.processor.createMessageBoxWindow (
        c.icon, Kesmo::errorTitle, "Cannot open file /tmp/none.zkp", Kesmo::MessageBoxButtons::okCancel);
    // A component with no look of its own falls back to its parent's or the default one, so the
    // addresses are compared to show that the processor's is in use.
    CHECK (&window->getLookAndFeel() == shown.processor.getLookAndFeel());
    window->setVisible (true);
    REQUIRE (TestHome::runMessageLoopUntil ([&] { return window->isShowing(); }));

    checkSnapshot (*window, c.name);
}
