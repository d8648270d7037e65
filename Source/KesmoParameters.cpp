/*
 * Describes the zone and global parameters in two constant tables and drives reading, writing,
 * text display and text entry from them. An index selects a table row, and the row's kind selects
 * the branch that turns a normalised 0..1 value into a field of a zone, a program or the
 * processor, or back. Host calls, MIDI controllers and typed text end in setParameter; a macro
 * move goes on through its links to setZoneParameter, which writes one zone or all of them and
 * tells the listeners. Macro link arrays are shared between threads under macroLinkLock, and a
 * macro move that must not wait is left in pendingMacroValues for a later block.
 */
#include "Kesmo.h"
#include "KesmoParameters.h"

#include <cmath>
#include <limits>

//==================================================================================================
// The tables
namespace KesmoParameters
{
namespace
{
using Convert = float (*) (const juce::String&);

// An unused row still takes its place, so the rows after it keep their numbers. Those numbers are
// what hosts, macro links and the slot table below refer to.
constexpr ZoneParameterInfo reserved()
{
    return {};
}

// A row without a conversion function is typed as a percentage, so the parser cannot name a
// converter that is not there.
constexpr ZoneParser parserFor (Convert convert)
{
    return convert != nullptr ? ZoneParser::converter : ZoneParser::percent;
}

/** The value half of a pair, or a plain float field. */
constexpr ZoneParameterInfo
value (const char* name, RTPAR KESMO_ZONE::*pair, ZoneText text = ZoneText::percent, Convert convert = nullptr)
{
    ZoneParameterInfo p;
    p.name = name;
    p.mapping = ZoneMapping::plain;
    p.text = text;
    p.parser = parserFor (convert);
    // Only the pair pointer is set here. Readers and writers test it against null to tell this
    // form from the plain float form, whose floatField is set instead.
    p.pairField = pair;
    p.convert = convert;
    return p;
}

// The compiler picks between the two forms by the type of the member pointer, so the table rows
// look the same for both.
constexpr ZoneParameterInfo
value (const char* name, float KESMO_ZONE::*field, ZoneText text = ZoneText::percent, Convert convert = nullptr)
{
    ZoneParameterInfo p;
    p.name = name;
    p.mapping = ZoneMapping::plain;
    p.text = text;
    p.parser = parserFor (convert);
    p.floatField = field;
    p.convert = convert;
    return p;
}

// Works on the same pair as the matching value row, but on its other half: rows 8 and 9 both point
// to glide, one to its value and one to its sense.
constexpr ZoneParameterInfo sense (const char* name, RTPAR KESMO_ZONE::*pair)
{
    ZoneParameterInfo p;
    p.name = name;
    p.mapping = ZoneMapping::sense;
    p.text = ZoneText::sense;
    p.parser = ZoneParser::sense;
    p.pairField = pair;
    return p;
}

template <size_t N>
constexpr ZoneParameterInfo choice (
    const char* name, ZoneMapping mapping, int32_t KESMO_ZONE::*field, const char* const (&names)[N], ZoneParser parser)
{
    ZoneParameterInfo p;
    p.name = name;
    p.mapping = mapping;
    p.text = ZoneText::names;
    p.parser = parser;
    p.intField = field;
    // The count is taken from the size of the name array, so it cannot drift from the names when
    // an entry is added.
    p.count = (int) N;
    p.names = names;
    return p;
}

template <size_t N>
constexpr ZoneParameterInfo onOff (const char* name, int32_t KESMO_ZONE::*field, const char* const (&names)[N])
{
    return choice (name, ZoneMapping::switchValue, field, names, ZoneParser::onOff);
}

// The cue row passes a null field: its mapping leads positionField to the first cue position and
// the pointer is not used.
constexpr ZoneParameterInfo position (const char* name, ZoneMapping mapping, int32_t KESMO_ZONE::*field)
{
    ZoneParameterInfo p;
    p.name = name;
    p.mapping = mapping;
    p.text = ZoneText::position;
    p.intField = field;
    return p;
}

constexpr ZoneParameterInfo destination (const char* name, int slot)
{
    ZoneParameterInfo p;
    p.name = name;
    p.mapping = ZoneMapping::destination;
    p.text = ZoneText::destination;
    p.parser = ZoneParser::destinations;
    // For destination rows count does not hold a number of names but the index into
    // modulationSlots, which leads to the four fields that belong together.
    p.count = slot;
    return p;
}

constexpr ZoneParameterInfo amount (const char* name, RTPAR KESMO_ZONE::*pair, int slot)
{
    auto p = value (name, pair, ZoneText::amount);
    // Reads and writes like any other pair value. The slot is there for the text, which depends on
    // the destination chosen in the same slot.
    p.count = slot;
    return p;
}

constexpr ZoneParameterInfo
lfoValue (const char* name, RTPAR KESMO_ZONE::*pair, ZoneText text, Convert convert, int lfo)
{
    auto p = value (name, pair, text, convert);
    // Here count is the number of the LFO, 0 or 1. The text uses it to find that LFO's sync switch
    // and to choose between ticks and plain units.
    p.count = lfo;
    return p;
}

// These rows carry no field pointer. Their mapping names the zone member directly in the getter
// and the setter, because the range is not 0..1 there.
constexpr ZoneParameterInfo
special (const char* name, ZoneMapping mapping, ZoneText text, ZoneParser parser, Convert convert = nullptr)
{
    ZoneParameterInfo p;
    p.name = name;
    p.mapping = mapping;
    p.text = text;
    p.parser = parser;
    p.convert = convert;
    return p;
}

using Z = KESMO_ZONE;
using ZT = ZoneText;
using ZP = ZoneParser;
using ZM = ZoneMapping;

// A row's position is the parameter's index; the numbers in front are only a reading aid and are
// not checked. Inserting a row would shift the ones after it and break stored links and the slot
// table, whereas taking over a reserved row leaves them in place.
constexpr ZoneParameterInfo zoneTable[numZoneParameters] = {
    /*   0 */ choice ("Loop Mode", ZM::enumValue, &Z::loop_mode, KesmoLoopMode::__text, ZP::loopModes),
    /*   1 */ position ("Loop Start", ZM::position, &Z::loop_start),
    /*   2 */ position ("Loop End", ZM::position, &Z::loop_end),
    /*   3 */ position ("Cue Offset Start", ZM::cuePosition, nullptr),
    /*   4 */ value ("Sys Pit Rng", &Z::sys_pit_rng, ZT::pitchRange, KesmoUtils::convertPitchRange),
    /*   5 */ value ("Vel Amp", &Z::vel_amp),
    /*   6 */ value ("Vel Mod", &Z::vel_mod),
    /*   7 */ choice ("Gli Aut", ZM::switchValue, &Z::glide_auto, KesmoGlide::__text, ZP::freeAuto),
    /*   8 */ value ("Gli Amt", &Z::glide),
    /*   9 */ sense ("Gli Amt Sen", &Z::glide),
    /*  10 */ onOff ("Uni Enable", &Z::unison_enable, KesmoActivity::__text),
    /*  11 */ special ("Uni Detune", ZM::detune, ZT::detune, ZP::converter, KesmoUtils::convertUnison),
    /*  12 */ special ("Uni Voices", ZM::voices, ZT::voices, ZP::refused),
    /*  13 */ choice ("Audio Out", ZM::enumValue, &Z::audio_out, KesmoOutput::__text, ZP::outputs),
    /*  14 */ reserved(),
    /*  15 */ reserved(),
    /*  16 */ choice ("Flt1 Type", ZM::enumValue, &Z::flt1_type, KesmoFilterType::__text, ZP::filterTypes),
    /*  17 */ value ("Flt1 Cut Kbd Trk", &Z::flt1_kbd_trk),
    /*  18 */ value ("Flt1 Cut Vel Trk", &Z::flt1_vel_trk),
    /*  19 */ value ("Flt1 Cut", &Z::flt1_cut_frq, ZT::cutoff, KesmoUtils::convertCutoffHz),
    /*  20 */ sense ("Flt1 Cut Sen", &Z::flt1_cut_frq),
    /*  21 */ value ("Flt1 Res", &Z::flt1_res_amt),
    /*  22 */ sense ("Flt1 Res Sen", &Z::flt1_res_amt),
    /*  23 */ value ("Flt1 Drv", &Z::flt1_drv_amt),
    /*  24 */ sense ("Flt1 Drv Sen", &Z::flt1_drv_amt),
    /*  25 */ onOff ("Flt1 Boost", &Z::flt1_boost, KesmoActivity::__text),
    /*  26 */ reserved(),
    /*  27 */ reserved(),
    /*  28 */ reserved(),
    /*  29 */ reserved(),
    /*  30 */ reserved(),
    /*  31 */ reserved(),
    /*  32 */ choice ("Flt2 Mode", ZM::switchValue, &Z::flt2_mode, KesmoFilterMode::__text, ZP::serialParallel),
    /*  33 */ choice ("Flt2 Type", ZM::enumValue, &Z::flt2_type, KesmoFilterType::__text, ZP::filterTypes),
    /*  34 */ value ("Flt2 Cut Kbd Trk", &Z::flt2_kbd_trk),
    /*  35 */ value ("Flt2 Cut Vel Trk", &Z::flt2_vel_trk),
    /*  36 */ value ("Flt2 Cut", &Z::flt2_cut_frq, ZT::cutoff, KesmoUtils::convertCutoffHz),
    /*  37 */ sense ("Flt2 Cut Sen", &Z::flt2_cut_frq),
    /*  38 */ value ("Flt2 Res", &Z::flt2_res_amt),
    /*  39 */ sense ("Flt2 Res Sen", &Z::flt2_res_amt),
    /*  40 */ value ("Flt2 Drv", &Z::flt2_drv_amt),
    /*  41 */ sense ("Flt2 Drv Sen", &Z::flt2_drv_amt),
    /*  42 */ onOff ("Flt2 Boost", &Z::flt2_boost, KesmoActivity::__text),
    /*  43 */ reserved(),
    /*  44 */ reserved(),
    /*  45 */ reserved(),
    /*  46 */ reserved(),
    /*  47 */ reserved(),
    /*  48 */ value ("Amp Env Att", &Z::amp_env_att, ZT::envelopeTime, KesmoUtils::convertEnvelopeTime),
    /*  49 */ sense ("Amp Env Att Sen", &Z::amp_env_att),
    /*  50 */ value ("Amp Env Att Shp", &Z::amp_env_att_shp),
    /*  51 */ sense ("Amp Env Att Shp Sen", &Z::amp_env_att_shp),
    /*  52 */ value ("Amp Env Dec", &Z::amp_env_dec, ZT::envelopeTime, KesmoUtils::convertEnvelopeTime),
    /*  53 */ sense ("Amp Env Dec Sen", &Z::amp_env_dec),
    /*  54 */ value ("Amp Env Dec Shp", &Z::amp_env_dec_shp),
    /*  55 */ sense ("Amp Env Dec Shp Sen", &Z::amp_env_dec_shp),
    /*  56 */ value ("Amp Env Sus", &Z::amp_env_sus),
    /*  57 */ sense ("Amp Env Sus Sen", &Z::amp_env_sus),
    /*  58 */ value ("Amp Env Rel", &Z::amp_env_rel, ZT::envelopeTime, KesmoUtils::convertEnvelopeTime),
    /*  59 */ sense ("Amp Env Rel Sen", &Z::amp_env_rel),
    /*  60 */ value ("Amp Env Rel Shp", &Z::amp_env_rel_shp),
    /*  61 */ sense ("Amp Env Rel Shp Sen", &Z::amp_env_rel_shp),
    /*  62 */ value ("Amp Env Amt", &Z::amp_env_amt),
    /*  63 */ sense ("Amp Env Amt Sen", &Z::amp_env_amt),
    /*  64 */ destination ("Amp Env Dst1", 0),
    /*  65 */ amount ("Amp Env Dst1 Amt", &Z::amp_env_dest1amt, 0),
    /*  66 */ sense ("Amp Env Dst1 Amt Sen", &Z::amp_env_dest1amt),
    /*  67 */ destination ("Amp Env Dst2", 1),
    /*  68 */ amount ("Amp Env Dst2 Amt", &Z::amp_env_dest2amt, 1),
    /*  69 */ sense ("Amp Env Dst2 Amt Sen", &Z::amp_env_dest2amt),
    /*  70 */ reserved(),
    /*  71 */ reserved(),
    /*  72 */ reserved(),
    /*  73 */ reserved(),
    /*  74 */ reserved(),
    /*  75 */ reserved(),
    /*  76 */ value ("Mod Env Att", &Z::mod_env_att, ZT::envelopeTime, KesmoUtils::convertEnvelopeTime),
    /*  77 */ sense ("Mod Env Att Sen", &Z::mod_env_att),
    /*  78 */ value ("Mod Env Att Shp", &Z::mod_env_att_shp),
    /*  79 */ sense ("Mod Env Att Shp Sen", &Z::mod_env_att_shp),
    /*  80 */ value ("Mod Env Dec", &Z::mod_env_dec, ZT::envelopeTime, KesmoUtils::convertEnvelopeTime),
    /*  81 */ sense ("Mod Env Dec Sen", &Z::mod_env_dec),
    /*  82 */ value ("Mod Env Dec Shp", &Z::mod_env_dec_shp),
    /*  83 */ sense ("Mod Env Dec Shp Sen", &Z::mod_env_dec_shp),
    /*  84 */ value ("Mod Env Sus", &Z::mod_env_sus),
    /*  85 */ sense ("Mod Env Sus Sen", &Z::mod_env_sus),
    /*  86 */ value ("Mod Env Rel", &Z::mod_env_rel, ZT::envelopeTime, KesmoUtils::convertEnvelopeTime),
    /*  87 */ sense ("Mod Env Rel Sen", &Z::mod_env_rel),
    /*  88 */ value ("Mod Env Rel Shp", &Z::mod_env_rel_shp),
    /*  89 */ sense ("Mod Env Rel Shp Sen", &Z::mod_env_rel_shp),
    /*  90 */ value ("Mod Env Amt", &Z::mod_env_amt),
    /*  91 */ sense ("Mod Env Amt Sen", &Z::mod_env_amt),
    /*  92 */ destination ("Mod Env Dst1", 2),
    /*  93 */ amount ("Mod Env Dst1 Amt", &Z::mod_env_dest1amt, 2),
    /*  94 */ sense ("Mod Env Dst1 Amt Sen", &Z::mod_env_dest1amt),
    /*  95 */ destination ("Mod Env Dst2", 3),
    /*  96 */ amount ("Mod Env Dst2 Amt", &Z::mod_env_dest2amt, 3),
    /*  97 */ sense ("Mod Env Dst2 Amt Sen", &Z::mod_env_dest2amt),
    /*  98 */ reserved(),
    /*  99 */ reserved(),
    /* 100 */ reserved(),
    /* 101 */ reserved(),
    /* 102 */ reserved(),
    /* 103 */ reserved(),
    /* 104 */ choice ("Mod Lfo1 Type", ZM::enumValue, &Z::mod_lfo1_type, KesmoLfoType::__text, ZP::lfoTypes),
    /* 105 */ destination ("Mod Lfo1 Dest", 4),
    /* 106 */ onOff ("Mod Lfo1 Sync", &Z::mod_lfo1_syn, KesmoHostSync::__text),
    /* 107 */ value ("Mod Lfo1 Phs", &Z::mod_lfo1_phs, ZT::phase, KesmoUtils::convertLfoPhase),
    /* 108 */ sense ("Mod Lfo1 Phs Sen", &Z::mod_lfo1_phs),
    /* 109 */ lfoValue ("Mod Lfo1 Rat", &Z::mod_lfo1_rat, ZT::lfoRate, KesmoUtils::convertLfoRate, 0),
    /* 110 */ sense ("Mod Lfo1 Rat Sen", &Z::mod_lfo1_rat),
    /* 111 */ amount ("Mod Lfo1 Amt", &Z::mod_lfo1_amt, 4),
    /* 112 */ sense ("Mod Lfo1 Amt Sen", &Z::mod_lfo1_amt),
    /* 113 */ lfoValue ("Mod Lfo1 Del", &Z::mod_lfo1_del, ZT::lfoDelay, KesmoUtils::convertLfoDelayTime, 0),
    /* 114 */ sense ("Mod Lfo1 Del Sen", &Z::mod_lfo1_del),
    /* 115 */ reserved(),
    /* 116 */ choice ("Mod Lfo2 Type", ZM::enumValue, &Z::mod_lfo2_type, KesmoLfoType::__text, ZP::lfoTypes),
    /* 117 */ destination ("Mod Lfo2 Dest", 5),
    /* 118 */ onOff ("Mod Lfo2 Sync", &Z::mod_lfo2_syn, KesmoHostSync::__text),
    /* 119 */ value ("Mod Lfo2 Phs", &Z::mod_lfo2_phs, ZT::phase, KesmoUtils::convertLfoPhase),
    /* 120 */ sense ("Mod Lfo2 Phs Sen", &Z::mod_lfo2_phs),
    /* 121 */ lfoValue ("Mod Lfo2 Rat", &Z::mod_lfo2_rat, ZT::lfoRate, KesmoUtils::convertLfoRate, 1),
    /* 122 */ sense ("Mod Lfo2 Rat Sen", &Z::mod_lfo2_rat),
    /* 123 */ amount ("Mod Lfo2 Amt", &Z::mod_lfo2_amt, 5),
    /* 124 */ sense ("Mod Lfo2 Amt Sen", &Z::mod_lfo2_amt),
    /* 125 */ lfoValue ("Mod Lfo2 Del", &Z::mod_lfo2_del, ZT::lfoDelay, KesmoUtils::convertLfoDelayTime, 1),
    /* 126 */ sense ("Mod Lfo2 Del Sen", &Z::mod_lfo2_del),
    /* 127 */ reserved(),
    /* 128 */ value ("Efx Cho Lev", &Z::efx_chr_lev, ZT::decibels, KesmoUtils::convertDecibels),
    /* 129 */ sense ("Efx Cho Lev Sen", &Z::efx_chr_lev),
    /* 130 */ value ("Efx Dly Lev", &Z::efx_del_lev, ZT::decibels, KesmoUtils::convertDecibels),
    /* 131 */ sense ("Efx Dly Lev Sen", &Z::efx_del_lev),
    /* 132 */ value ("Efx Rev Lev", &Z::efx_rev_lev, ZT::decibels, KesmoUtils::convertDecibels),
    /* 133 */ sense ("Efx Rev Lev Sen", &Z::efx_rev_lev),
    /* 134 */ onOff ("Efx Cho", &Z::efx_chr_enable, KesmoActivity::__text),
    /* 135 */ onOff ("Efx Dly", &Z::efx_del_enable, KesmoActivity::__text),
    /* 136 */ onOff ("Efx Rev", &Z::efx_rev_enable, KesmoActivity::__text),
};

// Each slot ties a destination value, its derived index and weights, and the amount. The last two
// numbers are the rows of the destination and the amount in zoneTable: slot 4 has 105 and 111, and
// those rows name slot 4 in turn. Both sides have to be changed together.
constexpr ModulationSlot modulationSlots[numModulationSlots] = {
    { &Z::amp_env_dest1, &Z::amp_env_dest1_index, &Z::amp_env_dest1_mask, &Z::amp_env_dest1amt, 64, 65 },
    { &Z::amp_env_dest2, &Z::amp_env_dest2_index, &Z::amp_env_dest2_mask, &Z::amp_env_dest2amt, 67, 68 },
    { &Z::mod_env_dest1, &Z::mod_env_dest1_index, &Z::mod_env_dest1_mask, &Z::mod_env_dest1amt, 92, 93 },
    { &Z::mod_env_dest2, &Z::mod_env_dest2_index, &Z::mod_env_dest2_mask, &Z::mod_env_dest2amt, 95, 96 },
    { &Z::mod_lfo1_dest, &Z::mod_lfo1_dest_index, &Z::mod_lfo1_dest_mask, &Z::mod_lfo1_amt, 105, 111 },
    { &Z::mod_lfo2_dest, &Z::mod_lfo2_dest_index, &Z::mod_lfo2_dest_mask, &Z::mod_lfo2_amt, 117, 123 },
};

//==================================================================================================
using P = KESMO_PROGRAM;
using GK = GlobalKind;
using GT = GlobalText;
using GP = GlobalParser;

// Sets no field pointer. Rows built with this alone are reached through their kind, in the
// processor's own members or the program's macros, or get a field from the helpers below.
constexpr GlobalParameterInfo global (const char* name, GlobalKind kind, GlobalText text, Convert convert = nullptr)
{
    GlobalParameterInfo p;
    p.name = name;
    p.kind = kind;
    p.text = text;
    p.parser = convert != nullptr ? GP::converter : GP::percent;
    p.convert = convert;
    return p;
}

// The field belongs to the program, so the value changes with the current program, unlike master
// volume and pan.
constexpr GlobalParameterInfo
effect (const char* name, float P::*field, GlobalText text = GT::percent, Convert convert = nullptr)
{
    auto p = global (name, GK::programValue, text, convert);
    p.floatField = field;
    return p;
}

// Typed text is matched against the on and off words even when the row displays other names, as
// the Pre switches and the sync switches do.
template <size_t N>
constexpr GlobalParameterInfo effectSwitch (const char* name, int32_t P::*field, const char* const (&names)[N])
{
    GlobalParameterInfo p;
    p.name = name;
    p.kind = GK::programSwitch;
    p.text = GT::names;
    p.parser = GP::onOff;
    p.intField = field;
    p.count = (int) N;
    p.names = names;
    return p;
}

// The sync field only changes how the time is displayed; the normalised value in the time field
// stays the same when sync is switched.
constexpr GlobalParameterInfo delayTime (const char* name, float P::*field, int32_t P::*sync)
{
    auto p = effect (name, field, GT::delayTime, KesmoUtils::convertDelayTime);
    p.syncField = sync;
    return p;
}

constexpr GlobalParameterInfo playMode()
{
    GlobalParameterInfo p;
    p.name = "Play Mode";
    p.kind = GK::playMode;
    p.text = GT::names;
    p.parser = GP::playModes;
    p.intField = &P::ply_mode;
    // Count and names are set by hand here, as this row does not go through a helper that takes
    // the size from the array.
    p.count = KesmoPlayMode::count;
    p.names = KesmoPlayMode::__text;
    return p;
}

// The macro's number is index minus firstMacroIndex, so these rows have to stay together and in
// order.
constexpr GlobalParameterInfo macro()
{
    // The name is the macro's own, from the current program.
    return global ("Macro", GK::macro, GT::percent);
}

constexpr GlobalParameterInfo reservedGlobal()
{
    return {};
}

// This order is the one the host sees, so moving a row would redirect automation already recorded
// in projects.
constexpr GlobalParameterInfo globalTable[numGlobalParameters] = {
    /*  0 */ global ("Mst Vol", GK::masterVolume, GT::decibels, KesmoUtils::convertDecibels),
    /*  1 */ global ("Mst Pan", GK::masterPan, GT::panning, KesmoUtils::convertPanning),
    /*  2 */ global ("Pitch Wheel", GK::pitchWheel, GT::pitchWheel),
    /*  3 */ global ("Mod Wheel", GK::modWheel, GT::modWheel),
    /*  4 */ global ("Max Poly", GK::polyphony, GT::polyphony, KesmoUtils::convertPolyphony),
    /*  5 */ reservedGlobal(),
    /*  6 */ reservedGlobal(),
    /*  7 */ reservedGlobal(),
    /*  8 */ macro(),
    /*  9 */ macro(),
    /* 10 */ macro(),
    /* 11 */ macro(),
    /* 12 */ macro(),
    /* 13 */ macro(),
    /* 14 */ macro(),
    /* 15 */ macro(),
    /* 16 */ reservedGlobal(),
    /* 17 */ reservedGlobal(),
    /* 18 */ reservedGlobal(),
    /* 19 */ reservedGlobal(),
    /* 20 */ reservedGlobal(),
    /* 21 */ reservedGlobal(),
    /* 22 */ reservedGlobal(),
    /* 23 */ reservedGlobal(),
    /* 24 */ playMode(),
    /* 25 */ effectSwitch ("Efx Cho", &P::efx_chr, KesmoActivity::__text),
    /* 26 */ effect ("Efx Cho Dly", &P::efx_chr_del, GT::chorusDelay, KesmoUtils::convertChorusDelay),
    /* 27 */ effect ("Efx Cho Fdb", &P::efx_chr_fdb),
    /* 28 */ effect ("Efx Cho Rat", &P::efx_chr_rat, GT::lfoRate, KesmoUtils::convertLfoRate),
    /* 29 */ effect ("Efx Cho Dpt", &P::efx_chr_dep),
    /* 30 */ effect ("Efx Cho Pha", &P::efx_chr_pha),
    /* 31 */ effectSwitch ("Efx Dly", &P::efx_del, KesmoActivity::__text),
    /* 32 */ delayTime ("Efx Dly Tim L", &P::efx_del_del_l, &P::efx_del_syn_l),
    /* 33 */ delayTime ("Efx Dly Tim R", &P::efx_del_del_r, &P::efx_del_syn_r),
    /* 34 */ effect ("Efx Dly Fdb L", &P::efx_del_fdb_l),
    /* 35 */ effect ("Efx Dly Fdb R", &P::efx_del_fdb_r),
    /* 36 */ effect ("Efx Dly Frq", &P::efx_del_frq),
    /* 37 */ effect ("Efx Dly Res", &P::efx_del_res),
    /* 38 */ effectSwitch ("Efx Dly Syc L", &P::efx_del_syn_l, KesmoHostSync::__text),
    /* 39 */ effectSwitch ("Efx Dly Syc R", &P::efx_del_syn_r, KesmoHostSync::__text),
    /* 40 */ effectSwitch ("Efx Rev", &P::efx_rev, KesmoActivity::__text),
    /* 41 */ effect ("Efx Rev Dam", &P::efx_rev_dam),
    /* 42 */ effect ("Efx Rev Den", &P::efx_rev_den),
    /* 43 */ effect ("Efx Rev Frq", &P::efx_rev_frq),
    /* 44 */ effect ("Efx Rev Dec", &P::efx_rev_dec),
    /* 45 */ effect ("Efx Rev Pre", &P::efx_rev_pre),
    /* 46 */ effect ("Efx Rev Siz", &P::efx_rev_siz),
    /* 47 */ effect ("Efx Rev Ear", &P::efx_rev_ear),
    /* 48 */ effectSwitch ("Efx Dft", &P::efx_dft, KesmoActivity::__text),
    /* 49 */ effectSwitch ("Efx Dft Pre", &P::efx_dft_pre, KesmoPrePostEffect::__text),
    // Shown as a rate but typed as a percentage, unlike the chorus rate.
    /* 50 */ effect ("Efx Dft Rat", &P::efx_dft_frq, GT::lfoRate),
    /* 51 */ effectSwitch ("Efx Sat", &P::efx_softsat, KesmoActivity::__text),
    /* 52 */ effectSwitch ("Efx Sat Pre", &P::efx_softsat_pre, KesmoPrePostEffect::__text),
    /* 53 */ effect ("Efx Sat Amt", &P::efx_softsat_drv),
    /* 54 */ effectSwitch ("Efx Bit", &P::efx_bitsreducer, KesmoActivity::__text),
    /* 55 */ effectSwitch ("Efx Bit Pre", &P::efx_bitsreducer_pre, KesmoPrePostEffect::__text),
    /* 56 */ effect ("Efx Bit Amt", &P::efx_bitsreducer_bits, GT::bits, KesmoUtils::convertBitReducer),
    /* 57 */ global ("Efx Str Rot", GK::stereoRotation, GT::degrees, KesmoUtils::convertStereoRot),
    /* 58 */ effectSwitch ("Efx Rck", &P::efx_rck, KesmoActivity::__text),
    /* 59 */ effectSwitch ("Efx Sft Clp", &P::efx_softclip, KesmoActivity::__text),
};

//==================================================================================================
constexpr const char* serialParallelShort[] = { "Ser", "Par" };
// Entry i of both arrays names the same value: "Par" and "Parallel" both give 1.
constexpr const char* serialParallelLong[] = { "Serial", "Parallel" };

// Returns the index of the first entry that equals the trimmed text in either spelling, ignoring
// case, or -1. Pass null for longNames when there is only one set of names; shortNames must always
// be given.
int matchNames (const juce::String& text, const char* const* shortNames, const char* const* longNames, int count)
{
    const auto t = text.trim();

    for (int i = 0; i < count; ++i)
    {
        if (longNames != nullptr && t.equalsIgnoreCase (longNames[i]))
            return i;

        if (t.equalsIgnoreCase (shortNames[i]))
            return i;
    }

    return -1;
}
} // namespace

//==================================================================================================
const ZoneParameterInfo* getZoneParameterInfo (int index) noexcept
{
    // Negative indices fail this test too, so callers need no range check of their own, only a
    // null test.
    return juce::isPositiveAndBelow (index, numZoneParameters) ? &zoneTable[index] : nullptr;
}

const GlobalParameterInfo* getGlobalParameterInfo (int index) noexcept
{
    return juce::isPositiveAndBelow (index, numGlobalParameters) ? &globalTable[index] : nullptr;
}

const ModulationSlot& getModulationSlot (int slot) noexcept
{
    jassert (juce::isPositiveAndBelow (slot, numModulationSlots));
    // The result is a reference and cannot be null, so outside debug builds a wrong slot is
    // brought into range instead of reading past the table.
    return modulationSlots[juce::jlimit (0, numModulationSlots - 1, slot)];
}

// A bipolar amount has its zero at 0.5 and reaches both ways; a unipolar one starts at 0.
// setZoneParameter asks this before and after a change of destination to see whether the amount
// must be rescaled.
bool isBipolarDestination (int destinationIndex) noexcept
{
    switch (destinationIndex)
    {
        case 2:  // Pitch
        case 3:  // Filter 1 Frequency
        case 6:  // Filter 2 Frequency
        case 11: // Loop Start
        case 12: // Loop End
        case 13: // Pan
            return true;
        default:
            return false;
    }
}

// Turns a typed name into an index for the kinds that have names, with -1 for no match. The
// numeric kinds do not belong here; setZoneParameterFromText handles them before it would come to
// this call.
int parseName (ZoneParser kind, const juce::String& text)
{
    switch (kind)
    {
        case ZoneParser::loopModes:
            return matchNames (text, KesmoLoopMode::__text, nullptr, KesmoLoopMode::count);
        case ZoneParser::outputs:
            return matchNames (text, KesmoOutput::__text, nullptr, KesmoOutput::count);
        case ZoneParser::filterTypes:
            return matchNames (text, KesmoFilterType::__text, KesmoFilterType::__descr, KesmoFilterType::count);
        case ZoneParser::lfoTypes:
            return matchNames (text, KesmoLfoType::__text, KesmoLfoType::__descr, KesmoLfoType::count);
        case ZoneParser::destinations:
            return matchNames (text, KesmoModDest::__text, KesmoModDest::__descr, KesmoModDest::count);
        case ZoneParser::freeAuto:
            return matchNames (text, KesmoGlide::__text, nullptr, KesmoGlide::count);
        case ZoneParser::serialParallel:
            return matchNames (text, serialParallelShort, serialParallelLong, 2);
        case ZoneParser::onOff:
            return parseOnOff (text);
        case ZoneParser::percent:
        case ZoneParser::sense:
        case ZoneParser::converter:
        case ZoneParser::refused:
            break;
    }

    // Reached only with a numeric kind, which is a mistake of the caller and not of the typed
    // text.
    jassertfalse;
    return -1;
}

int parseOnOff (const juce::String& text)
{
    return matchNames (text, KesmoActivity::__text, nullptr, KesmoActivity::count);
}
} // namespace KesmoParameters

