#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "KesmoHalfBandDecimator.h"

#include <atomic>
#include <memory>

class Kesmo;
class KesmoHost;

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
    plug-in (VST3 bundles), their editor windows, and the real-time part that lets the hosted
    instrument, through the hosted effect, replace the processor's output.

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
            it was; the result carries the message for the user. */
        juce::Result loadFromFile (const juce::File& file, KesmoHost& host);

        /** Releases and deletes the window and the instance, with log lines; nothing when empty. */
        void clear();

        /** Opens the plug-in's editor in a new window (replacing an open one); logs a failure. */
        void openEditor (KesmoHost& host, const juce::String& defaultTitle);

        /** Releases a prepared instance, then sets it up and prepares it at the rate and block size. */
        void prepareToPlay (double sampleRate, int blockSize);
        /** Releases a prepared instance. */
        void releaseResources();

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

    /** The rate and block size that loads use: the processor's, or the shell's 44100 Hz and 512
        before the first preparation. */
    double getCurrentSampleRate() const;
    int getCurrentBlockSize() const;

    Kesmo* const owner;
    juce::KnownPluginList knownPluginList;
    juce::AudioPluginFormatManager formatManager;
    PluginData instrument { true };
    PluginData effect { false };

private:
    void sizeHostBuffer (int blockSize);
    /** Runs the instrument (and the effect) over `count` samples from `start` of the callback. */
    void processChunk (juce::AudioBuffer<float>& buffer,
                       juce::MidiBuffer& midi,
                       juce::AudioPlayHead* processorPlayHead,
                       int start,
                       int count,
                       int length,
                       bool wholeCallback);

    std::unique_ptr<KesmoAudioPlayHead> playHead;
    juce::AudioBuffer<float> hostBuffer { 1, 1 };
    int hostCapacity = 0;
    static constexpr int chunkMidiCapacity = 16384;
    juce::MidiBuffer chunkMidi;
    HalfBandDecimator decimators[numDecimators];
    std::atomic<bool> staticProcessingBuffers { false };

    JUCE_DECLARE_NON_COPYABLE (KesmoHost)
};
