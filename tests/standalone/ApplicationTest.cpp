/*
 * Runs the built application as a child process with a temporary configuration folder and judges
 * it by its diagnostic log and exit code. waitForLog polls that log for marker lines such as "]
 * Settings load", which the tests treat as the point where the program has started. The cases
 * cover the command-line flag parser, a quit by SIGINT or SIGTERM and its saves, a second launch
 * refused by the per-user lock, and a launch made while the previous process is still quitting.
 */
#include "ApplicationProcess.h"
#include "StandaloneTestSupport.h"
#include "TRStandaloneApp.h"

using namespace tavrisen::test;

namespace
{
    // Built from a path the build supplies, so the tests run the binary built alongside them.
    const juce::File applicationBinary { TAVRISEN_APP_PATH };

    juce::File logFileIn (const juce::File& configFolder)
    {
        // The log lives in the Tavrisen subfolder of the given configuration folder.
        return configFolder.getChildFile ("Tavrisen").getChildFile ("Tavrisen.settings.diagnostic.txt");
    }

    /** Waits until the log holds the text the given number of times. */
    bool waitForLog (const juce::File& configFolder, const juce::String& text, int milliseconds, int count = 1,
                     int pollMilliseconds = 20)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;
        const auto countIn = [&text] (const juce::String& log)
        {
            int found = 0;
            // Each search restarts one past the last match, so overlapping matches count: "aa" is
            // found twice in "aaa".
            for (int at = log.indexOf (text); at >= 0; at = log.indexOf (at + 1, text))
                ++found;
            return found;
        };

        // The whole file is read again on each poll; giving up after the deadline returns false
        // instead of failing.
        while (countIn (logFileIn (configFolder).loadFileAsString()) < count)
        {
            if (juce::Time::getMillisecondCounter() >= end)
                return false;
            juce::Thread::sleep (pollMilliseconds);
        }
        return true;
    }
}

