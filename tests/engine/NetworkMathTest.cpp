/*
 * Tests the network math kernels against plain reference loops, with most cases run once per
 * kernel set through the NetworkKernels fixture. All inputs come from randomValues with fixed
 * seeds, so every run sees the same numbers. Matrix-vector and GRU results are compared with a
 * double-precision reference within a tolerance. Row independence, convolution and the residual
 * block must match a float reference bit for bit, which fixes the order in which the kernels add.
 * Separate tests cover the kernel set chosen at load, ScopedKernelSet restoring it, GRU gate
 * clamping and how clampOrLower and atLeast treat NaN.
 */
#include "KernelSetTestSupport.h"
#include "TRNetworkMath.h"
#include "TFullDereverbEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace
{

// Draws count floats uniformly from [-scale, scale) with an mt19937 seeded by seed, so the same
// seed always gives the same vector.
std::vector<float> randomValues (size_t count, uint32_t seed, float scale = 1.0f)
{
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> dist (-scale, scale);
    std::vector<float> v (count);
    for (auto& x : v)
        x = dist (random);
    return v;
}

// Compares bits rather than values, so -0 and +0 differ. The size check comes first so memcmp
// never reads past the shorter vector.
bool sameBits (const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && std::memcmp (a.data(), b.data(), a.size() * sizeof (float)) == 0;
}

// Empty fixture on KernelSetTest; every TEST_P below runs through it.
class NetworkKernels : public KernelSetTest {};
TAVRISEN_FOR_EACH_KERNEL_SET (NetworkKernels);

// The set active at load must be supported and sse2 must always be. Where avx2 exists, the
// load-time choice must not be sse2. ScopedKernelSet forces sse2 for its own scope only.
TEST (NetworkMath, AWideKernelSetIsActiveFromTheStartWhereTheCpuHasOne)
{
    const auto atLoad = nre::getActiveKernelSet();
    EXPECT_TRUE (nre::isKernelSetSupported (atLoad));
    EXPECT_TRUE (nre::isKernelSetSupported (nre::KernelSet::sse2));
    if (nre::isKernelSetSupported (nre::KernelSet::avx2))
        EXPECT_NE (atLoad, nre::KernelSet::sse2);

    {
        const nre::ScopedKernelSet fallback (nre::KernelSet::sse2);
        EXPECT_TRUE (fallback.isActive());
        EXPECT_EQ (nre::getActiveKernelSet(), nre::KernelSet::sse2);
    }
    // Once the scoped object is destroyed, the load-time set must be active again.
    EXPECT_EQ (nre::getActiveKernelSet(), atLoad);
}

TEST_P (NetworkKernels, MatVecMatchesADoubleReference)
{
    // Column counts around every step of the kernels: runs of 32, 16, 8 and 4 and the rest.
    const struct { int rows, cols; } shapes[] = { { 1, 1 }, { 3, 5 }, { 4, 4 }, { 7, 9 }, { 5, 3 }, { 25, 7 }, { 5, 8 },
                                                  { 4, 15 }, { 9, 16 }, { 3, 17 }, { 4, 24 }, { 5, 33 }, { 4, 47 },
                                                  { 5, 48 }, { 4, 63 }, { 64, 321 }, { 192, 768 }, { 576, 192 }, { 128, 128 } };

    for (const auto& s : shapes)
    {
        // Seeds come from the shape, so each shape gets its own data. The matrix is row-major,
        // rows by cols.
        const auto m = randomValues ((size_t) (s.rows * s.cols), (uint32_t) s.rows);
        const auto x = randomValues ((size_t) s.cols, (uint32_t) s.cols + 100);
        std::vector<float> y ((size_t) s.rows);
        nre::matVec (m.data(), s.rows, s.cols, x.data(), y.data());

        for (int r = 0; r < s.rows; ++r)
        {
            double expected = 0.0;
            for (int c = 0; c < s.cols; ++c)
                expected += (double) m[(size_t) (r * s.cols + c)] * x[(size_t) c];
            // The tolerance grows with the square root of the number of terms. For 768 columns it
            // is about 2.8e-4, and for a single column it is 1e-5.
            ASSERT_NEAR (y[(size_t) r], expected, 1e-5 * std::sqrt ((double) s.cols)) << s.rows << "x" << s.cols << " row " << r;
        }
    }
}

// Nine rows at once must give exactly what each row gives when passed alone with rows = 1 and the
// matrix pointer moved by r * cols. Column counts 37, 45 and 61 each leave a remainder after the
// wide runs, for example 37 = 32 + 4 + 1.
TEST_P (NetworkKernels, MatVecRowsDoNotDependOnTheirNeighbours)
{
    // The four-row path and the single-row path must add in the same order.
    for (int cols : { 37, 45, 61 })
    {
        const auto m = randomValues ((size_t) (9 * cols), 5);
        const auto x = randomValues ((size_t) cols, 6);
        std::vector<float> all (9), single (1);
        nre::matVec (m.data(), 9, cols, x.data(), all.data());

        for (int r = 0; r < 9; ++r)
        {
            nre::matVec (m.data() + r * cols, 1, cols, x.data(), single.data());
            EXPECT_EQ (all[(size_t) r], single[0]) << cols << " columns, row " << r;
        }
    }
}

TEST_P (NetworkKernels, BiasActivationUsesTheSlopeOfTheSumsSign)
{
    // Rows of 15: a run of eight, one of four and three single values, or one masked run.
    constexpr int length = 15;
    // The expectations below show the groups act per channel as bias, negative slope, offset and
    // positive slope. The final false lets the slopes and offset apply.
    nre::ChannelActivation activation { { 0.5f, -1.0f }, { 0.1f, 0.25f }, { 0.0f, 2.0f }, { 3.0f, 1.0f }, false };
    auto data = randomValues (2 * length, 31, 3.0f);
    // Together with the next line, this makes one sum in each channel exactly zero, to check that
    // zero takes the positive slope.
    data[0] = -0.5f;
    data[length + 13] = 1.0f;
    const auto input = data;
    nre::biasActivation (data.data(), 2, length, activation);

    for (int c = 0; c < 2; ++c)
        for (int k = 0; k < length; ++k)
        {
            const float m = input[(size_t) (c * length + k)] + activation.bias[(size_t) c];
            const float slope = m >= 0.0f ? activation.posSlope[(size_t) c] : activation.negSlope[(size_t) c];
            // Exact comparison: the kernel must round like (input + bias) * slope + offset done in
            // float.
            EXPECT_EQ (data[(size_t) (c * length + k)], m * slope + activation.offset[(size_t) c]) << c << ", " << k;
        }

    EXPECT_EQ (data[0], 0.0f);               // -0.5 + 0.5 = 0 counts as non-negative: 0 * 3
    EXPECT_EQ (data[length + 13], 2.0f);     // 1 - 1 = 0: 0 * 1 + 2

    // With the last flag true, only the bias is added: -4 + 1.5 = -2.5, 0 + 1.5 = 1.5 and 2 + 1.5
    // = 3.5.
    nre::ChannelActivation biasOnly { { 1.5f }, {}, {}, {}, true };
    std::vector<float> single { -4.0f, 0.0f, 2.0f };
    nre::biasActivation (single.data(), 1, 3, biasOnly);
    EXPECT_EQ (single, (std::vector<float> { -2.5f, 1.5f, 3.5f }));
}

TEST_P (NetworkKernels, ConvolutionAddsInThePlainLoopsOrder)
{
    namespace fm = nre::fullmodel;
    struct Shape { int inCh, outCh, inLen, stride; };
    std::vector<Shape> shapes;
    // Every encoder layer shape of the full model is tested, followed by the small awkward shapes.
    for (int j = 0; j < fm::numEncoderLayers; ++j)
        shapes.push_back ({ fm::encoderInChannels[j], fm::encoderOutChannels[j], fm::encoderInLength[j], fm::encoderStride[j] });

    // Channel counts that leave single groups of four after the wider tiles, and rows
    // that end part way through a tile of every width.
    shapes.insert (shapes.end(), { { 3, 12, 40, 1 }, { 5, 4, 35, 2 }, { 2, 20, 19, 2 }, { 4, 12, 17, 2 }, { 1, 28, 12, 1 } });

    for (size_t j = 0; j < shapes.size(); ++j)
    {
        const int inCh = shapes[j].inCh, outCh = shapes[j].outCh, inLen = shapes[j].inLen, stride = shapes[j].stride;
        // This is a 3-tap convolution with no padding. With stride 1, 40 inputs give 38 outputs.
        // With stride 2, 35 inputs give (35 - 1) / 2 = 17 outputs, and the last window starts at
        // 32 and ends at 34.
        const int outLen = stride == 1 ? inLen - 2 : (inLen - 1) / 2;
        const auto in = randomValues ((size_t) (inCh * inLen), (uint32_t) j + 1);
        // Weights are laid out as [out][in][tap], matching the reference loop. packConvWeights
        // rearranges them into a buffer of packedConvWeightsSize floats.
        const auto weights = randomValues ((size_t) (outCh * inCh * 3), (uint32_t) j + 50, 0.3f);

        std::vector<float> packed ((size_t) nre::packedConvWeightsSize (outCh, inCh));
        nre::packConvWeights (weights.data(), outCh, inCh, packed.data());
        // The staging buffer starts at 123 rather than zero, so output that depends on staging
        // values convolve3 did not write would show up as a mismatch.
        std::vector<float> staging ((size_t) nre::convolveStagingSize (inCh, outLen, stride), 123.0f);
        std::vector<float> out ((size_t) (outCh * outLen));
        nre::convolve3 (in.data(), inCh, inLen, packed.data(), outCh, stride, out.data(), outLen, staging.data());

        std::vector<float> expected (out.size());
        for (int o = 0; o < outCh; ++o)
            for (int p = 0; p < outLen; ++p)
            {
                // A float sum over input channels, then taps, is the order the kernel must
                // reproduce bit for bit.
                float sum = 0.0f;
                for (int i = 0; i < inCh; ++i)
                    for (int t = 0; t < 3; ++t)
                        sum += in[(size_t) (i * inLen + p * stride + t)] * weights[(size_t) ((o * inCh + i) * 3 + t)];
                expected[(size_t) (o * outLen + p)] = sum;
            }

        EXPECT_TRUE (sameBits (out, expected)) << "shape " << j;
    }
}

// residualBlock replaces x with x plus the activated filter output. Afterwards past must hold x as
// it was before the call.
TEST_P (NetworkKernels, ResidualBlockFiltersActivatesAddsAndKeepsItsInput)
{
    // Lengths around the runs of sixteen, eight and four that the kernels take in place.
    for (int length : { 1, 2, 3, 5, 6, 7, 10, 13, 14, 15, 16, 17, 18, 19, 31, 32, 33, 34, 35, 511 })
    {
        const int channels = 3;
        auto x = randomValues ((size_t) (channels * length), (uint32_t) length);
        auto past = randomValues ((size_t) (channels * length), (uint32_t) length + 7);
        // Three taps per channel: tc applies to x and td to past, at offsets k-1, k and k+1.
        const auto tc = randomValues (3 * channels, 1);
        const auto td = randomValues (3 * channels, 2);
        const nre::ChannelActivation activation { randomValues (3, 3), randomValues (3, 4), randomValues (3, 5), randomValues (3, 6), false };

        // The plain steps: filter into a scratch block, keep the input, activate, add.
        std::vector<float> filtered (x.size());
        for (int c = 0; c < channels; ++c)
            for (int k = 0; k < length; ++k)
            {
                const auto at = [&] (const std::vector<float>& v, int i) { return v[(size_t) (c * length + i)]; };
                const float* C = tc.data() + 3 * c;
                const float* D = td.data() + 3 * c;
                // The centre taps come first, then the left pair, then the right pair, with the D
                // term before the C term each time. Taps outside the row are left out, which
                // amounts to zero padding at both ends.
                float v = C[1] * at (x, k) + D[1] * at (past, k);
                if (k > 0)
                    v += D[0] * at (past, k - 1) + C[0] * at (x, k - 1);
                if (k + 1 < length)
                    v += D[2] * at (past, k + 1) + C[2] * at (x, k + 1);
                filtered[(size_t) (c * length + k)] = v;
            }
        nre::biasActivation (filtered.data(), channels, length, activation);
        auto expected = x;
        for (size_t i = 0; i < x.size(); ++i)
            expected[i] += filtered[i];
        const auto input = x;

        std::vector<float> rowScratch ((size_t) length);
        nre::residualBlock (x.data(), past.data(), channels, length, tc.data(), td.data(), activation, rowScratch.data());

        EXPECT_TRUE (sameBits (x, expected)) << "length " << length;
        // past is compared with the pre-call x, not with its own old contents.
        EXPECT_TRUE (sameBits (past, input)) << "length " << length;
    }
}

// Each of wIh, wHh, bIh and bHh holds three stacked blocks of hiddenSize rows, one per gate. The
// starting hidden state is random in [-0.9, 0.9).
nre::GruLayer randomGru (int inputSize, int hiddenSize, uint32_t seed)
{
    nre::GruLayer layer;
    layer.inputSize = inputSize;
    layer.hiddenSize = hiddenSize;
    layer.wIh = randomValues ((size_t) (3 * hiddenSize * inputSize), seed, 0.3f);
    layer.wHh = randomValues ((size_t) (3 * hiddenSize * hiddenSize), seed + 1, 0.3f);
    layer.bIh = randomValues ((size_t) (3 * hiddenSize), seed + 2, 0.5f);
    layer.bHh = randomValues ((size_t) (3 * hiddenSize), seed + 3, 0.5f);
    layer.hidden = randomValues ((size_t) hiddenSize, seed + 4, 0.9f);
    return layer;
}

TEST_P (NetworkKernels, GruStepMatchesADoubleReference)
{
    for (const auto [inputSize, hiddenSize] : { std::pair { 192, 192 }, std::pair { 64, 128 }, std::pair { 5, 3 } })
    {
        auto layer = randomGru (inputSize, hiddenSize, (uint32_t) inputSize);
        const auto x = randomValues ((size_t) inputSize, 77, 2.0f);
        const auto h = layer.hidden;
        std::vector<float> out ((size_t) hiddenSize);
        nre::gruStep (layer, x.data(), out.data());

        // One row's dot product plus its bias, in double.
        const auto gate = [&] (const std::vector<float>& w, const std::vector<float>& b, const std::vector<float>& v, int cols, int row)
        {
            double sum = b[(size_t) row];
            for (int c = 0; c < cols; ++c)
                sum += (double) w[(size_t) (row * cols + c)] * v[(size_t) c];
            return sum;
        };
        // The reference sigmoid clamps its argument to [-7, 7], as the clamping test below
        // requires of gruStep.
        const auto sigmoid = [] (double v) { return 1.0 / (1.0 + std::exp (-std::clamp (v, -7.0, 7.0))); };

        for (int u = 0; u < hiddenSize; ++u)
        {
            // The gate rows are r at u, z at hiddenSize + u and n at 2 * hiddenSize + u. The n
            // gate scales the whole hidden-side sum, bias included, by r. The new state is (1 - z)
            // * n + z * h.
            const double r = sigmoid (gate (layer.wIh, layer.bIh, x, inputSize, u) + gate (layer.wHh, layer.bHh, h, hiddenSize, u));
            const double z = sigmoid (gate (layer.wIh, layer.bIh, x, inputSize, hiddenSize + u)
                                      + gate (layer.wHh, layer.bHh, h, hiddenSize, hiddenSize + u));
            const double n = std::tanh (gate (layer.wIh, layer.bIh, x, inputSize, 2 * hiddenSize + u)
                                        + r * gate (layer.wHh, layer.bHh, h, hiddenSize, 2 * hiddenSize + u));
            const double expected = (1.0 - z) * n + z * h[(size_t) u];
            EXPECT_NEAR (out[(size_t) u], expected, 2e-6) << u;
            // gruStep writes the new state both to out and into layer.hidden.
            EXPECT_EQ (layer.hidden[(size_t) u], out[(size_t) u]);
        }
    }
}

TEST (NetworkMath, GateSumsAreClampedToSeven)
{
    // Zero weights: each gate sum is bIh + bHh; 50 and 7 must give identical steps,
    // and so must -50 and -7, and NaN and -7.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct { float big, clamped; } cases[] = { { 50.0f, 7.0f }, { -50.0f, -7.0f }, { nan, -7.0f } };

    for (const auto& c : cases)
    {
        // Both variants build a fresh layer from the same seed, so only the first eight input
        // biases differ between them.
        std::vector<float> outs[2];
        for (int variant = 0; variant < 2; ++variant)
        {
            auto layer = randomGru (4, 4, 9);
            std::fill (layer.wIh.begin(), layer.wIh.end(), 0.0f);
            std::fill (layer.wHh.begin(), layer.wHh.end(), 0.0f);
            // Rows 0 to 7 are the r and z gates for a hidden size of 4. The n gate keeps its
            // random biases in both variants.
            std::fill (layer.bHh.begin(), layer.bHh.begin() + 8, 0.0f);
            std::fill (layer.bIh.begin(), layer.bIh.begin() + 8, variant == 0 ? c.big : c.clamped);
            const std::vector<float> x (4, 1.0f);
            outs[variant].resize (4);
            nre::gruStep (layer, x.data(), outs[variant].data());
        }
        EXPECT_TRUE (sameBits (outs[0], outs[1])) << c.big;
    }
}

// clampOrLower sends NaN and -inf to the lower bound and +inf to the upper bound, and leaves
// in-range values unchanged. atLeast sends NaN to its bound.
TEST (NetworkMath, ClampsSendNaNToTheirBound)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    EXPECT_EQ (nre::clampOrLower (nan, -30.0f, 0.0f), -30.0f);
    EXPECT_EQ (nre::clampOrLower (inf, -30.0f, 0.0f), 0.0f);
    EXPECT_EQ (nre::clampOrLower (-inf, -30.0f, 0.0f), -30.0f);
    EXPECT_EQ (nre::clampOrLower (-3.0f, -30.0f, 0.0f), -3.0f);
    EXPECT_EQ (nre::atLeast (nan, 0.5f), 0.5f);
    EXPECT_EQ (nre::atLeast (2.0f, 0.5f), 2.0f);
}

} // namespace
