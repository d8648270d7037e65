// Small VST3 plug-ins that the host tests load, one build per kind (KESMO_TEST_PLUGIN_KIND):
//   1 an instrument: a sine at the note's pitch, level from velocity times the program's gain, the
//     right channel at half the left, three named programs (one above full scale), an editor;
//   2 the same instrument with one output and a single program (no program list for a host);
//   3 an instrument without audio outputs;
//   4 an effect of gain 0.5 that takes no MIDI;
//   5 an effect that takes MIDI (and is not an instrument), passing its input through;
//   6 the instrument of kind 1 with a single program and no editor, whose output holds a NaN (left),
//     +Inf (right) and -Inf (left) in every third block while a note sounds, from the note's first
//     block on (these counted in the report).
// Every instance reports what it received (block lengths, blocks longer than it was prepared for,
// tempo, time signature) in a record that the tests read through the plug-in's exported function kesmo_test_plugin_report.

#include <juce_audio_processors/juce_audio_processors.h>

#include "KesmoTestPluginReport.h"

#include <cmath>
#include <limits>

#ifndef KESMO_TEST_PLUGIN_KIND
#error "KESMO_TEST_PLUGIN_KIND must be defined"
#endif

namespace
{
KesmoTestPluginReport report;

constexpr int kind = KESMO_TEST_PLUGIN_KIND;
constexpr bool isSynth = kind <= 3 || kind == 6;
constexpr bool hasPrograms = kind == 1;

struct Program
{
    const char* name;
    float gain;
};

constexpr Program programs[] = { { "Soft", 0.5f }, { "Full", 1.0f }, { "Hot", 2.0f } };

class TestEditor : public juce::AudioProcessorEditor
{
public:
    explicit TestEditor (juce::AudioProcessor& p) : juce::AudioProcessorEditor (p) { setSize (320, 180); }

    void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::darkslategrey); }
};

class TestPlugin : public juce::AudioProcessor
{
public:
    static BusesProperties busesForKind()
    {
        switch (kind)
        {
            case 1:
            case 6:
                return BusesProperties().withOutput ("Out", juce::AudioChannelSet::stereo(), true);
            case 2:
                return BusesProperties().withOutput ("Out", juce::AudioChannelSet::mono(), true);
            case 3:
                return BusesProperties();
            default:
                return BusesProperties()
                    .withInput ("In", juce::AudioChannelSet::stereo(), true)
                    .withOutput ("Out", juce::AudioChannelSet::stereo(), true);
        }
    }

    TestPlugin() : juce::AudioProcessor (busesForKind()) { ++report.numInstances; }
    ~TestPlugin() override { --report.numInstances; }

    const juce::String getName() const override { return JucePlugin_Name; }
    bool acceptsMidi() const override { return kind != 4; }
    bool producesMidi() const override { return false; }
    double getTailLengthSeconds() const override { return 0.0; }

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override
    {
        return layouts.inputBuses == busesForKindLayout (true) && layouts.outputBuses == busesForKindLayout (false);
    }

    int getNumPrograms() override { return hasPrograms ? 3 : 1; }
    int getCurrentProgram() override { return hasPrograms ? currentProgram : 0; }
    void setCurrentProgram (int index) override
    {
        if (hasPrograms && index >= 0 && index < 3)
            currentProgram = index;

        report.currentProgram = currentProgram;
    }
    const juce::String getProgramName (int index) override
    {
        return hasPrograms && index >= 0 && index < 3 ? programs[index].name : "Default";
    }
    void changeProgramName (int, const juce::String&) override {}

    void prepareToPlay (double sampleRate, int blockSize) override
    {
        rate = sampleRate;
        preparedBlockSize = blockSize;
        report.preparedRate = sampleRate;
        report.preparedBlockSize = blockSize;
        ++report.numPrepares;
    }

    void releaseResources() override { ++report.numReleases; }

    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override
    {
        const int n = buffer.getNumSamples();

        if (report.numBlocks < KesmoTestPluginReport::maxBlocks)
            report.blockLengths[report.numBlocks] = n;

        ++report.numBlocks;

        if (n > preparedBlockSize)
            ++report.numOverlongBlocks;

        report.tempo = -1.0;
        report.numerator = 0;
        report.denominator = 0;

        if (auto* head = getPlayHead())
        {
            if (const auto position = head->getPosition())
            {
                if (const auto bpm = position->getBpm())
                    report.tempo = *bpm;

                if (const auto signature = position->getTimeSignature())
                {
                    report.numerator = signature->numerator;
                    report.denominator = signature->denominator;
                }
            }
        }

        if (kind == 4)
        {
            buffer.applyGain (0.5f);
            return;
        }

        if (! isSynth)
            return;

        int position = 0;

        for (const auto event : midi)
        {
            const int at = juce::jlimit (0, n, event.samplePosition);
            render (buffer, position, at - position);
            position = at;
            const auto message = event.getMessage();

            if (message.isNoteOn())
            {
                ++report.numNoteOns;
                report.lastNoteOnPosition = event.samplePosition;
                note = message.getNoteNumber();
                level = message.getFloatVelocity() * programs[currentProgram].gain;
                soundingBlocks = 0;
            }
            else if (message.isNoteOff() && message.getNoteNumber() == note)
            {
                note = -1;
                level = 0.0f;
            }
        }

        render (buffer, position, n - position);

        if (kind == 6 && note >= 0 && n > 2 && buffer.getNumChannels() > 1 && soundingBlocks++ % 3 == 0)
        {
            buffer.setSample (0, n / 2, std::numeric_limits<float>::quiet_NaN());
            buffer.setSample (1, n / 2, std::numeric_limits<float>::infinity());
            buffer.setSample (0, n / 2 + 1, -std::numeric_limits<float>::infinity());
            report.numNotFinite += 3;
        }
    }

    bool hasEditor() const override { return kind == 1; }
    juce::AudioProcessorEditor* createEditor() override { return new TestEditor (*this); }

    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}

private:
    static juce::Array<juce::AudioChannelSet> busesForKindLayout (bool input)
    {
        juce::Array<juce::AudioChannelSet> sets;
        const auto properties = busesForKind();

        for (auto& bus : input ? properties.inputLayouts : properties.outputLayouts)
            sets.add (bus.defaultLayout);

        return sets;
    }

    void render (juce::AudioBuffer<float>& buffer, int start, int count)
    {
        if (count <= 0 || buffer.getNumChannels() == 0)
            return;

        const double increment = note >= 0 ? 440.0 * std::pow (2.0, (note - 69) / 12.0) / rate : 0.0;
        auto* left = buffer.getWritePointer (0);
        auto* right = buffer.getNumChannels() > 1 && (kind == 1 || kind == 6) ? buffer.getWritePointer (1) : nullptr;

        for (int i = start; i < start + count; ++i)
        {
            const float value =
                note >= 0 ? level * (float) std::sin (juce::MathConstants<double>::twoPi * phase) : 0.0f;
            phase += increment;
            phase -= std::floor (phase);
            left[i] = value;

            if (right != nullptr)
                right[i] = 0.5f * value;
        }
    }

    double rate = 44100.0, phase = 0.0;
    int preparedBlockSize = 0, currentProgram = 1, note = -1, soundingBlocks = 0;
    float level = 0.0f;
};
} // namespace

extern "C" __attribute__ ((visibility ("default"))) KesmoTestPluginReport* kesmo_test_plugin_report()
{
    return &report;
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new TestPlugin();
}