//==================================================================================================
// Conversions shared by both tables
namespace
{
using namespace KesmoParameters;

/** trunc (x) as an int, limited to the int range; NaN gives 0 (fields read from a document may
    hold anything, and an out-of-range conversion is undefined). */
int truncToInt (double x) noexcept
{
    // Tested first because a NaN would come through the limits below unchanged and reach the
    // conversion.
    if (std::isnan (x))
        return 0;

    // A double holds both int limits exactly, so the comparison is exact: -7.9 gives -7 and 1e12
    // gives 2147483647.
    return (int) juce::jlimit (
        (double) std::numeric_limits<int>::min(), (double) std::numeric_limits<int>::max(), std::trunc (x));
}

/** nearest (x) with ties to even, limited to the int range; NaN gives 0. */
int nearestToInt (float x) noexcept
{
    // With the usual rounding mode, 2.5 becomes 2 and 3.5 becomes 4. Going from float to double
    // loses nothing, so the ties are real ones.
    return truncToInt (std::nearbyint ((double) x));
}

juce::String percentText (float v)
{
    // Cuts instead of rounding: 0.999 shows as 99%, and 100% appears only when the value is really
    // there.
    return juce::String (truncToInt (100.0f * v)) + "%";
}

/** The name of an enumeration entry; a stored value outside the enumeration shows the first. */
juce::String nameText (const char* const* names, int count, int32_t index)
{
    return juce::String (juce::isPositiveAndBelow (index, count) ? names[index] : names[0]);
}

float switchValue (int32_t field) noexcept
{
    // Only a stored 1 counts as on; any other number in the field reads as off.
    return KesmoUtils::switchToNormalised (field == 1);
}

float enumValue (int32_t index, int count) noexcept
{
    // Gives the middle of the entry's share of 0..1. With four entries, 0 gives 0.125 and 3 gives
    // 0.875, so a small float error on the way through a host does not move the value to a
    // neighbouring entry.
    return (float) ((double) index / count + 1.0 / (2.0 * count));
}

// Null for an index outside the program array, so each caller has to test the result before using
// it.
KESMO_PROGRAM* programRecord (Kesmo& processor, int index) noexcept
{
    return juce::isPositiveAndBelow (index, Kesmo::numPrograms) ? &processor.programs[index] : nullptr;
}

// Passes a null program on as a null zone, which lets callers chain the two lookups and test once.
KESMO_ZONE* zoneRecord (KESMO_PROGRAM* program, int zone) noexcept
{
    return program != nullptr ? program->get_zone (zone) : nullptr;
}

int zoneCount (const KESMO_PROGRAM* program) noexcept
{
    // A program without a zone array, or with a negative count, has no zones for the loops that
    // use this.
    return program != nullptr && program->pzones != nullptr ? juce::jmax (0, program->num_zones) : 0;
}

int32_t& positionField (KESMO_ZONE& zone, const ZoneParameterInfo& info) noexcept
{
    // The cue case is tested first because its row has no field pointer to follow.
    return info.mapping == ZoneMapping::cuePosition ? zone.cue_pos[0] : zone.*info.intField;
}

int32_t positionOf (const KESMO_ZONE& zone, const ZoneParameterInfo& info) noexcept
{
    return info.mapping == ZoneMapping::cuePosition ? zone.cue_pos[0] : zone.*info.intField;
}

/** The destination index a stored destination value selects, as the texts show it. */
int destinationIndexOf (float destination) noexcept
{
    const float t = std::trunc ((float) KESMO_ZONE::numModDestinations * destination);

    // Written as a negated comparison so that NaN, for which every comparison is false, gives -1
    // together with the negative values.
    if (! (t >= 0.0f))
        return -1;

    // A destination of 1.0 multiplies out to one past the last index, so it is held at the last.
    // Comparing as float first also keeps huge values away from the int conversion.
    return t >= (float) (KESMO_ZONE::numModDestinations - 1) ? KESMO_ZONE::numModDestinations - 1 : (int) t;
}

/** True when a typed text gives the parser something to read: a leading number, or one of the
    words the parser takes. The parsers read a text without either as 0, which would make, say,
    a mistyped volume full volume. */
bool isReadable (const juce::String& text, Convert convert)
{
    // The word tests are tied to the converter that takes the word: "-oo" is accepted for decibels
    // and refused for a percentage.
    if (convert == KesmoUtils::convertDecibels && text.startsWithIgnoreCase ("-oo"))
        return true;

    if (convert == KesmoUtils::convertPanning
        && (text.equalsIgnoreCase ("C") || text.endsWithIgnoreCase ("L") || text.endsWithIgnoreCase ("R")))
        return true;

    if ((convert == KesmoUtils::convertEnvelopeTime || convert == KesmoUtils::convertLfoRate)
        && text.startsWithIgnoreCase ("Instant"))
        return true;

    if (convert == KesmoUtils::convertLfoPhase && text.startsWithIgnoreCase ("Free"))
        return true;

    // At most one sign and one point are skipped, and then a digit must follow: " -12 dB" and
    // "+.5" pass, while "abc" and a lone "-" do not. An empty remainder reads as a zero character,
    // which is no digit.
    auto number = text.trimStart();

    if (number.startsWithChar ('+') || number.startsWithChar ('-'))
        number = number.substring (1);

    if (number.startsWithChar ('.'))
        number = number.substring (1);

    return juce::CharacterFunctions::isDigit (number[0]);
}

/** The name kinds answer an index i that becomes i / N + 1 / (2N); switches take i x 0.5 + 0.25. */
int entriesOf (ZoneParser kind) noexcept
{
    switch (kind)
    {
        case ZoneParser::loopModes:
            return KesmoLoopMode::count;
        case ZoneParser::outputs:
            return KesmoOutput::count;
        case ZoneParser::filterTypes:
            return KesmoFilterType::count;
        case ZoneParser::lfoTypes:
            return KesmoLfoType::count;
        case ZoneParser::destinations:
            return KesmoModDest::count;
        case ZoneParser::freeAuto:
        case ZoneParser::serialParallel:
        case ZoneParser::onOff:
        case ZoneParser::percent:
        case ZoneParser::sense:
        case ZoneParser::converter:
        case ZoneParser::refused:
            break;
    }

    // Switches have two entries. The numeric kinds land here as well, but the caller does not ask
    // for them.
    return 2;
}
} // namespace

