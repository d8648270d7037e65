// The parameter bindings, headless: changes made through the widgets are read back from the
// processor, the host sees one gesture per write, and the bubbles show the processor's texts. Keys
// and the pointer in a real window are in the window suite.
#include <catch2/catch.hpp>

#include "Kesmo.h"
#include "KesmoCompParams.h"
#include "KesmoEditor.h"
#include "KesmoLookAndFeel.h"
#include "TestHome.h"
#include "TestMouse.h"
#include "TestSnapshots.h"

#include <functional>
#include <thread>

namespace
{
/** A page holding bindings: it owns the bubbles, which are its own children. */
struct Page : public juce::Component, public FloatingBubblesProvider
{
    explicit Page (KesmoEditor* editor, int placement = 1) : FloatingBubblesProvider (editor, this, placement)
    {
        setSize (600, 400);
    }
};

/** The host's view: the gestures and the values sent to it, as text in the order of arrival. */
struct HostLog : public juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override
    {
        events.add ("set " + juce::String (index));
        values.add (value);
    }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override
    {
        events.add ("begin " + juce::String (index));
    }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override
    {
        events.add ("end " + juce::String (index));
    }

    juce::StringArray events;
    juce::Array<float> values;
};

/** The zone announcements of the processor: program, zone and parameter. */
struct ZoneLog : public Kesmo::Listener
{
    void pluginParameterChanged (int, float) override {}
    void pluginZoneParameterChanged (int program, int zone, int param, float) override
    {
        events.add (juce::String (program) + " " + juce::String (zone) + " " + juce::String (param));
    }
    void pluginProgramOrZoneSelectionChanged (int, int, bool) override {}
    void pluginZoneAdded (int, int) override {}
    void pluginZoneRemoved (int, int) override {}
    void pluginZoneChanged (int, int) override {}
    void pluginZoneMetadataChanged (int, int) override {}
    void pluginOptionChanged() override {}

    juce::StringArray events;
};

// Global parameters with plain stored values: chorus feedback, chorus depth, reverb damping.
constexpr int chorusFeedback = 27, chorusDepth = 29, reverbDamping = 41;
// Zone parameters, each followed by its morph parameter: chorus level, amp attack shape; velocity
// to amplitude has none.
constexpr int chorusLevel = 128, attackShape = 50, velocityAmp = 5;
constexpr int numZones = 3, currentZone = 1;

/** A processor with three zones in the current program, zone 1 selected, an editor and a page. */
struct Fixture
{
    explicit Fixture (float scale = 1.0f)
    {
        TestHome::freshDataDirectory();
        processor = std::make_unique<Kesmo>();
        processor->setRateAndBufferSizeDetails (44100.0, 512);
        processor->setGuiScaleFactor (scale);
        program().allocate_zones (numZones);
        processor->setCurrentZone (currentZone);
        editor = std::make_unique<KesmoEditor> (processor.get());
        page = std::make_unique<Page> (editor.get());
        processor->addListener (&host);
        processor->addKesmoListener (&zones);
    }

    ~Fixture()
    {
        processor->removeKesmoListener (&zones);
        processor->removeListener (&host);
    }

    KESMO_PROGRAM& program() { return processor->programs[processor->currentProgram]; }
    int programIndex() { return processor->getCurrentProgram(); }

    float zoneValue (int zone, int param) { return processor->getZoneParameter (programIndex(), zone, param); }
    juce::String zoneText (int param) { return processor->getZoneParameterText (programIndex(), currentZone, param); }

    /** Adds the binding to the page, sized, bound to the parameter and to the page's bubbles. */
    template <typename Binding>
    Binding& bind (Binding& b, int index, juce::Rectangle<int> bounds = { 100, 200, 60, 60 })
    {
        b.setBounds (bounds);
        page->addAndMakeVisible (b);
        b.setParameterIndex (index);
        b.setBubbleProvider (page.get());
        return b;
    }

    SpecialEditableBubbleComponent& textBubble() { return page->getTextBubble(); }
    juce::Component& valueBubble() { return page->getValueBubble(); }

    std::unique_ptr<Kesmo> processor;
    std::unique_ptr<KesmoEditor> editor;
    std::unique_ptr<Page> page;
    HostLog host;
    ZoneLog zones;
};

