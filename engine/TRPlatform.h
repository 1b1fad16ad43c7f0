#pragma once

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

} // namespace nre
