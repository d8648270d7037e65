// VST 2.x plug-ins in the host's two slots: Debian's instruments and effects (scripts/setup.sh
// installs them), played through Kesmo::processBlock: instruments at their notes' pitch and velocity,
// their programs, freeing and reloading while the audio callback plays; effects after a VST 2.x and
// after a VST3 instrument; long callbacks in pieces; instruments created at another rate than
// 44100 Hz; the MIDI they get; and the sampling render into zones. (The refusals of both formats are
// in KesmoHostTests.cpp.)

#include <catch2/catch.hpp>

#include "KesmoPrograms.h"
#include "TestHome.h"
#include "TestPlugins.h"
#include "TestRender.h"

#include <juce_dsp/juce_dsp.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <thread>

namespace
{
using TestRender::cents;
using TestRender::withLogging;

double noteFrequency (int key)
{
    return 440.0 * std::pow (2.0, (key - 69) / 12.0);
}

/** The frequency (Hz) of a pitched sound near `expected`: the strongest peak near it
    in a Hann-windowed, zero-padded spectrum of at most 32768 samples, refined by a parabola through
    the log magnitudes around it. A low note is read from its partial near 200 Hz, of which the
    window holds many periods (the search then stays closer than half a partial's spacing). */
double pitchNear (const float* data, int count, double rate, double expected)
{
    constexpr int order = 18, size = 1 << order;
    const int partial = juce::jmax (1, (int) std::ceil (200.0 / expected));
    const double centre = expected * partial;
    const double spread = juce::jmin (0.06, 0.4 / partial);
    count = juce::jmin (count, 32768);
    std::vector<float> work ((size_t) size * 2, 0.0f);

    double mean = 0.0;

    for (int i = 0; i < count; ++i)
        mean += data[i];

    mean /= juce::jmax (1, count);

    for (int i = 0; i < count; ++i)
        work[(size_t) i] =
            (float) ((data[i] - mean) * (0.5 - 0.5 * std::cos (juce::MathConstants<double>::twoPi * i / count)));

    juce::dsp::FFT fft (order);
    fft.performFrequencyOnlyForwardTransform (work.data());

    const double binWidth = rate / size;
    const int low = (int) std::floor (centre * (1.0 - spread) / binWidth);
    const int high = (int) std::ceil (centre * (1.0 + spread) / binWidth);
    int best = low;

    for (int i = low; i <= high; ++i)
        if (work[(size_t) i] > work[(size_t) best])
            best = i;

    const double a = std::log (work[(size_t) best - 1] + 1.0e-30);
    const double b = std::log (work[(size_t) best] + 1.0e-30);
    const double c = std::log (work[(size_t) best + 1] + 1.0e-30);
    const double offset = 0.5 * (a - c) / (a - 2.0 * b + c);
    return (best + offset) * binWidth / partial;
}

/** Every sample of every channel is a number of modest size. */
bool finiteAndModest (const juce::AudioBuffer<float>& buffer, float limit = 8.0f)
{
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (! std::isfinite (buffer.getSample (c, i)) || std::abs (buffer.getSample (c, i)) > limit)
                return false;

    return true;
}

double rms (const juce::AudioBuffer<float>& buffer, int channel, int start, int count)
{
    return buffer.getRMSLevel (channel, start, count);
}

/** The processor with a zone of its own (a 441 Hz sine on every key), so that its voices are heard
    whenever no instrument replaces them. */
void addOwnZone (TestRender::Engine& engine)
{
    TestRender::loopWhole (TestRender::addZone (engine.program(), { TestRender::periodicSine (100, 40) }));
}

/** Silences whatever still sounds, the hosted instrument's tails included. */
void silence (TestRender::Engine& engine)
{
    engine.render (512, { TestRender::controller (0, 123, 0), TestRender::controller (0, 120, 0) });
    engine.render (22050);
}

/** A note held from the start by the instrument loaded afresh: no tail of an earlier note (Kars's
    strings ring on through "all sound off") sounds in it. */
juce::AudioBuffer<float>
freshNote (TestRender::Engine& engine, const juce::File& instrument, int key, int velocity, int length)
{
    auto& k = engine.processor();
    k.hostPluginFree();
    REQUIRE (k.hostLoadPluginFromFile (instrument, true).wasOk());
    return engine.render (length, { TestRender::noteOn (0, key, velocity) });
}

/** The pitch a hosted instrument plays for a key: its own tuning, measured once and named here. */
enum class Tuning
{
    exact,       ///< the equal-tempered frequency
    wholeSamples ///< Kars: a string of the period rounded down to whole samples, plus two samples
};

double expectedPitch (Tuning tuning, int key, double rate)
{
    const double f = noteFrequency (key);
    return tuning == Tuning::exact ? f : rate / (std::floor (rate / f) + 2.0);
}

struct Instrument
{
    const char* file;
    const char* name;
    Tuning tuning;
    double toleranceCents;
};

// Nekobi's oscillator runs flat of equal temperament by itself (1.1 cents at A4, 2.4 at A5, the
// same through any host); Kars tunes its string by whole samples.
const Instrument instruments[] = {
    { "/usr/lib/vst/Kars-vst.so", "Kars", Tuning::wholeSamples, 1.0 },
    { "/usr/lib/vst/Nekobi-vst.so", "Nekobi", Tuning::exact, 3.0 },
    { "/usr/lib/vst/amsynth_vst.so", "amsynth", Tuning::exact, 1.0 },
    { "/usr/lib/vst/ZynAddSubFX.so", "ZynAddSubFX", Tuning::exact, 1.0 },
};

struct Effect
{
    const char* file;
    const char* name;
};

const Effect effects[] = {
    { "/usr/lib/vst/MVerb-vst.so", "MVerb" },
    { "/usr/lib/vst/ZamDelay-vst.so", "ZamDelay" },
    { "/usr/lib/vst/iem.at/libDualDelay.so", "DualDelay" },
    { "/usr/lib/lxvst/DragonflyRoomReverb-vst.so", "Dragonfly Room Reverb" },
};

/** Plays the engine in an audio thread of its own, as a device would, until stopped; every block
    holds a note-on of key 69 at its start. */
class AudioThread
{
public:
    explicit AudioThread (TestRender::Engine& e) : engine (e)
    {
        thread = std::thread (
            [this]
            {
                while (! stopping)
                {
                    auto out = engine.render (512, { TestRender::noteOn (0, 69, 100) });
                    finite = finite && finiteAndModest (out);
                    ++blocks;
                }
            });
    }

