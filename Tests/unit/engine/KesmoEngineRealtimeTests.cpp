// The audio callback allocates nothing: every allocation of this process (operator new and the C
// library's malloc family, which Rubber Band and JUCE's buffers use) is counted while a block is being
// processed, across every interpolation and oversampling factor, with notes, stealing, controllers,
// bend, pressures and the channel-mode messages, with the time stretcher, and while hosted plug-ins
// play. The same replacement can make an allocation fail, for the preparations that run out of memory.
// (This binary replaces the global allocation functions, so the count lives in a process of its own.)

#include <catch2/catch.hpp>

#include "KesmoCompParams.h"
#include "KesmoEditor.h"
#include "PerformanceEditorComponent.h"
#include "TestHome.h"
#include "TestPlugins.h"
#include "TestRender.h"

#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <new>
#include <thread>

// Every new below takes its memory from malloc and every delete gives it back with free, by
// design; GCC, seeing both inlined into one test, would call the pairs mismatched.
#if defined(__GNUC__) && ! defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

// Under AddressSanitizer its own allocator must see every allocation: only operator new is counted
// (and made to fail) there.
#if defined(__SANITIZE_ADDRESS__)
#define KESMO_COUNT_MALLOC 0
#else
#define KESMO_COUNT_MALLOC 1
#endif

#if KESMO_COUNT_MALLOC
extern "C"
{
    void* __libc_malloc (std::size_t);
    void* __libc_calloc (std::size_t, std::size_t);
    void* __libc_realloc (void*, std::size_t);
    void* __libc_memalign (std::size_t, std::size_t);
    void __libc_free (void*);
}
#endif

namespace
{
// The allocator behind the counting ones.
void* systemAllocate (std::size_t size, std::size_t alignment)
{
    if (alignment <= alignof (std::max_align_t))
    {
#if KESMO_COUNT_MALLOC
        return __libc_malloc (size);
#else
        return std::malloc (size);
#endif
    }

#if KESMO_COUNT_MALLOC
    return __libc_memalign (alignment, size);
#else
    return std::aligned_alloc (alignment, (size + alignment - 1) / alignment * alignment);
#endif
}

void systemFree (void* p)
{
#if KESMO_COUNT_MALLOC
    __libc_free (p);
#else
    std::free (p);
#endif
}
} // namespace

namespace
{
thread_local bool counting = false;
std::atomic<int> allocations { 0 };
std::atomic<long long> allocatedBytes { 0 };
// What the plug-ins' own code allocates (JUCE's plug-in wrapper copies its channel maps in every
// call of an effect) is theirs, not the host's: it is kept apart.
std::atomic<int> pluginAllocations { 0 };
// While counting: the allocation this many counted ones from now fails (once); -1 for none.
thread_local long failAfter = -1;

bool isIn (const void* address, const char* fileNamePart)
{
    Dl_info info {};
    return ::dladdr (address, &info) != 0 && info.dli_fname != nullptr
           && std::strstr (info.dli_fname, fileNamePart) != nullptr;
}

bool isInPlugin (const void* address)
{
    for (auto* folder : { ".vst3/Contents/", "/lib/vst/", "/lib/lxvst/" })
        if (isIn (address, folder))
            return true;

    return false;
}

/** Counts one allocation of the calling thread while it counts; false when it is the one to fail. */
bool allowed (std::size_t size, const void* caller)
{
    if (! counting)
        return true;

    counting = false;
    ++(isInPlugin (caller) ? pluginAllocations : allocations);
    allocatedBytes += (long long) size;
    bool fails = false;

    // The C library lets its own failures pass (a line it cannot print is not printed): the failure
    // waits for the next allocation.
    if (failAfter == 0 && ! isIn (caller, "/libc.so"))
    {
        fails = true;
        failAfter = -1;
    }
    else if (failAfter > 0)
    {
        --failAfter;
    }

    counting = true;
    return ! fails;
}

/** Counts an allocation of the counting thread and makes it; null when there is no memory. Every
    form of operator new comes here, the nothrow and aligned ones too (the standard library's
    temporary buffers use nothrow new): one left to the sanitizer's or the C++ library's own would
    go uncounted, and its memory would come back through the free() below. */
void* allocate (std::size_t size, std::size_t alignment, const void* caller) noexcept
{
    if (allowed (size, caller))
        return systemAllocate (size == 0 ? 1 : size, alignment);

    return nullptr;
}

void* allocateOrThrow (std::size_t size, std::size_t alignment, const void* caller)
{
    if (auto* p = allocate (size, alignment, caller))
        return p;

    throw std::bad_alloc();
}

/** Counts (and may fail) the allocations of the calling thread from its construction on. */
struct CountedAllocations
{
    explicit CountedAllocations (long failingAllocation = -1)
    {
        allocations = 0;
        allocatedBytes = 0;
        failAfter = failingAllocation;
        counting = true;
    }

