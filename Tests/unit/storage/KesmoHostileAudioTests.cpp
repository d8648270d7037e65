// Hostile audio that reaches the decoders: Ogg Vorbis files with damaged audio packets (made here
// from a file JUCE's writer writes, with bits flipped in packets and the page checksums made valid
// again), FLAC streams without their length or with frames that disagree with their header, and
// RF64 files whose data size does not fit them. The suite also runs in the sanitizer
// build (KESMO_SANITIZE).
#include <catch2/catch.hpp>

#include "StorageTestSupport.h"
#include "TestFlacStreams.h"
#include "TestOggDamage.h"
#include "TestRender.h"

#include <cmath>

using namespace StorageTest;
using namespace TestOggDamage;

namespace
{
/** Reads the whole of a reader from its start in one call. */
juce::AudioBuffer<float> readWhole (juce::AudioFormatReader& reader)
{
    juce::AudioBuffer<float> whole ((int) reader.numChannels, (int) reader.lengthInSamples);
    REQUIRE (reader.read (&whole, 0, whole.getNumSamples(), 0, true, true));
    return whole;
}

/** True when every sample is finite and within a plausible range. */
bool finiteAndBounded (const juce::AudioBuffer<float>& buffer, int channels, int count)
{
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < count; ++i)
            if (! std::isfinite (buffer.getSample (c, i)) || std::abs (buffer.getSample (c, i)) > 100.0f)
                return false;

    return true;
}

/** The data as a file of its own, opened as the preview and the chooser open it. */
std::unique_ptr<juce::AudioFormatReader>
openAsFile (Kesmo& kesmo, const juce::MemoryBlock& data, const juce::String& fileName)
{
    const auto file = newFolder ("readers").getChildFile (fileName);
    REQUIRE (file.replaceWithData (data.getData(), data.getSize()));
    auto refusal = juce::Result::ok();
    return kesmo.openSampleFileForReading (file, refusal);
}

/** Reads the stereo reader whole from its start, then from positions forward, backward and past the
    end, as a read-ahead and a thumbnail read: every read gives the frames of `expected` (`length`
    frames), and silence past the end. */
void checkForwardReads (juce::AudioFormatReader& reader, const juce::AudioBuffer<float>& expected, int length)
{
    struct Read
    {
        int start, count;
    };

    for (const auto& r : { Read { 0, length },
                           Read { 20000, 1000 },
                           Read { 21000, 3000 },
                           Read { 500, 4096 },
                           Read { 0, 10 },
                           Read { 29000, 2000 },
                           Read { 12345, 7 },
                           Read { length + 10000, 100 } })
    {
        CAPTURE (r.start, r.count);
        juce::AudioBuffer<float> block (2, r.count);
        block.clear();
        REQUIRE (reader.read (&block, 0, r.count, r.start, true, true));
        const int inside = std::max (0, std::min (r.count, length - r.start));

        for (int c = 0; c < 2; ++c)
        {
            if (inside > 0)
                CHECK (std::memcmp (block.getReadPointer (c),
                                    expected.getReadPointer (c, r.start),
                                    (size_t) inside * sizeof (float))
                       == 0);

            if (inside < r.count)
                CHECK (block.findMinMax (c, inside, r.count - inside) == juce::Range<float>());
        }
    }
}
} // namespace

TEST_CASE ("An Ogg Vorbis reader gives the frames of one forward read from any position", "[files][preview]")
{
    FreshProcessor p;
    const auto data = writtenOgg (30000, 3);
    REQUIRE (data.getSize() > 0);
    const auto reader = openAsFile (p.kesmo, data, "chord.ogg");
    REQUIRE (reader != nullptr);
    CHECK (reader->numChannels == 2);
    CHECK (reader->sampleRate == 44100.0);
    CHECK (reader->lengthInSamples == 30000);

    // JUCE's own reader, read from the start without a seek, is the reference.
    juce::OggVorbisAudioFormat format;
    std::unique_ptr<juce::AudioFormatReader> reference (
        format.createReaderFor (new juce::MemoryInputStream (data, false), true));
    REQUIRE (reference != nullptr);
    checkForwardReads (*reader, readWhole (*reference), 30000);
}

