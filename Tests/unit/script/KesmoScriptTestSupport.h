#pragma once

#include "../commands/CommandTestSupport.h"
#include "../storage/StorageTestSupport.h"

#include "KesmoScriptEngine.h"
#include "ScriptTestSupport.h"

/** Processors whose script engine runs test-written scripts, in the private test home. */
namespace ScriptTest
{
/** Scripts/Formats of the test home's data directory (created). */
inline juce::File formatsFolder()
{
    auto folder = TestHome::dataDirectory().getChildFile ("Scripts").getChildFile ("Formats");
    folder.createDirectory();
    return folder;
}

inline juce::File writeText (const juce::File& file, const juce::String& text)
{
    file.getParentDirectory().createDirectory();
    REQUIRE (file.replaceWithText (text, false, false, "\n"));
    return file;
}

inline juce::File writeBytes (const juce::File& file, const juce::MemoryBlock& bytes)
{
    file.getParentDirectory().createDirectory();
    REQUIRE (file.replaceWithData (bytes.getData(), bytes.getSize()));
    return file;
}

/** A Lua string literal holding the text (long brackets, so paths need no escapes). */
inline juce::String luaString (const juce::String& text)
{
    return "[==[" + text + "]==]";
}

/** Script text run on an engine; ok and fails as in ScriptRunner. */
using Runner = ScriptRunner;

/** The text of a global (empty when it is not a string or number). */
inline juce::String globalText (ScriptEngine& engine, const char* name)
{
    auto* L = engine.getLuaState();
    lua_getglobal (L, name);
    const auto text = lua_isstring (L, -1) ? juce::String::fromUTF8 (lua_tostring (L, -1)) : juce::String();
    lua_pop (L, 1);
    return text;
}

/**
    A processor in a fresh test home with logging on. Its engine has the format "*.tst", whose import
    calls the global Lua function build (path, program); import() runs it on a file of its own.
*/
struct Processor : public CommandTest::Processor, public Runner
{
    Processor()
        : Runner (kesmo.getScriptEngine()), engine (kesmo.getScriptEngine()), folder (StorageTest::newFolder ("import"))
    {
        ok ("test_format = { version = 5, wildcard = '*.tst', "
            "import = function (path, program) return build (path, program) end } "
            "engine:register_format (test_format)");
    }

    /** Defines build with the body and imports a .tst file through the engine. */
    juce::Result import (const juce::String& body)
    {
        ok ("function build (path, program) " + body + "\nend");
        return kesmo.importThirdPartyProgramFile (writeText (folder.getChildFile ("program.tst"), "test"));
    }

    /** The same, requiring success. */
    void imports (const juce::String& body)
    {
        const auto result = import (body);
        INFO (body << "\n-> " << result.getErrorMessage());
        REQUIRE (result.wasOk());
    }

    KESMO_ZONE& zone (int program, int index)
    {
        auto* z = kesmo.programs[program].get_zone (index);
        REQUIRE (z != nullptr);
        return *z;
    }

    KesmoScriptEngine& engine;
    juce::File folder;
};
} // namespace ScriptTest
