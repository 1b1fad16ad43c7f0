#include "../standalone/FakeAudioDevice.h"
#include "JackHostFixture.h"
#include "TRAudioSettings.h"
#include "TRJackAudioIODeviceType.h"

#include <mutex>

using namespace tavrisen::test;

namespace
{
    /** Notes every client that joins or leaves the server, as a patchbay sees them. Its client
        is left to its server, never closed by hand while others come and go (closing a client
        then can leave libjack's lock held in this process); it only stops listening. libjack
        still tells it when the server stops, so it lives as long as the process (watch()). */
    class ClientWatcher
    {
    public:
        ClientWatcher()
        {
            jack_status_t status {};
            client = jack_client_open ("tavwatcher", JackNoStartServer, &status);
            if (client != nullptr)
            {
                jack_set_client_registration_callback (client, registration, this);
                jack_on_shutdown (client, [] (void* self) { static_cast<ClientWatcher*> (self)->gone = true; }, this);
                jack_activate (client);
            }
        }

        void stopListening()
        {
            // A client whose server has gone is libjack's to delete.
            if (client != nullptr && ! gone)
                jack_deactivate (client);
        }

        bool isActive() const  { return client != nullptr; }

        /** "+name" for a client that joined, "-name" for one that left, oldest first. */
        juce::StringArray getEvents (const juce::String& namePrefix) const
        {
            const std::lock_guard<std::mutex> lock (mutex);
            juce::StringArray result;
            for (const auto& event : events)
                if (event.substring (1).startsWith (namePrefix))
                    result.add (event);
            return result;
        }

    private:
        static void registration (const char* name, int registered, void* self)
        {
            auto& watcher = *static_cast<ClientWatcher*> (self);
            const std::lock_guard<std::mutex> lock (watcher.mutex);
            watcher.events.add ((registered != 0 ? "+" : "-") + juce::String (juce::CharPointer_UTF8 (name)));
        }

        jack_client_t* client = nullptr;
        std::atomic<bool> gone { false };
        mutable std::mutex mutex;
        juce::StringArray events;
    };

    ClientWatcher& watch()
    {
        static std::vector<std::unique_ptr<ClientWatcher>> watchers;
        return *watchers.emplace_back (std::make_unique<ClientWatcher>());
    }

    int countLogRecords (const TempSettings& temp, const juce::String& title)
    {
        int count = 0;
        for (const auto& line : juce::StringArray::fromLines (temp.readLog()))
            if (line.endsWith ("] " + title))
                ++count;
        return count;
    }
}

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

/** A scan made while the device runs, and every rejoin of a restarted server, happen without
    the program opening a client that leaves again: a client that leaves just as others join
    or leave makes libjack, in this process, hold on to a lock or to the wake-up handle of a
    client that has gone, and the clients that join next wait for a process cycle that never
    comes. Each server sees one client of the program, which stays. */
TEST_F (JackHost, JoinsEachRestartedServerAsOneClientThatStays)
{
    startHost ("<FILTERGRAPH version=\"3\"><FILTER uid=\"1\" type=\"audioInput\"/><FILTER uid=\"2\" type=\"audioOutput\"/>"
               + instance (3, 0, 1, 2, false)     // signal_2 -> record_3
               + "</FILTERGRAPH>");
    host->setInstanceBypass (0, true);
    auto& deviceManager = host->getDeviceManager();

    for (int cycle = 1; cycle <= 5; ++cycle)
    {
        SCOPED_TRACE ("server " + juce::String (cycle));
        server.stop();
        ASSERT_TRUE (pumpMessagesUntil ([&] { return countLogRecords (temp, "Audio device lost") == cycle; }, 15000)) << temp.readLog();

        // Clients join before the host does, as a patchbay started with the server would.
        ASSERT_TRUE (server.restart()) << server.getLog();
        ASSERT_TRUE (source.reopen());
        ASSERT_TRUE (recorder.reopen());
        auto& watcher = watch();
        ASSERT_TRUE (watcher.isActive());

        ASSERT_TRUE (pumpMessagesUntil ([&] { return countLogRecords (temp, "Audio device rejoined") == cycle; }, 15000)) << temp.readLog();
        expectExactRouting (record (1), { 2 });

        // What the settings panel does when it opens.
        deviceManager.getCurrentDeviceTypeObject()->scanForDevices();
        EXPECT_TRUE (deviceManager.getCurrentDeviceTypeObject()->getDeviceNames (true).contains ("tavsource"));
        pumpMessages (200);

        EXPECT_EQ (watcher.getEvents ("Tavrisen"), juce::StringArray ({ "+Tavrisen" }));
        watcher.stopListening();
    }
}

