#include "TRRoutingText.h"

namespace
{
    enum class CharacterKind { letter, digit, other };

    CharacterKind kindOf (juce::juce_wchar c)
    {
        if (juce::CharacterFunctions::isDigit (c))
            return CharacterKind::digit;
        if (juce::CharacterFunctions::isLetter (c))
            return CharacterKind::letter;
        return CharacterKind::other;
    }
}

juce::String TRRoutingText::joinPair (const juce::String& left, const juce::String& right)
{
    int stem = 0;
    while (stem < left.length() && stem < right.length() && left[stem] == right[stem])
        ++stem;

    // A cut inside a word or a number would make "playback_1" + "1" out of "playback_11".
    while (stem > 0 && stem < right.length() && kindOf (right[stem - 1]) != CharacterKind::other
           && kindOf (right[stem - 1]) == kindOf (right[stem]))
        --stem;

    if (stem >= right.length())
        stem = 0;

    return left + pairSeparator + right.substring (stem);
}

juce::String TRRoutingText::shorten (const juce::String& routingName)
{
    const int separator = routingName.indexOf (pairSeparator);
    // A channel name that itself holds the separator leaves the split unclear: shown whole.
    if (separator < 0 || separator != routingName.lastIndexOf (pairSeparator))
        return routingName;

    return joinPair (routingName.substring (0, separator),
                     routingName.substring (separator + juce::String (pairSeparator).length()));
}
