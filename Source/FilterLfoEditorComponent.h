#pragma once

#include "KesmoCompParams.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <array>
#include <memory>
#include <vector>

class Kesmo;
class KesmoEditor;
class PerformanceEditorComponent;
struct KESMO_ZONE;
struct RTPAR;

//==================================================================================================
/**
    The lower panel of the performance page that edits the two LFOs and the two filters of the
    current zone: LFO 1 and LFO 2 above, FILTER 1 and FILTER 2 below, 52 children in all.

    The knobs and sliders write their own zone parameters; the panel writes the shape, destination
    and mode choosers and the SYNC and BOOST toggles. It is not a processor listener: the page hands
    it the zone parameter changes (from any thread) and the selection changes (on the message
    thread), and its timer reads the changed values back from the processor.
*/
class FilterLfoEditorComponent : public juce::Component,
                                 public juce::FileDragAndDropTarget,
                                 public juce::Timer,
                                 public juce::Button::Listener,
                                 public SimpleComboboxComponent::Listener,
                                 public DrawableComboboxComponent::Listener
{
public:
    /** The page may be null; bubbles is the page's bubble provider (null without a page, and then
        the knobs and sliders show no value bubbles). Starts the 20 ms timer. */
    FilterLfoEditorComponent (KesmoEditor* editor,
                              PerformanceEditorComponent* page,
                              FloatingBubblesProvider* bubbles = nullptr);
    ~FilterLfoEditorComponent() override;

    /** The number of children, titles and labels included. */
    static constexpr int numChildren = 52;

    /** Child `row` (1..52) in the order of the layout table; null outside it. */
    juce::Component* getChild (int row) const;

    /** The design rectangle of child `row` (1..52), relative to the panel. */
    static juce::Rectangle<int> getDesignBounds (int row);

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

    void nameButtonClicked (SimpleComboboxComponent*, juce::Button*) override;
    void prevButtonClicked (SimpleComboboxComponent*, juce::Button*) override;
    void nextButtonClicked (SimpleComboboxComponent*, juce::Button*) override;

    void nameButtonClicked (DrawableComboboxComponent*, juce::Button*) override;
    void prevButtonClicked (DrawableComboboxComponent*, juce::Button*) override;
    void nextButtonClicked (DrawableComboboxComponent*, juce::Button*) override;

    /** The editor's transformBounds of the rectangle. */
    juce::Rectangle<int> transformBounds (int x, int y, int width, int height) const;

    //==============================================================================================
    // Called by the page.

    /** Global parameters do not concern this panel: does nothing. */
    void pluginParameterChanged (int index, float value);

    /** Any thread: queues the index for the next tick; never waits nor allocates. */
    void pluginZoneParameterChanged (int program, int zone, int index, float value);

    /** Sets every control from the zone of the program (neutral values when it has no such zone),
        then brings the enabling of the four sections in line with the processor's current program
        and zone. A program without a record changes nothing. */
    void pluginProgramOrZoneSelectionChanged (int program, int zone, bool fromMidi);

    /** The double-click value of each LFO Amount knob: 0.5 from destination "Pitch" on, else 0.
        Nothing happens without a current zone. */
    void updateModDestDefaultValues();

    void updateLfo1SectionStatus();
    void updateLfo2SectionStatus();
    void updateFilter1SectionStatus();
    void updateFilter2SectionStatus();

protected:
    /** Shows the menu attached to the target (at the mouse when null) and returns the chosen item
        ID, 0 when dismissed. */
    virtual int showPopupMenu (juce::PopupMenu& menu, juce::Component* target);

private:
    struct Lfo
    {
        LfoShapeComboBox* type = nullptr;
        SimpleComboboxComponent* destination = nullptr;
        ZoneParameterKnob *phase = nullptr, *rate = nullptr, *amount = nullptr;
        ZoneParameterSlider* delay = nullptr;
        SimpleTextButton* sync = nullptr;
        int typeParameter, destinationParameter, syncParameter;
        int32_t KESMO_ZONE::*typeField;
        int32_t KESMO_ZONE::*syncField;
        int32_t KESMO_ZONE::*destinationIndexField;
        float KESMO_ZONE::*destinationField;
        RTPAR KESMO_ZONE::*delayField;
        RTPAR KESMO_ZONE::*phaseField;
        RTPAR KESMO_ZONE::*rateField;
        RTPAR KESMO_ZONE::*amountField;
    };

    struct Filter
    {
        FilterShapeComboBox* type = nullptr;
        SimpleComboboxComponent* mode = nullptr; // filter 2 only
        ZoneParameterKnob *cutoff = nullptr, *resonance = nullptr, *drive = nullptr;
        ZoneParameterSlider *keytrack = nullptr, *velocity = nullptr;
        SimpleTextButton* boost = nullptr;
        int typeParameter, boostParameter;
        int32_t KESMO_ZONE::*typeField;
        int32_t KESMO_ZONE::*boostField;
        float KESMO_ZONE::*keytrackField;
        float KESMO_ZONE::*velocityField;
        RTPAR KESMO_ZONE::*cutoffField;
        RTPAR KESMO_ZONE::*resonanceField;
        RTPAR KESMO_ZONE::*driveField;
    };

    KesmoEditor* editor;
    Kesmo* processor;
    PerformanceEditorComponent* page;
    FloatingBubblesProvider* bubbles;
    KesmoParameterChangeQueue zoneQueue;
    std::vector<std::unique_ptr<juce::Component>> children; // in table order
    std::array<Lfo, 2> lfos;
    std::array<Filter, 2> filters;
    std::vector<ZoneParameterKnob*> knobs;
    std::vector<ZoneParameterSlider*> sliders;

    template <typename Widget>
    Widget* addChild (int row, std::unique_ptr<Widget>);
    void addTitle (int row, const juce::String& text);
    void addLabel (int row, const juce::String& text);
    ZoneParameterKnob* addKnob (int row, int parameter, int focusOrder);
    ZoneParameterSlider* addSlider (int row, const juce::String& caption, int parameter, int focusOrder);
    SimpleTextButton* addToggle (int row, const juce::String& text, int focusOrder, bool sync);
    void buildLfo (int firstRow, int focusBase, Lfo&);
    void buildFilter (int firstRow, int focusBase, Filter&, bool withMode);

    /** The current zone's record, or null; also gives the current program and zone. */
    KESMO_ZONE* getCurrentZoneRecord (int& program, int& zone) const;
    void writeZone (int index, float value, juce::Button* clicked);
    void stepShape (DrawableComboboxComponent*, juce::Button*, int step);
    void stepChoice (SimpleComboboxComponent*, juce::Button*, int step);
    void setDestination (Lfo&, int index, juce::Button* clicked);
    void setFilterMode (int mode, juce::Button* clicked);
    void setSectionEnabled (std::initializer_list<juce::Component*>);
    bool applyZoneChange (int index);
    void showSync (Lfo&, int state);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FilterLfoEditorComponent)
};
