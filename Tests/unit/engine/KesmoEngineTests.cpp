// The sound engine through the audio callback: MIDI fed to processBlock in an offline render, and what
// comes out (pitch, onsets, voice counts), plus the voice allocation, the channel-mode controllers,
// the engine preparation and the output buses.

#include <catch2/catch.hpp>

#include "TestHome.h"
#include "TestRender.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <cmath>
#include <set>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>

using namespace TestRender;

namespace
{
// A whole number of frames per cycle means a loop made of whole cycles joins without a step, and a
// test can compare frame s with frame s + period.
constexpr int period = 100; // 441 Hz at 44100 Hz

/** A looped 441 Hz sine on root key 69 (A4). */
KESMO_ZONE& addSineZone (KESMO_PROGRAM& program, float amplitude = 1.0f)
{
    auto& zone = addZone (program, { periodicSine (period, 40, amplitude) });
    loopWhole (zone);
    return zone;
}

/** A looped constant: every output frame of a held note is non-zero. */
KESMO_ZONE& addConstantZone (KESMO_PROGRAM& program, float value = 0.5f)
{
    // A sine starts at zero, so its first audible frame would come late. With a constant, the
    // first non-zero output frame marks where the note really began, which the onset test relies
    // on.
    auto& zone = addZone (program, { std::vector<float> (4000, value) });
    loopWhole (zone);
    return zone;
}

// Keeps the order of the active list, so callers use front() for the zone's earliest listed voice
// and back() for its latest. Both need a non-empty result, so a caller must know that the zone is
// sounding or check the size first.
std::vector<KesmoVoice*> activeOfZone (Kesmo& k, int zone)
{
    std::vector<KesmoVoice*> result;

    for (auto* v : k.activeVoices)
        if (v->zoneIndex == zone)
            result.push_back (v);

    return result;
}

// Both ends are included: passing the same stage twice counts just that stage. It relies on the
// stage constants being ordered, as do the tests that read "below stageRelease" as "still held".
int countStage (Kesmo& k, int low, int high)
{
    int n = 0;

    for (auto* v : k.activeVoices)
        if (v->ampEnv.stage >= low && v->ampEnv.stage <= high)
            ++n;

    return n;
}

/** Every voice is on exactly one of the free pool and the active list. */
void checkListsConsistent (Kesmo& k)
{
    std::set<KesmoVoice*> seen;

    // insert() reports false for a pointer it has already met, so a voice listed twice, or on both
    // lists, fails here or in the next loop. The size check below then catches a voice that is on
    // neither list.
    for (auto* v : k.activeVoices)
        CHECK (seen.insert (v).second);

    for (auto* v : k.freeVoices)
        CHECK (seen.insert (v).second);

    CHECK ((int) seen.size() == Kesmo::numVoices);
    // The tests expect monoVoices to be empty whenever no block is being rendered, in every play
    // mode that uses this check.
    CHECK (k.monoVoices.isEmpty());
}

/** A stand-in for a plug-in host's audio thread: runs the jobs it is given one after another, always
    on the same thread. */
class HostAudioThread
{
public:
    HostAudioThread() = default;

    // Stops the loop and waits for it. A job still running is finished first, because join()
    // returns only when loop() has returned, so whatever the job refers to must live until then.
    ~HostAudioThread()
    {
        {
            // The flag is changed under the mutex so that the loop cannot test it, find it false
            // and then miss the wake-up that follows.
            const std::lock_guard<std::mutex> lock (mutex);
            stop = true;
        }

        wake.notify_all();
        thread.join();
    }

    /** Runs the job there; true when it finished within two seconds (it still finishes later). */
    bool run (std::function<void()> job)
    {
        // Waiting releases the mutex, which lets the loop take the job. There is room for one
        // waiting job only, so a new one must not be posted before the last one has been picked
        // up.
        std::unique_lock<std::mutex> lock (mutex);
        pending = std::move (job);
        ++posted;
        wake.notify_all();
        // Comparing the two counters, not a flag, also covers a job that timed out earlier: with
        // one such job still running, posted is 2 and the wait ends only when finished reaches 2,
        // after both.
        return wake.wait_for (lock, std::chrono::seconds (2), [this] { return finished == posted; });
    }

private:
    void loop()
    {
        std::unique_lock<std::mutex> lock (mutex);

        for (;;)
        {
            // One condition variable serves both directions, new work and finished work, so each
            // side tests its own condition and the wake-ups use notify_all.
            wake.wait (lock, [this] { return stop || pending != nullptr; });

            // Without a job the wait can only have ended because of stop. Testing the job first
            // means that one posted before the destructor ran is still carried out.
            if (pending == nullptr)
                return;

            // A std::function that has been moved from is left in an unspecified state, so pending
            // is cleared explicitly; otherwise the loop could take the old job for a new one.
            auto job = std::move (pending);
            pending = nullptr;
            // The job runs without the mutex. wait_for has to take the mutex again before it can
            // return, so holding it here would keep run() from giving up after two seconds on a
            // job that is stuck.
            lock.unlock();
            job();
            lock.lock();
            ++finished;
            wake.notify_all();
        }
    }

    std::mutex mutex;
    std::condition_variable wake;
    std::function<void()> pending;
    int posted = 0, finished = 0;
    bool stop = false;
    // Members are constructed in the order of their declaration, and the thread starts using the
    // mutex, the condition and the flags at once. It must therefore stay the last member.
    std::thread thread { [this] { loop(); } };
};
} // namespace

//==================================================================================================
TEST_CASE ("A key sounds 2^(n/12) from its root at every interpolation and oversampling factor", "[engine]")
{
    struct Case
    {
        int oversampling, interpolation, key;
        // The expected ratio is 2^((key - 69) / 12): key 76 gives 2^(7/12) = 1.4983, key 64 gives
        // 2^(-5/12) = 0.7492. Neither oversampling nor interpolation may change it.
        double ratio;
    };

    const auto c = GENERATE (Case { 1, 0, 69, 1.0 },
                             Case { 1, 0, 81, 2.0 },
                             Case { 1, 0, 57, 0.5 },
                             Case { 1, 1, 76, 1.4983070768766815 },
                             Case { 2, 0, 64, 0.7491535384383408 },
                             Case { 2, 2, 69, 1.0 },
                             Case { 4, 1, 81, 2.0 },
                             Case { 4, 0, 70, 1.0594630943592953 });

    CAPTURE (c.oversampling, c.interpolation, c.key);

    Engine engine (44100.0, 512, c.oversampling, c.interpolation);
    addSineZone (engine.program());

    const auto out = engine.render (22050, { noteOn (0, c.key) });
    const auto* left = out.getReadPointer (0);
    const auto* right = out.getReadPointer (1);

    // The first 4410 frames (0.1 s) are left out so that the note's start does not disturb the
    // measurement; 4410 + 17640 is the whole render of 22050. The tolerance of 1e-4 is about 0.04
    // Hz at 441 Hz.
    CHECK (frequency (left + 4410, 17640, 44100.0) == Approx (441.0 * c.ratio).epsilon (1e-4));

    // Centre pan and the master gain at centre: each side gets cos^2 (pi/4) = 0.5 of the sample.
    CHECK (peak (left, 4410, 17640) == Approx (0.5).epsilon (0.02));
    CHECK (peak (right, 4410, 17640) == Approx (0.5).epsilon (0.02));
}

