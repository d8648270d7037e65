// The editor's design space, its conversion to pixels at the GUI scale, and text that fits its box
// at every scale.
#include <catch2/catch.hpp>

#include "Kesmo.h"
#include "KesmoEditor.h"
#include "PanelTestSupport.h"
#include "PerformanceEditorComponent.h"
#include "SampleEditorContentComponent.h"
#include "TestChooserDialog.h"
#include "TestHome.h"
#include "TestShell.h"
#include "TestTextFit.h"

#include <limits>

// One editor serves the whole table, because transformBounds works from the scale the processor
// holds at the moment of the call.
TEST_CASE ("transformBounds converts design units to pixels at the GUI scale", "[gui][scale]")
{
    TestHome::freshDataDirectory();
    Kesmo processor;
    KesmoEditor editor (&processor);

    constexpr int maxInt = std::numeric_limits<int>::max();
    constexpr int minInt = std::numeric_limits<int>::min();

    struct Case
    {
        float scale;
        juce::Rectangle<int> design, pixels;
    };

    // The expected values follow from scaling the edges, rounding them outwards and taking the
    // size last. At 0.75 the box from 1 to 2 has edges 0.75 and 1.5, which become 0 and 2. At 2.0,
    // x = maxInt - 5 and its right edge both stop at maxInt, so the width is 0. From minInt with
    // width maxInt the right edge is -1, doubled -2, and -2 - minInt is maxInt - 1.
    const Case cases[] = {
        // Exactly 1.0: unchanged, even a negative width, even at the limits.
        { 1.0f, { 10, 20, 30, 40 }, { 10, 20, 30, 40 } },
        { 1.0f, { 5, 5, -10, 3 }, { 5, 5, -10, 3 } },
        { 1.0f, { maxInt, 0, maxInt, 1 }, { maxInt, 0, maxInt, 1 } },
        // The smallest editor: its scale in single precision lies just above 0.6, so the corner rounds out.
        { 798.0f / 1330.0f, { 0, 0, 1330, 660 }, { 0, 0, 799, 397 } },
        { 2.0f, { 10, 20, 30, 40 }, { 20, 40, 60, 80 } },
        { 2.0f, { -10, -20, 30, 40 }, { -20, -40, 60, 80 } },
        { 0.75f, { 1, 1, 1, 1 }, { 0, 0, 2, 2 } },
        // Near the int limits the result saturates instead of overflowing.
        { 2.0f, { maxInt - 5, 0, 10, 10 }, { maxInt, 0, 0, 20 } },
        { 2.0f, { minInt, minInt, 0, 0 }, { minInt, minInt, 0, 0 } },
        { 2.0f, { 0, 0, maxInt, maxInt }, { 0, 0, maxInt, maxInt } },
        { 2.0f, { minInt, 0, maxInt, 1 }, { minInt, 0, maxInt - 1, 2 } },
    };

    for (auto& c : cases)
    {
        processor.setGuiScaleFactor (c.scale);
        // An exact comparison is right here: the float is stored and read back, not calculated
        // again.
        REQUIRE (editor.getScaleFactor() == c.scale);
        CAPTURE (c.scale, c.design.toString());
        CHECK (editor.transformBounds (c.design.getX(), c.design.getY(), c.design.getWidth(), c.design.getHeight())
               == c.pixels);
    }

    // The last case left the scale at 2.0, so these values show that the proportions are in design
    // units: 0.5 x 1330 and 0.25 x 660, not doubled.
    CHECK (editor.getProportionOfDefaultWidth (0.5f) == 665.0f);
    CHECK (editor.getProportionOfDefaultHeight (0.25f) == 165.0f);
}

TEST_CASE ("The editor opens at the design size times the GUI scale", "[gui][scale]")
{
    TestHome::freshDataDirectory();
    Kesmo processor;

    for (auto scale : { 0.6f, 1.0f, 1.5f })
    {
        processor.setGuiScaleFactor (scale);
        // Built inside the loop, after the scale is set, because the opening size is what is
        // tested.
        KesmoEditor editor (&processor);
        CHECK (&editor.processor == &processor);
        // The size is cut off, not rounded out: at 0.6f the product lies just above 798 and gives
        // 798, where transformBounds gives 799 for the same width.
        CHECK (editor.getWidth() == (int) (1330.0f * scale));
        CHECK (editor.getHeight() == (int) (660.0f * scale));
    }
}

