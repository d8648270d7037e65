#pragma once

#include "KesmoPrograms.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
#include <memory>

namespace juce
{
class AudioFormatReader;
}

/*
    Program and bank files: the entry names inside the zip archives, the FLAC encoding of zone
    samples, the version step of loading, and the writing of files so that a failed write never
    leaves a damaged or missing file behind.

    The members of Kesmo that load and save programs, banks, folder programs, the state chunks and
    sample files are defined in KesmoFileIO.cpp as well.
*/
namespace Programs
{
/** The version every saved program carries: release 2.7.0. */
constexpr int32_t fileVersion = KESMO_PROGRAM::currentVersion;

//==================================================================================================
// Limits on what a file may ask of the reader. Everything here is far beyond any real program or
// bank, and a file beyond them is refused with a message rather than attempted.

/** The largest program.xml or bank.xml that is read (its text after unpacking): about 25000 zones,
    a zone's element being some 10 KB. */
constexpr juce::int64 maxDocumentBytes = 256 * 1024 * 1024;

/** The deepest element nesting accepted in a document (the instrument's own documents use 7). */
constexpr int maxDocumentDepth = 64;

/** The most zone elements one document may hold, and the most zones one load may bring in, for a
    bank as a whole: twice a program of the largest size. */
constexpr juce::int64 maxZonesPerLoad = 2 * KESMO_PROGRAM::maxZones;

/** The most macro link elements one document may hold, and the most macro links one load may
    bring in: a program whose every macro has the largest count. */
constexpr juce::int64 maxLinksPerLoad = 8 * KESMO_MACRO::maxLinks;

/** The most entries a zip archive can list (JUCE writes a 16-bit count, without zip64). */
constexpr int maxArchiveEntries = 65535;

/** The largest archive JUCE can write: its offsets and sizes are 32-bit. */
constexpr juce::int64 maxArchiveBytes = 0xffffffffLL;

/** The sample memory one load may allocate, in bytes: three quarters of the machine's memory. A
    sample's frame count comes from its header, and a crafted header can claim any count. */
juce::int64 sampleMemoryBudget();

/** How many waves sample import has allocated in this process for compressed streams, which grow
    as their frames arrive (each growth and each final trim counts one): for tests. */
juce::int64 growingWaveAllocations() noexcept;

/** How many FLAC frames this thread has decoded from sample data, by every decoder of it (import,
    zone entries, the checks of a stream and the readers handed out): for tests. */
juce::int64 flacFramesDecodedOnThisThread() noexcept;

/** False for a reader that Kesmo::openSampleFileForReading gave for a stream whose header does not
    state its length (a FLAC stream written to a pipe): its lengthInSamples is then 0, whatever
    frames the stream holds, which it reads as it goes. */
bool readerKnowsLength (const juce::AudioFormatReader& reader);

//==================================================================================================
/** "program_" and the index with at least three digits: program_000 .. program_127. */
juce::String getProgramFilename (int programIndex);

/** getProgramFilename (programIndex) + "/zone_" + the zone index with at least three digits + "." +
    extension, as program_003/zone_012.flac. */
juce::String getZoneFilename (int programIndex, int zoneIndex, const juce::String& extension);

/** True when the zone holds frames to store (a wave with at least one channel and one frame). */
bool hasSampleData (const KESMO_ZONE& zone) noexcept;

/** Encodes the zone's frames as 16-bit FLAC at compression level 5 with the zone's rate and channel
    count, no metadata, rounding every sample to the nearest 16-bit step. Takes the stream over and
    flushes and deletes it. Returns false, writing nothing, for a zone without sample data, and
    false when the stream refused bytes. */
bool exportToFlac (const KESMO_ZONE* zone, std::unique_ptr<juce::OutputStream> stream);

/** The same on a stream the caller keeps; the stream is flushed, not deleted. */
bool exportToFlac (const KESMO_ZONE& zone, juce::OutputStream& stream);

/** Brings a program element to the current version (the whole of the upgrade of older programs).
    The second argument is not used. */
void upgradeProgram (juce::ValueTree& program, int);

/** Moves the whole record into destination (zones, waves and macro links change owner; what the
    destination held is released) and leaves the source with its defaults, owning nothing. */
void moveProgram (KESMO_PROGRAM& destination, KESMO_PROGRAM& source);

/** Brings the loop and the cues inside the zone's wave as a headerless read does: the start into
    0..frames - 1, the end into 1..frames (inclusive), exchanged when the end lies below the start;
    every cue into 0..frames. */
void normaliseLoopAndCues (KESMO_ZONE& zone);

//==================================================================================================
/** Writes a file through a temporary file in the same folder that replaces the target only once
    every byte has been written and flushed. On failure the target is as it was, no temporary file
    is left, and the result says "Cannot write file " and the target's path. The writer returns
    false to abandon the write. */
juce::Result writeFileSafely (const juce::File& target, const std::function<bool (juce::OutputStream&)>& writer);

/** Writes a prepared archive to a file, replacing it only when the archive was written whole. */
juce::Result saveToFile (juce::ZipFile::Builder& builder, const juce::File& file);

/** True when the path names an existing regular file (links followed): never a folder, device,
    FIFO or socket, whose opening could block or read without end. */
bool isRegularFile (const juce::File& file);

//==================================================================================================
// Every XML document the program reads, from a file or from a script, is checked here before
// JUCE's XML reader sees it, and the reader is given exactly the text that was checked.

/** What a kind of document may hold beyond what every document must be. */
struct DocumentRules
{
    /** The document's name in the failures: "Program xml", "Settings file", ... */
    juce::String name { "Document" };
    /** The most bytes read. */
    juce::int64 maxBytes = maxDocumentBytes;
    /** The deepest element nesting accepted (the reader recurses once per level). */
    int maxDepth = maxDocumentDepth;
    /** A document of another program (read by a format script): it may declare its type, without
        defining entities, and hold processing instructions inside elements; both are left out of
        what is parsed. Our own documents have neither. */
    bool foreign = false;
    /** A program or bank document: no more zones, links and elements than one load takes. */
    bool programElements = false;
    /** A document in the properties-file form (Settings.xml, presets, themes). Its readers write
        a value's element on one line, as JUCE's properties file does, which crashes on an element
        that follows text inside another: such a document is refused. */
    bool propertiesForm = false;
};

/** Checks the bytes of an XML document and gives the text to parse: its root element (what comes
    before and after it is of no use to the reader), without a foreign document's processing
    instructions. Refused, with the rules' name
    in the failure ("Cannot parse " and the name for what cannot be read, else the name and what
    it exceeds): more than maxBytes, ill-formed UTF-8 or a zero byte, nesting beyond maxDepth, a
    document type (unless foreign), an entity other than the five named ones and numeric
    references to a character, a processing instruction inside an element (unless foreign),
    anything but elements, attributes, text, comments and CDATA. A UTF-8 byte order mark is
    skipped, a UTF-16 one decoded. `reason`, when given, receives the failure in words for a log
    line ("malformed UTF-8", "elements nested too deeply", ...). */
juce::Result checkDocument (
    const void* data, size_t size, const DocumentRules& rules, juce::String& text, juce::String* reason = nullptr);

/** checkDocument, then JUCE's XML reader on the text it gave; null with the failure in `result`. */
std::unique_ptr<juce::XmlElement> parseDocument (
    const void* data, size_t size, const DocumentRules& rules, juce::Result& result, juce::String* reason = nullptr);

/** The same for a regular file, of which at most maxBytes are read. */
std::unique_ptr<juce::XmlElement> parseDocumentFile (const juce::File& file,
                                                     const DocumentRules& rules,
                                                     juce::Result& result,
                                                     juce::String* reason = nullptr);

/** Fills a property set from a document in the properties-file form (root PROPERTIES, one VALUE
    element per key with the attributes name and val, or a child element for the value), as JUCE's
    properties file reads its own files; false, leaving the set as it was, for another root. */
bool readPropertiesDocument (const juce::XmlElement& document, juce::PropertySet& properties);
} // namespace Programs
