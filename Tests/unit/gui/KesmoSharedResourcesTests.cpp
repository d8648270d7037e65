// The shared fonts and logo, and the table of embedded files.
#include <catch2/catch.hpp>

#include "BinaryData.h"
#include "Kesmo.h"
#include "TestHome.h"

namespace
{
/** True when the font has a glyph of its own for the character and that glyph has an outline. */
bool hasOutline (const juce::Font& font, juce::juce_wchar character)
{
    juce::Array<int> glyphs;
    juce::Array<float> offsets;
    font.getGlyphPositions (juce::String::charToString (character), glyphs, offsets);

    // Glyph 0 is the font's missing-glyph mark, which can have an outline of its own, so it must
    // not count as a hit.
    if (glyphs.size() != 1 || glyphs[0] <= 0)
        return false;

    juce::Path outline;
    // Empty bounds turn down a glyph that exists but draws nothing, such as a space.
    return font.getTypefacePtr()->getOutlineForGlyph (glyphs[0], outline) && ! outline.getBounds().isEmpty();
}
} // namespace

TEST_CASE ("Processors share one set of fonts that outlives any one of them", "[gui][shared]")
{
    TestHome::freshDataDirectory();
    auto first = std::make_unique<Kesmo>();
    auto second = std::make_unique<Kesmo>();

    // Kept only to compare addresses; a plain pointer does not keep the resources alive.
    auto* shared = &first->sharedResources();
    CHECK (&second->sharedResources() == shared);

    first.reset();
    auto& fonts = second->sharedResources();
    CHECK (&fonts == shared);
    CHECK (hasOutline (fonts.regularFont.withHeight (20.0f), 'K'));
    CHECK (hasOutline (fonts.iconFont, 0xf128));

    // Cleared to transparent at the start, so alpha above zero can only come from the text.
    juce::Image image (juce::Image::ARGB, 60, 30, true);
    {
        // The inner scope ends the Graphics before the pixels are read, so the drawing is finished
        // by then.
        juce::Graphics g (image);
        g.setColour (juce::Colours::white);
        g.setFont (fonts.boldFont.withHeight (24.0f));
        g.drawText ("Ok", image.getBounds(), juce::Justification::centred);
    }
    int lit = 0;
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 60; ++x)
            lit += image.getPixelAt (x, y).getAlpha() > 0 ? 1 : 0;
    // Of 1800 pixels more than 50 must be touched, soft edges included. An exact count would
    // depend on the text renderer.
    CHECK (lit > 50);

    // With both processors gone, the next holder is the only one: the shared object was released.
    second.reset();
    // This pointer counts itself, so a processor that had kept its hold would make the count 2 or
    // more. The references taken above must not be used from here on.
    juce::SharedResourcePointer<KesmoSharedResources> next;
    CHECK (next.getReferenceCount() == 1);
}

TEST_CASE ("The shared fonts are the chosen faces", "[gui][shared]")
{
    // An object of its own, built without a processor or the shared pointer.
    KesmoSharedResources fonts;

    // Resolved by name from the installed fonts (scripts/setup.sh installs the family).
    CHECK (fonts.systemFont.getTypefacePtr()->getName() == "DejaVu Sans");
    CHECK (fonts.systemFont.getHeight() == 16.0f);
    CHECK_FALSE (fonts.systemFont.isBold());

    struct Face
    {
        const juce::Font* font;
        const char *family, *style;
    };

    // Three of these share the family name Roboto, so only the style tells regular, light and
    // medium apart.
    for (auto& face : { Face { &fonts.regularFont, "Roboto", "Regular" },
                        Face { &fonts.lightFont, "Roboto", "Light" },
                        Face { &fonts.instructionFont, "Roboto", "Medium" },
                        Face { &fonts.boldFont, "Roboto Condensed", "Bold" },
                        Face { &fonts.iconFont, "FontAwesome", "Regular" } })
    {
        CAPTURE (face.family, face.style);
        CHECK (face.font->getTypefacePtr()->getName() == face.family);
        CHECK (face.font->getTypefacePtr()->getStyle() == face.style);
        CHECK (face.font->getHeight() == 14.0f);
    }

    // A capital, a small letter, a digit and a punctuation mark are tried in each text face; the
    // icon font has its own code points below.
    for (auto c : { 'A', 'z', '0', '?' })
        for (auto* font : { &fonts.regularFont, &fonts.lightFont, &fonts.instructionFont, &fonts.boldFont })
            CHECK (hasOutline (*font, (juce::juce_wchar) c));

    // Every icon the program draws: menu, chevrons, caret, and the three alert glyphs.
    for (juce::juce_wchar c : { 0xf0c9, 0xf104, 0xf105, 0xf107, 0xf128, 0xf129, 0xf12a, 0xf00d })
    {
        CAPTURE (c);
        CHECK (hasOutline (fonts.iconFont, c));
    }

    REQUIRE (fonts.logo != nullptr);
    // The drawing must lie inside a 50 by 50 box with its corner at zero, yet be wider than 40, so
    // a logo shrunk to a speck fails as well.
    const auto bounds = fonts.logo->getDrawableBounds();
    CHECK (bounds.getX() >= 0.0f);
    CHECK (bounds.getY() >= 0.0f);
    CHECK (bounds.getRight() <= 50.0f);
    CHECK (bounds.getBottom() <= 50.0f);
    CHECK (bounds.getWidth() > 40.0f);
}

