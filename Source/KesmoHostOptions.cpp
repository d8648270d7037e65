/*
 * Moves one record of sampling options between memory, the application's settings and single XML
 * preset files. All of these go through one pair of methods that map the stored fields to keys of
 * a JUCE properties set, so a preset has the same keys as the settings. Loading a preset first
 * parses and checks the file into a set held in memory, then fills the record from it and copies
 * the record into the settings. A new stored field needs its key in both the reading and the
 * writing method, or its value does not survive.
 */
#include "KesmoHostOptions.h"

#include "KesmoDebug.h"
#include "KesmoFileIO.h"
#include "KesmoUtils.h"

namespace KesmoHostOptionsFiles
{
// Shared by loadPreset and savePreset. Both give their set an empty juce::File, so it lives in
// memory only and has no path to write to.
juce::PropertiesFile::Options presetOptions()
{
    juce::PropertiesFile::Options options;
    options.applicationName = "Kesmo 2";
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.millisecondsBeforeSaving = -1; // written only by an explicit save
    return options;
}
} // namespace KesmoHostOptionsFiles

//==============================================================================
void KesmoHostOptions::readFromPropertiesFile (juce::PropertiesFile* file)
{
    // Set even without a file; the other fields then keep what they had.
    presetCount = 1;

    if (file == nullptr)
        return;

    auto& p = *file;
    // The defaults repeat the member initialisers of the record, so an empty file gives the same
    // options as a new record. Change a default in both places.
    channelMode = p.getIntValue ("host_channels", 0);
    noteInterval = p.getIntValue ("host_note_step", 12);
    noteMin = p.getIntValue ("host_note_min", 0);
    noteMax = p.getIntValue ("host_note_max", 119);
    velocityIntervals = p.getIntValue ("host_velo_step", 1);
    velocityMin = p.getIntValue ("host_velo_min", 0);
    velocityMax = p.getIntValue ("host_velo_max", 127);
    tempoSync = p.getIntValue ("host_sync", 1);
    syncTempo = p.getIntValue ("host_sync_tempo", 120);
    duration = KesmoUtils::readNumberSetting (p, "host_duration", 1.0);
    durationSync = p.getIntValue ("host_duration_sync", 0);
    tail = KesmoUtils::readNumberSetting (p, "host_tail", 1.0);
    tailSync = p.getIntValue ("host_tail_sync", 0);

    // Files from before the normalise modes hold a plain switch: on means "0 dB", off or
    // missing "Off".
    normalizeMode = p.getIntValue ("host_normalize_mode", -1);

    // -1 stands for a missing key, as the dialog only stores modes 0 to 4. A file with
    // host_normalize = 1 and no host_normalize_mode gives mode 1; after the next save the newer
    // key is present and the old switch is no longer consulted.
    if (normalizeMode == -1)
        normalizeMode = p.getBoolValue ("host_normalize", false) ? 1 : 0;

    crossfadeLoop = p.getBoolValue ("host_crossfade", true);
    snapLoopToZero = p.getBoolValue ("host_snap_loop_to_zero", true);
    loopLength = KesmoUtils::readNumberSetting (p, "host_default_loop_length", 50.0);
    applyFadeout = p.getBoolValue ("host_fadeout", false);
    appendSamples = p.getBoolValue ("host_append", false);
    unloadPlugin = p.getBoolValue ("host_unload", true);
    oversample = p.getBoolValue ("host_oversample", false);
    recentSfzFolder = p.getValue ("recent_SFZ", {});
    libraryFolder = p.getValue ("library_folder", {});
    sampleFolder = p.getValue ("sample_folder", {});
    saveSfz = p.getBoolValue ("save_SFZ", true);
}

