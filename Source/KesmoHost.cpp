#include "KesmoHost.h"

#include "Kesmo.h"
#include "KesmoDebug.h"
#include "KesmoFileIO.h"
#include "KesmoFiniteSamples.h"
#include "KesmoLookAndFeel.h"
#include "KesmoPrograms.h"
#include "KesmoUtils.h"
#include "KesmoX11ErrorGuard.h"

#include <cmath>
#include <cstring>
#include <elf.h>
#include <sys/utsname.h>
#include <utility>
#include <vector>

namespace juce
{
/** Gives a hosted VST 2.x instance that takes MIDI room in its list of MIDI events for numEvents
    events a call, after its preparation; nothing for another format. (Our mend of JUCE's VST 2.x
    hosting, Modules/juce-patches.) */
void kesmoReserveVstMidiEvents (AudioPluginInstance& instance, int numEvents);
} // namespace juce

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

/** Runs fn on the message thread and waits for it: JUCE's VST3 hosting wants preparation and
    release there. On the message thread itself, or without one, fn runs at once. Returns false, with
    fn never run, when shouldStop says so before fn has begun: a progress window that stops its worker
    holds the message thread until the worker ends, so waiting on would only end in the worker's
    forced kill. */
template <typename Function, typename StopCondition>
bool callOnMessageThread (Function&& fn, StopCondition&& shouldStop)
{
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();

    if (mm == nullptr || mm->isThisTheMessageThread())
    {
        fn();
        return true;
    }

    // Shared with the message, which may still be queued after this worker has given up on it.
    struct Call
    {
        enum State
        {
            pending,
            running,
            abandoned
        };

        explicit Call (Function&& f) : function (std::forward<Function> (f)) {}

        std::decay_t<Function> function;
        std::atomic<int> state { pending };
        juce::WaitableEvent done;
    };

    auto call = std::make_shared<Call> (std::forward<Function> (fn));
    const bool posted = juce::MessageManager::callAsync (
        [call]
        {
            int expected = Call::pending;

            if (call->state.compare_exchange_strong (expected, Call::running))
            {
                call->function();
                call->done.signal();
            }
        });

    if (! posted)
        return false;

    while (! call->done.wait (10))
    {
        if (! shouldStop())
            continue;

        int expected = Call::pending;

        if (call->state.compare_exchange_strong (expected, Call::abandoned))
            return false;

        // Already running on the message thread, which therefore is not the one waiting for us.
        call->done.wait();
        break;
    }

    return true;
}

/** The shared object the dynamic loader maps for a plug-in path: a VST 2.x file itself, or a VST3
    bundle's binary for this machine. */
juce::File loadedBinaryOf (const juce::File& file)
{
    if (! file.isDirectory())
        return file;

    utsname machine;

    if (::uname (&machine) != 0)
        return {};

    return file.getChildFile ("Contents")
        .getChildFile (juce::String (machine.machine) + "-linux")
        .getChildFile (file.getFileNameWithoutExtension() + ".so");
}

/** True when the file is a 64-bit little-endian ELF shared object whose loaded segments all lie
    inside it. The dynamic loader maps a cut-off object's segments past the end of the file, and the
    process dies of a bus error at the first touch, before any plug-in code could refuse anything. */
