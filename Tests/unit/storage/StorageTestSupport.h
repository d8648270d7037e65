#pragma once

#include <catch2/catch.hpp>

#include "Kesmo.h"
#include "KesmoFileIO.h"
#include "TestHome.h"

#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

/** Programs, sample files and outside tools for the storage tests. */
namespace StorageTest
{
/** A processor started as on a first start, in the test home. */
struct FreshProcessor
{
    // Declared first, so that the data directory is fresh before the processor reads its settings.
    juce::File dataDirectory = TestHome::freshDataDirectory();
    Kesmo kesmo;
};

/** A new empty folder of its own in the test home. */
inline juce::File newFolder (const juce::String& name)
{
    auto folder = TestHome::home().getChildFile ("storage").getNonexistentChildFile (name, {}, false);
    folder.createDirectory();
    return folder;
}

/** Runs a shell command; returns its exit code and what it printed (both streams). */
inline std::pair<int, juce::String> runTool (const juce::String& command)
{
    juce::String output;
    auto* pipe = ::popen ((command + " 2>&1").toRawUTF8(), "r");

    if (pipe == nullptr)
        return { -1, {} };

    char buffer[4096];

    while (auto n = std::fread (buffer, 1, sizeof (buffer), pipe))
        output += juce::String::fromUTF8 (buffer, (int) n);

    const int status = ::pclose (pipe);
    return { WIFEXITED (status) ? WEXITSTATUS (status) : -1, output };
}

inline juce::String quoted (const juce::File& f)
{
    return f.getFullPathName().quoted ('\'');
}

//==================================================================================================
/** Gives the zone a wave whose samples all lie on the 16-bit grid (as a FLAC round trip keeps
    them), the two extremes included. */
inline void fillWave (KESMO_ZONE& zone, int channels, int frames, juce::int64 seed)
{
    zone.alloc_wave (channels, frames, false);
    juce::Random random (seed);

    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            zone.ppwavedata[c][KESMO_ZONE::guardSamples + i] = (float) (random.nextInt (65536) - 32768) / 32768.0f;

    zone.ppwavedata[0][KESMO_ZONE::guardSamples] = -1.0f;
    zone.ppwavedata[0][KESMO_ZONE::guardSamples + frames - 1] = 32767.0f / 32768.0f;
}

/** Gives every stored attribute of the element and its children a value off its default (texts,
    numbers 1..3, reals in 0.05..0.95), but for the keys named. */
inline void scramble (juce::ValueTree tree, juce::Random& random, const juce::StringArray& keep)
{
    for (int i = 0; i < tree.getNumProperties(); ++i)
    {
        const auto name = tree.getPropertyName (i);

        if (keep.contains (name.toString()))
            continue;

        const auto value = tree.getProperty (name);

        if (value.isString())
            tree.setProperty (name, "text " + juce::String (random.nextInt (1000)), nullptr);
        else if (value.isDouble())
            tree.setProperty (name, (double) (float) (0.05 + 0.9 * random.nextDouble()), nullptr);
        else
            tree.setProperty (name, 1 + random.nextInt (3), nullptr);
    }

    for (auto child : tree)
        scramble (child, random, keep);
}

/** Fills the program with zones whose every parameter is off its default, macros with links, and
    waves on the 16-bit grid: zone k has 1 + k % 2 channels and 1000 + 777 k frames. With
    emptyLastZone the last zone has no sample data. */
inline void buildProgram (KESMO_PROGRAM& program, int numZones, juce::int64 seed, bool emptyLastZone = false)
{
    juce::Random random (seed);
    const juce::StringArray keep { "version",     "num_zones",   "num_links", "num_channels",
                                   "num_samples", "sample_rate", "path" };

    KESMO_PROGRAM source;
    source.allocate_zones (numZones);
    source.macros[2].plinks = new RTLINK[2] {};
    source.macros[2].num_links = 2;

    auto tree = Programs::serialize ("program", source);
    scramble (tree, random, keep);
    program.clear();
    Programs::deserialize (tree, program);

    KESMO_ZONE defaults;
    defaults.init();

    for (int k = 0; k < numZones; ++k)
    {
        auto zoneTree = Programs::serialize ("zone", defaults);
        scramble (zoneTree, random, keep);
        zoneTree.setProperty ("sample_rate", 22050 + 1000 * k, nullptr);
        Programs::deserialize (zoneTree, program.pzones[k]);

        if (emptyLastZone && k == numZones - 1)
            program.pzones[k].delete_wave (false);
        else
            fillWave (program.pzones[k], 1 + k % 2, 1000 + 777 * k, seed * 100 + k);
    }
}

inline bool sameWave (const KESMO_ZONE& a, const KESMO_ZONE& b)
{
    if (a.num_channels != b.num_channels || a.num_samples != b.num_samples)
        return false;

    for (int c = 0; c < a.num_channels; ++c)
        if (std::memcmp (a.ppwavedata[c], b.ppwavedata[c], sizeof (float) * (size_t) (a.num_samples + 512)) != 0)
            return false;

    return true;
}

/** Every stored field of the program and its zones, and every sample, equal. */
inline bool samePrograms (const KESMO_PROGRAM& a, const KESMO_PROGRAM& b)
{
    if (! Programs::serialize ("program", a).isEquivalentTo (Programs::serialize ("program", b))
        || a.num_zones != b.num_zones)
        return false;

    for (int k = 0; k < a.num_zones; ++k)
        if (! Programs::serialize ("zone", a.pzones[k]).isEquivalentTo (Programs::serialize ("zone", b.pzones[k]))
            || ! sameWave (a.pzones[k], b.pzones[k]))
            return false;

    return true;
}

//==================================================================================================
// Files and archives built by hand

inline juce::MemoryBlock toBlock (const std::function<void (juce::OutputStream&)>& write)
{
    juce::MemoryBlock block;
    {
        juce::MemoryOutputStream out (block, false);
        write (out);
    }
    return block;
}

/** A zip archive of the given entries (name, bytes, compression level). */
inline juce::MemoryBlock makeZip (const std::vector<std::tuple<juce::String, juce::MemoryBlock, int>>& entries)
{
    juce::ZipFile::Builder builder;

    for (auto& [name, data, level] : entries)
    {
        // JUCE copies an empty block with a null source, which the sanitizer flags: no copy for it.
        auto* stream =
            data.isEmpty() ? new juce::MemoryInputStream (nullptr, 0, false) : new juce::MemoryInputStream (data, true);
        builder.addEntry (stream, level, name, juce::Time::getCurrentTime());
    }

    return toBlock ([&] (juce::OutputStream& out) { builder.writeToStream (out, nullptr); });
}

inline juce::MemoryBlock textBlock (const juce::String& text)
{
    return juce::MemoryBlock (text.toRawUTF8(), text.getNumBytesAsUTF8());
}

/** The FLAC encoding of a zone, as a program file holds it. */
inline juce::MemoryBlock flacOf (const KESMO_ZONE& zone)
{
    return toBlock ([&] (juce::OutputStream& out) { Programs::exportToFlac (zone, out); });
}

/** The FLAC encoding of a wave of `frames` frames that fillWave gives. */
inline juce::MemoryBlock flacOfFilledWave (int channels, int frames, juce::int64 seed)
{
    KESMO_ZONE zone;
    zone.init();
    fillWave (zone, channels, frames, seed);
    auto flac = flacOf (zone);
    zone.delete_wave (true);
    return flac;
}

/** Sets the 36-bit total sample count of a FLAC stream's STREAMINFO block. */
inline void setFlacLength (juce::MemoryBlock& flac, juce::uint64 frames)
{
    auto* bytes = static_cast<juce::uint8*> (flac.getData());
    REQUIRE (std::memcmp (bytes, "fLaC", 4) == 0);

    juce::uint64 field = 0;

    for (int i = 0; i < 8; ++i)
        field = (field << 8) | bytes[18 + i];

    field = (field & ~((juce::uint64 (1) << 36) - 1)) | frames;

    for (int i = 7; i >= 0; --i, field >>= 8)
        bytes[18 + i] = (juce::uint8) (field & 0xff);
}

/** A RIFF chunk: four-character id, little-endian size, data, pad byte. */
inline void appendChunk (juce::MemoryBlock& riff, const char* id, const juce::MemoryBlock& data)
{
    juce::MemoryOutputStream out (riff, true);
    out.write (id, 4);
    out.writeInt ((int) data.getSize());
    out << data;

    if (data.getSize() % 2 != 0)
        out.writeByte (0);

    out.flush();
}

/** Sets the RIFF size field after chunks were appended. */
inline void fixRiffSize (juce::MemoryBlock& riff)
{
    const auto size = (juce::uint32) riff.getSize() - 8;
    riff.copyFrom (&size, 4, 4);
}

/** A "smpl" chunk with a unity note and forward loops (start, end). */
inline juce::MemoryBlock smplChunk (int unityNote, const std::vector<std::pair<int, int>>& loops)
{
    return toBlock (
        [&] (juce::OutputStream& out)
        {
            for (int v : { 0, 0, 22676, unityNote, 0, 0, 0, (int) loops.size(), 0 })
                out.writeInt (v);

            for (auto& [start, end] : loops)
                for (int v : { 0, 0, start, end, 0, 0 })
                    out.writeInt (v);
        });
}

/** A "cue " chunk with the given sample offsets, pointing into "data". */
inline juce::MemoryBlock cueChunk (const std::vector<int>& offsets)
{
    return toBlock (
        [&] (juce::OutputStream& out)
        {
            out.writeInt ((int) offsets.size());

            for (size_t i = 0; i < offsets.size(); ++i)
            {
                out.writeInt ((int) i + 1);
                out.writeInt (0);
                out.write ("data", 4);
                out.writeInt (0);
                out.writeInt (0);
                out.writeInt (offsets[i]);
            }
        });
}

/** An "inst" chunk: unity note, fine tune, gain, key and velocity window. */
inline juce::MemoryBlock instChunk (int unity, int detune, int gain, int lowKey, int highKey, int lowVel, int highVel)
{
    return toBlock (
        [&] (juce::OutputStream& out)
        {
            for (int v : { unity, detune, gain, lowKey, highKey, lowVel, highVel })
                out.writeByte ((char) v);
        });
}

/** A 16-bit mono WAV (JUCE's writer) of the given samples, without metadata. */
inline juce::MemoryBlock plainWav (const std::vector<float>& samples, double rate = 44100.0, int channels = 1)
{
    juce::MemoryBlock block;
    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (
            new juce::MemoryOutputStream (block, false), rate, (unsigned int) channels, 16, {}, 0));
        const int frames = (int) samples.size() / channels;
        juce::AudioBuffer<float> buffer (channels, frames);

        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < frames; ++i)
                buffer.setSample (c, i, samples[(size_t) (i * channels + c)]);

        writer->writeFromAudioSampleBuffer (buffer, 0, frames);
    }
    return block;
}

