/*
 * Tests the processor's sample clipboard: filling it from a zone region, raw channel arrays or an
 * audio buffer, rejecting bad input, and keeping its contents across program and bank loads. Tests
 * build a fresh fixture whose two zones serve as the known source, fill the clipboard, then
 * compare it with that source sample by sample. Tests of rejected input first make a good fill and
 * copy the result out, because an empty clipboard could not show that anything was kept. The same
 * copying lets the load test compare contents after the programs have been replaced.
 */
#include <catch2/catch.hpp>

#include "KesmoTool.h"
#include "../storage/StorageTestSupport.h"
#include "TestHome.h"

#include <climits>
#include <vector>

namespace
{
/** A processor whose program 0 holds a mono zone (0) and a stereo zone (1) of 3000 frames. */
struct ClipboardFixture : public StorageTest::FreshProcessor
{
    ClipboardFixture()
    {
        // Both zones are added before either wave is filled, so that index 0 and index 1 exist
        // when they are used below.
        auto& program = kesmo.programs[0];
        program.add_zone();
        program.add_zone();
        StorageTest::fillWave (program.pzones[0], 1, 3000, 11);
        StorageTest::fillWave (program.pzones[1], 2, 3000, 12);
    }

    KESMO_ZONE& zone (int index) { return kesmo.programs[0].pzones[index]; }
};

/** The index of the first sample where the clipboard channel differs from the zone's frames from
    `start`, or -1 when all `count` are equal. */
int firstDifference (Kesmo& kesmo, int clipboardChannel, const KESMO_ZONE& zone, int zoneChannel, int start, int count)
{
    // Clipboard frames begin at index 0, while a zone's wave has guardSamples extra values before
    // its first frame. With start 100, clip[0] is therefore compared with wave index guardSamples
    // + 100.
    const auto* clip = kesmo.getClipboardDataBuffer().getReadPointer (clipboardChannel);
    const auto* wave = zone.ppwavedata[zoneChannel] + KESMO_ZONE::guardSamples + start;

    // The comparison is exact, with no tolerance, because a clipboard fill must copy samples
    // unchanged. The caller must make sure that both sides hold count frames, since the loop has
    // no limit of its own.
    for (int i = 0; i < count; ++i)
        if (clip[i] != wave[i])
            return i;

    return -1;
}

/** The clipboard's whole contents. */
std::vector<std::vector<float>> contents (Kesmo& kesmo)
{
    // The samples are copied out, so the result stays valid when the clipboard is refilled or
    // reset. Comparing two results checks channel count, length and samples together; a clipboard
    // without channels gives an empty vector.
    std::vector<std::vector<float>> channels;
    auto& buffer = kesmo.getClipboardDataBuffer();

    for (int c = 0; c < buffer.getNumChannels(); ++c)
        channels.emplace_back (buffer.getReadPointer (c), buffer.getReadPointer (c) + buffer.getNumSamples());

    return channels;
}
} // namespace

TEST_CASE ("The clipboard is empty at start and after a reset", "[commands][clipboard]")
{
    ClipboardFixture f;
    CHECK_FALSE (f.kesmo.isClipboardFull());
    CHECK (f.kesmo.getClipboardDataChannels() == 0);
    CHECK (f.kesmo.getClipboardDataSamples() == 0);

    // The reset needs something to clear. The REQUIRE below stops the test if this fill fails,
    // since the checks after the reset would then pass without proving anything.
    f.kesmo.clipboardCreateFromSelection (&f.zone (1), 0, 3000, 0);
    REQUIRE (f.kesmo.isClipboardFull());

    f.kesmo.clipboardReset();
    CHECK_FALSE (f.kesmo.isClipboardFull());
    CHECK (f.kesmo.getClipboardDataChannels() == 0);
    CHECK (f.kesmo.getClipboardDataSamples() == 0);
    CHECK (f.kesmo.getClipboardDataPointer (0) == nullptr);
}

