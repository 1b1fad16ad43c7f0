/*
 * Benchmarks the lite dereverb engine in the same forms as the full engine. The forms are one
 * synchronous second of audio per iteration, the network pass back to back or paced, the band
 * filters alone, and the threaded path fed or idle. BenchLiteEngine lifts the protected steps into
 * public view for the step timings. Every engine is built from a default payload with seeded
 * random weights. A failed load or prepare is reported as a skip.
 */
#include "BenchSupport.h"
#include "LitePayloadWriter.h"
#include "TLiteDereverbEngine.h"
#include "TRPlatform.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

namespace
{
using nre::KernelSet;
using tavrisen::bench::BenchKernelSet;
using tavrisen::bench::realTimeFactor;

constexpr int sampleRate = 48000;
constexpr int blockSize = 512;

/** Exposes the engine's steps, so the network and the synthesis are timed on their own. */
class BenchLiteEngine : public nre::TLiteDereverbEngine
{
public:
    using TLiteDereverbEngine::runInference;
    using TLiteDereverbEngine::filterBlock;
    using TLiteDereverbEngine::applyResult;
};

/** 20 ms frames, 10 ms hops at 48 kHz, random weights of about unit gain per layer. */
std::unique_ptr<BenchLiteEngine> makePreparedEngine()
{
    auto payload = tavrisen::LitePayload::makeDefault ({ sampleRate });
    // Seed 7 gives the same weights every run, so timings compare across runs and kernel sets.
    payload.weights = tavrisen::LiteNetworkWeights::random (7);
    const auto bytes = payload.write();

    auto engine = std::make_unique<BenchLiteEngine>();
    // If either step fails the result is null, and every caller checks it and skips.
    if (! engine->loadModel (bytes.data(), bytes.size()) || ! engine->prepare (sampleRate, blockSize))
        return nullptr;

    return engine;
}

std::vector<float> noise (size_t numSamples)
{
    // A fixed seed: every call with the same length returns the same samples.
    std::mt19937 generator (1);
    // Gaussian with a standard deviation of 0.1, so nearly all samples stay well inside ±1.
    std::normal_distribution<float> gaussian (0.0f, 0.1f);
    std::vector<float> samples (numSamples);
    for (auto& s : samples)
        s = gaussian (generator);
    return samples;
}

/** One second of audio per iteration, synchronous. */
void liteEngineProcess (benchmark::State& state, KernelSet set)
{
    const BenchKernelSet kernels (state, set);
    if (! kernels.isActive())
        return;

    const nre::ScopedFlushDenormals noDenormals;
    auto engine = makePreparedEngine();
    if (engine == nullptr)
    {
        state.SkipWithError ("the payload did not load");
        return;
    }

    // sampleRate samples, one second of audio, which matches realTimeFactor (1.0).
    const auto input = noise (sampleRate);
    std::vector<float> buffer (input.size());

    for (auto _ : state)
    {
        // process works in place on buffer, so the input is restored before each second.
        std::copy (input.begin(), input.end(), buffer.begin());

        // 512 does not divide 48000: there are 93 full blocks and a last one of 384 samples.
        for (size_t start = 0; start < buffer.size(); start += blockSize)
            engine->process (buffer.data() + start, (int) std::min<size_t> (blockSize, buffer.size() - start));

        benchmark::DoNotOptimize (buffer.data());
    }

    // These two are reported for reference; BenchMain leaves them as counters because their names
    // lack the rtf prefix.
    state.counters["frameSize"] = engine->getFrameSize();
    state.counters["hopSize"] = engine->getHopSize();
    state.counters["rtf"] = realTimeFactor (1.0);
}

/** Passes back to back, or with paced true one hop apart in real time (see runPacedPasses). */
void liteNetworkPass (benchmark::State& state, KernelSet set, bool paced)
{
    const BenchKernelSet kernels (state, set);
    if (! kernels.isActive())
        return;

    const nre::ScopedFlushDenormals noDenormals;
    auto engine = makePreparedEngine();
    if (engine == nullptr)
    {
        state.SkipWithError ("the payload did not load");
        return;
    }

    const auto frame = noise ((size_t) engine->getFrameSize());
    float result[nre::TLiteDereverbEngine::numOutputs];
    // The hop in seconds, used both for the paced spacing and for the factor.
    const double hopSeconds = engine->getHopSize() / (double) sampleRate;

    if (paced)
    {
        tavrisen::bench::runPacedPasses (state, [&] (int)
        {
            engine->runInference (frame.data(), result);
            benchmark::DoNotOptimize (result);
        }, hopSeconds, 500);
        return;
    }

    for (auto _ : state)
    {
        engine->runInference (frame.data(), result);
        benchmark::DoNotOptimize (result);
    }

    state.counters["rtf_network"] = realTimeFactor (hopSeconds);
}

/** The threaded path in real time, blocks of 128 as a device hands them over; with
    false, a worker that gets no blocks. */
void liteThreadedPaced (benchmark::State& state, bool feed)
{
    auto payload = tavrisen::LitePayload::makeDefault ({ sampleRate });
    payload.weights = tavrisen::LiteNetworkWeights::random (7);
    const auto bytes = payload.write();

    tavrisen::bench::InferenceTimed<nre::TLiteDereverbEngine> engine;
    engine.useWorkerThread = true;
    if (! engine.loadModel (bytes.data(), bytes.size()) || ! engine.prepare (sampleRate, 128))
    {
        state.SkipWithError ("the payload did not load");
        return;
    }

    tavrisen::bench::runPacedThreaded (state, engine, noise (4 * sampleRate), sampleRate, 128, feed);
}

void liteBandFilters (benchmark::State& state)
{
    const nre::ScopedFlushDenormals noDenormals;
    auto engine = makePreparedEngine();
    if (engine == nullptr)
    {
        state.SkipWithError ("the payload did not load");
        return;
    }

    // Applied once before the loop, so every iteration filters with the same result.
    const float result[nre::TLiteDereverbEngine::numOutputs] = { 0.3f, 0.1f, -0.1f, 0.2f };
    engine->applyResult (result);

    const auto input = noise (blockSize);
    std::vector<float> buffer (input.size());

    for (auto _ : state)
    {
        std::copy (input.begin(), input.end(), buffer.begin());
        engine->filterBlock (buffer.data(), blockSize);
        benchmark::DoNotOptimize (buffer.data());
    }

    // Items are samples; the factor compares a block's CPU time with its 512 / 48000 s, about 10.7
    // ms, of audio.
    state.SetItemsProcessed (state.iterations() * blockSize);
    state.counters["rtf_filter"] = realTimeFactor (blockSize / (double) sampleRate);
}
}

