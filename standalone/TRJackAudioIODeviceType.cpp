// Adapted from the framework's JACK device (juce_linux_JackAudio.cpp, ISC licence,
// Copyright (c) 2022 Raw Material Software Limited): permission to use, copy, modify and
// distribute it for any purpose is granted provided that its copyright notice and this
// permission notice appear in all copies; it is provided "as is", without any warranty.

#include "TRJackAudioIODeviceType.h"

#include <jack/jack.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>

namespace
{
    constexpr const char* probeClientName = "Tavrisen-probe";

    // libjack writes every failed attempt to reach a server to stderr; a server that is
    // not running is an expected state here, polled while the device is lost.
    void ignoreJackMessage (const char*) {}

    struct JackPortList
    {
        JackPortList (jack_client_t* client, unsigned long flags)
            : names (client != nullptr ? jack_get_ports (client, nullptr, JACK_DEFAULT_AUDIO_TYPE, flags) : nullptr) {}
        ~JackPortList()  { if (names != nullptr) jack_free (names); }

        /** Full port names ("client:port"), in the server's order. */
        juce::StringArray get() const
        {
            juce::StringArray result;
            for (auto* name = names; name != nullptr && *name != nullptr; ++name)
                result.add (juce::CharPointer_UTF8 (*name));
            return result;
        }

        const char** names;
        JUCE_DECLARE_NON_COPYABLE (JackPortList)
    };

    juce::String getClientPart (const juce::String& portName)  { return portName.upToFirstOccurrenceOf (":", false, false); }

    /** The full names of one client's audio ports of one direction. */
    juce::StringArray getClientPorts (jack_client_t* client, const juce::String& clientName, bool outputs)
    {
        juce::StringArray result;
        if (clientName.isEmpty())
            return result;

        for (const auto& port : JackPortList (client, outputs ? JackPortIsOutput : JackPortIsInput).get())
            if (getClientPart (port) == clientName)
                result.add (port);
        return result;
    }

    bool isOwnClient (const juce::String& name)
    {
        // The server renames a second client of the same name to "Tavrisen-01" and so on.
        const juce::String own (TRJackAudioIODeviceType::clientName);
        return name == own || name == probeClientName
            || (name.startsWith (own + "-") && name.substring (own.length() + 1).containsOnly ("0123456789"));
    }

    juce::StringArray getShortNames (const juce::StringArray& portNames)
    {
        juce::StringArray result;
        for (const auto& port : portNames)
            result.add (port.fromFirstOccurrenceOf (":", false, false));
        return result;
    }

