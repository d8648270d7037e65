// Sampling the hosted test instrument into zones: the grid, the lengths and loops, the channel modes,
// the levels, replace and append, cancelling, and the estimate the sampling dialog shows. The render
// runs on a worker while this (message) thread dispatches, as under the progress window.

#include <catch2/catch.hpp>

#include "KesmoPrograms.h"
#include "KesmoUtils.h"
#include "TestHome.h"
#include "TestPlugins.h"
#include "TestRender.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

namespace
{
// Fixture passes these settings to its engine because several tests below look for lines in the
// log.
juce::StringPairArray withLogging()
{
    juce::StringPairArray settings;
    settings.set ("logging", "1");
    return settings;
}

/** Records the progress; asks the render to stop once the progress reaches stopAt. */
struct TestDirector : public KesmoHostSamplingProgressDirector
{
    // Remembers whether a report was lower than the one before. An equal value is allowed, and
    // since last starts at -1 a first report of 0 does not count as a decrease.
    void setSamplingProgress (double progress) override
    {
        if (progress < last)
            decreased = true;

        last = progress;
        ++reports;
    }

    // The running call is counted before it is compared, so stopAfterChecks = 0 stops at the first
    // question and 3 at the fourth. The cancel test relies on this when it expects exitChecks to
    // end at stopAfterChecks + 1.
    bool shouldExit() override
    {
        ++exitChecks;
        return last >= stopAt || exitChecks > stopAfterChecks;
    }

    // A finished render reports 1.0, so a stopAt of 2.0 is out of reach and a director with its
    // defaults lets the render run to the end. The fields are plain because the tests read them
    // after the worker has been joined.
    double last = -1.0, stopAt = 2.0;
    int reports = 0, exitChecks = 0, stopAfterChecks = std::numeric_limits<int>::max();
    bool decreased = false;
};

/** Renders on a worker while this thread dispatches messages (the plug-ins are prepared there). */
KesmoHost::SamplingOutcome
renderOnWorker (Kesmo& k, const KesmoHostOptions& options, KesmoHostSamplingProgressDirector& director)
{
    // Signals the waiting loop. The outcome itself is a plain variable: the worker writes it
    // before it sets done, and it is read after the join.
    std::atomic<bool> done { false };
    auto outcome = KesmoHost::SamplingOutcome::stopped;
    std::thread worker (
        [&]
        {
            outcome = k.getHost().generatePresetInternal (&director, options);
            done = true;
        });

    // The worker hands the preparation of the plug-ins to this thread, so waiting in join() alone
    // would leave it without an answer. Dispatching in short slices also lets the loop notice done
    // soon after the worker ends.
    while (! done)
        TestHome::runMessageLoop (2);

    worker.join();
    return outcome;
}

/** One cell (keys 60..71, velocities 0..63: root 65, note-on velocity 63), no snap, no scaling. */
KesmoHostOptions oneCell()
{
    // The remaining fields keep their defaults, among them the key step of 12 and the lowest
    // velocity 0. The root lies (12 - 1) / 2 = 5 keys above the low key, hence 65, and the level
    // of the left channel is 63 / 127 = 0.496. Without the snap the loop points depend on the
    // lengths alone, so the tests can name them exactly.
    KesmoHostOptions o;
    o.noteMin = 60;
    o.noteMax = 71;
    o.velocityMax = 63;
    o.snapLoopToZero = false;
    return o;
}

// Distance in hundredths of a semitone, positive when the measured pitch is higher. One cent at
// 440 Hz is about 0.25 Hz.
double cents (double measured, double expected)
{
    return 1200.0 * std::log2 (measured / expected);
}

// The wave data begins with guard samples ahead of the first audio frame. Skipping them makes
// index 0 the frame that num_samples, loop_start and loop_end count from.
const float* frames (const KESMO_ZONE& zone, int channel)
{
    return zone.ppwavedata[channel] + KESMO_ZONE::guardSamples;
}

// Peak over the audio frames alone; the guard samples at both ends are left out.
float zonePeak (const KESMO_ZONE& zone, int channel)
{
    return TestRender::peak (frames (zone, channel), 0, zone.num_samples);
}

// Members are built in the order they are declared: the engine first, then k, which refers to the
// processor inside it. The constructor body runs after both, so the plug-in is loaded into a
// processor that is already set up.
struct Fixture
{
    explicit Fixture (const juce::File& plugin = TestPlugins::synth())
    {
        REQUIRE (k.hostLoadPluginFromFile (plugin, true).wasOk());
    }

    // The program a render writes to, as long as the processor's current program is still 0.
    KESMO_PROGRAM& target() { return *k.getProgramObject (0); }

    // Renders with a director that does not stop, for tests that have no interest in the progress.
    KesmoHost::SamplingOutcome render (const KesmoHostOptions& options)
    {
        TestDirector director;
        return renderOnWorker (k, options, director);
    }

    TestRender::Engine engine { 44100.0, 512, 1, 0, withLogging() };
    Kesmo& k = engine.processor();
};
} // namespace

