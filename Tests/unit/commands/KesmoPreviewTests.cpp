// The sample file preview: sine files made by sox at 48 kHz play at their own pitch through the
// processor's output at 44.1 kHz (and after a change of the device rate), on the chosen bus and at
// the chosen gain; a new file replaces the preview, stopping silences it, and it is silent when off.

#include <catch2/catch.hpp>

#include "../storage/StorageTestSupport.h"
#include "TestFlacStreams.h"
#include "TestFloatSamples.h"
#include "TestHome.h"
#include "TestRender.h"

#include <cmath>

namespace
{
/** A mono 16-bit sine file made by sox: `seconds` long at `rate`, amplitude 0.5. */
juce::File soxSine (const juce::File& folder, double rate, double frequency, double seconds = 2.0)
{
    const auto file = folder.getChildFile ("sine " + juce::String (frequency) + " at " + juce::String (rate) + ".wav");
    juce::ChildProcess sox;
    const juce::StringArray command { "sox",
                                      "-n",
                                      "-r",
                                      juce::String (rate),
                                      "-b",
                                      "16",
                                      "-c",
                                      "1",
                                      file.getFullPathName(),
                                      "synth",
                                      juce::String (seconds),
                                      "sine",
                                      juce::String (frequency),
                                      "vol",
                                      "0.5" };
    REQUIRE (sox.start (command));
    REQUIRE (sox.waitForProcessToFinish (20000));
    REQUIRE (sox.getExitCode() == 0);
    REQUIRE (file.existsAsFile());
    return file;
}

double cents (double measured, double expected)
{
    return 1200.0 * std::log2 (measured / expected);
}

float largest (const juce::AudioBuffer<float>& out, int channel)
{
    return TestRender::peak (out.getReadPointer (channel), 0, out.getNumSamples());
}

/** The frequency of a sine that sounds throughout the samples; 0 when they hold a run of silence.
    A read-ahead that fell behind fills its tail with silence, and the resampler's ringing at the
    cut would count as zero crossings: a dropout has to read as a dropout, not as a pitch. */
double soundingFrequency (const float* data, int count, double rate)
{
    for (int i = 0, run = 0; i < count; ++i)
    {
        run = std::abs (data[i]) < 1.0e-3f ? run + 1 : 0;

        if (run >= 16)
            return 0.0;
    }

    return TestRender::frequency (data, count, rate);
}

/** Renders as a real-time callback would: each block only once the preview's read-ahead holds the
    frames the block takes from the file (a render faster than real time outruns it). */
juce::AudioBuffer<float> renderInTime (TestRender::Engine& engine, int numSamples)
{
    auto& k = engine.processor();
    juce::AudioBuffer<float> out (k.getTotalNumOutputChannels(), numSamples);

    for (int start = 0; start < numSamples; start += engine.blockSize)
    {
        const int n = std::min (engine.blockSize, numSamples - start);

        if (k.previewReadAhead != nullptr)
        {
            // The resampler takes the block's frames at the file's rate, and a few more.
            juce::AudioBuffer<float> wanted (2, (int) std::ceil (n * k.previewFileRate / engine.sampleRate) + 8);
            REQUIRE (k.previewReadAhead->waitForNextAudioBlockReady (juce::AudioSourceChannelInfo (wanted), 20000));
        }

        const auto block = engine.render (n);

        for (int c = 0; c < out.getNumChannels(); ++c)
            out.copyFrom (c, start, block, c, 0, n);
    }

    return out;
}

/** The lines of the log text that count samples that are not finite numbers. */
juce::StringArray nonFiniteLines (const juce::String& log)
{
    juce::StringArray lines;

    for (const auto& line : juce::StringArray::fromLines (log))
        if (line.contains ("samples that are not finite numbers"))
            lines.add (line);

    return lines;
}

/** An engine whose preview plays at full gain on the main bus, and a folder for the files. */
struct FullGainPreview
{
    FullGainPreview()
    {
        k.setPrelistenEnabled (true);
        k.setPrelistenVolume (1.0f);
        k.setPrelistenOutputBus (0);
    }

