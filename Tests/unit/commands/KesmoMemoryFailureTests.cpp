// Edits and sample loads when memory runs out, and the memory a sample load holds at its peak. This
// binary puts its own malloc, calloc, realloc and free in front of the C library's (operator new and
// JUCE's buffers allocate through them), so that a test can make one chosen large allocation of its
// own thread fail, as when the system has nothing left to give, and can follow the bytes its thread
// holds. Each allocation of an edit is failed in turn, and every one must leave the zone, the
// clipboard and the undo history as they were, with the failure reported; an undo that cannot
// allocate changes nothing either. (A process of its own: no other suite's allocator is touched.)

#include <catch2/catch.hpp>

#include "CommandTestSupport.h"
#include "KesmoFileIO.h"
#include "KesmoSampleEdit.h"
#include "TestFlacStreams.h"

#include <cerrno>
#include <cstdint>
#include <functional>
#include <malloc.h>

#if defined(__SANITIZE_ADDRESS__)
#define KESMO_TEST_OWN_MALLOC 0 // the sanitizer's allocator cannot be put aside
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KESMO_TEST_OWN_MALLOC 0
#endif
#endif

#ifndef KESMO_TEST_OWN_MALLOC
#define KESMO_TEST_OWN_MALLOC 1
#endif

namespace
{
// Per thread, so that JUCE's own threads allocate as usual. Plain values: reading them allocates
// nothing.
thread_local long failingAllocation = -1; // the index among this thread's large allocations that fails
thread_local long largeAllocations = 0;
thread_local std::size_t largeBytes = 0;

[[maybe_unused]] bool failsNow (std::size_t bytes) noexcept
{
    if (failingAllocation < 0 || bytes < largeBytes)
        return false;

    return largeAllocations++ == failingAllocation;
}

/** While it lives, the allocation number `index` (from 0) of this thread's allocations of at
    least `minimumBytes` fails; the others succeed. */
class FailOneAllocation
{
public:
    FailOneAllocation (long index, std::size_t minimumBytes)
    {
        largeAllocations = 0;
        largeBytes = minimumBytes;
        failingAllocation = index;
    }

    ~FailOneAllocation() { failingAllocation = -1; }

    /** True once the chosen allocation has been made to fail. */
    static bool happened() noexcept { return largeAllocations > failingAllocation; }
};

// The bytes this thread's blocks hold while a HeldBytes lives, and their peak. Blocks freed on this
// thread count off, whoever allocated them.
thread_local bool followingHeldBytes = false;
thread_local long long heldBytes = 0, peakHeldBytes = 0;

void noteAllocated (std::size_t bytes) noexcept
{
    if (! followingHeldBytes)
        return;

    heldBytes += (long long) bytes;
    peakHeldBytes = std::max (peakHeldBytes, heldBytes);
}

void noteReleased (std::size_t bytes) noexcept
{
    if (followingHeldBytes)
        heldBytes -= (long long) bytes;
}
} // namespace

#if KESMO_TEST_OWN_MALLOC
extern "C"
{
    void* __libc_malloc (std::size_t);
    void* __libc_calloc (std::size_t, std::size_t);
    void* __libc_realloc (void*, std::size_t);
    void __libc_free (void*);

    void* malloc (std::size_t bytes)
    {
        if (failsNow (bytes))
        {
            errno = ENOMEM;
            return nullptr;
        }

        auto* block = __libc_malloc (bytes);

        if (block != nullptr && followingHeldBytes)
            noteAllocated (malloc_usable_size (block));

        return block;
    }

    void* calloc (std::size_t count, std::size_t size)
    {
        if (size != 0 && count <= SIZE_MAX / size && failsNow (count * size))
        {
            errno = ENOMEM;
            return nullptr;
        }

        auto* block = __libc_calloc (count, size);

        if (block != nullptr && followingHeldBytes)
            noteAllocated (malloc_usable_size (block));

        return block;
    }

    void* realloc (void* block, std::size_t bytes)
    {
        if (failsNow (bytes))
        {
            errno = ENOMEM;
            return nullptr;
        }

        const auto before = block != nullptr && followingHeldBytes ? malloc_usable_size (block) : 0;
        auto* moved = __libc_realloc (block, bytes);

        if (followingHeldBytes && (moved != nullptr || bytes == 0))
        {
            noteReleased (before);
            noteAllocated (moved != nullptr ? malloc_usable_size (moved) : 0);
        }

        return moved;
    }

    void free (void* block)
    {
        if (block != nullptr && followingHeldBytes)
            noteReleased (malloc_usable_size (block));

        __libc_free (block);
    }
}
#else
// The sanitizer's allocator calls hooks instead.
extern "C"
{
    int __sanitizer_install_malloc_and_free_hooks (void (*) (const volatile void*, std::size_t),
                                                   void (*) (const volatile void*));
    std::size_t __sanitizer_get_allocated_size (const volatile void*);
}
#endif

