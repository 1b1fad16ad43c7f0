#include "TRNetworkKernels.h"

#include <immintrin.h>

/*  The AVX-512 forms of the network kernels, built like the AVX2 ones: baseline
    x86-64 for the file, the wider target only on the functions marked. Masked loads
    and stores take the ends of rows, so that no kernel has a scalar tail; masked
    stores and adds are slow, though, so they are kept out of inner loops.

    AVX-512 has fused multiply-adds, and GCC would fuse a multiply and an add written
    apart; the kernels other than matVec forbid that, so that they round exactly as
    the SSE2 ones and as the plain loops do. */
#if defined (__clang__)
 #define TR_AVX512_EXACT __attribute__ ((target ("avx512f")))
#else
 #define TR_AVX512_EXACT __attribute__ ((target ("avx512f"), optimize ("fp-contract=off")))
#endif
#define TR_AVX512_FMA __attribute__ ((target ("avx512f")))

namespace nre::kernels
{

namespace
{
    /** The mask of the lanes below count, for any count. */
    constexpr __mmask16 lanesBelow (int count) noexcept
    {
        return (__mmask16) ((1u << (count < 0 ? 0 : (count > 16 ? 16 : count))) - 1u);
    }

    /** The sixteen floats of row from position from on, zeros past the row's length. */
    TR_AVX512_EXACT __m512 loadRun (const float* row, int from, int length) noexcept
    {
        if (length - from >= 16)
            return _mm512_loadu_ps (row + from);

        return from < length ? _mm512_maskz_loadu_ps (lanesBelow (length - from), row + from) : _mm512_setzero_ps();
    }

    /** [previous[15], here[0 .. 14]]: each lane's left neighbour. */
    TR_AVX512_EXACT __m512 shiftedRight (__m512 here, __m512 previous) noexcept
    {
        return _mm512_castsi512_ps (_mm512_alignr_epi32 (_mm512_castps_si512 (here), _mm512_castps_si512 (previous), 15));
    }

    /** [here[1 .. 15], next[0]]: each lane's right neighbour. */
    TR_AVX512_EXACT __m512 shiftedLeft (__m512 next, __m512 here) noexcept
    {
        return _mm512_castsi512_ps (_mm512_alignr_epi32 (_mm512_castps_si512 (next), _mm512_castps_si512 (here), 1));
    }

    //==============================================================================
    /** Two sums per row and a masked step for the leftover columns, in one order for every row. */
    TR_AVX512_FMA float finishRow (__m512 a, __m512 b, const float* row, const float* x, int from, int cols) noexcept
    {
        if (from + 16 <= cols)
        {
            a = _mm512_fmadd_ps (_mm512_loadu_ps (row + from), _mm512_loadu_ps (x + from), a);
            from += 16;
        }

        if (from < cols)
        {
            const __mmask16 rest = lanesBelow (cols - from);
            b = _mm512_fmadd_ps (_mm512_maskz_loadu_ps (rest, row + from), _mm512_maskz_loadu_ps (rest, x + from), b);
        }

        return _mm512_reduce_add_ps (_mm512_add_ps (a, b));
    }