    juce::File write (const char* name, const juce::MemoryBlock& data) const
    {
        const auto file = folder.getChildFile (name);
        REQUIRE (file.replaceWithData (data.getData(), data.getSize()));
        return file;
    }

    TestRender::Engine engine;
    Kesmo& k = engine.processor();
    const juce::File folder = TestHome::newFolder ("preview");
};
} // namespace

TEST_CASE ("A 48 kHz file previews at its pitch on the chosen bus and gain", "[commands][preview]")
{
    const double outputRate = GENERATE (44100.0, 48000.0, 96000.0);
    CAPTURE (outputRate);

    TestRender::Engine engine (outputRate, 512);
    auto& k = engine.processor();
    REQUIRE (k.getTotalNumOutputChannels() >= 4);
    const auto folder = TestHome::newFolder ("preview");
    const auto sine = soxSine (folder, 48000.0, 1000.0);

    k.setPrelistenEnabled (true);
    k.setPrelistenVolume (0.5f);
    k.setPrelistenOutputBus (1);
    k.startSamplePrelistening (sine);
    REQUIRE (k.previewSource != nullptr);

    auto out = renderInTime (engine, 4096);
    const auto* left = out.getReadPointer (2);
    CHECK (std::abs (cents (soundingFrequency (left + 512, 3000, outputRate), 1000.0)) < 1.0);
    CHECK (TestRender::peak (left, 512, 3000) == Approx (0.25f).margin (0.01));
    CHECK (TestRender::peak (out.getReadPointer (3), 512, 3000) == Approx (0.25f).margin (0.01));
    CHECK (largest (out, 0) == 0.0f);
    CHECK (largest (out, 1) == 0.0f);

    // A bus number past the last plays on the last bus.
    k.setPrelistenOutputBus (99);
    const int last = k.getTotalNumOutputChannels() - 2;
    out = renderInTime (engine, 1024);
    CHECK (largest (out, last) == Approx (0.25f).margin (0.01));
    CHECK (largest (out, 2) == 0.0f);

    k.stopSamplePrelistening();
}

TEST_CASE ("A new file replaces the preview, stopping and switching off silence it", "[commands][preview]")
{
    TestRender::Engine engine;
    auto& k = engine.processor();
    const auto folder = TestHome::newFolder ("preview");
    const auto first = soxSine (folder, 48000.0, 1000.0);
    const auto second = soxSine (folder, 48000.0, 500.0);

    k.setPrelistenEnabled (true);
    k.setPrelistenVolume (1.0f);
    k.setPrelistenOutputBus (0);

    // Stopping when nothing plays does nothing.
    k.stopSamplePrelistening();
    CHECK (k.previewSource == nullptr);

    k.startSamplePrelistening (first);
    renderInTime (engine, 2048);

    // The second file plays from its beginning (a sine that starts at zero and rises).
    k.startSamplePrelistening (second);
    auto out = renderInTime (engine, 4096);
    CHECK (std::abs (out.getSample (0, 0)) < 0.01f);
    CHECK (out.getSample (0, 8) > 0.0f);
    CHECK (std::abs (cents (soundingFrequency (out.getReadPointer (0), 4096, 44100.0), 500.0)) < 1.0);

    // A file without a reader starts nothing: the preview that plays goes on.
    k.startSamplePrelistening (folder.getChildFile ("missing.wav"));
    const auto text = folder.getChildFile ("notes.wav");
    REQUIRE (text.replaceWithText ("not audio"));
    k.startSamplePrelistening (text);
    out = renderInTime (engine, 2048);
    CHECK (std::abs (cents (soundingFrequency (out.getReadPointer (0), 2048, 44100.0), 500.0)) < 1.0);

    // Off: the source stays, nothing is heard; on again, it plays.
    k.setPrelistenEnabled (false);
    out = renderInTime (engine, 1024);
    CHECK (k.previewSource != nullptr);
    CHECK (largest (out, 0) == 0.0f);
    k.setPrelistenEnabled (true);
    out = renderInTime (engine, 1024);
    CHECK (largest (out, 0) > 0.4f);

    k.stopSamplePrelistening();
    CHECK (k.previewSource == nullptr);
    CHECK_FALSE (k.preloadThread.isThreadRunning());
    out = renderInTime (engine, 1024);
    CHECK (largest (out, 0) == 0.0f);
}

