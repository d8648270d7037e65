#pragma once

#include "Kesmo.h"
#include "KesmoTool.h"

#include <cstdint>

/*
    The wave editor's undoable actions: view, selection, loop points and slices of one zone.

    Every action names its zone by program and zone index only and fetches both again in each
    perform and undo; when either is missing it changes nothing and returns false. The view actions
    touch only the two view fields and run without pausing the audio; every other action holds the
    audio pause for its whole perform and undo and tells the listeners before the pause ends.
*/

//==================================================================================================
/** The base of the wave editor's actions: the program and zone they work on. */
class ActionGeneric : public ActionBase
{
public:
    ActionGeneric (Kesmo* processor, int programIndex, int zoneIndex);

    int program;
    int zone;

protected:
    /** The zone named by the indices as it is now, or null when the program or zone is missing. */
    KESMO_ZONE* fetchZone() const;

private:
    JUCE_DECLARE_NON_COPYABLE (ActionGeneric)
};

//==================================================================================================
// View actions: view_offset and view_length as fractions of the wave. A change keeps the length
// between one sample and the whole wave and the offset between 0 and 1 - length; a zone without
// samples has no view to change.

/** The base of the view actions that save offset and length. */
class ActionViewSaved : public ActionGeneric
{
public:
    using ActionGeneric::ActionGeneric;

    bool undo() override;

    double savedOffset = 0.0;
    double savedLength = 1.0;

protected:
    /** Limits the target length and the offset computed from the limited length, and writes them
        unless the view stays as it is. */
    template <typename OffsetFromLength>
    bool applyTarget (KESMO_ZONE& z, double targetLength, OffsetFromLength offsetFromLength);
    bool writeView (KESMO_ZONE& z, double offset, double length);
};

/** Shows a given part of the wave. */
class ActionViewChange : public ActionViewSaved
{
public:
    ActionViewChange (Kesmo* processor, int programIndex, int zoneIndex, double newOffset, double newLength);

    bool perform() override;

    double newOffset;
    double newLength;
};

/** The same as a view change, under the name the zoom commands use. */
class ActionZoomTo : public ActionViewChange
{
public:
    using ActionViewChange::ActionViewChange;
};

/** Halves the shown length around the selection start, or around the view centre. */
class ActionZoomIn : public ActionViewSaved
{
public:
    using ActionViewSaved::ActionViewSaved;
    bool perform() override;
};

/** Doubles the shown length around the selection centre, or around the view centre. */
class ActionZoomOut : public ActionViewSaved
{
public:
    using ActionViewSaved::ActionViewSaved;
    bool perform() override;
};

/** Shows the whole wave. */
class ActionZoomOutFull : public ActionViewSaved
{
public:
    using ActionViewSaved::ActionViewSaved;
    bool perform() override;
};

/** Shows the selection. */
class ActionZoomSelection : public ActionViewSaved
{
public:
    using ActionViewSaved::ActionViewSaved;
    bool perform() override;
};

/** Halves the shown length keeping the sample under the pointer in place; position is the
    pointer's place as a fraction of the view's width. */
class ActionZoomInAtPosition : public ActionViewSaved
{
public:
    ActionZoomInAtPosition (Kesmo* processor, int programIndex, int zoneIndex, double pointerPosition);
    bool perform() override;

    double position;
};

/** Doubles the shown length keeping the sample under the pointer in place. */
class ActionZoomOutAtPosition : public ActionViewSaved
{
public:
    ActionZoomOutAtPosition (Kesmo* processor, int programIndex, int zoneIndex, double pointerPosition);
    bool perform() override;

    double position;
};

/** The base of the view actions that move the offset only. */
class ActionViewOffsetOnly : public ActionGeneric
{
public:
    using ActionGeneric::ActionGeneric;

    bool undo() override;

    double savedOffset = 0.0;

protected:
    bool writeOffset (KESMO_ZONE& z, double offset);
};

/** Scrolls towards the end by 1/32 of the shown length, or 1/128 when smooth. */
class ActionViewForward : public ActionViewOffsetOnly
{
public:
    ActionViewForward (Kesmo* processor, int programIndex, int zoneIndex, bool smoothScroll);
    bool perform() override;

    bool smooth;
};

