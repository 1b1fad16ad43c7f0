#pragma once

#include "TRNetworkMath.h"

#include <benchmark/benchmark.h>

namespace tavrisen::bench
{

/** The real-time factor, CPU seconds per second of audio, for audioSeconds of audio
    per iteration. Name it rtf, or rtf_ and the part it times; BenchMain prints such
    counters as plain numbers. */
inline benchmark::Counter realTimeFactor (double audioSeconds)
{
    return benchmark::Counter (audioSeconds, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

/** Runs a benchmark on one kernel set; a CPU without it skips the benchmark. */
class BenchKernelSet
{
public:
    BenchKernelSet (benchmark::State& state, nre::KernelSet set) : scope (set)
    {
        if (! scope.isActive())
            state.SkipWithError ("this CPU does not run the kernel set");
    }

    bool isActive() const noexcept  { return scope.isActive(); }

private:
    nre::ScopedKernelSet scope;
};

} // namespace tavrisen::bench