TEST_CASE ("A preview keeps its pitch when it starts before the device and when the rate changes",
           "[commands][preview]")
{
    TestHome::freshDataDirectory();
    Kesmo k;
    REQUIRE (k.getSampleRate() == 0.0);
    const auto folder = TestHome::newFolder ("preview");
    k.setPrelistenEnabled (true);
    k.setPrelistenVolume (1.0f);

    // Before the first preparation the shell's 44100 Hz and 512 stand in.
    k.startSamplePrelistening (soxSine (folder, 48000.0, 1000.0));
    REQUIRE (k.previewSource != nullptr);
    CHECK (k.previewBuffer.getNumChannels() == 2);
    CHECK (k.previewBuffer.getNumSamples() == 512);

    for (const auto& [rate, block] : { std::pair<double, int> { 44100.0, 256 }, { 96000.0, 1024 } })
    {
        CAPTURE (rate, block);
        k.setRateAndBufferSizeDetails (rate, block);
        k.prepareToPlay (rate, block);
        CHECK (k.previewBuffer.getNumSamples() == block);

        juce::AudioBuffer<float> out (k.getTotalNumOutputChannels(), 4 * block);
        juce::AudioBuffer<float> buffer (k.getTotalNumOutputChannels(), block);
        juce::MidiBuffer midi;

        for (int b = 0; b < 4; ++b)
        {
            k.processBlock (buffer, midi);
            out.copyFrom (0, b * block, buffer, 0, 0, block);
        }

        CHECK (std::abs (cents (TestRender::frequency (out.getReadPointer (0, block), 3 * block, rate), 1000.0)) < 1.0);
        k.releaseResources();
    }

    k.stopSamplePrelistening();
}

TEST_CASE ("Files the import checks refuse play nothing, and a header's rate is limited as import limits it",
           "[commands][preview][hostile]")
{
    FullGainPreview preview;
    auto& engine = preview.engine;
    auto& k = preview.k;

    std::vector<float> sine (4410);

    for (size_t i = 0; i < sine.size(); ++i)
        sine[i] = 0.5f * (float) std::sin ((double) i * 0.1);

    const auto wav = StorageTest::plainWav (sine);

    // Refused: a rate of 2 GHz would pull millions of frames through every callback; at 1 bit a
    // frame has 0 bytes and JUCE's AIFF reader divides by it on its read-ahead thread.
    for (const auto& file : { preview.write ("fast.wav", StorageTest::withFormatField (wav, 4, 2000000000u)),
                              preview.write ("one bit.aif", StorageTest::aiff (1, 4410, 1, 4410)) })
    {
        CAPTURE (file.getFileName());
        k.startSamplePrelistening (file);
        CHECK (k.previewSource == nullptr);
        CHECK (TestRender::peak (engine.render (2048).getReadPointer (0), 0, 2048) == 0.0f);
    }

    // A rate within the header check but beyond any zone's plays at the rate import gives a zone.
    k.startSamplePrelistening (preview.write ("five megahertz.wav", StorageTest::withFormatField (wav, 4, 5000000u)));
    REQUIRE (k.previewSource != nullptr);
    CHECK (k.previewFileRate == 192000.0);
    CHECK (TestRender::peak (engine.render (2048).getReadPointer (0), 0, 2048) > 0.1f);
    k.stopSamplePrelistening();
}

