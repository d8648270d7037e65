// Hostile input through the loaders: documents, archives, sample headers and counts made to crash,
// hang or exhaust memory. Each input is small and made here; each load runs under a watchdog, and
// the suite also runs in the sanitizer build (KESMO_SANITIZE).
#include <catch2/catch.hpp>

#include "StorageTestSupport.h"
#include "TestFloatSamples.h"
#include "TestOggCodebooks.h"
#include "TestOggDamage.h"
#include "TestRender.h"
#include "TestSanitizer.h"

#include <FLAC/metadata.h>
#include <FLAC/stream_encoder.h>
#include <sys/resource.h>

#if KESMO_TEST_ASAN
#include <sanitizer/lsan_interface.h>
#endif

#include <atomic>
#include <cmath>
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
    // Starts the thread from the initialiser list. The thread waits for the destructor's signal
    // and ends the process when the time runs out first. The lambda keeps the pointer `what`, not
    // a copy of the text, so the string has to outlive the watchdog; the callers here pass
    // literals or a name held by their test case.
    explicit Watchdog (const char* what, int seconds = 60)
        : thread (
            [this, what, seconds]
            {
                std::unique_lock<std::mutex> lock (mutex);

                // The predicate form returns the value of `finished` once the wait ends, so false
                // means that the time ran out with the scope still open. It also covers a wake-up
                // without a signal, and a scope left before this thread got to wait: the flag is
                // then already true and the wait returns at once.
                if (! done.wait_for (lock, std::chrono::seconds (seconds), [this] { return finished; }))
                {
                    std::cerr << "Watchdog: " << what << " did not return within " << seconds << " s\n";
                    // _Exit ends the process without running destructors or exit handlers. The
                    // thread that hangs cannot be unwound or joined, so an orderly exit could wait
                    // on the very call that is stuck. The test run ends here, with status 3.
                    std::_Exit (3);
                }
            })
    {
    }

    // Sets the flag under the mutex, so the change cannot fall between the waiting thread's test
    // of the predicate and its going to sleep, where the notification would be lost. The join is
    // needed because destroying a std::thread that is still joinable terminates the process.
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
    // Has to stay the last member. Members are built in the order of their declaration, and the
    // thread starts using the mutex, the condition variable and the flag as soon as it is built.
    std::thread thread;
};

/** The process's peak resident memory in bytes. */
juce::int64 peakMemory()
{
    rusage usage {};
    ::getrusage (RUSAGE_SELF, &usage);
    // Linux gives ru_maxrss in kilobytes, hence the factor. The value is a high-water mark that
    // does not fall when memory is freed, so a caller takes it before and after some work and
    // looks at the growth.
    return (juce::int64) usage.ru_maxrss * 1024;
}

// Loads the block as a bank under a watchdog. The stream reads the caller's block without copying
// it, so the block must live through the call. The result is made before the watchdog is
// destroyed, which keeps the whole load inside the timed scope.
juce::Result loadBankState (Kesmo& kesmo, const juce::MemoryBlock& block)
{
    const Watchdog watchdog ("a bank load");
    return kesmo.loadBankFromStream (std::make_unique<juce::MemoryInputStream> (block, false), true, nullptr);
}

// Loads the block into program 0, which is why the tests look at programs[0] and at the name of
// program 0 afterwards.
juce::Result loadProgramFile (Kesmo& kesmo, const juce::MemoryBlock& block)
{
    const Watchdog watchdog ("a program load");
    return kesmo.loadProgramFromStream (0, std::make_unique<juce::MemoryInputStream> (block, false), nullptr);
}

// Imports into a zone that the caller owns: the caller runs init() on it first and delete_wave()
// after, whether the import worked or not. The same zone can then take another import.
juce::Result importSample (Kesmo& kesmo, KESMO_ZONE& zone, const juce::MemoryBlock& data)
{
    const Watchdog watchdog ("a sample import");
    return kesmo.loadSample (&zone, std::make_unique<juce::MemoryInputStream> (data, false), true, -1, -1, {});
}

// Builds a bank archive. The document goes in after the entries given in `more`, which is taken by
// value so that a caller can use one list for several archives. An entry is a name, its bytes and
// the level to pack it at; the document is packed at 9, the samples in these tests at 0.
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

// A juce::String and not a literal, so that `"<program " + currentVersion` below is a string
// concatenation; two literals could not be added.
const juce::String currentVersion = "version=\"132864\"";

/** A program document with zone elements that say they have frames, for entries to fill. */
juce::String programWithZones (int count)
{
    // The zone gets a channel count and a length but no wave. Its element therefore claims 100
    // frames, and the frames have to come from the archive's entry. A loaded zone takes its length
    // from that entry, as later tests check with streams of thousands of frames.
    KESMO_ZONE zone;
    zone.init();
    zone.num_channels = 1;
    zone.num_samples = 100;
    const auto element =
        Programs::serialize ("zone", zone).toXmlString (juce::XmlElement::TextFormat().withoutHeader());
    // num_zones is made to agree with the elements: a count of 2 gives num_zones="2" and two
    // copies of the same zone element. A refusal of such a document is then about its sample
    // entries, not about its zone count.
    return "<program " + currentVersion + " num_zones=\"" + juce::String (count) + "\"><zones>"
           + juce::String::repeatedString (element, count) + "</zones></program>";
}

juce::String oneZoneProgram()
{
    return programWithZones (1);
}

} // namespace

//==================================================================================================
TEST_CASE ("Documents the parser cannot take are refused before it sees them", "[files][hostile]")
{
    FreshProcessor p;
    auto& kesmo = p.kesmo;
    // A name that no document here carries. Finding it after a refused load shows that the load
    // left the program in place.
    kesmo.programs[0].set_name ("kept");

    // 50,000 start tags and no end tags. JUCE's parser calls itself for each level of nesting, so
    // a document like this costs stack for every tag and has to be stopped before the parser gets
    // it.
    const auto nested = juce::String::repeatedString ("<z>", 50000);

    struct Case
    {
        const char* what;
        juce::String xml;
        juce::String message;
    };

    // GENERATE_COPY, since the table uses the local `nested`, which plain GENERATE does not
    // capture. Catch2 runs the test case from its top for each row, so each document meets a fresh
    // processor with the name set again.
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
    // One row of the table: the bytes, whether they are checked under the rules for foreign
    // documents, the text that must come out and the reason that must be given. An accepted
    // document has an empty reason.
    struct Case
    {
        const char* what;
        std::string bytes;
        bool foreign;
        const char* text; // null: refused
        const char* reason;
    };

    // One level more than the limit, and not one tag closed. The expected reason is the nesting,
    // so the depth has to be counted as the tags open, before the missing end tags can be noticed.
    const std::string deep = juce::String::repeatedString ("<a>", Programs::maxDocumentDepth + 1).toStdString();
    // The length is given because the text is full of zero bytes, at which a std::string made from
    // a plain literal would stop. It is 2 bytes of byte order mark and 8 characters of 2 bytes:
    // 18.
    const std::string utf16 ("\xff\xfe<\0a\0>\0\xe9\0<\0/\0a\0>\0", 18);

    // Some rows give the same bytes under both sets of rules to show where they part.
    // `<a>x<?p?>y</a>` is refused as our own document, and as a foreign one comes out as
    // `<a>xy</a>` with the instruction left out. Accepted text can thus differ from the input:
    // trailing text and the byte order mark are dropped too, and UTF-16 comes out as UTF-8.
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
            // The message for the user tells only nesting apart from the rest; the precise cause
            // is in `reason`. A new kind of refusal with a message of its own needs a case here.
            CHECK (result.getErrorMessage()
                   == (juce::String (c.reason) == "elements nested too deeply" ? "Document nests elements too deeply"
                                                                               : "Cannot parse document"));
            // A refused document gives no text at all, so a caller that overlooked the result
            // would have nothing to parse.
            CHECK (text.isEmpty());
        }
    }
}

TEST_CASE ("Documents as this program writes them still load: comments, CDATA, entities, declarations",
           "[files][hostile]")
{
    FreshProcessor p;
    auto& kesmo = p.kesmo;

    // One document with several things the check has to let through: a declaration, CRLF line
    // ends, a comment before the root, attributes in either kind of quote, named and numeric
    // entities, a CDATA section that looks like a tag, and text after the root.
    const juce::String xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<!-- saved -->\r\n<bank>\r\n  <programs>"
                             "<program version='132864' name=\"a &amp; b &#233;&#x41;\" num_zones=\"0\">"
                             "<![CDATA[ <not an element> ]]><zones/></program></programs></bank>trailing";

    REQUIRE (loadBankState (kesmo, bankOf (xml)).wasOk());
    // The expected name ends in é and A, from &#233; and &#x41;. The literal is split before the A
    // because A is a hexadecimal digit: written in one piece, it would be read as part of the
    // escape before it.
    CHECK (kesmo.getProgramName (0)
           == juce::String::fromUTF8 ("a & b \xc3\xa9"
                                      "A"));
}

