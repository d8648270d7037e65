#pragma once

#include <juce_core/juce_core.h>

#include "ScriptEngine.h"

class Kesmo;

/**
    The processor's script engine: the general Lua host with the instrument's own additions. For
    now it adds nothing to the host; the format scripts are not registered yet, only announced.
*/
class KesmoScriptEngine : public ScriptEngine
{
public:
    explicit KesmoScriptEngine (Kesmo* owner);
    ~KesmoScriptEngine() override;

    /** Registers the import formats of the scripts in the Formats folder. */
    void registerProgramFormats();

    /** Imports another sampler's program file into the bank from the current program on. No format
        is registered yet, so it fails with "No file formats registered yet". */
    juce::Result importProgramFile (const juce::File& file);

    /** The file patterns of the registered import formats, joined by ";": none yet. */
    juce::String getProgramFormatsWildcard() const { return {}; }

    /** True when the file matches a registered import format: none yet. */
    bool testProgramFormatsWildcard (const juce::File&) const { return false; }

private:
    Kesmo* owner;

    JUCE_DECLARE_NON_COPYABLE (KesmoScriptEngine)
};
