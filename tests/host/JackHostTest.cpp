/*
 * Tests the standalone host against a running JACK server through a fixture: startHost loads an
 * instance graph, record(n) plays a signal on source port n, and expectRouting or
 * expectExactRouting check which recorder ports receive it. The first test spreads five instances
 * over the ports and checks device names, the status report and input peaks. It then bypasses
 * every instance so that output must equal input, and finally reads the enabled channels from the
 * saved set-up. The second test moves the default instance's routing while audio runs.
 */
#include "JackHostFixture.h"

using namespace tavrisen::test;

TEST_F (JackHost, SignalArrivesOnExactlyTheRoutedOutputsAndBypassGivesItBackBitForBit)
{
    startHost ("<FILTERGRAPH version=\"3\"><FILTER uid=\"1\" type=\"audioInput\"/><FILTER uid=\"2\" type=\"audioOutput\"/>"
               + instance (3, 0, 2, 4, true)     // signal_3 -> record_5 + record_6
               + instance (4, 0, 5, 1, false)    // signal_6 -> record_2
               + instance (5, 1, 2, 7, false)    // signal_3 -> record_8
               + instance (6, 1, 6, 1, false)    // signal_7 -> record_2, summed with the second
               + instance (7, 0, 0, 0, false)    // signal_1 -> record_1
               + "</FILTERGRAPH>");
    ASSERT_EQ (host->getNumInstances(), 5);

    auto* device = host->getDeviceManager().getCurrentAudioDevice();
    ASSERT_NE (device, nullptr);
    EXPECT_EQ (device->getTypeName(), "JACK");
    EXPECT_EQ (host->getChannelNames (true).size(), numPorts);
    EXPECT_EQ (host->getChannelNames (false)[7], "record_8");
    EXPECT_EQ (host->getInstanceProcessor (0)->getRoutingName (true), "signal_3");
    EXPECT_EQ (host->getInstanceProcessor (0)->getRoutingName (false), "record_5 + record_6");

    const auto report = host->buildStatusReport();
    EXPECT_TRUE (report.contains ("Saved instance graph restored: yes\r\n"));
    EXPECT_TRUE (report.contains ("Current audio device type: JACK\r\n"));
    EXPECT_TRUE (report.contains ("Current audio input device: tavsource\r\n"));
    EXPECT_TRUE (report.contains ("Current audio output device: tavrecorder\r\n"));
    EXPECT_TRUE (report.contains ("Current sample rate: 48000\r\n"));

    {
        SCOPED_TRACE ("processed, signal on signal_3");
        // Signal_3 feeds instance 3, which is stereo to record_5 and record_6, and instance 5,
        // which goes to record_8, so output indices 4, 5 and 7 are expected.
        expectRouting (record (2), { 4, 5, 7 });
        EXPECT_GT (host->getInstanceProcessor (0)->inputPeak.load(), 0.0f);
        EXPECT_GT (host->getInstanceProcessor (2)->inputPeak.load(), 0.0f);
        // Processor indices 1, 3 and 4 listen on signal_6, signal_7 and signal_1, which carry
        // nothing while only signal_3 plays.
        for (int silentInstance : { 1, 3, 4 })
            EXPECT_EQ (host->getInstanceProcessor (silentInstance)->inputPeak.load(), 0.0f) << silentInstance;
    }
    {
        SCOPED_TRACE ("processed, signal on signal_6");
        expectRouting (record (5), { 1 });
    }

    for (int i = 0; i < host->getNumInstances(); ++i)
        host->setInstanceBypass (i, true);

    {
        SCOPED_TRACE ("bypassed, signal on signal_3");
        // Bypassed instances pass samples unchanged, so the exact check applies here. Record_2
        // receives signal_6 and signal_7 summed, so each source is played alone.
        expectExactRouting (record (2), { 4, 5, 7 });
    }
    {
        SCOPED_TRACE ("bypassed, signal on signal_7");
        expectExactRouting (record (6), { 1 });
    }

    // The channels the instances use were enabled and are part of the saved set-up.
    host.reset();
    const auto saved = juce::parseXML (settings->getValue ("audioSetup"));
    ASSERT_NE (saved, nullptr);
    EXPECT_EQ (saved->getStringAttribute ("deviceType"), "JACK");
    juce::BigInteger inputs, outputs;
    inputs.parseString (saved->getStringAttribute ("audioDeviceInChans"), 2);
    outputs.parseString (saved->getStringAttribute ("audioDeviceOutChans"), 2);
    // The inputs in use are 2, 5, 2, 6 and 0. The binary string puts the highest channel first, so
    // the set {0, 2, 5, 6} reads 1100101.
    EXPECT_EQ (inputs.toString (2), "1100101");      // 0, 2, 5, 6
    EXPECT_EQ (outputs.toString (2), "10110011");    // 0, 1, 4, 5, 7
}

TEST_F (JackHost, ReroutingWhileRunningMovesTheSignal)
{
    startHost ({});   // no instance graph yet: the default instance on signal_1 -> record_1
    ASSERT_EQ (host->getNumInstances(), 1);
    host->setInstanceBypass (0, true);

    expectExactRouting (record (0), { 0 });

    host->setInstanceRouting (0, 3, 6, true);
    pumpMessages (50);
    EXPECT_EQ (host->getInstanceProcessor (0)->getRoutingName (false), "record_7 + record_8");

    // Routing (3, 6, stereo) sends signal_4 to record_7 and record_8, which are indices 6 and 7.
    // After the move, signal_1 reaches no recorder port.
    expectExactRouting (record (3), { 6, 7 });
    expectExactRouting (record (0), {});
}
