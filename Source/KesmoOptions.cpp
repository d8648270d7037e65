/*
 * Loads the processor's options from Settings.xml into members of the processor, and writes them
 * back as they change. Start-up checks the file, builds the properties file, fills the members,
 * and stores the macro numbers and the version. After that a typical setter compares, updates its
 * member, stores the key through setOptionValue and logs a line; the delayed save of the
 * properties file does the writing. The macro controller numbers take another path: the audio side
 * re-reads them under a try-lock once the change count has moved. Finalizing stores the file
 * lists, saves and drops the properties file, after which setOptionValue does nothing.
 */
#include "KesmoOptions.h"

#include "Kesmo.h"
#include "KesmoFileIO.h"
#include "KesmoUtils.h"

namespace KesmoOptions
{
// The strings are built once, on the first call, and handed out by reference, so later calls from
// the audio thread allocate nothing. Start-up makes that first call while it reads the macro
// numbers.
const juce::String& macroControllerKey (int index)
{
    static const juce::String keys[numMacroControllers] = { "Macro1MIDICC", "Macro2MIDICC", "Macro3MIDICC",
                                                            "Macro4MIDICC", "Macro5MIDICC", "Macro6MIDICC",
                                                            "Macro7MIDICC", "Macro8MIDICC" };
    // An index outside 0..7 is brought to the nearer end: -1 gives the first key and 8 the last,
    // so the reference is valid for any input.
    return keys[juce::jlimit (0, numMacroControllers - 1, index)];
}

// The position of a key here is the number that Kesmo::fileList takes: "recent_banks" is entry 2
// and case 2 there. The read and write loops run over these keys and use the list without a null
// test, so a new key needs its own case in fileList.
const juce::StringArray& fileListKeys()
{
    static const juce::StringArray keys { "recent_samples", "recent_programs", "recent_banks",
                                          "recent_plugins", "recent_effects",  "bank_locations" };
    return keys;
}
} // namespace KesmoOptions

namespace
{
void logLine (const juce::String& text)
{
    KesmoDebug::logString ("Kesmo 2> " + text);
}

juce::String onOff (bool on)
{
    return KesmoActivity::__text[on ? 1 : 0];
}

/** False, with the reason, for a settings file that JUCE's properties file must not read: not a
    regular file (a pipe would block the start), too large, or refused by the document check. A
    file that is missing or cannot be opened is no danger: JUCE reads nothing from it either. */
bool settingsFileIsReadable (const juce::File& file, juce::String& reason)
{
    if (! file.exists())
        return true;

    // This test comes before the stream is made, because opening the file is already the step that
    // can block.
    if (! Programs::isRegularFile (file))
    {
        reason = "not a regular file";
        return false;
    }

    juce::FileInputStream in (file);

    if (in.failedToOpen())
        return true;

    // The same rules give the reading limit below and go to the document check, so both work with
    // one size.
    Programs::DocumentRules rules;
    rules.name = "Settings file";
    rules.propertiesForm = true;
    rules.maxBytes = KesmoOptions::maxSettingsBytes;

    juce::MemoryOutputStream bytes;
    // One byte more than the limit is asked for. A file of exactly 8388608 bytes arrives whole,
    // while a larger one arrives with 8388609 and so shows itself as too large, and memory stays
    // bounded however big the file is.
    bytes.writeFromInputStream (in, rules.maxBytes + 1);
    juce::String text;
    return Programs::checkDocument (bytes.getData(), bytes.getDataSize(), rules, text, &reason).wasOk();
}

/** Moves a damaged settings file aside (Settings.xml.damaged, or .damaged-2 and so on), so that the
    program starts with the defaults and the user keeps the file. False when it stays where it is. */
bool setAsideSettingsFile (const juce::File& file, const juce::String& reason)
{
    auto aside = file.getSiblingFile (file.getFileName() + ".damaged");

    // A free name is looked for because moving a file in JUCE replaces what is at the target, and
    // an earlier damaged copy would be lost. The link test is needed as well, since a link whose
    // target is gone does not count as existing.
    for (int n = 2; aside.exists() || aside.isSymbolicLink(); ++n)
        aside = file.getSiblingFile (file.getFileName() + ".damaged-" + juce::String (n));

    const bool moved = file.moveFileTo (aside);

    logLine (
        "Plugin: Settings file " + file.getFullPathName() + " is damaged (" + reason + "), "
        + (moved ? "set aside as " + aside.getFullPathName() + ";" : "and cannot be set aside; it is not written and")
        + " the default settings are used...");
    return moved;
}
} // namespace

