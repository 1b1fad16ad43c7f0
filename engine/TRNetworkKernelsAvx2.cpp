/*
 * Implements the four network kernels with 256-bit AVX2 vectors and exports them as avx2Kernels, a
 * KernelTable meant for CPUs that report AVX2. matVec fuses its multiply-adds. Bias activation,
 * the staged three-tap convolution and the residual block keep the multiplies and adds separate,
 * in the same order as the scalar activate and depthwiseAt. Each kernel walks data stored as one
 * row per channel, eight positions at a time. It then takes one run of four or a partial tile, and
 * finishes any leftover positions with scalar steps.
 */
#include "TRNetworkKernels.h"

#include <immintrin.h>

/*  The AVX2 forms of the network kernels. The file is built for baseline x86-64 like
    the rest: only the functions marked below carry the wider target, so an inline
    function that they share with the baseline code is still built for the baseline,
    and nothing wider runs unless the CPU reported it.

    Only matVec uses fused multiply-adds. The other kernels are built without FMA, so
    that they round exactly as the SSE2 ones and as the plain loops do. */
#define TR_AVX2     __attribute__ ((target ("avx2")))
#define TR_AVX2_FMA __attribute__ ((target ("avx2,fma")))

namespace nre::kernels
{

namespace
{
    //==============================================================================
    /** A row's two partial sums and its leftover columns, in one order for every row. */
    TR_AVX2_FMA float finishRow (__m256 a, __m256 b, const float* row, const float* x, int from, int cols) noexcept
    {
        // The two chains are joined first, so the leftover run of eight and the horizontal sum see
        // one accumulator whichever loop called for this row.
        __m256 acc = _mm256_add_ps (a, b);

        // wide is a multiple of 16, so at most 15 columns remain: one run of eight if there is
        // room, then up to seven scalar steps. For cols = 45, wide is 32, columns 32..39 go into
        // acc and 40..44 are added one by one.
        if (from + 8 <= cols)
        {
            acc = _mm256_fmadd_ps (_mm256_loadu_ps (row + from), _mm256_loadu_ps (x + from), acc);
            from += 8;
        }

        // Horizontal sum in a fixed order: lane i plus lane i + 4, then lanes 0 + 2 and 1 + 3,
        // then those two, leaving the total in lane 0.
        const __m128 quad = _mm_add_ps (_mm256_castps256_ps128 (acc), _mm256_extractf128_ps (acc, 1));
        const __m128 pair = _mm_add_ps (quad, _mm_movehl_ps (quad, quad));
        __m128 sum = _mm_add_ss (pair, _mm_shuffle_ps (pair, pair, 1));

        // The scalar leftovers are fused into the reduced sum one column at a time, left to right.
        for (int c = from; c < cols; ++c)
            sum = _mm_fmadd_ss (_mm_load_ss (row + c), _mm_load_ss (x + c), sum);

        return _mm_cvtss_f32 (sum);
    }

