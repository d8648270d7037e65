// Hostile input through the loaders: documents, archives, sample headers and counts made to crash,
// hang or exhaust memory. Each input is small and made here; each load runs under a watchdog, and
// the suite also runs in the sanitizer build (KESMO_SANITIZE).
#include <catch2/catch.hpp>

#include "StorageTestSupport.h"
#include "TestSanitizer.h"

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <thread>

using namespace StorageTest;

namespace
{
/** Ends the process when the scope is not left within the time: a hang fails the test instead of
    stalling the suite. */
class Watchdog
{
public:
    explicit Watchdog (const char* what, int seconds = 60)
        : thread (
            [this, what, seconds]
            {
                std::unique_lock<std::mutex> lock (mutex);

                if (! done.wait_for (lock, std::chrono::seconds (seconds), [this] { return finished; }))
                {
                    std::cerr << "Watchdog: " << what << " did not return within " << seconds << " s\n";
                    std::_Exit (3);
                }
            })
    {
    }

    ~Watchdog()
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            finished = true;
        }

        done.notify_all();
        thread.join();
    }

private:
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    std::thread thread;
};

/** The process's peak resident memory in bytes. */
juce::int64 peakMemory()
{
    rusage usage {};
    ::getrusage (RUSAGE_SELF, &usage);
    return (juce::int64) usage.ru_maxrss * 1024;
}

juce::Result loadBankState (Kesmo& kesmo, const juce::MemoryBlock& block)
{
    const Watchdog watchdog ("a bank load");
    return kesmo.loadBankFromStream (std::make_unique<juce::MemoryInputStream> (block, false), true, nullptr);
}

juce::Result loadProgramFile (Kesmo& kesmo, const juce::MemoryBlock& block)
{
    const Watchdog watchdog ("a program load");
    return kesmo.loadProgramFromStream (0, std::make_unique<juce::MemoryInputStream> (block, false), nullptr);
}

juce::Result importSample (Kesmo& kesmo, KESMO_ZONE& zone, const juce::MemoryBlock& data)
{
    const Watchdog watchdog ("a sample import");
    return kesmo.loadSample (&zone, std::make_unique<juce::MemoryInputStream> (data, false), true, -1, -1, {});
}

juce::MemoryBlock bankOf (const juce::String& xml,
                          std::vector<std::tuple<juce::String, juce::MemoryBlock, int>> more = {})
{
    more.emplace_back ("bank.xml", textBlock (xml), 9);
    return makeZip (more);
}

juce::MemoryBlock programOf (const juce::String& xml,
                             std::vector<std::tuple<juce::String, juce::MemoryBlock, int>> more = {})
{
    more.emplace_back ("program.xml", textBlock (xml), 9);
    return makeZip (more);
}

const juce::String currentVersion = "version=\"132864\"";

/** A program document with one zone element that says it has frames, for an entry to fill. */
juce::String oneZoneProgram()
{
    KESMO_ZONE zone;
    zone.init();
    zone.num_channels = 1;
    zone.num_samples = 100;
    return "<program " + currentVersion + " num_zones=\"1\"><zones>"
           + Programs::serialize ("zone", zone).toXmlString (juce::XmlElement::TextFormat().withoutHeader())
           + "</zones></program>";
}

} // namespace

//==================================================================================================
TEST_CASE ("Documents the parser cannot take are refused before it sees them", "[files][hostile]")
{
    FreshProcessor p;
    auto& kesmo = p.kesmo;
    kesmo.programs[0].set_name ("kept");

    const auto nested = juce::String::repeatedString ("<z>", 50000);

    struct Case
    {
        const char* what;
        juce::String xml;
        juce::String message;
    };

    const auto c = GENERATE_COPY (values<Case> ({
        // The quote after the name is an illegal character to the parser, which then reads the
        // elements after it as children, level after level.
        { "an unclosed quote after a tag name, then deep nesting", "<bank><z\"" + nested, "Cannot parse bank xml" },
        { "a quote inside an attribute list",
          "<bank a=\"1\" \"b=\"2\">" + nested + "</bank>",
          "Cannot parse bank xml" },
        { "deep nesting after a comment holding a quote",
          "<bank><!-- \" -->" + nested,
          "Bank xml nests elements too deeply" },
        // A processing instruction followed by text inside an element: the parser never moves on.
        { "a processing instruction, then text", "<bank><?x?>text</bank>", "Cannot parse bank xml" },
        { "an empty processing instruction, then text",
          "<?"
          "?><p v=\"\"><?"
          "?>e",
          "Cannot parse bank xml" },
        { "a processing instruction between blanks", "<bank> <?x?> t</bank>", "Cannot parse bank xml" },
        { "an entity that never ends", "<bank a=\"&#x\"/>", "Cannot parse bank xml" },
        { "an unknown entity", "<bank a=\"&b;\"/>", "Cannot parse bank xml" },
        { "a document type", "<!DOCTYPE bank [<!ENTITY a \"b\">]><bank/>", "Cannot parse bank xml" },
        { "no end tag", "<bank><programs>", "Cannot parse bank xml" },
    }));

    CAPTURE (c.what);
    CHECK (loadBankState (kesmo, bankOf (c.xml)).getErrorMessage() == c.message);
    CHECK (kesmo.getProgramName (0) == "kept");
}