    TR_AVX512_FMA void matVecAvx512 (const float* matrix, int rows, int cols, const float* x, float* y) noexcept
    {
        const int wide = cols & ~31;
        int r = 0;

        for (; r + 4 <= rows; r += 4)
        {
            const float* m0 = matrix + (size_t) r * (size_t) cols;
            const float* m1 = m0 + cols;
            const float* m2 = m1 + cols;
            const float* m3 = m2 + cols;
            __m512 a0 = _mm512_setzero_ps(), a1 = _mm512_setzero_ps(), a2 = _mm512_setzero_ps(), a3 = _mm512_setzero_ps();
            __m512 b0 = _mm512_setzero_ps(), b1 = _mm512_setzero_ps(), b2 = _mm512_setzero_ps(), b3 = _mm512_setzero_ps();

            for (int c = 0; c < wide; c += 32)
            {
                const __m512 xa = _mm512_loadu_ps (x + c);
                const __m512 xb = _mm512_loadu_ps (x + c + 16);
                a0 = _mm512_fmadd_ps (_mm512_loadu_ps (m0 + c), xa, a0);
                b0 = _mm512_fmadd_ps (_mm512_loadu_ps (m0 + c + 16), xb, b0);
                a1 = _mm512_fmadd_ps (_mm512_loadu_ps (m1 + c), xa, a1);
                b1 = _mm512_fmadd_ps (_mm512_loadu_ps (m1 + c + 16), xb, b1);
                a2 = _mm512_fmadd_ps (_mm512_loadu_ps (m2 + c), xa, a2);
                b2 = _mm512_fmadd_ps (_mm512_loadu_ps (m2 + c + 16), xb, b2);
                a3 = _mm512_fmadd_ps (_mm512_loadu_ps (m3 + c), xa, a3);
                b3 = _mm512_fmadd_ps (_mm512_loadu_ps (m3 + c + 16), xb, b3);
            }

            y[r]     = finishRow (a0, b0, m0, x, wide, cols);
            y[r + 1] = finishRow (a1, b1, m1, x, wide, cols);
            y[r + 2] = finishRow (a2, b2, m2, x, wide, cols);
            y[r + 3] = finishRow (a3, b3, m3, x, wide, cols);
        }

        for (; r < rows; ++r)
        {
            const float* m0 = matrix + (size_t) r * (size_t) cols;
            __m512 a0 = _mm512_setzero_ps(), b0 = _mm512_setzero_ps();

            for (int c = 0; c < wide; c += 32)
            {
                a0 = _mm512_fmadd_ps (_mm512_loadu_ps (m0 + c), _mm512_loadu_ps (x + c), a0);
                b0 = _mm512_fmadd_ps (_mm512_loadu_ps (m0 + c + 16), _mm512_loadu_ps (x + c + 16), b0);
            }

            y[r] = finishRow (a0, b0, m0, x, wide, cols);
        }
    }

    //==============================================================================
    struct ActivationLanes
    {
        __m512 bias, negSlope, offset, posSlope;
    };

    TR_AVX512_EXACT ActivationLanes makeActivationLanes (float b, float neg, float off, float pos) noexcept
    {
        return { _mm512_set1_ps (b), _mm512_set1_ps (neg), _mm512_set1_ps (off), _mm512_set1_ps (pos) };
    }

    /** The two-slope activation; a NaN sum fails the comparison and takes the negative slope. */
    TR_AVX512_EXACT __m512 activate16 (const ActivationLanes& a, __m512 v) noexcept
    {
        const __m512 m = _mm512_add_ps (v, a.bias);
        const __mmask16 nonNegative = _mm512_cmp_ps_mask (m, _mm512_setzero_ps(), _CMP_GE_OQ);
        return _mm512_add_ps (_mm512_mul_ps (m, _mm512_mask_blend_ps (nonNegative, a.negSlope, a.posSlope)), a.offset);
    }

    /** Short rows, each with a tail that a masked store would take slowly: the AVX2 form does better. */
    void biasActivationAvx512 (float* data, int channels, int length, const ChannelActivation& activation) noexcept
    {
        avx2Kernels.biasActivation (data, channels, length, activation);
    }

