#include "SampleEditorContentComponent.h"

#include "KesmoEditor.h"
#include "KesmoLookAndFeel.h"

bool SampleEditorWaveView::shouldDropFilesWhenDraggedExternally (juce::StringArray& files, bool& canMoveFiles)
{
    files.clear();
    canMoveFiles = false;
    return false;
}

//==================================================================================================
SampleEditorContentComponent::SampleEditorContentComponent (KesmoEditor* e, bool ownWindow)
    : editor (e), inOwnWindow (ownWindow)
{
    juce::ignoreUnused (inOwnWindow);
    addAndMakeVisible (waveView);
}

SampleEditorContentComponent::~SampleEditorContentComponent() = default;

void SampleEditorContentComponent::setProgramAndZone (int program, int zone, bool)
{
    shownProgram = program;
    shownZone = zone;

    if (auto* window = findParentComponentOfClass<juce::DocumentWindow>())
        window->setName ("Kesmo 2 - Program " + juce::String (program + 1));
}

void SampleEditorContentComponent::paint (juce::Graphics& g)
{
    g.fillAll (editor->getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId));
}

void SampleEditorContentComponent::resized()
{
    waveView.setBounds (getLocalBounds());
}
