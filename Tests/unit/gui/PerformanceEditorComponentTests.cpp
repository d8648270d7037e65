// The performance page, headless: its layout, how it follows changes made elsewhere (the queues,
// the adaptive timer and the refresh) and what its buttons, choosers and wheels write.
#include <catch2/catch.hpp>

#include "../storage/StorageTestSupport.h"
#include "KesmoDebug.h"
#include "PanelTestSupport.h"
#include "PerformanceEditorComponent.h"
#include "TestMouse.h"
#include "TestRender.h"
#include "TestSnapshots.h"

#include <atomic>
#include <thread>

using namespace PanelTestSupport;

namespace
{
/** The page with a scripted popup answer; records the items it was offered. */
struct Page : public PerformanceEditorComponent
{
    explicit Page (KesmoEditor* e) : PerformanceEditorComponent (e) {}

    // Answers in place of a real menu, so nameButtonClicked runs to its end inside the test
    // without waiting for a user. The component argument has no name because the answer doesn't
    // depend on where the menu would open.
    int showPopupMenu (juce::PopupMenu& menu, juce::Component*) override { return popup.show (menu); }

    // Keeps its last answer between calls. A test that needs another choice sets popup.answer
    // before the next click; otherwise the previous one is given again.
    ScriptedPopup popup;
};

// A page on top of the editor and processor that Fixture sets up. The page is a member of the
// derived struct, so it is destroyed before the editor whose raw pointer it was given.
struct PageFixture : public Fixture
{
    explicit PageFixture (float scale = 1.0f, int zones = numZones) : Fixture (scale, zones)
    {
        page = std::make_unique<Page> (editor.get());
        // The design size is 1330 by 660, so a page at scale 2 is 2660 by 1320. Rounding up keeps
        // a fractional scale from cutting off the last pixel.
        page->setSize ((int) std::ceil (1330 * scale), (int) std::ceil (660 * scale));
        // The page has to be visible for the tests that tick it: timerCallback leaves waiting
        // changes alone while the page is hidden.
        page->setVisible (true);
        refresh();
    }

    // Calls the selection notice directly on the test's thread, so the page rereads the program
    // and the current zone at once, without a timer tick. It takes the zone from the processor,
    // which need not be the zone the page showed before.
    void refresh() { page->pluginProgramOrZoneSelectionChanged (programIndex(), processor->getCurrentZone(), false); }

    // Writes through the processor, so the page is notified as for a change made elsewhere.
    // Without z the shown zone is written; -1 writes every zone of the program.
    void set (int param, float v, int z = shownZone) { processor->setZoneParameter (programIndex(), z, param, v); }

    const PerformanceEditorComponent::Controls& c() { return page->getControls(); }

