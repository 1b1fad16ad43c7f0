/*
 * Checks the Lite network's per-pass math against a double-precision reference written out
 * directly, and runs that check under each kernel set. The reference takes its dilations,
 * moving-mean lengths and fade length from a prepared LiteProbe. For each frame it then recomputes
 * band levels, features, gated convolution blocks, two recurrent layers and the output head,
 * keeping full histories. Further tests check the sin-squared fade-in, the head's bounds under
 * saturating weights, and the layer-norm kernel on hand-worked numbers.
 */
#include "KernelSetTestSupport.h"
#include "LiteTestSupport.h"
#include "TRLiteNetwork.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>

using namespace tavrisen;
using tavrisen::test::LiteProbe;

namespace
{
// Sizes the reference assumes: 64 band levels, 128 hidden units and 25 outputs, one broadband
// value followed by 24 band values.
constexpr int bands = 64;
constexpr int hidden = 128;
constexpr int outputs = 25;

using Vector = std::vector<double>;

double sigmoid (double v)  { return 1.0 / (1.0 + std::exp (-v)); }

// Uses the population variance, dividing by n: for 1, 2, 3, 4 the mean is 2.5 and the variance
// 1.25.
Vector layerNorm (const Vector& in, const std::vector<float>& gain, const std::vector<float>& bias, double epsilon)
{
    double mean = 0.0;
    for (double v : in) mean += v;
    mean /= (double) in.size();

    double variance = 0.0;
    for (double v : in) variance += (v - mean) * (v - mean);
    variance /= (double) in.size();

    Vector out (in.size());
    for (size_t i = 0; i < in.size(); ++i)
        out[i] = (in[i] - mean) / std::sqrt (variance + epsilon) * gain[i] + bias[i];
    return out;
}

// Weights are row-major, with one row per bias entry and x.size() columns; each output starts from
// its bias.
Vector affine (const std::vector<float>& weights, const std::vector<float>& bias, const Vector& x)
{
    Vector out (bias.size());
    for (size_t r = 0; r < bias.size(); ++r)
    {
        double sum = bias[r];
        for (size_t k = 0; k < x.size(); ++k)
            sum += (double) weights[r * x.size() + k] * x[k];
        out[r] = sum;
    }
    return out;
}

/** The Lite network in double precision, with whole histories instead of rings,
    a plain DFT instead of the FFT, and the sizes the engine derived. */
class LiteReferenceNetwork
{
public:
    // Holds references to the payload and its first configuration, so the payload must outlive
    // this object. Dilations, mean lengths and fade length come from the engine, so only the
    // network math is checked here, not how the engine derives them.
    LiteReferenceNetwork (const LitePayload& p, const LiteProbe& engine)
        : payload (p), configuration (p.configurations[0]), fadeFrames (engine.getFadeFrames())
    {
        for (int i = 0; i < 6; ++i)
            dilations[(size_t) i] = engine.getDilation (i);
        for (int j = 0; j < 3; ++j)
            meanLengths[(size_t) j] = engine.getMovingMeanLength (j);
        for (auto& layer : state)
            layer = { Vector (hidden), Vector (hidden) };
    }

