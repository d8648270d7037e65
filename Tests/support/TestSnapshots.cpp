/*
 * Paints components into images and judges images against PNG files kept under the test data
 * directory. Each call of compare reads the environment and then either rewrites the PNG and
 * reports success, or loads it and measures the pixels. Failures come back as a Comparison with a
 * description, so the caller decides how to report them.
 */
#include "TestSnapshots.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>

namespace TestSnapshots
{
namespace
{
juce::File snapshotFile (const juce::String& name)
{
    return juce::File (KESMO_TEST_DATA_DIR).getChildFile ("snapshots").getChildFile (name + ".png");
}

bool updating()
{
    const auto* value = std::getenv ("KESMO_UPDATE_SNAPSHOTS");
    return value != nullptr && juce::String (value) == "1";
}
} // namespace

Comparison compare (const juce::Image& image, const juce::String& name)
{
    const auto file = snapshotFile (name);

    if (updating())
    {
        file.getParentDirectory().createDirectory();
        // A FileOutputStream on an existing file starts at its end, so without this the new PNG
        // would be appended to the old one.
        file.deleteFile();
        juce::FileOutputStream out (file);
        juce::PNGImageFormat png;

        if (out.failedToOpen() || ! png.writeImageToStream (image.convertedToFormat (juce::Image::ARGB), out))
            return { false, "cannot write " + file.getFullPathName() };

        return { true, "written " + file.getFullPathName() };
    }

    const auto stored = juce::ImageFileFormat::loadFrom (file);

    if (! stored.isValid())
        return { false, "no snapshot " + file.getFullPathName() + " (run with KESMO_UPDATE_SNAPSHOTS=1 to make it)" };

    // The loop below uses the same coordinates in both bitmaps, so unequal sizes must return
    // before it.
    if (stored.getBounds() != image.getBounds())
        return { false,
                 "size " + juce::String (image.getWidth()) + " x " + juce::String (image.getHeight()) + ", snapshot "
                     + juce::String (stored.getWidth()) + " x " + juce::String (stored.getHeight()) };

    const juce::Image::BitmapData a (image, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData b (stored, juce::Image::BitmapData::readOnly);

    double sum = 0.0;
    int pixelsOff = 0;
    juce::Point<int> firstOff { -1, -1 };

    for (int y = 0; y < image.getHeight(); ++y)
    {
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const auto p = a.getPixelColour (x, y), q = b.getPixelColour (x, y);
            const int d[] = { std::abs (p.getAlpha() - q.getAlpha()),
                              std::abs (p.getRed() - q.getRed()),
                              std::abs (p.getGreen() - q.getGreen()),
                              std::abs (p.getBlue() - q.getBlue()) };
            int largest = 0;

            for (auto v : d)
            {
                sum += v;
                largest = juce::jmax (largest, v);
            }

            // A pixel counts once, by its worst channel: differences of 0, 30, 10 and 0 add 40 to
            // the sum and one pixel here.
            if (largest > 24)
            {
                if (pixelsOff++ == 0)
                    firstOff = { x, y };
            }
        }
    }

    const auto numPixels = (double) image.getWidth() * image.getHeight();
    const auto meanDifference = numPixels > 0 ? sum / (numPixels * 4.0) : 0.0;
    const auto shareOff = numPixels > 0 ? pixelsOff / numPixels : 0.0;
    // Each limit catches what the other lets through. With 150 of 10000 pixels off by 40 in all
    // four channels, the mean is only 0.6 but the share is 1.5 %, so it fails; a shift of 3
    // everywhere leaves the share at 0 but fails on the mean.
    const bool matches = meanDifference <= 2.0 && shareOff <= 0.01;

    return { matches,
             "mean channel difference " + juce::String (meanDifference, 3) + "/255, " + juce::String (pixelsOff)
                 + " pixels off by more than 24/255 (" + juce::String (shareOff * 100.0, 2) + " %), first at "
                 + firstOff.toString() + " of " + name };
}

bool closeTo (juce::Colour a, juce::Colour b, int tolerance)
{
    return std::abs (a.getRed() - b.getRed()) <= tolerance && std::abs (a.getGreen() - b.getGreen()) <= tolerance
           && std::abs (a.getBlue() - b.getBlue()) <= tolerance && std::abs (a.getAlpha() - b.getAlpha()) <= tolerance;
}

juce::Image render (juce::Component& component)
{
    // An image needs at least one pixel each way, so an unsized component still gives a valid one;
    // it starts cleared, so whatever the component leaves unpainted stays transparent.
    juce::Image image (
        juce::Image::ARGB, juce::jmax (1, component.getWidth()), juce::jmax (1, component.getHeight()), true);
    juce::Graphics g (image);
    component.paintEntireComponent (g, true);
    return image;
}
} // namespace TestSnapshots