    std::unique_ptr<Page> page;
};

// Reads the text on the chooser's name button, which is what a user sees. A test that also cares
// about the stored value must check the parameter separately.
juce::String shown (SimpleComboboxComponent* chooser)
{
    return chooser->getNameButton().getButtonText();
}

/** Design rectangles straight from the layout, for a sample of every kind of control. */
struct Placed
{
    const char* name;
    // A function and not a pointer, because the table is built once while every fixture creates a
    // page with controls of its own.
    std::function<juce::Component*(const PerformanceEditorComponent::Controls&)> get;
    // In design units, which are pixels at scale 1, and relative to the page.
    juce::Rectangle<int> bounds;
};

const std::vector<Placed>& placedSamples()
{
    using C = PerformanceEditorComponent::Controls;
    // Written out by hand as a second source. The loop over the page's own table can't notice a
    // wrong number in that table, but these rectangles can.
    static const std::vector<Placed> samples {
        { "main menu", [] (const C& c) { return (juce::Component*) c.mainMenu; }, { 20, 12, 29, 29 } },
        { "program selector", [] (const C& c) { return (juce::Component*) c.programSelector; }, { 21, 83, 399, 30 } },
        { "zone selector", [] (const C& c) { return (juce::Component*) c.zoneSelector; }, { 21, 149, 399, 30 } },
        { "ALL", [] (const C& c) { return (juce::Component*) c.all; }, { 432, 84, 50, 28 } },
        { "EDIT", [] (const C& c) { return (juce::Component*) c.edit; }, { 432, 150, 50, 28 } },
        { "volume", [] (const C& c) { return (juce::Component*) c.volume; }, { 17, 269, 64, 64 } },
        { "MORPH", [] (const C& c) { return (juce::Component*) c.morph; }, { 22, 361, 54, 23 } },
        { "velocity", [] (const C& c) { return (juce::Component*) c.velocity; }, { 17, 394, 64, 30 } },
        { "pitch wheel", [] (const C& c) { return (juce::Component*) c.pitchWheel; }, { 100, 283, 20, 136 } },
        { "mod wheel", [] (const C& c) { return (juce::Component*) c.modWheel; }, { 135, 283, 20, 136 } },
        { "play mode", [] (const C& c) { return (juce::Component*) c.playMode; }, { 173, 283, 104, 30 } },
        { "polyphony", [] (const C& c) { return (juce::Component*) c.polyphony; }, { 173, 366, 70, 30 } },
        { "voices", [] (const C& c) { return (juce::Component*) c.voiceCounter; }, { 246, 366, 32, 30 } },
        { "pitch range", [] (const C& c) { return (juce::Component*) c.pitchRange; }, { 309, 269, 64, 64 } },
        { "output", [] (const C& c) { return (juce::Component*) c.output; }, { 289, 366, 104, 30 } },
        { "glide", [] (const C& c) { return (juce::Component*) c.glide; }, { 410, 269, 64, 64 } },
        { "FREE", [] (const C& c) { return (juce::Component*) c.free; }, { 415, 366, 54, 23 } },
        { "ZONE", [] (const C& c) { return (juce::Component*) c.zone; }, { 438, 448, 54, 23 } },
        { "bits knob", [] (const C& c) { return (juce::Component*) c.bitReducer.knob; }, { 60, 510, 64, 64 } },
        { "bits switch", [] (const C& c) { return (juce::Component*) c.bitReducer.enable; }, { 50, 607, 42, 23 } },
        { "bits order", [] (const C& c) { return (juce::Component*) c.bitReducer.order; }, { 92, 607, 42, 23 } },
        { "daft knob", [] (const C& c) { return (juce::Component*) c.daft.knob; }, { 164, 510, 64, 64 } },
        { "sat order", [] (const C& c) { return (juce::Component*) c.saturation.order; }, { 300, 607, 42, 23 } },
        { "rotation", [] (const C& c) { return (juce::Component*) c.stereoRotation; }, { 372, 510, 64, 64 } },
        { "CLIP", [] (const C& c) { return (juce::Component*) c.clip; }, { 362, 607, 42, 23 } },
        { "ROCK", [] (const C& c) { return (juce::Component*) c.rock; }, { 404, 607, 42, 23 } },
        { "amp tab", [] (const C& c) { return (juce::Component*) c.amp.tab; }, { 515, 7, 140, 28 } },
        { "mod tab", [] (const C& c) { return (juce::Component*) c.mod.tab; }, { 655, 7, 140, 28 } },
        { "macro tab", [] (const C& c) { return (juce::Component*) c.macroTab; }, { 795, 7, 100, 28 } },
        { "previous page", [] (const C& c) { return (juce::Component*) c.previousPage; }, { 1275, 7, 25, 28 } },
        { "next page", [] (const C& c) { return (juce::Component*) c.nextPage; }, { 1300, 7, 25, 28 } },
        { "macro 1 label", [] (const C& c) { return (juce::Component*) c.macroLabels[0]; }, { 512, 134, 104, 23 } },
        { "macro 8 knob", [] (const C& c) { return (juce::Component*) c.macroKnobs[7]; }, { 1232, 70, 64, 64 } },
        { "macro 4 EDIT", [] (const C& c) { return (juce::Component*) c.macroEdit[3]; }, { 837, 167, 54, 23 } },
        { "label Release", [] (const C& c) { return (juce::Component*) c.envelopeLabels[3]; }, { 865, 134, 104, 23 } },
        { "label Dest 2", [] (const C& c) { return (juce::Component*) c.envelopeLabels[6]; }, { 1195, 134, 104, 23 } },
        { "amp attack", [] (const C& c) { return (juce::Component*) c.amp.attack; }, { 555, 70, 64, 64 } },
        { "amp attack slope", [] (const C& c) { return (juce::Component*) c.amp.attackSlope; }, { 555, 167, 64, 30 } },
        { "amp release slope",
          [] (const C& c) { return (juce::Component*) c.amp.releaseSlope; },
          { 885, 167, 64, 30 } },
        { "amp velocity", [] (const C& c) { return (juce::Component*) c.amp.velocity; }, { 995, 167, 64, 32 } },
        { "amp dest 1", [] (const C& c) { return (juce::Component*) c.amp.destination1; }, { 1085, 167, 104, 30 } },
        { "mod amount 2", [] (const C& c) { return (juce::Component*) c.mod.amount2; }, { 1215, 70, 64, 64 } },
        { "mod dest 2", [] (const C& c) { return (juce::Component*) c.mod.destination2; }, { 1195, 167, 104, 30 } },
    };
    return samples;
}

/** A bound knob or slider: how to reach it, whether it is global, its index, and whether it
    has a morph ring bound to the next index. */
struct Bound
{
    const char* name;
    std::function<juce::Component*(const PerformanceEditorComponent::Controls&)> get;
    // Chooses the store: true means a parameter of the plugin, read with getParameter, false one
    // of a zone, read with zoneValue. The two number ranges overlap: global 8 is the first macro
    // while zone 8 is glide.
    bool global;
    int index;
    // The ring runs from -1 to 1 and is stored at index + 1 as (morph + 1) / 2, so 0.5 is stored
    // as 0.75, and a stored 0.25 shows as -0.5.
    bool morph;
};

const std::vector<Bound>& boundControls()
{
    using C = PerformanceEditorComponent::Controls;
    // Not const, because the macros and the two envelope pages are appended below on the first
    // call.
    static std::vector<Bound> bound {
        { "volume", [] (const C& c) { return (juce::Component*) c.volume; }, true, 0, false },
        { "bits", [] (const C& c) { return (juce::Component*) c.bitReducer.knob; }, true, 56, false },
        { "daft", [] (const C& c) { return (juce::Component*) c.daft.knob; }, true, 50, false },
        { "saturation", [] (const C& c) { return (juce::Component*) c.saturation.knob; }, true, 53, false },
        { "rotation", [] (const C& c) { return (juce::Component*) c.stereoRotation; }, true, 57, false },
        { "pitch range", [] (const C& c) { return (juce::Component*) c.pitchRange; }, false, 4, false },
        { "velocity", [] (const C& c) { return (juce::Component*) c.velocity; }, false, 6, false },
        { "glide", [] (const C& c) { return (juce::Component*) c.glide; }, false, 8, true },
        { "amp velocity", [] (const C& c) { return (juce::Component*) c.amp.velocity; }, false, 5, false },
    };

    // True on the first call only: the nine rows above are there and nothing has been appended.
    // Afterwards the list holds 9 + 8 + 2 * 10 = 37 entries. The 9 has to match the number of rows
    // above, or the appended controls would silently drop out of the tests.
    if (bound.size() == 9)
    {
        // Macro i is global parameter 8 + i, so the knobs use 8 to 15. The lambda copies i because
        // it is called long after the loop has ended.
        for (int i = 0; i < 8; ++i)
            bound.push_back ({ "macro",
                               [i] (const C& c) { return (juce::Component*) c.macroKnobs[(size_t) i]; },
                               true,
                               8 + i,
                               false });

        for (int amp = 0; amp < 2; ++amp)
        {
            // Picks the envelope page when called, from the controls it is handed. The return type
            // is spelled out so that a reference comes back and the page isn't copied; amp is
            // captured by value because the stored lambdas outlive the loop.
            auto page = [amp] (const C& c) -> const PerformanceEditorComponent::EnvelopePage&
            { return amp == 1 ? c.amp : c.mod; };
            // First index of the envelope's block in the zone's parameters. Up to b + 14 the
            // controls are two apart, since each is followed by its morph. After that come groups
            // of three: destination, amount, morph. For the amp page, destination 1 is 48 + 16 =
            // 64, amount 1 is 65 and its morph 66; destination 2 is 67, amount 2 is 68 and its
            // morph 69.
            const int b = amp == 1 ? 48 : 76;
            bound.push_back (
                { "attack", [page] (const C& c) { return (juce::Component*) page (c).attack; }, false, b, true });
            bound.push_back ({ "attack slope",
                               [page] (const C& c) { return (juce::Component*) page (c).attackSlope; },
                               false,
                               b + 2,
                               true });
            bound.push_back (
                { "decay", [page] (const C& c) { return (juce::Component*) page (c).decay; }, false, b + 4, true });
            bound.push_back ({ "decay slope",
                               [page] (const C& c) { return (juce::Component*) page (c).decaySlope; },
                               false,
                               b + 6,
                               true });
            bound.push_back (
                { "sustain", [page] (const C& c) { return (juce::Component*) page (c).sustain; }, false, b + 8, true });
            bound.push_back ({ "release",
                               [page] (const C& c) { return (juce::Component*) page (c).release; },
                               false,
                               b + 10,
                               true });
            bound.push_back ({ "release slope",
                               [page] (const C& c) { return (juce::Component*) page (c).releaseSlope; },
                               false,
                               b + 12,
                               true });
            bound.push_back (
                { "amount", [page] (const C& c) { return (juce::Component*) page (c).amount; }, false, b + 14, true });
            bound.push_back ({ "amount 1",
                               [page] (const C& c) { return (juce::Component*) page (c).amount1; },
                               false,
                               b + 17,
                               true });
            bound.push_back ({ "amount 2",
                               [page] (const C& c) { return (juce::Component*) page (c).amount2; },
                               false,
                               b + 20,
                               true });
        }
    }

    return bound;
}

/** Sets a knob, slope or slider through the widget, with notification. */
void setThroughWidget (juce::Component* w, double v, double morph)
{
    // The widget classes are tried in turn since the table only stores component pointers. The
    // notification matters: the page's listener has to run for the value to reach the processor.
    if (auto* knob = dynamic_cast<VectorMorphKnob*> (w))
    {
        knob->setValue (v, juce::sendNotification);
        knob->setMorphValue (morph, juce::sendNotification);
    }
    else if (auto* slope = dynamic_cast<EnvelopeSlopeEditor*> (w))
    {
        slope->setValue (v, juce::sendNotification);
        slope->setMorphValue (morph, juce::sendNotification);
    }
    else if (auto* slider = dynamic_cast<VectorSlider*> (w))
    {
        // This kind of widget has no morph ring, so the morph argument is dropped. Its rows in the
        // table have morph set to false.
        slider->setValue (v, juce::sendNotification);
    }
    else
    {
        // Also reached when a getter returns null, because a dynamic_cast of a null pointer gives
        // null.
        FAIL ("not a bound widget");
    }
}

// The counterpart of setThroughWidget: value first, then morph. A slider has no morph and reports
// 0 for it.
std::pair<double, double> widgetValue (juce::Component* w)
{
    if (auto* knob = dynamic_cast<VectorMorphKnob*> (w))
        return { knob->getValue(), knob->getMorphValue() };

    if (auto* slope = dynamic_cast<EnvelopeSlopeEditor*> (w))
        return { slope->getValue(), slope->getMorphValue() };

    if (auto* slider = dynamic_cast<VectorSlider*> (w))
        return { slider->getValue(), 0.0 };

    // Lies outside the 0 to 1 range of the expected values, so an unknown or null widget fails the
    // comparison in the caller.
    return { -1.0, -1.0 };
}
} // namespace

