/*
 * Tests TRAudioSettings against a juce::AudioDeviceManager filled with fake device types, so each
 * choice in the panel can be checked against the device setup it produces. Each test calls openOn
 * with types built in a lambda; openOn hands ownership of the types to the manager, keeps raw
 * pointers for reading their counters, opens a device and only then builds the panel. The
 * accessors find the panel's boxes, labels and button by type and position in child order, so they
 * depend on the order the panel adds its children. TearDown destroys the panel before closing the
 * device.
 */
#include "../standalone/FakeAudioDevice.h"
#include "../standalone/StandaloneTestSupport.h"
#include "Snapshot.h"
#include "TRAudioSettings.h"
#include "UiTestSupport.h"

using namespace tavrisen::test;

namespace
{
    // Reads items by index, in the order they are shown; item IDs are checked separately where
    // they matter.
    juce::StringArray itemTexts (const juce::ComboBox& box)
    {
        juce::StringArray texts;
        for (int i = 0; i < box.getNumItems(); ++i)
            texts.add (box.getItemText (i));
        return texts;
    }

    FakeDeviceSpec device (const juce::String& name, juce::Array<double> rates = {}, juce::Array<int> sizes = {})
    {
        FakeDeviceSpec spec { name, 2, 2 };
        spec.sampleRates = std::move (rates);
        spec.bufferSizes = std::move (sizes);
        return spec;
    }

    // The separator the panel puts between a buffer size and its latency in the size box's item
    // texts.
    const juce::String bullet (juce::CharPointer_UTF8 ("  \xe2\x80\xa2  "));

    /** The panel drawn on the dialog's background, as the user sees it. */
    void saveOnDialogBackground (juce::Component& panel, const juce::String& fileName)
    {
        // Filled with the same colour the settings dialog is built with below, so the saved
        // picture matches what the user sees.
        struct Plate : juce::Component { void paint (juce::Graphics& g) override { g.fillAll (juce::Colour (0xff1c252c)); } } plate;
        plate.setSize (panel.getWidth(), panel.getHeight());
        plate.addAndMakeVisible (panel);
        saveSnapshot (plate, fileName);
        // The fixture owns the panel, so it is taken off the plate before the plate goes out of
        // scope; it is left with no parent.
        plate.removeChildComponent (&panel);
    }
}

/** The panel on a device manager of fake device types, as the host's own would be. */
class AudioSettingsPanel : public ::testing::Test
{
protected:
    /** Adds the types and opens the first device of the first type. */
    void openOn (std::vector<std::unique_ptr<FakeAudioDeviceType>> types, double rate = 0.0, int bufferSize = 0,
                 std::function<juce::String()> describeProblem = {})
    {
        for (auto& type : types)
        {
            // The raw pointer is taken before the move; the manager then owns the type, so the
            // pointer is valid only as long as deviceManager is.
            fakeTypes.push_back (type.get());
            deviceManager.addAudioDeviceType (std::move (type));
        }

        // One input and two output channels, no saved state, falling back to the default device.
        deviceManager.initialise (1, 2, nullptr, true);
        if (rate > 0.0)
        {
            auto setup = deviceManager.getAudioDeviceSetup();
            setup.sampleRate = rate;
            setup.bufferSize = bufferSize;
            // A rate of 0 keeps what the device opened with; otherwise the given rate and size are
            // applied before the panel exists, so the panel starts from them.
            deviceManager.setAudioDeviceSetup (setup, true);
        }
        // Device-change broadcasts arrive as messages, so they are let through before the panel is
        // built.
        pumpMessages (20);
        panel = std::make_unique<TRAudioSettings> (deviceManager, std::move (describeProblem));
    }

    static std::unique_ptr<FakeAudioDeviceType> type (std::vector<FakeDeviceSpec> devices, const juce::String& name = "Fake",
                                                      bool separate = false)
    {
        return std::make_unique<FakeAudioDeviceType> (std::move (devices), name, separate);
    }

    void TearDown() override
    {
        // The panel goes first so closing the device is not seen by a panel still tied to the
        // manager.
        panel.reset();
        deviceManager.closeAudioDevice();
    }