TEST_CASE ("The pitch wheel bends a held note by the zone's range", "[engine]")
{
    struct Case
    {
        int lsb, msb;
        double semitones;
    };

    // 0x2000 is the centre; the range is 2 semitones, and 0x3fff stops one step short of 8192.
    const auto c = GENERATE (Case { 0, 64, 0.0 }, Case { 0, 0, -2.0 }, Case { 127, 127, 2.0 * 8191.0 / 8192.0 });
    CAPTURE (c.lsb, c.msb);

    Engine engine;
    addSineZone (engine.program());

    // The low seven bits come first: 0 and 64 make 64 * 128 = 8192, the centre, and 127 and 127
    // make 16383. The bend arrives at frame 1000, well before the measured stretch begins at 4410.
    const juce::MidiMessage bend (0xe0, c.lsb, c.msb);
    const auto out = engine.render (22050, { noteOn (0, 69), { 1000, bend } });

    // The manager keeps the bend relative to the centre, so the three cases give 0, -8192 and
    // 8191.
    CHECK (engine.processor().midiManager.pitchBend == juce::roundToInt (c.semitones / 2.0 * 8192.0));
    CHECK (frequency (out.getReadPointer (0) + 4410, 17640, 44100.0)
           == Approx (441.0 * std::pow (2.0, c.semitones / 12.0)).epsilon (1e-4));
}

//==================================================================================================
TEST_CASE ("Notes start and stop at their sample whatever the host's block size, over-long blocks included", "[engine]")
{
    Engine engine (44100.0, 512);
    addConstantZone (engine.program());

    SECTION ("onsets inside a block")
    {
        // The first and last frame of a 512-frame block, one in the middle, and frame 77 of the
        // second block, where an offset counted from the start of the wrong block would show.
        for (int position : { 0, 300, 511, 512 + 77 })
        {
            CAPTURE (position);
            engine.processor().midiAllSoundsOff();
            engine.render (44100); // the previous note dies away and goes back to the pool
            // A voice left over from the previous position would sound from frame 0 and be taken
            // for the new onset.
            REQUIRE (engine.processor().activeVoices.isEmpty());

            const auto out = engine.render (2048, { noteOn (position, 69) });
            // The onset may never come early; one frame of delay is allowed.
            const int onset = firstAbove (out.getReadPointer (0), 2048);

            CHECK (onset >= position);
            CHECK (onset <= position + 1);
        }
    }

    SECTION ("the same events give the same audio in host blocks of 512, 100, 37 and 1500 frames")
    {
        // 1500 is longer than the prepared 512: it is rendered in pieces and none of its events is lost.
        const std::vector<Event> events { noteOn (300, 69),  noteOn (700, 72, 90), noteOff (1400, 69),
                                          noteOn (1401, 76), noteOff (2100, 72),   noteOff (2999, 76),
                                          noteOn (4000, 74), noteOff (4100, 74) };

        std::vector<juce::AudioBuffer<float>> outputs;

        // None of the sizes 100, 37 and 1500 divides or is a multiple of 512, so block borders
        // fall at different places around the events. 37 puts the note-on of frame 300 at offset 4
        // of the ninth block.
        for (int hostBlock : { 512, 100, 37, 1500 })
        {
            // Each size gets an engine of its own, so no voice, envelope or serial from an earlier
            // render can make the outputs differ.
            Engine e (44100.0, 512);
            addConstantZone (e.program());
            outputs.push_back (e.render (22050, events, hostBlock));

            CAPTURE (hostBlock);
            CHECK (e.processor().activeVoices.isEmpty()); // no hung note
            checkListsConsistent (e.processor());
        }

        // The 512-frame render is the reference. FAIL stops at the first difference and names its
        // place, instead of making an assertion for each of 44100 samples.
        for (size_t i = 1; i < outputs.size(); ++i)
            for (int ch = 0; ch < 2; ++ch)
                for (int s = 0; s < 22050; ++s)
                    if (outputs[i].getSample (ch, s) != Approx (outputs[0].getSample (ch, s)).margin (1e-5))
                        FAIL ("render " << i << " differs at channel " << ch << ", sample " << s);

        // These two checks keep the comparison honest: four silent renders would agree as well.
        // The first note starts at frame 300, so sound is needed after it and exact silence before
        // it.
        CHECK (peak (outputs[0].getReadPointer (0), 300, 1000) > 0.1f);
        CHECK (peak (outputs[0].getReadPointer (0), 0, 300) == 0.0f);
    }
}

//==================================================================================================
TEST_CASE ("At the polyphony limit the oldest voice fades out in 4 ms and is not reused", "[engine]")
{
    Engine engine;
    auto& k = engine.processor();
    addSineZone (engine.program());

    SECTION ("limit 1: the second note replaces the first, a third one only restarts its fade")
    {
        k.polyphony = 1;
        const auto first = engine.render (4096, { noteOn (0, 57) });
        REQUIRE (k.activeVoices.size() == 1);
        // The pointer is kept to identify this voice later; the voice itself stays in the
        // processor's pool even after it leaves the active list.
        auto* oldest = k.activeVoices.getFirst();

        // The second and third notes arrive while the first is still on the active list.
        const auto out = engine.render (22050, { noteOn (1000, 69), noteOn (1050, 81) });

        // Both later notes sound although the limit is 1. The third comes 50 frames after the
        // second, within the 4 ms fade (about 176 frames), so the oldest voice is still the fading
        // first one and the second is not asked to stop.
        CHECK (countStage (k, KesmoVoice::stageAttack, KesmoVoice::stageRelease) == 2);
        CHECK_FALSE (k.activeVoices.contains (oldest));
        CHECK (k.freeVoices.contains (oldest));

        // 441 Hz and 882 Hz sound together; 220.5 Hz is gone: the two-voice sum repeats every
        // 100 frames.
        const auto* left = out.getReadPointer (0);
        // A leftover 220.5 Hz tone repeats every 200 frames and is upside down after 100, so it
        // would show here as a difference. 441 Hz and 882 Hz fit one and two whole cycles into the
        // period.
        for (int s = 8000; s < 8200; ++s)
            CHECK (left[s] == Approx (left[s + period]).margin (1e-3));
    }

    SECTION ("72 layered zones take the whole pool; a further zone and note start nothing")
    {
        // With this on, a played note selects its zone, which lets the test see below that even
        // the zone that got no voice was reached.
        k.setSelectZoneByMidi (true);

        // With the zone above, one more zone than there are voices.
        for (int z = 0; z < Kesmo::numVoices; ++z)
            addSineZone (engine.program(), 0.01f);

        // Shorter than the 4 ms fade, so that the faded voice is still on the active list.
        engine.render (64, { noteOn (0, 69) });

        // The 73 zones have indices 0 to 72. The first 72 take the whole pool, and the last one,
        // index 72, finds no free voice.
        CHECK (k.activeVoices.size() == Kesmo::numVoices);
        CHECK (k.freeVoices.isEmpty());
        CHECK (k.getCurrentZone() == Kesmo::numVoices); // the zone left without a voice still selects
        // Only the oldest voice fades: each request above the limit hits the same voice again.
        CHECK (countStage (k, KesmoVoice::stageFastRelease, KesmoVoice::stageFastRelease) == 1);
        CHECK (k.getNumPlayingVoices (false) == Kesmo::numVoices);
        CHECK (k.getNumPlayingVoices (true) == 64);

        // Two renders of 64 frames make 128 in all, still less than the fade of about 176. The
        // fading voice has not returned to the pool, so key 70 finds nothing free.
        engine.render (64, { noteOn (0, 70) });
        // One voice of the pool is fading and the others are untouched, so the refused note has
        // neither stopped nor replaced any of them.
        CHECK (countStage (k, KesmoVoice::stageAttack, KesmoVoice::stageSustain) == Kesmo::numVoices - 1);
        CHECK (k.activeVoices.size() == Kesmo::numVoices);
        k.setSelectZoneByMidi (false);
    }
}