// Keys 0 to 119 in steps of 12 give ten windows, the last one 108..119 with root 113. One second
// is 44100 frames, cut down to whole blocks of 512: 86 * 512 = 44032. The loop ends 4 frames
// before the end, at 44028, and starts halfway to it, at 22014.
TEST_CASE ("Default options sample ten key windows at full velocity, looped, each at its root's pitch",
           "[host][vst3][sampling]")
{
    Fixture f;
    auto o = KesmoHostOptions();
    o.snapLoopToZero = false;

    bool valid = false;
    // 10 zones * 44032 frames * 2 channels * 4 bytes are 3522560 bytes, which is 3.36 when divided
    // by 1024 * 1024 and is shown as 3.4.
    CHECK (f.k.getHost().getEstimatedMemoryString (o, valid) == "Sampling operation will take 3.4MB for 10 samples");
    CHECK (valid);

    // The position before the render, so that logSince returns the lines of this render and not
    // those of the load.
    const auto logStart = TestHome::logSize();
    TestDirector director;
    REQUIRE (renderOnWorker (f.k, o, director) == KesmoHost::SamplingOutcome::rendered);
    const auto log = TestHome::logSince (logStart);

    CHECK (director.last == 1.0);
    CHECK_FALSE (director.decreased);
    CHECK (log.contains ("Kesmo 2> Host: Freezing plugin..."));
    CHECK (log.contains ("Kesmo 2> Host: Freeze setup 44100 sample rate..."));
    CHECK (log.contains ("Kesmo 2> Host: Freeze setup 512 block size..."));
    CHECK (log.contains ("Kesmo 2> Host: Freezing program 1 - Full..."));
    CHECK (log.contains ("Kesmo 2> Host: Freezing zone 0 (C0 / B0 - 0 to 127 velocity)..."));
    CHECK (log.contains ("Kesmo 2> Host: Freezing plugin done..."));

    auto& program = f.target();
    CHECK (juce::String (program.name) == "Full");
    // Ends the test on a wrong count, because the loop below asks for zones 0 to 9 by index.
    REQUIRE (program.get_num_zones() == 10);

    for (int z = 0; z < 10; ++z)
    {
        CAPTURE (z);
        const auto& zone = *program.get_zone (z);
        CHECK (zone.lo_input_range.midi_key == 12 * z);
        CHECK (zone.hi_input_range.midi_key == 12 * z + 11);
        CHECK (zone.lo_input_range.midi_vel == 0);
        CHECK (zone.hi_input_range.midi_vel == 127);
        CHECK (zone.midi_root_key == 12 * z + 5);
        CHECK (zone.num_channels == 2);
        CHECK (zone.num_samples == 44032);
        // This is the mode the render sets for a crossfade loop; without one the zone keeps its
        // own default, as the test of the lengths shows.
        CHECK (zone.loop_mode == 5);
        CHECK (zone.loop_start == 22014);
        CHECK (zone.loop_end == 44028);
        CHECK (juce::String (zone.name) == "Full " + juce::String (z));
        CHECK (juce::String (zone.path).isEmpty());

        // The test instrument plays a sine at the note's pitch, its right channel at half level.
        const double expected = 440.0 * std::pow (2.0, (zone.midi_root_key - 69) / 12.0);
        // The lowest root, key 5, sounds at about 10.9 Hz, which is fewer than eleven periods in
        // the zone. The measurement therefore takes the whole zone.
        CHECK (std::abs (cents (TestRender::frequency (frames (zone, 0), 44032, 44100.0), expected)) < 1.0);
        CHECK (zonePeak (zone, 0) == Approx (1.0f).margin (0.002));
        CHECK (zonePeak (zone, 1) == Approx (0.5f).margin (0.002));
    }
}