/** Scrolls towards the start by 1/32 of the shown length, or 1/128 when smooth. */
class ActionViewBackward : public ActionViewOffsetOnly
{
public:
    ActionViewBackward (Kesmo* processor, int programIndex, int zoneIndex, bool smoothScroll);
    bool perform() override;

    bool smooth;
};

/** Shows the start of the wave at the current length. */
class ActionScrollToStart : public ActionViewOffsetOnly
{
public:
    using ActionViewOffsetOnly::ActionViewOffsetOnly;
    bool perform() override;
};

/** Shows the end of the wave at the current length. */
class ActionScrollToEnd : public ActionViewOffsetOnly
{
public:
    using ActionViewOffsetOnly::ActionViewOffsetOnly;
    bool perform() override;
};

//==================================================================================================
/** Sets the selection (fractions of the wave, each limited to 0..1 on its own) and its channel mode
    (0 "L+R", 1 "L", 2 "R"). Select all and select none are this action with 0, 1 and 0, 0. */
class ActionEditSelect : public ActionGeneric
{
public:
    ActionEditSelect (Kesmo* processor, int programIndex, int zoneIndex, double offset, double length, int mode);

    bool perform() override;
    bool undo() override;

    double savedOffset = 0.0;
    double savedLength = 0.0;
    int savedMode = 0;
    double newOffset;
    double newLength;
    int newMode;
};

//==================================================================================================
/** Writes loop points through the zone's setters and exchanges them when the end lies below the
    start, so that both lie in the wave and in order. */
void writeLoopPoints (KESMO_ZONE& zone, std::int64_t start, std::int64_t end);

/** The base of the loop actions: the saved loop, and its undo. */
class ActionLoopSaved : public ActionGeneric
{
public:
    using ActionGeneric::ActionGeneric;

    bool undo() override;

    int savedStart = 0;
    int savedEnd = 0;
    int savedMode = 0;

protected:
    /** Saves the loop, turns a one-shot zone into a forward loop and writes the points. */
    void setLoop (KESMO_ZONE& z, std::int64_t start, std::int64_t end);
};

/** Moves the loop start to a sample; a zone without a loop gets a forward loop. */
class ActionSetLoopStart : public ActionLoopSaved
{
public:
    ActionSetLoopStart (Kesmo* processor, int programIndex, int zoneIndex, int sample);
    bool perform() override;

    int requestedStart;
};

/** Moves the loop end to a sample; a zone without a loop gets a forward loop. */
class ActionSetLoopEnd : public ActionLoopSaved
{
public:
    ActionSetLoopEnd (Kesmo* processor, int programIndex, int zoneIndex, int sample);
    bool perform() override;

    int requestedEnd;
};

/** Loops the selection; needs a selection of at least one sample. */
class ActionLoopSelection : public ActionLoopSaved
{
public:
    using ActionLoopSaved::ActionLoopSaved;
    bool perform() override;

    int selectionStart = 0;
    int selectionLength = 0;
    int selectionMode = 0;
};

//==================================================================================================
/** The base of the slice actions: saves the slices, key cents and loop mode before the change and
    puts them back on undo. Positions written lie in 0..num_samples, never more than 128 slices. */
class ActionGenericSlice : public ActionGeneric
{
public:
    using ActionGeneric::ActionGeneric;

    /** Pauses the audio, checks the precondition, saves the slice state, changes the slices and
        notifies. */
    bool perform() override;
    bool undo() override;

    int savedPositions[KESMO_ZONE::maxCues] = {};
    int savedCount = 0;
    int savedKeyCents = 0;
    int savedLoopMode = 0;

    /** A key cents of 0 becomes 100, as suits a zone with at most one slice. */
    static void applyFewSlicesRule (KESMO_ZONE& z);
    /** The position limited to 0..num_samples. */
    static int limitPosition (const KESMO_ZONE& z, std::int64_t position);
    /** Removes the slice at index (in 0..num_cues - 1), moving the later ones down. */
    static void removeSlice (KESMO_ZONE& z, int index);
    /** Inserts a slice at p in ascending order; a full list loses its last slice. */
    static void insertSlice (KESMO_ZONE& z, std::int64_t p);

protected:
    /** Whether the action can be applied to the zone; false leaves everything as it is. */
    virtual bool canApply (const KESMO_ZONE&) { return true; }
    /** Changes the slices of the zone; called inside the audio pause after the state was saved. */
    virtual void apply (KESMO_ZONE& z) = 0;
};