    // Indices follow the panel's child order, so adding or reordering its children means updating
    // these.
    juce::ComboBox& box (int index)   { return *childrenOf<juce::ComboBox> (*panel)[(size_t) index]; }
    juce::ComboBox& typeBox()         { return box (0); }
    juce::ComboBox& inputBox()        { return box (1); }
    juce::ComboBox& outputBox()       { return box (2); }
    juce::ComboBox& rateBox()         { return box (3); }
    juce::ComboBox& sizeBox()         { return box (4); }
    juce::Label& label (int index)    { return *childrenOf<juce::Label> (*panel)[(size_t) index]; }
    juce::Label& outputLabel()        { return label (2); }
    juce::Label& statusLabel()        { return label (5); }
    juce::Button& closeButton()       { return *childrenOf<juce::Button> (*panel).front(); }

    juce::AudioDeviceManager deviceManager;
    std::vector<FakeAudioDeviceType*> fakeTypes;
    std::unique_ptr<TRAudioSettings> panel;
};

TEST_F (AudioSettingsPanel, ListsOnlyTheOfferedRatesAndBufferSizesUpTo512WithTheirLatency)
{
    openOn ([] { std::vector<std::unique_ptr<FakeAudioDeviceType>> t;
                 t.push_back (type ({ device ("Studio", { 44100.0, 48000.0, 192000.0 }, { 32, 64, 128, 256, 512, 1024, 2048 }) }));
                 return t; }(), 48000.0, 256);

    // Of the three offered rates only 44.1 and 48 kHz are listed, with IDs 1 and 2 by position.
    EXPECT_EQ (itemTexts (rateBox()), juce::StringArray ({ "44.1 kHz", "48.0 kHz" }));
    EXPECT_EQ (rateBox().getItemId (0), 1);
    EXPECT_EQ (rateBox().getItemId (1), 2);
    EXPECT_EQ (rateBox().getText(), "48.0 kHz");

    // Of the seven offered sizes 1024 and 2048 are dropped; latency is size over rate, e.g. 32 /
    // 48000 = 0.67 ms and 256 / 48000 = 5.33 ms.
    ASSERT_EQ (sizeBox().getNumItems(), 5);
    EXPECT_EQ (sizeBox().getItemText (0), "32 samples" + bullet + "0.67 ms");
    EXPECT_EQ (sizeBox().getItemText (3), "256 samples" + bullet + "5.33 ms");
    EXPECT_EQ (sizeBox().getItemText (4), "512 samples" + bullet + "10.67 ms");
    // IDs count from 1 by position, so 256, fourth in 32, 64, 128, 256, 512, is ID 4.
    EXPECT_EQ (sizeBox().getSelectedId(), 4);

    // A choice is applied at once, and the latency texts follow the new rate.
    rateBox().setSelectedId (1, juce::sendNotificationSync);
    EXPECT_EQ (deviceManager.getAudioDeviceSetup().sampleRate, 44100.0);
    // At 44.1 kHz: 64 / 44100 = 1.45 ms.
    EXPECT_EQ (sizeBox().getItemText (1), "64 samples" + bullet + "1.45 ms");
    sizeBox().setSelectedId (2, juce::sendNotificationSync);
    EXPECT_EQ (deviceManager.getAudioDeviceSetup().bufferSize, 64);
    EXPECT_EQ (sizeBox().getText(), "64 samples" + bullet + "1.45 ms");

    // A size the boxes do not list selects nothing; the device keeps it.
    auto setup = deviceManager.getAudioDeviceSetup();
    setup.bufferSize = 1024;
    ASSERT_EQ (deviceManager.setAudioDeviceSetup (setup, true), "");
    pumpMessages (20);
    // Selected ID 0 means no item is chosen.
    EXPECT_EQ (sizeBox().getSelectedId(), 0);
    EXPECT_EQ (deviceManager.getAudioDeviceSetup().bufferSize, 1024);
}

