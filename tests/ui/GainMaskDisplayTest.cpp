/*
 * Tests TRGainMaskDisplay by building a processor and display pair, feeding audio through
 * processBlock, ticking the display by hand and comparing rendered images pixel by pixel. Spectrum
 * positions are checked against spectrumDbToY and frequencyToX, including a 3 dB per octave tilt
 * and a 40 % per tick fall. Grid lines are found by their colours, and mask area and text by
 * colour thresholds. Further tests check that a settled picture asks for no repaint, that bypass
 * and model switches show within one tick, and that a tick locks the engine at most twice.
 */
#include "TRColours.h"
#include "TRGainMaskDisplay.h"
#include "LockCounter.h"
#include "EditorTestSupport.h"
#include "RepaintCounting.h"
#include "../standalone/StandaloneTestSupport.h"

namespace
{

using namespace tavrisen::test;
using GainMaskDisplay = UiFixture;

constexpr double rate = 48000.0;

struct DisplayRig
{
    // The processor is prepared at 48 kHz in 480-sample blocks before the display is made, and
    // bypass is set first as well. The display's own timer is stopped, so only the test's explicit
    // ticks copy new data.
    explicit DisplayRig (int model, bool bypassed = false) : processor (model)
    {
        processor.setRateAndBufferSizeDetails (rate, 480);
        processor.prepareToPlay (rate, 480);
        processor.bypass->setValueNotifyingHost (bypassed ? 1.0f : 0.0f);
        display = std::make_unique<TRGainMaskDisplay> (processor);
        display->stopTimer();   // ticks come from the test
        display->setSize (400, 318);
    }

    // Declared before display, so it is constructed first and destroyed last; the display is built
    // from this processor.
    TRAudioProcessor processor;
    std::unique_ptr<TRGainMaskDisplay> display;
};

bool isMaskBlue (juce::Colour c)
{
    // Mask pixels are told apart by colour alone: strong blue with little red.
    return c.getBlue() > 200 && c.getRed() < 100;
}

int countMaskPixels (const juce::Image& image)
{
    int count = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            count += isMaskBlue (image.getPixelAt (x, y)) ? 1 : 0;
    return count;
}

int countTextPixels (const juce::Image& image, juce::Rectangle<int> area)
{
    int count = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            count += image.getPixelAt (x, y).getRed() > 110 ? 1 : 0;
    return count;
}

TEST_F (GainMaskDisplay, SineIsDrawnAtItsLevelAndFrequencyWithTheTilt)
{
    // Bin-centred tones (bins 44 and 176 of 2048 at 48 kHz), two octaves apart.
    for (const double frequency : { 1031.25, 4125.0 })
    {
        DisplayRig tone (TRAudioProcessor::fullModel, true);
        DisplayRig silent (TRAudioProcessor::fullModel, true);
        feed (tone.processor, sine (frequency, 0.25f, 4800));
        feed (silent.processor, std::vector<float> (4800, 0.0f));
        tone.display->timerCallback();
        silent.display->timerCallback();

        // Both are bypassed, so the pictures differ only in the spectrum curve.
        const auto withTone = render (*tone.display);
        const auto without = render (*silent.display);
        // The scan runs top-down and stops at the first differing pixel, so topY is the curve's
        // highest row and topX the leftmost differing pixel on that row. If nothing differs, topY
        // stays at the image height.
        int topY = withTone.getHeight(), topX = -1;
        for (int y = 0; y < withTone.getHeight() && topX < 0; ++y)
            for (int x = 0; x < withTone.getWidth(); ++x)
                if (withTone.getPixelAt (x, y) != without.getPixelAt (x, y))
                {
                    topY = y;
                    topX = x;
                    break;
                }

        // A 0.25 amplitude sine is about -12.04 dB, plus 3 dB per octave above 1 kHz: about +0.13
        // dB at 1031.25 Hz and +6.13 dB at 4125 Hz.
        const float shownDb = 20.0f * std::log10 (0.25f) + 3.0f * std::log2 ((float) frequency / 1000.0f);
        EXPECT_NEAR ((float) topY, tone.display->spectrumDbToY (shownDb), 3.0f) << frequency;
        EXPECT_NEAR ((float) topX, tone.display->frequencyToX ((float) frequency), 3.0f) << frequency;
    }
}

/** The first row, from the top, where the picture differs from the silent one at all. */
int topOfDifference (const juce::Image& image, const juce::Image& silent)
{
    // The same top-down scan as the first test, returning only the row; the image height means the
    // images are identical.
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt (x, y) != silent.getPixelAt (x, y))
                return y;
    return image.getHeight();
}

