/*
 * Draws one zone's waveform and turns mouse, wheel and key input over it into calls on the
 * processor. The wave, its guide lines and the selection are painted into a cached image by an
 * asynchronous update, and paint lays the tempo grid, playheads, loop and slice flags and focus
 * corners over that image. What part of the sample is shown comes from the zone's view_offset and
 * view_length, fractions of its length, from which the coordinate helpers derive frames per pixel.
 * A mouse gesture is a small state machine: mouseMove and the space key can set a mode in advance,
 * mouseDown picks one, mouseDrag acts on it and mouseUp clears it. The zone is looked up again by
 * its indices in each handler, so a null result has to be expected anywhere.
 */
#include "SampleEditorWaveView.h"

#include "Kesmo.h"
#include "KesmoDebug.h"
#include "KesmoEditor.h"
#include "KesmoLookAndFeel.h"
#include "KesmoPrograms.h"
#include "KesmoShared.h"
#include "SampleEditorContentComponent.h"

#include <cmath>

namespace
{
// Side of a marker's square flag in pixels. The handle tests use it as well, so the drawn flag and
// the area that reacts to the mouse change together.
constexpr int flagSize = 16;
constexpr int markerStripHeight = 15;

/** A pixel position as a whole number, far outside the view for huge values and 0 for NaN. */
int truncated (double v)
{
    // Converting a NaN or an out-of-range double to int is undefined in C++, so both are dealt
    // with before the cast. The limit of 1.0e9 also leaves room to add a flag's width without
    // overflowing an int.
    return std::isnan (v) ? 0 : (int) juce::jlimit (-1.0e9, 1.0e9, v);
}
} // namespace

//==================================================================================================
SampleEditorWaveView::SampleEditorWaveView (SampleEditorContentComponent* c, KesmoEditor* e)
    : content (c), editor (e), processor (&e->processor)
{
    // JUCE paints nothing behind an opaque component, so each path through paint has to cover the
    // whole area: either the background fill or the full-size wave image.
    setOpaque (true);
    setWantsKeyboardFocus (true);
    // An entry of -1 means that voice has no playhead in the view; paint skips it.
    playheads.fill (-1);

    addAndMakeVisible (scrollBar);
    // The bar works in the same unit as view_offset and view_length, with 0 to 1 being the whole
    // sample, so the zone's values go in and out unscaled.
    scrollBar.setRangeLimits (0.0, 1.0, juce::dontSendNotification);
    scrollBar.setAutoHide (false);
    scrollBar.addListener (this);

    // The picture that follows the pointer during a slice export is drawn once here and reused by
    // startSliceDragOut.
    juce::Graphics g (dragImage);
    g.setFont (processor->sharedResources().iconFont.withHeight (50.0f));
    g.setColour (juce::Colours::white.withAlpha (0.9f));
    g.drawFittedText (
        juce::String::charToString ((juce::juce_wchar) 0xf012), dragImage.getBounds(), juce::Justification::centred, 1);
}

SampleEditorWaveView::~SampleEditorWaveView()
{
    // Exported MIDI files stay on disk until the view goes, since a drop target may read them
    // after the drag has ended. The receiver was allowed to move them, so a path may no longer
    // exist.
    for (auto& path : temporaryFiles)
    {
        const juce::File file (path);

        if (file.existsAsFile())
            file.deleteFile();
    }

    scrollBar.removeListener (this);
}

//==================================================================================================
KESMO_ZONE* SampleEditorWaveView::getZone() const
{
    // Indices are stored rather than a zone pointer, so no pointer is kept across events while
    // programs or zones change. Returns null when the program does not exist.
    if (auto* program = processor->getProgramObject (shownProgram))
        return program->get_zone (shownZone);

    return nullptr;
}

void SampleEditorWaveView::setZoneDisplay (int program, int zone)
{
    // Both indices are cleared first, so a program that does not exist leaves the view empty
    // instead of showing the previous zone. The zone index itself is not checked here.
    shownProgram = -1;
    shownZone = -1;

    if (processor->getProgramObject (program) != nullptr)
    {
        shownProgram = program;
        shownZone = zone;
    }

    // Starting the timer again merely restarts it. It ticks every 40 ms even with no zone, in
    // which case timerCallback returns at once.
    startTimerHz (25);

    // The bar is set without notification, otherwise scrollBarMoved would send the zone's own
    // range back to the processor as a view change.
    if (auto* z = getZone())
        scrollBar.setCurrentRange (z->view_offset, z->view_length, juce::dontSendNotification);
    else
        scrollBar.setCurrentRange (0.0, 1.0, juce::dontSendNotification);

    // The flag has to be set before the update runs, or paintWave would reuse the old column
    // values. Several triggers before the next message loop turn collapse into one repaint of the
    // image.
    cacheDirty = true;
    triggerAsyncUpdate();
}

// To be called after a change to the shown zone or its view: it brings the scroll bar into line
// and has the column values computed afresh.
void SampleEditorWaveView::updateDisplay()
{
    if (auto* z = getZone())
        scrollBar.setCurrentRange (z->view_offset, z->view_length, juce::dontSendNotification);

    cacheDirty = true;
    triggerAsyncUpdate();
}

// Frames per pixel. Dividing by the width less one puts the end of the view on the last column:
// 44100 frames with view_length 0.5 in 442 pixels give 22050 / 441 = 50. A zone with a view_length
// of 0 gives 0, so callers that divide by the result test it first.
double SampleEditorWaveView::getSamplesPerPixel() const
{
    auto* z = getZone();

    if (z == nullptr || getWidth() == 0)
        return 1.0;

    // A view one pixel wide has no second column to divide by: it counts as two.
    return (double) z->num_samples * z->view_length / (double) juce::jmax (1, getWidth() - 1);
}

// Frame to pixel, relative to the view's first frame. With 44100 frames, view_offset 0.25 and 50
// frames per pixel, frame 12025 lies at (12025 - 11025) / 50 = 20. The result is fractional and
// may lie far outside the view, which is why callers pass it through truncated. With no usable
// scale it counts one frame as one pixel.
double SampleEditorWaveView::sampleNumberToCoord (double sample) const
{
    auto* z = getZone();
    const double offset = z != nullptr ? z->view_offset * (double) z->num_samples : 0.0;
    const double s = getSamplesPerPixel();

    if (getWidth() == 0 || ! (s > 0.0))
        return sample - offset;

    return (sample - offset) / s;
}

// The common gate for paint and the mouse handlers. Past it, num_samples and the frames per pixel
// are known to be positive and finite, so the code behind it divides by them without further
// tests.
bool SampleEditorWaveView::showsFrames (const KESMO_ZONE& z) const
{
    const double s = getSamplesPerPixel();
    return z.num_samples > 0 && z.ppwavedata != nullptr && std::isfinite (z.view_offset) && s > 0.0
           && std::isfinite (s);
}