TEST_CASE ("One check for every document: the reader gets exactly the text that was checked", "[files][hostile]")
{
    struct Case
    {
        const char* what;
        std::string bytes;
        bool foreign;
        const char* text; // null: refused
        const char* reason;
    };

    const std::string deep = juce::String::repeatedString ("<a>", Programs::maxDocumentDepth + 1).toStdString();
    const std::string utf16 ("\xff\xfe<\0a\0>\0\xe9\0<\0/\0a\0>\0", 18);

    const Case cases[] = {
        { "a plain document", "<a b='1'>x</a>", false, "<a b='1'>x</a>", "" },
        { "a byte order mark and trailing text", "\xef\xbb\xbf<a/>trailing", false, "<a/>", "" },
        { "a declaration and a comment before the root", "<?xml version=\"1.0\"?>\n<!-- c --><a/>", false, "<a/>", "" },
        { "UTF-16 with its byte order mark", utf16, false, "<a>\xc3\xa9</a>", "" },
        { "entities that name characters",
          "<a v=\"&#x10FFFF;&#233;&AMP;\"/>",
          false,
          "<a v=\"&#x10FFFF;&#233;&AMP;\"/>",
          "" },
        { "a document type of our own document", "<!DOCTYPE a><a/>", false, nullptr, "a document type declaration" },
        { "a foreign document type, left out",
          "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">"
          "<plist/>",
          true,
          "<plist/>",
          "" },
        { "a foreign document type defining entities",
          "<!DOCTYPE a [<!ENTITY e \"x\">]><a>&e;</a>",
          true,
          nullptr,
          "a document type that defines entities" },
        { "an instruction inside our own element",
          "<a>x<?p?>y</a>",
          false,
          nullptr,
          "a processing instruction inside an element" },
        { "an instruction inside a foreign element, left out", "<a>x<?p?>y</a>", true, "<a>xy</a>", "" },
        { "a reference to character 0", "<a>&#0;</a>", false, nullptr, "unsupported entity reference" },
        { "a reference to a surrogate", "<a>&#xD800;</a>", false, nullptr, "unsupported entity reference" },
        { "a reference past U+10FFFF", "<a>&#x110000;</a>", true, nullptr, "unsupported entity reference" },
        { "an entity defined nowhere", "<a>&e;</a>", true, nullptr, "unsupported entity reference" },
        { "an overlong form", "<a>\xc0\x80</a>", true, nullptr, "malformed UTF-8" },
        { "a character cut off by the end", "<a>x\xf0", true, nullptr, "malformed UTF-8" },
        { "a zero byte", std::string ("<a>\0</a>", 8), true, nullptr, "a zero byte" },
        { "nesting one level too deep", deep, false, nullptr, "elements nested too deeply" },
        { "a name in other letters, foreign", "<\xc3\xa9t\xc3\xa9/>", true, "<\xc3\xa9t\xc3\xa9/>", "" },
        { "a name in other letters, ours", "<\xc3\xa9t\xc3\xa9/>", false, nullptr, "a tag without a name" },
        { "a '<' inside an attribute value", "<a v=\"&lt;<b/>\"/>", false, nullptr, "a '<' inside an attribute value" },
        // JUCE's reader ends this tag at the replacement character and would read the instruction
        // as content, looping for ever.
        { "an instruction in an attribute value after a name JUCE does not take",
          "<a><b\xef\xbf\xbd v=\"<?p?>\">t</b></a>",
          true,
          nullptr,
          "a '<' inside an attribute value" },
    };

    for (const auto& c : cases)
    {
        CAPTURE (c.what);
        Programs::DocumentRules rules;
        rules.foreign = c.foreign;
        juce::String text, reason;
        const auto result = Programs::checkDocument (c.bytes.data(), c.bytes.size(), rules, text, &reason);

        CHECK (reason == c.reason);

        if (c.text != nullptr)
        {
            CHECK (result.wasOk());
            CHECK (text == juce::String::fromUTF8 (c.text));
        }
        else
        {
            CHECK (result.getErrorMessage()
                   == (juce::String (c.reason) == "elements nested too deeply" ? "Document nests elements too deeply"
                                                                               : "Cannot parse document"));
            CHECK (text.isEmpty());
        }
    }
}

