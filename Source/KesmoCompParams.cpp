#include "KesmoCompParams.h"

//==================================================================================================
KesmoParameterChangeQueue::KesmoParameterChangeQueue (size_t capacityHint) : queue (capacityHint) {}

void KesmoParameterChangeQueue::push (int index) noexcept
{
    const juce::SpinLock::ScopedTryLockType lock (producerLock);

    if (! lock.isLocked() || ! queue.tryEnqueue (index))
        readBackAll.store (true, std::memory_order_release);
}
