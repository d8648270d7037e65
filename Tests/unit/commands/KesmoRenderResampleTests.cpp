/*
 * Tests the two sample editor commands that replace wave data: rendering a zone's slices into
 * zones of their own, and resampling a zone. A fixture builds a known program on a processor, a
 * test takes copies or images of it, runs the command, checks fields and frames, and in the main
 * cases compares the state after undo and redo with those copies. Further cases play the result
 * through an audio engine or send it through a program or WAV file. The last case edits and undoes
 * while a second thread renders the same program. Snapshots have to be taken before the command,
 * because it replaces the program's zones or the zone's wave.
 */
#include <catch2/catch.hpp>

#include "../storage/StorageTestSupport.h"
#include "CommandTestSupport.h"
#include "KesmoSampleEdit.h"
#include "TestRender.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

namespace
{
constexpr double pi = 3.14159265358979323846;

using CommandTest::ZoneImage;

/** The bytes of a program record: after an undo that moved it back, pointers included. */
std::vector<unsigned char> recordBytes (const KESMO_PROGRAM& p)
{
    // Equal bytes mean that the pointers are the same too, so a deep copy with equal contents
    // would not pass.
    const auto* bytes = reinterpret_cast<const unsigned char*> (&p);
    return { bytes, bytes + sizeof (KESMO_PROGRAM) };
}

/** Records the audio pause depth at every notice. */
struct PauseListener : public CommandTest::DepthListener
{
    using CommandTest::DepthListener::DepthListener;
    // The depth is read inside the callback; read after the command has returned, it would tell
    // nothing about the moment of the notice.
    void pluginProgramOrZoneSelectionChanged (int, int, bool) override { depths.push_back (kesmo.getSuspendDepth()); }
};

/** A zone whose frames on channel c are c + 1 + frame / 10000, so that every frame is told apart. */
void fillCounting (KESMO_ZONE& z, int channels, int frames)
{
    // Frame 0 of a channel lies guardSamples into its buffer, so each index below is shifted by
    // that much.
    z.alloc_wave (channels, frames, true);

    // Frame 2500 of channel 1 holds 2.25. With 6000 frames channel 0 runs from 1.0 to 1.5999 and
    // channel 1 from 2.0 to 2.5999, so a swapped channel shows up as well as a wrong offset; from
    // 10000 frames on the ranges would overlap.
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            z.ppwavedata[c][KESMO_ZONE::guardSamples + i] = (float) (c + 1) + (float) i / 10000.0f;
}

// Stores the positions as given, neither sorted nor limited to the wave, so that tests can pass in
// disordered and outlying ones. The caller must stay within the capacity of cue_pos; entries past
// the new count keep their old values.
void setSlices (KESMO_ZONE& z, const std::vector<int>& positions)
{
    std::copy (positions.begin(), positions.end(), z.cue_pos);
    z.num_cues = (int) positions.size();
}

/** Program 0 holds a sliced stereo zone of 6000 frames on root key 60 between two other zones, with
    settings and macro links off their defaults; zone 2 is current. */
struct RenderFixture : public CommandTest::Processor
{
    explicit RenderFixture (bool undoOn = true) : CommandTest::Processor (undoOn)
    {
        // Three zones, so that the sliced one at index 1 has a neighbour on both sides that the
        // render has to remove.
        StorageTest::buildProgram (program(), 3, 11);
        auto& z = program().pzones[1];
        fillCounting (z, 2, 6000);
        z.midi_root_key = 60;
        z.cue_white = 0;
        z.set_name ("drums");
        z.set_path ("/loops/drums.wav");
        // Loop, view and selection get values that differ from those expected in a rendered zone,
        // so a field that was merely copied fails the test.
        z.loop_mode = 2;
        z.loop_start = 100;
        z.loop_end = 5000;
        z.view_offset = 0.5;
        z.view_length = 0.25;
        z.select_offset = 0.1;
        z.select_length = 0.3;
        // The last slice runs to the end of the wave, which gives lengths of 1000, 1500, 1500 and
        // 2000 frames.
        setSlices (z, { 0, 1000, 2500, 4000 });

        program().set_name ("Kit source");
        program().ply_mode = 1;
        program().efx_rev_dec = 0.9f;
        program().macros[3].set_name ("Tone");
        program().macros[3].value.value = 0.7f;
        // Goes before the assignment, which overwrites the pointer and would lose an array still
        // held there.
        program().macros[3].delete_links();
        // One link names zone 1, one names all zones by -1 and one names zone 0. A render removes
        // the numbered zones, so just the middle link can outlive it.
        program().macros[3].plinks =
            new RTLINK[3] { { 1, 20, 0.0f, 1.0f }, { -1, 21, 0.2f, 0.8f }, { 0, 22, 0.0f, 1.0f } };
        program().macros[3].num_links = 3;
        // Differs from zone 0, which the render selects, so that undo has a selection to bring
        // back.
        kesmo.setCurrentZone (2);
    }

