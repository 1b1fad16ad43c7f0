/*
 * Builds byte-exact "Full" model payloads. Weight sets come from makeConstantFullWeights or the
 * seeded makeRandomFullWeights, and rate configurations from makeFullRateConfiguration;
 * makeDefaultFullPayload joins the two. writeFullPayload then emits the header, one record per
 * configuration, the network weights, the per-rate data in configuration order, and any trailing
 * adjustment. Every float array passes through put, which throws on a length mismatch, so the
 * sequence of put calls is the payload layout.
 */
#include "FullPayloadWriter.h"
#include "PayloadWriter.h"

#include "TFullDereverbEngine.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>

namespace tavrisen
{

namespace
{
    namespace fm = nre::fullmodel;

    constexpr size_t numBands = (size_t) fm::numBands;

    // Output channels times input channels times kernel width, matching the [out][in][kernel]
    // layout of encoder layer j.
    size_t convWeightCount (int layer)
    {
        return (size_t) (fm::encoderOutChannels[layer] * fm::encoderInChannels[layer] * fm::kernelWidth);
    }

    size_t stageChannels (int stage)  { return (size_t) fm::encoderOutChannels[stage]; }

    // Checks the length before writing, so a wrong-sized array fails with a message naming the
    // field and both counts instead of silently shifting every later field.
    void put (PayloadWriter& out, const std::vector<float>& values, size_t expected, const char* field)
    {
        if (values.size() != expected)
            throw std::invalid_argument (std::string ("payload field ") + field + " holds "
                                         + std::to_string (values.size()) + " values, expected "
                                         + std::to_string (expected));
        out.floats (values);
    }

    // The four arrays are written in the fixed order bias, negSlope, offset, posSlope, each
    // holding one value per channel.
    void putActivation (PayloadWriter& out, const FullModelWeights::Activation& a, size_t count, const char* field)
    {
        put (out, a.bias, count, field);
        put (out, a.negSlope, count, field);
        put (out, a.offset, count, field);
        put (out, a.posSlope, count, field);
    }

    void putGru (PayloadWriter& out, const FullModelWeights::Gru& g, size_t inputSize, size_t hiddenSize, const char* field)
    {
        // Each hidden unit has three gate rows. Input weights are [3·hidden][input], recurrent
        // weights are [3·hidden][hidden], and each bias holds 3·hidden values.
        put (out, g.wIh, 3 * hiddenSize * inputSize, field);
        put (out, g.wHh, 3 * hiddenSize * hiddenSize, field);
        put (out, g.bIh, 3 * hiddenSize, field);
        put (out, g.bHh, 3 * hiddenSize, field);
    }

    /** A fixed xorshift generator, so the same seed gives the same model everywhere. */
    struct Random
    {
        uint32_t state;

        // A zero state would stay zero under the xorshift steps below, so it is replaced by 1.
        explicit Random (uint32_t seed) : state (seed * 2654435761u + 0x9e3779b9u) { if (state == 0) state = 1; }

        float uniform (float lo, float hi)
        {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            // The top 24 bits of the state divided by 2^24 give a fraction in [0, 1), exact in a
            // float, which is then scaled to [lo, hi). For example, a state of 0x80000000 gives
            // 2^23 / 2^24 = 0.5, the midpoint.
            return lo + (hi - lo) * (float) (state >> 8) * (1.0f / 16777216.0f);
        }

        std::vector<float> values (size_t count, float lo, float hi)
        {
            std::vector<float> v (count);
            for (auto& x : v)
                x = uniform (lo, hi);
            return v;
        }

        std::vector<float> symmetric (size_t count, float scale)  { return values (count, -scale, scale); }
    };

    // Biases and offsets fall within ±0.05, negative slopes in 0.05 to 0.3 and positive slopes in
    // 0.8 to 1.2.
    FullModelWeights::Activation randomActivation (Random& random, size_t count)
    {
        return { random.symmetric (count, 0.05f), random.values (count, 0.05f, 0.3f),
                 random.symmetric (count, 0.05f), random.values (count, 0.8f, 1.2f) };
    }

    FullModelWeights::Gru randomGru (Random& random, size_t inputSize, size_t hiddenSize)
    {
        // All four arrays share the scale 1 / sqrt(hidden), for example about 0.072 for a hidden
        // size of 192.
        const float scale = 1.0f / std::sqrt ((float) hiddenSize);
        return { random.symmetric (3 * hiddenSize * inputSize, scale), random.symmetric (3 * hiddenSize * hiddenSize, scale),
                 random.symmetric (3 * hiddenSize, scale), random.symmetric (3 * hiddenSize, scale) };
    }

