/*
 * Builds the application's main window, whose custom title bar holds a settings gear button and a
 * device-status label, and which hosts the content component beneath them. The window owns the
 * host and the content, and the content is built on a reference to the host. The constructor
 * restores the saved geometry and then subscribes to change broadcasts from the host and its
 * device manager, which keep the status text current. Closing shows an asynchronous confirmation
 * box. Teardown runs in a fixed order: unsubscribe, delete any open settings dialog, save the
 * window state and the host settings, then release the content before the host.
 */
#include "TRStandaloneWindow.h"
#include "TRAudioSettings.h"
#include "TRColours.h"
#include "TREmbeddedResources.h"
#include "TRIcons.h"
#include "TRPlatformInfo.h"
#include "TRSettingsDiagnostics.h"

namespace
{
    // Key in the properties file under which the window's position and size string is stored and
    // read back.
    constexpr const char* windowStateKey = "mainWindowState";
    // Count of buttons added to the quit box below (Quit, then Cancel), passed to the platform
    // mapping of its result.
    constexpr int quitBoxButtons = 2;
    // Quit is the first button added, so its index is 0.
    constexpr int quitButtonIndex = 0;
    constexpr float statusFontHeight = 14.0f;
    const juce::Colour lostDeviceColour (0xfffa8072);   // the settings panel's error colour

    // Returns an invalid image when the resource is missing or fails to decode; the caller checks
    // isValid before using it.
    juce::Image loadApplicationIcon()
    {
        const auto icon = tavrisen::resources::getNamedResource ("app_icon_png");
        return icon.data != nullptr ? juce::ImageFileFormat::loadFrom (icon.data, icon.size) : juce::Image();
    }
}

TRStandaloneWindow::TRStandaloneWindow (juce::Colour backgroundColour, std::unique_ptr<TRStandaloneHost> hostToOwn,
                                        juce::PropertiesFile* settingsFile, bool diagnosticMode)
    : juce::DocumentWindow ({}, backgroundColour,
                            juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton, true),
      host (std::move (hostToOwn)),
      settings (settingsFile)
{
    // A custom title bar is what lets the gear button and status label sit inside it.
    setUsingNativeTitleBar (false);
    setTitleBarHeight (titleBarHeight);
    setTitleBarTextCentred (false);
    // The false keeps the minimise and close buttons on the right, clear of the gear button and
    // label on the left.
    setTitleBarButtonsRequired (juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton, false);

    // The title bar shows the device status instead of a title and draws no icon; the
    // window system (task bar, window list) still gets the application's name and icon.
    if (auto* peer = getPeer())
    {
        // Only runs when the window already has a peer; otherwise the native title and icon stay
        // unset.
        peer->setTitle ("Tavrisen");
        if (const auto icon = loadApplicationIcon(); icon.isValid())
            peer->setIcon (icon);
    }

    // When the icon cannot be created, the button is left without one.
    if (auto icon = TRIcons::create (TRIcons::settingsCog))
        settingsButton.setIcon (std::move (icon));

    settingsButton.setTooltip (TRANS ("Settings"));
    settingsButton.setContentInset (4);
    settingsButton.addListener (this);
    // The Component version adds the button directly to the window, not to the content area, so it
    // can sit over the title bar.
    Component::addAndMakeVisible (settingsButton);

    statusLabel.setJustificationType (juce::Justification::centredLeft);
    statusLabel.setFont (juce::Font (statusFontHeight, juce::Font::plain));
    statusLabel.setColour (juce::Label::textColourId, juce::Colour (TRColours::greyText));
    // Clicks pass through the label to the title bar, so the window can still be dragged by its
    // status text.
    statusLabel.setInterceptsMouseClicks (false, false);
    statusLabel.setEditable (false);
    Component::addAndMakeVisible (statusLabel);

    // The content keeps a reference to the host, which is why the destructor releases the content
    // first.
    content = std::make_unique<TRStandaloneContent> (*host, diagnosticMode);
    // Non-owned because the unique_ptr member owns it; true sizes the window to the content.
    setContentNonOwned (content.get(), true);

    // Resizable through the border only, with no corner resizer.
    setResizable (true, false);
    const int titleHeight = getTitleBarHeight();
    const int minimumHeight = content->getPreferredHeight() + titleHeight;
    // Minimum and maximum width are equal, so only the height can change; the smallest height fits
    // the content's preferred height plus the title bar.
    setResizeLimits (windowWidth, minimumHeight, windowWidth, maximumHeight);

    // With no settings file, no saved string, or a string that fails to restore, the window falls
    // back to a centred default size.
    const auto savedState = settings != nullptr ? settings->getValue (windowStateKey) : juce::String();
    if (savedState.isEmpty() || ! restoreWindowStateFromString (savedState))
    {
        // Within the limits: the content has already given up the width of the frame's border.
        centreWithSize (windowWidth, juce::jlimit (minimumHeight, maximumHeight, content->getHeight() + titleHeight));
    }

    // Filled in before listening starts, so the label is never blank.
    updateStatusText();
    host->getDeviceManager().addChangeListener (this);
    host->addChangeListener (this);
}

