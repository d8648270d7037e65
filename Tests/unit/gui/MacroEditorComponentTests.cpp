// The macro link editor on the performance page, headless: opening and the four ways to close it,
// links added, edited and removed through its cells, what the macro then does, the conflict marks,
// the name, typed values, links from a file that name nothing, and a macro moved meanwhile.
#include <catch2/catch.hpp>

#include "KesmoDebug.h"
#include "PanelTestSupport.h"
#include "PerformanceEditorComponent.h"
#include "TestSnapshots.h"

#include <atomic>
#include <thread>

using namespace PanelTestSupport;

namespace
{
// Puts a performance page on the base fixture's editor. The page is a member of the derived class,
// so it is destroyed before the base members it was built on.
struct LinkFixture : public Fixture
{
    explicit LinkFixture (float scale = 1.0f) : Fixture (scale)
    {
        processor->setVisibleEnvelopePanel (2);
        page = std::make_unique<PerformanceEditorComponent> (editor.get());
        page->setSize ((int) std::ceil (1330 * scale), (int) std::ceil (660 * scale));
        page->setVisible (true);
        refresh();
    }

    // Passes the current program and zone unchanged. The page still handles it as a new selection
    // and closes an open link editor.
    void refresh() { page->pluginProgramOrZoneSelectionChanged (programIndex(), processor->getCurrentZone(), false); }

    const PerformanceEditorComponent::Controls& c() { return page->getControls(); }

    /** Opens the editor of the macro as its "EDIT" button does. */
    MacroEditorComponent& open (int macro)
    {
        click (*page, c().macroEdit[(size_t) macro]);
        REQUIRE (page->getMacroLinkEditor() != nullptr);
        return *page->getMacroLinkEditor();
    }

    // Only for use while the link editor is open, since the page returns null once it has closed
    // it.
    MacroEditorComponent& editorOf() { return *page->getMacroLinkEditor(); }

    /** The first child of the cell: the combo box or the slider. */
    template <typename Child>
    Child& cell (int row, int column)
    {
        auto& table = editorOf().getTable();
        // Makes the table take up links added or removed since the last call, so that the row
        // asked for has its component.
        table.updateContent();
        // JUCE takes the column id first and the row second, the reverse of this helper. It gives
        // null for a row scrolled out of view, which the next line reports.
        auto* component = table.getCellComponent (column, row);
        REQUIRE (component != nullptr);
        auto* child = dynamic_cast<Child*> (component->getChildComponent (0));
        REQUIRE (child != nullptr);
        return *child;
    }

    const KESMO_MACRO& macro (int m) { return program().macros[m]; }

    std::unique_ptr<PerformanceEditorComponent> page;
};

// Column ids as the table knows them, not positions counted from zero.
enum Columns
{
    zoneColumn = 2,
    parameterColumn = 3,
    minColumn = 4,
    maxColumn = 5
};
} // namespace

TEST_CASE ("Macro link editor: EDIT opens it below the button over a cover, cover, close button, selection and page "
           "destruction close it",
           "[gui][page][macro]")
{
    LinkFixture f;
    auto& button = *f.c().macroEdit[2];
    auto& editor = f.open (2);

    CHECK (editor.getDisplayMacro() == 2);
    CHECK (editor.isVisible());
    CHECK (button.getToggleState());
    REQUIRE (f.page->getMacroLinkEditorCover() != nullptr);
    CHECK (f.page->getMacroLinkEditorCover()->isVisible());
    CHECK (f.page->getMacroLinkEditorCover()->getBounds() == f.page->getLocalBounds());
    CHECK (editor.getY() > button.getBottom());
    // The tip is given in the editor's own coordinates; adding the editor's X brings it into those
    // of the page, where the button is placed.
    CHECK (editor.getArrowTip().x + editor.getX() == button.getBounds().getCentreX());
    // The 1000 grows with the GUI scale and the 30 does not: the snapshot test expects 2030 at
    // scale 2.
    CHECK (editor.getWidth() == 1000 + 30);
    // A higher child index lies further in front, so the editor gets its clicks before the cover
    // does.
    CHECK (f.page->getIndexOfChildComponent (&editor)
           > f.page->getIndexOfChildComponent (f.page->getMacroLinkEditorCover()));
    CHECK (f.page->isMacroLinkEditorOpen());

    SECTION ("the cover")
    {
        // Calls the listener directly, so no mouse event or message loop is needed. Apart from the
        // page's destruction, each section goes on to the common checks at the end.
        f.page->buttonClicked (f.page->getMacroLinkEditorCover());
    }

    SECTION ("the close button")
    {
        editor.buttonClicked (&editor.getCloseButton());
    }

    SECTION ("a selection refresh")
    {
        f.refresh();
    }

    SECTION ("the page's destruction")
    {
        f.page.reset();
        // The page is gone and its button with it, so the checks below have nothing left to ask.
        return;
    }

    CHECK (f.page->getMacroLinkEditor() == nullptr);
    CHECK (f.page->getMacroLinkEditorCover() == nullptr);
    CHECK (! button.getToggleState());
    CHECK (! f.page->isMacroLinkEditorOpen());
}

