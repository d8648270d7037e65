#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class Kesmo;
class KesmoEditor;
class SampleEditorContentComponent;

/**
    The sample editor in a resizable window of its own, floating above the main editor. Closing it
    goes through the main editor; on destruction it stores its position and size in the processor's
    option `editor_window_state`, so that the next opening restores them.
*/
class SampleEditorWindow : public juce::DocumentWindow, public juce::DragAndDropContainer
{
public:
    SampleEditorWindow (KesmoEditor* editor, int program, int zone);
    ~SampleEditorWindow() override;

    SampleEditorContentComponent* getContent() const noexcept { return content; }

    void closeButtonPressed() override;
    juce::BorderSize<int> getBorderThickness() override { return { 0, 0, 4, 4 }; }
    bool shouldDropFilesWhenDraggedExternally (const juce::DragAndDropTarget::SourceDetails& details,
                                               juce::StringArray& files,
                                               bool& canMoveFiles) override;

private:
    KesmoEditor* editor;
    Kesmo* processor;
    SampleEditorContentComponent* content;

    JUCE_DECLARE_NON_COPYABLE (SampleEditorWindow)
};
