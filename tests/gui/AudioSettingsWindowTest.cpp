#include "../standalone/FakeAudioDevice.h"
#include "DesktopWindowManager.h"
#include "JackTestServer.h"
#include "TRAudioSettings.h"
#include "TRStandaloneWindow.h"
#include "WindowTestSupport.h"

using namespace tavrisen::test;

/*  The settings dialog under a real window manager (the display's own, or else openbox), its
    boxes opened with the pointer through xdotool, as a person would. */

namespace
{
    std::vector<std::unique_ptr<juce::AudioIODeviceType>> fakeTypesWithACardlessOne()
    {
        std::vector<std::unique_ptr<juce::AudioIODeviceType>> types;
        types.push_back (std::make_unique<FakeAudioDeviceType> (std::vector<FakeDeviceSpec> { { "Fake 2x2", 2, 2 }, { "Fake 8x8", 8, 8 } }));
        types.push_back (std::make_unique<FakeAudioDeviceType> (std::vector<FakeDeviceSpec> { { "In 1", 2, 2 }, { "Out 1", 2, 2 } },
                                                                "Split", true));
        // A sound system without a card, as ALSA is on a machine that has none.
        types.push_back (std::make_unique<FakeAudioDeviceType> (std::vector<FakeDeviceSpec> {}, "Cardless", true));
        return types;
    }

    juce::DialogWindow* findShownSettingsDialog()
    {
        auto& desktop = juce::Desktop::getInstance();
        for (int i = 0; i < desktop.getNumComponents(); ++i)
            if (auto* dialog = dynamic_cast<juce::DialogWindow*> (desktop.getComponent (i)))
                if (dynamic_cast<TRAudioSettings*> (dialog->getContentComponent()) != nullptr && dialog->isShowing())
                    return dialog;
        return nullptr;
    }

    /** The open list: the front modal component when it is not the dialog. */
    juce::Component* findOpenMenu (const juce::Component& dialog)
    {
        auto* front = juce::Component::getCurrentlyModalComponent();
        return front != nullptr && front != &dialog && front->isShowing() ? front : nullptr;
    }

    /** Runs xdotool while the message loop keeps running, as it does under a person's hand:
        the program answers the press before the release and the window manager's replies come. */
    void xdotool (const juce::StringArray& arguments)
    {
        juce::ChildProcess process;
        juce::StringArray command { "xdotool" };
        command.addArray (arguments);
        ASSERT_TRUE (process.start (command, 0));
        pumpMessagesUntil ([&] { return ! process.isRunning(); }, windowEventLimit);
    }

    void clickAt (juce::Point<int> screenPosition)
    {
        // No --sync: it waits for a motion, and there is none when the pointer is already there.
        xdotool ({ "mousemove", juce::String (screenPosition.x), juce::String (screenPosition.y) });
        // Pressed once the program has seen the pointer arrive, as under a person's hand.
        EXPECT_TRUE (pumpMessagesUntil ([&]
        {
            return juce::Desktop::getInstance().getMainMouseSource().getScreenPosition().roundToInt() == screenPosition;
        }, windowEventLimit)) << "the pointer's arrival at " << screenPosition.toString() << " never reached the program";
        xdotool ({ "click", "1" });
    }

class AudioSettingsWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_NE (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay(), nullptr) << "no X display";
        windowManager = std::make_unique<DesktopWindowManager>();
        ASSERT_TRUE (windowManager->isRunning()) << "openbox did not start (scripts/install-deps.sh installs it)";

        writeSettings();
        settings = temp.open();
        window = std::make_unique<TRStandaloneWindow> (juce::Colour (0xff1c252c),
                                                       std::make_unique<TRStandaloneHost> (settings.get(), createDeviceTypes()),
                                                       settings.get(), false);
        window->setVisible (true);
        ASSERT_TRUE (waitUntilPlaced (*window)) << "the window was never shown";