TEST_CASE ("Counts that multiply across a bank are bounded by what the document holds", "[files][hostile]")
{
    FreshProcessor p;
    auto& kesmo = p.kesmo;
    kesmo.programs[0].set_name ("kept");
    // Catch2 runs the test case anew for each section, so this is the level before that section's
    // load. The check at the end allows 512 MB of growth over it, far less than the counts claimed
    // below would take if the loader reserved memory for them.
    const auto peakBefore = peakMemory();

    SECTION ("programs claiming the most zones without zone elements are refused, the bank stays")
    {
        // Each program claims 16,384 zones and holds none. Over 128 programs that makes 2,097,152
        // zones claimed by a short document, so the claim has to be held against the elements
        // before zones are reserved for it.
        const auto program = "<program " + currentVersion + " num_zones=\"16384\"><zones/></program>";
        const auto xml = "<bank><programs>" + juce::String::repeatedString (program, 128) + "</programs></bank>";

        CHECK (loadBankState (kesmo, bankOf (xml)).getErrorMessage() == "Invalid sample zone index");
        CHECK (kesmo.getProgramName (0) == "kept");
    }

    SECTION ("more zone elements than one load takes")
    {
        // One element past the limit for a load, all in one program. The expected message is the
        // one for the whole document, not one about the program's own count.
        const auto zones = juce::String::repeatedString ("<zone/>", (int) Programs::maxZonesPerLoad + 1);
        const auto xml = "<bank><programs><program " + currentVersion + " num_zones=\"16384\"><zones>" + zones
                         + "</zones></program></programs></bank>";

        CHECK (loadBankState (kesmo, bankOf (xml)).getErrorMessage() == "Bank xml holds too many zones");
        CHECK (kesmo.getProgramName (0) == "kept");
    }

    SECTION ("every macro of every program claiming the most links")
    {
        // Macro elements are numbered from 1. The limit of 131,072 links is 8 times 16,384, so the
        // ninth macro with this claim already goes past it, long before the 128 programs are
        // through. None of the macros holds a link element.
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
        // Links out of order, one number given twice and one written with a leading zero. link1
        // gives 4, as the first of its number, and the later 9 is ignored; link2 gives 5. link03
        // is not taken for link 3, so the third link keeps the -1 that stands for no zone.
        const auto xml = "<program " + currentVersion
                         + " num_zones=\"0\"><zones/><macros><macro2 num_links=\"3\"><links><link2 zone_index=\"5\"/>"
                           "<link1 zone_index=\"4\"/><link1 zone_index=\"9\"/><link03 zone_index=\"8\"/></links>"
                           "</macro2></macros></program>";

        REQUIRE (loadProgramFile (kesmo, programOf (xml)).wasOk());
        // The element macro2 lands at index 1: element names count from 1, the array from 0.
        const auto& links = kesmo.programs[0].macros[1];
        REQUIRE (links.num_links == 3);
        CHECK (links.plinks[0].zone_index == 4);
        CHECK (links.plinks[1].zone_index == 5);
        CHECK (links.plinks[2].zone_index == -1);
    }

    SECTION ("a small entry that unpacks to megabytes of empty elements")
    {
        // 4,194,304 elements of 4 bytes make 16 MB of text, which packs into less than 100 KB
        // because it is one short pattern repeated. The size of the archive therefore tells
        // nothing of the size of the document, and the limit has to come from what the document's
        // programs and zones can need.
        const auto xml = "<bank>" + juce::String::repeatedString ("<a/>", 4 << 20) + "</bank>";
        const auto bomb = bankOf (xml);
        CHECK (bomb.getSize() < 100 * 1024);

        CHECK (loadBankState (kesmo, bomb).getErrorMessage()
               == "Bank xml is larger than its programs and zones can need");
        CHECK (kesmo.getProgramName (0) == "kept");
    }

    SECTION ("elements packed inside the zones they allow")
    {
        // The zone count is honest here, 100 claimed and 100 present, so the checks on counts have
        // nothing to object to. What gives the document away is the 100,000 elements inside the
        // zones, which the limit on elements per program and zone catches.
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
    // The comparison is left out in this build, which would leave the variable without a use.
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

    // The first two rows lie far outside the range on either side and come back as its ends: 0 and
    // maxRootKey for the key, 0 and 1200 for the cents. The last two lie within it, the third with
    // cents at their upper end, and must come back unchanged.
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
    // The entry goes in unpacked. The archive holds its own copy of the FLAC bytes, so the
    // sample's wave can be freed right after.
    auto archive = programOf (oneZoneProgram(), { { "program_000/zone_000.flac", flacOf (sample), 0 } });
    sample.delete_wave (true);

    // The name length of the entry's local header (the central directory stays right).
    auto* bytes = static_cast<juce::uint8*> (archive.getData());
    bool patched = false;

    for (size_t i = 0; i + 30 <= archive.getSize() && ! patched; ++i)
    {
        // A local header is 30 bytes long and the entry's name follows it. Comparing the name as
        // well picks the zone's entry: "program.xml" also begins with "program" but differs at the
        // next character.
        if (std::memcmp (bytes + i, "PK\x03\x04", 4) == 0 && std::memcmp (bytes + i + 30, "program_000", 11) == 0)
        {
            // Both fields are added to the header's position to find the entry's data, so 65,535
            // in either one puts the data past this small archive. The loop ends with the first
            // match, so the generator is reached once in a run, and the test case runs twice: once
            // for each field.
            const auto field = GENERATE (26, 28); // name length, extra field length
            bytes[i + (size_t) field] = 0xff;
            bytes[i + (size_t) field + 1] = 0xff;
            patched = true;
        }
    }

    // Without this, a header that was not found would leave the archive whole, and the check below
    // would fail with a message that says nothing of the cause.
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

        // The numbers given to withFormatField are offsets in the body of the fmt chunk: 0 is the
        // format tag, 2 the channels, 4 the rate, 12 the bytes of a frame and 14 the bits of a
        // sample. The doubles need three of them changed together, tag 3, 64 bits and 8 bytes a
        // frame, so that the header agrees with itself and only the sample type is at issue.
        const auto wav = plainWav (std::vector<float> (10, 0.5f));
        // A 64-bit float format: JUCE's WAV reader decodes no such samples.
        const auto wavDoubles = withFormatField (withFormatField (withFormatField (wav, 0, 3, 2), 14, 64, 2), 12, 8, 2);

        // The first four numbers given to aiff are channels, frames, bits and bytes of sound data;
        // the fifth, where there is one, is the marker count. Each row is wrong in one respect, so
        // that no other check can account for its refusal.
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

        // The entry is called .flac although the data are AIFF or WAV. The loader goes by the
        // content, as a WAV under this name loads in the test of samples that are not finite, so
        // the refusal comes from the header and not from the name.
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
        // Only the size of the data chunk is changed, to 2,147,483,647. The file stays at 44 bytes
        // of header and 20 frames of 2 bytes: 84.
        setChunkSize (wav, "data", 0x7fffffffu);

        REQUIRE (importSample (kesmo, zone, wav).wasOk());
        // A mono 16-bit frame takes 2 bytes, so 84 bytes cannot hold more than 42 frames. The
        // result must lie between the 20 frames written and those 42; the claim would give over a
        // billion.
        CHECK (zone.num_samples <= (int) wav.getSize() / 2);
        CHECK (zone.num_samples >= 20);
    }

    SECTION ("a metadata chunk claiming more than the file is refused")
    {
        auto wav = plainWav (std::vector<float> (20, 0.5f));
        // The chunk is appended whole and the RIFF size made right before the chunk's own size is
        // spoilt, so that size is the only thing wrong. 0x90000000 is above 2^31 and would be
        // negative if it were read as a signed 32-bit number.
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

        // At 4,096 frames a byte, the bound that the test of zones sharing one entry works with,
        // 50,000,000 frames need at least 12,208 bytes. The claim has to be refused from the
        // length of the data, before memory is taken for it.
        setFlacLength (flac, 50000000); // 200 MB of frames in a few hundred bytes

        CHECK (importSample (kesmo, zone, flac).getErrorMessage()
               == "Sample data claims more frames than its file can hold");
    }

    zone.delete_wave (true);
}

TEST_CASE ("A WAV with twenty thousand cue points imports its first 128", "[files][hostile]")
{
    FreshProcessor p;
    // Offsets from 0 to 49, over and over, so each cue lies within the 50 frames and the number of
    // cues is the only thing out of the ordinary.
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
    // The last place of the array holds the 128th cue of the file, 127 % 50 = 27. The cues kept
    // are thus the first ones, in the order of the file.
    CHECK (zone.cue_pos[127] == 127 % 50);
    zone.delete_wave (true);
}