double SampleEditorWaveView::coordToSampleNumber (double x) const
{
    auto* z = getZone();
    const double offset = z != nullptr ? z->view_offset * (double) z->num_samples : 0.0;

    if (getWidth() == 0)
        return x + offset;

    return x * getSamplesPerPixel() + offset;
}

// Chooses the channels a selection covers from the height of the click: 0 is both, 1 the first, 2
// the second. With an internal height of 200 the quarter is 50, so rows up to 50 give 1, rows from
// 150 give 2 and those between give 0. Mono zones give 0.
int SampleEditorWaveView::coordToChannelMode (int y) const
{
    auto* z = getZone();

    if (z == nullptr || z->num_channels < 2)
        return 0;

    const int q = getInternalHeight() / 4;

    if (y <= q)
        return 1;

    if (y >= 3 * q)
        return 2;

    return 0;
}

int SampleEditorWaveView::scrollBarHeight() const
{
    return editor->transformBounds (0, 0, 0, 20).getHeight();
}

// Height of the area above the scroll bar. Waves, markers and hit tests are laid out in it, not in
// the full height.
int SampleEditorWaveView::getInternalHeight() const
{
    return getHeight() - scrollBarHeight();
}

juce::Colour SampleEditorWaveView::colour (int colourId) const
{
    return getLookAndFeel().findColour (colourId);
}

SampleEditorWaveView::Span SampleEditorWaveView::getSelectionSpan (const KESMO_ZONE& z) const
{
    // Turns the zone's selection fractions into whole frames: 1000 frames with offset 0.25 and
    // length 0.1 give first 250, length 100. First and length are limited separately, so their sum
    // can exceed the frame count and users of the end have to allow for that.
    Span span;
    const int n = z.num_samples;

    // The frame count is tested first because the second test divides by it. A selection shorter
    // than one frame counts as none.
    if (n <= 0 || z.select_length < 1.0 / (double) n)
        return span;

    span.exists = true;
    span.first = juce::jlimit (0, n - 1, (int) std::llround (juce::jlimit (0.0, 1.0, z.select_offset) * n));
    span.length = juce::jlimit (0, n, (int) std::llround (juce::jlimit (0.0, 1.0, z.select_length) * n));
    return span;
}

//==================================================================================================
void SampleEditorWaveView::resized()
{
    // In a view lower than the bar's normal height the bar shrinks to fit, so its top never
    // becomes negative.
    const int h = juce::jmin (getHeight(), scrollBarHeight());
    scrollBar.setBounds (0, getHeight() - h, getWidth(), h);
    updateDisplay();
}

void SampleEditorWaveView::lookAndFeelChanged()
{
    // The scroll bar keeps its own copies of the colours, and the wave image has the old ones
    // painted in, so both are refreshed.
    scrollBar.setColour (juce::ScrollBar::backgroundColourId,
                         colour (KesmoLookAndFeel::sampleEditorScrollbarBackgroundColourId));
    scrollBar.setColour (juce::ScrollBar::thumbColourId, colour (KesmoLookAndFeel::sampleEditorScrollbarThumbColourId));
    scrollBar.setColour (juce::ScrollBar::trackColourId, colour (KesmoLookAndFeel::sampleEditorScrollbarTrackColourId));
    updateDisplay();
}

void SampleEditorWaveView::focusGained (FocusChangeType)
{
    // The focus corners are drawn by paint and are not part of the cached image, so a plain
    // repaint is enough.
    repaint();
}

void SampleEditorWaveView::focusLost (FocusChangeType)
{
    repaint();
}

void SampleEditorWaveView::scrollBarMoved (juce::ScrollBar*, double newRangeStart)
{
    // A notice that repeats the offset the zone already has makes no view change.
    if (auto* z = getZone())
        if (newRangeStart != z->view_offset)
            processor->sampleEditorViewChange (shownProgram, shownZone, newRangeStart, z->view_length);
}

//==================================================================================================
void SampleEditorWaveView::updateWaveCache()
{
    // A JUCE image needs at least one pixel each way, so a view without area holds a null image,
    // which paint takes as a sign to try again.
    if (getWidth() == 0 || getHeight() == 0)
    {
        waveImage = {};
        return;
    }

    if (waveImage.isNull() || waveImage.getWidth() != getWidth() || waveImage.getHeight() != getHeight())
    {
        // The new image is not cleared because paintWave fills all of it first. A different width
        // means a different number of columns, so the stored column values are marked stale as
        // well.
        waveImage = juce::Image (juce::Image::ARGB, getWidth(), getHeight(), false);
        cacheDirty = true;
    }

    juce::Graphics g (waveImage);
    paintWave (g);
}

void SampleEditorWaveView::handleAsyncUpdate()
{
    updateWaveCache();
    repaint();
}

// Fills one minimum and one maximum per pixel column for up to two channels. Column x covers the
// frames from view_offset * n + x * s onwards, so the values hold for one width and one view, and
// whatever changes either has to set cacheDirty.
void SampleEditorWaveView::updateMinMaxCache()
{
    auto* z = getZone();
    const int w = juce::jmax (0, getWidth());
    const int channels = z != nullptr && z->ppwavedata != nullptr ? juce::jlimit (0, 2, z->num_channels) : 0;

    if (minimumCache.getNumChannels() != channels || minimumCache.getNumSamples() != w)
    {
        minimumCache.setSize (channels, w);
        maximumCache.setSize (channels, w);
    }

    if (channels > 0)
    {
        const double n = (double) z->num_samples;
        const double s = getSamplesPerPixel();

        for (int c = 0; c < channels; ++c)
        {
            // The audible data starts guardSamples into each channel buffer; frame 0 is at this
            // address, not at the buffer's start.
            const float* data = z->ppwavedata[c] + KESMO_ZONE::guardSamples;
            auto* mins = minimumCache.getWritePointer (c);
            auto* maxs = maximumCache.getWritePointer (c);
            double p = z->view_offset * n;
            bool pastEnd = false;

            for (int x = 0; x < w; ++x)
            {
                // With 1000 frames shown whole in 101 columns, s is 10: column 99 reads frames 990
                // to 999, while column 100 would start at frame 1000 and is silent. A column that
                // starts before frame 0 is silent too, but does not silence those after it.
                if (pastEnd || p + s > n || p < 0.0)
                {
                    // A window that would run past the last frame is silence, and so is all after it.
                    pastEnd = pastEnd || p + s > n;
                    mins[x] = maxs[x] = 0.0f;
                }
                else
                {
                    // Zoomed in past one frame per pixel, (int) s is 0, so at least one frame is
                    // read and neighbouring columns may show the same frame. The upper limit keeps
                    // the read inside the frames that remain.
                    const auto range = juce::FloatVectorOperations::findMinAndMax (
                        data + (int) p, juce::jmin (juce::jmax (1, (int) s), (int) n - (int) p));
                    // The minimum is held at or below 0 and the maximum at or above it, so each
                    // column touches the centre line. Frames between 0.2 and 0.5 are stored as 0
                    // and 0.5.
                    mins[x] = juce::jlimit (-1.0f, 0.0f, range.getStart());
                    maxs[x] = juce::jlimit (0.0f, 1.0f, range.getEnd());
                }

                p += s;
            }
        }
    }

    cacheDirty = false;
}

