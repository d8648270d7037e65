// The effects panel, headless, without a page: its layout and defaults, what its controls write,
// how it follows changes made elsewhere, its enabling and its timer.
#include <catch2/catch.hpp>

#include "EffectsEditorComponent.h"
#include "PanelTestSupport.h"
#include "TestMouse.h"
#include "TestSnapshots.h"

using namespace PanelTestSupport;

namespace
{
// Builds the panel with no page (the nullptr), lets a Forwarder stand in for it and refreshes
// once, so a test starts with controls that show the fixture's program. Passing 0 zones gives the
// program without zones that the empty-state tests need.
struct PanelFixture : public Fixture
{
    explicit PanelFixture (float scale = 1.0f, int zones = numZones) : Fixture (scale, zones)
    {
        panel = std::make_unique<EffectsEditorComponent> (editor.get(), nullptr);
        panel->setSize (830, 440);
        page = std::make_unique<Forwarder<EffectsEditorComponent>> (*processor, *panel);
        refresh();
    }

    // Announces the current program and zone as newly selected, which makes the panel read its
    // values again. Tests that write zone fields directly through zone() need it, because such a
    // write notifies nobody.
    void refresh() { panel->pluginProgramOrZoneSelectionChanged (programIndex(), processor->getCurrentZone(), false); }

    template <typename T>
    T& global (int index)
    {
        // The cast gives null both for an index without a control and for a control of another
        // type. REQUIRE then ends the test before the dereference, so a wrong index fails cleanly
        // instead of crashing the run.
        auto* c = dynamic_cast<T*> (panel->getGlobalControl (index));
        REQUIRE (c != nullptr);
        return *c;
    }

    template <typename T>
    T& zoneControl (int index)
    {
        // Zone controls are looked up by zone parameter index, a separate numbering from the
        // global one, so 11 here and 11 in global() would not mean the same control.
        auto* c = dynamic_cast<T*> (panel->getZoneControl (index));
        REQUIRE (c != nullptr);
        return *c;
    }

    std::unique_ptr<EffectsEditorComponent> panel;
    // Declared after the panel so that it is destroyed first: it was constructed on a reference to
    // the panel.
    std::unique_ptr<Forwarder<EffectsEditorComponent>> page;
};

/** Holds Ctrl for the modifier reads of the bindings while it lives. */
struct ScopedCtrl
{
    // currentModifiers is static in JUCE, so the key counts as held for the whole process until
    // the destructor runs. Keep the scope as short as the action under test.
    ScopedCtrl() { juce::ModifierKeys::currentModifiers = juce::ModifierKeys (juce::ModifierKeys::ctrlModifier); }
    // Resets to no modifiers rather than to the earlier state, so an inner ScopedCtrl would also
    // release an outer one.
    ~ScopedCtrl() { juce::ModifierKeys::currentModifiers = juce::ModifierKeys(); }
};

// Each number is both the panel's control index and the processor's parameter index. Together with
// the sliders below and the switches 25, 31, 38, 39 and 40 they cover 25 to 47 without a gap, so a
// new control in that range belongs in one of these lists.
const int globalKnobs[] = { 26, 27, 28, 29, 32, 33, 34, 35, 41, 42, 44, 46 };
const int globalSliders[] = { 30, 36, 37, 43, 45, 47 };
} // namespace

