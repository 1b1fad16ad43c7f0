/*
 * Builds a model container in one buffer. The header holds magic, version, payload length, salt
 * and nonce; the payload follows and is enciphered in place with ChaCha20. An HMAC-SHA256 tag over
 * everything before it is appended last. The two shorter overloads forward to the one taking a
 * secret, where null selects the built-in secret.
 */
#include "ContainerWriter.h"
#include "PayloadWriter.h"

#include <TRModelContainer.h>

namespace tavrisen
{

std::vector<uint8_t> encodeModelContainer (const void* payload, size_t payloadSize,
                                           const uint8_t salt[16], const uint8_t nonce[12])
{
    return encodeModelContainer (payload, payloadSize, salt, nonce, nullptr);
}

std::vector<uint8_t> encodeModelContainer (const void* payload, size_t payloadSize,
                                           const uint8_t salt[16], const uint8_t nonce[12], const uint8_t* secret)
{
    namespace container = nre::container;

    PayloadWriter w;
    w.out.reserve (payloadSize + container::overhead);

    w.bytes (container::magic, sizeof (container::magic));
    w.u32 (container::version);
    w.u64 ((uint64_t) payloadSize);
    w.bytes (salt, container::saltSize);
    w.bytes (nonce, container::nonceSize);
    w.bytes (payload, payloadSize);

    const auto keys = secret != nullptr ? container::deriveKeys (salt, secret) : container::deriveKeys (salt);
    // Ciphers payloadSize bytes in place starting at payloadOffset, which must equal the length of
    // the header written above, or the wrong bytes are enciphered.
    nre::chacha20Xor (w.out.data() + container::payloadOffset, payloadSize, keys.cipherKey.bytes, nonce);

    // The tag is computed after enciphering, so it covers the header and the ciphertext. Only the
    // first tagSize bytes of the digest are appended.
    const auto tag = nre::hmacSha256 (keys.authKey.bytes, nre::Digest::size, { { w.out.data(), w.out.size() } });
    w.bytes (tag.bytes, container::tagSize);
    return std::move (w.out);
}

std::vector<uint8_t> encodeModelContainer (const std::vector<uint8_t>& payload,
                                           const uint8_t salt[16], const uint8_t nonce[12])
{
    return encodeModelContainer (payload.data(), payload.size(), salt, nonce);
}

} // namespace tavrisen
