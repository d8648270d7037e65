/*
 * Runs the sample editor's commands against a prepared zone and compares three things: the log
 * text, the undo history and an image of the zone taken before and after. One table pairs a
 * command call with the undo name and log line it has to give, and serves both the normal run and
 * the run on missing targets. The later cases check which calls join the step before them, which
 * leave no step, and how out-of-range and NaN values are taken. The expected numbers trace back to
 * the constructor of the fixture.
 */
#include <catch2/catch.hpp>

#include "CommandTestSupport.h"
#include "KesmoSampleEdit.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

namespace
{
/** Program 0 holds one stereo zone on which every sample editor command changes something: a
    partial view, a selection, a Crossfade loop, four slices, quiet ends and a DC offset to remove,
    and a full clipboard. */
struct CommandFixture : public CommandTest::Processor
{
    static constexpr int frames = 4000;

    explicit CommandFixture (bool undoOn = true) : CommandTest::Processor (undoOn)
    {
        auto& z = *kesmo.programs[0].add_zone();
        z.alloc_wave (2, frames, true);
        z.sample_rate = 44100;

        // Frame i lies at guardSamples + i. Frames 10 to 3989 are written and the ten at either
        // end are left alone, which gives the silence trim something to remove. Channel 0 swings
        // around 0.1 by 0.5, and channel 1 by 0.25 at twice the frequency, so swapping the
        // channels shows, and the peak of about 0.6 leaves normalizing room to act.
        for (int c = 0; c < 2; ++c)
            for (int i = 10; i < frames - 10; ++i)
                z.ppwavedata[c][KESMO_ZONE::guardSamples + i] =
                    0.1f + 0.5f * (float) std::sin (0.05 * (c + 1) * i) * (c == 0 ? 1.0f : 0.5f);

        // View and selection are fractions of the wave: the selection covers frames 1200 to 2000
        // of 4000. Slice 1500 lies inside it and no slice sits on either edge, so removing slices
        // from the selection and inserting one there both change the zone.
        z.view_offset = 0.1;
        z.view_length = 0.5;
        z.select_offset = 0.3;
        z.select_length = 0.2;
        z.loop_mode = 5;
        z.loop_start = 1000;
        z.loop_end = 3000;
        z.loop_crossfade_len = 0.2f;
        z.mp_num_ticks = 8;
        const int slices[] = { 0, 1000, 1500, 3000 };
        std::copy (std::begin (slices), std::end (slices), z.cue_pos);
        z.num_cues = 4;

        // Every sample defined: JUCE leaves a new buffer's memory as it found it, and a NaN picked up
        // from there would make a redone paste differ from the first one.
        juce::AudioBuffer<float> clip (2, 100);
        clip.clear();

        // Even samples go to channel 0 and odd ones to channel 1, so neither channel of the clip
        // is silent and the two differ.
        for (int i = 0; i < 100; ++i)
            clip.setSample (i % 2, i, 0.25f);

        kesmo.clipboardCreateFromSampleBuffer (clip);
    }