//==================================================================================================
TEST_CASE ("Effects panel: bounds at scales 1 and 2, focus order, defaults and morph settings", "[gui][panels]")
{
    // Catch runs the whole test case once for each generated value, so each scale gets a fresh
    // fixture.
    const float scale = GENERATE (1.0f, 2.0f);
    PanelFixture f (scale);
    f.panel->resized();

    // Rows count from 1 and include numChildren itself.
    for (int row = 1; row <= EffectsEditorComponent::numChildren; ++row)
    {
        CAPTURE (row);
        const auto d = EffectsEditorComponent::getDesignBounds (row);
        // At scale 1 the design bounds must come through untouched. At scale 2 the expectation
        // uses the editor's own transform, so rounding cannot differ between the panel and the
        // test.
        const auto expected =
            scale == 1.0f ? d : f.editor->transformBounds (d.getX(), d.getY(), d.getWidth(), d.getHeight());
        CHECK (f.panel->getChild (row)->getBounds() == expected);
    }

    struct Default
    {
        int index;
        bool zone;
        // Compared with == below. Fractions such as 0.18 have no exact binary form, so they are
        // written as floats and widened: 0.18f becomes about 0.180000007, which the double literal
        // 0.18 would not equal.
        double value;
        int focus;
    };

    // A double click restores what a new program (a new zone) holds.
    for (auto d : { Default { 26, false, 0.18f, 510 },
                    Default { 27, false, 0.7f, 530 },
                    Default { 29, false, 1.0, 550 },
                    Default { 30, false, 0.0, 520 },
                    Default { 32, false, 0.75, 610 },
                    Default { 35, false, 0.5, 660 },
                    Default { 36, false, 1.0, 670 },
                    Default { 37, false, 0.0, 680 },
                    Default { 46, false, 1.0, 910 },
                    Default { 43, false, 1.0, 970 },
                    Default { 128, true, 0.0, 150 },
                    Default { 11, true, 50.0f / 190.0f, 210 } })
    {
        CAPTURE (d.index);
        auto* c = d.zone ? f.panel->getZoneControl (d.index) : f.panel->getGlobalControl (d.index);
        REQUIRE (c != nullptr);
        CHECK (c->getExplicitFocusOrder() == d.focus);

        // Knobs and sliders share no base that is used here for the default value, so each type is
        // tried in turn. A control of neither type would have just its focus order checked.
        if (auto* knob = dynamic_cast<VectorMorphKnob*> (c))
            CHECK (knob->getDefaultValue() == d.value);
        else if (auto* slider = dynamic_cast<VectorSlider*> (c))
            CHECK (slider->getDefaultValue() == d.value);
    }

    CHECK (f.global<VectorMorphKnob> (27).isBipolarValue());
    // The links run in opposite directions: 32 names the parameter after it, 35 the one before it.
    // The Ctrl test below relies on the first pair.
    CHECK (f.global<GlobalParameterKnob> (32).getLinkedParameterIndex() == 33);
    CHECK (f.global<GlobalParameterKnob> (35).getLinkedParameterIndex() == 34);

    for (int i : globalKnobs)
        CHECK (! f.global<VectorMorphKnob> (i).isMorphEditEnabled());

    // These three have a morph depth stored in the parameter after their own. Knob 11 and the
    // global knobs have none, so morph editing must stay off there.
    for (int i : { 128, 130, 132 })
        CHECK (f.zoneControl<VectorMorphKnob> (i).isMorphEditEnabled());

    CHECK (! f.zoneControl<VectorMorphKnob> (11).isMorphEditEnabled());
    CHECK (f.panel->getTimerInterval() == 20);
}

TEST_CASE ("Effects panel: every global knob and slider writes its parameter", "[gui][panels]")
{
    PanelFixture f;
    // Starting at 1/8 and stepping by 1/32 keeps each value exact in binary, so == is valid after
    // the conversion to float. The knobs get 0.125 to 0.46875 and the sliders go on from 0.5 to
    // 0.65625. As no value repeats, a control bound to the wrong parameter is caught.
    double v = 0.125;

    for (int i : globalKnobs)
    {
        CAPTURE (i);
        f.global<VectorMorphKnob> (i).setValue (v, juce::sendNotification);
        CHECK (f.processor->getParameter (i) == (float) v);
        v += 0.03125;
    }

    for (int i : globalSliders)
    {
        CAPTURE (i);
        f.global<VectorSlider> (i).setValue (v, juce::sendNotification);
        CHECK (f.processor->getParameter (i) == (float) v);
        v += 0.03125;
    }

    // Zone knobs: value and, for the sends, the morph depth.
    for (int i : { 128, 130, 132, 11 })
    {
        CAPTURE (i);
        auto& knob = f.zoneControl<VectorMorphKnob> (i);
        knob.setValue (0.375, juce::sendNotification);
        CHECK (f.zoneValue (i) == 0.375f);

        if (i != 11)
        {
            knob.setMorphValue (-0.5, juce::sendNotification);
            // A morph depth from -1 to 1 is stored as (depth + 1) / 2 in the next parameter, so
            // -0.5 becomes 0.25.
            CHECK (f.zoneValue (i + 1) == 0.25f);
        }
    }
}

