// The filter/LFO panel, headless, without a page: its layout, what its controls write, how it
// follows changes made elsewhere, its enabling and its timer.
#include <catch2/catch.hpp>

#include "FilterLfoEditorComponent.h"
#include "PanelTestSupport.h"
#include "TestMouse.h"
#include "TestSnapshots.h"

#include <map>

using namespace PanelTestSupport;

namespace
{
/** The panel with a scripted popup answer; records the items it was offered. */
struct Panel : public FilterLfoEditorComponent
{
    explicit Panel (KesmoEditor* e) : FilterLfoEditorComponent (e, nullptr) { setSize (830, 440); }

    // Replaces the real menu, which would wait for a user. The handlers get the scripted answer at
    // once and go on as if that item had been chosen.
    int showPopupMenu (juce::PopupMenu& menu, juce::Component*) override { return popup.show (menu); }

    template <typename T>
    T& at (int row)
    {
        // Rows come from the layout table, unlike zone parameter numbers. A row outside the table
        // or a control of another type gives null and ends the test here.
        auto* c = dynamic_cast<T*> (getChild (row));
        REQUIRE (c != nullptr);
        return *c;
    }

    ScriptedPopup popup;
};

struct PanelFixture : public Fixture
{
    explicit PanelFixture (float scale = 1.0f, int zones = numZones) : Fixture (scale, zones)
    {
        panel = std::make_unique<Panel> (editor.get());
        page = std::make_unique<Forwarder<Panel>> (*processor, *panel);
        refresh();
    }

    // The second call brings the double-click values of the Amount knobs into line with their
    // destinations, which tests read straight after a refresh.
    void refresh()
    {
        panel->pluginProgramOrZoneSelectionChanged (programIndex(), processor->getCurrentZone(), false);
        panel->updateModDestDefaultValues();
    }

    // Writes through the processor, so the change is forwarded to the panel, where a write to a
    // field of zone() stays silent. Zone -1 writes every zone.
    void set (int param, float v, int z = shownZone) { processor->setZoneParameter (programIndex(), z, param, v); }

    std::unique_ptr<Panel> panel;
    // Destroyed before the panel, to which it was given a reference.
    std::unique_ptr<Forwarder<Panel>> page;
};

// Rows of the layout table.
constexpr int lfo1Type = 11, lfo1Dest = 12, lfo1Sync = 13, lfo1Amount = 9, lfo2Type = 24, lfo2Dest = 25, lfo2Sync = 26,
              lfo2Amount = 22, flt1Type = 37, flt1Boost = 38, flt2Type = 50, flt2Mode = 51, flt2Boost = 52;

/** Every knob and slider: its row, its zone parameter, and whether it is a knob. */
struct Bound
{
    // For a knob, parameter + 1 holds its morph depth. The sliders have none.
    int row, parameter;
    bool knob;
};

// The parameter after a knob's own is its morph depth and must not appear as an entry of its own.
// Several tests run over this table, and the double-click test also needs a new-zone value for
// each entry.
const Bound boundControls[] = { { 7, 107, true },  { 8, 109, true },  { 9, 111, true },  { 10, 113, false },
                                { 20, 119, true }, { 21, 121, true }, { 22, 123, true }, { 23, 125, false },
                                { 32, 19, true },  { 33, 21, true },  { 34, 23, true },  { 35, 17, false },
                                { 36, 18, false }, { 45, 36, true },  { 46, 38, true },  { 47, 40, true },
                                { 48, 34, false }, { 49, 35, false } };

// The text on the name button is the short form, such as "Par", while the popup offers "Parallel".
juce::String shown (SimpleComboboxComponent& c)
{
    return c.getNameButton().getButtonText();
}

float choice (int index, int n)
{
    // Parameters run from 0 to 1 in n equal slots, one per choice, and this gives the middle of a
    // slot, so that rounding cannot tip it into a neighbour. Choice 3 of 5 is 0.6 + 0.1 = 0.7, and
    // choice 1 of 2 is 0.5 + 0.25 = 0.75.
    return (float) index / (float) n + 1.0f / (float) (2 * n);
}
} // namespace

