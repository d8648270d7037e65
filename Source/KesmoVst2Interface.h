// The VST 2.x interface for JUCE's plug-in hosting code, which includes it inside its own namespace
// Vst2 through the two headers the build writes (pluginterfaces/vst2.x/aeffect.h and aeffectx.h).
// The interface itself is Debian's FST; this file only mends the records that JUCE's hosting code,
// or the plug-ins it talks to, expect larger than FST declares them. It must stay free of other
// includes: it is read inside a namespace.
#pragma once

// FST's own records under other names; the mended ones below take the names JUCE uses.
#define VstSpeakerArrangement KesmoFstSpeakerArrangement
#define VstPinProperties KesmoFstPinProperties

#define FST2VST 1
#include <pluginterfaces/fst/fst.h>

#undef VstSpeakerArrangement
#undef VstPinProperties

/** A speaker arrangement. FST ends it in an open array, so its record holds no speaker at all, but
    JUCE sizes every arrangement it hands to a plug-in as the record plus the speakers beyond the
    eighth: with FST's record, an arrangement of one or more speakers is written past its end. */
struct VstSpeakerArrangement
{
    int type;
    int numChannels;
    VstSpeakerProperties speakers[8];
};

/** The properties of one input or output pin, which the host owns and the plug-in fills. FST's
    record ends with the short label, but plug-ins write past it: JUCE's own plug-in wrapper copies a
    label of up to eight characters and its terminator into the eight bytes of the short label. The
    reserve takes what they write there, with room to spare. */
struct VstPinProperties
{
    char label[64];
    int flags;
    int arrangementType;
    char shortLabel[8];
    char reserved[48];
};

static_assert (__builtin_offsetof(VstPinProperties, flags) == __builtin_offsetof(KesmoFstPinProperties, flags)
                   && __builtin_offsetof(VstPinProperties, arrangementType)
                          == __builtin_offsetof(KesmoFstPinProperties, arrangementType)
                   && __builtin_offsetof(VstPinProperties, shortLabel)
                          == __builtin_offsetof(KesmoFstPinProperties, shortLabel),
               "the pin record keeps FST's fields where FST has them");
