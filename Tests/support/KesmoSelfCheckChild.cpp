// A processor in a process of its own that sets global parameters by index, for the tests of the
// built-in self-check (index 33333): the check framework allows one session per process, and a test
// suite's process already runs one.
//
//     kesmo_self_check_child <home folder> message|failing|thread <index>...
//
// HOME is pointed at the given folder first, so the processor's data directory and log are the
// test's own. "message" sets each index on the message thread (the main thread); "failing" does the
// same with one more check case, whose one assertion fails; "thread" sets it
// from a thread marked as an audio thread, logs "Kesmo 2> Child: setter returned" once that thread
// has been joined, and then runs the message loop until the self-check has run (at most 30 s).
// Announcements are printed as "announced <index> <value>", and at the end "stored <n> values".

#include <catch2/catch.hpp>

#include "Kesmo.h"
#include "KesmoDebug.h"

#include <juce_events/juce_events.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

namespace
{
struct AnnouncementPrinter : public Kesmo::Listener
{
    void pluginParameterChanged (int index, float value) override
    {
        std::printf ("announced %d %s\n", index, juce::String (value).toRawUTF8());
    }
    void pluginZoneParameterChanged (int, int, int, float) override {}
    void pluginProgramOrZoneSelectionChanged (int, int, bool) override {}
    void pluginZoneAdded (int, int) override {}
    void pluginZoneRemoved (int, int) override {}
    void pluginZoneChanged (int, int) override {}
    void pluginZoneMetadataChanged (int, int) override {}
    void pluginOptionChanged() override {}
};

void failingCase()
{
    REQUIRE (1 + 1 == 3);
}

bool selfCheckHasRun()
{
    return KesmoDebug::getLogFile().loadFileAsString().contains ("UnitTesting: Finished testing with ");
}
} // namespace

int main (int argc, char* argv[])
{
    if (argc < 3)
    {
        std::fputs ("usage: kesmo_self_check_child <home folder> message|failing|thread <index>...\n", stderr);
        return 2;
    }

    ::setenv ("HOME", argv[1], 1);
    const juce::String mode (argv[2]);

    juce::ScopedJuceInitialiser_GUI juce;

    if (mode == "failing")
    {
        // Registration outlasts the registering object: the case stays until the session ends.
        const Catch::AutoReg failing (Catch::makeTestInvoker (failingCase),
                                      Catch::SourceLineInfo (__FILE__, (std::size_t) __LINE__),
                                      Catch::StringRef(),
                                      Catch::NameAndTags ("Child: failing on purpose", "[child]"));
    }

    AnnouncementPrinter printer;

    {
        Kesmo processor;
        processor.addKesmoListener (&printer);

        for (int i = 3; i < argc; ++i)
        {
            const int index = juce::String (argv[i]).getIntValue();

            if (mode == "thread")
            {
                std::thread audio (
                    [&]
                    {
                        const KesmoDebug::ScopedAudioThread marked;
                        processor.setParameter (index, 0.5f);
                    });
                audio.join();

                KesmoDebug::logString ("Kesmo 2> Child: setter returned");

                for (int wait = 0; wait < 3000 && ! selfCheckHasRun(); ++wait)
                    juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
            }
            else
            {
                processor.setParameter (index, 0.5f);
            }
        }

        std::printf ("stored %d values\n", processor.parameterValues.size());
        processor.removeKesmoListener (&printer);
    }

    return 0;
}
