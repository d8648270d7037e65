/*
 * Binds the instrument's programs and zones to Lua and runs scripts that import foreign program
 * files. A script passes a table with a version, a wildcard and an import function to
 * registerFormat; importProgramFile later takes the first table whose wildcard suits the file and
 * calls its import function. The bound calls fill the engine's scratchPrograms through small
 * handles, and the result reaches the owner through copyProgramsFrom once the count the script
 * returned has been accepted. Failures travel as C++ exceptions within the code and come out of
 * the engine's public calls as juce::Result. Sample loads work against one byte budget,
 * sampleBytesLeft, which each import renews.
 */
#include "KesmoScriptEngine.h"

#include "BinaryData.h"
#include "Kesmo.h"
#include "KesmoDebug.h"
#include "KesmoFileIO.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <string>

namespace
{
void logLine (const juce::String& text)
{
    KesmoDebug::logString ("Kesmo 2> ScriptEngine: " + text);
}

// Being [[noreturn]], it lets functions with a result, such as zoneOf, end on a call to it without
// a return statement. toStdString gives UTF-8, which importProgramFile reads back with fromUTF8.
[[noreturn]] void raise (const juce::String& text)
{
    throw std::runtime_error (text.toStdString());
}

/** table[key] read in a protected call (metamethods may raise): a Lua error comes back as a thrown
    LuaException with its message and traceback. */
int getFieldOfFirstArgument (lua_State* L)
{
    // The stack holds the table at 1 and the key at 2; lua_gettable takes the key off the top and
    // leaves the value in its place, which becomes the one result.
    lua_gettable (L, 1);
    return 1;
}

// Pushes the getter, the table and the key, and calls with two arguments and one result. That one
// value, result or error message, is taken off again on both ways out, so the stack returns to its
// old height.
luabridge::LuaRef readField (const luabridge::LuaRef& table, const char* key)
{
    auto* L = table.state();
    lua_pushcfunction (L, &getFieldOfFirstArgument);
    table.push();
    lua_pushstring (L, key);

    if (ScriptEngine::pcall (L, 2, 1) != 0)
    {
        // Built before the pop, because the exception takes its message from the top of the stack.
        luabridge::LuaException error (L, 1);
        lua_pop (L, 1);
        throw error;
    }

    return luabridge::LuaRef::popFromStack (L);
}

// Reads the script's table at each use and not once at registration, so a script that changes its
// wildcard later changes which files it is offered. It can throw; both callers catch
// std::exception.
juce::String readWildcard (const luabridge::LuaRef& format)
{
    return readField (format, "wildcard").cast<juce::String>();
}

// The default branch answers for every width other than 2 and 3. loadSampleSignedInteger limits
// the width to 2..4 beforehand, so there it stands for 4 only.
const char* rawLoaderError (int bytesPerSample)
{
    switch (bytesPerSample)
    {
        case 2:
            return "Error reading signed integer 16bit wave";
        case 3:
            return "Error reading signed integer 24bit wave";
        default:
            return "Error reading signed integer 32bit wave";
    }
}

/** Signed little-endian samples of 2, 3 or 4 bytes to floats in -1..1. */
void convertSignedInteger (const unsigned char* bytes, int bytesPerSample, float* out, juce::int64 frames)
{
    // For 2 bytes the scale is 1/32768. The bytes 00 80 read as 32768, become -32768 below and
    // come out as -1.0, while FF 7F gives 32767/32768, just under 1.
    const double scale = 1.0 / (double) (1LL << (bytesPerSample * 8 - 1));
    // Held in 64 bits because 4-byte samples make it 2^32, which does not fit a 32-bit integer.
    const juce::int64 range = 1LL << (bytesPerSample * 8);

    for (juce::int64 f = 0; f < frames; ++f, bytes += bytesPerSample)
    {
        juce::int64 value = 0;

        // Starts at the last byte, the most significant one in little-endian order: 34 12 gives
        // 0x12 first and then 0x1234.
        for (int b = bytesPerSample; --b >= 0;)
            value = (value << 8) | bytes[b];

        // Two's complement: the upper half of the range stands for negative numbers. With 3 bytes,
        // FF FF FF reads as 16777215, and taking off 16777216 leaves -1.
        if (value >= range / 2)
            value -= range;

        // Multiplied in double so that a 32-bit value is rounded only once, in the step to float.
        // That rounding takes 2147483647 to exactly 1.0.
        out[f] = (float) ((double) value * scale);
    }
}
} // namespace

//==================================================================================================
/**
    The Lua side of the instrument API. Lua holds small handles, not the records: a Program names a
    scratch slot, a Zone a slot, an index and the slot's zone-array generation at the time it was
    taken, and an InputState its zone and which corner. Every use checks the handle, so an object
    kept across a change of its program's zones raises a Lua error instead of reaching freed
    memory or a record that moved into the bank.
*/
struct KesmoScriptApi
{
    // Holds no generation: a Program object stays usable after its zones change and reaches
    // whatever its slot holds at that moment.
    struct ProgramRef
    {
        KesmoScriptEngine* engine;
        int slot;
    };

    // Copies carry the same generation, so all copies of a handle, including the one inside an
    // InputStateRef, go stale together.
    struct ZoneRef
    {
        KesmoScriptEngine* engine;
        int slot;
        int zone;
        std::uint64_t generation;
    };

    struct InputStateRef
    {
        ZoneRef zone;
        bool high;
    };

    // Does no range check of its own. engineGetProgram is the one place that makes a ProgramRef
    // from an index, and it does so only after getProgram has accepted the index.
    static KESMO_PROGRAM& programOf (const ProgramRef& p) { return p.engine->scratchPrograms[(size_t) p.slot]; }

    // Null covers two cases, a generation that has moved on and an index for which get_zone finds
    // no zone, so callers have a single result to test.
    static KESMO_ZONE* findZone (const ZoneRef& z)
    {
        if (z.engine->zoneGenerations[(size_t) z.slot] != z.generation)
            return nullptr;

        return z.engine->scratchPrograms[(size_t) z.slot].get_zone (z.zone);
    }

    // The reference is meant for use within one binding call. The next change of the slot's zones
    // may move or free the record, so store the ZoneRef and not the reference.
    static KESMO_ZONE& zoneOf (const ZoneRef& z)
    {
        if (auto* zone = findZone (z))
            return *zone;

        raise ("Stale Zone object: the zones of its program changed after it was taken; get it again");
    }