    KESMO_ZONE& zone() { return kesmo.programs[0].pzones[0]; }
};

using CommandTest::ZoneImage;

struct Row
{
    const char* transaction;
    const char* log;
    std::function<void (Kesmo&, int program, int zone)> run;
};

std::vector<Row> commandTable()
{
    // Arguments differ from the fixture's values so that a row has an effect, for example a loop
    // start of 500 against 1000. The expected channel names follow the two low bits of the channel
    // argument: 1 gives L, 2 gives R, and 7 and -1, which have both bits set, give L+R.
    return {
        { "zoom to", "Zoom to 0.2 0.3.", [] (Kesmo& k, int p, int z) { k.sampleEditorZoomTo (p, z, 0.2, 0.3); } },
        { "zoom in", "Zoom in...", [] (Kesmo& k, int p, int z) { k.sampleEditorZoomIn (p, z); } },
        { "zoom in",
          "Zoom in at absolute position 1.5.",
          [] (Kesmo& k, int p, int z) { k.sampleEditorZoomIn (p, z, 1.5); } },
        { "zoom out", "Zoom out...", [] (Kesmo& k, int p, int z) { k.sampleEditorZoomOut (p, z); } },
        { "zoom out",
          "Zoom out at absolute position 0.25.",
          [] (Kesmo& k, int p, int z) { k.sampleEditorZoomOut (p, z, 0.25); } },
        { "zoom out full", "Zoom out full...", [] (Kesmo& k, int p, int z) { k.sampleEditorZoomOutFull (p, z); } },
        { "zoom selection",
          "Zoom selection full...",
          [] (Kesmo& k, int p, int z) { k.sampleEditorZoomSelection (p, z); } },
        { "view change",
          "Change view to offset 0.3 length 0.2.",
          [] (Kesmo& k, int p, int z) { k.sampleEditorViewChange (p, z, 0.3, 0.2); } },
        { "view change",
          "Move offset forward.",
          [] (Kesmo& k, int p, int z) { k.sampleEditorScrollForward (p, z, false); } },
        { "view change",
          "Move offset backward smooth.",
          [] (Kesmo& k, int p, int z) { k.sampleEditorScrollBackward (p, z, true); } },
        { "view change", "Move view to start...", [] (Kesmo& k, int p, int z) { k.sampleEditorScrollToStart (p, z); } },
        { "view change", "Move view to end...", [] (Kesmo& k, int p, int z) { k.sampleEditorScrollToEnd (p, z); } },
        { "cut selection", "Cut sample...", [] (Kesmo& k, int p, int z) { k.sampleEditorEditCut (p, z); } },
        { "paste selection", "Paste sample...", [] (Kesmo& k, int p, int z) { k.sampleEditorEditPaste (p, z); } },
        { "mix paste selection",
          "Mix paste sample...",
          [] (Kesmo& k, int p, int z) { k.sampleEditorEditMixPaste (p, z); } },
        { "trim selection", "Trim sample...", [] (Kesmo& k, int p, int z) { k.sampleEditorEditTrim (p, z); } },
        { "insert silence",
          "Insert silence of 0.01s...",
          [] (Kesmo& k, int p, int z) { k.sampleEditorInsertSilence (p, z, 0.01); } },
        { "change selection",
          "Change L selection to offset 0.1 length 0.2.",
          [] (Kesmo& k, int p, int z) { k.sampleEditorSelect (p, z, 0.1, 0.2, 1); } },
        { "change selection",
          "Change L+R selection to offset 0.5 length 0.25.",
          [] (Kesmo& k, int p, int z) { k.sampleEditorSelect (p, z, 0.5, 0.25, 7); } },
        { "select all", "Select all R.", [] (Kesmo& k, int p, int z) { k.sampleEditorSelectAll (p, z, 2); } },
        { "select all", "Select all L+R.", [] (Kesmo& k, int p, int z) { k.sampleEditorSelectAll (p, z, -1); } },
        { "select none", "Select none...", [] (Kesmo& k, int p, int z) { k.sampleEditorSelectNone (p, z); } },
        { "mute selection", "Mute sample...", [] (Kesmo& k, int p, int z) { k.sampleEditorMute (p, z); } },
        { "reverse selection", "Reverse sample...", [] (Kesmo& k, int p, int z) { k.sampleEditorReverse (p, z); } },
        { "invert selection",
          "Invert sample polarity...",
          [] (Kesmo& k, int p, int z) { k.sampleEditorInvert (p, z); } },
        { "swap channels",
          "Swap sample channels...",
          [] (Kesmo& k, int p, int z) { k.sampleEditorSwapChannels (p, z); } },
        { "Apply Crossfade",
          "Apply Crossfade...",
          [] (Kesmo& k, int p, int z) { k.sampleEditorBurnCrossfade (p, z); } },
        { "trim Silence", "Trim Silence...", [] (Kesmo& k, int p, int z) { k.sampleEditorTrimSilence (p, z); } },
        { "remove DC", "Remove DC offset...", [] (Kesmo& k, int p, int z) { k.sampleEditorRemoveDC (p, z); } },
        { "resample", "Resample...", [] (Kesmo& k, int p, int z) { k.sampleEditorResample (p, z, 48000.0); } },
        { "fade in selection",
          "Volume fade in with shape 0.3.",
          [] (Kesmo& k, int p, int z) { k.sampleEditorFadeIn (p, z, 0.3); } },
        { "fade out selection",
          "Volume fade out with shape 0.7.",
          [] (Kesmo& k, int p, int z) { k.sampleEditorFadeOut (p, z, 0.7); } },
        { "normalize selection",
          "Volume normalization...",
          [] (Kesmo& k, int p, int z) { k.sampleEditorNormalize (p, z); } },
        { "change loop start",
          "Change loop start position...",
          [] (Kesmo& k, int p, int z) { k.sampleEditorSetLoopStart (p, z, 500); } },
        { "change loop end",
          "Change loop end position...",
          [] (Kesmo& k, int p, int z) { k.sampleEditorSetLoopEnd (p, z, 3500); } },
        { "loop selection", "Loop selection...", [] (Kesmo& k, int p, int z) { k.sampleEditorLoopSelection (p, z); } },
        { "change slice position",
          "Change slice position...",
          [] (Kesmo& k, int p, int z) { k.sampleEditorSetSlicePosition (p, z, 1, 1700); } },
        { "insert slice at",
          "Insert slice at sample 2500.",
          [] (Kesmo& k, int p, int z) { k.sampleEditorInsertSliceAt (p, z, 2500); } },
        { "insert slice at selection",
          "Insert slice at selection...",
          [] (Kesmo& k, int p, int z) { k.sampleEditorAddSliceAtSelection (p, z); } },
        { "remove slice", "Remove slice 0.", [] (Kesmo& k, int p, int z) { k.sampleEditorRemoveSlice (p, z, 0); } },
        { "remove slices from selection",
          "Remove slices from selection...",
          [] (Kesmo& k, int p, int z) { k.sampleEditorRemoveSlicesFromSelection (p, z); } },
        { "slice sample fixed",
          "Slice sample with fixed spread...",
          [] (Kesmo& k, int p, int z) { k.sampleEditorAutoSlice (p, z); } },
        { "slice sample onset",
          "Slice sample with onset detection...",
          [] (Kesmo& k, int p, int z) { k.sampleEditorOnsetSlice (p, z, 0.5f); } },
        { "remove all slices",
          "Remove all sample slices...",
          [] (Kesmo& k, int p, int z) { k.sampleEditorRemoveAllSlices (p, z); } },
        { "destructively render slices",
          "Destructively render slices to zones...",
          [] (Kesmo& k, int p, int z) { k.sampleEditorDestructivelyRenderSlices (p, z); } },
    };
}

// Builds one whole log line, CR LF included, so that comparing it with the log also fails on an
// extra line; several lines are joined with +.
juce::String logged (const char* text)
{
    return juce::String ("Kesmo 2> SampleEditor: ") + text + "\r\n";
}
} // namespace