    KESMO_PROGRAM& program() { return kesmo.programs[0]; }
};

// Copies the frames from start up to, but not including, start + length, skipping the guard
// samples. The range is not checked against the wave.
std::vector<float> segment (const KESMO_ZONE& z, int channel, int start, int length)
{
    const float* w = z.ppwavedata[channel] + KESMO_ZONE::guardSamples;
    return { w + start, w + start + length };
}

// A zone of no frames gives an empty vector, but the channel's buffer pointer is still read, so
// the wave must be allocated.
std::vector<float> frames (const KESMO_ZONE& z, int channel)
{
    return segment (z, channel, 0, z.num_samples);
}
} // namespace

//==================================================================================================
TEST_CASE ("Rendering slices makes one zone per slice and undo gives the program back", "[commands][render]")
{
    RenderFixture f;
    KESMO_PROGRAM before;
    // Serves the comparison by content; the raw bytes taken below serve the stricter one by
    // identity.
    before.copy_from (&f.program());
    const auto sourceBefore = ZoneImage (f.program().pzones[1]);
    const auto bytesBefore = recordBytes (f.program());
    KESMO_ZONE source = f.program().pzones[1]; // a view of the record; its wave stays the program's
    // The audio is copied into vectors now, so the later comparison does not depend on what
    // becomes of the source wave.
    const auto sourceLeft = frames (source, 0), sourceRight = frames (source, 1);

    PauseListener pauses (f.kesmo);
    f.kesmo.addKesmoListener (&pauses);
    f.kesmo.sampleEditorDestructivelyRenderSlices (0, 1);
    // Removed before undo and redo run, so the depths collected belong to the render alone.
    f.kesmo.removeKesmoListener (&pauses);

    auto& p = f.program();
    REQUIRE (p.num_zones == 4);
    CHECK (f.kesmo.getCurrentZone() == 0);
    CHECK (f.kesmo.getUndoDescription() == "destructively render slices");

    // Each length is the distance to the next start, and the last is 6000 - 4000 = 2000.
    const int lengths[] = { 1000, 1500, 1500, 2000 };
    const int starts[] = { 0, 1000, 2500, 4000 };

    for (int k = 0; k < 4; ++k)
    {
        INFO ("slice " << k);
        const auto& z = p.pzones[k];
        CHECK (z.num_samples == lengths[k]);
        CHECK (z.num_channels == 2);
        CHECK (frames (z, 0)
               == std::vector<float> (sourceLeft.begin() + starts[k], sourceLeft.begin() + starts[k] + lengths[k]));
        CHECK (frames (z, 1)
               == std::vector<float> (sourceRight.begin() + starts[k], sourceRight.begin() + starts[k] + lengths[k]));
        CHECK (z.midi_root_key == 60 + k);
        // Low and high key are equal, so each zone answers one key: 60, 61, 62 and 63.
        CHECK (z.lo_input_range.midi_key == 60 + k);
        CHECK (z.hi_input_range.midi_key == 60 + k);
        // Only the key part of the input range is narrowed; velocity and controller limits still
        // come from the source zone.
        CHECK (z.lo_input_range.midi_vel == source.lo_input_range.midi_vel);
        CHECK (z.hi_input_range.midi_cc[7] == source.hi_input_range.midi_cc[7]);
        CHECK (z.midi_keycents == 100);
        CHECK (juce::String (z.name) == "drums");
        CHECK (z.path[0] == 0);
        CHECK (z.loop_mode == 0);
        // The loop is off, yet its points span the whole slice instead of keeping 100 and 5000
        // from the source.
        CHECK (z.loop_start == 0);
        CHECK (z.loop_end == lengths[k]);
        CHECK (z.num_cues == 0);
        // The source had 1000 in this entry, so the check shows that the positions are cleared and
        // not just the count.
        CHECK (z.cue_pos[1] == 0);
        CHECK (z.view_offset == 0.0);
        CHECK (z.view_length == 1.0);
        CHECK (z.select_offset == 0.0);
        CHECK (z.select_length == 0.0);
        CHECK (z.flt1_cut_frq.value == source.flt1_cut_frq.value);
        CHECK (z.sample_rate == source.sample_rate);
        // The frames next to a slice must be silent. Copied along with their surroundings they
        // would hold audio of the neighbour: before slice 1 that would be source frame 999, with
        // the value 1.0999.
        CHECK (z.ppwavedata[0][KESMO_ZONE::guardSamples - 1] == 0.0f);
        CHECK (z.ppwavedata[1][KESMO_ZONE::guardSamples + lengths[k]] == 0.0f);
    }

    // The program keeps what is its own; the links went with the zones they named.
    CHECK (juce::String (p.name) == "Kit source");
    CHECK (p.ply_mode == 1);
    CHECK (p.efx_rev_dec == 0.9f);
    CHECK (juce::String (p.macros[3].name) == "Tone");
    CHECK (p.macros[3].value.value == 0.7f);

    // Only the link that names every zone stays.
    for (int m = 0; m < KESMO_PROGRAM::numMacros; ++m)
    {
        CHECK (p.macros[m].num_links == (m == 3 ? 1 : 0));
        CHECK ((p.macros[m].plinks == nullptr) == (m != 3));
    }

    // The remaining link stood second in the source array and is now first, so the array was
    // closed up around it.
    CHECK (p.macros[3].plinks[0].zone_index == -1);
    CHECK (p.macros[3].plinks[0].parameter_index == 21);

    // Every notice came inside the audio pause.
    REQUIRE_FALSE (pauses.depths.empty());

    for (auto d : pauses.depths)
        CHECK (d >= 1);

    CHECK (f.kesmo.getUndoManager().getNumberOfUnitsTakenUpByStoredCommands() == 10 + 1 + 12 + 2);

    f.kesmo.undo();
    // Byte equality shows that undo puts the original record back with its own buffers; the
    // content comparison after it also covers what the pointers lead to.
    CHECK (recordBytes (f.program()) == bytesBefore);
    CHECK (StorageTest::samePrograms (f.program(), before));
    CHECK (ZoneImage (f.program().pzones[1]) == sourceBefore);
    CHECK (f.kesmo.getCurrentZone() == 2);

    f.kesmo.redo();
    CHECK (f.program().num_zones == 4);
    CHECK (f.kesmo.getCurrentZone() == 0);
    // A second undo after the redo shows that the step can be run back and forth more than once.
    f.kesmo.undo();
    CHECK (StorageTest::samePrograms (f.program(), before));
}