    // matrix is row-major with rows * cols floats; y[r] becomes the dot product of row r with x.
    TR_AVX2_FMA void matVecAvx2 (const float* matrix, int rows, int cols, const float* x, float* y) noexcept
    {
        // Two sums per row, over alternate runs of eight columns, keep enough
        // independent chains in flight to cover the latency of the fused adds.
        const int wide = cols & ~15;
        int r = 0;

        // Four rows share each pair of x loads. The rows left over take the loop below with the
        // same two-chain split and the same finishRow, so a row's value does not depend on whether
        // it fell in a group of four.
        for (; r + 4 <= rows; r += 4)
        {
            const float* m0 = matrix + (size_t) r * (size_t) cols;
            const float* m1 = m0 + cols;
            const float* m2 = m1 + cols;
            const float* m3 = m2 + cols;
            __m256 a0 = _mm256_setzero_ps(), a1 = _mm256_setzero_ps(), a2 = _mm256_setzero_ps(), a3 = _mm256_setzero_ps();
            __m256 b0 = _mm256_setzero_ps(), b1 = _mm256_setzero_ps(), b2 = _mm256_setzero_ps(), b3 = _mm256_setzero_ps();

            for (int c = 0; c < wide; c += 16)
            {
                const __m256 xa = _mm256_loadu_ps (x + c);
                const __m256 xb = _mm256_loadu_ps (x + c + 8);
                a0 = _mm256_fmadd_ps (_mm256_loadu_ps (m0 + c), xa, a0);
                b0 = _mm256_fmadd_ps (_mm256_loadu_ps (m0 + c + 8), xb, b0);
                a1 = _mm256_fmadd_ps (_mm256_loadu_ps (m1 + c), xa, a1);
                b1 = _mm256_fmadd_ps (_mm256_loadu_ps (m1 + c + 8), xb, b1);
                a2 = _mm256_fmadd_ps (_mm256_loadu_ps (m2 + c), xa, a2);
                b2 = _mm256_fmadd_ps (_mm256_loadu_ps (m2 + c + 8), xb, b2);
                a3 = _mm256_fmadd_ps (_mm256_loadu_ps (m3 + c), xa, a3);
                b3 = _mm256_fmadd_ps (_mm256_loadu_ps (m3 + c + 8), xb, b3);
            }

            y[r]     = finishRow (a0, b0, m0, x, wide, cols);
            y[r + 1] = finishRow (a1, b1, m1, x, wide, cols);
            y[r + 2] = finishRow (a2, b2, m2, x, wide, cols);
            y[r + 3] = finishRow (a3, b3, m3, x, wide, cols);
        }

        for (; r < rows; ++r)
        {
            const float* m0 = matrix + (size_t) r * (size_t) cols;
            __m256 a0 = _mm256_setzero_ps(), b0 = _mm256_setzero_ps();

            for (int c = 0; c < wide; c += 16)
            {
                a0 = _mm256_fmadd_ps (_mm256_loadu_ps (m0 + c), _mm256_loadu_ps (x + c), a0);
                b0 = _mm256_fmadd_ps (_mm256_loadu_ps (m0 + c + 8), _mm256_loadu_ps (x + c + 8), b0);
            }

            y[r] = finishRow (a0, b0, m0, x, wide, cols);
        }
    }

    //==============================================================================
    /** The two-slope activation, slopes picked bitwise as neg ^ (mask & (pos ^ neg)). */
    struct ActivationLanes
    {
        // bias, negSlope and offset are broadcast to every lane; slopeFlip holds the bits of pos ^
        // neg.
        __m256 bias, negSlope, offset, slopeFlip;
    };

    TR_AVX2 ActivationLanes makeActivationLanes (float b, float neg, float off, float pos) noexcept
    {
        return { _mm256_set1_ps (b), _mm256_set1_ps (neg), _mm256_set1_ps (off),
                 _mm256_xor_ps (_mm256_set1_ps (pos), _mm256_set1_ps (neg)) };
    }

    TR_AVX2 __m256 activate8 (const ActivationLanes& a, __m256 v) noexcept
    {
        const __m256 m = _mm256_add_ps (v, a.bias);
        // _CMP_GE_OQ is false for NaN, so a NaN sum takes the negative slope, as the scalar m >=
        // 0.0f test does. Where true the mask is all ones, so the XOR yields pos; elsewhere the
        // slope stays neg.
        const __m256 nonNegative = _mm256_cmp_ps (m, _mm256_setzero_ps(), _CMP_GE_OQ);
        const __m256 slope = _mm256_xor_ps (a.negSlope, _mm256_and_ps (nonNegative, a.slopeFlip));
        // Multiply, then add, unfused, so each lane rounds as activate does.
        return _mm256_add_ps (_mm256_mul_ps (m, slope), a.offset);
    }

    // The low four lanes; ActivationLanes holds broadcasts, so these are the same constants at
    // half width.
    TR_AVX2 __m128 low (__m256 v) noexcept
    {
        return _mm256_castps256_ps128 (v);
    }

    TR_AVX2 __m128 activate4 (const ActivationLanes& a, __m128 v) noexcept
    {
        const __m128 m = _mm_add_ps (v, low (a.bias));
        const __m128 nonNegative = _mm_cmp_ps (m, _mm_setzero_ps(), _CMP_GE_OQ);
        const __m128 slope = _mm_xor_ps (low (a.negSlope), _mm_and_ps (nonNegative, low (a.slopeFlip)));
        return _mm_add_ps (_mm_mul_ps (m, slope), low (a.offset));
    }

