#pragma once

/** What a test plug-in received, kept by the plug-in library (one record per loaded library) and
    read by the tests through its exported function kesmo_test_plugin_report. */
struct KesmoTestPluginReport
{
    static constexpr int maxBlocks = 4096;

    /** Instances made and not yet deleted (closed). */
    int numInstances = 0;
    int numPrepares = 0;
    int numReleases = 0;
    double preparedRate = 0.0;
    int preparedBlockSize = 0;
    int currentProgram = 1;
    int numBlocks = 0;
    int blockLengths[maxBlocks] = {};
    /** From the last block: the play head's tempo (-1 when none) and time signature (0 when none). */
    double tempo = -1.0;
    int numerator = 0;
    int denominator = 0;
    int numNoteOns = 0;
    int lastNoteOnPosition = -1;
    /** Blocks longer than the instance that got them was prepared for (or given before any
        preparation): a host must never send one. */
    int numOverlongBlocks = 0;

    /** Kind 6: the samples that are not finite numbers it has written. */
    int numNotFinite = 0;

    /** Effects: the largest magnitude each input channel has carried (the main inputs first). */
    static constexpr int maxInputChannels = 8;
    float inputPeaks[maxInputChannels] = {};

    /** VST 2.x kinds: the rate and block size the host answered when the plug-in asked for them as it
        was first opened (0 until then). */
    double openedRate = 0.0;
    int openedBlockSize = 0;
    /** VST 2.x kinds: every MIDI event received, and the status bytes of the first maxEvents (0xf0
        for a SysEx message). */
    static constexpr int maxEvents = 64;
    int numEvents = 0;
    unsigned char eventStatus[maxEvents] = {};
    /** VST 2.x kinds that record their MIDI: the event list the host handed over last, and how often
        it was another list than the time before (a host's list that grows is moved). */
    const void* eventList = nullptr;
    int eventListChanges = 0;
};

using KesmoTestPluginReportFunction = KesmoTestPluginReport* (*) ();
