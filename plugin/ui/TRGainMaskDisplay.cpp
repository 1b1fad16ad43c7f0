/*
 * Draws the engine's current gain mask and a smoothed, tilted spectrum of the recent input on one
 * logarithmic frequency axis. After the constructor's first copy, only the 33 ms timer reads the
 * processor. It copies the bands, the bypass state and the sample rate into the next buffers,
 * compares them with what is shown, swaps them in and runs updateSpectrum. It repaints only when
 * something visible moved. paint draws the dB grid, frequency grid, legend and spectrum curve,
 * then either the mask or a bypassed notice, all from those copies. The axis runs from 50 Hz to
 * the last copied band centre, so with no band above 50 Hz no curve is drawn.
 */
#include "TRGainMaskDisplay.h"
#include "TRAudioProcessor.h"
#include "TRColours.h"

#include <algorithm>
#include <cmath>

namespace
{
    constexpr juce::uint32 spectrumColour = 0xa6a9aaac;
    constexpr juce::uint32 maskColour = 0xff1badf8;
    constexpr juce::uint32 maskAreaColour = 0x331badf8;

    constexpr float spectrumFloorDb = -140.0f;
    // The fraction of the gap a falling level closes each tick; rises are instant.
    constexpr float spectrumDecay = 0.4f;
    constexpr float tiltDbPerOctave = 3.0f;
    // Used for bin frequencies while the processor reports a rate of 0.
    constexpr double fallbackSampleRate = 48000.0;
    // The right edge of the level labels (4 px margin, 46 px wide); a frequency label that would
    // start left of it is skipped.
    constexpr int levelLabelRight = 4 + 46;

    // Below this no bin reaches above the bottom edge, whatever its tilt (+13.8 dB at 24 kHz).
    constexpr float hiddenBelowDb = -62.0f;

    const juce::PathStrokeType thinStroke (1.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt);
    const juce::PathStrokeType maskStroke (1.6f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt);
}

TRGainMaskDisplay::TRGainMaskDisplay (TRAudioProcessor& p)
    : processor (p),
      mask ((size_t) TRAudioProcessor::maxMaskBands, 1.0f),
      bandCentresHz ((size_t) TRAudioProcessor::maxMaskBands, 0.0f),
      nextMask ((size_t) TRAudioProcessor::maxMaskBands, 1.0f),
      nextBandCentresHz ((size_t) TRAudioProcessor::maxMaskBands, 0.0f),
      fftData ((size_t) fftSize * 2, 0.0f),
      window ((size_t) fftSize),
      spectrumDb ((size_t) numBins, spectrumFloorDb)
{
    // Fills the band centres so that topFrequencyHz already gives an axis before the first tick.
    numBands = processor.copyMaskBands (mask.data(), bandCentresHz.data(), (int) mask.size());
    std::fill (mask.begin(), mask.end(), 1.0f);   // the first tick shows the real mask

    // Periodic Hann window: the denominator is the length, not the length less one.
    for (int i = 0; i < fftSize; ++i)
    {
        // 6.2831855 is 2π as a float. For fftSize 2048 the window sums to 1024, which
        // updateSpectrum uses to scale magnitudes back to amplitudes.
        window[(size_t) i] = (1.0f - std::cos ((float) i * 6.2831855f * (1.0f / (float) fftSize))) * 0.5f;
        windowSum += window[(size_t) i];
    }

    setOpaque (true);
    // About 30 ticks a second; the destructor stops the timer before the members go.
    startTimer (33);
}

TRGainMaskDisplay::~TRGainMaskDisplay()
{
    stopTimer();
}

void TRGainMaskDisplay::timerCallback()
{
    // The copy lands in the next buffers so it can be compared with the shown ones first.
    const int bands = processor.copyMaskBands (nextMask.data(), nextBandCentresHz.data(), (int) nextMask.size());
    const bool nowBypassed = processor.bypass->get();   // true from a value of 0.5 up
    const double rate = processor.getSampleRate();

    // Only the first bands entries are compared; when the count itself differs, the count test
    // alone marks a change.
    bool changed = bands != numBands || nowBypassed != bypassed || rate != sampleRate
                || ! std::equal (nextMask.begin(), nextMask.begin() + bands, mask.begin())
                || ! std::equal (nextBandCentresHz.begin(), nextBandCentresHz.begin() + bands, bandCentresHz.begin());

    // Swapping avoids a copy; the next buffers then hold stale values that the next tick
    // overwrites.
    mask.swap (nextMask);
    bandCentresHz.swap (nextBandCentresHz);
    numBands = bands;
    bypassed = nowBypassed;
    sampleRate = rate;

    // updateSpectrum is on the left so it runs every tick: with changed first, || would skip it
    // whenever something else changed, and the smoothing would stall.
    changed = updateSpectrum() || changed;

    // An unchanged picture is not painted again: an idle display costs its window nothing.
    if (changed)
        repaint();
}

