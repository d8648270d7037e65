// Cost per sample of the convolvers, for responses of 64, 1000, 44100 and 220500 samples (up to 5 s at
// 44.1 kHz): the partitioned and the FFT convolver against the direct form, and the partitioned
// convolver's slowest block of 64 samples.
// Run: kesmo_bench --benchmark_filter=Convolver --benchmark_min_time=0.05

#include <benchmark/benchmark.h>

#include <juce_core/juce_core.h>
#include <dravo/dravo.h>

#include "BenchSignals.h"

#include <algorithm>
#include <chrono>
#include <vector>

namespace
{
constexpr int blockSize = 512;

template <typename Convolver>
void runConvolver (benchmark::State& state, Convolver& convolver)
{
    const auto input = BenchSignals::noise<double> (blockSize, 2);
    std::vector<double> output ((size_t) blockSize);

    for (auto _ : state)
    {
        convolver.processBlock (input.data(), output.data(), blockSize);
        benchmark::DoNotOptimize (output.data());
        benchmark::ClobberMemory();
    }

    BenchSignals::setPerItem (state, blockSize, "s/sample");
}

std::vector<double> responseOfLength (int length)
{
    // A decaying noise tail, as a room response would be.
    auto response = BenchSignals::noise<double> (length, 1);

    for (size_t i = 0; i < response.size(); ++i)
        response[i] *= std::exp (-3.0 * (double) i / (double) length);

    return response;
}

// Responses of 64 samples to 5 s at 44.1 kHz.
void responseLengths (benchmark::internal::Benchmark* benchmark)
{
    for (int length : { 64, 1000, 44100, 220500 })
        benchmark->Arg (length);

    benchmark->Unit (benchmark::kMicrosecond);
}

// The per-sample cost of one convolver class with a response of range (0) samples.
template <typename Convolver>
void BM_Convolver (benchmark::State& state)
{
    const int length = (int) state.range (0);
    const auto response = responseOfLength (length);
    Convolver convolver;
    convolver.setImpulseResponse (response.data(), length);
    runConvolver (state, convolver);
}

// One whole cycle of the partitions in blocks of 64 samples; the counter is the slowest block (all
// partitions complete together once per cycle), the time per iteration that of the whole cycle.
void BM_ConvolverPartitionedSlowestBlock (benchmark::State& state)
{
    constexpr int smallBlock = 64;
    const int length = (int) state.range (0);
    const auto response = responseOfLength (length);
    Dravo::ConvolverPartitioned convolver;
    convolver.setImpulseResponse (response.data(), length);

    const int numPartitions = convolver.getNumPartitions();
    const int cycle = numPartitions > 0 ? convolver.getPartition (numPartitions - 1).getBlockSize() : smallBlock;
    const auto input = BenchSignals::noise<double> (smallBlock, 3);
    std::vector<double> output ((size_t) smallBlock);
    double slowest = 0.0;

    for (auto _ : state)
    {
        for (int done = 0; done < cycle; done += smallBlock)
        {
            const auto start = std::chrono::steady_clock::now();
            convolver.processBlock (input.data(), output.data(), smallBlock);
            const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
            slowest = std::max (slowest, elapsed.count());
            benchmark::DoNotOptimize (output.data());
        }
    }

    BenchSignals::setPerItem (state, cycle, "s/sample");
    state.counters["slowest 64-sample block (s)"] = slowest;
}
} // namespace

BENCHMARK_TEMPLATE (BM_Convolver, Dravo::ConvolverBruteForce)->Apply (responseLengths);
BENCHMARK_TEMPLATE (BM_Convolver, Dravo::ConvolverFFT)->Apply (responseLengths);
BENCHMARK_TEMPLATE (BM_Convolver, Dravo::ConvolverPartitioned)->Apply (responseLengths);
BENCHMARK (BM_ConvolverPartitionedSlowestBlock)->Arg (1000)->Arg (44100)->Arg (220500)->Unit (benchmark::kMillisecond);
