/*  The Full model's bell chain and its adjoint, for training through the synthesis the
    engine really runs. PyTorch would need a Python step per sample for a recursion of
    128 time-varying filters; here the forward pass keeps what the backward pass needs and
    the backward pass runs the same recursion in reverse.

    Coefficients ramp as the engine ramps them: pass k lands on every band at sample
    starts[k] and moves the band's (M, A1, A2, A3) from the previous pass's targets towards
    its own by rampStep each sample. The forward pass follows the engine's float32
    arithmetic; the backward pass treats each ramp as the exact line between two passes'
    targets. */

#include <cstddef>
#include <cstdint>
#include <vector>

namespace
{
constexpr int numBands = 128;
constexpr int numCoeffs = 4;   // M, A1, A2, A3

/** Which pass governs each sample (-1 before the first) and how far its ramp has gone. */
void passOfSamples (const int32_t* starts, int passes, int n, std::vector<int>& pass, std::vector<float>& steps)
{
    pass.resize ((std::size_t) n);
    steps.resize ((std::size_t) n);
    for (int s = 0, k = -1; s < n; ++s)
    {
        while (k + 1 < passes && starts[k + 1] <= s)
            ++k;
        pass[(std::size_t) s] = k;
        steps[(std::size_t) s] = k < 0 ? 0.0f : (float) (s - starts[k] + 1);
    }
}

/** The coefficients of every band at every sample, [4][128][n], from the per-pass targets,
    accumulated in float32 step by step as the engine does. */
void rampCoefficients (const float* targets, const float* initial, const int32_t* starts, int passes,
                       const float* rampStep, int n, float* coeff)
{
    std::vector<int> pass;
    std::vector<float> steps;
    passOfSamples (starts, passes, n, pass, steps);

    for (int i = 0; i < numCoeffs * numBands; ++i)
    {
        const int b = i % numBands;
        float* c = coeff + (int64_t) i * n;
        float value = initial[i], step = 0.0f;
        for (int s = 0; s < n; ++s)
        {
            const int k = pass[(std::size_t) s];
            if (k >= 0 && starts[k] == s)
                step = (targets[(int64_t) k * numCoeffs * numBands + i] - value) * rampStep[b];
            value += step;
            c[s] = value;
        }
    }
}
} // namespace

extern "C"
{
/** y[n] = the chain over x[n]. inputs [128][n] and states [2][128][n] receive, per band and
    sample, the band's input and its two integrator states before the sample; coeff
    [4][128][n] the ramped coefficients. */
void tr_bell_chain_forward (const float* x, int n, const float* targets, const float* initial,
                            const int32_t* starts, int passes, const float* rampStep,
                            float* y, float* inputs, float* states, float* coeff)
{
    rampCoefficients (targets, initial, starts, passes, rampStep, n, coeff);
    std::vector<float> v (x, x + n);

    for (int b = 0; b < numBands; ++b)
    {
        float ic1 = 0.0f, ic2 = 0.0f;
        float* in = inputs + (int64_t) b * n;
        float* s1 = states + (int64_t) b * n;
        float* s2 = states + (int64_t) (numBands + b) * n;
        const float* cm = coeff + (int64_t) b * n;
        const float* ca1 = cm + (int64_t) numBands * n;
        const float* ca2 = ca1 + (int64_t) numBands * n;
        const float* ca3 = ca2 + (int64_t) numBands * n;

        for (int s = 0; s < n; ++s)
        {
            const float m = cm[s], a1 = ca1[s], a2 = ca2[s], a3 = ca3[s];
            in[s] = v[s];
            s1[s] = ic1;
            s2[s] = ic2;
            const float w = v[s] - ic2;
            const float bp = a1 * ic1 + a2 * w;
            const float lp = ic2 + a2 * ic1 + a3 * w;
            ic1 = 2.0f * bp - ic1;
            ic2 = 2.0f * lp - ic2;
            v[s] = v[s] + m * bp;
        }
    }

    for (int s = 0; s < n; ++s)
        y[s] = v[s];
}

/** The gradient of the targets [passes][4][128] from the gradient of y, gy[n] (overwritten
    with the gradient of x), given what the forward pass kept. */
void tr_bell_chain_backward (float* gy, int n, const int32_t* starts, int passes, const float* rampStep,
                             const float* inputs, const float* states, const float* coeff, double* gradTargets)
{
    // The gradient of every band's coefficients at every sample, [4][128][n].
    std::vector<float> gc ((std::size_t) n * numCoeffs * numBands, 0.0f);

    for (int b = numBands - 1; b >= 0; --b)
    {
        const float* in = inputs + (int64_t) b * n;
        const float* s1 = states + (int64_t) b * n;
        const float* s2 = states + (int64_t) (numBands + b) * n;
        const float* cm = coeff + (int64_t) b * n;
        const float* ca1 = cm + (int64_t) numBands * n;
        const float* ca2 = ca1 + (int64_t) numBands * n;
        const float* ca3 = ca2 + (int64_t) numBands * n;
        float* gm = gc.data() + (int64_t) b * n;
        float* ga1 = gm + (int64_t) numBands * n;
        float* ga2 = ga1 + (int64_t) numBands * n;
        float* ga3 = ga2 + (int64_t) numBands * n;
        float g1 = 0.0f, g2 = 0.0f;   // gradients of the states after the sample

        for (int s = n - 1; s >= 0; --s)
        {
            const float m = cm[s], a1 = ca1[s], a2 = ca2[s], a3 = ca3[s];
            const float ic1 = s1[s], ic2 = s2[s];
            const float w = in[s] - ic2;
            const float bp = a1 * ic1 + a2 * w;

            const float go = gy[s];
            const float gbp = m * go + 2.0f * g1;
            const float glp = 2.0f * g2;
            const float gw = a2 * gbp + a3 * glp;

            gm[s] = go * bp;
            ga1[s] = gbp * ic1;
            ga2[s] = gbp * w + glp * ic1;
            ga3[s] = glp * w;

            const float n1 = -g1 + a1 * gbp + a2 * glp;
            const float n2 = -g2 + glp - gw;
            g1 = n1;
            g2 = n2;
            gy[s] = go + gw;
        }
    }

    // Each sample's coefficients interpolate between two passes' targets.
    std::vector<int> pass;
    std::vector<float> steps;
    passOfSamples (starts, passes, n, pass, steps);
    for (int i = 0; i < numCoeffs * numBands; ++i)
    {
        const int b = i % numBands;
        const float* g = gc.data() + (int64_t) i * n;
        for (int s = 0; s < n; ++s)
        {
            const int k = pass[(std::size_t) s];
            if (k < 0)
                continue;
            const double f = steps[(std::size_t) s] * rampStep[b];
            gradTargets[(int64_t) k * numCoeffs * numBands + i] += f * g[s];
            if (k > 0)
                gradTargets[(int64_t) (k - 1) * numCoeffs * numBands + i] += (1.0 - f) * g[s];
        }
    }
}
}
