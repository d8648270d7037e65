#pragma once

#include <catch2/catch.hpp>

#include "KesmoTool.h"
#include "RecordingListener.h"
#include "TestHome.h"

#include <cstring>
#include <vector>

/** Processors for the command suites: a first start in the test home with logging on, so that the
    commands' log lines can be read back, and a listener recording every notice. */
namespace CommandTest
{
struct LoggingHome
{
    LoggingHome()
    {
        TestHome::freshDataDirectory();
        juce::StringPairArray values;
        values.set ("logging", "1");
        TestHome::seedSettings (values);
    }
};

struct Processor : private LoggingHome
{
    explicit Processor (bool undoOn = true)
    {
        kesmo.setUndoEnabled (undoOn);
        kesmo.addKesmoListener (&listener);
    }

    ~Processor() { kesmo.removeKesmoListener (&listener); }

    Kesmo kesmo;
    RecordingListener listener;
};

/** The wave editor's invariant: loop points and the slices in use lie in the wave, the loop start
    before its end (both 0 on a zone without frames). */
inline void checkMarkersInWave (const KESMO_ZONE& z)
{
    const int n = z.num_samples;

    if (n == 0)
    {
        CHECK (z.loop_start == 0);
        CHECK (z.loop_end == 0);
    }
    else
    {
        CHECK (z.loop_start >= 0);
        CHECK (z.loop_start < n);
        CHECK (z.loop_start <= z.loop_end);
        CHECK (z.loop_end >= 1);
        CHECK (z.loop_end <= n);
    }

    REQUIRE (z.num_cues >= 0);
    REQUIRE (z.num_cues <= KESMO_ZONE::maxCues);

    for (int i = 0; i < z.num_cues; ++i)
    {
        CHECK (z.cue_pos[i] >= 0);
        CHECK (z.cue_pos[i] <= n);
    }
}

/** Every field of a zone but the wave pointer, and its frames with the guards. */
struct ZoneImage
{
    explicit ZoneImage (const KESMO_ZONE& z)
    {
        std::memcpy (&record, &z, sizeof (KESMO_ZONE));
        record.ppwavedata = nullptr;

        for (int c = 0; c < z.num_channels && z.ppwavedata != nullptr; ++c)
            wave.emplace_back (z.ppwavedata[c], z.ppwavedata[c] + z.num_samples + 2 * KESMO_ZONE::guardSamples);
    }

    bool operator== (const ZoneImage& other) const
    {
        return std::memcmp (&record, &other.record, sizeof (KESMO_ZONE)) == 0 && wave == other.wave;
    }

    bool operator!= (const ZoneImage& other) const { return ! operator== (other); }

    KESMO_ZONE record;
    std::vector<std::vector<float>> wave;
};

/** Records the audio pause depth at every zone notice. */
struct DepthListener : public RecordingListener
{
    explicit DepthListener (Kesmo& k) : kesmo (k) {}
    void pluginZoneChanged (int, int) override { depths.push_back (kesmo.getSuspendDepth()); }
    void pluginZoneMetadataChanged (int, int) override { depths.push_back (kesmo.getSuspendDepth()); }

    Kesmo& kesmo;
    std::vector<int> depths;
};
} // namespace CommandTest
