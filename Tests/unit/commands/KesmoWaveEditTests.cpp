/*
 * Runs the sample editing actions on zones of an in-memory processor and compares audio, loop
 * points, slices, selection and clipboard with known results. The usual path is to fill a zone,
 * set selection and markers, take a snapshot, perform the action, compare, undo, and compare with
 * the snapshot. The fill comes first because selections are stored as fractions of the wave's
 * length. Zone and clipboard are shared state, so an action sees what earlier ones left. The last
 * tests chain random edits and compare results with the sox command line tool.
 */
#include <catch2/catch.hpp>

#include "CommandTestSupport.h"
#include "KesmoSampleEdit.h"
#include "../storage/StorageTestSupport.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

namespace
{
using Frames = std::vector<std::vector<float>>;
using Make = std::function<ActionBase*(Kesmo*)>;

/** A processor whose program 0 holds zones built from given frames. */
struct WaveFixture : public CommandTest::Processor
{
    WaveFixture() { kesmo.programs[0].add_zone(); }

    KESMO_ZONE& zone (int index = 0) { return kesmo.programs[0].pzones[index]; }

    // Replaces the audio of a zone. The length is taken from channel 0, so there must be at least
    // one channel and no other may be longer, or the copy would run past the allocated frames.
    // Selection and slices are set afterwards by their own helpers.
    void setFrames (const Frames& channels, int index = 0)
    {
        auto& z = zone (index);
        z.alloc_wave ((int) channels.size(), (int) channels[0].size(), true);

        for (size_t c = 0; c < channels.size(); ++c)
            std::copy (channels[c].begin(), channels[c].end(), z.ppwavedata[c] + KESMO_ZONE::guardSamples);
    }

    // Copies the audio without the guard samples around it. The result is independent of the zone,
    // so it can be kept and compared after a later edit; a zone with no channels gives an empty
    // list.
    Frames frames (int index = 0)
    {
        auto& z = zone (index);
        Frames out;

        for (int c = 0; c < z.num_channels; ++c)
            out.emplace_back (z.ppwavedata[c] + KESMO_ZONE::guardSamples,
                              z.ppwavedata[c] + KESMO_ZONE::guardSamples + z.num_samples);

        return out;
    }

    // Converts frames to the fractions the zone stores: 100 frames from frame 100 of a 1000-frame
    // wave become offset 0.1 and length 0.1. The wave must already have samples, since the
    // division uses its current length. Mode 0 selects both channels, 1 the left and 2 the right.
    void selectFrames (int start, int length, int mode = 0, int index = 0)
    {
        auto& z = zone (index);
        z.select_offset = (double) start / z.num_samples;
        z.select_length = (double) length / z.num_samples;
        z.select_mode = mode;
    }

    // Writes straight into the zone's cue array without a capacity check, so callers keep the
    // lists short.
    void setSlices (const std::vector<int>& positions, int index = 0)
    {
        zone (index).num_cues = (int) positions.size();
        std::copy (positions.begin(), positions.end(), zone (index).cue_pos);
    }

    std::vector<int> slices (int index = 0)
    {
        return { zone (index).cue_pos, zone (index).cue_pos + zone (index).num_cues };
    }

    // Takes a deep copy, one vector per channel, because the actions under test replace the
    // clipboard's contents.
    Frames clipboard()
    {
        Frames out;
        auto& b = kesmo.getClipboardDataBuffer();

        for (int c = 0; c < b.getNumChannels(); ++c)
            out.emplace_back (b.getReadPointer (c), b.getReadPointer (c) + b.getNumSamples());

        return out;
    }
};

// Counts from 1 so that no sample is zero and neighbours differ: a region that is off by one frame
// then shows up as a wrong value.
std::vector<float> ramp (int n, float scale = 0.001f)
{
    std::vector<float> v;

    for (int i = 0; i < n; ++i)
        v.push_back ((float) (i + 1) * scale);

    return v;
}

using CommandTest::ZoneImage;

// Gives a factory instead of an action, because the tables of cases are built before the fixture
// whose Kesmo the action needs. The action works on program 0, zone 0, and the caller owns it.
template <typename ActionType>
Make make()
{
    return [] (Kesmo* k) -> ActionBase* { return new ActionType (k, 0, 0); };
}
} // namespace

