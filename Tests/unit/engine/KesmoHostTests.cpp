// The plug-in host through the processor: real VST3 plug-ins (the test plug-ins of Tests/plugins and
// Debian's ZamDelay) loaded into the instrument and effect slots, played through Kesmo::processBlock
// instead of the voices, refused with their messages while the previous plug-in plays on.

#include <catch2/catch.hpp>

#include "TestHome.h"
#include "TestPlugins.h"
#include "TestRender.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <thread>

namespace
{
using TestRender::cents;
using TestRender::withLogging;

/** A note held from the start, rendered in callbacks of hostBlock. */
juce::AudioBuffer<float>
playNote (TestRender::Engine& engine, int numSamples, int key = 69, int velocity = 127, int hostBlock = 0)
{
    // The note starts at position 0 and is not released, so callers that go on with the same
    // plug-in send the note-off themselves. With hostBlock 0 the engine uses callbacks of its
    // prepared size.
    return engine.render (numSamples, { TestRender::noteOn (0, key, velocity) }, hostBlock);
}

/** The first position where two channels differ by more than the tolerance, or -1. */
int firstDifference (const float* a, const float* b, int count, float tolerance = 1.0e-6f)
{
    // Differences up to the tolerance pass, so a tolerance of 0 asks for identical samples.
    for (int i = 0; i < count; ++i)
        if (std::abs (a[i] - b[i]) > tolerance)
            return i;

    return -1;
}

/** The processor with a zone of its own (a 100-sample sine on every key), so that its voices would
    be heard if the host did not replace them. */
void addOwnZone (TestRender::Engine& engine)
{
    // A period of 100 samples is 441 Hz at 44100 Hz, while the hosted instrument plays key 69 at
    // 440 Hz. The checks allow 0.1 %, about 0.44 Hz, so the frequency alone tells which of the two
    // is heard. The loop keeps the note sounding for as long as it is held.
    TestRender::loopWhole (TestRender::addZone (engine.program(), { TestRender::periodicSine (100, 40) }));
}
} // namespace

TEST_CASE ("A hosted instrument plays instead of the voices, at the note's pitch", "[host][vst3]")
{
    TestRender::Engine engine;
    addOwnZone (engine);
    auto& k = engine.processor();

    // Without an instrument the voices play (441 Hz from the zone).
    auto own = playNote (engine, 8192);
    CHECK (TestRender::frequency (own.getReadPointer (0, 2048), 4096, 44100.0) == Approx (441.0).epsilon (0.001));
    // Controller 120 is All Sound Off. It ends the voice at once, so no release of the zone's note
    // mixes with the instrument loaded next.
    engine.render (4096, { TestRender::noteOff (0, 69), TestRender::controller (0, 120, 0) });

    REQUIRE (k.hostLoadPluginFromFile (TestPlugins::synth(), true).wasOk());
    // A load also puts the file at the top of the recent list.
    CHECK (k.hostHasPluginInstanceOpened());
    CHECK (k.hostGetPluginInstance()->getName() == "KesmoTestSynth");
    CHECK (k.getRecentPluginFileList().getFile (0) == TestPlugins::synth());

    const struct
    {
        int key, velocity;
    } notes[] = { { 69, 127 }, { 57, 64 }, { 81, 100 } };

    for (auto note : notes)
    {
        CAPTURE (note.key, note.velocity);
        auto out = playNote (engine, 8192, note.key, note.velocity);
        // Lets the key go before the next pass, so each measurement hears its own note.
        engine.render (1024, { TestRender::noteOff (0, note.key) });

        const double expected = 440.0 * std::pow (2.0, (note.key - 69) / 12.0);
        // Starts 1024 samples in, past the onset. The limit of one cent is narrower than the 3.9
        // cents between 440 and 441 Hz, so a sound from the zone would not pass for key 69.
        CHECK (std::abs (cents (TestRender::frequency (out.getReadPointer (0, 1024), 7000, 44100.0), expected)) < 1.0);

        // Level from velocity; the right channel at half the left, on every pair of outputs.
        const float level = note.velocity / 127.0f;
        CHECK (TestRender::peak (out.getReadPointer (0), 1024, 7000) == Approx (level).margin (0.002));

        for (int c = 0; c < out.getNumChannels(); ++c)
        {
            CAPTURE (c);
            // Even channels carry the instrument's left output and odd ones its right. The pair
            // repeats over the outputs of the processor.
            const float scale = c % 2 == 0 ? 1.0f : 0.5f;
            CHECK (TestRender::peak (out.getReadPointer (c), 1024, 7000) == Approx (level * scale).margin (0.002));
        }
    }

    // Releasing the instrument gives the voices back.
    k.hostPluginFree();
    CHECK_FALSE (k.hostHasPluginInstanceOpened());
    auto back = playNote (engine, 8192);
    CHECK (TestRender::frequency (back.getReadPointer (0, 2048), 4096, 44100.0) == Approx (441.0).epsilon (0.001));
}

TEST_CASE ("The hosted instrument's programs: menu, selection, name and range", "[host][vst3]")
{
    TestRender::Engine engine;
    auto& k = engine.processor();

    juce::PopupMenu empty;
    // With an empty slot there are no programs to list, so the menu stays empty and the name is an
    // empty string.
    k.hostCreateProgramsPopupMenuItems (empty, 10000);
    CHECK (empty.getNumItems() == 0);
    CHECK (k.hostGetPluginCurrentPresetName().isEmpty());

    REQUIRE (k.hostLoadPluginFromFile (TestPlugins::synth(), true).wasOk());
    CHECK (k.hostGetPluginCurrentPresetName() == "Full");

    juce::PopupMenu menu;
    k.hostCreateProgramsPopupMenuItems (menu, 10000);
    REQUIRE (menu.getNumItems() == 3);

    const char* names[] = { "Soft", "Full", "Hot" };
    int index = 0;

    // The item IDs count up from the base passed in, 10000 for the first program. Whoever handles
    // the menu gets the program number back by subtracting that base. The tick marks program 1,
    // which the instrument has selected after loading.
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next(); ++index)
    {
        CAPTURE (index);
        CHECK (it.getItem().itemID == 10000 + index);
        CHECK (it.getItem().text == names[index]);
        CHECK (it.getItem().isEnabled);
        CHECK (it.getItem().isTicked == (index == 1));
    }

    // Out of range: nothing changes.
    for (int bad : { -1, 3, 1000 })
    {
        k.hostSetPluginProgram (bad);
        CHECK (k.hostGetPluginInstance()->getCurrentProgram() == 1);
    }

    // The loud program goes above full scale, and the host passes it on as it is.
    k.hostSetPluginProgram (2);
    CHECK (k.hostGetPluginCurrentPresetName() == "Hot");
    auto out = playNote (engine, 4096);
    // The peak of 2.0 has to arrive as it is: a limit at full scale anywhere on the way would show
    // as 1.0.
    CHECK (TestRender::peak (out.getReadPointer (0), 1024, 3000) == Approx (2.0f).margin (0.005));

    // A plug-in with a single program offers no program list to a VST3 host: nothing is added.
    REQUIRE (k.hostLoadPluginFromFile (TestPlugins::monoSynth(), true).wasOk());
    juce::PopupMenu single;
    k.hostCreateProgramsPopupMenuItems (single, 500);
    // Zero programs here, where one might be expected, so code that uses the count has to cope
    // with an empty list.
    CHECK (k.hostGetPluginInstance()->getNumPrograms() == 0);
    CHECK (single.getNumItems() == 0);
}

