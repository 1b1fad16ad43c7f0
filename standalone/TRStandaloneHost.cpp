#include "TRStandaloneHost.h"
#include "TRJackAudioIODeviceType.h"
#include "TRSettingsDiagnostics.h"
#include "TRSettingsFile.h"

#include <algorithm>

namespace
{
    using UpdateKind = juce::AudioProcessorGraph::UpdateKind;

    constexpr double preferredSampleRate = 48000.0;
    constexpr int preferredBufferSize = 64;
    constexpr int rejoinIntervalMs = 1000;
    const juce::String crlf ("\r\n");
    const char* const noJackServerReason = "No JACK server is running";
    const char* const jackServerRefusedReason = "Could not join the JACK server";

    /** Why the type's last scan found no JACK server to join. */
    const char* describeScanFailure (const TRJackAudioIODeviceType& jack)
    {
        return jack.wasServerRefused() ? jackServerRefusedReason : noJackServerReason;
    }

    bool namesNoDevice (const juce::AudioDeviceManager::AudioDeviceSetup& setup)
    {
        return setup.inputDeviceName.isEmpty() && setup.outputDeviceName.isEmpty();
    }

    juce::String describeDevice (const juce::String& type, const juce::AudioDeviceManager::AudioDeviceSetup& setup)
    {
        const auto devices = namesNoDevice (setup) ? juce::String ("the default device")
                                                   : TRStandaloneHost::describeDevices (setup.inputDeviceName, setup.outputDeviceName);
        return devices + " (" + type + ")";
    }
}

TRStandaloneHost::TRStandaloneHost (juce::PropertiesFile* settingsFile,
                                    std::vector<std::unique_ptr<juce::AudioIODeviceType>> deviceTypes)
    : settings (settingsFile)
{
    if (deviceTypes.empty())
        deviceTypes = createStandaloneDeviceTypes();

    // The device manager adds the framework's own types only while it has none.
    for (auto& type : deviceTypes)
        deviceManager.addAudioDeviceType (std::move (type));

    juce::AudioDeviceManager::AudioDeviceSetup preferredSetup;
    preferredSetup.sampleRate = preferredSampleRate;
    preferredSetup.bufferSize = preferredBufferSize;
    preferredSetup.useDefaultInputChannels = true;
    preferredSetup.useDefaultOutputChannels = true;

    std::unique_ptr<juce::XmlElement> savedState;
    if (settings != nullptr)
        savedState = getSettingsXmlValue (*settings, "audioSetup");

    audioSetupFound = savedState != nullptr;

    if (savedState != nullptr)
        openSavedDevice (*savedState, preferredSetup);
    else
    {
        // With no channels needed no device opens until the user chooses one.
        deviceManager.initialise (0, 0, nullptr, false, {}, nullptr);
    }

    graphRestored = restoreInstanceGraph();

    if (! graphRestored)
    {
        createIONodes();
        migrateLegacyInstances();
    }

    if (instances.isEmpty())
    {
        addInstance (0, 0, nullptr, TRAudioProcessor::fullModel);
        fallbackCreated = true;
    }

    deviceManager.addChangeListener (this);
    player.setGraph (&graph);
    deviceManager.addAudioCallback (&player);

    clampInstanceChannels();
    activateAssignedChannels();
    rebuildConnections();
    sendChangeMessage();

    initialised = true;
}

void TRStandaloneHost::openSavedDevice (const juce::XmlElement& savedState,
                                        const juce::AudioDeviceManager::AudioDeviceSetup& preferredSetup)
{
    // The fallback to the default device is made here rather than by the device manager,
    // whose own fallback would replace the saved device's error with the default device's.
    audioSetupError = deviceManager.initialise (1, 1, &savedState, false, {}, &preferredSetup);
    audioSetupRestored = audioSetupError.isEmpty() && deviceManager.getCurrentAudioDevice() != nullptr;

    if (audioSetupRestored)
        return;

    // A JACK server that is not up yet (the program started first at login) comes later:
    // the host waits for it as for a server that stopped, with no device meanwhile.
    if (savedState.getStringAttribute ("deviceType") == TRJackAudioIODeviceType::typeName
         && deviceManager.getCurrentAudioDeviceType() == TRJackAudioIODeviceType::typeName)
    {
        enterDeviceLost (TRJackAudioIODeviceType::typeName, readSavedSetup (savedState, preferredSetup),
                         describeOpenFailure (audioSetupError));
        return;
    }

    deviceManager.initialise (1, 1, nullptr, false, {}, nullptr);
    unopenedSavedState = std::make_unique<juce::XmlElement> (savedState);
}

