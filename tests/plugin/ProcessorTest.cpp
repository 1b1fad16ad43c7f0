/*
 * Exercises TRAudioProcessor and the dereverb engines it wraps: parameter text, bus layouts and
 * routing names, bypass, the input snapshot and peak meters, model switching, and the saved state
 * block. Several tests run processBlock under ScopedAllocationCounter and ScopedLockCounter, and
 * check the counts only when those counters report themselves available. Change messages are
 * counted through ChangeCounter after dispatchPendingMessages, because a change broadcast reaches
 * listeners asynchronously. GraphRig places one processor between the input and output nodes of a
 * juce::AudioProcessorGraph, so that a model switch on the test thread can race a second thread
 * that renders audio.
 */
#include "TRAudioProcessor.h"
#include "AllocationCounter.h"
#include "LockCounter.h"
#include "TRModelContainer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

namespace
{

struct JuceFixture : ::testing::Test
{
    juce::ScopedJuceInitialiser_GUI juce;
};

using Processor = JuceFixture;
using ProcessorState = JuceFixture;

// Copies whatever getStateInformation appends into a byte vector, so that whole state blocks can
// be compared with EXPECT_EQ.
std::vector<uint8_t> stateOf (TRAudioProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    auto* bytes = static_cast<const uint8_t*> (block.getData());
    return { bytes, bytes + block.getSize() };
}

// Fills every channel with values in [-0.5, 0.5) from one juce::Random seeded with seed. The same
// seed always gives the same block, and the channels differ because they draw one after another
// from the same generator.
juce::AudioBuffer<float> noiseBlock (int numSamples, uint32_t seed, int channels = 1)
{
    juce::AudioBuffer<float> buffer (channels, numSamples);
    juce::Random random ((juce::int64) seed);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < numSamples; ++i)
            buffer.setSample (c, i, random.nextFloat() - 0.5f);
    return buffer;
}

// Counts the change broadcasts delivered to it, which in these tests happens inside
// dispatchPendingMessages.
struct ChangeCounter : juce::ChangeListener
{
    void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }
    int count = 0;
};

// Counts parameter-change callbacks by parameter index; the array only has room for indices 0 and
// 1.
struct ParameterListener : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override { ++changes[index]; }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    int changes[2] = {};
};

TEST_F (Processor, EmbeddedModelsRunAtEveryShippedRateWithoutAllocating)
{
    struct Model { int model; int bands; std::vector<double> rates; };
    const Model models[] = { { 0, 128, { 32000.0, 44100.0, 48000.0, 88200.0, 96000.0 } },
                             { 1, 24, { 44100.0, 48000.0, 88200.0, 96000.0 } } };

    for (const auto& m : models)
    {
        // Each engine is created and loaded directly, without a TRAudioProcessor, and is prepared
        // once for each rate with a block size of 512.
        auto engine = createDereverbEngine (m.model);
        ASSERT_TRUE (nre::loadEmbeddedModel (*engine, (nre::ModelChoice) m.model)) << m.model;
        EXPECT_EQ (engine->getNumMaskBands(), m.bands);

        for (double rate : m.rates)
        {
            SCOPED_TRACE (rate);
            ASSERT_TRUE (engine->prepare (rate, 512));

            // Synchronous, so the network's passes run inside the counted calls.
            auto block = noiseBlock (4096, 11);
            // The counter opens after prepare and after the block is built, so only the four
            // process calls are counted. Each call passes 4096 samples, eight times the prepared
            // 512.
            tavrisen::test::ScopedAllocationCounter allocations;
            for (int i = 0; i < 4; ++i)
                engine->process (block.getWritePointer (0), block.getNumSamples());
            // Where the counter cannot hook allocation, the loop still runs but nothing is
            // checked.
            if (tavrisen::test::ScopedAllocationCounter::isAvailable())
                EXPECT_EQ (allocations.count(), 0u);
        }
    }
}

