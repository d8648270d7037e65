#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_extra/juce_gui_extra.h>
#include <dravo/dravo.h>

#include "KesmoDebug.h"
#include "KesmoHost.h"
#include "KesmoOptions.h"
#include "KesmoPlug.h"
#include "KesmoPrograms.h"
#include "KesmoScriptEngine.h"
#include "KesmoShared.h"
#include "KesmoUtils.h"
#include "KesmoVoice.h"

#include <array>
#include <atomic>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

class KesmoLookAndFeel;
class ActionBase;

//==================================================================================================
/** The trigger mode of a zone and of a voice: attack zones sound at note-on, release zones at
    note-off. */
namespace KesmoMidiTrigger
{
enum Modes
{
    attack = 0,
    release = 1
};
} // namespace KesmoMidiTrigger

/** A held note of the live MIDI state. */
struct KesmoHeldNote
{
    juce::uint8 key;
    juce::uint8 velocity;
};

/** Gives a JUCE array with a minimum size storage for exactly that many elements. JUCE grows storage
    past the size asked for and hands the surplus back (reallocating) at the first removal that finds
    it: that happens here, so that no removal on the audio thread reaches the allocator. */
template <typename Element, typename Lock, int minimumSize>
void reserveExactly (juce::Array<Element, Lock, minimumSize>& array)
{
    array.ensureStorageAllocated (minimumSize);
    array.add ({});
    array.removeLast();
}

/** The live MIDI state: written by the audio callback, the note logic and the pitch and modulation
    wheel parameters; read by the note logic and the block render. */
struct KesmoMidiManager
{
    KesmoMidiManager() { reserveExactly (heldNotes); }

    juce::uint8 key = 60;         ///< key of the latest note-on
    juce::uint8 velocity = 127;   ///< velocity of the latest note-on
    juce::uint8 previousKey = 60; ///< key of the note-on before the latest
    juce::uint8 previousVelocity = 127;
    juce::uint8 channelPressure = 0;
    juce::uint8 polyPressure = 0;      ///< latest polyphonic pressure, whatever its key
    juce::int16 pitchBend = 0;         ///< -8192 .. 8192, centre 0
    juce::uint8 controllers[128] = {}; ///< latest value of every controller; 1 is the modulation wheel
    /** Keys held down, in press order, each key at most once (a repeated note-on moves its key to the
        end). The minimum size keeps JUCE from shrinking the storage on removal, which would
        allocate on the audio thread. */
    juce::Array<KesmoHeldNote, juce::DummyCriticalSection, 128> heldNotes;
};

//==================================================================================================
/**
    The instrument's processor: created by the application shell through createPluginFilter, it owns
    every long-lived part of the instrument (the bank, the voices, the host, the script engine, the
    undo and command managers, the options and the look-and-feel) and renders every audio block.

    Construction, destruction, preparation, the timer, options, undo and message boxes run on the
    message thread; processBlock on the audio thread.
*/
class Kesmo : public juce::AudioProcessor, public juce::ChangeListener, public juce::Timer
{
public:
    static constexpr int numPrograms = 128;
    static constexpr int numVoices = 72;
    static constexpr int numGlobalParameters = 60;

    /** Titles of the message boxes for errors and confirmations. */
    static const juce::String errorTitle;   ///< "Orvane Kesmo 2 - Error"
    static const juce::String confirmTitle; ///< "Are You Sure ?"

    //==============================================================================================
    /** The change interface of the processor; every listener implements all eight. Most calls arrive
        at once on the thread that made the change (the audio thread included), some are posted to
        the message thread. */
    class Listener
    {
    public:
        virtual ~Listener() = default;

        virtual void pluginParameterChanged (int index, float value) = 0;
        virtual void pluginZoneParameterChanged (int program, int zone, int param, float value) = 0;
        virtual void pluginProgramOrZoneSelectionChanged (int program, int zone, bool fromMidi) = 0;
        virtual void pluginZoneAdded (int program, int zone) = 0;
        virtual void pluginZoneRemoved (int program, int zone) = 0;
        virtual void pluginZoneChanged (int program, int zone) = 0;
        virtual void pluginZoneMetadataChanged (int program, int zone) = 0;
        virtual void pluginOptionChanged() = 0;
    };

    //==============================================================================================
    Kesmo();
    ~Kesmo() override;

    /** The output buses: "Master Out" (stereo). */
    static BusesProperties configureBusesLayout();

    //==============================================================================================
    const juce::String getName() const override { return "Kesmo 2"; }
    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;

