#pragma once

#include "TestHome.h"
#include "TestSnapshots.h"
#include "TestXdotool.h"

#include <catch2/catch.hpp>

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstring>
#include <vector>

extern "C" int kesmoCaptureWindow (unsigned long window, int w, int h, unsigned char* out);
extern "C" int kesmoWindowIsViewable (unsigned long window);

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

/** Puts the window on the desktop at the top left, in front, and waits until it is and has
    handled what the server sent it on the way (mapping, exposure, focus). */
inline void showInFront (juce::Component& window)
{
    window.setTopLeftPosition (0, 0);
    window.addToDesktop (0);
    window.setVisible (true);
    window.toFront (true);
    REQUIRE (TestHome::runMessageLoopUntil ([] { return juce::Process::isForegroundProcess(); }));
    TestXdotool::settle();
}

/** Moves the pointer to the centre of the component, plus the offset, and waits until the window
    has followed it. */
inline void movePointerTo (juce::Component& c, juce::Point<int> offset = {})
{
    TestXdotool::movePointer (c.getScreenBounds().getCentre() + offset);
}

/** A child that paints nothing and notes each paint: proof that a paint of the area it covers has
    gone to the window since it was asked for (JUCE holds a repaint back while the server has not
    finished the last one, so a repaint asked for is no sign of one done). */
struct PaintProbe : public juce::Component
{
    PaintProbe() { setInterceptsMouseClicks (false, false); }
    void paint (juce::Graphics&) override { painted = true; }
    bool painted = false;
};

/** The area of the window as the X server shows it once it is on screen and painted: once the
    server has mapped the window, the area is painted again and again, each time until the paint
    is seen done, until two captures in a row agree. */
inline juce::Image captureSettled (juce::Component& c, juce::Rectangle<int> area)
{
    auto* peer = c.getPeer();
    REQUIRE (peer != nullptr);
    const auto window = (unsigned long) (juce::pointer_sized_uint) peer->getNativeHandle();
    REQUIRE (TestHome::runMessageLoopUntil ([window] { return kesmoWindowIsViewable (window) == 1; }));

    PaintProbe probe;
    c.addAndMakeVisible (probe);
    probe.setBounds (area);
    juce::Image previous;
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + 30000.0;

    for (;;)
    {
        REQUIRE (juce::Time::getMillisecondCounterHiRes() < deadline);
        probe.painted = false;
        c.repaint (area);
        REQUIRE (TestHome::runMessageLoopUntil (
            [&]
            {
                peer->performAnyPendingRepaintsNow();
                return probe.painted;
            }));
        REQUIRE (TestHome::deliverPostedMessages());
        auto image = capture (c, area);

        if (previous.isValid() && image.getBounds() == previous.getBounds())
        {
            const juce::Image::BitmapData a (image, juce::Image::BitmapData::readOnly),
                b (previous, juce::Image::BitmapData::readOnly);
            bool same = true;

            for (int y = 0; y < a.height && same; ++y)
                same =
                    std::memcmp (a.getLinePointer (y), b.getLinePointer (y), (size_t) (a.width * a.pixelStride)) == 0;

            if (same)
            {
                c.removeChildComponent (&probe);
                return image;
            }
        }

        previous = image;
    }
}

inline juce::Image captureSettled (juce::Component& c)
{
    return captureSettled (c, c.getLocalBounds());
}

/** The share of the area's pixels whose colour on screen differs from the window's own rendering
    by more than 24/255 in a channel: near 0 when the screen shows the window, near 1 where
    another window (or a stale picture of one) covers it. */
inline double shareUnlikeOwnRendering (juce::Component& window, juce::Rectangle<int> area)
{
    const auto onScreen = capture (window);
    const auto own = window.createComponentSnapshot (window.getLocalBounds());
    area = area.getIntersection (window.getLocalBounds());
    int unlike = 0;

    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (! TestSnapshots::closeTo (onScreen.getPixelAt (x, y), own.getPixelAt (x, y), 24))
                ++unlike;

    return area.isEmpty() ? 0.0 : (double) unlike / (double) (area.getWidth() * area.getHeight());
}
} // namespace TestWindowCapture
