#pragma once

// FLAC streams as the unit tests, the benchmarks and the fuzz harness's seeds use them: streams of
// constant blocks written byte by byte (a few bytes hold 65,535 frames, so a small file holds
// billions), and streams that libFLAC's encoder writes from a signal, without their length in the
// header, as `flac -` writes to a pipe.

#include <juce_core/juce_core.h>

#include <FLAC/stream_encoder.h>

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace TestFlacStreams
{
/** The frames of one constant block: the largest block a FLAC frame can hold. */
constexpr int constantBlockFrames = 65535;

/** Appends bits, most significant first. */
class BitWriter
{
public:
    void add (std::uint64_t value, int bits)
    {
        for (int i = bits - 1; i >= 0; --i)
        {
            current = (std::uint8_t) ((current << 1) | ((value >> i) & 1));

            if (++used == 8)
            {
                bytes.push_back (current);
                current = 0;
                used = 0;
            }
        }
    }

    std::vector<std::uint8_t> bytes;

private:
    std::uint8_t current = 0;
    int used = 0;
};

/** The CRC-8 of a frame header (polynomial x^8 + x^2 + x + 1). */
inline std::uint8_t crc8 (const std::vector<std::uint8_t>& data)
{
    std::uint8_t crc = 0;

    for (auto byte : data)
    {
        crc ^= byte;

        for (int i = 0; i < 8; ++i)
            crc = (std::uint8_t) ((crc & 0x80) != 0 ? (crc << 1) ^ 0x07 : crc << 1);
    }

    return crc;
}

/** The CRC-16 of a whole frame (polynomial x^16 + x^15 + x^2 + 1). */
inline std::uint16_t crc16 (const std::vector<std::uint8_t>& data)
{
    std::uint16_t crc = 0;

    for (auto byte : data)
    {
        crc ^= (std::uint16_t) (byte << 8);

        for (int i = 0; i < 8; ++i)
            crc = (std::uint16_t) ((crc & 0x8000) != 0 ? (crc << 1) ^ 0x8005 : crc << 1);
    }

    return crc;
}

/** "fLaC" and a STREAMINFO block for 16-bit stereo at 44.1 kHz in blocks of 65,535 frames, stating
    `length` frames (0: the length is not stated). */
inline void writeConstantStreamHeader (juce::MemoryOutputStream& out, std::uint64_t length)
{
    BitWriter info;
    info.add (constantBlockFrames, 16); // smallest block
    info.add (constantBlockFrames, 16); // largest block
    info.add (0, 24);                   // smallest frame: not known
    info.add (0, 24);                   // largest frame: not known
    info.add (44100, 20);
    info.add (2 - 1, 3);
    info.add (16 - 1, 5);
    info.add (length, 36);

    for (int i = 0; i < 16; ++i) // no MD5 signature
        info.add (0, 8);

    out.write ("fLaC", 4);
    out.writeByte ((char) 0x80); // the last metadata block, STREAMINFO
    out.writeByte (0);
    out.writeByte (0);
    out.writeByte ((char) info.bytes.size());
    out.write (info.bytes.data(), info.bytes.size());
}

/** One frame: block `number` of 65,535 frames of `channels` channels (1..8), every sample `value`. */
inline std::vector<std::uint8_t> constantFrame (std::uint32_t number, std::int16_t value, int channels = 2)
{
    BitWriter frame;
    frame.add (0x3ffe, 14); // sync
    frame.add (0, 1);
    frame.add (0, 1);                            // fixed block size: the header counts blocks
    frame.add (0x7, 4);                          // block size - 1 in 16 bits after the number
    frame.add (0x9, 4);                          // 44.1 kHz
    frame.add ((std::uint64_t) channels - 1, 4); // each channel a subframe of its own
    frame.add (0x4, 3);                          // 16 bits
    frame.add (0, 1);

    // The block number, coded as UTF-8 codes a character.
    if (number < 0x80)
    {
        frame.add (number, 8);
    }
    else
    {
        // A lead of as many 1 bits as bytes follow, plus one, then a 0.
        int continuation = number < 0x800 ? 1 : number < 0x10000 ? 2 : number < 0x200000 ? 3 : 4;
        frame.add (((1u << (continuation + 1)) - 1) << 1, continuation + 2);
        frame.add (number >> (6 * continuation), 6 - continuation);

        while (--continuation >= 0)
            frame.add (0x80 | ((number >> (6 * continuation)) & 0x3f), 8);
    }

    frame.add (constantBlockFrames - 1, 16);
    frame.add (crc8 (frame.bytes), 8);

    for (int channel = 0; channel < channels; ++channel)
    {
        frame.add (0, 8); // a constant subframe without wasted bits
        frame.add ((std::uint16_t) value, 16);
    }

    const auto crc = crc16 (frame.bytes);
    frame.add (crc, 16);
    return frame.bytes;
}

/** A stereo 16-bit stream at 44.1 kHz of constant blocks of 65,535 frames, as many as fit in
    `bytes` bytes (18 bytes a block: a megabyte holds some 3.8 G frames), every sample `value`.
    The header states the length when `stateLength` is set. Gives the frames through `frames`. */
inline juce::MemoryBlock
constantBlocks (size_t bytes, bool stateLength, std::int16_t value = 0, std::uint64_t* frames = nullptr)
{
    std::vector<std::uint8_t> body;
    std::uint32_t blocks = 0;

    for (;;)
    {
        const auto frame = constantFrame (blocks, value);

        if (42 + body.size() + frame.size() > bytes && blocks > 0)
            break;

        body.insert (body.end(), frame.begin(), frame.end());
        ++blocks;
    }

    const auto length = (std::uint64_t) blocks * constantBlockFrames;

    if (frames != nullptr)
        *frames = length;

    juce::MemoryBlock block;
    juce::MemoryOutputStream out (block, false);
    writeConstantStreamHeader (out, stateLength ? length : 0);
    out.write (body.data(), body.size());
    out.flush();
    return block;
}

/** A stream whose header states stereo, 16 bits at 44.1 kHz, blocks of 65,535 frames and no
    length, of the blocks given: for each, its channels and the value of its every sample. */
inline juce::MemoryBlock constantBlocks (const std::vector<std::pair<int, std::int16_t>>& blocks)
{
    juce::MemoryBlock block;
    juce::MemoryOutputStream out (block, false);
    writeConstantStreamHeader (out, 0);
    std::uint32_t number = 0;

    for (const auto& [channels, value] : blocks)
    {
        const auto frame = constantFrame (number++, value, channels);
        out.write (frame.data(), frame.size());
    }

    out.flush();
    return block;
}

/** A stream that libFLAC's encoder writes, mono, 16 bits at 44.1 kHz, of `frames` frames whose
    sample i is `sample (i)`, written to memory without its length in the header (the encoder
    writes the length only where it can seek back). */
inline juce::MemoryBlock encodedWithoutLength (juce::int64 frames,
                                               const std::function<FLAC__int32 (juce::int64)>& sample)
{
    juce::MemoryBlock block;
    juce::MemoryOutputStream out (block, false);
    auto* encoder = FLAC__stream_encoder_new();

    if (encoder == nullptr)
        return {};

    FLAC__stream_encoder_set_channels (encoder, 1);
    FLAC__stream_encoder_set_bits_per_sample (encoder, 16);
    FLAC__stream_encoder_set_sample_rate (encoder, 44100);
    FLAC__stream_encoder_set_compression_level (encoder, 0);

    auto write = [] (const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t bytes, unsigned, unsigned, void* to)
    {
        return static_cast<juce::MemoryOutputStream*> (to)->write (buffer, bytes)
                   ? FLAC__STREAM_ENCODER_WRITE_STATUS_OK
                   : FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
    };

    bool ok = FLAC__stream_encoder_init_stream (encoder, write, nullptr, nullptr, nullptr, &out)
              == FLAC__STREAM_ENCODER_INIT_STATUS_OK;
    std::vector<FLAC__int32> samples (1 << 20);

    for (juce::int64 done = 0; ok && done < frames;)
    {
        const auto count = (unsigned) std::min<juce::int64> ((juce::int64) samples.size(), frames - done);

        for (unsigned i = 0; i < count; ++i)
            samples[i] = sample (done + i);

        ok = FLAC__stream_encoder_process_interleaved (encoder, samples.data(), count);
        done += count;
    }

    ok = FLAC__stream_encoder_finish (encoder) && ok;
    FLAC__stream_encoder_delete (encoder);
    out.flush();
    return ok ? block : juce::MemoryBlock();
}
} // namespace TestFlacStreams