TEST_CASE ("Velocity layers, the top key window and the note-on velocity", "[host][vst3][sampling]")
{
    struct Case
    {
        int noteMin, noteMax, noteInterval, velocityIntervals;
        // The zones are expected in this order, the lower keys and the softer layers first.
        std::vector<std::array<int, 5>> cells; // low key, high key, low velocity, high velocity, root
    };

    // A layer is 128 / velocityIntervals wide, rounded down. Four give 32 each; six give 21 each,
    // which reaches 125, and the rest from 126 to 127 becomes a seventh layer. Cells start
    // strictly below noteMax: from 95 in steps of 12 they start at 95 and 107 but not at 119, and
    // the last one is stretched to noteMax. Its root is still counted from its low key, 107 + 5 =
    // 112.
    const Case cases[] = {
        { 60,
          71,
          12,
          4,
          { { 60, 71, 0, 31, 65 }, { 60, 71, 32, 63, 65 }, { 60, 71, 64, 95, 65 }, { 60, 71, 96, 127, 65 } } },
        { 60,
          71,
          12,
          6,
          { { 60, 71, 0, 20, 65 },
            { 60, 71, 21, 41, 65 },
            { 60, 71, 42, 62, 65 },
            { 60, 71, 63, 83, 65 },
            { 60, 71, 84, 104, 65 },
            { 60, 71, 105, 125, 65 },
            { 60, 71, 126, 127, 65 } } },
        // Step 1: key 119 gets no cell of its own, but the top cell reaches it.
        { 116, 119, 1, 1, { { 116, 116, 0, 127, 116 }, { 117, 117, 0, 127, 117 }, { 118, 119, 0, 127, 118 } } },
        // From 11 in steps of 12 the last window reaches 119; its root stays.
        { 95, 119, 12, 1, { { 95, 106, 0, 127, 100 }, { 107, 119, 0, 127, 112 } } },
    };

    Fixture f;

    // One fixture serves every case, since each render replaces the zones of the one before it.
    for (const auto& c : cases)
    {
        CAPTURE (c.noteMin, c.noteMax, c.noteInterval, c.velocityIntervals);
        auto o = oneCell();
        o.noteMin = c.noteMin;
        o.noteMax = c.noteMax;
        o.noteInterval = c.noteInterval;
        o.velocityIntervals = c.velocityIntervals;
        o.velocityMax = 127;
        // 0.05 s are 2205 frames, cut to four blocks or 2048 frames. That is enough to reach the
        // peak of the sine and keeps the run short.
        o.duration = 0.05;
        REQUIRE (f.render (o) == KesmoHost::SamplingOutcome::rendered);

        auto& program = f.target();
        // The loop below runs over the zones and reads cells at the same index, so a differing
        // count has to end the test here.
        REQUIRE (program.get_num_zones() == (int) c.cells.size());

        for (int z = 0; z < program.get_num_zones(); ++z)
        {
            CAPTURE (z);
            const auto& zone = *program.get_zone (z);
            const auto& cell = c.cells[(size_t) z];
            CHECK (zone.lo_input_range.midi_key == cell[0]);
            CHECK (zone.hi_input_range.midi_key == cell[1]);
            CHECK (zone.lo_input_range.midi_vel == cell[2]);
            CHECK (zone.hi_input_range.midi_vel == cell[3]);
            CHECK (zone.midi_root_key == cell[4]);

            // The note-on velocity is the layer's top: the level is highVel / 127.
            CHECK (zonePeak (zone, 0) == Approx (juce::jmin (1.0f, cell[3] / 127.0f)).margin (0.002));
        }
    }
}

TEST_CASE ("Lengths and loops: loop length, tail, oversampling", "[host][vst3][sampling]")
{
    struct Case
    {
        double loopLength;
        bool crossfadeLoop, oversample;
        // A loopMode of 0 in the table stands for whatever mode a new zone has; the check below
        // puts that default in its place.
        int frames, loopStart, loopEnd, loopMode;
    };

    // The loop ends at frames - 4 and starts at that end times (1 - loopLength / 100), held
    // between frame 100 and 100 frames before the end. For 44028 this gives 22014 at 50 %, 100 at
    // 100 % and at 150 %, and 43928 at 0 %. Without the crossfade loop the tail is added: two
    // seconds are 172 blocks or 88064 frames, so the end is 88060 and the start 44030.
    // Oversampling changes none of these numbers.
    const Case cases[] = {
        { 50.0, true, false, 44032, 22014, 44028, 5 },  { 100.0, true, false, 44032, 100, 44028, 5 },
        { 0.0, true, false, 44032, 43928, 44028, 5 },   { 150.0, true, false, 44032, 100, 44028, 5 },
        { 50.0, false, false, 88064, 44030, 88060, 0 }, { 50.0, true, true, 44032, 22014, 44028, 5 },
    };

    Fixture f;
    const int defaultLoopMode = KESMO_ZONE().loop_mode;

    for (const auto& c : cases)
    {
        CAPTURE (c.loopLength, c.crossfadeLoop, c.oversample);
        auto o = oneCell();
        o.loopLength = c.loopLength;
        o.crossfadeLoop = c.crossfadeLoop;
        o.oversample = c.oversample;
        REQUIRE (f.render (o) == KesmoHost::SamplingOutcome::rendered);

        const auto& zone = *f.target().get_zone (0);
        CHECK (zone.num_samples == c.frames);
        CHECK (zone.loop_start == c.loopStart);
        CHECK (zone.loop_end == c.loopEnd);
        CHECK (zone.loop_mode == (c.loopMode == 0 ? defaultLoopMode : c.loopMode));

        // Key 65 is 349.2 Hz. The pitch is read at 44100 Hz in the oversampled case too, so frames
        // stored at any other rate would show up here as a wrong pitch.
        const double expected = 440.0 * std::pow (2.0, (65 - 69) / 12.0);
        // (After the onset: the decimator rings briefly around zero as the note starts.)
        CHECK (std::abs (cents (TestRender::frequency (frames (zone, 0) + 1024, 39000, 44100.0), expected)) < 1.0);

        // The note sounds for one second, then (without the crossfade loop) the tail is silent.
        const float level = 63.0f / 127.0f;
        // Frames 40000 to 43999 lie inside the sounding second in every case, whether or not a
        // tail follows.
        CHECK (TestRender::peak (frames (zone, 0), 40000, 4000) == Approx (level).margin (0.01));

        if (! c.crossfadeLoop)
        {
            CHECK (TestRender::peak (frames (zone, 0), 44032, 44032) == 0.0f);
            // The last block before the tail still sounds. Together with the silence from 44032
            // on, this places the note's release at that frame and not a block earlier.
            CHECK (TestRender::peak (frames (zone, 0), 43520, 512) > 0.1f);
        }
    }
}

