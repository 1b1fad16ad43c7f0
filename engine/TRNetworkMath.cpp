/*
 * Provides the network's numeric primitives: matrix-vector products, per-channel bias and
 * activation, a three-tap convolution, a depthwise residual block and a GRU step. Each public
 * kernel call goes through a table of function pointers for one instruction set; the SSE2 forms
 * are defined here and the wider tables are declared in the kernels header. activeKernels points
 * at the current table, is set once by a load-time initialiser and is read on every call.
 * convolve3 first copies its input into zero-padded staging rows, and it expects weights already
 * laid out by packConvWeights. gruStep is built on matVec.
 */
#include "TRNetworkMath.h"
#include "TRNetworkKernels.h"

#include <emmintrin.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

namespace nre
{

namespace
{
    using kernels::activate;
    using kernels::depthwiseAt;

    /** A row's two partial sums and its leftover columns, in one order for every row:
        the sums' lanes are combined as (s0 + s1) + (s2 + s3). */
    float finishRow (__m128 a, __m128 b, const float* row, const float* x, int from, int cols) noexcept
    {
        // The two partial sums are added lane by lane first. Because wide is cols rounded down to
        // a multiple of eight, at most one run of four and then up to three single columns remain.
        // For example, cols = 13 gives from = 8, so columns 8 to 11 go into the vector sum and
        // column 12 is added singly.
        __m128 acc = _mm_add_ps (a, b);

        if (from + 4 <= cols)
        {
            acc = _mm_add_ps (acc, _mm_mul_ps (_mm_loadu_ps (row + from), _mm_loadu_ps (x + from)));
            from += 4;
        }

        // The lanes are reduced in a fixed order and the tail columns follow in column order.
        // Since every row, grouped or single, ends here with the same a and b, a row's result
        // never depends on its neighbours.
        alignas (16) float lanes[4];
        _mm_store_ps (lanes, acc);
        float sum = (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);

        for (int c = from; c < cols; ++c)
            sum += row[c] * x[c];

        return sum;
    }

    /** The two-slope activation of four sums, slopes picked bitwise: neg ^ (mask & (pos ^ neg)). */
    struct ActivationLanes
    {
        // slopeFlip holds the bit pattern of pos XOR neg, so that one AND and one XOR can pick
        // either slope per lane.
        __m128 bias, negSlope, offset, slopeFlip;

        ActivationLanes (float b, float neg, float off, float pos) noexcept
            : bias (_mm_set1_ps (b)), negSlope (_mm_set1_ps (neg)), offset (_mm_set1_ps (off)),
              slopeFlip (_mm_xor_ps (_mm_set1_ps (pos), _mm_set1_ps (neg))) {}

        __m128 operator() (__m128 v) const noexcept
        {
            const __m128 m = _mm_add_ps (v, bias);
            const __m128 nonNegative = _mm_cmpge_ps (m, _mm_setzero_ps());
            // Where m >= 0 the mask is all ones and gives neg ^ (pos ^ neg) = pos. Elsewhere,
            // including for a NaN sum, the compare is false and neg stays.
            const __m128 slope = _mm_xor_ps (negSlope, _mm_and_ps (nonNegative, slopeFlip));
            return _mm_add_ps (_mm_mul_ps (m, slope), offset);
        }
    };

    float sigmoid (float v) noexcept
    {
        return 1.0f / (1.0f + std::exp (-v));
    }

    constexpr int convBlock = 8;   // output positions per accumulator tile of the SSE2 kernel

    int paddedRowLength (int outLength) noexcept
    {
        constexpr int tile = kernels::convTilePositions;
        // Rounds outLength up to whole tiles and adds half a tile of slack, so a tile's loads,
        // which run past its last position by the tap offset, stay inside the staged row.
        return (outLength + tile - 1) / tile * tile + tile / 2;
    }

