// A program import through a format script that adds its zones one by one, each with a name and a
// short raw 16-bit sample, as a script reading another sampler's file does: the importer alone
// (no undo copy of the bank), with 1,024, 4,096 and 16,384 zones, in microseconds per zone. Beside
// it the appends alone (KESMO_PROGRAM::add_zone), and the floor under both: writing once the fresh
// memory that the zone records of such a program take (about 2.8 kB a zone, 46 MB for 16,384).
// Beyond malloc's reuse threshold (32 MB) that memory comes fresh from the system every time, and
// its page faults are what is left of the cost per zone at 16,384.
// Run: kesmo_bench --benchmark_filter='FormatScriptImport|ZoneAppend|ZoneRecordMemory'
//
// SampleFileImport: importing a 60 s stereo 16-bit FLAC file at 44.1 kHz (music-like: a chord of
// drifting partials under a note envelope, with a little noise, about 9 MB) into a zone, as the
// sample loading commands do, in milliseconds per file. Argument 0: the file as written, with its
// length in its header; 1: the same stream without its length (as `flac -` writes to a pipe), so
// that the wave grows as the frames arrive; 2: that stream with a sample memory budget of 2.5
// times its wave left, as late in a large bank load or on a small machine, where the first guess
// of its length does not fit.
// Run: kesmo_bench --benchmark_filter=SampleFileImport

#include <benchmark/benchmark.h>

#include "BenchQuietOutput.h"
#include "Kesmo.h"
#include "KesmoFileIO.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{

/** A processor in a home of its own whose script engine knows the format "*.kbench": its import
    builds program 0 with the number of zones held in the global zone_count. Made once per process
    (JUCE is never shut down: its shutdown would run among the static destructors). */
struct ImportRig
{
    ImportRig()
    {
        char pattern[] = "/tmp/kesmo-import-bench-XXXXXX";
        const char* home = ::mkdtemp (pattern);
        ::setenv ("HOME", home != nullptr ? home : "/tmp", 1);
        juce::initialiseJuce_GUI();

        const QuietStandardOutput quiet;
        kesmo = new Kesmo();
        kesmo->setUndoEnabled (false);
        file = juce::File (home).getChildFile ("program.kbench");
        file.replaceWithText ("zones");

        const auto registered = kesmo->getScriptEngine().execute (R"(
            zone_count = 0
            engine:register_format ({ version = 5, wildcard = "*.kbench", import = function (path, program)
                local p = engine:get_program (0)
                p:set_name ("Imported")
                local frames = string.rep ("\1\0\255\127", 32)
                for i = 1, zone_count do
                    local z = p:add_zone ()
                    z:set_name ("Zone " .. i)
                    engine:load_sample_sint16 (z, 1, 64, 0, frames)
                    z.midi_root_key = i % 120
                    z.loop_mode = 1
                end
                return 1
            end })
        )");

        if (registered.failed())
            std::fprintf (stderr, "%s\n", registered.getErrorMessage().toRawUTF8());
    }

    Kesmo* kesmo = nullptr;
    juce::File file;
};

ImportRig& rig()
{
    static auto* r = new ImportRig();
    return *r;
}

