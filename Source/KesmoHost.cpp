#include "KesmoHost.h"

#include "Kesmo.h"
#include "KesmoDebug.h"

#include <utility>

namespace
{
void logLine (const juce::String& text)
{
    KesmoDebug::logString ("Kesmo 2> " + text);
}

bool canShowWindows()
{
    return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr;
}
} // namespace

//==================================================================================================
KesmoAudioPlayHead::KesmoAudioPlayHead (KesmoHost* h) : host (h)
{
    position.setBpm (120.0);
    position.setTimeSignature (juce::AudioPlayHead::TimeSignature { 4, 4 });
}

KesmoAudioPlayHead::~KesmoAudioPlayHead() = default;

juce::Optional<juce::AudioPlayHead::PositionInfo> KesmoAudioPlayHead::getPosition() const
{
    const auto stored = getStoredPosition();

    PositionInfo result;
    result.setBpm (stored.getBpm());
    result.setTimeSignature (stored.getTimeSignature());
    return result;
}

void KesmoAudioPlayHead::storePosition (const PositionInfo& newPosition) noexcept
{
    const juce::SpinLock::ScopedTryLockType lock (positionLock);

    if (lock.isLocked())
        position = newPosition;
}

void KesmoAudioPlayHead::setPosition (const PositionInfo& newPosition) noexcept
{
    const juce::SpinLock::ScopedLockType lock (positionLock);
    position = newPosition;
}

juce::AudioPlayHead::PositionInfo KesmoAudioPlayHead::getStoredPosition() const noexcept
{
    const juce::SpinLock::ScopedLockType lock (positionLock);
    return position;
}

//==================================================================================================
KesmoHostPluginWindow::KesmoHostPluginWindow (KesmoHost* h,
                                              juce::AudioProcessorEditor* e,
                                              const juce::String& pluginName,
                                              bool instrumentSlot)
    : juce::DocumentWindow ("Orvane Kesmo 2 - " + pluginName,
                            juce::Colours::black,
                            juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton,
                            true),
      host (h),
      editor (e),
      isInstrument (instrumentSlot)
{
    auto& lookAndFeel = e->getLookAndFeel();
    setLookAndFeel (&lookAndFeel);
    setBackgroundColour (lookAndFeel.findColour (juce::ResizableWindow::backgroundColourId));
    setUsingNativeTitleBar (true);
    setAlwaysOnTop (true);
    centreWithSize (e->getWidth(), e->getHeight());
    setContentOwned (e, true);
    setVisible (true);
    toFront (true);
}

KesmoHostPluginWindow::~KesmoHostPluginWindow()
{
    // The editor goes with the content, before the window lets go of its look-and-feel.
    clearContentComponent();
    setLookAndFeel (nullptr);
}

void KesmoHostPluginWindow::visibilityChanged()
{
    juce::DocumentWindow::visibilityChanged();

    if (editor != nullptr)
        centreWithSize (editor->getWidth(), editor->getHeight());
}

void KesmoHostPluginWindow::closeButtonPressed()
{
    // Deletes this window: nothing of it may be touched afterwards.
    if (isInstrument)
        host->pluginCloseEditor();
    else
        host->effectCloseEditor();
}

//==================================================================================================
KesmoHost::PluginData::~PluginData()
{
    // The window (with the editor) always goes before the instance it shows.
    window.reset();
    instance.reset();
}

