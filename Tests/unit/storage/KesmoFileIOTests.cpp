// Program and bank files, the state chunks, folder programs and the sample files written for zones
// saved without their samples: null tests, outside tools, hostile files and failed writes.
#include <catch2/catch.hpp>

#include "StorageTestSupport.h"
#include "TestRender.h"

#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

using namespace StorageTest;

namespace
{
// The stream is handed over with its ownership and is destroyed by the end of that statement. Its
// destructor trims the block to the bytes written, so the block can be read only after the call. A
// failed save stops the test here, so callers go on with a complete bank.
juce::MemoryBlock saveBank (Kesmo& kesmo, bool withStatus, bool withSamples)
{
    juce::MemoryBlock block;
    const auto result = kesmo.saveBankToStream (
        std::make_unique<juce::MemoryOutputStream> (block, false), withStatus, withSamples, nullptr);
    REQUIRE (result.wasOk());
    return block;
}

// Returns the result instead of requiring success, since the refusal tests read the error message
// from it. The input stream reads the block in place without copying it, so the block has to
// outlive the call.
juce::Result loadBank (Kesmo& kesmo, const juce::MemoryBlock& block, bool withStatus)
{
    return kesmo.loadBankFromStream (std::make_unique<juce::MemoryInputStream> (block, false), withStatus, nullptr);
}

// The program is taken by reference and may be a local one that is in no slot. The index passed on
// is 0 whichever slot the program comes from, because a program file is read back by its
// program_000 names.
juce::MemoryBlock saveProgram (Kesmo& kesmo, KESMO_PROGRAM& program, bool withSamples)
{
    juce::MemoryBlock block;
    const auto result = kesmo.saveProgramToStream (
        &program, 0, std::make_unique<juce::MemoryOutputStream> (block, false), withSamples, nullptr);
    REQUIRE (result.wasOk());
    return block;
}

// The slot is only the destination; nothing in the block has to match it. Thus a program saved
// from slot 5 can be loaded into slot 9.
juce::Result loadProgram (Kesmo& kesmo, int slot, const juce::MemoryBlock& block)
{
    return kesmo.loadProgramFromStream (slot, std::make_unique<juce::MemoryInputStream> (block, false), nullptr);
}

/** A program element as text, with the given attributes and zone elements. */
juce::String programXml (const juce::String& attributes, const juce::String& zones)
{
    // The pieces are joined as they stand, without escaping. Callers must pass well-formed
    // attributes and elements, unless a broken document is what they want to test.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<program " + attributes + ">" + zones + "</program>";
}

/** A zone element that says it has frames, with a path. */
juce::String zoneXml (const juce::String& path, int channels = 1, int frames = 100)
{
    // No wave is allocated: the frame count is only a claim in the document, and the loader has to
    // find the samples in an entry or at the path. Passing 0 frames instead describes a zone that
    // needs no sample.
    KESMO_ZONE zone;
    zone.init();
    zone.num_channels = channels;
    zone.num_samples = frames;
    zone.set_path (path.toRawUTF8());
    // The header is left out because the element is pasted into a larger document, where a second
    // XML declaration would not parse.
    return Programs::serialize ("zone", zone).toXmlString (juce::XmlElement::TextFormat().withoutHeader());
}

/** An output stream that takes the first `limit` bytes and refuses the rest, like a full disk. */
struct RefusingStream : public juce::OutputStream
{
    explicit RefusingStream (size_t bytesAccepted) : limit (bytesAccepted) {}

    void flush() override {}
    bool setPosition (juce::int64 p) override
    {
        // Any position is accepted, and the limit is compared with the position rather than with
        // the total written, so going back and writing over earlier bytes uses up no more room.
        position = (size_t) p;
        return true;
    }
    juce::int64 getPosition() override { return (juce::int64) position; }
    bool write (const void*, size_t n) override
    {
        // A write is taken whole or not at all. With a limit of 1000 and position 900, a write of
        // 200 bytes would end at 1100 and is refused, and the position stays at 900, so a later
        // write of 50 would still succeed.
        if (position + n > limit)
            return false;

        position += n;
        return true;
    }

    size_t limit, position = 0;
};

/** Opens the FIFO for writing after a while, so that a reader wrongly blocked on it is let go
    and the test fails instead of hanging. */
struct FifoRelease
{
    explicit FifoRelease (juce::File f) : fifo (std::move (f))
    {
        // The thread is started in the constructor's body, when the path and both flags are
        // already initialised, since the lambda reads them at once.
        thread = std::thread (
            [this]
            {
                // 500 waits of 10 ms give a reader about five seconds. The clock starts with the
                // object and runs whether or not anyone is blocked, so the work being guarded has
                // to finish within that time.
                for (int i = 0; i < 500 && ! done; ++i)
                    std::this_thread::sleep_for (std::chrono::milliseconds (10));

                if (! done)
                {
                    // Set before the FIFO is opened, so that a reader let go by the open finds the
                    // flag already true when its test goes on to check it.
                    released = true;
                    // With O_NONBLOCK, opening for writing fails at once when no reader is there,
                    // so this thread cannot hang itself. If a reader is waiting, its open returns,
                    // and the close that follows gives it end of file.
                    const int fd = ::open (fifo.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK);

                    if (fd >= 0)
                        ::close (fd);
                }
            });
    }

    ~FifoRelease()
    {
        // Raised before the join, so the thread leaves its loop after at most one more 10 ms wait.
        // The join is required: destroying a std::thread that is still joinable ends the process.
        done = true;
        thread.join();
    }

    juce::File fifo;
    std::atomic<bool> done { false }, released { false };
    std::thread thread;
};

juce::File makeFifo (const juce::File& folder, const juce::String& name)
{
    auto fifo = folder.getChildFile (name);
    // mkfifo fails when the name already exists, so each call needs a name not yet used in its
    // folder.
    REQUIRE (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600) == 0);
    return fifo;
}

/** Rewrites the uncompressed size that the central directory declares for an entry. */
void setDeclaredSize (juce::MemoryBlock& zip, const juce::String& entryName, juce::uint32 size)
{
    auto* bytes = static_cast<juce::uint8*> (zip.getData());
    const auto name = entryName.toStdString();

    // Scans for a central directory header, which has 46 fixed bytes followed by the entry name.
    // The loop bound keeps both the signature test and the name comparison inside the block.
    for (size_t i = 0; i + 46 + name.size() <= zip.getSize(); ++i)
    {
        // The name's length is not compared, so the first header whose name begins with the given
        // text is the one changed. Local headers carry another signature and keep their true size.
        if (bytes[i] == 'P' && bytes[i + 1] == 'K' && bytes[i + 2] == 1 && bytes[i + 3] == 2
            && std::memcmp (bytes + i + 46, name.data(), name.size()) == 0)
        {
            // The uncompressed size takes four bytes at offset 24 of the header. They are copied
            // in host order, which is the zip order on a little-endian machine.
            std::memcpy (bytes + i + 24, &size, 4);
            return;
        }
    }

    FAIL ("entry not found");
}

// Records the selection announcements as text such as "5 1", or "5 1 midi" when they come from
// MIDI. StringArray::contains compares whole strings, so waiting for "5 1" is not satisfied by the
// MIDI form. The other callbacks are empty because the interface demands them.
struct SelectionListener : public Kesmo::Listener
{
    void pluginParameterChanged (int, float) override {}
    void pluginZoneParameterChanged (int, int, int, float) override {}
    void pluginProgramOrZoneSelectionChanged (int program, int zone, bool fromMidi) override
    {
        const juce::ScopedLock sl (lock);
        events.add (juce::String (program) + " " + juce::String (zone) + (fromMidi ? " midi" : ""));
    }
    void pluginZoneAdded (int, int) override {}
    void pluginZoneRemoved (int, int) override {}
    void pluginZoneChanged (int, int) override {}
    void pluginZoneMetadataChanged (int, int) override {}
    void pluginOptionChanged() override {}

