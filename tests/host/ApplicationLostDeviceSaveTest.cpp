#include "ApplicationProcess.h"
#include "JackHostFixture.h"

using namespace tavrisen::test;

/** The real application on a saved set-up of four instances on the JACK device "system",
    the file as the program itself left it after two ordinary start-quit cycles. */
class ApplicationSavedSetup : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (server.isReady()) << server.getLog();
        ASSERT_TRUE (watcher.isActive());

        juce::String graph ("<FILTERGRAPH version=\"3\"><FILTER uid=\"1\" type=\"audioInput\"/><FILTER uid=\"2\" type=\"audioOutput\"/>");
        graph << instance (3, 0, 0, 0, false) << instance (4, 1, 1, 2, true)
              << instance (5, 0, 3, 5, false) << instance (6, 1, 6, 6, true) << "</FILTERGRAPH>";
        temp.write ({ { "audioSetup", "<DEVICESETUP deviceType=\"JACK\" audioOutputDeviceName=\"system\" "
                                      "audioInputDeviceName=\"system\" audioDeviceRate=\"48000.0\" audioDeviceBufferSize=\"256\"/>" },
                      { "instanceGraph", graph } });

        for (int cycle = 0; cycle < 2; ++cycle)
        {
            ApplicationProcess app (juce::File (TAVRISEN_APP_PATH), temp.folder, false);
            ASSERT_TRUE (pumpMessagesUntil ([&] { return hasProgramPorts(); }, 30000)) << app.getOutput() << temp.readLog();
            quit (app, SIGINT);
        }

        saved = temp.getFile().loadFileAsString();
        ASSERT_TRUE (saved.contains ("CONNECTION")) << saved;
    }

    bool hasProgramPorts() const
    {
        juce::Thread::sleep (20);
        return jack_port_by_name (watcher.getClient(), "Tavrisen:in_1") != nullptr
            && jack_port_by_name (watcher.getClient(), "Tavrisen:out_1") != nullptr;
    }

    bool hasLostTheDevice() const
    {
        return temp.readLog().contains ("] Audio device lost\n");
    }

    void quit (ApplicationProcess& app, int signalNumber)
    {
        app.sendSignal (signalNumber);
        ASSERT_TRUE (app.waitForExit (20000)) << app.getOutput();
        EXPECT_EQ (app.getExitCode(), 0) << app.getOutput();
    }

    void expectFileAsSaved() const
    {
        const auto now = temp.getFile().loadFileAsString();
        EXPECT_EQ (now, saved) << temp.readLog();
    }

    JackTestServer server;
    SignalCounter watcher;   // a client of the test's own, to see the program's ports
    TempSettings temp;
    juce::String saved;
};

/** Started while the saved server is down and quit before it comes: the file keeps the
    device set-up and the graph exactly as they were, whichever way the program is quit. */
TEST_F (ApplicationSavedSetup, AQuitWhileTheSavedServerIsDownKeepsTheFile)
{
    server.stop();

    for (const int signalNumber : { SIGINT, SIGTERM })
    {
        SCOPED_TRACE (signalNumber == SIGINT ? "SIGINT" : "SIGTERM");
        ApplicationProcess app (juce::File (TAVRISEN_APP_PATH), temp.folder, false);
        ASSERT_TRUE (pumpMessagesUntil ([&] { return temp.readLog().contains ("Saved audio setup restored: no"); }, 30000))
            << app.getOutput() << temp.readLog();
        pumpMessages (300);
        quit (app, signalNumber);
        expectFileAsSaved();
    }
}

/** The server stops right as the program's ports appear, and the program is quit while the
    device is lost: the file is as it was before the start. */
TEST_F (ApplicationSavedSetup, AQuitAfterTheServerStopsAsThePortsAppearKeepsTheFile)
{
    ApplicationProcess app (juce::File (TAVRISEN_APP_PATH), temp.folder, false);
    ASSERT_TRUE (pumpMessagesUntil ([&] { return hasProgramPorts(); }, 30000)) << app.getOutput();
    server.stop();

    ASSERT_TRUE (pumpMessagesUntil ([&] { return hasLostTheDevice(); }, 15000)) << temp.readLog();
    pumpMessages (300);
    quit (app, SIGTERM);
    expectFileAsSaved();
}
