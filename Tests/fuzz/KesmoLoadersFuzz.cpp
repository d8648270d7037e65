// libFuzzer harness of the loaders. The first byte of an input chooses the reader, the rest is what
// it reads: the bank state chunk (as a host restores it), a bank file, the per-program chunk, a
// program document on its own (as a folder program holds it), or a sample file imported with its
// metadata. With KESMO_FUZZ_SEEDS set to a folder, the harness writes a starting corpus there
// (valid files of every kind) and exits. Run it through scripts/fuzz-loaders.sh.
#include "Kesmo.h"
#include "KesmoDebug.h"
#include "KesmoFileIO.h"

#include <juce_events/juce_events.h>

#include <cstdio>
#include <cstdlib>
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
    numReaders
};

Kesmo* processor = nullptr;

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

/** A small bank with two programs of samples, its program file, program document and a WAV and an
    AIFF with loop and cue metadata. */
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
        writeSeed (folder, "sample-" + owned->getFormatName().replaceCharacter (' ', '-'), sampleImport, sample);
    }
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    // A home of its own, so that the processor's settings and log stay out of the user's.
    const auto home = juce::File::getSpecialLocation (juce::File::tempDirectory)
                          .getNonexistentChildFile ("kesmo-fuzz-home", {}, false);
    home.createDirectory();
    ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);

    // The processor echoes every log line to the standard output; libFuzzer reports on the error
    // output, which stays.
    if (std::freopen ("/dev/null", "w", stdout) == nullptr)
        return 1;

    // JUCE and the processor end in an exit handler registered after everything they create, so
    // that they go before the statics JUCE's shutdown still uses.
    static juce::ScopedJuceInitialiser_GUI* initialiser = new juce::ScopedJuceInitialiser_GUI();
    KesmoDebug::setLogEnabled (false);
    processor = new Kesmo();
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

    const auto reader = (Reader) (data[0] % numReaders);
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
            processor->loadSample (&zone, stream(), true, -1, -1, "Fuzz_C3_C2_C4_1_127");
            zone.delete_wave (true);
            break;
        }

        case numReaders:
            break;
    }

    return 0;
}
