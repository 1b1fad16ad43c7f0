#include "TRPlatform.h"

#if defined(__x86_64__) || defined(_M_X64) || defined(__i386__)
 #include <xmmintrin.h>
 #define TR_HAS_MXCSR 1
#endif

#if defined(__linux__)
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

} // namespace nre
