#pragma once

// One voice on its own, rendered block by block at 44100 Hz in blocks of 512, as the voice benchmarks
// measure it.

#include <benchmark/benchmark.h>

#include "Kesmo.h"
#include "KesmoVoice.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace BenchVoiceRig
{
constexpr int outputRate = 44100;
constexpr int blockSize = 512;
constexpr int blocksPerSecond = (outputRate + blockSize - 1) / blockSize;

/** Adds a zone with a looped two-second stereo tone rooted at key 60. */
inline KESMO_ZONE* addLoopedTone (KESMO_PROGRAM& program)
{
    KESMO_ZONE* zone = program.add_zone();
    constexpr int frames = 2 * outputRate;
    zone->alloc_wave (2, frames, true);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < frames; ++i)
            zone->ppwavedata[c][KESMO_ZONE::guardSamples + i] = (float) std::sin (0.0628 * i + c);

    zone->loop_mode = 1;
    zone->loop_start = 1000;
    zone->loop_end = frames - 1000;
    zone->midi_root_key = 60;
    return zone;
}

/** A prepared voice with its output and scratch buffers, holding key 67 (a fifth above the root, so
    that every frame reads between samples) on zone 0 of the program. */
struct Rig
{
    Rig (KESMO_PROGRAM& p, int interpolationMode, int oversamplingFactor)
        : program (p),
          interpolation (interpolationMode),
          oversampling (oversamplingFactor),
          main (2 * blockSize),
          work (10 * (size_t) (blockSize * oversampling + 16))
    {
        voice.prepareToPlay (
            outputRate * oversampling, blockSize * oversampling, oversampling < 2 ? 2 : oversampling, oversampling);

        buffers.mainL = main.data();
        buffers.mainR = main.data() + blockSize;
        float** scratch[] = { &buffers.voiceL, &buffers.voiceR,  &buffers.chorusL, &buffers.chorusR, &buffers.delayL,
                              &buffers.delayR, &buffers.reverbL, &buffers.reverbR, &buffers.spareL,  &buffers.spareR };

        for (int i = 0; i < 10; ++i)
            *scratch[i] = work.data() + (size_t) i * (size_t) (blockSize * oversampling + 16);

        voice.trigger (&program, 0, 67, 100, 67, 100, false, 0.0f, 120.0f, 0, 0);
    }

    /** Renders the given number of output blocks into the cleared main pair. */
    void render (int blocks)
    {
        for (int b = 0; b < blocks; ++b)
        {
            std::fill (main.begin(), main.end(), 0.0f);
            voice.process (&program,
                           buffers,
                           midi,
                           blockSize * oversampling,
                           0.0f,
                           0.0f,
                           false,
                           120.0f,
                           interpolation,
                           oversampling);
        }
    }

    /** Measures one second of audio per iteration; "x_realtime" counts seconds of audio per second. */
    void measure (benchmark::State& state)
    {
        for (auto _ : state)
        {
            render (blocksPerSecond);
            benchmark::DoNotOptimize (main.data());
            benchmark::ClobberMemory();
        }

        state.counters["x_realtime"] = benchmark::Counter (
            (double) state.iterations() * blocksPerSecond * blockSize / outputRate, benchmark::Counter::kIsRate);
    }

    KESMO_PROGRAM& program;
    const int interpolation, oversampling;
    std::vector<float> main, work;
    KesmoVoice voice;
    KesmoMidiManager midi;
    KesmoVoiceBuffers buffers {};
};
} // namespace BenchVoiceRig
