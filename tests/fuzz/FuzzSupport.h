#pragma once

// What the fuzz targets share: turning an input into a payload near a well-formed one,
// and the promise every loaded engine keeps, whatever its payload and its input.

#include "TRDereverbEngine.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

namespace fuzzsupport
{

inline void check (bool condition)
{
    if (! condition)
        std::abort();
}

/** The first byte's low bit picks the form: the bytes as they are, or patches to a
    well-formed payload. A patch is eight bytes: a little-endian offset, whose top two
    bits aim it at the header or at the last tailBytes (the per-rate data), and four
    bytes written there. Random bytes almost never pass the length checks otherwise. */
inline std::vector<uint8_t> payloadFromInput (const std::vector<uint8_t>& wellFormed, size_t tailBytes,
                                              const uint8_t* data, size_t size)
{
    if (size > 0 && (data[0] & 1) != 0)
        return { data + 1, data + size };

    auto payload = wellFormed;
    for (size_t at = 1; at + 8 <= size; at += 8)
    {
        uint32_t offset;
        std::memcpy (&offset, data + at, 4);

        const size_t region = (offset & 0x80000000u) != 0 ? std::min (tailBytes, payload.size())
                            : (offset & 0x40000000u) != 0 ? std::min<size_t> (64, payload.size())
                                                          : payload.size();
        const size_t start = (offset & 0x80000000u) != 0 ? payload.size() - region : 0;
        const size_t position = start + (offset & 0x3fffffffu) % region;

        for (size_t i = 0; i < 4 && position + i < payload.size(); ++i)
            payload[position + i] = data[at + 4 + i];
    }

    // A trailing odd byte shortens or lengthens the payload a little.
    if (size % 8 == 2)
        payload.resize (payload.size() - std::min<size_t> (payload.size(), data[size - 1]));
    else if (size % 8 == 3)
        payload.resize (payload.size() + data[size - 1]);

    return payload;
}

/** A prepared engine fed noise mixed with the hardest values there are: every output
    sample and every mask band must be finite. */
inline void checkProcessing (nre::TRDereverbEngine& engine, const uint8_t* data, size_t size)
{
    const float hard[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                           -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::max(),
                           -std::numeric_limits<float>::max(), 1.0e-40f, 1.0e5f, 0.0f };
    std::vector<float> samples (4096);
    uint32_t noise = 1;

    for (size_t i = 0; i < samples.size(); ++i)
    {
        noise = noise * 1664525u + 1013904223u;
        samples[i] = (float) (noise >> 8) / 16777216.0f - 0.5f;

        if (size > 0 && data[i % size] >= 0xf8)
            samples[i] = hard[data[i % size] & 7];
    }

    for (size_t start = 0; start < samples.size(); start += 256)
        engine.process (samples.data() + start, 256);

    for (float x : samples)
        check (std::isfinite (x));

    float mask[nre::TRDereverbEngine::maxMaskBands];
    engine.copyGainMask (mask);
    for (int band = 0; band < engine.getNumMaskBands(); ++band)
        check (std::isfinite (mask[band]));
}

} // namespace fuzzsupport