    // Runs one pass and appends to the histories; t is the number of earlier passes, so frames
    // must be fed in order from pass 0.
    std::array<double, outputs> pass (const std::vector<float>& frame)
    {
        const auto& w = payload.weights;
        const double epsilon = payload.timeConstants[liteTime::layerNormEpsilon];
        const int t = (int) levels.size();

        levels.push_back (bandLevels (frame));
        const Vector& level = levels.back();

        // 384 features in six groups of 64: level, change since the last pass, the positive part
        // of that change, and three moving means minus the current level; on pass 0 the previous
        // level counts as 0.
        Vector features (384);
        for (int b = 0; b < bands; ++b)
        {
            const double previous = t > 0 ? levels[(size_t) t - 1][(size_t) b] : 0.0;
            features[(size_t) b] = level[(size_t) b];
            features[(size_t) (64 + b)] = level[(size_t) b] - previous;
            features[(size_t) (128 + b)] = std::max (0.0, level[(size_t) b] - previous);
        }

        for (int j = 0; j < 3; ++j)
        {
            const int length = meanLengths[(size_t) j];
            for (int b = 0; b < bands; ++b)
            {
                double sum = 0.0;
                // The sum covers at most length passes but is always divided by length, so early
                // passes come out scaled down: at t = 0 with length 4 the feature is level / 4 -
                // level.
                for (int pass = std::max (0, t - length + 1); pass <= t; ++pass)
                    sum += levels[(size_t) pass][(size_t) b];
                features[(size_t) (192 + 64 * j + b)] = sum / length - level[(size_t) b];
            }
        }

        Vector x = affine (w.inputWeights, w.inputBias, layerNorm (features, w.inputNormGain, w.inputNormBias, epsilon));
        // Exact GELU, using erf rather than a tanh approximation.
        for (auto& v : x)
            v = 0.5 * v * (1.0 + std::erf (v / std::sqrt (2.0)));

        for (size_t i = 0; i < 6; ++i)
        {
            const auto& block = w.blocks[i];
            const int d = dilations[i];
            blockInputs[i].push_back (x);

            // Causal dilated depthwise convolution with three taps per unit: tap 2 on the current
            // input, tap 1 on the input d passes back, and tap 0 on the input 2d back. History
            // before pass 0 counts as zero.
            Vector c (hidden);
            for (int k = 0; k < hidden; ++k)
            {
                const auto tap = [&] (int j) { return (double) block.taps[(size_t) (k * 3 + j)]; };
                c[(size_t) k] = x[(size_t) k] * tap (2) + block.depthwiseBias[(size_t) k];
                if (t >= d)
                    c[(size_t) k] += blockInputs[i][(size_t) (t - d)][(size_t) k] * tap (1);
                if (t >= 2 * d)
                    c[(size_t) k] += blockInputs[i][(size_t) (t - 2 * d)][(size_t) k] * tap (0);
            }

            // The pointwise layer yields 2 * hidden values; the first half is gated by the sigmoid
            // of the second half, and the block input is added back before the norm.
            const Vector z = affine (block.pointwise, block.pointwiseBias, c);
            Vector gated (hidden);
            for (int k = 0; k < hidden; ++k)
                gated[(size_t) k] = z[(size_t) k] * sigmoid (z[(size_t) (hidden + k)]) + x[(size_t) k];

            x = layerNorm (gated, block.normGain, block.normBias, epsilon);
        }

        for (size_t l = 0; l < 2; ++l)
        {
            const auto& layer = w.layers[l];
            auto& [h, c] = state[l];
            const Vector fromInput = affine (layer.inputWeights, layer.inputBias, x);
            const Vector fromState = affine (layer.recurrentWeights, layer.recurrentBias, h);

            // Gates lie in blocks of hidden: gates 0 and 2 write new input into c, gate 1 scales
            // the old c, and gate 3 scales tanh(c) into h.
            for (int u = 0; u < hidden; ++u)
            {
                const auto gate = [&] (int g) { return fromInput[(size_t) (g * hidden + u)] + fromState[(size_t) (g * hidden + u)]; };
                c[(size_t) u] = sigmoid (gate (1)) * c[(size_t) u] + sigmoid (gate (0)) * std::tanh (gate (2));
                h[(size_t) u] = sigmoid (gate (3)) * std::tanh (c[(size_t) u]);
            }

            x = h;
        }

        const Vector o = affine (w.outputWeights, w.outputBias, x);

        // At o[0] = 0 the broadband value is 0; for large positive o[0] both s and tanh tend to 1,
        // so it approaches ceiling.
        const double ceiling = 1.0 - std::pow (10.0, -0.75);
        const double s = sigmoid (4.0 * o[0]);
        const double broadband = (ceiling * s + (s - 1.0) * 0.05) * std::tanh (o[0]);

        double terms[24], mean = 0.0;
        for (int k = 0; k < 24; ++k)
        {
            // Band terms are 0.95 * tanh, then centred by subtracting their mean over the 24
            // bands.
            terms[k] = 0.95 * std::tanh (o[(size_t) (1 + k)]);
            mean += terms[k] / 24.0;
        }

        const double pi = 3.14159265358979323846;
        // Sin-squared fade over the first fadeFrames passes: pass 0 gets 0, so the first result is
        // all zeros, and from pass fadeFrames on the factor is 1.
        const double fade = t < fadeFrames ? std::pow (std::sin (t * pi / (2.0 * fadeFrames)), 2.0) : 1.0;

        std::array<double, outputs> result {};
        result[0] = fade * broadband;
        for (int k = 0; k < 24; ++k)
            result[(size_t) (1 + k)] = fade * std::clamp (terms[k] - mean, -0.5 - broadband, 0.95 - broadband);
        return result;
    }

private:
    // Takes a plain DFT of the windowed frame and sums bin powers through the row-major band
    // matrix (bands by numBins). Applying log1p then makes a silent frame give levels of exactly
    // 0.
    Vector bandLevels (const std::vector<float>& frame) const
    {
        const int n = configuration.frameSize;
        const double pi = 3.14159265358979323846;
        Vector power ((size_t) configuration.numBins);

        for (int k = 0; k < configuration.numBins; ++k)
        {
            double re = 0.0, im = 0.0;
            for (int i = 0; i < n; ++i)
            {
                const double v = (double) configuration.window[(size_t) i] * frame[(size_t) i];
                re += v * std::cos (2.0 * pi * k * i / n);
                im -= v * std::sin (2.0 * pi * k * i / n);
            }
            power[(size_t) k] = re * re + im * im;
        }

        Vector level (bands);
        for (int b = 0; b < bands; ++b)
        {
            double energy = 0.0;
            for (int k = 0; k < configuration.numBins; ++k)
                energy += power[(size_t) k] * configuration.bandMatrix[(size_t) (b * configuration.numBins + k)];
            level[(size_t) b] = std::log1p (energy);
        }
        return level;
    }