//==================================================================================================
TEST_CASE ("Performance page: bounds follow the layout at scales 1 and 2, keyboard below the page", "[gui][page]")
{
    // Catch runs the whole test case once for each value, each time with a new fixture.
    const float scale = GENERATE (1.0f, 2.0f);
    PageFixture f (scale);
    f.page->resized();

    for (const auto& p : placedSamples())
    {
        CAPTURE (p.name);
        // At scale 2 the volume knob goes from 17, 269, 64, 64 to 34, 538, 128, 128. Doubled
        // integers stay whole, so taking the smallest container adds no pixel here.
        const auto expected = scale == 1.0f ? p.bounds : (p.bounds.toFloat() * 2.0f).getSmallestIntegerContainer();
        CHECK (p.get (f.c())->getBounds() == expected);
    }

    // Goes through the page's complete table, where the samples above cover only some of it. Here
    // the layout is held against the table; the samples hold the table against fixed numbers.
    for (int i = 0; i < f.page->getNumTableControls(); ++i)
    {
        CAPTURE (i);
        const auto d = f.page->getTableBounds (i);
        CHECK (f.page->getTableControl (i)->getBounds()
               == (scale == 1.0f ? d : f.editor->transformBounds (d.getX(), d.getY(), d.getWidth(), d.getHeight())));
        // The bounds are relative to the parent, so they can only be compared with the table while
        // the page itself is the parent.
        CHECK (f.page->getTableControl (i)->getParentComponent() == f.page.get());
    }

    // The lower panels reach the page's bottom right corner: 500 + 830 = 1330 and 220 + 440 = 660.
    // Both have the same rectangle, which is why exactly one of them may be visible, as the !=
    // further down demands.
    const auto panel = (juce::Rectangle<float> (500, 220, 830, 440) * scale).getSmallestIntegerContainer();
    CHECK (f.page->getFilterLfoPanel()->getBounds() == panel);
    CHECK (f.page->getEffectsPanel()->getBounds() == panel);
    // Starts where the page ends, at y 660 or 1320. Its height is 40 at both scales, so it doesn't
    // grow with the page.
    CHECK (f.page->getKeyboard()->getBounds() == juce::Rectangle<int> (0, f.page->getHeight(), f.page->getWidth(), 40));
    CHECK (f.page->getFilterLfoPanel()->isVisible() != f.page->getEffectsPanel()->isVisible());
    CHECK (f.page->isOpaque());
    CHECK (f.page->getShownZone() == shownZone);

    // Focus order and character limits of a few controls.
    CHECK (f.c().programSelector->getExplicitFocusOrder() == 10);
    // A lower number comes earlier in the keyboard order, so the mod envelope's controls precede
    // those of the amp envelope.
    CHECK (f.c().mod.amount1->getExplicitFocusOrder() == 380);
    CHECK (f.c().amp.amount1->getExplicitFocusOrder() == 390);
    CHECK (f.c().macroEdit[7]->getExplicitFocusOrder() == 450);
    CHECK (f.c().clip->getExplicitFocusOrder() == 800);
}

