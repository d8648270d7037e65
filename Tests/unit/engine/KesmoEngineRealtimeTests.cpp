// The audio callback allocates nothing: every operator new of this process is counted while a block
// is being processed, across every interpolation and oversampling factor, with notes, stealing,
// controllers, bend, pressures and the channel-mode messages, and while hosted plug-ins play. (This
// binary replaces the global operator new, so the count lives in a process of its own.)

#include <catch2/catch.hpp>

#include "KesmoCompParams.h"
#include "KesmoEditor.h"
#include "PerformanceEditorComponent.h"
#include "TestPlugins.h"
#include "TestRender.h"

#include <atomic>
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

namespace
{
thread_local bool counting = false;
std::atomic<int> allocations { 0 };
// What the plug-ins' own code allocates (JUCE's plug-in wrapper copies its channel maps in every
// call of an effect) is theirs, not the host's: it is kept apart.
std::atomic<int> pluginAllocations { 0 };

bool isInPlugin (const void* address)
{
    Dl_info info {};

    if (::dladdr (address, &info) == 0 || info.dli_fname == nullptr)
        return false;

    for (auto* folder : { ".vst3/Contents/", "/lib/vst/", "/lib/lxvst/" })
        if (std::strstr (info.dli_fname, folder) != nullptr)
            return true;

    return false;
}

/** Counts an allocation of the counting thread and makes it; null when there is no memory. Every
    form of operator new comes here, the nothrow and aligned ones too (the standard library's
    temporary buffers use nothrow new): one left to the sanitizer's or the C++ library's own would
    go uncounted, and its memory would come back through the free() below. */
void* allocate (std::size_t size, std::size_t alignment, const void* caller) noexcept
{
    if (counting)
    {
        counting = false;
        ++(isInPlugin (caller) ? pluginAllocations : allocations);
        counting = true;
    }

    if (size == 0)
        size = 1;

    if (alignment <= alignof (std::max_align_t))
        return std::malloc (size);

    return std::aligned_alloc (alignment, (size + alignment - 1) / alignment * alignment);
}

void* allocateOrThrow (std::size_t size, std::size_t alignment, const void* caller)
{
    if (auto* p = allocate (size, alignment, caller))
        return p;

    throw std::bad_alloc();
}
} // namespace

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
    std::free (p);
}

void operator delete[] (void* p) noexcept
{
    std::free (p);
}

void operator delete (void* p, std::size_t) noexcept
{
    std::free (p);
}

void operator delete[] (void* p, std::size_t) noexcept
{
    std::free (p);
}

void operator delete (void* p, const std::nothrow_t&) noexcept
{
    std::free (p);
}

void operator delete[] (void* p, const std::nothrow_t&) noexcept
{
    std::free (p);
}

void operator delete (void* p, std::align_val_t) noexcept
{
    std::free (p);
}

void operator delete[] (void* p, std::align_val_t) noexcept
{
    std::free (p);
}

void operator delete (void* p, std::size_t, std::align_val_t) noexcept
{
    std::free (p);
}

void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept
{
    std::free (p);
}

void operator delete (void* p, std::align_val_t, const std::nothrow_t&) noexcept
{
    std::free (p);
}

void operator delete[] (void* p, std::align_val_t, const std::nothrow_t&) noexcept
{
    std::free (p);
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
    std::vector<std::vector<juce::MidiMessage>> script {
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

    juce::AudioBuffer<float> buffer (k.getTotalNumOutputChannels(), 256);
    juce::MidiBuffer midi;
    midi.ensureSize (1024);

    // The count sees what this thread allocates.
    allocations = 0;
    counting = true;
    delete new int (1);
    counting = false;
    REQUIRE (allocations == 1);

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
    }

    CHECK (allocations == 0);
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
    };

    // The VST3 test plug-ins count the pieces they get; Debian's VST 2.x plug-ins, one effect
    // built with JUCE, show the same path through JUCE's VST 2.x hosting.
    const Pair pairs[] = {
        { "VST3", TestPlugins::synth(), TestPlugins::gain(), true },
        { "VST 2.x", juce::File ("/usr/lib/vst/Nekobi-vst.so"), juce::File ("/usr/lib/vst/MVerb-vst.so"), false },
        { "VST 2.x, effect built with JUCE",
          juce::File ("/usr/lib/vst/amsynth_vst.so"),
          juce::File ("/usr/lib/vst/iem.at/libDualDelay.so"),
          false },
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

    // A first block lets the plug-ins' own first-call work happen before counting.
    buffer.setSize (buffer.getNumChannels(), 512, false, false, true);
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

        counting = true;
        engine.processBlock (buffer, midi);
        counting = false;

        for (int c = 0; c < buffer.getNumChannels(); ++c)
            finite = finite && std::isfinite (buffer.getMagnitude (c, 0, n));

        if (report != nullptr)
            CHECK (TestRender::peak (buffer.getReadPointer (0), 0, n) <= 0.5f);
    }

    CHECK (allocations == 0);
    CHECK (finite);

    // Every piece reached the instrument: 7 pieces in every 4 callbacks.
    if (report != nullptr)
        CHECK (report->numBlocks - blocksBefore == 56);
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