//==================================================================================================
// Global parameters

int Kesmo::getNumParameters()
{
    return numGlobalParameters;
}

namespace
{
/** The value of a parameter that the program holds (macros, play mode, effects); 0 for the others. */
float programParameter (const KESMO_PROGRAM& program, const GlobalParameterInfo& info, int index)
{
    switch (info.kind)
    {
        case GlobalKind::macro:
            return program.macros[index - firstMacroIndex].value.value;
        case GlobalKind::playMode:
            return enumValue (program.ply_mode, KesmoPlayMode::count);
        case GlobalKind::programSwitch:
            return switchValue (program.*info.intField);
        case GlobalKind::programValue:
            return program.*info.floatField;
        case GlobalKind::stereoRotation:
            // The field holds degrees: -90 gives 0, 0 gives 0.5 and 90 gives 1.
            return (float) (((double) program.efx_stereo_rotation + 90.0) / 180.0);
        default:
            break;
    }

    return 0.0f;
}

float polyphonyValue (int voices) noexcept
{
    // One voice gives 0 and 64 voices give 1; setParameter does the reverse.
    return (float) (voices - 1) / 63.0f;
}
} // namespace

// Values come from three places: the processor's members, the current program, and the plain store
// for indices that have neither.
float Kesmo::getParameter (int index)
{
    const auto* info = getGlobalParameterInfo (index);
    auto* program = programRecord (*this, currentProgram);

    if (info != nullptr)
    {
        switch (info->kind)
        {
            case GlobalKind::masterVolume:
                return masterVolume;
            case GlobalKind::masterPan:
                return masterPan;
            case GlobalKind::polyphony:
                return polyphonyValue (polyphony);
            case GlobalKind::pitchWheel:
            case GlobalKind::modWheel:
            case GlobalKind::reserved:
                break;
            case GlobalKind::macro:
            {
                // NaN stands for "nothing waiting". A real value cannot be mistaken for it, as
                // setParameter and setMacroParameter limit what they put here to 0..1.
                const float pending = pendingMacroValues[(size_t) (index - firstMacroIndex)].load();

                if (! std::isnan (pending))
                    return pending;

                // With no move waiting, the macro is read from the program like the other program
                // values.
                [[fallthrough]];
            }
            default:
                return program != nullptr ? programParameter (*program, *info, index) : 0.0f;
        }
    }

    // Pitch wheel, modulation wheel, the reserved indices and anything above read the store.
    return juce::isPositiveAndBelow (index, parameterValues.size()) ? parameterValues.getUnchecked (index) : 0.0f;
}

