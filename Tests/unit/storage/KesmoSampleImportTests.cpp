// Reading sample files into zones: formats checked against sox, ranges, rates, sampler metadata,
// notes in file names and headerless files.
#include <catch2/catch.hpp>

#include "StorageTestSupport.h"

#include <sys/stat.h>

using namespace StorageTest;

namespace
{
/** A zone that owns no wave, released at the end of the test. */
struct TestZone
{
    // init() runs before anything else touches the zone, so each test starts from the same
    // defaults. The destructor frees the wave even when a failed REQUIRE throws out of the test.
    TestZone() { zone.init(); }
    ~TestZone() { zone.delete_wave (true); }

    KESMO_ZONE* operator->() { return &zone; }
    KESMO_ZONE* get() { return &zone; }

    KESMO_ZONE zone;
};

// Runs the stream overload of loadSample. The stream keeps its own copy of the block, so it does
// not depend on how long data lives, and loadSample receives ownership of it. The file name serves
// only as a source of notes and ranges, since no file is opened here. With start and end both at
// -1 the whole wave is loaded.
juce::Result loadFromMemory (Kesmo& kesmo,
                             KESMO_ZONE* zone,
                             const juce::MemoryBlock& data,
                             bool withMetadata,
                             const juce::String& fileName = {},
                             int start = -1,
                             int end = -1)
{
    return kesmo.loadSample (
        zone, std::make_unique<juce::MemoryInputStream> (data, true), withMetadata, start, end, fileName);
}

/** A mono 16-bit WAV of `frames` samples with the given chunks after its data. */
juce::MemoryBlock wavWithChunks (int frames, const std::vector<std::pair<const char*, juce::MemoryBlock>>& chunks)
{
    // The level is constant because the tests built on this look at lengths and positions, not at
    // the sound.
    auto riff = plainWav (std::vector<float> ((size_t) frames, 0.25f));

    for (auto& [id, data] : chunks)
        appendChunk (riff, id, data);

    // The RIFF size field counts every chunk behind it, so it is set last, once all the chunks are
    // appended.
    fixRiffSize (riff);
    return riff;
}
} // namespace

