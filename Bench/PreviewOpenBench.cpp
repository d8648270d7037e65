// A click on a FLAC file in the sample chooser, in milliseconds per call, on the message thread:
// opening the file for the chooser's description and thumbnail (Kesmo::openSampleFileForReading),
// and starting its preview (Kesmo::startSamplePrelistening, which waits until the preview's read-ahead
// holds a quarter of a second; the stop after it is not timed). The file: a megabyte of constant
// stereo blocks of 65,535 frames, some 3.8 G frames (a day at 44.1 kHz). Argument 0: its header states
// the length; 1: it does not (as `flac -` writes to a pipe).
// Run: kesmo_bench --benchmark_filter='FlacChooserOpen|FlacPreviewStart'

#include <benchmark/benchmark.h>

#include "../Tests/support/TestFlacStreams.h"
#include "BenchQuietOutput.h"
#include "Kesmo.h"

#include <cstdlib>

namespace
{
/** A processor in a home of its own, prepared at 44.1 kHz in blocks of 512, and the two files. Made
    once per process (JUCE is never shut down: its shutdown would run among the static destructors). */
struct PreviewRig
{
    PreviewRig()
    {
        char pattern[] = "/tmp/kesmo-preview-bench-XXXXXX";
        const char* home = ::mkdtemp (pattern);
        ::setenv ("HOME", home != nullptr ? home : "/tmp", 1);
        juce::initialiseJuce_GUI();

        const QuietStandardOutput quiet;
        kesmo = new Kesmo();
        kesmo->setRateAndBufferSizeDetails (44100.0, 512);
        kesmo->prepareToPlay (44100.0, 512);

        for (const bool stated : { true, false })
        {
            const auto data = TestFlacStreams::constantBlocks (1 << 20, stated);
            auto& file = stated ? withLength : withoutLength;
            file = juce::File (home).getChildFile (stated ? "day.flac" : "day-streamed.flac");
            file.replaceWithData (data.getData(), data.getSize());
        }
    }

    Kesmo* kesmo = nullptr;
    juce::File withLength, withoutLength;
};

PreviewRig& rig()
{
    static PreviewRig r;
    return r;
}

void FlacChooserOpen (benchmark::State& state)
{
    auto& r = rig();
    const auto& file = state.range (0) == 0 ? r.withLength : r.withoutLength;

    for (auto _ : state)
    {
        auto refusal = juce::Result::ok();
        const auto reader = r.kesmo->openSampleFileForReading (file, refusal);

        if (reader == nullptr)
            state.SkipWithError ("the file was not opened");
    }
}

void FlacPreviewStart (benchmark::State& state)
{
    auto& r = rig();
    const auto& file = state.range (0) == 0 ? r.withLength : r.withoutLength;
    const QuietStandardOutput quiet;

    for (auto _ : state)
    {
        r.kesmo->startSamplePrelistening (file);

        state.PauseTiming();

        if (r.kesmo->previewSource == nullptr)
            state.SkipWithError ("no preview");

        r.kesmo->stopSamplePrelistening();
        state.ResumeTiming();
    }
}

BENCHMARK (FlacChooserOpen)->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond);
BENCHMARK (FlacPreviewStart)->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond);
} // namespace