//==================================================================================================
TEST_CASE ("Per-channel wave edits", "[commands][waveedit]")
{
    struct Case
    {
        const char* what;
        Make action;
        std::vector<float> before, after;
    };

    // No selection is set, so the edits cover the whole wave. Normalise finds the peak 0.5 and
    // doubles everything; on silence there is no peak to scale by and the zeros stay. Remove DC
    // subtracts the mean, 2 for the samples 1, 2, 3. At shape 0.5 a fade is linear with the gain
    // (i + 1) / n coming in, 0.25 to 1 over four samples, and one minus that going out. Over one
    // sample the gain is therefore 1 for the fade in and 0 for the fade out.
    const auto c = GENERATE_COPY (Case { "reverse 1", make<ActionReverse>(), { 1 }, { 1 } },
                                  Case { "reverse 2", make<ActionReverse>(), { 1, 2 }, { 2, 1 } },
                                  Case { "reverse 3", make<ActionReverse>(), { 1, 2, 3 }, { 3, 2, 1 } },
                                  Case { "reverse 4", make<ActionReverse>(), { 1, 2, 3, 4 }, { 4, 3, 2, 1 } },
                                  Case { "normalise", make<ActionNormalize>(), { 0.25f, -0.5f }, { 0.5f, -1 } },
                                  Case { "normalise silence", make<ActionNormalize>(), { 0, 0, 0 }, { 0, 0, 0 } },
                                  Case { "remove DC", make<ActionRemoveDC>(), { 1, 2, 3 }, { -1, 0, 1 } },
                                  Case { "invert", make<ActionInvert>(), { 0.5f, -0.25f }, { -0.5f, 0.25f } },
                                  Case { "mute", make<ActionMute>(), { 0.5f, -0.25f }, { 0, 0 } },
                                  Case { "linear fade in",
                                         [] (Kesmo* k) -> ActionBase* { return new ActionFadeIn (k, 0, 0, 0.5); },
                                         { 1, 1, 1, 1 },
                                         { 0.25f, 0.5f, 0.75f, 1 } },
                                  Case { "linear fade out",
                                         [] (Kesmo* k) -> ActionBase* { return new ActionFadeOut (k, 0, 0, 0.5); },
                                         { 1, 1, 1, 1 },
                                         { 0.75f, 0.5f, 0.25f, 0 } },
                                  Case { "fade in over one sample",
                                         [] (Kesmo* k) -> ActionBase* { return new ActionFadeIn (k, 0, 0, 0.3); },
                                         { 0.7f },
                                         { 0.7f } },
                                  Case { "fade out over one sample",
                                         [] (Kesmo* k) -> ActionBase* { return new ActionFadeOut (k, 0, 0, 0.3); },
                                         { 0.7f },
                                         { 0 } });

    INFO (c.what);
    WaveFixture f;
    f.setFrames ({ c.before });
    std::unique_ptr<ActionBase> action (c.action (&f.kesmo));
    REQUIRE (action->perform());
    const auto after = f.frames()[0];
    // The sizes must agree before the loop indexes both vectors.
    REQUIRE (after.size() == c.after.size());

    for (size_t i = 0; i < after.size(); ++i)
        CHECK (after[i] == Approx (c.after[i]).margin (1e-6));

    // The undo manager adds up these units to decide how much history to keep.
    CHECK (action->getSizeInUnits() == 10);
    CHECK (action->undo());
    // Compared without a tolerance: undo has to bring back the stored samples, as the result of a
    // mute or a fade to zero holds too little to calculate them from.
    CHECK (f.frames()[0] == c.before);
}

TEST_CASE ("Fades follow their closed forms", "[commands][waveedit]")
{
    // The values lie on both sides of 0.5, and 0.01 and 0.99 fall in the clamped ranges. Shape 0.5
    // itself is left out because its base is 1, which would make the closed form divide by zero;
    // the linear fades are covered by the table of per-channel edits.
    const auto shape = GENERATE (0.01, 0.1, 0.25, 0.4, 0.6, 0.8, 0.99);
    const auto n = GENERATE (8, 100, 1000);
    INFO ("shape " << shape << ", " << n << " samples");

    // The base is (1 - shape) / shape, so shape 0.25 gives 3 and 0.8 gives 0.25. It is held at the
    // ends: below 0.025 it stays at 0.975 / 0.025 = 39, and above 0.975 at the inverse of that.
    const double base = shape < 0.025 ? 39.0 : (shape > 0.975 ? 0.025641 : (1.0 - shape) / shape);
    // The exponent grows by this much per sample and reaches 2 at the last one, where the fade
    // in's gain is exactly 1.
    const double e = 2.0 / n;

    WaveFixture f;
    f.setFrames ({ std::vector<float> ((size_t) n, 1.0f) });
    ActionFadeIn in (&f.kesmo, 0, 0, shape);
    REQUIRE (in.perform());
    auto x = f.frames()[0];

    for (int i = 0; i < n; ++i)
    {
        // With base 3 and eight samples, the fourth sample has exponent 1 and the gain (3 - 1) /
        // (9 - 1) = 0.25.
        const double g = (std::pow (base, e * (i + 1)) - 1.0) / (base * base - 1.0);
        CHECK (x[(size_t) i] == Approx (g).margin (6e-4));
    }

    // The fade in left its curve in the wave, so the fade out needs fresh ones to show its own
    // gain.
    f.setFrames ({ std::vector<float> ((size_t) n, 1.0f) });
    ActionFadeOut out (&f.kesmo, 0, 0, shape);
    REQUIRE (out.perform());
    x = f.frames()[0];

    // The fade out grows the rounding of every single-precision step (the flush rounds g to about
    // 1e-7) by up to B x B over the fade: over 1000 samples its steepest curves drift from the
    // closed form by several 1e-3.
    // The fade out's base is the fade in's inverted: the same curve backwards in time.
    const double outBase = 1.0 / base;

    for (int i = 0; i < n; ++i)
    {
        // At the last sample the power equals the squared base and the gain is 0. With shape 0.25
        // and eight samples the fourth gain is (1/9 - 1/3) / (1/9 - 1) = 0.25, the same as the
        // fade in's, since four samples remain to the end.
        const double g = (outBase * outBase - std::pow (outBase, e * (i + 1))) / (outBase * outBase - 1.0);
        CHECK (x[(size_t) i] == Approx (g).margin (1e-2));
    }
}

TEST_CASE ("A fade in of shape 0.25 over eight samples", "[commands][waveedit]")
{
    WaveFixture f;
    f.setFrames ({ std::vector<float> (8, 1.0f) });
    REQUIRE (std::unique_ptr<ActionBase> (new ActionFadeIn (&f.kesmo, 0, 0, 0.25))->perform());
    // These are (3^((i + 1) / 4) - 1) / 8 worked out by hand, independent of the formula in the
    // test above: the first is 0.316 / 8 = 0.0395 and the seventh 5.839 / 8 = 0.730.
    const std::vector<double> expected { 0.0395, 0.0915, 0.160, 0.25, 0.369, 0.525, 0.730, 1.0 };
    const auto x = f.frames()[0];

    for (size_t i = 0; i < 8; ++i)
        CHECK (x[i] == Approx (expected[i]).margin (1e-3));
}

