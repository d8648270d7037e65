/*
 * Catch2 cases that run a headless Kesmo processor, or its listener list alone, through
 * construction, pausing, background jobs, notifications, undo and message boxes. Cases that build
 * a processor reset the data directory in the test home first, since settings are read during
 * construction and saved at destruction. Deferred notices arrive only while the test pumps the
 * message loop, so the cases check the record before and after pumping to tell immediate notices
 * from posted ones. Two cases add a second thread that stands in for the audio callback; it only
 * counts, and the main thread asserts after joining it.
 */
#include <catch2/catch.hpp>

#include "Kesmo.h"
#include "KesmoLookAndFeel.h"
#include "RecordingListener.h"
#include "TestHome.h"

#include <atomic>
#include <thread>
#include <vector>

namespace
{
/** A processor started as on a first start, in the test home. */
struct FreshProcessor
{
    // Declared first, so that the data directory is fresh before the processor reads its settings.
    juce::File dataDirectory = TestHome::freshDataDirectory();
    Kesmo processor;
};

//==================================================================================================
/** An undoable edit of a counter; cloneable on request, failing on request. */
class ActionAddToCounter : public ActionBase
{
public:
    // Clones are built through this constructor too, so they are counted in alive like the
    // originals.
    ActionAddToCounter (Kesmo* p, int& c, int a, bool repeatable = true, bool fails = false)
        : ActionBase (p), counter (c), amount (a), canRepeat (repeatable), shouldFail (fails)
    {
        ++alive;
    }
    ~ActionAddToCounter() override { --alive; }

    // The outcome goes out twice, as the return value and through resultPtr, which the caller may
    // have pointed at a result of its own. The failing path leaves the counter untouched, so there
    // is nothing to undo.
    bool perform() override
    {
        if (shouldFail)
        {
            *resultPtr = juce::Result::fail ("Cannot add to counter");
            return false;
        }
        counter += amount;
        *resultPtr = juce::Result::ok();
        return true;
    }

    bool undo() override
    {
        counter -= amount;
        return true;
    }

    // Builds a new action from the constructor arguments and hands it to the caller as a raw
    // pointer. Null tells the processor that the action cannot be repeated.
    ActionBase* clone() const override
    {
        return canRepeat ? new ActionAddToCounter (owner, counter, amount, canRepeat, shouldFail) : nullptr;
    }

    // A plain int, so actions must be created and deleted on one thread. Compare it with an
    // earlier reading rather than with zero, as the undo history may still hold actions.
    static inline int alive = 0;

private:
    // A reference to the test's own variable, so perform and undo may run only while that variable
    // lives. The destructor leaves it alone, which lets a processor delete its kept actions after
    // the counter has gone out of scope.
    int& counter;
    int amount;
    bool canRepeat, shouldFail;
};
} // namespace

