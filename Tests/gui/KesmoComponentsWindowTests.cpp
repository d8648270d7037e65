// The widgets in a real window under Xvfb: JUCE on Linux reads key states only from X key events,
// so the arrow keys and Return are sent by xdotool; the note chooser's popup menu is worked with the
// pointer.
#include <catch2/catch.hpp>

#include "Kesmo.h"
#include "KesmoComponents.h"
#include "KesmoEditor.h"
#include "PerformanceEditorComponent.h"
#include "KesmoLookAndFeel.h"
#include "TestHome.h"
#include "TestSnapshots.h"
#include "TestXdotool.h"

namespace
{
using TestXdotool::key;
using TestXdotool::xdotool;

// Marks the time spent inside the knob's own key handling, so that Log can tell a popup request
// sent straight from the handler from one delivered later as a message. It can also slip one
// callback into the message queue ahead of the knob's request, which the deletion test uses to
// remove the knob between the two.
struct KnobWithKeyProbe : public VectorMorphKnob
{
    using VectorMorphKnob::VectorMorphKnob;

    bool keyStateChanged (bool isKeyDown) override
    {
        // Key releases, and presses while Return is not held, leave beforeReturn in place for a
        // later Return.
        if (isKeyDown && beforeReturn != nullptr && juce::KeyPress::isKeyCurrentlyDown (juce::KeyPress::returnKey))
        {
            // Posted ahead of the knob's own request, so it runs first.
            juce::MessageManager::callAsync (std::move (beforeReturn));
            // A std::function that has been moved from is in an unspecified state. Setting it to
            // null makes the callback run once, even when a held Return brings further key events.
            beforeReturn = nullptr;
        }

        insideKeyHandler = true;
        const auto handled = VectorMorphKnob::keyStateChanged (isKeyDown);
        insideKeyHandler = false;
        return handled;
    }

