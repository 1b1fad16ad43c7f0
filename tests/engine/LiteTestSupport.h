#pragma once

#include "LitePayloadWriter.h"
#include "TLiteDereverbEngine.h"

#include <random>
#include <vector>

namespace tavrisen::test
{

/** The Lite engine with its internal steps opened up for tests. */
class LiteProbe : public nre::TLiteDereverbEngine
{
public:
    using TLiteDereverbEngine::runInference;
    using TLiteDereverbEngine::applyResult;
    using TLiteDereverbEngine::filterBlock;
    using TLiteDereverbEngine::selectConfiguration;

    // The worker calls virtuals: it must stop before destruction reaches the engine's own.
    ~LiteProbe() override  { stopWorker(); }

    bool load (const LitePayload& payload)
    {
        const auto bytes = payload.write();
        return loadModel (bytes.data(), bytes.size());
    }
};

/** Tiny frames (2 ms, hop 1 ms: 96 and 48 samples at 48 kHz) so that network tests
    run many passes quickly; dilations 1..3 hops, moving means of 2, 3 and 5 hops,
    a fade-in of 3 hops. */
inline LiteTimeConstants smallTimeConstants()
{
    auto s = defaultLiteTimeConstants();
    const float dilations[] = { 1.0f, 2.0f, 3.0f, 1.0f, 2.0f, 3.0f };
    for (int i = 0; i < 6; ++i)
        s[liteTime::firstDilation + i] = dilations[i];
    s[liteTime::firstMovingMean] = 2.0f;
    s[liteTime::firstMovingMean + 1] = 3.0f;
    s[liteTime::firstMovingMean + 2] = 5.0f;
    s[liteTime::hopMs] = 1.0f;
    s[liteTime::frameMs] = 2.0f;
    s[liteTime::fadeInMs] = 3.0f;
    return s;
}

inline LitePayload smallPayload (uint32_t seed, const std::vector<int>& rates = { 48000 })
{
    LitePayload payload;
    payload.timeConstants = smallTimeConstants();
    payload.setRates (rates);
    payload.weights = LiteNetworkWeights::random (seed);
    return payload;
}

inline std::vector<float> noise (size_t numSamples, uint32_t seed, float amplitude = 0.3f)
{
    std::mt19937 generator (seed);
    std::uniform_real_distribution<float> uniform (-amplitude, amplitude);
    std::vector<float> samples (numSamples);
    for (auto& s : samples)
        s = uniform (generator);
    return samples;
}

} // namespace tavrisen::test