juce::Result KesmoHost::PluginData::loadFromFile (const juce::File& file, KesmoHost& host)
{
    logLine ("Host: Trying to load plugin from " + file.getFullPathName() + "...");

    juce::OwnedArray<juce::PluginDescription> types;
    host.knownPluginList.scanAndAddDragAndDroppedFiles (
        host.formatManager, juce::StringArray (file.getFullPathName()), types);

    if (types.isEmpty())
        return juce::Result::fail ("Selected plugin is invalid");

    const auto& description = *types.getFirst();
    const auto name = description.name;
    const double sampleRate = host.getCurrentSampleRate();
    const int blockSize = host.getCurrentBlockSize();

    juce::String error;
    auto created = host.formatManager.createPluginInstance (description, sampleRate, blockSize, error);

    if (error.isNotEmpty())
    {
        logLine ("Host: Plugin " + name + " had error while instantiating...");
        return juce::Result::fail (error);
    }

    if (created == nullptr)
    {
        logLine ("Host: Plugin " + name + " cannot be instantiated...");
        return juce::Result::fail ("Cannot instantiate the plugin for an unknown reason");
    }

    const auto instanceName = created->getName();

    if (created->getTotalNumOutputChannels() == 0)
    {
        logLine ("Host: Plugin " + instanceName + " does not have audio outputs...");
        return juce::Result::fail ("Plugin does not have audio outputs");
    }

    // The host buffer is as wide as the most channels a plug-in may read or write.
    if (created->getTotalNumInputChannels() > maxChannels || created->getTotalNumOutputChannels() > maxChannels)
    {
        logLine ("Host: Plugin " + instanceName + " needs more than " + juce::String (maxChannels)
                 + " audio channels...");
        return juce::Result::fail ("Plugin needs more than " + juce::String (maxChannels) + " audio channels");
    }

    const auto createdDescription = created->getPluginDescription();

    if (isInstrument)
    {
        if (! created->acceptsMidi())
        {
            logLine ("Host: Plugin " + instanceName + " does not accept midi in...");
            return juce::Result::fail ("Plugin does not accept midi in");
        }

        if (! createdDescription.isInstrument)
        {
            logLine ("Host: Plugin " + instanceName + " is not a synth...");
            return juce::Result::fail ("Plugin is not a synth");
        }
    }
    else if (createdDescription.isInstrument)
    {
        logLine ("Host: Plugin " + instanceName + " is not a effect...");
        return juce::Result::fail ("Plugin is not a effect");
    }

    clear();

    // A load before the first preparation sizes the host buffer the audio callback will use (which
    // the callback touches only under the instrument lock).
    if (host.hostCapacity < blockSize + blockSize / 2)
    {
        const juce::ScopedLock bufferLock (host.instrument.lock);
        host.sizeHostBuffer (blockSize);
    }

    const juce::ScopedLock sl (lock);
    logLine ("Host: Setting up plugin " + instanceName + "...");

    instance = std::move (created);
    instance->setPlayConfigDetails (
        instance->getTotalNumInputChannels(), instance->getTotalNumOutputChannels(), sampleRate, blockSize);
    instance->prepareToPlay (sampleRate, blockSize);
    prepared = true;
    active = true;
    logLine ("Host: Plugin " + instanceName + " ready to be processed...");
    return juce::Result::ok();
}

void KesmoHost::PluginData::clear()
{
    const juce::ScopedLock sl (lock);

    if (instance == nullptr)
        return;

    const auto name = instance->getName();
    logLine ("Host: Releasing " + name + " plugin...");

    active = false;
    window.reset();
    instance->releaseResources();
    prepared = false;
    instance.reset();

    logLine ("Host: Plugin " + name + " released correctly...");
}

void KesmoHost::PluginData::openEditor (KesmoHost& host, const juce::String& defaultTitle)
{
    juce::AudioProcessorEditor* editor = nullptr;
    auto title = defaultTitle;

    // Without a display an editor cannot be shown: none is made.
    if (canShowWindows())
    {
        const juce::ScopedLock sl (lock);

        if (instance != nullptr && instance->hasEditor())
        {
            editor = instance->createEditorIfNeeded();
            title = instance->getName();
        }
    }

    if (editor == nullptr)
    {
        logLine ("Host: Failed opening plugin editor...");
        return;
    }

    logLine ("Host: Opening plugin editor...");

    // createEditorIfNeeded hands back the open editor when there is one: the old window stops
    // owning it before the new window takes it over.
    if (window != nullptr && window->getContentComponent() == editor)
        window->setContentNonOwned (editor, false);

    auto previous =
        std::exchange (window, std::make_unique<KesmoHostPluginWindow> (&host, editor, title, isInstrument));
    previous.reset();
}

void KesmoHost::PluginData::prepareToPlay (double sampleRate, int blockSize)
{
    const juce::ScopedLock sl (lock);

    if (instance == nullptr)
        return;

    if (prepared)
    {
        instance->releaseResources();
        prepared = false;
    }

    instance->setPlayConfigDetails (
        instance->getTotalNumInputChannels(), instance->getTotalNumOutputChannels(), sampleRate, blockSize);
    instance->prepareToPlay (sampleRate, blockSize);
    prepared = true;
}