    //==============================================================================
    class TRJackAudioIODevice : public juce::AudioIODevice,
                                private juce::AsyncUpdater
    {
    public:
        TRJackAudioIODevice (const juce::String& inputDevice, const juce::String& outputDevice)
            : juce::AudioIODevice (outputDevice.isEmpty() ? inputDevice : outputDevice, TRJackAudioIODeviceType::typeName),
              inputName (inputDevice),
              outputName (outputDevice)
        {
            jack_status_t status {};
            client = jack_client_open (TRJackAudioIODeviceType::clientName, JackNoStartServer, &status);
            if (client == nullptr)
            {
                lastError = "Cannot connect to the JACK server";
                return;
            }

            // The channels are the ports the two clients have now: their names and number
            // stay fixed for the life of this device.
            sourcePorts = getClientPorts (client, inputName, true);
            destinationPorts = getClientPorts (client, outputName, false);

            for (int i = 0; i < sourcePorts.size(); ++i)
                inputPorts.push_back (jack_port_register (client, ("in_" + juce::String (i + 1)).toRawUTF8(),
                                                          JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0));
            for (int i = 0; i < destinationPorts.size(); ++i)
                outputPorts.push_back (jack_port_register (client, ("out_" + juce::String (i + 1)).toRawUTF8(),
                                                           JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0));

            if (std::find (inputPorts.begin(), inputPorts.end(), nullptr) != inputPorts.end()
                 || std::find (outputPorts.begin(), outputPorts.end(), nullptr) != outputPorts.end())
            {
                lastError = "Cannot register the JACK client's ports";
                return;
            }

            activeInputPorts.reserve (inputPorts.size());
            activeOutputPorts.reserve (outputPorts.size());
            inactiveOutputPorts = outputPorts;
            inputBuffers.resize (inputPorts.size());
            outputBuffers.resize (outputPorts.size());

            jack_set_process_callback (client, processCallback, this);
            jack_set_xrun_callback (client, xrunCallback, this);
            jack_set_buffer_size_callback (client, bufferSizeCallback, this);
            jack_on_info_shutdown (client, shutdownCallback, this);
        }

        ~TRJackAudioIODevice() override
        {
            cancelPendingUpdate();
            close();

            if (auto* live = getLiveClient())
                jack_client_close (live);
        }

        juce::StringArray getOutputChannelNames() override  { return getShortNames (destinationPorts); }
        juce::StringArray getInputChannelNames() override   { return getShortNames (sourcePorts); }

        juce::Array<double> getAvailableSampleRates() override
        {
            if (getLiveClient() == nullptr)
                return {};
            return { getCurrentSampleRate() };
        }

        juce::Array<int> getAvailableBufferSizes() override
        {
            if (getLiveClient() == nullptr)
                return {};
            return { getCurrentBufferSizeSamples() };
        }

        int getDefaultBufferSize() override  { return getCurrentBufferSizeSamples(); }

        int getCurrentBufferSizeSamples() override
        {
            auto* live = getLiveClient();
            return live != nullptr ? (int) jack_get_buffer_size (live) : 0;
        }

        double getCurrentSampleRate() override
        {
            auto* live = getLiveClient();
            return live != nullptr ? (double) jack_get_sample_rate (live) : 0.0;
        }
        int getCurrentBitDepth() override            { return 32; }

        /** Enables exactly the requested channels that exist. Reopening an active client
            keeps it active and every connection as it is. */
        juce::String open (const juce::BigInteger& inputChannels, const juce::BigInteger& outputChannels,
                           double, int) override
        {
            if (getLiveClient() == nullptr)
                return lastError.isNotEmpty() ? lastError : juce::String ("Cannot connect to the JACK server");

            lastError.clear();
            stop();

            activeInputs = keepExisting (inputChannels, (int) inputPorts.size());
            activeOutputs = keepExisting (outputChannels, (int) outputPorts.size());
            {
                const juce::ScopedLock lock (callbackLock);
                activeInputPorts.clear();
                activeOutputPorts.clear();
                inactiveOutputPorts.clear();

                for (size_t i = 0; i < inputPorts.size(); ++i)
                    if (activeInputs[(int) i])
                        activeInputPorts.push_back (inputPorts[i]);

                for (size_t i = 0; i < outputPorts.size(); ++i)
                    (activeOutputs[(int) i] ? activeOutputPorts : inactiveOutputPorts).push_back (outputPorts[i]);
            }

            if (! activated)
            {
                if (jack_activate (client) != 0)
                    return lastError = "Cannot activate the JACK client";
                activated = true;
            }

            connectNewlyEnabledPorts();
            deviceIsOpen = true;
            return {};
        }

        void close() override
        {
            stop();

            // Deactivating drops every connection of the client; only the device's end does it.
            if (auto* live = getLiveClient(); live != nullptr && activated)
                jack_deactivate (live);

            activated = false;
            everConnectedInputs.clear();
            everConnectedOutputs.clear();
            deviceIsOpen = false;
        }

        void start (juce::AudioIODeviceCallback* newCallback) override
        {
            if (! deviceIsOpen || newCallback == callback)
                return;

            const int bufferSize = getCurrentBufferSizeSamples();
            if (newCallback != nullptr)
                newCallback->audioDeviceAboutToStart (this);

            auto* oldCallback = callback;
            {
                const juce::ScopedLock lock (callbackLock);
                callback = newCallback;
                preparedBufferSize = bufferSize;
            }

            if (oldCallback != nullptr)
                oldCallback->audioDeviceStopped();
        }

        void stop() override  { start (nullptr); }

        bool isOpen() override                     { return deviceIsOpen; }
        bool isPlaying() override                  { return callback != nullptr; }
        juce::String getLastError() override       { return lastError; }
        int getXRunCount() const noexcept override { return xruns.load (std::memory_order_relaxed); }

        juce::BigInteger getActiveOutputChannels() const override  { return activeOutputs; }
        juce::BigInteger getActiveInputChannels() const override   { return activeInputs; }

        int getOutputLatencyInSamples() override  { return getLatency (outputPorts, JackPlaybackLatency); }
        int getInputLatencyInSamples() override   { return getLatency (inputPorts, JackCaptureLatency); }

        const juce::String inputName, outputName;

    private:
        /** Null once the server has gone: libjack deletes such a client by itself when this
            process opens its next client, so it must not be used or closed any more. */
        jack_client_t* getLiveClient() const
        {
            return serverGone.load (std::memory_order_acquire) ? nullptr : client;
        }

        static juce::BigInteger keepExisting (const juce::BigInteger& channels, int numChannels)
        {
            auto result = channels;
            result.setRange (numChannels, juce::jmax (0, result.getHighestBit() + 1 - numChannels), false);
            return result;
        }

        /** A port is connected to its device port the first time it is enabled in this
            client's life: a channel the host starts to use sounds at once, and whatever the
            user patched by hand afterwards is theirs to keep. */
        void connectNewlyEnabledPorts()
        {
            for (int i = 0; i < (int) inputPorts.size(); ++i)
            {
                if (activeInputs[i] && ! everConnectedInputs[i])
                {
                    jack_connect (client, sourcePorts[i].toRawUTF8(), jack_port_name (inputPorts[(size_t) i]));
                    everConnectedInputs.setBit (i);
                }
            }

            for (int i = 0; i < (int) outputPorts.size(); ++i)
            {
                if (activeOutputs[i] && ! everConnectedOutputs[i])
                {
                    jack_connect (client, jack_port_name (outputPorts[(size_t) i]), destinationPorts[i].toRawUTF8());
                    everConnectedOutputs.setBit (i);
                }
            }
        }

        int getLatency (const std::vector<jack_port_t*>& ports, jack_latency_callback_mode_t mode) const
        {
            int latency = 0;
            if (getLiveClient() == nullptr)
                return latency;

            for (auto* port : ports)
            {
                jack_latency_range_t range {};
                jack_port_get_latency_range (port, mode, &range);
                latency = juce::jmax (latency, (int) range.max);
            }
            return latency;
        }

        // The JACK process thread. Never waits: while the message thread changes the
        // channels or the callback, the cycle plays silence.
        void process (jack_nframes_t numFrames)
        {
            const juce::ScopedTryLock lock (callbackLock);

            // Until the callback has been prepared for a larger buffer size, silence.
            if (lock.isLocked() && callback != nullptr && (int) numFrames <= preparedBufferSize)
            {
                for (size_t i = 0; i < activeInputPorts.size(); ++i)
                    inputBuffers[i] = static_cast<const float*> (jack_port_get_buffer (activeInputPorts[i], numFrames));
                for (size_t i = 0; i < activeOutputPorts.size(); ++i)
                    outputBuffers[i] = static_cast<float*> (jack_port_get_buffer (activeOutputPorts[i], numFrames));

                callback->audioDeviceIOCallbackWithContext (inputBuffers.data(), (int) activeInputPorts.size(),
                                                            outputBuffers.data(), (int) activeOutputPorts.size(),
                                                            (int) numFrames, {});

                // A port that is not enabled may still be patched to something: it plays silence.
                for (auto* port : inactiveOutputPorts)
                    silence (port, numFrames);
            }
            else
            {
                for (auto* port : outputPorts)
                    silence (port, numFrames);
            }
        }

        static void silence (jack_port_t* port, jack_nframes_t numFrames)
        {
            std::memset (jack_port_get_buffer (port, numFrames), 0, sizeof (float) * numFrames);
        }

        static int processCallback (jack_nframes_t numFrames, void* self)
        {
            static_cast<TRJackAudioIODevice*> (self)->process (numFrames);
            return 0;
        }

        // A libjack thread, before the first cycle of a new buffer size.
        static int bufferSizeCallback (jack_nframes_t, void* self)
        {
            static_cast<TRJackAudioIODevice*> (self)->triggerAsyncUpdate();
            return 0;
        }

        static int xrunCallback (void* self)
        {
            static_cast<TRJackAudioIODevice*> (self)->xruns.fetch_add (1, std::memory_order_relaxed);
            return 0;
        }

        // A libjack thread, when the server goes away: only a note and a message to the
        // message thread, as libjack asks of this callback.
        static void shutdownCallback (jack_status_t, const char* reason, void* arg)
        {
            auto& device = *static_cast<TRJackAudioIODevice*> (arg);
            if (reason != nullptr)
                std::strncpy (device.shutdownReason.data(), reason, device.shutdownReason.size() - 1);
            device.serverGone.store (true, std::memory_order_release);
            device.triggerAsyncUpdate();
        }

        void handleAsyncUpdate() override
        {
            if (serverGone.load (std::memory_order_acquire))
                handleServerGone();
            else
                handleBufferSizeChange();
        }

        // The callback starts again, prepared for the server's new buffer size; the device
        // manager broadcasts the new size.
        void handleBufferSizeChange()
        {
            if (auto* current = callback; current != nullptr && getCurrentBufferSizeSamples() != preparedBufferSize)
            {
                stop();
                start (current);
            }
        }

        // The server has gone: the device closes, and the host learns it from the stopped
        // callback and the last error.
        void handleServerGone()
        {
            if (client == nullptr)
                return;

            // Left to libjack, which deletes it (see getLiveClient).
            client = nullptr;

            lastError = "The JACK server stopped";
            if (const juce::String reason (juce::CharPointer_UTF8 (shutdownReason.data())); reason.isNotEmpty())
                lastError << " (" << reason << ")";

            stop();
            activated = false;
            deviceIsOpen = false;
        }

        jack_client_t* client = nullptr;
        juce::StringArray sourcePorts, destinationPorts;   // the device clients' full port names
        std::vector<jack_port_t*> inputPorts, outputPorts;
        juce::BigInteger activeInputs, activeOutputs;
        juce::BigInteger everConnectedInputs, everConnectedOutputs;
        bool activated = false;
        bool deviceIsOpen = false;
        juce::String lastError;

        // Shared with the process thread under callbackLock; sized in the constructor.
        juce::CriticalSection callbackLock;
        juce::AudioIODeviceCallback* callback = nullptr;
        int preparedBufferSize = 0;
        std::vector<jack_port_t*> activeInputPorts, activeOutputPorts, inactiveOutputPorts;
        std::vector<const float*> inputBuffers;
        std::vector<float*> outputBuffers;

        std::atomic<int> xruns { 0 };
        std::atomic<bool> serverGone { false };
        std::array<char, 256> shutdownReason {};

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TRJackAudioIODevice)
    };
}

