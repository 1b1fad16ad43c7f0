/*
 * Checks that the model tool's full import turns the training pipeline's interchange files into
 * exactly the bytes the engine's own payload writer makes, and that it refuses broken
 * interchanges. A payload built from a fixed seed is flattened by networkArrays and
 * writeInterchange into network.bin, manifest.txt and one rate-<rate>.bin per configuration. The
 * tool then runs on that folder, and the file it writes is compared with writeFullPayload of the
 * same payload. Each test works in a folder of its own, made in SetUp and removed in TearDown, and
 * every test is skipped when the tool binary is absent.
 */
#include "FullPayloadWriter.h"
#include "RunTool.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

namespace
{

using Bytes = std::vector<uint8_t>;

using tavrisen::test::modelTool;
using tavrisen::test::writeFloats;

void append (std::vector<float>& out, const std::vector<float>& values)
{
    out.insert (out.end(), values.begin(), values.end());
}

// Flattens every network array into one float run in a fixed order: encoder layers, first encoder
// bias, encoder activations, residual blocks stage by stage, dense layer, two GRU layers,
// projection, decoder cell, gain table and band mix. The import test passes only when this is the
// order the tool reads network.bin in.
std::vector<float> networkArrays (const tavrisen::FullModelWeights& w)
{
    std::vector<float> out;
    const auto activation = [&out] (const tavrisen::FullModelWeights::Activation& a)
    {
        for (const auto* v : { &a.bias, &a.negSlope, &a.offset, &a.posSlope })
            append (out, *v);
    };
    // Each GRU adds its input weights, hidden weights, input bias and hidden bias, in that order.
    const auto gru = [&out] (const tavrisen::FullModelWeights::Gru& g)
    {
        for (const auto* v : { &g.wIh, &g.wHh, &g.bIh, &g.bHh })
            append (out, *v);
    };

    for (const auto& layer : w.encoderWeights)
        append (out, layer);
    append (out, w.encoderBias0);
    for (const auto& a : w.encoderActivations)
        activation (a);
    for (const auto& stage : w.residualBlocks)
        for (const auto& block : stage)
        {
            append (out, block.tapsDelayed);
            append (out, block.tapsCurrent);
            activation (block.activation);
        }
    append (out, w.denseWeights);
    activation (w.denseActivation);
    gru (w.gruLayers[0]);
    gru (w.gruLayers[1]);
    append (out, w.projWeights);
    gru (w.decoderCell);
    append (out, w.gainTable);
    append (out, w.bandMix);
    return out;
}

/** Writes the training pipeline's interchange for a payload: manifest, network.bin, rate-*.bin. */
void writeInterchange (const juce::File& dir, const tavrisen::FullPayload& payload)
{
    writeFloats (dir.getChildFile ("network.bin"), networkArrays (payload.weights));

    juce::String manifest;
    for (const auto& c : payload.configurations)
    {
        // One manifest line per configuration gives the rate, frame size, hop size and gain ramp
        // length, separated by spaces.
        manifest << "rate " << c.sampleRate << " " << c.frameSize << " " << c.hopSize << " " << c.gainRampSamples << "\n";
        // Each rate file starts with the two scalars, followed by the band and EQ arrays appended
        // after them.
        std::vector<float> arrays { c.dcCoeff, c.levelDecay };
        for (const auto* v : { &c.bandG, &c.bandQ, &c.bandRampStep, &c.eqMatrix })
            append (arrays, *v);
        writeFloats (dir.getChildFile ("rate-" + juce::String (c.sampleRate) + ".bin"), arrays);
    }

    ASSERT_TRUE (dir.getChildFile ("manifest.txt").replaceWithText (manifest));
}

class FullModelImport : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (! modelTool().existsAsFile())
            GTEST_SKIP() << "tavrisen-model is not built";

        dir = tavrisen::test::uniqueTestFolder ("tavrisen-full-import-test");
        ASSERT_TRUE (dir.createDirectory());
    }

    void TearDown() override  { dir.deleteRecursively(); }

    // Seed 77 and two configurations, 44100 and 48000, so every test and every refusal case starts
    // from the same payload.
    static tavrisen::FullPayload makePayload()  { return tavrisen::makeDefaultFullPayload (77, { 44100, 48000 }); }

    tavrisen::test::RunResult import (const juce::File& from, const juce::File& out) const
    {
        // Runs the tool as "import full <interchange folder> <output file>" and returns its exit
        // code and output.
        return tavrisen::test::runTool (modelTool().getFullPathName().toRawUTF8(),
                                        { "import", "full", from.getFullPathName(), out.getFullPathName() });
    }

    juce::File dir;
};

TEST_F (FullModelImport, WritesExactlyThePayloadOfTheArrays)
{
    const auto payload = makePayload();
    writeInterchange (dir, payload);

    const auto out = dir.getChildFile ("full.payload");
    const auto run = import (dir, out);
    ASSERT_EQ (run.exitCode, 0) << run.output;

    juce::MemoryBlock written;
    ASSERT_TRUE (out.loadFileAsData (written));
    const auto* p = static_cast<const uint8_t*> (written.getData());
    // The comparison is byte for byte, so a single float out of order, or rounded differently,
    // fails the test.
    EXPECT_EQ (Bytes (p, p + written.getSize()), tavrisen::writeFullPayload (payload));
}

TEST_F (FullModelImport, RefusesWhatTheEngineWouldRefuseAndWritesNothing)
{
    // Each case spoils a fresh copy of the payload before its interchange is written, so that only
    // one fault reaches the tool.
    struct Case { const char* name; std::function<void (tavrisen::FullPayload&)> spoil; };
    // The first three cases change one file's length by a single float, the fourth drops the
    // second configuration listed in makePayload, and the last two keep every length but put an
    // out-of-range frame size or a NaN in place.
    const Case cases[] = {
        { "network one float short", [] (auto& p) { p.weights.bandMix.pop_back(); } },
        { "network one float long", [] (auto& p) { p.weights.gainTable.push_back (1.0f); } },
        { "rate file one float short", [] (auto& p) { p.configurations[0].eqMatrix.pop_back(); } },
        { "no 48 kHz configuration", [] (auto& p) { p.configurations.pop_back(); } },
        { "frame size above 3072", [] (auto& p) { p.configurations[0].frameSize = 4096; } },
        { "NaN in the network", [] (auto& p) { p.weights.denseWeights[5] = std::nanf (""); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto payload = makePayload();
        c.spoil (payload);
        // Each case writes into a folder of its own, named after it, so no case reads files that
        // another case left behind.
        const auto caseDir = dir.getChildFile (c.name);
        ASSERT_TRUE (caseDir.createDirectory());
        writeInterchange (caseDir, payload);

        const auto out = caseDir.getChildFile ("full.payload");
        const auto run = import (caseDir, out);
        // A refusal must exit with status 1, print at most one line, and leave no output file.
        EXPECT_EQ (run.exitCode, 1);
        EXPECT_EQ (run.output.trim().indexOfChar ('\n'), -1) << run.output;
        EXPECT_FALSE (out.exists());
    }
}

} // namespace