//==================================================================================================
namespace
{
/** Rewrites the rate, channels and depth of a FLAC stream's STREAMINFO, keeping its length. */
void setFlacFormat (juce::MemoryBlock& flac, juce::uint64 rate, juce::uint64 channels, juce::uint64 bits)
{
    // The eight bytes at 18 are where STREAMINFO keeps these values: 4 bytes of stream marker, 4
    // of block header, then 10 of block and frame sizes come before them. They are read as one
    // big-endian number.
    auto* bytes = static_cast<juce::uint8*> (flac.getData());
    REQUIRE (std::memcmp (bytes, "fLaC", 4) == 0);
    juce::uint64 field = 0;

    for (int i = 0; i < 8; ++i)
        field = (field << 8) | bytes[18 + i];

    // From the top, the number holds 20 bits of rate, 3 of channels less one, 5 of bits less one
    // and 36 of length. With 44,100 Hz, 3 channels and 16 bits the fields are 44100, 2 and 15. The
    // mask keeps the old length. Nothing cuts the arguments to size, so they have to fit: a rate
    // below 2^20, 1 to 8 channels, 1 to 32 bits.
    field = (rate << 44) | ((channels - 1) << 41) | ((bits - 1) << 36) | (field & ((juce::uint64 (1) << 36) - 1));

    // Written from the last byte to the first, the low byte each time, which puts the number back
    // in big-endian order.
    for (int i = 7; i >= 0; --i, field >>= 8)
        bytes[18 + i] = (juce::uint8) (field & 0xff);
}

/** An Ogg Vorbis stream (JUCE's writer, as the program writes one) of the given frames. */
juce::MemoryBlock oggOf (int channels, int frames)
{
    // The scope below ends the writer before the block is returned. JUCE's Ogg writer finishes the
    // stream as it is destroyed, and the memory stream it owns then brings the block to its final
    // size; a block returned earlier would lack the end.
    juce::MemoryBlock block;
    {
        juce::OggVorbisAudioFormat ogg;
        std::unique_ptr<juce::AudioFormatWriter> writer (ogg.createWriterFor (
            new juce::MemoryOutputStream (block, false), 44100.0, (unsigned int) channels, 16, {}, 5));
        REQUIRE (writer != nullptr);
        juce::AudioBuffer<float> buffer (channels, frames);

        // Channel c gets a sine of 0.05 * (c + 1) radians a frame. The channels therefore differ,
        // and a test can work out a single sample: frame 30 of the second channel is 0.5 * sin
        // (3.0).
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < frames; ++i)
                buffer.setSample (c, i, 0.5f * (float) std::sin (0.05 * i * (c + 1)));

        writer->writeFromAudioSampleBuffer (buffer, 0, frames);
    }
    return block;
}

/** Sets the granule position (the frames up to its end) of the last page of an Ogg stream, with
    the page's checksum made anew. */
void setLastOggGranule (juce::MemoryBlock& ogg, juce::uint64 granule)
{
    // Works in place and changes no sizes. The last page runs to the end of the stream, so the end
    // of the block is also the end of the bytes that its checksum covers.
    auto* bytes = static_cast<juce::uint8*> (ogg.getData());
    const auto size = ogg.getSize();
    size_t page = 0;

    // Each match replaces the one before it, which leaves the start of the last page.
    for (size_t i = 0; i + 4 <= size; ++i)
        if (std::memcmp (bytes + i, "OggS", 4) == 0)
            page = i;

    // The granule position takes 8 bytes at offset 6 of the page, low byte first.
    for (int i = 0; i < 8; ++i)
        bytes[page + 6 + (size_t) i] = (juce::uint8) (granule >> (8 * i));

    // The checksum at offset 22 is computed over the page with its own field at zero, so the old
    // value has to be cleared before the loop below.
    std::memset (bytes + page + 22, 0, 4);
    juce::uint32 crc = 0;

    // The Ogg checksum: polynomial 0x04c11db7, started at 0, high bit first and without a final
    // inversion. The usual CRC-32 of zip files starts and ends differently, so a ready-made
    // function for that one would give a value the Ogg reader rejects, and the page would be
    // dropped instead of believed.
    for (size_t i = page; i < size; ++i)
    {
        crc ^= (juce::uint32) bytes[i] << 24;

        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80000000u) != 0 ? (crc << 1) ^ 0x04c11db7u : crc << 1;
    }

    for (int i = 0; i < 4; ++i)
        bytes[page + 22 + (size_t) i] = (juce::uint8) (crc >> (8 * i));
}

/** A 16-bit WAVE_FORMAT_EXTENSIBLE file of that many channels, no speaker mask, 4 frames. */
juce::MemoryBlock extensibleWav (int channels)
{
    return toBlock (
        [channels] (juce::OutputStream& out)
        {
            const int frames = 4, dataBytes = frames * channels * 2;
            out.write ("RIFF", 4);
            // Counts what follows this field: "WAVE" (4), the fmt chunk with its header (8 + 40),
            // the header of the data chunk (8) and the data. With 129 channels the data are 4 *
            // 129 * 2 = 1,032 bytes and the field is 1,092.
            out.writeInt (4 + 48 + 8 + dataBytes);
            out.write ("WAVEfmt ", 8);
            out.writeInt (40);
            out.writeShort ((short) 0xfffe);
            out.writeShort ((short) channels);
            out.writeInt (44100);
            out.writeInt (44100 * channels * 2);
            out.writeShort ((short) (channels * 2));
            out.writeShort (16);
            // 22 bytes of extension follow: the valid bits (2), the speaker mask (4) and the
            // format identifier (16). With the 16 bytes of the plain format and this 2-byte count
            // they make up the 40 bytes of the chunk.
            out.writeShort (22);
            out.writeShort (16);
            out.writeInt (0);
            out.write ("\x01\x00\x00\x00\x00\x00\x10\x00\x80\x00\x00\xaa\x00\x38\x9b\x71", 16);
            out.write ("data", 4);
            out.writeInt (dataBytes);
            out.writeRepeatedByte (0x11, (size_t) dataBytes);
        });
}

/** Imports the sample data, loads it as a program's zone entry and opens it as the preview and
    the chooser do; the three failures (empty when it loaded or opened). */
struct ThreeReads
{
    // `import` and `entry` are empty when the data loaded. `reader` holds "opened" when a reader
    // was given and otherwise the reason for its refusal, so a test compares it with "opened" and
    // not with an empty string.
    juce::String import, entry, reader;
};

ThreeReads readEveryWay (Kesmo& kesmo, const juce::MemoryBlock& data, const juce::String& fileName)
{
    ThreeReads r;
    KESMO_ZONE zone;
    zone.init();
    r.import = importSample (kesmo, zone, data).getErrorMessage();
    zone.delete_wave (true);

    r.entry = loadProgramFile (kesmo, programOf (oneZoneProgram(), { { "program_000/zone_000.flac", data, 0 } }))
                  .getErrorMessage();

    const auto file = newFolder ("every-way").getChildFile (fileName);
    REQUIRE (file.replaceWithData (data.getData(), data.getSize()));
    auto refusal = juce::Result::ok();
    // Covers the opening and the read below up to the end of the function; the import and the
    // entry have watchdogs of their own inside their helpers. Opening alone would not be enough,
    // since a seek that hangs does so in the read.
    const Watchdog watchdog ("a reader");
    auto reader = kesmo.openSampleFileForReading (file, refusal);

    // Read as the preview's read-ahead does, from a position, when a reader was given.
    if (reader != nullptr)
    {
        // Takes at most 8 channels and 512 frames from the middle of the stream, but not beyond
        // frame 9,000: a stream of 20,000 frames is read from 9,000, one of 3,000 from 1,500. A
        // start other than 0 makes the reader seek. The result of the read is not looked at; what
        // counts is that it returns.
        juce::AudioBuffer<float> block ((int) std::min (reader->numChannels, 8u), 512);
        reader->read (&block, 0, 512, std::min<juce::int64> (reader->lengthInSamples / 2, 9000), true, true);
        r.reader = "opened";
    }
    else
    {
        r.reader = refusal.getErrorMessage();
    }

    return r;
}
} // namespace

TEST_CASE ("A FLAC stream whose frames disagree with its header is refused by import, entries and readers",
           "[files][hostile]")
{
    FreshProcessor p;
    KESMO_ZONE sample;
    sample.init();
    fillWave (sample, 2, 20000, 59);
    const auto flac = flacOf (sample);
    sample.delete_wave (true);

    struct Case
    {
        const char* what;
        juce::uint64 rate, channels, bits;
    };

    // The frames hold 2 channels of 16 bits at 44.1 kHz. JUCE's reader copies the header's
    // channel count from every frame: with 3 it read a third channel that the frames do not have.
    const auto c = GENERATE (values<Case> ({
        { "3 channels in the header", 44100, 3, 16 },
        { "1 channel in the header", 44100, 1, 16 },
        { "48 kHz in the header", 48000, 2, 16 },
        { "24 bits in the header", 44100, 2, 24 },
    }));
    CAPTURE (c.what);

    auto patched = flac;
    // Changes the stream's header alone. Each FLAC frame has a header of its own that still gives
    // the values as written, and that is where the two come to disagree.
    setFlacFormat (patched, c.rate, c.channels, c.bits);
    const auto refused = juce::String ("Sample data has frames that disagree with its header");
    const auto r = readEveryWay (p.kesmo, patched, "sample.flac");
    CHECK (r.import == refused);
    CHECK (r.entry == refused);
    CHECK (r.reader == refused);

    // The stream as written reads every way.
    const auto intact = readEveryWay (p.kesmo, flac, "intact.flac");
    CHECK (intact.import.isEmpty());
    CHECK (intact.entry.isEmpty());
    CHECK (intact.reader == "opened");
}

