/*
 * Opens model containers. checkHeader validates the magic, version and declared length, and
 * deriveKeys turns the header salt and a secret into cipher and authentication keys. decode checks
 * an HMAC-SHA-256 tag over the header and ciphertext before deciphering with ChaCha20, and it
 * accepts only payloads with a known signature. The secret and the hashing labels are rebuilt by
 * XORing masked byte pieces into local buffers that are wiped when the call leaves.
 * loadModelFromContainer hands the plain bytes to the engine and wipes them on every way out.
 */
#include "TRModelContainer.h"
#include "TRDereverbEngine.h"

#include <TREmbeddedResources.h>
#include <TRKeyMaterial.h>

#include <juce_core/juce_core.h>

#include <cstring>

namespace nre
{

namespace
{
    // Label lengths include the terminating zero byte, which is hashed with them.
    constexpr size_t extractLabelSize = 25;
    constexpr size_t cipherLabelSize = 27;
    constexpr size_t authLabelSize = 31;

    static_assert (sizeof (keymaterial::extractLabel) == extractLabelSize, "extraction label: 24 characters");
    static_assert (sizeof (keymaterial::cipherLabel) == cipherLabelSize, "cipher-key label: 26 characters");
    static_assert (sizeof (keymaterial::authLabel) == authLabelSize, "authentication-key label: 30 characters");

    /** Key material in the call's own storage, wiped when the call leaves. */
    template <size_t N>
    struct LocalBytes
    {
        uint8_t bytes[N] {};
        ~LocalBytes() { secureWipe (bytes, N); }
    };

    // Volatile reads keep the optimiser from folding the masked pieces back into
    // one constant in the program's data.
    void unmask (const uint8_t* masked, const uint8_t* mask, uint8_t* out, size_t numBytes) noexcept
    {
        const volatile uint8_t* m = masked;
        const volatile uint8_t* k = mask;

        for (size_t i = 0; i < numBytes; ++i)
            out[i] = (uint8_t) (m[i] ^ k[i]);
    }

    // Each piece is unmasked straight into its offset in the caller's buffer, so the assembled
    // secret exists only there.
    void assembleSecret (uint8_t* secret) noexcept
    {
        for (const auto& piece : keymaterial::secretPieces)
            unmask (piece.masked, piece.mask, secret + piece.offset, (size_t) piece.size);
    }

    // Builds the value from the highest byte down, so the result is little-endian on any host.
    // Example: bytes 01 00 00 00 give 1.
    uint32_t readLE32 (const uint8_t* p) noexcept
    {
        uint32_t v = 0;
        for (int i = 3; i >= 0; --i)
            v = (v << 8) | p[i];
        return v;
    }

    uint64_t readLE64 (const uint8_t* p) noexcept
    {
        uint64_t v = 0;
        for (int i = 7; i >= 0; --i)
            v = (v << 8) | p[i];
        return v;
    }