    using juce::AudioProcessor::processBlock;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;

    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    void reset() override;
    void setNonRealtime (bool) noexcept override {}

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }

    // Programs and state chunks (defined in KesmoFileIO.cpp, see "Program and bank storage").
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void getCurrentProgramStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    void setCurrentProgramStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    void changeListenerCallback (juce::ChangeBroadcaster* source) override;
    void timerCallback() override;

    //==============================================================================================
    /** Pauses (true) or resumes (false) the audio callback. Unlike JUCE's own flag, pauses nest:
        processing resumes only when every pause has been resumed. Waits for a block being rendered
        to finish. Hides juce::AudioProcessor::suspendProcessing so that every pause of the
        instrument is counted. */
    void suspendProcessing (bool shouldBeSuspended);

    /** The number of pauses in force. */
    int getSuspendDepth() const;

    /** Runs job (juce::Result (juce::ThreadWithProgressWindow*)) and returns its result: with an
        editor open, on the worker of a modal progress window titled `title` while the message
        thread keeps dispatching (call it on the message thread then); otherwise, or when there is
        no display, at once on this thread with a null window.

        A job is never killed. When its window stops being modal while it runs (a quit cancels
        every modal component) the worker is asked to stop and waited for, and the result is a
        failure: the job's own, or jobInterruptedMessage. A job that gives its result to its caller
        to put in place therefore changes nothing when it is stopped; jobs check
        isBackgroundJobStopping between their steps so that the wait stays short. */
    template <typename Job>
    juce::Result runInBackground (const juce::String& title, Job&& job);

    /** The failure of a background job that was stopped before its end. */
    static constexpr const char* jobInterruptedMessage = "The operation was interrupted before its end";

    /** True on the worker of a background job that has been asked to stop (see runInBackground);
        false on any other thread, a host's threads included, and for a job run without a window. */
    static bool isBackgroundJobStopping() noexcept;

    /** Marks the calling thread as the worker of a background job while it lives. */
    class ScopedBackgroundJob
    {
    public:
        ScopedBackgroundJob() noexcept;
        ~ScopedBackgroundJob() noexcept;

    private:
        bool wasMarked;
        JUCE_DECLARE_NON_COPYABLE (ScopedBackgroundJob)
    };

    //==============================================================================================
    juce::AudioFormatManager& getAudioFormatManager() noexcept { return formatManager; }
    juce::ApplicationCommandManager& getApplicationCommandManager() noexcept { return commandManager; }
    juce::UndoManager& getUndoManager() noexcept { return undoManager; }
    void commandStatusChanged();
    KesmoSharedResources& sharedResources() noexcept { return *sharedFonts; }
    KesmoLookAndFeel* getLookAndFeel() const noexcept { return lookAndFeel.get(); }
    void sendLookAndFeelChange();
    void initializeScriptingEngine();
    KesmoScriptEngine& getScriptEngine() noexcept { return scriptEngine; }
    KesmoHost& getHost() noexcept { return host; }

    int getCurrentZone() const noexcept { return currentZone; }
    /** Stores the zone index and tells the listeners at once when it differs from the current one. */
    void setCurrentZone (int zone);

    /** Raised by the engine when a note selected a zone; the timer announces the selection. */
    void markZoneSelectedByMidi() noexcept { zoneSelectedByMidi.store (true); }

    /** A MIDI program change on the audio thread: silences the voices and selects the program at
        once, like setCurrentProgram, but leaves the log line and the announcement to the timer, since
        both allocate. Does nothing for the current program or an index outside the bank. */
    void selectProgramFromMidi (int index) noexcept;

    //==============================================================================================
    // Sound engine
    //
    // The note operations, the channel-mode operations and the render run on the audio thread,
    // between and inside the sub-blocks of processBlock. midiAllSoundsOff, panic, playModeChanged and
    // rampAllVoices may be called from any thread: off the audio thread they wait for (or hand their
    // work to) the block being rendered, so they never change the voices under its feet. On a host's
    // audio thread between blocks (parameter changes) they never wait: the next block does the work.

    /** A note-on, velocity 1..127: every zone of the current program whose MIDI window holds the live
        state gets a voice (Poly), or takes over a sounding one (Mono, Legato). Keys above 119 play
        as 119. */
    void midiNoteOn (unsigned char key, unsigned char velocity);
    /** A note-off (the velocity is not used): releases the key's voices or glides back to the last
        held key, then starts the release zones of the released key. */
    void midiNoteOff (unsigned char key, unsigned char velocity);
    /** Starts voices for the zones of the current program that match the live MIDI state in the
        given mode; called by the note operations. */
    void triggerVoice (bool legato, KesmoMidiTrigger::Modes mode);
    /** A voice taken from the free pool, or null when it is empty. At or above the polyphony limit
        the oldest active voice goes into its 4 ms fast release first (it is not reused). */
    KesmoVoice* getFreeVoice();

    /** Controller 123: releases every voice not yet releasing; the held keys are forgotten. */
    void midiAllNotesOff();
    /** Controller 120, program changes, oversampling changes, reset and release: every voice goes
        into its fast release, bend, pressures and controllers go to 0 and the master effects lose
        their memory. Any thread. */
    void midiAllSoundsOff();
    /** Every voice stops at once, without a release, and goes back to the pool: for a write that frees
        zones, which a voice in its fast release would still read. Waits for a block being rendered;
        not on the audio thread. */
    void stopAllVoicesNow();
    /** Before a write that replaces the current program's zones: every voice goes into its fast
        release and, when any was sounding, the caller waits its length and two callbacks for them to
        fade. The caller then stops what still sounds with stopAllVoicesNow() under the pause that
        guards the write. Not on the audio thread. */
    void fadeOutAllVoices();
    /** Controller 121: the 128 controller values go to 0. */
    void midiResetAllControllers();
    /** The editor's panic command: logs and silences everything. Any thread. */
    void panic();
    /** Called whenever the play mode parameter is set: logs and silences everything. Any thread. */
    void playModeChanged();
    /** With false the number of voices on the active list; with true the number of voices whose
        amplitude envelope is in attack, decay, sustain or release, at most 64 (for display). */
    int getNumPlayingVoices (bool sounding) const;

    /** Prepares the engine for an output rate and block size at the current oversampling factor:
        work buffers, master effects, every voice (their time stretchers only while the bank holds a
        zone that stretches, their unison rings committed only while it can play unison). Allocates:
        call it before the audio starts or with processing paused. Blocks longer than
        maxEngineBlockSize are prepared for, and rendered in pieces of, that size. A rate outside
        minSampleRate..maxSampleRate, a block size below 1, or memory that cannot be had leave the
        engine unprepared (processBlock renders silence until a later preparation succeeds) and write
        one log line; the bank is not touched. Never throws. */
    void internalSampleRateChanged (double sampleRate, int samplesPerBlock);

    /** The longest block the engine renders at once: a host block beyond it plays in pieces. */
    static constexpr int maxEngineBlockSize = 4096;
    /** The output rates the engine plays at. */
    static constexpr double minSampleRate = 8000.0, maxSampleRate = 384000.0;

    /** Gives the prepared voices what the bank can now play: time stretchers once a zone of any
        program stretches, and unison rings whose memory is there once a zone of any program has
        unison on or a macro links to "Uni Enable". What is made stays until the next preparation.
        Runs by itself before the outermost pause of processing ends (loads, restores, edits and undo
        all pause), so that no block plays such a zone before. Off the audio thread; never throws. */
    void prepareVoiceMemoryForBank() noexcept;
    /** Makes the voices' time stretchers now, unless they are there or the engine is unprepared: for
        a change that is about to make a zone stretch without pausing processing (the sample
        editor's pitch mode switch). False, after a log line, when the memory cannot be had.
        Off the audio thread. */
    bool prepareTimeStretch() noexcept;
    /** Has the system provide the memory of the unison rings now, before unison is switched on. Off
        the audio thread (it does nothing on one: the rings work without it). */
    void prepareUnison() noexcept;
    /** Lets every active voice take up changed controller and zone values over 20 ms. Any thread. */
    void rampAllVoices();
    /** Master volume and pan into the gain pair of the render. */
    void updateGainPrecalc();
    /** The oversampling factor times the processor's sample rate. */
    double getInternalSampleRate() const;

    /** Renders one sub-block of numSamples output frames: the active voices into the given pairs
        and the effect sends, finished voices back to the pool, the master effects on the main pair,
        then the master gain on the main pair and on every auxiliary pair whose two pointers are
        set. The pairs are added to; numSamples must not exceed the prepared block size. Audio
        thread only. */
    void renderAudioBlock (KESMO_PROGRAM* program,
                           float* mainL,
                           float* mainR,
                           float* outAL,
                           float* outAR,
                           float* outBL,
                           float* outBR,
                           float* outCL,
                           float* outCR,
                           float* outDL,
                           float* outDR,
                           int numSamples,
                           int interpolation,
                           int oversampling);

    /** The block size, output rate and oversampling factor the engine was last prepared for (0 for
        the size and rate before the first preparation). */
    int getEngineBlockSize() const noexcept { return engineBlockSize; }
    double getEngineSampleRate() const noexcept { return engineSampleRate; }
    int getEngineOversampling() const noexcept { return engineOversampling; }

    KesmoMasterEffects masterEffects;

private:
    void allSoundsOffNow();
    /** Moves the voices whose amplitude envelope has ended from the active list back to the pool. */
    void recycleIdleVoices() noexcept;
    void rampActiveVoices() noexcept;
    void triggerZones (bool legato, KesmoMidiTrigger::Modes mode, int key, int velocity);
    void startVoice (KesmoVoice* voice,
                     bool onMonoList,
                     KESMO_PROGRAM* program,
                     int zoneIndex,
                     int key,
                     int velocity,
                     int previousKey,
                     int previousVelocity,
                     bool legato,
                     KesmoMidiTrigger::Modes mode);
    void selectZoneFromMidi (int zoneIndex) noexcept;
    /** True on a thread that renders this processor's blocks, while it is not inside one: where a
        plug-in host applies parameter changes just before a block. The message thread never counts
        (tests and some offline renders call processBlock there). */
    static bool isAudioThreadBetweenBlocks() noexcept;
    /** The work handed over by parameter changes that arrived on an audio thread between blocks:
        all sounds off and macro moves, done at the start of the next block. */
    void applyChangesFromAudioThread();
    /** Renders numSamples frames from `start` of the ten output pointers with the current program. */
    void renderSpan (float* const* outputs, int start, int numSamples, float* scratchRight);
    void applyMidiEvent (const juce::uint8* data, int numBytes);
    void mixPreview (juce::AudioBuffer<float>& buffer);

    int engineBlockSize = 0, engineOversampling = 1;
    double engineSampleRate = 0.0;

    /** What the bank can play that needs voice memory made in advance. */
    struct VoiceMemoryNeeds
    {
        bool stretch = false, unison = false;
    };

    VoiceMemoryNeeds findVoiceMemoryNeeds();
    /** True while a zone of any program plays through the time stretcher. */
    bool bankStretches() const noexcept;
    bool makeStretchers() noexcept;
    void releaseStretchers() noexcept;
    void commitUnisonRings() noexcept;
    /** True on a thread that renders audio, inside a block or between blocks. */
    static bool isOnAudioThread() noexcept;
    /** Reports an exception caught at the edge of a host call, in one log line (an audio thread
        leaves the line to the timer). Call it from the catch handler. */
    void hostCallFailed (const char* call) noexcept;
    // Held while the voices' stretchers and rings are made, swapped or committed (never on the audio
    // thread); the two flags say what the present preparation has.
    juce::CriticalSection voiceMemoryLock;
    bool stretchersMade = false, unisonRingsCommitted = false;
    // A host call that failed on an audio thread, for the timer to log.
    std::atomic<const char*> failedAudioThreadCall { nullptr };
    // The value a new processor reads back for each global parameter: the default a host shows and
    // resets to.
    std::array<float, numGlobalParameters> parameterDefaults {};
    std::atomic<bool> rampRequested { false };
    // Handed over by an audio thread between blocks (see isAudioThreadBetweenBlocks): it may neither
    // wait for the callback lock nor touch the voices and programs while a preparation or a load
    // has processing paused.
    std::atomic<bool> allSoundsOffRequested { false }, playModeChangeToLog { false };
    std::array<std::atomic<float>, KESMO_PROGRAM::numMacros> pendingMacroValues;
    // Held by the link editor while it changes a link array and by setMacroParameter while it walks
    // one (see the link editing functions).
    juce::CriticalSection macroLinkLock;
    /** Runs edit (RTLINK&) on the link of the row under the macro link lock; false without the link. */
    template <typename Edit>
    bool editMacroLink (int program, int macro, int row, Edit&& edit);

