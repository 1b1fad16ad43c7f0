/*
 * Collects little-endian bytes in the public out vector, one append per call, so the order of the
 * calls is the layout. Floats go out as their raw bit patterns through u32, and text is cut or
 * zero-padded to a fixed width.
 */
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace tavrisen
{

/** Little-endian, unaligned byte writer for the model payload and container formats. */
class PayloadWriter
{
public:
    void bytes (const void* data, size_t numBytes)
    {
        const auto* p = static_cast<const uint8_t*> (data);
        out.insert (out.end(), p, p + numBytes);
    }

    // Least significant byte first: 0x01020304 is written as 04 03 02 01.
    void u32 (uint32_t v)  { for (int i = 0; i < 4; ++i) out.push_back ((uint8_t) (v >> (8 * i))); }
    void i32 (int32_t v)   { u32 ((uint32_t) v); }
    void u64 (uint64_t v)  { for (int i = 0; i < 8; ++i) out.push_back ((uint8_t) (v >> (8 * i))); }

    void f32 (float v)
    {
        uint32_t bits;
        // memcpy reads the float's bits without breaking aliasing rules.
        std::memcpy (&bits, &v, 4);
        u32 (bits);
    }

    void floats (const std::vector<float>& values)  { for (float v : values) f32 (v); }
    void floats (const float* values, size_t count) { for (size_t i = 0; i < count; ++i) f32 (values[i]); }

    /** A text of exactly numBytes bytes, zero-padded. */
    void text (const std::string& s, size_t numBytes)
    {
        for (size_t i = 0; i < numBytes; ++i)
            out.push_back (i < s.size() ? (uint8_t) s[i] : 0);
    }

    std::vector<uint8_t> out;
};

} // namespace tavrisen