// Paints what goes into the cached image. Playheads and markers stay out of it, so that they can
// move without the columns being drawn again.
void SampleEditorWaveView::paintWave (juce::Graphics& g)
{
    g.fillAll (colour (KesmoLookAndFeel::sampleEditorWaveBackgroundColourId));

    auto* z = getZone();

    if (z == nullptr || z->num_samples <= 0 || z->ppwavedata == nullptr)
        return;

    const int ih = getInternalHeight();
    const int w = getWidth();

    if (cacheDirty)
        updateMinMaxCache();

    const int channels = minimumCache.getNumChannels();

    if (channels == 0)
        return;

    const auto span = getSelectionSpan (*z);
    const int sx = truncated (sampleNumberToCoord (span.first));
    const int ex = truncated (sampleNumberToCoord (span.first + span.length));
    // The highlight starts one column after the selection's first frame, except at column 0, and
    // includes the end column: sx 40 and ex 90 highlight columns 41 to 90. Both ends are cut to
    // the view, and a selection wholly outside it leaves first greater than last.
    const int firstSelected = juce::jmax (0, sx == 0 ? 0 : sx + 1);
    const int lastSelected = juce::jmin (w - 1, ex);

    const auto waveTop = colour (KesmoLookAndFeel::sampleEditorWaveForegroundColourId);
    const auto waveBottom = colour (KesmoLookAndFeel::sampleEditorWaveForegroundBottomColourId);
    const auto selectedTop = colour (KesmoLookAndFeel::sampleEditorSelectionForegroundColourId);
    const auto selectedBottom = colour (KesmoLookAndFeel::sampleEditorSelectionForegroundBottomColourId);
    const auto lines = colour (KesmoLookAndFeel::sampleEditorWaveLinesColourId);
    const auto selectedLines = colour (KesmoLookAndFeel::sampleEditorSelectionLinesColourId);

    for (int c = 0; c < channels; ++c)
    {
        // Each channel gets a band of 2 * h2 rows. With an internal height of 200 and two channels
        // h2 is 50, so the second band starts at row 100, has its centre at 150 and its guides at
        // 125, 149 and 175.
        const int h2 = ih / (2 * channels);
        const int top = 2 * h2 * c;
        const int cy = top + h2;
        const bool covered = z->select_mode == 0 || (z->select_mode == 1 && c == 0) || (z->select_mode == 2 && c == 1);
        const bool hasSelected = span.exists && covered && firstSelected <= lastSelected;
        const int guideYs[] = { cy - h2 / 2, cy - 1, cy + h2 / 2 };

        auto drawGuides = [&] (int from, int to, juce::Colour col)
        {
            // The range excludes its end column, and an empty one draws nothing, as happens when
            // the selection touches an edge of the view.
            if (to <= from)
                return;

            g.setColour (col);

            for (auto y : guideYs)
                g.fillRect (from, y, to - from, 1);
        };

        if (! hasSelected)
        {
            drawGuides (0, w, lines);
        }
        else
        {
            // The selection background covers the full band, so the selected guides have to be
            // drawn after it. The wave columns come last and lie on top of both.
            drawGuides (0, firstSelected, lines);
            drawGuides (lastSelected + 1, w, lines);
            g.setColour (colour (KesmoLookAndFeel::sampleEditorSelectionBackgroundColourId));
            g.fillRect (firstSelected, top, lastSelected - firstSelected + 1, 2 * h2);
            drawGuides (firstSelected, lastSelected + 1, selectedLines);
        }

        const auto* mins = minimumCache.getReadPointer (c);
        const auto* maxs = maximumCache.getReadPointer (c);

        for (int x = 0; x < w; ++x)
        {
            const float lo = juce::jlimit (-1.0f, 1.0f, mins[x]);
            const float hi = juce::jlimit (-1.0f, 1.0f, maxs[x]);
            // The column runs from the maximum down to the minimum. With cy 50, h2 50, maximum 0.5
            // and minimum -0.25, y is 25 and h is 37. One row is added when filling, so silence
            // still shows as a line one pixel high.
            const int y = juce::jmax (0, (int) ((float) cy - (float) h2 * hi));
            const int h = juce::jmax (0, (int) ((hi - lo) * (float) h2));
            const bool selected = hasSelected && x >= firstSelected && x <= lastSelected;
            const auto colTop = selected ? selectedTop : waveTop;
            const auto colBottom = selected ? selectedBottom : waveBottom;

            // Equal colours take the plain fill, which spares building a gradient for each column.
            if (colTop != colBottom)
                g.setGradientFill (
                    juce::ColourGradient (colTop, (float) x, (float) y, colBottom, (float) x, (float) (y + h), false));
            else
                g.setColour (colTop);

            g.fillRect (x, y, 1, h + 1);
        }
    }
}

