#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

namespace nre
{

/** Overwrites numBytes bytes with zeros in a way the optimiser may not drop,
    also right before the memory is released. */
void secureWipe (void* data, size_t numBytes) noexcept;

/** One piece of a message that is hashed as the concatenation of its pieces. */
struct ByteRange
{
    const void* data;
    size_t size;
};

/** A SHA-256 result. It wipes itself when it goes, because most digests here are keys. */
struct Digest
{
    static constexpr size_t size = 32;

    uint8_t bytes[size] {};

    ~Digest() { secureWipe (bytes, size); }
};

/** SHA-256 of the pieces in list order. They are copied into one temporary buffer,
    which is zeroed before it is released (also when hashing throws). */
Digest sha256Concat (const ByteRange* pieces, size_t numPieces);
Digest sha256Concat (std::initializer_list<ByteRange> pieces);
Digest sha256Of (const void* data, size_t numBytes);

/** HMAC-SHA-256 (RFC 2104) over the concatenated message pieces. Keys longer than
    the 64-byte block are hashed first; the containers use 32-byte keys. */
Digest hmacSha256 (const uint8_t* key, size_t keySize, std::initializer_list<ByteRange> message);

/** ChaCha20 (RFC 8439, 20 rounds) in place, block counter starting at 1.
    Enciphering and deciphering are the same operation. */
void chacha20Xor (uint8_t* data, size_t numBytes, const uint8_t key[32], const uint8_t nonce[12]) noexcept;

/** Compares two 32-byte tags in time that does not depend on where they differ. */
bool tagsEqual (const uint8_t a[32], const uint8_t b[32]) noexcept;

} // namespace nre
