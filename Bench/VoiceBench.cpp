// Cost of one voice per second of audio at 44100 Hz, in blocks of 512: each interpolation at
// oversampling 1, 2 and 4, and the stretch mode. One iteration is one second of audio, so its CPU
// time in ms / 10 is the % of real time one voice takes. Run: kesmo_bench --benchmark_filter=Voice

#include "BenchVoiceRig.h"

namespace
{
using namespace BenchVoiceRig;

// A held note on a looped stereo tone; the envelopes sit in their sustain.
void runVoice (benchmark::State& state, int interpolation, int oversampling, bool stretch, bool unison)
{
    KESMO_PROGRAM program;
    KESMO_ZONE* zone = addLoopedTone (program);
    zone->pitch_mode = stretch ? 1 : 0;
    zone->unison_enable = unison ? 1 : 0;
    zone->unison_voices = 8;

    Rig rig (program, interpolation, oversampling);
    rig.render (2 * blocksPerSecond); // past the attack and the stretcher's start
    rig.measure (state);
}

void BM_Voice (benchmark::State& state)
{
    runVoice (state, (int) state.range (0), (int) state.range (1), false, false);
}

void BM_VoiceStretch (benchmark::State& state)
{
    runVoice (state, 0, (int) state.range (0), true, false);
}

void BM_VoiceUnison (benchmark::State& state)
{
    runVoice (state, 0, (int) state.range (0), false, true);
}

// Cost of a fresh note start (the trigger alone) at an output rate, oversampling 1, without unison and
// in resampling mode: a chord of many zones pays it once per zone inside one callback.
void BM_VoiceStart (benchmark::State& state)
{
    KESMO_PROGRAM program;
    addLoopedTone (program);
    KesmoVoice voice;
    const auto rate = (double) state.range (0);
    voice.prepareToPlay (rate, blockSize, 2, 1);

    for (auto _ : state)
    {
        voice.ampEnv.stage = KesmoVoice::stageIdle; // a voice from the free pool
        voice.trigger (&program, 0, 67, 100, 67, 100, false, 0.0f, 120.0f, 0, 0);
        benchmark::ClobberMemory();
    }
}
} // namespace

// Argument: output rate.
BENCHMARK (BM_VoiceStart)->Arg (44100)->Arg (192000);
// Arguments: interpolation (0 "Normal", 1 "High", 2 "Extreme"), oversampling.
BENCHMARK (BM_Voice)->ArgsProduct ({ { 0, 1, 2 }, { 1, 2, 4 } })->Unit (benchmark::kMillisecond);
// Argument: oversampling.
BENCHMARK (BM_VoiceStretch)->Arg (1)->Arg (2)->Arg (4)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_VoiceUnison)->Arg (1)->Arg (2)->Unit (benchmark::kMillisecond);