TEST_CASE ("Performance page: every bound control writes its parameter and follows changes from other threads",
           "[gui][page]")
{
    PageFixture f;
    const auto& bound = boundControls();

    SECTION ("through the widget")
    {
        for (const auto& b : bound)
        {
            CAPTURE (b.name, b.index);
            auto* w = b.get (f.c());
            // 0.375 and the stored morph, 0.75, are exact in binary, so the checks can compare
            // with == after the trip through float and double.
            setThroughWidget (w, 0.375, 0.5);

            if (b.global)
                CHECK (f.processor->getParameter (b.index) == 0.375f);
            else
                CHECK (f.zoneValue (b.index) == 0.375f);

            if (b.morph)
                CHECK (f.zoneValue (b.index + 1) == 0.75f);
        }
    }

    SECTION ("from another thread, shown at the next tick and after a refresh")
    {
        // Gives every index its own value, so a control bound to the wrong neighbour shows up.
        // Pitch range, index 4, gets 5 / 256. Division by a power of two is exact, which allows ==
        // on both sides.
        const auto valueOf = [] (const Bound& b) { return (float) (b.index + 1) / 256.0f; };

        onOtherThread (
            [&]
            {
                for (const auto& b : bound)
                {
                    if (b.global)
                    {
                        f.processor->setParameter (b.index, valueOf (b));
                    }
                    else
                    {
                        // Even indices are written to every zone and odd ones to the shown zone
                        // alone, so both kinds of notice have to reach the page. Pitch range (4)
                        // goes to every zone, amp velocity (5) to one.
                        f.set (b.index, valueOf (b), b.index % 2 == 0 ? -1 : shownZone);

                        // Shown by the ring as 2 * 0.25 - 1 = -0.5.
                        if (b.morph)
                            f.set (b.index + 1, 0.25f);
                    }
                }
            });

        // The tick comes first, when the widgets can only have learnt the values from the waiting
        // notices. The refresh then reads the stored values again and must arrive at the same
        // display. In the opposite order the refresh would hide a lost notice.
        for (int pass = 0; pass < 2; ++pass)
        {
            if (pass == 0)
                f.page->timerCallback();
            else
                f.refresh();

            for (const auto& b : bound)
            {
                CAPTURE (pass, b.name, b.index);
                const auto [value, morph] = widgetValue (b.get (f.c()));
                CHECK (value == (double) valueOf (b));

                if (b.morph)
                    CHECK (morph == -0.5);
            }
        }

        // The tick found work, so the timer stays at its fastest rate.
        CHECK (f.page->getTimerInterval() == 20);
    }

    SECTION ("another zone's change is ignored")
    {
        const double before = f.c().pitchRange->getValue();
        // Zone 0 is not the shown one. Its notice must neither move the knob nor count as work, so
        // the next tick is an idle one and the interval grows from 20 to 40.
        onOtherThread ([&] { f.set (4, 0.875f, 0); });
        f.page->timerCallback();
        CHECK (f.c().pitchRange->getValue() == before);
        CHECK (f.page->getTimerInterval() == 40);
    }
}

TEST_CASE ("Performance page: the timer relaxes from 20 to 100 ms and waits while hidden", "[gui][page]")
{
    PageFixture f;
    CHECK (f.page->getTimerInterval() == 20);
    // Each idle tick adds 20 ms until the limit of 100 is reached, and the fifth one stays there.
    CHECK (idleIntervals (*f.page, 5) == juce::Array<int> { 40, 60, 80, 100, 100 });

    f.page->pluginParameterChanged (1, 0.0f); // master pan: not on the page, still work
    f.page->timerCallback();
    CHECK (f.page->getTimerInterval() == 20);

    // Hidden before the change is made, so the next tick meets a waiting change on a hidden page.
    // It must leave the knob alone, and it must not lengthen the interval either.
    f.page->setVisible (false);
    f.processor->setParameter (0, 0.125f);
    f.page->timerCallback();
    CHECK (f.c().volume->getValue() != 0.125);
    CHECK (f.page->getTimerInterval() == 20);

    // The change made while the page was hidden hasn't been lost: the first tick after it is
    // visible again shows it.
    f.page->setVisible (true);
    f.page->timerCallback();
    CHECK (f.c().volume->getValue() == 0.125);

    // With nothing playing the counter shows two digits.
    CHECK (f.c().voiceCounter->getButtonText() == "00");
}

TEST_CASE ("Performance page: seven sounding voices read 07", "[gui][page]")
{
    TestRender::Engine engine;
    auto& zone = TestRender::addZone (engine.program(), { TestRender::periodicSine (100, 40) });
    // The loop keeps the notes sounding, so none of them has run out by the time the voices are
    // counted.
    TestRender::loopWhole (zone);
    KesmoEditor editor (&engine.processor());
    PerformanceEditorComponent page (&editor);
    page.setVisible (true);

    std::vector<TestRender::Event> notes;

    // Keys 60 to 66, one voice for each of the seven notes.
    for (int key = 60; key < 67; ++key)
        notes.push_back (TestRender::noteOn (0, key));

    engine.render (1024, notes);
    // Stops the test if the engine doesn't play seven voices, so a failure of the next check
    // concerns the counter's display and not the rendering.
    REQUIRE (engine.processor().getNumPlayingVoices (true) == 7);
    page.timerCallback();
    CHECK (page.getControls().voiceCounter->getButtonText() == "07");
}