TEST_CASE ("The clipboard takes a region of a zone in the selection's channel mode", "[commands][clipboard]")
{
    struct Case
    {
        int zone, start, count, mode;
        std::vector<int> zoneChannels; // the zone channel behind each clipboard channel
    };

    // Mode 0 takes both channels of the stereo zone, 1 the first and 2 the second. The mono zone
    // gives its one channel in all three modes, and the unknown mode -3 gives the first channel.
    // The case starting at 2999 takes just the last frame, as 2999 + 1 = 3000.
    const auto c = GENERATE (Case { 1, 100, 500, 0, { 0, 1 } },
                             Case { 1, 0, 3000, 1, { 0 } },
                             Case { 1, 2999, 1, 2, { 1 } },
                             Case { 0, 10, 20, 0, { 0 } },
                             Case { 0, 10, 20, 1, { 0 } },
                             Case { 0, 10, 20, 2, { 0 } },
                             Case { 1, 10, 20, -3, { 0 } });
    ClipboardFixture f;
    f.kesmo.clipboardCreateFromSamples (nullptr, 0, 0); // whatever came before is replaced

    f.kesmo.clipboardCreateFromSelection (&f.zone (c.zone), c.start, c.count, c.mode);

    CHECK (f.kesmo.isClipboardFull());
    // Both sizes must match before the loop below reads through the channel pointers, hence
    // REQUIRE instead of CHECK.
    REQUIRE (f.kesmo.getClipboardDataChannels() == (int) c.zoneChannels.size());
    REQUIRE (f.kesmo.getClipboardDataSamples() == c.count);

    for (int ch = 0; ch < (int) c.zoneChannels.size(); ++ch)
        CHECK (firstDifference (f.kesmo, ch, f.zone (c.zone), c.zoneChannels[(size_t) ch], c.start, c.count) == -1);
}

TEST_CASE ("The clipboard takes sample arrays and buffers", "[commands][clipboard]")
{
    ClipboardFixture f;

    SECTION ("arrays")
    {
        std::vector<float> left { 0.5f, -0.25f, 1.0f }, right { 0.0f, 0.125f, -1.0f };
        float* channels[] = { left.data(), right.data() };
        f.kesmo.clipboardCreateFromSamples (channels, 2, 3);

        CHECK (f.kesmo.isClipboardFull());
        CHECK (contents (f.kesmo) == std::vector<std::vector<float>> { left, right });
    }

    SECTION ("a buffer marked as cleared gives a cleared copy that counts as full")
    {
        juce::AudioBuffer<float> silence (2, 700);
        // In JUCE, clear() also sets a flag that marks the whole buffer as silent. The copy must
        // carry that flag over, and being full must not depend on the sample values.
        silence.clear();
        f.kesmo.clipboardCreateFromSampleBuffer (silence);

        CHECK (f.kesmo.isClipboardFull());
        CHECK (f.kesmo.getClipboardDataBuffer().hasBeenCleared());
        CHECK (f.kesmo.getClipboardDataChannels() == 2);
        CHECK (f.kesmo.getClipboardDataSamples() == 700);
        CHECK (f.kesmo.getClipboardDataBuffer().getMagnitude (0, 700) == 0.0f);

        // Writing through the pointer makes the samples count again.
        f.kesmo.getClipboardDataPointer (1)[3] = 0.5f;
        // With the flag still set, JUCE operations that shortcut cleared buffers would treat the
        // 0.5 just written as silence.
        CHECK_FALSE (f.kesmo.getClipboardDataBuffer().hasBeenCleared());
    }

    SECTION ("a buffer with samples")
    {
        f.kesmo.clipboardCreateFromSampleBuffer (f.zone (1).get_sampledata (false));
        CHECK (f.kesmo.getClipboardDataSamples() == 3000);
        CHECK (firstDifference (f.kesmo, 1, f.zone (1), 1, 0, 3000) == -1);
    }

    SECTION ("its own buffer only marks it full")
    {
        f.kesmo.clipboardCreateFromSelection (&f.zone (1), 5, 50, 0);
        const auto before = contents (f.kesmo);
        // The address is kept to show that the fill below leaves the storage in place. Here source
        // and target are the same buffer, so resizing or clearing the target first would destroy
        // the samples to be copied.
        const auto* samples = f.kesmo.getClipboardDataBuffer().getReadPointer (0);

        f.kesmo.clipboardCreateFromSampleBuffer (f.kesmo.getClipboardDataBuffer());

        CHECK (f.kesmo.isClipboardFull());
        CHECK (contents (f.kesmo) == before);
        CHECK (f.kesmo.getClipboardDataBuffer().getReadPointer (0) == samples);
    }
}

