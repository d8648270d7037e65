#pragma once

// Ogg Vorbis streams with damaged audio packets, as the unit tests and the fuzz harness's seeds
// use them: a stream JUCE's writer writes (as the program writes one), bits flipped in chosen
// packets, and every page's checksum made valid again, so that the damage reaches the decoder.

#include <juce_audio_formats/juce_audio_formats.h>

#include <ogg/ogg.h>

#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

namespace TestOggDamage
{
/** Sets every page's checksum to match its bytes. */
inline void validateOggPages (juce::MemoryBlock& data)
{
    auto* bytes = static_cast<unsigned char*> (data.getData());

    for (size_t page = 0; page + 27 <= data.getSize();)
    {
        const int segments = bytes[page + 26];
        long body = 0;

        for (int s = 0; s < segments; ++s)
            body += bytes[page + 27 + (size_t) s];

        ogg_page og { bytes + page, 27 + segments, bytes + page + 27 + segments, body };
        ogg_page_checksum_set (&og);
        page += 27 + (size_t) segments + (size_t) body;
    }
}

/** A stereo Ogg Vorbis stream of a chord with some noise, written by JUCE's writer as the program
    writes one, with its serial number fixed (JUCE picks one at random). */
inline juce::MemoryBlock writtenOgg (int frames, int quality)
{
    juce::MemoryBlock data;
    {
        juce::OggVorbisAudioFormat ogg;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            ogg.createWriterFor (new juce::MemoryOutputStream (data, false), 44100.0, 2, 16, {}, quality));

        if (writer == nullptr)
            return {};

        juce::AudioBuffer<float> buffer (2, frames);
        juce::Random random (7);

        for (int i = 0; i < frames; ++i)
            for (int c = 0; c < 2; ++c)
                buffer.setSample (c,
                                  i,
                                  0.3f * (float) std::sin (0.01 * i * (c + 1)) + 0.1f * (float) std::sin (0.13 * i)
                                      + 0.001f * (random.nextFloat() - 0.5f));

        writer->writeFromAudioSampleBuffer (buffer, 0, frames);
    }

    auto* bytes = static_cast<unsigned char*> (data.getData());

    for (size_t page = 0; page + 27 <= data.getSize();)
    {
        if (std::memcmp (bytes + page, "OggS", 4) != 0)
            return {};

        const juce::uint32 serial = 0x4b65736d;
        std::memcpy (bytes + page + 14, &serial, 4);
        const int segments = bytes[page + 26];
        size_t body = 0;

        for (int s = 0; s < segments; ++s)
            body += bytes[page + 27 + (size_t) s];

        page += 27 + (size_t) segments + body;
    }

    validateOggPages (data);
    return data;
}

/** Where each packet that lies within one page starts in the stream, and its size. */
inline std::vector<std::pair<size_t, size_t>> oggPackets (const juce::MemoryBlock& data)
{
    std::vector<std::pair<size_t, size_t>> packets;
    const auto* bytes = static_cast<const unsigned char*> (data.getData());

    for (size_t page = 0; page + 27 <= data.getSize();)
    {
        const int segments = bytes[page + 26];
        bool continued = (bytes[page + 5] & 1) != 0;
        size_t start = page + 27 + (size_t) segments, length = 0;

        for (int s = 0; s < segments; ++s)
        {
            length += bytes[page + 27 + (size_t) s];

            if (bytes[page + 27 + (size_t) s] < 255)
            {
                if (! continued)
                    packets.emplace_back (start, length);

                continued = false;
                start += length;
                length = 0;
            }
        }

        page = start + length;
    }

    return packets;
}

/** A bit flipped in a packet: the packet's number in the stream (0..2 are the headers), the byte
    within it and the bit. */
struct Flip
{
    int packet, byte, bit;
};

inline juce::MemoryBlock withFlips (juce::MemoryBlock data, const std::vector<Flip>& flips)
{
    const auto packets = oggPackets (data);

    for (const auto& f : flips)
    {
        if ((size_t) f.packet >= packets.size() || (size_t) f.byte >= packets[(size_t) f.packet].second)
            return {};

        static_cast<unsigned char*> (data.getData())[packets[(size_t) f.packet].first + (size_t) f.byte] ^=
            (unsigned char) (1 << f.bit);
    }

    validateOggPages (data);
    return data;
}

/** Damage in the audio packets of writtenOgg (60000, 3): the type bit of one packet (it reads as
    no audio), the block-size bit of another (the blocks around it no longer overlap as written),
    and bits inside the coded data of two more. */
inline std::vector<std::vector<Flip>> audioPacketDamage()
{
    return {
        { { 5, 0, 0 } },
        { { 9, 0, 1 } },
        { { 12, 20, 3 }, { 30, 7, 5 } },
    };
}
} // namespace TestOggDamage
