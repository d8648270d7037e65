// libFuzzer harness of the loaders. The first byte of an input chooses the reader, the rest is what
// it reads: the bank state chunk (as a host restores it), a bank file, the per-program chunk, a
// program document on its own (as a folder program holds it), a sample file imported with its
// metadata, a program of another format imported through a format script (which hands the file's
// bytes to names, the raw PCM and memory loaders and the xml binding), a sampling options preset,
// a theme file, a document given to Lua's xml.Xml, Settings.xml as the processor reads it at start,
// or a sample file opened and played as the preview plays it.
//
// With KESMO_FUZZ_READER set to a reader's name, every input goes to that reader alone (the first
// byte still chooses nothing else). With KESMO_FUZZ_SEEDS set to a folder, the harness writes a
// starting corpus there (valid files of every kind, or of the chosen reader) and exits. With
// KESMO_FUZZ_FORMAT_SCRIPTS set to a folder, its *.lua format scripts are registered beside the
// harness's own, and the last byte of a format-import input chooses the pattern the file is named
// after (so which script imports it). Run it through scripts/fuzz-loaders.sh.
#include "Kesmo.h"
#include "KesmoDebug.h"
#include "KesmoFileIO.h"
#include "KesmoFiniteSamples.h"
#include "KesmoHostOptions.h"
#include "KesmoLookAndFeel.h"
#include "KesmoScriptEngine.h"

#include "../support/TestFlacStreams.h"
#include "../support/TestFloatSamples.h"
#include "../support/TestOggCodebooks.h"
#include "../support/TestOggDamage.h"

#include <juce_events/juce_events.h>

#include <FLAC/metadata.h>
#include <FLAC/stream_encoder.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace
{
enum Reader
{
    bankState,
    bankFile,
    programChunk,
    programDocument,
    sampleImport,
    formatImport,
    samplingPreset,
    themeFile,
    luaXml,
    settingsFile,
    samplePreview,
    numReaders
};

const char* const readerNames[numReaders] = { "bank-state", "bank-file",     "program-chunk", "program-document",
                                              "sample",     "format-import", "preset",        "theme",
                                              "lua-xml",    "settings",      "preview" };

/** The reader every input goes to (KESMO_FUZZ_READER), or numReaders for the first byte's choice. */
Reader onlyReader = numReaders;

/** A format script that reads the imported file the way format scripts do, and hands what it reads
    to every part of the instrument API that takes outside data: names and paths, the raw PCM
    loaders with counts from the file, the memory loader and the xml binding. */
const char* const formatScript = R"lua(
local utils = require ("kesmo.utils")

local function walk (t, depth)
    if type (t) ~= "table" or depth > 8 then return end
    for k, v in pairs (t) do walk (v, depth + 1) end
end

engine:register_format { version = 5, wildcard = "*.fuzz", import = function (path, program)
    local r = utils.FileReader.create (path)
    if r == nil then return 0 end
    local data = r:read_all ()
    r:close ()

    local p = engine:get_program (0)
    p:set_name (data:sub (1, 100))
    p.ply_mode = data:byte (2) or 0

    if data:sub (1, 1) == "<" then
        local x = xml.Xml (data)
        walk (x:convertToTable (), 0)
        x:error ()
    end

    local pos = 1
    local function byte () local b = data:byte (pos) or 0; pos = pos + 1; return b end
    local function word () return byte () + 256 * byte () end
    local loaders = { "load_sample_sint16", "load_sample_sint24", "load_sample_sint32" }

    for i = 1, byte () % 6 do
        local z = p:add_zone ()
        z:set_name (data:sub (pos, pos + 90))
        z:set_path (data:sub (pos + 2, pos + 300))
        local kind = byte () % 5
        local channels = byte () % 4
        local frames = word () * (byte () + 1)
        local offset = word () % 512
        local length = word ()
        local chunk = data:sub (pos, pos + length)
        pos = pos + length

        if kind < 3 then
            pcall (engine[loaders[kind + 1]], engine, z, channels, frames, offset, chunk, chunk:sub (2))
        elseif kind == 3 then
            pcall (engine.load_sample_buffer, engine, z, chunk, true)
        else
            pcall (engine.load_sample_offset_buffer, engine, z, chunk, false, word (), word ())
        end

        z.loop_start = word (); z.loop_end = word (); z.loop_mode = byte ()
        z:set_cue (byte () % 130, word ()); z.num_cues = byte ()
        z.midi_root_key = byte (); z.mp_gain = byte () - 128
        z.lo_input_range.midi_key = byte (); z.hi_input_range:set_midi_cc (byte (), byte ())
    end

    return 1
end }
)lua";

