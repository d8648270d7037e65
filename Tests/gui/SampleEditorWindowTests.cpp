// The sample editor: the zone list and the notices it follows, the wave view's min/max cache and
// drawing, and the mouse gestures that reach the processor's undoable sample-editing operations.
#include <catch2/catch.hpp>

#include "Kesmo.h"
#include "KesmoEditor.h"
#include "KesmoHost.h"
#include "KesmoLookAndFeel.h"
#include "KesmoPrograms.h"
#include "RecordingListener.h"
#include "SampleEditorContentComponent.h"
#include "SampleEditorWaveProperties.h"
#include "SampleEditorWaveView.h"
#include "SampleEditorWindow.h"
#include "TestHeldKey.h"
#include "TestHome.h"
#include "TestModal.h"
#include "TestMouse.h"
#include "TestSnapshots.h"
#include "TestWindowCapture.h"
#include "TestXdotool.h"

#include <cmath>
#include <thread>

namespace
{
using TestMouse::mouse;

// Zone 1 is the middle one of three, so it has a neighbour on each side for the cases that remove
// or select one. With 1000 frames a fraction of the wave converts at sight: an offset of 0.25 is
// frame 250.
constexpr int numZones = 3, shownZone = 1, frames = 1000;

/** A processor whose current program holds three named stereo zones of 1000 frames (a ramp from -1
    to 1 on the left channel, its negative on the right), its editor, and the sample editor content
    embedded at 900 x 500 pixels showing zone 1. */
struct Fixture
{
    // Builds in order of dependence: processor, zone data, editor, content. The zones are filled
    // before the content exists, so it meets finished waves and no notice has to reach it. Catch2
    // runs a test case again from its top for each section and generated value, so each of them
    // starts from a newly built fixture.
    Fixture()
    {
        // The components need a display. Without one the test stops here, before anything is
        // built.
        REQUIRE (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr);
        // Comes before the processor is made, so whatever the processor reads from the data
        // directory during its construction is not left over from another test.
        TestHome::freshDataDirectory();
        processor = std::make_unique<Kesmo>();
        // Only stores the rate and the block size. It does not prepare the processor for playing;
        // the pitch mode test below calls prepareToPlay itself.
        processor->setRateAndBufferSizeDetails (44100.0, 512);
        program().allocate_zones (numZones);
        const char* names[] = { "Kick", "Snare", "Hat" };

        for (int z = 0; z < numZones; ++z)
        {
            auto& zone = program().pzones[z];
            zone.set_name (names[z]);
            // Gives root keys 48, 50 and 52, and the next two lines the velocity windows 0-100,
            // 10-101 and 20-102. The values differ from zone to zone, so a row that showed its
            // neighbour's data would fail the text checks.
            zone.midi_root_key = 48 + 2 * z;
            zone.lo_input_range.midi_vel = 10 * z;
            zone.hi_input_range.midi_vel = 100 + z;
            zone.alloc_wave (2, frames, true);
            // View and selection are fractions of the wave, not frames. Offset 0 with length 1
            // shows the whole wave, and a selection length of 0 means that nothing is selected.
            zone.view_offset = zone.select_offset = zone.select_length = 0.0;
            zone.view_length = 1.0;
            zone.loop_mode = zone.num_cues = zone.mp_synchro = 0;

            for (int i = 0; i < frames; ++i)
            {
                // Frame 0 gives -1 and frame 999 gives 1. The sign changes between frame 499
                // (about -0.001) and frame 500 (about 0.001), which the cache test uses to see
                // both clamps at work.
                const float v = -1.0f + 2.0f * (float) i / (float) (frames - 1);
                // Frame 0 lies guardSamples into each channel's buffer, so every direct access to
                // the wave data has to add that offset.
                zone.ppwavedata[0][KESMO_ZONE::guardSamples + i] = v;
                zone.ppwavedata[1][KESMO_ZONE::guardSamples + i] = -v;
            }
        }

        // The content does not exist yet and cannot hear of this selection. It is told program and
        // zone explicitly at the end of the constructor.
        processor->setCurrentZone (shownZone);
        editor = std::make_unique<KesmoEditor> (processor.get());
        content = std::make_unique<SampleEditorContentComponent> (editor.get(), false);
        content->setBounds (0, 0, 900, 500);
        content->setProgramAndZone (programIndex(), shownZone, false);
    }

    ~Fixture()
    {
        // The content holds a pointer to the editor and the editor one to the processor, so they
        // go in the reverse order of their construction while the processor is still alive. A test
        // may have reset the content already; resetting an empty pointer does nothing.
        content.reset();
        editor.reset();
    }

    // Looked up on each call, so the result follows the processor's current program. zone() builds
    // on it and hands out a reference into the program's own array: a test that writes through it
    // changes the zone directly, and no notice is sent for that.
    KESMO_PROGRAM& program() { return processor->programs[processor->currentProgram]; }
    int programIndex() { return processor->getCurrentProgram(); }
    KESMO_ZONE& zone (int z = shownZone) { return program().pzones[z]; }
    SampleEditorWaveView& wave() { return *content->getWaveViewComponent(); }

    std::unique_ptr<Kesmo> processor;
    std::unique_ptr<KesmoEditor> editor;
    std::unique_ptr<SampleEditorContentComponent> content;
};
} // namespace

//==================================================================================================
TEST_CASE ("The zone list shows one row per zone with number, name, root key and velocity window",
           "[sampleeditor][gui]")
{
    Fixture f;
    CHECK (f.content->getNumRows() == numZones);
    // Rows count from 1 and are padded to three digits. Root key 48 reads C4, so the octave is the
    // key divided by 12, and key 52 of the last zone reads E4.
    CHECK (f.content->getRowText (0) == "001 Kick C4 0-100");
    CHECK (f.content->getRowText (2) == "003 Hat E4 20-102");
    // Index 3 is one past the last row. Such a row is expected to give an empty text, not an
    // error.
    CHECK (f.content->getRowText (3).isEmpty());
    CHECK (f.content->getZoneList()->getSelectedRows().size() == 1);
    CHECK (f.content->getZoneList()->isRowSelected (shownZone));

    // The list width comes from the option; the list sits below the strip, the wave view right of
    // the edge.
    CHECK (f.content->getZoneList()->getWidth() == 400);
    CHECK (f.content->getZoneList()->getY() == 142);
    CHECK (f.wave().getX() == 404);
    CHECK (f.wave().getWidth() == 900 - 404);

    SECTION ("a program without zones lists nothing")
    {
        // Program 5 was given no zones by the fixture. The wave view then has no zone at all, so
        // its users have to expect null from getZone.
        f.content->setProgramAndZone (5, 0, false);
        CHECK (f.content->getNumRows() == 0);
        CHECK (f.wave().getZone() == nullptr);
    }

    SECTION ("plug-in files are recognised by their extension, in any case")
    {
        // The first path differs from the usual extension only in case. The second has it in the
        // middle of the name, where it must not count, because only the last extension decides.
        CHECK (SampleEditorContentComponent::isPluginFile ("/x/Synth.SO"));
        CHECK_FALSE (SampleEditorContentComponent::isPluginFile ("/x/Synth.so.wav"));
    }
}

TEST_CASE ("The content follows selection and zone notices", "[sampleeditor][gui]")
{
    Fixture f;

    SECTION ("a selection of the processor shows that zone and selects its row")
    {
        // Nothing is passed to the content here and no message loop runs before the checks, so the
        // processor's notice has to arrive within this call.
        f.processor->setCurrentZone (2);
        CHECK (f.content->getShownZone() == 2);
        CHECK (f.wave().getShownZone() == 2);
        CHECK (f.content->getZoneList()->isRowSelected (2));
    }

    SECTION ("a row chosen in the list becomes the shown zone; the processor's zone stays")
    {
        // The row selection travels from the list to the content and on to the wave view, but
        // stops there: following the processor is a one-way matter, and browsing the list must not
        // change what it has selected.
        f.content->getZoneList()->selectRow (0);
        CHECK (f.content->getShownZone() == 0);
        CHECK (f.wave().getShownZone() == 0);
        CHECK (f.processor->getCurrentZone() == shownZone);
    }

    SECTION ("zones added and removed move the shown zone")
    {
        struct Case
        {
            bool added;
            int zone, expected;
        };
        const auto c = GENERATE (Case { false, 1, 0 }, // the shown zone removed: the one before
                                 Case { false, 0, 0 }, // the first removed while the second is shown
                                 Case { false, 2, 1 }, // a later zone removed: unchanged
                                 Case { true, 0, 1 },  // added before the shown one: clamped to the last
                                 Case { true, 1, 2 },  // added at the shown one: the one after
                                 Case { true, 2, 1 }); // added after: unchanged

        // The zone array is altered directly in the program, and the matching notice is then given
        // to the content by hand. The array has to change first, because the content's rows and
        // its clamping are checked against the new zone count: 4 after an addition, 2 after a
        // removal.
        if (c.added)
            f.program().add_zone(); // four zones now: the notices name the index only
        else
            f.program().delete_zone (c.zone);

        auto* content = f.content.get();
        c.added ? content->pluginZoneAdded (f.programIndex(), c.zone)
                : content->pluginZoneRemoved (f.programIndex(), c.zone);

        // Shown zone, row count and selected row are checked together, since a content that moved
        // its zone without moving the list's selection would show one zone and mark another.
        CHECK (f.content->getShownZone() == c.expected);
        CHECK (f.content->getNumRows() == f.program().get_num_zones());
        CHECK (f.content->getZoneList()->isRowSelected (c.expected));
    }
}

