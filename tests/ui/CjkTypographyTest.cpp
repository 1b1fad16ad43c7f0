/*
 * Checks that the Japanese, Korean and both Chinese tables each bring a typeface that draws their
 * text properly under the program's look and feel. Each test installs a table with use(), renders
 * text into small images and measures them with the pixel helpers (ink, lean, differing pixels).
 * forgetLanguage() then restores English and the platform's faces before the next language, so no
 * language's mappings or faces reach the next one. Tests that need particular system fonts skip
 * when the font files are absent. The last test saves snapshots of the about window, the editor
 * and the host's rows in each language.
 */
#include "../standalone/HostTestFixture.h"
#include "Snapshot.h"
#include "TRAboutWindow.h"
#include "TRAudioProcessor.h"
#include "TREditor.h"
#include "TRLookAndFeel.h"
#include "TRStandaloneContent.h"
#include "TRTranslations.h"

#include <map>

using namespace tavrisen::test;
using TRTranslations::Table;

/*  The Japanese, Korean and Chinese tables as the application installs them: the table, the
    typeface found for it, and the program's look and feel as every window's default. */

namespace
{
    // One entry per table; the tag labels traces and snapshot file names, and the region is what
    // the chosen family's name must end with.
    struct Language
    {
        Table table;
        const char* tag;
        const char* region;   // of the Noto Sans CJK family meant for the language
    };

    // The simplified Chinese entry is the reference that the other three forms are compared
    // against in the second test.
    const Language languages[] {
        { Table::japanese, "ja", "JP" },
        { Table::korean, "ko", "KR" },
        { Table::simplifiedChinese, "zh-hans", "SC" },
        { Table::traditionalChinese, "zh-hant", "TC" },
    };

    // Looks for one bold collection file at a fixed path only, so fonts installed anywhere else
    // count as absent and the test skips.
    bool notoCjkIsInstalled()
    {
        return juce::File ("/usr/share/fonts/opentype/noto/NotoSansCJK-Bold.ttc").existsAsFile();
    }

    /** The text drawn white on black, large enough to measure its strokes. */
    juce::Image draw (const juce::String& text, const juce::Font& font)
    {
        // The true argument clears the image to black, so every lit pixel is glyph ink.
        juce::Image image (juce::Image::RGB, 400, 60, true);
        juce::Graphics g (image);
        g.setColour (juce::Colours::white);
        g.setFont (font);
        // With the baseline at row 42, leanOf's lower probe at row 40 falls just above the
        // baseline, inside the letter's stem.
        g.drawSingleLineText (text, 10, 42);
        return image;
    }

    /** The ink: the sum of the brightness of every pixel, in pixels of full white. */
    double inkOf (const juce::Image& image)
    {
        // Brightness runs from 0 to 1, so 30 fully white pixels and 20 half-lit ones add up to 40.
        double ink = 0.0;
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                ink += image.getPixelAt (x, y).getBrightness();
        return ink;
    }

    /** How far right the left edge of the first letter stands near its top, against near the baseline. */
    int leanOf (const juce::Image& image)
    {
        // Returns the first column brighter than half in row y, or -1 when the row holds no ink.
        const auto leftEdge = [&] (int y)
        {
            for (int x = 0; x < image.getWidth(); ++x)
                if (image.getPixelAt (x, y).getBrightness() > 0.5f)
                    return x;
            return -1;
        };

        // Scans down to the first row that has any ink.
        int top = 0;
        while (top < image.getHeight() && leftEdge (top) < 0)
            ++top;
        // Measured two rows below the first inked row, to stay clear of antialiased tips; a letter
        // leaning right has its top edge further right, so an edge at 14 near the top and 11 near
        // the base gives 3.
        return leftEdge (top + 2) - leftEdge (40);
    }

    // Walks a's size and reads the same pixels in b, so both images must be the same size; draw()
    // always makes 400 by 60.
    int differingPixels (const juce::Image& a, const juce::Image& b)
    {
        int count = 0;
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                if (std::abs (a.getPixelAt (x, y).getBrightness() - b.getPixelAt (x, y).getBrightness()) > 0.25f)
                    ++count;
        return count;
    }
}

