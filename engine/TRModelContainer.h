#pragma once

#include "TRContainerCrypto.h"

#include <cstddef>
#include <cstdint>

namespace juce { class MemoryBlock; }

namespace nre
{

class TRDereverbEngine;

/** The model an engine runs. Every value other than lite selects full. */
enum class ModelChoice : int
{
    full = 0,
    lite = 1
};

/** The layout of an enciphered model container. Little-endian, unaligned:
    magic, version, payload length N, salt, nonce, N enciphered payload bytes,
    and an HMAC-SHA-256 tag over everything before it. */
namespace container
{
    constexpr char magic[8] = { 'T', 'R', 'M', 'D', 'L', 'E', 'N', 'C' };
    constexpr uint32_t version = 2;

    constexpr size_t versionOffset = 8;
    constexpr size_t lengthOffset = 12;
    constexpr size_t saltOffset = 20;
    constexpr size_t saltSize = 16;
    constexpr size_t nonceOffset = 36;
    constexpr size_t nonceSize = 12;
    constexpr size_t payloadOffset = 48;
    constexpr size_t tagSize = 32;
    constexpr size_t overhead = payloadOffset + tagSize;     // 80

    constexpr uint64_t maxPayloadSize = 64ull * 1024 * 1024;  // N may equal this

    /** The first seven bytes of either model payload. */
    constexpr char fullSignature[7] = { 'S', 'I', 'M', 'P', 'L', 'V', '7' };
    constexpr char liteSignature[7] = { 'N', 'E', 'W', 'D', 'R', 'V', '8' };

    /** Why a container was refused, in the order the reader checks. */
    enum class Status
    {
        ok,
        noData,
        tooShort,
        wrongMagic,
        wrongVersion,
        tooLarge,
        wrongLength,
        authenticationFailed,
        unknownSignature
    };

    const char* describe (Status status) noexcept;

    /** The checks before any hashing: size, magic, version, the 64 MiB bound and the
        total length. Reads only the first 20 bytes. On ok, payloadSize holds N. */
    Status checkHeader (const void* data, size_t numBytes, uint64_t& payloadSize) noexcept;

    /** decodeModelContainer, telling why it refused. */
    Status decode (const void* data, size_t numBytes, juce::MemoryBlock& plainPayload);

    /** The two keys derived from a container's salt and the built-in secret. */
    struct Keys
    {
        Digest cipherKey;
        Digest authKey;
    };

    constexpr size_t secretSize = 36;

    /** The keys of a container with this salt, from the built-in master secret. */
    Keys deriveKeys (const uint8_t salt[saltSize]);

    /** The same derivation from a given master secret. */
    Keys deriveKeys (const uint8_t salt[saltSize], const uint8_t secret[secretSize]);

    /** decode with a given master secret instead of the built-in one. */
    Status decode (const void* data, size_t numBytes, juce::MemoryBlock& plainPayload, const uint8_t secret[secretSize]);

    /** The resource that holds the compiled-in container of a model. */
    const char* resourceName (ModelChoice model) noexcept;
}

struct ContainerBytes
{
    const void* data = nullptr;
    size_t size = 0;
};

/** The container compiled into the program for a model; empty when the build had none. */
ContainerBytes getEmbeddedModelContainer (ModelChoice model) noexcept;

/** Authenticates a container and deciphers its payload. On true, plainPayload holds
    exactly the N payload bytes; on false it is empty. */
bool decodeModelContainer (const void* data, size_t numBytes, juce::MemoryBlock& plainPayload);

/** Decodes a container, hands the plain payload to the engine's loadModel, wipes the
    plain copy and resets the engine (the reset runs in every case). True when the
    container decoded and the engine accepted the payload. */
bool loadModelFromContainer (TRDereverbEngine& engine, const void* data, size_t numBytes);

/** loadModelFromContainer on the container compiled in for the model. */
bool loadEmbeddedModel (TRDereverbEngine& engine, ModelChoice model);

} // namespace nre
