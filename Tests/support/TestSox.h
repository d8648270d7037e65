#pragma once

#include <catch2/catch.hpp>

#include <juce_core/juce_core.h>

namespace TestSox
{
/** Writes a 16-bit WAV of a 100 Hz sine made by sox: exactly `samples` frames at `rate` with
    `channels` channels (the rate and channels go before the null input too, so that sox makes the
    frames at that rate instead of resampling them). */
inline juce::File sine (const juce::File& file, int rate = 44100, int channels = 1, int samples = 1000)
{
    const juce::String r (rate), ch (channels);
    juce::ChildProcess sox;
    REQUIRE (sox.start (juce::StringArray { "sox",
                                            "-r",
                                            r,
                                            "-c",
                                            ch,
                                            "-n",
                                            "-r",
                                            r,
                                            "-b",
                                            "16",
                                            "-c",
                                            ch,
                                            file.getFullPathName(),
                                            "synth",
                                            juce::String (samples) + "s",
                                            "sine",
                                            "100" }));
    REQUIRE (sox.waitForProcessToFinish (20000));
    REQUIRE (sox.getExitCode() == 0);
    REQUIRE (file.existsAsFile());
    return file;
}
} // namespace TestSox
