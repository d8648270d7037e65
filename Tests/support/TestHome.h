#pragma once

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include "KesmoDebug.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

/**
    A private home folder for the tests that touch the processor's data directory. HOME is pointed
    at a fresh temporary folder the first time it is asked for, before anything resolves the
    Documents folder (JUCE reads HOME on every look-up; the log file path is fixed at its first
    use), and the folder goes when the process ends.

    CTest runs every test case as a process of its own, many at once: each process makes its home
    with mkdtemp, which picks a name nobody else holds and creates it in one step, and keeps every
    scratch file inside it. Nothing of a test lives under a fixed name in the shared temporary
    folder, where a parallel process could delete or overwrite it.
*/
namespace TestHome
{
struct Folder
{
    Folder()
    {
        auto pattern = juce::File::getSpecialLocation (juce::File::tempDirectory)
                           .getChildFile ("kesmo-test-home-XXXXXX")
                           .getFullPathName()
                           .toStdString();

        if (::mkdtemp (pattern.data()) == nullptr)
        {
            std::perror ("kesmo tests: cannot make a private home folder");
            std::abort();
        }

        home = juce::File (pattern);
        ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    }

    ~Folder() { home.deleteRecursively(); }

    juce::File home;
};

inline juce::File home()
{
    static Folder folder;
    return folder.home;
}

// Set before any test runs, so that nothing resolves the real home first.
[[maybe_unused]] inline const bool homeIsSet = (home(), true);

/** A new empty folder of this process, inside the test home; its name starts with `name`. */
inline juce::File newFolder (const juce::String& name)
{
    auto folder = home().getChildFile ("scratch").getNonexistentChildFile (name, {}, false);
    folder.createDirectory();
    return folder;
}

/** Documents/Orvane/Kesmo 2 in the test home. */
inline juce::File dataDirectory()
{
    return home().getChildFile ("Documents").getChildFile ("Orvane").getChildFile ("Kesmo 2");
}

/** The data directory as on a first start: empty but for the log, which stays where it is. */
inline juce::File freshDataDirectory()
{
    auto dir = dataDirectory();

    for (auto& f : dir.findChildFiles (juce::File::findFilesAndDirectories, false))
        if (f.getFileName() != "Log.txt")
            f.deleteRecursively();

    dir.createDirectory();
    return dir;
}

/** Writes Settings.xml with the given options, as a user editing it by hand would. */
inline void seedSettings (const juce::StringPairArray& values)
{
    juce::XmlElement doc ("PROPERTIES");

    for (auto& key : values.getAllKeys())
    {
        auto* e = doc.createNewChildElement ("VALUE");
        e->setAttribute ("name", key);
        e->setAttribute ("val", values[key]);
    }

    dataDirectory().createDirectory();
    doc.writeTo (dataDirectory().getChildFile ("Settings.xml"));
}

/** The log text written since the log had `offset` bytes. */
inline juce::String logSince (juce::int64 offset)
{
    juce::FileInputStream in (KesmoDebug::getLogFile());

    if (in.failedToOpen())
        return {};

    in.setPosition (offset);
    return in.readEntireStreamAsString();
}

inline juce::int64 logSize()
{
    return KesmoDebug::getLogFile().getSize();
}

/** Lets the message thread deliver what was posted (timers, change messages, listener notices). */
inline void runMessageLoop (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

/** Runs the message loop until the condition holds, for at most `seconds` of wall-clock time;
    returns the condition. The wait ends as soon as the condition holds, so the limit only matters
    when something is wrong: it is long because a loaded machine delays timers, window events and
    child processes many times over. */
template <typename Condition>
bool runMessageLoopUntil (Condition&& condition, double seconds = 30.0)
{
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + seconds * 1000.0;

    while (! condition())
    {
        if (juce::Time::getMillisecondCounterHiRes() > deadline)
            return condition();

        runMessageLoop (10);
    }

    return true;
}

/** Runs the message loop until every message posted so far has been delivered (messages are
    delivered in the order they were posted): what a test checks next is then not still on its way. */
inline bool deliverPostedMessages()
{
    auto delivered = std::make_shared<bool> (false);
    juce::MessageManager::callAsync ([delivered] { *delivered = true; });
    return runMessageLoopUntil ([delivered] { return *delivered; });
}
} // namespace TestHome