public:
    //==============================================================================================
    // Data directory: Documents/Orvane/Kesmo 2 and its children (computed, never created here).
    juce::File getApplicationDataDirectory();
    juce::File getApplicationBanksDirectory();
    juce::File getApplicationThemesDirectory();
    juce::File getApplicationSamplingOptionsDirectory();
    juce::File getApplicationSettingsFile();

    //==============================================================================================
    // Listeners
    void addKesmoListener (Listener* listener);
    /** After this returns the listener is not called any more, from any thread. */
    void removeKesmoListener (Listener* listener);
    void sendPluginStateChangedMessage();
    void sendZoneAddedMessage (int program, int zone);
    void sendZoneRemovedMessage (int program, int zone);
    void sendZoneChangedMessage (int program, int zone);
    void sendZoneMetadataChangedMessage (int program, int zone);

    //==============================================================================================
    // Undo front end
    /** Performs the action and returns its outcome. With undo on it opens a transaction with the
        given name and the undo manager keeps the action; with undo off the action is performed and
        deleted at once. */
    juce::Result performAction (ActionBase* action, const juce::String& transactionName);
    juce::String getUndoDescription() const;
    juce::String getRedoDescription() const;
    bool canUndo() const;
    bool canRedo() const;
    void undo();
    void redo();
    bool canRepeatLastAction() const;
    void repeatLastAction();

    //==============================================================================================
    // Zone commands (KesmoTool.cpp), each one undoable step on the message thread. A program index
    // outside 0..127 makes every one of them do nothing at all.

    /** Appends an empty zone named "Untitled " + its number and selects it. */
    void addZone (int program);
    /** Removes the zone (nothing when it does not exist) and the macro links to it. */
    void deleteZone (int program, int zone);
    /** Removes every zone and the macro links to zones; selects zone 0. */
    void deleteAllZones (int program);
    /** Appends a copy of the zone with its own sample data (a default zone when the zone does not
        exist) and selects it. */
    void duplicateZone (int program, int zone);
    /** Removes the zones of the set that exist and the macro links to them; selects zone 0. */
    void deleteMultipleZones (int program, const juce::SparseSet<int>& zones);
    /** Names the zones of the set that exist from the pattern (see
        ActionRenameZones::interpolateNameWithVars). */
    void renameZones (int program, const juce::SparseSet<int>& zones, const juce::String& pattern);

    /** Step the current zone through the current program's zones, wrapping at either end; nothing
        without zones or with no zone selected (a negative current zone). */
    void selectPreviousZone();
    void selectNextZone();

    //==============================================================================================
    // Sample editor commands (KesmoSampleEdit.cpp), message thread only. Each writes one log line
    // and runs one wave editor action as a named undo step (undo off: performed and forgotten). An
    // action whose preconditions fail records nothing. Drags and scrolls join the step they
    // continue: a command with a join set adds its action, without a log line, to the current
    // transaction when every action in it is of a class of the set. Offsets and lengths are
    // fractions of the wave; channel modes 0 "L+R", 1 "L", 2 "R".

    void sampleEditorZoomTo (int program, int zone, double offset, double length);
    void sampleEditorZoomIn (int program, int zone);
    /** position: the pointer's place as a fraction of the view's width, limited to 0..1. */
    void sampleEditorZoomIn (int program, int zone, double position);
    void sampleEditorZoomOut (int program, int zone);
    void sampleEditorZoomOut (int program, int zone, double position);
    void sampleEditorZoomOutFull (int program, int zone);
    void sampleEditorZoomSelection (int program, int zone);
    void sampleEditorViewChange (int program, int zone, double offset, double length);
    void sampleEditorScrollForward (int program, int zone, bool smooth);
    void sampleEditorScrollBackward (int program, int zone, bool smooth);
    void sampleEditorScrollToStart (int program, int zone);
    void sampleEditorScrollToEnd (int program, int zone);
    void sampleEditorEditCut (int program, int zone);
    /** Copies the selection to the sample clipboard; never an undo step. */
    void sampleEditorEditCopy (int program, int zone);
    void sampleEditorEditPaste (int program, int zone);
    void sampleEditorEditMixPaste (int program, int zone);
    void sampleEditorEditTrim (int program, int zone);
    void sampleEditorInsertSilence (int program, int zone, double seconds);
    void sampleEditorSelect (int program, int zone, double offset, double length, int channelMode);
    void sampleEditorSelectAll (int program, int zone, int channelMode);
    void sampleEditorSelectNone (int program, int zone);
    void sampleEditorMute (int program, int zone);
    void sampleEditorReverse (int program, int zone);
    void sampleEditorInvert (int program, int zone);
    void sampleEditorSwapChannels (int program, int zone);
    /** Only for an existing zone whose loop mode is Crossfade; otherwise not even logged. */
    void sampleEditorBurnCrossfade (int program, int zone);
    void sampleEditorTrimSilence (int program, int zone);
    void sampleEditorRemoveDC (int program, int zone);
    /** Converts the zone to the rate in Hz (see ActionResampleZone). */
    void sampleEditorResample (int program, int zone, double newSampleRate);
    /** shape 0..1, 0.5 linear. */
    void sampleEditorFadeIn (int program, int zone, double shape);
    void sampleEditorFadeOut (int program, int zone, double shape);
    void sampleEditorNormalize (int program, int zone);
    void sampleEditorSetLoopStart (int program, int zone, int sample);
    void sampleEditorSetLoopEnd (int program, int zone, int sample);
    void sampleEditorLoopSelection (int program, int zone);
    void sampleEditorSetSlicePosition (int program, int zone, int slice, int sample);
    void sampleEditorInsertSliceAt (int program, int zone, int sample);
    void sampleEditorAddSliceAtSelection (int program, int zone);
    void sampleEditorRemoveSlice (int program, int zone, int slice);
    void sampleEditorRemoveSlicesFromSelection (int program, int zone);
    void sampleEditorAutoSlice (int program, int zone);
    /** sensitivity 0 (fewest onsets) .. 1 (most), limited to that; NaN does nothing. */
    void sampleEditorOnsetSlice (int program, int zone, float sensitivity);
    void sampleEditorRemoveAllSlices (int program, int zone);
    /** One zone per slice replaces the program's zones (see ActionSliceDestructivelyRenderSlices). */
    void sampleEditorDestructivelyRenderSlices (int program, int zone);

private:
    /** Runs a dragging or scrolling command's action: joins the current transaction when it holds
        actions that are all of the classes JoinSet lists, else logs and begins a new one. */
    template <typename... JoinSet>
    void performJoinable (ActionBase* action, const juce::String& transactionName, const juce::String& logText);

