/*
 * Supplies the program's look and feel and a process-wide set of text faces that every instance
 * reads. setTextTypefaces fills a static set of four faces, each either the given face or a
 * DerivedTypeface that scales, thickens or slants it, then clears JUCE's typeface cache;
 * getTypefaceForFont hands those faces to default sans-serif fonts and leaves all others to
 * LookAndFeel_V4. The constructors colour combo boxes and text editors and parse an SVG into the
 * tick path, and the combo-box methods share one frame, one label position and one way of drawing
 * label text.
 */
#include "TRLookAndFeel.h"

#include "TRColours.h"
#include "TRIcons.h"

namespace
{
// Selection highlight of text editors; withAlpha replaces the literal's opaque alpha with 0.8.
const juce::Colour textSelectionBlue = juce::Colour (0xff0161dc).withAlpha (0.8f);

// Corner radius of both the combo box's fill and its outline.
constexpr float comboBoxCornerSize = 3.0f;
// The label starts this far in and ends comboBoxArrowSpace before the right edge, clear of the
// arrow that drawComboBox puts between 12 and 6 pixels from that edge.
constexpr int comboBoxTextLeft = 5;
constexpr int comboBoxArrowSpace = 20;

// In units of the font height: the horizontal slant of an upright face made italic (about
// 11 degrees), and how far a regular face is doubled to the right to make it bold.
constexpr float syntheticSlant = 0.2f;
// At a 15-pixel font height the bold copy sits 0.035 × 15 = 0.525 pixels to the right of the
// first.
constexpr float syntheticBoldOffset = 0.035f;

// The width of an ideograph, one em, in units of the font height, in the faces the windows were
// laid out with (DejaVu Sans, WenQuanYi Micro Hei). A face with taller line metrics (Noto Sans
// CJK: 0.69) draws every text that much smaller at the same height, and is scaled up to it.
constexpr float layoutEmPerHeight = 0.85f;
// Measured by setTextTypefaces to get a face's em width per unit of height.
const juce::String ideograph = juce::String::charToString ((juce::juce_wchar) 0x4e00);

/** A face scaled, drawn heavier and/or slanted from another one, with the same line metrics. */
class DerivedTypeface : public juce::Typeface
{
public:
    // Named as the base face with the given style. A zero bold offset or slant turns that step off
    // in getOutlineForGlyph.
    DerivedTypeface (juce::Typeface::Ptr baseFace, float glyphScale, bool heavier, bool slanted, const juce::String& style)
        : juce::Typeface (baseFace->getName(), style),
          base (std::move (baseFace)),
          scale (glyphScale),
          boldOffset (heavier ? syntheticBoldOffset : 0.0f),
          slant (slanted ? syntheticSlant : 0.0f)
    {
    }

    // Line metrics pass through unscaled, so a scaled face keeps the base face's line height while
    // its glyphs grow.
    float getAscent() const override                { return base->getAscent(); }
    float getDescent() const override               { return base->getDescent(); }
    float getHeightToPointsFactor() const override  { return base->getHeightToPointsFactor(); }

    // The last offset getGlyphPositions gives, so the width includes the scale and the bold
    // offsets; empty text gives 0.
    float getStringWidth (const juce::String& text) override
    {
        juce::Array<int> glyphs;
        juce::Array<float> offsets;
        getGlyphPositions (text, glyphs, offsets);
        return offsets.isEmpty() ? 0.0f : offsets.getLast();
    }

    // Each offset is scaled, then moved right by boldOffset once for every glyph before it, so
    // each thickened glyph keeps its extra width: scale 1.2 with bold turns base offsets 0, 0.5,
    // 1.0 into 0, 0.635, 1.27.
    void getGlyphPositions (const juce::String& text, juce::Array<int>& glyphs, juce::Array<float>& offsets) override
    {
        base->getGlyphPositions (text, glyphs, offsets);
        for (int i = 0; i < offsets.size(); ++i)
            offsets.getReference (i) = offsets[i] * scale + boldOffset * (float) i;
    }

