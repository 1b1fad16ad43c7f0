#include "TRSingleInstanceLock.h"
#include "TRPlatformInfo.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

namespace
{
    constexpr char quittingMark[] = "quitting\n";
    constexpr auto quittingPollInterval = std::chrono::milliseconds (10);

    // The descriptor of the lock this process holds, for announceQuitting.
    std::atomic<int> heldDescriptor { -1 };

    int tryLock (int fileDescriptor)
    {
        int result;
        do
            result = ::flock (fileDescriptor, LOCK_EX | LOCK_NB);
        while (result != 0 && errno == EINTR);
        return result;
    }

    bool isHolderQuitting (int fileDescriptor)
    {
        char text[sizeof (quittingMark)] = {};
        const auto length = ::pread (fileDescriptor, text, sizeof (quittingMark) - 1, 0);
        return length == (ssize_t) std::strlen (quittingMark) && std::strcmp (text, quittingMark) == 0;
    }
}

TRSingleInstanceLock::TRSingleInstanceLock (const juce::File& lockFile, int quittingWaitMs)
{
    if (lockFile == juce::File() || ! lockFile.getParentDirectory().createDirectory())
        return;

    // Close-on-exec, so that a program started from here (a sound server) does not keep the lock.
    fileDescriptor = ::open (lockFile.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fileDescriptor < 0)
        return;

    // An flock belongs to this open file, so a second open in the same process conflicts too.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (quittingWaitMs);
    while (tryLock (fileDescriptor) != 0)
    {
        const bool held = errno == EWOULDBLOCK;
        if (! held || ! isHolderQuitting (fileDescriptor) || std::chrono::steady_clock::now() >= deadline)
        {
            heldElsewhere = held;
            ::close (fileDescriptor);
            fileDescriptor = -1;
            return;
        }

        std::this_thread::sleep_for (quittingPollInterval);
    }

    // The mark of a process that has ended stays in the file until the next holder clears it.
    [[maybe_unused]] const auto truncated = ::ftruncate (fileDescriptor, 0);
    heldDescriptor.store (fileDescriptor);
}

TRSingleInstanceLock::~TRSingleInstanceLock()
{
    if (fileDescriptor < 0)
        return;

    int expected = fileDescriptor;
    heldDescriptor.compare_exchange_strong (expected, -1);
    ::close (fileDescriptor);
}

void TRSingleInstanceLock::announceQuitting()
{
    if (const int fd = heldDescriptor.load(); fd >= 0)
        [[maybe_unused]] const auto written = ::pwrite (fd, quittingMark, std::strlen (quittingMark), 0);
}

juce::File TRSingleInstanceLock::getDefaultLockFile()
{
    const auto settingsFile = TRPlatformInfo::getUserSettingsFile();
    return settingsFile == juce::File() ? juce::File() : settingsFile.getSiblingFile ("Tavrisen.lock");
}
