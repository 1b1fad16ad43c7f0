#pragma once

#include <juce_core/juce_core.h>

/** One running application per user: an exclusive lock on a file in the user's own
    configuration folder. The operating system drops the lock when the process ends,
    however it ends, so a crash never leaves a stale lock behind.
*/
class TRSingleInstanceLock
{
public:
    /** Tries to take the lock on the file, creating it and its folder when needed. */
    explicit TRSingleInstanceLock (const juce::File& lockFile);
    ~TRSingleInstanceLock();

    /** True only when another process holds the lock. A lock that cannot be taken for
        any other reason (no folder, a read-only file system) lets the program run. */
    bool isHeldByAnotherProcess() const  { return heldElsewhere; }

    /** "Tavrisen.lock" beside the per-user settings file; none when there is no configuration folder. */
    static juce::File getDefaultLockFile();

private:
    int fileDescriptor = -1;
    bool heldElsewhere = false;

    JUCE_DECLARE_NON_COPYABLE (TRSingleInstanceLock)
};