    bool insideKeyHandler = false;
    // Empty means that nothing is injected. It runs later on the message thread, outside the key
    // handler, so it may delete the knob; what it captures by reference must still exist then.
    std::function<void()> beforeReturn;
};

// Turns the callbacks of all the widget kinds into lines of text in the order they arrive, so a
// test can compare the whole sequence, count it or look for one entry. The display callbacks of
// the wheel, the slider and the slope editor record nothing, so counts for those widgets cover
// value and popup events alone.
struct Log : public VectorMorphKnob::Listener,
             public VectorWheel::Listener,
             public VectorSlider::Listener,
             public EnvelopeSlopeEditor::Listener,
             public SpecialEditableBubbleComponent::Listener
{
    void
    vectorKnobValueChanged (VectorMorphKnob*, VectorMorphKnob::ChangeType t, VectorMorphKnob::ChangeMode m) override
    {
        // The entry is the change type followed by the change mode. In the arrow key test type 0
        // goes with the knob's value and type 1 with its morph value, so "knob value 1 0" is a
        // morph edit by key.
        events.add ("knob value " + juce::String ((int) t) + " " + juce::String ((int) m));
    }
    void vectorKnobDisplayValue (VectorMorphKnob*, VectorMorphKnob::ChangeType t, bool show) override
    {
        events.add ("knob display " + juce::String ((int) t) + (show ? " show" : " hide"));
    }
    void vectorKnobPopupEdit (VectorMorphKnob* knob) override
    {
        // The cast gives null for a plain knob, which is then logged as an ordinary popup. The
        // longer text makes a test that expects exactly "knob popup" fail if the request came from
        // inside the handler.
        const auto* probe = dynamic_cast<KnobWithKeyProbe*> (knob);
        events.add (probe != nullptr && probe->insideKeyHandler ? "knob popup inside the key handler" : "knob popup");
    }
    void vectorWheelValueChanged (VectorWheel* wheel) override
    {
        events.add ("wheel value " + juce::String (wheel->getValue()));
    }
    void vectorWheelDisplayValue (VectorWheel*, bool) override {}
    void vectorSliderValueChanged (VectorSlider*, VectorSlider::ChangeMode) override { events.add ("slider value"); }
    void vectorSliderDisplayValue (VectorSlider*, bool) override {}
    void vectorSliderPopupEdit (VectorSlider*) override { events.add ("slider popup"); }
    void envelopeSlopeChanged (EnvelopeSlopeEditor*,
                               EnvelopeSlopeEditor::ChangeType,
                               EnvelopeSlopeEditor::ChangeMode) override
    {
        events.add ("slope value");
    }
    void envelopeSlopeDisplayValue (EnvelopeSlopeEditor*, EnvelopeSlopeEditor::ChangeType, bool) override {}
    void envelopeSlopePopupEdit (EnvelopeSlopeEditor*) override { events.add ("slope popup"); }
    void editableBubbleChanged (SpecialEditableBubbleComponent*,
                                int id,
                                SpecialEditableBubbleComponent::ChangeType,
                                SpecialEditableBubbleComponent::ChangeMode,
                                const juce::String& text) override
    {
        // The brackets make blanks at either end visible: " 12.5 " typed into the bubble has to
        // arrive as [12.5].
        events.add ("bubble " + juce::String (id) + " [" + text + "]");
    }

    // Compares whole entries, so "knob popup" does not match "knob popup inside the key handler".
    bool contains (const juce::String& e) const { return events.contains (e); }

    juce::StringArray events;
};

/** An editor on the desktop, in front and focused, holding one widget of each kind. */
struct ShownWidgets
{
    ShownWidgets()
    {
        // JUCE pretends windows open without a display: a run without one proves nothing.
        REQUIRE (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr);
        // Done before the processor is constructed, so that it starts on the new directory.
        TestHome::freshDataDirectory();
        processor = std::make_unique<Kesmo>();
        editor = std::make_unique<KesmoEditor> (processor.get());
        // The bare editor: its page hidden, and the focus that the window gets passed on to a widget
        // (the editor itself would keep it).
        editor->getPerformancePage()->setVisible (false);
        editor->setWantsKeyboardFocus (false);

        knob = std::make_unique<KnobWithKeyProbe> (editor.get());
        wheel = std::make_unique<VectorWheel> (editor.get());
        slider = std::make_unique<VectorSlider> (editor.get(), "Rate", VectorSlider::horizontal);
        slope = std::make_unique<EnvelopeSlopeEditor> (editor.get(), EnvelopeSlopeEditor::rising);
        // Index 61 is 5 * 12 + 1, pitch class 1 of octave 5, which the chooser's button shows as
        // C#5.
        notes = std::make_unique<NoteComboBox> (editor.get(), 61);
        bubble = std::make_unique<SpecialEditableBubbleComponent> (editor.get());

        knob->setBounds (20, 20, 60, 60);
        wheel->setBounds (100, 20, 24, 100);
        slider->setBounds (140, 20, 120, 40);
        slope->setBounds (280, 20, 80, 40);
        notes->setBounds (20, 200, 160, 24);

        for (juce::Component* c : std::initializer_list<juce::Component*> {
                 knob.get(), wheel.get(), slider.get(), slope.get(), notes.get() })
            editor->addAndMakeVisible (c);

        // Added without being made visible, since showAt brings it up, and added last, so it lies
        // in front of the other widgets. It gets no listener here: showAt takes one per call, and
        // the tests count the bubble's listeners.
        editor->addChildComponent (*bubble);

        knob->addListener (&log);
        wheel->addListener (&log);
        slider->addListener (&log);
        slope->addListener (&log);

        editor->setTopLeftPosition (100, 100);
        editor->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
        editor->setVisible (true);
        editor->toFront (true);
        // Keys sent by xdotool go to the window that has the focus, so no test may type before
        // this one is in front.
        REQUIRE (TestHome::runMessageLoopUntil ([] { return juce::Process::isForegroundProcess(); }));
    }

    ~ShownWidgets() { editor->removeFromDesktop(); }

    // Waits until the focus has really arrived, as keys sent earlier could reach another widget.
    // Focus on a child counts too.
    void focus (juce::Component& c)
    {
        c.grabKeyboardFocus();
        REQUIRE (TestHome::runMessageLoopUntil ([&] { return c.hasKeyboardFocus (true); }));
    }