/** Started while its saved JACK server is down (the program first at login), the host waits
    for that server as for one that stopped: no other device stands in, the saved set-up stays
    the saved one, and once the server is up the host joins it with the saved set-up, its
    instances and their routing, the ports connected as the instances use them. */
TEST_F (JackHost, JoinsASavedServerThatStartsLater)
{
    DialogCapture dialogs;
    server.stop();
    startHost ("<FILTERGRAPH version=\"3\"><FILTER uid=\"1\" type=\"audioInput\"/><FILTER uid=\"2\" type=\"audioOutput\"/>"
               + instance (3, 0, 1, 2, true)      // signal_2 -> record_3 + record_4
               + instance (4, 1, 0, 5, false)     // signal_1 -> record_6
               + "</FILTERGRAPH>");

    auto& deviceManager = host->getDeviceManager();
    EXPECT_TRUE (host->isDeviceLost());
    EXPECT_EQ (deviceManager.getCurrentAudioDevice(), nullptr);
    EXPECT_EQ (deviceManager.getCurrentAudioDeviceType(), "JACK");
    EXPECT_EQ (host->describeLostDevice(), "Audio device lost: tavsource \xe2\x86\x92 tavrecorder");
    EXPECT_TRUE (temp.readLog().contains ("] Audio device lost\nAudio device lost: tavsource \xe2\x86\x92 tavrecorder (JACK)\n"
                                          "Reason: No JACK server is running\nTrying to open it again every second.\n"))
        << temp.readLog();
    EXPECT_TRUE (host->buildStatusReport().contains ("Saved audio setup restored: no\r\n"));

    host->saveSettings ("while the server is down", false);
    const auto saved = juce::parseXML (settings->getValue ("audioSetup"));
    ASSERT_NE (saved, nullptr);
    EXPECT_EQ (saved->getStringAttribute ("deviceType"), "JACK");
    EXPECT_EQ (saved->getStringAttribute ("audioInputDeviceName"), "tavsource");
    EXPECT_EQ (saved->getStringAttribute ("audioOutputDeviceName"), "tavrecorder");

    ASSERT_TRUE (server.restart()) << server.getLog();
    ASSERT_TRUE (source.reopen());
    ASSERT_TRUE (recorder.reopen());
    ASSERT_TRUE (pumpMessagesUntil ([&] { return ! host->isDeviceLost(); }, 15000)) << temp.readLog();
    EXPECT_TRUE (temp.readLog().contains ("] Audio device rejoined\nAudio device rejoined: tavsource \xe2\x86\x92 tavrecorder (JACK)\n"));
    EXPECT_EQ (host->getInstanceProcessor (0)->getRoutingName (false), "record_3 + record_4");

    host->setInstanceBypass (0, true);
    host->setInstanceBypass (1, true);
    {
        SCOPED_TRACE ("signal on signal_2");
        expectExactRouting (record (1), { 2, 3 });
    }
    {
        SCOPED_TRACE ("signal on signal_1");
        expectExactRouting (record (0), { 5 });
    }

    host->saveSettings ("joined", false);
    EXPECT_TRUE (settings->getValue ("audioSetup").contains ("audioOutputDeviceName=\"tavrecorder\""));
}

/** While the saved server is down, instances added and re-routed are saved against the saved
    device: its enabled channels grow by theirs, and the graph is written as it runs once the
    server is up, which the host then joins with that routing. */
