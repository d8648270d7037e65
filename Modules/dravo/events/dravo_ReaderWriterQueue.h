#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <type_traits>

namespace Dravo
{
namespace ReaderWriterQueueHelpers
{
constexpr std::size_t cacheLineSize = 64;

#if defined(__SANITIZE_THREAD__)
#define DRAVO_QUEUE_UNDER_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define DRAVO_QUEUE_UNDER_THREAD_SANITIZER 1
#endif
#endif

/*  The indices and block pointers are relaxed atomics ordered by explicit fences. ThreadSanitizer
    does not model fences (and GCC refuses them under it), so a sanitised build gives the loads and
    stores that publish or observe the other side's work acquire and release order instead, which
    orders at least as much as the fences. */
#if DRAVO_QUEUE_UNDER_THREAD_SANITIZER
constexpr std::memory_order observeOrder = std::memory_order_acquire;
constexpr std::memory_order publishOrder = std::memory_order_release;

inline void fence (std::memory_order) noexcept {}
#else
constexpr std::memory_order observeOrder = std::memory_order_relaxed;
constexpr std::memory_order publishOrder = std::memory_order_relaxed;

inline void fence (std::memory_order order) noexcept
{
    std::atomic_thread_fence (order);
}
#endif

/** The smallest power of two greater than n, or 0 when it does not fit a size_t. */
constexpr std::size_t powerOfTwoAbove (std::size_t n) noexcept
{
    std::size_t size = 1;

    while (size <= n)
    {
        if (size > std::numeric_limits<std::size_t>::max() / 2)
            return 0;

        size <<= 1;
    }

    return size;
}
} // namespace ReaderWriterQueueHelpers

//==================================================================================================
/**
    A lock-free first-in first-out queue for exactly one producing thread and one consuming thread.

    The queue is a ring of blocks, each a circular buffer of a power-of-two number of slots that
    holds one entry fewer than it has slots. When every block is full, enqueue() adds a block after
    the write block: twice the size of the largest block so far, up to MaxBlockSize (a queue whose
    first block is already larger keeps adding blocks of that size). Blocks stay in the ring until
    the queue is destroyed, so a queue that has grown once does not allocate for the same load again.

    A capacity hint n gives one block of the smallest power of two above n slots (2 for a hint of 0)
    when that is at most 2 x MaxBlockSize; otherwise (n + 2 x MaxBlockSize - 3) / (MaxBlockSize - 1) blocks of MaxBlockSize
    slots, enough for n entries even while the two sides work in different blocks.

    T must be trivially copyable: entries are copied in and out and never destroyed.

    Neither side ever waits. The producer owns the write indices, its cached copies of the read
    indices, the write block and the largest block size; the consumer owns the rest. Each side's
    index, its cached copy of the other side's index and the remaining block fields lie on separate
    cache lines, and so do the read block and write block pointers.
*/
template <typename T, std::size_t MaxBlockSize = 512>
class ReaderWriterQueue
{
    static_assert (std::is_trivially_copyable<T>::value, "entries are copied as bytes and never destroyed");
    static_assert (MaxBlockSize >= 2 && (MaxBlockSize & (MaxBlockSize - 1)) == 0,
                   "the block size must be a power of two of at least 2");

public:
    /** Builds the ring for at least capacityHint entries. Throws std::bad_alloc when a block cannot
        be allocated or the hint's size does not fit in memory at all. */
    explicit ReaderWriterQueue (std::size_t capacityHint)
    {
        using namespace ReaderWriterQueueHelpers;

        Block* first = nullptr;

        // A block of one slot could hold nothing, and a producer wrapping into it would lose a value:
        // the smallest block has two slots.
        const auto size = capacityHint == 0 ? std::size_t (2) : powerOfTwoAbove (capacityHint);

        if (size != 0 && size <= 2 * MaxBlockSize)
        {
            first = makeBlock (size);

            if (first == nullptr)
                throw std::bad_alloc();

            first->next.store (first, std::memory_order_relaxed);
            largestBlockSize = size;
        }
        else
        {
            constexpr auto slack = 2 * MaxBlockSize - 3;

            if (capacityHint > std::numeric_limits<std::size_t>::max() - slack)
                throw std::bad_alloc();

            const auto numBlocks = (capacityHint + slack) / (MaxBlockSize - 1);

            // No address space holds more than this; trying block by block would only exhaust memory.
            if (numBlocks > (std::size_t) std::numeric_limits<std::ptrdiff_t>::max() / allocationSize (MaxBlockSize))
                throw std::bad_alloc();

            Block* last = nullptr;

            for (std::size_t i = 0; i < numBlocks; ++i)
            {
                auto* block = makeBlock (MaxBlockSize);

                if (block == nullptr)
                {
                    if (last != nullptr)
                        last->next.store (first, std::memory_order_relaxed);

                    freeRing (first);
                    throw std::bad_alloc();
                }

                if (first == nullptr)
                    first = block;
                else
                    last->next.store (block, std::memory_order_relaxed);

                last = block;
            }

            last->next.store (first, std::memory_order_relaxed);
            largestBlockSize = MaxBlockSize;
        }

        readBlock.store (first, std::memory_order_relaxed);
        writeBlock.store (first, std::memory_order_relaxed);
        ReaderWriterQueueHelpers::fence (std::memory_order_seq_cst);
    }

