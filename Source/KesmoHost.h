#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "KesmoHalfBandDecimator.h"
#include "KesmoHostOptions.h"

#include <atomic>
#include <memory>

class Kesmo;
class KesmoHost;

//==================================================================================================
/** How the sampling render reports its progress and learns that it must stop. */
class KesmoHostSamplingProgressDirector
{
public:
    virtual ~KesmoHostSamplingProgressDirector() = default;

    /** The share of the run done, 0 to 1. */
    virtual void setSamplingProgress (double progress) = 0;
    /** True when the render must stop as soon as it can. */
    virtual bool shouldExit() = 0;
};

//==================================================================================================
/**
    The host's own play head. It passes on only the tempo and the time signature of the last
    position the processor's play head gave (120 beats per minute and 4/4 until then): the sampling
    render learns the host tempo from it.

    The audio thread stores positions and never waits for a reader: when a reader is copying the
    position at that moment, that block's position is skipped. Readers on any thread get a
    consistent copy.
*/
class KesmoAudioPlayHead : public juce::AudioPlayHead
{
public:
    explicit KesmoAudioPlayHead (KesmoHost* host);
    ~KesmoAudioPlayHead() override;

    /** Always present: the tempo and the time signature when the stored position has them, every
        other value zero and the transport stopped. */
    juce::Optional<PositionInfo> getPosition() const override;

    /** Stores a whole position (every value and which are present). Never waits: audio thread. */
    void storePosition (const PositionInfo& newPosition) noexcept;

    /** Replaces the position, waiting for the audio thread's copy if needed (message thread). */
    void setPosition (const PositionInfo& newPosition) noexcept;

    /** A consistent copy of the stored position as it was received. */
    PositionInfo getStoredPosition() const noexcept;

private:
    KesmoHost* host;
    PositionInfo position;
    mutable juce::SpinLock positionLock;

    JUCE_DECLARE_NON_COPYABLE (KesmoAudioPlayHead)
};

//==================================================================================================
/**
    The window that shows a hosted plug-in's editor: "Orvane Kesmo 2 - " + the plug-in's name, always
    on top, centred at the editor's size. Its close button closes it through the host, which deletes
    it (and the editor it owns); the plug-in goes on playing.
*/
class KesmoHostPluginWindow : public juce::DocumentWindow
{
public:
    KesmoHostPluginWindow (KesmoHost* host,
                           juce::AudioProcessorEditor* editor,
                           const juce::String& pluginName,
                           bool isInstrument);
    ~KesmoHostPluginWindow() override;

    void visibilityChanged() override;
    void closeButtonPressed() override;

private:
    KesmoHost* host;
    juce::Component::SafePointer<juce::AudioProcessorEditor> editor;
    bool isInstrument;

    JUCE_DECLARE_NON_COPYABLE (KesmoHostPluginWindow)
};

//==================================================================================================
/**
    The plug-in host of the processor: one slot for an instrument plug-in and one for an effect
    plug-in (VST 2.x shared objects or VST3 bundles), their editor windows, and the real-time part
    that lets the hosted instrument, through the hosted effect, replace the processor's output.

    Loading, clearing, program selection and editor handling run on the message thread. The audio
    thread only try-locks the slots and skips what is busy. Wherever both slot locks are held they
    are taken instrument first, then effect.
*/
class KesmoHost
{
public:
    /** The most audio channels a hosted plug-in may use: the width of the host buffer. */
    static constexpr int maxChannels = 128;
    static constexpr int numDecimators = 16;

    //==============================================================================================
    /** One slot: a plug-in instance, its state flags and its editor window. */
    class PluginData
    {
    public:
        explicit PluginData (bool isInstrumentSlot) : isInstrument (isInstrumentSlot) {}
        ~PluginData();

        /** Scans the file and instantiates its first plug-in type; on success the slot's previous
            plug-in is released and the new one installed and prepared. A refusal leaves the slot as
            it was; the result carries the message for the user. A shared object that is cut off
            (the file, or a VST3 bundle's binary) is refused as invalid before anything loads it. */
        juce::Result loadFromFile (const juce::File& file, KesmoHost& host);

        /** Releases and deletes the window and the instance, with log lines; nothing when empty. */
        void clear();

        /** Opens the plug-in's editor in a new window (replacing an open one); logs a failure. */
        void openEditor (KesmoHost& host, const juce::String& defaultTitle);

        /** Releases a prepared instance, then sets it up and prepares it at the rate and block size. */
        void prepareToPlay (double sampleRate, int blockSize);
        /** Releases a prepared instance. */
        void releaseResources();