TEST_CASE ("Channel modes pick the outputs, a single output stands in for the right one", "[host][vst3][sampling]")
{
    struct Case
    {
        bool monoSynth;
        int channelMode, channels;
        float left, right;
    };

    const float level = 63.0f / 127.0f;
    // Mode 0 follows the plug-in's own channel count. Mode 1 mixes to one channel by averaging, so
    // 1.0 and 0.5 become 0.75 of the level. Modes 2 and 3 take the left or the right output, and
    // mode 4 gives two channels in every case. The unlisted 9 behaves like 0. With a single output
    // there is nothing to average, so mode 1 keeps the full level, while mode 3 takes that output
    // and mode 4 stores it twice.
    const Case cases[] = {
        { false, 0, 2, level, level * 0.5f }, { false, 1, 1, level * 0.75f, 0.0f },
        { false, 2, 1, level, 0.0f },         { false, 3, 1, level * 0.5f, 0.0f },
        { false, 4, 2, level, level * 0.5f }, { false, 9, 2, level, level * 0.5f },
        { true, 0, 1, level, 0.0f },          { true, 1, 1, level, 0.0f },
        { true, 3, 1, level, 0.0f },          { true, 4, 2, level, level },
    };

    for (const auto& c : cases)
    {
        CAPTURE (c.monoSynth, c.channelMode);
        // A new engine for each case, so that a load starts with empty slots and the zone checked
        // comes from this render.
        TestRender::Engine engine;
        auto& k = engine.processor();
        REQUIRE (
            k.hostLoadPluginFromFile (c.monoSynth ? TestPlugins::monoSynth() : TestPlugins::synth(), true).wasOk());

        auto o = oneCell();
        o.channelMode = c.channelMode;
        TestDirector director;
        REQUIRE (renderOnWorker (k, o, director) == KesmoHost::SamplingOutcome::rendered);

        const auto& zone = *k.getProgramObject (0)->get_zone (0);
        // Zone channel 1 is read below when two are expected, so the count has to be right before
        // going on.
        REQUIRE (zone.num_channels == c.channels);
        CHECK (zonePeak (zone, 0) == Approx (c.left).margin (0.002));

        // The right level of a single-channel case is a filler in the table and is not compared.
        if (c.channels > 1)
            CHECK (zonePeak (zone, 1) == Approx (c.right).margin (0.002));
    }
}

TEST_CASE ("Normalisation modes set the peak, snapped loop points are rising zero crossings", "[host][vst3][sampling]")
{
    Fixture f;
    const float level = 63.0f / 127.0f;
    // 0.707946 is -3 dB, or 10 to the power of -3 / 20. Mode 0 and the unlisted 7 leave the level
    // as it was rendered, 63 / 127.
    const std::pair<int, float> modes[] = { { 0, level }, { 1, 1.0f },  { 2, 0.707946f },
                                            { 3, 0.5f },  { 4, 0.25f }, { 7, level } };

    for (auto [mode, expected] : modes)
    {
        CAPTURE (mode);
        auto o = oneCell();
        o.normalizeMode = mode;
        o.snapLoopToZero = true;
        REQUIRE (f.render (o) == KesmoHost::SamplingOutcome::rendered);

        const auto& zone = *f.target().get_zone (0);
        CHECK (zonePeak (zone, 0) == Approx (expected).margin (0.002));
        // Both channels get one gain, taken from the louder one. Raising the left from 0.496 to
        // 1.0 raises the right from 0.248 to 0.5, so the balance between them stays.
        CHECK (zonePeak (zone, 1) == Approx (expected * 0.5f).margin (0.002));

        const float* d = frames (zone, 0);
        // Snapping moves the points inwards: the start may land later than 22014 and the end
        // earlier than 44028, but neither leaves the loop it began with.
        CHECK (zone.loop_start >= 22014);
        CHECK (zone.loop_end <= 44028);
        CHECK (zone.loop_end - zone.loop_start > 15);
        // The crossing lies just after the start frame: that frame is at or below zero and the
        // next at or above it. The second pair of parentheses makes the condition one value, since
        // CHECK cannot take a bare && apart.
        CHECK ((d[zone.loop_start] <= 0.0f && d[zone.loop_start + 1] >= 0.0f));
        // At the end the crossing lies just before the point: loop_end is the frame at or above
        // zero. The jump back therefore joins two places where the wave rises through zero.
        CHECK ((d[zone.loop_end - 1] <= 0.0f && d[zone.loop_end] >= 0.0f));
    }
}