//==================================================================================================
TEST_CASE ("Filter/LFO panel: bounds follow the table at scales 1 and 2, no page, no bubbles", "[gui][panels]")
{
    const float scale = GENERATE (1.0f, 2.0f);
    PanelFixture f (scale);
    f.panel->resized();

    for (int row = 1; row <= FilterLfoEditorComponent::numChildren; ++row)
    {
        CAPTURE (row);
        const auto d = FilterLfoEditorComponent::getDesignBounds (row);
        const auto expected =
            scale == 1.0f ? d : f.editor->transformBounds (d.getX(), d.getY(), d.getWidth(), d.getHeight());
        CHECK (f.panel->getChild (row)->getBounds() == expected);
        // The bounds are relative to the parent, so they mean what the table says only for direct
        // children of the panel.
        CHECK (f.panel->getChild (row)->getParentComponent() == f.panel.get());
    }

    CHECK (! f.panel->isOpaque());
    CHECK (f.panel->getTimerInterval() == 20);
    // Rows start at 1 and end at 52, the second BOOST button. A row just outside either end has to
    // give null, which at() relies on.
    CHECK (f.panel->getChild (0) == nullptr);
    CHECK (f.panel->getChild (53) == nullptr);
    CHECK (f.panel->keyStateChanged (true) == false); // no parent
}

TEST_CASE ("Filter/LFO panel: each knob and slider writes its zone parameter, sliders default to 0", "[gui][panels]")
{
    // Runs the test case once per table entry with a new fixture, so no control sees what another
    // one wrote.
    const auto c = GENERATE (from_range (std::begin (boundControls), std::end (boundControls)));
    CAPTURE (c.row, c.parameter);

    PanelFixture f;
    const float v = 0.375f;

    if (c.knob)
    {
        auto& knob = f.panel->at<ZoneParameterKnob> (c.row);
        CHECK (knob.getParameterIndex() == c.parameter);
        knob.setValue (v, juce::sendNotification);
        CHECK (f.zoneValue (c.parameter) == v);
        knob.setMorphValue (0.5, juce::sendNotification);
        // Depth 0.5 is stored as (0.5 + 1) / 2 = 0.75 in the parameter after the knob's own.
        CHECK (f.zoneValue (c.parameter + 1) == 0.75f);
    }
    else
    {
        auto& slider = f.panel->at<ZoneParameterSlider> (c.row);
        CHECK (slider.getParameterIndex() == c.parameter);
        CHECK (slider.getDefaultValue() == 0.0);
        slider.setValue (v, juce::sendNotification);
        CHECK (f.zoneValue (c.parameter) == v);
    }

    // Only the current zone was written.
    CHECK (f.zoneValue (c.parameter, 0) != v);
}

