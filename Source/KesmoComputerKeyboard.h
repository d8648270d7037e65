#pragma once

#include <juce_audio_utils/juce_audio_utils.h>

//==================================================================================================
/**
    The computer keyboard as a note keyboard: a component that plays notes from the computer keys
    hands its key state changes here, and they reach its on-screen keyboard, which strikes and lets
    go the notes mapped to the keys. A key held with the X server's auto-repeat on plays one note
    until it is let go, also when the repeat's release and press arrive apart. Message thread only.
*/
class KesmoComputerKeyboard
{
public:
    /** Passes a key state change on to the keyboard and returns whether it was used; an
        auto-repeat's release goes no further and counts as used. */
    bool keyStateChanged (juce::MidiKeyboardComponent& keyboard, bool isKeyDown);

private:
    /** The character keys that were down when the keyboard last heard of a change. */
    juce::BigInteger keysDown;

    /** True for a key release that is an auto-repeat's: every key let go since the last change is
        still down on the X server. */
    bool isAutoRepeatRelease() const;
};
