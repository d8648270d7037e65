// Cost per sample of the high-order filters (a 24-stage engineer's filter, the three-way crossover,
// the quadrature network at 12 and 20 sections) and the time of one design (an order-24 elliptic
// lowpass, a crossover setter, a 255-tap Remez lowpass).
// Run: kesmo_bench --benchmark_filter=DravoDesign --benchmark_min_time=0.05

#include <benchmark/benchmark.h>

#include <juce_core/juce_core.h>
#include <dravo/dravo.h>

#include <vector>

namespace
{
// Times running filters and design calls in two kinds of loop. Three benchmarks push the same
// block of 512 noise samples through a filter again and again and report the samples processed;
// the other three make one design or setter call per iteration. Objects are configured before the
// loop, so that work is not timed, and filter state runs on from block to block.
constexpr int blockSize = 512;

std::vector<double> noiseBlock()
{
    std::vector<double> out ((size_t) blockSize);
    juce::Random random (5);

    for (auto& x : out)
        x = random.nextDouble() * 2.0 - 1.0;

    return out;
}

void DravoDesign_EngineersFilter24Stages (benchmark::State& state)
{
    Dravo::EngineersFilter filter;
    filter.setApproximationMethod (4);
    // An order of 48 split into second-order stages gives the 48 / 2 = 24 stages that each sample
    // passes through.
    filter.setPrototypeOrder (48);
    const auto input = noiseBlock();
    // Summing the outputs and keeping the sum after the loop makes the results count as used,
    // without a store per sample.
    double sum = 0.0;

    for (auto _ : state)
        for (double x : input)
            sum += filter.getSample (x);

    benchmark::DoNotOptimize (sum);
    state.SetItemsProcessed (state.iterations() * blockSize);
}

void DravoDesign_CrossOverThreeWay (benchmark::State& state)
{
    Dravo::CrossOver crossover (8);
    crossover.setLowMidOrder (4);
    crossover.setMidHighOrder (4);
    const auto input = noiseBlock();
    double out[6] = {};

    for (auto _ : state)
        for (double x : input)
        {
            crossover.processSampleFrameStereo (x, -x, out, out + 1, out + 2, out + 3, out + 4, out + 5);
            benchmark::DoNotOptimize (out);
        }

    state.SetItemsProcessed (state.iterations() * blockSize);
}

void DravoDesign_QuadratureNetwork (benchmark::State& state)
{
    Dravo::QuadratureNetwork network;
    network.setOrder ((int) state.range (0));
    const auto input = noiseBlock();
    double sum = 0.0;

    for (auto _ : state)
        for (double x : input)
            sum += network.getSample (x).im;

    benchmark::DoNotOptimize (sum);
    state.SetItemsProcessed (state.iterations() * blockSize);
}

void DravoDesign_EllipticOrder24 (benchmark::State& state)
{
    Dravo::HighOrderEqualizerDesigner designer;
    designer.setApproximationMethod (4);
    designer.setPrototypeOrder (24);
    // Order 24 in second-order sections fills 24 / 2 = 12 entries per array, so a higher order
    // needs longer arrays.
    double b0[12], b1[12], b2[12], a1[12], a2[12];
    double ripple = 0.5;

    for (auto _ : state)
    {
        ripple = ripple == 0.5 ? 0.6 : 0.5; // forces the prototype to be designed again
        designer.setRipple (ripple);
        designer.getBiquadCascadeCoefficients (b0, b1, b2, a1, a2);
        benchmark::DoNotOptimize (b0);
    }
}

void DravoDesign_CrossOverSetter (benchmark::State& state)
{
    Dravo::CrossOver crossover (8);
    double frequency = 250.0;

    for (auto _ : state)
    {
        // The first call sets 260, the next 250 and so on, so no call in the loop repeats the
        // frequency of the call before it.
        frequency = frequency == 250.0 ? 260.0 : 250.0;
        crossover.setLowMidFreq (frequency);
    }
}

void DravoDesign_Remez255Taps (benchmark::State& state)
{
    // Band edges are fractions of the sample rate: pass up to 0.2, stop from 0.22, with the gap
    // unconstrained. des holds one gain per edge and weight one value per band, so stopband error
    // counts ten times as much.
    const double bands[] = { 0.0, 0.2, 0.22, 0.5 };
    const double des[] = { 1.0, 1.0, 0.0, 0.0 };
    const double weight[] = { 1.0, 10.0 };
    std::vector<double> h (255);

    for (auto _ : state)
    {
        benchmark::DoNotOptimize (Dravo::RemezDesigner::calculateCoeffs (
            h.data(), 255, 2, bands, des, weight, Dravo::RemezDesigner::BANDPASS, 16, 25));
    }
}
} // namespace

BENCHMARK (DravoDesign_EngineersFilter24Stages);
BENCHMARK (DravoDesign_CrossOverThreeWay);
BENCHMARK (DravoDesign_QuadratureNetwork)->Arg (12)->Arg (20);
BENCHMARK (DravoDesign_EllipticOrder24)->Unit (benchmark::kMicrosecond);
BENCHMARK (DravoDesign_CrossOverSetter)->Unit (benchmark::kMicrosecond);
BENCHMARK (DravoDesign_Remez255Taps)->Unit (benchmark::kMillisecond);
