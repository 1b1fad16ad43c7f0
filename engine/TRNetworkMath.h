#pragma once

#include <vector>

namespace nre
{

/** Per-channel affine activation: v + bias, then, unless biasOnly, a two-slope
    line through offset (posSlope for non-negative sums, negSlope otherwise). */
struct ChannelActivation
{
    std::vector<float> bias;
    std::vector<float> negSlope;
    std::vector<float> offset;
    std::vector<float> posSlope;
    bool biasOnly = false;
};

/** One GRU layer, gates stored in the row order reset, update, candidate. */
struct GruLayer
{
    int inputSize = 0;
    int hiddenSize = 0;
    std::vector<float> wIh;     // [3 * hiddenSize][inputSize]
    std::vector<float> wHh;     // [3 * hiddenSize][hiddenSize]
    std::vector<float> bIh;     // [3 * hiddenSize]
    std::vector<float> bHh;     // [3 * hiddenSize]
    std::vector<float> hidden;  // [hiddenSize]
};

constexpr int maxGruHiddenSize = 192;
constexpr float gruGateClamp = 7.0f;

/** Clamps into lo..hi; a NaN takes the lower bound, so it never travels on. */
inline float clampOrLower (float v, float lo, float hi) noexcept
{
    return v >= lo ? (v <= hi ? v : hi) : lo;
}

/** The larger of v and floor; a NaN gives floor. */
inline float atLeast (float v, float floor) noexcept
{
    return v > floor ? v : floor;
}

/** The instruction sets the kernels below come in. The widest one this CPU runs well
    is chosen once, when the library loads. All give bit-identical results except in
    matVec, whose wider forms sum with fused multiply-adds and in another order. */
enum class KernelSet
{
    sse2,
    avx2,       // with FMA
    avx512      // AVX-512F, with AVX2 and FMA
};

bool isKernelSetSupported (KernelSet set) noexcept;
KernelSet getActiveKernelSet() noexcept;

/** Switches every later kernel call to set, if this CPU runs it, and returns whether
    it did. For tests and benchmarks; never while an engine is processing. */
bool setActiveKernelSet (KernelSet set) noexcept;

/** Runs the kernels of one set while it lives, if this CPU runs them, then restores
    the set before. For tests and benchmarks. */
class ScopedKernelSet
{
public:
    explicit ScopedKernelSet (KernelSet set) noexcept
        : previous (getActiveKernelSet()), switched (setActiveKernelSet (set)) {}
    ~ScopedKernelSet()  { setActiveKernelSet (previous); }

    ScopedKernelSet (const ScopedKernelSet&) = delete;
    ScopedKernelSet& operator= (const ScopedKernelSet&) = delete;

    bool isActive() const noexcept  { return switched; }

private:
    KernelSet previous;
    bool switched;
};

/** y = matrix * x, matrix row-major. Every row is summed in the same order whatever
    its neighbours, so a row's result does not depend on which rows come with it. */
void matVec (const float* matrix, int rows, int cols, const float* x, float* y) noexcept;

/** In place on a channel-major block of channels x length values. */
void biasActivation (float* data, int channels, int length, const ChannelActivation& activation) noexcept;

/** One step: the new hidden state goes to out and into layer.hidden. out may not alias x.
    hiddenSize is at most maxGruHiddenSize. */
void gruStep (GruLayer& layer, const float* x, float* out) noexcept;

/** Floats of the packed weights of one convolution layer. */
int packedConvWeightsSize (int outChannels, int inChannels) noexcept;

/** Weights [out][in][3] rearranged for convolve3 as [out / 4][in][3][out % 4], each
    weight repeated four times; outChannels must be a multiple of 4. */
void packConvWeights (const float* weights, int outChannels, int inChannels, float* packed) noexcept;

/** Floats of staging memory that convolve3 needs for one layer. */
int convolveStagingSize (int inChannels, int outLength, int stride) noexcept;

/** Three-tap convolution over positions, no padding:
    out[o][p] = sum over i, t of in[i][p * stride + t] * weights[o][i][t], summed in
    the order i, then t, exactly as the plain loop would. stride is 1 or 2. */
void convolve3 (const float* in, int inChannels, int inLength,
                const float* packedWeights, int outChannels, int stride,
                float* out, int outLength, float* staging) noexcept;

/** One residual block in place on x (channels x length, channel-major), with past
    the block's input of some passes ago. For every channel c and position k the
    depthwise three-tap filter with zero edges
        v = tc[1] x[k] + td[1] past[k]
        v += td[0] past[k-1] + tc[0] x[k-1]   (k > 0)
        v += td[2] past[k+1] + tc[2] x[k+1]   (k + 1 < length)
    (tc = tapsCurrent[c], td = tapsDelayed[c]) goes through the activation and is
    added to x; past then holds the input x. rowScratch holds length floats. */
void residualBlock (float* x, float* past, int channels, int length,
                    const float* tapsCurrent, const float* tapsDelayed,
                    const ChannelActivation& activation, float* rowScratch) noexcept;

} // namespace nre
