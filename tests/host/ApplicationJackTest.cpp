#include "ApplicationProcess.h"
#include "JackHostFixture.h"

#include <atomic>
#include <cmath>
#include <thread>

using namespace tavrisen::test;

namespace
{
    float rms (const std::vector<float>& samples)
    {
        double sum = 0.0;
        for (const float s : samples)
            sum += (double) s * s;
        return (float) std::sqrt (sum / (double) juce::jmax<size_t> (1, samples.size()));
    }

    int countLateClients (const std::string& serverLog)
    {
        int count = 0;
        for (auto at = serverLog.find ("was not finished"); at != std::string::npos; at = serverLog.find ("was not finished", at + 1))
            ++count;
        return count;
    }

    /** A patchbay or a script that lists the ports every 20 ms, each time with a client of a
        process of its own that joins the server and leaves it. */
    class PortLister
    {
    public:
        PortLister() : thread ([this]
        {
            while (listing)
            {
                runCommand ({ "jack_lsp" });
                std::this_thread::sleep_for (std::chrono::milliseconds (20));
            }
        }) {}

        ~PortLister()
        {
            listing = false;
            thread.join();
        }

    private:
        std::atomic<bool> listing { true };
        std::thread thread;
    };

    float largest (const std::vector<float>& samples)
    {
        float result = 0.0f;
        for (const float s : samples)
            result = std::max (result, std::abs (s));
        return result;
    }
}

/** The real application, started without a display on a saved set-up that names the test's
    JACK clients, processes what one of them plays to the outputs its instances are routed to. */
TEST (ApplicationOnJack, ProcessesThePlayedSignalToTheRoutedOutputs)
{
    JackTestServer server;
    ASSERT_TRUE (server.isReady()) << server.getLog();
    SignalSource source;
    Recorder recorder;
    ASSERT_TRUE (source.isActive());
    ASSERT_TRUE (recorder.isActive());

    TempSettings temp;
    temp.write ({ { "audioSetup", "<DEVICESETUP deviceType=\"JACK\" audioOutputDeviceName=\"tavrecorder\" "
                                  "audioInputDeviceName=\"tavsource\" audioDeviceRate=\"48000.0\" audioDeviceBufferSize=\"256\"/>" },
                  { "instanceGraph", "<FILTERGRAPH version=\"3\"><FILTER uid=\"1\" type=\"audioInput\"/><FILTER uid=\"2\" type=\"audioOutput\"/>"
                                     "<FILTER uid=\"3\" type=\"tavRisen\" model=\"0\" input=\"2\" output=\"4\" stereoOutput=\"1\"/>"
                                     "<FILTER uid=\"4\" type=\"tavRisen\" model=\"1\" input=\"2\" output=\"7\" stereoOutput=\"0\"/>"
                                     "</FILTERGRAPH>" } });

    ApplicationProcess app (juce::File (TAVRISEN_APP_PATH), temp.folder, false);
    source.playOn (2);

    // The application is up once its instances' outputs carry the signal.
    const auto end = juce::Time::getMillisecondCounter() + 30000;
    bool processing = false;
    while (! processing && juce::Time::getMillisecondCounter() < end && app.isRunning())
    {
        recorder.start();
        pumpMessagesUntil ([&] { return recorder.isFull(); }, 5000);
        processing = rms (recorder.getChannel (4)) > 0.01f && rms (recorder.getChannel (7)) > 0.01f;
    }
    ASSERT_TRUE (processing) << app.getOutput() << temp.readLog();

    // Once more, now that every routed output is known to run: level on the routed outputs
    // only (the instances are neither silent nor passed over).
    recorder.start();
    ASSERT_TRUE (pumpMessagesUntil ([&] { return recorder.isFull(); }, 5000));
    for (int port = 0; port < JackTestServer::numPorts; ++port)
    {
        if (port == 4 || port == 5 || port == 7)
            EXPECT_GT (rms (recorder.getChannel (port)), 0.25f * signalRms()) << "output " << port;
        else
            EXPECT_LT (largest (recorder.getChannel (port)), 1.0e-4f) << "output " << port;
    }

    const auto startLog = temp.readLog();
    EXPECT_TRUE (startLog.contains ("Current audio device type: JACK\n")) << startLog;
    EXPECT_TRUE (startLog.contains ("Current Tavrisen instance count: 2\n"));

    app.sendSignal (SIGINT);
    ASSERT_TRUE (app.waitForExit (20000));
    EXPECT_EQ (app.getExitCode(), 0);
    EXPECT_EQ (getSaveReasons (temp.readLog()), juce::StringArray ({ "standalone host shutdown", "application shutdown" }));
}