TEST_CASE ("Each rendered zone plays its slice on its key", "[commands][render]")
{
    using namespace TestRender;

    // Four slices of 6000 frames, each a sine of its own period.
    const int periods[] = { 200, 150, 100, 80 };
    // The parts are joined without gaps, so a slice cut at the wrong place would contain two
    // pitches.
    std::vector<float> wave;

    for (int period : periods)
    {
        // 6000 divides evenly by each period, giving 30, 40, 60 and 75 whole cycles and exactly
        // 6000 frames per part.
        const auto part = periodicSine (period, 6000 / period, 0.5f);
        wave.insert (wave.end(), part.begin(), part.end());
    }

    Engine engine;
    auto& k = engine.processor();
    auto& zone = addZone (engine.program(), { wave }, 44100, 60);
    setSlices (zone, { 0, 6000, 12000, 18000 });
    k.sampleEditorDestructivelyRenderSlices (k.getCurrentProgram(), 0);
    REQUIRE (engine.program().num_zones == 4);

    for (int slice = 0; slice < 4; ++slice)
    {
        INFO ("key " << 60 + slice);
        // The note is released at frame 5000, and the remaining 7000 frames pass before the next
        // slice is played on the same engine.
        const auto out = engine.render (12000, { noteOn (0, 60 + slice), noteOff (5000, 60 + slice) });
        // Measured from frame 500 to 4500, while the key is held. Each zone is played on its own
        // root key, so the pitch is the recorded one: 220.5, 294, 441 and 551.25 Hz.
        CHECK (frequency (out.getReadPointer (0) + 500, 4000, 44100.0)
               == Approx (44100.0 / periods[slice]).epsilon (0.001));
    }

    // No zone answers the key after the last slice.
    const auto out = engine.render (4000, { noteOn (0, 64) });
    CHECK (peak (out.getReadPointer (0), 0, 4000) == 0.0f);
}