TEST_CASE ("Float files holding NaN, infinities or values near the float limit preview as finite output, logged as "
           "import logs them",
           "[commands][preview][hostile]")
{
    // At 44.1 kHz the resampler interpolates between neighbours; at 48 kHz its filter runs too.
    const double outputRate = GENERATE (44100.0, 48000.0);
    CAPTURE (outputRate);

    TestRender::Engine engine (outputRate, 512, 1, 0, TestRender::withLogging());
    auto& k = engine.processor();
    const auto folder = TestHome::newFolder ("preview");
    k.setPrelistenEnabled (true);
    k.setPrelistenVolume (1.0f);
    k.setPrelistenOutputBus (0);

    struct Case
    {
        const char* name;
        juce::MemoryBlock data;
        bool sounds;
    };

    using namespace TestFloatSamples;
    const Case cases[] = { { "not finite.wav", floatWav (sineWithNonFinite()), true },
                           { "not finite.aif", floatAiffc (sineWithNonFinite()), true },
                           { "largest.wav", floatWav (nearLargestFloat()), false } };

    for (const auto& c : cases)
    {
        CAPTURE (c.name);
        const auto file = folder.getChildFile (c.name);
        REQUIRE (file.replaceWithData (c.data.getData(), c.data.getSize()));

        auto logStart = TestHome::logSize();
        KESMO_ZONE zone;
        zone.init();
        REQUIRE (k.loadSample (&zone, file, false, -1, -1).wasOk());
        zone.delete_wave (true);
        const auto imported = nonFiniteLines (TestHome::logSince (logStart));
        CHECK (imported.size() == 1);

        logStart = TestHome::logSize();
        k.startSamplePrelistening (file);
        REQUIRE (k.previewSource != nullptr);
        const auto out = renderInTime (engine, 100 * 512);
        k.stopSamplePrelistening();

        int notFinite = 0;

        for (int ch = 0; ch < out.getNumChannels(); ++ch)
            for (int i = 0; i < out.getNumSamples(); ++i)
                notFinite += std::isfinite (out.getSample (ch, i)) ? 0 : 1;

        CHECK (notFinite == 0);

        // The sine around the samples set to 0 plays at its level.
        if (c.sounds)
            CHECK (largest (out, 0) == Approx (0.5f).margin (0.05));

        CHECK (nonFiniteLines (TestHome::logSince (logStart)) == imported);
    }
}

TEST_CASE ("Opening a FLAC stream and starting its preview decode one block here, whatever its length",
           "[commands][preview][hostile]")
{
    FullGainPreview preview;
    auto& engine = preview.engine;
    auto& k = preview.k;

    // The blocks are written as libFLAC's own tool reads them (checked on a shorter stream of them).
    const auto shorter = preview.write ("shorter.flac", TestFlacStreams::constantBlocks (40000, false));
    CHECK (StorageTest::runTool ("flac -t -s " + StorageTest::quoted (shorter)).first == 0);

    // A megabyte of silent blocks: some 3.8 G frames, a day at 44.1 kHz. Every open used to decode
    // all of them on the calling thread, twice when the header did not state the length.
    const bool stated = GENERATE (false, true);
    CAPTURE (stated);
    std::uint64_t frames = 0;
    const auto file = preview.write ("day.flac", TestFlacStreams::constantBlocks (1 << 20, stated, 0, &frames));
    REQUIRE (frames > ((std::uint64_t) 3 << 30));

    // Decoded here: the first block, which shows that the frames agree with the header.
    constexpr juce::int64 oneBlock = TestFlacStreams::constantBlockFrames;
    auto decodedHere = [] { return Programs::flacFramesDecodedOnThisThread(); };

    auto before = decodedHere();
    auto refusal = juce::Result::ok();
    const auto reader = k.openSampleFileForReading (file, refusal);
    CHECK (decodedHere() - before <= oneBlock);
    REQUIRE (reader != nullptr);
    CHECK (reader->numChannels == 2);

    // A stream that does not state its length reads as one whose length is not known.
    CHECK (reader->lengthInSamples == (stated ? (juce::int64) frames : 0));

    before = decodedHere();
    k.startSamplePrelistening (file);
    CHECK (decodedHere() - before <= oneBlock);
    REQUIRE (k.previewSource != nullptr);

    // It plays its silence.
    const auto out = engine.render (8192);
    bool silent = true;

    for (int c = 0; c < out.getNumChannels(); ++c)
        for (int i = 0; i < out.getNumSamples(); ++i)
            silent = silent && out.getSample (c, i) == 0.0f;

    CHECK (silent);
    k.stopSamplePrelistening();
}