    //==============================================================================
    /** As the AVX2 tiles, sixteen positions to a vector; a tile's positions past the
        row's end are masked off when stored. */
    template <int groups, int vectors>
    TR_AVX512_EXACT void convolveTiles (const StagedInput& in, const float* packedWeights, int firstGroup, int endGroup,
                                        float* out, int outLength) noexcept
    {
        constexpr int positions = 16 * vectors;
        constexpr int channelsPerTile = 4 * groups;
        const int inChannels = in.inChannels;
        const size_t groupStride = (size_t) inChannels * 48;
        const int tap0 = in.tapOffset[0], tap1 = in.tapOffset[1], tap2 = in.tapOffset[2];

        for (int group = firstGroup; group + groups <= endGroup; group += groups)
        {
            const float* wBase = packedWeights + (size_t) group * groupStride;

            for (int p = 0; p < outLength; p += positions)
            {
                __m512 acc[channelsPerTile][vectors];

               #pragma GCC unroll 16
                for (int o = 0; o < channelsPerTile; ++o)
                   #pragma GCC unroll 2
                    for (int j = 0; j < vectors; ++j)
                        acc[o][j] = _mm512_setzero_ps();

                for (int i = 0; i < inChannels; ++i)
                {
                    const float* channel = in.rows + (size_t) i * (size_t) in.channelStride + p;
                    const float* w = wBase + (size_t) i * 48;
                    const float* taps[3] = { channel + tap0, channel + tap1, channel + tap2 };

                    // Not unrolled: the compiler would hoist every tap's loads and run out of registers.
                   #pragma GCC unroll 1
                    for (int t = 0; t < 3; ++t)
                    {
                        __m512 v[vectors];
                       #pragma GCC unroll 2
                        for (int j = 0; j < vectors; ++j)
                            v[j] = _mm512_loadu_ps (taps[t] + 16 * j);

                       #pragma GCC unroll 16
                        for (int o = 0; o < channelsPerTile; ++o)
                        {
                            const __m512 wo = _mm512_set1_ps (w[(size_t) (o / 4) * groupStride + (size_t) (t * 16 + (o % 4) * 4)]);
                           #pragma GCC unroll 2
                            for (int j = 0; j < vectors; ++j)
                                acc[o][j] = _mm512_add_ps (acc[o][j], _mm512_mul_ps (wo, v[j]));
                        }
                    }
                }

                __mmask16 keep[vectors];
               #pragma GCC unroll 2
                for (int j = 0; j < vectors; ++j)
                    keep[j] = lanesBelow (outLength - p - 16 * j);

                // Unrolled like the loops above, so that acc stays in registers.
               #pragma GCC unroll 16
                for (int o = 0; o < channelsPerTile; ++o)
                {
                    float* dest = out + (size_t) (group * 4 + o) * (size_t) outLength + p;
                   #pragma GCC unroll 2
                    for (int j = 0; j < vectors; ++j)
                    {
                        if (keep[j] == 0xffff)
                            _mm512_storeu_ps (dest + 16 * j, acc[o][j]);
                        else
                            _mm512_mask_storeu_ps (dest + 16 * j, keep[j], acc[o][j]);
                    }
                }
            }
        }
    }

    /** Tiles of the given shape for as many groups as it takes, then single groups. */
    template <int groups, int vectors>
    TR_AVX512_EXACT void convolveAllGroups (const StagedInput& in, const float* packedWeights, int numGroups,
                                            float* out, int outLength) noexcept
    {
        const int whole = numGroups / groups * groups;
        convolveTiles<groups, vectors> (in, packedWeights, 0, whole, out, outLength);
        convolveTiles<1, vectors> (in, packedWeights, whole, numGroups, out, outLength);
    }

    TR_AVX512_EXACT void convolveStagedAvx512 (const StagedInput& in, const float* packedWeights, int outChannels,
                                               float* out, int outLength) noexcept
    {
        static_assert (convTilePositions >= 32, "the widest tile below covers 32 positions");
        const int numGroups = outChannels / 4;

        // Rows of at most eight fill an AVX2 vector better than half of one of these.
        if (outLength <= 8)
            avx2Kernels.convolveStaged (in, packedWeights, outChannels, out, outLength);
        else if (outLength <= 16)
            convolveAllGroups<4, 1> (in, packedWeights, numGroups, out, outLength);
        else
            convolveAllGroups<2, 2> (in, packedWeights, numGroups, out, outLength);
    }

    //==============================================================================
    /** Three runs of x and of past in a row, as they were before the block changed them. */
    struct ResidualRun
    {
        __m512 xPrev, xHere, xNext, pPrev, pHere, pNext;
    };

    struct ResidualTaps
    {
        __m512 tc0, tc1, tc2, td0, td1, td2;
    };

