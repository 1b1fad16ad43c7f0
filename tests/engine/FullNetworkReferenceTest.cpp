/*
 * Checks the Full engine's inference pass against a direct double-precision rendition of the same
 * network, and checks that the wide kernel sets stay close to the SSE2 fallback. ReferenceNetwork
 * rebuilds each pass from the payload's weight arrays: a DFT of the frame, level normalisation,
 * seven convolution stages with residual blocks that mix in the stage output from 1, 2, 4, 8 or 16
 * passes before, a dense layer, two GRU layers and a decoder GRU, then a gain-table lookup, band
 * mixing and a fade driven by the frame index. Engine and reference start at the same frame index
 * and see the same overlapping frames in the same order, because every recurrent state in the
 * reference moves on once per run call.
 */
#include "FullTestSupport.h"
#include "KernelSetTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{

using namespace fulltest;
using Vec = std::vector<double>;

/** The Full network pass written out plainly in double precision, straight from the
    weight arrays as the payload lays them out: a DFT instead of the FFT, scalar loops
    instead of the vectorised kernels, its own copies of every recurrent state. */
class ReferenceNetwork
{
public:
    // Holds references to the weights and configuration, so both must outlive the reference; every
    // recurrent state starts at zero.
    ReferenceNetwork (const tavrisen::FullModelWeights& weights, const tavrisen::FullRateConfiguration& config, uint64_t firstFrame)
        : w (weights), c (config), frameIndex (firstFrame)
    {
        // Each history buffer keeps one stage output per delay slot, so stage 0 with block 4 holds
        // 16 * 32 * 511 values.
        for (int s = 0; s < 6; ++s)
            for (int b = 0; b < 5; ++b)
                history[s][b].assign ((size_t) ((1 << b) * channels[s] * lengths[s]), 0.0);
        gruHidden[0].assign (192, 0.0);
        gruHidden[1].assign (192, 0.0);
        decoderHidden.assign (128, 0.0);

        const double pi = 3.14159265358979323846;
        // One period of cosine and negated sine sampled at frameSize points, so the sums in run
        // form the forward transform.
        for (int i = 0; i < c.frameSize; ++i)
        {
            cosTable.push_back (std::cos (2.0 * pi * i / c.frameSize));
            sinTable.push_back (-std::sin (2.0 * pi * i / c.frameSize));
        }
    }

