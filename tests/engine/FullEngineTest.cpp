/*
 * Unit tests for nre::TFullDereverbEngine, working from the serialized payload up to the threaded
 * audio path. The payload tests check that a default payload loads, that malformed or truncated
 * bytes are rejected, and how duplicate rates resolve. Later tests prepare engines at various
 * rates and inspect internal state through the Access helpers: reset, the DC blocker, the
 * network's fade-in and gain curve, how a result becomes bell-filter targets and output-gain
 * ramps, and whether block filtering equals per-sample filtering. The last tests check bit-exact
 * pass-through at zero amount, allocation-free processing, and that the threaded worker delivers
 * the synchronous results one hop late.
 */
#include "NonFinite.h"
#include "FullTestSupport.h"
#include "AllocationCounter.h"
#include "WaitUntil.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace
{

using namespace fulltest;
using tavrisen::FullPayload;
using tavrisen::writeFullPayload;
// Taken from the engine so the mask arrays always match it; the tests below also index it as 128
// bands.
constexpr int numBands = nre::TFullDereverbEngine::numBands;
using tavrisen::test::nan;
using tavrisen::test::inf;

//==============================================================================
TEST (FullPayload, WellFormedPayloadLoadsAndHasTheDocumentedSize)
{
    const auto payload = tavrisen::makeDefaultFullPayload (3, { 32000, 44100, 48000, 88200, 96000 });
    const auto bytes = writeFullPayload (payload);
    // Pins the serialized size of this payload, so any change to the writer's layout shows up
    // here.
    EXPECT_EQ (bytes.size(), 3343652u);

    nre::TFullDereverbEngine engine;
    EXPECT_FALSE (engine.isModelLoaded());
    ASSERT_TRUE (engine.loadModel (bytes.data(), bytes.size()));
    EXPECT_TRUE (engine.isModelLoaded());
    // Loading selects a configuration but does not prepare; the 48000 one is active, with a
    // 1536-sample frame and a 384-sample hop (a quarter frame).
    EXPECT_FALSE (engine.isPrepared());
    EXPECT_EQ (Access::activeRate (engine), 48000);
    EXPECT_EQ (Access::frameSize (engine), 1536);
    EXPECT_EQ (Access::hopSize (engine), 384);

    float mask[numBands];
    // Before any processing the mask is unity everywhere and the call returns 0.
    EXPECT_EQ (engine.copyGainMask (mask), 0);
    for (float m : mask)
        EXPECT_EQ (m, 1.0f);
}

// One malformed variant: name labels the failure through SCOPED_TRACE, and breakIt changes a valid
// payload in exactly one respect.
struct RejectionCase
{
    const char* name;
    std::function<void (FullPayload&)> breakIt;
};

TEST (FullPayload, EveryMalformedPayloadIsRejected)
{
    // Reference to the first configuration, which in the default payload is the 48000 one; the "no
    // 48000 configuration" case erases it.
    const auto config = [] (FullPayload& p) -> tavrisen::FullRateConfiguration& { return p.configurations.front(); };

    // The cases cover the header, the length bookkeeping, each configuration's ranges, and
    // per-rate data that is non-finite, zero, negative or growing.
    const RejectionCase cases[] = {
        { "eighth magic byte not zero", [] (FullPayload& p) { p.magic[7] = '!'; } },
        { "other magic",               [] (FullPayload& p) { p.magic[0] = 'N'; } },
        { "version 1",                 [] (FullPayload& p) { p.version = 1; } },
        { "version 3",                 [] (FullPayload& p) { p.version = 3; } },
        { "numConfigs 0",              [] (FullPayload& p) { p.numConfigsOverride = 0; } },
        { "numConfigs 17",             [] (FullPayload& p) { p.numConfigsOverride = 17; } },
        { "bins 511",                  [] (FullPayload& p) { p.dimensions[0] = 511; } },
        { "bands 129",                 [] (FullPayload& p) { p.dimensions[1] = 129; } },
        { "fade frames 124",           [] (FullPayload& p) { p.dimensions[2] = 124; } },
        { "one word past the length",  [] (FullPayload& p) { p.trailingWordsAdjust = 1; } },
        { "one word short of the length", [] (FullPayload& p) { p.trailingWordsAdjust = -1; } },
        { "w one word short, consistent", [] (FullPayload& p) { p.weightCountAdjust = -1; p.trailingWordsAdjust = -1; } },
        { "w one word long, consistent",  [] (FullPayload& p) { p.weightCountAdjust = 1; p.trailingWordsAdjust = 1; } },
        { "frameSize 1023",            [config] (FullPayload& p) { config (p).frameSize = 1023; } },
        { "frameSize 3073",            [config] (FullPayload& p) { config (p).frameSize = 3073; } },
        { "hopSize equal to frameSize", [config] (FullPayload& p) { config (p).hopSize = config (p).frameSize; } },
        { "hopSize 0",                 [config] (FullPayload& p) { config (p).hopSize = 0; } },
        { "gainRampSamples 0",         [config] (FullPayload& p) { config (p).gainRampSamples = 0; } },
        { "sampleRate 31999",          [config] (FullPayload& p) { config (p).sampleRate = 31999; } },
        { "bad second record",         [] (FullPayload& p) { p.configurations[1].hopSize = -5; } },
        { "no 48000 configuration",    [] (FullPayload& p) { p.configurations.erase (p.configurations.begin()); } },
        // Per-rate data that would make the filters emit NaN.
        { "bandG NaN",                 [config] (FullPayload& p) { config (p).bandG[5] = nan; } },
        { "bandG +Inf",                [config] (FullPayload& p) { config (p).bandG[0] = inf; } },
        { "bandG huge",                [config] (FullPayload& p) { config (p).bandG[7] = 1.0e20f; } },
        { "bandG negative",            [config] (FullPayload& p) { config (p).bandG[7] = -0.5f; } },
        { "bandQ -Inf",                [config] (FullPayload& p) { config (p).bandQ[127] = -inf; } },
        { "bandQ denormal",            [config] (FullPayload& p) { config (p).bandQ[3] = 1.0e-40f; } },
        { "bandQ zero",                [config] (FullPayload& p) { config (p).bandQ[3] = 0.0f; } },
        { "bandQ negative",            [config] (FullPayload& p) { config (p).bandQ[3] = -1.0f; } },
        { "bandRampStep NaN",          [config] (FullPayload& p) { config (p).bandRampStep[9] = nan; } },
        { "bandRampStep huge",         [config] (FullPayload& p) { config (p).bandRampStep[9] = 1.0e37f; } },
        { "eqMatrix +Inf",             [config] (FullPayload& p) { config (p).eqMatrix[128 * 40 + 2] = inf; } },
        { "dcCoeff NaN",               [config] (FullPayload& p) { config (p).dcCoeff = nan; } },
        { "dcCoeff growing",           [config] (FullPayload& p) { config (p).dcCoeff = 1.5f; } },
        { "levelDecay -Inf",           [config] (FullPayload& p) { config (p).levelDecay = -inf; } },
        { "levelDecay growing",        [config] (FullPayload& p) { config (p).levelDecay = 1.01f; } },
        { "bandG NaN at another rate", [] (FullPayload& p) { p.configurations[1].bandG[100] = nan; } },
    };

    // A good load first, so every rejection must also undo it.
    const auto good = writeFullPayload (defaultPayload());
    auto engine = loadedEngine (defaultPayload());
    ASSERT_NE (engine, nullptr);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto payload = defaultPayload();
        c.breakIt (payload);
        const auto bytes = writeFullPayload (payload);

        EXPECT_FALSE (engine->loadModel (bytes.data(), bytes.size()));
        EXPECT_FALSE (engine->isModelLoaded());
        EXPECT_FALSE (engine->prepare (48000.0, 512));

        // Reloading the good bytes means each case starts from a loaded engine, not from the
        // previous failure.
        ASSERT_TRUE (engine->loadModel (good.data(), good.size()));
    }
}

