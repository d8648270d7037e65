#pragma once

#include <juce_core/juce_core.h>

#include "KesmoPrograms.h"
#include "ScriptEngine.h"

#include <array>
#include <cstdint>
#include <vector>

class Kesmo;

/**
    The processor's script engine: the general Lua host with the instrument's API, the registry of
    the format scripts that import other samplers' program files, and the embedded Lua modules.

    Scripts see the module table `kesmo` with the classes InputState, Zone, Program and Engine, and
    the global `engine`. An import script fills the engine's 128 scratch programs; only a successful
    import moves them into the bank. Lua objects are references to records the engine owns: a Zone
    (and the InputState objects taken from it) is valid until its program's zone array changes, and
    a use after that raises a Lua error saying the object is stale.

    Format scripts live in Scripts/Formats of the data directory and run once, in file-name order,
    when the processor starts (registerProgramFormats). `require` searches Scripts and Scripts/Libs,
    then the modules held in memory (kesmo.utils).

    Everything runs on the message thread; only the import moves records into the bank, with audio
    processing paused.
*/
class KesmoScriptEngine : public ScriptEngine
{
public:
    /** The number of scratch programs: as many as the bank holds. */
    static constexpr int numScratchPrograms = 128;

    /** The most entries find_sample_path looks at before it gives up. */
    static constexpr int maxSearchEntries = 100000;

    explicit KesmoScriptEngine (Kesmo* owner);

    /** Drops the format references and the module texts, then the scratch programs; the Lua state
        goes last. */
    ~KesmoScriptEngine() override;

    //==============================================================================================
    // Format registry and import

    /** The format-script interface version that register_format accepts. */
    static int getEngineVersion() noexcept { return 5; }

    /** Runs every *.lua file of Scripts/Formats (not its sub-folders), sorted by file name, and logs
        each outcome. Formats registered before an error in a script stay registered. Only the
        first call does anything. */
    void registerProgramFormats();

    /** engine:register_format (t): checks the table's version, wildcard and import fields in that
        order (raising a Lua error with the first failure) and keeps a reference to it. */
    void registerFormat (luabridge::LuaRef table, lua_State* L);

    /** The number of registered formats. */
    int getNumFormats() const noexcept { return (int) formats.size(); }

    /** Imports the file with the first registered format whose patterns match its name: the
        format's import function, given the file's path and firstProgram, fills scratch programs
        0..n - 1, which then replace the bank's programs from firstProgram on. The bank is untouched
        when the import fails. */
    juce::Result importProgramFile (const juce::File& file, int firstProgram);
    /** The same into the bank from the current program on. */
    juce::Result importProgramFile (const juce::File& file);

    /** The registered formats' patterns, joined by ";" (an empty text without formats). */
    juce::String getProgramFormatsWildcard();

    /** True when a registered format's patterns accept the file's name. */
    bool testProgramFormatsWildcard (const juce::File& file);

    //==============================================================================================
    // Scratch programs and the processor

    /** Resets scratch program index to the record defaults (freeing its zones) and returns it; null
        for an index outside 0 .. getNumPrograms() - 1. */
    KESMO_PROGRAM* getProgram (int index);

    /** The number of programs of the bank (128). */
    int getNumPrograms();

    /** The processor's data directory (an empty file without a processor). */
    juce::File getApplicationDataDirectory();

    //==============================================================================================
    // Sample loaders. Each fails with the loader's text and leaves the zone as it was; a null zone
    // does nothing. All of them draw on one sample memory budget, renewed when an import starts, so
    // that a file cannot make one import allocate more in many calls than it may in one.

    /** The sample memory, in bytes, that one import may allocate over all its loader calls; 0 (the
        default) stands for Programs::sampleMemoryBudget(). Renews the budget at once. */
    void setImportSampleBudget (juce::int64 bytes);

    /** Frames of silence that a raw loader keeps beyond what the longest channel's bytes can fill:
        about 1.5 seconds at 44.1 kHz. A header's frame count alone allocates no more. */
    static constexpr juce::int64 maxUnfilledRawFrames = 65536;