// Answers from the start values and a default-built program and never touches the live state, so
// the current program does not influence the result.
float Kesmo::getParameterOfNewProgram (int index)
{
    const auto* info = getGlobalParameterInfo (index);

    if (info == nullptr)
        return 0.0f;

    if (info->kind == GlobalKind::masterVolume)
        return newMasterVolume;

    if (info->kind == GlobalKind::masterPan)
        return newMasterPan;

    if (info->kind == GlobalKind::polyphony)
        return polyphonyValue (newPolyphony);

    // The wheels and the reserved indices start at 0 in the store, which is what a program gives.
    static const KESMO_PROGRAM newProgram;
    // The program is built on the first call and only read afterwards.
    return programParameter (newProgram, *info, index);
}

// The common entry for the host, MIDI and typed text. The handler around the whole body keeps
// exceptions from reaching the host. Each accepted value is also kept in the store and announced,
// so listeners hear about changes from all of these sources.
void Kesmo::setParameter (int index, float newValue)
try
{
    const float v = limitNormalised (newValue);
    // May be null; the program kinds test it and then skip the write, while the store and the
    // listeners are still served.
    auto* program = programRecord (*this, currentProgram);

    // Writing any value to this index asks for the self-check; the value itself does not matter.
    if (index == unitTestingIndex)
        requestUnitTesting();

    if (const auto* info = getGlobalParameterInfo (index))
    {
        switch (info->kind)
        {
            case GlobalKind::masterVolume:
                masterVolume = v;
                // The gains are worked out from the new value first, and then the voices are told
                // to move towards them. The reverse order would ramp to the old gains.
                updateGainPrecalc();
                rampAllVoices();
                break;

            case GlobalKind::masterPan:
                masterPan = v;
                updateGainPrecalc();
                rampAllVoices();
                break;

            case GlobalKind::pitchWheel:
                // 0.5 gives 0, 0 gives -8192 and 1 gives 8192. getMasterPitchbend uses the same
                // scale in reverse.
                midiManager.pitchBend = (juce::int16) juce::jlimit (-8192, 8192, nearestToInt ((v - 0.5f) * 16384.0f));
                rampAllVoices();
                break;

            case GlobalKind::modWheel:
                // Controller 1 is the modulation wheel. 1.0 gives 127, and 0.5 gives 63.5, which
                // is rounded to the even 64.
                midiManager.controllers[1] = (juce::uint8) juce::jlimit (0, 127, nearestToInt (v * 127.0f));
                rampAllVoices();
                break;

            case GlobalKind::polyphony:
                // Since v is within 0..1 the result is within 1..64, so there is always at least
                // one voice: 0.5 gives 32.5, which becomes 32.
                polyphony = nearestToInt (v * 63.0f + 1.0f);
                break;

            case GlobalKind::macro:
                // A host's audio thread between blocks: the links write zones, which a load may be
                // replacing while it holds processing paused. The next block moves them; until
                // then the parameter reads back the value it was given.
                if (isAudioThreadBetweenBlocks())
                    pendingMacroValues[(size_t) (index - firstMacroIndex)].store (v);
                else
                    setMacroParameter (currentProgram, index - firstMacroIndex, v);
                break;

            case GlobalKind::playMode:
                if (program != nullptr)
                    program->ply_mode = KesmoUtils::normalisedToEnum (v, KesmoPlayMode::count);

                // Called even without a valid program, so the engine hears of the request in
                // either case.
                playModeChanged();
                break;

            case GlobalKind::programSwitch:
                if (program != nullptr)
                    program->*info->intField = KesmoUtils::normalisedToSwitch (v);
                break;

            case GlobalKind::programValue:
                if (program != nullptr)
                    program->*info->floatField = v;
                break;

            case GlobalKind::stereoRotation:
                if (program != nullptr)
                    program->efx_stereo_rotation = (float) ((double) v * 180.0 - 90.0);
                break;

            case GlobalKind::reserved:
                break;
        }
    }

    // The store has a fixed size: an index past it is not kept, so that no caller can make it grow
    // (and allocate) from the audio thread.
    if (juce::isPositiveAndBelow (index, parameterValues.size()))
        parameterValues.setUnchecked (index, v);

    // Sent after the value is in place, so a listener that reads the parameter back finds the new
    // one. It gets the limited value, not the one passed in.
    listeners.call (&Listener::pluginParameterChanged, index, v);
}
catch (...)
{
    hostCallFailed ("Setting a parameter");
}