    // Calls findZone directly instead of going through zoneOf, so that the error names the
    // InputState object the script was using.
    static KESMO_MIDISTATE& stateOf (const InputStateRef& s)
    {
        auto* zone = findZone (s.zone);

        if (zone == nullptr)
            raise ("Stale InputState object: the zones of its program changed after it was taken; get it again");

        return s.high ? zone->hi_input_range : zone->lo_input_range;
    }

    // Stamps the handle with the generation of this moment, so a call that changes the zones must
    // raise the generation first. If adding a zone takes it from 4 to 5, the new handle holds 5
    // and every handle holding 4 is refused.
    static ZoneRef zoneRef (const ProgramRef& p, int index)
    {
        return { p.engine, p.slot, index, p.engine->zoneGenerations[(size_t) p.slot] };
    }

    static void zonesChanged (const ProgramRef& p) { p.engine->zonesChanged (p.slot); }

    static void registerApi (KesmoScriptEngine& engine, lua_State* L);
};

using ProgramRef = KesmoScriptApi::ProgramRef;
using ZoneRef = KesmoScriptApi::ZoneRef;
using InputStateRef = KesmoScriptApi::InputStateRef;

namespace
{
// Only push is needed: the bound functions return handles by value but receive them as pointers,
// so no handle is read back from Lua by value.
template <class Handle>
struct HandleStack
{
    static void push (lua_State* L, const Handle& handle) { luabridge::pushCopy (L, handle); }
};

// An empty optional arrives in Lua as nil, so a script can test the result of get_zone or
// get_program with a plain if.
template <class Handle>
struct OptionalHandleStack
{
    static void push (lua_State* L, const std::optional<Handle>& handle)
    {
        if (handle.has_value())
            luabridge::pushCopy (L, *handle);
        else
            lua_pushnil (L);
    }
};
} // namespace

namespace luabridge
{
// These specializations must come before registerApi binds functions with such return types. C++
// requires a specialization to be declared before the first use that would instantiate the general
// template.
template <>
struct Stack<ProgramRef> : HandleStack<ProgramRef>
{
};

template <>
struct Stack<ZoneRef> : HandleStack<ZoneRef>
{
};

template <>
struct Stack<InputStateRef> : HandleStack<InputStateRef>
{
};

template <>
struct Stack<std::optional<ProgramRef>> : OptionalHandleStack<ProgramRef>
{
};

template <>
struct Stack<std::optional<ZoneRef>> : OptionalHandleStack<ZoneRef>
{
};
} // namespace luabridge

