#pragma once

#include "KesmoPrograms.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <memory>

/*
    The one rule for sample values that come from outside (a float sample file, a hosted plug-in's
    rendered output): a sample that is not a finite number, or whose magnitude is beyond what the
    stages after it can take without overflowing, becomes 0, and how many did is logged once per
    file or zone. Import, the file preview and the sampling render all read through it.
*/
namespace KesmoFiniteSamples
{
/** The largest magnitude a sample keeps: 2^64. Real sample data stays within a few units (float
    data written at integer scale reaches 2^31). Beyond about 7e37 the preview's resampler overflows
    (its filter's impulse response sums to at most 2.43 over every ratio, and its interpolation
    takes the difference of neighbours), and a voice at the largest zone gain (+96 dB) overflows on
    samples of 1e35; 2^64 leaves both, and the gains after them, ample room. */
constexpr float largestMagnitude = 0x1p64f;

/** True for a sample taken as it is: a finite number of magnitude at most largestMagnitude (NaN
    compares false). */
inline bool isUsable (float sample) noexcept
{
    return std::abs (sample) <= largestMagnitude;
}

/** Sets every sample of the array that is not usable to 0. Returns how many were. */
juce::int64 replaceUnusable (float* samples, juce::int64 count) noexcept;

/** The same over every channel of the zone's wave (its audio, not the guard samples). */
juce::int64 replaceUnusable (KESMO_ZONE& zone) noexcept;

/** Logs "Plugin: Sample data holds <count> samples that are not finite numbers, set to 0..." when
    count is above 0. Not for the audio thread. */
void logReplaced (juce::int64 count);

/** A reader that reads through `reader` and hands out only usable samples: a float reader is
    wrapped, and what its reads replace is logged once, when a read has reached the file's last
    frame or else when the reader goes (reads from an earlier position again count nothing twice).
    Integer data always converts to usable samples: such a reader is returned as it is. Null
    stays null. */
std::unique_ptr<juce::AudioFormatReader> readingUsableSamples (std::unique_ptr<juce::AudioFormatReader> reader);
} // namespace KesmoFiniteSamples