TEST_CASE ("Filter/LFO panel: stepping wraps at both ends of every chooser", "[gui][panels]")
{
    struct Case
    {
        const char* what;
        // n is the number of choices and start the one stored beforehand. From 0 a step back must
        // give n - 1, and from n - 1 a step forward must give 0.
        int row, parameter, n, start;
        bool next;
        int expected;
        const char* text; // shown by a stepping chooser
    };

    const auto c = GENERATE (Case { "LFO 1 type, previous on Sine", lfo1Type, 104, 5, 0, false, 4, "" },
                             Case { "LFO 2 type, next on Random", lfo2Type, 116, 5, 4, true, 0, "" },
                             Case { "filter 1 type, previous on Off", flt1Type, 16, 7, 0, false, 6, "" },
                             Case { "filter 2 type, next on Peaking", flt2Type, 33, 7, 6, true, 0, "" },
                             Case { "LFO 1 destination, previous on None", lfo1Dest, 105, 14, 0, false, 13, "Pan" },
                             Case { "LFO 2 destination, next on Pan", lfo2Dest, 117, 14, 13, true, 0, "None" },
                             Case { "mode, previous on Ser", flt2Mode, 32, 2, 0, false, 1, "Par" },
                             Case { "mode, next on Par", flt2Mode, 32, 2, 1, true, 0, "Ser" });
    CAPTURE (c.what);

    PanelFixture f;
    const float otherZone = f.zoneValue (c.parameter, 0);
    // No tick or refresh follows, so the chooser does not show this choice yet. The handler
    // therefore has to step from the value stored in the zone and not from what is on screen.
    f.set (c.parameter, choice (c.start, c.n));

    if (c.text[0] == 0)
    {
        auto& chooser = f.panel->at<DrawableComboboxComponent> (c.row);
        auto* button = c.next ? &chooser.getNextButton() : &chooser.getPrevButton();
        // Calls the handler as the chooser would, with both the chooser and the button that was
        // pressed. The conditional stands in for an if and its result is not used.
        c.next ? f.panel->nextButtonClicked (&chooser, button) : f.panel->prevButtonClicked (&chooser, button);
        CHECK (chooser.getDrawableIndex() == c.expected);
    }
    else
    {
        auto& chooser = f.panel->at<SimpleComboboxComponent> (c.row);
        auto* button = c.next ? &chooser.getNextButton() : &chooser.getPrevButton();
        c.next ? f.panel->nextButtonClicked (&chooser, button) : f.panel->prevButtonClicked (&chooser, button);
        CHECK (shown (chooser) == c.text);
    }

    // Checks the slot's middle: the last of 14 destinations is stored as 13/14 + 1/28, about
    // 0.9643. The margin absorbs float rounding.
    CHECK (f.zoneValue (c.parameter) == Approx (choice (c.expected, c.n)).margin (1.0e-6));
    CHECK (f.zoneValue (c.parameter, 0) == otherZone);
}

TEST_CASE ("Filter/LFO panel: popups write the choice, dismissed or foreign answers change nothing", "[gui][panels]")
{
    PanelFixture f;
    auto& type = f.panel->at<DrawableComboboxComponent> (lfo1Type);
    const float before = f.zoneValue (104);

    // Item ids start at 1. An answer of 0 means the menu was dismissed, and 6 and -1 lie outside
    // the five items, so none of them may be turned into an index.
    for (int answer : { 0, 6, -1 })
    {
        f.panel->popup.answer = answer;
        f.panel->nameButtonClicked (&type, &type.getNameButton());
        CHECK (f.zoneValue (104) == before);
    }

    CHECK (f.panel->popup.items == juce::StringArray { "Sine", "Triangle", "Saw", "Square", "Random" });
    // The zone keeps a type counted from 0, so the ticked item is one higher.
    CHECK (f.panel->popup.ticked == f.zone().mod_lfo1_type + 1);

    f.panel->popup.answer = 4; // "Square"
    f.panel->nameButtonClicked (&type, &type.getNameButton());
    // Answer 4 is index 3 of 5, stored as 0.6 + 0.1 = 0.7.
    CHECK (f.zoneValue (104) == Approx (0.7f).margin (1.0e-6));
    CHECK (type.getDrawableIndex() == 3);
    // The value was read from the shown zone, so this also relies on zone 0 starting with the same
    // type.
    CHECK (f.zoneValue (104, 0) == before); // the popup writes the current zone only

    auto& filterType = f.panel->at<DrawableComboboxComponent> (flt2Type);
    f.panel->popup.answer = 7;
    f.panel->nameButtonClicked (&filterType, &filterType.getNameButton());
    CHECK (f.panel->popup.items.size() == 7);
    CHECK (f.panel->popup.items[6] == "Peaking");
    // The last of seven types: 6/7 + 1/14 = 0.9285714.
    CHECK (f.zoneValue (33) == Approx (0.9285714f).margin (1.0e-6));

    auto& mode = f.panel->at<SimpleComboboxComponent> (flt2Mode);
    f.panel->popup.answer = 2;
    f.panel->nameButtonClicked (&mode, &mode.getNameButton());
    CHECK (f.panel->popup.items == juce::StringArray { "Serial", "Parallel" });
    CHECK (f.zoneValue (32) == 0.75f);
    CHECK (shown (mode) == "Par");

    // Destinations: short names shown, the Amount knob's double-click value follows.
    struct Dest
    {
        int answer;
        const char* text;
        // Pitch and Pan count from the middle, so their neutral amount is 0.5. For Amp and None it
        // is 0.
        double amountDefault;
    };

    for (auto d :
         { Dest { 3, "Pitch", 0.5 }, Dest { 2, "Amp", 0.0 }, Dest { 14, "Pan", 0.5 }, Dest { 1, "None", 0.0 } })
    {
        auto& dest = f.panel->at<SimpleComboboxComponent> (lfo2Dest);
        f.panel->popup.answer = d.answer;
        f.panel->nameButtonClicked (&dest, &dest.getNameButton());
        CHECK (f.panel->popup.items.size() == 14);
        CHECK (shown (dest) == d.text);
        // The answer is one more than the index. Answer 3 stores choice 2 of 14, which is 2/14 +
        // 1/28, about 0.179.
        CHECK (f.zoneValue (117) == Approx (choice (d.answer - 1, 14)).margin (1.0e-6));
        CHECK (f.panel->at<VectorMorphKnob> (lfo2Amount).getDefaultValue() == d.amountDefault);
        // The destination of LFO 2 must leave the Amount knob of LFO 1 alone.
        CHECK (f.panel->at<VectorMorphKnob> (lfo1Amount).getDefaultValue() == 0.0);
    }
}