    ~AudioThread() { stop(); }

    void stop()
    {
        stopping = true;

        if (thread.joinable())
            thread.join();
    }

    /** Lets the audio thread play a few more blocks while this thread dispatches messages. */
    bool playOn (int count)
    {
        const int target = blocks + count;
        return TestHome::runMessageLoopUntil ([&] { return blocks >= target; });
    }

    std::atomic<bool> finite { true };
    std::atomic<int> blocks { 0 };

private:
    TestRender::Engine& engine;
    std::atomic<bool> stopping { false };
    std::thread thread;
};
} // namespace

TEST_CASE ("VST 2.x instruments play at their notes' pitch and velocity, with their programs, and free and reload "
           "while the callback plays",
           "[host][vst2]")
{
    const auto& instrument = GENERATE (from_range (std::begin (instruments), std::end (instruments)));
    CAPTURE (instrument.name);
    const juce::File file (instrument.file);
    REQUIRE (file.existsAsFile());

    TestRender::Engine engine;
    addOwnZone (engine);
    auto& k = engine.processor();

    const auto result = k.hostLoadPluginFromFile (file, true);
    INFO (result.getErrorMessage());
    REQUIRE (result.wasOk());
    auto* plugin = k.hostGetPluginInstance();
    REQUIRE (plugin != nullptr);
    CHECK (plugin->getName() == instrument.name);
    CHECK (plugin->getPluginDescription().pluginFormatName == "VST");
    CHECK (k.getRecentPluginFileList().getFile (0) == file);

    for (int key : { 57, 69 })
    {
        CAPTURE (key);
        auto out = freshNote (engine, file, key, 127, 36864);
        CHECK (finiteAndModest (out));
        const double expected = expectedPitch (instrument.tuning, key, 44100.0);
        const double measured = pitchNear (out.getReadPointer (0, 2048), 32768, 44100.0, expected);
        CHECK (std::abs (cents (measured, expected)) < instrument.toleranceCents);

        // A mono instrument feeds every output; a stereo one its left to the even outputs.
        const int outputs = k.hostGetPluginInstance()->getTotalNumOutputChannels();
        CHECK (TestRender::peak (out.getReadPointer (outputs == 1 ? 1 : 2), 0, 36864)
               == TestRender::peak (out.getReadPointer (0), 0, 36864));
    }

    // Velocity reaches the instrument: a soft note is quieter than a hard one.
    auto hard = freshNote (engine, file, 69, 127, 16384);
    auto soft = freshNote (engine, file, 69, 30, 16384);
    CHECK (rms (soft, 0, 0, 16384) < 0.9 * rms (hard, 0, 0, 16384));
    CHECK (rms (soft, 0, 0, 16384) > 0.0);

    // The programs menu: one ticked item for a single program, else one item a program with the
    // current one ticked; the choice reaches the instrument.
    plugin = k.hostGetPluginInstance();
    juce::PopupMenu menu;
    k.hostCreateProgramsPopupMenuItems (menu, 10000);
    const int numPrograms = plugin->getNumPrograms();
    const int current = plugin->getCurrentProgram();
    REQUIRE (numPrograms >= 1);
    REQUIRE (menu.getNumItems() == numPrograms);
    int index = 0;

    for (juce::PopupMenu::MenuItemIterator it (menu); it.next(); ++index)
    {
        const auto& item = it.getItem();

        if (item.itemID != 10000 + index || item.isTicked != (index == current)
            || (index == current && item.text != plugin->getProgramName (current)))
        {
            FAIL_CHECK ("menu item " << index << ": " << item.itemID << " '" << item.text << "'");
            break;
        }
    }

    CHECK (k.hostGetPluginCurrentPresetName() == plugin->getProgramName (current));

    if (numPrograms > 5)
    {
        k.hostSetPluginProgram (5);
        CHECK (plugin->getCurrentProgram() == 5);
    }

    // Freed, loaded, and replaced while the audio thread plays held notes (the effect slot too):
    // nothing stalls or breaks, and while no instrument is loaded the voices are heard.
    {
        AudioThread audio (engine);
        const juce::File mverb ("/usr/lib/vst/MVerb-vst.so");

        for (int round = 0; round < 2; ++round)
        {
            CHECK (audio.playOn (4));
            k.hostPluginFree();
            CHECK_FALSE (k.hostHasPluginInstanceOpened());
            CHECK (audio.playOn (4));
            REQUIRE (k.hostLoadPluginFromFile (file, true).wasOk());
            CHECK (audio.playOn (4));
            auto* replaced = k.hostGetPluginInstance();
            REQUIRE (k.hostLoadPluginFromFile (file, true).wasOk());
            CHECK (k.hostGetPluginInstance() != replaced);
            REQUIRE (k.hostLoadEffectFromFile (mverb, true).wasOk());
        }

        CHECK (audio.playOn (4));
        audio.stop();
        CHECK (audio.finite);
    }

    silence (engine);
    auto after = engine.render (16384, { TestRender::noteOn (0, 69, 127) });
    CHECK (rms (after, 0, 0, 16384) > 1.0e-3);
    CHECK (k.hostGetPluginInstance()->getName() == instrument.name);
}

