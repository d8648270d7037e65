#include "ScriptEngine.h"

#include "LuaStruct.h"
#include "ScriptBindings.h"

// lua-bitop's entry point: its header lives with the system's Lua headers, which this build does not
// use (the program carries its own Lua).
extern "C" int luaopen_bit (lua_State* L);

#include <cstddef>
#include <mutex>
#include <set>

namespace
{
const char* const registryKey = "__script_engine";

// The engines alive in the process, so that a registry entry replaced by a script (the debug
// library reaches the registry) never yields a pointer to something that is not an engine.
std::mutex liveEnginesMutex;
std::set<const ScriptEngine*>& liveEngines()
{
    static std::set<const ScriptEngine*> engines;
    return engines;
}

// After a panic Lua 5.1 has reset the stack but keeps the error code as the state's status, which
// lua_status goes on reporting. The status byte follows the common header of every collectable
// object (next pointer, type tag, mark byte); it is cleared only when it holds exactly what
// lua_status reports, so a different layout is never written to.
struct StateHead
{
    void* next;
    unsigned char tt;
    unsigned char marked;
    unsigned char status;
};

void clearStatusAfterPanic (lua_State* L)
{
    const int status = lua_status (L);

    if (status == 0 || status > 255)
        return;

    auto* statusByte = reinterpret_cast<unsigned char*> (L) + offsetof (StateHead, status);

    if (*statusByte == (unsigned char) status)
        *statusByte = 0;
}

int collectGarbage (lua_State* L)
{
    lua_gc (L, LUA_GCCOLLECT, 0);
    return 0;
}

// The absolute entries of a module search path: relative ones ("./?.lua", "?.so") would search
// the working directory.
juce::String absoluteEntries (const juce::String& path)
{
    juce::StringArray kept;

    for (auto& entry : juce::StringArray::fromTokens (path, ";", {}))
        if (entry.startsWithChar ('/'))
            kept.add (entry);

    return kept.joinIntoString (";");
}

juce::String errorText (lua_State* L, int top)
{
    if (lua_gettop (L) <= top || lua_gettop (L) == 0)
        return "missing error";

    if (! lua_isstring (L, -1))
        return {};

    size_t length = 0;
    const char* text = lua_tolstring (L, -1, &length);
    return juce::String::fromUTF8 (text, (int) juce::jmin (length, (size_t) std::numeric_limits<int>::max()));
}
} // namespace

//==============================================================================
ScriptEngine::ScriptEngine()
{
    {
        const std::lock_guard<std::mutex> guard (liveEnginesMutex);
        liveEngines().insert (this);
    }

    const juce::ScopedLock sl (lock);
    closeState();
    state = luaL_newstate();
}

ScriptEngine::~ScriptEngine()
{
    {
        const juce::ScopedLock sl (lock);
        closeState();
    }

    const std::lock_guard<std::mutex> guard (liveEnginesMutex);
    liveEngines().erase (this);
}

void ScriptEngine::closeState()
{
    if (state != nullptr)
    {
        lua_close (state);
        state = nullptr;
    }
}

void ScriptEngine::internalInitialize()
{
    {
        const juce::ScopedLock sl (lock);
        closeState();
    }

    const juce::ScopedLock sl (lock);
    state = luaL_newstate();
}

void ScriptEngine::internalReset()
{
    const juce::ScopedLock sl (lock);
    closeState();
}

//==============================================================================
void ScriptEngine::initialize()
{
    const juce::ScopedLock sl (lock);

    if (initialised || state == nullptr)
        return;

    auto* L = state;

    lua_pushstring (L, registryKey);
    *static_cast<ScriptEngine**> (lua_newuserdata (L, sizeof (ScriptEngine*))) = this;
    lua_rawset (L, LUA_REGISTRYINDEX);

    lua_atpanic (L, &ScriptEngine::luaPanicHandler);

    luaL_openlibs (L);
    restrictModulePaths();

    customPreInitialization();

    luaopen_bit (L);
    lua_settop (L, 0);
    luaopen_struct (L);
    lua_settop (L, 0);

    luabridge::setMessageHandler (L, &ScriptEngine::luaErrorHandler);

    bindings::registerGenericBindings (L);

    customPostInitialization();

    lua_settop (L, 0);
    initialised = true;
}

void ScriptEngine::restrictModulePaths()
{
    // The compiled-in defaults without their working-directory entries; LUA_PATH and LUA_CPATH
    // from the environment are not used.
    auto* L = state;
    lua_getglobal (L, "package");

    if (lua_istable (L, -1))
    {
        const auto path = absoluteEntries (LUA_PATH_DEFAULT);
        const auto cpath = absoluteEntries (LUA_CPATH_DEFAULT);
        lua_pushstring (L, path.toRawUTF8());
        lua_setfield (L, -2, "path");
        lua_pushstring (L, cpath.toRawUTF8());
        lua_setfield (L, -2, "cpath");
    }

    lua_pop (L, 1);
}

