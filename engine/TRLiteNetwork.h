#pragma once

#include <cmath>

/** The arithmetic of the Lite network, as small free functions. None allocates. */
namespace nre::lite
{

/** The sum of a[i] * b[i] over n floats, accumulated eight lanes at a time. */
float dotProduct (const float* a, const float* b, int n) noexcept;

/** out[r] = row r of the row-major matrix [rows][cols] times x; four rows at a
    time so that each load of x serves four rows. Rows are read unaligned. */
void matVec (const float* matrix, int rows, int cols, const float* x, float* out) noexcept;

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
