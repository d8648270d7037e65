/*
 * Checks that slicing a sample by its onsets sets one cue per audible event. A generated wave with
 * known event frames is copied into zone 0 of program 0, the slicing action runs on it, and the
 * zone's cues are compared in order with those frames. Further cases run the action directly on
 * short, silent, empty and absent material, and compare the settings derived from a sensitivity.
 * Undo is checked against the values set just before the action.
 */
#include <catch2/catch.hpp>

#include "CommandTestSupport.h"
#include "KesmoSampleEdit.h"

#include <algorithm>
#include <cmath>
#include <tuple>
#include <memory>
#include <vector>

namespace
{
/** A stereo wave of exact zeros with clicks (decaying noise) and tone bursts at known frames. */
struct EventWave
{
    std::vector<int> events;
    std::vector<std::vector<float>> channels;
};

// Clicks are written before tones and both assign rather than add, so a tone overwrites a click it
// overlaps. Starts must not be negative, as the loops guard just the end of the wave.
EventWave makeEventWave (int frames, const std::vector<int>& clicks, const std::vector<int>& tones)
{
    EventWave w;
    w.channels.assign (2, std::vector<float> ((size_t) frames, 0.0f));
    juce::Random random (7);

    for (auto start : clicks)
    {
        for (int i = 0; i < 400 && start + i < frames; ++i)
        {
            // The noise starts at up to 0.8, is down to about 0.29 after 60 frames and to about
            // 0.001 at frame 399, where it stops.
            const float v = 0.8f * std::exp (-(float) i / 60.0f) * (random.nextFloat() * 2.0f - 1.0f);
            w.channels[0][(size_t) (start + i)] = v;
            w.channels[1][(size_t) (start + i)] = -0.5f * v;
        }

        w.events.push_back (start);
    }

    for (auto start : tones)
    {
        for (int i = 0; i < 8000 && start + i < frames; ++i)
        {
            // Rises from 0 to 1 over ten frames as the attack and falls from frame 7200 on, over
            // 800 frames, so the end is no second sharp edge.
            const float envelope = std::min ({ 1.0f, (float) i / 10.0f, (float) (8000 - i) / 800.0f });
            const float v =
                0.5f * envelope * std::sin (2.0f * juce::MathConstants<float>::pi * 440.0f * (float) i / 44100.0f);
            w.channels[0][(size_t) (start + i)] = v;
            w.channels[1][(size_t) (start + i)] = v;
        }

        w.events.push_back (start);
    }

    // Clicks and tones were appended in two groups; slices are paired with events by index, so the
    // events must ascend.
    std::sort (w.events.begin(), w.events.end());
    return w;
}

struct OnsetFixture : public CommandTest::Processor
{
    OnsetFixture() { kesmo.programs[0].add_zone(); }

    KESMO_ZONE& zone() { return kesmo.programs[0].pzones[0]; }

    void setWave (const std::vector<std::vector<float>>& channels)
    {
        auto& z = zone();
        z.alloc_wave ((int) channels.size(), (int) channels[0].size(), true);
        z.sample_rate = 44100;
        z.loop_end = z.num_samples;

        // Frame 0 of a channel sits guardSamples after the start of its buffer.
        for (size_t c = 0; c < channels.size(); ++c)
            std::copy (channels[c].begin(), channels[c].end(), z.ppwavedata[c] + KESMO_ZONE::guardSamples);
    }

    std::vector<int> slices() { return { zone().cue_pos, zone().cue_pos + zone().num_cues }; }
};

/** Each event has exactly one slice within 512 frames of it, and no slice lies elsewhere. */
void checkOneSlicePerEvent (const std::vector<int>& slices, const std::vector<int>& events)
{
    INFO ("slices " << Catch::Detail::stringify (slices) << ", events " << Catch::Detail::stringify (events));
    // A different count stops the test here, because the loop below indexes the slices by the
    // number of events.
    REQUIRE (slices.size() == events.size());

    for (size_t i = 0; i < events.size(); ++i)
        CHECK (std::abs (slices[i] - events[i]) <= 512);
}
} // namespace

