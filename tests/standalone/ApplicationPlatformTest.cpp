/*
 * Tests for three pieces of process-level behaviour, each in a temporary folder from TempSettings:
 * the per-user single-instance lock, the settings store and the quit-signal handler. The lock is
 * checked within one process, against a forked child that is killed without cleanup, while a
 * holder announces that it is quitting, and with paths it cannot use. The settings store is
 * checked to read an all-users file as a fallback while writing only the user's file. The signal
 * handler must pass signals to the message thread in order, and end the process when that thread
 * cannot.
 */
#include "StandaloneTestSupport.h"
#include "TRQuitSignals.h"
#include "TRSettingsStore.h"
#include "TRSingleInstanceLock.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace tavrisen::test;

// All three objects in the inner block must be gone before `afterwards` can take the lock, which
// shows that destruction releases it.
TEST (SingleInstanceLock, SecondLockOnTheSameFileIsRefusedUntilTheFirstIsGone)
{
    TempSettings temp;
    const auto lockFile = temp.folder.getChildFile ("Tavrisen").getChildFile ("Tavrisen.lock");

    {
        const TRSingleInstanceLock first (lockFile);
        EXPECT_FALSE (first.isHeldByAnotherProcess());
        EXPECT_TRUE (lockFile.existsAsFile());

        // Same process, same file, still refused: the lock comes from a second open of the file,
        // so it conflicts with the first object's open.
        const TRSingleInstanceLock second (lockFile);
        EXPECT_TRUE (second.isHeldByAnotherProcess());

        // Another user's or another configuration folder's lock is a different file.
        const TRSingleInstanceLock elsewhere (temp.folder.getChildFile ("other").getChildFile ("Tavrisen.lock"));
        EXPECT_FALSE (elsewhere.isHeldByAnotherProcess());
    }

    // Only `first` held the lock, and its destruction at the end of the block freed it.
    const TRSingleInstanceLock afterwards (lockFile);
    EXPECT_FALSE (afterwards.isHeldByAnotherProcess());
}

// A flock lock is dropped by the kernel when its holder dies, even by SIGKILL, so a leftover lock
// file never blocks a new start.
TEST (SingleInstanceLock, ProcessThatEndsWithoutCleaningUpLeavesNoLock)
{
    TempSettings temp;
    const auto lockFile = temp.folder.getChildFile ("Tavrisen.lock");

    const std::string path = lockFile.getFullPathName().toStdString();

    int ready[2];
    ASSERT_EQ (::pipe (ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE (child, 0);
    if (child == 0)
    {
        // Plain system calls only in a child forked from a threaded process; the lock is
        // taken as the class takes it.
        const int fd = ::open (path.c_str(), O_RDWR | O_CREAT, 0600);
        // 'y' only when both the open and the non-blocking exclusive flock succeed.
        const char byte = (fd >= 0 && ::flock (fd, LOCK_EX | LOCK_NB) == 0) ? 'y' : 'n';
        // The child cannot report through gtest, so the write result is ignored and the byte alone
        // carries the outcome.
        [[maybe_unused]] auto written = ::write (ready[1], &byte, 1);
        ::pause();
        ::_exit (0);
    }

    char byte = 0;
    ASSERT_EQ (::read (ready[0], &byte, 1), 1);
    EXPECT_EQ (byte, 'y');
    EXPECT_TRUE (TRSingleInstanceLock (lockFile).isHeldByAnotherProcess());

    ::kill (child, SIGKILL);
    ::waitpid (child, nullptr, 0);
    ::close (ready[0]);
    ::close (ready[1]);

    EXPECT_FALSE (TRSingleInstanceLock (lockFile).isHeldByAnotherProcess());
}

TEST (SingleInstanceLock, StartWaitsForAHolderThatIsQuittingButNotForOneThatRuns)
{
    TempSettings temp;
    const auto lockFile = temp.folder.getChildFile ("Tavrisen").getChildFile ("Tavrisen.lock");

    auto running = std::make_unique<TRSingleInstanceLock> (lockFile);
    ASSERT_FALSE (running->isHeldByAnotherProcess());
    const auto refusedAt = juce::Time::getMillisecondCounter();
    EXPECT_TRUE (TRSingleInstanceLock (lockFile).isHeldByAnotherProcess());
    // With a holder that has not announced quitting, the refusal comes at once rather than after a
    // wait.
    EXPECT_LT (juce::Time::getMillisecondCounter() - refusedAt, 1000u);

    // The holder announces its quit and ends a little later, as the application's shutdown does.
    TRSingleInstanceLock::announceQuitting();
    std::thread leaving ([&running]
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (300));
        running.reset();
    });

    const auto startedAt = juce::Time::getMillisecondCounter();
    const TRSingleInstanceLock next (lockFile);
    const auto waited = juce::Time::getMillisecondCounter() - startedAt;
    leaving.join();
    EXPECT_FALSE (next.isHeldByAnotherProcess());
    // 250 rather than 300 leaves room for timer granularity; reaching it shows the constructor
    // blocked until the release.
    EXPECT_GE (waited, 250u);

    // The new holder starts without the mark; a quitting holder that outlasts the wait counts as running.
    EXPECT_TRUE (TRSingleInstanceLock (lockFile, 100).isHeldByAnotherProcess());
    // The second argument limits the wait to 100 ms; `next` is never released inside it, so the
    // result is a refusal even after the announcement.
    TRSingleInstanceLock::announceQuitting();
    EXPECT_TRUE (TRSingleInstanceLock (lockFile, 100).isHeldByAnotherProcess());
}