TEST_CASE ("A FLAC reader gives the frames of one forward read from any position, its length stated or not",
           "[files][preview]")
{
    FreshProcessor p;
    const auto written = flacOfFilledWave (2, 30000, 17);

    // JUCE's own reader of the stream as written is the reference.
    juce::FlacAudioFormat format;
    std::unique_ptr<juce::AudioFormatReader> reference (
        format.createReaderFor (new juce::MemoryInputStream (written, false), true));
    REQUIRE (reference != nullptr);
    REQUIRE (reference->lengthInSamples == 30000);
    const auto expected = readWhole (*reference);

    const bool stated = GENERATE (true, false);
    CAPTURE (stated);
    auto data = written;

    if (! stated)
        setFlacLength (data, 0);

    const auto reader = openAsFile (p.kesmo, data, "noise.flac");
    REQUIRE (reader != nullptr);
    CHECK (reader->numChannels == 2);
    CHECK (reader->sampleRate == 44100.0);
    CHECK (reader->lengthInSamples == (stated ? 30000 : 0));
    CHECK (Programs::readerKnowsLength (*reader) == stated);
    checkForwardReads (*reader, expected, 30000);
}

TEST_CASE ("A FLAC reader ends at the first frame that disagrees with the header, as import refuses the stream",
           "[files][hostile][preview]")
{
    FreshProcessor p;

    // The header says stereo; the third block holds one channel, whose frame has no second channel
    // to read. The frames before it are whole, the rest is silence, whatever follows.
    constexpr int block = TestFlacStreams::constantBlockFrames;
    const auto data = TestFlacStreams::constantBlocks ({ { 2, 1000 }, { 2, 1000 }, { 1, 2000 }, { 2, 3000 } });
    const auto reader = openAsFile (p.kesmo, data, "mixed.flac");
    REQUIRE (reader != nullptr);
    juce::AudioBuffer<float> whole (2, 4 * block);

    // Read twice: a read from the start after the end opens the stream again.
    for (int pass = 0; pass < 2; ++pass)
    {
        CAPTURE (pass);
        whole.clear();
        REQUIRE (reader->read (&whole, 0, 4 * block, 0, true, true));

        for (int c = 0; c < 2; ++c)
        {
            CHECK (whole.findMinMax (c, 0, 2 * block) == juce::Range<float> (1000.0f / 32768.0f, 1000.0f / 32768.0f));
            CHECK (whole.findMinMax (c, 2 * block, 2 * block) == juce::Range<float>());
        }
    }

    KESMO_ZONE zone;
    zone.init();
    const auto imported =
        p.kesmo.loadSample (&zone, std::make_unique<juce::MemoryInputStream> (data, false), false, -1, -1, {});
    CHECK (imported.getErrorMessage() == "Sample data has frames that disagree with its header");
    CHECK (zone.ppwavedata == nullptr);
}

TEST_CASE ("Ogg Vorbis files with damaged audio packets preview from the start and the middle, or are refused",
           "[files][hostile][preview]")
{
    // Counted over the whole table: a test that only checks what is accepted has to see some of it
    // accepted, or it would pass having checked nothing.
    int readers = 0, previews = 0;
    const auto damage = audioPacketDamage();

    for (size_t which = 0; which < damage.size(); ++which)
    {
        CAPTURE (which);

        TestRender::Engine engine;
        auto& k = engine.processor();
        const auto data = withFlips (writtenOgg (60000, 3), damage[which]);
        REQUIRE (data.getSize() > 0);
        const auto file = newFolder ("ogg").getChildFile ("damaged.ogg");
        REQUIRE (file.replaceWithData (data.getData(), data.getSize()));

        // Every reader handed out, read whole (as the thumbnail reads) and from the middle.
        auto refusal = juce::Result::ok();

        if (auto reader = k.openSampleFileForReading (file, refusal))
        {
            ++readers;
            const auto whole = readWhole (*reader);
            CHECK (finiteAndBounded (whole, whole.getNumChannels(), whole.getNumSamples()));

            juce::AudioBuffer<float> block ((int) reader->numChannels, 4096);
            REQUIRE (reader->read (&block, 0, 4096, reader->lengthInSamples / 2, true, true));
            CHECK (finiteAndBounded (block, block.getNumChannels(), 4096));
        }

        // The preview itself, from the start and then from the middle, through its read-ahead thread.
        k.setPrelistenEnabled (true);
        k.setPrelistenVolume (1.0f);
        k.setPrelistenOutputBus (0);
        k.startSamplePrelistening (file);

        if (k.previewSource != nullptr)
        {
            ++previews;

            for (const auto from : { juce::int64 { 0 }, k.previewReadAhead->getTotalLength() / 2 })
            {
                CAPTURE (from);
                k.previewReadAhead->setNextReadPosition (from);
                juce::AudioBuffer<float> wanted (2, 4096);
                k.previewReadAhead->waitForNextAudioBlockReady (juce::AudioSourceChannelInfo (wanted), 20000);
                const auto out = engine.render (4096);
                CHECK (finiteAndBounded (out, 2, 4096));
            }
        }

        k.stopSamplePrelistening();
    }

    CHECK (readers > 0);
    CHECK (previews > 0);
}

