#pragma once

#include "Kesmo.h"

#include <cmath>
#include <memory>
#include <vector>

/**
    An offline render harness for the sound engine: a processor prepared as the application shell
    prepares it, programs built in memory from generated samples, and MIDI fed to processBlock block
    by block under the callback lock, as the shell's player does.
*/
namespace TestRender
{
/** A MIDI message at a sample position counted from the start of one render call. */
struct Event
{
    int position;
    juce::MidiMessage message;
};

inline Event noteOn (int position, int key, int velocity = 127)
{
    return { position, juce::MidiMessage::noteOn (1, key, (juce::uint8) velocity) };
}

inline Event noteOff (int position, int key)
{
    return { position, juce::MidiMessage::noteOff (1, key) };
}

inline Event controller (int position, int number, int value)
{
    return { position, juce::MidiMessage::controllerEvent (1, number, value) };
}

/** Settings that have the processor write its log file (for an Engine's settings). */
inline juce::StringPairArray withLogging()
{
    juce::StringPairArray settings;
    settings.set ("logging", "1");
    return settings;
}

/** The distance of a frequency from another, in cents. */
inline double cents (double measured, double expected)
{
    return 1200.0 * std::log2 (measured / expected);
}

/** Appends a zone that plays the given frames (one vector per channel, one or two channels, all of
    the same length) with the given rate and root key. Its window takes every key and velocity;
    everything else keeps the zone defaults (OneShot, 1 ms attack, full sustain). */
KESMO_ZONE& addZone (KESMO_PROGRAM& program,
                     const std::vector<std::vector<float>>& channels,
                     int sampleRate = 44100,
                     int rootKey = 69);

/** Makes the zone loop forward over its whole wave, so that a held note sounds for ever. */
void loopWhole (KESMO_ZONE& zone);

/** Limits the zone's key window to low..high. */
void setKeys (KESMO_ZONE& zone, int low, int high);

/** A sine of exactly `period` samples per cycle, `cycles` cycles long (loops without a seam). */
std::vector<float> periodicSine (int period, int cycles, float amplitude = 1.0f);

//==================================================================================================
/** A processor in a fresh test home, prepared for the rate, block size and oversampling factor. */
class Engine
{
public:
    /** The settings are written to Settings.xml of the fresh data directory before the processor is
        made (for instance "logging" to have the log file written). */
    explicit Engine (double sampleRate = 44100.0,
                     int blockSize = 512,
                     int oversampling = 1,
                     int interpolation = 0,
                     const juce::StringPairArray& settings = {});
    ~Engine();

    Kesmo& processor() { return *kesmo; }
    KESMO_PROGRAM& program() { return *kesmo->getCurrentProgramObject(); }

    /** Renders numSamples frames in host blocks of hostBlock frames (the prepared size when 0),
        delivering each event in the block that holds its position. Returns every output channel of
        the processor (the main pair first). */
    juce::AudioBuffer<float> render (int numSamples, const std::vector<Event>& events = {}, int hostBlock = 0);

    /** One processBlock call with the given buffer and MIDI, under the callback lock. */
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi);

    double sampleRate;
    int blockSize;

private:
    std::unique_ptr<Kesmo> kesmo;
};

//==================================================================================================
/** The frequency of a steady periodic signal, from its rising zero crossings (interpolated). */
double frequency (const float* data, int count, double sampleRate);

/** The index of the first sample whose magnitude exceeds the threshold, or -1. */
int firstAbove (const float* data, int count, float threshold = 0.0f);

/** The largest magnitude of data[start .. start + count). */
float peak (const float* data, int start, int count);
} // namespace TestRender