//==================================================================================================
TEST_CASE ("Every sample editor command logs and records one named step", "[commands][sampleeditor]")
{
    const auto table = commandTable();
    // Catch2 runs the case from the top for each pairing of table row and undo setting.
    // GENERATE_COPY is needed since the range is made from the local table, and range leaves out
    // its upper end.
    const auto index = GENERATE_COPY (range (0, (int) table.size()));
    const bool undoOn = GENERATE (true, false);
    const auto& row = table[(size_t) index];
    INFO (row.log << (undoOn ? " (undo on)" : " (undo off)"));

    CommandFixture f (undoOn);
    // Both are taken before the command, as the checks below look at differences: the zone image
    // against a later one, and the log from this size on.
    const ZoneImage before (f.zone());
    const auto logStart = TestHome::logSize();

    row.run (f.kesmo, 0, 0);

    // Onset slicing goes on to log every onset it finds.
    const auto log = TestHome::logSince (logStart);
    const bool onset = juce::String (row.transaction) == "slice sample onset";
    // The onset row is compared up to and including its first line break, the other rows as a
    // whole, so there a second line fails the check.
    CHECK ((onset ? log.upToFirstOccurrenceOf ("\r\n", true, false) : log) == logged (row.log));
    CHECK (ZoneImage (f.zone()) != before);

    if (undoOn)
    {
        REQUIRE (f.kesmo.canUndo());
        CHECK (f.kesmo.getUndoDescription() == row.transaction);
        // One action here and an empty history after one undo together show that the command made
        // a single step.
        CHECK (f.kesmo.getUndoManager().getNumActionsInCurrentTransaction() == 1);

        const ZoneImage after (f.zone());
        f.kesmo.undo();
        CHECK (ZoneImage (f.zone()) == before);
        CHECK_FALSE (f.kesmo.canUndo());
        f.kesmo.redo();
        CHECK (ZoneImage (f.zone()) == after);
    }
    else
    {
        CHECK_FALSE (f.kesmo.canUndo());
    }
}