TEST_CASE ("A double click on a row auditions the zone through the keyboard state", "[sampleeditor][gui]")
{
    Fixture f;
    auto& state = f.processor->keyboardState;
    // Only fills the handler's event argument. The row to play is passed separately, so the
    // position within the list does not matter.
    const auto event = mouse (*f.content->getZoneList(), { 10, 10 }, {});

    SECTION ("a root key below the key window plays the window's lowest key")
    {
        // The root key of zone 1 is 50, below the window 60..72, so it is raised to 60. The note
        // is looked for on MIDI channel 1.
        f.zone().lo_input_range.midi_key = 60;
        f.zone().hi_input_range.midi_key = 72;
        f.content->listBoxItemDoubleClicked (shownZone, event);
        CHECK (state.isNoteOn (1, 60));
    }

    SECTION ("a root key above the window plays its highest key; a held note with no voice restarts")
    {
        // Here the same root key 50 is above the window 10..30 and is lowered to 30.
        f.zone().lo_input_range.midi_key = 10;
        f.zone().hi_input_range.midi_key = 30;
        f.content->listBoxItemDoubleClicked (shownZone, event);
        CHECK (state.isNoteOn (1, 30));
        // The test processes no audio block, so no voice ever takes up the note from the first
        // double click. The second one must leave the key down; it may not act as a switch that
        // turns the note off.
        f.content->listBoxItemDoubleClicked (shownZone, event);
        CHECK (state.isNoteOn (1, 30));
    }
}

//==================================================================================================
TEST_CASE ("The wave view maps frames to pixels and builds its min/max cache per column", "[sampleeditor][gui]")
{
    Fixture f;
    auto& view = f.wave();
    view.setBounds (0, 0, 101, 120); // 100 column steps: 10 frames per pixel over the whole wave
    f.zone().view_offset = 0.0;
    f.zone().view_length = 1.0;

    // 1000 visible frames over 100 steps give 10 frames per pixel. The divisor is the width less
    // one, so pixel 0 is the view's start and pixel 100 its end.
    CHECK (view.getSamplesPerPixel() == Approx (10.0));
    CHECK (view.sampleNumberToCoord (500.0) == Approx (50.0));
    CHECK (view.coordToSampleNumber (50.0) == Approx (500.0));
    // The view is 120 pixels high, but the channel lanes share only the upper 100. The middle of
    // the lanes is therefore y 50, where both channels are meant (mode 0); 25 falls in the left
    // lane (mode 1) and 75 in the right one (mode 2).
    CHECK (view.getInternalHeight() == 100);
    CHECK (view.coordToChannelMode (25) == 1);
    CHECK (view.coordToChannelMode (50) == 0);
    CHECK (view.coordToChannelMode (75) == 2);

    // Offset and length were written straight into the zone, which announces nothing, so the cache
    // has to be rebuilt by hand before it is read.
    view.updateMinMaxCache();
    const auto& mins = view.getMinimumCache();
    const auto& maxs = view.getMaximumCache();
    REQUIRE (mins.getNumChannels() == 2);
    // One cache entry for each pixel column, the last column included.
    REQUIRE (mins.getNumSamples() == 101);

    // Repeats the fixture's formula, so the expected values come from the frame number and not
    // from the zone's data.
    auto ramp = [] (int i) { return -1.0f + 2.0f * (float) i / (float) (frames - 1); };

    // Columns 0 and 99 are the ends of the wave; 49 and 50 lie on either side of the sign change.
    // Column 49 covers frames 490..499, all negative, so its maximum is clamped to 0. Column 50
    // covers 500..509, all positive, so its minimum is.
    for (int x : { 0, 10, 49, 50, 99 })
    {
        // Column x covers frames 10x .. 10x + 9; minima clamp to -1..0, maxima to 0..1.
        CHECK (mins.getSample (0, x) == Approx (juce::jmin (0.0f, ramp (10 * x))));
        CHECK (maxs.getSample (0, x) == Approx (juce::jmax (0.0f, ramp (10 * x + 9))));
        // The right channel falls where the left one rises, so a column's minimum sits at its last
        // frame: for column 99 that is frame 999 with the value -1.
        CHECK (mins.getSample (1, x) == Approx (juce::jmin (0.0f, -ramp (10 * x + 9))));
    }

    // The last column's window would run past the last frame: silence.
    CHECK (mins.getSample (0, 100) == 0.0f);
    // Column 100 would cover frames 1000..1009, while the last frame is 999.
    CHECK (maxs.getSample (0, 100) == 0.0f);

    SECTION ("zoomed to the end, a partial window and every column after it are silent")
    {
        f.zone().view_offset = 0.75;
        f.zone().view_length = 0.25; // 2.5 frames per pixel from frame 750
        view.updateMinMaxCache();
        // Column 99 begins at 750 + 99 * 2.5 = 997.5, so it still has frames near the top of the
        // ramp, about 0.996. Column 100 begins at frame 1000 and has none.
        CHECK (view.getMaximumCache().getSample (0, 99) > 0.9f);
        CHECK (view.getMaximumCache().getSample (0, 100) == 0.0f);
    }
}

namespace
{
/** The shown zone with a selection, a loop, two slices and a 64-tick grid in a view of that offset
    and length, drawn 201 x 140. */
void showEverything (Fixture& f, double viewOffset, double viewLength)
{
    auto& zone = f.zone();
    zone.view_offset = viewOffset;
    zone.view_length = viewLength;
    // At 201 pixels and a full view there are 5 frames per pixel. The selection of frames 250..500
    // covers columns 50..100, the loop of 100..900 runs from column 20 to 180, and the slices at
    // 300 and 600 stand at columns 60 and 120.
    zone.select_offset = 0.25;
    zone.select_length = 0.25;
    zone.loop_mode = 1;
    zone.loop_start = 100;
    zone.loop_end = 900;
    zone.num_cues = 2;
    zone.cue_pos[0] = 300;
    zone.cue_pos[1] = 600;
    zone.mp_synchro = 1;
    // 64 ticks over 200 pixel steps put a grid line every 3.125 pixels, far enough apart for
    // background to show between them.
    zone.mp_num_ticks = 64;
    f.wave().setBounds (0, 0, 201, 140);
    f.wave().updateDisplay();
    // The deferred part of the update is run directly. No message loop turns between here and the
    // rendering, so without this call the picture could be taken before that work is done.
    f.wave().handleAsyncUpdate();
}
} // namespace

TEST_CASE ("The wave view draws wave, selection, grid, loop and slice markers", "[sampleeditor][gui]")
{
    Fixture f;
    auto& view = f.wave();
    // showEverything leaves the select mode as it is, so it has to be set here.
    f.zone().select_mode = 1; // left channel only
    showEverything (f, 0.0, 1.0);

    // Compared within the snapshot tolerance: a mean channel difference of at most 2/255 and at
    // most 1 % of the pixels off by more than 24/255.
    const auto image = TestSnapshots::render (view);
    const auto result = TestSnapshots::compare (image, "sample_editor_wave_view");
    INFO (result.description);
    CHECK (result.matches);

    // The selection background covers only the upper lane: columns 50..100 of 0..200.
    const auto background = view.findColour (KesmoLookAndFeel::sampleEditorWaveBackgroundColourId);
    const auto selection = view.findColour (KesmoLookAndFeel::sampleEditorSelectionBackgroundColourId);
    // Column 70 is inside the selection and between the grid lines at 68.75 and about 71.9. Row 2
    // is at the very top of the left lane, away from the wave, which is near -0.3 there; row 65 is
    // in the right lane, which is not selected.
    CHECK (TestSnapshots::closeTo (image.getPixelAt (70, 2), selection));
    CHECK (TestSnapshots::closeTo (image.getPixelAt (70, 65), background));
}

namespace
{
/** A software renderer that counts what it is asked to fill and to draw. */
struct CountingRenderer : public juce::LowLevelGraphicsSoftwareRenderer
{
    using juce::LowLevelGraphicsSoftwareRenderer::LowLevelGraphicsSoftwareRenderer;

    // This and the two overrides below count a call and then pass it on, so the picture is still
    // drawn as usual. Drawing that enters the renderer by another method, such as a path fill, is
    // not in the count.
    void fillRect (const juce::Rectangle<int>& r, bool replace) override
    {
        ++calls;
        juce::LowLevelGraphicsSoftwareRenderer::fillRect (r, replace);
    }
    void fillRect (const juce::Rectangle<float>& r) override
    {
        ++calls;
        juce::LowLevelGraphicsSoftwareRenderer::fillRect (r);
    }
    void drawImage (const juce::Image& image, const juce::AffineTransform& t) override
    {
        ++calls;
        juce::LowLevelGraphicsSoftwareRenderer::drawImage (image, t);
    }

    // Starts at zero with each renderer, and a new one is made for every paint, so one count
    // belongs to one picture.
    long calls = 0;
};
} // namespace