void SampleEditorWaveView::paint (juce::Graphics& g)
{
    auto* z = getZone();

    if (z == nullptr || ! showsFrames (*z))
    {
        g.fillAll (colour (KesmoLookAndFeel::sampleEditorWaveBackgroundColourId));
        return;
    }

    // A paint can arrive before the pending asynchronous update has made the image, so it is made
    // on the spot.
    if (waveImage.isNull())
        updateWaveCache();

    g.drawImageAt (waveImage, 0, 0);

    const int ih = getInternalHeight();
    const int w = getWidth();
    const int h = getHeight();
    auto xOf = [this] (double sample) { return truncated (sampleNumberToCoord (sample)); };

    // The grid divides the sample by the tick count, so a count of zero has to be kept out here.
    if (z->mp_synchro != 0 && z->mp_num_ticks > 0)
        paintTempoGrid (g, *z, ih);

    g.setColour (colour (KesmoLookAndFeel::sampleEditorPlayBarColourId));

    for (auto x : playheads)
        if (x >= 0)
            g.fillRect (x, 0, 1, ih);

    const auto labelFont = juce::Font (13.0f, juce::Font::bold);
    // A marker is a line over the full internal height with a labelled square at its foot. The
    // start flag hangs to the right of its line and the end flag to the left, both inside the
    // loop. In a loop narrower than two flags they overlap with the end flag on top, and mouseDown
    // tests the end handle first to match.
    auto drawFlag = [&] (int lineX, int flagX, const juce::String& text, int textX, int barId, int textId)
    {
        g.setColour (colour (barId));
        g.fillRect (lineX, 0, 1, ih);
        g.fillRect (flagX, ih - flagSize, flagSize, flagSize);
        g.setColour (colour (textId));
        g.setFont (labelFont);
        g.drawFittedText (text, textX, ih - flagSize, 14, flagSize, juce::Justification::centred, 1);
    };

    if (z->loop_mode != 0)
    {
        const int ls = xOf (z->loop_start);
        const int le = xOf (z->loop_end);
        drawFlag (ls,
                  ls,
                  "S",
                  ls + 1,
                  KesmoLookAndFeel::sampleEditorLoopBarColourId,
                  KesmoLookAndFeel::sampleEditorLoopBarTextColourId);
        drawFlag (le,
                  le - flagSize,
                  "E",
                  le - 15,
                  KesmoLookAndFeel::sampleEditorLoopBarColourId,
                  KesmoLookAndFeel::sampleEditorLoopBarTextColourId);
    }

    // The stored count is capped at maxCues, the size slicePosition accepts. Labels have at least
    // two digits, so slice 3 reads 03, and later flags are drawn over earlier ones.
    for (int k = 0; k < juce::jmin (z->num_cues, (int) KESMO_ZONE::maxCues); ++k)
    {
        const int cx = xOf (slicePosition (*z, k));
        drawFlag (cx,
                  cx,
                  juce::String (k).paddedLeft ('0', 2),
                  cx + 1,
                  KesmoLookAndFeel::sampleEditorCueBarColourId,
                  KesmoLookAndFeel::sampleEditorCueBarTextColourId);
    }

    // Passing true also counts focus held by a child, such as the scroll bar.
    if (hasKeyboardFocus (true))
    {
        g.setColour (colour (KesmoLookAndFeel::focusIndicatorColourId));
        const auto W = (float) w, H = (float) h, l = 10.0f, t = 2.0f;
        g.drawLine (0, 0, l, 0, t);
        g.drawLine (0, 0, 0, l, t);
        g.drawLine (W - l, 0, W, 0, t);
        g.drawLine (W, 0, W, l, t);
        g.drawLine (0, H, 0, H - l, t);
        g.drawLine (0, H, l, H, t);
        g.drawLine (W - l, H, W, H, t);
        g.drawLine (W, H - l, W, H, t);
    }
}

// Draws either tick by tick or column by column, whichever visits fewer items, so the work is
// bounded by the clip's width however many ticks the zone has. The caller has checked that the
// view's scale is positive and finite.
void SampleEditorWaveView::paintTempoGrid (juce::Graphics& g, const KESMO_ZONE& z, int ih)
{
    // Tick i lies at frame N / n x i. Every 16th is a solid bar line, every 4th a dotted line in the
    // tick colour, the others dotted in the beat colour. Where several ticks share a pixel column,
    // the column shows the strongest of them.
    const auto clip = g.getClipBounds().getIntersection ({ 0, 0, getWidth(), ih });
    // Held in 64 bits so that rounding an index up to a multiple of 16 cannot overflow near the
    // top of the int range.
    const juce::int64 n = z.mp_num_ticks;
    const double step = (double) z.num_samples / (double) n;
    const double s = getSamplesPerPixel();
    const double offset = z.view_offset * (double) z.num_samples;

    if (clip.isEmpty() || ih <= 0 || ! (step > 0.0))
        return;

    const auto bar = colour (KesmoLookAndFeel::sampleEditorSelectionTickBarColourId);
    juce::Image dotted[2];

    auto drawColumn = [&] (int x, int strength)
    {
        if (strength == 2)
        {
            g.setColour (bar);
            g.fillRect (x, 0, 1, ih);
            return;
        }

        // A dotted line is one pixel at every second row: one column image a colour, drawn as often
        // as needed.
        auto& image = dotted[strength];

        // Built on first use in each paint call. The image starts out transparent, so the rows
        // between the dots let the wave show through.
        if (image.isNull())
        {
            image = juce::Image (juce::Image::ARGB, 1, ih, true);
            const auto c = colour (strength == 1 ? KesmoLookAndFeel::sampleEditorSelectionTickColourId
                                                 : KesmoLookAndFeel::sampleEditorSelectionTickBeatColourId);

            for (int y = 0; y < ih; y += 2)
                image.setPixelAt (0, y, c);
        }

        // JUCE draws images with the opacity of the current colour, and an earlier setColour may
        // have left a translucent one.
        g.setOpacity (1.0f);
        g.drawImageAt (image, x, 0);
    };

    auto strengthOf = [] (juce::int64 i) { return i % 16 == 0 ? 2 : (i % 4 == 0 ? 1 : 0); };

    // The ticks that can fall on the clip's columns.
    const double fromTick = std::floor ((offset + clip.getX() * s) / step) - 1.0;
    // One spare tick on each side absorbs rounding; those that miss the clip are dropped by the
    // test on x below. The limits are applied while the values are still doubles, because a huge
    // one could not be converted.
    const double toTick = std::ceil ((offset + clip.getRight() * s) / step) + 1.0;
    const auto first = (juce::int64) juce::jlimit (0.0, (double) (n - 1), fromTick);
    const auto last = (juce::int64) juce::jlimit (0.0, (double) (n - 1), toTick);

    if (last - first < clip.getWidth())
    {
        // No finer than the pixels: each tick where it falls.
        for (auto i = first; i <= last; ++i)
        {
            const int x = truncated (sampleNumberToCoord (step * (double) i));

            if (x >= clip.getX() && x < clip.getRight())
                drawColumn (x, strengthOf (i));
        }

        return;
    }

    // Finer than the pixels: one line a column, for the strongest tick in it.
    auto hasMultipleOf = [] (juce::int64 k, juce::int64 lo, juce::int64 hi) { return (lo + k - 1) / k * k <= hi; };

    // A tick index as a whole number, kept within -1 .. n before it is converted.
    auto tickAt = [n] (double t) { return (juce::int64) juce::jlimit (-1.0, (double) n, std::ceil (t)); };

    for (int x = clip.getX(); x < clip.getRight(); ++x)
    {
        // A column owns the ticks from its own left edge up to, but not including, the next
        // column's, so a tick on a boundary is counted once. With offset 0, 10 frames a tick and
        // 40 frames a pixel, column 1 holds ticks 4 to 7 and is drawn with strength 1 because of
        // tick 4.
        const auto lo = juce::jmax ((juce::int64) 0, tickAt ((offset + x * s) / step));
        const auto hi = juce::jmin (n - 1, tickAt ((offset + (x + 1) * s) / step) - 1);

        // No tick starts in this column, for instance to the right of the last one.
        if (lo > hi)
            continue;

        drawColumn (x, hasMultipleOf (16, lo, hi) ? 2 : (hasMultipleOf (4, lo, hi) ? 1 : 0));
    }
}