TEST_CASE ("Filter/LFO panel: SYNC and BOOST toggles, the right button writes every zone", "[gui][panels]")
{
    struct Case
    {
        int row, parameter;
        // sync selects the pair of texts to expect: a SYNC button renames itself, a BOOST button
        // keeps its label and shows its state by the toggle alone.
        bool right, sync;
    };

    const auto c = GENERATE (Case { lfo1Sync, 106, false, true },
                             Case { lfo2Sync, 118, true, true },
                             Case { flt1Boost, 25, false, false },
                             Case { flt2Boost, 42, true, false });
    CAPTURE (c.row, c.right);

    PanelFixture f;
    // Turns the switch off in every zone, so that a later 0.75 in zone 0 or 2 can come only from a
    // right click.
    f.set (c.parameter, 0.25f, -1);
    f.refresh();
    auto& button = f.panel->at<SimpleTextButton> (c.row);
    CHECK (! button.getClickingTogglesState()); // the panel sets the state from the zone
    CHECK (button.getButtonText() == (c.sync ? "FREE" : "BOOST"));

    for (const bool on : { true, false })
    {
        click (*f.panel, &button, c.right);
        CHECK (button.getToggleState() == on);
        CHECK (button.getButtonText() == (c.sync ? (on ? "SYNC" : "FREE") : "BOOST"));
        CHECK (f.zoneValue (c.parameter) == (on ? 0.75f : 0.25f));

        // After the first click the other zones are on only if the right button was used. After
        // the second they are off in either case, as the left button never changed them.
        for (int z : { 0, 2 })
            CHECK (f.zoneValue (c.parameter, z) == (c.right && on ? 0.75f : 0.25f));
    }
}