bool isWholeSharedObject (const juce::File& file)
{
    juce::FileInputStream in (file);

    if (! in.openedOk())
        return false;

    const auto size = (juce::uint64) juce::jmax ((juce::int64) 0, in.getTotalLength());
    Elf64_Ehdr header {};

    if (size < sizeof (header) || in.read (&header, (int) sizeof (header)) != (int) sizeof (header))
        return false;

    if (std::memcmp (header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64
        || header.e_ident[EI_DATA] != ELFDATA2LSB || header.e_type != ET_DYN
        || header.e_phentsize != sizeof (Elf64_Phdr) || header.e_phoff > size
        || (juce::uint64) header.e_phnum * sizeof (Elf64_Phdr) > size - header.e_phoff)
        return false;

    if (! in.setPosition ((juce::int64) header.e_phoff))
        return false;

    for (int i = 0; i < header.e_phnum; ++i)
    {
        Elf64_Phdr segment {};

        if (in.read (&segment, (int) sizeof (segment)) != (int) sizeof (segment))
            return false;

        if (segment.p_type == PT_LOAD && (segment.p_offset > size || segment.p_filesz > size - segment.p_offset))
            return false;
    }

    return true;
}

/** The bytes an event of numBytes takes in a juce::MidiBuffer. */
int midiEventBytes (int numBytes)
{
    return (int) (sizeof (juce::int32) + sizeof (juce::uint16)) + numBytes;
}

/** Sets a plug-in up for its own channel counts and prepares it at the rate and block size.

    JUCE's VST 2.x hosting turns the MIDI of every call into a list of events, which would grow on
    the audio thread when a call brings more than it has room for: it is given room here for the
    most events a MIDI buffer of midiCapacity bytes holds (one-byte messages). It also swaps the MIDI
    buffer it is given for one of its own, which comes back in the next call: so a VST 2.x plug-in
    is given, once here, one silent sample with an empty MIDI buffer that has as much room as the
    host's. The buffer it keeps is then as large as the host's, and the plug-in gets no MIDI that
    nobody played. */
void preparePlugin (juce::AudioPluginInstance& instance, double sampleRate, int blockSize, int midiCapacity)
{
    instance.setPlayConfigDetails (
        instance.getTotalNumInputChannels(), instance.getTotalNumOutputChannels(), sampleRate, blockSize);
    instance.prepareToPlay (sampleRate, blockSize);

    if (instance.getPluginDescription().pluginFormatName != "VST")
        return;

    juce::kesmoReserveVstMidiEvents (instance, midiCapacity / midiEventBytes (1));

    juce::MidiBuffer noEvents;
    noEvents.ensureSize ((size_t) midiCapacity);

    juce::AudioBuffer<float> silence (
        juce::jmax (1, instance.getTotalNumInputChannels(), instance.getTotalNumOutputChannels()), 1);
    silence.clear();

    // No play head outside the audio callback (the callback gives the processor's again).
    instance.setPlayHead (nullptr);
    instance.processBlock (silence, noEvents);
}

/** Both slot locks, taken instrument first, released in the opposite order. */
class BothSlotLocks
{
public:
    BothSlotLocks (KesmoHost::PluginData& i, KesmoHost::PluginData& e) : instrument (i), effect (e) { enter(); }
    ~BothSlotLocks() { exit(); }

    void enter()
    {
        if (held)
            return;

        instrument.lock.enter();
        effect.lock.enter();
        held = true;
    }

    void exit()
    {
        if (! held)
            return;

        effect.lock.exit();
        instrument.lock.exit();
        held = false;
    }

private:
    KesmoHost::PluginData& instrument;
    KesmoHost::PluginData& effect;
    bool held = false;

    JUCE_DECLARE_NON_COPYABLE (BothSlotLocks)
};

/** A director for a run without a window: never stops, shows nothing. */
struct SilentSamplingDirector : public KesmoHostSamplingProgressDirector
{
    void setSamplingProgress (double) override {}
    bool shouldExit() override { return false; }
};

constexpr int zoneRate = 44100;
constexpr int zoneBlock = 512;
constexpr int preRollBlocks = 16;
constexpr float normalizeGains[] = { 1.0f, 1.0f, 0.707946f, 0.5f, 0.25f };

/** The zone channel count a channel mode gives for an instrument with that many outputs. */
int zoneChannelsFor (int channelMode, int outputs)
{
    switch (channelMode)
    {
        case 1:
        case 2:
        case 3:
            return 1;
        case 4:
            return 2;
        default:
            return juce::jlimit (0, 2, outputs);
    }
}

/** One cell of the grid: the key and velocity window of a zone, its root and note-on velocity. */
struct SamplingCell
{
    int lowKey, highKey, lowVel, highVel, rootKey;
};

/** The cells of the grid in render order; steps must be positive. The top key's cells reach the
    top of the range, so that no key above the last sampled one is left silent. */
std::vector<SamplingCell> samplingCells (const KesmoHostOptions& o, int velocityIncrement)
{
    std::vector<SamplingCell> cells;

    for (int key = o.noteMin; key < o.noteMax; key += o.noteInterval)
    {
        const int lowKey = juce::jmin (key, 119);
        const int gridHigh = juce::jmin (key + o.noteInterval - 1, 119);
        const bool topKey = key + o.noteInterval >= o.noteMax;
        const int highKey = topKey ? juce::jmax (gridHigh, juce::jmin (o.noteMax, 119)) : gridHigh;
        const int rootKey = key + (gridHigh - lowKey) / 2;

        for (int velocity = o.velocityMin; velocity < o.velocityMax; velocity += velocityIncrement)
        {
            const int next = velocity + velocityIncrement;
            const int highVel = next < o.velocityMax ? juce::jmin (next - 1, 127) : o.velocityMax;
            cells.push_back ({ lowKey, highKey, juce::jmin (velocity, 127), highVel, rootKey });
        }
    }

    return cells;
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
    // The scan and the creation run the plug-in's code, which may set X's error handler.
    const KesmoX11ErrorGuard xErrors;
    logLine ("Host: Trying to load plugin from " + file.getFullPathName() + "...");

    // A damaged shared object would take the whole process down inside the scan: it is no plug-in.
    const auto binary = loadedBinaryOf (file);

    if (binary.existsAsFile() && ! isWholeSharedObject (binary))
        return juce::Result::fail ("Selected plugin is invalid");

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
        logLine ("Host: Plugin " + instanceName + " is not an effect...");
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
    preparePlugin (*instance, sampleRate, blockSize, pluginMidiCapacity);
    prepared = true;
    active = true;
    logLine ("Host: Plugin " + instanceName + " ready to be processed...");
    return juce::Result::ok();
}

void KesmoHost::PluginData::clear()
{
    // Closing the editor and unloading run the plug-in's code too.
    const KesmoX11ErrorGuard xErrors;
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
    // An editor may bring a toolkit of its own, which sets X's error handler when it starts (GTK's
    // ends the program on any error it did not trap).
    const KesmoX11ErrorGuard xErrors;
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

    preparePlugin (*instance, sampleRate, blockSize, pluginMidiCapacity);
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
    // VST 2.x and VST3: LV2 and LADSPA hosting are not built into JUCE here.
    formatManager.addDefaultFormats();
    pluginMidi.ensureSize ((size_t) pluginMidiCapacity);
}

KesmoHost::~KesmoHost()
{
    const KesmoX11ErrorGuard xErrors;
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
    const KesmoX11ErrorGuard xErrors;
    auto closing = std::move (instrument.window);
    closing.reset();
}

void KesmoHost::effectCloseEditor()
{
    logLine ("Host: Closing effect editor...");
    const KesmoX11ErrorGuard xErrors;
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
    // Not the processor's own block size: a host may announce more than the processor prepares for.
    return preparedBlockSize > 0 ? preparedBlockSize : 512;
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
        preparedBlockSize = blockSize;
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

    // The effect runs in the whole callback or not at all.
    const juce::ScopedTryLock effectLock (effect.lock);
    auto* synth = instrument.instance.get();
    auto* fx = effectLock.isLocked() && effect.readyToProcess() ? effect.instance.get() : nullptr;
    synth->setPlayHead (processorPlayHead);
    int prepared = synth->getBlockSize();

    if (fx != nullptr)
    {
        fx->setPlayHead (processorPlayHead);
        prepared = juce::jmin (prepared, fx->getBlockSize());
    }

    // With static buffers the plug-ins always get a prepared block; without, the callback's own
    // length. A plug-in must never get more than the block size it was prepared for (plug-ins size
    // their own buffers by it), so a longer callback is rendered in pieces of the smaller prepared
    // size, each with the MIDI of its own time span.
    const bool staticBlocks = staticProcessingBuffers.load();
    const int step = juce::jlimit (1, hostCapacity, prepared);

    for (int start = 0; start < n; start += step)
    {
        const int count = juce::jmin (step, n - start);
        processChunk (buffer, midi, fx, start, count, staticBlocks ? step : count);
    }
}

void KesmoHost::processChunk (juce::AudioBuffer<float>& buffer,
                              juce::MidiBuffer& midi,
                              juce::AudioPluginInstance* fx,
                              int start,
                              int count,
                              int length)
{
    // Zeroed before every run, so the plug-ins' inputs hold silence. Resizing within the capacity
    // only re-lays the channels in the buffer's own memory (no allocation; clearing it on the way).
    if (hostBuffer.getNumSamples() != length)
        hostBuffer.setSize (maxChannels, length, false, true, true);
    else
        hostBuffer.clear();

    hostBuffer.setNotClear();

    // The events of this piece's span, counted from the piece (the first piece takes what lies
    // before the callback, the last what lies after it). The callback's own buffer keeps its events
    // (MIDI thru passes them on). The plug-ins' buffer is never grown here: what does not fit in its
    // room is dropped. Its room holds: every buffer handed to a hosted plug-in is reserved as large
    // (see preparePlugin and the render), so no swap of JUCE's VST 2.x hosting brings back less.
    pluginMidi.clear();
    const bool first = start == 0;
    const bool last = start + count >= buffer.getNumSamples();

    for (const auto event : midi)
    {
        const int position = event.samplePosition;

        if ((position >= start || first) && (position < start + count || last))
        {
            if (pluginMidi.data.size() + midiEventBytes (event.numBytes) > pluginMidiCapacity)
                break;

            pluginMidi.addEvent (event.data, event.numBytes, juce::jlimit (0, count - 1, position - start));
        }
    }

    auto* synth = instrument.instance.get();
    synth->processBlock (hostBuffer, pluginMidi);
    const int synthChannels = synth->getTotalNumOutputChannels();
    int mappedChannels = synthChannels;

    if (fx != nullptr && synthChannels > 0)
    {
        // The effect's main input c takes the instrument's output c modulo its outputs: a stereo
        // effect after a mono instrument gets the instrument on both inputs. Its other inputs (a
        // side-chain) stay silent, also those on which the instrument wrote outputs of its own: a
        // side-chain fed with the signal it processes changes what the effect does.
        const int mainInputs = juce::jmin (fx->getMainBusNumInputChannels(), maxChannels);
        const int inputs = juce::jmin (fx->getTotalNumInputChannels(), maxChannels);

        for (int c = synthChannels; c < mainInputs; ++c)
            hostBuffer.copyFrom (c, 0, hostBuffer, c % synthChannels, 0, length);

        for (int c = mainInputs; c < juce::jmin (inputs, synthChannels); ++c)
            hostBuffer.clear (c, 0, length);

        fx->processBlock (hostBuffer, pluginMidi);
        // What the effect made is what is heard.
        mappedChannels = fx->getTotalNumOutputChannels();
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

//==================================================================================================
// Sampling

KesmoHost::SamplingPlan KesmoHost::planSampling (const KesmoHostOptions& o, double tempo)
{
    SamplingPlan plan;

    // Steps are checked before anything is divided by them or stepped with them.
    const bool keysInRange = o.noteMin >= 0 && o.noteMin <= 119 && o.noteMax >= 0 && o.noteMax <= 119;
    const int keySteps =
        o.noteInterval > 0 ? (int) std::nearbyint ((float) (o.noteMax + 1 - o.noteMin) / (float) o.noteInterval) : 0;

    if (! keysInRange || keySteps == 0)
    {
        plan.invalidText = "Invalid Key Range/Step Settings";
        return plan;
    }

    const bool velocitiesInRange =
        o.velocityMin >= 0 && o.velocityMin <= 127 && o.velocityMax >= 0 && o.velocityMax <= 127;
    plan.velocityIncrement =
        o.velocityIntervals > 0
            ? (int) std::nearbyint ((float) (o.velocityMax + 1 - o.velocityMin) / (float) o.velocityIntervals)
            : 0;

    if (! velocitiesInRange || plan.velocityIncrement <= 0)
    {
        plan.invalidText = "Invalid Velocity Range/Step Settings";
        return plan;
    }

    plan.zonesPerPreset = (int) samplingCells (o, plan.velocityIncrement).size();

    const bool hasTempo = std::isfinite (tempo) && tempo > 0.0;

    // A length in zone samples, rounded down to whole blocks; false when it is not a usable length.
    auto lengthOf = [&] (double value, int sync, int& length)
    {
        const double seconds = sync == 1 ? value * 0.25 * (hasTempo ? 60.0 / tempo : 0.5) : value;
        const double samples = seconds * zoneRate;

        if (! std::isfinite (samples) || samples < 0.0 || samples > (double) KESMO_ZONE::maxFrames)
            return false;

        const auto whole = (juce::int64) samples;
        length = (int) (whole - whole % zoneBlock);
        return true;
    };

    bool lengthsValid = lengthOf (o.duration, o.durationSync, plan.noteLength);

    if (lengthsValid && ! o.crossfadeLoop)
        lengthsValid = lengthOf (o.tail, o.tailSync, plan.tailLength);

    const auto zoneLength = (juce::int64) plan.noteLength + (o.crossfadeLoop ? 0 : plan.tailLength);

    // A zone without frames would keep its loop outside the zone.
    if (plan.zonesPerPreset == 0 || ! lengthsValid || zoneLength <= 0 || zoneLength > KESMO_ZONE::maxFrames)
    {
        plan.invalidText = "Invalid Total Number of Samples";
        return plan;
    }

    plan.zoneLength = (int) zoneLength;
    return plan;
}

double KesmoHost::getSamplingTempo (const KesmoHostOptions& options) const
{
    const double tempo =
        options.tempoSync == 0 ? (double) options.syncTempo : playHead->getStoredPosition().getBpm().orFallback (0.0);

    return std::isfinite (tempo) && tempo > 0.0 ? tempo : 0.0;
}

juce::String KesmoHost::getEstimatedMemoryString (const KesmoHostOptions& options, bool& valid) const
{
    const auto plan = planSampling (options, getSamplingTempo (options));
    valid = plan.isValid();

    if (! valid)
        return plan.invalidText;

    const int outputs = instrument.instance != nullptr ? instrument.instance->getTotalNumOutputChannels() : 1;
    const int channels = zoneChannelsFor (options.channelMode, outputs);
    const auto count = (juce::int64) plan.zonesPerPreset * juce::jmax (0, options.presetCount);
    const double megabytes = (double) plan.zoneLength * channels * (double) count * 4.0 / 1048576.0;

    return juce::String::formatted ("Sampling operation will take %.1fMB for %lld ", megabytes, (long long) count)
           + (count <= 1 ? "sample" : "samples");
}

//==================================================================================================
void KesmoHost::PluginData::resetStateAfterFreeze (double sampleRate, int blockSize)
{
    if (instance == nullptr)
        return;

    const int inputs = instance->getTotalNumInputChannels();
    const int outputs = instance->getTotalNumOutputChannels();

    instance->releaseResources();
    instance->setPlayHead (nullptr);
    preparePlugin (*instance, sampleRate, blockSize, pluginMidiCapacity);
    prepared = true;

    logLine ("Host: Setting up " + juce::String (inputs) + " input channels...");
    logLine ("Host: Setting up " + juce::String (outputs) + " output channels...");
    logLine ("Host: Setting up " + juce::String (sampleRate) + " sample rate...");
    logLine ("Host: Setting up " + juce::String (blockSize) + " block size...");
}

void KesmoHost::generateBufferInternal (
    juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, int numChannels, bool oversampling, bool withEffect)
{
    if (instrument.instance == nullptr)
        return;

    instrument.instance->processBlock (buffer, midi);

    if (withEffect && effect.instance != nullptr)
        effect.instance->processBlock (buffer, midi);

    if (oversampling)
        downsampleBuffer (buffer, numChannels);
}

//==================================================================================================
KesmoHost::SamplingOutcome KesmoHost::generatePresetInternal (KesmoHostSamplingProgressDirector* director,
                                                              const KesmoHostOptions& o)
{
    SilentSamplingDirector silent;

    if (director == nullptr)
        director = &silent;

    BothSlotLocks locks (instrument, effect);

    if (instrument.instance == nullptr)
        return SamplingOutcome::nothingDone;

    logLine ("Host: Freezing plugin...");

    // The render's play head: the host's tempo and time signature, or the options' tempo.
    const double tempo = getSamplingTempo (o);
    const auto plan = planSampling (o, tempo);

    if (! plan.isValid())
    {
        logLine ("Host: Invalid range when trying to freeze plugin...");
        return SamplingOutcome::nothingDone;
    }

    const auto cells = samplingCells (o, plan.velocityIncrement);
    const int zonesPerPreset = (int) cells.size();
    const double renderRate = o.oversample ? 2.0 * getFreezeSampleRate() : getFreezeSampleRate();
    const int renderBlockSize = o.oversample ? 2 * getFreezeBlockSize() : getFreezeBlockSize();
    const int normalizeMode =
        juce::isPositiveAndBelow (o.normalizeMode, KesmoNormalizeModes::count) ? o.normalizeMode : 0;
    const float loopLength = juce::jlimit (0.0f, 100.0f, std::isfinite (o.loopLength) ? (float) o.loopLength : 0.0f);

    KesmoAudioPlayHead renderPlayHead (this);
    {
        juce::AudioPlayHead::PositionInfo position;
        const auto hostPosition = playHead->getStoredPosition();
        position.setTimeSignature (hostPosition.getTimeSignature());

        if (tempo > 0.0)
            position.setBpm (tempo);

        renderPlayHead.setPosition (position);
    }

    auto cancelled = [director]
    {
        if (! director->shouldExit())
            return false;

        logLine ("Host: User cancelled operation...");
        return true;
    };

    // Preparation belongs to the message thread; each slot takes its own lock for it.
    locks.exit();
    const bool preparedForRender = callOnMessageThread (
        [this, renderRate, renderBlockSize]
        {
            instrument.prepareToPlay (renderRate, renderBlockSize);
            effect.prepareToPlay (renderRate, renderBlockSize);
        },
        cancelled);
    locks.enter();

    if (! preparedForRender)
        return SamplingOutcome::stopped;

    auto* plugin = instrument.instance.get();

    if (plugin == nullptr)
        return SamplingOutcome::stopped;

    auto* fx = effect.instance.get();
    plugin->setPlayHead (&renderPlayHead);

    if (fx != nullptr)
        fx->setPlayHead (&renderPlayHead);

    // From here every way out takes the render's play head away again.
    struct PlayHeadReset
    {
        KesmoHost& host;
        ~PlayHeadReset()
        {
            if (host.instrument.instance != nullptr)
                host.instrument.instance->setPlayHead (nullptr);
            if (host.effect.instance != nullptr)
                host.effect.instance->setPlayHead (nullptr);
        }
    } playHeadReset { *this };

    const int inputs = plugin->getTotalNumInputChannels();
    const int outputs = plugin->getTotalNumOutputChannels();
    const int zoneChannels = zoneChannelsFor (o.channelMode, outputs);
    const int mode = juce::isPositiveAndBelow (o.channelMode, KesmoSamplingChannels::count) ? o.channelMode : 0;

    // Which buffer channels feed zone channels 0 and 1; a single output stands in for a missing one.
    const int second = outputs > 1 ? 1 : 0;
    const int source0 = mode == 3 ? second : 0;
    const bool mixBoth = mode == 1 && outputs > 1;
    const int readChannels = (mode == 3 || mixBoth || (zoneChannels > 1 && second == 1)) ? 2 : 1;

    const int pluginStart = plugin->getCurrentProgram();
    const int samplerStart = owner->getCurrentProgram();

    // The effect runs on the same buffer, so it has room for both plug-ins' channels.
    int bufferChannels = juce::jmax (2, inputs, outputs);

    if (fx != nullptr)
        bufferChannels = juce::jmax (bufferChannels, fx->getTotalNumInputChannels(), fx->getTotalNumOutputChannels());

    juce::AudioBuffer<float> workBuffer;
    juce::MidiBuffer midi;

    try
    {
        workBuffer.setSize (bufferChannels, renderBlockSize);
        // As large as the live callback's: JUCE's VST 2.x hosting keeps the buffer it is given and
        // hands it back in the live callback later.
        midi.ensureSize ((size_t) pluginMidiCapacity);
    }
    catch (const std::bad_alloc&)
    {
        logLine ("Host: Not enough memory to freeze plugin...");
        return SamplingOutcome::stopped;
    }

    logLine ("Host: Freeze setup " + juce::String (inputs) + " input channels...");
    logLine ("Host: Freeze setup " + juce::String (outputs) + " output channels...");
    logLine ("Host: Freeze setup " + juce::String (renderRate) + " sample rate...");
    logLine ("Host: Freeze setup " + juce::String (zoneBlock) + " block size...");

    director->setSamplingProgress (0.0);

    auto clearBuffer = [&workBuffer]
    {
        if (! workBuffer.hasBeenCleared())
            workBuffer.clear();
    };

    bool wroteProgram = false;
    const int presetCount = o.presetCount;
    const int numPrograms = owner->getNumPrograms();

    for (int i = 0; i < presetCount && samplerStart + i < numPrograms; ++i)
    {
        const int t = samplerStart + i;
        const int p = pluginStart + i;

        juce::String name = o.programName;

        if (presetCount > 1 || name.trim().isEmpty())
        {
            name = plugin->getProgramName (p);

            if (name.trim().isEmpty())
                name += plugin->getName();
        }

        logLine ("Host: Freezing program " + juce::String (p) + " - " + name + "...");
        owner->setCurrentProgram (t);
        plugin->setCurrentProgram (p);

        KESMO_PROGRAM rendered;
        rendered.set_name (name.toRawUTF8());

        const auto loopSamples = (int) ((float) ((float) (plan.zoneLength - 204) * 0.01f) * loopLength + 100.0f);

        try
        {
            rendered.allocate_zones (zonesPerPreset);

            for (int z = 0; z < zonesPerPreset; ++z)
            {
                auto* zone = rendered.get_zone (z);
                zone->alloc_wave (zoneChannels, plan.zoneLength, true);
                zone->flt1_type = 0;
                zone->flt2_type = 0;
                zone->loop_end = plan.zoneLength - 4;
                zone->loop_start = zone->loop_end - loopSamples;

                if (zone->loop_start < 0)
                    zone->loop_start = 100;

                if (o.crossfadeLoop)
                    zone->loop_mode = 5;
            }
        }
        catch (const std::bad_alloc&)
        {
            logLine ("Host: Not enough memory to freeze plugin...");
            return SamplingOutcome::stopped;
        }

        for (int z = 0; z < zonesPerPreset; ++z)
        {
            if (cancelled())
                return SamplingOutcome::stopped;

            const auto& cell = cells[(size_t) z];
            logLine ("Host: Freezing zone " + juce::String (z) + " (" + KesmoUtils::formatNote (cell.lowKey, false)
                     + " / " + KesmoUtils::formatNote (cell.highKey, false) + " - " + juce::String (cell.lowVel)
                     + " to " + juce::String (cell.highVel) + " velocity" + ")...");
            director->setSamplingProgress ((double) (i * zonesPerPreset + z) / ((double) zonesPerPreset * presetCount));

            auto* zone = rendered.get_zone (z);

            if (zone == nullptr)
            {
                logLine ("Host: Error getting sampled zone number " + juce::String (z) + "...");
                return SamplingOutcome::stopped;
            }

            zone->lo_input_range.midi_key = cell.lowKey;
            zone->lo_input_range.midi_vel = cell.lowVel;
            zone->hi_input_range.midi_key = cell.highKey;
            zone->hi_input_range.midi_vel = cell.highVel;
            zone->midi_root_key = cell.rootKey;

            if (o.crossfadeLoop)
                zone->loop_crossfade_len = 0.0f;

            const auto zoneName = KesmoUtils::recordText (rendered.name);
            zone->set_name (KesmoUtils::createLegalFileName (
                                (zoneName.trim().isEmpty() ? zoneName + " sample" : zoneName) + " " + juce::String (z))
                                .toRawUTF8());
            zone->set_path ("");

            plugin->reset();

            if (fx != nullptr)
                fx->reset();

            if (o.oversample)
                for (int c = 0; c < readChannels; ++c)
                    resetDecimator (c);

            for (int b = 0; b < preRollBlocks; ++b)
            {
                midi.clear();
                plugin->processBlock (workBuffer, midi);

                if (fx != nullptr)
                {
                    midi.clear();
                    clearBuffer();
                    fx->processBlock (workBuffer, midi);
                }
            }

            const int root = zone->midi_root_key;
            bool noteOffSent = false;

            for (int b = 0; (juce::int64) b * zoneBlock < plan.zoneLength; ++b)
            {
                // A long note must not hold both locks beyond the window's patience when stopped.
                if (b > 0 && cancelled())
                    return SamplingOutcome::stopped;

                clearBuffer();
                midi.clear();

                if (b == 0)
                {
                    midi.addEvent (juce::MidiMessage::noteOn (1, root, (juce::uint8) cell.highVel), 0);
                }
                else if (! o.crossfadeLoop && ! noteOffSent && b * zoneBlock >= plan.noteLength)
                {
                    midi.addEvent (juce::MidiMessage::noteOff (1, root), 0);
                    noteOffSent = true;
                }

                generateBufferInternal (workBuffer, midi, readChannels, o.oversample, true);

                const int frame = b * zoneBlock;
                const int count = juce::jmin (zoneBlock, plan.zoneLength - frame);
                auto* data = zone->ppwavedata;

                if (zoneChannels > 0)
                {
                    auto* out0 = data[0] + KESMO_ZONE::guardSamples + frame;
                    const auto* in0 = workBuffer.getReadPointer (source0);

                    if (mixBoth)
                    {
                        const auto* in1 = workBuffer.getReadPointer (1);

                        for (int s = 0; s < count; ++s)
                            out0[s] = in0[s] * 0.5f + in1[s] * 0.5f;
                    }
                    else
                    {
                        std::copy (in0, in0 + count, out0);
                    }
                }

                if (zoneChannels > 1)
                {
                    const auto* in1 = workBuffer.getReadPointer (second);
                    std::copy (in1, in1 + count, data[1] + KESMO_ZONE::guardSamples + frame);
                }
            }

            // A plug-in's output is sample data from outside, as a file's is: what import would
            // not take becomes 0 before the loop points and the level are found from it.
            KesmoFiniteSamples::logReplaced (KesmoFiniteSamples::replaceUnusable (*zone));

            if (o.snapLoopToZero && zoneChannels > 0)
            {
                const float* d = zone->ppwavedata[0] + KESMO_ZONE::guardSamples;
                auto isCrossing = [&] (int s)
                { return s >= 0 && s < plan.zoneLength - 1 && d[s] <= 0.0f && d[s + 1] >= 0.0f; };

                for (int s = zone->loop_start;; ++s)
                {
                    if (isCrossing (s))
                    {
                        zone->loop_start = s;
                        break;
                    }

                    if (! (s + 1 < zone->loop_end - 15))
                        break;
                }

                for (int e = zone->loop_end - 1;; --e)
                {
                    if (isCrossing (e))
                    {
                        zone->loop_end = e + 1;
                        break;
                    }

                    if (! (e > zone->loop_start + 15))
                        break;
                }
            }

            if (zoneChannels > 0)
            {
                float peak = 0.0f;

                for (int c = 0; c < zoneChannels; ++c)
                    for (int s = 0; s < plan.zoneLength; ++s)
                        peak = juce::jmax (peak, std::abs (zone->ppwavedata[c][KESMO_ZONE::guardSamples + s]));

                if (peak != 0.0f && (normalizeMode != 0 || peak >= 1.0f))
                {
                    const float gain = normalizeGains[normalizeMode] / peak;

                    for (int c = 0; c < zoneChannels; ++c)
                        juce::FloatVectorOperations::multiply (
                            zone->ppwavedata[c] + KESMO_ZONE::guardSamples, gain, plan.zoneLength);
                }
            }

            if (! noteOffSent)
            {
                clearBuffer();
                midi.clear();
                midi.addEvent (juce::MidiMessage::noteOff (1, root), 0);
                generateBufferInternal (workBuffer, midi, 0, false, false);
            }
        }

        // Voices read their zones through the program while they sound, their fast release included.
        // The target's voices get the time of a fast release and two callbacks to fade; what still
        // sounds then stops at once under the pause, before the write frees or moves any zone.
        if (t == owner->getCurrentProgram())
            owner->fadeOutAllVoices();

        try
        {
            const KesmoScopedSuspendProcessing pause (owner);

            if (t == owner->getCurrentProgram())
                owner->stopAllVoicesNow();

            if (! o.appendSamples)
            {
                owner->replaceProgramSlot (t, rendered);
            }
            else if (auto* target = owner->getProgramObject (t))
            {
                target->merge_zones_from (&rendered);

                if (target->get_num_zones() == 0)
                    target->set_name (name.toRawUTF8());
            }
        }
        catch (const std::bad_alloc&)
        {
            // The merge builds its new zone list before it changes the target.
            logLine ("Host: Not enough memory to freeze plugin...");
            return SamplingOutcome::stopped;
        }

        wroteProgram = true;
    }

    director->setSamplingProgress (1.0);
    logLine ("Host: Freezing plugin done...");
    return wroteProgram ? SamplingOutcome::rendered : SamplingOutcome::nothingDone;
}

//==================================================================================================
void KesmoHost::generatePreset (const KesmoHostOptions& options)
{
    BothSlotLocks locks (instrument, effect);

    if (instrument.instance == nullptr)
    {
        logLine ("Host: No plugin instance to freeze...");
        return;
    }

    std::unique_ptr<KesmoHostSamplingProgressWindow> window;

    if (canShowWindows())
        window = std::make_unique<KesmoHostSamplingProgressWindow> (this, options);

    if (isPluginWindowOpen())
    {
        logLine ("Host: Freezing plugin needs that editor should be closed...");
        pluginCloseEditor();
    }

    if (isEffectWindowOpen())
    {
        logLine ("Host: Freezing plugin needs that effect editor should be closed...");
        effectCloseEditor();
    }

    if (! (instrument.prepared && instrument.active))
        return;

    // Suspended: the audio callback leaves both plug-ins alone until they are given back.
    const bool effectWasActive = effect.active;
    instrument.active = false;
    effect.active = false;

    const double sampleRate = getCurrentSampleRate();
    const int blockSize = getCurrentBlockSize();
    const int samplerProgram = owner->getCurrentProgram();
    const int pluginProgram = instrument.instance->getCurrentProgram();

    locks.exit();

    SamplingOutcome outcome = SamplingOutcome::stopped;

    if (window != nullptr)
    {
        if (window->runThread())
            outcome = window->getOutcome();
    }
    else
    {
        SilentSamplingDirector director;
        outcome = generatePresetInternal (&director, options);
    }

    // A run that stopped, or that rendered nothing, gives the plug-ins back as they were.
    if (outcome != SamplingOutcome::stopped)
        owner->sendPluginStateChangedMessage();

    if (outcome == SamplingOutcome::rendered && options.unloadPlugin)
    {
        pluginFree();
        effectFree();

        locks.enter();
        effect.active = effectWasActive && effect.instance != nullptr;
        instrument.active = instrument.instance != nullptr;
        window.reset();
        return;
    }

    locks.enter();
    instrument.resetStateAfterFreeze (sampleRate, blockSize);
    effect.resetStateAfterFreeze (sampleRate, blockSize);

    if (instrument.instance != nullptr)
        setCurrentProgram (pluginProgram);

    owner->setCurrentProgram (samplerProgram);
    instrument.active = instrument.instance != nullptr;
    effect.active = effectWasActive && effect.instance != nullptr;
    window.reset();
}

//==================================================================================================
KesmoHostSamplingProgressWindow::KesmoHostSamplingProgressWindow (KesmoHost* h, const KesmoHostOptions& o)
    : juce::ThreadWithProgressWindow ("Kesmo 2 - Sampler Host", true, false, 5000, {}, nullptr), host (h), options (o)
{
    if (auto* alert = getAlertWindow())
        alert->setLookAndFeel (host->owner->getLookAndFeel());
}

KesmoHostSamplingProgressWindow::~KesmoHostSamplingProgressWindow() = default;

void KesmoHostSamplingProgressWindow::run()
{
    outcome.store (host->generatePresetInternal (this, options));
}

void KesmoHostSamplingProgressWindow::threadComplete (bool)
{
    logLine ("Host: Sampling thread finished correctly ");
}

void KesmoHostSamplingProgressWindow::setSamplingProgress (double progress)
{
    setProgress (progress);
}

bool KesmoHostSamplingProgressWindow::shouldExit()
{
    return threadShouldExit();
}