TEST_CASE ("Wave edits act on the selection's channels only", "[commands][waveedit]")
{
    WaveFixture f;
    // The channels differ in sign and slope, so an edit that lands in the wrong channel cannot go
    // unnoticed.
    const Frames before { ramp (100), ramp (100, -0.002f) };
    f.setFrames (before);

    SECTION ("left channel fade in, undone")
    {
        f.selectFrames (10, 20, 1);
        ActionFadeIn fade (&f.kesmo, 0, 0, 0.5);
        REQUIRE (fade.perform());
        CHECK (f.frames()[1] == before[1]);
        // The selection covers frames 10 to 29, so the first gain of the linear fade is 1/20.
        // Frames 9 and 30 are its direct neighbours and must stay bit for bit.
        CHECK (f.frames()[0][10] == Approx (before[0][10] / 20).margin (1e-7));
        CHECK (f.frames()[0][9] == before[0][9]);
        CHECK (f.frames()[0][30] == before[0][30]);

        f.selectFrames (0, 100, 0); // a later selection does not change what undo writes
        CHECK (fade.undo());
        CHECK (f.frames() == before);
    }

    SECTION ("swap channels")
    {
        f.selectFrames (10, 20, 0);
        ActionSwapChannels swap (&f.kesmo, 0, 0);
        REQUIRE (swap.perform());
        // Frames 10 and 29 are the first and last of the selection; frame 30 is the first one
        // outside it.
        CHECK (f.frames()[0][10] == before[1][10]);
        CHECK (f.frames()[1][29] == before[0][29]);
        CHECK (f.frames()[0][30] == before[0][30]);
        CHECK (swap.undo());
        CHECK (f.frames() == before);

        // With one channel selected the swap is a recorded no-op.
        f.selectFrames (10, 20, 2);
        CHECK (swap.perform());
        CHECK (f.frames() == before);
    }

    SECTION ("a right-channel selection on a mono zone edits its only channel")
    {
        f.setFrames ({ ramp (100) });
        // Mode 2 asks for a channel that a mono zone does not have, and the edit falls back to the
        // one it has. Frame 49 is the last selected, so frame 50 keeps its sign.
        f.selectFrames (0, 50, 2);
        ActionInvert invert (&f.kesmo, 0, 0);
        REQUIRE (invert.perform());
        CHECK (f.frames()[0][0] == -before[0][0]);
        CHECK (f.frames()[0][50] == before[0][50]);
    }

    SECTION ("a NaN fade shape is refused")
    {
        const auto nan = std::numeric_limits<double>::quiet_NaN();
        // A NaN fails every ordered comparison, so range checks that clamp a shape would not catch
        // it by themselves. The action has to refuse before it touches a sample.
        CHECK_FALSE (ActionFadeIn (&f.kesmo, 0, 0, nan).perform());
        CHECK_FALSE (ActionFadeOut (&f.kesmo, 0, 0, nan).perform());
        CHECK (f.frames() == before);
    }

    SECTION ("a zone without samples")
    {
        // With the wave deleted there are no frames to work on, and both actions report failure
        // instead of recording an empty step.
        f.zone().delete_wave (true);
        CHECK_FALSE (ActionReverse (&f.kesmo, 0, 0).perform());
        CHECK_FALSE (ActionBurnCrosssfade (&f.kesmo, 0, 0).perform());
    }
}

TEST_CASE ("Fades can be repeated on the selection of the moment", "[commands][waveedit]")
{
    WaveFixture f;
    f.setFrames ({ std::vector<float> (100, 1.0f) });
    f.selectFrames (0, 4);
    f.kesmo.performAction (new ActionFadeOut (&f.kesmo, 0, 0, 0.5), "fade out");
    // The repeat must work on the selection it finds when it runs, not on the one the first fade
    // used. Frames 0 to 3 are faded first, then frames 50 to 53.
    REQUIRE (f.kesmo.canRepeatLastAction());

    f.selectFrames (50, 4);
    f.kesmo.repeatLastAction();
    const auto x = f.frames()[0];
    // Four samples of a linear fade out give 0.75, 0.5, 0.25 and 0. These are exact in binary, so
    // plain equality holds, and frame 54 lies just outside.
    CHECK (x[50] == 0.75f);
    CHECK (x[53] == 0.0f);
    CHECK (x[54] == 1.0f);

    // A reverse is not repeatable, and performing it also ends the repeatability of the fade
    // before it.
    f.kesmo.performAction (new ActionReverse (&f.kesmo, 0, 0), "reverse");
    CHECK_FALSE (f.kesmo.canRepeatLastAction());
}

TEST_CASE ("Burning the crossfade moves the loop start by the fade", "[commands][waveedit]")
{
    WaveFixture f;
    f.setFrames ({ ramp (3000), ramp (3000, -0.0003f) });
    auto& z = f.zone();
    z.loop_mode = 5;
    z.loop_start = 1000;
    z.loop_end = 2000;
    z.loop_crossfade_len = 0.5f;
    const ZoneImage before (z);
    // Taken before the burn, while the crossfade is still a loop setting: this is the audio with
    // the fade already rendered, which the burn must write into the wave unchanged.
    const auto faded = z.get_sampledata (true);

    ActionBurnCrosssfade burn (&f.kesmo, 0, 0);
    REQUIRE (burn.perform());
    // Once the fade is part of the audio, the zone gets a plain loop of mode 1, since fading again
    // on playback would apply it twice. The start moves on by 300 frames, from 1000 to 1300, and
    // the end stays.
    CHECK (z.loop_mode == 1);
    CHECK (z.loop_start == 1300);
    CHECK (z.loop_end == 2000);

    for (int c = 0; c < 2; ++c)
        CHECK (std::equal (faded.getReadPointer (c), faded.getReadPointer (c) + 3000, f.frames()[(size_t) c].begin()));

    CHECK (burn.undo());
    CHECK (ZoneImage (z) == before);

    SECTION ("without a Crossfade loop nothing changes, undo included")
    {
        z.loop_mode = 1;
        const ZoneImage forward (z);
        // The same action object is performed again after its undo, so it must take its backup and
        // its decision afresh on each perform. Here it succeeds without changing anything, and its
        // undo must not bring back the crossfade state of the first run.
        REQUIRE (burn.perform());
        CHECK (ZoneImage (z) == forward);
        CHECK (burn.undo());
        CHECK (ZoneImage (z) == forward);
    }

    SECTION ("loop points from a file stay in the wave")
    {
        const auto nan = std::numeric_limits<float>::quiet_NaN();
        // The undo above has restored mode 5, so the burn does run on these values: a start beyond
        // the 3000 frames, a negative end and a fade length that is not a number. The loop points
        // must end up inside the wave, and the NaN must not spread into the audio.
        z.loop_start = 5000;
        z.loop_end = -20;
        z.loop_crossfade_len = nan;
        REQUIRE (burn.perform());
        CommandTest::checkMarkersInWave (z);

        for (auto& channel : f.frames())
            for (auto v : channel)
                REQUIRE (std::isfinite (v));
    }
}

