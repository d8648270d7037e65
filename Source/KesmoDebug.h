#pragma once

#include <juce_core/juce_core.h>

/**
    The program's log and crash report.

    Every line goes to standard output and, while logging is on, is appended to Log.txt in the data
    directory (Documents/Orvane/Kesmo 2), which keeps only its last 10 MiB. Lines are written whole:
    the file part is serialised, so lines from several threads never interleave and a trim never
    races an append.

    The audio thread must not wait for a lock or touch a file, so a thread marked with
    ScopedAudioThread only queues its lines; they are written, in order, by the next line logged on
    any other thread or by flushPendingLines.
*/
namespace KesmoDebug
{
/** The size Log.txt is trimmed to, in bytes (10 MiB); a file of exactly this size is kept. */
constexpr juce::int64 maxLogFileSize = 10 * 1024 * 1024;

/** Writes one entry (it may hold several lines) followed by CR LF: to standard output, and to the
    log file while logging is on. Callers build the whole line ("Kesmo 2> Plugin: ...").
    Safe to call from any thread; on a thread marked with ScopedAudioThread it never blocks and
    never writes (see above). */
void logString (const juce::String& line);

/** The process-wide switch for the log file (true until the options are read). */
bool isLogEnabled();
void setLogEnabled (bool shouldBeEnabled);

/** The log file, fixed at its first use: Documents/Orvane/Kesmo 2/Log.txt (through a data directory
    that is a symbolic link, in its target), created with its parents when missing. When the
    directory cannot be created the log goes to the system's temporary directory, where it is only
    ever opened as a regular file of this user, never through a link. */
juce::File getLogFile();

/** The crash handler given to juce::SystemStats::setApplicationCrashHandler: writes
    "Kesmo 2> Crash detected:" with the stack backtrace to the log file, whatever the switch says,
    and to standard error. The argument is not used. */
void pluginCrashHandler (void*);

/** Logs the start banner: build, date, time, locale, machine and operating system. */
void pluginStartupLogSetup();

/** Kept for the platforms that need a console of their own; nothing to do on Linux. */
void pluginAllocateConsoleTerminal();

/** Writes the lines that audio threads queued; called on the message thread's timer. */
void flushPendingLines();

/** Marks the current thread as an audio thread for its lifetime (nests). While marked, logString
    queues lines in a fixed-size buffer instead of writing them; lines that do not fit are dropped
    and counted in a note written with the next flush. */
class ScopedAudioThread
{
public:
    ScopedAudioThread() noexcept;
    ~ScopedAudioThread() noexcept;

    /** True when the calling thread is inside a ScopedAudioThread. */
    static bool isActive() noexcept;

private:
    JUCE_DECLARE_NON_COPYABLE (ScopedAudioThread)
};

//==============================================================================
// The file part of logString, exposed so that it can be exercised on any file.

/** Appends the text and CR LF to the file as UTF-8, writing every LF that does not follow a CR as
    CR LF. With mustBePrivate the file is opened only when it is not a symbolic link and belongs to
    this user (for a log in a directory that other users can write to). Returns false when the file
    could not be opened or written. Does not serialise: callers hold the log's lock. */
bool appendToLogFile (const juce::File& file, const juce::String& text, bool mustBePrivate);

/** When the file is larger than maxSize, keeps only its end: from the first CR or LF at or after
    (size - maxSize) to the end, through a temporary file next to it. Leaves the file unchanged when
    the streams cannot be opened or no line break follows that point. Returns true when it trimmed. */
bool trimLogFile (const juce::File& file, juce::int64 maxSize = maxLogFileSize);
} // namespace KesmoDebug