TEST_CASE ("Effects panel: Ctrl on a delay knob moves its partner too", "[gui][panels]")
{
    const bool ctrl = GENERATE (false, true);
    PanelFixture f;
    // Read before the knob moves, because without Ctrl the partner has to keep exactly this value.
    const float right = f.processor->getParameter (33);

    {
        // A pointer lets the key be held in one of the two runs only. The enclosing block releases
        // it before the checks, so a failing check cannot leave Ctrl down for later tests.
        std::unique_ptr<ScopedCtrl> held;

        if (ctrl)
            held = std::make_unique<ScopedCtrl>();

        f.global<VectorMorphKnob> (32).setValue (0.8125, juce::sendNotification);
    }

    CHECK (f.processor->getParameter (32) == 0.8125f);
    CHECK (f.processor->getParameter (33) == (ctrl ? 0.8125f : right));
}

TEST_CASE ("Effects panel: global switches write one state and set texts and enabling", "[gui][panels]")
{
    struct Case
    {
        int index;
        const char* on;
        const char* off;
        // The sync switches 38 and 39 leave this empty: they change their text but enable nothing.
        // They are themselves listed under switch 31, which is why that one needs special
        // treatment below.
        std::vector<int> enabled; // the controls the switch enables
    };

    const auto c = GENERATE (Case { 25, "ON", "OFF", { 26, 27, 28, 29, 30 } },
                             Case { 31, "ON", "OFF", { 32, 33, 34, 35, 36, 37, 38, 39 } },
                             Case { 40, "ON", "OFF", { 41, 42, 43, 44, 45, 46, 47 } },
                             Case { 38, "SYNC", "FREE", {} },
                             Case { 39, "SYNC", "FREE", {} });
    CAPTURE (c.index);

    PanelFixture f;
    f.processor->setParameter (c.index, 0.25f);
    // Buttons 38 and 39 are enabled by switch 31, so it must be on before they can be clicked. In
    // the other cases it is off, which for case 31 is also the wanted starting state.
    f.processor->setParameter (31, c.index == 38 || c.index == 39 ? 0.75f : 0.25f);
    f.refresh();

    auto& button = f.global<SimpleTextButton> (c.index);
    CHECK (button.getButtonText() == c.off);

    // Confirms the disabled state before the first click, so that the check after it proves a
    // change.
    for (int i : c.enabled)
        CHECK (! f.panel->getGlobalControl (i)->isEnabled());

    for (const bool on : { true, false })
    {
        click (*f.panel, &button);
        // A two-way switch stores the middle of its half of the range: 0.25 for off and 0.75 for
        // on.
        CHECK (f.processor->getParameter (c.index) == (on ? 0.75f : 0.25f));
        CHECK (button.getToggleState() == on);
        CHECK (button.getButtonText() == (on ? c.on : c.off));
        // The switch must not be disabled along with its section, or nothing could turn the
        // section on again.
        CHECK (button.isEnabled());

        for (int i : c.enabled)
        {
            CAPTURE (i);
            CHECK (f.panel->getGlobalControl (i)->isEnabled() == on);
        }
    }
}