void KesmoHostOptions::saveToPropertiesFile (juce::PropertiesFile* file) const
{
    if (file == nullptr)
        return;

    auto& p = *file;
    // Switches are stored as 1 and 0, which getBoolValue reads back as true and false.
    const auto flag = [] (bool b) { return b ? 1 : 0; };

    p.setValue ("host_channels", channelMode);
    p.setValue ("host_note_step", noteInterval);
    p.setValue ("host_note_min", noteMin);
    p.setValue ("host_note_max", noteMax);
    p.setValue ("host_velo_step", velocityIntervals);
    p.setValue ("host_velo_min", velocityMin);
    p.setValue ("host_velo_max", velocityMax);
    p.setValue ("host_sync", tempoSync);
    p.setValue ("host_sync_tempo", syncTempo);
    p.setValue ("host_duration", duration);
    p.setValue ("host_duration_sync", durationSync);
    p.setValue ("host_tail", tail);
    p.setValue ("host_tail_sync", tailSync);
    p.setValue ("host_normalize_mode", normalizeMode);
    p.setValue ("host_crossfade", flag (crossfadeLoop));
    p.setValue ("host_snap_loop_to_zero", flag (snapLoopToZero));
    p.setValue ("host_default_loop_length", loopLength);
    p.setValue ("host_fadeout", flag (applyFadeout));
    p.setValue ("host_append", flag (appendSamples));
    p.setValue ("host_unload", flag (unloadPlugin));
    p.setValue ("host_oversample", flag (oversample));
    p.setValue ("recent_SFZ", recentSfzFolder);
    p.setValue ("library_folder", libraryFolder);
    p.setValue ("sample_folder", sampleFolder);
    p.setValue ("save_SFZ", flag (saveSfz));
}

//==============================================================================
juce::Array<juce::File> KesmoHostOptions::findPresetFiles (const juce::File& folder)
{
    juce::Array<juce::File> presets;

    // A folder that does not exist or has no match gives an empty array, not an error.
    for (const auto& entry : juce::RangedDirectoryIterator (folder, false, "*.xml", juce::File::findFiles))
        presets.add (entry.getFile());

    return presets;
}

bool KesmoHostOptions::loadPreset (const juce::File& presetFile, juce::PropertiesFile* settings)
{
    // Read once, through the document check every XML file goes through, into a set of no file.
    Programs::DocumentRules rules;
    rules.name = "Sampling options preset";
    rules.propertiesForm = true;
    rules.maxBytes = maxPresetBytes;
    auto result = juce::Result::ok();
    juce::String reason;
    juce::PropertiesFile preset (juce::File(), KesmoHostOptionsFiles::presetOptions());
    // A failed parse gives no document and leaves its cause in reason. Up to the calls after the
    // check only the local set is filled, so returning early leaves both the record and the
    // settings as they were.
    const auto document = Programs::parseDocumentFile (presetFile, rules, result, &reason);

    // A preset that cannot be read would otherwise reset every option, folders included.
    if (document == nullptr || ! Programs::readPropertiesDocument (*document, preset))
    {
        KesmoDebug::logString ("Kesmo 2> Cannot read sampling options preset " + presetFile.getFullPathName() + " ("
                               + (document == nullptr ? reason : juce::String ("not a properties file")) + ")");
        return false;
    }

    // The whole record is replaced, not merged: a preset without host_note_step sets 12, and one
    // without library_folder clears that folder. The settings receive the result in memory; the
    // dialog then calls writeSettings to put it on disk.
    readFromPropertiesFile (&preset);
    saveToPropertiesFile (settings);
    return true;
}

bool KesmoHostOptions::savePreset (const juce::File& presetFile) const
{
    // Built apart and written whole, so that a preset being replaced is never read (it may be any
    // file) and holds exactly the stored keys afterwards.
    juce::PropertiesFile preset (juce::File(), KesmoHostOptionsFiles::presetOptions());
    saveToPropertiesFile (&preset);
    // PROPERTIES is the root element JUCE gives its own XML properties files, so a preset has the
    // same form as one of those.
    const auto document = preset.createXml ("PROPERTIES");

    return Programs::writeFileSafely (presetFile,
                                      [&document] (juce::OutputStream& out)
                                      {
                                          document->writeTo (out);
                                          return true;
                                      })
        .wasOk();
}
