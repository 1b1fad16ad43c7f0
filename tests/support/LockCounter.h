#pragma once

#include <cstdint>

namespace tavrisen::test
{

/** Counts the mutex locks taken by the current thread while it lives.
    Not available in sanitizer builds, whose runtimes own pthread_mutex_lock. */
class ScopedLockCounter
{
public:
    static bool isAvailable();

    ScopedLockCounter();
    ~ScopedLockCounter();

    uint64_t count() const;

private:
    uint64_t start;
};

} // namespace tavrisen::test
