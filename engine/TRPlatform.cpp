#include "TRPlatform.h"

#if defined(__x86_64__) || defined(_M_X64) || defined(__i386__)
 #include <xmmintrin.h>
 #define TR_HAS_MXCSR 1
#endif

#include <chrono>
#include <thread>

#if defined(__linux__)
 #include <linux/futex.h>
 #include <pthread.h>
 #include <sys/resource.h>
 #include <sys/syscall.h>
 #include <unistd.h>
#endif

namespace nre
{

namespace
{
    constexpr uint32_t flushToZeroAndDenormalsAreZero = 0x8040;
}

ScopedFlushDenormals::ScopedFlushDenormals() noexcept
{
   #if TR_HAS_MXCSR
    previous = _mm_getcsr();
    _mm_setcsr (previous | flushToZeroAndDenormalsAreZero);
   #endif
}

ScopedFlushDenormals::~ScopedFlushDenormals() noexcept
{
   #if TR_HAS_MXCSR
    _mm_setcsr (previous);
   #endif
}

bool raiseCurrentThreadPriority() noexcept
{
   #if defined(__linux__)
    // On Linux a nice value is per thread; a lower one than the process's own
    // needs CAP_SYS_NICE or an RLIMIT_NICE allowance.
    const auto thread = (id_t) syscall (SYS_gettid);
    const int current = getpriority (PRIO_PROCESS, thread);
    return setpriority (PRIO_PROCESS, thread, current - 5) == 0;
   #else
    return false;
   #endif
}

void nameCurrentThread (const char* name) noexcept
{
   #if defined(__linux__)
    pthread_setname_np (pthread_self(), name);
   #else
    (void) name;
   #endif
}

#if defined(__linux__)
static_assert (sizeof (std::atomic<uint32_t>) == sizeof (uint32_t) && std::atomic<uint32_t>::is_always_lock_free,
               "the futex word must be a plain 32-bit word");
#endif

void WakeEvent::sleep() noexcept
{
   #if defined(__linux__)
    // No timeout: whatever ends the sleep (a frame, a stop) calls wake(), and a timer
    // armed on every sleep costs more than the wait itself on some virtual machines.
    // Returns at once when wake() has already disarmed.
    syscall (SYS_futex, reinterpret_cast<uint32_t*> (&armed), FUTEX_WAIT_PRIVATE, 1u, nullptr, nullptr, 0);
   #else
    std::this_thread::sleep_for (std::chrono::milliseconds (1));
   #endif
}

void WakeEvent::wake() noexcept
{
    // Only the waker that disarms makes the system call, and only while the sleeper is armed.
    if (armed.load() != 0 && armed.exchange (0) != 0)
    {
       #if defined(__linux__)
        syscall (SYS_futex, reinterpret_cast<uint32_t*> (&armed), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
       #endif
    }
}

} // namespace nre