TEST_F (JackHost, ChangesWhileTheSavedServerIsDownAreSavedAgainstTheSavedDevice)
{
    DialogCapture dialogs;
    server.stop();
    temp.write ({ { "audioSetup", "<DEVICESETUP deviceType=\"JACK\" audioOutputDeviceName=\"tavrecorder\" audioInputDeviceName=\"tavsource\" "
                                  "audioDeviceRate=\"48000.0\" audioDeviceInChans=\"10\" audioDeviceOutChans=\"1100\"/>" },
                  { "instanceGraph", "<FILTERGRAPH version=\"3\"><FILTER uid=\"1\" type=\"audioInput\"/><FILTER uid=\"2\" type=\"audioOutput\"/>"
                                     + instance (3, 0, 1, 2, true)      // signal_2 -> record_3 + record_4
                                     + "</FILTERGRAPH>" } });
    settings = temp.open();
    host = std::make_unique<TRStandaloneHost> (settings.get());
    ASSERT_TRUE (host->isDeviceLost());

    host->addInstance (-1, -1, nullptr, TRAudioProcessor::liteModel);
    host->setInstanceRouting (1, 5, 7, false);   // signal_6 -> record_8

    const auto setup = juce::parseXML (settings->getValue ("audioSetup"));
    ASSERT_NE (setup, nullptr);
    EXPECT_EQ (setup->getStringAttribute ("audioInputDeviceName"), "tavsource");
    EXPECT_EQ (setup->getStringAttribute ("audioDeviceInChans"), "100010");
    EXPECT_EQ (setup->getStringAttribute ("audioDeviceOutChans"), "10001100");

    EXPECT_EQ (getSavedConnections (*settings), juce::StringArray ({ "1:0>3:0", "1:1>4:0", "3:0>2:0", "3:0>2:1", "4:0>2:2" }));
    EXPECT_TRUE (settings->getValue ("instanceGraph").contains ("input=\"5\" output=\"7\" stereoOutput=\"0\""));

    ASSERT_TRUE (server.restart()) << server.getLog();
    ASSERT_TRUE (source.reopen());
    ASSERT_TRUE (recorder.reopen());
    ASSERT_TRUE (pumpMessagesUntil ([&] { return ! host->isDeviceLost(); }, 15000)) << temp.readLog();

    host->setInstanceBypass (0, true);
    host->setInstanceBypass (1, true);
    {
        SCOPED_TRACE ("signal on signal_6");
        expectExactRouting (record (5), { 7 });
    }
    {
        SCOPED_TRACE ("signal on signal_2");
        expectExactRouting (record (1), { 2, 3 });
    }
}

namespace
{
    /** What a settings panel shows: its status line, the boxes' texts and the device lists. */
    struct PanelView
    {
        explicit PanelView (TRAudioSettings& p) : panel (p) {}

        juce::Label* findStatus() const
        {
            juce::Label* status = nullptr;
            for (auto* child : panel.getChildren())
                if (auto* label = dynamic_cast<juce::Label*> (child))
                    status = label;   // the last label
            return status;
        }

        juce::String status() const  { return findStatus()->getText(); }

        std::vector<juce::ComboBox*> visibleBoxes() const
        {
            std::vector<juce::ComboBox*> boxes;
            for (auto* child : panel.getChildren())
                if (auto* box = dynamic_cast<juce::ComboBox*> (child); box != nullptr && box->isVisible())
                    boxes.push_back (box);
            return boxes;
        }

        juce::ComboBox& box (int visibleIndex) const  { return *visibleBoxes()[(size_t) visibleIndex]; }

        static juce::StringArray items (const juce::ComboBox& box)
        {
            juce::StringArray names;
            for (int i = 0; i < box.getNumItems(); ++i)
                names.add (box.getItemText (i));
            return names;
        }

        TRAudioSettings& panel;
    };

    // With two types of separate inputs and outputs the rows are: type, input device, output
    // device, rate, buffer size.
    enum { typeRow, inputRow, outputRow, rateRow, bufferRow };

    /** A host on the saved settings, with a device type whose "Fake 2x2" runs the instances,
        as ALSA would, beside JACK. */
    std::unique_ptr<TRStandaloneHost> createHostBesideJack (juce::PropertiesFile& settings)
    {
        std::vector<std::unique_ptr<juce::AudioIODeviceType>> types;
        types.push_back (std::make_unique<FakeAudioDeviceType> (std::vector<FakeDeviceSpec> { { "Fake 2x2", 2, 2 } }));
        types.push_back (std::make_unique<TRJackAudioIODeviceType>());
        return std::make_unique<TRStandaloneHost> (&settings, std::move (types));
    }
}

/** While the device is lost, the instances name no channel (their buses "Input", "Output"),
    and a settings panel says the device is lost, the same whether it was open before the loss
    or opened after it; its lists follow the server, and both show the device once it is back. */
