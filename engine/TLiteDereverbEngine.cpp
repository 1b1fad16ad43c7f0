/*
 * Implements the Lite engine: a payload parser, per-rate setup, a per-frame network and a
 * per-sample filter bank. loadModel checks a little-endian payload made of a header, per-rate
 * records, time constants and floats, then keeps the weights and rate tables. selectConfiguration
 * copies one rate's tables into the active fields and turns the millisecond time constants into
 * frame counts that size the ring histories, so it must run before runInference. Each hop,
 * runInference turns a frame into log band-energy features and passes them through dilated
 * convolution blocks and recurrent layers. It yields a broadband term and one term per band.
 * applyResult scales and clamps these into per-sample ramps, which filterBlock applies while
 * subtracting weighted band-filter outputs from the input.
 */
#include "TLiteDereverbEngine.h"
#include "TRLiteNetwork.h"
#include "TRNetworkMath.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <new>
#include <stdexcept>
#include <utility>

#if defined (__SSE2__) || defined (_M_X64)
 #include <emmintrin.h>
 // Defined only when the compiler targets SSE2 or x64. filterBlock then runs four bands per __m128
 // instead of the scalar loop.
 #define NRE_LITE_SSE2 1
#endif

namespace nre
{

namespace
{
    // Time constants of the payload, by index.
    enum TimeConstant
    {
        // Indices into the numTimeConstants floats that follow the configuration records.
        // selectConfiguration turns the millisecond entries into frame counts at the chosen rate's
        // hop.
        firstDilation = 0,           // s0..s5, ms
        firstMovingMean = 6,         // s6..s8, ms
        unusedBounded = 9,           // at most 60
        unusedFinite = 10,
        layerNormEpsilon = 11,
        hopMs = 12,
        frameMs = 13,
        fadeInMs = 14,
        maxAnalysedHz = 15,
        lowHz = 16,
        highHz = 17
    };

    constexpr float maxLayerNormEpsilon = 0.01f;
    constexpr float maxUnusedBounded = 60.0f;

    // Bounds of the gains: the broadband term lies in -0.05..1 - 10^-0.75 and
    // every band's total gain 1 - d - p in 0.05..1.5.
    const float maxBroadbandTerm = 1.0f - std::pow (10.0f, -0.75f);
    constexpr float minBroadbandTerm = -0.05f;
    // Band terms are clamped to these bounds minus the broadband term. That keeps d + p in
    // -0.5..0.95, and so 1 - d - p in 0.05..1.5.
    constexpr float bandTermFloor = -0.5f;
    constexpr float bandTermCeiling = 0.95f;
    // Lower bound on each mask band that applyResult writes.
    constexpr float minMaskValue = 0.0001f;

    uint32_t readU32 (const uint8_t* p) noexcept
    {
        // Little-endian whatever the host byte order: byte 0 is the least significant.
        return (uint32_t) p[0] | ((uint32_t) p[1] << 8) | ((uint32_t) p[2] << 16) | ((uint32_t) p[3] << 24);
    }

    // Low word first, matching the byte order of readU32.
    uint64_t readU64 (const uint8_t* p) noexcept  { return (uint64_t) readU32 (p) | ((uint64_t) readU32 (p + 4) << 32); }
    int32_t readI32 (const uint8_t* p) noexcept   { return (int32_t) readU32 (p); }

    float readF32 (const uint8_t* p) noexcept
    {
        const uint32_t bits = readU32 (p);
        float value;
        // memcpy reinterprets the bits without a pointer cast that would break strict aliasing.
        std::memcpy (&value, &bits, sizeof (value));
        return value;
    }

    /** Reads arrays of floats in payload order; a read that would run past the end fails. */
    struct FloatCursor
    {
        const uint8_t* data;
        size_t size;
        // Byte offset of the next read. Every read assumes it does not exceed size.
        size_t position;

        bool read (float* dest, size_t count) noexcept
        {
            // Dividing the remaining bytes by 4 avoids the overflow that 4 * count could cause.
            // With 10 bytes left, count 3 fails because 10 / 4 = 2.
            if (count > (size - position) / 4)
                return false;

            for (size_t i = 0; i < count; ++i)
                dest[i] = readF32 (data + position + 4 * i);

            position += 4 * count;
            return true;
        }

        bool read (std::vector<float>& dest, size_t count)
        {
            if (count > (size - position) / 4)
                return false;

            // Resizes only after the check, so a failed read leaves dest unchanged.
            dest.resize (count);
            return read (dest.data(), count);
        }

        /** Fills the first `count` floats of each of `rows` rows spaced `stride` apart. */
        bool readRows (float* dest, size_t rows, size_t count, size_t stride) noexcept
        {
            // Stops at the first short read, leaving any earlier rows already written.
            for (size_t r = 0; r < rows; ++r)
                if (! read (dest + r * stride, count))
                    return false;
            return true;
        }
    };