TEST_CASE ("Loads that are refused leave the previous plug-in playing", "[host][vst3][vst2]")
{
    TestRender::Engine engine (44100.0, 512, 1, 0, withLogging());
    auto& k = engine.processor();
    const auto folder = TestHome::newFolder ("not plugins");

    const auto wav = folder.getChildFile ("tone.wav");
    {
        // The writer takes over the stream. Leaving this block destroys both, which completes the
        // file before a load tries to read it.
        juce::WavAudioFormat format;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            format.createWriterFor (new juce::FileOutputStream (wav), 44100.0, 1, 16, {}, 0));
        REQUIRE (writer != nullptr);
        juce::AudioBuffer<float> tone (1, 100);
        tone.clear();
        writer->writeFromAudioSampleBuffer (tone, 0, 100);
    }
    const auto fakeBundle = folder.getChildFile ("text.vst3");
    REQUIRE (fakeBundle.replaceWithText ("not a plug-in"));
    const auto plainFolder = folder.getChildFile ("folder");
    REQUIRE (plainFolder.createDirectory());
    REQUIRE (plainFolder.getChildFile ("readme.txt").replaceWithText ("nothing here"));

    // Shared objects that are no plug-ins: another library, an empty file, a VST 2.x plug-in cut off
    // (the dynamic loader would map it past its end), and a VST3 bundle whose binary is cut off.
    const auto foreign = folder.getChildFile ("zlib.so");
    REQUIRE (juce::File ("/lib/x86_64-linux-gnu/libz.so.1").copyFileTo (foreign));
    const auto empty = folder.getChildFile ("empty.so");
    REQUIRE (empty.create().wasOk());

    auto cutInHalf = [] (const juce::File& source, const juce::File& target)
    {
        // The source is read completely before the target is written, so both may be the same
        // file, as they are for the binary inside the copied bundle.
        juce::MemoryBlock whole;
        REQUIRE (source.loadFileAsData (whole));
        REQUIRE (target.replaceWithData (whole.getData(), whole.getSize() / 2));
    };

    const auto cutOff = folder.getChildFile ("Kars-cut.so");
    cutInHalf (juce::File ("/usr/lib/vst/Kars-vst.so"), cutOff);
    const auto cutBundle = folder.getChildFile ("KesmoTestSynth.vst3");
    // Works on a copy of the bundle, since the loads below need the test plug-in itself intact.
    REQUIRE (TestPlugins::synth().copyDirectoryTo (cutBundle));
    const auto cutBinary = cutBundle.getChildFile ("Contents/x86_64-linux/KesmoTestSynth.so");
    cutInHalf (cutBinary, cutBinary);

    REQUIRE (k.hostLoadPluginFromFile (TestPlugins::synth(), true).wasOk());
    REQUIRE (k.hostLoadEffectFromFile (TestPlugins::gain(), true).wasOk());
    // The two instances are kept to compare pointers after each refusal. A plug-in that was
    // released and loaded again would most likely have another address even though it sounds the
    // same.
    auto* synth = k.hostGetPluginInstance();
    auto* effect = k.hostGetEffectInstance();

    struct Case
    {
        const char* what;
        juce::File file;
        bool intoEffect;
        const char* message;
        // nullptr where the refusal has no log line of its own and the general message is the one
        // expected.
        const char* logLine;
    };

    // Files that yield no plug-in at all share one text. The others are known by name and fail one
    // of the tests in turn: audio outputs, then MIDI input for the instrument slot, then being an
    // instrument or an effect. The gain effect has outputs but takes no MIDI, so it fails at the
    // second; the MIDI effect takes MIDI and fails at the third. Cases come in VST3 and VST 2.x
    // form.
    const Case cases[] = {
        { "a WAV file", wav, false, "Selected plugin is invalid", nullptr },
        { "text named .vst3", fakeBundle, true, "Selected plugin is invalid", nullptr },
        { "a folder", plainFolder, false, "Selected plugin is invalid", nullptr },
        { "a missing path", folder.getChildFile ("missing.vst3"), true, "Selected plugin is invalid", nullptr },
        { "another library as VST 2.x", foreign, false, "Selected plugin is invalid", nullptr },
        { "an empty VST 2.x file", empty, true, "Selected plugin is invalid", nullptr },
        { "a cut-off VST 2.x plug-in", cutOff, false, "Selected plugin is invalid", nullptr },
        { "a VST3 bundle with a cut-off binary", cutBundle, true, "Selected plugin is invalid", nullptr },
        { "a VST 2.x entry that gives no plug-in",
          TestPlugins::vst2NoEntry(),
          false,
          "Selected plugin is invalid",
          nullptr },
        // Scanned once, then not made again: the format's own text.
        { "a VST 2.x plug-in made only by the scan",
          TestPlugins::vst2Once(),
          true,
          "Unable to load VST-2 plug-in file",
          "Host: Plugin KesmoTestVst2Once had error while instantiating..." },
        { "no outputs, instrument slot",
          TestPlugins::silentSynth(),
          false,
          "Plugin does not have audio outputs",
          "Host: Plugin KesmoTestSilentSynth does not have audio outputs..." },
        { "no outputs, effect slot",
          TestPlugins::silentSynth(),
          true,
          "Plugin does not have audio outputs",
          "Host: Plugin KesmoTestSilentSynth does not have audio outputs..." },
        { "no outputs, VST 2.x, instrument slot",
          TestPlugins::vst2Mute(),
          false,
          "Plugin does not have audio outputs",
          "Host: Plugin KesmoTestVst2Mute does not have audio outputs..." },
        { "no outputs, VST 2.x, effect slot",
          TestPlugins::vst2Mute(),
          true,
          "Plugin does not have audio outputs",
          "Host: Plugin KesmoTestVst2Mute does not have audio outputs..." },
        { "an effect without MIDI as instrument",
          TestPlugins::gain(),
          false,
          "Plugin does not accept midi in",
          "Host: Plugin KesmoTestGain does not accept midi in..." },
        { "a VST 2.x effect without MIDI as instrument",
          TestPlugins::zamDelayVst2(),
          false,
          "Plugin does not accept midi in",
          "Host: Plugin ZamDelay does not accept midi in..." },
        { "a VST 2.x effect taking MIDI as instrument",
          TestPlugins::vst2MidiEffect(),
          false,
          "Plugin is not a synth",
          "Host: Plugin KesmoTestVst2MidiEffect is not a synth..." },
        { "a VST 2.x instrument as effect",
          juce::File ("/usr/lib/vst/Kars-vst.so"),
          true,
          "Plugin is not a effect",
          "Host: Plugin Kars is not an effect..." },
        { "an effect taking MIDI as instrument",
          TestPlugins::midiEffect(),
          false,
          "Plugin is not a synth",
          "Host: Plugin KesmoTestMidiEffect is not a synth..." },
        { "an instrument as effect",
          TestPlugins::synth(),
          true,
          "Plugin is not a effect",
          "Host: Plugin KesmoTestSynth is not an effect..." },
    };

    // The note keeps sounding across every refusal.
    engine.render (512, { TestRender::noteOn (0, 69) });

    for (auto& c : cases)
    {
        CAPTURE (c.what);
        // Taken anew for each case, so a line logged by an earlier refusal cannot satisfy the
        // checks of this one.
        const auto logStart = TestHome::logSize();
        const auto result =
            c.intoEffect ? k.hostLoadEffectFromFile (c.file, false) : k.hostLoadPluginFromFile (c.file, false);

        CHECK (result.failed());
        CHECK (result.getErrorMessage() == c.message);
        // Both slots are compared, not just the one the load was meant for.
        CHECK (k.hostGetPluginInstance() == synth);
        CHECK (k.hostGetEffectInstance() == effect);

        // Headless, the message box goes to the log.
        const auto log = TestHome::logSince (logStart);
        CHECK (log.contains ("Kesmo 2> Host: Trying to load plugin from " + c.file.getFullPathName() + "..."));
        CHECK (log.contains ("Kesmo 2> Plugin: Orvane Kesmo 2 - Error - " + juce::String (c.message)));
        // The old plug-in may be released once the new one has passed its checks, and not earlier;
        // a release in the log would mean it had been given up for a file that was then refused.
        CHECK_FALSE (log.contains ("Releasing"));

        if (c.logLine != nullptr)
            CHECK (log.contains ("Kesmo 2> " + juce::String (c.logLine)));

        auto out = engine.render (2048);
        CHECK (TestRender::frequency (out.getReadPointer (0), 2048, 44100.0) == Approx (440.0).epsilon (0.001));
        // The instrument plays at 1.0 and the gain effect halves it. A peak of 0.5 therefore shows
        // that both slots still process, and the unbroken tone that the held note survived.
        CHECK (TestRender::peak (out.getReadPointer (0), 0, 2048) == Approx (0.5f).margin (0.002));
    }

    // One entry for each list, from the two loads that succeeded: refused files are not
    // remembered.
    CHECK (k.getRecentPluginFileList().getNumFiles() == 1);
    CHECK (k.getRecentEffectsList().getNumFiles() == 1);
}