Kesmo* processor = nullptr;
juce::File scratch;

/** The file names that the registered format scripts' patterns take, in registration order. */
juce::StringArray importNames;

void fillZone (KESMO_ZONE& zone, int channels, int frames)
{
    zone.alloc_wave (channels, frames, false);

    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            zone.ppwavedata[c][KESMO_ZONE::guardSamples + i] = (float) ((i * 7 + c * 3) % 64 - 32) / 64.0f;
}

void writeSeed (const juce::File& folder, const juce::String& name, Reader reader, const juce::MemoryBlock& data)
{
    juce::MemoryBlock seed;
    seed.append (&reader, 1);
    seed.append (data.getData(), data.getSize());
    folder.getChildFile (name).replaceWithData (seed.getData(), seed.getSize());
}

/** A test signal of some structure (partials and a little noise), interleaved 16-bit. */
std::vector<FLAC__int32> testSignal (int channels, int frames)
{
    std::vector<FLAC__int32> samples ((size_t) (channels * frames));
    juce::Random random (channels * 1000 + frames);

    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            samples[(size_t) (i * channels + c)] =
                (FLAC__int32) (12000.0 * std::sin (0.01 * i * (c + 1)) + 3000.0 * std::sin (0.13 * i))
                + random.nextInt (64) - 32;

    return samples;
}

/** A FLAC stream written by libFLAC as the program links it, of a chosen block size, with or
    without a seek table. */
juce::MemoryBlock flacSeed (int channels, int frames, int blockSize, bool seekTable)
{
    const auto file = scratch.getChildFile ("seed.flac");
    auto* encoder = FLAC__stream_encoder_new();
    FLAC__stream_encoder_set_channels (encoder, (unsigned) channels);
    FLAC__stream_encoder_set_bits_per_sample (encoder, 16);
    FLAC__stream_encoder_set_sample_rate (encoder, 44100);
    FLAC__stream_encoder_set_compression_level (encoder, 5);
    FLAC__stream_encoder_set_blocksize (encoder, (unsigned) blockSize);
    FLAC__stream_encoder_set_total_samples_estimate (encoder, (FLAC__uint64) frames);
    FLAC__StreamMetadata* table = nullptr;

    if (seekTable)
    {
        table = FLAC__metadata_object_new (FLAC__METADATA_TYPE_SEEKTABLE);
        FLAC__metadata_object_seektable_template_append_spaced_points (table, 4, (FLAC__uint64) frames);
        FLAC__stream_encoder_set_metadata (encoder, &table, 1);
    }

    const auto samples = testSignal (channels, frames);
    FLAC__stream_encoder_init_file (encoder, file.getFullPathName().toRawUTF8(), nullptr, nullptr);
    FLAC__stream_encoder_process_interleaved (encoder, samples.data(), (unsigned) frames);
    FLAC__stream_encoder_finish (encoder);
    FLAC__stream_encoder_delete (encoder);

    if (table != nullptr)
        FLAC__metadata_object_delete (table);

    juce::MemoryBlock data;
    file.loadFileAsData (data);
    file.deleteFile();
    return data;
}

/** A stream written by one of JUCE's writers (as the program writes FLAC and Ogg Vorbis). */
juce::MemoryBlock writtenBy (juce::AudioFormat& format, int channels, int frames, int quality)
{
    juce::MemoryBlock data;
    {
        std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (
            new juce::MemoryOutputStream (data, false), 44100.0, (unsigned) channels, 16, {}, quality));
        const auto samples = testSignal (channels, frames);
        juce::AudioBuffer<float> buffer (channels, frames);

        for (int i = 0; i < frames; ++i)
            for (int c = 0; c < channels; ++c)
                buffer.setSample (c, i, (float) samples[(size_t) (i * channels + c)] / 32768.0f);

        writer->writeFromAudioSampleBuffer (buffer, 0, frames);
    }
    return data;
}

