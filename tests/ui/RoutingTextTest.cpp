/*
 * Checks how TRRoutingText names a channel pair. joinPair keeps the left name whole and drops from
 * the right name the stem the two share, cut back to where a word or number ends. shorten applies
 * the same rule to an already joined "a + b" text and leaves any other text as it is.
 */
#include "TRRoutingText.h"

#include <gtest/gtest.h>

TEST (RoutingText, APairDropsTheStemItsNamesShareWhereAWordOrNumberEnds)
{
    struct Case { const char* left; const char* right; const char* shown; };
    const Case cases[] {
        { "playback_3", "playback_4", "playback_3 + 4" },
        { "playback_9", "playback_10", "playback_9 + 10" },
        { "playback_10", "playback_11", "playback_10 + 11" },   // not "playback_10 + 1"
        { "capture_FL", "capture_FR", "capture_FL + FR" },
        { "Front Left", "Front Right", "Front Left + Right" },
        { "Out 1", "Out 2", "Out 1 + 2" },
        { "A", "B", "A + B" },
        { "Same", "Same", "Same + Same" },
        { "A", "", "A + " },
    };
    for (const auto& c : cases)
        EXPECT_EQ (TRRoutingText::joinPair (c.left, c.right), juce::String (c.shown)) << c.left << " | " << c.right;

    EXPECT_EQ (TRRoutingText::shorten ("playback_3 + playback_4"), "playback_3 + 4");
    // A single name, an empty text, a three-part join and a name with an inner space are all
    // returned unchanged.
    for (const char* whole : { "playback_3", "", "a + b + c", "Mic 3" })
        EXPECT_EQ (TRRoutingText::shorten (whole), juce::String (whole));
}
