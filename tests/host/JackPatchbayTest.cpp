#include "JackHostFixture.h"

using namespace tavrisen::test;

namespace
{
    /** Another program's hands on the graph: connects and disconnects ports it does not own. */
    struct Patchbay
    {
        Patchbay()
        {
            jack_status_t status {};
            client = jack_client_open ("tavpatchbay", JackNoStartServer, &status);
            if (client != nullptr)
                jack_activate (client);
        }

        ~Patchbay()
        {
            if (client != nullptr)
                jack_client_close (client);
        }

        juce::StringArray getConnections (const juce::String& port) const
        {
            juce::StringArray result;
            if (auto* p = jack_port_by_name (client, port.toRawUTF8()))
                if (auto** names = jack_port_get_all_connections (client, p))
                {
                    for (auto** name = names; *name != nullptr; ++name)
                        result.add (*name);
                    jack_free (names);
                }
            return result;
        }

        bool areConnected (const juce::String& source, const juce::String& destination) const
        {
            return getConnections (source).contains (destination);
        }

        jack_client_t* client = nullptr;
    };

    /** The program's client name, from the port that feeds the recorder's first input. */
    juce::String findProgramClient (const Patchbay& patchbay)
    {
        return patchbay.getConnections ("tavrecorder:record_1")[0].upToFirstOccurrenceOf (":", false, false);
    }

    juce::BigInteger readSavedChannels (juce::PropertiesFile& settings, const char* attribute)
    {
        juce::BigInteger channels;
        if (const auto saved = juce::parseXML (settings.getValue ("audioSetup")))
            channels.parseString (saved->getStringAttribute (attribute), 2);
        return channels;
    }
}

TEST_F (JackHost, TheProgramJoinsJackAsTavrisen)
{
    startHost ({});
    Patchbay patchbay;
    ASSERT_NE (patchbay.client, nullptr);

    EXPECT_EQ (findProgramClient (patchbay), "Tavrisen");
    EXPECT_TRUE (patchbay.areConnected ("tavsource:signal_1", "Tavrisen:in_1"));
    EXPECT_TRUE (patchbay.areConnected ("Tavrisen:out_1", "tavrecorder:record_1"));

    // The names offered as devices are the other clients', never the program's own.
    auto* type = host->getDeviceManager().getCurrentDeviceTypeObject();
    ASSERT_NE (type, nullptr);
    type->scanForDevices();
    EXPECT_TRUE (type->getDeviceNames (true).contains ("tavsource"));
    EXPECT_FALSE (type->getDeviceNames (true).contains ("Tavrisen"));
    EXPECT_FALSE (type->getDeviceNames (false).contains ("Tavrisen"));
}

/** Another client disconnects one of the program's inputs and connects an unused one: an
    outside listener on the program's output stays connected and keeps hearing it, the program
    restores nothing by itself, and the saved set-up holds only what the instances use. */
TEST_F (JackHost, PatchbayEditsLeaveEveryOtherConnectionAndTheSavedChannelsAlone)
{
    startHost ("<FILTERGRAPH version=\"3\"><FILTER uid=\"1\" type=\"audioInput\"/><FILTER uid=\"2\" type=\"audioOutput\"/>"
               + instance (3, 0, 0, 0, false)     // signal_1 -> record_1
               + instance (4, 0, 1, 1, false)     // signal_2 -> record_2
               + "</FILTERGRAPH>");
    ASSERT_EQ (host->getNumInstances(), 2);
    host->setInstanceBypass (0, true);

    Patchbay patchbay;
    SignalCounter listener;
    ASSERT_NE (patchbay.client, nullptr);
    ASSERT_TRUE (listener.isActive());

    const auto program = findProgramClient (patchbay);
    ASSERT_TRUE (program.isNotEmpty());
    const auto out1 = program + ":out_1";
    ASSERT_EQ (jack_connect (patchbay.client, out1.toRawUTF8(), "tavcounter:count_1"), 0);
    source.playOn (0);

    const auto expectListenerStillHears = [&] (const char* step)
    {
        SCOPED_TRACE (step);
        pumpMessages (300);   // time for the program to react to the edit, as it would
        EXPECT_TRUE (patchbay.areConnected (out1, "tavcounter:count_1"));
        EXPECT_TRUE (patchbay.areConnected (out1, "tavrecorder:record_1"));
        EXPECT_TRUE (patchbay.areConnected ("tavsource:signal_1", program + ":in_1"));

        const auto before = listener.getCount();
        EXPECT_TRUE (pumpMessagesUntil ([&] { return listener.getCount() > before + 8 * period; }, 3000));
    };

    expectListenerStillHears ("before any edit");

    ASSERT_EQ (jack_disconnect (patchbay.client, "tavsource:signal_2", (program + ":in_2").toRawUTF8()), 0);
    expectListenerStillHears ("after another client disconnected in_2");
    EXPECT_FALSE (patchbay.areConnected ("tavsource:signal_2", program + ":in_2"));

    ASSERT_EQ (jack_connect (patchbay.client, "tavsource:signal_3", (program + ":in_3").toRawUTF8()), 0);
    expectListenerStillHears ("after another client connected in_3");
    EXPECT_TRUE (patchbay.areConnected ("tavsource:signal_3", program + ":in_3"));

    // A channel the program starts to use is connected to its device port; what the user
    // patched by hand stays as it is.
    host->setInstanceRouting (1, 1, 3, false);
    expectListenerStillHears ("after the program enabled out_4");
    EXPECT_TRUE (patchbay.areConnected (program + ":out_4", "tavrecorder:record_4"));
    EXPECT_FALSE (patchbay.areConnected ("tavsource:signal_2", program + ":in_2"));
    EXPECT_TRUE (patchbay.areConnected ("tavsource:signal_3", program + ":in_3"));

    host->saveSettings ("test", false);
    EXPECT_EQ (readSavedChannels (*settings, "audioDeviceInChans").toString (2), "11");
    EXPECT_EQ (readSavedChannels (*settings, "audioDeviceOutChans").toString (2), "1001");
}

/** Another client doubles the server's buffer size while the program runs: the program's
    callback starts again prepared for it, and the signal passes as before. */
TEST_F (JackHost, ANewServerBufferSizeReachesTheCallback)
{
    startHost ({});   // the default instance on signal_1 -> record_1
    host->setInstanceBypass (0, true);
    Patchbay patchbay;
    ASSERT_NE (patchbay.client, nullptr);

    ASSERT_EQ (jack_set_buffer_size (patchbay.client, 2 * period), 0);
    EXPECT_TRUE (pumpMessagesUntil ([&] { return host->getDeviceManager().getAudioDeviceSetup().bufferSize == 2 * period; }, 3000));
    expectExactRouting (record (0), { 0 });
}