namespace
{
KESMO_PROGRAM& programOf (const ProgramRef& p)
{
    return KesmoScriptApi::programOf (p);
}

// Raises on a stale handle instead of returning null, so the zone functions below need no check
// after it.
KESMO_ZONE& zoneOf (const ZoneRef& z)
{
    return KesmoScriptApi::zoneOf (z);
}

KESMO_MIDISTATE& stateOf (const InputStateRef& s)
{
    return KesmoScriptApi::stateOf (s);
}

//==================================================================================================
// kesmo.InputState

template <int32_t (KESMO_MIDISTATE::*get)() const>
int32_t stateGet (const InputStateRef* s)
{
    // stateOf comes first and raises on a stale object, so the getter is applied only to a record
    // that still exists.
    return (stateOf (*s).*get)();
}

// The setter is a template argument, so each property becomes a plain function of its own that can
// be bound directly, while the stale check stays in one place.
template <void (KESMO_MIDISTATE::*set) (int32_t)>
void stateSet (InputStateRef* s, int32_t value)
{
    (stateOf (*s).*set) (value);
}

int32_t stateGetCc (InputStateRef* s, int32_t cc)
{
    return stateOf (*s).get_midi_cc (cc);
}

void stateSetCc (InputStateRef* s, int32_t cc, int32_t value)
{
    stateOf (*s).set_midi_cc (cc, value);
}

//==================================================================================================
// kesmo.Zone

template <int32_t (KESMO_ZONE::*get)() const>
int32_t zoneGet (const ZoneRef* z)
{
    return (zoneOf (*z).*get)();
}

template <void (KESMO_ZONE::*set) (int32_t)>
void zoneSet (ZoneRef* z, int32_t value)
{
    (zoneOf (*z).*set) (value);
}

/** Envelope arguments are single-precision numbers; beyond that range only their sign matters. */
template <void (KESMO_ZONE::*set) (double)>
void zoneSetEnvelope (ZoneRef* z, double value)
{
    (zoneOf (*z).*set) ((double) (float) juce::jlimit (-1.0e30, 1.0e30, value));
}

InputStateRef zoneLowState (const ZoneRef* z)
{
    // Called for its check alone: a stale Zone raises here, when the property is read, and not
    // only when the InputState is first used.
    zoneOf (*z);
    return { *z, false };
}

InputStateRef zoneHighState (const ZoneRef* z)
{
    // The same check as in zoneLowState; the two functions differ only in the flag that makes
    // stateOf choose hi_input_range.
    zoneOf (*z);
    return { *z, true };
}

void zoneSetName (ZoneRef* z, juce::String text)
{
    zoneOf (*z).set_name (text.toRawUTF8());
}

void zoneSetPath (ZoneRef* z, juce::String text)
{
    zoneOf (*z).set_path (text.toRawUTF8());
}

int32_t zoneGetCue (ZoneRef* z, int32_t index)
{
    return zoneOf (*z).get_cue (index);
}

void zoneSetCue (ZoneRef* z, int32_t index, int32_t position)
{
    zoneOf (*z).set_cue (index, position);
}

//==================================================================================================
// kesmo.Program

int32_t programVersion (const ProgramRef* p)
{
    return programOf (*p).get_version();
}

int32_t programGetPlayMode (const ProgramRef* p)
{
    return programOf (*p).get_ply_mode();
}

void programSetPlayMode (ProgramRef* p, int32_t mode)
{
    programOf (*p).set_ply_mode (mode);
}

void programSetName (ProgramRef* p, juce::String text)
{
    programOf (*p).set_name (text.toRawUTF8());
}

void programClear (ProgramRef* p)
{
    // Raised before the change, here and in the other functions that alter the zones. Should the
    // change throw part of the way, the older handles are stale already.
    KesmoScriptApi::zonesChanged (*p);
    programOf (*p).clear();
}

int32_t programGetNumZones (ProgramRef* p)
{
    return programOf (*p).get_num_zones();
}

std::optional<ZoneRef> programGetZone (ProgramRef* p, int32_t index)
{
    // Indices count from 0, unlike Lua's own lists. An index without a zone gives nil, so a handle
    // is made only for a zone that is there now.
    if (programOf (*p).get_zone (index) == nullptr)
        return std::nullopt;

    return KesmoScriptApi::zoneRef (*p, index);
}

ZoneRef programAddZone (ProgramRef* p)
{
    auto& program = programOf (*p);
    // Taken before the zone is added, because it becomes the index of the new one: with 3 zones
    // present the new zone is number 3. A null array or a negative count is read as no zones.
    const int32_t count = program.pzones != nullptr ? std::max (program.num_zones, 0) : 0;

    // Beyond this a program can be neither saved nor loaded back.
    if (count >= KESMO_PROGRAM::maxZones)
        raise ("A program holds at most " + juce::String (KESMO_PROGRAM::maxZones) + " zones");

    // Comes after the limit check, so a refused call leaves the script's Zone objects valid. A
    // successful one makes all earlier Zone objects of this program stale, and the returned handle
    // is stamped with the new generation.
    KesmoScriptApi::zonesChanged (*p);
    program.add_zone();
    return KesmoScriptApi::zoneRef (*p, count);
}

void programDeleteZone (ProgramRef* p, int32_t index)
{
    auto& program = programOf (*p);

    // Leaves before the generation is raised, so deleting a zone that does not exist spoils no
    // handle. After a real delete even handles to zones that kept their place are stale, since the
    // generation belongs to the whole slot.
    if (program.get_zone (index) == nullptr)
        return;

    KesmoScriptApi::zonesChanged (*p);
    program.delete_zone (index);
}

void programDeleteAllZones (ProgramRef* p)
{
    KesmoScriptApi::zonesChanged (*p);
    programOf (*p).delete_all_zones();
}

//==================================================================================================
// kesmo.Engine

void failOnError (const juce::Result& result)
{
    // Turns a failed Result into an exception that carries its message; success passes silently
    // and the script gets no return value.
    if (result.failed())
        raise (result.getErrorMessage());
}

std::optional<ProgramRef> engineGetProgram (KesmoScriptEngine* engine, int index)
{
    // More than a range check: getProgram also empties the slot. A second get_program for the same
    // index therefore starts over with a cleared program and makes the Zone objects taken from it
    // stale.
    if (engine->getProgram (index) == nullptr)
        return std::nullopt;

    return ProgramRef { engine, index };
}

void engineLoadSample (KesmoScriptEngine* engine, ZoneRef* zone, juce::String path, bool metadata)
{
    // A null zone is passed over without an error, while a stale one raises in zoneOf before any
    // file is opened.
    if (zone != nullptr)
        failOnError (engine->loadSample (&zoneOf (*zone), path, metadata));
}

void engineLoadSampleOffset (
    KesmoScriptEngine* engine, ZoneRef* zone, juce::String path, bool metadata, int startSample, int endSample)
{
    if (zone != nullptr)
        failOnError (engine->loadSampleOffset (&zoneOf (*zone), path, metadata, startSample, endSample));
}

/** load_sample_buffer and load_sample_offset_buffer: (zone, data, metadata[, start, end]) -> 0 */
int loadBufferFromLua (KesmoScriptEngine* engine, lua_State* L, bool withRange)
{
    // Stack index 1 holds the engine the method was called on, so the script's own arguments start
    // at 2.
    auto* zone = luabridge::detail::checkObject<ZoneRef> (L, 2, true);

    // Tests the exact type because lua_tolstring also accepts a number and turns it into text in
    // place, which would then be taken for sample data.
    if (lua_type (L, 3) != LUA_TSTRING)
        luabridge::detail::typeError (L, 3, "string");

    // The length comes from Lua and not from a terminator, so the data may contain zero bytes.
    size_t size = 0;
    const char* data = lua_tolstring (L, 3, &size);
    const bool metadata = lua_toboolean (L, 4) != 0;
    // A pair of -1 is the same "no range" that loadSample and loadSampleBuffer pass on.
    int startSample = -1, endSample = -1;

    if (withRange)
    {
        startSample = luabridge::detail::checkInteger<int> (L, 5);
        endSample = luabridge::detail::checkInteger<int> (L, 6);
    }

    if (zone != nullptr && size > 0)
        failOnError (engine->loadSampleOffsetBuffer (&zoneOf (*zone), data, size, metadata, startSample, endSample));

    return 0;
}

int engineLoadSampleBuffer (KesmoScriptEngine* engine, lua_State* L)
{
    return loadBufferFromLua (engine, L, false);
}

int engineLoadSampleOffsetBuffer (KesmoScriptEngine* engine, lua_State* L)
{
    return loadBufferFromLua (engine, L, true);
}

/** load_sample_sint16/24/32: (zone, channels, frames, offset, data1, data2, ...) -> 0 */
int loadRawFromLua (KesmoScriptEngine* engine, lua_State* L, int bytesPerSample)
{
    auto* zone = luabridge::detail::checkObject<ZoneRef> (L, 2, true);
    // The numbers stay doubles until their range is known, since casting NaN or a huge double to
    // an integer is undefined in C++. Fractions are dropped first: 1.9 channels count as 1, and an
    // offset of -0.5 passes as 0.
    const double channels = std::trunc (luaL_checknumber (L, 3));
    const double frames = std::trunc (luaL_checknumber (L, 4));
    const double offset = std::trunc (luaL_checknumber (L, 5));

    // NaN fails these tests too.
    if (zone == nullptr || ! (channels >= 1.0) || ! (frames >= 1.0) || ! (offset >= 0.0))
        raise (rawLoaderError (bytesPerSample));

    auto& target = zoneOf (*zone);

    // Only the channels a zone can hold are read; counts beyond any string length are clamped
    // before they become integers.
    const int used = channels >= 2.0 ? 2 : 1;
    // Holds pointers into the Lua strings, not copies. The strings are arguments on the Lua stack
    // and so stay alive until this call returns.
    std::vector<KesmoScriptEngine::RawChannel> data;

    for (int c = 0; c < used; ++c)
    {
        // data1 and data2 lie at stack index 6 and 7. A call with 5 channels reads these two and
        // ignores the rest.
        size_t size = 0;
        const char* bytes = luaL_checklstring (L, 6 + c, &size);
        data.push_back ({ bytes, size });
    }

    // 1e15 is exact in a double and fits 64 bits, so the casts below are well defined, and adding
    // and multiplying such counts by the sample width cannot overflow. The real limit on the
    // frames, maxFrames, is applied in loadSampleSignedInteger.
    constexpr double limit = 1.0e15;
    failOnError (engine->loadSampleSignedInteger (&target,
                                                  bytesPerSample,
                                                  used,
                                                  (juce::int64) std::min (frames, limit),
                                                  (juce::int64) std::min (offset, limit),
                                                  data));
    return 0;
}

int engineLoadSint16 (KesmoScriptEngine* engine, lua_State* L)
{
    return loadRawFromLua (engine, L, 2);
}

int engineLoadSint24 (KesmoScriptEngine* engine, lua_State* L)
{
    return loadRawFromLua (engine, L, 3);
}

int engineLoadSint32 (KesmoScriptEngine* engine, lua_State* L)
{
    return loadRawFromLua (engine, L, 4);
}

// The unnamed engine parameter serves the binding, which passes the object first; the path depends
// on the three texts alone.
juce::String engineGetSamplePath (KesmoScriptEngine*, juce::String base, juce::String folder, juce::String name)
{
    return KesmoScriptEngine::getSamplePath (base, folder, name);
}

juce::String engineFindSamplePath (KesmoScriptEngine* engine, juce::String base, juce::String folder, juce::String name)
{
    return engine->findSamplePath (base, folder, name);
}

juce::String engineExtractName (KesmoScriptEngine*, juce::String path)
{
    return KesmoScriptEngine::extractName (path);
}

juce::String engineGetDataPath (KesmoScriptEngine* engine)
{
    // Without an owner the directory is a default juce::File, and the script gets an empty text.
    return engine->getApplicationDataDirectory().getFullPathName();
}
} // namespace

