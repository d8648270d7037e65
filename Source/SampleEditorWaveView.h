#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

class Kesmo;
class KesmoEditor;
class SampleEditorContentComponent;
struct KESMO_ZONE;

//==================================================================================================
/**
    The wave of the zone shown by the sample editor: one lane per channel drawn as min/max columns,
    the selection, the tempo-sync grid, the loop and slice markers, the playheads of the voices that
    play the zone, a horizontal scroll bar over the visible part and a focus indicator.

    The view owns neither sample data nor view state: the visible part and the selection are fields
    of the zone, changed only through the processor's undoable view and selection operations, and
    the view redraws from them when the zone-changed notice arrives. The wave is rendered into an
    image from a per-column min/max cache whenever the zone, the view or the size changes; the
    overlays are drawn over that image at every paint.

    The mouse, the wheel and the keys select, zoom, pan and move the markers; Ctrl+Shift drags the
    zone's slices out of the program as a temporary MIDI file.

    Message thread only.
*/
class SampleEditorWaveView : public juce::Component,
                             public juce::AsyncUpdater,
                             public juce::Timer,
                             public juce::ScrollBar::Listener
{
public:
    /** Mouse modes. */
    enum Mode
    {
        idle = 0,
        drawingSelection = 1,
        movingSelection = 2,
        movingSelectionStart = 3,
        movingSelectionEnd = 4,
        movingLoopStart = 5,
        movingLoopEnd = 6,
        movingSlice = 7,
        sliceInsertionArmed = 8,
        panning = 9
    };

    SampleEditorWaveView (SampleEditorContentComponent* content, KesmoEditor* editor);
    ~SampleEditorWaveView() override;

    /** Shows that zone of that program; a program or zone that does not exist leaves the view
        zone-less. Starts the playhead timer. */
    void setZoneDisplay (int program, int zone);

    /** The zone's view or data changed: follows its view with the scroll bar and renders the wave
        again. */
    void updateDisplay();

    /** The zone's frames x view length / (width - 1); 1.0 without a zone or without width. */
    double getSamplesPerPixel() const;
    /** The x of a frame of the zone, in pixels from the left edge (not truncated). A view that
        shows no frames (no width, or a view length of 0 read from a file) counts one frame a pixel. */
    double sampleNumberToCoord (double sample) const;
    /** The frame at x pixels from the left edge (not truncated). */
    double coordToSampleNumber (double x) const;
    /** The channel mode of a selection started at y: 0 both, 1 left, 2 right (0 for a mono zone). */
    int coordToChannelMode (int y) const;
    /** The view height less the scroll bar. */
    int getInternalHeight() const;

    /** Hands an external drop the MIDI file of the last slice drag-out (see mouseDown). */
    bool shouldDropFilesWhenDraggedExternally (juce::StringArray& files, bool& canMoveFiles);

    /** The shown zone, resolved from the shown program and zone at each call (adding or removing a
        zone replaces the program's zone array); null when it does not exist. */
    KESMO_ZONE* getZone() const;
    int getShownProgram() const noexcept { return shownProgram; }
    int getShownZone() const noexcept { return shownZone; }
    int getMode() const noexcept { return mode; }
    juce::ScrollBar& getScrollBar() noexcept { return scrollBar; }
    const juce::AudioBuffer<float>& getMinimumCache() const noexcept { return minimumCache; }
    const juce::AudioBuffer<float>& getMaximumCache() const noexcept { return maximumCache; }
    const std::array<int, 72>& getPlayheads() const noexcept { return playheads; }
    /** Every temporary MIDI file made by a drag-out; deleted with the view. */
    const juce::StringArray& getTemporaryFiles() const noexcept { return temporaryFiles; }

    /** Brings the min/max cache up to date with the zone, the view and the width. */
    void updateMinMaxCache();
    /** True when the zone has frames and the view shows some of them: otherwise the view draws
        its background only. */
    bool showsFrames (const KESMO_ZONE&) const;
    /** Renders the wave (background, guide lines, selection and wave columns) from the cache. */
    void paintWave (juce::Graphics& g);
    /** The tempo-sync grid over the clip: at most one line a pixel column, so that the work
        follows the pixels drawn, not the zone's tick count. */
    void paintTempoGrid (juce::Graphics& g, const KESMO_ZONE&, int internalHeight);
    /** Replaces the wave image when the size changed and renders the wave into it. */
    void updateWaveCache();

    //==============================================================================================
    void mouseMove (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    void lookAndFeelChanged() override;
    void paint (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress&) override;
    bool keyStateChanged (bool isKeyDown) override;
    void focusGained (FocusChangeType) override;
    void focusLost (FocusChangeType) override;
    void resized() override;
    void timerCallback() override;
    void handleAsyncUpdate() override;
    void scrollBarMoved (juce::ScrollBar*, double newRangeStart) override;

private:
    /** The selection as whole frames: first frame and length, both clamped into the wave. */
    struct Span
    {
        bool exists = false;
        int first = 0, length = 0;
    };
    Span getSelectionSpan (const KESMO_ZONE& zone) const;
    int scrollBarHeight() const;
    juce::Colour colour (int colourId) const;

    // Interaction helpers (hit areas in pixels).
    bool inMarkerStrip (int y) const;
    bool onLoopStartHandle (const KESMO_ZONE&, int x, int y) const;
    bool onLoopEndHandle (const KESMO_ZONE&, int x, int y) const;
    int sliceHandleAt (const KESMO_ZONE&, int x, int y, bool lastFirst) const;
    struct Edges
    {
        bool exists = false;
        int sx = 0, ex = 0, tolerance = 0;
    };
    Edges getSelectionEdges (const KESMO_ZONE&) const;
    bool inSelectedBand (const KESMO_ZONE&, int y) const;
    static int slicePosition (const KESMO_ZONE&, int k);
    static bool wantsDragOut (const KESMO_ZONE&, const juce::ModifierKeys&);
    int frameAt (const KESMO_ZONE&, int x) const;
    int moveMarker (const KESMO_ZONE&, int position, int x) const;
    void startSliceDragOut (const KESMO_ZONE&, const juce::MouseEvent&);
    void scrollPastEdge (const KESMO_ZONE&, const juce::MouseEvent&);

    SampleEditorContentComponent* content;
    KesmoEditor* editor;
    Kesmo* processor;
    int shownProgram = -1, shownZone = -1;
    juce::ScrollBar scrollBar { false };
    int mode = idle;
    int newSelectionChannelMode = 0;
    int lastMouseX = -1, lastMouseY = -1;
    int draggedSlice = -1;
    int anchorSample = 0;
    juce::AudioBuffer<float> minimumCache, maximumCache;
    bool cacheDirty = true;
    std::array<int, 72> playheads;
    juce::Image waveImage;
    juce::Image dragImage { juce::Image::ARGB, 48, 48, true };
    juce::StringArray dragFiles;
    juce::StringArray temporaryFiles;

    JUCE_DECLARE_NON_COPYABLE (SampleEditorWaveView)
};