//==================================================================================================
void Kesmo::initializeOptionsFromSavedSettings()
{
    // The delay makes changes made close together end in one write. The lock given here is taken
    // by the properties file itself whenever it reads or writes the file.
    juce::PropertiesFile::Options options;
    options.applicationName = "Kesmo 2";
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.millisecondsBeforeSaving = KesmoOptions::millisecondsBeforeSaving;
    options.processLock = &settingsLock;

    // This method can run again on a live processor, so the listener is taken off the old object
    // before that object is replaced.
    if (propertiesFile != nullptr)
        propertiesFile->removeChangeListener (this);

    // JUCE's properties file reads the file as it is: it is checked first, under the settings lock
    // that every writer of the file takes, so that what JUCE reads is what was checked. A damaged
    // file (one that would crash or hang every start) is set aside and the defaults are used.
    const auto file = getApplicationDataDirectory().getChildFile ("Settings.xml");
    // Held to the end of the method. The properties file takes the same lock again when it loads;
    // an InterProcessLock counts its entries, so the nested take succeeds.
    const juce::InterProcessLock::ScopedLockType locked (settingsLock);
    juce::String reason;
    // The second call runs only when the first one refuses the file. After a successful move the
    // path is free and is used for a fresh file. If the move fails, the empty File below keeps the
    // settings in memory only and the damaged file is left untouched.
    const bool usable = settingsFileIsReadable (file, reason) || setAsideSettingsFile (file, reason);

    propertiesFile = std::make_unique<KesmoSettingsFile> (usable ? file : juce::File(), options);
    propertiesFile->addChangeListener (this);
    auto& p = *propertiesFile;

    // Logging is switched before the other options are read, so that lines logged by the setters
    // called below reach the log file.
    loggingEnabled = p.getBoolValue ("logging", false);
    KesmoDebug::setLogEnabled (loggingEnabled);

    // From -1 the setter always acts, so the mode is stored and logged on every start.
    interpolationMode = -1;
    setInterpolationMode (p.getIntValue ("interpolation", 0));

    // A factor edited by hand (0, 3, 1000...) follows the setter's rule; the engine is prepared with
    // it later.
    oversamplingFactor = KesmoOptions::normaliseOversamplingFactor (p.getIntValue ("oversample", 1));

    maxQualityOffline = p.getBoolValue ("max_quality_offline", false);
    globalEditMode = p.getBoolValue ("global_edit_mode", false);
    morphEditMode = p.getBoolValue ("morph_edit_mode", false);
    selectZoneByMidi = p.getBoolValue ("select_zone_by_midi", false);
    midiThru = p.getBoolValue ("midi_thru", false);

    guiTheme = p.getValue ("gui_theme", "Default");

    // The fallback of getValue applies only to a missing key; a key stored with an empty value
    // comes back empty and is caught here.
    if (guiTheme.isEmpty())
        guiTheme = "Default";

    // Read as a number and then limited: 3.5 in the file gives 2.0, and 0.1 gives 0.6.
    guiScale = KesmoOptions::clampGuiScale ((float) KesmoUtils::readNumberSetting (p, "gui_scale", 1.0));
    // Two values are kept: guiScale is the one in effect and guiScaleChoice the one the user
    // picked. They can part later, when setGuiScaleInEffect changes only the first.
    guiScaleChoice = guiScale;
    sampleEditorWindowState = p.getValue ("editor_window_state", {});
    sampleEditorListBoxWidth = p.getIntValue ("editor_listbox_width", 400);
    // Has no key in the file, so it starts as false in every session.
    sampleEditorOpened = false;
    openEditorInWindow = p.getBoolValue ("editor_in_window", false);
    undoEnabled = p.getBoolValue ("undo_enabled", true);
    snapToZeroCrossing = p.getBoolValue ("editor_snap_zero", false);
    prelistenEnabled = p.getBoolValue ("prelisten_enabled", true);
    prelistenGain = (float) KesmoUtils::readNumberSetting (p, "prelisten_gain", 0.5);
    prelistenBus = p.getIntValue ("prelisten_bus", 0);
    saveSamplesPlugin = p.getBoolValue ("save_samples_plugin", true);
    saveSamplesPreset = p.getBoolValue ("save_samples_preset", true);

    readFileLists();

    // Runs after readFileLists, which has just restored the list of bank locations. With no bank
    // found, the current bank is an empty File.
    bankFiles = scanBankLocationsForBanks();
    currentBankFile = bankFiles.isEmpty() ? juce::File() : bankFiles.getFirst();

    // The audio callback finds the macro numbers ready from its first block, and a first start
    // writes them to the file.
    for (int i = 0; i < KesmoOptions::numMacroControllers; ++i)
    {
        const auto& key = KesmoOptions::macroControllerKey (i);
        const int number = p.getIntValue (key, KesmoOptions::defaultMacroController (i));
        macroControllers[(size_t) i].store (number);
        // The number is stored back even when it came from the default. With no entry for index 3,
        // the default 102 + 3 = 105 is written under "Macro4MIDICC".
        p.setValue (key, number);
    }

    p.getIntValue ("version", 0);
    p.setValue ("version", KesmoOptions::settingsVersion);
    // Writes now instead of waiting for the delayed save, so the file is on disk before the start
    // goes on.
    p.saveIfNeeded();
}