//==================================================================================================
TEST_CASE ("Kesmo is built and destroyed many times, a first start writes its settings and its log", "[processor]")
{
    TestHome::freshDataDirectory();
    // Must come before the first processor is built: logging is switched on by the settings file,
    // and the log is what this case examines.
    TestHome::seedSettings (
        []
        {
            juce::StringPairArray values;
            values.set ("logging", "1");
            return values;
        }());
    // The checks below read only what is written after this point.
    const auto logStart = TestHome::logSize();

    // The two remainders mix the ways a life can go: round 0 prepares and runs the loop, round 1
    // does neither, round 2 only runs the loop, round 3 only prepares.
    for (int round = 0; round < 12; ++round)
    {
        auto processor = std::make_unique<Kesmo>();
        CHECK (processor->getName() == "Kesmo 2");
        CHECK (processor->freeVoices.size() == Kesmo::numVoices);
        CHECK (processor->parameterValues.size() == Kesmo::numGlobalParameters);
        // The cosine of a quarter pi is about 0.7071, so the left gain starts near -3 dB and not
        // at 1.
        CHECK (processor->masterGainLeft == Approx (std::cos (juce::MathConstants<float>::pi * 0.25f)));
        CHECK (processor->getBus (false, 0)->getName() == "Master Out");
        CHECK (processor->getChannelCountOfBus (false, 0) == 2);
        // Compares addresses: JUCE's default must be the very object this processor returns, also
        // after the processor of the previous round has been destroyed.
        CHECK (&juce::LookAndFeel::getDefaultLookAndFeel() == processor->getLookAndFeel());

        if (round % 3 == 0)
        {
            processor->prepareToPlay (44100.0, 512);
            processor->releaseResources();
        }

        // Odd rounds destroy the processor without pumping the loop, so messages posted during
        // construction can still be pending when it goes.
        if (round % 2 == 0)
            TestHome::runMessageLoop (30);
    }

    const auto log = TestHome::logSince (logStart);
    const auto dataDir = TestHome::dataDirectory().getFullPathName();

    // The lines of one life, in order.
    const juce::StringArray expected {
        "Version:  Kesmo 2 v2.7.0 build ",
        "Kesmo 2> Plugin: Running under ",
        "Kesmo 2> Plugin: Registering sample formats for import...",
        "Kesmo 2> Plugin: Creating LUA scripting engine...",
        "Kesmo 2> ScriptEngine: Registering program formats...",
        "Kesmo 2> Plugin: Loading settings...",
        "Kesmo 2> Plugin: Using " + dataDir + " as data directory...",
        "Kesmo 2> Plugin: Setting interpolation mode to Normal...",
        "Kesmo 2> Plugin: Setting gui theme to 'Default'...",
        "Kesmo 2> Plugin: Initialization complete...",
        "Kesmo 2> Plugin: Preparing to play...",
        "Kesmo 2> Plugin: Setting sample rate to 44100",
        "Kesmo 2> Plugin: Setting samples per block to 512",
        "Kesmo 2> Host: Setting up 44100 sample rate...",
        "Kesmo 2> Host: Setting up 512 block size...",
        "Kesmo 2> Plugin: Ready to play...",
        "Kesmo 2> Plugin: Releasing resources...",
        "Kesmo 2> Plugin: Released resources...",
        "Kesmo 2> Plugin: Saving settings...",
        "Kesmo 2> Plugin: Exiting...",
    };

    // Search position in the log. It moves to the start of the line just found, so the expected
    // lines must appear in this order, though other lines may stand between them.
    int from = 0;
    for (auto& line : expected)
    {
        INFO (line);
        const int at = log.indexOf (from, line);
        CHECK (at >= 0);
        // A missing line gives -1 and leaves the position where it was: with from at 120, jmax
        // (120, -1) stays 120. One absent line therefore fails its own check without upsetting the
        // search for the next ones.
        from = juce::jmax (from, at);
    }
    CHECK (log.contains ("Kesmo 2> Plugin: Running under kesmo_unit_tests..."));
    // The first exit lies before the last completed start, so the log holds more than one life;
    // the next check shows that the last life was also closed.
    CHECK (log.indexOf ("Plugin: Exiting...") < log.lastIndexOf ("Plugin: Initialization complete..."));
    CHECK (log.lastIndexOf ("Plugin: Exiting...") > log.lastIndexOf ("Plugin: Initialization complete..."));

    SECTION ("Settings.xml of a first start passes xmllint and holds the defaults")
    {
        // A new directory, so the logging value seeded above is gone and the file shows what a
        // start without settings produces.
        const auto settings = TestHome::freshDataDirectory().getChildFile ("Settings.xml");
        {
            // The inner scope destroys the processor before the file is examined, because the
            // settings are saved on the way out.
            Kesmo processor;
        }
        REQUIRE (settings.existsAsFile());

        juce::ChildProcess xmllint;
        // Fails here if xmllint cannot be started, so the tool has to be installed where the tests
        // run. Only its error stream is captured, which is where it writes complaints.
        REQUIRE (xmllint.start (juce::StringArray { "xmllint", "--noout", settings.getFullPathName() },
                                juce::ChildProcess::wantStdErr));
        // Reading to the end of the stream comes before asking for the exit code, so the tool has
        // finished writing by then. The text is shown if a later check in this section fails.
        const auto complaints = xmllint.readAllProcessOutput();
        INFO (complaints);
        CHECK (xmllint.getExitCode() == 0);

        const auto xml = juce::parseXML (settings);
        REQUIRE (xml != nullptr);
        CHECK (xml->getTagName() == "PROPERTIES");

        // Returns a marker for an absent key, so that an entry stored with an empty value, such as
        // recent_samples, can be told from one that was never written.
        auto valueOf = [&xml] (const juce::String& key) -> juce::String
        {
            for (auto* e : xml->getChildWithTagNameIterator ("VALUE"))
                if (e->getStringAttribute ("name") == key)
                    return e->getStringAttribute ("val");
            return "(missing)";
        };

        CHECK (valueOf ("interpolation") == "0");
        // 132864 is 0x20700, the 2.7.0 of the expected version line with one byte per part: 2 *
        // 65536 + 7 * 256 + 0.
        CHECK (valueOf ("version") == "132864");
        CHECK (valueOf ("gui_theme") == "Default");
        // Macros count from 1 while the loop counts from 0: i = 0 expects Macro1MIDICC to be 102,
        // and i = 7 expects Macro8MIDICC to be 109.
        for (int i = 0; i < 8; ++i)
            CHECK (valueOf ("Macro" + juce::String (i + 1) + "MIDICC") == juce::String (102 + i));
        CHECK (valueOf ("recent_samples") == "");
        CHECK (valueOf ("bank_locations") == "");
    }
}