TEST_CASE ("Performance page: refresh texts, the empty state and hostile stored values", "[gui][page]")
{
    SECTION ("a program without zones")
    {
        PageFixture f (1.0f, 0);
        // With no zone the selector still shows a number, and dashes take the place of the name.
        CHECK (f.c().zoneSelector->getNameButton().getButtonText() == "001 ---");
        CHECK (shown (f.c().output) == "MAIN");
        CHECK (shown (f.c().amp.destination1) == "None");
        CHECK (f.c().free->getButtonText() == "FREE");
        // The same 1/12 that a double click restores, so the empty page shows a new zone's pitch
        // range and not 0.
        CHECK (f.c().pitchRange->getValue() == Approx (1.0 / 12.0));
        CHECK (! f.c().glide->isEnabled());
        CHECK (! f.c().amp.attack->isEnabled());
        CHECK (! f.c().output->isEnabled());

        // The page buttons need a valid zone. Without one a click leaves the visible envelope page
        // as it was.
        const int page = f.processor->getVisibleEnvelopePanel();
        f.page->buttonClicked (f.c().nextPage);
        CHECK (f.processor->getVisibleEnvelopePanel() == page);
    }

    SECTION ("program and zone outside the bank read nothing")
    {
        PageFixture f;
        // First a program outside the bank, then a valid program with a zone outside it. The page
        // keeps the number 1000 as its shown zone and displays the empty state, so code that uses
        // the shown zone has to check its range first.
        f.page->pluginProgramOrZoneSelectionChanged (100000, 0, false);
        f.page->pluginProgramOrZoneSelectionChanged (f.programIndex(), 1000, false);
        CHECK (f.c().zoneSelector->getNameButton().getButtonText() == "001 ---");
        CHECK (f.page->getShownZone() == 1000);
    }

    SECTION ("stored play mode, output and glide outside their tables")
    {
        PageFixture f;
        // These fields are written past the parameter setters, so nothing has brought them into
        // range, and the page has to cope when it looks up their texts. Each falls back to a fixed
        // choice: Mono, FREE and MAIN.
        f.program().ply_mode = -3;
        f.zone().glide_auto = 7;
        f.zone().audio_out = 99;
        // Writing the fields directly sends no notice, so the page has to be told to read them.
        f.refresh();
        CHECK (shown (f.c().playMode) == "Mono");
        CHECK (f.c().free->getButtonText() == "FREE");
        CHECK (shown (f.c().output) == "MAIN");
        // The chooser is of use only when there are outputs beyond the stereo main pair, which
        // takes at least three channels.
        CHECK (f.c().output->isEnabled() == (f.processor->getTotalNumOutputChannels() >= 3));

        // Converting NaN to an integer is undefined in C++, so it has to be caught before a choice
        // number is made from it. The display then falls back to the first destination.
        f.set (64, std::numeric_limits<float>::quiet_NaN());
        f.page->timerCallback();
        CHECK (shown (f.c().amp.destination1) == "None");
    }

    SECTION ("accented names read as typed")
    {
        PageFixture f;
        // The literal is split before the e because a hex escape takes in every hex digit that
        // follows: \x9fe would be read as one number too large for a char.
        const auto name = juce::String (juce::CharPointer_UTF8 ("Fl\xc3\xb6te Gr\xc3\xb6\xc3\x9f"
                                                                "e"));
        f.program().set_name (name.toRawUTF8());
        // The selector shows the zone's name without its _C4 ending, which is why the check below
        // expects the bare name.
        f.zone().set_name ((name + "_C4").toRawUTF8());
        f.refresh();
        CHECK (f.c().programSelector->getNameButton().getButtonText() == "001 " + name);
        CHECK (f.c().zoneSelector->getNameButton().getButtonText() == "002 " + name);
    }
}

TEST_CASE ("Performance page: a sample loaded into an empty program shows the program's new name at once",
           "[gui][page]")
{
    PageFixture f (1.0f, 0);
    // Zone 0 is selected although the program has none, so the selection number is already right
    // when the loaded zone appears.
    f.processor->setCurrentZone (0); // as after a first start
    f.refresh();
    REQUIRE (f.c().programSelector->getNameButton().getButtonText() == "001 ---");

    std::vector<float> saw (4410);

    // A ramp that repeats every 200 samples and runs from -1 to 0.99.
    for (size_t i = 0; i < saw.size(); ++i)
        saw[i] = (float) (i % 200) / 100.0f - 1.0f;

    const auto wav = StorageTest::plainWav (saw);
    // The file name without its extension becomes the name of both the program and the zone.
    const auto file = TestHome::newFolder ("samples").getChildFile ("saw220.wav");
    REQUIRE (file.replaceWithData (wav.getData(), wav.getSize()));

    // No message is delivered in between: the command's own notices must carry the name.
    REQUIRE (f.processor->loadSamplesFromFiles (f.programIndex(), { file }, false, -1).wasOk());
    CHECK (f.processor->getProgramName (f.programIndex()) == "saw220");
    // Neither refresh nor timerCallback has been called since the load, so the text can only come
    // from notices that were delivered during the command.
    CHECK (f.c().programSelector->getNameButton().getButtonText() == "001 saw220");
    CHECK (f.c().zoneSelector->getNameButton().getButtonText() == "001 saw220");
}

TEST_CASE ("Performance page: a double click restores what a new program and a new zone hold", "[gui][page]")
{
    PageFixture f;
    const auto left = juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier);
    const auto& c = f.c();

    // One control, where its parameter is stored and the value a double click must leave there.
    // The comparison is exact, so reset has to be the same float that the page writes.
    struct Case
    {
        juce::Component* control;
        bool global;
        int index;
        float reset;
    };

    // A new zone sustains at full level and is as loud as its velocity; a new program saturates a
    // quarter and reduces to 12 bits. 0 would silence the first two.
    const Case cases[] = { { c.volume, true, 0, 1.0f },
                           { c.macroKnobs[0], true, 8, 0.0f },
                           { c.bitReducer.knob, true, 56, 0.75f },
                           { c.daft.knob, true, 50, 0.4f },
                           { c.saturation.knob, true, 53, 0.25f },
                           { c.stereoRotation, true, 57, 0.5f },
                           { c.velocity, false, 6, 0.0f },
                           { c.pitchRange, false, 4, 1.0f / 12.0f },
                           { c.glide, false, 8, 0.0f },
                           { c.amp.attack, false, 48, 0.0f },
                           { c.amp.attackSlope, false, 50, 0.5f },
                           { c.amp.decay, false, 52, 0.5f },
                           { c.amp.sustain, false, 56, 1.0f },
                           { c.amp.release, false, 58, 0.2f },
                           { c.amp.amount, false, 62, 1.0f },
                           { c.amp.velocity, false, 5, 1.0f },
                           { c.mod.sustain, false, 84, 0.5f },
                           { c.mod.release, false, 86, 0.1f },
                           { c.mod.releaseSlope, false, 88, 0.5f } };

    // Global numbers: each effect's knob is two above its switch, so 48 goes with 50, 51 with 53
    // and 54 with 56. Zone parameter 48, the amp attack in the table above, is a different one.
    for (int effectSwitch : { 48, 51, 54 }) // their knobs take clicks only while on
        f.processor->setParameter (effectSwitch, 0.75f);

    f.refresh();

    for (const auto& k : cases)
    {
        CAPTURE (k.index, k.global);
        // 0.3 is not the reset value of any row, so a double click that does nothing can't pass.
        k.global ? f.processor->setParameter (k.index, 0.3f) : f.set (k.index, 0.3f);
        f.page->timerCallback(); // the control shows 0.3
        k.control->mouseDoubleClick (TestMouse::mouse (*k.control, { 5, 5 }, left));
        CHECK ((k.global ? f.processor->getParameter (k.index) : f.zoneValue (k.index)) == k.reset);
    }

    // A destination amount counts from the centre of a bipolar destination, as on a new zone sent
    // there, and from 0 otherwise.
    for (auto [destination, reset] : { std::pair (2, 0.5f), std::pair (4, 0.0f), std::pair (0, 0.0f) })
    {
        CAPTURE (destination);
        // The middle of one of 14 equal steps: destination 2 is stored as 2.5 / 14, about 0.179.
        // The middle leaves room for rounding on both sides.
        f.set (64, ((float) destination + 0.5f) / 14.0f);
        f.set (65, 0.8f);
        // The tick has to come before the click, so that the page already knows the destination
        // when it chooses the reset value.
        f.page->timerCallback();
        c.amp.amount1->mouseDoubleClick (TestMouse::mouse (*c.amp.amount1, { 5, 5 }, left));
        CHECK (f.zoneValue (65) == reset);
    }
}

