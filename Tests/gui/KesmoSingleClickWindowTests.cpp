// Single clicks as a touchpad tap, a remote-desktop or an accessibility tool sends them: a press and a
// release through XTest with no pointer motion after them, so that no later X event comes to carry
// them in. Each must be handled at once, on a button and on a chooser's row (run under Xvfb).
#include <catch2/catch.hpp>

#include "Kesmo.h"
#include "KesmoEditor.h"
#include "TestChooserDialog.h"
#include "TestHome.h"
#include "TestModal.h"
#include "TestWindowCapture.h"
#include "TestXdotool.h"

#include <algorithm>
#include <vector>

extern "C" int kesmoClickButton (unsigned int button);

namespace
{
constexpr int numClicks = 50;
constexpr double limitMs = 500.0;

/** Counts the releases of the pointer button that reach the program's components. */
struct ReleaseCounter : public juce::MouseListener
{
    ReleaseCounter() { juce::Desktop::getInstance().addGlobalMouseListener (this); }
    ~ReleaseCounter() override { juce::Desktop::getInstance().removeGlobalMouseListener (this); }

    void mouseUp (const juce::MouseEvent&) override { ++releases; }

    int releases = 0;
};

/** Puts the window on the desktop and waits until the server shows it. */
void show (juce::Component& window)
{
    window.addToDesktop (0);
    window.setVisible (true);
    window.toFront (true);
    REQUIRE (TestHome::runMessageLoopUntil (
        [&]
        {
            auto* peer = window.getPeer();
            return peer != nullptr
                   && kesmoWindowIsViewable ((unsigned long) (juce::pointer_sized_uint) peer->getNativeHandle()) == 1;
        }));
}

/** Clicks where the pointer is and returns the milliseconds (monotonic clock) until the release has
    reached the program and `handled` holds; a click still not handled after 2 s counts as 2 s.

    Once the server has made the click, the message thread asks the server where the pointer is, as
    JUCE itself does from its timers: the reply comes after the click's events, so Xlib reads them
    into its own queue, and the connection has no new bytes for them afterwards. */
template <typename Condition>
double timeClick (ReleaseCounter& counter, Condition&& handled)
{
    const auto releases = counter.releases;
    const auto sent = juce::Time::getMillisecondCounterHiRes();
    REQUIRE (kesmoClickButton (1) == 0);
    juce::Desktop::getMousePosition();
    TestHome::runMessageLoopUntil ([&] { return counter.releases > releases && handled(); }, 2.0);
    return juce::Time::getMillisecondCounterHiRes() - sent;
}

/** The clicks stop at the first one handled late. */
void checkAllInTime (const std::vector<double>& delays)
{
    const auto before = delays.size() > 1 ? *std::max_element (delays.begin(), delays.end() - 1) : 0.0;
    INFO ("click " << delays.size() << " of " << numClicks << " took " << delays.back()
                   << " ms; the ones before it at most " << before << " ms");
    CHECK (delays.size() == (size_t) numClicks);
    CHECK (delays.back() <= limitMs);
}
} // namespace

TEST_CASE ("A single click with no pointer motion after it is handled at once, on a button and on a chooser row",
           "[gui][chooser]")
{
    TestWindowCapture::requireDisplay();
    ReleaseCounter counter;
    std::vector<double> delays;

    SECTION ("a button, clicked again and again where the pointer rests")
    {
        juce::TextButton button ("Click");
        int clicks = 0;
        button.onClick = [&] { ++clicks; };
        button.setBounds (200, 200, 160, 60);
        show (button);
        TestXdotool::movePointer (button.getScreenBounds().getCentre());

        for (int i = 0; i < numClicks; ++i)
        {
            const auto before = clicks;
            delays.push_back (timeClick (counter, [&] { return clicks > before; }));

            if (delays.back() > limitMs)
                break;
        }

        button.removeFromDesktop();
    }

    SECTION ("the two rows of a chooser's list, in turn")
    {
        Kesmo processor;
        processor.setRateAndBufferSizeDetails (44100.0, 512);
        KesmoEditor editor (&processor);
        TestChooserDialog dialog (editor, false);
        dialog.box.setTopLeftPosition (100, 100);
        show (dialog.box);
        auto* list = TestModal::find<juce::FileListComponent> (dialog.box);
        REQUIRE (list != nullptr);

        for (int i = 0; i < numClicks; ++i)
        {
            // The fixture selects the second row: the clicks start with the first.
            const int row = i % 2;
            TestXdotool::movePointer (list->localAreaToGlobal (list->getRowPosition (row, true)).getCentre());
            delays.push_back (timeClick (counter, [&] { return list->getSelectedRow() == row; }));

            if (delays.back() > limitMs)
                break;
        }

        dialog.box.removeFromDesktop();
    }

    checkAllInTime (delays);
}