// Moves the playheads by invalidating single columns: the cached image is put back over the old
// position and paint draws the new one.
void SampleEditorWaveView::timerCallback()
{
    auto* z = getZone();

    if (z == nullptr || z->num_samples <= 0)
        return;

    const int ih = getInternalHeight();
    const double s = getSamplesPerPixel();

    if (! (s > 0.0))
        return;

    const int o = (int) ((double) z->num_samples * z->view_offset);
    const double right = (double) getWidth() * s + o;

    for (int i = 0; i < Kesmo::numVoices; ++i)
    {
        // The old column has to be invalidated before its entry is overwritten, or the old line
        // would remain on screen.
        if (playheads[(size_t) i] >= 0)
            repaint (playheads[(size_t) i], 0, 1, ih);

        const auto voice = SampleEditorContentComponent::readVoice (processor->voices[i]);
        const int p = (int) voice.position;

        // A voice gets a playhead while it is sounding, plays the zone index shown here and has
        // its position within the visible frames. With the view starting at frame 11025 and 50
        // frames a pixel, position 12025 goes to column 20.
        if (voice.stage != 0 && voice.zone == shownZone && o <= p && (double) p <= right)
        {
            playheads[(size_t) i] = (int) ((double) (p - o) / s);
            repaint (playheads[(size_t) i], 0, 1, ih);
        }
        else
        {
            playheads[(size_t) i] = -1;
        }
    }
}

//==================================================================================================
// Interaction. Every change goes through the processor's sample-editing operations, which record
// it for undo and send the zone-changed notice that redraws the view.

int SampleEditorWaveView::slicePosition (const KESMO_ZONE& z, int k)
{
    // An index outside the array yields frame 0 instead of reading past its end.
    return k >= 0 && k < KESMO_ZONE::maxCues ? z.cue_pos[k] : 0;
}

bool SampleEditorWaveView::wantsDragOut (const KESMO_ZONE& z, const juce::ModifierKeys& mods)
{
    // With fewer than two slices the same keys fall through to the ordinary mouse handling.
    // mouseDrag tests this as well, so an export drag does not also edit the zone.
    return mods.isCtrlDown() && mods.isShiftDown() && mods.isLeftButtonDown() && z.num_cues >= 2;
}

bool SampleEditorWaveView::inMarkerStrip (int y) const
{
    return y >= getInternalHeight() - markerStripHeight;
}

bool SampleEditorWaveView::onLoopStartHandle (const KESMO_ZONE& z, int x, int y) const
{
    const int ls = truncated (sampleNumberToCoord (z.loop_start));
    return z.loop_mode != 0 && inMarkerStrip (y) && x >= ls && x <= ls + flagSize;
}

// Mirrors onLoopStartHandle, as this flag lies left of its line: with the loop end at column 300,
// columns 284 to 300 react.
bool SampleEditorWaveView::onLoopEndHandle (const KESMO_ZONE& z, int x, int y) const
{
    const int le = truncated (sampleNumberToCoord (z.loop_end));
    return z.loop_mode != 0 && inMarkerStrip (y) && x >= le - flagSize && x <= le;
}

// Returns the slice whose flag is under the pointer, or -1. Where flags overlap, lastFirst finds
// the one drawn on top, which is what a click should take; the cursor merely needs to know whether
// there is one.
int SampleEditorWaveView::sliceHandleAt (const KESMO_ZONE& z, int x, int y, bool lastFirst) const
{
    if (! inMarkerStrip (y))
        return -1;

    const int count = juce::jlimit (0, KESMO_ZONE::maxCues, z.num_cues);

    for (int i = 0; i < count; ++i)
    {
        const int k = lastFirst ? count - 1 - i : i;
        const int cx = truncated (sampleNumberToCoord (slicePosition (z, k)));

        if (x >= cx && x <= cx + flagSize)
            return k;
    }

    return -1;
}

SampleEditorWaveView::Edges SampleEditorWaveView::getSelectionEdges (const KESMO_ZONE& z) const
{
    Edges edges;
    const auto span = getSelectionSpan (z);

    if (! span.exists)
        return edges;

    const double s = getSamplesPerPixel();

    // A view of no length (possible in a zone read from a file) has no measurable selection width.
    if (! (s > 0.0))
        return edges;

    // The on-screen width is taken from the unrounded length and compared with 1.0e9 before
    // rounding, so a huge value never reaches the conversion.
    const double width = z.select_length * (double) z.num_samples / s;
    const int w = width < 1.0e9 ? (int) std::lround (width) : 1000000000;

    // A selection up to one pixel wide offers no edges to grab, so a click on it starts a new one
    // instead.
    if (w <= 1)
        return edges;

    edges.exists = true;
    // At 14 pixels or more each edge reacts 6 pixels to either side, which leaves a middle part
    // for moving the whole selection: 20 pixels leave sx + 6 to sx + 14. Narrower selections give
    // half their width to each edge.
    edges.tolerance = w >= 14 ? 6 : w / 2;
    edges.sx = truncated (sampleNumberToCoord (span.first));
    edges.ex = truncated (sampleNumberToCoord (span.first + span.length));
    return edges;
}

// Limits the edge handles to the half in which the selection is drawn. The middle row belongs to
// either channel's half.
bool SampleEditorWaveView::inSelectedBand (const KESMO_ZONE& z, int y) const
{
    const int ih = getInternalHeight();

    switch (z.select_mode)
    {
        case 1:
            return y >= 0 && y <= ih / 2;
        case 2:
            return y >= ih / 2 && y <= ih;
        default:
            return y >= 0 && y <= ih;
    }
}

// Not limited to the sample: a pointer dragged outside the view can yield a negative frame or one
// past the end, so callers limit it themselves.
int SampleEditorWaveView::frameAt (const KESMO_ZONE& z, int x) const
{
    return (int) ((double) z.num_samples * z.view_offset + x * getSamplesPerPixel());
}

int SampleEditorWaveView::moveMarker (const KESMO_ZONE& z, int position, int x) const
{
    const double s = getSamplesPerPixel();
    // Zoomed in past one frame per pixel the marker follows the pointer; further out it moves by
    // the pointer's movement, so grabbing it anywhere on its flag does not make it jump.
    const int moved = s < 1.0 ? (int) (x * s + (double) z.num_samples * z.view_offset)
                              : (int) ((double) position - (double) (lastMouseX - x) * s);
    return juce::jlimit (0, z.num_samples, moved);
}

