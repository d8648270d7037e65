// Cost of the whole audio callback with all 72 voices sounding: 72 looped stereo zones layered on one
// key, each at its own pitch (roots spread over two octaves), with chorus, delay and reverb sends, at
// 44100 Hz in blocks of 512, for each interpolation and oversampling factor. One iteration is one
// block. BM_EngineAllVoicesFiltered plays the same passage (interpolation "Normal") with both filters
// and both LFOs of every voice at work, each LFO on a filter, so every frame recomputes both filters.
// Counters:
//   rt_factor        CPU time of a block / its duration (below 1 keeps up with real time)
//   s_per_voice_s    CPU seconds spent per voice per second of audio
// Run: kesmo_bench --benchmark_filter=Engine
//
// BM_ResampleZone converts 60 s of stereo audio at 44100 Hz to 48000 Hz and to 22050 Hz, as the sample
// editor's "resample" does: the audio callback stays paused for the whole conversion, so the time of
// one iteration is how long the instrument falls silent. Counter: frames_per_s, source frames
// converted per second of wall time.
// Run: kesmo_bench --benchmark_filter=ResampleZone

#include <benchmark/benchmark.h>

#include "BenchQuietOutput.h"
#include "Kesmo.h"
#include "KesmoSampleEdit.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <unistd.h>

namespace
{
constexpr double sampleRate = 44100.0;
constexpr int blockSize = 512;

/** JUCE and a private home for the processor's data directory, made once per process. */
void initialiseOnce()
{
    static const bool done = []
    {
        const auto home = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("kesmo-bench-home");
        home.createDirectory();
        ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
        return true;
    }();

    // Never shut down: JUCE's own shutdown would run among the other static destructors at exit,
    // in no defined order.
    static const bool juceStarted = []
    {
        juce::initialiseJuce_GUI();
        return true;
    }();

    juce::ignoreUnused (done, juceStarted);
}

/** Sets a modulation slot's destination as the zone parameter setter does. */
void setDestination (float& value, int32_t& index, float (&mask)[KESMO_ZONE::numModSlots], int destination)
{
    value = ((float) destination + 0.5f) / 14.0f;
    KESMO_ZONE::derive_mod_destination (value, index, mask);
}

/** Both filters on (Lowpass with drive, then Bandpass 1) and both LFOs modulating them, so that every
    voice recomputes both filters' coefficients at every frame: the dearest use of the filters. */
void modulateFilters (KESMO_ZONE& zone, int z)
{
    zone.flt1_type = 1;
    zone.flt2_type = 3;
    zone.flt1_cut_frq = { 0.3f + 0.005f * (float) z, 0.0f };
    zone.flt2_cut_frq = { 0.4f, 0.0f };
    zone.flt1_res_amt = zone.flt2_res_amt = { 0.5f, 0.0f };
    zone.flt1_drv_amt = { 0.3f, 0.0f };
    setDestination (zone.mod_lfo1_dest, zone.mod_lfo1_dest_index, zone.mod_lfo1_dest_mask, 3);
    setDestination (zone.mod_lfo2_dest, zone.mod_lfo2_dest_index, zone.mod_lfo2_dest_mask, 7);
    zone.mod_lfo1_amt = { 0.8f, 0.0f };
    zone.mod_lfo2_amt = { 0.7f, 0.0f };
    zone.mod_lfo2_type = 1;
}

std::unique_ptr<Kesmo> makeDensePassage (int interpolation, int oversampling, bool modulated = false)
{
    initialiseOnce();
    const QuietStandardOutput quiet;

    auto kesmo = std::make_unique<Kesmo>();
    kesmo->setInterpolationMode (interpolation);
    kesmo->setOversamplingFactor (oversampling);
    kesmo->setRateAndBufferSizeDetails (sampleRate, blockSize);
    kesmo->prepareToPlay (sampleRate, blockSize);

    // The polyphony parameter stops at 64; the pool holds 72, and here all of them sound.
    kesmo->polyphony = Kesmo::numVoices;

    auto& program = *kesmo->getCurrentProgramObject();
    constexpr int frames = 44100;

    for (int z = 0; z < Kesmo::numVoices; ++z)
    {
        auto& zone = *program.add_zone();
        zone.alloc_wave (2, frames, false);

        for (int i = 0; i < frames; ++i)
        {
            const double t = (double) i / frames;
            zone.ppwavedata[0][KESMO_ZONE::guardSamples + i] = 0.1f * (float) std::sin (2.0 * M_PI * 220.0 * t);
            zone.ppwavedata[1][KESMO_ZONE::guardSamples + i] = 0.1f * (float) std::sin (2.0 * M_PI * 331.0 * t);
        }

        zone.loop_mode = 1;
        zone.loop_start = 0;
        zone.loop_end = frames;
        zone.midi_root_key = 48 + z % 24; // every voice reads the wave at its own rate
        zone.midi_fine_tune = z % 7 - 3;
        zone.efx_chr_lev.value = 0.2f;
        zone.efx_del_lev.value = 0.1f;
        zone.efx_rev_lev.value = 0.3f;

        if (modulated)
            modulateFilters (zone, z);
    }

    juce::AudioBuffer<float> buffer (kesmo->getTotalNumOutputChannels(), blockSize);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);

