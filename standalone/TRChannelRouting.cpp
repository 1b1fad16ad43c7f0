/*
 * Pure functions on channel numbers that share no state. fitToDevice clamps a routing onto a
 * device's channel counts, and getGraphChannel finds a device channel's position among the enabled
 * ones. The name helpers build labels from a device's channel names.
 */
#include "TRChannelRouting.h"

#include <limits>

TRChannelRouting::Channels TRChannelRouting::fitToDevice (Channels channels, int numInputs, int numOutputs)
{
    // Negative becomes 0; a device with no inputs also gives 0.
    channels.inputChannel = channels.inputChannel < 0 ? 0
                                                      : juce::jmin (channels.inputChannel, juce::jmax (numInputs - 1, 0));

    if (channels.stereoOutput && numOutputs >= 2)
    {
        // The left channel of the highest full pair: 5 outputs give 2 × 2 − 2 = 2, the pair 2 and
        // 3.
        const int lastPair = 2 * (numOutputs / 2) - 2;
        int output = channels.outputChannel < 0 ? 0 : juce::jmin (channels.outputChannel, lastPair);
        // An odd channel drops to its pair's left channel, so 3 becomes 2.
        channels.outputChannel = output - (output & 1);
    }
    else
    {
        channels.stereoOutput = false;
        channels.outputChannel = channels.outputChannel < 0 ? 0
                                                            : juce::jmin (channels.outputChannel, juce::jmax (numOutputs - 1, 0));
    }

    return channels;
}

int TRChannelRouting::getPairedChannel (int outputChannel)
{
    // Guards the + 1 against overflowing int.
    return outputChannel < std::numeric_limits<int>::max() ? outputChannel + 1 : -1;
}

int TRChannelRouting::getGraphChannel (const juce::BigInteger& enabledChannels, int deviceChannel)
{
    if (deviceChannel < 0 || ! enabledChannels[deviceChannel])
        return -1;

    // With bits 0, 2 and 3 enabled, device channel 3 has bits 0 and 2 below it, so it is graph
    // channel 2.
    return enabledChannels.getBitRange (0, deviceChannel).countNumberOfSetBits();
}

juce::String TRChannelRouting::getChannelName (const juce::StringArray& names, int channel)
{
    return juce::isPositiveAndBelow (channel, names.size()) ? names[channel] : juce::String();
}

juce::String TRChannelRouting::getOutputName (const juce::StringArray& names, int outputChannel, bool stereoOutput)
{
    if (! stereoOutput)
        return getChannelName (names, outputChannel);

    return getChannelName (names, outputChannel) + " + " + getChannelName (names, getPairedChannel (outputChannel));
}
