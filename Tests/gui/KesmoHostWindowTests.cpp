// The hosted plug-ins' editor windows on a real display (run under Xvfb): a load opens the editor in
// a window titled after the plug-in, the window manager's close request closes it while the plug-in
// plays on, and a new load removes the old window.
#include <catch2/catch.hpp>

#include "TestHome.h"
#include "TestPlugins.h"
#include "TestRender.h"

namespace
{
int exitCodeOf (const juce::StringArray& command)
{
    juce::ChildProcess process;
    if (! process.start (command))
        return -1;

    process.readAllProcessOutput();
    process.waitForProcessToFinish (60000);
    return (int) process.getExitCode();
}

const juce::String synthTitle = "Orvane Kesmo 2 - KesmoTestSynth";

/** A viewable top-level window with the title exists on the X server now: a look that does not
    wait, so that the message loop runs between looks. */
bool isShownOnTheServer (const juce::String& title)
{
    return exitCodeOf ({ KESMO_X11_CLOSE, "exists", title }) == 0;
}

float loudness (TestRender::Engine& engine)
{
    auto out = engine.render (2048, { TestRender::noteOn (0, 69) });
    engine.render (512, { TestRender::noteOff (0, 69) });
    return TestRender::peak (out.getReadPointer (0), 0, 2048);
}
} // namespace

TEST_CASE ("A loaded instrument's editor opens in its window, closing it leaves the plug-in playing", "[host][gui]")
{
    REQUIRE (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr);
    TestRender::Engine engine;
    auto& k = engine.processor();

    REQUIRE (k.hostLoadPluginFromFile (TestPlugins::synth(), false).wasOk());
    REQUIRE (k.hostIsPluginEditorOpened());
    CHECK_FALSE (k.hostIsEffectEditorOpened());

    auto* window = k.getHost().instrument.window.get();
    REQUIRE (window != nullptr);
    CHECK (window->getName() == synthTitle);
    CHECK (window->isAlwaysOnTop());
    CHECK (window->isUsingNativeTitleBar());
    CHECK (window->getContentComponent()->getWidth() == 320);
    CHECK (window->getContentComponent()->getHeight() == 180);

    // Centred on the display.
    const auto area = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
    CHECK (std::abs (window->getScreenBounds().getCentreX() - area.getCentreX()) <= 2);

    CHECK (TestHome::runMessageLoopUntil ([] { return isShownOnTheServer (synthTitle); }));

    // The window manager's close request goes through the host: the window goes, the plug-in stays.
    CHECK (exitCodeOf ({ KESMO_X11_CLOSE, "close", synthTitle }) == 0);
    CHECK (TestHome::runMessageLoopUntil ([&] { return k.getHost().instrument.window == nullptr; }));
    CHECK_FALSE (k.hostIsPluginEditorOpened());
    CHECK (k.hostHasPluginInstanceOpened());
    CHECK (TestHome::runMessageLoopUntil ([] { return ! isShownOnTheServer (synthTitle); }));
    CHECK (loudness (engine) == Approx (1.0f).margin (0.002));

    // Opened again by command, it is replaced by a second opening and removed by a new load.
    k.hostOpenPluginEditor();
    REQUIRE (k.hostIsPluginEditorOpened());
    k.hostOpenPluginEditor();
    REQUIRE (k.hostIsPluginEditorOpened());
    CHECK (k.getHost().instrument.window->getContentComponent() != nullptr);
    CHECK (TestHome::runMessageLoopUntil ([] { return isShownOnTheServer (synthTitle); }));

    REQUIRE (k.hostLoadPluginFromFile (TestPlugins::monoSynth(), false).wasOk());
    CHECK_FALSE (k.hostIsPluginEditorOpened()); // the mono plug-in has no editor
    CHECK (TestHome::runMessageLoopUntil ([] { return ! isShownOnTheServer (synthTitle); }));
    CHECK (loudness (engine) == Approx (1.0f).margin (0.002));

    k.hostPluginFree();
}

TEST_CASE ("Closing an editor by command and freeing a plug-in with its editor open", "[host][gui]")
{
    REQUIRE (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr);
    TestRender::Engine engine;
    auto& k = engine.processor();

    REQUIRE (k.hostLoadPluginFromFile (TestPlugins::synth(), false).wasOk());
    CHECK (TestHome::runMessageLoopUntil ([] { return isShownOnTheServer (synthTitle); }));
    k.hostClosePluginEditor();
    CHECK_FALSE (k.hostIsPluginEditorOpened());
    CHECK (TestHome::runMessageLoopUntil ([] { return ! isShownOnTheServer (synthTitle); }));

    k.hostOpenPluginEditor();
    CHECK (TestHome::runMessageLoopUntil ([] { return isShownOnTheServer (synthTitle); }));
    k.hostPluginFree();
    CHECK_FALSE (k.hostIsPluginEditorOpened());
    CHECK (TestHome::runMessageLoopUntil ([] { return ! isShownOnTheServer (synthTitle); }));
}

