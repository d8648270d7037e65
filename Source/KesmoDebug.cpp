/*
 * Sends log lines to standard output and a size-limited file without making audio threads wait.
 * logString either queues the line, when the calling thread is marked, or takes logMutex, drains
 * the queue and writes its own line. The write path appends first and trims afterwards, and both
 * steps rely on the caller holding that mutex. The crash handler stands apart: it takes no mutex
 * and uses neither queue nor trim, only the cached location and the low-level open and write
 * helpers.
 */
#include "KesmoDebug.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace KesmoDebug
{
namespace
{
std::atomic<bool> kesmoGlobalLoggingEnabled { true };

// A depth rather than a flag, so that leaving an inner scope does not unmark the thread: two
// nested scopes count 2, then 1, which is still active. Being thread_local, it needs no
// synchronisation.
thread_local int audioThreadDepth = 0;

// Serialises the file part of every line: appends, trims and the flush of queued lines.
std::mutex& logMutex()
{
    static std::mutex mutex;
    return mutex;
}

struct LogLocation
{
    juce::File file;
    // True when the log lives in the shared temporary directory, where another user could have
    // planted a link or a file of their own under its name.
    bool isShared = false;
    // The path as plain bytes, so that the crash handler needs no string conversion.
    std::string path;
};

const LogLocation& logLocation()
{
    // The lambda runs once, even when several threads arrive together, so the path cannot change
    // between an append and the trim that follows it.
    static const LogLocation location = []
    {
        LogLocation l;
        auto dir = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory)
                       .getChildFile ("Orvane")
                       .getChildFile ("Kesmo 2");

        // Resolved before the existence check, so that a link to a missing directory gets its
        // target created.
        if (dir.isSymbolicLink())
            dir = dir.getLinkedTarget();

        if (! dir.exists() && dir.createDirectory().failed())
        {
            std::fputs ("Plugin: Application data directory doesn't exists and cannot create it !\r\n", stderr);
            dir = juce::File::getSpecialLocation (juce::File::tempDirectory);
            l.isShared = true;
        }

        l.file = dir.getChildFile ("Log.txt");
        l.path = l.file.getFullPathName().toStdString();
        return l;
    }();

    return location;
}

bool isPrivateRegularFile (int fd)
{
    // Checks the open descriptor rather than the path, so the answer concerns the very file that
    // will be written, even if the name is changed meanwhile.
    struct stat st;
    return ::fstat (fd, &st) == 0 && S_ISREG (st.st_mode) && st.st_uid == ::geteuid();
}

int openForAppending (const char* path, bool mustBePrivate)
{
    // O_APPEND makes each write land at the current end of the file, which also covers the crash
    // handler, since it writes without the mutex.
    int flags = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC;

    if (mustBePrivate)
        flags |= O_NOFOLLOW;

    const int fd = ::open (path, flags, mustBePrivate ? 0600 : 0644);

    if (fd >= 0 && mustBePrivate && ! isPrivateRegularFile (fd))
    {
        ::close (fd);
        // Set after close, which may change errno itself; the crash handler reports this value.
        errno = EPERM;
        return -1;
    }

    return fd;
}

bool writeAll (int fd, const char* data, size_t size)
{
    // write may accept only part of the data, so the loop advances by what was taken; a signal
    // that interrupts it before any byte is written only causes a retry.
    while (size > 0)
    {
        const auto written = ::write (fd, data, size);

        if (written < 0)
        {
            if (errno == EINTR)
                continue;

            return false;
        }

        data += written;
        size -= (size_t) written;
    }

    return true;
}

//==============================================================================
// Lines of audio threads wait here, in fixed slots, until a thread that may write takes them.
struct PendingLines
{
    static constexpr int numSlots = 256;
    static constexpr int slotBytes = 512;

    // One slot stays free to tell full from empty, so 256 slots hold at most 255 lines. The fifo
    // allows one reader and one writer at a time: logMutex guards the reading side, producerLock
    // the writing side.
    juce::AbstractFifo fifo { numSlots };
    char slots[numSlots][slotBytes] {};
    juce::SpinLock producerLock;
    std::atomic<int> dropped { 0 };

    void push (const juce::String& line) noexcept
    {
        // Only tries the lock: when two audio threads push at once, the loser drops its line and
        // counts it instead of spinning.
        const juce::SpinLock::ScopedTryLockType lock (producerLock);

        if (! lock.isLocked())
        {
            ++dropped;
            return;
        }

        const auto scope = fifo.write (1);

        if (scope.blockSize1 + scope.blockSize2 == 0)
        {
            ++dropped;
            return;
        }

        const int slot = scope.blockSize1 > 0 ? scope.startIndex1 : scope.startIndex2;
        // Cuts a long line to at most 511 bytes plus the terminating zero, so the reader always
        // finds an end within the slot.
        line.copyToUTF8 (slots[slot], (size_t) slotBytes);
    }
};

PendingLines& pendingLines()
{
    static PendingLines pending;
    return pending;
}

void writeLineLocked (const juce::String& line)
{
    std::printf ("%s%s", line.toRawUTF8(), "\r\n");

    if (! isLogEnabled())
        return;

    const auto& location = logLocation();

    // Opening can create the file but not its directory, so a directory removed while running
    // means the line reaches standard output only.
    if (! location.file.getParentDirectory().isDirectory())
        return;

    if (appendToLogFile (location.file, line, location.isShared))
        trimLogFile (location.file);
}

void flushPendingLinesLocked()
{
    auto& pending = pendingLines();

    while (pending.fifo.getNumReady() > 0)
    {
        juce::String line;
        {
            // The scope releases the slot when it ends, so the text is copied out first and the
            // slot is free again before the slow file write.
            const auto scope = pending.fifo.read (1);
            const int slot = scope.blockSize1 > 0 ? scope.startIndex1 : scope.startIndex2;
            line = juce::String (juce::CharPointer_UTF8 (pending.slots[slot]));
        }
        writeLineLocked (line);
    }

    // Taking and clearing the count in one step loses no drop that happens meanwhile; it shows up
    // in the next flush.
    if (const int dropped = pending.dropped.exchange (0); dropped > 0)
        writeLineLocked ("Kesmo 2> Plugin: " + juce::String (dropped) + " log lines of the audio thread were lost...");
}

juce::String buildDate()
{
    // __DATE__ reads "Mmm dd yyyy".
    const juce::String date (__DATE__);
    const juce::StringArray months {
        "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"
    };
    // indexOf counts from 0, hence the + 1. A single-digit day is padded with a space, so "Mar  5
    // 2024" becomes 20240305.
    const int month = months.indexOf (date.substring (0, 3)) + 1;
    const int day = date.substring (4, 6).trim().getIntValue();
    const int year = date.substring (7).getIntValue();
    return juce::String::formatted ("%04d%02d%02d", year, month, day);
}
} // namespace

