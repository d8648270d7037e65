// The voice render keeps its sound: short scenes played through the engine are compared with their
// recordings under Tests/data/voice_scenes, by the largest difference of any frame (and where the
// first one beyond the tolerance lies). KESMO_REGENERATE_REFERENCES=1 records them anew from the
// engine as it is; a regeneration renders every scene twice and refuses renders that differ (the
// recordings must depend on the engine alone) or that would clip in the 24-bit files.

#include <catch2/catch.hpp>

#include "TestScenes.h"

#include <cstdlib>
#include <cstring>

namespace
{
bool regenerating()
{
    const char* flag = std::getenv ("KESMO_REGENERATE_REFERENCES");
    return flag != nullptr && std::strcmp (flag, "1") == 0;
}
} // namespace

TEST_CASE ("Voice scenes render as recorded", "[engine][voice][recordings]")
{
    const auto scenes = TestScenes::all();
    const auto index = GENERATE_COPY (range (0, (int) scenes.size()));
    const auto& scene = scenes[(size_t) index];
    INFO ("scene " << scene.name << " (interpolation " << scene.interpolation << ", oversampling " << scene.oversampling
                   << ")");

    const auto rendered = TestScenes::render (scene);
    REQUIRE (rendered.getNumSamples() == TestScenes::numFrames);

    if (regenerating())
    {
        const auto again = TestScenes::render (scene);
        REQUIRE (TestScenes::compare (rendered, again, 0.0f).firstFrame == -1);
        REQUIRE (rendered.getMagnitude (0, rendered.getNumSamples()) < 0.99f);
        REQUIRE (rendered.getMagnitude (0, rendered.getNumSamples()) > 0.001f);
        REQUIRE (TestScenes::writeRecording (scene, rendered));
    }

    const auto recorded = TestScenes::readRecording (scene);
    REQUIRE (recorded.getNumChannels() == 2);
    REQUIRE (recorded.getNumSamples() == rendered.getNumSamples());

    const auto difference = TestScenes::compare (rendered, recorded, scene.tolerance);
    INFO ("peak difference " << juce::Decibels::gainToDecibels (difference.peak, -400.0f)
                             << " dBFS, first frame beyond " << scene.tolerance << ": " << difference.firstFrame
                             << " (channel " << difference.firstChannel << ")");
    CHECK (difference.firstFrame == -1);
}