    // Members go in reverse order: the widgets first, then the log they report to, then the editor
    // they were built with, and the processor last. Keep this order when adding members.
    std::unique_ptr<Kesmo> processor;
    std::unique_ptr<KesmoEditor> editor;
    Log log;
    std::unique_ptr<KnobWithKeyProbe> knob;
    std::unique_ptr<VectorWheel> wheel;
    std::unique_ptr<VectorSlider> slider;
    std::unique_ptr<EnvelopeSlopeEditor> slope;
    std::unique_ptr<NoteComboBox> notes;
    std::unique_ptr<SpecialEditableBubbleComponent> bubble;
};
} // namespace

//==================================================================================================
TEST_CASE ("Arrow keys step the focused value widget", "[gui][components][keys]")
{
    ShownWidgets shown;
    auto& knob = *shown.knob;

    shown.focus (knob);
    key ("Up");
    REQUIRE (TestHome::runMessageLoopUntil ([&] { return knob.getValue() > 0.0; }));
    CHECK (knob.getValue() == Approx (0.008));
    CHECK (shown.log.contains ("knob value 0 0"));
    CHECK (shown.log.contains ("knob display 0 show"));

    key ("shift+Up");
    // The limit 0.009 lies between the old value 0.008 and the expected 0.0096, so the wait cannot
    // end on the earlier step. Shift makes the step 0.0016, a fifth of the plain 0.008.
    REQUIRE (TestHome::runMessageLoopUntil ([&] { return knob.getValue() > 0.009; }));
    CHECK (knob.getValue() == Approx (0.0096));

    key ("Down");
    REQUIRE (TestHome::runMessageLoopUntil ([&] { return knob.getValue() < 0.009; }));
    // 0.0096 less one plain step of 0.008 leaves 0.0016.
    CHECK (knob.getValue() == Approx (0.0016));

    // At the end of the range the value stays, but the display is still asked for.
    knob.setValue (1.0, juce::dontSendNotification);
    // The earlier steps already logged the same entries, which would satisfy the wait at once and
    // spoil the check that no value change was sent.
    shown.log.events.clear();
    key ("Up");
    REQUIRE (TestHome::runMessageLoopUntil ([&] { return shown.log.contains ("knob display 0 show"); }));
    CHECK (knob.getValue() == 1.0);
    CHECK_FALSE (shown.log.contains ("knob value 0 0"));

    // In morph edit mode the keys edit the morph value.
    knob.setMorphEditMode (true);
    key ("Down");
    REQUIRE (TestHome::runMessageLoopUntil ([&] { return knob.getMorphValue() != 0.0; }));
    // The morph value goes below zero: one step down from 0 gives -0.008, while the knob's value
    // stays at 1.
    CHECK (knob.getMorphValue() == Approx (-0.008));
    CHECK (knob.getValue() == 1.0);
    CHECK (shown.log.contains ("knob value 1 0"));

    // The slider takes Left and Right, not Up and Down.
    auto& slider = *shown.slider;
    shown.focus (slider);
    // Up is sent first, so a slider that took it would end at 0.516 instead of 0.5 + 0.008 =
    // 0.508.
    key ("Up");
    key ("Right");
    REQUIRE (TestHome::runMessageLoopUntil ([&] { return slider.getValue() != 0.5; }));
    CHECK (slider.getValue() == Approx (0.508));
    key ("shift+Left");
    REQUIRE (TestHome::runMessageLoopUntil ([&] { return slider.getValue() < 0.508; }));
    // 0.508 less the fine step of 0.0016 is 0.5064.
    CHECK (slider.getValue() == Approx (0.5064));

    auto& slope = *shown.slope;
    shown.focus (slope);
    key ("Up");
    REQUIRE (TestHome::runMessageLoopUntil ([&] { return slope.getValue() > 0.0; }));
    CHECK (slope.getValue() == Approx (0.008));
}