juce::AudioDeviceManager::AudioDeviceSetup TRStandaloneHost::readSavedSetup (const juce::XmlElement& savedState,
                                                                             juce::AudioDeviceManager::AudioDeviceSetup setup)
{
    // As the device manager reads its own state.
    if (const auto name = savedState.getStringAttribute ("audioDeviceName"); name.isNotEmpty())
    {
        setup.inputDeviceName = setup.outputDeviceName = name;
    }
    else
    {
        setup.inputDeviceName = savedState.getStringAttribute ("audioInputDeviceName");
        setup.outputDeviceName = savedState.getStringAttribute ("audioOutputDeviceName");
    }

    setup.bufferSize = savedState.getIntAttribute ("audioDeviceBufferSize", setup.bufferSize);
    setup.sampleRate = savedState.getDoubleAttribute ("audioDeviceRate", setup.sampleRate);
    setup.inputChannels.parseString (savedState.getStringAttribute ("audioDeviceInChans", "11"), 2);
    setup.outputChannels.parseString (savedState.getStringAttribute ("audioDeviceOutChans", "11"), 2);
    setup.useDefaultInputChannels = ! savedState.hasAttribute ("audioDeviceInChans");
    setup.useDefaultOutputChannels = ! savedState.hasAttribute ("audioDeviceOutChans");
    return setup;
}

juce::String TRStandaloneHost::describeOpenFailure (const juce::String& error)
{
    if (auto* jack = dynamic_cast<TRJackAudioIODeviceType*> (deviceManager.getCurrentDeviceTypeObject()))
        if (! jack->wasServerReached())
            return describeScanFailure (*jack);

    return error;
}

TRStandaloneHost::~TRStandaloneHost()
{
    rejoinTimer.stopTimer();

    // Saved while the graph still holds every instance.
    saveSettings ("standalone host shutdown", false);

    deviceManager.removeChangeListener (this);
    deviceManager.removeAudioCallback (&player);
    player.setGraph (nullptr);
    graph.clear();
}

void TRStandaloneHost::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source == &deviceManager && ! applyingDeviceSetup)
        handleDeviceChange();
}

void TRStandaloneHost::handleDeviceChange()
{
    if (updateDeviceLostState())
        return;

    if (waitForChosenJackServer())
        return;

    clampInstanceChannels();
    activateAssignedChannels();
    rebuildConnections();
    sendChangeMessage();
}

bool TRStandaloneHost::waitForChosenJackServer()
{
    auto* jack = dynamic_cast<TRJackAudioIODeviceType*> (deviceManager.getCurrentDeviceTypeObject());
    if (jack == nullptr || deviceManager.getCurrentAudioDevice() != nullptr)
        return false;

    // The type's lists may date from before a server came or went.
    jack->scanForDevices();
    if (jack->wasServerReached())
        return false;

    // The type is the user's choice even with nothing to open, and the next start waits for
    // its server too. No device is named (one the type had before is not there to name), so
    // the server's default one is joined once it comes up, on its default channels and then
    // the instances'.
    const juce::AudioDeviceManager::AudioDeviceSetup noDevice;
    {
        const juce::ScopedValueSetter<bool> applying (applyingDeviceSetup, true);
        deviceManager.setAudioDeviceSetup (noDevice, true);
    }

    enterDeviceLost (jack->getTypeName(), noDevice, describeScanFailure (*jack));
    return true;
}

int TRStandaloneHost::getNumInstances() const
{
    return instances.size();
}

const TRStandaloneHost::InstanceEntry* TRStandaloneHost::getInstance (int index) const
{
    return juce::isPositiveAndBelow (index, instances.size()) ? instances.begin() + index : nullptr;
}

TRAudioProcessor* TRStandaloneHost::getInstanceProcessor (int index) const
{
    const auto* entry = getInstance (index);
    if (entry == nullptr || entry->node == nullptr)
        return nullptr;

    return dynamic_cast<TRAudioProcessor*> (entry->node->getProcessor());
}

juce::StringArray TRStandaloneHost::getChannelNames (bool inputs) const
{
    if (auto* device = deviceManager.getCurrentAudioDevice())
        return inputs ? device->getInputChannelNames() : device->getOutputChannelNames();

    return {};
}

juce::AudioDeviceManager& TRStandaloneHost::getDeviceManager()
{
    return deviceManager;
}

