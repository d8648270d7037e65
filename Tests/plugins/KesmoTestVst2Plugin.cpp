// Small VST 2.x plug-ins for the host tests, written against Debian's FST interface: the kinds that
// no Debian package offers, one kind per build (KESMO_TEST_VST2_KIND):
//   1 an entry that hands back no plug-in,
//   2 an instrument without audio outputs,
//   3 an effect that takes MIDI,
//   4 a pass-through effect that can be made once per process: the host's scan makes it, every later
//     making fails (the library is linked to stay loaded, so the count survives the scan's unloading);
//   5 a shell of two pass-through effects, "KesmoTestVst2ShellFirst" and "KesmoTestVst2ShellSecond":
//     the entry makes the shell itself, or the plug-in whose id the host gives as the current one.
#define FST2VST 1
#include <pluginterfaces/fst/fst.h>

#include <cstring>
#include <new>

namespace
{
constexpr int kind = KESMO_TEST_VST2_KIND;
constexpr bool isSynth = kind == 2;
constexpr int numInputs = isSynth ? 0 : 2;
constexpr int numOutputs = isSynth ? 0 : 2;

constexpr bool isShell = kind == 5;

struct ShellPlugin
{
    VstInt32 id;
    const char* name;
};

const ShellPlugin shellPlugins[] = { { CCONST ('K', 't', 's', '1'), "KesmoTestVst2ShellFirst" },
                                     { CCONST ('K', 't', 's', '2'), "KesmoTestVst2ShellSecond" } };
constexpr int numShellPlugins = 2;

/** One plug-in made by the entry: for a shell, the shell itself (shellPlugin -1) or one of its plug-ins. */
struct TestEffect
{
    AEffect effect {};
    int shellPlugin = -1;
    int nextShellPlugin = 0;
};

TestEffect& testEffectOf (AEffect* effect)
{
    return *static_cast<TestEffect*> (effect->object);
}

const char* nameOf (AEffect* effect)
{
    switch (kind)
    {
        case 2:
            return "KesmoTestVst2Mute";
        case 3:
            return "KesmoTestVst2MidiEffect";
        case 5:
        {
            const int plugin = testEffectOf (effect).shellPlugin;
            return plugin >= 0 ? shellPlugins[plugin].name : "KesmoTestVst2Shell";
        }
        default:
            return "KesmoTestVst2Once";
    }
}

void copyText (void* destination, const char* text, std::size_t capacity)
{
    if (destination == nullptr)
        return;

    std::strncpy (static_cast<char*> (destination), text, capacity - 1);
    static_cast<char*> (destination)[capacity - 1] = 0;
}

VstIntPtr dispatch (AEffect* effect, int opcode, int, VstIntPtr, void* ptr, float)
{
    auto& testEffect = testEffectOf (effect);

    switch (opcode)
    {
        case effClose:
            delete &testEffect;
            return 0;

        case effGetEffectName:
        case effGetProductString:
            copyText (ptr, nameOf (effect), 32);
            return 1;

        case effGetVendorString:
            copyText (ptr, "OrvaneTests", 32);
            return 1;

        case effGetProgramName:
        case effGetProgramNameIndexed:
            copyText (ptr, "Default", 24);
            return 1;

        case effGetPlugCategory:
            if (isShell && testEffect.shellPlugin < 0)
                return kPlugCategShell;

            return isSynth ? kPlugCategSynth : kPlugCategEffect;

        case effShellGetNextPlugin:
            // The shell names its plug-ins in turn, then answers 0.
            if (! isShell || testEffect.shellPlugin >= 0 || testEffect.nextShellPlugin >= numShellPlugins)
                return 0;

            copyText (ptr, shellPlugins[testEffect.nextShellPlugin].name, 64);
            return shellPlugins[testEffect.nextShellPlugin++].id;

        case effCanDo:
            return kind == 3 && ptr != nullptr
                           && std::strcmp (static_cast<const char*> (ptr), "receiveVstMidiEvent") == 0
                       ? 1
                       : 0;

        case effGetVstVersion:
            return 2400;

        default:
            return 0;
    }
}

void processReplacing (AEffect*, float** inputs, float** outputs, int numSamples)
{
    for (int c = 0; c < numOutputs; ++c)
        std::memmove (outputs[c], inputs[c], sizeof (float) * (std::size_t) numSamples);
}

void setParameter (AEffect*, int, float) {}

float getParameter (AEffect*, int)
{
    return 0.0f;
}

AEffect* makeEffect (audioMasterCallback host)
{
    if constexpr (kind == 1)
        return nullptr;

    int shellPlugin = -1;

    if constexpr (isShell)
    {
        const auto id = host != nullptr ? host (nullptr, audioMasterCurrentId, 0, 0, nullptr, 0.0f) : 0;

        for (int i = 0; i < numShellPlugins; ++i)
            if (id == shellPlugins[i].id)
                shellPlugin = i;

        if (id != 0 && shellPlugin < 0)
            return nullptr;
    }

    if constexpr (kind == 4)
    {
        static int made = 0;

        if (made++ > 0)
            return nullptr;
    }

    auto* testEffect = new (std::nothrow) TestEffect {};

    if (testEffect == nullptr)
        return nullptr;

    testEffect->shellPlugin = shellPlugin;
    auto* effect = &testEffect->effect;
    effect->magic = kEffectMagic;
    effect->dispatcher = dispatch;
    effect->setParameter = setParameter;
    effect->getParameter = getParameter;
    effect->processReplacing = processReplacing;
    effect->numPrograms = 1;
    effect->numInputs = numInputs;
    effect->numOutputs = numOutputs;
    effect->flags = effFlagsCanReplacing | (isSynth ? effFlagsIsSynth : 0);
    effect->object = testEffect;
    effect->uniqueID = shellPlugin >= 0 ? shellPlugins[shellPlugin].id : CCONST ('K', 't', 'v', '0' + kind);
    effect->version = 1;
    return effect;
}
} // namespace

extern "C" __attribute__ ((visibility ("default"))) AEffect* VSTPluginMain (audioMasterCallback host)
{
    return makeEffect (host);
}