TEST_CASE ("Effects panel: zone switches write the opposite of the shown zone, every zone on a right click",
           "[gui][panels]")
{
    struct Case
    {
        // The knob is the control that the switch of the same zone section enables and disables.
        int switchIndex, knobIndex;
        bool right;
    };

    const auto c = GENERATE (Case { 134, 128, false },
                             Case { 134, 128, true },
                             Case { 135, 130, true },
                             Case { 136, 132, false },
                             Case { 10, 11, true });
    CAPTURE (c.switchIndex, c.right);

    PanelFixture f;
    // The shown zone on, zone 0 already off, zone 2 on.
    for (auto [z, v] : { std::pair { 0, 0.25f }, std::pair { 1, 0.75f }, std::pair { 2, 0.75f } })
        f.processor->setZoneParameter (f.programIndex(), z, c.switchIndex, v);

    f.refresh();
    auto& button = f.zoneControl<SimpleTextButton> (c.switchIndex);
    CHECK (button.getButtonText() == "ON");
    CHECK (f.panel->getZoneControl (c.knobIndex)->isEnabled());

    // The new state comes from the shown zone, not from each zone's own value. A right click
    // therefore writes off everywhere: zone 0 stays at 0.25 instead of flipping to 0.75. A left
    // click leaves zone 2 at 0.75.
    click (*f.panel, &button, c.right);
    CHECK (button.getButtonText() == "OFF");
    CHECK (! button.getToggleState());
    CHECK (button.isEnabled());
    CHECK (! f.panel->getZoneControl (c.knobIndex)->isEnabled());
    CHECK (f.zoneValue (c.switchIndex) == 0.25f);
    CHECK (f.zoneValue (c.switchIndex, 0) == 0.25f);
    CHECK (f.zoneValue (c.switchIndex, 2) == (c.right ? 0.25f : 0.75f));

    // The shown zone is off now, so this click writes on. With the right button zone 0 goes to
    // 0.75 although it began off; with the left button it keeps its 0.25.
    click (*f.panel, &button, c.right);
    CHECK (button.getButtonText() == "ON");
    CHECK (f.zoneValue (c.switchIndex, 0) == (c.right ? 0.75f : 0.25f));
}

TEST_CASE ("Effects panel: changes from a host thread and zone changes show at the next tick", "[gui][panels]")
{
    PanelFixture f;
    f.processor->setParameter (25, 0.25f);
    f.refresh();

    // The writes arrive off the message thread, where components must not be touched. The panel
    // can only note the indices and show the values later, in its timer callback.
    onOtherThread (
        [&]
        {
            f.processor->setParameter (27, 0.3f);
            f.processor->setParameter (45, 0.6f);
            f.processor->setParameter (25, 0.75f);
            f.processor->setZoneParameter (f.programIndex(), shownZone, 128, 0.4f);
            // Zone -1 addresses every zone, so the shown one changes too. Parameter 131 is the
            // morph depth of knob 130, and a stored 1.0 reads back as 2 * 1.0 - 1 = 1.0.
            f.processor->setZoneParameter (f.programIndex(), -1, 131, 1.0f);
            f.processor->setZoneParameter (f.programIndex(), shownZone, 135, 0.75f);
            f.processor->setZoneParameter (f.programIndex(), shownZone, 11, 0.5f);
        });

    f.panel->timerCallback();
    // 0.3f differs from the double 0.3 by about 1.2e-8, hence the margin. The value 0.5 below is
    // exact and needs none.
    CHECK (f.global<VectorMorphKnob> (27).getValue() == Approx (0.3).margin (1.0e-7));
    CHECK (f.global<VectorSlider> (45).getValue() == Approx (0.6).margin (1.0e-7));
    CHECK (f.global<SimpleTextButton> (25).getButtonText() == "ON");
    // Knob 26 depends on switch 25, so the tick has to update the enabling as well as the button's
    // text.
    CHECK (f.panel->getGlobalControl (26)->isEnabled());
    CHECK (f.zoneControl<VectorMorphKnob> (128).getValue() == Approx (0.4).margin (1.0e-7));
    CHECK (f.zoneControl<VectorMorphKnob> (130).getMorphValue() == 1.0);
    CHECK (f.zoneControl<SimpleTextButton> (135).getButtonText() == "ON");
    CHECK (f.zoneControl<VectorMorphKnob> (11).getValue() == 0.5);

    // Every global knob and slider, set by a host thread.
    const auto valueOf = [] (int index) { return (float) index / 64.0f; };

    onOtherThread (
        [&]
        {
            for (int i : globalKnobs)
                f.processor->setParameter (i, valueOf (i));

            for (int i : globalSliders)
                f.processor->setParameter (i, valueOf (i));
        });

    // One tick must deliver all eighteen changes. Index / 64 is exact in binary and differs for
    // each control, from 26/64 = 0.40625 to 47/64 = 0.734375.
    f.panel->timerCallback();

    for (int i : globalKnobs)
        CHECK (f.global<VectorMorphKnob> (i).getValue() == f.processor->getParameter (i));

    for (int i : globalSliders)
        CHECK (f.global<VectorSlider> (i).getValue() == f.processor->getParameter (i));

    // A refresh shows the same.
    f.global<VectorMorphKnob> (27).setValue (0.0, juce::dontSendNotification);
    // The knob was moved to 0 without a notification, so the parameter still holds 27/64 =
    // 0.421875 and the refresh has to bring that back.
    f.refresh();
    CHECK (f.global<VectorMorphKnob> (27).getValue() == valueOf (27));
}