// Macro names come from the current program, so the same index can have another name after a
// program change.
const juce::String Kesmo::getParameterName (int index)
try
{
    const auto* info = getGlobalParameterInfo (index);

    if (info == nullptr)
        return "Reserved";

    if (info->kind == GlobalKind::macro)
    {
        auto* program = programRecord (*this, currentProgram);
        return program != nullptr ? juce::String::fromUTF8 (program->macros[index - firstMacroIndex].name)
                                  : juce::String ("Reserved");
    }

    return info->name;
}
catch (...)
{
    // A failure is reported and answered with an empty name, because the caller is the host.
    hostCallFailed ("Naming a parameter");
    return {};
}

const juce::String Kesmo::getParameterText (int index)
try
{
    const auto* info = getGlobalParameterInfo (index);

    if (info == nullptr)
        return "-";

    auto* program = programRecord (*this, currentProgram);

    // This first switch covers the kinds that live in the processor, so they still show a value
    // when there is no current program.
    switch (info->text)
    {
        case GlobalText::decibels:
            // Reads the master volume directly instead of following the row, which works because
            // row 0 is the only one with this text kind. Another decibel row would need its own
            // source; the same holds for panning below.
            return KesmoUtils::formatDb (masterVolume);
        case GlobalText::panning:
            return KesmoUtils::formatPanning (masterPan);
        case GlobalText::pitchWheel:
            return juce::String (midiManager.pitchBend);
        case GlobalText::modWheel:
            return juce::String (midiManager.controllers[1]);
        case GlobalText::polyphony:
            return juce::String (polyphony);
        case GlobalText::dash:
            return "-";
        default:
            break;
    }

    // The rest show fields of the current program.
    if (program == nullptr)
        return "-";

    switch (info->text)
    {
        case GlobalText::percent:
            // Macro rows have no field pointer, so their kind must be tested before floatField is
            // followed.
            return percentText (info->kind == GlobalKind::macro ? program->macros[index - firstMacroIndex].value.value
                                                                : program->*info->floatField);
        case GlobalText::names:
            return nameText (info->names, info->count, program->*info->intField);
        case GlobalText::chorusDelay:
        {
            const float v = program->*info->floatField;
            // The value is squared, which gives finer steps for short delays: 0.5 shows as 25.0 Ms
            // and 1.0 as 100.0 Ms.
            return juce::String::formatted ("%.1f Ms", (double) (v * v * 100.0f));
        }
        case GlobalText::lfoRate:
            return KesmoUtils::formatLfoRateHz (program->*info->floatField);
        case GlobalText::delayTime:
        {
            const float v = program->*info->floatField;

            // The same stored value reads differently by sync: 0.5 is 2.00 Ticks when synced and
            // 500.0 Ms when not.
            if (program->*info->syncField == 1)
                return juce::String::formatted ("%.2f Ticks", (double) (v * 4.0f));

            return juce::String::formatted ("%.1f Ms", (double) (v * 1000.0f));
        }
        case GlobalText::bits:
            // Runs from 1 bit at 0 to 16 bits at 1, and cuts the fraction: 0.5 gives 8.5 and shows
            // 8.
            return juce::String (truncToInt (15.0f * program->*info->floatField + 1.0f)) + " bits";
        case GlobalText::degrees:
            return juce::String::formatted ("%.2f", (double) program->efx_stereo_rotation)
                   + juce::String (juce::CharPointer_UTF8 ("\xc2\xb0"));
        case GlobalText::decibels:
        case GlobalText::panning:
        case GlobalText::pitchWheel:
        case GlobalText::modWheel:
        case GlobalText::polyphony:
        case GlobalText::dash:
            break;
    }

    return "-";
}
catch (...)
{
    hostCallFailed ("Showing a parameter");
    return {};
}

