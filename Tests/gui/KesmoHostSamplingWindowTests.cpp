// Sampling the hosted test instrument through generatePreset with its real progress window (run under
// Xvfb): the window shows on the server with its title, its bar follows the render, and afterwards
// the plug-ins are unloaded or given back; when the window stops, its worker stops with it.
#include <catch2/catch.hpp>

#include "KesmoLookAndFeel.h"
#include "TestHome.h"
#include "TestPlugins.h"
#include "TestRender.h"

extern "C" int kesmoWindowIsViewable (unsigned long window);

namespace
{
const juce::String windowTitle = "Kesmo 2 - Sampler Host";

/** A viewable window with the title exists on the X server now (a look that does not wait). */
bool isShownOnTheServer (const juce::String& title)
{
    juce::ChildProcess process;

    if (! process.start (juce::StringArray { KESMO_X11_CLOSE, "exists", title }))
        return false;

    process.readAllProcessOutput();
    process.waitForProcessToFinish (60000);
    return process.getExitCode() == 0;
}

/** Watches the modal progress window from the message thread while generatePreset runs its loop:
    what it shows, and the values its bar takes. Stops the window (it stops being modal, as when the
    application is asked to quit) once the bar has reached stopAt. */
struct WindowWatcher : private juce::Timer
{
    explicit WindowWatcher (double stopProgressAt) : stopAt (stopProgressAt) { startTimer (5); }
    ~WindowWatcher() override { stopTimer(); }

    void timerCallback() override
    {
        auto* alert = dynamic_cast<juce::AlertWindow*> (juce::Component::getCurrentlyModalComponent());

        if (alert == nullptr)
            return;

        if (! seen)
        {
            seen = true;
            title = alert->getName();
            numButtons = alert->getNumButtons();
            lookAndFeel = &alert->getLookAndFeel();
        }

        // Looked for at every tick while the window is up (the server maps it when it gets to it),
        // asking the server directly: a process started at every tick would slow the watch down.
        if (! shownOnServer)
            if (auto* peer = alert->getPeer())
                shownOnServer =
                    kesmoWindowIsViewable ((unsigned long) (juce::pointer_sized_uint) peer->getNativeHandle()) == 1;

        for (auto* child : alert->getChildren())
            if (auto* bar = dynamic_cast<juce::ProgressBar*> (child))
                if (auto* handler = bar->getAccessibilityHandler())
                    if (auto* value = handler->getValueInterface())
                        progress.addIfNotAlreadyThere (value->getCurrentValue());

        if (! stopped && ! progress.isEmpty() && progress.getLast() >= stopAt)
        {
            stopped = true;
            juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
        }
    }

    /** True when the bar took at least two values strictly between 0 and 1, never going back. */
    bool barMoved() const
    {
        int inside = 0;

        for (int i = 0; i < progress.size(); ++i)
        {
            if (i > 0 && progress[i] < progress[i - 1])
                return false;

            inside += progress[i] > 0.0 && progress[i] < 1.0 ? 1 : 0;
        }

        return inside >= 2;
    }

    const double stopAt;
    bool seen = false, shownOnServer = false, stopped = false;
    juce::String title;
    int numButtons = -1;
    juce::LookAndFeel* lookAndFeel = nullptr;
    juce::Array<double> progress;
};

juce::StringPairArray withLogging()
{
    juce::StringPairArray settings;
    settings.set ("logging", "1");
    return settings;
}

/** Two presets of a dense grid of short notes: thousands of zones, so that the bar is seen moving. */
KesmoHostOptions denseGrid()
{
    KesmoHostOptions o;
    o.presetCount = 2;
    o.noteMin = 0;
    o.noteMax = 119;
    o.noteInterval = 1;
    o.velocityIntervals = 4;
    o.duration = 0.012; // one block of 512 frames
    o.channelMode = 2;
    o.snapLoopToZero = false;
    return o;
}

struct Fixture
{
    Fixture()
    {
        REQUIRE (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr);
        REQUIRE (k.hostLoadPluginFromFile (TestPlugins::synth(), false).wasOk());
        REQUIRE (k.hostLoadEffectFromFile (TestPlugins::gain(), true).wasOk());
        REQUIRE (k.hostIsPluginEditorOpened());

        k.setCurrentProgram (5);
        host.setCurrentProgram (0);
        k.getProgramObject (6)->set_name ("Mine");
        TestRender::addZone (*k.getProgramObject (6), { TestRender::periodicSine (100, 40) });
    }

    TestRender::Engine engine { 44100.0, 512, 1, 0, withLogging() };
    Kesmo& k = engine.processor();
    KesmoHost& host = k.getHost();
};
} // namespace

