#include "LockCounter.h"
#include "Sanitizers.h"

// ThreadSanitizer's own interceptor must see every lock; gcc's address sanitizer is left
// alone too, clang's counts.
#if TAVRISEN_THREAD_SANITIZER || defined (__SANITIZE_ADDRESS__)
 #define TAVRISEN_COUNT_LOCKS 0
#else
 #define TAVRISEN_COUNT_LOCKS 1
 #include <dlfcn.h>
 #include <pthread.h>
#endif

namespace
{
    thread_local uint64_t locks = 0;
    thread_local int counting = 0;
}

#if TAVRISEN_COUNT_LOCKS
// Interposes the C library's lock so that every mutex a thread takes is seen,
// JUCE's CriticalSection and std::mutex alike.
extern "C" int pthread_mutex_lock (pthread_mutex_t* mutex)
{
    using LockFunction = int (*) (pthread_mutex_t*);
    static const auto real = reinterpret_cast<LockFunction> (dlsym (RTLD_NEXT, "pthread_mutex_lock"));

    if (counting > 0)
        ++locks;

    return real (mutex);
}
#endif

namespace tavrisen::test
{

bool ScopedLockCounter::isAvailable()           { return TAVRISEN_COUNT_LOCKS != 0; }
ScopedLockCounter::ScopedLockCounter() : start (locks) { ++counting; }
ScopedLockCounter::~ScopedLockCounter()         { --counting; }
uint64_t ScopedLockCounter::count() const       { return locks - start; }

} // namespace tavrisen::test
