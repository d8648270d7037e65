/*
 * Parses the embedded logo and registers the embedded fonts once, in the constructor; nothing is
 * retried later, so whatever does not load stays as it came out for the object's whole life.
 */
#include "KesmoShared.h"

#include "BinaryData.h"

namespace
{
juce::Font fontFromResource (const char* data, int size)
{
    return juce::Font (juce::Typeface::createSystemTypefaceFor (data, (size_t) size));
}
} // namespace

KesmoSharedResources::KesmoSharedResources()
{
    const auto svgText = juce::String::fromUTF8 (BinaryData::logo_svg, BinaryData::logo_svgSize);

    if (auto svg = juce::parseXML (svgText))
    {
        auto drawing = juce::Drawable::createFromSVG (*svg);

        // The cast is tested before release(), so one owner remains at each step: a root of
        // another drawable type stays with drawing and is deleted at the end of this block,
        // leaving logo null.
        if (auto* composite = dynamic_cast<juce::DrawableComposite*> (drawing.get()))
        {
            drawing.release();
            logo.reset (composite);
        }
    }

    systemFont = juce::Font (systemFontName, 16.0f, juce::Font::plain);

    iconFont = fontFromResource (BinaryData::font_awesome_ttf, BinaryData::font_awesome_ttfSize);
    instructionFont = fontFromResource (BinaryData::font_instruction_ttf, BinaryData::font_instruction_ttfSize);
    boldFont = fontFromResource (BinaryData::font_sans_bold_ttf, BinaryData::font_sans_bold_ttfSize);
    lightFont = fontFromResource (BinaryData::font_sans_light_ttf, BinaryData::font_sans_light_ttfSize);
    regularFont = fontFromResource (BinaryData::font_sans_regular_ttf, BinaryData::font_sans_regular_ttfSize);
}

KesmoSharedResources::~KesmoSharedResources() = default;
