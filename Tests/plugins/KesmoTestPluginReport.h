#pragma once

/** What a test plug-in received, kept by the plug-in library (one record per loaded library) and
    read by the tests through its exported function kesmo_test_plugin_report. */
struct KesmoTestPluginReport
{
    static constexpr int maxBlocks = 4096;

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
};

using KesmoTestPluginReportFunction = KesmoTestPluginReport* (*) ();
