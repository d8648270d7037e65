// The filter/LFO and effects panels in a real window under Xvfb, driven by xdotool: a popup choice,
// a Ctrl-drag on a linked knob, a right click on a switch, and the window as the X server shows it.
#include <catch2/catch.hpp>

#include "EffectsEditorComponent.h"
#include "FilterLfoEditorComponent.h"
#include "Kesmo.h"
#include "KesmoEditor.h"
#include "PerformanceEditorComponent.h"
#include "KesmoPrograms.h"
#include "TestHome.h"
#include "TestSnapshots.h"
#include "TestWindowCapture.h"
#include "TestXdotool.h"

namespace
{
using TestXdotool::xdotool;

constexpr int numZones = 3, shownZone = 1;

/** An editor on the desktop, in front, holding one panel where the page places it. */
template <typename Panel>
struct ShownPanel
{
    ShownPanel()
    {
        TestWindowCapture::requireDisplay();
        processor = std::make_unique<Kesmo>();
        processor->programs[processor->currentProgram].allocate_zones (numZones);
        processor->setCurrentZone (shownZone);
        editor = std::make_unique<KesmoEditor> (processor.get());
        // The bare editor: its page would take the keyboard focus and show through.
        editor->getPerformancePage()->setVisible (false);
        panel = std::make_unique<Panel> (editor.get(), nullptr);
        panel->setBounds (editor->transformBounds (500, 220, 830, 440));
        editor->addAndMakeVisible (*panel);
        refresh();
        TestWindowCapture::showInFront (*editor);
    }

    ~ShownPanel() { editor->removeFromDesktop(); }

    int program() { return processor->getCurrentProgram(); }
    float zoneValue (int param, int z = shownZone) { return processor->getZoneParameter (program(), z, param); }
    void refresh() { panel->pluginProgramOrZoneSelectionChanged (program(), shownZone, false); }

    void movePointerTo (juce::Component& c, juce::Point<int> offset = {})
    {
        TestWindowCapture::movePointerTo (c, offset);
    }

    juce::Image capture() { return TestWindowCapture::captureSettled (*editor, panel->getBounds()); }

    std::unique_ptr<Kesmo> processor;
    std::unique_ptr<KesmoEditor> editor;
    std::unique_ptr<Panel> panel;
};
} // namespace

TEST_CASE ("Filter/LFO panel in a window: the type popup picks Square, a right click on SYNC writes every zone",
           "[gui][panels][keys]")
{
    ShownPanel<FilterLfoEditorComponent> shown;
    auto& type = *dynamic_cast<DrawableComboboxComponent*> (shown.panel->getChild (11));
    auto& sync = *dynamic_cast<SimpleTextButton*> (shown.panel->getChild (13));

    // The popup runs its own modal loop inside the click: the keys are typed from there.
    TestXdotool::KeysForModal keys ({ "Down", "Down", "Down", "Down", "Return" });
    shown.movePointerTo (type.getNameButton());
    xdotool ({ "click", "1" });
    CHECK (TestHome::runMessageLoopUntil ([&] { return type.getDrawableIndex() == 3; }));
    CHECK (keys.typed());
    CHECK (shown.zoneValue (104) == Approx (0.7f).margin (1.0e-6));
    CHECK (shown.zoneValue (104, 0) != Approx (0.7f).margin (1.0e-6));

    shown.movePointerTo (sync);
    xdotool ({ "click", "3" });
    CHECK (TestHome::runMessageLoopUntil ([&] { return sync.getButtonText() == "SYNC"; }));

    for (int z = 0; z < numZones; ++z)
        CHECK (shown.zoneValue (106, z) == 0.75f);

    shown.movePointerTo (sync, { 0, 200 }); // away, so that nothing is hovered in the screenshot
    shown.refresh();
    const auto result = TestSnapshots::compare (shown.capture(), "window-panel-filter-lfo");
    INFO (result.description);
    CHECK (result.matches);
}

TEST_CASE ("Effects panel in a window: a Ctrl-drag on Time L moves both times", "[gui][panels][keys]")
{
    ShownPanel<EffectsEditorComponent> shown;
    shown.processor->setParameter (31, 0.75f); // the delay on: its knobs take the drag
    shown.processor->setParameter (32, 0.5f);
    shown.processor->setParameter (33, 0.25f);
    shown.refresh();
    auto& timeL = *shown.panel->getGlobalControl (32);
    REQUIRE (timeL.isEnabled());

    shown.movePointerTo (timeL);
    xdotool ({ "keydown", "ctrl" });
    xdotool ({ "mousedown", "1" });
    TestXdotool::settle();

    // Each step of the drag handled before the next, as a hand would move.
    for (int i = 0; i < 4; ++i)
        TestXdotool::movePointer (TestXdotool::pointerPosition() + juce::Point<int> (0, -8));

    xdotool ({ "mouseup", "1" });
    xdotool ({ "keyup", "ctrl" });
    TestXdotool::settle();

    CHECK (shown.processor->getParameter (32) > 0.5f);
    CHECK (shown.processor->getParameter (33) == shown.processor->getParameter (32));

    shown.movePointerTo (timeL, { 0, 300 });
    shown.panel->timerCallback();
    const auto result = TestSnapshots::compare (shown.capture(), "window-panel-effects");
    INFO (result.description);
    CHECK (result.matches);
}