    bool allFinite (const float* values, size_t count) noexcept
    {
        for (size_t i = 0; i < count; ++i)
            if (! std::isfinite (values[i]))
                return false;
        return true;
    }

    bool allFinite (const std::vector<float>& values) noexcept  { return allFinite (values.data(), values.size()); }

    /** Rounds to nearest, ties to even (the default rounding mode), saturating at the int range. */
    int roundToInt (double value) noexcept
    {
        // The clamps keep the following int cast in range for any finite value.
        const double rounded = std::nearbyint (value);

        if (rounded >= (double) INT_MAX)
            return INT_MAX;
        if (rounded <= (double) INT_MIN)
            return INT_MIN;
        return (int) rounded;
    }

    /** A duration in ms as a count of frames at the configuration's hop rate. */
    int framesFor (float milliseconds, int sampleRate, int hopSize) noexcept
    {
        // 500 ms at 48000 Hz with hop 384 gives 500 × 48000 × 0.001 / 384 = 62.5. Ties go to even,
        // so that rounds to 62.
        return roundToInt ((double) milliseconds * (double) sampleRate * (0.001 / (double) hopSize));
    }

    bool timeConstantsValid (const float* s) noexcept
    {
        // Finiteness is checked first, so the range tests below only compare real numbers.
        for (int i = 0; i < TLiteDereverbEngine::numTimeConstants; ++i)
            if (! std::isfinite (s[i]))
                return false;

        if (! (s[unusedBounded] > 0.0f && s[unusedBounded] <= maxUnusedBounded))    return false;
        if (! (s[layerNormEpsilon] > 0.0f && s[layerNormEpsilon] <= maxLayerNormEpsilon)) return false;
        if (! (s[hopMs] > 0.0f))                 return false;
        if (! (s[frameMs] > s[hopMs]))           return false;
        if (! (s[fadeInMs] >= 0.0f))             return false;
        if (! (s[maxAnalysedHz] > 0.0f))         return false;
        if (! (s[lowHz] > 0.0f))                 return false;
        if (! (s[highHz] > s[lowHz]))            return false;

        // Every dilation and moving-mean duration must be positive. selectConfiguration still
        // floors the resulting frame counts at 1 and 2.
        for (int i = firstDilation; i < firstDilation + TLiteDereverbEngine::numBlocks; ++i)
            if (! (s[i] > 0.0f))
                return false;

        for (int i = firstMovingMean; i < firstMovingMean + TLiteDereverbEngine::numMovingMeans; ++i)
            if (! (s[i] > 0.0f))
                return false;

        return true;
    }

    bool roundsTo (double value, int expected) noexcept
    {
        // An exact comparison works because nearbyint returns a whole number and every int is
        // exact in a double.
        return std::nearbyint (value) == (double) expected;
    }

