// Cost of the in-house Fourier transforms and of onset detection.
// Run: kesmo_bench --benchmark_filter='Fourier|Onset' --benchmark_min_time=0.05

#include <benchmark/benchmark.h>

#include <juce_core/juce_core.h>
#include <dravo/dravo.h>

#include "BenchSignals.h"

#include <cmath>
#include <vector>

namespace
{
using BenchSignals::setPerItem;

std::vector<double> makeNoise (int numSamples, int seed)
{
    return BenchSignals::noise<double> (numSamples, seed);
}

// One 512-point real transform with magnitudes and phases, as the onset detector runs per block.
void BM_FourierRadix2MagnitudesAndPhases512 (benchmark::State& state)
{
    Dravo::FourierTransformerRadix2 transformer;
    transformer.setBlockSize (512);
    const auto input = makeNoise (512, 1);
    std::vector<double> magnitudes (256), phases (256);

    for (auto _ : state)
    {
        transformer.getRealSignalMagnitudesAndPhases (input.data(), magnitudes.data(), phases.data());
        benchmark::DoNotOptimize (magnitudes.data());
        benchmark::DoNotOptimize (phases.data());
        benchmark::ClobberMemory();
    }

    setPerItem (state, 1, "s/transform");
}

// The onset detector on one 512-sample block (rectified complex domain, the slicing settings).
void BM_OnsetDetectorBlock (benchmark::State& state)
{
    Dravo::OnsetDetector detector (Dravo::OnsetDetector::rectifiedComplexDomain, 44100.0, 512, 0.7, 0.5, 0.16, 0.09);
    const auto noise = makeNoise (64 * 512, 2);
    std::vector<float> input (noise.begin(), noise.end());
    size_t start = 0;

    for (auto _ : state)
    {
        benchmark::DoNotOptimize (detector.processBlock (input.data() + start, 512));
        start = (start + 512) % input.size();
    }

    setPerItem (state, 1, "s/block");
}

// The detection pass over 60 s of stereo audio at 44.1 kHz: mono mix per block and one detector
// block each; the figure is the time of the whole pass.
void BM_OnsetDetection60sStereo (benchmark::State& state)
{
    constexpr int numSamples = 60 * 44100, blockSize = 512;
    const auto left = makeNoise (numSamples, 3);
    const auto right = makeNoise (numSamples, 4);
    std::vector<float> block ((size_t) blockSize);

    for (auto _ : state)
    {
        Dravo::OnsetDetector detector (
            Dravo::OnsetDetector::rectifiedComplexDomain, 44100.0, blockSize, 0.7, 0.5, 0.16, 0.09);
        int onsets = 0;

        for (int p = 0; p + blockSize < numSamples; p += blockSize)
        {
            for (int i = 0; i < blockSize; ++i)
                block[(size_t) i] = (float) left[(size_t) (p + i)] * 0.5f + (float) right[(size_t) (p + i)] * 0.5f;

            onsets += detector.processBlock (block.data(), blockSize) ? 1 : 0;
        }

        benchmark::DoNotOptimize (onsets);
    }

    setPerItem (state, 1, "s/pass");
}
} // namespace

BENCHMARK (BM_FourierRadix2MagnitudesAndPhases512);
BENCHMARK (BM_OnsetDetectorBlock);
BENCHMARK (BM_OnsetDetection60sStereo)->Unit (benchmark::kMillisecond);