class CjkTypography : public HostTest
{
protected:
    // Installed as the default so fonts created in the tests resolve through the program's look
    // and feel.
    void SetUp() override
    {
        juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);
    }

    // The false argument makes key lookups case-sensitive; the table is then used by TRANS and by
    // the windows that are built afterwards.
    void use (const Language& language)
    {
        juce::LocalisedStrings::setCurrentMappings (new juce::LocalisedStrings (TRTranslations::getTableText (language.table), false));
        ASSERT_TRUE (TRTranslations::useTypefaceFor (language.table));
    }

    /** Back to English and the platform's faces. */
    static void forgetLanguage()
    {
        // Clears both the mappings and the typefaces that use() installed.
        juce::LocalisedStrings::setCurrentMappings (nullptr);
        TRLookAndFeel::setTextTypefaces (nullptr, nullptr);
    }

    // Undoes setup in reverse order: language first, then the default look and feel, then the host
    // fixture's own teardown.
    void TearDown() override
    {
        forgetLanguage();
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
        HostTest::TearDown();
    }

    // Must stay alive while it is the default; TearDown clears the default before this member is
    // destroyed.
    TRLookAndFeel lookAndFeel { 15.0f, 15.0f };
};

// For each language, the found family must be the regional Noto Sans CJK face, and its bold file
// must load as the Bold style of that same family.
TEST_F (CjkTypography, EachLanguageGetsItsRegionalFaceWithABoldWeight)
{
    if (! notoCjkIsInstalled())
        GTEST_SKIP() << "fonts-noto-cjk is not installed (scripts/install-deps.sh installs it)";

    for (const auto& language : languages)
    {
        SCOPED_TRACE (language.tag);
        const auto choice = TRTranslations::findTypefaceFor (language.table);
        EXPECT_EQ (choice.family, juce::String ("Noto Sans CJK ") + language.region);
        ASSERT_TRUE (choice.boldFile.existsAsFile());

        // The face of the collection that fontconfig named, not its first one.
        const auto regular = TRTranslations::loadTypeface (choice.file, choice.faceIndex);
        const auto bold = TRTranslations::loadTypeface (choice.boldFile, choice.boldFaceIndex);
        ASSERT_NE (regular, nullptr);
        ASSERT_NE (bold, nullptr);
        EXPECT_EQ (regular->getName(), choice.family);
        EXPECT_EQ (bold->getName(), choice.family);
        EXPECT_EQ (bold->getStyle(), "Bold");

        // Drawn at the size the windows were laid out for: an ideograph 0.85 of the font height
        // wide, as in DejaVu Sans and WenQuanYi Micro Hei (the face's own metrics give 0.69).
        use (language);
        // The ideograph 0x4e00 as a single character; at height 20, 0.85 × 20 = 17 pixels wide, in
        // plain and in bold alike, within half a pixel.
        const auto ideograph = juce::String::charToString ((juce::juce_wchar) 0x4e00);
        for (const auto style : { juce::Font::plain, juce::Font::bold })
            EXPECT_NEAR (juce::Font (20.0f, style).getStringWidthFloat (ideograph), 17.0f, 0.5f);
        // Restored inside the loop so the next language's lookup starts from the platform's faces.
        forgetLanguage();
    }
}

// Bold must carry a quarter more ink than plain, both in Latin and in the translated word; italic
// must lean at least 2 pixels more than upright; the regional forms must visibly differ.
TEST_F (CjkTypography, BoldIsBoldItalicLeansAndTheFormsAreTheLanguages)
{
    // 直 and 骨 are written differently in Japan, Korea, mainland China and Taiwan.
    const auto forms = juce::String::fromUTF8 ("\xe7\x9b\xb4\xe9\xaa\xa8");
    // Keyed by tag; compared only after every language has drawn its forms.
    std::map<juce::String, juce::Image> drawnForms;

    for (const auto& language : languages)
    {
        SCOPED_TRACE (language.tag);
        use (language);

        // TRANS is evaluated under the table just installed, so the second string is in the
        // language's own script.
        for (const juce::String text : { juce::String ("Tavrisen"), TRANS ("Bypassed") })
        {
            const auto plain = inkOf (draw (text, juce::Font (22.0f, juce::Font::plain)));
            const auto bold = inkOf (draw (text, juce::Font (22.0f, juce::Font::bold)));
            // For example, a plain ink of 400 needs a bold ink above 500.
            EXPECT_GT (bold, 1.25 * plain) << text;
        }

        const auto upright = leanOf (draw ("Brightfen", juce::Font (22.0f, juce::Font::plain)));
        const auto italic = leanOf (draw ("Brightfen", juce::Font (22.0f, juce::Font::italic)));
        EXPECT_GE (italic - upright, 2);

        // Drawn at 40 so that regional stroke differences cover enough pixels to count.
        drawnForms[language.tag] = draw (forms, juce::Font (40.0f, juce::Font::plain));
        forgetLanguage();
    }

    // Each form must differ from the simplified Chinese one in more than 20 pixels by more than a
    // quarter of full brightness.
    for (const auto* tag : { "ja", "ko", "zh-hant" })
        EXPECT_GT (differingPixels (drawnForms[tag], drawnForms["zh-hans"]), 20) << tag;
}