TEST_F (Processor, AmountTextConversions)
{
    TRAudioProcessor processor (0);
    juce::AudioProcessorParameter& amount = *processor.amount;
    // The text conversions go through the generic AudioProcessorParameter interface in normalised
    // units. Each plain value therefore passes through the range's convertTo0to1 first, and each
    // parsed result passes back through convertFrom0to1.
    auto& range = processor.amount->getNormalisableRange();

    struct ToText { float value; const char* text; };
    // 12.5 % shows as 12, not 13, and 1.2 shows as 120, so the range reaches past 100 %.
    for (auto c : { ToText { 1.0f, "100" }, ToText { 1.2f, "120" }, ToText { 0.125f, "12" }, ToText { 0.0f, "0" } })
        EXPECT_EQ (amount.getText (range.convertTo0to1 (c.value), 100), c.text) << c.value;

    struct FromText { const char* text; float value; };
    // Parsing ignores a trailing % and leading spaces. Both -10 and text with no number give the
    // bottom of the range, 0.
    for (auto c : { FromText { "85", 0.85f }, FromText { "50 %", 0.5f }, FromText { "120", 1.2f },
                    FromText { "  -10", 0.0f }, FromText { "abc", 0.0f } })
        EXPECT_NEAR (range.convertFrom0to1 (amount.getValueForText (c.text)), c.value, 1e-6f) << c.text;

    // The ID and the display name are pinned separately. Hosts store the ID, so a change to the
    // shown name must not carry over to it.
    EXPECT_EQ (processor.amount->getParameterID(), "isolation");
    EXPECT_EQ (processor.bypass->getParameterID(), "bypass");
    EXPECT_EQ (processor.amount->getName (32), "Amount");
    EXPECT_EQ (processor.amount->getLabel(), "%");
}

TEST_F (Processor, BusLayoutsAndRoutingNames)
{
    TRAudioProcessor processor (0);
    using Set = juce::AudioChannelSet;

    // Builds a layout with one input bus and one output bus. Only mono on both sides is accepted;
    // a disabled output is refused like any other mismatch.
    auto layout = [] (Set in, Set out) {
        juce::AudioProcessor::BusesLayout l;
        l.inputBuses.add (in);
        l.outputBuses.add (out);
        return l;
    };
    EXPECT_TRUE (processor.isBusesLayoutSupported (layout (Set::mono(), Set::mono())));
    EXPECT_FALSE (processor.isBusesLayoutSupported (layout (Set::stereo(), Set::mono())));
    EXPECT_FALSE (processor.isBusesLayoutSupported (layout (Set::mono(), Set::stereo())));
    EXPECT_FALSE (processor.isBusesLayoutSupported (layout (Set::mono(), Set::disabled())));

    // With no names set, the routing names fall back to Input and Output.
    EXPECT_EQ (processor.getRoutingName (true), "Input");
    EXPECT_EQ (processor.getRoutingName (false), "Output");
    EXPECT_FALSE (processor.hasRoutingName (true) || processor.hasRoutingName (false));   // only the bus names

    ChangeCounter changes;
    processor.addChangeListener (&changes);
    // Setting new names sends one change message for the pair, which dispatchPendingMessages
    // delivers.
    processor.setRoutingNames ("In 3", "Out 1 + Out 2");
    processor.dispatchPendingMessages();
    EXPECT_EQ (changes.count, 1);
    EXPECT_EQ (processor.getRoutingName (true), "In 3");
    EXPECT_EQ (processor.getRoutingName (false), "Out 1 + Out 2");
    EXPECT_TRUE (processor.hasRoutingName (true) && processor.hasRoutingName (false));

    // Setting the same names again sends nothing, so the count stays at 1.
    processor.setRoutingNames ("In 3", "Out 1 + Out 2");
    processor.dispatchPendingMessages();
    EXPECT_EQ (changes.count, 1);
    processor.removeChangeListener (&changes);
}

TEST_F (Processor, BypassAtOneHalfPassesTheBlockBitForBit)
{
    TRAudioProcessor processor (0);
    processor.prepareToPlay (48000.0, 512);
    // A normalised bypass value of 0.5 already counts as bypassed: every sample of both channels
    // must come back unchanged.
    processor.bypass->setValueNotifyingHost (0.5f);

    auto buffer = noiseBlock (512, 7, 2);
    const auto original = buffer;
    juce::MidiBuffer midi;
    processor.processBlock (buffer, midi);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 512; ++i)
            ASSERT_EQ (buffer.getSample (c, i), original.getSample (c, i));
    // While bypassed, both meters still update and read the same peak. With seed 7, the 1024 noise
    // samples peak above 0.4.
    EXPECT_EQ (processor.outputPeak.load(), processor.inputPeak.load());
    EXPECT_GT (processor.inputPeak.load(), 0.4f);
}

