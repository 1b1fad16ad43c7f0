#pragma once

#include "TRDereverbEngine.h"
#include "TRNetworkMath.h"
#include "TRPlatform.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <thread>
#include <vector>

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

inline double cpuSeconds (clockid_t clock)
{
    timespec now {};
    clock_gettime (clock, &now);
    return (double) now.tv_sec + (double) now.tv_nsec * 1.0e-9;
}

/** An engine that counts the CPU time of its own network passes, on whichever thread runs them. */
template <typename Engine>
class InferenceTimed : public Engine
{
public:
    std::atomic<int64_t> networkNanoseconds { 0 };

protected:
    void runInference (const float* frame, float* result) override
    {
        const double start = cpuSeconds (CLOCK_THREAD_CPUTIME_ID);
        Engine::runInference (frame, result);
        networkNanoseconds += (int64_t) ((cpuSeconds (CLOCK_THREAD_CPUTIME_ID) - start) * 1.0e9);
    }
};

/** Runs numPasses network passes one hop apart in real time, on the calling thread, as a
    worker runs them at a device's pace, and sets the counters

      pass_us      the CPU of one pass, in microseconds
      rtf_network  the passes' CPU seconds per second of audio

    Between two passes the rest of the machine takes the weights out of the caches, so a
    pass costs more here than back to back: this is the network work a paced worker does. */
template <typename Pass>
void runPacedPasses (benchmark::State& state, Pass&& pass, double hopSeconds, int numPasses)
{
    const nre::ScopedFlushDenormals noDenormals;
    const auto hop = std::chrono::duration_cast<std::chrono::steady_clock::duration> (std::chrono::duration<double> (hopSeconds));
    double passSeconds = 0.0;
    int64_t passes = 0;

    for (auto _ : state)
    {
        auto due = std::chrono::steady_clock::now();

        for (int i = 0; i < numPasses; ++i)
        {
            due += hop;
            std::this_thread::sleep_until (due);
            const double start = cpuSeconds (CLOCK_THREAD_CPUTIME_ID);
            pass (i);
            passSeconds += cpuSeconds (CLOCK_THREAD_CPUTIME_ID) - start;
            ++passes;
        }
    }

    state.counters["pass_us"] = 1.0e6 * passSeconds / (double) passes;
    state.counters["rtf_network"] = passSeconds / ((double) passes * hopSeconds);
}

/** Drives a threaded engine as an audio device would: a block of blockSize samples at
    each block period, in real time, and sets the counters

      rtf_worker   the worker's CPU seconds per second of audio
      rtf_network  the CPU seconds of its network passes per second of audio
      worker_per_network  their ratio: what the hand-over and the idle waits add
      rtf_audio    the calling thread's CPU per second of audio (hops, hand-over, wake-ups)

    With feed false no block is processed at all, as while bypassed or with the device
    stopped, and the worker's CPU is given as idle_core_percent of one core.

    The worker's CPU is the process's minus the calling thread's: the benchmark has no
    other thread. */
template <typename Engine>
void runPacedThreaded (benchmark::State& state, InferenceTimed<Engine>& engine, std::vector<float> audio,
                       double sampleRate, int blockSize, bool feed)
{
    if (! engine.isWorkerRunning())
    {
        state.SkipWithError ("no worker thread");
        return;
    }

    const nre::ScopedFlushDenormals noDenormals;
    const double audioSeconds = (double) audio.size() / sampleRate;
    double workerSeconds = 0.0, callerSeconds = 0.0;

    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        const double processStart = cpuSeconds (CLOCK_PROCESS_CPUTIME_ID);
        const double threadStart = cpuSeconds (CLOCK_THREAD_CPUTIME_ID);

        if (feed)
        {
            for (size_t first = 0; first < audio.size(); first += (size_t) blockSize)
            {
                std::this_thread::sleep_until (start + std::chrono::duration_cast<std::chrono::steady_clock::duration> (
                                                            std::chrono::duration<double> ((double) first / sampleRate)));
                engine.process (audio.data() + first, (int) std::min<size_t> ((size_t) blockSize, audio.size() - first));
            }
        }

        std::this_thread::sleep_until (start + std::chrono::duration_cast<std::chrono::steady_clock::duration> (
                                                   std::chrono::duration<double> (audioSeconds)));

        const double callerDelta = cpuSeconds (CLOCK_THREAD_CPUTIME_ID) - threadStart;
        callerSeconds += callerDelta;
        workerSeconds += cpuSeconds (CLOCK_PROCESS_CPUTIME_ID) - processStart - callerDelta;
        benchmark::DoNotOptimize (audio.data());
    }

    const double iterations = (double) state.iterations();
    const double workerPerSecond = workerSeconds / (iterations * audioSeconds);

    if (feed)
    {
        const double networkPerSecond = (double) engine.networkNanoseconds.load() * 1.0e-9 / (iterations * audioSeconds);
        state.counters["rtf_worker"] = workerPerSecond;
        state.counters["rtf_network"] = networkPerSecond;
        state.counters["worker_per_network"] = workerPerSecond / networkPerSecond;
        state.counters["rtf_audio"] = callerSeconds / (iterations * audioSeconds);
        state.counters["overruns"] = (double) engine.overrunCount.load();
    }
    else
    {
        state.counters["idle_core_percent"] = 100.0 * workerPerSecond;
    }
}

} // namespace tavrisen::bench