TEST_CASE ("Macro link editor: links added, edited through their cells and removed, the macro drives each target",
           "[gui][page][macro]")
{
    LinkFixture f;
    auto& editor = f.open (0);
    auto& add = editor.getAddButton();

    editor.buttonClicked (&add);
    REQUIRE (f.macro (0).num_links == 1);

    // A new link: all zones, zone parameter 0, Min 0 and Max 1.
    CHECK (f.cell<juce::ComboBox> (0, zoneColumn).getText() == "All zones");
    // JUCE keeps id 0 for no selection, so ids are the parameter index plus 1 and parameter 0
    // shows as id 1.
    CHECK (f.cell<juce::ComboBox> (0, parameterColumn).getSelectedId() == 1);
    CHECK (f.cell<juce::Slider> (0, minColumn).getValue() == 0.0);
    CHECK (f.cell<juce::Slider> (0, maxColumn).getValue() == 1.0);
    // One item for each zone plus "All zones", which comes first; item 1 is therefore zone index
    // 0, shown as 001.
    CHECK (f.cell<juce::ComboBox> (0, zoneColumn).getNumItems() == numZones + 1);
    CHECK (f.cell<juce::ComboBox> (0, zoneColumn).getItemText (1).startsWith ("001 - "));

    editor.buttonClicked (&add);
    editor.buttonClicked (&add);
    REQUIRE (editor.getNumRows() == 3);

    struct Target
    {
        int zoneId, parameter;
        double min, max;
    };

    // Zone ids are zone + 1; 9999 is every zone.
    const Target targets[] = { { 1, 56, 0.25, 0.75 }, { 3, 4, 0.9, 0.1 }, { 9999, 62, 0.0, 0.5 } };

    // The synchronous notifications run each cell's handler before the setter returns, so a link
    // is complete before the next row is touched.
    for (int row = 0; row < 3; ++row)
    {
        const auto& t = targets[row];
        f.cell<juce::ComboBox> (row, zoneColumn).setSelectedId (t.zoneId, juce::sendNotificationSync);
        f.cell<juce::ComboBox> (row, parameterColumn).setSelectedId (t.parameter + 1, juce::sendNotificationSync);
        f.cell<juce::Slider> (row, minColumn).setValue (t.min, juce::sendNotificationSync);
        f.cell<juce::Slider> (row, maxColumn).setValue (t.max, juce::sendNotificationSync);
    }

    // The parameter list leaves out the reserved entries and numbers what it lists.
    auto& parameters = f.cell<juce::ComboBox> (0, parameterColumn);
    CHECK (parameters.getNumItems() < Kesmo::getNumZoneParameters());
    CHECK (parameters.getItemText (parameters.getNumItems() - 1)
               .startsWith (juce::String::formatted ("%03d - ", parameters.getNumItems() - 1)));

    for (const float v : { 0.0f, 0.3f, 1.0f })
    {
        // Processor parameter 8 is macro 0; the macros follow in order, so macro 3 is parameter 11
        // in the name test.
        f.processor->setParameter (8, v);

        for (const auto& t : targets)
        {
            CAPTURE (v, t.parameter);
            // Linear from min to max, also when min is the larger: the second target at 0.3 gives
            // 0.9 + (0.1 - 0.9) * 0.3 = 0.66.
            const float expected = juce::jlimit (0.0f, 1.0f, (float) t.min + ((float) t.max - (float) t.min) * v);

            // Id 3 is checked on zone index 2 only, while 9999 is checked on each zone.
            for (int z = 0; z < numZones; ++z)
                if (t.zoneId == 9999 || z == t.zoneId - 1)
                    CHECK (f.zoneValue (t.parameter, z) == Approx (expected).margin (1.0e-4));
        }
    }

    // An edited link acts at once: the macro knob's value (read back by the timer) is passed again.
    // So many edits overflow the page's queue: the timer reads everything back and leaves the editor
    // open.
    f.page->timerCallback();
    REQUIRE (f.page->isMacroLinkEditorOpen());
    f.cell<juce::Slider> (1, maxColumn).setValue (0.6, juce::sendNotificationSync);
    // The loop left the macro at 1, so the target must land on the new max itself, 0.6.
    CHECK (f.zoneValue (4, 2) == Approx (0.9f + (0.6f - 0.9f) * 1.0f).margin (1.0e-4));

    SECTION ("Remove takes the first selected row only; none selected removes nothing")
    {
        editor.buttonClicked (&editor.getRemoveButton());
        CHECK (editor.getNumRows() == 3);

        editor.getTable().selectRow (2);
        // The last argument asks the list to keep row 2 selected as well. Row 1, the link to
        // parameter 4, must be the one that goes, which leaves 56 and 62.
        editor.getTable().selectRow (1, false, false);
        editor.buttonClicked (&editor.getRemoveButton());
        REQUIRE (f.macro (0).num_links == 2);
        CHECK (f.macro (0).plinks[0].parameter_index == 56);
        CHECK (f.macro (0).plinks[1].parameter_index == 62);

        editor.getTable().deselectAllRows();
        editor.getTable().selectRow (0);
        editor.buttonClicked (&editor.getRemoveButton());
        editor.getTable().selectRow (0);
        editor.buttonClicked (&editor.getRemoveButton());
        CHECK (f.macro (0).num_links == 0);
        // Removing the last link must reset the array pointer too, not just the count.
        CHECK (f.macro (0).plinks == nullptr);
        CHECK (editor.getNumRows() == 0);
    }
}