void TRStandaloneHost::getDeviceChannelCounts (int& numInputs, int& numOutputs) const
{
    numInputs = getChannelNames (true).size();
    numOutputs = getChannelNames (false).size();
}

void TRStandaloneHost::createIONodes()
{
    using IOProcessor = juce::AudioProcessorGraph::AudioGraphIOProcessor;

    inputNode = graph.addNode (std::make_unique<IOProcessor> (IOProcessor::audioInputNode), {}, UpdateKind::async);
    outputNode = graph.addNode (std::make_unique<IOProcessor> (IOProcessor::audioOutputNode), {}, UpdateKind::async);
}

void TRStandaloneHost::clampInstanceChannels()
{
    // A lost device's channels are unknown or gone for now, not fewer: the instances keep
    // the channels they use, and it is against those that a save meanwhile is written.
    if (deviceLost)
        return;

    int numInputs = 0, numOutputs = 0;
    getDeviceChannelCounts (numInputs, numOutputs);

    for (auto& entry : instances)
        useChannels (entry, TRChannelRouting::fitToDevice (entry.chosen, numInputs, numOutputs));
}

void TRStandaloneHost::useChannels (InstanceEntry& entry, const TRChannelRouting::Channels& channels)
{
    entry.inputChannel = channels.inputChannel;
    entry.outputChannel = channels.outputChannel;
    entry.stereoOutput = channels.stereoOutput;
}

juce::BigInteger TRStandaloneHost::getAssignedChannels (bool inputs) const
{
    juce::BigInteger channels;
    for (const auto& entry : instances)
    {
        if (inputs)
        {
            if (entry.inputChannel >= 0)
                channels.setBit (entry.inputChannel);
            continue;
        }

        if (entry.outputChannel >= 0)
            channels.setBit (entry.outputChannel);

        if (entry.stereoOutput)
            if (const int right = TRChannelRouting::getPairedChannel (entry.outputChannel); right >= 0)
                channels.setBit (right);
    }
    return channels;
}

void TRStandaloneHost::activateAssignedChannels()
{
    if (applyingDeviceSetup || deviceManager.getCurrentAudioDevice() == nullptr)
        return;

    const auto current = deviceManager.getAudioDeviceSetup();
    auto setup = current;

    if (setup.inputDeviceName.isNotEmpty())
    {
        setup.inputChannels |= getAssignedChannels (true);
        setup.useDefaultInputChannels = false;
    }

    if (setup.outputDeviceName.isNotEmpty())
    {
        setup.outputChannels |= getAssignedChannels (false);
        setup.useDefaultOutputChannels = false;
    }

    if (setup == current)
        return;

    if (activationAttempted && setup == lastActivationRequest && current == lastActivationResult)
        return;

    const juce::ScopedValueSetter<bool> applying (applyingDeviceSetup, true);

    // Applied as a chosen set-up, so that the enabled channels become part of the saved state;
    // but a default device standing in for a saved one that did not open is nobody's choice,
    // and the saved one must still be there at the next start.
    const auto error = deviceManager.setAudioDeviceSetup (setup, ! isStandingInForSavedDevice());
    if (error.isNotEmpty())
        juce::Logger::writeToLog ("[Tavrisen] Could not activate assigned channels: " + error);

    activationAttempted = true;
    lastActivationRequest = setup;
    lastActivationResult = deviceManager.getAudioDeviceSetup();

    // The device went away while it was set up again (a JACK server that stopped just then):
    // it is lost like one that stops while it runs.
    if (deviceManager.getCurrentAudioDevice() == nullptr && error.isNotEmpty())
        enterDeviceLost (deviceManager.getCurrentAudioDeviceType(), current, error);
}

bool TRStandaloneHost::isStandingInForSavedDevice()
{
    if (unopenedSavedState == nullptr)
        return false;

    // Any device the user chooses becomes the device manager's saved state.
    const auto state = deviceManager.createStateXml();
    if (state == nullptr || ! state->isEquivalentTo (unopenedSavedState.get(), false))
        unopenedSavedState.reset();

    return unopenedSavedState != nullptr;
}

