// Bank and program commands with an editor open (run under Xvfb): their loads run on the worker of a
// progress window, and the current program and zone stay once the message loop has run.
#include <catch2/catch.hpp>

#include "Kesmo.h"
#include "TestHome.h"
#include "TestWatchingFormat.h"

#include <atomic>
#include <functional>
#include <memory>

TEST_CASE ("With an editor open, bank loads by command keep the current program and zone", "[commands][gui]")
{
    REQUIRE (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr);
    TestHome::freshDataDirectory();
    Kesmo kesmo;

    for (int i = 0; i < 3; ++i)
    {
        kesmo.programs[i].add_zone()->alloc_wave (1, 100, true);
        kesmo.programs[i].add_zone();
        kesmo.programs[i].set_name (("saved " + juce::String (i)).toRawUTF8());
    }

    const auto folder = TestHome::home().getChildFile ("window banks").getNonexistentChildFile ("banks", {}, false);
    folder.createDirectory();
    const auto bank = folder.getChildFile ("bank.zkb");
    std::unique_ptr<juce::AudioProcessorEditor> editor (kesmo.createEditorIfNeeded());
    REQUIRE (kesmo.getActiveEditor() != nullptr);
    REQUIRE (kesmo.saveBankToFile (bank, true).wasOk());

    kesmo.clearBank();
    kesmo.setCurrentProgram (2);
    REQUIRE (TestHome::deliverPostedMessages());
    kesmo.setCurrentZone (1);

    const bool throughProgramCommand = GENERATE (false, true);
    const auto result = throughProgramCommand ? kesmo.loadProgramFromFile (2, bank) : kesmo.loadBankFromFile (bank);
    REQUIRE (result.wasOk());
    REQUIRE (TestHome::deliverPostedMessages()); // the load's selection notices

    CHECK (kesmo.getProgramName (1) == "saved 1");
    CHECK (kesmo.getCurrentProgram() == 2);
    CHECK (kesmo.getCurrentZone() == 1);

    kesmo.undo();
    REQUIRE (TestHome::deliverPostedMessages());
    CHECK (kesmo.getProgramName (1) == "---");
    CHECK (kesmo.getCurrentProgram() == 2);
    CHECK (kesmo.getCurrentZone() == 1);
    CHECK (kesmo.getActiveEditor() != nullptr);
}

namespace
{
/** A processor with logging on, in a fresh test home, with its editor open (the loads and saves
    then run in a progress window). */
struct WindowedProcessor
{
    WindowedProcessor()
    {
        REQUIRE (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr);
        TestHome::freshDataDirectory();
        juce::StringPairArray settings;
        settings.set ("logging", "1");
        TestHome::seedSettings (settings);
        kesmo = std::make_unique<Kesmo>();
    }

    void openEditor()
    {
        editor.reset (kesmo->createEditorIfNeeded());
        REQUIRE (kesmo->getActiveEditor() != nullptr);
    }

    ~WindowedProcessor() { editor.reset(); }

    std::unique_ptr<Kesmo> kesmo;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
};

/** Gives program i a named zone of `frames` frames of noise (so that FLAC has work to do). */
void fillProgram (KESMO_PROGRAM& program, const juce::String& name, int frames, juce::Random& random)
{
    program.clear();
    program.set_name (name.toRawUTF8());
    auto* zone = program.add_zone();
    zone->alloc_wave (1, frames, false);

    for (int i = 0; i < frames; ++i)
        zone->ppwavedata[0][KESMO_ZONE::guardSamples + i] = random.nextFloat() - 0.5f;
}

/** Cancels every modal component (as the stand-alone application's quit does) once `ready` says
    so and a progress window is up; notes what the window's bar showed then. */
struct Dismisser : private juce::Timer
{
    explicit Dismisser (std::function<bool (double progress)> whenReady) : ready (std::move (whenReady))
    {
        startTimer (5);
    }

    ~Dismisser() override { stopTimer(); }

    void timerCallback() override
    {
        auto* alert = dynamic_cast<juce::AlertWindow*> (juce::Component::getCurrentlyModalComponent());

        if (dismissed || alert == nullptr)
            return;

        double value = 0.0;

        for (auto* child : alert->getChildren())
            if (auto* bar = dynamic_cast<juce::ProgressBar*> (child))
                if (auto* handler = bar->getAccessibilityHandler())
                    if (auto* interface = handler->getValueInterface())
                        value = interface->getCurrentValue();

        if (! ready (value))
            return;

        title = alert->getName();
        progressWhenDismissed = value;
        dismissed = true;
        juce::ModalComponentManager::getInstance()->cancelAllModalComponents();
    }