//==================================================================================================
TEST_CASE ("Pauses of the audio callback nest", "[processor]")
{
    // Catch2 runs the case body again for each section, so every section below gets its own
    // processor, with no pause left over from another.
    FreshProcessor fresh;
    auto& processor = fresh.processor;
    REQUIRE_FALSE (processor.isSuspended());

    SECTION ("scoped pauses")
    {
        {
            const KesmoScopedSuspendProcessing outer (&processor);
            {
                const KesmoScopedSuspendProcessing inner (&processor);
                CHECK (processor.getSuspendDepth() == 2);
            }
            // The depth has gone from 2 back to 1. With a mere on/off flag, the end of the inner
            // pause would have resumed the callback here.
            CHECK (processor.isSuspended());
        }
        CHECK_FALSE (processor.isSuspended());
    }

    SECTION ("a direct pause and resume inside a scoped pause keeps the callback paused")
    {
        {
            const KesmoScopedSuspendProcessing guard (&processor);
            // The depth goes 1, 2, 1 over these two calls. JUCE's own suspendProcessing keeps a
            // single flag, which the second call would clear under the guard, so the processor has
            // to count.
            processor.suspendProcessing (true);
            processor.suspendProcessing (false);
            CHECK (processor.isSuspended());
        }
        CHECK_FALSE (processor.isSuspended());

        // A resume without a pause does not unbalance the next pause.
        processor.suspendProcessing (false);
        {
            // If the stray resume had taken the depth to -1, this guard would only raise it to 0
            // and the callback would keep running.
            const KesmoScopedSuspendProcessing guard (&processor);
            CHECK (processor.isSuspended());
        }
        CHECK_FALSE (processor.isSuspended());
    }

    SECTION ("no block is rendered until the outermost pause ends")
    {
        // The block size matches the 64-sample stereo buffer that the audio thread renders into.
        processor.prepareToPlay (44100.0, 64);
        std::atomic<bool> stop { false };
        std::atomic<int> blocksWhilePaused { 0 };
        std::atomic<bool> paused { false };
        std::atomic<int> blocks { 0 };

        // As the shell's player does: under the callback lock, render unless suspended.
        std::thread audio (
            [&]
            {
                juce::AudioBuffer<float> buffer (2, 64);
                juce::MidiBuffer midi;
                while (! stop)
                {
                    {
                        // One hold of the lock covers both the test for suspension and the
                        // rendering, so a pause taken under the same lock cannot slip in between
                        // them.
                        const juce::ScopedLock sl (processor.getCallbackLock());
                        if (! processor.isSuspended())
                        {
                            processor.processBlock (buffer, midi);
                            ++blocks;
                            if (paused)
                                ++blocksWhilePaused;
                        }
                    }
                    // Yields after the lock has been released, to give the main thread a chance to
                    // take it.
                    std::this_thread::yield();
                }
            });

        // Waits for two more blocks, not one, because a block may already be under way when the
        // count is read: from 7 it returns at 9, and the ninth block began after the call. Call it
        // only while nothing is paused, or it spins forever.
        auto waitForBlocks = [&]
        {
            const int start = blocks;
            while (blocks < start + 2)
                std::this_thread::yield();
        };

        waitForBlocks();
        for (int i = 0; i < 50; ++i)
        {
            // Held by pointer so that the pause can be ended in the middle of the round, before
            // the wait for new blocks.
            auto outer = std::make_unique<KesmoScopedSuspendProcessing> (&processor);
            // Raised only once the outer pause holds and lowered before it ends, so a block that
            // finds the flag set was rendered inside the pause.
            paused = true;
            {
                const KesmoScopedSuspendProcessing inner (&processor);
            }
            // The audio thread gets every chance to render while only the outer pause holds.
            for (int k = 0; k < 200; ++k)
                std::this_thread::yield();
            paused = false;
            outer.reset();
            // Shows that rendering really resumes after the outer pause; without it, a callback
            // that stayed suspended for good would pass as well.
            waitForBlocks();
        }

        stop = true;
        audio.join();
        // Checked after the join and on this thread, since Catch2's assertions are not made for
        // use from several threads at once.
        CHECK (blocksWhilePaused == 0);
        CHECK (blocks > 0);
    }
}