TEST_CASE ("The tempo grid costs a line a pixel column at most, however many ticks the zone has", "[sampleeditor][gui]")
{
    Fixture f;
    auto& view = f.wave();
    auto& zone = f.zone();
    // Replaces the fixture's stereo wave by a mono one of 200000 frames, which at 201 pixels is
    // 1000 frames per pixel. With that many frames even 100000 ticks lie two frames apart.
    zone.alloc_wave (1, 200000, true);
    zone.view_offset = 0.0;
    zone.view_length = 1.0;
    zone.mp_synchro = 1;
    view.setBounds (0, 0, 201, 140);
    // Runs the view's pending update at the new size and wave before any painting, so the counts
    // that are compared below all come from a view in the same state.
    view.handleAsyncUpdate();

    // What painting costs with and without the grid: the wave image, the focus corners.
    auto paintCalls = [&] (int ticks)
    {
        // Only the tick count differs from one call to the next. Image size, zone and view stay
        // the same, so the difference of two results is the cost of the grid alone.
        zone.mp_num_ticks = ticks;
        juce::Image image (juce::Image::ARGB, view.getWidth(), view.getHeight(), true);
        CountingRenderer renderer (image);
        juce::Graphics g (renderer);
        view.paint (g);
        return renderer.calls;
    };

    // With 0 ticks there is no grid line to draw although the sync switch is on. This count is the
    // part of the cost to subtract.
    const auto without = paintCalls (0);
    CAPTURE (without);

    // 100000 ticks over 201 columns: one line a column, the strongest tick of each.
    for (int ticks : { 64, 100000, std::numeric_limits<int>::max() })
    {
        // The largest int covers two dangers besides the number of lines: tick arithmetic that
        // overflows, and a loop over the ticks instead of over the columns, which would
        // practically not end.
        CAPTURE (ticks);
        CHECK (paintCalls (ticks) - without <= view.getWidth());
    }

    // Dense, every column over the wave shows a line (the last one lies past its end).
    zone.mp_num_ticks = 100000;
    const auto image = TestSnapshots::render (view);
    const auto background = view.findColour (KesmoLookAndFeel::sampleEditorWaveBackgroundColourId);
    int bare = 0;

    // A column counts as bare when its topmost pixel still has the background colour. The grid
    // line is expected to reach that row, so one pixel can stand for the whole column.
    for (int x = 0; x < view.getWidth() - 1; ++x)
        if (TestSnapshots::closeTo (image.getPixelAt (x, 0), background))
            ++bare;

    CHECK (bare == 0);
}

TEST_CASE ("A zone without frames or whose view shows none draws the background only", "[sampleeditor][gui]")
{
    struct Case
    {
        const char* what;
        // A switch that says whether the zone keeps its wave. It hides the file's constant of the
        // same name only inside this struct.
        bool frames;
        double viewOffset, viewLength;
    };

    // Every ordered comparison with NaN is false, so a test such as "length <= 0" lets it through.
    // That is why it gets cases of its own beside zero and the negative length.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // GENERATE_COPY copies the local variables that its values use, here nan. Plain GENERATE
    // cannot refer to locals.
    const auto c = GENERATE_COPY (Case { "no frames", false, 0.0, 1.0 },
                                  Case { "view length 0", true, 0.0, 0.0 },
                                  Case { "negative view length", true, 0.0, -0.5 },
                                  Case { "view length not a number", true, 0.0, nan },
                                  Case { "view offset not a number", true, nan, 1.0 });
    CAPTURE (c.what);

    Fixture f;
    auto& view = f.wave();

    // The wave is removed before showEverything writes selection, loop, slices and grid. All the
    // markers are therefore set in the zone, and still none of them may be drawn.
    if (! c.frames)
        f.zone().delete_wave (true);

    showEverything (f, c.viewOffset, c.viewLength);

    const auto image = TestSnapshots::render (view);
    const auto background = view.findColour (KesmoLookAndFeel::sampleEditorWaveBackgroundColourId);
    // Only the rows above the internal height are compared. The comparison is exact, without the
    // tolerance used for the snapshots, because a plain fill has no blended edges.
    const int ih = view.getInternalHeight();
    int other = 0;

    for (int y = 0; y < ih; ++y)
        for (int x = 0; x < view.getWidth(); ++x)
            if (image.getPixelAt (x, y) != background)
                ++other;

    CHECK (other == 0);

    // The pointer over the marker strip finds no handle; a click there changes nothing.
    const auto before = f.processor->canUndo();
    // Move, press and release come in the order of a real click, since hovering alone can already
    // change the mode, as the Ctrl case of the next test shows. Looking for a handle means turning
    // frames into pixels, which has no usable result for these views.
    view.mouseMove (mouse (view, { 100, ih - 5 }, {}));
    view.mouseDown (mouse (view, { 100, ih - 5 }, juce::ModifierKeys::leftButtonModifier));
    view.mouseUp (mouse (view, { 100, ih - 5 }, {}));
    CHECK (view.getMode() == 0);
    CHECK (f.processor->canUndo() == before);
}

//==================================================================================================
TEST_CASE ("Mouse gestures on the wave view reach the processor's operations, with undo", "[sampleeditor][gui]")
{
    Fixture f;
    auto& view = f.wave();
    auto& zone = f.zone();
    view.setBounds (0, 0, 101, 140); // 10 frames per pixel; marker strip from y 105
    // Press and drag events carry the button flag. The release events below carry none, because
    // the button is up by then.
    const juce::ModifierKeys left (juce::ModifierKeys::leftButtonModifier);
    const juce::ModifierKeys ctrlLeft (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::ctrlModifier);

    SECTION ("drawing a selection from 20 to 50 pixels selects frames 200..500 of the left channel")
    {
        // The row decides the channel: y 10 is in the upper lane, so the select mode becomes 1.
        // The second gesture at y 60 is near the middle of the lanes and gives mode 0, both
        // channels.
        view.mouseDown (mouse (view, { 20, 10 }, left));
        CHECK (view.getMode() == SampleEditorWaveView::drawingSelection);
        // The last argument is where the button went down. A drag event needs it for its distance
        // and start position; without it the gesture would have no anchor.
        view.mouseDrag (mouse (view, { 50, 10 }, left, { 20, 10 }));
        view.mouseUp (mouse (view, { 50, 10 }, {}, { 20, 10 }));
        CHECK (view.getMode() == SampleEditorWaveView::idle);
        // Pixel 20 is frame 200 and pixel 50 frame 500, so the offset is 200 / 1000 = 0.2 and the
        // length (500 - 200) / 1000 = 0.3.
        CHECK (zone.select_offset == Approx (0.2));
        CHECK (zone.select_length == Approx (0.3));
        CHECK (zone.select_mode == 1);

        // Drawing back to the anchor changes nothing.
        view.mouseDown (mouse (view, { 30, 60 }, left));
        view.mouseDrag (mouse (view, { 30, 60 }, left, { 30, 60 }));
        CHECK (zone.select_offset == Approx (0.3));
        CHECK (zone.select_mode == 0);

        // One undo is expected to arrive at the fixture's length 0, not at the 0.3 that the first
        // gesture had drawn.
        f.processor->undo();
        CHECK (zone.select_length == Approx (0.0));
    }

    SECTION ("dragging the loop end handle moves the loop end by the pointer's movement")
    {
        zone.loop_mode = 1;
        zone.loop_start = 100;
        zone.loop_end = 800; // pixel 80: its handle spans 64..80
        // The press is 5 pixels left of the loop end itself. Dragging from 75 to 70 moves the end
        // by -5 * 10 = -50 frames to 750; if the end jumped to the pointer it would be 700.
        view.mouseDown (mouse (view, { 75, 120 }, left));
        CHECK (view.getMode() == SampleEditorWaveView::movingLoopEnd);
        view.mouseDrag (mouse (view, { 70, 120 }, left, { 75, 120 }));
        view.mouseUp (mouse (view, { 70, 120 }, {}, { 75, 120 }));
        CHECK (zone.loop_end == 750);
        // The drag as a whole is one step: a single undo brings back the value from before the
        // press.
        f.processor->undo();
        CHECK (zone.loop_end == 800);
    }

    SECTION ("overlapping loop handles: a click grabs the loop end")
    {
        zone.loop_mode = 1;
        zone.loop_start = 400;
        zone.loop_end = 500;
        // The loop start is at pixel 40 and the end at pixel 50. The end's 16-pixel handle spans
        // 34..50 and so reaches back over the start; pixel 45 belongs to both handles.
        view.mouseDown (mouse (view, { 45, 120 }, left));
        CHECK (view.getMode() == SampleEditorWaveView::movingLoopEnd);
    }

    SECTION ("Ctrl-clicking a slice flag removes it; Ctrl over the wave inserts one")
    {
        zone.num_cues = 2;
        zone.cue_pos[0] = 300;
        zone.cue_pos[1] = 600;
        // The slice at frame 600 stands at pixel 60, so the press hits its flag 2 pixels to the
        // right. The removal is checked before the release because it happens on the press.
        view.mouseDown (mouse (view, { 62, 120 }, ctrlLeft));
        REQUIRE (zone.num_cues == 1);
        CHECK (zone.cue_pos[0] == 300);
        view.mouseUp (mouse (view, { 62, 120 }, {}));

        // The insertion is armed by moving the pointer with Ctrl held and no button down, so this
        // event has to come before the press. The press at pixel 45 then puts a slice at frame
        // 450.
        view.mouseMove (mouse (view, { 45, 40 }, juce::ModifierKeys (juce::ModifierKeys::ctrlModifier)));
        CHECK (view.getMode() == SampleEditorWaveView::sliceInsertionArmed);
        view.mouseDown (mouse (view, { 45, 40 }, ctrlLeft));
        REQUIRE (zone.num_cues == 2);
        // The new slice is the second entry because the positions stay in ascending order: 300,
        // 450.
        CHECK (zone.cue_pos[1] == 450);
        // Takes back the insertion alone. The count goes to 1 and not to the original 2, so the
        // removal before it is a step of its own.
        f.processor->undo();
        CHECK (zone.num_cues == 1);
    }

    SECTION ("Ctrl+Shift with two slices drags them out as a MIDI file, deleted with the view")
    {
        zone.num_cues = 2;
        zone.cue_pos[0] = 0;
        zone.cue_pos[1] = 500;
        const juce::ModifierKeys dragOut (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::ctrlModifier
                                          | juce::ModifierKeys::shiftModifier);
        // The file is written on the press, before any drag event has been sent.
        view.mouseDown (mouse (view, { 30, 40 }, dragOut));
        REQUIRE (view.getTemporaryFiles().size() == 1);
        // A copy of the path, needed because the view that holds the list is destroyed further
        // down.
        const juce::File file (view.getTemporaryFiles()[0]);
        CHECK (file.getFileName().startsWith ("Kesmo 2TempSlicesExport"));
        CHECK (file.getSize() > 0);
        CHECK (zone.select_length == 0.0); // no selection was started

        juce::StringArray files;
        bool canMove = false;
        // Fills the list of files and the permission to move them through its reference arguments;
        // the return value says whether there is anything to drop.
        CHECK (view.shouldDropFilesWhenDraggedExternally (files, canMove));
        CHECK (files == juce::StringArray (file.getFullPathName()));
        CHECK (canMove);
        CHECK_FALSE (view.shouldDropFilesWhenDraggedExternally (files, canMove)); // handed over once

        // Destroys the wave view, which deletes its temporary files. The reference `view` is
        // dangling from here on and must not be used again.
        f.content.reset();
        CHECK_FALSE (file.exists());
    }

    SECTION ("a double click between two slices selects exactly that region")
    {
        zone.num_cues = 3;
        zone.cue_pos[0] = 100;
        zone.cue_pos[1] = 300;
        zone.cue_pos[2] = 700;
        // Pixel 50 is frame 500, which lies between the slices at 300 and 700. That region has
        // offset 0.3 and length 0.4, and y 10 limits it to the left channel.
        view.mouseDoubleClick (mouse (view, { 50, 10 }, {}));
        CHECK (zone.select_offset == Approx (0.3));
        CHECK (zone.select_length == Approx (0.4));
        CHECK (zone.select_mode == 1);
    }

    SECTION ("Shift and the wheel zoom in at the pointer")
    {
        juce::MouseWheelDetails wheel {};
        wheel.deltaY = 1.0f;
        view.mouseWheelMove (mouse (view, { 50, 10 }, juce::ModifierKeys (juce::ModifierKeys::shiftModifier)), wheel);
        CHECK (zone.view_length == Approx (0.5));
        // The pointer's share of the width is 50 / 101. Halving the view length frees 0.5, and
        // that share of it goes in front of the view, so the offset becomes about 0.2475.
        CHECK (zone.view_offset == Approx (0.5 * 50.0 / 101.0)); // the point under the pointer stays
        f.processor->undo();
        CHECK (zone.view_length == Approx (1.0));
    }
}