// May be called twice: the second call finds no properties file and returns. The lists are stored
// first because they live outside the properties file until then, and the save has to come before
// the object is dropped.
void Kesmo::finalizeOptionsToSavedSettings()
{
    if (propertiesFile == nullptr)
        return;

    writeFileLists();
    propertiesFile->saveIfNeeded();
    propertiesFile->removeChangeListener (this);
    propertiesFile.reset();
}

// The pointer refers to a member of the processor, which keeps ownership. Only 0..5 name a list;
// other numbers give null.
juce::RecentlyOpenedFilesList* Kesmo::fileList (int index) noexcept
{
    switch (index)
    {
        case 0:
            return &recentSamples;
        case 1:
            return &recentPrograms;
        case 2:
            return &recentBanks;
        case 3:
            return &recentPlugins;
        case 4:
            return &recentEffects;
        case 5:
            return &bankLocations;
        default:
            return nullptr;
    }
}

void Kesmo::readFileLists()
{
    const auto& keys = KesmoOptions::fileListKeys();

    for (int i = 0; i < keys.size(); ++i)
    {
        auto* list = fileList (i);
        // The limit is set before the restore, so a longer stored list is cut to ten entries. A
        // missing key gives an empty string and therefore an empty list.
        list->setMaxNumberOfItems (KesmoOptions::maxFileListEntries);
        list->restoreFromString (propertiesFile->getValue (keys[i]));
        list->removeNonExistentFiles();
    }
}

void Kesmo::writeFileLists()
{
    const auto& keys = KesmoOptions::fileListKeys();

    for (int i = 0; i < keys.size(); ++i)
    {
        auto* list = fileList (i);
        // Files that were deleted during the session are dropped here, so they are not written to
        // the settings.
        list->removeNonExistentFiles();
        propertiesFile->setValue (keys[i], list->toString());
    }
}

