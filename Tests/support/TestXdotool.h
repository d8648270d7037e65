#pragma once

#include <catch2/catch.hpp>

#include <juce_core/juce_core.h>

/**
    Keys and pointer motion for the window suite, sent by xdotool to the Xvfb display: JUCE on Linux
    reads key states only from real X key events.
*/
namespace TestXdotool
{
/** Runs xdotool with the arguments and waits for it. */
inline void xdotool (const juce::StringArray& args)
{
    juce::StringArray command { "xdotool" };
    command.addArray (args);

    juce::ChildProcess process;
    REQUIRE (process.start (command));
    REQUIRE (process.waitForProcessToFinish (10000));
    REQUIRE (process.getExitCode() == 0);
}

/** Presses and releases the keys, e.g. "Return" or "shift+Up". */
inline void key (const juce::String& keys)
{
    xdotool ({ "key", "--delay", "30", keys });
}
} // namespace TestXdotool