//==================================================================================================
TEST_CASE ("Clipboard edits keep loop points and slices on their audio", "[commands][waveedit]")
{
    struct Case
    {
        const char* what;
        int frames, start, length; // the selection; length 0 for none
        std::vector<int> slices;
        int loopStart, loopEnd;
        int clipboardFrames; // frames of 0.5; 0: seven other frames; -1: an empty clipboard
        Make action;
        // The expected return value of perform. When false, the expected fields below repeat the
        // starting state and the whole zone has to compare equal to its snapshot.
        bool changes;
        int expFrames;
        // Trim 100..599 turns slice 300 into 200 and drops 0 and 650, which lie outside. A slice
        // right at the end of the kept part survives: 600 becomes 500, equal to the new length,
        // while 601 is dropped.
        std::vector<int> expSlices;
        // Loop points are kept by moving them, unlike slices. Trim 100..599 pulls a loop of 50 to
        // 700 in to 0 and 499, the first and last frame left.
        int expLoopStart, expLoopEnd;
        // Fractions of the new length. After a paste they cover the pasted frames, after an insert
        // the silence, and after a cut a single frame at the place of the cut.
        double expSelectOffset, expSelectLength;
    };

    // The seconds are captured by value because the factory runs after this lambda has returned.
    // At 44100 Hz, 0.5 seconds are 22050 frames: 2000 frames grow to 24050, slice 1000 at the
    // insertion point moves to 23050, and slice 999 stays. Negative, NaN, infinite and oversized
    // durations are refused.
    const auto silence = [] (double seconds) -> Make
    {
        return [=] (Kesmo* k) -> ActionBase* { return new ActionInsertSilence (k, 0, 0, seconds); };
    };

    // GENERATE_COPY is needed because the rows use the local lambda silence. Cutting 100..199
    // drops slice 150, moves 200 to 100 and 500 to 400, and pulls the loop start from 120 to 99,
    // the last frame before the cut. Pasting 100 frames over 50 at 200 leaves slice 220 alone, as
    // it is still inside the pasted part, and moves 250 to 300. Pasting 20 over 50 instead pulls
    // 240 back to 220, where 250 lands as well; both are kept, so slices may coincide.
    const auto c = GENERATE_COPY (
        Case { "cut 100..199",
               1000,
               100,
               100,
               { 0, 150, 200, 500 },
               120,
               600,
               0,
               make<ActionEditCut>(),
               true,
               900,
               { 0, 100, 400 },
               99,
               500,
               100.0 / 900,
               1.0 / 900 },
        Case { "cut at the start",
               1000,
               0,
               100,
               { 0, 50, 100 },
               50,
               600,
               0,
               make<ActionEditCut>(),
               true,
               900,
               { 0 },
               0,
               500,
               0,
               1.0 / 900 },
        Case { "cut from 0 over the loop",
               1000,
               0,
               100,
               {},
               0,
               50,
               0,
               make<ActionEditCut>(),
               true,
               900,
               {},
               0,
               1,
               0,
               1.0 / 900 },
        Case { "cut everything",
               1000,
               0,
               1000,
               { 0, 500, 1000 },
               100,
               600,
               0,
               make<ActionEditCut>(),
               true,
               0,
               { 0 },
               0,
               0,
               0,
               1 },
        Case { "cut without a selection",
               1000,
               0,
               0,
               {},
               100,
               600,
               0,
               make<ActionEditCut>(),
               false,
               1000,
               {},
               100,
               600,
               0,
               0 },
        Case { "paste 100 over 50 at 200",
               1000,
               200,
               50,
               { 0, 199, 200, 220, 250, 600 },
               220,
               600,
               100,
               make<ActionEditPaste>(),
               true,
               1050,
               { 0, 199, 200, 220, 300, 650 },
               220,
               650,
               200.0 / 1050,
               100.0 / 1050 },
        Case { "paste 20 over 50 at 200",
               1000,
               200,
               50,
               { 240, 250 },
               240,
               250,
               20,
               make<ActionEditPaste>(),
               true,
               970,
               { 220, 220 },
               220,
               220,
               200.0 / 970,
               20.0 / 970 },
        Case { "paste without a selection",
               1000,
               0,
               0,
               { 0, 500 },
               100,
               600,
               300,
               make<ActionEditPaste>(),
               true,
               300,
               { 0, 300 },
               100,
               300,
               0,
               1 },
        Case { "paste from an empty clipboard",
               1000,
               0,
               0,
               {},
               100,
               600,
               -1,
               make<ActionEditPaste>(),
               false,
               1000,
               {},
               100,
               600,
               0,
               0 },
        Case { "mix paste",
               1000,
               200,
               50,
               { 0 },
               100,
               600,
               100,
               make<ActionEditMixPaste>(),
               true,
               1000,
               { 0 },
               100,
               600,
               0.2,
               0.05 },
        Case { "trim 100..599",
               1000,
               100,
               500,
               { 0, 300, 650 },
               50,
               700,
               0,
               make<ActionEditTrim>(),
               true,
               500,
               { 200 },
               0,
               499,
               0,
               1 },
        Case { "trim keeps the end slice",
               1000,
               100,
               500,
               { 100, 600, 601 },
               150,
               200,
               0,
               make<ActionEditTrim>(),
               true,
               500,
               { 0, 500 },
               50,
               100,
               0,
               1 },
        Case { "trim without a selection",
               1000,
               0,
               0,
               {},
               50,
               700,
               0,
               make<ActionEditTrim>(),
               false,
               1000,
               {},
               50,
               700,
               0,
               0 },
        Case { "insert 0.5 s at 1000",
               2000,
               1000,
               10,
               { 0, 999, 1000, 1500 },
               1000,
               2000,
               0,
               silence (0.5),
               true,
               24050,
               { 0, 999, 23050, 23550 },
               23050,
               24050,
               1000.0 / 24050,
               22050.0 / 24050 },
        Case {
            "insert without a selection", 2000, 0, 0, {}, 100, 200, 0, silence (0.5), false, 2000, {}, 100, 200, 0, 0 },
        Case { "insert negative seconds",
               2000,
               10,
               10,
               {},
               100,
               200,
               0,
               silence (-1),
               false,
               2000,
               {},
               100,
               200,
               0.005,
               0.005 },
        Case { "insert NaN seconds",
               2000,
               10,
               10,
               {},
               100,
               200,
               0,
               silence (std::numeric_limits<double>::quiet_NaN()),
               false,
               2000,
               {},
               100,
               200,
               0.005,
               0.005 },
        Case { "insert infinite seconds",
               2000,
               10,
               10,
               {},
               100,
               200,
               0,
               silence (std::numeric_limits<double>::infinity()),
               false,
               2000,
               {},
               100,
               200,
               0.005,
               0.005 },
        Case { "insert past the largest wave",
               2000,
               10,
               10,
               {},
               100,
               200,
               0,
               silence (1e6),
               false,
               2000,
               {},
               100,
               200,
               0.005,
               0.005 });

    INFO (c.what);
    WaveFixture f;
    const Frames original { ramp (c.frames), ramp (c.frames, -0.0001f) };
    f.setFrames (original);
    auto& z = f.zone();
    // The insert cases turn seconds into frames with this rate, so their expected lengths depend
    // on it.
    z.sample_rate = 44100;

    // Rows of length 0 leave the zone as it was created, without a selection.
    if (c.length > 0)
        f.selectFrames (c.start, c.length);

    f.setSlices (c.slices);
    z.loop_mode = 1;
    z.loop_start = c.loopStart;
    z.loop_end = c.loopEnd;
    z.view_offset = 0.1;
    z.view_length = 0.5;

    // The value -1 marks an empty clipboard and has to become 0 here, as the cast to size_t would
    // turn it into a huge size.
    const std::vector<float> clip ((size_t) std::max (c.clipboardFrames, 0), 0.5f);
    const float* clipChannels[] = { clip.data() };
    const float* otherChannels[] = { original[1].data() };

    // Neither branch runs for -1, which leaves the clipboard of the new processor empty. The seven
    // other frames let the cut cases show that undo restores contents that were already there.
    if (c.clipboardFrames > 0)
        f.kesmo.clipboardCreateFromSamples (clipChannels, 1, c.clipboardFrames);
    else if (c.clipboardFrames == 0)
        f.kesmo.clipboardCreateFromSamples (otherChannels, 1, 7);

    const auto clipboardBefore = f.clipboard();
    // Taken after selection, slices, loop and clipboard are all set, so it holds the exact state
    // that undo or a refused edit must leave.
    const ZoneImage before (z);

    std::unique_ptr<ActionBase> action (c.action (&f.kesmo));
    CommandTest::DepthListener depth (f.kesmo);
    f.kesmo.addKesmoListener (&depth);
    CHECK (action->perform() == c.changes);
    CHECK (z.num_samples == c.expFrames);
    CHECK (f.slices() == c.expSlices);
    CHECK (z.loop_start == c.expLoopStart);
    CHECK (z.loop_end == c.expLoopEnd);
    CHECK (z.select_offset == Approx (c.expSelectOffset));
    CHECK (z.select_length == Approx (c.expSelectLength));
    // Checked for refused edits as well as for successful ones, before the two paths part.
    CommandTest::checkMarkersInWave (z);

    if (! c.changes)
    {
        CHECK (ZoneImage (z) == before);
        // The early return needs its own removal: the listener is destroyed before the processor,
        // which would otherwise keep a dangling pointer.
        f.kesmo.removeKesmoListener (&depth);
        return;
    }

    CHECK (action->undo());
    CHECK (ZoneImage (z) == before);
    // A cut fills the clipboard as part of the same action, so its undo has to put the earlier
    // contents back too.
    CHECK (f.clipboard() == clipboardBefore);

    for (auto d : depth.depths)
        CHECK (d >= 1);

    // One notification comes from the perform and one from the undo. However many fields an edit
    // changes, listeners hear of it once.
    CHECK (depth.depths.size() == 2);
    f.kesmo.removeKesmoListener (&depth);
}