//==================================================================================================
void Kesmo::initializationCCMacro()
{
    // Called again and again from the audio side, so its usual path is one comparison of counters
    // and a return.
    auto* p = propertiesFile.get();

    if (p == nullptr)
        return;

    // The numbers are looked up by name only after the settings changed.
    const uint32_t changes = KesmoSettingsFile::getChangeCount();

    if (changes == macroSettingsRead)
        return;

    // The message thread holds this lock while it writes Settings.xml; the audio thread must not
    // wait for that, and keeps the numbers it has until a later block.
    const juce::ScopedTryLock lock (p->getLock());

    // macroSettingsRead is left as it was, so the next call tries again and the change is not
    // missed.
    if (! lock.isLocked())
        return;

    for (int i = 0; i < KesmoOptions::numMacroControllers; ++i)
        macroControllers[(size_t) i].store (
            p->getIntValue (KesmoOptions::macroControllerKey (i), KesmoOptions::defaultMacroController (i)));

    // Stores the count taken before the values were read. If the count was 12 then and a change
    // makes it 13 before the lock is taken, the next call sees 13 against 12 and reads once more;
    // storing a fresh count here could hide that change.
    macroSettingsRead = changes;
}

void Kesmo::saveCCMacro()
{
    // Only raises a flag, so the caller neither waits for a lock nor touches the file; the work
    // itself is in storeCCMacroAndSave.
    macroStoreRequested.store (true);
}

void Kesmo::storeCCMacroAndSave()
{
    auto* p = propertiesFile.get();

    if (p == nullptr)
        return;

    {
        // Read and written back under one lock, so that a number changed meanwhile is not lost.
        const juce::ScopedLock lock (p->getLock());

        for (int i = 0; i < KesmoOptions::numMacroControllers; ++i)
        {
            const auto& key = KesmoOptions::macroControllerKey (i);
            const int number = p->getIntValue (key, KesmoOptions::defaultMacroController (i));
            macroControllers[(size_t) i].store (number);
            p->setValue (key, number);
        }
    }

    // Skips the five second delay. When each number was already stored with the same value,
    // nothing is marked as changed and no file is written.
    p->saveIfNeeded();
}

//==================================================================================================
void Kesmo::setOptionValue (const juce::String& key, const juce::var& value)
{
    // Before the settings are loaded and after they are finalized there is nothing to store into.
    // The setters still change their members then, but the change does not outlive the session.
    if (propertiesFile != nullptr)
        propertiesFile->setValue (key, value);
}

void Kesmo::setLoggingEnabled (bool shouldBeEnabled)
{
    if (loggingEnabled == shouldBeEnabled)
        return;

    loggingEnabled = shouldBeEnabled;
    setOptionValue ("logging", shouldBeEnabled);

    // Switched on before its line and off after it, so that the file shows both changes.
    if (shouldBeEnabled)
        KesmoDebug::setLogEnabled (true);

    logLine ("Plugin: Setting logging to file " + onOff (shouldBeEnabled) + "...");

    if (! shouldBeEnabled)
        KesmoDebug::setLogEnabled (false);
}

void Kesmo::setInterpolationMode (int mode)
{
    // Comes before the comparison, so that a request of 7 counts as 0 and does nothing when the
    // mode is 0 already. It also keeps the index into the mode names below in range.
    mode = KesmoOptions::normaliseInterpolationMode (mode);

    if (mode == interpolationMode.load())
        return;

    interpolationMode = mode;
    setOptionValue ("interpolation", mode);
    logLine ("Plugin: Setting interpolation mode to " + juce::String (KesmoInterpolation::__text[mode]) + "...");
    // Asks the host to refresh what it shows of this processor.
    updateHostDisplay();
}

void Kesmo::setOversamplingFactor (int requested)
{
    // The comparison below uses the factor that will be in effect: with 4 set, requests for 3 or
    // 100 also become 4 and return without stopping any sound.
    const int factor = KesmoOptions::normaliseOversamplingFactor (requested);

    if (factor == oversamplingFactor.load())
        return;

    // Sounding notes are ended before the factor changes, since the engine is prepared for another
    // internal rate below.
    midiAllSoundsOff();
    {
        // Processing is paused for this block alone, so no audio block sees the new factor with an
        // engine still prepared for the old one. Storing and logging follow once it runs again.
        const KesmoScopedSuspendProcessing pause (this);
        oversamplingFactor = factor;

        // Before the first prepareToPlay there is no rate to prepare for; prepareToPlay brings the
        // engine to the new factor then.
        if (getSampleRate() > 0.0 && getBlockSize() > 0)
            internalSampleRateChanged (getSampleRate(), getBlockSize());
    }

    setOptionValue ("oversample", factor);
    logLine ("Plugin: Setting oversample factor to " + juce::String (factor) + "x...");
}

