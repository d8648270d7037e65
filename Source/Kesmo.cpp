#include "Kesmo.h"

#include "KesmoEditor.h"
#include "KesmoParameters.h"
#include "KesmoLookAndFeel.h"

const juce::String Kesmo::errorTitle ("Orvane Kesmo 2 - Error");
const juce::String Kesmo::confirmTitle ("Are You Sure ?");

namespace
{
void logLine (const juce::String& text)
{
    KesmoDebug::logString ("Kesmo 2> " + text);
}

// Set on every thread that has rendered a block: a host's audio thread stays one between blocks.
thread_local bool threadRendersAudio = false;
} // namespace

bool Kesmo::isAudioThreadBetweenBlocks() noexcept
{
    return threadRendersAudio && ! KesmoDebug::ScopedAudioThread::isActive()
           && ! juce::MessageManager::existsAndIsCurrentThread();
}

//==================================================================================================
Kesmo::Kesmo() : juce::AudioProcessor (configureBusesLayout())
{
    for (int i = 0; i < KesmoOptions::numMacroControllers; ++i)
        macroControllers[(size_t) i].store (KesmoOptions::defaultMacroController (i));

    for (auto& value : pendingMacroValues)
        value.store (std::numeric_limits<float>::quiet_NaN());

    // The engine lends every voice its shared work space as they render.
    for (auto& voice : voices)
        voice.ownsScratch = false;

    for (auto* list : { &freeVoices, &activeVoices, &monoVoices })
        reserveExactly (*list);

    KesmoDebug::pluginStartupLogSetup();

    logLine ("Plugin: Running under "
             + juce::File::getSpecialLocation (juce::File::hostApplicationPath).getFileNameWithoutExtension() + "...");

    logLine ("Plugin: Registering sample formats for import...");
    formatManager.clearFormats();
    formatManager.registerBasicFormats();

    logLine ("Plugin: Creating LUA scripting engine...");
    scriptEngine.initialize();
    scriptEngine.registerProgramFormats();

    logLine ("Plugin: Loading settings...");
    initializeOptionsFromSavedSettings();

    midiAllSoundsOff();

    for (auto& voice : voices)
        freeVoices.add (&voice);

    updateGainPrecalc();
    parameterValues.insertMultiple (0, 0.0f, numGlobalParameters);
    // The pitch wheel reads back where the live bend stands, at its centre.
    parameterValues.set (KesmoParameters::pitchWheelIndex, 0.5f);

    undoManager.setMaxNumberOfStoredUnits (50000, 1);
    undoManager.clearUndoHistory();
    undoManager.addChangeListener (this);

    listeners.post (&Listener::pluginOptionChanged);

    lookAndFeel = std::make_unique<KesmoLookAndFeel> (this);
    lookAndFeel->setTheme (getGuiTheme());
    juce::LookAndFeel::setDefaultLookAndFeel (lookAndFeel.get());

    startTimerHz (25);

    for (int i = 0; i < numGlobalParameters; ++i)
        parameterDefaults[(size_t) i] = getParameter (i);

    logLine ("Plugin: Initialization complete...");
}

Kesmo::~Kesmo()
{
    suspendProcessing (true);
    stopTimer();

    formatManager.clearFormats();
    undoManager.clearUndoHistory();
    undoManager.removeChangeListener (this);

    // Whatever the saving meets, the host that deletes the instrument goes on.
    try
    {
        logLine ("Plugin: Saving settings...");
        finalizeOptionsToSavedSettings();
    }
    catch (...)
    {
        hostCallFailed ("Saving settings");
    }

    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    lookAndFeel.reset();

    try
    {
        logLine ("Plugin: Exiting...");
        KesmoDebug::flushPendingLines();
    }
    catch (...)
    {
    }
}

