#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class Kesmo;
class KesmoEditor;
class SampleEditorContentComponent;

//==================================================================================================
/**
    The sample editor in a resizable document window of its own, floating above the main editor,
    with the sample editor's menu bar and the processor's command key mappings. Closing it goes
    through the main editor; on destruction it stores its position and size in the processor's
    option `editor_window_state`, which the main editor restores at the next opening. It is also
    the drag container through which the wave view drags its slices out as a MIDI file.
*/
class SampleEditorWindow : public juce::DocumentWindow, public juce::DragAndDropContainer
{
public:
    /** Builds the window, not yet on the desktop, and shows that program and zone. */
    SampleEditorWindow (KesmoEditor* editor, int program, int zone);
    ~SampleEditorWindow() override;

    SampleEditorContentComponent* getContent() const noexcept { return content; }

    void visibilityChanged() override;
    void lookAndFeelChanged() override;
    void resized() override;
    juce::BorderSize<int> getBorderThickness() override { return { 0, 0, 4, 4 }; }
    void closeButtonPressed() override;
    bool shouldDropFilesWhenDraggedExternally (const juce::DragAndDropTarget::SourceDetails& details,
                                               juce::StringArray& files,
                                               bool& canMoveFiles) override;

private:
    KesmoEditor* editor;
    Kesmo* processor;
    SampleEditorContentComponent* content = nullptr;

    JUCE_DECLARE_NON_COPYABLE (SampleEditorWindow)
};