TEST_CASE ("Performance page: buttons, choosers and wheels write through the processor", "[gui][page]")
{
    PageFixture f;

    SECTION ("ZONE swaps the lower panels")
    {
        const bool before = f.page->getEffectsPanel()->isVisible();
        f.page->buttonClicked (f.c().zone);
        CHECK (f.page->getEffectsPanel()->isVisible() == ! before);
        CHECK (f.page->getFilterLfoPanel()->isVisible() == before);
        // The button is lit while the effects panel is the visible one.
        CHECK (f.c().zone->getToggleState() == ! before);
    }

    SECTION ("play mode popup and stepping")
    {
        // Popup answers count from 1, so 2 is Legato, choice 1 of 3. It is stored as the middle of
        // its third: (1 + 0.5) / 3 = 0.5.
        f.page->popup.answer = 2;
        f.page->nameButtonClicked (f.c().playMode, nullptr);
        CHECK (f.page->popup.items == juce::StringArray { "Mono", "Legato", "Poly" });
        CHECK (f.processor->getParameter (24) == 0.5f);
        CHECK (shown (f.c().playMode) == "Legato");

        // 0 means the menu was dismissed and 9 is beyond its three items. Both must leave the
        // parameter as it is.
        f.page->popup.answer = 0;
        f.page->nameButtonClicked (f.c().playMode, nullptr);
        f.page->popup.answer = 9;
        f.page->nameButtonClicked (f.c().playMode, nullptr);
        CHECK (f.processor->getParameter (24) == 0.5f);

        // Two steps from Legato go through Poly and wrap round to Mono, stored as 0.5 / 3 = 1/6.
        f.page->nextButtonClicked (f.c().playMode, nullptr);
        f.page->nextButtonClicked (f.c().playMode, nullptr);
        CHECK (f.processor->getParameter (24) == 1.0f / 6.0f);
        CHECK (shown (f.c().playMode) == "Mono");
    }

    SECTION ("polyphony stays within 1..64")
    {
        // Stored as (voices - 1) / 63, so 1.0 is 64 voices and 0.0 is one. Unlike play mode,
        // stepping stops at both ends and doesn't wrap.
        f.processor->setParameter (4, 1.0f);
        f.page->nextButtonClicked (f.c().polyphony, nullptr);
        CHECK (f.processor->getParameter (4) == 1.0f);

        f.processor->setParameter (4, 0.0f);
        f.page->prevButtonClicked (f.c().polyphony, nullptr);
        CHECK (f.processor->getParameter (4) == 0.0f);

        // Item 9 stands for 8 voices, stored as 7 / 63.
        f.page->popup.answer = 8 + 1;
        f.page->nameButtonClicked (f.c().polyphony, nullptr);
        CHECK (f.processor->getParameter (4) == 7.0f / 63.0f);
        CHECK (f.page->popup.items.size() == 10);

        // Opened again with the same answer, to see that the menu ticks the item matching the
        // stored value.
        f.page->nameButtonClicked (f.c().polyphony, nullptr);
        CHECK (f.page->popup.ticked == 9);
    }

    SECTION ("zone choosers: ticked popups, wrapped stepping, right click for every zone")
    {
        struct Case
        {
            const char* name;
            SimpleComboboxComponent* chooser;
            // n is the number of choices, and firstStepped the choice reached by stepping back
            // from 0, which is n - 1.
            int index, n, firstStepped;
            // The texts on the chooser after a popup choice and after a step. They can differ from
            // the menu's wording: the item "Filter 1 Frequency" reads "F1 FQ" on the chooser.
            const char *popupText, *steppedText;
        };

        const auto& c = f.c();
        const Case cases[] = {
            { "output", c.output, 13, 5, 4, "Out B", "OUT D" },
            { "amp destination 1", c.amp.destination1, 64, 14, 13, "F1 FQ", "Pan" },
            { "amp destination 2", c.amp.destination2, 67, 14, 13, "F1 FQ", "Pan" },
            { "mod destination 1", c.mod.destination1, 92, 14, 13, "F1 FQ", "Pan" },
            { "mod destination 2", c.mod.destination2, 95, 14, 13, "F1 FQ", "Pan" },
        };

        for (const auto& k : cases)
        {
            CAPTURE (k.name);
            // Starts every zone at choice 0, so the comparison with zone 0 below shows whether a
            // plain step touched more than the current zone.
            f.set (k.index, 0.0f, -1);
            const float other = f.zoneValue (k.index, 0);
            f.page->prevButtonClicked (k.chooser, nullptr); // 0 wraps to the last choice
            // The stored value is the middle of the choice's step: for the last output 4/5 + 1/10
            // = 0.9, for the last destination 13/14 + 1/28, about 0.964.
            CHECK (f.zoneValue (k.index)
                   == Approx ((float) k.firstStepped / (float) k.n + 1.0f / (float) (2 * k.n)).margin (1.0e-6));
            CHECK (shown (k.chooser) == k.steppedText);
            CHECK (f.zoneValue (k.index, 0) == other);

            f.page->nextButtonClicked (k.chooser, nullptr);
            CHECK (f.zoneValue (k.index) == 1.0f / (float) (2 * k.n));

            f.page->popup.answer = 0; // dismissed
            f.page->nameButtonClicked (k.chooser, nullptr);
            CHECK (f.page->popup.items.size() == k.n);
            // Choice 0 is item 1, since the items count from 1.
            CHECK (f.page->popup.ticked == 1);
            CHECK (f.zoneValue (k.index) == 1.0f / (float) (2 * k.n));

            f.page->popup.answer = k.n + 1; // outside the items
            f.page->nameButtonClicked (k.chooser, nullptr);
            CHECK (f.zoneValue (k.index) == 1.0f / (float) (2 * k.n));

            // A right click on the name button writes every zone.
            auto& name = k.chooser->getNameButton();
            // The right button is reported to the name button first, and that same button is then
            // passed to nameButtonClicked. The plain clicks above pass nullptr instead.
            name.clicked (juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier));
            // Item 3 is output choice 2, stored as 2/5 + 1/10 = 0.5. Item 4 is destination choice
            // 3, stored as 3/14 + 1/28 = 0.25.
            f.page->popup.answer = k.n == 5 ? 3 : 4;
            f.page->nameButtonClicked (k.chooser, &name);
            CHECK (shown (k.chooser) == k.popupText);

            for (int z = 0; z < numZones; ++z)
                CHECK (f.zoneValue (k.index, z) == (k.n == 5 ? 0.5f : 3.0f / 14.0f + 1.0f / 28.0f));
        }

        // The popup still holds the items of the loop's last chooser, mod destination 2. The list
        // counts from 0, so entry 3 belongs to item 4.
        CHECK (f.page->popup.items[13] == "Pan");
        CHECK (f.page->popup.items[3] == "Filter 1 Frequency");
        f.page->nameButtonClicked (c.output, nullptr);
        CHECK (f.page->popup.items == juce::StringArray { "Main", "Out A", "Out B", "Out C", "Out D" });
    }

    SECTION ("zone choosers do nothing without a valid zone; outputs need auxiliary channels")
    {
        f.set (13, 0.1f, -1);

        // Starts at 1 to leave the main bus on. With the others disabled only its two channels
        // remain.
        for (int bus = 1; bus < f.processor->getBusCount (false); ++bus)
            f.processor->getBus (false, bus)->enable (false);

        REQUIRE (f.processor->getTotalNumOutputChannels() == 2);
        // The page hasn't been refreshed since the buses went off, so the handlers must look at
        // the channel count themselves and can't rely on the chooser being disabled.
        f.page->nextButtonClicked (f.c().output, nullptr);
        f.page->popup.answer = 2;
        f.page->nameButtonClicked (f.c().output, nullptr);
        CHECK (f.zoneValue (13) == 0.1f);
        f.refresh();
        CHECK (! f.c().output->isEnabled());
        CHECK (shown (f.c().output) == "MAIN");

        f.set (64, 0.25f, -1);
        f.set (95, 0.25f, -1);
        // One past the last zone, so there is no current zone to write to. The handlers must
        // return without falling back on another zone.
        f.processor->setCurrentZone (numZones);
        f.page->nextButtonClicked (f.c().amp.destination1, nullptr);
        f.page->nameButtonClicked (f.c().mod.destination2, nullptr);

        for (int z = 0; z < numZones; ++z)
        {
            CHECK (f.zoneValue (64, z) == 0.25f);
            CHECK (f.zoneValue (95, z) == 0.25f);
        }
    }

    SECTION ("effect switches write 0.25 or 0.75 and enable their knobs")
    {
        click (*f.page, f.c().daft.enable);
        CHECK (f.processor->getParameter (48) == 0.75f);
        CHECK (f.c().daft.knob->isEnabled());
        CHECK (f.c().daft.enable->getButtonText() == "ON");

        // The second click switches the effect off again, so both stored values and both states of
        // the knob are seen.
        click (*f.page, f.c().daft.enable);
        CHECK (f.processor->getParameter (48) == 0.25f);
        CHECK (! f.c().daft.knob->isEnabled());

        click (*f.page, f.c().rock);
        CHECK (f.processor->getParameter (58) == 0.75f);
    }

    SECTION ("FREE flips the current zone's glide automatic; a right click writes every zone")
    {
        // The two zones start out different on purpose. A right click takes the flipped value of
        // the current zone, 0, and writes it everywhere; if it flipped each zone by itself, zone 0
        // would end at 1.
        f.zone (0).glide_auto = 0;
        f.zone().glide_auto = 1;
        click (*f.page, f.c().free, true);

        for (int z = 0; z < numZones; ++z)
            CHECK (f.zone (z).glide_auto == 0);

        CHECK (f.c().free->getButtonText() == "FREE");
        CHECK (! f.c().free->getToggleState());

        // A plain click changes the current zone alone, so zone 0 keeps its 0. The button follows
        // at once, with no refresh or tick.
        click (*f.page, f.c().free);
        CHECK (f.zone().glide_auto == 1);
        CHECK (f.zone (0).glide_auto == 0);
        CHECK (f.c().free->getButtonText() == "AUTO");
        CHECK (f.c().free->getToggleState());
    }

    SECTION ("envelope pages cycle and show their controls")
    {
        // Page 0 is the amp envelope, 1 the mod envelope and 2 the macros. Stepping back from 0
        // therefore wraps to the macros, and stepping on from there returns to 0.
        f.processor->setVisibleEnvelopePanel (0);
        f.page->buttonClicked (f.c().previousPage);
        CHECK (f.processor->getVisibleEnvelopePanel() == 2);
        CHECK (f.c().macroKnobs[0]->isVisible());
        CHECK (! f.c().amp.attack->isVisible());
        CHECK (! f.c().envelopeLabels[0]->isVisible());

        f.page->buttonClicked (f.c().nextPage);
        CHECK (f.processor->getVisibleEnvelopePanel() == 0);
        CHECK (f.c().amp.attack->isVisible());
        CHECK (! f.c().mod.attack->isVisible());

        f.page->buttonClicked (f.c().mod.tab);
        CHECK (f.processor->getVisibleEnvelopePanel() == 1);
        CHECK (f.c().mod.attack->isVisible());
    }

    SECTION ("wheels write globals 2 and 3")
    {
        f.c().modWheel->setValue (0.625, juce::sendNotification);
        CHECK (f.processor->getParameter (3) == 0.625f);
        f.c().pitchWheel->setValue (0.25, juce::sendNotification);
        CHECK (f.processor->getParameter (2) == 0.25f);
    }
}

