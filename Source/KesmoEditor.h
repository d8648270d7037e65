#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

class Kesmo;

/**
    The main editor of the processor.

    Every component of the interface is laid out in one design space of designWidth x designHeight
    units (the editor's size at a GUI scale of 1.0) and converts its design rectangles to pixels
    through transformBounds, so the whole interface follows the processor's one GUI scale factor.
    Widgets hold the editor and reach the processor, the scale and the shared fonts through it.
*/
class KesmoEditor : public juce::AudioProcessorEditor,
                    public juce::AudioProcessorListener,
                    public juce::ApplicationCommandTarget,
                    public juce::DragAndDropContainer,
                    public juce::FileDragAndDropTarget,
                    public juce::Button::Listener,
                    public juce::Timer
{
public:
    explicit KesmoEditor (Kesmo* processor);
    ~KesmoEditor() override;

    /** The processor that created the editor (not owned). */
    Kesmo& processor;

    /** The design space, in units. */
    static constexpr int designWidth = 1330;
    static constexpr int designHeight = 660;

    /** The processor's GUI scale factor (0.6 .. 2.0). */
    float getScaleFactor() const;

    /** Converts a rectangle in design units to pixels at the current GUI scale: unchanged at a scale
        of exactly 1.0; otherwise the smallest integer rectangle holding both corners scaled in
        single precision (left and top rounded down, right and bottom up). Coordinates beyond the
        int range saturate at its limits. */
    juce::Rectangle<int> transformBounds (int x, int y, int width, int height) const;

    /** proportion x designWidth and proportion x designHeight, in design units. */
    float getProportionOfDefaultWidth (float proportion) const;
    float getProportionOfDefaultHeight (float proportion) const;

    //==============================================================================================
    void paint (juce::Graphics& g) override;
    void timerCallback() override;
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;
    void buttonClicked (juce::Button* button) override;
    juce::ApplicationCommandTarget* getNextCommandTarget() override;
    void getAllCommands (juce::Array<juce::CommandID>& commands) override;
    void getCommandInfo (juce::CommandID commandID, juce::ApplicationCommandInfo& result) override;
    bool perform (const InvocationInfo& info) override;

private:
    static juce::Rectangle<int> scaleBounds (float scale, int x, int y, int width, int height);

    JUCE_DECLARE_NON_COPYABLE (KesmoEditor)
};
