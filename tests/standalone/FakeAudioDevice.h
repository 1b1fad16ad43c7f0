#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <vector>

namespace tavrisen::test
{
    /** A device of the fake type: its channel counts and the channels it will not enable. */
    struct FakeDeviceSpec
    {
        juce::String name;
        int numInputs = 2;
        int numOutputs = 2;
        juce::BigInteger refusedInputs;
        juce::BigInteger refusedOutputs;
        bool failOnRefusal = false;   // report an error instead of leaving the channel out
        juce::StringArray inputNames;   // the driver's own channel names; "In 1".. when empty
        juce::StringArray outputNames;  // likewise "Out 1"..
        juce::Array<double> sampleRates;   // none: 48000 only
        juce::Array<int> bufferSizes;      // none: 64 only
        juce::String openError;            // reported by every open when not empty
    };

    /** An audio device that runs no thread: the test calls processBlock where a device
        thread would call the audio callback. It enables the channels it is asked for,
        less the refused ones, without reporting an error, as some drivers do. */
    class FakeAudioDevice : public juce::AudioIODevice
    {
    public:
        static constexpr double sampleRate = 48000.0;
        static constexpr int bufferSize = 64;

        explicit FakeAudioDevice (FakeDeviceSpec s, const juce::String& typeName = "Fake")
            : juce::AudioIODevice (s.name, typeName), spec (std::move (s)) {}
        ~FakeAudioDevice() override  { close(); }

        juce::StringArray getOutputChannelNames() override  { return makeNames (spec.outputNames, "Out ", spec.numOutputs); }
        juce::StringArray getInputChannelNames() override   { return makeNames (spec.inputNames, "In ", spec.numInputs); }
        juce::Array<double> getAvailableSampleRates() override
        {
            return spec.sampleRates.isEmpty() ? juce::Array<double> { sampleRate } : spec.sampleRates;
        }

        juce::Array<int> getAvailableBufferSizes() override
        {
            return spec.bufferSizes.isEmpty() ? juce::Array<int> { bufferSize } : spec.bufferSizes;
        }

        int getDefaultBufferSize() override  { return getAvailableBufferSizes()[0]; }

        juce::String open (const juce::BigInteger& inputs, const juce::BigInteger& outputs, double rate, int size) override
        {
            close();
            if (spec.openError.isNotEmpty())
                return spec.openError;

            // A rate or size the device does not offer leaves it at its first one.
            currentRate = getAvailableSampleRates().contains (rate) ? rate : getAvailableSampleRates()[0];
            currentSize = getAvailableBufferSizes().contains (size) ? size : getAvailableBufferSizes()[0];

            if (spec.failOnRefusal && ((inputs & spec.refusedInputs) != 0 || (outputs & spec.refusedOutputs) != 0))
                return "a refused channel was asked for";

            activeInputs = enable (inputs, spec.numInputs, spec.refusedInputs);
            activeOutputs = enable (outputs, spec.numOutputs, spec.refusedOutputs);
            opened = true;
            ++openCount;
            return {};
        }

        void close() override
        {
            stop();
            opened = false;
        }

        bool isOpen() override  { return opened; }

        void start (juce::AudioIODeviceCallback* newCallback) override
        {
            if (! opened || newCallback == callback)
                return;

            stop();
            if (newCallback != nullptr)
                newCallback->audioDeviceAboutToStart (this);
            callback = newCallback;
        }

        void stop() override
        {
            if (auto* old = std::exchange (callback, nullptr))
                old->audioDeviceStopped();
        }

        bool isPlaying() override                          { return callback != nullptr; }
        juce::String getLastError() override               { return lostError; }
        int getCurrentBufferSizeSamples() override         { return currentSize; }
        double getCurrentSampleRate() override             { return currentRate; }
        int getCurrentBitDepth() override                  { return 32; }
        juce::BigInteger getActiveOutputChannels() const override  { return activeOutputs; }
        juce::BigInteger getActiveInputChannels() const override   { return activeInputs; }
        int getOutputLatencyInSamples() override           { return 0; }
        int getInputLatencyInSamples() override            { return 0; }

