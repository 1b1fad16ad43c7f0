#pragma once

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace tavrisen::test
{

struct RunResult
{
    int exitCode = -1;
    juce::String output;   // standard output and standard error together
};

/** A temporary folder of the given name that no other test process uses: ctest runs a
    fixture's tests side by side, and each tears its folder down. */
inline juce::File uniqueTestFolder (const juce::String& name)
{
    return juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile (name + "-" + juce::Uuid().toString());
}

/** tavrisen-model, built beside the packer. */
inline juce::File modelTool()
{
    return juce::File (TAVRISEN_PACK_PATH).getSiblingFile ("tavrisen-model");
}

/** Runs a tool to its end and collects what it printed. */
inline RunResult runTool (const char* executable, const juce::StringArray& args)
{
    juce::StringArray command { executable };
    command.addArray (args);

    juce::ChildProcess process;
    RunResult result;
    if (! process.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return result;

    result.output = process.readAllProcessOutput();
    process.waitForProcessToFinish (60000);
    result.exitCode = (int) process.getExitCode();
    return result;
}

/** A file's whole contents. */
inline std::vector<uint8_t> readBytes (const juce::File& f)
{
    juce::MemoryBlock block;
    f.loadFileAsData (block);
    const auto* p = static_cast<const uint8_t*> (block.getData());
    return std::vector<uint8_t> (p, p + block.getSize());
}

/** Writes floats as the training pipeline's interchange does. */
inline void writeFloats (const juce::File& f, const std::vector<float>& values)
{
    // The interchange is little-endian float32, as is this machine.
    ASSERT_TRUE (f.replaceWithData (values.data(), values.size() * sizeof (float)));
}

} // namespace tavrisen::test
