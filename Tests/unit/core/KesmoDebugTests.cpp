/*
 * Checks how log entries reach a file: the bytes they are stored as, the refusal of links, the cut
 * that keeps the file within its limit, and the queue that holds an audio thread's lines until
 * another writer takes them. The first three tests pass scratch files to appendToLogFile or
 * trimLogFile. The later ones write to the one log of the process through logString, the crash
 * handler or the banner and, except for the thread race, note its size first and compare what was
 * added. They also share the logging switch, which is set before logging and put back afterwards.
 */
#include <catch2/catch.hpp>

#include "KesmoDebug.h"
#include "TestCompare.h"
#include "TestHome.h"

#include <regex>
#include <thread>
#include <vector>

#include <unistd.h>

namespace
{
// A folder of this test process alone: parallel test processes must not share one.
struct ScratchFolder
{
    ~ScratchFolder() { folder.deleteRecursively(); }

    juce::File folder = TestHome::newFolder ("log-test");
};

juce::MemoryBlock bytesOf (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    return block;
}

std::string textOf (const juce::File& file)
{
    const auto block = bytesOf (file);
    // The size is passed explicitly so that a zero byte does not end the string early; one trim
    // case below stores such a byte.
    return std::string (static_cast<const char*> (block.getData()), block.getSize());
}

void writeBytes (const juce::File& file, const std::string& bytes)
{
    file.replaceWithData (bytes.data(), bytes.size());
}

// Logging is a process-wide switch; every test leaves it as it found it.
struct LoggingOn
{
    LoggingOn() { KesmoDebug::setLogEnabled (true); }
    ~LoggingOn() { KesmoDebug::setLogEnabled (previous); }
    // Member initialisers run before the constructor body, so this holds the state from before the
    // switch was turned on.
    bool previous = KesmoDebug::isLogEnabled();
};
} // namespace

//==================================================================================================
TEST_CASE ("A log entry is appended as UTF-8 with CR LF line ends", "[processor][log]")
{
    struct Case
    {
        const char* entry;
        const char* stored;
    };

    const auto c = GENERATE (Case { "Kesmo 2> Plugin: Exiting...", "Kesmo 2> Plugin: Exiting...\r\n" },
                             Case { "a\nb", "a\r\nb\r\n" },
                             Case { "a\r\nb", "a\r\nb\r\n" },
                             Case { "\nfirst", "\r\nfirst\r\n" },
                             Case { "", "\r\n" },
                             Case { "caf\xc3\xa9 \xe2\x82\xac", "caf\xc3\xa9 \xe2\x82\xac\r\n" });

    ScratchFolder scratch;
    const auto log = scratch.folder.getChildFile ("Log.txt");
    // Existing content shows that the entry is added at the end and does not replace the file.
    writeBytes (log, "before\r\n");

    REQUIRE (KesmoDebug::appendToLogFile (log, juce::String::fromUTF8 (c.entry), false));
    CHECK (textOf (log) == std::string ("before\r\n") + c.stored);
}

TEST_CASE ("A log in a shared folder is never written through a link", "[processor][log]")
{
    ScratchFolder scratch;
    const auto victim = scratch.folder.getChildFile ("victim.txt");
    const auto log = scratch.folder.getChildFile ("Log.txt");
    writeBytes (victim, "precious\n");
    REQUIRE (victim.createSymbolicLink (log, true));

    // The last argument decides about links: true refuses one and leaves its target alone, false
    // follows it.
    CHECK_FALSE (KesmoDebug::appendToLogFile (log, "Kesmo 2> planted", true));
    CHECK (textOf (victim) == "precious\n");

    // The user's own log in the data directory may be reached as the user arranged it.
    CHECK (KesmoDebug::appendToLogFile (log, "Kesmo 2> own", false));
    CHECK (textOf (victim) == "precious\nKesmo 2> own\r\n");

    // A private regular file is written.
    const auto privateLog = scratch.folder.getChildFile ("Private.txt");
    // This file does not exist yet, so refusing links must still allow a new log to be created.
    CHECK (KesmoDebug::appendToLogFile (privateLog, "line", true));
    CHECK (textOf (privateLog) == "line\r\n");
}