public:
    //==============================================================================================
    // Sample loading commands (KesmoTool.cpp), each an undoable step that returns the reader's
    // failure and leaves the program as it was when nothing could be read.

    /** Replaces the zone's wave with the file (frames startSample..endSample, -1 for the whole
        file), keeping every other field of the zone, as the step "load sample". */
    juce::Result loadSampleFromFile (int program, int zone, const juce::File& file, int startSample, int endSample);
    /** Appends one zone per readable file, with metadata, names the program after the first file
        and selects the last zone, as the step "load multiple samples"; with spread, every zone of
        the program gets its own key from startKey (-1: automatic). */
    juce::Result loadSamplesFromFiles (int program, const juce::Array<juce::File>& files, bool spread, int startKey);
    /** Appends the file as a new zone (with metadata unless withMetadata is 0) and selects it, as
        the step "append sample". */
    juce::Result appendSampleFromFile (int program, const juce::File& file, int withMetadata, int startSample);
    /** Appends one zone per readable file as the step "append samples" (none when nothing could be
        read); OK unless memory ran out, which leaves the program as it was. */
    juce::Result appendSamplesFromFiles (int program, const juce::Array<juce::File>& files, bool spread, int startKey);
    /** Replaces the zone's sample with the previous or next audio file of its folder in natural
        order, wrapping at either end. */
    juce::Result loadPreviousSampleSamePath (int program, int zone);
    juce::Result loadNextSampleSamePath (int program, int zone);

    //==============================================================================================
    // Loadable files, recent lists and library menus (KesmoTool.cpp). Message thread only.

    /** "*.ext" of every registered sample format, joined by ";". */
    juce::String getWildcardForSampleFormats();
    /** "*.zkp", then the patterns of the script engine's import formats. */
    juce::String getWildcardForProgramFormats();
    juce::String getWildcardForBankFormats();
    /** Sorts existing plain files into banks, programs and samples, each listed once; other paths
        are skipped. */
    void parseLoadableFiles (const juce::StringArray& paths,
                             juce::Array<juce::File>& banks,
                             juce::Array<juce::File>& programs,
                             juce::Array<juce::File>& samples);
    /** A child of the folder named after name + extension (made legal) that does not exist yet:
        name, name_1, name_2 ... */
    juce::File
    searchNonExistentFileInPath (const juce::File& folder, const juce::String& name, const juce::String& extension);
    /** The folder of the current zone's sample, else the application data folder. */
    juce::File getLastBrowsedDirectory();

    void addFileToRecentSampleFileList (const juce::File& file);
    void addFileToRecentProgramFileList (const juce::File& file);
    void addFileToLibraryProgramFileList (const juce::File& file);
    void addFileToRecentBankFileList (const juce::File& file);
    void addFileToRecentPluginFileList (const juce::File& file);
    void addFileToRecentEffectsList (const juce::File& file);
    juce::RecentlyOpenedFilesList& getRecentSampleFileList() noexcept { return recentSamples; }
    juce::RecentlyOpenedFilesList& getRecentProgramFileList() noexcept { return recentPrograms; }
    juce::RecentlyOpenedFilesList& getRecentBankFileList() noexcept { return recentBanks; }
    juce::RecentlyOpenedFilesList& getRecentPluginFileList() noexcept { return recentPlugins; }
    juce::RecentlyOpenedFilesList& getRecentEffectsList() noexcept { return recentEffects; }

    /** Every folder below the folder, at any depth, each entered once (links followed). */
    juce::Array<juce::File> getLibraryProgramFolderList (const juce::File& folder);
    /** Refills the library program files list with the folder's program library files, ascending;
        its maximum is the number of files in the folder. */
    juce::RecentlyOpenedFilesList& getLibraryProgramFileList (const juce::File& folder);
    juce::Array<juce::File> getSortedSampleFilesInDirectory (const juce::File& folder);
    juce::Array<juce::File> getSortedLibraryFilesInDirectory (const juce::File& folder);
    /** The folder tree as nested menus, one block of 1000 ids per folder from *nextId + 1000 (at
        most 1000 files per folder), folders first; *nextId advances by one block per folder. */
    juce::PopupMenu buildLibrarySampleMenu (const juce::File& folder, int* nextId);
    juce::PopupMenu buildLibraryProgramMenu (const juce::File& folder, int* nextId);

    //==============================================================================================
    // Exports (KesmoFileIO.cpp). Files are replaced only by complete ones; a failure leaves what was
    // there.

    /** Writes the zone as a PCM WAV of the bit depth (instances: juce::WavAudioFormat, 16 and 24),
        with its mapping, tuning, gain, loop and slices as sampler metadata when asked, and the
        Crossfade loop rendered in when asked. */
    template <typename Format, int BitsPerSample>
    juce::Result saveSample (KESMO_ZONE* zone, const juce::File& file, bool withMetadata, bool renderCrossfade);

    /** Writes one WAV per zone beside the SFZ file (never overwriting one) and the SFZ text naming
        them, as the background job "Exporting Program". */
    template <typename Format, int BitsPerSample>
    juce::Result exportProgramToSfz (int programIndex, const juce::File& sfzFile);

    /** Writes a MIDI file (format 1, 960 ticks per quarter) with one note per slice of the zone at
        the tempo, on the key that plays the slice. */
    juce::Result exportMidiFileSlices (KESMO_ZONE* zone, const juce::File& file, int numTicks, double bpm);

private:
    juce::Result loadNeighbourSampleSamePath (int program, int zone, int direction);
    juce::PopupMenu
    buildLibraryMenu (const juce::File& folder, int* nextId, bool samples, juce::Array<juce::File>& visitedFolders);

