// Random bytes must never crash the container reader, and a refused container
// must leave the plain block empty. Random bytes almost never pass the tag, so
// each input is also packed as a payload and must come back unchanged, and
// with one byte changed must be refused.

#include "TRModelContainer.h"
#include "ContainerWriter.h"

#include <juce_core/juce_core.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{
    void check (bool condition)
    {
        if (! condition)
            std::abort();
    }
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    juce::MemoryBlock plain ("stale", 5);
    const bool decoded = nre::decodeModelContainer (data, size, plain);
    check (decoded ? plain.getSize() + nre::container::overhead == size : plain.getSize() == 0);

    if (size < 2 || size > 4096)
        return 0;

    // The first byte picks the payload signature and the byte to change.
    const bool lite = (data[0] & 1) != 0;
    std::vector<uint8_t> payload (lite ? "NEWDRV8" : "SIMPLV7", (lite ? "NEWDRV8" : "SIMPLV7") + 8);
    payload.insert (payload.end(), data + 1, data + size);

    uint8_t salt[16], nonce[12];
    for (int i = 0; i < 16; ++i) salt[i] = data[(size_t) i % size];
    for (int i = 0; i < 12; ++i) nonce[i] = data[(size_t) (i + 5) % size];

    auto container = tavrisen::encodeModelContainer (payload, salt, nonce);

    check (nre::decodeModelContainer (container.data(), container.size(), plain));
    check (plain.getSize() == payload.size() && std::memcmp (plain.getData(), payload.data(), payload.size()) == 0);

    container[(size_t) data[size - 1] * 7 % container.size()] ^= (uint8_t) (data[0] | 1);
    check (! nre::decodeModelContainer (container.data(), container.size(), plain));
    check (plain.getSize() == 0);
    return 0;
}