const auto noMods = juce::ModifierKeys();
const auto leftButton = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier);
const auto rightButton = juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier);
const auto ctrlKey = juce::ModifierKeys::ctrlModifier;

/** A mouse event on the component at (5, 5), where its drag started. */
juce::MouseEvent mouse (juce::Component& c, juce::ModifierKeys mods)
{
    return TestMouse::mouse (c, { 5, 5 }, mods, { 5, 5 });
}

/** Holds Ctrl for the modifier reads of the bindings while it lives. */
struct ScopedCtrl
{
    explicit ScopedCtrl (bool down)
    {
        if (down)
            juce::ModifierKeys::currentModifiers = juce::ModifierKeys (ctrlKey);
    }
    ~ScopedCtrl() { juce::ModifierKeys::currentModifiers = juce::ModifierKeys(); }
};

/** Sets the value (change type 0) or the morph value (1) through the widget, as a gesture of the
    left or the right button (change mode 0 or 1): pressed, the value set with notification,
    released. The press itself moves nothing. */
template <typename Widget>
void changeThroughWidget (Widget& w, int changeType, int changeMode, double value)
{
    const auto button = changeMode == 1 ? rightButton : leftButton;
    w.mouseDown (mouse (w, button));

    if constexpr (std::is_base_of_v<VectorSlider, Widget>)
        w.setValue (value, juce::sendNotification);
    else if (changeType == 1)
        w.setMorphValue (value, juce::sendNotification);
    else
        w.setValue (value, juce::sendNotification);

    w.mouseUp (mouse (w, button));
}

juce::StringArray gesture (int index)
{
    const auto i = juce::String (index);
    return { "begin " + i, "set " + i, "end " + i };
}
} // namespace

//==================================================================================================
TEST_CASE ("Global bindings: one host gesture per write, Ctrl writes the linked parameter too", "[gui][params]")
{
    struct Case
    {
        const char* what;
        bool slider;
        int changeType, changeMode;
        bool ctrl;
        int linked;
        bool writesLinked;
    };

    const auto c = GENERATE (Case { "knob, left", false, 0, 0, false, chorusDepth, false },
                             Case { "knob, right button", false, 0, 1, false, chorusDepth, false },
                             // The knob's own value is written whatever was edited.
                             Case { "knob, morph change", false, 1, 0, false, chorusDepth, false },
                             Case { "knob, Ctrl with a linked index", false, 0, 0, true, chorusDepth, true },
                             Case { "knob, Ctrl without a linked index", false, 0, 0, true, -1, false },
                             Case { "slider, left", true, 0, 0, false, -1, false },
                             Case { "slider, right button", true, 0, 1, false, -1, false },
                             Case { "slider, Ctrl", true, 0, 0, true, -1, false });
    CAPTURE (c.what);

    Fixture f;
    const double v = 0.3;
    const auto expected = (float) v;
    const float linkedBefore = f.processor->getParameter (chorusDepth);

    if (c.slider)
    {
        GlobalParameterSlider slider (f.editor.get(), "Damp");
        f.bind (slider, reverbDamping);
        const ScopedCtrl ctrl (c.ctrl);
        changeThroughWidget (slider, c.changeType, c.changeMode, v);
        CHECK (f.host.events == gesture (reverbDamping));
        CHECK (f.processor->getParameter (reverbDamping) == expected);
    }
    else
    {
        GlobalParameterKnob knob (f.editor.get());
        f.bind (knob, chorusFeedback);
        knob.setLinkedParameterIndex (c.linked);
        CHECK (knob.getLinkedParameterIndex() == c.linked);
        // A morph change leaves the value where it is: set it beforehand, silently.
        if (c.changeType == 1)
            knob.setValue (v, juce::dontSendNotification);

        const ScopedCtrl ctrl (c.ctrl);
        changeThroughWidget (knob, c.changeType, c.changeMode, c.changeType == 1 ? 0.5 : v);

        auto gestures = gesture (chorusFeedback);
        if (c.writesLinked)
            gestures.addArray (gesture (chorusDepth));

        CHECK (f.host.events == gestures);
        CHECK (f.processor->getParameter (chorusFeedback) == expected);
        CHECK (f.processor->getParameter (chorusDepth) == (c.writesLinked ? expected : linkedBefore));
    }

    for (auto sent : f.host.values)
        CHECK (sent == expected);

    // Nothing reached the zones.
    CHECK (f.zones.events.isEmpty());
}

