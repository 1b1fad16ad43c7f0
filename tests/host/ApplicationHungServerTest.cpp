#include "ApplicationProcess.h"
#include "JackHostFixture.h"

using namespace tavrisen::test;

/** The real application, without a display, running an instance on the JACK device "system"
    of a server that then hangs (held with SIGSTOP), as a server stopped in a debugger or
    starved by the machine does. */
class ApplicationOnAHungServer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (server.isReady()) << server.getLog();
        ASSERT_TRUE (watcher.isActive());

        temp.write ({ { "audioSetup", "<DEVICESETUP deviceType=\"JACK\" audioOutputDeviceName=\"system\" "
                                      "audioInputDeviceName=\"system\" audioDeviceRate=\"48000.0\"/>" },
                      { "instanceGraph", "<FILTERGRAPH version=\"3\"><FILTER uid=\"1\" type=\"audioInput\"/>"
                                         "<FILTER uid=\"2\" type=\"audioOutput\"/>" + instance (3, 1, 1, 2, true)
                                         + "</FILTERGRAPH>" } });

        app = std::make_unique<ApplicationProcess> (juce::File (TAVRISEN_APP_PATH), temp.folder, false);
        ASSERT_TRUE (pumpMessagesUntil ([&] { return hasProgramPorts() && temp.readLog().contains ("] Settings load"); }, 30000))
            << app->getOutput() << temp.readLog();
        pumpMessages (300);
    }

    void TearDown() override
    {
        app.reset();
        // A server let go after a hold takes its time over its clients; the test's own
        // watcher leaves a stopped one at once.
        server.stop();
    }

    /** A server let go after a hold takes its time over the clients it lost meanwhile: the
        next run of the program gets a new one. */
    void startAgainOnAFreshServer()
    {
        ASSERT_TRUE (server.restart()) << server.getLog();
        ASSERT_TRUE (watcher.reopen());
        SetUp();
    }

    bool hasProgramPorts() const
    {
        juce::Thread::sleep (20);
        return jack_port_by_name (watcher.getClient(), "Tavrisen:in_2") != nullptr
            && jack_port_by_name (watcher.getClient(), "Tavrisen:out_4") != nullptr;
    }

    /** Milliseconds from now until the process ends, or -1 when it still runs after the limit. */
    int millisecondsToExit (int limit)
    {
        const auto start = juce::Time::getMillisecondCounter();
        if (! app->waitForExit (limit))
            return -1;
        return (int) (juce::Time::getMillisecondCounter() - start);
    }

    void expectSavedOnTheWayOut() const
    {
        const auto reasons = getSaveReasons (temp.readLog());
        EXPECT_TRUE (reasons.contains ("standalone host shutdown")) << temp.readLog();
        EXPECT_EQ (reasons[reasons.size() - 1], "application shutdown") << temp.readLog();

        const auto settings = temp.open();
        const auto setup = settings->getXmlValue ("audioSetup");
        ASSERT_NE (setup, nullptr);
        EXPECT_EQ (setup->getStringAttribute ("audioOutputDeviceName"), "system");
        EXPECT_TRUE (settings->getValue ("instanceGraph").contains ("input=\"1\" output=\"2\" stereoOutput=\"1\""));
    }

    JackTestServer server;
    SignalCounter watcher;   // a client of the test's own, to see the program's ports
    TempSettings temp;
    std::unique_ptr<ApplicationProcess> app;
};

/** Ctrl+C, or SIGTERM (without a window it asks nothing), ends the program within about three
    seconds with exit status 0 and the set-up saved, however long the server stays hung. */
TEST_F (ApplicationOnAHungServer, AQuitEndsWithinSecondsAndSaves)
{
    for (const int signalNumber : { SIGINT, SIGTERM })
    {
        SCOPED_TRACE (signalNumber == SIGINT ? "SIGINT" : "SIGTERM");
        if (app == nullptr)
            ASSERT_NO_FATAL_FAILURE (startAgainOnAFreshServer());

        server.pause();
        app->sendSignal (signalNumber);
        const int elapsed = millisecondsToExit (10000);
        EXPECT_GE (elapsed, 0) << "still running 10 s after the signal; " << app->getOutput();
        EXPECT_LE (elapsed, 3500);
        EXPECT_EQ (app->getExitCode(), 0) << app->getOutput();
        expectSavedOnTheWayOut();
        app.reset();
    }
}

/** A second Ctrl+C ends the program at once, wherever the first one's quit is. */
TEST_F (ApplicationOnAHungServer, ASecondCtrlCEndsItAtOnce)
{
    server.pause();
    app->sendSignal (SIGINT);
    pumpMessages (300);
    ASSERT_TRUE (app->isRunning());
    app->sendSignal (SIGINT);
    const int elapsed = millisecondsToExit (10000);
    EXPECT_GE (elapsed, 0) << app->getOutput();
    EXPECT_LE (elapsed, 500);
    EXPECT_EQ (app->getExitCode(), 0) << app->getOutput();
}

/** The server stops, and the one that comes back hangs as the program joins it: Ctrl+C still
    ends the program within about three seconds, with exit status 0, though the thread that
    would carry out the quit waits for that server. */
TEST_F (ApplicationOnAHungServer, AQuitEndsWhileTheProgramWaitsToJoinAHungServer)
{
    server.stop();
    ASSERT_TRUE (pumpMessagesUntil ([&] { return temp.readLog().contains ("] Audio device lost\n"); }, 15000)) << temp.readLog();
    ASSERT_TRUE (server.restart()) << server.getLog();
    ASSERT_TRUE (watcher.reopen());
    server.pause();
    pumpMessages (1500);   // the program's next attempt to join, once a second, now waits

    app->sendSignal (SIGINT);
    const int elapsed = millisecondsToExit (10000);
    EXPECT_GE (elapsed, 0) << "still running 10 s after Ctrl+C; " << app->getOutput();
    EXPECT_LE (elapsed, 3500);
    EXPECT_EQ (app->getExitCode(), 0) << app->getOutput();
    EXPECT_FALSE (temp.readLog().contains ("] Audio device rejoined")) << "the program joined the server before it was held";
}

/** The server goes on, or dies, while the program's quit waits for it: the quit still ends
    with exit status 0, at every moment tried. */
TEST_F (ApplicationOnAHungServer, TheServerGoingOnOrDyingDuringTheQuitNeverMakesItAbort)
{
    for (const bool serverDies : { false, true })
    {
        for (const int delay : { 100, 1000, 1400, 1600, 2500 })
        {
            SCOPED_TRACE ((serverDies ? "server killed after " : "server resumed after ") + std::to_string (delay) + " ms");
            if (app == nullptr)
                ASSERT_NO_FATAL_FAILURE (startAgainOnAFreshServer());

            server.pause();
            app->sendSignal (SIGINT);
            pumpMessages (delay);
            if (serverDies)
                server.kill();
            else
                server.resume();

            EXPECT_GE (millisecondsToExit (10000), 0) << app->getOutput();
            EXPECT_EQ (app->getExitCode(), 0) << app->getOutput();
            app.reset();
        }
    }
}
