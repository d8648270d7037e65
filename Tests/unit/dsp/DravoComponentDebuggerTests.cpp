// The component debugger's content without a window: rows, flags and colours of a fixture tree,
// selection, the bounds editor, deleted components and refresh.
#include <catch2/catch.hpp>

#include <juce_gui_basics/juce_gui_basics.h>
#include <dravo/dravo.h>

#include "TestHome.h"

namespace
{
using Item = Dravo::ComponentDebugger::ComponentTreeViewItem;

/** A 200 x 100 target with a normal child, a zero-width child, a child past the target's right edge
    and a hidden child.
*/
struct FixtureTree
{
    // The add calls below run in row order, so normal, zero, past and hidden become child indices
    // 0 to 3, and the tests use those same numbers as row indices.
    FixtureTree()
    {
        target->setName ("target");
        target->setComponentID ("t");
        target->setSize (200, 100);
        // A new juce::Component starts invisible, and getComponentAt finds nothing in an invisible
        // component, so the hit test in the selection test needs this.
        target->setVisible (true);

        // Uses addChildComponent, which leaves visibility alone, so the flag passed in decides it.
        // The ID is the first letter of the name, which is why "zero" shows up as [id=z] in its
        // row.
        auto add =
            [this] (std::unique_ptr<juce::Component>& c, const char* name, juce::Rectangle<int> bounds, bool visible)
        {
            c = std::make_unique<juce::Component> (name);
            c->setComponentID (juce::String (name).substring (0, 1));
            c->setBounds (bounds);
            target->addChildComponent (*c);
            c->setVisible (visible);
        };

        add (normal, "normal", { 5, 5, 20, 20 }, true);
        add (zero, "zero", { 10, 30, 0, 20 }, true);
        // The right edge is 150 + 100 = 250, beyond the target's width of 200; this is what the
        // yellow row stands for.
        add (past, "past", { 150, 50, 100, 30 }, true);
        add (hidden, "hidden", { 40, 40, 30, 30 }, false);
    }

    // Members are destroyed in reverse order, so the children go before the target. Each is a
    // unique_ptr of its own because the tests delete single components while a debugger still
    // lists them.
    std::unique_ptr<juce::Component> target = std::make_unique<juce::Component>();
    std::unique_ptr<juce::Component> normal, zero, past, hidden;
};

// A negative index gives the root, others its direct sub-items. A missing item ends the test at
// the REQUIRE, and an item of another type makes the cast throw. Callers fetch the row again after
// a refresh instead of keeping the reference.
Item& row (Dravo::ComponentDebugger::Debugger& debugger, int index)
{
    auto* root = debugger.getTreeView().getRootItem();
    REQUIRE (root != nullptr);
    auto* item = index < 0 ? root : root->getSubItem (index);
    REQUIRE (item != nullptr);
    return dynamic_cast<Item&> (*item);
}

/** What paintItem draws on white: the colour at the row's right end (past the text) and the
    darkest grey level of the text.
*/
struct PaintedRow
{
    juce::Colour background;
    int darkest = 255;
};

// Paints one row offscreen, so no window is needed. The text scan stops at x = 980, short of the
// background sample at x = 995. It takes the lowest of the three channels, so a coloured
// background counts too: half red over white is about (255, 127, 127) and gives 127 without any
// text. Only a result well below that proves black text.
PaintedRow paint (Item& item)
{
    juce::Image image (juce::Image::RGB, 1000, 20, true);
    {
        juce::Graphics g (image);
        g.fillAll (juce::Colours::white);
        item.paintItem (g, 1000, 20);
    }

    // Only the background is given here; darkest keeps its default of 255, the starting point for
    // the minimum below.
    PaintedRow result { image.getPixelAt (995, 10) };

    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 980; ++x)
        {
            const auto p = image.getPixelAt (x, y);
            result.darkest = std::min ({ result.darkest, (int) p.getRed(), (int) p.getGreen(), (int) p.getBlue() });
        }

    return result;
}