void KesmoHost::PluginData::releaseResources()
{
    const juce::ScopedLock sl (lock);

    if (instance != nullptr && prepared)
    {
        instance->releaseResources();
        prepared = false;
    }
}

//==================================================================================================
KesmoHost::KesmoHost (Kesmo* o) : owner (o), playHead (std::make_unique<KesmoAudioPlayHead> (this))
{
    // VST3 only: LV2 and LADSPA are not built into JUCE here, and VST 2.x hosting is not enabled.
    formatManager.addDefaultFormats();
    chunkMidi.ensureSize ((size_t) chunkMidiCapacity);
}

KesmoHost::~KesmoHost()
{
    pluginFree();

    {
        // The effect is released quietly before its instance goes with the slot.
        const juce::ScopedLock sl (effect.lock);
        effect.active = false;
        effect.window.reset();

        if (effect.instance != nullptr)
            effect.instance->releaseResources();

        effect.prepared = false;
    }

    hostBuffer.setSize (1, 1);
    hostCapacity = 0;
    playHead.reset();
}

juce::Result KesmoHost::pluginLoadFromFile (const juce::File& file)
{
    auto result = instrument.loadFromFile (file, *this);

    if (result.wasOk())
        owner->addFileToRecentPluginFileList (file);

    return result;
}

juce::Result KesmoHost::effectLoadFromFile (const juce::File& file)
{
    auto result = effect.loadFromFile (file, *this);

    if (result.wasOk())
        owner->addFileToRecentEffectsList (file);

    return result;
}

void KesmoHost::pluginFree()
{
    instrument.clear();
}

void KesmoHost::effectFree()
{
    effect.clear();
}

bool KesmoHost::isPluginWindowOpen() const
{
    return instrument.instance != nullptr && instrument.window != nullptr && instrument.window->isVisible();
}

bool KesmoHost::isEffectWindowOpen() const
{
    return effect.instance != nullptr && effect.window != nullptr && effect.window->isVisible();
}

void KesmoHost::pluginOpenEditor()
{
    instrument.openEditor (*this, "Plugin Editor");
}

void KesmoHost::effectOpenEditor()
{
    effect.openEditor (*this, "Effect Editor");
}

void KesmoHost::pluginCloseEditor()
{
    logLine ("Host: Closing plugin editor...");
    auto closing = std::move (instrument.window);
    closing.reset();
}

void KesmoHost::effectCloseEditor()
{
    logLine ("Host: Closing effect editor...");
    auto closing = std::move (effect.window);
    closing.reset();
}

void KesmoHost::setCurrentProgram (int index)
{
    const juce::ScopedLock sl (instrument.lock);

    if (instrument.instance == nullptr || (unsigned int) index >= (unsigned int) instrument.instance->getNumPrograms())
        return;

    logLine ("Host: Setting plugin current program to " + juce::String (index) + "...");
    instrument.instance->setCurrentProgram (index);
}

//==================================================================================================
double KesmoHost::getCurrentSampleRate() const
{
    const double rate = owner->getSampleRate();
    return rate > 0.0 ? rate : 44100.0;
}

int KesmoHost::getCurrentBlockSize() const
{
    const int size = owner->getBlockSize();
    return size > 0 ? size : 512;
}

void KesmoHost::sizeHostBuffer (int blockSize)
{
    hostCapacity = juce::jmax (1, blockSize + blockSize / 2);
    hostBuffer.setSize (maxChannels, hostCapacity);
    hostBuffer.clear();
}

void KesmoHost::prepareToPlay (double sampleRate, int blockSize)
{
    {
        // The callback uses the buffer only while it holds the instrument lock.
        const juce::ScopedLock sl (instrument.lock);
        sizeHostBuffer (blockSize);
    }

    logLine ("Host: Setting up " + juce::String (sampleRate) + " sample rate...");
    logLine ("Host: Setting up " + juce::String (blockSize) + " block size...");

    instrument.prepareToPlay (sampleRate, blockSize);
    effect.prepareToPlay (sampleRate, blockSize);
}

void KesmoHost::releaseResources()
{
    instrument.releaseResources();
    effect.releaseResources();
}