//==================================================================================================
TEST_CASE ("runInBackground runs the job inline without an editor and on a worker with one", "[processor]")
{
    FreshProcessor fresh;
    auto& processor = fresh.processor;
    const auto caller = std::this_thread::get_id();

    SECTION ("no editor: at once, on this thread, without a window")
    {
        // Both variables start with the value that fails the checks: a default id matches no
        // running thread, and hadWindow is true. A job that was never run is caught too.
        std::thread::id ranOn;
        bool hadWindow = true;
        const auto result = processor.runInBackground ("Loading Program",
                                                       [&] (juce::ThreadWithProgressWindow* window)
                                                       {
                                                           ranOn = std::this_thread::get_id();
                                                           hadWindow = window != nullptr;
                                                           return juce::Result::fail ("Cannot read sample file");
                                                       });
        CHECK (ranOn == caller);
        CHECK_FALSE (hadWindow);
        CHECK (result.getErrorMessage() == "Cannot read sample file");
    }

    SECTION ("an editor open but no display to show a window on: inline as well")
    {
        // The test owns the editor. It is declared after the processor and so destroyed before it,
        // as JUCE requires.
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditorIfNeeded());
        REQUIRE (processor.getActiveEditor() != nullptr);
        // A precondition of the section: on a machine with a display the case stops here instead
        // of opening a window.
        REQUIRE (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr);

        std::thread::id ranOn;
        const auto result = processor.runInBackground ("Loading Program",
                                                       [&] (juce::ThreadWithProgressWindow* window)
                                                       {
                                                           ranOn = std::this_thread::get_id();
                                                           // Being handed a window turns into a failed result,
                                                           // so the wasOk check below covers that as well.
                                                           return window == nullptr ? juce::Result::ok()
                                                                                    : juce::Result::fail ("window");
                                                       });
        CHECK (ranOn == caller);
        CHECK (result.wasOk());
    }
}