std::vector<TRStandaloneHost::Connection> TRStandaloneHost::wireInstances (const juce::BigInteger& enabledInputs,
                                                                        const juce::BigInteger& enabledOutputs) const
{
    std::vector<Connection> connections;
    if (inputNode == nullptr || outputNode == nullptr)
        return connections;

    const auto connectOutput = [&] (juce::AudioProcessorGraph::NodeID node, int deviceChannel)
    {
        const int graphChannel = TRChannelRouting::getGraphChannel (enabledOutputs, deviceChannel);
        if (graphChannel >= 0)
            connections.push_back ({ { node, 0 }, { outputNode->nodeID, graphChannel } });
    };

    for (const auto& entry : instances)
    {
        const auto node = entry.node->nodeID;

        const int inputGraphChannel = TRChannelRouting::getGraphChannel (enabledInputs, entry.inputChannel);
        if (inputGraphChannel >= 0)
            connections.push_back ({ { inputNode->nodeID, inputGraphChannel }, { node, 0 } });

        connectOutput (node, entry.outputChannel);
        if (entry.stereoOutput)
            connectOutput (node, TRChannelRouting::getPairedChannel (entry.outputChannel));
    }

    return connections;
}

void TRStandaloneHost::rebuildConnections()
{
    if (inputNode == nullptr || outputNode == nullptr)
        return;

    // Every edit waits for the single rebuild at the end.
    for (const auto& connection : graph.getConnections())
        graph.removeConnection (connection, UpdateKind::async);

    // Refused where illegal (a channel the device lacks) or already present.
    const auto setup = deviceManager.getAudioDeviceSetup();
    for (const auto& connection : wireInstances (setup.inputChannels, setup.outputChannels))
        graph.addConnection (connection, UpdateKind::async);

    const auto inputNames = getChannelNames (true);
    const auto outputNames = getChannelNames (false);

    for (const auto& entry : instances)
        if (auto* processor = dynamic_cast<TRAudioProcessor*> (entry.node->getProcessor()))
            processor->setRoutingNames (TRChannelRouting::getChannelName (inputNames, entry.inputChannel),
                                        TRChannelRouting::getOutputName (outputNames, entry.outputChannel, entry.stereoOutput));

    // The one render-sequence build: this framework version has no public rebuild, and a
    // synchronous pass over the (already legal) connections builds the sequence now.
    graph.removeIllegalConnections (UpdateKind::sync);
}

std::vector<TRStandaloneHost::Connection> TRStandaloneHost::getSavedConnections (const juce::XmlElement* deviceState) const
{
    // Numbered among the channels that the saved set-up enables, as the graph numbers them
    // when the next start opens it, rather than among those the device happens to run now.
    juce::BigInteger inputs, outputs;
    if (deviceState != nullptr)
    {
        inputs.parseString (deviceState->getStringAttribute ("audioDeviceInChans"), 2);
        outputs.parseString (deviceState->getStringAttribute ("audioDeviceOutChans"), 2);
    }

    auto connections = wireInstances (inputs, outputs);
    std::sort (connections.begin(), connections.end());
    connections.erase (std::unique (connections.begin(), connections.end()), connections.end());
    return connections;
}

void TRStandaloneHost::addInstance (int inputChannel, int outputChannel, const juce::MemoryBlock* state,
                                    TRAudioProcessor::Model model)
{
    int numInputs = 0, numOutputs = 0;
    getDeviceChannelCounts (numInputs, numOutputs);

    auto processor = std::make_unique<TRAudioProcessor> (model);
    const TRChannelRouting::Channels chosen { juce::jmax (inputChannel, 0), juce::jmax (outputChannel, 0), false };
    const auto fitted = deviceLost ? chosen : TRChannelRouting::fitToDevice (chosen, numInputs, numOutputs);

    // The block carries its own model and may switch it before the processor joins the graph.
    if (state != nullptr && state->getSize() > 0)
        processor->setStateInformation (state->getData(), (int) state->getSize());

    auto node = graph.addNode (std::move (processor), {}, UpdateKind::async);
    if (node == nullptr)
        return;

    InstanceEntry entry;
    entry.node = node;
    entry.chosen = chosen;
    useChannels (entry, fitted);
    instances.add (entry);

    activateAssignedChannels();
    rebuildConnections();
    sendChangeMessage();

    // Instances added during construction are saved without a dialog.
    saveSettings ("added Tavrisen instance", initialised);
}

void TRStandaloneHost::removeInstance (int index)
{
    if (! juce::isPositiveAndBelow (index, instances.size()))
        return;

    // The processor goes with the last reference to its node, after the graph let go of it.
    const auto node = instances.getReference (index).node;
    instances.remove (index);
    graph.removeNode (node->nodeID, UpdateKind::async);

    rebuildConnections();
    sendChangeMessage();
    saveSettings ("removed Tavrisen instance", true);
}

