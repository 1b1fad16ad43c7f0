#pragma once

#include "TRButton.h"
#include "TRLookAndFeel.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_gui_basics/juce_gui_basics.h>

/** The "Settings" dialog's content: device type, input and output device (or one device
    where the type does not separate them), sample rate and buffer size of the host's
    device manager. Every choice is applied at once; the manager's error text shows in the
    status line, and otherwise what the owner reports of the device (a lost one). The panel
    follows the manager's change broadcasts. Message thread only.
*/
class TRAudioSettings : public juce::Component,
                        public juce::ChangeListener
{
public:
    static constexpr int panelWidth = 480;
    static constexpr int panelHeight = 358;

    /** describeDeviceProblem, when given, says what is wrong with the device where nothing
        else does; empty when nothing is. The device's owner, when given, broadcasts when that
        changes (a device lost or rejoined) and when the devices it found changed; the panel
        follows it as it follows the manager. */
    explicit TRAudioSettings (juce::AudioDeviceManager& deviceManagerToEdit,
                              std::function<juce::String()> describeDeviceProblem = {},
                              juce::ChangeBroadcaster* deviceOwner = nullptr);
    ~TRAudioSettings() override;

    void resized() override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    /** Refills every box and label from the device manager. */
    void refresh();

    void applySetup (const juce::AudioDeviceManager::AudioDeviceSetup& setup);
    void applyDeviceChoice (bool inputChanged);

    // What the boxes' change callbacks and the button call; named so that a test can call them.
    void handleDeviceTypeChange();
    void handleSampleRateChange();
    void handleBufferSizeChange();
    void handleCloseClicked();

private:
    void fillDeviceBox (juce::ComboBox& box, const juce::StringArray& names, const juce::String& current);
    juce::AudioIODeviceType* findCurrentDeviceType();
    juce::AudioIODeviceType* findDeviceType (const juce::String& typeName);
    void configureLabel (juce::Label& label, const juce::String& text);
    void layoutRow (juce::Rectangle<int>& area, juce::Label& label, juce::ComboBox& box);

    /** Opens the boxes' lists inside the panel, not in windows of their own. A window manager
        answers the raise that every click on the dialog asks for with a configure notice, which
        JUCE takes for a drag of the native title bar: it closes any list window then open, and
        the list opens after the click, so the notice often comes just after it. */
    struct PanelLookAndFeel : public TRLookAndFeel
    {
        using TRLookAndFeel::TRLookAndFeel;
        juce::PopupMenu::Options getOptionsForComboBoxPopupMenu (juce::ComboBox& box, juce::Label& label) override;
    };

    juce::AudioDeviceManager& deviceManager;
    std::function<juce::String()> describeProblem;
    juce::ChangeBroadcaster* owner = nullptr;
    juce::String choiceError;   // of the last choice made here
    PanelLookAndFeel lookAndFeel { 15.0f, 15.0f };

    juce::ComboBox deviceTypeBox, inputDeviceBox, outputDeviceBox, sampleRateBox, bufferSizeBox;
    juce::Label deviceTypeLabel, inputDeviceLabel, outputDeviceLabel, sampleRateLabel, bufferSizeLabel;
    juce::Label statusLabel;
    TRButton closeButton { {} };

    juce::Array<double> sampleRates;
    juce::Array<int> bufferSizes;
    bool updating = false;

    // Probing a type's devices can take long (sound cards, a sound server), so it happens
    // when the panel opens and when the type changes, not on every refresh.
    juce::String scannedTypeName;
    bool hasScanned = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TRAudioSettings)
};
