/*
 * Checks the encrypted model container and how it hands models to engines. The cipher and MAC
 * primitives are compared with fixed ChaCha20 and HMAC-SHA-256 vectors. Key derivation and a whole
 * container are compared with independently computed bytes. As the tests show, a container is an
 * 8-byte magic, a little-endian 32-bit version at 8, a 64-bit payload length N at 12, a 16-byte
 * salt at 20, a 12-byte nonce at 36, the enciphered payload at 48 and a 32-byte tag, N + 80 bytes
 * in all. RecordingEngine records what loadModelFromContainer passes to loadModel, checks that the
 * plain bytes are zeroed before the single reset that follows, and checks this on success and on
 * every failure path.
 */
#include "TRModelContainer.h"
#include "TRDereverbEngine.h"
#include "ContainerWriter.h"
#include "AllocationCounter.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{

namespace container = nre::container;
using Status = container::Status;
using Bytes = std::vector<uint8_t>;

// Keeps only hex digits, so spaces between bytes are ignored; a final unpaired digit is dropped.
Bytes fromHex (const std::string& hex)
{
    Bytes out;
    std::string digits;

    for (char c : hex)
        if (std::isxdigit ((unsigned char) c))
            digits += c;

    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back ((uint8_t) std::stoi (digits.substr (i, 2), nullptr, 16));

    return out;
}

Bytes fromText (const std::string& text)  { return Bytes (text.begin(), text.end()); }

// Consecutive byte values starting at first, wrapping at 256.
Bytes counting (int count, int first = 0)
{
    Bytes out;
    for (int i = 0; i < count; ++i)
        out.push_back ((uint8_t) (first + i));
    return out;
}

Bytes digestBytes (const nre::Digest& d)  { return Bytes (d.bytes, d.bytes + nre::Digest::size); }

// A fixed salt and nonce make every encoded container reproducible from its payload.
const Bytes salt = counting (16, 0x40);
const Bytes nonce = counting (12, 0x90);

/** A plain payload: an eight-byte magic followed by deterministic filler. */
Bytes payloadWith (const char* magic8, size_t size)
{
    Bytes p (size);
    for (size_t i = 0; i < size; ++i)
        p[i] = (uint8_t) (i * 131 + 7);
    // The magic copy is limited to the payload size, so a payload shorter than 8 bytes holds only
    // part of the magic.
    std::memcpy (p.data(), magic8, std::min<size_t> (8, size));
    return p;
}

Bytes containerFor (const Bytes& payload)
{
    // Uses the overload without a secret, which the decode calls without a secret accept.
    return tavrisen::encodeModelContainer (payload, salt.data(), nonce.data());
}

//==============================================================================
TEST (ContainerCrypto, ChaCha20BlockFunctionMatchesRfc8439)
{
    // Section 2.3.2: counter 1; the key stream of one block is the cipher of 64 zeros.
    const auto key = counting (32);
    const auto blockNonce = fromHex ("00 00 00 09 00 00 00 4a 00 00 00 00");
    Bytes block (64, 0);

    // XORing a keystream onto zeros leaves the keystream itself, so the block holds the block
    // function's output.
    nre::chacha20Xor (block.data(), block.size(), key.data(), blockNonce.data());

    EXPECT_EQ (block, fromHex ("10 f1 e7 e4 d1 3b 59 15 50 0f dd 1f a3 20 71 c4"
                               "c7 d1 f4 c7 33 c0 68 03 04 22 aa 9a c3 d4 6c 4e"
                               "d2 82 64 46 07 9f aa 09 14 c2 d7 05 d9 8b 02 a2"
                               "b5 12 9c d1 de 16 4e b9 cb d0 83 e8 a2 50 3c 4e"));
}