TEST_CASE ("Macro link editor: conflicts over all macros are marked and cleared by zone and parameter changes",
           "[gui][page][macro]")
{
    LinkFixture f;
    auto& p = *f.processor;
    const int program = f.programIndex();

    // Macro 1: parameter 56 on zone 3 (index 2) and on zone 4 (index 3); macro 2: parameter 56 on all zones.
    f.program().allocate_zones (5);
    // These setters take a zone index from 0, with -1 for all zones, unlike the combo box ids,
    // which are 1 for the first zone and 9999 for all.
    for (auto [macro, zone] : { std::pair (0, 2), std::pair (0, 3), std::pair (1, -1) })
    {
        const int row = p.addMacroLink (program, macro);
        p.setMacroLinkZone (program, macro, row, zone);
        p.setMacroLinkParameter (program, macro, row, 56);
    }

    auto& editor = f.open (0);
    // The count includes the link itself, so 1 means no conflict. Each zone link meets the
    // all-zones link of the other macro and counts 2, but zones 2 and 3 do not meet each other.
    CHECK (editor.getConflictCount (0) == 2);
    CHECK (editor.getConflictCount (1) == 2);

    editor.setDisplayMacro (1);
    // The all-zones link meets both zone links, so it counts 3.
    CHECK (editor.getConflictCount (0) == 3);

    // The all-zones link moves to another parameter: the two zone links no longer collide.
    editor.setMacroLinkParameterIndex (0, 57);
    editor.setDisplayMacro (0);
    CHECK (editor.getConflictCount (0) == 1);
    CHECK (editor.getConflictCount (1) == 1);

    // The same zone collides at once; min and max play no part.
    f.cell<juce::ComboBox> (1, zoneColumn).setSelectedId (3, juce::sendNotificationSync);
    // Id 3 is zone index 2, so row 1 now has the zone and parameter of row 0: two links of one
    // macro can collide as well.
    CHECK (editor.getConflictCount (0) == 2);
    f.cell<juce::Slider> (1, minColumn).setValue (0.5, juce::sendNotificationSync);
    CHECK (editor.getConflictCount (1) == 2);
    // A row past the links counts 0, while an existing link counts at least itself.
    CHECK (editor.getConflictCount (7) == 0);
}