/** FLAC of several block sizes and channel counts, with and without seek tables, with and without
    its length (constant blocks of 900,000 frames in 300 bytes, and a signal), and with a block of
    fewer channels than its header; and Ogg Vorbis (one stream, two chained streams of different
    channels, streams with damaged audio packets, and streams whose setup headers carry extra
    codebooks). */
std::vector<std::pair<juce::String, juce::MemoryBlock>> compressedSamples()
{
    juce::FlacAudioFormat flac;
    juce::OggVorbisAudioFormat ogg;
    KESMO_ZONE zone;
    zone.init();
    fillZone (zone, 2, 3000);
    juce::MemoryBlock zoneFlac;
    Programs::exportToFlac (&zone, std::make_unique<juce::MemoryOutputStream> (zoneFlac, false));
    zone.delete_wave (true);

    auto chained = writtenBy (ogg, 1, 1500, 3);
    const auto second = writtenBy (ogg, 2, 1500, 3);
    chained.append (second.getData(), second.getSize());

    std::vector<std::pair<juce::String, juce::MemoryBlock>> samples {
        { "zone.flac", zoneFlac },
        { "mono-256-seek.flac", flacSeed (1, 3000, 256, true) },
        { "stereo-1152.flac", flacSeed (2, 3000, 1152, false) },
        { "stereo-4096-seek.flac", flacSeed (2, 9000, 4096, true) },
        { "three-576-seek.flac", flacSeed (3, 2000, 576, true) },
        { "six-4608.flac", flacSeed (6, 1000, 4608, false) },
        { "juce-level0.flac", writtenBy (flac, 2, 3000, 0) },
        { "constant-blocks.flac", TestFlacStreams::constantBlocks (300, true) },
        { "constant-blocks-unstated.flac", TestFlacStreams::constantBlocks (300, false, 1000) },
        { "mono-block-in-stereo.flac", TestFlacStreams::constantBlocks ({ { 2, 1000 }, { 1, 2000 }, { 2, 3000 } }) },
        { "signal-unstated.flac",
          TestFlacStreams::encodedWithoutLength (20000,
                                                 [] (juce::int64 i) {
                                                     return (FLAC__int32) (12000.0 * std::sin (0.01 * (double) i))
                                                            + (FLAC__int32) (i % 7);
                                                 }) },
        { "mono.ogg", writtenBy (ogg, 1, 3000, 3) },
        { "stereo.ogg", writtenBy (ogg, 2, 3000, 5) },
        { "chained.ogg", chained },
    };

    // Ogg Vorbis with damaged audio packets and valid page checksums, so that the damage reaches
    // the decoder.
    const auto undamaged = TestOggDamage::writtenOgg (60000, 3);
    int number = 0;

    for (const auto& flips : TestOggDamage::audioPacketDamage())
        samples.emplace_back ("damaged-audio-" + juce::String (++number) + ".ogg",
                              TestOggDamage::withFlips (undamaged, flips));

    // Ogg Vorbis whose setup headers carry codebooks the audio never uses, within the limits and
    // over them: one codebook of many entries, 255 codebooks, lattices of many dimensions, a chain
    // of such streams.
    const auto written = TestOggDamage::writtenOgg (20000, 3);
    const int own = TestOggCodebooks::codebooksOf (written);

    struct Codebooks
    {
        const char* name;
        TestOggCodebooks::Extra extra;
        int links;
    };

    for (const auto& c : { Codebooks { "none", { 1, 0, 1 }, 1 },
                           Codebooks { "32768", { 1, 32768, 1 }, 1 },
                           Codebooks { "65536", { 1, 65536, 1 }, 1 },
                           Codebooks { "1048575", { 1, 1048575, 1 }, 1 },
                           Codebooks { "8388607", { 1, 8388607, 1 }, 1 },
                           Codebooks { "255-of-8388607", { 255 - own, 8388607, 1 }, 1 },
                           Codebooks { "255-of-32768", { 255 - own, 32768, 1 }, 1 },
                           Codebooks { "255-lattices", { 255 - own, 255, 65535 }, 1 },
                           Codebooks { "255-chained", { 255 - own, 8388607, 1 }, 3 } })
        samples.emplace_back ("codebooks-" + juce::String (c.name) + ".ogg",
                              TestOggCodebooks::rewritten (written, c.extra, c.links));

    // Such a stream third in a chain, and a chain of short streams, each within one setup
    // header's limits, whose codebooks together are more than its bytes allow.
    auto thirdOfChain = TestOggCodebooks::rewritten (written, {}, 2);
    const auto third = TestOggCodebooks::rewritten (written, { 255 - own, 8388607, 1 }, 1, 2);
    thirdOfChain.append (third.getData(), third.getSize());
    samples.emplace_back ("codebooks-255-third-of-chain.ogg", thirdOfChain);
    samples.emplace_back ("codebooks-short-chain.ogg",
                          TestOggCodebooks::rewritten (TestOggDamage::writtenOgg (64, 3), { 3, 32768, 1 }, 12));

    return samples;
}

