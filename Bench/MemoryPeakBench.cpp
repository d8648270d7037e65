// Peak resident memory of one instance: the process builds the processor, prepares it at one rate and
// plays one block with a held note, then prints its peak resident set size (getrusage). Peak memory
// belongs to the whole process, so every case runs in a process of its own; Bench/memory-peak.py
// starts them and prints the table:
//
//     python3 Bench/memory-peak.py build/Bench/kesmo_memory_peak
//
// Arguments: rate in Hz, then "empty" (no zone), "plain" (a resampled zone) or "stretch" (the same
// zone played through the time stretcher), then optionally the oversampling factor (1 by default)
// and the block size (512 by default).

#include "BenchQuietOutput.h"
#include "Kesmo.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

namespace
{
/** One second of a stereo 440 Hz tone at 44.1 kHz, looped. */
void addToneZone (KESMO_PROGRAM& program, bool stretched)
{
    auto& zone = *program.add_zone();
    constexpr int frames = 44100;
    zone.alloc_wave (2, frames, false);

    for (int i = 0; i < frames; ++i)
        zone.ppwavedata[0][KESMO_ZONE::guardSamples + i] = zone.ppwavedata[1][KESMO_ZONE::guardSamples + i] =
            (float) (0.3 * std::sin (2.0 * M_PI * 440.0 * i / 44100.0));

    zone.sample_rate = 44100;
    zone.midi_root_key = 69;
    zone.loop_mode = 1;
    zone.loop_start = 0;
    zone.loop_end = frames;
    zone.pitch_mode = stretched ? 1 : 0;
}

long peakResidentKilobytes()
{
    rusage usage {};
    ::getrusage (RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 3)
    {
        std::fprintf (stderr, "usage: %s rate empty|plain|stretch [oversampling] [block]\n", argv[0]);
        return 2;
    }

    const double rate = std::atof (argv[1]);
    const std::string kind = argv[2];
    const int oversampling = argc > 3 ? std::atoi (argv[3]) : 1;
    const int block = argc > 4 ? std::atoi (argv[4]) : 512;

    const auto home = juce::File::getSpecialLocation (juce::File::tempDirectory)
                          .getChildFile ("kesmo-memory-peak-" + juce::String ((int) ::getpid()));
    home.createDirectory();
    ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    juce::initialiseJuce_GUI();

    float level = 0.0f;
    {
        const QuietStandardOutput quiet;
        auto kesmo = std::make_unique<Kesmo>();
        kesmo->setOversamplingFactor (oversampling);

        // The zone is in the bank before the host prepares, as after a restored session.
        if (kind != "empty")
            addToneZone (*kesmo->getCurrentProgramObject(), kind == "stretch");

        kesmo->setRateAndBufferSizeDetails (rate, block);
        kesmo->prepareToPlay (rate, block);

        juce::AudioBuffer<float> buffer (kesmo->getTotalNumOutputChannels(), block);
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, 69, (juce::uint8) 100), 0);

        // Enough blocks for the stretcher's latency to pass.
        for (int b = 0; b < 64; ++b)
        {
            kesmo->processBlock (buffer, midi);
            midi.clear();
            level = std::max (level, buffer.getMagnitude (0, 0, block));
        }

        kesmo->releaseResources();
        kesmo.reset();
    }

    std::fprintf (stderr,
                  "KESMO_MEMORY rate %.1f kind %s oversampling %d block %d peak_kb %ld level %.3f\n",
                  rate,
                  kind.c_str(),
                  oversampling,
                  block,
                  peakResidentKilobytes(),
                  (double) level);

    juce::shutdownJuce_GUI();
    home.deleteRecursively();
    return 0;
}