TEST_F (Processor, SnapshotHoldsTheLastSamplesOldestFirst)
{
    TRAudioProcessor processor (1);
    processor.prepareToPlay (48000.0, 4096);
    juce::MidiBuffer midi;
    std::vector<float> snapshot (TRAudioProcessor::snapshotSize);

    // readInputSnapshot returns a counter that rises by 2 with each block that has a channel,
    // including an empty one. Before any block it is 0.
    EXPECT_EQ (processor.readInputSnapshot (snapshot.data()), 0u);

    // A short block first, so the history's write position is off zero.
    juce::AudioBuffer<float> first (1, 100);
    for (int i = 0; i < 100; ++i)
        first.setSample (0, i, (float) (i + 1) * 1e-4f);
    processor.processBlock (first, midi);
    ASSERT_EQ (processor.readInputSnapshot (snapshot.data()), 2u);
    // The snapshot holds the last 2048 samples, newest last. The 100 samples fill indices 1948 to
    // 2047, and index 1947 is still zero.
    EXPECT_EQ (snapshot[2047], 100e-4f);
    EXPECT_EQ (snapshot[1948], 1e-4f);
    EXPECT_EQ (snapshot[1947], 0.0f);

    juce::AudioBuffer<float> longBlock (1, 3000);
    for (int i = 0; i < 3000; ++i)
        longBlock.setSample (0, i, (float) i * 1e-4f);
    // The copy is taken before processing, because processBlock writes its output into longBlock
    // while the snapshot holds input.
    const auto input = longBlock;
    processor.processBlock (longBlock, midi);
    // The 3000-sample block is longer than the history, so the snapshot becomes its last 2048
    // samples, from sample 952 on, whatever the earlier write position was.
    ASSERT_EQ (processor.readInputSnapshot (snapshot.data()), 4u);
    for (int i = 0; i < TRAudioProcessor::snapshotSize; ++i)
        ASSERT_EQ (snapshot[(size_t) i], input.getSample (0, 3000 - 2048 + i)) << i;

    // An empty block republishes the same snapshot and reads no peak.
    juce::AudioBuffer<float> empty (1, 0);
    processor.processBlock (empty, midi);
    EXPECT_EQ (processor.readInputSnapshot (snapshot.data()), 6u);
    EXPECT_EQ (snapshot[2047], input.getSample (0, 2999));
    EXPECT_EQ (processor.inputPeak.load(), 0.0f);
    EXPECT_EQ (processor.outputPeak.load(), 0.0f);

    // No channels: both peaks drop to zero and nothing else moves.
    processor.processBlock (longBlock, midi);
    // The longBlock processed just above moves the counter to 8. The channel-less block then
    // zeroes the input peak and leaves the counter at 8.
    juce::AudioBuffer<float> none (0, 64);
    processor.processBlock (none, midi);
    EXPECT_EQ (processor.inputPeak.load(), 0.0f);
    EXPECT_EQ (processor.readInputSnapshot (snapshot.data()), 8u);
}

TEST_F (Processor, ProcessBlockAllocatesNothingAndTakesOnlyTheEngineLock)
{
    for (int model : { 0, 1 })
    {
        TRAudioProcessor processor (model);
        processor.prepareToPlay (48000.0, 480);
        auto buffer = noiseBlock (480, 3);
        juce::MidiBuffer midi;
        processor.processBlock (buffer, midi);   // first touch of every page

        {
            // Over fifty blocks there must be no allocation and exactly 50 counted locks, one per
            // block.
            tavrisen::test::ScopedAllocationCounter allocations;
            tavrisen::test::ScopedLockCounter locks;
            for (int block = 0; block < 50; ++block)
                processor.processBlock (buffer, midi);
            if (tavrisen::test::ScopedAllocationCounter::isAvailable())
                EXPECT_EQ (allocations.count(), 0u) << model;
            if (tavrisen::test::ScopedLockCounter::isAvailable())
                EXPECT_EQ (locks.count(), 50u) << model;
        }

        // Once bypassed, processBlock takes no counted lock at all.
        processor.bypass->setValueNotifyingHost (1.0f);
        tavrisen::test::ScopedLockCounter locks;
        processor.processBlock (buffer, midi);
        if (tavrisen::test::ScopedLockCounter::isAvailable())
            EXPECT_EQ (locks.count(), 0u) << "bypassed " << model;
    }
}