TEST_CASE ("generatePreset renders in its progress window, then gives the plug-ins back or unloads them",
           "[host][gui][sampling]")
{
    for (bool unload : { false, true })
    {
        CAPTURE (unload);
        Fixture f;
        auto* report = TestPlugins::report (TestPlugins::synth());
        REQUIRE (report != nullptr);

        auto o = denseGrid();
        o.unloadPlugin = unload;
        const auto logStart = TestHome::logSize();
        WindowWatcher watcher (2.0);
        f.host.generatePreset (o);
        const auto log = TestHome::logSince (logStart);

        CHECK (log.contains ("Kesmo 2> Host: Freezing plugin needs that editor should be closed..."));
        CHECK (log.contains ("Kesmo 2> Host: Freezing plugin done..."));
        CHECK (log.contains ("Kesmo 2> Host: Sampling thread finished correctly "));
        CHECK_FALSE (log.contains ("Host: User cancelled operation..."));

        // The window: its title on the server, no button, the processor's look, a bar that moved.
        REQUIRE (watcher.seen);
        CHECK (watcher.title == windowTitle);
        CHECK (watcher.shownOnServer);
        CHECK (watcher.numButtons == 0);
        CHECK (watcher.lookAndFeel == f.k.getLookAndFeel());
        CHECK (watcher.barMoved());
        CHECK (juce::Component::getCurrentlyModalComponent() == nullptr);
        CHECK (TestHome::runMessageLoopUntil ([] { return ! isShownOnTheServer (windowTitle); }));

        // Programs 5 and 6 from the instrument's programs 0 and 1.
        CHECK (juce::String (f.k.getProgramObject (5)->name) == "Soft");
        CHECK (juce::String (f.k.getProgramObject (6)->name) == "Full");
        CHECK (f.k.getProgramObject (6)->get_num_zones() == 119 * 4);
        CHECK_FALSE (f.k.hostIsPluginEditorOpened());

        if (unload)
        {
            CHECK (f.host.getPlugin() == nullptr);
            CHECK (f.host.getEffect() == nullptr);
            CHECK (f.k.getCurrentProgram() == 6);
        }
        else
        {
            CHECK (f.k.getCurrentProgram() == 5);
            CHECK (f.host.getPlugin()->getCurrentProgram() == 0);
            CHECK (f.host.instrument.readyToProcess());
            CHECK (f.host.effect.readyToProcess());
            CHECK (report->preparedRate == 44100.0);
            CHECK (report->preparedBlockSize == 512);
        }
    }
}

TEST_CASE ("When its window stops, the render stops: the current target stays as it was, the plug-ins come back",
           "[host][gui][sampling]")
{
    // Stopped as soon as the window shows, and early in the second of three presets: the window
    // looks at its worker every 100 ms, so two presets remain to be stopped.
    for (double stopAt : { 0.0, 0.34 })
    {
        CAPTURE (stopAt);
        Fixture f;
        auto* report = TestPlugins::report (TestPlugins::synth());
        REQUIRE (report != nullptr);

        auto o = denseGrid();
        o.presetCount = 3;
        o.velocityIntervals = 16;
        o.unloadPlugin = true; // a stopped run keeps the plug-ins all the same
        const auto logStart = TestHome::logSize();
        WindowWatcher watcher (stopAt);
        f.host.generatePreset (o);
        const auto log = TestHome::logSince (logStart);

        // The worker saw the stop and ended by itself, within the window's patience: a worker killed
        // by the window would not have logged it.
        REQUIRE (watcher.stopped);
        CHECK (log.contains ("Kesmo 2> Host: User cancelled operation..."));
        CHECK_FALSE (log.contains ("Host: Freezing plugin done..."));
        CHECK (log.contains ("Kesmo 2> Host: Sampling thread finished correctly "));
        CHECK (TestHome::runMessageLoopUntil ([] { return ! isShownOnTheServer (windowTitle); }));

        if (stopAt > 0.0)
        {
            CHECK (watcher.barMoved());
            CHECK (juce::String (f.k.getProgramObject (5)->name) == "Soft");
            CHECK (f.k.getProgramObject (5)->get_num_zones() == 119 * 16);
        }

        CHECK (juce::String (f.k.getProgramObject (6)->name) == "Mine");
        CHECK (f.k.getProgramObject (6)->get_num_zones() == 1);
        CHECK (f.k.getProgramObject (7)->get_num_zones() == 0);

        CHECK (f.k.getCurrentProgram() == 5);
        REQUIRE (f.host.getPlugin() != nullptr);
        REQUIRE (f.host.getEffect() != nullptr);
        CHECK (f.host.getPlugin()->getCurrentProgram() == 0);
        CHECK (f.host.instrument.readyToProcess());
        CHECK (f.host.effect.readyToProcess());
        CHECK (report->preparedRate == 44100.0);
        CHECK (report->preparedBlockSize == 512);
    }
}