TEST_CASE ("Filter/LFO panel: changes made on another thread show at the next tick", "[gui][panels]")
{
    PanelFixture f;
    auto& cutoff = f.panel->at<VectorMorphKnob> (45);
    auto& delay = f.panel->at<VectorSlider> (10);
    auto& boost = f.panel->at<juce::Button> (flt1Boost);
    auto& dest = f.panel->at<SimpleComboboxComponent> (lfo1Dest);
    auto& type = f.panel->at<DrawableComboboxComponent> (lfo1Type);
    const int typeBefore = type.getDrawableIndex();

    onOtherThread (
        [&]
        {
            f.set (36, 0.25f);
            f.set (37, 1.0f);
            f.set (113, 0.625f, -1);
            f.set (25, 0.75f);
            f.set (105, choice (2, 14));
            f.set (104, 0.7f);     // types change only through their handlers and a refresh
            f.set (19, 0.875f, 0); // another zone: the page does not forward it
        });

    // The write has already returned, yet the knob must still show its old value, because the
    // panel applies changes only in its timer callback.
    CHECK (cutoff.getValue() != 0.25);
    f.panel->timerCallback();
    CHECK (f.panel->getTimerInterval() == 20);
    CHECK (cutoff.getValue() == 0.25);
    // A stored depth of 1.0 reads back as 2 * 1.0 - 1 = 1.0.
    CHECK (cutoff.getMorphValue() == 1.0);
    CHECK (delay.getValue() == 0.625);
    CHECK (boost.getToggleState());
    CHECK (shown (dest) == "Pitch");
    // A changed destination has to bring its Amount knob's double-click value along, in the same
    // tick: Pitch makes it 0.5.
    CHECK (f.panel->at<VectorMorphKnob> (lfo1Amount).getDefaultValue() == 0.5);
    CHECK (type.getDrawableIndex() == typeBefore);
    CHECK (f.panel->at<VectorMorphKnob> (32).getValue() != 0.875);

    f.refresh();
    // The stored 0.7 is choice 3 of 5, which the ticks passed over and the refresh now shows.
    CHECK (type.getDrawableIndex() == 3);

    // Every knob and slider, values and morph depths, for the shown zone or for all zones.
    const auto valueOf = [] (const Bound& b) { return (float) b.parameter / 256.0f; };

    onOtherThread (
        [&]
        {
            for (const auto& b : boundControls)
            {
                // Even rows are written to all zones and odd rows to the shown one, so both kinds
                // of notification are exercised in one tick.
                f.set (b.parameter, valueOf (b), b.row % 2 == 0 ? -1 : shownZone);

                if (b.knob)
                    f.set (b.parameter + 1, 0.25f);
            }
        });

    f.panel->timerCallback();

    for (const auto& b : boundControls)
    {
        CAPTURE (b.row);

        if (b.knob)
        {
            CHECK (f.panel->at<VectorMorphKnob> (b.row).getValue() == valueOf (b));
            // The 0.25 stored for the depth maps back to 2 * 0.25 - 1 = -0.5.
            CHECK (f.panel->at<VectorMorphKnob> (b.row).getMorphValue() == -0.5);
        }
        else
        {
            CHECK (f.panel->at<VectorSlider> (b.row).getValue() == valueOf (b));
        }
    }
}

TEST_CASE ("Filter/LFO panel: the timer relaxes from 20 to 100 ms, only the panel's indices keep it busy",
           "[gui][panels]")
{
    PanelFixture f;
    CHECK (idleIntervals (*f.panel, 6) == juce::Array<int> { 40, 60, 80, 100, 100, 100 });

    f.panel->pluginZoneParameterChanged (0, 0, 104, 0.0f); // taken and ignored
    f.panel->timerCallback();
    // An ignored index leaves the timer relaxed. The effects panel differs here: any index makes
    // its next tick a busy one.
    CHECK (f.panel->getTimerInterval() == 100);

    f.panel->pluginZoneParameterChanged (0, 0, 19, 0.0f);
    f.panel->timerCallback();
    CHECK (f.panel->getTimerInterval() == 20);
    CHECK (idleIntervals (*f.panel, 5) == juce::Array<int> { 40, 60, 80, 100, 100 });
}

TEST_CASE ("Filter/LFO panel: an overflowing queue reads every control back", "[gui][panels]")
{
    PanelFixture f;
    auto& keytrack = f.panel->at<VectorSlider> (35);
    f.zone().flt1_kbd_trk = 0.5f; // stored silently: only a full read-back shows it

    // Index 104 is one that the panel ignores, so these notifications alone would change nothing.
    // They serve to fill the queue beyond what it holds between two ticks.
    for (int i = 0; i < 5000; ++i)
        f.panel->pluginZoneParameterChanged (0, 0, 104, 0.0f);

    f.panel->timerCallback();
    CHECK (keytrack.getValue() == 0.5);
    // An idle first tick would have raised the interval to 40, so 20 shows that an overflow counts
    // as activity even when the queued indices do not.
    CHECK (f.panel->getTimerInterval() == 20);
}