//==================================================================================================
TEST_CASE ("The listener list calls last listener first and drops posts once it is gone", "[processor][listeners]")
{
    using List = Dravo::AsyncListenerList<Kesmo::Listener>;
    RecordingListener a ("A"), b ("B");
    juce::StringArray order;

    SECTION ("adding twice or null, and removing a stranger, change nothing")
    {
        List list;
        list.add (&a);
        list.add (&a);
        list.add (nullptr);
        list.remove (&b);
        CHECK (list.size() == 1);
    }

    SECTION ("C, B, A for listeners added as A, B, C; removal keeps the order of the others")
    {
        // The three listeners write into one shared array, so it shows the order between them,
        // which their separate records could not.
        struct Ordered : RecordingListener
        {
            Ordered (juce::String n, juce::StringArray& o) : RecordingListener (n), out (o) {}
            void pluginZoneAdded (int program, int zone) override { out.add (name + " " + pz (program, zone)); }
            void pluginOptionChanged() override { out.add (name); }
            juce::StringArray& out;
        };

        Ordered x ("A", order), y ("B", order), z ("C", order);
        List list;
        list.add (&x);
        list.add (&y);
        list.add (&z);
        list.call (&Kesmo::Listener::pluginZoneAdded, 1, 2);
        CHECK (order == juce::StringArray { "C 1 2", "B 1 2", "A 1 2" });

        order.clear();
        list.remove (&y);
        list.callWithLockHeld (&Kesmo::Listener::pluginOptionChanged);
        CHECK (order == juce::StringArray { "C", "A" });
    }

    SECTION ("a listener that removes itself is not called again, and those before it still are")
    {
        // Calls remove from inside a running call on the same thread, so the list must allow
        // itself to be changed in the middle of a pass without deadlocking.
        struct SelfRemoving : RecordingListener
        {
            SelfRemoving (List& l, juce::StringArray& o) : RecordingListener ("self"), list (l), out (o) {}
            void pluginZoneChanged (int, int) override
            {
                out.add ("self");
                list.remove (this);
                list.remove (other);
            }
            List& list;
            juce::StringArray& out;
            Kesmo::Listener* other = nullptr;
        };
        struct Marker : RecordingListener
        {
            Marker (juce::String n, juce::StringArray& o) : RecordingListener (n), out (o) {}
            void pluginZoneChanged (int, int) override { out.add (name); }
            juce::StringArray& out;
        };

        List list;
        Marker first ("first", order), last ("last", order);
        SelfRemoving self (list, order);
        list.add (&first);
        list.add (&self);
        list.add (&last);

        // Removing itself and the one after it: the pass goes on below, never back up.
        self.other = &last;
        // The list holds first, self, last at indices 0, 1, 2. The pass calls last, then self,
        // which removes both itself and last; only index 0 remains, and first is still called
        // there.
        list.call (&Kesmo::Listener::pluginZoneChanged, 0, 0);
        CHECK (order == juce::StringArray { "last", "self", "first" });
        CHECK (list.size() == 1);
    }

    SECTION ("a post carries the values of its moment and does nothing once the list is gone")
    {
        // Held by pointer so that the section can destroy the list while a post is still waiting.
        auto list = std::make_unique<List>();
        list->add (&a);
        int zone = 3;
        list->post (&Kesmo::Listener::pluginProgramOrZoneSelectionChanged, 5, zone, false);
        list->post (&Kesmo::Listener::pluginOptionChanged);
        // Changed after posting but before delivery: the notice must still say 3, so the value has
        // to be copied when the post is made.
        zone = 9;
        TestHome::runMessageLoop (20);
        // Taking the events also empties the record, so the last check of this section sees only
        // what arrives afterwards.
        CHECK (a.taken() == juce::StringArray { "A: selection 5 3", "A: option" });

        list->post (&Kesmo::Listener::pluginZoneRemoved, 1, 1);
        list.reset();
        // The waiting message is handled here, after the list has been destroyed, so it must find
        // that out without touching the list.
        TestHome::runMessageLoop (20);
        CHECK (a.taken().isEmpty());
    }
}

TEST_CASE ("A listener removed on the message thread is never called afterwards from another thread",
           "[processor][listeners]")
{
    Dravo::AsyncListenerList<Kesmo::Listener> list;

    // Counts the calls that arrive once its removed flag is up. The flag is raised after remove
    // has returned, so a call that overlaps the removal itself is no violation.
    struct Guarded : RecordingListener
    {
        void pluginParameterChanged (int, float) override
        {
            if (removed.load())
                ++callsAfterRemoval;
            // Long enough for the remover to catch a pass in the middle of a call.
            for (volatile int spin = 0; spin < 200; spin = spin + 1)
            {
            }
        }
        std::atomic<bool> removed { false };
        std::atomic<int> callsAfterRemoval { 0 };
    };

    // Stays in the list for the whole case, so passes have a listener to call between rounds too.
    RecordingListener steady;
    list.add (&steady);
    std::atomic<bool> stop { false };
    std::atomic<int> passes { 0 };

    std::thread audio (
        [&]
        {
            while (! stop)
            {
                list.call (&Kesmo::Listener::pluginParameterChanged, 3, 0.5f);
                ++passes;
            }
        });

    int violations = 0;
    for (int round = 0; round < 20000; ++round)
    {
        // Freed at the end of its round, so remove may return only when no pass can still reach
        // the listener; otherwise the audio thread would call into a destroyed object.
        auto listener = std::make_unique<Guarded>();
        list.add (listener.get());
        // Offers the audio thread a moment to start a pass that includes the new listener before
        // it is taken out again.
        std::this_thread::yield();
        list.remove (listener.get());
        listener->removed = true;
        // Give a pass that still held the listener every chance to call it now.
        for (volatile int spin = 0; spin < 400; spin = spin + 1)
        {
        }
        // Added up each round because the count is destroyed together with its listener.
        violations += listener->callsAfterRemoval.load();
    }

    stop = true;
    audio.join();
    CHECK (violations == 0);
    // Without this, an audio thread that never got to run would make the case pass for nothing.
    CHECK (passes > 0);
}