TEST (ContainerCrypto, ChaCha20EncryptionMatchesRfc8439AndInverts)
{
    // Section 2.4.2: 114 bytes, so the second block is used in part.
    const auto key = counting (32);
    const auto sunscreenNonce = fromHex ("00 00 00 00 00 00 00 4a 00 00 00 00");
    const auto plain = fromText ("Ladies and Gentlemen of the class of '99: If I could offer you only one tip "
                                 "for the future, sunscreen would be it.");
    auto data = plain;

    nre::chacha20Xor (data.data(), data.size(), key.data(), sunscreenNonce.data());

    EXPECT_EQ (data, fromHex ("6e 2e 35 9a 25 68 f9 80 41 ba 07 28 dd 0d 69 81"
                              "e9 7e 7a ec 1d 43 60 c2 0a 27 af cc fd 9f ae 0b"
                              "f9 1b 65 c5 52 47 33 ab 8f 59 3d ab cd 62 b3 57"
                              "16 39 d6 24 e6 51 52 ab 8f 53 0c 35 9f 08 61 d8"
                              "07 ca 0d bf 50 0d 6a 61 56 a3 8e 08 8a 22 b6 5e"
                              "52 bc 51 4d 16 cc f8 06 81 8c e9 1a b7 79 37 36"
                              "5a f9 0b bf 74 a3 5b e6 b4 0b 8e ed f2 78 5e 42"
                              "87 4d"));

    // ChaCha20 is its own inverse: a second XOR with the same key and nonce restores the
    // plaintext.
    nre::chacha20Xor (data.data(), data.size(), key.data(), sunscreenNonce.data());
    EXPECT_EQ (data, plain);
}

