#pragma once

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_processors/juce_audio_processors.h>

/** Plays a processor graph as a device's audio callback, on the device's enabled channels.

    The graph renders into buffers of this player's own, sized when the device starts, and the
    device's output buffers receive only silence and then, once the block is finished, the
    graph's output. A player that lets the graph work in place in the device's buffers leaves
    raw input on them whenever a device reads them before the block ends (a late cycle), and
    a device may hand the same memory as input and output. No MIDI reaches the graph.

    setGraph runs on the message thread while the callback is not registered with a device;
    the device calls the rest, one at a time. The audio callback allocates nothing and takes
    no lock of its own.
*/
class TRGraphPlayer : public juce::AudioIODeviceCallback
{
public:
    TRGraphPlayer() = default;
    ~TRGraphPlayer() override;

    /** The graph to play, or null for silence; prepared at once when a device is running. */
    void setGraph (juce::AudioProcessorGraph* graphToPlay);

    void audioDeviceIOCallbackWithContext (const float* const* inputChannelData, int numInputChannels,
                                           float* const* outputChannelData, int numOutputChannels,
                                           int numSamples, const juce::AudioIODeviceCallbackContext& context) override;
    void audioDeviceAboutToStart (juce::AudioIODevice* device) override;
    void audioDeviceStopped() override;

private:
    void prepareGraph();
    void releaseGraph();
    void renderBlock (const float* const* inputs, int numInputs, float* const* outputs, int numOutputs,
                      int startSample, int numSamples);

    juce::AudioProcessorGraph* graph = nullptr;
    bool graphPrepared = false;

    double sampleRate = 0.0;
    int blockSize = 0;
    int numDeviceInputs = 0;    // the enabled channels, as the graph sees them
    int numDeviceOutputs = 0;

    juce::AudioBuffer<float> renderBuffer;   // max (inputs, outputs) channels of blockSize samples
    juce::MidiBuffer midi;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TRGraphPlayer)
};