/** The head of a plain 44.1 kHz WAV: a format chunk (format 1 for integers, 3 for floats) and the
    start of a data chunk of `dataBytes`, nothing else. */
inline void writeWavHead (juce::OutputStream& out, int format, int channels, int bits, int dataBytes)
{
    out.write ("RIFF", 4);
    out.writeInt (4 + 24 + 8 + dataBytes);
    out.write ("WAVEfmt ", 8);
    out.writeInt (16);
    out.writeShort ((short) format);
    out.writeShort ((short) channels);
    out.writeInt (44100);
    out.writeInt (44100 * channels * bits / 8);
    out.writeShort ((short) (channels * bits / 8));
    out.writeShort ((short) bits);
    out.write ("data", 4);
    out.writeInt (dataBytes);
}

/** A plain 16-bit PCM WAV of the interleaved samples: a format and a data chunk, nothing else, sample for
    sample (JUCE's writer goes through 32-bit integers and truncates, moving positive values down). */
inline juce::MemoryBlock pcmWav (int channels, const std::vector<int>& samples)
{
    return toBlock (
        [&] (juce::OutputStream& out)
        {
            writeWavHead (out, 1, channels, 16, (int) samples.size() * 2);

            for (auto v : samples)
                out.writeShort ((short) v);
        });
}