juce::AudioProcessor::BusesProperties Kesmo::configureBusesLayout()
{
    auto buses = BusesProperties().withOutput ("Master Out", juce::AudioChannelSet::stereo(), true);

    // The auxiliary outputs exist only inside a plug-in host: the stand-alone application plays
    // every zone on the master pair.
    if (juce::JUCEApplicationBase::createInstance == nullptr)
        for (auto* name : { "Aux Out A", "Aux Out B", "Aux Out C", "Aux Out D" })
            buses = buses.withOutput (name, juce::AudioChannelSet::stereo(), true);

    return buses;
}

bool Kesmo::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    for (auto& input : layouts.inputBuses)
        if (input.size() > 0)
            return false;

    if (layouts.outputBuses.isEmpty() || layouts.outputBuses.getReference (0).size() != 2)
        return false;

    // An auxiliary output may be switched off (a host that offers only the main pair must still be
    // able to load the instrument); zones routed to a missing pair play on the main pair.
    for (int i = 1; i < layouts.outputBuses.size(); ++i)
    {
        const auto& output = layouts.outputBuses.getReference (i);

        if (! output.isDisabled() && output.size() != 2)
            return false;
    }

    return true;
}

//==================================================================================================
// Every call a host makes leaves no exception behind: the host would go down with it. A failure is
// logged (hostCallFailed) and the call returns as if it had done nothing.

void Kesmo::prepareToPlay (double sampleRate, int samplesPerBlock)
try
{
    logLine ("Plugin: Preparing to play...");
    logLine ("Plugin: Setting sample rate to " + juce::String (sampleRate));
    logLine ("Plugin: Setting samples per block to " + juce::String (samplesPerBlock));

    keyboardState.reset();
    internalSampleRateChanged (sampleRate, samplesPerBlock);

    // An unplayable rate or block size is forgotten: what reads the processor's rate (the hosted
    // plug-ins, the preview, the parameter texts) then takes its own default, as before the first
    // preparation.
    if (engineBlockSize <= 0)
    {
        setRateAndBufferSizeDetails (0.0, 0);
        return;
    }

    const int block = engineBlockSize;
    host.prepareToPlay (sampleRate, block);

    {
        // A preview that plays on keeps its pitch at the new rate and fits the new block size.
        const juce::ScopedLock sl (previewLock);

        if (previewSource != nullptr)
        {
            previewSource->setResamplingRatio (previewFileRate / sampleRate);
            previewSource->prepareToPlay (block, sampleRate);
            previewBuffer.setSize (2, block);
        }
    }

    logLine ("Plugin: Ready to play...");
}
catch (...)
{
    // Silent until a later preparation succeeds.
    engineBlockSize = 0;
    releaseStretchers();
    hostCallFailed ("Preparing to play");
}

void Kesmo::releaseResources()
try
{
    logLine ("Plugin: Releasing resources...");
    midiAllSoundsOff();
    {
        const juce::ScopedLock sl (getCallbackLock());
        masterEffects.clearSendEffects();
    }
    host.releaseResources();
    logLine ("Plugin: Released resources...");
}
catch (...)
{
    hostCallFailed ("Releasing resources");
}

void Kesmo::reset()
try
{
    midiAllSoundsOff();
}
catch (...)
{
    hostCallFailed ("Resetting");
}

