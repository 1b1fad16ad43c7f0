/*
 * Tests the standalone main window on a host of fake audio devices. The fixture writes a settings
 * file, opens the window on it and, after each test, deletes the window, any alert boxes left on
 * the desktop and then the settings. The tests cover the status text as devices change or are
 * lost, the size limits and title-bar layout, restoring or centring the saved position, the quit
 * confirmation, the settings dialog, what the window saves on destruction, which editor it shows,
 * and snapshots. Helpers find alert boxes and the settings dialog among desktop components and
 * press buttons by caption.
 */
#include "../standalone/FakeAudioDevice.h"
#include "../standalone/StandaloneTestSupport.h"
#include "Snapshot.h"
#include "TRAudioProcessorEditor.h"
#include "TRAudioSettings.h"
#include "TREditor.h"
#include "TRStandaloneWindow.h"
#include "WindowTestSupport.h"

using namespace tavrisen::test;

namespace
{
    std::vector<juce::AlertWindow*> openAlertWindows()
    {
        // Every AlertWindow on the desktop, shown or not; tests count them and TearDown deletes
        // each one.
        std::vector<juce::AlertWindow*> found;
        auto& desktop = juce::Desktop::getInstance();
        for (int i = 0; i < desktop.getNumComponents(); ++i)
            if (auto* alert = dynamic_cast<juce::AlertWindow*> (desktop.getComponent (i)))
                found.push_back (alert);
        return found;
    }

    juce::DialogWindow* findSettingsDialog()
    {
        auto& desktop = juce::Desktop::getInstance();
        // Only the dialog whose content is a TRAudioSettings is returned, so other dialogs on the
        // desktop are passed over.
        for (int i = 0; i < desktop.getNumComponents(); ++i)
            if (auto* dialog = dynamic_cast<juce::DialogWindow*> (desktop.getComponent (i)))
                if (dynamic_cast<TRAudioSettings*> (dialog->getContentComponent()) != nullptr)
                    return dialog;
        return nullptr;
    }

    /** Presses the button of that caption in the box, as a click would. */
    void press (juce::AlertWindow& alert, const juce::String& caption)
    {
        // Every matching direct child is clicked, not just the first.
        for (auto* child : alert.getChildren())
            if (auto* button = dynamic_cast<juce::Button*> (child); button != nullptr && button->getButtonText() == caption)
                button->triggerClick();
    }

    std::vector<std::unique_ptr<juce::AudioIODeviceType>> fakeTypes()
    {
        std::vector<std::unique_ptr<juce::AudioIODeviceType>> types;
        // Two types: one whose devices each do input and output, and "Split", with "In 1" and "Out
        // 1" listed separately for a setup whose input and output are different devices.
        types.push_back (std::make_unique<FakeAudioDeviceType> (std::vector<FakeDeviceSpec> { { "Fake 2x2", 2, 2 }, { "Fake 8x8", 8, 8 } }));
        types.push_back (std::make_unique<FakeAudioDeviceType> (std::vector<FakeDeviceSpec> { { "In 1", 2, 2 }, { "Out 1", 2, 2 } },
                                                                "Split", true));
        return types;
    }
}

/** The main window on a host of fake devices, with a settings file of its own and the
    report dialogs collected instead of shown. */
class StandaloneWindowTest : public ::testing::Test
{
protected:
    // The default writes an audio setup for "Fake 2x2"; open ({}) writes no values, leaving the
    // window with no device.
    void open (const std::vector<std::pair<juce::String, juce::String>>& values = { { "audioSetup", makeFakeAudioSetup ("Fake 2x2") } },
               bool diagnosticMode = false)
    {
        // The file is written before it is opened, so the host and window read these values when
        // built.
        temp.write (values);
        settings = temp.open();
        // The window takes ownership of the host; both get the settings only as a raw pointer, so
        // the settings must outlive them.
        window = std::make_unique<TRStandaloneWindow> (juce::Colour (0xff1c252c),
                                                       std::make_unique<TRStandaloneHost> (settings.get(), fakeTypes()),
                                                       settings.get(), diagnosticMode);
        window->setVisible (true);
        // Delivers what construction posted, so each test starts on a settled window.
        EXPECT_TRUE (deliverMessagesPostedSoFar());
    }