        clickAt (window->getSettingsButton().getScreenBounds().getCentre());
        ASSERT_TRUE (pumpMessagesUntil ([] { return findShownSettingsDialog() != nullptr; }, windowEventLimit));
        dialog = findShownSettingsDialog();
        panel = dynamic_cast<TRAudioSettings*> (dialog->getContentComponent());
        ASSERT_TRUE (waitUntilPlaced (*dialog)) << "the dialog was never shown";
    }

    virtual void writeSettings()  { temp.write ({ { "audioSetup", makeFakeAudioSetup ("Fake 2x2") } }); }
    virtual std::vector<std::unique_ptr<juce::AudioIODeviceType>> createDeviceTypes()  { return fakeTypesWithACardlessOne(); }

    void TearDown() override
    {
        juce::PopupMenu::dismissAllActiveMenus();
        pumpMessages (50);
        window.reset();
        settings.reset();
        pumpMessages (50);
        windowManager.reset();
    }

    std::vector<juce::ComboBox*> visibleBoxes()
    {
        std::vector<juce::ComboBox*> boxes;
        for (auto* child : panel->getChildren())
            if (auto* box = dynamic_cast<juce::ComboBox*> (child); box != nullptr && box->isVisible())
                boxes.push_back (box);
        return boxes;
    }

    /** Clicks the box and reports whether its list opens and stays open, also through the
        window manager's raise of the dialog, which it makes and answers on clicks. */
    ::testing::AssertionResult opensAndStaysOpen (juce::ComboBox& box)
    {
        clickAt (box.getScreenBounds().getCentre());
        if (! pumpMessagesUntil ([this] { return findOpenMenu (*dialog) != nullptr; }, windowEventLimit))
            return ::testing::AssertionFailure() << "no list opened";
        pumpMessages (300);   // a list that closes by itself does so in this time
        if (findOpenMenu (*dialog) == nullptr)
            return ::testing::AssertionFailure() << "the list closed by itself";

        xdotool ({ "windowraise", juce::String ((juce::int64) (juce::pointer_sized_int) dialog->getWindowHandle()) });
        pumpMessages (300);   // the same for a list that the raise closes
        if (findOpenMenu (*dialog) == nullptr)
            return ::testing::AssertionFailure() << "the list closed when the window manager raised the dialog";
        juce::PopupMenu::dismissAllActiveMenus();
        if (! pumpMessagesUntil ([&] { return findOpenMenu (*dialog) == nullptr && ! box.isPopupActive(); }, windowEventLimit))
            return ::testing::AssertionFailure() << "the list did not close";
        return ::testing::AssertionSuccess();
    }

    /** Picks the type from the type box's list with the pointer. */
    void chooseType (const juce::String& name)
    {
        auto& typeBox = *visibleBoxes().front();
        clickAt (typeBox.getScreenBounds().getCentre());
        ASSERT_TRUE (pumpMessagesUntil ([this] { return findOpenMenu (*dialog) != nullptr; }, windowEventLimit)) << "the type list did not open";
        pumpMessages (300);   // a list that closes by itself does so in this time
        auto* menu = findOpenMenu (*dialog);
        ASSERT_NE (menu, nullptr) << "the type list closed by itself";

        const int index = typeBox.indexOfItemId ([&] { for (int i = 0; i < typeBox.getNumItems(); ++i)
                                                          if (typeBox.getItemText (i) == name) return typeBox.getItemId (i);
                                                      return 0; }());
        ASSERT_GE (index, 0);
        ASSERT_LT (index, menu->getNumChildComponents());
        clickAt (menu->getChildComponent (index)->getScreenBounds().getCentre());
        ASSERT_TRUE (pumpMessagesUntil ([&] { return host().getDeviceManager().getCurrentAudioDeviceType() == name; }, windowEventLimit));
        ASSERT_TRUE (pumpMessagesUntil ([&] { return findOpenMenu (*dialog) == nullptr && ! typeBox.isPopupActive(); }, windowEventLimit));
        ASSERT_TRUE (deliverMessagesPostedSoFar());   // the panel's refill for the type among them
    }

    TRStandaloneHost& host()  { return *window->getHost(); }

    std::unique_ptr<DesktopWindowManager> windowManager;
    TempSettings temp;
    DialogCapture dialogs;
    std::unique_ptr<juce::PropertiesFile> settings;
    std::unique_ptr<TRStandaloneWindow> window;
    juce::DialogWindow* dialog = nullptr;
    TRAudioSettings* panel = nullptr;
};

