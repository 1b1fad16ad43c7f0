#include "TRLevelMeter.h"
#include "EditorTestSupport.h"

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