    const LitePayload& payload;
    const LiteRateConfiguration& configuration;
    int fadeFrames;
    std::array<int, 6> dilations {};
    std::array<int, 3> meanLengths {};
    // Every pass is kept rather than a ring, so history is indexed directly by pass number; state
    // holds each recurrent layer's h and c, starting at zero.
    std::vector<Vector> levels;
    std::array<std::vector<Vector>, 6> blockInputs;
    std::array<std::pair<Vector, Vector>, 2> state;
};

/** A prepared engine whose network state is back at pass 0. */
void prepareAtPassZero (LiteProbe& engine, const LitePayload& payload)
{
    // prepare runs a warm-up pass, so reset is needed to bring the network back to pass 0; an
    // ASSERT failure here returns only from this helper.
    ASSERT_TRUE (engine.load (payload));
    ASSERT_TRUE (engine.prepare (48000.0, 64));
    engine.reset();
}

// The fixture runs each TEST_P once per kernel set and skips sets this CPU lacks.
class LiteNetworkKernels : public KernelSetTest {};
TAVRISEN_FOR_EACH_KERNEL_SET (LiteNetworkKernels);

TEST_P (LiteNetworkKernels, MatchesADoublePrecisionReference)
{
    // Dilations of 1..3 hops and 16 passes: every block uses all three taps by the end.
    const LitePayload payload = test::smallPayload (21);
    LiteProbe engine;
    prepareAtPassZero (engine, payload);
    ASSERT_EQ (engine.getFrameSize(), 96);
    ASSERT_EQ (engine.getFadeFrames(), 3);

    LiteReferenceNetwork reference (payload, engine);

    for (int t = 0; t < 16; ++t)
    {
        // Two silent frames first, then frames of rising loudness.
        const auto frame = t < 2 ? std::vector<float> (96, 0.0f) : test::noise (96, (uint32_t) (100 + t), 0.05f * (float) t);
        float result[outputs];
        engine.runInference (frame.data(), result);
        const auto expected = reference.pass (frame);

        for (int i = 0; i < outputs; ++i)
            EXPECT_NEAR (result[i], expected[(size_t) i], 2.0e-4) << "pass " << t << " output " << i;
    }
}

TEST (LiteNetwork, FadesInOverFadeFrames)
{
    LitePayload plain = test::smallPayload (33);
    // Identical weights with fade-in times of 0 and 10 ms, so the only difference between the
    // engines must be the fade factor.
    plain.timeConstants[liteTime::fadeInMs] = 0.0f;
    LitePayload faded = plain;
    faded.timeConstants[liteTime::fadeInMs] = 10.0f;

    LiteProbe plainEngine, fadedEngine;
    prepareAtPassZero (plainEngine, plain);
    prepareAtPassZero (fadedEngine, faded);
    ASSERT_EQ (plainEngine.getFadeFrames(), 0);
    ASSERT_EQ (fadedEngine.getFadeFrames(), 10);

    for (int t = 0; t < 14; ++t)
    {
        const auto frame = test::noise (96, (uint32_t) t);
        float a[outputs], b[outputs];
        plainEngine.runInference (frame.data(), a);
        fadedEngine.runInference (frame.data(), b);

        // The factor is sin(t * (pi/2) / 10) squared; at t = 5 it is sin²(pi/4) = 0.5.
        const float phase = t < 10 ? std::sin ((float) t * 1.5707964f / 10.0f) : 1.0f;
        for (int i = 0; i < outputs; ++i)
            EXPECT_FLOAT_EQ (b[i], phase * phase * a[i]) << "pass " << t << " output " << i;

        // Pass 0 must give exact zeros, not just small values.
        if (t == 0)
            for (float v : b)
                EXPECT_EQ (v, 0.0f);
    }
}

TEST (LiteNetwork, HeadKeepsItsTermsWithinBounds)
{
    // Large weights drive the head's inputs far into saturation on both sides.
    LitePayload payload = test::smallPayload (44);
    payload.timeConstants[liteTime::fadeInMs] = 0.0f;
    payload.weights = LiteNetworkWeights::random (44, 6.0f);

    LiteProbe engine;
    prepareAtPassZero (engine, payload);
    const float ceiling = 1.0f - std::pow (10.0f, -0.75f);

    for (int t = 0; t < 60; ++t)
    {
        // Loudness cycles from 0 to 0.18 every ten passes, with a new seed each pass.
        const auto frame = test::noise (96, (uint32_t) (7 * t), 0.02f * (float) (t % 10));
        float result[outputs];
        engine.runInference (frame.data(), result);

        const float broadband = result[0];
        // The bounds mirror the reference head: broadband within [-0.05, ceiling] and each band
        // within [-0.5 - broadband, 0.95 - broadband], with 1e-6 slack for rounding.
        EXPECT_GE (broadband, -0.05f);
        EXPECT_LE (broadband, ceiling);

        for (int k = 1; k < outputs; ++k)
        {
            EXPECT_GE (result[k], -0.5f - broadband - 1.0e-6f);
            EXPECT_LE (result[k], 0.95f - broadband + 1.0e-6f);
        }
    }
}

TEST (LiteNetworkMath, LayerNorm)
{
    const std::vector<float> in { 1.0f, 2.0f, 3.0f, 4.0f };
    const std::vector<float> gain { 1.0f, 2.0f, 1.0f, 1.0f };
    const std::vector<float> bias { 0.0f, 0.0f, 0.0f, 10.0f };
    std::vector<float> out (4);
    nre::lite::layerNorm (in.data(), out.data(), 4, gain.data(), bias.data(), 0.0f);

    // Mean 2.5 and variance 1.25; out[1] doubles its normalised value through gain 2, and out[3]
    // adds bias 10, hence its looser tolerance.
    const double sd = std::sqrt (1.25);
    EXPECT_NEAR (out[0], -1.5 / sd, 1.0e-6);
    EXPECT_NEAR (out[1], 2.0 * -0.5 / sd, 1.0e-6);
    EXPECT_NEAR (out[2], 0.5 / sd, 1.0e-6);
    EXPECT_NEAR (out[3], 1.5 / sd + 10.0, 1.0e-5);

    // A constant input leaves only the bias, as a silent frame does.
    const std::vector<float> flat (4, 0.0f);
    // With zero variance, epsilon keeps the divisor non-zero and every centred value is 0, so out
    // equals bias exactly.
    nre::lite::layerNorm (flat.data(), out.data(), 4, gain.data(), bias.data(), 1.0e-5f);
    EXPECT_EQ (out, bias);
}
}