//==============================================================================
bool isLogEnabled()
{
    return kesmoGlobalLoggingEnabled.load();
}

void setLogEnabled (bool shouldBeEnabled)
{
    kesmoGlobalLoggingEnabled.store (shouldBeEnabled);
}

juce::File getLogFile()
{
    return logLocation().file;
}

void logString (const juce::String& line)
{
    if (ScopedAudioThread::isActive())
    {
        pendingLines().push (line);
        return;
    }

    const std::lock_guard<std::mutex> lock (logMutex());
    // Queued lines go out first, so that they come before this newer one.
    flushPendingLinesLocked();
    writeLineLocked (line);
}

void flushPendingLines()
{
    if (ScopedAudioThread::isActive())
        return;

    const std::lock_guard<std::mutex> lock (logMutex());
    flushPendingLinesLocked();
}

//==============================================================================
bool appendToLogFile (const juce::File& file, const juce::String& text, bool mustBePrivate)
{
    std::string bytes;
    const char* utf8 = text.toRawUTF8();
    const auto length = std::strlen (utf8);
    bytes.reserve (length + length / 16 + 2);

    for (size_t i = 0; i < length; ++i)
    {
        // "a\nb\r\n" becomes "a\r\nb\r\n": the second LF already has its CR and is left alone.
        if (utf8[i] == '\n' && (i == 0 || utf8[i - 1] != '\r'))
            bytes += '\r';

        bytes += utf8[i];
    }

    bytes += "\r\n";

    const int fd = openForAppending (file.getFullPathName().toRawUTF8(), mustBePrivate);

    if (fd < 0)
        return false;

    const bool ok = writeAll (fd, bytes.data(), bytes.size());
    ::close (fd);
    return ok;
}