        /** After a sampling run: releases the instance, removes its play head and prepares it again
            at the rate and block size, with log lines. The caller holds both slot locks; the flags
            stay as they are. Nothing for an empty slot. Message thread. */
        void resetStateAfterFreeze (double sampleRate, int blockSize);

        /** An instance that is prepared and active: what the audio callback runs. */
        bool readyToProcess() const noexcept { return instance != nullptr && prepared && active; }

        /** Guards instance, prepared and active. The audio callback only try-locks it. */
        juce::CriticalSection lock;
        const bool isInstrument;
        bool prepared = false;
        bool active = false;
        std::unique_ptr<juce::AudioPluginInstance> instance;
        std::unique_ptr<KesmoHostPluginWindow> window;

    private:
        JUCE_DECLARE_NON_COPYABLE (PluginData)
    };

    //==============================================================================================
    explicit KesmoHost (Kesmo* owner);
    /** Clears the instrument slot (with its log lines) and releases the effect without any. */
    ~KesmoHost();

    /** Loads a plug-in file into the instrument slot; on success it joins the recent plug-in files. */
    juce::Result pluginLoadFromFile (const juce::File& file);
    /** Loads a plug-in file into the effect slot; on success it joins the recent effect files. */
    juce::Result effectLoadFromFile (const juce::File& file);
    void pluginFree();
    void effectFree();

    /** The slots' instances (null when empty). No lock: message thread. */
    juce::AudioPluginInstance* getPlugin() const noexcept { return instrument.instance.get(); }
    juce::AudioPluginInstance* getEffect() const noexcept { return effect.instance.get(); }

    /** True when the slot has an instance and a visible editor window. */
    bool isPluginWindowOpen() const;
    bool isEffectWindowOpen() const;
    void pluginOpenEditor();
    void effectOpenEditor();
    void pluginCloseEditor();
    void effectCloseEditor();

    /** Selects a program of the hosted instrument; an index outside its programs does nothing. */
    void setCurrentProgram (int index);

    //==============================================================================================
    /** Sizes the host buffer for the block size and prepares both slots (message thread). */
    void prepareToPlay (double sampleRate, int blockSize);
    /** Releases the prepared instances (message thread). */
    void releaseResources();

