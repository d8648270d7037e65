#pragma once

#include <catch2/catch.hpp>

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

/**
    Answers the modal dialogs that code under test runs synchronously: the steps are run, in order,
    from the message loop of the dialog itself, each one on the modal component on top once it is
    there. A step returns false to be tried again at the next tick (the window is not up yet).

    A step that finds nothing to act on for `patience` seconds fails the test and closes the modal
    component on top, so that the code under test returns: a dialog that never comes, or one that
    the steps do not recognise, ends the test case with a failure instead of holding the suite
    until its time-out.
*/
namespace TestModal
{
class Driver : private juce::Timer
{
public:
    using Step = std::function<bool (juce::Component& modal)>;

    explicit Driver (double patienceSeconds = 30.0) : patience (patienceSeconds * 1000.0) {}
    ~Driver() override { stopTimer(); }

    Driver& then (Step step)
    {
        steps.push_back (std::move (step));
        waitingSince = juce::Time::getMillisecondCounterHiRes();
        startTimer (20);
        return *this;
    }

    /** The number of steps done so far. */
    size_t done() const noexcept { return next; }
    bool finished() const noexcept { return next == steps.size(); }

private:
    std::vector<Step> steps;
    size_t next = 0;
    double patience, waitingSince = 0.0;

    void timerCallback() override
    {
        if (next >= steps.size())
        {
            stopTimer();
            return;
        }

        auto* modal = juce::Component::getCurrentlyModalComponent();

        if (modal != nullptr && steps[next](*modal))
        {
            ++next;
            waitingSince = juce::Time::getMillisecondCounterHiRes();
            return;
        }

        if (juce::Time::getMillisecondCounterHiRes() - waitingSince > patience)
        {
            FAIL_CHECK ("step " << next + 1 << " of " << steps.size() << " found nothing to act on in "
                                << patience / 1000.0 << " s; modal component on top: "
                                << (modal != nullptr ? modal->getName() : juce::String ("none")));
            steps.resize (next);
            stopTimer();

            if (modal != nullptr)
                modal->exitModalState (0);
        }
    }
};

/** The first component of type T at or below the root, depth first. */
template <typename T>
T* find (juce::Component& root, std::function<bool (T&)> accept = nullptr)
{
    if (auto* t = dynamic_cast<T*> (&root))
        if (accept == nullptr || accept (*t))
            return t;

    for (auto* child : root.getChildren())
        if (auto* found = find<T> (*child, accept))
            return found;

    return nullptr;
}

/** The message of an alert window (JUCE keeps it as the window's description after its title). */
inline juce::String messageOf (const juce::AlertWindow& alert)
{
    return alert.getDescription().fromFirstOccurrenceOf (alert.getName() + ". ", false, false);
}

/** Clicks the button with that text below the root; false when there is none. */
inline bool click (juce::Component& root, const juce::String& text)
{
    auto* button = find<juce::Button> (root, [&] (juce::Button& b) { return b.getButtonText() == text; });

    if (button == nullptr)
        return false;

    button->triggerClick();
    return true;
}

/** A step that checks the alert's title and message, lets `inspect` look at it and clicks the
    button with that text. */
inline Driver::Step answer (const juce::String& button,
                            const juce::String& title = {},
                            std::function<void (juce::AlertWindow&)> inspect = nullptr)
{
    return [=] (juce::Component& modal)
    {
        auto* alert = dynamic_cast<juce::AlertWindow*> (&modal);

        if (alert == nullptr)
            return false;

        if (title.isNotEmpty())
            CHECK (alert->getName() == title);

        if (inspect != nullptr)
            inspect (*alert);

        CHECK (click (*alert, button));
        return true;
    };
}

/** A step that types the name into the file dialog's browser and confirms (or cancels with an
    empty name). The browser is handed to `inspect` first. */
inline Driver::Step
chooseFile (const juce::String& name,
            std::function<void (juce::FileChooserDialogBox&, juce::FileBrowserComponent&)> inspect = nullptr)
{
    return [=] (juce::Component& modal)
    {
        auto* box = dynamic_cast<juce::FileChooserDialogBox*> (&modal);

        if (box == nullptr)
            return false;

        auto* browser = find<juce::FileBrowserComponent> (*box);
        REQUIRE (browser != nullptr);

        if (inspect != nullptr)
            inspect (*box, *browser);

        if (name.isEmpty())
            return click (*box, TRANS ("Cancel"));

        if (juce::File::isAbsolutePath (name))
        {
            browser->setRoot (juce::File (name).getParentDirectory());
            browser->setFileName (juce::File (name).getFileName());
        }
        else
        {
            browser->setFileName (name);
        }

        return click (*box, browser->getActionVerb());
    };
}

/** Runs the message loop until the driver is done (or has given up). */
inline bool waitFor (const Driver& driver)
{
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + 60000.0;

    while (! driver.finished() && juce::Time::getMillisecondCounterHiRes() < deadline)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);

    return driver.finished();
}
} // namespace TestModal
