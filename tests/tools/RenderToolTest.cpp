/*
 * Runs the render tool on WAV files and checks what it writes, what it prints and how it exits.
 * Each test works in a folder of its own that holds in.wav and full.bin. in.wav is half a second
 * of testSignal at 48 kHz, stereo, 32-bit, with a silent second channel; full.bin is a default
 * full payload for 48000 only. runRender runs the tool and returns its exit code and output, and
 * readWav reads back the first channel and the format. The tests cover synchronous and threaded
 * rendering, the lite model, the processor path, flat memory over long files, output written over
 * its own input, one-line errors that leave no file, and WAV headers that claim more data than the
 * file holds.
 */
#include "ContainerWriter.h"
#include "FullPayloadWriter.h"
#include "LitePayloadWriter.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include "RunTool.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

namespace
{

using tavrisen::test::RunResult;

RunResult runRender (const juce::StringArray& args)  { return tavrisen::test::runTool (TAVRISEN_RENDER_PATH, args); }

/** Runs the renderer, its output discarded, and returns its peak resident memory in
    kilobytes; -1 when it did not run or failed. */
long renderPeakKilobytes (const juce::StringArray& args)
{
    // Builds the argv for posix_spawn: the tool's path, then each argument, then a null pointer.
    // The strings vector owns the text and must outlive the spawn.
    std::vector<std::string> strings { TAVRISEN_RENDER_PATH };
    for (const auto& arg : args)
        strings.push_back (arg.toStdString());
    std::vector<char*> argv;
    for (auto& text : strings)
        argv.push_back (text.data());
    argv.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    // stdout and stderr go to /dev/null, so the child's output never fills a pipe that nobody
    // reads.
    posix_spawn_file_actions_addopen (&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen (&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawn (&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy (&actions);
    if (spawned != 0)
        return -1;

    int status = 0;
    rusage usage {};
    // wait4 also returns the child's resource use. A failed wait, a death by signal or a non-zero
    // exit all give -1, so the caller's checks for a positive peak fail.
    if (wait4 (pid, &status, 0, &usage) != pid || ! WIFEXITED (status) || WEXITSTATUS (status) != 0)
        return -1;
    // ru_maxrss is the child's peak resident set, counted in kilobytes on Linux.
    return usage.ru_maxrss;
}

void writeWav (const juce::File& file, const std::vector<float>& samples, double rate, int numChannels, int bits)
{
    file.deleteFile();
    auto stream = file.createOutputStream();
    ASSERT_NE (stream, nullptr);
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), rate, (unsigned int) numChannels, bits, {}, 0));
    ASSERT_NE (writer, nullptr);
    // Once createWriterFor succeeds, the writer owns the stream, so the unique_ptr lets go of it;
    // if creation fails, the unique_ptr still frees the stream.
    stream.release();

    // The second channel, when there is one, is silent: only the first is rendered.
    juce::AudioBuffer<float> buffer (numChannels, (int) samples.size());
    buffer.clear();
    buffer.copyFrom (0, 0, samples.data(), (int) samples.size());
    ASSERT_TRUE (writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples()));
}

/** A PCM WAV file laid out by hand, so that its header can claim what it likes. */
juce::MemoryBlock handMadeWav (int channels, int rate, int bits, juce::uint32 claimedDataBytes,
                               size_t heldDataBytes, juce::uint32 fmtSize = 16)
{
    juce::MemoryOutputStream out;
    out.write ("RIFF", 4);
    // The RIFF size counts everything after its own eight-byte header: the WAVE tag, the fmt
    // header and body, the data header, and the bytes actually held, not the bytes claimed. With
    // fmtSize 16 and 4 held bytes this is 4 + 8 + 16 + 8 + 4 = 40, which makes a 48-byte file.
    out.writeInt ((int) (4 + 8 + fmtSize + 8 + heldDataBytes));
    out.write ("WAVEfmt ", 8);
    out.writeInt ((int) fmtSize);
    out.writeShort (1);
    out.writeShort ((short) channels);
    out.writeInt (rate);
    out.writeInt ((int) ((juce::int64) rate * channels * bits / 8));   // nonsense headers wrap, as stored
    out.writeShort ((short) (channels * bits / 8));
    out.writeShort ((short) bits);
    // With any fmtSize other than 16, no data chunk is written, and the samples follow the fmt
    // fields inside a fmt chunk that claims far more bytes than the file has.
    if (fmtSize == 16)
    {
        out.write ("data", 4);
        // The data size is whatever the header should claim, which may be more than heldDataBytes.
        out.writeInt ((int) claimedDataBytes);
    }

    // A quiet ramp, so that the audio is not silence.
    for (size_t i = 0; i < heldDataBytes / 2; ++i)
        out.writeShort ((short) ((i % 200) * 20));
    return out.getMemoryBlock();
}