TEST_CASE ("Cut, copy and paste move audio between zones", "[commands][waveedit]")
{
    WaveFixture f;
    // Adds a second zone without a wave, the target of the paste into an empty zone.
    f.kesmo.programs[0].add_zone();
    const Frames stereo { ramp (1000), ramp (1000, -0.0005f) };
    f.setFrames (stereo);

    SECTION ("cut gives its frames to the clipboard and takes them back on undo")
    {
        // With the left channel selected the clipboard gets that channel alone, although the
        // frames disappear from both; otherwise the channels would end up with different lengths.
        f.selectFrames (100, 100, 1);
        ActionEditCut cut (&f.kesmo, 0, 0);
        REQUIRE (cut.perform());
        CHECK (f.clipboard() == Frames { { stereo[0].begin() + 100, stereo[0].begin() + 200 } });
        CHECK (f.frames()[1][100] == stereo[1][200]); // every channel loses the region
        CHECK (cut.undo());
        // The clipboard was empty before the cut, and undo returns it to that state instead of
        // leaving the cut frames in it.
        CHECK_FALSE (f.kesmo.isClipboardFull());
        CHECK (f.frames() == stereo);
    }

    SECTION ("copy takes the selected channel and leaves no trace on undo")
    {
        // Nothing is selected yet, and a copy without a selection is refused instead of taking the
        // whole wave.
        ActionEditCopy none (&f.kesmo, 0, 0);
        CHECK_FALSE (none.perform());

        f.selectFrames (100, 100, 2);
        ActionEditCopy copy (&f.kesmo, 0, 0);
        REQUIRE (copy.perform());
        CHECK (f.clipboard() == Frames { { stereo[1].begin() + 100, stereo[1].begin() + 200 } });
        CHECK (copy.undo());
        CHECK_FALSE (f.kesmo.isClipboardFull());
    }

    SECTION ("a mono clipboard lands in both channels")
    {
        const std::vector<float> clip (10, 0.25f);
        const float* channels[] = { clip.data() };
        f.kesmo.clipboardCreateFromSamples (channels, 1, 10);
        // One selected frame is replaced by ten: frames 500 to 509 hold the clip, and the old
        // frame 501 moves to 510.
        f.selectFrames (500, 1);
        ActionEditPaste paste (&f.kesmo, 0, 0);
        REQUIRE (paste.perform());
        CHECK (f.frames()[0][505] == 0.25f);
        CHECK (f.frames()[1][505] == 0.25f);
        CHECK (f.frames()[1][510] == stereo[1][501]);
    }

    SECTION ("paste into an empty zone creates its wave; undo empties it again")
    {
        f.selectFrames (0, 300);
        ActionEditCopy (&f.kesmo, 0, 0).perform();
        // The copied 300 stereo frames go to zone 1, which has to take over both the length and
        // the channel count of the clipboard.
        ActionEditPaste paste (&f.kesmo, 0, 1);
        REQUIRE (paste.perform());
        CHECK (f.zone (1).num_channels == 2);
        CHECK (f.frames (1)[1] == std::vector<float> (stereo[1].begin(), stereo[1].begin() + 300));
        CHECK (paste.undo());
        CHECK (f.zone (1).num_samples == 0);
        // Undo frees the wave again, so the zone ends without channel buffers and not merely with
        // a length of 0.
        CHECK (f.zone (1).ppwavedata == nullptr);
    }

    SECTION ("mix paste adds at half level over the selection only")
    {
        const std::vector<float> clip (50, 0.5f);
        const float* channels[] = { clip.data() };
        f.kesmo.clipboardCreateFromSamples (channels, 1, 50);
        // The selection is shorter than the clip, so 20 of its 50 frames are mixed in. Frame 119
        // is the last of them and gains 0.5 x 0.5 = 0.25; frame 120 keeps its value.
        f.selectFrames (100, 20);
        REQUIRE (ActionEditMixPaste (&f.kesmo, 0, 0).perform());
        CHECK (f.frames()[1][119] == Approx (stereo[1][119] + 0.25f));
        CHECK (f.frames()[1][120] == stereo[1][120]);
    }
}

