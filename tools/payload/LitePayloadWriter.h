#pragma once

#include "TLiteDereverbEngine.h"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace tavrisen
{

using LiteEngine = nre::TLiteDereverbEngine;

/** Indices of the payload's 18 time constants (ms unless named Hz). */
namespace liteTime
{
    enum Index : int
    {
        firstDilation = 0,       // 0..5: dilation of each convolution block
        firstMovingMean = 6,     // 6..8: window of each moving-mean set
        boundedReserve = 9,      // validated only: (0, 60]
        finiteReserve = 10,      // validated only: finite
        layerNormEpsilon = 11,
        hopMs = 12,
        frameMs = 13,
        fadeInMs = 14,
        maxAnalysedHz = 15,
        lowHz = 16,              // validated only
        highHz = 17              // validated only: above lowHz, at most half of every rate
    };
}

using LiteTimeConstants = std::array<float, LiteEngine::numTimeConstants>;

/** Hop 10 ms, frame 20 ms, dilations of 1..32 hops, moving means of 10, 30 and 100 hops,
    a fade-in of 10 hops, bands up to 16 kHz. */
LiteTimeConstants defaultLiteTimeConstants();

struct LiteConvBlockWeights
{
    std::vector<float> taps;            // [128][3]: per channel the taps for 2D back, D back, now
    std::vector<float> depthwiseBias;   // [128]
    std::vector<float> pointwise;       // [256][128]
    std::vector<float> pointwiseBias;   // [256]
    std::vector<float> normGain;        // [128]
    std::vector<float> normBias;        // [128]
};

struct LiteRecurrentWeights
{
    std::vector<float> inputWeights;     // [512][128], gate blocks input, forget, candidate, output
    std::vector<float> recurrentWeights; // [512][128]
    std::vector<float> inputBias;        // [512]
    std::vector<float> recurrentBias;    // [512]
};

/** Every network array of the payload, each row-major as stored. */
struct LiteNetworkWeights
{
    std::vector<float> inputNormGain;    // [384]
    std::vector<float> inputNormBias;    // [384]
    std::vector<float> inputWeights;     // [128][384]
    std::vector<float> inputBias;        // [128]
    std::array<LiteConvBlockWeights, LiteEngine::numBlocks> blocks;
    std::array<LiteRecurrentWeights, LiteEngine::numRecurrentLayers> layers;
    std::vector<float> outputWeights;    // [25][128]
    std::vector<float> outputBias;       // [25]

    /** Correctly sized; LayerNorm gains 1 and everything else 0, so every result is 0. */
    static LiteNetworkWeights neutral();

    /** Uniform weights of about unit gain per layer (scaled by 1 / sqrt (fan-in)),
        the same for the same seed. scale multiplies every weight and bias. */
    static LiteNetworkWeights random (uint32_t seed, float scale = 1.0f);

    size_t numFloats() const;
};

struct LiteRateConfiguration
{
    int32_t sampleRate = 0;
    int32_t frameSize = 0;
    int32_t hopSize = 0;
    int32_t numBins = 0;
    std::vector<float> bandMatrix;   // [64][numBins]
    std::vector<float> window;       // [frameSize]
    std::array<float, LiteEngine::numFilterBands * LiteEngine::coefficientsPerFilter> filters {};   // b0 b1 b2 a1 a2 per band

    /** A configuration consistent with the time constants: sizes derived from the hop,
        frame and analysed-frequency constants, 64 triangular bands on the ERB-rate
        scale, a Hann window and band-pass sections at the engine's band centres. */
    static LiteRateConfiguration make (int sampleRate, const LiteTimeConstants& timeConstants);

    size_t numFloats() const  { return bandMatrix.size() + window.size() + filters.size(); }
};

/** Every field of an "NEWDRV8" payload. write() lays them out exactly as they stand,
    so a field set out of range produces the malformed payload that a test wants. */
struct LitePayload
{
    std::array<uint8_t, 8> magic { 'N', 'E', 'W', 'D', 'R', 'V', '8', 0 };
    uint32_t version = LiteEngine::payloadVersion;
    std::optional<uint32_t> weightCount;          // the floats actually written when empty
    std::optional<uint32_t> configurationCount;   // configurations.size() when empty
    std::array<uint32_t, 8> dimensions { LiteEngine::numEnergyBands, LiteEngine::numFeatures,
                                         LiteEngine::hiddenSize, LiteEngine::numRecurrentLayers,
                                         LiteEngine::numBlocks, LiteEngine::numFilterBands,
                                         LiteEngine::numOutputs, LiteEngine::kernelSize };
    std::array<uint8_t, 8> reserved {};
    std::vector<LiteRateConfiguration> configurations;
    LiteTimeConstants timeConstants = defaultLiteTimeConstants();
    LiteNetworkWeights weights = LiteNetworkWeights::neutral();
    std::vector<float> extraWeights;      // after the last array, counted in the weight count
    std::vector<uint8_t> trailingBytes;   // after everything, not counted

    /** Default time constants, neutral weights and one configuration per rate. */
    static LitePayload makeDefault (const std::vector<int>& sampleRates = { 48000 });

    /** Replaces the configurations with ones made for these rates from the current time constants. */
    void setRates (const std::vector<int>& sampleRates);

    /** The floats of the weight region as written: network, configurations, extras. */
    uint32_t countedWeights() const;

    std::vector<uint8_t> write() const;

    // Byte offsets in a written payload with numConfigurations records.
    static size_t configurationOffset (int index)  { return LiteEngine::headerSize + LiteEngine::configurationRecordSize * (size_t) index; }
    static size_t timeConstantOffset (size_t numConfigurations, int index)  { return configurationOffset ((int) numConfigurations) + 4 * (size_t) index; }
    static size_t weightsOffset (size_t numConfigurations)  { return timeConstantOffset (numConfigurations, LiteEngine::numTimeConstants); }
};

} // namespace tavrisen
