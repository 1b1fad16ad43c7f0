/*
 * Renders TRButton and TRToggleButton on a background-coloured sheet and checks pixels: plate and
 * outline colours per state, where icons and captions land and how they fade when disabled, and
 * the toggle's track, thumb and side texts. Colours are compared after compositing, so expected
 * values are built by overlaying the translucent state colours on the opaque background, as the
 * over helper does. inkBounds and strongestInk find drawn marks by comparing against a known plain
 * colour, which is why each control sits on an opaque sheet.
 */
#include "TRButton.h"
#include "TRColours.h"
#include "TRIcons.h"
#include "TRToggleButton.h"
#include "UiTestSupport.h"

namespace
{
using Buttons = UiFixture;

const juce::Colour background (TRColours::background);

// Composites above on below and returns the result as ARGB, for comparing with rendered pixels.
juce::uint32 over (juce::Colour below, juce::Colour above) { return below.overlaidWith (above).getARGB(); }

/** The box around every pixel that differs from the colour, in the area. */
juce::Rectangle<int> inkBounds (const juce::Image& image, juce::Rectangle<int> area, juce::Colour paper, int tolerance = 24)
{
    // Starts empty; the first differing pixel sets a 1x1 box and each later one is united in. The
    // difference is the sum of the red, green and blue gaps, alpha ignored: with tolerance 24, a
    // pixel 10 off in each channel (30) counts as ink. An area with no ink gives an empty
    // rectangle.
    juce::Rectangle<int> ink;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto p = image.getPixelAt (x, y);
            if (std::abs (p.getRed() - paper.getRed()) + std::abs (p.getGreen() - paper.getGreen())
                    + std::abs (p.getBlue() - paper.getBlue()) > tolerance)
                ink = ink.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1) : ink.getUnion ({ x, y, 1, 1 });
        }
    return ink;
}

int maxGreen (const juce::Image& image, juce::Rectangle<int> area)
{
    // The highest green value in the area, used to gauge how light the drawn text is.
    int most = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            most = juce::jmax (most, (int) image.getPixelAt (x, y).getGreen());
    return most;
}

/** One button on the background, so every colour can be checked opaque. */
struct ButtonSheet : SnapshotSheet
{
    // The button fills the whole sheet, so sheet and button coordinates are the same.
    ButtonSheet (int w, int h)
    {
        addAndMakeVisible (button);
        button.setBounds (0, 0, w, h);
        setSize (w, h);
    }
    TRButton button { "test" };
};

