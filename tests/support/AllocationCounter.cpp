/*
 * Replaces the global operator new and delete so that heap allocations can be counted per thread.
 * Each thread keeps its own total, and a counter adds to it only while a ScopedAllocationCounter
 * is alive on that thread. count() is the total now minus the total when the counter was made, so
 * nested counters also see the allocations of the inner ones.
 */
#include "AllocationCounter.h"
#include "Sanitizers.h"

#include <cstdlib>
#include <new>

// clang links its ThreadSanitizer runtime statically, with an operator new of its own;
// gcc's is a shared library that leaves ours in place.
#if TAVRISEN_THREAD_SANITIZER && defined (__clang__)
 #define TAVRISEN_COUNT_ALLOCATIONS 0
#else
 #define TAVRISEN_COUNT_ALLOCATIONS 1
#endif

namespace
{
    thread_local uint64_t allocations = 0;
    // This is a nesting depth, not a flag, so one counter ending does not stop an outer one from
    // counting.
    thread_local int counting = 0;
}

#if TAVRISEN_COUNT_ALLOCATIONS
namespace
{
    void* allocate (std::size_t size)
    {
        if (counting > 0)
            ++allocations;

        // A request for zero bytes asks malloc for one, so that each new still returns a distinct
        // non-null pointer.
        if (void* p = std::malloc (size == 0 ? 1 : size))
            return p;

        throw std::bad_alloc();
    }
}

void* operator new (std::size_t size)                              { return allocate (size); }
void* operator new[] (std::size_t size)                            { return allocate (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    // The nothrow forms turn the failure of allocate into a null return.
    try { return allocate (size); } catch (...) { return nullptr; }
}
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return allocate (size); } catch (...) { return nullptr; }
}
// Every delete frees with std::free, which matches the malloc in allocate.
void operator delete (void* p) noexcept                            { std::free (p); }
void operator delete[] (void* p) noexcept                          { std::free (p); }
void operator delete (void* p, std::size_t) noexcept               { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept             { std::free (p); }
#endif

namespace tavrisen::test
{

bool ScopedAllocationCounter::isAvailable()                             { return TAVRISEN_COUNT_ALLOCATIONS != 0; }
ScopedAllocationCounter::ScopedAllocationCounter() : start (allocations) { ++counting; }
ScopedAllocationCounter::~ScopedAllocationCounter()                     { --counting; }
uint64_t ScopedAllocationCounter::count() const                         { return allocations - start; }

} // namespace tavrisen::test