TEST_CASE ("The log keeps its last 10 MiB, from a line break", "[processor][log]")
{
    ScratchFolder scratch;
    const auto log = scratch.folder.getChildFile ("Log.txt");
    const auto limit = (size_t) KesmoDebug::maxLogFileSize;

    SECTION ("a log of exactly 10 MiB is kept; one byte more cuts it at the first break after the excess")
    {
        std::string content = "ab\r\n";
        // The only break lies in the first four bytes, so a cut has a single place to start from.
        content.append (limit - content.size(), 'x');
        writeBytes (log, content);

        CHECK_FALSE (KesmoDebug::trimLogFile (log));
        CHECK ((size_t) log.getSize() == limit);

        content += "y";
        writeBytes (log, content);

        CHECK (KesmoDebug::trimLogFile (log));
        // The excess is 1 byte: reading from offset 1 ("b") the first break is the CR at offset 2.
        const auto kept = textOf (log);
        // Of limit + 1 bytes the two before the CR go, which leaves limit - 1 bytes starting with
        // CR LF.
        const auto expected = content.substr (2);
        CHECK (kept.size() == expected.size());
        // Comparing by position makes a failure report an offset rather than two strings of 10
        // MiB.
        CHECK (TestCompare::firstDifference (kept, expected) == -1);
        CHECK ((size_t) log.getSize() <= limit);
    }

    SECTION ("a trim that finds no usable line break leaves the log unchanged")
    {
        struct Case
        {
            const char* name;
            std::string content;
        };

        // With a limit of 10, the first case has 25 bytes and is searched from offset 15, past its
        // break at offset 4. The second has 22 bytes and is searched from offset 12, where the
        // zero byte stands before the break at offset 13.
        const auto c = GENERATE (Case { "no break after the cut", std::string ("0123\n") + std::string (20, 'x') },
                                 Case { "zero byte before the break", std::string (12, 'x') + '\0' + "\nabcdefgh" });
        INFO (c.name);
        writeBytes (log, c.content);

        CHECK_FALSE (KesmoDebug::trimLogFile (log, 10));
        CHECK (textOf (log) == c.content);
    }

    SECTION ("a small limit keeps the lines after the cut, starting with the break")
    {
        // 27 bytes against a limit of 10 give an excess of 17. Offset 17 is the "d" of "second",
        // so the first break is the CR at offset 18 and 9 bytes remain.
        writeBytes (log, "first line\r\nsecond\r\nthird\r\n");
        REQUIRE (KesmoDebug::trimLogFile (log, 10));
        CHECK (textOf (log) == "\r\nthird\r\n");
    }
}

//==================================================================================================
TEST_CASE ("Log lines from several threads stay whole, also while the log is trimmed", "[processor][log]")
{
    LoggingOn logging;
    const auto log = KesmoDebug::getLogFile();
    REQUIRE (log.getParentDirectory().isDirectory());

    // A log right at its limit, so that every further line makes a trim that races the others.
    std::string filler;
    for (int i = 0; filler.size() < (size_t) KesmoDebug::maxLogFileSize; ++i)
        filler += "filler line " + std::to_string (i) + "\r\n";
    // Cutting to two bytes below the limit and adding CR LF ends the file on a whole break at
    // exactly the limit.
    filler.resize ((size_t) KesmoDebug::maxLogFileSize - 2);
    filler += "\r\n";
    writeBytes (log, filler);

    // The 100 lines take about 23 KB together, far less than the limit, so trimming may drop
    // filler only and every logged line must survive.
    constexpr int numThreads = 4, linesPerThread = 25;
    const juce::String padding = juce::String::repeatedString ("-", 200);
    std::vector<std::thread> threads;

    for (int t = 0; t < numThreads; ++t)
        threads.emplace_back (
            [t, &padding]
            {
                for (int i = 0; i < linesPerThread; ++i)
                    KesmoDebug::logString ("Kesmo 2> thread " + juce::String (t) + " line " + juce::String (i) + " "
                                           + padding);
            });

    // The threads refer to padding in this scope and must end before the log is read.
    for (auto& t : threads)
        t.join();

    const auto text = textOf (log);
    CHECK ((juce::int64) text.size() <= KesmoDebug::maxLogFileSize);
    CHECK ((text[0] == '\r' || text[0] == '\n'));

    for (int t = 0; t < numThreads; ++t)
        for (int i = 0; i < linesPerThread; ++i)
        {
            // The break in front is part of the search, so a line that starts in the middle of
            // another one is not found.
            const auto line = "\r\nKesmo 2> thread " + std::to_string (t) + " line " + std::to_string (i) + " "
                              + padding.toStdString() + "\r\n";
            INFO (line);
            CHECK (text.find (line) != std::string::npos);
        }

    // Removing the full log gives the later tests a short one, which a few more lines do not bring
    // to its limit.
    log.deleteFile();
}

