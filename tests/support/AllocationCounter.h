#pragma once

#include <cstdint>

namespace tavrisen::test
{

/** Counts heap allocations made by the current thread while it lives. */
class ScopedAllocationCounter
{
public:
    /** False where the build cannot count: clang links its ThreadSanitizer runtime
        statically, with an operator new of its own that ours cannot replace. */
    static bool isAvailable();

    ScopedAllocationCounter();
    ~ScopedAllocationCounter();

    uint64_t count() const;

private:
    uint64_t start;
};

} // namespace tavrisen::test