TEST_CASE ("Performance page: notices from other threads wait for the timer, and only those that concern the page act",
           "[gui][page]")
{
    PageFixture f;
    REQUIRE (f.c().free->getButtonText() == (f.zone().glide_auto == 1 ? "AUTO" : "FREE"));
    // Changed behind the page's back, without a notice. The button now shows an outdated text, and
    // its changing tells the sections below that a refresh has taken place.
    f.zone().glide_auto = f.zone().glide_auto == 1 ? 0 : 1;
    const juce::String before = f.c().free->getButtonText();

    SECTION ("a zone notice of the shown zone refreshes at the next tick; one of another zone does not")
    {
        // The worker has finished when this call returns, so the tick that follows finds the
        // notice waiting.
        onOtherThread ([&] { f.page->pluginZoneChanged (f.programIndex(), 0); });
        f.page->timerCallback();
        CHECK (f.c().free->getButtonText() == before);

        onOtherThread ([&] { f.page->pluginZoneChanged (f.programIndex(), shownZone); });
        CHECK (f.c().free->getButtonText() == before); // left for the timer, not run on the worker
        f.page->timerCallback();
        CHECK (f.c().free->getButtonText() != before);
    }

    SECTION ("a selection made on another thread shows at the next tick")
    {
        onOtherThread (
            [&]
            {
                f.processor->setCurrentZone (0);
                f.page->pluginProgramOrZoneSelectionChanged (f.programIndex(), 0, false);
            });
        // The processor has already moved to zone 0, but the page keeps its old zone until the
        // timer runs on the test's thread.
        CHECK (f.page->getShownZone() == shownZone);
        f.page->timerCallback();
        CHECK (f.page->getShownZone() == 0);
        CHECK (f.page->getTimerInterval() == 20);
    }

    SECTION ("an option notice from another thread")
    {
        const bool effects = f.processor->isVisibleEffectsPanel();
        f.processor->setIsVisibleEffectsPanel (! effects);
        onOtherThread ([&] { f.page->pluginOptionChanged(); });
        // Neither the setter nor the worker's notice may move the panels: components are only to
        // be changed from the thread that runs the timer.
        CHECK (f.page->getEffectsPanel()->isVisible() == effects);
        f.page->timerCallback();
        CHECK (f.page->getEffectsPanel()->isVisible() == ! effects);
        CHECK (f.c().zone->getToggleState() == ! effects);
    }
}

