/*
 * Exercises ScriptEngine from outside: the order of its set-up, the text it returns for failed
 * scripts, its Lua stack balance, module search paths and the lookup from a Lua state back to its
 * engine. Most cases build a ScriptFixture, which initialises an engine, and then drive it with ok
 * and fails, which run script text and require success or failure. Where script text can't show
 * the result, a case works on the raw lua_State and checks that the stack is empty again. The
 * require case also changes the process's environment and working directory, which the engine must
 * meet already changed, so the order of its set-up lines matters.
 */
#include "ScriptTestSupport.h"

#include "KesmoScriptEngine.h"

#include <cstdlib>

namespace
{
juce::File writeScript (const juce::File& folder, const juce::String& name, const juce::String& text)
{
    auto file = folder.getChildFile (name);
    // Written as UTF-8 without a byte order mark and with plain newlines, so the script on disk
    // matches the given text. A failed write ends the test case here, before a missing script can
    // be mistaken for an engine failure.
    REQUIRE (file.replaceWithText (text, false, false, "\n"));
    return file;
}

/** A subclass that records when its hooks run and what the state held then. */
struct HookedEngine : ScriptEngine
{
    void customPreInitialization() override
    {
        auto* L = getLuaState();
        lua_getglobal (L, "string");
        // lua_getglobal pushes a value even when the global is missing (nil), so the two lookups
        // always leave two values for the pop below.
        preSawStandardLibraries = lua_istable (L, -1);
        lua_getglobal (L, "bit");
        preSawBit = ! lua_isnil (L, -1);
        lua_pop (L, 2);
        ++preCalls;
    }

    void customPostInitialization() override
    {
        auto* L = getLuaState();
        lua_getglobal (L, "xml");
        postSawBindings = lua_istable (L, -1);
        lua_pop (L, 1);
        ++postCalls;
    }

    int preCalls = 0, postCalls = 0;
    // Each flag starts at the opposite of what the test expects, so a hook that doesn't run can't
    // pass by accident. That is why preSawBit alone starts as true.
    bool preSawStandardLibraries = false, preSawBit = true, postSawBindings = false;
};
} // namespace

//==============================================================================
TEST_CASE ("The script engine fills its state once, hooks in their places", "[script]")
{
    HookedEngine engine;
    REQUIRE_FALSE (engine.isInitialized());

    engine.initialize();
    CHECK (engine.isInitialized());
    CHECK (engine.preCalls == 1);
    CHECK (engine.postCalls == 1);
    CHECK (engine.preSawStandardLibraries);
    CHECK_FALSE (engine.preSawBit);
    CHECK (engine.postSawBindings);
    CHECK (ScriptEngine::resolveEngine (engine.getLuaState()) == &engine);

    // Globals, bit and struct, the bindings and the whole standard library are there.
    REQUIRE (engine
                 .execute (juce::String (
                     "for _, name in ipairs { 'rprint', 'logger', 'system', 'math', 'string', 'io', 'dsp', "
                     "'zip', 'xml', 'bit', 'struct', 'os', 'debug', 'coroutine', 'package', 'table' } do "
                     "assert (_G[name] ~= nil, name) end "
                     "assert (type (io.open) == 'function' and type (string.format) == 'function')"))
                 .wasOk());

    // A second call registers nothing again.
    REQUIRE (engine.execute (juce::String ("math.round = nil; rprint = nil")).wasOk());
    // Two globals that the first call had set were just removed. If this call registered anything
    // again they would come back and the assert below would fail.
    engine.initialize();
    CHECK (engine.preCalls == 1);
    CHECK (engine.execute (juce::String ("assert (math.round == nil and rprint == nil)")).wasOk());
}