TEST_CASE ("NaN and infinities a plug-in renders become 0 in its zones before the level is set, logged as import "
           "logs them",
           "[host][vst3][sampling]")
{
    Fixture f (TestPlugins::nanSynth());
    auto* report = TestPlugins::report (TestPlugins::nanSynth());
    REQUIRE (report != nullptr);

    // Two key windows, stereo, normalised to 0 dB.
    auto o = oneCell();
    // Keys 60 to 83 give the windows 60..71 and 72..83, so the log has to carry one line for each
    // of two zones.
    o.noteMax = 83;
    // Normalising divides by the peak. An infinity still in the data would make the gain 0 and
    // silence the zone, so the clean-up has to come first.
    o.normalizeMode = 1;

    // The plug-in's counter keeps adding up, so the share of this render is the difference from
    // the value before it.
    const int before = report->numNotFinite;
    const auto logStart = TestHome::logSize();
    REQUIRE (f.render (o) == KesmoHost::SamplingOutcome::rendered);
    const auto log = TestHome::logSince (logStart);
    const int written = report->numNotFinite - before;
    // Without such samples in the render the checks below would prove nothing.
    REQUIRE (written > 0);

    REQUIRE (f.target().get_num_zones() == 2);

    for (int z = 0; z < 2; ++z)
    {
        CAPTURE (z);
        const auto& zone = *f.target().get_zone (z);
        REQUIRE (zone.num_channels == 2);
        int notFinite = 0;

        // Runs over the guard samples at both ends too, which zonePeak leaves out.
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < zone.num_samples + 2 * KESMO_ZONE::guardSamples; ++i)
                notFinite += std::isfinite (zone.ppwavedata[c][i]) ? 0 : 1;

        CHECK (notFinite == 0);
        // The level comes from the sine, not from an infinity.
        CHECK (zonePeak (zone, 0) == Approx (1.0f).margin (0.002));
        CHECK (zonePeak (zone, 1) == Approx (0.5f).margin (0.002));
    }

    // The two zones hold the same notes' worth, one line each.
    const juce::String line ("Kesmo 2> Plugin: Sample data holds " + juce::String (written / 2)
                             + " samples that are not finite numbers, set to 0...");
    const auto lines = juce::StringArray::fromLines (log);
    // An odd count could not be shared equally by two zones, and written / 2 in the expected line
    // would drop the remainder.
    CHECK (written % 2 == 0);
    // Whole lines are compared, so a line with another number does not count, and neither zone may
    // log twice.
    CHECK (std::count (lines.begin(), lines.end(), line) == 2);
}

TEST_CASE ("Replace takes the program over, append adds zones and keeps the name", "[host][vst3][sampling]")
{
    Fixture f;
    auto& target = f.target();
    target.set_name ("Mine");
    TestRender::addZone (target, { TestRender::periodicSine (100, 40) });
    TestRender::addZone (target, { TestRender::periodicSine (100, 40) });
    // Kept from before the render, so the check on zone 0 can tell the original zone from a
    // sampled one.
    const int ownFrames = target.get_zone (0)->num_samples;

    auto o = oneCell();
    o.programName = "Sampled";
    o.appendSamples = true;
    REQUIRE (f.render (o) == KesmoHost::SamplingOutcome::rendered);
    CHECK (juce::String (target.name) == "Mine");
    REQUIRE (target.get_num_zones() == 3);
    CHECK (target.get_zone (0)->num_samples == ownFrames);
    CHECK (target.get_zone (2)->num_samples == 44032);
    // The number in a zone's name counts within its own render. The third zone of the program is
    // therefore the new render's zone 0.
    CHECK (juce::String (target.get_zone (2)->name) == "Sampled 0");

    // A preset name with accents names the zones as it was typed.
    o.programName = juce::String::fromUTF8 ("Fl\xc3\xb6te");
    REQUIRE (f.render (o) == KesmoHost::SamplingOutcome::rendered);
    REQUIRE (target.get_num_zones() == 4);
    // recordText turns the stored name back into text, because juce::String's plain char
    // constructor expects ASCII and would not give the accent.
    CHECK (KesmoUtils::recordText (target.get_zone (3)->name) == juce::String::fromUTF8 ("Fl\xc3\xb6te 0"));

    o.appendSamples = false;
    // A name of spaces alone counts as no name, so the program takes the name of the instrument's
    // current program, Full.
    o.programName = "  ";
    REQUIRE (f.render (o) == KesmoHost::SamplingOutcome::rendered);
    CHECK (juce::String (target.name) == "Full");
    REQUIRE (target.get_num_zones() == 1);
    CHECK (target.get_zone (0)->num_samples == 44032);
}