TEST_F (AudioSettingsPanel, OneTypeWithoutSeparateDevicesShowsThreeRowsAndChoosesOneDeviceForBoth)
{
    openOn ([] { std::vector<std::unique_ptr<FakeAudioDeviceType>> t; t.push_back (type ({ device ("Fake A"), device ("Fake B") })); return t; }());

    // With one type the type row is hidden, and without separate devices the input row too,
    // leaving one device row named Device.
    EXPECT_FALSE (typeBox().isVisible());
    EXPECT_FALSE (inputBox().isVisible());
    EXPECT_EQ (outputLabel().getText(), "Device");
    EXPECT_EQ (itemTexts (outputBox()), juce::StringArray ({ "Fake A", "Fake B" }));
    EXPECT_EQ (outputBox().getText(), "Fake A");

    // The box ends at x 456, 24 short of the 480-wide panel; the status line spans 24 to 456, and
    // the 68-pixel Close button is centred at (480 - 68) / 2 = 206.
    EXPECT_EQ (outputBox().getBounds(), juce::Rectangle<int> (154, 18, 302, 34));
    EXPECT_EQ (statusLabel().getBounds(), juce::Rectangle<int> (24, 156, 432, 34));
    EXPECT_EQ (closeButton().getBounds(), juce::Rectangle<int> (206, 312, 68, 28));
    EXPECT_EQ (closeButton().getButtonText(), "Close");

    outputBox().setSelectedId (2, juce::sendNotificationSync);
    const auto setup = deviceManager.getAudioDeviceSetup();
    EXPECT_EQ (setup.outputDeviceName, "Fake B");
    // One choice sets both directions to the same device.
    EXPECT_EQ (setup.inputDeviceName, "Fake B");
    EXPECT_EQ (outputBox().getText(), "Fake B");
    EXPECT_EQ (statusLabel().getText(), "");
}

TEST_F (AudioSettingsPanel, TypeWithSeparateDevicesAddsTheTypeAndInputRows)
{
    openOn ([] {
        std::vector<std::unique_ptr<FakeAudioDeviceType>> t;
        t.push_back (type ({ device ("Fake A") }));
        t.push_back (type ({ device ("In 1"), device ("Out 1"), device ("Both 2") }, "Split", true));
        return t; }());

    EXPECT_TRUE (typeBox().isVisible());
    EXPECT_EQ (itemTexts (typeBox()), juce::StringArray ({ "Fake", "Split" }));
    EXPECT_FALSE (inputBox().isVisible());
    // Each extra visible row moves the status line down by 46 from its base at 156.
    EXPECT_EQ (statusLabel().getY(), 156 + 46);

    typeBox().setSelectedId (2, juce::sendNotificationSync);
    // A type change takes effect through posted messages, so they are pumped before checking.
    pumpMessages (50);

    EXPECT_EQ (deviceManager.getCurrentAudioDeviceType(), "Split");
    EXPECT_EQ (typeBox().getText(), "Split");
    EXPECT_TRUE (inputBox().isVisible());
    EXPECT_EQ (outputLabel().getText(), "Output Device");
    EXPECT_EQ (statusLabel().getY(), 156 + 2 * 46);

    // Each direction keeps its own device, and only its own channels go back to the defaults.
    const auto chooseWithChosenChannels = [this] (juce::ComboBox& box, int id)
    {
        // Before each choice both directions get explicit one-channel masks, so the test can see
        // which direction is reset to defaults.
        auto before = deviceManager.getAudioDeviceSetup();
        before.useDefaultInputChannels = false;
        before.useDefaultOutputChannels = false;
        before.inputChannels = 1;
        before.outputChannels = 1;
        ASSERT_EQ (deviceManager.setAudioDeviceSetup (before, true), "");
        pumpMessages (20);
        box.setSelectedId (id, juce::sendNotificationSync);
    };

    ASSERT_EQ (deviceManager.getAudioDeviceSetup().inputDeviceName, "In 1");
    // On the separate-device type the first device starts as both input and output.
    ASSERT_EQ (deviceManager.getAudioDeviceSetup().outputDeviceName, "In 1");

    chooseWithChosenChannels (inputBox(), 2);
    auto setup = deviceManager.getAudioDeviceSetup();
    EXPECT_EQ (setup.inputDeviceName, "Out 1");
    EXPECT_EQ (setup.outputDeviceName, "In 1");
    EXPECT_TRUE (setup.useDefaultInputChannels);
    EXPECT_FALSE (setup.useDefaultOutputChannels);
    // BigInteger (1) is channel 0 alone: the output kept the mask set before the input change.
    EXPECT_EQ (setup.outputChannels, juce::BigInteger (1));
    EXPECT_EQ (inputBox().getText(), "Out 1");
    EXPECT_EQ (outputBox().getText(), "In 1");

    chooseWithChosenChannels (outputBox(), 3);
    setup = deviceManager.getAudioDeviceSetup();
    EXPECT_EQ (setup.inputDeviceName, "Out 1");
    EXPECT_EQ (setup.outputDeviceName, "Both 2");
    EXPECT_TRUE (setup.useDefaultOutputChannels);
    EXPECT_FALSE (setup.useDefaultInputChannels);
    EXPECT_EQ (setup.inputChannels, juce::BigInteger (1));
}

