#include "HostTestFixture.h"

using namespace tavrisen::test;

namespace
{
    const char* const graphOnTheLastChannels =
        "<FILTERGRAPH version=\"3\"><FILTER uid=\"1\" type=\"audioInput\"/><FILTER uid=\"2\" type=\"audioOutput\"/>"
        "<FILTER uid=\"3\" type=\"tavRisen\" model=\"0\" input=\"7\" output=\"6\" stereoOutput=\"1\"/></FILTERGRAPH>";
}

/** A device that goes away under the running host (a JACK server that stops). */
class DeviceLoss : public HostTest
{
protected:
    void startAndLose()
    {
        startHostOn ("Fake 8x8", graphOnTheLastChannels);
        host->setInstanceBypass (0, true);
        type = dynamic_cast<FakeAudioDeviceType*> (host->getDeviceManager().getCurrentDeviceTypeObject());
        ASSERT_NE (type, nullptr);

        type->absentDevices.add ("Fake 8x8");
        device().lose ("The server stopped");
        pumpMessages (50);
    }

    void expectRoutingAsSaved()
    {
        const auto* entry = host->getInstance (0);
        ASSERT_NE (entry, nullptr);
        EXPECT_EQ (entry->inputChannel, 7);
        EXPECT_EQ (entry->outputChannel, 6);
        EXPECT_TRUE (entry->stereoOutput);
    }

    FakeAudioDeviceType* type = nullptr;
};

TEST_F (DeviceLoss, IsLoggedKeepsTheRoutingAndIsRejoinedOnceTheDeviceIsBack)
{
    startAndLose();
    EXPECT_TRUE (host->isDeviceLost());
    EXPECT_EQ (host->getDeviceManager().getCurrentAudioDevice(), nullptr);
    EXPECT_EQ (host->getLostDeviceSetup().outputDeviceName, "Fake 8x8");
    EXPECT_TRUE (temp.readLog().contains ("] Audio device lost\nAudio device lost: Fake 8x8 (Fake)\n"
                                          "Reason: The server stopped\n")) << temp.readLog();
    expectRoutingAsSaved();

    // Polled about once a second while it is away; a save meanwhile keeps naming it.
    const int scans = type->scanCount;
    pumpMessages (2300);
    EXPECT_GE (type->scanCount, scans + 2);
    EXPECT_TRUE (host->isDeviceLost());
    host->saveSettings ("while lost", false);
    EXPECT_TRUE (settings->getValue ("audioSetup").contains ("audioOutputDeviceName=\"Fake 8x8\""));
    EXPECT_TRUE (getDocument().contains ("input=\"7\" output=\"6\" stereoOutput=\"1\""));

    type->absentDevices.clear();
    ASSERT_TRUE (pumpMessagesUntil ([&] { return ! host->isDeviceLost(); }, 3000));
    EXPECT_TRUE (device().isOpen());
    EXPECT_TRUE (temp.readLog().contains ("] Audio device rejoined\nAudio device rejoined: Fake 8x8 (Fake)\n"));
    expectRoutingAsSaved();
    EXPECT_EQ (host->getInstanceProcessor (0)->getRoutingName (false), "Out 7 + Out 8");

    // The rejoined device is wired as before: In 8 reaches Out 7 and Out 8, bit for bit.
    std::vector<std::vector<float>> inputs (8, std::vector<float> (64, 0.0f)), outputs;
    for (int i = 0; i < 64; ++i)
        inputs[7][(size_t) i] = (float) (i + 1) / 64.0f;
    device().processBlock (inputs, outputs);
    EXPECT_EQ (outputs[6], inputs[7]);
    EXPECT_EQ (outputs[7], inputs[7]);

    // Polling has stopped.
    const int scansAfter = type->scanCount;
    pumpMessages (1300);
    EXPECT_EQ (type->scanCount, scansAfter);
}

TEST_F (DeviceLoss, ChoosingAnotherDeviceEndsTheWait)
{
    startAndLose();
    ASSERT_TRUE (host->isDeviceLost());

    selectDevice ("Fake 2x2");
    EXPECT_FALSE (host->isDeviceLost());
    ASSERT_EQ (device().getName(), "Fake 2x2");

    type->absentDevices.clear();
    pumpMessages (1300);
    EXPECT_EQ (device().getName(), "Fake 2x2");
    EXPECT_FALSE (temp.readLog().contains ("Audio device rejoined"));
}

/** The device goes away while the host itself opens it again for another channel (a JACK
    server that stops just then): the host waits for it as for one lost while running,
    instead of staying without a device for good. */
TEST_F (DeviceLoss, ADeviceThatGoesWhileTheHostReopensItIsWaitedFor)
{
    DialogCapture dialogs;
    startHostOn ("Fake 8x8", graphOnTheLastChannels);
    type = dynamic_cast<FakeAudioDeviceType*> (host->getDeviceManager().getCurrentDeviceTypeObject());
    ASSERT_NE (type, nullptr);

    type->absentDevices.add ("Fake 8x8");
    device().failEveryOpen ("The server stopped");
    host->setInstanceRouting (0, 2, 6, true);   // input 2 is not enabled yet: the device opens again

    EXPECT_TRUE (host->isDeviceLost());
    EXPECT_EQ (host->getLostDeviceSetup().outputDeviceName, "Fake 8x8");
    EXPECT_TRUE (temp.readLog().contains ("] Audio device lost\nAudio device lost: Fake 8x8 (Fake)\nReason: The server stopped\n"))
        << temp.readLog();

    type->absentDevices.clear();
    ASSERT_TRUE (pumpMessagesUntil ([&] { return ! host->isDeviceLost(); }, 3000));
    EXPECT_TRUE (device().isOpen());
    EXPECT_EQ (host->getInstance (0)->inputChannel, 2);
}
