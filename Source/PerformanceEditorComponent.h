#pragma once

#include "EffectsEditorComponent.h"
#include "FilterLfoEditorComponent.h"
#include "Kesmo.h"
#include "KesmoCompParams.h"
#include "KesmoComputerKeyboard.h"
#include "MacroEditorComponent.h"

#include <juce_audio_utils/juce_audio_utils.h>

#include <array>
#include <memory>
#include <vector>

class KesmoEditor;

//==================================================================================================
/**
    The main page of the editor, 1330 x 660 design units: the program and zone selectors, MASTER,
    MASTER EFFECTS, the amplitude envelope, modulation envelope and macro pages, one of the two lower
    panels, and a keyboard component below the visible area that turns the computer keyboard into
    a note keyboard.

    The page follows the processor as one of its listeners: changed parameter indices are queued
    from whatever thread changed them and read back by an adaptive timer on the message thread.
*/
class PerformanceEditorComponent : public juce::Component,
                                   public FloatingBubblesProvider,
                                   public juce::FileDragAndDropTarget,
                                   public juce::Timer,
                                   public Kesmo::Listener,
                                   public juce::Button::Listener,
                                   public VectorWheel::Listener,
                                   public SelectorComponent::Listener,
                                   public SimpleComboboxComponent::Listener
{
public:
    explicit PerformanceEditorComponent (KesmoEditor* editor);
    ~PerformanceEditorComponent() override;

    /** One envelope page's controls; the modulation page has no velocity slider. */
    struct EnvelopePage
    {
        VectorTextTitle* tab = nullptr;
        ZoneParameterKnob *attack = nullptr, *decay = nullptr, *sustain = nullptr, *release = nullptr,
                          *amount = nullptr, *amount1 = nullptr, *amount2 = nullptr;
        ZoneParameterSlopeEditor *attackSlope = nullptr, *decaySlope = nullptr, *releaseSlope = nullptr;
        ZoneParameterSlider* velocity = nullptr;
        SimpleComboboxComponent *destination1 = nullptr, *destination2 = nullptr;
        int base = 0; // zone index of the attack knob
    };

    /** One MASTER EFFECTS column with a switch and an order button. */
    struct EffectColumn
    {
        GlobalParameterKnob* knob = nullptr;
        SimpleTextButton *enable = nullptr, *order = nullptr;
        int switchIndex = 0, orderIndex = 0;
        int32_t KESMO_PROGRAM::*switchField = nullptr;
        int32_t KESMO_PROGRAM::*orderField = nullptr;
    };

    /** Every control of the page, for the editor and the tests. */
    struct Controls
    {
        VectorMainMenuButton* mainMenu = nullptr;
        SelectorComponent *programSelector = nullptr, *zoneSelector = nullptr;
        SimpleTextButton *all = nullptr, *edit = nullptr, *morph = nullptr, *free = nullptr, *zone = nullptr;
        GlobalParameterKnob* volume = nullptr;
        ZoneParameterSlider* velocity = nullptr;
        VectorWheel *pitchWheel = nullptr, *modWheel = nullptr;
        SimpleComboboxComponent *playMode = nullptr, *polyphony = nullptr, *output = nullptr;
        VectorBackgroundTextLabel* voiceCounter = nullptr;
        ZoneParameterKnob *pitchRange = nullptr, *glide = nullptr;
        EffectColumn bitReducer, daft, saturation;
        GlobalParameterKnob* stereoRotation = nullptr;
        SimpleTextButton *clip = nullptr, *rock = nullptr;
        std::array<VectorTextLabel*, 8> macroLabels {};
        std::array<GlobalParameterKnob*, 8> macroKnobs {};
        std::array<SimpleTextButton*, 8> macroEdit {};
        std::array<VectorTextLabel*, 7> envelopeLabels {};
        VectorTextTitle* macroTab = nullptr;
        VectorTextButton *previousPage = nullptr, *nextPage = nullptr;
        EnvelopePage amp, mod;
    };

    const Controls& getControls() const noexcept { return controls; }
    FilterLfoEditorComponent* getFilterLfoPanel() const noexcept { return filterLfoPanel.get(); }
    EffectsEditorComponent* getEffectsPanel() const noexcept { return effectsPanel.get(); }
    juce::MidiKeyboardComponent* getKeyboard() const noexcept { return keyboard.get(); }

    /** The number of controls placed from the layout table (the panels and keyboard excluded). */
    int getNumTableControls() const noexcept { return (int) table.size(); }
    /** Control i of the layout table, in creation order, and its design rectangle. */
    juce::Component* getTableControl (int i) const { return table[(size_t) i].component; }
    juce::Rectangle<int> getTableBounds (int i) const { return table[(size_t) i].bounds; }

    /** The zone of the last selection refresh, -1 before the first. */
    int getShownZone() const noexcept { return shownZone; }

    //==============================================================================================
    /** Opens the link editor of macro (0..7) below the button, over a cover that closes it when
        clicked, and switches the window's resize corner off while it is open. */
    void showMacroLinkEditorAt (juce::Component* button, int macro);
    /** Closes the link editor (nothing when closed), switches the macro "EDIT" buttons off and the
        resize corner on again. */
    void hideMacroLinkEditor();
    /** Passes every macro knob's value to the processor again, in one gesture each, so that edited
        links take effect at once, and renames the macro labels. */
    void updateMacroValues();
    /** True while the link editor exists and is visible. */
    bool isMacroLinkEditorOpen() const noexcept;
    /** The open link editor and its cover, or null. */
    MacroEditorComponent* getMacroLinkEditor() const noexcept { return macroEditor.get(); }
    TransparentButton* getMacroLinkEditorCover() const noexcept { return macroEditorCover.get(); }

    //==============================================================================================
    void timerCallback() override;

    void pluginParameterChanged (int index, float value) override;
    void pluginZoneParameterChanged (int program, int zone, int index, float value) override;
    void pluginProgramOrZoneSelectionChanged (int program, int zone, bool fromMidi) override;
    void pluginZoneAdded (int program, int zone) override;
    void pluginZoneRemoved (int program, int zone) override;
    void pluginZoneChanged (int program, int zone) override;
    void pluginZoneMetadataChanged (int program, int zone) override;
    void pluginOptionChanged() override;

    void buttonClicked (juce::Button*) override;

    void vectorWheelValueChanged (VectorWheel*) override;
    void vectorWheelDisplayValue (VectorWheel*, bool shown) override;

    void nameButtonClicked (SelectorComponent*, juce::Button*) override;
    void prevButtonClicked (SelectorComponent*, juce::Button*) override;
    void nextButtonClicked (SelectorComponent*, juce::Button*) override;
    void openButtonClicked (SelectorComponent*, juce::Button*) override;

    void nameButtonClicked (SimpleComboboxComponent*, juce::Button*) override;
    void prevButtonClicked (SimpleComboboxComponent*, juce::Button*) override;
    void nextButtonClicked (SimpleComboboxComponent*, juce::Button*) override;

    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;
    void fileDragEnter (const juce::StringArray& files, int x, int y) override;
    void fileDragMove (const juce::StringArray& files, int x, int y) override;
    void fileDragExit (const juce::StringArray& files) override;

    void lookAndFeelChanged() override;
    void paint (juce::Graphics&) override;
    void paintOverChildren (juce::Graphics&) override {}
    bool keyPressed (const juce::KeyPress&) override;
    bool keyStateChanged (bool isKeyDown) override;
    void resized() override;

    /** Sets the "EDIT" toggle, without notification, to whether the sample editor is open. */
    void updateSampleEditorOpenButton();

    void updateMasterSectionStatus();
    void updateEnvelopeSectionStatus();
    void updateDaftState();
    void updateSaturationState();
    void updateBitsReducerState();

    juce::Rectangle<int> transformBounds (int x, int y, int width, int height) const;

protected:
    /** Shows the menu at the target (with show() when null) and returns the chosen item ID. */
    virtual int showPopupMenu (juce::PopupMenu& menu, juce::Component* target);

private:
    struct TableEntry
    {
        juce::Component* component;
        juce::Rectangle<int> bounds;
    };

    KesmoEditor* editor;
    Kesmo* processor;
    KesmoParameterChangeQueue globalQueue, zoneQueue;
    std::unique_ptr<juce::DrawableComposite> logo;
    std::vector<std::unique_ptr<juce::Component>> owned;
    std::vector<TableEntry> table;
    Controls controls;
    std::unique_ptr<FilterLfoEditorComponent> filterLfoPanel;
    std::unique_ptr<EffectsEditorComponent> effectsPanel;
    std::unique_ptr<MacroEditorComponent> macroEditor;
    std::unique_ptr<TransparentButton> macroEditorCover;
    std::unique_ptr<juce::MidiKeyboardComponent> keyboard;
    KesmoComputerKeyboard computerKeyboard;
    SelectorComponent* lastClickedSelector = nullptr;
    int lastVoiceCount = -1;
    std::atomic<int> shownZone { -1 };

    // Notices that arrive off the message thread (a host selecting a program on its audio thread, a
    // background job changing a zone) are left here for the timer: posting a message would allocate.
    KesmoParameterChangeQueue zoneNotices { 64 };
    std::atomic<bool> selectionNoticePending { false }, selectionNoticeFromMidi { false },
        optionNoticePending { false };

    template <typename Widget>
    Widget* place (juce::Rectangle<int> bounds, std::unique_ptr<Widget>, int focusOrder = 0);
    VectorTextLabel* addLabel (juce::Rectangle<int>, const juce::String&);
    VectorTextTitle* addTitle (juce::Rectangle<int>, const juce::String&, bool clickable);
    SimpleTextButton* addButton (juce::Rectangle<int>, const juce::String&, int focusOrder, bool toggles);
    GlobalParameterKnob* addGlobalKnob (juce::Rectangle<int>, int index, int focusOrder);
    ZoneParameterKnob* addZoneKnob (juce::Rectangle<int>, int index, int focusOrder, bool morph);
    SimpleComboboxComponent* addChooser (juce::Rectangle<int>, int maxChars, int focusOrder);
    void buildEffectColumn (EffectColumn&, int x, const juce::String& label, int knobIndex, int focus);
    void buildEnvelopePage (EnvelopePage&, int base, bool amplitude);

    bool hasValidZone() const;
    void applyGlobal (int index);
    void applyZone (int index, int program, int zone);
    void setPanelVisibility();
    void updateEffectState (EffectColumn&);
    void writeGlobal (int index, float value);
    void writeZone (int index, float value, juce::Button* clicked);
    void stepChooser (SimpleComboboxComponent*, juce::Button*, int step);
    bool chooseZoneValue (SimpleComboboxComponent*, juce::Button*, int step);
    bool takeNotices();
    /** The refresh without closing the link editor. */
    void readEverythingBack (int program, int zone, bool fromMidi);
    void applyOptions();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PerformanceEditorComponent)
};