TEST_CASE ("VST 2.x editors open in their windows and close through the host", "[host][gui][vst2]")
{
    REQUIRE (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr);

    struct Case
    {
        const char* file;
        const char* name;
        bool intoEffect;
    };

    // A DPF instrument and a JUCE-built effect: each draws its own editor into the host's window.
    const Case cases[] = {
        { "/usr/lib/vst/Nekobi-vst.so", "Nekobi", false },
        { "/usr/lib/vst/iem.at/libDualDelay.so", "DualDelay", true },
    };

    const auto& c = cases[GENERATE (0, 1)];
    CAPTURE (c.name);

    TestRender::Engine engine;
    auto& k = engine.processor();
    REQUIRE (k.hostLoadPluginFromFile (juce::File ("/usr/lib/vst/Nekobi-vst.so"), false).wasOk());

    if (c.intoEffect)
        REQUIRE (k.hostLoadEffectFromFile (juce::File (c.file), false).wasOk());

    auto& slot = c.intoEffect ? k.getHost().effect : k.getHost().instrument;
    const auto title = "Orvane Kesmo 2 - " + juce::String (c.name);
    REQUIRE (slot.window != nullptr);
    CHECK (slot.window->getName() == title);
    CHECK (slot.window->isAlwaysOnTop());
    CHECK (slot.window->isUsingNativeTitleBar());
    CHECK (slot.window->getContentComponent()->getWidth() > 0);
    CHECK (TestHome::runMessageLoopUntil ([&] { return isShownOnTheServer (title); }));

    // The window manager's close request goes through the host; the plug-ins play on.
    CHECK (exitCodeOf ({ KESMO_X11_CLOSE, "close", title }) == 0);
    CHECK (TestHome::runMessageLoopUntil ([&] { return slot.window == nullptr; }));
    const bool stillOpen = c.intoEffect ? k.hostIsEffectEditorOpened() : k.hostIsPluginEditorOpened();
    CHECK_FALSE (stillOpen);
    CHECK (TestHome::runMessageLoopUntil ([&] { return ! isShownOnTheServer (title); }));
    CHECK (slot.instance != nullptr);
    auto out = engine.render (8192, { TestRender::noteOn (0, 57) });
    CHECK (TestRender::peak (out.getReadPointer (0), 0, 8192) > 0.01f);

    // Opened again by command, then gone with the plug-in.
    if (c.intoEffect)
        k.hostOpenEffectEditor();
    else
        k.hostOpenPluginEditor();

    CHECK (TestHome::runMessageLoopUntil ([&] { return isShownOnTheServer (title); }));
    k.hostPluginFree();
    CHECK (slot.window == nullptr);
    CHECK (TestHome::runMessageLoopUntil ([&] { return ! isShownOnTheServer (title); }));
}

TEST_CASE ("amsynth, whose editor brings GTK 2, loads again after its unloading and opens its editor each time",
           "[host][gui][vst2]")
{
    REQUIRE (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr);
    const juce::File amsynth ("/usr/lib/vst/amsynth_vst.so"), nekobi ("/usr/lib/vst/Nekobi-vst.so");

    if (! amsynth.existsAsFile())
    {
        WARN (amsynth.getFullPathName() << " is not installed");
        return;
    }

    TestRender::Engine engine;
    auto& k = engine.processor();
    auto& slot = k.getHost().instrument;
    const juce::String title = "Orvane Kesmo 2 - amsynth";

    // Unloaded with its editor open, replaced by another instrument, then unloaded after its editor
    // was closed; each load opens the editor (GTK's set-up runs in it).
    for (int round = 0; round < 3; ++round)
    {
        CAPTURE (round);
        REQUIRE (k.hostLoadPluginFromFile (amsynth, false).wasOk());
        REQUIRE (slot.window != nullptr);
        CHECK (TestHome::runMessageLoopUntil ([&] { return isShownOnTheServer (title); }));

        k.hostClosePluginEditor();
        CHECK (TestHome::runMessageLoopUntil ([&] { return ! isShownOnTheServer (title); }));
        auto out = engine.render (8192, { TestRender::noteOn (0, 57) });
        CHECK (TestRender::peak (out.getReadPointer (0), 0, 8192) > 0.01f);
        engine.render (512, { TestRender::noteOff (0, 57) });

        if (round < 2)
        {
            k.hostOpenPluginEditor();
            REQUIRE (slot.window != nullptr);
            CHECK (TestHome::runMessageLoopUntil ([&] { return isShownOnTheServer (title); }));
        }

        if (round == 1)
            REQUIRE (k.hostLoadPluginFromFile (nekobi, false).wasOk());

        k.hostPluginFree();
        CHECK (slot.window == nullptr);
        CHECK (TestHome::runMessageLoopUntil ([&] { return ! isShownOnTheServer (title); }));
    }
}
