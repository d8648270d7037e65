/*
 * Tests KesmoParameterChangeQueue, first on one thread for exact order and for the read-back
 * request, then with three threads pushing while one of them also drains. The drain helper turns a
 * callback-based drain into a Drain value that the tests compare with what they pushed. In the
 * threaded test the producers share a start flag and a drain counter, and each notes the counter
 * before it pushes. Once the threads are joined, a last drain empties the queue and each missing
 * value is matched to a read-back.
 */
#include <catch2/catch.hpp>

#include "KesmoCompParams.h"
#include "KesmoDebug.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace KesmoCompParamsTests
{
/** Every index handed out by one drain, and whether it asked for a full read-back. */
struct Drain
{
    std::vector<int> indices;
    bool readBackAll = false;
};

Drain drain (KesmoParameterChangeQueue& queue)
{
    Drain d;
    d.readBackAll = queue.drain ([&d] (int index) { d.indices.push_back (index); });
    return d;
}
} // namespace KesmoCompParamsTests

using namespace KesmoCompParamsTests;

TEST_CASE ("Parameter change queue: indices in order, a full queue asks for a read-back", "[params][queue]")
{
    const int hint = GENERATE (15, 60, 137);
    CAPTURE (hint);
    KesmoParameterChangeQueue queue ((size_t) hint);

    const auto empty = drain (queue);
    CHECK (empty.indices.empty());
    CHECK_FALSE (empty.readBackAll);

    SECTION ("up to the hint: every index, the same one twice too, and no read-back")
    {
        std::vector<int> pushed;

        // Even i pushes i and odd i pushes 3, so hint 15 gives 0, 3, 2, 3, 4, 3 and so on up to
        // 14. A queue that merged duplicates would fail the comparison below.
        for (int i = 0; i < hint; ++i)
            pushed.push_back (i % 2 == 0 ? i : 3);

        for (const int index : pushed)
            queue.push (index);

        const auto d = drain (queue);
        CHECK (d.indices == pushed);
        CHECK_FALSE (d.readBackAll);
    }

    SECTION ("past the room: the queued indices, then one read-back; the next drain is clean")
    {
        for (int i = 0; i < 3 * hint + 700; ++i)
            queue.push (i);

        const auto d = drain (queue);
        REQUIRE_FALSE (d.indices.empty());
        CHECK (d.indices.size() < (size_t) (3 * hint + 700));

        // Value i was the i-th push, so this equality means the oldest pushes were kept without a
        // gap and the later ones were dropped.
        for (size_t i = 0; i < d.indices.size(); ++i)
            REQUIRE (d.indices[i] == (int) i);

        CHECK (d.readBackAll);

        // The drain above must have freed the room and cleared the request, so 5 arrives alone.
        queue.push (5);
        const auto after = drain (queue);
        CHECK (after.indices == std::vector<int> { 5 });
        CHECK_FALSE (after.readBackAll);
    }
}

TEST_CASE ("Parameter change queue: message, audio and host threads push while the owner drains",
           "[params][queue][threads]")
{
    // Each pushed value encodes its producer and its number. The owner (this thread, the message
    // thread) drains and pushes between drains. A value that never arrives must be followed by a
    // drain that asked for the full read-back, which began no earlier than the push.
    const int hint = GENERATE (15, 137);
    CAPTURE (hint);
    KesmoParameterChangeQueue queue ((size_t) hint);

    // Values stay unique because perProducer is below stride: number 7 of producer 2 is 2000007,
    // and dividing by stride gives back 2 with remainder 7.
    constexpr int producers = 3, perProducer = 20000, stride = 1000000;
    std::atomic<int> drainsStarted { 0 };
    std::atomic<bool> go { false };
    std::vector<std::vector<int>> drainAtPush (producers, std::vector<int> (perProducer, 0));

    const auto produce = [&] (int producer, int i)
    {
        // Noted before the push, so the drain with this number may still be running and may yet
        // cover the value; hence n >= from below.
        drainAtPush[(size_t) producer][(size_t) i] = drainsStarted.load();
        queue.push (producer * stride + i);
    };

    std::thread audio (
        [&]
        {
            const KesmoDebug::ScopedAudioThread marked;

            while (! go.load())
                std::this_thread::yield();

            for (int i = 0; i < perProducer; ++i)
                produce (1, i);
        });

    std::thread host (
        [&]
        {
            while (! go.load())
                std::this_thread::yield();

            for (int i = 0; i < perProducer; ++i)
            {
                produce (2, i);

                if (i % 64 == 0)
                    std::this_thread::yield();
            }
        });

    std::vector<std::vector<int>> arrivals (producers); // per producer: the drain each value came in
    std::vector<std::vector<int>> numbers (producers);
    std::vector<int> readBacks; // numbers of the drains that asked for a read-back

    const auto drainOnce = [&]
    {
        // Counted before the queue is touched. A push that reads n knows that the drains before n
        // are over and cannot cover it.
        const int number = ++drainsStarted;
        const auto d = drain (queue);

        for (const int value : d.indices)
        {
            const int producer = value / stride;
            REQUIRE ((producer >= 0 && producer < producers));
            numbers[(size_t) producer].push_back (value % stride);
            arrivals[(size_t) producer].push_back (number);
        }

        if (d.readBackAll)
            readBacks.push_back (number);
    };

    go.store (true);

    for (int i = 0; i < perProducer; ++i)
    {
        produce (0, i);

        if (i % 16 == 0)
            drainOnce();
    }

    audio.join();
    host.join();
    // No push can follow the joins, so this takes all that is left.
    drainOnce();

    int lost = 0;

    for (int producer = 0; producer < producers; ++producer)
    {
        CAPTURE (producer);
        const auto& got = numbers[(size_t) producer];
        size_t next = 0;

        // With arrivals 0, 1, 4 the numbers 2 and 3 count as lost while next waits at the 4. A
        // repeated or late value is never stepped past, so next ends short of got.size().
        for (int i = 0; i < perProducer; ++i)
        {
            if (next < got.size() && got[next] == i)
            {
                ++next;
                continue;
            }

            ++lost;
            const int from = drainAtPush[(size_t) producer][(size_t) i];
            const bool readBack =
                std::any_of (readBacks.begin(), readBacks.end(), [from] (int n) { return n >= from; });

            if (! readBack)
                FAIL_CHECK ("value " << i << " of producer " << producer << " lost without a read-back");
        }

        // Everything that arrived came in the order it was pushed.
        CHECK (next == got.size());
    }

    INFO ("lost " << lost << ", read-backs " << readBacks.size());
    CHECK (lost < producers * perProducer);
}