//==================================================================================================
TEST_CASE ("A WAV written by sox with loop, cue and key metadata imports with them", "[files]")
{
    FreshProcessor p;
    const auto folder = newFolder ("sox-wav");
    const auto plain = folder.getChildFile ("plain.wav");
    // 0.1 seconds at 48000 Hz gives the 4800 frames expected below. The two sines differ, one for
    // each channel.
    REQUIRE (runTool ("sox -n -r 48000 -c 2 -b 24 " + quoted (plain) + " synth 0.1 sine 440 sine 660").first == 0);

    // sox writes no sampler chunks of its own: they are added after its data chunk.
    juce::MemoryBlock wav;
    REQUIRE (plain.loadFileAsData (wav));
    appendChunk (wav, "smpl", smplChunk (60, { { 1000, 3000 } }));
    // The last cue lies far beyond the 4800 frames, to show that positions are limited to the wave
    // length.
    appendChunk (wav, "cue ", cueChunk ({ 0, 1200, 2400, 9999999 }));
    // Three sources name a root key: 60 in the smpl chunk, 62 here and C5, also 60, in the file
    // name. A result of 62 can therefore only come from this chunk.
    appendChunk (wav, "inst", instChunk (62, -7, 3, 55, 70, 10, 100));
    fixRiffSize (wav);
    const auto file = folder.getChildFile ("Bass_C5.wav");
    REQUIRE (file.replaceWithData (wav.getData(), wav.getSize()));

    // An outside reader sees the loop and the cues where they were put.
    const auto [code, info] = runTool ("sndfile-info " + quoted (file));
    REQUIRE (code == 0);
    CHECK (info.contains ("Start :  1000  End :  3000"));
    CHECK (info.contains ("Offset :  1200"));

    TestZone zone;
    // The zone starts with a wave and settings unlike those of the file, so a field that is
    // wrongly overwritten, or wrongly left alone, shows up. Catch runs the test case again from
    // the top for each section, so neither section sees what the other loaded.
    fillWave (zone.zone, 1, 10, 1);
    zone->loop_mode = 3;
    zone->loop_start = 2;
    zone->loop_end = 7;
    zone->num_cues = 1;
    zone->midi_root_key = 30;

    SECTION ("Without metadata only the wave and the rate change")
    {
        REQUIRE (p.kesmo.loadSample (zone.get(), file, false, -1, -1).wasOk());
        CHECK (zone->num_channels == 2);
        CHECK (zone->num_samples == 4800);
        CHECK (zone->sample_rate == 48000);
        CHECK (zone->loop_mode == 3);
        CHECK (zone->loop_start == 2);
        CHECK (zone->loop_end == 7);
        CHECK (zone->num_cues == 1);
        CHECK (zone->midi_root_key == 30);
    }

    SECTION ("With metadata the loop, cues, keys, velocities, tuning and gain come from the file")
    {
        REQUIRE (p.kesmo.loadSample (zone.get(), file, true, -1, -1).wasOk());
        CHECK (zone->loop_mode == 1);
        CHECK (zone->loop_start == 1000);
        CHECK (zone->loop_end == 3000);
        CHECK (zone->num_cues == 4);
        // Five entries are read for four cues: 9999999 has become 4800, the number of frames, and
        // the entry behind the last cue is still 0.
        CHECK (std::vector<int> (zone->cue_pos, zone->cue_pos + 5) == std::vector<int> { 0, 1200, 2400, 4800, 0 });
        CHECK (zone->midi_root_key == 62); // the file's note, not the file name's C5
        CHECK (zone->lo_input_range.midi_key == 55);
        CHECK (zone->hi_input_range.midi_key == 70);
        CHECK (zone->lo_input_range.midi_vel == 10);
        CHECK (zone->hi_input_range.midi_vel == 100);
        CHECK (zone->midi_fine_tune == -7);
        CHECK (zone->mp_gain == 3);
        // The factor is the linear form of the gain in decibels: 3 dB gives 10^(3/20), about
        // 1.413.
        CHECK (zone->mp_gain_factor == Approx (std::pow (10.0, 3.0 / 20.0)));
    }
}

// The reference is loaded from headerless samples through loadSampleRaw, so the expected wave does
// not come from the format readers being tested. 0.2 seconds at 44100 Hz gives 8820 frames.
TEST_CASE ("WAV, AIFF and FLAC from sox import sample for sample, Ogg Vorbis closely", "[files]")
{
    FreshProcessor p;
    const auto folder = newFolder ("formats");
    const auto reference = folder.getChildFile ("ref.wav");
    REQUIRE (runTool ("sox -n -r 44100 -c 2 -b 16 " + quoted (reference) + " synth 0.2 sine 300 sine 500 gain -3").first
             == 0);

    const auto raw = folder.getChildFile ("ref.raw");
    REQUIRE (runTool ("sox " + quoted (reference) + " -t raw -e signed -b 16 -L " + quoted (raw)).first == 0);
    TestZone expected;
    REQUIRE (p.kesmo.loadSampleRaw (expected.get(), raw, true).wasOk());
    REQUIRE (expected->num_samples == 8820);

    // The upper-case entry checks that the extension is matched without regard to case.
    for (auto extension : { ".wav", ".aif", ".aiff", ".flac", ".ogg", ".WAV" })
    {
        CAPTURE (extension);
        const auto file = folder.getChildFile (juce::String ("s") + extension);
        // sox is told the type explicitly, in lower case, and knows AIFF as "aiff". What it writes
        // therefore does not depend on the spelling of the extension under test.
        const auto type = juce::String (extension).substring (1).toLowerCase();
        REQUIRE (
            runTool ("sox " + quoted (reference) + " -t " + (type == "aif" ? "aiff" : type) + " " + quoted (file)).first
            == 0);

        TestZone zone;
        REQUIRE (p.kesmo.loadSample (zone.get(), file, false, -1, -1).wasOk());
        CHECK (zone->num_channels == 2);
        CHECK (zone->sample_rate == 44100);

        if (type != "ogg")
        {
            // These formats keep 16-bit samples without loss, so the waves have to be equal and no
            // tolerance is needed.
            CHECK (sameWave (zone.zone, expected.zone));
        }
        else
        {
            // A lossy file may come back with a slightly different length, so only a difference
            // under 2048 frames is asked for.
            REQUIRE (std::abs (zone->num_samples - 8820) < 2048);
            double error = 0.0, signal = 0.0;

            // Compares the first channel away from both ends of the wave. Frame i is found at
            // index 256 + i, because the wave data starts behind 256 samples of padding.
            for (int i = 1000; i < 7000; ++i)
            {
                const double d = zone->ppwavedata[0][256 + i] - expected->ppwavedata[0][256 + i];
                error += d * d;
                signal += expected->ppwavedata[0][256 + i] * expected->ppwavedata[0][256 + i];
            }

            // 20 dB means that the energy of the error stays below a hundredth of the energy of
            // the signal.
            CHECK (10.0 * std::log10 (signal / error) > 20.0);
        }
    }
}