void Kesmo::setMaxQualityWhenOffline (bool shouldBeEnabled)
{
    if (maxQualityOffline == shouldBeEnabled)
        return;

    maxQualityOffline = shouldBeEnabled;
    setOptionValue ("max_quality_offline", shouldBeEnabled);
    logLine ("Plugin: Setting max quality when rendering offline to " + onOff (shouldBeEnabled) + "...");
}

void Kesmo::setGlobalEditMode (bool shouldBeEnabled)
{
    if (globalEditMode == shouldBeEnabled)
        return;

    globalEditMode = shouldBeEnabled;
    setOptionValue ("global_edit_mode", shouldBeEnabled);
    logLine ("Plugin: Setting global edit mode " + onOff (shouldBeEnabled) + "...");
}

void Kesmo::setMorphEditMode (bool shouldBeEnabled)
{
    if (morphEditMode == shouldBeEnabled)
        return;

    morphEditMode = shouldBeEnabled;
    setOptionValue ("morph_edit_mode", shouldBeEnabled);
    logLine ("Plugin: Setting morph edit mode " + onOff (shouldBeEnabled) + "...");
}

void Kesmo::setSelectZoneByMidi (bool shouldBeEnabled)
{
    // The explicit load shows an atomic member, one that another thread may read while it is set
    // here; the plain members around it are compared directly.
    if (selectZoneByMidi.load() == shouldBeEnabled)
        return;

    selectZoneByMidi = shouldBeEnabled;
    setOptionValue ("select_zone_by_midi", shouldBeEnabled);
    logLine ("Plugin: Setting select zone by midi note " + onOff (shouldBeEnabled) + "...");
}

void Kesmo::setMidiThru (bool shouldBeEnabled)
{
    if (midiThru.load() == shouldBeEnabled)
        return;

    midiThru = shouldBeEnabled;
    setOptionValue ("midi_thru", shouldBeEnabled);
    logLine ("Plugin: Setting midi thru " + onOff (shouldBeEnabled) + "...");
}

// Has no test for an equal name, so each call stores and logs. An empty name is kept for this
// session and read as "Default" at the next start.
void Kesmo::setGuiTheme (const juce::String& name)
{
    guiTheme = name;
    setOptionValue ("gui_theme", name);
    logLine ("Plugin: Setting gui theme to '" + name + "'...");
}

void Kesmo::setGuiScaleFactor (float factor)
{
    factor = KesmoOptions::clampGuiScale (factor);

    // Both values must match before the call can be skipped. If the choice is 1.5 while 1.0 is in
    // effect, choosing 1.0 leaves the scale alone but still has to record and store the new
    // choice.
    if (factor == guiScale && factor == guiScaleChoice)
        return;

    guiScaleChoice = factor;
    setGuiScaleInEffect (factor);
    setOptionValue ("gui_scale", juce::String (factor));
    logLine ("Plugin: Setting gui scale factor to " + juce::String (factor) + "x...");
}

// Changes the scale for now without touching guiScaleChoice or the stored "gui_scale", so the next
// start returns to the user's choice.
void Kesmo::setGuiScaleInEffect (float factor)
{
    factor = KesmoOptions::clampGuiScale (factor);

    if (factor == guiScale)
        return;

    guiScale = factor;

    // A window state saved at another scale would put the separate sample editor window wrongly.
    if (! openEditorInWindow)
        setSampleEditorWindowState ({});
}

void Kesmo::setSampleEditorWindowState (const juce::String& state)
{
    if (sampleEditorWindowState == state)
        return;

    sampleEditorWindowState = state;
    setOptionValue ("editor_window_state", state);
    logLine ("Plugin: Setting sample editor window state...");
}