/** Inputs for the format scripts given by KESMO_FUZZ_FORMAT_SCRIPTS that name sample files (the
    scratch folder holds a.wav, b.flac and c.ogg beside the imported file) or embed a sample, and
    a binary program of raw PCM; the last byte picks the script's pattern. */
void writeImportSeeds (const juce::File& folder)
{
    auto seed = [&] (const juce::String& name, const juce::String& pattern, juce::MemoryBlock data)
    {
        const int index = importNames.indexOf ("program" + pattern);

        if (index < 0)
            return;

        const auto pick = (char) index;
        data.append (&pick, 1);
        writeSeed (folder, name, formatImport, data);
    };

    auto text = [] (const juce::String& t) { return juce::MemoryBlock (t.toRawUTF8(), t.getNumBytesAsUTF8()); };
    auto list = text ("sample=a.wav\nsample=b.flac nometa\nsample=c.ogg\nembedded=");
    const auto embedded = compressedSamples()[1].second;
    list.append (embedded.getData(), embedded.getSize());
    seed ("format-import-list", ".klst", list);

    juce::MemoryOutputStream kbin;
    kbin.write ("KBIN", 4);
    kbin.writeShortBigEndian (2);

    for (int zone = 0; zone < 2; ++zone)
    {
        kbin.writeByte (4);
        kbin.write ("Kick", 4);
        kbin.writeIntBigEndian (-12);
        kbin.writeByte (16);
        const int frames = 64;
        zone % 2 == 1 ? kbin.writeInt (frames) : kbin.writeIntBigEndian (frames);
        zone % 2 == 1 ? kbin.writeShort (36) : kbin.writeShortBigEndian (36);

        for (int i = 0; i < frames * 4; ++i)
            kbin.writeByte ((char) (i * 7));
    }

    seed ("format-import-kbin", ".kbin", kbin.getMemoryBlock());
}

/** A small bank with two programs of samples, its program file, program document and a WAV and an
    AIFF with loop and cue metadata, as import, preview and format-script inputs; a preset, a theme,
    Settings.xml and an XML document. */