namespace
{
/** Follows the bytes held by this thread's allocations while it lives: the most it held at once,
    counted from what it held at the start. */
class HeldBytes
{
public:
    HeldBytes()
    {
#if ! KESMO_TEST_OWN_MALLOC
        [[maybe_unused]] static const bool installed =
            __sanitizer_install_malloc_and_free_hooks (
                [] (const volatile void*, std::size_t bytes) { noteAllocated (bytes); },
                [] (const volatile void* block) { noteReleased (__sanitizer_get_allocated_size (block)); })
            != 0;
#endif
        heldBytes = peakHeldBytes = 0;
        followingHeldBytes = true;
    }

    ~HeldBytes()
    {
        followingHeldBytes = false;
    }

    static long long peak() noexcept
    {
        return peakHeldBytes;
    }
};
} // namespace

namespace
{
using CommandTest::ZoneImage;

constexpr int frames = 20000;
constexpr std::size_t largeEditAllocation = 16 * 1024; // a zone's channel is 80 kB, the clipboard's 20 kB

/** Program 0 holds one stereo zone with a selection of 5,000 frames in its middle, a loop, slices
    and a clipboard of 5,000 frames, so that every edit below has something to do. */
struct EditFixture : public CommandTest::Processor
{
    EditFixture()
    {
        auto& z = *kesmo.programs[0].add_zone();
        z.alloc_wave (2, frames, true);
        z.sample_rate = 44100;

        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < frames; ++i)
                z.ppwavedata[c][KESMO_ZONE::guardSamples + i] =
                    (i < 100 || i >= frames - 100) ? 0.0f : 0.5f * (float) std::sin (0.01 * (c + 1) * i);

        z.select_offset = 0.4;
        z.select_length = 0.25;
        z.loop_mode = 5;
        z.loop_start = 2000;
        z.loop_end = 15000;
        z.loop_crossfade_len = 0.5f;
        z.num_cues = 3;
        z.cue_pos[0] = 0;
        z.cue_pos[1] = 9000;
        z.cue_pos[2] = 16000;

        juce::AudioBuffer<float> clip (2, 5000);
        clip.clear();
        clip.setSample (0, 10, 0.25f);
        kesmo.clipboardCreateFromSampleBuffer (clip);
    }

    KESMO_ZONE& zone() { return kesmo.programs[0].pzones[0]; }

    std::vector<std::vector<float>> clipboard()
    {
        std::vector<std::vector<float>> channels;

        if (kesmo.isClipboardFull())
            for (int c = 0; c < kesmo.getClipboardDataChannels(); ++c)
                channels.emplace_back (kesmo.getClipboardDataPointer (c),
                                       kesmo.getClipboardDataPointer (c) + kesmo.getClipboardDataSamples());

        return channels;
    }
};

struct Edit
{
    const char* name;
    const char* failure;
    std::function<ActionBase*(Kesmo&)> make;
};

/** False, with a warning, where this binary's malloc is not the one in use: the tests then check
    nothing. */
bool canFailAllocations()
{
    if (KESMO_TEST_OWN_MALLOC)
        return true;

    WARN ("Not run under the address sanitizer, whose allocator cannot be put aside");
    return false;
}