// Collects the text fields depth first, in child order, which fieldBounds relies on to read them
// as x, y, width and height. The pointers still belong to the editor. Exactly four are required,
// so the fixed indices used by callers stay in range.
std::vector<juce::TextPropertyComponent*> fields (juce::Component& editor)
{
    std::vector<juce::TextPropertyComponent*> out;
    // A std::function rather than auto, because the lambda has to call itself by name.
    std::function<void (juce::Component&)> visit = [&] (juce::Component& c)
    {
        if (auto* t = dynamic_cast<juce::TextPropertyComponent*> (&c))
            out.push_back (t);

        for (auto* child : c.getChildren())
            visit (*child);
    };

    visit (editor);
    REQUIRE (out.size() == 4);
    return out;
}

// getIntValue turns text that is not a number into 0, so an empty field reads as 0 here.
juce::Rectangle<int> fieldBounds (juce::Component& editor)
{
    auto f = fields (editor);
    return { f[0]->getText().getIntValue(),
             f[1]->getText().getIntValue(),
             f[2]->getText().getIntValue(),
             f[3]->getText().getIntValue() };
}
} // namespace

//==================================================================================================
TEST_CASE ("Debugger layout and rows of a fixture tree", "[debugger]")
{
    FixtureTree tree;
    // Declared after the tree, so the debugger is destroyed first, while its target still exists.
    Dravo::ComponentDebugger::Debugger debugger (tree.target.get());
    debugger.setSize (600, 400);

    auto* button = dynamic_cast<juce::TextButton*> (debugger.getChildComponent (0));
    REQUIRE (button != nullptr);
    CHECK (button->getButtonText() == "Refresh");
    CHECK (button->getBounds() == juce::Rectangle<int> (0, 0, 130, 20));
    // The three parts fill the 400 pixels of height without a gap: 20 for the button, 270 for the
    // tree and 110 for the editor.
    CHECK (debugger.getTreeView().getBounds() == juce::Rectangle<int> (0, 20, 600, 270));
    CHECK (debugger.getBoundsEditor().getBounds() == juce::Rectangle<int> (0, 290, 600, 110));

    auto& root = row (debugger, -1);
    CHECK (root.mightContainSubItems());
    CHECK (root.getNumSubItems() == 4);
    // The type name runs straight into "name=" with no space, and the bounds are x, y, width,
    // height.
    CHECK (root.getRowText() == "juce::Componentname=target[id=t] bounds=0 0 200 100");
    CHECK (row (debugger, 1).getRowText() == "juce::Componentname=zero[id=z] bounds=10 30 0 20");
    CHECK_FALSE (row (debugger, 0).mightContainSubItems());

    struct Case
    {
        int index;
        juce::Colour background;
        bool blackText;
    };

    const auto white = juce::Colours::white;
    // Catch2 runs the whole test case again for each value, so every case gets a new tree and
    // debugger and repeats the layout checks above. The _COPY form is needed because the cases use
    // the local variable white.
    const auto c = GENERATE_COPY (Case { 0, white, true },
                                  Case { 1, white.overlaidWith (juce::Colours::red.withAlpha (0.5f)), true },
                                  Case { 2, white.overlaidWith (juce::Colours::yellow.withAlpha (0.5f)), true },
                                  Case { 3, white, false });

    INFO ("row " << c.index);
    const auto painted = paint (row (debugger, c.index));
    // The channels are promoted to int before subtracting, so a negative difference does not wrap.
    // The margin of 2 leaves room for rounding in the alpha blend.
    CHECK (std::abs (painted.background.getRed() - c.background.getRed()) <= 2);
    CHECK (std::abs (painted.background.getGreen() - c.background.getGreen()) <= 2);
    CHECK (std::abs (painted.background.getBlue() - c.background.getBlue()) <= 2);

    // Black text reaches near black; grey text never gets darker than grey (128).
    if (c.blackText)
        CHECK (painted.darkest < 40);
    else
        CHECK ((painted.darkest > 110 && painted.darkest < 140));
}

