#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

class Kesmo;

/**
    The main editor of the processor. For now a plain window with the product name, until the
    editor is built.
*/
class KesmoEditor : public juce::AudioProcessorEditor
{
public:
    explicit KesmoEditor (Kesmo* processor);
    ~KesmoEditor() override;

    void paint (juce::Graphics& g) override;

private:
    JUCE_DECLARE_NON_COPYABLE (KesmoEditor)
};
