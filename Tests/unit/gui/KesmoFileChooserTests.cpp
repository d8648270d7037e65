// The file chooser's set-up and the audio preview pane, headless: sox makes the sample files, the
// pane is driven through its listener calls.
#include <catch2/catch.hpp>

#include "../storage/StorageTestSupport.h"
#include "Kesmo.h"
#include "KesmoEditor.h"
#include "KesmoFileChooser.h"
#include "KesmoLookAndFeel.h"
#include "TestFlacStreams.h"
#include "TestHome.h"
#include "TestSox.h"
#include "TestSnapshots.h"

namespace
{
// Fixture for the cases below: a processor at 44.1 kHz with 512-sample blocks, and an editor on
// top of it. No audio device is opened; the panes work against these two objects only.
struct Pane
{
    Pane()
    {
        // Comes before the processor is built, so the processor is constructed with the renewed
        // data directory already in place.
        TestHome::freshDataDirectory();
        processor = std::make_unique<Kesmo>();
        processor->setRateAndBufferSizeDetails (44100.0, 512);
        editor = std::make_unique<KesmoEditor> (processor.get());
    }

    // Each call builds a new pane on the same editor, so a test sets the processor first and then
    // sees what the pane picks up at construction. The caller owns the pane and must let it go
    // before the fixture; a local declared after the fixture does.
    std::unique_ptr<KesmoAudioFilePreviewComponent> make()
    {
        return std::make_unique<KesmoAudioFilePreviewComponent> (editor.get());
    }

    // The order matters: members are destroyed in reverse, so the editor, which was given a raw
    // pointer to the processor, goes first.
    std::unique_ptr<Kesmo> processor;
    std::unique_ptr<KesmoEditor> editor;
};

// The length is counted in samples per channel, so 88200 at a rate of 44100 makes 2.0 seconds.
juce::File soxFile (const juce::File& folder, const juce::String& name, int rate, int channels, int samples)
{
    return TestSox::sine (folder.getChildFile (name), rate, channels, samples);
}

// Splits at CR and at LF, so each CRLF leaves an empty token that is then removed. Blank lines and
// a trailing line break vanish as well, which is why a test that cares about the ending checks the
// raw text.
juce::StringArray lines (const juce::AttributedString& text)
{
    juce::StringArray result;
    result.addTokens (text.getText(), "\r\n", {});
    result.removeEmptyStrings();
    return result;
}
} // namespace

TEST_CASE ("The chooser takes '*' for blank filters and returns an empty result before a dialog", "[gui][chooser]")
{
    Pane p;
    struct Case
    {
        const char* given;
        const char* used;
    };

    // GENERATE runs the whole case again for each value, so each filter gets its own fixture.
    const auto c = GENERATE (Case { "", "*" }, Case { "  ", "*" }, Case { "*.xml", "*.xml" });
    KesmoFileChooser chooser (p.editor.get(), "Save Sampling Options", TestHome::home(), c.given);
    CHECK (chooser.getFilters() == c.used);
    CHECK (chooser.getResult() == juce::File());
}

TEST_CASE ("The preview pane shows the processor's gain in decibels and writes it back", "[gui][chooser]")
{
    Pane p;
    struct Case
    {
        float gain;
        double decibels;
    };

    // A gain of 0.5 is 20 * log10 (0.5) = -6.02 dB, but the slider has to hold exactly -6.0, so
    // the value is rounded on the way. 0.000001 would be -120 dB and stops at the -100 floor, the
    // same place as a gain of 0, which has no logarithm.
    for (const auto c : { Case { 0.5f, -6.0 }, Case { 1.0f, 0.0 }, Case { 0.0f, -100.0 }, Case { 0.000001f, -100.0 } })
    {
        CAPTURE (c.gain);
        p.processor->setPrelistenVolume (c.gain);
        auto pane = p.make();
        CHECK (pane->getVolumeSlider().getValue() == Approx (c.decibels).margin (1e-9));
    }

    // Starts from full gain, so that the 0 expected below can only come from the slider.
    p.processor->setPrelistenVolume (1.0f);
    auto pane = p.make();
    pane->getVolumeSlider().setValue (-100.0, juce::sendNotificationSync);
    // Exactly zero: the lowest slider position means silence, not the 0.00001 that -100 dB works
    // out to.
    CHECK (p.processor->getPrelistenVolume() == 0.0f);
    pane->getVolumeSlider().setValue (-6.0, juce::sendNotificationSync);
    // 10 ^ (-6 / 20) = 0.5012, inside the margin around 0.501.
    CHECK (p.processor->getPrelistenVolume() == Approx (0.501).margin (0.0005));

    // The switch follows the processor both ways.
    p.processor->setPrelistenEnabled (false);
    // The new pane is complete before the assignment destroys the old one, so for a moment two
    // panes share the processor.
    pane = p.make();
    CHECK (pane->getPrelistenButton().getButtonText() == "OFF");
    // triggerClick only posts a message; the button reacts once the message loop runs, so the
    // checks have to come after it.
    pane->getPrelistenButton().triggerClick();
    TestHome::runMessageLoop (20);
    CHECK (p.processor->isPrelistenEnabled());
    CHECK (pane->getPrelistenButton().getButtonText() == "ON");
}