// Picks the cursor by the same regions and modifiers that mouseDown acts on, so a change to one
// belongs in the other. It also arms slice insertion, so a Ctrl-click inserts a slice because an
// earlier move has set the mode.
void SampleEditorWaveView::mouseMove (const juce::MouseEvent& e)
{
    auto* z = getZone();

    if (z == nullptr || ! showsFrames (*z))
        return;

    const auto mods = e.mods;
    const int x = e.x, y = e.y;

    if (mods.isCtrlDown() && mods.isShiftDown() && z->num_cues >= 2)
    {
        setMouseCursor (juce::MouseCursor::CopyingCursor);
        return;
    }

    if (mode == panning)
    {
        setMouseCursor (juce::MouseCursor::DraggingHandCursor);
        return;
    }

    if (inMarkerStrip (y))
    {
        if (onLoopStartHandle (*z, x, y) || onLoopEndHandle (*z, x, y))
        {
            setMouseCursor (juce::MouseCursor::LeftRightResizeCursor);
            return;
        }

        if (sliceHandleAt (*z, x, y, false) >= 0)
        {
            setMouseCursor (mods.isCtrlDown() ? juce::MouseCursor::CrosshairCursor
                                              : juce::MouseCursor::LeftRightResizeCursor);
            return;
        }
    }

    const auto edges = getSelectionEdges (*z);

    if (edges.exists)
    {
        const int t = edges.tolerance;

        if (x >= edges.sx - t && x <= edges.sx + t && inSelectedBand (*z, y))
        {
            setMouseCursor (juce::MouseCursor::LeftEdgeResizeCursor);
            return;
        }

        if (x >= edges.ex - t && x <= edges.ex + t && inSelectedBand (*z, y))
        {
            setMouseCursor (juce::MouseCursor::RightEdgeResizeCursor);
            return;
        }

        if (x >= edges.sx + t && x <= edges.ex - t && mods.isCtrlDown())
        {
            setMouseCursor (juce::MouseCursor::LeftRightResizeCursor);
            return;
        }
    }

    // The mode follows the Ctrl key only while no gesture is running. mouseUp calls this method
    // with the drag mode still set, and that mode must not be replaced here.
    if (mode == idle || mode == sliceInsertionArmed)
    {
        mode = mods.isCtrlDown() ? sliceInsertionArmed : idle;
        setMouseCursor (mods.isCtrlDown() ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor);
    }
    else
    {
        setMouseCursor (juce::MouseCursor::NormalCursor);
    }
}

// The first region that matches wins: export, panning, marker flags, slice insertion, selection
// edges, and last a new selection. Flags come before insertion so that Ctrl-click on a slice flag
// removes that slice rather than adding another.
void SampleEditorWaveView::mouseDown (const juce::MouseEvent& e)
{
    auto* z = getZone();

    if (z == nullptr || ! showsFrames (*z))
        return;

    lastMouseX = lastMouseY = -1;
    draggedSlice = -1;

    const int x = e.x, y = e.y, n = z->num_samples;
    auto enter = [&] (int newMode)
    {
        // The pointer position is stored with the mode because the first mouseDrag measures its
        // movement from it.
        mode = newMode;
        lastMouseX = x;
        lastMouseY = y;
    };

    if (wantsDragOut (*z, e.mods))
    {
        startSliceDragOut (*z, e);
        return;
    }

    if (mode == panning)
    {
        // Panning was switched on by the space key. The press just records where the movement
        // starts, and the mode outlasts the mouse button.
        lastMouseX = x;
        lastMouseY = y;
        return;
    }

    if (inMarkerStrip (y))
    {
        if (onLoopEndHandle (*z, x, y))
        {
            enter (movingLoopEnd);
            return;
        }

        if (onLoopStartHandle (*z, x, y))
        {
            enter (movingLoopStart);
            return;
        }

        const int k = sliceHandleAt (*z, x, y, true);

        if (k >= 0)
        {
            if (e.mods.isCtrlDown())
            {
                processor->sampleEditorRemoveSlice (shownProgram, shownZone, k);
            }
            else
            {
                enter (movingSlice);
                draggedSlice = k;
            }

            return;
        }
    }

    if (mode == sliceInsertionArmed)
    {
        // The mode stays armed, and mouseDrag does nothing in it, so one press inserts one slice
        // however far the pointer then moves.
        processor->sampleEditorInsertSliceAt (
            shownProgram, shownZone, juce::jlimit (0, juce::jmax (0, n - 1), frameAt (*z, x)));
        return;
    }

    const auto edges = getSelectionEdges (*z);

    if (edges.exists)
    {
        const int t = edges.tolerance;

        if (x >= edges.sx - t && x <= edges.sx + t && inSelectedBand (*z, y))
        {
            enter (movingSelectionStart);
            return;
        }

        if (x >= edges.ex - t && x <= edges.ex + t && inSelectedBand (*z, y))
        {
            enter (movingSelectionEnd);
            return;
        }

        if (x >= edges.sx + t && x <= edges.ex - t && e.mods.isCtrlDown())
        {
            enter (movingSelection);
            return;
        }
    }

    if (mode == idle && n > 0)
    {
        // The frame under the pointer becomes the fixed end of the new selection, and the height
        // of the click decides its channels for the whole drag. The first selection is one pixel
        // long: with 1000 frames at 10 a pixel and anchor 250, offset 0.25 and length 0.01 are
        // sent.
        enter (drawingSelection);
        newSelectionChannelMode = coordToChannelMode (y);
        anchorSample = juce::jlimit (0, n - 1, frameAt (*z, x));
        processor->sampleEditorSelect (
            shownProgram, shownZone, (double) anchorSample / n, getSamplesPerPixel() / n, newSelectionChannelMode);
    }
}