    //==============================================================================
    void matVecSse2 (const float* matrix, int rows, int cols, const float* x, float* y) noexcept
    {
        // Two sums per row, over alternate runs of four columns, keep enough independent
        // chains in flight to cover the latency of the adds; four rows share every load of x.
        const int wide = cols & ~7;
        int r = 0;

        for (; r + 4 <= rows; r += 4)
        {
            // Offsets are computed in size_t so that r * cols cannot overflow int for large
            // matrices.
            const float* m0 = matrix + (size_t) r * (size_t) cols;
            const float* m1 = m0 + cols;
            const float* m2 = m1 + cols;
            const float* m3 = m2 + cols;
            __m128 a0 = _mm_setzero_ps(), a1 = _mm_setzero_ps(), a2 = _mm_setzero_ps(), a3 = _mm_setzero_ps();
            __m128 b0 = _mm_setzero_ps(), b1 = _mm_setzero_ps(), b2 = _mm_setzero_ps(), b3 = _mm_setzero_ps();

            for (int c = 0; c < wide; c += 8)
            {
                const __m128 xa = _mm_loadu_ps (x + c);
                const __m128 xb = _mm_loadu_ps (x + c + 4);
                a0 = _mm_add_ps (a0, _mm_mul_ps (_mm_loadu_ps (m0 + c), xa));
                b0 = _mm_add_ps (b0, _mm_mul_ps (_mm_loadu_ps (m0 + c + 4), xb));
                a1 = _mm_add_ps (a1, _mm_mul_ps (_mm_loadu_ps (m1 + c), xa));
                b1 = _mm_add_ps (b1, _mm_mul_ps (_mm_loadu_ps (m1 + c + 4), xb));
                a2 = _mm_add_ps (a2, _mm_mul_ps (_mm_loadu_ps (m2 + c), xa));
                b2 = _mm_add_ps (b2, _mm_mul_ps (_mm_loadu_ps (m2 + c + 4), xb));
                a3 = _mm_add_ps (a3, _mm_mul_ps (_mm_loadu_ps (m3 + c), xa));
                b3 = _mm_add_ps (b3, _mm_mul_ps (_mm_loadu_ps (m3 + c + 4), xb));
            }

            y[r]     = finishRow (a0, b0, m0, x, wide, cols);
            y[r + 1] = finishRow (a1, b1, m1, x, wide, cols);
            y[r + 2] = finishRow (a2, b2, m2, x, wide, cols);
            y[r + 3] = finishRow (a3, b3, m3, x, wide, cols);
        }

        // Rows left over from the groups of four get exactly the same accumulation and finishRow,
        // keeping the per-row order identical.
        for (; r < rows; ++r)
        {
            const float* m0 = matrix + (size_t) r * (size_t) cols;
            __m128 a0 = _mm_setzero_ps(), b0 = _mm_setzero_ps();

            for (int c = 0; c < wide; c += 8)
            {
                a0 = _mm_add_ps (a0, _mm_mul_ps (_mm_loadu_ps (m0 + c), _mm_loadu_ps (x + c)));
                b0 = _mm_add_ps (b0, _mm_mul_ps (_mm_loadu_ps (m0 + c + 4), _mm_loadu_ps (x + c + 4)));
            }

            y[r] = finishRow (a0, b0, m0, x, wide, cols);
        }
    }

    void biasActivationSse2 (float* data, int channels, int length, const ChannelActivation& activation) noexcept
    {
        for (int c = 0; c < channels; ++c)
        {
            float* v = data + (size_t) c * (size_t) length;
            const float b = activation.bias[(size_t) c];

            // The bias-only path reads only the bias vector, so the slope and offset vectors are
            // not indexed for such channels.
            if (activation.biasOnly)
            {
                for (int k = 0; k < length; ++k)
                    v[k] += b;
                continue;
            }

            const float neg = activation.negSlope[(size_t) c];
            const float off = activation.offset[(size_t) c];
            const float pos = activation.posSlope[(size_t) c];
            const ActivationLanes activate4 (b, neg, off, pos);
            int k = 0;

            for (; k + 4 <= length; k += 4)
                _mm_storeu_ps (v + k, activate4 (_mm_loadu_ps (v + k)));

            // Positions past the last whole run of four are done singly by the scalar activation.
            for (; k < length; ++k)
                v[k] = activate (v[k], b, neg, off, pos);
        }
    }

