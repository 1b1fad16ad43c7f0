/*
 * Builds "Lite" model payloads from three parts: a table of time constants, network weights that
 * are neutral or seeded random, and per-rate configurations derived from those time constants.
 * LiteRateConfiguration::make turns the millisecond and frequency entries into frame and hop
 * sizes, an ERB-spaced triangular band matrix, a Hann window and band-pass filter coefficients.
 * LitePayload::write emits the header, the rate records, the time constants, the network, each
 * rate's arrays, extra weights and raw trailing bytes. setRates reads timeConstants, so
 * timeConstants must be set before setRates is called.
 */
#include "LitePayloadWriter.h"
#include "PayloadWriter.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace tavrisen
{

namespace
{
    constexpr int hidden = LiteEngine::hiddenSize;
    constexpr int gates = LiteEngine::numGates;
    constexpr int features = LiteEngine::numFeatures;
    constexpr int energyBands = LiteEngine::numEnergyBands;
    constexpr double pi = 3.14159265358979323846;

    // The ERB-rate scale and its inverse; for example, 1000 Hz maps to about 15.6.
    double erbRate (double hz)  { return 21.4 * std::log10 (1.0 + 0.00437 * hz); }
    double erbRateToHz (double erb)  { return (std::pow (10.0, erb / 21.4) - 1.0) / 0.00437; }

    /** Same rounding as the loader: the double product, nearest with ties to even. */
    int32_t samplesFor (float milliseconds, int sampleRate)
    {
        // For example, 20 ms at 48000 Hz gives 960 samples and 20 ms at 44100 Hz gives 882.
        // std::nearbyint follows the current rounding mode, which is nearest-even by default.
        return (int32_t) std::nearbyint ((double) milliseconds * (double) sampleRate * 0.001);
    }
}

LiteTimeConstants defaultLiteTimeConstants()
{
    // Value-initialised, so any slot not set below holds 0.
    LiteTimeConstants s {};
    const float dilations[] = { 10.0f, 20.0f, 40.0f, 80.0f, 160.0f, 320.0f };
    const float means[] = { 100.0f, 300.0f, 1000.0f };
    // Dilations and moving-mean lengths fill consecutive slots starting at their first index.
    std::copy (std::begin (dilations), std::end (dilations), s.begin() + liteTime::firstDilation);
    std::copy (std::begin (means), std::end (means), s.begin() + liteTime::firstMovingMean);
    s[liteTime::boundedReserve] = 20.0f;
    s[liteTime::finiteReserve] = 0.0f;
    s[liteTime::layerNormEpsilon] = 1.0e-5f;
    s[liteTime::hopMs] = 10.0f;
    s[liteTime::frameMs] = 20.0f;
    s[liteTime::fadeInMs] = 100.0f;
    s[liteTime::maxAnalysedHz] = 16000.0f;
    s[liteTime::lowHz] = 50.0f;
    s[liteTime::highHz] = 16000.0f;
    return s;
}

//==============================================================================
LiteNetworkWeights LiteNetworkWeights::neutral()
{
    LiteNetworkWeights w;
    // Every array is sized to its field length here. random() relies on this, because its fill
    // only overwrites existing elements. Norm gains start at 1 and all other values at 0.
    w.inputNormGain.assign (features, 1.0f);
    w.inputNormBias.assign (features, 0.0f);
    w.inputWeights.assign ((size_t) hidden * features, 0.0f);
    w.inputBias.assign (hidden, 0.0f);

    for (auto& block : w.blocks)
    {
        block.taps.assign ((size_t) hidden * LiteEngine::kernelSize, 0.0f);
        block.depthwiseBias.assign (hidden, 0.0f);
        block.pointwise.assign ((size_t) LiteEngine::pointwiseRows * hidden, 0.0f);
        block.pointwiseBias.assign (LiteEngine::pointwiseRows, 0.0f);
        block.normGain.assign (hidden, 1.0f);
        block.normBias.assign (hidden, 0.0f);
    }

    for (auto& layer : w.layers)
    {
        layer.inputWeights.assign ((size_t) gates * hidden, 0.0f);
        layer.recurrentWeights.assign ((size_t) gates * hidden, 0.0f);
        layer.inputBias.assign (gates, 0.0f);
        layer.recurrentBias.assign (gates, 0.0f);
    }

    w.outputWeights.assign ((size_t) LiteEngine::numOutputs * hidden, 0.0f);
    w.outputBias.assign (LiteEngine::numOutputs, 0.0f);
    return w;
}

LiteNetworkWeights LiteNetworkWeights::random (uint32_t seed, float scale)
{
    // One mt19937 stream fills the fields in the order below, so reordering the fills changes
    // every later value for the same seed.
    std::mt19937 generator (seed);
    std::uniform_real_distribution<float> uniform (-1.0f, 1.0f);

    // Uniform on [-sqrt 3, sqrt 3] / sqrt (fan-in) keeps unit variance per layer.
    const auto fill = [&] (std::vector<float>& values, float spread, float centre = 0.0f)
    {
        // Each value is centre + scale·spread·u, with u uniform in [-1, 1). A norm gain with scale
        // 1 therefore lies in [0.8, 1.2).
        for (auto& v : values)
            v = centre + scale * spread * uniform (generator);
    };

    // A fan-in of 64 gives a spread of about 0.2165.
    const auto spreadFor = [] (int fanIn) { return std::sqrt (3.0f / (float) fanIn); };

    LiteNetworkWeights w = neutral();
    fill (w.inputNormGain, 0.2f, 1.0f);
    fill (w.inputNormBias, 0.1f);
    fill (w.inputWeights, spreadFor (features));
    fill (w.inputBias, 0.1f);

    for (auto& block : w.blocks)
    {
        // Depthwise taps use a fixed ±0.5 spread rather than one derived from fan-in.
        fill (block.taps, 0.5f);
        fill (block.depthwiseBias, 0.1f);
        fill (block.pointwise, spreadFor (hidden));
        fill (block.pointwiseBias, 0.1f);
        fill (block.normGain, 0.2f, 1.0f);
        fill (block.normBias, 0.1f);
    }

    for (auto& layer : w.layers)
    {
        fill (layer.inputWeights, spreadFor (hidden));
        fill (layer.recurrentWeights, spreadFor (hidden));
        fill (layer.inputBias, 0.1f);
        fill (layer.recurrentBias, 0.1f);
    }

    fill (w.outputWeights, spreadFor (hidden));
    fill (w.outputBias, 0.1f);
    return w;
}

// Sums the vectors' current sizes, not their expected lengths, so resizing a field changes the
// count written to the header.
size_t LiteNetworkWeights::numFloats() const
{
    size_t total = inputNormGain.size() + inputNormBias.size() + inputWeights.size() + inputBias.size()
                 + outputWeights.size() + outputBias.size();

    for (const auto& block : blocks)
        total += block.taps.size() + block.depthwiseBias.size() + block.pointwise.size()
               + block.pointwiseBias.size() + block.normGain.size() + block.normBias.size();

    for (const auto& layer : layers)
        total += layer.inputWeights.size() + layer.recurrentWeights.size()
               + layer.inputBias.size() + layer.recurrentBias.size();

    return total;
}

//==============================================================================
LiteRateConfiguration LiteRateConfiguration::make (int sampleRate, const LiteTimeConstants& s)
{
    LiteRateConfiguration c;
    c.sampleRate = sampleRate;
    c.frameSize = samplesFor (s[liteTime::frameMs], sampleRate);
    c.hopSize = samplesFor (s[liteTime::hopMs], sampleRate);

    // Counts bins up to maxAnalysedHz, capped at Nyquist, plus the DC bin. A 960-sample frame at
    // 48000 Hz gives floor(320) = 320, so 321 bins. At 16000 Hz a 320-sample frame gives 320
    // against a half of 160, so 161 bins.
    const float analysedBins = std::floor ((float) c.frameSize * s[liteTime::maxAnalysedHz] / (float) sampleRate);
    const int half = c.frameSize / 2;
    c.numBins = (analysedBins < (float) half ? (int) analysedBins : half) + 1;

    // Triangles between neighbouring edges equally spaced in ERB rate up to the top analysed bin.
    const double binHz = (double) sampleRate / (double) c.frameSize;
    // binHz is 50 Hz for a 960-sample frame at 48000 Hz. topErb is the ERB rate of the highest
    // analysed bin, 16000 Hz in that case.
    const double topErb = erbRate ((c.numBins - 1) * binHz);
    c.bandMatrix.assign ((size_t) energyBands * (size_t) c.numBins, 0.0f);

    for (int b = 0; b < energyBands; ++b)
    {
        // Band b spans edges b, b+1 and b+2 out of energyBands+2 edges spaced evenly in ERB rate
        // from 0 to topErb, so neighbouring triangles overlap by half.
        const double lo = erbRateToHz (topErb * b / (energyBands + 1));
        const double mid = erbRateToHz (topErb * (b + 1) / (energyBands + 1));
        const double hi = erbRateToHz (topErb * (b + 2) / (energyBands + 1));

        for (int k = 0; k < c.numBins; ++k)
        {
            const double f = k * binHz;
            double weight = 0.0;
            // The weight is 0 at lo itself (strict >), rises to 1 at mid and falls to 0 at hi.
            // Bins outside (lo, hi) stay 0.
            if (f > lo && f <= mid)
                weight = (f - lo) / (mid - lo);
            else if (f > mid && f < hi)
                weight = (hi - f) / (hi - mid);

            c.bandMatrix[(size_t) b * (size_t) c.numBins + (size_t) k] = (float) weight;
        }
    }

    c.window.resize ((size_t) c.frameSize);
    // Divides by frameSize rather than frameSize - 1, so w[0] = 0 and w[N/2] = 1.
    for (int i = 0; i < c.frameSize; ++i)
        c.window[(size_t) i] = (float) (0.5 - 0.5 * std::cos (2.0 * pi * i / c.frameSize));

    // Constant-peak band-pass sections, Q 2, kept below Nyquist.
    for (int k = 0; k < LiteEngine::numFilterBands; ++k)
    {
        // The centre is capped at 0.45 fs, so w0 stays at or below 0.9π.
        const double centre = std::min ((double) LiteEngine::bandCentreHz (k), 0.45 * sampleRate);
        const double w0 = 2.0 * pi * centre / sampleRate;
        // alpha = sin w0 / (2Q), with Q = 2.
        const double alpha = std::sin (w0) / (2.0 * 2.0);
        const double a0 = 1.0 + alpha;
        float* coefficients = c.filters.data() + k * LiteEngine::coefficientsPerFilter;
        // Stored as b0, b1, b2, a1, a2, each divided by a0 = 1 + alpha.
        coefficients[0] = (float) (alpha / a0);
        coefficients[1] = 0.0f;
        coefficients[2] = (float) (-alpha / a0);
        coefficients[3] = (float) (-2.0 * std::cos (w0) / a0);
        coefficients[4] = (float) ((1.0 - alpha) / a0);
    }

    return c;
}

//==============================================================================
LitePayload LitePayload::makeDefault (const std::vector<int>& sampleRates)
{
    LitePayload payload;
    payload.setRates (sampleRates);
    return payload;
}

void LitePayload::setRates (const std::vector<int>& sampleRates)
{
    // Drops the earlier configurations and rebuilds one per rate from the current timeConstants.
    configurations.clear();
    for (int rate : sampleRates)
        configurations.push_back (LiteRateConfiguration::make (rate, timeConstants));
}

uint32_t LitePayload::countedWeights() const
{
    // Counts the network weights, the extra weights and each configuration's floats. The time
    // constants and trailingBytes are not included.
    size_t total = weights.numFloats() + extraWeights.size();
    for (const auto& c : configurations)
        total += c.numFloats();
    return (uint32_t) total;
}

std::vector<uint8_t> LitePayload::write() const
{
    PayloadWriter writer;
    writer.out.reserve (weightsOffset (configurations.size()) + 4 * (size_t) countedWeights() + trailingBytes.size());

    writer.bytes (magic.data(), magic.size());
    writer.u32 (version);
    // The header counts follow the content unless weightCount or configurationCount is set.
    writer.u32 (weightCount.value_or (countedWeights()));
    writer.u32 (configurationCount.value_or ((uint32_t) configurations.size()));
    for (uint32_t d : dimensions)
        writer.u32 (d);
    writer.bytes (reserved.data(), reserved.size());

    for (const auto& c : configurations)
    {
        writer.i32 (c.sampleRate);
        writer.i32 (c.frameSize);
        writer.i32 (c.hopSize);
        writer.i32 (c.numBins);
    }

    // The time constants come straight after the records and before the network weights.
    writer.floats (timeConstants.data(), timeConstants.size());

    writer.floats (weights.inputNormGain);
    writer.floats (weights.inputNormBias);
    writer.floats (weights.inputWeights);
    writer.floats (weights.inputBias);

    for (const auto& block : weights.blocks)
    {
        writer.floats (block.taps);
        writer.floats (block.depthwiseBias);
        writer.floats (block.pointwise);
        writer.floats (block.pointwiseBias);
        writer.floats (block.normGain);
        writer.floats (block.normBias);
    }

    for (const auto& layer : weights.layers)
    {
        writer.floats (layer.inputWeights);
        writer.floats (layer.recurrentWeights);
        writer.floats (layer.inputBias);
        writer.floats (layer.recurrentBias);
    }

    writer.floats (weights.outputWeights);
    writer.floats (weights.outputBias);

    // Per-rate arrays follow the whole network, in record order.
    for (const auto& c : configurations)
    {
        writer.floats (c.bandMatrix);
        writer.floats (c.window);
        writer.floats (c.filters.data(), c.filters.size());
    }

    // extraWeights are included in the header's weight count, while trailingBytes are appended raw
    // and left uncounted.
    writer.floats (extraWeights);
    writer.bytes (trailingBytes.data(), trailingBytes.size());
    return std::move (writer.out);
}

} // namespace tavrisen