TEST_CASE ("Ranges, channel counts and rates of imported files", "[files]")
{
    FreshProcessor p;
    const auto folder = newFolder ("ranges");

    SECTION ("The range of frames loaded, both ends inclusive")
    {
        std::vector<float> samples;

        // Frame i holds i / 128, so the first sample loaded tells which frame of the file it came
        // from.
        for (int i = 0; i < 100; ++i)
            samples.push_back ((float) i / 128.0f);

        const auto wav = plainWav (samples);

        struct Case
        {
            int start, end, frames;
            float first;
        };

        // A value of -1 leaves that end of the range open. With 100 frames the last is 99, and
        // both ends are limited to it: 90 to 500 becomes 90 to 99, ten frames, and 500 to 700
        // becomes 99 to 99, one frame. 0 to 0 also loads one frame, because the end is included.
        const auto c = GENERATE (Case { -1, -1, 100, 0.0f },
                                 Case { 10, 19, 10, 10.0f },
                                 Case { 90, 500, 10, 90.0f },
                                 Case { 500, -1, 1, 99.0f },
                                 Case { 500, 700, 1, 99.0f },
                                 Case { 0, 0, 1, 0.0f });
        CAPTURE (c.start, c.end);

        TestZone zone;
        REQUIRE (loadFromMemory (p.kesmo, zone.get(), wav, false, {}, c.start, c.end).wasOk());
        CHECK (zone->num_samples == c.frames);
        // The tolerance is one step of a 16-bit sample.
        CHECK (zone->ppwavedata[0][256] == Approx (c.first / 128.0f).margin (1.0 / 32768));
        // The samples right before and right after the wave must be silent, even where the file
        // itself continues, as after frame 19 in the second case.
        CHECK (zone->ppwavedata[0][255] == 0.0f);
        CHECK (zone->ppwavedata[0][256 + c.frames] == 0.0f);
    }

    SECTION ("Failures leave the zone as it was")
    {
        TestZone zone;
        fillWave (zone.zone, 1, 10, 7);
        TestZone before;
        // Takes a copy of the wave before the failing loads, to compare with once all of them have
        // run.
        before->copy_wave_from (zone.get());

        const auto empty = plainWav ({});
        const auto text = folder.getChildFile ("notes.txt");
        REQUIRE (text.replaceWithText ("hello"));
        const auto fakeWav = folder.getChildFile ("fake.wav");
        REQUIRE (fakeWav.replaceWithText ("hello"));

        // A range whose end lies before its start selects no frames and gives the same error as a
        // file without any.
        CHECK (loadFromMemory (p.kesmo, zone.get(), plainWav ({ 0.1f, 0.2f }), false, {}, 1, 0).getErrorMessage()
               == "No sample data in sample file");
        CHECK (loadFromMemory (p.kesmo, zone.get(), empty, false).getErrorMessage() == "No sample data in sample file");
        CHECK (loadFromMemory (p.kesmo, zone.get(), textBlock ("hello"), false).getErrorMessage()
               == "Cannot read sample stream");
        // The message tells the stages apart. A name without a known sample extension and a
        // missing file fail as a file, while fake.wav gets past its name and fails on its
        // contents, as a stream.
        CHECK (p.kesmo.loadSample (zone.get(), text, false, -1, -1).getErrorMessage() == "Cannot read sample file");
        CHECK (p.kesmo.loadSample (zone.get(), folder.getChildFile ("missing.wav"), false, -1, -1).getErrorMessage()
               == "Cannot read sample file");
        CHECK (p.kesmo.loadSample (zone.get(), fakeWav, false, -1, -1).getErrorMessage()
               == "Cannot read sample stream");
        CHECK (sameWave (zone.zone, before.zone));
    }

    SECTION ("Four channels load as the first two; rates are truncated and limited to 20..192000")
    {
        struct Case
        {
            const char* soxArguments;
            int channels, rate;
        };

        // The tone of 1 Hz lasting half a second still gives 4 frames at 8 Hz, so the lowest rate
        // has a wave to load. That rate is then raised to 20, and 384000 is lowered to 192000.
        const auto c = GENERATE (Case { "-r 44100 -c 4", 2, 44100 },
                                 Case { "-r 44100 -c 1", 1, 44100 },
                                 Case { "-r 8 -c 1", 1, 20 },
                                 Case { "-r 384000 -c 1", 1, 192000 });
        CAPTURE (c.soxArguments);

        const auto file = folder.getChildFile ("rate.wav");
        REQUIRE (
            runTool (juce::String ("sox -n ") + c.soxArguments + " -b 16 " + quoted (file) + " synth 0.5 sine 1").first
            == 0);

        TestZone zone;
        REQUIRE (p.kesmo.loadSample (zone.get(), file, false, -1, -1).wasOk());
        CHECK (zone->num_channels == c.channels);
        CHECK (zone->sample_rate == c.rate);
    }
}

