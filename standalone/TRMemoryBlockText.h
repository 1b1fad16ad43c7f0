#pragma once

#include <juce_core/juce_core.h>

/** The framework's text form of a memory block: the decimal byte count, ".", then six bits
    per character from the table ".ABC...xyz0123456789+", least significant bit first.
    It is not RFC 4648 base64. */
namespace TRMemoryBlockText
{
    juce::String toText (const juce::MemoryBlock& block);

    /** Far more than any stored block holds; a larger count is damage, not data. */
    constexpr juce::int64 maxBytes = 1 << 20;

    /** The block a text describes; empty when the text has no "." or a byte count that
        is negative or above maxBytes. */
    juce::MemoryBlock fromText (const juce::String& text);
}
