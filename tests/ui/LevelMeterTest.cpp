#include "TRColours.h"
#include "TRLevelMeter.h"
#include "EditorTestSupport.h"
#include "RepaintCounting.h"
#include "../standalone/StandaloneTestSupport.h"

namespace
{

using LevelMeter = UiFixture;

struct MeterRig
{
    TRAudioProcessor processor { TRAudioProcessor::liteModel };
    TRLevelMeter input { processor, true };
    TRLevelMeter output { processor, false };

    MeterRig()
    {
        input.stopTimer();   // ticks come from the test, never from the clock
        output.stopTimer();
        input.setSize (54, 296);
        output.setSize (54, 296);
    }

    void tick (float peak, int ticks = 1)
    {
        processor.inputPeak = peak;
        for (int i = 0; i < ticks; ++i)
            input.timerCallback();
    }
};

TEST_F (LevelMeter, RisesAtOnceFallsSlowlyAndHoldsItsPeak)
{
    MeterRig rig;
    auto& meter = rig.input;

    rig.tick (0.5f);
    EXPECT_NEAR (meter.getLevelDb(), -6.0206f, 1e-3f);
    rig.tick (1.0f);
    EXPECT_FLOAT_EQ (meter.getLevelDb(), 0.0f);
    EXPECT_FLOAT_EQ (meter.getPeakDb(), 0.0f);

    // After one loud block: the bar falls 0.625 dB a tick, the peak holds 48 ticks,
    // then falls 0.875 dB a tick until it meets the bar, which it then follows.
    struct Step { int silentTicks; float level, peak; };
    const Step steps[] = { { 1, -0.625f, 0.0f }, { 47, -30.0f, 0.0f }, { 1, -30.625f, -0.875f },
                           { 47, -60.0f, -42.0f }, { 22, -60.0f, -60.0f } };
    for (const auto& step : steps)
    {
        rig.tick (0.0f, step.silentTicks);
        EXPECT_NEAR (meter.getLevelDb(), step.level, 1e-3f);
        EXPECT_NEAR (meter.getPeakDb(), step.peak, 1e-3f);
    }

    rig.tick (3.0f);   // over full scale reads as 0 dB
    EXPECT_FLOAT_EQ (meter.getLevelDb(), 0.0f);
    EXPECT_FLOAT_EQ (meter.getPeakDb(), 0.0f);
}

TEST_F (LevelMeter, ScaleIsCompressedWithMinus18DbAtMidHeight)
{
    const juce::Rectangle<float> bar (8.0f, 4.0f, 18.0f, 269.0f);
    struct Mark { float db, fractionFromTop; };
    for (const Mark mark : { Mark { 0.0f, 0.0f }, Mark { -6.0f, 0.217f }, Mark { -18.0f, 0.5f },
                             Mark { -30.0f, 0.690f }, Mark { -60.0f, 1.0f }, Mark { -90.0f, 1.0f }, Mark { 6.0f, 0.0f } })
        EXPECT_NEAR ((TRLevelMeter::dbToY (mark.db, bar) - bar.getY()) / bar.getHeight(), mark.fractionFromTop, 1e-3f) << mark.db;

    EXPECT_EQ (TRLevelMeter::levelColour (-6.0f), juce::Colour (0xffff1000));
    EXPECT_EQ (TRLevelMeter::levelColour (-18.0f), juce::Colour (0xffc0f000));
    EXPECT_EQ (TRLevelMeter::levelColour (-18.1f), juce::Colour (0xff3c9100));
}

TEST_F (LevelMeter, BarSitsBesideItsScaleOnEachSide)
{
    MeterRig rig;
    EXPECT_EQ (rig.input.getBarBounds(), juce::Rectangle<int> (8, 4, 18, 269));
    EXPECT_EQ (rig.output.getBarBounds(), juce::Rectangle<int> (28, 4, 18, 269));

    rig.input.setSize (6, 100);
    EXPECT_EQ (rig.input.getBarBounds().getWidth(), 0);
}

TEST_F (LevelMeter, LitBarReachesTheLevelInItsZoneColours)
{
    MeterRig rig;
    rig.tick (0.5f);   // -6.02 dB: green and yellow lit, red not
    const auto image = render (rig.input);
    const auto bar = rig.input.getBarBounds().toFloat();
    const int x = (int) bar.getCentreX();

    const int top = juce::roundToInt (TRLevelMeter::dbToY (-6.0206f, bar));
    EXPECT_EQ (image.getPixelAt (x, top - 2), juce::Colour (0xff1c252c));
    EXPECT_EQ (image.getPixelAt (x, top + 15), juce::Colour (0xffc0f000));
    EXPECT_EQ (image.getPixelAt (x, (int) TRLevelMeter::dbToY (-40.0f, bar)), juce::Colour (0xff3c9100));

    // Silence: nothing lit, the held-peak line on the bar's bottom edge.
    MeterRig quiet;
    quiet.tick (0.0f);
    const auto dark = render (quiet.input);
    EXPECT_EQ (dark.getPixelAt (x, (int) TRLevelMeter::dbToY (-40.0f, bar)), juce::Colour (0xff1c252c));
}

/** The grey pixels of a box: where a label's glyphs are. */
int countGreyPixels (const juce::Image& image, juce::Rectangle<int> box)
{
    int count = 0;
    for (int y = box.getY(); y < box.getBottom(); ++y)
        for (int x = box.getX(); x < box.getRight(); ++x)
            count += image.getPixelAt (x, y).getAlpha() > 60 ? 1 : 0;
    return count;
}

TEST_F (LevelMeter, MarksHeldPeakAndCaptionSitWhereTheScalePutsThem)
{
    MeterRig rig;
    rig.tick (1.0f);
    rig.tick (0.0f, 10);   // the bar falls, the peak holds at 0 dB
    rig.output.timerCallback();   // silence: the output's peak rests on the floor

    for (auto* meter : { &rig.input, &rig.output })
    {
        const bool isInput = meter == &rig.input;
        SCOPED_TRACE (isInput ? "input" : "output");
        const auto image = render (*meter);
        const auto bar = meter->getBarBounds().toFloat();

        // A 3 x 1 tick beside the bar and a label in the scale area, for each of the four marks.
        const int tickX = isInput ? 28 : 23;
        const int labelX = isInput ? 30 : 4;
        for (const float mark : { -6.0f, -18.0f, -30.0f, -60.0f })
        {
            const int y = juce::roundToInt (TRLevelMeter::dbToY (mark, bar));
            EXPECT_TRUE (pixelIs (image, tickX + (isInput ? 0 : 2), y, TRColours::greyText)) << mark;
            EXPECT_TRUE (pixelIs (image, tickX + 1, y, TRColours::greyText)) << mark;
            const int labelY = mark == -60.0f ? y - 12 : y - 6;
            EXPECT_GT (countGreyPixels (image, { labelX, labelY, 20, 12 }), 8) << mark;
        }

        // The held peak: a line across the bar in its zone's colour made lighter.
        const float peakDb = meter->getPeakDb();
        const int peakY = juce::jlimit ((int) bar.getY(), (int) bar.getBottom(), (int) TRLevelMeter::dbToY (peakDb, bar));
        EXPECT_EQ (peakY, isInput ? 4 : 273);
        for (const int x : { (int) bar.getX() - 1, (int) bar.getCentreX(), (int) bar.getRight() })
            EXPECT_TRUE (pixelIs (image, x, peakY, TRLevelMeter::levelColour (peakDb).brighter (0.35f).getARGB())) << x;

        // The caption is the side's translated name, centred under the bar.
        juce::Image expected (juce::Image::ARGB, meter->getWidth(), meter->getHeight(), true);
        {
            juce::Graphics g (expected);
            g.setColour (juce::Colour (TRColours::greyText));
            g.setFont (juce::Font (11.0f, juce::Font::plain));
            g.drawText (juce::translate (isInput ? "Input" : "Output"), (int) bar.getCentreX() - 19, 277, 38, 14,
                        juce::Justification::centred, true);
        }
        int differing = 0, inked = 0;
        for (int y = 274; y < meter->getHeight(); ++y)
            for (int x = 0; x < meter->getWidth(); ++x)
            {
                differing += image.getPixelAt (x, y) != expected.getPixelAt (x, y) ? 1 : 0;
                inked += image.getPixelAt (x, y).getAlpha() > 60 ? 1 : 0;
            }
        EXPECT_EQ (differing, 0);
        EXPECT_GT (inked, 20);
    }
}

TEST_F (LevelMeter, AtExactlyMinus18DbOnlyTheGreenZoneIsLit)
{
    // The float whose level is -18 dB exactly, as the meter computes it.
    float peak = std::pow (10.0f, -0.9f);
    for (int i = 0; i < 100 && 20.0f * std::log10 (peak) != -18.0f; ++i)
        peak = std::nextafter (peak, 20.0f * std::log10 (peak) > -18.0f ? 0.0f : 1.0f);

    MeterRig rig;
    rig.tick (peak);
    ASSERT_EQ (rig.input.getLevelDb(), -18.0f);

    const auto image = render (rig.input);
    const auto bar = rig.input.getBarBounds().toFloat();
    const int x = (int) bar.getCentreX();
    const float boundary = TRLevelMeter::dbToY (-18.0f, bar);   // mid height

    // Nothing above the level, not even the blend into yellow; green from 10 pixels below it.
    for (const int y : { (int) boundary - 9, (int) boundary - 5, (int) boundary - 2 })
        EXPECT_TRUE (pixelIs (image, x, y, TRColours::background)) << y;
    for (const int y : { (int) boundary + 11, (int) boundary + 40 })
        EXPECT_TRUE (pixelIs (image, x, y, 0xff3c9100)) << y;
}

TEST_F (LevelMeter, AMeterThatShowsNothingNewAsksForNoPaint)
{
    TRAudioProcessor processor { TRAudioProcessor::liteModel };
    TRLevelMeter meter (processor, true);   // its own timer, in a message loop
    RepaintRecordingWindow window;
    window.setSize (54, 296);
    window.addAndMakeVisible (meter);
    meter.setSize (54, 296);
    window.open();
    tavrisen::test::pumpMessages (100);

    // Silence and no device: a tick changes neither the level nor the held peak.
    window.requests.clear();
    tavrisen::test::pumpMessages (300);
    EXPECT_EQ (window.countRequestsFor (meter), 0);

    // A sound is shown within a few ticks, and only the bar is painted again.
    processor.inputPeak = 0.5f;
    ASSERT_TRUE (tavrisen::test::pumpMessagesUntil ([&] { return meter.getLevelDb() > -7.0f; }, 1000));
    ASSERT_FALSE (window.requests.empty());
    for (const auto& area : window.requests)
        EXPECT_TRUE (meter.getBarBounds().expanded (1).contains (area)) << area.toString();

    // A steady level with its peak held changes nothing either.
    tavrisen::test::pumpMessages (50);
    window.requests.clear();
    tavrisen::test::pumpMessages (300);
    EXPECT_EQ (window.countRequestsFor (meter), 0);
    EXPECT_NEAR (meter.getLevelDb(), -6.02f, 0.01f);
}

TEST_F (LevelMeter, Snapshot)
{
    MeterRig rig;
    rig.tick (1.0f);
    rig.tick (0.25f, 30);   // falling from a held full-scale peak
    rig.processor.outputPeak = 0.05f;
    rig.output.timerCallback();

    SnapshotSheet pair;
    pair.setSize (128, 296);
    rig.input.setTopLeftPosition (0, 0);
    rig.output.setTopLeftPosition (74, 0);
    pair.addAndMakeVisible (rig.input);
    pair.addAndMakeVisible (rig.output);
    saveSnapshot (pair, "level-meter.png");
}

} // namespace
