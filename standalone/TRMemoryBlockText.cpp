#include "TRMemoryBlockText.h"

juce::String TRMemoryBlockText::toText (const juce::MemoryBlock& block)
{
    return block.toBase64Encoding();
}

juce::MemoryBlock TRMemoryBlockText::fromText (const juce::String& text)
{
    juce::MemoryBlock block;

    const int dot = text.indexOfChar ('.');
    if (dot < 0)
        return block;

    // The framework would turn a negative count into a size far beyond memory, and
    // would allocate whatever a damaged count claims.
    const auto count = text.substring (0, dot).trimStart().getLargeIntValue();
    if (count < 0 || count > maxBytes)
        return block;

    block.fromBase64Encoding (text);
    return block;
}
