#pragma once

// Inputs and per-item counters shared by the benchmarks.

#include <benchmark/benchmark.h>

#include <juce_core/juce_core.h>

#include <vector>

namespace BenchSignals
{
/** White noise in [-1, 1) from a fixed seed. */
template <typename T>
std::vector<T> noise (int numSamples, int seed)
{
    juce::Random random (seed);
    std::vector<T> out ((size_t) numSamples);

    for (auto& x : out)
        x = (T) (random.nextFloat() * 2.0f - 1.0f);

    return out;
}

/** Reports items per iteration and a counter of the time per item under the given name. */
inline void setPerItem (benchmark::State& state, double itemsPerIteration, const char* counterName)
{
    state.SetItemsProcessed ((int64_t) ((double) state.iterations() * itemsPerIteration));
    state.counters[counterName] = benchmark::Counter ((double) state.iterations() * itemsPerIteration,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
} // namespace BenchSignals
