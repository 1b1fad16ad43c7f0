#include "TRLookAndFeel.h"

#include "TRColours.h"
#include "TRIcons.h"

namespace
{
const juce::Colour textSelectionBlue = juce::Colour (0xff0161dc).withAlpha (0.8f);

constexpr float comboBoxCornerSize = 3.0f;
constexpr int comboBoxTextLeft = 5;
constexpr int comboBoxArrowSpace = 20;
} // namespace

TRLookAndFeel::TRLookAndFeel (float comboBoxHeight, float popupMenuHeight)
    : TRLookAndFeel (comboBoxHeight, popupMenuHeight, TRIcons::getText (TRIcons::checkLg))
{
}

TRLookAndFeel::TRLookAndFeel (float comboBoxHeight, float popupMenuHeight, const juce::String& tickIconSvg)
    : comboBoxFontHeight (comboBoxHeight),
      popupMenuFontHeight (popupMenuHeight)
{
    const auto fieldBackground = juce::Colour (TRColours::darkGrey).darker (0.18f);

    setColour (juce::ComboBox::backgroundColourId, fieldBackground);
    setColour (juce::ComboBox::outlineColourId, juce::Colour (TRColours::outlineGrey).withAlpha (0.75f));
    setColour (juce::ComboBox::focusedOutlineColourId, juce::Colour (TRColours::accent));
    setColour (juce::ComboBox::textColourId, juce::Colour (TRColours::lightText));
    setColour (juce::ComboBox::arrowColourId, juce::Colour (TRColours::greyText));
    setColour (juce::TextEditor::backgroundColourId, fieldBackground);
    setColour (juce::TextEditor::outlineColourId, juce::Colour (TRColours::outlineGrey));
    setColour (juce::TextEditor::focusedOutlineColourId, juce::Colour (TRColours::accent));
    setColour (juce::TextEditor::textColourId, juce::Colour (TRColours::lightText));
    setColour (juce::TextEditor::highlightColourId, textSelectionBlue);
    setColour (juce::TextEditor::highlightedTextColourId, juce::Colour (TRColours::lightText));

    const auto utf8 = tickIconSvg.toUTF8();
    if (auto icon = juce::Drawable::createFromImageData (utf8.getAddress(), utf8.sizeInBytes() - 1))
        tickPath = icon->getOutlineAsPath();
}

TRLookAndFeel::~TRLookAndFeel() = default;

juce::Path TRLookAndFeel::getTickShape (float height)
{
    if (tickPath.isEmpty())
        return juce::LookAndFeel_V4::getTickShape (height);

    // The outline's own bounds are fitted, not the 16-unit view box: the mark fills the height.
    auto tick = tickPath;
    tick.applyTransform (tick.getTransformToScaleToFit (0.0f, 0.0f, 2.0f * height, height, true,
                                                        juce::Justification::centred));
    return tick;
}

juce::Font TRLookAndFeel::getPopupMenuFont()
{
    return juce::Font (popupMenuFontHeight, juce::Font::plain);
}

void TRLookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool isButtonDown,
                                  int, int, int, int, juce::ComboBox& box)
{
    const auto w = (float) width;
    const auto h = (float) height;
    const juce::Rectangle<float> frame (0.5f, 0.5f, w - 1.0f, h - 1.0f);

    auto background = box.findColour (juce::ComboBox::backgroundColourId);
    if (isButtonDown)
        background = background.brighter (0.1f);
    g.setColour (background);
    g.fillRoundedRectangle (frame, comboBoxCornerSize);

    g.setColour (box.findColour (box.hasKeyboardFocus (true) ? juce::ComboBox::focusedOutlineColourId
                                                              : juce::ComboBox::outlineColourId));
    g.drawRoundedRectangle (frame, comboBoxCornerSize, 1.0f);

    juce::Path arrow;
    arrow.startNewSubPath (w - 12.0f, h / 2.0f - 1.5f);
    arrow.lineTo (w - 9.0f, h / 2.0f + 1.5f);
    arrow.lineTo (w - 6.0f, h / 2.0f - 1.5f);
    g.setColour (box.findColour (juce::ComboBox::arrowColourId).withMultipliedAlpha (box.isEnabled() ? 1.0f : 0.35f));
    g.strokePath (arrow, juce::PathStrokeType (1.4f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

juce::Font TRLookAndFeel::getComboBoxFont (juce::ComboBox&)
{
    return juce::Font (comboBoxFontHeight, juce::Font::plain);
}

void TRLookAndFeel::positionComboBoxText (juce::ComboBox& box, juce::Label& label)
{
    label.setBounds (comboBoxTextLeft, 0, juce::jmax (0, box.getWidth() - comboBoxArrowSpace), box.getHeight());
    label.setFont (getComboBoxFont (box));
    label.setJustificationType (juce::Justification::centredLeft);
}