TEST_F (Buttons, PlateAndOutlineFollowTheState)
{
    const auto plate = juce::Colour (TRColours::darkGrey);
    const auto outline = juce::Colour (TRColours::outlineGrey);
    const auto accent = juce::Colour (TRColours::accent);
    struct Case { const char* name; juce::Button::ButtonState state; bool enabled; juce::Colour plate, outline; };
    // Hover and press tint the plate with the accent at alpha 56 and 140; disabled fades plate and
    // outline to alpha 102.
    const Case cases[] = {
        { "normal", juce::Button::buttonNormal, true, plate, outline },
        { "hover", juce::Button::buttonOver, true, accent.withAlpha ((juce::uint8) 56), outline },
        { "pressed", juce::Button::buttonDown, true, accent.withAlpha ((juce::uint8) 140), outline },
        { "disabled", juce::Button::buttonNormal, false, plate.withAlpha ((juce::uint8) 102), outline.withAlpha ((juce::uint8) 102) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ButtonSheet sheet (40, 30);
        sheet.button.setEnabled (c.enabled);
        sheet.button.setState (c.state);
        const auto image = render (sheet);

        const auto plateOnBackground = background.overlaidWith (c.plate);
        EXPECT_TRUE (pixelIs (image, 3, 15, plateOnBackground.getARGB()));
        EXPECT_TRUE (pixelIs (image, 20, 15, plateOnBackground.getARGB()));
        // The 1-pixel outline straddles y = 1: half over the plate, half over the background.
        EXPECT_TRUE (pixelIs (image, 20, 1, over (plateOnBackground, c.outline.withMultipliedAlpha (0.5f)), 3));
        EXPECT_TRUE (pixelIs (image, 20, 0, over (background, c.outline.withMultipliedAlpha (0.5f)), 3));
    }
}

TEST_F (Buttons, TheDisabledStateWinsOverPressAndHover)
{
    ButtonSheet sheet (40, 30);
    sheet.button.setEnabled (false);
    sheet.button.setState (juce::Button::buttonDown);
    // Disabled and pressed renders the plain disabled plate, not the pressed accent.
    EXPECT_TRUE (pixelIs (render (sheet), 3, 15, over (background, juce::Colour (TRColours::darkGrey).withAlpha ((juce::uint8) 102))));
}

TEST_F (Buttons, IconsAreCentredAndReducedButNeverEnlarged)
{
    {
        SCOPED_TRACE ("16-unit plus in a 23-pixel content area keeps its 12-pixel size");
        ButtonSheet sheet (31, 31);
        sheet.button.setIcon (TRIcons::create (TRIcons::plusLg));
        const auto image = render (sheet);
        // 23 = 31 less 4 on each side, the content area; ink is measured against the plate, not
        // the background.
        const auto ink = inkBounds (image, { 4, 4, 23, 23 }, juce::Colour (TRColours::darkGrey));
        // Centred in the 31-pixel button, the ink runs from 9 to 21.
        EXPECT_EQ (ink, juce::Rectangle<int> (9, 9, 13, 13)) << ink.toString();
        EXPECT_TRUE (pixelIs (image, 15, 12, TRColours::lightText));
    }
    {
        SCOPED_TRACE ("the 24-unit cog is reduced into a 20 x 20 button's 16 x 16 square at inset 2");
        ButtonSheet sheet (20, 20);
        sheet.button.setContentInset (2);
        sheet.button.setIcon (TRIcons::create (TRIcons::settingsCog));
        const auto ink = inkBounds (render (sheet), { 2, 2, 16, 16 }, juce::Colour (TRColours::darkGrey));
        EXPECT_GE (ink.getWidth(), 15);
        // Reduced to fit: at least 15 of the 16 pixels wide, and nothing outside the square.
        EXPECT_TRUE (juce::Rectangle<int> (2, 2, 16, 16).contains (ink)) << ink.toString();
    }
}

TEST_F (Buttons, TheNameIsNoCaption)
{
    TRButton button ("settings");
    EXPECT_EQ (button.getName(), "settings");
    EXPECT_TRUE (button.getButtonText().isEmpty());

    ButtonSheet sheet (80, 26);
    // With tolerance 0 any pixel off the plate colour would count, so no caption is drawn from the
    // name.
    EXPECT_TRUE (inkBounds (render (sheet), { 4, 4, 72, 18 }, juce::Colour (TRColours::darkGrey), 0).isEmpty());
}

TEST_F (Buttons, ANegativeInsetCountsAsZero)
{
    TRButton button ("test");
    button.setContentInset (-3);
    EXPECT_EQ (button.getContentInset(), 0);
    button.setContentInset (6);
    EXPECT_EQ (button.getContentInset(), 6);

    // With no inset the cog fills the whole button.
    ButtonSheet sheet (16, 16);
    sheet.button.setContentInset (-3);
    sheet.button.setIcon (TRIcons::create (TRIcons::settingsCog));
    // A tolerance of 120 counts only strong marks.
    EXPECT_GE (inkBounds (render (sheet), { 0, 0, 16, 16 }, juce::Colour (TRColours::darkGrey), 120).getWidth(), 15);
}

TEST_F (Buttons, IconAndCaptionShareTheButtonAndDisabledOnesFade)
{
    ButtonSheet sheet (120, 31);
    sheet.button.setIcon (TRIcons::create (TRIcons::plusLg));
    sheet.button.setButtonText ("Add");
    const auto enabled = render (sheet);
    const auto plate = juce::Colour (TRColours::darkGrey);

    // Icon box 20 wide at x 4; the caption is centred in what is left after a 4-pixel gap.
    const auto icon = inkBounds (enabled, { 4, 4, 20, 23 }, plate);
    EXPECT_EQ (icon.getCentreX(), 14);
    EXPECT_TRUE (pixelIs (enabled, 10, 15, TRColours::lightText));
    // The caption area is 120 - 4 - 20 - 4 - 4 = 88 wide from x 28, so its centre is 28 + 44 = 72;
    // the icon box's centre is 4 + 20 / 2 = 14.
    const auto caption = inkBounds (enabled, { 24, 4, 92, 23 }, plate);
    EXPECT_GE (caption.getX(), 28);
    EXPECT_NEAR (caption.getCentreX(), 28 + 88 / 2, 2);
    EXPECT_NEAR (caption.getCentreY(), 15, 2);
    // A green of at least 0xe8 means the caption is drawn in a light colour.
    EXPECT_GE (maxGreen (enabled, caption), 0xe8);

    sheet.button.setEnabled (false);
    const auto disabled = render (sheet);
    const auto fadedPlate = background.overlaidWith (plate.withAlpha ((juce::uint8) 102));
    // The disabled icon is light text at 40% over the faded plate.
    EXPECT_TRUE (pixelIs (disabled, 10, 15, over (fadedPlate, juce::Colour (TRColours::lightText).withAlpha (0.4f)), 3));
    // The caption's brightest green may not exceed grey text at alpha 102 over the faded plate,
    // plus 2 for rounding.
    EXPECT_LE (maxGreen (disabled, caption), fadedPlate.overlaidWith (juce::Colour (TRColours::greyText).withAlpha ((juce::uint8) 102)).getGreen() + 2);
}

TEST_F (Buttons, ACaptionAloneIsCentred)
{
    ButtonSheet sheet (80, 26);
    sheet.button.setButtonText ("Close");
    const auto caption = inkBounds (render (sheet), { 4, 4, 72, 18 }, juce::Colour (TRColours::darkGrey));
    // The centre of an 80 by 26 button is (40, 13).
    EXPECT_NEAR (caption.getCentreX(), 40, 2);
    EXPECT_NEAR (caption.getCentreY(), 13, 2);
}

TEST_F (Buttons, SnapshotOfEveryIconAndACaptionedButton)
{
    struct Sheet : SnapshotSheet
    {
        Sheet()
        {
            const char* icons[] = { TRIcons::checkLg, TRIcons::plusLg, TRIcons::dashLg, TRIcons::infoLg, TRIcons::settingsCog };
            for (int row = 0; row < 2; ++row)
                for (int column = 0; column < 5; ++column)
                {
                    auto* b = buttons.add (new TRButton ("icon"));
                    b->setIcon (TRIcons::create (icons[column]));
                    b->setEnabled (row == 0);
                    // Five icons a row, 28 pixels square at a 38-pixel pitch; the top row is
                    // enabled and the bottom one disabled.
                    b->setBounds (10 + column * 38, 10 + row * 38, 28, 28);
                    addAndMakeVisible (b);
                }
            const juce::Button::ButtonState states[] = { juce::Button::buttonNormal, juce::Button::buttonOver,
                                                         juce::Button::buttonDown, juce::Button::buttonNormal };
            for (int column = 0; column < 4; ++column)
            {
                auto* b = buttons.add (new TRButton ("close"));
                b->setButtonText ("Close");
                b->setEnabled (column < 3);
                b->setBounds (10 + column * 90, 86, 80, 26);
                addAndMakeVisible (b);
                // Normal, hover, pressed, then a disabled button in its normal state.
                b->setState (states[column]);
            }
            // The small sizes the windows use: glyphs in 16-pixel squares.
            const char* smallIcons[] = { TRIcons::infoLg, TRIcons::settingsCog, TRIcons::plusLg, TRIcons::dashLg };
            for (int column = 0; column < 4; ++column)
            {
                auto* small = buttons.add (new TRButton ("small"));
                small->setIcon (TRIcons::create (smallIcons[column]));
                small->setContentInset (2);
                small->setBounds (10 + column * 26, 122, 20, 20);
                addAndMakeVisible (small);
            }
            auto* add = buttons.add (new TRButton ("add"));
            add->setIcon (TRIcons::create (TRIcons::plusLg));
            add->setButtonText ("Add Instance");
            add->setBounds (120, 118, 130, 28);
            addAndMakeVisible (add);
            setSize (380, 156);
        }
        juce::OwnedArray<TRButton> buttons;
    } sheet;

    saveSnapshot (sheet, "buttons.png");
    const auto image = render (sheet);
    for (int column = 0; column < 5; ++column)
    {
        SCOPED_TRACE (column);
        // Each top-row button's box inset by 4: x = 10 + 4 + column * 38, 20 pixels square.
        const auto enabledInk = inkBounds (image, { 14 + column * 38, 14, 20, 20 }, juce::Colour (TRColours::darkGrey));
        EXPECT_FALSE (enabledInk.isEmpty());
    }
}

TEST_F (Buttons, ToggleTextsAreTheTranslatedStateNames)
{
    TRToggleButton toggle;
    EXPECT_EQ (toggle.getButtonText(), "Voice isolation");
    EXPECT_EQ (toggle.getBypassedText(), "Bypassed");
    EXPECT_EQ (toggle.getEngagedText(), "Engaged");
    // Clicking flips the state, and a new toggle starts off.
    EXPECT_TRUE (toggle.getClickingTogglesState());
    EXPECT_FALSE (toggle.getToggleState());
}

struct ToggleSheet : SnapshotSheet
{
    explicit ToggleSheet (int w = 230)
    {
        addAndMakeVisible (toggle);
        // The default width of 230 leaves 0 to 80 and 150 to 230 for the side texts; the toggle
        // tests' positions assume it.
        toggle.setBounds (0, 0, w, 30);
        setSize (w, 30);
    }
    TRToggleButton toggle;
};

// Red and blue within 12 of each other counts as grey; the lit Engaged text must instead have red
// over blue by more than 40.
bool isGrey (juce::Colour c) { return std::abs (c.getRed() - c.getBlue()) < 12; }

/** The most saturated and the brightest pixel of the area tell the text colour apart. */
juce::Colour strongestInk (const juce::Image& image, juce::Rectangle<int> area)
{
    // Keeps the pixel with the largest red plus green sum, starting from the background, so an
    // area with nothing brighter returns it.
    juce::Colour best = background;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto p = image.getPixelAt (x, y);
            if (p.getRed() + p.getGreen() > best.getRed() + best.getGreen())
                best = p;
        }
    return best;
}

