// The built VST3 as a guest in a host process that is not ours. This host carries its own Lua 5.3
// and exports its functions under the names Lua 5.1 uses too, as Ardour does, and it installs crash
// handlers of its own, as a DAW with session recovery does. The plug-in must run its scripts on its
// own Lua whatever the process exports, and leave the process's signal handlers as it found them.
//
// The host links JUCE only: the processor library brings its own Lua, which would clash with the
// host's at link time. The bank it plays comes from a child process (KesmoGuestBankWriter.cpp).

#define CATCH_CONFIG_RUNNER
#include <catch2/catch.hpp>

#include "TestHome.h"
#include "TestSignals.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <lua5.3/lua.hpp>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstring>
#include <dlfcn.h>
#include <unistd.h>

namespace
{
constexpr double sampleRate = 44100.0;
constexpr int blockSize = 512;

/** The value of a chunk of the host's own Lua, as text. */
juce::String runHostLua (const char* chunk)
{
    auto* L = luaL_newstate();
    luaL_openlibs (L);
    juce::String result;

    if (luaL_dostring (L, chunk) == 0 && lua_isstring (L, -1))
        result = lua_tostring (L, -1);

    lua_close (L);
    return result;
}

std::unique_ptr<juce::AudioPluginInstance> loadKesmo()
{
    // The binary lies in "Kesmo 2.vst3/Contents/x86_64-linux".
    const auto bundle = juce::File (KESMO_VST3_BINARY).getParentDirectory().getParentDirectory().getParentDirectory();
    REQUIRE (bundle.getFileName() == "Kesmo 2.vst3");

    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, bundle.getFullPathName());
    REQUIRE (types.size() == 1);

    juce::String error;
    auto instance = format.createInstanceFromDescription (*types[0], sampleRate, blockSize, error);
    INFO (error);
    REQUIRE (instance != nullptr);
    return instance;
}

/** The state of a bank whose first program plays a looped 441 Hz sine on every key (root 69). */
juce::MemoryBlock bankWithSine()
{
    const auto file = TestHome::newFolder ("bank").getChildFile ("sine.chunk");
    juce::ChildProcess writer;
    REQUIRE (writer.start (juce::StringArray { KESMO_GUEST_BANK_WRITER, file.getFullPathName() }));
    const auto output = writer.readAllProcessOutput();
    REQUIRE (writer.waitForProcessToFinish (60000));
    INFO (output);
    REQUIRE (writer.getExitCode() == 0);

    juce::MemoryBlock chunk;
    REQUIRE (file.loadFileAsData (chunk));
    return chunk;
}

/** Restores the bank as a host restores a plug-in's state, prepares the plug-in, holds key 81 for
    half a second and releases the plug-in's resources. Returns the left channel. */
std::vector<float> playKey81 (juce::AudioPluginInstance& plugin, const juce::MemoryBlock& bank)
{
    // JUCE's VST3 host keeps a plug-in's state as the component's stream in an XML wrapper.
    juce::XmlElement state ("VST3PluginState");
    state.createNewChildElement ("IComponent")->addTextElement (bank.toBase64Encoding());
    juce::MemoryBlock hostState;
    juce::AudioProcessor::copyXmlToBinary (state, hostState);
    plugin.setStateInformation (hostState.getData(), (int) hostState.getSize());

    plugin.setRateAndBufferSizeDetails (sampleRate, blockSize);
    plugin.prepareToPlay (sampleRate, blockSize);

    juce::AudioBuffer<float> block (plugin.getTotalNumOutputChannels(), blockSize);
    juce::MidiBuffer midi;
    std::vector<float> left;

    for (int b = 0; b < 44; ++b)
    {
        midi.clear();

        if (b == 0)
            midi.addEvent (juce::MidiMessage::noteOn (1, 81, (juce::uint8) 127), 100);

        plugin.processBlock (block, midi);
        left.insert (left.end(), block.getReadPointer (0), block.getReadPointer (0) + blockSize);
    }

    plugin.releaseResources();
    return left;
}

/** Checks the played sound: silence before the note, then the sine an octave up (882 Hz) at the
    zone's level (amplitude 0.5). */
void checkSine (const std::vector<float>& left)
{
    REQUIRE (left.size() == 44 * blockSize);
    CHECK (std::all_of (left.begin(), left.begin() + 100, [] (float x) { return x == 0.0f; }));
    CHECK (std::all_of (left.begin(), left.end(), [] (float x) { return std::isfinite (x); }));

    int risingCrossings = 0;

    for (size_t i = 4410; i < 4410 + 17640; ++i)
        if (left[i - 1] < 0.0f && left[i] >= 0.0f)
            ++risingCrossings;

    // 0.4 s of 882 Hz
    CHECK (std::abs (risingCrossings - 353) <= 1);
    CHECK (TestSignals::rms (left.data(), 4410, 17640) == Approx (0.5 / std::sqrt (2.0)).epsilon (0.02));
}

juce::File logFile()
{
    return TestHome::dataDirectory().getChildFile ("Log.txt");
}
} // namespace