public:
    //==============================================================================================
    // Sample preview and hosted plug-in commands (KesmoTool.cpp). Message thread only.

    /** Plays the file through the output while it is browsed, read ahead on the preload thread and
        brought to the output rate, replacing any preview that plays. A file without a reader starts
        nothing (a preview that plays goes on). */
    void startSamplePrelistening (const juce::File& file);
    /** Stops the preview, if any. */
    void stopSamplePrelistening();

    bool hostHasPluginInstanceOpened() const noexcept;
    juce::AudioPluginInstance* hostGetPluginInstance() noexcept;
    /** The hosted instrument's name of its current program; empty without an instrument. */
    juce::String hostGetPluginCurrentPresetName();
    bool hostHasEffectInstanceOpened() const noexcept;
    juce::AudioPluginInstance* hostGetEffectInstance() noexcept;
    /** Loads the instrument and opens its editor; a failure is shown in a message box unless silent. */
    juce::Result hostLoadPluginFromFile (const juce::File& file, bool silent);
    /** Loads the effect and opens its editor; a failure is shown in a message box unless silent. */
    juce::Result hostLoadEffectFromFile (const juce::File& file, bool silent);
    /** Unloads the effect, then the instrument. */
    void hostPluginFree();
    void hostEffectFree();
    bool hostIsPluginEditorOpened() const;
    bool hostIsEffectEditorOpened() const;
    void hostOpenPluginEditor();
    void hostClosePluginEditor();
    void hostOpenEffectEditor();
    void hostCloseEffectEditor();
    /** Adds the hosted instrument's programs as items firstId, firstId + 1 ..., the current one
        ticked (a single program: one ticked item); nothing without an instrument. */
    void hostCreateProgramsPopupMenuItems (juce::PopupMenu& menu, int firstId);
    void hostSetPluginProgram (int index);

    //==============================================================================================
    // Bank and program commands (KesmoTool.cpp). Loads are undoable steps and leave the bank, the
    // current program and zone and the undo history as they were when they fail; saves replace their
    // target only by a complete file.

    /** Replaces the bank with a ".zkb" file (any letter case) as the step "load bank". */
    juce::Result loadBankFromFile (const juce::File& file);
    /** Writes the bank (without status) to the file, its extension made ".zkb". */
    juce::Result saveBankToFile (const juce::File& file, bool withSamples);
    /** Resets every program as the step "clear bank". */
    void clearBank();
    /** The program entries ("*.zkp", files and folders) of a bank folder, in listing order; none for
        a bank file. */
    juce::Array<juce::File> scanBankForPrograms (const juce::File& bank);
    juce::Array<juce::File> getCurrentBankPrograms();
    juce::RecentlyOpenedFilesList& getUserDefinedBankLocations() noexcept { return bankLocations; }

    /** Loads a ".zkp" file or folder into the slot, a ".zkb" file into the bank, any other file
        through the script importer, as the step "load program". */
    juce::Result loadProgramFromFile (int program, const juce::File& file);
    /** Writes the program as program 0 of a program file, its extension made ".zkp". */
    juce::Result saveProgramToFile (int program, const juce::File& file, bool withSamples);
    /** Resets the program as the step "clear program". */
    void clearProgram (int program);
    /** Renames the program (cut to 63 bytes of UTF-8) as the step "rename program"; nothing outside
        0..127. */
    void renameProgram (int program, const juce::String& name);
    /** Step the current program, wrapping at either end. */
    void selectPreviousProgram();
    void selectNextProgram();
    /** Moves `count` records from programs[sourceIndex] on into the bank from destinationIndex on,
        leaving the sources at defaults; logs and changes nothing when the ranges do not fit. */
    void copyProgramsFrom (KESMO_PROGRAM* programs, int sourceIndex, int destinationIndex, int count);
    /** Moves one record into a bank slot; nothing for a null record or a slot outside the bank. */
    void copyProgramFrom (KESMO_PROGRAM* program, int destinationIndex);
    /** The script importer's result, without undo step, log line or recent-list entry. */
    juce::Result importThirdPartyProgramFile (const juce::File& file);

    //==============================================================================================
    // The sample clipboard (KesmoTool.cpp): one block of audio shared by every program and zone,
    // never stored and never cleared by loads. Message thread only. A fill that cannot allocate
    // throws std::bad_alloc and leaves the clipboard as it was.

    /** True when a fill has completed and the clipboard holds at least one channel and one sample. */
    bool isClipboardFull() const noexcept;
    juce::AudioBuffer<float>& getClipboardDataBuffer() noexcept { return clipboardBuffer; }
    int getClipboardDataChannels() const noexcept { return clipboardBuffer.getNumChannels(); }
    int getClipboardDataSamples() const noexcept { return clipboardBuffer.getNumSamples(); }
    /** The samples of one channel for writing; null outside the clipboard's channels. */
    float* getClipboardDataPointer (int channel) noexcept;
    /** Empties the clipboard and releases its memory. */
    void clipboardReset();
    /** Fills the clipboard with `count` frames from frame `start` of the zone's audio: every channel
        for channel mode 0, else one channel (mode 2: the right channel of a stereo zone, the only
        channel of a mono one; other modes: the left). A null zone, a zone without sample data or a
        region outside its frames changes nothing. */
    void clipboardCreateFromSelection (const KESMO_ZONE* zone, int start, int count, int channelMode);
    /** Fills the clipboard with numChannels arrays of numSamples samples. Negative counts, a null
        array or a null channel change nothing. */
    void clipboardCreateFromSamples (const float* const* channels, int numChannels, int numSamples);
    /** Fills the clipboard with a copy of the buffer (a cleared buffer gives a cleared copy);
        given the clipboard's own buffer it only marks it full. */
    void clipboardCreateFromSampleBuffer (const juce::AudioBuffer<float>& buffer);

    // Modal message boxes in the instrument's look, attached to no component. Without a display
    // the message goes to the log and the box answers as if closed (0, false).
    void showMessageBox (juce::MessageBoxIconType icon, const juce::String& title, const juce::String& message);
    /** True when "Ok" was chosen. */
    bool showOkCancelBox (juce::MessageBoxIconType icon, const juce::String& title, const juce::String& message);
    /** 1 "Yes", 2 "No", 3 "Cancel", 0 when closed in another way. */
    int showYesNoCancelBox (juce::MessageBoxIconType icon, const juce::String& title, const juce::String& message);

    enum class MessageBoxButtons
    {
        ok,
        okCancel,
        yesNoCancel
    };
    /** The window the message boxes run (needs a display): the buttons in order with their return values and keys
        ("Ok" 1 / return, "Cancel" 2 or 3 / escape, "Yes" 1 / return, "No" 2). */
    std::unique_ptr<juce::AlertWindow> createMessageBoxWindow (juce::MessageBoxIconType icon,
                                                               const juce::String& title,
                                                               const juce::String& message,
                                                               MessageBoxButtons buttons);

    //==============================================================================================
    // Options (Settings.xml); setters run on the message thread.
    void initializeOptionsFromSavedSettings();
    void finalizeOptionsToSavedSettings();
    /** Reads the 8 macro controller numbers into the table. Safe on the audio thread: when the
        options are busy it keeps the numbers it has. */
    void initializationCCMacro();
    /** Asks for the macro controller numbers to be stored back and for a pending change of
        Settings.xml to be saved; the message thread's timer does both. Safe on the audio thread. */
    void saveCCMacro();
    /** Stores the macro controller numbers and saves Settings.xml when it has changed (message thread). */
    void storeCCMacroAndSave();
    juce::PropertiesFile* getPropertiesFile() const noexcept { return propertiesFile.get(); }
    /** The MIDI controller number of macro `index` (0..7). */
    int getMacroController (int index) const noexcept { return macroControllers[(size_t) index].load(); }
    juce::Array<juce::File> scanBankLocationsForBanks();

    bool isLoggingEnabled() const noexcept { return loggingEnabled; }
    void setLoggingEnabled (bool shouldBeEnabled);
    int getInterpolationMode() const noexcept { return interpolationMode.load(); }
    void setInterpolationMode (int mode);
    int getOversamplingFactor() const noexcept { return oversamplingFactor.load(); }
    void setOversamplingFactor (int requested);
    bool isMaxQualityWhenOfflineEnabled() const noexcept { return maxQualityOffline; }
    void setMaxQualityWhenOffline (bool shouldBeEnabled);
    bool isGlobalEditModeEnabled() const noexcept { return globalEditMode; }
    void setGlobalEditMode (bool shouldBeEnabled);
    bool isMorphEditModeEnabled() const noexcept { return morphEditMode; }
    void setMorphEditMode (bool shouldBeEnabled);
    bool isSelectZoneByMidiEnabled() const noexcept { return selectZoneByMidi.load(); }
    void setSelectZoneByMidi (bool shouldBeEnabled);
    bool isMidiThruEnabled() const noexcept { return midiThru.load(); }
    void setMidiThru (bool shouldBeEnabled);
    juce::String getGuiTheme() const { return guiTheme; }
    void setGuiTheme (const juce::String& name);
    /** The GUI scale in effect: the chosen one, unless the editor showed itself at a smaller one
        to fit the screen (setGuiScaleInEffect). */
    float getGuiScaleFactor() const noexcept { return guiScale; }
    /** Chooses the GUI scale: stored in the options and put in effect. */
    void setGuiScaleFactor (float factor);
    /** The GUI scale last chosen and stored, which a screen too small for it keeps from effect. */
    float getChosenGuiScaleFactor() const noexcept { return guiScaleChoice; }
    /** Puts a scale in effect without storing it, leaving the chosen one for a larger screen. */
    void setGuiScaleInEffect (float factor);
    juce::String getSampleEditorWindowState() const { return sampleEditorWindowState; }
    void setSampleEditorWindowState (const juce::String& state);
    int getSampleEditorListBoxWidth() const noexcept { return sampleEditorListBoxWidth; }
    void setSampleEditorListBoxWidth (int width);
    bool isOpenEditorInWindow() const noexcept { return openEditorInWindow; }
    void setOpenEditorInWindow (bool shouldBeEnabled);
    bool isUndoEnabled() const noexcept { return undoEnabled; }
    void setUndoEnabled (bool shouldBeEnabled);
    bool isSnapToZeroCrossingEnabled() const noexcept { return snapToZeroCrossing; }
    void setSnapToZeroCrossing (bool shouldBeEnabled);
    bool isPrelistenEnabled() const noexcept { return prelistenEnabled.load(); }
    void setPrelistenEnabled (bool shouldBeEnabled);
    float getPrelistenVolume() const noexcept { return prelistenGain.load(); }
    void setPrelistenVolume (float gain);
    int getPrelistenOutputBus() const noexcept { return prelistenBus.load(); }
    void setPrelistenOutputBus (int bus);
    bool saveSamplesWithChunks() const noexcept { return saveSamplesPlugin; }
    void setSaveSamplesWithChunks (bool shouldBeEnabled);
    bool saveSamplesWithPresets() const noexcept { return saveSamplesPreset; }
    void setSaveSamplesWithPresets (bool shouldBeEnabled);

    // Run-time-only view state (never stored).
    bool isSampleEditorOpened() const noexcept { return sampleEditorOpened; }
    void setSampleEditorOpened (bool isOpen);
    bool isVisibleEffectsPanel() const noexcept { return visibleEffectsPanel == 1; }
    void setIsVisibleEffectsPanel (bool isVisible) noexcept { visibleEffectsPanel = isVisible ? 1 : 0; }
    int getVisibleEnvelopePanel() const noexcept { return visibleEnvelopePanel; }
    /** Takes 0, 1 or 2 and ignores any other value. */
    void setVisibleEnvelopePanel (int panel) noexcept;

    //==============================================================================================
    // Parameters
    // 60 global parameters (by index, as the host sees them) and 137 zone parameters, every value a
    // float in 0..1; values outside it are limited to it. Setters run on the message thread, a host
    // thread or (through the MIDI routing and the macros) the audio thread; they neither allocate
    // nor block. Texts and text parsing run on the message thread. See KesmoParameters.cpp.

    int getNumParameters() override;
    /** The normalised value of a global parameter; 0 for an index without a value. */
    float getParameter (int index) override;
    /** Stores a global parameter, with its follow-ups (gains, ramps, play mode, macro links), and
        announces it to the listeners on this thread whatever the index. Index 33333 runs the
        self-check: at once on the message thread, else from the processor's next timer tick. */
    void setParameter (int index, float newValue) override;
    using juce::AudioProcessor::getParameterName;
    using juce::AudioProcessor::getParameterText;
    /** The parameter's name; a macro's is the name of that macro of the current program. */
    const juce::String getParameterName (int index) override;
    /** The display text of a global parameter; "-" outside 0..59. */
    const juce::String getParameterText (int index) override;
    float getParameterDefaultValue (int index) override;
    /** The value a global parameter has in a new program, and for those the program does not hold
        (volume, pan, polyphony, the wheels) on a first start: what a double-click on its control
        restores. 0 outside 0..59. */
    static float getParameterOfNewProgram (int index);
    /** Sets a global parameter from typed text through the host-notifying setter. False, with
        nothing changed, for an index outside 0..59 or a name or word that matches nothing. */
    bool setParameterFromText (int index, const juce::String& text);

    float getMasterVolume() const noexcept;
    float getMasterPan() const noexcept;
    /** The pitch bend as 0..1, centre 0.5. */
    float getMasterPitchbend() const noexcept;
    /** Controller 1 as 0..1. */
    float getMasterModWheel() const noexcept;
    float getTempoBeatsPerMinute() const noexcept;

    /** The audio callback's routing of a controller (value 0..127) to the parameters: a macro
        assigned to the controller, else modulation wheel (1), volume (7), stereo rotation (8) and
        pan (10). Returns false when no parameter takes the controller. Does not store the value. */
    bool routeMidiController (int controller, int value);
    /** The audio callback's routing of a pitch-bend message (0..16383, centre 8192). */
    void routeMidiPitchBend (int value);

    /** Sets macro `macro` (0..7) of the program and drives its links; stores and announces nothing
        else itself. While the link editor is changing links, an audio thread does not wait: it
        leaves the move of the current program's macro to the start of the next block. */
    void setMacroParameter (int program, int macro, float v);

    // Link editing, on the message thread. setMacroParameter may be walking the same link array on
    // the audio thread or a host's thread: every change is made under the macro link lock, which
    // those readers hold while they read the links (the audio thread only ever tries it), so no
    // reader sees an array half replaced or freed. Nothing is recorded for undo.

    /** Appends the link {all zones, zone parameter 0, min 0, max 1} to the macro. Returns its row, or
        -1 for a program or macro that does not exist, a macro already holding KESMO_MACRO::maxLinks
        links (more would not load again) or an array that cannot be allocated. */
    int addMacroLink (int program, int macro);
    /** Removes the link of the row, keeping the order of the others. False for a row outside the
        links or an array that cannot be allocated. */
    bool removeMacroLink (int program, int macro, int row);
    /** The link's zone: a zone index, or -1 (any negative value) for all zones. */
    bool setMacroLinkZone (int program, int macro, int row, int zone);
    /** The link's zone parameter; false, with nothing changed, outside 0..136. */
    bool setMacroLinkParameter (int program, int macro, int row, int parameter);
    /** The link's normalised value at macro value 0, limited to 0..1. */
    bool setMacroLinkMinValue (int program, int macro, int row, float v);
    /** The link's normalised value at macro value 1, limited to 0..1. */
    bool setMacroLinkMaxValue (int program, int macro, int row, float v);
    /** Stores the text, trimmed at both ends, as the macro's name: at most 63 bytes of UTF-8, cut at
        a character boundary. */
    void setMacroName (int program, int macro, const juce::String& text);

    static int getNumZoneParameters();
    /** "Reserved" for the gaps and outside 0..136. */
    static juce::String getZoneParameterName (int index);
    /** 0 for a null zone, the gaps and outside 0..136. */
    float getZoneParameter (const KESMO_ZONE* zone, int index) const;
    /** 0 when the zone does not exist. */
    float getZoneParameter (int program, int zone, int index);
    /** Stores the value into the one zone; neither ramps nor announces. Returns the index of the
        amount a destination change converted, else -1. */
    int setZoneParameter (KESMO_ZONE* zone, int index, float v);
    /** Sets the parameter on one zone of the program, or on all of them for a negative zone or (not
        from a macro) in global edit mode; ramps the voices and announces the parameter and a
        converted amount. */
    void setZoneParameter (int program, int zone, int index, float v, bool fromMacro = false);
    /** The value a zone parameter has in a new zone that modulates the destinations `like`
        modulates (so the amount of a bipolar destination sits at its centre): what a double-click on
        its control restores. A null `like` stands for a new zone itself. */
    float getZoneParameterOfNewZone (const KESMO_ZONE* like, int index);
    /** "-" for a null zone, the gaps and outside 0..136. */
    juce::String getZoneParameterText (const KESMO_ZONE* zone, int index) const;
    juce::String getZoneParameterText (int program, int zone, int index);
    /** Parses and stores into the one zone. False, with nothing changed, for "Uni Voices", for a
        name or word that matches nothing and outside 0..136. */
    bool setZoneParameterFromText (KESMO_ZONE* zone, int index, const juce::String& text);
    /** As the one-zone form on an existing zone of the program (global edit mode plays no part),
        then ramps and announces the value read back. */
    bool setZoneParameterFromText (int program, int zone, int index, const juce::String& text);

    /** The built-in self-check to its end on the calling thread (see KesmoUnitTesting.cpp). */
    void executeUnitTesting();

