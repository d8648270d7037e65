#pragma once

#include <juce_core/juce_core.h>

class Kesmo;

/**
    The Lua script engine of the processor. For now it only exists and reports its steps; no script
    runs and no format is registered until scripting is built.
*/
class KesmoScriptEngine
{
public:
    explicit KesmoScriptEngine (Kesmo* owner);
    ~KesmoScriptEngine();

    /** Prepares the Lua environment so that scripts can run. */
    void initialize();

    /** Registers the import formats of the scripts in the Formats folder. */
    void registerProgramFormats();

    bool isInitialized() const noexcept { return initialized; }

    /** Imports another sampler's program file into the bank from the current program on. No format
        is registered yet, so it fails with "No file formats registered yet". */
    juce::Result importProgramFile (const juce::File& file);

    /** The file patterns of the registered import formats, joined by ";": none yet. */
    juce::String getProgramFormatsWildcard() const { return {}; }

    /** True when the file matches a registered import format: none yet. */
    bool testProgramFormatsWildcard (const juce::File&) const { return false; }

private:
    Kesmo* owner;
    bool initialized = false;

    JUCE_DECLARE_NON_COPYABLE (KesmoScriptEngine)
};
