// The built VST3 seen from a host: JUCE's own VST3 hosting loads the bundle, checks its output buses
// (also as a host that offers only the main pair would) and plays a note through it. The plug-in
// starts with an empty bank, so the test first gives it one through its state chunk.

#include <catch2/catch.hpp>

#include "TestHome.h"
#include "TestRender.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace
{
std::unique_ptr<juce::AudioPluginInstance> loadPlugin()
{
    // The binary lies in "Kesmo 2.vst3/Contents/x86_64-linux".
    const auto bundle = juce::File (KESMO_VST3_BINARY).getParentDirectory().getParentDirectory().getParentDirectory();
    CHECK (bundle.getFileName() == "Kesmo 2.vst3");
    REQUIRE (bundle.exists());

    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, bundle.getFullPathName());
    REQUIRE (types.size() == 1);
    CHECK (types[0]->name == "Kesmo 2");
    CHECK (types[0]->isInstrument);

    juce::String error;
    auto instance = format.createInstanceFromDescription (*types[0], 44100.0, 512, error);
    INFO (error);
    REQUIRE (instance != nullptr);
    return instance;
}

/** A bank chunk whose first program plays a looped 441 Hz sine on every key (root 69), made by a
    processor of this process. */
juce::MemoryBlock bankWithSine()
{
    TestHome::freshDataDirectory();
    Kesmo source;
    auto& zone = TestRender::addZone (*source.getCurrentProgramObject(), { TestRender::periodicSine (100, 40) });
    TestRender::loopWhole (zone);

    juce::MemoryBlock chunk;
    source.getStateInformation (chunk);
    return chunk;
}
/** Gives the plug-in the processor state `chunk` as a host restores it, then prepares it for 44100 Hz
    and blocks of 512. */
void restoreAndPrepare (juce::AudioPluginInstance& plugin, const juce::MemoryBlock& chunk)
{
    // JUCE's VST3 host keeps a plug-in's state as the component's stream in an XML wrapper.
    juce::XmlElement state ("VST3PluginState");
    state.createNewChildElement ("IComponent")->addTextElement (chunk.toBase64Encoding());
    juce::MemoryBlock hostState;
    juce::AudioProcessor::copyXmlToBinary (state, hostState);
    plugin.setStateInformation (hostState.getData(), (int) hostState.getSize());
    plugin.setRateAndBufferSizeDetails (44100.0, 512);
    plugin.prepareToPlay (44100.0, 512);
}
} // namespace

TEST_CASE ("The VST3 offers its buses to a host and plays a note", "[engine][vst3]")
{
    const auto chunk = bankWithSine();
    REQUIRE (chunk.getSize() > 0);

    auto plugin = loadPlugin();

    REQUIRE (plugin->getBusCount (false) == 5);
    CHECK (plugin->getBusCount (true) == 0);

    const char* names[] = { "Master Out", "Aux Out A", "Aux Out B", "Aux Out C", "Aux Out D" };

    for (int b = 0; b < 5; ++b)
    {
        CAPTURE (b);
        CHECK (plugin->getBus (false, b)->getName() == names[b]);
        CHECK (plugin->getBus (false, b)->getLastEnabledLayout() == juce::AudioChannelSet::stereo());
    }

    SECTION ("a mono main output is refused")
    {
        auto layout = plugin->getBusesLayout();
        layout.getChannelSet (false, 0) = juce::AudioChannelSet::mono();
        CHECK_FALSE (plugin->setBusesLayout (layout));
    }

    SECTION ("it plays with all five pairs, and with the main pair alone")
    {
        const bool mainOnly = GENERATE (false, true);
        CAPTURE (mainOnly);

        if (mainOnly)
        {
            // A host that offers only the main stereo pair.
            REQUIRE (plugin->disableNonMainBuses());
            CHECK (plugin->getTotalNumOutputChannels() == 2);
        }
        else
        {
            plugin->enableAllBuses();
            CHECK (plugin->getTotalNumOutputChannels() == 10);
        }

        restoreAndPrepare (*plugin, chunk);

        const int numChannels = plugin->getTotalNumOutputChannels();
        juce::AudioBuffer<float> block (numChannels, 512), out (2, 44 * 512);
        juce::MidiBuffer midi;

        for (int b = 0; b < 44; ++b)
        {
            midi.clear();

            if (b == 0)
                midi.addEvent (juce::MidiMessage::noteOn (1, 81, (juce::uint8) 127), 100);

            plugin->processBlock (block, midi);

            for (int c = 0; c < 2; ++c)
                out.copyFrom (c, b * 512, block, c, 0, 512);
        }

        plugin->releaseResources();

        const auto* left = out.getReadPointer (0);
        CHECK (TestRender::firstAbove (left, 100) == -1);
        CHECK (TestRender::frequency (left + 4410, 17640, 44100.0) == Approx (882.0).epsilon (1e-4));
        CHECK (TestRender::peak (left, 4410, 17640) == Approx (0.5).epsilon (0.02));
        CHECK (TestRender::peak (out.getReadPointer (1), 4410, 17640) == Approx (0.5).epsilon (0.02));
    }
}

TEST_CASE ("The VST3 plays a note that follows a program change at the same sample with the new program",
           "[engine][vst3]")
{
    // Program 1 plays the 441 Hz sine at key 69. Program 0 plays it an octave up, or is empty.
    const bool emptyFirstProgram = GENERATE (false, true);
    CAPTURE (emptyFirstProgram);

    TestHome::freshDataDirectory();
    juce::MemoryBlock chunk;
    {
        Kesmo source;

        if (! emptyFirstProgram)
        {
            auto& octaveUp = TestRender::addZone (*source.getProgramObject (0), { TestRender::periodicSine (100, 40) });
            TestRender::loopWhole (octaveUp);
            octaveUp.midi_root_key = 57;
        }

        auto& zone = TestRender::addZone (*source.getProgramObject (1), { TestRender::periodicSine (100, 40) });
        TestRender::loopWhole (zone);
        REQUIRE (source.getCurrentProgram() == 0);
        source.getStateInformation (chunk);
    }

    auto plugin = loadPlugin();
    restoreAndPrepare (*plugin, chunk);
    REQUIRE (plugin->getCurrentProgram() == 0);

    juce::AudioBuffer<float> block (plugin->getTotalNumOutputChannels(), 512), out (1, 8 * 512);
    juce::MidiBuffer midi;

    for (int b = 0; b < 8; ++b)
    {
        midi.clear();

        if (b == 0)
        {
            midi.addEvent (juce::MidiMessage::programChange (1, 1), 100);
            midi.addEvent (juce::MidiMessage::noteOn (1, 69, (juce::uint8) 127), 100);
        }

        plugin->processBlock (block, midi);
        out.copyFrom (0, b * 512, block, 0, 0, 512);
    }

    plugin->releaseResources();

    const auto* left = out.getReadPointer (0);
    CHECK (TestRender::firstAbove (left, 100) == -1);
    // The rest of the first block already, and every later one, at the new program's pitch.
    CHECK (TestRender::frequency (left + 150, 362, 44100.0) == Approx (441.0).epsilon (0.01));
    CHECK (TestRender::frequency (left + 512, 7 * 512, 44100.0) == Approx (441.0).epsilon (1e-4));
    CHECK (TestRender::peak (left, 150, 362) == Approx (0.5).epsilon (0.02));
}