//==================================================================================================
TEST_CASE ("Exclusive groups choke in Poly, group 0 chokes nobody", "[engine]")
{
    Engine engine;
    auto& k = engine.processor();
    auto& program = engine.program();

    struct Group
    {
        // A voice is choked when its zone's offBy equals the group of the zone that starts; 0
        // means "no group" in one field and "Off" in the other.
        int key, group, offBy;
    };

    // A (group 1, off by 2), B (group 2), U (no group), D (group 3, off by "Off").
    const Group groups[] = { { 60, 1, 2 }, { 62, 2, 0 }, { 64, 0, 0 }, { 65, 3, 0 } };

    for (auto& g : groups)
    {
        auto& zone = addSineZone (program);
        // Each zone answers to a single key, so a note number picks exactly one zone: 60 is zone
        // 0, 62 zone 1, 64 zone 2 and 65 zone 3.
        setKeys (zone, g.key, g.key);
        zone.res_group = g.group;
        zone.res_offby = g.offBy;
    }

    // Reads the first listed voice of the zone, so the zone must have an active voice when this is
    // called.
    auto stageOf = [&] (int zone) { return activeOfZone (k, zone).front()->ampEnv.stage; };

    SECTION ("B chokes a sounding A; A does not choke B")
    {
        engine.render (1024, { noteOn (0, 60), noteOn (512, 62) });
        CHECK (stageOf (0) == KesmoVoice::stageRelease);

        // Zone 1 has offBy 0, so the new note in group 1 must leave it held. The relation runs one
        // way only.
        engine.render (1024, { noteOn (0, 60) });
        CHECK (stageOf (1) < KesmoVoice::stageRelease);
    }

    SECTION ("a second A leaves the first one playing")
    {
        // Zone 0 is in group 1 but is choked by group 2, so a repeated note of its own group does
        // not match and both voices stay.
        engine.render (1024, { noteOn (0, 60), noteOn (512, 60) });
        REQUIRE (activeOfZone (k, 0).size() == 2);

        for (auto* v : activeOfZone (k, 0))
            CHECK (v->ampEnv.stage < KesmoVoice::stageRelease);
    }

    SECTION ("an ungrouped zone does not choke a zone whose off-by is Off")
    {
        // Zone 2 has group 0 and zone 3 has offBy 0. The numbers are equal, so comparing them
        // without first ruling out 0 would choke the voice here.
        engine.render (1024, { noteOn (0, 65), noteOn (512, 64) });
        CHECK (stageOf (3) < KesmoVoice::stageRelease);
    }

    SECTION ("Mono plays no groups")
    {
        program.ply_mode = 0;
        engine.render (1024, { noteOn (0, 60), noteOn (512, 62) });
        // The A voice was taken over by B: nothing was released.
        CHECK (countStage (k, KesmoVoice::stageRelease, KesmoVoice::stageTail) == 0);
    }
}

//==================================================================================================
TEST_CASE ("Mono and Legato hand the sounding voice on and glide back to the last held key", "[engine]")
{
    Engine engine;
    auto& k = engine.processor();
    auto& program = engine.program();
    // Catch2 runs the test again for each value and each section, so every combination starts with
    // a new engine.
    program.ply_mode = GENERATE (0, 1);
    CAPTURE (program.ply_mode);

    SECTION ("one zone: the voice follows the keys and returns to the held one")
    {
        addSineZone (program);

        engine.render (4096, { noteOn (0, 69) });
        REQUIRE (k.activeVoices.size() == 1);
        auto* voice = k.activeVoices.getFirst();
        CHECK (voice->legato == 0);

        // Key 69 is still down. The same voice object has to move to the new key, keeping the old
        // one in previousKey as the start of the glide, and legato turns from 0 to 1.
        engine.render (4096, { noteOn (0, 81) });
        CHECK (k.activeVoices.size() == 1);
        CHECK (k.activeVoices.getFirst() == voice);
        CHECK (voice->key == 81);
        CHECK (voice->previousKey == 69);
        CHECK (voice->legato == 1);

        // Key 81 goes up while 69 is still held, so the voice goes back rather than being
        // released; previousKey now holds the key it came from.
        const auto back = engine.render (22050, { noteOff (0, 81) });
        CHECK (k.activeVoices.getFirst() == voice);
        CHECK (voice->key == 69);
        CHECK (voice->previousKey == 81);
        CHECK (voice->legato == 1);
        // The first 0.1 s is skipped, so the measurement shows the pitch at which the glide ends.
        CHECK (frequency (back.getReadPointer (0) + 4410, 17640, 44100.0) == Approx (441.0).epsilon (1e-4));

        // No key is left to return to, so this note-off does release the voice.
        engine.render (512, { noteOff (0, 69) });
        CHECK (voice->ampEnv.stage == KesmoVoice::stageRelease);
    }

    SECTION ("two zones on the first key, one on the second: the other voice keeps its key until released")
    {
        addSineZone (program);                         // every key
        setKeys (addSineZone (program, 0.5f), 60, 70); // the first key only

        engine.render (1024, { noteOn (0, 69) });
        REQUIRE (k.activeVoices.size() == 2);

        // Key 81 lies outside the second zone's range of 60 to 70. That zone's voice cannot
        // follow, and it must be neither handed on nor cut while key 69 is down.
        engine.render (1024, { noteOn (0, 81) });
        CHECK (k.activeVoices.size() == 2);
        CHECK (activeOfZone (k, 0).front()->key == 81);
        auto* left = activeOfZone (k, 1).front();
        CHECK (left->key == 69);
        CHECK (left->ampEnv.stage < KesmoVoice::stageRelease);

        // Releasing the first key glides back to the second, which the second zone does not hold.
        engine.render (1024, { noteOff (0, 69) });
        // The voice of the second zone still belongs to key 69, so this note-off ends it, while
        // the first zone's voice, already on key 81, keeps sounding.
        CHECK (left->ampEnv.stage == KesmoVoice::stageRelease);
        CHECK (activeOfZone (k, 0).front()->ampEnv.stage < KesmoVoice::stageRelease);
    }
}

TEST_CASE ("Poly takes a fresh voice per note and zone, with consecutive serials in zone order", "[engine]")
{
    Engine engine;
    auto& k = engine.processor();

    for (int z = 0; z < 3; ++z)
        addSineZone (engine.program(), 0.2f);

    engine.render (1024, { noteOn (0, 69) });
    REQUIRE (k.activeVoices.size() == 3);

    // Serials tell which voice is older. Giving them out in zone order makes the choice of the
    // oldest voice predictable when one note starts several.
    for (int z = 1; z < 3; ++z)
        CHECK (activeOfZone (k, z).front()->serial == activeOfZone (k, z - 1).front()->serial + 1);

    engine.render (1024, { noteOn (0, 72) });
    CHECK (k.activeVoices.size() == 6);

    SECTION ("a solo zone is the only one that plays")
    {
        // Solo affects new notes only: the six voices already sounding stay, and key 74 adds one,
        // the third for zone 2 after keys 69 and 72.
        engine.program().solo_zone = 2;
        engine.render (1024, { noteOn (0, 74) });
        CHECK (k.activeVoices.size() == 7);
        CHECK (activeOfZone (k, 2).size() == 3);
    }

    SECTION ("keys above 119 play and release as 119")
    {
        // back() is the voice just started, as the list keeps the order of the notes.
        engine.render (1024, { noteOn (0, 125) });
        CHECK (activeOfZone (k, 0).back()->key == 119);
        // The note-off has to be limited to 119 in the same way as the note-on. Looking for key
        // 125 would find no voice, and the note would hang.
        engine.render (1024, { noteOff (0, 125) });
        CHECK (activeOfZone (k, 0).back()->ampEnv.stage == KesmoVoice::stageRelease);
        // Keys 69 and 72 are still down; the limited key must have been removed from the held
        // notes under the number it was stored with.
        CHECK (k.midiManager.heldNotes.size() == 2);
    }
}