// A face with one weight and no italic must still be drawn heavier for bold and slanted for
// italic, and the combination must report its style as Bold Italic.
TEST_F (CjkTypography, AFamilyWithoutBoldOrItalicIsDrawnHeavierAndSlanted)
{
    const juce::File wenQuanYi ("/usr/share/fonts/truetype/wqy/wqy-microhei.ttc");
    if (! wenQuanYi.existsAsFile())
        GTEST_SKIP() << "fonts-wqy-microhei is not installed";

    // Face 0 of the collection becomes the regular face, and no bold face is given.
    TRLookAndFeel::setTextTypefaces (TRTranslations::loadTypeface (wenQuanYi, 0), nullptr);
    const auto plain = juce::Font (22.0f, juce::Font::plain);
    EXPECT_EQ (plain.getTypefacePtr()->getName(), "WenQuanYi Micro Hei");
    // Bold needs only a fifth more ink here, against a quarter in the CJK test.
    EXPECT_GT (inkOf (draw ("Tavrisen", juce::Font (22.0f, juce::Font::bold))), 1.2 * inkOf (draw ("Tavrisen", plain)));
    EXPECT_GE (leanOf (draw ("Brightfen", juce::Font (22.0f, juce::Font::italic))) - leanOf (draw ("Brightfen", plain)), 2);
    EXPECT_EQ (juce::Font (22.0f, juce::Font::bold | juce::Font::italic).getTypefacePtr()->getStyle(), "Bold Italic");
}

TEST_F (CjkTypography, SnapshotsOfTheAboutWindowTheEditorAndRows)
{
    // The fake device configuration the rows are built on.
    startHostOn ("Fake 2x4 A-D");
    host->setInstanceRouting (0, 0, 2, true);
    // Adds one Lite and one Full instance and bypasses instance 1, so the rows snapshot shows
    // differing rows.
    host->addInstance (-1, -1, nullptr, TRAudioProcessor::liteModel);
    host->addInstance (-1, -1, nullptr, TRAudioProcessor::fullModel);
    host->setInstanceBypass (1, true);

    for (const auto& language : languages)
    {
        SCOPED_TRACE (language.tag);
        use (language);
        // For "ja" this gives "-ja.png", so the files are about-ja.png, editor-ja.png and
        // rows-ja.png.
        const juce::String suffix = juce::String ("-") + language.tag + ".png";

        {
            // An opaque plate the size of the about window, so its snapshot has a filled
            // background behind it.
            struct Plate : juce::Component { void paint (juce::Graphics& g) override { g.fillAll (juce::Colour (0xff1c252c)); } } plate;
            TRAboutWindow about;
            plate.setSize (about.getWidth(), about.getHeight());
            plate.addAndMakeVisible (about);
            saveSnapshot (plate, "about" + suffix);
        }
        {
            TRAudioProcessor processor (TRAudioProcessor::fullModel);
            // A stereo output pair, so the snapshot shows how the translated editor lays out a
            // long routing name.
            processor.setRoutingNames ("capture_1", "playback_3 + playback_4");
            TREditor editor (processor);
            saveSnapshot (editor, "editor" + suffix);
        }
        {
            TRStandaloneContent content (*host, false);
            // Set to the preferred height so every row appears in the picture.
            content.setSize (content.getWidth(), content.getPreferredHeight());
            saveSnapshot (content, "rows" + suffix);
        }
        forgetLanguage();
    }
}