TEST (ContainerCrypto, HmacSha256MatchesRfc4231)
{
    struct Case { const char* name; Bytes key; Bytes data; const char* expected; };

    const Case cases[] = {
        { "1", Bytes (20, 0x0b), fromText ("Hi There"),
          "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7" },
        { "2", fromText ("Jefe"), fromText ("what do ya want for nothing?"),
          "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843" },
        { "3", Bytes (20, 0xaa), Bytes (50, 0xdd),
          "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe" },
        { "4", counting (25, 1), Bytes (50, 0xcd),
          "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b" },
        { "5 (first 128 bits)", Bytes (20, 0x0c), fromText ("Test With Truncation"),
          "a3b6167473100ee06e0c796c2955552b" },
        { "6", Bytes (131, 0xaa), fromText ("Test Using Larger Than Block-Size Key - Hash Key First"),
          "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54" },
        { "7", Bytes (131, 0xaa),
          fromText ("This is a test using a larger than block-size key and a larger than block-size data. "
                    "The key needs to be hashed before being used by the HMAC algorithm."),
          "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string ("RFC 4231 test case ") + c.name);
        const auto expected = fromHex (c.expected);

        // The full digest is cut to the expected length, so the truncated case compares only its
        // first 16 bytes.
        auto tag = digestBytes (nre::hmacSha256 (c.key.data(), c.key.size(), { { c.data.data(), c.data.size() } }));
        tag.resize (expected.size());
        EXPECT_EQ (tag, expected);

        // The message pieces are hashed as their concatenation, in list order.
        const size_t split = c.data.size() / 3;
        // The three pieces include an empty one, so a zero-length piece must add nothing to the
        // digest.
        auto splitTag = digestBytes (nre::hmacSha256 (c.key.data(), c.key.size(),
                                                      { { c.data.data(), split },
                                                        { c.data.data() + split, 0 },
                                                        { c.data.data() + split, c.data.size() - split } }));
        splitTag.resize (expected.size());
        EXPECT_EQ (splitTag, expected);
    }
}

TEST (ContainerCrypto, TagsEqualOnlyForIdenticalTags)
{
    const auto a = counting (32, 3);

    EXPECT_TRUE (nre::tagsEqual (a.data(), a.data()));

    // Flipping the top bit of the first, a middle and the last byte must each make the tags
    // unequal.
    for (size_t i : { size_t { 0 }, size_t { 17 }, size_t { 31 } })
    {
        auto b = a;
        b[i] ^= 0x80;
        EXPECT_FALSE (nre::tagsEqual (a.data(), b.data())) << "byte " << i;
    }
}

//==============================================================================
TEST (ModelContainer, KeyDerivationMatchesAnIndependentComputation)
{
    // Computed outside this code base: SHA-256 over label (with its zero byte), salt
    // and secret, then over each key label and that pseudo-random key.
    const auto secret = counting (36, 0xa0);

    // Both keys are derived from the salt and the secret, one for the cipher and one for
    // authentication.
    const auto keys = container::deriveKeys (salt.data(), secret.data());

    EXPECT_EQ (digestBytes (keys.cipherKey), fromHex ("4c35c524bc86e299228f88e75b96c2590004ff0873376975fb14119ea36a309b"));
    EXPECT_EQ (digestBytes (keys.authKey),   fromHex ("63bf8bb2c115ae9136625e8ae3669d9560ab0a75517e3833423b84542d30c8e3"));
}

TEST (ModelContainer, WholeContainerMatchesAnIndependentComputation)
{
    // Computed outside this code base (RFC 8439 ChaCha20 from block counter 1, HMAC-SHA-256
    // over everything before the tag), so that a mistake made alike in the packer and the
    // reader cannot pass: a 100-byte payload spans two cipher blocks.
    const auto secret = counting (36, 0xa0);
    const auto payload = payloadWith ("NEWDRV8", 100);
    const auto expected = fromHex ("54524d444c454e43020000006400000000000000404142434445464748494a4b"
                                   "4c4d4e4f909192939495969798999a9b8095e6d5d77f8e711d95c742eccaee83"
                                   "6dfcb33ecf96986c6b14e943d9fe2a558e1e6bcc03710f339e36dfcf48389e7e"
                                   "d927b0382601e9e9c243eace9c271da9dc705792e41951dbb02290684fc9dddc"
                                   "e8ed3913ef21cd136f379494104ca6aae14e0c08d619a7283eb994726a22c715"
                                   "969ffc92b9f980f6dbb34957472db34ce627dfd6");

    // The five-argument overload takes an explicit secret instead of the built-in one.
    EXPECT_EQ (tavrisen::encodeModelContainer (payload.data(), payload.size(), salt.data(), nonce.data(), secret.data()),
               expected);

    juce::MemoryBlock plain;
    ASSERT_EQ (container::decode (expected.data(), expected.size(), plain, secret.data()), Status::ok);
    EXPECT_EQ (Bytes ((const uint8_t*) plain.getData(), (const uint8_t*) plain.getData() + plain.getSize()), payload);

    // The built-in secret is another one: the same bytes do not authenticate.
    EXPECT_EQ (container::decode (expected.data(), expected.size(), plain), Status::authenticationFailed);
}

TEST (ModelContainer, RoundTripsPayloadsOfEveryBlockPhase)
{
    // Sizes 63, 64 and 65 straddle the 64-byte cipher block, and 1037 ends partway through a
    // block.
    for (size_t size : { 8, 63, 64, 65, 1000 + 37 })
    {
        SCOPED_TRACE (size);
        const auto payload = payloadWith ("NEWDRV8", size);
        const auto bytes = containerFor (payload);

        // 80 bytes of overhead: 48 for header, salt and nonce, plus 32 for the tag.
        ASSERT_EQ (bytes.size(), size + 80);
        EXPECT_EQ (Bytes (bytes.begin(), bytes.begin() + 8), fromText ("TRMDLENC"));
        // The payload region begins at byte 48 and must not hold the plaintext.
        EXPECT_NE (Bytes (bytes.begin() + 48, bytes.begin() + 48 + (long) size), payload) << "payload is enciphered";

        juce::MemoryBlock plain;
        ASSERT_TRUE (nre::decodeModelContainer (bytes.data(), bytes.size(), plain));
        EXPECT_EQ (Bytes ((const uint8_t*) plain.getData(), (const uint8_t*) plain.getData() + plain.getSize()), payload);
    }
}

TEST (ModelContainer, HeaderRejectionsHappenBeforeAnyHashing)
{
    const auto good = containerFor (payloadWith ("SIMPLV7", 40));

    struct Case { const char* name; Bytes bytes; size_t numBytes; Status expected; };

    // Copies the good container with one byte replaced, so each case changes a single header
    // field.
    auto with = [&] (size_t offset, uint8_t value)
    {
        auto b = good;
        b[offset] = value;
        return b;
    };

    auto longer = good;
    longer.push_back (0);

    // Byte 11 is the top byte of the little-endian version, giving 2 + 2^24, and byte 19 is the
    // top byte of N, giving 2^56 + 40. A length check against the 79-byte minimum comes first,
    // then magic, version, the size bound and finally the exact total length.
    const Case cases[] = {
        { "79 bytes",         good,              79,              Status::tooShort },
        { "no bytes",         good,              0,               Status::tooShort },
        { "magic",            with (7, 'D'),     good.size(),     Status::wrongMagic },
        { "version 1",        with (8, 1),       good.size(),     Status::wrongVersion },
        { "version 2 + 2^24", with (11, 1),      good.size(),     Status::wrongVersion },
        { "N 2^56 + 40",      with (19, 1),      good.size(),     Status::tooLarge },
        { "one byte longer",  longer,            longer.size(),   Status::wrongLength },
        { "one byte shorter", good,              good.size() - 1, Status::wrongLength },
        { "N one too large",  with (12, 41),     good.size(),     Status::wrongLength },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Pre-filling the output shows that decode empties it on every failure.
        juce::MemoryBlock plain ("stale", 5);

        // A count of zero, where counting is available, shows that no hashing work was done before
        // the refusal.
        tavrisen::test::ScopedAllocationCounter allocations;
        EXPECT_EQ (container::decode (c.bytes.data(), c.numBytes, plain), c.expected);
        if (tavrisen::test::ScopedAllocationCounter::isAvailable())
            EXPECT_EQ (allocations.count(), 0u) << "nothing was hashed";
        EXPECT_EQ (plain.getSize(), 0u);
    }

    juce::MemoryBlock plain ("stale", 5);
    // Null data is refused with its own status, whatever size is claimed.
    EXPECT_EQ (container::decode (nullptr, good.size(), plain), Status::noData);
    EXPECT_EQ (plain.getSize(), 0u);
}

TEST (ModelContainer, PayloadBoundIs64MiBInclusive)
{
    // 64 MiB, 2^26 bytes; a payload of exactly this size is allowed.
    constexpr uint64_t bound = 67108864;

    auto header = [] (uint64_t n)
    {
        auto h = containerFor (payloadWith ("NEWDRV8", 8));
        for (int i = 0; i < 8; ++i)
            h[12 + (size_t) i] = (uint8_t) (n >> (8 * i));
        return h;
    };

    // The header check reads 20 bytes, so a claimed total length needs no buffer that large.
    uint64_t n = 0;
    // checkHeader reads only the header, so the claimed total can exceed the small buffer. N equal
    // to the bound is allowed, N one above it is tooLarge even with a matching total, and a total
    // one byte too long is wrongLength.
    EXPECT_EQ (container::checkHeader (header (bound).data(), bound + 80, n), Status::ok);
    EXPECT_EQ (n, bound);
    EXPECT_EQ (container::checkHeader (header (bound + 1).data(), bound + 81, n), Status::tooLarge);
    EXPECT_EQ (container::checkHeader (header (bound).data(), bound + 81, n), Status::wrongLength);

    // Through the reader: a buffer of the full size, left untouched past its header,
    // so its pages are never committed.
    {
        const size_t total = bound + 81;
        std::unique_ptr<uint8_t[]> big (new uint8_t[total]);
        const auto h = header (bound + 1);
        std::copy (h.begin(), h.begin() + 48, big.get());

        juce::MemoryBlock plain;
        EXPECT_EQ (container::decode (big.get(), total, plain), Status::tooLarge);
        EXPECT_EQ (plain.getSize(), 0u);
    }

    // A real container at the bound decodes.
    auto payload = payloadWith ("NEWDRV8", (size_t) bound);
    auto bytes = containerFor (payload);
    // Releasing the plaintext copy lowers peak memory while the 64 MiB container is decoded.
    payload = Bytes();

    juce::MemoryBlock plain;
    ASSERT_EQ (container::decode (bytes.data(), bytes.size(), plain), Status::ok);
    ASSERT_EQ (plain.getSize(), (size_t) bound);
    const auto* p = static_cast<const uint8_t*> (plain.getData());
    EXPECT_EQ (std::memcmp (p, "NEWDRV8", 8), 0);
    // The first and last bytes of the decoded payload match the filler formula at the bound.
    EXPECT_EQ (p[bound - 1], (uint8_t) ((bound - 1) * 131 + 7));
}

TEST (ModelContainer, AnyChangedByteIsRejected)
{
    const auto good = containerFor (payloadWith ("NEWDRV8", 40));

    for (size_t i = 0; i < good.size(); ++i)
    {
        auto bad = good;
        // Flipping the lowest bit of each byte in turn must make decode refuse the container every
        // time.
        bad[i] ^= 0x01;

        juce::MemoryBlock plain ("stale", 5);
        const auto status = container::decode (bad.data(), bad.size(), plain);

        // Header bytes may fail with any status that is not ok; bytes from 20 on are salt, nonce,
        // payload and tag, which only the tag can reject.
        EXPECT_NE (status, Status::ok) << "byte " << i;
        EXPECT_EQ (plain.getSize(), 0u) << "byte " << i;

        // Past the header only the tag can tell.
        if (i >= 20)
            EXPECT_EQ (status, Status::authenticationFailed) << "byte " << i;
    }
}

TEST (ModelContainer, AuthenticPayloadsMustCarryASignature)
{
    struct Case { const char* name; Bytes payload; Status expected; };

    // The signature is checked after decryption; for the lite signature only the first seven bytes
    // are compared, so any eighth byte is accepted.
    const Case cases[] = {
        { "empty",                Bytes(),                       Status::unknownSignature },
        { "seven bytes",          fromText ("NEWDRV8"),          Status::unknownSignature },
        { "other signature",      payloadWith ("NEWDRV9", 32),   Status::unknownSignature },
        { "lite, any 8th byte",   fromText ("NEWDRV8x"),         Status::ok },
        { "full",                 payloadWith ("SIMPLV7", 32),   Status::ok },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto bytes = containerFor (c.payload);

        juce::MemoryBlock plain;
        EXPECT_EQ (container::decode (bytes.data(), bytes.size(), plain), c.expected);
        // A refused payload leaves the output empty even though it decrypted and authenticated.
        EXPECT_EQ (plain.getSize(), c.expected == Status::ok ? c.payload.size() : 0u);
    }
}

//==============================================================================
/** An engine that accepts only payloads beginning with its own eight-byte magic,
    and records what loadModel was given. Each reset after a load checks that the
    bytes it was given are zero by then, and forgets them. */
class RecordingEngine : public nre::TRDereverbEngine
{
public:
    explicit RecordingEngine (const char* magic8)
    {
        std::memcpy (magic, magic8, 8);
        // A minimal configuration so that the base engine can finish loading.
        resultSize = 1;
    }

    // Stops the worker first, because it calls virtual methods that must not outlive this class.
    ~RecordingEngine() override { stopWorker(); }

    bool loadModel (const void* data, size_t numBytes) override
    {
        ++loadCalls;
        given = static_cast<const uint8_t*> (data);
        givenSize = numBytes;
        // Keeps a copy of the bytes now, because the caller's buffer is checked again at the next
        // reset and must be zero by then.
        received.assign (given, given + numBytes);

        // A reset made while parse runs is not counted, so resetsAfterLoad counts only resets made
        // by the caller after loadModel.
        insideLoad = true;
        const bool ok = parse (data, numBytes);
        insideLoad = false;
        return ok;
    }

    // On the first reset after a load, records whether the buffer passed to loadModel is all zero,
    // then forgets the pointer so later resets do not read it.
    void reset() override
    {
        if (! insideLoad)
        {
            ++resetsAfterLoad;
            if (given != nullptr)
                givenBytesWereZero = std::all_of (given, given + givenSize, [] (uint8_t b) { return b == 0; });
            given = nullptr;
        }

        TRDereverbEngine::reset();
    }

    bool supportsSampleRate (double rate) const override  { return rate == 48000.0; }
    int getNumMaskBands() const override                   { return 1; }
    float getBandCentreHz (int) const override             { return 1000.0f; }

    char magic[8];
    int loadCalls = 0;
    int resetsAfterLoad = 0;
    Bytes received;
    bool givenBytesWereZero = false;

protected:
    // Any rate gets an 8-sample frame with a 4-sample hop.
    bool selectConfiguration (int) override
    {
        frameSize = 8;
        hopSize = 4;
        return true;
    }

    void resetEngineState() override {}
    void runInference (const float*, float*) override {}
    void applyResult (const float*) override {}
    void filterBlock (float*, int) override {}

private:
    bool parse (const void* data, size_t numBytes)
    {
        // beginLoad runs before the magic check, so a refused payload still goes through the start
        // of a load without finishLoad.
        beginLoad();
        if (data == nullptr || numBytes < 8 || std::memcmp (data, magic, 8) != 0)
            return false;
        return finishLoad();
    }

    const uint8_t* given = nullptr;
    size_t givenSize = 0;
    bool insideLoad = false;
};

TEST (ModelContainer, LoadHandsThePayloadOverThenWipesAndResets)
{
    const auto payload = payloadWith ("NEWDRV8\0", 300);
    const auto bytes = containerFor (payload);
    RecordingEngine engine ("NEWDRV8\0");

    EXPECT_TRUE (nre::loadModelFromContainer (engine, bytes.data(), bytes.size()));

    EXPECT_TRUE (engine.isModelLoaded());
    EXPECT_EQ (engine.loadCalls, 1);
    EXPECT_EQ (engine.received, payload);
    // Exactly one reset after loadModel returns, by which time the plaintext is already zeroed.
    EXPECT_EQ (engine.resetsAfterLoad, 1);
    EXPECT_TRUE (engine.givenBytesWereZero);
}

TEST (ModelContainer, OtherModelsPayloadDecodesButTheEngineRefusesIt)
{
    const auto payload = payloadWith ("SIMPLV7\0", 300);
    const auto bytes = containerFor (payload);

    juce::MemoryBlock plain;
    ASSERT_TRUE (nre::decodeModelContainer (bytes.data(), bytes.size(), plain));

    RecordingEngine engine ("NEWDRV8\0");
    // The container decodes, but the engine's magic check refuses the payload, so loading fails.
    EXPECT_FALSE (nre::loadModelFromContainer (engine, bytes.data(), bytes.size()));

    EXPECT_FALSE (engine.isModelLoaded());
    EXPECT_EQ (engine.loadCalls, 1);
    EXPECT_EQ (engine.received, payload);
    EXPECT_EQ (engine.resetsAfterLoad, 1);
    EXPECT_TRUE (engine.givenBytesWereZero) << "the plain copy is wiped also when loadModel refused it";
}

TEST (ModelContainer, ARefusedContainerNeverReachesTheEngine)
{
    const auto good = containerFor (payloadWith ("NEWDRV8\0", 100));

    struct Case { const char* region; size_t offset; };
    // Corrupting one byte in each region, including a header byte, must stop loading before
    // loadModel is called.
    const Case cases[] = { { "header", 9 }, { "salt", 25 }, { "nonce", 40 }, { "payload", 100 }, { "tag", good.size() - 1 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.region);
        auto bad = good;
        bad[c.offset] ^= 0x20;

        RecordingEngine engine ("NEWDRV8\0");
        EXPECT_FALSE (nre::loadModelFromContainer (engine, bad.data(), bad.size()));
        EXPECT_EQ (engine.loadCalls, 0);
        EXPECT_FALSE (engine.isModelLoaded());
        // Even when the engine is never given a payload, loading from a container still resets it
        // exactly once.
        EXPECT_EQ (engine.resetsAfterLoad, 1);
    }

    RecordingEngine engine ("NEWDRV8\0");
    EXPECT_FALSE (nre::loadModelFromContainer (engine, nullptr, 0));
    EXPECT_EQ (engine.loadCalls, 0);
    EXPECT_EQ (engine.resetsAfterLoad, 1);
}

TEST (ModelContainer, ModelChoiceSelectsTheContainer)
{
    EXPECT_STREQ (container::resourceName (nre::ModelChoice::lite), "new_v8_weights_enc");
    EXPECT_STREQ (container::resourceName (nre::ModelChoice::full), "simple_v7_weights_enc");
    // Values outside the enumeration fall back to the full model's resource.
    EXPECT_STREQ (container::resourceName ((nre::ModelChoice) 2), "simple_v7_weights_enc");
    EXPECT_STREQ (container::resourceName ((nre::ModelChoice) -1), "simple_v7_weights_enc");
}

TEST (ModelContainer, MissingContainerFailsCleanly)
{
    // What a build without an embedded container gets from loadEmbeddedModel.
    RecordingEngine engine ("NEWDRV8\0");
    // Null data with zero size, as from a missing container, fails without calling loadModel, yet
    // still resets the engine once.
    EXPECT_FALSE (nre::loadModelFromContainer (engine, nullptr, 0));
    EXPECT_EQ (engine.loadCalls, 0);
    EXPECT_EQ (engine.resetsAfterLoad, 1);
}

TEST (ModelContainer, EmbeddedContainersCarryTheirModel)
{
    struct Case { nre::ModelChoice model; const char* magic; };

    for (const auto& c : { Case { nre::ModelChoice::lite, "NEWDRV8\0" }, Case { nre::ModelChoice::full, "SIMPLV7\0" } })
    {
        SCOPED_TRACE (container::resourceName (c.model));
        const auto embedded = nre::getEmbeddedModelContainer (c.model);
        ASSERT_GT (embedded.size, 0u) << "this build embeds no container for the model";

        RecordingEngine engine (c.magic);
        // Each embedded container must decode and pass its engine's magic check, then be wiped
        // before the single reset.
        EXPECT_TRUE (nre::loadEmbeddedModel (engine, c.model));
        EXPECT_EQ (engine.resetsAfterLoad, 1);
        EXPECT_TRUE (engine.givenBytesWereZero);
    }
}

} // namespace