TEST_CASE ("Sampler metadata: defaults, loops, cues and the root key", "[files]")
{
    FreshProcessor p;

    struct Case
    {
        const char* what;
        std::vector<std::pair<const char*, juce::MemoryBlock>> chunks;
        // A numCues of 0 means that the file brings no cues. lastCue is the expected content of
        // cue_pos[127], the last entry a zone can fill from a file.
        int loopMode, loopStart, loopEnd, numCues, lastCue, root;
    };

    // All waves here have 1000 frames. Without a loop in the file the mode is 0 and the loop spans
    // 0 to 999, the last frame. A loop end from the file may reach 1000, the frame count, so 5000
    // becomes 1000. Ends given backwards are swapped. A unity note of 127 is lowered to 119, the
    // highest key.
    const std::vector<Case> cases {
        { "no metadata", {}, 0, 0, 999, 0, 0, 60 },
        { "a loop given backwards", { { "smpl", smplChunk (60, { { 100, 50 } }) } }, 1, 50, 100, 0, 0, 60 },
        { "a loop end beyond the wave", { { "smpl", smplChunk (60, { { 10, 5000 } }) } }, 1, 10, 1000, 0, 0, 60 },
        { "only the first loop counts", { { "smpl", smplChunk (61, { { 1, 2 }, { 3, 4 } }) } }, 1, 1, 2, 0, 0, 61 },
        { "200 cues, the last beyond the wave",
          { { "cue ",
              cueChunk (
                  []
                  {
                      std::vector<int> v (200, 5);
                      // Of the 200 cues 128 are kept, so index 127 is the last to be stored. Its
                      // position is limited to 1000, the length of the wave.
                      v[127] = 99999;
                      return v;
                  }()) } },
          0,
          0,
          999,
          128,
          1000,
          60 },
        { "unity note 127", { { "smpl", smplChunk (127, {}) } }, 0, 0, 999, 0, 0, 119 },
    };

    for (auto& c : cases)
    {
        CAPTURE (c.what);
        TestZone zone;
        zone->num_cues = 3; // changed only by a file with cues

        REQUIRE (loadFromMemory (p.kesmo, zone.get(), wavWithChunks (1000, c.chunks), true, "Lead_C5").wasOk());
        CHECK (zone->loop_mode == c.loopMode);
        CHECK (zone->loop_start == c.loopStart);
        CHECK (zone->loop_end == c.loopEnd);
        CHECK (zone->num_cues == (c.numCues == 0 ? 3 : c.numCues));
        CHECK (zone->cue_pos[127] == c.lastCue);
        CHECK (zone->midi_root_key == c.root); // the file's note, else the C5 of "Lead_C5"
        // None of the files has an inst chunk, so tuning, gain and the key and velocity ranges
        // must come out at their defaults.
        CHECK (zone->midi_fine_tune == 0);
        CHECK (zone->mp_gain == 0);
        CHECK (zone->lo_input_range.midi_key == 0);
        CHECK (zone->hi_input_range.midi_key == 119);
        CHECK (zone->lo_input_range.midi_vel == 0);
        CHECK (zone->hi_input_range.midi_vel == 127);
    }

    // For a single frame the loop end is 1, not the last frame 0, so the loop is never empty. With
    // no note in the file and no file name, the root key falls back to 48.
    TestZone zone;
    REQUIRE (loadFromMemory (p.kesmo, zone.get(), wavWithChunks (1, {}), true).wasOk());
    CHECK (zone->loop_start == 0);
    CHECK (zone->loop_end == 1);
    CHECK (zone->midi_root_key == 48);
}

