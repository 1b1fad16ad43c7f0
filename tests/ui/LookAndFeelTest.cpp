/*
 * Checks TRLookAndFeel, the program's look and feel built on JUCE's LookAndFeel_V4. The tests
 * cover the eleven combo-box and text-editor colours it sets, its tick shape and the fallback when
 * the icon text does not parse, its fixed font heights, where it places a combo box's label, and
 * how closed, focused, disabled and pressed combo boxes are painted. Most tests render components
 * headlessly and read single pixels, with ComboSheet and MenuPicture building the scenes. Every
 * box given this look and feel is set back to nullptr before the look and feel is destroyed. The
 * last test also saves a snapshot image.
 */
#include "TRColours.h"
#include "TRLookAndFeel.h"
#include "UiTestSupport.h"

namespace
{
using LookAndFeel = UiFixture;

TEST_F (LookAndFeel, SetsTheElevenColoursOnTheDarkScheme)
{
    // The two arguments are the combo-box font height and the pop-up menu font height, as
    // FontsKeepTheirConstructedHeightsWhateverTheBoxSize shows.
    TRLookAndFeel lookAndFeel (15.0f, 15.0f);

    // Each entry pairs a colour id with the ARGB value the look and feel must return for it, one
    // entry for each of the eleven colours it sets.
    const std::pair<int, juce::uint32> colours[] = {
        { juce::ComboBox::backgroundColourId, 0xff323336 },
        { juce::ComboBox::outlineColourId, 0xbf646568 },
        { juce::ComboBox::focusedOutlineColourId, 0xfff0daa2 },
        { juce::ComboBox::textColourId, 0xfff8fafb },
        { juce::ComboBox::arrowColourId, 0xffa9aaac },
        { juce::TextEditor::backgroundColourId, 0xff323336 },
        { juce::TextEditor::outlineColourId, 0xff646568 },
        { juce::TextEditor::focusedOutlineColourId, 0xfff0daa2 },
        { juce::TextEditor::textColourId, 0xfff8fafb },
        { juce::TextEditor::highlightColourId, 0xcc0161dc },
        { juce::TextEditor::highlightedTextColourId, 0xfff8fafb },
    };
    // Both sides go through the same hex helper, and the id is streamed in hexadecimal so that a
    // failure names the entry that differs.
    for (const auto& [id, argb] : colours)
        EXPECT_EQ (hex (lookAndFeel.findColour (id)), hex (juce::Colour (argb))) << "colour id 0x" << juce::String::toHexString (id);

    // Everything else is JUCE's dark scheme.
    const juce::LookAndFeel_V4 dark;
    // Two ids outside the table are spot-checked against a plain LookAndFeel_V4, whose default
    // colour scheme is the dark one.
    EXPECT_EQ (lookAndFeel.findColour (juce::PopupMenu::backgroundColourId), dark.findColour (juce::PopupMenu::backgroundColourId));
    EXPECT_EQ (lookAndFeel.findColour (juce::Slider::thumbColourId), dark.findColour (juce::Slider::thumbColourId));
}

TEST_F (LookAndFeel, TickIsTheCheckMarkFittedToTheHeightAndCentredInTwiceTheWidth)
{
    TRLookAndFeel lookAndFeel (15.0f, 15.0f);

    // The heights cover a typical size, a tiny one and a large one. The tolerance scales with the
    // height, so 1 px is held to the same relative accuracy as 24.
    for (const auto height : { 10.0f, 1.0f, 24.0f })
    {
        SCOPED_TRACE (height);
        // The path's bounds must start at y 0, span exactly the height and be centred at x =
        // height, which centres them in a box twice as wide as high. For height 10 that means top
        // 0, height 10, centre x 10 and a width strictly between 10 and 20.
        const auto bounds = lookAndFeel.getTickShape (height).getBounds();
        EXPECT_NEAR (bounds.getY(), 0.0f, 1.0e-3f * height);
        EXPECT_NEAR (bounds.getHeight(), height, 1.0e-3f * height);
        EXPECT_NEAR (bounds.getCentreX(), height, 1.0e-3f * height);
        EXPECT_GT (bounds.getWidth(), height);          // the mark is wider than high
        EXPECT_LT (bounds.getWidth(), 2.0f * height);
    }

    // Not JUCE's own tick.
    juce::LookAndFeel_V4 plain;
    // Comparing the paths' string forms shows that the shape comes from the program's icon and not
    // from the inherited default.
    EXPECT_NE (lookAndFeel.getTickShape (10.0f).toString(), plain.getTickShape (10.0f).toString());
}

TEST_F (LookAndFeel, AnIconThatDoesNotParseFallsBackToJucesTick)
{
    juce::LookAndFeel_V4 plain;
    // The cases are an empty text, plain words, a truncated path and markup with no path. Each
    // must give exactly the base class's tick path, so an icon that fails to parse never leaves an
    // empty or partial shape.
    for (const auto* text : { "", "not an icon", "<svg><path d=", "<html/>" })
    {
        SCOPED_TRACE (text);
        TRLookAndFeel lookAndFeel (15.0f, 15.0f, text);
        EXPECT_EQ (lookAndFeel.getTickShape (10.0f).toString(), plain.getTickShape (10.0f).toString());
    }
}

TEST_F (LookAndFeel, FontsKeepTheirConstructedHeightsWhateverTheBoxSize)
{
    // The two instances get different combo-box and menu heights, so swapped constructor arguments
    // would show up.
    TRLookAndFeel window (15.0f, 15.0f);
    TRLookAndFeel row (10.0f, 11.0f);
    juce::ComboBox box;
    // The box is much taller than either height, so a font derived from the box size would not
    // match.
    box.setBounds (0, 0, 300, 60);

    EXPECT_FLOAT_EQ (window.getComboBoxFont (box).getHeight(), 15.0f);
    EXPECT_FLOAT_EQ (window.getPopupMenuFont().getHeight(), 15.0f);
    EXPECT_FLOAT_EQ (row.getComboBoxFont (box).getHeight(), 10.0f);
    EXPECT_FLOAT_EQ (row.getPopupMenuFont().getHeight(), 11.0f);
    EXPECT_FALSE (row.getComboBoxFont (box).isBold());
}

// Returns the first Label among the combo box's children, or nullptr if it has none. Callers
// assert that it exists before using it.
juce::Label* labelOf (juce::ComboBox& box)
{
    for (auto* child : box.getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
            return label;
    return nullptr;
}

TEST_F (LookAndFeel, ComboBoxTextSitsLeftOfTheArrowAndVanishesInNarrowBoxes)
{
    TRLookAndFeel lookAndFeel (15.0f, 15.0f);
    struct Case { int width, height; juce::Rectangle<int> expected; };
    // The label starts 5 px in, and its width is the box width minus 20, floored at 0. A width of
    // 200 gives 180 and 21 gives 1, while 20 and 8 both give 0 rather than a negative width.
    const Case cases[] = { { 200, 24, { 5, 0, 180, 24 } }, { 21, 18, { 5, 0, 1, 18 } },
                           { 20, 18, { 5, 0, 0, 18 } }, { 8, 18, { 5, 0, 0, 18 } } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.width);
        juce::ComboBox box;
        // The look and feel is set before the bounds, so the resize that follows lays out the
        // label through it.
        box.setLookAndFeel (&lookAndFeel);
        box.setBounds (0, 0, c.width, c.height);
        auto* label = labelOf (box);
        ASSERT_NE (label, nullptr);
        EXPECT_EQ (label->getBounds(), c.expected);
        // The label takes the first constructor argument as its font height, whatever the box
        // height.
        EXPECT_FLOAT_EQ (label->getFont().getHeight(), 15.0f);
        EXPECT_EQ (label->getJustificationType(), juce::Justification (juce::Justification::centredLeft));
        // Reset at the end of each case, so no box still points at the look and feel.
        box.setLookAndFeel (nullptr);
    }
}

TEST_F (LookAndFeel, TextWithNothingChosenIsDrawnAsAChosenItemsText)
{
    TRLookAndFeel lookAndFeel (15.0f, 15.0f);
    for (const bool enabled : { true, false })
    {
        SCOPED_TRACE (enabled ? "enabled" : "disabled");
        // One box shows "Model" as a selected item and the other as its nothing-selected text.
        // Both must render pixel for pixel the same, enabled and disabled alike.
        juce::ComboBox chosen, placeholder;
        chosen.addItem ("Model", 1);
        chosen.setSelectedId (1, juce::dontSendNotification);
        placeholder.setTextWhenNothingSelected ("Model");
        for (auto* box : { &chosen, &placeholder })
        {
            box->setLookAndFeel (&lookAndFeel);
            box->setEnabled (enabled);
            box->setBounds (0, 0, 120, 26);
        }

        const auto expected = render (chosen);
        const auto actual = render (placeholder);
        // Counting every differing pixel, instead of stopping at the first, puts the size of any
        // mismatch in the failure message.
        int differing = 0;
        for (int y = 0; y < expected.getHeight(); ++y)
            for (int x = 0; x < expected.getWidth(); ++x)
                differing += expected.getPixelAt (x, y) != actual.getPixelAt (x, y) ? 1 : 0;
        EXPECT_EQ (differing, 0);

        for (auto* box : { &chosen, &placeholder })
            box->setLookAndFeel (nullptr);
    }
}

/** Combo boxes with the program's look, closed, focused and disabled, on the background. */
struct ComboSheet : HeadlessWindow
{
    // Three boxes get the same two items, the first selected, stacked 36 px apart on a 180 by 118
    // sheet. The middle one is the one the focus tests grab, and the last is disabled.
    ComboSheet()
    {
        for (auto* box : { &closed, &focused, &disabled })
        {
            box->addItemList ({ "Full", "Lite" }, 1);
            box->setSelectedId (1, juce::dontSendNotification);
            box->setLookAndFeel (&lookAndFeel);
            addAndMakeVisible (*box);
        }
        disabled.setEnabled (false);
        focused.setWantsKeyboardFocus (true);
        closed.setBounds (10, 10, 160, 26);
        focused.setBounds (10, 46, 160, 26);
        disabled.setBounds (10, 82, 160, 26);
        setSize (180, 118);
    }