TEST_F (JackHost, WhileTheServerIsDownInstancesNameNoChannelAndSettingsShowTheLoss)
{
    startHost ("<FILTERGRAPH version=\"3\"><FILTER uid=\"1\" type=\"audioInput\"/><FILTER uid=\"2\" type=\"audioOutput\"/>"
               + instance (3, 0, 0, 6, true)      // signal_1 -> record_7 + record_8
               + "</FILTERGRAPH>");
    auto* processor = host->getInstanceProcessor (0);
    ASSERT_NE (processor, nullptr);
    EXPECT_EQ (processor->getRoutingName (true), "signal_1");

    const auto describeLoss = [this] { return host->describeLostDevice(); };
    TRAudioSettings openBefore (host->getDeviceManager(), describeLoss, host.get());
    const PanelView before (openBefore);
    EXPECT_EQ (before.status(), "");
    EXPECT_EQ (before.box (outputRow).getText(), "tavrecorder");

    server.stop();
    ASSERT_TRUE (pumpMessagesUntil ([&] { return host->isDeviceLost(); }, 15000));
    pumpMessages (50);
    EXPECT_EQ (processor->getRoutingName (true), "Input");
    EXPECT_EQ (processor->getRoutingName (false), "Output");

    TRAudioSettings openAfter (host->getDeviceManager(), describeLoss, host.get());
    const PanelView after (openAfter);
    for (const auto* view : { &before, &after })
    {
        SCOPED_TRACE (view == &before ? "open before the loss" : "opened after it");
        EXPECT_EQ (view->status(), "Audio device lost: tavsource \xe2\x86\x92 tavrecorder");
        EXPECT_EQ (view->findStatus()->findColour (juce::Label::textColourId), juce::Colour (0xfffa8072));
        EXPECT_EQ (view->box (rateRow).getNumItems(), 0);
        EXPECT_EQ (view->box (bufferRow).getNumItems(), 0);
        EXPECT_TRUE (pumpMessagesUntil ([&] { return view->box (outputRow).getNumItems() == 0; }, 5000))
            << "the server's devices are still listed: " << PanelView::items (view->box (outputRow)).joinIntoString (", ");
    }

    ASSERT_TRUE (server.restart()) << server.getLog();
    ASSERT_TRUE (source.reopen());
    ASSERT_TRUE (recorder.reopen());
    ASSERT_TRUE (pumpMessagesUntil ([&] { return ! host->isDeviceLost(); }, 15000));
    pumpMessages (100);
    EXPECT_EQ (processor->getRoutingName (true), "signal_1");
    EXPECT_EQ (processor->getRoutingName (false), "record_7 + record_8");
    for (const auto* view : { &before, &after })
    {
        SCOPED_TRACE (view == &before ? "open before the loss" : "opened after it");
        EXPECT_EQ (view->status(), "");
        EXPECT_EQ (view->box (outputRow).getText(), "tavrecorder");
        EXPECT_TRUE (PanelView::items (view->box (inputRow)).contains ("tavsource"));
        EXPECT_EQ (view->box (rateRow).getText(), "48.0 kHz");
    }
}

/** JACK chosen in the settings while no server runs (after a JACK device ran earlier in the
    session): the panel and the title say why no device opens, a save keeps JACK as the chosen
    type, and once a server is up, while JACK is still the chosen type, the host joins its
    default device, which the panel then shows and the next save keeps. */