TEST_CASE ("Zone bindings: current zone, all zones with the right button, morph to index + 1", "[gui][params]")
{
    enum Kind
    {
        knob,
        slider,
        slope
    };

    struct Case
    {
        const char* what;
        Kind kind;
        int changeType, changeMode;
        bool morphEditEnabled, globalEdit;
        bool writes;
    };

    const auto c = GENERATE (Case { "knob value, left", knob, 0, 0, true, false, true },
                             Case { "knob value, right button", knob, 0, 1, true, false, true },
                             Case { "knob morph, left", knob, 1, 0, true, false, true },
                             Case { "knob morph, right button", knob, 1, 1, true, false, true },
                             Case { "knob morph, morph editing off", knob, 1, 0, false, false, false },
                             Case { "knob value, global edit mode", knob, 0, 0, true, true, true },
                             Case { "slider, left", slider, 0, 0, false, false, true },
                             Case { "slider, right button", slider, 0, 1, false, false, true },
                             Case { "slope value, left", slope, 0, 0, true, false, true },
                             Case { "slope morph, right button", slope, 1, 1, true, false, true },
                             Case { "slope morph, morph editing off", slope, 1, 1, false, false, false });
    CAPTURE (c.what);

    Fixture f;
    f.processor->setGlobalEditMode (c.globalEdit);
    const int index = c.kind == knob ? chorusLevel : c.kind == slope ? attackShape : velocityAmp;
    const int written = c.changeType == 1 ? index + 1 : index;
    // Morph -0.25 is written as the normalised 0.375; both are exact in single precision.
    const double value = c.changeType == 1 ? -0.25 : 0.3;
    const float expected = c.changeType == 1 ? 0.375f : (float) value;

    float before[numZones];
    for (int z = 0; z < numZones; ++z)
        before[z] = f.zoneValue (z, written);

    ZoneParameterKnob k (f.editor.get());
    ZoneParameterSlider s (f.editor.get(), "Vel");
    ZoneParameterSlopeEditor e (f.editor.get(), EnvelopeSlopeEditor::rising);
    k.setMorphEditEnabled (c.morphEditEnabled);
    e.setMorphEditEnabled (c.morphEditEnabled);

    if (c.kind == knob)
        changeThroughWidget (f.bind (k, index), c.changeType, c.changeMode, value);
    else if (c.kind == slider)
        changeThroughWidget (f.bind (s, index), c.changeType, c.changeMode, value);
    else
        changeThroughWidget (f.bind (e, index), c.changeType, c.changeMode, value);

    const bool allZones = c.changeMode == 1 || c.globalEdit;

    for (int z = 0; z < numZones; ++z)
    {
        CAPTURE (z);
        const bool reached = c.writes && (allZones || z == currentZone);
        CHECK (f.zoneValue (z, written) == (reached ? expected : before[z]));
    }

    if (c.writes)
    {
        // The right button asks for every zone (-1); otherwise the current zone is named.
        const auto zone = juce::String (c.changeMode == 1 ? -1 : currentZone);
        CHECK (f.zones.events[0] == juce::String (f.programIndex()) + " " + zone + " " + juce::String (written));
    }
    else
    {
        CHECK (f.zones.events.isEmpty());
    }

    CHECK (f.host.events.isEmpty()); // zone parameters are not the host's
}

