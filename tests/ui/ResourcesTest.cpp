/*
 * Checks the icons embedded in the program. Each named icon must have resource data and parse into
 * a drawable whose bounds are non-empty and lie inside its view box. The check mark's text must
 * match the expected markup exactly, and an unknown or null name must give no icon. The wordmark
 * must decode into a 900 by 300 image with a used alpha channel, and later loads must share one
 * decoded image.
 */
#include "TRIcons.h"
#include "TREmbeddedResources.h"
#include "UiTestSupport.h"

namespace
{
using Resources = UiFixture;

TEST_F (Resources, EveryIconIsEmbeddedAndParsesIntoAVisibleGlyph)
{
    struct Case { const char* name; float viewBoxSize; };
    // The four small icons have a 16-unit view box and the cog has a 24-unit one. Each icon's
    // bounds must fit inside the square from the origin with that side.
    const Case cases[] = { { TRIcons::checkLg, 16.0f }, { TRIcons::plusLg, 16.0f }, { TRIcons::dashLg, 16.0f },
                           { TRIcons::infoLg, 16.0f }, { TRIcons::settingsCog, 24.0f } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto resource = tavrisen::resources::getNamedResource (c.name);
        ASSERT_NE (resource.data, nullptr);
        EXPECT_GT (resource.size, 0u);

        const auto icon = TRIcons::create (c.name);
        ASSERT_NE (icon, nullptr);
        const auto bounds = icon->getDrawableBounds();
        EXPECT_FALSE (bounds.isEmpty());
        EXPECT_TRUE (juce::Rectangle<float> (c.viewBoxSize, c.viewBoxSize).contains (bounds)) << bounds.toString();
    }
}

TEST_F (Resources, ACheckMarkIsTheGivenGlyphAndAnUnknownNameGivesNoIcon)
{
    EXPECT_EQ (TRIcons::getText (TRIcons::checkLg).trim(),
               "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"16\" height=\"16\" fill=\"#F8FAFB\" viewBox=\"0 0 16 16\">"
               "<path d=\"M13.485 1.929a.75.75 0 0 1 .086 1.056l-7.778 9a.75.75 0 0 1-1.08.038L.47 7.78a.75.75 0 0 1 "
               "1.06-1.06l3.674 3.674 7.225-8.36a.75.75 0 0 1 1.056-.086\"/></svg>");
    // An unknown name and a null pointer both give nullptr rather than an empty drawable.
    EXPECT_EQ (TRIcons::create ("no_such_icon"), nullptr);
    EXPECT_EQ (TRIcons::create (nullptr), nullptr);
}

TEST_F (Resources, TheWordmarkIsA900By300ImageWithTransparency)
{
    const auto wordmark = TRIcons::loadWordmark();
    ASSERT_TRUE (wordmark.isValid());
    EXPECT_EQ (wordmark.getWidth(), 900);
    EXPECT_EQ (wordmark.getHeight(), 300);
    EXPECT_TRUE (wordmark.hasAlphaChannel());
    // A fully transparent top-left pixel shows that the alpha channel is actually used.
    EXPECT_EQ (wordmark.getPixelAt (0, 0).getAlpha(), 0);

    // Every editor shares the one decoded image.
    EXPECT_EQ (TRIcons::loadWordmark().getPixelData(), wordmark.getPixelData());
}
} // namespace
