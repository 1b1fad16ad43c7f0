/*
 * Benchmarks the full dereverb engine and the numeric kernels it is built from, each on one kernel
 * set through BenchKernelSet, so a CPU without that set records a skip. The whole-engine runs push
 * one second of 48 kHz noise through process in blocks. The network-pass and filter-bank runs
 * reach the engine's private steps through TestAccess. The paced and threaded variants hand their
 * timing to runPacedPasses and runPacedThreaded, with one real-time iteration each. The remaining
 * runs time matVec, gruStep, convolve3 and residualBlock on the shapes the network uses and report
 * items processed.
 */
#include "BenchSupport.h"
#include "TFullDereverbEngine.h"
#include "TRNetworkMath.h"
#include "TRPlatform.h"
#include "FullPayloadWriter.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <utility>
#include <vector>

/** The benchmark times the network pass and the filter bank apart. */
struct nre::TFullDereverbEngine::TestAccess
{
    // Each forwarder calls one engine step directly, so inference, result application and
    // filtering can be timed apart, outside process.
    static void runInference (TFullDereverbEngine& e, const float* frame, float* result)  { e.runInference (frame, result); }
    static void applyResult (TFullDereverbEngine& e, const float* result)                 { e.applyResult (result); }
    static void filterBlock (TFullDereverbEngine& e, float* samples, int n)               { e.filterBlock (samples, n); }
};