TEST_CASE ("Script failures come back with the loader's message or a traceback", "[script]")
{
    ScriptFixture f;
    const auto folder = scriptScratchFolder();

    SECTION ("A missing file: the loader names it, no traceback")
    {
        const auto missing = folder.getChildFile ("missing.lua");
        const auto result = f.engine.execute (missing);
        REQUIRE (result.failed());
        // Only the start is compared, because the loader appends the system's own reason after the
        // path.
        CHECK (result.getErrorMessage().startsWith ("cannot open " + missing.getFullPathName()));
        CHECK_FALSE (result.getErrorMessage().contains ("stack traceback:"));
    }

    SECTION ("A syntax error: the compiler's message, no traceback")
    {
        const auto file = writeScript (folder, "broken.lua", "x = = 1\n");
        const auto result = f.engine.execute (file);
        REQUIRE (result.failed());
        CHECK (result.getErrorMessage().startsWith (file.getFullPathName() + ":1:"));
        CHECK_FALSE (result.getErrorMessage().contains ("stack traceback:"));
    }

    SECTION ("A folder or a binary file: the loader's message")
    {
        // On POSIX a folder can be opened for reading and only the read itself fails, hence
        // "cannot read" here and "cannot open" for a missing file.
        const auto asFolder = f.engine.execute (folder);
        REQUIRE (asFolder.failed());
        CHECK (asFolder.getErrorMessage().startsWith ("cannot read " + folder.getFullPathName()));

        auto binary = folder.getChildFile ("binary.lua");
        const unsigned char bytes[] = { 0x00, 0xff, 0x13, 0x37, 0x00, 0x80, 0x7f, 0x01 };
        REQUIRE (binary.replaceWithData (bytes, sizeof (bytes)));
        const auto asBinary = f.engine.execute (binary);
        REQUIRE (asBinary.failed());
        CHECK (asBinary.getErrorMessage().startsWith (binary.getFullPathName() + ":"));
    }

    SECTION ("A run-time error: chunk name, line and message, then the traceback")
    {
        const auto file = writeScript (folder, "raise.lua", "local x = 1\nerror ('boom')\n");
        const auto result = f.engine.execute (file);
        REQUIRE (result.failed());
        // Lua shortens long chunk names from the left
        CHECK (result.getErrorMessage().contains ("/raise.lua:2: boom\nstack traceback:"));
        // Checks that what is left of the chunk name is the tail of the real path. From
        // ".../case/raise.lua:2: boom" the first cut leaves ".../case/raise.lua" and the second
        // "/case/raise.lua". When the name was short enough to stay whole there is no "..." and
        // fromLastOccurrenceOf returns it unchanged, so the check holds as well.
        CHECK (file.getFullPathName().endsWith (result.getErrorMessage()
                                                    .upToFirstOccurrenceOf (":2:", false, false)
                                                    .fromLastOccurrenceOf ("...", false, false)));
    }

    SECTION ("An error value that is not text reads Unknown Error")
    {
        CHECK (f.fails ("error ({})") == "Unknown Error");
        CHECK (f.fails ("error (nil)") == "Unknown Error");
    }

    SECTION ("Numbers count as text for the message handler")
    {
        // Level 0 tells error to add no position, so the message starts with the number itself.
        CHECK (f.fails ("error (42, 0)").startsWith ("42\nstack traceback:"));
    }

    SECTION ("Without a state every run fails")
    {
        f.engine.internalReset();
        CHECK (f.engine.getLuaState() == nullptr);
        CHECK (f.fails ("x = 1") == "No lua state available !");
        // x.lua is not created in this section, so getting this message instead of "cannot open"
        // shows that the absent state is reported ahead of the absent file.
        CHECK (f.engine.execute (folder.getChildFile ("x.lua")).getErrorMessage() == "No lua state available !");
    }
}

TEST_CASE ("Scripts share one environment, a failure keeps what ran before it", "[script]")
{
    ScriptFixture f;
    f.ok ("shared = 41");
    f.ok ("assert (shared == 41); shared = shared + 1");
    // The text compiles as a whole and then runs until error, so partial is set and never is not.
    // The earlier 41 + 1 must still read 42 afterwards.
    f.fails ("partial = 'kept'; error ('stop'); never = true");
    f.ok ("assert (shared == 42 and partial == 'kept' and never == nil)");
}

TEST_CASE ("A failed script's garbage is collected at once", "[script]")
{
    ScriptFixture f;
    f.ok ("collected = false");
    // newproxy (true) makes a userdata with its own metatable, whose __gc runs on collection. The
    // local is unreachable once the chunk has failed, so the flag turns true only if a collection
    // happens before the next script reads it.
    f.fails ("local p = newproxy (true); getmetatable (p).__gc = function () collected = true end; error ('stop')");
    f.ok ("assert (collected)");

    // A finaliser that raises during that collection cannot escape.
    f.fails ("local p = newproxy (true); getmetatable (p).__gc = function () error ('in gc') end; error ('stop')");
    f.ok ("assert (true)");
}

