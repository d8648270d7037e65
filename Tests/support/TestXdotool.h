#pragma once

#include "TestHome.h"

#include <catch2/catch.hpp>

#include <juce_core/juce_core.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <thread>

/**
    Keys and pointer motion for the window suite, sent by xdotool to the Xvfb display: JUCE on Linux
    reads key states only from real X key events.

    xdotool returns once the X server has the events; the program reads and handles them some time
    later, later still on a loaded machine. settle() waits for that instead of sleeping.
*/
extern "C" int kesmoPointerPosition (int* x, int* y);
extern "C" int kesmoMovePointer (int x, int y);
extern "C" int kesmoFocusWindow (unsigned long window);

namespace TestXdotool
{
/** Runs xdotool with the arguments and waits for it. */
inline void xdotool (const juce::StringArray& args)
{
    juce::StringArray command { "xdotool" };
    command.addArray (args);

    juce::ChildProcess process;
    REQUIRE (process.start (command));
    REQUIRE (process.waitForProcessToFinish (60000));
    REQUIRE (process.getExitCode() == 0);
}

/** Where the X server has the pointer now, in screen pixels. */
inline juce::Point<int> pointerPosition()
{
    int x = 0, y = 0;
    REQUIRE (kesmoPointerPosition (&x, &y) == 0);
    return { x, y };
}

/** Moves the pointer there and returns once the X server has moved it. */
inline void warpPointer (juce::Point<int> screen)
{
    REQUIRE (kesmoMovePointer (screen.x, screen.y) == 0);
}

/** Presses and releases the keys, e.g. "Return" or "shift+Up". */
inline void key (const juce::String& keys)
{
    xdotool ({ "key", "--delay", "30", keys });
}

/** Notes the pointer's moves and drags over the program's windows. */
struct MoveWatcher : public juce::MouseListener
{
    explicit MoveWatcher (juce::Point<int> p) : target (p)
    {
        juce::Desktop::getInstance().addGlobalMouseListener (this);
    }
    ~MoveWatcher() override { juce::Desktop::getInstance().removeGlobalMouseListener (this); }

    void mouseMove (const juce::MouseEvent& e) override { seen = seen || e.getScreenPosition() == target; }
    void mouseDrag (const juce::MouseEvent& e) override { mouseMove (e); }
    void mouseEnter (const juce::MouseEvent& e) override { mouseMove (e); }