namespace
{
/** The preview of the file as processBlock mixes it in a fresh processor: whether it started, and
    the first 4096 frames of the output, once the read-ahead has them. */
std::pair<bool, juce::AudioBuffer<float>> previewOutput (const juce::File& file)
{
    TestRender::Engine engine;
    auto& kesmo = engine.processor();
    kesmo.setPrelistenEnabled (true);
    kesmo.setPrelistenVolume (1.0f);
    kesmo.setPrelistenOutputBus (0);
    kesmo.startSamplePrelistening (file);
    // A file that is refused leaves no preview source, which is how the caller tells a refusal
    // from a preview that plays.
    const bool started = kesmo.previewSource != nullptr;

    if (started)
    {
        // The read-ahead fills on a thread of its own and plays silence for what it does not have
        // yet. Waiting, for 20 seconds at most, keeps the output from depending on that thread's
        // timing. The buffer only says how many frames are wanted; nothing is written to it.
        juce::AudioBuffer<float> wanted (2, 4096);
        kesmo.previewReadAhead->waitForNextAudioBlockReady (juce::AudioSourceChannelInfo (wanted), 20000);
    }

    // Rendered even when no preview started: the output of a refused file must be silent, and the
    // caller checks that.
    auto out = engine.render (4096);
    kesmo.stopSamplePrelistening();
    return { started, out };
}
} // namespace

TEST_CASE ("Vorbis setup headers with more codebook entries than any encoder writes are refused by every reader",
           "[files][hostile]")
{
    FreshProcessor p;
    auto& kesmo = p.kesmo;

    struct Case
    {
        // The rows enclose two limits. One codebook may have 32,768 entries but not 65,536. Small
        // codebooks can still be too much together: twelve streams with three extra ones of 32,768
        // entries make 1,179,648 extra entries, and are refused. Entries are not the whole measure
        // either: 255 entries in 65,535 dimensions stand for 16,711,425 values in each codebook.
        const char* what;
        int frames;
        int books; // added, or (inAll) in the setup header with its own
        bool inAll;
        int entries, dimensions;
        // `links` is the number of chained streams that carry the extra codebooks,
        // `plainLinksFirst` the number of streams as written that come before them. With 1 and 2,
        // the first two streams are in order and only the third is not, so a check of the first
        // stream alone would let the file through.
        int links, plainLinksFirst;
        bool loads;
    };

    // libvorbis's encoder writes at most 6,561 entries in a codebook and 19,413 in all; its
    // decoder reserves 12 bytes of stack per entry of a codebook and expands every value of a
    // lattice to a float, and libvorbisfile keeps a byte per entry of every chained stream's
    // codebooks while the file is open.
    const auto c = GENERATE (values<Case> ({
        { "an extra codebook of no entries", 20000, 1, false, 0, 1, 1, 0, true },
        { "an extra codebook of 32,768 entries", 20000, 1, false, 32768, 1, 1, 0, true },
        { "an extra codebook of 65,536 entries", 20000, 1, false, 65536, 1, 1, 0, false },
        { "an extra codebook of 1,048,575 entries", 20000, 1, false, 1048575, 1, 1, 0, false },
        { "an extra codebook of 8,388,607 entries", 20000, 1, false, 8388607, 1, 1, 0, false },
        { "255 codebooks, the extra ones of 8,388,607 entries", 20000, 255, true, 8388607, 1, 1, 0, false },
        { "255 codebooks, the extra ones of 32,768 entries", 20000, 255, true, 32768, 1, 1, 0, false },
        { "255 codebooks of 255 entries in 65,535 dimensions", 20000, 255, true, 255, 65535, 1, 0, false },
        { "three chained streams of 255 codebooks", 20000, 255, true, 8388607, 1, 3, 0, false },
        { "a chain whose third stream has 255 codebooks", 20000, 255, true, 8388607, 1, 1, 2, false },
        { "three chained streams as written", 20000, 0, false, 0, 1, 3, 0, true },
        { "twelve chained streams of 64 frames as written", 64, 0, false, 0, 1, 12, 0, true },
        { "twelve chained streams of 64 frames with three extra codebooks of 32,768 entries each",
          64,
          3,
          false,
          32768,
          1,
          12,
          0,
          false },
    }));
    CAPTURE (c.what);

    const auto ogg = TestOggDamage::writtenOgg (c.frames, 3);
    // The number of codebooks that the encoder wrote itself. Rows that give a total take it off:
    // with 255 in all, 255 - own are added. The header stores the count in 8 bits as one less, so
    // a total of 255 is near the most it can state.
    const int own = TestOggCodebooks::codebooksOf (ogg);
    REQUIRE (own > 1);
    auto data = TestOggCodebooks::rewritten (ogg, {}, c.plainLinksFirst);
    const auto extra = TestOggCodebooks::rewritten (
        ogg, { c.inAll ? c.books - own : c.books, c.entries, c.dimensions }, c.links, c.plainLinksFirst);
    data.append (extra.getData(), extra.getSize());
    // The same number of streams as in `data`, with no extra codebooks in them. Unused codebooks
    // must not change the sound, so a file that is accepted has to decode to what this one does.
    const auto plain = TestOggCodebooks::rewritten (ogg, {}, c.plainLinksFirst + c.links);
    REQUIRE (data.getSize() > 0);
    const auto folder = newFolder ("codebooks");
    const auto file = folder.getChildFile ("sample.ogg");
    const auto written = folder.getChildFile ("written.ogg");
    REQUIRE (file.replaceWithData (data.getData(), data.getSize()));
    REQUIRE (written.replaceWithData (plain.getData(), plain.getSize()));

    // What every reader gives of the same streams without the extra codebooks.
    KESMO_ZONE reference;
    reference.init();
    REQUIRE (importSample (kesmo, reference, plain).wasOk());
    const auto writtenPreview = previewOutput (written).second;
    // The preview of the accepted file is compared with this one byte for byte. If this were
    // silent, a preview that gave nothing would pass the comparison.
    REQUIRE (writtenPreview.getMagnitude (0, 0, 4096) > 0.1f);

    // A program in place, which a refused load leaves as it was.
    buildProgram (kesmo.programs[0], 2, 31);
    KESMO_PROGRAM kept;
    kept.copy_from (&kesmo.programs[0]);
    const std::vector<std::tuple<juce::String, juce::MemoryBlock, int>> entry {
        { "program_000/zone_000.flac", data, 0 }
    };
    // The bank's first program looks for its zone under the same entry name as a program file
    // does, so one list of entries serves both archives.
    const auto bank = bankOf ("<bank><programs>" + oneZoneProgram() + "</programs></bank>", entry);

    KESMO_ZONE zone;
    zone.init();
    const auto imported = importSample (kesmo, zone, data);

    auto refusal = juce::Result::ok();
    auto reader = kesmo.openSampleFileForReading (file, refusal);
    juce::AudioBuffer<float> read;

    if (reader != nullptr)
    {
        const Watchdog watchdog ("a reader");
        read.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
        REQUIRE (reader->read (&read, 0, read.getNumSamples(), 0, true, true));
    }

    const auto [previewed, preview] = previewOutput (file);

    // The program's entry, the bank's entry, and the bank as a host restores it from a project.
    struct Load
    {
        const char* what;
        std::function<juce::Result()> load;
        // False where the way of loading returns no result, as when a host restores state. The
        // function then gives ok whatever happened, and only the program that is in place
        // afterwards shows whether the data were taken or refused.
        bool saysWhy;
    };

    const Load loads[] = {
        { "program file", [&] { return loadProgramFile (kesmo, programOf (oneZoneProgram(), entry)); }, true },
        { "bank file", [&] { return loadBankState (kesmo, bank); }, true },
        { "bank state",
          [&]
          {
              // This way does not go through loadBankState, so it needs a watchdog of its own.
              const Watchdog watchdog ("a bank state");
              kesmo.setStateInformation (bank.getData(), (int) bank.getSize());
              return juce::Result::ok();
          },
          false },
    };

    if (c.loads)
    {
        CHECK (imported.wasOk());
        CHECK (sameWave (zone, reference));

        // The reader's length is what the pages claim, which a decode may fall short of.
        REQUIRE (reader != nullptr);
        REQUIRE (read.getNumSamples() >= reference.num_samples);

        // A zone's wave has guardSamples frames ahead of its first one, so frame 0 is at that
        // offset, while the reader's buffer starts with frame 0. The bytes are compared, not
        // values within a tolerance, because both come from the same decoder.
        for (int ch = 0; ch < reference.num_channels; ++ch)
            CHECK (std::memcmp (read.getReadPointer (ch),
                                reference.ppwavedata[ch] + KESMO_ZONE::guardSamples,
                                (size_t) reference.num_samples * sizeof (float))
                   == 0);

        CHECK (previewed);

        for (int ch = 0; ch < 2; ++ch)
            CHECK (std::memcmp (preview.getReadPointer (ch), writtenPreview.getReadPointer (ch), 4096 * sizeof (float))
                   == 0);

        for (const auto& way : loads)
        {
            CAPTURE (way.what);
            CHECK (way.load().wasOk());
            CHECK (sameWave (kesmo.programs[0].pzones[0], reference));
            // Puts another program in place before the next way of loading. Otherwise the sample
            // left by this way would satisfy the next comparison even if that load did nothing,
            // and the bank state reports no failure of its own.
            buildProgram (kesmo.programs[0], 2, 31);
        }
    }
    else
    {
        // The three ways word the refusal differently: "stream" for an import, "file" for a reader
        // and "data" for an archive's entry.
        CHECK (imported.getErrorMessage() == "Cannot read sample stream");
        CHECK (zone.ppwavedata == nullptr);
        CHECK (reader == nullptr);
        CHECK (refusal.getErrorMessage() == "Cannot read sample file");
        CHECK_FALSE (previewed);
        CHECK (preview.getMagnitude (0, 4096) == 0.0f);

        for (const auto& way : loads)
        {
            CAPTURE (way.what);
            const auto result = way.load();

            if (way.saysWhy)
                CHECK (result.getErrorMessage() == "Cannot read sample data");

            // The program is not rebuilt between the ways: a refused load has to leave it as it
            // was, so a change made by an earlier way would show here as well.
            CHECK (samePrograms (kesmo.programs[0], kept));
        }
    }

    zone.delete_wave (true);
    reference.delete_wave (true);
}