TEST_CASE ("Trim silence keeps the loud part of every channel", "[commands][waveedit]")
{
    struct Case
    {
        const char* what;
        Frames before;
        bool changes;
        Frames after;
    };

    // Two levels around the threshold: q counts as silence, while loud must already count as
    // sound.
    const float q = 5.0f / 65536.0f, loud = 10.0f / 65536.0f;
    // One range is cut from all channels, from the first loud frame in any of them to the last, so
    // they stay aligned. With sound at frame 1 on the left and frame 3 on the right, both keep
    // frames 1 to 3. Quiet samples between loud ones stay. A wave with no quiet ends still counts
    // as a change, while complete silence is refused, as nothing would be left.
    const auto c = GENERATE_COPY (
        Case { "quiet ends", { { 0, 0, 0.5f, 0.25f, 0, 0 } }, true, { { 0.5f, 0.25f } } },
        Case { "no quiet ends", { { 0.5f, 0, 0.25f } }, true, { { 0.5f, 0, 0.25f } } },
        Case { "below and at the threshold", { { q, loud, q, loud, q } }, true, { { loud, q, loud } } },
        Case {
            "a quiet channel takes no part", { { 0, 0, 1, 1, 0 }, { 0, 0, 0, 0, 0 } }, true, { { 1, 1 }, { 0, 0 } } },
        Case { "channels loud at different places",
               { { 0, 1, 0, 0, 0 }, { 0, 0, 0, 1, 0 } },
               true,
               { { 1, 0, 0 }, { 0, 0, 1 } } },
        Case { "silence", { { 0, q, 0 } }, false, { { 0, q, 0 } } });

    INFO (c.what);
    WaveFixture f;
    f.setFrames (c.before);
    // A selection in the left channel is in place to show that the trim looks at the whole wave
    // and both channels regardless of it.
    f.zone().select_offset = 0.2;
    f.zone().select_length = 0.4;
    f.zone().select_mode = 1;
    const ZoneImage before (f.zone());

    f.kesmo.performAction (new ActionTrimSilence (&f.kesmo, 0, 0), "trim silence");
    CHECK (f.frames() == c.after);
    // A refused action must not leave an undo step behind.
    CHECK (f.kesmo.canUndo() == c.changes);

    if (c.changes)
    {
        // The old selection no longer fits the shorter wave, so the trim sets its own, covering
        // both channels.
        CHECK (f.zone().select_mode == 0);
        f.kesmo.undo();
        CHECK (ZoneImage (f.zone()) == before); // the user's selection comes back
    }
}

