#pragma once

#include <juce_core/juce_core.h>

/** How routing names are shown where room is short. The stored names stay whole; only what
    is drawn is shortened, and the whole name goes into the tooltip. */
namespace TRRoutingText
{
    /** The separator between the two names of a stereo pair. */
    inline constexpr const char* pairSeparator = " + ";

    /** A stereo pair on one short line: the right name drops the stem both names share,
        cut only where a word or a number ends ("playback_3", "playback_4" read
        "playback_3 + 4"; "playback_10", "playback_11" read "playback_10 + 11"). */
    juce::String joinPair (const juce::String& left, const juce::String& right);

    /** The display form of a stored routing name: a pair ("left + right") as joinPair
        gives it, any other name as it is. */
    juce::String shorten (const juce::String& routingName);
}
