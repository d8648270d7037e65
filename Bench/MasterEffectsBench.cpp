// Cost of the master effects chain on one second of stereo audio at 44100 Hz, in blocks of 512, with
// every effect on and, for comparison, each heavy effect alone. One iteration is one second of audio:
// its CPU time in ms / 10 is the % of real time. Run: kesmo_bench --benchmark_filter=MasterEffects

#include <benchmark/benchmark.h>

#include "KesmoPlug.h"

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

namespace
{
constexpr int sampleRate = 44100;
constexpr int blockSize = 512;

enum Selection
{
    everything,
    chorusOnly,
    delayOnly,
    reverbOnly,
    daftOnly,
    saturationOnly,
    rockOnly
};

std::unique_ptr<KESMO_PROGRAM> makeProgram (Selection selection)
{
    auto p = std::make_unique<KESMO_PROGRAM>();
    const bool all = selection == everything;

    p->efx_chr = all || selection == chorusOnly;
    p->efx_del = all || selection == delayOnly;
    p->efx_rev = all || selection == reverbOnly;
    p->efx_dft = all || selection == daftOnly;
    p->efx_softsat = all || selection == saturationOnly;
    p->efx_rck = all || selection == rockOnly;
    p->efx_bitsreducer = all;
    p->efx_softclip = all;
    p->efx_stereo_rotation = all ? 30.0f : 0.0f;

    // Settings that keep every optional path busy: the delay's feedback filter, both placements.
    p->efx_chr_dep = 0.8f;
    p->efx_del_frq = 0.5f;
    p->efx_del_res = 0.5f;
    p->efx_del_cro = 1;
    p->efx_dft_pre = 0;
    p->efx_softsat_pre = 1;
    p->efx_bitsreducer_pre = 1;
    p->efx_bitsreducer_bits = 0.6f;
    return p;
}

void BM_MasterEffects (benchmark::State& state)
{
    const auto program = makeProgram ((Selection) state.range (0));
    auto fx = std::make_unique<KesmoMasterEffects>();
    fx->prepare (sampleRate);

    std::mt19937 rng (1);
    std::uniform_real_distribution<float> dist (-0.25f, 0.25f);
    std::vector<float> source ((size_t) sampleRate);
    for (auto& x : source)
        x = dist (rng);

    // main L/R, chorus, delay and reverb sends: what the voices would have left in them.
    std::vector<std::vector<float>> buffers (8, std::vector<float> ((size_t) blockSize));

    for (auto _ : state)
    {
        for (int pos = 0; pos < sampleRate; pos += blockSize)
        {
            const int n = std::min (blockSize, sampleRate - pos);
            for (auto& b : buffers)
                std::copy (source.begin() + pos, source.begin() + pos + n, b.begin());

            fx->process (*program,
                         buffers[0].data(),
                         buffers[1].data(),
                         buffers[2].data(),
                         buffers[3].data(),
                         buffers[4].data(),
                         buffers[5].data(),
                         buffers[6].data(),
                         buffers[7].data(),
                         n,
                         (float) sampleRate,
                         120.0);
        }

        benchmark::DoNotOptimize (buffers[0].data());
        benchmark::ClobberMemory();
    }

    // One iteration is one second of audio, so the time per iteration in milliseconds, divided by
    // 10, is the share of real time in percent; this counter gives the same as a speed factor.
    state.counters["x_realtime"] = benchmark::Counter ((double) state.iterations(), benchmark::Counter::kIsRate);
}
} // namespace

BENCHMARK (BM_MasterEffects)
    ->ArgName ("effects")
    ->Arg (everything)
    ->Arg (chorusOnly)
    ->Arg (delayOnly)
    ->Arg (reverbOnly)
    ->Arg (daftOnly)
    ->Arg (saturationOnly)
    ->Arg (rockOnly)
    ->Unit (benchmark::kMillisecond);

namespace
{
// All sounds off (controller 120, a program change) clears the effect memories inside one audio
// callback: its cost, at the given output rate.
void BM_MasterEffectsAllSoundsOff (benchmark::State& state)
{
    auto fx = std::make_unique<KesmoMasterEffects>();
    fx->prepare ((double) state.range (0));

    for (auto _ : state)
    {
        fx->allSoundsOff();
        benchmark::ClobberMemory();
    }
}
} // namespace

BENCHMARK (BM_MasterEffectsAllSoundsOff)->ArgName ("rate")->Arg (44100)->Arg (192000);