    bool hasKnownSignature (const juce::MemoryBlock& payload) noexcept
    {
        // Only 7 bytes are compared, yet at least 8 are required, so an empty or shorter payload
        // is refused.
        if (payload.getSize() < 8)
            return false;

        return std::memcmp (payload.getData(), container::fullSignature, 7) == 0
            || std::memcmp (payload.getData(), container::liteSignature, 7) == 0;
    }
}

namespace container
{

const char* describe (Status status) noexcept
{
    switch (status)
    {
        case Status::ok:                    return "ok";
        case Status::noData:                return "no data";
        case Status::tooShort:              return "shorter than 80 bytes";
        case Status::wrongMagic:            return "not a model container (wrong magic)";
        case Status::wrongVersion:          return "unsupported container version";
        case Status::tooLarge:              return "payload length above 64 MiB";
        case Status::wrongLength:           return "file length does not match the payload length";
        case Status::authenticationFailed:  return "authentication failed";
        case Status::unknownSignature:      return "payload is not a known model";
    }

    return "unknown";
}

Status checkHeader (const void* data, size_t numBytes, uint64_t& payloadSize) noexcept
{
    // Zeroed first, so every failure leaves payloadSize at 0.
    payloadSize = 0;

    if (data == nullptr)
        return Status::noData;

    if (numBytes < overhead)
        return Status::tooShort;

    const auto* bytes = static_cast<const uint8_t*> (data);

    uint64_t found, expected;
    // memcpy avoids unaligned reads, and both sides are raw bytes, so host byte order does not
    // matter.
    std::memcpy (&found, bytes, sizeof (found));
    std::memcpy (&expected, magic, sizeof (expected));

    if (found != expected)
        return Status::wrongMagic;

    if (readLE32 (bytes + versionOffset) != version)
        return Status::wrongVersion;

    const uint64_t n = readLE64 (bytes + lengthOffset);

    // Checking the cap first keeps n + overhead below from overflowing.
    if (n > maxPayloadSize)
        return Status::tooLarge;

    // The file must hold exactly overhead bytes plus the payload; for example, n of 1000 needs
    // 1000 + overhead bytes.
    if ((uint64_t) numBytes != n + overhead)
        return Status::wrongLength;

    payloadSize = n;
    return Status::ok;
}

Keys deriveKeys (const uint8_t salt[saltSize])
{
    // Wiped when this returns, also when hashing throws.
    LocalBytes<secretSize> secret;
    assembleSecret (secret.bytes);
    return deriveKeys (salt, secret.bytes);
}

Keys deriveKeys (const uint8_t salt[saltSize], const uint8_t secret[secretSize])
{
    LocalBytes<extractLabelSize> extractLabel;
    LocalBytes<cipherLabelSize> cipherLabel;
    LocalBytes<authLabelSize> authLabel;

    unmask (keymaterial::extractLabel, keymaterial::extractLabelMask, extractLabel.bytes, extractLabelSize);
    unmask (keymaterial::cipherLabel, keymaterial::cipherLabelMask, cipherLabel.bytes, cipherLabelSize);
    unmask (keymaterial::authLabel, keymaterial::authLabelMask, authLabel.bytes, authLabelSize);

    // One hash of label, salt and secret gives an intermediate key. Two hashes with distinct
    // labels then derive separate cipher and authentication keys, and the Digest destructor wipes
    // the intermediate key.
    const auto pseudoRandomKey = sha256Concat ({ { extractLabel.bytes, extractLabelSize },
                                                 { salt, saltSize },
                                                 { secret, secretSize } });
    Keys keys;
    keys.cipherKey = sha256Concat ({ { cipherLabel.bytes, cipherLabelSize }, { pseudoRandomKey.bytes, Digest::size } });
    keys.authKey   = sha256Concat ({ { authLabel.bytes, authLabelSize },     { pseudoRandomKey.bytes, Digest::size } });
    return keys;
}

Status decode (const void* data, size_t numBytes, juce::MemoryBlock& plainPayload)
{
    return decode (data, numBytes, plainPayload, nullptr);
}

Status decode (const void* data, size_t numBytes, juce::MemoryBlock& plainPayload, const uint8_t secret[secretSize])
{
    // Cleared first, so every failure returns an empty block.
    plainPayload.reset();

    uint64_t payloadSize = 0;
    const auto headerStatus = checkHeader (data, numBytes, payloadSize);

    if (headerStatus != Status::ok)
        return headerStatus;

    const auto* bytes = static_cast<const uint8_t*> (data);
    const auto n = (size_t) payloadSize;
    const auto keys = secret != nullptr ? deriveKeys (bytes + saltOffset, secret) : deriveKeys (bytes + saltOffset);

    // The tag covers the first payloadOffset + n bytes, header included, so changing any header
    // byte also fails authentication.
    const auto expectedTag = hmacSha256 (keys.authKey.bytes, Digest::size, { { bytes, payloadOffset + n } });

    // Nothing is deciphered before the tag matched.
    if (! tagsEqual (expectedTag.bytes, bytes + payloadOffset + n))
        return Status::authenticationFailed;

    plainPayload.setSize (n);

    if (n > 0)
    {
        auto* plain = static_cast<uint8_t*> (plainPayload.getData());
        std::memcpy (plain, bytes + payloadOffset, n);
        chacha20Xor (plain, n, keys.cipherKey.bytes, bytes + nonceOffset);
    }

    // Even with a correct tag, an unknown payload has its deciphered bytes wiped before the block
    // is dropped.
    if (! hasKnownSignature (plainPayload))
    {
        secureWipe (plainPayload.getData(), plainPayload.getSize());
        plainPayload.reset();
        return Status::unknownSignature;
    }

    return Status::ok;
}

const char* resourceName (ModelChoice model) noexcept
{
    // Any choice other than lite maps to the second resource.
    return model == ModelChoice::lite ? "new_v8_weights_enc" : "simple_v7_weights_enc";
}

} // namespace container

ContainerBytes getEmbeddedModelContainer (ModelChoice model) noexcept
{
    const auto resource = tavrisen::resources::getNamedResource (container::resourceName (model));
    return { resource.data, resource.size };
}

bool decodeModelContainer (const void* data, size_t numBytes, juce::MemoryBlock& plainPayload)
{
    return container::decode (data, numBytes, plainPayload) == container::Status::ok;
}

bool loadModelFromContainer (TRDereverbEngine& engine, const void* data, size_t numBytes)
{
    juce::MemoryBlock plainPayload;
    bool accepted = false;

    {
        // Wipes the plain copy on every way out, also when loadModel throws.
        struct WipeOnExit
        {
            juce::MemoryBlock& block;
            ~WipeOnExit() { secureWipe (block.getData(), block.getSize()); }
        } wipe { plainPayload };

        // A failed decode leaves the block empty, so loadModel is skipped and accepted stays
        // false.
        if (decodeModelContainer (data, numBytes, plainPayload))
            accepted = engine.loadModel (plainPayload.getData(), plainPayload.getSize());
    }

    // Released only after the reset, so a reset still finds the wiped bytes where loadModel saw them.
    engine.reset();
    plainPayload.reset();
    return accepted;
}

bool loadEmbeddedModel (TRDereverbEngine& engine, ModelChoice model)
{
    const auto embedded = getEmbeddedModelContainer (model);
    return loadModelFromContainer (engine, embedded.data, embedded.size);
}

} // namespace nre
