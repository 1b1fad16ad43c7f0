#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <jack/jack.h>

#include <memory>
#include <vector>

class TRJackClient;

/** JACK as an audio device type, adapted from the framework's own (ISC licence) and named
    "JACK" as that one is, so that saved set-ups still match. A device is one JACK client
    named "Tavrisen" whose inputs are the ports of one client (e.g. "system") and whose
    outputs are the ports of another.

    Unlike the framework's device, the channels it runs are the ones it was asked for, however
    other clients patch its ports: a patchbay edit never stops, reopens or reconnects it, and
    the callback always gets the same enabled channels in ascending order. Each port is
    connected to its device port only the first time it is enabled, so a connection the user
    removed stays removed. When the server stops, the device closes and reports it through
    its last error; a new device joins the server once it is back.

    The program is one client on a server: a scan asks the running device's client, or opens
    the client that the device created next takes over, and a device that goes leaves its
    client, without ports, to the next one (see TRJackClient).
    Message thread only, except for the JACK threads' callbacks.
*/
class TRJackAudioIODeviceType : public juce::AudioIODeviceType
{
public:
    static constexpr const char* typeName = "JACK";
    static constexpr const char* clientName = "Tavrisen";

    TRJackAudioIODeviceType();
    ~TRJackAudioIODeviceType() override;

    /** Asks the running server for its clients; never starts a server. With no server
        answering both lists are empty. */
    void scanForDevices() override;
    /** Whether the last scan reached a server. */
    bool wasServerReached() const noexcept  { return serverReached; }
    /** Whether the last scan found a server that refused the program's client. */
    bool wasServerRefused() const noexcept  { return serverRefused; }
    juce::StringArray getDeviceNames (bool wantInputNames) const override;
    int getDefaultDeviceIndex (bool forInput) const override;
    int getIndexOfDevice (juce::AudioIODevice* device, bool asInput) const override;
    bool hasSeparateInputsAndOutputs() const override;
    juce::AudioIODevice* createDevice (const juce::String& outputDeviceName, const juce::String& inputDeviceName) override;

    /** What the type asks of the devices it made. */
    struct Device
    {
        virtual ~Device() = default;
        /** The device's client while its server runs, else null. */
        virtual jack_client_t* getClient() const = 0;
    };

    void addDevice (Device* device)     { devices.addIfNotAlreadyThere (device); }
    void removeDevice (Device* device)  { devices.removeFirstMatchingValue (device); }
    /** A client a device no longer needs, kept for the next device. */
    void keepSpareClient (std::shared_ptr<TRJackClient> client);

private:
    jack_client_t* findDeviceClient() const;

    juce::StringArray inputNames, outputNames;
    bool serverReached = false, serverRefused = false;
    juce::Array<Device*> devices;
    std::shared_ptr<TRJackClient> spareClient;   // until a device takes it, or its server goes

    JUCE_DECLARE_WEAK_REFERENCEABLE (TRJackAudioIODeviceType)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TRJackAudioIODeviceType)
};

/** The device types the standalone host offers on this platform: the framework's ALSA and
    this JACK type. */
std::vector<std::unique_ptr<juce::AudioIODeviceType>> createStandaloneDeviceTypes();
