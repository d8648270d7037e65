/*
 * Runs the Kesmo processor offline and measures what comes out. An Engine sets up a fresh data
 * directory, makes the processor and prepares it; render() then cuts the timeline into blocks,
 * passes each block its events and joins the results. The zone helpers are meant for the time
 * before rendering, and the measuring functions scan plain sample arrays afterwards.
 */
#include "TestRender.h"

#include "TestHome.h"

#include <cmath>

namespace TestRender
{
KESMO_ZONE&
addZone (KESMO_PROGRAM& program, const std::vector<std::vector<float>>& channels, int sampleRate, int rootKey)
{
    auto& zone = *program.add_zone();
    // The first channel sets the frame count for all, so there must be at least one channel and
    // none may be longer than the first.
    const auto frames = (int32_t) channels.front().size();

    zone.alloc_wave ((int32_t) channels.size(), frames, false);

    for (size_t c = 0; c < channels.size(); ++c)
        std::copy (channels[c].begin(), channels[c].end(), zone.ppwavedata[c] + KESMO_ZONE::guardSamples);

    zone.sample_rate = sampleRate;
    zone.midi_root_key = rootKey;
    return zone;
}

void loopWhole (KESMO_ZONE& zone)
{
    zone.loop_mode = 1; // Forward
    zone.loop_start = 0;
    // The end comes from the wave's length, so the wave must be in place before this call.
    zone.loop_end = zone.num_samples;
}

void setKeys (KESMO_ZONE& zone, int low, int high)
{
    zone.lo_input_range.midi_key = low;
    zone.hi_input_range.midi_key = high;
}

std::vector<float> periodicSine (int period, int cycles, float amplitude)
{
    std::vector<float> out ((size_t) (period * cycles));

    // Reducing i by the period before the sine makes each cycle repeat the same floats exactly,
    // which a growing phase would not.
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = amplitude * (float) std::sin (2.0 * M_PI * (double) (i % (size_t) period) / period);

    return out;
}

//==================================================================================================
Engine::Engine (double rate, int block, int oversampling, int interpolation, const juce::StringPairArray& settings)
    : sampleRate (rate), blockSize (block)
{
    TestHome::freshDataDirectory();

    if (settings.size() > 0)
        TestHome::seedSettings (settings);

    kesmo = std::make_unique<Kesmo>();
    kesmo->setOversamplingFactor (oversampling);
    kesmo->setInterpolationMode (interpolation);

    // As the shell does: the rate and block size first, then preparation.
    kesmo->setRateAndBufferSizeDetails (rate, block);
    kesmo->prepareToPlay (rate, block);
}

Engine::~Engine()
{
    kesmo->releaseResources();
}

void Engine::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const juce::ScopedLock sl (kesmo->getCallbackLock());

    // Clearing matters because render() reuses its buffer: without it, a suspended processor would
    // leave the previous block's audio in the output.
    if (kesmo->isSuspended())
        buffer.clear();
    else
        kesmo->processBlock (buffer, midi);
}

juce::AudioBuffer<float> Engine::render (int numSamples, const std::vector<Event>& events, int hostBlock)
{
    const int block = hostBlock > 0 ? hostBlock : blockSize;
    const int numChannels = kesmo->getTotalNumOutputChannels();

    juce::AudioBuffer<float> out (numChannels, numSamples);
    juce::AudioBuffer<float> buffer (numChannels, block);
    juce::MidiBuffer midi;

    for (int start = 0; start < numSamples; start += block)
    {
        // The last block may be shorter: 1000 samples in blocks of 512 give 512 and 488.
        const int n = juce::jmin (block, numSamples - start);
        buffer.setSize (numChannels, n, false, false, true);
        midi.clear();

        // The whole list is searched for each block, so events need no order. Position 600 in the
        // block starting at 512 becomes offset 88; an event at or past numSamples is not
        // delivered.
        for (auto& e : events)
            if (e.position >= start && e.position < start + n)
                midi.addEvent (e.message, e.position - start);

        processBlock (buffer, midi);

        for (int c = 0; c < numChannels; ++c)
            out.copyFrom (c, start, buffer, c, 0, n);
    }

    return out;
}

//==================================================================================================
double frequency (const float* data, int count, double rate)
{
    double first = -1.0, last = -1.0;
    int crossings = 0;

    for (int i = 1; i < count; ++i)
    {
        if (data[i - 1] < 0.0f && data[i] >= 0.0f)
        {
            // A straight line between the two samples gives the crossing: -0.25 followed by 0.75
            // lies a quarter sample after i - 1.
            const double t = (i - 1) + (double) data[i - 1] / ((double) data[i - 1] - (double) data[i]);

            if (first < 0.0)
                first = t;
            else
                ++crossings;

            last = t;
        }
    }

    // Crossings after the first count whole periods. Crossings at 10, 110 and 210 at 44100 Hz give
    // 2 * 44100 / 200 = 441 Hz; fewer than two give 0.
    return crossings > 0 ? crossings * rate / (last - first) : 0.0;
}

int firstAbove (const float* data, int count, float threshold)
{
    for (int i = 0; i < count; ++i)
        if (std::abs (data[i]) > threshold)
            return i;

    return -1;
}

float peak (const float* data, int start, int count)
{
    float result = 0.0f;

    for (int i = start; i < start + count; ++i)
        result = juce::jmax (result, std::abs (data[i]));

    return result;
}
} // namespace TestRender
