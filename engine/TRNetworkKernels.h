#pragma once

#include "TRNetworkMath.h"

/** The hot steps of the network in one form per instruction set, and the scalar
    pieces every form shares. Only the network math files include this. */
namespace nre::kernels
{

/** convolve3's input, staged into zero-padded rows: tap t of output position p of
    channel i is rows[i * channelStride + tapOffset[t] + p]. */
struct StagedInput
{
    const float* rows;
    int inChannels;
    int channelStride;
    int tapOffset[3];
};

struct KernelTable
{
    void (*matVec) (const float* matrix, int rows, int cols, const float* x, float* y) noexcept;
    void (*biasActivation) (float* data, int channels, int length, const ChannelActivation& activation) noexcept;
    void (*convolveStaged) (const StagedInput& in, const float* packedWeights, int outChannels,
                            float* out, int outLength) noexcept;
    void (*residualBlock) (float* x, float* past, int channels, int length,
                           const float* tapsCurrent, const float* tapsDelayed,
                           const ChannelActivation& activation, float* rowScratch) noexcept;
};

extern const KernelTable sse2Kernels;
extern const KernelTable avx2Kernels;
extern const KernelTable avx512Kernels;

/** Output positions that the widest convolution tile covers; staged rows are padded
    so that a whole tile, and the two taps past it, can be read. */
constexpr int convTilePositions = 32;

inline float activate (float v, float bias, float negSlope, float offset, float posSlope) noexcept
{
    const float m = v + bias;
    return m * (m >= 0.0f ? posSlope : negSlope) + offset;
}

/** The residual block's depthwise filter at position k, in the order every kernel adds. */
inline float depthwiseAt (const float* x, const float* past, int k, int length,
                          const float* tc, const float* td) noexcept
{
    float v = tc[1] * x[k] + td[1] * past[k];
    if (k > 0)
        v += td[0] * past[k - 1] + tc[0] * x[k - 1];
    if (k + 1 < length)
        v += td[2] * past[k + 1] + tc[2] * x[k + 1];
    return v;
}

} // namespace nre::kernels
