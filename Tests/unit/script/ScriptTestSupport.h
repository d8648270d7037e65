#pragma once

#include <catch2/catch.hpp>

#include "ScriptEngine.h"
#include "TestHome.h"

#include <string>

/** Runs script text on an engine and checks the outcome. */
struct ScriptRunner
{
    explicit ScriptRunner (ScriptEngine& e) : target (e) {}

    /** Runs the text and requires success, showing the failure text otherwise. */
    void ok (const juce::String& code)
    {
        const auto result = target.execute (code);
        INFO (code << "\n-> " << result.getErrorMessage());
        REQUIRE (result.wasOk());
    }

    /** Runs the text and requires failure; returns the failure text. */
    juce::String fails (const juce::String& code)
    {
        const auto result = target.execute (code);
        INFO (code);
        REQUIRE (result.failed());
        return result.getErrorMessage();
    }

    ScriptEngine& target;
};

/** An initialised engine with helpers to run script text and read globals back. */
struct ScriptFixture : public ScriptRunner
{
    // The runner keeps a reference to the engine, which it uses only once the engine is built.
    ScriptFixture() : ScriptRunner (engine) { engine.initialize(); }

    lua_State* state() const { return engine.getLuaState(); }

    /** The bytes of a global string (empty when it is not one). */
    std::string globalBytes (const char* name)
    {
        auto* L = state();
        lua_getglobal (L, name);
        size_t length = 0;
        const char* text = lua_isstring (L, -1) ? lua_tolstring (L, -1, &length) : nullptr;
        std::string result = text != nullptr ? std::string (text, length) : std::string();
        lua_pop (L, 1);
        return result;
    }

    void setGlobalBytes (const char* name, const std::string& bytes)
    {
        lua_pushlstring (state(), bytes.data(), bytes.size());
        lua_setglobal (state(), name);
    }

    ScriptEngine engine;
};

/** A fresh scratch folder of this process, inside its private test home. */
inline juce::File scriptScratchFolder()
{
    auto folder = TestHome::home().getChildFile ("scripts").getNonexistentChildFile ("case", {}, false);
    folder.createDirectory();
    return folder;
}

/** Sets the working directory for the life of the object. */
struct ScopedWorkingDirectory
{
    explicit ScopedWorkingDirectory (const juce::File& folder) : previous (juce::File::getCurrentWorkingDirectory())
    {
        folder.setAsCurrentWorkingDirectory();
    }

    ~ScopedWorkingDirectory() { previous.setAsCurrentWorkingDirectory(); }

    juce::File previous;
};
