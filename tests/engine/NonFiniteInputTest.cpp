/*
 * Feeds NaN, infinities and float maximum into both the Lite and Full engines, both synchronously
 * and with a worker thread. sanitizeSamples replaces non-finite samples with zero and limits
 * magnitude to maxInputMagnitude, returning false when it changed anything. Synchronous runs must
 * exactly match a second engine fed the replacement value. Threaded runs must stay finite and
 * still carry signal. Other tests corrupt GRU or filter state through fulltest::Access and check
 * that the engine recovers.
 */
#include "NonFinite.h"
#include "FullTestSupport.h"
#include "LiteTestSupport.h"
#include "WaitUntil.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>

namespace
{

using fulltest::Access;
using tavrisen::test::nan;
using tavrisen::test::inf;
constexpr float largest = std::numeric_limits<float>::max();

// Returns null if the Lite engine fails to load or prepare. The Full engine's pointer is released
// into a unique_ptr of the base type.
std::unique_ptr<nre::TRDereverbEngine> makeEngine (bool full, bool useWorker)
{
    if (full)
    {
        auto engine = fulltest::preparedEngine (fulltest::defaultPayload(), useWorker);
        return std::unique_ptr<nre::TRDereverbEngine> (engine.release());
    }

    auto engine = std::make_unique<tavrisen::test::LiteProbe>();
    engine->useWorkerThread = useWorker;
    if (! engine->load (tavrisen::test::smallPayload (7)) || ! engine->prepare (48000.0, 512))
        return nullptr;
    return engine;
}

void processInBlocks (nre::TRDereverbEngine& engine, float* samples, size_t numSamples, int blockSize)
{
    // The last block may be shorter: 24000 samples in blocks of 256 give 93 full blocks and one of
    // 192.
    for (size_t start = 0; start < numSamples; start += (size_t) blockSize)
        engine.process (samples + start, (int) std::min<size_t> ((size_t) blockSize, numSamples - start));
}

bool allFinite (const std::vector<float>& samples)
{
    return std::all_of (samples.begin(), samples.end(), [] (float x) { return std::isfinite (x); });
}

double rms (const float* samples, size_t numSamples)
{
    double sum = 0.0;
    for (size_t i = 0; i < numSamples; ++i)
        sum += (double) samples[i] * samples[i];
    // numSamples must be nonzero, or this divides zero by zero.
    return std::sqrt (sum / (double) numSamples);
}

struct BadSample
{
    const char* name;
    float value;
    // treatedAs is the value sanitizeSamples leaves in place of value.
    float treatedAs;
};

const BadSample badSamples[] = {
    { "NaN", nan, 0.0f },
    { "+Inf", inf, 0.0f },
    { "-Inf", -inf, 0.0f },
    { "float maximum", largest, nre::maxInputMagnitude },
    { "minus float maximum", -largest, -nre::maxInputMagnitude },
};

//==============================================================================
TEST (NonFiniteInput, SanitisingLeavesInRangeBlocksAloneAndMendsTheRest)
{
    std::vector<float> block { 0.5f, -1.0f, 3.0f, nre::maxInputMagnitude, -nre::maxInputMagnitude };
    const auto original = block;
    EXPECT_TRUE (nre::sanitizeSamples (block.data(), (int) block.size()));
    EXPECT_EQ (block, original);

    block = { 0.5f, nan, inf, -inf, 2.0e5f, -largest, -0.25f };
    EXPECT_FALSE (nre::sanitizeSamples (block.data(), (int) block.size()));
    EXPECT_EQ (block, (std::vector<float> { 0.5f, 0.0f, 0.0f, 0.0f, nre::maxInputMagnitude, -nre::maxInputMagnitude, -0.25f }));
}

// Synchronously the engine is deterministic: a bad sample must give exactly the output
// of the same input with the sample replaced by what it is treated as.
TEST (NonFiniteInput, BadSampleActsAsItsSafeValueInBothEngines)
{
    for (const bool full : { false, true })
    {
        for (const auto& bad : badSamples)
        {
            SCOPED_TRACE (std::string (full ? "Full, " : "Lite, ") + bad.name);
            // Two fresh engines start from the same state, so any difference comes from sample
            // 1000 alone.
            auto engine = makeEngine (full, false);
            auto reference = makeEngine (full, false);
            ASSERT_NE (engine, nullptr);
            ASSERT_NE (reference, nullptr);

            auto samples = fulltest::noise (24000, 5);
            auto expected = samples;
            samples[1000] = bad.value;
            expected[1000] = bad.treatedAs;

            processInBlocks (*engine, samples.data(), samples.size(), 256);
            processInBlocks (*reference, expected.data(), expected.size(), 256);

            ASSERT_TRUE (allFinite (expected));
            EXPECT_EQ (samples, expected);
        }
    }
}

TEST (NonFiniteInput, ThreadedEnginesStayFiniteAndRecover)
{
    for (const bool full : { false, true })
    {
        for (const auto& bad : badSamples)
        {
            SCOPED_TRACE (std::string (full ? "Full, " : "Lite, ") + bad.name);
            auto engine = makeEngine (full, true);
            ASSERT_NE (engine, nullptr);
            ASSERT_TRUE (engine->isWorkerRunning());

            auto samples = fulltest::noise (48000, 6);
            // Bad samples land at 2000, 9000 and so on up to 44000, which makes seven of them, the
            // last inside the window checked below.
            for (size_t i = 2000; i < samples.size(); i += 7000)
                samples[i] = bad.value;

            processInBlocks (*engine, samples.data(), samples.size(), 128);

            ASSERT_TRUE (allFinite (samples));
            // The last 8000 samples must still carry signal, not silence.
            EXPECT_GT (rms (samples.data() + 40000, 8000), 0.01);

            float mask[nre::TRDereverbEngine::maxMaskBands];
            engine->copyGainMask (mask);
            for (int b = 0; b < engine->getNumMaskBands(); ++b)
                EXPECT_TRUE (std::isfinite (mask[b]));
        }
    }
}

TEST (NonFiniteInput, NetworkStateThatGoesNonFiniteStartsAfresh)
{
    auto engine = fulltest::preparedEngine();
    ASSERT_NE (engine, nullptr);

    auto samples = fulltest::noise (9600, 8);
    processInBlocks (*engine, samples.data(), 4800, 384);
    // 4800 samples in blocks of 384 make twelve full blocks and one of 192.
    ASSERT_GT (Access::frameIndex (*engine), 10u);

    // A single NaN goes into unit 17 of layer 1's hidden state.
    Access::setGruHidden (*engine, 1, 17, nan);
    processInBlocks (*engine, samples.data() + 4800, 384, 384);

    // The next pass found the state non-finite and started the network afresh.
    EXPECT_EQ (Access::frameIndex (*engine), 0u);
    for (int layer = 0; layer < 2; ++layer)
        for (float h : Access::gruHidden (*engine, layer))
            ASSERT_TRUE (std::isfinite (h)) << "layer " << layer;
    for (float h : Access::decoderHidden (*engine))
        ASSERT_TRUE (std::isfinite (h));

    // Processing resumes at 5184 = 4800 + 384, right after the block that reset the network.
    processInBlocks (*engine, samples.data() + 5184, 9600 - 5184, 384);
    EXPECT_TRUE (allFinite (samples));
    EXPECT_GT (Access::frameIndex (*engine), 5u);
}

TEST (NonFiniteInput, FilterStateThatGoesNonFiniteCostsOneBlockOfSilence)
{
    auto engine = fulltest::preparedEngine();
    ASSERT_NE (engine, nullptr);

    auto warmUp = fulltest::noise (4800, 9);
    processInBlocks (*engine, warmUp.data(), warmUp.size(), 256);

    auto bells = Access::bells (*engine);
    // One infinity in the filter state is enough to silence the next whole block.
    bells.ic1[64] = inf;
    Access::setBells (*engine, bells);

    auto block = fulltest::noise (256, 10);
    engine->process (block.data(), 256);
    EXPECT_EQ (block, std::vector<float> (256, 0.0f));

    for (float v : Access::bells (*engine).ic1)
        ASSERT_TRUE (std::isfinite (v));

    auto after = fulltest::noise (9600, 11);
    processInBlocks (*engine, after.data(), after.size(), 256);
    EXPECT_TRUE (allFinite (after));
    EXPECT_GT (rms (after.data() + 4800, 4800), 0.01);
}

TEST (NonFiniteInput, UnstableLiteFiltersNeverReachTheOutput)
{
    // A band filter with a pole outside the unit circle grows without bound.
    auto payload = tavrisen::test::smallPayload (7);
    // Every rate's configuration gets the unstable coefficient, so whichever rate prepare picks is
    // affected.
    for (auto& rate : payload.configurations)
        rate.filters[4 * 5 + 4] = 2.0f;   // band 4's a2

    tavrisen::test::LiteProbe engine;
    ASSERT_TRUE (engine.load (payload));
    ASSERT_TRUE (engine.prepare (48000.0, 512));

    auto samples = fulltest::noise (48000, 12);
    processInBlocks (engine, samples.data(), samples.size(), 256);
    EXPECT_TRUE (allFinite (samples));
}

} // namespace