TEST_CASE ("The preview pane lays out its waveform strip and control row from its size", "[gui][chooser]")
{
    Pane p;
    auto pane = p.make();
    CHECK (pane->getBounds() == juce::Rectangle<int> (0, 0, 300, 600));
    // Called by hand because JUCE calls resized() only when the size really changes, and the pane
    // already has its 300 x 600.
    pane->resized();
    // 4 + 300 (half of 600) + 4; the row is 30 (5 %) high; the slider 225 wide, the button 68 at the edge.
    CHECK (pane->getVolumeSlider().getBounds() == juce::Rectangle<int> (0, 308, 225, 30));
    // 232 + 68 = 300 puts the button flush with the right edge, and leaves 7 pixels between it and
    // the slider's end at 225.
    CHECK (pane->getPrelistenButton().getBounds() == juce::Rectangle<int> (232, 308, 68, 30));

    // A pane lower than its fixed gaps squeezes the row to nothing instead of going negative.
    pane->setSize (100, 6);
    // At a height of 6 the two gaps of 4 alone take 8, so a layout that merely subtracts would
    // give a negative height or a row below the pane's edge.
    CHECK (pane->getVolumeSlider().getHeight() >= 0);
    CHECK (pane->getVolumeSlider().getBottom() <= 6);
}

TEST_CASE ("The preview pane describes clicked sample files in four lines", "[gui][chooser]")
{
    Pane p;
    const auto folder = TestHome::newFolder ("preview");

    struct Case
    {
        const char* name;
        int rate, channels, samples;
        const char* channelLine;
        const char* rateLine;
        const char* lengthLine;
    };

    // The rows cover both sides of each wording rule: one and two channels have names while six
    // are counted, and 800 stays in Hz while 44100 is divided by 1000. The length is samples by
    // rate, as in 9600 / 96000 = 0.1.
    const auto c = GENERATE (Case { "a.wav", 44100, 1, 88200, "Mono", "44.1 Khz", "2.0 seconds" },
                             Case { "b.wav", 96000, 2, 9600, "Stereo", "96.0 Khz", "0.1 seconds" },
                             Case { "c.wav", 800, 6, 800, "6 Channels", "800 Hz", "1.0 seconds" });
    CAPTURE (c.name);
    const auto file = soxFile (folder, c.name, c.rate, c.channels, c.samples);

    auto pane = p.make();
    pane->showFile (file);
    CHECK (lines (pane->getFileInfo())
           == juce::StringArray { "WAV FILE 16-bit", c.channelLine, c.rateLine, c.lengthLine });
    // Checked on the raw text, since lines() would hide a missing final line break.
    CHECK (pane->getFileInfo().getText().endsWith ("seconds\r\n"));
    CHECK (p.processor->previewSource != nullptr);

    // The 10 Hz timer repaints until the thumbnail is loaded, then stops.
    CHECK (pane->isTimerRunning());
    // JUCE timers call back on the message thread, which is this one, so the timer could not stop
    // before this loop runs; that makes the running check above it reliable.
    CHECK (TestHome::runMessageLoopUntil ([&] { return ! pane->isTimerRunning(); }));
    CHECK (pane->getThumbnail().getNumChannels() == c.channels);

    // The pane stops the processor's preview when it goes.
    pane.reset();
    CHECK (p.processor->previewSource == nullptr);
}

TEST_CASE ("The preview pane shows a FLAC stream without its length at once, as one of unknown length",
           "[gui][chooser][hostile]")
{
    Pane p;
    const auto file = TestHome::newFolder ("preview").getChildFile ("day.flac");
    // 1 << 20 is 1,048,576 blocks, enough that decoding the whole stream on a click would be plain
    // in the frame count.
    const auto data = TestFlacStreams::constantBlocks (1 << 20, false); // some 3.8 G frames
    REQUIRE (file.replaceWithData (data.getData(), data.getSize()));

    auto pane = p.make();
    // The counter belongs to this thread and may already hold frames from earlier work, so only
    // the difference counts. Decoding on another thread does not enter into it.
    const auto before = Programs::flacFramesDecodedOnThisThread();
    pane->showFile (file);

    // A click reads the first block, once for the description and once for the preview.
    CHECK (Programs::flacFramesDecodedOnThisThread() - before <= 2 * TestFlacStreams::constantBlockFrames);
    CHECK (lines (pane->getFileInfo())
           == juce::StringArray { "FLAC FILE 16-bit", "Stereo", "44.1 Khz", "0.0 seconds" });
    CHECK (p.processor->previewSource != nullptr);
    // The timer has to come to a stop for this stream too, although no length is known for it.
    CHECK (TestHome::runMessageLoopUntil ([&] { return ! pane->isTimerRunning(); }));
}