bool trimLogFile (const juce::File& file, juce::int64 maxSize)
{
    const auto size = file.getSize();

    if (size <= maxSize)
        return false;

    juce::TemporaryFile temp (file);
    {
        juce::FileInputStream in (file);
        juce::FileOutputStream out (temp.getFile(), 16384);

        if (in.failedToOpen() || out.failedToOpen())
            return false;

        // With a size of 1000 and a maxSize of 600 the search starts at 400; a break at 450 leaves
        // 550 bytes, so the result never exceeds maxSize.
        if (! in.setPosition (size - maxSize))
            return false;

        char lineBreak = 0;

        for (;;)
        {
            if (in.read (&lineBreak, 1) != 1 || lineBreak == 0)
                return false;

            if (lineBreak == '\r' || lineBreak == '\n')
                break;
        }

        // The search has already consumed the break, so it is written back before the rest is
        // copied.
        out.writeByte (lineBreak);
        out.writeFromInputStream (in, -1);
        out.flush();

        if (out.getStatus().failed())
            return false;
    }

    // Reached only once both streams are closed by the scope above; on the earlier returns the
    // target has not been touched.
    return temp.overwriteTargetFileWithTemporary();
}

//==============================================================================
void pluginCrashHandler (void*)
{
    const auto& location = logLocation();
    juce::String text ("\r\nKesmo 2> Crash detected:");

    const int fd = openForAppending (location.path.c_str(), location.isShared);

    if (fd >= 0)
    {
        text << "\r\n" << juce::SystemStats::getStackBacktrace() << "\r\n";
        const char* utf8 = text.toRawUTF8();
        writeAll (fd, utf8, std::strlen (utf8));
        writeAll (STDERR_FILENO, utf8, std::strlen (utf8));
        ::close (fd);
    }
    else
    {
        // Saved at once, because building the message may change errno.
        const int error = errno;
        text << " cannot write stacktrace file - " << std::strerror (error) << " (" << error << ")\r\n\r\n";
        const char* utf8 = text.toRawUTF8();
        writeAll (STDERR_FILENO, utf8, std::strlen (utf8));
    }
}

void pluginStartupLogSetup()
{
    using juce::SystemStats;
    const auto now = juce::Time::getCurrentTime();
    const juce::String rule = juce::String::repeatedString ("=", 60);
    const juce::String bits = sizeof (void*) == 8 ? "64bit" : "32bit";

    juce::StringArray parts;
    parts.add ({});
    parts.add (rule);
    parts.add ("Version:  Kesmo 2 v2.7.0 build " + buildDate() + " (" + bits + ")");
    parts.add ("Date:     " + now.toString (true, false));
    parts.add ("Time:     " + now.toString (false, true, true, true));
    parts.add ("Locale:   " + SystemStats::getUserLanguage() + " " + SystemStats::getUserRegion());
    parts.add ("System:   " + juce::String (SystemStats::isOperatingSystem64Bit() ? "64bit" : "32bit") + " "
               + SystemStats::getCpuVendor() + " " + juce::String (SystemStats::getCpuSpeedInMegahertz()) + "mhz" + " ("
               + juce::String (SystemStats::getNumCpus()) + " cpu) "
               + juce::String (SystemStats::getMemorySizeInMegabytes()) + "MB");
    parts.add ("OS:       " + SystemStats::getOperatingSystemName());
    parts.add (rule);

    // Logged as one entry, so no line from another thread can land inside the banner.
    logString (parts.joinIntoString ("\r\n"));
}

void pluginAllocateConsoleTerminal() {}

//==============================================================================
ScopedAudioThread::ScopedAudioThread() noexcept
{
    ++audioThreadDepth;
}

ScopedAudioThread::~ScopedAudioThread() noexcept
{
    --audioThreadDepth;
}

bool ScopedAudioThread::isActive() noexcept
{
    return audioThreadDepth > 0;
}
} // namespace KesmoDebug
