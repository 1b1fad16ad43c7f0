#include "LitePayloadWriter.h"
#include "TLiteDereverbEngine.h"
#include "TRLiteNetwork.h"
#include "TRPlatform.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

namespace
{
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
    payload.weights = tavrisen::LiteNetworkWeights::random (7);
    const auto bytes = payload.write();

    auto engine = std::make_unique<BenchLiteEngine>();
    if (! engine->loadModel (bytes.data(), bytes.size()) || ! engine->prepare (sampleRate, blockSize))
        return nullptr;

    return engine;
}

std::vector<float> noise (size_t numSamples)
{
    std::mt19937 generator (1);
    std::normal_distribution<float> gaussian (0.0f, 0.1f);
    std::vector<float> samples (numSamples);
    for (auto& s : samples)
        s = gaussian (generator);
    return samples;
}

/** One second of audio per iteration, synchronous; rtf is CPU seconds per second of audio. */
void liteEngineProcess (benchmark::State& state)
{
    const nre::ScopedFlushDenormals noDenormals;
    auto engine = makePreparedEngine();
    if (engine == nullptr)
    {
        state.SkipWithError ("the payload did not load");
        return;
    }

    const auto input = noise (sampleRate);
    std::vector<float> buffer (input.size());

    for (auto _ : state)
    {
        std::copy (input.begin(), input.end(), buffer.begin());

        for (size_t start = 0; start < buffer.size(); start += blockSize)
            engine->process (buffer.data() + start, (int) std::min<size_t> (blockSize, buffer.size() - start));

        benchmark::DoNotOptimize (buffer.data());
    }

    state.counters["frameSize"] = engine->getFrameSize();
    state.counters["hopSize"] = engine->getHopSize();
    state.counters["rtf"] = benchmark::Counter ((double) state.iterations(),
                                                benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void liteNetworkPass (benchmark::State& state)
{
    const nre::ScopedFlushDenormals noDenormals;
    auto engine = makePreparedEngine();
    if (engine == nullptr)
    {
        state.SkipWithError ("the payload did not load");
        return;
    }

    const auto frame = noise ((size_t) engine->getFrameSize());
    float result[nre::TLiteDereverbEngine::numOutputs];

    for (auto _ : state)
    {
        engine->runInference (frame.data(), result);
        benchmark::DoNotOptimize (result);
    }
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

    state.SetItemsProcessed (state.iterations() * blockSize);
}

void liteMatVec (benchmark::State& state)
{
    const int rows = (int) state.range (0);
    const int cols = (int) state.range (1);
    std::vector<float> matrix ((size_t) rows * (size_t) cols, 0.01f), x ((size_t) cols, 0.5f), y ((size_t) rows);

    for (auto _ : state)
    {
        nre::lite::matVec (matrix.data(), rows, cols, x.data(), y.data());
        benchmark::DoNotOptimize (y.data());
    }

    state.SetItemsProcessed (state.iterations() * rows * cols);
}
}

BENCHMARK (liteEngineProcess)->Unit (benchmark::kMillisecond);
BENCHMARK (liteNetworkPass)->Unit (benchmark::kMicrosecond);
BENCHMARK (liteBandFilters)->Unit (benchmark::kMicrosecond);
BENCHMARK (liteMatVec)->Args ({ 512, 256 })->Args ({ 256, 128 })->Args ({ 128, 384 })->Args ({ 64, 321 });