/** Moves one slice to a sample, without re-sorting. */
class ActionSliceSetPosition : public ActionGenericSlice
{
public:
    ActionSliceSetPosition (Kesmo* processor, int programIndex, int zoneIndex, int sliceIndex, int sample);

    int index;
    int sample;

protected:
    bool canApply (const KESMO_ZONE& z) override;
    void apply (KESMO_ZONE& z) override;
};

/** Inserts a slice at a sample. */
class ActionSliceInsertAt : public ActionGenericSlice
{
public:
    ActionSliceInsertAt (Kesmo* processor, int programIndex, int zoneIndex, int sample);

    int sample;

protected:
    void apply (KESMO_ZONE& z) override;
};

/** Inserts a slice at the selection start; needs a selection. */
class ActionSliceInsertAtSelection : public ActionGenericSlice
{
public:
    using ActionGenericSlice::ActionGenericSlice;

protected:
    bool canApply (const KESMO_ZONE& z) override;
    void apply (KESMO_ZONE& z) override;
};

/** Removes one slice. */
class ActionSliceRemove : public ActionGenericSlice
{
public:
    ActionSliceRemove (Kesmo* processor, int programIndex, int zoneIndex, int sliceIndex);

    int index;

protected:
    bool canApply (const KESMO_ZONE& z) override;
    void apply (KESMO_ZONE& z) override;
};

/** Removes the slices that start on a sample of the selection; needs a selection. */
class ActionSliceRemoveFromSelection : public ActionGenericSlice
{
public:
    using ActionGenericSlice::ActionGenericSlice;

protected:
    bool canApply (const KESMO_ZONE& z) override;
    void apply (KESMO_ZONE& z) override;
};

/** Removes every slice. */
class ActionSliceRemoveAll : public ActionGenericSlice
{
public:
    using ActionGenericSlice::ActionGenericSlice;

protected:
    void apply (KESMO_ZONE& z) override;
};

/** Cuts the wave into mp_num_ticks equal slices. */
class ActionSliceFixed : public ActionGenericSlice
{
public:
    using ActionGenericSlice::ActionGenericSlice;

protected:
    void apply (KESMO_ZONE& z) override;
};

//==================================================================================================
/**
    The base of the wave edits: takes the region from the selection (the whole wave without one),
    backs it up, lets the subclass rewrite it in place and notifies; undo writes the backup back.
    Channel mode 0 edits every channel, 1 the left, 2 the right (the only channel of a mono zone).
*/
class ActionWaveChange : public ActionGeneric
{
public:
    ActionWaveChange (Kesmo* processor, int programIndex, int zoneIndex);

    bool perform() override;
    bool undo() override;
    /** The backup's units plus 10. */
    int getSizeInUnits() override;

    /** Called by undo after the samples are back. */
    virtual void extraUndo (KESMO_ZONE&) {}
    /** Rewrites the region; by default processWave on every backed-up channel. */
    virtual void processWaves (KESMO_ZONE& z, int numChannels);
    /** Rewrites count samples of one channel in place. */
    virtual void processWave (float*, int) const {}

    juce::AudioBuffer<float> backup { 1, 1 };
    int selectionStart = 0;
    int selectionLength = 0;
    int channelMode = 0;

protected:
    /** The region the edit works on; false when there is none. */
    virtual bool takeRegion (const KESMO_ZONE& z);
    /** Reports that the edit cannot have the memory it needs ("Not enough memory to " + what); it
        has changed nothing. Returns false, for perform to return. */
    bool notEnoughMemory (const juce::String& what);
    /** The zone channel behind backup channel c. */
    int zoneChannel (const KESMO_ZONE& z, int c) const;
    /** The number of channels the channel mode takes from the zone. */
    int regionChannels (const KESMO_ZONE& z) const;
};

class ActionMute : public ActionWaveChange
{
public:
    using ActionWaveChange::ActionWaveChange;
    void processWave (float* x, int n) const override;
};

class ActionReverse : public ActionWaveChange
{
public:
    using ActionWaveChange::ActionWaveChange;
    void processWave (float* x, int n) const override;
};

class ActionInvert : public ActionWaveChange
{
public:
    using ActionWaveChange::ActionWaveChange;
    void processWave (float* x, int n) const override;
};