void KesmoHost::processBlock (juce::AudioBuffer<float>& buffer,
                              juce::MidiBuffer& midi,
                              juce::AudioPlayHead* processorPlayHead)
{
    if (processorPlayHead != nullptr)
        if (const auto position = processorPlayHead->getPosition())
            playHead->storePosition (*position);

    const int n = buffer.getNumSamples();
    const juce::ScopedTryLock instrumentLock (instrument.lock);

    if (! instrumentLock.isLocked() || ! instrument.readyToProcess() || hostCapacity <= 0 || n <= 0)
        return;

    auto* synth = instrument.instance.get();
    synth->setPlayHead (processorPlayHead);

    // With static buffers the plug-ins always get their prepared block; without, the callback's own
    // length. A plug-in must never get more than the block size it was prepared for (plug-ins size
    // their own buffers by it), so a longer callback is rendered in pieces of that size, each with
    // the MIDI of its own time span.
    const bool staticBlocks = staticProcessingBuffers.load();
    const int step = juce::jlimit (1, hostCapacity, synth->getBlockSize());

    for (int start = 0; start < n; start += step)
    {
        const int count = juce::jmin (step, n - start);
        processChunk (buffer, midi, processorPlayHead, start, count, staticBlocks ? step : count, count == n);
    }
}

void KesmoHost::processChunk (juce::AudioBuffer<float>& buffer,
                              juce::MidiBuffer& midi,
                              juce::AudioPlayHead* processorPlayHead,
                              int start,
                              int count,
                              int length,
                              bool wholeCallback)
{
    // Zeroed before every run, so the plug-ins' inputs hold silence. Resizing within the capacity
    // only re-lays the channels in the buffer's own memory (no allocation; clearing it on the way).
    if (hostBuffer.getNumSamples() != length)
        hostBuffer.setSize (maxChannels, length, false, true, true);
    else
        hostBuffer.clear();

    hostBuffer.setNotClear();

    // One piece gets the callback's MIDI buffer itself, so that MIDI the instrument writes into it
    // reaches the effect; several pieces get the events of their span, counted from the piece.
    juce::MidiBuffer* pieceMidi = &midi;

    if (! wholeCallback)
    {
        chunkMidi.clear();
        const bool last = start + count >= buffer.getNumSamples();

        for (const auto event : midi)
        {
            const int position = event.samplePosition;

            if ((position >= start || start == 0) && (position < start + count || last))
            {
                // The reserved space is never outgrown on the audio thread: excess events are dropped.
                if (chunkMidi.data.size() + event.numBytes + 8 > chunkMidiCapacity)
                    break;

                chunkMidi.addEvent (event.data, event.numBytes, juce::jlimit (0, count - 1, position - start));
            }
        }

        pieceMidi = &chunkMidi;
    }

    auto* synth = instrument.instance.get();
    synth->processBlock (hostBuffer, *pieceMidi);
    int mappedChannels = synth->getTotalNumOutputChannels();

    {
        const juce::ScopedTryLock effectLock (effect.lock);

        if (effectLock.isLocked() && effect.readyToProcess())
        {
            auto* fx = effect.instance.get();
            fx->setPlayHead (processorPlayHead);
            fx->processBlock (hostBuffer, *pieceMidi);
            // What the effect made is what is heard: a stereo effect after a mono instrument keeps
            // its right channel.
            mappedChannels = fx->getTotalNumOutputChannels();
        }
    }

    if (mappedChannels <= 0)
        return;

    for (int c = 0; c < buffer.getNumChannels(); ++c)
        buffer.copyFrom (c, start, hostBuffer, c % mappedChannels, 0, count);
}

//==================================================================================================
void KesmoHost::downsampleChannel (juce::AudioBuffer<float>& buffer, int channel)
{
    if (channel < 0 || channel >= numDecimators || channel >= buffer.getNumChannels())
        return;

    decimators[channel].process_in_place (buffer.getWritePointer (channel), buffer.getNumSamples());
    buffer.setNotClear();
}

void KesmoHost::downsampleBuffer (juce::AudioBuffer<float>& buffer, int numChannels)
{
    for (int c = 0; c < numChannels; ++c)
        downsampleChannel (buffer, c);
}

void KesmoHost::resetDecimator (int channel) noexcept
{
    if (channel >= 0 && channel < numDecimators)
        decimators[channel].reset();
}
