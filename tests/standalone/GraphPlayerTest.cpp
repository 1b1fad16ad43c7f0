/*
 * Tests the graph player's device callback against a small graph, wired from input 2 through a
 * watcher to output 1, on a fake device with 2 inputs and 3 outputs. SetUp builds the graph and
 * starts the player. Each test then drives the callback through render, which fills the inputs
 * with per-channel ramps and the outputs with a 0.75 marker before making one callback. The
 * watcher sits inside the graph and reads the device's output pointers in the middle of the
 * render, so the tests can check what the outputs hold both during the render and after it. The
 * cases cover input and output memory that share storage, callbacks two blocks long, suspended or
 * stopped graphs, and allocation and lock counts on the audio thread.
 */
#include "AllocationCounter.h"
#include "FakeAudioDevice.h"
#include "LockCounter.h"
#include "StandaloneTestSupport.h"
#include "TRGraphPlayer.h"

using namespace tavrisen::test;

namespace
{
    using Buffers = std::vector<std::vector<float>>;
    using IOProcessor = juce::AudioProcessorGraph::AudioGraphIOProcessor;

    // Channel counts of the fake device. The fixed-size pointer arrays in render and in the tests
    // list exactly two inputs, so they assume numInputs stays 2.
    constexpr int numInputs = 2;
    constexpr int numOutputs = 3;
    // The player is started with the fake device's buffer size, so a callback of this length is
    // served as a single block.
    constexpr int playerBlockSize = FakeAudioDevice::bufferSize;

    /** A mono pass-through, as a bypassed instance is, that notes what the device's output
        buffers hold while the graph renders: what a device reading them before the block
        ends (a late cycle) would play. */
    class OutputWatcher : public juce::AudioProcessor
    {
    public:
        // One mono input bus and one mono output bus let the graph connect a single channel in and
        // out. processBlock never writes the buffer, so the channel passes through unchanged.
        OutputWatcher()
            : juce::AudioProcessor (BusesProperties().withInput ("In", juce::AudioChannelSet::mono())
                                                     .withOutput ("Out", juce::AudioChannelSet::mono())) {}

        // Sets the device output pointer array to scan on the next render and resets the peak. The
        // array must stay valid until stopWatching, because processBlock reads it from inside the
        // callback.
        void startWatching (float* const* outputs, int numSamples)
        {
            watched = outputs;
            watchedSamples = numSamples;
            largestSeen = 0.0f;
        }

        void stopWatching()  { watched = nullptr; }

        // The largest absolute value seen in any watched output sample since the last
        // startWatching. A value of 0 means every output sample read as silent while the graph
        // ran.
        float largestSeen = 0.0f;

        // Runs as part of the graph's render, so it sees the output buffers after the player has
        // taken them and before the callback returns. It scans numOutputs channels, so the array
        // passed to startWatching must hold at least that many entries.
        void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override
        {
            // Outside render, for example during the lock test's direct processBlock, nothing is
            // watched and the call returns at once.
            if (watched == nullptr)
                return;

            for (int channel = 0; channel < numOutputs; ++channel)
                for (int i = 0; i < watchedSamples; ++i)
                    largestSeen = std::max (largestSeen, std::abs (watched[channel][i]));
        }

        const juce::String getName() const override  { return "OutputWatcher"; }
        void prepareToPlay (double, int) override {}
        void releaseResources() override {}
        double getTailLengthSeconds() const override  { return 0.0; }
        bool acceptsMidi() const override  { return false; }
        bool producesMidi() const override  { return false; }
        juce::AudioProcessorEditor* createEditor() override  { return nullptr; }
        bool hasEditor() const override  { return false; }
        int getNumPrograms() override  { return 1; }
        int getCurrentProgram() override  { return 0; }
        void setCurrentProgram (int) override {}
        const juce::String getProgramName (int) override  { return {}; }
        void changeProgramName (int, const juce::String&) override {}
        void getStateInformation (juce::MemoryBlock&) override {}
        void setStateInformation (const void*, int) override {}

    private:
        float* const* watched = nullptr;
        int watchedSamples = 0;
    };

    // A deterministic, non-zero signal. Channel 0 rises by 1/256 per sample, starting at 1/256.
    // Every other channel is that ramp times -0.5, so channel 1 at i = 3 is 4/256 * -0.5 = -1/128.
    // Channel 1's ramp is what output 1 must carry after the render.
    float ramp (int channel, int i)  { return (float) (i + 1) / 256.0f * (channel == 0 ? 1.0f : -0.5f); }

