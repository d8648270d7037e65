/*
 * Checks a queue of linked blocks by sending it consecutive integers, so that a lost, doubled or
 * reordered value shows as a gap in the count. Two counters carry the state: `next` is the value
 * to write and `dequeued` the value expected out, and the fill and drain helpers rely on both
 * staying in step. The first test derives the block sizes from how many values fit before the
 * queue refuses, then reuses the grown ring in several patterns. The others cover hints too large
 * to allocate and one writer thread against one reader thread.
 */
#include <catch2/catch.hpp>

#include <dravo/dravo.h>

#include <limits>
#include <thread>
#include <vector>

namespace DravoReaderWriterQueueTests
{
using Queue = Dravo::ReaderWriterQueue<int, 512>;

/** Appends values from `next` on with tryEnqueue until it refuses; returns how many went in. */
int fillWithoutGrowing (Queue& queue, int& next)
{
    int count = 0;

    // `next` moves on after a success alone, so the refused value is the first one offered later
    // and the sequence has no hole.
    while (queue.tryEnqueue (next))
    {
        ++next;
        ++count;
    }

    return count;
}

/** Takes every value and checks that they are `first`, first + 1, ... in that order. */
int drainInOrder (Queue& queue, int first)
{
    int value = -1, count = 0;

    while (queue.tryDequeue (value))
    {
        if (value != first + count)
        {
            // FAIL_CHECK records the mismatch without ending the test; the short count returned
            // then fails the caller's check too.
            FAIL_CHECK ("expected " << first + count << ", got " << value);
            return count;
        }

        ++count;
    }

    return count;
}
} // namespace DravoReaderWriterQueueTests

using namespace DravoReaderWriterQueueTests;

TEST_CASE ("ReaderWriterQueue: room, growth, order and reuse by capacity hint", "[dravo][queue]")
{
    struct Case
    {
        size_t hint;
        int room;                // entries before the first growth
        std::vector<int> growth; // sizes of the blocks the next growths add
    };

    // One slot of each block stays free: hint 60 gets a block of 64 and room for 63. Hint 600
    // still fits one block of 1024, while 2000 is split into five blocks of 512. Growth doubles
    // the size up to 512, or stays at 1024 where the first block had that size.
    const auto c = GENERATE (values<Case> ({
        { 60, 63, { 128, 256, 512, 512 } },
        { 15, 15, { 32, 64, 128, 256, 512, 512 } },
        { 600, 1023, { 1024, 1024 } },
        { 2000, 5 * 511, { 512, 512 } },
        { 0, 1, { 4, 8, 16 } },
        { 1024, 4 * 511, { 512 } },
    }));
    CAPTURE (c.hint);

    Queue queue (c.hint);
    int next = 0;
    int dequeued = 0;

    int empty = 1234;
    CHECK_FALSE (queue.tryDequeue (empty));
    CHECK (empty == 1234);

    CHECK (fillWithoutGrowing (queue, next) == c.room);
    int totalRoom = c.room;

    for (const int size : c.growth)
    {
        CAPTURE (size);
        REQUIRE (queue.enqueue (next++)); // every block is full: this one adds a block of `size`
        // A block of `size` holds size - 1 values and enqueue() has just put one in, which leaves
        // size - 2.
        CHECK (fillWithoutGrowing (queue, next) == size - 2);
        totalRoom += size - 1;
    }

    CHECK (drainInOrder (queue, dequeued) == next - dequeued);
    dequeued = next;

    SECTION ("an emptied ring is reused whole, without growing, in order")
    {
        for (int round = 0; round < 3; ++round)
        {
            CHECK (fillWithoutGrowing (queue, next) == totalRoom);
            CHECK (drainInOrder (queue, dequeued) == totalRoom);
            dequeued = next;
        }
    }

    SECTION ("reading while writing: every value once, in order, across the block boundaries")
    {
        // Seven in and five out leave two more per round, so the read position trails further
        // behind and 4000 values remain for the final drain.
        for (int round = 0; round < 2000; ++round)
        {
            for (int i = 0; i < 7; ++i)
                REQUIRE (queue.enqueue (next++));

            for (int i = 0; i < 5; ++i)
            {
                int value = -1;
                REQUIRE (queue.tryDequeue (value));
                REQUIRE (value == dequeued++);
            }
        }

        CHECK (drainInOrder (queue, dequeued) == next - dequeued);
    }

    SECTION ("the same value twice comes out twice")
    {
        REQUIRE (queue.enqueue (7));
        REQUIRE (queue.enqueue (7));
        int a = 0, b = 0;
        CHECK ((queue.tryDequeue (a) && queue.tryDequeue (b) && a == 7 && b == 7));
        CHECK_FALSE (queue.tryDequeue (a));
    }
}

TEST_CASE ("ReaderWriterQueue: a hint whose size does not fit throws std::bad_alloc", "[dravo][queue]")
{
    // Adding 1 to max() wraps to 0. With a 4-byte int, max() / 4 entries alone take max() - 3
    // bytes, before any bookkeeping.
    const auto hint = GENERATE (std::numeric_limits<size_t>::max(),
                                std::numeric_limits<size_t>::max() - 1,
                                std::numeric_limits<size_t>::max() / 2 + 1,
                                std::numeric_limits<size_t>::max() / 4);
    CAPTURE (hint);
    CHECK_THROWS_AS (Queue (hint), std::bad_alloc);
}

TEST_CASE ("ReaderWriterQueue: one producer and one consumer thread", "[dravo][queue][threads]")
{
    const size_t hint = GENERATE (15, 2000);
    CAPTURE (hint);

    constexpr int count = 200000;
    Queue queue (hint);

    std::thread producer (
        [&]
        {
            // The producer makes no Catch assertions, which are not thread-safe; the main thread
            // judges the result.
            for (int i = 0; i < count; ++i)
            {
                // Bursts now and then, so that the ring grows and blocks are left and re-entered.
                if (! queue.enqueue (i))
                    return;

                if (i % 4096 == 0)
                    std::this_thread::yield();
            }
        });

    int expected = 0, value = -1;
    bool inOrder = true;

    while (expected < count && inOrder)
    {
        if (queue.tryDequeue (value))
            inOrder = value == expected++;
        else
            std::this_thread::yield();
    }

    // Join comes first: the thread refers to locals of this test, and the last tryDequeue() must
    // see everything written.
    producer.join();
    CHECK (inOrder);
    CHECK (expected == count);
    CHECK_FALSE (queue.tryDequeue (value));
}
