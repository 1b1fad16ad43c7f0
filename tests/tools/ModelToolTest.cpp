/*
 * Exercises the model tool's lite commands: importing the training interchange into a lite
 * payload, refusing broken interchanges, and writing the neutral payload. writeInterchange
 * flattens a payload into network.bin, manifest.txt and one rate-<rate>.bin per configuration.
 * runModel then runs the tool on that folder, and the written file is compared with the payload's
 * own write(). In SetUp the fixture builds a default payload for 44100 and 48000 with random
 * weights from seed 99, and every test is skipped when the tool binary is absent.
 */
#include "RunTool.h"
#include "LitePayloadWriter.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

namespace
{

using Bytes = std::vector<uint8_t>;

using tavrisen::test::modelTool;
using tavrisen::test::readBytes;
using tavrisen::test::writeFloats;

// Runs the model tool with the given arguments and can hand back its combined stdout and stderr.
// It returns -1 when the process cannot be started; otherwise it returns the exit code after
// waiting up to 30 seconds.
int runModel (const juce::StringArray& args, juce::String* output = nullptr)
{
    juce::StringArray command { modelTool().getFullPathName() };
    command.addArray (args);

    juce::ChildProcess process;
    if (! process.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return -1;

    // All output is read before waiting, so the child does not sit blocked on a full pipe while
    // the test waits for it to end.
    const auto text = process.readAllProcessOutput();
    if (output != nullptr)
        *output = text;
    process.waitForProcessToFinish (30000);
    return (int) process.getExitCode();
}

void appendFloats (std::vector<float>& out, const std::vector<float>& values)
{
    out.insert (out.end(), values.begin(), values.end());
}

/** Writes the training pipeline's interchange for a payload: manifest, network.bin, rate-*.bin. */
void writeInterchange (const juce::File& dir, const tavrisen::LitePayload& payload)
{
    const auto& w = payload.weights;
    std::vector<float> network;
    // Network order: input normalisation and input layer first, then each block's six arrays, each
    // recurrent layer's four arrays, and the output layer last.
    for (const auto* v : { &w.inputNormGain, &w.inputNormBias, &w.inputWeights, &w.inputBias })
        appendFloats (network, *v);
    for (const auto& b : w.blocks)
        for (const auto* v : { &b.taps, &b.depthwiseBias, &b.pointwise, &b.pointwiseBias, &b.normGain, &b.normBias })
            appendFloats (network, *v);
    for (const auto& l : w.layers)
        for (const auto* v : { &l.inputWeights, &l.recurrentWeights, &l.inputBias, &l.recurrentBias })
            appendFloats (network, *v);
    appendFloats (network, w.outputWeights);
    appendFloats (network, w.outputBias);
    writeFloats (dir.getChildFile ("network.bin"), network);

    // The first manifest line lists the time constants, each written with 9 decimal places.
    juce::String manifest = "time_constants";
    for (float t : payload.timeConstants)
        manifest << " " << juce::String (t, 9);
    manifest << "\n";

    for (const auto& c : payload.configurations)
    {
        // After it, one line per configuration gives the rate, frame size, hop size and number of
        // bins.
        manifest << "rate " << c.sampleRate << " " << c.frameSize << " " << c.hopSize << " " << c.numBins << "\n";
        // Each rate file holds the band matrix, then the window, then the filters, in that order.
        std::vector<float> arrays = c.bandMatrix;
        appendFloats (arrays, c.window);
        arrays.insert (arrays.end(), c.filters.begin(), c.filters.end());
        writeFloats (dir.getChildFile ("rate-" + juce::String (c.sampleRate) + ".bin"), arrays);
    }

    ASSERT_TRUE (dir.getChildFile ("manifest.txt").replaceWithText (manifest));
}

class ModelTool : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (! modelTool().existsAsFile())
            GTEST_SKIP() << "tavrisen-model is not built";

        dir = tavrisen::test::uniqueTestFolder ("tavrisen-model-test");
        ASSERT_TRUE (dir.createDirectory());
        payload = makePayload();
    }

    static tavrisen::LitePayload makePayload()
    {
        auto p = tavrisen::LitePayload::makeDefault ({ 44100, 48000 });
        // Seeded random weights, so every run imports the same network, and that network is not
        // the default one.
        p.weights = tavrisen::LiteNetworkWeights::random (99);
        return p;
    }

    void TearDown() override  { dir.deleteRecursively(); }

    juce::String path (const char* name) const  { return dir.getChildFile (name).getFullPathName(); }

    juce::File dir;
    tavrisen::LitePayload payload;
};

TEST_F (ModelTool, ImportWritesExactlyThePayloadOfTheArrays)
{
    writeInterchange (dir, payload);

    juce::String output;
    // Arguments are "import lite <interchange folder> <output file>"; the tool's output is shown
    // only when the exit code is wrong.
    ASSERT_EQ (runModel ({ "import", "lite", dir.getFullPathName(), path ("lite.payload") }, &output), 0) << output;
    EXPECT_EQ (readBytes (dir.getChildFile ("lite.payload")), payload.write());
}

TEST_F (ModelTool, ImportRefusesWhatTheEngineWouldRefuseAndWritesNothing)
{
    // The spoilers act on the fixture's payload through this, and the loop rebuilds that payload
    // before each case.
    struct Case { const char* name; std::function<void()> spoil; };
    const Case cases[] = {
        { "network one float short", [this] { payload.weights.outputBias.pop_back(); } },
        { "frame size off the time constants", [this] { payload.configurations[0].frameSize += 1;
                                                         // The window gains one float along with the larger
                                                         // frame, so the rate file's length still follows the
                                                         // frame size and the fault lies in the frame size
                                                         // against the time constants.
                                                         payload.configurations[0].window.push_back (0.0f); } },
        { "no 48 kHz configuration", [this] { payload.configurations.pop_back(); } },
        { "NaN in a window", [this] { payload.configurations[1].window[3] = std::nanf (""); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        payload = makePayload();
        c.spoil();
        const auto caseDir = dir.getChildFile (c.name);
        ASSERT_TRUE (caseDir.createDirectory());
        writeInterchange (caseDir, payload);

        const auto out = caseDir.getChildFile ("lite.payload");
        // A refusal means exit status 1 and no output file.
        EXPECT_EQ (runModel ({ "import", "lite", caseDir.getFullPathName(), out.getFullPathName() }), 1);
        EXPECT_FALSE (out.exists());
    }
}

TEST_F (ModelTool, NeutralLiteStillLoads)
{
    // The neutral command writes a lite payload that LiteEngine::loadModel must accept.
    ASSERT_EQ (runModel ({ "neutral", "lite", path ("neutral.payload") }), 0);
    const auto bytes = readBytes (dir.getChildFile ("neutral.payload"));
    tavrisen::LiteEngine engine;
    EXPECT_TRUE (engine.loadModel (bytes.data(), bytes.size()));
    // Running "import lite" without its two paths is a usage error and must exit with status 2.
    EXPECT_EQ (runModel ({ "import", "lite" }), 2);
}

} // namespace