bool TRGainMaskDisplay::updateSpectrum()
{
    processor.readInputSnapshot (fftData.data());

    // The snapshot's fftSize samples are windowed and the upper half of the 2 x fftSize buffer is
    // cleared for the transform; the magnitudes come back in the first numBins entries.
    juce::FloatVectorOperations::multiply (fftData.data(), window.data(), fftSize);
    std::fill (fftData.begin() + fftSize, fftData.end(), 0.0f);

    fft.performFrequencyOnlyForwardTransform (fftData.data());

    bool moved = false;

    for (int i = 0; i < numBins; ++i)
    {
        // 2 x magnitude / windowSum turns a sine's peak back into its amplitude, so amplitude 1
        // reads 0 dB and 0.1 reads -20 dB. The 1e-12 keeps log10 finite on silence.
        const float level = juce::jmax (spectrumFloorDb,
                                        20.0f * std::log10 (2.0f * fftData[(size_t) i] / windowSum + 1e-12f));
        float& shown = spectrumDb[(size_t) i];
        const float before = shown;
        // A higher level is taken at once, while a lower one closes 40 % of the gap per tick: from
        // -20 toward -60 the value shows -36, then -45.6.
        shown = level > shown ? level : shown + (level - shown) * spectrumDecay;
        // Moves wholly below -62 dB are not counted, since they cannot change the drawn curve.
        moved = moved || (shown != before && juce::jmax (shown, before) > hiddenBelowDb);
    }

    return moved;
}

float TRGainMaskDisplay::topFrequencyHz() const
{
    // The last copied band centre is the top of the axis; with no bands it is 0 and there is no
    // axis.
    return numBands > 0 ? bandCentresHz[(size_t) numBands - 1] : 0.0f;
}

bool TRGainMaskDisplay::hasFrequencyAxis() const
{
    // At or below the lowest grid frequency the logarithmic axis has no width.
    return topFrequencyHz() > lowestFrequencyHz;
}

float TRGainMaskDisplay::frequencyToX (float hz) const
{
    return frequencyToX (hz, topFrequencyHz(), (float) getWidth());
}

float TRGainMaskDisplay::frequencyToX (float hz, float topHz, float width)
{
    // Written as negated tests so that NaN inputs also give 0.
    if (! (topHz > lowestFrequencyHz) || ! (hz > 0.0f))
        return 0.0f;

    // With topHz 20000 and width 400, 1000 Hz gives log 20 / log 400 = 0.5, so x is 200; anything
    // under 50 Hz clamps to 0.
    const float position = std::log (hz / lowestFrequencyHz) / std::log (topHz / lowestFrequencyHz);
    return width * juce::jlimit (0.0f, 1.0f, position);
}

float TRGainMaskDisplay::spectrumDbToY (float db) const
{
    // The spectrum's own scale, 0 dB at the top and -48 dB at the bottom, separate from the mask
    // scale.
    return (float) getHeight() * juce::jlimit (0.0f, 1.0f, -db / 48.0f);
}

float TRGainMaskDisplay::maskDbToY (float db) const
{
    // +6 dB at the top to -48 dB at the bottom, so 0 dB sits at 6 / 54, one ninth of the height.
    return (float) getHeight() * juce::jlimit (0.0f, 1.0f, (6.0f - db) / 54.0f);
}