/** An AIFF of one COMM chunk (channels, frames, bits, 44.1 kHz), optionally a MARK chunk that
    counts markers it does not hold, and optionally sound data. */
inline juce::MemoryBlock aiff (int channels, int frames, int bits, int soundBytes, int claimedMarkers = 0)
{
    juce::MemoryBlock block;
    juce::MemoryOutputStream out (block, false);
    out.write ("FORM", 4);
    out.writeIntBigEndian (0);
    out.write ("AIFF", 4);
    out.write ("COMM", 4);
    out.writeIntBigEndian (18);
    out.writeShortBigEndian ((short) channels);
    out.writeIntBigEndian (frames);
    out.writeShortBigEndian ((short) bits);
    const juce::uint8 rate44100[10] = { 0x40, 0x0e, 0xac, 0x44, 0, 0, 0, 0, 0, 0 };
    out.write (rate44100, 10);

    if (claimedMarkers > 0)
    {
        out.write ("MARK", 4);
        out.writeIntBigEndian (2);
        out.writeShortBigEndian ((short) claimedMarkers);
    }

    if (soundBytes > 0)
    {
        out.write ("SSND", 4);
        out.writeIntBigEndian (8 + soundBytes);
        out.writeIntBigEndian (0);
        out.writeIntBigEndian (0);

        for (int i = 0; i < soundBytes; ++i)
            out.writeByte ((char) i);
    }

    out.flush();
    const auto formSize = juce::ByteOrder::swapIfLittleEndian ((juce::uint32) block.getSize() - 8);
    block.copyFrom (&formSize, 4, 4);
    return block;
}

