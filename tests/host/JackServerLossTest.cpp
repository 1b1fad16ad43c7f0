#include "JackHostFixture.h"

using namespace tavrisen::test;

/** The server stops under the running host and a new one starts under the same name: the
    host says it lost the device, then joins the new server with its instances and their
    routing as they were, and the signal flows again. */
TEST_F (JackHost, LosesTheStoppedServerAndRejoinsItWhenItIsBack)
{
    startHost ("<FILTERGRAPH version=\"3\"><FILTER uid=\"1\" type=\"audioInput\"/><FILTER uid=\"2\" type=\"audioOutput\"/>"
               + instance (3, 0, 0, 0, false)     // signal_1 -> record_1
               + instance (4, 1, 2, 4, true)      // signal_3 -> record_5 + record_6
               + "</FILTERGRAPH>");
    ASSERT_EQ (host->getNumInstances(), 2);
    host->setInstanceBypass (0, true);
    host->setInstanceBypass (1, true);
    expectExactRouting (record (2), { 4, 5 });

    server.stop();
    ASSERT_TRUE (pumpMessagesUntil ([&] { return temp.readLog().contains ("Audio device lost"); }, 15000)) << temp.readLog();
    const auto log = temp.readLog();
    EXPECT_TRUE (log.contains ("] Audio device lost\nAudio device lost: tavsource \xe2\x86\x92 tavrecorder (JACK)\n"
                               "Reason: The JACK server stopped")) << log;

    // Nothing waits on the lost device's channels: a save meanwhile keeps the set-up and the routing.
    host->saveSettings ("while the server is down", false);
    EXPECT_TRUE (settings->getValue ("audioSetup").contains ("audioInputDeviceName=\"tavsource\""));
    EXPECT_TRUE (settings->getValue ("instanceGraph").contains ("input=\"2\" output=\"4\" stereoOutput=\"1\""));

    ASSERT_TRUE (server.restart()) << server.getLog();
    ASSERT_TRUE (source.reopen());
    ASSERT_TRUE (recorder.reopen());
    EXPECT_TRUE (pumpMessagesUntil ([&] { return temp.readLog().contains ("Audio device rejoined"); }, 15000)) << temp.readLog();

    ASSERT_EQ (host->getNumInstances(), 2);
    const auto* stereo = host->getInstance (1);
    EXPECT_EQ (stereo->inputChannel, 2);
    EXPECT_EQ (stereo->outputChannel, 4);
    EXPECT_TRUE (stereo->stereoOutput);
    EXPECT_EQ (host->getInstanceProcessor (1)->getRoutingName (false), "record_5 + record_6");
    {
        SCOPED_TRACE ("after the rejoin, signal on signal_3");
        expectExactRouting (record (2), { 4, 5 });
    }
    {
        SCOPED_TRACE ("after the rejoin, signal on signal_1");
        expectExactRouting (record (0), { 0 });
    }
}
