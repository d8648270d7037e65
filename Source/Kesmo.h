#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_extra/juce_gui_extra.h>
#include <dravo/dravo.h>

#include "KesmoDebug.h"
#include "KesmoHost.h"
#include "KesmoOptions.h"
#include "KesmoPrograms.h"
#include "KesmoScriptEngine.h"
#include "KesmoShared.h"
#include "KesmoUtils.h"
#include "KesmoVoice.h"

#include <array>
#include <atomic>
#include <memory>

class KesmoLookAndFeel;
class ActionBase;

//==================================================================================================
/** A held note of the live MIDI state. */
struct KesmoHeldNote
{
    juce::uint8 key;
    juce::uint8 velocity;
};

/** The live MIDI state: written by the audio callback, the note logic and the pitch and modulation
    wheel parameters; read by the note logic and the block render. */
struct KesmoMidiManager
{
    KesmoMidiManager() { heldNotes.ensureStorageAllocated (128); }

    juce::uint8 key = 60;         ///< key of the latest note-on
    juce::uint8 velocity = 127;   ///< velocity of the latest note-on
    juce::uint8 previousKey = 60; ///< key of the note-on before the latest
    juce::uint8 previousVelocity = 127;
    juce::uint8 channelPressure = 0;
    juce::uint8 polyPressure = 0;      ///< latest polyphonic pressure, whatever its key
    juce::int16 pitchBend = 0;         ///< -8192 .. 8192, centre 0
    juce::uint8 controllers[128] = {}; ///< latest value of every controller; 1 is the modulation wheel
    juce::Array<KesmoHeldNote> heldNotes;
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

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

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
        no display, at once on this thread with a null window. */
    template <typename Job>
    juce::Result runInBackground (const juce::String& title, Job&& job);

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

    //==============================================================================================
    // Engine entry points used by the life cycle. Until the engine is built they prepare the voices
    // and the work buffers and silence nothing, since nothing plays.
    void midiAllSoundsOff();
    void internalSampleRateChanged (double sampleRate, int samplesPerBlock);
    void updateGainPrecalc();
    double getInternalSampleRate() const;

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
    float getGuiScaleFactor() const noexcept { return guiScale; }
    void setGuiScaleFactor (float factor);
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
    // The instrument's state, in construction order. The engine, the commands and the pages work on
    // it directly.
    KESMO_PROGRAM programs[numPrograms];
    int currentProgram = 0, currentZone = 0;
    KesmoMidiManager midiManager;
    std::atomic<bool> zoneSelectedByMidi { false };
    float masterVolume = 1.0f, masterPan = 0.5f;
    float masterGainLeft = 0.0f, masterGainRight = 0.0f;
    int polyphony = 64;
    int triggerSerial = 0;
    KesmoVoice voices[numVoices];
    juce::Array<KesmoVoice*> freeVoices, activeVoices, monoVoices;
    juce::AudioBuffer<float> effectWorkBuffer, monoWorkBuffer;
    juce::Array<float> parameterValues;
    juce::MidiKeyboardState keyboardState;
    float tempoBpm = 120.0f;
    juce::CriticalSection previewLock;
    juce::TimeSliceThread preloadThread { "__Kesmo 2PreloadThread__" };
    juce::AudioBuffer<float> previewBuffer;
    std::unique_ptr<juce::BufferingAudioSource> previewSource;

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
    bool clipboardHasAudio = false;
    juce::AudioBuffer<float> clipboardBuffer;

private:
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
    juce::String sampleEditorWindowState;
    int sampleEditorListBoxWidth = 400;
    bool openEditorInWindow = false, undoEnabled = true, snapToZeroCrossing = false;
    bool sampleEditorOpened = false;

    std::unique_ptr<juce::PropertiesFile> propertiesFile;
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
        RunInBackground (const juce::String& windowTitle, juce::Component* centre, JobType&& j)
            : juce::ThreadWithProgressWindow (windowTitle, true, false, 0, {}, centre), job (std::move (j))
        {
        }

        void run() override { result = job (this); }

        // Declared in this order so that the result goes before the job.
        JobType job;
        juce::Result result = juce::Result::ok();
    };

    RunInBackground window (title, editor, JobType (std::forward<Job> (job)));

    if (auto* alert = window.getAlertWindow())
        alert->setLookAndFeel (getLookAndFeelForWindows());

    window.runThread();

    if (auto* e = getActiveEditor())
        e->toFront (true);

    return window.result;
}