TEST_CASE ("Bindings without an index, without a provider, or called for another widget do nothing", "[gui][params]")
{
    Fixture f;
    GlobalParameterKnob global (f.editor.get());
    ZoneParameterKnob zone (f.editor.get());
    ZoneParameterSlider zoneSlider (f.editor.get(), "Vel");
    GlobalParameterSlider globalSlider (f.editor.get(), "Damp");
    ZoneParameterSlopeEditor slope (f.editor.get(), EnvelopeSlopeEditor::falling);
    f.page->addAndMakeVisible (global);
    f.page->addAndMakeVisible (zone);
    CHECK (global.getParameterIndex() == -1);
    CHECK (zone.getParameterIndex() == -1);
    CHECK (global.getLinkedParameterIndex() == -1);

    // Unbound, but with a provider: no write, no bubble.
    global.setBubbleProvider (f.page.get());
    zone.setBubbleProvider (f.page.get());
    const auto zoneBefore = f.zoneValue (currentZone, chorusLevel);
    changeThroughWidget (global, 0, 0, 0.7);
    changeThroughWidget (zone, 0, 1, 0.7);
    changeThroughWidget (zoneSlider, 0, 0, 0.7);
    changeThroughWidget (globalSlider, 0, 0, 0.7);
    changeThroughWidget (slope, 0, 0, 0.7);
    global.mouseEnter (mouse (global, noMods));
    global.vectorKnobPopupEdit (&global);
    zone.vectorKnobPopupEdit (&zone);
    global.editableBubbleChanged (&f.textBubble(), 27, {}, {}, "50");
    CHECK (f.host.events.isEmpty());
    CHECK (f.zones.events.isEmpty());
    CHECK_FALSE (f.valueBubble().isVisible());
    CHECK_FALSE (f.textBubble().isVisible());

    // Bound without a provider: values are written, bubbles are not asked for.
    GlobalParameterKnob noBubbles (f.editor.get());
    f.page->addAndMakeVisible (noBubbles);
    noBubbles.setParameterIndex (chorusFeedback);
    changeThroughWidget (noBubbles, 0, 0, 0.25);
    CHECK (f.processor->getParameter (chorusFeedback) == 0.25f);
    noBubbles.mouseEnter (mouse (noBubbles, noMods));
    noBubbles.vectorKnobPopupEdit (&noBubbles);
    CHECK_FALSE (f.valueBubble().isVisible());
    CHECK_FALSE (f.textBubble().isVisible());

    // A call naming another widget is not for this binding.
    f.host.events.clear();
    f.bind (global, chorusFeedback);
    f.bind (zone, chorusLevel);
    global.vectorKnobValueChanged (&noBubbles, VectorMorphKnob::valueChanged, VectorMorphKnob::leftButtonOrKeyboard);
    global.vectorKnobDisplayValue (&noBubbles, VectorMorphKnob::valueChanged, true);
    zone.vectorKnobValueChanged (&noBubbles, VectorMorphKnob::valueChanged, VectorMorphKnob::rightButton);
    CHECK (f.host.events.isEmpty());
    CHECK (f.zones.events.isEmpty());
    CHECK (f.zoneValue (currentZone, chorusLevel) == zoneBefore);
    CHECK_FALSE (f.valueBubble().isVisible());
}

TEST_CASE ("Zone writes need a current zone unless every zone is meant", "[gui][params]")
{
    Fixture f;
    ZoneParameterKnob knob (f.editor.get());
    f.bind (knob, chorusLevel);
    f.processor->setCurrentZone (-1);
    const auto before = f.zoneValue (0, chorusLevel);

    changeThroughWidget (knob, 0, 0, 0.3);
    CHECK (f.zoneValue (0, chorusLevel) == before);
    CHECK (f.zones.events.isEmpty());

    changeThroughWidget (knob, 0, 1, 0.4);
    for (int z = 0; z < numZones; ++z)
        CHECK (f.zoneValue (z, chorusLevel) == 0.4f);
}