//==================================================================================================
namespace
{
/** The strip of the fixture with zones 0 and 2 selected while zone 1 is displayed (or the rows
    given), recording the processor's notices. */
struct StripFixture : Fixture
{
    // The rows go directly to the strip and not through the zone list. The displayed zone stays 1
    // whatever is selected, and this is what lets the tests tell selected zones from the displayed
    // one.
    explicit StripFixture (std::initializer_list<int> rows = { 0, 2 })
    {
        juce::SparseSet<int> set;

        for (auto r : rows)
            set.addRange ({ r, r + 1 });

        strip().setZoneSelection (set);
        // Added last, so the notices of the setup are not in the recording and a test can compare
        // the whole of it.
        processor->addKesmoListener (&recorder);
    }

    // Runs before the recorder and the base fixture are destroyed. The processor is still alive to
    // take the listener off, and never keeps a pointer to a dead one.
    ~StripFixture() { processor->removeKesmoListener (&recorder); }

    SampleEditorWaveProperties& strip() { return *content->getPropertiesStrip(); }
    const SampleEditorWaveProperties::Controls& controls() { return strip().getControls(); }

    RecordingListener recorder;
};
} // namespace

TEST_CASE ("The strip's knobs map their value onto the zone fields and back", "[sampleeditor][gui]")
{
    using K = SampleEditorWaveProperties::Knob;
    struct Case
    {
        K knob;
        double v, field;
    };
    // The gain field is v * 192 - 96 in whole steps, so 0.5 / 192 gives -95.5, which goes to -96,
    // and 1.5 / 192 gives -94.5, which goes to -94. The stretch runs in powers, 16^(2v - 1), which
    // puts the factor 1 at the middle of the knob.
    const auto c = GENERATE (Case { K::gain, 0.0, -96 },
                             Case { K::gain, 0.5, 0 },
                             Case { K::gain, 1.0, 96 },
                             Case { K::gain, 0.5 / 192.0, -96 }, // halfway: to the even neighbour
                             Case { K::gain, 1.5 / 192.0, -94 },
                             Case { K::pan, 0.5, 0 },
                             Case { K::coarse, 0.0, -36 },
                             Case { K::stretch, 0.0, 1.0 / 16.0 },
                             Case { K::stretch, 0.5, 1.0 },
                             Case { K::stretch, 1.0, 16.0 },
                             Case { K::finetune, 1.0, 50 },
                             Case { K::keyCents, 1.0 / 12.0, 100 });

    CHECK (SampleEditorWaveProperties::fieldFromKnob (c.knob, c.v) == Approx (c.field));

    // Leaves out the two halfway gains: their fields were rounded, so the way back cannot give the
    // same knob value. The margin is needed for knob values of 0, where the relative tolerance of
    // Approx allows no deviation.
    if (c.knob != K::gain || c.v == 0.0 || c.v >= 0.5)
        CHECK (SampleEditorWaveProperties::knobFromField (c.knob, c.field) == Approx (c.v).margin (1.0e-6));
}

TEST_CASE ("Strip edits write every selected zone, toggles and choosers announce them", "[sampleeditor][gui]")
{
    StripFixture f;
    const auto& c = f.controls();

    SECTION ("a knob writes the selected zones, not the displayed one, and tells nobody")
    {
        // The synchronous notification runs the strip's handler before setValue returns, so the
        // fields can be checked at once.
        c.coarse->setValue (1.0, juce::sendNotificationSync);
        CHECK (f.zone (0).midi_coarse_tune == 36);
        CHECK (f.zone (2).midi_coarse_tune == 36);
        CHECK (f.zone (1).midi_coarse_tune == 0);
        c.gain->setValue (1.0, juce::sendNotificationSync);
        // The full knob is 96 dB, stored as an amplitude factor: 10^(96 / 20), about 63096.
        CHECK (f.zone (2).mp_gain_factor == Approx (std::pow (10.0f, 96.0f / 20.0f)));
        // Taken after both knobs, so neither the tuning nor the gain has announced its change.
        CHECK (f.recorder.taken().isEmpty());
    }

    SECTION ("the trigger toggle writes each selected zone and sends one message per zone, in order")
    {
        // The state is set silently and the handler then called directly, so it runs exactly once.
        c.trigger->setToggleState (true, juce::dontSendNotification);
        f.strip().buttonClicked (c.trigger);
        CHECK (f.zone (0).midi_trigger == 1);
        CHECK (f.zone (2).midi_trigger == 1);
        // Each entry names the program and then the zone. The displayed zone 1 is not in the list,
        // because it was not selected.
        CHECK (f.recorder.taken() == juce::StringArray { "changed 0 0", "changed 0 2" });
        CHECK (c.trigger->getButtonText() == "RELEASE");
    }

    SECTION ("the pitch mode toggle gives a prepared instrument its time stretchers before a zone stretches")
    {
        f.processor->prepareToPlay (44100.0, 512);
        // Preparing alone creates no stretcher while no zone needs one. This makes sure that the
        // ones found below come from the toggle.
        REQUIRE_FALSE (f.processor->voices[0].hasStretcher());

        c.pitchMode->setToggleState (true, juce::dontSendNotification);
        f.strip().buttonClicked (c.pitchMode);
        CHECK (f.zone (0).pitch_mode == 1);

        // All voices are looked at, not only the first: one without a stretcher would be a gap as
        // soon as it had to play a stretching zone.
        for (auto& voice : f.processor->voices)
            CHECK (voice.hasStretcher());
    }

    SECTION ("a chooser step writes all selected zones from the displayed zone's value, with one message")
    {
        // The step starts from the displayed zone's 7, so both selected zones get 8 whatever they
        // held before. The displayed zone is not selected and keeps its 7, yet the one message
        // names it.
        f.zone (1).res_offby = 7;
        f.strip().nextButtonClicked (c.offBy, nullptr);
        CHECK (f.zone (0).res_offby == 8);
        CHECK (f.zone (2).res_offby == 8);
        CHECK (f.zone (1).res_offby == 7);
        CHECK (f.recorder.taken() == juce::StringArray { "changed 0 1" });
    }

    SECTION ("a crossfade loop on the displayed zone shows the slider and APPLY")
    {
        f.zone (1).loop_mode = 5;
        // The mode was written straight into the zone, so the strip has to be told to read it
        // again before its controls can follow.
        f.strip().updateDisplay();
        CHECK (c.crossfade->isVisible());
        CHECK (c.apply->isVisible());
        f.zone (1).loop_mode = 1;
        f.strip().updateDisplay();
        CHECK_FALSE (c.crossfade->isVisible());
        CHECK_FALSE (c.apply->isVisible());
    }

    SECTION ("SOLO shows for one selected zone only and stores the solo zone")
    {
        CHECK_FALSE (c.solo->isVisible());
        f.strip().setZoneSelection (juce::SparseSet<int>());
        juce::SparseSet<int> one;
        one.addRange ({ 2, 3 });
        f.strip().setZoneSelection (one);
        CHECK (c.solo->isVisible());
        c.solo->setToggleState (true, juce::dontSendNotification);
        f.strip().buttonClicked (c.solo);
        // The program keeps the index of the solo zone, here the selected row 2; -1 stands for no
        // solo zone.
        CHECK (f.program().solo_zone == 2);
        c.solo->setToggleState (false, juce::dontSendNotification);
        f.strip().buttonClicked (c.solo);
        CHECK (f.program().solo_zone == -1);
    }

    SECTION ("typed values are clamped to the field's range")
    {
        // Id 3 is the fine tuning with an upper limit of 50, and id 5 the key cents with a lower
        // limit of 0. Finite values out of range are cut to the limit; the next test covers the
        // texts that are refused. No bubble is passed, so the handler has to accept null.
        f.strip().editableBubbleChanged (nullptr, 3, {}, {}, "500");
        CHECK (f.zone (0).midi_fine_tune == 50);
        f.strip().editableBubbleChanged (nullptr, 5, {}, {}, "-200");
        CHECK (f.zone (2).midi_keycents == 0);
        CHECK (f.recorder.taken().isEmpty());
    }
}