    /** Loads frames startSample..endSample (inclusive; -1: the first or last frame) of the audio
        file at the absolute path, with its metadata when asked. */
    juce::Result loadSample (KESMO_ZONE* zone, const juce::String& path, bool metadata);
    juce::Result
    loadSampleOffset (KESMO_ZONE* zone, const juce::String& path, bool metadata, int startSample, int endSample);

    /** The same from the bytes of an audio file held in memory (format recognised from the
        content; no note names are looked for). Empty data does nothing. */
    juce::Result loadSampleBuffer (KESMO_ZONE* zone, const void* data, size_t size, bool metadata);
    juce::Result loadSampleOffsetBuffer (
        KESMO_ZONE* zone, const void* data, size_t size, bool metadata, int startSample, int endSample);

    /** One channel of raw samples: the bytes of that channel only, not interleaved. */
    struct RawChannel
    {
        const void* data;
        size_t size;
    };

    /** Replaces the zone's wave with `frames` frames of raw signed little-endian PCM of
        bytesPerSample bytes (2, 3 or 4), starting `offset` samples into each channel's bytes. At
        most the first two channels are taken; a channel whose bytes are too short for the request
        becomes silence, and the wave is no longer than the longest channel's bytes can fill plus
        maxUnfilledRawFrames. Fails with "Error reading signed integer <16|24|32>bit wave" for a
        null zone, channels or frames below 1, a negative offset, missing channel data or a wave
        that cannot be allocated within the budget. The zone's rate, loop and cues stay as they
        were. */
    juce::Result loadSampleSignedInteger (KESMO_ZONE* zone,
                                          int bytesPerSample,
                                          juce::int64 channels,
                                          juce::int64 frames,
                                          juce::int64 offset,
                                          const std::vector<RawChannel>& data);

    //==============================================================================================
    // Sample paths

    /** The folder of base (a file path), then folder and name (trimmed), with "/" separators. An
        empty base gives an empty text. The file is not looked for. */
    static juce::String getSamplePath (const juce::String& base, const juce::String& folder, const juce::String& name);

    /** getSamplePath, and when no file is there, the first file below that path's folder (links
        followed, without loops) whose name matches the path's last component as a case-sensitive
        wildcard. The search stops, with a log line, after maxSearchEntries entries; without a match
        the built path comes back. */
    juce::String findSamplePath (const juce::String& base, const juce::String& folder, const juce::String& name);

    /** A display name from a sample path: the last component of either separator, without its
        extension, trimmed. */
    static juce::String extractName (const juce::String& path);

    //==============================================================================================
    // Embedded modules

    /** The module text held in memory for the name (ignoring case), or an empty text. */
    juce::String getModuleFromMemory (const juce::String& name) const;

protected:
    /** Sets package.path to Scripts/?.lua and Scripts/Libs/?.lua of the data directory. */
    void customPreInitialization() override;

    /** Appends the memory module loader to package.loaders, registers the classes of `kesmo` and
        sets the global `engine`. */
    void customPostInitialization() override;

private:
    friend struct KesmoScriptApi;

    /** Makes every Zone and InputState object of the scratch program stale. */
    void zonesChanged (int index) noexcept;

    /** Renews the sample memory budget of the loaders. */
    void renewSampleBudget();

    Kesmo* owner;
    juce::int64 importSampleBudget = 0, sampleBytesLeft = 0;
    std::array<KESMO_PROGRAM, numScratchPrograms> scratchPrograms;
    std::vector<luabridge::LuaRef> formats;
    juce::StringPairArray moduleTexts { true };
    bool formatsRegistered = false;

    // Counts the changes of each scratch program's zone array; a Zone object remembers the count it
    // was made at.
    std::array<std::uint64_t, numScratchPrograms> zoneGenerations {};

    JUCE_DECLARE_NON_COPYABLE (KesmoScriptEngine)
};

/** The Lua loader at the end of package.loaders that serves the module texts held in memory: the
    compiled chunk (named after the module), the compiler's message, or nothing. */
int KesmoScriptEngineMemoryLoader (lua_State* L);