//==================================================================================================
TEST_CASE ("Floating bubbles: children of the parent, hidden, on top, with the placement", "[gui][params]")
{
    Fixture f;
    Page right (f.editor.get(), 8);

    for (auto* page : { f.page.get(), &right })
    {
        auto& value = page->getValueBubble();
        auto& text = page->getTextBubble();
        CHECK (value.getParentComponent() == page);
        CHECK (text.getParentComponent() == page);
        CHECK_FALSE (value.isVisible());
        CHECK_FALSE (text.isVisible());
        CHECK (value.isAlwaysOnTop());
        CHECK (text.isAlwaysOnTop());
        CHECK (text.getAllowedPlacement() == (page == &right ? 8 : 1));
    }

    // The value bubble goes where it is allowed: above the target, or to its right.
    juce::Component target;
    f.page->addAndMakeVisible (target);
    right.addAndMakeVisible (target);
    target.setBounds (200, 200, 40, 40);
    right.showBubbleAt (&target, "-6.0 dB", -1);
    CHECK (right.getValueBubble().getBounds().getCentreX() > target.getRight());
    CHECK (right.getValueBubbleText() == "-6.0 dB");

    f.page->addAndMakeVisible (target);
    f.page->showBubbleAt (&target, "-6.0 dB", -1);
    CHECK (f.page->getValueBubble().getBounds().getCentreY() < target.getY());
    CHECK (f.page->getValueBubble().isVisible());

    // The text bubble hides the value bubble; while it is open no value bubble shows.
    SpecialEditableBubbleComponent::Listener* none = nullptr;
    f.page->showEditableBubbleAt (&target,
                                  "1",
                                  3,
                                  SpecialEditableBubbleComponent::valueChanged,
                                  SpecialEditableBubbleComponent::leftButtonOrKeyboard,
                                  none);
    CHECK_FALSE (f.page->getValueBubble().isVisible());
    f.page->showBubbleAt (&target, "other", -1);
    CHECK_FALSE (f.page->getValueBubble().isVisible());
    CHECK (f.page->getValueBubbleText() == "-6.0 dB");
}

TEST_CASE ("Bubble texts while hovered or changed, and for 750 ms after", "[gui][params]")
{
    Fixture f;
    GlobalParameterKnob global (f.editor.get());
    ZoneParameterKnob zone (f.editor.get());
    GlobalParameterSlider globalSlider (f.editor.get(), "Damp");
    f.bind (global, chorusFeedback, { 100, 200, 60, 60 });
    f.bind (zone, chorusLevel, { 200, 200, 60, 60 });
    f.bind (globalSlider, reverbDamping, { 300, 200, 120, 40 });
    f.processor->setParameter (chorusFeedback, 0.25f);

    // Hovered: the global text, kept while the pointer stays.
    global.mouseEnter (mouse (global, noMods));
    CHECK (f.valueBubble().isVisible());
    CHECK (f.page->getValueBubbleText() == f.processor->getParameterText (chorusFeedback));
    CHECK (f.page->getValueBubbleText() == "25%");
    TestHome::runMessageLoop (1000);
    CHECK (f.valueBubble().isVisible());

    // Left: still shown, gone 750 ms later (never sooner).
    const auto left = juce::Time::getMillisecondCounter();
    global.mouseExit (mouse (global, noMods));
    CHECK (f.valueBubble().isVisible());
    REQUIRE (TestHome::runMessageLoopUntil ([&] { return ! f.valueBubble().isVisible(); }));
    CHECK (juce::Time::getMillisecondCounter() - left >= 750);

    // Zone texts name the current zone; a morph change shows the parameter that follows.
    for (int z = 0; z < numZones; ++z)
        f.processor->setZoneParameter (f.programIndex(), z, chorusLevel, 0.1f * (float) (z + 1));

    zone.mouseEnter (mouse (zone, noMods));
    CHECK (f.page->getValueBubbleText() == f.zoneText (chorusLevel));
    CHECK (f.page->getValueBubbleText()
           != f.processor->getZoneParameterText (f.programIndex(), 0, chorusLevel)); // zones differ
    zone.vectorKnobDisplayValue (&zone, VectorMorphKnob::morphValueChanged, true);
    CHECK (f.page->getValueBubbleText() == f.zoneText (chorusLevel + 1));

    // A right-button change writes every zone (-1); its bubble still shows the texts of the
    // current zone.
    changeThroughWidget (zone, 1, 1, -0.5);
    CHECK (f.page->getValueBubbleText() == f.zoneText (chorusLevel));
    zone.vectorKnobDisplayValue (&zone, VectorMorphKnob::morphValueChanged, false);
    CHECK (f.page->getValueBubbleText() == f.zoneText (chorusLevel + 1));
    CHECK (f.page->getValueBubbleText() != "-");

    // Sliders show their one parameter.
    globalSlider.mouseEnter (mouse (globalSlider, noMods));
    CHECK (f.page->getValueBubbleText() == f.processor->getParameterText (reverbDamping));
}

