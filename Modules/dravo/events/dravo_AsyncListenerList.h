#pragma once

#include <atomic>
#include <tuple>

namespace Dravo
{
/**
    A list of listeners that can be called at once on the caller's thread, or through a message
    posted to the message thread that does nothing once the list is gone.

    Calls go from the last listener added to the first. A pass re-reads the number of listeners
    before each call, so a listener removed during a pass is not called by it any more, and one
    added during a pass is left for the next pass.

    Passes may run on any thread (the audio thread included), while listeners are added and removed
    on others. remove() therefore returns only once every pass that other threads had started before
    it has ended, so a removed listener is never called afterwards and may be deleted at once. A
    pass never waits for more than the copy of one pointer out of the array.

    ArrayType holds the listener pointers; the list guards it with its own locks.
*/
template <class ListenerClass, class ArrayType = juce::Array<ListenerClass*, juce::DummyCriticalSection>>
class AsyncListenerList
{
public:
    AsyncListenerList()
    {
        // Made here rather than on the first post, so that threads posting at the same time never
        // race to create it.
        masterReference.getSharedPointer (this);
    }

    ~AsyncListenerList()
    {
        // Messages still waiting in the queue find the list gone and do nothing.
        masterReference.clear();
    }

    /** Appends the listener; null and a listener already in the list are ignored. */
    void add (ListenerClass* listener)
    {
        if (listener == nullptr)
            return;

        const juce::ScopedLock sl (lock);
        const juce::SpinLock::ScopedLockType arrayLock (arrayGuard);
        listeners.addIfNotAlreadyThere (listener);
    }

    /** Removes the listener's first occurrence, keeping the others in order, then waits until the
        passes that other threads were running have ended. A thread that calls remove() from inside
        a pass of its own does not wait for passes of other threads that are themselves waiting in
        remove() (they could otherwise wait for each other). */
    void remove (ListenerClass* listener)
    {
        {
            const juce::ScopedLock sl (lock);
            const juce::SpinLock::ScopedLockType arrayLock (arrayGuard);
            listeners.removeFirstMatchingValue (listener);
        }

        waitForPassesOfOtherThreads();
    }

    int size() const
    {
        const juce::SpinLock::ScopedLockType arrayLock (arrayGuard);
        return listeners.size();
    }

    bool contains (ListenerClass* listener) const
    {
        const juce::SpinLock::ScopedLockType arrayLock (arrayGuard);
        return listeners.contains (listener);
    }

    /** Calls the member on every listener at once, on this thread, last listener first. */
    template <typename... MethodArgs, typename... Args>
    void call (void (ListenerClass::*member) (MethodArgs...), Args&&... args)
    {
        runPass ([&] (ListenerClass& l) { (l.*member) (args...); });
    }

    /** As call(), with the list's lock held for the whole pass, so that add and remove on other
        threads wait until it ends. */
    template <typename... MethodArgs, typename... Args>
    void callWithLockHeld (void (ListenerClass::*member) (MethodArgs...), Args&&... args)
    {
        const juce::ScopedLock sl (lock);
        runPass ([&] (ListenerClass& l) { (l.*member) (args...); });
    }

    /** Posts the call to the message thread with copies of the arguments; it reaches whoever is in
        the list when it runs, and nobody when the list has been destroyed by then. A member without
        arguments runs there with the lock held, as callWithLockHeld. */
    template <typename... MethodArgs, typename... Args>
    void post (void (ListenerClass::*member) (MethodArgs...), Args&&... args)
    {
        (new CallbackMessage<MethodArgs...> (
             masterReference.getSharedPointer (this), member, std::forward<Args> (args)...))
            ->post();
    }

private:
    //==============================================================================
    template <typename... MethodArgs>
    class CallbackMessage : public juce::MessageManager::MessageBase
    {
    public:
        template <typename... Args>
        CallbackMessage (typename juce::WeakReference<AsyncListenerList>::SharedRef ref,
                         void (ListenerClass::*m) (MethodArgs...),
                         Args&&... args)
            : listRef (std::move (ref)), member (m), arguments (std::forward<Args> (args)...)
        {
        }

