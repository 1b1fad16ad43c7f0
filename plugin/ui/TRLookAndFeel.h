#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The program's look and feel: JUCE's dark scheme with its own combo boxes, fixed combo-box
    and pop-up-menu font heights, and ticks drawn from the embedded check-mark glyph. */
class TRLookAndFeel : public juce::LookAndFeel_V4
{
public:
    TRLookAndFeel (float comboBoxFontHeight, float popupMenuFontHeight);

    /** Takes its tick from the given SVG text instead of the embedded glyph; JUCE's own tick
        is used when that text does not parse. */
    TRLookAndFeel (float comboBoxFontHeight, float popupMenuFontHeight, const juce::String& tickIconSvg);

    ~TRLookAndFeel() override;

    juce::Path getTickShape (float height) override;
    juce::Font getPopupMenuFont() override;
    void drawComboBox (juce::Graphics& g, int width, int height, bool isButtonDown,
                       int buttonX, int buttonY, int buttonW, int buttonH, juce::ComboBox& box) override;
    juce::Font getComboBoxFont (juce::ComboBox& box) override;
    void positionComboBoxText (juce::ComboBox& box, juce::Label& label) override;

    /** Drawn where and as the box's label draws a chosen item's text, not fainter and not at
        the box's left edge as JUCE draws it. */
    void drawComboBoxTextWhenNothingSelected (juce::Graphics& g, juce::ComboBox& box, juce::Label& label) override;

    /** Text in the default sans-serif typeface uses these faces, for every look and feel of the
        program, instead of the platform's: the regular one, the bold one for bold text (the
        regular one made heavier when there is none) and either slanted for italic text, since
        JUCE fakes neither weight nor slant. Nulls go back to the platform's faces. Call it on
        the message thread before the windows are built. */
    static void setTextTypefaces (juce::Typeface::Ptr regular, juce::Typeface::Ptr bold);

    /** The face that a font of the default sans-serif typeface gets when text typefaces are set. */
    static juce::Typeface::Ptr findTextTypeface (const juce::Font& font);

    juce::Typeface::Ptr getTypefaceForFont (const juce::Font& font) override;

protected:
    /** A combo box's text in its label's coordinates, the chosen item's or the one shown with
        nothing chosen, as JUCE's drawLabel draws a label's text. */
    void drawComboBoxLabelText (juce::Graphics& g, juce::Label& label, const juce::String& text);

    /** The most lines that text may take: as many as fit the label's height, as in drawLabel. */
    virtual int getComboBoxTextLines (juce::Label& label, const juce::Font& font);

private:
    juce::Path tickPath;
    float comboBoxFontHeight;
    float popupMenuFontHeight;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TRLookAndFeel)
};
