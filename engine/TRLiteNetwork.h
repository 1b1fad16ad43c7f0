#pragma once

#include <cmath>

/** The arithmetic of the Lite network, as small free functions. None allocates.
    Its matrix products are the shared matVec of TRNetworkMath.h. */
namespace nre::lite
{

/** Normalises n values to zero mean and unit (population) variance, then
    applies a per-element gain and bias. in and out may be the same array. */
void layerNorm (const float* in, float* out, int n, const float* gain, const float* bias, float epsilon) noexcept;

inline float sigmoid (float v) noexcept   { return 1.0f / (1.0f + std::exp (-v)); }

inline float gelu (float y) noexcept      { return 0.5f * y * (1.0f + std::erf (y * 0.70710677f)); }

/** Clamps v to lo..hi (lo < hi) taking hi for a NaN, so that no NaN passes. */
inline float clampNaNHigh (float v, float lo, float hi) noexcept
{
    const float upper = v < hi ? v : hi;
    return upper > lo ? upper : lo;
}

} // namespace nre::lite