void Kesmo::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
try
{
    const KesmoDebug::ScopedAudioThread audioThread;
    threadRendersAudio = true;

    initializationCCMacro();
    saveCCMacro();

    buffer.clear();

    const int numSamples = buffer.getNumSamples();
    auto* program = getCurrentProgramObject();

    // Before the engine is prepared (or after a preparation that failed) there is nothing to render
    // with. A block longer than the prepared size is rendered in prepared-size pieces (renderSpan),
    // so that its MIDI, note-offs above all, is never lost.
    if (numSamples <= 0 || program == nullptr || engineBlockSize <= 0)
    {
        midi.clear();
        return;
    }

    // Main pair, then Out A to Out D; an auxiliary pair that is missing, switched off or not stereo
    // is two null pointers.
    float* outputs[10] = {};

    for (int bus = 0; bus < 5; ++bus)
    {
        const auto* b = getBus (false, bus);

        if (b == nullptr || ! b->isEnabled())
            continue;

        for (int channel = 0; channel < juce::jmin (2, b->getNumberOfChannels()); ++channel)
        {
            const int index = getChannelIndexInProcessBlockBuffer (false, bus, channel);

            if (index >= 0 && index < buffer.getNumChannels())
                outputs[2 * bus + channel] = buffer.getWritePointer (index);
        }

        if (bus > 0 && (outputs[2 * bus] == nullptr || outputs[2 * bus + 1] == nullptr))
            outputs[2 * bus] = outputs[2 * bus + 1] = nullptr;
    }

    if (outputs[0] == nullptr)
    {
        midi.clear();
        return;
    }

    applyChangesFromAudioThread();

    // A mono main output: the right channel is rendered into a buffer nobody hears.
    float* scratchRight = outputs[1] == nullptr ? monoWorkBuffer.getWritePointer (0) : nullptr;

    keyboardState.processNextMidiBuffer (midi, 0, numSamples, true);

    tempoBpm = 120.0f;

    if (auto* head = getPlayHead())
        if (const auto position = head->getPosition())
            if (const auto bpm = position->getBpm())
                tempoBpm = (float) *bpm;

    {
        // Denormals are flushed while the instrument renders; the thread's own mode comes back after.
        const juce::ScopedNoDenormals noDenormals;

        int last = 0;

        for (const auto event : midi)
        {
            if (event.numBytes <= 0)
                break;

            // Events outside the block take effect at its nearer end: no sub-block runs past it.
            const int position = juce::jlimit (0, numSamples, event.samplePosition);

            if (position > last)
            {
                renderSpan (outputs, last, position - last, scratchRight);
                last = position;
            }

            applyMidiEvent (event.data, event.numBytes);
        }

        if (numSamples > last)
            renderSpan (outputs, last, numSamples - last, scratchRight);
    }

    host.processBlock (buffer, midi, getPlayHead());
    mixPreview (buffer);

    if (! isMidiThruEnabled())
        midi.clear();
}
catch (...)
{
    // Whatever had been rendered is not played.
    buffer.clear();
    midi.clear();
    hostCallFailed ("Processing a block");
}

juce::AudioProcessorEditor* Kesmo::createEditor()
try
{
    logLine ("Plugin: Creating editor...");
    return new KesmoEditor (this);
}
catch (...)
{
    hostCallFailed ("Creating the editor");
    return nullptr;
}

bool Kesmo::isOnAudioThread() noexcept
{
    return KesmoDebug::ScopedAudioThread::isActive() || isAudioThreadBetweenBlocks();
}

void Kesmo::hostCallFailed (const char* call) noexcept
{
    // On an audio thread the line would allocate: the timer writes it (naming the last failure).
    if (isOnAudioThread())
    {
        failedAudioThreadCall.store (call);
        return;
    }

    try
    {
        juce::String reason ("an unknown error");

        try
        {
            throw;
        }
        catch (const std::bad_alloc&)
        {
            reason = "not enough memory";
        }
        catch (const std::exception& e)
        {
            reason = juce::String::fromUTF8 (e.what());
        }
        catch (...)
        {
        }

        logLine ("Plugin: " + juce::String (call) + " failed (" + reason + ")...");
    }
    catch (...)
    {
        // Not even the line could be written.
    }
}

//==================================================================================================
void Kesmo::changeListenerCallback (juce::ChangeBroadcaster* source)
try
{
    if (source == &undoManager)
    {
        commandStatusChanged();
    }
    else if (propertiesFile != nullptr && source == propertiesFile.get())
    {
        listeners.callWithLockHeld (&Listener::pluginOptionChanged);
        commandStatusChanged();
    }
    else
    {
        logLine ("Plugin: Unknown source of change...");
    }
}
catch (...)
{
    hostCallFailed ("Handling a change");
}