TEST_CASE ("A value set by a host thread shows in the bubble text", "[gui][params]")
{
    Fixture f;
    GlobalParameterKnob global (f.editor.get());
    ZoneParameterSlopeEditor slope (f.editor.get(), EnvelopeSlopeEditor::rising);
    f.bind (global, chorusFeedback);
    f.bind (slope, attackShape, { 200, 200, 80, 40 });

    global.mouseEnter (mouse (global, noMods));
    const auto globalBefore = f.page->getValueBubbleText();
    slope.mouseEnter (mouse (slope, noMods));
    const auto zoneBefore = f.page->getValueBubbleText();

    std::thread host (
        [&]
        {
            f.processor->setParameter (chorusFeedback, 0.75f);
            f.processor->setZoneParameter (f.programIndex(), currentZone, attackShape, 0.8f);
        });
    host.join();

    global.mouseEnter (mouse (global, noMods));
    CHECK (f.page->getValueBubbleText() == "75%");
    CHECK (f.page->getValueBubbleText() != globalBefore);
    slope.mouseEnter (mouse (slope, noMods));
    CHECK (f.page->getValueBubbleText() == f.zoneText (attackShape));
    CHECK (f.page->getValueBubbleText() != zoneBefore);
}

//==================================================================================================
TEST_CASE ("Popup edit opens the text bubble, typed text the processor refuses keeps it open", "[gui][params]")
{
    Fixture f;
    GlobalParameterKnob global (f.editor.get());
    GlobalParameterSlider globalSlider (f.editor.get(), "Damp");
    f.bind (global, chorusFeedback);
    f.bind (globalSlider, reverbDamping, { 300, 200, 120, 40 });
    f.processor->setParameter (chorusFeedback, 0.25f);
    auto& bubble = f.textBubble();
    auto& field = bubble.getTextField();

    auto type = [&] (const juce::String& text)
    {
        field.setText (text);
        bubble.textEditorReturnKeyPressed (field);
    };

    // The value bubble goes; the text bubble shows the parameter's text for the value (mode 0).
    global.mouseEnter (mouse (global, noMods));
    global.vectorKnobPopupEdit (&global);
    CHECK_FALSE (f.valueBubble().isVisible());
    CHECK (bubble.isVisible());
    CHECK (bubble.getText() == "25%");
    CHECK (bubble.getId() == chorusFeedback);
    CHECK (bubble.getChangeType() == SpecialEditableBubbleComponent::valueChanged);
    CHECK (bubble.getChangeMode() == SpecialEditableBubbleComponent::leftButtonOrKeyboard);
    CHECK (bubble.getCenteredAroundComponent() == &global);
    CHECK (bubble.getNumListeners() == 1);

    // Refused: empty, garbage, huge. The bubble stays with the text and nothing is written.
    f.host.events.clear();
    for (auto text : { juce::String(), juce::String ("abc"), juce::String::repeatedString ("x", 100000) })
    {
        global.vectorKnobPopupEdit (&global);
        type (text);
        CHECK (bubble.isVisible());
        CHECK (bubble.getText() == text);
    }
    CHECK (f.host.events.isEmpty());
    CHECK (f.processor->getParameter (chorusFeedback) == 0.25f);

    // Accepted: written as one notifying set, the bubble hidden.
    global.vectorKnobPopupEdit (&global);
    type (" 50 ");
    CHECK_FALSE (bubble.isVisible());
    CHECK (f.processor->getParameter (chorusFeedback) == 0.5f);
    CHECK (f.host.events.contains ("set " + juce::String (chorusFeedback)));

    // The slider, the same way.
    globalSlider.vectorSliderPopupEdit (&globalSlider);
    CHECK (bubble.getId() == reverbDamping);
    type ("25");
    CHECK_FALSE (bubble.isVisible());
    CHECK (f.processor->getParameter (reverbDamping) == 0.25f);
}

