#include "SampleEditorWindow.h"

#include "Kesmo.h"
#include "KesmoEditor.h"
#include "SampleEditorContentComponent.h"

SampleEditorWindow::SampleEditorWindow (KesmoEditor* e, int program, int zone)
    : juce::DocumentWindow ("Kesmo 2 - Sample Editor", juce::Colours::black, juce::DocumentWindow::allButtons, false),
      editor (e),
      processor (&e->processor)
{
    setLookAndFeel (&editor->getLookAndFeel());
    content = new SampleEditorContentComponent (editor, true);
    setContentOwned (content, false);
    setUsingNativeTitleBar (true);
    setWantsKeyboardFocus (false);
    setResizable (true, false);
    setResizeLimits (400, 300, 16384, 16384);
    setAlwaysOnTop (true);
    content->setProgramAndZone (program, zone, false);
}

SampleEditorWindow::~SampleEditorWindow()
{
    processor->setSampleEditorWindowState (getWindowStateAsString());
    clearContentComponent();
    setLookAndFeel (nullptr);
}

void SampleEditorWindow::closeButtonPressed()
{
    editor->closeSampleEditor();
}

bool SampleEditorWindow::shouldDropFilesWhenDraggedExternally (const juce::DragAndDropTarget::SourceDetails& details,
                                                               juce::StringArray& files,
                                                               bool& canMoveFiles)
{
    if (details.sourceComponent.get() == content->getWaveViewComponent())
        return content->getWaveViewComponent()->shouldDropFilesWhenDraggedExternally (files, canMoveFiles);

    return false;
}
