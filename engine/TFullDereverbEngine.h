/*
 * Declares the "Full" engine and the fixed shape of its network. Every weight array and work
 * buffer size follows from that shape. fullmodel holds the payload constants and the layer
 * geometry. The class holds the weights, a list of per-rate configurations, and the fields of the
 * active configuration, which mirror RateConfiguration's field for field. It also holds the
 * analysis, network and synthesis state that its overridden engine hooks read and write.
 */
#pragma once

#include "TRDereverbEngine.h"
#include "TRNetworkMath.h"

#include <kiss_fft.h>

#include <array>
#include <cstdint>
#include <vector>

namespace nre
{

/** The shape of the "Full" network and the "SIMPLV7" payload that carries it. The
    payload confirms a few of these numbers; every array length follows from them. */
namespace fullmodel
{
    constexpr char magic[8] = { 'S', 'I', 'M', 'P', 'L', 'V', '7', '\0' };
    constexpr uint32_t version = 2;
    constexpr int headerBytes = 40;
    constexpr int configRecordBytes = 16;
    constexpr int minConfigs = 1;
    constexpr int maxConfigs = 16;

    // The first encoder layer reads 513 positions, one more than this.
    constexpr int numEncoderBins = 512;
    constexpr int numBands = 128;
    constexpr int fadeInFrames = 125;

    constexpr int numEncoderLayers = 7;
    constexpr int numResidualStages = 6;
    constexpr int blocksPerStage = 5;
    constexpr int kernelWidth = 3;
    // Each layer's inChannels and inLength equal the previous layer's outChannels and outLength.
    // Each output length is (inLength - 3) / stride + 1: 513 at stride 1 gives 511, and 511 at
    // stride 2 gives (511 - 3) / 2 + 1 = 255. The halving goes on to 127, 63, 31, 15 and finally
    // 7.
    constexpr int encoderInChannels[numEncoderLayers]  = { 2, 32, 32, 32, 32, 32, 64 };
    constexpr int encoderOutChannels[numEncoderLayers] = { 32, 32, 32, 32, 32, 64, 128 };
    constexpr int encoderInLength[numEncoderLayers]    = { 513, 511, 255, 127, 63, 31, 15 };
    constexpr int encoderOutLength[numEncoderLayers]   = { 511, 255, 127, 63, 31, 15, 7 };
    constexpr int encoderStride[numEncoderLayers]      = { 1, 2, 2, 2, 2, 2, 2 };

    constexpr int flatSize = 768;        // 128 channels x 6 of the last layer's 7 positions
    constexpr int denseSize = 192;
    constexpr int gruSize = 192;
    constexpr int projSize = 64;
    constexpr int decoderSize = 128;
    constexpr int gainTableSize = 257;
    // Equals the biggest encoder output, layer 0's 32 channels by 511 positions, which is 16352
    // floats. The next largest, layer 1, needs only 32 by 255.
    constexpr int scratchSize = 32 * 511;

    constexpr uint32_t networkWords = 752033;
    constexpr uint32_t wordsPerConfiguration = 16770;

    constexpr int minSampleRate = 32000;
    constexpr int minFrameSize = 1024;
    constexpr int maxFrameSize = 3072;
}

/** The "Full" engine: a convolutional-recurrent network over the spectrum of each
    analysis frame gives 128 band gains in dB; 128 bell filters in series plus an
    output gain apply them. */
class TFullDereverbEngine : public TRDereverbEngine
{
public:
    // Also the length of every per-band array below and the side of the square eqMatrix.
    static constexpr int numBands = fullmodel::numBands;

    TFullDereverbEngine();
    ~TFullDereverbEngine() override;

    bool loadModel (const void* data, size_t numBytes) override;
    bool supportsSampleRate (double sampleRate) const override;
    int getNumMaskBands() const override  { return numBands; }
    float getBandCentreHz (int band) const override;