TEST_CASE ("Performance page: matches its snapshots at GUI scales 1 and 2", "[gui][page][snapshot]")
{
    // The lower panels have snapshots of their own: their area is blanked here, which keeps these
    // small. Every state at scale 1; the first also at scale 2 (the layout at 2 is checked above).
    struct State
    {
        const char* name;
        int zones, envelopePage;
        bool effects;
        float scale;
    };

    // Four runs in all. The empty state has no zones and shows the mod page, with its controls
    // disabled.
    const State state = GENERATE (values<State> ({ { "amp-filter-lfo", numZones, 0, false, 1.0f },
                                                   { "amp-filter-lfo", numZones, 0, false, 2.0f },
                                                   { "macro-effects", numZones, 2, true, 1.0f },
                                                   { "empty", 0, 1, false, 1.0f } }));
    const float scale = state.scale;
    CAPTURE (scale, state.name);

    PageFixture f (scale, state.zones);
    f.processor->setVisibleEnvelopePanel (state.envelopePage);
    f.processor->setIsVisibleEffectsPanel (state.effects);
    // The two options were stored in the processor only; this makes the page take them over before
    // it is drawn. The tick at the end shows whatever is still waiting.
    f.page->pluginOptionChanged();
    f.refresh();
    f.page->timerCallback();

    auto image = TestSnapshots::render (*f.page);
    {
        // The extra scope ends the drawing before the image is compared.
        juce::Graphics g (image);
        g.setColour (juce::Colours::black);
        // The effects panel has the same bounds, so this blanks the area whichever panel is
        // visible.
        g.fillRect (f.page->getFilterLfoPanel()->getBounds());
    }

    // The scale is part of the name, which gives the two runs of amp-filter-lfo a snapshot each.
    const auto result =
        TestSnapshots::compare (image, juce::String ("page-") + state.name + (scale == 1.0f ? "-1x" : "-2x"));
    INFO (result.description);
    CHECK (result.matches);
}

TEST_CASE ("Performance page: audio-like and host-like threads push while a worker sends zone notices",
           "[gui][page][threads]")
{
    PageFixture f;
    std::atomic<bool> done { false };
    const int program = f.programIndex();

    // Starts a thread that repeats step until done is set, with values going round from 0 to
    // 63/64. step is copied into the thread because the parameter is gone once run returns; done
    // is shared by reference and has to outlive the threads.
    auto run = [&] (auto&& step)
    {
        return std::thread (
            [&, step]
            {
                for (int i = 0; ! done.load(); ++i)
                    step ((float) (i % 64) / 64.0f);
            });
    };

    std::thread host = run ([&] (float v) { f.processor->setParameter (0, v); });
    std::thread audio = run (
        [&] (float v)
        {
            // Marks this thread as an audio thread for the length of one step, so both writes
            // below run under the mark.
            const KesmoDebug::ScopedAudioThread marked;
            f.processor->setParameter (3, v);
            f.processor->setZoneParameter (program, shownZone, 48, v, true);
        });
    // These notices carry no values. They interleave with the parameter changes of the other two
    // threads, so the page receives several kinds at the same time.
    std::thread worker = run (
        [&] (float)
        {
            f.page->pluginZoneChanged (program, shownZone);
            f.page->pluginZoneMetadataChanged (program, 0);
            f.page->pluginOptionChanged();
        });

    // This thread takes the part of the message thread and is the only one to call timerCallback.
    // No REQUIRE may stand between starting and joining the threads: its exception would destroy a
    // running std::thread, which ends the program.
    for (int tick = 0; tick < 200; ++tick)
    {
        f.page->timerCallback();
        juce::Thread::sleep (1);
    }

    // Has to come before the joins, since the threads run until they see it.
    done = true;
    host.join();
    audio.join();
    worker.join();

    // The last values of every thread show after one more tick, queued or read back.
    f.processor->setParameter (0, 0.125f);
    f.processor->setParameter (3, 64.0f / 127.0f); // a step of the wheel: the refresh reads it in steps
    f.set (48, 0.375f);
    f.page->timerCallback();
    CHECK (f.c().volume->getValue() == 0.125);
    CHECK (f.c().modWheel->getValue() == (double) (64.0f / 127.0f));
    CHECK (f.c().amp.attack->getValue() == 0.375);
}
