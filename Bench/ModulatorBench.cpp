// Cost per output sample of the breakpoint modulator's shapes, the analog envelope and the slew
// limiter. Run: kesmo_bench --benchmark_filter=Modulator --benchmark_min_time=0.05

#include <benchmark/benchmark.h>

#include <juce_core/juce_core.h>
#include <dravo/dravo.h>

namespace
{
constexpr int blockSize = 512;

// A held loop of one long segment of the given shape: every sample is a plain shape step.
void BM_ModulatorShape (benchmark::State& state)
{
    Dravo::BreakpointModulator m;
    m.setBreakpointShape (3, (int) state.range (0));
    m.setBreakpointLevel (3, 0.25);
    m.setBreakpointTime (3, 1000.0);
    m.noteOn();
    m.noteOnAndAdvanceTime (44100 + 10);

    for (auto _ : state)
    {
        double sum = 0.0;

        for (int i = 0; i < blockSize; ++i)
            sum += m.getSample();

        benchmark::DoNotOptimize (sum);
    }

    state.SetItemsProcessed (state.iterations() * blockSize);
}
BENCHMARK (BM_ModulatorShape)->DenseRange (1, 9);

void BM_ModulatorAnalogEnvelope (benchmark::State& state)
{
    Dravo::AnalogEnvelope env;
    env.setAttack (5.0);
    env.setDecay (300.0);
    env.noteOn();

    for (auto _ : state)
    {
        double sum = 0.0;

        for (int i = 0; i < blockSize; ++i)
            sum += env.getSample();

        benchmark::DoNotOptimize (sum);
    }

    state.SetItemsProcessed (state.iterations() * blockSize);
}
BENCHMARK (BM_ModulatorAnalogEnvelope);

void BM_ModulatorSlewRateLimiter (benchmark::State& state)
{
    Dravo::SlewRateLimiter slew;
    double x = 0.0;

    for (auto _ : state)
    {
        double sum = 0.0;

        for (int i = 0; i < blockSize; ++i)
        {
            x = (i & 64) != 0 ? 1.0 : -1.0;
            sum += slew.getSample (x);
        }

        benchmark::DoNotOptimize (sum);
    }

    state.SetItemsProcessed (state.iterations() * blockSize);
}
BENCHMARK (BM_ModulatorSlewRateLimiter);
} // namespace