TEST_F (GainMaskDisplay, LevelGridLiesOnTheMasksScaleWithZeroDbAtOneNinth)
{
    DisplayRig rig (TRAudioProcessor::fullModel, true);   // bypassed: no mask curve over the grid
    feed (rig.processor, std::vector<float> (4800, 0.0f));
    rig.display->timerCallback();
    const auto image = render (*rig.display);

    // Columns clear of every frequency line.
    std::vector<int> columns;
    // Tries x = 60, 97, 134 and so on below 380, and keeps at most four columns lying more than
    // one pixel from every line between 10 Hz and 90 kHz (m × decade).
    for (int x = 60; x < 380 && columns.size() < 4; x += 37)
    {
        bool clear = true;
        for (double decade = 10.0; decade < 100000.0; decade *= 10.0)
            for (int m = 1; m <= 9; ++m)
                clear = clear && std::abs ((int) rig.display->frequencyToX ((float) (m * decade)) - x) > 1;
        if (clear)
            columns.push_back (x);
    }
    // Two clear columns is the least the line checks below need.
    ASSERT_GE (columns.size(), 2u);

    // At 318 pixels: 0 dB at 35, -12 at 106, -24 at 176, -36 at 247; the 0 dB line is the brighter.
    struct Line { int y; juce::uint32 colour; };
    // The rows follow height × (1 + 2k)/9 for -12k dB: 318/9 ≈ 35.3, then 106, 176.7 and 247.3,
    // truncated. Background two rows below each line shows that the line is thin.
    for (const Line line : { Line { 35, TRColours::outlineGrey }, Line { 106, TRColours::darkGrey },
                             Line { 176, TRColours::darkGrey }, Line { 247, TRColours::darkGrey } })
        for (const int x : columns)
        {
            EXPECT_TRUE (pixelIs (image, x, line.y, line.colour)) << line.y;
            EXPECT_TRUE (pixelIs (image, x, line.y + 2, TRColours::background)) << line.y;
        }
    // The box spans x 4 to 43 and y 22 to 33, just above the 0 dB row at 35.
    EXPECT_GT (countTextPixels (image, { 4, 22, 40, 12 }), 10);   // "0 dB" just above its line
}

TEST_F (GainMaskDisplay, SpectrumFallsFortyPercentOfTheWayATick)
{
    // A -12 dB tone, then the same tone at -24 dB: the curve falls 40 % of the 12 dB per tick.
    const double frequency = 1031.25;
    DisplayRig tone (TRAudioProcessor::fullModel, true);
    DisplayRig silent (TRAudioProcessor::fullModel, true);
    feed (silent.processor, std::vector<float> (4800, 0.0f));
    silent.display->timerCallback();
    const auto background = render (*silent.display);

    feed (tone.processor, sine (frequency, 0.25f, 4800));
    tone.display->timerCallback();
    feed (tone.processor, sine (frequency, 0.0625f, 4800));
    tone.display->timerCallback();

    const float tilt = 3.0f * std::log2 ((float) frequency / 1000.0f);
    // After one tick the curve has fallen from -12 dB by 0.4 × 12 to -16.8 dB, plus the tilt of
    // about +0.13 dB at this frequency.
    const float afterOneTick = -12.0f + 0.4f * (-24.0f + 12.0f) + tilt;
    EXPECT_NEAR ((float) topOfDifference (render (*tone.display), background), tone.display->spectrumDbToY (afterOneTick), 3.0f);

    // Twenty more ticks give the curve time to settle on the quieter tone's -24 dB plus tilt.
    for (int i = 0; i < 20; ++i)
        tone.display->timerCallback();
    EXPECT_NEAR ((float) topOfDifference (render (*tone.display), background), tone.display->spectrumDbToY (-24.0f + tilt), 3.0f);
}

TEST_F (GainMaskDisplay, AnUnchangedPictureAsksForNoPaint)
{
    DisplayRig rig (TRAudioProcessor::fullModel);
    feed (rig.processor, reverberantVoice (0.2));
    // The window records repaint requests, so the test counts requests to paint rather than
    // paints.
    RepaintRecordingWindow window;
    window.setSize (400, 318);
    window.addAndMakeVisible (*rig.display);
    window.open();
    rig.display->startTimer (33);   // its own ticks, in a message loop

    // No new audio: once the spectrum has settled, the mask and the snapshot are what is shown.
    tavrisen::test::pumpMessages (300);
    window.requests.clear();
    tavrisen::test::pumpMessages (400);
    EXPECT_EQ (window.countRequestsFor (*rig.display), 0);

    // A bypass change, and then new audio, must each lead to a repaint request within the wait.
    rig.processor.bypass->setValueNotifyingHost (1.0f);
    EXPECT_TRUE (tavrisen::test::pumpMessagesUntil ([&] { return window.countRequestsFor (*rig.display) > 0; }, 500));

    window.requests.clear();
    feed (rig.processor, sine (1031.25, 0.25f, 4800));
    EXPECT_TRUE (tavrisen::test::pumpMessagesUntil ([&] { return window.countRequestsFor (*rig.display) > 0; }, 500));
}