void Kesmo::setSampleEditorListBoxWidth (int width)
{
    if (sampleEditorListBoxWidth == width)
        return;

    sampleEditorListBoxWidth = width;
    setOptionValue ("editor_listbox_width", width);
}

// Kept for the session only: it logs the change but stores no key.
void Kesmo::setSampleEditorOpened (bool isOpen)
{
    if (sampleEditorOpened == isOpen)
        return;

    sampleEditorOpened = isOpen;
    logLine ("Plugin: Setting sample editor was opened flag " + onOff (isOpen) + "...");
}

void Kesmo::setOpenEditorInWindow (bool shouldBeEnabled)
{
    if (openEditorInWindow == shouldBeEnabled)
        return;

    openEditorInWindow = shouldBeEnabled;
    setOptionValue ("editor_in_window", shouldBeEnabled);
    logLine ("Plugin: Setting sample editor open in external window " + onOff (shouldBeEnabled) + "...");
}

void Kesmo::setUndoEnabled (bool shouldBeEnabled)
{
    if (undoEnabled == shouldBeEnabled)
        return;

    undoEnabled = shouldBeEnabled;

    // Switching undo off empties the history, so switching it on again starts with nothing to
    // undo.
    if (! shouldBeEnabled)
        undoManager.clearUndoHistory();

    setOptionValue ("undo_enabled", shouldBeEnabled);
    logLine ("Plugin: Setting undo enabled " + onOff (shouldBeEnabled) + "...");
}

void Kesmo::setSnapToZeroCrossing (bool shouldBeEnabled)
{
    if (snapToZeroCrossing == shouldBeEnabled)
        return;

    snapToZeroCrossing = shouldBeEnabled;
    setOptionValue ("editor_snap_zero", shouldBeEnabled);
    logLine ("Plugin: Setting sample editor snap to zero crossing " + onOff (shouldBeEnabled) + "...");
}

void Kesmo::setPrelistenEnabled (bool shouldBeEnabled)
{
    if (prelistenEnabled.load() == shouldBeEnabled)
        return;

    prelistenEnabled = shouldBeEnabled;
    setOptionValue ("prelisten_enabled", shouldBeEnabled);
    logLine ("Plugin: Setting prelisten enabled " + onOff (shouldBeEnabled) + "...");
}

void Kesmo::setPrelistenVolume (float gain)
{
    if (prelistenGain.load() == gain)
        return;

    prelistenGain = gain;
    // Stored as text, as the gui scale is, and read back at the next start through
    // readNumberSetting.
    setOptionValue ("prelisten_gain", juce::String (gain));
    logLine ("Plugin: Setting prelisten gain to " + juce::String (gain) + "...");
}

void Kesmo::setPrelistenOutputBus (int bus)
{
    if (prelistenBus.load() == bus)
        return;

    prelistenBus = bus;
    setOptionValue ("prelisten_bus", bus);
    logLine ("Plugin: Setting prelisten output bus to " + juce::String (bus) + "...");
}

// Independent of setSaveSamplesWithPresets: each has its own member and key, and both are on by
// default.
void Kesmo::setSaveSamplesWithChunks (bool shouldBeEnabled)
{
    if (saveSamplesPlugin == shouldBeEnabled)
        return;

    saveSamplesPlugin = shouldBeEnabled;
    setOptionValue ("save_samples_plugin", shouldBeEnabled);
    logLine ("Plugin: Setting save samples with chunk option " + onOff (shouldBeEnabled) + "...");
}

void Kesmo::setSaveSamplesWithPresets (bool shouldBeEnabled)
{
    if (saveSamplesPreset == shouldBeEnabled)
        return;

    saveSamplesPreset = shouldBeEnabled;
    setOptionValue ("save_samples_preset", shouldBeEnabled);
    logLine ("Plugin: Setting save samples with preset option " + onOff (shouldBeEnabled) + "...");
}

// A number outside 0..2 is ignored and the current panel stays. Nothing is stored or logged, so
// the choice lasts for the session.
void Kesmo::setVisibleEnvelopePanel (int panel) noexcept
{
    if (panel >= 0 && panel <= 2)
        visibleEnvelopePanel = panel;
}
