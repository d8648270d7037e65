#pragma once

#include "TestRender.h"

#include <functional>
#include <string>
#include <vector>

/**
    Short musical scenes played through the whole engine, whose renders are kept under
    Tests/data/voice_scenes as recordings: the voice render may be restructured for speed, but what
    it plays must stay what these recordings hold.

    Every scene builds its program in code from generated samples, seeds the voices' random generator
    and plays its MIDI through processBlock, so that a render depends on nothing but the engine.
*/
namespace TestScenes
{
constexpr double sampleRate = 32000.0;
constexpr int blockSize = 256;
constexpr int numFrames = 12800; // 0.4 s

struct Scene
{
    std::string name;
    int interpolation = 0;
    int oversampling = 1;
    std::function<void (KESMO_PROGRAM&)> build;
    std::vector<TestRender::Event> events;
    /** Largest peak difference from the recording that still counts as the same sound. */
    float tolerance = 1.0e-6f; // -120 dBFS
};

/** Every scene: each loop mode, each interpolation at oversampling 1, 2 and 4, both envelopes'
    shapes, filters static and modulated, both LFOs on every destination, unison, glide, bend and
    controller ramps, retrigger tails, slices, the time stretcher and a dense passage of short
    overlapping notes with sends. */
std::vector<Scene> all();

/** Renders the scene's main output pair (numFrames frames). */
juce::AudioBuffer<float> render (const Scene& scene);

/** The scene's recording: Tests/data/voice_scenes/<name>.flac (24-bit). */
juce::File recordingFile (const Scene& scene);

/** Writes the render as the scene's recording; false when the file cannot be written. */
bool writeRecording (const Scene& scene, const juce::AudioBuffer<float>& render);

/** Reads a recording; an empty buffer when it is missing or unreadable. */
juce::AudioBuffer<float> readRecording (const Scene& scene);

/** Where two renders differ by more than a tolerance. */
struct Difference
{
    float peak = 0.0f; ///< largest absolute difference over every channel and frame
    int firstFrame = -1;
    int firstChannel = -1;
};

Difference compare (const juce::AudioBuffer<float>& actual, const juce::AudioBuffer<float>& expected, float tolerance);
} // namespace TestScenes