TEST_CASE ("Onset slicing puts one slice on every attack", "[commands][sampleedit][onset]")
{
    const auto sensitivity = GENERATE (0.0, 1.0);
    INFO ("sensitivity " << sensitivity);

    OnsetFixture f;
    const auto wave = makeEventWave (150000, { 10100, 70300 }, { 40250, 100000 });
    f.setWave (wave.channels);

    // Slices already there are replaced, and come back on undo.
    f.zone().num_cues = 3;
    f.zone().cue_pos[0] = 5;
    f.zone().cue_pos[1] = 6;
    f.zone().cue_pos[2] = 7;
    f.zone().midi_keycents = 100;

    CommandTest::DepthListener depth (f.kesmo);
    f.kesmo.addKesmoListener (&depth);
    f.kesmo.performAction (ActionSliceOnset::forSensitivity (&f.kesmo, 0, 0, sensitivity), "slice sample onset");
    checkOneSlicePerEvent (f.slices(), wave.events);
    CHECK (f.zone().midi_keycents == 0);
    // Read before the undo, so the one entry stems from the perform alone.
    CHECK (depth.depths == std::vector<int> { 1 });

    CHECK (f.kesmo.canUndo());
    f.kesmo.undo();
    CHECK (f.slices() == std::vector<int> { 5, 6, 7 });
    CHECK (f.zone().midi_keycents == 100);
    // The listener is a local that is destroyed before the fixture, so it has to be unregistered
    // first.
    f.kesmo.removeKesmoListener (&depth);
}

TEST_CASE ("Onset slicing of short, silent and empty waves", "[commands][sampleedit][onset]")
{
    OnsetFixture f;

    SECTION ("a wave shorter than one block")
    {
        const auto wave = makeEventWave (400, { 100 }, {});
        f.setWave (wave.channels);
        ActionSliceOnset onset (&f.kesmo, 0, 0, 512, 0.16f, 1.0f, 0.2f, 0.06f);
        CHECK (onset.perform());
        CommandTest::checkMarkersInWave (f.zone());
        checkOneSlicePerEvent (f.slices(), wave.events);
    }

    SECTION ("silence and no samples give no slices, key cents 0 becomes 100")
    {
        const auto frames = GENERATE (0, 3000);

        if (frames > 0)
            f.setWave ({ std::vector<float> ((size_t) frames, 0.0f) });

        f.zone().num_cues = 2;
        f.zone().midi_keycents = 0;
        std::unique_ptr<ActionSliceOnset> onset (ActionSliceOnset::forSensitivity (&f.kesmo, 0, 0, 1.0));
        CHECK (onset->perform());
        CHECK (f.slices().empty());
        // Where slices were found, the key cents went from 100 to 0; with none they go from 0 to
        // 100.
        CHECK (f.zone().midi_keycents == 100);
        CHECK (onset->undo());
        CHECK (f.zone().num_cues == 2);
    }

    SECTION ("a missing zone")
    {
        // Zone index 4 does not exist, as the fixture adds a single zone.
        CHECK_FALSE (
            std::unique_ptr<ActionSliceOnset> (ActionSliceOnset::forSensitivity (&f.kesmo, 0, 4, 0.5))->perform());
    }
}

TEST_CASE ("Onset settings follow the sensitivity", "[commands][sampleedit][onset]")
{
    OnsetFixture f;

    // From sensitivity 0 to 1 the threshold drops from 0.8 to 0.2 and the gap halves, while the
    // relax time rises; block size and median time stay put.
    for (auto [s, relax, threshold, gap] : { std::tuple<double, float, float, float> { 0.0, 0.4f, 0.8f, 0.12f },
                                             std::tuple<double, float, float, float> { 1.0, 1.0f, 0.2f, 0.06f } })
    {
        std::unique_ptr<ActionSliceOnset> a (ActionSliceOnset::forSensitivity (&f.kesmo, 0, 0, s));
        CHECK (a->blockSize == 512);
        CHECK (a->medianTime == 0.16f);
        CHECK (a->relaxTime == Approx (relax));
        CHECK (a->threshold == Approx (threshold));
        CHECK (a->minimumGap == Approx (gap));
    }
}