/** Where the chunk with the id starts in a RIFF file (its id), or -1. */
inline int findChunk (const juce::MemoryBlock& riff, const char* id)
{
    for (size_t i = 12; i + 8 <= riff.getSize(); ++i)
        if (std::memcmp (static_cast<const char*> (riff.getData()) + i, id, 4) == 0)
            return (int) i;

    return -1;
}

inline void setChunkSize (juce::MemoryBlock& riff, const char* id, juce::uint32 size)
{
    const int at = findChunk (riff, id);
    REQUIRE (at > 0);
    const auto le = juce::ByteOrder::swapIfBigEndian (size);
    riff.copyFrom (&le, at + 4, 4);
}

/** The same WAV with the 32-bit field at `offset` bytes into its "fmt " chunk's data changed:
    4 for the rate, 2 (16 bits) for the channels, 14 (16 bits) for the bits per sample. */
inline juce::MemoryBlock withFormatField (juce::MemoryBlock wav, int offset, juce::uint32 value, int bytes = 4)
{
    const auto le = juce::ByteOrder::swapIfBigEndian (value);
    wav.copyFrom (&le, findChunk (wav, "fmt ") + 8 + offset, (size_t) bytes);
    return wav;
}
/** A document in the properties-file form (as Settings.xml, themes and sampling option presets are
    written) that JUCE's readers must not be given, and what is wrong with it. */
struct HostileDocument
{
    const char* what;
    juce::MemoryBlock bytes;
};

inline std::vector<HostileDocument> hostileDocuments()
{
    auto block = [] (const std::string& text) { return juce::MemoryBlock (text.data(), text.size()); };

    std::string nested = "<PROPERTIES>";

    for (int i = 0; i < 50000; ++i)
        nested += "<a>";

    // JUCE's binary properties form: a count of 2^31 - 1 values that are not there.
    const char binary[] = { 'P', 'R', 'O', 'P', '\xff', '\xff', '\xff', '\x7f' };

    return {
        { "nesting 50000 deep", block (nested) },
        { "an entity that refers to itself",
          block ("<!DOCTYPE PROPERTIES [<!ENTITY e \"&e;&e;\">]><PROPERTIES><VALUE name=\"gui_theme\" val=\"&e;\"/>"
                 "</PROPERTIES>") },
        { "a document type naming /dev/zero",
          block ("<!DOCTYPE PROPERTIES [<!ENTITY z SYSTEM \"/dev/zero\">]><PROPERTIES>"
                 "<VALUE name=\"gui_theme\" val=\"&z;\"/></PROPERTIES>") },
        { "a character cut off at the end", block ("<PROPERTIES><VALUE name=\"gui_theme\" val=\"Dark\xf0") },
        { "an overlong form", block ("<PROPERTIES><VALUE name=\"gui_theme\" val=\"\xc0\xbc\"/></PROPERTIES>") },
        { "a processing instruction followed by text", block ("<PROPERTIES><?x?>text</PROPERTIES>") },
        { "a binary properties header", juce::MemoryBlock (binary, sizeof (binary)) },
        // JUCE writes a value's element on one line, and crashes on an element after text.
        { "text before an element that holds one",
          block ("<PROPERTIES><VALUE name=\"gui_theme\"><v>text<w><x/></w></v></VALUE></PROPERTIES>") },
    };
}
} // namespace StorageTest