TEST_CASE ("Slice keys, order and bounds in the render", "[commands][render]")
{
    SECTION ("white keys")
    {
        // Starting at 60 the steps are 2, 2, 1, 2, 2, 2, 1, so slice 7 lands an octave up on 72
        // and slice 8 on 74.
        const int expected[] = { 60, 62, 64, 65, 67, 69, 71, 72, 74 };

        for (int k = 0; k < 9; ++k)
            CHECK (ActionSliceDestructivelyRenderSlices::keyForSlice (60, k, true) == expected[k]);

        RenderFixture f;
        auto& z = f.program().pzones[1];
        // The same keys are now expected from the whole command, which takes the choice of white
        // keys from this field of the zone.
        z.cue_white = 1;
        setSlices (z, { 0, 600, 1200, 1800, 2400, 3000, 3600, 4200, 4800 });
        f.kesmo.sampleEditorDestructivelyRenderSlices (0, 1);
        REQUIRE (f.program().num_zones == 9);

        for (int k = 0; k < 9; ++k)
        {
            CHECK (f.program().pzones[k].midi_root_key == expected[k]);
            // The setting has been used up by the render and is not handed on to the new zones.
            CHECK (f.program().pzones[k].cue_white == 0);
        }
    }

    SECTION ("slices out of order and past the wave are rendered sorted and inside it")
    {
        RenderFixture f;
        auto& z = f.program().pzones[1];
        const auto left = frames (z, 0);
        // Limited to the 6000 frames and sorted, these become 0, 1000, 2000, 3000 and 6000: -50
        // moves to the start and 99999 to the end.
        setSlices (z, { 3000, 1000, 99999, -50, 2000 });
        f.kesmo.sampleEditorDestructivelyRenderSlices (0, 1);

        auto& p = f.program();
        REQUIRE (p.num_zones == 5);
        const int starts[] = { 0, 1000, 2000, 3000, 6000 };
        // The slice at 6000 has nothing left to hold but still becomes a zone, so the zone count
        // equals the slice count.
        const int lengths[] = { 1000, 1000, 1000, 3000, 0 };

        for (int k = 0; k < 5; ++k)
        {
            INFO ("slice " << k);
            CHECK (p.pzones[k].num_samples == lengths[k]);
            CHECK (frames (p.pzones[k], 0)
                   == std::vector<float> (left.begin() + starts[k], left.begin() + starts[k] + lengths[k]));
            CommandTest::checkMarkersInWave (p.pzones[k]);
        }
    }

    SECTION ("audio before the first slice is dropped")
    {
        RenderFixture f;
        auto& z = f.program().pzones[1];
        setSlices (z, { 4000, 5000 });
        // Taken before the render, which replaces the wave. Frames 0 to 3999 lie before the first
        // slice and must turn up in neither zone.
        const auto tail = segment (z, 0, 4000, 2000);
        f.kesmo.sampleEditorDestructivelyRenderSlices (0, 1);
        REQUIRE (f.program().num_zones == 2);
        CHECK (frames (f.program().pzones[0], 0) == std::vector<float> (tail.begin(), tail.begin() + 1000));
        CHECK (frames (f.program().pzones[1], 0) == std::vector<float> (tail.begin() + 1000, tail.end()));
    }

    SECTION ("one slice, no slices, no frames, a missing zone or program: nothing happens")
    {
        RenderFixture f;
        KESMO_PROGRAM before;
        before.copy_from (&f.program());
        auto& z = f.program().pzones[1];

        setSlices (z, { 500 });
        f.kesmo.sampleEditorDestructivelyRenderSlices (0, 1);
        setSlices (z, {});
        f.kesmo.sampleEditorDestructivelyRenderSlices (0, 1);
        // The program has three zones, so index 3 is the first one past the end.
        f.kesmo.sampleEditorDestructivelyRenderSlices (0, 3);
        f.kesmo.sampleEditorDestructivelyRenderSlices (128, 1);
        f.kesmo.sampleEditorDestructivelyRenderSlices (-1, 1);
        f.program().pzones[0].num_cues = 3;
        f.program().pzones[0].delete_wave (true);
        f.kesmo.sampleEditorDestructivelyRenderSlices (0, 0);

        // One check at the end covers all the calls above, since any of them that had acted would
        // have left an undo step.
        CHECK_FALSE (f.kesmo.canUndo());
        CHECK (f.program().num_zones == 3);
        CHECK (f.kesmo.getCurrentZone() == 2);
    }
}