// A note's number is twelve times its octave plus its semitone: C5 is 60, and A#2 is 2 * 12 + 10 =
// 34. The first note is the root and the next two are the key range, followed by the low and high
// velocity. Whatever the name lacks keeps its default: root 48, keys 0 to 119, velocities 0 to
// 127.
TEST_CASE ("Root key and key and velocity ranges from the file name", "[files]")
{
    FreshProcessor p;
    const auto wav = plainWav ({ 0.0f, 0.5f });

    struct Case
    {
        const char* name;
        int root, lowKey, highKey, lowVelocity, highVelocity;
    };

    // Underscores, hyphens and spaces all separate fields, and an empty field, as in "Pad__C5", is
    // passed over. Lower-case notes count too. G10 would be 127 and is limited to 119, and the key
    // range G3, E3 is put in order as 40 to 43. In "Bass_E2_100_127" the number right behind the
    // root sets nothing, and 127 becomes the low velocity.
    const auto c = GENERATE (Case { "Piano_C5_C4_D6_1_127", 60, 48, 74, 1, 127 },
                             Case { "Bass_E2_100_127", 28, 0, 119, 127, 127 },
                             Case { "Pad__C5", 60, 0, 119, 0, 127 },
                             Case { "Kick", 48, 0, 119, 0, 127 },
                             Case { "Lead_c#3", 37, 0, 119, 0, 127 },
                             Case { "Lead G10", 119, 0, 119, 0, 127 },
                             Case { "Str-A#2-E3-G3-1-127", 34, 40, 43, 1, 127 },
                             Case { "Str-A#2-G3-E3", 34, 40, 43, 0, 127 },
                             Case { "Vox_D5_X_5_300", 62, 0, 119, 5, 127 },
                             Case { "Vox_D5_X_500_30", 62, 0, 119, 0, 127 });
    CAPTURE (c.name);

    TestZone zone;
    REQUIRE (loadFromMemory (p.kesmo, zone.get(), wav, true, c.name).wasOk());
    CHECK (zone->midi_root_key == c.root);
    CHECK (zone->lo_input_range.midi_key == c.lowKey);
    CHECK (zone->hi_input_range.midi_key == c.highKey);
    CHECK (zone->lo_input_range.midi_vel == c.lowVelocity);
    CHECK (zone->hi_input_range.midi_vel == c.highVelocity);
}

