#pragma once

#include <juce_audio_utils/juce_audio_utils.h>

/**
    Stand-ins for the stand-alone shell's own windows, built as JUCE's stand-alone application
    builds them, so that tests can see how the look-and-feel draws them without starting the
    application: its main window with the "Options" button and its "Audio/MIDI Settings" content,
    on a test sound card.
*/
namespace TestShell
{
/** A sound card for the settings dialog: outputs that open at once, two rates, two block sizes. */
struct TestDevice : public juce::AudioIODevice
{
    explicit TestDevice (const juce::String& type) : juce::AudioIODevice ("Test Output", type) {}

    juce::StringArray getOutputChannelNames() override { return { "Out 1", "Out 2", "Out 3", "Out 4" }; }
    juce::StringArray getInputChannelNames() override { return {}; }
    juce::Array<double> getAvailableSampleRates() override { return { 44100.0, 48000.0 }; }
    juce::Array<int> getAvailableBufferSizes() override { return { 256, 512 }; }
    int getDefaultBufferSize() override { return 512; }

    juce::String open (const juce::BigInteger&, const juce::BigInteger& outputs, double newRate, int newSize) override
    {
        active = outputs;
        rate = newRate > 0.0 ? newRate : 44100.0;
        size = newSize > 0 ? newSize : 512;
        opened = true;
        return {};
    }

    void close() override { opened = false; }
    bool isOpen() override { return opened; }
    void start (juce::AudioIODeviceCallback*) override { playing = true; }
    void stop() override { playing = false; }
    bool isPlaying() override { return playing; }
    juce::String getLastError() override { return {}; }
    int getCurrentBufferSizeSamples() override { return size; }
    double getCurrentSampleRate() override { return rate; }
    int getCurrentBitDepth() override { return 32; }
    juce::BigInteger getActiveOutputChannels() const override { return active; }
    juce::BigInteger getActiveInputChannels() const override { return {}; }
    int getOutputLatencyInSamples() override { return 0; }
    int getInputLatencyInSamples() override { return 0; }

    juce::BigInteger active;
    double rate = 44100.0;
    int size = 512;
    bool opened = false, playing = false;
};

struct TestDeviceType : public juce::AudioIODeviceType
{
    explicit TestDeviceType (const juce::String& name) : juce::AudioIODeviceType (name) {}

    void scanForDevices() override {}
    juce::StringArray getDeviceNames (bool inputs) const override
    {
        return inputs ? juce::StringArray() : juce::StringArray ("Test Output");
    }
    int getDefaultDeviceIndex (bool) const override { return 0; }
    int getIndexOfDevice (juce::AudioIODevice* device, bool inputs) const override
    {
        return device != nullptr && ! inputs ? 0 : -1;
    }
    bool hasSeparateInputsAndOutputs() const override { return true; }
    juce::AudioIODevice* createDevice (const juce::String& output, const juce::String&) override
    {
        return output.isNotEmpty() ? new TestDevice (getTypeName()) : nullptr;
    }
};

/** The stand-alone shell's "Audio/MIDI Settings" content as the shell builds it for a processor
    with no inputs and a stereo output: its device selector on the window background. */
struct ShellSettings : public juce::Component
{
    explicit ShellSettings (juce::AudioDeviceManager& manager)
        : selector (manager, 0, 0, 0, 2, true, false, true, false)
    {
        setOpaque (true);
        addAndMakeVisible (selector);
        setSize (500, 550);
    }

    void paint (juce::Graphics& g) override
    {
        g.fillAll (getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId));
    }

    void resized() override { selector.setBounds (getLocalBounds()); }

    juce::AudioDeviceSelectorComponent selector;
};

/** The stand-alone shell's main window: its own title bar with the "Options" button. */
struct ShellWindow : public juce::DocumentWindow
{
    ShellWindow()
        : juce::DocumentWindow (
            "Kesmo 2",
            juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
            juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton,
            false)
    {
        setTitleBarButtonsRequired (juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton, false);
        juce::Component::addAndMakeVisible (options);
        setSize (600, 200);
    }

    void resized() override
    {
        juce::DocumentWindow::resized();
        options.setBounds (8, 6, 60, getTitleBarHeight() - 8);
    }

    juce::TextButton options { "Options" };
};

/** A device manager on two test device types, the first one's output open. */
inline void openTestDevice (juce::AudioDeviceManager& manager)
{
    manager.addAudioDeviceType (std::make_unique<TestDeviceType> ("Test Type A"));
    manager.addAudioDeviceType (std::make_unique<TestDeviceType> ("Test Type B"));
    manager.setCurrentAudioDeviceType ("Test Type A", true);
}
} // namespace TestShell