TEST_CASE ("Ogg Vorbis files of every encoder quality, rate and channel count pass the codebook check",
           "[files][hostile]")
{
    FreshProcessor p;
    const auto folder = newFolder ("qualities");

    // 3 channel counts, 4 rates and 11 qualities make 132 files. The encoder chooses its codebooks
    // by these settings, so a limit set too low for one of them shows here as a file of the
    // program's own kind being refused.
    for (const int channels : { 1, 2, 6 })
        for (const double rate : { 22050.0, 44100.0, 48000.0, 96000.0 })
            for (int quality = 0; quality <= 10; ++quality)
            {
                CAPTURE (channels, rate, quality);
                juce::MemoryBlock data;
                {
#if KESMO_TEST_ASAN
                    // libvorbisenc's set-up for 5.1 channels (6 at 44.1 and 48 kHz) loses 2,848
                    // bytes an encoder.
                    const __lsan::ScopedDisabler encoderLeaks;
#endif
                    juce::OggVorbisAudioFormat ogg;
                    std::unique_ptr<juce::AudioFormatWriter> writer (ogg.createWriterFor (
                        new juce::MemoryOutputStream (data, false), rate, (unsigned int) channels, 16, {}, quality));
                    REQUIRE (writer != nullptr);
                    juce::AudioBuffer<float> buffer (channels, 4096);

                    for (int ch = 0; ch < channels; ++ch)
                        for (int i = 0; i < 4096; ++i)
                            buffer.setSample (ch, i, 0.5f * (float) std::sin (0.01 * i * (ch + 1)));

                    writer->writeFromAudioSampleBuffer (buffer, 0, 4096);
                }

                KESMO_ZONE zone;
                zone.init();
                CHECK (importSample (p.kesmo, zone, data).wasOk());
                // At least the frames written; the decoder may give a few more, since Vorbis codes
                // whole blocks.
                CHECK (zone.num_samples >= 4096);
                zone.delete_wave (true);

                // Named by quality only, so a file is overwritten by that of the next rate or
                // channel count. It is opened just after it is written, so none is needed later.
                const auto file = folder.getChildFile ("q" + juce::String (quality) + ".ogg");
                REQUIRE (file.replaceWithData (data.getData(), data.getSize()));
                auto refusal = juce::Result::ok();
                CHECK (p.kesmo.openSampleFileForReading (file, refusal) != nullptr);
            }
}

TEST_CASE ("A chunk that ends past the file without its pad byte is refused, not read for ever", "[files][hostile]")
{
    FreshProcessor p;

    // 61 bytes: two 16-bit frames, then a LIST chunk of 5 bytes ("adtl" and one byte) that ends the
    // file without its pad byte. JUCE's WAV reader walks the adtl sub-chunks up to the padded end,
    // one byte past the file, and never gets there.
    auto wav = pcmWav (1, { 0x2000, -0x2000 });
    // Appends to the block: the second argument keeps what is there, and the temporary stream
    // brings the block to its size when the statement ends. The 13 bytes are the name, the size,
    // "adtl" and one more. The literal is split before "adtl" because a is a hexadecimal digit and
    // would join the escape before it.
    juce::MemoryOutputStream (wav, true).write ("LIST\x05\x00\x00\x00"
                                                "adtl\x01",
                                                13);
    fixRiffSize (wav);
    REQUIRE (wav.getSize() == 61);

    const auto refused = juce::String ("Sample data has an invalid header");
    const auto r = readEveryWay (p.kesmo, wav, "sample.wav");
    CHECK (r.import == refused);
    CHECK (r.entry == refused);
    CHECK (r.reader == refused);

    // With its pad byte the chunk is whole, and the file reads.
    juce::MemoryOutputStream (wav, true).writeByte (0);
    fixRiffSize (wav);
    KESMO_ZONE zone;
    zone.init();
    REQUIRE (importSample (p.kesmo, zone, wav).wasOk());
    CHECK (zone.num_samples == 2);
    zone.delete_wave (true);

    // Another odd-sized last chunk without its pad byte, as some writers leave it, still reads.
    auto tagged = pcmWav (1, { 0x2000, -0x2000 });
    // A chunk of 3 bytes, again odd and without its pad byte, in a file of 59 bytes. The missing
    // byte alone is thus no reason to refuse a file.
    juce::MemoryOutputStream (tagged, true)
        .write ("id3 \x03\x00\x00\x00"
                "ID3",
                11);
    fixRiffSize (tagged);
    REQUIRE (importSample (p.kesmo, zone, tagged).wasOk());
    CHECK (zone.num_samples == 2);
    zone.delete_wave (true);
}

TEST_CASE ("A compressed stream loads the frames it holds, whatever its header claims", "[files][hostile]")
{
    FreshProcessor p;
    KESMO_ZONE sample;
    sample.init();
    fillWave (sample, 2, 3000, 7);
    const auto flac = flacOf (sample);
    const auto ogg = oggOf (2, 3000);

    struct Case
    {
        const char* what;
        juce::MemoryBlock data;
        bool isFlac;
    };

    // Gives back a changed copy, so each row starts from the same intact stream.
    auto flacClaiming = [&flac] (juce::uint64 frames)
    {
        auto data = flac;
        setFlacLength (data, frames);
        return data;
    };

    auto oggClaiming = [&ogg] (juce::uint64 frames)
    {
        auto data = ogg;
        setLastOggGranule (data, frames);
        return data;
    };

    // Within what the bytes could hold: import used to allocate the claim and fill it with silence.
    const auto manyFrames = 4000 * (juce::uint64) flac.getSize();
    const auto c = GENERATE_COPY (values<Case> ({
        { "FLAC claiming 4000 frames a byte", flacClaiming (manyFrames), true },
        { "FLAC claiming fewer frames", flacClaiming (1000), true },
        { "FLAC of unknown length", flacClaiming (0), true },
        { "Ogg Vorbis claiming 2000 frames a byte", oggClaiming (2000 * (juce::uint64) ogg.getSize()), false },
        { "Ogg Vorbis as written", ogg, false },
    }));
    CAPTURE (c.what);

    KESMO_ZONE zone;
    zone.init();
    REQUIRE (importSample (p.kesmo, zone, c.data).wasOk());
    CHECK (zone.num_channels == 2);

    if (c.isFlac)
    {
        // The whole sample, whichever length was claimed: 3,000 frames come back when the header
        // says 1,000, when it says nothing and when it says 4,000 frames for each byte. A claim
        // that is too low must not cut the wave, nor one that is too high pad it.
        CHECK (sameWave (zone, sample));
    }
    else
    {
        // Vorbis gives back the frames written, perhaps with a block's padding, and a sine.
        CHECK (zone.num_samples >= 3000);
        CHECK (zone.num_samples <= 3000 + 2048);
        // Frame 30 of the second channel, which oggOf wrote as 0.5 * sin (0.05 * 30 * 2). Vorbis
        // does not return samples exactly, hence the tolerance. The check also catches a wave of
        // the right length that holds silence or has its channels mixed up.
        CHECK (std::abs (zone.ppwavedata[1][KESMO_ZONE::guardSamples + 30] - 0.5f * (float) std::sin (3.0)) < 0.05f);
    }

    // The same from a bank's or program's entry.
    REQUIRE (loadProgramFile (p.kesmo, programOf (oneZoneProgram(), { { "program_000/zone_000.flac", c.data, 0 } }))
                 .wasOk());
    // The zone's element in the document says 100 frames, so equality here also shows that the
    // length comes from the decoded data and not from the document.
    CHECK (p.kesmo.programs[0].pzones[0].num_samples == zone.num_samples);

    zone.delete_wave (true);
    sample.delete_wave (true);
}