// The names given here are the ones importer scripts use, so renaming one breaks those scripts. No
// class gets a constructor: scripts obtain their objects from the global engine and from each
// other. Properties bound without a setter, such as num_samples and lo_input_range, cannot be
// assigned; a corner is changed through the InputState that reading the property returns. The
// engine is published as a pointer and stays owned by C++.
void KesmoScriptApi::registerApi (KesmoScriptEngine& engine, lua_State* L)
{
    // clang-format off
    luabridge::getGlobalNamespace (L)
        .beginNamespace ("kesmo")
            .beginClass<InputStateRef> ("InputState")
                .addProperty ("midi_key", &stateGet<&KESMO_MIDISTATE::get_midi_key>, &stateSet<&KESMO_MIDISTATE::set_midi_key>)
                .addProperty ("midi_vel", &stateGet<&KESMO_MIDISTATE::get_midi_vel>, &stateSet<&KESMO_MIDISTATE::set_midi_vel>)
                .addProperty ("midi_bend", &stateGet<&KESMO_MIDISTATE::get_midi_bend>, &stateSet<&KESMO_MIDISTATE::set_midi_bend>)
                .addProperty ("midi_chanaft", &stateGet<&KESMO_MIDISTATE::get_midi_chanaft>, &stateSet<&KESMO_MIDISTATE::set_midi_chanaft>)
                .addProperty ("midi_polyaft", &stateGet<&KESMO_MIDISTATE::get_midi_polyaft>, &stateSet<&KESMO_MIDISTATE::set_midi_polyaft>)
                .addFunction ("get_midi_cc", &stateGetCc)
                .addFunction ("set_midi_cc", &stateSetCc)
            .endClass()
            .beginClass<ZoneRef> ("Zone")
                .addProperty ("num_channels", &zoneGet<&KESMO_ZONE::get_num_channels>)
                .addProperty ("num_samples", &zoneGet<&KESMO_ZONE::get_num_samples>)
                .addProperty ("sample_rate", &zoneGet<&KESMO_ZONE::get_sample_rate>)
                .addProperty ("midi_root_key", &zoneGet<&KESMO_ZONE::get_midi_root_key>, &zoneSet<&KESMO_ZONE::set_midi_root_key>)
                .addProperty ("midi_fine_tune", &zoneGet<&KESMO_ZONE::get_midi_fine_tune>, &zoneSet<&KESMO_ZONE::set_midi_fine_tune>)
                .addProperty ("midi_coarse_tune", &zoneGet<&KESMO_ZONE::get_midi_coarse_tune>, &zoneSet<&KESMO_ZONE::set_midi_coarse_tune>)
                .addProperty ("midi_trigger", &zoneGet<&KESMO_ZONE::get_midi_trigger>, &zoneSet<&KESMO_ZONE::set_midi_trigger>)
                .addProperty ("midi_keycents", &zoneGet<&KESMO_ZONE::get_midi_keycents>, &zoneSet<&KESMO_ZONE::set_midi_keycents>)
                .addProperty ("lo_input_range", &zoneLowState)
                .addProperty ("hi_input_range", &zoneHighState)
                .addProperty ("num_cues", &zoneGet<&KESMO_ZONE::get_num_cues>, &zoneSet<&KESMO_ZONE::set_num_cues>)
                .addProperty ("loop_start", &zoneGet<&KESMO_ZONE::get_loop_start>, &zoneSet<&KESMO_ZONE::set_loop_start>)
                .addProperty ("loop_end", &zoneGet<&KESMO_ZONE::get_loop_end>, &zoneSet<&KESMO_ZONE::set_loop_end>)
                .addProperty ("loop_mode", &zoneGet<&KESMO_ZONE::get_loop_mode>, &zoneSet<&KESMO_ZONE::set_loop_mode>)
                .addProperty ("res_group", &zoneGet<&KESMO_ZONE::get_res_group>, &zoneSet<&KESMO_ZONE::set_res_group>)
                .addProperty ("res_offby", &zoneGet<&KESMO_ZONE::get_res_offby>, &zoneSet<&KESMO_ZONE::set_res_offby>)
                .addProperty ("mp_gain", &zoneGet<&KESMO_ZONE::get_mp_gain>, &zoneSet<&KESMO_ZONE::set_mp_gain>)
                .addProperty ("mp_pan", &zoneGet<&KESMO_ZONE::get_mp_pan>, &zoneSet<&KESMO_ZONE::set_mp_pan>)
                .addFunction ("set_name", &zoneSetName)
                .addFunction ("set_path", &zoneSetPath)
                .addFunction ("get_cue", &zoneGetCue)
                .addFunction ("set_cue", &zoneSetCue)
                .addFunction ("set_ampenv_attack", &zoneSetEnvelope<&KESMO_ZONE::set_ampenv_attack>)
                .addFunction ("set_ampenv_decay", &zoneSetEnvelope<&KESMO_ZONE::set_ampenv_decay>)
                .addFunction ("set_ampenv_sustain", &zoneSetEnvelope<&KESMO_ZONE::set_ampenv_sustain>)
                .addFunction ("set_ampenv_release", &zoneSetEnvelope<&KESMO_ZONE::set_ampenv_release>)
                .addFunction ("set_modenv_attack", &zoneSetEnvelope<&KESMO_ZONE::set_modenv_attack>)
                .addFunction ("set_modenv_decay", &zoneSetEnvelope<&KESMO_ZONE::set_modenv_decay>)
                .addFunction ("set_modenv_sustain", &zoneSetEnvelope<&KESMO_ZONE::set_modenv_sustain>)
                .addFunction ("set_modenv_release", &zoneSetEnvelope<&KESMO_ZONE::set_modenv_release>)
            .endClass()
            .beginClass<ProgramRef> ("Program")
                .addProperty ("version", &programVersion)
                .addProperty ("ply_mode", &programGetPlayMode, &programSetPlayMode)
                .addFunction ("set_name", &programSetName)
                .addFunction ("clear", &programClear)
                .addFunction ("get_num_zones", &programGetNumZones)
                .addFunction ("get_zone", &programGetZone)
                .addFunction ("add_zone", &programAddZone)
                .addFunction ("delete_zone", &programDeleteZone)
                .addFunction ("delete_all_zones", &programDeleteAllZones)
            .endClass()
            .beginClass<KesmoScriptEngine> ("Engine")
                .addFunction ("register_format", &KesmoScriptEngine::registerFormat)
                .addFunction ("num_programs", &KesmoScriptEngine::getNumPrograms)
                .addFunction ("get_program", &engineGetProgram)
                .addFunction ("load_sample", &engineLoadSample)
                .addFunction ("load_sample_offset", &engineLoadSampleOffset)
                .addFunction ("load_sample_buffer", &engineLoadSampleBuffer)
                .addFunction ("load_sample_offset_buffer", &engineLoadSampleOffsetBuffer)
                .addFunction ("load_sample_sint16", &engineLoadSint16)
                .addFunction ("load_sample_sint24", &engineLoadSint24)
                .addFunction ("load_sample_sint32", &engineLoadSint32)
                .addFunction ("get_sample_path", &engineGetSamplePath)
                .addFunction ("find_sample_path", &engineFindSamplePath)
                .addFunction ("extract_name", &engineExtractName)
                .addFunction ("get_data_path", &engineGetDataPath)
            .endClass()
        .endNamespace();
    // clang-format on

    luabridge::setGlobal (L, &engine, "engine");
}