TEST_CASE ("Typed zone values go to the current zone only, even in global edit mode", "[gui][params]")
{
    Fixture f;
    ZoneParameterKnob knob (f.editor.get());
    ZoneParameterSlider slider (f.editor.get(), "Vel");
    ZoneParameterSlopeEditor slope (f.editor.get(), EnvelopeSlopeEditor::rising);
    ZoneParameterKnob voices (f.editor.get());
    f.bind (knob, chorusLevel);
    f.bind (slider, velocityAmp, { 200, 200, 120, 40 });
    f.bind (slope, attackShape, { 300, 300, 80, 40 });
    f.bind (voices, 12, { 400, 200, 60, 60 }); // "Uni Voices" takes no text
    f.processor->setGlobalEditMode (true);
    auto& bubble = f.textBubble();
    auto& field = bubble.getTextField();

    auto type = [&] (const juce::String& text)
    {
        field.setText (text);
        bubble.textEditorReturnKeyPressed (field);
    };

    struct Row
    {
        int index;
        std::function<void()> popupEdit; // the widget's request, as Return makes it
    };

    for (const auto& row : { Row { chorusLevel, [&] { knob.vectorKnobPopupEdit (&knob); } },
                             Row { velocityAmp, [&] { slider.vectorSliderPopupEdit (&slider); } },
                             Row { attackShape, [&] { slope.envelopeSlopePopupEdit (&slope); } } })
    {
        CAPTURE (row.index);
        float before[numZones];
        for (int z = 0; z < numZones; ++z)
            before[z] = f.zoneValue (z, row.index);

        row.popupEdit();

        // The value's text, of the current zone, with change mode 1 as the zone bindings hand it.
        CHECK (bubble.isVisible());
        CHECK (bubble.getText() == f.zoneText (row.index));
        CHECK (bubble.getId() == row.index);
        CHECK (bubble.getChangeType() == SpecialEditableBubbleComponent::valueChanged);
        CHECK (bubble.getChangeMode() == SpecialEditableBubbleComponent::rightButton);

        type ("garbage");
        CHECK (bubble.isVisible());

        bubble.setVisible (false);
        row.popupEdit();

        type (row.index == chorusLevel ? "-6" : "25");
        CHECK_FALSE (bubble.isVisible());

        for (int z = 0; z < numZones; ++z)
        {
            CAPTURE (z);
            if (z == currentZone)
                CHECK (f.zoneValue (z, row.index) != before[z]);
            else
                CHECK (f.zoneValue (z, row.index) == before[z]);
        }
    }

    CHECK (f.zoneValue (currentZone, velocityAmp) == 0.25f);
    CHECK (f.zoneText (chorusLevel).startsWith ("-6"));

    // A parameter that takes no text, and a current zone that does not exist: refused, open.
    voices.vectorKnobPopupEdit (&voices);
    type ("4");
    CHECK (bubble.isVisible());

    bubble.setVisible (false);
    f.processor->setCurrentZone (numZones + 4);
    knob.vectorKnobPopupEdit (&knob);
    CHECK (bubble.getText() == "-");
    type ("-3");
    CHECK (bubble.isVisible());
}

//==================================================================================================
namespace
{
int countPoints (const juce::Path& path)
{
    int n = 0;
    for (juce::Path::Iterator i (path); i.next();)
        if (i.elementType != juce::Path::Iterator::closePath)
            ++n;
    return n;
}

/** The choosers' drawings of every index, one above the other. */
template <typename Chooser>
juce::Image drawAll (KesmoEditor* editor, int count, int width, int height)
{
    Chooser chooser (editor);
    chooser.setSize (width, height);
    TestSnapshots::Canvas canvas (width, height * count);

    for (int i = 0; i < count; ++i)
    {
        chooser.setDrawableIndex (i);
        canvas.g.drawImageAt (TestSnapshots::render (chooser), 0, i * height);
    }

    return canvas.image;
}

juce::Image renderIndex (DrawableComboboxComponent& chooser, int index)
{
    chooser.setDrawableIndex (index);
    return TestSnapshots::render (chooser);
}

bool sameImage (const juce::Image& a, const juce::Image& b)
{
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return false;

    return a.getBounds() == b.getBounds();
}
} // namespace

