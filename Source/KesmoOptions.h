#pragma once

#include <cmath>

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

#include <algorithm>
#include <atomic>
#include <cstdint>

/**
    Keys, defaults and value rules of the processor's options in Settings.xml. The option values
    themselves are members of Kesmo (getters and setters there); this is what the reader, the setters
    and the tests share.
*/
namespace KesmoOptions
{
/** The value stored under "version" on every start: release 2.7.0. */
constexpr int settingsVersion = 0x20700;

/** Automatic save delay of the properties file after a change, in milliseconds. */
constexpr int millisecondsBeforeSaving = 5000;

/** The largest Settings.xml read; a larger one is set aside as damaged (real ones hold a few
    kilobytes). */
constexpr juce::int64 maxSettingsBytes = 8 * 1024 * 1024;

/** Entries kept in each file list. */
constexpr int maxFileListEntries = 10;

constexpr int numMacroControllers = 8;

/** Default MIDI controller of macro `index` (0..7): 102..109. */
constexpr int defaultMacroController (int index) noexcept
{
    return 102 + index;
}

/** Key of macro `index` (0..7): "Macro1MIDICC" .. "Macro8MIDICC". */
const juce::String& macroControllerKey (int index);

/** The file lists in their order of reading and writing. */
const juce::StringArray& fileListKeys();

constexpr float minGuiScale = 0.6f;
constexpr float maxGuiScale = 2.0f;

/** Scale factors outside 0.6..2.0 are brought to the nearer end; NaN gives the default 1.0. */
inline float clampGuiScale (float scale) noexcept
{
    // NaN passes every comparison of a clamp, so it is caught first.
    return std::isnan (scale) ? 1.0f : juce::jlimit (minGuiScale, maxGuiScale, scale);
}

/** Interpolation modes outside 0..2 ("Normal", "High", "Extreme") become 0. */
inline int normaliseInterpolationMode (int mode) noexcept
{
    return mode >= 0 && mode <= 2 ? mode : 0;
}

/** The smallest power of two not below the request, limited to 1..4: 1 or less gives 1, 2 gives 2,
    3 or more gives 4. */
inline int normaliseOversamplingFactor (int requested) noexcept
{
    if (requested <= 1)
        return 1;

    return requested == 2 ? 2 : 4;
}
} // namespace KesmoOptions

/** The processor's settings file. It counts its changes, process-wide, so that the audio callback can
    re-read the values it caches (the macro controller numbers) only after one of them may have
    changed, instead of looking them up by name in every block. */
class KesmoSettingsFile : public juce::PropertiesFile
{
public:
    KesmoSettingsFile (const juce::File& file, const Options& options) : juce::PropertiesFile (file, options)
    {
        changes.fetch_add (1);
    }

    /** Grows with every change of any settings file, and with each new one; never 0. */
    static uint32_t getChangeCount() noexcept { return changes.load(); }

    void propertyChanged() override
    {
        changes.fetch_add (1);
        juce::PropertiesFile::propertyChanged();
    }

private:
    static inline std::atomic<uint32_t> changes { 1 };
};