    // Builds on the base outline in a fixed order: scale, then the shifted copy for bold, then the
    // shear, so the slant leans the thickened shape as one.
    bool getOutlineForGlyph (int glyph, juce::Path& path) override
    {
        if (! base->getOutlineForGlyph (glyph, path))
            return false;

        path.applyTransform (juce::AffineTransform::scale (scale));

        if (boldOffset > 0.0f)
        {
            // Under the non-zero rule the two copies fill their union.
            auto shifted = path;
            shifted.applyTransform (juce::AffineTransform::translation (boldOffset, 0.0f));
            path.addPath (shifted);
            path.setUsingNonZeroWinding (true);
        }

        // Glyphs stand on y = 0 with y growing downwards: lean the tops to the right.
        if (slant > 0.0f)
            path.applyTransform (juce::AffineTransform::shear (-slant, 0.0f));
        return true;
    }

private:
    // Held by reference count, so the base face lives as long as any face derived from it.
    juce::Typeface::Ptr base;
    float scale, boldOffset, slant;
};

// The faces that findTextTypeface hands out; all null until setTextTypefaces is given a regular
// face.
struct TextTypefaces
{
    juce::Typeface::Ptr regular, bold, italic, boldItalic;
};

// One instance per process, made on first use; in this file only setTextTypefaces writes it.
TextTypefaces& getTextTypefaces()
{
    static TextTypefaces faces;
    return faces;
}

// Case-blind, so a style such as "Bold Oblique" or "italic" counts as slanted.
bool isSlanted (const juce::String& style)
{
    return style.containsIgnoreCase ("Italic") || style.containsIgnoreCase ("Oblique");
}
} // namespace

// Resetting all four first means a null regular face leaves every one null, and findTextTypeface
// then returns null for every font.
void TRLookAndFeel::setTextTypefaces (juce::Typeface::Ptr regular, juce::Typeface::Ptr bold)
{
    auto& faces = getTextTypefaces();
    faces = {};

    if (regular != nullptr)
    {
        const auto em = regular->getStringWidth (ideograph);
        // The ideograph's width is the face's em per unit of height; the scale brings it up to
        // 0.85, kept between 1 and 1.5, so a face is never shrunk. A face measuring 0.69 is drawn
        // 0.85 / 0.69 ≈ 1.23 times as large, one measuring 0.9 stays at 1, and a width of 0 leaves
        // the scale at 1.
        const auto scale = em > 0.0f ? juce::jlimit (1.0f, 1.5f, layoutEmPerHeight / em) : 1.0f;
        // Returns the face itself when nothing would change, else wraps it.
        const auto derive = [scale] (juce::Typeface::Ptr face, bool heavier, bool slanted, const char* style) -> juce::Typeface::Ptr
        {
            if (scale == 1.0f && ! heavier && ! slanted)
                return face;
            return new DerivedTypeface (face, scale, heavier, slanted, style);
        };

        faces.regular = derive (regular, false, false, "Regular");
        // A given bold face is only scaled; without one the regular face is doubled to look bold.
        faces.bold = bold != nullptr ? derive (bold, false, false, "Bold") : derive (regular, true, false, "Bold");
        faces.italic = derive (regular, false, true, "Italic");
        faces.boldItalic = bold != nullptr ? derive (bold, false, true, "Bold Italic") : derive (regular, true, true, "Bold Italic");
    }

    // Fonts made before keep the faces they found; the cache would hand the old ones out again.
    juce::Typeface::clearTypefaceCache();
}

// Only fonts of the default sans-serif typeface are served, and only once a regular face is set;
// null sends the caller on to the platform's face. Bold comes from the font's flag or a style
// naming Bold and slant from the style, so "Bold Italic" gives boldItalic.
juce::Typeface::Ptr TRLookAndFeel::findTextTypeface (const juce::Font& font)
{
    const auto& faces = getTextTypefaces();
    if (faces.regular == nullptr || font.getTypefaceName() != juce::Font::getDefaultSansSerifFontName())
        return nullptr;

    const bool bold = font.isBold() || font.getTypefaceStyle().containsIgnoreCase ("Bold");
    if (isSlanted (font.getTypefaceStyle()))
        return bold ? faces.boldItalic : faces.italic;
    return bold ? faces.bold : faces.regular;
}

// A non-null face from findTextTypeface wins; every other font goes through LookAndFeel_V4.
juce::Typeface::Ptr TRLookAndFeel::getTypefaceForFont (const juce::Font& font)
{
    if (auto face = findTextTypeface (font))
        return face;
    return juce::LookAndFeel_V4::getTypefaceForFont (font);
}

// Delegates with the embedded check-mark SVG text.
TRLookAndFeel::TRLookAndFeel (float comboBoxHeight, float popupMenuHeight)
    : TRLookAndFeel (comboBoxHeight, popupMenuHeight, TRIcons::getText (TRIcons::checkLg))
{
}

TRLookAndFeel::TRLookAndFeel (float comboBoxHeight, float popupMenuHeight, const juce::String& tickIconSvg)
    : comboBoxFontHeight (comboBoxHeight),
      popupMenuFontHeight (popupMenuHeight)
{
    // Combo boxes and text editors share one field colour, a darkened grey.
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
    // The byte count leaves out the UTF-8 terminator. When the text does not parse, tickPath stays
    // empty and getTickShape falls back to JUCE's tick.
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
    // Fitted into a box twice as wide as it is high with proportions kept and centred, so for
    // height 10 the mark fills a 20 × 10 box as far as its shape allows.
    tick.applyTransform (tick.getTransformToScaleToFit (0.0f, 0.0f, 2.0f * height, height, true,
                                                        juce::Justification::centred));
    return tick;
}