    juce::Point<int> target;
    bool seen = false;
};

/** Waits until the program has handled every input event sent so far, and every message those
    handlers posted. The X server delivers events in the order they were made, so once the program
    has seen a pointer move made after them, it has handled them all: the pointer moves one pixel
    (into the topmost window first when it is over none of the program's windows) and the wait
    follows that move, then a posted message. */
inline void settle()
{
    auto& desktop = juce::Desktop::getInstance();
    auto pointer = pointerPosition();

    if (desktop.findComponentAt (pointer) == nullptr)
    {
        for (int i = desktop.getNumComponents(); --i >= 0;)
        {
            auto* window = desktop.getComponent (i);
            const auto corner = window->getScreenPosition() + juce::Point<int> (3, 3);
            auto* found = desktop.findComponentAt (corner);

            if (window->isShowing() && found != nullptr && (found == window || window->isParentOf (found)))
            {
                pointer = corner;
                break;
            }
        }
    }

    const auto target = pointer + juce::Point<int> (pointer.x > 0 ? -1 : 1, 0);
    MoveWatcher watcher (target);
    warpPointer (target);
    INFO ("pointer at " << pointer.toString() << ", moved to " << target.toString() << " over "
                        << (desktop.findComponentAt (target) != nullptr ? desktop.findComponentAt (target)->getName()
                                                                        : juce::String ("no window")));
    REQUIRE (TestHome::runMessageLoopUntil ([&] { return watcher.seen; }));
    REQUIRE (TestHome::deliverPostedMessages());
}

/** Moves the pointer to the screen position and waits until the program has followed it: seen
    the move there, or seen the pointer leave its windows. */
inline void movePointer (juce::Point<int> screen)
{
    if (pointerPosition() == screen)
    {
        settle();
        return;
    }

    auto& desktop = juce::Desktop::getInstance();
    MoveWatcher watcher (screen);
    warpPointer (screen);

    if (desktop.findComponentAt (screen) != nullptr)
        REQUIRE (TestHome::runMessageLoopUntil ([&] { return watcher.seen; }));
    else
        REQUIRE (TestHome::runMessageLoopUntil (
            [&] { return desktop.getMainMouseSource().getComponentUnderMouse() == nullptr; }));
}
/** Types the keys from a thread of its own, so that the message loop handles them as they come
    (JUCE reads a key's release and the next press together as a held key when they wait in its
    queue side by side). Join the thread before it goes. */
inline std::thread typeOnAThread (const juce::StringArray& keys)
{
    juce::StringArray command { "xdotool", "key", "--delay", "60" };
    command.addArray (keys);

    return std::thread (
        [command]
        {
            juce::ChildProcess process;

            if (process.start (command))
                process.waitForProcessToFinish (60000);
        });
}

/** Clicks an item of an open popup menu. A JUCE menu takes a click only on the item it
    highlights, which it does when its timer next looks at the pointer, and only from 250 ms after
    its window opened (so that the click that opened it chooses nothing): the click waits for both.
    `menuOpenedAt` is when the menu's window was seen (Time::getMillisecondCounterHiRes). */
inline void clickMenuItem (juce::Component& item, double menuOpenedAt)
{
    movePointer (item.getScreenBounds().getCentre());
    REQUIRE (TestHome::runMessageLoopUntil (
        [&]
        {
            auto* handler = item.getAccessibilityHandler();
            return handler != nullptr && handler->hasFocus (false)
                   && juce::Time::getMillisecondCounterHiRes() > menuOpenedAt + 300.0;
        }));
    xdotool ({ "click", "1" });
}

/** Gives the keyboard focus to the program's topmost window that takes keys (a popup menu's
    window does not: the keys typed then go to that window, and JUCE hands them to the modal
    component). The X server sends typed keys to the focused window, wherever the pointer is. */
inline void focusWindowTakingKeys()
{
    auto& desktop = juce::Desktop::getInstance();

    for (int i = desktop.getNumComponents(); --i >= 0;)
    {
        auto* window = desktop.getComponent (i);
        auto* peer = window->getPeer();

        if (peer != nullptr && window->isShowing()
            && (peer->getStyleFlags() & juce::ComponentPeer::windowIgnoresKeyPresses) == 0)
        {
            REQUIRE (kesmoFocusWindow ((unsigned long) (juce::pointer_sized_uint) peer->getNativeHandle()) == 0);
            return;
        }
    }
}

/** Types the keys into the next modal component (a popup menu, a box) as soon as it shows: a
    popup runs its own modal loop inside the click that opens it, so the keys wait for it in that
    loop and are typed from a thread of their own, while the loop goes on handling them. */
class KeysForModal : private juce::Timer
{
public:
    explicit KeysForModal (juce::StringArray keysToType) : keys (std::move (keysToType)) { startTimer (20); }

    ~KeysForModal() override
    {
        stopTimer();

        if (typist.joinable())
            typist.join();
    }

    bool typed() const noexcept { return started; }

private:
    juce::StringArray keys;
    bool started = false;
    std::thread typist;

    void timerCallback() override
    {
        auto* modal = juce::Component::getCurrentlyModalComponent();

        if (started || modal == nullptr || ! modal->isShowing())
            return;

        started = true;
        stopTimer();
        focusWindowTakingKeys();
        typist = typeOnAThread (keys);
    }
};
} // namespace TestXdotool
