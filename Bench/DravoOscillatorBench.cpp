// Cost of the synthesis sources per sample (sine, blend, LFO, unison with 1 and 16 voices) and of
// their control-side rebuilds (wave table, mip-map, one unison level).
// Run: kesmo_bench --benchmark_filter='Oscillator|WaveTable|MipMap|Unison' --benchmark_min_time=0.05

#include <benchmark/benchmark.h>

#include <juce_core/juce_core.h>
#include <dravo/dravo.h>

#include "BenchSignals.h"

#include <vector>

namespace
{
using BenchSignals::setPerItem;
// Sizes the buffers, bounds the sample loops and goes to setPerItem as the item count, so a change
// here keeps the work done and the per-sample figure in step.
constexpr int blockLength = 512;

void BM_SineOscillator (benchmark::State& state)
{
    Dravo::SineOscillator s;
    std::vector<double> out (blockLength);

    for (auto _ : state)
    {
        for (auto& v : out)
            v = s.getSample();

        // Handing over the address makes the compiler treat the samples as used; otherwise it
        // could drop the loop that writes them.
        benchmark::DoNotOptimize (out.data());
    }

    setPerItem (state, blockLength, "s/sample");
}

void BM_BlendOscillator (benchmark::State& state)
{
    // The oscillator is given only the addresses of these tables, so they are declared before it
    // and destroyed after it.
    Dravo::MipMappedWaveTable saw, square;
    saw.setWaveform (Dravo::MipMappedWaveTable::saw);
    square.setWaveform (Dravo::MipMappedWaveTable::square);
    Dravo::BlendOscillator b;
    b.setWaveTable1 (&saw);
    b.setWaveTable2 (&square);
    b.setFrequency (220.0);
    std::vector<double> out (blockLength);

    for (auto _ : state)
    {
        for (auto& v : out)
            v = b.getSample (0.3);

        benchmark::DoNotOptimize (out.data());
    }

    setPerItem (state, blockLength, "s/sample");
}

void BM_LowFrequencyOscillator (benchmark::State& state)
{
    Dravo::LowFrequencyOscillator lfo;
    lfo.setStereoPhase (90.0);
    std::vector<double> left (blockLength), right (blockLength);

    for (auto _ : state)
    {
        // One call writes a left and a right value but counts as one item: 512 items for 1024
        // values, so the figure is per stereo frame.
        for (int n = 0; n < blockLength; ++n)
            lfo.getSampleFrameStereo (left[(size_t) n], right[(size_t) n]);

        benchmark::DoNotOptimize (left.data());
        benchmark::DoNotOptimize (right.data());
    }

    setPerItem (state, blockLength, "s/sample");
}

void BM_UnisonOscillator (benchmark::State& state)
{
    Dravo::OscillatorSettings settings;
    settings.setParameter (Dravo::OscillatorSettings::voices, (float) state.range (0));
    Dravo::OscillatorInstance instance;
    instance.noteOn (&settings, true);
    std::vector<float> left (blockLength), right (blockLength);
    // One block is rendered before timing starts, which keeps any work done only on the first call
    // after noteOn out of the figure. The note is not released, so the timed blocks all belong to
    // the same held note.
    instance.processAccum (44100.0f, nullptr, left.data(), right.data(), blockLength);

    for (auto _ : state)
    {
        instance.processAccum (44100.0f, nullptr, left.data(), right.data(), blockLength);
        benchmark::DoNotOptimize (left.data());
        benchmark::DoNotOptimize (right.data());
    }

    setPerItem (state, blockLength, "s/sample");
}

void BM_WaveTableUpdateBuffers (benchmark::State& state)
{
    Dravo::WaveTable table;
    table.standardRenderer.setWaveform (1);
    table.setSpectralSlope (-3.0);

    for (auto _ : state)
    {
        // Waveform and slope were set once before the loop, so each pass rebuilds from the same
        // settings. One rebuild is one item, hence the 1 given to setPerItem.
        table.updateBuffers();
        benchmark::DoNotOptimize (table.getTableLeft());
    }

    setPerItem (state, 1, "s/rebuild");
}

void BM_MipMapGenerate (benchmark::State& state)
{
    Dravo::MipMappedWaveTable table;
    table.setWaveform (Dravo::MipMappedWaveTable::saw);

    for (auto _ : state)
    {
        table.generateMipMap();
        benchmark::DoNotOptimize (table.getTable (5));
    }

    setPerItem (state, 1, "s/rebuild");
}

// One band-limited level: the wave group is reset so the level is computed afresh each time.
void BM_UnisonLevel (benchmark::State& state)
{
    Dravo::WaveGroup group;
    group.setWaveBuffer (nullptr, 0.0f, nullptr);

    for (auto _ : state)
    {
        // The reset must run in each pass but is not the cost in question, so the clock is stopped
        // around it.
        state.PauseTiming();
        group.setWaveBuffer (nullptr, 0.0f, nullptr);
        state.ResumeTiming();
        benchmark::DoNotOptimize (group.getWaveBuffer (100));
    }

    setPerItem (state, 1, "s/level");
}
} // namespace

BENCHMARK (BM_SineOscillator);
BENCHMARK (BM_BlendOscillator);
BENCHMARK (BM_LowFrequencyOscillator);
// Each Arg registers a separate run, and the benchmark reads its value through state.range (0) as
// the voice count.
BENCHMARK (BM_UnisonOscillator)->Arg (1)->Arg (16);
BENCHMARK (BM_WaveTableUpdateBuffers);
BENCHMARK (BM_MipMapGenerate);
BENCHMARK (BM_UnisonLevel);
