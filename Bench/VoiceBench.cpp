// Cost of one voice per second of audio at 44100 Hz, in blocks of 512: each interpolation at
// oversampling 1, 2 and 4, and the stretch mode. One iteration is one second of audio, so its CPU
// time in ms / 10 is the % of real time one voice takes. Run: kesmo_bench --benchmark_filter=Voice

#include <benchmark/benchmark.h>

#include "Kesmo.h"
#include "KesmoVoice.h"

#include <cmath>
#include <vector>

namespace
{
constexpr int outputRate = 44100;
constexpr int blockSize = 512;
constexpr int blocksPerSecond = (outputRate + blockSize - 1) / blockSize;

// A held note on a looped two-second stereo tone, a fifth above its root so that every frame reads
// between samples; the envelopes sit in their sustain.
void runVoice (benchmark::State& state, int interpolation, int oversampling, bool stretch, bool unison)
{
    KESMO_PROGRAM program;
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
    zone->pitch_mode = stretch ? 1 : 0;
    zone->unison_enable = unison ? 1 : 0;
    zone->unison_voices = 8;

    KesmoVoice voice;
    KesmoMidiManager midi;
    voice.prepareToPlay (
        outputRate * oversampling, blockSize * oversampling, oversampling < 2 ? 2 : oversampling, oversampling);

    std::vector<float> main (2 * blockSize), work (10 * (blockSize * oversampling + 16));
    KesmoVoiceBuffers buffers {};
    buffers.mainL = main.data();
    buffers.mainR = main.data() + blockSize;
    float** sends[] = { &buffers.voiceL, &buffers.voiceR,  &buffers.chorusL, &buffers.chorusR, &buffers.delayL,
                        &buffers.delayR, &buffers.reverbL, &buffers.reverbR, &buffers.spareL,  &buffers.spareR };

    for (int i = 0; i < 10; ++i)
        *sends[i] = work.data() + (size_t) i * (size_t) (blockSize * oversampling + 16);

    voice.trigger (&program, 0, 67, 100, 67, 100, false, 0.0f, 120.0f, 0, 0);

    // Past the attack and the stretcher's start before measuring.
    for (int b = 0; b < 2 * blocksPerSecond; ++b)
        voice.process (
            &program, buffers, midi, blockSize * oversampling, 0.0f, 0.0f, false, 120.0f, interpolation, oversampling);

    for (auto _ : state)
    {
        for (int b = 0; b < blocksPerSecond; ++b)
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

        benchmark::DoNotOptimize (main.data());
        benchmark::ClobberMemory();
    }

    state.counters["x_realtime"] = benchmark::Counter (
        (double) state.iterations() * blocksPerSecond * blockSize / outputRate, benchmark::Counter::kIsRate);
}

void BM_Voice (benchmark::State& state)
{
    runVoice (state, (int) state.range (0), (int) state.range (1), false, false);
}

void BM_VoiceStretch (benchmark::State& state)
{
    runVoice (state, 0, (int) state.range (0), true, false);
}

void BM_VoiceUnison (benchmark::State& state)
{
    runVoice (state, 0, (int) state.range (0), false, true);
}
} // namespace

// Arguments: interpolation (0 "Normal", 1 "High", 2 "Extreme"), oversampling.
BENCHMARK (BM_Voice)->ArgsProduct ({ { 0, 1, 2 }, { 1, 2, 4 } })->Unit (benchmark::kMillisecond);
// Argument: oversampling.
BENCHMARK (BM_VoiceStretch)->Arg (1)->Arg (2)->Arg (4)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_VoiceUnison)->Arg (1)->Arg (2)->Unit (benchmark::kMillisecond);
