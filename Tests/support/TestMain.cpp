// Runner of the headless unit suite. JUCE is initialised once for the whole run so that tests may
// use the message manager, timers and value trees as the application does.
#define CATCH_CONFIG_RUNNER
#include <catch2/catch.hpp>

#include <juce_events/juce_events.h>

int main (int argc, char* argv[])
{
    juce::ScopedJuceInitialiser_GUI juce;
    return Catch::Session().run (argc, argv);
}
