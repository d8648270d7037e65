// The VST 2.x interface for JUCE's plug-in hosting code, which includes it inside its own namespace
// Vst2 through the two headers the build writes (pluginterfaces/vst2.x/aeffect.h and aeffectx.h).
// The interface itself is Debian's FST; this file only mends what JUCE's hosting code expects
// differently from what FST declares. It must stay free of other includes: it is read inside a
// namespace.
#pragma once

// FST ends the speaker arrangement in an open array, so the record holds no speaker at all. JUCE
// sizes the arrangements it hands to a plug-in as the record plus the speakers beyond the eighth:
// with FST's record each arrangement of one or more speakers would be written past its end.
#define VstSpeakerArrangement KesmoFstOpenSpeakerArrangement

#define FST2VST 1
#include <pluginterfaces/fst/fst.h>

#undef VstSpeakerArrangement

/** A speaker arrangement with room for the eight speakers JUCE counts as part of the record. */
struct VstSpeakerArrangement
{
    int type;
    int numChannels;
    VstSpeakerProperties speakers[8];
};