    ~CountedAllocations()
    {
        counting = false;
        failAfter = -1;
    }

    /** True when the allocation that was to fail has been reached. */
    static bool failed() { return failAfter < 0; }
};

using Script = std::vector<std::vector<juce::MidiMessage>>;

/** One callback, its allocations counted; false when an output sample is not finite. */
bool processCounted (TestRender::Engine& engine, juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    counting = true;
    engine.processBlock (buffer, midi);
    counting = false;

    for (int c = 0; c < buffer.getNumChannels(); ++c)
        if (! std::isfinite (buffer.getMagnitude (c, 0, buffer.getNumSamples())))
            return false;

    return true;
}

/** Plays the script in callbacks of 256 frames, each entry's events in one callback followed by
    three without, counting what every callback allocates; afterBlock sees each rendered block.
    Returns the count. */
template <typename AfterBlock>
int playCounted (TestRender::Engine& engine, const Script& script, AfterBlock&& afterBlock)
{
    juce::AudioBuffer<float> buffer (engine.processor().getTotalNumOutputChannels(), 256);
    juce::MidiBuffer midi;
    midi.ensureSize (1024);
    allocations = 0;

    for (size_t b = 0; b < script.size() * 4; ++b)
    {
        midi.clear();

        if (b % 4 == 0)
            for (auto& m : script[b / 4])
                midi.addEvent (m, (int) (b * 37) % 256);

        counting = true;
        engine.processBlock (buffer, midi);
        counting = false;
        afterBlock (buffer);
    }

    return allocations;
}
} // namespace

#if KESMO_COUNT_MALLOC
extern "C"
{
    void* malloc (std::size_t size)
    {
        return allowed (size, __builtin_return_address (0)) ? __libc_malloc (size) : nullptr;
    }

    void* calloc (std::size_t count, std::size_t size)
    {
        return allowed (count * size, __builtin_return_address (0)) ? __libc_calloc (count, size) : nullptr;
    }

    void* realloc (void* p, std::size_t size)
    {
        return allowed (size, __builtin_return_address (0)) ? __libc_realloc (p, size) : nullptr;
    }

    void free (void* p)
    {
        __libc_free (p);
    }

    int posix_memalign (void** result, std::size_t alignment, std::size_t size)
    {
        if (! allowed (size, __builtin_return_address (0)))
            return ENOMEM;

        void* p = __libc_memalign (alignment, size);

        if (p == nullptr)
            return ENOMEM;

        *result = p;
        return 0;
    }

    void* aligned_alloc (std::size_t alignment, std::size_t size)
    {
        return allowed (size, __builtin_return_address (0)) ? __libc_memalign (alignment, size) : nullptr;
    }

    void* memalign (std::size_t alignment, std::size_t size)
    {
        return allowed (size, __builtin_return_address (0)) ? __libc_memalign (alignment, size) : nullptr;
    }
}
#endif

void* operator new (std::size_t size)
{
    return allocateOrThrow (size, 0, __builtin_return_address (0));
}

void* operator new[] (std::size_t size)
{
    return allocateOrThrow (size, 0, __builtin_return_address (0));
}

void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    return allocate (size, 0, __builtin_return_address (0));
}