TEST_CASE ("128 chromatic slices give keys above 127 that a program file keeps", "[commands][render]")
{
    RenderFixture f;
    auto& z = f.program().pzones[1];
    // Storing such samples does not round them, so the loaded program can be compared with the one
    // in memory.
    StorageTest::fillWave (z, 2, 6000, 5); // on the 16-bit grid of the stored samples
    std::vector<int> positions;

    // Uses the full slice capacity. The last position is 127 * 40 = 5080, which leaves every slice
    // with frames.
    for (int k = 0; k < KESMO_ZONE::maxCues; ++k)
        positions.push_back (k * 40);

    setSlices (z, positions);
    f.kesmo.sampleEditorDestructivelyRenderSlices (0, 1);
    REQUIRE (f.program().num_zones == 128);
    // 60 + 127 = 187. The key is kept as it is, neither limited to 127 nor wrapped round.
    CHECK (f.program().pzones[127].midi_root_key == 187);
    CHECK (f.program().pzones[127].hi_input_range.midi_key == 187);

    const auto file = TestHome::newFolder ("render").getChildFile ("kit.zkp");
    REQUIRE (f.kesmo.saveProgramToFile (0, file, true).wasOk());
    // Loaded into another slot, so that the saved program stays in memory for the comparison.
    REQUIRE (f.kesmo.loadProgramFromFile (5, file).wasOk());
    CHECK (StorageTest::samePrograms (f.kesmo.programs[5], f.program()));
    CHECK (f.kesmo.programs[5].pzones[127].midi_root_key == 187);
}

TEST_CASE ("A zone at the highest stored root key plays finite output on every key", "[commands][render]")
{
    using namespace TestRender;

    Engine engine;
    auto& zone = addZone (engine.program(), { periodicSine (100, 100, 0.5f) }, 44100, KESMO_ZONE::maxRootKey);
    // The loop keeps the notes supplied with audio for the whole render.
    loopWhole (zone);
    zone.midi_keycents = 1200;

    // Keys 0, 127 and 64 take both ends and the middle of the MIDI range, with key 0 the farthest
    // below the root key.
    const auto out = engine.render (8192, { noteOn (0, 0), noteOn (100, 127), noteOn (200, 64) });

    for (int c = 0; c < out.getNumChannels(); ++c)
        for (int i = 0; i < out.getNumSamples(); ++i)
            REQUIRE (std::isfinite (out.getSample (c, i)));
}

//==================================================================================================
namespace
{
/** Program 0 holds a 440 Hz sine zone of one second at 44100 Hz, looped over 44 whole cycles. */
struct SineFixture : public CommandTest::Processor
{
    // With two channels the second runs one radian ahead, so the channels differ in content but
    // share one pitch.
    explicit SineFixture (int channels = 1) : CommandTest::Processor (true)
    {
        auto& z = *kesmo.programs[0].add_zone();
        z.alloc_wave (channels, 44100, true);
        z.sample_rate = 44100;

        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < 44100; ++i)
                z.ppwavedata[c][KESMO_ZONE::guardSamples + i] =
                    (float) (0.5 * std::sin (2.0 * pi * 440.0 * i / 44100.0 + c));

        // 4410 frames are a tenth of a second, and 440 Hz makes 44 cycles in that time.
        z.loop_mode = 1;
        z.loop_start = 4410;
        z.loop_end = 8820; // 44 cycles
        // View and selection are fractions of the wave, not frame numbers, so resampling has to
        // leave them alone.
        z.view_offset = 0.25;
        z.view_length = 0.5;
        z.select_offset = 0.1;
        z.select_length = 0.2;
        // The last slice sits on the very end of the wave, the edge case for scaling a position.
        setSlices (z, { 0, 11025, 22050, 44100 });
        z.set_name ("sine");
        z.set_path ("/samples/sine.wav");
    }

    KESMO_ZONE& zone() { return kesmo.programs[0].pzones[0]; }
};

/** The frequency numpy finds in the first channel of a WAV file: rising zero crossings, interpolated,
    over the middle of the file. */