    // The frame must hold at least c.frameSize samples; each call advances the level, the
    // histories, the hidden states and the frame index exactly once.
    Vec run (const std::vector<float>& frame)
    {
        const int n = c.frameSize;
        const int numBins = n / 2 + 1;
        Vec re ((size_t) numBins), im ((size_t) numBins);
        for (int k = 0; k < numBins; ++k)
            for (int i = 0; i < n; ++i)
            {
                // The product is reduced modulo n so one table period serves every bin; with n =
                // 1536, k = 2 and i = 1000 the phase is 2000 % 1536 = 464.
                const size_t phase = (size_t) (((int64_t) k * i) % n);
                re[(size_t) k] += frame[(size_t) i] * cosTable[phase];
                im[(size_t) k] += frame[(size_t) i] * sinTable[phase];
            }

        // The mean magnitude is taken over all n / 2 + 1 bins, including those the network input
        // later drops.
        double mean = 0.0;
        for (int k = 0; k < numBins; ++k)
            mean += std::hypot (re[(size_t) k], im[(size_t) k]);
        mean /= numBins;
        // The level follows a louder frame at once but falls by at most the levelDecay factor per
        // pass.
        level = std::max (mean * 2.2222223, level * (double) c.levelDecay);
        const double scale = (level > 0.0 && level < 1.0) ? 0.6666667 / level : 0.6666667;

        // Two input channels of 513 positions, real parts first and imaginary parts second; bins 1
        // to 512 fill positions 0 to 511, so bin 0 is dropped and position 512 of each channel
        // stays zero.
        Vec x (2 * 513, 0.0);
        for (int k = 1; k <= 512; ++k)
        {
            x[(size_t) k - 1] = scale * re[(size_t) k];
            x[513 + (size_t) k - 1] = scale * im[(size_t) k];
        }

        // Stage 0 gets a bias only, the later stages an activation; residual blocks follow stages
        // 0 to 5, and stage 6 goes straight to the flattening.
        for (int j = 0; j < 7; ++j)
        {
            x = convolve (j, x);
            if (j == 0)
                addBias (x, w.encoderBias0, lengths[0]);
            else
                activate (x, w.encoderActivations[(size_t) j - 1], lengths[j]);

            if (j < 6)
                for (int b = 0; b < 5; ++b)
                    residual (j, b, x);
        }

        // Position 3 of each of the 128 channels is skipped, leaving 128 * 6 = 768 inputs for the
        // 192-by-768 dense layer.
        Vec flat;
        for (int ch = 0; ch < 128; ++ch)
            for (int p : { 0, 1, 2, 4, 5, 6 })
                flat.push_back (x[(size_t) (ch * 7 + p)]);

        Vec d = multiply (w.denseWeights, 192, 768, flat);
        activate (d, w.denseActivation, 1);
        gru (w.gruLayers[0], gruHidden[0], d);
        gru (w.gruLayers[1], gruHidden[1], gruHidden[0]);
        gru (w.decoderCell, decoderHidden, multiply (w.projWeights, 64, 192, gruHidden[1]));

        Vec db (128);
        for (int i = 0; i < 128; ++i)
        {
            // A hidden value of 0.3 gives u = 76.8, so the gain is taken 80 percent of the way
            // from entry 76 to entry 77; u = 256 gives index 255 with fraction 1, which reads
            // entry 256.
            const double u = std::clamp (decoderHidden[(size_t) i], 0.0, 1.0) * 256.0;
            const int idx = std::min ((int) std::floor (u), 255);
            const double g = w.gainTable[(size_t) idx] + (w.gainTable[(size_t) idx + 1] - w.gainTable[(size_t) idx]) * (u - idx);
            // The gain is held above a floor so the logarithm stays finite when the table gives
            // zero or less.
            db[(size_t) i] = 20.0 * std::log10 (std::max (g, 0.031622775));
        }

        Vec mixed = multiply (w.bandMix, 128, 128, db);
        // From frame index 125 on, a is held at 1, so the fade factor no longer changes between
        // passes.
        const double a = std::min ((double) frameIndex * 0.008, 1.0);
        const double f = std::pow (std::sin (a * 1.5707964), 2.0);
        for (auto& m : mixed)
            m *= f;

        // Incremented only after the pass, so the residual slots and the fade in this pass all
        // used the same index.
        ++frameIndex;
        return mixed;
    }

private:
    static constexpr int channels[7] = { 32, 32, 32, 32, 32, 64, 128 };
    // Stage 0 shrinks 513 to 511 with a three-tap kernel and stride 1; each later stage maps L to
    // (L - 3) / 2 + 1, for example 511 to 255.
    static constexpr int lengths[7] = { 511, 255, 127, 63, 31, 15, 7 };
    static constexpr int inChannels[7] = { 2, 32, 32, 32, 32, 32, 64 };
    static constexpr int inLengths[7] = { 513, 511, 255, 127, 63, 31, 15 };

    // An unpadded three-tap convolution: output position p reads input positions p * stride to p *
    // stride + 2 of every input channel.
    Vec convolve (int j, const Vec& in) const
    {
        const int stride = j == 0 ? 1 : 2;
        Vec out ((size_t) (channels[j] * lengths[j]), 0.0);
        const auto& weights = w.encoderWeights[(size_t) j];
        for (int o = 0; o < channels[j]; ++o)
            for (int p = 0; p < lengths[j]; ++p)
                for (int i = 0; i < inChannels[j]; ++i)
                    for (int t = 0; t < 3; ++t)
                        out[(size_t) (o * lengths[j] + p)] += in[(size_t) (i * inLengths[j] + p * stride + t)]
                                                            * weights[(size_t) ((o * inChannels[j] + i) * 3 + t)];
        return out;
    }