TEST_CASE ("A FLAC stream without its length loads as with it, in a few allocations, also in a small budget",
           "[files][hostile]")
{
    FreshProcessor p;

    struct Case
    {
        const char* what;
        bool silent;
        double budgetInWaves; // 0: the machine's budget
        bool fits;
    };

    // Noise takes a few bytes a frame, so the first guess of a stream without its length (16 frames
    // a byte) is far more than it needs; silence takes a few bytes a block, far less.
    const auto c = GENERATE (values<Case> ({
        { "noise, the machine's budget", false, 0.0, true },
        { "noise, a budget of 2.5 waves", false, 2.5, true },
        { "noise, a budget of 1.2 waves", false, 1.2, true },
        { "noise, a budget of 0.9 waves", false, 0.9, false },
        { "silence, the machine's budget", true, 0.0, true },
        { "silence, a budget of 1.8 waves", true, 1.8, true },
    }));
    CAPTURE (c.what);

    // 524,288 frames, enough for the wave of just over 4 MB to outweigh the small allocations
    // around it and for a wrong guess of the length to show against the budgets.
    constexpr int frames = 1 << 19;
    KESMO_ZONE sample;
    sample.init();

    if (c.silent)
        sample.alloc_wave (2, frames, true);
    else
        fillWave (sample, 2, frames, 5);

    auto withLength = flacOf (sample);
    auto withoutLength = withLength;
    setFlacLength (withoutLength, 0);
    // The size of the finished wave: two channels of floats with guard frames at either end. The
    // budgets are multiples of it, so 2.5 leaves room for the wave and a larger one beside it, 1.2
    // barely for the wave itself, and 0.9 not even for that, whether the length is known or not.
    const auto waveBytes = 2 * (juce::int64) (frames + 2 * KESMO_ZONE::guardSamples) * (juce::int64) sizeof (float);

    for (const auto* data : { &withLength, &withoutLength })
    {
        const bool lengthKnown = data == &withLength;
        CAPTURE (lengthKnown);
        // Set anew for each of the two streams. loadSample gets its address and may draw on it, so
        // the second stream must not start with what the first one left.
        auto budget =
            c.budgetInWaves > 0 ? (juce::int64) (c.budgetInWaves * (double) waveBytes) : Programs::sampleMemoryBudget();
        KESMO_ZONE zone;
        zone.init();
        // The counter covers all imports of the process, so only the difference over this load
        // means anything.
        const auto allocationsBefore = Programs::growingWaveAllocations();
        const Watchdog watchdog ("a sample import");
        const auto loaded = p.kesmo.loadSample (
            &zone, std::make_unique<juce::MemoryInputStream> (*data, false), false, -1, -1, {}, &budget);
        const auto allocations = Programs::growingWaveAllocations() - allocationsBefore;

        if (c.fits)
        {
            REQUIRE (loaded.wasOk());
            CHECK (sameWave (zone, sample));

            // A known length within the first guess is one allocation. Beyond it (silence), or
            // unknown, the wave takes the guess, its doublings within the budget and a trim to the
            // frames at the end: never one allocation for each block.
            if (lengthKnown && ! c.silent)
                CHECK (allocations == 1);
            else
                CHECK (allocations <= 6);
        }
        else
        {
            CHECK (loaded.getErrorMessage() == "Not enough memory for sample data");
            // A load that runs out of budget partway must not leave a zone that claims the frames
            // it had decoded by then.
            CHECK (zone.num_samples == 0);
        }

        zone.delete_wave (true);
    }

    sample.delete_wave (true);
}

namespace
{
/** A mono 16-bit FLAC stream of silence in blocks of 32768 frames (beyond the streamable subset),
    with its length in the header: some 2,400 frames a byte. */
juce::MemoryBlock silentFlac (int frames)
{
    juce::MemoryBlock block;
    auto* encoder = FLAC__stream_encoder_new();
    REQUIRE (encoder != nullptr);
    FLAC__stream_encoder_set_channels (encoder, 1);
    FLAC__stream_encoder_set_bits_per_sample (encoder, 16);
    FLAC__stream_encoder_set_sample_rate (encoder, 44100);
    // Blocks of 32,768 frames are outside the streamable subset, and libFLAC refuses to start an
    // encoder with such a block size while the restriction is on. This, like the other settings,
    // has to be made before the stream is initialised.
    FLAC__stream_encoder_set_streamable_subset (encoder, false);
    FLAC__stream_encoder_set_blocksize (encoder, 32768);
    // This is what puts the length into the header. The encoder gets no seek callback below, so it
    // cannot go back at the end to fill in the count it has reached.
    FLAC__stream_encoder_set_total_samples_estimate (encoder, (FLAC__uint64) frames);

    // Captures nothing, since libFLAC takes a plain function pointer. The block comes in through
    // the last parameter, the client data given when the stream is initialised.
    auto write =
        [] (const FLAC__StreamEncoder*, const FLAC__byte bytes[], size_t size, uint32_t, uint32_t, void* target)
    {
        static_cast<juce::MemoryBlock*> (target)->append (bytes, size);
        return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
    };

    REQUIRE (FLAC__stream_encoder_init_stream (encoder, write, nullptr, nullptr, nullptr, &block)
             == FLAC__STREAM_ENCODER_INIT_STATUS_OK);
    const std::vector<FLAC__int32> zeros (65536, 0);

    // Fed in pieces of at most 65,536 frames from one buffer of zeros; the last piece is what is
    // left. 2^21 frames take 32 calls.
    for (int done = 0; done < frames; done += 65536)
        FLAC__stream_encoder_process_interleaved (encoder, zeros.data(), (unsigned) std::min (65536, frames - done));

    // Finishing writes the last block through the callback, so it has to come before the encoder
    // is deleted and while `block` is still there to take the bytes.
    FLAC__stream_encoder_finish (encoder);
    FLAC__stream_encoder_delete (encoder);
    return block;
}

/** Points the central directory's records of the other entries at the data of the entry `shared`
    (its local header, method, checksum and sizes), as a crafted archive can. */
void shareEntryData (juce::MemoryBlock& zip, const juce::String& shared, const juce::StringArray& others)
{
    auto* bytes = static_cast<juce::uint8*> (zip.getData());
    const auto size = zip.getSize();

    // Finds an entry's record in the central directory by its signature and name. A record has 46
    // fixed bytes with the length of the name at 28, low byte first, and the name follows them.
    // Returns null when no record has the name, which the callers require not to happen.
    auto recordOf = [&] (const juce::String& name) -> juce::uint8*
    {
        for (size_t i = 0; i + 46 <= size; ++i)
        {
            if (std::memcmp (bytes + i, "PK\x01\x02", 4) != 0)
                continue;

            const auto length = (size_t) (bytes[i + 28] | (bytes[i + 29] << 8));

            if (i + 46 + length <= size
                && juce::String::fromUTF8 (reinterpret_cast<const char*> (bytes + i + 46), (int) length) == name)
                return bytes + i;
        }

        return nullptr;
    };

    const auto* source = recordOf (shared);
    REQUIRE (source != nullptr);

    for (const auto& name : others)
    {
        auto* record = recordOf (name);
        REQUIRE (record != nullptr);
        // Copies the method (2 bytes at 10), then the checksum and both sizes (12 bytes at 16),
        // then the position of the local header (4 bytes at 42). The names stay as they were, so
        // the archive still lists separate entries. The sizes and the checksum have to go along
        // with the position, or the shared data would not match the record.
        std::memcpy (record + 10, source + 10, 2);
        std::memcpy (record + 16, source + 16, 12);
        std::memcpy (record + 42, source + 42, 4);
    }
}
} // namespace