// A lock that cannot create its file reports no other holder, so start-up goes on.
TEST (SingleInstanceLock, UnusableFolderLetsTheProgramRun)
{
    const TRSingleInstanceLock noFile { juce::File() };
    EXPECT_FALSE (noFile.isHeldByAnotherProcess());

    // No folder can be created under /proc, so the lock file can never be opened here.
    const TRSingleInstanceLock unwritable (juce::File ("/proc/tavrisen-no-such-folder/Tavrisen.lock"));
    EXPECT_FALSE (unwritable.isHeldByAnotherProcess());
}

TEST (SettingsStore, AllUsersFileIsReadAsFallbackAndNeverWritten)
{
    TempSettings temp;
    const auto userFile = temp.getFile();
    const auto allUsersFile = temp.folder.getChildFile ("etc").getChildFile ("Tavrisen").getChildFile ("Tavrisen.settings");
    {
        // Written with the store's own options so that the store can read the file.
        juce::PropertiesFile common (allUsersFile, TRSettingsStore::getOptions());
        common.setValue ("audioSetup", "<DEVICESETUP deviceType=\"Fake\"/>");
        common.setValue ("mainWindowState", "10 20 560 400");
        ASSERT_TRUE (common.save());
    }
    // Kept so the all-users file can be compared byte for byte after the store has saved and
    // closed.
    const auto commonText = allUsersFile.loadFileAsString();

    {
        TRSettingsStore store (userFile, allUsersFile);
        auto* settings = store.getUserSettings();
        ASSERT_NE (settings, nullptr);
        EXPECT_EQ (settings->getFile(), userFile);

        // The user file does not exist yet, so this value can only come from the all-users
        // fallback.
        const auto audioSetup = settings->getXmlValue ("audioSetup");
        ASSERT_NE (audioSetup, nullptr);
        EXPECT_EQ (audioSetup->getStringAttribute ("deviceType"), "Fake");

        settings->setValue ("mainWindowState", "30 40 560 500");
        EXPECT_TRUE (store.saveIfNeeded());
        // A second save with nothing changed still reports success.
        EXPECT_TRUE (store.saveIfNeeded());
    }

    EXPECT_EQ (allUsersFile.loadFileAsString(), commonText);
    juce::PropertiesFile user (userFile, TRSettingsStore::getOptions());
    EXPECT_EQ (user.getValue ("mainWindowState"), "30 40 560 500");
    // Only the changed key reaches the user file; fallback values are not copied into it.
    EXPECT_FALSE (user.containsKey ("audioSetup"));
}