//==================================================================================================
KesmoScriptEngine::KesmoScriptEngine (Kesmo* o) : owner (o)
{
    // Makes require "kesmo.utils" work without a file: KesmoScriptEngineMemoryLoader looks the
    // text up here by module name.
    moduleTexts.set ("kesmo.utils", juce::String::fromUTF8 (BinaryData::utils_lua));
    renewSampleBudget();
}

// Zero, and any negative value, which becomes zero, means no fixed budget: renewSampleBudget then
// asks Programs::sampleMemoryBudget. The new budget counts at once and in full, whatever has been
// loaded before.
void KesmoScriptEngine::setImportSampleBudget (juce::int64 bytes)
{
    importSampleBudget = std::max<juce::int64> (bytes, 0);
    renewSampleBudget();
}

// Runs on construction, on a change of the budget and at the start of each import, so the samples
// of one import share a single amount instead of getting one each.
void KesmoScriptEngine::renewSampleBudget()
{
    sampleBytesLeft = importSampleBudget > 0 ? importSampleBudget : Programs::sampleMemoryBudget();
}

KesmoScriptEngine::~KesmoScriptEngine()
{
    // The references live in the Lua state, which the base class closes after this.
    formats.clear();
    moduleTexts.clear();

    for (auto& program : scratchPrograms)
        program.clear();
}

// The number only goes up and handles are compared for equality, so one step makes every Zone and
// InputState taken from this slot stale.
void KesmoScriptEngine::zonesChanged (int index) noexcept
{
    ++zoneGenerations[(size_t) index];
}

void KesmoScriptEngine::customPreInitialization()
{
    if (owner == nullptr)
    {
        // No owner means no data directory, so no script folder is put on the search path.
        setLuaPath (juce::StringArray(), true);
        return;
    }

    // The question mark stands for the module name: require "x" looks for Scripts/x.lua first and
    // for Scripts/Libs/x.lua after it.
    const auto scripts = getApplicationDataDirectory().getChildFile ("Scripts");
    setLuaPath (juce::StringArray (scripts.getFullPathName() + "/?.lua",
                                   scripts.getChildFile ("Libs").getFullPathName() + "/?.lua"),
                true);
}

void KesmoScriptEngine::customPostInitialization()
{
    auto* L = getLuaState();
    const int top = lua_gettop (L);

    lua_getglobal (L, "package");

    if (lua_istable (L, -1))
    {
        // Lua 5.1 keeps the functions that require asks in turn in package.loaders. If the package
        // library or this list is absent, the step is skipped and the API is registered all the
        // same.
        lua_getfield (L, -1, "loaders");

        if (lua_istable (L, -1))
        {
            // Appended at the end, so a file found on the search path wins over a built-in text of
            // the same name. With the function on top, the list is at -2 both for its length and
            // for the store.
            lua_pushcfunction (L, &KesmoScriptEngineMemoryLoader);
            lua_rawseti (L, -2, (int) lua_objlen (L, -2) + 1);
        }
    }

    // Drops package, the list and whatever else was pushed, whichever of the branches above ran.
    lua_settop (L, top);
    KesmoScriptApi::registerApi (*this, L);
}

//==================================================================================================
int KesmoScriptEngine::getNumPrograms()
{
    // Without an owner the scratch slots alone set the count, so scripts can still fetch and fill
    // programs; importProgramFile, however, ends in a failure.
    return owner != nullptr ? owner->getNumPrograms() : numScratchPrograms;
}

juce::File KesmoScriptEngine::getApplicationDataDirectory()
{
    return owner != nullptr ? owner->getApplicationDataDirectory() : juce::File();
}

// Hands the slot out emptied, so nothing from an earlier script or import is left in it. The limit
// is the smaller of the owner's program count and the number of scratch slots; an index outside it
// gives null and changes nothing.
KESMO_PROGRAM* KesmoScriptEngine::getProgram (int index)
{
    if (index < 0 || index >= std::min (getNumPrograms(), numScratchPrograms))
        return nullptr;

    zonesChanged (index);
    scratchPrograms[(size_t) index].clear();
    return &scratchPrograms[(size_t) index];
}

