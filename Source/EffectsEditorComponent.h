#pragma once

#include "KesmoCompParams.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <array>
#include <memory>
#include <vector>

class Kesmo;
class KesmoEditor;
class PerformanceEditorComponent;
struct KESMO_PROGRAM;
struct KESMO_ZONE;

//==================================================================================================
/**
    The lower panel of the performance page that edits the program's chorus, delay and reverb
    (global parameters 25..47) and the shown zone's effect sends and unison (zone parameters 10, 11
    and 128..136): CHORUS and EFFECTS on the left, DELAY and REVERB on the right, 51 children.

    The knobs and sliders write their own parameters; the panel writes the nine switch buttons. It
    is not a processor listener: the page hands it the parameter changes (from any thread) and the
    selection changes (on the message thread), and its timer reads the changed values back.
*/
class EffectsEditorComponent : public juce::Component,
                               public juce::FileDragAndDropTarget,
                               public juce::Timer,
                               public juce::Button::Listener
{
public:
    /** The page may be null; bubbles is the page's bubble provider (null without a page, and then
        the knobs and sliders show no value bubbles). Starts the 20 ms timer. */
    EffectsEditorComponent (KesmoEditor* editor,
                            PerformanceEditorComponent* page,
                            FloatingBubblesProvider* bubbles = nullptr);
    ~EffectsEditorComponent() override;

    static constexpr int numChildren = 51;

    /** Child `row` (1..51) in the order of construction (CHORUS, DELAY, EFFECTS, REVERB, each
        knob followed by its label); null outside it. */
    juce::Component* getChild (int row) const;

    /** The design rectangle of child `row`, relative to the panel. */
    static juce::Rectangle<int> getDesignBounds (int row);

    /** The knob, slider or switch button bound to the global parameter (25..47), or null. */
    juce::Component* getGlobalControl (int index) const;

    /** The knob or switch button bound to the zone parameter (10, 11, 128, 130, 132, 134..136),
        or null. */
    juce::Component* getZoneControl (int index) const;

    //==============================================================================================
    void paint (juce::Graphics&) override;
    bool keyStateChanged (bool isKeyDown) override;
    void resized() override;

    void timerCallback() override;

    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;
    void fileDragEnter (const juce::StringArray& files, int x, int y) override;
    void fileDragMove (const juce::StringArray& files, int x, int y) override;
    void fileDragExit (const juce::StringArray& files) override;

    void buttonClicked (juce::Button*) override;

    /** The editor's transformBounds of the rectangle. */
    juce::Rectangle<int> transformBounds (int x, int y, int width, int height) const;

    //==============================================================================================
    // Called by the page.

    /** Any thread: queues the global index for the next tick; never waits nor allocates. */
    void pluginParameterChanged (int index, float value);

    /** Any thread: queues the zone index for the next tick; never waits nor allocates. */
    void pluginZoneParameterChanged (int program, int zone, int index, float value);

    /** Reads every control back: the globals from the processor, the zone controls from the zone
        of the program (the empty state when it has no such zone), then the four section states. A
        program without a record changes nothing. */
    void pluginProgramOrZoneSelectionChanged (int program, int zone, bool fromMidi);

    /** The switch texts, toggle states and enabling of one global section, from the current
        program's record; nothing happens without one. */
    void updateChorusState();
    void updateDelayState();
    void updateReverbState();

    /** The enabling of the EFFECTS section: switches while the shown zone exists, each knob while
        its switch is on as well. */
    void updateEffectSectionStatus();

private:
    struct Send
    {
        ZoneParameterKnob* knob = nullptr;
        SimpleTextButton* button = nullptr;
        int switchParameter;
        int32_t KESMO_ZONE::*switchField;
    };

    KesmoEditor* editor;
    Kesmo* processor;
    PerformanceEditorComponent* page;
    FloatingBubblesProvider* bubbles;
    KesmoParameterChangeQueue globalQueue, zoneQueue;
    std::vector<std::unique_ptr<juce::Component>> children; // in construction order
    std::array<juce::Component*, 60> globalControls {};
    std::array<juce::Component*, 137> zoneControls {};
    std::array<Send, 4> sends; // chorus, delay, reverb sends, unison
    SimpleTextButton *chorusSwitch = nullptr, *delaySwitch = nullptr, *reverbSwitch = nullptr;
    SimpleTextButton *leftSync = nullptr, *rightSync = nullptr;

    void build();
    KESMO_PROGRAM* getCurrentProgramRecord() const;
    KESMO_ZONE* getShownZone() const;
    void setGlobalSwitch (SimpleTextButton*, int index, bool on);
    void setEnabled (std::initializer_list<int> globalIndices, bool enabled);
    bool applyGlobalChange (int index);
    bool applyZoneChange (int index);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EffectsEditorComponent)
};
