#include "../standalone/StandaloneTestSupport.h"
#include "ApplicationProcess.h"
#include "JackTestServer.h"

#include <cmath>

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
    float signalLevel = 0.0f;
    {
        std::vector<float> reference;
        for (int n = 0; n < SignalSource::period; ++n)
            reference.push_back (SignalSource::valueAt (n));
        signalLevel = rms (reference);
    }
    for (int port = 0; port < JackTestServer::numPorts; ++port)
    {
        if (port == 4 || port == 5 || port == 7)
            EXPECT_GT (rms (recorder.getChannel (port)), 0.25f * signalLevel) << "output " << port;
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
