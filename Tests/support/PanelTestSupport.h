#pragma once

// A processor with three zones (zone 1 shown), its editor, a stand-in for the performance page that
// forwards the processor's notifications to a panel as the page does, and a click helper.
#include "Kesmo.h"
#include "KesmoCompParams.h"
#include "KesmoEditor.h"
#include "KesmoPrograms.h"
#include "TestHome.h"

#include <functional>
#include <thread>

namespace PanelTestSupport
{
constexpr int numZones = 3, shownZone = 1;

/** Forwards global changes, the zone changes of zone -1 and of the shown zone, and selections. */
template <typename Panel>
struct Forwarder : public Kesmo::Listener
{
    Forwarder (Kesmo& p, Panel& target) : processor (p), panel (target) { processor.addKesmoListener (this); }
    ~Forwarder() override { processor.removeKesmoListener (this); }

    void pluginParameterChanged (int index, float value) override { panel.pluginParameterChanged (index, value); }
    void pluginZoneParameterChanged (int program, int zone, int param, float value) override
    {
        if (zone < 0 || zone == processor.getCurrentZone())
            panel.pluginZoneParameterChanged (program, zone, param, value);
    }
    void pluginProgramOrZoneSelectionChanged (int, int, bool) override {}
    void pluginZoneAdded (int, int) override {}
    void pluginZoneRemoved (int, int) override {}
    void pluginZoneChanged (int, int) override {}
    void pluginZoneMetadataChanged (int, int) override {}
    void pluginOptionChanged() override {}

    Kesmo& processor;
    Panel& panel;
};

struct Fixture
{
    explicit Fixture (float scale = 1.0f, int zones = numZones)
    {
        TestHome::freshDataDirectory();
        processor = std::make_unique<Kesmo>();
        processor->setRateAndBufferSizeDetails (44100.0, 512);
        processor->setGuiScaleFactor (scale);
        program().allocate_zones (zones);
        processor->setCurrentZone (zones > 0 ? shownZone : -1);
        editor = std::make_unique<KesmoEditor> (processor.get());
    }

    KESMO_PROGRAM& program() { return processor->programs[processor->currentProgram]; }
    int programIndex() { return processor->getCurrentProgram(); }
    KESMO_ZONE& zone (int z = shownZone) { return program().pzones[z]; }
    float zoneValue (int param, int z = shownZone) { return processor->getZoneParameter (programIndex(), z, param); }

    std::unique_ptr<Kesmo> processor;
    std::unique_ptr<KesmoEditor> editor;
};

/** A click as the button sees it: a toggling button flips first, then the modifiers are recorded
    and the listener is told. */
template <typename Panel>
void click (Panel& panel, SimpleTextButton* button, bool right = false)
{
    if (button->getClickingTogglesState())
        button->setToggleState (! button->getToggleState(), juce::dontSendNotification);

    button->clicked (
        juce::ModifierKeys (right ? juce::ModifierKeys::rightButtonModifier : juce::ModifierKeys::leftButtonModifier));
    panel.buttonClicked (button);
}

/** A scripted popup: records the items offered and the ticked one, and gives the set answer. */
struct ScriptedPopup
{
    int show (juce::PopupMenu& menu)
    {
        items.clear();
        ticked = 0;

        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        {
            items.add (it.getItem().text);

            if (it.getItem().isTicked)
                ticked = it.getItem().itemID;
        }

        return answer;
    }

    int answer = 0, ticked = 0;
    juce::StringArray items;
};

/** Runs f on another thread and waits for it. */
inline void onOtherThread (std::function<void()> f)
{
    std::thread t (std::move (f));
    t.join();
}

/** The intervals of n idle ticks. */
inline juce::Array<int> idleIntervals (juce::Timer& timer, int n)
{
    juce::Array<int> intervals;

    for (int i = 0; i < n; ++i)
    {
        timer.timerCallback();
        intervals.add (timer.getTimerInterval());
    }

    return intervals;
}
} // namespace PanelTestSupport