TEST_CASE ("Every hosting log line and failure text reads as designed", "[host][vst3]")
{
    TestRender::Engine engine (44100.0, 512, 1, 0, withLogging());
    auto& k = engine.processor();
    // The steps call the host directly, so the Result and its text come from the host and not from
    // the processor's wrappers.
    auto& host = k.getHost();
    const auto text = TestHome::newFolder ("texts").getChildFile ("text.vst3");
    REQUIRE (text.replaceWithText ("not a plug-in"));

    // Returns a function to be run later in the loop. The file is copied into it, because the
    // argument is gone by then, while the host is held by reference and outlives the steps.
    auto loadInstrument = [&host] (const juce::File& file)
    { return [&host, file] { return host.pluginLoadFromFile (file); }; };
    auto loadEffect = [&host] (const juce::File& file)
    { return [&host, file] { return host.effectLoadFromFile (file); }; };
    // Gives actions without a result the same shape as the loads; they report success, so their
    // log lines are what is tested.
    auto does = [] (std::function<void()> action)
    {
        return [action]
        {
            action();
            return juce::Result::ok();
        };
    };
    auto trying = [] (const juce::File& file)
    { return "Host: Trying to load plugin from " + file.getFullPathName() + "..."; };

    // One call, the failure text it should return and the lines it should add to the log.
    struct Step
    {
        const char* what;
        std::function<juce::Result()> action;
        juce::String failure; ///< empty for success
        juce::StringArray lines;
    };

    // The steps depend on their order. The instrument loaded second stays in its slot for the
    // program change, the device start and the editor, and is the one released when the mono
    // instrument is loaded. In the same way the gain effect stays until the last step frees it.
    // Moving a step changes which names the later lines have to carry.
    const Step steps[] = {
        { "a file without plug-ins", loadInstrument (text), "Selected plugin is invalid", { trying (text) } },
        { "an instrument",
          loadInstrument (TestPlugins::synth()),
          {},
          { trying (TestPlugins::synth()),
            "Host: Setting up plugin KesmoTestSynth...",
            "Host: Plugin KesmoTestSynth ready to be processed..." } },
        { "no outputs",
          loadEffect (TestPlugins::silentSynth()),
          "Plugin does not have audio outputs",
          { "Host: Plugin KesmoTestSilentSynth does not have audio outputs..." } },
        { "no MIDI in",
          loadInstrument (TestPlugins::gain()),
          "Plugin does not accept midi in",
          { "Host: Plugin KesmoTestGain does not accept midi in..." } },
        { "no synth",
          loadInstrument (TestPlugins::midiEffect()),
          "Plugin is not a synth",
          { "Host: Plugin KesmoTestMidiEffect is not a synth..." } },
        { "no effect",
          loadEffect (TestPlugins::synth()),
          "Plugin is not a effect",
          { "Host: Plugin KesmoTestSynth is not an effect..." } },
        { "an effect",
          loadEffect (TestPlugins::gain()),
          {},
          { "Host: Setting up plugin KesmoTestGain...", "Host: Plugin KesmoTestGain ready to be processed..." } },
        { "a program",
          does ([&host] { host.setCurrentProgram (2); }),
          {},
          { "Host: Setting plugin current program to 2..." } },
        { "a device start",
          does ([&k] { k.prepareToPlay (48000.0, 256); }),
          {},
          { "Host: Setting up 48000 sample rate...", "Host: Setting up 256 block size..." } },
        { "an editor without a display",
          does ([&host] { host.pluginOpenEditor(); }),
          {},
          { "Host: Failed opening plugin editor..." } },
        { "closing the editors",
          does (
              [&host]
              {
                  // No editor was opened, as the step before this one failed for want of a
                  // display, yet closing still writes its lines.
                  host.pluginCloseEditor();
                  host.effectCloseEditor();
              }),
          {},
          { "Host: Closing plugin editor...", "Host: Closing effect editor..." } },
        { "a load into the occupied slot",
          loadInstrument (TestPlugins::monoSynth()),
          {},
          { "Host: Releasing KesmoTestSynth plugin...",
            "Host: Plugin KesmoTestSynth released correctly...",
            "Host: Setting up plugin KesmoTestMonoSynth..." } },
        { "freeing the effect",
          does ([&host] { host.effectFree(); }),
          {},
          { "Host: Releasing KesmoTestGain plugin...", "Host: Plugin KesmoTestGain released correctly..." } },
    };

    for (const auto& step : steps)
    {
        CAPTURE (step.what);
        const auto logStart = TestHome::logSize();
        const auto result = step.action();
        // A Result that is ok has an empty message, so one comparison covers success and failure.
        CHECK (result.getErrorMessage() == step.failure);
        // Split into lines, so an expected text has to be a complete line and not a part of a
        // longer one.
        const auto log = juce::StringArray::fromLines (TestHome::logSince (logStart));

        for (const auto& line : step.lines)
        {
            CAPTURE (line);
            // Checks that the line is there; the order of the lines is left to the next test.
            CHECK (log.contains ("Kesmo 2> " + line));
        }
    }
}