TEST_CASE ("Selecting a row outlines the component and loads its bounds for editing", "[debugger]")
{
    FixtureTree tree;
    auto& target = *tree.target;
    const auto children = target.getNumChildComponents();

    {
        // The inner scope ends the debugger's life before the last check, which counts the
        // target's children again.
        Dravo::ComponentDebugger::Debugger debugger (&target);
        debugger.setSize (600, 400);
        auto& editor = debugger.getBoundsEditor();

        row (debugger, 2).setSelected (true, true);
        auto* outline = debugger.getHighlighter();
        REQUIRE (outline != nullptr);
        CHECK (outline->getParentComponent() == &target);
        // The last child is the frontmost one in JUCE, so the outline is drawn over all its
        // siblings.
        CHECK (target.getChildComponent (target.getNumChildComponents() - 1) == outline);
        CHECK (outline->getBounds() == juce::Rectangle<int> (150, 50, 100, 30));
        CHECK (debugger.getLocationOf (tree.past.get()) == juce::Rectangle<int> (150, 50, 100, 30));
        CHECK (fieldBounds (editor) == juce::Rectangle<int> (150, 50, 100, 30));

        // Clicks over the outline reach the outlined component.
        CHECK (target.getComponentAt (160, 60) == tree.past.get());

        // Typing a width resizes the component on the next turn of the message loop; the outline
        // follows. Deselecting keeps it.
        fields (editor)[2]->setText ("60");
        TestHome::runMessageLoopUntil ([&] { return tree.past->getWidth() == 60; });
        CHECK (tree.past->getBounds() == juce::Rectangle<int> (150, 50, 60, 30));
        REQUIRE (debugger.getHighlighter() != nullptr);
        CHECK (debugger.getHighlighter()->getBounds() == juce::Rectangle<int> (150, 50, 60, 30));
        row (debugger, 2).setSelected (false, true);
        CHECK (debugger.getHighlighter() != nullptr);

        // Field text: not a whole number changes nothing; negative sizes become 0; ten digits
        // are limited rather than overflowing.
        struct Case
        {
            int field;
            const char* text;
            juce::Rectangle<int> expected;
        };

        // The limit is read from the editor, so the expected values follow the constant. The
        // ten-digit inputs exceed the largest 32-bit int, 2147483647.
        const int limit = Dravo::ComponentBoundsEditor::maximumCoordinate;

        // The cases build on each other, so their order matters: the height of 0 left by "-5" and
        // the x of -7 stay in the expected bounds of the later rows. Positions may be negative
        // down to -limit, sizes may not. Spaces around a number are ignored, so " 42 " gives 42.
        for (auto& c : { Case { 2, "abc", { 150, 50, 60, 30 } },
                         Case { 2, "12.5", { 150, 50, 60, 30 } },
                         Case { 2, "", { 150, 50, 60, 30 } },
                         Case { 3, "-5", { 150, 50, 60, 0 } },
                         Case { 0, "-7", { -7, 50, 60, 0 } },
                         Case { 2, "9999999999", { -7, 50, limit, 0 } },
                         Case { 1, "-9999999999", { -7, -limit, limit, 0 } },
                         Case { 2, " 42 ", { -7, -limit, 42, 0 } } })
        {
            INFO (c.text << " gives " << tree.past->getBounds().toString());
            auto f = fields (editor);
            f[(size_t) c.field]->setText (c.text);
            // Some cases must change nothing, so there is no condition to wait for; the loop runs
            // for a fixed span instead.
            TestHome::runMessageLoop (30);
            INFO ("now " << tree.past->getBounds().toString());
            CHECK (tree.past->getBounds() == c.expected);
        }
    }

    // The debugger's outline goes with it.
    CHECK (target.getNumChildComponents() == children);
}

