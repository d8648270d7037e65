/*
 * Builds zones whose samples come from a callback, in two ways that differ in who owns the wave.
 * addZone has the zone allocate its own wave and fills in the frames between the guards.
 * PoisonedWave keeps the samples in its own vectors and lends the zone a table of pointers into
 * them. That loan has to end, by detach() or the destructor, while the zone still exists.
 */
#include "TestPrograms.h"

#include <cmath>
#include <limits>

namespace TestPrograms
{
KESMO_ZONE*
addZone (KESMO_PROGRAM& program, int numChannels, int numFrames, int sampleRate, const SampleGenerator& generator)
{
    KESMO_ZONE* zone = program.add_zone();
    zone->alloc_wave (numChannels, numFrames, true);
    zone->sample_rate = sampleRate;

    for (int c = 0; c < numChannels; ++c)
        for (int i = 0; i < numFrames; ++i)
            zone->ppwavedata[c][KESMO_ZONE::guardSamples + i] = generator (c, i);

    return zone;
}

KESMO_ZONE* addSineZone (KESMO_PROGRAM& program, double frequency, int sampleRate, int numFrames, int numChannels)
{
    const double w = 2.0 * M_PI * frequency / sampleRate;
    return addZone (program, numChannels, numFrames, sampleRate, [w] (int, int i) { return (float) std::sin (w * i); });
}

PoisonedWave::PoisonedWave (
    KESMO_ZONE& z, int numChannels, int numFrames, int sampleRate, const SampleGenerator& generator)
    : zone (&z)
{
    constexpr int guard = KESMO_ZONE::guardSamples;
    const float poison = std::numeric_limits<float>::quiet_NaN();

    for (int c = 0; c < numChannels; ++c)
    {
        // With 256 guard frames and 100 sample frames, length is 612 and the vector holds 2660
        // floats.
        const int length = numFrames + 2 * guard;
        std::vector<float> data ((size_t) (length + 2 * poisonFrames), poison);

        for (int i = 0; i < length; ++i)
            data[(size_t) (poisonFrames + i)] = (i >= guard && i < guard + numFrames) ? generator (c, i - guard) : 0.0f;

        storage.push_back (std::move (data));
    }

    // Each pointer skips the leading poison, so index 0 is the first guard frame, as in a wave
    // laid out by addZone.
    for (auto& s : storage)
        channels.push_back (s.data() + poisonFrames);

    // The zone's earlier wave has to go first, because the next line overwrites the pointer to it.
    z.delete_wave (true);
    z.ppwavedata = channels.data();
    z.num_channels = numChannels;
    z.num_samples = numFrames;
    z.sample_rate = sampleRate;
}

PoisonedWave::~PoisonedWave()
{
    detach();
}

void PoisonedWave::detach()
{
    // The comparison leaves alone a wave the zone has been given since. Clearing the pointer
    // afterwards makes a second call do nothing.
    if (zone != nullptr && zone->ppwavedata == channels.data())
        zone->delete_wave (false);

    zone = nullptr;
}
} // namespace TestPrograms
