#pragma once

#include "KesmoComponents.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

class Kesmo;
class KesmoEditor;
class SampleEditorContentComponent;
struct KESMO_PROGRAM;
struct KESMO_ZONE;

namespace KesmoBeatsSync
{
/** The row of the Tempo Sync menu that takes a count that is not a preset: a text field that
    chooses the row (item id 999) on Return, with a tick shown while it holds text. */
class CustomBeatMenuItem : public juce::PopupMenu::CustomComponent, public juce::TextEditor::Listener
{
public:
    CustomBeatMenuItem();
    ~CustomBeatMenuItem() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void getIdealSize (int& idealWidth, int& idealHeight) override;
    void textEditorTextChanged (juce::TextEditor&) override {}
    void textEditorReturnKeyPressed (juce::TextEditor&) override;

    juce::TextEditor textField;
    int idealHeight = 24;
};
} // namespace KesmoBeatsSync

//==================================================================================================
/**
    The properties strip on top of the sample editor: knobs, toggles, stepping choosers and one
    slider through which the user edits gain, pan, tuning, stretch and pitch mode, tempo sync, loop
    type and crossfade, groups, root note, trigger, the key and velocity window and the solo zone.

    It always shows one zone (the displayed zone) and edits every selected zone of the zone list.
    It writes the zone records directly and records nothing for undo; knobs, the slider and typed
    values tell nobody, toggles and choosers send the processor's zone-changed message.

    Message thread only.
*/
class SampleEditorWaveProperties : public juce::Component,
                                   public juce::AsyncUpdater,
                                   public juce::Button::Listener,
                                   public VectorMorphKnob::Listener,
                                   public VectorSlider::Listener,
                                   public SimpleComboboxComponent::Listener,
                                   public SpecialEditableBubbleComponent::Listener
{
public:
    SampleEditorWaveProperties (SampleEditorContentComponent* content, KesmoEditor* editor);
    ~SampleEditorWaveProperties() override;

    /** Every control, in creation order. */
    struct Controls
    {
        VectorMorphKnob *gain = nullptr, *pan = nullptr, *coarse = nullptr, *stretch = nullptr;
        SimpleTextButton* pitchMode = nullptr;
        VectorMorphKnob *finetune = nullptr, *keyCents = nullptr;
        SimpleTextButton *solo = nullptr, *apply = nullptr;
        SimpleComboboxComponent* tempoSync = nullptr;
        SimpleTextButton* sync = nullptr;
        SimpleComboboxComponent* loopType = nullptr;
        VectorSlider* crossfade = nullptr;
        SimpleComboboxComponent *offBy = nullptr, *group = nullptr, *rootNote = nullptr;
        SimpleTextButton* trigger = nullptr;
        SimpleComboboxComponent *keyHigh = nullptr, *keyLow = nullptr, *velocityHigh = nullptr, *velocityLow = nullptr;
    };
    const Controls& getControls() const noexcept { return controls; }

    /** Displays that zone (and stores it as the program's displayed zone); a missing program or zone
        leaves no zone displayed. Then refreshes. */
    void setZoneDisplay (int program, int zone);
    /** The zones that edits write; the SOLO toggle shows only for exactly one. */
    void setZoneSelection (const juce::SparseSet<int>& rows);
    const juce::SparseSet<int>& getZoneSelection() const noexcept { return zoneSelection; }
    /** Shows the displayed zone's values (neutral ones without a zone) and enables the controls. */
    void updateDisplay();
    /** Shows the crossfade slider and APPLY exactly when the displayed zone loops with a crossfade. */
    void updateEnablementStatus();
    juce::Rectangle<int> transformBounds (int x, int y, int w, int h) const;

    /** The displayed zone, resolved at each call (zone arrays are replaced when zones come and go);
        null when none is displayed. */
    KESMO_ZONE* getDisplayedZone() const;

    /** Knob mappings: the field value a knob value writes, and the knob value a field value shows. */
    enum class Knob
    {
        gain,
        pan,
        coarse,
        stretch,
        finetune,
        keyCents
    };
    static double fieldFromKnob (Knob, double v);
    static double knobFromField (Knob, double f);

    /** Runs a popup menu and returns the chosen item id (0 when dismissed). Empty: the menu is shown
        modally with the options given; a test can answer in its place. */
    std::function<int (juce::PopupMenu&, const juce::PopupMenu::Options&)> menuRunner;

    //==============================================================================================
    void paint (juce::Graphics&) override;
    void resized() override;
    void handleAsyncUpdate() override;
    void buttonClicked (juce::Button*) override;
    void vectorKnobValueChanged (VectorMorphKnob*, VectorMorphKnob::ChangeType, VectorMorphKnob::ChangeMode) override;
    void vectorKnobDisplayValue (VectorMorphKnob*, VectorMorphKnob::ChangeType, bool shown) override;
    void vectorKnobPopupEdit (VectorMorphKnob*) override;
    void vectorSliderValueChanged (VectorSlider*, VectorSlider::ChangeMode) override;
    void vectorSliderDisplayValue (VectorSlider*, bool shown) override;
    void nameButtonClicked (SimpleComboboxComponent*, juce::Button*) override;
    void prevButtonClicked (SimpleComboboxComponent*, juce::Button*) override;
    void nextButtonClicked (SimpleComboboxComponent*, juce::Button*) override;
    void dragButtonBegin (SimpleComboboxComponent*) override;
    void dragButtonMove (SimpleComboboxComponent*, int steps) override;
    void editableBubbleChanged (SpecialEditableBubbleComponent*,
                                int id,
                                SpecialEditableBubbleComponent::ChangeType,
                                SpecialEditableBubbleComponent::ChangeMode,
                                const juce::String& text) override;

private:
    enum class Chooser
    {
        none,
        tempoSync,
        loopType,
        offBy,
        group,
        rootNote,
        keyLow,
        keyHigh,
        velocityLow,
        velocityHigh
    };
    Chooser kindOf (SimpleComboboxComponent*) const;
    static int* chooserField (KESMO_ZONE&, Chooser);
    static juce::String chooserText (Chooser, int value);
    static int storedValue (Chooser, int value);
    Knob kindOf (VectorMorphKnob*) const;
    static int* knobField (KESMO_ZONE&, Knob);

    /** Runs write (KESMO_ZONE&, int index) on every selected zone that exists, in ascending order;
        false (nothing run) without the program or without a selection. */
    template <typename Write>
    bool forEachSelectedZone (Write&& write);
    KESMO_PROGRAM* getProgram() const;
    bool chooserFrameAllows (SimpleComboboxComponent*);
    void applyChooserValue (SimpleComboboxComponent*, Chooser, int value);
    void writeKnobValue (Knob, double fieldValue);
    void showKnob (VectorMorphKnob*, const KESMO_ZONE&);
    int runMenu (juce::PopupMenu&, const juce::PopupMenu::Options&);

    template <typename T, typename... Args>
    T* make (int focusOrder, Args&&... args);
    VectorTextLabel* caption (const juce::String& text, juce::Rectangle<int> bounds);

    SampleEditorContentComponent* contentComponent;
    KesmoEditor* editor;
    Kesmo* processor;
    int programIndex = -1, zoneIndex = -1;
    int dragStartTicks = 0, dragStartKey = 0, dragStartVelocity = 0;
    juce::SparseSet<int> zoneSelection;
    bool zoneDisplayed = false;
    juce::OwnedArray<juce::Component> owned;
    juce::Array<std::pair<juce::Component*, juce::Rectangle<int>>> layout;
    Controls controls;
    juce::Component* componentToFocus = nullptr;

    JUCE_DECLARE_NON_COPYABLE (SampleEditorWaveProperties)
};