void Kesmo::timerCallback()
try
{
    if (const char* call = failedAudioThreadCall.exchange (nullptr))
        logLine ("Plugin: " + juce::String (call) + " failed on the audio thread...");

    if (programSelectedByMidi.exchange (false))
    {
        logLine ("Plugin: Setting current program to (" + juce::String (currentProgram) + ") "
                 + getProgramName (currentProgram) + "...");
        listeners.post (&Listener::pluginProgramOrZoneSelectionChanged, currentProgram, currentZone, false);
        updateHostDisplay();
    }

    if (zoneSelectedByMidi.exchange (false))
        listeners.post (&Listener::pluginProgramOrZoneSelectionChanged, currentProgram, currentZone, true);

    if (macroStoreRequested.exchange (false))
        storeCCMacroAndSave();

    // A zone made to stretch by a path that neither paused processing nor said so beforehand gets its
    // stretchers here; a preparation under way is not waited for.
    {
        const juce::ScopedTryLock memory (voiceMemoryLock);

        if (memory.isLocked() && engineBlockSize > 0 && ! stretchersMade && bankStretches())
            makeStretchers();
    }

    if (playModeChangeToLog.exchange (false))
        logLine ("Plugin: Play mode changed, restarting the voices...");

    runRequestedUnitTesting();

    KesmoDebug::flushPendingLines();
}
catch (...)
{
    hostCallFailed ("The timer");
}

//==================================================================================================
void Kesmo::suspendProcessing (bool shouldBeSuspended)
{
    // Before the outermost pause ends, the voices get the memory for what the bank now holds (a load,
    // a restore, an edit or an undo may have brought a zone that stretches), while no block can
    // play it yet. An audio thread pauses only to change the program, which brings no zone.
    if (! shouldBeSuspended && getSuspendDepth() == 1 && ! isOnAudioThread())
        prepareVoiceMemoryForBank();

    // The callback lock makes the count and JUCE's flag change together, and makes a pause wait for
    // a block being rendered.
    const juce::ScopedLock sl (getCallbackLock());

    if (shouldBeSuspended)
    {
        if (suspendDepth++ == 0)
            juce::AudioProcessor::suspendProcessing (true);
    }
    else if (suspendDepth > 0 && --suspendDepth == 0)
    {
        juce::AudioProcessor::suspendProcessing (false);
    }
}

int Kesmo::getSuspendDepth() const
{
    const juce::ScopedLock sl (getCallbackLock());
    return suspendDepth;
}

//==================================================================================================
void Kesmo::commandStatusChanged()
{
    commandManager.commandStatusChanged();
}

void Kesmo::sendLookAndFeelChange()
{
    if (auto* editor = getActiveEditor())
        editor->sendLookAndFeelChange();
}

void Kesmo::initializeScriptingEngine()
{
    scriptEngine.initialize();
    scriptEngine.registerProgramFormats();
}

juce::LookAndFeel* Kesmo::getLookAndFeelForWindows() const noexcept
{
    return lookAndFeel.get();
}

void Kesmo::prepareOwnWindow (juce::Component& window) const
{
    window.setLookAndFeel (getLookAndFeelForWindows());
    KesmoLookAndFeel::repaintBelowWhenClosed (window);
}

void Kesmo::setCurrentZone (int zone)
{
    if (zone == currentZone)
        return;

    currentZone = zone;
    sendPluginStateChangedMessage();
}

//==================================================================================================
juce::File Kesmo::getApplicationDataDirectory()
{
    if (dataDirectory.isEmpty())
    {
        dataDirectory = juce::File::getSpecialLocation (juce::File::userDocumentsDirectory)
                            .getChildFile ("Orvane")
                            .getChildFile ("Kesmo 2")
                            .getFullPathName();
        logLine ("Plugin: Using " + dataDirectory + " as data directory...");
    }

    return juce::File (dataDirectory);
}