TEST_F (Buttons, ToggleOnIsAnAccentTrackWithTheThumbRightAndEngagedLit)
{
    ToggleSheet sheet;
    sheet.toggle.setToggleState (true, juce::dontSendNotification);
    saveSnapshot (sheet, "toggle-on.png");
    const auto image = render (sheet);

    EXPECT_TRUE (pixelIs (image, 96, 15, TRColours::accent));           // track left of the thumb
    EXPECT_TRUE (pixelIs (image, 123, 15, TRColours::lightText));       // thumb centred at x0 + 33.5
    EXPECT_TRUE (pixelIs (image, 100, 2, TRColours::accent, 4));
    EXPECT_LT (image.getPixelAt (123, 29).getBrightness(), juce::Colour (TRColours::accent).getBrightness()); // shadow below

    // Left of x 80 is the Bypassed text and right of x 150 the Engaged text; when on, only the
    // right one has colour.
    const auto left = strongestInk (image, { 0, 0, 80, 30 });
    const auto right = strongestInk (image, { 150, 0, 80, 30 });
    EXPECT_TRUE (isGrey (left)) << hex (left);
    EXPECT_LE (left.getGreen(), juce::Colour (TRColours::greyText).getGreen() + 2);
    // Tolerance 0 at x 0: nothing is drawn at the very left edge.
    EXPECT_TRUE (pixelIs (image, 0, 15, TRColours::background, 0));
    EXPECT_FALSE (isGrey (right)) << hex (right);
    EXPECT_GT (right.getRed(), right.getBlue() + 40);
    EXPECT_TRUE (inkBounds (image, { 80, 0, 10, 30 }, background).isEmpty());   // right-aligned text stops at 80
    EXPECT_LT (inkBounds (image, { 150, 0, 80, 30 }, background).getX(), 156);  // left-aligned text starts at 150
}