//==================================================================================================
TEST_CASE ("A random run of wave edits undoes and redoes bit for bit", "[commands][waveedit]")
{
    WaveFixture f;
    auto& program = f.kesmo.programs[0];
    program.add_zone();
    StorageTest::fillWave (program.pzones[0], 2, 3000, 5);
    StorageTest::fillWave (program.pzones[1], 1, 2000, 6);

    for (int k = 0; k < 2; ++k)
    {
        auto& z = program.pzones[k];
        // Zone 0 has a crossfade loop so that the burn has work to do; zone 1 has a plain one and
        // one channel, which sends the edits down their other paths.
        z.loop_mode = k == 0 ? 5 : 1;
        z.loop_crossfade_len = 0.3f;
        z.loop_start = 200;
        z.loop_end = 1500;
        z.mp_num_ticks = 4 + 3 * k;
        f.setSlices ({ 0, 100, 700, 1200, 1900 }, k);
    }

    // Copy is never recorded: one copy before the run fills the clipboard for the pastes.
    f.selectFrames (100, 500, 0, 0);
    REQUIRE (ActionEditCopy (&f.kesmo, 0, 0).perform());
    // Drops the selection made for the copy, so the run starts without one.
    program.pzones[0].select_length = 0.0;
    // By default the undo manager discards old transactions once its budget is used up. The limits
    // are raised so that the undo loop can reach the very first state.
    f.kesmo.getUndoManager().setMaxNumberOfStoredUnits (std::numeric_limits<int>::max(), 100000);

    CommandTest::DepthListener depth (f.kesmo);
    f.kesmo.addKesmoListener (&depth);
    const ZoneImage first0 (program.pzones[0]), first1 (program.pzones[1]);
    const auto firstClipboard = f.clipboard();

    // The seed is fixed, so a failure comes back on the next run. Adding, removing or reordering
    // draws in the loop changes the whole sequence.
    juce::Random random (20261217);
    int steps = 0;

    for (int i = 0; i < 300; ++i)
    {
        const int zoneIndex = random.nextInt (2);
        // Offsets run from -0.05 to 1.05 and lengths up to 0.5, so some selections stick out at
        // either end of the wave and have to be limited.
        const double offset = random.nextDouble() * 1.1 - 0.05, length = random.nextDouble() * 0.5;
        const int mode = random.nextInt (3);
        ActionBase* action = nullptr;

        // Draws 0 to 17, and 17 ends in the default branch. A new case needs a higher bound here
        // as well, or it is never drawn.
        switch (random.nextInt (18))
        {
            case 0:
                // Selecting is an undoable step of its own; the edits after it work on this
                // selection, and undo has to restore it with the rest.
                action = new ActionEditSelect (&f.kesmo, 0, zoneIndex, offset, length, mode);
                break;
            case 1:
                action = new ActionMute (&f.kesmo, 0, zoneIndex);
                break;
            case 2:
                action = new ActionReverse (&f.kesmo, 0, zoneIndex);
                break;
            case 3:
                action = new ActionInvert (&f.kesmo, 0, zoneIndex);
                break;
            case 4:
                action = new ActionNormalize (&f.kesmo, 0, zoneIndex);
                break;
            case 5:
                action = new ActionRemoveDC (&f.kesmo, 0, zoneIndex);
                break;
            case 6:
                action = new ActionFadeIn (&f.kesmo, 0, zoneIndex, random.nextDouble());
                break;
            case 7:
                action = new ActionFadeOut (&f.kesmo, 0, zoneIndex, random.nextDouble());
                break;
            case 8:
                action = new ActionSwapChannels (&f.kesmo, 0, zoneIndex);
                break;
            case 9:
                action = new ActionBurnCrosssfade (&f.kesmo, 0, zoneIndex);
                break;
            case 10:
                action = new ActionEditCut (&f.kesmo, 0, zoneIndex);
                break;
            case 11:
                action = new ActionEditPaste (&f.kesmo, 0, zoneIndex);
                break;
            case 12:
                action = new ActionEditMixPaste (&f.kesmo, 0, zoneIndex);
                break;
            case 13:
                action = new ActionEditTrim (&f.kesmo, 0, zoneIndex);
                break;
            case 14:
                action = new ActionTrimSilence (&f.kesmo, 0, zoneIndex);
                break;
            case 15:
                // At most a hundredth of a second, so repeated inserts do not swell the waves.
                action = new ActionInsertSilence (&f.kesmo, 0, zoneIndex, random.nextDouble() * 0.01);
                break;
            case 16:
                // Gives -100 to 3899, which includes positions before the start and beyond the end
                // of the wave.
                action = new ActionSetLoopEnd (&f.kesmo, 0, zoneIndex, random.nextInt (4000) - 100);
                break;
            default:
                action = new ActionSliceFixed (&f.kesmo, 0, zoneIndex);
                break;
        }

        // Without a new transaction the actions would gather in one, and a single undo would take
        // them all back.
        f.kesmo.getUndoManager().beginNewTransaction();

        // The undo manager owns the action from here on and deletes it when perform returns false,
        // so refused edits need no cleanup and are not counted.
        if (f.kesmo.getUndoManager().perform (action))
            ++steps;

        // Both zones are checked after each step, so a marker that leaves its wave is caught at
        // the edit that moved it.
        CommandTest::checkMarkersInWave (program.pzones[0]);
        CommandTest::checkMarkersInWave (program.pzones[1]);
    }

    // Many draws are refused, for instance edits on an emptied wave. This makes sure that enough
    // were recorded for the undo and redo below to mean something.
    REQUIRE (steps > 50);
    const ZoneImage last0 (program.pzones[0]), last1 (program.pzones[1]);

    // Each undo must find the zone exactly as its action left it, so one inexact restore would
    // upset the steps before it.
    while (f.kesmo.getUndoManager().canUndo())
        REQUIRE (f.kesmo.getUndoManager().undo());

    CHECK (ZoneImage (program.pzones[0]) == first0);
    CHECK (ZoneImage (program.pzones[1]) == first1);
    CHECK (f.clipboard() == firstClipboard);

    // Redo performs the actions again. The random arguments were fixed when the actions were
    // built, so the same start must lead to the same end, bit for bit.
    while (f.kesmo.getUndoManager().canRedo())
        REQUIRE (f.kesmo.getUndoManager().redo());

    CHECK (ZoneImage (program.pzones[0]) == last0);
    CHECK (ZoneImage (program.pzones[1]) == last1);

    for (auto d : depth.depths)
        REQUIRE (d >= 1);

    f.kesmo.removeKesmoListener (&depth);
}

