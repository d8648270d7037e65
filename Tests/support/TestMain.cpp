// Runner of the headless unit suite. JUCE is initialised once for the whole run so that tests may
// use the message manager, timers and value trees as the application does. The check framework's
// implementation is the one the processor library carries for its built-in self-check.
// The listener interfaces of the check framework.
#define CATCH_CONFIG_EXTERNAL_INTERFACES
#include <catch2/catch.hpp>

#include "KesmoDebug.h"
#include "KesmoUnitTesting.h"

#include <juce_events/juce_events.h>

namespace
{
/** Every test case starts with the process-wide state a process starts with, whichever cases ran
    before it in the same process: the logging switch is on until a processor reads its options. */
struct ProcessStartState : public Catch::TestEventListenerBase
{
    using Catch::TestEventListenerBase::TestEventListenerBase;

    void testCaseStarting (const Catch::TestCaseInfo& info) override
    {
        Catch::TestEventListenerBase::testCaseStarting (info);
        KesmoDebug::setLogEnabled (true);
    }
};
} // namespace

CATCH_REGISTER_LISTENER (ProcessStartState)

int main (int argc, char* argv[])
{
#if KESMO_TEST_AS_STANDALONE
    // JUCE takes the process for a stand-alone application, as it takes the application shell: it
    // then sets its own X error handlers when it opens the display (and names the message thread).
    // Its factory is never called.
    juce::JUCEApplicationBase::createInstance = []() -> juce::JUCEApplicationBase* { return nullptr; };
#endif

    juce::ScopedJuceInitialiser_GUI juce;
    return KesmoUnitTesting::runSession (argc, argv);
}