struct WavContents
{
    double rate = 0.0;
    int channels = 0;
    int bits = 0;
    bool isFloat = false;
    std::vector<float> samples;
};

WavContents readWav (const juce::File& file)
{
    WavContents contents;
    juce::WavAudioFormat wav;
    // The reader receives the raw stream and, with true passed, deletes it even when opening
    // fails.
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (file.createInputStream().release(), true));
    // An unreadable file gives zero channels and no samples, which the tests' size and equality
    // checks then catch.
    if (reader == nullptr)
        return contents;

    contents.rate = reader->sampleRate;
    contents.channels = (int) reader->numChannels;
    contents.bits = (int) reader->bitsPerSample;
    contents.isFloat = reader->usesFloatingPointData;
    juce::AudioBuffer<float> buffer ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&buffer, 0, (int) reader->lengthInSamples, 0, true, true);
    // Only the first channel is kept.
    contents.samples.assign (buffer.getReadPointer (0), buffer.getReadPointer (0) + buffer.getNumSamples());
    return contents;
}

// Deterministic test audio. A linear congruential generator seeded with 12345 drives one-pole
// low-passed noise, and a sine of amplitude 0.3 is added in alternate 2400-sample stretches, 50 ms
// each at 48 kHz, so the signal switches between tone plus noise and noise alone.
std::vector<float> testSignal (size_t count)
{
    std::vector<float> v (count);
    uint32_t state = 12345;
    float tail = 0.0f;
    for (size_t i = 0; i < count; ++i)
    {
        state = state * 1664525u + 1013904223u;
        // The top 24 bits of the state, scaled to [0, 1) and centred, give white noise in [-0.5,
        // 0.5).
        const float white = (float) (state >> 8) / 16777216.0f - 0.5f;
        tail = 0.995f * tail + 0.1f * white;
        v[i] = 0.3f * std::sin (0.05f * (float) i) * ((i / 2400) % 2 == 0 ? 1.0f : 0.0f) + tail;
    }
    return v;
}

class RenderTool : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dir = tavrisen::test::uniqueTestFolder ("tavrisen-render-test");
        ASSERT_TRUE (dir.createDirectory());

        // Several tests derive their block and mask counts from this length of 24000 samples.
        input = testSignal (24000);   // half a second
        writeWav (file ("in.wav"), input, 48000.0, 2, 32);

        // Seed 1 and a single 48000 configuration, which is why a 22050 Hz input finds no
        // configuration later on.
        const auto payload = tavrisen::writeFullPayload (tavrisen::makeDefaultFullPayload (1, { 48000 }));
        ASSERT_TRUE (file ("full.bin").replaceWithData (payload.data(), payload.size()));
    }

    void TearDown() override  { dir.deleteRecursively(); }

    juce::File file (const char* name) const    { return dir.getChildFile (name); }
    juce::String path (const char* name) const  { return file (name).getFullPathName(); }

    juce::File dir;
    std::vector<float> input;
};

TEST_F (RenderTool, SynchronousRenderKeepsRateAndLengthAndWritesAMaskPerBlock)
{
    const auto result = runRender ({ "--sync", "--payload", path ("full.bin"), "--block", "1000",
                                     "--masks", path ("masks.bin"), path ("in.wav"), path ("out.wav") });
    ASSERT_EQ (result.exitCode, 0) << result.output;
    EXPECT_TRUE (result.output.contains ("real-time factor")) << result.output;
    EXPECT_TRUE (result.output.contains ("overruns 0")) << result.output;
    // Everything the tool prints must fit on one line.
    EXPECT_EQ (result.output.trim().indexOfChar ('\n'), -1) << result.output;

    const auto out = readWav (file ("out.wav"));
    EXPECT_EQ (out.rate, 48000.0);
    // The output is mono, 32-bit float, at the input's rate, even though the input has two
    // channels.
    EXPECT_EQ (out.channels, 1);
    EXPECT_EQ (out.bits, 32);
    EXPECT_TRUE (out.isFloat);
    ASSERT_EQ (out.samples.size(), input.size());
    // The output must differ from the input, showing the model changed the audio, and every sample
    // must be finite.
    EXPECT_NE (out.samples, input);
    for (float s : out.samples)
        ASSERT_TRUE (std::isfinite (s));

    // 24000 samples in blocks of 1000 make 24 blocks, and each block writes 128 floats of 4 bytes:
    // 12288 bytes in all.
    EXPECT_EQ (file ("masks.bin").getSize(), (juce::int64) (24 * 128 * 4));   // 24 blocks of 1000
}