TEST_CASE ("A typed value that reads as no finite number is refused in every strip field", "[sampleeditor][gui]")
{
    StripFixture f ({ 1 });
    auto& zone = f.zone (1);
    const auto& c = f.controls();
    auto& bubble = f.content->getTextBubble();
    // The as<> turns the literals into strings. "1e999" looks like an ordinary number, but is too
    // large for a double and reads as infinity, so the check has to be made on the parsed value
    // and not on the text.
    const auto text = GENERATE (as<juce::String>(), "nan", "NaN", "-nan", "inf", "-inf", "1e999");
    CAPTURE (text);

    // Bubble ids: 0 gain, 1 pan, 2 coarse, 3 finetune, 4 stretch, 5 key cents.
    const std::pair<VectorMorphKnob*, int> knobs[] = { { c.gain, 0 },     { c.pan, 1 },     { c.coarse, 2 },
                                                       { c.finetune, 3 }, { c.stretch, 4 }, { c.keyCents, 5 } };
    // Gain and pan have two fields each, and both must stay untouched. As text all eight compare
    // in one go, and a failed check prints what each of them became.
    auto fields = [&zone]
    {
        return juce::StringArray { juce::String (zone.mp_gain),          juce::String (zone.mp_gain_factor),
                                   juce::String (zone.mp_pan),           juce::String (zone.mp_pan_position),
                                   juce::String (zone.midi_coarse_tune), juce::String (zone.midi_fine_tune),
                                   juce::String (zone.stretch_factor),   juce::String (zone.midi_keycents) };
    };
    const auto before = fields();

    for (auto [knob, id] : knobs)
    {
        CAPTURE (id);
        // Opens the bubble as a user would. The bubble is hidden at the end of each round, so this
        // shows that it opened for this knob and was not left over from the last one.
        f.strip().vectorKnobPopupEdit (knob);
        REQUIRE (bubble.isVisible());
        f.strip().editableBubbleChanged (&bubble, id, {}, {}, text);
        CHECK (bubble.isVisible()); // open with the text, to be corrected
        bubble.setVisible (false);
    }

    CHECK (fields() == before);
    // The knob is checked apart from the field, since it could have taken on the bad value while
    // the zone was left alone.
    CHECK (std::isfinite (c.stretch->getValue()));

    // The custom count of the Tempo Sync menu.
    zone.mp_synchro = 1;
    zone.mp_num_ticks = 12;
    // Stands in for showing the menu: it receives the finished menu, writes the text into the
    // custom row as typing would, and returns the id of the chosen item. The 999 is that row's id,
    // not a count.
    f.strip().menuRunner = [&] (juce::PopupMenu& menu, const juce::PopupMenu::Options&)
    {
        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
            if (auto* custom = dynamic_cast<KesmoBeatsSync::CustomBeatMenuItem*> (it.getItem().customComponent.get()))
                custom->textField.setText (text);

        return 999;
    };
    f.strip().nameButtonClicked (c.tempoSync, nullptr);
    CHECK (zone.mp_num_ticks == 12);
}

TEST_CASE ("A refused custom Tempo Sync count can be corrected in the open menu", "[sampleeditor][gui]")
{
    StripFixture f ({ 1 });
    auto& zone = f.zone (1);
    zone.mp_synchro = 1;
    zone.mp_num_ticks = 12;
    // The two fields were written directly, so the strip learns of them only through this message.
    f.processor->sendZoneChangedMessage (f.programIndex(), 1);
    TestWindowCapture::showInFront (*f.content);

    // Counts the Returns that reach the custom row's field, as the row's own listener does.
    struct Returns : public juce::TextEditor::Listener
    {
        void textEditorReturnKeyPressed (juce::TextEditor&) override { ++count; }
        int count = 0;
    } returns;

    // The keys are sent from a second thread because this one has to run the message loop. If it
    // waited for the typing to end, the menu could not receive the keys.
    std::thread typist;
    KesmoBeatsSync::CustomBeatMenuItem* custom = nullptr;
    auto typeInto = [&] (const juce::StringArray& keys)
    {
        // The click in the middle of the field gives it the focus before the first key arrives.
        // The keys then follow 60 ms apart.
        const auto centre = custom->textField.getScreenBounds().getCentre();
        juce::StringArray command {
            "xdotool", "mousemove", juce::String (centre.x), juce::String (centre.y), "click", "1", "key",
            "--delay", "60"
        };
        command.addArray (keys);
        // A thread that is still joinable must not be assigned to, as that ends the program. Each
        // call of typeInto therefore needs the previous typist to have been joined. The command is
        // captured by copy, because the lambda's local is gone while the thread still runs.
        typist = std::thread (
            [command]
            {
                juce::ChildProcess process;

                if (process.start (command))
                    process.waitForProcessToFinish (60000);
            });
    };

    // The steps act while the menu is open and control is inside its modal loop. A step returns
    // false as long as its condition is not met, and true when the next one may follow.
    TestModal::Driver driver;
    driver
        .then (
            [&] (juce::Component& modal)
            {
                custom = TestModal::find<KesmoBeatsSync::CustomBeatMenuItem> (modal);

                // The menu can be open before its rows are on screen, and a click on a row that is
                // not showing would miss.
                if (custom == nullptr || ! custom->isShowing())
                    return false;

                // The row shows the count in force (no preset): typed over.
                custom->textField.addListener (&returns);
                typeInto ({ "ctrl+a", "n", "a", "n", "Return" });
                return true;
            })
        .then (
            [&] (juce::Component&)
            {
                // Waits for the first Return to reach the field. Only after that can it be said
                // whether the menu stayed open because the text was refused.
                if (returns.count < 1)
                    return false;

                // Refused: the menu stays open with the text, for a correction.
                CHECK (custom->isShowing());
                CHECK (custom->textField.getText() == "nan");
                // The Return was the last key of the first typist, so it is about to end and this
                // wait is short. It must come before the second typeInto.
                typist.join();
                typeInto ({ "ctrl+a", "3", "7", "Return" });
                return true;
            });

    const auto& button = f.controls().tempoSync->getNameButton();
    TestXdotool::movePointer (button.getScreenBounds().getCentre());
    TestXdotool::xdotool ({ "click", "1" });
    // Both conditions are awaited: the driver ends as soon as the second typing has started, while
    // the count changes only when its Return has arrived.
    CHECK (TestHome::runMessageLoopUntil ([&] { return driver.finished() && zone.mp_num_ticks == 37; }));

    // The second typist is normally still to be joined here, as may be the first if the steps
    // stopped halfway. Destroying a joinable thread would end the program, so this has to be
    // reached after a failure too; CHECK goes on where REQUIRE would leave.
    if (typist.joinable())
        typist.join();

    CHECK (zone.mp_num_ticks == 37);
    CHECK (zone.mp_synchro == 1);
    f.content->removeFromDesktop();
}