    // data holds channels rows of length floats each; every channel uses its own bias and slopes.
    TR_AVX2 void biasActivationAvx2 (float* data, int channels, int length, const ChannelActivation& activation) noexcept
    {
        for (int c = 0; c < channels; ++c)
        {
            float* v = data + (size_t) c * (size_t) length;
            const float b = activation.bias[(size_t) c];

            // Bias-only layers add the bias and skip slopes and offset.
            if (activation.biasOnly)
            {
                for (int k = 0; k < length; ++k)
                    v[k] += b;
                continue;
            }

            const float neg = activation.negSlope[(size_t) c];
            const float off = activation.offset[(size_t) c];
            const float pos = activation.posSlope[(size_t) c];
            const ActivationLanes lanes = makeActivationLanes (b, neg, off, pos);
            int k = 0;

            // Eight wide, then at most one run of four, then up to three scalar steps: length 15
            // takes 0..7, then 8..11, then 12..14.
            for (; k + 8 <= length; k += 8)
                _mm256_storeu_ps (v + k, activate8 (lanes, _mm256_loadu_ps (v + k)));

            if (k + 4 <= length)
            {
                _mm_storeu_ps (v + k, activate4 (lanes, _mm_loadu_ps (v + k)));
                k += 4;
            }

            for (; k < length; ++k)
                v[k] = activate (v[k], b, neg, off, pos);
        }
    }

    //==============================================================================
    /** Tiles of 4 * groups output channels by 8 * vectors positions, for the groups
        firstGroup .. endGroup of four channels. Each weight is stored four times over
        for the SSE2 kernel; the first copy is broadcast. */
    template <int groups, int vectors>
    TR_AVX2 void convolveTiles (const StagedInput& in, const float* packedWeights, int firstGroup, int endGroup,
                                float* out, int outLength) noexcept
    {
        constexpr int positions = 8 * vectors;
        constexpr int channelsPerTile = 4 * groups;
        const int inChannels = in.inChannels;
        // Per group of four output channels, the packed weights hold 48 floats for each input
        // channel: three taps of 16, each tap being four channels by four copies. The copy that is
        // read sits at group * groupStride + i * 48 + t * 16 + (o % 4) * 4.
        const size_t groupStride = (size_t) inChannels * 48;
        const int tap0 = in.tapOffset[0], tap1 = in.tapOffset[1], tap2 = in.tapOffset[2];

        for (int group = firstGroup; group + groups <= endGroup; group += groups)
        {
            const float* wBase = packedWeights + (size_t) group * groupStride;

            // The last tile may run past outLength. Its loads stay within the staged rows'
            // padding, and the store below keeps only the valid positions.
            for (int p = 0; p < outLength; p += positions)
            {
                __m256 acc[channelsPerTile][vectors];

               #pragma GCC unroll 8
                for (int o = 0; o < channelsPerTile; ++o)
                   #pragma GCC unroll 2
                    for (int j = 0; j < vectors; ++j)
                        acc[o][j] = _mm256_setzero_ps();

                // Sums run over input channels, and over taps 0, 1, 2 within each, with one
                // unfused multiply and add per step.
                for (int i = 0; i < inChannels; ++i)
                {
                    const float* channel = in.rows + (size_t) i * (size_t) in.channelStride + p;
                    const float* w = wBase + (size_t) i * 48;
                    const float* taps[3] = { channel + tap0, channel + tap1, channel + tap2 };

                    // Not unrolled: the compiler would hoist every tap's loads and run out of registers.
                   #pragma GCC unroll 1
                    for (int t = 0; t < 3; ++t)
                    {
                        __m256 v[vectors];
                       #pragma GCC unroll 2
                        for (int j = 0; j < vectors; ++j)
                            v[j] = _mm256_loadu_ps (taps[t] + 8 * j);

                       #pragma GCC unroll 8
                        for (int o = 0; o < channelsPerTile; ++o)
                        {
                            const __m256 wo = _mm256_broadcast_ss (w + (size_t) (o / 4) * groupStride + t * 16 + (o % 4) * 4);
                           #pragma GCC unroll 2
                            for (int j = 0; j < vectors; ++j)
                                acc[o][j] = _mm256_add_ps (acc[o][j], _mm256_mul_ps (wo, v[j]));
                        }
                    }
                }

                // valid = min(outLength - p, 8 * vectors); outLength 20 with 16-position tiles
                // gives 16, then 4.
                const int valid = outLength - p < positions ? outLength - p : positions;

                // Unrolled like the loops above, so that acc stays in registers.
               #pragma GCC unroll 8
                for (int o = 0; o < channelsPerTile; ++o)
                {
                    // Output rows lie back to back, outLength floats each, so a full-width store
                    // past valid would overwrite the start of the next channel's row. A partial
                    // tile goes through an aligned stack copy, and only its valid floats are
                    // written.
                    float* dest = out + (size_t) (group * 4 + o) * (size_t) outLength + p;

                    if (valid == positions)
                    {
                       #pragma GCC unroll 2
                        for (int j = 0; j < vectors; ++j)
                            _mm256_storeu_ps (dest + 8 * j, acc[o][j]);
                    }
                    else
                    {
                        alignas (32) float tile[positions];
                       #pragma GCC unroll 2
                        for (int j = 0; j < vectors; ++j)
                            _mm256_store_ps (tile + 8 * j, acc[o][j]);
                        for (int k = 0; k < valid; ++k)
                            dest[k] = tile[k];
                    }
                }
            }
        }
    }