TEST_F (RenderTool, AmountZeroIsIdentityInBothPaths)
{
    // The empty mode adds no flag, so the second pass runs the threaded path; out.wav is
    // overwritten on each pass.
    for (const char* mode : { "--sync", "" })
    {
        juce::StringArray args { "--amount", "0", "--payload", path ("full.bin"), path ("in.wav"), path ("out.wav") };
        if (juce::String (mode).isNotEmpty())
            args.insert (0, mode);

        const auto result = runRender (args);
        ASSERT_EQ (result.exitCode, 0) << result.output;
        EXPECT_EQ (readWav (file ("out.wav")).samples, input) << mode;
    }
}

TEST_F (RenderTool, ThreadedRenderReportsLaggingAndAcceptsAContainer)
{
    const auto plain = tavrisen::writeFullPayload (tavrisen::makeDefaultFullPayload (1, { 48000 }));
    // Fixed salt and nonce, with the rest of each array zero, so the container is the same on
    // every run.
    const uint8_t salt[16] = { 1, 2, 3 }, nonce[12] = { 4, 5, 6 };
    const auto container = tavrisen::encodeModelContainer (plain, salt, nonce);
    ASSERT_TRUE (file ("full.enc").replaceWithData (container.data(), container.size()));

    const auto result = runRender ({ "--container", path ("full.enc"), "--masks", path ("masks.bin"),
                                     path ("in.wav"), path ("out.wav") });
    ASSERT_EQ (result.exitCode, 0) << result.output;
    // Without --sync the render is threaded, and it must report how it lagged.
    EXPECT_TRUE (result.output.contains ("lagging after")) << result.output;
    EXPECT_EQ (readWav (file ("out.wav")).samples.size(), input.size());
    // Threaded masks come per 256 samples: 24000 samples round up to 94 units of 128 four-byte
    // floats, 48128 bytes.
    EXPECT_EQ (file ("masks.bin").getSize(), (juce::int64) ((24000 + 255) / 256 * 128 * 4));
}

TEST_F (RenderTool, LiteModelWritesItsOwnMaskWidth)
{
    const auto payload = tavrisen::LitePayload::makeDefault ({ 48000 }).write();
    ASSERT_TRUE (file ("lite.bin").replaceWithData (payload.data(), payload.size()));

    const auto result = runRender ({ "--model", "lite", "--sync", "--payload", path ("lite.bin"), "--block", "512",
                                     "--masks", path ("masks.bin"), path ("in.wav"), path ("out.wav") });
    ASSERT_EQ (result.exitCode, 0) << result.output;
    EXPECT_EQ (readWav (file ("out.wav")).samples.size(), input.size());
    // Lite masks are 24 floats wide: 24000 samples in 512-sample blocks round up to 47 blocks,
    // 4512 bytes.
    EXPECT_EQ (file ("masks.bin").getSize(), (juce::int64) ((24000 + 511) / 512 * 24 * 4));
}

TEST_F (RenderTool, ProcessorAppliesAndPrintsItsState)
{
    // Each case gives a model, an optional hex state for --state, and the hex state the tool must
    // print as its second output line.
    struct Case { const char* model; const char* state; const char* printed; };
    const Case cases[] = {
        { "full", nullptr, "000000803f00000000" },
        { "full", "010000003f01000000", "010000003f01000000" },   // bypass, 0.5, switches to Lite
        { "lite", "00000000400000000000", "009a99993f00000000" }, // 2.0 clamps to 1.2; back to Full
        { "lite", "01", "000000803f01000000" },                   // too short: ignored
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.state == nullptr ? "none" : c.state);
        juce::StringArray args { "--processor", "--model", c.model, "--print-state" };
        if (c.state != nullptr)
            args.addArray (juce::StringArray { "--state", c.state });
        args.addArray (juce::StringArray { path ("in.wav"), path ("out.wav") });

        const auto result = runRender (args);
        ASSERT_EQ (result.exitCode, 0) << result.output;
        const auto lines = juce::StringArray::fromLines (result.output.trim());
        // The output must be exactly two lines, and the second one is the printed state.
        ASSERT_EQ (lines.size(), 2) << result.output;
        EXPECT_EQ (lines[1], juce::String (c.printed));

        const auto out = readWav (file ("out.wav"));
        ASSERT_EQ (out.samples.size(), input.size());
        // printed[1] is the low digit of the first state byte, and it is 1 only in the bypass
        // case.
        if (c.printed[1] == '1')   // bypassed: the input comes back bit for bit
            for (size_t i = 0; i < input.size(); ++i)
                ASSERT_EQ (out.samples[i], input[i]) << i;
    }
}