TEST (Application, DiagnosticFlagIsOneWholeCaseSensitiveUnquotedToken)
{
    // Tokens are split on spaces, tabs, CR and LF, and a double-quoted stretch is one token. So
    // the flag counts only as a whole unquoted token with this exact case, as in "\"a b\"
    // --diagnostic".
    const struct { const char* commandLine; bool expected; } cases[] {
        { "--diagnostic", true },
        { "", false },
        { "  --other\t--diagnostic\n", true },
        { "a\r\n--diagnostic  b", true },
        { "--Diagnostic", false },
        { "--DIAGNOSTIC", false },
        { "--diagnostics", false },
        { "--diagnostic=1", false },
        { "-diagnostic", false },
        { "x--diagnostic", false },
        { "\"--diagnostic\"", false },
        { "\"a b\" --diagnostic", true },
        { "\"a --diagnostic b\"", false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (hasDiagnosticFlag (c.commandLine), c.expected) << "[" << c.commandLine << "]";
}

TEST (Application, NameVersionAndOneInstancePerUserByItsOwnLock)
{
    TRStandaloneApp app;
    EXPECT_EQ (app.getApplicationName(), "Tavrisen");
    // The version is fixed here, so a version change must be made in this test as well.
    EXPECT_EQ (app.getApplicationVersion(), "1.0.6");
    // The framework's lock would be one for the whole machine; main takes the per-user one.
    EXPECT_TRUE (app.moreThanOneInstanceAllowed());
}

TEST (Application, WithoutDisplayRunsTheHostUntilAQuitSignalAndSavesOnTheWayOut)
{
    for (const int signalNumber : { SIGINT, SIGTERM })
    {
        SCOPED_TRACE (signalNumber == SIGINT ? "SIGINT" : "SIGTERM");
        TempSettings temp;

        ApplicationProcess app (applicationBinary, temp.folder, false);
        // Up to 20 s for start-up; on failure the child's output is printed to show why.
        ASSERT_TRUE (waitForLog (temp.folder, "] Settings load", 20000)) << app.getOutput();
        EXPECT_TRUE (app.isRunning());

        const auto startLog = temp.readLog();
        // At start-up the only save is the one for the default instance.
        EXPECT_EQ (getSaveReasons (startLog), juce::StringArray ({ "added Tavrisen instance" }));
        EXPECT_TRUE (startLog.contains ("Saved instance graph restored: no\n"));
        EXPECT_TRUE (startLog.contains ("Current Tavrisen instance count: 1\n"));

        // Both signals must take the same path: exit code 0 after the two shutdown saves, in the
        // order listed.
        app.sendSignal (signalNumber);
        ASSERT_TRUE (app.waitForExit (20000));
        EXPECT_EQ (app.getExitCode(), 0) << app.getOutput();

        EXPECT_EQ (getSaveReasons (temp.readLog()),
                   juce::StringArray ({ "added Tavrisen instance", "standalone host shutdown", "application shutdown" }));

        // The one default instance is a "Full" one on input 0 and output 0.
        const auto settings = temp.open();
        const auto graph = settings->getXmlValue ("instanceGraph");
        ASSERT_NE (graph, nullptr);
        // A FILTER of type tavRisen in the saved graph; the -1 defaults make a missing attribute
        // fail the check.
        const auto* filter = graph->getChildByAttribute ("type", "tavRisen");
        ASSERT_NE (filter, nullptr);
        EXPECT_EQ (filter->getIntAttribute ("model", -1), 0);
        EXPECT_EQ (filter->getIntAttribute ("input", -1), 0);
        EXPECT_EQ (filter->getIntAttribute ("output", -1), 0);
    }
}

TEST (Application, SecondLaunchBySameUserEndsAtOnceAnotherConfigurationFolderDoesNot)
{
    TempSettings temp, otherUser;

    ApplicationProcess first (applicationBinary, temp.folder, false);
    ASSERT_TRUE (waitForLog (temp.folder, "] Settings load", 20000)) << first.getOutput();
    const auto logBefore = temp.readLog();

    // Same folder, so same lock: the second launch must end within 5 s with code 0 and print
    // "already running".
    ApplicationProcess second (applicationBinary, temp.folder, false, { "--diagnostic" });
    ASSERT_TRUE (second.waitForExit (5000));
    EXPECT_EQ (second.getExitCode(), 0);
    EXPECT_TRUE (second.getOutput().contains ("already running"));

    // A different configuration folder means a different lock file, so this one runs alongside the
    // first.
    ApplicationProcess other (applicationBinary, otherUser.folder, false);
    EXPECT_TRUE (waitForLog (otherUser.folder, "] Settings load", 20000)) << other.getOutput();
    EXPECT_TRUE (other.isRunning());

    // The running one shows no reaction: nothing new in its log, still running.
    juce::Thread::sleep (300);
    // Comparing the whole log shows that the refused launch did not touch the first one.
    EXPECT_EQ (temp.readLog(), logBefore);
    EXPECT_TRUE (first.isRunning());

    for (auto* app : { &first, &other })
    {
        app->sendSignal (SIGINT);
        EXPECT_TRUE (app->waitForExit (20000));
        EXPECT_EQ (app->getExitCode(), 0);
    }
}

TEST (Application, StartRightAfterAQuitWaitsForTheQuittingOneAndRuns)
{
    TempSettings temp;

    ApplicationProcess first (applicationBinary, temp.folder, false);
    ASSERT_TRUE (waitForLog (temp.folder, "] Settings load", 20000)) << first.getOutput();

    // Started again while the first one is still on its way out, as right after "Quit": the
    // first is held there (stopped) until the second has had time to give up.
    first.sendSignal (SIGINT);
    // Polling every 1 ms catches the first process just after its shutdown save, while it still
    // holds the lock.
    ASSERT_TRUE (waitForLog (temp.folder, "Save reason: standalone host shutdown", 20000, 1, 1));
    // Frozen there, the first process keeps the lock, so the second start has to wait rather than
    // succeed at once.
    first.sendSignal (SIGSTOP);
    ApplicationProcess second (applicationBinary, temp.folder, false);
    // One second of waiting before the first process is allowed to finish.
    juce::Thread::sleep (1000);
    first.sendSignal (SIGCONT);

    EXPECT_TRUE (first.waitForExit (20000));
    EXPECT_EQ (first.getExitCode(), 0);
    // Two start-up markers: the first process's and, once the lock came free, the second's.
    EXPECT_TRUE (waitForLog (temp.folder, "] Settings load", 20000, 2)) << second.getOutput();
    EXPECT_TRUE (second.isRunning()) << second.getOutput();

    // It read what the first one saved last: the one instance, restored.
    EXPECT_TRUE (temp.readLog().fromLastOccurrenceOf ("] Settings load", false, false)
                     .contains ("Saved instance graph restored: yes\n"));

    second.sendSignal (SIGINT);
    EXPECT_TRUE (second.waitForExit (20000));
    EXPECT_EQ (second.getExitCode(), 0);
}