TEST_CASE ("The state survives an error raised outside any protected call", "[script][hostile]")
{
    ScriptFixture f;
    auto* L = f.state();
    f.ok ("trap = setmetatable ({}, { __index = function (t, k) error ('no field ' .. k, 0) end })");

    // The reference is declared after the fixture, so it is destroyed first, while the Lua state
    // it belongs to is still open.
    auto trap = luabridge::LuaRef::getGlobal (L, "trap");

    try
    {
        auto value = trap["anything"];
        // Catch's FAIL throws a type of its own, so the LuaException handler below can't swallow
        // it.
        FAIL ("the lookup should have raised");
    }
    catch (const luabridge::LuaException& e)
    {
        CHECK (std::string (e.what()) == "no field anything");
    }

    // A status of 0 means the main thread was not left in an error state, and a top of 0 that the
    // failed lookup left nothing on the stack.
    CHECK (lua_status (L) == 0);
    CHECK (lua_gettop (L) == 0);

    // The next scripts run normally, coroutines and protected calls included.
    f.ok ("local co = coroutine.wrap (function (a) local b = coroutine.yield (a + 1); return b * 2 end); "
          "assert (co (1) == 2 and co (5) == 10)");
    // Script text has no file name, so Lua uses the text itself as the chunk name, in the [string
    // "..."] form.
    CHECK (f.fails ("error ('again')").startsWith ("[string \"error ('again')\"]:1: again"));
    f.ok ("assert (pcall (error, 'x') == false)");

    // Twice in a row, and with a value that is not text.
    f.ok ("trap2 = setmetatable ({}, { __index = function () error ({}) end })");
    auto trap2 = luabridge::LuaRef::getGlobal (L, "trap2");
    CHECK_THROWS_AS (trap2["x"], luabridge::LuaException);
    CHECK (lua_status (L) == 0);
    f.ok ("shared = 1");
}

TEST_CASE ("ScriptEngine::pcall puts the traceback handler under the function and takes it away", "[script]")
{
    ScriptFixture f;
    auto* L = f.state();
    f.ok ("function fail_with (m) error (m) end; function add (a, b) return a + b end");

    lua_getglobal (L, "add");
    lua_pushnumber (L, 2);
    lua_pushnumber (L, 3);
    REQUIRE (ScriptEngine::pcall (L, 2, 1) == 0);
    // Function and two arguments are gone and only the sum 2 + 3 remains. A handler left behind
    // would make the top 2.
    CHECK (lua_gettop (L) == 1);
    CHECK (lua_tonumber (L, -1) == 5);
    lua_settop (L, 0);

    lua_getglobal (L, "fail_with");
    lua_pushstring (L, "broken");
    CHECK (ScriptEngine::pcall (L, 1, 0) == LUA_ERRRUN);
    // No results were asked for, but a failed call still leaves its error message, so exactly one
    // value is expected.
    REQUIRE (lua_gettop (L) == 1);
    const juce::String message (lua_tostring (L, -1));
    CHECK (message.contains ("broken\nstack traceback:"));
    lua_settop (L, 0);
}

TEST_CASE ("Calls through Lua references are protected and carry the traceback", "[script]")
{
    ScriptFixture f;
    auto* L = f.state();
    f.ok ("function import (path, program) if program < 0 then error ('bad program') end return #path + program end");

    auto import = luabridge::LuaRef::getGlobal (L, "import");
    // The length of "abc" is 3, and 3 + 2 gives 5. A negative program takes the error branch
    // instead.
    CHECK (import ("abc", 2).cast<int>() == 5);

    try
    {
        import ("abc", -1);
        FAIL ("the call should have raised");
    }
    catch (const luabridge::LuaException& e)
    {
        const juce::String message (e.what());
        CHECK (message.contains ("bad program"));
        CHECK (message.contains ("stack traceback:"));
    }

    CHECK (lua_gettop (L) == 0);
}

TEST_CASE ("The Lua search path: setLuaPath and no working-directory entries", "[script]")
{
    ScriptFixture f;

    auto packagePath = [&f]
    {
        // globalBytes reads plain globals only, so the two fields of package are first copied into
        // globals. Each call copies them anew and sees the latest path.
        f.ok ("current_path = package.path; current_cpath = package.cpath");
        return std::make_pair (juce::String (f.globalBytes ("current_path")),
                               juce::String (f.globalBytes ("current_cpath")));
    };

    SECTION ("Default paths keep only absolute entries")
    {
        const auto [path, cpath] = packagePath();
        CHECK (path.isNotEmpty());
        CHECK (cpath.isNotEmpty());

        // An empty entry, as left by two semicolons in a row, would fail this check too.
        for (auto& entry : juce::StringArray::fromTokens (path + ";" + cpath, ";", {}))
            CHECK (entry.startsWithChar ('/'));
    }

    SECTION ("Replace with two entries, then append two")
    {
        f.engine.setLuaPath (juce::StringArray { "/a/?.lua", "/b/?.lua" }, true);
        CHECK (packagePath().first == "/a/?.lua;/b/?.lua");

        // With false the entries go after the existing ones, so each step in this section builds
        // on the path left by the one before.
        f.engine.setLuaPath (juce::StringArray { "/c/?.lua", "/d/?.lua" }, false);
        CHECK (packagePath().first == "/a/?.lua;/b/?.lua;/c/?.lua;/d/?.lua");

        f.engine.setLuaPath ("/e/?.lua", false);
        CHECK (packagePath().first == "/a/?.lua;/b/?.lua;/c/?.lua;/d/?.lua;/e/?.lua");

        f.engine.setLuaPath ("/only/?.lua", true);
        CHECK (packagePath().first == "/only/?.lua");
    }

    SECTION ("Relative entries never join the path")
    {
        f.engine.setLuaPath (juce::StringArray { "./?.lua", "/abs/?.lua", "?.lua" }, true);
        CHECK (packagePath().first == "/abs/?.lua");
    }
}