TEST (SettingsStore, OptionsAndPlaces)
{
    const auto options = TRSettingsStore::getOptions();
    EXPECT_EQ (options.applicationName, "Tavrisen");
    EXPECT_EQ (options.filenameSuffix, ".settings");
    EXPECT_EQ (options.storageFormat, juce::PropertiesFile::storeAsXML);
    // Changes are saved by themselves three seconds after the last one.
    EXPECT_EQ (options.millisecondsBeforeSaving, 3000);
    EXPECT_FALSE (options.commonToAllUsers);
    EXPECT_EQ (TRSettingsStore::getAllUsersFile().getFullPathName(), "/etc/xdg/Tavrisen/Tavrisen.settings");

    // With no files, no settings object is made, and saveIfNeeded still returns true.
    TRSettingsStore noPlace { juce::File(), juce::File() };
    EXPECT_EQ (noPlace.getUserSettings(), nullptr);
    EXPECT_TRUE (noPlace.saveIfNeeded());
}

TEST (QuitSignals, EachSignalReachesTheMessageThreadInOrder)
{
    std::vector<int> received;
    {
        TRQuitSignals signals ([&] (int signalNumber) { received.push_back (signalNumber); });

        ::raise (SIGTERM);
        ::raise (SIGINT);
        EXPECT_TRUE (received.empty());   // never inside the signal handler

        // Pumps the message loop for at most 2000 ms until both signals have arrived.
        EXPECT_TRUE (pumpMessagesUntil ([&] { return received.size() == 2; }, 2000));
        EXPECT_EQ (received, (std::vector<int> { SIGTERM, SIGINT }));
    }

    struct sigaction current {};
    ::sigaction (SIGTERM, nullptr, &current);
    // Destroying TRQuitSignals puts the default handler back for SIGTERM.
    EXPECT_EQ (current.sa_handler, SIG_DFL);
}

/** A signal the message thread does not take up (it is busy here, as one that waits for a
    hung audio server is) ends the process after the limit only while the program says that it
    waits for good; and a second Ctrl+C ends it at once. Each case runs in a process of its own. */
TEST (QuitSignals, TheProcessEndsWhereTheMessageThreadCannotCarryOutTheQuit)
{
    // The threadsafe style runs each death test in a fresh run of the test binary, which is needed
    // because this process already has threads.
    GTEST_FLAG_SET (death_test_style, "threadsafe");

    struct Case
    {
        const char* what;
        bool waitsForever;
        std::vector<int> signals;
        // How long the body sleeps without pumping messages, so the callback never runs.
        int busyMs;
        int exitCode;   // 3: the process ran on to its own end
        // A regular expression matched against the child's stderr; an empty one matches any
        // output.
        const char* output;
    };

    // First case: waiting for good and busy past the limit, so the handler ends the process with
    // code 0 and its message. Second: busy past the limit without that wait, so it reaches
    // _Exit(3). Third: a second SIGINT ends it at once with code 0.
    const Case cases[] {
        { "unanswered while waiting for good", true, { SIGTERM }, TRQuitSignals::unansweredLimitMs + 3000, 0, "quitting without the final saves" },
        { "unanswered while merely busy", false, { SIGTERM }, TRQuitSignals::unansweredLimitMs + 1000, 3, "" },
        { "a second Ctrl+C", false, { SIGINT, SIGINT }, 0, 0, "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_EXIT ({
            TRQuitSignals signals ([] (int) {}, [&c] { return c.waitsForever; });
            for (const int signalNumber : c.signals)
                ::raise (signalNumber);
            std::this_thread::sleep_for (std::chrono::milliseconds (c.busyMs));
            std::_Exit (3);
        }, ::testing::ExitedWithCode (c.exitCode), c.output);
    }
}
