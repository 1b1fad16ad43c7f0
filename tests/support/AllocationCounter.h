#pragma once

#include <cstdint>

namespace tavrisen::test
{

/** Counts heap allocations made by the current thread while it lives. */
class ScopedAllocationCounter
{
public:
    ScopedAllocationCounter();
    ~ScopedAllocationCounter();

    uint64_t count() const;

private:
    uint64_t start;
};

} // namespace tavrisen::test
