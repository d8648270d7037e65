// Instructions per voice-sample of the engine, counted by callgrind: a passage of many short
// overlapping notes (one voice per note) on a looped mono 32 kHz sample mapped over every key, played
// through Kesmo::processBlock at 48 kHz in blocks of 512 with the effects off. Each case renders the
// passage once with its notes and once without (the same controller messages, no notes); only the
// processBlock calls are collected, and each run is dumped under its own label. The voice-frames come
// from the engine's own counts. Run it through Bench/voice-cost.py, which starts valgrind, reads the
// dumps and prints the table:
//
//     python3 Bench/voice-cost.py build/Bench/kesmo_voice_cost
//
// Outside valgrind the client requests do nothing and the program just plays the cases.

#include "BenchQuietOutput.h"
#include "Kesmo.h"

#include <valgrind/callgrind.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
constexpr int zoneRate = 32000;

struct Case
{
    const char* label;
    int interpolation;
    int oversampling;
    bool filters;   // both filters on, static
    bool lfos;      // both LFOs on, modulating both filters' cutoffs
    bool bends;     // a pitch-bend message every 15 ms: every voice is always in a parameter ramp
    double seconds; // length of the passage
};

const Case cases[] = {
    { "normal_x1", 0, 1, false, false, false, 4.0 },     { "high_x1", 1, 1, false, false, false, 4.0 },
    { "extreme_x1", 2, 1, false, false, false, 0.5 },    { "normal_x2", 0, 2, false, false, false, 2.0 },
    { "normal_x4", 0, 4, false, false, false, 2.0 },     { "filters_x1", 0, 1, true, false, false, 4.0 },
    { "filters_lfos_x1", 0, 1, true, true, false, 2.0 }, { "ramps_x1", 0, 1, false, false, true, 4.0 },
    { "filters_lfos_x4", 0, 4, true, true, false, 1.0 },
};

void setDestination (float& value, int32_t& index, float (&mask)[KESMO_ZONE::numModSlots], int destination)
{
    value = ((float) destination + 0.5f) / 14.0f;
    KESMO_ZONE::derive_mod_destination (value, index, mask);
}

/** A decaying harmonic tone, two seconds at 32 kHz, looped over its second half: one sample for
    every key, as a one-sample piano would be. */
void addPianoZone (KESMO_PROGRAM& program, const Case& c)
{
    auto& zone = *program.add_zone();
    constexpr int frames = 2 * zoneRate;
    zone.alloc_wave (1, frames, false);

    for (int i = 0; i < frames; ++i)
    {
        const double t = (double) i / zoneRate;
        double v = 0.0;

        for (int h = 1; h <= 8; ++h)
            v += std::sin (2.0 * M_PI * 261.6 * h * t) * std::exp (-t * h) / h;

        zone.ppwavedata[0][KESMO_ZONE::guardSamples + i] = (float) (0.2 * v);
    }

    zone.sample_rate = zoneRate;
    zone.midi_root_key = 60;
    zone.loop_mode = 1;
    zone.loop_start = frames / 2;
    zone.loop_end = frames;
    zone.amp_env_rel = { 0.15f, 0.0f };
    zone.mod_lfo1_phs = { 0.25f, 0.0f };
    zone.mod_lfo2_phs = { 0.5f, 0.0f };

    if (c.filters)
    {
        zone.flt1_type = 1;
        zone.flt1_cut_frq = { 0.5f, 0.0f };
        zone.flt1_res_amt = { 0.4f, 0.0f };
        zone.flt2_type = 3;
        zone.flt2_cut_frq = { 0.35f, 0.0f };
        zone.flt2_res_amt = { 0.3f, 0.0f };
    }

    if (c.lfos)
    {
        setDestination (zone.mod_lfo1_dest, zone.mod_lfo1_dest_index, zone.mod_lfo1_dest_mask, 3);
        setDestination (zone.mod_lfo2_dest, zone.mod_lfo2_dest_index, zone.mod_lfo2_dest_mask, 6);
        zone.mod_lfo1_amt = { 0.8f, 0.0f };
        zone.mod_lfo2_amt = { 0.7f, 0.0f };
        zone.mod_lfo2_type = 1;
    }
}

std::unique_ptr<Kesmo> makeEngine (const Case& c)
{
    const QuietStandardOutput quiet;
    auto kesmo = std::make_unique<Kesmo>();
    kesmo->setInterpolationMode (c.interpolation);
    kesmo->setOversamplingFactor (c.oversampling);
    kesmo->setRateAndBufferSizeDetails (sampleRate, blockSize);
    kesmo->prepareToPlay (sampleRate, blockSize);
    kesmo->polyphony = Kesmo::numVoices;

    auto& program = *kesmo->getCurrentProgramObject();
    program.efx_chr = program.efx_del = program.efx_rev = program.efx_dft = 0;
    addPianoZone (program, c);
    return kesmo;
}

struct Event
{
    int frame;
    juce::MidiMessage message;
};

/** Short overlapping notes, 16 a second, 60 to 400 ms long, over five octaves: a fixed pseudo-random
    sequence, so that every case plays the same notes. */
