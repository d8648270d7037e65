// Cost per stereo sample frame of the Dravo library's effects, on full-scale noise.
// Run: kesmo_bench --benchmark_filter=DravoEffect --benchmark_min_time=0.05

#include <benchmark/benchmark.h>

#include <juce_core/juce_core.h>
#include <dravo/dravo.h>

#include "BenchSignals.h"

#include <vector>

namespace
{
// Measures stereo effects one frame at a time. Each benchmark configures an effect and hands it to
// runEffect, which wraps its getSampleFrameStereo in a lambda; runFrames then calls that lambda
// for 512 frames per iteration. The effect is passed by reference and is not reset between blocks,
// so delay lines and feedback carry on through the whole run. Construction and setters lie outside
// the timed loop.
constexpr int blockSize = 512;

// Runs blocks of noise frames through process (double* left, double* right, in place).
template <typename Process>
void runFrames (benchmark::State& state, Process&& process)
{
    const auto input = BenchSignals::noise<double> (blockSize, 5);
    std::vector<double> left ((size_t) blockSize), right ((size_t) blockSize);

    for (auto _ : state)
    {
        for (int n = 0; n < blockSize; ++n)
        {
            // The right channel is the inverted left, so a sample of 0.25 enters as 0.25 and
            // -0.25. Fresh copies are needed because process overwrites them in place, while input
            // must stay the same for the next iteration.
            double l = input[(size_t) n], r = -input[(size_t) n];
            process (&l, &r);
            left[(size_t) n] = l;
            right[(size_t) n] = r;
        }

        // Both output blocks are marked as used; otherwise the compiler could drop the stores and,
        // for an effect it can see through, the work behind them.
        benchmark::DoNotOptimize (left.data());
        benchmark::DoNotOptimize (right.data());
        benchmark::ClobberMemory();
    }

    // One item is a stereo frame, so the figure covers both channels together.
    BenchSignals::setPerItem (state, blockSize, "ns/frame");
}

// Works with a class that has getSampleFrameStereo taking two double pointers and writing its
// result back through them.
template <typename Effect>
void runEffect (benchmark::State& state, Effect& effect)
{
    runFrames (state, [&] (double* l, double* r) { effect.getSampleFrameStereo (l, r); });
}

void BM_DravoEffectDelayLineStereo (benchmark::State& state)
{
    Dravo::DelayLineStereo line (48000);
    // A delay of 22050 samples is half a second at 44.1 kHz, about 43 blocks of 512, and stays
    // below the 48000 given to the constructor.
    line.setDelayInSamples (22050);
    runEffect (state, line);
}

void BM_DravoEffectPingPongEcho (benchmark::State& state)
{
    Dravo::PingPongEcho echo (4 * 44100);
    // With a feedback factor below 1 the echoes die away although noise keeps coming in: after
    // five passes 0.6 leaves about 0.08 of the level, before the two filters take their share.
    echo.setFeedbackFactor (0.6);
    echo.setHighpassCutoff (200.0);
    echo.setLowpassCutoff (6000.0);
    runEffect (state, echo);
}
} // namespace

BENCHMARK (BM_DravoEffectDelayLineStereo);
BENCHMARK (BM_DravoEffectPingPongEcho);

namespace
{
void BM_DravoEffectReverb (benchmark::State& state)
{
    Dravo::Reverb reverb (16 * 8192);
    reverb.setMidReverbTime (2.0);
    runEffect (state, reverb);
}
} // namespace

BENCHMARK (BM_DravoEffectReverb);

namespace
{
void BM_DravoEffectVibrato (benchmark::State& state)
{
    Dravo::Vibrato vibrato (4096);
    vibrato.setDepth (2.0);
    runEffect (state, vibrato);
}

void BM_DravoEffectChorus (benchmark::State& state)
{
    Dravo::Chorus chorus (4096);
    runEffect (state, chorus);
}

void BM_DravoEffectFlanger (benchmark::State& state)
{
    Dravo::Flanger flanger;
    flanger.setDepth (12.0);
    runEffect (state, flanger);
}

void BM_DravoEffectPhaser (benchmark::State& state)
{
    Dravo::Phaser phaser;
    phaser.setDepth (24.0);
    phaser.setFeedbackFactor (0.5);
    runEffect (state, phaser);
}

void BM_DravoEffectWahWah (benchmark::State& state)
{
    Dravo::WahWah wah;
    wah.setDepth (24.0);
    runEffect (state, wah);
}
} // namespace

BENCHMARK (BM_DravoEffectVibrato);
BENCHMARK (BM_DravoEffectChorus);
BENCHMARK (BM_DravoEffectFlanger);
BENCHMARK (BM_DravoEffectPhaser);
BENCHMARK (BM_DravoEffectWahWah);

namespace
{
void BM_DravoEffectFrequencyShifterStereo (benchmark::State& state)
{
    Dravo::FrequencyShifterStereo shifter;
    shifter.setFrequencyShift (100.0);
    runEffect (state, shifter);
}

void BM_DravoEffectCompressor (benchmark::State& state)
{
    Dravo::Compressor compressor (512);
    // Noise peaks near 0 dB, some 20 dB above this threshold, so gain reduction is really at work:
    // at ratio 4 an excess of 20 dB shrinks to 20 / 4 = 5 dB.
    compressor.setThreshold (-20.0);
    compressor.setRatio (4.0);
    compressor.setLookAheadTime (5.0);
    runEffect (state, compressor);
}

void BM_DravoEffectStereoPan (benchmark::State& state)
{
    Dravo::StereoPan pan;
    pan.setPan (0.3);
    runEffect (state, pan);
}

void BM_DravoEffectStereoWidth (benchmark::State& state)
{
    Dravo::StereoWidth width;
    width.setWidth (1.5);
    runEffect (state, width);
}

void BM_DravoEffectCombStereoizer (benchmark::State& state)
{
    Dravo::CombStereoizer stereoizer;
    runEffect (state, stereoizer);
}

void BM_DravoEffectCombResonatorStereo (benchmark::State& state)
{
    Dravo::CombResonatorStereo resonator;
    resonator.setFrequency (220.0);
    runEffect (state, resonator);
}

// The shaper at the oversampling factor given as the argument.
void BM_DravoEffectWaveShaper (benchmark::State& state)
{
    Dravo::WaveShaper shaper;
    // The factor is 1 or 4, from the Arg calls at the registration, so the two runs show what
    // oversampling adds to the shaper's cost.
    shaper.setOversampling ((int) state.range (0));
    shaper.setQuinticSlopeAtZero (2.0);
    runEffect (state, shaper);
}

void BM_DravoEffectBitCrusher (benchmark::State& state)
{
    Dravo::BitCrusher crusher;
    // A step of 1/128 divides the range from -1 to 1 into 256 steps.
    crusher.setQuantizationInterval (1.0 / 128.0);
    crusher.setDecimation (4);
    runEffect (state, crusher);
}
} // namespace

BENCHMARK (BM_DravoEffectFrequencyShifterStereo);
BENCHMARK (BM_DravoEffectCompressor);
BENCHMARK (BM_DravoEffectStereoPan);
BENCHMARK (BM_DravoEffectStereoWidth);
BENCHMARK (BM_DravoEffectCombStereoizer);
BENCHMARK (BM_DravoEffectCombResonatorStereo);
BENCHMARK (BM_DravoEffectWaveShaper)->Arg (1)->Arg (4);
BENCHMARK (BM_DravoEffectBitCrusher);