TEST_CASE ("A zone plays only while every controller lies in its window", "[engine]")
{
    Engine engine;
    auto& k = engine.processor();
    auto& zone = addSineZone (engine.program());
    // The lower bound is inclusive: 63 keeps the zone silent and 64 lets it play. In each render
    // the controller comes ten frames before the note, because the window is tested with the
    // values in force at the note-on.
    zone.lo_input_range.midi_cc[11] = 64;

    engine.render (512, { controller (0, 11, 63), noteOn (10, 69) });
    CHECK (k.activeVoices.isEmpty());

    engine.render (512, { controller (0, 11, 64), noteOn (10, 69) });
    CHECK (k.activeVoices.size() == 1);

    // In Poly a later change does not stop the voice.
    engine.render (512, { controller (0, 11, 0) });
    CHECK (k.activeVoices.getFirst()->ampEnv.stage < KesmoVoice::stageRelease);
}

//==================================================================================================
TEST_CASE ("Release zones sound at note-off with the released key, in Poly only", "[engine]")
{
    Engine engine;
    auto& k = engine.processor();
    auto& program = engine.program();

    addSineZone (program, 0.2f); // the attack zone, every key
    auto& release = addSineZone (program);
    setKeys (release, 60, 60);
    release.midi_trigger = KesmoMidiTrigger::release;
    release.lo_input_range.midi_vel = 1; // the velocity window does not apply to release zones
    release.hi_input_range.midi_vel = 10;

    SECTION ("Poly")
    {
        // Overlapping keys: 64 is still held when 60 is let go.
        engine.render (1024, { noteOn (0, 60, 100), noteOn (100, 64, 50), noteOff (500, 60) });

        const auto voices = activeOfZone (k, 1);
        // The note was played at velocity 100, outside the zone's window of 1 to 10, so a voice
        // here also shows that the window was ignored.
        REQUIRE (voices.size() == 1);
        CHECK (voices.front()->key == 60);
        CHECK (voices.front()->velocity == 100);
        CHECK (voices.front()->triggerMode == KesmoMidiTrigger::release);
        CHECK (voices.front()->zone.midi_trigger == KesmoMidiTrigger::release);

        // Releasing 64 starts no release voice (the window holds 60 only) and leaves the release voice.
        const auto stage = voices.front()->ampEnv.stage;
        // Only 16 frames are rendered, which leaves the envelope little time to reach another
        // stage by itself; a change would then come from the note-off.
        engine.render (16, { noteOff (0, 64) });
        CHECK (activeOfZone (k, 1).size() == 1);
        CHECK (voices.front()->ampEnv.stage == stage);
    }

    SECTION ("Mono and Legato start no release voice")
    {
        program.ply_mode = GENERATE (0, 1);
        engine.render (1024, { noteOn (0, 60), noteOff (500, 60) });
        CHECK (activeOfZone (k, 1).empty());
    }
}

//==================================================================================================
TEST_CASE ("The sustain pedal holds released notes until it is lifted", "[engine]")
{
    Engine engine;
    auto& k = engine.processor();
    addSineZone (engine.program());

    // Frames 20000 to 21999 lie more than 0.4 s after the note-off, yet the level is still near
    // the 0.5 of a held note.
    auto held = engine.render (22050, { controller (0, 64, 127), noteOn (10, 69), noteOff (1000, 69) });
    // The envelope is already in its release stage although the pedal holds the sound, so the
    // stage alone does not tell whether a note is dying away.
    CHECK (k.activeVoices.getFirst()->ampEnv.stage == KesmoVoice::stageRelease);
    CHECK (peak (held.getReadPointer (0), 20000, 2000) > 0.4f);

    // Lifting the pedal is what lets the release run on: the second half of this render must be
    // exactly silent and the voice back in the pool.
    const auto lifted = engine.render (22050, { controller (0, 64, 0) });
    CHECK (k.activeVoices.isEmpty());
    CHECK (peak (lifted.getReadPointer (0), 11025, 11025) == 0.0f);

    // Without the pedal the note dies at once after its release and tail.
    const auto plain = engine.render (22050, { noteOn (0, 69), noteOff (1000, 69) });
    CHECK (peak (plain.getReadPointer (0), 11025, 11025) == 0.0f);
}

TEST_CASE ("All notes off, all sounds off and reset all controllers", "[engine]")
{
    Engine engine;
    auto& k = engine.processor();
    addSineZone (engine.program());

    // A wheel value of 12000 is 3808 above the centre of 8192. Bend and controller 11 are both
    // non-zero, so each section can tell which of them its controller clears.
    const std::vector<Event> chord {
        noteOn (0, 60), noteOn (0, 64), controller (0, 11, 100), { 0, juce::MidiMessage::pitchWheel (1, 12000) }
    };
    engine.render (2048, chord);
    REQUIRE (k.activeVoices.size() == 2);

    SECTION ("123 releases the held voices and forgets the keys")
    {
        engine.render (512, { controller (100, 123, 0) });
        CHECK (countStage (k, KesmoVoice::stageRelease, KesmoVoice::stageRelease) == 2);
        CHECK (k.midiManager.heldNotes.isEmpty());
        // The last key pressed was 64, so this value is not simply left over from the chord.
        CHECK (k.midiManager.key == 60);
        CHECK (k.midiManager.velocity == 127);
        // Controller values survive "all notes off", unlike with controller 120 in the next
        // section.
        CHECK (k.midiManager.controllers[11] == 100);
    }

    SECTION ("120 silences within 4 ms and clears bend, pressures and controllers")
    {
        const auto out = engine.render (4096, { controller (1000, 120, 0) });
        // 4 ms at 44100 Hz is 176.4 frames, rounded up to 180 for the check. From frame 1180 to
        // the end of the render every sample must be exactly zero.
        CHECK (peak (out.getReadPointer (0), 1000 + 180, 4096 - 1180) == 0.0f);
        CHECK (k.activeVoices.isEmpty());
        CHECK (k.midiManager.pitchBend == 0);
        CHECK (k.midiManager.controllers[11] == 0);
        CHECK (k.midiManager.heldNotes.isEmpty());
    }

    SECTION ("121 clears the controllers only")
    {
        engine.render (512, { controller (0, 121, 0) });
        CHECK (k.midiManager.controllers[11] == 0);
        // The voices and the bend of 3808 must stay as they are: 121 neither releases notes nor
        // centres the wheel.
        CHECK (k.midiManager.pitchBend != 0);
        CHECK (countStage (k, KesmoVoice::stageAttack, KesmoVoice::stageSustain) == 2);
    }

    SECTION ("a note-on of velocity 0 is a note-off, on any channel")
    {
        engine.render (512, { { 0, juce::MidiMessage::noteOn (10, 60, (juce::uint8) 0) } });
        // Only the voice of key 60 is released; key 64 plays on.
        CHECK (countStage (k, KesmoVoice::stageRelease, KesmoVoice::stageRelease) == 1);
    }
}