std::vector<Event> passage (const Case& c, bool withNotes)
{
    std::vector<Event> events;
    const int total = (int) (c.seconds * sampleRate);
    uint32_t state = 12345u;
    const auto next = [&state]
    {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };

    if (withNotes)
    {
        for (int start = 0; start < total; start += (int) (sampleRate / 16.0))
        {
            const int key = 36 + (int) (next() % 60);
            const int length = (int) (sampleRate * (0.06 + 0.34 * (double) (next() % 1000) / 1000.0));
            const auto velocity = (juce::uint8) (40 + next() % 80);
            events.push_back ({ start, juce::MidiMessage::noteOn (1, key, velocity) });
            events.push_back ({ std::min (start + length, total - 1), juce::MidiMessage::noteOff (1, key) });
        }
    }

    if (c.bends)
        for (int frame = 0, i = 0; frame < total; frame += (int) (sampleRate * 0.015), ++i)
            events.push_back ({ frame, juce::MidiMessage::pitchWheel (1, 8192 + ((i % 2) == 0 ? 300 : -300)) });

    return events;
}

/** Plays the events, collecting only the processBlock calls, and dumps the count under the label. */
void play (Kesmo& kesmo, const std::vector<Event>& events, int totalFrames, const std::string& label)
{
    juce::AudioBuffer<float> buffer (kesmo.getTotalNumOutputChannels(), blockSize);
    juce::MidiBuffer midi;

    CALLGRIND_ZERO_STATS;

    for (int start = 0; start < totalFrames; start += blockSize)
    {
        midi.clear();

        for (const auto& e : events)
            if (e.frame >= start && e.frame < start + blockSize)
                midi.addEvent (e.message, e.frame - start);

        CALLGRIND_TOGGLE_COLLECT;
        kesmo.processBlock (buffer, midi);
        CALLGRIND_TOGGLE_COLLECT;
    }

    CALLGRIND_DUMP_STATS_AT (label.c_str());
}

void runCase (const Case& c)
{
    const int totalFrames = (int) (c.seconds * sampleRate);
    uint64_t sounding = 0, tail = 0;

    for (bool withNotes : { true, false })
    {
        auto kesmo = makeEngine (c);
        play (*kesmo, passage (c, withNotes), totalFrames, std::string (c.label) + (withNotes ? ".notes" : ".empty"));

        if (withNotes)
        {
            sounding = kesmo->soundingVoiceFrames;
            tail = kesmo->tailVoiceFrames;
        }

        const QuietStandardOutput quiet;
        kesmo.reset();
    }

    std::fprintf (stderr,
                  "KESMO_COST case %s sounding %llu tail %llu\n",
                  c.label,
                  (unsigned long long) sounding,
                  (unsigned long long) tail);
}

/** The cost of a note-on: one-frame blocks that start a note on a free voice, against the same
    blocks one frame later without the note-on; between rounds the voices are silenced uncollected. */
void runNoteOns()
{
    const Case c { "note_on", 0, 1, false, false, false, 0.0 };
    auto kesmo = makeEngine (c);
    juce::AudioBuffer<float> one (kesmo->getTotalNumOutputChannels(), 1);
    juce::AudioBuffer<float> block (kesmo->getTotalNumOutputChannels(), blockSize);
    juce::MidiBuffer midi, none;
    constexpr int rounds = 100;

    for (const char* label : { "note_on.with", "note_on.without" })
    {
        const bool with = label == std::string ("note_on.with");
        CALLGRIND_ZERO_STATS;

        for (int r = 0; r < rounds; ++r)
        {
            const int key = 36 + r % 60;
            midi.clear();
            midi.addEvent (juce::MidiMessage::noteOn (1, key, (juce::uint8) 100), 0);
            none.clear();

            if (with)
                CALLGRIND_TOGGLE_COLLECT;

            kesmo->processBlock (one, midi);

            if (with)
                CALLGRIND_TOGGLE_COLLECT;

            if (! with)
                CALLGRIND_TOGGLE_COLLECT;

            kesmo->processBlock (one, none);

            if (! with)
                CALLGRIND_TOGGLE_COLLECT;

            // Silence everything, uncollected, before the next round.
            midi.clear();
            midi.addEvent (juce::MidiMessage::controllerEvent (1, 120, 0), 0);
            kesmo->processBlock (block, midi);

            for (int b = 0; b < 4; ++b)
                kesmo->processBlock (block, none);
        }

        CALLGRIND_DUMP_STATS_AT (label);
    }

    std::fprintf (stderr, "KESMO_COST note_on rounds %d\n", rounds);
    const QuietStandardOutput quiet;
    kesmo.reset();
}
} // namespace

int main (int argc, char** argv)
{
    const auto home = juce::File::getSpecialLocation (juce::File::tempDirectory)
                          .getChildFile ("kesmo-voice-cost-" + juce::String ((int) ::getpid()));
    home.createDirectory();
    ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    juce::initialiseJuce_GUI();

    // Optional arguments pick cases by label; "note_on" is the note-on measurement.
    const auto wanted = [&] (const char* label)
    {
        if (argc < 2)
            return true;

        for (int i = 1; i < argc; ++i)
            if (std::string (argv[i]) == label)
                return true;

        return false;
    };

    for (const auto& c : cases)
        if (wanted (c.label))
            runCase (c);

    if (wanted ("note_on"))
        runNoteOns();

    home.deleteRecursively();
    return 0;
}
