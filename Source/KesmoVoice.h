#pragma once

#include <juce_core/juce_core.h>

/**
    One voice of the engine. For now only what the processor needs to hold its 72 voices and prepare
    them; it plays nothing until the voice is built.
*/
class KesmoVoice
{
public:
    KesmoVoice() = default;

    /** Takes the internal rate and block size (output rate and block times the oversampling factor)
        and the decimation factor (2..4). */
    void prepareToPlay (double internalSampleRate, int internalBlockSize, int decimationFactor);

    double sampleRate = 0.0;
    int blockSize = 0;
    int decimation = 2;

private:
    JUCE_DECLARE_NON_COPYABLE (KesmoVoice)
};