TEST_CASE ("Controllers, pressures and pitch bend reach their parameters", "[engine]")
{
    Engine engine;
    auto& k = engine.processor();

    struct Case
    {
        // Macro n is parameter 7 + n and listens to controller 101 + n by default: macro 1 is 8
        // and 102, macro 8 is 15 and 109. The two macro cases below are the ends of that row.
        int controller, parameter;
    };

    // 1 modulation wheel, 7 volume, 8 stereo rotation, 10 pan, 102 and 109 macros 1 and 8.
    const auto c =
        GENERATE (Case { 1, 3 }, Case { 7, 0 }, Case { 8, 57 }, Case { 10, 1 }, Case { 102, 8 }, Case { 109, 15 });
    CAPTURE (c.controller);

    engine.render (64, { controller (10, c.controller, 32) });
    CHECK (k.midiManager.controllers[c.controller] == 32);
    // Controller values 0 to 127 are spread over the parameter range 0 to 1, so 32 becomes 0.252.
    CHECK (k.getParameter (c.parameter) == Approx (32.0 / 127.0).margin (1e-5));

    // Channels 3 and 5 are used on purpose: there is one value of each pressure for the whole
    // processor, whatever channel or key the message names.
    engine.render (64,
                   { { 0, juce::MidiMessage::channelPressureChange (3, 77) },
                     { 1, juce::MidiMessage::aftertouchChange (5, 60, 33) } });
    CHECK (k.midiManager.channelPressure == 77);
    CHECK (k.midiManager.polyPressure == 33);
}

TEST_CASE ("A host that resets every parameter to its default leaves the sound of a new processor", "[engine]")
{
    // Full volume, centred pan and wheel, the new program's effects: as if nothing had been touched.
    const auto play = [] (bool reset)
    {
        // The renders are compared for exact equality, so both must draw the same random numbers.
        // The seed is therefore set again before each engine is made.
        KesmoVoice::seedRandom (1);
        Engine engine;
        auto& k = engine.processor();
        addSineZone (engine.program(), 0.5f);

        if (reset)
            for (int i = 0; i < k.getNumParameters(); ++i)
                k.setParameter (i, k.getParameterDefaultValue (i));

        return engine.render (8192, { noteOn (0, 69) });
    };

    const auto untouched = play (false), reset = play (true);
    // Two silent renders would be equal too, so the reference must be heard first.
    REQUIRE (untouched.getMagnitude (0, 4096, 4096) > 0.1f);

    // No tolerance is allowed: a default value that is only slightly off what a new processor uses
    // would change the samples and fail here.
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < untouched.getNumSamples(); ++i)
            if (reset.getSample (c, i) != untouched.getSample (c, i))
                FAIL ("channel " << c << " differs first at frame " << i);
}

TEST_CASE ("A macro assigned to a fixed controller takes it over", "[engine]")
{
    Engine engine;
    auto& k = engine.processor();
    // The macro index counts from 0, so index 1 is the second macro, parameter 8 + 1 = 9.
    // Controller 7 would otherwise drive the volume, parameter 0.
    k.getPropertiesFile()->setValue (KesmoOptions::macroControllerKey (1), 7);

    const float volume = k.getParameter (0);
    engine.render (64, { controller (0, 7, 100) });

    CHECK (k.getParameter (9) == Approx (100.0 / 127.0).margin (1e-5));
    // Exact equality is intended: the message must not reach the volume at all once the macro has
    // taken the controller.
    CHECK (k.getParameter (0) == volume);
}

//==================================================================================================
TEST_CASE ("Engine preparation sizes the work buffers and prepares every voice at the internal rate", "[engine]")
{
    struct Case
    {
        double rate;
        int block, oversampling;
        // The internal rate as the log prints it, host rate times oversampling: 48000 * 4 =
        // 192000.
        const char* rateText;
    };

    const auto c = GENERATE (
        Case { 44100.0, 512, 1, "44100" }, Case { 48000.0, 256, 4, "192000" }, Case { 44100.0, 64, 2, "88200" });
    CAPTURE (c.rate, c.block, c.oversampling);

    juce::StringPairArray logging;
    logging.set ("logging", "1");
    // Noted before the engine is made, because the lines to be found are written while it is
    // constructed and prepared.
    const auto logStart = TestHome::logSize();
    Engine engine (c.rate, c.block, c.oversampling, 0, logging);
    auto& k = engine.processor();

    CHECK (k.effectWorkBuffer.getNumChannels() == 10);
    // The block at the internal rate plus 16 extra frames: 4 * 256 + 16 = 1040 for the second
    // case, 2 * 64 + 16 = 144 for the third.
    CHECK (k.effectWorkBuffer.getNumSamples() == c.oversampling * c.block + 16);
    CHECK (k.monoWorkBuffer.getNumSamples() == c.oversampling * c.block + 16);

    for (auto& voice : k.voices)
    {
        CHECK (voice.sampleRate == c.rate * c.oversampling);
        CHECK (voice.blockSize == c.block * c.oversampling);
        // The factor is held between 2 and 4, so a voice without oversampling still gets 2, while
        // its sampleRate above stays at the host's 44100.
        CHECK (voice.decimation == juce::jlimit (2, 4, c.oversampling));
    }

    juce::MessageManager::getInstance()->runDispatchLoopUntil (50); // the log writes queued lines
    const auto log = TestHome::logSince (logStart);
    CHECK (log.contains ("Plugin: Internal sample rate is now " + juce::String (c.rateText) + "..."));
    CHECK (
        log.contains ("Plugin: Internal samples per block are now " + juce::String (c.block * c.oversampling) + "..."));
    CHECK (log.contains ("Plugin: Internal oversample factor is now "
                         + juce::String (juce::jlimit (2, 4, c.oversampling)) + "..."));

    SECTION ("preparing again with the same figures keeps the work buffer's contents")
    {
        // A marker value: if the second preparation cleared or reallocated the buffer, it would be
        // gone.
        k.effectWorkBuffer.setSample (3, 7, 0.25f);
        k.prepareToPlay (c.rate, c.block);
        CHECK (k.effectWorkBuffer.getSample (3, 7) == 0.25f);
    }

    SECTION ("a ramp lasts 20 ms of the internal rate")
    {
        addSineZone (engine.program());
        engine.render (c.block, { noteOn (0, 69) });
        k.rampAllVoices();
        // The constant 0.02f is slightly below 0.02 as a double, so 44100 * 0.02f gives just under
        // 882. Rounding to nearest yields 882 where a plain cast would yield 881, and this check
        // has to round as the engine does.
        CHECK (k.activeVoices.getFirst()->rampCountdown
               == (int) std::nearbyint (c.rate * c.oversampling * (double) 0.02f));
        CHECK (k.activeVoices.getFirst()->recopyZone);
    }
}