    void convolveStagedSse2 (const kernels::StagedInput& in, const float* packedWeights, int outChannels,
                             float* out, int outLength) noexcept
    {
        const int inChannels = in.inChannels;

        // Output channels are taken in groups of four, matching the packed layout, so outChannels
        // must be a multiple of four.
        for (int ob = 0; ob < outChannels / 4; ++ob)
        {
            // Each group holds 48 floats per input channel: 3 taps, times 4 output channels, times
            // 4 copies of each weight.
            const float* wBase = packedWeights + (size_t) ob * (size_t) inChannels * 48;
            float* outRows[4];
            for (int lane = 0; lane < 4; ++lane)
                outRows[lane] = out + (size_t) (ob * 4 + lane) * (size_t) outLength;

            // Each tile covers eight positions of four channels, held in eight accumulators: two
            // vectors of four positions per channel.
            for (int p = 0; p < outLength; p += convBlock)
            {
                __m128 acc[4][2];
                for (auto& lane : acc)
                    lane[0] = lane[1] = _mm_setzero_ps();

                for (int i = 0; i < inChannels; ++i)
                {
                    // This is the staged row of input channel i, offset to the tile's first
                    // position. The tap offsets then pick the run for each tap.
                    const float* channel = in.rows + (size_t) i * (size_t) in.channelStride + p;
                    const float* w = wBase + (size_t) i * 48;

                    for (int t = 0; t < 3; ++t)
                    {
                        const float* tap = channel + in.tapOffset[t];
                        const __m128 v0 = _mm_loadu_ps (tap);
                        const __m128 v1 = _mm_loadu_ps (tap + 4);
                        // The four vectors here are the four output channels' weights for this
                        // tap, each broadcast to four lanes by packConvWeights.
                        const float* wt = w + t * 16;
                        const __m128 w0 = _mm_loadu_ps (wt), w1 = _mm_loadu_ps (wt + 4),
                                     w2 = _mm_loadu_ps (wt + 8), w3 = _mm_loadu_ps (wt + 12);
                        acc[0][0] = _mm_add_ps (acc[0][0], _mm_mul_ps (w0, v0));
                        acc[0][1] = _mm_add_ps (acc[0][1], _mm_mul_ps (w0, v1));
                        acc[1][0] = _mm_add_ps (acc[1][0], _mm_mul_ps (w1, v0));
                        acc[1][1] = _mm_add_ps (acc[1][1], _mm_mul_ps (w1, v1));
                        acc[2][0] = _mm_add_ps (acc[2][0], _mm_mul_ps (w2, v0));
                        acc[2][1] = _mm_add_ps (acc[2][1], _mm_mul_ps (w2, v1));
                        acc[3][0] = _mm_add_ps (acc[3][0], _mm_mul_ps (w3, v0));
                        acc[3][1] = _mm_add_ps (acc[3][1], _mm_mul_ps (w3, v1));
                    }
                }

                // The last tile may be partial. Its loads stay inside the padded row, and results
                // beyond outLength are dropped.
                const int valid = std::min (convBlock, outLength - p);

                for (int lane = 0; lane < 4; ++lane)
                {
                    if (valid == convBlock)
                    {
                        _mm_storeu_ps (outRows[lane] + p, acc[lane][0]);
                        _mm_storeu_ps (outRows[lane] + p + 4, acc[lane][1]);
                    }
                    else
                    {
                        // A partial tile is stored into a stack buffer first, so nothing past
                        // outLength is written in the output row.
                        alignas (16) float tile[convBlock];
                        _mm_store_ps (tile, acc[lane][0]);
                        _mm_store_ps (tile + 4, acc[lane][1]);
                        std::copy (tile, tile + valid, outRows[lane] + p);
                    }
                }
            }
        }
    }