TEST_CASE ("Bad fills keep the clipboard and read nothing outside the wave", "[commands][clipboard]")
{
    ClipboardFixture f;
    // Holds the program as it was, to show at the end that a rejected fill has not changed the
    // source zones either.
    KESMO_PROGRAM before;
    before.copy_from (&f.kesmo.programs[0]);
    f.kesmo.clipboardCreateFromSelection (&f.zone (1), 7, 70, 0);
    const auto kept = contents (f.kesmo);

    KESMO_ZONE empty;
    empty.init();

    struct Case
    {
        const char* what;
        int zone; // -1: null, -2: a zone without sample data
        int start, count;
    };

    // The limits are tight: 2990 + 11 = 3001 is one frame too many, and start 3001 is refused even
    // with a count of 0. INT_MAX + 1 does not fit in an int, so a bounds check that simply adds
    // start and count would overflow in the last two cases.
    const auto c = GENERATE (Case { "null zone", -1, 0, 10 },
                             Case { "zone without sample data", -2, 0, 0 },
                             Case { "negative start", 1, -1, 10 },
                             Case { "negative count", 1, 10, -5 },
                             Case { "region past the end", 1, 2990, 11 },
                             Case { "start past the end", 0, 3001, 0 },
                             Case { "sum overflowing", 1, INT_MAX, 1 },
                             Case { "huge count", 0, 1, INT_MAX });
    INFO (c.what);

    const KESMO_ZONE* zone = c.zone == -1 ? nullptr : (c.zone == -2 ? &empty : &f.zone (c.zone));
    f.kesmo.clipboardCreateFromSelection (zone, c.start, c.count, 0);

    CHECK (f.kesmo.isClipboardFull());
    CHECK (contents (f.kesmo) == kept);
    CHECK (StorageTest::samePrograms (before, f.kesmo.programs[0]));
}

TEST_CASE ("Bad sample arrays keep the clipboard", "[commands][clipboard]")
{
    ClipboardFixture f;
    // A mono fill leaves channel 0 as the one valid index, so the pointer checks at the end can
    // use -1 and 1 as the nearest bad indexes.
    f.kesmo.clipboardCreateFromSelection (&f.zone (0), 0, 30, 0);
    const auto kept = contents (f.kesmo);
    std::vector<float> samples (8, 0.5f);
    // The first pointer is good and the second is null. A fill that copied channel 0 before
    // looking at channel 1 would already have overwritten the clipboard.
    float* oneMissing[] = { samples.data(), nullptr };
    float* one[] = { samples.data() };

    f.kesmo.clipboardCreateFromSamples (nullptr, 2, 8);
    f.kesmo.clipboardCreateFromSamples (oneMissing, 2, 8);
    f.kesmo.clipboardCreateFromSamples (one, -1, 8);
    f.kesmo.clipboardCreateFromSamples (one, 1, -8);

    CHECK (f.kesmo.isClipboardFull());
    CHECK (contents (f.kesmo) == kept);
    CHECK (f.kesmo.getClipboardDataPointer (-1) == nullptr);
    CHECK (f.kesmo.getClipboardDataPointer (1) == nullptr);
    CHECK (f.kesmo.getClipboardDataPointer (0) != nullptr);
}

TEST_CASE ("Loading a program or a bank leaves the clipboard alone", "[commands][clipboard]")
{
    ClipboardFixture f;
    f.kesmo.clipboardCreateFromSelection (&f.zone (1), 0, 1000, 2);
    const auto kept = contents (f.kesmo);

    // The input streams below are created with false, so they read these blocks in place without
    // copying. The blocks must therefore outlive both loads.
    juce::MemoryBlock program, bank;
    REQUIRE (
        f.kesmo
            .saveProgramToStream (
                &f.kesmo.programs[0], 0, std::make_unique<juce::MemoryOutputStream> (program, false), true, nullptr)
            .wasOk());
    REQUIRE (f.kesmo.saveBankToStream (std::make_unique<juce::MemoryOutputStream> (bank, false), false, true, nullptr)
                 .wasOk());

    // The program goes into slot 3, away from the source in slot 0, and the bank load then follows
    // on the same processor. The clipboard has to survive both.
    REQUIRE (
        f.kesmo.loadProgramFromStream (3, std::make_unique<juce::MemoryInputStream> (program, false), nullptr).wasOk());
    REQUIRE (
        f.kesmo.loadBankFromStream (std::make_unique<juce::MemoryInputStream> (bank, false), false, nullptr).wasOk());

    CHECK (f.kesmo.isClipboardFull());
    CHECK (contents (f.kesmo) == kept);
}