TEST_CASE ("The preview pane keeps its state for unreadable files and clears it for folders", "[gui][chooser]")
{
    Pane p;
    const auto folder = TestHome::newFolder ("preview");
    const auto good = soxFile (folder, "good.wav", 44100, 1, 4410);
    auto pane = p.make();
    pane->showFile (good);
    // Waits for the complete thumbnail, so that the channel count compared below belongs to a
    // finished load.
    REQUIRE (TestHome::runMessageLoopUntil ([&] { return pane->getThumbnail().isFullyLoaded(); }));
    const auto described = pane->getFileInfo().getText();

    // Text named .wav, an empty file, a missing-format file: nothing changes.
    folder.getChildFile ("text.wav").replaceWithText ("not a wave file at all");
    folder.getChildFile ("empty.wav").create();
    folder.getChildFile ("notes.txt").replaceWithText ("hello");

    // The good file is not shown again between the three, so its description, thumbnail and
    // preview must survive all of them in a row.
    for (const auto* name : { "text.wav", "empty.wav", "notes.txt" })
    {
        CAPTURE (name);
        pane->showFile (folder.getChildFile (name));
        CHECK (pane->getFileInfo().getText() == described);
        CHECK (pane->getThumbnail().getNumChannels() == 1);
        CHECK (p.processor->previewSource != nullptr);
    }

    // A folder or a file gone since it was listed: the pane empties and the preview stops.
    for (const auto& gone : { folder, folder.getChildFile ("deleted.wav") })
    {
        // Shown again in each round; otherwise the second round would find the pane already empty
        // and prove nothing.
        pane->showFile (good);
        pane->showFile (gone);
        CHECK (pane->getFileInfo().getText().isEmpty());
        CHECK (pane->getThumbnail().getNumChannels() == 0);
        CHECK (p.processor->previewSource == nullptr);
    }

    // An empty pane says so.
    pane->setSize (300, 600);
    const auto image = TestSnapshots::render (*pane);
    const auto background = p.editor->getLookAndFeel().findColour (KesmoLookAndFeel::filePreviewBackgroundColourId);
    const auto text = p.editor->getLookAndFeel().findColour (KesmoLookAndFeel::filePreviewWaveTextColourId);
    int textPixels = 0;

    // Scans the waveform strip only, rows 4 to 303. The second colour test does not depend on the
    // pixel: if text and background were within 40 of each other, nothing would be counted and the
    // check would fail instead of taking plain background for text.
    for (int y = 4; y < 304; ++y)
        for (int x = 0; x < 300; ++x)
            if (TestSnapshots::closeTo (image.getPixelAt (x, y), text, 40)
                && ! TestSnapshots::closeTo (text, background, 40))
                ++textPixels;

    CHECK (textPixels > 20);
}

TEST_CASE ("The preview pane shows no preview and plays nothing for files the import checks refuse",
           "[gui][chooser][hostile]")
{
    Pane p;
    const auto folder = TestHome::newFolder ("preview");
    const auto good = soxFile (folder, "good.wav", 44100, 1, 4410);
    const auto refused = folder.getChildFile ("one bit.aif");
    const auto aiff = StorageTest::aiff (1, 4410, 1, 4410);
    REQUIRE (refused.replaceWithData (aiff.getData(), aiff.getSize()));

    auto pane = p.make();
    pane->showFile (good);
    REQUIRE (TestHome::runMessageLoopUntil ([&] { return pane->getThumbnail().isFullyLoaded(); }));
    REQUIRE (p.processor->previewSource != nullptr);

    // Unlike the unreadable files in the case above, which leave the pane as it was, a refused
    // file clears what the good one had put there.
    pane->showFile (refused);
    CHECK (pane->getFileInfo().getText().isEmpty());
    CHECK (pane->getThumbnail().getNumChannels() == 0);
    CHECK (p.processor->previewSource == nullptr);
    CHECK_FALSE (pane->isTimerRunning());
}

TEST_CASE ("The preview pane with a sample matches its snapshots at GUI scales 1 and 2", "[gui][chooser]")
{
    const float scale = GENERATE (1.0f, 2.0f);
    Pane p;
    // Scale, gain and switch are set before make(), so the pane is built with them.
    p.processor->setGuiScaleFactor (scale);
    p.processor->setPrelistenVolume (0.5f);
    p.processor->setPrelistenEnabled (true);
    const auto file = soxFile (TestHome::newFolder ("preview"), "sine.wav", 44100, 2, 44100);
    auto pane = p.make();
    pane->showFile (file);
    // A stopped timer means the thumbnail is loaded, so the picture does not depend on how fast
    // that went.
    REQUIRE (TestHome::runMessageLoopUntil ([&] { return ! pane->isTimerRunning(); }));

    // The scale is 1 or 2, so a threshold between them picks the reference without comparing
    // floats for equality.
    const auto result = TestSnapshots::compare (TestSnapshots::render (*pane),
                                                scale > 1.5f ? "dialog-preview-2x" : "dialog-preview-1x");
    INFO (result.description);
    CHECK (result.matches);
}
