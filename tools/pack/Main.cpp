// tavrisen-pack: wraps a plain model payload in a model container, or checks and
// unpacks one. Exit status 0 on success, 1 on a refused input, 2 on bad arguments.

#include "ContainerWriter.h"

#include <TRModelContainer.h>

#include <juce_core/juce_core.h>

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace
{
    // Exit statuses for refusals and usage errors; main returns 0 directly on success.
    constexpr int exitRefused = 1;
    constexpr int exitUsage = 2;

    // Prints both accepted command forms and returns exitUsage, so any argument pattern main does
    // not recognise ends here.
    int usage()
    {
        std::fprintf (stderr, "usage: tavrisen-pack PAYLOAD OUT | tavrisen-pack --decode IN OUT\n");
        return exitUsage;
    }

    // Every failure after argument parsing ends here: one line on stderr, prefixed with the tool
    // name, then exitRefused.
    int refuse (const std::string& reason)
    {
        std::fprintf (stderr, "tavrisen-pack: %s\n", reason.c_str());
        return exitRefused;
    }

    // Opens at the end so tellg yields the file size, then seeks back and reads everything in one
    // call. An empty file gives an empty vector and true. A file that cannot be opened, or a
    // failed tellg, gives false.
    bool readFile (const char* path, std::vector<uint8_t>& data)
    {
        std::ifstream in (path, std::ios::binary | std::ios::ate);
        if (! in)
            return false;

        const auto size = (std::streamoff) in.tellg();
        if (size < 0)
            return false;

        data.resize ((size_t) size);
        in.seekg (0);
        return (bool) in.read (reinterpret_cast<char*> (data.data()), size);
    }

    /** Leaves no partial file behind when writing fails. */
    bool writeFile (const char* path, const void* data, size_t size)
    {
        bool ok = false;
        {
            // The inner scope closes the stream before the remove below, so the file is no longer
            // open when it is deleted.
            std::ofstream out (path, std::ios::binary | std::ios::trunc);
            // ok is true only if the file opened and both the write and the flush left the stream
            // good.
            ok = out && out.write (static_cast<const char*> (data), (std::streamsize) size) && out.flush();
        }

        if (! ok)
            std::remove (path);

        return ok;
    }

    // Loops because getrandom may return fewer bytes than asked. EINTR retries the call. Any other
    // error fetches only the bytes still missing from /dev/urandom.
    bool fillRandom (uint8_t* dest, size_t size)
    {
        while (size > 0)
        {
            const auto got = getrandom (dest, size, 0);

            if (got < 0)
            {
                if (errno == EINTR)
                    continue;

                std::ifstream urandom ("/dev/urandom", std::ios::binary);
                return (bool) urandom.read (reinterpret_cast<char*> (dest), (std::streamsize) size);
            }

            dest += got;
            size -= (size_t) got;
        }

        return true;
    }

    bool isModelPayload (const std::vector<uint8_t>& payload)
    {
        namespace container = nre::container;

        // Needs at least eight bytes but compares only the first seven with each signature. A
        // 7-byte file fails the size test before any comparison.
        return payload.size() >= 8
            && (std::memcmp (payload.data(), container::fullSignature, 7) == 0
                || std::memcmp (payload.data(), container::liteSignature, 7) == 0);
    }

    int pack (const char* payloadPath, const char* outPath)
    {
        std::vector<uint8_t> payload;
        if (! readFile (payloadPath, payload))
            return refuse (std::string ("cannot read ") + payloadPath);

        // The reader would refuse these containers, so none is written.
        if (payload.size() > nre::container::maxPayloadSize)
            return refuse ("payload larger than 64 MiB");

        if (! isModelPayload (payload))
            return refuse ("payload does not begin with SIMPLV7 or NEWDRV8");

        uint8_t salt[nre::container::saltSize];
        uint8_t nonce[nre::container::nonceSize];

        // A fresh salt and nonce are drawn on every run. If either draw fails, no container is
        // written.
        if (! fillRandom (salt, sizeof (salt)) || ! fillRandom (nonce, sizeof (nonce)))
            return refuse ("no random numbers from the OS");

        // Uses the overload without a secret, so the built-in master secret keys the container.
        const auto containerBytes = tavrisen::encodeModelContainer (payload, salt, nonce);

        if (! writeFile (outPath, containerBytes.data(), containerBytes.size()))
            return refuse (std::string ("cannot write ") + outPath);

        return 0;
    }

    int decode (const char* inPath, const char* outPath)
    {
        std::vector<uint8_t> containerBytes;
        if (! readFile (inPath, containerBytes))
            return refuse (std::string ("cannot read ") + inPath);

        juce::MemoryBlock payload;
        const auto status = nre::container::decode (containerBytes.data(), containerBytes.size(), payload);

        // Any status other than ok refuses with the library's own description, and no output file
        // is created.
        if (status != nre::container::Status::ok)
            return refuse (nre::container::describe (status));

        const bool written = writeFile (outPath, payload.getData(), payload.getSize());
        // The decoded plaintext is wiped before the write result is checked, so it is cleared on
        // both the success and the refusal path.
        nre::secureWipe (payload.getData(), payload.getSize());

        if (! written)
            return refuse (std::string ("cannot write ") + outPath);

        return 0;
    }
}

int main (int argc, char* argv[])
{
    // "--decode" is honoured only with exactly two more arguments. For example, "tavrisen-pack
    // --decode in.bin" has argc 3 and starts with '-', so it falls through to usage.
    if (argc == 4 && std::strcmp (argv[1], "--decode") == 0)
        return decode (argv[2], argv[3]);

    // Pack mode takes exactly two arguments and rejects a first argument beginning with '-', so a
    // mistyped option is never read as a payload path.
    if (argc == 3 && std::strncmp (argv[1], "-", 1) != 0)
        return pack (argv[1], argv[2]);

    return usage();
}
