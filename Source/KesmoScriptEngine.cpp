#include "KesmoScriptEngine.h"

#include "KesmoDebug.h"

KesmoScriptEngine::KesmoScriptEngine (Kesmo* o) : owner (o) {}

KesmoScriptEngine::~KesmoScriptEngine() = default;

void KesmoScriptEngine::registerProgramFormats()
{
    KesmoDebug::logString ("Kesmo 2> ScriptEngine: Registering program formats...");
}

juce::Result KesmoScriptEngine::importProgramFile (const juce::File&)
{
    return juce::Result::fail ("No file formats registered yet");
}
