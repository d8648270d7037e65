// Small VST 2.x plug-ins for the host tests, written against Debian's FST interface: the kinds that
// no Debian package offers, one kind per build (KESMO_TEST_VST2_KIND):
//   1 an entry that hands back no plug-in,
//   2 an instrument without audio outputs,
//   3 an effect that takes MIDI,
//   4 a pass-through effect that can be made once per process: the host's scan makes it, every later
//     making fails (the library is linked to stay loaded, so the count survives the scan's unloading);
//   5 a shell of two pass-through effects, "KesmoTestVst2ShellFirst" and "KesmoTestVst2ShellSecond":
//     the entry makes the shell itself, or the plug-in whose id the host gives as the current one;
//   6 an instrument that asks the host for the rate and block size once, when it is first opened, and
//     plays a sine at the note's pitch from that rate, whatever it is told later (as plug-ins that set
//     themselves up at creation do), recording every MIDI event it receives and the event list it
//     was handed;
//   7 a mono effect with a mono side-chain input: two input pins that it names "In" and "Sidechain"
//     (each a bus of its own to JUCE's hosting), its output the main input, recording the peak of
//     each input;
//   8 the sine instrument of kind 6 with an editor that behaves as GTK 2's does when it starts: the
//     first opening connects to the X display on its own, and every opening installs an X error
//     handler that ends the process (exit status 1) on any error it has not trapped, on any display.
//     Its trap works on its own connection only: kesmo_test_plugin_x_trap provokes a BadWindow there
//     under the trap and returns the error code its handler recorded (0 when none reached it, -1
//     before the first opening);
//   9 the sine instrument of kind 6 in a library that can be initialised once per process, as a
//     library that brings GTK 2 can: its first instance registers the library in the process's
//     environment, which outlives the library, and a copy of the library loaded after another was
//     unloaded finds that registration taken and makes no plug-in (GTK's types stay registered in
//     GLib, and a second gtk_init crashes). This one is not linked to stay loaded.
// The records are read by the tests through the exported function kesmo_test_plugin_report.
#define FST2VST 1
#include <pluginterfaces/fst/fst.h>

#include "KesmoTestPluginReport.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <unistd.h>

#if KESMO_TEST_VST2_KIND == 8
#include <X11/Xlib.h>
#endif

namespace
{
KesmoTestPluginReport report;

constexpr int kind = KESMO_TEST_VST2_KIND;
constexpr bool hasEditor = kind == 8;
constexpr bool isSingleLoad = kind == 9;
constexpr bool isSine = kind == 6 || hasEditor || isSingleLoad;
constexpr bool isSynth = kind == 2 || isSine;
constexpr bool isSideChain = kind == 7;
constexpr bool takesMidi = kind == 3 || isSine;
constexpr int numInputs = isSynth ? 0 : 2;
constexpr int numOutputs = kind == 2 ? 0 : (isSideChain ? 1 : 2);

constexpr bool isShell = kind == 5;

struct ShellPlugin
{
    VstInt32 id;
    const char* name;
};

const ShellPlugin shellPlugins[] = { { CCONST ('K', 't', 's', '1'), "KesmoTestVst2ShellFirst" },
                                     { CCONST ('K', 't', 's', '2'), "KesmoTestVst2ShellSecond" } };
constexpr int numShellPlugins = 2;

/** A note event waiting for the next process call, at its offset into it. */
struct PendingNote
{
    int offset;
    int note;
    int velocity;
};

/** One plug-in made by the entry: for a shell, the shell itself (shellPlugin -1) or one of its plug-ins. */
struct TestEffect
{
    AEffect effect {};
    audioMasterCallback host = nullptr;
    int shellPlugin = -1;
    int nextShellPlugin = 0;