TEST_F (Processor, SetModelSwitchesOnlyWhenNeeded)
{
    TRAudioProcessor lite (1);
    // setModel with the model already in use returns true and changes nothing. Model 7 counts as
    // Full, model 0, for both setModel and getModelName.
    EXPECT_TRUE (lite.setModel (1));
    EXPECT_EQ (lite.currentModel.load(), 1);

    TRAudioProcessor full (0);
    EXPECT_TRUE (full.setModel (7));
    EXPECT_EQ (full.currentModel.load(), 0);
    EXPECT_EQ (TRAudioProcessor::getModelName (7), "Full");
    EXPECT_EQ (TRAudioProcessor::getModelName (1), "Lite");

    // Before any prepareToPlay the new engine is installed unprepared.
    ChangeCounter changes;
    full.addChangeListener (&changes);
    // Amount is changed before the switch, but it sends no change message of its own: after
    // dispatch the count is 1, from the switch alone.
    full.amount->setValueNotifyingHost (full.amount->convertTo0to1 (0.7f));
    ASSERT_TRUE (full.setModel (1));
    full.dispatchPendingMessages();
    EXPECT_EQ (changes.count, 1);
    EXPECT_EQ (full.currentModel.load(), 1);
    EXPECT_EQ (full.getNumMaskBands(), 24);
    // With no prepareToPlay yet, the Lite engine reports its 24 bands and zero latency.
    EXPECT_EQ (full.getLatencySamples(), 0);
    full.removeChangeListener (&changes);
}

TEST_F (Processor, FailedSwitchKeepsTheOldEngine)
{
    // Only the Full model carries a 32 kHz configuration.
    TRAudioProcessor processor (0);
    processor.prepareToPlay (32000.0, 256);
    juce::MidiBuffer midi;

    // Past the network's fade-in, so that the engine's output differs from its input;
    // paced, so that the worker keeps up.
    for (int block = 0; block < 100; ++block)
    {
        auto buffer = noiseBlock (256, (uint32_t) block);
        processor.processBlock (buffer, midi);
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }

    ChangeCounter changes;
    processor.addChangeListener (&changes);
    // Lite has no 32 kHz configuration, so setModel returns false, sends no change message and
    // leaves model 0 in place with its 128 bands.
    EXPECT_FALSE (processor.setModel (1));
    processor.dispatchPendingMessages();
    EXPECT_EQ (changes.count, 0);
    EXPECT_EQ (processor.currentModel.load(), 0);
    EXPECT_EQ (processor.getNumMaskBands(), 128);
    processor.removeChangeListener (&changes);

    // A switch flag left set would pass the audio through untouched.
    float largestChange = 0.0f;
    for (int block = 0; block < 20; ++block)
    {
        auto buffer = noiseBlock (256, (uint32_t) (1000 + block));
        const auto input = buffer;
        processor.processBlock (buffer, midi);
        for (int i = 0; i < 256; ++i)
            largestChange = std::max (largestChange, std::abs (buffer.getSample (0, i) - input.getSample (0, i)));
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }

    // Passing through is bit-exact; the engine's gains change the samples.
    EXPECT_GT (largestChange, 1.0e-3f);
}

TEST_F (Processor, NonFiniteInputNeverReachesTheOutputOrTheMeters)
{
    for (const int model : { 0, 1 })
    {
        SCOPED_TRACE (model);
        TRAudioProcessor processor (model);
        processor.prepareToPlay (48000.0, 256);
        juce::MidiBuffer midi;

        for (int block = 0; block < 200; ++block)
        {
            // From block 150 on, the bad samples reach the bypassed path, which must also keep
            // them out of the output.
            if (block == 150)
                processor.bypass->setValueNotifyingHost (1.0f);

            auto buffer = noiseBlock (256, (uint32_t) block);
            // At sample 17, blocks 3, 23, 43 and so on get NaN, while blocks 13, 33, 53 and so on
            // get -Inf. Block 55 also gets the largest finite float at sample 100.
            if (block % 10 == 3)
                buffer.setSample (0, 17, block % 20 == 3 ? std::numeric_limits<float>::quiet_NaN()
                                                         : -std::numeric_limits<float>::infinity());
            if (block == 55)
                buffer.setSample (0, 100, std::numeric_limits<float>::max());

            processor.processBlock (buffer, midi);

            for (int i = 0; i < 256; ++i)
                ASSERT_TRUE (std::isfinite (buffer.getSample (0, i))) << "block " << block;
            ASSERT_TRUE (std::isfinite (processor.inputPeak.load()));
            ASSERT_TRUE (std::isfinite (processor.outputPeak.load()));
            // After block 100 the output peak stays above 0.05, so no earlier bad sample may leave
            // the output silenced.
            if (block > 100)
                ASSERT_GT (processor.outputPeak.load(), 0.05f) << "block " << block;
        }

        // The last 2048 samples are blocks 192 to 199, and block 193 carried -Inf at sample 17.
        // The history must therefore hold a finite value in that sample's place.
        std::vector<float> snapshot (TRAudioProcessor::snapshotSize);
        processor.readInputSnapshot (snapshot.data());
        for (float x : snapshot)
            ASSERT_TRUE (std::isfinite (x));
    }
}