std::vector<Edit> edits()
{
    return {
        { "copy", "Not enough memory to copy sample", [] (Kesmo& k) { return new ActionEditCopy (&k, 0, 0); } },
        { "cut", "Not enough memory to cut sample", [] (Kesmo& k) { return new ActionEditCut (&k, 0, 0); } },
        { "paste", "Not enough memory to paste sample", [] (Kesmo& k) { return new ActionEditPaste (&k, 0, 0); } },
        { "mix paste",
          "Not enough memory to mix paste sample",
          [] (Kesmo& k) { return new ActionEditMixPaste (&k, 0, 0); } },
        { "trim", "Not enough memory to trim sample", [] (Kesmo& k) { return new ActionEditTrim (&k, 0, 0); } },
        { "trim silence",
          "Not enough memory to trim sample",
          [] (Kesmo& k) { return new ActionTrimSilence (&k, 0, 0); } },
        { "insert silence",
          "Not enough memory to insert silence",
          [] (Kesmo& k) { return new ActionInsertSilence (&k, 0, 0, 0.5); } },
        { "mute", "Not enough memory to edit sample", [] (Kesmo& k) { return new ActionMute (&k, 0, 0); } },
        { "burn crossfade",
          "Not enough memory to edit sample",
          [] (Kesmo& k) { return new ActionBurnCrosssfade (&k, 0, 0); } },
    };
}
} // namespace

//==================================================================================================
TEST_CASE ("An edit that cannot allocate changes nothing and says so, whichever allocation fails", "[commands][memory]")
{
    if (! canFailAllocations())
        return;

    for (const auto& edit : edits())
    {
        INFO (edit.name);
        long failed = 0;

        for (long index = 0;; ++index)
        {
            CAPTURE (index);
            EditFixture f;
            const ZoneImage before (f.zone());
            const auto clipboard = f.clipboard();
            auto result = juce::Result::ok();
            bool happened = false;

            {
                const FailOneAllocation failing (index, largeEditAllocation);
                REQUIRE_NOTHROW (result = f.kesmo.performAction (edit.make (f.kesmo), edit.name));
                happened = FailOneAllocation::happened();
            }

            if (! happened)
            {
                // Fewer large allocations than that: the edit ran whole.
                CHECK (result.wasOk());
                CHECK (f.kesmo.canUndo());
                break;
            }

            ++failed;
            CHECK (result.getErrorMessage() == edit.failure);
            CHECK (ZoneImage (f.zone()) == before);
            CHECK (f.clipboard() == clipboard);
            CHECK_FALSE (f.kesmo.canUndo());
        }

        CHECK (failed >= 1);
    }
}

TEST_CASE ("An undo that cannot allocate leaves the edit in place, whichever allocation fails", "[commands][memory]")
{
    if (! canFailAllocations())
        return;

    for (const auto& edit : edits())
    {
        INFO (edit.name);

        for (long index = 0;; ++index)
        {
            CAPTURE (index);
            EditFixture f;
            const ZoneImage before (f.zone());
            const auto clipboardBefore = f.clipboard();
            REQUIRE (f.kesmo.performAction (edit.make (f.kesmo), edit.name).wasOk());
            const ZoneImage after (f.zone());
            const auto clipboardAfter = f.clipboard();
            bool happened = false;

            {
                const FailOneAllocation failing (index, largeEditAllocation);
                REQUIRE_NOTHROW (f.kesmo.undo());
                happened = FailOneAllocation::happened();
            }

            if (! happened)
            {
                CHECK (ZoneImage (f.zone()) == before);
                CHECK (f.clipboard() == clipboardBefore);
                break;
            }

            // JUCE's undo manager drops its history when an undo fails.
            CHECK (ZoneImage (f.zone()) == after);
            CHECK (f.clipboard() == clipboardAfter);
            CHECK_FALSE (f.kesmo.canUndo());
        }
    }
}

