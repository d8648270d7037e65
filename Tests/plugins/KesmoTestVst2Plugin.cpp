// Small VST 2.x plug-ins for the host tests, written against Debian's FST interface: the kinds that
// no Debian package offers, one kind per build (KESMO_TEST_VST2_KIND):
//   1 an entry that hands back no plug-in,
//   2 an instrument without audio outputs,
//   3 an effect that takes MIDI,
//   4 a pass-through effect that can be made once per process: the host's scan makes it, every later
//     making fails (the library is linked to stay loaded, so the count survives the scan's unloading).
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

const char* nameOfKind()
{
    switch (kind)
    {
        case 2:
            return "KesmoTestVst2Mute";
        case 3:
            return "KesmoTestVst2MidiEffect";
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
    switch (opcode)
    {
        case effClose:
            delete effect;
            return 0;

        case effGetEffectName:
        case effGetProductString:
            copyText (ptr, nameOfKind(), 32);
            return 1;

        case effGetVendorString:
            copyText (ptr, "OrvaneTests", 32);
            return 1;

        case effGetProgramName:
        case effGetProgramNameIndexed:
            copyText (ptr, "Default", 24);
            return 1;

        case effGetPlugCategory:
            return isSynth ? kPlugCategSynth : kPlugCategEffect;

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

AEffect* makeEffect()
{
    if constexpr (kind == 1)
        return nullptr;

    if constexpr (kind == 4)
    {
        static int made = 0;

        if (made++ > 0)
            return nullptr;
    }

    auto* effect = new (std::nothrow) AEffect {};

    if (effect == nullptr)
        return nullptr;

    effect->magic = kEffectMagic;
    effect->dispatcher = dispatch;
    effect->setParameter = setParameter;
    effect->getParameter = getParameter;
    effect->processReplacing = processReplacing;
    effect->numPrograms = 1;
    effect->numInputs = numInputs;
    effect->numOutputs = numOutputs;
    effect->flags = effFlagsCanReplacing | (isSynth ? effFlagsIsSynth : 0);
    effect->object = effect;
    effect->uniqueID = CCONST ('K', 't', 'v', '0' + kind);
    effect->version = 1;
    return effect;
}
} // namespace

extern "C" __attribute__ ((visibility ("default"))) AEffect* VSTPluginMain (audioMasterCallback)
{
    return makeEffect();
}