    /** Frees every block; neither side may be active any more. */
    ~ReaderWriterQueue()
    {
        ReaderWriterQueueHelpers::fence (std::memory_order_seq_cst);
        freeRing (readBlock.load (std::memory_order_relaxed));
    }

    /** Producer side: appends the value, adding a block when every block is full. Returns false,
        dropping the value, only when that block cannot be allocated. */
    bool enqueue (const T& value) { return push<true> (value); }

    /** Producer side: appends the value when a block has room and returns false (dropping the value)
        otherwise. Never allocates, so it may run where enqueue() must not (the audio thread). */
    bool tryEnqueue (const T& value) noexcept { return push<false> (value); }

    /** Consumer side: takes the oldest value into result. False, leaving result as it was, when the
        queue is empty. */
    bool tryDequeue (T& result) noexcept
    {
        using namespace ReaderWriterQueueHelpers;

        auto* block = readBlock.load (std::memory_order_relaxed);
        auto front = block->readIndex.load (std::memory_order_relaxed);

        if (front != block->cachedWriteIndex
            || front != (block->cachedWriteIndex = block->writeIndex.load (observeOrder)))
        {
            ReaderWriterQueueHelpers::fence (std::memory_order_acquire);
            takeFrom (*block, front, result);
            return true;
        }

        if (block == writeBlock.load (observeOrder))
            return false;

        ReaderWriterQueueHelpers::fence (std::memory_order_acquire);

        // The write block has moved on: entries may have been added to this block just before it did.
        block = readBlock.load (std::memory_order_relaxed);
        block->cachedWriteIndex = block->writeIndex.load (observeOrder);
        front = block->readIndex.load (std::memory_order_relaxed);
        ReaderWriterQueueHelpers::fence (std::memory_order_acquire);

        if (front != block->cachedWriteIndex)
        {
            takeFrom (*block, front, result);
            return true;
        }

        // This block is empty for good: the next one holds at least one entry, since the write block
        // only ever moves to a block together with writing into it.
        auto* next = block->next.load (observeOrder);
        const auto nextFront = next->readIndex.load (std::memory_order_relaxed);
        next->cachedWriteIndex = next->writeIndex.load (observeOrder);
        ReaderWriterQueueHelpers::fence (std::memory_order_acquire);
        ReaderWriterQueueHelpers::fence (std::memory_order_release);
        readBlock.store (next, publishOrder);
        std::memcpy (&result, next->slot (nextFront), sizeof (T));
        ReaderWriterQueueHelpers::fence (std::memory_order_release);
        next->readIndex.store ((nextFront + 1) & next->mask, publishOrder);
        return true;
    }

private:
    //==============================================================================================
    // One allocation: this header, padding to a cache line, then the slots.
    struct Block
    {
        alignas (ReaderWriterQueueHelpers::cacheLineSize) std::atomic<std::size_t> readIndex { 0 };
        std::size_t cachedWriteIndex = 0; // the consumer's copy of writeIndex

        alignas (ReaderWriterQueueHelpers::cacheLineSize) std::atomic<std::size_t> writeIndex { 0 };
        std::size_t cachedReadIndex = 0; // the producer's copy of readIndex

        alignas (ReaderWriterQueueHelpers::cacheLineSize) std::atomic<Block*> next { nullptr };
        unsigned char* slots = nullptr;
        std::size_t mask = 0;
        void* allocation = nullptr;

        void* slot (std::size_t index) noexcept { return slots + index * sizeof (T); }
    };

    static constexpr std::size_t slotsOffset()
    {
        constexpr auto line = ReaderWriterQueueHelpers::cacheLineSize;
        return (sizeof (Block) + line - 1) / line * line;
    }