    /** Whether the status text comes to read so, as it follows the device manager's broadcasts. */
    bool statusBecomes (const juce::String& text)
    {
        // Polls, because the label follows broadcasts that arrive through the message loop, not at
        // once.
        return pumpMessagesUntil ([&] { return window->getStatusLabel().getText() == text; }, windowEventLimit);
    }

    void TearDown() override
    {
        // The window goes before the settings it and its host point at; alert boxes still on the
        // desktop are deleted after it.
        window.reset();
        for (auto* alert : openAlertWindows())
            delete alert;
        settings.reset();
    }

    TRStandaloneHost& host()  { return *window->getHost(); }

    TempSettings temp;
    DialogCapture dialogs;
    std::unique_ptr<juce::PropertiesFile> settings;
    std::unique_ptr<TRStandaloneWindow> window;
};

TEST_F (StandaloneWindowTest, StatusTextNamesTheDevicesAndBufferSizeOrAsksForADevice)
{
    // No audioSetup value, so the status and its tooltip ask for a device.
    open ({});
    EXPECT_EQ (window->getStatusLabel().getText(), "Select Audio Device");
    EXPECT_EQ (window->getStatusLabel().getTooltip(), "Select Audio Device");

    auto& deviceManager = host().getDeviceManager();
    auto setup = deviceManager.getAudioDeviceSetup();
    setup.inputDeviceName = setup.outputDeviceName = "Fake 8x8";
    // An empty string means the device manager accepted the setup.
    ASSERT_EQ (deviceManager.setAudioDeviceSetup (setup, true), "");
    EXPECT_TRUE (statusBecomes ("Fake 8x8 (64 samples)"));
    EXPECT_EQ (window->getStatusLabel().getTooltip(), "Fake 8x8 (64 samples)");

    deviceManager.setCurrentAudioDeviceType ("Split", true);
    setup = deviceManager.getAudioDeviceSetup();
    setup.inputDeviceName = "In 1";
    setup.outputDeviceName = "Out 1";
    ASSERT_EQ (deviceManager.setAudioDeviceSetup (setup, true), "");
    // Separate input and output devices: both names, then the buffer size.
    EXPECT_TRUE (statusBecomes (juce::String (juce::CharPointer_UTF8 ("In 1 \xe2\x86\x92 Out 1 (64 samples)"))));

    deviceManager.closeAudioDevice();
    // Closing the device turns the status back to the request for one.
    EXPECT_TRUE (statusBecomes ("Select Audio Device"));
}

TEST_F (StandaloneWindowTest, OnlyTheHeightChangesBetweenTheContentsHeightAnd900)
{
    open();
    auto* content = window->getContent();
    ASSERT_NE (content, nullptr);
    // The lowest height is the content's preferred height plus the title bar.
    const int minimumHeight = content->getPreferredHeight() + TRStandaloneWindow::titleBarHeight;

    auto* constrainer = window->getConstrainer();
    ASSERT_NE (constrainer, nullptr);
    EXPECT_EQ (constrainer->getMinimumWidth(), 560);
    EXPECT_EQ (constrainer->getMaximumWidth(), 560);
    EXPECT_EQ (constrainer->getMinimumHeight(), minimumHeight);
    EXPECT_EQ (constrainer->getMaximumHeight(), 900);

    // A 900 by 2000 request comes out 560 by 900; a 300 by 50 one comes out 560 wide at the lowest
    // height.
    window->setBoundsConstrained ({ 10, 10, 900, 2000 });
    EXPECT_EQ (window->getWidth(), 560);
    EXPECT_EQ (window->getHeight(), 900);
    window->setBoundsConstrained ({ 10, 10, 300, 50 });
    EXPECT_EQ (window->getWidth(), 560);
    EXPECT_EQ (window->getHeight(), minimumHeight);

    // Title bar: the gear at the left, the status text after it, 87 pixels left to the buttons.
    EXPECT_EQ (window->getSettingsButton().getBounds(), juce::Rectangle<int> (8, 5, 22, 22));
    // Starting at x 35 with 87 pixels left over, the label is 560 - 122 = 438 wide: 35 + 438 + 87
    // = 560.
    EXPECT_EQ (window->getStatusLabel().getBounds(), juce::Rectangle<int> (35, 3, 560 - 122, 26));
    EXPECT_EQ (window->getSettingsButton().getTooltip(), "Settings");
}