TEST_F (ProcessorState, FreshFullProcessorWritesTheDefaultBlock)
{
    TRAudioProcessor processor (0);
    // A fresh processor writes exactly nine bytes.
    EXPECT_EQ (stateOf (processor), (std::vector<uint8_t> { 0x00, 0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x00, 0x00 }));

    // The host always passes an empty block, but the state is appended.
    juce::MemoryBlock block ("ab", 2);
    processor.getStateInformation (block);
    // The two bytes already in the block plus the nine written give 11.
    EXPECT_EQ (block.getSize(), 11u);
}

TEST_F (ProcessorState, RoundTripSwitchesTheModel)
{
    TRAudioProcessor lite (1);
    lite.bypass->setValueNotifyingHost (1.0f);
    lite.amount->setValueNotifyingHost (lite.amount->convertTo0to1 (0.5f));
    // Loading a Lite processor's state into a Full one restores bypass and amount and switches the
    // model to 1. Saving again gives the same nine bytes.
    const auto state = stateOf (lite);
    EXPECT_EQ (state, (std::vector<uint8_t> { 0x01, 0x00, 0x00, 0x00, 0x3F, 0x01, 0x00, 0x00, 0x00 }));

    TRAudioProcessor full (0);
    full.setStateInformation (state.data(), (int) state.size());
    EXPECT_TRUE (full.bypass->get());
    EXPECT_FLOAT_EQ (full.amount->get(), 0.5f);
    EXPECT_EQ (full.currentModel.load(), 1);
    EXPECT_EQ (stateOf (full), state);
}

TEST_F (ProcessorState, ShortAndOddBlocks)
{
    struct Case
    {
        std::vector<uint8_t> bytes;
        bool bypassed;
        float amount;
        int model;
    };

    const Case cases[] = {
        { { 0x01, 0x00, 0x00, 0x00 }, false, 1.0f, 0 },                                   // under 5: ignored
        { { 0x01, 0x00, 0x00, 0x00, 0x3F }, true, 0.5f, 0 },                              // 5: no model
        { { 0x02, 0x00, 0x00, 0x00, 0x3F, 0x01, 0x00, 0x00 }, true, 0.5f, 0 },            // 8: no model
        { { 0x00, 0x00, 0x00, 0x00, 0x40, 0x01, 0x00, 0x00, 0x00, 0xFF }, false, 1.2f, 1 }, // 2.0 clamps; tail ignored
        { { 0x00, 0x00, 0x00, 0x80, 0xBF, 0x07, 0x00, 0x00, 0x00 }, false, 0.0f, 0 },      // -1 clamps; 7 is Full
        { { 0x00, 0x00, 0x00, 0xC0, 0x7F, 0x00, 0x00, 0x00, 0x00 }, false, 1.0f, 0 },      // NaN amount not applied
        { { 0x00, 0x00, 0x00, 0x80, 0x7F, 0x00, 0x00, 0x00, 0x00 }, false, 1.2f, 0 },      // +Inf clamps to the top
        { { 0x00, 0x00, 0x00, 0x80, 0xFF, 0x00, 0x00, 0x00, 0x00 }, false, 0.0f, 0 },      // -Inf clamps to the bottom
    };

    // Each case starts from a fresh Full processor, so a field the block does not set keeps its
    // default: not bypassed, amount 1.0, model 0.
    for (const auto& c : cases)
    {
        TRAudioProcessor processor (0);
        processor.setStateInformation (c.bytes.data(), (int) c.bytes.size());
        EXPECT_EQ (processor.bypass->get(), c.bypassed) << c.bytes.size();
        EXPECT_FLOAT_EQ (processor.amount->get(), c.amount) << c.bytes.size();
        EXPECT_EQ (processor.currentModel.load(), c.model) << c.bytes.size();
    }

    TRAudioProcessor processor (0);
    // A null pointer with a nonzero size changes nothing: byte 4 of the saved state still matches
    // the default block of the first state test.
    processor.setStateInformation (nullptr, 9);
    EXPECT_EQ (stateOf (processor)[4], 0x3F);
}