TEST_CASE ("VST 2.x effects process a VST 2.x and a VST3 instrument, and are refused as instruments", "[host][vst2]")
{
    const auto& effect = GENERATE (from_range (std::begin (effects), std::end (effects)));
    const bool vst3Instrument = GENERATE (false, true);
    CAPTURE (effect.name, vst3Instrument);
    const juce::File file (effect.file);
    REQUIRE (file.existsAsFile());

    TestRender::Engine engine (44100.0, 512, 1, 0, withLogging());
    auto& k = engine.processor();
    const auto instrument = vst3Instrument ? TestPlugins::synth() : juce::File ("/usr/lib/vst/Nekobi-vst.so");
    REQUIRE (k.hostLoadPluginFromFile (instrument, true).wasOk());
    auto* synth = k.hostGetPluginInstance();

    const std::vector<TestRender::Event> burst { TestRender::noteOn (0, 57), TestRender::noteOff (4096, 57) };
    auto dry = engine.render (44100, burst);
    silence (engine);

    const auto result = k.hostLoadEffectFromFile (file, true);
    INFO (result.getErrorMessage());
    REQUIRE (result.wasOk());
    CHECK (k.hostGetEffectInstance()->getName() == effect.name);
    CHECK (k.getRecentEffectsList().getFile (0) == file);
    auto wet = engine.render (44100, burst);
    silence (engine);

    CHECK (finiteAndModest (wet));
    CHECK (rms (wet, 0, 0, 44100) > 1.0e-3);

    // The effect changes what is heard: the instrument alone plays the same burst as before.
    const double change = [&]
    {
        double sum = 0.0;

        for (int i = 0; i < 44100; ++i)
            sum += std::pow (wet.getSample (0, i) - dry.getSample (0, i), 2.0);

        return std::sqrt (sum / 44100);
    }();
    CHECK (change > 0.1 * rms (dry, 0, 0, 44100));

    // An effect is no instrument: refused with the design's text, the instrument plays on.
    const auto logStart = TestHome::logSize();
    const auto refused = k.hostLoadPluginFromFile (file, true);
    CHECK (refused.getErrorMessage() == "Plugin does not accept midi in");
    CHECK (TestHome::logSince (logStart).contains ("Kesmo 2> Host: Plugin " + juce::String (effect.name)
                                                   + " does not accept midi in..."));
    CHECK (k.hostGetPluginInstance() == synth);
    CHECK (rms (engine.render (8192, burst), 0, 0, 4096) > 1.0e-3);

    k.hostEffectFree();
    CHECK_FALSE (k.hostHasEffectInstanceOpened());
    CHECK (k.hostHasPluginInstanceOpened());
}

