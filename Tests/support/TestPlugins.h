#pragma once

#include <juce_core/juce_core.h>

#include "KesmoTestPluginReport.h"

#include <dlfcn.h>

/**
    The test plug-ins of Tests/plugins as the host tests see them: their bundles (from the binary
    paths the build passes in) and the record each loaded plug-in library keeps of what it received.
*/
namespace TestPlugins
{
/** The bundle folder of a VST3 binary ("Name.vst3/Contents/x86_64-linux/Name.so"). */
inline juce::File bundleOf (const char* binary)
{
    return juce::File (binary).getParentDirectory().getParentDirectory().getParentDirectory();
}

#ifdef KESMOTESTSYNTH_BINARY
inline juce::File synth()
{
    return bundleOf (KESMOTESTSYNTH_BINARY);
}
inline juce::File monoSynth()
{
    return bundleOf (KESMOTESTMONOSYNTH_BINARY);
}
inline juce::File silentSynth()
{
    return bundleOf (KESMOTESTSILENTSYNTH_BINARY);
}
inline juce::File gain()
{
    return bundleOf (KESMOTESTGAIN_BINARY);
}
inline juce::File midiEffect()
{
    return bundleOf (KESMOTESTMIDIEFFECT_BINARY);
}
/** The instrument whose output holds NaN and infinities in some blocks. */
inline juce::File nanSynth()
{
    return bundleOf (KESMOTESTNANSYNTH_BINARY);
}
#endif

#ifdef KESMOTESTVST2NOENTRY_BINARY
/** The VST 2.x test plug-ins (Tests/plugins/KesmoTestVst2Plugin.cpp): an entry that gives no
    plug-in, an instrument without outputs, an effect taking MIDI, one that only the scan makes, a
    shell of two effects, a sine instrument that takes its rate when opened and records its MIDI, a
    mono effect with a side-chain input that records what its inputs carry, the sine instrument
    with an editor that installs an X error handler ending the process, as GTK 2 does, and the sine
    instrument in a library that cannot be loaded again once unloaded, as one that brings GTK 2. */
inline juce::File vst2NoEntry()
{
    return juce::File (KESMOTESTVST2NOENTRY_BINARY);
}
inline juce::File vst2Mute()
{
    return juce::File (KESMOTESTVST2MUTE_BINARY);
}
inline juce::File vst2MidiEffect()
{
    return juce::File (KESMOTESTVST2MIDIEFFECT_BINARY);
}
inline juce::File vst2Once()
{
    return juce::File (KESMOTESTVST2ONCE_BINARY);
}
inline juce::File vst2Shell()
{
    return juce::File (KESMOTESTVST2SHELL_BINARY);
}
inline juce::File vst2Sine()
{
    return juce::File (KESMOTESTVST2SINE_BINARY);
}
inline juce::File vst2SideChain()
{
    return juce::File (KESMOTESTVST2SIDECHAIN_BINARY);
}
inline juce::File vst2XError()
{
    return juce::File (KESMOTESTVST2XERROR_BINARY);
}
/** A sine instrument whose library can be initialised once per process, as one that brings GTK 2:
    a copy of it loaded after another was unloaded makes no plug-in. Nothing but the host keeps it
    loaded. */
inline juce::File vst2SingleLoad()
{
    return juce::File (KESMOTESTVST2SINGLELOAD_BINARY);
}
#endif

/** ZamDelay's VST3 from Debian's zam-plugins (scripts/setup.sh installs it). */
inline juce::File zamDelay()
{
    return juce::File ("/usr/lib/vst3/ZamDelay.vst3");
}

/** ZamDelay's VST 2.x shared object from the same package. */
inline juce::File zamDelayVst2()
{
    return juce::File ("/usr/lib/vst/ZamDelay-vst.so");
}

/** The shared object of a plug-in: a VST3 bundle's binary, or the VST 2.x shared object itself. */
inline juce::File binaryOf (const juce::File& plugin)
{
    return plugin.isDirectory() ? plugin.getChildFile ("Contents/x86_64-linux")
                                      .getChildFile (plugin.getFileNameWithoutExtension() + ".so")
                                : plugin;
}

/** The plug-in's library is loaded in this process now. The look itself keeps nothing loaded. */
inline bool isLoaded (const juce::File& plugin)
{
    auto* handle = ::dlopen (binaryOf (plugin).getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_NOLOAD);

    if (handle == nullptr)
        return false;

    ::dlclose (handle);
    return true;
}

/** The record of a test plug-in whose library is loaded now, or null: a VST3 bundle or a VST 2.x
    shared object. The host keeps a plug-in's library loaded for the rest of the process (and most
    test plug-ins are linked to stay), so the record outlives the plug-in's unloading; the look
    itself keeps nothing loaded. */
inline KesmoTestPluginReport* report (const juce::File& plugin)
{
    auto* handle = ::dlopen (binaryOf (plugin).getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_NOLOAD);

    if (handle == nullptr)
        return nullptr;

    auto* function = reinterpret_cast<KesmoTestPluginReportFunction> (::dlsym (handle, "kesmo_test_plugin_report"));
    ::dlclose (handle);
    return function != nullptr ? function() : nullptr;
}
} // namespace TestPlugins