TEST_CASE ("A load into an occupied slot releases the old plug-in first, freeing the instrument frees both",
           "[host][vst3]")
{
    TestRender::Engine engine (44100.0, 512, 1, 0, withLogging());
    auto& k = engine.processor();

    REQUIRE (k.hostLoadPluginFromFile (TestPlugins::synth(), true).wasOk());
    // Taken after the first load, so that the lines about the first instrument come from its
    // release.
    const auto logStart = TestHome::logSize();
    REQUIRE (k.hostLoadPluginFromFile (TestPlugins::monoSynth(), true).wasOk());

    const auto log = TestHome::logSince (logStart);
    // indexOf gives -1 for text that is missing. For that reason released is also checked on its
    // own: any position of the second line would be greater than -1.
    const int released = log.indexOf ("Kesmo 2> Host: Plugin KesmoTestSynth released correctly...");
    const int setUp = log.indexOf ("Kesmo 2> Host: Setting up plugin KesmoTestMonoSynth...");
    CHECK (log.indexOf ("Kesmo 2> Host: Releasing KesmoTestSynth plugin...") >= 0);
    CHECK (released >= 0);
    // Releasing before setting up means that the two instances are not in the slot together. Taken
    // with the refusals above, the order is: check the new file, release the old plug-in, set up
    // the new one.
    CHECK (setUp > released);
    CHECK (log.contains ("Kesmo 2> Host: Plugin KesmoTestMonoSynth ready to be processed..."));

    // The recent list puts the last load first.
    CHECK (k.getRecentPluginFileList().getFile (0) == TestPlugins::monoSynth());
    CHECK (k.getRecentPluginFileList().getFile (1) == TestPlugins::synth());

    REQUIRE (k.hostLoadEffectFromFile (TestPlugins::gain(), true).wasOk());
    // The effect processes what the instrument plays, so freeing the instrument empties both
    // slots, while freeing the effect below empties one.
    k.hostPluginFree();
    CHECK_FALSE (k.hostHasPluginInstanceOpened());
    CHECK_FALSE (k.hostHasEffectInstanceOpened());

    // Freeing the effect alone keeps the instrument.
    REQUIRE (k.hostLoadPluginFromFile (TestPlugins::synth(), true).wasOk());
    REQUIRE (k.hostLoadEffectFromFile (TestPlugins::gain(), true).wasOk());
    k.hostEffectFree();
    CHECK (k.hostHasPluginInstanceOpened());
    CHECK_FALSE (k.hostHasEffectInstanceOpened());
}