TEST_F (RenderTool, MemoryStaysFlatWhateverTheFileLength)
{
    const auto payload = tavrisen::LitePayload::makeDefault ({ 48000 }).write();
    ASSERT_TRUE (file ("lite.bin").replaceWithData (payload.data(), payload.size()));

    // Two minutes of 16-bit audio, the half second of the fixture over and over.
    {
        auto stream = file ("long.wav").createOutputStream();
        ASSERT_NE (stream, nullptr);
        std::unique_ptr<juce::AudioFormatWriter> writer (juce::WavAudioFormat().createWriterFor (stream.get(), 48000.0, 1, 16, {}, 0));
        ASSERT_NE (writer, nullptr);
        stream.release();
        const float* channels[] = { input.data(), nullptr };
        // 240 copies of the 24000-sample input make 5,760,000 samples, two minutes at 48 kHz.
        for (int i = 0; i < 240; ++i)
            ASSERT_TRUE (writer->writeFromFloatArrays (channels, 1, (int) input.size()));
    }

    // Both inputs get the same synchronous lite render with masks, so the file length is the only
    // difference between the two runs.
    const auto peakFor = [&] (const char* in)
    {
        return renderPeakKilobytes ({ "--sync", "--model", "lite", "--payload", path ("lite.bin"), "--masks", path ("masks.bin"),
                                      path (in), path ("out.wav") });
    };
    const long shortPeak = peakFor ("in.wav");
    const long longPeak = peakFor ("long.wav");
    // A run that failed returns -1, which stops the test before the peaks are compared.
    ASSERT_GT (shortPeak, 0);
    ASSERT_GT (longPeak, 0);
    // out.wav now holds the long render, which must contain every one of its samples.
    EXPECT_EQ (readWav (file ("out.wav")).samples.size(), 240 * input.size());

    // Holding the file would take some 45 MB more for the long one.
    EXPECT_LT (longPeak - shortPeak, 8 * 1024) << shortPeak << " KB for half a second, " << longPeak << " KB for two minutes";
}

TEST_F (RenderTool, OutputMayReplaceItsInput)
{
    const auto result = runRender ({ "--sync", "--payload", path ("full.bin"), path ("in.wav"), path ("in.wav") });
    ASSERT_EQ (result.exitCode, 0) << result.output;

    const auto out = readWav (file ("in.wav"));
    EXPECT_EQ (out.channels, 1);
    ASSERT_EQ (out.samples.size(), input.size());
    EXPECT_NE (out.samples, input);
    // After rendering in place, only in.wav and full.bin may remain in the folder.
    EXPECT_EQ (dir.findChildFiles (juce::File::findFilesAndDirectories, false, "*", juce::File::FollowSymlinks::no).size(), 2)
        << "a temporary file was left behind";
}