//==================================================================================================
TEST_CASE ("All-sounds-off and ramps from another thread never touch a block being rendered", "[engine]")
{
    Engine engine;
    auto& k = engine.processor();
    addSineZone (engine.program());
    engine.render (512, { noteOn (0, 69) });

    SECTION ("all sounds off waits for the callback lock; a ramp is handed to the next block")
    {
        // The three flags order the threads: locked says the lock is taken, release lets it go,
        // and silenced shows whether the other thread has got through.
        std::atomic<bool> locked { false }, release { false }, silenced { false };

        // Plays the part of a block being rendered: it holds the callback lock until the test
        // allows it to finish.
        std::thread block (
            [&]
            {
                const juce::ScopedLock sl (k.getCallbackLock());
                locked = true;
                while (! release)
                    std::this_thread::yield();
            });

        while (! locked)
            std::this_thread::yield();

        k.rampAllVoices(); // must not wait
        // The lock was taken, so the request was only noted; the voice itself must not be touched
        // until a block picks it up.
        CHECK (k.activeVoices.getFirst()->rampCountdown == 0);

        std::thread other (
            [&]
            {
                k.midiAllSoundsOff();
                silenced = true;
            });

        // Gives the other thread time to reach the lock. This cannot prove that it is waiting
        // there, but if it did not wait it would very likely have set silenced by now.
        for (int i = 0; i < 1000; ++i)
            std::this_thread::yield();

        CHECK_FALSE (silenced);
        CHECK (k.activeVoices.getFirst()->ampEnv.stage < KesmoVoice::stageRelease);

        // Must come before the joins: the first thread ends only on this flag, and the second only
        // once the first has dropped the lock.
        release = true;
        block.join();
        other.join();
        CHECK (k.activeVoices.getFirst()->ampEnv.stage == KesmoVoice::stageFastRelease);

        // The ramp asked for during the "block" starts with the next one.
        k.activeVoices.getFirst()->ampEnv.stage = KesmoVoice::stageSustain;
        // Much shorter than the 20 ms ramp, so the countdown cannot have run out by the check.
        engine.render (16);
        CHECK (k.activeVoices.getFirst()->rampCountdown > 0);
    }

    SECTION ("stress: panics, play-mode changes and ramps while notes play")
    {
        std::atomic<bool> stop { false };

        std::thread audio (
            [&]
            {
                // Each block starts one key and ends the one started six blocks before: block 6
                // starts 66 and releases 60. Several notes therefore always overlap. No assertion
                // is made in this thread, as Catch2's macros are not thread-safe.
                for (int i = 0; ! stop; ++i)
                    engine.render (64, { noteOn (0, 60 + i % 12), noteOff (32, 60 + (i + 6) % 12) });
            });

        for (int i = 0; i < 300; ++i)
        {
            if (i % 3 == 0)
                k.panic();
            else if (i % 3 == 1)
                k.playModeChanged();
            else
                k.rampAllVoices();

            std::this_thread::yield();
        }

        // The audio thread leaves its loop only on this flag, so joining first would never return.
        stop = true;
        audio.join();

        const juce::ScopedLock sl (k.getCallbackLock());
        checkListsConsistent (k);
    }
}

//==================================================================================================
TEST_CASE ("Inside a plug-in host the processor offers Master Out and Aux Out A to D", "[engine][buses]")
{
    Engine engine;
    auto& k = engine.processor();

    // The loop below uses bus indices 0 to 4, so a different count has to end the test here.
    REQUIRE (k.getBusCount (false) == 5);
    CHECK (k.getBusCount (true) == 0);

    const char* names[] = { "Master Out", "Aux Out A", "Aux Out B", "Aux Out C", "Aux Out D" };

    for (int b = 0; b < 5; ++b)
    {
        CHECK (k.getBus (false, b)->getName() == names[b]);
        CHECK (k.getBus (false, b)->getCurrentLayout() == juce::AudioChannelSet::stereo());
        CHECK (k.getBus (false, b)->isEnabled());
    }

    SECTION ("layouts accepted and refused")
    {
        const auto stereo = juce::AudioChannelSet::stereo();
        const auto mono = juce::AudioChannelSet::mono();
        const auto off = juce::AudioChannelSet::disabled();

        struct Case
        {
            std::vector<juce::AudioChannelSet> inputs, outputs;
            bool accepted;
        };

        // The rule behind the table: the main pair must be there and be stereo, each auxiliary bus
        // may be stereo or off but nothing else, and no input may be enabled. An input bus that is
        // switched off counts as none.
        const Case cases[] = {
            { {}, { stereo, stereo, stereo, stereo, stereo }, true },
            { {}, { stereo, off, off, off, off }, true }, // a host that offers only the main pair
            { {}, { stereo, stereo, off, stereo, off }, true },
            { {}, { stereo }, true },
            { {}, { mono, stereo, stereo, stereo, stereo }, false },
            { {}, { off, stereo, stereo, stereo, stereo }, false },
            { {}, { stereo, mono, stereo, stereo, stereo }, false },
            { {}, { stereo, juce::AudioChannelSet::create5point1(), stereo, stereo, stereo }, false },
            { { mono }, { stereo, stereo, stereo, stereo, stereo }, false },
            { { off }, { stereo, stereo, stereo, stereo, stereo }, true },
            { {}, {}, false },
        };

        for (auto& c : cases)
        {
            juce::AudioProcessor::BusesLayout layout;
            layout.inputBuses.addArray (c.inputs.data(), (int) c.inputs.size());
            layout.outputBuses.addArray (c.outputs.data(), (int) c.outputs.size());
            CAPTURE (layout.outputBuses.size(), layout.inputBuses.size());
            CHECK (k.isBusesLayoutSupported (layout) == c.accepted);
        }
    }

    SECTION ("a zone plays on its auxiliary pair, or on the main pair when that pair is switched off")
    {
        auto& zone = addSineZone (engine.program());
        // Output n uses channels 2n and 2n + 1, so 2 means channels 4 and 5, and the main pair has
        // to stay at exactly zero.
        zone.audio_out = 2; // Out B

        auto out = engine.render (8192, { noteOn (0, 69) });
        CHECK (peak (out.getReadPointer (4), 4096, 4096) == Approx (0.5).epsilon (0.02)); // master gain applies
        CHECK (peak (out.getReadPointer (5), 4096, 4096) == Approx (0.5).epsilon (0.02));
        CHECK (peak (out.getReadPointer (0), 0, 8192) == 0.0f);

        {
            // The lock keeps a block from starting while the buses change. The order matters:
            // release first, change the layout, then prepare for the new one.
            const juce::ScopedLock sl (k.getCallbackLock());
            k.releaseResources();
            REQUIRE (k.disableNonMainBuses());
            k.prepareToPlay (44100.0, 512);
        }

        // With the auxiliary buses off only the main pair is left. The zone still asks for output
        // 2, so the sound below has come through the fallback.
        REQUIRE (k.getTotalNumOutputChannels() == 2);
        out = engine.render (8192, { noteOn (0, 69) });
        CHECK (peak (out.getReadPointer (0), 4096, 4096) == Approx (0.5).epsilon (0.02));
    }
}

TEST_CASE ("The stand-alone application declares Master Out alone", "[engine][buses]")
{
    // The stand-alone shell is a JUCE application: its factory is set before the processor is made.
    const auto saved = juce::JUCEApplicationBase::createInstance;
    // JUCE tells an application from a plug-in by whether this factory is set, so a function that
    // makes nothing is enough.
    juce::JUCEApplicationBase::createInstance = []() -> juce::JUCEApplicationBase* { return nullptr; };
    const auto buses = Kesmo::configureBusesLayout();
    // Restored before the first assertion: a failing REQUIRE leaves the test at once, and the
    // tests after it would then run as if inside an application.
    juce::JUCEApplicationBase::createInstance = saved;

    REQUIRE (buses.outputLayouts.size() == 1);
    CHECK (buses.outputLayouts.getReference (0).busName == "Master Out");
    CHECK (buses.outputLayouts.getReference (0).defaultLayout == juce::AudioChannelSet::stereo());
    CHECK (buses.inputLayouts.isEmpty());
}