TEST_CASE ("An audio thread's lines wait in memory and are written in order by the next writer", "[processor][log]")
{
    LoggingOn logging;
    const auto before = TestHome::logSize();

    // The result is carried out in a variable and checked after the join, because Catch assertions
    // are not meant for use on several threads at once.
    bool activeInside = false;
    std::thread audio (
        [&activeInside]
        {
            const KesmoDebug::ScopedAudioThread audioThread;
            {
                const KesmoDebug::ScopedAudioThread nested;
                KesmoDebug::logString ("Kesmo 2> Plugin: from the callback 1");
            }
            // Read after the nested scope has ended: leaving the inner scope must not end the
            // outer one.
            activeInside = KesmoDebug::ScopedAudioThread::isActive();
            KesmoDebug::logString ("Kesmo 2> Plugin: from the callback 2");
        });
    audio.join();

    CHECK (activeInside);
    CHECK_FALSE (KesmoDebug::ScopedAudioThread::isActive());
    CHECK (TestHome::logSince (before).isEmpty());

    // This thread has no audio scope, so its call writes the two waiting lines first and then its
    // own.
    KesmoDebug::logString ("Kesmo 2> Plugin: from the message thread");
    CHECK (TestHome::logSince (before)
           == "Kesmo 2> Plugin: from the callback 1\r\nKesmo 2> Plugin: from the callback 2\r\n"
              "Kesmo 2> Plugin: from the message thread\r\n");

    SECTION ("lines past the room of the queue are counted, not written")
    {
        const auto start = TestHome::logSize();
        std::thread flood (
            []
            {
                const KesmoDebug::ScopedAudioThread audioThread;
                for (int i = 0; i < 300; ++i)
                    KesmoDebug::logString ("Kesmo 2> Plugin: burst " + juce::String (i));
            });
        flood.join();
        // Writes the waiting lines without adding an entry that would change the count below.
        KesmoDebug::flushPendingLines();

        juce::StringArray lines;
        lines.addLines (TestHome::logSince (start));
        lines.removeEmptyStrings();
        REQUIRE (lines.size() == 256);
        CHECK (lines[0] == "Kesmo 2> Plugin: burst 0");
        CHECK (lines[254] == "Kesmo 2> Plugin: burst 254");
        CHECK (lines[255] == "Kesmo 2> Plugin: 45 log lines of the audio thread were lost...");
    }
}

TEST_CASE ("With logging off a line reaches standard output only, the crash report is written anyway",
           "[processor][log]")
{
    const auto before = TestHome::logSize();
    const bool previous = KesmoDebug::isLogEnabled();
    KesmoDebug::setLogEnabled (false);

    KesmoDebug::logString ("Kesmo 2> Plugin: not in the file");
    CHECK (TestHome::logSince (before).isEmpty());

    KesmoDebug::pluginCrashHandler (nullptr);
    const auto report = TestHome::logSince (before);
    CHECK (report.startsWith ("\r\nKesmo 2> Crash detected:\r\n"));
    // The heading with its breaks is 28 characters long, so a length above 30 needs text after it.
    CHECK (report.length() > 30); // the backtrace follows

    KesmoDebug::setLogEnabled (previous);
}

TEST_CASE ("The start banner describes the build and the machine", "[processor][log]")
{
    LoggingOn logging;
    const auto before = TestHome::logSize();
    KesmoDebug::pluginStartupLogSetup();

    const auto entry = TestHome::logSince (before);
    CHECK (entry.startsWith ("\r\n" + juce::String::repeatedString ("=", 60) + "\r\nVersion:  Kesmo 2 v2.7.0 build "));
    CHECK (entry.endsWith (juce::String::repeatedString ("=", 60) + "\r\n"));

    const juce::String rule = juce::String::repeatedString ("=", 60);
    juce::StringArray parts;
    // The entry starts with a break, so part 0 is empty and the first rule is part 1. A break at
    // the end can add an empty part, hence at least nine.
    parts.addTokens (entry, "\n", {});
    // Each part ends with the CR of its CR LF.
    for (auto& p : parts)
        p = p.trimCharactersAtEnd ("\r");

    REQUIRE (parts.size() >= 9);
    CHECK (parts[0].isEmpty());
    CHECK (parts[1] == rule);
    CHECK (
        std::regex_match (parts[2].toStdString(), std::regex (R"(Version:  Kesmo 2 v2\.7\.0 build \d{8} \(64bit\))")));
    CHECK (parts[3].startsWith ("Date:     "));
    CHECK (std::regex_match (parts[4].toStdString(), std::regex (R"(Time:     \d{1,2}:\d{2}:\d{2})")));
    CHECK (parts[5].startsWith ("Locale:   "));
    CHECK (
        std::regex_match (parts[6].toStdString(), std::regex (R"(System:   (64|32)bit .* \d+mhz \(\d+ cpu\) \d+MB)")));
    CHECK (parts[7] == "OS:       " + juce::SystemStats::getOperatingSystemName());
    CHECK (parts[8] == rule);
}
