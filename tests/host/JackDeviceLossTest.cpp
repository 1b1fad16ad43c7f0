/*
 * Checks, on a host restored through the JackHost fixture, that switching to a device type with no
 * channels changes only the live wiring of the instances. The saved graph keeps the user's
 * channels, and both a return to JACK and a fresh host built from the saved file route the signal
 * as before.
 */
#include "JackHostFixture.h"

using namespace tavrisen::test;

/** A device without the chosen channels (here: none at all, as a machine without a sound
    card gives for ALSA) changes the wiring only; the choice is saved and JACK gets it back. */
TEST_F (JackHost, RoutingSurvivesASwitchToNoDeviceASaveAndARestart)
{
    DialogCapture dialogs;
    startHost ("<FILTERGRAPH version=\"3\"><FILTER uid=\"1\" type=\"audioInput\"/><FILTER uid=\"2\" type=\"audioOutput\"/>"
               + instance (3, 0, 1, 2, true)      // signal_2 -> record_3 + record_4
               + instance (4, 1, 0, 5, false)     // signal_1 -> record_6
               + "</FILTERGRAPH>");
    ASSERT_EQ (host->getNumInstances(), 2);
    // Both instances are bypassed so that each routed output carries the source bit for bit and
    // can be compared period by period rather than by level.
    host->setInstanceBypass (0, true);
    host->setInstanceBypass (1, true);
    {
        SCOPED_TRACE ("as restored");
        // Ports count from zero: instance 3 reads port 1 (signal_2) and writes ports 2 and 3,
        // while instance 4 reads the silent port 0, so its port 5 must stay silent.
        expectExactRouting (record (1), { 2, 3 });
    }

    auto& deviceManager = host->getDeviceManager();
    deviceManager.setCurrentAudioDeviceType ("ALSA", true);
    pumpMessages (200);
    ASSERT_EQ (deviceManager.getCurrentAudioDevice(), nullptr) << "this machine has a sound card";
    // With no device open, the live entry falls back to channel 0, mono.
    EXPECT_EQ (host->getInstance (0)->inputChannel, 0);
    EXPECT_EQ (host->getInstance (0)->outputChannel, 0);
    EXPECT_FALSE (host->getInstance (0)->stereoOutput);

    // The save happens while on the empty device, so the file must still hold input 1, output 2,
    // stereo, not the fallback just checked.
    host->saveSettings ("test", false);
    const auto saved = juce::parseXML (settings->getValue ("instanceGraph"));
    ASSERT_NE (saved, nullptr);
    const auto* first = saved->getChildByAttribute ("uid", "3");
    ASSERT_NE (first, nullptr);
    EXPECT_EQ (first->getIntAttribute ("input"), 1);
    EXPECT_EQ (first->getIntAttribute ("output"), 2);
    EXPECT_TRUE (first->getBoolAttribute ("stereoOutput"));

    deviceManager.setCurrentAudioDeviceType ("JACK", true);
    pumpMessages (200);
    ASSERT_NE (deviceManager.getCurrentAudioDevice(), nullptr);
    EXPECT_EQ (host->getInstanceProcessor (0)->getRoutingName (true), "signal_2");
    EXPECT_EQ (host->getInstanceProcessor (0)->getRoutingName (false), "record_3 + record_4");
    {
        SCOPED_TRACE ("back on JACK");
        expectExactRouting (record (1), { 2, 3 });
    }

    // The next start restores what the user chose.
    host.reset();
    // The host was built on a raw pointer to these settings, so it is reset first; reopening
    // rereads the file from disk.
    settings.reset();
    settings = temp.open();
    host = std::make_unique<TRStandaloneHost> (settings.get());
    pumpMessages (50);
    ASSERT_EQ (host->getNumInstances(), 2);
    EXPECT_EQ (host->getInstance (1)->outputChannel, 5);
    {
        SCOPED_TRACE ("after a restart, signal on signal_2");
        expectExactRouting (record (1), { 2, 3 });
    }
    {
        SCOPED_TRACE ("after a restart, signal on signal_1");
        expectExactRouting (record (0), { 5 });
    }
}
