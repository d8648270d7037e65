#pragma once

#include <juce_core/juce_core.h>
#include <dravo/dravo.h>

#include <atomic>

//==================================================================================================
/**
    Carries the indices of changed parameters from whatever thread changed them to the message
    thread, which reads the values back from the processor on its timer.

    Parameters change on the message thread (the interface), on the audio thread (MIDI controllers,
    macros) and on a host's own threads, possibly at the same moment, while the queue underneath takes
    a single producer. push() therefore only tries its producer lock and never grows the queue: it
    neither waits nor allocates, on any thread. An index it cannot queue (the queue is full, or
    another thread is pushing at that instant) is not lost silently: the next drain tells the owner
    to read every control back.
*/
class KesmoParameterChangeQueue
{
public:
    /** Room for capacityHint indices between two drains (the number of parameters of the kind).
        Throws std::bad_alloc when the queue cannot be built. */
    explicit KesmoParameterChangeQueue (size_t capacityHint);

    /** Any thread: queues the index of a changed parameter. Never waits and never allocates. */
    void push (int index) noexcept;

    /** Message thread only: hands every queued index, oldest first, to changed (a callable taking
        an int), then returns true when some change could not be queued since the last drain; the
        owner must then read every control back. */
    template <typename Callback>
    bool drain (Callback&& changed)
    {
        int index = 0;

        while (queue.tryDequeue (index))
            changed (index);

        // Taken after the indices: a change that was dropped before a later one was queued is
        // reported no later than the drain that hands out the later one.
        return readBackAll.exchange (false, std::memory_order_acq_rel);
    }

private:
    Dravo::ReaderWriterQueue<int, 512> queue;
    juce::SpinLock producerLock;
    std::atomic<bool> readBackAll { false };

    JUCE_DECLARE_NON_COPYABLE (KesmoParameterChangeQueue)
};