    bool consistentWithTimeConstants (int sampleRate, int frameSize, int hopSize, int numBins, const float* s) noexcept
    {
        // 32 ms at 48000 Hz is 1536 samples, so a record needs frameSize 1536. Likewise 8 ms needs
        // hopSize 384.
        if (! roundsTo ((double) s[frameMs] * (double) sampleRate * 0.001, frameSize))
            return false;

        if (! roundsTo ((double) s[hopMs] * (double) sampleRate * 0.001, hopSize))
            return false;

        // The format defines the bin count in float arithmetic.
        const float analysedBins = std::floor ((float) frameSize * s[maxAnalysedHz] / (float) sampleRate);
        const int half = frameSize / 2;
        // At 48000 Hz with frameSize 1536 and 16000 Hz analysed, floor (1536 × 16000 / 48000) =
        // 512 is under half of 768, so numBins must be 513. At 16000 Hz with frameSize 512, the
        // floor of 512 is capped at 256, giving 257.
        const int bins = analysedBins < (float) half ? (int) analysedBins : half;

        if (numBins != bins + 1)
            return false;

        // Allows highHz up to 0.01 Hz above the Nyquist frequency.
        return s[highHz] <= (float) sampleRate * 0.5f + 0.01f;
    }
}

//==============================================================================
TLiteDereverbEngine::TLiteDereverbEngine()
{
    // computeHead fills result[0] with the broadband term and result[1..numFilterBands] with the
    // band terms.
    resultSize = numOutputs;

    // Defaults in use until a payload passes validation. parsePayload replaces all time constants
    // only as its very last step.
    timeConstants[layerNormEpsilon] = 1.0e-5f;
    timeConstants[hopMs] = 8.0f;
    timeConstants[frameMs] = 32.0f;
    timeConstants[fadeInMs] = 500.0f;
    timeConstants[maxAnalysedHz] = 16000.0f;
}

TLiteDereverbEngine::~TLiteDereverbEngine()
{
    // The worker reads the weights and state below; it must be gone before they are.
    stopWorker();
}

bool TLiteDereverbEngine::supportsSampleRate (double sampleRate) const
{
    // Matches within 0.01 Hz, so 44100.001 counts as 44100. selectConfiguration, by contrast,
    // needs the exact int.
    return std::any_of (configurations.begin(), configurations.end(), [sampleRate] (const RateConfiguration& c)
    {
        return std::abs ((double) c.sampleRate - sampleRate) < 0.01;
    });
}

float TLiteDereverbEngine::getBandCentreHz (int band) const
{
    return bandCentreHz (band);
}

float TLiteDereverbEngine::bandCentreHz (int band) noexcept
{
    // Equal steps on the ERB-rate scale 21.4 log10 (1 + 0.00437 f) from 60 Hz to 16 kHz.
    float b = (float) band;
    // A band outside the range is clamped to the first or last band.
    b = std::min (b, (float) (numFilterBands - 1));
    b = std::max (0.0f, b);

    // 1.2622 and 70.92 are 1 + 0.00437 f at 60 Hz and 16 kHz. 228.83295 is 1 / 0.00437, which
    // turns the scale back into Hz.
    const float lo = std::log10 (1.2622f);
    const float hi = std::log10 (70.92f);
    const float x = (21.4f * hi - 21.4f * lo) * b * 0.0020316944f + lo;
    // Band 0 gives x = lo, so the result is (1.2622 - 1) × 228.83, about 60 Hz.
    return (std::pow (10.0f, x) - 1.0f) * 228.83295f;
}

//==============================================================================
bool TLiteDereverbEngine::loadModel (const void* data, size_t numBytes)
{
    beginLoad();
    // Cleared before parsing, so after a failed load no configuration remains and
    // supportsSampleRate is false for every rate.
    configurations.clear();

    if (data == nullptr || ! parsePayload (static_cast<const uint8_t*> (data), numBytes))
        return false;

    return finishLoad();
}

bool TLiteDereverbEngine::parsePayload (const uint8_t* p, size_t numBytes)
{
    if (numBytes < headerSize)
        return false;

    // Each of these must appear, in this order, as a u32 from byte 20 onward. A payload built for
    // another network shape is refused.
    static constexpr uint32_t dimensions[] = { numEnergyBands, numFeatures, hiddenSize, numRecurrentLayers,
                                               numBlocks, numFilterBands, numOutputs, kernelSize };

    if (readU64 (p) != payloadMagic || readU32 (p + 8) != payloadVersion)
        return false;

    // Count of all floats after the time constants, covering both the weights and the per-rate
    // tables. It is checked against numBytes below.
    const uint32_t weightCount = readU32 (p + 12);
    const uint32_t numConfigurations = readU32 (p + 16);

    if (numConfigurations < minConfigurations || numConfigurations > maxConfigurations)
        return false;

    for (size_t i = 0; i < std::size (dimensions); ++i)
        if (readU32 (p + 20 + 4 * i) != dimensions[i])
            return false;

    // Layout: the header, then numConfigurations records of four i32 (rate, frame, hop, bins),
    // then the time constants, then the floats.
    const size_t timeConstantsOffset = headerSize + configurationRecordSize * numConfigurations;
    const size_t weightsOffset = timeConstantsOffset + 4 * (size_t) numTimeConstants;

    // Checked before any record or time constant is read, so those reads stay inside the buffer.
    if (numBytes < weightsOffset)
        return false;

    configurations.reserve (numConfigurations);

    for (uint32_t i = 0; i < numConfigurations; ++i)
    {
        const uint8_t* record = p + headerSize + configurationRecordSize * i;
        RateConfiguration c;
        c.sampleRate = readI32 (record);
        c.frameSize  = readI32 (record + 4);
        c.hopSize    = readI32 (record + 8);
        c.numBins    = readI32 (record + 12);

        // Bounds each record on its own terms. Agreement with the time constants is checked once
        // those have been read.
        if (c.sampleRate < minRate || c.sampleRate > maxRate
             || c.frameSize < 2 || c.frameSize > maxFrameSize
             || c.hopSize < 1 || c.hopSize >= c.frameSize
             || c.numBins < 2 || c.numBins > maxNumBins || c.numBins > c.frameSize / 2 + 1)
            return false;

        configurations.push_back (std::move (c));
    }

    float s[numTimeConstants];
    for (int i = 0; i < numTimeConstants; ++i)
        s[i] = readF32 (p + timeConstantsOffset + 4 * (size_t) i);

    if (! timeConstantsValid (s))
        return false;

    for (const auto& c : configurations)
        if (! consistentWithTimeConstants (c.sampleRate, c.frameSize, c.hopSize, c.numBins, s))
            return false;

    // The 64-bit sum cannot overflow for a 32-bit count, and the equality rejects trailing bytes.
    if ((uint64_t) numBytes != (uint64_t) weightsOffset + 4 * (uint64_t) weightCount)
        return false;

    FloatCursor cursor { p, numBytes, weightsOffset };

    if (! (cursor.read (inputNormGain, numFeatures)
            && cursor.read (inputNormBias, numFeatures)
            && cursor.read (inputWeights, (size_t) hiddenSize * numFeatures)
            && cursor.read (inputBias, hiddenSize)))
        return false;

    for (auto& block : blocks)
    {
        // The payload holds the three taps per channel; the network wants one row per tap.
        float channelTaps[hiddenSize * kernelSize];
        if (! cursor.read (channelTaps, std::size (channelTaps)))
            return false;

        block.taps.resize ((size_t) kernelSize * hiddenSize);
        // Transposes [channel][tap] to [tap][channel]. Channel 5's tap 2 moves from index 5 ×
        // kernelSize + 2 to 2 × hiddenSize + 5. runConvBlock treats tap 0 as the oldest input, tap
        // 1 as the delayed one and tap 2 as the current one.
        for (int k = 0; k < hiddenSize; ++k)
            for (int tap = 0; tap < kernelSize; ++tap)
                block.taps[(size_t) tap * hiddenSize + k] = channelTaps[k * kernelSize + tap];

        if (! (cursor.read (block.depthwiseBias, hiddenSize)
                && cursor.read (block.pointwise, (size_t) pointwiseRows * hiddenSize)
                && cursor.read (block.pointwiseBias, pointwiseRows)
                && cursor.read (block.normGain, hiddenSize)
                && cursor.read (block.normBias, hiddenSize)))
            return false;
    }

    for (auto& layer : layers)
    {
        // Input and recurrent weights side by side, so that one pass over [x, h] gives a gate.
        constexpr size_t rowLength = 2 * hiddenSize;
        layer.weights.resize ((size_t) numGates * rowLength);

        // The left halves of the rows get the input weights and the right halves get the recurrent
        // ones. The second call starts hiddenSize floats in with the same 2 × hiddenSize stride,
        // matching inputs = [x, h] in runRecurrentLayer.
        if (! (cursor.readRows (layer.weights.data(), numGates, hiddenSize, rowLength)
                && cursor.readRows (layer.weights.data() + hiddenSize, numGates, hiddenSize, rowLength)
                && cursor.read (layer.inputBias, numGates)
                && cursor.read (layer.recurrentBias, numGates)))
            return false;
    }

    if (! (cursor.read (outputWeights, (size_t) numOutputs * hiddenSize)
            && cursor.read (outputBias, numOutputs)))
        return false;

    // Per-rate tables come last, in record order. Their lengths depend on each record's numBins
    // and frameSize.
    for (auto& c : configurations)
        if (! (cursor.read (c.bandMatrix, (size_t) numEnergyBands * (size_t) c.numBins)
                && cursor.read (c.window, (size_t) c.frameSize)
                && cursor.read (&c.filters[0][0], numFilterBands * coefficientsPerFilter)))
            return false;

    // Together with the exact-size check, this confirms that the reads consumed all weightCount
    // floats.
    if (cursor.position != numBytes)
        return false;

    if (! (allFinite (inputNormGain) && allFinite (inputNormBias) && allFinite (inputWeights)
            && allFinite (inputBias) && allFinite (outputWeights) && allFinite (outputBias)))
        return false;

    for (const auto& c : configurations)
        if (! (allFinite (c.bandMatrix) && allFinite (c.window)
                && allFinite (&c.filters[0][0], numFilterBands * coefficientsPerFilter)))
            return false;

    // Only a fully validated payload replaces the time constants.
    std::copy (std::begin (s), std::end (s), std::begin (timeConstants));
    return true;
}

bool TLiteDereverbEngine::selectConfiguration (int sampleRate)
{
    // Needs an exact integer match, unlike the 0.01 Hz tolerance of supportsSampleRate.
    const auto found = std::find_if (configurations.begin(), configurations.end(),
                                     [sampleRate] (const RateConfiguration& c) { return c.sampleRate == sampleRate; });

    if (found == configurations.end())
        return false;

    const auto& c = *found;

    try
    {
        currentSampleRate = c.sampleRate;
        frameSize = c.frameSize;
        hopSize = c.hopSize;
        numBins = c.numBins;
        // These vector copies can throw, which is why they sit inside the try block.
        bandMatrix = c.bandMatrix;
        window = c.window;

        for (int k = 0; k < numFilterBands; ++k)
        {
            // Each filter's five coefficients are taken as b0, b1, b2, a1, a2. They are spread
            // into one array per coefficient so filterBlock can load four bands at once.
            filterB0[k] = c.filters[k][0];
            filterB1[k] = c.filters[k][1];
            filterB2[k] = c.filters[k][2];
            filterA1[k] = c.filters[k][3];
            filterA2[k] = c.filters[k][4];
        }

        // A negative count is floored at 0, which turns the fade off.
        fadeFrames = std::max (0, framesFor (timeConstants[fadeInMs], sampleRate, hopSize));

        for (int i = 0; i < numBlocks; ++i)
        {
            // 16 ms at 48000 Hz with hop 384 is 2 frames, and anything that rounds to 0 becomes 1.
            // The ring holds 2 × dilation frames so runConvBlock can reach the inputs from D and
            // 2D passes earlier.
            blocks[i].dilation = std::max (1, framesFor (timeConstants[firstDilation + i], sampleRate, hopSize));
            blocks[i].history.resize (2 * (size_t) blocks[i].dilation * hiddenSize);
        }

        for (int j = 0; j < numMovingMeans; ++j)
        {
            movingMeans[j].length = std::max (2, framesFor (timeConstants[firstMovingMean + j], sampleRate, hopSize));
            movingMeans[j].history.resize ((size_t) movingMeans[j].length * numEnergyBands);
        }
    }
    catch (const std::bad_alloc&)
    {
        // Absurdly long dilations or windows that validated as finite; refuse the rate.
        return false;
    }
    catch (const std::length_error&)
    {
        return false;
    }

    return true;
}

void TLiteDereverbEngine::resetEngineState()
{
    resetNetworkState();
    resetFilterState();
}

void TLiteDereverbEngine::resetNetworkState() noexcept
{
    // Zero restarts the fade-in in computeHead and the warm-up guards in runConvBlock, and
    // realigns every ring slot index.
    frameIndex = 0;
    std::fill (std::begin (previousEnergies), std::end (previousEnergies), 0.0f);

    for (auto& mean : movingMeans)
    {
        std::fill (mean.history.begin(), mean.history.end(), 0.0f);
        std::fill (std::begin (mean.sums), std::end (mean.sums), 0.0f);
    }

    for (auto& block : blocks)
        std::fill (block.history.begin(), block.history.end(), 0.0f);

    for (auto& layer : layers)
    {
        std::fill (std::begin (layer.h), std::end (layer.h), 0.0f);
        std::fill (std::begin (layer.c), std::end (layer.c), 0.0f);
    }
}

bool TLiteDereverbEngine::isNetworkStateFinite() const noexcept
{
    // The running sums and the recurrent cells carry a bad value on for good; the
    // histories are rewritten within a few frames.
    bool finite = allFinite (previousEnergies, numEnergyBands);

    for (const auto& mean : movingMeans)
        finite = finite && allFinite (mean.sums, numEnergyBands);

    for (const auto& layer : layers)
        finite = finite && allFinite (layer.h, hiddenSize) && allFinite (layer.c, hiddenSize);

    return finite;
}

void TLiteDereverbEngine::resetFilterState() noexcept
{
    // With every gain at zero, filterBlock outputs x - 0 = x until a ramp starts.
    std::fill (std::begin (bandGains), std::end (bandGains), 0.0f);
    std::fill (std::begin (bandIncrements), std::end (bandIncrements), 0.0f);
    broadbandGain = 0.0f;
    broadbandIncrement = 0.0f;
    rampCount = 0;

    std::fill (std::begin (filterS1), std::end (filterS1), 0.0f);
    std::fill (std::begin (filterS2), std::end (filterS2), 0.0f);
}

void TLiteDereverbEngine::warmUp()
{
    // One silent pass, so that the first audio frame meets primed recurrent state.
    const float silence[maxFrameSize] = {};
    float result[numOutputs];
    // Advances frameIndex to 1. When fadeFrames > 0, the fade at index 0 is 0, so the ramps set
    // here head toward zero gains.
    runInference (silence, result);
    applyResult (result);
}

//==============================================================================
void TLiteDereverbEngine::computeFeatures (const float* frame, float* features) noexcept
{
    kiss_fft_cpx windowed[maxFrameSize];
    for (int i = 0; i < frameSize; ++i)
        windowed[i] = { window[(size_t) i] * frame[i], 0.0f };

    forwardFft (windowed, fftOutput);

    alignas (16) float power[maxNumBins];
    // Only the first numBins bins are used. With numBins 513 at frameSize 1536 and 48000 Hz, that
    // spans 0..16 kHz at 31.25 Hz per bin.
    for (int k = 0; k < numBins; ++k)
        power[k] = fftOutput[k].r * fftOutput[k].r + fftOutput[k].i * fftOutput[k].i;

    float energies[numEnergyBands];
    matVec (bandMatrix.data(), numEnergyBands, numBins, power, energies);

    // features holds 3 + numMovingMeans blocks of numEnergyBands each: level, delta, onset, then
    // one block per moving mean.
    float* const delta = features + numEnergyBands;
    float* const onset = features + 2 * numEnergyBands;

    for (int b = 0; b < numEnergyBands; ++b)
    {
        // log1p maps zero energy to level 0. The first frame after a reset sees previousEnergies
        // at zero, so its delta equals its level.
        const float level = std::log1p (energies[b]);
        const float change = level - previousEnergies[b];
        features[b] = level;
        delta[b] = change;
        onset[b] = std::max (0.0f, change);
        previousEnergies[b] = level;
    }

    for (int j = 0; j < numMovingMeans; ++j)
    {
        auto& mean = movingMeans[j];
        // Ring slot for this frame. It still holds the level written length frames ago, which the
        // running sum now drops.
        float* const slot = mean.history.data() + (size_t) (frameIndex % (uint64_t) mean.length) * numEnergyBands;
        float* const out = features + (3 + j) * numEnergyBands;
        const float length = (float) mean.length;

        // After reset the empty slots count as zeros in the mean.
        for (int b = 0; b < numEnergyBands; ++b)
        {
            const float level = features[b];
            mean.sums[b] = mean.sums[b] + level - slot[b];
            slot[b] = level;
            // With length 4 after a reset and a level of 2, the sum becomes 2 and out is 2 / 4 - 2
            // = -1.5.
            out[b] = mean.sums[b] / length - level;
        }
    }
}

void TLiteDereverbEngine::runConvBlock (ConvBlock& block, float* x) noexcept
{
    const uint64_t t = frameIndex;
    const uint64_t dilation = (uint64_t) block.dilation;
    const uint64_t span = 2 * dilation;

    const float* const tapFar  = block.taps.data();
    const float* const tapNear = tapFar + hiddenSize;
    const float* const tapNow  = tapNear + hiddenSize;

    // Slot t mod 2D holds the input of pass t - 2D until it is overwritten below.
    float* const slotFar = block.history.data() + (size_t) (t % span) * hiddenSize;
    // (t + D) mod 2D equals (t - D) mod 2D, the slot written D passes ago. For D = 3 and t = 7,
    // slotFar is slot 1 (pass 1) and slotNear is slot 4 (pass 4).
    const float* const slotNear = block.history.data() + (size_t) ((t + dilation) % span) * hiddenSize;

    alignas (16) float c[hiddenSize];
    for (int k = 0; k < hiddenSize; ++k)
        c[k] = x[k] * tapNow[k] + block.depthwiseBias[(size_t) k];

    // Taps whose inputs would predate the last reset are skipped, as if those inputs were zero.
    if (t >= dilation)
        for (int k = 0; k < hiddenSize; ++k)
            c[k] += slotNear[k] * tapNear[k];

    if (t >= span)
        for (int k = 0; k < hiddenSize; ++k)
            c[k] += slotFar[k] * tapFar[k];

    // Written only after both reads, because slotFar was read above.
    std::copy (x, x + hiddenSize, slotFar);

    alignas (16) float z[pointwiseRows];
    matVec (block.pointwise.data(), pointwiseRows, hiddenSize, c, z);

    const float* const bias = block.pointwiseBias.data();
    alignas (16) float gated[hiddenSize];
    // The first half of z, gated by lite::sigmoid of the second half, plus the block's input as a
    // residual. pointwiseRows must cover 2 × hiddenSize.
    for (int k = 0; k < hiddenSize; ++k)
        gated[k] = (z[k] + bias[k]) * lite::sigmoid (z[hiddenSize + k] + bias[hiddenSize + k]) + x[k];

    // Normalises back into x, which becomes the input of the next block.
    lite::layerNorm (gated, x, hiddenSize, block.normGain.data(), block.normBias.data(), timeConstants[layerNormEpsilon]);
}

void TLiteDereverbEngine::runRecurrentLayer (RecurrentLayer& layer, float* x) noexcept
{
    // [x, h] matches the rows built by parsePayload: input weights on the left, recurrent weights
    // on the right.
    alignas (16) float inputs[2 * hiddenSize];
    std::copy (x, x + hiddenSize, inputs);
    std::copy (layer.h, layer.h + hiddenSize, inputs + hiddenSize);

    alignas (16) float gates[numGates];
    matVec (layer.weights.data(), numGates, 2 * hiddenSize, inputs, gates);

    for (int r = 0; r < numGates; ++r)
        gates[r] = gates[r] + layer.inputBias[(size_t) r] + layer.recurrentBias[(size_t) r];

    // Gate blocks of hiddenSize come in the order input, forget, candidate, output. c and h
    // persist across frames until resetNetworkState.
    for (int u = 0; u < hiddenSize; ++u)
    {
        const float inputGate  = lite::sigmoid (gates[u]);
        const float forgetGate = lite::sigmoid (gates[hiddenSize + u]);
        const float candidate  = std::tanh (gates[2 * hiddenSize + u]);
        const float outputGate = lite::sigmoid (gates[3 * hiddenSize + u]);

        layer.c[u] = forgetGate * layer.c[u] + inputGate * candidate;
        layer.h[u] = outputGate * std::tanh (layer.c[u]);
    }

    // h becomes the input of the next layer.
    std::copy (layer.h, layer.h + hiddenSize, x);
}

void TLiteDereverbEngine::computeHead (const float* outputs, float* result) const noexcept
{
    // A logistic of 4 × outputs[0]. At outputs[0] = 0 this is 0.5 and tanh is 0, so broadband is
    // 0. As outputs[0] grows, both factors tend to 1 and broadband tends to maxBroadbandTerm.
    const float squashed = 1.0f / (1.0f + std::exp (-4.0f * outputs[0]));
    const float broadband = (maxBroadbandTerm * squashed + (squashed - 1.0f) * 0.05f) * std::tanh (outputs[0]);

    float bandTerms[numFilterBands];
    float sum = 0.0f;
    for (int k = 0; k < numFilterBands; ++k)
    {
        bandTerms[k] = 0.95f * std::tanh (outputs[1 + k]);
        sum += bandTerms[k];
    }

    // Scales the sum by 1 / 24, and every band term below has this value subtracted.
    const float mean = sum * 0.041666668f;

    float fade = 1.0f;
    // sin² rises from 0 at frame 0 toward 1 at fadeFrames, and 1.5707964 is π/2. With fadeFrames
    // 62, frame 31 gives sin (π/4)² = 0.5.
    if (fadeFrames > 0 && frameIndex < (uint64_t) fadeFrames)
    {
        const float phase = std::sin ((float) frameIndex * 1.5707964f / (float) fadeFrames);
        fade = phase * phase;
    }

    result[0] = fade * broadband;

    // Uses the same bounds as applyResult, offset by broadband so each band's total gain stays
    // within the range stated at the top.
    for (int k = 0; k < numFilterBands; ++k)
        result[1 + k] = fade * lite::clampNaNHigh (bandTerms[k] - mean, bandTermFloor - broadband, bandTermCeiling - broadband);
}

void TLiteDereverbEngine::runInference (const float* frame, float* result)
{
    alignas (16) float features[numFeatures];
    computeFeatures (frame, features);

    const float epsilon = timeConstants[layerNormEpsilon];
    // Runs in place: the features are normalised into their own buffer.
    lite::layerNorm (features, features, numFeatures, inputNormGain.data(), inputNormBias.data(), epsilon);

    alignas (16) float x[hiddenSize];
    matVec (inputWeights.data(), hiddenSize, numFeatures, features, x);
    for (int j = 0; j < hiddenSize; ++j)
        x[j] = lite::gelu (inputBias[(size_t) j] + x[j]);

    for (auto& block : blocks)
        runConvBlock (block, x);

    for (auto& layer : layers)
        runRecurrentLayer (layer, x);

    float outputs[numOutputs];
    matVec (outputWeights.data(), numOutputs, hiddenSize, x, outputs);
    for (int k = 0; k < numOutputs; ++k)
        outputs[k] = outputBias[(size_t) k] + outputs[k];

    computeHead (outputs, result);
    // Incremented after computeHead, so the first frame after a reset is fade frame 0. Its result
    // is zero when fadeFrames > 0.
    ++frameIndex;
}

//==============================================================================
void TLiteDereverbEngine::applyResult (const float* result)
{
    // Read once per hop. It scales both kinds of term before the clamps.
    const float a = amount.load();
    const float hop = (float) hopSize;

    // amount scales before the clamps, so no result and no amount leaves the bounds.
    const float broadband = lite::clampNaNHigh (a * result[0], minBroadbandTerm, maxBroadbandTerm);
    float bandTargets[numFilterBands];

    for (int k = 0; k < numFilterBands; ++k)
        bandTargets[k] = lite::clampNaNHigh (a * result[1 + k], bandTermFloor - broadband, bandTermCeiling - broadband);

    // Each increment lands the gain on its target after exactly hopSize samples. With hop 384,
    // going from 0 to 0.3 takes 0.3 / 384 per sample.
    broadbandIncrement = (broadband - broadbandGain) / hop;
    for (int k = 0; k < numFilterBands; ++k)
        bandIncrements[k] = (bandTargets[k] - bandGains[k]) / hop;
    // filterBlock counts this down across calls, so one ramp may span several blocks.
    rampCount = hopSize;

    beginMaskWrite();
    for (int k = 0; k < numFilterBands; ++k)
        writeMaskBand (k, std::max (minMaskValue, std::abs ((1.0f - broadband) - bandTargets[k])));
    endMaskWrite();
}

void TLiteDereverbEngine::filterBlock (float* samples, int numSamples)
{
    // Locals, so that stores through samples cannot force reloads of the state.
    float broadband = broadbandGain;
    int32_t ramp = rampCount;

#if NRE_LITE_SSE2
    constexpr int groups = numFilterBands / 4;
    static_assert (numFilterBands % 4 == 0, "the bands run four at a time");

    // Filter state and gains stay in registers for the whole block and are stored back at the end.
    __m128 s1[groups], s2[groups], gains[groups];
    for (int g = 0; g < groups; ++g)
    {
        // _mm_load_ps and _mm_store_ps need filterS1, filterS2, bandGains and the coefficient
        // arrays on 16-byte boundaries.
        s1[g] = _mm_load_ps (filterS1 + 4 * g);
        s2[g] = _mm_load_ps (filterS2 + 4 * g);
        gains[g] = _mm_load_ps (bandGains + 4 * g);
    }

    for (int i = 0; i < numSamples; ++i)
    {
        // The step comes before the sample, so after hopSize samples the gains sit on their
        // targets.
        if (ramp > 0)
        {
            broadband += broadbandIncrement;
            for (int g = 0; g < groups; ++g)
                gains[g] = _mm_add_ps (gains[g], _mm_load_ps (bandIncrements + 4 * g));
            --ramp;
        }

        const float x = samples[i];
        const __m128 vx = _mm_set1_ps (x);
        alignas (16) float weighted[numFilterBands];

        // Transposed direct form II, one section per lane.
        for (int g = 0; g < groups; ++g)
        {
            // y = b0 x + s1, s1 = b1 x - a1 y + s2, s2 = b2 x - a2 y. The a coefficients therefore
            // carry the sign of the denominator.
            const __m128 y = _mm_add_ps (_mm_mul_ps (_mm_load_ps (filterB0 + 4 * g), vx), s1[g]);
            s1[g] = _mm_add_ps (_mm_sub_ps (_mm_mul_ps (_mm_load_ps (filterB1 + 4 * g), vx),
                                            _mm_mul_ps (_mm_load_ps (filterA1 + 4 * g), y)), s2[g]);
            s2[g] = _mm_sub_ps (_mm_mul_ps (_mm_load_ps (filterB2 + 4 * g), vx),
                                _mm_mul_ps (_mm_load_ps (filterA2 + 4 * g), y));
            _mm_store_ps (weighted + 4 * g, _mm_mul_ps (y, gains[g]));
        }

        // acc is the part removed: broadband times x, plus each band's filtered signal times its
        // gain.
        float acc = x * broadband;
        for (int k = 0; k < numFilterBands; ++k)
            acc += weighted[k];

        // With every gain at zero this returns x unchanged.
        samples[i] = x - acc;
    }

    for (int g = 0; g < groups; ++g)
    {
        _mm_store_ps (filterS1 + 4 * g, s1[g]);
        _mm_store_ps (filterS2 + 4 * g, s2[g]);
        _mm_store_ps (bandGains + 4 * g, gains[g]);
    }
#else
    // Same arithmetic, with the state read and written in the members directly.
    for (int i = 0; i < numSamples; ++i)
    {
        if (ramp > 0)
        {
            broadband += broadbandIncrement;
            for (int k = 0; k < numFilterBands; ++k)
                bandGains[k] += bandIncrements[k];
            --ramp;
        }

        const float x = samples[i];
        float acc = x * broadband;

        for (int k = 0; k < numFilterBands; ++k)
        {
            const float y = filterB0[k] * x + filterS1[k];
            filterS1[k] = filterB1[k] * x - filterA1[k] * y + filterS2[k];
            filterS2[k] = filterB2[k] * x - filterA2[k] * y;
            acc += y * bandGains[k];
        }

        samples[i] = x - acc;
    }
#endif

    // Stored back so the next block continues the ramp where this one stopped.
    broadbandGain = broadband;
    rampCount = ramp;
}

} // namespace nre