//==============================================================================
TRJackAudioIODeviceType::TRJackAudioIODeviceType() : juce::AudioIODeviceType (typeName)
{
    jack_set_error_function (ignoreJackMessage);
    jack_set_info_function (ignoreJackMessage);
}

TRJackAudioIODeviceType::~TRJackAudioIODeviceType() = default;

void TRJackAudioIODeviceType::scanForDevices()
{
    inputNames.clear();
    outputNames.clear();

    jack_status_t status {};
    auto* probe = jack_client_open (probeClientName, JackNoStartServer, &status);
    if (probe == nullptr)
        return;

    // A client whose output ports we read is an input device, and the other way round.
    for (const auto& port : JackPortList (probe, JackPortIsOutput).get())
        if (const auto name = getClientPart (port); ! isOwnClient (name))
            inputNames.addIfNotAlreadyThere (name);

    for (const auto& port : JackPortList (probe, JackPortIsInput).get())
        if (const auto name = getClientPart (port); ! isOwnClient (name))
            outputNames.addIfNotAlreadyThere (name);

    jack_client_close (probe);
}

juce::StringArray TRJackAudioIODeviceType::getDeviceNames (bool wantInputNames) const
{
    return wantInputNames ? inputNames : outputNames;
}

int TRJackAudioIODeviceType::getDefaultDeviceIndex (bool) const
{
    return 0;
}

int TRJackAudioIODeviceType::getIndexOfDevice (juce::AudioIODevice* device, bool asInput) const
{
    if (auto* jackDevice = dynamic_cast<TRJackAudioIODevice*> (device))
        return asInput ? inputNames.indexOf (jackDevice->inputName) : outputNames.indexOf (jackDevice->outputName);

    return -1;
}

bool TRJackAudioIODeviceType::hasSeparateInputsAndOutputs() const
{
    return true;
}

juce::AudioIODevice* TRJackAudioIODeviceType::createDevice (const juce::String& outputDeviceName,
                                                             const juce::String& inputDeviceName)
{
    if (inputNames.contains (inputDeviceName) || outputNames.contains (outputDeviceName))
        return new TRJackAudioIODevice (inputDeviceName, outputDeviceName);

    return nullptr;
}

std::vector<std::unique_ptr<juce::AudioIODeviceType>> createStandaloneDeviceTypes()
{
    std::vector<std::unique_ptr<juce::AudioIODeviceType>> types;
    types.emplace_back (juce::AudioIODeviceType::createAudioIODeviceType_ALSA());
    types.push_back (std::make_unique<TRJackAudioIODeviceType>());
    return types;
}