void TRStandaloneHost::setInstanceBypass (int index, bool bypassed)
{
    auto* processor = getInstanceProcessor (index);
    if (processor == nullptr)
        return;

    auto& parameter = *processor->bypass;
    if (parameter.get() == bypassed)   // bypassed from 0.5 up
        return;

    parameter.beginChangeGesture();
    parameter.setValueNotifyingHost (bypassed ? 1.0f : 0.0f);
    parameter.endChangeGesture();

    sendChangeMessage();
    saveSettings ("changed instance bypass state", true);
}

void TRStandaloneHost::setInstanceRouting (int index, int inputChannel, int outputChannel, bool stereoOutput)
{
    if (! juce::isPositiveAndBelow (index, instances.size()))
        return;

    // A row passes both of its boxes. One the user left alone may show only the fit of the
    // choice to a device that lacks its channel: that choice stays.
    auto& entry = instances.getReference (index);
    if (inputChannel != entry.inputChannel)
        entry.chosen.inputChannel = inputChannel;

    if (outputChannel != entry.outputChannel || stereoOutput != entry.stereoOutput)
    {
        entry.chosen.outputChannel = outputChannel;
        entry.chosen.stereoOutput = stereoOutput;
    }

    useChannels (entry, { inputChannel, outputChannel, stereoOutput });

    activateAssignedChannels();
    rebuildConnections();
    sendChangeMessage();
    saveSettings ("changed instance channel routing", true);
}

std::unique_ptr<juce::XmlElement> TRStandaloneHost::createDeviceState() const
{
    const auto saved = deviceManager.createStateXml();
    if (saved == nullptr)
        return {};

    // Written as the device manager writes a running device's state, whatever form the state
    // was read in: a save while the device is lost, or before it first ran, then writes what a
    // save while it runs does, and a file settles in one save.
    const auto setup = readSavedSetup (*saved, {});
    auto state = std::make_unique<juce::XmlElement> ("DEVICESETUP");
    const auto type = saved->getStringAttribute ("deviceType");
    state->setAttribute ("deviceType", type);
    state->setAttribute ("audioOutputDeviceName", setup.outputDeviceName);
    state->setAttribute ("audioInputDeviceName", setup.inputDeviceName);

    if (saved->hasAttribute ("audioDeviceRate"))
        state->setAttribute ("audioDeviceRate", setup.sampleRate);

    // A JACK device's buffer size is the server's, and a running one never writes it.
    if (saved->hasAttribute ("audioDeviceBufferSize") && type != TRJackAudioIODeviceType::typeName)
        state->setAttribute ("audioDeviceBufferSize", setup.bufferSize);

    // The running device keeps every channel it enabled, but the next start enables only
    // the ones the instances use, never those a default or an earlier routing left on.
    if (setup.inputDeviceName.isNotEmpty())
        state->setAttribute ("audioDeviceInChans", getAssignedChannels (true).toString (2));
    if (setup.outputDeviceName.isNotEmpty())
        state->setAttribute ("audioDeviceOutChans", getAssignedChannels (false).toString (2));

    for (auto* child : saved->getChildIterator())
        state->addChildElement (new juce::XmlElement (*child));

    for (const auto* attribute : { "defaultMidiOutput", "defaultMidiOutputDevice" })
        if (saved->hasAttribute (attribute))
            state->setAttribute (attribute, saved->getStringAttribute (attribute));

    return state;
}

bool TRStandaloneHost::updateDeviceLostState()
{
    // A device that closed by itself with an error: its server or driver went away.
    if (auto* device = deviceManager.getCurrentAudioDevice(); device != nullptr && ! device->isOpen()
                                                               && device->getLastError().isNotEmpty())
    {
        handleDeviceLost (device->getLastError());
        return true;
    }

    // The user opened a device or chose another type: there is nothing to wait for.
    if (deviceLost && (deviceManager.getCurrentAudioDevice() != nullptr
                       || deviceManager.getCurrentAudioDeviceType() != lostDeviceType))
        endDeviceLost();

    return deviceLost;
}

void TRStandaloneHost::handleDeviceLost (const juce::String& reason)
{
    const auto setup = deviceManager.getAudioDeviceSetup();
    const auto type = deviceManager.getCurrentAudioDeviceType();

    // Not a chosen set-up: the saved state keeps naming the lost device.
    deviceLost = true;
    deviceManager.closeAudioDevice();
    enterDeviceLost (type, setup, reason);
}