        /** One block through the callback. inputs and outputs hold one buffer per device
            channel; channels that are not enabled read nothing and are left silent. */
        void processBlock (const std::vector<std::vector<float>>& inputs, std::vector<std::vector<float>>& outputs)
        {
            const int numSamples = inputs.empty() ? currentSize : (int) inputs[0].size();
            outputs.assign ((size_t) spec.numOutputs, std::vector<float> ((size_t) numSamples, 0.0f));

            std::vector<const float*> activeInputData;
            for (int channel = 0; channel < spec.numInputs; ++channel)
                if (activeInputs[channel])
                    activeInputData.push_back (inputs[(size_t) channel].data());

            std::vector<float*> activeOutputData;
            for (int channel = 0; channel < spec.numOutputs; ++channel)
                if (activeOutputs[channel])
                    activeOutputData.push_back (outputs[(size_t) channel].data());

            if (callback != nullptr)
                callback->audioDeviceIOCallbackWithContext (activeInputData.data(), (int) activeInputData.size(),
                                                            activeOutputData.data(), (int) activeOutputData.size(),
                                                            numSamples, {});
        }

        /** The device goes away under the host, as a JACK server that stops: it closes
            itself, stops the callback and keeps the reason as its last error. */
        void lose (const juce::String& reason)
        {
            lostError = reason;
            close();
        }

        /** From now on this device cannot be opened, as one whose server has gone. */
        void failEveryOpen (const juce::String& error)  { spec.openError = error; }

        int openCount = 0;

    private:
        static juce::StringArray makeNames (const juce::StringArray& given, const juce::String& prefix, int count)
        {
            if (! given.isEmpty())
                return given;

            juce::StringArray names;
            for (int i = 0; i < count; ++i)
                names.add (prefix + juce::String (i + 1));
            return names;
        }

        static juce::BigInteger enable (const juce::BigInteger& requested, int count, const juce::BigInteger& refused)
        {
            juce::BigInteger result;
            for (int channel = 0; channel < count; ++channel)
                if (requested[channel] && ! refused[channel])
                    result.setBit (channel);
            return result;
        }

        FakeDeviceSpec spec;
        juce::BigInteger activeInputs, activeOutputs;
        double currentRate = sampleRate;
        int currentSize = bufferSize;
        juce::AudioIODeviceCallback* callback = nullptr;
        bool opened = false;
        juce::String lostError;
    };

    class FakeAudioDeviceType : public juce::AudioIODeviceType
    {
    public:
        /** A type that separates inputs from outputs lists every device as both and opens
            the output device's spec. */
        explicit FakeAudioDeviceType (std::vector<FakeDeviceSpec> deviceSpecs, const juce::String& typeName = "Fake",
                                      bool separateInputsAndOutputs = false)
            : juce::AudioIODeviceType (typeName), specs (std::move (deviceSpecs)), separate (separateInputsAndOutputs) {}

        void scanForDevices() override  { ++scanCount; }

        juce::StringArray getDeviceNames (bool) const override
        {
            juce::StringArray names;
            for (const auto& spec : specs)
                if (! absentDevices.contains (spec.name))
                    names.add (spec.name);
            return names;
        }

        int getDefaultDeviceIndex (bool) const override  { return 0; }

        int getIndexOfDevice (juce::AudioIODevice* device, bool asInput) const override
        {
            return device != nullptr ? getDeviceNames (asInput).indexOf (device->getName()) : -1;
        }

        bool hasSeparateInputsAndOutputs() const override  { return separate; }

        juce::AudioIODevice* createDevice (const juce::String& outputName, const juce::String& inputName) override
        {
            const auto name = outputName.isNotEmpty() ? outputName : inputName;
            for (const auto& spec : specs)
                if (spec.name == name)
                    return new FakeAudioDevice (spec, getTypeName());
            return nullptr;
        }

        int scanCount = 0;
        juce::StringArray absentDevices;   // not listed, as if unplugged or their server stopped

    private:
        std::vector<FakeDeviceSpec> specs;
        bool separate = false;
    };

    inline std::vector<std::unique_ptr<juce::AudioIODeviceType>> makeFakeDeviceTypes (std::vector<FakeDeviceSpec> specs)
    {
        std::vector<std::unique_ptr<juce::AudioIODeviceType>> types;
        types.push_back (std::make_unique<FakeAudioDeviceType> (std::move (specs)));
        return types;
    }

    /** The saved device state that names a fake device. */
    inline juce::String makeFakeAudioSetup (const juce::String& deviceName)
    {
        return "<DEVICESETUP deviceType=\"Fake\" audioOutputDeviceName=\"" + deviceName
             + "\" audioInputDeviceName=\"" + deviceName + "\" audioDeviceRate=\"48000.0\"/>";
    }
}
