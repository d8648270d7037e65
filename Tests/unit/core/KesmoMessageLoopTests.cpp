// The message loop as hosting uses it: a hosted VST3 editor registers a file-descriptor handler with
// the host's run loop and removes it when its window goes. A chooser or alert runs a modal loop from
// inside a message callback; when that callback then replaces the plug-in, the handler goes while
// the outer dispatch still has it lined up to call.
#include <catch2/catch.hpp>

#include <juce_gui_basics/juce_gui_basics.h>

#include "TestHome.h"

#include <fcntl.h>
#include <unistd.h>

namespace
{
/** A pipe whose read end is numbered high, so that the run loop, which goes through its handlers in
    the order of their descriptors, comes to it after the message queue's own. */
struct HighPipe
{
    HighPipe()
    {
        int ends[2] = { -1, -1 };
        REQUIRE (::pipe (ends) == 0);
        readEnd = ::fcntl (ends[0], F_DUPFD_CLOEXEC, 900);
        writeEnd = ends[1];
        ::close (ends[0]);
        REQUIRE (readEnd >= 900);
        REQUIRE (::fcntl (readEnd, F_SETFL, O_NONBLOCK) == 0);
    }

    ~HighPipe()
    {
        ::close (readEnd);
        ::close (writeEnd);
    }

    void makeReadable() const { REQUIRE (::write (writeEnd, "x", 1) == 1); }

    /** Reads the byte written; false when there was none. */
    bool drain() const
    {
        char byte = 0;
        return ::read (readEnd, &byte, 1) == 1;
    }

    int readEnd = -1, writeEnd = -1;
};
} // namespace

TEST_CASE ("A handler removed after a modal loop ran inside a message callback is not called afterwards",
           "[messageloop]")
{
    HighPipe editorPipe;
    bool registered = true, calledAfterRemoval = false, done = false;
    int calls = 0;

    // The editor's handler, as a VST3 host registers it: it holds state of its own, freed with it.
    auto editorState = std::make_shared<juce::String> ("editor");
    juce::LinuxEventLoop::registerFdCallback (editorPipe.readEnd,
                                              [&, editorState] (int)
                                              {
                                                  calledAfterRemoval = calledAfterRemoval || ! registered;
                                                  ++calls;
                                                  editorPipe.drain();
                                              });
    editorState.reset();

    // The editor's descriptor and a message become ready together, so that one dispatch lines up
    // both: the message's callback comes first.
    editorPipe.makeReadable();
    juce::MessageManager::callAsync (
        [&]
        {
            // The editor's events are read meanwhile (its own loop reads them), so the nested
            // dispatches do not line its handler up again.
            CHECK (editorPipe.drain());

            juce::Component dialog;
            juce::MessageManager::callAsync ([&dialog] { dialog.exitModalState (0); });
            dialog.runModalLoop();

            // The plug-in is replaced: its window goes, and with it the handler.
            juce::LinuxEventLoop::unregisterFdCallback (editorPipe.readEnd);
            registered = false;
            done = true;
        });

    REQUIRE (TestHome::runMessageLoopUntil ([&] { return done; }));
    REQUIRE (TestHome::deliverPostedMessages());
    CHECK_FALSE (calledAfterRemoval);
    CHECK (calls == 0);
}