TEST_CASE ("Effects panel: timer intervals, foreign indices and an overflowing zone queue", "[gui][panels]")
{
    PanelFixture f;
    // From its initial 20 ms the interval grows by 20 at each tick without news and stops at 100.
    CHECK (idleIntervals (*f.panel, 6) == juce::Array<int> { 40, 60, 80, 100, 100, 100 });

    // Indices that concern no control still mark the tick as busy.
    f.panel->pluginParameterChanged (5, 0.0f);
    f.panel->pluginZoneParameterChanged (0, 0, 12, 0.0f);
    f.panel->timerCallback();
    CHECK (f.panel->getTimerInterval() == 20);

    // More zone indices than the queue holds between two ticks: everything is read back.
    f.zone().efx_rev_lev.value = 0.875f; // stored silently
    // Index 12 belongs to no control here, so handling these entries one by one would never touch
    // knob 132. Its new value can appear only if the overflow leads to a complete read-back.
    for (int i = 0; i < 1000; ++i)
        f.panel->pluginZoneParameterChanged (0, 0, 12, 0.0f);

    f.panel->timerCallback();
    CHECK (f.zoneControl<VectorMorphKnob> (132).getValue() == 0.875);
}

TEST_CASE ("Effects panel: no zones, hostile zone fields, a program outside the bank", "[gui][panels]")
{
    SECTION ("no zones: empty state, zone controls disabled, global switches stay enabled")
    {
        PanelFixture f (1.0f, 0);

        for (int i : { 128, 130, 132 })
        {
            CHECK (f.zoneControl<VectorMorphKnob> (i).getValue() == 0.0);
            CHECK (f.zoneControl<VectorMorphKnob> (i).getMorphValue() == 0.0);
        }

        // Without a zone this knob rests at the value a new zone holds, 50/190 = 5/19, and not at
        // 0 like the sends.
        CHECK (f.zoneControl<VectorMorphKnob> (11).getValue() == Approx (5.0 / 19.0));

        for (int i : { 128, 130, 132, 11, 134, 135, 136, 10 })
            CHECK (! f.panel->getZoneControl (i)->isEnabled());

        for (int i : { 134, 135, 136, 10 })
            CHECK (f.zoneControl<SimpleTextButton> (i).getButtonText() == "OFF");

        for (int i : { 25, 31, 40 })
            CHECK (f.panel->getGlobalControl (i)->isEnabled());

        // There is no zone to write to, so the click must neither change the text nor reach for a
        // missing zone.
        click (*f.panel, &f.zoneControl<SimpleTextButton> (134));
        CHECK (f.zoneControl<SimpleTextButton> (134).getButtonText() == "OFF");
    }

    SECTION ("fields outside their tables")
    {
        PanelFixture f;
        // Out-of-range numbers are clamped to the nearer end, 5000 to 1.0 here and -50 to 0.0
        // further down. A switch value outside its table reads as off, and NaN, which has no
        // nearer end, reads as 0.
        f.zone().unison_detune = 5000.0f;
        f.zone().efx_chr_enable = 7;
        f.zone().efx_del_lev = { std::numeric_limits<float>::quiet_NaN(), 3.0f };
        f.refresh();
        CHECK (f.zoneControl<VectorMorphKnob> (11).getValue() == 1.0);
        CHECK (f.zoneControl<SimpleTextButton> (134).getButtonText() == "OFF");
        CHECK (f.zoneControl<VectorMorphKnob> (130).getValue() == 0.0);
        CHECK (f.zoneControl<VectorMorphKnob> (130).getMorphValue() == 1.0);

        f.zone().unison_detune = -50.0f;
        f.refresh();
        CHECK (f.zoneControl<VectorMorphKnob> (11).getValue() == 0.0);

        // Puts a value on the knob that the zone does not hold. If the selection of program
        // 1048576 caused any reading, the knob would lose this 0.5.
        f.zoneControl<VectorMorphKnob> (128).setValue (0.5, juce::dontSendNotification);
        f.panel->pluginProgramOrZoneSelectionChanged (1 << 20, 0, false);
        CHECK (f.zoneControl<VectorMorphKnob> (128).getValue() == 0.5);
    }
}