TEST_CASE ("The editor fits its window to the display that holds it, the main one before it has a window",
           "[gui][scale]")
{
    auto display = [] (juce::Rectangle<int> area, bool isMain)
    {
        juce::Displays::Display d {};
        d.totalArea = area;
        // The user area is 30 shorter at the top, so that a mix-up of the two areas shows in the
        // checks.
        d.userArea = area.withTrimmedTop (30);
        d.isMain = isMain;
        d.scale = d.dpi = 1.0;
        return d;
    };

    // A laptop panel and a large monitor to its right; the main one listed first or second.
    const juce::Rectangle<int> panel (0, 0, 1280, 800), monitor (1280, 0, 2560, 1440);
    // Both lists hold the same two screens in the same order and differ in the main flag alone.
    // That flag decides the case without a window; the other rows expect the same screen from both
    // lists.
    const juce::Array<juce::Displays::Display> panelMain { display (panel, true), display (monitor, false) };
    const juce::Array<juce::Displays::Display> monitorMain { display (panel, false), display (monitor, true) };

    struct Case
    {
        const char* what;
        std::optional<juce::Rectangle<int>> window;
        juce::Rectangle<int> onMonitorMain, onPanelMain;
    };

    // The larger shared area wins. A window from x = 100 to 1430 has 1180 of its width on the
    // panel and 150 on the monitor; from 1000 to 2330 it has 280 and 1050. The one larger than
    // both covers 1280 x 100 of the panel and 2560 x 740 of the monitor. The last three rows share
    // no area with a screen, so their position has to decide.
    const Case cases[] = {
        { "no window yet", std::nullopt, monitor, panel },
        { "wholly on the monitor", juce::Rectangle<int> (1400, 100, 1330, 660), monitor, monitor },
        { "wholly on the panel", juce::Rectangle<int> (10, 10, 800, 400), panel, panel },
        { "mostly on the panel", juce::Rectangle<int> (100, 100, 1330, 660), panel, panel },
        { "mostly on the monitor", juce::Rectangle<int> (1000, 100, 1330, 660), monitor, monitor },
        { "larger than both, lower part on the monitor",
          juce::Rectangle<int> (-100, 700, 5000, 2000),
          monitor,
          monitor },
        { "off every screen, right of the monitor", juce::Rectangle<int> (5000, 200, 400, 300), monitor, monitor },
        { "off every screen, above the panel", juce::Rectangle<int> (200, -900, 400, 300), panel, panel },
        { "of no size, on the monitor", juce::Rectangle<int> (2000, 500, 0, 0), monitor, monitor },
    };

    for (auto& c : cases)
    {
        CAPTURE (c.what);
        auto* chosen = KesmoEditor::getFittingDisplay (monitorMain, c.window);
        REQUIRE (chosen != nullptr);
        CHECK (chosen->totalArea == c.onMonitorMain);
        CHECK (chosen->userArea == c.onMonitorMain.withTrimmedTop (30));
        chosen = KesmoEditor::getFittingDisplay (panelMain, c.window);
        REQUIRE (chosen != nullptr);
        CHECK (chosen->totalArea == c.onPanelMain);
    }

    // With no displays the answer is null, with or without a window, so a caller has to test the
    // pointer before using it.
    CHECK (KesmoEditor::getFittingDisplay ({}, std::nullopt) == nullptr);
    CHECK (KesmoEditor::getFittingDisplay ({}, juce::Rectangle<int> (0, 0, 10, 10)) == nullptr);
}

