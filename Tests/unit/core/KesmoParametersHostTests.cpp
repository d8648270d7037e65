// The built VST3 plug-in seen from a host: JUCE's own VST3 hosting loads the bundle, as a plug-in
// host would. The instrument's code linked here only builds the bank the host hands to the plug-in.
#include <catch2/catch.hpp>

#include "Kesmo.h"
#include "TestHome.h"
#include "TestPrograms.h"
#include "TestSignals.h"

namespace
{
/** The bundle folder "Kesmo 2.vst3" around the shared object the build made. */
juce::File vst3Bundle()
{
    // The shared object lies three levels down, in an architecture folder inside Contents inside
    // the bundle. The first step up gives the architecture folder, the second Contents and the
    // third the bundle.
    return juce::File (KESMO_VST3_FILE).getParentDirectory().getParentDirectory().getParentDirectory();
}

// Gives null when the bundle does not describe exactly one plug-in or the instance cannot be made,
// so callers must check before use. The caller owns the instance.
std::unique_ptr<juce::AudioPluginInstance> loadKesmo()
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, vst3Bundle().getFullPathName());

    if (types.size() != 1)
        return {};

    juce::String error;
    auto instance = format.createInstanceFromDescription (*types[0], 44100.0, 512, error);
    INFO (error);
    return instance;
}

// Returns the first parameter with that name, or null. It suits unique names: "Reserved" occurs
// many times and would give just the first. The plug-in keeps ownership.
juce::AudioProcessorParameter* parameterNamed (juce::AudioPluginInstance& plugin, const juce::String& name)
{
    for (auto* p : plugin.getParameters())
        if (p->getName (128) == name)
            return p;

    return nullptr;
}
} // namespace

