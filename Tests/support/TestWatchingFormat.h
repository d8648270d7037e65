#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <functional>

/**
    A sample format that reads nothing: each time a reader is asked of it, it runs its callback on
    the asking thread and declines, so that the next format reads the data. Put in front of the
    processor's formats (TestWatchingFormat::watch), it lets a test act from inside a load, at the
    moment a zone's sample is about to be read.
*/
class TestWatchingFormat : public juce::AudioFormat
{
public:
    explicit TestWatchingFormat (std::function<void()> whenAskedToRead)
        : juce::AudioFormat ("Watching", ".watching"), onRead (std::move (whenAskedToRead))
    {
    }

    /** Puts a watching format in front of the manager's basic formats. */
    static void watch (juce::AudioFormatManager& formats, std::function<void()> whenAskedToRead)
    {
        formats.clearFormats();
        formats.registerFormat (new TestWatchingFormat (std::move (whenAskedToRead)), false);
        formats.registerBasicFormats();
    }

    juce::Array<int> getPossibleSampleRates() override { return {}; }
    juce::Array<int> getPossibleBitDepths() override { return {}; }
    bool canDoStereo() override { return false; }
    bool canDoMono() override { return false; }

    juce::AudioFormatReader* createReaderFor (juce::InputStream*, bool) override
    {
        onRead();
        return nullptr;
    }

    juce::AudioFormatWriter*
    createWriterFor (juce::OutputStream*, double, unsigned int, int, const juce::StringPairArray&, int) override
    {
        return nullptr;
    }

private:
    std::function<void()> onRead;
};