TEST_CASE ("A cancel, between zones or inside a note, leaves the target untouched", "[host][vst3][sampling]")
{
    Fixture f;
    auto& target = f.target();
    target.set_name ("Mine");
    TestRender::addZone (target, { TestRender::periodicSine (100, 40) });

    // 0 stops at the very first check and 3 shortly after. The defaults render ten zones, so one
    // check per zone would not get as far as a 41st: stopping after 40 depends on checks made
    // during the notes.
    for (int stopAfterChecks : { 0, 3, 40 })
    {
        CAPTURE (stopAfterChecks);
        auto o = KesmoHostOptions();
        TestDirector director;
        director.stopAfterChecks = stopAfterChecks;

        const auto logStart = TestHome::logSize();
        CHECK (renderOnWorker (f.k, o, director) == KesmoHost::SamplingOutcome::stopped);
        // Equality further down shows two things: the render asked often enough to reach the stop,
        // and it did not ask again once it had been told to.
        CHECK (TestHome::logSince (logStart).contains ("Kesmo 2> Host: User cancelled operation..."));
        // Seen inside a note as well: a long render never outlasts the window's patience.
        CHECK (director.exitChecks == stopAfterChecks + 1);
        CHECK (juce::String (target.name) == "Mine");
        CHECK (target.get_num_zones() == 1);
    }
}

TEST_CASE ("The estimate refuses what cannot be rendered, before dividing by a step", "[host][sampling]")
{
    struct Case
    {
        const char* what;
        // Each case starts from valid default options and spoils them in one way, so the text can
        // be traced to that change.
        std::function<void (KesmoHostOptions&)> change;
        const char* text;
    };

    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Keys are judged first, then velocities, then the number and length of the samples. 0.01 s is
    // 441 frames, less than one block of 512, which leaves 0 frames. A tail of 48700 s is
    // 2147670000 frames at 44100 Hz, beyond the largest 32-bit int, 2147483647.
    const Case cases[] = {
        { "key step 0", [] (auto& o) { o.noteInterval = 0; }, "Invalid Key Range/Step Settings" },
        { "key step -12", [] (auto& o) { o.noteInterval = -12; }, "Invalid Key Range/Step Settings" },
        { "key above 119", [] (auto& o) { o.noteMax = 127; }, "Invalid Key Range/Step Settings" },
        { "key below 0", [] (auto& o) { o.noteMin = -1; }, "Invalid Key Range/Step Settings" },
        { "key step beyond range", [] (auto& o) { o.noteInterval = 300; }, "Invalid Key Range/Step Settings" },
        { "velocity step 0", [] (auto& o) { o.velocityIntervals = 0; }, "Invalid Velocity Range/Step Settings" },
        { "velocity step -1", [] (auto& o) { o.velocityIntervals = -1; }, "Invalid Velocity Range/Step Settings" },
        { "velocity above 127", [] (auto& o) { o.velocityMax = 200; }, "Invalid Velocity Range/Step Settings" },
        { "high key at low key",
          [] (auto& o)
          {
              // Equal limits with a step of 1 pass the range check. As a cell has to start below
              // noteMax, none is left, and the case is refused for its total instead.
              o.noteMax = o.noteMin = 60;
              o.noteInterval = 1;
          },
          "Invalid Total Number of Samples" },
        { "no velocity cell", [] (auto& o) { o.velocityMax = o.velocityMin = 0; }, "Invalid Total Number of Samples" },
        { "zone of 0 frames", [] (auto& o) { o.duration = 0.01; }, "Invalid Total Number of Samples" },
        { "duration not finite", [nan] (auto& o) { o.duration = nan; }, "Invalid Total Number of Samples" },
        { "duration negative", [] (auto& o) { o.duration = -1.0; }, "Invalid Total Number of Samples" },
        { "zone longer than a zone holds", [] (auto& o) { o.duration = 1.0e6; }, "Invalid Total Number of Samples" },
        { "tail beyond a zone",
          [] (auto& o)
          {
              o.crossfadeLoop = false;
              o.tail = 48700.0;
          },
          "Invalid Total Number of Samples" },
    };

    TestRender::Engine engine;
    auto& host = engine.processor().getHost();

    for (const auto& c : cases)
    {
        CAPTURE (c.what);
        auto o = KesmoHostOptions();
        c.change (o);
        // Starts as true, so the estimate has to clear it itself; for the valid options further
        // down it starts as false.
        bool valid = true;
        CHECK (host.getEstimatedMemoryString (o, valid) == c.text);
        CHECK_FALSE (valid);
    }

    // Without an instrument one channel is counted; one cell is one "sample"; sync to the options' tempo.
    auto o = oneCell();
    bool valid = false;
    // 44032 frames of one channel at 4 bytes are 176128 bytes, or 0.17 MB, shown as 0.2.
    CHECK (host.getEstimatedMemoryString (o, valid) == "Sampling operation will take 0.2MB for 1 sample");
    CHECK (valid);

    o.durationSync = 1;
    o.tempoSync = 0;
    o.syncTempo = 60;
    o.duration = 8.0; // 8 ticks at 60 bpm: 2 s
    o.presetCount = 3;
    o.channelMode = 4;
    const auto plan = KesmoHost::planSampling (o, host.getSamplingTempo (o));
    // A tick is a quarter of a beat: 0.25 s at 60 bpm, so 8 ticks are 2 s or 88200 frames, cut to
    // 172 blocks of 512.
    CHECK (plan.noteLength == 88064);
    // 3 presets * 88064 frames * 2 channels * 4 bytes are 2113536 bytes, shown as 2.0MB. Channel
    // mode 4 counts two channels even with no instrument loaded.
    CHECK (host.getEstimatedMemoryString (o, valid) == "Sampling operation will take 2.0MB for 3 samples");

    // A tempo of 0 counts as none: a tick is then 0.125 s.
    o.syncTempo = 0;
    // 8 ticks of 0.125 s are one second, so the length is the same as without the sync.
    CHECK (KesmoHost::planSampling (o, host.getSamplingTempo (o)).noteLength == 44032);
}