double numpyFrequency (const juce::File& wav)
{
    // Dropping a tenth at each end keeps the edges of the file out. A crossing is a negative
    // sample followed by one that is not, placed between the two by linear interpolation; n
    // crossings enclose n - 1 periods, hence the len(t) - 1.
    const juce::String script = "import sys, numpy as np\n"
                                "from scipy.io import wavfile\n"
                                "r, d = wavfile.read(sys.argv[1])\n"
                                "d = d.astype(np.float64)\n"
                                "d = d[:, 0] if d.ndim > 1 else d\n"
                                "d = d[len(d) // 10 : len(d) * 9 // 10]\n"
                                "i = np.nonzero((d[:-1] < 0) & (d[1:] >= 0))[0]\n"
                                "t = i + d[i] / (d[i] - d[i + 1])\n"
                                "print(r * (len(t) - 1) / (t[-1] - t[0]))\n";
    const auto scriptFile = wav.getSiblingFile ("frequency.py");
    scriptFile.replaceWithText (script);
    // The system interpreter is preferred, otherwise the one on the search path is used; either
    // needs numpy and scipy.
    const juce::String python = juce::File ("/usr/bin/python3").existsAsFile() ? "/usr/bin/python3" : "python3";
    const auto [status, output] =
        StorageTest::runTool (python + " " + StorageTest::quoted (scriptFile) + " " + StorageTest::quoted (wav));
    // Ends the test when the script fails, so that unusable output is not read as a frequency.
    REQUIRE (status == 0);
    return output.trim().getDoubleValue();
}
} // namespace

TEST_CASE ("Resampling a sine keeps its pitch, its loop and its slices on their audio", "[commands][resample]")
{
    // The values expected at one target rate; the test body runs once for each of the two cases.
    struct Case
    {
        double rate;
        int length;
        int loopStart, loopEnd;
        std::vector<int> slices;
    };

    // Positions scale by new rate over old and are rounded: at 22050 Hz slice 11025 falls on
    // 5512.5 and becomes 5513. The length is the scaled count plus one, 48001 or 22051, so the
    // slice at the old end, now 48000 or 22050, still lies inside the wave.
    const auto c = GENERATE (Case { 48000.0, 48001, 4800, 9600, { 0, 12000, 24000, 48000 } },
                             Case { 22050.0, 22051, 2205, 4410, { 0, 5513, 11025, 22050 } });
    INFO ("to " << c.rate);

    SineFixture f;
    // An image of the zone as it was, compared after each undo below.
    const ZoneImage before (f.zone());
    CommandTest::DepthListener pauses (f.kesmo);
    f.kesmo.addKesmoListener (&pauses);

    f.kesmo.sampleEditorResample (0, 0, c.rate);
    auto& z = f.zone();
    CHECK (f.kesmo.getUndoDescription() == "resample");
    CHECK (z.sample_rate == (int) c.rate);
    CHECK (z.num_samples == c.length);
    CHECK (z.num_channels == 1);
    CHECK (z.loop_start == c.loopStart);
    CHECK (z.loop_end == c.loopEnd);
    CHECK (std::vector<int> (z.cue_pos, z.cue_pos + z.num_cues) == c.slices);
    CHECK (z.view_offset == 0.25);
    CHECK (z.select_length == 0.2);
    CHECK (juce::String (z.name) == "sine");
    CHECK (z.ppwavedata[0][KESMO_ZONE::guardSamples - 1] == 0.0f);
    CHECK (z.ppwavedata[0][KESMO_ZONE::guardSamples + c.length] == 0.0f);

    // The loop still spans whole cycles: 44 of them at the new rate.
    CHECK ((z.loop_end - z.loop_start) * 440.0 / c.rate == Approx (44.0).margin (1e-9));
    // Leaves out 1000 frames at either end, where the sine starts and stops abruptly, and allows
    // an error of 0.1 percent.
    CHECK (TestRender::frequency (z.ppwavedata[0] + KESMO_ZONE::guardSamples + 1000, c.length - 2000, c.rate)
           == Approx (440.0).epsilon (0.001));

    // As a WAV file: soxi reads the new rate and length, numpy the pitch.
    const auto folder = TestHome::newFolder ("resample");
    const auto wav = folder.getChildFile ("sine.wav");
    REQUIRE (f.kesmo.saveSample<juce::WavAudioFormat, 16> (&z, wav, false, false).wasOk());
    // The file is read by an outside program, so a wrong header cannot be hidden by the same code
    // writing and reading it. The machine running the test needs soxi.
    CHECK (StorageTest::runTool ("soxi -r " + StorageTest::quoted (wav)).second.trim() == juce::String ((int) c.rate));
    CHECK (StorageTest::runTool ("soxi -s " + StorageTest::quoted (wav)).second.trim() == juce::String (c.length));
    CHECK (numpyFrequency (wav) == Approx (440.0).epsilon (0.001));

    // Counted before undo and redo, which may send notices of their own.
    REQUIRE (pauses.depths.size() == 1);
    CHECK (pauses.depths[0] >= 1);
    CHECK (f.kesmo.getUndoManager().getNumberOfUnitsTakenUpByStoredCommands() == 44 + 10);

    f.kesmo.undo();
    CHECK (ZoneImage (f.zone()) == before);
    // Redo must give the new length again, and the undo after it the same image as the first.
    f.kesmo.redo();
    CHECK (f.zone().num_samples == c.length);
    f.kesmo.undo();
    CHECK (ZoneImage (f.zone()) == before);
    f.kesmo.removeKesmoListener (&pauses);
}