TEST_CASE ("Sample editor commands on a missing program or zone change nothing", "[commands][sampleeditor]")
{
    const auto table = commandTable();
    CommandFixture f;
    const ZoneImage before (f.zone());

    // Programs -1 and 128 lie outside the range, zones 1 and -1 do not exist in program 0, and
    // program 1 was given no zone. The rows share one fixture, so a change left by one row still
    // shows in the checks after the loops.
    for (auto [program, zone] : { std::pair<int, int> { -1, 0 }, { 128, 0 }, { 0, 1 }, { 0, -1 }, { 1, 0 } })
        for (auto& row : table)
            row.run (f.kesmo, program, zone);

    CHECK_FALSE (f.kesmo.canUndo());
    CHECK (ZoneImage (f.zone()) == before);
    // The image covers zone 0 alone, so the count is checked too, for a row that would add a zone.
    CHECK (f.kesmo.programs[0].num_zones == 1);
}

TEST_CASE ("Drags and scrolls join the step they continue", "[commands][sampleeditor]")
{
    // Catch2 enters the case again for each section, so each starts from the fixture's zone and an
    // empty history.
    CommandFixture f;
    auto& k = f.kesmo;
    auto& um = k.getUndoManager();

    SECTION ("ten forward scrolls are one view change, logged once")
    {
        const double offset = f.zone().view_offset;
        const auto logStart = TestHome::logSize();

        // Even i scrolls smoothly and odd i does not, so the two kinds alternate. The first call
        // is smooth, which is why the single expected log line ends in smooth.
        for (int i = 0; i < 10; ++i)
            k.sampleEditorScrollForward (0, 0, i % 2 == 0);

        CHECK (TestHome::logSince (logStart) == logged ("Move offset forward smooth."));
        CHECK (um.getNumberOfUnitsTakenUpByStoredCommands() == 100);
        CHECK (k.getUndoDescription() == "view change");
        CHECK (f.zone().view_offset > offset);
        k.undo();
        // An exact comparison of doubles: undo has to put back the stored offset, as subtracting
        // ten steps could leave a rounding error.
        CHECK (f.zone().view_offset == offset);
        CHECK_FALSE (k.canUndo());
    }

    SECTION ("view changes, zoom to and scrolls of any kind form one view change step")
    {
        const auto logStart = TestHome::logSize();
        // Five calls make two steps. The backward scroll joins the first view change without a log
        // line; the zoom to opens a second step, which the next view change and the forward scroll
        // join, hence 3 actions in the current transaction.
        k.sampleEditorViewChange (0, 0, 0.2, 0.4);
        k.sampleEditorScrollBackward (0, 0, false);
        k.sampleEditorZoomTo (0, 0, 0.1, 0.1);     // its own set: a view change is no zoom to
        k.sampleEditorViewChange (0, 0, 0.3, 0.3); // a zoom to is a view change
        k.sampleEditorScrollForward (0, 0, false);

        CHECK (TestHome::logSince (logStart)
               == logged ("Change view to offset 0.2 length 0.4.") + logged ("Zoom to 0.1 0.1."));
        CHECK (k.getUndoDescription() == "zoom to");
        CHECK (um.getNumActionsInCurrentTransaction() == 3);
        k.undo();
        CHECK (k.getUndoDescription() == "view change");
        k.undo();
        CHECK_FALSE (k.canUndo());
        CHECK (f.zone().view_offset == 0.1);
        CHECK (f.zone().view_length == 0.5);
    }

    SECTION ("a selection drag after select all joins the select all step")
    {
        k.sampleEditorSelectAll (0, 0, 0);
        const auto logStart = TestHome::logSize();
        k.sampleEditorSelect (0, 0, 0.1, 0.1, 0);
        k.sampleEditorSelect (0, 0, 0.1, 0.2, 0);

        CHECK (TestHome::logSince (logStart).isEmpty());
        CHECK (k.getUndoDescription() == "select all");
        k.undo();
        // One undo takes back the select all and both drags, down to the fixture's selection
        // rather than to the whole wave.
        CHECK (f.zone().select_offset == 0.3);
        CHECK (f.zone().select_length == 0.2);
        CHECK_FALSE (k.canUndo());
    }

    SECTION ("zoom in at a position joins zoom in; zoom in after zoom out begins a new step")
    {
        const auto logStart = TestHome::logSize();
        k.sampleEditorZoomOut (0, 0);
        k.sampleEditorZoomIn (0, 0);
        k.sampleEditorZoomIn (0, 0, 0.5);

        // The third call leaves no line about its position, since it joins the zoom in before it;
        // that step then holds 2 actions.
        CHECK (TestHome::logSince (logStart) == logged ("Zoom out...") + logged ("Zoom in..."));
        CHECK (k.getUndoDescription() == "zoom in");
        CHECK (um.getNumActionsInCurrentTransaction() == 2);
    }

    SECTION ("a zoom in right after a cut begins its own step")
    {
        k.sampleEditorEditCut (0, 0);
        const auto logStart = TestHome::logSize();
        // The cut's step is still the current one, so joining has to go by what that step is and
        // not just by there being one.
        k.sampleEditorZoomIn (0, 0);

        CHECK (TestHome::logSince (logStart) == logged ("Zoom in..."));
        CHECK (k.getUndoDescription() == "zoom in");
        k.undo();
        CHECK (k.getUndoDescription() == "cut selection");
    }

    SECTION ("loop and slice drags join their own steps only")
    {
        // Six calls make three steps, a pair each. One undo therefore takes the slice from 1200
        // past 1100 to 1000, the next the loop end from 3300 to 3000, and the last the loop start
        // from 800 to 1000.
        k.sampleEditorSetLoopStart (0, 0, 900);
        k.sampleEditorSetLoopStart (0, 0, 800);
        k.sampleEditorSetLoopEnd (0, 0, 3200);
        k.sampleEditorSetLoopEnd (0, 0, 3300);
        k.sampleEditorSetSlicePosition (0, 0, 1, 1100);
        k.sampleEditorSetSlicePosition (0, 0, 1, 1200);

        CHECK (k.getUndoDescription() == "change slice position");
        k.undo();
        CHECK (f.zone().cue_pos[1] == 1000);
        CHECK (k.getUndoDescription() == "change loop end");
        k.undo();
        CHECK (f.zone().loop_end == 3000);
        CHECK (k.getUndoDescription() == "change loop start");
        k.undo();
        CHECK (f.zone().loop_start == 1000);
        CHECK_FALSE (k.canUndo());
    }

    SECTION ("after an undo a drag begins a new step")
    {
        k.sampleEditorScrollForward (0, 0, false);
        k.sampleEditorScrollForward (0, 0, false);
        k.undo();
        // The first two scrolls formed one step and went with the undo. This one may not join what
        // was undone, so its transaction holds it alone.
        k.sampleEditorScrollForward (0, 0, false);
        CHECK (um.getNumActionsInCurrentTransaction() == 1);
    }
}