    // Copies and empties the list under one lock, so an event that arrives meanwhile is either in
    // this copy or left for the next call. Tests also use it to drop what their own setup has
    // announced.
    juce::StringArray taken()
    {
        const juce::ScopedLock sl (lock);
        auto copy = events;
        events.clear();
        return copy;
    }

    juce::CriticalSection lock;
    juce::StringArray events;
};
} // namespace

//==================================================================================================
TEST_CASE ("Entry names pad the program and zone numbers to three digits", "[files]")
{
    CHECK (Programs::getProgramFilename (0) == "program_000");
    CHECK (Programs::getProgramFilename (127) == "program_127");
    CHECK (Programs::getZoneFilename (3, 12, "flac") == "program_003/zone_012.flac");
    // Three digits are a minimum, not a limit: a zone number of 1234 keeps its four digits instead
    // of being cut.
    CHECK (Programs::getZoneFilename (0, 1234, "flac") == "program_000/zone_1234.flac");
}

TEST_CASE ("A bank of programs off their defaults saves and loads back equal, samples to the LSB", "[files]")
{
    // Catch runs the whole case once for each value, with a new processor each time, so the second
    // run does not find files or paths set in the first run's programs.
    const bool withSamples = GENERATE (true, false);
    CAPTURE (withSamples);

    FreshProcessor p;
    auto& kesmo = p.kesmo;

    buildProgram (kesmo.programs[0], 3, 11);
    buildProgram (kesmo.programs[5], 2, 12);
    buildProgram (kesmo.programs[127], 4, 13, true); // the last zone has no sample data
    // An older version than the current 0x20700, so that the check after the save can tell that
    // saving has written the number.
    kesmo.programs[5].version = 0x20600;

    const auto block = saveBank (kesmo, false, withSamples);

    // Saving sets the version, and without samples the paths: what was saved is the expectation.
    CHECK (kesmo.programs[5].version == 0x20700);
    // Copies are needed because the slots themselves are cleared before the load. They are taken
    // after the save, since it changes the programs it stores.
    KESMO_PROGRAM expected[3];
    expected[0].copy_from (&kesmo.programs[0]);
    expected[1].copy_from (&kesmo.programs[5]);
    expected[2].copy_from (&kesmo.programs[127]);

    if (! withSamples)
        for (int k = 0; k < 3; ++k)
            CHECK (juce::File (kesmo.programs[0].pzones[k].path).existsAsFile());

    // Emptied so that whatever compares equal below must have come out of the block. The slots
    // filled are the first, one in the middle and the last, which shows an index that is off by
    // one at either end.
    for (auto& program : kesmo.programs)
        program.clear();

    REQUIRE (loadBank (kesmo, block, false).wasOk());

    CHECK (samePrograms (kesmo.programs[0], expected[0]));
    CHECK (samePrograms (kesmo.programs[5], expected[1]));
    CHECK (samePrograms (kesmo.programs[127], expected[2]));
    CHECK (kesmo.programs[127].pzones[3].num_samples == 0);
    CHECK (kesmo.programs[127].pzones[3].ppwavedata == nullptr);
    CHECK (kesmo.programs[64].num_zones == 0);

    // The same program through a program file, into another slot.
    const auto programBlock = saveProgram (kesmo, kesmo.programs[5], withSamples);
    // Slot 9 differs from the slot the program was saved from, which shows that a program file is
    // not tied to its origin.
    REQUIRE (loadProgram (kesmo, 9, programBlock).wasOk());
    CHECK (samePrograms (kesmo.programs[9], expected[1]));
}

TEST_CASE ("A sample that is not on the 16-bit grid comes back rounded to the nearest step", "[files]")
{
    FreshProcessor p;
    KESMO_PROGRAM program;
    auto* zone = program.add_zone();
    zone->alloc_wave (1, 6, false);
    // In steps of 1/32768, 0.3 is 9830.4 and becomes 9830, and 16384.6 becomes 16385. The value
    // just under half a step becomes 0. 1.5 and -1.5 lie outside the range and are clipped to
    // 32767 and -32768, so only the negative side reaches a full -1.0.
    const float in[] = { 0.3f, -0.3f, 1.5f, -1.5f, 0.49999f / 32768.0f, 16384.6f / 32768.0f };
    // The first frame goes 256 floats into the channel's buffer, and the result is read from the
    // same offset. Reading from the buffer's start would compare other memory than the frames
    // written here.
    std::copy (std::begin (in), std::end (in), zone->ppwavedata[0] + 256);

    REQUIRE (loadProgram (p.kesmo, 0, saveProgram (p.kesmo, program, true)).wasOk());

    const float* out = p.kesmo.programs[0].pzones[0].ppwavedata[0] + 256;
    CHECK (out[0] == std::round (0.3 * 32768) / 32768.0f);
    CHECK (out[1] == -std::round (0.3 * 32768) / 32768.0f);
    CHECK (out[2] == 32767.0f / 32768.0f);
    CHECK (out[3] == -1.0f);
    CHECK (out[4] == 0.0f);
    CHECK (out[5] == 16385.0f / 32768.0f);
}