TEST_CASE ("Invalid options render nothing and log why", "[host][vst3][sampling]")
{
    Fixture f;
    auto& target = f.target();
    target.set_name ("Mine");

    auto o = KesmoHostOptions();
    o.noteInterval = 0;
    const auto logStart = TestHome::logSize();
    // A refusal has an outcome of its own, distinct from the stopped of a cancel, and the target
    // keeps its name.
    CHECK (f.render (o) == KesmoHost::SamplingOutcome::nothingDone);
    CHECK (TestHome::logSince (logStart).contains ("Kesmo 2> Host: Invalid range when trying to freeze plugin..."));
    CHECK (juce::String (target.name) == "Mine");
}

TEST_CASE ("generatePreset without a display: restore, unload, and a run that rendered nothing",
           "[host][vst3][sampling]")
{
    struct Case
    {
        const char* what;
        bool unload, valid;
        bool loadedAfter;
        int programAfter;
    };

    // After a restore the processor is back at program 5. After an unload it stays at 6, the last
    // program rendered. When the options are refused, the request to unload is not carried out
    // either.
    const Case cases[] = {
        { "restore", false, true, true, 5 },
        { "unload", true, true, false, 6 },
        { "nothing rendered keeps the plug-ins", true, false, true, 5 },
    };

    for (const auto& c : cases)
    {
        CAPTURE (c.what);
        // A new fixture for each case, since the unload case leaves both slots empty.
        Fixture f;
        auto& host = f.k.getHost();
        REQUIRE (f.k.hostLoadEffectFromFile (TestPlugins::gain(), true).wasOk());
        auto* synthReport = TestPlugins::report (TestPlugins::synth());
        REQUIRE (synthReport != nullptr);

        // Two different programs: the processor's is where the first preset is written, the
        // instrument's is where the reading starts. With two presets, 0 and 1 of the instrument go
        // to 5 and 6.
        f.k.setCurrentProgram (5);
        host.setCurrentProgram (0);

        auto o = oneCell();
        o.presetCount = 2;
        o.unloadPlugin = c.unload;
        o.tempoSync = 0;
        o.syncTempo = 90;
        o.oversample = true;

        if (! c.valid)
            o.noteInterval = 0;

        // Called on this thread, without the worker of renderOnWorker: generatePreset is the entry
        // that also suspends the plug-ins and afterwards restores or unloads them.
        host.generatePreset (o);

        CHECK (f.k.getCurrentProgram() == c.programAfter);
        CHECK ((host.getPlugin() != nullptr) == c.loadedAfter);
        CHECK ((host.getEffect() != nullptr) == c.loadedAfter);
        CHECK (host.instrument.active == c.loadedAfter);
        CHECK (host.effect.active == c.loadedAfter);

        if (c.valid)
        {
            // Two presets: programs 5 and 6 from the instrument's programs 0 and 1.
            CHECK (juce::String (f.k.getProgramObject (5)->name) == "Soft");
            CHECK (juce::String (f.k.getProgramObject (6)->name) == "Full");
            CHECK (f.k.getProgramObject (6)->get_zone (0)->num_samples == 44032);
            CHECK (synthReport->tempo == 90.0);
        }

        if (c.loadedAfter)
        {
            CHECK (host.instrument.readyToProcess());
            CHECK (host.effect.readyToProcess());
            // The render ran oversampled, so the plug-ins have to be prepared again at the
            // processor's own rate and block size before the callback gets them back.
            CHECK (synthReport->preparedRate == 44100.0);
            CHECK (synthReport->preparedBlockSize == 512);
            // The second preset switched the instrument to program 1; the restore returns it to
            // the one selected before.
            CHECK (host.getPlugin()->getCurrentProgram() == 0);
        }
    }
}