void writeSeeds (const juce::File& folder)
{
    folder.createDirectory();

    for (int p = 0; p < 2; ++p)
    {
        auto& program = processor->programs[p];
        program.set_name (("Seed " + juce::String (p)).toRawUTF8());
        program.allocate_zones (2);

        for (int z = 0; z < 2; ++z)
            fillZone (program.pzones[z], 1 + z, 64 + 32 * z);

        program.macros[0].plinks = new RTLINK[2] {};
        program.macros[0].num_links = 2;
    }

    auto text = [] (const juce::String& t) { return juce::MemoryBlock (t.toRawUTF8(), t.getNumBytesAsUTF8()); };

    juce::PropertiesFile::Options options;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    juce::PropertiesFile preset (juce::File(), options);
    KesmoHostOptions {}.saveToPropertiesFile (&preset);
    writeSeed (folder, "preset", samplingPreset, text (preset.createXml ("PROPERTIES")->toString()));

    juce::PropertiesFile theme (juce::File(), options);
    theme.setValue ("background-main", "FF242424");
    theme.setValue ("knob-morph", "ff43ceff");
    writeSeed (folder, "theme", themeFile, text (theme.createXml ("PROPERTIES")->toString()));

    processor->getPropertiesFile()->saveIfNeeded();
    juce::MemoryBlock settings;
    processor->getApplicationDataDirectory().getChildFile ("Settings.xml").loadFileAsData (settings);
    writeSeed (folder, "settings", settingsFile, settings);
    writeSeed (folder,
               "lua-xml",
               luaXml,
               text ("<?xml version=\"1.0\"?><!DOCTYPE p><zones><zone name=\"a &amp; b\"><key>60</key>"
                     "<![CDATA[x]]></zone><zone><key>&#x3C;</key></zone></zones>"));

    // A format-script input: a zone count, then for each zone its kind, channels, frames, offset and
    // data, and loop, cue and key values.
    juce::MemoryBlock import;
    {
        juce::MemoryOutputStream out (import, false);
        out.writeByte (3);

        for (int zone = 0; zone < 3; ++zone)
        {
            out.writeByte ((char) zone);
            out.writeByte (2);
            out.writeShort (64);
            out.writeByte (0);
            out.writeShort (0);
            out.writeShort (256);

            for (int i = 0; i < 257; ++i)
                out.writeByte ((char) (i * 13));

            for (int i = 0; i < 14; ++i)
                out.writeByte ((char) (i + 1));
        }
    }

    // With more scripts registered, the last byte names the file after the harness's own pattern.
    if (importNames.size() > 1)
        import.append (std::array<char, 1> { (char) importNames.indexOf ("program.fuzz") }.data(), 1);

    writeSeed (folder, "format-import", formatImport, import);

    juce::MemoryBlock bank, file, program;
    processor->getStateInformation (bank);
    writeSeed (folder, "bank-state", bankState, bank);

    processor->saveBankToStream (std::make_unique<juce::MemoryOutputStream> (file, false), false, true, nullptr);
    writeSeed (folder, "bank-file", bankFile, file);

    processor->getCurrentProgramStateInformation (program);
    writeSeed (folder, "program-chunk", programChunk, program);

    const auto xml = Programs::serialize ("program", processor->programs[0]).toXmlString();
    writeSeed (
        folder, "program-document", programDocument, juce::MemoryBlock (xml.toRawUTF8(), xml.getNumBytesAsUTF8()));

    juce::StringPairArray metadata;
    metadata.set ("NumSampleLoops", "1");
    metadata.set ("Loop0Start", "4");
    metadata.set ("Loop0End", "40");
    metadata.set ("NumCuePoints", "2");
    metadata.set ("Cue0Offset", "3");
    metadata.set ("Cue1Offset", "30");
    metadata.set ("MidiUnityNote", "60");

    for (auto* format :
         std::initializer_list<juce::AudioFormat*> { new juce::WavAudioFormat(), new juce::AiffAudioFormat() })
    {
        std::unique_ptr<juce::AudioFormat> owned (format);
        juce::MemoryBlock sample;
        {
            std::unique_ptr<juce::AudioFormatWriter> writer (
                owned->createWriterFor (new juce::MemoryOutputStream (sample, false), 44100.0, 2, 16, metadata, 0));
            juce::AudioBuffer<float> buffer (2, 64);

            for (int i = 0; i < 64; ++i)
                buffer.setSample (i % 2, i, (float) (i % 16) / 16.0f);

            writer->writeFromAudioSampleBuffer (buffer, 0, 64);
        }
        const auto name = owned->getFormatName().replaceCharacter (' ', '-');
        writeSeed (folder, "sample-" + name, sampleImport, sample);
        writeSeed (folder, "preview-" + name, samplePreview, sample);
    }

    // With the compressed files, 32-bit float files holding NaN and infinities (WAV and AIFF-C) and
    // finite values near the largest float.
    auto samples = compressedSamples();
    samples.emplace_back ("float-not-finite.wav", TestFloatSamples::floatWav (TestFloatSamples::sineWithNonFinite()));
    samples.emplace_back ("float-not-finite.aif", TestFloatSamples::floatAiffc (TestFloatSamples::sineWithNonFinite()));
    samples.emplace_back ("float-largest.wav", TestFloatSamples::floatWav (TestFloatSamples::nearLargestFloat()));

    for (const auto& [name, data] : samples)
    {
        writeSeed (folder, "sample-" + name, sampleImport, data);
        writeSeed (folder, "preview-" + name, samplePreview, data);
    }

    writeImportSeeds (folder);

    // Only the chosen reader's seeds when one is chosen.
    if (onlyReader != numReaders)
        for (const auto& seed : folder.findChildFiles (juce::File::findFiles, false))
        {
            juce::MemoryBlock bytes;

            if (! seed.loadFileAsData (bytes) || bytes.getSize() < 1 || (Reader) bytes[0] != onlyReader)
                seed.deleteFile();
        }
}