juce::File Kesmo::getApplicationBanksDirectory()
{
    return getApplicationDataDirectory().getChildFile ("Banks");
}

juce::File Kesmo::getApplicationThemesDirectory()
{
    return getApplicationDataDirectory().getChildFile ("Themes");
}

juce::File Kesmo::getApplicationSamplingOptionsDirectory()
{
    return getApplicationDataDirectory().getChildFile ("SamplingOptions");
}

juce::File Kesmo::getApplicationSettingsFile()
{
    return getApplicationDataDirectory().getChildFile ("Settings.xml");
}

//==================================================================================================
void Kesmo::addKesmoListener (Listener* listener)
{
    listeners.add (listener);
}

void Kesmo::removeKesmoListener (Listener* listener)
{
    listeners.remove (listener);
}

void Kesmo::sendPluginStateChangedMessage()
{
    const int program = currentProgram, zone = currentZone;
    listeners.call (&Listener::pluginProgramOrZoneSelectionChanged, program, zone, false);
}

void Kesmo::sendZoneAddedMessage (int program, int zone)
{
    listeners.call (&Listener::pluginZoneAdded, program, zone);
}

void Kesmo::sendZoneRemovedMessage (int program, int zone)
{
    listeners.call (&Listener::pluginZoneRemoved, program, zone);
}

void Kesmo::sendZoneChangedMessage (int program, int zone)
{
    listeners.call (&Listener::pluginZoneChanged, program, zone);
}

void Kesmo::sendZoneMetadataChangedMessage (int program, int zone)
{
    listeners.call (&Listener::pluginZoneMetadataChanged, program, zone);
}

//==================================================================================================
juce::Result Kesmo::performAction (ActionBase* action, const juce::String& transactionName)
{
    if (action == nullptr)
        return juce::Result::fail ("No action to perform");

    // The undo manager deletes an action that fails or that it merges into the previous one, so the
    // outcome is collected here rather than read from the action afterwards.
    auto outcome = juce::Result::ok();
    action->resultPtr = &outcome;

    if (isUndoEnabled())
    {
        undoManager.beginNewTransaction (transactionName);

        if (undoManager.perform (action))
        {
            juce::Array<const juce::UndoableAction*> kept;
            undoManager.getActionsInCurrentTransaction (kept);

            if (kept.contains (action))
                action->resultPtr = &action->result;
        }
    }
    else
    {
        const std::unique_ptr<ActionBase> owned (action);
        owned->perform();
    }

    return outcome;
}

juce::String Kesmo::getUndoDescription() const
{
    return undoManager.getUndoDescription();
}

juce::String Kesmo::getRedoDescription() const
{
    return undoManager.getRedoDescription();
}

bool Kesmo::canUndo() const
{
    return undoManager.canUndo();
}

bool Kesmo::canRedo() const
{
    return undoManager.canRedo();
}

void Kesmo::undo()
{
    if (! canUndo())
        return;

    logLine ("Plugin: Undo last action...");
    undoManager.undo();
}

void Kesmo::redo()
{
    if (! canRedo())
        return;

    logLine ("Plugin: Redo last action...");
    undoManager.redo();
}

namespace
{
std::unique_ptr<ActionBase> cloneLastAction (const juce::UndoManager& undoManager, bool undoEnabled)
{
    if (! undoEnabled || ! undoManager.canUndo() || undoManager.getNumActionsInCurrentTransaction() < 1)
        return {};

    juce::Array<const juce::UndoableAction*> actions;
    undoManager.getActionsInCurrentTransaction (actions);

    if (auto* last = dynamic_cast<const ActionBase*> (actions.getLast()))
        return std::unique_ptr<ActionBase> (last->clone());

    return {};
}
} // namespace