TEST_CASE ("A render replaces the program the audio callback is playing, ending cleanly", "[host][vst3][sampling]")
{
    Fixture f;
    auto& host = f.k.getHost();
    TestRender::loopWhole (TestRender::addZone (f.target(), { TestRender::periodicSine (100, 40) }));

    // Suspended as generatePreset leaves them: the callback plays the voices of the target.
    {
        // The callback may look at active at any moment, so it is changed under the slot's lock.
        // The braces release that lock before the render needs the slot.
        const juce::ScopedLock sl (host.instrument.lock);
        host.instrument.active = false;
    }

    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };
    // Plain, because the audio thread alone writes it and it is read after the join.
    bool finite = true;
    std::thread audio (
        [&]
        {
            while (! stop)
            {
                // A new key from 60 to 71 in every block, so voices keep starting while the render
                // replaces the zones under them.
                auto out = f.engine.render (512, { TestRender::noteOn (0, 60 + blocks % 12, 100) });
                ++blocks;

                for (int c = 0; c < out.getNumChannels(); ++c)
                    for (int i = 0; i < out.getNumSamples(); ++i)
                        finite = finite && std::isfinite (out.getSample (c, i));
            }
        });

    auto o = oneCell();
    // Ten windows for each render. The second one appends, which makes the 20 zones checked at the
    // end.
    o.noteMin = 0;
    o.noteMax = 119;
    o.duration = 0.1;
    REQUIRE (f.render (o) == KesmoHost::SamplingOutcome::rendered);
    o.appendSamples = true;
    REQUIRE (f.render (o) == KesmoHost::SamplingOutcome::rendered);

    stop = true;
    audio.join();
    // Shows that the callback ran at all; with no blocks the check on finite would hold without
    // meaning anything.
    CHECK (blocks > 0);
    CHECK (finite);
    CHECK (f.target().get_num_zones() == 20);
}

TEST_CASE ("The write stops the target's voices at once: none goes on reading the zones it frees or moves",
           "[host][vst3][sampling]")
{
    // Replacing frees the zones a voice may be reading; appending may move them. Both have to stop
    // the voices first.
    for (bool append : { false, true })
    {
        CAPTURE (append);
        Fixture f;
        auto& host = f.k.getHost();
        TestRender::loopWhole (TestRender::addZone (f.target(), { TestRender::periodicSine (100, 40) }));

        {
            const juce::ScopedLock sl (host.instrument.lock);
            host.instrument.active = false;
        }

        // A held note of the target: it would still sound through a fast release after the write.
        auto before = f.engine.render (512, { TestRender::noteOn (0, 60, 100) });
        // The voice has to be sounding before the render, or the silence afterwards would show
        // nothing.
        REQUIRE (TestRender::peak (before.getReadPointer (0), 0, 512) > 0.1f);

        auto o = oneCell();
        o.duration = 0.05;
        o.appendSamples = append;
        REQUIRE (f.render (o) == KesmoHost::SamplingOutcome::rendered);
        CHECK (f.k.getNumPlayingVoices (false) == 0);

        // Asks for exact zeros from the first sample on, so even a short fade of the old voice
        // would fail.
        auto after = f.engine.render (1024);

        for (int c = 0; c < after.getNumChannels(); ++c)
        {
            CAPTURE (c);
            CHECK (TestRender::peak (after.getReadPointer (c), 0, 1024) == 0.0f);
        }

        // The voices are back in the pool: the new zones play.
        auto played = f.engine.render (1024, { TestRender::noteOn (0, 65, 40) });
        // The note's velocity is 40 because the sampled zone ends at 63.
        CHECK (TestRender::peak (played.getReadPointer (0), 0, 1024) > 0.0f);
    }
}

TEST_CASE ("A stop while the worker waits for the message thread ends the render there, preparing nothing",
           "[host][vst3][sampling]")
{
    Fixture f;
    auto& target = f.target();
    target.set_name ("Mine");
    auto* report = TestPlugins::report (TestPlugins::synth());
    REQUIRE (report != nullptr);
    // Counted after the fixture's own load, so a later increase can come from the render alone.
    const int prepares = report->numPrepares;

    // As under a progress window that stops its worker: the message thread waits for the worker and
    // dispatches nothing until it has ended.
    TestDirector director;
    director.stopAfterChecks = 0;
    std::atomic<bool> done { false };
    // Starts with the value the test does not want, so the worker has to have written stopped.
    auto outcome = KesmoHost::SamplingOutcome::rendered;
    const auto logStart = TestHome::logSize();

    std::thread worker (
        [&]
        {
            outcome = f.k.getHost().generatePresetInternal (&director, KesmoHostOptions());
            done = true;
        });

    // Waits up to 1000 * 10 ms without dispatching a message. A worker that waited for this thread
    // without asking the director would still be there at the end.
    for (int i = 0; i < 1000 && ! done; ++i)
        juce::Thread::sleep (10);

    // Taken before the loop below, which dispatches messages and so would let a stuck worker
    // finish as well.
    const bool endedByItself = done;

    while (! done) // (only after a failure: lets the worker finish)
        TestHome::runMessageLoop (10);

    // Has to be reached in every case: destroying a std::thread that is still joinable ends the
    // whole process. That is why the checks come after it.
    worker.join();
    CHECK (endedByItself);
    CHECK (outcome == KesmoHost::SamplingOutcome::stopped);
    CHECK (TestHome::logSince (logStart).contains ("Kesmo 2> Host: User cancelled operation..."));

    // The preparation it gave up on does nothing when the message thread gets to it.
    TestHome::runMessageLoop (50);
    // Compared after the message loop has run, when a preparation still waiting in the queue has
    // had its turn.
    CHECK (report->numPrepares == prepares);
    CHECK (report->preparedRate == 44100.0);
    CHECK (juce::String (target.name) == "Mine");
    CHECK (target.get_num_zones() == 0);
}
