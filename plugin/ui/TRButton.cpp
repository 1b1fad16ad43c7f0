/*
 * Draws a rounded plate whose colour follows the enabled, pressed and hover states, with an
 * optional icon and caption inside an inset content area. When both are present, the icon takes a
 * square at the left and the caption takes what is left.
 */
#include "TRButton.h"

#include "TRColours.h"

namespace
{
constexpr float cornerSize = 4.0f;
constexpr int maxIconSize = 20;
constexpr int iconCaptionGap = 4;
constexpr float captionFontHeight = 13.0f;
constexpr juce::uint8 disabledAlpha = 102;
constexpr juce::uint8 pressedPlateAlpha = 140;
constexpr juce::uint8 hoverPlateAlpha = 56;
} // namespace

TRButton::TRButton (const juce::String& name)
    : juce::Button (name)
{
    // juce::Button takes its name as its text too; here the name only names the component,
    // or every icon button would carry its name as a caption.
    setButtonText ({});
}

TRButton::~TRButton() = default;

void TRButton::setIcon (std::unique_ptr<juce::Drawable> newIcon)
{
    icon = std::move (newIcon);
    repaint();
}

void TRButton::setContentInset (int newInset)
{
    // A negative inset counts as 0. Each setter repaints, so changes show at once.
    contentInset = juce::jmax (0, newInset);
    repaint();
}

void TRButton::paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    const auto w = getWidth();
    const auto h = getHeight();
    const auto enabled = isEnabled();
    // The plate is inset by 1 pixel so the 1-pixel outline stays inside the bounds. A disabled
    // state wins over pressed and hover.
    const juce::Rectangle<float> plateArea (1.0f, 1.0f, (float) juce::jmax (0, w - 2), (float) juce::jmax (0, h - 2));

    auto plate = juce::Colour (TRColours::darkGrey);
    auto outline = juce::Colour (TRColours::outlineGrey);
    if (! enabled)
    {
        plate = plate.withAlpha (disabledAlpha);
        outline = outline.withAlpha (disabledAlpha);
    }
    else if (shouldDrawButtonAsDown)
    {
        plate = juce::Colour (TRColours::accent).withAlpha (pressedPlateAlpha);
    }
    else if (shouldDrawButtonAsHighlighted)
    {
        plate = juce::Colour (TRColours::accent).withAlpha (hoverPlateAlpha);
    }

    g.setColour (plate);
    g.fillRoundedRectangle (plateArea, cornerSize);
    g.setColour (outline);
    g.drawRoundedRectangle (plateArea, cornerSize, 1.0f);

    const auto i = contentInset;
    const juce::Rectangle<int> content (i, i, juce::jmax (0, w - 2 * i), juce::jmax (0, h - 2 * i));
    const auto caption = getButtonText();
    auto iconBox = content;
    auto captionBox = content;

    if (icon != nullptr && caption.isNotEmpty())
    {
        // With content 60 by 20, the icon gets 20, the gap 4 and the caption the right-hand 36. At
        // 10 wide, the icon takes all 10 and the gap becomes 0.
        const auto s = juce::jmin (maxIconSize, content.getHeight(), content.getWidth());
        const auto gap = juce::jmin (iconCaptionGap, content.getWidth() - s);
        iconBox = content.withWidth (s);
        captionBox = content.withTrimmedLeft (s + gap);
    }

    // onlyReduceInSize never enlarges the icon. A disabled button draws it at 0.4 opacity.
    if (icon != nullptr)
        icon->drawWithin (g, iconBox.toFloat(), juce::RectanglePlacement::centred | juce::RectanglePlacement::onlyReduceInSize,
                          enabled ? 1.0f : 0.4f);

    if (caption.isNotEmpty())
    {
        g.setColour (enabled ? juce::Colour (TRColours::lightText) : juce::Colour (TRColours::greyText).withAlpha (disabledAlpha));
        g.setFont (juce::Font (captionFontHeight, juce::Font::plain));
        // The caption is fitted to a single line in the caption box.
        g.drawFittedText (caption, captionBox, juce::Justification::centred, 1);
    }
}