namespace
{
/** A mono 16-bit RF64 file of `frames` frames whose ds64 chunk gives `dataSize` as the size of the
    data chunk. */
juce::MemoryBlock rf64 (int frames, juce::uint64 dataSize)
{
    return toBlock (
        [&] (juce::OutputStream& out)
        {
            const juce::int64 total = 12 + 8 + 28 + 8 + 16 + 8 + frames * 2;
            out.write ("RF64", 4);
            out.writeInt (-1);
            out.write ("WAVE", 4);
            out.write ("ds64", 4);
            out.writeInt (28);
            out.writeInt64 (total - 8);
            out.writeInt64 ((juce::int64) dataSize);
            out.writeInt64 (frames);
            out.writeInt (0);
            out.write ("fmt ", 4);
            out.writeInt (16);
            out.writeShort (1);
            out.writeShort (1);
            out.writeInt (44100);
            out.writeInt (44100 * 2);
            out.writeShort (2);
            out.writeShort (16);
            out.write ("data", 4);
            out.writeInt (-1);

            for (int i = 0; i < frames; ++i)
                out.writeShort ((short) (8000.0 * std::sin (0.05 * i)));
        });
}
} // namespace

TEST_CASE ("An RF64 file whose data size does not fit it is refused before JUCE's reader reads it", "[files][hostile]")
{
    FreshProcessor p;
    auto& kesmo = p.kesmo;
    const int frames = 1000;
    const auto size = (juce::uint64) rf64 (frames, 0).getSize();

    struct Case
    {
        const char* what;
        juce::uint64 dataSize;
        bool loads;
    };

    // JUCE's reader adds the data size to a position as a signed 64-bit number: near 2^63 that
    // sum overflows.
    const auto c = GENERATE_COPY (values<Case> ({
        { "the data's own size", (juce::uint64) frames * 2, true },
        { "the file's size", size, true },
        { "a byte more than the file", size + 1, false },
        { "2^63 - 1", 0x7fffffffffffffffull, false },
        { "2^63 - 64", 0x7fffffffffffffc0ull, false },
        { "2^64 - 2", 0xfffffffffffffffeull, false },
    }));
    CAPTURE (c.what);
    const auto data = rf64 (frames, c.dataSize);

    KESMO_ZONE zone;
    zone.init();
    const auto imported =
        kesmo.loadSample (&zone, std::make_unique<juce::MemoryInputStream> (data, false), true, -1, -1, {});

    const auto file = newFolder ("rf64").getChildFile ("sample.wav");
    REQUIRE (file.replaceWithData (data.getData(), data.getSize()));
    auto refusal = juce::Result::ok();
    const auto reader = kesmo.openSampleFileForReading (file, refusal);

    if (c.loads)
    {
        // A data size past the data (a recording cut short) reads what the file holds.
        const auto expected = (juce::int64) std::min (c.dataSize, size) / 2;
        REQUIRE (imported.wasOk());
        CHECK (zone.num_samples == expected);
        REQUIRE (reader != nullptr);
        CHECK (reader->lengthInSamples == expected);
    }
    else
    {
        CHECK (imported.getErrorMessage() == "Sample data has an invalid header");
        CHECK (zone.ppwavedata == nullptr);
        CHECK (reader == nullptr);
        CHECK (refusal.getErrorMessage() == "Sample data has an invalid header");
    }

    zone.delete_wave (true);
}