void setMicrosecondsPerZone (benchmark::State& state, int zones)
{
    state.SetItemsProcessed (state.iterations() * zones);
    state.counters["us_per_zone"] = benchmark::Counter (
        (double) zones * 1.0e-6, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void FormatScriptImport (benchmark::State& state)
{
    auto& r = rig();
    const auto zones = (int) state.range (0);
    r.kesmo->getScriptEngine().execute ("zone_count = " + juce::String (zones));

    for (auto _ : state)
    {
        const QuietStandardOutput quiet;
        const auto result = r.kesmo->importThirdPartyProgramFile (r.file);

        if (result.failed() || r.kesmo->programs[0].num_zones != zones)
            state.SkipWithError (result.getErrorMessage().toRawUTF8());

        state.PauseTiming();
        r.kesmo->programs[0].clear();
        state.ResumeTiming();
    }

    setMicrosecondsPerZone (state, zones);
}

void ZoneAppend (benchmark::State& state)
{
    const auto zones = (int) state.range (0);

    for (auto _ : state)
    {
        KESMO_PROGRAM program;

        for (int i = 0; i < zones; ++i)
            program.add_zone();

        benchmark::DoNotOptimize (program.pzones);
    }

    setMicrosecondsPerZone (state, zones);
}

void ZoneRecordMemory (benchmark::State& state)
{
    const auto zones = (int) state.range (0);
    const auto bytes = (size_t) zones * sizeof (KESMO_ZONE);

    for (auto _ : state)
    {
        auto* block = static_cast<char*> (std::malloc (bytes));
        std::memset (block, 1, bytes);
        benchmark::DoNotOptimize (block);
        std::free (block);
    }

    setMicrosecondsPerZone (state, zones);
}

/** Writes the 60 s stereo FLAC once per process. */
juce::File sixtySecondFlac()
{
    static const juce::File file = []
    {
        const auto target = rig().file.getSiblingFile ("sixty-seconds.flac");
        constexpr int rate = 44100, frames = 60 * rate;
        juce::AudioBuffer<float> audio (2, frames);
        juce::Random random (59);
        const double partials[] = { 110.0, 164.8, 220.0, 277.2, 329.6, 440.0, 659.3 };

        for (int c = 0; c < 2; ++c)
        {
            auto* out = audio.getWritePointer (c);

            for (int i = 0; i < frames; ++i)
            {
                const double t = (double) i / rate;
                const double envelope = std::exp (-3.0 * std::fmod (t, 0.5)) * 0.8 + 0.2;
                double v = 0.0;

                for (int k = 0; k < 7; ++k)
                    v += std::sin (juce::MathConstants<double>::twoPi * partials[k] * (1.0 + 0.001 * c) * t
                                   + std::sin (t * (k + 1) * 0.7))
                         / (k + 2);

                out[i] = (float) (0.35 * envelope * v + 0.01 * (random.nextFloat() - 0.5f));
            }
        }

        juce::FlacAudioFormat flac;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            flac.createWriterFor (target.createOutputStream().release(), rate, 2, 16, {}, 5));
        writer->writeFromAudioSampleBuffer (audio, 0, frames);
        return target;
    }();

    return file;
}

/** The 60 s FLAC stream with its header's length (36 bits of STREAMINFO) set to 0, written once. */
juce::File sixtySecondFlacWithoutLength()
{
    static const juce::File file = []
    {
        juce::MemoryBlock data;
        sixtySecondFlac().loadFileAsData (data);
        auto* bytes = static_cast<juce::uint8*> (data.getData());
        bytes[21] &= 0xf0;
        std::memset (bytes + 22, 0, 4);
        const auto target = sixtySecondFlac().getSiblingFile ("sixty-seconds-streamed.flac");
        target.replaceWithData (data.getData(), data.getSize());
        return target;
    }();

    return file;
}

void SampleFileImport (benchmark::State& state)
{
    auto& r = rig();
    const auto file = state.range (0) == 0 ? sixtySecondFlac() : sixtySecondFlacWithoutLength();
    state.counters["file_bytes"] = (double) file.getSize();
    constexpr juce::int64 waveBytes = 2 * (60 * 44100 + 2 * KESMO_ZONE::guardSamples) * (juce::int64) sizeof (float);

    for (auto _ : state)
    {
        KESMO_ZONE zone;
        zone.init();
        auto budget = state.range (0) == 2 ? waveBytes * 5 / 2 : Programs::sampleMemoryBudget();
        const auto result = r.kesmo->loadSample (&zone, file, false, -1, -1, &budget);

        if (result.failed() || zone.num_samples != 60 * 44100)
            state.SkipWithError ("import failed");

        zone.delete_wave (true);
    }
}

BENCHMARK (SampleFileImport)->Arg (0)->Arg (1)->Arg (2)->Unit (benchmark::kMillisecond);
BENCHMARK (FormatScriptImport)->Arg (1024)->Arg (4096)->Arg (16384)->Unit (benchmark::kMillisecond);
BENCHMARK (ZoneAppend)->Arg (1024)->Arg (4096)->Arg (16384)->Unit (benchmark::kMillisecond);
BENCHMARK (ZoneRecordMemory)->Arg (1024)->Arg (4096)->Arg (16384)->Unit (benchmark::kMillisecond);
} // namespace