TEST_CASE ("Deleted components show as deleted and take no edits, refresh adds rows", "[debugger]")
{
    FixtureTree tree;
    // Held by pointer so that the test can destroy it by hand after the target has gone.
    auto debugger = std::make_unique<Dravo::ComponentDebugger::Debugger> (tree.target.get());
    debugger->setSize (600, 400);

    row (*debugger, 0).setSelected (true, true);
    TestHome::runMessageLoop (30);
    // Includes the outline, so this is 5, and deleting normal must leave 4.
    const auto before = tree.target->getNumChildComponents();

    tree.normal.reset();
    // Name and ID still appear after the component is gone; only the bounds part of the text is
    // replaced.
    CHECK (row (*debugger, 0).getRowText() == "juce::Componentname=normal[id=n] bounds=Component Deleted");
    CHECK (paint (row (*debugger, 0)).darkest < 40);
    fields (debugger->getBoundsEditor())[2]->setText ("77");
    TestHome::runMessageLoop (30);
    CHECK (tree.target->getNumChildComponents() == before - 1);

    // Selecting the deleted row does nothing.
    auto* outline = debugger->getHighlighter();
    // Selecting an already selected item changes nothing, so the row is deselected first to make
    // the next call a real selection.
    row (*debugger, 0).setSelected (false, true);
    row (*debugger, 0).setSelected (true, true);
    CHECK (debugger->getHighlighter() == outline);

    // A child added since the last refresh appears after "Refresh" (the outline, a child of the
    // target too, is not listed).
    debugger->refresh();
    // Three rows are left: zero, past and hidden. The target has a fourth child, the outline,
    // hence the subtraction.
    const auto rowsBefore = row (*debugger, -1).getNumSubItems();
    CHECK (rowsBefore == tree.target->getNumChildComponents() - 1);
    juce::Component added ("added");
    tree.target->addAndMakeVisible (added);
    CHECK (row (*debugger, -1).getNumSubItems() == rowsBefore);
    // triggerClick only posts a message, so the rows change once the message loop runs.
    dynamic_cast<juce::Button*> (debugger->getChildComponent (0))->triggerClick();
    TestHome::runMessageLoopUntil ([&] { return row (*debugger, -1).getNumSubItems() == rowsBefore + 1; });
    CHECK (row (*debugger, -1).getNumSubItems() == rowsBefore + 1);
    // The new component comes after the outline among the target's children but directly after
    // hidden among the rows, so its row index is the old row count.
    CHECK (row (*debugger, rowsBefore).getRowText() == "juce::Componentname=added[id=] bounds=0 0 0 0");

    // The target goes first: rows say so, nothing is outlined any more, and the debugger's own
    // destruction touches nothing freed.
    tree.target->removeChildComponent (&added);
    outline = debugger->getHighlighter();
    tree.target.reset();
    CHECK (row (*debugger, -1).getRowText().endsWith ("bounds=Component Deleted"));
    // Since normal's row went with the refresh, row 1 is now past. That component is still alive,
    // but without a target there is nothing to outline it in.
    row (*debugger, 1).setSelected (true, true);
    CHECK (debugger->getHighlighter() == outline);
    CHECK (debugger->getLocationOf (tree.past.get()).isEmpty());
    debugger->refresh();
    // With the target gone a refresh leaves no root at all, so row() can no longer be used from
    // here on.
    CHECK (debugger->getTreeView().getRootItem() == nullptr);
    debugger.reset();
}

TEST_CASE ("The outline is never listed, selected or edited, however often the tree is refreshed",
           "[debugger][hostile]")
{
    FixtureTree tree;
    Dravo::ComponentDebugger::Debugger debugger (tree.target.get());
    debugger.setSize (600, 400);

    // Outline a row, then refresh: the outline is a child of the target now.
    row (debugger, 0).setSelected (true, true);
    auto* outline = debugger.getHighlighter();
    REQUIRE (outline != nullptr);
    REQUIRE (outline->getParentComponent() == tree.target.get());
    debugger.refresh();

    const int rows = row (debugger, -1).getNumSubItems();
    CHECK (rows == 4);
    CHECK (row (debugger, -1).mightContainSubItems());

    for (int i = 0; i < rows; ++i)
        CHECK_FALSE (row (debugger, i).getRowText().contains ("Highlighter"));

    // Selecting every row in turn outlines each listed component, never an outline.
    for (int i = 0; i < rows; ++i)
    {
        row (debugger, i).setSelected (true, true);
        REQUIRE (debugger.getHighlighter() != nullptr);
        // Row i matches child i only because the outline stays behind the four fixture components
        // in the child list. The zero-width and the hidden component are outlined like the others.
        CHECK (debugger.getHighlighter()->getBounds() == debugger.getLocationOf (tree.target->getChildComponent (i)));
    }

    // Asked directly, the debugger leaves its outline as it is.
    outline = debugger.getHighlighter();
    const auto bounds = outline->getBounds();
    debugger.setHighlight (outline);
    debugger.setComponentToEdit (outline);
    CHECK (debugger.getHighlighter() == outline);
    CHECK (outline->getBounds() == bounds);
    // Four fixture children and a single outline: selecting row after row does not pile up
    // outlines.
    CHECK (tree.target->getNumChildComponents() == 5);
}
