/*
 * Checks that the Lite engine loads a payload only when every field keeps its rules. Most cases
 * copy a shared default payload, apply one edit, serialize it through LiteProbe::load and compare
 * the result with the expected verdict. One engine is reused across cases, so each rejection must
 * also drop any model loaded earlier. Other tests corrupt the serialized bytes directly, check
 * that a failed reload passes audio through unchanged, and trace how frame, hop, bin, fade,
 * dilation and moving-mean sizes are derived per rate. The last tests check which configuration
 * load and prepare select.
 */
#include "NonFinite.h"
#include "Sanitizers.h"
#include "LiteTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>

using namespace tavrisen;
using tavrisen::test::LiteProbe;

namespace
{
using tavrisen::test::nan;
using tavrisen::test::inf;

// One named edit to the default payload, and whether loading must then succeed.
struct PayloadCase
{
    std::string name;
    std::function<void (LitePayload&)> edit;
    bool accepted;
};

// One named edit to the serialized default payload; every such case must be refused.
struct ByteCase
{
    std::string name;
    std::function<void (std::vector<uint8_t>&)> edit;
};

const LitePayload& basePayload()
{
    // Built once and shared; each case works on a copy, so no edit carries into the next case.
    static const LitePayload payload = LitePayload::makeDefault();
    return payload;
}

// Changes only the constant and leaves the configurations as they were, so a case can trip the
// constant's own rule or its mismatch with the configurations.
void setTimeConstant (LitePayload& p, int index, float value)  { p.timeConstants[(size_t) index] = value; }

/** Sets a time constant and remakes the configurations so they stay consistent with it. */
void retime (LitePayload& p, int index, float value, std::vector<int> rates = { 48000 })
{
    p.timeConstants[(size_t) index] = value;
    // setRates builds one configuration per listed rate from the time constants just set.
    p.setRates (rates);
}

/** Changes a record's bin count and its band matrix to match, so only the count's rule can fail. */
void setBins (LiteRateConfiguration& c, int change)
{
    c.numBins += change;
    // The band matrix holds numEnergyBands values per bin, so resizing it with the count keeps the
    // array lengths consistent; for example, removing one bin removes numEnergyBands floats.
    c.bandMatrix.resize ((size_t) LiteEngine::numEnergyBands * (size_t) c.numBins, 0.0f);
}

// Writes value little-endian at offset without a bounds check; for example, 17 at offset 16 sets
// bytes 16 to 19 to 17, 0, 0, 0.
void putU32 (std::vector<uint8_t>& bytes, size_t offset, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[offset + (size_t) i] = (uint8_t) (value >> (8 * i));
}

// After a refused load, nothing from an earlier success may remain: no model, no prepared state,
// and prepare must still fail.
void expectRejected (LiteProbe& engine, const std::string& name)
{
    EXPECT_FALSE (engine.isModelLoaded()) << name;
    EXPECT_FALSE (engine.isPrepared()) << name;
    EXPECT_FALSE (engine.prepare (48000.0, 512)) << name;
}

std::vector<PayloadCase> payloadCases()
{
    std::vector<PayloadCase> cases = {
        { "default", [] (LitePayload&) {}, true },
        { "magic", [] (LitePayload& p) { p.magic[0] = 'M'; }, false },
        { "magic terminator", [] (LitePayload& p) { p.magic[7] = '!'; }, false },
        { "version 1", [] (LitePayload& p) { p.version = 1; }, false },
        { "version 3", [] (LitePayload& p) { p.version = 3; }, false },
        { "reserved bytes are not read", [] (LitePayload& p) { p.reserved.fill (0xab); }, true },
        { "no configurations", [] (LitePayload& p) { p.configurationCount = 0u; }, false },
        { "16 configurations", [] (LitePayload& p) { p.setRates (std::vector<int> (16, 48000)); }, true },
        { "17 configurations", [] (LitePayload& p) { p.setRates (std::vector<int> (17, 48000)); }, false },

        // Configuration ranges.
        { "rates 32 and 192 kHz", [] (LitePayload& p)
            {
                // At 192 kHz the 20 ms default frame would be 3840 samples, above the 3072 limit
                // tested below; 10 ms gives 1920 samples.
                p.timeConstants[liteTime::frameMs] = 10.0f;
                p.timeConstants[liteTime::hopMs] = 5.0f;
                p.setRates ({ 32000, 48000, 192000 });
            }, true },
        { "rate below 32 kHz", [] (LitePayload& p) { p.configurations[0].sampleRate = 31999; }, false },
        { "rate above 192 kHz", [] (LitePayload& p) { p.configurations[0].sampleRate = 192001; }, false },
        { "frame 3072 with 1537 bins", [] (LitePayload& p)
            {
                p.timeConstants[liteTime::frameMs] = 64.0f;
                // With the analysed range reaching half of 48 kHz, the bins cover the whole
                // spectrum: 3072 / 2 + 1 = 1537, the largest count allowed.
                p.timeConstants[liteTime::maxAnalysedHz] = 24000.0f;
                p.timeConstants[liteTime::highHz] = 24000.0f;
                p.setRates ({ 48000 });
                EXPECT_EQ (p.configurations[0].frameSize, 3072);
                EXPECT_EQ (p.configurations[0].numBins, 1537);
            }, true },
        { "frame 3073", [] (LitePayload& p)
            {
                // 3073 / 48 ms times 48 samples per ms is 3073 samples, one above the limit.
                p.timeConstants[liteTime::frameMs] = 3073.0f / 48.0f;
                p.timeConstants[liteTime::maxAnalysedHz] = 24000.0f;
                p.timeConstants[liteTime::highHz] = 24000.0f;
                p.setRates ({ 48000 });
                EXPECT_EQ (p.configurations[0].frameSize, 3073);
            }, false },
        { "frame 1", [] (LitePayload& p) { p.configurations[0].frameSize = 1; }, false },
        { "hop equal to frame", [] (LitePayload& p) { p.configurations[0].hopSize = p.configurations[0].frameSize; }, false },
        { "hop 0", [] (LitePayload& p) { p.configurations[0].hopSize = 0; }, false },
        { "1 bin", [] (LitePayload& p) { p.configurations[0].numBins = 1; }, false },
        { "bins above half the frame", [] (LitePayload& p) { p.configurations[0].numBins = p.configurations[0].frameSize / 2 + 2; }, false },

        // Consistency with the time constants.
        { "frame off by one", [] (LitePayload& p)
            {
                // The window grows with the frame, so only the frame's mismatch with frameMs can
                // cause the rejection.
                p.configurations[0].frameSize += 1;
                p.configurations[0].window.push_back (0.0f);
            }, false },
        { "hop off by one", [] (LitePayload& p) { p.configurations[0].hopSize += 1; }, false },
        { "one bin short", [] (LitePayload& p) { setBins (p.configurations[0], -1); }, false },
        { "one bin too many", [] (LitePayload& p) { setBins (p.configurations[0], 1); }, false },
        { "frame rounds half to even", [] (LitePayload& p)
            {
                // 20.015625 ms at 32 kHz is exactly 640.5 samples.
                p.timeConstants[liteTime::frameMs] = 20.015625f;
                p.setRates ({ 32000, 48000 });
                // 640.5 rounds to the even 640, not 641.
                EXPECT_EQ (p.configurations[0].frameSize, 640);
            }, true },
        { "frame rounded half up", [] (LitePayload& p)
            {
                p.timeConstants[liteTime::frameMs] = 20.015625f;
                p.setRates ({ 32000, 48000 });
                // The record is remade from the constants, then given the half-up size 641 with a
                // matching window length, which must be refused.
                p.configurations[0] = LiteRateConfiguration::make (32000, p.timeConstants);
                p.configurations[0].frameSize = 641;
                p.configurations[0].window.push_back (0.0f);
            }, false },

        // Time-constant rules and their boundaries.
        { "s9 at 60", [] (LitePayload& p) { setTimeConstant (p, liteTime::boundedReserve, 60.0f); }, true },
        { "s9 above 60", [] (LitePayload& p) { setTimeConstant (p, liteTime::boundedReserve, 60.5f); }, false },
        { "s9 zero", [] (LitePayload& p) { setTimeConstant (p, liteTime::boundedReserve, 0.0f); }, false },
        { "s10 any finite", [] (LitePayload& p) { setTimeConstant (p, liteTime::finiteReserve, -1.0e30f); }, true },
        { "epsilon 0.01", [] (LitePayload& p) { setTimeConstant (p, liteTime::layerNormEpsilon, 0.01f); }, true },
        { "epsilon just above 0.01", [] (LitePayload& p) { setTimeConstant (p, liteTime::layerNormEpsilon, std::nextafter (0.01f, 1.0f)); }, false },
        { "epsilon 0.011", [] (LitePayload& p) { setTimeConstant (p, liteTime::layerNormEpsilon, 0.011f); }, false },
        { "epsilon zero", [] (LitePayload& p) { setTimeConstant (p, liteTime::layerNormEpsilon, 0.0f); }, false },
        { "hop zero", [] (LitePayload& p) { setTimeConstant (p, liteTime::hopMs, 0.0f); }, false },
        { "frame not above hop", [] (LitePayload& p) { setTimeConstant (p, liteTime::frameMs, 10.0f); }, false },
        { "no fade-in", [] (LitePayload& p) { setTimeConstant (p, liteTime::fadeInMs, 0.0f); }, true },
        { "negative fade-in", [] (LitePayload& p) { setTimeConstant (p, liteTime::fadeInMs, -0.5f); }, false },
        { "analysed frequency zero", [] (LitePayload& p) { setTimeConstant (p, liteTime::maxAnalysedHz, 0.0f); }, false },
        { "low frequency zero", [] (LitePayload& p) { setTimeConstant (p, liteTime::lowHz, 0.0f); }, false },
        { "high frequency not above low", [] (LitePayload& p) { setTimeConstant (p, liteTime::highHz, 50.0f); }, false },
        { "high frequency at half the rate", [] (LitePayload& p) { setTimeConstant (p, liteTime::highHz, 24000.0f); }, true },
        { "high frequency above half the rate", [] (LitePayload& p) { setTimeConstant (p, liteTime::highHz, 24000.02f); }, false },
        { "high frequency above half of one rate", [] (LitePayload& p)
            {
                // 16000.02 Hz is below half of 48 kHz but above half of 32 kHz, so the limit
                // applies to every configuration's rate.
                retime (p, liteTime::highHz, 16000.02f, { 48000, 32000 });
            }, false },
        { "high frequency at half of every rate", [] (LitePayload& p)
            {
                retime (p, liteTime::highHz, 16000.0f, { 48000, 32000 });
            }, true },

        // The exact length and the array cursor.
        { "one byte too many", [] (LitePayload& p) { p.trailingBytes.push_back (0); }, false },
        { "one counted float too many", [] (LitePayload& p) { p.extraWeights.push_back (0.0f); }, false },
        { "weight count one short", [] (LitePayload& p) { p.weightCount = p.countedWeights() - 1; }, false },
        { "arrays one float short", [] (LitePayload& p) { p.weights.outputBias.pop_back(); }, false },
        { "last array one float short", [] (LitePayload& p)
            {
                // The last array ends early; the count and length still agree.
                p.configurations[0].window.pop_back();
                // The weight count is recomputed for the shorter window, so the header count
                // cannot be what refuses it; the rejection must come from the window's own
                // expected length.
                p.weightCount = p.countedWeights();
            }, false },

        // Rates.
        { "no 48 kHz configuration", [] (LitePayload& p) { p.setRates ({ 44100 }); }, false },
        { "48 kHz among others", [] (LitePayload& p) { p.setRates ({ 44100, 96000, 48000 }); }, true },
    };

    // Every time constant must be finite.
    for (int i = 0; i < LiteEngine::numTimeConstants; ++i)
    {
        // Every constant index gets both a NaN and an infinity case.
        cases.push_back ({ "s" + std::to_string (i) + " NaN", [i] (LitePayload& p) { setTimeConstant (p, i, nan); }, false });
        cases.push_back ({ "s" + std::to_string (i) + " infinite", [i] (LitePayload& p) { setTimeConstant (p, i, inf); }, false });
    }

    // Dilations and moving-mean windows must be positive.
    for (int i = liteTime::firstDilation; i < liteTime::firstMovingMean + 3; ++i)
        cases.push_back ({ "s" + std::to_string (i) + " zero", [i] (LitePayload& p) { setTimeConstant (p, i, 0.0f); }, false });

    // Each dimension field must name its fixed size.
    for (size_t i = 0; i < 8; ++i)
        cases.push_back ({ "dimension " + std::to_string (i), [i] (LitePayload& p) { p.dimensions[i] += 1; }, false });

    // The checked arrays refuse non-finite values; the blocks and recurrent layers do not.
    const std::pair<const char*, std::function<std::vector<float>& (LitePayload&)>> checked[] = {
        { "input norm gain", [] (LitePayload& p) -> std::vector<float>& { return p.weights.inputNormGain; } },
        { "input norm bias", [] (LitePayload& p) -> std::vector<float>& { return p.weights.inputNormBias; } },
        { "input weights", [] (LitePayload& p) -> std::vector<float>& { return p.weights.inputWeights; } },
        { "input bias", [] (LitePayload& p) -> std::vector<float>& { return p.weights.inputBias; } },
        { "output weights", [] (LitePayload& p) -> std::vector<float>& { return p.weights.outputWeights; } },
        { "output bias", [] (LitePayload& p) -> std::vector<float>& { return p.weights.outputBias; } },
        { "band matrix", [] (LitePayload& p) -> std::vector<float>& { return p.configurations[0].bandMatrix; } },
        { "window", [] (LitePayload& p) -> std::vector<float>& { return p.configurations[0].window; } },
    };

    // Each checked array gets NaN in its last element and negative infinity in its first, so both
    // ends are covered.
    for (const auto& [name, array] : checked)
    {
        // The function is copied into the lambda by an init-capture, because C++17 cannot capture
        // a structured binding directly.
        cases.push_back ({ std::string ("NaN in ") + name, [array = array] (LitePayload& p) { array (p).back() = nan; }, false });
        cases.push_back ({ std::string ("infinity in ") + name, [array = array] (LitePayload& p) { array (p).front() = -inf; }, false });
    }

    // The filters are checked too, though they are not in the list above.
    cases.push_back ({ "NaN in filters", [] (LitePayload& p) { p.configurations[0].filters[119] = nan; }, false });
    cases.push_back ({ "NaN in the second configuration's window", [] (LitePayload& p)
        {
            // A second configuration is added so the check is shown to reach records after the
            // first.
            p.setRates ({ 48000, 96000 });
            p.configurations[1].window[3] = nan;
        }, false });

    const std::pair<const char*, std::function<void (LitePayload&)>> unchecked[] = {
        { "taps", [] (LitePayload& p) { p.weights.blocks[0].taps[5] = nan; } },
        { "depthwise bias", [] (LitePayload& p) { p.weights.blocks[1].depthwiseBias[0] = inf; } },
        { "pointwise", [] (LitePayload& p) { p.weights.blocks[2].pointwise[77] = nan; } },
        { "block norm", [] (LitePayload& p) { p.weights.blocks[5].normGain[127] = nan; } },
        { "recurrent weights", [] (LitePayload& p) { p.weights.layers[0].recurrentWeights[3] = nan; } },
        { "recurrent bias", [] (LitePayload& p) { p.weights.layers[1].inputBias[511] = -inf; } },
    };

    // These edits must still load, because the loader does not check these arrays for finite
    // values.
    for (const auto& [name, edit] : unchecked)
        cases.push_back ({ std::string ("non-finite ") + name + " accepted", edit, true });

    return cases;
}

// One engine serves every case, so an accepted load followed by a refused one also tests that the
// refusal clears the model.
TEST (LitePayload, AcceptsAndRejectsPayloads)
{
    LiteProbe engine;

    for (const auto& c : payloadCases())
    {
        LitePayload payload = basePayload();
        c.edit (payload);
        const bool loaded = engine.load (payload);
        EXPECT_EQ (loaded, c.accepted) << c.name;

        if (c.accepted)
        {
            EXPECT_TRUE (engine.isModelLoaded()) << c.name;
            // An accepted load selects the 48 kHz configuration even when other rates come first,
            // as in { 44100, 96000, 48000 }.
            EXPECT_EQ (engine.getSampleRate(), 48000) << c.name;
        }
        else
        {
            expectRejected (engine, c.name);
        }
    }
}

TEST (LitePayload, RejectsMalformedBytes)
{
    const auto good = basePayload().write();
    // The time constants follow the configuration records, so their byte offset depends on this
    // count.
    const size_t numConfigurations = basePayload().configurations.size();

    const ByteCase cases[] = {
        { "59 bytes", [] (std::vector<uint8_t>& b) { b.resize (59); } },
        { "header only", [] (std::vector<uint8_t>& b) { b.resize (60); } },
        { "records cut short", [] (std::vector<uint8_t>& b) { b.resize (LitePayload::timeConstantOffset (1, 17)); } },
        { "last byte missing", [] (std::vector<uint8_t>& b) { b.pop_back(); } },
        { "configuration count 17 with one record", [] (std::vector<uint8_t>& b) { putU32 (b, 16, 17); } },
        { "weight count overflowing 32 bits", [] (std::vector<uint8_t>& b) { putU32 (b, 12, 0xffffffffu); } },
        { "hop time NaN", [numConfigurations] (std::vector<uint8_t>& b)
            {
                // A NaN bit pattern is written straight into the bytes, because the payload writer
                // would serialize any float it is given.
                putU32 (b, LitePayload::timeConstantOffset (numConfigurations, liteTime::hopMs), 0x7fc00001u);
            } },
    };

    LiteProbe engine;
    // Starting from a successful load means each corrupted load below must also discard that
    // model.
    ASSERT_TRUE (engine.loadModel (good.data(), good.size()));

    for (const auto& c : cases)
    {
        auto bytes = good;
        c.edit (bytes);
        EXPECT_FALSE (engine.loadModel (bytes.data(), bytes.size())) << c.name;
        expectRejected (engine, c.name);
    }

    // Null data with a non-zero size must be refused like any other malformed input.
    EXPECT_FALSE (engine.loadModel (nullptr, good.size()));
    expectRejected (engine, "null");
}

TEST (LitePayload, FailedLoadPassesAudioThrough)
{
    LiteProbe engine;
    LitePayload payload = test::smallPayload (3);
    ASSERT_TRUE (engine.load (payload));
    ASSERT_TRUE (engine.prepare (48000.0, 256));

    // A known-bad version makes the second load fail after the engine was loaded and prepared.
    payload.version = 7;
    EXPECT_FALSE (engine.load (payload));

    const auto input = test::noise (500, 9);
    auto samples = input;
    engine.process (samples.data(), (int) samples.size());
    // After the failed reload, process must leave the samples exactly as they were.
    EXPECT_EQ (samples, input);
}

TEST (LitePayload, RefusesHistoriesTooLargeToAllocate)
{
#if TAVRISEN_ADDRESS_SANITIZER || TAVRISEN_THREAD_SANITIZER
    GTEST_SKIP() << "the sanitizers' allocators abort on impossible sizes instead of throwing";
#else
    // A finite but absurd dilation validates, then asks for terabytes of history.
    LitePayload payload = LitePayload::makeDefault();
    // 1.0e30 is finite and positive, so it passes validation; the history it implies cannot be
    // allocated, and load must report failure instead.
    payload.timeConstants[liteTime::firstDilation + 2] = 1.0e30f;

    LiteProbe engine;
    EXPECT_FALSE (engine.load (payload));
    EXPECT_FALSE (engine.isModelLoaded());
    EXPECT_FALSE (engine.prepare (48000.0, 512));
#endif
}

//==============================================================================
struct DerivedCase
{
    const char* name;
    int rate;
    int frameSize, hopSize, numBins, fadeFrames;
    int dilations[6];
    int movingMeans[3];
};

// With hop 10 ms, each dilation is its ms value divided by the hop, rounded half to even, then
// held at a floor of 1: 5 → 0.5 → 0 → 1, 25 → 2.5 → 2, 45 → 4.5 → 4, 15 → 1.5 → 2, 1 → 0.1 → 0 → 1
// and 1000 → 100. The moving means use a floor of 2: 45 → 4, 5 → 0.5 → 0 → 2, 3000 → 300. The fade
// is 25 ms → 2.5 → 2 frames.
TEST (LiteConfiguration, DerivesFrameRateQuantities)
{
    // Hop 10 ms; products landing on .5 round to even; the floors of 1 and 2 hold.
    auto s = defaultLiteTimeConstants();
    const float dilations[] = { 5.0f, 25.0f, 45.0f, 15.0f, 1.0f, 1000.0f };
    const float means[] = { 45.0f, 5.0f, 3000.0f };
    for (int i = 0; i < 6; ++i) s[(size_t) liteTime::firstDilation + (size_t) i] = dilations[i];
    for (int j = 0; j < 3; ++j) s[(size_t) liteTime::firstMovingMean + (size_t) j] = means[j];
    s[liteTime::fadeInMs] = 25.0f;

    LitePayload payload;
    payload.timeConstants = s;
    // The bin spacing, rate / frame, is 50 Hz at all three rates, so every rate gets the same 321
    // bins.
    payload.setRates ({ 44100, 48000, 96000 });

    const DerivedCase cases[] = {
        { "48 kHz", 48000, 960, 480, 321, 2, { 1, 2, 4, 2, 1, 100 }, { 4, 2, 300 } },
        { "96 kHz", 96000, 1920, 960, 321, 2, { 1, 2, 4, 2, 1, 100 }, { 4, 2, 300 } },
        { "44.1 kHz", 44100, 882, 441, 321, 2, { 1, 2, 4, 2, 1, 100 }, { 4, 2, 300 } },
    };

    LiteProbe engine;
    ASSERT_TRUE (engine.load (payload));

    for (const auto& c : cases)
    {
        // prepare switches to the configuration that matches the requested rate.
        ASSERT_TRUE (engine.prepare (c.rate, 512)) << c.name;
        EXPECT_EQ (engine.getSampleRate(), c.rate) << c.name;
        EXPECT_EQ (engine.getFrameSize(), c.frameSize) << c.name;
        EXPECT_EQ (engine.getHopSize(), c.hopSize) << c.name;
        EXPECT_EQ (engine.getNumBins(), c.numBins) << c.name;
        EXPECT_EQ (engine.getFadeFrames(), c.fadeFrames) << c.name;

        for (int i = 0; i < 6; ++i)
            EXPECT_EQ (engine.getDilation (i), c.dilations[i]) << c.name << " block " << i;
        for (int j = 0; j < 3; ++j)
            EXPECT_EQ (engine.getMovingMeanLength (j), c.movingMeans[j]) << c.name << " set " << j;
    }

    // Unknown rates change nothing.
    EXPECT_FALSE (engine.selectConfiguration (22050));
    // The failed selection leaves the last prepared rate, 44.1 kHz, in place.
    EXPECT_EQ (engine.getSampleRate(), 44100);
}

TEST (LiteConfiguration, LoadSelects48kHzAndPrepareMatchesRatesClosely)
{
    LiteProbe engine;
    ASSERT_TRUE (engine.load (LitePayload::makeDefault ({ 96000, 48000 })));
    // Load picks 48 kHz even though 96 kHz is listed first, and it does not prepare.
    EXPECT_EQ (engine.getSampleRate(), 48000);
    EXPECT_FALSE (engine.isPrepared());

    EXPECT_TRUE (engine.supportsSampleRate (48000.009));
    // Rates within 0.009 Hz of a configuration are matched, but 0.02 Hz away is not.
    EXPECT_FALSE (engine.supportsSampleRate (48000.02));
    EXPECT_FALSE (engine.supportsSampleRate (44100.0));

    EXPECT_TRUE (engine.prepare (96000.0, 512));
    EXPECT_EQ (engine.getSampleRate(), 96000);
    EXPECT_TRUE (engine.prepare (48000.005, 512));
    EXPECT_EQ (engine.getSampleRate(), 48000);
    EXPECT_FALSE (engine.prepare (48000.02, 512));
    // A failed prepare clears the prepared state but keeps the model loaded.
    EXPECT_FALSE (engine.isPrepared());
    EXPECT_FALSE (engine.prepare (44100.0, 512));
    EXPECT_TRUE (engine.isModelLoaded());
}

TEST (LiteConfiguration, TakesTheFirstOfTwoEqualRates)
{
    // Two 48 kHz configurations that differ only in their windows.
    LitePayload both = test::smallPayload (11, { 48000, 48000 });
    // Scaling the second window makes its output differ, so the test can tell which configuration
    // ran.
    for (auto& w : both.configurations[1].window)
        w *= 0.25f;

    LitePayload firstOnly = both;
    firstOnly.configurations.pop_back();
    LitePayload secondOnly = both;
    secondOnly.configurations.erase (secondOnly.configurations.begin());

    const auto frame = test::noise (96, 5);
    const auto resultOf = [&frame] (const LitePayload& payload)
    {
        LiteProbe engine;
        EXPECT_TRUE (engine.load (payload));
        EXPECT_TRUE (engine.prepare (48000.0, 64));
        // Each engine starts from cleared state, so the three results depend only on the payload.
        engine.reset();
        std::vector<float> result (25);
        engine.runInference (frame.data(), result.data());   // pass 0 is faded to zero
        engine.runInference (frame.data(), result.data());
        return result;
    };

    EXPECT_EQ (resultOf (both), resultOf (firstOnly));
    // Equal to the first-only result and unlike the second-only one: with two equal rates, the
    // first record is used.
    EXPECT_NE (resultOf (both), resultOf (secondOnly));
}
}
