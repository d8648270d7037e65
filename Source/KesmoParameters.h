#pragma once

#include "KesmoPrograms.h"

/*
    The tables behind the processor's two numbered parameter sets: 60 global parameters (the host
    sees these) and 137 zone parameters (the pages, the sample editor and the macro links use
    these). Every value crosses the interface as a float in 0..1; the tables say where each one
    lives, how it is converted, shown and typed back. The conversions themselves are members of
    Kesmo (KesmoParameters.cpp), since several need the processor's state.
*/
namespace KesmoParameters
{
constexpr int numGlobalParameters = 60;
constexpr int numZoneParameters = 137;

/** setParameter with this index runs the built-in self-check. */
constexpr int unitTestingIndex = 33333;

// Global parameters with a home of their own or a role in the MIDI routing.
constexpr int masterVolumeIndex = 0;
constexpr int masterPanIndex = 1;
constexpr int pitchWheelIndex = 2;
constexpr int modWheelIndex = 3;
constexpr int maxPolyIndex = 4;
constexpr int firstMacroIndex = 8; ///< macros 1..8 are indices 8..15
constexpr int playModeIndex = 24;
constexpr int stereoRotationIndex = 57;

// Zone parameters with a role of their own.
constexpr int unisonEnableIndex = 10; ///< "Uni Enable"

//==================================================================================================
/** How a zone parameter's normalised value v is stored. */
enum class ZoneMapping
{
    reserved,    ///< no field: ignored, reads 0
    plain,       ///< the float field, or the value half of the pair, := v
    sense,       ///< the pair's sense := 2v - 1
    switchValue, ///< min (trunc (2v), 1)
    enumValue,   ///< min (trunc (N v), N - 1)
    position,    ///< trunc (v x num_samples), in frames
    cuePosition, ///< as position, into the first cue
    destination, ///< a modulation destination (index and weights follow, the amount may convert)
    detune,      ///< unison detune 10 + 190 v cents
    voices       ///< unison voices trunc (2 + 6 v)
};

/** How a zone parameter is shown. */
enum class ZoneText
{
    dash,
    percent,
    sense,
    position,
    pitchRange,
    detune,
    voices,
    cutoff,
    destination,
    amount,
    lfoRate,
    lfoDelay,
    names,
    decibels,
    envelopeTime,
    phase
};

/** How a typed text becomes a zone parameter value. */
enum class ZoneParser
{
    percent,
    sense,
    converter, ///< a KesmoUtils parser
    refused,   ///< text is not taken
    loopModes,
    outputs,
    filterTypes,
    lfoTypes,
    destinations,
    freeAuto,
    serialParallel,
    onOff
};

/** One row of the zone parameter table. Only the fields the row's kinds use are set. */
struct ZoneParameterInfo
{
    const char* name = "Reserved";
    ZoneMapping mapping = ZoneMapping::reserved;
    ZoneText text = ZoneText::dash;
    ZoneParser parser = ZoneParser::percent;

    int32_t KESMO_ZONE::*intField = nullptr;
    float KESMO_ZONE::*floatField = nullptr;
    RTPAR KESMO_ZONE::*pairField = nullptr;

    /** Entries of a switch or an enumeration; the modulation slot of a destination or an amount;
        the LFO (0 or 1) of a rate or delay. */
    int count = 0;
    /** Display names of a switch or an enumeration, `count` of them. */
    const char* const* names = nullptr;
    float (*convert) (const juce::String&) = nullptr;
};

/** The row of a zone parameter, or null outside 0..136. */
const ZoneParameterInfo* getZoneParameterInfo (int index) noexcept;

//==================================================================================================
/** One of a zone's six modulation sources with a chosen destination. */
struct ModulationSlot
{
    float KESMO_ZONE::*destination;
    int32_t KESMO_ZONE::*destinationIndex;
    float (KESMO_ZONE::*weights)[KESMO_ZONE::numModSlots];
    RTPAR KESMO_ZONE::*amount;
    int destinationParameter; ///< zone parameter choosing the destination
    int amountParameter;      ///< zone parameter of the amount's value (the dependent index)
};

constexpr int numModulationSlots = 6;

/** Slots in order: amplitude envelope 1 and 2, modulation envelope 1 and 2, LFO 1 and 2. */
const ModulationSlot& getModulationSlot (int slot) noexcept;

/** True for destinations whose amount is centred on 0.5 (Pitch, both filter frequencies, loop
    start and end, Pan); every other index, those outside 2..13 included, is unipolar. */
bool isBipolarDestination (int destinationIndex) noexcept;

//==================================================================================================
/** The name parsers: the text, trimmed and ignoring case, against the names of the kind (long
    then short for each entry where both exist). Returns the entry's index, or -1 when nothing
    matches. Only the name kinds of ZoneParser are valid here. */
int parseName (ZoneParser kind, const juce::String& text);

/** "Off" 0, "On" 1, else -1 (trimmed, ignoring case). */
int parseOnOff (const juce::String& text);

/** A global parameter's home, for the rows of the program's effect fields. */
enum class GlobalKind
{
    masterVolume,
    masterPan,
    pitchWheel,
    modWheel,
    polyphony,
    reserved,
    macro,
    playMode,
    programSwitch,
    programValue,
    stereoRotation
};

enum class GlobalText
{
    dash,
    decibels,
    panning,
    pitchWheel,
    modWheel,
    polyphony,
    percent,
    names,
    chorusDelay,
    lfoRate,
    delayTime,
    bits,
    degrees
};

enum class GlobalParser
{
    percent,
    converter,
    playModes,
    onOff
};

/** One row of the global parameter table. */
struct GlobalParameterInfo
{
    const char* name = "Reserved";
    GlobalKind kind = GlobalKind::reserved;
    GlobalText text = GlobalText::dash;
    GlobalParser parser = GlobalParser::percent;

    int32_t KESMO_PROGRAM::*intField = nullptr;
    float KESMO_PROGRAM::*floatField = nullptr;
    /** The tempo-sync switch that chooses between the two texts of a delay time. */
    int32_t KESMO_PROGRAM::*syncField = nullptr;

    int count = 0;
    const char* const* names = nullptr;
    float (*convert) (const juce::String&) = nullptr;
};

/** The row of a global parameter, or null outside 0..59. */
const GlobalParameterInfo* getGlobalParameterInfo (int index) noexcept;

/** A normalised value as every setter takes it: limited to 0..1, NaN as 0. */
inline float limitNormalised (float v) noexcept
{
    return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;
}
} // namespace KesmoParameters