//==================================================================================================
void KesmoScriptEngine::registerProgramFormats()
{
    // Once per engine: a second run would register every format a second time.
    if (formatsRegistered)
        return;

    // Set before the folder is looked at, so a call that finds no folder counts as the one run
    // too, and scripts added later are not read by this engine.
    formatsRegistered = true;
    logLine ("Registering program formats...");

    const auto folder = getApplicationDataDirectory().getChildFile ("Scripts").getChildFile ("Formats");

    if (owner == nullptr || ! folder.isDirectory())
        return;

    // The first matching format wins an import, so the scripts run in a fixed order.
    auto files = folder.findChildFiles (juce::File::findFiles, false, "*.lua", juce::File::FollowSymlinks::yes);
    std::sort (files.begin(),
               files.end(),
               [] (const juce::File& a, const juce::File& b) { return a.getFileName() < b.getFileName(); });

    for (const auto& file : files)
    {
        const auto name = file.getFileNameWithoutExtension();

        // A device or pipe named *.lua would block the start-up.
        const auto result = Programs::isRegularFile (file) ? execute (file) : juce::Result::fail ("Not a regular file");

        // A failing script is logged and the next one still runs. Formats it registered before it
        // failed stay registered.
        if (result.wasOk())
            logLine ("Format " + name + " imported...");
        else
            logLine ("Error importing format " + name + ": \r\n" + result.getErrorMessage());
    }
}

// Checks version, wildcard and import in this order and raises at the first that does not fit, so
// a table is kept only when all three pass. What is kept is a reference to the script's own table,
// not a copy of its fields.
void KesmoScriptEngine::registerFormat (luabridge::LuaRef table, lua_State* L)
{
    if (! table.isTable())
        raise ("Error argument in register_format should be a table");

    const int top = lua_gettop (L);
    table.push (L);
    // An absolute index: the fields read below pile up above the table, so its distance from the
    // top changes while t stays right and -1 names the field just read.
    const int t = top + 1;

    lua_getfield (L, t, "version");

    // lua_isnumber also accepts text that converts to a number. The error names argument 2 because
    // argument 1 is the engine, and luaL_argerror does not return.
    if (! lua_isnumber (L, -1))
        luaL_argerror (L, 2, lua_pushfstring (L, "number expected, got %s", luaL_typename (L, -1)));

    // Only the whole part is compared, so a fraction in the script's version makes no difference.
    if (std::trunc (lua_tonumber (L, -1)) != (lua_Number) getEngineVersion())
        raise ("Error scripting engine 'version' mismatch");

    lua_getfield (L, t, "wildcard");

    // Compares the exact type, since lua_isstring would let a number pass as a pattern.
    if (lua_type (L, -1) != LUA_TSTRING)
        raise ("Error 'wildcard' in register_format should be a wildcard string");

    if (lua_objlen (L, -1) == 0)
        raise ("Error 'wildcard' in register_format should not be empty");

    lua_getfield (L, t, "import");

    if (! lua_isfunction (L, -1))
        raise ("Error 'import' in register_format should be a function");

    // The reference is kept on the main state: L may be a coroutine that is collected later.
    lua_settop (L, t);
    // After lua_settop the table is the top value of L, and lua_xmove carries just that one over
    // to the main state. When L is the main state itself, lua_xmove does nothing and the table is
    // popped from where it lies.
    auto* main = getLuaState();
    lua_xmove (L, main, 1);
    formats.push_back (luabridge::LuaRef::popFromStack (main));
    lua_settop (L, top);
}

juce::Result KesmoScriptEngine::importProgramFile (const juce::File& file)
{
    // Without an owner program 0 is passed on, and the import is refused at the count check at the
    // latest.
    return importProgramFile (file, owner != nullptr ? owner->getCurrentProgram() : 0);
}

juce::Result KesmoScriptEngine::importProgramFile (const juce::File& file, int firstProgram)
{
    if (formats.empty())
        return juce::Result::fail ("No file formats registered yet");

    // Only a regular file: an importer opening a pipe or device could wait for ever.
    if (! Programs::isRegularFile (file))
        return juce::Result::fail ("Program file does not exists");

    auto* L = getLuaState();

    if (L == nullptr)
        return juce::Result::fail ("No lua state available !");

    // Both ways out after this point go back to this height, so the steps between need not clean
    // up the stack themselves.
    const int top = lua_gettop (L);
    auto result = juce::Result::ok();
    renewSampleBudget();

    try
    {
        // A copy: a script may register formats while its patterns are read or while it imports.
        const auto registered = formats;
        // Points into the copy above, which therefore has to live until the import function has
        // been fetched.
        const luabridge::LuaRef* chosen = nullptr;

        for (const auto& format : registered)
        {
            // A wildcard that cannot be read throws here and ends the import with that error,
            // whereas getProgramFormatsWildcard logs it and goes on to the next format.
            if (juce::WildcardFileFilter (readWildcard (format), {}, "Programs").isFileSuitable (file))
            {
                chosen = &format;
                break;
            }
        }

        if (chosen == nullptr)
        {
            lua_settop (L, top);
            return juce::Result::fail ("Unknown file format");
        }

        // The room left from firstProgram on: if the smaller count is 128 and firstProgram is 120,
        // a script may import up to 8 programs. A negative firstProgram gives 0, and one past the
        // end gives 0 or less; every count is refused then.
        const int available = firstProgram >= 0 ? std::min (getNumPrograms(), numScratchPrograms) - firstProgram : 0;

        const auto importFunction = readField (*chosen, "import");
        importFunction.push (L);
        lua_pushstring (L, file.getFullPathName().toRawUTF8());
        lua_pushnumber (L, firstProgram);

        // The import function is called with the file's full path and firstProgram. One result is
        // asked for, so a function that returns nothing yields nil and fails the type test below.
        if (ScriptEngine::pcall (L, 2, 1) != 0)
        {
            result = juce::Result::fail (luabridge::LuaException (L, 1).what());
        }
        else if (lua_type (L, -1) != LUA_TNUMBER)
        {
            result = juce::Result::fail ("Import function must return the number of programs imported");
        }
        else
        {
            // Compared as a double: NaN, infinities and values beyond 32 bits are refused here.
            const double count = std::trunc (lua_tonumber (L, -1));

            // The fraction is already gone, so 2.9 counts as 2 and 0.9 fails as 0. The owner's
            // programs are written only after this test.
            if (owner == nullptr || ! (count >= 1.0 && count <= (double) available))
            {
                result = juce::Result::fail ("The number of imported programs is invalid");
            }
            else
            {
                const int n = (int) count;
                // Slots 0 to n - 1 go to the owner's programs from firstProgram on. A script
                // therefore fills slots from 0 whatever the target is.
                owner->copyProgramsFrom (scratchPrograms.data(), 0, firstProgram, n);

                // A script may have kept Zone objects in global variables. Raising the generations
                // makes them raise an error in a later import instead of reaching a slot whose
                // programs have been passed on.
                for (int i = 0; i < n; ++i)
                    zonesChanged (i);
            }
        }
    }
    catch (const std::exception& e)
    {
        result = juce::Result::fail (juce::String::fromUTF8 (e.what()));
    }

    lua_settop (L, top);
    return result;
}