TEST_CASE ("Zones sharing one entry decode no more frames than the whole archive allows", "[files][hostile]")
{
    FreshProcessor p;
    auto& kesmo = p.kesmo;
    buildProgram (kesmo.programs[0], 2, 17);
    kesmo.programs[0].set_name ("kept");
    // Compared with the program after the refused loads; the name alone would not show a zone that
    // had been replaced.
    KESMO_PROGRAM kept;
    kept.copy_from (&kesmo.programs[0]);

    struct Way
    {
        const char* what;
        // `bank` chooses a bank or a program, `state` the way a host restores it instead of a load
        // from a stream. Restoring returns no result, so those ways are judged by the programs
        // they leave.
        bool bank, state;
    };

    const auto way = GENERATE (values<Way> ({
        { "bank file", true, false },
        { "bank state", true, true },
        { "program file", false, false },
        { "program state", false, true },
    }));
    CAPTURE (way.what);

    // 2 M frames in 1 KB: within the bound of one entry (4,096 frames a byte).
    constexpr int frames = 1 << 21;
    const auto silence = silentFlac (frames);
    // 2,097,152 / 4,096 = 512 bytes is the least that an entry of this many frames may have. The
    // stream must have that many, or a single zone would already be refused and the test would
    // show nothing about sharing.
    REQUIRE (frames / 4096 <= (int) silence.getSize());

    auto archiveOf = [&] (int zones)
    {
        std::vector<std::tuple<juce::String, juce::MemoryBlock, int>> entries {
            { "program_000/zone_000.flac", silence, 0 }
        };
        juce::StringArray others;

        for (int k = 1; k < zones; ++k)
        {
            others.add (Programs::getZoneFilename (0, k, "flac"));
            // An empty entry, there only to get a record under the zone's name. shareEntryData
            // then points that record at the data of the first entry.
            entries.emplace_back (others[k - 1], juce::MemoryBlock(), 0);
        }

        auto archive = way.bank ? bankOf ("<bank><programs>" + programWithZones (zones) + "</programs></bank>", entries)
                                : programOf (programWithZones (zones), entries);
        shareEntryData (archive, "program_000/zone_000.flac", others);
        return archive;
    };

    auto load = [&] (const juce::MemoryBlock& archive)
    {
        const Watchdog watchdog (way.what);

        // The two calls that restore state return nothing and fall through to the ok at the end;
        // the other two return their own result.
        if (way.state && way.bank)
            kesmo.setStateInformation (archive.getData(), (int) archive.getSize());
        else if (way.state)
            kesmo.setCurrentProgramStateInformation (archive.getData(), (int) archive.getSize());
        else if (way.bank)
            return kesmo.loadBankFromStream (std::make_unique<juce::MemoryInputStream> (archive, false), true, nullptr);
        else
            return kesmo.loadProgramFromStream (0, std::make_unique<juce::MemoryInputStream> (archive, false), nullptr);

        return juce::Result::ok();
    };

    SECTION ("sixteen zones are refused once the archive's frames are spent; the bank stays")
    {
        const auto archive = archiveOf (16);
        // Sixteen zones decode 33,554,432 frames, so the archive has to be smaller than 8,192
        // bytes for the bound on the whole archive to be passed. Each zone for itself is within
        // the bound of its entry.
        REQUIRE (16 * (juce::int64) frames > 4096 * (juce::int64) archive.getSize());

        const auto result = load (archive);

        if (! way.state)
            CHECK (result.getErrorMessage() == "Not enough memory for sample data");

        CHECK (samePrograms (kesmo.programs[0], kept));
    }

    SECTION ("one zone naming the entry loads it")
    {
        const auto archive = archiveOf (1);
        REQUIRE (load (archive).wasOk());
        // For the two ways that restore state the check above proves nothing, as they give ok in
        // any case. These two show that the zone did load, with the 2,097,152 frames of the stream
        // and not the 100 of its element.
        CHECK (kesmo.programs[0].num_zones == 1);
        CHECK (kesmo.programs[0].pzones[0].num_samples == frames);
    }
}

TEST_CASE ("Samples that are not finite numbers import as 0, are counted in the log, and a note on them stays finite",
           "[files][hostile]")
{
    TestRender::Engine engine;
    auto& kesmo = engine.processor();

    // A 32-bit float WAV of a sine in two channels, written bit for bit: a quiet NaN, a signalling
    // NaN, +Inf and -Inf in each channel.
    constexpr int frames = 2000;
    const juce::uint32 nonFinite[] = { 0x7fc00000u, 0x7fa00000u, 0x7f800000u, 0xff800000u };
    // Kept as bit patterns and written as integers. Handling a signalling NaN as a float can turn
    // it into a quiet one on some machines, and the file would no longer hold the value that is to
    // be tested.
    std::vector<juce::uint32> samples ((size_t) frames * 2);

    for (int i = 0; i < frames; ++i)
    {
        for (int c = 0; c < 2; ++c)
        {
            const auto value = 0.5f * (float) std::sin (0.0627 * i * (c + 1));
            std::memcpy (&samples[(size_t) (i * 2 + c)], &value, 4);
        }
    }

    for (int k = 0; k < 4; ++k)
    {
        // Frames 100 to 103 of the first channel get the four values in order, frames 300 to 303
        // of the second in reverse: 8 in all, the number the log has to name. Frame 101 of the
        // first channel is therefore the signalling NaN and frame 303 of the second the quiet one,
        // which are checked below.
        samples[(size_t) (100 + k) * 2] = nonFinite[k];
        samples[(size_t) (300 + k) * 2 + 1] = nonFinite[3 - k];
    }

    const auto wav = toBlock (
        [&] (juce::OutputStream& out)
        {
            writeWavHead (out, 3, 2, 32, (int) samples.size() * 4);

            for (auto bits : samples)
                out.writeInt ((int) bits);
        });

    // Goes through the guard frames on both sides as well, since they are part of the wave that a
    // voice can read.
    auto allFinite = [] (const KESMO_ZONE& zone)
    {
        for (int c = 0; c < zone.num_channels; ++c)
            for (int i = 0; i < zone.num_samples + 2 * KESMO_ZONE::guardSamples; ++i)
                if (! std::isfinite (zone.ppwavedata[c][i]))
                    return false;

        return true;
    };

    const bool logging = KesmoDebug::isLogEnabled();
    KesmoDebug::setLogEnabled (true);
    // The log is shared by the whole run; only what is written after this point is searched.
    const auto logStart = TestHome::logSize();

    auto& zone = TestRender::addZone (engine.program(), { { 0.0f } });
    REQUIRE (
        kesmo.loadSample (&zone, std::make_unique<juce::MemoryInputStream> (wav, false), false, -1, -1, {}).wasOk());
    Programs::normaliseLoopAndCues (zone);
    REQUIRE (zone.num_channels == 2);
    REQUIRE (zone.num_samples == frames);
    CHECK (allFinite (zone));
    CHECK (zone.ppwavedata[0][KESMO_ZONE::guardSamples + 101] == 0.0f);
    CHECK (zone.ppwavedata[1][KESMO_ZONE::guardSamples + 303] == 0.0f);
    // The frame just before the replaced ones has to be exactly the sine that was written, so
    // setting samples to 0 does not spread to their neighbours.
    CHECK (zone.ppwavedata[0][KESMO_ZONE::guardSamples + 99] == 0.5f * (float) std::sin (0.0627 * 99));

    // Lines wait in a queue before they reach the file, so they have to be flushed before the log
    // is read.
    KesmoDebug::flushPendingLines();
    const auto line = juce::String ("Plugin: Sample data holds 8 samples that are not finite numbers, set to 0...");
    const auto log = TestHome::logSince (logStart);
    CHECK (log.indexOf (line) >= 0);
    // First and last position are the same when the line occurs once: one line for the whole
    // import, not one for each sample or channel.
    CHECK (log.indexOf (line) == log.lastIndexOf (line));

    const auto output = engine.render (4096, { TestRender::noteOn (0, 69) });
    bool finite = true;

    for (int c = 0; c < output.getNumChannels(); ++c)
        for (int i = 0; i < output.getNumSamples(); ++i)
            finite = finite && std::isfinite (output.getSample (c, i));

    CHECK (finite);
    // Silence is finite too. Without a peak the check above would also pass for a note that did
    // not sound.
    CHECK (TestRender::peak (output.getReadPointer (0), 0, output.getNumSamples()) > 0.05f);

    // The same data as a program's zone entry.
    REQUIRE (
        loadProgramFile (kesmo, programOf (oneZoneProgram(), { { "program_000/zone_000.flac", wav, 0 } })).wasOk());
    CHECK (allFinite (kesmo.programs[0].pzones[0]));

    KesmoDebug::setLogEnabled (logging);
}

TEST_CASE ("Samples too large for a voice import as 0, counted with those that are not finite numbers, and a note at "
           "the largest zone gain stays finite",
           "[files][hostile]")
{
    TestRender::Engine engine;
    auto& kesmo = engine.processor();
    const bool logging = KesmoDebug::isLogEnabled();
    KesmoDebug::setLogEnabled (true);
    const auto logStart = TestHome::logSize();

    // Finite values near the largest float, every one of them beyond what a voice at +96 dB takes.
    using namespace TestFloatSamples;
    const auto wav = floatWav (nearLargestFloat());
    auto& zone = TestRender::addZone (engine.program(), { { 0.0f } });
    REQUIRE (
        kesmo.loadSample (&zone, std::make_unique<juce::MemoryInputStream> (wav, false), false, -1, -1, {}).wasOk());
    Programs::normaliseLoopAndCues (zone);
    REQUIRE (zone.num_channels == channels);
    REQUIRE (zone.num_samples == frames);

    // The wave starts with its guard frames, so the range counted from its start goes past the
    // frames by 512 to take in the guards at both ends. An empty range from 0 to 0 means that each
    // value is 0.
    for (int c = 0; c < channels; ++c)
        CHECK (juce::FloatVectorOperations::findMinAndMax (zone.ppwavedata[c], zone.num_samples + 512)
               == juce::Range<float>());

    KesmoDebug::flushPendingLines();
    const auto log = TestHome::logSince (logStart);
    CHECK (log.contains ("Plugin: Sample data holds " + juce::String (channels * frames)
                         + " samples that are not finite numbers, set to 0..."));

    // +96 dB is a factor of about 63,000, so a value above some 5.4e33 would leave the range of a
    // float when multiplied. The samples were finite in the file; it is this step that would have
    // made them infinite.
    zone.set_mp_gain (96);
    const auto output = engine.render (4096, { TestRender::noteOn (0, 69) });
    int notFinite = 0;

    for (int c = 0; c < output.getNumChannels(); ++c)
        for (int i = 0; i < output.getNumSamples(); ++i)
            notFinite += std::isfinite (output.getSample (c, i)) ? 0 : 1;

    CHECK (notFinite == 0);
    KesmoDebug::setLogEnabled (logging);
}