/** Scales each channel to a peak of 1; silence stays silent. */
class ActionNormalize : public ActionWaveChange
{
public:
    using ActionWaveChange::ActionWaveChange;
    void processWave (float* x, int n) const override;
};

class ActionRemoveDC : public ActionWaveChange
{
public:
    using ActionWaveChange::ActionWaveChange;
    void processWave (float* x, int n) const override;
};

/** A curved fade from silence: shape 0.5 is linear, lower starts slowly, higher rises fast. */
class ActionFadeIn : public ActionWaveChange
{
public:
    ActionFadeIn (Kesmo* processor, int programIndex, int zoneIndex, double fadeShape);
    bool perform() override;
    void processWave (float* x, int n) const override;
    ActionBase* clone() const override;

    double shape;
};

/** A curved fade to silence: the fade in of the same shape run backwards. */
class ActionFadeOut : public ActionWaveChange
{
public:
    ActionFadeOut (Kesmo* processor, int programIndex, int zoneIndex, double fadeShape);
    bool perform() override;
    void processWave (float* x, int n) const override;
    ActionBase* clone() const override;

    double shape;
};

/** Exchanges the channels of a stereo region; anything else is a recorded no-op. */
class ActionSwapChannels : public ActionWaveChange
{
public:
    using ActionWaveChange::ActionWaveChange;
    void processWaves (KESMO_ZONE& z, int numChannels) override;
};

/** Writes a Crossfade loop's fade into the wave and makes the loop a forward loop after the fade. */
class ActionBurnCrosssfade : public ActionWaveChange
{
public:
    using ActionWaveChange::ActionWaveChange;
    void processWaves (KESMO_ZONE& z, int numChannels) override;
    void extraUndo (KESMO_ZONE& z) override;

    int savedLoopStart = 0;
    bool burnt = false;

protected:
    bool takeRegion (const KESMO_ZONE& z) override;
};

//==================================================================================================
/** The view, selection, loop points and slices of a zone, kept by the edits that change the
    wave's length. */
struct KesmoEditorState
{
    double viewOffset = 0.0;
    double viewLength = 1.0;
    double selectOffset = 0.0;
    double selectLength = 0.0;
    int selectMode = 0;
    int loopStart = 0;
    int loopEnd = 0;
    int cuePositions[KESMO_ZONE::maxCues] = {};
    int cueCount = 0;

    void save (const KESMO_ZONE& z);
    void restore (KESMO_ZONE& z) const;
};

/** The clipboard as it was before an edit filled it. */
struct KesmoSavedClipboard
{
    bool hadClipboard = false;
    juce::AudioBuffer<float> previous;

    void save (Kesmo& k);
    void restore (Kesmo& k) const;
    int getUnits() const;
};

/** Copies the selection to the clipboard. Never recorded; its undo gives the clipboard back. */
class ActionEditCopy : public ActionWaveChange
{
public:
    using ActionWaveChange::ActionWaveChange;
    bool perform() override;
    bool undo() override;
    int getSizeInUnits() override;

    KesmoSavedClipboard clipboard;
};

/** Moves the selection to the clipboard. */
class ActionEditCut : public ActionWaveChange
{
public:
    using ActionWaveChange::ActionWaveChange;
    bool perform() override;
    bool undo() override;
    int getSizeInUnits() override;

    KesmoEditorState state;
    KesmoSavedClipboard clipboard;
};

/** Replaces the selection (the whole wave without one) by the clipboard. */
class ActionEditPaste : public ActionWaveChange
{
public:
    using ActionWaveChange::ActionWaveChange;
    bool perform() override;
    bool undo() override;

    KesmoEditorState state;
};

/** Adds the clipboard at half level over the selection (the whole wave without one). */
class ActionEditMixPaste : public ActionWaveChange
{
public:
    using ActionWaveChange::ActionWaveChange;
    bool perform() override;
    bool undo() override;
};

/** Keeps only the selection. */
class ActionEditTrim : public ActionWaveChange
{
public:
    using ActionWaveChange::ActionWaveChange;
    bool perform() override;
    bool undo() override;

    KesmoEditorState state;

protected:
    /** Keeps frames start .. start + length - 1; the editor state is saved first. A select mode of
        0 or more replaces the zone's. */
    bool trimTo (KESMO_ZONE& z, int start, int length, int newSelectMode);
};