TEST_CASE ("Filter/LFO panel: refresh, neutral values, enabling and hostile zone fields", "[gui][panels]")
{
    SECTION ("a program without zones: neutral and disabled; titles and labels never change")
    {
        PanelFixture f (1.0f, 0);
        // The rows left out are the titles and labels, which have no enabled state to follow.
        const int controls[] = { 7,  8,  9,  10, 11, 12, 13, 20, 21, 22, 23, 24, 25, 26, 32,
                                 33, 34, 35, 36, 37, 38, 45, 46, 47, 48, 49, 50, 51, 52 };

        for (int row : controls)
        {
            CAPTURE (row);
            CHECK (! f.panel->getChild (row)->isEnabled());
        }

        CHECK (shown (f.panel->at<SimpleComboboxComponent> (lfo1Dest)) == "None");
        CHECK (shown (f.panel->at<SimpleComboboxComponent> (flt2Mode)) == "Ser");
        CHECK (f.panel->at<VectorMorphKnob> (32).getValue() == 0.0);

        // No zone: the handlers write nothing.
        click (*f.panel, &f.panel->at<SimpleTextButton> (lfo1Sync));
        // With no zone to store the new state in, the button must not show one either.
        CHECK (! f.panel->at<SimpleTextButton> (lfo1Sync).getToggleState());
    }

    SECTION ("zone fields outside their tables fall back; values stay within range")
    {
        PanelFixture f;
        auto& z = f.zone();
        // Each field is given something that its table or range does not contain. Switches then
        // read as off, choosers as their first entry, and the cutoff {5, -9} is clamped to value 1
        // and depth -1. NaN needs its own care, as every comparison with it is false.
        z.mod_lfo1_syn = 7;
        z.mod_lfo2_dest = -1.0f;
        z.mod_lfo1_dest = std::numeric_limits<float>::quiet_NaN();
        z.flt2_mode = 5;
        z.flt1_boost = 3;
        z.flt1_cut_frq = { 5.0f, -9.0f };
        z.mod_lfo1_type = 9;
        z.mod_lfo1_dest_index = 40;
        f.refresh();

        CHECK (f.panel->at<SimpleTextButton> (lfo1Sync).getButtonText() == "FREE");
        CHECK (! f.panel->at<SimpleTextButton> (lfo1Sync).getToggleState());
        CHECK (shown (f.panel->at<SimpleComboboxComponent> (lfo1Dest)) == "None");
        CHECK (shown (f.panel->at<SimpleComboboxComponent> (lfo2Dest)) == "None");
        CHECK (shown (f.panel->at<SimpleComboboxComponent> (flt2Mode)) == "Ser");
        CHECK (! f.panel->at<juce::Button> (flt1Boost).getToggleState());
        CHECK (f.panel->at<VectorMorphKnob> (32).getValue() == 1.0);
        CHECK (f.panel->at<VectorMorphKnob> (32).getMorphValue() == -1.0);
        CHECK (f.panel->at<VectorMorphKnob> (lfo1Amount).getDefaultValue() == 0.0); // as the "None" shown

        // Stepping from a value outside the table starts from its first entry.
        auto& type = f.panel->at<DrawableComboboxComponent> (lfo1Type);
        f.panel->nextButtonClicked (&type, &type.getNextButton());
        // The stored type 9 counts as entry 0, so one step forward gives 1 instead of 10 or a
        // wrapped remainder.
        CHECK (type.getDrawableIndex() == 1);

        // A program that does not exist changes nothing.
        f.panel->pluginProgramOrZoneSelectionChanged (100000, 0, false);
        f.panel->pluginProgramOrZoneSelectionChanged (-1, 0, false);
        // Treating a missing program like one without zones would have disabled this knob. It
        // stays enabled because the call is ignored.
        CHECK (f.panel->getChild (7)->isEnabled());
    }
}

