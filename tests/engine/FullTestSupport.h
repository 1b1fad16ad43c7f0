/*
 * Shared helpers for the Full engine tests: a nested TestAccess type that reaches the engine's
 * private steps and state, a cached payload of random weights, builders that load and prepare
 * engines from it, and seeded noise sources. A test usually takes defaultPayload, gets an engine
 * from preparedEngine, drives or inspects it through Access, and feeds it noise or
 * reverberantNoise. Being nested in TFullDereverbEngine, TestAccess can read and write private
 * members, so tests can set the frame index, hidden units or filter state directly.
 */
#pragma once

#include "TFullDereverbEngine.h"
#include "FullPayloadWriter.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

/** The tests' way into the engine: the engine-specific steps and their state. */
struct nre::TFullDereverbEngine::TestAccess
{
    // A snapshot of the per-band filter state and the output gain ramp as vectors, which bells
    // fills and setBells writes back.
    struct BellState
    {
        std::vector<float> m, a1, a2, a3, stepM, stepA1, stepA2, stepA3, ic1, ic2;
        float outputGain, outputGainStep;
        int32_t bandRampLeft, gainRampLeft;
    };

    static void runInference (TFullDereverbEngine& e, const float* frame, float* result)  { e.runInference (frame, result); }
    static void applyResult (TFullDereverbEngine& e, const float* result)                 { e.applyResult (result); }
    static float filterSample (TFullDereverbEngine& e, float x)                           { return e.filterSample (x); }
    static void filterBlock (TFullDereverbEngine& e, float* samples, int n)               { e.filterBlock (samples, n); }
    static void conditionAnalysis (TFullDereverbEngine& e, const float* in, float* out, int n) { e.conditionAnalysis (in, out, n); }

    static int frameSize (const TFullDereverbEngine& e)       { return e.frameSize; }
    static int hopSize (const TFullDereverbEngine& e)         { return e.hopSize; }
    static int activeRate (const TFullDereverbEngine& e)      { return e.sampleRate; }
    static float inputLevel (const TFullDereverbEngine& e)    { return e.inputLevel; }
    static uint64_t frameIndex (const TFullDereverbEngine& e) { return e.frameIndex; }
    // Lets a test jump the engine to a given frame index, for example past the fade-in.
    static void setFrameIndex (TFullDereverbEngine& e, uint64_t index) { e.frameIndex = index; }
    static const std::vector<float>& gruHidden (const TFullDereverbEngine& e, int layer) { return e.gruLayers[(size_t) layer].hidden; }
    static const std::vector<float>& decoderHidden (const TFullDereverbEngine& e)         { return e.decoderCell.hidden; }
    // Writes one hidden unit of one GRU layer directly, for tests that disturb the recurrent
    // state.
    static void setGruHidden (TFullDereverbEngine& e, int layer, int unit, float value)  { e.gruLayers[(size_t) layer].hidden[(size_t) unit] = value; }
    static float dcPrevOutput (const TFullDereverbEngine& e)  { return e.dcPrevOutput; }
    static bool isResultWaiting (const TFullDereverbEngine& e) { return e.isResultWaiting(); }

    // Copies numBands floats out of each per-band array, so the snapshot does not change as the
    // engine runs on.
    static BellState bells (const TFullDereverbEngine& e)
    {
        const auto copy = [] (const float* a) { return std::vector<float> (a, a + numBands); };
        return { copy (e.bellM), copy (e.bellA1), copy (e.bellA2), copy (e.bellA3),
                 copy (e.bellStepM), copy (e.bellStepA1), copy (e.bellStepA2), copy (e.bellStepA3),
                 copy (e.bellIc1), copy (e.bellIc2),
                 e.outputGain, e.outputGainStep, e.bandRampLeft, e.gainRampLeft };
    }

    // Each vector should hold numBands values, as a snapshot from bells does.
    static void setBells (TFullDereverbEngine& e, const BellState& s)
    {
        const auto put = [] (const std::vector<float>& v, float* a) { std::copy (v.begin(), v.end(), a); };
        put (s.m, e.bellM); put (s.a1, e.bellA1); put (s.a2, e.bellA2); put (s.a3, e.bellA3);
        put (s.stepM, e.bellStepM); put (s.stepA1, e.bellStepA1); put (s.stepA2, e.bellStepA2); put (s.stepA3, e.bellStepA3);
        put (s.ic1, e.bellIc1); put (s.ic2, e.bellIc2);
        e.outputGain = s.outputGain;
        e.outputGainStep = s.outputGainStep;
        e.bandRampLeft = s.bandRampLeft;
        e.gainRampLeft = s.gainRampLeft;
    }
};

namespace fulltest
{

using Access = nre::TFullDereverbEngine::TestAccess;

/** Random weights and the listed rates; built once per seed, as building takes a moment. */
inline const tavrisen::FullPayload& defaultPayload()
{
    // A function-local static, built on the first call and shared by every later caller in the
    // process.
    static const tavrisen::FullPayload payload = tavrisen::makeDefaultFullPayload (1, { 48000, 44100 });
    return payload;
}

inline std::unique_ptr<nre::TFullDereverbEngine> loadedEngine (const tavrisen::FullPayload& payload)
{
    auto engine = std::make_unique<nre::TFullDereverbEngine>();
    // The payload is serialised and then loaded from those bytes through loadModel; any load
    // failure gives nullptr.
    const auto bytes = tavrisen::writeFullPayload (payload);
    if (! engine->loadModel (bytes.data(), bytes.size()))
        return nullptr;
    return engine;
}

// Returns nullptr if loading fails or prepare rejects the rate; useWorkerThread is set before
// prepare, which gets 512 as its block argument.
inline std::unique_ptr<nre::TFullDereverbEngine> preparedEngine (const tavrisen::FullPayload& payload = defaultPayload(),
                                                                 bool useWorker = false, double rate = 48000.0)
{
    auto engine = loadedEngine (payload);
    if (engine == nullptr)
        return nullptr;
    engine->useWorkerThread = useWorker;
    if (! engine->prepare (rate, 512))
        return nullptr;
    return engine;
}

inline std::vector<float> noise (size_t count, uint32_t seed, float level = 0.3f)
{
    // A fixed seed gives the same sequence on every run, uniform between -level and level.
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> dist (-level, level);
    std::vector<float> v (count);
    for (auto& x : v)
        x = dist (random);
    return v;
}

/** Noise shaped by a decaying tail, so the input has some room-like structure. */
inline std::vector<float> reverberantNoise (size_t count, uint32_t seed)
{
    // Bursts of the dry noise fill samples 0 to 4799, are silent for 4800 to 14399, come back at
    // 14400, and so on; a slowly decaying one-pole tail is added throughout.
    auto dry = noise (count, seed, 0.5f);
    float tail = 0.0f;
    for (size_t i = 0; i < count; ++i)
    {
        const float burst = ((i / 4800) % 3 == 0) ? dry[i] : 0.0f;
        // The tail is fed from index (i * 7) % count of the array being rewritten, so later
        // samples can draw on outputs already written.
        tail = 0.999f * tail + 0.05f * dry[(i * 7) % count];
        dry[i] = burst + 0.3f * tail;
    }
    return dry;
}

// Compares the raw bits, so +0 and -0 differ, while two NaNs with the same bits compare equal.
inline bool bitEqual (float a, float b)
{
    uint32_t x, y;
    std::memcpy (&x, &a, 4);
    std::memcpy (&y, &b, 4);
    return x == y;
}

} // namespace fulltest