void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    return allocate (size, 0, __builtin_return_address (0));
}

void* operator new (std::size_t size, std::align_val_t alignment)
{
    return allocateOrThrow (size, (std::size_t) alignment, __builtin_return_address (0));
}

void* operator new[] (std::size_t size, std::align_val_t alignment)
{
    return allocateOrThrow (size, (std::size_t) alignment, __builtin_return_address (0));
}

void* operator new (std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return allocate (size, (std::size_t) alignment, __builtin_return_address (0));
}

void* operator new[] (std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept
{
    return allocate (size, (std::size_t) alignment, __builtin_return_address (0));
}

// Every delete frees what the allocations above made.
void operator delete (void* p) noexcept
{
    systemFree (p);
}

void operator delete[] (void* p) noexcept
{
    systemFree (p);
}

void operator delete (void* p, std::size_t) noexcept
{
    systemFree (p);
}

void operator delete[] (void* p, std::size_t) noexcept
{
    systemFree (p);
}

void operator delete (void* p, const std::nothrow_t&) noexcept
{
    systemFree (p);
}

void operator delete[] (void* p, const std::nothrow_t&) noexcept
{
    systemFree (p);
}

void operator delete (void* p, std::align_val_t) noexcept
{
    systemFree (p);
}

void operator delete[] (void* p, std::align_val_t) noexcept
{
    systemFree (p);
}

void operator delete (void* p, std::size_t, std::align_val_t) noexcept
{
    systemFree (p);
}

void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept
{
    systemFree (p);
}

void operator delete (void* p, std::align_val_t, const std::nothrow_t&) noexcept
{
    systemFree (p);
}

void operator delete[] (void* p, std::align_val_t, const std::nothrow_t&) noexcept
{
    systemFree (p);
}

TEST_CASE ("processBlock allocates nothing", "[engine][realtime]")
{
    const int oversampling = GENERATE (1, 2, 4);
    const int interpolation = GENERATE (0, 1, 2);
    CAPTURE (oversampling, interpolation);

    TestRender::Engine engine (44100.0, 256, oversampling, interpolation);
    auto& k = engine.processor();
    k.polyphony = 8;

    // Stereo loops on every key, one mono one-shot, one release zone, sends on.
    for (int z = 0; z < 6; ++z)
    {
        auto sine = TestRender::periodicSine (100 + z, 20, 0.1f);
        auto& zone = TestRender::addZone (engine.program(), { sine, sine }, 44100, 60 + z);
        TestRender::loopWhole (zone);
        zone.efx_rev_lev.value = 0.5f;
        zone.efx_chr_lev.value = 0.5f;
        zone.efx_del_lev.value = 0.5f;
    }

    TestRender::addZone (engine.program(), { TestRender::periodicSine (50, 10) });
    TestRender::addZone (engine.program(), { TestRender::periodicSine (70, 10) }).midi_trigger =
        KesmoMidiTrigger::release;

    // Blocks of events, each delivered in one callback.
    Script script {
        { juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), juce::MidiMessage::noteOn (1, 64, (juce::uint8) 90) },
        { juce::MidiMessage::controllerEvent (1, 64, 127), juce::MidiMessage::noteOff (1, 60) },
        { juce::MidiMessage::pitchWheel (1, 12000), juce::MidiMessage::controllerEvent (1, 1, 90) },
        { juce::MidiMessage::channelPressureChange (1, 50), juce::MidiMessage::aftertouchChange (1, 64, 20) },
        { juce::MidiMessage::controllerEvent (1, 64, 0), juce::MidiMessage::noteOn (1, 67, (juce::uint8) 127) },
        { juce::MidiMessage::controllerEvent (1, 7, 100), juce::MidiMessage::controllerEvent (1, 10, 30) },
        { juce::MidiMessage::controllerEvent (1, 102, 64), juce::MidiMessage::controllerEvent (1, 8, 70) },
        { juce::MidiMessage::controllerEvent (1, 123, 0) },
        { juce::MidiMessage::noteOn (1, 70, (juce::uint8) 127), juce::MidiMessage::noteOn (1, 71, (juce::uint8) 127) },
        { juce::MidiMessage::controllerEvent (1, 121, 0), juce::MidiMessage::noteOff (1, 71) },
        { juce::MidiMessage::controllerEvent (1, 120, 0) },
        { juce::MidiMessage::programChange (1, 3), juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100) },
        { juce::MidiMessage::programChange (1, 0) },
    };

    for (int n = 0; n < 12; ++n)
        script.push_back ({ juce::MidiMessage::noteOn (1, 48 + n, (juce::uint8) 100),
                            juce::MidiMessage::noteOff (1, 48 + (n + 5) % 12) });

    // The count sees what this thread allocates, through new and through malloc.
    allocations = 0;
    counting = true;
    delete new int (1);
    void* volatile block = std::malloc (16);
    std::free (block);
    counting = false;
    REQUIRE (allocations == 1 + KESMO_COUNT_MALLOC);

    CHECK (playCounted (engine, script, [] (const juce::AudioBuffer<float>&) {}) == 0);
    CHECK (k.getCurrentProgram() == 0);
    CHECK (k.freeVoices.size() + k.activeVoices.size() == Kesmo::numVoices);
}

