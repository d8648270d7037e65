#pragma once

#include "TestHome.h"
#include "TestXdotool.h"

#include <catch2/catch.hpp>

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

extern "C" int kesmoCaptureWindow (unsigned long window, int w, int h, unsigned char* out);

/** The window suite's view of a window: what the X server shows (X11Capture.c), and the pointer
    moved by xdotool. */
namespace TestWindowCapture
{
/** The w x h pixels of the X window. */
inline juce::Image capture (unsigned long window, int w, int h)
{
    std::vector<unsigned char> rgb ((size_t) (w * h * 3));
    REQUIRE (kesmoCaptureWindow (window, w, h, rgb.data()) == 0);
    juce::Image image (juce::Image::RGB, w, h, false);

    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            auto* p = rgb.data() + 3 * (y * w + x);
            image.setPixelAt (x, y, juce::Colour (p[0], p[1], p[2]));
        }

    return image;
}

/** The pixels of a component that is on the desktop. */
inline juce::Image capture (juce::Component& c)
{
    auto* peer = c.getPeer();
    REQUIRE (peer != nullptr);
    return capture ((unsigned long) (juce::pointer_sized_uint) peer->getNativeHandle(), c.getWidth(), c.getHeight());
}

/** The window of the desktop component as the X server shows it, cut to the area (in the window). */
inline juce::Image capture (juce::Component& window, juce::Rectangle<int> area)
{
    return capture (window).getClippedImage (area).createCopy();
}

/** Requires a real display (JUCE pretends windows open without one: a run without it proves
    nothing), then makes a fresh data directory. */
inline void requireDisplay()
{
    REQUIRE (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr);
    TestHome::freshDataDirectory();
}

/** Puts the window on the desktop at the top left, in front, and waits until it is. */
inline void showInFront (juce::Component& window)
{
    window.setTopLeftPosition (0, 0);
    window.addToDesktop (0);
    window.setVisible (true);
    window.toFront (true);
    REQUIRE (TestHome::runMessageLoopUntil ([] { return juce::Process::isForegroundProcess(); }));
    TestHome::runMessageLoop (200);
}

/** Moves the pointer to the centre of the component, plus the offset, and lets the window follow. */
inline void movePointerTo (juce::Component& c, juce::Point<int> offset = {})
{
    const auto p = c.getScreenBounds().getCentre() + offset;
    TestXdotool::xdotool ({ "mousemove", juce::String (p.x), juce::String (p.y) });
    TestHome::runMessageLoop (50);
}
} // namespace TestWindowCapture