    void residualBlockSse2 (float* x, float* past, int channels, int length,
                            const float* tapsCurrent, const float* tapsDelayed,
                            const ChannelActivation& activation, float* rowScratch) noexcept
    {
        // One channel at a time, so the filtered row stays in the first-level cache.
        for (int c = 0; c < channels; ++c)
        {
            const size_t base = (size_t) c * (size_t) length;
            float* xc = x + base;
            float* pc = past + base;
            const float* tc = tapsCurrent + 3 * c;
            const float* td = tapsDelayed + 3 * c;
            const float b = activation.bias[(size_t) c];
            const float neg = activation.negSlope[(size_t) c];
            const float off = activation.offset[(size_t) c];
            const float pos = activation.posSlope[(size_t) c];
            const ActivationLanes activate4 (b, neg, off, pos);

            // The scalar edges are filtered first, while x and past are still untouched;
            // the interior then runs in place, each run of four loading what the next
            // run needs before it overwrites x and past.
            const int interiorEnd = 1 + (length - 2 > 0 ? (length - 2) / 4 * 4 : 0);
            // Position 0 and the tail from interiorEnd onward are filtered before any store,
            // because the vector loop overwrites x and past. For example, length 11 gives
            // interiorEnd 9: positions 1 to 8 run as vectors, and 9 and 10 go to rowScratch.
            const float first = activate (depthwiseAt (xc, pc, 0, length, tc, td), b, neg, off, pos);
            for (int k = interiorEnd; k < length; ++k)
                rowScratch[k] = activate (depthwiseAt (xc, pc, k, length, tc, td), b, neg, off, pos);

            if (interiorEnd > 1)
            {
                const __m128 tc0 = _mm_set1_ps (tc[0]), tc1 = _mm_set1_ps (tc[1]), tc2 = _mm_set1_ps (tc[2]);
                const __m128 td0 = _mm_set1_ps (td[0]), td1 = _mm_set1_ps (td[1]), td2 = _mm_set1_ps (td[2]);
                // These hold x[k-1..k+2] and past[k-1..k+2] for the first run, k = 1.
                __m128 xBefore = _mm_loadu_ps (xc);
                __m128 pBefore = _mm_loadu_ps (pc);

               #pragma GCC unroll 2
                for (int k = 1; k < interiorEnd; k += 4)
                {
                    const __m128 xHere = _mm_loadu_ps (xc + k), pHere = _mm_loadu_ps (pc + k);
                    // For the last run these loads reach index interiorEnd, which is at most
                    // length - 1 and has not yet been written.
                    const __m128 xAfter = _mm_loadu_ps (xc + k + 1), pAfter = _mm_loadu_ps (pc + k + 1);

                    __m128 v = _mm_add_ps (_mm_mul_ps (tc1, xHere), _mm_mul_ps (td1, pHere));
                    v = _mm_add_ps (v, _mm_add_ps (_mm_mul_ps (td0, pBefore), _mm_mul_ps (tc0, xBefore)));
                    v = _mm_add_ps (v, _mm_add_ps (_mm_mul_ps (td2, pAfter), _mm_mul_ps (tc2, xAfter)));

                    // The next run's left neighbours start at k + 3, inside the four values about
                    // to be overwritten, so they must be loaded now.
                    if (k + 4 < interiorEnd)
                    {
                        xBefore = _mm_loadu_ps (xc + k + 3);
                        pBefore = _mm_loadu_ps (pc + k + 3);
                    }

                    // The history keeps the block's input, before the residual sum.
                    _mm_storeu_ps (pc + k, xHere);
                    _mm_storeu_ps (xc + k, _mm_add_ps (xHere, activate4 (v)));
                }
            }

            // The tail is now written from values filtered on the unmodified inputs.
            for (int k = interiorEnd; k < length; ++k)
            {
                pc[k] = xc[k];
                xc[k] += rowScratch[k];
            }

            // Position 0 is written last; its filtered value was taken before any change, and the
            // vector loop read the old x[0] and past[0].
            pc[0] = xc[0];
            xc[0] += first;
        }
    }

    //==============================================================================
    const kernels::KernelTable& kernelTable (KernelSet set) noexcept
    {
        // KernelSet::sse2 and any value outside the enum both fall through to the SSE2 table.
        switch (set)
        {
            case KernelSet::avx512: return kernels::avx512Kernels;
            case KernelSet::avx2:   return kernels::avx2Kernels;
            case KernelSet::sse2:   break;
        }

        return kernels::sse2Kernels;
    }

    KernelSet bestSetForThisCpu() noexcept
    {
        // The first processors with AVX-512 slow the whole core down while it runs
        // 512-bit arithmetic, which would cost the host more than the kernels gain;
        // those since, which also have VBMI2, do not.
        __builtin_cpu_init();
        if (isKernelSetSupported (KernelSet::avx512) && __builtin_cpu_supports ("avx512vbmi2"))
            return KernelSet::avx512;

        return isKernelSetSupported (KernelSet::avx2) ? KernelSet::avx2 : KernelSet::sse2;
    }

    // SSE2 until the library's initialisers have run, so that a call from another
    // initialiser still finds kernels.
    std::atomic<const kernels::KernelTable*> activeKernels { &kernels::sse2Kernels };