TEST_F (AudioSettingsPanel, DevicesAreScannedWhenThePanelOpensAndWhenTheTypeChangesOnly)
{
    openOn ([] {
        std::vector<std::unique_ptr<FakeAudioDeviceType>> t;
        t.push_back (type ({ device ("Fake A"), device ("Fake B") }));
        t.push_back (type ({ device ("In 1"), device ("Out 1") }, "Split", true));
        return t; }());

    const int scansAtOpen = fakeTypes[0]->scanCount;
    // Opening scans at least once; later checks compare against this count rather than a fixed
    // number.
    EXPECT_GE (scansAtOpen, 1);

    // Choices and the broadcasts they cause refresh the panel without probing the devices again.
    outputBox().setSelectedId (2, juce::sendNotificationSync);
    outputBox().setSelectedId (1, juce::sendNotificationSync);
    pumpMessages (50);
    // An explicit refresh must not scan either.
    panel->refresh();
    EXPECT_EQ (fakeTypes[0]->scanCount, scansAtOpen);

    const int splitScans = fakeTypes[1]->scanCount;
    typeBox().setSelectedId (2, juce::sendNotificationSync);
    pumpMessages (50);
    // Switching to Split scans it exactly once.
    EXPECT_EQ (fakeTypes[1]->scanCount, splitScans + 1);
    panel->refresh();
    EXPECT_EQ (fakeTypes[1]->scanCount, splitScans + 1);
}

TEST_F (AudioSettingsPanel, DeviceErrorShowsInTheStatusLineUntilTheNextGoodChoice)
{
    auto failing = device ("Broken");
    // The fake fails to open this device with this text, and the status line is expected to show
    // it as given.
    failing.openError = "Can't open the audio device!";
    openOn ([&] { std::vector<std::unique_ptr<FakeAudioDeviceType>> t; t.push_back (type ({ device ("Fake A"), failing })); return t; }());

    outputBox().setSelectedId (2, juce::sendNotificationSync);
    EXPECT_EQ (statusLabel().getText(), "Can't open the audio device!");
    // The same colour is expected for problems the owner reports, in the next test.
    EXPECT_EQ (statusLabel().findColour (juce::Label::textColourId), juce::Colour (0xfffa8072));
    EXPECT_EQ (rateBox().getNumItems(), 0);   // no device is open
    EXPECT_EQ (sizeBox().getNumItems(), 0);
    saveOnDialogBackground (*panel, "settings-panel-error.png");

    outputBox().setSelectedId (1, juce::sendNotificationSync);
    EXPECT_EQ (statusLabel().getText(), "");
    EXPECT_EQ (deviceManager.getCurrentAudioDevice()->getName(), "Fake A");
}

/** What the owner says of the device (a lost one) shows on the status line, in the error
    colour, where no choice made in the panel failed; a failed choice speaks first. */
TEST_F (AudioSettingsPanel, TheOwnersWordOnTheDeviceShowsWhereNoChoiceFailed)
{
    auto failing = device ("Broken");
    failing.openError = "Can't open the audio device!";
    juce::String problem ("Audio device lost: Fake A");
    openOn ([&] { std::vector<std::unique_ptr<FakeAudioDeviceType>> t; t.push_back (type ({ device ("Fake A"), failing })); return t; }(),
            0.0, 0, [&problem] { return problem; });

    EXPECT_EQ (statusLabel().getText(), "Audio device lost: Fake A");
    EXPECT_EQ (statusLabel().findColour (juce::Label::textColourId), juce::Colour (0xfffa8072));

    // Drawn where the status line is: its text's pixels take the error colour.
    juce::Image image (juce::Image::ARGB, panel->getWidth(), panel->getHeight(), true);
    {
        juce::Graphics g (image);
        // Painting into an image, rather than asking the label, checks that the colour reaches the
        // drawn text.
        panel->paintEntireComponent (g, false);
    }
    const auto line = statusLabel().getBounds();
    int errorPixels = 0;
    for (int y = line.getY(); y < line.getBottom(); ++y)
        for (int x = line.getX(); x < line.getRight(); ++x)
            errorPixels += pixelIs (image, x, y, 0xfffa8072, 40) ? 1 : 0;
    EXPECT_GT (errorPixels, 50);
    saveOnDialogBackground (*panel, "settings-panel-device-lost.png");

    outputBox().setSelectedId (2, juce::sendNotificationSync);
    // A failed choice shows its own error over the owner's text.
    EXPECT_EQ (statusLabel().getText(), "Can't open the audio device!");

    problem.clear();
    // With no owner problem and a good choice, the line is empty.
    outputBox().setSelectedId (1, juce::sendNotificationSync);
    EXPECT_EQ (statusLabel().getText(), "");
}