TEST_CASE ("Embedded files: names, sizes and look-ups", "[gui][shared]")
{
    struct Resource
    {
        const char* name;
        const char* data;
        int size;
        // The file on disk whose bytes the embedded copy must equal.
        juce::File shipped;
    };

    const juce::File resources (KESMO_RESOURCE_DIR);
    // The logo and the Lua file are compared with the Resources folder beside the test sources,
    // the fonts with KESMO_RESOURCE_DIR.
    const Resource table[] = {
        { "logo_svg",
          BinaryData::logo_svg,
          BinaryData::logo_svgSize,
          juce::File (KESMO_TEST_SOURCE_DIR).getSiblingFile ("Resources").getChildFile ("logo.svg") },
        { "font_awesome_ttf",
          BinaryData::font_awesome_ttf,
          BinaryData::font_awesome_ttfSize,
          resources.getChildFile ("font_awesome.ttf") },
        { "font_instruction_ttf",
          BinaryData::font_instruction_ttf,
          BinaryData::font_instruction_ttfSize,
          resources.getChildFile ("font_instruction.ttf") },
        { "font_sans_bold_ttf",
          BinaryData::font_sans_bold_ttf,
          BinaryData::font_sans_bold_ttfSize,
          resources.getChildFile ("font_sans_bold.ttf") },
        { "font_sans_light_ttf",
          BinaryData::font_sans_light_ttf,
          BinaryData::font_sans_light_ttfSize,
          resources.getChildFile ("font_sans_light.ttf") },
        { "font_sans_regular_ttf",
          BinaryData::font_sans_regular_ttf,
          BinaryData::font_sans_regular_ttfSize,
          resources.getChildFile ("font_sans_regular.ttf") },
        { "utils_lua",
          BinaryData::utils_lua,
          BinaryData::utils_luaSize,
          juce::File (KESMO_TEST_SOURCE_DIR).getSiblingFile ("Resources").getChildFile ("utils.lua") },
    };

    // An embedded file added or removed without a matching row here fails this count.
    CHECK (BinaryData::namedResourceListSize == (int) std::size (table));

    for (auto& r : table)
    {
        CAPTURE (r.name);
        juce::MemoryBlock shipped;
        REQUIRE (r.shipped.loadFileAsData (shipped));
        CHECK ((juce::int64) r.size == r.shipped.getSize());
        // matches compares the length as well as the bytes.
        CHECK (shipped.matches (r.data, (size_t) r.size));

        // Starts at -1, a value no look-up should leave, so the check on size shows that the call
        // wrote it.
        int size = -1;
        CHECK (BinaryData::getNamedResource (r.name, size) == r.data);
        CHECK (size == r.size);
        // Only the last underscore becomes a dot: font_sans_bold_ttf gives font_sans_bold.ttf.
        CHECK (juce::String (BinaryData::getNamedResourceOriginalFilename (r.name))
               == juce::String (r.name).replace ("_svg", ".svg").replace ("_ttf", ".ttf").replace ("_lua", ".lua"));
    }

    // Look-up is by the exact resource name, so a null or empty name, the file name, another case
    // and a trailing blank must all find nothing and set the size to 0.
    for (const char* name : { (const char*) nullptr, "", "logo.svg", "LOGO_SVG", "logo_svg " })
    {
        CAPTURE (juce::String (name));
        int size = -1;
        CHECK (BinaryData::getNamedResource (name, size) == nullptr);
        CHECK (size == 0);
    }

    CHECK (juce::String (BinaryData::getNamedResourceOriginalFilename ("font_awesome_ttf")) == "font_awesome.ttf");
    // This look-up goes one way: it takes the resource name and gives null for a name that is
    // already a file name.
    CHECK (BinaryData::getNamedResourceOriginalFilename ("font_awesome.ttf") == nullptr);
}