TEST_CASE ("VST 2.x instruments created at 48 kHz play in tune, also those that ask for the rate while opened",
           "[host][vst2]")
{
    // The test instrument asks the host for the rate once, when it is opened, and keeps it; Nekobi
    // sets itself up at its creation too.
    const struct
    {
        const char* what;
        juce::File file;
        int key;
        double expected, toleranceCents;
    } cases[] = {
        { "sine asking when opened", TestPlugins::vst2Sine(), 69, 440.0, 2.0 },
        { "Nekobi", juce::File ("/usr/lib/vst/Nekobi-vst.so"), 57, 220.0, 5.0 },
    };

    const auto& c = cases[GENERATE (0, 1)];
    CAPTURE (c.what);

    if (! c.file.existsAsFile())
    {
        WARN (c.file.getFullPathName() << " is not installed");
        return;
    }

    TestRender::Engine engine (48000.0, 256);
    auto& k = engine.processor();
    REQUIRE (k.hostLoadPluginFromFile (c.file, true).wasOk());

    auto out = engine.render (36864, { TestRender::noteOn (0, c.key, 127) });
    CHECK (finiteAndModest (out));
    const double measured = pitchNear (out.getReadPointer (0, 2048), 32768, 48000.0, c.expected);
    CAPTURE (measured);
    CHECK (std::abs (cents (measured, c.expected)) < c.toleranceCents);

    if (auto* report = TestPlugins::report (c.file))
    {
        CHECK (report->openedRate == 48000.0);
        CHECK (report->openedBlockSize == 256);
    }
}

TEST_CASE ("A hosted VST 2.x instrument gets only the MIDI played: none at its load, a device start or a sampling run",
           "[host][vst2][sampling]")
{
    TestRender::Engine engine;
    auto& k = engine.processor();
    const auto sine = TestPlugins::vst2Sine();
    // (The library may be loaded already, by an earlier test of this process.)
    auto* report = TestPlugins::report (sine);
    const int before = report != nullptr ? report->numEvents : 0;

    REQUIRE (k.hostLoadPluginFromFile (sine, true).wasOk());
    report = TestPlugins::report (sine);
    REQUIRE (report != nullptr);
    CHECK (report->numEvents == before);

    k.releaseResources();
    k.setRateAndBufferSizeDetails (48000.0, 256);
    k.prepareToPlay (48000.0, 256);
    CHECK (report->numEvents == before);

    // A run of one zone, which gives the plug-in back for live use afterwards: its note-on and
    // note-off are all the plug-in gets.
    KesmoHostOptions o;
    o.noteMin = 60;
    o.noteMax = 71;
    o.velocityMax = 63;
    o.duration = 0.1;
    o.unloadPlugin = false;
    report->numEvents = 0;
    k.getHost().generatePreset (o);
    REQUIRE (k.getProgramObject (0)->get_num_zones() == 1);
    REQUIRE (report->numEvents == 2);
    CHECK (report->eventStatus[0] == 0x90);
    CHECK (report->eventStatus[1] == 0x80);

    // What is played still reaches it.
    report->numEvents = 0;
    auto out = engine.render (4096, { TestRender::noteOn (0, 69) });
    CHECK (report->numEvents == 1);
    CHECK (rms (out, 0, 0, 4096) > 0.1);
}