TEST_CASE ("A program change silences the voices at its sample", "[engine]")
{
    Engine engine;
    auto& k = engine.processor();
    addSineZone (engine.program());

    engine.render (4096, { noteOn (0, 69) });
    const auto out = engine.render (4096, { { 1000, juce::MidiMessage::programChange (1, 5) } });

    // The MIDI program number is used as the slot index without an offset.
    CHECK (k.getCurrentProgram() == 5);
    CHECK (k.activeVoices.isEmpty());
    CHECK (peak (out.getReadPointer (0), 0, 1000) > 0.4f);
    // 180 frames cover the 4 ms fade. The sound is full up to frame 1000, so the change acted at
    // its own sample and not at the start of the block.
    CHECK (peak (out.getReadPointer (0), 1000 + 180, 4096 - 1180) == 0.0f);

    // The new program has no zones: a note starts nothing but is still held.
    engine.render (512, { noteOn (0, 69) });
    CHECK (k.activeVoices.isEmpty());
    CHECK (k.midiManager.heldNotes.size() == 1);

    // The selection is announced from the message thread, not from the callback.
    struct Selections : Kesmo::Listener
    {
        void pluginParameterChanged (int, float) override {}
        void pluginZoneParameterChanged (int, int, int, float) override {}
        void pluginProgramOrZoneSelectionChanged (int program, int zone, bool) override
        {
            seen.add (juce::String (program) + " " + juce::String (zone));
        }
        void pluginZoneAdded (int, int) override {}
        void pluginZoneRemoved (int, int) override {}
        void pluginZoneChanged (int, int) override {}
        void pluginZoneMetadataChanged (int, int) override {}
        void pluginOptionChanged() override {}
        juce::StringArray seen;
    } selections;

    k.addKesmoListener (&selections);
    engine.render (512, { { 10, juce::MidiMessage::programChange (1, 7) } });
    CHECK (k.getCurrentProgram() == 7);
    // Still empty right after the render: the call is left to the message loop, which has not run
    // yet, so that no listener code is executed inside the callback.
    CHECK (selections.seen.isEmpty());
    CHECK (TestHome::runMessageLoopUntil ([&] { return selections.seen.contains ("7 0"); }));
    // The listener is a local object and has to be removed before it goes out of scope. The checks
    // above are CHECKs, which do not end the test, so this line is reached even when one fails.
    k.removeKesmoListener (&selections);
}

//==================================================================================================
TEST_CASE ("Parameter changes on a host's audio thread between blocks never wait, write no file and touch no zone "
           "while processing is paused",
           "[engine]")
{
    juce::StringPairArray logging;
    logging.set ("logging", "1");
    Engine engine (44100.0, 512, 1, 0, logging);
    auto& k = engine.processor();
    auto& zone = addSineZone (engine.program());
    auto& macro = engine.program().macros[0];
    // num_links has to agree with the length of this array. The link covers 0 to 1, so a macro
    // value reaches the cutoff unchanged.
    macro.plinks = new RTLINK[1] { { 0, 19, 0.0f, 1.0f } }; // macro 1 drives the cutoff of filter 1
    macro.num_links = 1;

    // The host renders on its audio thread, and applies its parameter changes there before a block.
    HostAudioThread host;
    juce::AudioBuffer<float> hostBuffer (k.getTotalNumOutputChannels(), 512);
    juce::MidiBuffer hostMidi;
    const auto hostBlock = [&] (bool withNote)
    {
        hostMidi.clear();

        if (withNote)
            hostMidi.addEvent (juce::MidiMessage::noteOn (1, 69, (juce::uint8) 127), 0);

        engine.processBlock (hostBuffer, hostMidi);
    };

    REQUIRE (host.run ([&] { hostBlock (true); }));
    REQUIRE (k.activeVoices.size() == 1);
    // Lines still waiting from the first block are written now, so that whatever appears after
    // logStart comes from the section itself.
    KesmoDebug::flushPendingLines();
    const auto logStart = TestHome::logSize();

    SECTION ("Play Mode while another thread holds the callback lock")
    {
        bool returned = false;
        {
            const juce::ScopedLock busy (k.getCallbackLock());
            // The test thread holds the callback lock here, so a true result means that
            // setParameter came back without waiting for it.
            returned = host.run ([&] { k.setParameter (24, 0.9f); });
            CHECK (returned);
            // Nothing may have been written by the host's thread; the message is expected later,
            // once the message loop runs.
            CHECK (TestHome::logSince (logStart).isEmpty());
        }

        if (! returned)
            host.run ([] {});

        // The next block starts with the silence the play mode asks for.
        REQUIRE (host.run ([&] { hostBlock (false); }));
        CHECK (engine.program().ply_mode == 2);
        // The block of 512 frames is longer than the 4 ms fade, so the old voice has faded and
        // left the list by its end.
        CHECK (k.activeVoices.isEmpty());
        CHECK (TestHome::runMessageLoopUntil (
            [&] {
                return TestHome::logSince (logStart).contains (
                    "Kesmo 2> Plugin: Play mode changed, restarting the voices...");
            }));
    }

    SECTION ("a macro while a load holds processing paused")
    {
        const float before = zone.flt1_cut_frq.value;
        {
            const KesmoScopedSuspendProcessing pause (&k);
            // The host's thread gets the new value accepted at once: the parameter reads 0.75
            // although the zone must not change while a load may be working on it.
            REQUIRE (host.run ([&] { k.setParameter (8, 0.75f); }));
            CHECK (zone.flt1_cut_frq.value == before);
            CHECK (k.getParameter (8) == 0.75f);
        }

        // The first block after the pause carries the stored value on to the linked zone
        // parameter.
        REQUIRE (host.run ([&] { hostBlock (false); }));
        CHECK (zone.flt1_cut_frq.value == Approx (0.75f));
        CHECK (macro.value.value == 0.75f);
        CHECK (k.getParameter (8) == 0.75f);
    }
}

TEST_CASE ("A program loaded into another slot leaves the sounding notes alone, into the current one it stops them",
           "[engine]")
{
    Engine engine;
    auto& k = engine.processor();
    addSineZone (engine.program());

    juce::MemoryBlock file;
    REQUIRE (k.saveProgramToStream (
                  k.getProgramObject (0), 0, std::make_unique<juce::MemoryOutputStream> (file, false), true, nullptr)
                 .wasOk());

    // Slot 0 is the current program and slot 3 another one, so the same file goes through both
    // cases.
    const int slot = GENERATE (3, 0);
    CAPTURE (slot);

    engine.render (512, { noteOn (0, 69) });
    REQUIRE (countStage (k, KesmoVoice::stageAttack, KesmoVoice::stageSustain) == 1);

    // The stream reads straight from the memory block without copying it, so the block has to
    // outlive the load.
    REQUIRE (k.loadProgramFromStream (slot, std::make_unique<juce::MemoryInputStream> (file, false), nullptr).wasOk());
    CHECK (k.getProgramObject (slot)->num_zones == 1);

    // Into the current program the voices fade and stop before the move (none may play the new zones).
    if (slot == k.getCurrentProgram())
        CHECK (k.getNumPlayingVoices (false) == 0);
    else
        CHECK (countStage (k, KesmoVoice::stageAttack, KesmoVoice::stageSustain) == 1);
}