juce::String KesmoScriptEngine::getProgramFormatsWildcard()
{
    juce::StringArray patterns;

    if (getLuaState() == nullptr)
        return {};

    const int top = lua_gettop (getLuaState());
    // Iterates over a copy, because reading a wildcard may run script code that registers another
    // format and so moves the vector's elements.
    const auto registered = formats;

    for (const auto& format : registered)
    {
        try
        {
            patterns.add (readWildcard (format));
        }
        catch (const std::exception& e)
        {
            // The format is left out of the list only; it stays registered.
            logLine ("Cannot obtain wildcard for program format: \r\n" + juce::String::fromUTF8 (e.what()));
        }
    }

    lua_settop (getLuaState(), top);
    // A format may itself name several patterns: "*.a" and "*.b;*.c" join to "*.a;*.b;*.c", the
    // form WildcardFileFilter splits again.
    return patterns.joinIntoString (";");
}

bool KesmoScriptEngine::testProgramFormatsWildcard (const juce::File& file)
{
    // Looks at the file's name alone; whether the file exists is left to importProgramFile.
    return juce::WildcardFileFilter (getProgramFormatsWildcard(), {}, "Programs").isFileSuitable (file);
}

//==================================================================================================
juce::Result KesmoScriptEngine::loadSample (KESMO_ZONE* zone, const juce::String& path, bool metadata)
{
    return loadSampleOffset (zone, path, metadata, -1, -1);
}

juce::Result KesmoScriptEngine::loadSampleOffset (
    KESMO_ZONE* zone, const juce::String& path, bool metadata, int startSample, int endSample)
{
    // Having no zone to fill counts as success, so callers need not test for it first.
    if (zone == nullptr)
        return juce::Result::ok();

    // A relative path would depend on the working directory.
    if (owner == nullptr || ! juce::File::isAbsolutePath (path))
        return juce::Result::fail ("Cannot read sample file");

    // The budget goes along as a pointer, so loads through the owner and the raw loads of
    // loadSampleSignedInteger work on the same counter.
    return owner->loadSample (zone, juce::File (path), metadata, startSample, endSample, &sampleBytesLeft);
}

juce::Result KesmoScriptEngine::loadSampleBuffer (KESMO_ZONE* zone, const void* data, size_t size, bool metadata)
{
    return loadSampleOffsetBuffer (zone, data, size, metadata, -1, -1);
}

juce::Result KesmoScriptEngine::loadSampleOffsetBuffer (
    KESMO_ZONE* zone, const void* data, size_t size, bool metadata, int startSample, int endSample)
{
    if (zone == nullptr || data == nullptr || size == 0)
        return juce::Result::ok();

    if (owner == nullptr)
        return juce::Result::fail ("Cannot read sample stream");

    // The caller keeps the bytes alive for the call (a Lua string on the stack): no copy needed.
    return owner->loadSample (zone,
                              std::make_unique<juce::MemoryInputStream> (data, size, false),
                              metadata,
                              startSample,
                              endSample,
                              {},
                              &sampleBytesLeft);
}

juce::Result KesmoScriptEngine::loadSampleSignedInteger (KESMO_ZONE* zone,
                                                         int bytesPerSample,
                                                         juce::int64 channels,
                                                         juce::int64 frames,
                                                         juce::int64 offset,
                                                         const std::vector<RawChannel>& data)
{
    bytesPerSample = juce::jlimit (2, 4, bytesPerSample);
    const auto failure = juce::Result::fail (rawLoaderError (bytesPerSample));
    // Limited to 2 before the cast, so a huge channel count cannot wrap round.
    const int used = (int) std::min<juce::int64> (channels, 2);

    // Past this test the frame count is in 1..maxFrames and data has an entry for each channel
    // used, which the casts and the indexing below rely on.
    if (zone == nullptr || channels < 1 || frames < 1 || offset < 0 || (int) data.size() < used
        || frames > KESMO_ZONE::maxFrames)
        return failure;

    // A count a few bytes can claim is not what the wave gets: frames that no channel's bytes can
    // fill are silence, and only maxUnfilledRawFrames of them are kept.
    juce::int64 fillable = 0;

    for (int c = 0; c < used; ++c)
    {
        // The size is capped at 2^62 so that it stays positive as a signed 64-bit number.
        const auto samples = (juce::int64) std::min<size_t> (data[(size_t) c].size, (size_t) 1 << 62) / bytesPerSample;
        // The longest channel decides. With 16-bit data, an offset of 100 and strings of 1000 and
        // 100 bytes there are 500 and 50 samples: the first leaves 400, and the second leaves 0,
        // because the offset is limited to the samples present.
        fillable = std::max (fillable, samples - std::min (offset, samples));
    }

    // With 400 fillable frames, a request for 300 stays at 300, while one for a million is cut to
    // at most 400 plus maxUnfilledRawFrames.
    frames = std::min (frames, fillable + maxUnfilledRawFrames);

    // What the wave will take, guard samples included, must fit what is left of the budget.
    const auto bytes = (juce::int64) used * (frames + 2 * KESMO_ZONE::guardSamples) * (juce::int64) sizeof (float);

    if (bytes > sampleBytesLeft)
        return failure;

    // Built aside, so that the zone keeps its wave when the allocation fails.
    KESMO_ZONE fresh;
    fresh.init();

    try
    {
        fresh.alloc_wave (used, (int32_t) frames, false);
    }
    catch (const std::bad_alloc&)
    {
        return failure;
    }

    // Charged only once the allocation has succeeded, so a failed load costs nothing. Nothing here
    // gives the bytes back when a wave is replaced later in the same import.
    sampleBytesLeft -= bytes;

    for (int c = 0; c < used; ++c)
    {
        // Frame 0 lies behind the leading guard samples, so writing starts there and not at the
        // buffer's beginning.
        auto* out = fresh.ppwavedata[c] + KESMO_ZONE::guardSamples;
        const auto size = (juce::int64) std::min<size_t> (data[(size_t) c].size, (size_t) 1 << 62);
        // A channel is read whole or left silent: 1000 bytes of 16-bit data at offset 100 serve
        // 400 frames, but with 401 the entire channel becomes zeros. The offset is tested first,
        // which keeps the multiplication after it from overflowing.
        const bool complete = data[(size_t) c].data != nullptr && offset <= size / bytesPerSample
                              && (offset + frames) * bytesPerSample <= size;

        if (complete)
            convertSignedInteger (static_cast<const unsigned char*> (data[(size_t) c].data) + offset * bytesPerSample,
                                  bytesPerSample,
                                  out,
                                  frames);
        else
            std::fill (out, out + frames, 0.0f);
    }

    // Only now does the zone lose its old wave, after every step that can fail. It takes over the
    // new buffers and their two counts; its other fields are not set from fresh.
    zone->delete_wave (true);
    zone->ppwavedata = fresh.ppwavedata;
    zone->num_channels = fresh.num_channels;
    zone->num_samples = fresh.num_samples;
    // Both records name the same buffers at this point, and the zone owns them now. fresh has to
    // let go of them without freeing, hence false here where the zone's old wave got true.
    fresh.delete_wave (false);
    return juce::Result::ok();
}