TEST (FullPayload, ShortOrMissingDataIsRejected)
{
    const auto bytes = writeFullPayload (defaultPayload());
    nre::TFullDereverbEngine engine;

    // A null pointer, 39 or 40 bytes, and a whole payload less one byte all fail, and none of them
    // leaves a model loaded.
    EXPECT_FALSE (engine.loadModel (nullptr, bytes.size()));
    EXPECT_FALSE (engine.loadModel (bytes.data(), 39));
    EXPECT_FALSE (engine.loadModel (bytes.data(), 40));
    EXPECT_FALSE (engine.loadModel (bytes.data(), bytes.size() - 1));
    EXPECT_FALSE (engine.isModelLoaded());
}

TEST (FullPayload, SixteenConfigurationsAreAcceptedAndTheFirstDuplicateWins)
{
    auto payload = defaultPayload();
    payload.configurations.clear();
    // n = 0…14 gives 15 rates from 34000 to 48000 in steps of 1000, so 46000 (n = 12) is already
    // present before the duplicate is added.
    for (int n = 0; n < 15; ++n)
        payload.configurations.push_back (tavrisen::makeFullRateConfiguration (34000 + 1000 * n));

    auto duplicate = tavrisen::makeFullRateConfiguration (46000);
    duplicate.frameSize = 2048;
    duplicate.hopSize = 512;
    payload.configurations.push_back (duplicate);
    ASSERT_EQ (payload.configurations.size(), 16u);

    auto engine = loadedEngine (payload);
    ASSERT_NE (engine, nullptr);
    // The duplicate 46000 record asks for a 2048 frame, but the earlier record wins, so the frame
    // size is the default one for 46000.
    ASSERT_TRUE (engine->prepare (46000.0, 256));
    EXPECT_EQ (Access::frameSize (*engine), tavrisen::makeFullRateConfiguration (46000).frameSize);
}

