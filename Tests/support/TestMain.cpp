// Runner of the headless unit suite. JUCE is initialised once for the whole run so that tests may
// use the message manager, timers and value trees as the application does. The check framework's
// implementation is the one the processor library carries for its built-in self-check.
#include "KesmoUnitTesting.h"

#include <juce_events/juce_events.h>

int main (int argc, char* argv[])
{
    juce::ScopedJuceInitialiser_GUI juce;
    return KesmoUnitTesting::runSession (argc, argv);
}
