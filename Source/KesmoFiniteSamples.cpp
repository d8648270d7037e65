/*
 * Sets samples that isUsable rejects to zero, either in a zone's wave already in memory or on the
 * fly in a wrapper around a floating-point reader. Both routes end in the same loop over a float
 * array, which returns how many values it changed. The wrapper sums these counts across reads and
 * logs the total at most once, when reading reaches the end or when it is destroyed.
 */
#include "KesmoFiniteSamples.h"

#include "KesmoDebug.h"

#include <algorithm>

namespace KesmoFiniteSamples
{
juce::int64 replaceUnusable (float* samples, juce::int64 count) noexcept
{
    juce::int64 replaced = 0;

    for (juce::int64 i = 0; i < count; ++i)
    {
        if (! isUsable (samples[i]))
        {
            samples[i] = 0.0f;
            ++replaced;
        }
    }

    return replaced;
}

juce::int64 replaceUnusable (KESMO_ZONE& zone) noexcept
{
    juce::int64 replaced = 0;

    // Each channel starts with guardSamples frames that are skipped here; num_samples counts from
    // the first frame after them.
    for (int c = 0; c < zone.num_channels && zone.ppwavedata != nullptr; ++c)
        replaced += replaceUnusable (zone.ppwavedata[c] + KESMO_ZONE::guardSamples, zone.num_samples);

    return replaced;
}

void logReplaced (juce::int64 count)
{
    if (count > 0)
        KesmoDebug::logString ("Kesmo 2> Plugin: Sample data holds " + juce::String (count)
                               + " samples that are not finite numbers, set to 0...");
}

namespace
{
/** Reads run on the preview's read-ahead thread; the reader goes on the message thread, after that
    thread has let go of it. */
class UsableSampleReader final : public juce::AudioFormatReader
{
public:
    // The base is initialised before inner, so source is still valid when its format name is read.
    // The base gets no stream because inner keeps its own.
    explicit UsableSampleReader (std::unique_ptr<juce::AudioFormatReader> source)
        : juce::AudioFormatReader (nullptr, source->getFormatName()), inner (std::move (source))
    {
        sampleRate = inner->sampleRate;
        bitsPerSample = inner->bitsPerSample;
        lengthInSamples = inner->lengthInSamples;
        numChannels = inner->numChannels;
        usesFloatingPointData = inner->usesFloatingPointData;
        metadataValues = inner->metadataValues;
    }

    ~UsableSampleReader() override { logOnce(); }

    bool readSamples (int* const* destChannels,
                      int numDestChannels,
                      int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile,
                      int numSamples) override
    {
        const bool ok =
            inner->readSamples (destChannels, numDestChannels, startOffsetInDestBuffer, startSampleInFile, numSamples);

        // The frames before those already counted were counted on their first read.
        const auto recount = (int) juce::jlimit<juce::int64> (0, numSamples, counted - startSampleInFile);

        // With counted at 1000, a read of 300 frames from 900 gives recount 100: the first 100 are
        // zeroed again but not added, the other 200 are added, and counted becomes 1200.
        for (int c = 0; c < numDestChannels; ++c)
        {
            if (destChannels[c] == nullptr)
                continue;

            // A floating-point reader puts float bits into the int buffers, so the cast only
            // reinterprets them.
            auto* samples = reinterpret_cast<float*> (destChannels[c]) + startOffsetInDestBuffer;
            replaceUnusable (samples, recount);
            replaced += replaceUnusable (samples + recount, numSamples - recount);
        }

        counted = std::max (counted, startSampleInFile + numSamples);

        if (counted >= lengthInSamples)
            logOnce();

        return ok;
    }

private:
    void logOnce() noexcept
    {
        if (logged || replaced == 0)
            return;

        // Set before logging, so a throw there cannot lead to a second attempt.
        logged = true;

        // Building the message can allocate and throw, which must not leave a noexcept function
        // that the destructor calls.
        try
        {
            logReplaced (replaced);
        }
        catch (...)
        {
        }
    }

    std::unique_ptr<juce::AudioFormatReader> inner;
    juce::int64 counted = 0, replaced = 0;
    bool logged = false;
};
} // namespace

std::unique_ptr<juce::AudioFormatReader> readingUsableSamples (std::unique_ptr<juce::AudioFormatReader> reader)
{
    // Integer formats cannot hold NaN or infinity, and the wrapper's float cast would misread
    // their data.
    if (reader == nullptr || ! reader->usesFloatingPointData)
        return reader;

    return std::make_unique<UsableSampleReader> (std::move (reader));
}
} // namespace KesmoFiniteSamples