//==================================================================================================
TEST_CASE ("The processor's notifications reach its listeners at once or through the message thread",
           "[processor][listeners]")
{
    TestHome::freshDataDirectory();
    RecordingListener listener;

    SECTION ("the option notice of construction arrives once the message loop runs, or never")
    {
        {
            Kesmo processor;
            processor.addKesmoListener (&listener);
            // Nothing has arrived although the notice is already on its way: it was posted during
            // construction and waits for the loop. The listener was added later and still gets it,
            // so the receivers are looked up at delivery.
            CHECK (listener.taken().isEmpty());
            CHECK (TestHome::runMessageLoopUntil ([&] { return listener.events.contains ("option"); }));
            listener.taken();
            processor.removeKesmoListener (&listener);
        }
        {
            // This processor dies before the loop runs, so its pending notice must be dropped even
            // though the listener is still alive to receive it.
            Kesmo processor;
            processor.addKesmoListener (&listener);
        }
        TestHome::runMessageLoop (50);
        CHECK (listener.taken().isEmpty());
    }

    SECTION ("immediate notices")
    {
        Kesmo processor;
        // Lets the option notice of construction pass before the listener is added, so it cannot
        // mix with the events checked below.
        TestHome::runMessageLoop (50);
        processor.addKesmoListener (&listener);
        listener.taken();

        processor.setCurrentZone (4);
        // Selecting the zone that is already current sends nothing, which is why the expected list
        // has a single selection entry.
        processor.setCurrentZone (4);
        processor.sendZoneAddedMessage (0, 5);
        processor.sendZoneRemovedMessage (0, 6);
        processor.sendZoneChangedMessage (1, 7);
        processor.sendZoneMetadataChangedMessage (2, 8);
        // The message loop has not run since the calls, so whatever is recorded here was delivered
        // directly by them.
        CHECK (listener.taken()
               == juce::StringArray { "selection 0 4", "added 0 5", "removed 0 6", "changed 1 7", "metadata 2 8" });
        processor.removeKesmoListener (&listener);
    }

    SECTION ("two selections by MIDI between ticks give one notice with the indices of the tick")
    {
        Kesmo processor;
        TestHome::runMessageLoop (50);
        processor.addKesmoListener (&listener);
        listener.taken();

        processor.markZoneSelectedByMidi();
        // Sets the field directly, since setCurrentZone would send its immediate notice and spoil
        // the count.
        processor.currentZone = 2;
        processor.markZoneSelectedByMidi();
        processor.currentZone = 3;
        REQUIRE (TestHome::runMessageLoopUntil ([&] { return ! listener.events.isEmpty(); }));
        TestHome::runMessageLoop (120); // three more ticks: nothing else comes
        // Zone 2 is never reported: the tick reads the indices as they stand then, and the two
        // marks have merged into one notice.
        CHECK (listener.taken() == juce::StringArray { "selection 0 3 midi" });
        processor.removeKesmoListener (&listener);
    }

    SECTION ("a changed option reaches the listeners from the settings file")
    {
        Kesmo processor;
        TestHome::runMessageLoop (50);
        processor.addKesmoListener (&listener);
        listener.taken();

        processor.setMidiThru (true);
        CHECK (listener.taken().isEmpty());
        REQUIRE (TestHome::runMessageLoopUntil ([&] { return ! listener.events.isEmpty(); }));
        // Runs on a little after the first notice, so that a second one for the same change would
        // show up.
        TestHome::runMessageLoop (20);
        CHECK (listener.taken() == juce::StringArray { "option" });
        processor.removeKesmoListener (&listener);
    }
}

