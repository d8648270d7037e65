/*
 * Runs a fixed list of sample edits on a zone while a second thread keeps rendering the notes that
 * play it, and checks that the output stays finite. The list holds factories, so an edit is built
 * when its turn comes, from the zone as the edits before it left it. The threads share three
 * atomics: the audio thread counts blocks and clears the finite flag, and the main thread paces
 * itself by the count and raises stop before joining.
 */
#include <catch2/catch.hpp>

#include "KesmoSampleEdit.h"
#include "TestRender.h"

#include <atomic>
#include <cmath>
#include <functional>
#include <thread>
#include <vector>

using namespace TestRender;

namespace
{
using Make = std::function<ActionBase*(Kesmo*, int program)>;

template <typename ActionType>
Make make()
{
    return [] (Kesmo* k, int p) -> ActionBase* { return new ActionType (k, p, 0); };
}

/** Every selection, loop, slice and wave edit, on a zone whose selection ends past a held note's
    play position, in an order where the cuts and trims end the wave before the notes' positions. */
std::vector<Make> editsWhilePlaying()
{
    // Order matters here: an entry works on what the earlier ones left, the copy comes before the
    // two pastes, and the second trim follows a new, far smaller selection.
    return {
        [] (Kesmo* k, int p) -> ActionBase* { return ActionSliceOnset::forSensitivity (k, p, 0, 0.5); },
        [] (Kesmo* k, int p) -> ActionBase* { return new ActionEditSelect (k, p, 0, 0.05, 0.9, 0); },
        [] (Kesmo* k, int p) -> ActionBase* { return new ActionSetLoopEnd (k, p, 0, 10); },
        [] (Kesmo* k, int p) -> ActionBase* { return new ActionSetLoopStart (k, p, 0, 20000); },
        make<ActionLoopSelection>(),
        [] (Kesmo* k, int p) -> ActionBase* { return new ActionSliceSetPosition (k, p, 0, 3, 40000); },
        [] (Kesmo* k, int p) -> ActionBase* { return new ActionSliceInsertAt (k, p, 0, 100); },
        make<ActionSliceInsertAtSelection>(),
        [] (Kesmo* k, int p) -> ActionBase* { return new ActionSliceRemove (k, p, 0, 0); },
        make<ActionSliceRemoveFromSelection>(),
        make<ActionSliceFixed>(),
        make<ActionSliceRemoveAll>(),
        make<ActionMute>(),
        make<ActionReverse>(),
        make<ActionInvert>(),
        make<ActionNormalize>(),
        make<ActionRemoveDC>(),
        [] (Kesmo* k, int p) -> ActionBase* { return new ActionFadeIn (k, p, 0, 0.3); },
        [] (Kesmo* k, int p) -> ActionBase* { return new ActionFadeOut (k, p, 0, 0.7); },
        make<ActionSwapChannels>(),
        make<ActionBurnCrosssfade>(),
        make<ActionEditCopy>(),
        make<ActionEditMixPaste>(),
        make<ActionEditPaste>(),
        [] (Kesmo* k, int p) -> ActionBase* { return new ActionInsertSilence (k, p, 0, 0.05); },
        make<ActionEditCut>(),
        make<ActionEditTrim>(),
        make<ActionTrimSilence>(),
        [] (Kesmo* k, int p) -> ActionBase* { return new ActionEditSelect (k, p, 0, 0.0, 0.001, 0); },
        make<ActionEditTrim>(),
    };
}
} // namespace

TEST_CASE ("Wave editor actions change a zone while its notes play", "[commands][sampleedit][voice]")
{
    Engine engine;
    auto& k = engine.processor();
    auto& program = engine.program();
    const int programIndex = k.getCurrentProgram();

    auto& zone = addZone (program, { periodicSine (100, 600, 0.5f), periodicSine (50, 1200, 0.5f) });
    loopWhole (zone);
    zone.loop_mode = 5; // Crossfade, for the burn
    zone.mp_num_ticks = 8;
    zone.loop_crossfade_len = 0.2f;

    // Sixteen slices 3750 frames apart, the last at 15 * 3750 = 56250.
    for (int i = 0; i < 16; ++i)
        zone.cue_pos[i] = i * 3750;

    zone.num_cues = 16;
    zone.midi_keycents = 0;

    std::atomic<bool> stop { false }, finite { true };
    std::atomic<int> blocks { 0 };

    // Until the join below nothing may leave this scope, as destroying a joinable std::thread ends
    // the process.
    std::thread audio (
        [&]
        {
            std::vector<Event> notes;

            for (int key = 60; key < 76; ++key)
                notes.push_back (noteOn (0, key));

            for (int i = 0; ! stop; ++i)
            {
                // The sixteen note-ons go in with the first block alone; later blocks carry no
                // events, so no note is released during the edits.
                const auto out = engine.render (64, i == 0 ? notes : std::vector<Event> {});

                for (int c = 0; c < out.getNumChannels(); ++c)
                    for (int s = 0; s < out.getNumSamples(); ++s)
                        if (! std::isfinite (out.getSample (c, s)))
                            finite = false;

                ++blocks;
            }
        });

    // The first edit waits for 200 blocks of 64 frames, 12800 frames, so it meets notes that have
    // already started.
    while (blocks < 200)
        std::this_thread::yield();

    for (auto& edit : editsWhilePlaying())
    {
        k.performAction (edit (&k, programIndex), "edit");

        // Let the voices play on in the changed zone before going back and forth.
        for (const int target = blocks + 20; blocks < target;)
            std::this_thread::yield();

        k.undo();
        k.redo();
    }

    // Undoing the whole history changes the zone again in reverse order, still under the playing
    // notes.
    while (k.canUndo())
        k.undo();

    for (const int target = blocks + 20; blocks < target;)
        std::this_thread::yield();

    stop = true;
    audio.join();
    // Catch2 assertions are not thread-safe, so the audio thread reports through the flag and the
    // check waits for the join.
    CHECK (finite);
}
