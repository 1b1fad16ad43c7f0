/*
 * Builds the settings panel's rows and keeps them in step with the device manager. Each box's
 * onChange handler reads the manager's current setup, changes one field and passes it to
 * applySetup. applySetup keeps the manager's error text and refills everything through refresh.
 * refresh runs with the updating flag set, so handlers return at once and broadcasts arriving
 * meanwhile are skipped. Device scans are cached by type name, and resized lays out only the rows
 * that refresh left visible.
 */
#include "TRAudioSettings.h"
#include "TRColours.h"

namespace
{
    // With all five rows shown, the content takes 342 of the 358 pixel panel height: 2 × 18
    // margins, 28 for Close, a 14 gap, 5 × (34 + 12) for the rows and 34 for the status line.
    constexpr int marginX = 24, marginY = 18;
    constexpr int rowHeight = 34, labelWidth = 130, rowGap = 12;
    constexpr int statusHeight = 34;
    constexpr int closeWidth = 68, closeHeight = 28, closeGap = 14;

    // A rate is listed only if it is in this list and the current device also reports it; the
    // device's other rates never show.
    constexpr double offeredSampleRates[] { 32000.0, 44100.0, 48000.0, 88200.0, 96000.0 };
    // Buffer sizes above this are left out of the list.
    constexpr int largestBufferSize = 512;
    // Used for the millisecond figures when the setup holds no sample rate yet (0).
    constexpr double latencyFallbackRate = 48000.0;

    constexpr float labelFontHeight = 15.0f;
    const juce::Colour statusColour (0xfffa8072);

    juce::String formatSampleRate (double rate)
    {
        // One decimal place: 44100 reads "44.1 kHz" and 48000 reads "48.0 kHz".
        return juce::String (rate / 1000.0, 1) + " kHz";
    }

    juce::String formatBufferSize (int size, double rate)
    {
        // One buffer's latency at the given rate: 256 samples at 48000 Hz give 256 × 1000 / 48000
        // = 5.33 ms after the separator.
        return juce::String (size) + " samples" + juce::String (juce::CharPointer_UTF8 ("  \xe2\x80\xa2  "))
             + juce::String (size * 1000.0 / rate, 2) + " ms";
    }
}

TRAudioSettings::TRAudioSettings (juce::AudioDeviceManager& deviceManagerToEdit,
                                  std::function<juce::String()> describeDeviceProblem,
                                  juce::ChangeBroadcaster* deviceOwner)
    : deviceManager (deviceManagerToEdit),
      describeProblem (std::move (describeDeviceProblem)),
      owner (deviceOwner)
{
    // Each box draws with the panel's own look-and-feel so its list opens inside the panel. The
    // destructor detaches it again before the lookAndFeel member is destroyed.
    for (auto* box : { &deviceTypeBox, &inputDeviceBox, &outputDeviceBox, &sampleRateBox, &bufferSizeBox })
    {
        box->setLookAndFeel (&lookAndFeel);
        addAndMakeVisible (*box);
    }

    configureLabel (deviceTypeLabel, TRANS ("Device Type"));
    configureLabel (inputDeviceLabel, TRANS ("Input Device"));
    configureLabel (outputDeviceLabel, TRANS ("Output Device"));
    configureLabel (sampleRateLabel, TRANS ("Sample Rate"));
    configureLabel (bufferSizeLabel, TRANS ("Buffer Size"));
    // Starts empty; refresh fills it.
    configureLabel (statusLabel, {});
    statusLabel.setColour (juce::Label::textColourId, statusColour);

    closeButton.setButtonText (TRANS ("Close"));
    closeButton.onClick = [this] { handleCloseClicked(); };
    addAndMakeVisible (closeButton);

    deviceTypeBox.onChange   = [this] { handleDeviceTypeChange(); };
    // The flag tells applyDeviceChoice which side's channels go back to their defaults.
    inputDeviceBox.onChange  = [this] { applyDeviceChoice (true); };
    outputDeviceBox.onChange = [this] { applyDeviceChoice (false); };
    sampleRateBox.onChange   = [this] { handleSampleRateChange(); };
    bufferSizeBox.onChange   = [this] { handleBufferSizeChange(); };

    // Listening starts before the first refresh, and the destructor removes both listeners before
    // any member goes.
    deviceManager.addChangeListener (this);
    if (owner != nullptr)
        owner->addChangeListener (this);
    // The first refresh also scans the current type's devices, since hasScanned is still false.
    refresh();
    setSize (panelWidth, panelHeight);
}