    /** The audio callback's part: when the instrument slot is free and ready, the hosted instrument
        (then the hosted effect, when its slot is free and ready) renders this callback's MIDI and
        its output replaces the buffer's channels. Never allocates or waits. */
    void
    processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, juce::AudioPlayHead* processorPlayHead);

    /** When on, the hosted plug-ins process their prepared block size in every callback. */
    void setStaticProcessingBuffers (bool shouldBeEnabled) noexcept { staticProcessingBuffers.store (shouldBeEnabled); }
    bool isStaticProcessingBuffersEnabled() const noexcept { return staticProcessingBuffers.load(); }

    KesmoAudioPlayHead& getPlayHead() noexcept { return *playHead; }

    //==============================================================================================
    // Sampling: the hosted instrument plays every cell of a key and velocity grid, and each note
    // becomes a looped, normalised zone of a program of the bank.

    /** What a run of the options would render, as the render and the estimate both see it. */
    struct SamplingPlan
    {
        /** Empty when the options can be rendered, else the reason for the dialog. */
        juce::String invalidText;
        int velocityIncrement = 0;
        int zonesPerPreset = 0;
        int noteLength = 0; ///< zone samples (44100 per second), a multiple of 512
        int tailLength = 0;
        int zoneLength = 0;

        bool isValid() const noexcept { return invalidText.isEmpty(); }
    };

    /** Checks the options and works out the grid and the lengths; tempo is the render's tempo in
        beats per minute (0 or less, or not finite, when there is none). No step is divided by before
        it is known to be positive. */
    static SamplingPlan planSampling (const KesmoHostOptions& options, double tempo);

    /** The tempo a run would use: syncTempo when the options are "Free", else the host's. 0 when
        there is none. */
    double getSamplingTempo (const KesmoHostOptions& options) const;

    /** The text of the sampling dialog: why the options cannot be rendered, or the memory the run
        takes. valid says which. Message thread. */
    juce::String getEstimatedMemoryString (const KesmoHostOptions& options, bool& valid) const;

    /** Samples the hosted instrument with the options, in a modal progress window (on the calling
        thread without a display), then unloads the plug-ins or puts them back into live use.
        Message thread. */
    void generatePreset (const KesmoHostOptions& options);

    /** How a render ended. */
    enum class SamplingOutcome
    {
        rendered,    ///< every preset was done and at least one program was written
        nothingDone, ///< no instrument, invalid options, or no preset inside the bank
        stopped      ///< cancelled or failed: the current preset's program was left as it was
    };

    /** The render itself (the worker of generatePreset's window). Prepares and releases the plug-ins
        through the message thread, which must be dispatching or be this thread. */
    SamplingOutcome generatePresetInternal (KesmoHostSamplingProgressDirector* director,
                                            const KesmoHostOptions& options);

    /** One render block: the instrument, then the effect when loaded and withEffect is set, then
        2:1 decimation of channels 0 .. numChannels - 1 when oversampling. */
    void generateBufferInternal (
        juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, int numChannels, bool oversampling, bool withEffect);

    /** The base rate and block size of a render (doubled with oversampling). */
    static double getFreezeSampleRate() noexcept { return 44100.0; }
    static int getFreezeBlockSize() noexcept { return 512; }

    /** The host buffer's channel count and capacity in samples (0 before the first sizing). */
    int getHostBufferChannels() const noexcept { return hostBuffer.getNumChannels(); }
    int getHostBufferCapacity() const noexcept { return hostCapacity; }

    //==============================================================================================
    /** Decimates channel c of the buffer 2:1 in place with decimator c: the N / 2 outputs go to the
        start of the channel, the rest is left as it was. Nothing for a channel without a decimator
        (16 and up) or outside the buffer. */
    void downsampleChannel (juce::AudioBuffer<float>& buffer, int channel);
    /** downsampleChannel for channels 0 .. numChannels - 1. */
    void downsampleBuffer (juce::AudioBuffer<float>& buffer, int numChannels);
    /** Clears the state of decimator c (nothing outside 0..15). */
    void resetDecimator (int channel) noexcept;

    /** The rate and block size that loads use: the processor's rate, the block size both slots were
        last prepared at by prepareToPlay, or the shell's 44100 Hz and 512 before the first
        preparation. So every load prepares its plug-in at the size of the other slot. */
    double getCurrentSampleRate() const;
    int getCurrentBlockSize() const;

    /** The room, in bytes, of every MIDI buffer handed to a hosted plug-in: the events of one call
        beyond it are dropped (in the audio callback). It holds at most 2340 events (of one byte). */
    static constexpr int pluginMidiCapacity = 16384;

    Kesmo* const owner;
    juce::KnownPluginList knownPluginList;
    juce::AudioPluginFormatManager formatManager;
    PluginData instrument { true };
    PluginData effect { false };

private:
    void sizeHostBuffer (int blockSize);
    /** Runs the instrument (and the effect, when not null) over `count` samples from `start` of the
        callback, in blocks of `length`. */
    void processChunk (juce::AudioBuffer<float>& buffer,
                       juce::MidiBuffer& midi,
                       juce::AudioPluginInstance* fx,
                       int start,
                       int count,
                       int length);

    std::unique_ptr<KesmoAudioPlayHead> playHead;
    juce::AudioBuffer<float> hostBuffer { 1, 1 };
    int hostCapacity = 0;
    /** The block size prepareToPlay last prepared both slots at (0 before). */
    int preparedBlockSize = 0;
    /** The MIDI the plug-ins get in the audio callback: never the callback's own buffer, whose
        storage JUCE's VST 2.x hosting would swap for its own. */
    juce::MidiBuffer pluginMidi;
    HalfBandDecimator decimators[numDecimators];
    std::atomic<bool> staticProcessingBuffers { false };

    JUCE_DECLARE_NON_COPYABLE (KesmoHost)
};

//==================================================================================================
/**
    The modal window of a sampling run: its worker renders with a copy of the options, the bar
    follows the progress, and a stop request of the window stops the render.
*/
class KesmoHostSamplingProgressWindow : public juce::ThreadWithProgressWindow, public KesmoHostSamplingProgressDirector
{
public:
    KesmoHostSamplingProgressWindow (KesmoHost* host, const KesmoHostOptions& options);
    ~KesmoHostSamplingProgressWindow() override;

    void run() override;
    void threadComplete (bool userPressedCancel) override;
    void setSamplingProgress (double progress) override;
    bool shouldExit() override;

    /** What the worker's render gave (stopped until it has run). */
    KesmoHost::SamplingOutcome getOutcome() const noexcept { return outcome.load(); }

private:
    KesmoHost* host;
    KesmoHostOptions options;
    std::atomic<KesmoHost::SamplingOutcome> outcome { KesmoHost::SamplingOutcome::stopped };

    JUCE_DECLARE_NON_COPYABLE (KesmoHostSamplingProgressWindow)
};