TEST_CASE ("The effect processes the instrument, the output mapping follows what ran last", "[host][vst3]")
{
    TestRender::Engine engine;
    auto& k = engine.processor();
    // At least two pairs of outputs are needed to see that the mapping repeats beyond the first.
    REQUIRE (k.getTotalNumOutputChannels() >= 4);

    // Catch runs the test from its top for each section, so every section begins with a new engine
    // and empty slots.
    SECTION ("Stereo instrument, gain effect: every pair gets left and right at half gain")
    {
        REQUIRE (k.hostLoadPluginFromFile (TestPlugins::synth(), true).wasOk());
        REQUIRE (k.hostLoadEffectFromFile (TestPlugins::gain(), true).wasOk());
        auto out = playNote (engine, 4096);

        for (int c = 0; c < out.getNumChannels(); ++c)
        {
            CAPTURE (c);
            // The instrument gives 1.0 and 0.5, and the effect halves both to 0.5 and 0.25.
            CHECK (TestRender::peak (out.getReadPointer (c), 1024, 3000)
                   == Approx (c % 2 == 0 ? 0.5f : 0.25f).margin (0.002));
        }
    }

    SECTION ("Mono instrument alone feeds every channel")
    {
        REQUIRE (k.hostLoadPluginFromFile (TestPlugins::monoSynth(), true).wasOk());
        auto out = playNote (engine, 4096);

        // Compares the samples of every further channel with channel 0, which is stricter than
        // comparing peaks.
        for (int c = 1; c < out.getNumChannels(); ++c)
        {
            CAPTURE (c);
            CHECK (firstDifference (out.getReadPointer (0), out.getReadPointer (c), 4096) == -1);
        }

        // Silent channels would be equal too, so the level is checked as well.
        CHECK (TestRender::peak (out.getReadPointer (0), 1024, 3000) == Approx (1.0f).margin (0.002));
    }

    SECTION ("An effect's inputs take the instrument's outputs in turn, its outputs are heard")
    {
        // The pass-through effect shows what reaches its inputs; the gain effect halves it.
        const struct
        {
            const char* what;
            juce::File instrument, effect;
            float left, right;
        } cases[] = {
            { "mono, pass-through", TestPlugins::monoSynth(), TestPlugins::midiEffect(), 1.0f, 1.0f },
            { "mono, gain", TestPlugins::monoSynth(), TestPlugins::gain(), 0.5f, 0.5f },
            { "stereo, pass-through", TestPlugins::synth(), TestPlugins::midiEffect(), 1.0f, 0.5f },
        };

        for (const auto& c : cases)
        {
            CAPTURE (c.what);
            // From the second case on, this load replaces the instrument of the case before while
            // the old effect is still in its slot; the effect follows on the next line.
            REQUIRE (k.hostLoadPluginFromFile (c.instrument, true).wasOk());
            REQUIRE (k.hostLoadEffectFromFile (c.effect, true).wasOk());
            auto out = playNote (engine, 4096);

            for (int channel = 0; channel < out.getNumChannels(); ++channel)
            {
                CAPTURE (channel);
                // A mono instrument reaches both inputs of the effect, so both sides are at 1.0
                // through the pass-through and at 0.5 through the gain. A stereo one keeps its
                // sides apart, at 1.0 and 0.5.
                CHECK (TestRender::peak (out.getReadPointer (channel), 1024, 3000)
                       == Approx (channel % 2 == 0 ? c.left : c.right).margin (0.002));
            }

            // Where both inputs were fed from one output, the two sides have to agree sample by
            // sample, not just in level.
            if (c.left == c.right)
                CHECK (firstDifference (out.getReadPointer (0), out.getReadPointer (1), 4096) == -1);

            engine.render (1024, { TestRender::noteOff (0, 69) });
        }
    }

    SECTION ("An effect without an instrument does nothing; the voices stay")
    {
        addOwnZone (engine);
        REQUIRE (k.hostLoadEffectFromFile (TestPlugins::gain(), true).wasOk());
        auto out = playNote (engine, 8192);
        // 441 Hz is the pitch of the zone, so the voices are heard: the effect slot does not start
        // hosting on its own.
        CHECK (TestRender::frequency (out.getReadPointer (0, 2048), 4096, 44100.0) == Approx (441.0).epsilon (0.001));
        CHECK (TestRender::peak (out.getReadPointer (0), 2048, 4096) > 0.3f);
    }
}

TEST_CASE ("An effect's side-chain input stays silent, its main input takes the instrument", "[host][vst2]")
{
    TestRender::Engine engine;
    auto& k = engine.processor();
    const auto effect = TestPlugins::vst2SideChain();
    REQUIRE (k.hostLoadEffectFromFile (effect, true).wasOk());
    auto* fx = k.hostGetEffectInstance();
    // Two inputs in total but one on the main bus, so input 1 belongs to the side-chain. These two
    // checks make sure that the plug-in still has the layout this test is about.
    REQUIRE (fx->getTotalNumInputChannels() == 2);
    REQUIRE (fx->getMainBusNumInputChannels() == 1);
    auto* report = TestPlugins::report (effect);
    REQUIRE (report != nullptr);

    // A mono instrument has no output for the side-chain, a stereo one has its right output there.
    for (const auto& instrument : { TestPlugins::monoSynth(), TestPlugins::synth() })
    {
        CAPTURE (instrument.getFileName());
        REQUIRE (k.hostLoadPluginFromFile (instrument, true).wasOk());
        // The report holds peaks, so they are cleared before each instrument; otherwise the first
        // one's values could satisfy the checks for the second.
        std::fill (std::begin (report->inputPeaks), std::end (report->inputPeaks), 0.0f);
        auto out = playNote (engine, 4096);

        CHECK (report->inputPeaks[0] == Approx (1.0f).margin (0.002));
        // With the stereo instrument, a routing by channel number alone would show its right
        // output here at 0.5.
        CHECK (report->inputPeaks[1] == 0.0f);

        // What is heard is the effect's output: its main input.
        CHECK (TestRender::peak (out.getReadPointer (0), 1024, 3000) == Approx (1.0f).margin (0.002));
        engine.render (1024, { TestRender::noteOff (0, 69) });
    }
}