TRAudioSettings::~TRAudioSettings()
{
    if (owner != nullptr)
        owner->removeChangeListener (this);
    deviceManager.removeChangeListener (this);

    for (auto* box : { &deviceTypeBox, &inputDeviceBox, &outputDeviceBox, &sampleRateBox, &bufferSizeBox })
        box->setLookAndFeel (nullptr);
}

void TRAudioSettings::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    // The null test stops a null source from matching a null owner. Broadcasts that arrive while a
    // refill is running are dropped rather than starting a nested refresh.
    if ((source == &deviceManager || (source != nullptr && source == owner)) && ! updating)
        refresh();
}

juce::AudioIODeviceType* TRAudioSettings::findCurrentDeviceType()
{
    return findDeviceType (deviceManager.getCurrentAudioDeviceType());
}

juce::AudioIODeviceType* TRAudioSettings::findDeviceType (const juce::String& typeName)
{
    // Linear search by name; null when no available type has that name.
    for (auto* type : deviceManager.getAvailableDeviceTypes())
        if (type != nullptr && type->getTypeName() == typeName)
            return type;

    return nullptr;
}

void TRAudioSettings::refresh()
{
    // Restored when refresh returns, on every path.
    const juce::ScopedValueSetter<bool> refilling (updating, true);
    const auto setup = deviceManager.getAudioDeviceSetup();

    const auto& types = deviceManager.getAvailableDeviceTypes();
    deviceTypeBox.clear (juce::dontSendNotification);
    // Item IDs are the type's index plus one, because ID 0 means nothing is selected. Unnamed
    // types are skipped but keep their place in the numbering.
    for (int i = 0; i < types.size(); ++i)
        if (const auto name = types[i]->getTypeName(); name.isNotEmpty())
            deviceTypeBox.addItem (name, i + 1);

    // Selected by text, so the ID numbering plays no part here.
    deviceTypeBox.setText (deviceManager.getCurrentAudioDeviceType(), juce::dontSendNotification);

    // With a single type the row is hidden, and resized then gives it no space.
    const bool severalTypes = types.size() > 1;
    deviceTypeLabel.setVisible (severalTypes);
    deviceTypeBox.setVisible (severalTypes);

    auto* type = findCurrentDeviceType();
    // A type that doesn't separate inputs from outputs gets one box labelled "Device".
    // applyDeviceChoice uses its choice for the input as well.
    const bool separate = type != nullptr && type->hasSeparateInputsAndOutputs();
    inputDeviceLabel.setVisible (separate);
    inputDeviceBox.setVisible (separate);
    outputDeviceLabel.setText (separate ? TRANS ("Output Device") : TRANS ("Device"), juce::dontSendNotification);

    if (type != nullptr)
    {
        // The scan runs only for a type not scanned before; a later refresh of the same type
        // reuses its lists.
        if (! hasScanned || type->getTypeName() != scannedTypeName)
        {
            type->scanForDevices();
            scannedTypeName = type->getTypeName();
            hasScanned = true;
        }

        // Without a current type both device boxes keep their previous items.
        fillDeviceBox (outputDeviceBox, type->getDeviceNames (false), setup.outputDeviceName);
        if (separate)
            fillDeviceBox (inputDeviceBox, type->getDeviceNames (true), setup.inputDeviceName);
    }

    // Both lists are emptied even when no device is open, so the rate and buffer boxes then stay
    // empty.
    sampleRates.clear();
    bufferSizes.clear();
    sampleRateBox.clear (juce::dontSendNotification);
    bufferSizeBox.clear (juce::dontSendNotification);

    if (auto* device = deviceManager.getCurrentAudioDevice())
    {
        const auto available = device->getAvailableSampleRates();
        // A device offering 44100, 48000 and 192000 lists only 44.1 and 48.0 kHz.
        for (const double rate : offeredSampleRates)
            if (available.contains (rate))
                sampleRates.add (rate);

        // Sizes 64, 128, 256, 512 and 1024 are listed without 1024.
        for (const int size : device->getAvailableBufferSizes())
            if (size <= largestBufferSize)
                bufferSizes.add (size);
    }

    for (int i = 0; i < sampleRates.size(); ++i)
        sampleRateBox.addItem (formatSampleRate (sampleRates[i]), i + 1);

    // The current rate gives the latency figures; when no rate is set, 48 kHz is used.
    const double latencyRate = setup.sampleRate > 0.0 ? setup.sampleRate : latencyFallbackRate;
    for (int i = 0; i < bufferSizes.size(); ++i)
        bufferSizeBox.addItem (formatBufferSize (bufferSizes[i], latencyRate), i + 1);

    // indexOf gives -1 for a value not in the list, which makes ID 0 and leaves the box with
    // nothing selected.
    sampleRateBox.setSelectedId (sampleRates.indexOf (setup.sampleRate) + 1, juce::dontSendNotification);
    bufferSizeBox.setSelectedId (bufferSizes.indexOf (setup.bufferSize) + 1, juce::dontSendNotification);

    // The manager's error from the last choice comes first. Without one, the owner's description
    // is used when a callback was given; otherwise the empty choiceError.
    const auto status = choiceError.isNotEmpty() || ! describeProblem ? choiceError : describeProblem();
    statusLabel.setText (status, juce::dontSendNotification);

    // Rows may have appeared or vanished, so the layout is redone.
    resized();
}