TEST_CASE ("Outside tools accept the entries, FLAC samples and documents of program and bank files", "[files]")
{
    FreshProcessor p;
    auto& kesmo = p.kesmo;
    buildProgram (kesmo.programs[0], 3, 21);
    buildProgram (kesmo.programs[2], 1, 22);

    const auto folder = newFolder ("tools");
    const auto programFile = folder.getChildFile ("p.zkp");
    const auto bankFile = folder.getChildFile ("b.zkb");
    const auto programData = saveProgram (kesmo, kesmo.programs[0], true);
    const auto bankData = saveBank (kesmo, true, true);
    REQUIRE (programFile.replaceWithData (programData.getData(), programData.getSize()));
    REQUIRE (bankFile.replaceWithData (bankData.getData(), bankData.getSize()));

    // zipinfo: the FLAC entries stored, in zone order, then the deflated document.
    auto listing = [] (const juce::File& zip)
    {
        // Each entry line of zipinfo splits into nine fields, with the compression method at index
        // 5 and the name at index 8. Names containing spaces would break this split.
        const auto [code, text] = runTool ("zipinfo " + quoted (zip));
        REQUIRE (code == 0);
        juce::StringArray entries;

        for (auto& line : juce::StringArray::fromLines (text))
        {
            auto fields = juce::StringArray::fromTokens (line, " ", "");
            fields.removeEmptyStrings();

            // The heading and the totals have no entry name at index 8 and drop out here. Three
            // letters of the method are kept, so "stor" gives "sto" and every deflate variant
            // gives "def", whatever letter marks its level.
            if (fields.size() >= 9 && (fields[8].startsWith ("program") || fields[8] == "bank.xml"))
                entries.add (fields[8] + " " + fields[5].substring (0, 3));
        }

        return entries;
    };

    // StringArray equality also compares order, so this pins the sequence of the entries as well
    // as their names and methods.
    CHECK (listing (programFile)
           == juce::StringArray ({ "program_000/zone_000.flac sto",
                                   "program_000/zone_001.flac sto",
                                   "program_000/zone_002.flac sto",
                                   "program.xml def" }));
    CHECK (listing (bankFile)
           == juce::StringArray ({ "program_000/zone_000.flac sto",
                                   "program_000/zone_001.flac sto",
                                   "program_000/zone_002.flac sto",
                                   "program_002/zone_000.flac sto",
                                   "bank.xml def" }));

    const auto unpacked = folder.getChildFile ("unpacked");
    REQUIRE (runTool ("unzip -q " + quoted (programFile) + " -d " + quoted (unpacked)).first == 0);
    // Only bank.xml is taken from the bank. Its program_000 entries have the same names as those
    // of the program file and would overwrite the FLAC files checked below. With -o, unzip does
    // not stop to ask a question.
    REQUIRE (runTool ("unzip -q -o " + quoted (bankFile) + " bank.xml -d " + quoted (unpacked)).first == 0);

    for (int k = 0; k < 3; ++k)
    {
        const auto flac = unpacked.getChildFile (Programs::getZoneFilename (0, k, "flac"));
        const auto& zone = kesmo.programs[0].pzones[k];
        CAPTURE (k);
        // The -t option decodes the whole file and compares it with its checksums without writing
        // anything, so exit code 0 means that the reference decoder accepts every frame.
        CHECK (runTool ("flac -t -s " + quoted (flac)).first == 0);

        // metaflac prints one value per line in the order of the options, so the expected array
        // has to follow that order. The trim drops the last line end, which would otherwise count
        // as an extra empty line.
        const auto [code, info] =
            runTool ("metaflac --show-bps --show-channels --show-sample-rate --show-total-samples " + quoted (flac));
        CHECK (code == 0);
        CHECK (juce::StringArray::fromLines (info.trim())
               == juce::StringArray (juce::String ("16"),
                                     juce::String (zone.num_channels),
                                     juce::String (zone.sample_rate),
                                     juce::String (zone.num_samples)));
    }

    for (auto name : { "program.xml", "bank.xml" })
    {
        // With --noout xmllint prints nothing but its complaints. The empty text therefore also
        // rules out warnings that leave the exit code at 0.
        const auto [code, text] = runTool ("xmllint --noout " + quoted (unpacked.getChildFile (name)));
        CHECK (code == 0);
        CHECK (text.isEmpty());
    }

    // The document's own text: UTF-8 declaration and CR LF line ends.
    const auto xml = unpacked.getChildFile ("program.xml").loadFileAsString();
    CHECK (xml.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<program"));
}

//==================================================================================================
TEST_CASE ("Program files that cannot be loaded are refused with their message and leave the slot as it was", "[files]")
{
    FreshProcessor p;
    auto& kesmo = p.kesmo;
    const auto folder = newFolder ("refused");
    const auto fifo = makeFifo (folder, "pipe.wav");

    KESMO_ZONE sample;
    sample.init();
    fillWave (sample, 1, 50, 1);
    const auto goodFlac = flacOf (sample);
    auto hugeFlac = goodFlac;
    // Only the frame count in the FLAC header changes; the audio data stays that of 50 frames. The
    // claim of 4294967295 frames is therefore impossible for a stream of this size.
    setFlacLength (hugeFlac, 0xffffffffULL);
    sample.delete_wave (true);

    // 132864 is 0x20700, the current version. Cases built on this string get past the version
    // check, so their refusal has to come from the part that each one spoils.
    const juce::String ok = "version=\"132864\" num_zones=\"1\"";
    // The zone claims 100 frames and has an empty path, so it can load only if the archive has an
    // entry for it.
    const auto oneZone = "<zones>" + zoneXml ({}) + "</zones>";

    struct Case
    {
        const char* what;
        juce::MemoryBlock archive;
        juce::String message;
    };

    // The document is appended after the extra entries and compressed at level 9, while the FLAC
    // entries that callers pass use level 0, which stores them. This is the same layout that saved
    // files have.
    auto zipOf = [] (const juce::String& xml, std::vector<std::tuple<juce::String, juce::MemoryBlock, int>> more = {})
    {
        more.emplace_back ("program.xml", textBlock (xml), 9);
        return makeZip (more);
    };

    // The 100000 nested elements follow a complete zones element, so the depth alone distinguishes
    // this document from an ordinary one.
    auto deep = programXml (
        ok, oneZone + juce::String::repeatedString ("<a>", 100000) + juce::String::repeatedString ("</a>", 100000));
    auto declaredHuge = zipOf (programXml (ok, oneZone), { { "program_000/zone_000.flac", goodFlac, 0 } });
    // 0xfffffff0 is 16 bytes short of 4 GiB. The compressed document stays small and valid, so the
    // refusal has to rest on the size that the directory declares.
    setDeclaredSize (declaredHuge, "program.xml", 0xfffffff0u);

    std::vector<Case> cases;
    cases.push_back ({ "not a zip", textBlock ("plain text"), "No valid program.xml file found in program" });
    // The entry name starts with a capital P: the document's name is matched with its case.
    cases.push_back ({ "no program.xml",
                       makeZip ({ { "Program.xml", textBlock (programXml (ok, "<zones/>")), 9 } }),
                       "No valid program.xml file found in program" });
    cases.push_back ({ "not xml", zipOf ("<program <<"), "Cannot parse program xml" });
    cases.push_back ({ "another root", zipOf ("<bank/>"), "Invalid program xml definitions" });
    // 132865 is one above the current version, the smallest number that has to be refused.
    cases.push_back ({ "newer version",
                       zipOf (programXml ("version=\"132865\"", "<zones/>")),
                       "Program has been created with a newer version of the plugin" });
    cases.push_back ({ "no zones", zipOf (programXml (ok, "")), "Invalid zones in program xml" });
    cases.push_back ({ "no sample for a zone", zipOf (programXml (ok, oneZone)), "Invalid sample zone index" });
    cases.push_back ({ "entry that is not audio",
                       zipOf (programXml (ok, oneZone), { { "program_000/zone_000.flac", textBlock ("no audio"), 0 } }),
                       "Cannot read sample data" });
    // The zones element is empty, so the count of two thousand million can be refused only on the
    // strength of the attribute.
    cases.push_back ({ "huge zone count",
                       zipOf (programXml ("version=\"132864\" num_zones=\"2000000000\"", "<zones/>")),
                       "Too many zones in program xml" });
    // The entity's value refers to itself, so a parser that expands it without a bound would never
    // finish.
    cases.push_back ({ "recursive entity",
                       zipOf ("<?xml version=\"1.0\"?><!DOCTYPE program [<!ENTITY a \"&a;\">]><program "
                              "version=\"132864\" name=\"&a;\"><zones/></program>"),
                       "Cannot parse program xml" });
    cases.push_back ({ "deep nesting", zipOf (deep), "Program xml nests elements too deeply" });
    cases.push_back ({ "sample claiming 2^32 - 1 frames",
                       zipOf (programXml (ok, oneZone), { { "program_000/zone_000.flac", hugeFlac, 0 } }),
                       "Sample data claims more frames than its file can hold" });
    cases.push_back ({ "document declaring 4 GiB", declaredHuge, "Program xml is too large" });
    // Opening a FIFO for reading normally blocks until somebody opens it for writing. The refusal
    // must therefore come without a plain blocking open, which the guard below watches.
    cases.push_back ({ "zone path naming a FIFO",
                       zipOf (programXml (ok, "<zones>" + zoneXml (fifo.getFullPathName()) + "</zones>")),
                       "Cannot read sample file" });
    cases.push_back ({ "relative zone path",
                       zipOf (programXml (ok, "<zones>" + zoneXml ("pipe.wav") + "</zones>")),
                       "Cannot read sample file" });

    // The target slot holds a real program, so a load that fails after having written part of it
    // would show up in the comparison with the copy.
    buildProgram (kesmo.programs[3], 2, 31);
    KESMO_PROGRAM before;
    before.copy_from (&kesmo.programs[3]);

    // Created after the archives are built, so that its five seconds cover the loads alone.
    const FifoRelease guard (fifo);

    // Every case loads into the same slot and is compared with the same copy, so the first case
    // that disturbs the program is the one reported.
    for (auto& c : cases)
    {
        CAPTURE (c.what);
        const auto result = loadProgram (kesmo, 3, c.archive);
        CHECK (result.getErrorMessage() == c.message);
        CHECK (samePrograms (kesmo.programs[3], before));
    }

    // Read while the guard is still alive. False means that no load was waiting on the FIFO when
    // its time ran out.
    CHECK_FALSE (guard.released);
}

TEST_CASE ("The sample memory of a load is bounded: a claim beyond it reads what the stream holds", "[files]")
{
    FreshProcessor p;
    KESMO_ZONE sample;
    sample.init();
    fillWave (sample, 2, 50, 2);
    auto flac = flacOf (sample);
    // As many frames as the stream's size can hold: far more than the memory left for the load.
    setFlacLength (flac, 4096 * (juce::uint64) flac.getSize());

    auto tree = juce::ValueTree::fromXml (
        programXml ("version=\"132864\" num_zones=\"1\"", "<zones>" + zoneXml ({}) + "</zones>"));

    // Calls the deserializer directly to reach its memory budget, which is passed by pointer and
    // lowered by what the load uses. The zone index is ignored, as there is one zone, and each
    // call opens a new stream on the FLAC data, which must stay alive meanwhile.
    auto load = [&] (KESMO_PROGRAM& program, juce::int64& bytesLeft)
    {
        return p.kesmo.deserializeProgram (
            &program,
            tree,
            [&] (int) { return std::make_unique<juce::MemoryInputStream> (flac, false); },
            nullptr,
            &bytesLeft);
    };

    SECTION ("the frames it holds fit: they load, and count against the memory left")
    {
        KESMO_PROGRAM program;
        juce::int64 bytesLeft = 1024 * 1024;
        REQUIRE (load (program, bytesLeft).wasOk());
        REQUIRE (program.num_zones == 1);
        CHECK (program.pzones[0].num_samples == 50);
        CHECK (sameWave (program.pzones[0], sample));
        // What is counted is the memory allocated, not the frames alone: two channels, each with
        // 50 frames and twice the guard samples, at the size of a float.
        CHECK (bytesLeft == 1024 * 1024 - 2 * (50 + 2 * KESMO_ZONE::guardSamples) * (juce::int64) sizeof (float));
    }

    SECTION ("the frames it holds do not fit: refused, and nothing counted")
    {
        KESMO_PROGRAM program;
        // The frames alone take 2 x 50 x 4 = 400 bytes, which would fit into 1024. The refusal
        // shows that the guard samples are part of the sum.
        juce::int64 bytesLeft = 1024;
        CHECK (load (program, bytesLeft).getErrorMessage() == "Not enough memory for sample data");
        CHECK (bytesLeft == 1024);
    }

    sample.delete_wave (true);
}

TEST_CASE ("Program documents are upgraded, and zones without an entry come from their paths", "[files]")
{
    FreshProcessor p;
    auto& kesmo = p.kesmo;
    const auto folder = newFolder ("paths");

    KESMO_ZONE sample;
    sample.init();
    fillWave (sample, 2, 300, 3);
    sample.sample_rate = 32000;
    const auto sampleFile = folder.getChildFile ("s.flac");
    REQUIRE (Programs::exportToFlac (&sample, std::make_unique<juce::FileOutputStream> (sampleFile)));

    SECTION ("A program without version loads, as the current version")
    {
        juce::ValueTree tree = juce::ValueTree::fromXml (programXml ("num_zones=\"0\"", "<zones/>"));
        KESMO_PROGRAM program;
        // No stream callback is given, which suffices because the document has no zones to open.
        // The deserializer upgrades the tree it is given in place, so the version is checked both
        // there and in the program.
        REQUIRE (kesmo.deserializeProgram (&program, tree, nullptr, nullptr).wasOk());
        CHECK ((int) tree.getProperty ("version") == 0x20700);
        CHECK (program.version == 0x20700);
    }

    SECTION ("A zone without entry reads its path; entries of another program are not looked at")
    {
        // Zone 0 has a path and no entry; zone 1 has no path and depends on its entry. One load
        // thus covers both sources.
        const auto xml =
            programXml ("version=\"132864\" num_zones=\"2\"",
                        "<zones>" + zoneXml (sampleFile.getFullPathName(), 2, 300) + zoneXml ({}, 1, 50) + "</zones>");
        KESMO_ZONE other;
        other.init();
        fillWave (other, 1, 50, 4);

        // Zone 1's entry is named for program 1: a program file reads program_000 names only.
        const auto archive =
            makeZip ({ { "program_001/zone_001.flac", flacOf (other), 0 }, { "program.xml", textBlock (xml), 9 } });
        // Zone 0 can be read from its path, so this message is due to zone 1, for which neither
        // source exists.
        CHECK (loadProgram (kesmo, 0, archive).getErrorMessage() == "Invalid sample zone index");

        const auto fixed =
            makeZip ({ { "program_000/zone_001.flac", flacOf (other), 0 }, { "program.xml", textBlock (xml), 9 } });
        REQUIRE (loadProgram (kesmo, 0, fixed).wasOk());
        CHECK (sameWave (kesmo.programs[0].pzones[0], sample));
        CHECK (kesmo.programs[0].pzones[0].sample_rate == 32000);
        CHECK (sameWave (kesmo.programs[0].pzones[1], other));
        other.delete_wave (true);
    }

    SECTION ("A six-channel entry gives a stereo zone of its first two channels")
    {
        const auto six = folder.getChildFile ("six.flac");
        // Each channel gets its own frequency, so a result that swapped, mixed or skipped channels
        // could not equal the first two. At 44100 Hz, 0.05 s makes 2205 frames.
        REQUIRE (runTool ("sox -n -r 44100 -c 6 -b 16 " + quoted (six)
                          + " synth 0.05 sine 100 sine 200 sine 300 sine 400 sine 500 sine 600")
                     .first
                 == 0);
        const auto firstTwo = folder.getChildFile ("two.raw");
        REQUIRE (
            runTool ("sox " + quoted (six) + " -t raw -e signed -b 16 -L " + quoted (firstTwo) + " remix 1 2").first
            == 0);

        // The document says 100 frames and six channels, while the entry has 2205 frames and the
        // loaded zone is stereo: the wave that is read decides, not the document.
        const auto xml =
            programXml ("version=\"132864\" num_zones=\"1\"", "<zones>" + zoneXml ({}, 6, 100) + "</zones>");
        juce::MemoryBlock sixData;
        six.loadFileAsData (sixData);
        REQUIRE (loadProgram (
                     kesmo,
                     1,
                     makeZip ({ { "program_000/zone_000.flac", sixData, 0 }, { "program.xml", textBlock (xml), 9 } }))
                     .wasOk());

        KESMO_ZONE expected;
        expected.init();
        // The expected wave comes from sox through the raw loader, so it does not depend on the
        // FLAC reading under test.
        REQUIRE (kesmo.loadSampleRaw (&expected, firstTwo, true).wasOk());
        CHECK (sameWave (kesmo.programs[1].pzones[0], expected));
        expected.delete_wave (true);
    }

    SECTION ("A zone stored without frames loads as a zone without sample, also from an empty entry")
    {
        const auto xml = programXml ("version=\"132864\" num_zones=\"1\"", "<zones>" + zoneXml ({}, 0, 0) + "</zones>");
        // A zone that stores 0 frames needs neither an entry nor a path. The second load adds an
        // entry of no bytes, which must not be taken for broken audio.
        REQUIRE (loadProgram (kesmo, 2, makeZip ({ { "program.xml", textBlock (xml), 9 } })).wasOk());
        REQUIRE (
            loadProgram (
                kesmo, 2, makeZip ({ { "program_000/zone_000.flac", {}, 0 }, { "program.xml", textBlock (xml), 9 } }))
                .wasOk());
        CHECK (kesmo.programs[2].num_zones == 1);
        CHECK (kesmo.programs[2].pzones[0].ppwavedata == nullptr);
    }

    SECTION ("Loop and cue positions beyond the wave that was read are brought inside it")
    {
        KESMO_ZONE zone;
        zone.init();
        zone.num_channels = 2;
        zone.num_samples = 300;
        zone.set_path (sampleFile.getFullPathName().toRawUTF8());
        // The file has frames 0 to 299. The loop start must name a frame, so 5000 becomes 299; the
        // loop end and the cues may stand just behind the last frame, so 2000000000 and 999999
        // become 300. The cue at 10 is inside and stays.
        zone.loop_start = 5000;
        zone.loop_end = 2000000000;
        zone.num_cues = 2;
        zone.cue_pos[0] = 10;
        zone.cue_pos[1] = 999999;
        const auto xml = programXml (
            "version=\"132864\" num_zones=\"1\"",
            "<zones>" + Programs::serialize ("zone", zone).toXmlString (juce::XmlElement::TextFormat().withoutHeader())
                + "</zones>");
        REQUIRE (loadProgram (kesmo, 2, makeZip ({ { "program.xml", textBlock (xml), 9 } })).wasOk());

        const auto& loaded = kesmo.programs[2].pzones[0];
        CHECK (loaded.loop_start == 299);
        CHECK (loaded.loop_end == 300);
        CHECK (loaded.cue_pos[0] == 10);
        CHECK (loaded.cue_pos[1] == 300);
    }

    sample.delete_wave (true);
}

//==================================================================================================
TEST_CASE ("Bank loads: partial banks, the status element and the selection", "[files]")
{
    FreshProcessor p;
    auto& kesmo = p.kesmo;

    // Every slot gets a name of its own, so the name alone tells later whether a load has replaced
    // it.
    for (int i = 0; i < Kesmo::numPrograms; ++i)
        kesmo.programs[i].set_name (("old " + juce::String (i)).toRawUTF8());

    // Builds the bank document by hand, so tests can choose the number of programs and spoil parts
    // that a real save would get right. Program 3 has two zones and the others none, which gives
    // the stored selection of program 3, zone 1 something to point at.
    auto bankTree = [] (int numPrograms, const juce::String& status)
    {
        juce::ValueTree list ("programs");

        for (int i = 0; i < numPrograms; ++i)
        {
            KESMO_PROGRAM program;
            program.set_name (("new " + juce::String (i)).toRawUTF8());
            program.allocate_zones (i == 3 ? 2 : 0);

            for (int k = 0; k < program.num_zones; ++k)
                program.pzones[k].num_channels = 0; // stored without sample data

            auto tree = Programs::serialize ("program", program);
            juce::ValueTree zones ("zones");

            for (int k = 0; k < program.num_zones; ++k)
                zones.appendChild (Programs::serialize ("zone", program.pzones[k]), nullptr);

            tree.appendChild (zones, nullptr);
            list.appendChild (tree, nullptr);
        }

        juce::ValueTree bank ("bank");

        // An empty string leaves the status element out altogether, instead of adding an empty
        // one.
        if (status.isNotEmpty())
            bank.appendChild (juce::ValueTree::fromXml (status), nullptr);

        bank.appendChild (list, nullptr);
        return bank;
    };

    auto bankZip = [] (const juce::ValueTree& bank) {
        return makeZip ({ { "bank.xml", textBlock (bank.toXmlString()), 9 } });
    };

    auto bankXml = [&] (int numPrograms, const juce::String& status)
    { return bankZip (bankTree (numPrograms, status)); };

    const juce::String status =
        "<status interpolation=\"2\" oversample=\"2\" select_zone_by_midi=\"1\" gui_theme=\"Dark\" "
        "gui_scale=\"1.5\" editor_window_state=\"abc\" editor_opened=\"1\" editor_snap_zero=\"1\" "
        "current_program=\"3\" current_zone=\"1\"/>";

    SECTION ("Ten programs replace programs 0..9 only; a status element is ignored; the selection stays")
    {
        // The fields are set directly, without setCurrentProgram, which would select zone 0 and
        // announce the change.
        kesmo.currentProgram = 7;
        kesmo.currentZone = 4;
        REQUIRE (loadBank (kesmo, bankXml (10, status), false).wasOk());

        CHECK (kesmo.getProgramName (9) == "new 9");
        CHECK (kesmo.getProgramName (10) == "old 10");
        CHECK (kesmo.getProgramName (127) == "old 127");
        CHECK (kesmo.getInterpolationMode() == 0);
        CHECK (kesmo.getGuiTheme() != "Dark");
        CHECK (kesmo.getCurrentProgram() == 7);
        CHECK (kesmo.getCurrentZone() == 4);
    }

    SECTION ("With status, its options and selection are applied")
    {
        REQUIRE (loadBank (kesmo, bankXml (5, status), true).wasOk());

        CHECK (kesmo.getInterpolationMode() == 2);
        CHECK (kesmo.getOversamplingFactor() == 2);
        CHECK (kesmo.isSelectZoneByMidiEnabled());
        CHECK (kesmo.getGuiTheme() == "Dark");
        CHECK (kesmo.getGuiScaleFactor() == 1.5f);
        CHECK (kesmo.getSampleEditorWindowState() == "abc");
        CHECK (kesmo.isSampleEditorOpened());
        CHECK (kesmo.isSnapToZeroCrossingEnabled());
        CHECK (kesmo.getCurrentProgram() == 3);
        CHECK (kesmo.getCurrentZone() == 1);
    }

    SECTION ("A stored zone beyond the program's zones selects zone 0; children beyond 128 are ignored")
    {
        // Program 3 has zones 0 and 1, so the stored zone 2 is the first one beyond the end. Of
        // the 130 children, those at 128 and 129 have no slot.
        REQUIRE (
            loadBank (kesmo, bankXml (130, status.replace ("current_zone=\"1\"", "current_zone=\"2\"")), true).wasOk());
        CHECK (kesmo.getCurrentProgram() == 3);
        CHECK (kesmo.getCurrentZone() == 0);
        CHECK (kesmo.getProgramName (127) == "new 127");
    }

    SECTION ("A bank that fails part-way leaves every program and option as it was")
    {
        // Program 5 gets a zone that has frames but no sample anywhere.
        auto tree = bankTree (6, status);
        // ValueTree objects are handles on shared nodes, so these edits change the tree that is
        // zipped below. The zone count is raised along with the added zone, so that the missing
        // sample is the only error. Program 5 is the last of six, with five loadable ones before
        // it.
        auto program5 = tree.getChildWithName ("programs").getChild (5);
        program5.setProperty ("num_zones", 1, nullptr);
        program5.getChildWithName ("zones").appendChild (juce::ValueTree::fromXml (zoneXml ({})), nullptr);

        const auto result = loadBank (kesmo, bankZip (tree), true);
        CHECK (result.getErrorMessage() == "Invalid sample zone index");

        // All 128 names are compared, since the programs before the failing one would be the first
        // to show a load that was applied step by step.
        for (int i = 0; i < Kesmo::numPrograms; ++i)
            CHECK (kesmo.getProgramName (i) == "old " + juce::String (i));

        CHECK (kesmo.getInterpolationMode() == 0);
    }

    SECTION ("Bank files that cannot be read give their messages")
    {
        CHECK (loadBank (kesmo, textBlock ("no zip"), false).getErrorMessage()
               == "No valid bank.xml file found in bank");
        CHECK (loadBank (kesmo, makeZip ({ { "bank.xml", textBlock ("<<<"), 9 } }), false).getErrorMessage()
               == "Cannot parse bank xml");
        CHECK (loadBank (kesmo, makeZip ({ { "bank.xml", textBlock ("<program/>"), 9 } }), false).getErrorMessage()
               == "Invalid bank xml definition");
        CHECK (kesmo.getProgramName (0) == "old 0");
    }
}

//==================================================================================================
TEST_CASE ("The state chunk restores the bank, the options and the selection, with or without samples", "[files]")
{
    const bool withSamples = GENERATE (true, false);
    CAPTURE (withSamples);

    FreshProcessor p;
    auto& kesmo = p.kesmo;
    kesmo.setSaveSamplesWithChunks (withSamples);
    buildProgram (kesmo.programs[5], 3, 51);
    // The program has to be selected before the zone, because selecting a program sets the zone
    // back to 0.
    kesmo.setCurrentProgram (5);
    kesmo.setCurrentZone (1);
    kesmo.setInterpolationMode (1);

    juce::MemoryBlock chunk;
    kesmo.getStateInformation (chunk);

    // Copied after the chunk is made: storing without samples writes files and sets the zones'
    // paths, and the restored program has those paths too.
    KESMO_PROGRAM expected;
    expected.copy_from (&kesmo.programs[5]);

    // Program, selection and mode are all moved away from the stored values, so each check below
    // can pass only through the restore.
    kesmo.programs[5].clear();
    kesmo.setCurrentProgram (0);
    kesmo.setInterpolationMode (0);

    SelectionListener listener;
    kesmo.addKesmoListener (&listener);
    // The selection changes above are announced later, from the message loop. They are let through
    // and dropped here, so that the event awaited below belongs to the restore.
    TestHome::runMessageLoop (20);
    listener.taken();

    kesmo.setStateInformation (chunk.getData(), (int) chunk.getSize());

    CHECK (samePrograms (kesmo.programs[5], expected));
    CHECK (kesmo.getCurrentProgram() == 5);
    CHECK (kesmo.getCurrentZone() == 1);
    CHECK (kesmo.getInterpolationMode() == 1);
    CHECK (TestHome::runMessageLoopUntil ([&] { return listener.events.contains ("5 1"); }));

    // Storing with samples leaves the paths empty, while storing without them names a file for
    // each zone. The expected emptiness is therefore the flag itself.
    for (int k = 0; k < 3; ++k)
        CHECK ((juce::String (kesmo.programs[5].pzones[k].path).isEmpty() == withSamples));

    kesmo.removeKesmoListener (&listener);
}

TEST_CASE ("A restore keeps a zone whose sample file has gone, so the next stored state still names it", "[files]")
{
    FreshProcessor p;
    auto& kesmo = p.kesmo;
    kesmo.setSaveSamplesWithChunks (false);
    buildProgram (kesmo.programs[2], 3, 71);

    juce::MemoryBlock chunk;
    kesmo.getStateInformation (chunk);
    // The path was set by the save just above. Deleting the file of the middle zone leaves a
    // readable one on either side, which shows that a missing sample neither ends the restore nor
    // shifts the zones after it.
    const juce::File missing (juce::String (kesmo.programs[2].pzones[1].path));
    REQUIRE (missing.existsAsFile());
    REQUIRE (missing.deleteFile());

    kesmo.programs[2].clear();
    kesmo.setStateInformation (chunk.getData(), (int) chunk.getSize());

    REQUIRE (kesmo.programs[2].num_zones == 3);
    CHECK (kesmo.programs[2].pzones[0].num_samples > 0);
    CHECK (kesmo.programs[2].pzones[1].num_samples == 0);
    CHECK (kesmo.programs[2].pzones[1].ppwavedata == nullptr);
    CHECK (juce::String (kesmo.programs[2].pzones[1].path) == missing.getFullPathName());
    CHECK (kesmo.programs[2].pzones[2].num_samples > 0);

    // Stored again and restored again, the zone still names its file.
    juce::MemoryBlock again;
    kesmo.getStateInformation (again);
    kesmo.programs[2].clear();
    kesmo.setStateInformation (again.getData(), (int) again.getSize());
    // The zone has no wave at this point, so its path is all that links it to the sample. If
    // storing dropped the path, the file could not be found again even after it was put back.
    REQUIRE (kesmo.programs[2].num_zones == 3);
    CHECK (juce::String (kesmo.programs[2].pzones[1].path) == missing.getFullPathName());

    // Loading a program file outside a restore still refuses the missing sample.
    juce::MemoryBlock file;
    REQUIRE (kesmo
                 .saveProgramToStream (
                     &kesmo.programs[2], 0, std::make_unique<juce::MemoryOutputStream> (file, false), false, nullptr)
                 .wasOk());
    const auto loaded =
        kesmo.loadProgramFromStream (7, std::make_unique<juce::MemoryInputStream> (file, false), nullptr);
    CHECK (loaded.getErrorMessage() == "Cannot read sample file");
}

TEST_CASE ("A restore that fails leaves the bank as it was, says so in the log and still announces the selection",
           "[files]")
{
    FreshProcessor p;
    auto& kesmo = p.kesmo;
    buildProgram (kesmo.programs[0], 2, 61);
    KESMO_PROGRAM expected;
    expected.copy_from (&kesmo.programs[0]);

    SelectionListener listener;
    kesmo.addKesmoListener (&listener);
    // The log switch is shared by the whole process, so its state is kept and put back at the end.
    // The log's size is noted to search only the lines added by this test.
    const bool logging = KesmoDebug::isLogEnabled();
    KesmoDebug::setLogEnabled (true);
    const auto logStart = TestHome::logSize();

    // The text begins with the signature of a zip's end record but has no valid record behind it.
    // The sizeof below also counts the closing zero byte, which does no harm here.
    const char garbage[] = "PK\x05\x06 not really a bank";
    kesmo.setStateInformation (garbage, (int) sizeof (garbage));
    kesmo.setStateInformation (nullptr, 0);

    CHECK (samePrograms (kesmo.programs[0], expected));
    // Both failed calls, the garbage and the null data of size 0, have to announce the selection,
    // hence two events.
    CHECK (TestHome::runMessageLoopUntil ([&] { return listener.events.size() >= 2; }));
    CHECK (listener.taken()[0] == "0 0");
    // Log lines can still be pending, so they are flushed before the file is searched.
    KesmoDebug::flushPendingLines();
    CHECK (TestHome::logSince (logStart).contains (
        "Plugin: Error loading bank state: No valid bank.xml file found in bank..."));

    KesmoDebug::setLogEnabled (logging);
    kesmo.removeKesmoListener (&listener);
}

TEST_CASE ("A restore replaces the bank only between audio blocks", "[files]")
{
    FreshProcessor p;
    auto& kesmo = p.kesmo;
    buildProgram (kesmo.programs[0], 1, 71);
    juce::MemoryBlock chunk;
    kesmo.getStateInformation (chunk);
    kesmo.programs[0].clear();

    std::atomic<bool> restored { false };
    // Declared outside the locked block so that it can be joined after the lock is released. A
    // join inside would never return, because the restore waits for that same lock.
    std::thread restore;
    {
        // Holding the callback lock stands for an audio block being rendered.
        const juce::ScopedLock block (kesmo.getCallbackLock());
        // The thread only restores and sets a flag. All checks stay on the test's own thread, as
        // Catch's assertions are not made for use from several threads.
        restore = std::thread (
            [&]
            {
                kesmo.setStateInformation (chunk.getData(), (int) chunk.getSize());
                restored = true;
            });

        // Gives the restore 300 ms to get as far as the lock. The slot must still be empty then,
        // so the new program has not been put in place early either.
        std::this_thread::sleep_for (std::chrono::milliseconds (300));
        CHECK_FALSE (restored);
        CHECK (kesmo.programs[0].num_zones == 0);
    }

    restore.join();
    CHECK (restored);
    CHECK (kesmo.programs[0].num_zones == 1);
    // The restore must leave as many resumes as suspends, or the processor would stay silent
    // afterwards.
    CHECK (kesmo.getSuspendDepth() == 0);
    TestHome::runMessageLoop (20);
}

TEST_CASE ("Program selection, program names and the per-program chunk", "[files]")
{
    FreshProcessor p;
    auto& kesmo = p.kesmo;
    SelectionListener listener;
    kesmo.addKesmoListener (&listener);
    TestHome::runMessageLoop (20);
    listener.taken();

    CHECK (kesmo.getNumPrograms() == 128);

    SECTION ("setCurrentProgram selects zone 0 and announces it later; the current index changes nothing")
    {
        kesmo.currentZone = 3;
        kesmo.setCurrentProgram (5);
        CHECK (kesmo.getCurrentProgram() == 5);
        CHECK (kesmo.getCurrentZone() == 0);
        // Nothing has run the message loop since the change, so an event here would mean that the
        // listener was called directly from setCurrentProgram.
        CHECK (listener.taken().isEmpty());
        CHECK (TestHome::runMessageLoopUntil ([&] { return listener.events.contains ("5 0"); }));
        listener.taken();

        kesmo.currentZone = 2;
        // The current index, one past the last program and a negative index are all ignored. Zone
        // 2 was set by hand, so a selection that ran anyway would show as zone 0.
        kesmo.setCurrentProgram (5);
        kesmo.setCurrentProgram (128);
        kesmo.setCurrentProgram (-1);
        TestHome::runMessageLoop (50);
        CHECK (listener.taken().isEmpty());
        CHECK (kesmo.getCurrentZone() == 2);
        CHECK (kesmo.getCurrentProgram() == 5);
    }

    SECTION ("A name is stored as at most 63 bytes of whole characters")
    {
        kesmo.changeProgramName (4, juce::String::repeatedString ("x", 70));
        CHECK (kesmo.getProgramName (4) == juce::String::repeatedString ("x", 63));

        // 62 letters and one two-byte character make 64 bytes, one too many. Cutting at 63 would
        // leave half a character, so the character is dropped whole and 62 bytes remain.
        kesmo.changeProgramName (4,
                                 juce::String::repeatedString ("x", 62) + juce::String::fromUTF8 ("\xc3\xa9\xc3\xa9"));
        CHECK (kesmo.getProgramName (4) == juce::String::repeatedString ("x", 62));
        CHECK (kesmo.getProgramName (128).isEmpty());
    }

    SECTION ("The per-program chunk restores into the current program only and selects its first zone")
    {
        buildProgram (kesmo.programs[2], 2, 81);
        kesmo.setCurrentProgram (2);
        juce::MemoryBlock chunk;
        kesmo.getCurrentProgramStateInformation (chunk);

        KESMO_PROGRAM expected;
        expected.copy_from (&kesmo.programs[2]);
        // A different program is put into slot 1, so that the comparison below cannot pass without
        // the restore.
        buildProgram (kesmo.programs[1], 1, 82);

        kesmo.setCurrentProgram (1);
        kesmo.currentZone = 1;
        TestHome::runMessageLoop (20);
        listener.taken();

        kesmo.setCurrentProgramStateInformation (chunk.getData(), (int) chunk.getSize());
        CHECK (samePrograms (kesmo.programs[1], expected));
        // The chunk was made from slot 2, which must stay as it is: the chunk goes to the program
        // selected now, not to the one it came from.
        CHECK (samePrograms (kesmo.programs[2], expected));
        CHECK (kesmo.getCurrentZone() == 0);
        CHECK (TestHome::runMessageLoopUntil ([&] { return listener.events.contains ("1 0"); }));

        // Garbage leaves the program as it was.
        kesmo.setCurrentProgramStateInformation ("junk", 4);
        CHECK (samePrograms (kesmo.programs[1], expected));
    }

    kesmo.removeKesmoListener (&listener);
}

//==================================================================================================
TEST_CASE ("A restore into the sounding program stops its voices first: none plays the new zones from its old place",
           "[files]")
{
    // 0: the per-program chunk into the current program; 1: the whole state chunk.
    const int path = GENERATE (0, 1);
    CAPTURE (path);

    juce::MemoryBlock chunk;

    {
        // The source engine lives only in this block, so nothing but the chunk passes from it to
        // the engine under test.
        TestRender::Engine source;
        // The sample has to travel inside the chunk, so that the restore does not depend on a
        // sample file.
        source.processor().setSaveSamplesWithChunks (true);
        TestRender::loopWhole (TestRender::addZone (source.program(), { TestRender::periodicSine (50, 80) }));

        if (path == 0)
            source.processor().getCurrentProgramStateInformation (chunk);
        else
            source.processor().getStateInformation (chunk);
    }

    TestRender::Engine engine;
    auto& kesmo = engine.processor();
    TestRender::loopWhole (TestRender::addZone (engine.program(), { TestRender::periodicSine (100, 40) }));

    // A held note: without the stop it would go on through its fast release, reading the new zone.
    const auto before = engine.render (512, { TestRender::noteOn (0, 60, 100) });
    // Makes sure that the note really sounds; otherwise the silence demanded after the restore
    // would prove nothing.
    REQUIRE (TestRender::peak (before.getReadPointer (0), 0, 512) > 0.1f);

    if (path == 0)
        kesmo.setCurrentProgramStateInformation (chunk.getData(), (int) chunk.getSize());
    else
        kesmo.setStateInformation (chunk.getData(), (int) chunk.getSize());

    // Checked before anything is rendered, so the voices must have been stopped by the restore
    // itself and not by the next audio block.
    CHECK (kesmo.getNumPlayingVoices (false) == 0);
    const auto after = engine.render (1024);

    for (int c = 0; c < after.getNumChannels(); ++c)
    {
        CAPTURE (c);
        // Exactly zero, not merely quiet: even a short fade would have to read from the new zone's
        // wave.
        CHECK (TestRender::peak (after.getReadPointer (c), 0, 1024) == 0.0f);
    }

    // The pool has its voices back and the loaded zone plays.
    const auto played = engine.render (1024, { TestRender::noteOn (0, 69, 100) });
    CHECK (TestRender::peak (played.getReadPointer (0), 0, 1024) > 0.1f);
}

//==================================================================================================
TEST_CASE ("Folder programs read program.xml and the FLAC files below it, falling back to zone paths", "[files]")
{
    FreshProcessor p;
    auto& kesmo = p.kesmo;
    const auto folder = newFolder ("folder");

    KESMO_PROGRAM program;
    buildProgram (program, 2, 91);
    // Zone 1's sample is kept in a folder outside the program's, so a search below the program
    // folder cannot find it and only the path leads there.
    const auto elsewhere = newFolder ("elsewhere").getChildFile ("one.flac");
    REQUIRE (Programs::exportToFlac (&program.pzones[1], std::make_unique<juce::FileOutputStream> (elsewhere)));
    program.pzones[1].set_path (elsewhere.getFullPathName().toRawUTF8());

    SECTION ("Zone 0 from program_000/zone_000.flac in a subfolder, zone 1 from its path")
    {
        auto tree = Programs::serialize ("program", program);
        juce::ValueTree zones ("zones");
        zones.appendChild (Programs::serialize ("zone", program.pzones[0]), nullptr);
        zones.appendChild (Programs::serialize ("zone", program.pzones[1]), nullptr);
        tree.appendChild (zones, nullptr);
        REQUIRE (folder.getChildFile ("program.xml").replaceWithText (tree.toXmlString()));

        // The file lies two folders deeper than the document, and PROGRAM_000 is in capitals: the
        // search goes down the tree and matches names without regard to case.
        const auto flac = folder.getChildFile ("deep/down/PROGRAM_000/zone_000.flac");
        REQUIRE (flac.getParentDirectory().createDirectory());
        REQUIRE (Programs::exportToFlac (&program.pzones[0], std::make_unique<juce::FileOutputStream> (flac)));

        // A link back up the tree is followed once, not for ever.
        REQUIRE (folder.createSymbolicLink (folder.getChildFile ("deep/loop"), false));

        REQUIRE (kesmo.loadProgramFromFolder (4, folder, nullptr).wasOk());
        CHECK (samePrograms (kesmo.programs[4], program));
    }

    SECTION ("A folder without program.xml is refused and the slot kept")
    {
        kesmo.programs[4].set_name ("kept");
        CHECK (kesmo.loadProgramFromFolder (4, folder, nullptr).getErrorMessage()
               == "No valid program.xml file found in program");
        CHECK (kesmo.getProgramName (4) == "kept");
    }

    SECTION ("saveProgramToFolder writes a folder program that loads back")
    {
        // Without a path, zone 0 needs a file written for it. Zone 1 has one already and must keep
        // it, as the two path checks below show.
        program.pzones[0].set_path (nullptr);
        kesmo.programs[6].copy_from (&program);
        REQUIRE (kesmo.saveProgramToFolder (6, folder, nullptr).wasOk());
        CHECK (juce::File (kesmo.programs[6].pzones[0].path).getParentDirectory() == folder);
        CHECK (juce::String (kesmo.programs[6].pzones[1].path) == elsewhere.getFullPathName());
        CHECK (runTool ("xmllint --noout " + quoted (folder.getChildFile ("program.xml"))).first == 0);

        REQUIRE (kesmo.loadProgramFromFolder (7, folder, nullptr).wasOk());
        // Compared with slot 6 and not with the local program, because the save has set zone 0's
        // path in the slot.
        CHECK (samePrograms (kesmo.programs[7], kesmo.programs[6]));

        // The target folder has to exist: the save fails instead of creating it.
        CHECK_FALSE (kesmo.saveProgramToFolder (6, folder.getChildFile ("missing"), nullptr).wasOk());
    }
}

TEST_CASE ("Zones saved without samples get files of their own inside the samples folder", "[files]")
{
    FreshProcessor p;
    auto& kesmo = p.kesmo;
    auto& program = kesmo.programs[0];
    buildProgram (program, 4, 101);
    // These names try to lead out of the samples folder by parent steps and by an absolute path,
    // and two zones share one name. The folder becomes "....Drums": the slashes go and the dots
    // stay, which makes it a single ordinary folder name.
    program.set_name ("../../Drums");
    program.pzones[0].set_name ("Kick.wav");
    program.pzones[1].set_name ("Kick.wav");
    program.pzones[2].set_name ("../x");
    program.pzones[3].set_name ("/etc/passwd");

    const auto samples = kesmo.getApplicationDataDirectory().getChildFile ("Samples");
    REQUIRE (saveProgram (kesmo, program, false).getSize() > 0);

    juce::StringArray paths;

    for (int k = 0; k < 4; ++k)
    {
        const juce::File file (program.pzones[k].path);
        CAPTURE (file.getFullPathName());
        CHECK (file.existsAsFile());
        CHECK (file.isAChildOf (samples));
        CHECK (runTool ("flac -t -s " + quoted (file)).first == 0);
        paths.add (file.getFullPathName());
    }

    // The .wav ending in the zone's name is replaced by .flac, and the first zone with a name gets
    // it without an addition. The second "Kick.wav" must then get another file, or it would
    // overwrite the first.
    CHECK (juce::File (paths[0]) == samples.getChildFile ("....Drums/Kick.flac"));
    CHECK (paths[1] != paths[0]);
    CHECK (juce::File (paths[2]).getParentDirectory() == juce::File (paths[0]).getParentDirectory());

    // Saving again writes nothing: every zone has its file.
    const auto modified = juce::File (paths[0]).getLastModificationTime();
    const auto count = samples.findChildFiles (juce::File::findFiles, true).size();
    juce::Thread::sleep (20);
    REQUIRE (saveProgram (kesmo, program, false).getSize() > 0);
    CHECK (samples.findChildFiles (juce::File::findFiles, true).size() == count);
    CHECK (juce::File (paths[0]).getLastModificationTime() == modified);
}

//==================================================================================================
TEST_CASE ("A failed write is reported and never replaces the previous file", "[files]")
{
    FreshProcessor p;
    auto& kesmo = p.kesmo;
    buildProgram (kesmo.programs[0], 2, 111);

    SECTION ("A stream that refuses bytes fails the save")
    {
        // The bank with its samples is larger than 1000 bytes, so the refusal comes partway
        // through the archive, after some writes have succeeded.
        CHECK (kesmo.saveBankToStream (std::make_unique<RefusingStream> (1000), false, true, nullptr).getErrorMessage()
               == "Cannot write bank data");
        CHECK (kesmo.saveProgramToStream (&kesmo.programs[0], 0, std::make_unique<RefusingStream> (1000), true, nullptr)
                   .getErrorMessage()
               == "Cannot write program data");
    }

    SECTION ("A file whose folder cannot exist (its parent is a regular file) is not written")
    {
        // Tests run as root, for whom permissions stop nothing: a file in place of the folder does.
        const auto folder = newFolder ("notafolder");
        const auto blocker = folder.getChildFile ("file");
        REQUIRE (blocker.replaceWithText ("x"));

        juce::ZipFile::Builder builder;
        // The builder takes ownership of the stream. The stream copies its data because the text
        // block is a temporary that is gone before the archive is written.
        builder.addEntry (new juce::MemoryInputStream (textBlock ("abc"), true), 9, "a.txt", juce::Time());
        CHECK (Programs::saveToFile (builder, blocker.getChildFile ("bank.zkb")).failed());
        CHECK (blocker.loadFileAsString() == "x");
    }

    SECTION ("A write cut short by the file size limit keeps the old file whole and leaves no temporary file")
    {
        // RLIMIT_FSIZE makes write() fail with EFBIG for every user, root included.
        const auto folder = newFolder ("limited");
        const auto target = folder.getChildFile ("bank.zkb");
        REQUIRE (target.replaceWithText ("the previous bank"));

        juce::MemoryBlock bank;
        REQUIRE (kesmo.saveBankToStream (std::make_unique<juce::MemoryOutputStream> (bank, false), false, true, nullptr)
                     .wasOk());
        // Twice the limit set below, so the write has to be cut short. The entry is stored at
        // level 0, as compression might bring it under the limit.
        REQUIRE (bank.getSize() > 16384);

        juce::ZipFile::Builder builder;
        builder.addEntry (new juce::MemoryInputStream (bank, true), 0, "big", juce::Time());

        // By default SIGXFSZ ends the process when the limit is passed. It must be ignored before
        // the limit is set, so that the write returns an error instead.
        auto previousHandler = std::signal (SIGXFSZ, SIG_IGN);
        rlimit previous {};
        REQUIRE (::getrlimit (RLIMIT_FSIZE, &previous) == 0);
        // Only the soft limit is lowered. The hard limit keeps its value, so the old soft limit
        // can be set again without special rights.
        rlimit limited = previous;
        limited.rlim_cur = 8192;
        REQUIRE (::setrlimit (RLIMIT_FSIZE, &limited) == 0);

        // The result is kept and checked only after the limit and the handler are back, since a
        // test report written to a file would fall under the same limit.
        const auto result = Programs::saveToFile (builder, target);

        ::setrlimit (RLIMIT_FSIZE, &previous);
        std::signal (SIGXFSZ, previousHandler);

        CHECK (result.failed());
        CHECK (target.loadFileAsString() == "the previous bank");
        // The one file allowed is the target itself; a leftover temporary file would be the
        // second. Directories are counted too.
        CHECK (folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*", juce::File::FollowSymlinks::no)
                   .size()
               == 1);
    }

    SECTION ("A zone whose sample file cannot be written stays inside the saved file, which loads whole")
    {
        // The program's samples folder is taken by a regular file.
        kesmo.programs[0].set_name ("Blocked");
        const auto samples = kesmo.getApplicationDataDirectory().getChildFile ("Samples");
        REQUIRE (samples.createDirectory());
        // The samples folder for this program would be named after it, so a regular file called
        // "Blocked" prevents its creation.
        REQUIRE (samples.getChildFile ("Blocked").replaceWithText ("in the way"));

        kesmo.setSaveSamplesWithChunks (false);
        juce::MemoryBlock chunk;
        kesmo.getStateInformation (chunk);
        // The path stays empty because no file was written. A path set here would point to
        // nothing, and the restore could not get the sample from it.
        CHECK (juce::String (kesmo.programs[0].pzones[0].path).isEmpty());

        KESMO_PROGRAM expected;
        expected.copy_from (&kesmo.programs[0]);
        kesmo.programs[0].clear();
        kesmo.setStateInformation (chunk.getData(), (int) chunk.getSize());
        // The chunk was asked to leave the samples out, yet the waves come back equal: they were
        // kept in the chunk when their files could not be written.
        CHECK (samePrograms (kesmo.programs[0], expected));

        // The target exists but is a regular file, so no folder program can be written into it and
        // the save has to say so.
        CHECK_FALSE (kesmo.saveProgramToFolder (0, samples.getChildFile ("Blocked"), nullptr).wasOk());
    }
}