TEST_F (StandaloneWindowTest, SavedPositionIsRestoredAndARejectedOneCentresTheWindow)
{
    // Only four numbers with a nonzero size restore; three numbers, a zero size or an empty value
    // centre the window.
    const struct { const char* state; bool restored; } cases[] {
        { "100 120 560 500", true },
        { "1 2 3", false },
        { "10 10 0 0", false },
        { "", false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.state);
        open ({ { "audioSetup", makeFakeAudioSetup ("Fake 2x2") }, { "mainWindowState", c.state } });

        if (c.restored)
        {
            EXPECT_EQ (window->getBounds(), juce::Rectangle<int> (100, 120, 560, 500));
        }
        else
        {
            const auto area = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;
            // Within one pixel, as halving an odd difference rounds.
            EXPECT_NEAR (window->getBounds().getCentreX(), area.getCentreX(), 1);
            EXPECT_NEAR (window->getBounds().getCentreY(), area.getCentreY(), 1);
            EXPECT_EQ (window->getWidth(), 560);
        }

        // Each case ends its window and settings and deletes the file, so the next case starts
        // from its own values only.
        window.reset();
        settings.reset();
        temp.getFile().deleteFile();
    }
}

TEST_F (StandaloneWindowTest, OneConfirmationAtATimeAndCancelKeepsRunning)
{
    open();

    // Two presses in a row must still open one box.
    window->closeButtonPressed();
    window->closeButtonPressed();
    ASSERT_TRUE (pumpMessagesUntil ([] { return ! openAlertWindows().empty(); }, windowEventLimit));
    // Delivers what the second press may have posted, so a second box would be counted.
    ASSERT_TRUE (deliverMessagesPostedSoFar());
    ASSERT_EQ (openAlertWindows().size(), 1u);
    auto* box = openAlertWindows().front();
    EXPECT_EQ (box->getName(), "Are you sure?");
    EXPECT_TRUE (window->isQuitDialogOpen());

    press (*box, "Cancel");
    EXPECT_TRUE (pumpMessagesUntil ([&] { return openAlertWindows().empty(); }, windowEventLimit));
    ASSERT_TRUE (deliverMessagesPostedSoFar());
    EXPECT_FALSE (window->isQuitDialogOpen());
    EXPECT_FALSE (juce::MessageManager::getInstance()->hasStopMessageBeenSent());
    // Cancel wrote no quit-confirmation save.
    EXPECT_FALSE (temp.readLog().contains ("quit confirmed by user"));

    // Escape and closing the box report what "Cancel" reports: they keep running too.
    window->handleQuitResult (0);
    EXPECT_FALSE (juce::MessageManager::getInstance()->hasStopMessageBeenSent());

    window->closeButtonPressed();
    // A fresh box opens, so cancelling cleared the one-box-at-a-time state.
    EXPECT_TRUE (pumpMessagesUntil ([] { return openAlertWindows().size() == 1; }, windowEventLimit));
}

TEST_F (StandaloneWindowTest, SettingsDialogOpensOnTheGearAndCloseEndsIt)
{
    open();

    window->getSettingsButton().triggerClick();
    ASSERT_TRUE (pumpMessagesUntil ([] { return findSettingsDialog() != nullptr; }, windowEventLimit));
    auto* dialog = findSettingsDialog();
    EXPECT_EQ (dialog->getName(), "Settings");
    // At least the panel's own size: with no window manager here the space meant for the
    // native frame goes to the content too.
    EXPECT_GE (dialog->getContentComponent()->getWidth(), 480);
    EXPECT_GE (dialog->getContentComponent()->getHeight(), 358);
    // The dialog is modal until its Close button ends it.
    EXPECT_TRUE (dialog->isCurrentlyModal());

    for (auto* child : dialog->getContentComponent()->getChildren())
        if (auto* button = dynamic_cast<juce::Button*> (child); button != nullptr && button->getButtonText() == "Close")
            button->triggerClick();

    EXPECT_TRUE (pumpMessagesUntil ([] { return findSettingsDialog() == nullptr; }, windowEventLimit));
}