TEST_CASE ("A range of a compressed stream loads as the same range of a WAV file does", "[files][hostile]")
{
    FreshProcessor p;
    KESMO_ZONE sample;
    sample.init();
    fillWave (sample, 2, 100, 11);

    std::vector<int> interleaved;

    // Both files are made from the same wave, the WAV from its samples scaled back to 16-bit
    // integers, so a difference between the two imports can only come from the way the range is
    // read.
    for (int i = 0; i < 100; ++i)
        for (int c = 0; c < 2; ++c)
            interleaved.push_back ((int) std::lround (sample.ppwavedata[c][KESMO_ZONE::guardSamples + i] * 32768.0f));

    const auto wav = pcmWav (2, interleaved);
    const auto flac = flacOf (sample);
    sample.delete_wave (true);

    // -1 leaves a bound open. Besides ranges within the 100 frames there are ends beyond them,
    // starts beyond them and ranges that end before they start. The test does not say what each
    // should give, only that a stream decoded from its start and a file that can be read at any
    // position agree, in the message and in the wave.
    const auto range = GENERATE (std::make_pair (-1, -1),
                                 std::make_pair (10, 50),
                                 std::make_pair (90, -1),
                                 std::make_pair (0, 99),
                                 std::make_pair (99, 500),
                                 std::make_pair (150, -1),
                                 std::make_pair (150, 300),
                                 std::make_pair (150, 20),
                                 std::make_pair (60, 20));
    CAPTURE (range.first, range.second);

    KESMO_ZONE fromWav, fromFlac;
    fromWav.init();
    fromFlac.init();
    const auto a = p.kesmo.loadSample (
        &fromWav, std::make_unique<juce::MemoryInputStream> (wav, false), false, range.first, range.second, {});
    const auto b = p.kesmo.loadSample (
        &fromFlac, std::make_unique<juce::MemoryInputStream> (flac, false), false, range.first, range.second, {});

    CHECK (a.getErrorMessage() == b.getErrorMessage());
    CHECK (sameWave (fromWav, fromFlac));
    fromWav.delete_wave (true);
    fromFlac.delete_wave (true);
}

TEST_CASE ("Extensible WAV files of more channels than JUCE can name are refused", "[files][hostile]")
{
    FreshProcessor p;
    // 128 is the last count that loads and 129 the first that is refused. The header is otherwise
    // consistent at each count, so it is the number of channels that decides.
    const auto channels = GENERATE (128, 129, 256);
    CAPTURE (channels);
    const auto r = readEveryWay (p.kesmo, extensibleWav (channels), "sample.wav");

    if (channels <= 128)
    {
        CHECK (r.import.isEmpty());
        CHECK (r.reader == "opened");
    }
    else
    {
        CHECK (r.import == "Sample data has an invalid header");
        CHECK (r.entry == "Sample data has an invalid header");
        CHECK (r.reader == "Sample data has an invalid header");
    }
}

TEST_CASE ("Empty documents are refused in the reader's words", "[files][hostile]")
{
    FreshProcessor p;
    juce::String text;
    // A null pointer with a size of 0, which the check must not read from.
    CHECK (Programs::checkDocument (nullptr, 0, {}, text).getErrorMessage() == "Cannot parse document");

    const juce::MemoryBlock empty;
    // These archives are whole and hold their document, but the document has no text. The failure
    // therefore comes from reading the document and not from a missing entry.
    CHECK (loadBankState (p.kesmo, bankOf ({})).failed());
    CHECK (loadProgramFile (p.kesmo, programOf ({})).failed());

    // An empty block has no bytes at all: a null pointer, as a host may hand over an empty chunk.
    p.kesmo.setStateInformation (empty.getData(), 0);
    // Like the call before it, this returns nothing; the test is that both come back without
    // touching the null pointer.
    p.kesmo.setCurrentProgramStateInformation (empty.getData(), 0);
    KESMO_PROGRAM program;
    juce::int64 budget = 1 << 20;
    CHECK (p.kesmo
               .deserializeProgram (
                   &program, std::make_unique<juce::MemoryInputStream> (empty, false), nullptr, nullptr, &budget)
               .failed());
}

TEST_CASE ("A FLAC seek table pointing past the stream keeps the stream from the readers that seek", "[files][hostile]")
{
    FreshProcessor p;
    const auto folder = newFolder ("seek-table");
    const auto written = folder.getChildFile ("written.flac");

    // libFLAC, as the program links it, writes a seek table of 4 points over 3000 mono frames.
    {
        auto* encoder = FLAC__stream_encoder_new();
        FLAC__stream_encoder_set_channels (encoder, 1);
        FLAC__stream_encoder_set_bits_per_sample (encoder, 16);
        FLAC__stream_encoder_set_sample_rate (encoder, 44100);
        FLAC__stream_encoder_set_blocksize (encoder, 256);
        auto* table = FLAC__metadata_object_new (FLAC__METADATA_TYPE_SEEKTABLE);
        // Four points spread evenly over 3,000 frames, at 0, 750, 1500 and 2250. They are only
        // targets at first: the encoder fills in the byte offsets as it writes the frames. It
        // writes to a file because it has to go back to the table at the end, which a file allows.
        FLAC__metadata_object_seektable_template_append_spaced_points (table, 4, 3000);
        FLAC__stream_encoder_set_metadata (encoder, &table, 1);
        REQUIRE (FLAC__stream_encoder_init_file (encoder, written.getFullPathName().toRawUTF8(), nullptr, nullptr)
                 == FLAC__STREAM_ENCODER_INIT_STATUS_OK);
        std::vector<FLAC__int32> samples (3000);

        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = (FLAC__int32) (10000.0 * std::sin (0.01 * (double) i));

        FLAC__stream_encoder_process_interleaved (encoder, samples.data(), 3000);
        // Finishing goes back to write the completed header and seek table, and for that the
        // encoder still uses the table object. The table is the caller's, so it is deleted last.
        FLAC__stream_encoder_finish (encoder);
        FLAC__stream_encoder_delete (encoder);
        FLAC__metadata_object_delete (table);
    }

    juce::MemoryBlock flac;
    REQUIRE (written.loadFileAsData (flac));

    // The second point's byte offset, far past the stream: libFLAC's seek through it never ends.
    auto* bytes = static_cast<juce::uint8*> (flac.getData());
    // Metadata blocks start after the 4-byte stream marker. 0 means that no table has been found;
    // it cannot be a real position, as the marker is there.
    size_t block = 4, table = 0;

    for (bool last = false; ! last && block + 4 <= flac.getSize();)
    {
        // The top bit of the first byte marks the last metadata block, the other seven give the
        // type, and three bytes of length follow, high byte first. The length leaves out the
        // 4-byte header, which is why the step below adds it.
        last = (bytes[block] & 0x80) != 0;
        const auto length = (size_t) ((bytes[block + 1] << 16) | (bytes[block + 2] << 8) | bytes[block + 3]);

        if ((bytes[block] & 0x7f) == FLAC__METADATA_TYPE_SEEKTABLE)
            table = block + 4;

        block += 4 + length;
    }

    REQUIRE (table != 0);
    // A seek point takes 18 bytes: the frame number (8), the byte offset (8) and the number of
    // frames (2). The second point starts at 18 and its offset 8 further on. This is the offset's
    // highest byte, so the point now lies about 4.5e18 bytes into a stream of a few kilobytes.
    bytes[table + 18 + 8] = 0x3e;

    const auto r = readEveryWay (p.kesmo, flac, "sample.flac");
    CHECK (r.reader == "Sample data has a seek table that does not fit the stream");

    // Import and entries read on from the start and never seek: they load what the stream holds.
    CHECK (r.import.isEmpty());
    CHECK (r.entry.isEmpty());
    juce::MemoryBlock intact;
    REQUIRE (written.loadFileAsData (intact));
    // The same file without the changed byte opens, so the refusal above is due to the offset and
    // not to the stream having a seek table.
    CHECK (readEveryWay (p.kesmo, intact, "intact.flac").reader == "opened");
}