TEST_CASE ("A group load whose zones cannot be added changes nothing and says so", "[commands][memory]")
{
    if (! canFailAllocations())
        return;

    // Short samples, and a program whose zone array is much larger than anything a read takes: the
    // failing allocation is the one that gives the program room for more zones.
    CommandTest::Processor p;
    const auto folder = TestHome::newFolder ("memory");
    juce::Array<juce::File> files;

    for (auto name : { "a.wav", "b.wav", "c.wav" })
    {
        const auto file = folder.getChildFile (name);
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (new juce::FileOutputStream (file), 44100.0, 1, 16, {}, 0));
        REQUIRE (writer != nullptr);
        juce::AudioBuffer<float> tone (1, 100);
        tone.clear();
        tone.setSample (0, 50, 0.5f);
        writer->writeFromAudioSampleBuffer (tone, 0, 100);
        files.add (file);
    }

    auto& program = p.kesmo.programs[0];
    program.allocate_zones (60);
    program.pzones[7].set_name ("kept");
    const auto arrayBytes = 60 * sizeof (KESMO_ZONE);

    struct Load
    {
        const char* name;
        std::function<juce::Result (Kesmo&)> run;
    };

    const Load loads[] = {
        { "load samples", [&] (Kesmo& k) { return k.loadSamplesFromFiles (0, files, true, -1); } },
        { "append samples", [&] (Kesmo& k) { return k.appendSamplesFromFiles (0, files, true, -1); } },
    };

    for (const auto& load : loads)
    {
        INFO (load.name);
        auto result = juce::Result::ok();
        bool happened = false;
        p.listener.events.clear();

        {
            const FailOneAllocation failing (0, arrayBytes);
            REQUIRE_NOTHROW (result = load.run (p.kesmo));
            happened = FailOneAllocation::happened();
        }

        REQUIRE (happened);
        CHECK (result.getErrorMessage() == "Not enough memory to load samples");
        CHECK (program.num_zones == 60);
        CHECK (juce::String (program.pzones[7].name) == "kept");
        CHECK (p.listener.events.isEmpty());
        CHECK_FALSE (p.kesmo.canUndo());
    }

    // With the memory there, the same loads add their three zones.
    REQUIRE (p.kesmo.appendSamplesFromFiles (0, files, false, -1).wasOk());
    CHECK (program.num_zones == 63);
}

TEST_CASE ("A FLAC stream without its length holds no more than its sample memory budget at its peak",
           "[commands][memory]")
{
    // 58 M mono frames, some 87 % of a budget of 256 MB, in a stream of more than 4 MB: the first guess
    // of a length the header does not state (16 frames a byte) takes the whole budget at once, and
    // the frames then fill most of it. Making the wave fit used to take the exact wave beside the
    // whole budget's: 1.86 times the budget.
    constexpr juce::int64 budgetBytes = (juce::int64) 256 << 20;
    constexpr juce::int64 frames = 58000000;
    auto sample = [] (juce::int64 i)
    {
        // Noise of 3 bits (a hash of the position): about 3 bits a frame once coded.
        auto z = (juce::uint64) i * 0x9e3779b97f4a7c15ull;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return (FLAC__int32) ((z ^ (z >> 31)) >> 61) - 4;
    };
    const auto flac = TestFlacStreams::encodedWithoutLength (frames, sample);
    REQUIRE (flac.getSize() > (size_t) 5 << 20);

    CommandTest::Processor p;
    KESMO_ZONE zone;
    zone.init();
    auto budget = budgetBytes;
    auto result = juce::Result::ok();
    long long peak = 0;

    {
        const HeldBytes held;
        result = p.kesmo.loadSample (
            &zone, std::make_unique<juce::MemoryInputStream> (flac, false), false, -1, -1, {}, &budget);
        peak = HeldBytes::peak();
    }

    REQUIRE (result.wasOk());
    CHECK (budget >= 0);

    // Within the budget, and a megabyte for the decoder and the load's own records.
    INFO ("peak " << peak << " bytes");
    CHECK (peak <= budgetBytes + (1 << 20));

    // Every frame as written.
    REQUIRE (zone.num_channels == 1);
    REQUIRE (zone.num_samples == frames);
    const auto* wave = zone.ppwavedata[0] + KESMO_ZONE::guardSamples;
    juce::int64 firstDifference = -1;

    for (juce::int64 i = 0; i < frames && firstDifference < 0; ++i)
        if (wave[i] != (float) sample (i) / 32768.0f)
            firstDifference = i;

    CHECK (firstDifference == -1);
    CHECK (wave[frames] == 0.0f);
    zone.delete_wave (true);
}
