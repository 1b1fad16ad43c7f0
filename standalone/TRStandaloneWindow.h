#pragma once

#include "TRButton.h"
#include "TRStandaloneContent.h"
#include "TRStandaloneHost.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

/** The application's only top-level window. It owns the host and the instance list; its
    title bar carries the gear button for the audio settings and the device status text.
    Closing it asks first; destroying it stores its position and has the host save.
    Message thread only.
*/
class TRStandaloneWindow : public juce::DocumentWindow,
                           public juce::Button::Listener,
                           public juce::ChangeListener
{
public:
    static constexpr int titleBarHeight = 32;
    static constexpr int windowWidth = 560;
    static constexpr int maximumHeight = 900;

    /** The host is never null; the settings file may be. */
    TRStandaloneWindow (juce::Colour backgroundColour, std::unique_ptr<TRStandaloneHost> hostToOwn,
                        juce::PropertiesFile* settingsFile, bool diagnosticMode);
    ~TRStandaloneWindow() override;

    void resized() override;
    void closeButtonPressed() override;
    void buttonClicked (juce::Button* button) override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    void showAudioSettings();
    void updateStatusText();
    juce::String getHostStatusReport() const;

    /** Asks the user to confirm quitting; one box at a time. */
    void confirmQuit();

    /** The quit box's answer, as the box reports it. */
    void handleQuitResult (int result);

    TRStandaloneHost* getHost() const noexcept         { return host.get(); }
    TRStandaloneContent* getContent() const noexcept   { return content.get(); }
    juce::Label& getStatusLabel() noexcept             { return statusLabel; }
    juce::Button& getSettingsButton() noexcept         { return settingsButton; }
    bool isQuitDialogOpen() const noexcept             { return quitDialogOpen; }

private:
    std::unique_ptr<TRStandaloneHost> host;
    juce::PropertiesFile* settings = nullptr;
    std::unique_ptr<TRStandaloneContent> content;
    TRButton settingsButton { {} };
    juce::Label statusLabel;
    juce::TooltipWindow tooltipWindow { this, 500 };
    bool quitDialogOpen = false;

    // The open settings dialog, closed before the host it edits goes away.
    juce::Component::SafePointer<juce::DialogWindow> settingsDialog;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TRStandaloneWindow)
};