void TRAudioSettings::fillDeviceBox (juce::ComboBox& box, const juce::StringArray& names, const juce::String& current)
{
    box.clear (juce::dontSendNotification);
    for (int i = 0; i < names.size(); ++i)
        if (names[i].isNotEmpty())
            box.addItem (names[i], i + 1);

    // IDs are list positions plus one, matching this indexOf; an unknown current name selects
    // nothing.
    box.setSelectedId (names.indexOf (current) + 1, juce::dontSendNotification);
}

void TRAudioSettings::applySetup (const juce::AudioDeviceManager::AudioDeviceSetup& setup)
{
    // Empty text on success; it stays in the status line until the next choice made here replaces
    // it.
    choiceError = deviceManager.setAudioDeviceSetup (setup, true);
    // Refreshed at once rather than on the broadcast. A failed choice shows its error, and the
    // boxes go back to what the manager actually holds.
    refresh();
}

void TRAudioSettings::applyDeviceChoice (bool inputChanged)
{
    if (updating)
        return;

    auto setup = deviceManager.getAudioDeviceSetup();
    // Both names come from the boxes' text, so an empty box passes an empty name.
    setup.outputDeviceName = outputDeviceBox.getText();

    auto* type = findCurrentDeviceType();
    if (type != nullptr && type->hasSeparateInputsAndOutputs())
        setup.inputDeviceName = inputDeviceBox.getText();
    else
        setup.inputDeviceName = setup.outputDeviceName;

    // Only the side that changed is reset to default channels; the other side's flags stay as the
    // manager had them.
    if (inputChanged)
        setup.useDefaultInputChannels = true;
    else
        setup.useDefaultOutputChannels = true;

    applySetup (setup);
}

void TRAudioSettings::handleDeviceTypeChange()
{
    // ID 0 means nothing is chosen.
    if (updating || deviceTypeBox.getSelectedId() <= 0)
        return;

    const auto typeName = deviceTypeBox.getText();
    auto* type = findDeviceType (typeName);

    // The manager opens the type's last device, or its first, from the type's lists, which may
    // date from a scan long ago: a sound server that has started since lists nothing there.
    if (type != nullptr)
    {
        // Rescanned so that the manager opens a device from current lists.
        type->scanForDevices();
        scannedTypeName = typeName;
        hasScanned = true;
    }

    // The refresh follows from the manager's broadcast.
    deviceManager.setCurrentAudioDeviceType (typeName, true);

    // The type's last device is gone: its first one, as for a type never used before.
    if (type != nullptr && deviceManager.getCurrentAudioDevice() == nullptr && deviceManager.getCurrentAudioDeviceType() == typeName)
    {
        // The setup is rebuilt from the type's default devices with default channels on both
        // sides.
        auto setup = deviceManager.getAudioDeviceSetup();
        // StringArray's [] gives an empty string for an index outside the list. A type with no
        // listed devices therefore leaves both names empty.
        setup.outputDeviceName = type->getDeviceNames (false)[type->getDefaultDeviceIndex (false)];
        setup.inputDeviceName = type->hasSeparateInputsAndOutputs() ? type->getDeviceNames (true)[type->getDefaultDeviceIndex (true)]
                                                                     : setup.outputDeviceName;
        setup.useDefaultInputChannels = setup.useDefaultOutputChannels = true;

        // Applied only when the type offers at least one device.
        if (setup.inputDeviceName.isNotEmpty() || setup.outputDeviceName.isNotEmpty())
            applySetup (setup);
    }
}

