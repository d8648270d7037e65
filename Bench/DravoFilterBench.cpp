// Cost per sample of the Dravo library's small filters, on full-scale noise and on a decaying tail
// (an impulse of 1e-300 followed by silence: the state runs through denormal numbers there).
// Run: kesmo_bench --benchmark_filter=Dravo --benchmark_min_time=0.05

#include <benchmark/benchmark.h>

#include <juce_core/juce_core.h>
#include <dravo/dravo.h>

#include <vector>

namespace
{
// Compares small filters on two inputs, noise and a tiny impulse that dies away. Each benchmark
// configures one filter, or a chain of them, and gives runFilter two lambdas, one to clear the
// state and one to process a sample. Benchmark argument 0 selects the signal, which makeInput
// turns into a block of 512 samples and which also decides whether the state is cleared before
// each block. Stereo classes go through runStereo so that they fit the same one-in, one-out call.
constexpr int blockSize = 512;

// The values travel as benchmark arguments and come back through state.range (0), so they also
// appear in the names of the runs.
enum Signal
{
    noiseSignal = 0,
    tailSignal = 1
};

// The block starts out as zeros, so the tail signal needs just its first sample set. The fixed
// seed gives every benchmark here the same noise.
std::vector<double> makeInput (int signal)
{
    std::vector<double> out ((size_t) blockSize, 0.0);
    juce::Random random (3);

    // The else belongs to this if, since the for loop is a complete statement of its own.
    if (signal == noiseSignal)
        for (auto& x : out)
            x = random.nextDouble() * 2.0 - 1.0;
    else
        out[0] = 1e-300;

    return out;
}

// Runs blocks through process (one double in, one out); the tail variant restarts the filter with
// reset before each block so that every block decays from the tiny impulse.
template <typename Reset, typename Process>
void runFilter (benchmark::State& state, Reset&& reset, Process&& process)
{
    // Built once before timing starts, so making the noise costs the measurement nothing.
    const auto input = makeInput ((int) state.range (0));
    std::vector<double> output ((size_t) blockSize);

    for (auto _ : state)
    {
        // Noise runs keep their state from block to block. In tail runs the reset sits inside the
        // timed loop, so its cost is part of the figure, spread over 512 samples.
        if (state.range (0) == tailSignal)
            reset();

        for (int n = 0; n < blockSize; ++n)
            output[(size_t) n] = process (input[(size_t) n]);

        // The output block counts as read and memory as changed after each iteration, which stops
        // the compiler from leaving out the stores.
        benchmark::DoNotOptimize (output.data());
        benchmark::ClobberMemory();
    }

    state.SetLabel (state.range (0) == tailSignal ? "decaying tail" : "noise");
    // The rate flag divides the sample count by the elapsed time and the invert flag turns that
    // into time per sample: 1000 iterations make 512000 samples, and if they take 5.12 ms the
    // result is 10 ns.
    state.counters["ns/sample"] = benchmark::Counter ((double) state.iterations() * blockSize,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Feeds x and -x and returns the sum of both outputs, so neither channel's result goes unused. A
// linear filter that treats both channels alike gives a sum near zero, so the value is no measure
// of the filter's response. One call counts as one sample in runFilter, which makes the figure a
// cost per stereo frame.
template <typename Stereo>
double runStereo (Stereo& filter, double x)
{
    double left = x, right = -x;
    filter.getSampleFrameStereo (&left, &right);
    return left + right;
}

void BM_DravoBiquadMonoDF1 (benchmark::State& state)
{
    Dravo::BiquadMonoDF1 stage;
    // These numbers fit a form that adds its feedback terms. The gain at DC is then (0.02 + 0.04 +
    // 0.02) / (1 - 1.56 + 0.64) = 0.08 / 0.08 = 1, and the poles have a radius of sqrt (0.64) =
    // 0.8. An impulse of 1e-300 thus drops below the smallest normal double, about 2.2e-308,
    // within some 80 samples, well inside the block.
    stage.setCoefficients (0.02, 0.04, 0.02, 1.56, -0.64);
    runFilter (
        state, [&] { stage.reset(); }, [&] (double x) { return stage.getSample (x); });
}

void BM_DravoBiquadStereoDF1 (benchmark::State& state)
{
    Dravo::BiquadStereoDF1 stage;
    // The same coefficients as in the mono benchmark, so a difference in time comes from the
    // second channel and the implementation, not from the response.
    stage.setCoefficients (0.02, 0.04, 0.02, 1.56, -0.64);
    runFilter (
        state, [&] { stage.reset(); }, [&] (double x) { return runStereo (stage, x); });
}

void BM_DravoBiquadStereoDF2 (benchmark::State& state)
{
    Dravo::BiquadStereoDF2 stage;
    // Coefficients again match the DF1 benchmarks, which leaves the filter structure as the thing
    // compared.
    stage.setCoefficients (0.02, 0.04, 0.02, 1.56, -0.64);
    runFilter (
        state, [&] { stage.reset(); }, [&] (double x) { return runStereo (stage, x); });
}

void BM_DravoOnePoleFilter (benchmark::State& state)
{
    Dravo::OnePoleFilter filter;
    filter.setMode (Dravo::OnePoleFilter::LOWSHELV_BILINEAR);
    filter.setCutoff (500.0);
    filter.setShelvingGain (2.0);
    runFilter (
        state, [&] { filter.reset(); }, [&] (double x) { return filter.getSample (x); });
}

void BM_DravoOnePoleFilterStereo (benchmark::State& state)
{
    Dravo::OnePoleFilterStereo filter;
    filter.setMode (Dravo::OnePoleFilterStereo::LOWPASS);
    filter.setCutoff (500.0);
    runFilter (
        state, [&] { filter.resetBuffers(); }, [&] (double x) { return runStereo (filter, x); });
}

void BM_DravoTwoPoleFilter (benchmark::State& state)
{
    Dravo::TwoPoleFilter filter;
    filter.setParameters (Dravo::TwoPoleFilter::PEAK, 1000.0, 6.0, 1.0);
    runFilter (
        state, [&] { filter.reset(); }, [&] (double x) { return runStereo (filter, x); });
}

void BM_DravoEqualizer8Bands (benchmark::State& state)
{
    Dravo::Equalizer eq;

    // Centres lie 1.25 octaves apart, starting at 60, 142.7 and 339.4 Hz, and the gain alternates
    // between 4 and -4, so no band is left at zero gain.
    for (int band = 0; band < 8; ++band)
        eq.addBand (Dravo::TwoPoleFilter::PEAK, 60.0 * std::pow (2.0, band * 1.25), band % 2 == 0 ? 4.0 : -4.0, 1.0);

    runFilter (
        state, [&] { eq.reset(); }, [&] (double x) { return runStereo (eq, x); });
}
void BM_DravoCombFilter (benchmark::State& state)
{
    Dravo::CombFilter comb (65536);
    // At 44.1 kHz half a period of this frequency is 100.3 samples. It is deliberately not a whole
    // number, so a delay of that length falls between two samples.
    comb.setFrequency (0.5 * 44100.0 / 100.3);
    // No feedback: the tail only passes through, so the buffer is not cleared between blocks.
    runFilter (
        state, [] {}, [&] (double x) { return comb.getSample (x); });
}

void BM_DravoAllpassChain24 (benchmark::State& state)
{
    Dravo::AllpassChain chain;
    chain.setMode (2, false);
    chain.setFrequency (1000.0);
    // The time per sample covers the whole chain of 24 stages, not one stage.
    chain.setNumStages (24);
    runFilter (
        state, [&] { chain.reset(); }, [&] (double x) { return chain.getSample (x); });
}

void BM_DravoDampingFilter (benchmark::State& state)
{
    Dravo::DampingFilter filter;
    runFilter (
        state, [&] { filter.reset(); }, [&] (double x) { return filter.getSample (x); });
}

void BM_DravoWhiteToPinkFilter (benchmark::State& state)
{
    Dravo::WhiteToPinkFilter filter;
    runFilter (
        state, [&] { filter.reset(); }, [&] (double x) { return filter.getSample (x); });
}

void BM_DravoEllipticSubBandFilterDirectForm (benchmark::State& state)
{
    // Runs with the settings its constructor leaves, as do the damping and pink filters above.
    Dravo::EllipticSubBandFilterDirectForm filter;
    runFilter (
        state, [&] { filter.reset(); }, [&] (double x) { return filter.getSample (x); });
}

void BM_DravoCookbookFilter5Stages (benchmark::State& state)
{
    Dravo::CookbookFilter filter;
    filter.setMode (Dravo::CookbookFilter::PEAK);
    filter.setGain (6.0);
    // One sample passes through five stages, so divide the figure by five for a rough cost per
    // stage.
    filter.setNumStages (5);
    runFilter (
        state, [&] { filter.resetBuffers(); }, [&] (double x) { return filter.getSample (x); });
}

void BM_DravoLowpassHighpassStereo (benchmark::State& state)
{
    Dravo::LowpassHighpassStereo filter;
    filter.setHpfCutoff (50.0);
    runFilter (
        state, [&] { filter.resetBuffers(); }, [&] (double x) { return runStereo (filter, x); });
}

void BM_DravoSmallFilters (benchmark::State& state)
{
    // The small filters one after the other, as one cost per sample.
    Dravo::TwoPoleBandpass bandpass;
    Dravo::LowpassHighpass lowHigh;
    Dravo::LpfHpfApf lowHighAll;
    Dravo::ToneControl tone;
    Dravo::LeakyIntegrator leaky;
    bandpass.setHpfCutoff (100.0);
    lowHighAll.setAllpassFrequency (1000.0f);
    tone.setLowGain (3.0);
    tone.setHighGain (-3.0);
    runFilter (
        state,
        [&]
        {
            // All five filters hold state and are cleared together; a leftover in one of them
            // would run into those after it and disturb the next block's tail.
            bandpass.resetBuffers();
            lowHigh.resetBuffers();
            lowHighAll.resetBuffers();
            tone.resetBuffers();
            leaky.reset();
        },
        [&] (double x) {
            // The innermost call runs first: bandpass, lowHigh, lowHighAll, tone, then leaky. Each
            // needs the result of the one before, so the five cannot overlap freely within a
            // sample.
            return leaky.getSample (tone.getSample (lowHighAll.getSample (lowHigh.getSample (bandpass.getSample (x)))));
        });
}

void BM_DravoDirectFormFilter8 (benchmark::State& state)
{
    Dravo::EllipticSubBandFilter stages;
    // Four second-order sections multiply out to order 4 * 2 = 8, which takes nine coefficients,
    // from index 0 to 8, in each array.
    double b[9], a[9];
    Dravo::biquadCascadeToDirectForm (
        4, stages.getB0(), stages.getB1(), stages.getB2(), stages.getA1(), stages.getA2(), b, a);
    // The order 8 here, the 8 in setCoefficients and the array size of 9 belong together; change
    // them along with the section count of 4.
    Dravo::DirectFormFilter filter (8);
    filter.setCoefficients (b, a, 8);
    runFilter (
        state, [&] { filter.reset(); }, [&] (double x) { return filter.getSample (x); });
}
void BM_DravoFourPoleTwoStages (benchmark::State& state)
{
    Dravo::FourPoleFilter filter;
    filter.useTwoStages (true);
    filter.setMode (2);
    filter.setQ (4.0);
    runFilter (
        state, [&] { filter.reset(); }, [&] (double x) { return filter.getSample (x); });
}

// Argument 1: mode 1 (the ladder section) or mode 3 (a four-pole lowpass with two stages).
void BM_DravoMultiMode (benchmark::State& state)
{
    Dravo::MultiModeFilter filter;
    // The mode comes from the second benchmark argument, so each registration has to supply two
    // values through Args.
    filter.setMode ((int) state.range (1));
    filter.useTwoStages (true);
    filter.setResonance (80.0, true);
    runFilter (
        state, [&] { filter.resetBuffers(); }, [&] (double x) { return runStereo (filter, x); });
}

void BM_DravoLadder (benchmark::State& state)
{
    Dravo::LadderFilter filter;
    // The same resonance call as in BM_DravoMultiMode, so this run can be set beside that
    // benchmark's mode 1.
    filter.setResonance (80.0, true);
    runFilter (
        state, [&] { filter.reset(); }, [&] (double x) { return runStereo (filter, x); });
}

void BM_DravoTeeBee (benchmark::State& state)
{
    Dravo::TeeBeeFilter filter;
    filter.setResonance (80.0);
    runFilter (
        state, [&] { filter.reset(); }, [&] (double x) { return filter.getSample (x); });
}

void BM_DravoVowelFilter (benchmark::State& state)
{
    Dravo::VowelFilterStereo filter;
    runFilter (
        state, [&] { filter.resetBuffers(); }, [&] (double x) { return runStereo (filter, x); });
}

void BM_DravoCombResonator (benchmark::State& state)
{
    Dravo::CombResonator filter (4096);
    // At 44.1 kHz one period of 441 Hz is exactly 100 samples, well within the 4096 given to the
    // constructor.
    filter.setFrequency (441.0);
    runFilter (
        state, [&] { filter.clearBuffer(); }, [&] (double x) { return filter.getSample (x); });
}
} // namespace

// Each Arg adds a run of its own, so this line and those like it below time the filter once on
// noise and once on the tail.
BENCHMARK (BM_DravoBiquadMonoDF1)->Arg (noiseSignal)->Arg (tailSignal);
BENCHMARK (BM_DravoBiquadStereoDF1)->Arg (noiseSignal)->Arg (tailSignal);
BENCHMARK (BM_DravoBiquadStereoDF2)->Arg (noiseSignal)->Arg (tailSignal);
BENCHMARK (BM_DravoOnePoleFilter)->Arg (noiseSignal)->Arg (tailSignal);
BENCHMARK (BM_DravoOnePoleFilterStereo)->Arg (noiseSignal)->Arg (tailSignal);
BENCHMARK (BM_DravoTwoPoleFilter)->Arg (noiseSignal)->Arg (tailSignal);
BENCHMARK (BM_DravoEqualizer8Bands)->Arg (noiseSignal)->Arg (tailSignal);
BENCHMARK (BM_DravoCombFilter)->Arg (noiseSignal)->Arg (tailSignal);
BENCHMARK (BM_DravoAllpassChain24)->Arg (noiseSignal)->Arg (tailSignal);
BENCHMARK (BM_DravoDampingFilter)->Arg (noiseSignal)->Arg (tailSignal);
BENCHMARK (BM_DravoWhiteToPinkFilter)->Arg (noiseSignal)->Arg (tailSignal);
BENCHMARK (BM_DravoEllipticSubBandFilterDirectForm)->Arg (noiseSignal)->Arg (tailSignal);
BENCHMARK (BM_DravoCookbookFilter5Stages)->Arg (noiseSignal)->Arg (tailSignal);
BENCHMARK (BM_DravoLowpassHighpassStereo)->Arg (noiseSignal)->Arg (tailSignal);
BENCHMARK (BM_DravoSmallFilters)->Arg (noiseSignal)->Arg (tailSignal);
BENCHMARK (BM_DravoDirectFormFilter8)->Arg (noiseSignal)->Arg (tailSignal);
BENCHMARK (BM_DravoFourPoleTwoStages)->Arg (noiseSignal)->Arg (tailSignal);
// The four pairs cover both signals in both modes; the first value is the signal and the second
// the mode.
BENCHMARK (BM_DravoMultiMode)
    ->Args ({ noiseSignal, 1 })
    ->Args ({ noiseSignal, 3 })
    ->Args ({ tailSignal, 1 })
    ->Args ({ tailSignal, 3 });
BENCHMARK (BM_DravoLadder)->Arg (noiseSignal)->Arg (tailSignal);
BENCHMARK (BM_DravoTeeBee)->Arg (noiseSignal)->Arg (tailSignal);
BENCHMARK (BM_DravoVowelFilter)->Arg (noiseSignal)->Arg (tailSignal);
BENCHMARK (BM_DravoCombResonator)->Arg (noiseSignal)->Arg (tailSignal);