    // This runs before the members are destroyed, so no box still refers to the look and feel
    // while it goes.
    ~ComboSheet() override
    {
        for (auto* box : { &closed, &focused, &disabled })
            box->setLookAndFeel (nullptr);
    }

    // Declared before the boxes, so it is constructed first and destroyed last.
    TRLookAndFeel lookAndFeel { 15.0f, 15.0f };
    juce::ComboBox closed, focused, disabled;
};

TEST_F (LookAndFeel, ComboBoxDrawsItsFieldOutlineAndChevron)
{
    ComboSheet sheet;
    const auto image = render (sheet);
    const auto box = sheet.closed.getBounds();

    // Field, inside the rounded frame and left of the text.
    EXPECT_TRUE (pixelIs (image, box.getX() + 2, box.getCentreY(), 0xff323336, 0));
    // The outline is the grey at 75 % over the half-covered field edge.
    const auto edge = juce::Colour (0xff1c252c).interpolatedWith (juce::Colour (0xff323336), 0.5f)
                                               .interpolatedWith (juce::Colour (0xff646568), 0.75f);
    // The frame's top edge is sampled at the horizontal centre, away from the rounded corners. The
    // expected colour blends the background halfway with the field, then 75 % of the way toward
    // the outline grey.
    EXPECT_TRUE (pixelIs (image, box.getCentreX(), box.getY(), edge.getARGB(), 3));
    // The chevron's apex is near the arrow colour; the field around it is untouched.
    const auto apex = image.getPixelAt (box.getRight() - 9, box.getCentreY() + 1);
    // Nine pixels in from the right and one below centre lands on the chevron's apex. A brightness
    // above 0.45 shows the arrow is drawn there without pinning an exact anti-aliased value.
    EXPECT_GT (apex.getBrightness(), 0.45f) << hex (apex);
    // Five pixels above the apex must still be the bare field colour, so the chevron stays a small
    // mark at mid height.
    EXPECT_TRUE (pixelIs (image, box.getRight() - 9, box.getCentreY() - 5, 0xff323336, 0));

    // While pressed the field is brightened by 0.1.
    juce::Image pressed (juce::Image::ARGB, box.getWidth(), box.getHeight(), true);
    {
        juce::Graphics g (pressed);
        // drawComboBox is called directly with isButtonDown true and zero button bounds, onto a
        // transparent image of the box's size. Pixel (2, mid height) then shows only the pressed
        // field.
        sheet.lookAndFeel.drawComboBox (g, box.getWidth(), box.getHeight(), true, 0, 0, 0, 0, sheet.closed);
    }
    EXPECT_TRUE (pixelIs (pressed, 2, box.getHeight() / 2, 0xff444548, 0));
}

TEST_F (LookAndFeel, AFocusedComboBoxHasAnAccentOutline)
{
    ComboSheet sheet;
    // The sheet is opened before the focus grab, and the assertion confirms that focus really
    // landed before any pixel is judged.
    sheet.open();
    sheet.focused.grabKeyboardFocus();
    ASSERT_TRUE (sheet.focused.hasKeyboardFocus (true));
    const auto image = render (sheet);

    const auto focused = sheet.focused.getBounds();
    const auto closed = sheet.closed.getBounds();
    // The accent must appear on both the top and left edges of the focused box and must not appear
    // even loosely on the closed one. The field inside keeps its normal colour.
    EXPECT_TRUE (pixelIs (image, focused.getCentreX(), focused.getY(), TRColours::accent, 3));
    EXPECT_TRUE (pixelIs (image, focused.getX(), focused.getCentreY(), TRColours::accent, 3));
    EXPECT_FALSE (pixelIs (image, closed.getCentreX(), closed.getY(), TRColours::accent, 40));
    EXPECT_TRUE (pixelIs (image, focused.getX() + 2, focused.getCentreY(), 0xff323336, 0));

    // Focus on a child of the box (its label while editing) counts too.
    sheet.closed.setEditableText (true);
    // With editable text the combo box's label can take focus. hasKeyboardFocus(true) counts
    // children, so the closed box must then draw the accent too.
    auto* label = labelOf (sheet.closed);
    ASSERT_NE (label, nullptr);
    label->grabKeyboardFocus();
    ASSERT_TRUE (sheet.closed.hasKeyboardFocus (true));
    EXPECT_TRUE (pixelIs (render (sheet), closed.getCentreX(), closed.getY(), TRColours::accent, 3));
}

TEST_F (LookAndFeel, DisabledComboBoxFadesOnlyItsChevron)
{
    ComboSheet sheet;
    const auto image = render (sheet);
    const auto on = sheet.closed.getBounds();
    const auto off = sheet.disabled.getBounds();

    EXPECT_TRUE (pixelIs (image, off.getX() + 2, off.getCentreY(), 0xff323336, 0));
    // A disabled box keeps the same field and the same outline as an enabled one.
    EXPECT_EQ (hex (image.getPixelAt (off.getCentreX(), off.getY())), hex (image.getPixelAt (on.getCentreX(), on.getY())));

    // Distance from the field colour at the apex: 35 % of the enabled chevron's.
    const auto field = juce::Colour (0xff323336);
    // lift measures how far the apex's green channel rises above the field's. The disabled to
    // enabled ratio near 0.35 is what drawing the arrow at 35 % opacity over the same field gives.
    const auto lift = [&] (juce::Rectangle<int> box)
    {
        return (float) (image.getPixelAt (box.getRight() - 9, box.getCentreY() + 1).getGreen() - field.getGreen());
    };
    EXPECT_NEAR (lift (off) / lift (on), 0.35f, 0.05f);
}
/** An open pop-up menu as JUCE draws it with the look and feel: its real window needs a display. */
struct MenuPicture : juce::Component
{
    // The width is the widest ideal item width, at least 120 px, plus a 2 px border on each side.
    // The height is one item height per text plus the borders, and the item height kept is the
    // last text's, so all items share it.
    MenuPicture (juce::LookAndFeel& l, juce::StringArray itemTexts, int tickedItem, int highlightedItem)
        : lookAndFeel (l), texts (itemTexts), ticked (tickedItem), highlighted (highlightedItem)
    {
        int width = 0;
        for (const auto& text : texts)
        {
            int w = 0, h = 0;
            lookAndFeel.getIdealPopupMenuItemSize (text, false, -1, w, h);
            width = juce::jmax (width, w);
            itemHeight = h;
        }
        setSize (juce::jmax (width, 120) + 2 * border, texts.size() * itemHeight + 2 * border);
    }

