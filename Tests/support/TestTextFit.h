#pragma once

#include "TestContrast.h"

#include <juce_gui_basics/juce_gui_basics.h>

/**
    Whether text fits the box it is drawn in: each component's own painting (its children aside)
    is drawn into a context that records the ink of every glyph, with room around the component,
    and every glyph must lie inside the component's bounds. Text cut by the edge of its box is what
    this finds: a font taller than its box, a layout that does not grow with the GUI scale.
*/
namespace TestTextFit
{
/** A software renderer that notes where each glyph's outline lands, in device pixels. */
class GlyphRecorder : public juce::LowLevelGraphicsSoftwareRenderer
{
public:
    using juce::LowLevelGraphicsSoftwareRenderer::LowLevelGraphicsSoftwareRenderer;

    void drawGlyph (int glyphNumber, const juce::AffineTransform& transform) override
    {
        const auto font = getFont();
        juce::Path outline;

        if (auto typeface = font.getTypefacePtr())
            typeface->getOutlineForGlyph (glyphNumber, outline);

        const auto height = font.getHeight();
        const auto toDevice = stack->transform.getTransformWith (
            juce::AffineTransform::scale (height * font.getHorizontalScale(), height).followedBy (transform));
        const auto ink = outline.getBoundsTransformed (toDevice);

        if (! ink.isEmpty())
            inks.add (ink);

        juce::LowLevelGraphicsSoftwareRenderer::drawGlyph (glyphNumber, transform);
    }

    juce::Array<juce::Rectangle<float>> inks;
};

/** The ink of the glyphs the component's own painting draws, in its own coordinates. */
inline juce::Array<juce::Rectangle<float>> glyphsOf (juce::Component& c)
{
    constexpr int margin = 256;
    juce::Image image (juce::Image::ARGB, c.getWidth() + 2 * margin, c.getHeight() + 2 * margin, true);
    GlyphRecorder recorder (image);

    {
        juce::Graphics g (recorder);
        g.setOrigin ({ margin, margin });
        c.paint (g);
        c.paintOverChildren (g);
    }

    for (auto& ink : recorder.inks)
        ink.translate (-(float) margin, -(float) margin);

    return recorder.inks;
}

/** The part of the component that its parents up to the root leave in view, in its coordinates. */
inline juce::Rectangle<int> visibleArea (juce::Component& c, juce::Component& root)
{
    auto area = c.getLocalBounds();
    auto* inner = &c;

    while (inner != &root && inner->getParentComponent() != nullptr)
    {
        auto* parent = inner->getParentComponent();
        area = parent->getLocalArea (inner, area).getIntersection (parent->getLocalBounds());
        inner = parent;
    }

    return area;
}

/** Every shown component at or below the root whose text leaves its bounds by more than a
    pixel, described with the text's ink and the box. */
inline juce::StringArray overflows (juce::Component& root)
{
    juce::StringArray found;
    juce::Array<juce::Component*> all { &root };

    for (int i = 0; i < all.size(); ++i)
        for (auto* child : all[i]->getChildren())
            if (child->isVisible())
                all.add (child);

    for (auto* c : all)
    {
        // A component placed where nothing of it shows (the hidden keyboard below the sample
        // editor) shows no text either.
        if (visibleArea (*c, root).isEmpty())
            continue;

        const auto box = c->getLocalBounds().toFloat().expanded (1.0f);

        for (const auto& ink : glyphsOf (*c))
            if (! box.contains (ink))
            {
                found.add (TestContrast::describe (*c) + ": text " + ink.toString() + " in box "
                           + c->getLocalBounds().toString());
                break;
            }
    }

    return found;
}
} // namespace TestTextFit
