/*
 * Tests the free functions of TRChannelRouting. fitToDevice clamps a stored routing to a device's
 * channel counts and moves a stereo pair onto an even start with both channels present.
 * getGraphChannel maps a device channel to its place among the enabled channels. The name helpers
 * join the names of a stereo pair.
 */
#include "TRChannelRouting.h"

#include <gtest/gtest.h>

#include <limits>

using TRChannelRouting::Channels;

TEST (ChannelRouting, StereoOutputsMoveOntoAnEvenPairTheDeviceHas)
{
    struct Case { int numOutputs; int requested; bool stereo; int output; };
    // A pair starts at the even channel at or below the request, pulled back to the last full
    // pair. With 6 outputs, 5 goes to 4 and 40 goes to 4. With 3 outputs, 2 goes to 0 because
    // channel 3 is missing. Below 2 outputs the pair becomes mono on 0, and -3 becomes 0.
    const Case cases[] {
        { 0, 0, false, 0 }, { 0, 3, false, 0 },     // no outputs: mono on 0
        { 1, 0, false, 0 }, { 1, 5, false, 0 },
        { 2, 0, true, 0 },  { 2, 1, true, 0 },  { 2, 7, true, 0 },
        { 3, 0, true, 0 },  { 3, 2, true, 0 },
        { 4, 0, true, 0 },  { 4, 1, true, 0 },  { 4, 2, true, 2 },  { 4, 9, true, 2 },
        { 5, 1, true, 0 },  { 5, 2, true, 2 },  { 5, 4, true, 2 },
        { 6, 2, true, 2 },  { 6, 3, true, 2 },  { 6, 4, true, 4 },  { 6, 5, true, 4 },  { 6, 40, true, 4 },
        { 6, -3, true, 0 },
    };

    for (const auto& c : cases)
    {
        // Input 0 on a two-input device, so only the output side varies.
        const auto fitted = TRChannelRouting::fitToDevice ({ 0, c.requested, true }, 2, c.numOutputs);
        EXPECT_EQ (fitted.outputChannel, c.output) << c.numOutputs << " outputs, pair at " << c.requested;
        EXPECT_EQ (fitted.stereoOutput, c.stereo) << c.numOutputs << " outputs, pair at " << c.requested;
    }
}

TEST (ChannelRouting, MonoChannelsAreClampedToTheDevice)
{
    struct Case { Channels requested; int numInputs, numOutputs; Channels fitted; };
    // Out-of-range channels go to the last one that exists (input 7 of two becomes 1), -1 becomes
    // 0, and with no device both are 0.
    const Case cases[] {
        { { 7, 1, false },   2, 3, { 1, 1, false } },     // stored on input 7, device has two
        { { -1, -1, false }, 2, 2, { 0, 0, false } },     // the model menu's "anywhere"
        { { 3, 5, false },   0, 0, { 0, 0, false } },     // no device
        { { 1, 2, false },   8, 8, { 1, 2, false } },
        { { 0, 5, false },   1, 6, { 0, 5, false } },
    };

    for (const auto& c : cases)
    {
        const auto fitted = TRChannelRouting::fitToDevice (c.requested, c.numInputs, c.numOutputs);
        EXPECT_EQ (fitted.inputChannel, c.fitted.inputChannel);
        EXPECT_EQ (fitted.outputChannel, c.fitted.outputChannel);
        EXPECT_EQ (fitted.stereoOutput, c.fitted.stereoOutput);
    }
}

TEST (ChannelRouting, DeviceChannelsMapToGraphChannelsThroughTheEnabledSet)
{
    juce::BigInteger enabled;     // device channels 0, 3, 4 and 6
    enabled.setBit (0);
    enabled.setBit (3);
    enabled.setBit (4);
    enabled.setBit (6);

    // A graph channel is the number of enabled device channels below it: device channel 6 has 0, 3
    // and 4 below, so it is 3. Channels that are not enabled give -1.
    const int expected[] { 0, -1, -1, 1, 2, -1, 3, -1, -1 };
    for (int channel = 0; channel < (int) std::size (expected); ++channel)
        EXPECT_EQ (TRChannelRouting::getGraphChannel (enabled, channel), expected[channel]) << "device channel " << channel;

    EXPECT_EQ (TRChannelRouting::getGraphChannel (enabled, -1), -1);
    // An empty set enables nothing, so even channel 0 has no graph channel.
    EXPECT_EQ (TRChannelRouting::getGraphChannel ({}, 0), -1);
}

TEST (ChannelRouting, OutputNamesJoinAStereoPair)
{
    const juce::StringArray names { "Out 1", "Out 2", "Out 3" };

    EXPECT_EQ (TRChannelRouting::getOutputName (names, 1, false), "Out 2");
    EXPECT_EQ (TRChannelRouting::getOutputName (names, 0, true), "Out 1 + Out 2");
    // A missing partner gives an empty name, leaving the trailing " + ".
    EXPECT_EQ (TRChannelRouting::getOutputName (names, 2, true), "Out 3 + ");   // no fourth channel
    EXPECT_EQ (TRChannelRouting::getOutputName (names, 5, false), "");
    EXPECT_EQ (TRChannelRouting::getOutputName ({}, 0, true), " + ");
    EXPECT_EQ (TRChannelRouting::getChannelName (names, -1), "");
    // The partner of the largest int is reported as -1.
    EXPECT_EQ (TRChannelRouting::getPairedChannel (std::numeric_limits<int>::max()), -1);
}