// The Lite network's matrix shapes are timed with BM_MatVec.
BENCHMARK_CAPTURE (liteEngineProcess, avx512, KernelSet::avx512)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (liteEngineProcess, avx2, KernelSet::avx2)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (liteEngineProcess, sse2, KernelSet::sse2)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (liteNetworkPass, avx512, KernelSet::avx512, false)->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (liteNetworkPass, avx2, KernelSet::avx2, false)->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (liteNetworkPass, sse2, KernelSet::sse2, false)->Unit (benchmark::kMicrosecond);
// Paced and threaded runs take one iteration of wall-clock time, since they mostly sleep.
BENCHMARK_CAPTURE (liteNetworkPass, avx512Paced, KernelSet::avx512, true)->Iterations (1)->UseRealTime()->Unit (benchmark::kMillisecond);
BENCHMARK (liteBandFilters)->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (liteThreadedPaced, frames, true)->Iterations (1)->UseRealTime()->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (liteThreadedPaced, idle, false)->Iterations (1)->UseRealTime()->Unit (benchmark::kMillisecond);

namespace
{
// The audio path's input guard on its own, on a block of in-range samples.
void sanitizeInput (benchmark::State& state)
{
    const auto input = noise (256);
    std::vector<float> buffer (input);

    for (auto _ : state)
    {
        // The return value goes through DoNotOptimize and ClobberMemory makes the buffer count as
        // touched, so the call is not optimised away.
        benchmark::DoNotOptimize (nre::sanitizeSamples (buffer.data(), (int) buffer.size()));
        benchmark::ClobberMemory();
    }

    // 256 samples at 48 kHz is about 5.33 ms of audio per call.
    state.counters["rtf_guard"] = tavrisen::bench::realTimeFactor (256 / 48000.0);
}
}
BENCHMARK (sanitizeInput)->Unit (benchmark::kNanosecond);
