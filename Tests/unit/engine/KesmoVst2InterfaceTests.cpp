// The records of the VST 2.x interface as JUCE's hosting code sees them (Source/KesmoVst2Interface.h,
// read inside a namespace as JUCE reads it), checked against what Debian's plug-ins write into them:
// each plug-in is asked directly, as JUCE asks it, with a record followed by guard bytes.

#include <catch2/catch.hpp>

#include <juce_core/juce_core.h>

#include <cstring>
#include <dlfcn.h>
#include <vector>

namespace Vst2
{
#include "KesmoVst2Interface.h"
}

namespace
{
Vst2::VstIntPtr answerHost (Vst2::AEffect*, int opcode, int, Vst2::VstIntPtr, void*, float)
{
    return opcode == Vst2::audioMasterVersion ? 2400 : 0;
}

/** The number of bytes the plug-in wrote into a buffer of `size` bytes laid out for it. */
template <typename Call>
size_t bytesWritten (size_t size, Call&& call)
{
    std::vector<unsigned char> buffer (size, 0x55);
    call (buffer.data());
    size_t last = 0;

    for (size_t i = 0; i < size; ++i)
        if (buffer[i] != 0x55)
            last = i + 1;

    return last;
}
} // namespace

TEST_CASE ("The VST 2.x records hold what plug-ins write into them", "[host][vst2]")
{
    // JUCE sizes an arrangement as the record plus the speakers beyond the eighth.
    STATIC_REQUIRE (sizeof (Vst2::VstSpeakerArrangement) >= 2 * sizeof (int) + 8 * sizeof (Vst2::VstSpeakerProperties));

    // Every VST 2.x plug-in of the test packages that describes its pins: the JUCE-built ones.
    const auto files = juce::File ("/usr/lib/vst/iem.at").findChildFiles (juce::File::findFiles, false, "*.so");
    REQUIRE (files.size() >= 10);
    const size_t record = sizeof (Vst2::VstPinProperties);

    for (const auto& file : files)
    {
        CAPTURE (file.getFileName());
        auto* handle = ::dlopen (file.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL);
        REQUIRE (handle != nullptr);
        auto entry =
            reinterpret_cast<Vst2::AEffect* (*) (Vst2::audioMasterCallback)> (::dlsym (handle, "VSTPluginMain"));
        REQUIRE (entry != nullptr);
        auto* effect = entry (answerHost);
        REQUIRE (effect != nullptr);
        effect->dispatcher (effect, Vst2::effOpen, 0, 0, nullptr, 0.0f);

        for (int opcode : { Vst2::effGetInputProperties, Vst2::effGetOutputProperties })
        {
            const auto written =
                bytesWritten (record + 64, [&] (void* pin) { effect->dispatcher (effect, opcode, 0, 0, pin, 0.0f); });
            CHECK (written > 0);
            CHECK (written <= record);
        }

        effect->dispatcher (effect, Vst2::effClose, 0, 0, nullptr, 0.0f);
        ::dlclose (handle);
    }
}