    /** In 2 -> the watcher -> Out 1; In 1, Out 2 and Out 3 are routed nowhere. */
    class GraphPlayer : public ::testing::Test
    {
    protected:
        // Adds the two I/O nodes and the watcher, opens the device with every channel enabled, and
        // hands the graph to the player and starts it. Only after that are the connections made,
        // and the message loop is pumped before any test runs.
        void SetUp() override
        {
            const auto input = graph.addNode (std::make_unique<IOProcessor> (IOProcessor::audioInputNode));
            const auto output = graph.addNode (std::make_unique<IOProcessor> (IOProcessor::audioOutputNode));
            auto created = std::make_unique<OutputWatcher>();
            // The raw pointer is taken before ownership moves into the graph. It stays usable for
            // as long as the graph holds the node.
            watcher = created.get();
            const auto node = graph.addNode (std::move (created));

            // (1 << n) - 1 sets the low n bits, giving 0b11 for the inputs and 0b111 for the
            // outputs, so every channel is active.
            device.open (juce::BigInteger ((1 << numInputs) - 1), juce::BigInteger ((1 << numOutputs) - 1),
                         FakeAudioDevice::sampleRate, playerBlockSize);
            player.setGraph (&graph);
            player.audioDeviceAboutToStart (&device);

            // Channel 1 of the input node is the second device input, so output 1 must carry ramp
            // (1, i), not ramp (0, i).
            graph.addConnection ({ { input->nodeID, 1 }, { node->nodeID, 0 } });
            graph.addConnection ({ { node->nodeID, 0 }, { output->nodeID, 0 } });
            pumpMessages (20);
        }

        // The player is stopped before its graph is cleared. Members are destroyed in reverse
        // declaration order, so the player also goes before the graph.
        void TearDown() override
        {
            player.audioDeviceStopped();
            player.setGraph (nullptr);
        }

        /** One callback with the given buffers; each channel holds its own ramp on the way in. */
        void render (Buffers& inputs, Buffers& outputs, float* const* outputPointers, int numSamples)
        {
            // The inputs are rewritten on every call because, in the aliased case, the previous
            // render left its output in this same memory.
            for (int channel = 0; channel < numInputs; ++channel)
                for (int i = 0; i < numSamples; ++i)
                    inputs[(size_t) channel][(size_t) i] = ramp (channel, i);
            // 0.75 stands for whatever the device left in its output buffers. Any of it that
            // survives the render fails the checks.
            for (auto& output : outputs)
                std::fill (output.begin(), output.end(), 0.75f);   // what the device left there

            const float* inputPointers[numInputs] = { inputs[0].data(), inputs[1].data() };
            // Watching covers only this callback. Stopping straight after it keeps later graph
            // renders from scanning these pointers.
            watcher->startWatching (outputPointers, numSamples);
            player.audioDeviceIOCallbackWithContext (inputPointers, numInputs, outputPointers, numOutputs, numSamples, {});
            watcher->stopWatching();
        }