TEST_CASE ("The strip's choosers step, wrap and drag as each field allows", "[sampleeditor][gui]")
{
    StripFixture f ({ 1 });
    const auto& c = f.controls();
    auto& zone = f.zone (1);

    // Sets the field to a known start, presses one of the two buttons and returns what the field
    // holds afterwards, so each line below is a case of its own.
    auto step = [&] (SimpleComboboxComponent* chooser, int* field, int from, bool next)
    {
        *field = from;
        next ? f.strip().nextButtonClicked (chooser, nullptr) : f.strip().prevButtonClicked (chooser, nullptr);
        return *field;
    };

    // The two directions are not the reverse of each other here: from 128 the next button gives
    // 64, but the previous one gives 127.
    CHECK (step (c.tempoSync, &zone.mp_num_ticks, 128, true) == 64);
    CHECK (step (c.tempoSync, &zone.mp_num_ticks, 128, false) == 127);
    CHECK (step (c.tempoSync, &zone.mp_num_ticks, 1, false) == 0);
    CHECK (c.tempoSync->getNameButton().getButtonText() == "Off");
    // The loop types wrap between 0 and 6, the keys between 0 and 119 and the velocities between 0
    // and 127, each in both directions or in the one that is checked here.
    CHECK (step (c.loopType, &zone.loop_mode, 6, true) == 0);
    CHECK (step (c.loopType, &zone.loop_mode, 0, false) == 6);
    CHECK (step (c.keyHigh, &zone.hi_input_range.midi_key, 119, true) == 0);
    CHECK (c.keyHigh->getNameButton().getButtonText() == "C0");
    CHECK (step (c.velocityLow, &zone.lo_input_range.midi_vel, 0, false) == 127);

    zone.lo_input_range.midi_key = 118;
    f.strip().dragButtonBegin (c.keyLow);
    // 12 / 5 is an integer division and gives 2 steps. From key 118 they lead to 120, one past the
    // last key, so the drag wraps to 0 just as the buttons do.
    f.strip().dragButtonMove (c.keyLow, 12 / 5);
    CHECK (zone.lo_input_range.midi_key == 0);
}

TEST_CASE ("The Tempo Sync menu ticks the count in force and takes a custom count", "[sampleeditor][gui]")
{
    StripFixture f ({ 1 });
    auto& strip = f.strip();
    auto& zone = f.zone (1);
    juce::StringArray ticked;
    juce::String customText;
    juce::String typed;
    int answer = 0;

    strip.menuRunner = [&] (juce::PopupMenu& menu, const juce::PopupMenu::Options&)
    {
        // The same runner serves every opening of the menu, so the ticks of the last one have to
        // go first.
        ticked.clear();

        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        {
            auto& item = it.getItem();

            if (item.isTicked)
                ticked.add (item.text);

            if (auto* custom = dynamic_cast<KesmoBeatsSync::CustomBeatMenuItem*> (item.customComponent.get()))
            {
                // Read before it is overwritten: this is the text the menu offered, while `typed`
                // is what the user is taken to enter.
                customText = custom->textField.getText();
                custom->textField.setText (typed);
            }
        }

        // Caught by reference, so the test changes the answer between openings. 0 is what a menu
        // returns when it is dismissed.
        return answer;
    };

    zone.mp_synchro = 0;
    // The count 8 stays stored while the sync is off. The switch comes first, so "Off" is ticked
    // and the custom field is empty.
    zone.mp_num_ticks = 8;
    strip.nameButtonClicked (strip.getControls().tempoSync, nullptr);
    CHECK (ticked == juce::StringArray { "Off" });
    CHECK (customText.isEmpty());
    CHECK (zone.mp_num_ticks == 8); // dismissed

    zone.mp_synchro = 1;
    // 12 is not among the presets, so no row is ticked and the custom row shows the count instead.
    zone.mp_num_ticks = 12;
    typed = "5000";
    answer = 999;
    strip.nameButtonClicked (strip.getControls().tempoSync, nullptr);
    CHECK (ticked.isEmpty());
    CHECK (customText == "12");
    // 5000 is cut to the largest count, 999, which happens to equal the custom row's id. The -3
    // that follows is refused and not raised to a lower limit, so the 999 remains.
    CHECK (zone.mp_num_ticks == 999);

    typed = "-3";
    strip.nameButtonClicked (strip.getControls().tempoSync, nullptr);
    CHECK (zone.mp_num_ticks == 999);
}

TEST_CASE ("Without a displayed zone the strip shows neutral values and only APPLY is enabled", "[sampleeditor][gui]")
{
    StripFixture f;
    // There are only zones 0 to 2, so index 7 names none and the strip has no zone to read from.
    f.strip().setZoneDisplay (f.programIndex(), 7);
    const auto& c = f.controls();
    CHECK (f.strip().getDisplayedZone() == nullptr);
    CHECK (c.tempoSync->getNameButton().getButtonText() == "Off");
    CHECK (c.loopType->getNameButton().getButtonText() == "OneShot");
    CHECK (c.group->getNameButton().getButtonText() == "None");
    CHECK (c.rootNote->getNameButton().getButtonText() == "C4");
    CHECK (c.velocityHigh->getNameButton().getButtonText() == "127");
    CHECK (c.trigger->getButtonText() == "ATTACK");
    CHECK_FALSE (c.gain->isEnabled());
    CHECK_FALSE (c.keyLow->isEnabled());
    CHECK (c.apply->isEnabled());
}

//==================================================================================================
namespace
{
juce::ApplicationCommandInfo commandInfo (SampleEditorContentComponent& content, int id)
{
    // Starts with nothing but the id. The content fills in what it knows, so for an id it does not
    // know the defaults remain, which the tests use to recognise one.
    juce::ApplicationCommandInfo info (id);
    content.getCommandInfo (id, info);
    return info;
}

bool isActive (SampleEditorContentComponent& content, int id)
{
    return (commandInfo (content, id).flags & juce::ApplicationCommandInfo::isDisabled) == 0;
}

juce::StringArray menuItems (const juce::PopupMenu& menu)
{
    // Separators are left out, so a comparison covers the labels and their order but not the
    // grouping.
    juce::StringArray items;

    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        if (! it.getItem().isSeparator)
            items.add (it.getItem().text);

    return items;
}
} // namespace

TEST_CASE ("The sample editor offers its 68 commands with their names, categories and keys", "[sampleeditor][gui]")
{
    Fixture f;
    juce::Array<juce::CommandID> ids;
    f.content->getAllCommands (ids);
    REQUIRE (ids.size() == 68);
    CHECK (ids.getFirst() == 0x3000);
    CHECK (ids[37] == 0x3706); // Trim Silence before Resample
    CHECK (ids[38] == 0x3705);
    CHECK (ids[64] == 0x3c03); // the effect commands before the last two host commands
    CHECK (ids.getLast() == 0x3999);

    struct Case
    {
        int id;
        const char* name;
        const char* category;
        juce::KeyPress key;
    };
    // On Linux the command modifier is the Ctrl key. Both are locals, which is why the cases below
    // need GENERATE_COPY.
    const int ctrl = juce::ModifierKeys::commandModifier, shift = juce::ModifierKeys::shiftModifier;
    const auto c =
        GENERATE_COPY (Case { 0x3100, "Load Program...", "File", juce::KeyPress ('q', ctrl | shift, 0) },
                       Case { 0x3207, "Export Zones to WAV...", "Zone", juce::KeyPress ('o', ctrl | shift, 0) },
                       Case { 0x3602, "Zoom All", "Zoom", juce::KeyPress ('x', shift, 0) },
                       Case { 0x3804, "Fade Out", "Volume", juce::KeyPress ('4', ctrl | shift, 0) },
                       Case { 0x3908, "Destructively Render Slices", "Slice", juce::KeyPress ('#', ctrl, 0) },
                       Case { 0x3999, "Exit...", "File", juce::KeyPress (juce::KeyPress::escapeKey) },
                       Case { 0x3b05, "Use Static Processing Buffers", "Host", {} });
    const auto info = commandInfo (*f.content, c.id);
    CHECK (info.shortName == c.name);
    CHECK (info.categoryName == c.category);
    CHECK (info.description.isEmpty());

    // A default KeyPress is invalid and marks a command for which no key at all is expected.
    if (c.key.isValid())
        CHECK (info.defaultKeypresses.contains (c.key));
    else
        CHECK (info.defaultKeypresses.isEmpty());

    // Ids outside the table are left alone.
    auto unknown = commandInfo (*f.content, 0x3700);
    CHECK (unknown.shortName.isEmpty());
    CHECK_FALSE (f.content->perform (juce::ApplicationCommandTarget::InvocationInfo (0x3700)));
}