//==============================================================================
TEST (FullEngineRates, SupportAndPrepareFollowTheDistanceToAnIntegerRate)
{
    auto engine = loadedEngine (defaultPayload());
    ASSERT_NE (engine, nullptr);

    // Rates are accepted only very close to a configured integer rate: 0.009 Hz off passes, 0.02
    // Hz off fails, and 96000 is not among the default payload's rates.
    EXPECT_TRUE (engine->supportsSampleRate (48000.009));
    EXPECT_FALSE (engine->supportsSampleRate (48000.02));
    EXPECT_TRUE (engine->supportsSampleRate (44100.0));
    EXPECT_FALSE (engine->supportsSampleRate (96000.0));

    // 48000.0099 passes and 48000.01 fails, which puts the limit between those offsets; 47999.995
    // selects 48000 from below. Zero and NaN fail.
    const struct { double rate; bool ok; int selected; } cases[] = {
        { 48000.0099, true, 48000 },
        { 48000.01,   false, 0 },
        { 48000.02,   false, 0 },
        { 47999.995,  true, 48000 },
        { 44100.0,    true, 44100 },
        { 96000.0,    false, 0 },
        { 0.0,        false, 0 },
        { std::numeric_limits<double>::quiet_NaN(), false, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rate);
        EXPECT_EQ (engine->prepare (c.rate, 512), c.ok);
        // A failed prepare leaves the engine unprepared even right after a successful case, e.g.
        // 48000.01 following 48000.0099.
        EXPECT_EQ (engine->isPrepared(), c.ok);
        if (c.ok)
        {
            EXPECT_EQ (Access::activeRate (*engine), c.selected);
            EXPECT_EQ (Access::frameSize (*engine), tavrisen::makeFullRateConfiguration (c.selected).frameSize);
        }
    }

    EXPECT_EQ (engine->getLatencySamples(), 0);
    // With no model loaded, no rate is supported and prepare fails.
    nre::TFullDereverbEngine empty;
    EXPECT_FALSE (empty.supportsSampleRate (48000.0));
    EXPECT_FALSE (empty.prepare (48000.0, 512));
}