    // Into the sustain, past every attack.
    for (int b = 0; b < 40; ++b)
    {
        kesmo->processBlock (buffer, midi);
        midi.clear();
    }

    return kesmo;
}

void runAllVoices (benchmark::State& state, int interpolation, int oversampling, bool modulated)
{
    auto kesmo = makeDensePassage (interpolation, oversampling, modulated);

    juce::AudioBuffer<float> buffer (kesmo->getTotalNumOutputChannels(), blockSize);
    juce::MidiBuffer midi;

    for (auto _ : state)
    {
        kesmo->processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    if (kesmo->getNumPlayingVoices (false) != Kesmo::numVoices)
        state.SkipWithError ("not every voice was sounding");

    const double blockSeconds = blockSize / sampleRate;
    using Counter = benchmark::Counter;
    state.counters["rt_factor"] = Counter (blockSeconds, Counter::kIsIterationInvariantRate | Counter::kInvert);
    state.counters["s_per_voice_s"] =
        Counter (blockSeconds * Kesmo::numVoices, Counter::kIsIterationInvariantRate | Counter::kInvert);

    const QuietStandardOutput quiet;
    kesmo.reset();
}

void BM_EngineAllVoices (benchmark::State& state)
{
    runAllVoices (state, (int) state.range (0), (int) state.range (1), false);
}

// The same passage with both filters and both LFOs of every voice at work.
void BM_EngineAllVoicesFiltered (benchmark::State& state)
{
    runAllVoices (state, 0, (int) state.range (0), true);
}

void BM_ResampleZone (benchmark::State& state)
{
    constexpr int frames = 60 * 44100;

    initialiseOnce();
    std::unique_ptr<Kesmo> kesmo;

    {
        const QuietStandardOutput quiet;
        kesmo = std::make_unique<Kesmo>();
    }

    auto& zone = *kesmo->programs[0].add_zone();
    zone.alloc_wave (2, frames, false);
    zone.sample_rate = 44100;

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < frames; ++i)
            zone.ppwavedata[c][KESMO_ZONE::guardSamples + i] =
                (float) (0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * (220.0 + 110.0 * c) * i / 44100.0));

    for (auto _ : state)
    {
        ActionResampleZone action (kesmo.get(), 0, 0, (double) state.range (0));

        if (! action.perform())
            state.SkipWithError ("the conversion was refused");

        state.PauseTiming();
        action.undo();
        state.ResumeTiming();
    }

    state.counters["frames_per_s"] =
        benchmark::Counter ((double) frames * (double) state.iterations(), benchmark::Counter::kIsRate);

    const QuietStandardOutput quiet;
    kesmo.reset();
}
} // namespace

BENCHMARK (BM_ResampleZone)->ArgNames ({ "rate" })->Arg (48000)->Arg (22050)->Unit (benchmark::kMillisecond);

BENCHMARK (BM_EngineAllVoices)
    ->ArgNames ({ "interpolation", "oversampling" })
    ->ArgsProduct ({ { 0, 1, 2 }, { 1, 2, 4 } })
    ->Unit (benchmark::kMicrosecond);

BENCHMARK (BM_EngineAllVoicesFiltered)
    ->ArgNames ({ "oversampling" })
    ->Arg (1)
    ->Arg (2)
    ->Arg (4)
    ->Unit (benchmark::kMicrosecond);