void TRAudioSettings::handleSampleRateChange()
{
    // -1 when nothing is selected, which the range check turns away.
    const int index = sampleRateBox.getSelectedItemIndex();
    if (updating || ! juce::isPositiveAndBelow (index, sampleRates.size()))
        return;

    auto setup = deviceManager.getAudioDeviceSetup();
    // Item index i matches sampleRates[i] because refresh adds items in list order.
    setup.sampleRate = sampleRates[index];
    applySetup (setup);
}

void TRAudioSettings::handleBufferSizeChange()
{
    const int index = bufferSizeBox.getSelectedItemIndex();
    if (updating || ! juce::isPositiveAndBelow (index, bufferSizes.size()))
        return;

    auto setup = deviceManager.getAudioDeviceSetup();
    // As with rates, the item index lines up with bufferSizes.
    setup.bufferSize = bufferSizes[index];
    applySetup (setup);
}

void TRAudioSettings::handleCloseClicked()
{
    // Closes only when the panel sits in a dialog window, ending its modal state with result 0;
    // otherwise the click does nothing.
    if (auto* dialog = findParentComponentOfClass<juce::DialogWindow>())
        dialog->exitModalState (0);
}

juce::PopupMenu::Options TRAudioSettings::PanelLookAndFeel::getOptionsForComboBoxPopupMenu (juce::ComboBox& box, juce::Label& label)
{
    // The list gets the box's parent, this panel, as its parent instead of a desktop window of its
    // own.
    return TRLookAndFeel::getOptionsForComboBoxPopupMenu (box, label).withParentComponent (box.getParentComponent());
}

void TRAudioSettings::configureLabel (juce::Label& label, const juce::String& text)
{
    label.setText (text, juce::dontSendNotification);
    label.setJustificationType (juce::Justification::centredLeft);
    // Every row label gets the same plain font and grey text; statusLabel's colour is overridden
    // afterwards.
    label.setFont (juce::Font (labelFontHeight, juce::Font::plain));
    label.setColour (juce::Label::textColourId, juce::Colour (TRColours::greyText));
    addAndMakeVisible (label);
}

void TRAudioSettings::layoutRow (juce::Rectangle<int>& area, juce::Label& label, juce::ComboBox& box)
{
    // Takes one row and the gap after it from the top of area. On a panel narrower than labelWidth
    // the label takes the whole row and the box gets none.
    auto row = area.removeFromTop (rowHeight);
    label.setBounds (row.removeFromLeft (juce::jmin (labelWidth, row.getWidth())));
    box.setBounds (row);
    area.removeFromTop (rowGap);
}

void TRAudioSettings::resized()
{
    // Clamped at zero so that a tiny panel gives empty bounds, not negative ones.
    auto area = juce::Rectangle<int> (marginX, marginY, juce::jmax (getWidth() - 2 * marginX, 0),
                                      juce::jmax (getHeight() - 2 * marginY, 0));

    const auto strip = area.removeFromBottom (closeHeight);
    // The strip is exactly closeHeight high, so only the horizontal offset matters: a 432 pixel
    // strip puts the button at 24 + (432 − 68) / 2 = 206.
    closeButton.setBounds (strip.getX() + (strip.getWidth() - closeWidth) / 2,
                           strip.getY() + (strip.getHeight() - closeHeight) / 2, closeWidth, closeHeight);
    area.removeFromBottom (closeGap);

    // refresh's visibility choices decide which rows take space, so hidden rows leave no gap.
    if (deviceTypeBox.isVisible())
        layoutRow (area, deviceTypeLabel, deviceTypeBox);
    if (inputDeviceBox.isVisible())
        layoutRow (area, inputDeviceLabel, inputDeviceBox);
    layoutRow (area, outputDeviceLabel, outputDeviceBox);
    layoutRow (area, sampleRateLabel, sampleRateBox);
    layoutRow (area, bufferSizeLabel, bufferSizeBox);

    // The status line sits directly under the last row shown.
    statusLabel.setBounds (area.removeFromTop (statusHeight));
}