TEST_CASE ("Long callbacks are rendered in pieces with their MIDI, static buffers give full blocks", "[host][vst3]")
{
    TestRender::Engine engine;
    auto& k = engine.processor();
    REQUIRE (k.hostLoadPluginFromFile (TestPlugins::synth(), true).wasOk());
    auto* report = TestPlugins::report (TestPlugins::synth());
    REQUIRE (report != nullptr);
    // One and a half times the prepared block of 512. The buffers can hold more than a plug-in may
    // be given at once.
    CHECK (k.getHost().getHostBufferCapacity() == 768);

    // The note begins inside the first block and ends at 1300, which is 276 samples into the
    // third, 1300 - 1024.
    const std::vector<TestRender::Event> events { TestRender::noteOn (100, 69), TestRender::noteOff (1300, 69) };

    // The reference: callbacks of the prepared size.
    auto reference = engine.render (1536, events);

    // One callback of three blocks: three pieces of the prepared size (never more than a plug-in was
    // prepared for), the note-off in the third.
    k.hostPluginFree();
    // Loaded again so that the instrument starts from the same state as for the reference;
    // anything carried over from the first note could make the comparison below fail.
    REQUIRE (k.hostLoadPluginFromFile (TestPlugins::synth(), true).wasOk());
    report->numBlocks = 0;
    auto whole = engine.render (1536, events, 1536);

    // The lengths are read by index, so the number of blocks has to be right first. The same goes
    // for the later groups.
    REQUIRE (report->numBlocks == 3);
    CHECK (report->blockLengths[0] == 512);
    CHECK (report->blockLengths[1] == 512);
    CHECK (report->blockLengths[2] == 512);
    // The position counts from the start of the piece the event falls in, which is the first one
    // here.
    CHECK (report->lastNoteOnPosition == 100);

    // A callback between one and one and a half blocks is cut as well.
    report->numBlocks = 0;
    // 700 samples would fit into the buffer of 768, yet the limit is the prepared size, so they
    // are cut into 512 and 188.
    engine.render (700, {}, 700);
    REQUIRE (report->numBlocks == 2);
    CHECK (report->blockLengths[0] == 512);
    CHECK (report->blockLengths[1] == 188);

    for (int c = 0; c < 2; ++c)
    {
        CAPTURE (c);
        // Cutting a long callback must not change the sound: it has to match three callbacks of
        // 512 sample by sample.
        CHECK (firstDifference (reference.getReadPointer (c), whole.getReadPointer (c), 1536) == -1);
    }

    CHECK (TestRender::firstAbove (whole.getReadPointer (0), 1536) >= 100);
    // The last 236 samples, from the note-off to the end of 1536. Silence right from 1300 shows
    // that the event kept its place within the third piece.
    CHECK (TestRender::peak (whole.getReadPointer (0), 1300, 236) == 0.0f);

    // Static buffers: a short callback still gives the plug-ins a whole prepared block, and a long one
    // is cut into prepared blocks.
    k.getHost().setStaticProcessingBuffers (true);
    CHECK (k.getHost().isStaticProcessingBuffersEnabled());
    report->numBlocks = 0;
    engine.render (256, {}, 256);
    // 1000 samples are cut into 512 and 488, and the second piece is filled up to 512. With the
    // block of the short callback before it, that makes three.
    engine.render (1000, { TestRender::noteOn (700, 69) }, 1000);

    REQUIRE (report->numBlocks == 3);
    CHECK (report->blockLengths[0] == 512);
    CHECK (report->blockLengths[1] == 512);
    CHECK (report->blockLengths[2] == 512);
    // Position 700 falls into the second piece of the long callback, at 700 - 512 = 188.
    CHECK (report->lastNoteOnPosition == 700 - 512);
}

TEST_CASE ("No hosted plug-in gets a longer block than it was prepared for, whatever the loads, restarts and blocks",
           "[host][vst3][sampling]")
{
    // Together with the next line this runs the test eight times, once for each pair of block size
    // and load order. The sizes include one that is not a power of two and some large enough to be
    // cut by the processor.
    const int hostBlock = GENERATE (512, 4097, 8192, 65536);
    const bool effectFirst = GENERATE (false, true);
    CAPTURE (hostBlock, effectFirst);

    TestRender::Engine engine;
    auto& k = engine.processor();
    auto load = [&k] (bool effect)
    {
        REQUIRE ((effect ? k.hostLoadEffectFromFile (TestPlugins::gain(), true)
                         : k.hostLoadPluginFromFile (TestPlugins::synth(), true))
                     .wasOk());
    };

    // One plug-in, a device restart with the host's block size, then the other.
    load (effectFirst);
    // The plug-in already loaded is prepared again by this restart, while the other is first
    // prepared by its own load afterwards. Both ways have to arrive at the same block size.
    k.setRateAndBufferSizeDetails (44100.0, hostBlock);
    k.prepareToPlay (44100.0, hostBlock);
    load (! effectFirst);

    auto* synthReport = TestPlugins::report (TestPlugins::synth());
    auto* gainReport = TestPlugins::report (TestPlugins::gain());
    REQUIRE (synthReport != nullptr);
    REQUIRE (gainReport != nullptr);
    // The count starts here, after the loads and the restart, and is not reset again, so it covers
    // all that follows.
    synthReport->numOverlongBlocks = gainReport->numOverlongBlocks = 0;

    // Both at one size, the processor's own.
    const int prepared = std::min (hostBlock, Kesmo::maxEngineBlockSize);
    CHECK (synthReport->preparedBlockSize == prepared);
    CHECK (gainReport->preparedBlockSize == prepared);

    // At least two callbacks of the largest kind and not less than 16384 samples, so the second
    // half of the output is well past the note's start.
    const int length = std::max (2 * hostBlock, 16384);

    for (bool staticBuffers : { false, true })
    {
        // Both ways of handing blocks over are tried. They differ in how short pieces are passed
        // on, and neither may exceed the prepared size.
        k.getHost().setStaticProcessingBuffers (staticBuffers);
        auto out = playNote (engine, length, 69, 127, hostBlock);
        CHECK (TestRender::peak (out.getReadPointer (0), length / 2, length / 2) == Approx (0.5f).margin (0.002));
    }

    // A sampling render while the callback goes on with the host's blocks; the plug-ins come back at
    // the one size.
    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };
    std::thread audio (
        [&]
        {
            // Goes on for at least two callbacks even if the render is over before the thread gets
            // going.
            while (! stop || blocks < 2)
            {
                engine.render (hostBlock, { TestRender::noteOn (0, 60, 100) }, hostBlock);
                ++blocks;
            }
        });

    KesmoHostOptions o;
    o.noteMin = 60;
    o.noteMax = 71;
    o.duration = 0.1;
    // The plug-ins have to remain loaded, since their prepared sizes are checked afterwards.
    o.unloadPlugin = false;
    // Takes the plug-ins away from the callback, prepares them for the render and gives them back,
    // all while the other thread keeps calling.
    k.getHost().generatePreset (o);
    stop = true;
    audio.join();

    // Makes sure that something was rendered, so the plug-ins really went through the render and
    // back.
    CHECK (k.getProgramObject (0)->get_num_zones() > 0);
    CHECK (synthReport->preparedBlockSize == prepared);
    CHECK (gainReport->preparedBlockSize == prepared);
    // Further callbacks with the plug-ins back in use; a wrong size after the restore would be
    // counted here.
    engine.render (length, {}, hostBlock);

    CHECK (synthReport->numOverlongBlocks == 0);
    CHECK (gainReport->numOverlongBlocks == 0);
}