TRStandaloneWindow::~TRStandaloneWindow()
{
    // Unsubscribing first stops status callbacks from running while the members are being torn
    // down.
    host->removeChangeListener (this);
    host->getDeviceManager().removeChangeListener (this);

    // A dialog still open at shutdown edits the device manager that goes away with the host.
    if (auto* dialog = settingsDialog.getComponent())
        delete dialog;

    // The geometry is saved only when a settings file was supplied.
    if (settings != nullptr)
    {
        settings->setValue (windowStateKey, getWindowStateAsString());
        writeSettingsSaveReport (settings, "saved main window state during shutdown", settings->saveIfNeeded());
    }

    host->saveSettings ("standalone host shutdown", false);

    // Detaching first keeps the window from pointing at content that is about to be destroyed; the
    // content goes before the host it references.
    clearContentComponent();
    content.reset();
    host.reset();
}

void TRStandaloneWindow::resized()
{
    juce::DocumentWindow::resized();

    // With the 32-pixel title bar, the button is 22×22 at (8, 5), and the label starts at x 35 and
    // is 26 high. At a width of 560 the label is 438 wide, which leaves room on the right for the
    // title-bar buttons; jmax stops the width going negative.
    const int t = getTitleBarHeight();
    settingsButton.setBounds (8, 5, t - 10, t - 10);
    statusLabel.setBounds (35, 3, juce::jmax (0, getWidth() - 122), t - 6);
    // Keeps the button above the title bar and the label without taking keyboard focus.
    settingsButton.toFront (false);
}

void TRStandaloneWindow::buttonClicked (juce::Button*)
{
    // Only the gear button registers this listener, so the argument is not needed.
    showAudioSettings();
}

void TRStandaloneWindow::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    // The host broadcasts when it loses or rejoins the device.
    if (source == &host->getDeviceManager() || source == host.get())
        updateStatusText();
}

void TRStandaloneWindow::updateStatusText()
{
    auto& deviceManager = host->getDeviceManager();
    juce::String text;

    // The lost-device description takes precedence over whatever the device manager still reports
    // as open.
    if (host->isDeviceLost())
    {
        text = host->describeLostDevice();
    }
    else if (auto* device = deviceManager.getCurrentAudioDevice())
    {
        const auto setup = deviceManager.getAudioDeviceSetup();
        auto inputName = setup.inputDeviceName;
        auto outputName = setup.outputDeviceName;

        // An empty name in the setup falls back to the open device's own name.
        if (inputName.isEmpty())
            inputName = device->getName();
        if (outputName.isEmpty())
            outputName = device->getName();

        text = TRStandaloneHost::describeDevices (inputName, outputName);

        // The size is appended only when known, e.g. 256 gives "… (256 samples)".
        if (setup.bufferSize > 0)
            text << " (" << setup.bufferSize << " samples)";
    }
    else
    {
        text = TRANS ("Select Audio Device");
    }

    statusLabel.setText (text, juce::dontSendNotification);
    statusLabel.setTooltip (text);
    statusLabel.setColour (juce::Label::textColourId, host->isDeviceLost() ? lostDeviceColour
                                                                           : juce::Colour (TRColours::greyText));
}

juce::String TRStandaloneWindow::getHostStatusReport() const
{
    if (host == nullptr)
        return "Standalone host is unavailable.\r\n";

    return host->buildStatusReport();
}

void TRStandaloneWindow::showAudioSettings()
{
    juce::DialogWindow::LaunchOptions options;
    // The dialog owns the settings component. The lambda keeps a raw host pointer, which stays
    // valid because the destructor deletes any open dialog before releasing the host.
    options.content.setOwned (new TRAudioSettings (host->getDeviceManager(), [host = host.get()] { return host->describeLostDevice(); },
                                                   host.get()));
    options.dialogTitle = TRANS ("Settings");
    options.dialogBackgroundColour = juce::Colour (TRColours::background);
    // With no component to centre around, the dialog is centred on the screen.
    options.componentToCentreAround = nullptr;
    options.escapeKeyTriggersCloseButton = true;
    options.useNativeTitleBar = true;
    options.resizable = false;
    options.useBottomRightCornerResizer = false;

    // The SafePointer turns null once the dialog closes and deletes itself, so the destructor only
    // deletes a dialog that is still open.
    settingsDialog = options.launchAsync();
}

void TRStandaloneWindow::closeButtonPressed()
{
    confirmQuit();
}

void TRStandaloneWindow::confirmQuit()
{
    // Repeated close clicks while the box is showing do not stack further boxes.
    if (quitDialogOpen)
        return;

    quitDialogOpen = true;

    const auto options = juce::MessageBoxOptions()
                             .withIconType (juce::MessageBoxIconType::WarningIcon)
                             .withTitle (TRANS ("Are you sure?"))
                             .withMessage (TRANS ("Do you want to quit? This may interrupt your audio. Bypass the insert on your mixer first."))
                             .withButton (TRANS ("Quit"))
                             .withButton (TRANS ("Cancel"))
                             .withAssociatedComponent (this);

    // The SafePointer makes an answer that arrives after the window is gone do nothing.
    juce::NativeMessageBox::showAsync (options, [safeThis = juce::Component::SafePointer<TRStandaloneWindow> (this)] (int result)
    {
        if (safeThis != nullptr)
            safeThis->handleQuitResult (result);
    });
}

void TRStandaloneWindow::handleQuitResult (int result)
{
    // Cleared on every answer, Cancel included, so a later close can ask again.
    quitDialogOpen = false;

    // Only an explicit "Quit" quits: this platform's box reports its buttons, Escape and
    // closing in its own numbering.
    if (TRPlatformInfo::getPressedButtonIndex (result, quitBoxButtons) != quitButtonIndex)
        return;

    // Settings are saved before the quit request, so they are written even if shutdown ends
    // abruptly.
    host->saveSettings ("quit confirmed by user", false);
    juce::JUCEApplicationBase::quit();
}
