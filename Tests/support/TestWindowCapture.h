#pragma once

#include <catch2/catch.hpp>

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

extern "C" int kesmoCaptureWindow (unsigned long window, int w, int h, unsigned char* out);

/** Pictures of real windows as the X server shows them (window suite only: X11Capture.c). */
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
} // namespace TestWindowCapture