TEST_CASE ("Effects panel: snapshots at scales 1 and 2, a fixture zone and empty", "[gui][panels][snapshot]")
{
    const float scale = GENERATE (1.0f, 2.0f);
    // The two generators combine to four runs, each compared with its own reference image.
    const bool empty = GENERATE (false, true);
    PanelFixture f (scale, empty ? 0 : numZones);

    if (! empty)
    {
        f.processor->setParameter (25, 0.75f);
        f.processor->setParameter (27, 0.8f);
        f.processor->setZoneParameter (f.programIndex(), shownZone, 134, 0.75f);
        f.processor->setZoneParameter (f.programIndex(), shownZone, 128, 0.6f);
        // Brings the values just written into the controls before the rendering, without waiting
        // for a timer tick.
        f.refresh();
    }

    // The page gives the panel its design size times the GUI scale.
    f.panel->setSize ((int) (830 * scale), (int) (440 * scale));
    TestSnapshots::Canvas canvas ((int) (830 * scale), (int) (440 * scale), juce::Colours::black);
    canvas.g.drawImageAt (TestSnapshots::render (*f.panel), 0, 0);
    const auto result = TestSnapshots::compare (
        canvas.image, juce::String (empty ? "panel-effects-empty" : "panel-effects") + (scale > 1.5f ? "-2x" : "-1x"));
    INFO (result.description);
    CHECK (result.matches);
}

TEST_CASE ("Effects panel: double clicks restore what a new program and a new zone hold", "[gui][panels]")
{
    PanelFixture f;
    const auto left = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier);

    for (int i : { 25, 31, 40 })
        f.processor->setParameter (i, 0.75f); // enabled sections take the clicks

    // Knob 11 is disabled while zone switch 10 is off, and a disabled knob would not take the
    // double click.
    f.processor->setZoneParameter (f.programIndex(), shownZone, 10, 0.75f);
    f.refresh();

    struct Case
    {
        int index;
        bool zone;
        float expected;
    };

    for (auto c : { Case { 27, false, 0.7f },
                    Case { 26, false, 0.18f },
                    Case { 32, false, 0.75f },
                    Case { 34, false, 0.5f },
                    Case { 36, false, 1.0f },
                    Case { 37, false, 0.0f },
                    Case { 45, false, 0.0f },
                    Case { 46, false, 1.0f },
                    Case { 11, true, 50.0f / 190.0f } })
    {
        CAPTURE (c.index);
        auto* control = c.zone ? f.panel->getZoneControl (c.index) : f.panel->getGlobalControl (c.index);
        REQUIRE (control != nullptr);

        if (auto* knob = dynamic_cast<VectorMorphKnob*> (control))
        {
            // Moves the parameter off its default first. None of the expected values is 0.25, so a
            // double click that does nothing cannot pass.
            knob->setValue (0.25, juce::sendNotification);
            knob->mouseDoubleClick (TestMouse::mouse (*knob, { 5, 5 }, left));
        }
        else if (auto* slider = dynamic_cast<VectorSlider*> (control))
        {
            slider->setValue (0.25, juce::sendNotification);
            slider->mouseDoubleClick (TestMouse::mouse (*slider, { 5, 5 }, left));
        }

        // Reads the stored value and not the control's, so the reset must have been sent on as
        // well as shown.
        CHECK ((c.zone ? f.zoneValue (c.index) : f.processor->getParameter (c.index)) == c.expected);
    }
}