/** The bytes as a file of the scratch folder. */
juce::File scratchFile (const juce::String& name, const juce::uint8* bytes, size_t length)
{
    const auto file = scratch.getChildFile (name);
    file.replaceWithData (bytes, length);
    return file;
}

/** Plays the file as the preview does: opened with import's checks, its samples passed through
    import's rule, read through the resampler at the output rate of 44.1 kHz, a few blocks, with the
    whole of a short file read as its thumbnail reads it. */
void preview (const juce::File& file)
{
    auto refusal = juce::Result::ok();
    auto reader = KesmoFiniteSamples::readingUsableSamples (processor->openSampleFileForReading (file, refusal));

    if (reader == nullptr)
        return;

    const auto rate = reader->sampleRate;
    const auto length = reader->lengthInSamples;
    const auto channels = (int) reader->numChannels;

    juce::AudioBuffer<float> whole (std::min (channels, 8), (int) std::min<juce::int64> (length, 1 << 16));
    reader->read (&whole, 0, whole.getNumSamples(), 0, true, true);

    // The read-ahead reads from positions, which makes a reader seek.
    reader->read (&whole, 0, std::min (whole.getNumSamples(), 1024), length / 2, true, true);

    juce::ResamplingAudioSource source (new juce::AudioFormatReaderSource (reader.release(), true), true, 2);
    source.setResamplingRatio (rate / 44100.0);
    source.prepareToPlay (512, 44100.0);
    juce::AudioBuffer<float> block (2, 512);

    for (int i = 0; i < 8; ++i)
        source.getNextAudioBlock (juce::AudioSourceChannelInfo (block));

    source.releaseResources();
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    // A home of its own, so that the processor's settings and log stay out of the user's.
    const auto home = juce::File::getSpecialLocation (juce::File::tempDirectory)
                          .getNonexistentChildFile ("kesmo-fuzz-home", {}, false);
    home.createDirectory();
    ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);

    if (const char* chosen = std::getenv ("KESMO_FUZZ_READER"))
        for (int r = 0; r < numReaders; ++r)
            if (std::strcmp (chosen, readerNames[r]) == 0)
                onlyReader = (Reader) r;

    // The format script, and a theme that every theme input is written over, are in place before
    // the processor starts (formats register and themes are listed at its start).
    const auto data = home.getChildFile ("Documents").getChildFile ("Orvane").getChildFile ("Kesmo 2");
    data.getChildFile ("Scripts").getChildFile ("Formats").createDirectory();
    data.getChildFile ("Scripts").getChildFile ("Formats").getChildFile ("fuzz.lua").replaceWithText (formatScript);

    if (const char* scripts = std::getenv ("KESMO_FUZZ_FORMAT_SCRIPTS"))
        for (const auto& script : juce::File (scripts).findChildFiles (juce::File::findFiles, false, "*.lua"))
            script.copyFileTo (
                data.getChildFile ("Scripts").getChildFile ("Formats").getChildFile (script.getFileName()));

    data.getChildFile ("Themes").createDirectory();
    data.getChildFile ("Themes").getChildFile ("Fuzz.xml").replaceWithText ("<PROPERTIES/>");
    scratch = home.getChildFile ("scratch");
    scratch.createDirectory();

    // The processor echoes every log line to the standard output; libFuzzer reports on the error
    // output, which stays.
    if (std::freopen ("/dev/null", "w", stdout) == nullptr)
        return 1;

    // JUCE and the processor end in an exit handler registered after everything they create, so
    // that they go before the statics JUCE's shutdown still uses.
    static juce::ScopedJuceInitialiser_GUI* initialiser = new juce::ScopedJuceInitialiser_GUI();
    KesmoDebug::setLogEnabled (false);
    processor = new Kesmo();

    // One import may take this much sample memory, within libFuzzer's malloc limit.
    processor->getScriptEngine().setImportSampleBudget ((juce::int64) 256 << 20);

    // A file name for each pattern of the registered formats ("*.sfz" gives program.sfz), and
    // sample files beside the imported file for the scripts that name them.
    for (auto pattern : juce::StringArray::fromTokens (
             processor->getScriptEngine().getProgramFormatsWildcard().replaceCharacter (',', ';'), ";", {}))
        importNames.addIfNotAlreadyThere (pattern.trim().replace ("*", "program").replaceCharacter ('?', 'x'));

    importNames.removeEmptyStrings();

    const auto samples = compressedSamples();
    const auto& flacSample = samples[2].second;
    const auto& oggSample = samples[8].second;
    juce::WavAudioFormat wav;
    const auto wavSample = writtenBy (wav, 2, 500, 0);
    scratch.getChildFile ("a.wav").replaceWithData (wavSample.getData(), wavSample.getSize());
    scratch.getChildFile ("b.flac").replaceWithData (flacSample.getData(), flacSample.getSize());
    scratch.getChildFile ("c.ogg").replaceWithData (oggSample.getData(), oggSample.getSize());

    std::atexit (
        []
        {
            delete processor;
            delete initialiser;
        });

    if (const char* seeds = std::getenv ("KESMO_FUZZ_SEEDS"))
    {
        // Left at once: JUCE's shutdown would run after the processor it still holds.
        writeSeeds (juce::File (seeds));
        std::_Exit (0);
    }

    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const juce::uint8* data, size_t size)
{
    if (size < 1 || size > (1 << 20))
        return 0;

    // The loads announce the selection through the message queue: delivered now and then, so that
    // the queue does not grow through a long run.
    static int count = 0;

    if (++count % 256 == 0)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);

    const auto reader = onlyReader != numReaders ? onlyReader : (Reader) (data[0] % numReaders);
    const auto* bytes = data + 1;
    const auto length = size - 1;
    auto stream = [&] { return std::make_unique<juce::MemoryInputStream> (bytes, length, false); };

    switch (reader)
    {
        case bankState:
            processor->setStateInformation (bytes, (int) length);
            break;

        case bankFile:
            processor->loadBankFromStream (stream(), false, nullptr);
            break;

        case programChunk:
            processor->setCurrentProgramStateInformation (bytes, (int) length);
            break;

        case programDocument:
        {
            KESMO_PROGRAM program;
            juce::int64 budget = 256 << 20;
            processor->deserializeProgram (&program, stream(), nullptr, nullptr, &budget);
            break;
        }

        case sampleImport:
        {
            KESMO_ZONE zone;
            zone.init();
            // Within libFuzzer's malloc limit: a small FLAC stream can hold hundreds of millions of
            // frames of silence.
            juce::int64 budget = 256 << 20;
            processor->loadSample (&zone, stream(), true, -1, -1, "Fuzz_C3_C2_C4_1_127", &budget);
            zone.delete_wave (true);
            break;
        }

        case formatImport:
        {
            // With more scripts than the harness's own, the last byte names the file after one
            // of their patterns.
            auto name = juce::String ("program.fuzz");
            auto size = length;

            if (importNames.size() > 1 && size > 0)
                name = importNames[(int) (bytes[--size] % (juce::uint8) importNames.size())];

            processor->importThirdPartyProgramFile (scratchFile (name, bytes, size));
            break;
        }

        case samplingPreset:
        {
            KesmoHostOptions options;
            options.loadPreset (scratchFile ("preset.xml", bytes, length), processor->getPropertiesFile());
            break;
        }

        case themeFile:
        {
            const auto file = processor->getApplicationThemesDirectory().getChildFile ("Fuzz.xml");
            file.replaceWithData (bytes, length);
            processor->getLookAndFeel()->setTheme ("Fuzz");
            break;
        }

        case luaXml:
        {
            auto* L = processor->getScriptEngine().getLuaState();
            lua_pushlstring (L, reinterpret_cast<const char*> (bytes), length);
            lua_setglobal (L, "fuzz_document");
            processor->getScriptEngine().execute (
                "local x = xml.Xml (fuzz_document); x:convertToTable (); x:error (); fuzz_document = nil");
            break;
        }

        case settingsFile:
        {
            const auto data = processor->getApplicationDataDirectory();
            data.getChildFile ("Settings.xml").replaceWithData (bytes, length);
            processor->initializeOptionsFromSavedSettings();

            for (const auto& aside : data.findChildFiles (juce::File::findFiles, false, "Settings.xml.damaged*"))
                aside.deleteFile();

            break;
        }

        case samplePreview:
            preview (scratchFile ("preview.wav", bytes, length));
            break;

        case numReaders:
            break;
    }

    return 0;
}