TEST_CASE ("processBlock allocates nothing while hosted plug-ins play", "[engine][realtime][host]")
{
    struct Pair
    {
        const char* what;
        juce::File instrument, effect;
        bool countsPieces;
        /** JUCE's VST 2.x hosting makes a list of channel pointers in every call of a plug-in with
            32 channels or more (the effect's 64 here): that one malloc a piece is all it may add. */
        int allocationsPerPiece;
    };

    // The VST3 test plug-ins count the pieces they get; Debian's VST 2.x plug-ins, one effect
    // built with JUCE, show the same path through JUCE's VST 2.x hosting.
    const Pair pairs[] = {
        { "VST3", TestPlugins::synth(), TestPlugins::gain(), true, 0 },
        { "VST 2.x", juce::File ("/usr/lib/vst/Nekobi-vst.so"), juce::File ("/usr/lib/vst/MVerb-vst.so"), false, 0 },
        { "VST 2.x, effect built with JUCE",
          juce::File ("/usr/lib/vst/amsynth_vst.so"),
          juce::File ("/usr/lib/vst/iem.at/libDualDelay.so"),
          false,
          1 },
    };

    const auto& pair = pairs[GENERATE (0, 1, 2)];
    CAPTURE (pair.what);

    TestRender::Engine engine (44100.0, 512);
    auto& k = engine.processor();
    REQUIRE (k.hostLoadPluginFromFile (pair.instrument, true).wasOk());
    REQUIRE (k.hostLoadEffectFromFile (pair.effect, true).wasOk());

    juce::AudioBuffer<float> buffer (k.getTotalNumOutputChannels(), 1536);
    juce::MidiBuffer midi;
    midi.ensureSize (4096);

    // Short, prepared, longer than the host buffer (cut into pieces with their MIDI), with and
    // without static buffers.
    const int lengths[] = { 256, 512, 700, 1536 };

    // A first block lets the plug-ins' own first-call work happen before counting, and the first
    // MIDI they are given: JUCE's VST3 hosting sizes its event list (storage for 8 events) then.
    buffer.setSize (buffer.getNumChannels(), 512, false, false, true);
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
    midi.addEvent (juce::MidiMessage::noteOff (1, 60), 1);
    engine.processBlock (buffer, midi);

    auto* report = pair.countsPieces ? TestPlugins::report (TestPlugins::synth()) : nullptr;
    REQUIRE ((report != nullptr) == pair.countsPieces);
    const int blocksBefore = report != nullptr ? report->numBlocks : 0;
    allocations = 0;
    bool finite = true;

    for (int round = 0; round < 32; ++round)
    {
        k.getHost().setStaticProcessingBuffers (round >= 16);
        const int n = lengths[round % 4];
        buffer.setSize (buffer.getNumChannels(), n, false, false, true);
        midi.clear();
        midi.addEvent (juce::MidiMessage::noteOn (1, 60 + round % 12, (juce::uint8) 100), n / 3);
        midi.addEvent (juce::MidiMessage::noteOff (1, 60 + (round + 6) % 12), n - 1);

        finite = processCounted (engine, buffer, midi) && finite;

        if (report != nullptr)
            CHECK (TestRender::peak (buffer.getReadPointer (0), 0, n) <= 0.5f);
    }

    // 7 pieces in every 4 callbacks.
    const int pieces = 56;
    // (Under AddressSanitizer malloc is not counted.)
    CHECK (allocations == pair.allocationsPerPiece * pieces * KESMO_COUNT_MALLOC);
    CHECK (finite);

    // Every piece reached the instrument.
    if (report != nullptr)
        CHECK (report->numBlocks - blocksBefore == pieces);
}