TEST_CASE ("Shape paths: the sine's points, the random steps and the empty indices", "[gui][params]")
{
    const float w = 100.5f, h = 40.0f;

    // The sine: the start and one point per whole unit below the width, rising first.
    const auto sine = LfoShapeComboBox::createShapePath (0, w, h);
    CHECK (countPoints (sine) == 1 + 101);
    CHECK (sine.getBounds().getRight() == Approx (100.0f));
    CHECK (sine.getBounds().getY() == Approx (0.0f).margin (0.01));
    CHECK (sine.getBounds().getBottom() == Approx (h).margin (0.01));

    // Random ends at 12/13 of the width; its lowest step is 0.05 H, its highest 0.91 H.
    const auto random = LfoShapeComboBox::createShapePath (4, w, h);
    CHECK (countPoints (random) == 13);
    CHECK (random.getBounds().getRight() == Approx (12.0f * w / 13.0f));
    CHECK (random.getBounds().getY() == Approx (0.05f * h));
    CHECK (random.getBounds().getBottom() == Approx (0.91f * h));

    // Full frame shapes.
    for (int i : { 1, 2, 3 })
        CHECK (LfoShapeComboBox::createShapePath (i, w, h).getBounds() == juce::Rectangle<float> (0, 0, w, h));

    for (int i : { -1, 5 })
        CHECK (LfoShapeComboBox::createShapePath (i, w, h).isEmpty());

    for (int i : { -1, 0, 7 })
        CHECK (FilterShapeComboBox::createShapePath (i, w, h).isEmpty());

    // Band-pass and notch run at 0.8 H and 0.2 H at both ends.
    const auto band = FilterShapeComboBox::createShapePath (3, w, h);
    CHECK (band.getBounds() == juce::Rectangle<float> (0, 0, w, 0.8f * h));
    CHECK (band.getCurrentPosition() == juce::Point<float> (w, 0.8f * h));
    const auto notch = FilterShapeComboBox::createShapePath (5, w, h);
    CHECK (notch.getBounds().getY() == Approx (0.2f * h));
    CHECK (notch.getBounds().getBottom() == Approx (h));
}

TEST_CASE ("Shape icons: colour, thickness, empty indices and snapshots at GUI scales 1 and 2",
           "[gui][params][snapshot]")
{
    const auto scale = GENERATE (1.0f, 2.0f);
    Fixture f (scale);
    const auto suffix = scale == 1.0f ? "-1x" : "-2x";
    const int width = juce::roundToInt (120.0f * scale), height = juce::roundToInt (24.0f * scale);
    const auto colour = f.editor->getLookAndFeel().findColour (KesmoLookAndFeel::textButtonTextColourId);

    LfoShapeComboBox lfo (f.editor.get());
    FilterShapeComboBox filter (f.editor.get());
    lfo.setSize (width, height);
    filter.setSize (width, height);

    // An index outside the table draws only the chooser.
    const auto blank = renderIndex (lfo, -1);
    CHECK (sameImage (renderIndex (lfo, 5), blank));
    CHECK (sameImage (renderIndex (filter, 7), blank));
    CHECK (sameImage (renderIndex (filter, -1), blank));

    // Square: its top edge lies at 0.175 H, stroked 2.25 x scale wide in the text-button colour.
    // The drawing area: the chooser's width less its two step buttons (0.6 H each) and a pixel.
    const auto w = (float) (width - 2 * juce::roundToInt ((float) height * 0.6f) - 1), h = (float) height;
    const auto square = renderIndex (lfo, 3);
    const int x = juce::roundToInt (0.175f * w + 0.1f * w), top = juce::roundToInt (0.175f * h);
    CHECK (TestSnapshots::closeTo (square.getPixelAt (x, top), colour, 40));
    const int half = (int) std::floor (2.25f * scale / 2.0f);
    CHECK (TestSnapshots::closeTo (square.getPixelAt (x, top + half + 2), blank.getPixelAt (x, top + half + 2), 3));

    for (auto [name, image] :
         { std::pair { "params-lfo-shapes", drawAll<LfoShapeComboBox> (f.editor.get(), 5, width, height) },
           std::pair { "params-filter-shapes", drawAll<FilterShapeComboBox> (f.editor.get(), 7, width, height) } })
    {
        const auto result = TestSnapshots::compare (image, juce::String (name) + suffix);
        INFO (result.description);
        CHECK (result.matches);
    }
}