TEST_F (GainMaskDisplay, BypassReplacesTheMaskWithinOneTick)
{
    // Silence keeps the spectrum on the bottom edge, clear of the word in the middle.
    DisplayRig rig (TRAudioProcessor::fullModel);
    feed (rig.processor, std::vector<float> (4800, 0.0f));
    rig.display->timerCallback();
    const auto engaged = render (*rig.display);

    rig.processor.bypass->setValueNotifyingHost (1.0f);
    rig.display->timerCallback();
    const auto bypassed = render (*rig.display);

    EXPECT_GT (countMaskPixels (engaged), 200);
    EXPECT_LE (countMaskPixels (bypassed), 30);   // the legend's 10 x 3 swatch stays
    // The box spans x 176 to 223 and y 152 to 165 in the middle of the display; it must be dark
    // while engaged and lit once bypassed.
    EXPECT_EQ (countTextPixels (engaged, { 176, 152, 48, 14 }), 0);
    EXPECT_GT (countTextPixels (bypassed, { 176, 152, 48, 14 }), 20);
}

TEST_F (GainMaskDisplay, ModelSwitchWhileOpenCopiesTheNewBandsWithinBounds)
{
    // Lite's 24 bands, then Full's 128 and back: every tick copies and paints only what fits.
    DisplayRig rig (TRAudioProcessor::liteModel);
    const auto voice = reverberantVoice (0.3);
    for (const int model : { TRAudioProcessor::fullModel, TRAudioProcessor::liteModel, TRAudioProcessor::fullModel })
    {
        feed (rig.processor, voice);
        rig.display->timerCallback();
        // Rendering before the switch paints with the old band count, so the tick and render after
        // setModel meet a different count from the last one.
        render (*rig.display);
        ASSERT_TRUE (rig.processor.setModel (model));
        feed (rig.processor, voice);
        rig.display->timerCallback();
        EXPECT_GT (countMaskPixels (render (*rig.display)), 200) << model;
    }
}

TEST_F (GainMaskDisplay, TickTakesTheEngineLockOnceWhateverTheBandCount)
{
    // Skipped where the lock counter cannot hook the lock functions.
    if (! ScopedLockCounter::isAvailable())
        GTEST_SKIP() << "sanitizer runtimes own the lock functions";

    for (const int model : { TRAudioProcessor::liteModel, TRAudioProcessor::fullModel })
    {
        DisplayRig rig (model);
        feed (rig.processor, reverberantVoice (0.2));
        rig.display->timerCallback();   // first use of the transform's tables

        juce::Image image (juce::Image::ARGB, 400, 318, true);
        juce::Graphics g (image);
        rig.display->paint (g);   // and of the glyph caches

        // A lock per drawn point would be hundreds a paint, each waiting on the audio thread.
        uint64_t tickLocks = 0, paintLocks = 0;
        {
            ScopedLockCounter counter;
            rig.display->timerCallback();
            tickLocks = counter.count();
        }
        {
            ScopedLockCounter counter;
            rig.display->paint (g);
            paintLocks = counter.count();
        }
        // At most two locks a tick for both band counts, and at most 100 for a whole paint.
        EXPECT_LE (tickLocks, 2u) << model;
        EXPECT_LE (paintLocks, 100u) << model;
    }
}

TEST_F (GainMaskDisplay, FrequencyAxisNeedsATopAboveFiftyHertz)
{
    EXPECT_FLOAT_EQ (TRGainMaskDisplay::frequencyToX (50.0f, 20000.0f, 400.0f), 0.0f);
    EXPECT_FLOAT_EQ (TRGainMaskDisplay::frequencyToX (20000.0f, 20000.0f, 400.0f), 400.0f);
    // The axis is logarithmic from 50 Hz up to top, so 1000 Hz lies at log 20 / log 400 of the
    // width: exactly half, 200 pixels, because 400 is 20 squared.
    EXPECT_NEAR (TRGainMaskDisplay::frequencyToX (1000.0f, 20000.0f, 400.0f), 400.0f * std::log (20.0f) / std::log (400.0f), 1e-3f);

    // Tops at or below 50 Hz make the log span zero or undefined; every such case, and every
    // frequency, must give a finite 0.
    for (const float top : { 50.0f, 30.0f, 0.0f, -1.0f })
        for (const float hz : { 10.0f, 50.0f, 1000.0f })
        {
            const float x = TRGainMaskDisplay::frequencyToX (hz, top, 400.0f);
            EXPECT_TRUE (std::isfinite (x));
            EXPECT_FLOAT_EQ (x, 0.0f);
        }
}

} // namespace