TEST_CASE ("The plug-ins get the processor's play head, the host's keeps only tempo and time signature", "[host][vst3]")
{
    // Returns what the test puts into info, so the position can be changed between two callbacks.
    struct FixedPlayHead : public juce::AudioPlayHead
    {
        juce::Optional<PositionInfo> getPosition() const override { return info; }
        PositionInfo info;
    };

    TestRender::Engine engine;
    auto& k = engine.processor();
    auto& hostHead = k.getHost().getPlayHead();

    // Before any callback: 120 and 4/4, everything else zero.
    auto initial = hostHead.getPosition();
    // The optional is dereferenced below, which is allowed only while it holds a value.
    REQUIRE (initial.hasValue());
    CHECK (*initial->getBpm() == 120.0);
    CHECK (initial->getTimeSignature()->numerator == 4);
    CHECK (initial->getTimeSignature()->denominator == 4);
    CHECK_FALSE (initial->getIsPlaying());

    REQUIRE (k.hostLoadPluginFromFile (TestPlugins::synth(), true).wasOk());
    auto* report = TestPlugins::report (TestPlugins::synth());
    REQUIRE (report != nullptr);

    FixedPlayHead processorHead;
    processorHead.info.setBpm (97.0);
    processorHead.info.setTimeSignature (juce::AudioPlayHead::TimeSignature { 3, 4 });
    processorHead.info.setTimeInSamples (123456);
    processorHead.info.setIsPlaying (true);
    // From here on the processor reads its position from this object. The position reaches the
    // plug-ins and the host's own play head with the next callback, which is why each change below
    // is followed by a render.
    k.setPlayHead (&processorHead);
    engine.render (512);

    // The plug-in itself saw the tempo and the 3/4, so they came through in the block just
    // rendered.
    CHECK (report->tempo == 97.0);
    CHECK (report->numerator == 3);
    CHECK (report->denominator == 4);

    auto stored = hostHead.getPosition();
    CHECK (*stored->getBpm() == 97.0);
    CHECK (stored->getTimeSignature()->numerator == 3);
    // The host's play head gives out tempo and time signature and leaves the rest at zero, even
    // though the processor's was running at 123456. The complete position remains available from
    // getStoredPosition.
    CHECK (stored->getTimeInSamples().orFallback (0) == 0);
    CHECK_FALSE (stored->getIsPlaying());
    CHECK (hostHead.getStoredPosition().getTimeInSamples().orFallback (0) == 123456);

    // A play head without tempo: the host's has none either. No play head: the last one stays.
    processorHead.info = {};
    engine.render (512);
    CHECK_FALSE (hostHead.getPosition()->getBpm().hasValue());

    processorHead.info.setBpm (140.0);
    engine.render (512);
    // Without a play head there is nothing to read, so the tempo of 140 from the last callback
    // remains. This also takes the pointer to the local object out of the processor before the
    // object goes out of scope.
    k.setPlayHead (nullptr);
    engine.render (512);
    CHECK (*hostHead.getPosition()->getBpm() == 140.0);
}

TEST_CASE ("Before the first preparation a load uses the shell's 44100 Hz and 512", "[host][vst3]")
{
    TestHome::freshDataDirectory();
    // Made directly and not through TestRender::Engine, because the test needs a processor that
    // has not been prepared yet.
    Kesmo k;
    REQUIRE (k.getSampleRate() == 0.0);
    CHECK (k.getHost().getHostBufferCapacity() == 0);

    REQUIRE (k.hostLoadPluginFromFile (TestPlugins::synth(), true).wasOk());
    auto* report = TestPlugins::report (TestPlugins::synth());
    REQUIRE (report != nullptr);
    CHECK (report->preparedRate == 44100.0);
    CHECK (report->preparedBlockSize == 512);
    CHECK (k.getHost().getHostBufferChannels() == 128);
    // Again one and a half blocks, 512 + 256, now set up by the load alone.
    CHECK (k.getHost().getHostBufferCapacity() == 768);

    // The device start prepares the loaded plug-in again at its own settings; its stop releases it.
    k.setRateAndBufferSizeDetails (48000.0, 256);
    // The rate and block size are set on the processor first, as a JUCE host does, so that
    // getSampleRate agrees with the values passed to prepareToPlay.
    k.prepareToPlay (48000.0, 256);
    CHECK (report->preparedRate == 48000.0);
    CHECK (report->preparedBlockSize == 256);
    // The buffers follow the device: one and a half times 256.
    CHECK (k.getHost().getHostBufferCapacity() == 384);

    const int releases = report->numReleases;
    k.releaseResources();
    // One release reaches the plug-in and leaves its slot not ready. The second call then finds
    // nothing to release, so the count stays the same.
    CHECK (report->numReleases == releases + 1);
    CHECK_FALSE (k.getHost().instrument.readyToProcess());
    k.releaseResources();
    CHECK (report->numReleases == releases + 1);
}

TEST_CASE ("Destroying the processor releases both plug-ins and logs the instrument's release only", "[host][vst3]")
{
    TestHome::freshDataDirectory();
    // Has to come before the processor is made, as the logging setting is read from the stored
    // settings and not passed in.
    TestHome::seedSettings (withLogging());
    // Held by a pointer so that the test can destroy it at a chosen point and look at the log and
    // the reports afterwards.
    auto k = std::make_unique<Kesmo>();
    k->setRateAndBufferSizeDetails (44100.0, 512);
    k->prepareToPlay (44100.0, 512);

    REQUIRE (k->hostLoadPluginFromFile (TestPlugins::synth(), true).wasOk());
    REQUIRE (k->hostLoadEffectFromFile (TestPlugins::gain(), true).wasOk());
    auto* synthReport = TestPlugins::report (TestPlugins::synth());
    auto* gainReport = TestPlugins::report (TestPlugins::gain());
    REQUIRE (synthReport != nullptr);
    REQUIRE (gainReport != nullptr);
    // Counted before the destruction, as preparing and loading may already have released the
    // plug-in.
    const int gainReleases = gainReport->numReleases;

    const auto logStart = TestHome::logSize();
    k.reset();
    const auto log = TestHome::logSince (logStart);

    CHECK (log.contains ("Kesmo 2> Host: Releasing KesmoTestSynth plugin..."));
    CHECK (log.contains ("Kesmo 2> Host: Plugin KesmoTestSynth released correctly..."));
    // The effect goes without a line of its own, unlike in hostEffectFree, so the log alone does
    // not show its release; the counters below do.
    CHECK_FALSE (log.contains ("KesmoTestGain"));
    // (JUCE's hosting releases a plug-in again as it deletes it.)
    CHECK (gainReport->numReleases > gainReleases);
    // Released is not yet deleted: zero instances show that the plug-in objects are gone as well.
    CHECK (gainReport->numInstances == 0);
    CHECK (synthReport->numInstances == 0);
}

