/*
 * Exercises the Lite dereverberation engine through LiteProbe. The usual flow is load a payload,
 * prepare at a rate and block size, then process blocks, while copyGainMask reads back the
 * per-band gain mask and a sequence count. Several tests call the inner steps directly
 * (runInference, applyResult, filterBlock, reset). Together they check pass-through before
 * preparation, the warm-up pass in prepare, and clamping of every gain. They also check filtering
 * against a double-precision biquad bank, state clearing on re-prepare, allocation-free
 * processing, and that the worker-thread path reproduces the synchronous masks one hop late.
 */
#include "NonFinite.h"
#include "LiteTestSupport.h"
#include "AllocationCounter.h"
#include "WaitUntil.h"
#include "TRPlatform.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>

using namespace tavrisen;
using tavrisen::test::LiteProbe;

namespace
{
using tavrisen::test::nan;
using tavrisen::test::inf;
// The mask holds one gain per band; applyResult takes 25 floats, a broadband value followed by
// these 24 band values.
constexpr int numLiteBands = 24;
// Hop length of the small test payloads in samples: the threaded test feeds blocks of exactly this
// size, and the filter test ramps gains over it.
constexpr int smallHop = 48;

using Mask = std::array<float, numLiteBands>;

// Copies the engine's current gain mask into a fresh array; copyGainMask's return value, the
// sequence count, is written through sequence only when the caller passes a pointer.
Mask maskOf (const nre::TRDereverbEngine& engine, int* sequence = nullptr)
{
    Mask mask {};
    const int s = engine.copyGainMask (mask.data());
    if (sequence != nullptr)
        *sequence = s;
    return mask;
}

// Zeroes the fade-in time so the first passes after prepare or reset are not scaled down, letting
// mask and output changes show at once.
LitePayload withoutFadeIn (LitePayload payload)
{
    payload.timeConstants[liteTime::fadeInMs] = 0.0f;
    return payload;
}

// Processes the buffer in place, blockSize samples at a time; the last block takes the remainder,
// so 4800 samples in blocks of 256 end with a block of 192.
void processInBlocks (nre::TRDereverbEngine& engine, std::vector<float>& samples, int blockSize)
{
    for (size_t start = 0; start < samples.size(); start += (size_t) blockSize)
        engine.process (samples.data() + start, (int) std::min<size_t> ((size_t) blockSize, samples.size() - start));
}

TEST (LiteEngine, BandCentresFollowTheErbScale)
{
    LiteProbe engine;
    EXPECT_EQ (engine.getNumMaskBands(), numLiteBands);

    const std::pair<int, float> centres[] = {
        { 0, 60.0f }, { 1, 115.29f }, { 11, 1754.66f }, { 12, 2134.38f }, { 23, 15999.997f },
    };

    // Spot checks at both ends and near the middle, each within 0.006 Hz.
    for (const auto& [band, hz] : centres)
        EXPECT_NEAR (engine.getBandCentreHz (band), hz, 0.006f) << "band " << band;

    // Out-of-range indices clamp to the nearest end band rather than failing.
    EXPECT_EQ (engine.getBandCentreHz (-5), engine.getBandCentreHz (0));
    EXPECT_EQ (engine.getBandCentreHz (100), engine.getBandCentreHz (23));

    // Centres must rise strictly, so no two bands share a frequency.
    for (int band = 1; band < numLiteBands; ++band)
        EXPECT_GT (engine.getBandCentreHz (band), engine.getBandCentreHz (band - 1));
}

TEST (LiteEngine, UnpreparedEnginesPassAudioThrough)
{
    // Both engines get the same 300 samples of seeded noise, and each must leave them untouched.
    const auto input = test::noise (300, 1);

    LiteProbe constructed;
    auto samples = input;
    constructed.process (samples.data(), (int) samples.size());
    EXPECT_EQ (samples, input);
    // Preparing without a loaded payload fails and reports no latency.
    EXPECT_FALSE (constructed.prepare (48000.0, 512));
    EXPECT_EQ (constructed.getLatencySamples(), 0);

    LiteProbe loaded;
    // A loaded but unprepared engine still passes audio through, and its mask stays at unity with
    // sequence count 0.
    ASSERT_TRUE (loaded.load (withoutFadeIn (test::smallPayload (2))));
    EXPECT_FALSE (loaded.isPrepared());
    loaded.process (samples.data(), (int) samples.size());
    EXPECT_EQ (samples, input);

    int sequence = -1;
    for (float v : maskOf (loaded, &sequence))
        EXPECT_EQ (v, 1.0f);
    EXPECT_EQ (sequence, 0);
}

TEST (LiteEngine, PrepareRunsOneSilentWarmUpPass)
{
    // With a fade-in the warm-up result is all zeros: the mask stays at 1 but is published.
    {
        LiteProbe engine;
        ASSERT_TRUE (engine.load (test::smallPayload (4)));
        ASSERT_TRUE (engine.prepare (48000.0, 512));
        int sequence = -1;
        for (float v : maskOf (engine, &sequence))
            EXPECT_EQ (v, 1.0f);
        // The sequence count reads 2 after prepare, whether or not a fade-in is set.
        EXPECT_EQ (sequence, 2);
    }

    // Without one, the warm-up pass shows in the mask, and the network state stands at
    // pass 1, as after one silent pass from reset.
    const LitePayload payload = withoutFadeIn (test::smallPayload (4));
    // warmed keeps the state that prepare leaves; manual is reset and then given one 96-sample
    // silent frame by hand, so equal results on the next frame show that the warm-up was exactly
    // one silent pass.
    LiteProbe warmed, manual;
    ASSERT_TRUE (warmed.load (payload));
    ASSERT_TRUE (manual.load (payload));
    ASSERT_TRUE (warmed.prepare (48000.0, 512));
    ASSERT_TRUE (manual.prepare (48000.0, 512));

    int sequence = -1;
    const Mask mask = maskOf (warmed, &sequence);
    EXPECT_EQ (sequence, 2);
    EXPECT_TRUE (std::any_of (mask.begin(), mask.end(), [] (float v) { return v != 1.0f; }));

    manual.reset();
    const std::vector<float> silence (96, 0.0f);
    float result[25], expected[25];
    manual.runInference (silence.data(), expected);

    const auto frame = test::noise (96, 8);
    warmed.runInference (frame.data(), result);
    manual.runInference (frame.data(), expected);
    for (int i = 0; i < 25; ++i)
        EXPECT_EQ (result[i], expected[i]) << i;
}

TEST (LiteEngine, AmountZeroPassesAudioThroughExactly)
{
    // Run once on the calling thread and once with the worker, each over 48000 samples in blocks
    // of 100, which do not line up with the prepared block size of 128.
    for (const bool threaded : { false, true })
    {
        LiteProbe engine;
        engine.useWorkerThread = threaded;
        engine.amount = 0.0f;
        ASSERT_TRUE (engine.load (withoutFadeIn (test::smallPayload (5))));
        ASSERT_TRUE (engine.prepare (48000.0, 128));

        const auto input = test::noise (48000, 6);
        auto samples = input;
        processInBlocks (engine, samples, 100);

        // With amount 0 the output must equal the input bit for bit, not merely closely.
        EXPECT_EQ (samples, input) << (threaded ? "threaded" : "synchronous");
        for (float v : maskOf (engine))
            EXPECT_EQ (v, 1.0f);
    }
}

// One row of the clamp table: the amount to set, the value for result[0], one value copied into
// all 24 band results, and the mask value every band must then hold.
struct ClampCase
{
    const char* name;
    float amount;
    float broadband;   // result[0]
    float bands;       // result[1..24]
    float expectedMask;
};

TEST (LiteEngine, ApplyResultClampsEveryGain)
{
    const float ceiling = 1.0f - std::pow (10.0f, -0.75f);

    // Finite rows fit mask = 1 - amount * (broadband + band), clamped to [0.05, 1.5]. Worked rows:
    // "in range" gives 1 - 0.3 - 0.1 = 0.6, "halved by amount" gives 1 - 0.5 * 0.8 = 0.6, and
    // "amount 1.2 with all 1.0" gives 1 - 2.4, clamped up to 0.05. NaN everywhere or a NaN amount
    // yields 0.05, while negative infinity yields 1.5, as do very low bands even when broadband is
    // NaN.
    const ClampCase cases[] = {
        { "amount 1.2 with all 1.0", 1.2f, 1.0f, 1.0f, 0.05f },
        { "broadband -1, bands high", 1.0f, -1.0f, 10.0f, 0.05f },
        { "broadband -1, bands low", 1.0f, -1.0f, -10.0f, 1.5f },
        { "in range", 1.0f, 0.3f, 0.1f, 0.6f },
        { "halved by amount", 0.5f, 0.6f, 0.2f, 0.6f },
        { "amount 0", 0.0f, 0.7f, -0.3f, 1.0f },
        { "NaN result", 1.0f, nan, nan, 0.05f },
        { "NaN amount", nan, 0.2f, 0.1f, 0.05f },
        { "infinite result", 1.0f, inf, inf, 0.05f },
        { "negative infinite result", 1.0f, -inf, -inf, 1.5f },
        { "broadband NaN, bands low", 1.0f, nan, -10.0f, 1.5f },
    };

    LiteProbe engine;
    ASSERT_TRUE (engine.load (test::smallPayload (6)));
    ASSERT_TRUE (engine.prepare (48000.0, 512));

    for (const auto& c : cases)
    {
        engine.amount = c.amount;
        float result[25];
        result[0] = c.broadband;
        std::fill (result + 1, result + 25, c.bands);
        engine.applyResult (result);

        for (float v : maskOf (engine))
            EXPECT_NEAR (v, c.expectedMask, 2.0e-6f) << c.name;
    }

    // Random results, with NaNs and infinities among them, never leave the bounds.
    std::mt19937 generator (12);
    std::uniform_real_distribution<float> value (-3.0f, 3.0f);
    std::uniform_real_distribution<float> amount (0.0f, 1.2f);
    const float specials[] = { nan, inf, -inf, 1.0e30f, -1.0e30f };

    // 2000 rounds use random amounts up to 1.2 and results in [-3, 3], with about one value in
    // eight replaced by NaN, an infinity or ±1e30; every gain must stay within the clamp bounds,
    // up to rounding.
    for (int round = 0; round < 2000; ++round)
    {
        engine.amount = amount (generator);
        float result[25];
        for (auto& r : result)
            r = (generator() % 8 == 0) ? specials[generator() % 5] : value (generator);
        engine.applyResult (result);

        for (float v : maskOf (engine))
        {
            ASSERT_GE (v, 0.05f - 2.0e-6f) << round;
            ASSERT_LE (v, 1.5f + 2.0e-6f) << round;
        }
    }
}

TEST (LiteEngine, NoNaNReachesTheFilters)
{
    // A NaN in a convolution block is accepted by the loader and makes every result NaN.
    LitePayload payload = withoutFadeIn (test::smallPayload (7));
    payload.weights.blocks[5].normBias[0] = nan;

    LiteProbe engine;
    ASSERT_TRUE (engine.load (payload));
    ASSERT_TRUE (engine.prepare (48000.0, 512));

    // Output samples must stay finite, and every gain must end at the 0.05 floor that a NaN result
    // maps to.
    auto samples = test::noise (4800, 3);
    processInBlocks (engine, samples, 256);

    for (float s : samples)
        ASSERT_TRUE (std::isfinite (s));
    for (float v : maskOf (engine))
        EXPECT_NEAR (v, 0.05f, 1.0e-6f);
}

TEST (LiteEngine, FiltersMatchAReferenceFilterBank)
{
    // Neutral weights: the warm-up leaves every gain at 0, so the ramp below starts there.
    LitePayload payload;
    payload.timeConstants = test::smallTimeConstants();
    payload.setRates ({ 48000 });
    // A payload with only time constants and one 48 kHz configuration still loads; its filter
    // coefficients are read back for the reference below.
    const auto& coefficients = payload.configurations[0].filters;

    LiteProbe engine;
    ASSERT_TRUE (engine.load (payload));
    ASSERT_TRUE (engine.prepare (48000.0, 512));

    float result[25];
    // Broadband 0.2, and band values cycling through -0.1, -0.07, ..., 0.08 as i % 7 runs from 0
    // to 6.
    for (int i = 0; i < 25; ++i)
        result[i] = i == 0 ? 0.2f : 0.03f * (float) (i % 7) - 0.1f;
    engine.applyResult (result);

    const auto input = test::noise (4 * smallHop, 13);
    auto samples = input;
    // Splitting the buffer after 10 samples checks that filter state and the gain ramp carry
    // across calls.
    engine.filterBlock (samples.data(), 10);
    engine.filterBlock (samples.data() + 10, (int) samples.size() - 10);

    // Gains move by one step before each of the first hop's samples, then hold.
    double state[numLiteBands][2] = {};
    for (size_t n = 0; n < input.size(); ++n)
    {
        const double x = input[n];
        // progress is (n + 1) / 48: 1/48 at the first sample, reaching 1 at sample 47 and holding
        // there.
        const double progress = std::min (1.0, (double) (n + 1) / smallHop);
        double acc = x * result[0] * progress;

        for (int k = 0; k < numLiteBands; ++k)
        {
            const float* c = coefficients.data() + 5 * k;
            const double y = c[0] * x + state[k][0];
            state[k][0] = c[1] * x - c[3] * y + state[k][1];
            state[k][1] = c[2] * x - c[4] * y;
            acc += y * result[1 + k] * progress;
        }

        EXPECT_NEAR (samples[n], x - acc, 2.0e-6) << "sample " << n;
    }
}

TEST (LiteEngine, PrepareClearsAllRunningState)
{
    const LitePayload payload = withoutFadeIn (test::smallPayload (8));
    LiteProbe engine;
    ASSERT_TRUE (engine.load (payload));

    const auto input = test::noise (2000, 14);
    ASSERT_TRUE (engine.prepare (48000.0, 512));
    auto first = input;
    processInBlocks (engine, first, 64);

    // A louder, differently seeded stream leaves filters, network and mask in some other state,
    // which the second prepare must wipe.
    auto other = test::noise (5000, 15, 0.8f);
    processInBlocks (engine, other, 128);

    ASSERT_TRUE (engine.prepare (48000.0, 512));
    auto second = input;
    processInBlocks (engine, second, 64);

    EXPECT_EQ (first, second);
    // Rules out a pass where the engine changed nothing at all.
    EXPECT_NE (first, input);
}

TEST (LiteEngine, ProcessAllocatesNothing)
{
    for (const bool threaded : { false, true })
    {
        LiteProbe engine;
        engine.useWorkerThread = threaded;
        ASSERT_TRUE (engine.load (withoutFadeIn (test::smallPayload (9))));
        ASSERT_TRUE (engine.prepare (48000.0, 512));

        auto samples = test::noise (9600, 16);
        const test::ScopedAllocationCounter allocations;
        // Blocks of 37 samples straddle hop boundaries, so hops complete mid-block; five rounds
        // over 9600 samples cover many hops.
        for (int round = 0; round < 5; ++round)
            processInBlocks (engine, samples, 37);

        float mask[numLiteBands];
        engine.copyGainMask (mask);
        // The count is checked only where the counter can track allocations; elsewhere the loop
        // still runs.
        if (test::ScopedAllocationCounter::isAvailable())
            EXPECT_EQ (allocations.count(), 0u) << (threaded ? "threaded" : "synchronous");
    }
}

/** Counts finished network passes, so a test can wait for the worker. */
class CountingProbe : public LiteProbe
{
public:
    // Incremented after each finished pass, including passes on the worker thread, hence atomic.
    std::atomic<int> passes { 0 };