namespace
{

using Access = nre::TFullDereverbEngine::TestAccess;
using nre::KernelSet;
using tavrisen::bench::BenchKernelSet;
using tavrisen::bench::realTimeFactor;

constexpr double sampleRate = 48000.0;
constexpr int hopSize = 384;
constexpr int frameSize = 1536;

// Seeded noise: the same seed gives the same samples on every run, so runs stay comparable, and
// the ±0.3 range keeps samples well inside full scale.
std::vector<float> noise (size_t count, uint32_t seed)
{
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> dist (-0.3f, 0.3f);
    std::vector<float> v (count);
    for (auto& x : v)
        x = dist (random);
    return v;
}

/** An engine at 48 kHz with frames of 1536 and hops of 384. */
std::unique_ptr<nre::TFullDereverbEngine> makeEngine()
{
    // A default payload with one rate configuration at 48000 Hz; BM_FullThreadedPaced builds its
    // own engine prepared at 128 instead of 256.
    const auto bytes = tavrisen::writeFullPayload (tavrisen::makeDefaultFullPayload (1, { 48000 }));
    auto engine = std::make_unique<nre::TFullDereverbEngine>();
    engine->loadModel (bytes.data(), bytes.size());
    engine->prepare (sampleRate, 256);
    return engine;
}

void BM_FullEngineProcess (benchmark::State& state, KernelSet set)
{
    // BenchKernelSet switches kernels for the benchmark's scope; on a CPU without the set the run
    // is already marked skipped and returns before doing any work.
    const BenchKernelSet kernels (state, set);
    if (! kernels.isActive())
        return;

    const nre::ScopedFlushDenormals noDenormals;
    auto engine = makeEngine();
    const int blockSize = (int) state.range (0);
    // One second of audio at 48 kHz, which matches realTimeFactor (1.0) below.
    const auto input = noise ((size_t) sampleRate, 1);
    auto audio = input;

    for (auto _ : state)
    {
        // 48000 is not a multiple of 256, so there are 187 full blocks and a last one of 128,
        // which min caps to what remains.
        for (size_t start = 0; start < audio.size(); start += (size_t) blockSize)
            engine->process (audio.data() + start, (int) std::min<size_t> ((size_t) blockSize, audio.size() - start));
        benchmark::DoNotOptimize (audio.data());
        std::copy (input.begin(), input.end(), audio.begin());   // keep the level from drifting
    }

    state.counters["rtf"] = realTimeFactor (1.0);
}
BENCHMARK_CAPTURE (BM_FullEngineProcess, avx512, KernelSet::avx512)->Arg (256)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (BM_FullEngineProcess, avx2, KernelSet::avx2)->Arg (256)->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (BM_FullEngineProcess, sse2, KernelSet::sse2)->Arg (256)->Unit (benchmark::kMillisecond);

/** Passes back to back, or with paced true one hop apart in real time (see runPacedPasses). */
void BM_FullNetworkPass (benchmark::State& state, KernelSet set, bool paced)
{
    const BenchKernelSet kernels (state, set);
    if (! kernels.isActive())
        return;

    const nre::ScopedFlushDenormals noDenormals;
    auto engine = makeEngine();
    // Long enough for 64 hop offsets plus one frame: the frame at the largest offset, 63 × 384 =
    // 24192, ends at 25728, inside the 26112 samples.
    const auto frames = noise ((size_t) (frameSize + 64 * hopSize), 2);
    float result[128];
    size_t offset = 0;

    const auto pass = [&]
    {
        Access::runInference (*engine, frames.data() + offset, result);
        Access::applyResult (*engine, result);
        // The offset steps one hop and wraps after 64 hops (24192 + 384 = 24576 becomes 0), so
        // successive passes see different frames without reading past the buffer.
        offset = (offset + hopSize) % (size_t) (64 * hopSize);
    };

    if (paced)
    {
        // 500 passes spaced one hop (384 / 48000 = 8 ms) apart, about 4 s of real time for the
        // single iteration.
        tavrisen::bench::runPacedPasses (state, [&] (int) { pass(); }, hopSize / sampleRate, 500);
        return;
    }

    for (auto _ : state)
        pass();

    // Each iteration is one pass covering one hop of audio, so the factor is the CPU per pass
    // divided by 8 ms.
    state.counters["rtf_network"] = realTimeFactor (hopSize / sampleRate);
}
BENCHMARK_CAPTURE (BM_FullNetworkPass, avx512, KernelSet::avx512, false)->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (BM_FullNetworkPass, avx2, KernelSet::avx2, false)->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (BM_FullNetworkPass, sse2, KernelSet::sse2, false)->Unit (benchmark::kMicrosecond);
// Paced runs use one iteration and wall-clock time, since they mostly sleep.
BENCHMARK_CAPTURE (BM_FullNetworkPass, avx512Paced, KernelSet::avx512, true)->Iterations (1)->UseRealTime()->Unit (benchmark::kMillisecond);

/** The threaded path in real time, blocks of 128 as a device hands them over; with
    false, a worker that gets no blocks. Runs on the best kernel set the CPU has. */
void BM_FullThreadedPaced (benchmark::State& state, bool feed)
{
    const auto bytes = tavrisen::writeFullPayload (tavrisen::makeDefaultFullPayload (1, { 48000 }));
    tavrisen::bench::InferenceTimed<nre::TFullDereverbEngine> engine;
    engine.useWorkerThread = true;
    engine.loadModel (bytes.data(), bytes.size());
    // Prepared at 128, the block size runPacedThreaded hands over; useWorkerThread is set before
    // loading and preparing.
    engine.prepare (sampleRate, 128);
    // Four seconds of noise, fed at 128 samples per block, is 1500 blocks of about 2.67 ms each.
    tavrisen::bench::runPacedThreaded (state, engine, noise ((size_t) (4 * sampleRate), 1), sampleRate, 128, feed);
}
BENCHMARK_CAPTURE (BM_FullThreadedPaced, frames, true)->Iterations (1)->UseRealTime()->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (BM_FullThreadedPaced, idle, false)->Iterations (1)->UseRealTime()->Unit (benchmark::kMillisecond);

void BM_FullFilterBank (benchmark::State& state)
{
    const nre::ScopedFlushDenormals noDenormals;
    auto engine = makeEngine();
    const auto input = noise (hopSize, 3);
    auto audio = input;
    std::vector<float> result (128);
    for (size_t k = 0; k < result.size(); ++k)
        result[k] = -3.0f * (float) (k % 7);

    for (auto _ : state)
    {
        // A fresh result per hop, so every hop runs its coefficient ramps as in use.
        Access::applyResult (*engine, result.data());
        // The input is restored each hop, so the filters always see the same signal instead of
        // their own output fed back.
        std::copy (input.begin(), input.end(), audio.begin());
        Access::filterBlock (*engine, audio.data(), hopSize);
        benchmark::DoNotOptimize (audio.data());
    }

    state.counters["rtf_filter"] = realTimeFactor (hopSize / sampleRate);
}
BENCHMARK (BM_FullFilterBank)->Unit (benchmark::kMicrosecond);

//==============================================================================
void BM_MatVec (benchmark::State& state, KernelSet set)
{
    const BenchKernelSet kernels (state, set);
    if (! kernels.isActive())
        return;

    const int rows = (int) state.range (0), cols = (int) state.range (1);
    // A rows × cols matrix and a cols-long input; SetItemsProcessed counts one item per matrix
    // entry, so the rate reads as entries per second.
    const auto m = noise ((size_t) (rows * cols), 4);
    const auto x = noise ((size_t) cols, 5);
    std::vector<float> y ((size_t) rows);

    for (auto _ : state)
    {
        nre::matVec (m.data(), rows, cols, x.data(), y.data());
        benchmark::DoNotOptimize (y.data());
    }

    state.SetItemsProcessed (state.iterations() * rows * cols);
}
// The Full network's shapes, then the Lite network's.
void matVecShapes (benchmark::internal::Benchmark* b)
{
    // Each pair is rows, cols and becomes one instance; {576, 192} is a GRU with 192 hidden units,
    // whose three gates stack 3 × 192 rows as readGru sizes them.
    const std::pair<int, int> shapes[] = { { 192, 768 }, { 576, 192 }, { 128, 128 },
                                           { 512, 256 }, { 256, 128 }, { 128, 384 }, { 64, 321 } };
    for (const auto& [rows, cols] : shapes)
        b->Args ({ rows, cols });
}
BENCHMARK_CAPTURE (BM_MatVec, avx512, KernelSet::avx512)->Apply (matVecShapes);
BENCHMARK_CAPTURE (BM_MatVec, avx2, KernelSet::avx2)->Apply (matVecShapes);
BENCHMARK_CAPTURE (BM_MatVec, sse2, KernelSet::sse2)->Apply (matVecShapes);

void BM_GruStep (benchmark::State& state, KernelSet set)
{
    const BenchKernelSet kernels (state, set);
    if (! kernels.isActive())
        return;

    nre::GruLayer layer;
    // Input and hidden size 192, so both weight matrices hold 576 gate rows by 192 columns and
    // both biases hold 576 values.
    layer.inputSize = layer.hiddenSize = 192;
    layer.wIh = noise (576 * 192, 6);
    layer.wHh = noise (576 * 192, 7);
    layer.bIh = noise (576, 8);
    layer.bHh = noise (576, 9);
    layer.hidden.assign (192, 0.0f);
    const auto x = noise (192, 10);
    float out[192];

    for (auto _ : state)
    {
        nre::gruStep (layer, x.data(), out);
        benchmark::DoNotOptimize (out);
    }
}
BENCHMARK_CAPTURE (BM_GruStep, avx512, KernelSet::avx512);
BENCHMARK_CAPTURE (BM_GruStep, avx2, KernelSet::avx2);
BENCHMARK_CAPTURE (BM_GruStep, sse2, KernelSet::sse2);

void BM_Convolve3 (benchmark::State& state, KernelSet set)
{
    const BenchKernelSet kernels (state, set);
    if (! kernels.isActive())
        return;

    namespace fm = nre::fullmodel;
    // The range argument indexes the encoder layer; DenseRange (0, 6) registers layers 0 to 6.
    const int j = (int) state.range (0);
    const int inCh = fm::encoderInChannels[j], outCh = fm::encoderOutChannels[j];
    const auto in = noise ((size_t) (inCh * fm::encoderInLength[j]), 11);
    const auto weights = noise ((size_t) (outCh * inCh * 3), 12);
    // Weights are packed once outside the loop, as parsePayload does, so only the convolution
    // itself is timed.
    std::vector<float> packed ((size_t) nre::packedConvWeightsSize (outCh, inCh));
    nre::packConvWeights (weights.data(), outCh, inCh, packed.data());
    std::vector<float> staging ((size_t) nre::convolveStagingSize (inCh, fm::encoderOutLength[j], fm::encoderStride[j]));
    std::vector<float> out ((size_t) (outCh * fm::encoderOutLength[j]));

    for (auto _ : state)
    {
        nre::convolve3 (in.data(), inCh, fm::encoderInLength[j], packed.data(), outCh, fm::encoderStride[j],
                        out.data(), fm::encoderOutLength[j], staging.data());
        benchmark::DoNotOptimize (out.data());
    }

    // Counts outCh × inCh × 3 kernel taps per output position.
    state.SetItemsProcessed (state.iterations() * outCh * inCh * 3 * fm::encoderOutLength[j]);
}
BENCHMARK_CAPTURE (BM_Convolve3, avx512, KernelSet::avx512)->DenseRange (0, 6);
BENCHMARK_CAPTURE (BM_Convolve3, avx2, KernelSet::avx2)->DenseRange (0, 6);
BENCHMARK_CAPTURE (BM_Convolve3, sse2, KernelSet::sse2)->DenseRange (0, 6);

void BM_ResidualBlock (benchmark::State& state, KernelSet set)
{
    const BenchKernelSet kernels (state, set);
    if (! kernels.isActive())
        return;

    // Stage 0: 32 channels of 511 positions.
    const int channels = 32, length = 511;
    auto x = noise ((size_t) (channels * length), 13);
    auto past = noise (x.size(), 14);
    const auto taps = noise ((size_t) (3 * channels), 15);
    const nre::ChannelActivation activation { noise (32, 16), noise (32, 17), noise (32, 18), noise (32, 19), false };
    std::vector<float> rowScratch ((size_t) length);

    for (auto _ : state)
    {
        // The same taps serve as both the current and the delayed taps, 3 × 32 values each.
        nre::residualBlock (x.data(), past.data(), channels, length, taps.data(), taps.data(), activation, rowScratch.data());
        benchmark::DoNotOptimize (x.data());
    }

    state.SetItemsProcessed (state.iterations() * channels * length);
}
BENCHMARK_CAPTURE (BM_ResidualBlock, avx512, KernelSet::avx512);
BENCHMARK_CAPTURE (BM_ResidualBlock, avx2, KernelSet::avx2);
BENCHMARK_CAPTURE (BM_ResidualBlock, sse2, KernelSet::sse2);

} // namespace