private:
    std::atomic<bool> unitTestingRequested { false };
    void requestUnitTesting();
    /** Runs a self-check requested from another thread; called by the timer. */
    void runRequestedUnitTesting();

public:
    //==============================================================================================
    // Program and bank storage (KesmoFileIO.cpp).
    //
    // Programs and banks are zip archives of program.xml / bank.xml and, with samples, one 16-bit
    // FLAC entry per zone. Operations that take a progress window run at once with it when one is
    // given (the caller is already inside a background job) and otherwise through runInBackground.
    // Loads read into temporary records and replace bank slots only once everything has been read,
    // with processing paused and the voices silenced; a failed load leaves the bank as it was.

    /** While set (a state restore), a zone whose external sample file cannot be read is kept with
        its path and without frames instead of failing the whole load: the shell stores the state
        again when it quits, so a failed restore would replace the user's bank with an empty one. */
    bool keepZonesWithMissingSamples = false;

    /** Moves a program that was read into bank slot programIndex (0..127), with processing paused;
        the sounding notes are silenced only when the slot is the current program. */
    void replaceProgramSlot (int programIndex, KESMO_PROGRAM& loaded);

    /** The program at the index, or null outside 0..127. */
    KESMO_PROGRAM* getProgramObject (int index);
    /** The current program, or null when the current index lies outside 0..127. */
    KESMO_PROGRAM* getCurrentProgramObject();

    /** Writes the program as a program file (entries named for programIndex). Fails when the stream
        refused bytes, when a sample cannot be encoded or when the archive would exceed what a zip
        file can hold. Without samples, zones without a sample file get one first (see
        serializeProgramWithExternalSamples); a zone whose file cannot be written is embedded. */
    juce::Result saveProgramToStream (KESMO_PROGRAM* program,
                                      int programIndex,
                                      std::unique_ptr<juce::OutputStream> stream,
                                      bool withSamples,
                                      juce::ThreadWithProgressWindow* progress);
    /** Writes the bank as a bank file, with the status element when asked; on the calling thread. */
    juce::Result saveBankToStream (std::unique_ptr<juce::OutputStream> stream,
                                   bool withStatus,
                                   bool withSamples,
                                   juce::ThreadWithProgressWindow* progress);
    /** Reads a program file into bank slot programIndex (0..127). */
    juce::Result loadProgramFromStream (int programIndex,
                                        std::unique_ptr<juce::InputStream> stream,
                                        juce::ThreadWithProgressWindow* progress);
    /** Reads a bank file on the calling thread and replaces the programs it holds. With withStatus
        (the state chunk) it also applies the status element and then selects the stored program and
        zone (program 0, zone 0 when the file has none), posted to the message thread when run with
        a window; without it the current program and zone stay. */
    juce::Result loadBankFromStream (std::unique_ptr<juce::InputStream> stream,
                                     bool withStatus,
                                     juce::ThreadWithProgressWindow* progress);

    /** A bank file read whole but not yet in the bank: the programs it holds by index, and its
        status element when one was asked for. */
    struct ReadBank
    {
        std::vector<std::unique_ptr<KESMO_PROGRAM>> programs;
        juce::ValueTree status;
    };

    /** The reading half of loadBankFromStream: fills `read` and leaves the bank as it is, so that
        the bank stays whole (and is what a state saved meanwhile holds) until the new one is
        complete. Safe on a background job's worker. */
    juce::Result readBankFromStream (std::unique_ptr<juce::InputStream> stream,
                                     bool withStatus,
                                     juce::ThreadWithProgressWindow* progress,
                                     ReadBank& read);
    /** The other half, on the message thread: puts the programs read into their slots (silencing
        the voices, with processing paused) and, with withStatus, applies the status and selects the
        stored program and zone, through a posted message when postSelection is set. */
    void installReadBank (ReadBank& read, bool withStatus, bool postSelection);
    /** Reads an unpacked program (a folder with program.xml and its FLAC files) into the slot;
        always through runInBackground. */
    juce::Result
    loadProgramFromFolder (int programIndex, const juce::File& folder, juce::ThreadWithProgressWindow* progress);
    /** Writes program.xml into the folder, zones without a sample file getting one there; always
        through runInBackground. */
    juce::Result
    saveProgramToFolder (int programIndex, const juce::File& folder, juce::ThreadWithProgressWindow* progress);

    /** The program element with its zones; adds a FLAC entry per zone with sample data. */
    juce::ValueTree serializeProgramWithSamples (KESMO_PROGRAM* program,
                                                 int programIndex,
                                                 juce::ZipFile::Builder& builder,
                                                 juce::ThreadWithProgressWindow* progress);
    /** The program element with its zones, after writing a FLAC file for each zone with sample
        data and no path: into folder, or Samples/<program name> in the data directory when it is
        empty, under a name of its own (an existing file is never replaced). The zone's path is set
        only once its file is complete; when a file cannot be written the zone keeps no path and
        outcome (when given) receives the failure "Cannot write sample file". */
    juce::ValueTree serializeProgramWithExternalSamples (KESMO_PROGRAM* program,
                                                         int programIndex,
                                                         const juce::String& folder,
                                                         juce::ThreadWithProgressWindow* progress,
                                                         juce::Result* outcome = nullptr);
    /** Adds "program.xml" (deflated at level 9) holding the element's text. */
    void storeProgramXml (const juce::ValueTree& program, juce::ZipFile::Builder& builder);

    /** The sample source of a program read: a stream of zone k's embedded sample, or null. */
    using ZoneStreamSource = std::function<std::unique_ptr<juce::InputStream> (int zoneIndex)>;

    /** Fills the record (which is cleared first) from a "program" element and its samples. The
        tree's "version" is brought to the current one. sampleBytesLeft, when given, is the sample
        memory the load may still allocate and is lowered by what it takes. */
    juce::Result deserializeProgram (KESMO_PROGRAM* program,
                                     juce::ValueTree tree,
                                     const ZoneStreamSource& zoneStream,
                                     juce::ThreadWithProgressWindow* progress,
                                     juce::int64* sampleBytesLeft = nullptr);
    /** The same from the text of a program.xml stream. */
    juce::Result deserializeProgram (KESMO_PROGRAM* program,
                                     std::unique_ptr<juce::InputStream> xmlStream,
                                     const ZoneStreamSource& zoneStream,
                                     juce::ThreadWithProgressWindow* progress,
                                     juce::int64* sampleBytesLeft = nullptr);

    /** Replaces the zone's wave with frames startSample..endSample (inclusive; negative: the first
        or last frame) of a sample file (WAV, AIFF, FLAC, Ogg Vorbis by extension), at most two
        channels, with the file's rate; with applyMetadata also its key, velocity, tuning, gain,
        loop and cue data, and notes from the file name. Only regular files are opened.
        sampleBytesLeft, when given, is the sample memory the load may still allocate (several
        loads sharing one budget) and is lowered by what it takes. */
    juce::Result loadSample (KESMO_ZONE* zone,
                             const juce::File& file,
                             bool applyMetadata,
                             int startSample,
                             int endSample,
                             juce::int64* sampleBytesLeft = nullptr);
    /** The same from a stream (taken over); fileName is the text for the file-name rule (empty:
        none). */
    juce::Result loadSample (KESMO_ZONE* zone,
                             std::unique_ptr<juce::InputStream> stream,
                             bool applyMetadata,
                             int startSample,
                             int endSample,
                             const juce::String& fileName,
                             juce::int64* sampleBytesLeft = nullptr);
    /** Replaces the zone's wave with a headerless file of signed 16-bit little-endian samples
        (interleaved when stereo); rate and metadata stay. */
    juce::Result loadSampleRaw (KESMO_ZONE* zone, const juce::File& file, bool stereo);

    /** A reader of a sample file for those who read it without importing it (the preview, the
        chooser's pane, the check of dropped files), opened with the checks and limits of sample
        import: a regular file whose header and format pass, its length cut to the frames its
        data can hold and its rate brought into 20..192000 Hz as import stores it. Null when no
        registered format reads the file (`refusal` ok) or when the checks refuse it (`refusal`
        holds import's failure text). */
    std::unique_ptr<juce::AudioFormatReader> openSampleFileForReading (const juce::File& file, juce::Result& refusal);

    //==============================================================================================
    // The instrument's state, in construction order. The engine, the commands and the pages work on
    // it directly.
    KESMO_PROGRAM programs[numPrograms];
    int currentProgram = 0, currentZone = 0;
    KesmoMidiManager midiManager;
    std::atomic<bool> zoneSelectedByMidi { false };
    std::atomic<bool> programSelectedByMidi { false };
    static constexpr float newMasterVolume = 1.0f, newMasterPan = 0.5f;
    static constexpr int newPolyphony = 64;
    float masterVolume = newMasterVolume, masterPan = newMasterPan;
    float masterGainLeft = 0.0f, masterGainRight = 0.0f;
    int polyphony = newPolyphony;
    int triggerSerial = 0;
    /** Output frames rendered by voices since the processor was made: voices that sound, and voices in
        the silent 80 ms tail after their end. Written only by the audio thread; the cost benchmark
        divides its instruction counts by them. */
    uint64_t soundingVoiceFrames = 0, tailVoiceFrames = 0;
    KesmoVoice voices[numVoices];
    // The minimum size keeps JUCE from shrinking the lists' storage on removal, which would allocate
    // on the audio thread.
    juce::Array<KesmoVoice*, juce::DummyCriticalSection, numVoices> freeVoices, activeVoices, monoVoices;
    juce::AudioBuffer<float> effectWorkBuffer, monoWorkBuffer;
    juce::HeapBlock<float, true> voiceScratch; // shared by the voices as they render, see KesmoVoiceBuffers
    juce::Array<float> parameterValues;
    juce::MidiKeyboardState keyboardState;
    float tempoBpm = 120.0f;
    juce::CriticalSection previewLock;
    juce::TimeSliceThread preloadThread { "__Kesmo 2PreloadThread__" };
    juce::AudioBuffer<float> previewBuffer;
    /** The file being previewed: read ahead by a juce::BufferingAudioSource, resampled to the output
        rate; null when nothing plays. */
    std::unique_ptr<juce::ResamplingAudioSource> previewSource;
    /** The read-ahead inside previewSource (null with it), for a caller that waits for it as a
        real-time callback would. */
    juce::BufferingAudioSource* previewReadAhead = nullptr;
    double previewFileRate = 0.0;