    // Stops the worker before this derived part is destroyed, so the worker never calls the
    // override or touches passes during destruction.
    ~CountingProbe() override  { stopWorker(); }

    void runInference (const float* frame, float* result) override
    {
        LiteProbe::runInference (frame, result);
        passes.fetch_add (1);
    }

    // Exposes whether a finished result is waiting for hand-over, so the test can wait for it.
    bool resultWaiting() const noexcept  { return isResultWaiting(); }
};

TEST (LiteEngine, ThreadedMasksMatchSynchronousOnesWhenTheWorkerKeepsUp)
{
    // Both threads flush denormals, so that both paths compute bit for bit alike.
    const nre::ScopedFlushDenormals noDenormals;
    const LitePayload payload = withoutFadeIn (test::smallPayload (10));
    constexpr int numHops = 24;
    const auto input = test::noise ((size_t) (numHops + 1) * smallHop, 17);

    CountingProbe synchronous, threaded;
    threaded.useWorkerThread = true;
    for (auto* engine : { &synchronous, &threaded })
    {
        ASSERT_TRUE (engine->load (payload));
        ASSERT_TRUE (engine->prepare (48000.0, smallHop));
    }
    ASSERT_TRUE (threaded.isWorkerRunning());

    std::vector<Mask> expected;
    std::vector<int> expectedSequences;
    // Records the synchronous mask and sequence after each hop as the expectations.
    for (int hop = 0; hop < numHops; ++hop)
    {
        auto block = std::vector<float> (input.begin() + hop * smallHop, input.begin() + (hop + 1) * smallHop);
        synchronous.process (block.data(), smallHop);
        int sequence = 0;
        expected.push_back (maskOf (synchronous, &sequence));
        expectedSequences.push_back (sequence);
    }

    // Each block ends on a hop; the threaded path applies a frame's result one hop later.
    for (int hop = 0; hop <= numHops; ++hop)
    {
        auto block = std::vector<float> (input.begin() + hop * smallHop, input.begin() + (hop + 1) * smallHop);
        threaded.process (block.data(), smallHop);

        // After hop h, the threaded mask must equal the synchronous one after hop h - 1; hop 0 has
        // no earlier result to compare.
        if (hop > 0)
        {
            EXPECT_FALSE (threaded.lagging) << "hop " << hop;
            int sequence = 0;
            EXPECT_EQ (maskOf (threaded, &sequence), expected[(size_t) hop - 1]) << "hop " << hop;
            EXPECT_EQ (sequence, expectedSequences[(size_t) hop - 1]);
        }

        // passes counts the warm-up pass from prepare plus one per hop, so it must reach 2 after
        // hop 0; the exact check below rules out extra passes.
        ASSERT_TRUE (tavrisen::test::waitUntil ([&] { return threaded.passes.load() >= hop + 2; }, std::chrono::seconds (5)));
        ASSERT_EQ (threaded.passes.load(), hop + 2);
        // The hand-over follows the pass.
        ASSERT_TRUE (tavrisen::test::waitUntil ([&] { return threaded.resultWaiting(); }));
    }

    EXPECT_EQ (threaded.overrunCount.load(), 0u);
}
}