TEST_F (StandaloneWindowTest, DestructionStoresThePositionAndSavesInOrder)
{
    open();
    window->getSettingsButton().triggerClick();   // a dialog left open at shutdown goes first
    ASSERT_TRUE (pumpMessagesUntil ([] { return findSettingsDialog() != nullptr; }, windowEventLimit));
    window->setBounds (40, 50, 560, 600);
    ASSERT_TRUE (deliverMessagesPostedSoFar());

    // Destroying the window also removes the dialog left open.
    window.reset();
    EXPECT_EQ (findSettingsDialog(), nullptr);

    // The exact order of save reasons: the instance added at open, the window state at shutdown,
    // then two host shutdown saves.
    EXPECT_EQ (getSaveReasons (temp.readLog()),
               juce::StringArray ({ "added Tavrisen instance", "saved main window state during shutdown",
                                    "standalone host shutdown", "standalone host shutdown" }));
    settings = temp.open();
    // Compared by prefix, as more may follow the four bounds in the stored value.
    EXPECT_TRUE (settings->getValue ("mainWindowState").startsWith ("40 50 560 600"));
}

TEST_F (StandaloneWindowTest, DiagnosticModeShowsTheCompactEditor)
{
    // Opened once per mode, each window and settings ended before the next.
    for (const bool diagnostic : { false, true })
    {
        open ({ { "audioSetup", makeFakeAudioSetup ("Fake 2x2") } }, diagnostic);
        auto* editor = window->getContent()->getEditor();
        ASSERT_NE (editor, nullptr);
        // Diagnostic mode shows the compact TRAudioProcessorEditor; otherwise the TREditor.
        EXPECT_EQ (dynamic_cast<TRAudioProcessorEditor*> (editor) != nullptr, diagnostic);
        EXPECT_EQ (dynamic_cast<TREditor*> (editor) != nullptr, ! diagnostic);
        window.reset();
        settings.reset();
    }
}

TEST_F (StandaloneWindowTest, Snapshot)
{
    open();
    // A second, lite instance beside the one the window starts with, so the snapshot shows two.
    host().addInstance (1, 1, nullptr, TRAudioProcessor::liteModel);
    ASSERT_TRUE (deliverMessagesPostedSoFar());
    ASSERT_EQ (host().getNumInstances(), 2);
    ASSERT_NE (window->getContent()->getEditor(), nullptr);

    saveSnapshot (*window, "main-window.png");
}

TEST_F (StandaloneWindowTest, StatusTextSaysTheDeviceIsLostUntilItIsBack)
{
    open();
    // The fake device is reached through the device manager so that it can be made to fail.
    auto* device = dynamic_cast<FakeAudioDevice*> (host().getDeviceManager().getCurrentAudioDevice());
    ASSERT_NE (device, nullptr);
    EXPECT_EQ (window->getStatusLabel().getText(), "Fake 2x2 (64 samples)");

    device->lose ("The server stopped");
    // The status names the lost device, not the message it was lost with.
    EXPECT_TRUE (statusBecomes ("Audio device lost: Fake 2x2"));
    EXPECT_EQ (window->getStatusLabel().getTooltip(), "Audio device lost: Fake 2x2");
    EXPECT_EQ (window->getStatusLabel().findColour (juce::Label::textColourId), juce::Colour (0xfffa8072));
    saveSnapshot (*window, "main-window-device-lost.png");

    // Still listed, so the next poll opens it again.
    ASSERT_TRUE (pumpMessagesUntil ([&] { return ! host().isDeviceLost(); }, windowEventLimit));
    EXPECT_TRUE (statusBecomes ("Fake 2x2 (64 samples)"));
    // The lost colour gives way to the ordinary one once the device is back.
    EXPECT_EQ (window->getStatusLabel().findColour (juce::Label::textColourId), juce::Colour (0xffa9aaac));
}

// Last: a confirmed quit stops this process's message loop for good.
TEST_F (StandaloneWindowTest, QuitAnswerSavesFirstThenQuits)
{
    // A fresh window whose quit is confirmed, after which no later test can pump messages.
    open();
    window->closeButtonPressed();
    ASSERT_TRUE (pumpMessagesUntil ([] { return openAlertWindows().size() == 1; }, windowEventLimit));

    press (*openAlertWindows().front(), "Quit");
    EXPECT_TRUE (pumpMessagesUntil ([] { return juce::MessageManager::getInstance()->hasStopMessageBeenSent(); }, windowEventLimit));
    // By the time the stop message has been sent, the quit save follows the one made at open.
    EXPECT_EQ (getSaveReasons (temp.readLog()), juce::StringArray ({ "added Tavrisen instance", "quit confirmed by user" }));
}