    // Every run of length values shares one channel's bias, the channel being i / length.
    static void addBias (Vec& x, const std::vector<float>& bias, int length)
    {
        for (size_t i = 0; i < x.size(); ++i)
            x[i] += bias[i / (size_t) length];
    }

    // A per-channel piecewise-linear map; a length of 1, as the dense layer uses, gives every
    // element its own channel.
    static void activate (Vec& x, const tavrisen::FullModelWeights::Activation& a, int length)
    {
        for (size_t i = 0; i < x.size(); ++i)
        {
            const size_t ch = i / (size_t) length;
            const double m = x[i] + a.bias[ch];
            x[i] = m * (m >= 0.0 ? a.posSlope[ch] : a.negSlope[ch]) + a.offset[ch];
        }
    }

    // A padded three-tap convolution over the current stage output plus the output this block saw
    // dilation passes before, passed through its activation and added back onto x.
    void residual (int stage, int b, Vec& x)
    {
        const auto& block = w.residualBlocks[(size_t) stage][(size_t) b];
        const int C = channels[stage], L = lengths[stage], dilation = 1 << b;
        // With dilation 16 and frame index 305 the slot is 1, and it still holds what was written
        // at index 289; slots not yet written since the start read as zeros.
        const size_t slot = (size_t) (frameIndex % (uint64_t) dilation) * (size_t) (C * L);
        Vec& past = history[stage][b];

        Vec v ((size_t) (C * L), 0.0);
        for (int ch = 0; ch < C; ++ch)
            for (int k = 0; k < L; ++k)
                for (int t = 0; t < 3; ++t)
                {
                    const int at = k + t - 1;
                    if (at < 0 || at >= L)
                        continue;
                    v[(size_t) (ch * L + k)] += block.tapsCurrent[(size_t) (ch * 3 + t)] * x[(size_t) (ch * L + at)]
                                              + block.tapsDelayed[(size_t) (ch * 3 + t)] * past[slot + (size_t) (ch * L + at)];
                }

        // The slot is overwritten only after it has been read, so the delayed taps see the older
        // output and not this pass's.
        std::copy (x.begin(), x.end(), past.begin() + (std::ptrdiff_t) slot);
        activate (v, block.activation, L);
        for (size_t i = 0; i < x.size(); ++i)
            x[i] += v[i];
    }

    static Vec multiply (const std::vector<float>& m, int rows, int cols, const Vec& x)
    {
        Vec y ((size_t) rows, 0.0);
        for (int r = 0; r < rows; ++r)
            for (int col = 0; col < cols; ++col)
                y[(size_t) r] += m[(size_t) (r * cols + col)] * x[(size_t) col];
        return y;
    }

    // The weight rows are laid out in three blocks of hidden rows, reset, update and candidate in
    // that order; the reset gate scales only the recurrent part of the candidate.
    static void gru (const tavrisen::FullModelWeights::Gru& g, Vec& h, const Vec& x)
    {
        const int hidden = (int) h.size();
        Vec gi = multiply (g.wIh, 3 * hidden, (int) x.size(), x);
        Vec gh = multiply (g.wHh, 3 * hidden, hidden, h);
        // Arguments are clamped to [-7, 7] before the exponential.
        const auto sigmoid = [] (double v) { return 1.0 / (1.0 + std::exp (-std::clamp (v, -7.0, 7.0))); };

        Vec next ((size_t) hidden);
        for (int u = 0; u < hidden; ++u)
        {
            const auto at = [&] (const Vec& v, const std::vector<float>& b, int gate) { return v[(size_t) (gate * hidden + u)] + b[(size_t) (gate * hidden + u)]; };
            const double r = sigmoid (at (gi, g.bIh, 0) + at (gh, g.bHh, 0));
            const double z = sigmoid (at (gi, g.bIh, 1) + at (gh, g.bHh, 1));
            const double n = std::tanh (at (gi, g.bIh, 2) + r * at (gh, g.bHh, 2));
            next[(size_t) u] = (1.0 - z) * n + z * h[(size_t) u];
        }
        // h is replaced only after the loop, so every unit is computed from the previous hidden
        // state.
        h = next;
    }

