#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tavrisen
{

/** Wraps a plain model payload in an enciphered, authenticated model container,
    with the engine's own key derivation, cipher and HMAC. Give every container a
    fresh random salt and nonce, so no two share a key stream; the reader accepts any. */
std::vector<uint8_t> encodeModelContainer (const void* payload, size_t payloadSize,
                                           const uint8_t salt[16], const uint8_t nonce[12]);

std::vector<uint8_t> encodeModelContainer (const std::vector<uint8_t>& payload,
                                           const uint8_t salt[16], const uint8_t nonce[12]);

/** The same with a given 36-byte master secret (the built-in one when null). */
std::vector<uint8_t> encodeModelContainer (const void* payload, size_t payloadSize,
                                           const uint8_t salt[16], const uint8_t nonce[12], const uint8_t* secret);

} // namespace tavrisen
