#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class KesmoEditor;

//==================================================================================================
/**
    The wave view of the sample editor: the source of the slices' drag out of the application.
*/
class SampleEditorWaveView : public juce::Component
{
public:
    SampleEditorWaveView() = default;

    /** Hands over the prepared temporary slices file for an outward drag; false when there is none. */
    bool shouldDropFilesWhenDraggedExternally (juce::StringArray& files, bool& canMoveFiles);

private:
    JUCE_DECLARE_NON_COPYABLE (SampleEditorWaveView)
};

//==================================================================================================
/**
    The sample editor's content, either in its own window or embedded in the main editor, where it
    is also the model of the editor's menu bar. For now it shows an empty page.
*/
class SampleEditorContentComponent : public juce::Component, public juce::MenuBarModel
{
public:
    SampleEditorContentComponent (KesmoEditor* editor, bool inOwnWindow);
    ~SampleEditorContentComponent() override;

    /** Shows the program and zone; keepRowSelection keeps the zone list's selection. */
    void setProgramAndZone (int program, int zone, bool keepRowSelection);

    /** The wave view, the source of drags out of the sample editor. */
    SampleEditorWaveView* getWaveViewComponent() noexcept { return &waveView; }

    int getShownProgram() const noexcept { return shownProgram; }
    int getShownZone() const noexcept { return shownZone; }

    void paint (juce::Graphics&) override;
    void resized() override;

    juce::StringArray getMenuBarNames() override { return {}; }
    juce::PopupMenu getMenuForIndex (int, const juce::String&) override { return {}; }
    void menuItemSelected (int, int) override {}

private:
    KesmoEditor* editor;
    bool inOwnWindow;
    int shownProgram = -1, shownZone = -1;
    SampleEditorWaveView waveView;

    JUCE_DECLARE_NON_COPYABLE (SampleEditorContentComponent)
};