void TRGainMaskDisplay::paint (juce::Graphics& g)
{
    const float w = (float) getWidth();
    const float h = (float) getHeight();

    g.fillAll (juce::Colour (TRColours::background));
    g.setFont (juce::Font (11.0f, juce::Font::plain));

    // Grid lines on the mask scale, each with its label in the 12 px just above the line.
    for (const int d : { 0, -12, -24, -36, -48 })
    {
        const int y = (int) maskDbToY ((float) d);
        g.setColour (juce::Colour (d == 0 ? TRColours::outlineGrey : TRColours::darkGrey));
        if (w > 0.0f)
            g.fillRect (juce::Rectangle<float> (0.0f, (float) y, w, 1.0f));
        g.setColour (juce::Colour (TRColours::greyText));
        g.drawText (juce::String (d) + " dB", 4, y - 13, levelLabelRight - 4, 12, juce::Justification::centredLeft, true);
    }

    const float fmax = topFrequencyHz();
    const bool axis = hasFrequencyAxis();

    if (axis)
    {
        // Walks decades from 10 Hz while fmax is above them, with lines at 1 to 9 times each
        // decade between 50 Hz and fmax; with fmax 20000 the last lines are 10k and 20k.
        for (double decade = 10.0; fmax > decade; decade *= 10.0)
        {
            for (int m = 1; m <= 9; ++m)
            {
                const double frequency = m * decade;
                if (frequency < lowestFrequencyHz || frequency > fmax)
                    continue;

                // Only the 1, 2 and 5 lines are bright and labelled: 200, 500, 1k, 2k and so on.
                const bool major = m == 1 || m == 2 || m == 5;
                const int x = (int) frequencyToX ((float) frequency);
                g.setColour (juce::Colour (major ? TRColours::outlineGrey : TRColours::darkGrey));
                if (h > 0.0f)
                    g.fillRect (juce::Rectangle<float> ((float) x, 0.0f, 1.0f, h));

                // The 50 Hz label would run into the bottom level label at the left edge.
                if (major && x + 3 >= levelLabelRight)
                {
                    // From 1 kHz up the label is whole kilohertz with a k, so 20000 shows as 20k.
                    const auto label = frequency >= 1000.0 ? juce::String (juce::roundToInt (frequency / 1000.0)) + "k"
                                                           : juce::String (juce::roundToInt (frequency));
                    g.setColour (juce::Colour (TRColours::greyText));
                    g.drawText (label, x + 3, (int) h - 14, 40, 12, juce::Justification::centredLeft, true);
                }
            }
        }
    }

    // The legend sits at fixed offsets from the right edge, whatever the axis.
    const int right = (int) w;
    g.setColour (juce::Colour (TRColours::greyText));
    g.fillRect (right - 190, 9, 10, 3);
    g.drawText (juce::translate ("input") + " +" + juce::String (3) + "dB/oct", right - 176, 4, 120, 14,
                juce::Justification::centredLeft, true);
    g.setColour (juce::Colour (maskColour));
    g.fillRect (right - 52, 9, 10, 3);
    g.setColour (juce::Colour (TRColours::greyText));
    g.drawText (juce::translate ("mask"), right - 38, 4, 40, 14, juce::Justification::centredLeft, true);

    if (axis)
    {
        const double rate = sampleRate > 0.0 ? sampleRate : fallbackSampleRate;
        juce::Path spectrum;
        int points = 0;
        for (int i = 1; i < numBins; ++i)
        {
            // Bin i lies at i x rate / fftSize. At 48 kHz the bins are 23.4375 Hz apart, so the
            // first drawn is bin 3 at about 70 Hz, because bin 2 is under 50 Hz.
            const float f = (float) (i * rate / fftSize);
            if (f < lowestFrequencyHz)
                continue;
            if (f > fmax)
                break;

            const juce::Point<float> point (frequencyToX (f),
                                            spectrumDbToY (spectrumDb[(size_t) i] + tiltDbPerOctave * std::log2 (f / 1000.0f)));
            if (points++ == 0)
                spectrum.startNewSubPath (point);
            else
                spectrum.lineTo (point);
        }
        // One point makes no line, so the curve is stroked only from two points up.
        if (points >= 2)
        {
            g.setColour (juce::Colour (spectrumColour));
            g.strokePath (spectrum, thinStroke);
        }
    }

    // While bypassed, a notice replaces the mask; the spectrum is still drawn.
    if (bypassed)
    {
        g.setColour (juce::Colour (TRColours::greyText));
        g.drawText (juce::translate ("bypassed"), getLocalBounds(), juce::Justification::centred, true);
    }
    else if (axis)
    {
        juce::Path line, area;
        for (int band = 0; band < numBands; ++band)
        {
            // Linear gain to dB with a floor of 1e-4 (-80 dB), which maskDbToY clamps to the
            // bottom edge anyway.
            const float gainDb = 20.0f * std::log10 (juce::jmax (mask[(size_t) band], 1e-4f));
            const juce::Point<float> point (frequencyToX (bandCentresHz[(size_t) band]), maskDbToY (gainDb));
            if (band == 0)
            {
                line.startNewSubPath (point);
                // The filled area starts on the bottom edge under the first band, follows the mask
                // line and returns to the bottom at fmax, the last band's x.
                area.startNewSubPath (point.x, h);
            }
            else
            {
                line.lineTo (point);
            }
            area.lineTo (point);
        }
        area.lineTo (frequencyToX (fmax), h);
        area.closeSubPath();

        g.setColour (juce::Colour (maskAreaColour));
        g.fillPath (area);
        g.setColour (juce::Colour (maskColour));
        g.strokePath (line, maskStroke);
    }

    g.setColour (juce::Colour (TRColours::outlineGrey));
    // The outline is drawn last so nothing covers it.
    g.drawRect (juce::Rectangle<float> (0.0f, 0.0f, w, h), 1.0f);
}
