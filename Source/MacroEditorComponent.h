#pragma once

#include "KesmoComponents.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

class Kesmo;
class KesmoEditor;
class PerformanceEditorComponent;
struct KESMO_PROGRAM;
struct RTLINK;

//==================================================================================================
/**
    The macro link editor: a bubble below a macro's "EDIT" button with the macro's name, a table of
    its links (zone, zone parameter, minimum and maximum) and the buttons "Add", "Remove" and close.

    It edits the links of the program that was current when it was made, through the processor's
    link operations, so that a macro moved on the audio thread never sees a link array half made or
    freed. Links that collide with another link of the program (same parameter, overlapping zones,
    over all 8 macros) have their row number painted red. Nothing is recorded for undo.

    Message thread only.
*/
class MacroEditorComponent : public SpecialBubbleComponent,
                             public juce::TableListBoxModel,
                             public juce::Button::Listener,
                             public juce::TextEditor::Listener
{
public:
    MacroEditorComponent (KesmoEditor* editor, PerformanceEditorComponent* page);
    ~MacroEditorComponent() override;

    /** Shows macro m (0..7): its name, its links and their conflicts; then re-sends the macros. */
    void setDisplayMacro (int m);
    int getDisplayMacro() const noexcept { return displayMacro; }

    /** The number of links of the row's macro that collide with the row's link (itself included):
        the row is shown red above 1. 0 for a row outside the links. */
    int getConflictCount (int row) const;

    //==============================================================================================
    int getNumRows() override;
    void paintRowBackground (juce::Graphics&, int row, int width, int height, bool selected) override;
    void paintCell (juce::Graphics&, int row, int columnId, int width, int height, bool selected) override;
    juce::Component* refreshComponentForCell (int row, int columnId, bool selected, juce::Component* existing) override;
    int getColumnAutoSizeWidth (int columnId) override;

    void buttonClicked (juce::Button*) override;
    void textEditorTextChanged (juce::TextEditor&) override;
    void visibilityChanged() override;
    void resized() override;

    void getContentSize (int& width, int& height) override;
    void paintContent (juce::Graphics&, int, int) override {}

    //==============================================================================================
    // The link of a row of the displayed macro. The setters write the field, then do what the
    // matching cell does after a change. Rows outside the links read as nothing and write nothing.
    int getMacroLinkZoneIndex (int row) const;
    void setMacroLinkZoneIndex (int row, int zone);
    int getMacroLinkParameterIndex (int row) const;
    void setMacroLinkParameterIndex (int row, int parameter);
    float getMacroLinkMinValue (int row) const;
    void setMacroLinkMinValue (int row, float v);
    float getMacroLinkMaxValue (int row) const;
    void setMacroLinkMaxValue (int row, float v);

    /** The text the row's zone parameter shows for the normalised value v; v with four decimals when
        the parameter has no text ("-"). */
    juce::String getMacroLinkValueText (int row, float v) const;
    /** The normalised value the row's zone parameter takes from the text, in its own text form; the
        link's current minimum (maximum) when the text does not parse. */
    float getMacroLinkMinValueFromText (int row, const juce::String& text) const;
    float getMacroLinkMaxValueFromText (int row, const juce::String& text) const;

    /** Recomputes the conflict counts of the displayed macro's links. */
    void updateMacroValidity();

    juce::Rectangle<int> transformBounds (int x, int y, int width, int height) const;

    /** The children, for the page and the tests. */
    juce::TableListBox& getTable() noexcept { return table; }
    juce::TextEditor& getNameField() noexcept { return nameField; }
    juce::Button& getAddButton() noexcept { return addButton; }
    juce::Button& getRemoveButton() noexcept { return removeButton; }
    juce::Button& getCloseButton() noexcept { return closeButton; }

private:
    const RTLINK* link (int row) const;
    int linkCount() const;
    void linkChanged (bool structural);
    float valueFromText (int row, const juce::String& text, bool maximum) const;

    KesmoEditor* editor;
    Kesmo* processor;
    KESMO_PROGRAM* program;
    PerformanceEditorComponent* page;
    int programIndex;
    int displayMacro = 0;
    std::vector<int> conflictCounts;

    juce::TableListBox table;
    juce::TextEditor nameField;
    SimpleTextButton addButton, removeButton;
    SimpleIconButton closeButton;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MacroEditorComponent)
};
