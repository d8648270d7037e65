// A parameter knob in a real window under Xvfb: the pointer hovers it, Return opens the text bubble,
// typed keys reach the processor, and Escape gives the focus back.
#include <catch2/catch.hpp>

#include "Kesmo.h"
#include "KesmoCompParams.h"
#include "KesmoEditor.h"
#include "TestHome.h"
#include "TestXdotool.h"

namespace
{
using TestXdotool::key;
using TestXdotool::xdotool;

constexpr int chorusFeedback = 27;

struct Page : public juce::Component, public FloatingBubblesProvider
{
    explicit Page (KesmoEditor* editor) : FloatingBubblesProvider (editor, this, 1) {}
};

/** An editor on the desktop, in front and focused, holding a page with one bound knob. */
struct ShownPage
{
    explicit ShownPage (bool zoneKnob = false, int index = chorusFeedback)
    {
        // JUCE pretends windows open without a display: a run without one proves nothing.
        REQUIRE (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr);
        TestHome::freshDataDirectory();
        processor = std::make_unique<Kesmo>();
        processor->programs[0].allocate_zones (1);
        editor = std::make_unique<KesmoEditor> (processor.get());
        page = std::make_unique<Page> (editor.get());

        if (zoneKnob)
        {
            auto bound = std::make_unique<ZoneParameterKnob> (editor.get());
            binding = bound.get();
            knob = std::move (bound);
        }
        else
        {
            auto bound = std::make_unique<GlobalParameterKnob> (editor.get());
            binding = bound.get();
            knob = std::move (bound);
        }

        page->setBounds (editor->getLocalBounds());
        editor->addAndMakeVisible (*page);
        knob->setBounds (200, 300, 60, 60);
        page->addAndMakeVisible (*knob);
        binding->setParameterIndex (index);
        binding->setBubbleProvider (page.get());

        editor->setTopLeftPosition (100, 100);
        editor->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
        editor->setVisible (true);
        editor->toFront (true);
        REQUIRE (TestHome::runMessageLoopUntil ([] { return juce::Process::isForegroundProcess(); }));
    }

    ~ShownPage() { editor->removeFromDesktop(); }

    void movePointerTo (juce::Point<int> screen) { TestXdotool::movePointer (screen); }

    void hoverKnob() { movePointerTo (knob->getScreenBounds().getCentre()); }
    void leaveKnob() { movePointerTo (knob->getScreenBounds().getCentre() + juce::Point<int> (300, 0)); }

    std::unique_ptr<Kesmo> processor;
    std::unique_ptr<KesmoEditor> editor;
    std::unique_ptr<Page> page;
    std::unique_ptr<VectorMorphKnob> knob;
    ParameterWidgetBinding* binding = nullptr;
};
} // namespace

TEST_CASE ("A knob's bubble on hover, a typed value, Escape returns the focus", "[gui][params][keys]")
{
    ShownPage shown;
    auto& valueBubble = shown.page->getValueBubble();
    auto& textBubble = shown.page->getTextBubble();
    auto& knob = *shown.knob;
    shown.processor->setParameter (chorusFeedback, 0.25f);

    // Hovered: the value bubble shows the parameter's text above the knob; gone after leaving.
    shown.hoverKnob();
    REQUIRE (TestHome::runMessageLoopUntil ([&] { return valueBubble.isShowing(); }));
    CHECK (shown.page->getValueBubbleText() == "25%");
    CHECK (valueBubble.getBounds().getCentreY() < knob.getY());
    shown.leaveKnob();
    REQUIRE (TestHome::runMessageLoopUntil ([&] { return ! valueBubble.isVisible(); }));

    // Return on the focused knob opens the text bubble with the text selected.
    knob.grabKeyboardFocus();
    REQUIRE (TestHome::runMessageLoopUntil ([&] { return knob.hasKeyboardFocus (false); }));
    key ("Return");
    REQUIRE (TestHome::runMessageLoopUntil ([&] { return textBubble.getTextField().hasKeyboardFocus (false); }));
    CHECK (textBubble.isShowing());
    CHECK (textBubble.getTextField().getHighlightedText() == "25%");

    // While it is open, hovering shows no value bubble.
    shown.hoverKnob();
    TestXdotool::settle();
    CHECK_FALSE (valueBubble.isVisible());

    // Typed text the processor refuses: the bubble stays with it, nothing is written.
    xdotool ({ "type", "--delay", "30", "abc" });
    key ("Return");
    TestXdotool::settle();
    CHECK (textBubble.isVisible());
    CHECK (textBubble.getText() == "abc");
    CHECK (shown.processor->getParameter (chorusFeedback) == 0.25f);

    // Escape closes it and gives the focus back to the knob.
    key ("Escape");
    REQUIRE (TestHome::runMessageLoopUntil ([&] { return ! textBubble.isVisible(); }));
    REQUIRE (TestHome::runMessageLoopUntil ([&] { return knob.hasKeyboardFocus (false); }));

    // A value it takes: set, the bubble closed, the focus back on the knob.
    key ("Return");
    REQUIRE (TestHome::runMessageLoopUntil ([&] { return textBubble.getTextField().hasKeyboardFocus (false); }));
    xdotool ({ "type", "--delay", "30", "40" });
    key ("Return");
    REQUIRE (TestHome::runMessageLoopUntil ([&] { return ! textBubble.isVisible(); }));
    CHECK (shown.processor->getParameter (chorusFeedback) == 0.4f);
    CHECK (shown.processor->getParameterText (chorusFeedback) == "40%");
    REQUIRE (TestHome::runMessageLoopUntil ([&] { return knob.hasKeyboardFocus (false); }));
}

TEST_CASE ("A refused typed value can be corrected in the same bubble", "[gui][params][keys]")
{
    struct Case
    {
        const char* name;
        bool zone;
        int index;
    };

    // The program's master volume and a zone's chorus level, both in decibels.
    const auto c = GENERATE (Case { "global", false, 0 }, Case { "zone", true, 128 });
    CAPTURE (c.name);
    ShownPage shown (c.zone, c.index);
    auto& k = *shown.processor;
    auto& bubble = shown.page->getTextBubble();
    auto text = [&] { return c.zone ? k.getZoneParameterText (0, 0, c.index) : k.getParameterText (c.index); };
    const auto before = text();

    // Clicked, then Return opens the bubble.
    shown.hoverKnob();
    xdotool ({ "click", "1" });
    REQUIRE (TestHome::runMessageLoopUntil ([&] { return shown.knob->hasKeyboardFocus (false); }));
    key ("Return");
    REQUIRE (TestHome::runMessageLoopUntil ([&] { return bubble.getTextField().hasKeyboardFocus (false); }));

    xdotool ({ "type", "--delay", "30", "nan" });
    key ("Return");
    TestXdotool::settle();
    CHECK (bubble.isVisible());
    CHECK (text() == before);

    key ("ctrl+a");
    xdotool ({ "type", "--delay", "30", "--", "-12" });
    key ("Return");
    REQUIRE (TestHome::runMessageLoopUntil ([&] { return ! bubble.isVisible(); }));
    CHECK (text().startsWith ("-12"));
    CHECK (bubble.getNumListeners() == 0);
}
