#include "KesmoOggReader.h"

#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cstring>

namespace
{
class ForwardOggReader final : public juce::AudioFormatReader
{
public:
    explicit ForwardOggReader (std::unique_ptr<juce::InputStream> stream)
        : juce::AudioFormatReader (stream.release(), "Ogg-Vorbis file")
    {
        usesFloatingPointData = true;
        bitsPerSample = 16;
        dataStart = input->getPosition();

        if (! open())
            return;

        if (const auto* info = ov_info (&file, -1); info != nullptr && info->channels > 0)
        {
            numChannels = (unsigned int) info->channels;
            sampleRate = (double) info->rate;
            lengthInSamples = std::max<juce::int64> (ov_pcm_total (&file, -1), 0);
        }
    }

    ~ForwardOggReader() override { close(); }

    bool isOpen() const noexcept { return opened && numChannels > 0; }

    bool readSamples (int* const* destChannels,
                      int numDestChannels,
                      int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile,
                      int numSamples) override
    {
        if (startSampleInFile < position)
            restart();

        while (numSamples > 0 && ! ended)
        {
            if (available == 0 && ! fetch())
                break;

            if (position < startSampleInFile)
            {
                consume ((int) std::min<juce::int64> (available, startSampleInFile - position));
                continue;
            }

            const int num = std::min (available, numSamples);

            for (int c = 0; c < numDestChannels; ++c)
                if (destChannels[c] != nullptr)
                {
                    auto* dest = reinterpret_cast<float*> (destChannels[c]) + startOffsetInDestBuffer;

                    if (c < (int) numChannels)
                        std::memcpy (dest, pcm[c] + used, (size_t) num * sizeof (float));
                    else
                        std::fill (dest, dest + num, 0.0f);
                }

            consume (num);
            startOffsetInDestBuffer += num;
            startSampleInFile += num;
            numSamples -= num;
        }

        // Past the end of what decodes, silence.
        if (numSamples > 0)
            for (int c = 0; c < numDestChannels; ++c)
                if (destChannels[c] != nullptr)
                {
                    auto* dest = reinterpret_cast<float*> (destChannels[c]) + startOffsetInDestBuffer;
                    std::fill (dest, dest + numSamples, 0.0f);
                }

        return true;
    }

private:
    bool open()
    {
        const ov_callbacks callbacks { readBytes, seekBytes, nullptr, tellBytes };
        opened = ov_open_callbacks (this, &file, nullptr, 0, callbacks) == 0;
        position = 0;
        available = used = 0;
        ended = ! opened;
        return opened;
    }

    void close()
    {
        if (opened)
            ov_clear (&file);

        opened = false;
    }

    void restart()
    {
        close();
        input->setPosition (dataStart);
        open();
    }

    /** Decodes the next packet's frames; false at the end, at a hole or an error, or where a
        logical stream has other channels than the first (the end for this reader too). */
    bool fetch()
    {
        int link = 0;
        float** frames = nullptr;
        const auto got = ov_read_float (&file, &frames, 4096, &link);
        const auto* info = got > 0 ? ov_info (&file, link) : nullptr;

        if (info == nullptr || info->channels != (int) numChannels)
        {
            ended = true;
            return false;
        }

        pcm = frames;
        available = (int) got;
        used = 0;
        return true;
    }

    void consume (int frames)
    {
        available -= frames;
        used += frames;
        position += frames;
    }

    // The data is read relative to where it started, as if the stream began there.
    static size_t readBytes (void* destination, size_t size, size_t count, void* source)
    {
        auto& in = *static_cast<ForwardOggReader*> (source)->input;
        const auto wanted = (int) std::min<size_t> (size * count, 1 << 20);
        return size == 0 ? 0 : (size_t) std::max (in.read (destination, wanted), 0) / size;
    }

    static int seekBytes (void* source, ogg_int64_t offset, int whence)
    {
        auto& reader = *static_cast<ForwardOggReader*> (source);
        auto& in = *reader.input;

        if (whence == SEEK_CUR)
            offset += in.getPosition() - reader.dataStart;
        else if (whence == SEEK_END)
            offset += in.getTotalLength() - reader.dataStart;

        return offset >= 0 && in.setPosition (reader.dataStart + offset) ? 0 : -1;
    }

    static long tellBytes (void* source)
    {
        auto& reader = *static_cast<ForwardOggReader*> (source);
        return (long) (reader.input->getPosition() - reader.dataStart);
    }

    OggVorbis_File file {};
    bool opened = false, ended = true;
    juce::int64 dataStart = 0, position = 0;
    float** pcm = nullptr;
    int available = 0, used = 0;

    JUCE_DECLARE_NON_COPYABLE (ForwardOggReader)
};
} // namespace

std::unique_ptr<juce::AudioFormatReader> createForwardOggReader (std::unique_ptr<juce::InputStream> stream)
{
    if (stream == nullptr)
        return {};

    auto reader = std::make_unique<ForwardOggReader> (std::move (stream));

    if (! reader->isOpen())
        return {};

    return reader;
}