TEST_CASE (
    "Macro link editor: names cut to 63 bytes at a character boundary, values typed in the parameter's own text form",
    "[gui][page][macro]")
{
    LinkFixture f;
    auto& editor = f.open (3);

    SECTION ("name")
    {
        juce::String name;

        for (int i = 0; i < 50; ++i)
            name += juce::String::charToString (0xe9); // two bytes each in UTF-8

        // The blanks on both sides must be trimmed before the cut, or they would use up part of
        // the 63 bytes. The false sends no change message, so the callback is called by hand.
        editor.getNameField().setText ("  " + name + "  ", false);
        editor.textEditorTextChanged (editor.getNameField());
        // The bytes must be marked as UTF-8, because juce::String expects plain ASCII from a bare
        // char pointer.
        const juce::String stored (juce::CharPointer_UTF8 (f.macro (3).name));
        // The 100 bytes are cut to 63, which would split the 32nd character, so the name ends
        // after 31 characters, or 62 bytes.
        CHECK (std::strlen (f.macro (3).name) == 62);
        CHECK (stored == name.substring (0, 31));
        CHECK (f.c().macroLabels[3]->getButtonText() == stored);
        CHECK (f.processor->getParameterName (11) == stored);
    }

    SECTION ("typed values")
    {
        editor.buttonClicked (&editor.getAddButton());
        editor.setMacroLinkParameterIndex (0, 13); // the zone's output, an enumeration

        struct Case
        {
            juce::String text;
            float min, max;
        };

        // A new link has min 0 and max 1, so a refused text gives back 0 for the one and 1 for the
        // other, while a parsed text gives the same value for both.
        const Case cases[] = {
            { "Out B", 0.5f, 0.5f },          // parsed
            { "", 0.0f, 1.0f },               // refused: the link's own value stays
            { "no such output", 0.0f, 1.0f }, // refused
            { juce::String::repeatedString ("9", 5000), 0.0f, 1.0f },
        };

        for (const auto& c : cases)
        {
            // Shortened so that the text of 5000 digits does not fill the report.
            CAPTURE (c.text.substring (0, 20));
            CHECK (editor.getMacroLinkMinValueFromText (0, c.text) == Approx (c.min).margin (1.0e-6));
            CHECK (editor.getMacroLinkMaxValueFromText (0, c.text) == Approx (c.max).margin (1.0e-6));
        }

        // The slider shows the same text that the first case parsed, so value and text agree in
        // both directions.
        CHECK (f.cell<juce::Slider> (0, minColumn).getTextFromValue (0.5) == "Out B");

        // A parameter without a text shows the number with four decimals.
        int reserved = 0;

        // Looked up by name, so the test does not depend on where the reserved entries stand.
        while (Kesmo::getZoneParameterName (reserved) != "Reserved")
            ++reserved;

        editor.setMacroLinkParameterIndex (0, reserved);
        CHECK (editor.getMacroLinkValueText (0, 0.25f) == "0.2500");
    }
}

TEST_CASE ("Macro link editor: links from a file that name nothing show no item and read nothing", "[gui][page][macro]")
{
    LinkFixture f;
    auto& m = f.program().macros[0];
    m.add_link();
    m.add_link();
    m.add_link();
    // The fields are zone, parameter, min and max, written straight into the program so that no
    // setter sees the values first.
    m.plinks[0] = { 99, 500, 0.8f, 0.2f }; // zone past the zones, parameter outside 0..136
    m.plinks[1] = { -7, -3, -1.0f, 2.0f };
    m.plinks[2] = { 1, 4, 0.0f, 1.0f };

    auto& editor = f.open (0);
    // Id 0 is no selection. A zone past the end shows nothing, while the negative zone -7 shows as
    // all zones, just as -1 does.
    CHECK (f.cell<juce::ComboBox> (0, zoneColumn).getSelectedId() == 0);
    CHECK (f.cell<juce::ComboBox> (0, parameterColumn).getSelectedId() == 0);
    CHECK (f.cell<juce::ComboBox> (1, zoneColumn).getSelectedId() == 9999);
    CHECK (f.cell<juce::ComboBox> (1, parameterColumn).getSelectedId() == 0);
    CHECK (editor.getMacroLinkValueText (0, 0.5f) == "0.5000");
    // With no valid parameter even a plain number is not read, so the link's own min comes back.
    CHECK (editor.getMacroLinkMinValueFromText (0, "1") == 0.8f);

    // Zones replaced while the editor is open (the links to zones that went are dropped): the table
    // shrinks and the macro moves without reading past anything.
    f.program().allocate_zones (1);
    // Replacing the zones must leave the same editor open, since the reference is used further on.
    REQUIRE (f.page->getMacroLinkEditor() == &editor);
    // The table keeps its old rows until it is told to ask for their number again.
    editor.getTable().updateContent();
    CHECK (editor.getNumRows() == f.macro (0).num_links);
    // There were never more than three links, so row 5 is missing however many were dropped.
    CHECK (editor.getMacroLinkZoneIndex (5) == -1);
    CHECK (editor.getMacroLinkParameterIndex (5) == -1);
    f.processor->setParameter (8, 0.5f);
    editor.updateMacroValidity();
    CHECK (editor.getConflictCount (0) == 1);
}

