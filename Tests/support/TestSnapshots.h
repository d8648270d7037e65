#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/**
    Comparison of rendered images with small stored PNG snapshots in Tests/data/snapshots.

    An image matches its snapshot when both have the same size, the mean difference over all
    channels of all pixels is at most 2/255, and at most 1 % of the pixels have a channel that
    differs by more than 24/255 (room for font rasterising and anti-aliasing to move a little).
    With the environment variable KESMO_UPDATE_SNAPSHOTS set to 1 the snapshot is written instead
    (and the comparison passes): snapshots are never edited by hand.
*/
namespace TestSnapshots
{
struct Comparison
{
    bool matches = false;
    juce::String description; // what differed, for the test's report
};

/** Compares the image with the snapshot of that name (without ".png"). */
Comparison compare (const juce::Image& image, const juce::String& name);

/** An image of the given size, cleared to the colour, with a context drawing into it. */
struct Canvas
{
    Canvas (int w, int h, juce::Colour background = juce::Colours::transparentBlack)
        : image (juce::Image::ARGB, w, h, true), g (image)
    {
        g.fillAll (background);
    }

    juce::Colour at (int x, int y) const { return image.getPixelAt (x, y); }

    /** The number of pixels in the rectangle that differ from the colour. */
    int countOtherThan (juce::Colour c, juce::Rectangle<int> r) const
    {
        int n = 0;
        r = r.getIntersection (image.getBounds());

        for (int y = r.getY(); y < r.getBottom(); ++y)
            for (int x = r.getX(); x < r.getRight(); ++x)
                if (image.getPixelAt (x, y) != c)
                    ++n;

        return n;
    }

    juce::Image image;
    juce::Graphics g;
};

/** True when every channel of the two colours differs by at most the tolerance. */
bool closeTo (juce::Colour a, juce::Colour b, int tolerance = 3);

/** Renders the component as it would paint itself on screen. */
juce::Image render (juce::Component& component);
} // namespace TestSnapshots