private:
    std::atomic<float> prelistenGain { 0.5f };
    std::atomic<bool> prelistenEnabled { false };
    std::atomic<int> prelistenBus { 0 };
    bool saveSamplesPlugin = true, saveSamplesPreset = false;

    KesmoHost host { this };
    KesmoScriptEngine scriptEngine { this };

public:
    Dravo::AsyncListenerList<Listener> listeners;
    KesmoUtils::MidiNoteParser noteParser;

private:
    bool clipboardHasAudio = false;
    juce::AudioBuffer<float> clipboardBuffer;

    juce::AudioFormatManager formatManager;
    juce::UndoManager undoManager { 30000, 30 };
    juce::ApplicationCommandManager commandManager;

    int visibleEffectsPanel = 0, visibleEnvelopePanel = 0;
    bool loggingEnabled = false;
    std::atomic<int> interpolationMode { 0 };
    std::atomic<int> oversamplingFactor { 1 };
    bool maxQualityOffline = false, globalEditMode = false, morphEditMode = false;
    std::atomic<bool> selectZoneByMidi { false }, midiThru { false };
    juce::String guiTheme;
    float guiScale = 1.0f;
    float guiScaleChoice = 1.0f;
    juce::String sampleEditorWindowState;
    int sampleEditorListBoxWidth = 400;
    bool openEditorInWindow = false, undoEnabled = true, snapToZeroCrossing = false;
    bool sampleEditorOpened = false;

    std::unique_ptr<KesmoSettingsFile> propertiesFile;
    juce::InterProcessLock settingsLock { "__Kesmo 2SettingsLock__" };