TEST_F (Buttons, ToggleOffIsAGreyTrackWithTheThumbLeftAndBypassedLit)
{
    ToggleSheet sheet;
    saveSnapshot (sheet, "toggle-off.png");
    const auto image = render (sheet);

    // When off, the track at x 134 is outline grey at alpha 191 over the background, and the thumb
    // sits further left, at x 106.
    EXPECT_TRUE (pixelIs (image, 134, 15, over (background, juce::Colour (TRColours::outlineGrey).withAlpha ((juce::uint8) 191))));
    EXPECT_TRUE (pixelIs (image, 106, 15, TRColours::lightText));

    const auto left = strongestInk (image, { 0, 0, 80, 30 });
    const auto right = strongestInk (image, { 150, 0, 80, 30 });
    // Off lights the left text instead: its green reaches 0xe8 while the right stays grey.
    EXPECT_GE (left.getGreen(), 0xe8) << hex (left);
    EXPECT_TRUE (isGrey (right)) << hex (right);
    EXPECT_LE (right.getGreen(), juce::Colour (TRColours::greyText).getGreen() + 2);
}

TEST_F (Buttons, ToggleIgnoresHoverAndPress)
{
    for (const auto on : { false, true })
    {
        ToggleSheet sheet;
        sheet.toggle.setToggleState (on, juce::dontSendNotification);
        const auto normal = render (sheet);
        for (const auto state : { juce::Button::buttonOver, juce::Button::buttonDown })
        {
            sheet.toggle.setState (state);
            const auto other = render (sheet);
            // Every pixel must match the normal render; ASSERT stops at the first difference and
            // names it.
            for (int y = 0; y < 30; ++y)
                for (int x = 0; x < 230; ++x)
                    ASSERT_EQ (other.getPixelAt (x, y), normal.getPixelAt (x, y)) << x << ", " << y;
        }
    }
}

TEST_F (Buttons, ANarrowToggleDrawsNoLeftText)
{
    ToggleSheet sheet (60);
    const auto image = render (sheet);
    // At 60 wide no text is drawn at the left, yet the control still draws between x 5 and 55.
    EXPECT_TRUE (inkBounds (image, { 0, 0, 5, 30 }, background, 0).isEmpty());
    EXPECT_FALSE (inkBounds (image, { 5, 0, 50, 30 }, background).isEmpty());
}
} // namespace
