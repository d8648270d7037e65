#pragma once

// 32-bit float sample files holding values that no voice or resampler can take as they are: NaN
// and infinities among a sine (as a WAV and as an AIFF-C), and finite values near the largest float
// (as a WAV). The unit tests and the fuzz harness's seeds use them. All are stereo at 44.1 kHz,
// written bit for bit.

#include <juce_core/juce_core.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace TestFloatSamples
{
constexpr int channels = 2, frames = 2000;

/** The bits of a float. */
inline juce::uint32 bitsOf (float value)
{
    juce::uint32 bits;
    std::memcpy (&bits, &value, 4);
    return bits;
}

/** Interleaved stereo: a sine of amplitude 0.5 in each channel, with four samples that are not
    finite numbers in each (a quiet NaN, a signalling NaN, +Inf and -Inf at frames 100..103 on the
    left and in the opposite order at frames 300..303 on the right). */
inline std::vector<juce::uint32> sineWithNonFinite()
{
    const juce::uint32 nonFinite[] = { 0x7fc00000u, 0x7fa00000u, 0x7f800000u, 0xff800000u };
    std::vector<juce::uint32> samples ((size_t) frames * channels);

    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            samples[(size_t) (i * channels + c)] = bitsOf (0.5f * (float) std::sin (0.0627 * i * (c + 1)));

    for (int k = 0; k < 4; ++k)
    {
        samples[(size_t) (100 + k) * channels] = nonFinite[k];
        samples[(size_t) (300 + k) * channels + 1] = nonFinite[3 - k];
    }

    return samples;
}

/** The number of samples of sineWithNonFinite that are not finite numbers. */
constexpr int nonFiniteInSine = 8;

/** Interleaved stereo of finite values near the largest float: signs alternating every frame,
    magnitudes between 0.9 and 1 times the largest float. */
inline std::vector<juce::uint32> nearLargestFloat()
{
    std::vector<juce::uint32> samples ((size_t) frames * channels);
    const float largest = std::numeric_limits<float>::max();

    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            samples[(size_t) (i * channels + c)] =
                bitsOf ((i % 2 == 0 ? 1.0f : -1.0f) * largest * (0.95f + 0.05f * (float) std::sin (0.01 * i)));

    return samples;
}

/** A WAV of format 3 (IEEE float) holding the interleaved stereo sample bits. */
inline juce::MemoryBlock floatWav (const std::vector<juce::uint32>& samples)
{
    juce::MemoryBlock block;
    juce::MemoryOutputStream out (block, false);
    const int dataBytes = (int) samples.size() * 4;
    out.write ("RIFF", 4);
    out.writeInt (4 + 24 + 8 + dataBytes);
    out.write ("WAVEfmt ", 8);
    out.writeInt (16);
    out.writeShort (3);
    out.writeShort ((short) channels);
    out.writeInt (44100);
    out.writeInt (44100 * channels * 4);
    out.writeShort ((short) (channels * 4));
    out.writeShort (32);
    out.write ("data", 4);
    out.writeInt (dataBytes);

    for (auto bits : samples)
        out.writeInt ((int) bits);

    out.flush();
    return block;
}

/** An AIFF-C of compression type "fl32" (big-endian IEEE float) holding the interleaved stereo
    sample bits. */
inline juce::MemoryBlock floatAiffc (const std::vector<juce::uint32>& samples)
{
    juce::MemoryBlock block;
    juce::MemoryOutputStream out (block, false);
    const int soundBytes = (int) samples.size() * 4;
    const char compressionName[] = "\x0b"
                                   "32-bit float";
    out.write ("FORM", 4);
    out.writeIntBigEndian (0);
    out.write ("AIFC", 4);
    out.write ("FVER", 4);
    out.writeIntBigEndian (4);
    out.writeIntBigEndian ((int) 0xa2805140u);
    out.write ("COMM", 4);
    out.writeIntBigEndian (18 + 4 + 12);
    out.writeShortBigEndian ((short) channels);
    out.writeIntBigEndian ((int) samples.size() / channels);
    out.writeShortBigEndian (32);
    const juce::uint8 rate44100[10] = { 0x40, 0x0e, 0xac, 0x44, 0, 0, 0, 0, 0, 0 };
    out.write (rate44100, 10);
    out.write ("fl32", 4);
    out.write (compressionName, 12);
    out.write ("SSND", 4);
    out.writeIntBigEndian (8 + soundBytes);
    out.writeIntBigEndian (0);
    out.writeIntBigEndian (0);

    for (auto bits : samples)
        out.writeIntBigEndian ((int) bits);

    out.flush();
    const auto formSize = juce::ByteOrder::swapIfLittleEndian ((juce::uint32) block.getSize() - 8);
    block.copyFrom (&formSize, 4, 4);
    return block;
}
} // namespace TestFloatSamples