//==================================================================================================
TEST_CASE ("A host that exports its own Lua 5.3 loads the VST3, which runs a format import on its own Lua 5.1 "
           "and plays",
           "[guest][lua]")
{
    // The host's Lua functions are in the process's global scope, where a plug-in's imports are
    // looked up first.
    auto* self = ::dlopen (nullptr, RTLD_NOW);
    REQUIRE (self != nullptr);

    const std::pair<const char*, void*> hostFunctions[] = {
        { "luaL_newstate", (void*) &luaL_newstate },   { "luaL_openlibs", (void*) &luaL_openlibs },
        { "lua_pushstring", (void*) &lua_pushstring }, { "lua_newuserdata", (void*) &lua_newuserdata },
        { "lua_rawset", (void*) &lua_rawset },         { "lua_settop", (void*) &lua_settop },
    };

    for (const auto& [name, address] : hostFunctions)
    {
        INFO (name);
        CHECK (::dlsym (self, name) == address);
    }

    ::dlclose (self);
    REQUIRE (runHostLua ("return _VERSION .. ' ' .. math.type (1)") == "Lua 5.3 integer");

    // A format script the plug-in runs while it is built: it registers its format and imports a
    // file of it at once, through the module loader, struct, bit, a binding's error caught in Lua
    // (a C++ exception in the plug-in's Lua) and the program API. Only Lua 5.1 has setfenv.
    const auto data = TestHome::dataDirectory();
    REQUIRE (data.getChildFile ("Scripts/Formats").createDirectory());
    REQUIRE (data.getChildFile ("Scripts/Formats/guest.lua").replaceWithText (R"lua(
local utils = require ('kesmo.utils')

local function import (path, program)
    local r = utils.FileReader.create (path)
    assert (r ~= nil and r:read_bytes (4) == 'GST1', 'not a guest file')
    local frames = r:read_word ()
    local data = r:read_bytes (frames * 2)
    r:close ()

    local check = 0
    for i = 1, frames do
        check = bit.bxor (check, (struct.unpack ('<H', data, 2 * i - 1)))
    end

    local p = engine:get_program (0)
    local z = p:add_zone ()
    z:set_name ('guest')
    engine:load_sample_sint16 (z, 1, frames, 0, data)
    local ok, message = pcall (engine.load_sample_sint16, engine, z, 1, 4, 0)

    logger.log ('guest: ' .. _VERSION .. ', setfenv ' .. type (setfenv) .. ', xor ' .. bit.tohex (check, 4)
                .. ', zones ' .. p:get_num_zones () .. ', frames ' .. z.num_samples
                .. ', caught ' .. tostring (not ok) .. ': ' .. message)
    return 1
end

engine:register_format { version = 5, wildcard = '*.gst', import = import }
import (engine:get_data_path () .. '/guest.gst', 0)
)lua"));

    juce::MemoryOutputStream file;
    file.write ("GST1", 4);
    file.writeShort (64);
    int check = 0;

    for (int i = 0; i < 64; ++i)
    {
        const int value = (i * 1031) & 0xffff;
        file.writeShort ((short) value);
        check ^= value;
    }

    REQUIRE (data.getChildFile ("guest.gst").replaceWithData (file.getData(), file.getDataSize()));

    const auto bank = bankWithSine();
    const auto logStart = logFile().getSize();

    {
        auto plugin = loadKesmo();

        juce::FileInputStream in (logFile());
        REQUIRE (in.openedOk());
        in.setPosition (logStart);
        const auto log = in.readEntireStreamAsString();
        CHECK (log.contains ("Kesmo 2> ScriptEngine: Format guest imported..."));
        CHECK (log.contains ("Kesmo 2> guest: Lua 5.1, setfenv function, xor "
                             + juce::String::toHexString (check).paddedLeft ('0', 4)
                             + ", zones 1, frames 64, caught true: "));
        CHECK (log.contains ("string expected, got no value"));

        checkSine (playKey81 (*plugin, bank));
    }

    CHECK (runHostLua ("return _VERSION .. ' ' .. math.type (1)") == "Lua 5.3 integer");
}

//==================================================================================================
namespace
{
void hostCrashHandler (int, siginfo_t*, void*)
{
    ::_exit (99);
}

/** The host's own handlers for the crash signals, installed for the object's lifetime. */
struct HostCrashHandlers
{
    HostCrashHandlers()
    {
        for (const auto& s : signals)
        {
            struct sigaction action = {};
            action.sa_sigaction = &hostCrashHandler;
            action.sa_flags = SA_SIGINFO | SA_ONSTACK;
            sigemptyset (&action.sa_mask);
            REQUIRE (::sigaction (s.number, &action, nullptr) == 0);
        }
    }

    ~HostCrashHandlers()
    {
        for (const auto& s : signals)
            std::signal (s.number, SIG_DFL);
    }

    /** The signals whose handler is no longer the host's. */
    juce::StringArray replaced() const
    {
        juce::StringArray names;

        for (const auto& s : signals)
        {
            struct sigaction current = {};
            ::sigaction (s.number, nullptr, &current);

            if ((current.sa_flags & SA_SIGINFO) == 0 || current.sa_sigaction != &hostCrashHandler)
                names.add (s.name);
        }

        return names;
    }

    struct Signal
    {
        int number;
        const char* name;
    };

    static constexpr Signal signals[] = { { SIGSEGV, "SIGSEGV" }, { SIGBUS, "SIGBUS" },   { SIGFPE, "SIGFPE" },
                                          { SIGILL, "SIGILL" },   { SIGABRT, "SIGABRT" }, { SIGSYS, "SIGSYS" } };
};
} // namespace

TEST_CASE ("The VST3 leaves the host's crash handlers as it found them", "[guest][signals]")
{
    const auto bank = bankWithSine();
    const HostCrashHandlers host;
    REQUIRE (host.replaced().isEmpty());

    {
        auto plugin = loadKesmo();
        CHECK (host.replaced().joinIntoString (" ") == "");

        checkSine (playKey81 (*plugin, bank));
        CHECK (host.replaced().joinIntoString (" ") == "");
    }

    CHECK (host.replaced().joinIntoString (" ") == "");
}

//==================================================================================================
int main (int argc, char* argv[])
{
    juce::ScopedJuceInitialiser_GUI juce;
    return Catch::Session().run (argc, argv);
}