    // This dynamic initialiser picks the table at load. activeKernels is initialised with a
    // constant, so it already holds SSE2 before any dynamic initialiser runs.
    [[maybe_unused]] const bool chosenAtLoad = setActiveKernelSet (bestSetForThisCpu());

    const kernels::KernelTable& active() noexcept
    {
        // A relaxed load is enough, since the pointer only ever names one of the static tables.
        return *activeKernels.load (std::memory_order_relaxed);
    }
}

namespace kernels
{
    // The field order is matVec, biasActivation, convolveStaged, residualBlock, as the wrappers
    // below call them.
    const KernelTable sse2Kernels { matVecSse2, biasActivationSse2, convolveStagedSse2, residualBlockSse2 };
}

//==============================================================================
bool isKernelSetSupported (KernelSet set) noexcept
{
    // Called from an initialiser too, perhaps before the CPU model is filled in.
    __builtin_cpu_init();
    // The AVX2 set also needs FMA, and AVX-512 is accepted only on top of that.
    const bool avx2 = __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma");

    switch (set)
    {
        case KernelSet::sse2:   return true;
        case KernelSet::avx2:   return avx2;
        case KernelSet::avx512: return avx2 && __builtin_cpu_supports ("avx512f");
    }

    // Reached only for a value outside the enum.
    return false;
}

KernelSet getActiveKernelSet() noexcept
{
    // The set is found by comparing table addresses. Any table not matched is reported as SSE2.
    for (auto set : { KernelSet::avx512, KernelSet::avx2 })
        if (&active() == &kernelTable (set))
            return set;

    return KernelSet::sse2;
}

bool setActiveKernelSet (KernelSet set) noexcept
{
    if (! isKernelSetSupported (set))
        return false;

    // A call already in progress keeps the table it loaded; only later calls see the new one.
    activeKernels.store (&kernelTable (set), std::memory_order_relaxed);
    return true;
}

void matVec (const float* matrix, int rows, int cols, const float* x, float* y) noexcept
{
    active().matVec (matrix, rows, cols, x, y);
}

void biasActivation (float* data, int channels, int length, const ChannelActivation& activation) noexcept
{
    active().biasActivation (data, channels, length, activation);
}

void gruStep (GruLayer& layer, const float* x, float* out) noexcept
{
    const int hidden = layer.hiddenSize;
    const int gateRows = 3 * hidden;
    // The stack buffers are sized for maxGruHiddenSize, so hiddenSize must not exceed it.
    float gi[3 * maxGruHiddenSize];
    float gh[3 * maxGruHiddenSize];
    float* h = layer.hidden.data();

    matVec (layer.wIh.data(), gateRows, layer.inputSize, x, gi);
    // h is still the previous state here; it is replaced only after every unit has been computed.
    matVec (layer.wHh.data(), gateRows, hidden, h, gh);

    // The two biases are kept apart, because the candidate gate scales only the hidden-side sum,
    // bias included, by r.
    for (int j = 0; j < gateRows; ++j)
    {
        gi[j] += layer.bIh[(size_t) j];
        gh[j] += layer.bHh[(size_t) j];
    }

    for (int u = 0; u < hidden; ++u)
    {
        // Both gate inputs are clamped to plus or minus gruGateClamp; a NaN becomes the lower
        // bound.
        const float r = sigmoid (clampOrLower (gi[u] + gh[u], -gruGateClamp, gruGateClamp));
        const float zPre = clampOrLower (gi[hidden + u] + gh[hidden + u], -gruGateClamp, gruGateClamp);
        const float n = std::tanh (gi[2 * hidden + u] + r * gh[2 * hidden + u]);
        // This equals z h + (1 - z) n, with z = sigmoid(zPre) folded into the division. For
        // example, zPre = 0 gives z = 0.5, so out = (h + n) / 2.
        out[u] = (h[u] - n) / (1.0f + std::exp (-zPre)) + n;
    }

    std::memcpy (h, out, sizeof (float) * (size_t) hidden);
}

int packedConvWeightsSize (int outChannels, int inChannels) noexcept
{
    // Each pair of output and input channel takes 12 floats: 3 taps times 4 copies. For example, 8
    // outputs and 4 inputs need 384 floats.
    return outChannels * inChannels * 3 * 4;
}

void packConvWeights (const float* weights, int outChannels, int inChannels, float* packed) noexcept
{
    // SSE2 has no broadcasting load, so each weight is stored four times over.
    for (int o = 0; o < outChannels; ++o)
        for (int i = 0; i < inChannels; ++i)
            for (int t = 0; t < 3; ++t)
            {
                const float w = weights[((size_t) o * (size_t) inChannels + (size_t) i) * 3 + (size_t) t];
                // For example, with inChannels = 2, the weight for o = 5, i = 0, t = 2 fills
                // floats 132 to 135: ((1 * 2 + 0) * 3 + 2) * 4 + 1 = 33, then times 4.
                float* dest = packed + ((((size_t) (o / 4) * (size_t) inChannels + (size_t) i) * 3 + (size_t) t) * 4 + (size_t) (o % 4)) * 4;
                std::fill (dest, dest + 4, w);
            }
}

int convolveStagingSize (int inChannels, int outLength, int stride) noexcept
{
    // Stride 2 needs an even row and an odd row per channel.
    return inChannels * (stride == 1 ? 1 : 2) * paddedRowLength (outLength);
}

void convolve3 (const float* in, int inChannels, int inLength,
                const float* packedWeights, int outChannels, int stride,
                float* out, int outLength, float* staging) noexcept
{
    // The input is staged into zero-padded rows so that every tap of a tile of output
    // positions is one contiguous run: stride 2 splits each channel into even and odd
    // samples (taps 0, 1, 2 read even[p], odd[p], even[p + 1]).
    const int rowLength = paddedRowLength (outLength);
    const int rowsPerChannel = stride == 1 ? 1 : 2;
    const int channelStride = rowsPerChannel * rowLength;

    for (int i = 0; i < inChannels; ++i)
    {
        const float* src = in + (size_t) i * (size_t) inLength;
        float* row = staging + (size_t) i * (size_t) channelStride;

        if (stride == 1)
        {
            // This assumes inLength fits in rowLength; the rest of the row is zeroed so that tiles
            // reading past the input see zeros.
            std::memcpy (row, src, sizeof (float) * (size_t) inLength);
            std::fill (row + inLength, row + rowLength, 0.0f);
        }
        else
        {
            float* odd = row + rowLength;
            // For example, inLength 7 gives 4 even samples (0, 2, 4, 6) and 3 odd samples.
            const int numEven = (inLength + 1) / 2;
            const int numOdd = inLength / 2;
            int q = 0;
            // Eight samples are split per run: shuffle (2,0,2,0) takes a0, a2, b0, b2, and
            // (3,1,3,1) takes the odd ones. For example, inLength 11 runs once (q ends at 4); the
            // loops below then fill even 4 and 5 and odd 4.
            for (; 2 * q + 8 <= inLength; q += 4)
            {
                const __m128 a = _mm_loadu_ps (src + 2 * q), b = _mm_loadu_ps (src + 2 * q + 4);
                _mm_storeu_ps (row + q, _mm_shuffle_ps (a, b, _MM_SHUFFLE (2, 0, 2, 0)));
                _mm_storeu_ps (odd + q, _mm_shuffle_ps (a, b, _MM_SHUFFLE (3, 1, 3, 1)));
            }
            for (int e = q; e < numEven; ++e)  row[e] = src[2 * e];
            for (int o = q; o < numOdd; ++o)   odd[o] = src[2 * o + 1];
            std::fill (row + numEven, row + rowLength, 0.0f);
            std::fill (odd + numOdd, odd + rowLength, 0.0f);
        }
    }

    // With stride 1 the taps lie at offsets 0, 1 and 2 of one row. With stride 2 they are even[p]
    // at 0, odd[p] at rowLength, and even[p + 1] at 1.
    const kernels::StagedInput staged { staging, inChannels, channelStride,
                                        { 0, stride == 1 ? 1 : rowLength, stride == 1 ? 2 : 1 } };
    active().convolveStaged (staged, packedWeights, outChannels, out, outLength);
}

void residualBlock (float* x, float* past, int channels, int length,
                    const float* tapsCurrent, const float* tapsDelayed,
                    const ChannelActivation& activation, float* rowScratch) noexcept
{
    // rowScratch must hold length floats, since the kernel stores the tail positions into it by
    // their own indices.
    active().residualBlock (x, past, channels, length, tapsCurrent, tapsDelayed, activation, rowScratch);
}

} // namespace nre