bool Kesmo::canRepeatLastAction() const
{
    return cloneLastAction (undoManager, isUndoEnabled()) != nullptr;
}

void Kesmo::repeatLastAction()
{
    auto copy = cloneLastAction (undoManager, isUndoEnabled());

    if (copy == nullptr)
        return;

    logLine ("Plugin: Repeat last action...");
    undoManager.beginNewTransaction (getUndoDescription());
    undoManager.perform (copy.release());
}

//==================================================================================================
std::unique_ptr<juce::AlertWindow> Kesmo::createMessageBoxWindow (juce::MessageBoxIconType icon,
                                                                  const juce::String& title,
                                                                  const juce::String& message,
                                                                  MessageBoxButtons buttons)
{
    auto window = std::make_unique<juce::AlertWindow> (title, message, icon, nullptr);
    prepareOwnWindow (*window);

    const juce::KeyPress returnKey (juce::KeyPress::returnKey), escapeKey (juce::KeyPress::escapeKey);

    switch (buttons)
    {
        case MessageBoxButtons::ok:
            window->addButton ("Ok", 1, returnKey);
            break;

        case MessageBoxButtons::okCancel:
            window->addButton ("Ok", 1, returnKey);
            window->addButton ("Cancel", 2, escapeKey);
            break;

        case MessageBoxButtons::yesNoCancel:
            window->addButton ("Yes", 1, returnKey);
            window->addButton ("No", 2);
            window->addButton ("Cancel", 3, escapeKey);
            break;
    }

    window->setAlwaysOnTop (true);
    return window;
}

namespace
{
thread_local bool onBackgroundJob = false;
} // namespace

Kesmo::ScopedBackgroundJob::ScopedBackgroundJob() noexcept : wasMarked (onBackgroundJob)
{
    onBackgroundJob = true;
}

Kesmo::ScopedBackgroundJob::~ScopedBackgroundJob() noexcept
{
    onBackgroundJob = wasMarked;
}

bool Kesmo::isBackgroundJobStopping() noexcept
{
    return onBackgroundJob && juce::Thread::currentThreadShouldExit();
}

bool Kesmo::canShowWindows()
{
    return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr;
}

int Kesmo::runMessageBox (juce::MessageBoxIconType icon,
                          const juce::String& title,
                          const juce::String& message,
                          MessageBoxButtons buttons)
{
    // JUCE cannot lay out an alert window without a display; headless, the message is not lost.
    if (! canShowWindows())
    {
        logLine ("Plugin: " + title + " - " + message);
        return 0;
    }

    auto window = createMessageBoxWindow (icon, title, message, buttons);
    window->toFront (true);
    return window->runModalLoop();
}

void Kesmo::showMessageBox (juce::MessageBoxIconType icon, const juce::String& title, const juce::String& message)
{
    runMessageBox (icon, title, message, MessageBoxButtons::ok);
}

bool Kesmo::showOkCancelBox (juce::MessageBoxIconType icon, const juce::String& title, const juce::String& message)
{
    return runMessageBox (icon, title, message, MessageBoxButtons::okCancel) == 1;
}

int Kesmo::showYesNoCancelBox (juce::MessageBoxIconType icon, const juce::String& title, const juce::String& message)
{
    return runMessageBox (icon, title, message, MessageBoxButtons::yesNoCancel);
}

//==================================================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    // The crash handler takes over the process's crash signals: only the stand-alone application owns
    // its process. A plug-in leaves the host's own handlers (its crash report, its session recovery)
    // as they are. JUCE's wrapper names its type before it calls this.
    if (juce::PluginHostType::getPluginLoadedAs() == juce::AudioProcessor::wrapperType_Standalone)
        juce::SystemStats::setApplicationCrashHandler (KesmoDebug::pluginCrashHandler);

    return new Kesmo();
}