TEST (FullEngineRates, BandCentres)
{
    nre::TFullDereverbEngine engine;
    // The band count and centres are available without a model.
    EXPECT_EQ (engine.getNumMaskBands(), 128);

    // Below band 96 the centre is (band + 0.5) × 83.33 Hz (band 0 → 41.67, band 95 → 7958.33).
    // From band 96 upward the centres step by 250 Hz (8125, …, 15875, 16125). Out-of-range bands
    // are computed, not rejected: band -1 gives -41.67.
    const struct { int band; float hz; } cases[] = {
        { 0, 41.666668f }, { 1, 125.0f }, { 95, 7958.3335f }, { 96, 8125.0f },
        { 127, 15875.0f }, { 128, 16125.0f }, { -1, -41.666668f },
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ (engine.getBandCentreHz (c.band), c.hz) << c.band;
}

//==============================================================================
TEST (FullEngineState, ResetClearsAnalysisNetworkAndFilters)
{
    auto engine = preparedEngine();
    ASSERT_NE (engine, nullptr);

    // One second at 48000 is 125 hops of 384, so the frame index passes 100.
    auto audio = reverberantNoise (48000, 5);
    engine->process (audio.data(), (int) audio.size());
    ASSERT_GT (Access::frameIndex (*engine), 100u);
    ASSERT_NE (Access::inputLevel (*engine), 0.0f);

    engine->reset();

    EXPECT_EQ (Access::frameIndex (*engine), 0u);
    EXPECT_EQ (Access::inputLevel (*engine), 0.0f);
    EXPECT_EQ (Access::dcPrevOutput (*engine), 0.0f);
    for (int layer = 0; layer < 2; ++layer)
        for (float h : Access::gruHidden (*engine, layer))
            ASSERT_EQ (h, 0.0f);
    for (float h : Access::decoderHidden (*engine))
        ASSERT_EQ (h, 0.0f);

    // After reset every band's coefficients are back at the neutral values derived from its g and
    // Q: d = 1 + g(g + 1/Q), a1 = 1/d, a2 = g/d, a3 = g²/d, with m, both ic states and the step
    // all zero.
    const auto bells = Access::bells (*engine);
    const auto& config = defaultPayload().configurations.front();
    for (int b = 0; b < numBands; ++b)
    {
        const float g = config.bandG[(size_t) b];
        const float d = 1.0f + g * (g + 1.0f / config.bandQ[(size_t) b]);
        EXPECT_EQ (bells.m[(size_t) b], 0.0f);
        EXPECT_EQ (bells.a1[(size_t) b], 1.0f / d);
        EXPECT_EQ (bells.a2[(size_t) b], g / d);
        EXPECT_EQ (bells.a3[(size_t) b], g * g / d);
        EXPECT_EQ (bells.ic1[(size_t) b], 0.0f);
        EXPECT_EQ (bells.ic2[(size_t) b], 0.0f);
        EXPECT_EQ (bells.stepM[(size_t) b], 0.0f);
    }
    // Unity output gain and no ramp left to run.
    EXPECT_EQ (bells.outputGain, 1.0f);
    EXPECT_EQ (bells.bandRampLeft, 0);
    EXPECT_EQ (bells.gainRampLeft, 0);

    float mask[numBands];
    // The mask and the return value are back to their state before any processing.
    EXPECT_EQ (engine->copyGainMask (mask), 0);
    for (float m : mask)
        EXPECT_EQ (m, 1.0f);
}

TEST (FullEngineState, ResetThenTheSameInputGivesTheSameOutput)
{
    auto engine = preparedEngine();
    ASSERT_NE (engine, nullptr);
    const auto input = reverberantNoise (20000, 9);

    auto first = input;
    engine->process (first.data(), (int) first.size());
    engine->reset();
    auto second = input;
    engine->process (second.data(), (int) second.size());

    // Identical output shows that reset restores all state; the second check shows the processing
    // changed the audio at all.
    EXPECT_EQ (first, second);
    EXPECT_NE (first, input);
}

TEST (FullEngineState, DcBlockerFeedsOnlyTheAnalysis)
{
    auto engine = preparedEngine();
    ASSERT_NE (engine, nullptr);
    const float dcCoeff = defaultPayload().configurations.front().dcCoeff;

    const float in[4] = { 1.0f, 1.0f, -0.5f, 0.25f };
    float out[4];
    Access::conditionAnalysis (*engine, in, out, 4);

    // Reference recurrence y = (x − previous x + previous y) × dcCoeff from zero state, so the
    // first output is 1 × dcCoeff and the second is (1 − 1 + y0) × dcCoeff.
    float prevIn = 0.0f, prevOut = 0.0f;
    for (int i = 0; i < 4; ++i)
    {
        const float y = (in[i] - prevIn + prevOut) * dcCoeff;
        EXPECT_EQ (out[i], y);
        prevIn = in[i];
        prevOut = y;
    }
}

//==============================================================================
/** Zero weights give a decoder output of 0, so every band is gainTable[0] in dB. */
FullPayload constantOutputPayload (float gain)
{
    auto payload = defaultPayload();
    // With zero weights the decoder output is 0, and filling all 257 table entries with the same
    // value makes the output independent of the index.
    payload.weights = tavrisen::makeConstantFullWeights (0.0f);
    payload.weights.gainTable.assign (257, gain);
    // Identity band mix (diagonal entries k·128 + k), so every band keeps its own value.
    for (size_t k = 0; k < 128; ++k)
        payload.weights.bandMix[k * 128 + k] = 1.0f;
    return payload;
}

TEST (FullEngineNetwork, FadeInStartsAtZeroAndReachesOneAtFrame125)
{
    auto engine = preparedEngine (constantOutputPayload (0.1f));
    ASSERT_NE (engine, nullptr);
    const auto frame = noise (1536, 2);
    float result[numBands];

    float previous = -1.0f;
    for (int index = 0; index <= 130; ++index)
    {
        Access::runInference (*engine, frame.data(), result);
        // f is the fraction of the fully faded-in value; with a gain of 0.1 that value is
        // 20·log10(0.1) = -20 dB.
        const float f = result[0] / -20.0f;
        // The fade is sin²(a·π/2) with a = index × 0.008, so frame 124 gives a = 0.992 (just under
        // 1) and frame 125 gives a = 1.
        const float a = std::min ((float) index * 0.008f, 1.0f);
        const float expected = std::sin (a * 1.5707964f) * std::sin (a * 1.5707964f);

        for (float r : result)
            ASSERT_EQ (r, result[0]);
        ASSERT_NEAR (f, expected, 1e-5f) << index;
        ASSERT_GE (f, previous);
        previous = f;

        if (index == 0)   EXPECT_EQ (result[0], 0.0f);
        if (index == 124) EXPECT_LT (f, 1.0f);
        if (index >= 125) EXPECT_FLOAT_EQ (result[0], -20.0f);
    }
}

TEST (FullEngineNetwork, LevelTrackerDecaysOnSilence)
{
    auto engine = preparedEngine();
    ASSERT_NE (engine, nullptr);
    const float decay = defaultPayload().configurations.front().levelDecay;
    float result[numBands];

    const auto loud = noise (1536, 4, 0.5f);
    Access::runInference (*engine, loud.data(), result);
    const float level = Access::inputLevel (*engine);
    ASSERT_GT (level, 0.0f);

    const std::vector<float> silence (1536, 0.0f);
    Access::runInference (*engine, silence.data(), result);
    // On silence no new input is added, so the level is exactly the previous level times the
    // decay.
    EXPECT_EQ (Access::inputLevel (*engine), level * decay);
}

TEST (FullEngineNetwork, GainCurveFloorsAtMinus30Db)
{
    // Table values under 10^(-30/20) ≈ 0.0316 floor at -30 dB, e.g. 0.01 would be -40 dB; zero,
    // negative and NaN entries also give -30. 1 gives 0 dB and 0.5 gives about -6.02 dB.
    const struct { float tableValue; float expectedDb; } cases[] = {
        { 0.0f, -30.0f }, { -1.0f, -30.0f }, { 0.01f, -30.0f }, { 1.0f, 0.0f }, { 0.5f, 20.0f * std::log10 (0.5f) },
        { std::numeric_limits<float>::quiet_NaN(), -30.0f },
    };

    for (const auto& c : cases)
    {
        auto engine = preparedEngine (constantOutputPayload (c.tableValue));
        ASSERT_NE (engine, nullptr);
        // Frame 200 is past the 125-frame fade-in, so the table value shows in full.
        Access::setFrameIndex (*engine, 200);
        float result[numBands];
        Access::runInference (*engine, noise (1536, 1).data(), result);
        EXPECT_NEAR (result[5], c.expectedDb, 1e-5f) << c.tableValue;
    }
}

TEST (FullEngineNetwork, GainCurveClampsAndInterpolatesTheDecoderOutput)
{
    // With zero weights and a closed update gate the decoder's hidden state settles
    // exactly on tanh (candidate bias) within a few passes.
    const struct { float bias; int tableIndex; } cases[] = {
        { -0.31f, 0 }, { 10.0f, 256 }, { std::atanh (0.5f), 128 },
    };

    auto payload = constantOutputPayload (0.0f);
    auto& table = payload.weights.gainTable;
    for (size_t n = 0; n < table.size(); ++n)
        table[n] = 0.05f + 0.9f * (float) n / 256.0f;
    table[127] = table[128] = table[129] = 0.5f;   // flat around the middle, so rounding of 0.5 cannot show

    for (const auto& c : cases)
    {
        auto& bias = payload.weights.decoderCell.bIh;
        // The biases from 128 to 255 are set to -50; the rest take the case's bias.
        std::fill (bias.begin() + 128, bias.begin() + 256, -50.0f);
        std::fill (bias.begin() + 256, bias.end(), c.bias);
        auto engine = preparedEngine (payload);
        ASSERT_NE (engine, nullptr);
        Access::setFrameIndex (*engine, 200);

        float result[numBands];
        // Ten passes give the hidden state time to settle before the result is read.
        for (int pass = 0; pass < 10; ++pass)
            Access::runInference (*engine, noise (1536, 1).data(), result);

        EXPECT_FLOAT_EQ (result[9], 20.0f * std::log10 (table[(size_t) c.tableIndex])) << c.bias;
    }
}

//==============================================================================
struct ApplyFixture : ::testing::Test
{
    // A default prepared engine for each test; apply sends the same dB value for every band
    // through applyResult.
    void SetUp() override
    {
        engine = preparedEngine();
        ASSERT_NE (engine, nullptr);
    }

    void apply (float value)
    {
        std::vector<float> result (numBands, value);
        Access::applyResult (*engine, result.data());
    }

    std::unique_ptr<nre::TFullDereverbEngine> engine;
    float mask[numBands] {};
};

TEST_F (ApplyFixture, MinusThirtyEverywhereLeavesBellsNeutralAndLowersTheOutput)
{
    const auto before = Access::bells (*engine);
    // A uniform result has no deviation from its mean, so no bell moves; only the output gain
    // changes.
    apply (-30.0f);

    const auto after = Access::bells (*engine);
    for (int b = 0; b < numBands; ++b)
    {
        EXPECT_EQ (after.stepM[(size_t) b], 0.0f);
        EXPECT_EQ (after.stepA1[(size_t) b], 0.0f);
        EXPECT_EQ (after.stepA2[(size_t) b], 0.0f);
        EXPECT_EQ (after.stepA3[(size_t) b], 0.0f);
    }
    // Both ramps are set to one hop of 384 samples.
    EXPECT_EQ (after.bandRampLeft, 384);
    EXPECT_EQ (after.gainRampLeft, 384);
    EXPECT_EQ (after.outputGain, before.outputGain);

    // The target is 10^(-30/20) = 0.17782794; the mask shows it at once, while the output gain
    // itself still has to ramp.
    EXPECT_EQ (engine->copyGainMask (mask), 2);
    for (float m : mask)
        EXPECT_FLOAT_EQ (m, 0.17782794f);

    std::vector<float> ones (384, 1.0f);
    Access::filterBlock (*engine, ones.data(), (int) ones.size());
    // Filtering one hop carries the output gain onto its target.
    EXPECT_NEAR (Access::bells (*engine).outputGain, 0.17782794f, 1e-5f);
}

TEST_F (ApplyFixture, TargetsAreClampedToMinus30To0AndNaNCountsAsTheBound)
{
    // The amount scales the dB value before clamping: 1.2 × -25 = -30. Values above 0 count as 0,
    // and NaN or -inf count as -30. The engine is reused, so each case sets the amount again.
    const struct { float amount; float value; float expectedMask; } cases[] = {
        { 1.0f, 6.0f, 1.0f },                    // above 0 dB counts as 0 dB
        { 1.2f, -25.0f, 0.17782794f },           // -30 dB after the amount
        { 1.0f, -10.0f, std::pow (10.0f, -10.0f / 20.0f) },
        { 0.0f, -30.0f, 1.0f },
        { 1.0f, std::numeric_limits<float>::quiet_NaN(), 0.17782794f },
        { 1.0f, -std::numeric_limits<float>::infinity(), 0.17782794f },
    };

    for (const auto& c : cases)
    {
        engine->amount = c.amount;
        apply (c.value);
        engine->copyGainMask (mask);
        EXPECT_FLOAT_EQ (mask[17], c.expectedMask) << c.amount << " " << c.value;
        const auto bells = Access::bells (*engine);
        EXPECT_FALSE (std::isnan (bells.stepM[17]));
        EXPECT_FALSE (std::isnan (bells.outputGainStep));
    }
}

TEST_F (ApplyFixture, BellGainsComeFromTheEqMatrixClampedTo30Db)
{
    // Band 0 at -30 dB and the rest at 0 dB: deviation of band 0 is -30 * 127 / 128;
    // an eqMatrix row that scales it gives the bell gain in dB.
    auto payload = defaultPayload();
    auto& eq = payload.configurations.front().eqMatrix;
    eq[1 * 128 + 0] = -2.0f;   // band 1: +59 dB -> clamped to +30
    eq[2 * 128 + 0] = -0.5f;   // band 2: about +15 dB, inside the range
    engine = preparedEngine (payload);
    ASSERT_NE (engine, nullptr);

    std::vector<float> result (numBands, 0.0f);
    result[0] = -30.0f;
    Access::applyResult (*engine, result.data());

    const auto& config = payload.configurations.front();
    // The mean over 128 bands is -30/128 = -0.234375, so band 0 deviates by -29.765625 and each
    // other band by +0.234375.
    const float mean = -30.0f * 0.0078125f;
    const float deviation0 = -30.0f - mean;
    const float deviation2 = 0.0f - mean;
    // Expected first ramp step of m: with A = 10^(dB/20), the step is (A − 1) / (√A · Q) ×
    // bandRampStep.
    const auto expectedStepM = [&] (int band, float gainDb)
    {
        const float A = std::pow (10.0f, gainDb * 0.05f);
        const float s = std::sqrt (A) * config.bandQ[(size_t) band];
        return (A - 1.0f) / s * config.bandRampStep[(size_t) band];
    };

    const auto bells = Access::bells (*engine);
    EXPECT_FLOAT_EQ (bells.stepM[1], expectedStepM (1, 30.0f));
    // Band 2 gets its own deviation plus -0.5 × band 0's deviation: 0.234 + 14.883 ≈ 15.12 dB,
    // inside the ±30 limit.
    EXPECT_FLOAT_EQ (bells.stepM[2], expectedStepM (2, deviation2 - 0.5f * deviation0));

    // After one hop with bandRampStep = 1 / hop the coefficients sit on their targets.
    std::vector<float> audio (384, 0.0f);
    Access::filterBlock (*engine, audio.data(), (int) audio.size());
    const auto ramped = Access::bells (*engine);
    // m started at 0 and took 384 equal steps.
    EXPECT_NEAR (ramped.m[1], expectedStepM (1, 30.0f) * 384.0f, 1e-3f);
    EXPECT_EQ (ramped.bandRampLeft, 0);
}

TEST_F (ApplyFixture, OutputGainRampShorterOrLongerThanAHop)
{
    for (int ramp : { 100, 1000 })
    {
        auto payload = defaultPayload();
        payload.configurations.front().gainRampSamples = ramp;
        engine = preparedEngine (payload);
        ASSERT_NE (engine, nullptr);

        apply (-30.0f);
        std::vector<float> audio (384, 0.5f);
        Access::filterBlock (*engine, audio.data(), (int) audio.size());
        const auto bells = Access::bells (*engine);

        // A 100-sample ramp ends inside the hop, so with a constant 0.5 input every later sample
        // (200 through 383) is the same.
        if (ramp < 384)
        {
            EXPECT_NEAR (bells.outputGain, 0.17782794f, 1e-5f);
            EXPECT_EQ (bells.gainRampLeft, 0);
            EXPECT_EQ (audio[383], audio[200]);
        }
        else
        {
            // After 384 of 1000 steps from 1 toward 0.178, the gain is about 1 − 0.384 × 0.822 ≈
            // 0.68; 616 steps remain.
            EXPECT_GT (bells.outputGain, 0.5f);
            EXPECT_EQ (bells.gainRampLeft, 1000 - 384);

            // A new result restarts the ramp from where the gain is now.
            apply (0.0f);
            const auto restarted = Access::bells (*engine);
            EXPECT_EQ (restarted.gainRampLeft, 1000);
            // The new step is measured from the current gain, not from the old target.
            EXPECT_FLOAT_EQ (restarted.outputGainStep, (1.0f - bells.outputGain) / 1000.0f);
        }
    }
}

//==============================================================================
TEST (FullEngineFilter, WavefrontBlockIsBitIdenticalToSampleBySample)
{
    auto engine = preparedEngine();
    ASSERT_NE (engine, nullptr);

    std::mt19937 random (11);
    std::uniform_real_distribution<float> coefficient (-0.3f, 0.9f), step (-1e-3f, 1e-3f), state (-0.2f, 0.2f);
    // Fills one value per band from the given distribution.
    const auto values = [&] (auto& dist) { std::vector<float> v (numBands); for (auto& x : v) x = dist (random); return v; };

    // Lengths and ramp counts around 1–7, the hop and beyond are chosen so that ramps end before,
    // inside and after the block.
    for (int numSamples : { 1, 2, 3, 4, 5, 7, 64, 383, 384 })
        for (int rampLeft : { 0, 1, 2, 3, 4, 6, 100, 383, 384, 1000 })
        {
            SCOPED_TRACE (testing::Message() << numSamples << " samples, ramp " << rampLeft);
            // Random coefficients, steps and filter states, an output gain of 0.7 with a small
            // step, and the two ramp counters set from rampLeft and rampLeft / 2.
            nre::TFullDereverbEngine::TestAccess::BellState start {
                values (coefficient), values (coefficient), values (coefficient), values (coefficient),
                values (step), values (step), values (step), values (step),
                values (state), values (state), 0.7f, 1e-3f, rampLeft, rampLeft / 2 };

            const auto input = noise ((size_t) numSamples, (uint32_t) (numSamples * 31 + rampLeft));

            Access::setBells (*engine, start);
            std::vector<float> reference (input.size());
            for (size_t i = 0; i < input.size(); ++i)
                reference[i] = Access::filterSample (*engine, input[i]);
            const auto referenceState = Access::bells (*engine);

            Access::setBells (*engine, start);
            auto block = input;
            Access::filterBlock (*engine, block.data(), numSamples);
            const auto blockState = Access::bells (*engine);

            // Bitwise comparison, so even rounding differences between the block and per-sample
            // paths fail.
            for (size_t i = 0; i < input.size(); ++i)
                ASSERT_TRUE (bitEqual (block[i], reference[i])) << "sample " << i;

            const auto sameArray = [] (const std::vector<float>& a, const std::vector<float>& b)
            {
                return std::equal (a.begin(), a.end(), b.begin(), bitEqual);
            };
            EXPECT_TRUE (sameArray (blockState.m, referenceState.m));
            EXPECT_TRUE (sameArray (blockState.a1, referenceState.a1));
            EXPECT_TRUE (sameArray (blockState.a3, referenceState.a3));
            EXPECT_TRUE (sameArray (blockState.ic1, referenceState.ic1));
            EXPECT_TRUE (sameArray (blockState.ic2, referenceState.ic2));
            EXPECT_EQ (blockState.bandRampLeft, referenceState.bandRampLeft);
            EXPECT_EQ (blockState.gainRampLeft, referenceState.gainRampLeft);
            EXPECT_TRUE (bitEqual (blockState.outputGain, referenceState.outputGain));
        }
}

TEST (FullEngineFilter, AmountZeroPassesAudioThroughBitExactly)
{
    for (bool threaded : { false, true })
    {
        auto engine = preparedEngine (defaultPayload(), threaded);
        ASSERT_NE (engine, nullptr);
        engine->amount = 0.0f;

        const auto input = reverberantNoise (48000, 21);
        auto output = input;
        // Blocks of 500 do not line up with the 384-sample hop, so hops fall inside blocks.
        for (size_t start = 0; start < output.size(); start += 500)
            engine->process (output.data() + start, (int) std::min<size_t> (500, output.size() - start));

        for (size_t i = 0; i < input.size(); ++i)
            ASSERT_TRUE (bitEqual (output[i], input[i])) << "threaded " << threaded << " sample " << i;
    }
}

TEST (FullEngineFilter, ProcessAllocatesNothing)
{
    for (bool threaded : { false, true })
    {
        auto engine = preparedEngine (defaultPayload(), threaded);
        ASSERT_NE (engine, nullptr);
        auto audio = reverberantNoise (4800, 3);

        // Counts allocations over 20 blocks of 4800 samples and one mask copy. The check only
        // applies where the counter is available.
        tavrisen::test::ScopedAllocationCounter counter;
        for (int block = 0; block < 20; ++block)
            engine->process (audio.data(), (int) audio.size());
        float mask[numBands];
        engine->copyGainMask (mask);
        if (tavrisen::test::ScopedAllocationCounter::isAvailable())
            EXPECT_EQ (counter.count(), 0u) << "threaded " << threaded;
    }
}

TEST (FullEngineFilter, ThreadedPathAppliesTheSameResultsOneHopLater)
{
    // Blocks of one hop each, the hop falling on the last sample of a block; each
    // block waits for the worker's result, so every result arrives by the next hop.
    auto sync = preparedEngine (defaultPayload(), false);
    auto threaded = preparedEngine (defaultPayload(), true);
    ASSERT_NE (sync, nullptr);
    ASSERT_NE (threaded, nullptr);
    // Without a running worker the comparison would not exercise the threaded path.
    ASSERT_TRUE (threaded->isWorkerRunning());

    const int hop = 384;
    const int numHops = 30;
    const auto input = reverberantNoise ((size_t) (hop * numHops), 8);
    std::vector<std::vector<float>> syncMasks, threadedMasks;
    float mask[numBands];

    for (int k = 0; k < numHops; ++k)
    {
        std::vector<float> a (input.begin() + k * hop, input.begin() + (k + 1) * hop);
        auto b = a;
        sync->process (a.data(), hop);
        threaded->process (b.data(), hop);
        EXPECT_FALSE (threaded->lagging) << k;

        sync->copyGainMask (mask);
        syncMasks.emplace_back (mask, mask + numBands);
        threaded->copyGainMask (mask);
        threadedMasks.emplace_back (mask, mask + numBands);

        // Waiting for the worker's result before the next block is what makes the one-hop delay
        // exact.
        ASSERT_TRUE (tavrisen::test::waitUntil ([&] { return Access::isResultWaiting (*threaded); })) << "hop " << k;
    }

    EXPECT_EQ (threaded->overrunCount.load(), 0u);
    // The first threaded mask is still unity because no worker result has been applied yet; from
    // then on each mask equals the synchronous one from the hop before.
    EXPECT_EQ (threadedMasks[0], std::vector<float> (numBands, 1.0f));
    for (int k = 1; k < numHops; ++k)
        EXPECT_EQ (threadedMasks[(size_t) k], syncMasks[(size_t) k - 1]) << "hop " << k;
}

} // namespace
