// Cost per item of carrying changed parameter indices to the message thread: the library queue's
// own enqueue and dequeue, and the owners' push (producer lock tried, no growth) with their drain.
// Run: kesmo_bench --benchmark_filter=Queue --benchmark_min_time=0.05

#include <benchmark/benchmark.h>

#include "KesmoCompParams.h"

namespace ParameterQueueBench
{
constexpr int itemsPerRound = 60; // one change of every global parameter between two timer ticks

void queueEnqueueDequeue (benchmark::State& state)
{
    Dravo::ReaderWriterQueue<int, 512> queue (60);
    int sum = 0;

    for (auto _ : state)
    {
        for (int i = 0; i < itemsPerRound; ++i)
            queue.enqueue (i);

        int value = 0;

        while (queue.tryDequeue (value))
            sum += value;
    }

    benchmark::DoNotOptimize (sum);
    state.SetItemsProcessed (state.iterations() * itemsPerRound);
}

void ownerPushDrain (benchmark::State& state)
{
    KesmoParameterChangeQueue queue (60);
    int sum = 0;

    for (auto _ : state)
    {
        for (int i = 0; i < itemsPerRound; ++i)
            queue.push (i);

        queue.drain ([&sum] (int index) { sum += index; });
    }

    benchmark::DoNotOptimize (sum);
    state.SetItemsProcessed (state.iterations() * itemsPerRound);
}

void ownerPushOnly (benchmark::State& state)
{
    // A queue kept full: each push finds no room and only asks for the read-back.
    KesmoParameterChangeQueue queue (15);

    for (int i = 0; i < 15; ++i)
        queue.push (i);

    for (auto _ : state)
        queue.push (1);

    state.SetItemsProcessed (state.iterations());
}
} // namespace ParameterQueueBench

BENCHMARK (ParameterQueueBench::queueEnqueueDequeue);
BENCHMARK (ParameterQueueBench::ownerPushDrain);
BENCHMARK (ParameterQueueBench::ownerPushOnly);
