/*
 * Paints the engage and bypass switch from its toggle state alone: a track centred in the
 * component, a thumb at one of two fixed positions above a shadow, and the two state words in the
 * room left and right of the track. The word for the current state stands out, "Bypassed" in light
 * text when off and "Engaged" in the accent colour when on, while the other word is grey.
 */
#include "TRToggleButton.h"

#include "TRColours.h"

namespace
{
constexpr float trackWidth = 50.0f;
constexpr float trackHeight = 30.0f;
constexpr float thumbDiameter = 27.0f;
// Thumb centres lie 16.5 from each end of the 50-wide track, so the 27-wide thumb leaves 1.5 above
// and below and 3 at its end.
constexpr float thumbOffCentreX = 16.5f;
constexpr float thumbOnCentreX = 33.5f;
constexpr float textGap = 10.0f;
constexpr float fontHeight = 15.0f;
// Black at a low alpha, drawn one pixel below the thumb as its shadow.
constexpr juce::uint32 shadow = 0x2e000000;
} // namespace

TRToggleButton::TRToggleButton()
    : juce::ToggleButton (TRANS ("Voice isolation")),
      bypassedText (TRANS ("Bypassed")),
      engagedText (TRANS ("Engaged"))
{
}

TRToggleButton::~TRToggleButton() = default;

void TRToggleButton::paintButton (juce::Graphics& g, bool, bool)
{
    // Hover and press change nothing: the picture shows the state alone.
    const auto w = (float) getWidth();
    const auto h = (float) getHeight();
    const auto on = getToggleState();
    // A 200 × 40 component puts the track at (75, 5).
    const auto x0 = (w - trackWidth) / 2.0f;
    const auto y0 = (h - trackHeight) / 2.0f;

    // When off, the track is outline grey at alpha 191 of 255.
    g.setColour (on ? juce::Colour (TRColours::accent) : juce::Colour (TRColours::outlineGrey).withAlpha ((juce::uint8) 191));
    g.fillRoundedRectangle (x0, y0, trackWidth, trackHeight, trackHeight / 2.0f);

    const juce::Point<float> centre (x0 + (on ? thumbOnCentreX : thumbOffCentreX), y0 + trackHeight / 2.0f);
    const auto thumb = juce::Rectangle<float> (thumbDiameter, thumbDiameter).withCentre (centre);
    g.setColour (juce::Colour (shadow));
    g.fillEllipse (thumb.translated (0.0f, 1.0f));
    g.setColour (juce::Colour (TRColours::lightText));
    g.fillEllipse (thumb);

    g.setFont (juce::Font (fontHeight, juce::Font::plain));
    const auto grey = juce::Colour (TRColours::greyText);

    g.setColour (on ? grey : juce::Colour (TRColours::lightText));
    // Each word gets the room beside the track less the gap, clamped at 0, and is cut with an
    // ellipsis when too long; a 200-wide component gives each word 65 pixels.
    g.drawText (bypassedText, juce::Rectangle<float> (0.0f, 0.0f, juce::jmax (0.0f, x0 - textGap), h),
                juce::Justification::centredRight, true);

    const auto rightX = x0 + trackWidth + textGap;
    g.setColour (on ? juce::Colour (TRColours::accent) : grey);
    g.drawText (engagedText, juce::Rectangle<float> (rightX, 0.0f, juce::jmax (0.0f, w - rightX), h),
                juce::Justification::centredLeft, true);
}