float Kesmo::getParameterDefaultValue (int index)
{
    // What a new processor starts with: a host that resets a parameter to its default sets it to that
    // (full volume, centred pan and pitch wheel, and the effect settings of a new program).
    return juce::isPositiveAndBelow (index, numGlobalParameters) ? parameterDefaults[(size_t) index] : 0.0f;
}

// Returns false, and changes nothing, when the text cannot be read for this parameter. Otherwise
// the text becomes a normalised value and takes the same route as a change made in the editor.
bool Kesmo::setParameterFromText (int index, const juce::String& text)
{
    const auto* info = getGlobalParameterInfo (index);

    // Nothing would be set for an index the host does not see.
    if (info == nullptr)
        return false;

    float v = 0.0f;

    switch (info->parser)
    {
        case GlobalParser::converter:
            // The converters return a number for any text, so whether the text is readable has to
            // be settled before the call.
            if (! isReadable (text, info->convert))
                return false;

            v = info->convert (text);
            break;

        case GlobalParser::playModes:
        {
            const auto t = text.trim();
            int mode = -1;

            // The loop ends at the first match, as mode is then no longer negative.
            for (int m = 0; m < KesmoPlayMode::count && mode < 0; ++m)
                if (t.equalsIgnoreCase (KesmoPlayMode::__text[m]))
                    mode = m;

            // A name that matches nothing is refused rather than taken as the first mode.
            if (mode < 0)
                return false;

            v = enumValue (mode, KesmoPlayMode::count);
            break;
        }

        case GlobalParser::onOff:
        {
            const int i = parseOnOff (text);

            if (i < 0)
                return false;

            // Index 1 of the activity names is the on state, in line with onOff in the options
            // code.
            v = KesmoUtils::switchToNormalised (i == 1);
            break;
        }

        case GlobalParser::percent:
            if (! isReadable (text, nullptr))
                return false;

            v = KesmoUtils::convertParameter (text);
            break;
    }

    // Sets the parameter and tells the host as well, so that a typed value can be recorded as
    // automation.
    setParameterNotifyingHost (index, v);
    return true;
}

float Kesmo::getMasterVolume() const noexcept
{
    return masterVolume;
}

float Kesmo::getMasterPan() const noexcept
{
    return masterPan;
}

float Kesmo::getMasterPitchbend() const noexcept
{
    // Moves the signed wheel position up by 8192 before scaling: -8192 gives 0, 0 gives 0.5 and
    // 8192 gives 1.
    return (float) (midiManager.pitchBend + 8192) * (1.0f / 16384.0f);
}

float Kesmo::getMasterModWheel() const noexcept
{
    return (float) midiManager.controllers[1] / 127.0f;
}

float Kesmo::getTempoBeatsPerMinute() const noexcept
{
    return tempoBpm;
}

//==================================================================================================
// MIDI routing

bool Kesmo::routeMidiController (int controller, int value)
{
    // Number and value are cut to the seven bits MIDI allows, so odd input cannot give a value
    // above 1.
    controller &= 0x7f;
    const float x = (float) (value & 0x7f) / 127.0f;

    // An assigned macro takes its controller over, even one of the fixed controllers below.
    for (int m = 0; m < KESMO_PROGRAM::numMacros; ++m)
    {
        if (getMacroController (m) == controller)
        {
            // The search stops at the first macro with this number. If two macros share a
            // controller, only the lower one moves.
            setParameter (firstMacroIndex + m, x);
            return true;
        }
    }

    switch (controller)
    {
        case 1:
            setParameter (modWheelIndex, x);
            return true;
        case 7:
            setParameter (masterVolumeIndex, x);
            return true;
        case 8:
            setParameter (stereoRotationIndex, x);
            return true;
        case 10:
            setParameter (masterPanIndex, x);
            return true;
        default:
            return false;
    }
}

void Kesmo::routeMidiPitchBend (int value)
{
    // A pitch bend message has 14 bits with its centre at 8192. That gives exactly 0.5 here, which
    // setParameter turns into 0; the top value 16383 becomes 8191.
    setParameter (pitchWheelIndex, (float) (value & 0x3fff) / 16384.0f);
}

//==================================================================================================
// Macros

namespace MacroLinks
{
// Checks the program and the macro number in one place, so the link methods below need a single
// null test.
KESMO_MACRO* macroRecord (Kesmo& processor, int program, int macro) noexcept
{
    auto* record = programRecord (processor, program);
    return record != nullptr && juce::isPositiveAndBelow (macro, KESMO_PROGRAM::numMacros) ? &record->macros[macro]
                                                                                           : nullptr;
}

int linkCount (const KESMO_MACRO& macro) noexcept
{
    // A missing array counts as no links whatever num_links says, and a negative count is treated
    // as 0.
    return macro.plinks != nullptr ? juce::jmax (0, macro.num_links) : 0;
}

/** Publishes a new link array and its count together under the lock, then frees the old array:
    every reader holds the lock while it walks the links, so none holds the old one any more. */
void replaceLinks (juce::CriticalSection& lock, KESMO_MACRO& macro, std::unique_ptr<RTLINK[]> links, int count)
{
    RTLINK* old = nullptr;

    {
        const juce::ScopedLock sl (lock);
        old = macro.plinks;
        // Ownership passes from the smart pointer to the record here. With no links left the
        // record holds null, the same state as a macro that never had any.
        macro.plinks = count > 0 ? links.release() : nullptr;
        macro.num_links = juce::jmax (0, count);
    }

    // Freed outside the lock, which is thus held just for the swap of two fields.
    delete[] old;
}
} // namespace MacroLinks

// Stores the macro's value and moves every linked zone parameter to its place in the link's range.
// What happens when the lock is busy depends on the thread: the audio thread hands the move on,
// and others wait.
void Kesmo::setMacroParameter (int program, int macro, float v)
{
    auto* record = programRecord (*this, program);

    if (record == nullptr || ! juce::isPositiveAndBelow (macro, KESMO_PROGRAM::numMacros))
        return;

    v = limitNormalised (v);
    auto& m = record->macros[macro];

    // Shared by the two branches that hold the lock, and must run only while it is held, because
    // it walks the link array.
    const auto applyLinks = [&]
    {
        m.value.value = v;

        // The count is read again for every link, as a listener may change the links.
        for (int k = 0; m.plinks != nullptr && k < m.num_links; ++k)
        {
            // A copy, not a reference: setZoneParameter calls listeners, and one of them may edit
            // the links on this thread, since the lock can be entered again by its holder. The
            // array could then be freed while a reference still pointed into it.
            const auto link = m.plinks[k];

            // A link read from a document may name anything: one that names no zone parameter does
            // nothing (and announces nothing).
            if (! juce::isPositiveAndBelow (link.parameter_index, numZoneParameters))
                continue;

            // The minimum may be above the maximum, which turns the direction round: 0.8 to 0.2
            // with v = 0.25 gives 0.8 - 0.6 x 0.25 = 0.65.
            const float x = link.min_value + (link.max_value - link.min_value) * v;
            // The last argument marks the write as coming from a macro, so it stays with the
            // link's own zone even in global edit mode.
            setZoneParameter (
                program, link.zone_index, link.parameter_index, x < 0.0f ? 0.0f : juce::jmin (x, 1.0f), true);
        }
    };

    // The lock is held by the link editor while it swaps an array or writes a field, and by any other
    // thread moving a macro. An audio thread never waits for it: the move is handed to the next
    // block, as between blocks (only the current program's macros are moved there).
    const juce::ScopedTryLock editorIdle (macroLinkLock);

    if (editorIdle.isLocked())
    {
        applyLinks();
    }
    else if (KesmoDebug::ScopedAudioThread::isActive() || isAudioThreadBetweenBlocks())
    {
        // The waiting list has one place per macro and none for the program, so a value for
        // another program would be applied to the wrong one later.
        if (program == currentProgram)
            pendingMacroValues[(size_t) macro].store (v);
    }
    else
    {
        // On other threads waiting is acceptable, so the move is made here and is complete when
        // the method returns.
        const juce::ScopedLock sl (macroLinkLock);
        applyLinks();
    }
}

