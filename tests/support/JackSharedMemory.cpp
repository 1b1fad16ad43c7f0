/*
 * Manages the files JACK leaves in /dev/shm for the tests. It reads and writes the servers'
 * registry through a memory mapping, checks that the layout is the one it knows, and visits each
 * held place with its pid. A gtest environment, registered when the program loads, records on the
 * first noteJackUse whether the registry and the metadata database already existed. At the
 * program's end it removes only those that did not, and only when no registered server is alive.
 * Two more calls free the places of dead servers and remove the semaphores and sockets named after
 * a given server.
 */
#include "JackSharedMemory.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <initializer_list>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace tavrisen::test
{
namespace
{
    constexpr const char* shmFolder = "/dev/shm";
    constexpr const char* registryPath = "/dev/shm/jack-shm-registry";

    std::string getDatabasePath()
    {
        return std::string (shmFolder) + "/jack_db-" + std::to_string (getuid());
    }

    /** Calls visit (place, placeSize, pid) for each held place of the registry. The layout is
        jack2's (1.9): false when the registry is missing or not of that layout. */
    template <typename Visitor>
    bool visitServerPlaces (Visitor&& visit)
    {
        constexpr uint32_t magic = 0x4a41434b;   // "JACK"
        constexpr size_t headerSize = 24, placeSize = 264, numPlaces = 8;

        const int file = open (registryPath, O_RDWR);
        if (file < 0)
            return false;

        bool understood = false;
        const off_t fileSize = lseek (file, 0, SEEK_END);
        // The file must at least hold the header and the eight places, which is 24 + 8 × 264 =
        // 2136 bytes, before any field is read.
        if (fileSize >= (off_t) (headerSize + placeSize * numPlaces))
        {
            if (auto* base = mmap (nullptr, (size_t) fileSize, PROT_READ | PROT_WRITE, MAP_SHARED, file, 0); base != MAP_FAILED)
            {
                auto* bytes = static_cast<unsigned char*> (base);
                uint32_t fileMagic = 0, size = 0, headerLength = 0;
                std::memcpy (&fileMagic, bytes, 4);
                std::memcpy (&size, bytes + 12, 4);
                std::memcpy (&headerLength, bytes + 16, 4);

                // Besides the magic, the size field at offset 12 must equal the file size and the
                // header-length field at offset 16 must equal 2136; otherwise no place is visited.
                understood = fileMagic == magic && size == (uint32_t) fileSize && headerLength == headerSize + placeSize * numPlaces;
                for (size_t i = 0; understood && i < numPlaces; ++i)
                {
                    auto* place = bytes + headerSize + i * placeSize;
                    int32_t pid = 0;
                    // A place's first four bytes hold the server's pid, and a place with a pid of
                    // zero or less is treated as free.
                    std::memcpy (&pid, place, 4);
                    if (pid > 0)
                        visit (place, placeSize, pid);
                }
                munmap (base, (size_t) fileSize);
            }
        }
        close (file);
        return understood;
    }

    /** Removes every entry of the shared-memory folder whose name begins with one of the prefixes. */
    void removeEntriesNamed (std::initializer_list<std::string> prefixes)
    {
        std::error_code ignored;
        // Collects the names first and removes them after the scan, so the folder does not change
        // under the directory iterator.
        std::vector<std::filesystem::path> named;
        for (const auto& entry : std::filesystem::directory_iterator (shmFolder, ignored))
            for (const auto& prefix : prefixes)
                if (entry.path().filename().string().rfind (prefix, 0) == 0)
                    named.push_back (entry.path());

        for (const auto& path : named)
            std::filesystem::remove (path, ignored);
    }

    bool isGone (int32_t pid)
    {
        // Signal 0 only probes: a process counts as gone only when the call fails with ESRCH, and
        // not, for example, when permission is denied.
        return kill (pid, 0) != 0 && errno == ESRCH;
    }

    bool anyServerRuns()
    {
        if (access (registryPath, F_OK) != 0)
            return false;

        bool running = false;
        const bool understood = visitServerPlaces ([&] (unsigned char*, size_t, int32_t pid) { running = running || ! isGone (pid); });
        // A registry that cannot be read counts as in use, so the cleanup leaves alone what it
        // cannot check.
        return running || ! understood;
    }

    class JackFilesCleanup : public ::testing::Environment
    {
    public:
        void note()
        {
            // Only the first call records, so files made by this process's own earlier use are
            // still counted as made here.
            if (noted)
                return;

            noted = true;
            registryMadeHere = access (registryPath, F_OK) != 0;
            databaseMadeHere = access (getDatabasePath().c_str(), F_OK) != 0;
        }

        void TearDown() override
        {
            // Nothing is removed if JACK was never used or a live server is still registered.
            if (! noted || anyServerRuns())
                return;

            std::error_code ignored;
            if (databaseMadeHere)
                std::filesystem::remove_all (getDatabasePath(), ignored);

            if (registryMadeHere)
            {
                // With the registry go the segments of its servers: a server that ends cleanly
                // removes those of servers that were killed, and none is left to do it.
                removeEntriesNamed ({ "jack-" + std::to_string (getuid()) + "-" });
                unlink (registryPath);
            }
        }

    private:
        bool noted = false, registryMadeHere = false, databaseMadeHere = false;
    };

    JackFilesCleanup& getCleanup()
    {
        // gtest owns it.
        static auto* cleanup = static_cast<JackFilesCleanup*> (::testing::AddGlobalTestEnvironment (new JackFilesCleanup));
        return *cleanup;
    }

    // Registers the environment during static initialisation, before the tests run, so its
    // TearDown runs at the end even when noteJackUse is first called later.
    [[maybe_unused]] const bool cleanupRegistered = (getCleanup(), true);
}

void noteJackUse()
{
    getCleanup().note();
}

void releaseDeadServerPlaces()
{
    visitServerPlaces ([] (unsigned char* place, size_t size, int32_t pid)
    {
        // Clears the whole place to zeros, which frees it the same way a server that ends cleanly
        // frees its own.
        if (isGone (pid))
            std::memset (place, 0, size);
    });
}

void removeServerLeftovers (const std::string& serverName)
{
    const auto uid = std::to_string (getuid());
    // Covers both name patterns: the semaphores ("jack_sem.<uid>_<server>_") and the sockets
    // ("jack_<server>_<uid>_").
    removeEntriesNamed ({ "jack_sem." + uid + "_" + serverName + "_", "jack_" + serverName + "_" + uid + "_" });
}
}