TEST_CASE ("Sample editor commands that record nothing", "[commands][sampleeditor]")
{
    SECTION ("with undo off zoom in logs every time and leaves nothing to undo")
    {
        CommandFixture f (false);
        const auto logStart = TestHome::logSize();
        f.kesmo.sampleEditorZoomIn (0, 0);
        f.kesmo.sampleEditorZoomIn (0, 0);
        CHECK (TestHome::logSince (logStart) == logged ("Zoom in...") + logged ("Zoom in..."));
        CHECK_FALSE (f.kesmo.canUndo());
    }

    SECTION ("zoom out with the whole wave shown is logged but leaves no step")
    {
        CommandFixture f;
        // Set directly on the zone, past the undo history, so that the command has nothing left to
        // widen and the history starts empty.
        f.zone().view_offset = 0.0;
        f.zone().view_length = 1.0;
        const auto logStart = TestHome::logSize();
        f.kesmo.sampleEditorZoomOut (0, 0);
        CHECK (TestHome::logSince (logStart) == logged ("Zoom out..."));
        CHECK_FALSE (f.kesmo.canUndo());
    }

    SECTION ("copy fills the clipboard and leaves the history as it was")
    {
        for (const bool undoOn : { true, false })
        {
            CommandFixture f (undoOn);
            // Select none leaves one step in the history when undo is on, so a copy that disturbed
            // the history would show. The length is then set by hand without a step: 0.5 of 4000
            // frames makes 2000 to copy.
            f.kesmo.sampleEditorSelectNone (0, 0);
            f.zone().select_length = 0.5;
            const auto description = f.kesmo.getUndoDescription();
            const auto logStart = TestHome::logSize();

            f.kesmo.sampleEditorEditCopy (0, 0);

            CHECK (TestHome::logSince (logStart) == logged ("Copy sample..."));
            // The fixture put 100 frames in the clipboard, so 2000 shows that the copy replaced
            // them.
            CHECK (f.kesmo.getClipboardDataSamples() == CommandFixture::frames / 2);
            CHECK (f.kesmo.getUndoDescription() == description);
            CHECK (f.kesmo.canUndo() == undoOn);

            if (undoOn)
            {
                CHECK (f.kesmo.getUndoManager().getNumActionsInCurrentTransaction() == 1);
                f.kesmo.undo();
                CHECK_FALSE (f.kesmo.canUndo());
            }
        }
    }

    SECTION ("burn crossfade on a Forward loop writes no log line and changes nothing")
    {
        CommandFixture f;
        // Mode 1 is the Forward loop, where there is no crossfade to burn.
        f.zone().loop_mode = 1;
        const ZoneImage before (f.zone());
        const auto logStart = TestHome::logSize();
        f.kesmo.sampleEditorBurnCrossfade (0, 0);
        CHECK (TestHome::logSince (logStart).isEmpty());
        CHECK (ZoneImage (f.zone()) == before);
        CHECK_FALSE (f.kesmo.canUndo());
    }

    SECTION ("an onset sensitivity of NaN is refused without a log line")
    {
        CommandFixture f;
        const auto logStart = TestHome::logSize();
        f.kesmo.sampleEditorOnsetSlice (0, 0, std::numeric_limits<float>::quiet_NaN());
        CHECK (TestHome::logSince (logStart).isEmpty());
        CHECK_FALSE (f.kesmo.canUndo());
        CHECK (f.zone().num_cues == 4);
    }
}