TEST_F (JackHost, JackChosenWhileNoServerRunsSaysWhyAndJoinsTheServerOnceItIsUp)
{
    DialogCapture dialogs;

    // From a device of another type that runs the instance, as ALSA would.
    temp.write ({ { "audioSetup", makeFakeAudioSetup ("Fake 2x2") },
                  { "instanceGraph", "<FILTERGRAPH version=\"3\"><FILTER uid=\"1\" type=\"audioInput\"/><FILTER uid=\"2\" type=\"audioOutput\"/>"
                                     + instance (3, 0, 1, 2, false) + "</FILTERGRAPH>" } });
    settings = temp.open();
    host = createHostBesideJack (*settings);
    auto& deviceManager = host->getDeviceManager();
    ASSERT_EQ (deviceManager.getCurrentAudioDeviceType(), "Fake");
    ASSERT_NE (deviceManager.getCurrentAudioDevice(), nullptr);

    TRAudioSettings panel (deviceManager, [this] { return host->describeLostDevice(); }, host.get());
    const PanelView view (panel);
    const auto chooseType = [&] (const juce::String& name)
    {
        auto& typeBox = view.box (typeRow);
        const int index = PanelView::items (typeBox).indexOf (name);
        ASSERT_GE (index, 0);
        typeBox.setSelectedItemIndex (index, juce::sendNotificationSync);
        pumpMessages (100);
    };

    chooseType ("JACK");
    ASSERT_TRUE (pumpMessagesUntil ([&] { return deviceManager.getCurrentAudioDevice() != nullptr; }, 5000));
    chooseType ("Fake");
    ASSERT_TRUE (pumpMessagesUntil ([&] { return deviceManager.getCurrentAudioDevice() != nullptr; }, 5000));
    server.stop();

    chooseType ("JACK");
    ASSERT_TRUE (pumpMessagesUntil ([&] { return view.status() == "No JACK server is running"; }, 5000)) << view.status();
    EXPECT_TRUE (host->isDeviceLost());
    EXPECT_EQ (host->describeLostDevice(), "No JACK server is running");

    host->saveSettings ("while no server runs", false);
    const auto chosen = juce::parseXML (settings->getValue ("audioSetup"));
    ASSERT_NE (chosen, nullptr);
    EXPECT_EQ (chosen->getStringAttribute ("deviceType"), "JACK");

    ASSERT_TRUE (server.restart()) << server.getLog();
    ASSERT_TRUE (source.reopen());
    ASSERT_TRUE (recorder.reopen());
    ASSERT_TRUE (pumpMessagesUntil ([&] { return ! host->isDeviceLost(); }, 15000)) << temp.readLog();
    auto* device = deviceManager.getCurrentAudioDevice();
    ASSERT_NE (device, nullptr);
    EXPECT_TRUE (device->isOpen());
    EXPECT_EQ (deviceManager.getCurrentAudioDeviceType(), "JACK");
    EXPECT_TRUE (temp.readLog().contains ("] Audio device rejoined\nAudio device rejoined: " + deviceManager.getAudioDeviceSetup().inputDeviceName))
        << temp.readLog();
    pumpMessages (100);
    EXPECT_EQ (host->getInstanceProcessor (0)->getRoutingName (true), device->getInputChannelNames()[1]);
    EXPECT_TRUE (device->getActiveInputChannels()[1]);
    EXPECT_TRUE (device->getActiveOutputChannels()[2]);

    const auto joined = deviceManager.getAudioDeviceSetup().outputDeviceName;
    EXPECT_TRUE (pumpMessagesUntil ([&] { return view.status().isEmpty() && view.box (outputRow).getText() == joined; }, 5000))
        << view.status() << " / " << view.box (outputRow).getText();
    EXPECT_TRUE (PanelView::items (view.box (inputRow)).contains ("tavsource"));

    host->saveSettings ("joined", false);
    const auto saved = juce::parseXML (settings->getValue ("audioSetup"));
    ASSERT_NE (saved, nullptr);
    EXPECT_EQ (saved->getStringAttribute ("deviceType"), "JACK");
    EXPECT_EQ (saved->getStringAttribute ("audioOutputDeviceName"), joined);
}

/** A server that answers but refuses the program's client (here: it cannot make the client's
    semaphore) is not "no server": the panel and the log say the program could not join it,
    and the host joins it once it accepts the client. */
TEST_F (JackHost, AServerThatRefusesTheClientIsToldApartFromNoServer)
{
    DialogCapture dialogs;

    // Before the host's first scan, which joins the server for good.
    const auto blocker = juce::File ("/dev/shm/jack_sem." + juce::String ((int) getuid()) + "_"
                                     + juce::String (server.getName()) + "_" + TRJackAudioIODeviceType::clientName);
    ASSERT_TRUE (blocker.createDirectory().wasOk());
    const juce::ScopeGuard removeBlocker { [&] { blocker.deleteFile(); } };

    temp.write ({ { "audioSetup", makeFakeAudioSetup ("Fake 2x2") } });
    settings = temp.open();
    host = createHostBesideJack (*settings);
    auto& deviceManager = host->getDeviceManager();

    TRAudioSettings panel (deviceManager, [this] { return host->describeLostDevice(); }, host.get());
    const PanelView view (panel);
    auto& typeBox = view.box (typeRow);
    typeBox.setSelectedItemIndex (PanelView::items (typeBox).indexOf ("JACK"), juce::sendNotificationSync);

    EXPECT_TRUE (pumpMessagesUntil ([&] { return view.status() == "Could not join the JACK server"; }, 5000)) << view.status();
    EXPECT_TRUE (host->isDeviceLost());
    EXPECT_TRUE (temp.readLog().contains ("Reason: Could not join the JACK server")) << temp.readLog();
    pumpMessages (1500);   // a scan or two more, refused as well
    EXPECT_EQ (view.status(), "Could not join the JACK server");

    ASSERT_TRUE (blocker.deleteFile());
    EXPECT_TRUE (pumpMessagesUntil ([&] { return ! host->isDeviceLost(); }, 15000)) << temp.readLog();
    ASSERT_NE (deviceManager.getCurrentAudioDevice(), nullptr);
    EXPECT_TRUE (pumpMessagesUntil ([&] { return view.status().isEmpty(); }, 5000)) << view.status();
}