TEST_CASE ("Focused widgets draw their focus outline", "[gui][components]")
{
    ShownWidgets shown;
    const auto focusColour = shown.editor->getLookAndFeel().findColour (KesmoLookAndFeel::focusIndicatorColourId);

    // Declared after the fixture, so it is destroyed while its parent editor still exists.
    SimpleTextButton button (shown.editor.get(), "Ok");
    button.setBounds (20, 300, 80, 30);
    shown.editor->addAndMakeVisible (button);

    // Samples one pixel on the top edge, four in from the left, where the focus outline is
    // expected to run.
    auto cornerColour = [] (juce::Component& c) { return TestSnapshots::render (c).getPixelAt (4, 0); };

    for (juce::Component* c : std::initializer_list<juce::Component*> { &button, shown.knob.get(), shown.notes.get() })
    {
        const auto before = cornerColour (*c);
        CHECK_FALSE (TestSnapshots::closeTo (before, focusColour, 8));
        // In the note chooser the inner name button takes the focus while the outline is looked
        // for on the chooser itself. The cast gives both branches of the conditional one type.
        shown.focus (c == shown.notes.get() ? (juce::Component&) shown.notes->getNameButton() : *c);
        CHECK (cornerColour (*c).getAlpha() > 0);
        CHECK (cornerColour (*c) != before);
    }
}

TEST_CASE ("A key-operated wheel springs back when the key is released", "[gui][components][keys]")
{
    ShownWidgets shown;
    auto& wheel = *shown.wheel;
    wheel.setResetDefaultOnRelease (true);
    shown.focus (wheel);

    // Held, then released: one step up, then back to the default.
    xdotool ({ "keydown", "Up", "sleep", "0.1", "keyup", "Up" });
    // Waiting for both entries covers the press and the release; the exact comparison then shows
    // one step of 0.008 up from 0.5 and one return, in that order.
    REQUIRE (TestHome::runMessageLoopUntil ([&] { return shown.log.events.size() == 2; }));
    CHECK (shown.log.events == juce::StringArray { "wheel value 0.508", "wheel value 0.5" });

    // Return does nothing on a wheel.
    key ("Return");
    // An event that should not come cannot be waited for, so the test allows time for the key to
    // be handled before it looks for the absence.
    TestXdotool::settle();
    CHECK (wheel.getValue() == 0.5);
    CHECK (shown.log.events.size() == 2);
}

TEST_CASE ("Return posts the popup-edit request, dropped once the widget is gone", "[gui][components][keys]")
{
    ShownWidgets shown;

    shown.focus (*shown.knob);
    key ("Return");
    REQUIRE (TestHome::runMessageLoopUntil ([&] { return shown.log.events.size() > 0; }));
    // The wait ends on the first entry; the extra time lets a second request show up and fail the
    // exact comparison.
    TestXdotool::settle();
    // Once, and only after the key event has been handled.
    CHECK (shown.log.events == juce::StringArray { "knob popup" });

    shown.focus (*shown.slider);
    key ("Return");
    REQUIRE (TestHome::runMessageLoopUntil ([&] { return shown.log.contains ("slider popup"); }));

    shown.focus (*shown.slope);
    key ("Return");
    REQUIRE (TestHome::runMessageLoopUntil ([&] { return shown.log.contains ("slope popup"); }));

    // The knob goes between its key event and the delivery of its request.
    shown.log.events.clear();
    shown.focus (*shown.knob);
    bool deleted = false;
    // Return posts this callback first and the knob's own request second. The queue runs them in
    // that order, so the request is delivered to a knob that is gone and must log nothing.
    // Deleting it directly in keyStateChanged would destroy the object whose method is running.
    shown.knob->beforeReturn = [&]
    {
        shown.knob.reset();
        deleted = true;
    };
    key ("Return");
    REQUIRE (TestHome::runMessageLoopUntil ([&] { return deleted; }));
    TestXdotool::settle();
    CHECK (shown.log.events.isEmpty());
}