// Each step starts from the zone as the previous step left it, not from its state at mouseDown.
// The positions sent are fractions of the sample for selection and view, and whole frames for
// markers.
void SampleEditorWaveView::mouseDrag (const juce::MouseEvent& e)
{
    auto* z = getZone();

    if (z == nullptr || ! e.mods.isAnyMouseButtonDown() || wantsDragOut (*z, e.mods) || ! showsFrames (*z))
        return;

    const int x = e.x, n = z->num_samples;
    const double nd = (double) n;
    const double s = getSamplesPerPixel();
    const auto span = getSelectionSpan (*z);
    const int f = span.first, len = span.length;

    switch (mode)
    {
        case panning:
        {
            // The wave follows the pointer, so moving left raises the offset: 20 pixels at 50
            // frames each in 10000 frames add 0.1. The upper limit keeps the view's end within the
            // sample, and its own floor of 0 keeps the range valid if view_length exceeds 1.
            const double offset =
                juce::jlimit (0.0, juce::jmax (0.0, 1.0 - z->view_length), z->view_offset + (lastMouseX - x) * s / nd);
            processor->sampleEditorViewChange (shownProgram, shownZone, offset, z->view_length);
            lastMouseX = x;
            lastMouseY = e.y;
            return;
        }

        case movingSelectionStart:
        {
            // The end stays put while the start moves: a selection of 200 to 300 with its start
            // dragged to 250 gets length 50. Dragged past the end to 350, the length would be -50
            // and is raised to 1, so the selection then travels with the pointer.
            const int start = juce::jlimit (0, n - 1, frameAt (*z, x));
            const int length = juce::jlimit (1, n, f + len - start);
            processor->sampleEditorSelect (shownProgram, shownZone, start / nd, length / nd, z->select_mode);
            break;
        }

        case movingSelectionEnd:
        {
            int end = frameAt (*z, x);
            // Zoomed in past one frame per pixel, int (S) is 0: the selection keeps at least a frame.
            const int pixelFrames = juce::jmax (1, (int) s);

            if (end < 0)
            {
                processor->sampleEditorSelect (shownProgram, shownZone, 0.0, pixelFrames / nd, z->select_mode);
            }
            else
            {
                end = juce::jmin (end, n - 1);
                // With the start at 200, an end of 350 gives length 150. Once the pointer reaches
                // or passes the start there is no length left, and a selection one pixel long is
                // placed at the pointer instead.
                const int length = juce::jmin (end - f, n);

                if (length > 0)
                    processor->sampleEditorSelect (shownProgram, shownZone, f / nd, length / nd, z->select_mode);
                else
                    processor->sampleEditorSelect (shownProgram, shownZone, end / nd, pixelFrames / nd, z->select_mode);
            }

            break;
        }

        case movingSelection:
            processor->sampleEditorSelect (
                shownProgram, shownZone, z->select_offset - (lastMouseX - x) * s / nd, len / nd, z->select_mode);
            break;

        case drawingSelection:
        {
            // The moving end may equal n, one past the last frame, so that frame can be included:
            // anchor 900 and c 1000 select 900 to 999. Dragging left swaps the roles, and anchor
            // 900 with c 700 gives start 700 and length 200.
            const int c = juce::jlimit (0, n, frameAt (*z, x));

            if (c != anchorSample)
            {
                const int start = juce::jlimit (0, n - 1, juce::jmin (anchorSample, c));
                const int length = juce::jmin (n, std::abs (c - anchorSample));

                // Mouse events that leave the same whole-frame selection are dropped, which keeps
                // repeated identical edits out of the undo record.
                if (! (span.exists && start == f && length == len && z->select_mode == newSelectionChannelMode))
                    processor->sampleEditorSelect (
                        shownProgram, shownZone, start / nd, length / nd, newSelectionChannelMode);
            }

            break;
        }

        case movingLoopStart:
        case movingLoopEnd:
            if (e.mods.isCtrlDown())
            {
                // The whole loop moves: each marker by its own rule from its own position.
                processor->sampleEditorSetLoopStart (shownProgram, shownZone, moveMarker (*z, z->loop_start, x));

                // The zone is fetched again because the first call has just edited it; the end is
                // then moved from its current position.
                if (auto* moved = getZone())
                    processor->sampleEditorSetLoopEnd (
                        shownProgram, shownZone, moveMarker (*moved, moved->loop_end, x));
            }
            else if (mode == movingLoopStart)
            {
                processor->sampleEditorSetLoopStart (shownProgram, shownZone, moveMarker (*z, z->loop_start, x));
            }
            else
            {
                processor->sampleEditorSetLoopEnd (shownProgram, shownZone, moveMarker (*z, z->loop_end, x));
            }

            break;

        case movingSlice:
            // The slice count may have changed since the press, so the index is checked again at
            // each step.
            if (draggedSlice >= 0 && draggedSlice < z->num_cues)
                processor->sampleEditorSetSlicePosition (
                    shownProgram, shownZone, draggedSlice, moveMarker (*z, slicePosition (*z, draggedSlice), x));

            break;

        default:
            return;
    }

    // The edge scroll measures the movement since the last event, so it has to run before
    // lastMouseX is updated; afterwards the difference would be 0.
    if (auto* after = getZone())
        scrollPastEdge (*after, e);

    lastMouseX = x;
    lastMouseY = e.y;
}

// Scrolls the view while a drag goes on outside it, by as far as the pointer moved outwards. Going
// from x -5 to -15 at 50 frames a pixel in 10000 frames lowers the offset by 0.05. A pointer held
// still, or coming back, does not scroll.
void SampleEditorWaveView::scrollPastEdge (const KESMO_ZONE& z, const juce::MouseEvent& e)
{
    const double s = getSamplesPerPixel();
    const double nd = (double) z.num_samples;
    const double limit = juce::jmax (0.0, 1.0 - z.view_length);
    double offset = z.view_offset;

    if (e.x < 0 && lastMouseX - e.x > 0)
        offset = juce::jlimit (0.0, limit, z.view_offset - (lastMouseX - e.x) * s / nd);
    else if (e.x > getWidth() && e.x - lastMouseX > 0)
        offset = juce::jlimit (0.0, limit, z.view_offset + (e.x - lastMouseX) * s / nd);

    // At either end of the sample the limited offset equals the current one, and no view change is
    // sent.
    if (offset != z.view_offset)
        processor->sampleEditorViewChange (shownProgram, shownZone, offset, z.view_length);
}

void SampleEditorWaveView::mouseUp (const juce::MouseEvent& e)
{
    // Runs while the drag mode is still set. After the reset to idle, a Ctrl key still held from
    // the drag would arm slice insertion at once.
    mouseMove (e);

    // These two modes belong to keys rather than to the mouse button: panning ends when space is
    // released, and insertion is disarmed by a later move without Ctrl.
    if (mode != sliceInsertionArmed && mode != panning)
    {
        mode = idle;
        newSelectionChannelMode = 0;
    }

    lastMouseX = lastMouseY = -1;
    draggedSlice = -1;
}