        void messageCallback() override
        {
            auto* list = listRef->get();

            if (list == nullptr)
                return;

            std::apply (
                [&] (auto&... values)
                {
                    if constexpr (sizeof...(MethodArgs) == 0)
                        list->callWithLockHeld (member);
                    else
                        list->call (member, values...);
                },
                arguments);
        }

    private:
        typename juce::WeakReference<AsyncListenerList>::SharedRef listRef;
        void (ListenerClass::*member) (MethodArgs...);
        std::tuple<std::decay_t<MethodArgs>...> arguments;
    };

    //==============================================================================
    // Every thread inside a pass holds one of these slots, so that remove() can tell which passes
    // of other threads may still hold a listener it has just taken out.
    struct PassSlot
    {
        std::atomic<juce::Thread::ThreadID> owner { nullptr };
        std::atomic<int> depth { 0 };
        std::atomic<juce::uint32> passesEnded { 0 };
        std::atomic<bool> waitingInRemove { false };
    };

    static constexpr int numPassSlots = 32;

    class PassScope
    {
    public:
        explicit PassScope (AsyncListenerList& l) noexcept : list (l)
        {
            const auto me = juce::Thread::getCurrentThreadId();

            for (auto& s : list.passSlots)
                if (s.owner.load() == me)
                {
                    slot = &s;
                    break;
                }

            if (slot == nullptr)
            {
                for (auto& s : list.passSlots)
                {
                    juce::Thread::ThreadID expected = nullptr;

                    if (s.owner.compare_exchange_strong (expected, me))
                    {
                        slot = &s;
                        break;
                    }
                }
            }

            if (slot != nullptr)
                ++slot->depth;
            else
                ++list.passesWithoutSlot;
        }

        ~PassScope() noexcept
        {
            if (slot == nullptr)
            {
                --list.passesWithoutSlot;
                return;
            }

            if (--slot->depth == 0)
            {
                ++slot->passesEnded;
                slot->owner.store (nullptr);
            }
        }

    private:
        AsyncListenerList& list;
        PassSlot* slot = nullptr;
    };

    template <typename Function>
    void runPass (Function&& callListener)
    {
        const PassScope scope (*this);

        for (int i = size(); --i >= 0;)
        {
            ListenerClass* listener = nullptr;
            {
                const juce::SpinLock::ScopedLockType arrayLock (arrayGuard);
                const int count = listeners.size();

                if (count <= i)
                {
                    i = count - 1;

                    if (i < 0)
                        break;
                }

                listener = listeners.getUnchecked (i);
            }

            callListener (*listener);
        }
    }

    PassSlot* slotOfThisThread() noexcept
    {
        const auto me = juce::Thread::getCurrentThreadId();

        for (auto& s : passSlots)
            if (s.owner.load() == me)
                return &s;

        return nullptr;
    }

    void waitForPassesOfOtherThreads()
    {
        const auto me = juce::Thread::getCurrentThreadId();
        auto* own = slotOfThisThread();

        if (own != nullptr)
            own->waitingInRemove.store (true);

        for (auto& s : passSlots)
        {
            const auto owner = s.owner.load();

            if (owner == nullptr || owner == me || s.depth.load() == 0)
                continue;

            const auto ended = s.passesEnded.load();

            for (int spins = 0; s.owner.load() == owner && s.passesEnded.load() == ended; ++spins)
            {
                if (own != nullptr && s.waitingInRemove.load())
                    break;

                pause (spins);
            }
        }

        for (int spins = 0; passesWithoutSlot.load() > 0; ++spins)
            pause (spins);

        if (own != nullptr)
            own->waitingInRemove.store (false);
    }

    static void pause (int spins)
    {
        if (spins < 100)
            juce::Thread::yield();
        else
            juce::Thread::sleep (1);
    }

    //==============================================================================
    typename juce::WeakReference<AsyncListenerList>::Master masterReference;
    friend class juce::WeakReference<AsyncListenerList>;

    ArrayType listeners;
    juce::CriticalSection lock;
    mutable juce::SpinLock arrayGuard;
    PassSlot passSlots[numPassSlots];
    std::atomic<int> passesWithoutSlot { 0 };

    JUCE_DECLARE_NON_COPYABLE (AsyncListenerList)
};
} // namespace Dravo