TEST_CASE ("Without a display no editor window opens and the failure is logged", "[host][vst3]")
{
    // The test describes a run without a display and would mean nothing on a desktop, so it ends
    // here if there is one.
    REQUIRE (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr);
    TestRender::Engine engine (44100.0, 512, 1, 0, withLogging());
    auto& k = engine.processor();

    const auto logStart = TestHome::logSize();
    REQUIRE (k.hostLoadPluginFromFile (TestPlugins::synth(), false).wasOk());
    k.hostOpenPluginEditor();

    CHECK_FALSE (k.hostIsPluginEditorOpened());
    // The failed attempt must not leave a window object behind, or the slot would look as if its
    // editor were open.
    CHECK (k.getHost().instrument.window == nullptr);
    CHECK (TestHome::logSince (logStart).contains ("Kesmo 2> Host: Failed opening plugin editor..."));

    // Closing what is not open only logs.
    k.hostClosePluginEditor();
    k.hostCloseEffectEditor();
    CHECK (TestHome::logSince (logStart).contains ("Kesmo 2> Host: Closing effect editor..."));
}

TEST_CASE ("ZamDelay as an outside effect changes the sound, stays finite and unloads cleanly", "[host][vst3]")
{
    // Catch prints this text with a failure further down, so a missing plug-in comes with a hint
    // on where to get it.
    INFO ("ZamDelay's VST3 comes from Debian's zam-plugins (scripts/setup.sh)");
    REQUIRE (TestPlugins::zamDelay().isDirectory());

    TestRender::Engine engine;
    auto& k = engine.processor();
    REQUIRE (k.hostLoadPluginFromFile (TestPlugins::synth(), true).wasOk());
    const std::vector<TestRender::Event> burst { TestRender::noteOn (0, 69), TestRender::noteOff (2048, 69) };
    // Rendered before the effect is loaded, as the reference for the comparison with the delayed
    // sound.
    auto dry = engine.render (44100, burst);

    const auto result = k.hostLoadEffectFromFile (TestPlugins::zamDelay(), true);
    INFO (result.getErrorMessage());
    REQUIRE (result.wasOk());
    auto wet = engine.render (44100, burst);

    float largest = 0.0f;
    bool finite = true;

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < wet.getNumSamples(); ++i)
        {
            finite = finite && std::isfinite (wet.getSample (c, i));
            largest = juce::jmax (largest, std::abs (wet.getSample (c, i)));
        }

    CHECK (finite);
    // The instrument peaks at 1.0. The wide limit leaves room for echoes adding up, while a
    // feedback that keeps growing would exceed it.
    CHECK (largest < 4.0f);
    // The tolerance is larger than the default, so the difference has to be more than rounding.
    CHECK (firstDifference (dry.getReadPointer (0), wet.getReadPointer (0), 44100, 1.0e-3f) >= 0);
    // The dry note is over after the note-off; the delay still sounds later.
    CHECK (TestRender::peak (dry.getReadPointer (0), 8192, 30000) == 0.0f);
    // Measured from the note-off at 2048 on, where the instrument itself is silent; what is left
    // comes from the effect.
    CHECK (TestRender::peak (wet.getReadPointer (0), 2048, 42000) > 0.01f);

    k.hostEffectFree();
    CHECK_FALSE (k.hostHasEffectInstanceOpened());
    // The instrument alone again: the note, and no echo after it.
    auto after = engine.render (8192, burst);
    CHECK (TestRender::peak (after.getReadPointer (0), 0, 2048) == Approx (1.0f).margin (0.002));
    // Exactly zero right after the note-off: nothing of the delay may remain in the buffers the
    // host uses.
    CHECK (TestRender::peak (after.getReadPointer (0), 2048, 6144) == 0.0f);
}

TEST_CASE ("downsampleChannel decimates with the channel's own decimator, and nothing past them", "[host]")
{
    TestHome::freshDataDirectory();
    Kesmo k;
    auto& host = k.getHost();

    // Two channels more than there are decimators, to see what happens to those beyond the
    // sixteenth.
    juce::AudioBuffer<float> buffer (18, 64);
    HalfBandDecimator reference;
    std::vector<float> expected (64);

    for (int i = 0; i < 64; ++i)
        expected[(size_t) i] = std::sin (0.3f * i);

    // Every channel gets the same input, so one reference result serves for all of them.
    for (int c = 0; c < 18; ++c)
        buffer.copyFrom (c, 0, expected.data(), 64);

    // Works in place: of the 64 samples the first 32 become the result, so the comparison below
    // stops at 32.
    reference.process_in_place (expected.data(), 64);
    host.downsampleBuffer (buffer, 18);

    for (int c = 0; c < 16; ++c)
    {
        CAPTURE (c);
        // The tolerance of 0 asks for the same bits, which also shows that no channel shares its
        // filter state with another.
        CHECK (firstDifference (buffer.getReadPointer (c), expected.data(), 32, 0.0f) == -1);
    }

    // Channels 16 and 17 have no decimator; a channel outside the buffer is ignored.
    for (int c = 16; c < 18; ++c)
        CHECK (buffer.getSample (c, 1) == std::sin (0.3f));

    // The buffer has channels 0 to 17, so 18 is the first number past its end.
    host.downsampleChannel (buffer, 18);
    host.downsampleChannel (buffer, -1);

    // The state carries over until a reset.
    juce::AudioBuffer<float> impulse (1, 36);
    impulse.clear();
    impulse.setSample (0, 0, 1.0f);
    host.downsampleChannel (impulse, 0);
    // An impulse into a cleared filter gives coefficients[9] as the first output. Here the sine
    // from before is still in the state of channel 0 and adds to it, so the value has to differ.
    CHECK (impulse.getSample (0, 0) != Approx (HalfBandDecimator().coefficients[9]).margin (1.0e-9));

    impulse.clear();
    // Written again, because the call before worked in place and overwrote the impulse.
    impulse.setSample (0, 0, 1.0f);
    host.resetDecimator (0);
    host.downsampleChannel (impulse, 0);
    // After the reset the first output is the coefficient itself, exactly, with nothing of the
    // earlier input in it.
    CHECK (impulse.getSample (0, 0) == HalfBandDecimator().coefficients[9]);
    // JUCE may skip work on a buffer marked as cleared, so a buffer holding a result must not
    // carry that mark after clear() was called on it.
    CHECK_FALSE (impulse.hasBeenCleared());
}