// Returns the row of the new link, or -1 when the macro does not exist, is full, or memory runs
// out. In those cases the existing links stay as they are.
int Kesmo::addMacroLink (int program, int macro)
{
    auto* m = MacroLinks::macroRecord (*this, program, macro);

    if (m == nullptr)
        return -1;

    // Only the message thread changes links, so the count cannot change under this function.
    const int count = MacroLinks::linkCount (*m);

    if (count >= KESMO_MACRO::maxLinks)
        return -1;

    // The array is built anew at one entry more, as readers may be walking the present one. The
    // form of new that returns null turns a lack of memory into the -1 below.
    std::unique_ptr<RTLINK[]> links (new (std::nothrow) RTLINK[(size_t) count + 1]);

    if (links == nullptr)
        return -1;

    std::copy (m->plinks, m->plinks + count, links.get());
    // The new link covers the whole range from 0 to 1, so until it is edited the parameter follows
    // the macro directly.
    links[(size_t) count] = { -1, 0, 0.0f, 1.0f };
    MacroLinks::replaceLinks (macroLinkLock, *m, std::move (links), count + 1);
    return count;
}

bool Kesmo::removeMacroLink (int program, int macro, int row)
{
    auto* m = MacroLinks::macroRecord (*this, program, macro);

    if (m == nullptr || ! juce::isPositiveAndBelow (row, MacroLinks::linkCount (*m)))
        return false;

    // The count after the removal. It is used both for the new size and, with 1 added, for the end
    // of the old array below.
    const int count = MacroLinks::linkCount (*m) - 1;
    // Stays empty when the last link goes, and replaceLinks then publishes null with a count of 0.
    std::unique_ptr<RTLINK[]> links;

    if (count > 0)
    {
        links.reset (new (std::nothrow) RTLINK[(size_t) count]);

        if (links == nullptr)
            return false;

        std::copy (m->plinks, m->plinks + row, links.get());
        // Closes the gap. Removing row 1 of four links copies row 0 above and then rows 2 and 3 to
        // places 1 and 2.
        std::copy (m->plinks + row + 1, m->plinks + count + 1, links.get() + row);
    }

    MacroLinks::replaceLinks (macroLinkLock, *m, std::move (links), count);
    return true;
}

// The common part of the four link setters below: it finds the link, takes the lock and lets the
// given function change it. It returns false for a macro or row that does not exist, without
// calling the function.
template <typename Edit>
bool Kesmo::editMacroLink (int program, int macro, int row, Edit&& edit)
{
    auto* m = MacroLinks::macroRecord (*this, program, macro);

    if (m == nullptr || ! juce::isPositiveAndBelow (row, MacroLinks::linkCount (*m)))
        return false;

    // Keeps a macro move on another thread from reading the link halfway through the edit.
    const juce::ScopedLock sl (macroLinkLock);
    edit (m->plinks[row]);
    return true;
}

bool Kesmo::setMacroLinkZone (int program, int macro, int row, int zone)
{
    // Anything below 0 becomes -1, which setZoneParameter takes as all zones of the program.
    return editMacroLink (program, macro, row, [zone] (RTLINK& link) { link.zone_index = juce::jmax (-1, zone); });
}

bool Kesmo::setMacroLinkParameter (int program, int macro, int row, int parameter)
{
    // A macro moves its links on the audio thread too: the unison rings' memory is there before.
    if (parameter == unisonEnableIndex)
        prepareUnison();

    // The range is tested first, so an unknown parameter leaves the link untouched and gives
    // false.
    return juce::isPositiveAndBelow (parameter, numZoneParameters)
           && editMacroLink (program, macro, row, [parameter] (RTLINK& link) { link.parameter_index = parameter; });
}

bool Kesmo::setMacroLinkMinValue (int program, int macro, int row, float v)
{
    // The minimum is not compared with the maximum, so a link can run downwards.
    return editMacroLink (program, macro, row, [v] (RTLINK& link) { link.min_value = limitNormalised (v); });
}

bool Kesmo::setMacroLinkMaxValue (int program, int macro, int row, float v)
{
    return editMacroLink (program, macro, row, [v] (RTLINK& link) { link.max_value = limitNormalised (v); });
}

void Kesmo::setMacroName (int program, int macro, const juce::String& text)
{
    // The name is bounded at a character boundary by the record itself.
    if (auto* m = MacroLinks::macroRecord (*this, program, macro))
        m->set_name (text.trim().toRawUTF8());
}

//==================================================================================================
// Zone parameters

int Kesmo::getNumZoneParameters()
{
    return numZoneParameters;
}

juce::String Kesmo::getZoneParameterName (int index)
{
    const auto* info = getZoneParameterInfo (index);
    return info != nullptr ? juce::String (info->name) : juce::String ("Reserved");
}

// Gives the value on the 0..1 scale that setZoneParameter takes, so the two undo each other apart
// from rounding. A null zone or an unknown index gives 0.
float Kesmo::getZoneParameter (const KESMO_ZONE* zone, int index) const
{
    const auto* info = getZoneParameterInfo (index);

    if (zone == nullptr || info == nullptr)
        return 0.0f;

    switch (info->mapping)
    {
        case ZoneMapping::plain:
            return info->pairField != nullptr ? (zone->*info->pairField).value : zone->*info->floatField;
        case ZoneMapping::sense:
            // The sense runs from -1 to 1: -1 gives 0, 0 gives 0.5 and 1 gives 1.
            return (1.0f + (zone->*info->pairField).sense) / 2.0f;
        case ZoneMapping::switchValue:
            return switchValue (zone->*info->intField);
        case ZoneMapping::enumValue:
            return enumValue (zone->*info->intField, info->count);
        case ZoneMapping::position:
        case ZoneMapping::cuePosition:
        {
            // A zone without frames has no position to speak of.
            if (zone->num_samples <= 0)
                return 0.0f;

            // A stored position past the end, or below 0, is shown as the nearer end and not as a
            // value outside 0..1.
            return juce::jlimit (0.0f, 1.0f, (float) positionOf (*zone, *info) / (float) zone->num_samples);
        }
        case ZoneMapping::destination:
            return zone->*getModulationSlot (info->count).destination;
        case ZoneMapping::detune:
            // The detune is held in cents from 10 to 200: 10 gives 0, 105 gives 0.5 and 200 gives
            // 1.
            return (zone->unison_detune - 10.0f) / 190.0f;
        case ZoneMapping::voices:
            // From 2 to 8 voices: 2 gives 0, 5 gives 0.5 and 8 gives 1.
            return (float) (zone->unison_voices - 2) / 6.0f;
        case ZoneMapping::reserved:
            break;
    }

    return 0.0f;
}

float Kesmo::getZoneParameter (int program, int zone, int index)
{
    return getZoneParameter (zoneRecord (programRecord (*this, program), zone), index);
}

// Writes a single zone and calls no listener. The result is the index of a second parameter that
// changed along with this one, or -1; only a change of destination can give one.
int Kesmo::setZoneParameter (KESMO_ZONE* zone, int index, float v)
{
    const auto* info = getZoneParameterInfo (index);

    if (zone == nullptr || info == nullptr)
        return -1;

    v = limitNormalised (v);

    switch (info->mapping)
    {
        case ZoneMapping::plain:
            if (info->pairField != nullptr)
                (zone->*info->pairField).value = v;
            else
                zone->*info->floatField = v;
            break;

        case ZoneMapping::sense:
            (zone->*info->pairField).sense = 2.0f * v - 1.0f;
            break;

        case ZoneMapping::switchValue:
            zone->*info->intField = KesmoUtils::normalisedToSwitch (v);
            break;

        case ZoneMapping::enumValue:
            zone->*info->intField = KesmoUtils::normalisedToEnum (v, info->count);
            break;

        case ZoneMapping::position:
        case ZoneMapping::cuePosition:
        {
            // A zone without frames counts as length 0, so its position is set to 0.
            const int32_t frames = juce::jmax (0, zone->num_samples);
            const float pos = v * (float) frames;

            // The float product can round past the last frame of a very long wave.
            positionField (*zone, *info) = pos >= (float) frames ? frames : (int32_t) pos;
            break;
        }

        case ZoneMapping::destination:
        {
            const auto& slot = getModulationSlot (info->count);
            // Has to be read before the derivation below overwrites the index.
            const bool wasBipolar = isBipolarDestination (zone->*slot.destinationIndex);

            zone->*slot.destination = v;
            // The audio side needs the index and the weights that belong to the new value, so they
            // are renewed together with it. Writing the destination field alone would leave them
            // pointing to the old target.
            KESMO_ZONE::derive_mod_destination (v, zone->*slot.destinationIndex, zone->*slot.weights);

            // Both destinations read the amount in the same way, so it stays untouched and there
            // is nothing more to announce.
            if (isBipolarDestination (zone->*slot.destinationIndex) == wasBipolar)
                return -1;

            // A unipolar amount keeps its size as the upper half of a bipolar one; a bipolar amount
            // becomes its distance from the centre.
            auto& a = (zone->*slot.amount).value;
            // Going to bipolar, 0.6 becomes 0.8, which is 60% upwards. Going back, 0.8 becomes 0.6
            // again, and 0.3 becomes 0.4: the size of a negative amount is kept but its sign is
            // lost.
            a = wasBipolar ? std::abs (a - 0.5f) * 2.0f : a * 0.5f + 0.5f;
            return slot.amountParameter;
        }

        case ZoneMapping::detune:
            zone->unison_detune = 10.0f + 190.0f * v;
            break;

        case ZoneMapping::voices:
            // Cuts the fraction, so each voice count covers a stretch of values: 0.5 gives 5, 0.1
            // gives 2, and 8 needs the full 1.0.
            zone->unison_voices = (int32_t) (2.0f + 6.0f * v);
            break;

        case ZoneMapping::reserved:
            break;
    }

    return -1;
}

