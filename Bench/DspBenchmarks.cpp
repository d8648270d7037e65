// Cost per output sample of the voice's innermost loops: the elliptic decimator at each factor and
// the three interpolation modes. Run: kesmo_bench --benchmark_min_time=0.05

#include <benchmark/benchmark.h>

#include <juce_core/juce_core.h>
#include <dravo/dravo.h>

#include "BenchSignals.h"
#include "KesmoHalfBandDecimator.h"
#include "KesmoInterpolator.h"

#include <cmath>
#include <vector>

namespace
{
constexpr int blockSize = 512; // output samples per iteration

// The elliptic benchmarks ask for the same length and seed 1 (the stereo ones for their left
// channel), so that their figures compare like with like.
std::vector<float> makeNoise (int numSamples, int seed)
{
    return BenchSignals::noise<float> (numSamples, seed);
}

// Elliptic decimation of one channel: factor inputs through the cascade per kept output.
void BM_EllipticDecimator (benchmark::State& state)
{
    const int factor = (int) state.range (0);
    Dravo::EllipticSubBandFilter filter;
    filter.setSubDivision (factor);
    // The filter works on the input side of the decimation, so it gets the higher rate: 176400 Hz
    // for a factor of 4.
    filter.setSampleRate (44100.0 * factor);

    const auto input = makeNoise (blockSize * factor, 1);
    std::vector<float> output ((size_t) blockSize);

    for (auto _ : state)
    {
        // The input is read from its start again in each iteration, while the filter keeps its
        // state, so only the first iteration begins from a fresh filter.
        const float* in = input.data();

        for (int n = 0; n < blockSize; ++n)
        {
            double y = 0.0;

            // The filter is recursive, so each input has to pass through it even though only the
            // last result is kept. With a factor of 3, inputs 0, 1 and 2 give output 0, and a
            // block reads 1536 inputs for 512 outputs.
            for (int k = 0; k < factor; ++k)
                y = filter.getSample (*in++);

            output[(size_t) n] = (float) y;
        }

        benchmark::DoNotOptimize (output.data());
        benchmark::ClobberMemory();
    }

    state.SetItemsProcessed (state.iterations() * blockSize);
    // kIsRate divides the count by the elapsed time and kInvert turns that into time per sample,
    // held in seconds: 512000 samples in 1 ms are 5.12e8 per second, inverted about 1.95e-9.
    state.counters["ns/sample"] = benchmark::Counter ((double) state.iterations() * blockSize,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Reads a long sample at a drifting fractional position, as a voice does at an arbitrary pitch.
template <typename Reader>
void runInterpolator (benchmark::State& state, Reader&& read)
{
    // The wave is padded by this many samples at both ends and data points past the first pad, so
    // a reader may reach that far before or after any index used here and stay inside the buffer.
    constexpr int guard = KesmoInterpolator::windowedSincHalfWidth;
    constexpr int numFrames = 8192;
    const auto wave = makeNoise (numFrames + 2 * guard, 2);
    const float* data = wave.data() + guard;
    std::vector<float> output ((size_t) blockSize);
    // A step of 8/7 moves the fraction on by a seventh per sample, so the reads run through seven
    // different fractional positions, apart from rounding, before they repeat.
    const double increment = 1.0 + 1.0 / 7.0;
    double position = 0.0;

    for (auto _ : state)
    {
        for (int n = 0; n < blockSize; ++n)
        {
            const int index = (int) position;
            const float fraction = (float) (position - index);
            output[(size_t) n] = read (data, index, fraction);

            position += increment;

            // Keeps the index within 0 to 8183. The amount taken off is a whole number, so the
            // fraction is unchanged: a position of 8184.5 becomes 8.5. The step is far smaller
            // than the jump back, so one subtraction is enough.
            if (position >= numFrames - 8)
                position -= numFrames - 16;
        }

        benchmark::DoNotOptimize (output.data());
        benchmark::ClobberMemory();
    }

    state.SetItemsProcessed (state.iterations() * blockSize);
    state.counters["ns/sample"] = benchmark::Counter ((double) state.iterations() * blockSize,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The read loop alone (the sample at the integer position), for the overhead of the loop above.
void BM_InterpolatorNone (benchmark::State& state)
{
    runInterpolator (state, [] (const float* data, int index, float) { return data[index]; });
}

void BM_InterpolatorPolynomial (benchmark::State& state)
{
    const int oversampling = (int) state.range (0);
    runInterpolator (state,
                     [oversampling] (const float* data, int index, float fraction)
                     { return KesmoInterpolator::workPolynomial (data, index, fraction, oversampling); });
}

void BM_InterpolatorSincTable (benchmark::State& state)
{
    KesmoInterpolator interpolator;
    runInterpolator (state,
                     [] (const float* data, int index, float fraction)
                     { return KesmoInterpolator::workSincTable (data, index, fraction); });
}

void BM_InterpolatorWindowedSinc (benchmark::State& state)
{
    // range 0: the playback ratio in percent; up to 100 the cutoff stays at the full band.
    const float ratio = (float) state.range (0) / 100.0f;
    // The ratio reaches only workWindowedSinc. The reading step in runInterpolator stays at 8/7,
    // so the runs at 100 and 150 visit the same positions and differ only in what the interpolator
    // does with the ratio.
    KesmoInterpolator interpolator;
    runInterpolator (state,
                     [&interpolator, ratio] (const float* data, int index, float fraction)
                     { return interpolator.workWindowedSinc (0.0f, index, fraction, data, ratio); });
}

void BM_HalfBandDecimator (benchmark::State& state)
{
    HalfBandDecimator decimator;
    const auto input = makeNoise (2 * blockSize, 3);
    std::vector<float> buffer (input);

    for (auto _ : state)
    {
        // The decimator overwrites its buffer, so the input is restored before each call. This
        // copy of 1024 floats is inside the timed region and part of the figure, which is per kept
        // output, 512 in a block.
        std::copy (input.begin(), input.end(), buffer.begin());
        decimator.process_in_place (buffer.data(), (int) buffer.size());
        benchmark::DoNotOptimize (buffer.data());
        benchmark::ClobberMemory();
    }

    state.SetItemsProcessed (state.iterations() * blockSize);
    state.counters["ns/sample"] = benchmark::Counter ((double) state.iterations() * blockSize,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
} // namespace

// The same through the block routine the voice render can call.
void BM_EllipticDecimatorBlock (benchmark::State& state)
{
    const int factor = (int) state.range (0);
    Dravo::EllipticSubBandFilter filter;
    filter.setSubDivision (factor);
    filter.setSampleRate (44100.0 * factor);

    const auto input = makeNoise (blockSize * factor, 1);
    std::vector<float> buffer (input);

    for (auto _ : state)
    {
        std::copy (input.begin(), input.end(), buffer.begin());
        // The count passed is that of the outputs; the buffer holds factor times as many inputs.
        // Unlike BM_EllipticDecimator, the figure includes the copy above.
        filter.decimateInPlace (buffer.data(), blockSize, factor);
        benchmark::DoNotOptimize (buffer.data());
        benchmark::ClobberMemory();
    }

    state.SetItemsProcessed (state.iterations() * blockSize);
    state.counters["ns/sample"] = benchmark::Counter ((double) state.iterations() * blockSize,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

namespace
{
// Both channels of a voice at once, through the given routine; the figure is per output sample and
// channel.
template <typename Decimate>
void runStereoDecimation (benchmark::State& state, int factor, Decimate&& decimate)
{
    // The two channels get different seeds, so left and right do not carry the same signal.
    const auto inputL = makeNoise (blockSize * factor, 1);
    const auto inputR = makeNoise (blockSize * factor, 4);
    std::vector<float> bufferL (inputL), bufferR (inputR);

    for (auto _ : state)
    {
        std::copy (inputL.begin(), inputL.end(), bufferL.begin());
        std::copy (inputR.begin(), inputR.end(), bufferR.begin());
        decimate (bufferL.data(), bufferR.data());
        benchmark::DoNotOptimize (bufferL.data());
        benchmark::DoNotOptimize (bufferR.data());
        benchmark::ClobberMemory();
    }

    // Both channels count, so a block is 1024 items and the figure can be set beside those of the
    // mono benchmarks.
    state.SetItemsProcessed (state.iterations() * blockSize * 2);
    state.counters["ns/sample"] = benchmark::Counter ((double) state.iterations() * blockSize * 2,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
} // namespace

void BM_EllipticDecimatorStereo (benchmark::State& state)
{
    const int factor = (int) state.range (0);
    // Each channel needs a filter of its own, because the filter state depends on the samples it
    // has seen. Both get the same settings, since one call with a single factor runs the pair.
    Dravo::EllipticSubBandFilter left, right;

    for (auto* filter : { &left, &right })
    {
        filter->setSubDivision (factor);
        filter->setSampleRate (44100.0 * factor);
    }

    runStereoDecimation (state,
                         factor,
                         [&] (float* l, float* r)
                         { Dravo::BiquadCascade::decimateStereoInPlace (left, right, l, r, blockSize, factor); });
}

// The same cascade as a polyphase FIR with its all-pole sections at the output rate (the voice's
// decimator).
void BM_PolyphaseDecimatorStereo (benchmark::State& state)
{
    const int factor = (int) state.range (0);
    // This filter processes no audio here. It only supplies the stages that design() works from;
    // the timed calls go to the decimator, a single object that handles both channels.
    Dravo::EllipticSubBandFilter stages;
    stages.setSubDivision (factor);
    Dravo::PolyphaseDecimator decimator;
    decimator.design (stages, factor);

    runStereoDecimation (state, factor, [&] (float* l, float* r) { decimator.processInPlace (l, r, blockSize); });
}

BENCHMARK (BM_EllipticDecimator)->Arg (2)->Arg (3)->Arg (4);
BENCHMARK (BM_EllipticDecimatorBlock)->Arg (2)->Arg (3)->Arg (4);
BENCHMARK (BM_EllipticDecimatorStereo)->Arg (2)->Arg (3)->Arg (4);
BENCHMARK (BM_PolyphaseDecimatorStereo)->Arg (2)->Arg (4);
BENCHMARK (BM_InterpolatorNone);
BENCHMARK (BM_InterpolatorPolynomial)->Arg (1)->Arg (2)->Arg (4);
BENCHMARK (BM_InterpolatorSincTable);
// The arguments are percentages: 100 becomes a ratio of 1.0 and 150 becomes 1.5.
BENCHMARK (BM_InterpolatorWindowedSinc)->Arg (100)->Arg (150);
BENCHMARK (BM_HalfBandDecimator);

// Defines main for the whole kesmo_bench program, including the benchmarks registered in the other
// files, so it may appear in only one of them.
BENCHMARK_MAIN();