TEST_CASE ("Sample editor commands are active as the zone, the selection and the list allow", "[sampleeditor][gui]")
{
    Fixture f;
    auto& content = *f.content;
    auto& zone = f.zone();
    f.wave().setBounds (0, 0, 101, 140); // 10 frames per pixel

    // No selection: the selection commands rest, the effects do not.
    for (int id : { 0x3400, 0x3401, 0x3404, 0x3501, 0x3603, 0x3800, 0x3803, 0x3900, 0x3901, 0x3a00 })
        CHECK_FALSE (isActive (content, id));

    for (int id : { 0x3701, 0x3801, 0x3802, 0x3703, 0x3600 })
        CHECK (isActive (content, id));

    // A selection of the left channel only, zoomed in past one frame per pixel.
    zone.select_offset = 0.1;
    zone.select_length = 0.1;
    zone.select_mode = 1;
    // 0.05 of 1000 frames over 100 pixel steps is half a frame per pixel. The last two ids checked
    // below were active before these changes and have to rest now.
    zone.view_length = 0.05;
    CHECK (isActive (content, 0x3400));
    CHECK_FALSE (isActive (content, 0x3703));
    CHECK_FALSE (isActive (content, 0x3600));

    // Undo history: none yet, so the repeat item reads "Repeat...".
    CHECK_FALSE (isActive (content, 0x3300));
    CHECK (commandInfo (content, 0x3302).shortName == "Repeat...");

    // The zone commands need a selected row.
    content.getZoneList()->deselectAllRows();
    // The selection set above is still there, so the first of these commands, active a moment ago,
    // can only have been stopped by the missing row.
    CHECK_FALSE (isActive (content, 0x3400));
    CHECK_FALSE (isActive (content, 0x3701));
    CHECK_FALSE (isActive (content, 0x3204));
}

TEST_CASE ("Performing a sample editor command runs the operation on the shown zone", "[sampleeditor][gui]")
{
    Fixture f;
    auto& zone = f.zone();
    // The ramp's first frame is -1 and its last is 1. After reversing the whole wave the first
    // frame must therefore hold the negative of this value.
    const float first = zone.ppwavedata[0][KESMO_ZONE::guardSamples];
    zone.select_offset = 0.0;
    zone.select_length = 1.0;

    REQUIRE (f.content->perform (juce::ApplicationCommandTarget::InvocationInfo (0x3701)));
    CHECK (zone.ppwavedata[0][KESMO_ZONE::guardSamples] == Approx (-first));
    // The menu text is put together from "Undo" and the description that the operation left in the
    // history, so it has to be asked for again after each operation.
    CHECK (commandInfo (*f.content, 0x3300).shortName == "Undo reverse selection");
    CHECK (isActive (*f.content, 0x3300));

    REQUIRE (f.content->perform (juce::ApplicationCommandTarget::InvocationInfo (0x3300)));
    CHECK (zone.ppwavedata[0][KESMO_ZONE::guardSamples] == Approx (first));

    // The slice flags are written straight into the zone and ticked from it.
    zone.cue_stop = 0;
    REQUIRE (f.content->perform (juce::ApplicationCommandTarget::InvocationInfo (0x390a)));
    CHECK (zone.cue_stop == 1);
    CHECK ((commandInfo (*f.content, 0x390a).flags & juce::ApplicationCommandInfo::isTicked) != 0);
}

TEST_CASE ("The sample editor's menus follow the program and the hosted instrument", "[sampleeditor][gui]")
{
    Fixture f;
    auto& content = *f.content;
    CHECK (content.getMenuBarNames()
           == juce::StringArray { "File", "Zone", "Zoom", "Edit", "Volume", "Effects", "Cues", "Sampling" });
    CHECK (menuItems (content.getMenuForIndex (2, "Zoom"))
           == juce::StringArray { "Zoom In", "Zoom Out", "Zoom All", "Zoom Selection" });
    CHECK (menuItems (content.getMenuForIndex (1, "Zone")).contains ("Delete Zone"));

    // Without zones the Zone menu keeps only what can create one, and without a hosted instrument
    // the Sampling menu only what can load one.
    content.setProgramAndZone (5, 0, false);
    CHECK (menuItems (content.getMenuForIndex (1, "Zone"))
           == juce::StringArray { "Load Sample...", "Recent Samples", "Add New Zone" });
    CHECK (menuItems (content.getMenuForIndex (7, "Sampling"))
           == juce::StringArray { "Load Instrument...", "Recent Instruments" });
    // There are eight menus, 0 to 7. An index past them gives an empty menu.
    CHECK (content.getMenuForIndex (8, {}).getNumItems() == 0);

    // A VST 2.x instrument (amsynth, with its many programs) and a VST 2.x effect.
    auto& k = *f.processor;
    const juce::File amsynth ("/usr/lib/vst/amsynth_vst.so");
    // Needs both plug-ins installed under these paths. If one cannot be loaded the test ends here,
    // as nothing below would have a meaning.
    REQUIRE (k.hostLoadPluginFromFile (amsynth, true).wasOk());
    REQUIRE (k.hostLoadEffectFromFile (juce::File ("/usr/lib/vst/MVerb-vst.so"), true).wasOk());
    auto sampling = content.getMenuForIndex (7, "Sampling");
    CHECK (menuItems (sampling)
           == juce::StringArray { "Sample Instrument...",
                                  "Programs",
                                  "Use Static Processing Buffers",
                                  "Load Instrument...",
                                  "Load Effect...",
                                  "Recent Instruments",
                                  "Open Instrument Editor",
                                  "Open Effect Editor",
                                  "Close Instrument Editor",
                                  "Close Effect Editor",
                                  "Unload Instrument",
                                  "Unload Effect" });

    // Belongs to the host and is valid only until the instrument is freed at the end of the test.
    auto* plugin = k.hostGetPluginInstance();
    const int current = plugin->getCurrentProgram();

    for (juce::PopupMenu::MenuItemIterator it (sampling); it.next();)
    {
        const auto& item = it.getItem();

        if (item.text == "Programs")
        {
            REQUIRE (item.subMenu != nullptr);
            CHECK (item.isEnabled);
            CHECK (item.subMenu->getNumItems() == plugin->getNumPrograms());
            // The items stand in program order, so an item's position is the program's index.
            CHECK (menuItems (*item.subMenu)[current] == plugin->getProgramName (current));
        }
        else if (item.text == "Recent Instruments")
        {
            REQUIRE (item.subMenu != nullptr);
            // Only the instrument is listed; the effect that was loaded after it does not belong
            // among the recent instruments.
            CHECK (menuItems (*item.subMenu) == juce::StringArray { "amsynth_vst.so" });
        }
    }

    // The sixth hosted program item selects the instrument's program 5.
    content.menuItemSelected (SampleEditorContentComponent::hostedProgramBase + 5, 7);
    CHECK (plugin->getCurrentProgram() == 5);
    k.hostPluginFree();
}

namespace
{
/** A hosted instrument with many programs, named "P" and their index, that remembers its program. */
struct ManyProgramsInstrument : public juce::AudioPluginInstance
{
    explicit ManyProgramsInstrument (int programs) : count (programs) {}

    void fillInPluginDescription (juce::PluginDescription& d) const override { d.name = getName(); }
    const juce::String getName() const override { return "Many Programs"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override { buffer.clear(); }
    using juce::AudioPluginInstance::processBlock;
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return count; }
    int getCurrentProgram() override { return current; }
    // Takes the index as it comes, without a range check, so the test sees exactly which index the
    // menu sent.
    void setCurrentProgram (int index) override { current = index; }
    const juce::String getProgramName (int index) override { return "P" + juce::String (index); }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}

    // Public, so the test can set the current program without going through the menu.
    int count, current = 0;
};
} // namespace

TEST_CASE ("Every hosted program the Sampling menu lists selects the program it names", "[sampleeditor][gui]")
{
    Fixture f;
    // The raw pointer is kept only for looking at the instrument. The next line gives the
    // ownership to the host, which must not be asked to free it twice.
    auto* instrument = new ManyProgramsInstrument (1500);
    f.processor->getHost().instrument.instance.reset (instrument);

    const auto sampling = f.content->getMenuForIndex (7, "Sampling");
    const juce::PopupMenu* programs = nullptr;

    for (juce::PopupMenu::MenuItemIterator it (sampling); it.next();)
        if (it.getItem().text == "Programs")
            programs = it.getItem().subMenu.get();

    REQUIRE (programs != nullptr);
    int listed = 0, unlike = 0;

    for (juce::PopupMenu::MenuItemIterator it (*programs); it.next();)
    {
        // An item that selected nothing would leave -1 behind and be compared with "P-1", which no
        // item is called. Without this reset it could pass on the program that the item before it
        // had selected.
        instrument->current = -1;
        f.content->menuItemSelected (it.getItem().itemID, 7);

        if (it.getItem().text != "P" + juce::String (instrument->current))
            ++unlike;

        ++listed;
    }

    CHECK (unlike == 0);
    // Guards the loop above as well: a shortened or empty list would have no mismatches either.
    CHECK (listed == 1500);

    // A command id that the menu bar hands on as well selects no program.
    instrument->current = 7;
    f.content->menuItemSelected (SampleEditorContentComponent::hostLoadInstrument, 7);
    CHECK (instrument->current == 7);
}

