#pragma once

#include "TestHome.h"
#include "TestXdotool.h"

#include <catch2/catch.hpp>

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <thread>

/**
    A computer key held with the X server's auto-repeat on, for every component that plays notes
    from the computer keyboard: the server repeats a held key as a release and a press, which JUCE
    pairs only when it finds them side by side.
*/
extern "C" int kesmoSendKeyEvent (unsigned long window, const char* keysymName, int press, unsigned long time);

namespace TestHeldKey
{
/** Notes the keyboard state's note starts and stops. */
struct NoteLog : public juce::MidiKeyboardState::Listener
{
    explicit NoteLog (juce::MidiKeyboardState& s) : state (s) { state.addListener (this); }
    ~NoteLog() override { state.removeListener (this); }

    void handleNoteOn (juce::MidiKeyboardState*, int, int note, float) override
    {
        events.add ("on " + juce::String (note));
    }
    void handleNoteOff (juce::MidiKeyboardState*, int, int note, float) override
    {
        events.add ("off " + juce::String (note));
    }

    juce::MidiKeyboardState& state;
    juce::StringArray events;
};

/** Runs xdotool with the arguments and returns once it has finished; safe on any thread. */
inline void xdotoolNow (const juce::StringArray& args)
{
    juce::StringArray command { "xdotool" };
    command.addArray (args);
    juce::ChildProcess process;

    if (process.start (command))
        process.waitForProcessToFinish (10000);
}

/** Gives `focused` (showing in a window) the keyboard focus and strikes `z`, the key of note 48,
    in the sections of the calling test case: held for 3 s while the server repeats it, held with
    a repeat's release handled before its press, and struck twice. The keyboard state hears one
    note-on and one note-off for each strike. */
inline void checkOneNotePerStrike (juce::MidiKeyboardState& state, juce::Component& focused)
{
    NoteLog notes (state);
    focused.grabKeyboardFocus();
    REQUIRE (TestHome::runMessageLoopUntil ([&] { return focused.hasKeyboardFocus (true); }));
    TestXdotool::focusWindowTakingKeys();

    juce::StringArray expected { "on 48", "off 48" };

    SECTION ("held for 3 s, repeated by the server")
    {
        // The repeats reach the focused component as presses of the held key.
        struct Presses : public juce::KeyListener
        {
            bool keyPressed (const juce::KeyPress&, juce::Component*) override
            {
                ++count;
                return false;
            }
            int count = 0;
        } presses;
        focused.addKeyListener (&presses);

        // From a thread, while the message loop runs: the server repeats the key some 60 times,
        // each repeat a release and a press.
        std::atomic<bool> released { false };
        std::thread held (
            [&released]
            {
                xdotoolNow ({ "keydown", "z" });
                juce::Thread::sleep (3000);
                xdotoolNow ({ "keyup", "z" });
                released = true;
            });
        TestHome::runMessageLoopUntil ([&] { return released.load(); });
        held.join();
        TestXdotool::settle();
        focused.removeKeyListener (&presses);
        CHECK (presses.count > 10);
    }

    SECTION ("a repeat's release handled before its press")
    {
        // The pair split, as on a loaded machine: the release handled, then the press, the key
        // down on the server all along.
        auto* peer = focused.getPeer();
        REQUIRE (peer != nullptr);
        const auto window = (unsigned long) (juce::pointer_sized_uint) peer->getNativeHandle();
        xdotoolNow ({ "keydown", "z" });
        REQUIRE (TestHome::runMessageLoopUntil ([&] { return notes.events.size() == 1; }));
        REQUIRE (kesmoSendKeyEvent (window, "z", 0, 0) == 0);
        TestXdotool::settle();
        REQUIRE (kesmoSendKeyEvent (window, "z", 1, 0) == 0);
        TestXdotool::settle();
        xdotoolNow ({ "keyup", "z" });
        TestXdotool::settle();
    }

    SECTION ("struck twice, let go in between")
    {
        // A real release: the key is up on the server when it is handled.
        xdotoolNow ({ "key", "--delay", "400", "z", "z" });
        TestXdotool::settle();
        expected = { "on 48", "off 48", "on 48", "off 48" };
    }

    CAPTURE (notes.events.joinIntoString (", "));
    CHECK (notes.events == expected);
}
} // namespace TestHeldKey