TEST_CASE ("A VST3 host sees the 60 global parameters and sets them", "[parameters][vst3]")
{
    // Done before loading, so that the plug-in does not start with settings left by an earlier
    // test.
    TestHome::freshDataDirectory();
    REQUIRE (vst3Bundle().isDirectory());

    auto plugin = loadKesmo();
    REQUIRE (plugin != nullptr);
    CHECK (plugin->getName() == "Kesmo 2");

    // clang-format off
    const juce::StringArray names {
        "Mst Vol", "Mst Pan", "Pitch Wheel", "Mod Wheel", "Max Poly", "Reserved", "Reserved", "Reserved",
        "Macro 1", "Macro 2", "Macro 3", "Macro 4", "Macro 5", "Macro 6", "Macro 7", "Macro 8",
        "Reserved", "Reserved", "Reserved", "Reserved", "Reserved", "Reserved", "Reserved", "Reserved",
        "Play Mode", "Efx Cho", "Efx Cho Dly", "Efx Cho Fdb", "Efx Cho Rat", "Efx Cho Dpt", "Efx Cho Pha",
        "Efx Dly", "Efx Dly Tim L", "Efx Dly Tim R", "Efx Dly Fdb L", "Efx Dly Fdb R", "Efx Dly Frq", "Efx Dly Res",
        "Efx Dly Syc L", "Efx Dly Syc R", "Efx Rev", "Efx Rev Dam", "Efx Rev Den", "Efx Rev Frq", "Efx Rev Dec",
        "Efx Rev Pre", "Efx Rev Siz", "Efx Rev Ear", "Efx Dft", "Efx Dft Pre", "Efx Dft Rat", "Efx Sat",
        "Efx Sat Pre", "Efx Sat Amt", "Efx Bit", "Efx Bit Pre", "Efx Bit Amt", "Efx Str Rot", "Efx Rck",
        "Efx Sft Clp"
    };
    // clang-format on
    REQUIRE (names.size() == 60);

    // A lower bound and not an exact count, because the framework appends parameters of its own.
    const auto& parameters = plugin->getParameters();
    REQUIRE (parameters.size() >= 60);

    juce::StringArray seen;

    for (int i = 0; i < 60; ++i)
        seen.add (parameters[i]->getName (128));

    // Compares the whole list at once, so the order counts as well as the names, and a swap of two
    // parameters fails.
    CHECK (seen == names);

    // Every parameter after the 60 is one the plug-in framework adds (bypass, program), none of ours.
    juce::StringArray extras;

    // Repeated names are taken once, which keeps the failure message readable; it is cut at 300
    // characters as well.
    for (int i = 60; i < parameters.size(); ++i)
        extras.addIfNotAlreadyThere (parameters[i]->getName (128));

    INFO (parameters.size() << " parameters; after ours: " << extras.joinIntoString (", ").substring (0, 300));
    for (const auto& name : names)
        CHECK_FALSE (extras.contains (name));

    SECTION ("a value set by the host reaches the instrument and comes back with its text")
    {
        // Host values run from 0 to 1 and the text is worked out by the plug-in, so 0.7 reads as
        // "70%".
        auto* feedback = parameterNamed (*plugin, "Efx Cho Fdb");
        REQUIRE (feedback != nullptr);
        CHECK (feedback->getValue() == Approx (0.7f));
        CHECK (feedback->getCurrentValueAsText() == "70%");

        feedback->setValue (0.33f);
        CHECK (feedback->getValue() == Approx (0.33f));
        CHECK (feedback->getCurrentValueAsText() == "33%");

        auto* volume = parameterNamed (*plugin, "Mst Vol");
        REQUIRE (volume != nullptr);
        // The value acts as a linear gain here: 20 times the base-10 logarithm of 0.5 is -6.02 dB.
        volume->setValue (0.5f);
        CHECK (volume->getCurrentValueAsText() == "-6.02 dB");

        auto* playMode = parameterNamed (*plugin, "Play Mode");
        REQUIRE (playMode != nullptr);
        CHECK (playMode->getCurrentValueAsText() == "Poly");
        playMode->setValue (0.5f);
        CHECK (playMode->getCurrentValueAsText() == "Legato");
    }

    SECTION ("a volume set through the host changes the sound")
    {
        constexpr int block = 512;

        // A bank whose first program holds a sine of five whole periods per block.
        juce::MemoryBlock bank;
        {
            // This is the instrument linked into the test, not the loaded plug-in. It is needed
            // just long enough to write the chunk.
            Kesmo builder;
            // 44100 * 5 / 512 is about 430.66 Hz. With whole periods in a block, the level
            // measured does not depend on where in the wave the block begins.
            TestPrograms::addSineZone (builder.programs[0], 44100.0 * 5 / block, 44100, 44100 * 4);
            builder.getStateInformation (bank);
        }

        // The host's own state format around the plug-in's chunk, as a host would have stored it.
        juce::XmlElement hostState ("VST3PluginState");
        // The hosting code expects XML with the chunk as base64 text under IComponent, packed into
        // binary form, and not the bare chunk.
        hostState.createNewChildElement ("IComponent")->addTextElement (bank.toBase64Encoding());
        juce::MemoryBlock stored;
        juce::AudioProcessor::copyXmlToBinary (hostState, stored);
        plugin->setStateInformation (stored.getData(), (int) stored.getSize());
        plugin->prepareToPlay (44100.0, block);

        juce::AudioBuffer<float> buffer (plugin->getTotalNumOutputChannels(), block);
        REQUIRE (buffer.getNumChannels() >= 1);
        juce::MidiBuffer midi;

        // Renders one block and returns the level of its first channel. The events are cleared
        // afterwards, so the note-on is sent once and the note simply holds.
        const auto render = [&]
        {
            plugin->processBlock (buffer, midi);
            midi.clear();
            return TestSignals::rms (buffer.getReadPointer (0), 0, block);
        };

        midi.addEvent (juce::MidiMessage::noteOn (1, 48, (juce::uint8) 127), 0);
        // Two blocks are thrown away so that the start of the note does not count in the level.
        render();
        render();
        const double full = render();
        // Rules out silence, which would make the ratio below meaningless.
        REQUIRE (full > 0.1);

        auto* volume = parameterNamed (*plugin, "Mst Vol");
        REQUIRE (volume != nullptr);
        volume->setValue (0.5f);
        // The first block after the change is not measured, since the volume may still be on its
        // way to the new value.
        render();
        const double half = render();

        // The tolerance is relative: 0.001 of 0.5 allows roughly 0.4995 to 0.5005.
        CHECK (half / full == Approx (0.5).epsilon (1.0e-3));
        CHECK (volume->getCurrentValueAsText() == "-6.02 dB");

        plugin->releaseResources();
    }
}
