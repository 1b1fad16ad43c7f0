#pragma once

#include "TRAudioProcessor.h"
#include "TRChannelRouting.h"
#include "TRGraphPlayer.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_data_structures/juce_data_structures.h>

#include <memory>
#include <vector>

/** The engine room of the standalone application: the audio device, a processor graph
    with one node per effect instance, the player that runs the graph on the device,
    and the instances' channel routing, kept in the settings file after every change.
    Everything here runs on the message thread.
*/
class TRStandaloneHost : public juce::ChangeListener,
                         public juce::ChangeBroadcaster
{
public:
    /** One effect instance; its position in the list is its only identity. */
    struct InstanceEntry
    {
        juce::AudioProcessorGraph::Node::Ptr node;

        // The channels in use: the chosen ones fitted to the current device. The wiring,
        // the routing names and the instance's row follow these.
        int32_t inputChannel = 0;   // counted over all of the device's inputs
        int32_t outputChannel = 0;  // the left channel of a stereo pair
        bool stereoOutput = false;  // the output also goes to outputChannel + 1

        // What the user chose, and what is saved: a device with fewer channels (or none)
        // changes only the channels in use, so the routing comes back with a device that has them.
        TRChannelRouting::Channels chosen;
    };

    /** Opens the device from the saved set-up, restores or creates the instances and starts
        audio. The settings file is not owned and may be null. Device types given here are
        offered instead of the standalone's own (a test's devices); none means ALSA and JACK. */
    explicit TRStandaloneHost (juce::PropertiesFile* settingsFile,
                               std::vector<std::unique_ptr<juce::AudioIODeviceType>> deviceTypes = {});
    ~TRStandaloneHost() override;

    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    int getNumInstances() const;
    const InstanceEntry* getInstance (int index) const;
    TRAudioProcessor* getInstanceProcessor (int index) const;

    /** Every input or output channel name of the current device; empty without a device. */
    juce::StringArray getChannelNames (bool inputs) const;

    juce::AudioDeviceManager& getDeviceManager();

    /** A new instance on the given channels (clamped, mono); state may be null. */
    void addInstance (int inputChannel, int outputChannel, const juce::MemoryBlock* state, TRAudioProcessor::Model model);
    void removeInstance (int index);
    void setInstanceBypass (int index, bool bypassed);
    void setInstanceRouting (int index, int inputChannel, int outputChannel, bool stereoOutput);

    /** True from the moment the open device stopped by itself (a JACK server that quit), or
        from a start whose saved JACK server was not running, or from a choice of JACK while
        no server runs, until the device is open again or the user chooses another device
        type. Meanwhile the instances, their routing and the saved set-up wait unchanged, the
        instances show no channel names, and the host tries every second to open the lost
        device again. */
    bool isDeviceLost() const noexcept  { return deviceLost; }

    /** The set-up of the lost device (its input and output device names). */
    const juce::AudioDeviceManager::AudioDeviceSetup& getLostDeviceSetup() const noexcept  { return lostSetup; }

    /** "Audio device lost: " and the lost devices, as the window and the settings panel show
        it, or why no device of the chosen type opens; empty while the device is not lost. */
    juce::String describeLostDevice() const;

    /** The input and the output device as one text ("a \u2192 b", or one name for both). */
    static juce::String describeDevices (const juce::String& inputName, const juce::String& outputName);

    /** Writes the device set-up and the instance graph, saves the file and records the save. */
    void saveSettings (const juce::String& reason, bool showReport);

    /** What the start-up restored and which device is in use. */
    juce::String buildStatusReport() const;

private:
    using Connection = juce::AudioProcessorGraph::Connection;

    void openSavedDevice (const juce::XmlElement& savedState, const juce::AudioDeviceManager::AudioDeviceSetup& preferredSetup);
    void handleDeviceChange();
    bool waitForChosenJackServer();
    void clampInstanceChannels();
    static void useChannels (InstanceEntry& entry, const TRChannelRouting::Channels& channels);
    void activateAssignedChannels();
    bool isStandingInForSavedDevice();
    void rebuildConnections();
    std::vector<Connection> wireInstances (const juce::BigInteger& enabledInputs, const juce::BigInteger& enabledOutputs) const;
    std::vector<Connection> getSavedConnections (const juce::XmlElement* deviceState) const;
    void createIONodes();
    bool restoreInstanceGraph();
    void migrateLegacyInstances();
    void getDeviceChannelCounts (int& numInputs, int& numOutputs) const;
    juce::BigInteger getAssignedChannels (bool inputs) const;
    std::unique_ptr<juce::XmlElement> createDeviceState() const;
    bool updateDeviceLostState();
    void handleDeviceLost (const juce::String& reason);
    void enterDeviceLost (const juce::String& type, const juce::AudioDeviceManager::AudioDeviceSetup& setup,
                          const juce::String& reason);
    void writeLostRoutingNames();
    static juce::AudioDeviceManager::AudioDeviceSetup readSavedSetup (const juce::XmlElement& savedState,
                                                                      juce::AudioDeviceManager::AudioDeviceSetup setup);
    juce::String describeOpenFailure (const juce::String& error);
    void tryRejoinLostDevice();
    void endDeviceLost();
    void writeDeviceRecord (const juce::String& title, const juce::String& text) const;

    juce::AudioDeviceManager deviceManager;
    juce::PropertiesFile* settings = nullptr;
    juce::AudioProcessorGraph graph;
    TRGraphPlayer player;
    juce::AudioProcessorGraph::Node::Ptr inputNode;
    juce::AudioProcessorGraph::Node::Ptr outputNode;
    juce::Array<InstanceEntry> instances;

    bool applyingDeviceSetup = false;
    bool audioSetupFound = false;
    bool audioSetupRestored = false;   // the saved set-up opened its device
    juce::String audioSetupError;      // why the saved set-up opened no device
    std::unique_ptr<juce::XmlElement> unopenedSavedState;   // until the user chooses a device
    bool graphRestored = false;
    bool fallbackCreated = false;
    bool initialised = false;

    // A device may enable fewer channels than asked; asking again for the same channels
    // of an unchanged device would only restart it and start another round of notifications.
    juce::AudioDeviceManager::AudioDeviceSetup lastActivationRequest;
    juce::AudioDeviceManager::AudioDeviceSetup lastActivationResult;
    bool activationAttempted = false;

    struct RejoinTimer : juce::Timer
    {
        explicit RejoinTimer (TRStandaloneHost& h) : host (h) {}
        void timerCallback() override  { host.tryRejoinLostDevice(); }
        TRStandaloneHost& host;
    };

    juce::AudioDeviceManager::AudioDeviceSetup lostSetup;   // no device named: the type's defaults
    juce::String lostDeviceType;
    juce::String lostReason;                                // as the log's record gave it
    juce::StringArray lostScanInputs, lostScanOutputs;     // the devices the last attempt found
    bool deviceLost = false;
    RejoinTimer rejoinTimer { *this };   // last: it stops before anything it uses goes

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TRStandaloneHost)
};