//==================================================================================================
TEST_CASE ("The sample editor window is titled with program and zone, remembers its bounds and closes on Escape",
           "[sampleeditor][gui]")
{
    Fixture f;
    // The fixture's own content is not wanted here; the editor makes one for its window.
    f.content.reset();
    f.program().set_name ("Drums");
    // Has to be set before the sample editor is opened, since it decides between a window and a
    // place inside the main editor.
    f.processor->setOpenEditorInWindow (true);
    f.editor->openSampleEditor();
    auto* window = f.editor->getSampleEditorWindow();
    REQUIRE (window != nullptr);
    REQUIRE (TestHome::runMessageLoopUntil ([window] { return window->isShowing(); }));

    // Program and zone are counted from 1 in the title, so indices 0 and 1 read 001 and 002.
    CHECK (window->getName() == "Kesmo 2 - Program 001 Drums - Zone 002 Snare");
    CHECK (window->getConstrainer()->getMinimumWidth() == 400);
    CHECK (window->getConstrainer()->getMinimumHeight() == 300);
    CHECK (window->getContent()->isInOwnWindow());
    CHECK (window->getMenuBarComponent() != nullptr);

    // A zone selection of the processor retitles the window; a program without zones says so.
    f.processor->setCurrentZone (0);
    CHECK (window->getName() == "Kesmo 2 - Program 001 Drums - Zone 001 Kick");
    window->getContent()->setProgramAndZone (7, 0, false);
    CHECK (window->getName().endsWith (" - No Zones "));

    // Closed and opened again, the window comes back where it was left.
    window->setBounds (120, 90, 900, 520);
    // The window manager may still adjust the window. The bounds are read only after that, so they
    // are the ones the window really had when it was closed.
    TestXdotool::settle();
    const auto bounds = window->getBounds();
    // Destroys the window, so the pointer is invalid until it is fetched again after the second
    // opening. The bounds survive in the state string kept by the processor.
    f.editor->closeSampleEditor();
    CHECK (f.editor->getSampleEditorWindow() == nullptr);
    CHECK (f.processor->getSampleEditorWindowState().isNotEmpty());

    f.editor->openSampleEditor();
    window = f.editor->getSampleEditorWindow();
    REQUIRE (window != nullptr);
    REQUIRE (TestHome::runMessageLoopUntil ([window] { return window->isShowing(); }));
    CHECK (window->getBounds() == bounds);

    // Escape runs "Exit...", which closes the window through the main editor.
    auto* wave = window->getContent()->getWaveViewComponent();
    TestXdotool::movePointer (wave->getScreenBounds().getCentre());
    wave->grabKeyboardFocus();
    // A key typed before the focus has arrived would go to another window and the wait below would
    // run out.
    REQUIRE (TestHome::runMessageLoopUntil ([wave] { return wave->hasKeyboardFocus (true); }));
    TestXdotool::key ("Escape");
    // Asks the editor each time and does not use the old pointer, because the window is gone
    // exactly when the condition becomes true.
    CHECK (TestHome::runMessageLoopUntil ([&f] { return f.editor->getSampleEditorWindow() == nullptr; }));

    // Closed, the sample editor gives Escape back to the main editor.
    const auto escape = juce::KeyPress (juce::KeyPress::escapeKey);
    CHECK (f.processor->getApplicationCommandManager().getKeyMappings()->findCommandForKeyPress (escape) != 0x3999);
}

//==================================================================================================
namespace
{
/** The popup menu window on the desktop with exactly `items` item components, or null. It asks
    nothing of the X server (isShowing would): a round trip on JUCE's connection can take the X
    events waiting for JUCE into Xlib's queue, where they wait for the next event. */
juce::Component* findMenuWindow (int items)
{
    auto& desktop = juce::Desktop::getInstance();

    // What remains after leaving out windows, the main editor and hidden components is a popup.
    // The number of children tells the wanted menu from any other, and separators count as items.
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* c = desktop.getComponent (i); dynamic_cast<juce::ResizableWindow*> (c) == nullptr
                                                && dynamic_cast<KesmoEditor*> (c) == nullptr && c->isVisible()
                                                && c->getNumChildComponents() == items)
            return c;

    return nullptr;
}

} // namespace

TEST_CASE ("A command chosen from the sample editor's menu bar leaves no picture of the menu behind",
           "[sampleeditor][gui]")
{
    const bool ownWindow = GENERATE (true, false);
    CAPTURE (ownWindow);
    Fixture f;
    f.content.reset();
    f.processor->setOpenEditorInWindow (ownWindow);
    juce::Component* window = nullptr;
    juce::MenuBarComponent* bar = nullptr;

    if (ownWindow)
    {
        f.editor->openSampleEditor();
        auto* own = f.editor->getSampleEditorWindow();
        REQUIRE (own != nullptr);
        // A fixed place and size, so that the opened menu lies over the window and there is
        // something for it to cover.
        own->setBounds (100, 100, 1000, 600);
        window = own;
        bar = dynamic_cast<juce::MenuBarComponent*> (own->getMenuBarComponent());
    }
    else
    {
        f.editor->setTopLeftPosition (100, 100);
        // In this branch the main editor itself becomes the desktop window, with the sample editor
        // and its menu bar inside it.
        f.editor->addToDesktop (0);
        f.editor->setVisible (true);
        f.editor->openSampleEditor();
        f.editor->setSize (1000, 600);
        window = f.editor.get();
        bar = f.editor->getSampleEditorMenuBar();
    }

    REQUIRE (bar != nullptr);
    REQUIRE (TestHome::runMessageLoopUntil ([window] { return window->isShowing(); }));

    // Effects: "Resample", a separator, "Reverse", ... seven rows, drawn on screen over the strip.
    bar->showMenu (5);
    juce::Component* menu = nullptr;
    REQUIRE (TestHome::runMessageLoopUntil ([&] { return (menu = findMenuWindow (7)) != nullptr; }));
    // Taken when the menu is first found, so never before it really opened. The 300 ms counted
    // from here are therefore at least that long for the menu too.
    const auto opened = juce::Time::getMillisecondCounter();
    // A null source means screen coordinates. The area is converted while the menu exists, because
    // it is still needed after the menu has gone.
    const auto covered = window->getLocalArea (nullptr, menu->getScreenBounds());
    REQUIRE (TestHome::runMessageLoopUntil (
        [&] { return TestWindowCapture::shareUnlikeOwnRendering (*window, covered) > 0.5; }));

    // The pointer goes to "Reverse", which lights up; a popup takes a button release only 250 ms
    // after it opened.
    auto& item = *menu->getChildComponent (2);
    // The reference for the row without its highlight, captured before the pointer is moved onto
    // it.
    const auto unlit = TestWindowCapture::capture (*menu, item.getBoundsInParent());
    const auto reverse = item.getScreenBounds().getCentre();
    TestXdotool::xdotool ({ "mousemove", juce::String (reverse.x), juce::String (reverse.y) });
    REQUIRE (TestHome::runMessageLoopUntil (
        [&]
        {
            // Compares one pixel near the row's corner, clear of the text. A difference of more
            // than 24 shows that the highlight is on screen, so the click will meet the row.
            const auto now = TestWindowCapture::capture (*menu, item.getBoundsInParent());
            return ! TestSnapshots::closeTo (now.getPixelAt (4, 4), unlit.getPixelAt (4, 4), 24)
                   && juce::Time::getMillisecondCounter() - opened > 300;
        }));
    TestXdotool::xdotool ({ "click", "1" });
    // The command may run only after the menu has closed, so both are awaited. `menu` and `item`
    // refer to destroyed components once this holds.
    REQUIRE (TestHome::runMessageLoopUntil ([&] { return findMenuWindow (7) == nullptr && f.processor->canUndo(); }));
    CHECK (f.processor->getUndoDescription() == "reverse selection");

    // The pointer stays where it clicked: nothing but the menu's going may bring the window back.
    CHECK (TestHome::runMessageLoopUntil (
        [&] { return TestWindowCapture::shareUnlikeOwnRendering (*window, covered) < 0.01; }));

    // The main editor was put on the desktop only in the embedded case, so only then does it have
    // to be taken off.
    if (! ownWindow)
        f.editor->removeFromDesktop();
}

//==================================================================================================
TEST_CASE ("A computer key held with the X server's auto-repeat plays one note in the sample editor",
           "[sampleeditor][gui][keys]")
{
    const bool ownWindow = GENERATE (true, false);
    CAPTURE (ownWindow);
    Fixture f;
    f.content.reset();
    f.processor->setOpenEditorInWindow (ownWindow);
    // The main editor is shown in both cases, before the sample editor opens, so that an embedded
    // one is on screen as soon as it is added.
    TestWindowCapture::showInFront (*f.editor);
    f.editor->openSampleEditor();
    SampleEditorContentComponent* content = nullptr;

    if (ownWindow)
    {
        auto* window = f.editor->getSampleEditorWindow();
        REQUIRE (window != nullptr);
        REQUIRE (TestHome::runMessageLoopUntil ([window] { return window->isShowing(); }));
        // From here on both cases have the same kind of content, and the check of the held key
        // does not depend on where it is shown.
        content = window->getContent();
    }
    else
    {
        content = f.editor->getEmbeddedSampleEditor();
        REQUIRE (content != nullptr);
        REQUIRE (TestHome::runMessageLoopUntil ([content] { return content->isShowing(); }));
    }

    TestHeldKey::checkOneNotePerStrike (f.processor->keyboardState, *content->getWaveViewComponent());
    // The sample editor goes first, while the main editor that owns it is still on the desktop;
    // the fixture then destroys the rest.
    f.editor->closeSampleEditor();
    f.editor->removeFromDesktop();
}
