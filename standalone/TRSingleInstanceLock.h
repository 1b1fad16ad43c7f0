#pragma once

#include <juce_core/juce_core.h>

/** One running application per user: an exclusive lock on a file in the user's own
    configuration folder. The operating system drops the lock when the process ends,
    however it ends, so a crash never leaves a stale lock behind.

    A process on its way out announces it in the lock file, and a start that finds the lock
    held by such a process waits for it to end instead of giving up: a start right after
    "Quit" runs once the quitting one has made its last save.
*/
class TRSingleInstanceLock
{
public:
    static constexpr int defaultQuittingWaitMs = 5000;

    /** Tries to take the lock on the file, creating it and its folder when needed; waits up
        to the given time while the holder has announced that it is quitting. */
    explicit TRSingleInstanceLock (const juce::File& lockFile, int quittingWaitMs = defaultQuittingWaitMs);
    ~TRSingleInstanceLock();

    /** True only when another process holds the lock. A lock that cannot be taken for
        any other reason (no folder, a read-only file system) lets the program run. */
    bool isHeldByAnotherProcess() const  { return heldElsewhere; }

    /** Marks the lock this process holds as held by a process that is quitting; nothing
        when it holds none. */
    static void announceQuitting();

    /** "Tavrisen.lock" beside the per-user settings file; none when there is no configuration folder. */
    static juce::File getDefaultLockFile();

private:
    int fileDescriptor = -1;
    bool heldElsewhere = false;

    JUCE_DECLARE_NON_COPYABLE (TRSingleInstanceLock)
};