// The height is fixed at construction, whatever the menu.
juce::Font TRLookAndFeel::getPopupMenuFont()
{
    return juce::Font (popupMenuFontHeight, juce::Font::plain);
}

// The button-area arguments are ignored: the arrow always sits at the right edge. The frame is
// inset half a pixel so the 1-pixel outline lands on whole pixels.
void TRLookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool isButtonDown,
                                  int, int, int, int, juce::ComboBox& box)
{
    const auto w = (float) width;
    const auto h = (float) height;
    const juce::Rectangle<float> frame (0.5f, 0.5f, w - 1.0f, h - 1.0f);

    auto background = box.findColour (juce::ComboBox::backgroundColourId);
    // A pressed box is drawn a little brighter.
    if (isButtonDown)
        background = background.brighter (0.1f);
    g.setColour (background);
    g.fillRoundedRectangle (frame, comboBoxCornerSize);

    // The focus colour shows when the box or any child of it, such as its label, has keyboard
    // focus.
    g.setColour (box.findColour (box.hasKeyboardFocus (true) ? juce::ComboBox::focusedOutlineColourId
                                                              : juce::ComboBox::outlineColourId));
    g.drawRoundedRectangle (frame, comboBoxCornerSize, 1.0f);

    juce::Path arrow;
    // A chevron 6 wide and 3 high, 12 to 6 pixels in from the right: at h = 24 it runs (w-12,
    // 10.5) to (w-9, 13.5) to (w-6, 10.5).
    arrow.startNewSubPath (w - 12.0f, h / 2.0f - 1.5f);
    arrow.lineTo (w - 9.0f, h / 2.0f + 1.5f);
    arrow.lineTo (w - 6.0f, h / 2.0f - 1.5f);
    // A disabled box draws its arrow at 35% of the colour's alpha.
    g.setColour (box.findColour (juce::ComboBox::arrowColourId).withMultipliedAlpha (box.isEnabled() ? 1.0f : 0.35f));
    g.strokePath (arrow, juce::PathStrokeType (1.4f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

juce::Font TRLookAndFeel::getComboBoxFont (juce::ComboBox&)
{
    return juce::Font (comboBoxFontHeight, juce::Font::plain);
}

void TRLookAndFeel::positionComboBoxText (juce::ComboBox& box, juce::Label& label)
{
    // Clamped at zero width: a 100-pixel box gives a label at x 5 that is 80 wide, ending at 85,
    // before the arrow starts at 88.
    label.setBounds (comboBoxTextLeft, 0, juce::jmax (0, box.getWidth() - comboBoxArrowSpace), box.getHeight());
    label.setFont (getComboBoxFont (box));
    label.setJustificationType (juce::Justification::centredLeft);
}

void TRLookAndFeel::drawComboBoxTextWhenNothingSelected (juce::Graphics& g, juce::ComboBox& box, juce::Label& label)
{
    // The box paints under its label, whose text is empty: the label's place is borrowed.
    const juce::Graphics::ScopedSaveState state (g);
    // Moves the origin to the label so drawComboBoxLabelText works in label coordinates; the saved
    // state undoes it on return.
    g.setOrigin (label.getPosition());
    drawComboBoxLabelText (g, label, box.getTextWhenNothingSelected());
}

// Uses the label's font, border, justification and minimum horizontal scale; a disabled label's
// text is drawn at half alpha.
void TRLookAndFeel::drawComboBoxLabelText (juce::Graphics& g, juce::Label& label, const juce::String& text)
{
    const auto font = getLabelFont (label);
    const auto area = getLabelBorderSize (label).subtractedFrom (label.getLocalBounds());
    g.setColour (label.findColour (juce::Label::textColourId).withMultipliedAlpha (label.isEnabled() ? 1.0f : 0.5f));
    g.setFont (font);
    g.drawFittedText (text, area, label.getJustificationType(), getComboBoxTextLines (label, font),
                      label.getMinimumHorizontalScale());
}

// At least one line even when the area is shorter than the font: a 40-pixel area with a 15-pixel
// font gives 2 lines, a 10-pixel area gives 1.
int TRLookAndFeel::getComboBoxTextLines (juce::Label& label, const juce::Font& font)
{
    const auto area = getLabelBorderSize (label).subtractedFrom (label.getLocalBounds());
    return juce::jmax (1, (int) ((float) area.getHeight() / font.getHeight()));
}