TEST_CASE ("A hosted VST 2.x instrument takes as many events in a block as its MIDI room holds, a thousand notes and "
           "SysEx, block after block, with nothing allocated but JUCE's copy of the SysEx",
           "[engine][realtime][host]")
{
    TestRender::Engine engine (44100.0, 512);
    auto& k = engine.processor();
    const auto sine = TestPlugins::vst2Sine();
    REQUIRE (k.hostLoadPluginFromFile (sine, true).wasOk());
    REQUIRE (k.hostLoadEffectFromFile (juce::File ("/usr/lib/vst/MVerb-vst.so"), true).wasOk());
    auto* report = TestPlugins::report (sine);
    REQUIRE (report != nullptr);

    juce::AudioBuffer<float> buffer (k.getTotalNumOutputChannels(), 1536);
    juce::MidiBuffer midi;
    midi.ensureSize (32768);
    const auto* storage = midi.data.getRawDataPointer();

    // The most events a plug-in gets in one call: one-byte messages (7 bytes each in a MidiBuffer)
    // filling its room.
    const int roomEvents = KesmoHost::pluginMidiCapacity / 7;
    const juce::uint8 clock = 0xf8;
    const juce::uint8 sysex[] = { 0xf0, 0x7d, 0x01, 0x02, 0x03, 0xf7 };
    const int lengths[] = { 512, 256, 700, 1536 };
    const int eventsBefore = report->numEvents;
    const int listChangesBefore = report->eventListChanges;
    allocations = 0;
    bool finite = true, keptStorage = true;

    // Straight after the preparation: a full room of events in one call of the plug-ins, a thousand
    // notes, a SysEx message, then ordinary blocks long and short.
    for (int round = 0; round < 64; ++round)
    {
        const int n = round % 16 < 3 ? 512 : lengths[round % 4];
        buffer.setSize (buffer.getNumChannels(), n, false, false, true);
        midi.clear();

        if (round % 16 == 0)
        {
            for (int e = 0; e < roomEvents; ++e)
                midi.addEvent (&clock, 1, e % n);
        }
        else if (round % 16 == 1)
        {
            for (int e = 0; e < 500; ++e)
            {
                midi.addEvent (juce::MidiMessage::noteOn (1, 36 + e % 48, (juce::uint8) 90), e % n);
                midi.addEvent (juce::MidiMessage::noteOff (1, 36 + e % 48), e % n);
            }
        }
        else if (round % 16 == 2)
        {
            midi.addEvent (sysex, (int) sizeof (sysex), 10);
        }
        else
        {
            midi.addEvent (juce::MidiMessage::noteOn (1, 60 + round % 12, (juce::uint8) 100), n / 3);
            midi.addEvent (juce::MidiMessage::noteOff (1, 60 + (round + 6) % 12), n - 1);
        }

        finite = processCounted (engine, buffer, midi) && finite;

        // The callback's own MIDI buffer is never handed over: JUCE would swap its storage away.
        keptStorage = keptStorage && midi.data.getRawDataPointer() == storage;
    }

    // Every event reached the instrument, in the list it was given at its preparation: JUCE's list
    // never grew (a list that grows moves, and under AddressSanitizer, where only operator new is
    // counted, this is what shows it).
    CHECK (report->numEvents - eventsBefore == 4 * (roomEvents + 1000 + 1 + 13 * 2));
    CHECK (report->eventListChanges == listChangesBefore);
    // JUCE copies each SysEx message for the instrument (MVerb takes no MIDI): one allocation in
    // each of the four SysEx blocks.
    CHECK (allocations == 4);
    CHECK (keptStorage);
    CHECK (finite);
}

