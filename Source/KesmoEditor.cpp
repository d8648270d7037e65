#include "KesmoEditor.h"

#include "Kesmo.h"

#include <cmath>
#include <limits>

KesmoEditor::KesmoEditor (Kesmo* p) : juce::AudioProcessorEditor (p), processor (*p)
{
    const auto s = getScaleFactor();
    setSize ((int) ((float) designWidth * s), (int) ((float) designHeight * s));
}

KesmoEditor::~KesmoEditor() = default;

//==================================================================================================
float KesmoEditor::getScaleFactor() const
{
    return processor.getGuiScaleFactor();
}

juce::Rectangle<int> KesmoEditor::transformBounds (int x, int y, int width, int height) const
{
    return scaleBounds (getScaleFactor(), x, y, width, height);
}

juce::Rectangle<int> KesmoEditor::scaleBounds (float scale, int x, int y, int width, int height)
{
    if (scale == 1.0f)
        return { x, y, width, height };

    // The far corner is summed in 64 bits: an int sum could overflow where the scaled result would not.
    auto toPixels = [scale] (juce::int64 coordinate, bool roundUp)
    {
        const auto scaled = (float) coordinate * scale;
        const auto rounded = (double) (roundUp ? std::ceil (scaled) : std::floor (scaled));
        return (juce::int64) juce::jlimit (
            (double) std::numeric_limits<int>::min(), (double) std::numeric_limits<int>::max(), rounded);
    };

    const auto left = toPixels (x, false);
    const auto top = toPixels (y, false);
    const auto right = toPixels ((juce::int64) x + width, true);
    const auto bottom = toPixels ((juce::int64) y + height, true);

    auto saturate = [] (juce::int64 v)
    {
        return (int) juce::jlimit (
            (juce::int64) std::numeric_limits<int>::min(), (juce::int64) std::numeric_limits<int>::max(), v);
    };

    return { saturate (left), saturate (top), saturate (right - left), saturate (bottom - top) };
}

float KesmoEditor::getProportionOfDefaultWidth (float proportion) const
{
    return proportion * (float) designWidth;
}

float KesmoEditor::getProportionOfDefaultHeight (float proportion) const
{
    return proportion * (float) designHeight;
}

//==================================================================================================
void KesmoEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::black);
    g.setColour (juce::Colours::white);
    g.drawText ("Kesmo 2", getLocalBounds(), juce::Justification::centred);
}

void KesmoEditor::timerCallback() {}

bool KesmoEditor::isInterestedInFileDrag (const juce::StringArray&)
{
    return false;
}

void KesmoEditor::filesDropped (const juce::StringArray&, int, int) {}

void KesmoEditor::buttonClicked (juce::Button*) {}

juce::ApplicationCommandTarget* KesmoEditor::getNextCommandTarget()
{
    return nullptr;
}

void KesmoEditor::getAllCommands (juce::Array<juce::CommandID>&) {}

void KesmoEditor::getCommandInfo (juce::CommandID, juce::ApplicationCommandInfo&) {}

bool KesmoEditor::perform (const InvocationInfo&)
{
    return false;
}