TEST_CASE ("Macro link editor: a macro moved on other threads while links are added and removed", "[gui][page][macro]")
{
    LinkFixture f;
    auto& editor = f.open (0);
    std::atomic<bool> done { false };

    // One host-like thread and one audio-like thread move macro 1 all the time.
    auto mover = [&] (bool audio)
    {
        int i = 0;

        while (! done.load())
        {
            // Runs from 0 to 0.99 in steps of 0.01 and starts over.
            const auto v = (float) (i++ % 100) / 100.0f;

            if (audio)
            {
                // Made anew in each round, so the mark covers this one call.
                const KesmoDebug::ScopedAudioThread audioThread;
                f.processor->setMacroParameter (f.programIndex(), 0, v);
            }
            else
            {
                f.processor->setParameter (8, v);
            }
        }
    };

    std::thread host (mover, false), audio (mover, true);

    for (int i = 0; i < 300; ++i)
    {
        editor.buttonClicked (&editor.getAddButton());
        // A new link is the last row; its parameter runs through 48 to 67.
        editor.setMacroLinkParameterIndex (editor.getNumRows() - 1, 48 + i % 20);

        // Every third round also takes out row 0, which shifts the remaining links while the
        // movers use them.
        if (i % 3 == 2)
        {
            editor.getTable().selectRow (0);
            editor.buttonClicked (&editor.getRemoveButton());
        }
    }

    // Must be set before the joins, which would otherwise wait forever. Both threads use the
    // fixture's processor, so they have to end before it goes.
    done = true;
    host.join();
    audio.join();
    // 300 links were added and 100 removed.
    CHECK (editor.getNumRows() == 200);
}

TEST_CASE ("Macro link editor: matches its snapshots at GUI scales 1 and 2", "[gui][page][macro][snapshot]")
{
    const float scale = GENERATE (1.0f, 2.0f);
    LinkFixture f (scale);
    auto& p = *f.processor;
    const int program = f.programIndex();

    // Row 0 stays as created, row 1 gets its own zone and row 2 its own parameter and min, so the
    // picture shows default and edited cells together.
    for (int i = 0; i < 3; ++i)
        p.addMacroLink (program, 1);

    p.setMacroLinkZone (program, 1, 1, 2);
    p.setMacroLinkParameter (program, 1, 2, 56);
    p.setMacroLinkMinValue (program, 1, 2, 0.25f);
    p.setMacroName (program, 1, "Brightness");

    auto& editor = f.open (1);
    // Heights are cut to whole pixels and the width is rounded up: scale 2 gives rows of 60, a
    // header of 68 and a width of 2030.
    CHECK (editor.getTable().getRowHeight() == (int) (30.0f * scale));
    CHECK (editor.getTable().getHeader().getHeight() == (int) (34.0f * scale));
    CHECK (editor.getWidth() == (int) std::ceil (1000.0f * scale) + 30);
    // Puts a selected row into the picture too.
    editor.getTable().selectRow (2);
    // Each scale has a reference picture of its own.
    const auto result =
        TestSnapshots::compare (TestSnapshots::render (editor), scale == 1.0f ? "macro-editor-1x" : "macro-editor-2x");
    INFO (result.description);
    CHECK (result.matches);
}
