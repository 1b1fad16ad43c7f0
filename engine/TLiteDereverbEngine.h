#pragma once

#include "TRDereverbEngine.h"

#include <kiss_fft.h>

#include <cstdint>
#include <vector>

namespace nre
{

/** The "Lite" engine: a small causal network on log band energies drives 24
    parallel band filters whose outputs are subtracted from the input.

    Its model arrives as an "NEWDRV8" payload with one or more rate
    configurations; prepare picks the configuration of the device rate.
*/
class TLiteDereverbEngine : public TRDereverbEngine
{
public:
    // Sizes fixed by the payload format; the header's dimension fields must name them.
    static constexpr int numEnergyBands = 64;
    static constexpr int numFeatures = 384;
    static constexpr int hiddenSize = 128;
    static constexpr int numRecurrentLayers = 2;
    static constexpr int numBlocks = 6;
    static constexpr int numFilterBands = 24;
    static constexpr int numOutputs = 25;
    static constexpr int kernelSize = 3;
    static constexpr int numMovingMeans = 3;
    static constexpr int numGates = 4 * hiddenSize;
    static constexpr int pointwiseRows = 2 * hiddenSize;
    static constexpr int numTimeConstants = 18;
    static constexpr int coefficientsPerFilter = 5;

    static constexpr uint32_t payloadVersion = 2;
    static constexpr uint32_t minConfigurations = 1;
    static constexpr uint32_t maxConfigurations = 16;
    static constexpr size_t headerSize = 60;
    static constexpr size_t configurationRecordSize = 16;
    static constexpr int maxNumBins = maxFrameSize / 2 + 1;
    static constexpr int minRate = 32000;
    static constexpr int maxRate = 192000;
    static constexpr size_t numFixedWeights = 520217;   // every array before the per-rate ones

    /** The eight bytes "NEWDRV8\0" read as one little-endian 64-bit value. */
    static constexpr uint64_t payloadMagic = 0x003856524457454Eull;

    TLiteDereverbEngine();
    ~TLiteDereverbEngine() override;

    bool loadModel (const void* data, size_t numBytes) override;
    bool supportsSampleRate (double sampleRate) const override;
    int getNumMaskBands() const override  { return numFilterBands; }
    float getBandCentreHz (int band) const override;

    /** Centre of a mask band: 24 equal steps on the ERB-rate scale from 60 Hz to 16 kHz. */
    static float bandCentreHz (int band) noexcept;

    // The current configuration and the frame-rate quantities derived from it.
    int getSampleRate() const noexcept           { return currentSampleRate; }
    int getFrameSize() const noexcept            { return frameSize; }
    int getNumBins() const noexcept              { return numBins; }
    int getFadeFrames() const noexcept           { return fadeFrames; }
    int getDilation (int block) const noexcept   { return blocks[block].dilation; }
    int getMovingMeanLength (int set) const noexcept { return movingMeans[set].length; }

protected:
    bool selectConfiguration (int sampleRate) override;
    void resetEngineState() override;
    void warmUp() override;
    void runInference (const float* frame, float* result) override;
    void applyResult (const float* result) override;
    void filterBlock (float* samples, int numSamples) override;
    bool isNetworkStateFinite() const noexcept override;
    void resetNetworkState() noexcept override;
    void resetFilterState() noexcept override;

private:
    struct RateConfiguration
    {
        int32_t sampleRate = 0, frameSize = 0, hopSize = 0, numBins = 0;
        std::vector<float> bandMatrix;   // [numEnergyBands][numBins]
        std::vector<float> window;       // [frameSize]
        float filters[numFilterBands][coefficientsPerFilter] = {};   // b0, b1, b2, a1, a2
    };

    struct ConvBlock
    {
        std::vector<float> taps;          // [kernelSize][hiddenSize]: 2D back, D back, current
        std::vector<float> depthwiseBias, pointwise, pointwiseBias, normGain, normBias;
        std::vector<float> history;       // the block inputs of the last 2D passes
        int dilation = 1;
    };

    struct RecurrentLayer
    {
        std::vector<float> weights;       // [numGates][2 * hiddenSize]: input then recurrent part of each row
        std::vector<float> inputBias, recurrentBias;
        float h[hiddenSize] = {}, c[hiddenSize] = {};
    };

    struct MovingMean
    {
        std::vector<float> history;       // [length][numEnergyBands]
        float sums[numEnergyBands] = {};
        int length = 2;
    };

    bool parsePayload (const uint8_t* data, size_t numBytes);
    void computeFeatures (const float* frame, float* features) noexcept;
    void runConvBlock (ConvBlock& block, float* x) noexcept;
    void runRecurrentLayer (RecurrentLayer& layer, float* x) noexcept;
    void computeHead (const float* outputs, float* result) const noexcept;

    // Model
    std::vector<RateConfiguration> configurations;
    float timeConstants[numTimeConstants] = {};
    std::vector<float> inputNormGain, inputNormBias, inputWeights, inputBias;
    ConvBlock blocks[numBlocks];
    RecurrentLayer layers[numRecurrentLayers];
    std::vector<float> outputWeights, outputBias;

    // Current configuration
    int currentSampleRate = 0;
    int numBins = 0;
    std::vector<float> bandMatrix, window;
    int fadeFrames = 0;

    // Network state
    kiss_fft_cpx fftOutput[maxFrameSize];
    uint64_t frameIndex = 0;
    float previousEnergies[numEnergyBands] = {};
    MovingMean movingMeans[numMovingMeans];

    // Synthesis, laid out band-parallel so a sample runs all 24 sections at once.
    alignas (16) float filterB0[numFilterBands] = {};
    alignas (16) float filterB1[numFilterBands] = {};
    alignas (16) float filterB2[numFilterBands] = {};
    alignas (16) float filterA1[numFilterBands] = {};
    alignas (16) float filterA2[numFilterBands] = {};
    alignas (16) float filterS1[numFilterBands] = {};
    alignas (16) float filterS2[numFilterBands] = {};
    alignas (16) float bandGains[numFilterBands] = {};
    alignas (16) float bandIncrements[numFilterBands] = {};
    float broadbandGain = 0.0f;
    float broadbandIncrement = 0.0f;
    int32_t rampCount = 0;
};

} // namespace nre
