// The component debugger's window on a real display (run under Xvfb): title, size, look, and
// closing by the window manager's request.
#include <catch2/catch.hpp>

#include <juce_gui_basics/juce_gui_basics.h>
#include <dravo/dravo.h>

#include "TestHome.h"
#include "TestWindowCapture.h"

#include <cstdlib>

namespace
{
juce::String run (const juce::StringArray& command)
{
    juce::ChildProcess process;
    REQUIRE (process.start (command));
    auto output = process.readAllProcessOutput();
    process.waitForProcessToFinish (60000);
    return output;
}

int exitCodeOf (const juce::StringArray& command)
{
    juce::ChildProcess process;
    REQUIRE (process.start (command));
    process.readAllProcessOutput();
    process.waitForProcessToFinish (60000);
    return (int) process.getExitCode();
}

using TestWindowCapture::capture;

/** Share of pixels whose largest channel difference exceeds 48, and the mean channel difference. */
std::pair<double, double> difference (const juce::Image& a, const juce::Image& b)
{
    int differing = 0;
    double sum = 0;

    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
        {
            const auto p = a.getPixelAt (x, y), q = b.getPixelAt (x, y);
            const int d[] = { std::abs (p.getRed() - q.getRed()),
                              std::abs (p.getGreen() - q.getGreen()),
                              std::abs (p.getBlue() - q.getBlue()) };
            sum += d[0] + d[1] + d[2];
            differing += std::max ({ d[0], d[1], d[2] }) > 48 ? 1 : 0;
        }

    const double n = a.getWidth() * a.getHeight();
    return { differing / n, sum / (3 * n) };
}
} // namespace

//==================================================================================================
TEST_CASE ("The component debugger window: title, size, look, close and show again", "[debugger][gui]")
{
    REQUIRE (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr);

    juce::Component target ("editor"), knob ("knob"), hidden ("hidden");
    target.setSize (300, 200);
    target.setVisible (true);
    knob.setBounds (10, 10, 50, 50);
    hidden.setBounds (280, 20, 40, 0);
    target.addAndMakeVisible (knob);
    target.addChildComponent (hidden);

    Dravo::ComponentDebugger window (&target);
    REQUIRE (TestHome::runMessageLoopUntil ([&] { return window.isShowing() && window.getPeer() != nullptr; }));

    const auto id = (unsigned long) (juce::pointer_sized_uint) window.getPeer()->getNativeHandle();
    const auto idText = "0x" + juce::String::toHexString ((juce::int64) id);

    // Mapped by the server when it gets to it.
    CHECK (TestHome::runMessageLoopUntil ([&] { return run ({ "xwininfo", "-id", idText }).contains ("IsViewable"); }));
    const auto title = run ({ "xprop", "-id", idText, "WM_NAME" });
    const auto info = run ({ "xwininfo", "-id", idText });
    INFO (title << info);
    CHECK (title.contains ("\"Component Debugger\""));
    CHECK (info.contains ("Width: 600"));
    CHECK (info.contains ("Height: 400"));
    CHECK (info.contains ("IsViewable"));

    // The window as the X server shows it, against a stored snapshot: at most 1 % of pixels may
    // differ by more than 48 in a channel (font rendering), and the mean difference stays below 2.
    const auto shot = TestWindowCapture::captureSettled (window);
    REQUIRE (shot.getBounds() == juce::Rectangle<int> (600, 400));
    const auto stored = juce::File (KESMO_TEST_DATA_DIR).getChildFile ("component_debugger_window.png");

    if (const char* regenerate = std::getenv ("KESMO_REGENERATE_REFERENCES");
        regenerate != nullptr && juce::String (regenerate) == "1")
    {
        stored.deleteFile();
        juce::FileOutputStream out (stored);
        REQUIRE (juce::PNGImageFormat().writeImageToStream (shot, out));
    }

    const auto expected = juce::ImageFileFormat::loadFrom (stored);
    REQUIRE (expected.isValid());
    REQUIRE (expected.getBounds() == shot.getBounds());
    const auto [share, mean] = difference (shot, expected);
    CHECK (share <= 0.01);
    CHECK (mean < 2.0);

    // WM_DELETE_WINDOW hides the window; the object stays and shows again.
    CHECK (exitCodeOf ({ KESMO_X11_CLOSE, "close", "Component Debugger" }) == 0);
    CHECK (TestHome::runMessageLoopUntil ([&] { return ! window.isVisible(); }));
    CHECK_FALSE (run ({ "xwininfo", "-id", idText }).contains ("IsViewable"));

    window.setVisible (true);
    CHECK (TestHome::runMessageLoopUntil ([&] { return run ({ "xwininfo", "-id", idText }).contains ("IsViewable"); }));
}