//==================================================================================================
namespace
{
// Goes through the whole pool and not just the sounding voices, because the stretchers are made
// for all voices or for none.
int voicesWithStretchers (Kesmo& k)
{
    int n = 0;

    for (auto& voice : k.voices)
        n += voice.hasStretcher() ? 1 : 0;

    return n;
}

/** The processor's state chunks with one zone that stretches (a looped sine on root key 69, 1.5
    times its length) in program 0. */
struct StretchedSource
{
    StretchedSource()
    {
        // The engine lives only inside the constructor. What remains are the two chunks, so the
        // tests bring the zone into engines that have never seen it.
        Engine engine;
        auto& zone = addSineZone (engine.program(), 0.5f);
        zone.pitch_mode = 1;
        zone.stretch_factor = 1.5f;
        engine.processor().getStateInformation (bank);
        engine.processor().getCurrentProgramStateInformation (program);
    }

    juce::MemoryBlock bank, program;
};

/** A held stretched note an octave up; compared to the last frame. */
juce::AudioBuffer<float> playStretched (Engine& engine)
{
    // Seeded before every render, as the two outputs are compared almost sample for sample.
    KesmoVoice::seedRandom (1);
    return engine.render (16384, { noteOn (0, 81) });
}

void checkSame (const juce::AudioBuffer<float>& actual, const juce::AudioBuffer<float>& expected)
{
    REQUIRE (actual.getNumSamples() == expected.getNumSamples());

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < actual.getNumSamples(); ++i)
            if (std::abs (actual.getSample (c, i) - expected.getSample (c, i)) > 1.0e-6f)
                FAIL ("channel " << c << " differs first at frame " << i);
}
} // namespace

TEST_CASE ("Time-stretch memory is there only while the bank holds a zone that stretches, made before one sounds",
           "[engine][stretch]")
{
    const StretchedSource source;

    struct Way
    {
        const char* name;
        std::function<void (Kesmo&)> bring;
    };

    const auto way = GENERATE_REF (
        Way { "a bank state restored",
              [&] (Kesmo& k) { k.setStateInformation (source.bank.getData(), (int) source.bank.getSize()); } },
        Way { "a program state restored",
              [&] (Kesmo& k)
              { k.setCurrentProgramStateInformation (source.program.getData(), (int) source.program.getSize()); } },
        Way { "a program loaded by its command",
              [&] (Kesmo& k)
              {
                  REQUIRE (k.loadProgramFromStream (
                                0, std::make_unique<juce::MemoryInputStream> (source.program, false), nullptr)
                               .wasOk());
              } },
        Way { "a deletion undone after a preparation that found nothing to stretch",
              [&] (Kesmo& k)
              {
                  // The preparation in the middle finds no stretching zone and drops the
                  // stretchers. The undo then brings the zone back with no preparation after it,
                  // so the undo itself has to lead to new ones.
                  k.setStateInformation (source.bank.getData(), (int) source.bank.getSize());
                  k.deleteZone (0, 0);
                  k.prepareToPlay (44100.0, 512);
                  CHECK (voicesWithStretchers (k) == 0);
                  k.undo();
              } });
    CAPTURE (way.name);

    // The same note from an engine prepared after the zone came: what the voices make there is the
    // reference.
    Engine reference;
    way.bring (reference.processor());
    // Prepared with the zone already in place, the usual way to get stretchers, so this render
    // shows what the other engine has to match without such a call.
    reference.processor().prepareToPlay (44100.0, 512);
    const auto expected = playStretched (reference);
    // Sound is needed within the first 512 frames; two silent or late renders would otherwise pass
    // the comparison.
    REQUIRE (expected.getMagnitude (0, 0, 512) > 0.05f);

    Engine engine;
    auto& k = engine.processor();
    addSineZone (engine.program());
    engine.render (512, { noteOn (0, 69) });
    CHECK (voicesWithStretchers (k) == 0);

    way.bring (k);
    // Checked before a note is played: all voices must be ready by then, so that none has to
    // allocate while it is rendering.
    CHECK (voicesWithStretchers (k) == Kesmo::numVoices);
    checkSame (playStretched (engine), expected);
}

TEST_CASE ("A zone switched to stretch by a path that says nothing gets its stretchers at the next timer tick",
           "[engine][stretch]")
{
    Engine engine;
    auto& k = engine.processor();
    // The field is written directly, past every setter, so nothing tells the processor that
    // stretchers are needed; only its own regular check can notice.
    addSineZone (engine.program()).pitch_mode = 1;
    REQUIRE (voicesWithStretchers (k) == 0);

    CHECK (TestHome::runMessageLoopUntil ([&] { return voicesWithStretchers (k) == Kesmo::numVoices; }));
}

//==================================================================================================
namespace
{
/** Pages of the voices' unison rings that hold memory. */
std::pair<size_t, size_t> unisonPages (Kesmo& k)
{
    const auto pageSize = (size_t)::sysconf (_SC_PAGESIZE);
    size_t resident = 0, total = 0;

    for (auto& voice : k.voices)
    {
        for (auto* bank : { &voice.unisonL, &voice.unisonR })
        {
            const size_t bytes = (size_t) bank->ringLength * sizeof (float);
            // Rounded up so that a partly used last page counts: with pages of 4096 bytes, 10000
            // bytes need 3.
            std::vector<unsigned char> pages ((bytes + pageSize - 1) / pageSize);
            // mincore fails when the start address is not on a page boundary, so this also
            // requires the rings to be page-aligned.
            REQUIRE (::mincore (bank->ring.get(), bytes, pages.data()) == 0);
            total += pages.size();

            // Only the lowest bit of each entry says whether the page is in memory; the others
            // have no defined meaning here.
            for (auto page : pages)
                resident += page & 1;
        }
    }

    return { resident, total };
}
} // namespace

TEST_CASE ("Unison rings hold memory only once the bank can play unison", "[engine][unison]")
{
    Engine engine (48000.0, 512);
    auto& k = engine.processor();
    addSineZone (engine.program(), 0.5f);
    engine.render (4096, { noteOn (0, 69) });
    // A note has been rendered without unison, so this also shows that an ordinary voice does not
    // touch the rings.
    CHECK (unisonPages (k).first == 0);

    SECTION ("a zone's unison switched on")
    {
        k.setZoneParameter (0, 0, 10, 1.0f);
    }

    SECTION ("a macro linked to the unison switch")
    {
        // Unison itself stays off in this section. The link alone is enough, because the macro
        // could switch it on at any moment during playback.
        const int row = k.addMacroLink (0, 0);
        REQUIRE (row >= 0);
        REQUIRE (k.setMacroLinkParameter (0, 0, row, 10));
    }

    SECTION ("a bank with unison on restored")
    {
        engine.program().pzones[0].unison_enable = 1;
        juce::MemoryBlock bank;
        k.getStateInformation (bank);
        // Switched off again and prepared so that the rings give their memory back. The count at
        // the end then shows the effect of the restored state alone.
        engine.program().pzones[0].unison_enable = 0;
        k.prepareToPlay (48000.0, 512);
        REQUIRE (unisonPages (k).first == 0);
        k.setStateInformation (bank.getData(), (int) bank.getSize());
    }

    const auto pages = unisonPages (k);
    // Every page has to be there although no block has been rendered since, so the first unison
    // note does not have to fetch memory on the audio thread.
    CHECK (pages.first == pages.second);
}
