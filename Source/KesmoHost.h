#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

class Kesmo;

/**
    The plug-in host of the processor, with a slot for an instrument and one for an effect. For now
    both slots stay empty until hosting is built: nothing is loaded, so the processor's own sound
    always passes unchanged.
*/
class KesmoHost
{
public:
    explicit KesmoHost (Kesmo* owner);
    ~KesmoHost();

    /** Sizes the work buffer to 128 channels of blockSize + blockSize / 2 samples and logs the set-up. */
    void prepareToPlay (double sampleRate, int blockSize);

    /** Leaves the buffer untouched: no instrument is loaded. Never waits for a lock. */
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, juce::AudioPlayHead* playHead);

    void releaseResources();

private:
    Kesmo* owner;
    juce::CriticalSection instrumentLock, effectLock;
    juce::AudioBuffer<float> workBuffer;

    JUCE_DECLARE_NON_COPYABLE (KesmoHost)
};