    // The sine instrument: the rate it took when first opened, its note and its pending events.
    bool opened = false;
    double rate = 44100.0;
    double phase = 0.0;
    int note = -1;
    float level = 0.0f;
    static constexpr int maxPending = 64;
    PendingNote pending[maxPending] {};
    int numPending = 0;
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
        case 6:
            return "KesmoTestVst2Sine";
        case 7:
            return "KesmoTestVst2SideChain";
        case 8:
            return "KesmoTestVst2XError";
        case 9:
            return "KesmoTestVst2SingleLoad";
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

VstIntPtr askHost (TestEffect& testEffect, int opcode)
{
    return testEffect.host != nullptr ? testEffect.host (&testEffect.effect, opcode, 0, 0, nullptr, 0.0f) : 0;
}

#if KESMO_TEST_VST2_KIND == 8
/** The editor's own connection to the X server, kept for the rest of the process (as GTK keeps its). */
Display* ownDisplay = nullptr;
bool trapping = false;
int trappedError = 0;

int endOnUntrappedError (Display* display, XErrorEvent* event)
{
    if (trapping && display == ownDisplay)
    {
        trappedError = event->error_code;
        return 0;
    }

    std::fprintf (stderr,
                  "KesmoTestVst2XError: X error %d (request %d) that it did not trap: ending the process\n",
                  (int) event->error_code,
                  (int) event->request_code);
    ::_exit (1);
}

void openEditor()
{
    if (ownDisplay == nullptr)
        ownDisplay = XOpenDisplay (nullptr);

    XSetErrorHandler (endOnUntrappedError);
}

int trapErrorOnOwnDisplay()
{
    if (ownDisplay == nullptr)
        return -1;

    // A window that no longer exists.
    const auto window = XCreateSimpleWindow (ownDisplay, DefaultRootWindow (ownDisplay), 0, 0, 1, 1, 0, 0, 0);
    XDestroyWindow (ownDisplay, window);
    XSync (ownDisplay, False);

    trapping = true;
    trappedError = 0;
    XMapWindow (ownDisplay, window);
    XSync (ownDisplay, False);
    trapping = false;
    return trappedError;
}
#else
void openEditor() {}
#endif

/** Records the events and keeps the notes among them for the next process call. */
void receiveEvents (TestEffect& testEffect, const VstEvents* events)
{
    if (events == nullptr)
        return;

    if (events != report.eventList)
    {
        report.eventListChanges += report.eventList != nullptr ? 1 : 0;
        report.eventList = events;
    }

    for (int i = 0; i < events->numEvents; ++i)
    {
        const auto* event = events->events[i];

        if (event == nullptr)
            continue;

        const bool isMidi = event->type == kVstMidiType;
        const auto* midi = reinterpret_cast<const VstMidiEvent*> (event);
        const unsigned char status = isMidi ? midi->midiData[0] : 0xf0;

        if (report.numEvents < KesmoTestPluginReport::maxEvents)
            report.eventStatus[report.numEvents] = status;

        ++report.numEvents;

        const int type = status & 0xf0;

        if (isMidi && (type == 0x80 || type == 0x90) && testEffect.numPending < TestEffect::maxPending)
        {
            const int velocity = type == 0x90 ? midi->midiData[2] : 0;
            testEffect.pending[testEffect.numPending++] = { event->deltaFrames, midi->midiData[1], velocity };
        }
    }
}

VstIntPtr dispatch (AEffect* effect, int opcode, int index, VstIntPtr, void* ptr, float)
{
    auto& testEffect = testEffectOf (effect);

    switch (opcode)
    {
        case effClose:
            --report.numInstances;
            delete &testEffect;
            return 0;

        case effOpen:
            if (isSine && ! testEffect.opened)
            {
                testEffect.opened = true;
                testEffect.rate = (double) askHost (testEffect, audioMasterGetSampleRate);
                report.openedRate = testEffect.rate;
                report.openedBlockSize = (int) askHost (testEffect, audioMasterGetBlockSize);
            }

            return 0;

        case effGetInputProperties:
        {
            // Mono pins with names and no speaker arrangement: JUCE makes each pin a bus of its own.
            if (! isSideChain || ptr == nullptr || index < 0 || index >= numInputs)
                return 0;

            auto* pin = static_cast<VstPinProperties*> (ptr);
            pin->flags = 0;
            copyText (pin->label, index == 0 ? "In" : "Sidechain", sizeof (pin->label));
            copyText (pin->shortLabel, index == 0 ? "In" : "Side", sizeof (pin->shortLabel));
            return 1;
        }

        case effProcessEvents:
            if (isSine)
                receiveEvents (testEffect, static_cast<const VstEvents*> (ptr));

            return isSine ? 1 : 0;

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

        case effEditGetRect:
        {
            static ERect rect { 0, 0, 120, 200 };

            if (! hasEditor || ptr == nullptr)
                return 0;

            *static_cast<ERect**> (ptr) = &rect;
            return 1;
        }

        case effEditOpen:
            if (hasEditor)
                openEditor();

            return hasEditor ? 1 : 0;

        case effCanDo:
            return takesMidi && ptr != nullptr
                           && std::strcmp (static_cast<const char*> (ptr), "receiveVstMidiEvent") == 0
                       ? 1
                       : 0;

        case effGetVstVersion:
            return 2400;

        default:
            return 0;
    }
}

/** The sine instrument's output from start to end of the call, at its current note. */
void renderSine (TestEffect& testEffect, float** outputs, int start, int end)
{
    const double increment = testEffect.note >= 0 && testEffect.rate > 0.0
                                 ? 440.0 * std::pow (2.0, (testEffect.note - 69) / 12.0) / testEffect.rate
                                 : 0.0;

    for (int i = start; i < end; ++i)
    {
        const float value =
            testEffect.note >= 0 ? testEffect.level * (float) std::sin (6.283185307179586 * testEffect.phase) : 0.0f;
        testEffect.phase += increment;
        testEffect.phase -= std::floor (testEffect.phase);

        for (int c = 0; c < numOutputs; ++c)
            outputs[c][i] = value;
    }
}

void processReplacing (AEffect* effect, float** inputs, float** outputs, int numSamples)
{
    if constexpr (isSideChain)
    {
        for (int c = 0; c < numInputs && c < KesmoTestPluginReport::maxInputChannels; ++c)
            for (int i = 0; i < numSamples; ++i)
                report.inputPeaks[c] = std::fmax (report.inputPeaks[c], std::fabs (inputs[c][i]));
    }

    if constexpr (! isSine)
    {
        for (int c = 0; c < numOutputs; ++c)
            std::memmove (outputs[c], inputs[c], sizeof (float) * (std::size_t) numSamples);

        return;
    }

    auto& testEffect = testEffectOf (effect);
    int position = 0;

    // The host sorts the events of a call by their offsets.
    for (int i = 0; i < testEffect.numPending; ++i)
    {
        const auto& event = testEffect.pending[i];
        const int at = event.offset < 0 ? 0 : (event.offset > numSamples ? numSamples : event.offset);
        renderSine (testEffect, outputs, position, at);
        position = at;

        if (event.velocity > 0)
        {
            testEffect.note = event.note;
            testEffect.level = (float) event.velocity / 127.0f;
        }
        else if (event.note == testEffect.note)
        {
            testEffect.note = -1;
        }
    }

    testEffect.numPending = 0;
    renderSine (testEffect, outputs, position, numSamples);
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

    if constexpr (isSingleLoad)
    {
        // Registered by the first making of this copy of the library, in a place of the process
        // that outlives the library; the pid keeps a child process from inheriting it.
        static bool registered = false;

        if (! registered)
        {
            constexpr const char* registry = "KESMO_TEST_VST2_SINGLE_LOAD";
            char process[32];
            std::snprintf (process, sizeof (process), "%ld", (long) ::getpid());
            const char* taken = std::getenv (registry);

            if (taken != nullptr && std::strcmp (taken, process) == 0)
                return nullptr;

            ::setenv (registry, process, 1);
            registered = true;
        }
    }

    auto* testEffect = new (std::nothrow) TestEffect {};

    if (testEffect == nullptr)
        return nullptr;

    ++report.numInstances;
    testEffect->host = host;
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
    effect->flags = effFlagsCanReplacing | (isSynth ? effFlagsIsSynth : 0) | (hasEditor ? effFlagsHasEditor : 0);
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

extern "C" __attribute__ ((visibility ("default"))) KesmoTestPluginReport* kesmo_test_plugin_report()
{
    return &report;
}

#if KESMO_TEST_VST2_KIND == 8
extern "C" __attribute__ ((visibility ("default"))) int kesmo_test_plugin_x_trap()
{
    return trapErrorOnOwnDisplay();
}
#endif