TEST_CASE ("Headerless 16-bit files", "[files]")
{
    FreshProcessor p;
    const auto folder = newFolder ("raw");
    const auto file = folder.getChildFile ("s.raw");
    // Five little-endian signed samples: -32768, 32767, 1, -1 and 16384. Divided by 32768 they are
    // exact as floats, so the checks below compare without a tolerance.
    const juce::uint8 bytes[] = { 0x00, 0x80, 0xff, 0x7f, 0x01, 0x00, 0xff, 0xff, 0x00, 0x40 };
    REQUIRE (file.replaceWithData (bytes, sizeof (bytes)));

    TestZone zone;
    // A headerless file carries no rate, so this one has to survive. The loop and the cue lie
    // beyond the five frames to come and have to be pulled back into the new wave.
    zone->sample_rate = 12345;
    zone->loop_start = 50;
    zone->loop_end = 60;
    zone->cue_pos[0] = 40;

    REQUIRE (p.kesmo.loadSampleRaw (zone.get(), file, false).wasOk());
    CHECK (zone->num_channels == 1);
    CHECK (zone->num_samples == 5);
    CHECK (std::vector<float> (zone->ppwavedata[0] + 256, zone->ppwavedata[0] + 261)
           == std::vector<float> { -1.0f, 32767.0f / 32768.0f, 1.0f / 32768.0f, -1.0f / 32768.0f, 0.5f });
    CHECK (zone->sample_rate == 12345);
    // The start is limited to the last frame, 4, and the end and the cue to the frame count, 5,
    // which leaves a loop of at least one frame.
    CHECK (zone->loop_start == 4);
    CHECK (zone->loop_end == 5);
    CHECK (zone->cue_pos[0] == 5);

    // Read as stereo, the same ten bytes are interleaved left and right samples at four bytes a
    // frame. That makes two frames, and the two bytes left over are dropped. The load also
    // replaces the mono wave already in the zone.
    REQUIRE (p.kesmo.loadSampleRaw (zone.get(), file, true).wasOk());
    CHECK (zone->num_channels == 2);
    CHECK (zone->num_samples == 2);
    CHECK (zone->ppwavedata[0][256] == -1.0f);
    CHECK (zone->ppwavedata[1][256] == 32767.0f / 32768.0f);
    CHECK (zone->ppwavedata[0][257] == 1.0f / 32768.0f);
    CHECK (zone->ppwavedata[1][257] == -1.0f / 32768.0f);

    CHECK (p.kesmo.loadSampleRaw (zone.get(), folder.getChildFile ("missing.raw"), false).getErrorMessage()
           == "Cannot read from file !");
}

TEST_CASE ("Only regular files are opened as samples", "[files]")
{
    FreshProcessor p;
    const auto folder = newFolder ("special");
    // The pipe, the directory and the link below all end in .wav, so the extension cannot be the
    // reason they are refused.
    const auto fifo = folder.getChildFile ("pipe.wav");
    REQUIRE (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600) == 0);
    const auto directory = folder.getChildFile ("dir.wav");
    REQUIRE (directory.createDirectory());

    TestZone zone;
    // Opening a FIFO for reading would wait for a writer: these return at once.
    CHECK (p.kesmo.loadSample (zone.get(), fifo, false, -1, -1).getErrorMessage() == "Cannot read sample file");
    CHECK (p.kesmo.loadSample (zone.get(), directory, false, -1, -1).getErrorMessage() == "Cannot read sample file");
    CHECK (p.kesmo.loadSampleRaw (zone.get(), fifo, false).getErrorMessage() == "Cannot read from file !");

    const auto device = folder.getChildFile ("zero.wav");
    // The link is created at the path device and points to /dev/zero, which never runs out of
    // bytes. The refusal shows that the target of a link is what counts, not the link itself.
    REQUIRE (juce::File ("/dev/zero").createSymbolicLink (device, false));
    CHECK (p.kesmo.loadSample (zone.get(), device, false, -1, -1).getErrorMessage() == "Cannot read sample file");
}
