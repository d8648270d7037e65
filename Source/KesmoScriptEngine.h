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

private:
    Kesmo* owner;

    JUCE_DECLARE_NON_COPYABLE (KesmoScriptEngine)
};