TEST_CASE ("require never searches the working directory nor the environment's paths", "[script][hostile]")
{
    const auto folder = scriptScratchFolder();
    writeScript (folder, "x.lua", "hijacked = true; return {}");
    // The content can't be loaded as a library, so a search that reached it would end in a loading
    // error instead of "not found".
    writeScript (folder, "x.so", "not a library");
    writeScript (folder, "y.lua", "hijacked = true; return {}");

    ::setenv ("LUA_PATH", (folder.getFullPathName() + "/?.lua").toRawUTF8(), 1);
    ::setenv ("LUA_CPATH", (folder.getFullPathName() + "/?.so").toRawUTF8(), 1);

    // Lua reads the path variables when its package library is opened, so both they and the
    // working directory must be set before the fixture is built.
    const ScopedWorkingDirectory cwd (folder);
    ScriptFixture f;

    for (auto* module : { "x", "y" })
    {
        const auto message = f.fails (juce::String ("require ('") + module + "')");
        INFO (message);
        CHECK (message.contains ("module '" + juce::String (module) + "' not found"));
        // Lua's "not found" message lists every file it tried, so a relative entry or the scratch
        // folder would show up here if it had been searched.
        CHECK_FALSE (message.contains ("'./"));
        CHECK_FALSE (message.contains (folder.getFullPathName()));
    }

    f.ok ("assert (hijacked == nil)");

    ::unsetenv ("LUA_PATH");
    ::unsetenv ("LUA_CPATH");
}

TEST_CASE ("resolveEngine finds only the engine that owns the state", "[script][hostile]")
{
    ScriptFixture f;
    CHECK (ScriptEngine::resolveEngine (f.state()) == &f.engine);

    // This state belongs to the test and no engine has registered itself in it, so the lookup must
    // yield null. The test closes it itself.
    lua_State* bare = luaL_newstate();
    CHECK (ScriptEngine::resolveEngine (bare) == nullptr);
    lua_close (bare);
    CHECK (ScriptEngine::resolveEngine (nullptr) == nullptr);

    // A script that replaces the entry (the debug library reaches the registry) gets nothing.
    f.ok ("debug.getregistry ().__script_engine = io.tmpfile ()");
    // A temporary file is a userdata too, but of another type, so being a userdata is not enough
    // for an entry to be accepted. The text value below covers an entry that is no userdata at
    // all.
    CHECK (ScriptEngine::resolveEngine (f.state()) == nullptr);
    f.ok ("debug.getregistry ().__script_engine = 'text'");
    CHECK (ScriptEngine::resolveEngine (f.state()) == nullptr);
}

TEST_CASE ("internalInitialize gives a fresh empty state, the destructor closes it", "[script]")
{
    ScriptFixture f;
    f.ok ("defined = true");

    auto isGlobalNil = [&f] (const char* name)
    {
        // The state is asked for on every call, because internalInitialize replaces it and a
        // pointer kept from before would refer to the old one.
        lua_getglobal (f.state(), name);
        const bool result = lua_isnil (f.state(), -1);
        lua_pop (f.state(), 1);
        return result;
    };

    f.engine.internalInitialize();
    REQUIRE (f.engine.getLuaState() != nullptr);
    CHECK (f.engine.isInitialized());
    // The entry that leads back to the engine is missing after internalInitialize alone, although
    // isInitialized still says true.
    CHECK (ScriptEngine::resolveEngine (f.engine.getLuaState()) == nullptr);
    CHECK (isGlobalNil ("defined"));
    CHECK (isGlobalNil ("math")); // no libraries in the fresh state
    f.ok ("plain = 1 + 1");
    // The global holds a number, which lua_isstring accepts and lua_tolstring converts, so it
    // reads back as "2".
    CHECK (f.globalBytes ("plain") == "2");

    // initialize does not fill it again: the flag stays set
    f.engine.initialize();
    CHECK (isGlobalNil ("math"));
}

TEST_CASE ("The processor's script engine is a ScriptEngine", "[script]")
{
    // Built with a null argument, the engine must still initialise and register its bindings, here
    // shown by zip.ZipFile.
    KesmoScriptEngine engine (nullptr);
    engine.initialize();
    CHECK (ScriptEngine::resolveEngine (engine.getLuaState()) == &engine);
    CHECK (engine.execute (juce::String ("assert (type (zip.ZipFile) == 'table')")).wasOk());
}