/** The server stops and starts again five times under the running application while other
    programs come and go: a feeding and a recording client that join each new server before
    the application does, and connect to it as soon as its ports appear, get every process
    cycle, and what they record is the processed signal.
    The listing starts once both have joined: libjack lets the second client of a process that
    opens just as another program's client leaves wait on that client's wake-up handle for
    good, whatever the program does; what the program must not do is be such a client. */
TEST (ApplicationOnJack, OtherClientsKeepRunningThroughServerRestarts)
{
    JackTestServer server;
    ASSERT_TRUE (server.isReady()) << server.getLog();
    SignalSource source;
    Recorder recorder;

    TempSettings temp;
    juce::String graph ("<FILTERGRAPH version=\"3\"><FILTER uid=\"1\" type=\"audioInput\"/><FILTER uid=\"2\" type=\"audioOutput\"/>");
    for (int i = 0; i < 4; ++i)
        graph << "<FILTER uid=\"" << (3 + i) << "\" type=\"tavRisen\" model=\"" << (i % 2) << "\" input=\"" << i
              << "\" output=\"" << i << "\" stereoOutput=\"0\"/>";
    temp.write ({ { "audioSetup", "<DEVICESETUP deviceType=\"JACK\" audioOutputDeviceName=\"system\" "
                                  "audioInputDeviceName=\"system\" audioDeviceRate=\"48000.0\" audioDeviceBufferSize=\"256\"/>" },
                  { "instanceGraph", graph + "</FILTERGRAPH>" } });

    ApplicationProcess app (juce::File (TAVRISEN_APP_PATH), temp.folder, false);
    const auto hasProgramPorts = [&]
    {
        juce::Thread::sleep (20);
        return jack_port_by_name (source.getClient(), "Tavrisen:in_1") != nullptr
            && jack_port_by_name (source.getClient(), "Tavrisen:out_1") != nullptr;
    };
    ASSERT_TRUE (pumpMessagesUntil ([&] { return temp.readLog().contains ("Settings load") && hasProgramPorts(); }, 30000))
        << app.getOutput();

    for (int cycle = 1; cycle <= 5 && ! ::testing::Test::HasFatalFailure(); ++cycle)
    {
        SCOPED_TRACE ("server " + juce::String (cycle));
        server.stop();
        ASSERT_TRUE (server.restart()) << server.getLog();
        ASSERT_TRUE (source.reopen());
        ASSERT_TRUE (recorder.reopen());
        source.playOn (0);
        const PortLister lister;

        ASSERT_TRUE (pumpMessagesUntil (hasProgramPorts, 15000)) << temp.readLog() << app.getOutput();
        EXPECT_EQ (jack_connect (source.getClient(), "tavsource:signal_1", "Tavrisen:in_1"), 0);
        EXPECT_EQ (jack_connect (recorder.getClient(), "Tavrisen:out_1", "tavrecorder:record_1"), 0);

        const auto cycles = source.getCycles();
        pumpMessagesUntil ([&] { return source.getCycles() >= cycles + 100; }, 5000);
        recorder.start();
        EXPECT_TRUE (pumpMessagesUntil ([&] { return recorder.isFull(); }, 5000)) << server.getLog();
        EXPECT_GT (rms (recorder.getChannel (0)), 0.25f * signalRms()) << runCommand ({ "jack_lsp", "-c" });

        // The server names each client that did not finish its cycle in time.
        const auto log = server.getLog();
        EXPECT_LE (countLateClients (log), 5) << log.substr (0, 2000);
    }

    app.sendSignal (SIGINT);
    EXPECT_TRUE (app.waitForExit (20000));
}