//==================================================================================================
juce::String
KesmoScriptEngine::getSamplePath (const juce::String& base, const juce::String& folder, const juce::String& name)
{
    if (base.isEmpty())
        return {};

    // The base is a file's path, and only its folder is used. Base "/a/b/x.prg", folder
    // "\Samples\" and name " k1.wav" give "/a/b", then "/a/b/", then "/a/b/Samples\", and finally
    // "/a/b/Samples/k1.wav".
    const int lastSlash = base.lastIndexOfChar ('/');
    auto path = lastSlash >= 0 ? base.substring (0, lastSlash) : juce::String();

    auto endWithSeparator = [&path]
    {
        if (! path.endsWithChar ('/') && ! path.endsWithChar ('\\'))
            path << '/';
    };

    endWithSeparator();

    if (folder.isNotEmpty())
    {
        auto sub = folder.trim();

        if (sub.startsWithChar ('/') || sub.startsWithChar ('\\'))
            sub = sub.substring (1);

        path << sub;
        endWithSeparator();
    }

    if (name.isNotEmpty())
        path << name.trim();

    // Done last, so that backslashes from the base, the folder and the name are all turned at
    // once; until then either kind counts as a separator.
    return path.replaceCharacter ('\\', '/');
}

juce::String
KesmoScriptEngine::findSamplePath (const juce::String& base, const juce::String& folder, const juce::String& name)
{
    // This direct path is also the answer when the search finds nothing, so a caller cannot tell a
    // miss from the result, and the load that follows reports it.
    const auto path = getSamplePath (base, folder, name);

    // Searched only when absolute, since a relative path would start from the working directory.
    if (! juce::File::isAbsolutePath (path))
        return path;

    const juce::File target (path);

    if (target.existsAsFile())
        return path;

    const auto directory = target.getParentDirectory();
    // The wanted file name serves as the search pattern, so a * or ? in it acts as a wildcard.
    const auto pattern = target.getFileName();

    if (pattern.isEmpty() || ! directory.isDirectory())
        return path;

    // A foreign file chooses the folder, which may be "/": the walk is bounded and skips links that
    // lead back into it.
    int entries = 0;

    for (const auto& entry : juce::RangedDirectoryIterator (
             directory, true, "*", juce::File::findFilesAndDirectories, juce::File::FollowSymlinks::noCycles))
    {
        // Folders and files that do not match count too, so the limit bounds the work done and not
        // the number of hits.
        if (++entries > maxSearchEntries)
        {
            logLine ("Search for sample " + pattern + " in " + directory.getFullPathName() + " stopped after "
                     + juce::String (maxSearchEntries) + " entries...");
            break;
        }

        const auto& found = entry.getFile();

        // Upper and lower case must agree, as the second argument of matchesWildcard is false. The
        // first hit in the order of the walk wins, and existsAsFile drops links that lead nowhere.
        if (! entry.isDirectory() && found.getFileName().matchesWildcard (pattern, false) && found.existsAsFile())
            return found.getFullPathName();
    }

    return path;
}

juce::String KesmoScriptEngine::extractName (const juce::String& path)
{
    // Cuts at either kind of slash, and a path without any stays whole. "C:\Kits\Snare.01.wav"
    // becomes "Snare.01.wav" here and "Snare.01" below, as only the last extension goes.
    auto name = path.fromLastOccurrenceOf ("\\", false, false).fromLastOccurrenceOf ("/", false, false);

    if (name.containsChar ('.'))
        name = name.upToLastOccurrenceOf (".", false, false);

    return name.trim();
}

//==================================================================================================
juce::String KesmoScriptEngine::getModuleFromMemory (const juce::String& name) const
{
    // An empty text stands for an unknown name, and the loader then reports no module.
    return moduleTexts[name];
}

int KesmoScriptEngineMemoryLoader (lua_State* L)
{
    return luabridge::detail::guarded (
        L,
        [L]
        {
            // A plain C function has no object of its own, so the engine is looked up from the Lua
            // state it is called on.
            auto* engine = dynamic_cast<KesmoScriptEngine*> (ScriptEngine::resolveEngine (L));
            size_t length = 0;
            const char* name = lua_tolstring (L, 1, &length);

            // With no result, require simply goes on to its next loader or reports the module as
            // missing; the same holds for an empty text below.
            if (engine == nullptr || name == nullptr)
                return 0;

            // Serves as the name Lua shows in error messages for this chunk. The copy provides the
            // terminated string luaL_loadbuffer expects.
            const std::string chunkName (name, length);
            // The lookup uses at most 4096 bytes of the name, which also keeps the length within
            // an int.
            const auto text =
                engine->getModuleFromMemory (juce::String::fromUTF8 (name, (int) std::min<size_t> (length, 4096)));

            if (text.isEmpty())
                return 0;

            // The compiled chunk, or the compiler's message for require's report.
            luaL_loadbuffer (L, text.toRawUTF8(), text.getNumBytesAsUTF8(), chunkName.c_str());
            return 1;
        });
}
