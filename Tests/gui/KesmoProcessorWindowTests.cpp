// Processor windows on a real display (run under Xvfb): the progress window of background jobs
// and the message boxes.
#include <catch2/catch.hpp>

#include "Kesmo.h"
#include "KesmoLookAndFeel.h"
#include "TestHome.h"

#include <new>
#include <thread>

namespace
{
/** The data directory as on a first start, once a display is there. */
juce::File freshDataDirectoryWithDisplay()
{
    // JUCE pretends windows open without a display: a run without one proves nothing.
    REQUIRE (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr);
    return TestHome::freshDataDirectory();
}

struct FreshProcessor
{
    // Declared first, so that the data directory is fresh before the processor reads its settings.
    juce::File dataDirectory = freshDataDirectoryWithDisplay();
    Kesmo processor;
};
} // namespace

//==================================================================================================
TEST_CASE ("With an editor open, runInBackground runs the job on the worker of a progress window", "[processor][gui]")
{
    FreshProcessor fresh;
    auto& processor = fresh.processor;
    const auto caller = std::this_thread::get_id();

    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditorIfNeeded());
        REQUIRE (processor.getActiveEditor() != nullptr);

        std::thread::id ranOn;
        juce::ThreadWithProgressWindow* seen = nullptr;
        auto owned = std::make_unique<int> (7); // the job owns what it captured
        const auto result =
            processor.runInBackground ("Saving Program",
                                       [&, captured = std::move (owned)] (juce::ThreadWithProgressWindow* window)
                                       {
                                           ranOn = std::this_thread::get_id();
                                           seen = window;
                                           if (window != nullptr)
                                               window->setProgress (0.5);
                                           return *captured == 7 ? juce::Result::ok() : juce::Result::fail ("lost");
                                       });

        CHECK (ranOn != caller);
        CHECK (seen != nullptr);
        CHECK (result.wasOk());
        CHECK (processor.getActiveEditor() != nullptr);

        // JUCE's worker swallows what a job throws: that is a failure, never the success it started
        // from.
        const auto thrown = processor.runInBackground (
            "Saving Program", [] (juce::ThreadWithProgressWindow*) -> juce::Result { throw std::bad_alloc(); });
        CHECK (thrown.getErrorMessage() == "Not enough memory");
    }
}

TEST_CASE ("Message boxes answer with the buttons and keys of their kind", "[processor][gui]")
{
    FreshProcessor fresh;
    auto& processor = fresh.processor;

    struct Case
    {
        Kesmo::MessageBoxButtons buttons;
        juce::StringArray names;
        int onReturn, onEscape;
    };

    const auto c = GENERATE (Case { Kesmo::MessageBoxButtons::ok, { "Ok" }, 1, 0 },
                             Case { Kesmo::MessageBoxButtons::okCancel, { "Ok", "Cancel" }, 1, 2 },
                             Case { Kesmo::MessageBoxButtons::yesNoCancel, { "Yes", "No", "Cancel" }, 1, 3 });

    auto answer = [&] (const juce::KeyPress& key)
    {
        auto window = processor.createMessageBoxWindow (
            juce::MessageBoxIconType::WarningIcon, Kesmo::confirmTitle, "Replace current sample ?", c.buttons);
        CHECK (window->getName() == "Are You Sure ?");
        juce::StringArray names;
        for (auto* child : window->getChildren())
            if (auto* button = dynamic_cast<juce::TextButton*> (child))
                names.add (button->getButtonText());
        CHECK (names == c.names);
        CHECK (&window->getLookAndFeel() == processor.getLookAndFeel());

        int result = -1;
        window->enterModalState (false, juce::ModalCallbackFunction::create ([&result] (int r) { result = r; }));
        static_cast<juce::Component&> (*window).keyPressed (key);
        TestHome::runMessageLoopUntil ([&result] { return result >= 0; });
        return result;
    };

    CHECK (answer (juce::KeyPress (juce::KeyPress::returnKey)) == c.onReturn);
    CHECK (answer (juce::KeyPress (juce::KeyPress::escapeKey)) == c.onEscape);
    CHECK (Kesmo::errorTitle == "Orvane Kesmo 2 - Error");
}