/** Trims the quiet start and end of the wave (quiet: below 10/65536 on every channel). */
class ActionTrimSilence : public ActionEditTrim
{
public:
    using ActionEditTrim::ActionEditTrim;
    bool perform() override;

    static constexpr float threshold = 10.0f / 65536.0f;
};

/** Inserts seconds of silence at the selection start and selects it. */
class ActionInsertSilence : public ActionWaveChange
{
public:
    ActionInsertSilence (Kesmo* processor, int programIndex, int zoneIndex, double silenceSeconds);
    bool perform() override;
    bool undo() override;

    KesmoEditorState state;
    double seconds;
    int insertedFrames = 0;
};

//==================================================================================================
/** Places the zone's slices at the attacks found in its wave by the spectral onset detector, each
    refined by a detector at half the block size and moved to the next zero crossing. */
class ActionSliceOnset : public ActionGenericSlice
{
public:
    /** Block size in samples, times in seconds. */
    ActionSliceOnset (Kesmo* processor,
                      int programIndex,
                      int zoneIndex,
                      int blockSize,
                      float medianTime,
                      float relaxTime,
                      float threshold,
                      float minimumGap);

    /** The settings for a sensitivity from 0 (fewest onsets) to 1 (most). */
    static ActionSliceOnset* forSensitivity (Kesmo* processor, int programIndex, int zoneIndex, double sensitivity);

    int blockSize;
    float medianTime;
    float relaxTime;
    float threshold;
    float minimumGap;

    static constexpr int maxOnsets = KESMO_ZONE::maxCues;

protected:
    void apply (KESMO_ZONE& z) override;
};

//==================================================================================================
/**
    Turns a sliced zone into a program of zones, one per slice: each holds only its slice's frames
    and answers one key, chromatically from the zone's root key or on white keys with cue_white.
    Frames before the first slice are dropped, and so are the program's other zones and the macro
    links to them; the program's name, play mode, effects and macros stay. The whole program as it
    was lives in the action until the undo puts it back.
*/
class ActionSliceDestructivelyRenderSlices : public ActionGenericSlice
{
public:
    using ActionGenericSlice::ActionGenericSlice;

    /** False when the program or zone is missing, the zone has no frames or fewer than 2 slices. */
    bool perform() override;
    /** Puts the program of before the render back and selects the zone that was current. */
    bool undo() override;
    /** 10 plus the units of every zone of the saved program, zone by zone. */
    int getSizeInUnits() override;

    /** The key of slice k: root + k, or with white keys root + 12 x (k / 7) + 0, 2, 4, 5, 7, 9, 11. */
    static int keyForSlice (int rootKey, int slice, bool whiteKeys);

    KESMO_PROGRAM savedProgram;
    int savedCurrentZone = 0;

protected:
    void apply (KESMO_ZONE&) override {}
};

//==================================================================================================
/**
    Converts a zone's wave to a new sample rate (rounded to an integer, ties to even), so that it
    holds the same sound in N x q + 1 frames, q being the new rate over the old, and plays at the
    same pitch. Loop points and slices move with their audio (scaled by q, kept in the new wave);
    view and selection, being fractions, stay. zoneCopy keeps the whole zone for the undo.
*/
class ActionResampleZone : public ActionGenericZone
{
public:
    ActionResampleZone (Kesmo* processor, int programIndex, int zoneIndex, double newRate);

    /** False when the program or zone is missing, the zone has no frames, the rounded rate equals
        the zone's, either rate is not a positive finite number or the result would not fit a zone. */
    bool perform() override;
    bool undo() override;

    double newSampleRate;

    /** Reads a zone's frames from the start, one or two channels, silence past the end. */
    class ZoneAudioSource : public juce::AudioSource
    {
    public:
        explicit ZoneAudioSource (const KESMO_ZONE* source) : zone (source) {}

        void prepareToPlay (int, double) override { position = 0; }
        void releaseResources() override {}
        void getNextAudioBlock (const juce::AudioSourceChannelInfo& info) override;

        const KESMO_ZONE* zone;
        int position = 0;
    };

    /** The frame count a conversion by q gives to a wave of n frames: n x q rounded, plus one. */
    static juce::int64 convertedLength (int n, double q);
};