TEST_CASE ("Documents as this program writes them still load: comments, CDATA, entities, declarations",
           "[files][hostile]")
{
    FreshProcessor p;
    auto& kesmo = p.kesmo;

    const juce::String xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<!-- saved -->\r\n<bank>\r\n  <programs>"
                             "<program version='132864' name=\"a &amp; b &#233;&#x41;\" num_zones=\"0\">"
                             "<![CDATA[ <not an element> ]]><zones/></program></programs></bank>trailing";

    REQUIRE (loadBankState (kesmo, bankOf (xml)).wasOk());
    CHECK (kesmo.getProgramName (0)
           == juce::String::fromUTF8 ("a & b \xc3\xa9"
                                      "A"));
}

TEST_CASE ("Counts that multiply across a bank are bounded by what the document holds", "[files][hostile]")
{
    FreshProcessor p;
    auto& kesmo = p.kesmo;
    kesmo.programs[0].set_name ("kept");
    const auto peakBefore = peakMemory();

    SECTION ("programs claiming the most zones without zone elements are refused, the bank stays")
    {
        const auto program = "<program " + currentVersion + " num_zones=\"16384\"><zones/></program>";
        const auto xml = "<bank><programs>" + juce::String::repeatedString (program, 128) + "</programs></bank>";

        CHECK (loadBankState (kesmo, bankOf (xml)).getErrorMessage() == "Invalid sample zone index");
        CHECK (kesmo.getProgramName (0) == "kept");
    }

    SECTION ("more zone elements than one load takes")
    {
        const auto zones = juce::String::repeatedString ("<zone/>", (int) Programs::maxZonesPerLoad + 1);
        const auto xml = "<bank><programs><program " + currentVersion + " num_zones=\"16384\"><zones>" + zones
                         + "</zones></program></programs></bank>";

        CHECK (loadBankState (kesmo, bankOf (xml)).getErrorMessage() == "Bank xml holds too many zones");
        CHECK (kesmo.getProgramName (0) == "kept");
    }

    SECTION ("every macro of every program claiming the most links")
    {
        juce::String macros;

        for (int m = 1; m <= KESMO_PROGRAM::numMacros; ++m)
            macros << "<macro" << m << " num_links=\"16384\"/>";

        const auto program =
            "<program " + currentVersion + " num_zones=\"0\"><zones/><macros>" + macros + "</macros></program>";
        const auto xml = "<bank><programs>" + juce::String::repeatedString (program, 128) + "</programs></bank>";

        CHECK (loadBankState (kesmo, bankOf (xml)).getErrorMessage() == "Bank holds more than 131072 macro links");
        CHECK (kesmo.getProgramName (0) == "kept");
    }

    SECTION ("macro links are found by number in one pass, the first of a number holding")
    {
        const auto xml = "<program " + currentVersion
                         + " num_zones=\"0\"><zones/><macros><macro2 num_links=\"3\"><links><link2 zone_index=\"5\"/>"
                           "<link1 zone_index=\"4\"/><link1 zone_index=\"9\"/><link03 zone_index=\"8\"/></links>"
                           "</macro2></macros></program>";

        REQUIRE (loadProgramFile (kesmo, programOf (xml)).wasOk());
        const auto& links = kesmo.programs[0].macros[1];
        REQUIRE (links.num_links == 3);
        CHECK (links.plinks[0].zone_index == 4);
        CHECK (links.plinks[1].zone_index == 5);
        CHECK (links.plinks[2].zone_index == -1);
    }

    SECTION ("a small entry that unpacks to megabytes of empty elements")
    {
        const auto xml = "<bank>" + juce::String::repeatedString ("<a/>", 4 << 20) + "</bank>";
        const auto bomb = bankOf (xml);
        CHECK (bomb.getSize() < 100 * 1024);

        CHECK (loadBankState (kesmo, bomb).getErrorMessage()
               == "Bank xml is larger than its programs and zones can need");
        CHECK (kesmo.getProgramName (0) == "kept");
    }

    SECTION ("elements packed inside the zones they allow")
    {
        const auto zone = "<zone>" + juce::String::repeatedString ("<a/>", 1000) + "</zone>";
        const auto xml = "<bank><programs><program " + currentVersion + " num_zones=\"100\"><zones>"
                         + juce::String::repeatedString (zone, 100) + "</zones></program></programs></bank>";

        CHECK (loadBankState (kesmo, bankOf (xml)).getErrorMessage()
               == "Bank xml holds more elements than its programs and zones can need");
    }

#if ! KESMO_TEST_ASAN
    // The sanitizer build keeps freed memory in quarantine, so its peak says nothing of the loader.
    CHECK (peakMemory() - peakBefore < (juce::int64) 512 << 20);
#else
    juce::ignoreUnused (peakBefore);
#endif
}