TEST_CASE ("Filter/LFO panel: snapshots at scales 1 and 2, a fixture zone and empty", "[gui][panels][snapshot]")
{
    const float scale = GENERATE (1.0f, 2.0f);
    const bool empty = GENERATE (false, true);
    PanelFixture f (scale, empty ? 0 : numZones);

    if (! empty)
    {
        // 0.7 is type 3 of 5, and the 0.8 for parameter 20 below is a morph depth of 2 * 0.8 - 1 =
        // 0.6.
        f.set (104, 0.7f);
        f.set (33, choice (2, 7));
        f.set (19, 0.6f);
        f.set (20, 0.8f);
        f.set (106, 0.75f);
        // Needed for the two types above, which a timer tick would not show.
        f.refresh();
    }

    // The page gives the panel its design size times the GUI scale.
    f.panel->setSize ((int) (830 * scale), (int) (440 * scale));
    // The panel is not opaque, so it is drawn over a fixed black ground. Otherwise its transparent
    // parts would have no defined colour to compare.
    TestSnapshots::Canvas canvas ((int) (830 * scale), (int) (440 * scale), juce::Colours::black);
    canvas.g.drawImageAt (TestSnapshots::render (*f.panel), 0, 0);
    const auto result = TestSnapshots::compare (canvas.image,
                                                juce::String (empty ? "panel-filter-lfo-empty" : "panel-filter-lfo")
                                                    + (scale > 1.5f ? "-2x" : "-1x"));
    INFO (result.description);
    CHECK (result.matches);
}

TEST_CASE ("Filter/LFO panel: double clicks restore a new zone's values, keys go to the page, files to the editor",
           "[gui][panels]")
{
    PanelFixture f;
    const auto left = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier);

    // What a new zone holds: an open filter (a Cutoff of 0 would silence a lowpass zone), LFOs at
    // their free-running phase and 0.7 rate, everything else at 0.
    const std::map<int, float> newZone { { 107, 1.0f }, { 109, 0.7f }, { 111, 0.0f }, { 113, 0.0f }, { 119, 1.0f },
                                         { 121, 0.7f }, { 123, 0.0f }, { 125, 0.0f }, { 19, 1.0f },  { 21, 0.0f },
                                         { 23, 0.0f },  { 17, 0.0f },  { 18, 0.0f },  { 36, 1.0f },  { 38, 0.0f },
                                         { 40, 0.0f },  { 34, 0.0f },  { 35, 0.0f } };

    for (const auto& c : boundControls)
    {
        CAPTURE (c.row, c.parameter);
        // 0.25 is not among the new-zone values, so the check fails if the double click writes
        // nothing.
        f.set (c.parameter, 0.25f);
        f.panel->timerCallback(); // the control shows 0.25
        auto& control = *f.panel->getChild (c.row);
        control.mouseDoubleClick (TestMouse::mouse (control, { 5, 5 }, left));
        // at() throws for a parameter missing from the map, so a control added to the table needs
        // an entry there as well.
        CHECK (f.zoneValue (c.parameter) == newZone.at (c.parameter));
    }

    // An amount follows its destination as on a new zone sent there: "F1 DR" counts from 0, "Pitch"
    // from its centre.
    auto& amount = f.panel->at<ZoneParameterKnob> (lfo1Amount);

    for (auto [destination, reset] : { std::pair (5, 0.0f), std::pair (2, 0.5f) })
    {
        CAPTURE (destination);
        f.set (105, choice (destination, 14));
        f.set (111, 0.75f);
        // The tick passes the new destination to the Amount knob. Without it the double click
        // would still restore the value of the previous destination.
        f.panel->timerCallback();
        amount.mouseDoubleClick (TestMouse::mouse (amount, { 5, 5 }, left));
        CHECK (f.zoneValue (111) == reset);
        CHECK (amount.getDefaultValue() == reset);
    }

    // A parent that counts the calls and returns its argument, so the checks can tell that the
    // panel both passes the key state on and hands back the answer.
    struct Page : public juce::Component
    {
        bool keyStateChanged (bool down) override
        {
            ++calls;
            return down;
        }
        int calls = 0;
    } page;

    page.addAndMakeVisible (*f.panel);
    CHECK (f.panel->keyStateChanged (true));
    CHECK (! f.panel->keyStateChanged (false));
    CHECK (page.calls == 2);
    // This local page is destroyed before the fixture, so the panel is detached while both still
    // exist.
    page.removeChildComponent (f.panel.get());

    // Only agreement with the editor is required. Which of the two files is accepted is the
    // editor's decision and is not fixed here.
    for (const auto& files : { juce::StringArray { "a.wav" }, juce::StringArray { "a.txt" } })
        CHECK (f.panel->isInterestedInFileDrag (files) == f.editor->isInterestedInFileDrag (files));
}
