#include "KesmoHost.h"

#include "KesmoDebug.h"

KesmoHost::KesmoHost (Kesmo* o) : owner (o) {}

KesmoHost::~KesmoHost() = default;

void KesmoHost::prepareToPlay (double sampleRate, int blockSize)
{
    workBuffer.setSize (128, blockSize + blockSize / 2);
    KesmoDebug::logString ("Kesmo 2> Host: Setting up " + juce::String (sampleRate) + " sample rate...");
    KesmoDebug::logString ("Kesmo 2> Host: Setting up " + juce::String (blockSize) + " block size...");
}

void KesmoHost::processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&, juce::AudioPlayHead*) {}

void KesmoHost::releaseResources() {}
