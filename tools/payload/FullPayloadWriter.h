#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tavrisen
{

/** Weights of the "Full" network, one array per payload field, each in the payload's
    own row-major layout. */
struct FullModelWeights
{
    struct Activation
    {
        std::vector<float> bias, negSlope, offset, posSlope;   // one value per channel
    };

    struct Gru
    {
        std::vector<float> wIh, wHh, bIh, bHh;   // gate rows reset, update, candidate
    };

    struct ResidualBlock
    {
        std::vector<float> tapsDelayed, tapsCurrent;   // [channels][3]
        Activation activation;
    };

    std::array<std::vector<float>, 7> encoderWeights;        // layer j: [out][in][3]
    std::vector<float> encoderBias0;                          // layer 0 adds a bias only
    std::array<Activation, 6> encoderActivations;             // layers 1 to 6
    std::array<std::array<ResidualBlock, 5>, 6> residualBlocks;   // [stage][dilation 1, 2, 4, 8, 16]
    std::vector<float> denseWeights;                          // [192][768]
    Activation denseActivation;                               // 192
    std::array<Gru, 2> gruLayers;                             // input 192, hidden 192
    std::vector<float> projWeights;                           // [64][192]
    Gru decoderCell;                                          // input 64, hidden 128
    std::vector<float> gainTable;                             // 257
    std::vector<float> bandMix;                               // [128][128]
};

/** One rate configuration: its header record and its per-rate data. */
struct FullRateConfiguration
{
    int32_t sampleRate = 48000;
    int32_t frameSize = 1536;
    int32_t hopSize = 384;
    int32_t gainRampSamples = 384;
    float dcCoeff = 0.0f;
    float levelDecay = 0.0f;
    std::vector<float> bandG, bandQ, bandRampStep;   // 128 each
    std::vector<float> eqMatrix;                     // [128][128]
};

/** A whole "SIMPLV7" payload. The header fields are written as they stand, so a test
    can break any one of them; the weight count and the number of configurations in
    the header follow the content unless overridden. */
struct FullPayload
{
    std::array<char, 8> magic { 'S', 'I', 'M', 'P', 'L', 'V', '7', '\0' };
    uint32_t version = 2;
    std::array<int32_t, 3> dimensions { 512, 128, 125 };
    uint64_t reserved = 0;

    std::optional<uint32_t> numConfigsOverride;
    int64_t weightCountAdjust = 0;     // added to the weight count in the header
    int64_t trailingWordsAdjust = 0;   // zero words appended (> 0) or words cut from the end (< 0)

    FullModelWeights weights;
    std::vector<FullRateConfiguration> configurations;
};

/** Words of network weights and words per rate configuration in a well-formed payload. */
constexpr uint32_t fullNetworkWords = 752033;
constexpr uint32_t fullWordsPerConfiguration = 16770;

/** Bytes of a well-formed payload with numConfigs rate configurations. */
size_t fullPayloadSize (size_t numConfigs);

/** Lays the payload out byte for byte. Throws std::invalid_argument when an array
    does not have its field's length. */
std::vector<uint8_t> writeFullPayload (const FullPayload& payload);

/** Every array at its length, filled with value. */
FullModelWeights makeConstantFullWeights (float value);

/** Small random weights from a fixed generator, scaled so that a pass neither
    saturates nor dies: every gain in the table's -30..0 dB range is reachable. */
FullModelWeights makeRandomFullWeights (uint32_t seed);

/** A plausible configuration for a rate: frames of about 32 ms with a quarter hop,
    bell frequencies at the band centres, a neutral eqMatrix (identity). */
FullRateConfiguration makeFullRateConfiguration (int32_t sampleRate);

/** Random weights and one configuration per rate. */
FullPayload makeDefaultFullPayload (uint32_t seed = 1, const std::vector<int32_t>& sampleRates = { 48000 });

} // namespace tavrisen