    /** A run's filtered sums. At the row's edges the terms of the neighbours outside the
        row are masked off, so that they are left out of the sum exactly as the scalar
        filter leaves them out; masked adds are slow, so runs inside the row take none. */
    template <bool atAnEdge>
    TR_AVX512_EXACT __m512 filterRun (const ResidualRun& r, const ResidualTaps& t,
                                      __mmask16 hasBefore, __mmask16 hasAfter) noexcept
    {
        const __m512 before = _mm512_add_ps (_mm512_mul_ps (t.td0, shiftedRight (r.pHere, r.pPrev)),
                                             _mm512_mul_ps (t.tc0, shiftedRight (r.xHere, r.xPrev)));
        const __m512 after = _mm512_add_ps (_mm512_mul_ps (t.td2, shiftedLeft (r.pNext, r.pHere)),
                                            _mm512_mul_ps (t.tc2, shiftedLeft (r.xNext, r.xHere)));
        const __m512 v = _mm512_add_ps (_mm512_mul_ps (t.tc1, r.xHere), _mm512_mul_ps (t.td1, r.pHere));

        if constexpr (atAnEdge)
        {
            const __m512 withBefore = _mm512_mask_add_ps (v, hasBefore, v, before);
            return _mm512_mask_add_ps (withBefore, hasAfter, withBefore, after);
        }
        else
        {
            return _mm512_add_ps (_mm512_add_ps (v, before), after);
        }
    }

    TR_AVX512_EXACT void residualBlockAvx512 (float* x, float* past, int channels, int length,
                                              const float* tapsCurrent, const float* tapsDelayed,
                                              const ChannelActivation& activation, float* /*rowScratch*/) noexcept
    {
        for (int c = 0; c < channels; ++c)
        {
            const size_t base = (size_t) c * (size_t) length;
            float* xc = x + base;
            float* pc = past + base;
            const float* tc = tapsCurrent + 3 * c;
            const float* td = tapsDelayed + 3 * c;
            const ActivationLanes lanes = makeActivationLanes (activation.bias[(size_t) c], activation.negSlope[(size_t) c],
                                                               activation.offset[(size_t) c], activation.posSlope[(size_t) c]);
            const ResidualTaps taps { _mm512_set1_ps (tc[0]), _mm512_set1_ps (tc[1]), _mm512_set1_ps (tc[2]),
                                      _mm512_set1_ps (td[0]), _mm512_set1_ps (td[1]), _mm512_set1_ps (td[2]) };

            // Runs of sixteen positions, in place. Each run's neighbours are shifted in
            // from the runs either side, held as they were before the run before them
            // stored its results.
            ResidualRun run { _mm512_setzero_ps(), loadRun (xc, 0, length), loadRun (xc, 16, length),
                              _mm512_setzero_ps(), loadRun (pc, 0, length), loadRun (pc, 16, length) };

            for (int k = 0; k < length; k += 16)
            {
                const bool inside = k > 0 && k + 16 < length;
                const __m512 v = inside ? filterRun<false> (run, taps, 0xffff, 0xffff)
                                        : filterRun<true> (run, taps, k > 0 ? 0xffff : 0xfffe, lanesBelow (length - 1 - k));

                // The history keeps the block's input, before the residual sum.
                const __m512 sum = _mm512_add_ps (run.xHere, activate16 (lanes, v));
                if (k + 16 <= length)
                {
                    _mm512_storeu_ps (pc + k, run.xHere);
                    _mm512_storeu_ps (xc + k, sum);
                }
                else
                {
                    const __mmask16 inRow = lanesBelow (length - k);
                    _mm512_mask_storeu_ps (pc + k, inRow, run.xHere);
                    _mm512_mask_storeu_ps (xc + k, inRow, sum);
                }

                run = { run.xHere, run.xNext, loadRun (xc, k + 32, length),
                        run.pHere, run.pNext, loadRun (pc, k + 32, length) };
            }
        }
    }
}

const KernelTable avx512Kernels { matVecAvx512, biasActivationAvx512, convolveStagedAvx512, residualBlockAvx512 };

} // namespace nre::kernels
