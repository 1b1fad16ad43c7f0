#include "TRMemoryBlockText.h"

#include <gtest/gtest.h>

#include <random>

namespace
{
    const char* const table = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+";

    // The text form written out bit by bit, as the stored files have it.
    std::string referenceText (const std::vector<uint8_t>& bytes)
    {
        const size_t numBits = bytes.size() * 8;
        std::string text = std::to_string (bytes.size()) + ".";
        for (size_t first = 0; first < numBits; first += 6)
        {
            int value = 0;
            for (size_t k = 0; k < 6; ++k)
            {
                const size_t bit = first + k;
                if (bit < numBits && ((bytes[bit / 8] >> (bit % 8)) & 1) != 0)
                    value |= 1 << k;
            }
            text += table[value];
        }
        return text;
    }

    juce::MemoryBlock toBlock (const std::vector<uint8_t>& bytes)
    {
        return juce::MemoryBlock (bytes.data(), bytes.size());
    }

    std::vector<uint8_t> toBytes (const juce::MemoryBlock& block)
    {
        const auto* data = static_cast<const uint8_t*> (block.getData());
        return std::vector<uint8_t> (data, data + block.getSize());
    }
}

TEST (MemoryBlockText, DefaultProcessorStateIsTheDigitNineADotAndTwelveCharacters)
{
    // bypass off, amount 1.0, model full
    const std::vector<uint8_t> state { 0x00, 0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x00, 0x00 };
    EXPECT_EQ (TRMemoryBlockText::toText (toBlock (state)), "9......9C.....");
}

TEST (MemoryBlockText, WritesSixBitsPerCharacterLeastSignificantFirstWithoutFill)
{
    std::mt19937 random (7);
    for (size_t size : { 0u, 1u, 2u, 3u, 4u, 5u, 9u, 31u, 100u })
    {
        std::vector<uint8_t> bytes (size);
        for (auto& b : bytes)
            b = (uint8_t) random();

        const auto text = TRMemoryBlockText::toText (toBlock (bytes));
        EXPECT_EQ (text.toStdString(), referenceText (bytes)) << "size " << size;
        EXPECT_EQ (toBytes (TRMemoryBlockText::fromText (text)), bytes) << "size " << size;
    }
}

TEST (MemoryBlockText, ReadingFollowsTheCountAndSkipsForeignCharacters)
{
    struct Case { const char* text; std::vector<uint8_t> bytes; };
    const Case cases[] {
        { "9......9C.....",           { 0, 0, 0, 0x80, 0x3F, 0, 0, 0, 0 } },
        { "no dot at all",            {} },
        { "",                         {} },
        { "-4.ABCD",                  {} },                       // a negative count gives nothing
        { "2.+",                      { 0x3F, 0x00 } },           // missing characters read as zero bits
        { "1.++++",                   { 0xFF } },                 // bits past the count are dropped
        { " 2.+ \r\n+",               { 0xFF, 0x0F } },           // white space takes no position
        { "1.,+",                     { 0xC0 } },                 // "," lies in the range, not in the table: 0
        { "1.~+",                     { 0x3F } },                 // "~" lies outside the range: skipped
        { "0.ABCD",                   {} },
        { "2000000000.+",             {} },                       // a damaged count allocates nothing
        { "99999999999999999999.+",   {} },
    };

    for (const auto& c : cases)
        EXPECT_EQ (toBytes (TRMemoryBlockText::fromText (c.text)), c.bytes) << c.text;

    // The largest count read is zero-filled as usual.
    const auto largest = TRMemoryBlockText::fromText (juce::String (TRMemoryBlockText::maxBytes) + ".+");
    EXPECT_EQ ((juce::int64) largest.getSize(), TRMemoryBlockText::maxBytes);
    EXPECT_EQ (static_cast<const uint8_t*> (largest.getData())[0], 0x3F);
}
