/*
 * Tests the pack tool, which wraps a model payload in an authenticated container and, with
 * --decode, unwraps it again. Packing the same payload twice must give two containers, each 80
 * bytes longer than the payload, with different salts and nonces. The engine's
 * decodeModelContainer must read what the tool wrote, and decoding must give the payload back byte
 * for byte. Refused inputs must exit with status 1, one line naming the reason and no output file,
 * and malformed command lines must exit with status 2 and print usage text. The fixture builds a
 * 5000-byte payload in a fresh folder for each test.
 */
#include "TRModelContainer.h"

#include "RunTool.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace
{

using Bytes = std::vector<uint8_t>;

using tavrisen::test::RunResult;
using tavrisen::test::readBytes;

RunResult runPack (const juce::StringArray& args)  { return tavrisen::test::runTool (TAVRISEN_PACK_PATH, args); }

void writeBytes (const juce::File& f, const Bytes& bytes)
{
    ASSERT_TRUE (f.replaceWithData (bytes.data(), bytes.size()));
}

class PackTool : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dir = tavrisen::test::uniqueTestFolder ("tavrisen-pack-test");
        ASSERT_TRUE (dir.createDirectory());

        // 5000 bytes of (i * 37 + 11) cut to a byte, so the payload is not one repeated value.
        payload.resize (5000);
        for (size_t i = 0; i < payload.size(); ++i)
            payload[i] = (uint8_t) (i * 37 + 11);
        // The first eight bytes become a fixed tag, its seven letters and the terminating zero.
        std::memcpy (payload.data(), "NEWDRV8", 8);
    }

    void TearDown() override  { dir.deleteRecursively(); }

    juce::String path (const char* name) const  { return dir.getChildFile (name).getFullPathName(); }

    juce::File dir;
    Bytes payload;
};

TEST_F (PackTool, PacksAndDecodesWithFreshSaltAndNonce)
{
    writeBytes (dir.getChildFile ("model.bin"), payload);

    // The same input is packed twice, to show that each pack draws its own salt and nonce.
    ASSERT_EQ (runPack ({ path ("model.bin"), path ("a.enc") }).exitCode, 0);
    ASSERT_EQ (runPack ({ path ("model.bin"), path ("b.enc") }).exitCode, 0);

    const auto a = readBytes (dir.getChildFile ("a.enc"));
    const auto b = readBytes (dir.getChildFile ("b.enc"));
    ASSERT_EQ (a.size(), payload.size() + 80);
    // Bytes 20 to 47 are compared: 28 bytes, the length of a 16-byte salt and a 12-byte nonce
    // together. If two runs gave equal values, the test would fail.
    EXPECT_NE (Bytes (a.begin() + 20, a.begin() + 48), Bytes (b.begin() + 20, b.begin() + 48));

    // The engine's own reader accepts what the tool wrote.
    juce::MemoryBlock plain;
    // This fills plain with the decoded payload; here only its size is checked, and the bytes are
    // checked through --decode below.
    ASSERT_TRUE (nre::decodeModelContainer (a.data(), a.size(), plain));
    EXPECT_EQ (plain.getSize(), payload.size());

    const auto decoded = runPack ({ "--decode", path ("a.enc"), path ("out.bin") });
    EXPECT_EQ (decoded.exitCode, 0) << decoded.output;
    EXPECT_EQ (readBytes (dir.getChildFile ("out.bin")), payload);
}

TEST_F (PackTool, RefusedInputsExitWithStatus1AndWriteNothing)
{
    writeBytes (dir.getChildFile ("model.bin"), payload);
    ASSERT_EQ (runPack ({ path ("model.bin"), path ("good.enc") }).exitCode, 0);
    const auto good = readBytes (dir.getChildFile ("good.enc"));

    auto corrupt = good;
    // One bit flipped at offset 100, past the first 48 bytes, must make authentication fail.
    corrupt[100] ^= 0x04;
    writeBytes (dir.getChildFile ("corrupt.enc"), corrupt);

    // A good container cut short by one byte must be refused on its length.
    writeBytes (dir.getChildFile ("short.enc"), Bytes (good.begin(), good.end() - 1));

    auto wrongMagic = good;
    // Changing only the first byte must trip the magic check.
    wrongMagic[0] = 'X';
    writeBytes (dir.getChildFile ("magic.enc"), wrongMagic);

    struct Case { const char* file; const char* reason; };
    const Case cases[] = {
        { "corrupt.enc", "authentication failed" },
        { "short.enc",   "length" },
        { "magic.enc",   "magic" },
        { "missing.enc", "cannot read" },
    };

    // missing.enc is never written, so decoding it must report "cannot read". Every case must also
    // print a single line and leave no out.bin.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.file);
        const auto result = runPack ({ "--decode", path (c.file), path ("out.bin") });

        EXPECT_EQ (result.exitCode, 1);
        EXPECT_TRUE (result.output.contains (c.reason)) << result.output;
        EXPECT_EQ (result.output.trimEnd().indexOfChar ('\n'), -1) << "one line";
        EXPECT_FALSE (dir.getChildFile ("out.bin").exists());
    }

    // A payload the reader would refuse is not packed.
    writeBytes (dir.getChildFile ("text.bin"), Bytes (100, 'x'));
    // 100 bytes of 'x', a payload the reader refuses, must make packing exit with status 1 and
    // leave no text.enc.
    EXPECT_EQ (runPack ({ path ("text.bin"), path ("text.enc") }).exitCode, 1);
    EXPECT_FALSE (dir.getChildFile ("text.enc").exists());
}

TEST_F (PackTool, BadArgumentsPrintUsageAndExitWithStatus2)
{
    // No arguments, a single file, --decode with only its input, --encode with two files, and
    // three plain files must each exit with status 2 and print text starting with "usage:".
    for (const auto& args : { juce::StringArray {},
                              juce::StringArray { "only-one" },
                              juce::StringArray { "--decode", "in.enc" },
                              juce::StringArray { "--encode", "a", "b" },
                              juce::StringArray { "a", "b", "c" } })
    {
        const auto result = runPack (args);
        EXPECT_EQ (result.exitCode, 2) << args.joinIntoString (" ");
        EXPECT_TRUE (result.output.startsWith ("usage:")) << result.output;
    }
}

} // namespace