    TR_AVX2 void convolveStagedAvx2 (const StagedInput& in, const float* packedWeights, int outChannels,
                                     float* out, int outLength) noexcept
    {
        static_assert (convTilePositions >= 16, "the widest tile below covers 16 positions");
        // Output channels are taken four to a group.
        const int numGroups = outChannels / 4;

        // Rows of at most eight use tiles of two groups, then a lone group when numGroups is odd.
        // For numGroups 5, paired is 4: groups 0..3 go in pairs and group 4 goes alone.
        if (outLength <= 8)
        {
            // One vector of positions; eight channels at once keep enough sums in flight.
            const int paired = numGroups / 2 * 2;
            convolveTiles<2, 1> (in, packedWeights, 0, paired, out, outLength);
            convolveTiles<1, 1> (in, packedWeights, paired, numGroups, out, outLength);
        }
        else
        {
            // Longer rows: one group of four channels by sixteen positions per tile.
            convolveTiles<1, 2> (in, packedWeights, 0, numGroups, out, outLength);
        }
    }

    //==============================================================================
    TR_AVX2 void residualBlockAvx2 (float* x, float* past, int channels, int length,
                                    const float* tapsCurrent, const float* tapsDelayed,
                                    const ChannelActivation& activation, float* rowScratch) noexcept
    {
        // Positions 1 .. length - 2 run eight wide, then at most one run of four; the
        // rest, and position 0, are scalar.
        const int interior = length - 2 > 0 ? length - 2 : 0;
        // Example, length 22: interior 20, end8 = 17, end4 = 21. Runs of eight cover 1..16, the
        // run of four covers 17..20, and positions 21 and 0 are scalar. end4 never exceeds length
        // - 1, so every vector read, right neighbours included, stays inside the row.
        const int end8 = 1 + interior / 8 * 8;
        const int end4 = end8 + (interior % 8 >= 4 ? 4 : 0);

        for (int c = 0; c < channels; ++c)
        {
            // past is the block's history: it is read as the delayed input and overwritten with
            // this call's input.
            const size_t base = (size_t) c * (size_t) length;
            float* xc = x + base;
            float* pc = past + base;
            const float* tc = tapsCurrent + 3 * c;
            const float* td = tapsDelayed + 3 * c;
            const float b = activation.bias[(size_t) c];
            const float neg = activation.negSlope[(size_t) c];
            const float off = activation.offset[(size_t) c];
            const float pos = activation.posSlope[(size_t) c];
            const ActivationLanes lanes = makeActivationLanes (b, neg, off, pos);

            // As in the SSE2 kernel: whatever a run reads from its left is read before
            // the run before it overwrites x and past in place.
            const float first = activate (depthwiseAt (xc, pc, 0, length, tc, td), b, neg, off, pos);
            // Positions end4 .. length - 1 are computed into rowScratch, which must therefore hold
            // length floats. They are added to x only after the vector runs.
            for (int k = end4; k < length; ++k)
                rowScratch[k] = activate (depthwiseAt (xc, pc, k, length, tc, td), b, neg, off, pos);

            __m128 xBefore4 = _mm_setzero_ps(), pBefore4 = _mm_setzero_ps();
            // Left neighbours of the run of four, loaded now because the last run of eight stores
            // over position end8 - 1.
            if (end4 > end8)
            {
                xBefore4 = _mm_loadu_ps (xc + end8 - 1);
                pBefore4 = _mm_loadu_ps (pc + end8 - 1);
            }

            const __m256 tc0 = _mm256_set1_ps (tc[0]), tc1 = _mm256_set1_ps (tc[1]), tc2 = _mm256_set1_ps (tc[2]);
            const __m256 td0 = _mm256_set1_ps (td[0]), td1 = _mm256_set1_ps (td[1]), td2 = _mm256_set1_ps (td[2]);

            if (end8 > 1)
            {
                // The first run's left neighbours are positions 0..7.
                __m256 xBefore = _mm256_loadu_ps (xc);
                __m256 pBefore = _mm256_loadu_ps (pc);

                for (int k = 1; k < end8; k += 8)
                {
                    const __m256 xHere = _mm256_loadu_ps (xc + k), pHere = _mm256_loadu_ps (pc + k);
                    const __m256 xAfter = _mm256_loadu_ps (xc + k + 1), pAfter = _mm256_loadu_ps (pc + k + 1);

                    // Same association as depthwiseAt: the centre terms, then the left pair, then
                    // the right pair, each pair summed before it is added.
                    __m256 v = _mm256_add_ps (_mm256_mul_ps (tc1, xHere), _mm256_mul_ps (td1, pHere));
                    v = _mm256_add_ps (v, _mm256_add_ps (_mm256_mul_ps (td0, pBefore), _mm256_mul_ps (tc0, xBefore)));
                    v = _mm256_add_ps (v, _mm256_add_ps (_mm256_mul_ps (td2, pAfter), _mm256_mul_ps (tc2, xAfter)));

                    // The next run's left neighbours, positions k + 7 .. k + 14, are loaded before
                    // this run stores over position k + 7.
                    if (k + 8 < end8)
                    {
                        xBefore = _mm256_loadu_ps (xc + k + 7);
                        pBefore = _mm256_loadu_ps (pc + k + 7);
                    }

                    // The history keeps the block's input, before the residual sum.
                    _mm256_storeu_ps (pc + k, xHere);
                    _mm256_storeu_ps (xc + k, _mm256_add_ps (xHere, activate8 (lanes, v)));
                }
            }

            if (end4 > end8)
            {
                const int k = end8;
                const __m128 xHere = _mm_loadu_ps (xc + k), pHere = _mm_loadu_ps (pc + k);
                const __m128 xAfter = _mm_loadu_ps (xc + k + 1), pAfter = _mm_loadu_ps (pc + k + 1);

                __m128 v = _mm_add_ps (_mm_mul_ps (low (tc1), xHere), _mm_mul_ps (low (td1), pHere));
                v = _mm_add_ps (v, _mm_add_ps (_mm_mul_ps (low (td0), pBefore4), _mm_mul_ps (low (tc0), xBefore4)));
                v = _mm_add_ps (v, _mm_add_ps (_mm_mul_ps (low (td2), pAfter), _mm_mul_ps (low (tc2), xAfter)));

                _mm_storeu_ps (pc + k, xHere);
                _mm_storeu_ps (xc + k, _mm_add_ps (xHere, activate4 (lanes, v)));
            }

            // pc[k] takes the input before xc[k] gains its precomputed residual, as in the vector
            // runs.
            for (int k = end4; k < length; ++k)
            {
                pc[k] = xc[k];
                xc[k] += rowScratch[k];
            }

            // Position 0 is written last; its filtered value was taken before any store.
            pc[0] = xc[0];
            xc[0] += first;
        }
    }
}

// The fields are in KernelTable order: matVec, biasActivation, convolveStaged, residualBlock.
// avx512Kernels calls this table for bias activation and for rows of at most eight positions.
const KernelTable avx2Kernels { matVecAvx2, biasActivationAvx2, convolveStagedAvx2, residualBlockAvx2 };

} // namespace nre::kernels