TEST_CASE ("A parameter change pushed on the audio thread allocates nothing", "[engine][realtime][params]")
{
    KesmoParameterChangeQueue owner (15);
    Dravo::ReaderWriterQueue<int, 512> plain (15);
    int grownAllocations = -1, pushAllocations = -1;

    std::thread audio (
        [&]
        {
            const KesmoDebug::ScopedAudioThread marked;

            // The count sees the queue's own growth...
            for (int i = 0; i < 15; ++i)
                plain.enqueue (i);

            allocations = 0;
            counting = true;
            plain.enqueue (15);
            counting = false;
            grownAllocations = allocations.load();

            // ...and none from the owner's push, well past its room.
            allocations = 0;
            counting = true;

            for (int i = 0; i < 5000; ++i)
                owner.push (i % 137);

            counting = false;
            pushAllocations = allocations.load();
        });

    audio.join();
    CHECK (grownAllocations == 1);
    CHECK (pushAllocations == 0);
    CHECK (owner.drain ([] (int) {}));
}

TEST_CASE ("The performance page's notices on a host's audio thread allocate nothing", "[engine][realtime][params]")
{
    TestRender::Engine engine;
    auto& processor = engine.processor();
    processor.getProgramObject (1)->allocate_zones (2);
    KesmoEditor editor (&processor);
    PerformanceEditorComponent page (&editor);
    page.setVisible (true);
    page.pluginProgramOrZoneSelectionChanged (processor.getCurrentProgram(), processor.getCurrentZone(), false);
    int noticeAllocations = -1;

    // What the processor tells its listeners when a host selects a program, moves a parameter or
    // changes an option on its audio thread: the page leaves every notice for its timer.
    std::thread audio (
        [&]
        {
            const KesmoDebug::ScopedAudioThread marked;
            processor.setCurrentProgram (1);
            processor.setCurrentZone (1);

            allocations = 0;
            counting = true;
            page.pluginProgramOrZoneSelectionChanged (1, 1, false);
            page.pluginZoneChanged (1, 1);
            page.pluginZoneMetadataChanged (1, 0);
            page.pluginOptionChanged();
            page.pluginParameterChanged (0, 0.5f);
            page.pluginZoneParameterChanged (1, -1, 4, 0.5f);
            counting = false;
            noticeAllocations = allocations.load();
        });

    audio.join();
    CHECK (noticeAllocations == 0);
    CHECK (page.getShownZone() != 1);

    page.timerCallback();
    CHECK (page.getShownZone() == 1);
    CHECK (page.getControls().programSelector->getNameButton().getButtonText().startsWith ("002 "));
}

//==================================================================================================
namespace
{
juce::MidiMessage noteOn (int key)
{
    return juce::MidiMessage::noteOn (1, key, (juce::uint8) 100);
}

juce::MidiMessage noteOff (int key)
{
    return juce::MidiMessage::noteOff (1, key);
}

juce::MidiMessage wheel (int value)
{
    return juce::MidiMessage::pitchWheel (1, value);
}

/** A looped stereo sine on root key 60 that plays through the time stretcher at 1.5 times its
    length, added as an edit of the bank adds a zone: with processing paused, so that the voices get
    their stretchers before the pause ends. */
KESMO_ZONE& addStretchedZone (Kesmo& k, KESMO_PROGRAM& program)
{
    const KesmoScopedSuspendProcessing edit (&k);
    auto sine = TestRender::periodicSine (100, 441, 0.5f);
    auto& zone = TestRender::addZone (program, { sine, sine }, 44100, 60);
    TestRender::loopWhole (zone);
    zone.pitch_mode = 1;
    zone.stretch_factor = 1.5f;
    return zone;
}

bool allFinite (const juce::AudioBuffer<float>& buffer)
{
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (! std::isfinite (buffer.getSample (c, i)))
                return false;

    return true;
}

juce::StringPairArray withLogging()
{
    juce::StringPairArray settings;
    settings.set ("logging", "1");
    return settings;
}
} // namespace

