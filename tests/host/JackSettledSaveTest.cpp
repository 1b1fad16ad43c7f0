#include "JackHostFixture.h"

using namespace tavrisen::test;

namespace
{
    /** Written by hand: four instances on the server's own device with all eight channels on
        both sides enabled, a buffer size a running JACK device never writes, and the set-up's
        attributes in an order of its own. */
    void writeHandWrittenSetup (const TempSettings& temp)
    {
        juce::String graph ("<FILTERGRAPH version=\"3\"><FILTER uid=\"1\" type=\"audioInput\"/><FILTER uid=\"2\" type=\"audioOutput\"/>");
        graph << instance (3, 0, 0, 0, false) << instance (4, 1, 1, 2, true)
              << instance (5, 0, 3, 5, false) << instance (6, 1, 6, 6, true)
              << "<CONNECTION srcFilter=\"1\" srcChannel=\"0\" dstFilter=\"3\" dstChannel=\"0\"/></FILTERGRAPH>";
        temp.write ({ { "audioSetup", "<DEVICESETUP audioDeviceBufferSize=\"256\" deviceType=\"JACK\" audioInputDeviceName=\"system\" "
                                      "audioOutputDeviceName=\"system\" audioDeviceRate=\"48000\" "
                                      "audioDeviceInChans=\"11111111\" audioDeviceOutChans=\"11111111\"/>" },
                      { "instanceGraph", graph } });
    }
}

/** Whether the server runs or not, the first start-quit writes the file in the form every
    later one leaves as it is: the enabled channels are the instances', the connections are
    numbered among those, and a save while the device is lost writes what one while it runs
    writes. */
TEST_F (JackHost, OneSaveSettlesTheSettingsFile)
{
    const std::vector<std::vector<bool>> orders { { true, true, false, true }, { false, false, true } };

    juce::String settled;
    for (const auto& serverRuns : orders)
    {
        writeHandWrittenSetup (temp);
        for (size_t cycle = 0; cycle < serverRuns.size(); ++cycle)
        {
            SCOPED_TRACE ((serverRuns[0] ? "up first, cycle " : "down first, cycle ") + std::to_string (cycle));
            if (serverRuns[cycle] != server.isReady())
            {
                if (serverRuns[cycle])
                {
                    ASSERT_TRUE (server.restart()) << server.getLog();
                    ASSERT_TRUE (source.reopen());
                    ASSERT_TRUE (recorder.reopen());
                }
                else
                    server.stop();
            }

            settings = temp.open();
            host = std::make_unique<TRStandaloneHost> (settings.get());
            pumpMessages (100);
            EXPECT_EQ (host->isDeviceLost(), ! serverRuns[cycle]);
            host.reset();
            settings.reset();

            const auto file = temp.getFile().loadFileAsString();
            if (settled.isEmpty())
                settled = file;
            EXPECT_EQ (file, settled);
        }
    }

    // The settled form: the instances' channels, and connections numbered among them.
    settings = temp.open();
    const auto setup = juce::parseXML (settings->getValue ("audioSetup"));
    ASSERT_NE (setup, nullptr);
    EXPECT_EQ (setup->getStringAttribute ("audioDeviceInChans"), "1001011");
    EXPECT_EQ (setup->getStringAttribute ("audioDeviceOutChans"), "11101101");
    EXPECT_FALSE (setup->hasAttribute ("audioDeviceBufferSize"));
    EXPECT_EQ (setup->getStringAttribute ("audioDeviceRate"), "48000.0");

    // Inputs 0, 1, 3, 6 are graph inputs 0 to 3; outputs 0, 2, 3, 5, 6, 7 are graph outputs 0 to 5.
    EXPECT_EQ (getSavedConnections (*settings), juce::StringArray ({ "1:0>3:0", "1:1>4:0", "1:2>5:0", "1:3>6:0",
                                                 "3:0>2:0", "4:0>2:1", "4:0>2:2", "5:0>2:3", "6:0>2:4", "6:0>2:5" }));
}
