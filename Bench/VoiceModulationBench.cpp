// Cost of the voice's filters and LFOs: one voice per second of audio at 44100 Hz in blocks of 512,
// with interpolation "Normal", at oversampling 1, 2 and 4, in three set-ups:
//   0  no filter, no LFO (the plain voice, for reference)
//   1  both filters on (Lowpass, then Bandpass 1 in series), unmodulated: coefficients computed once
//   2  as 1, with LFO 1 on filter 1's frequency and LFO 2 on filter 2's resonance, so that both
//      filters recompute their coefficients at every frame, and the modulation envelope on the pitch
// One iteration is one second of audio: its CPU time in ms / 10 is the % of real time one voice takes.
// Run: kesmo_bench --benchmark_filter=VoiceModulation

#include "BenchVoiceRig.h"
#include "KesmoVoiceModulation.h"

namespace
{
using namespace BenchVoiceRig;

void setDestination (float& value, int32_t& index, float (&mask)[KESMO_ZONE::numModSlots], int destination)
{
    value = ((float) destination + 0.5f) / 14.0f;
    KESMO_ZONE::derive_mod_destination (value, index, mask);
}

void BM_VoiceModulation (benchmark::State& state)
{
    const int oversampling = (int) state.range (0);
    const int setUp = (int) state.range (1);

    KESMO_PROGRAM program;
    KESMO_ZONE* zone = addLoopedTone (program);

    if (setUp >= 1)
    {
        zone->flt1_type = KesmoVoiceModulation::filterLowpass;
        zone->flt2_type = KesmoVoiceModulation::filterBandpass1;
        zone->flt1_cut_frq = { 0.4f, 0.0f };
        zone->flt2_cut_frq = { 0.3f, 0.0f };
        zone->flt1_res_amt = zone->flt2_res_amt = { 0.5f, 0.0f };
        zone->flt1_drv_amt = { 0.3f, 0.0f };
    }

    if (setUp >= 2)
    {
        setDestination (zone->mod_lfo1_dest,
                        zone->mod_lfo1_dest_index,
                        zone->mod_lfo1_dest_mask,
                        KesmoVoiceModulation::destFilter1Frequency);
        setDestination (zone->mod_lfo2_dest,
                        zone->mod_lfo2_dest_index,
                        zone->mod_lfo2_dest_mask,
                        KesmoVoiceModulation::destFilter2Resonance);
        setDestination (
            zone->mod_env_dest1, zone->mod_env_dest1_index, zone->mod_env_dest1_mask, KesmoVoiceModulation::destPitch);
        zone->mod_lfo1_amt = { 0.8f, 0.0f };
        zone->mod_lfo2_amt = { 0.7f, 0.0f };
        zone->mod_lfo2_type = KesmoVoiceModulation::lfoTriangle;
        zone->mod_env_dest1amt = { 0.51f, 0.0f };
    }

    Rig rig (program, 0, oversampling);
    rig.render (blocksPerSecond); // past the attack
    rig.measure (state);
}
} // namespace

// Arguments: oversampling, set-up (above).
BENCHMARK (BM_VoiceModulation)->ArgsProduct ({ { 1, 2, 4 }, { 0, 1, 2 } })->Unit (benchmark::kMillisecond);