//==============================================================================
juce::Result ScriptEngine::execute (const juce::File& scriptFile)
{
    const juce::ScopedLock sl (lock);
    const auto path = scriptFile.getFullPathName();
    return run ([this, &path] { return luaL_loadfile (state, path.toRawUTF8()); });
}

juce::Result ScriptEngine::execute (const juce::String& scriptText)
{
    const juce::ScopedLock sl (lock);
    return run ([this, &scriptText] { return luaL_loadstring (state, scriptText.toRawUTF8()); });
}

juce::Result ScriptEngine::run (std::function<int()> load)
{
    if (state == nullptr)
        return juce::Result::fail ("No lua state available !");

    auto* L = state;
    const int top = lua_gettop (L);
    juce::String failure;
    bool failed = false;

    try
    {
        int status = load();

        if (status == 0)
        {
            lua_pushcfunction (L, &ScriptEngine::luaErrorHandler);
            lua_insert (L, -2);
            status = lua_pcall (L, 0, 0, -2);
            lua_remove (L, top + 1);
        }

        if (status != 0)
        {
            failed = true;
            failure = errorText (L, top);
        }
    }
    catch (const std::exception& e)
    {
        failed = true;
        failure = juce::String::fromUTF8 (e.what());
    }

    if (lua_gettop (L) > top)
        lua_settop (L, top);

    if (! failed)
        return juce::Result::ok();

    // The aborted script's memory goes at once; the collection is protected, so a finaliser that
    // raises cannot escape from here.
    lua_cpcall (L, &collectGarbage, nullptr);

    if (lua_gettop (L) > top)
        lua_settop (L, top);

    return juce::Result::fail (failure);
}

int ScriptEngine::pcall (lua_State* L, int nargs, int nresults)
{
    const int functionIndex = lua_gettop (L) - nargs;
    lua_pushcfunction (L, &ScriptEngine::luaErrorHandler);
    lua_insert (L, functionIndex);
    const int status = lua_pcall (L, nargs, nresults, functionIndex);
    lua_remove (L, functionIndex);
    return status;
}

//==============================================================================
void ScriptEngine::setLuaPath (const juce::StringArray& entries, bool replace)
{
    const juce::ScopedLock sl (lock);

    if (state == nullptr)
        return;

    auto* L = state;
    lua_getglobal (L, "package");

    if (! lua_istable (L, -1))
    {
        lua_pop (L, 1);
        return;
    }

    juce::StringArray kept;

    for (auto& entry : entries)
        if (entry.startsWithChar ('/'))
            kept.add (entry);

    juce::String path;

    if (! replace)
    {
        lua_getfield (L, -1, "path");
        path = juce::String::fromUTF8 (lua_isstring (L, -1) ? lua_tostring (L, -1) : "") + ";";
        lua_pop (L, 1);
    }

    path += kept.joinIntoString (";");
    lua_pushstring (L, path.toRawUTF8());
    lua_setfield (L, -2, "path");
    lua_pop (L, 1);
}

void ScriptEngine::setLuaPath (const juce::String& entry, bool replace)
{
    setLuaPath (juce::StringArray (entry), replace);
}

ScriptEngine* ScriptEngine::resolveEngine (lua_State* L)
{
    if (L == nullptr)
        return nullptr;

    lua_pushstring (L, registryKey);
    lua_rawget (L, LUA_REGISTRYINDEX);

    ScriptEngine* engine = nullptr;

    if (lua_type (L, -1) == LUA_TUSERDATA && lua_objlen (L, -1) == sizeof (ScriptEngine*))
        engine = *static_cast<ScriptEngine**> (lua_touserdata (L, -1));

    lua_pop (L, 1);

    const std::lock_guard<std::mutex> guard (liveEnginesMutex);

    if (engine == nullptr || liveEngines().count (engine) == 0 || engine->state != L)
        return nullptr;

    return engine;
}

//==============================================================================
int ScriptEngine::luaErrorHandler (lua_State* L)
{
    if (! lua_isstring (L, 1))
        return 1;

    lua_settop (L, 1);
    lua_getglobal (L, "debug");

    if (! lua_istable (L, -1))
    {
        lua_settop (L, 1);
        return 1;
    }

    lua_getfield (L, -1, "traceback");

    if (! lua_isfunction (L, -1))
    {
        lua_settop (L, 1);
        return 1;
    }

    lua_pushvalue (L, 1);
    lua_pushinteger (L, 2);
    lua_call (L, 2, 1);
    return 1;
}

int ScriptEngine::luaPanicHandler (lua_State* L)
{
    luabridge::LuaException error (L, 0);

    // Lua has unwound its stack to the base; what is left is the error value.
    lua_settop (L, 0);
    clearStatusAfterPanic (L);

    throw error;
}