    static constexpr std::size_t allocationSize (std::size_t size)
    {
        // Room to move the header to the next cache line from wherever the allocator puts it.
        return ReaderWriterQueueHelpers::cacheLineSize + slotsOffset() + size * sizeof (T);
    }

    static Block* makeBlock (std::size_t size) noexcept
    {
        constexpr auto line = ReaderWriterQueueHelpers::cacheLineSize;
        void* raw = ::operator new (allocationSize (size), std::nothrow);

        if (raw == nullptr)
            return nullptr;

        const auto address = reinterpret_cast<std::uintptr_t> (raw);
        auto* start = static_cast<unsigned char*> (raw) + ((line - address % line) % line);
        auto* block = new (start) Block();
        block->slots = start + slotsOffset();
        block->mask = size - 1;
        block->allocation = raw;
        return block;
    }

    static void freeBlock (Block* block) noexcept
    {
        void* raw = block->allocation;
        block->~Block();
        ::operator delete (raw);
    }

    static void freeRing (Block* first) noexcept
    {
        if (first == nullptr)
            return;

        auto* block = first;

        do
        {
            auto* next = block->next.load (std::memory_order_relaxed);
            freeBlock (block);
            block = next;
        } while (block != first && block != nullptr);
    }

    void takeFrom (Block& block, std::size_t front, T& result) noexcept
    {
        std::memcpy (&result, block.slot (front), sizeof (T));
        ReaderWriterQueueHelpers::fence (std::memory_order_release);
        block.readIndex.store ((front + 1) & block.mask, ReaderWriterQueueHelpers::publishOrder);
    }

    template <bool canGrow>
    bool push (const T& value) noexcept
    {
        using namespace ReaderWriterQueueHelpers;

        auto* block = writeBlock.load (std::memory_order_relaxed);
        const auto tail = block->writeIndex.load (std::memory_order_relaxed);
        const auto nextTail = (tail + 1) & block->mask;

        if (nextTail != block->cachedReadIndex
            || nextTail != (block->cachedReadIndex = block->readIndex.load (observeOrder)))
        {
            ReaderWriterQueueHelpers::fence (std::memory_order_acquire);
            std::memcpy (block->slot (tail), &value, sizeof (T));
            ReaderWriterQueueHelpers::fence (std::memory_order_release);
            block->writeIndex.store (nextTail, publishOrder);
            return true;
        }

        ReaderWriterQueueHelpers::fence (std::memory_order_acquire);
        auto* next = block->next.load (std::memory_order_relaxed);

        // Never into the read block: it would be read before the older entries of the blocks behind.
        if (next != readBlock.load (observeOrder))
        {
            // Every block between the write block and the read block is empty.
            next->cachedReadIndex = next->readIndex.load (observeOrder);
            const auto nextTailIndex = next->writeIndex.load (std::memory_order_relaxed);
            ReaderWriterQueueHelpers::fence (std::memory_order_acquire);
            std::memcpy (next->slot (nextTailIndex), &value, sizeof (T));
            next->writeIndex.store ((nextTailIndex + 1) & next->mask, publishOrder);
            ReaderWriterQueueHelpers::fence (std::memory_order_release);
            writeBlock.store (next, publishOrder);
            return true;
        }

        if constexpr (canGrow)
        {
            const auto newSize = largestBlockSize < MaxBlockSize ? largestBlockSize * 2 : largestBlockSize;
            auto* grown = makeBlock (newSize);

            if (grown == nullptr)
                return false;

            largestBlockSize = newSize;
            std::memcpy (grown->slot (0), &value, sizeof (T));
            grown->writeIndex.store (1, std::memory_order_relaxed);
            grown->cachedWriteIndex = 1;
            grown->next.store (next, std::memory_order_relaxed);
            block->next.store (grown, publishOrder);
            ReaderWriterQueueHelpers::fence (std::memory_order_release);
            writeBlock.store (grown, publishOrder);
            return true;
        }
        else
        {
            return false;
        }
    }

    //==============================================================================================
    alignas (ReaderWriterQueueHelpers::cacheLineSize) std::atomic<Block*> readBlock { nullptr };
    alignas (ReaderWriterQueueHelpers::cacheLineSize) std::atomic<Block*> writeBlock { nullptr };
    std::size_t largestBlockSize = 0;

    ReaderWriterQueue (const ReaderWriterQueue&) = delete;
    ReaderWriterQueue& operator= (const ReaderWriterQueue&) = delete;
};
} // namespace Dravo
