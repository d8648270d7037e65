#pragma once

#include <juce_core/juce_core.h>

#include "LuaBridge.h"

/**
    A host for one Lua 5.1 interpreter: the standard libraries, `bit` and `struct`, the generic
    bindings (rprint, logger, system, math, string, io, dsp, zip, xml) and a subclass's own bindings
    through two hooks. Scripts run under a lock with a traceback message handler and every outcome
    comes back as a juce::Result.

    All scripts share one global environment; the state survives every failure, including an error
    raised outside any protected call (the panic function throws a luabridge::LuaException and
    leaves the state clean for the next script).

    Modules are searched only on absolute paths: the working directory never takes part in
    `require`, and the LUA_PATH / LUA_CPATH variables of the environment are ignored.
*/
class ScriptEngine
{
public:
    /** Creates the interpreter state (without libraries: see initialize). */
    ScriptEngine();

    /** Closes the state under the lock. */
    virtual ~ScriptEngine();

    /** Fills the state once: registry entry, panic function, standard libraries, the subclass's
        pre-initialisation, `bit` and `struct`, the message handler of the binding layer, the
        generic bindings and the subclass's post-initialisation. A later call does nothing. */
    void initialize();

    /** Loads and runs a script file. A load failure gives Lua's own message (naming the file); a
        run failure the message followed by a stack traceback; an error value that is not text
        gives "Unknown Error". */
    juce::Result execute (const juce::File& scriptFile);

    /** The same for script text held in memory. */
    juce::Result execute (const juce::String& scriptText);

    /** A protected call of the function below nargs arguments with luaErrorHandler as message
        handler (removed afterwards). Returns Lua's status code. */
    static int pcall (lua_State* L, int nargs, int nresults);

    /** Sets package.path to the entries joined by ";" (replace), or appends them to the current
        path after one ";". Entries that are not absolute paths are left out, so the working
        directory never becomes part of the search. package.cpath is never touched. */
    void setLuaPath (const juce::StringArray& entries, bool replace);
    void setLuaPath (const juce::String& entry, bool replace);

    /** The engine that owns a state (through the registry entry "__script_engine"), or null. */
    static ScriptEngine* resolveEngine (lua_State* L);

    /** Message handler: appends debug.traceback to a text error value. */
    static int luaErrorHandler (lua_State* L);

    /** Panic function: throws a luabridge::LuaException with the error message, after leaving
        the state ready for further use. */
    static int luaPanicHandler (lua_State* L);

    bool isInitialized() const noexcept { return initialised; }

    /** The interpreter (null once closed). Callers hold no lock: use it on the engine's thread. */
    lua_State* getLuaState() const noexcept { return state; }

    /** Closes the state and creates a fresh, empty one; the initialised flag stays. */
    void internalInitialize();

    /** Closes the state and leaves none. */
    void internalReset();

protected:
    /** Hooks for a subclass, called by initialize (see there). */
    virtual void customPreInitialization() {}
    virtual void customPostInitialization() {}

private:
    juce::Result run (std::function<int()> load);
    void closeState();
    void restrictModulePaths();

    bool initialised = false;
    lua_State* state = nullptr;
    juce::CriticalSection lock;

    JUCE_DECLARE_NON_COPYABLE (ScriptEngine)
};