TEST_CASE ("A plug-in's library stays loaded once loaded: one that can be initialised once per process loads, "
           "unloads and loads again, and plays",
           "[host][vst2]")
{
    // The VST 2.x library makes no plug-in from a copy loaded after another was unloaded (as a
    // library that brings GTK 2 crashes then); JUCE keeps VST3 modules open by itself.
    const struct
    {
        const char* what;
        juce::File file;
    } cases[] = {
        { "VST 2.x", TestPlugins::vst2SingleLoad() },
        { "VST3", TestPlugins::synth() },
    };

    const auto& c = cases[GENERATE (0, 1)];
    CAPTURE (c.what);

    TestRender::Engine engine;
    auto& k = engine.processor();

    for (int round = 0; round < 3; ++round)
    {
        CAPTURE (round);
        const auto result = k.hostLoadPluginFromFile (c.file, true);
        INFO (result.getErrorMessage());
        REQUIRE (result.wasOk());

        auto out = engine.render (4096, { TestRender::noteOn (0, 69) });
        CHECK (rms (out, 0, 1024, 3072) > 0.3);

        // The instance and what it held go; the library stays.
        k.hostPluginFree();
        CHECK_FALSE (k.hostHasPluginInstanceOpened());
        CHECK (TestPlugins::isLoaded (c.file));
        auto* report = TestPlugins::report (c.file);
        REQUIRE (report != nullptr);
        CHECK (report->numInstances == 0);
    }
}

TEST_CASE ("Of a VST 2.x shell's plug-ins only the first is loaded", "[host][vst2]")
{
    TestRender::Engine engine;
    auto& k = engine.processor();
    const auto shell = TestPlugins::vst2Shell();
    REQUIRE (k.hostLoadPluginFromFile (TestPlugins::synth(), true).wasOk());

    const auto result = k.hostLoadEffectFromFile (shell, true);
    INFO (result.getErrorMessage());
    REQUIRE (result.wasOk());
    CHECK (k.hostGetEffectInstance()->getName() == "KesmoTestVst2ShellFirst");

    // The scan found both plug-ins of the file.
    juce::StringArray found;

    for (const auto& type : k.getHost().knownPluginList.getTypes())
        if (type.fileOrIdentifier == shell.getFullPathName())
            found.add (type.name);

    found.sort (false);
    CHECK (found == juce::StringArray ("KesmoTestVst2ShellFirst", "KesmoTestVst2ShellSecond"));

    // It passes the instrument through.
    auto out = engine.render (4096, { TestRender::noteOn (0, 69) });
    CHECK (TestRender::peak (out.getReadPointer (0), 1024, 3000) == Approx (1.0f).margin (0.002));
    CHECK (TestRender::peak (out.getReadPointer (1), 1024, 3000) == Approx (0.5f).margin (0.002));
}

