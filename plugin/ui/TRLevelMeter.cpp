/*
 * Draws one vertical peak meter for the processor's input or output peak on a compressed dB scale,
 * with green, yellow and red zones, a held peak line, a numbered scale and a caption. The timer
 * reads the processor's atomic peak and turns it into dB. It applies fall and hold ballistics to
 * levelDb and peakDb and repaints only the bar's area when either one moved. paint and
 * getBarBounds share layoutFor, so the repainted area and the drawn bar always agree. While both
 * values rest at the floor, the timer runs at its resting interval.
 */
#include "TRLevelMeter.h"
#include "TRAudioProcessor.h"
#include "TRColours.h"

#include <cmath>

namespace
{
    constexpr juce::uint32 greenZone = 0xff3c9100;
    constexpr juce::uint32 yellowZone = 0xffc0f000;
    constexpr juce::uint32 redZone = 0xffff1000;

    // Each boundary belongs to the upper zone: -6 dB is already red and -18 dB already yellow.
    constexpr float yellowFromDb = -18.0f;
    constexpr float redFromDb = -6.0f;

    // The scale's compression: -18 dB lands at mid height because 1 + 0.3k = sqrt (1 + k).
    constexpr float scaleK = 40.0f / 9.0f;

    constexpr int inset = 4;
    constexpr int captionHeight = 15;
    constexpr int captionGap = 4;
    constexpr int barWidth = 18;
    constexpr int barShift = 4;
    constexpr int scaleGap = 8;
    constexpr int blendHalfHeight = 10;

    struct MeterLayout
    {
        juce::Rectangle<int> bar, scale, caption;
    };

    // At the editor's default 54 x 296 the inner area is 46 x 288, with a 15 px caption at y 277
    // and a 269 px bar. The input bar is 18 px at x 8 with its scale at x 30, 20 px wide. The
    // output bar is at x 28 with its scale at x 4.
    MeterLayout layoutFor (int w, int h, bool isInput)
    {
        const int innerW = juce::jmax (0, w - 2 * inset);
        const int innerH = juce::jmax (0, h - 2 * inset);

        const int caption = juce::jmin (captionHeight, innerH);
        const int captionTop = inset + innerH - caption;
        // The caption is taken first, then the gap, and the bar gets what remains, so in a tiny
        // meter the bar shrinks to 0 first.
        const int gap = juce::jmin (captionGap, innerH - caption);
        const int bh = innerH - caption - gap;

        const int bw = juce::jmin (barWidth, innerW);
        const int columnX = isInput ? inset : inset + innerW - bw;
        // The bar sits 4 px closer to its scale than its column's edge.
        const int bx = columnX + (isInput ? barShift : -barShift);

        const int remaining = innerW - bw;
        const int gapToScale = juce::jmin (scaleGap, remaining);
        const int scaleX = isInput ? inset + bw + gapToScale : inset;

        return { { bx, inset, bw, bh },
                 { scaleX, inset, juce::jmax (0, remaining - gapToScale), bh },
                 { bx + bw / 2 - 19, captionTop, 38, 14 } };
    }
}

TRLevelMeter::TRLevelMeter (TRAudioProcessor& p, bool input)
    : processor (p), isInput (input)
{
    // Not opaque: only the well, ticks, labels and caption are painted, so the parent's background
    // shows around them.
    setOpaque (false);
    startTimer (tickIntervalMs);
}

TRLevelMeter::~TRLevelMeter()
{
    stopTimer();
}

juce::Colour TRLevelMeter::levelColour (float db)
{
    if (db >= redFromDb)
        return juce::Colour (redZone);
    if (db >= yellowFromDb)
        return juce::Colour (yellowZone);
    return juce::Colour (greenZone);
}

float TRLevelMeter::dbToY (float db, juce::Rectangle<float> bar)
{
    // u is 0 at the floor and 1 at 0 dB. The logarithm compresses the lower part of the scale,
    // putting -18 dB at half the bar's height.
    const float u = juce::jlimit (0.0f, 1.0f, (db - floorDb) / -floorDb);
    const float height = bar.getHeight();
    return bar.getY() + height - height * (1.0f - std::log1p ((1.0f - u) * scaleK) / std::log1p (scaleK));
}

juce::Rectangle<int> TRLevelMeter::getBarBounds() const
{
    return layoutFor (getWidth(), getHeight(), isInput).bar;
}

