// The editor's design space and its conversion to pixels at the GUI scale.
#include <catch2/catch.hpp>

#include "Kesmo.h"
#include "KesmoEditor.h"
#include "TestHome.h"

#include <limits>

TEST_CASE ("transformBounds converts design units to pixels at the GUI scale", "[gui][scale]")
{
    TestHome::freshDataDirectory();
    Kesmo processor;
    KesmoEditor editor (&processor);

    constexpr int maxInt = std::numeric_limits<int>::max();
    constexpr int minInt = std::numeric_limits<int>::min();

    struct Case
    {
        float scale;
        juce::Rectangle<int> design, pixels;
    };

    const Case cases[] = {
        // Exactly 1.0: unchanged, even a negative width, even at the limits.
        { 1.0f, { 10, 20, 30, 40 }, { 10, 20, 30, 40 } },
        { 1.0f, { 5, 5, -10, 3 }, { 5, 5, -10, 3 } },
        { 1.0f, { maxInt, 0, maxInt, 1 }, { maxInt, 0, maxInt, 1 } },
        // The smallest editor: its scale in single precision lies just above 0.6, so the corner rounds out.
        { 798.0f / 1330.0f, { 0, 0, 1330, 660 }, { 0, 0, 799, 397 } },
        { 2.0f, { 10, 20, 30, 40 }, { 20, 40, 60, 80 } },
        { 2.0f, { -10, -20, 30, 40 }, { -20, -40, 60, 80 } },
        { 0.75f, { 1, 1, 1, 1 }, { 0, 0, 2, 2 } },
        // Near the int limits the result saturates instead of overflowing.
        { 2.0f, { maxInt - 5, 0, 10, 10 }, { maxInt, 0, 0, 20 } },
        { 2.0f, { minInt, minInt, 0, 0 }, { minInt, minInt, 0, 0 } },
        { 2.0f, { 0, 0, maxInt, maxInt }, { 0, 0, maxInt, maxInt } },
        { 2.0f, { minInt, 0, maxInt, 1 }, { minInt, 0, maxInt - 1, 2 } },
    };

    for (auto& c : cases)
    {
        processor.setGuiScaleFactor (c.scale);
        REQUIRE (editor.getScaleFactor() == c.scale);
        CAPTURE (c.scale, c.design.toString());
        CHECK (editor.transformBounds (c.design.getX(), c.design.getY(), c.design.getWidth(), c.design.getHeight())
               == c.pixels);
    }

    CHECK (editor.getProportionOfDefaultWidth (0.5f) == 665.0f);
    CHECK (editor.getProportionOfDefaultHeight (0.25f) == 165.0f);
}

TEST_CASE ("The editor opens at the design size times the GUI scale", "[gui][scale]")
{
    TestHome::freshDataDirectory();
    Kesmo processor;

    for (auto scale : { 0.6f, 1.0f, 1.5f })
    {
        processor.setGuiScaleFactor (scale);
        KesmoEditor editor (&processor);
        CHECK (&editor.processor == &processor);
        CHECK (editor.getWidth() == (int) (1330.0f * scale));
        CHECK (editor.getHeight() == (int) (660.0f * scale));
    }
}