TEST_F (AudioSettingsPanel, CloseEndsTheDialogWithResultZeroAndDoesNothingOutsideOne)
{
    openOn ([] { std::vector<std::unique_ptr<FakeAudioDeviceType>> t; t.push_back (type ({ device ("Fake A") })); return t; }());

    // Outside a dialog, even inside another modal window, "Close" changes nothing.
    {
        juce::Component holder;
        holder.setSize (panel->getWidth(), panel->getHeight());
        // Adding the panel to holder reparents it; it is taken off again before the dialog takes
        // it.
        holder.addAndMakeVisible (*panel);
        int holderResult = -1;
        holder.enterModalState (false, juce::ModalCallbackFunction::create ([&] (int r) { holderResult = r; }));

        closeButton().triggerClick();
        pumpMessages (20);
        EXPECT_TRUE (holder.isCurrentlyModal());
        EXPECT_EQ (holderResult, -1);
        EXPECT_EQ (panel->getParentComponent(), &holder);
        EXPECT_TRUE (panel->isVisible());
        EXPECT_FALSE (juce::MessageManager::getInstance()->hasStopMessageBeenSent());

        // Ending the holder's modal state and pumping runs its callback while holderResult still
        // exists.
        holder.exitModalState (0);
        pumpMessages (20);
        holder.removeChildComponent (panel.get());
    }

    juce::DialogWindow dialog ("Settings", juce::Colour (0xff1c252c), true, false);
    // Non-owned content leaves ownership with the fixture's unique_ptr; clearContentComponent
    // below detaches it before the dialog is destroyed.
    dialog.setContentNonOwned (panel.get(), true);
    int result = -1;
    dialog.enterModalState (false, juce::ModalCallbackFunction::create ([&] (int r) { result = r; }), false);
    ASSERT_TRUE (dialog.isCurrentlyModal());

    closeButton().triggerClick();
    // Close ends the dialog through messages, so they are pumped until the callback sets result,
    // with a limit of 2000.
    pumpMessagesUntil ([&] { return result != -1; }, 2000);
    EXPECT_FALSE (dialog.isCurrentlyModal());
    EXPECT_EQ (result, 0);
    dialog.clearContentComponent();
}

TEST_F (AudioSettingsPanel, Snapshot)
{
    openOn ([] { std::vector<std::unique_ptr<FakeAudioDeviceType>> t;
                 t.push_back (type ({ device ("Fake Studio 2x2", { 44100.0, 48000.0, 96000.0 }, { 32, 64, 128, 256, 512 }) }));
                 return t; }(), 48000.0, 64);

    // The panel sizes itself on construction to 480 by 358.
    EXPECT_EQ (panel->getBounds(), juce::Rectangle<int> (0, 0, 480, 358));
    saveOnDialogBackground (*panel, "settings-panel.png");
}

/** A type whose last device has gone since opens its first one when it is chosen again,
    rather than nothing. */
TEST_F (AudioSettingsPanel, ATypeWhoseLastDeviceIsGoneOpensItsFirst)
{
    openOn ([] {
        std::vector<std::unique_ptr<FakeAudioDeviceType>> t;
        t.push_back (type ({ device ("Fake A"), device ("Fake B") }));
        t.push_back (type ({ device ("In 1"), device ("Out 1") }, "Split", true));
        return t; }());

    outputBox().setSelectedId (2, juce::sendNotificationSync);
    ASSERT_EQ (deviceManager.getCurrentAudioDevice()->getName(), "Fake B");
    typeBox().setSelectedId (2, juce::sendNotificationSync);
    pumpMessages (50);
    ASSERT_EQ (deviceManager.getCurrentAudioDeviceType(), "Split");

    // From here the fake type leaves out Fake B, the device last open on it.
    fakeTypes[0]->absentDevices.add ("Fake B");
    typeBox().setSelectedId (1, juce::sendNotificationSync);
    pumpMessages (50);
    // A null device would mean nothing was opened, so this guards the name checks below.
    ASSERT_NE (deviceManager.getCurrentAudioDevice(), nullptr);
    EXPECT_EQ (deviceManager.getCurrentAudioDevice()->getName(), "Fake A");
    EXPECT_EQ (outputBox().getText(), "Fake A");
    EXPECT_EQ (statusLabel().getText(), "");
}