void TRLevelMeter::timerCallback()
{
    const float peak = isInput ? processor.inputPeak.load() : processor.outputPeak.load();
    // A peak of 0 or below, which log10 cannot take, reads as the floor; other values are clamped
    // to the floor .. 0 dB range.
    const float target = peak > 0.0f ? juce::jlimit (floorDb, 0.0f, 20.0f * std::log10 (peak)) : floorDb;
    const float shownLevelDb = levelDb;
    // These values from before the tick decide whether to repaint. The area is the bar grown by 1
    // px, which takes in the well outline and the peak line's 1 px overhang.
    const float shownPeakDb = peakDb;

    // The level jumps up to a higher target; otherwise it falls by levelFallPerTick per tick,
    // never below the target.
    levelDb = target > levelDb ? target : juce::jmax (levelDb - levelFallPerTick, target);

    // A peak at or above the held one restarts the hold. Once the hold runs out, the peak falls by
    // peakFallPerTick, never below the current level.
    if (target >= peakDb)
    {
        peakDb = target;
        holdTicks = holdTicksAfterPeak;
    }
    else if (holdTicks > 0)
    {
        --holdTicks;
    }
    else
    {
        peakDb = juce::jmax (peakDb - peakFallPerTick, levelDb);
    }

    // Only the bar moves; a meter at rest costs its window no paint at all.
    if (levelDb != shownLevelDb || peakDb != shownPeakDb)
        repaint (getBarBounds().expanded (1));

    const bool resting = levelDb == floorDb && peakDb == floorDb;
    const int interval = resting ? restingTickIntervalMs : tickIntervalMs;
    // startTimer restarts the countdown, so it is called only when the interval really changes,
    // and never on a timer that has stopped.
    if (getTimerInterval() != interval && isTimerRunning())
        startTimer (interval);
}

void TRLevelMeter::paint (juce::Graphics& g)
{
    const auto layout = layoutFor (getWidth(), getHeight(), isInput);
    const auto bar = layout.bar.toFloat();
    // The well is the bar widened by 1 px on each side for its outline.
    const auto well = layout.bar.withX (layout.bar.getX() - 1).withWidth (layout.bar.getWidth() + 2);

    g.setColour (juce::Colour (TRColours::background));
    g.fillRect (well);
    g.setColour (juce::Colour (TRColours::outlineGrey));
    g.drawRect (well.toFloat(), 1.0f);

    const auto y = [bar] (float db) { return dbToY (db, bar); };
    const auto fillZone = [&] (float lowerDb, float upperDb, juce::uint32 colour)
    {
        // Each zone is filled from its lower bound up to the level or its upper bound, whichever
        // is lower; a zone the level has not passed is skipped.
        if (levelDb <= lowerDb)
            return;
        const float top = y (juce::jmin (levelDb, upperDb));
        g.setColour (juce::Colour (colour));
        g.fillRect (juce::Rectangle<float> (bar.getX(), top, bar.getWidth(), y (lowerDb) - top));
    };
    fillZone (floorDb, yellowFromDb, greenZone);
    fillZone (yellowFromDb, redFromDb, yellowZone);
    fillZone (redFromDb, 0.0f, redZone);

    const auto blend = [&] (float boundaryDb, juce::uint32 upper, juce::uint32 lower)
    {
        const float yb = y (boundaryDb);
        // A 20 px gradient centred on each boundary softens the colour step and is cut off at the
        // level's top. It is skipped when the level is at least 10 px below the boundary.
        const float top = juce::jmax (y (levelDb), yb - (float) blendHalfHeight);
        const float bottom = yb + (float) blendHalfHeight;
        if (top >= bottom)
            return;
        g.setGradientFill (juce::ColourGradient (juce::Colour (upper), bar.getX(), yb - (float) blendHalfHeight,
                                                 juce::Colour (lower), bar.getX(), bottom, false));
        g.fillRect (juce::Rectangle<float> (bar.getX(), top, bar.getWidth(), bottom - top));
    };
    blend (yellowFromDb, yellowZone, greenZone);
    blend (redFromDb, redZone, yellowZone);

    g.setColour (juce::Colour (TRColours::greyText));
    g.setFont (juce::Font (9.0f, juce::Font::plain));
    const auto labelJustification = isInput ? juce::Justification::centredLeft : juce::Justification::centredRight;
    // Ticks sit just outside the bar on the scale's side: 2 px right of an input bar, or 5 px left
    // of an output bar for a 3 px tick and a 2 px gap.
    const int tickX = isInput ? layout.bar.getRight() + 2 : layout.bar.getX() - 5;
    for (const float mark : { -6.0f, -18.0f, -30.0f, -60.0f })
    {
        const int markY = juce::roundToInt (y (mark));
        g.fillRect (tickX, markY, 3, 1);
        // The bottom label sits above its mark so that it stays inside the bar's height.
        const int labelY = mark == floorDb ? markY - 12 : markY - 6;
        g.drawText (juce::String ((int) mark), layout.scale.getX(), labelY, layout.scale.getWidth(), 12,
                    labelJustification, true);
    }

    // Clamped to the bar so that a peak at the floor or at 0 dB still lands on it; its colour is
    // the held peak's zone colour, brightened.
    const float peakY = juce::jlimit (bar.getY(), bar.getBottom(), y (peakDb));
    g.setColour (levelColour (peakDb).brighter (0.35f));
    g.fillRect (juce::Rectangle<float> (bar.getX() - 1.0f, peakY, bar.getWidth() + 2.0f, 1.0f));

    g.setColour (juce::Colour (TRColours::greyText));
    g.setFont (juce::Font (11.0f, juce::Font::plain));
    g.drawText (juce::translate (isInput ? "Input" : "Output"), layout.caption, juce::Justification::centred, true);
}