void SampleEditorWaveView::mouseDoubleClick (const juce::MouseEvent& e)
{
    auto* z = getZone();

    if (z == nullptr || ! showsFrames (*z))
        return;

    const int x = e.x, y = e.y, n = z->num_samples;

    // Flags have their own meaning on a press, so a double click on one leaves the selection
    // alone.
    if (inMarkerStrip (y)
        && (onLoopStartHandle (*z, x, y) || onLoopEndHandle (*z, x, y) || sliceHandleAt (*z, x, y, false) >= 0))
        return;

    if (mode == panning)
    {
        processor->sampleEditorZoomSelection (shownProgram, shownZone);
        return;
    }

    if (mode != idle || n <= 0)
        return;

    const int channel = coordToChannelMode (y);
    const bool ctrl = e.mods.isCtrlDown(), shift = e.mods.isShiftDown();
    const int count = juce::jlimit (0, KESMO_ZONE::maxCues, z->num_cues);

    if (count == 0 || (ctrl && shift))
    {
        processor->sampleEditorSelectAll (shownProgram, shownZone, channel);
        return;
    }

    if (ctrl)
        return;

    // The slice region under the pointer: from the last slice at or before it to the next one.
    const int p = juce::jlimit (0, n, frameAt (*z, x));
    // With slices at 100 and 400 in 1000 frames, frame 50 selects 0 to 100, frame 250 selects 100
    // to 400 and frame 700 selects 400 to 1000. The search stops at the first slice beyond the
    // pointer, so it counts on the positions being in rising order.
    int start = 0, end = slicePosition (*z, 0);

    if (p >= end)
    {
        end = n;

        for (int k = 0; k < count; ++k)
        {
            if (slicePosition (*z, k) <= p)
                start = slicePosition (*z, k);
            else
            {
                end = slicePosition (*z, k);
                break;
            }
        }
    }

    processor->sampleEditorSelect (shownProgram,
                                   shownZone,
                                   juce::jlimit (0.0, 1.0, start / (double) n),
                                   juce::jlimit (0.0, 1.0, (end - start) / (double) n),
                                   channel);

    if (shift)
        processor->sampleEditorSelectAll (shownProgram, shownZone, channel);
}

void SampleEditorWaveView::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    if (getZone() == nullptr)
        return;

    // The pointer's place across the view as a fraction, handed to the zoom calls: x 200 in 800
    // pixels is 0.25. A view without width gives 0 instead of a division by zero.
    const double position = getWidth() > 0 ? (double) e.x / getWidth() : 0.0;
    const bool shift = e.mods.isShiftDown();

    auto zoom = [&] (bool in)
    {
        if (in)
            processor->sampleEditorZoomIn (shownProgram, shownZone, position);
        else
            processor->sampleEditorZoomOut (shownProgram, shownZone, position);
    };
    auto scroll = [&] (bool forward)
    {
        if (forward)
            processor->sampleEditorScrollForward (shownProgram, shownZone, wheel.isSmooth);
        else
            processor->sampleEditorScrollBackward (shownProgram, shownZone, wheel.isSmooth);
    };

    if (wheel.deltaX < 0.0f || wheel.deltaY > 0.0f)
    {
        // isReversed tells that the system has already flipped the deltas, so flipping the choice
        // again gives the same result for the same turn of the wheel under either setting.
        if (shift)
            zoom (! wheel.isReversed);
        else
            scroll (! wheel.isReversed);
    }

    if (wheel.deltaX > 0.0f || wheel.deltaY < 0.0f)
    {
        if (shift)
            zoom (wheel.isReversed);
        else
            scroll (wheel.isReversed);
    }
}

bool SampleEditorWaveView::keyPressed (const juce::KeyPress& key)
{
    // Returning false without a content component lets JUCE offer the key to the parent.
    return content != nullptr && content->keyPressed (key);
}

// JUCE calls this on presses and on releases without naming the key, so the keys are polled. The
// release matters for panning, which lasts as long as space is held. The first key found down is
// handled and ends the call, so a held arrow key comes before space.
bool SampleEditorWaveView::keyStateChanged (bool isKeyDown)
{
    if (getZone() != nullptr)
    {
        using KP = juce::KeyPress;
        const bool shift = juce::ModifierKeys::currentModifiers.isShiftDown();

        if (KP::isKeyCurrentlyDown (KP::leftKey))
        {
            processor->sampleEditorScrollForward (shownProgram, shownZone, shift);
            return true;
        }

        if (KP::isKeyCurrentlyDown (KP::rightKey))
        {
            processor->sampleEditorScrollBackward (shownProgram, shownZone, shift);
            return true;
        }

        if (KP::isKeyCurrentlyDown (KP::upKey))
        {
            processor->sampleEditorZoomIn (shownProgram, shownZone);
            return true;
        }

        if (KP::isKeyCurrentlyDown (KP::downKey))
        {
            processor->sampleEditorZoomOut (shownProgram, shownZone);
            return true;
        }

        if (KP::isKeyCurrentlyDown (KP::homeKey))
        {
            processor->sampleEditorScrollToStart (shownProgram, shownZone);
            return true;
        }

        if (KP::isKeyCurrentlyDown (KP::endKey))
        {
            processor->sampleEditorScrollToEnd (shownProgram, shownZone);
            return true;
        }

        const bool space = KP::isKeyCurrentlyDown (KP::spaceKey);

        // Panning starts from idle alone, so pressing space in the middle of a drag does not take
        // the gesture over.
        if (space && mode == idle)
        {
            mode = panning;
            setMouseCursor (juce::MouseCursor::DraggingHandCursor);
            return true;
        }

        if (! space && mode == panning)
        {
            mode = idle;
            setMouseCursor (juce::MouseCursor::NormalCursor);
            return true;
        }
    }

    // Keys not used here, and all keys while no zone is shown, go on to the content component.
    return content != nullptr && content->keyStateChanged (isKeyDown);
}

//==================================================================================================
void SampleEditorWaveView::startSliceDragOut (const KESMO_ZONE& z, const juce::MouseEvent& e)
{
    // Each export gets a file name not yet in use, so a file from an earlier drag that is still
    // being read is not overwritten.
    const auto file = juce::File::getSpecialLocation (juce::File::tempDirectory)
                          .getNonexistentChildFile ("Kesmo 2TempSlicesExport", ".mid", false);
    // A zone without a tick count is exported with 8.
    const int ticks = z.mp_num_ticks != 0 ? z.mp_num_ticks : 8;
    auto* zone = getZone();

    if (zone == nullptr
        || processor->exportMidiFileSlices (zone, file, ticks, (double) processor->getTempoBeatsPerMinute()).failed())
        return;

    // The path has to be in place before the drag starts, because
    // shouldDropFilesWhenDraggedExternally hands it out. The second list lasts longer and is what
    // the destructor cleans up. After a failed export neither is touched and no drag begins.
    dragFiles = juce::StringArray (file.getFullPathName());
    temporaryFiles.add (file.getFullPathName());

    if (auto* container = juce::DragAndDropContainer::findParentDragContainerFor (this))
        container->startDragging ("Slice Export to MIDI", this, juce::ScaledImage (dragImage, 1.0), false);

    lastMouseX = e.x;
    lastMouseY = e.y;
}

bool SampleEditorWaveView::shouldDropFilesWhenDraggedExternally (juce::StringArray& files, bool& canMoveFiles)
{
    KesmoDebug::logString ("Kesmo 2> WaveView: Drop files to an external window...");
    // The list is handed over once and emptied, so a further call returns false until another
    // export fills it. Letting the receiver move the file is allowed for in the destructor, which
    // checks that it still exists.
    files = dragFiles;
    dragFiles.clear();
    canMoveFiles = true;
    return ! files.isEmpty();
}
