#include "Kesmo.h"

Kesmo::Kesmo()
    : juce::AudioProcessor (BusesProperties().withOutput ("Master Out", juce::AudioChannelSet::stereo(), true))
{
}

Kesmo::~Kesmo() = default;

void Kesmo::prepareToPlay (double, int) {}

void Kesmo::releaseResources() {}

bool Kesmo::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    return layouts.getMainOutputChannelSet() == juce::AudioChannelSet::stereo();
}

void Kesmo::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    buffer.clear();
}

namespace
{
// Stands in for the main editor until it is built: a plain window with the product name.
class KesmoShellEditor : public juce::AudioProcessorEditor
{
public:
    explicit KesmoShellEditor (Kesmo& p) : juce::AudioProcessorEditor (p) { setSize (665, 330); }

    void paint (juce::Graphics& g) override
    {
        g.fillAll (juce::Colours::black);
        g.setColour (juce::Colours::white);
        g.drawText ("Kesmo 2", getLocalBounds(), juce::Justification::centred);
    }
};
} // namespace

juce::AudioProcessorEditor* Kesmo::createEditor()
{
    return new KesmoShellEditor (*this);
}

void Kesmo::getStateInformation (juce::MemoryBlock& destData)
{
    destData.reset();
}

void Kesmo::setStateInformation (const void*, int) {}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new Kesmo();
}