TEST_CASE ("Zone fields that would fault when played are kept in range on reading", "[files][hostile]")
{
    struct Case
    {
        const char* attributes;
        int rootKey, keyCents;
    };

    const auto c = GENERATE (values<Case> ({
        { "midi_root_key=\"-2147483648\" midi_keycents=\"-100000\"", 0, 0 },
        { "midi_root_key=\"2147483647\" midi_keycents=\"100000\"", KESMO_ZONE::maxRootKey, 1200 },
        { "midi_root_key=\"127\" midi_keycents=\"1200\"", 127, 1200 },
        { "midi_root_key=\"60\" midi_keycents=\"50\"", 60, 50 },
    }));

    CAPTURE (c.attributes);
    KESMO_ZONE zone;
    zone.init();
    auto parsed = juce::parseXML (juce::String ("<zone ") + c.attributes + "/>");
    REQUIRE (parsed != nullptr);
    Programs::deserialize (juce::ValueTree::fromXml (*parsed), zone);

    CHECK (zone.midi_root_key == c.rootKey);
    CHECK (zone.midi_keycents == c.keyCents);
}

//==================================================================================================
TEST_CASE ("A zone entry whose local header points past the archive is refused at once", "[files][hostile]")
{
    FreshProcessor p;
    auto& kesmo = p.kesmo;

    KESMO_ZONE sample;
    sample.init();
    fillWave (sample, 1, 100, 7);
    auto archive = programOf (oneZoneProgram(), { { "program_000/zone_000.flac", flacOf (sample), 0 } });
    sample.delete_wave (true);

    // The name length of the entry's local header (the central directory stays right).
    auto* bytes = static_cast<juce::uint8*> (archive.getData());
    bool patched = false;

    for (size_t i = 0; i + 30 <= archive.getSize() && ! patched; ++i)
    {
        if (std::memcmp (bytes + i, "PK\x03\x04", 4) == 0 && std::memcmp (bytes + i + 30, "program_000", 11) == 0)
        {
            const auto field = GENERATE (26, 28); // name length, extra field length
            bytes[i + (size_t) field] = 0xff;
            bytes[i + (size_t) field + 1] = 0xff;
            patched = true;
        }
    }

    REQUIRE (patched);
    CHECK (loadProgramFile (kesmo, archive).getErrorMessage() == "Cannot read sample data");
}

