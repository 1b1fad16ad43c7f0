#include "TRSingleInstanceLock.h"
#include "TRPlatformInfo.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

TRSingleInstanceLock::TRSingleInstanceLock (const juce::File& lockFile)
{
    if (lockFile == juce::File() || ! lockFile.getParentDirectory().createDirectory())
        return;

    // Close-on-exec, so that a program started from here (a sound server) does not keep the lock.
    fileDescriptor = ::open (lockFile.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fileDescriptor < 0)
        return;

    // An flock belongs to this open file, so a second open in the same process conflicts too.
    int result;
    do
        result = ::flock (fileDescriptor, LOCK_EX | LOCK_NB);
    while (result != 0 && errno == EINTR);

    if (result != 0)
    {
        heldElsewhere = (errno == EWOULDBLOCK);
        ::close (fileDescriptor);
        fileDescriptor = -1;
    }
}

TRSingleInstanceLock::~TRSingleInstanceLock()
{
    if (fileDescriptor >= 0)
        ::close (fileDescriptor);
}

juce::File TRSingleInstanceLock::getDefaultLockFile()
{
    const auto settingsFile = TRPlatformInfo::getUserSettingsFile();
    return settingsFile == juce::File() ? juce::File() : settingsFile.getSiblingFile ("Tavrisen.lock");
}
