#include "TRLiteNetwork.h"

#if defined (__SSE2__) || defined (_M_X64)
 #include <emmintrin.h>
 #define NRE_LITE_SSE2 1
#endif

namespace nre::lite
{

#if NRE_LITE_SSE2
namespace
{
    inline float horizontalSum (__m128 v) noexcept
    {
        const __m128 pairs = _mm_add_ps (v, _mm_movehl_ps (v, v));
        return _mm_cvtss_f32 (_mm_add_ss (pairs, _mm_shuffle_ps (pairs, pairs, 1)));
    }

    /** Lane r of the result is the sum of the four lanes of vr. */
    inline __m128 transposeSum (__m128 v0, __m128 v1, __m128 v2, __m128 v3) noexcept
    {
        const __m128 s01 = _mm_add_ps (_mm_unpacklo_ps (v0, v1), _mm_unpackhi_ps (v0, v1));
        const __m128 s23 = _mm_add_ps (_mm_unpacklo_ps (v2, v3), _mm_unpackhi_ps (v2, v3));
        return _mm_add_ps (_mm_movelh_ps (s01, s23), _mm_movehl_ps (s23, s01));
    }
}

float dotProduct (const float* a, const float* b, int n) noexcept
{
    __m128 acc0 = _mm_setzero_ps();
    __m128 acc1 = _mm_setzero_ps();
    int i = 0;

    for (; i + 8 <= n; i += 8)
    {
        acc0 = _mm_add_ps (acc0, _mm_mul_ps (_mm_loadu_ps (a + i),     _mm_loadu_ps (b + i)));
        acc1 = _mm_add_ps (acc1, _mm_mul_ps (_mm_loadu_ps (a + i + 4), _mm_loadu_ps (b + i + 4)));
    }

    if (i + 4 <= n)
    {
        acc0 = _mm_add_ps (acc0, _mm_mul_ps (_mm_loadu_ps (a + i), _mm_loadu_ps (b + i)));
        i += 4;
    }

    float sum = horizontalSum (_mm_add_ps (acc0, acc1));

    for (; i < n; ++i)
        sum += a[i] * b[i];

    return sum;
}

void matVec (const float* matrix, int rows, int cols, const float* x, float* out) noexcept
{
    int r = 0;

    for (; r + 4 <= rows; r += 4)
    {
        const float* w0 = matrix + (size_t) r * (size_t) cols;
        const float* w1 = w0 + cols;
        const float* w2 = w1 + cols;
        const float* w3 = w2 + cols;

        // Two accumulators per row keep eight independent add chains in flight.
        __m128 a0 = _mm_setzero_ps(), b0 = _mm_setzero_ps();
        __m128 a1 = _mm_setzero_ps(), b1 = _mm_setzero_ps();
        __m128 a2 = _mm_setzero_ps(), b2 = _mm_setzero_ps();
        __m128 a3 = _mm_setzero_ps(), b3 = _mm_setzero_ps();
        int k = 0;

        for (; k + 8 <= cols; k += 8)
        {
            const __m128 xa = _mm_loadu_ps (x + k);
            const __m128 xb = _mm_loadu_ps (x + k + 4);
            a0 = _mm_add_ps (a0, _mm_mul_ps (_mm_loadu_ps (w0 + k), xa));
            b0 = _mm_add_ps (b0, _mm_mul_ps (_mm_loadu_ps (w0 + k + 4), xb));
            a1 = _mm_add_ps (a1, _mm_mul_ps (_mm_loadu_ps (w1 + k), xa));
            b1 = _mm_add_ps (b1, _mm_mul_ps (_mm_loadu_ps (w1 + k + 4), xb));
            a2 = _mm_add_ps (a2, _mm_mul_ps (_mm_loadu_ps (w2 + k), xa));
            b2 = _mm_add_ps (b2, _mm_mul_ps (_mm_loadu_ps (w2 + k + 4), xb));
            a3 = _mm_add_ps (a3, _mm_mul_ps (_mm_loadu_ps (w3 + k), xa));
            b3 = _mm_add_ps (b3, _mm_mul_ps (_mm_loadu_ps (w3 + k + 4), xb));
        }

        if (k + 4 <= cols)
        {
            const __m128 xa = _mm_loadu_ps (x + k);
            a0 = _mm_add_ps (a0, _mm_mul_ps (_mm_loadu_ps (w0 + k), xa));
            a1 = _mm_add_ps (a1, _mm_mul_ps (_mm_loadu_ps (w1 + k), xa));
            a2 = _mm_add_ps (a2, _mm_mul_ps (_mm_loadu_ps (w2 + k), xa));
            a3 = _mm_add_ps (a3, _mm_mul_ps (_mm_loadu_ps (w3 + k), xa));
            k += 4;
        }

        alignas (16) float sums[4];
        _mm_store_ps (sums, transposeSum (_mm_add_ps (a0, b0), _mm_add_ps (a1, b1),
                                          _mm_add_ps (a2, b2), _mm_add_ps (a3, b3)));

        for (; k < cols; ++k)
        {
            sums[0] += w0[k] * x[k];
            sums[1] += w1[k] * x[k];
            sums[2] += w2[k] * x[k];
            sums[3] += w3[k] * x[k];
        }

        out[r]     = sums[0];
        out[r + 1] = sums[1];
        out[r + 2] = sums[2];
        out[r + 3] = sums[3];
    }

    for (; r < rows; ++r)
        out[r] = dotProduct (matrix + (size_t) r * (size_t) cols, x, cols);
}

#else

float dotProduct (const float* a, const float* b, int n) noexcept
{
    float lanes[8] = {};
    int i = 0;

    for (; i + 8 <= n; i += 8)
        for (int l = 0; l < 8; ++l)
            lanes[l] += a[i + l] * b[i + l];

    float sum = 0.0f;
    for (float lane : lanes)
        sum += lane;

    for (; i < n; ++i)
        sum += a[i] * b[i];

    return sum;
}

void matVec (const float* matrix, int rows, int cols, const float* x, float* out) noexcept
{
    for (int r = 0; r < rows; ++r)
        out[r] = dotProduct (matrix + (size_t) r * (size_t) cols, x, cols);
}

#endif

void layerNorm (const float* in, float* out, int n, const float* gain, const float* bias, float epsilon) noexcept
{
    float sum = 0.0f;
    for (int i = 0; i < n; ++i)
        sum += in[i];

    const float mean = sum / (float) n;

    float squares = 0.0f;
    for (int i = 0; i < n; ++i)
    {
        const float centred = in[i] - mean;
        squares += centred * centred;
    }

    const float variance = squares / (float) n;
    const float scale = 1.0f / std::sqrt (variance + epsilon);

    for (int i = 0; i < n; ++i)
        out[i] = (in[i] - mean) * scale * gain[i] + bias[i];
}

} // namespace nre::lite
