#pragma once

#include <juce_core/juce_core.h>

/** How an instance's device channels are fitted to a device and found among the
    channels the device has enabled. */
namespace TRChannelRouting
{
    struct Channels
    {
        int inputChannel = 0;
        int outputChannel = 0;   // the left channel of a stereo pair
        bool stereoOutput = false;
    };

    /** Moves the channels onto a device with the given channel counts: the input onto an
        existing channel, a stereo output onto an even pair (or mono when the device has
        fewer than two outputs), a mono output onto an existing channel. */
    Channels fitToDevice (Channels channels, int numInputs, int numOutputs);

    /** The right channel of a stereo pair; -1 when there is no such channel number. */
    int getPairedChannel (int outputChannel);

    /** The graph channel that carries a device channel: the number of enabled channels below
        it; -1 when the channel itself is not enabled. The graph only sees enabled channels. */
    int getGraphChannel (const juce::BigInteger& enabledChannels, int deviceChannel);

    /** The name of a device channel; empty for a number outside the list. */
    juce::String getChannelName (const juce::StringArray& names, int channel);

    /** The output's name: one channel's, or both names of a stereo pair joined by " + ". */
    juce::String getOutputName (const juce::StringArray& names, int outputChannel, bool stereoOutput);
}
