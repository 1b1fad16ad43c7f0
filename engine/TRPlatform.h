#pragma once

#include <atomic>
#include <cstdint>

namespace nre
{

/** Sets flush-to-zero and denormals-are-zero for the current thread while it lives,
    and restores the previous control word when it goes (also on an exception). */
class ScopedFlushDenormals
{
public:
    ScopedFlushDenormals() noexcept;
    ~ScopedFlushDenormals() noexcept;

    ScopedFlushDenormals (const ScopedFlushDenormals&) = delete;
    ScopedFlushDenormals& operator= (const ScopedFlushDenormals&) = delete;

private:
    uint32_t previous = 0;
};

/** Asks the OS for an above-normal priority for the calling thread. An unprivileged
    process is usually refused; that is not an error, the thread runs on as it was.
    Returns whether the priority was raised. */
bool raiseCurrentThreadPriority() noexcept;

/** Names the calling thread as tools like top show it (at most 15 characters). */
void nameCurrentThread (const char* name) noexcept;

/** Lets one thread sleep while it has nothing to do, and any other thread wake it
    without ever blocking: wake() costs one atomic load while nobody sleeps, and one
    system call (a futex wake on Linux) when somebody does. It takes no lock and
    allocates nothing, so the audio thread may call it.

    Whoever makes work for the sleeper publishes it with a sequentially consistent
    store (or fence) before wake(); the sleeper's check runs after it has armed, so
    either the check sees the work or wake() sees the sleeper. */
class WakeEvent
{
public:
    /** The one sleeper: sleeps until wake() unless hasWork() is true, which must read
        what the wakers publish with sequentially consistent loads. A signal may end the
        sleep early; the caller looks for work again anyway. */
    template <typename HasWork>
    void sleepUnless (HasWork&& hasWork) noexcept
    {
        armed.store (1);
        if (! hasWork())
            sleep();
        armed.store (0, std::memory_order_relaxed);
    }

    /** Any thread; non-blocking. */
    void wake() noexcept;

private:
    void sleep() noexcept;

    // The futex word: 1 while the sleeper is armed.
    std::atomic<uint32_t> armed { 0 };
};

} // namespace nre