    const tavrisen::FullModelWeights& w;
    const tavrisen::FullRateConfiguration& c;
    uint64_t frameIndex;
    // Zero until the first pass, which takes the scaled mean outright through the max.
    double level = 0.0;
    Vec history[6][5];
    Vec gruHidden[2];
    Vec decoderHidden;
    Vec cosTable, sinTable;
};

class FullNetworkKernels : public KernelSetTest {};
TAVRISEN_FOR_EACH_KERNEL_SET (FullNetworkKernels);

// Frames of 1536 samples advance by 384, so consecutive passes overlap by three quarters.
TEST_P (FullNetworkKernels, PassesMatchAPlainDoublePrecisionNetwork)
{
    const auto& payload = defaultPayload();
    auto engine = preparedEngine (payload);
    ASSERT_NE (engine, nullptr);

    // Past the fade-in, so the results carry their full size; enough passes for the
    // dilation-16 blocks to read inputs of sixteen passes before.
    const uint64_t firstFrame = 300;
    // The engine and the reference must share the frame index, or their fades and dilation slots
    // would not line up.
    Access::setFrameIndex (*engine, firstFrame);
    ReferenceNetwork reference (payload.weights, payload.configurations.front(), firstFrame);

    // Long enough for 24 frames of 1536 samples at a 384-sample hop.
    const auto signal = reverberantNoise (1536 + 384 * 24, 17);
    float result[128];
    double largest = 0.0;

    for (int pass = 0; pass < 24; ++pass)
    {
        const std::vector<float> frame (signal.begin() + pass * 384, signal.begin() + pass * 384 + 1536);
        Access::runInference (*engine, frame.data(), result);
        const auto expected = reference.run (frame);

        for (int k = 0; k < 128; ++k)
        {
            // A fatal assertion, so the first mismatch stops the test and names its pass and band.
            ASSERT_NEAR (result[k], expected[(size_t) k], 2e-3) << "pass " << pass << " band " << k;
            largest = std::max (largest, std::abs (expected[(size_t) k]));
        }
    }

    // The check means something only if the bands are not all stuck at a bound.
    EXPECT_GT (largest, 1.0);
}

TEST (FullNetworkReference, TheFallbackKernelsAgreeWithTheWideOnes)
{
    for (auto wideSet : { nre::KernelSet::avx2, nre::KernelSet::avx512 })
    {
        // Kernel sets the machine cannot run are skipped, so on such machines this test checks
        // nothing.
        if (! nre::isKernelSetSupported (wideSet))
            continue;

        // Two engines fed the same frames, each pass run on one kernel set: they part
        // only by the rounding of the matrix products, which the recurrent state carries on.
        auto wide = preparedEngine();
        auto fallback = preparedEngine();
        ASSERT_NE (wide, nullptr);
        ASSERT_NE (fallback, nullptr);
        // The same start as the reference test, so both engines are already past the fade-in.
        Access::setFrameIndex (*wide, 300);
        Access::setFrameIndex (*fallback, 300);

        const auto signal = reverberantNoise (1536 + 384 * 40, 5);
        float wideResult[128], fallbackResult[128];
        double largestDifference = 0.0;

        for (int pass = 0; pass < 40; ++pass)
        {
            // Each pass reads 1536 floats from here, as the signal length allows up to the last
            // pass.
            const float* frame = signal.data() + pass * 384;
            {
                const nre::ScopedKernelSet scope (wideSet);
                Access::runInference (*wide, frame, wideResult);
            }
            {
                const nre::ScopedKernelSet scope (nre::KernelSet::sse2);
                Access::runInference (*fallback, frame, fallbackResult);
            }

            for (int k = 0; k < 128; ++k)
                largestDifference = std::max (largestDifference, (double) std::abs (wideResult[k] - fallbackResult[k]));
        }

        // Both bounds hold per wide kernel set, and a failure message names that set.
        EXPECT_LT (largestDifference, 5e-4) << nre::kernelSetName (wideSet);
        EXPECT_GT (largestDifference, 0.0) << nre::kernelSetName (wideSet);     // else the switch did not reach the kernels
    }
}

} // namespace