TEST_CASE ("A stretched zone plays bends, glides and key changes across its root without allocating",
           "[engine][realtime][stretch]")
{
    const int oversampling = GENERATE (1, 2, 4);
    const double rate = GENERATE (44100.0, 48000.0);
    CAPTURE (oversampling, rate);

    TestRender::Engine engine (rate, 256, oversampling, 0);
    auto& k = engine.processor();
    k.polyphony = 4;
    auto& zone = addStretchedZone (k, engine.program());
    zone.glide = { 0.4f, 0.0f };
    zone.glide_auto = 0; // every note glides from the key before it

    for (auto& voice : k.voices)
        REQUIRE (voice.hasStretcher());

    // Keys an octave either side of the root, the wheel across its centre both ways, notes gliding
    // into the next while the last still sounds; each callback is followed by three without events.
    const Script script {
        { noteOn (60) },
        { wheel (16383) },
        { wheel (0) },
        { wheel (8192), noteOn (72) },
        { noteOff (60) },
        { noteOn (48), wheel (12000) },
        { noteOff (72), wheel (3000) },
        { noteOn (67), noteOff (48) },
        { noteOn (55), wheel (8192) },
        { juce::MidiMessage::controllerEvent (1, 123, 0) },
        { noteOn (60), noteOn (64) },
        { juce::MidiMessage::controllerEvent (1, 120, 0), noteOn (71) },
    };

    float level = 0.0f;
    bool finite = true;
    const int counted = playCounted (engine,
                                     script,
                                     [&] (const juce::AudioBuffer<float>& block)
                                     {
                                         level = std::max (level, block.getMagnitude (0, 0, block.getNumSamples()));
                                         finite = finite && allFinite (block);
                                     });

    CHECK (counted == 0);
    CHECK (level > 0.05f);
    CHECK (finite);
}

TEST_CASE ("A preparation that cannot get its memory leaves a silent instrument with its bank, until one succeeds",
           "[engine][prepare]")
{
    // Where the memory runs out: after this share of the allocations that the whole preparation
    // makes (the first is the preparation's first log line).
    const double where = GENERATE (0.0, 0.002, 0.02, 0.1, 0.3, 0.5, 0.7, 0.9, 0.99);
    CAPTURE (where);

    TestRender::Engine engine (44100.0, 512, 1, 0, withLogging());
    auto& k = engine.processor();
    auto& plain = TestRender::addZone (engine.program(), { TestRender::periodicSine (100, 441, 0.5f) }, 44100, 69);
    TestRender::loopWhole (plain);
    TestRender::setKeys (plain, 0, 63);
    TestRender::setKeys (addStretchedZone (k, engine.program()), 64, 127);
    const float firstFrame = engine.program().pzones[0].ppwavedata[0][KESMO_ZONE::guardSamples + 25];

    // The allocations of the preparation that is to fail, made the same way: from 44.1 to 48 kHz.
    long total = 0;
    {
        const CountedAllocations counted;
        k.prepareToPlay (48000.0, 512);
        total = allocations;
    }
    REQUIRE (total > 100);
    k.prepareToPlay (44100.0, 512);

    const auto logStart = TestHome::logSize();
    {
        const CountedAllocations failing ((long) (where * (double) total));
        CHECK_NOTHROW (k.prepareToPlay (48000.0, 512));
        REQUIRE (CountedAllocations::failed());
    }

    CHECK (k.getEngineBlockSize() == 0);
    CHECK (TestHome::logSince (logStart).contains ("not enough memory"));

    // Finite silence, whatever is played.
    const auto silent = engine.render (4096, { TestRender::noteOn (0, 60), TestRender::noteOn (0, 70) });
    CHECK (silent.getMagnitude (0, silent.getNumSamples()) == 0.0f);
    CHECK (allFinite (silent));

    // Nothing of the bank is lost.
    REQUIRE (engine.program().num_zones == 2);
    CHECK (engine.program().pzones[0].ppwavedata[0][KESMO_ZONE::guardSamples + 25] == firstFrame);
    CHECK (engine.program().pzones[1].pitch_mode == 1);

    // An ordinary preparation plays both zones again.
    k.prepareToPlay (44100.0, 512);
    REQUIRE (k.getEngineBlockSize() == 512);

    for (int key : { 60, 70 })
    {
        INFO ("key " << key);
        const auto played = engine.render (16384, { TestRender::noteOn (0, key) });
        CHECK (played.getMagnitude (0, 8192, 8192) > 0.1f);
        CHECK (allFinite (played));
        engine.render (2048, { TestRender::controller (0, 120, 0) });
    }
}