TEST_CASE ("A resampled zone sounds at its old pitch through the engine", "[commands][resample]")
{
    for (const double rate : { 48000.0, 22050.0 })
    {
        TestRender::Engine engine;
        auto& k = engine.processor();
        // A period of 100 frames at 44100 Hz is 441 Hz, and 441 cycles make one second, on root
        // key 69.
        auto& zone = TestRender::addZone (engine.program(), { TestRender::periodicSine (100, 441, 0.5f) }, 44100, 69);
        TestRender::loopWhole (zone);

        k.sampleEditorResample (k.getCurrentProgram(), 0, rate);
        REQUIRE (engine.program().pzones[0].sample_rate == (int) rate);

        const auto out = engine.render (22050, { TestRender::noteOn (0, 69) });
        // The engine runs at 44100 Hz, so it has to allow for the zone's new rate: 48000 Hz data
        // read frame by frame would sound at about 405 Hz instead of 441. The first 4410 frames
        // are skipped to leave the onset out.
        CHECK (TestRender::frequency (out.getReadPointer (0) + 4410, 17640, 44100.0) == Approx (441.0).epsilon (0.001));
    }
}

TEST_CASE ("Resampling shapes and refusals", "[commands][resample]")
{
    SECTION ("a stereo zone keeps both channels, a wave of ten frames is one short block")
    {
        SineFixture stereo (2);
        stereo.kesmo.sampleEditorResample (0, 0, 88200.0);
        CHECK (stereo.zone().num_channels == 2);
        CHECK (stereo.zone().num_samples == 88201);
        // Channel 1 is measured here, as the single-channel test covers channel 0.
        CHECK (TestRender::frequency (stereo.zone().ppwavedata[1] + 1256, 80000, 88200.0)
               == Approx (440.0).epsilon (0.001));

        CommandTest::Processor f;
        auto& z = *f.kesmo.programs[0].add_zone();
        z.alloc_wave (1, 10, true);
        z.sample_rate = 10000;
        z.loop_end = 10;
        f.kesmo.sampleEditorResample (0, 0, 15000.0);
        // The ratio is 1.5, so ten frames become 15 plus one, and the loop end moves from 10 to
        // 15. Both are read through the reference taken before the command, which relies on the
        // zone record staying in place.
        CHECK (z.num_samples == 16);
        CHECK (z.loop_end == 15);
        CHECK (f.kesmo.canUndo());
    }

    SECTION ("rates are rounded to whole hertz, ties to even")
    {
        // 48000.5 and 48001.5 are ties and go to the even neighbours 48000 and 48002; 22049.6
        // simply goes to the nearest.
        for (auto [requested, stored] :
             { std::pair<double, int> { 48000.5, 48000 }, { 48001.5, 48002 }, { 22049.6, 22050 } })
        {
            SineFixture f;
            f.kesmo.sampleEditorResample (0, 0, requested);
            CHECK (f.zone().sample_rate == stored);
        }
    }

    SECTION ("rates that change nothing or cannot be converted leave no step")
    {
        // The first three round to the zone's own rate, 44099.5 as a tie to the even 44100, and
        // 0.4 rounds to 0. The rest are zero, negative, not finite or far beyond an int.
        const double refused[] = { 44100.0,
                                   44100.4,
                                   44099.5,
                                   0.0,
                                   0.4,
                                   -48000.0,
                                   std::numeric_limits<double>::quiet_NaN(),
                                   std::numeric_limits<double>::infinity(),
                                   -std::numeric_limits<double>::infinity(),
                                   1e300 };

        SineFixture f;
        const ZoneImage before (f.zone());
        const auto logStart = TestHome::logSize();

        for (auto rate : refused)
            f.kesmo.sampleEditorResample (0, 0, rate);

        // A zone rate of 0; a result longer than a zone can hold; missing zones and programs.
        f.zone().sample_rate = 0;
        f.kesmo.sampleEditorResample (0, 0, 48000.0);
        // From 1 Hz to 100000 Hz the 44100 frames would become 4.41 billion, more than an int can
        // count.
        f.zone().sample_rate = 1;
        f.kesmo.sampleEditorResample (0, 0, 100000.0);
        // The rate is put back so that the calls below are refused for their missing zone or
        // program alone, and so that the final image can match.
        f.zone().sample_rate = 44100;
        f.kesmo.sampleEditorResample (0, 1, 48000.0);
        f.kesmo.sampleEditorResample (128, 0, 48000.0);
        f.kesmo.sampleEditorResample (-1, 0, 48000.0);

        CHECK_FALSE (f.kesmo.canUndo());
        CHECK (ZoneImage (f.zone()) == before);
        // Ten rates and five further calls make 15 log lines. The length leaves no room for an
        // additional message from a refused call.
        CHECK (TestHome::logSince (logStart).length()
               == 15 * juce::String ("Kesmo 2> SampleEditor: Resample...\r\n").length());
    }

    SECTION ("a zone without frames")
    {
        CommandTest::Processor f;
        // The zone has a valid rate but was never given a wave, so the missing frames are what
        // stops the command.
        f.kesmo.programs[0].add_zone()->sample_rate = 44100;
        f.kesmo.sampleEditorResample (0, 0, 48000.0);
        CHECK_FALSE (f.kesmo.canUndo());
    }
}