// The announcing form: it writes the zone or zones, starts the voices' ramps and calls the
// listeners. A negative zone means all zones of the program.
void Kesmo::setZoneParameter (int program, int zone, int index, float v, bool fromMacro)
{
    v = limitNormalised (v);
    auto* record = programRecord (*this, program);
    int dependent = -1;

    // A macro's link to the switch had the rings' memory provided when it was made.
    if (index == unisonEnableIndex && v >= 0.5f && ! fromMacro)
        prepareUnison();

    // Global edit mode spreads an edit of one zone over the whole program. A macro link is exempt,
    // but a link whose zone is negative still reaches all zones.
    if ((isGlobalEditModeEnabled() && ! fromMacro) || zone < 0)
    {
        const int count = zoneCount (record);

        for (int z = 0; z < count; ++z)
            dependent = setZoneParameter (record->get_zone_unchecked (z), index, v);
    }
    else if (auto* target = zoneRecord (record, zone))
    {
        dependent = setZoneParameter (target, index, v);
    }

    // Sounding voices are told once, after all the writes, and not once per zone.
    rampAllVoices();
    listeners.call (&Listener::pluginZoneParameterChanged, program, zone, index, v);

    // A new destination may have rescaled its amount. Listeners hear of that as a second change,
    // for instance 65 after 64, or a control for the amount would keep showing the old value.
    if (juce::isPositiveAndBelow (dependent, numZoneParameters))
    {
        const float dependentValue = getZoneParameter (program, zone, dependent);
        listeners.call (&Listener::pluginZoneParameterChanged, program, zone, dependent, dependentValue);
    }
}

// Works on a local zone and leaves the given one unchanged. With null for like, the result is the
// plain start value.
float Kesmo::getZoneParameterOfNewZone (const KESMO_ZONE* like, int index)
{
    KESMO_ZONE zone;
    zone.init();

    // Choosing a destination sets a bipolar destination's amount to its centre, as on the zone.
    if (like != nullptr)
        for (int slot = 0; slot < numModulationSlots; ++slot)
        {
            const int destination = getModulationSlot (slot).destinationParameter;
            // Goes through the setter and not a plain copy, since the setter also derives the
            // index and rescales the amount.
            setZoneParameter (&zone, destination, getZoneParameter (like, destination));
        }

    return getZoneParameter (&zone, index);
}

juce::String Kesmo::getZoneParameterText (const KESMO_ZONE* zone, int index) const
{
    const auto* info = getZoneParameterInfo (index);

    if (zone == nullptr || info == nullptr)
        return "-";

    // Gives 0 for rows without a pair instead of following a null pointer.
    const auto pairValue = [&] { return info->pairField != nullptr ? (zone->*info->pairField).value : 0.0f; };

    switch (info->text)
    {
        case ZoneText::dash:
            return "-";

        case ZoneText::percent:
            return percentText (info->pairField != nullptr ? pairValue() : zone->*info->floatField);

        case ZoneText::sense:
            // Shows the sense on its own scale from -1 to 1, not the 0..1 value that the host side
            // uses.
            return juce::String::formatted ("%f", (double) (zone->*info->pairField).sense);

        case ZoneText::position:
            if (zone->num_samples <= 0)
                return "-";

            // Shown as a frame number, exactly as stored and without the limit that
            // getZoneParameter applies.
            return juce::String (positionOf (*zone, *info));

        case ZoneText::pitchRange:
            // The full range is 2400 cents, so 0.5 shows as 1200. The field is named directly
            // because only row 4 uses this text kind.
            return juce::String (truncToInt (2400.0f * zone->sys_pit_rng)) + " Cents";

        case ZoneText::detune:
            return juce::String (truncToInt (zone->unison_detune)) + " Cents";

        case ZoneText::voices:
            return juce::String (zone->unison_voices);

        case ZoneText::cutoff:
        {
            const double v = pairValue();
            // The square gives low frequencies more room, and the top is half the sample rate: at
            // 48000 Hz, 0.5 shows as 6000 Hz. The same setting therefore shows another number at
            // another rate.
            return juce::String (truncToInt (v * v * getSampleRate() * 0.5)) + " Hz";
        }

        case ZoneText::destination:
        {
            const int d = destinationIndexOf (zone->*getModulationSlot (info->count).destination);
            return d < 0 ? juce::String ("None") : juce::String (KesmoModDest::__text[d]);
        }

        case ZoneText::amount:
        {
            // Uses the derived index, which the setter keeps up to date, and not the stored
            // destination value.
            const int d = zone->*getModulationSlot (info->count).destinationIndex;

            // The text's own test: only None and Amp show the amount from zero.
            if (d == 0 || d == 1)
                return percentText (pairValue());

            // Shown from the centre: 0.5 is 0%, 0.25 is -50% and 1.0 is 100%.
            return juce::String (truncToInt ((pairValue() - 0.5f) * 200.0f)) + "%";
        }

        case ZoneText::lfoRate:
        {
            const int32_t sync = info->count == 0 ? zone->mod_lfo1_syn : zone->mod_lfo2_syn;

            // The tick count falls as the rate value rises, because a faster LFO has a shorter
            // period: 1.0 gives 1 tick and 0 gives 256.
            if (sync == 1)
                return juce::String (nearestToInt (255.0f * (1.0f - pairValue()) + 1.0f)) + " Tick(s)";

            return KesmoUtils::formatLfoRateHz (pairValue());
        }

        case ZoneText::lfoDelay:
        {
            const int32_t sync = info->count == 0 ? zone->mod_lfo1_syn : zone->mod_lfo2_syn;

            // Runs the other way from the rate: 0 gives 1 tick and 1.0 gives 256, since a larger
            // value is a longer delay.
            if (sync == 1)
                return juce::String (nearestToInt (255.0f * pairValue() + 1.0f)) + " Tick(s)";

            return KesmoUtils::formatDelayMs (pairValue());
        }

        case ZoneText::names:
            return nameText (info->names, info->count, zone->*info->intField);

        case ZoneText::decibels:
            return KesmoUtils::formatDb (pairValue());

        case ZoneText::envelopeTime:
            return KesmoUtils::formatEnvMs (pairValue());

        case ZoneText::phase:
            return KesmoUtils::formatPhase (pairValue());
    }

    return "-";
}

juce::String Kesmo::getZoneParameterText (int program, int zone, int index)
{
    return getZoneParameterText (zoneRecord (programRecord (*this, program), zone), index);
}

// Writes only the given zone and announces nothing, which is left to the caller. False means that
// the text was refused and the zone is unchanged.
bool Kesmo::setZoneParameterFromText (KESMO_ZONE* zone, int index, const juce::String& text)
{
    const auto* info = getZoneParameterInfo (index);

    if (zone == nullptr || info == nullptr)
        return false;

    float v = 0.0f;

    switch (info->parser)
    {
        case ZoneParser::refused:
            return false;

        case ZoneParser::percent:
        case ZoneParser::sense:
        case ZoneParser::converter:
            if (! isReadable (text, info->convert))
                return false;

            // All three parsers give the normalised value that the setter takes, so the units end
            // here.
            v = info->parser == ZoneParser::percent ? KesmoUtils::convertParameter (text)
                : info->parser == ZoneParser::sense ? KesmoUtils::convertParameterSense (text)
                                                    : info->convert (text);
            break;

        case ZoneParser::loopModes:
        case ZoneParser::outputs:
        case ZoneParser::filterTypes:
        case ZoneParser::lfoTypes:
        case ZoneParser::destinations:
        case ZoneParser::freeAuto:
        case ZoneParser::serialParallel:
        case ZoneParser::onOff:
        {
            const int i = parseName (info->parser, text);

            // A name that matches nothing is refused rather than taken as the first entry.
            if (i < 0)
                return false;

            // Switches pass through here too: with two entries, off gives 0.25 and on gives 0.75,
            // well away from the middle on either side.
            v = enumValue (i, entriesOf (info->parser));
            break;
        }
    }

    setZoneParameter (zone, index, v);
    return true;
}

// Writes the named zone alone, then starts the ramps and tells the listeners, as the zone form
// does not.
bool Kesmo::setZoneParameterFromText (int program, int zone, int index, const juce::String& text)
{
    auto* target = zoneRecord (programRecord (*this, program), zone);

    if (target == nullptr || ! setZoneParameterFromText (target, index, text))
        return false;

    rampAllVoices();
    // The value is read back from the zone, so listeners get what was really stored, for example a
    // position after it was cut to a whole frame.
    listeners.call (&Listener::pluginZoneParameterChanged, program, zone, index, getZoneParameter (target, index));
    return true;
}

//==================================================================================================
// Self-check

void Kesmo::requestUnitTesting()
{
    // The check logs, allocates and takes locks: on any thread but the message thread (the audio
    // thread among them) it is only flagged here, and the processor's timer runs it.
    if (juce::MessageManager::existsAndIsCurrentThread())
        executeUnitTesting();
    else
        unitTestingRequested.store (true);
}

void Kesmo::runRequestedUnitTesting()
{
    // Reads and clears the flag in one step, so a request that arrives while the check runs is
    // kept for the next call. Several requests made before this call lead to one run.
    if (unitTestingRequested.exchange (false))
        executeUnitTesting();
}