TEST_CASE ("Sample headers with absurd formats or sizes are refused before a reader trusts them", "[files][hostile]")
{
    FreshProcessor p;
    auto& kesmo = p.kesmo;
    KESMO_ZONE zone;
    zone.init();

    SECTION ("zero, absurd or undecodable bits, channels or rate, from import, zone entries and readers")
    {
        struct Case
        {
            const char* what;
            juce::MemoryBlock data;
        };

        const auto wav = plainWav (std::vector<float> (10, 0.5f));
        // A 64-bit float format: JUCE's WAV reader decodes no such samples.
        const auto wavDoubles = withFormatField (withFormatField (withFormatField (wav, 0, 3, 2), 14, 64, 2), 12, 8, 2);

        const auto c = GENERATE_COPY (values<Case> ({
            { "AIFF of 0 bits without sound data", aiff (1, 100, 0, 0) },
            { "AIFF of 0 bits with sound data", aiff (1, 100, 0, 64) },
            // A frame of less than a byte: JUCE's AIFF reader divides by its 0 bytes.
            { "AIFF of 1 bit", aiff (1, 100, 1, 64) },
            { "AIFF of 4 bits", aiff (1, 100, 4, 64) },
            { "AIFF of 7 bits", aiff (1, 100, 7, 64) },
            { "AIFF of 12 bits", aiff (1, 100, 12, 64) },
            { "AIFF of 64 bits", aiff (1, 100, 64, 64) },
            { "AIFF of 0 channels", aiff (0, 100, 16, 64) },
            { "AIFF of 200 bits", aiff (1, 100, 200, 64) },
            { "AIFF counting 65535 markers in a chunk of none", aiff (1, 32, 16, 64, 65535) },
            { "WAV at 0 Hz", withFormatField (wav, 4, 0) },
            { "WAV of 5000 channels", withFormatField (wav, 2, 5000, 2) },
            { "WAV of 12 bits", withFormatField (wav, 14, 12, 2) },
            { "WAV of 64-bit floats", wavDoubles },
        }));

        CAPTURE (c.what);
        CHECK (importSample (kesmo, zone, c.data).getErrorMessage() == "Sample data has an invalid header");
        CHECK (zone.ppwavedata == nullptr);

        const auto archive = programOf (oneZoneProgram(), { { "program_000/zone_000.flac", c.data, 0 } });
        CHECK (loadProgramFile (kesmo, archive).getErrorMessage() == "Sample data has an invalid header");

        // The preview, the chooser's pane and the check of dropped files read files as import does.
        const auto file = newFolder ("headers").getChildFile ("sample.aif");
        REQUIRE (file.replaceWithData (c.data.getData(), c.data.getSize()));
        auto refusal = juce::Result::ok();
        CHECK (kesmo.openSampleFileForReading (file, refusal) == nullptr);
        CHECK (refusal.getErrorMessage() == "Sample data has an invalid header");
    }

    SECTION ("a data chunk claiming 2 GB in an 84-byte file reads what the file holds")
    {
        auto wav = plainWav (std::vector<float> (20, 0.5f));
        setChunkSize (wav, "data", 0x7fffffffu);

        REQUIRE (importSample (kesmo, zone, wav).wasOk());
        CHECK (zone.num_samples <= (int) wav.getSize() / 2);
        CHECK (zone.num_samples >= 20);
    }

    SECTION ("a metadata chunk claiming more than the file is refused")
    {
        auto wav = plainWav (std::vector<float> (20, 0.5f));
        appendChunk (wav, "smpl", smplChunk (60, {}));
        fixRiffSize (wav);
        setChunkSize (wav, "smpl", 0x90000000u);

        CHECK (importSample (kesmo, zone, wav).getErrorMessage() == "Sample data has an invalid header");
    }

    SECTION ("a FLAC stream claiming more frames than its bytes can hold")
    {
        KESMO_ZONE sample;
        sample.init();
        fillWave (sample, 1, 100, 3);
        auto flac = flacOf (sample);
        sample.delete_wave (true);

        setFlacLength (flac, 50000000); // 200 MB of frames in a few hundred bytes

        CHECK (importSample (kesmo, zone, flac).getErrorMessage()
               == "Sample data claims more frames than its file can hold");
    }

    zone.delete_wave (true);
}

TEST_CASE ("A WAV with twenty thousand cue points imports its first 128", "[files][hostile]")
{
    FreshProcessor p;
    std::vector<int> offsets (20000);

    for (size_t i = 0; i < offsets.size(); ++i)
        offsets[i] = (int) (i % 50);

    auto wav = plainWav (std::vector<float> (50, 0.25f));
    appendChunk (wav, "cue ", cueChunk (offsets));
    fixRiffSize (wav);

    KESMO_ZONE zone;
    zone.init();
    REQUIRE (importSample (p.kesmo, zone, wav).wasOk());
    CHECK (zone.num_cues == KESMO_ZONE::maxCues);
    CHECK (zone.cue_pos[127] == 127 % 50);
    zone.delete_wave (true);
}