TEST_CASE ("The text bubble takes typed text, Escape and loss of focus", "[gui][components][keys]")
{
    ShownWidgets shown;
    auto& bubble = *shown.bubble;
    auto& knob = *shown.knob;

    // Opens the bubble for the knob with id 4 and the log as its listener, then waits until the
    // text field has the focus. The whole text is selected, so what is typed next replaces "0.50".
    auto show = [&]
    {
        bubble.showAt (&knob,
                       "0.50",
                       4,
                       SpecialEditableBubbleComponent::valueChanged,
                       SpecialEditableBubbleComponent::leftButtonOrKeyboard,
                       &shown.log);
        REQUIRE (TestHome::runMessageLoopUntil ([&] { return bubble.getTextField().hasKeyboardFocus (false); }));
        CHECK (bubble.isVisible());
        CHECK (bubble.getTextField().getHighlightedText() == "0.50");
    };

    show();
    xdotool ({ "type", "--delay", "30", " 12.5 " });
    key ("Return");
    REQUIRE (TestHome::runMessageLoopUntil ([&] { return shown.log.events.size() > 0; }));
    CHECK (shown.log.events == juce::StringArray { "bubble 4 [12.5]" });
    CHECK (bubble.isVisible()); // nobody accepted the text: it stays open and listening for a correction
    CHECK (bubble.getNumListeners() == 1);
    // Selects the refused text, so that 7 replaces it instead of being added to 12.5.
    key ("ctrl+a");
    xdotool ({ "type", "--delay", "30", "7" });
    key ("Return");
    REQUIRE (TestHome::runMessageLoopUntil ([&] { return shown.log.events.size() > 1; }));
    CHECK (shown.log.events == juce::StringArray { "bubble 4 [12.5]", "bubble 4 [7]" });

    show();
    key ("Escape");
    REQUIRE (TestHome::runMessageLoopUntil ([&] { return ! bubble.isVisible(); }));
    // The bubble was still open when show was called again, so a count of 0 also proves that
    // reopening left no second registration behind.
    CHECK (bubble.getNumListeners() == 0);
    CHECK (knob.hasKeyboardFocus (false));

    show();
    shown.slider->grabKeyboardFocus();
    REQUIRE (TestHome::runMessageLoopUntil ([&] { return ! bubble.isVisible(); }));
    CHECK (bubble.getNumListeners() == 0);
    CHECK (knob.hasKeyboardFocus (false)); // the target takes the focus back
}

TEST_CASE ("The note chooser's popup: twelve pitch classes of ten notes", "[gui][components][menu]")
{
    ShownWidgets shown;
    auto& desktop = juce::Desktop::getInstance();
    auto& notes = *shown.notes;
    CHECK (notes.getNameButton().getButtonText() == "C#5");

    // The window at the end of the desktop's list is taken as the one just opened. Call it only
    // after the window count has risen, or it returns an older window.
    auto newestWindow = [&] { return desktop.getComponent (desktop.getNumComponents() - 1); };
    auto clickAt = [] (juce::Component& item)
    {
        TestXdotool::movePointer (item.getScreenBounds().getCentre());
        xdotool ({ "click", "1" });
    };

    const int before = desktop.getNumComponents();
    clickAt (notes.getNameButton());
    REQUIRE (TestHome::runMessageLoopUntil ([&] { return desktop.getNumComponents() > before; }));
    auto* menu = newestWindow();
    REQUIRE (TestHome::runMessageLoopUntil ([&] { return menu->isShowing(); }));
    TestXdotool::settle();

    REQUIRE (menu->getNumChildComponents() == 12);

    // Hovering C# opens its submenu: C#0 .. C#9, the current C#5 ticked.
    const int withMenu = desktop.getNumComponents();
    auto* sharp = menu->getChildComponent (1);
    const auto centre = sharp->getScreenBounds().getCentre();
    xdotool ({ "mousemove", juce::String (centre.x), juce::String (centre.y) });
    REQUIRE (TestHome::runMessageLoopUntil ([&] { return desktop.getNumComponents() > withMenu; }));
    // Taken as soon as the submenu exists and handed to clickMenuItem below as the time at which
    // the menu opened.
    const auto submenuOpened = juce::Time::getMillisecondCounterHiRes();
    auto* submenu = newestWindow();
    REQUIRE (TestHome::runMessageLoopUntil ([&] { return submenu->isShowing(); }));
    TestXdotool::settle();

    REQUIRE (submenu->getNumChildComponents() == 10);
    const auto result = TestSnapshots::compare (TestSnapshots::render (*submenu), "window-note-submenu");
    INFO (result.description);
    CHECK (result.matches);

    // Choosing C#1 (note 13) sets the index.
    TestXdotool::clickMenuItem (*submenu->getChildComponent (1), submenuOpened);
    REQUIRE (TestHome::runMessageLoopUntil ([&] { return notes.getNoteIndex() != 61; }));
    // Entry 1 of the C# submenu is octave 1, so the index is 1 * 12 + 1 = 13.
    CHECK (notes.getNoteIndex() == 13);
    CHECK (notes.getNameButton().getButtonText() == "C#1");
}