//==================================================================================================
TEST_CASE ("Undo, redo and repeat go through the processor", "[processor][undo]")
{
    FreshProcessor fresh;
    auto& processor = fresh.processor;
    int counter = 0;

    SECTION ("perform, undo, redo")
    {
        // Ownership of the new action passes to the processor, so the tests never delete one
        // themselves.
        CHECK (processor.performAction (new ActionAddToCounter (&processor, counter, 5), "Add Five").wasOk());
        CHECK (counter == 5);
        CHECK (processor.getUndoDescription() == "Add Five");
        CHECK (processor.canUndo());
        CHECK_FALSE (processor.canRedo());

        processor.undo();
        CHECK (counter == 0);
        CHECK (processor.getRedoDescription() == "Add Five");
        processor.redo();
        CHECK (counter == 5);

        processor.redo(); // nothing to redo
        CHECK (counter == 5);
    }

    SECTION ("repeat performs a copy as a new transaction; undo then reverses only the copy")
    {
        // The counter goes to 2, then to 4 through the copy, and back to 2 on undo, so the
        // original action stays applied.
        processor.performAction (new ActionAddToCounter (&processor, counter, 2), "Fade In");
        REQUIRE (processor.canRepeatLastAction());
        processor.repeatLastAction();
        CHECK (counter == 4);
        CHECK (processor.getUndoDescription() == "Fade In");

        processor.undo();
        CHECK (counter == 2);

        // After an undo there is no current transaction until something new is performed.
        CHECK_FALSE (processor.canRepeatLastAction());
        processor.repeatLastAction();
        CHECK (counter == 2);
    }

    SECTION ("actions that cannot be cloned, and undo switched off, cannot be repeated")
    {
        processor.performAction (new ActionAddToCounter (&processor, counter, 1, false), "Rename Zone");
        CHECK_FALSE (processor.canRepeatLastAction());

        processor.performAction (new ActionAddToCounter (&processor, counter, 1), "Fade Out");
        CHECK (processor.canRepeatLastAction());
        // Switching undo off also discards the history: the last check of this section finds
        // nothing to undo after it is switched on again.
        processor.setUndoEnabled (false);
        CHECK_FALSE (processor.canUndo());
        CHECK_FALSE (processor.canRepeatLastAction());

        // With undo off the action is performed and deleted at once.
        const int aliveBefore = ActionAddToCounter::alive;
        CHECK (processor.performAction (new ActionAddToCounter (&processor, counter, 10), "Add").wasOk());
        // 1 from Rename Zone, 1 from Fade Out and 10 from this action; throwing the history away
        // has not reversed the earlier two.
        CHECK (counter == 12);
        CHECK (ActionAddToCounter::alive == aliveBefore);
        CHECK_FALSE (processor.canUndo());

        processor.setUndoEnabled (true);
        CHECK_FALSE (processor.canUndo());
    }

    SECTION ("a failing action reports its message and leaves no transaction")
    {
        const auto result =
            processor.performAction (new ActionAddToCounter (&processor, counter, 1, true, true), "Broken");
        // The text was set by the action through resultPtr, so this shows that it travels back to
        // the caller of performAction.
        CHECK (result.getErrorMessage() == "Cannot add to counter");
        CHECK_FALSE (processor.canUndo());
        CHECK (counter == 0);
    }

    SECTION ("an action kept by the undo manager reports its undo to its own result again")
    {
        // The pointer may be used after performAction only because undo is on and the action
        // succeeds, so the undo manager keeps it. With undo off it would be deleted already.
        auto* action = new ActionAddToCounter (&processor, counter, 1);
        processor.performAction (action, "Add One");
        // A kept action outlives the call that performed it, so its result pointer must not stay
        // on storage belonging to that call, or a later undo would write there.
        CHECK (action->resultPtr == &action->result);
    }
}

TEST_CASE ("Without a display a message box logs its message and answers as closed", "[processor]")
{
    TestHome::freshDataDirectory();
    TestHome::seedSettings (
        []
        {
            juce::StringPairArray values;
            values.set ("logging", "1");
            return values;
        }());
    Kesmo processor;
    // Taken after construction, so the startup lines are left out and the log can be compared as a
    // whole.
    const auto before = TestHome::logSize();

    CHECK_FALSE (
        processor.showOkCancelBox (juce::MessageBoxIconType::QuestionIcon, Kesmo::confirmTitle, "Delete zone ?"));
    // 0 is the answer for cancel, the same outcome as the false from the OK/Cancel box above.
    CHECK (processor.showYesNoCancelBox (juce::MessageBoxIconType::QuestionIcon, Kesmo::confirmTitle, "Save ?") == 0);
    processor.showMessageBox (juce::MessageBoxIconType::WarningIcon, Kesmo::errorTitle, "Cannot read sample file");

    // An exact comparison, so nothing else may be logged in between. A line is the title, a dash
    // and the message, ended by a carriage return and a line feed.
    CHECK (TestHome::logSince (before)
           == "Kesmo 2> Plugin: Are You Sure ? - Delete zone ?\r\n"
              "Kesmo 2> Plugin: Are You Sure ? - Save ?\r\n"
              "Kesmo 2> Plugin: Orvane Kesmo 2 - Error - Cannot read sample file\r\n");
}