//==================================================================================================
namespace
{
/** Writes a 16-bit PCM WAV file of frames on the 16-bit grid, sample for sample (JUCE's writer
    goes through 32-bit integers and truncates, which would move every positive value down). */
void writeWav (const juce::File& file, const Frames& channels)
{
    // Samples are stored frame by frame, left before right. A value of 0.5 becomes 16384, and 1.0
    // is limited to 32767 because 32768 does not fit into 16 bits.
    std::vector<int> interleaved;

    for (size_t i = 0; i < channels[0].size(); ++i)
        for (auto& c : channels)
            interleaved.push_back (juce::jlimit (-32768, 32767, juce::roundToInt (c[i] * 32768.0f)));

    const auto wav = StorageTest::pcmWav ((int) channels.size(), interleaved);
    REQUIRE (file.replaceWithData (wav.getData(), wav.getSize()));
}

// Reads the whole file into one vector per channel; a file that cannot be opened as WAV stops the
// test.
Frames readWav (const juce::File& file)
{
    juce::WavAudioFormat wav;
    // The stream is released to the reader, which deletes it; the flag makes the format delete it
    // when no reader can be created.
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
    REQUIRE (reader != nullptr);
    juce::AudioBuffer<float> buffer ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, true);

    Frames out;

    for (int c = 0; c < buffer.getNumChannels(); ++c)
        out.emplace_back (buffer.getReadPointer (c), buffer.getReadPointer (c) + buffer.getNumSamples());

    return out;
}
} // namespace

TEST_CASE ("Reverse and trim of a 16-bit file equal sox's", "[commands][waveedit][reference]")
{
    WaveFixture f;
    const auto folder = StorageTest::newFolder ("waveedit");
    const auto source = folder.getChildFile ("source.wav");
    Frames original (2, std::vector<float> (3000));
    juce::Random random (44);

    // Each value is a multiple of 1/32768 from -1 to just below 1, so it passes through a 16-bit
    // file and back without rounding.
    for (auto& channel : original)
        for (auto& v : channel)
            v = (float) (random.nextInt (65536) - 32768) / 32768.0f;

    writeWav (source, original);
    // The zone is filled from the file and not from the vectors, so the edit and sox start from
    // the same samples.
    f.setFrames (readWav (source));

    struct Case
    {
        const char* what;
        int start, length; // the selection; 0, 0 for none
        Make action;
        // The sox effects that do the same as the action; the suffix s makes a number count
        // samples instead of seconds.
        const char* effect;
    };

    // Trim takes a start and a length, and sox applies effects in order. The second row therefore
    // cuts out frames 100 to 599 and reverses them, which yields the selection alone.
    const auto c =
        GENERATE_COPY (Case { "reverse", 0, 0, make<ActionReverse>(), "reverse" },
                       Case { "reverse a selection", 100, 500, make<ActionReverse>(), "trim 100s 500s reverse" },
                       Case { "trim", 100, 500, make<ActionEditTrim>(), "trim 100s 500s" });
    INFO (c.what);

    if (c.length > 0)
        f.selectFrames (c.start, c.length);

    REQUIRE (std::unique_ptr<ActionBase> (c.action (&f.kesmo))->perform());
    const auto edited = folder.getChildFile ("edited.wav");
    auto frames = f.frames();

    // A selection's reverse is compared over the selection only.
    if (c.length > 0 && juce::String (c.what).startsWith ("reverse"))
        for (auto& channel : frames)
            channel = std::vector<float> (channel.begin() + c.start, channel.begin() + c.start + c.length);

    writeWav (edited, frames);

    const auto reference = folder.getChildFile ("reference.wav");
    // The option -D turns off dithering, which could add noise and break an exact comparison.
    const auto [code, text] = StorageTest::runTool ("sox -D " + StorageTest::quoted (source) + " "
                                                    + StorageTest::quoted (reference) + " " + c.effect);
    INFO (text);
    // Also fails when sox is not installed; the tool's output is then shown with the failure.
    REQUIRE (code == 0);

    // Both files go through the same reader, so any difference comes from the samples and not from
    // the conversion.
    const auto ours = readWav (edited), theirs = readWav (reference);
    REQUIRE (ours.size() == theirs.size());

    for (size_t ch = 0; ch < ours.size(); ++ch)
    {
        // Needed before the mismatch search, which walks the second range as far as the first one
        // goes.
        REQUIRE (ours[ch].size() == theirs[ch].size());
        const auto diff = std::mismatch (ours[ch].begin(), ours[ch].end(), theirs[ch].begin());
        INFO ("channel " << ch << ", first difference at " << (diff.first - ours[ch].begin()));
        // Reaching the end means that no sample differs. A CHECK lets the loop go on, so both
        // channels are reported.
        CHECK (diff.first == ours[ch].end());
    }
}
