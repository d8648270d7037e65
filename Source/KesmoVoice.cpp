#include "KesmoVoice.h"

void KesmoVoice::prepareToPlay (double internalSampleRate, int internalBlockSize, int decimationFactor)
{
    sampleRate = internalSampleRate;
    blockSize = internalBlockSize;
    decimation = decimationFactor;
}