TEST_CASE ("Onset sensitivities outside 0..1 act as the nearest end", "[commands][sampleeditor]")
{
    std::vector<std::vector<int>> results;

    // The order matters to the checks below: 0 and -3 fill results 0 and 1, and 1 and 7.5 fill
    // results 2 and 3.
    for (const float s : { 0.0f, -3.0f, 1.0f, 7.5f })
    {
        CommandFixture f;
        f.kesmo.sampleEditorOnsetSlice (0, 0, s);
        // Without a recorded step the slices would be the fixture's own, and two runs that did
        // nothing would compare equal.
        REQUIRE (f.kesmo.canUndo());
        results.emplace_back (f.zone().cue_pos, f.zone().cue_pos + f.zone().num_cues);
    }

    CHECK (results[1] == results[0]);
    CHECK (results[3] == results[2]);
}

TEST_CASE ("Sample editor commands given values that are not numbers change nothing", "[commands][sampleeditor]")
{
    // An ordered comparison with NaN is false, so it slips through a test for below 0 or above 1
    // and has to be refused by itself. The calls share one fixture, so a change left by one of
    // them shows at the end.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    CommandFixture f;
    const ZoneImage before (f.zone());
    auto& k = f.kesmo;

    k.sampleEditorZoomIn (0, 0, nan);
    k.sampleEditorZoomOut (0, 0, nan);
    k.sampleEditorZoomTo (0, 0, nan, 0.5);
    k.sampleEditorViewChange (0, 0, 0.1, nan);
    k.sampleEditorSelect (0, 0, nan, nan, 0);
    k.sampleEditorFadeIn (0, 0, nan);
    k.sampleEditorFadeOut (0, 0, nan);
    k.sampleEditorInsertSilence (0, 0, nan);
    k.sampleEditorResample (0, 0, nan);

    CHECK_FALSE (k.canUndo());
    CHECK (ZoneImage (f.zone()) == before);
}