TEST_CASE ("A VST 2.x instrument gets long callbacks in prepared blocks with their MIDI, and static buffers play",
           "[host][vst2]")
{
    TestRender::Engine engine;
    auto& k = engine.processor();
    const juce::File nekobi ("/usr/lib/vst/Nekobi-vst.so"), mverb ("/usr/lib/vst/MVerb-vst.so");

    // The same plug-ins, fresh for every run.
    auto fresh = [&]
    {
        k.hostPluginFree();
        REQUIRE (k.hostLoadPluginFromFile (nekobi, true).wasOk());
        REQUIRE (k.hostLoadEffectFromFile (mverb, true).wasOk());
    };

    const std::vector<TestRender::Event> events { TestRender::noteOn (100, 57), TestRender::noteOff (3000, 57) };

    // A callback of three blocks is played as three prepared blocks, each with the MIDI of its own
    // span: what is heard is what callbacks of the prepared size give, to the sample.
    fresh();
    auto reference = engine.render (6144, events);
    fresh();
    auto whole = engine.render (6144, events, 1536);

    for (int c = 0; c < 2; ++c)
    {
        CAPTURE (c);
        CHECK (TestRender::firstAbove (reference.getReadPointer (c), 100, 1.0e-3f) == -1);
        CHECK (rms (reference, c, 0, 6144) > 1.0e-3);

        for (int i = 0; i < 6144; ++i)
            if (whole.getSample (c, i) != reference.getSample (c, i))
            {
                FAIL_CHECK ("first difference at " << i);
                break;
            }
    }

    // Callbacks that are no whole number of blocks, with and without static buffers (the plug-ins
    // then always get whole prepared blocks).
    for (bool staticBuffers : { false, true })
    {
        CAPTURE (staticBuffers);
        k.getHost().setStaticProcessingBuffers (staticBuffers);
        fresh();
        auto shortCalls = engine.render (6144, events, 256);
        auto longCalls = engine.render (6144, events, 700);
        CHECK (finiteAndModest (shortCalls));
        CHECK (finiteAndModest (longCalls));
        CHECK (rms (shortCalls, 0, 0, 6144) > 1.0e-3);
        CHECK (rms (longCalls, 0, 0, 6144) > 1.0e-3);
    }
}

TEST_CASE ("Sampling Kars with the default options gives ten zones, each at its root's pitch", "[host][vst2][sampling]")
{
    // Kars excites each string with noise from the C library's rand(), and the zone and the live
    // note compared below are excited apart: at the lowest key some excitations put their pitches
    // over a cent apart. Seeded as in a fresh process, the notes are the same in every run, also
    // after other tests of this process have played (as many notes as their timing allowed).
    std::srand (1);
    TestRender::Engine engine (44100.0, 512, 1, 0, withLogging());
    auto& k = engine.processor();
    const juce::File kars ("/usr/lib/vst/Kars-vst.so");
    REQUIRE (k.hostLoadPluginFromFile (kars, true).wasOk());

    // The render prepares the plug-ins on the message thread, which this thread keeps dispatching.
    std::atomic<bool> done { false };
    auto outcome = KesmoHost::SamplingOutcome::stopped;
    std::thread worker (
        [&]
        {
            outcome = k.getHost().generatePresetInternal (nullptr, KesmoHostOptions());
            done = true;
        });

    while (! done)
        TestHome::runMessageLoop (2);

    worker.join();
    REQUIRE (outcome == KesmoHost::SamplingOutcome::rendered);

    auto& program = *k.getProgramObject (0);
    REQUIRE (program.get_num_zones() == 10);
    CHECK (juce::String::fromUTF8 (program.name) == "Default");

    for (int z = 0; z < 10; ++z)
    {
        CAPTURE (z);
        const auto& zone = *program.get_zone (z);
        CHECK (zone.lo_input_range.midi_key == 12 * z);
        CHECK (zone.hi_input_range.midi_key == juce::jmin (12 * z + 11, 119));
        CHECK (zone.midi_root_key == 12 * z + 5);
        CHECK (zone.num_channels == 1);
        REQUIRE (zone.num_samples == 44032);

        // Normalisation "Off" only scales down what reached full scale.
        const float* frames = zone.ppwavedata[0] + KESMO_ZONE::guardSamples;
        const float peak = TestRender::peak (frames, 0, zone.num_samples);
        CHECK (peak <= 1.0f);
        CHECK (peak > 0.05f);

        // The zone holds what Kars plays live at the root key, in tune with it. (Above C7 its
        // strings die away within milliseconds, too soon for a pitch to the cent.)
        const int root = zone.midi_root_key;

        if (root > 96)
            continue;

        auto live = freshNote (engine, kars, root, 127, 44032);

        const double guess = expectedPitch (Tuning::wholeSamples, root, 44100.0);
        const double livePitch = pitchNear (live.getReadPointer (0, 512), 43520, 44100.0, guess);
        const double zonePitch = pitchNear (frames + 512, zone.num_samples - 512, 44100.0, guess);
        CHECK (std::abs (cents (zonePitch, livePitch)) < 1.0);
        CHECK (std::abs (cents (livePitch, guess)) < 15.0);
    }
}
