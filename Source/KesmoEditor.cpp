#include "KesmoEditor.h"

#include "Kesmo.h"

KesmoEditor::KesmoEditor (Kesmo* processor) : juce::AudioProcessorEditor (processor)
{
    setSize (665, 330);
}

KesmoEditor::~KesmoEditor() = default;

void KesmoEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::black);
    g.setColour (juce::Colours::white);
    g.drawText ("Kesmo 2", getLocalBounds(), juce::Justification::centred);
}