        // The name and channel counts match the masks that SetUp passes to device.open.
        FakeAudioDevice device { { "Fake 2x3", numInputs, numOutputs } };
        juce::AudioProcessorGraph graph;
        TRGraphPlayer player;
        OutputWatcher* watcher = nullptr;
    };

// Four cases: separate or aliased buffers, each at one and at two player blocks. With aliasing,
// outputs 1 and 2 share memory with inputs 1 and 2, so input 2's ramp has to reach output 1 even
// though output 2 is the same storage and must end up silent.
TEST_F (GraphPlayer, OutputsHoldSilenceWhileTheGraphRendersAndThenOnlyItsOutput)
{
    for (const bool aliased : { false, true })
    {
        for (const int numSamples : { playerBlockSize, 2 * playerBlockSize })
        {
            SCOPED_TRACE (juce::String (aliased ? "inputs and outputs share memory" : "separate buffers")
                          + ", " + juce::String (numSamples) + " samples");

            Buffers inputs (numInputs, std::vector<float> ((size_t) numSamples));
            Buffers outputs (numOutputs, std::vector<float> ((size_t) numSamples));

            // Some devices hand the input channels' memory as the first output channels.
            float* outputPointers[numOutputs] = { aliased ? inputs[0].data() : outputs[0].data(),
                                                  aliased ? inputs[1].data() : outputs[1].data(),
                                                  outputs[2].data() };
            render (inputs, outputs, outputPointers, numSamples);

            // A device that hands more than a block is served a block at a time; only the
            // block being rendered is silent meanwhile.
            if (numSamples == playerBlockSize)
                EXPECT_EQ (watcher->largestSeen, 0.0f) << "raw input or stale data on an output during the render";
            // Output 1 (pointer index 0) must hold exactly input 2's ramp, and the unrouted
            // outputs must be exact zeros: neither the marker nor aliased input data. ASSERT stops
            // at the first bad sample.
            for (int i = 0; i < numSamples; ++i)
            {
                ASSERT_EQ (outputPointers[0][i], ramp (1, i)) << "sample " << i;
                ASSERT_EQ (outputPointers[1][i], 0.0f) << "sample " << i;
                ASSERT_EQ (outputPointers[2][i], 0.0f) << "sample " << i;
            }
        }
    }
}

// Both a suspended graph and a stopped player must give silence on every output, including the two
// aliased with inputs. findMaximum returns 0 only if no sample is positive and some sample is
// zero. Channel 1's ramp is entirely negative and the marker is 0.75, so any leaked input or stale
// data fails the check.
TEST_F (GraphPlayer, SuspendedOrStoppedGraphGivesSilence)
{
    Buffers inputs (numInputs, std::vector<float> (playerBlockSize));
    Buffers outputs (numOutputs, std::vector<float> (playerBlockSize));
    float* aliasedOutputs[numOutputs] = { inputs[0].data(), inputs[1].data(), outputs[2].data() };

    // Suspension is lifted straight after the one render, so the second half checks only the
    // stopped player. TearDown later stops the player a second time.
    graph.suspendProcessing (true);
    render (inputs, outputs, aliasedOutputs, playerBlockSize);
    graph.suspendProcessing (false);
    for (auto* output : aliasedOutputs)
        EXPECT_EQ (juce::FloatVectorOperations::findMaximum (output, playerBlockSize), 0.0f);

    player.audioDeviceStopped();
    render (inputs, outputs, aliasedOutputs, playerBlockSize);
    for (auto* output : aliasedOutputs)
        EXPECT_EQ (juce::FloatVectorOperations::findMaximum (output, playerBlockSize), 0.0f);
}

// Measures the locks that one direct graph render of the same shape takes. It then requires four
// player callbacks to take exactly four times that many locks and to allocate nothing.
TEST_F (GraphPlayer, CallbackAllocatesNothingAndTakesNoLockBeyondTheGraphs)
{
    Buffers inputs (numInputs, std::vector<float> (playerBlockSize));
    Buffers outputs (numOutputs, std::vector<float> (playerBlockSize));
    float* outputPointers[numOutputs] = { outputs[0].data(), outputs[1].data(), outputs[2].data() };
    // This first callback also means the counted callbacks below run after the player has already
    // handled a block.
    render (inputs, outputs, outputPointers, playerBlockSize);   // the graph takes its render sequence

    // What the graph itself takes for one block of this shape: a lock per node.
    juce::AudioBuffer<float> direct (numOutputs, playerBlockSize);
    juce::MidiBuffer midi;
    uint64_t graphLocks = 0;
    {
        // The scoped counter counts only while it exists, so closing this block keeps the direct
        // render out of the player's count.
        const ScopedLockCounter locks;
        graph.processBlock (direct, midi);
        graphLocks = locks.count();
    }

    const float* inputPointers[numInputs] = { inputs[0].data(), inputs[1].data() };
    // Both counters start after the warm-up render and the baseline, so they see only the four
    // callbacks below.
    const ScopedAllocationCounter allocations;
    const ScopedLockCounter locks;
    for (int block = 0; block < 4; ++block)
        player.audioDeviceIOCallbackWithContext (inputPointers, numInputs, outputPointers, numOutputs, playerBlockSize, {});

    // Each check runs only where its counter reports that it is available; otherwise the
    // expectation is skipped rather than failed.
    if (ScopedAllocationCounter::isAvailable())
        EXPECT_EQ (allocations.count(), 0u);
    if (ScopedLockCounter::isAvailable())
        EXPECT_EQ (locks.count(), 4 * graphLocks);
}

} // namespace