TEST_CASE ("Any rate and block size a host announces leaves a loaded instrument that plays or stays silent",
           "[engine][prepare]")
{
    struct Case
    {
        double rate;
        int block;
        bool plays;
    };

    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    const auto c = GENERATE_COPY (Case { 1.0, 512, false },
                                  Case { 0.0, 512, false },
                                  Case { -44100.0, 512, false },
                                  Case { nan, 512, false },
                                  Case { inf, 512, false },
                                  Case { 7999.0, 512, false },
                                  Case { 1234567.8, 512, false },
                                  Case { 1.0e7, 512, false },
                                  Case { 44100.0, 0, false },
                                  Case { 44100.0, -64, false },
                                  Case { 8000.0, 512, true },
                                  Case { 44100.0, 1, true },
                                  Case { 48000.0, 4097, true },
                                  Case { 48000.0, 65536, true },
                                  Case { 384000.0, 65536, true });
    CAPTURE (c.rate, c.block);

    TestRender::Engine engine (44100.0, 512, 1, 0, withLogging());
    auto& k = engine.processor();
    TestRender::loopWhole (
        TestRender::addZone (engine.program(), { TestRender::periodicSine (100, 441, 0.5f) }, 44100, 69));

    const auto logStart = TestHome::logSize();
    long long bytes = 0;
    {
        const CountedAllocations counted;
        CHECK_NOTHROW (k.prepareToPlay (c.rate, c.block));
        bytes = allocatedBytes;
    }

    const auto log = TestHome::logSince (logStart);
    const int block = std::min (c.block, Kesmo::maxEngineBlockSize);

    if (c.plays)
    {
        CHECK (log.contains ("Plugin: Ready to play..."));
        CHECK (k.getEngineBlockSize() == block);
        CHECK (k.effectWorkBuffer.getNumSamples() == block + 16);
        // The voices hold no stretcher and no block of their own: a longer host block costs nothing.
        CHECK (bytes < 4 * 1024 * 1024);
    }
    else
    {
        // One line says so, and the preparation took next to nothing.
        CHECK (log.indexOf ("Cannot prepare for") >= 0);
        CHECK (log.indexOf ("Cannot prepare for") == log.lastIndexOf ("Cannot prepare for"));
        CHECK_FALSE (log.contains ("Plugin: Ready to play..."));
        CHECK (k.getEngineBlockSize() == 0);
        CHECK (bytes < 64 * 1024);
    }

    // A note in the blocks the host would send.
    const int hostBlock = juce::jlimit (1, 65536, c.block);
    const auto out = engine.render (std::max (8192, hostBlock), { TestRender::noteOn (0, 69) }, hostBlock);
    CHECK (allFinite (out));

    if (c.plays)
        CHECK (out.getMagnitude (0, out.getNumSamples() / 2, out.getNumSamples() / 2) > 0.1f);
    else
        CHECK (out.getMagnitude (0, out.getNumSamples()) == 0.0f);

    // Still loaded: an ordinary preparation plays.
    k.prepareToPlay (44100.0, 512);
    const auto again = engine.render (8192, { TestRender::noteOn (0, 69) });
    CHECK (again.getMagnitude (0, 4096, 4096) > 0.1f);
}