public:
    juce::RecentlyOpenedFilesList bankLocations;
    juce::Array<juce::File> bankFiles;
    juce::File currentBankFile;
    juce::RecentlyOpenedFilesList recentSamples, recentPrograms, libraryPrograms, recentBanks, recentPlugins,
        recentEffects;

private:
    std::array<std::atomic<int>, KesmoOptions::numMacroControllers> macroControllers;
    std::atomic<bool> macroStoreRequested { false };
    uint32_t macroSettingsRead = 0; // the settings' change count when the audio thread last read them

public:
    juce::String lastBrowsedDirectory;

private:
    juce::String dataDirectory;
    juce::SharedResourcePointer<KesmoSharedResources> sharedFonts;
    std::unique_ptr<KesmoLookAndFeel> lookAndFeel;

    int suspendDepth = 0; // guarded by the callback lock

    /** True when there is a display to show a window on. */
    static bool canShowWindows();
    int runMessageBox (juce::MessageBoxIconType icon,
                       const juce::String& title,
                       const juce::String& message,
                       MessageBoxButtons buttons);

    /** The processor's look-and-feel as a plain juce::LookAndFeel, for windows it opens. */
    juce::LookAndFeel* getLookAndFeelForWindows() const noexcept;

    /** Gives a window the processor opens its look-and-feel, and has the windows under it repaint
        what it covered once it closes. */
    void prepareOwnWindow (juce::Component& window) const;

    void setOptionValue (const juce::String& key, const juce::var& value);
    juce::RecentlyOpenedFilesList* fileList (int index) noexcept;
    void readFileLists();
    void writeFileLists();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Kesmo)
};

//==================================================================================================
/** Pauses the audio callback of the processor for the lifetime of the object. Pauses nest: the
    callback resumes when the outermost one ends. */
class KesmoScopedSuspendProcessing
{
public:
    explicit KesmoScopedSuspendProcessing (Kesmo* p) : processor (p) { processor->suspendProcessing (true); }
    ~KesmoScopedSuspendProcessing() { processor->suspendProcessing (false); }

private:
    Kesmo* processor;

    JUCE_DECLARE_NON_COPYABLE (KesmoScopedSuspendProcessing)
};

//==================================================================================================
/** The base of every undoable edit of the instrument. */
class ActionBase : public juce::UndoableAction
{
public:
    explicit ActionBase (Kesmo* processor) : owner (processor) {}

    /** Units counted against the undo history's limit: 10 for an action that keeps no sample data. */
    int getSizeInUnits() override { return 10; }

    /** A new copy of this action that applies the same edit again, or null when the action cannot
        be repeated. */
    virtual ActionBase* clone() const { return nullptr; }

    juce::Result result = juce::Result::ok();
    /** Where perform and undo store their outcome; a failure carries the user-facing message. */
    juce::Result* resultPtr = &result;
    Kesmo* owner;

private:
    JUCE_DECLARE_NON_COPYABLE (ActionBase)
};

//==================================================================================================
template <typename Job>
juce::Result Kesmo::runInBackground (const juce::String& title, Job&& job)
{
    using JobType = std::decay_t<Job>;
    auto* editor = getActiveEditor();

    // Without a display (an editor built by a headless host) no window can be shown.
    if (editor == nullptr || ! canShowWindows())
        return job (static_cast<juce::ThreadWithProgressWindow*> (nullptr));

    struct RunInBackground : public juce::ThreadWithProgressWindow
    {
        // A cancel time-out of -1: a window that stops being modal waits for its worker. With 0 JUCE
        // kills the thread at once, leaving a half-written file or a half-read bank behind.
        RunInBackground (const juce::String& windowTitle, juce::Component* centre, JobType&& j)
            : juce::ThreadWithProgressWindow (windowTitle, true, false, -1, {}, centre), job (std::move (j))
        {
        }

        void run() override
        {
            const ScopedBackgroundJob marked;

            // JUCE's thread swallows what run() throws: the result must not stay a success then.
            try
            {
                result = job (this);
            }
            catch (const std::bad_alloc&)
            {
                result = juce::Result::fail ("Not enough memory");
            }
        }

        // Declared in this order so that the result goes before the job. A job that never ran has
        // not succeeded.
        JobType job;
        juce::Result result = juce::Result::fail (Kesmo::jobInterruptedMessage);
    };

    RunInBackground window (title, editor, JobType (std::forward<Job> (job)));

    if (auto* alert = window.getAlertWindow())
        prepareOwnWindow (*alert);

    const bool ranToItsEnd = window.runThread();

    if (auto* e = getActiveEditor())
        e->toFront (true);

    if (! ranToItsEnd && window.result.wasOk())
        return juce::Result::fail (jobInterruptedMessage);

    return window.result;
}
