#pragma once

#include "KesmoPrograms.h"

#include <functional>
#include <memory>
#include <vector>

/** Programs and zones built in memory from generated samples, for the engine suites. */
namespace TestPrograms
{
/** Frame `frame` of channel `channel`. */
using SampleGenerator = std::function<float (int channel, int frame)>;

/** Appends a default zone whose wave has the given shape and rate, filled by the generator. The
    program owns the wave. */
KESMO_ZONE*
addZone (KESMO_PROGRAM& program, int numChannels, int numFrames, int sampleRate, const SampleGenerator& generator);

/** A zone holding a sine of `frequency` Hz (amplitude 1) at the zone's rate, on every channel. */
KESMO_ZONE* addSineZone (KESMO_PROGRAM& program, double frequency, int sampleRate, int numFrames, int numChannels = 1);

/**
    A wave with poison around its guard frames: every float just outside the 256 zero guard frames on
    either side is NaN, so that any read beyond the guards shows up as NaN in the output. The zone
    borrows the wave; detach() (or the destructor) takes it back before the zone is released.
*/
class PoisonedWave
{
public:
    static constexpr int poisonFrames = 1024;

    PoisonedWave (KESMO_ZONE& zone, int numChannels, int numFrames, int sampleRate, const SampleGenerator& generator);
    ~PoisonedWave();

    /** Gives the zone its own empty state again (no wave); the storage stays here. */
    void detach();

private:
    KESMO_ZONE* zone;
    std::vector<std::vector<float>> storage;
    std::vector<float*> channels;
};
} // namespace TestPrograms
