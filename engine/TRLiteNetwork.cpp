/*
 * Layer normalisation in two passes, the mean first and then the centred squares, followed by one
 * writing pass; out[i] is written only after in[i] is read, so in and out may alias.
 */
#include "TRLiteNetwork.h"

namespace nre::lite
{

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
