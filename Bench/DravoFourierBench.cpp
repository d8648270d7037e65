// Cost of the in-house Fourier transforms and of onset detection. The transforms are timed as one
// forward plus one inverse real transform per block, against KISS FFT (single precision) and a plain
// direct DFT (N up to 4096).
// Run: kesmo_bench --benchmark_filter='Fourier|Onset' --benchmark_min_time=0.05

#include <benchmark/benchmark.h>

#include <juce_core/juce_core.h>
#include <dravo/dravo.h>

#include "BenchSignals.h"

#include <cmath>
#include <vector>

#if KESMO_BENCH_KISSFFT
#include <kiss_fftr.h>
#endif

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

// Forward and inverse real transform of one block of N samples.
template <typename T, typename Transformer>
void runRoundTrip (benchmark::State& state, Transformer& transformer)
{
    const int n = (int) state.range (0);
    transformer.setBlockSize (n);
    const auto input = BenchSignals::noise<T> (n, 5);
    std::vector<T> spectrum ((size_t) n), output ((size_t) n);

    for (auto _ : state)
    {
        transformer.transformRealSignal (input.data(), spectrum.data());
        transformer.transformSymmetricSpectrum (spectrum.data(), output.data());
        benchmark::DoNotOptimize (output.data());
        benchmark::ClobberMemory();
    }

    setPerItem (state, 1, "s/block");
}

void BM_FourierFloatRoundTrip (benchmark::State& state)
{
    Dravo::FourierTransformerFloat transformer;
    runRoundTrip<float> (state, transformer);
}

void BM_FourierDoubleRoundTrip (benchmark::State& state)
{
    Dravo::FourierTransformerDouble transformer;
    runRoundTrip<double> (state, transformer);
}

void BM_FourierRadix2RoundTrip (benchmark::State& state)
{
    Dravo::FourierTransformerRadix2 transformer;
    runRoundTrip<double> (state, transformer);
}

#if KESMO_BENCH_KISSFFT
void BM_FourierKissFFTRoundTrip (benchmark::State& state)
{
    const int n = (int) state.range (0);
    kiss_fftr_cfg forward = kiss_fftr_alloc (n, 0, nullptr, nullptr);
    kiss_fftr_cfg inverse = kiss_fftr_alloc (n, 1, nullptr, nullptr);
    const auto input = BenchSignals::noise<float> (n, 5);
    std::vector<kiss_fft_cpx> spectrum ((size_t) n / 2 + 1);
    std::vector<float> output ((size_t) n);

    for (auto _ : state)
    {
        kiss_fftr (forward, input.data(), spectrum.data());
        kiss_fftri (inverse, spectrum.data(), output.data());
        benchmark::DoNotOptimize (output.data());
        benchmark::ClobberMemory();
    }

    kiss_fftr_free (forward);
    kiss_fftr_free (inverse);
    setPerItem (state, 1, "s/block");
}
#endif

// The plain direct DFT of a real block and its inverse, with one cosine and sine table of N entries.
void BM_FourierDirectDFTRoundTrip (benchmark::State& state)
{
    const int n = (int) state.range (0);
    const auto input = BenchSignals::noise<double> (n, 5);
    std::vector<double> cosines ((size_t) n), sines ((size_t) n), re ((size_t) n / 2 + 1), im ((size_t) n / 2 + 1),
        output ((size_t) n);

    for (int i = 0; i < n; ++i)
    {
        cosines[(size_t) i] = std::cos (2.0 * juce::MathConstants<double>::pi * i / n);
        sines[(size_t) i] = std::sin (2.0 * juce::MathConstants<double>::pi * i / n);
    }

    for (auto _ : state)
    {
        for (int k = 0; k <= n / 2; ++k)
        {
            double sumRe = 0.0, sumIm = 0.0;

            for (int j = 0, index = 0; j < n; ++j, index = (index + k) & (n - 1))
            {
                sumRe += input[(size_t) j] * cosines[(size_t) index];
                sumIm -= input[(size_t) j] * sines[(size_t) index];
            }

            re[(size_t) k] = sumRe;
            im[(size_t) k] = sumIm;
        }

        for (int j = 0; j < n; ++j)
        {
            double sum = re[0] + ((j & 1) != 0 ? -re[(size_t) n / 2] : re[(size_t) n / 2]);

            for (int k = 1, index = j; k < n / 2; ++k, index = (index + j) & (n - 1))
                sum += 2.0 * (re[(size_t) k] * cosines[(size_t) index] - im[(size_t) k] * sines[(size_t) index]);

            output[(size_t) j] = sum / n;
        }

        benchmark::DoNotOptimize (output.data());
        benchmark::ClobberMemory();
    }

    setPerItem (state, 1, "s/block");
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
BENCHMARK (BM_FourierFloatRoundTrip)->RangeMultiplier (4)->Range (256, 65536);
BENCHMARK (BM_FourierDoubleRoundTrip)->RangeMultiplier (4)->Range (256, 65536);
BENCHMARK (BM_FourierRadix2RoundTrip)->RangeMultiplier (4)->Range (256, 65536);
#if KESMO_BENCH_KISSFFT
BENCHMARK (BM_FourierKissFFTRoundTrip)->RangeMultiplier (4)->Range (256, 65536);
#endif
BENCHMARK (BM_FourierDirectDFTRoundTrip)->RangeMultiplier (4)->Range (256, 4096)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_OnsetDetectorBlock);
BENCHMARK (BM_OnsetDetection60sStereo)->Unit (benchmark::kMillisecond);