//==================================================================================================
TEST_CASE ("Rendering and resampling zones while their notes play", "[commands][render][resample][voice]")
{
    using namespace TestRender;

    Engine engine;
    auto& k = engine.processor();
    const int programIndex = k.getCurrentProgram();
    auto& program = engine.program();

    // 100 * 600 and 50 * 1200 both give 60000 frames, as the two channels of one zone must be
    // equally long.
    auto& first = addZone (program, { periodicSine (100, 600, 0.5f), periodicSine (50, 1200, 0.5f) });
    loopWhole (first);

    for (int i = 0; i < 8; ++i)
        first.cue_pos[i] = i * 7500;

    first.num_cues = 8;
    auto& second = addZone (program, { periodicSine (80, 500, 0.5f) });
    loopWhole (second);

    // Shared by both threads, hence atomic: the main thread sets stop, and the audio thread
    // reports through the other two.
    std::atomic<bool> stop { false }, finite { true };
    std::atomic<int> blocks { 0 };

    // Captures the locals by reference, so the thread has to be joined before this scope ends.
    std::thread audio (
        [&]
        {
            std::vector<Event> notes;

            for (int key = 60; key < 72; ++key)
                notes.push_back (noteOn (0, key));

            // Renders blocks of 64 frames and strikes the twelve keys again every 400 blocks, so
            // edits keep meeting sounding voices.
            for (int i = 0; ! stop; ++i)
            {
                const auto out = engine.render (64, i % 400 == 0 ? notes : std::vector<Event> {});

                // A bad sample sets a flag instead of failing an assertion here, because Catch2
                // assertions are not thread-safe.
                for (int c = 0; c < out.getNumChannels(); ++c)
                    for (int s = 0; s < out.getNumSamples(); ++s)
                        if (! std::isfinite (out.getSample (c, s)))
                            finite = false;

                ++blocks;
            }
        });

    // Waits until 20 more blocks, or 1280 frames, have been rendered, so that the audio thread
    // really plays each state before the next edit replaces it.
    const auto playOn = [&]
    {
        for (const int target = blocks + 20; blocks < target;)
            std::this_thread::yield();
    };

    // Far into the waves before the conversions shorten them.
    for (const int target = 800; blocks < target;)
        std::this_thread::yield();

    for (int round = 0; round < 2; ++round)
    {
        // About 6000 of 60000 frames remain, so a voice far into the old wave holds a position
        // beyond the end of the new one.
        k.sampleEditorResample (programIndex, 0, 4410.0); // a tenth of the length
        playOn();
        k.sampleEditorResample (programIndex, 1, 8000.0);
        playOn();
        k.undo();
        playOn();
        k.redo();
        playOn();
        // Swaps the two zones for eight short ones while voices started on the old zones may still
        // sound.
        k.sampleEditorDestructivelyRenderSlices (programIndex, 0);
        playOn();
        k.undo();
        playOn();
        k.redo();
        playOn();

        // Takes back the render and both conversions, so that the second round starts from the
        // original waves again.
        while (k.canUndo())
        {
            k.undo();
            playOn();
        }
    }

    stop = true;
    // The join comes before the results are read, so no block is still being rendered when the
    // program is checked.
    audio.join();
    CHECK (finite);
    CHECK (program.num_zones == 2);
    // After all the undos the first zone has its full length again, 600 cycles of 100 frames.
    CHECK (program.pzones[0].num_samples == 60000);
}