//==================================================================================================
TEST_CASE ("Everything the editor and its dialogs draw fits its box at 60, 100, 150 and 200 %", "[gui][scale][fit]")
{
    using namespace PanelTestSupport;

    // The two generators multiply: the body runs from the top for 4 scales x 5 places, 20 times,
    // with a new fixture in each run.
    const auto scale = GENERATE (0.6f, 1.0f, 1.5f, 2.0f);
    // as<std::string> makes the values strings. As plain literals they would be char pointers, and
    // the == comparisons below would compare addresses.
    const auto where = GENERATE (as<std::string>(),
                                 "main page",
                                 "macro link editor",
                                 "embedded sample editor",
                                 "file chooser",
                                 "stand-alone Audio/MIDI settings");
    CAPTURE (scale, where);

    Fixture f (scale);
    auto& processor = *f.processor;

    for (int z = 0; z < numZones; ++z)
    {
        // A long name in each zone gives the texts that show it something to overflow with.
        f.zone (z).set_name (("Piano Forte Soft " + juce::String (z + 1)).toRawUTF8());
        f.zone (z).alloc_wave (1, 1000, true);
    }

    // The zones were changed directly in the program, so the page is told by hand before its texts
    // are measured.
    f.editor->getPerformancePage()->pluginProgramOrZoneSelectionChanged (
        f.programIndex(), processor.getCurrentZone(), false);
    juce::StringArray overflows;

    if (where == "main page")
    {
        overflows = TestTextFit::overflows (*f.editor);
    }
    else if (where == "macro link editor")
    {
        auto& macro = f.program().macros[0];
        // add_link comes first, as it makes the entry plinks[0] that the next line fills.
        macro.add_link();
        macro.plinks[0] = { 1, 0, 0.25f, 1.0f };
        auto* page = f.editor->getPerformancePage();
        processor.setVisibleEnvelopePanel (2);
        // The page has to take up the new link and the chosen panel before the click opens the
        // link editor on them.
        page->pluginProgramOrZoneSelectionChanged (f.programIndex(), processor.getCurrentZone(), false);
        click (*page, page->getControls().macroEdit[0]);
        REQUIRE (page->getMacroLinkEditor() != nullptr);
        overflows = TestTextFit::overflows (*page->getMacroLinkEditor());
    }
    else if (where == "embedded sample editor")
    {
        // Embedded, the sample editor is part of the main editor, so measuring f.editor covers it
        // too.
        processor.setOpenEditorInWindow (false);
        f.editor->openSampleEditor();
        REQUIRE (f.editor->isSampleEditorOpen());
        overflows = TestTextFit::overflows (*f.editor);
    }
    else if (where == "file chooser")
    {
        // The chooser is measured for opening and for saving, and both results go into one list.
        for (bool save : { false, true })
        {
            TestChooserDialog dialog (*f.editor, save);
            overflows.addArray (TestTextFit::overflows (dialog.box));
        }
    }
    else if (where == "stand-alone Audio/MIDI settings")
    {
        // The manager is declared before the settings that use it, so it is destroyed after them.
        juce::AudioDeviceManager manager;
        TestShell::openTestDevice (manager);
        TestShell::ShellSettings settings (manager);
        overflows = TestTextFit::overflows (settings);
    }

    // The branches meet here. A new place in the generator needs its own branch, or the list stays
    // empty and the check passes without measuring.
    INFO (overflows.joinIntoString ("\n"));
    CHECK (overflows.isEmpty());
}

TEST_CASE ("The sample editor's zone list keeps its width in design units: it grows with the GUI scale", "[gui][scale]")
{
    using namespace PanelTestSupport;

    // Opens the sample editor embedded and returns the list's width in pixels. Whatever should
    // affect that width must be set on the processor before the call.
    auto listWidth = [] (Fixture& f)
    {
        f.processor->setOpenEditorInWindow (false);
        f.editor->openSampleEditor();
        REQUIRE (f.editor->getEmbeddedSampleEditor() != nullptr);
        return f.editor->getEmbeddedSampleEditor()->getZoneList()->getWidth();
    };

    {
        // The block ends this fixture before the next one starts with a data directory of its own.
        Fixture f (2.0f);
        CHECK (f.processor->getSampleEditorListBoxWidth() == 400);
        CHECK (listWidth (f) == 800);

        // A drag of the list's edge to 600 pixels at 200 % is 300 units.
        auto* list = f.editor->getEmbeddedSampleEditor()->getZoneList();
        // setSize runs the list's resize handling at once, so the stored width can be read on the
        // next line without a message loop.
        list->setSize (600, list->getHeight());
        CHECK (f.processor->getSampleEditorListBoxWidth() == 300);
        f.editor->closeSampleEditor();
        // Closing must not write the width again, for instance in pixels: it stays 300, not 600.
        CHECK (f.processor->getSampleEditorListBoxWidth() == 300);
    }

    Fixture f (1.0f);
    // Set before the opening, which takes the list's width from the processor: 300 units at 100 %
    // are 300 pixels.
    f.processor->setSampleEditorListBoxWidth (300);
    CHECK (listWidth (f) == 300);
}
