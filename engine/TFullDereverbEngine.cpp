/*
 * Implements the full dereverb engine: it loads a payload of network weights and per-rate filter
 * data, runs one network pass per frame, and turns the band results into a series of bell filters
 * plus an output gain. loadModel parses and checks the whole payload before finishLoad, and
 * selectConfiguration copies one rate's data into the working arrays. For each hop, runInference
 * transforms and normalises a frame, then runs the encoder with its residual blocks, two GRU
 * layers and the decoder to give per-band decibel values that fade in over the first frames.
 * applyResult turns those values into bell targets whose coefficients ramp over one hop.
 * filterBlock applies the bells with a SIMD wavefront, then the output gain.
 */
#include "TFullDereverbEngine.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace nre
{

namespace
{
    namespace fm = fullmodel;

    constexpr float levelFactor = 2.2222223f;
    constexpr float normalisation = 0.6666667f;
    constexpr float gainCurveScale = 256.0f;
    constexpr float dbFloor = 0.031622775f;      // -30 dB
    constexpr float fadeInStep = 0.008f;         // per frame; 125 frames to full strength
    constexpr float fadeAngleFactor = 1.5707964f;

    constexpr float minTargetDb = -30.0f;
    constexpr float maxBellDb = 30.0f;
    constexpr float minOutputGainDb = -15.0f;
    constexpr float inverseNumBands = 0.0078125f;

    constexpr int bandGroupRegisters = 4;   // four bands per register: sixteen bands per wavefront

    constexpr int lowBands = 96;
    constexpr float lowBandWidthHz = 83.333336f;
    constexpr float lowBandCentreHz = 41.666668f;
    constexpr float highBandWidthHz = 250.0f;
    constexpr float highBandCentreHz = 8125.0f;

    // Decibels to linear amplitude, 10^(db / 20); −6 dB gives about 0.501.
    float decibelsToGain (float db) noexcept  { return std::pow (10.0f, db * 0.05f); }

    /** Cursor over the payload; every read checks what remains. */
    struct PayloadReader
    {
        // pos only moves forward and never passes end, because each read checks the remaining
        // bytes before it advances.
        const uint8_t* pos;
        const uint8_t* end;

        bool readFloats (std::vector<float>& dest, size_t count)
        {
            // Dividing the remaining bytes by 4, instead of multiplying count by 4, keeps a huge
            // count from overflowing the check; after it, count * 4 fits in what remains.
            if ((size_t) (end - pos) / 4 < count)
                return false;

            dest.resize (count);
            std::memcpy (dest.data(), pos, count * 4);   // little-endian host
            pos += count * 4;
            return true;
        }

        bool readFloat (float& value)
        {
            if (end - pos < 4)
                return false;

            std::memcpy (&value, pos, 4);
            pos += 4;
            return true;
        }

        bool readActivation (ChannelActivation& activation, size_t count, bool biasOnly)
        {
            // biasOnly layers store only the bias, and the other three vectors are cleared so no
            // values from an earlier load remain.
            activation.biasOnly = biasOnly;

            if (! readFloats (activation.bias, count))
                return false;

            if (biasOnly)
            {
                activation.negSlope.clear();
                activation.offset.clear();
                activation.posSlope.clear();
                return true;
            }

            // The payload order is bias, negSlope, offset, posSlope, with count floats each.
            return readFloats (activation.negSlope, count)
                && readFloats (activation.offset, count)
                && readFloats (activation.posSlope, count);
        }

        bool readGru (GruLayer& layer, int inputSize, int hiddenSize)
        {
            layer.inputSize = inputSize;
            layer.hiddenSize = hiddenSize;
            // The hidden state is zeroed on every load, and the sizes come from the caller rather
            // than the payload.
            layer.hidden.assign ((size_t) hiddenSize, 0.0f);
            // Three gates per unit: hidden 192 gives 576 rows for both matrices and both biases.
            const size_t gateRows = 3 * (size_t) hiddenSize;

            return readFloats (layer.wIh, gateRows * (size_t) inputSize)
                && readFloats (layer.wHh, gateRows * (size_t) hiddenSize)
                && readFloats (layer.bIh, gateRows)
                && readFloats (layer.bHh, gateRows);
        }
    };

    uint32_t readU32 (const uint8_t* p) noexcept
    {
        // Assembles the bytes least significant first, so header fields read the same on any host
        // byte order.
        return (uint32_t) p[0] | ((uint32_t) p[1] << 8) | ((uint32_t) p[2] << 16) | ((uint32_t) p[3] << 24);
    }

    // Reinterprets the bits as two's complement, so 0xFFFFFFFF reads as −1.
    int32_t readI32 (const uint8_t* p) noexcept  { return (int32_t) readU32 (p); }

    uint64_t readU64 (const uint8_t* p) noexcept
    {
        return (uint64_t) readU32 (p) | ((uint64_t) readU32 (p + 4) << 32);
    }

    // Blocks are grouped by stage in order, so block b belongs to stage b / blocksPerStage.
    int stageOf (int blockIndex) noexcept  { return blockIndex / fm::blocksPerStage; }

    inline __m128 select (__m128 mask, __m128 a, __m128 b) noexcept
    {
        // A per-lane choice by bits: where the mask is set take a, otherwise b; compare results
        // are all ones or all zeros per lane.
        return _mm_or_ps (_mm_and_ps (mask, a), _mm_andnot_ps (mask, b));
    }
}

//==============================================================================
TFullDereverbEngine::TFullDereverbEngine()
{
    // resultSize is the number of values runInference writes and applyResult reads, one per band.
    resultSize = numBands;
}

TFullDereverbEngine::~TFullDereverbEngine()
{
    // Stops the worker before this class's members are destroyed.
    stopWorker();
}

float TFullDereverbEngine::getBandCentreHz (int band) const
{
    // Two linear spacings: band 0 is centred at 41.67 Hz, band 95 at 7958.3 Hz, band 96 at 8125 Hz
    // and band 97 at 8375 Hz.
    if (band < lowBands)
        return (float) band * lowBandWidthHz + lowBandCentreHz;

    return (float) (band - lowBands) * highBandWidthHz + highBandCentreHz;
}

bool TFullDereverbEngine::supportsSampleRate (double rate) const
{
    // A 0.01 Hz tolerance lets a host's double rate such as 48000.0 match a configuration's
    // integer rate.
    return std::any_of (configurations.begin(), configurations.end(),
                        [rate] (const RateConfiguration& c) { return std::abs ((double) c.sampleRate - rate) < 0.01; });
}

//==============================================================================
bool TFullDereverbEngine::loadModel (const void* data, size_t numBytes)
{
    // The old configuration is dropped before parsing, so a failed load never leaves the previous
    // one active.
    beginLoad();
    hasActiveConfiguration = false;
    configurations.clear();

    if (data == nullptr || ! parsePayload (static_cast<const uint8_t*> (data), numBytes))
        return false;

    return finishLoad();
}

bool TFullDereverbEngine::parsePayload (const uint8_t* data, size_t numBytes)
{
    // Too short for the fixed header, so it is rejected before any field is read.
    if (numBytes < (size_t) fm::headerBytes)
        return false;

    uint64_t expectedMagic = 0;
    std::memcpy (&expectedMagic, fm::magic, 8);

    if (readU64 (data) != expectedMagic || readU32 (data + 8) != fm::version)
        return false;

    const uint32_t weightCount = readU32 (data + 12);
    const uint32_t numConfigs = readU32 (data + 16);

    if (numConfigs < (uint32_t) fm::minConfigs || numConfigs > (uint32_t) fm::maxConfigs
        || readI32 (data + 20) != fm::numEncoderBins
        || readI32 (data + 24) != fm::numBands
        || readI32 (data + 28) != fm::fadeInFrames)
        return false;

    // The size must match exactly: the header, one record per configuration, then weightCount
    // floats, with sums in 64 bits so a huge weightCount cannot wrap.
    const uint64_t expectedBytes = (uint64_t) fm::headerBytes + (uint64_t) fm::configRecordBytes * numConfigs
                                 + 4 * (uint64_t) weightCount;
    if ((uint64_t) numBytes != expectedBytes)
        return false;

    configurations.resize (numConfigs);

    for (uint32_t n = 0; n < numConfigs; ++n)
    {
        const uint8_t* record = data + fm::headerBytes + fm::configRecordBytes * n;
        auto& config = configurations[n];
        config.sampleRate = readI32 (record);
        config.frameSize = readI32 (record + 4);
        config.hopSize = readI32 (record + 8);
        config.gainRampSamples = readI32 (record + 12);

        // hopSize must be at least 1 and below frameSize, so frames overlap; gainRampSamples of at
        // least 1 keeps applyResult's division by it away from zero.
        if (config.sampleRate < fm::minSampleRate
            || config.frameSize < fm::minFrameSize || config.frameSize > fm::maxFrameSize
            || config.hopSize < 1 || config.hopSize >= config.frameSize
            || config.gainRampSamples < 1)
            return false;
    }

    // The weights start right after the last record and must end exactly at the payload's end.
    PayloadReader reader { data + fm::headerBytes + fm::configRecordBytes * numConfigs, data + numBytes };
    // Returns false at the first short read; the order of the reads is the payload layout.
    const auto parseWeights = [&]
    {
        for (int j = 0; j < fm::numEncoderLayers; ++j)
        {
            auto& layer = encoder[(size_t) j];
            layer.inChannels = fm::encoderInChannels[j];
            layer.outChannels = fm::encoderOutChannels[j];
            layer.inLength = fm::encoderInLength[j];
            layer.outLength = fm::encoderOutLength[j];
            layer.stride = fm::encoderStride[j];

            if (! reader.readFloats (layer.weights, (size_t) (layer.outChannels * layer.inChannels * fm::kernelWidth)))
                return false;
        }

        // Activations follow all the encoder weights, and only layer 0's is biasOnly.
        for (int j = 0; j < fm::numEncoderLayers; ++j)
            if (! reader.readActivation (encoder[(size_t) j].activation, (size_t) fm::encoderOutChannels[j], j == 0))
                return false;

        for (size_t b = 0; b < residualBlocks.size(); ++b)
        {
            auto& block = residualBlocks[b];
            const int stage = stageOf ((int) b);
            block.channels = fm::encoderOutChannels[stage];
            block.length = fm::encoderOutLength[stage];
            // Dilation doubles within a stage: 1, 2, 4, … for b % blocksPerStage = 0, 1, 2, …
            block.dilation = 1 << (b % fm::blocksPerStage);
            const size_t taps = (size_t) (block.channels * fm::kernelWidth);

            if (! (reader.readFloats (block.tapsDelayed, taps)
                   && reader.readFloats (block.tapsCurrent, taps)
                   && reader.readActivation (block.activation, (size_t) block.channels, false)))
                return false;

            // One slot of channels × length per dilation step; runResidualBlock uses slot
            // frameIndex % dilation, so each slot is reused every dilation frames.
            block.history.assign ((size_t) (block.length * block.dilation * block.channels), 0.0f);
        }

        if (! (reader.readFloats (denseWeights, (size_t) (fm::denseSize * fm::flatSize))
               && reader.readActivation (denseActivation, (size_t) fm::denseSize, false)
               && reader.readGru (gruLayers[0], fm::denseSize, fm::gruSize)
               && reader.readGru (gruLayers[1], fm::gruSize, fm::gruSize)))
            return false;

        decoderCell.inputSize = fm::projSize;
        decoderCell.hiddenSize = fm::decoderSize;
        decoderCell.hidden.assign ((size_t) fm::decoderSize, 0.0f);

        if (! (reader.readFloats (projWeights, (size_t) (fm::projSize * fm::gruSize))
               && reader.readGru (decoderCell, fm::projSize, fm::decoderSize)
               && reader.readFloats (gainTable, (size_t) fm::gainTableSize)
               && reader.readFloats (bandMix, (size_t) (numBands * numBands))))
            return false;

        // The per-rate filter data follows the shared weights, in the same order as the records.
        for (auto& config : configurations)
            if (! (reader.readFloat (config.dcCoeff)
                   && reader.readFloat (config.levelDecay)
                   && reader.readFloats (config.bandG, numBands)
                   && reader.readFloats (config.bandQ, numBands)
                   && reader.readFloats (config.bandRampStep, numBands)
                   && reader.readFloats (config.eqMatrix, (size_t) (numBands * numBands))))
                return false;

        return true;
    };

    const bool complete = parseWeights();

    for (auto& layer : encoder)
        layer.output.assign ((size_t) (layer.outChannels * layer.outLength), 0.0f);
    scratch.assign ((size_t) fm::scratchSize, 0.0f);

    // The weights must fill exactly weightCount floats: a count larger than the reads leaves pos
    // short of end.
    if (! complete || reader.pos != reader.end)
        return false;

    // Every configuration must pass, so one unusable rate rejects the whole payload.
    if (! std::all_of (configurations.begin(), configurations.end(), isConfigurationUsable))
        return false;

    // One staging buffer serves all layers, so it takes the largest size any layer needs.
    int stagingSize = 0;
    for (auto& layer : encoder)
    {
        layer.packedWeights.resize ((size_t) packedConvWeightsSize (layer.outChannels, layer.inChannels));
        packConvWeights (layer.weights.data(), layer.outChannels, layer.inChannels, layer.packedWeights.data());
        stagingSize = std::max (stagingSize, convolveStagingSize (layer.inChannels, layer.outLength, layer.stride));
    }
    convStaging.assign ((size_t) stagingSize, 0.0f);

    return true;
}

/** True when the per-rate data can only give finite, stable filters: finite values,
    a DC blocker and level tracker that do not grow, and bells whose coefficients
    are finite and normal over the whole gain range (the audio thread flushes
    denormals to zero, which would turn a tiny Q into a division by zero). */
bool TFullDereverbEngine::isConfigurationUsable (const RateConfiguration& config)
{
    const auto finite = [] (const std::vector<float>& v) { return allFinite (v.data(), (int) v.size()); };

    // A dcCoeff beyond ±1 would let the DC blocker grow, and a levelDecay outside [0, 1] would let
    // the level tracker grow or flip sign.
    if (! (std::abs (config.dcCoeff) <= 1.0f && config.levelDecay >= 0.0f && config.levelDecay <= 1.0f
           && finite (config.bandG) && finite (config.bandQ) && finite (config.bandRampStep) && finite (config.eqMatrix)))
        return false;

    for (int b = 0; b < numBands; ++b)
    {
        const float g = config.bandG[(size_t) b];
        const float q = config.bandQ[(size_t) b];
        const float rampStep = config.bandRampStep[(size_t) b];

        if (! (g >= 0.0f && q > 0.0f))
            return false;

        // Checks the two ends and the middle of the range applyResult clamps to, where A runs from
        // about 0.0316 to 31.6.
        for (const float gainDb : { -maxBellDb, 0.0f, maxBellDb })
        {
            const float A = decibelsToGain (gainDb);
            const float s = std::sqrt (A) * q;
            const float k = 1.0f / s;
            const float m = (A - 1.0f) / s;
            const float d = 1.0f + g * (g + k);
            const float a1 = 1.0f / d;
            const float a3 = g * g / d;
            // Bounds how far one hop's ramp could move the coefficients: the per-sample step times
            // hopSize must stay finite.
            const float largestStep = (std::abs (m) + 1.0f + a1 + a3) * std::abs (rampStep) * (float) config.hopSize;

            if (! (std::isnormal (s) && std::isfinite (k) && std::isfinite (d) && std::isfinite (a3)
                   && std::isfinite (largestStep)))
                return false;
        }
    }

    return true;
}

bool TFullDereverbEngine::selectConfiguration (int rate)
{
    // An exact integer match, unlike the tolerance supportsSampleRate allows.
    const auto match = std::find_if (configurations.begin(), configurations.end(),
                                     [rate] (const RateConfiguration& c) { return c.sampleRate == rate; });
    if (match == configurations.end())
        return false;

    sampleRate = match->sampleRate;
    frameSize = match->frameSize;
    hopSize = match->hopSize;
    gainRampSamples = match->gainRampSamples;
    // The non-negative bins of a real transform, so a frameSize of 1536 gives 769.
    numBins = frameSize / 2 + 1;
    dcCoeff = match->dcCoeff;
    levelDecay = match->levelDecay;
    // Each fixed-size array receives numBands values, or numBands² for eqMatrix, which are the
    // lengths the parser read.
    std::copy (match->bandG.begin(), match->bandG.end(), bandG);
    std::copy (match->bandQ.begin(), match->bandQ.end(), bandQ);
    std::copy (match->bandRampStep.begin(), match->bandRampStep.end(), bandRampStep);
    std::copy (match->eqMatrix.begin(), match->eqMatrix.end(), eqMatrix);
    hasActiveConfiguration = true;
    return true;
}

void TFullDereverbEngine::resetEngineState()
{
    dcPrevInput = 0.0f;
    dcPrevOutput = 0.0f;
    resetNetworkState();
    resetFilterState();
}

void TFullDereverbEngine::resetNetworkState() noexcept
{
    inputLevel = 0.0f;
    // frameIndex drives both the fade-in and the residual history slot, so zeroing it restarts
    // both.
    frameIndex = 0;

    for (auto& layer : encoder)
        std::fill (layer.output.begin(), layer.output.end(), 0.0f);
    for (auto& block : residualBlocks)
        std::fill (block.history.begin(), block.history.end(), 0.0f);
    for (auto& layer : gruLayers)
        std::fill (layer.hidden.begin(), layer.hidden.end(), 0.0f);
    std::fill (decoderCell.hidden.begin(), decoderCell.hidden.end(), 0.0f);
}

bool TFullDereverbEngine::isNetworkStateFinite() const noexcept
{
    // Everything else the network keeps is rewritten from these within a few frames.
    return std::isfinite (inputLevel)
        && allFinite (gruLayers[0].hidden.data(), (int) gruLayers[0].hidden.size())
        && allFinite (gruLayers[1].hidden.data(), (int) gruLayers[1].hidden.size())
        && allFinite (decoderCell.hidden.data(), (int) decoderCell.hidden.size());
}

void TFullDereverbEngine::resetFilterState() noexcept
{
    // All values are zeroed first, then a1 to a3 are set to a neutral bell: with m at 0, each bell
    // leaves x unchanged.
    for (float* bandArray : { bellM, bellA1, bellA2, bellA3, bellStepM, bellStepA1, bellStepA2, bellStepA3, bellIc1, bellIc2 })
        std::fill (bandArray, bandArray + numBands, 0.0f);

    for (int b = 0; b < numBands; ++b)
    {
        // Without a configuration, g = 0 and q = 1 give d = 1, a1 = 1 and a2 = a3 = 0.
        const float g = hasActiveConfiguration ? bandG[b] : 0.0f;
        const float q = hasActiveConfiguration ? bandQ[b] : 1.0f;
        const float d = 1.0f + g * (g + 1.0f / q);
        bellA1[b] = 1.0f / d;
        bellA2[b] = g / d;
        bellA3[b] = g * g / d;
    }

    outputGain = 1.0f;
    outputGainStep = 0.0f;
    bandRampLeft = 0;
    gainRampLeft = 0;
}

//==============================================================================
void TFullDereverbEngine::conditionAnalysis (const float* in, float* out, int numSamples)
{
    // A one-pole DC blocker; only the analysis sees its output, the filters get the raw input.
    float prevIn = dcPrevInput;
    float prevOut = dcPrevOutput;

    for (int i = 0; i < numSamples; ++i)
    {
        const float x = in[i];
        // y[n] = c · (x[n] − x[n−1] + y[n−1]); a constant input gives a zero difference, so y
        // decays by dcCoeff per sample.
        const float y = (x - prevIn + prevOut) * dcCoeff;
        prevIn = x;
        prevOut = y;
        out[i] = y;
    }

    // Sanitised input keeps a stable blocker finite; never let it stay otherwise.
    const bool finite = std::isfinite (prevOut);
    dcPrevInput = finite ? prevIn : 0.0f;
    dcPrevOutput = finite ? prevOut : 0.0f;
}

void TFullDereverbEngine::runInference (const float* frame, float* result)
{
    // Only the first frameSize entries enter the transform.
    kiss_fft_cpx input[TRDereverbEngine::maxFrameSize];
    for (int i = 0; i < frameSize; ++i)
        input[i] = { frame[i], 0.0f };

    forwardFft (input, spectrum);

    float magnitudeSum = 0.0f;
    for (int k = 0; k < numBins; ++k)
        magnitudeSum += std::hypot (spectrum[k].r, spectrum[k].i);

    // The level is the mean bin magnitude times levelFactor, held as a peak: it jumps up to a
    // louder frame at once and otherwise falls by levelDecay per frame.
    const float candidate = magnitudeSum / (float) numBins * levelFactor;
    const float decayed = inputLevel * levelDecay;
    inputLevel = candidate >= decayed ? candidate : decayed;

    // Only a level strictly between 0 and 1 rescales, so silence never divides by zero; a level of
    // 0.5 gives a scale of 0.6666667 / 0.5 ≈ 1.333.
    const float scale = (inputLevel > 0.0f && inputLevel < 1.0f) ? normalisation / inputLevel : normalisation;

    constexpr int planeLength = fm::numEncoderBins + 1;
    float planes[2 * planeLength];
    // Bin 0 is skipped; bins 1 to numEncoderBins fill the real plane, then the imaginary plane,
    // and each plane ends with one zero entry.
    for (int k = 1; k <= fm::numEncoderBins; ++k)
    {
        planes[k - 1] = scale * spectrum[k].r;
        planes[planeLength + k - 1] = scale * spectrum[k].i;
    }
    planes[planeLength - 1] = 0.0f;
    planes[2 * planeLength - 1] = 0.0f;

    float dense[fm::denseSize];
    runEncoder (planes, dense);

    float g1[fm::gruSize];
    float g2[fm::gruSize];
    gruStep (gruLayers[0], dense, g1);
    gruStep (gruLayers[1], g1, g2);

    float h[fm::decoderSize];
    runDecoder (g2, h);

    float db[numBands];
    for (int i = 0; i < numBands; ++i)
    {
        // h is limited to [0, 1] and scaled to [0, 256]; h = 0.3 gives u = 76.8, so n = 76 and g
        // lies 80 % of the way from entry 76 to entry 77.
        const float u = clampOrLower (h[i], 0.0f, 1.0f) * gainCurveScale;
        const int n = (int) std::floor (u);

        // u = 256 is the top of the table; the interpolation would only round onto it.
        const float g = n >= fm::gainTableSize - 1
                          ? gainTable[(size_t) (fm::gainTableSize - 1)]
                          : gainTable[(size_t) n] + (gainTable[(size_t) n + 1] - gainTable[(size_t) n]) * (u - (float) n);
        // Flooring the gain before log10 keeps log10 away from zero and negative values.
        db[i] = 20.0f * std::log10 (atLeast (g, dbFloor));
    }

    float mixed[numBands];
    // bandMix, a numBands × numBands matrix from the payload, maps the dB vector to the values
    // that are then faded.
    matVec (bandMix.data(), numBands, numBands, db, mixed);

    // At frame 0 both a and the fade are 0, so the first result is all zero; from frame 125 on a
    // stays 1 and the fade stays constant.
    const float a = std::min ((float) frameIndex * fadeInStep, 1.0f);
    const float s = std::sin (a * fadeAngleFactor);
    const float fade = s * s;

    for (int k = 0; k < numBands; ++k)
        result[k] = fade * mixed[k];

    // The increment also selects the next frame's residual history slot.
    ++frameIndex;
}

void TFullDereverbEngine::runEncoder (const float* planes, float* out192)
{
    const float* input = planes;

    for (int j = 0; j < fm::numEncoderLayers; ++j)
    {
        auto& layer = encoder[(size_t) j];
        convolve3 (input, layer.inChannels, layer.inLength, layer.packedWeights.data(),
                   layer.outChannels, layer.stride, layer.output.data(), layer.outLength, convStaging.data());
        biasActivation (layer.output.data(), layer.outChannels, layer.outLength, layer.activation);

        // Only the first numResidualStages layers get residual blocks, blocksPerStage each,
        // indexed j · blocksPerStage + b.
        if (j < fm::numResidualStages)
            for (int b = 0; b < fm::blocksPerStage; ++b)
                runResidualBlock (residualBlocks[(size_t) (j * fm::blocksPerStage + b)], layer.output.data());

        // Each layer reads the previous layer's output buffer, so every layer keeps its own.
        input = layer.output.data();
    }

    // The middle position of the last layer's seven is left out.
    const auto& last = encoder.back();
    float flat[fm::flatSize];
    // Channel c fills flat[6c .. 6c + 5] with positions 0–2 and 4–6.
    for (int c = 0; c < last.outChannels; ++c)
    {
        const float* row = last.output.data() + c * last.outLength;
        float* dest = flat + 6 * c;
        dest[0] = row[0]; dest[1] = row[1]; dest[2] = row[2];
        dest[3] = row[4]; dest[4] = row[5]; dest[5] = row[6];
    }

    matVec (denseWeights.data(), fm::denseSize, fm::flatSize, flat, out192);
    biasActivation (out192, fm::denseSize, 1, denseActivation);
}

void TFullDereverbEngine::runResidualBlock (ResidualBlock& block, float* x)
{
    const size_t slotSize = (size_t) (block.channels * block.length);
    // With dilation 4, frames 0, 4 and 8 share slot 0.
    float* past = block.history.data() + (size_t) (frameIndex % (uint64_t) block.dilation) * slotSize;

    residualBlock (x, past, block.channels, block.length, block.tapsCurrent.data(), block.tapsDelayed.data(),
                   block.activation, scratch.data());
}

void TFullDereverbEngine::gruStep (GruLayer& layer, const float* in, float* out)
{
    nre::gruStep (layer, in, out);
}

void TFullDereverbEngine::runDecoder (const float* in192, float* out128)
{
    float projected[fm::projSize];
    matVec (projWeights.data(), fm::projSize, fm::gruSize, in192, projected);
    gruStep (decoderCell, projected, out128);
}

//==============================================================================
void TFullDereverbEngine::applyResult (const float* result)
{
    // amount is read once per result, so a change made from another thread takes effect at the
    // next hop.
    const float a = amount.load();

    float target[numBands];
    float sum = 0.0f;
    for (int i = 0; i < numBands; ++i)
    {
        // Targets are clamped to [−30, 0] dB; an amount of 0.5 with a result of −20 gives −10.
        target[i] = clampOrLower (a * result[i], minTargetDb, 0.0f);
        sum += target[i];
    }

    // Subtracting the mean splits the target into a broadband part, sent to the output gain, and a
    // per-band deviation, sent through eqMatrix to the bells.
    const float mean = sum * inverseNumBands;
    float deviation[numBands];
    for (int i = 0; i < numBands; ++i)
        deviation[i] = target[i] - mean;

    float bellDb[numBands];
    matVec (eqMatrix, numBands, numBands, deviation, bellDb);

    for (int j = 0; j < numBands; ++j)
    {
        const float gainDb = clampOrLower (bellDb[j], -maxBellDb, maxBellDb);
        const float A = decibelsToGain (gainDb);
        // At 0 dB, A = 1, so m = 0 and the bell passes the signal unchanged.
        const float s = std::sqrt (A) * bandQ[j];
        const float k = 1.0f / s;
        const float m = (A - 1.0f) / s;
        const float g = bandG[j];
        const float d = 1.0f + g * (g + k);
        const float a1 = 1.0f / d;
        const float a2 = g / d;
        const float a3 = g * g / d;
        // Each coefficient moves toward its new value by bandRampStep of the distance per sample,
        // for the hopSize samples set below.
        bellStepM[j] = (m - bellM[j]) * bandRampStep[j];
        bellStepA1[j] = (a1 - bellA1[j]) * bandRampStep[j];
        bellStepA2[j] = (a2 - bellA2[j]) * bandRampStep[j];
        bellStepA3[j] = (a3 - bellA3[j]) * bandRampStep[j];
    }

    bandRampLeft = hopSize;

    // The output gain only ever cuts: the mean is clamped to [−15, 0] dB and ramped linearly over
    // gainRampSamples.
    const float outputDb = clampOrLower (mean, minOutputGainDb, 0.0f);
    outputGainStep = (decibelsToGain (outputDb) - outputGain) / (float) gainRampSamples;
    gainRampLeft = gainRampSamples;

    beginMaskWrite();
    for (int i = 0; i < numBands; ++i)
        writeMaskBand (i, decibelsToGain (deviation[i] + outputDb));
    endMaskWrite();
}

float TFullDereverbEngine::filterSample (float x) noexcept
{
    // The output gain steps before it is applied, so the first ramped sample already uses one
    // step.
    if (gainRampLeft > 0)
    {
        outputGain += outputGainStep;
        --gainRampLeft;
    }

    for (int b = 0; b < numBands; ++b)
    {
        if (bandRampLeft > 0)
        {
            bellM[b] += bellStepM[b];
            bellA1[b] += bellStepA1[b];
            bellA2[b] += bellStepA2[b];
            bellA3[b] += bellStepA3[b];
        }

        // Each bell adds m times its band-pass to x, and each state becomes twice its new output
        // minus its old value.
        const float w = x - bellIc2[b];
        const float bp = bellA1[b] * bellIc1[b] + bellA2[b] * w;
        const float lp = bellIc2[b] + bellA2[b] * bellIc1[b] + bellA3[b] * w;
        bellIc1[b] = 2.0f * bp - bellIc1[b];
        bellIc2[b] = 2.0f * lp - bellIc2[b];
        x = x + bellM[b] * bp;
    }

    // The band ramp counts once per sample, after every band has stepped.
    if (bandRampLeft > 0)
        --bandRampLeft;

    return x * outputGain;
}

void TFullDereverbEngine::filterBlock (float* samples, int numSamples)
{
    if (numSamples <= 0)
        return;

    // The ramp may end inside the block: 100 samples left in a block of 128 ramps only the first
    // 100.
    const int rampSamples = std::min (bandRampLeft, numSamples);

    // Groups of 16 bands; _mm_load_ps needs the band arrays 16-byte aligned, and numBands must be
    // a multiple of 16.
    for (int first = 0; first < numBands; first += 4 * bandGroupRegisters)
        filterBandGroup<bandGroupRegisters> (first, samples, numSamples, rampSamples);

    bandRampLeft -= rampSamples;
    applyOutputGain (samples, numSamples);
}

/*  The bells are in series within a sample, so a group of bands runs as a wavefront:
    at step t, lane i filters sample t - i of band firstBand + i, and each lane's
    output moves one lane up to be the next band's input at the next step. Every band
    sees the same operations in the same order as in filterSample, so the output is
    bit-identical. Lanes outside the block, and lanes past the ramp, are masked.
    A group spans several registers so that their independent steps hide each
    other's latency. */
template <int numRegisters>
void TFullDereverbEngine::filterBandGroup (int firstBand, float* buffer, int numSamples, int rampSamples) noexcept
{
    // With four registers there are 16 lanes: a sample enters lane 0 at step t and leaves lane 15
    // at step t + 15.
    constexpr int lag = 4 * numRegisters - 1;   // steps from a sample's first band to its last
    __m128 m[numRegisters], a1[numRegisters], a2[numRegisters], a3[numRegisters];
    __m128 ic1[numRegisters], ic2[numRegisters], x[numRegisters];
    __m128i laneIndex[numRegisters];

    for (int r = 0; r < numRegisters; ++r)
    {
        const int band = firstBand + 4 * r;
        m[r] = _mm_load_ps (bellM + band);
        a1[r] = _mm_load_ps (bellA1 + band);
        a2[r] = _mm_load_ps (bellA2 + band);
        a3[r] = _mm_load_ps (bellA3 + band);
        ic1[r] = _mm_load_ps (bellIc1 + band);
        ic2[r] = _mm_load_ps (bellIc2 + band);
        x[r] = _mm_setzero_ps();
        // Lane i of register r holds band firstBand + 4r + i, and at step t it works on sample t −
        // (4r + i).
        laneIndex[r] = _mm_set_epi32 (4 * r + 3, 4 * r + 2, 4 * r + 1, 4 * r);
    }

    // Only lane 0 starts with a sample; the other lanes stay zero until the wavefront reaches
    // them.
    x[0] = _mm_set_ss (buffer[0]);
    const __m128 two = _mm_set1_ps (2.0f);

    struct StepResult { __m128 y, ic1, ic2; };

    const auto filter = [&] (int r)
    {
        const __m128 w = _mm_sub_ps (x[r], ic2[r]);
        const __m128 bp = _mm_add_ps (_mm_mul_ps (a1[r], ic1[r]), _mm_mul_ps (a2[r], w));
        const __m128 lp = _mm_add_ps (_mm_add_ps (ic2[r], _mm_mul_ps (a2[r], ic1[r])), _mm_mul_ps (a3[r], w));
        return StepResult { _mm_add_ps (x[r], _mm_mul_ps (m[r], bp)),
                            _mm_sub_ps (_mm_mul_ps (two, bp), ic1[r]),
                            _mm_sub_ps (_mm_mul_ps (two, lp), ic2[r]) };
    };

    const auto rampBy = [&] (int r, __m128 mask)
    {
        const int band = firstBand + 4 * r;
        m[r] = select (mask, _mm_add_ps (m[r], _mm_load_ps (bellStepM + band)), m[r]);
        a1[r] = select (mask, _mm_add_ps (a1[r], _mm_load_ps (bellStepA1 + band)), a1[r]);
        a2[r] = select (mask, _mm_add_ps (a2[r], _mm_load_ps (bellStepA2 + band)), a2[r]);
        a3[r] = select (mask, _mm_add_ps (a3[r], _mm_load_ps (bellStepA3 + band)), a3[r]);
    };

    const auto rampAll = [&] (int r)
    {
        const int band = firstBand + 4 * r;
        m[r] = _mm_add_ps (m[r], _mm_load_ps (bellStepM + band));
        a1[r] = _mm_add_ps (a1[r], _mm_load_ps (bellStepA1 + band));
        a2[r] = _mm_add_ps (a2[r], _mm_load_ps (bellStepA2 + band));
        a3[r] = _mm_add_ps (a3[r], _mm_load_ps (bellStepA3 + band));
    };

    const auto advance = [&] (int t, const __m128 (&y)[numRegisters])
    {
        // buffer[t − lag] was read at step t − lag − 1, so writing it in place overwrites no input
        // still to be read.
        if (t >= lag)
            buffer[t - lag] = _mm_cvtss_f32 (_mm_shuffle_ps (y[numRegisters - 1], y[numRegisters - 1], 0xff));

        for (int r = numRegisters - 1; r > 0; --r)
        {
            const __m128 shifted = _mm_castsi128_ps (_mm_slli_si128 (_mm_castps_si128 (y[r]), 4));
            // Each register shifts its lanes up by one, and lane 0 takes the top lane of the
            // register below.
            x[r] = _mm_move_ss (shifted, _mm_shuffle_ps (y[r - 1], y[r - 1], 0xff));
        }

        const __m128 shifted = _mm_castsi128_ps (_mm_slli_si128 (_mm_castps_si128 (y[0]), 4));
        // Lane 0 of register 0 takes the next input sample, or zero once the block is used up.
        x[0] = t + 1 < numSamples ? _mm_move_ss (shifted, _mm_set_ss (buffer[t + 1])) : shifted;
    };

    const auto runMasked = [&] (int from, int to)
    {
        for (int t = from; t < to; ++t)
        {
            __m128 y[numRegisters];

            for (int r = 0; r < numRegisters; ++r)
            {
                const __m128i n = _mm_sub_epi32 (_mm_set1_epi32 (t), laneIndex[r]);
                const __m128i started = _mm_cmpgt_epi32 (n, _mm_set1_epi32 (-1));
                // valid covers lanes whose sample number n lies in [0, numSamples), and only those
                // lanes update their states; ramping covers n in [0, rampSamples).
                const __m128 valid = _mm_castsi128_ps (_mm_and_si128 (started, _mm_cmplt_epi32 (n, _mm_set1_epi32 (numSamples))));
                const __m128 ramping = _mm_castsi128_ps (_mm_and_si128 (started, _mm_cmplt_epi32 (n, _mm_set1_epi32 (rampSamples))));

                rampBy (r, ramping);
                const auto step = filter (r);
                ic1[r] = select (valid, step.ic1, ic1[r]);
                ic2[r] = select (valid, step.ic2, ic2[r]);
                // An invalid lane's y moves up with the same out-of-range sample number, so it
                // never updates a state or reaches buffer.
                y[r] = step.y;
            }

            advance (t, y);
        }
    };

    const auto runFull = [&] (int from, int to, bool ramping)
    {
        for (int t = from; t < to; ++t)
        {
            __m128 y[numRegisters];

            for (int r = 0; r < numRegisters; ++r)
            {
                if (ramping)
                    rampAll (r);

                const auto step = filter (r);
                ic1[r] = step.ic1;
                ic2[r] = step.ic2;
                y[r] = step.y;
            }

            advance (t, y);
        }
    };

    // Steps 0 .. numSamples + lag - 1; the middle runs without masks where all lanes agree.
    const int end = numSamples + lag;
    // For numSamples 128, rampSamples 100 and lag 15, the steps run masked 0–14, full with ramp
    // 15–99, masked 100–114, full without ramp 115–127, then masked 128–142.
    runMasked (0, std::min (lag, end));
    runFull (lag, std::min (numSamples, rampSamples), true);
    runMasked (std::max (lag, rampSamples), std::min (numSamples, rampSamples + lag));
    runFull (std::max (lag, rampSamples + lag), numSamples, false);
    runMasked (std::max (lag, numSamples), end);

    // Coefficients are stored with the ramp applied, so the next block continues from where this
    // one stopped.
    for (int r = 0; r < numRegisters; ++r)
    {
        const int band = firstBand + 4 * r;
        _mm_store_ps (bellM + band, m[r]);
        _mm_store_ps (bellA1 + band, a1[r]);
        _mm_store_ps (bellA2 + band, a2[r]);
        _mm_store_ps (bellA3 + band, a3[r]);
        _mm_store_ps (bellIc1 + band, ic1[r]);
        _mm_store_ps (bellIc2 + band, ic2[r]);
    }
}

void TFullDereverbEngine::applyOutputGain (float* samples, int numSamples) noexcept
{
    for (int i = 0; i < numSamples; ++i)
    {
        // The gain ramp runs per sample and carries across blocks until gainRampLeft reaches zero.
        if (gainRampLeft > 0)
        {
            outputGain += outputGainStep;
            --gainRampLeft;
        }

        samples[i] *= outputGain;
    }
}

} // namespace nre