TEST_F (ProcessorState, UnchangedValuesNotifyNobody)
{
    TRAudioProcessor processor (0);
    ParameterListener listener;
    processor.addListener (&listener);

    const auto state = stateOf (processor);
    // Restoring the state the processor has just saved changes no value, so no listener is called.
    processor.setStateInformation (state.data(), (int) state.size());
    EXPECT_EQ (listener.changes[0], 0);
    EXPECT_EQ (listener.changes[1], 0);

    // The last four of these five bytes match the default block, so only bypass changes and only
    // index 0 is counted.
    const uint8_t bypassOnly[] = { 0x01, 0x00, 0x00, 0x80, 0x3F };
    processor.setStateInformation (bypassOnly, 5);
    EXPECT_EQ (listener.changes[0], 1);
    EXPECT_EQ (listener.changes[1], 0);
    processor.removeListener (&listener);
}

/** A processor inside a real graph between the audio input and output nodes. */
struct GraphRig
{
    using IO = juce::AudioProcessorGraph::AudioGraphIOProcessor;

    // Gives the graph one channel in and one out at 48 kHz and wires input channel 0 through the
    // processor to output channel 0. It then prepares the graph, which prepares the processor in
    // turn.
    GraphRig (int model, int blockSize)
    {
        graph.setPlayConfigDetails (1, 1, 48000.0, blockSize);
        auto input = graph.addNode (std::make_unique<IO> (IO::audioInputNode));
        auto output = graph.addNode (std::make_unique<IO> (IO::audioOutputNode));
        auto node = graph.addNode (std::make_unique<TRAudioProcessor> (model));
        // The graph owns the node, so this pointer does not own the processor and stays valid
        // while the rig exists.
        processor = dynamic_cast<TRAudioProcessor*> (node->getProcessor());
        graph.addConnection ({ { input->nodeID, 0 }, { node->nodeID, 0 } });
        graph.addConnection ({ { node->nodeID, 0 }, { output->nodeID, 0 } });
        graph.prepareToPlay (48000.0, blockSize);
    }

    // Releases the graph's resources before the graph and its nodes are destroyed.
    ~GraphRig() { graph.releaseResources(); }

    void render (juce::AudioBuffer<float>& buffer)
    {
        juce::MidiBuffer midi;
        graph.processBlock (buffer, midi);
    }

    juce::AudioProcessorGraph graph;
    TRAudioProcessor* processor = nullptr;
};

TEST_F (Processor, ModelSwitchWhileAudioRunsNeverGlitches)
{
    constexpr int blockSize = 256;
    GraphRig rig (0, blockSize);
    // At amount 0 every engine hands its input back exactly, whatever its model, so any
    // difference below is a glitch of the switch itself.
    rig.processor->amount->setValueNotifyingHost (0.0f);
    std::atomic<bool> running { true };
    std::atomic<int> blocks { 0 }, mismatches { 0 };

    // Renders fresh noise through the graph as fast as it can and counts every sample that comes
    // back changed. blocks and mismatches are atomics because the test thread reads them.
    std::thread audio ([&] {
        uint32_t seed = 1;
        while (running.load())
        {
            auto buffer = noiseBlock (blockSize, seed++);
            const auto input = buffer;
            rig.render (buffer);
            for (int i = 0; i < blockSize; ++i)
                if (buffer.getSample (0, i) != input.getSample (0, i))
                    ++mismatches;
            ++blocks;
        }
    });

    // Eight switches alternate Lite and Full and end on Full. Each waits for ten more rendered
    // blocks, so every switch happens while audio runs.
    for (int i = 0; i < 8; ++i)
    {
        // Both models have a 48 kHz configuration, so each switch must succeed.
        EXPECT_TRUE (rig.processor->setModel (i % 2 == 0 ? 1 : 0));
        const int seen = blocks.load();
        while (blocks.load() < seen + 10)
            std::this_thread::yield();
    }

    running = false;
    audio.join();
    EXPECT_EQ (mismatches.load(), 0);
    EXPECT_EQ (rig.processor->currentModel.load(), 0);
    // Eight waits of ten blocks each give at least 80 blocks.
    EXPECT_GE (blocks.load(), 80);
}

} // namespace