    std::function<bool (double)> ready;
    bool dismissed = false;
    juce::String title;
    double progressWhenDismissed = -1.0;
};
} // namespace

TEST_CASE ("A bank load whose window is dismissed while it reads fails and leaves the bank in place", "[commands][gui]")
{
    WindowedProcessor w;
    auto& k = *w.kesmo;
    juce::Random random (11);

    for (int i = 0; i < 4; ++i)
        fillProgram (k.programs[i], "incoming " + juce::String (i), 1000, random);

    const auto folder = TestHome::newFolder ("dismissed load");
    const auto bank = folder.getChildFile ("incoming.zkb");
    REQUIRE (k.saveBankToFile (bank, true).wasOk());

    for (int i = 0; i < 4; ++i)
        fillProgram (k.programs[i], "in place " + juce::String (i), 500, random);

    k.getUndoManager().clearUndoHistory();
    w.openEditor();

    // The worker waits inside the read of the first sample until it is asked to stop, so the window
    // is dismissed while the job is certainly running.
    std::atomic<bool> waiting { false };
    TestWatchingFormat::watch (k.getAudioFormatManager(),
                               [&]
                               {
                                   auto* worker = juce::Thread::getCurrentThread();

                                   if (worker == nullptr || waiting.exchange (true))
                                       return;

                                   while (! worker->threadShouldExit())
                                       worker->wait (-1);
                               });
    Dismisser dismisser ([&] (double) { return waiting.load(); });

    const bool throughProgramCommand = GENERATE (false, true);
    CAPTURE (throughProgramCommand);
    const auto logStart = TestHome::logSize();
    const auto result = throughProgramCommand ? k.loadProgramFromFile (0, bank) : k.loadBankFromFile (bank);
    const auto log = TestHome::logSince (logStart);

    REQUIRE (dismisser.dismissed);
    CHECK (dismisser.title == "Load Bank");
    CHECK (result.getErrorMessage() == Kesmo::jobInterruptedMessage);
    CHECK_FALSE (log.contains ("imported correctly"));
    CHECK (log.contains ("Kesmo 2> Plugin: Error importing "));

    for (int i = 0; i < 4; ++i)
    {
        CHECK (k.getProgramName (i) == "in place " + juce::String (i));
        REQUIRE (k.programs[i].num_zones == 1);
        CHECK (k.programs[i].pzones[0].num_samples == 500);
    }

    CHECK_FALSE (k.canUndo());
}

TEST_CASE ("A bank save whose window is dismissed while it writes fails and leaves the file as it was",
           "[commands][gui]")
{
    WindowedProcessor w;
    auto& k = *w.kesmo;
    const auto folder = TestHome::newFolder ("dismissed save");
    const auto bank = folder.getChildFile ("bank.zkb");

    // The file as it was: a bank of one program.
    k.programs[0].set_name ("saved before");
    REQUIRE (k.saveBankToFile (bank, true).wasOk());
    juce::MemoryBlock before;
    REQUIRE (bank.loadFileAsData (before));

    // A bank whose encoding takes a while: the window looks at its worker every 100 ms, and it is
    // dismissed once the first of its 128 programs is written, with the others still to encode.
    juce::Random random (12);

    for (int i = 0; i < Kesmo::numPrograms; ++i)
        fillProgram (k.programs[i], "program " + juce::String (i), 200000, random);

    w.openEditor();
    Dismisser dismisser ([] (double progress) { return progress > 0.0; });
    const auto logStart = TestHome::logSize();
    const auto result = k.saveBankToFile (bank, true);
    const auto log = TestHome::logSince (logStart);

    REQUIRE (dismisser.dismissed);
    CHECK (dismisser.title == "Saving Bank");
    CHECK (dismisser.progressWhenDismissed < 0.5);
    CHECK (result.getErrorMessage() == Kesmo::jobInterruptedMessage);
    CHECK_FALSE (log.contains ("saved correctly"));
    CHECK (log.contains ("Kesmo 2> Plugin: Error saving bank file " + bank.getFullPathName()));

    juce::MemoryBlock after;
    REQUIRE (bank.loadFileAsData (after));
    CHECK (after == before);
    CHECK (
        folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*", juce::File::FollowSymlinks::no).size()
        == 1);
}