TEST_F (RenderTool, EveryErrorExitsWithOneLineAndWritesNothing)
{
    // full.bin holds a 48000 configuration only, so a 22050 Hz input has none.
    writeWav (file ("in22k.wav"), input, 22050.0, 1, 16);
    ASSERT_TRUE (file ("text.wav").replaceWithText ("not audio at all"));
    // A short text file that the engine must refuse as a payload.
    ASSERT_TRUE (file ("junk.bin").replaceWithText ("SIMPLV7 but nothing else"));
    // A header claiming 65535 channels and no data; its byte rate and block align wrap when
    // stored.
    const auto manyChannels = handMadeWav (65535, 48000, 16, 0, 0);
    ASSERT_TRUE (file ("channels.wav").replaceWithData (manyChannels.getData(), manyChannels.getSize()));
    // An fmt chunk claiming 0x7ffffff0 bytes, followed by 64 bytes of samples and no data chunk.
    const auto hugeFmt = handMadeWav (1, 48000, 16, 0, 64, 0x7ffffff0);
    ASSERT_TRUE (file ("fmt.wav").replaceWithData (hugeFmt.getData(), hugeFmt.getSize()));
    const auto full = path ("full.bin");

    // The cases cover unreadable inputs, payloads or containers the engine refuses, and malformed
    // options. "container rejected" hands a plain payload to --container, and "processor payload"
    // combines --processor with --payload.
    const struct { const char* name; juce::StringArray args; } cases[] = {
        { "missing input",     { "--sync", "--payload", full, path ("none.wav"), path ("out.wav") } },
        { "not audio",         { "--sync", "--payload", full, path ("text.wav"), path ("out.wav") } },
        { "no configuration",  { "--sync", "--payload", full, path ("in22k.wav"), path ("out.wav") } },
        { "payload rejected",  { "--sync", "--payload", path ("junk.bin"), path ("in.wav"), path ("out.wav") } },
        { "wrong model",       { "--sync", "--model", "lite", "--payload", full, path ("in.wav"), path ("out.wav") } },
        { "missing payload",   { "--sync", "--payload", path ("none.bin"), path ("in.wav"), path ("out.wav") } },
        { "container rejected", { "--sync", "--container", full, path ("in.wav"), path ("out.wav") } },
        { "bad amount",        { "--amount", "loud", "--payload", full, path ("in.wav"), path ("out.wav") } },
        { "block 0",           { "--block", "0", "--payload", full, path ("in.wav"), path ("out.wav") } },
        { "fractional block",  { "--block", "2.5", "--payload", full, path ("in.wav"), path ("out.wav") } },
        { "unknown model",     { "--model", "medium", "--payload", full, path ("in.wav"), path ("out.wav") } },
        { "unknown option",    { "--fast", "--payload", full, path ("in.wav"), path ("out.wav") } },
        { "one file",          { "--payload", full, path ("in.wav") } },
        { "both sources",      { "--payload", full, "--container", full, path ("in.wav"), path ("out.wav") } },
        { "missing value",     { path ("in.wav"), path ("out.wav"), "--block" } },
        { "bad state",         { "--processor", "--state", "0g", path ("in.wav"), path ("out.wav") } },
        { "state needs processor", { "--state", "00", "--payload", full, path ("in.wav"), path ("out.wav") } },
        { "processor payload", { "--processor", "--payload", full, path ("in.wav"), path ("out.wav") } },
        { "65535 channels",    { "--sync", "--payload", full, path ("channels.wav"), path ("out.wav") } },
        { "huge fmt chunk",    { "--sync", "--payload", full, path ("fmt.wav"), path ("out.wav") } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto result = runRender (c.args);
        EXPECT_EQ (result.exitCode, 1) << result.output;
        // Every error message must start with the tool's name and fit on one line, and no out.wav
        // may exist afterwards.
        EXPECT_TRUE (result.output.startsWith ("tavrisen-render: ")) << result.output;
        EXPECT_EQ (result.output.trim().indexOfChar ('\n'), -1) << result.output;
        EXPECT_FALSE (file ("out.wav").exists());
    }

    // No refused run may leave behind a file with _temp in its name.
    for (const auto& left : dir.findChildFiles (juce::File::findFiles, false))
        EXPECT_FALSE (left.getFileName().contains ("_temp")) << left.getFileName();
}

TEST_F (RenderTool, HeaderClaimingMoreThanTheFileHoldsRendersWhatIsThere)
{
    // The first case holds 4 bytes in a 48-byte file whose data chunk claims 0x7ffffff0 bytes. The
    // second holds 96000 bytes, one second of 16-bit mono, while claiming 960000 bytes, ten
    // seconds.
    const struct { const char* name; juce::uint32 claimedBytes; size_t heldBytes; } cases[] = {
        { "48 bytes claiming 2 GB", 0x7ffffff0u, 4 },
        { "1 s claiming 10 s", 960000u, 96000 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto wav = handMadeWav (1, 48000, 16, c.claimedBytes, c.heldBytes);
        ASSERT_TRUE (file ("short.wav").replaceWithData (wav.getData(), wav.getSize()));

        const auto result = runRender ({ "--sync", "--payload", path ("full.bin"), path ("short.wav"), path ("out.wav") });
        EXPECT_EQ (result.exitCode, 0) << result.output;
        // The tool must report the samples the file actually holds, heldBytes / 2 for 16-bit mono
        // (for example 48000 in the second case), and render just those.
        EXPECT_TRUE (result.output.contains ("holds " + juce::String (c.heldBytes / 2) + " of the")) << result.output;
        EXPECT_EQ (readWav (file ("out.wav")).samples.size(), c.heldBytes / 2);
        // Deleted so that the next case cannot pass on this case's output.
        file ("out.wav").deleteFile();
    }
}

} // namespace