    // Divides out every factor of 2, 3 and 5 and checks what is left. 1536 = 2^9·3 reduces to 1,
    // while 1540 = 2^2·5·7·11 leaves 77. Expects n > 0.
    bool isFiveSmooth (int n)
    {
        for (int f : { 2, 3, 5 })
            while (n % f == 0)
                n /= f;
        return n == 1;
    }

    /** Frame sizes whose only factors are 2, 3 and 5 keep the FFT on its fast radices. */
    int32_t frameSizeFor (int32_t sampleRate)
    {
        // About 32 ms of samples. At 48000 Hz this is lround(1536.0) = 1536, which is five-smooth.
        const int ideal = (int) std::lround (0.032 * sampleRate);
        int best = fm::minFrameSize;

        // Walks the range in steps of 4 and keeps the five-smooth size closest to ideal. The
        // strict < keeps the smaller of two equally close sizes. If no candidate is nearer,
        // minFrameSize is returned as it stands.
        for (int n = fm::minFrameSize; n <= fm::maxFrameSize; n += 4)
            if (isFiveSmooth (n) && std::abs (n - ideal) < std::abs (best - ideal))
                best = n;

        return best;
    }
}

size_t fullPayloadSize (size_t numConfigs)
{
    // Header, then one record per configuration, then four bytes per word. Two configurations hold
    // 752033 + 2·16770 = 785573 words, which is 3142292 bytes after the records.
    return (size_t) fm::headerBytes + (size_t) fm::configRecordBytes * numConfigs
         + 4 * ((size_t) fullNetworkWords + (size_t) fullWordsPerConfiguration * numConfigs);
}

std::vector<uint8_t> writeFullPayload (const FullPayload& payload)
{
    const auto& w = payload.weights;
    const size_t numConfigs = payload.configurations.size();
    // Summed in 64 bits so a negative weightCountAdjust can be applied. The cast below keeps the
    // low 32 bits, so a count pushed below zero wraps to a large unsigned value.
    const int64_t weightCount = (int64_t) fullNetworkWords + (int64_t) fullWordsPerConfiguration * (int64_t) numConfigs
                              + payload.weightCountAdjust;

    PayloadWriter out;
    out.out.reserve (fullPayloadSize (numConfigs) + 64);
    out.bytes (payload.magic.data(), payload.magic.size());
    out.u32 (payload.version);
    out.u32 ((uint32_t) weightCount);
    // Counts the configurations actually present unless overridden. The records below are written
    // for the real configurations either way.
    out.u32 (payload.numConfigsOverride.value_or ((uint32_t) numConfigs));
    for (int32_t d : payload.dimensions)
        out.i32 (d);
    out.u64 (payload.reserved);

    for (const auto& c : payload.configurations)
    {
        out.i32 (c.sampleRate);
        out.i32 (c.frameSize);
        out.i32 (c.hopSize);
        out.i32 (c.gainRampSamples);
    }

    for (int j = 0; j < fm::numEncoderLayers; ++j)
        put (out, w.encoderWeights[(size_t) j], convWeightCount (j), "encoderWeights");

    // Layer 0 gets only a bias of its output width. Layers from 1 onward each get a four-array
    // activation, stored at index j - 1.
    put (out, w.encoderBias0, (size_t) fm::encoderOutChannels[0], "encoderBias0");
    for (int j = 1; j < fm::numEncoderLayers; ++j)
        putActivation (out, w.encoderActivations[(size_t) j - 1], (size_t) fm::encoderOutChannels[j], "encoderActivations");

    // Each block's taps hold three values per channel of its stage, and every block in a stage
    // uses the same channel count.
    for (int s = 0; s < fm::numResidualStages; ++s)
        for (const auto& block : w.residualBlocks[(size_t) s])
        {
            put (out, block.tapsDelayed, 3 * stageChannels (s), "tapsDelayed");
            put (out, block.tapsCurrent, 3 * stageChannels (s), "tapsCurrent");
            putActivation (out, block.activation, stageChannels (s), "residual activation");
        }

    put (out, w.denseWeights, (size_t) (fm::denseSize * fm::flatSize), "denseWeights");
    putActivation (out, w.denseActivation, (size_t) fm::denseSize, "denseActivation");
    // The first GRU reads the dense output and the second reads the first GRU's hidden state,
    // hence the differing input sizes.
    putGru (out, w.gruLayers[0], (size_t) fm::denseSize, (size_t) fm::gruSize, "gruLayers[0]");
    putGru (out, w.gruLayers[1], (size_t) fm::gruSize, (size_t) fm::gruSize, "gruLayers[1]");
    put (out, w.projWeights, (size_t) (fm::projSize * fm::gruSize), "projWeights");
    putGru (out, w.decoderCell, (size_t) fm::projSize, (size_t) fm::decoderSize, "decoderCell");
    put (out, w.gainTable, (size_t) fm::gainTableSize, "gainTable");
    put (out, w.bandMix, numBands * numBands, "bandMix");

    // Per-rate data follows all network weights, in the same order as the header records, so
    // configuration i's record and data line up.
    for (const auto& c : payload.configurations)
    {
        out.f32 (c.dcCoeff);
        out.f32 (c.levelDecay);
        put (out, c.bandG, numBands, "bandG");
        put (out, c.bandQ, numBands, "bandQ");
        put (out, c.bandRampStep, numBands, "bandRampStep");
        put (out, c.eqMatrix, numBands * numBands, "eqMatrix");
    }

    // A positive adjustment appends that many zero words; for example, -3 instead cuts 12 bytes.
    // std::min clamps the cut, so removing more than the buffer holds leaves it empty rather than
    // underflowing the size.
    if (payload.trailingWordsAdjust > 0)
        out.out.resize (out.out.size() + 4 * (size_t) payload.trailingWordsAdjust, 0);
    else
        out.out.resize (out.out.size() - std::min (out.out.size(), 4 * (size_t) -payload.trailingWordsAdjust));

    return std::move (out.out);
}

FullModelWeights makeConstantFullWeights (float value)
{
    // These lambdas build every field at the same length writeFullPayload checks, so the result
    // always passes put.
    const auto filled = [value] (size_t n) { return std::vector<float> (n, value); };
    const auto activation = [&] (size_t n) { return FullModelWeights::Activation { filled (n), filled (n), filled (n), filled (n) }; };
    const auto gru = [&] (size_t in, size_t hidden)
    {
        return FullModelWeights::Gru { filled (3 * hidden * in), filled (3 * hidden * hidden), filled (3 * hidden), filled (3 * hidden) };
    };

    FullModelWeights w;
    for (int j = 0; j < fm::numEncoderLayers; ++j)
        w.encoderWeights[(size_t) j] = filled (convWeightCount (j));
    w.encoderBias0 = filled ((size_t) fm::encoderOutChannels[0]);
    for (int j = 1; j < fm::numEncoderLayers; ++j)
        w.encoderActivations[(size_t) j - 1] = activation ((size_t) fm::encoderOutChannels[j]);
    for (int s = 0; s < fm::numResidualStages; ++s)
        for (auto& block : w.residualBlocks[(size_t) s])
            block = { filled (3 * stageChannels (s)), filled (3 * stageChannels (s)), activation (stageChannels (s)) };
    w.denseWeights = filled ((size_t) (fm::denseSize * fm::flatSize));
    w.denseActivation = activation ((size_t) fm::denseSize);
    w.gruLayers[0] = gru ((size_t) fm::denseSize, (size_t) fm::gruSize);
    w.gruLayers[1] = gru ((size_t) fm::gruSize, (size_t) fm::gruSize);
    w.projWeights = filled ((size_t) (fm::projSize * fm::gruSize));
    w.decoderCell = gru ((size_t) fm::projSize, (size_t) fm::decoderSize);
    w.gainTable = filled ((size_t) fm::gainTableSize);
    w.bandMix = filled (numBands * numBands);
    return w;
}

FullModelWeights makeRandomFullWeights (uint32_t seed)
{
    // Every field draws from this one generator in order, so reordering the assignments below
    // changes all later fields for the same seed.
    Random random (seed);
    FullModelWeights w;

    for (int j = 0; j < fm::numEncoderLayers; ++j)
    {
        const float fanIn = (float) (fm::encoderInChannels[j] * fm::kernelWidth);
        // Uniform on ±sqrt(6 / fan-in), whose variance is 2 / fan-in, where fan-in is input
        // channels times kernel width.
        w.encoderWeights[(size_t) j] = random.symmetric (convWeightCount (j), std::sqrt (6.0f / fanIn));
    }

    w.encoderBias0 = random.symmetric ((size_t) fm::encoderOutChannels[0], 0.05f);
    for (int j = 1; j < fm::numEncoderLayers; ++j)
        w.encoderActivations[(size_t) j - 1] = randomActivation (random, (size_t) fm::encoderOutChannels[j]);

    for (int s = 0; s < fm::numResidualStages; ++s)
        for (auto& block : w.residualBlocks[(size_t) s])
        {
            block.tapsDelayed = random.symmetric (3 * stageChannels (s), 0.2f);
            block.tapsCurrent = random.symmetric (3 * stageChannels (s), 0.2f);
            block.activation = randomActivation (random, stageChannels (s));
        }

    // Same rule as the encoder, with flatSize as the fan-in.
    w.denseWeights = random.symmetric ((size_t) (fm::denseSize * fm::flatSize), std::sqrt (6.0f / (float) fm::flatSize));
    w.denseActivation = randomActivation (random, (size_t) fm::denseSize);
    w.gruLayers[0] = randomGru (random, (size_t) fm::denseSize, (size_t) fm::gruSize);
    w.gruLayers[1] = randomGru (random, (size_t) fm::gruSize, (size_t) fm::gruSize);
    // ±sqrt(3 / gruSize) gives a variance of 1 / gruSize.
    w.projWeights = random.symmetric ((size_t) (fm::projSize * fm::gruSize), std::sqrt (3.0f / (float) fm::gruSize));
    w.decoderCell = randomGru (random, (size_t) fm::projSize, (size_t) fm::decoderSize);

    // Linear in dB from -30 dB at the bottom of the table to 0 dB at its top.
    w.gainTable.resize ((size_t) fm::gainTableSize);
    // Entry n is 10^((-30 + 30n / 256) / 20). Entry 0 is about 0.0316, entry 128 (-15 dB) about
    // 0.178, and entry 256 exactly 1.0. The top reaches 0 dB only when the table holds 257
    // entries.
    for (size_t n = 0; n < w.gainTable.size(); ++n)
        w.gainTable[n] = std::pow (10.0f, (-30.0f + 30.0f * (float) n / 256.0f) / 20.0f);

    // Identity plus ±0.002 noise on every entry.
    w.bandMix = random.symmetric (numBands * numBands, 0.002f);
    for (size_t k = 0; k < numBands; ++k)
        w.bandMix[k * numBands + k] += 1.0f;

    return w;
}

FullRateConfiguration makeFullRateConfiguration (int32_t sampleRate)
{
    constexpr double pi = 3.14159265358979323846;
    // An engine is created only to read its band centres.
    const auto layout = std::make_unique<nre::TFullDereverbEngine>();

    FullRateConfiguration c;
    c.sampleRate = sampleRate;
    c.frameSize = frameSizeFor (sampleRate);
    // A quarter-frame hop, with the gain ramp spanning one hop. At 48000 Hz this is 1536 / 4 =
    // 384.
    c.hopSize = c.frameSize / 4;
    c.gainRampSamples = c.hopSize;
    // One-pole coefficient for a 20 Hz corner. At 48000 Hz, exp(-2π·20 / 48000) ≈ 0.99739.
    c.dcCoeff = (float) std::exp (-2.0 * pi * 20.0 / sampleRate);
    // Per-hop decay for a 0.5 s time constant. A 384-sample hop at 48000 Hz gives exp(-0.016) ≈
    // 0.98413.
    c.levelDecay = (float) std::exp (-(double) c.hopSize / (0.5 * sampleRate));

    for (int b = 0; b < fm::numBands; ++b)
    {
        const double centre = layout->getBandCentreHz (b);
        const double width = b < 96 ? 83.333336 : 250.0;
        // tan(π f / fs), with f capped at 0.49 fs so the result stays finite; tan grows without
        // bound as f approaches fs / 2.
        c.bandG.push_back ((float) std::tan (pi * std::min (centre, 0.49 * sampleRate) / sampleRate));
        // Centre over bandwidth, using 83.33 Hz below band 96 and 250 Hz from there up, clamped to
        // 0.5..20. A 1000 Hz centre in the lower bands gives 12.
        c.bandQ.push_back ((float) std::clamp (centre / width, 0.5, 20.0));
        // hopSize steps of 1 / hop add up to 1.
        c.bandRampStep.push_back (1.0f / (float) c.hopSize);
    }

    c.eqMatrix.assign (numBands * numBands, 0.0f);
    for (size_t k = 0; k < numBands; ++k)
        c.eqMatrix[k * numBands + k] = 1.0f;

    return c;
}

FullPayload makeDefaultFullPayload (uint32_t seed, const std::vector<int32_t>& sampleRates)
{
    FullPayload payload;
    payload.weights = makeRandomFullWeights (seed);
    for (int32_t rate : sampleRates)
        payload.configurations.push_back (makeFullRateConfiguration (rate));
    return payload;
}

} // namespace tavrisen