    /** Lets the tests reach the network state and the reference filter path. */
    struct TestAccess;

protected:
    bool selectConfiguration (int sampleRate) override;
    void resetEngineState() override;
    void runInference (const float* frame, float* result) override;
    void applyResult (const float* result) override;
    void filterBlock (float* samples, int numSamples) override;
    void conditionAnalysis (const float* in, float* out, int numSamples) override;
    bool isNetworkStateFinite() const noexcept override;
    void resetNetworkState() noexcept override;
    void resetFilterState() noexcept override;

private:
    // One encoder layer. Its geometry fields mean the same as one index of the fullmodel encoder
    // arrays. output holds outChannels by outLength floats in the layout noted beside it.
    struct ConvLayer
    {
        int inChannels = 0;
        int outChannels = 0;
        int inLength = 0;
        int outLength = 0;
        int stride = 1;
        std::vector<float> weights;          // [out][in][3]
        ChannelActivation activation;
        std::vector<float> output;           // [out][outLength]
        std::vector<float> packedWeights;    // the layout convolve3 reads
    };

    struct ResidualBlock
    {
        int channels = 0;
        int length = 0;
        int dilation = 1;
        std::vector<float> tapsDelayed;      // [channels][3]
        std::vector<float> tapsCurrent;      // [channels][3]
        ChannelActivation activation;
        std::vector<float> history;          // dilation slots of channels x length
    };

    // Settings for one sample rate. The scalar fields match the engine's active-configuration
    // fields one to one by name.
    struct RateConfiguration
    {
        int sampleRate = 0;
        int frameSize = 0;
        int hopSize = 0;
        int gainRampSamples = 0;
        float dcCoeff = 0.0f;
        float levelDecay = 0.0f;
        std::vector<float> bandG, bandQ, bandRampStep, eqMatrix;
    };

    bool parsePayload (const uint8_t* data, size_t numBytes);
    // Static, so it can judge a configuration only from that configuration's own fields, not from
    // engine state.
    static bool isConfigurationUsable (const RateConfiguration& config);

    void runEncoder (const float* planes, float* out192);
    void runResidualBlock (ResidualBlock& block, float* x);
    void gruStep (GruLayer& layer, const float* in, float* out);
    void runDecoder (const float* in192, float* out128);

    float filterSample (float x) noexcept;
    template <int numRegisters>
    void filterBandGroup (int firstBand, float* samples, int numSamples, int rampSamples) noexcept;
    void applyOutputGain (float* samples, int numSamples) noexcept;

    // Network weights and work buffers, sized by loadModel.
    std::array<ConvLayer, fullmodel::numEncoderLayers> encoder;
    // Six stages of five blocks, so 30 in all.
    std::array<ResidualBlock, fullmodel::numResidualStages * fullmodel::blocksPerStage> residualBlocks;
    std::vector<float> denseWeights;
    ChannelActivation denseActivation;
    std::array<GruLayer, 2> gruLayers;
    std::vector<float> projWeights;
    GruLayer decoderCell;
    std::vector<float> gainTable;
    std::vector<float> bandMix;
    std::vector<float> scratch;
    std::vector<float> convStaging;

    std::vector<RateConfiguration> configurations;

    // The active configuration.
    int sampleRate = 0;
    int numBins = 0;
    int gainRampSamples = 1;
    float dcCoeff = 0.0f;
    float levelDecay = 0.0f;
    bool hasActiveConfiguration = false;
    // Fixed arrays of numBands floats. eqMatrix alone holds 128 by 128 = 16384 floats, which the
    // engine object carries inline rather than on the heap.
    float bandG[numBands] = {};
    float bandQ[numBands] = {};
    float bandRampStep[numBands] = {};
    float eqMatrix[numBands * numBands] = {};

    // Analysis and network state.
    float dcPrevInput = 0.0f;
    float dcPrevOutput = 0.0f;
    float inputLevel = 0.0f;
    uint64_t frameIndex = 0;
    // One complex value per sample of the largest frame the base class allows.
    kiss_fft_cpx spectrum[TRDereverbEngine::maxFrameSize] = {};

    // Synthesis state.
    alignas (16) float bellM[numBands] = {};
    alignas (16) float bellA1[numBands] = {};
    alignas (16) float bellA2[numBands] = {};
    alignas (16) float bellA3[numBands] = {};
    alignas (16) float bellStepM[numBands] = {};
    alignas (16) float bellStepA1[numBands] = {};
    alignas (16) float bellStepA2[numBands] = {};
    alignas (16) float bellStepA3[numBands] = {};
    alignas (16) float bellIc1[numBands] = {};
    alignas (16) float bellIc2[numBands] = {};
    float outputGain = 1.0f;
    float outputGainStep = 0.0f;
    int32_t bandRampLeft = 0;
    int32_t gainRampLeft = 0;
};

} // namespace nre