TEST_F (AudioSettingsWindow, EveryBoxOpensItsListAfterATypeSwitch)
{
    // From an open device to a type without devices, as from JACK to ALSA on a machine without
    // a sound card, then to a type that lists input devices apart.
    for (const juce::String type : { "Cardless", "Split" })
    {
        SCOPED_TRACE (type);
        chooseType (type);
        for (auto* box : visibleBoxes())
            EXPECT_TRUE (opensAndStaysOpen (*box)) << "box at y " << box->getY();
    }
}

/** The program's own device types (ALSA and JACK) on a JACK server of the test's own, from a
    saved set-up on the server's device "system" with one instance on input 2 and outputs 3 + 4. */
class AudioSettingsWindowOnJack : public AudioSettingsWindow
{
protected:
    void writeSettings() override
    {
        temp.write ({ { "audioSetup", "<DEVICESETUP deviceType=\"JACK\" audioOutputDeviceName=\"system\" audioInputDeviceName=\"system\" "
                                      "audioDeviceRate=\"48000.0\" audioDeviceInChans=\"10\" audioDeviceOutChans=\"1100\"/>" },
                      { "instanceGraph", "<FILTERGRAPH version=\"3\"><FILTER uid=\"1\" type=\"audioInput\"/><FILTER uid=\"2\" type=\"audioOutput\"/>"
                                         "<FILTER uid=\"3\" type=\"tavRisen\" model=\"1\" input=\"1\" output=\"2\" stereoOutput=\"1\"/></FILTERGRAPH>" } });
    }

    std::vector<std::unique_ptr<juce::AudioIODeviceType>> createDeviceTypes() override  { return {}; }

    bool runsOnSystem()
    {
        auto& deviceManager = host().getDeviceManager();
        auto* device = deviceManager.getCurrentAudioDevice();
        const auto setup = deviceManager.getAudioDeviceSetup();
        return device != nullptr && device->isOpen() && setup.inputDeviceName == "system" && setup.outputDeviceName == "system";
    }

    JackTestServer server;   // before the window's host, which joins it
};

/** The server stops while Settings is open, the user turns to ALSA, the server comes back and
    the user chooses JACK again: the program joins the server's device it ran on, input and
    output, with the instance's channels, and a quit keeps JACK. */
TEST_F (AudioSettingsWindowOnJack, JackChosenAgainAfterALossAndAlsaOpensTheServersDevice)
{
    ASSERT_TRUE (runsOnSystem());
    server.stop();
    // As the user sees it: the panel says so and lists no device of the server that stopped.
    ASSERT_TRUE (pumpMessagesUntil ([this] { return host().isDeviceLost() && visibleBoxes()[2]->getNumItems() == 0; }, windowEventLimit));

    chooseType ("ALSA");
    ASSERT_FALSE (host().isDeviceLost());
    ASSERT_TRUE (server.restart()) << server.getLog();

    chooseType ("JACK");
    ASSERT_TRUE (pumpMessagesUntil ([this] { return runsOnSystem(); }, 5000))
        << "title: " << window->getStatusLabel().getText() << ", input: " << visibleBoxes()[1]->getText()
        << ", output: " << visibleBoxes()[2]->getText();

    auto* device = host().getDeviceManager().getCurrentAudioDevice();
    EXPECT_TRUE (device->getActiveInputChannels()[1]);
    EXPECT_TRUE (device->getActiveOutputChannels()[2]);
    EXPECT_TRUE (device->getActiveOutputChannels()[3]);
    EXPECT_TRUE (pumpMessagesUntil ([this] { return window->getStatusLabel().getText().startsWith ("system ("); }, windowEventLimit))
        << window->getStatusLabel().getText();
    EXPECT_EQ (visibleBoxes()[1]->getText(), "system");
    EXPECT_EQ (visibleBoxes()[2]->getText(), "system");

    window.reset();
    const auto saved = temp.open()->getXmlValue ("audioSetup");
    ASSERT_NE (saved, nullptr);
    EXPECT_EQ (saved->getStringAttribute ("deviceType"), "JACK");
    EXPECT_EQ (saved->getStringAttribute ("audioInputDeviceName"), "system");
    EXPECT_EQ (saved->getStringAttribute ("audioOutputDeviceName"), "system");
}

} // namespace
