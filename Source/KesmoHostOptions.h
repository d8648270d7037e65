#pragma once

#include <juce_data_structures/juce_data_structures.h>

/**
    The options of one sampling run of the hosted instrument: keys and velocities, note and tail
    lengths with their tempo, channels, loop, level, replace or append, and what becomes of the
    hosted plug-ins afterwards. The record also carries the instrument and sample library folders,
    the folder of the last SFZ export and the SFZ switch, so they travel with the sampling keys in
    Settings.xml and in the option presets.

    The record enforces no range: whether a combination can be rendered is the host's estimate.
*/
struct KesmoHostOptions
{
    int presetCount = 1;
    int channelMode = 0;
    int noteInterval = 12;
    int noteMin = 0;
    int noteMax = 119;
    int velocityIntervals = 1;
    int velocityMin = 0;
    int velocityMax = 127;
    int tempoSync = 1;
    int syncTempo = 120;
    double duration = 1.0;
    int durationSync = 0;
    double tail = 1.0;
    int tailSync = 0;
    int normalizeMode = 0;
    bool crossfadeLoop = true;
    bool snapLoopToZero = true;
    double loopLength = 50.0;
    bool applyFadeout = false;
    bool appendSamples = false;
    bool unloadPlugin = true;
    bool oversample = false;
    juce::String programName;
    juce::String recentSfzFolder;
    juce::String libraryFolder;
    juce::String sampleFolder;
    bool saveSfz = true;

    /** Fills every field but programName from the file; a missing key takes its default. */
    void readFromPropertiesFile (juce::PropertiesFile* file);

    /** Writes the 25 stored keys; presetCount, programName and the older host_normalize never. */
    void saveToPropertiesFile (juce::PropertiesFile* file) const;

    //==============================================================================
    /** The option presets of the folder: its *.xml files (not those of sub-folders) in the order
        the folder listing yields them; a preset's name is its file name without the extension.
    */
    static juce::Array<juce::File> findPresetFiles (const juce::File& folder);

    /** Reads the record from a preset file, keeping programName, then saves it into settings.
        The file goes through the document check of every XML file (Programs::checkDocument). A
        preset that is missing, larger than maxPresetBytes or refused changes nothing, is logged
        with the reason and gives false.
    */
    bool loadPreset (const juce::File& presetFile, juce::PropertiesFile* settings);

    /** The largest preset file read: a preset holds 25 short values. */
    static constexpr juce::int64 maxPresetBytes = 1024 * 1024;

    /** Writes the record into the preset file, replacing it; false when it cannot be written. */
    bool savePreset (const juce::File& presetFile) const;
};