void TRStandaloneHost::enterDeviceLost (const juce::String& type, const juce::AudioDeviceManager::AudioDeviceSetup& setup,
                                        const juce::String& reason)
{
    lostSetup = setup;
    lostDeviceType = type;
    lostReason = reason;
    deviceLost = true;
    if (auto* lostType = deviceManager.getCurrentDeviceTypeObject())
    {
        lostScanInputs = lostType->getDeviceNames (true);
        lostScanOutputs = lostType->getDeviceNames (false);
    }

    writeDeviceRecord ("Audio device lost", "Audio device lost: " + describeDevice (lostDeviceType, lostSetup) + crlf
                                          + "Reason: " + reason + crlf
                                          + "Trying to open it again every second.");
    writeLostRoutingNames();
    rejoinTimer.startTimer (rejoinIntervalMs);
    sendChangeMessage();
}

void TRStandaloneHost::writeLostRoutingNames()
{
    // The editors show what the rows show: no channel until the device is back.
    for (int i = 0; i < instances.size(); ++i)
        if (auto* processor = getInstanceProcessor (i))
            processor->setRoutingNames ({}, {});
}

void TRStandaloneHost::tryRejoinLostDevice()
{
    auto* type = deviceManager.getCurrentDeviceTypeObject();
    if (! deviceLost || type == nullptr || type->getTypeName() != lostDeviceType)
    {
        endDeviceLost();
        return;
    }

    // For JACK a scan is one attempt to reach a server, which fails at once while none runs.
    type->scanForDevices();
    const juce::StringArray inputNames = type->getDeviceNames (true), outputNames = type->getDeviceNames (false);

    // The settings panel lists what the last scan found, and says why no server was joined:
    // a server that came, went or refused the program changes them.
    auto reason = lostReason;
    if (auto* jack = dynamic_cast<TRJackAudioIODeviceType*> (type); jack != nullptr && ! jack->wasServerReached() && namesNoDevice (lostSetup))
        reason = describeScanFailure (*jack);

    if (inputNames != lostScanInputs || outputNames != lostScanOutputs || reason != lostReason)
    {
        lostScanInputs = inputNames;
        lostScanOutputs = outputNames;
        lostReason = reason;
        sendChangeMessage();
    }

    auto setup = lostSetup;

    // No device named: the type was chosen while it had none, and its defaults are the choice.
    const bool takesDefaults = namesNoDevice (setup);
    if (takesDefaults)
    {
        setup.inputDeviceName = inputNames[type->getDefaultDeviceIndex (true)];
        setup.outputDeviceName = outputNames[type->getDefaultDeviceIndex (false)];
        if (namesNoDevice (setup))
            return;
    }

    const auto isListed = [] (const juce::StringArray& names, const juce::String& name)
    {
        return name.isEmpty() || names.contains (name);
    };

    if (! isListed (inputNames, setup.inputDeviceName) || ! isListed (outputNames, setup.outputDeviceName))
        return;

    {
        const juce::ScopedValueSetter<bool> applying (applyingDeviceSetup, true);
        deviceManager.setAudioDeviceSetup (setup, takesDefaults);
    }

    auto* device = deviceManager.getCurrentAudioDevice();
    if (device == nullptr || ! device->isOpen())
        return;

    endDeviceLost();
    writeDeviceRecord ("Audio device rejoined", "Audio device rejoined: " + describeDevice (lostDeviceType, setup));
    handleDeviceChange();
}

void TRStandaloneHost::endDeviceLost()
{
    rejoinTimer.stopTimer();
    deviceLost = false;
}

juce::String TRStandaloneHost::describeLostDevice() const
{
    if (! deviceLost)
        return {};

    // With no device named, the reason is all there is to say.
    if (namesNoDevice (lostSetup))
        return TRANS (lostReason);

    return TRANS ("Audio device lost") + ": " + describeDevices (lostSetup.inputDeviceName, lostSetup.outputDeviceName);
}

juce::String TRStandaloneHost::describeDevices (const juce::String& inputName, const juce::String& outputName)
{
    if (inputName.isEmpty())
        return outputName;
    if (outputName.isNotEmpty() && outputName != inputName)
        return inputName + juce::String (juce::CharPointer_UTF8 (" \xe2\x86\x92 ")) + outputName;
    return inputName;
}

void TRStandaloneHost::writeDeviceRecord (const juce::String& title, const juce::String& text) const
{
    if (settings != nullptr)
        appendDiagnosticLog (settings, title, text);
    else
        juce::Logger::writeToLog ("[Tavrisen] " + text);
}
