// Adapted from the framework's JACK device (juce_linux_JackAudio.cpp, ISC licence,
// Copyright (c) 2022 Raw Material Software Limited): permission to use, copy, modify and
// distribute it for any purpose is granted provided that its copyright notice and this
// permission notice appear in all copies; it is provided "as is", without any warranty.

#include "TRJackAudioIODeviceType.h"
#include "TRJackClient.h"

#include <jack/jack.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>

namespace
{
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
        return name == own
            || (name.startsWith (own + "-") && name.substring (own.length() + 1).containsOnly ("0123456789"));
    }

    juce::StringArray getShortNames (const juce::StringArray& portNames)
    {
        juce::StringArray result;
        for (const auto& port : portNames)
            result.add (port.fromFirstOccurrenceOf (":", false, false));
        return result;
    }

    /** What libjack's threads reach of a device: the cycle's callback and ports, the xrun
        count and the way to the device's own update. A device whose client was given up
        leaves it to them for good. */
    struct ProcessSide
    {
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
                // The message thread may be registering the ports meanwhile.
                for (size_t i = 0; i < numOutputPorts; ++i)
                    if (auto* port = silencedOutputPorts[i].load (std::memory_order_acquire))
                        silence (port, numFrames);
            }
        }

        static void silence (jack_port_t* port, jack_nframes_t numFrames)
        {
            std::memset (jack_port_get_buffer (port, numFrames), 0, sizeof (float) * numFrames);
        }

        static int processCallback (jack_nframes_t numFrames, void* self)
        {
            const TRJackCallbackGuard guard;
            static_cast<ProcessSide*> (self)->process (numFrames);
            guard.restore();
            return 0;
        }

        // A libjack thread, before the first cycle of a new buffer size.
        static int bufferSizeCallback (jack_nframes_t, void* self)
        {
            const TRJackCallbackGuard guard;
            static_cast<ProcessSide*> (self)->notifyDevice();
            guard.restore();
            return 0;
        }

        static int xrunCallback (void* self)
        {
            const TRJackCallbackGuard guard;
            static_cast<ProcessSide*> (self)->xruns.fetch_add (1, std::memory_order_relaxed);
            guard.restore();
            return 0;
        }

        void notifyDevice()
        {
            const juce::ScopedLock lock (callbackLock);
            if (device != nullptr)
                device->triggerAsyncUpdate();
        }

        juce::CriticalSection callbackLock;
        juce::AsyncUpdater* device = nullptr;   // until the device goes
        juce::AudioIODeviceCallback* callback = nullptr;
        int preparedBufferSize = 0;
        std::vector<jack_port_t*> activeInputPorts, activeOutputPorts, inactiveOutputPorts;
        std::vector<const float*> inputBuffers;
        std::vector<float*> outputBuffers;

        // The output ports as they get registered, for the silence while the lock is taken.
        std::unique_ptr<std::atomic<jack_port_t*>[]> silencedOutputPorts;
        size_t numOutputPorts = 0;

        std::atomic<int> xruns { 0 };
    };

    //==============================================================================
    class TRJackAudioIODevice : public juce::AudioIODevice,
                                public TRJackAudioIODeviceType::Device,
                                private juce::AsyncUpdater
    {
    public:
        TRJackAudioIODevice (TRJackAudioIODeviceType& owner, const juce::String& inputDevice, const juce::String& outputDevice,
                             std::shared_ptr<TRJackClient> programClient)
            : juce::AudioIODevice (outputDevice.isEmpty() ? inputDevice : outputDevice, TRJackAudioIODeviceType::typeName),
              inputName (inputDevice),
              outputName (outputDevice),
              type (&owner),
              jack (std::move (programClient))
        {
            owner.addDevice (this);

            auto* client = getLiveClient();
            if (client == nullptr)
            {
                lastError = "Cannot connect to the JACK server";
                return;
            }

            jack->setShutdownListener ([this] { triggerAsyncUpdate(); });

            // The channels are the ports the two clients have now: their names and number
            // stay fixed for the life of this device.
            sourcePorts = getClientPorts (client, inputName, true);
            destinationPorts = getClientPorts (client, outputName, false);

            inputPorts.assign ((size_t) sourcePorts.size(), nullptr);
            outputPorts.assign ((size_t) destinationPorts.size(), nullptr);
            side->silencedOutputPorts = std::make_unique<std::atomic<jack_port_t*>[]> (outputPorts.size());
            side->numOutputPorts = outputPorts.size();
            side->activeInputPorts.reserve (inputPorts.size());
            side->activeOutputPorts.reserve (outputPorts.size());
            side->inactiveOutputPorts.reserve (outputPorts.size());
            side->inputBuffers.resize (inputPorts.size());
            side->outputBuffers.resize (outputPorts.size());
            side->device = this;

            jack_set_process_callback (client, ProcessSide::processCallback, side.get());
            jack_set_xrun_callback (client, ProcessSide::xrunCallback, side.get());
            jack_set_buffer_size_callback (client, ProcessSide::bufferSizeCallback, side.get());

            const TRJackClient::UnlimitedWait waiting;

            // Active before its ports exist: a patchbay that connects a port as soon as it
            // appears is refused while the port's client is not active.
            if (jack_activate (client) != 0)
            {
                lastError = "Cannot activate the JACK client";
                return;
            }
            activated = true;

            for (size_t i = 0; i < inputPorts.size(); ++i)
                inputPorts[i] = jack_port_register (client, ("in_" + juce::String ((int) i + 1)).toRawUTF8(),
                                                    JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
            for (size_t i = 0; i < outputPorts.size(); ++i)
            {
                outputPorts[i] = jack_port_register (client, ("out_" + juce::String ((int) i + 1)).toRawUTF8(),
                                                     JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
                side->silencedOutputPorts[i].store (outputPorts[i], std::memory_order_release);
            }

            if (std::find (inputPorts.begin(), inputPorts.end(), nullptr) != inputPorts.end()
                 || std::find (outputPorts.begin(), outputPorts.end(), nullptr) != outputPorts.end())
            {
                lastError = "Cannot register the JACK client's ports";
                return;
            }

            const juce::ScopedLock lock (side->callbackLock);
            side->inactiveOutputPorts = outputPorts;
        }

        ~TRJackAudioIODevice() override
        {
            if (jack != nullptr)
                jack->setShutdownListener (nullptr);

            {
                const juce::ScopedLock lock (side->callbackLock);
                side->device = nullptr;
            }

            cancelPendingUpdate();
            close();

            auto* owner = type.get();
            if (owner != nullptr)
                owner->removeDevice (this);

            // The client stays on the server for the next device, without this one's ports:
            // a client that leaves while others come and go can leave libjack's lock held in
            // this process (see TRJackClient). A server that hangs meanwhile gets it given up.
            if (getLiveClient() != nullptr && owner != nullptr)
            {
                std::vector<jack_port_t*> ports (inputPorts);
                ports.insert (ports.end(), outputPorts.begin(), outputPorts.end());

                const bool answered = jack->callServer ([ports] (jack_client_t* client)
                {
                    for (auto* port : ports)
                        if (port != nullptr)
                            jack_port_unregister (client, port);

                    jack_set_process_callback (client, nullptr, nullptr);
                    jack_set_xrun_callback (client, nullptr, nullptr);
                    jack_set_buffer_size_callback (client, nullptr, nullptr);
                }, side);

                if (answered)
                    owner->keepSpareClient (std::move (jack));
            }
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
                return getLastError().isNotEmpty() ? getLastError() : juce::String ("Cannot connect to the JACK server");

            lastError.clear();
            stop();

            activeInputs = keepExisting (inputChannels, (int) inputPorts.size());
            activeOutputs = keepExisting (outputChannels, (int) outputPorts.size());
            {
                const juce::ScopedLock lock (side->callbackLock);
                side->activeInputPorts.clear();
                side->activeOutputPorts.clear();
                side->inactiveOutputPorts.clear();

                for (size_t i = 0; i < inputPorts.size(); ++i)
                    if (activeInputs[(int) i])
                        side->activeInputPorts.push_back (inputPorts[i]);

                for (size_t i = 0; i < outputPorts.size(); ++i)
                    (activeOutputs[(int) i] ? side->activeOutputPorts : side->inactiveOutputPorts).push_back (outputPorts[i]);
            }

            const TRJackClient::UnlimitedWait waiting;
            if (! activated)
            {
                if (jack_activate (getLiveClient()) != 0)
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
            // It waits for the server's next cycle: a server that hangs gets the client given up.
            if (getLiveClient() != nullptr && activated)
                jack->callServer ([] (jack_client_t* client) { jack_deactivate (client); }, side);

            activated = false;
            everConnectedInputs.clear();
            everConnectedOutputs.clear();
            deviceIsOpen = false;
        }

        void start (juce::AudioIODeviceCallback* newCallback) override
        {
            if (! deviceIsOpen || newCallback == side->callback)
                return;

            const int bufferSize = getCurrentBufferSizeSamples();
            if (newCallback != nullptr)
                newCallback->audioDeviceAboutToStart (this);

            auto* oldCallback = side->callback;
            {
                const juce::ScopedLock lock (side->callbackLock);
                side->callback = newCallback;
                side->preparedBufferSize = bufferSize;
            }

            if (oldCallback != nullptr)
                oldCallback->audioDeviceStopped();
        }

        void stop() override  { start (nullptr); }

        // Both say at once when the server has gone, before the message that closes the device.
        bool isOpen() override                     { return deviceIsOpen && getLiveClient() != nullptr; }
        bool isPlaying() override                  { return side->callback != nullptr; }
        juce::String getLastError() override
        {
            if (lastError.isEmpty() && jack != nullptr && jack->isGone())
                return describeServerGone();
            return lastError;
        }
        int getXRunCount() const noexcept override { return side->xruns.load (std::memory_order_relaxed); }

        juce::BigInteger getActiveOutputChannels() const override  { return activeOutputs; }
        juce::BigInteger getActiveInputChannels() const override   { return activeInputs; }

        int getOutputLatencyInSamples() override  { return getLatency (outputPorts, JackPlaybackLatency); }
        int getInputLatencyInSamples() override   { return getLatency (inputPorts, JackCaptureLatency); }

        jack_client_t* getClient() const override  { return getLiveClient(); }

        const juce::String inputName, outputName;

    private:
        /** Null once the server has gone. */
        jack_client_t* getLiveClient() const
        {
            return jack != nullptr ? jack->get() : nullptr;
        }

        juce::String describeServerGone() const
        {
            juce::String text ("The JACK server stopped");
            if (const auto reason = jack->getShutdownReason(); reason.isNotEmpty())
                text << " (" << reason << ")";
            return text;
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
                    jack_connect (getLiveClient(), sourcePorts[i].toRawUTF8(), jack_port_name (inputPorts[(size_t) i]));
                    everConnectedInputs.setBit (i);
                }
            }

            for (int i = 0; i < (int) outputPorts.size(); ++i)
            {
                if (activeOutputs[i] && ! everConnectedOutputs[i])
                {
                    jack_connect (getLiveClient(), jack_port_name (outputPorts[(size_t) i]), destinationPorts[i].toRawUTF8());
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

        void handleAsyncUpdate() override
        {
            if (jack != nullptr && jack->isGone())
                handleServerGone();
            else
                handleBufferSizeChange();
        }

        // The callback starts again, prepared for the server's new buffer size; the device
        // manager broadcasts the new size.
        void handleBufferSizeChange()
        {
            if (auto* current = side->callback; current != nullptr && getCurrentBufferSizeSamples() != side->preparedBufferSize)
            {
                stop();
                start (current);
            }
        }

        // The server has gone: the device closes its client, as JACK asks of a client whose
        // server went away, and the host learns it from the stopped callback and the last error.
        void handleServerGone()
        {
            if (! deviceIsOpen && lastError.isNotEmpty())
                return;

            lastError = describeServerGone();
            stop();
            activated = false;
            deviceIsOpen = false;
            jack->closeIfGone();
        }

        juce::WeakReference<TRJackAudioIODeviceType> type;
        std::shared_ptr<TRJackClient> jack;
        std::shared_ptr<ProcessSide> side = std::make_shared<ProcessSide>();
        juce::StringArray sourcePorts, destinationPorts;   // the device clients' full port names
        std::vector<jack_port_t*> inputPorts, outputPorts;          // sized before the client is active
        juce::BigInteger activeInputs, activeOutputs;
        juce::BigInteger everConnectedInputs, everConnectedOutputs;
        bool activated = false;
        bool deviceIsOpen = false;
        juce::String lastError;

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
    serverReached = false;
    serverRefused = false;

    // The running device's client answers; without one, a client opened now stays for the
    // device that usually follows a scan, instead of leaving the server again at once.
    auto* client = findDeviceClient();
    if (client == nullptr)
    {
        if (spareClient == nullptr || spareClient->get() == nullptr)
            spareClient = TRJackClient::open (&serverRefused);

        if (spareClient == nullptr)
            return;

        client = spareClient->get();
    }

    serverReached = true;

    // A client whose output ports we read is an input device, and the other way round.
    for (const auto& port : JackPortList (client, JackPortIsOutput).get())
        if (const auto name = getClientPart (port); ! isOwnClient (name))
            inputNames.addIfNotAlreadyThere (name);

    for (const auto& port : JackPortList (client, JackPortIsInput).get())
        if (const auto name = getClientPart (port); ! isOwnClient (name))
            outputNames.addIfNotAlreadyThere (name);
}

jack_client_t* TRJackAudioIODeviceType::findDeviceClient() const
{
    for (auto* device : devices)
        if (auto* client = device->getClient())
            return client;

    return nullptr;
}

void TRJackAudioIODeviceType::keepSpareClient (std::shared_ptr<TRJackClient> client)
{
    spareClient = std::move (client);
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
    if (! inputNames.contains (inputDeviceName) && ! outputNames.contains (outputDeviceName))
        return nullptr;

    auto client = spareClient != nullptr && spareClient->get() != nullptr ? std::move (spareClient) : TRJackClient::open();
    spareClient.reset();
    return new TRJackAudioIODevice (*this, inputDeviceName, outputDeviceName, std::move (client));
}

std::vector<std::unique_ptr<juce::AudioIODeviceType>> createStandaloneDeviceTypes()
{
    std::vector<std::unique_ptr<juce::AudioIODeviceType>> types;
    types.emplace_back (juce::AudioIODeviceType::createAudioIODeviceType_ALSA());
    types.push_back (std::make_unique<TRJackAudioIODeviceType>());
    return types;
}
