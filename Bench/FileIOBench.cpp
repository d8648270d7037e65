// Save and load throughput of a bank with its samples embedded as FLAC, in MB of 16-bit audio per
// second of wall time, beside the flac command line encoding the same audio (as WAV files, level 5,
// process start included). The bank: 8 programs of 4 stereo zones of 5 s at 44100 Hz, 28 MB of
// 16-bit audio. Run: kesmo_bench --benchmark_filter=BankFile
// Also: the library menus over 10,000 files (--benchmark_filter=LibraryMenus).

#include <benchmark/benchmark.h>

#include "BenchQuiet.h"
#include "Kesmo.h"
#include "KesmoFileIO.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace
{
constexpr int numBenchPrograms = 8, zonesPerProgram = 4, framesPerZone = 5 * 44100;

using QuietOutput = BenchQuiet::StandardOutput;

juce::File benchHome()
{
    return juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("kesmo-bench-home");
}

/** The processor with the bank, made once per process in a private home (JUCE is never shut down:
    its shutdown would run among the static destructors at exit, in no defined order). */
Kesmo& processorWithBank()
{
    static Kesmo* kesmo = []
    {
        benchHome().createDirectory();
        ::setenv ("HOME", benchHome().getFullPathName().toRawUTF8(), 1);
        juce::initialiseJuce_GUI();

        const QuietOutput quiet;
        auto* k = new Kesmo();
        juce::Random random (1);

        for (int p = 0; p < numBenchPrograms; ++p)
        {
            for (int z = 0; z < zonesPerProgram; ++z)
            {
                auto* zone = k->programs[p].add_zone();
                zone->alloc_wave (2, framesPerZone, false);

                // A decaying tone with a little noise, compressible about as music is.
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < framesPerZone; ++i)
                        zone->ppwavedata[c][256 + i] = (float) (0.5 * std::exp (-i / 60000.0)
                                                                    * std::sin (2.0 * juce::MathConstants<double>::pi
                                                                                * (110.0 + 40 * z) * i / 44100.0)
                                                                + 0.01 * (random.nextFloat() - 0.5f));
            }
        }

        return k;
    }();

    return *kesmo;
}

constexpr juce::int64 audioBytes = (juce::int64) numBenchPrograms * zonesPerProgram * framesPerZone * 2 * 2;

juce::MemoryBlock savedBank()
{
    juce::MemoryBlock block;
    const QuietOutput quiet;
    processorWithBank().saveBankToStream (
        std::make_unique<juce::MemoryOutputStream> (block, false), false, true, nullptr);
    return block;
}

void BankFileSave (benchmark::State& state)
{
    auto& kesmo = processorWithBank();
    size_t size = 0;

    for (auto _ : state)
    {
        juce::MemoryBlock block;
        const QuietOutput quiet;
        const auto result =
            kesmo.saveBankToStream (std::make_unique<juce::MemoryOutputStream> (block, false), false, true, nullptr);

        if (result.failed())
            state.SkipWithError (result.getErrorMessage().toRawUTF8());

        size = block.getSize();
    }

    state.SetBytesProcessed (state.iterations() * audioBytes);
    state.counters["file_MB"] = (double) size / 1.0e6;
}

void BankFileLoad (benchmark::State& state)
{
    auto& kesmo = processorWithBank();
    const auto block = savedBank();

    for (auto _ : state)
    {
        const QuietOutput quiet;
        const auto result =
            kesmo.loadBankFromStream (std::make_unique<juce::MemoryInputStream> (block, false), false, nullptr);

        if (result.failed())
            state.SkipWithError (result.getErrorMessage().toRawUTF8());
    }

    state.SetBytesProcessed (state.iterations() * audioBytes);
}

/** The flac tool encoding the same zones, written as 16-bit WAV files, at level 5. */
void BankFileFlacCommandLine (benchmark::State& state)
{
    auto& kesmo = processorWithBank();
    const auto folder = benchHome().getChildFile ("flac-bench");
    folder.deleteRecursively();
    folder.createDirectory();
    juce::String files;

    for (int p = 0; p < numBenchPrograms; ++p)
    {
        for (int z = 0; z < zonesPerProgram; ++z)
        {
            const auto& zone = kesmo.programs[p].pzones[z];
            const auto file = folder.getChildFile ("p" + juce::String (p) + "z" + juce::String (z) + ".wav");
            juce::WavAudioFormat wav;
            std::unique_ptr<juce::AudioFormatWriter> writer (
                wav.createWriterFor (new juce::FileOutputStream (file), 44100.0, 2, 16, {}, 0));
            writer->writeFromAudioSampleBuffer (zone.get_sampledata (false), 0, zone.num_samples);
            files << " " << file.getFullPathName().quoted ('\'');
        }
    }

    const auto command = "flac -5 -f -s" + files + " > /dev/null 2>&1";

    for (auto _ : state)
        if (std::system (command.toRawUTF8()) != 0)
            state.SkipWithError ("flac failed (is it installed?)");

    state.SetBytesProcessed (state.iterations() * audioBytes);
    folder.deleteRecursively();
}

/** A library of 10,000 files in 10 folders of 1000 (every tenth a sample, the rest programs), made
    once per process in the bench home. */
juce::File libraryOf10000Files()
{
    static const juce::File root = []
    {
        auto folder = benchHome().getChildFile ("library");
        folder.deleteRecursively();

        for (int f = 0; f < 10; ++f)
        {
            auto sub = folder.getChildFile ("folder " + juce::String (f));
            sub.createDirectory();

            for (int i = 0; i < 1000; ++i)
                sub.getChildFile ("item " + juce::String (i) + (i % 10 == 0 ? ".wav" : ".zkp")).create();
        }

        return folder;
    }();
    return root;
}

/** Builds the library menu of 10,000 files, as the editor does each time the menu opens; the
    counter reports the cost per listed file. */
void LibraryMenus (benchmark::State& state)
{
    auto& kesmo = processorWithBank();
    const auto root = libraryOf10000Files();
    const bool samples = state.range (0) != 0;

    for (auto _ : state)
    {
        int nextId = samples ? 1000 : 2000;
        auto menu =
            samples ? kesmo.buildLibrarySampleMenu (root, &nextId) : kesmo.buildLibraryProgramMenu (root, &nextId);
        benchmark::DoNotOptimize (menu.getNumItems());
    }

    state.SetItemsProcessed (state.iterations() * 10000);
}
} // namespace

BENCHMARK (LibraryMenus)->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (BankFileSave)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (BankFileLoad)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (BankFileFlacCommandLine)->Unit (benchmark::kMillisecond)->UseRealTime();