    // Item index lies inside the border, and each item is one item height below the previous one.
    juce::Rectangle<int> getItemArea (int index) const
    {
        return { border, border + index * itemHeight, getWidth() - 2 * border, itemHeight };
    }

    void paint (juce::Graphics& g) override
    {
        // The background is drawn first, then each item through JUCE's drawPopupMenuItem: not a
        // separator, active, highlighted and ticked according to the indices, with no submenu,
        // shortcut, icon or text colour.
        lookAndFeel.drawPopupMenuBackground (g, getWidth(), getHeight());
        for (int i = 0; i < texts.size(); ++i)
            lookAndFeel.drawPopupMenuItem (g, getItemArea (i), false, true, i == highlighted, i == ticked, false,
                                           texts[i], {}, nullptr, nullptr);
    }

    // Held by reference, so the caller's look and feel must outlive the picture.
    juce::LookAndFeel& lookAndFeel;
    juce::StringArray texts;
    int ticked, highlighted, itemHeight = 0;
    static constexpr int border = 2;
};

TEST_F (LookAndFeel, SnapshotOfComboBoxesAndTheirOpenMenu)
{
    ComboSheet sheet;
    sheet.open();
    sheet.focused.grabKeyboardFocus();
    // Item 0, "Full", is ticked and item 1 is highlighted, matching the focused box's selection.
    MenuPicture menu (sheet.lookAndFeel, { "Full", "Lite" }, 0, 1);
    sheet.addAndMakeVisible (menu);
    menu.setTopLeftPosition (180, 36);
    // The menu sits right of the 180 px wide column of boxes, and the sheet grows to fit it with
    // 10 px to spare.
    sheet.setSize (180 + menu.getWidth() + 10, juce::jmax (sheet.getHeight(), menu.getBottom() + 10));
    saveSnapshot (sheet, "combo-box.png");

    // The ticked item carries the check mark left of its text; the other has none.
    const auto image = render (sheet);
    const auto paper = juce::Colour (sheet.lookAndFeel.findColour (juce::PopupMenu::backgroundColourId));
    // tickArea is the square at the left end of an item, as wide as the item is high, in sheet
    // coordinates.
    const auto tickArea = [&] (int item)
    {
        const auto area = menu.getItemArea (item) + menu.getPosition();
        return area.withWidth (area.getHeight());
    };
    int lit = 0;
    for (int y = tickArea (0).getY(); y < tickArea (0).getBottom(); ++y)
        for (int x = tickArea (0).getX(); x < tickArea (0).getRight(); ++x)
            lit += image.getPixelAt (x, y).getBrightness() > paper.getBrightness() + 0.3f ? 1 : 0;
    // More than 8 pixels clearly brighter than the menu background inside the ticked item's square
    // show that a mark was drawn there.
    EXPECT_GT (lit, 8);
}
} // namespace
