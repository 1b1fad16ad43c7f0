/*
 * Provides the byte-level primitives: memory wiping, SHA-256 over several concatenated byte
 * ranges, HMAC-SHA256, a ChaCha20 keystream XOR and a fixed-length tag comparison. Hashing joins
 * the pieces into one temporary buffer and hands it to juce::SHA256. HMAC builds on that
 * concatenating hash, feeding pad and message pieces without first joining the message itself. Key
 * blocks, pads, keystream, cipher state and hash buffers are zeroed before they go out of scope,
 * through WipeOnExit or explicit secureWipe calls.
 */
#include "TRContainerCrypto.h"

#include <juce_cryptography/juce_cryptography.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace nre
{

void secureWipe (void* data, size_t numBytes) noexcept
{
    // A null pointer or zero length is a no-op.
    if (data == nullptr || numBytes == 0)
        return;

   #if defined (__GNUC__)
    std::memset (data, 0, numBytes);
    // The barrier tells the compiler the zeros are read, so the memset stays.
    __asm__ __volatile__ ("" : : "r" (data) : "memory");
   #else
    // Writing through a volatile pointer makes every byte store happen, so the zeroing cannot be
    // dropped.
    auto* p = static_cast<volatile uint8_t*> (data);
    while (numBytes-- > 0)
        *p++ = 0;
   #endif
}

namespace
{
    /** Zeroes a buffer when the scope ends, also on the way out of an exception. */
    struct WipeOnExit
    {
        void* data;
        size_t size;
        ~WipeOnExit() { secureWipe (data, size); }
    };

    void copyDigest (const juce::SHA256& sha, Digest& out)
    {
        auto raw = sha.getRawData();
        // The raw digest block is wiped once its 32 bytes are copied out.
        WipeOnExit wipeRaw { raw.getData(), raw.getSize() };
        std::memcpy (out.bytes, raw.getData(), Digest::size);
    }
}

Digest sha256Concat (const ByteRange* pieces, size_t numPieces)
{
    size_t total = 0;
    for (size_t i = 0; i < numPieces; ++i)
        total += pieces[i].size;

    // At least one byte is allocated, so zero-length input still gets a valid buffer; the wipe
    // uses total, so in that case nothing is wiped.
    std::unique_ptr<uint8_t[]> buffer (new uint8_t[std::max<size_t> (total, 1)]);
    WipeOnExit wipeBuffer { buffer.get(), total };

    size_t pos = 0;
    for (size_t i = 0; i < numPieces; ++i)
    {
        // Empty pieces are skipped, so a null data pointer with size zero never reaches memcpy.
        if (pieces[i].size > 0)
            std::memcpy (buffer.get() + pos, pieces[i].data, pieces[i].size);
        pos += pieces[i].size;
    }

    Digest out;
    copyDigest (juce::SHA256 (buffer.get(), total), out);
    return out;
}

Digest sha256Concat (std::initializer_list<ByteRange> pieces)
{
    return sha256Concat (pieces.begin(), pieces.size());
}

Digest sha256Of (const void* data, size_t numBytes)
{
    return sha256Concat ({ { data, numBytes } });
}

Digest hmacSha256 (const uint8_t* key, size_t keySize, std::initializer_list<ByteRange> message)
{
    constexpr size_t blockSize = 64;

    uint8_t block[blockSize] {};
    WipeOnExit wipeBlock { block, sizeof (block) };

    // A key longer than the 64-byte block is replaced by its 32-byte hash and the rest stays zero:
    // a 100-byte key gives 32 digest bytes then 32 zeros.
    if (keySize > blockSize)
    {
        const auto hashedKey = sha256Of (key, keySize);
        std::memcpy (block, hashedKey.bytes, Digest::size);
    }
    else if (keySize > 0)
    {
        std::memcpy (block, key, keySize);
    }

    uint8_t pad[blockSize];
    WipeOnExit wipePad { pad, sizeof (pad) };

    for (size_t i = 0; i < blockSize; ++i)
        pad[i] = (uint8_t) (block[i] ^ 0x36);

    // The inner hash is SHA-256 of (key block XOR 0x36) followed by the message pieces in order.
    std::vector<ByteRange> innerPieces;
    innerPieces.reserve (message.size() + 1);
    innerPieces.push_back ({ pad, blockSize });
    innerPieces.insert (innerPieces.end(), message.begin(), message.end());
    const auto inner = sha256Concat (innerPieces.data(), innerPieces.size());

    for (size_t i = 0; i < blockSize; ++i)
        pad[i] = (uint8_t) (block[i] ^ 0x5c);

    // The outer hash is SHA-256 of (key block XOR 0x5c) followed by the 32-byte inner digest.
    return sha256Concat ({ { pad, blockSize }, { inner.bytes, Digest::size } });
}

namespace
{
    inline uint32_t rotl (uint32_t v, int n) noexcept  { return (v << n) | (v >> (32 - n)); }

    inline uint32_t readLE32 (const uint8_t* p) noexcept
    {
        return (uint32_t) p[0] | ((uint32_t) p[1] << 8) | ((uint32_t) p[2] << 16) | ((uint32_t) p[3] << 24);
    }

    inline void quarterRound (uint32_t* x, int a, int b, int c, int d) noexcept
    {
        x[a] += x[b]; x[d] = rotl (x[d] ^ x[a], 16);
        x[c] += x[d]; x[b] = rotl (x[b] ^ x[c], 12);
        x[a] += x[b]; x[d] = rotl (x[d] ^ x[a], 8);
        x[c] += x[d]; x[b] = rotl (x[b] ^ x[c], 7);
    }

    void chachaBlock (const uint32_t* state, uint8_t* keyStream) noexcept
    {
        uint32_t x[16];
        std::copy (state, state + 16, x);

        // Ten double rounds give twenty rounds, each a column pass then a diagonal pass.
        for (int doubleRound = 0; doubleRound < 10; ++doubleRound)
        {
            quarterRound (x, 0, 4,  8, 12);
            quarterRound (x, 1, 5,  9, 13);
            quarterRound (x, 2, 6, 10, 14);
            quarterRound (x, 3, 7, 11, 15);
            quarterRound (x, 0, 5, 10, 15);
            quarterRound (x, 1, 6, 11, 12);
            quarterRound (x, 2, 7,  8, 13);
            quarterRound (x, 3, 4,  9, 14);
        }

        for (int i = 0; i < 16; ++i)
        {
            // The starting state is added back word by word and serialised little-endian into 64
            // keystream bytes.
            const uint32_t word = x[i] + state[i];
            for (int b = 0; b < 4; ++b)
                keyStream[4 * i + b] = (uint8_t) (word >> (8 * b));
        }

        secureWipe (x, sizeof (x));
    }
}

void chacha20Xor (uint8_t* data, size_t numBytes, const uint8_t key[32], const uint8_t nonce[12]) noexcept
{
    uint32_t state[16] = { 0x61707865, 0x3320646e, 0x79622d32, 0x6b206574 };   // "expand 32-byte k"

    for (int i = 0; i < 8; ++i)
        state[4 + i] = readLE32 (key + 4 * i);

    // The block counter starts at 1 and rises per 64-byte block: 150 bytes use counters 1, 2 and
    // 3, the last XORing only 22 bytes.
    state[12] = 1;

    for (int i = 0; i < 3; ++i)
        state[13 + i] = readLE32 (nonce + 4 * i);

    uint8_t keyStream[64];

    while (numBytes > 0)
    {
        chachaBlock (state, keyStream);

        const size_t run = std::min<size_t> (numBytes, sizeof (keyStream));
        for (size_t i = 0; i < run; ++i)
            data[i] ^= keyStream[i];

        data += run;
        numBytes -= run;
        ++state[12];
    }

    secureWipe (state, sizeof (state));
    secureWipe (keyStream, sizeof (keyStream));
}

bool tagsEqual (const uint8_t a[32], const uint8_t b[32]) noexcept
{
    uint8_t difference = 0;

    // Every byte is visited and differences are ORed together, with no early exit at the first
    // mismatch.
    for (int i = 0; i < 32; ++i)
        difference |= (uint8_t) (a[i] ^ b[i]);

    return difference == 0;
}

} // namespace nre
