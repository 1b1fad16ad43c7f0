/*
 * Exercises TRInstanceRow, the row that shows one processor instance with its input and output
 * boxes, an info line, two level meters and a numbered label. The InstanceRow fixture starts a
 * host on a fake device and builds a CountedRow sized 120 by 100 and bound to instance 0. Most
 * tests drive the row's timer directly through tick() and read back levels, colours, menu entries
 * or rendered pixels. CountedRow replaces the engine statistics with fields the tests set, so
 * overload and lag can be produced on demand. TearDown destroys the row before the host it was
 * built from.
 */
#include "PortNamedHost.h"
#include "RepaintCounting.h"
#include "TRColours.h"
#include "TRInstanceRow.h"
#include "TRLookAndFeel.h"
#include "UiTestSupport.h"

#include <cmath>
#include <limits>

using namespace tavrisen::test;

namespace
{
    /** A row whose engine statistics the test sets. */
    class CountedRow : public TRInstanceRow
    {
    public:
        using TRInstanceRow::TRInstanceRow;

        // Returned as the engine's overrun count; the row reacts when this grows between ticks.
        uint64_t overruns = 0;
        bool lagging = false;
        // Counts calls to readLagging, so a test can show that a bypassed engine is not asked.
        int lagQueries = 0;

    protected:
        uint64_t readOverrunCount (TRAudioProcessor&) const override  { return overruns; }
        bool readLagging (TRAudioProcessor&) const override
        {
            // The override is const, yet each call must still be counted.
            ++const_cast<CountedRow*> (this)->lagQueries;
            return lagging;
        }
    };

class InstanceRow : public PortNamedHostTest
{
protected:
    // The host must be running first, because makeRow fills the row's boxes from the device the
    // host has open.
    void SetUp() override
    {
        startHostOn ("Fake 2x4 A-D");
        makeRow();
    }

    void TearDown() override
    {
        // The row was built from *host, so it is destroyed before the host is torn down.
        row.reset();
        HostTest::TearDown();
    }

    // Calls timerCallback directly, so each call is exactly one tick, whatever the message loop's
    // timing.
    void tick (int count = 1)
    {
        for (int i = 0; i < count; ++i)
            row->timerCallback();
    }

    // Binds to instance 0 at the 120 by 100 size that the layout, meter areas and pixel checks
    // below assume.
    void makeRow()
    {
        row = std::make_unique<CountedRow> (*host);
        row->setSize (120, 100);
        row->update (0);
    }

    DialogCapture dialogs;
    std::unique_ptr<CountedRow> row;
};

    // Each meter is a 2 px strip, 94 px wide, under its box; the width matches the boxes' width at
    // the default size.
    const juce::Rectangle<int> inputMeterArea (22, 54, 94, 2);
    const juce::Rectangle<int> outputMeterArea (22, 89, 94, 2);

    /** The rows of an area in which there are glyphs of light text. */
    juce::Range<int> findLightTextRows (const juce::Image& image, juce::Rectangle<int> area)
    {
        // top keeps the first row holding a bright pixel and bottom ends one past the last such
        // row; the break moves on to the next row after the first hit. With no hit the result is
        // the empty range {0, 0}.
        int top = -1, bottom = -1;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                if (image.getPixelAt (x, y).getBrightness() > 0.6f)
                {
                    top = top < 0 ? y : top;
                    bottom = y + 1;
                    break;
                }
        return { std::max (top, 0), std::max (bottom, 0) };
    }

// Each case lists every channel that has a name, then a separator and the adjacent pairs, whose
// ids continue after the channel count. Four channels give ids 1 to 4, then pairs 5 and 6. Five
// channels still give two pairs, since E has no partner. A nameless channel is left out of the
// list, but C keeps id 3 and the pair starts at id 4.
TEST_F (InstanceRow, OffersTheDeviceOutputsThenItsStereoPairs)
{
    const std::vector<std::pair<const char*, std::vector<MenuEntry>>> cases {
        { "four channels", { { "A", 1 }, { "B", 2 }, { "C", 3 }, { "D", 4 }, { {}, 0, true }, { "A + B", 5 }, { "C + D", 6 } } },
        { "five channels", { { "A", 1 }, { "B", 2 }, { "C", 3 }, { "D", 4 }, { "E", 5 }, { {}, 0, true }, { "A + B", 6 }, { "C + D", 7 } } },
        { "one channel", { { "A", 1 } } },
        { "an unnamed channel", { { "A", 1 }, { "C", 3 }, { {}, 0, true }, { "A + ", 4 } } },
    };
    // Indexed alongside cases, one name list for each case.
    const std::vector<juce::StringArray> names { { "A", "B", "C", "D" }, { "A", "B", "C", "D", "E" }, { "A" }, { "A", "", "C" } };

    for (size_t i = 0; i < cases.size(); ++i)
    {
        SCOPED_TRACE (cases[i].first);
        juce::ComboBox box;
        TRInstanceRow::populateOutputChoices (box, names[i]);
        const auto items = listItems (box);
        ASSERT_EQ (items.size(), cases[i].second.size());
        for (size_t k = 0; k < items.size(); ++k)
        {
            // A separator carries no text or id, so only non-separators are compared further.
            EXPECT_EQ (items[k].separator, cases[i].second[k].separator) << k;
            if (! items[k].separator)
            {
                EXPECT_EQ (items[k].text, juce::String (cases[i].second[k].text)) << k;
                EXPECT_EQ (items[k].id, cases[i].second[k].id) << k;
            }
        }
    }

    // The row fills its own box from the device the host has open.
    const auto items = listItems (row->getOutputBox());
    // The fixture's device gives four channels, a separator and two pairs, seven entries, with C +
    // D at id 6.
    ASSERT_EQ (items.size(), 7u);
    EXPECT_EQ (items[5].text, "A + B");
    EXPECT_EQ (items[6].text, "C + D");
    EXPECT_EQ (items[6].id, 6);
    EXPECT_EQ (row->getOutputBox().getSelectedId(), 1);
    EXPECT_EQ (row->getOutputBox().getTooltip(), "A");
    EXPECT_EQ (row->getInputBox().getText(), "In 1");
}

TEST_F (InstanceRow, ShowsAStereoEntryAsItsPairAndRefillingNeverReroutes)
{
    // A stereo routing must be shown as its pair entry, id 6 here, while the input box shows id 2.
    host->setInstanceRouting (0, 1, 2, true);
    // Number of saves logged before the refill; filling the boxes again must not save the routing
    // a second time.
    const auto reasons = getSaveReasons (temp.readLog()).size();

    row->update (0);

    EXPECT_EQ (row->getOutputBox().getSelectedId(), 6);
    EXPECT_EQ (row->getOutputBox().getText(), "C + D");
    EXPECT_EQ (row->getInputBox().getSelectedId(), 2);
    pumpMessages (20);
    EXPECT_EQ (getSaveReasons (temp.readLog()).size(), reasons);
}

TEST_F (InstanceRow, LaysOutTheBoxesAndMetersUnderTheInfoStrip)
{
    EXPECT_EQ (row->getInputBox().getBounds(), juce::Rectangle<int> (22, 26, 94, 28));
    EXPECT_EQ (row->getOutputBox().getBounds(), juce::Rectangle<int> (22, 64, 94, 25));

    // At 20 by 30 the boxes shrink to zero size rather than to negative sizes.
    row->setSize (20, 30);
    EXPECT_EQ (row->getInputBox().getBounds(), juce::Rectangle<int> (16, 26, 0, 4));
    EXPECT_EQ (row->getOutputBox().getBounds().getHeight(), 0);
}

TEST_F (InstanceRow, InfoLineNamesModelStateAndAmount)
{
    // Model, state and amount, joined by middle dots. Five attributes alternate light and grey
    // text.
    const auto engaged = row->buildInfoLine();
    EXPECT_EQ (engaged.getText(), juce::String::fromUTF8 ("Full\xc2\xb7On\xc2\xb7" "100%"));
    ASSERT_EQ (engaged.getNumAttributes(), 5);
    const juce::uint32 engagedColours[] { TRColours::lightText, TRColours::greyText, TRColours::lightText,
                                          TRColours::greyText, TRColours::lightText };
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ (engaged.getAttribute (i).colour, juce::Colour (engagedColours[i])) << i;
    EXPECT_FLOAT_EQ (engaged.getAttribute (0).font.getHeight(), 11.0f);

    host->setInstanceBypass (0, true);
    // A normalised 0.5 reads as 60%.
    host->getInstanceProcessor (0)->amount->setValueNotifyingHost (0.5f);   // 0.6 of 1.2
    const auto bypassed = row->buildInfoLine();
    // When bypassed, the state turns the overload colour and the amount turns grey.
    EXPECT_EQ (bypassed.getText(), juce::String::fromUTF8 ("Full\xc2\xb7Off\xc2\xb7" "60%"));
    EXPECT_EQ (bypassed.getAttribute (2).colour, juce::Colour (TRInstanceRow::overloadColour));
    EXPECT_EQ (bypassed.getAttribute (4).colour, juce::Colour (TRColours::greyText));

    // Too narrow for the line: it is squeezed, not cut.
    row->setSize (60, 100);
    // A line that does not fit is narrowed through the font's horizontal scale, down to 0 at a
    // width of 20.
    EXPECT_LT (row->buildInfoLine().getAttribute (0).font.getHorizontalScale(), 1.0f);
    row->setSize (20, 100);
    EXPECT_FLOAT_EQ (row->buildInfoLine().getAttribute (0).font.getHorizontalScale(), 0.0f);

    // A row past the last instance draws no info line.
    row->update (5);
    EXPECT_TRUE (row->buildInfoLine().getText().isEmpty());
}

// A peak of 1.0 reads 0 dB and 0.1 reads -20 dB at once. After the peak drops to silence, the
// level falls 1.5 dB a tick: -1.5 after one tick, -58.5 after 39 ticks (39 × 1.5), and the -60
// floor after 40.
TEST_F (InstanceRow, LevelsRiseAtOnceAndFallOneAndAHalfDecibelsATick)
{
    auto& processor = *host->getInstanceProcessor (0);

    processor.inputPeak = 1.0f;
    processor.outputPeak = 0.1f;
    tick();
    EXPECT_FLOAT_EQ (row->getInputLevelDb(), 0.0f);
    EXPECT_NEAR (row->getOutputLevelDb(), -20.0f, 1.0e-4f);

    processor.inputPeak = 0.0f;
    tick();
    EXPECT_FLOAT_EQ (row->getInputLevelDb(), -1.5f);
    tick (38);
    EXPECT_FLOAT_EQ (row->getInputLevelDb(), -58.5f);
    tick();
    EXPECT_FLOAT_EQ (row->getInputLevelDb(), -60.0f);

    // A fall stops at the new reading.
    processor.outputPeak = 0.0891251f;   // -21 dB
    tick();
    EXPECT_NEAR (row->getOutputLevelDb(), -21.0f, 1.0e-3f);

    // Zero, negative and NaN gains all read as the -60 floor, and a gain of 4 is held at 0 dB.
    for (float silent : { 0.0f, -0.5f, std::numeric_limits<float>::quiet_NaN() })
        EXPECT_EQ (TRInstanceRow::gainToDecibels (silent), -60.0f) << silent;
    EXPECT_EQ (TRInstanceRow::gainToDecibels (4.0f), 0.0f);

    // Binding to another instance starts from the floor.
    host->addInstance (0, 0, nullptr, TRAudioProcessor::liteModel);
    processor.outputPeak = 1.0f;
    tick();
    row->update (1);
    EXPECT_EQ (row->getOutputLevelDb(), -60.0f);
}

TEST_F (InstanceRow, OverloadAndLagColourTheNumberForTwentyTicks)
{
    const auto light = juce::Colour (TRColours::lightText);
    const auto red = juce::Colour (TRInstanceRow::overloadColour);
    const auto amber = juce::Colour (TRInstanceRow::lagColour);

    tick();
    EXPECT_EQ (row->getNumberColour(), light);

    // Overruns grow from 0 to 3. The tick that sees the growth and the next 19 stay red, and the
    // 21st tick is light again.
    row->overruns = 3;
    tick();
    EXPECT_EQ (row->getNumberColour(), red);
    tick (19);
    EXPECT_EQ (row->getNumberColour(), red);
    tick();
    EXPECT_EQ (row->getNumberColour(), light);

    // A second growth while it is lit starts the twenty ticks again.
    row->overruns = 4;
    // The growth to 4 lights the number; 10 ticks later the growth to 5 restarts the count, so red
    // lasts 20 more ticks.
    tick (10);
    row->overruns = 5;
    tick (20);
    EXPECT_EQ (row->getNumberColour(), red);
    tick();
    EXPECT_EQ (row->getNumberColour(), light);

    row->lagging = true;
    tick();
    EXPECT_EQ (row->getNumberColour(), amber);
    row->overruns = 6;
    tick();
    // With both indicators lit, overload is shown.
    EXPECT_EQ (row->getNumberColour(), red);   // overload wins
    row->lagging = false;
    tick (20);
    EXPECT_EQ (row->getNumberColour(), light);

    // A bypassed engine is not asked; a lit lag indicator counts down.
    row->lagging = true;
    tick();
    host->setInstanceBypass (0, true);
    const int queries = row->lagQueries;
    tick (19);
    EXPECT_EQ (row->getNumberColour(), amber);
    tick();
    EXPECT_EQ (row->getNumberColour(), light);
    EXPECT_EQ (row->lagQueries, queries);
}

// At rebinding the row takes 40 overruns as the starting count, so 40 does not light the number
// and 41 does.
TEST_F (InstanceRow, RebindingTakesTheEnginesDroppedFramesAsTheBaseline)
{
    host->addInstance (0, 0, nullptr, TRAudioProcessor::fullModel);
    row->overruns = 40;
    row->update (1);
    tick();
    EXPECT_EQ (row->getNumberColour(), juce::Colour (TRColours::lightText));

    row->overruns = 41;
    tick();
    EXPECT_EQ (row->getNumberColour(), juce::Colour (TRInstanceRow::overloadColour));
}

TEST_F (InstanceRow, ClicksSelectOrAskForTheMenuWithTheRowsPosition)
{
    std::vector<int> selected;
    std::vector<std::pair<int, juce::Point<int>>> menus;
    row->onSelect = [&] (int index) { selected.push_back (index); };
    row->onMenuRequested = [&] (int index, juce::Point<int> position) { menus.emplace_back (index, position); };

    const auto click = [&] (juce::ModifierKeys mods)
    {
        auto source = juce::Desktop::getInstance().getMainMouseSource();
        // A press at (30, 40) in the row's own coordinates, with the row as both component and
        // originator.
        const juce::MouseEvent event (source, { 30.0f, 40.0f }, mods, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, row.get(), row.get(),
                                      juce::Time::getCurrentTime(), { 30.0f, 40.0f }, juce::Time::getCurrentTime(), 1, false);
        row->mouseDown (event);
    };

    click (juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier));
    click (juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier));

    // The left press selects instance 0. The right press only asks for the menu, at the screen
    // position of the press.
    EXPECT_EQ (selected, std::vector<int> { 0 });
    ASSERT_EQ (menus.size(), 1u);
    EXPECT_EQ (menus[0].first, 0);
    EXPECT_EQ (menus[0].second, row->localPointToGlobal (juce::Point<int> (30, 40)));
}

TEST_F (InstanceRow, TheNumberIsDrawnWholeWhateverItsDigits)
{
    const juce::Font font (11.0f, juce::Font::bold);
    // Labels #1, #10 and #100 must each match a plain bold 11 pt drawText at (4, 2) in a 200 px
    // box, which nothing cuts off.
    for (const int index : { 0, 9, 99 })
    {
        const auto text = "#" + juce::String (index + 1);
        SCOPED_TRACE (text);
        row->update (index);
        const auto image = render (*row);

        // The number alone, drawn where nothing can cut it off.
        juce::Image expected (juce::Image::ARGB, row->getWidth(), row->getHeight(), true);
        {
            juce::Graphics g (expected);
            g.setColour (juce::Colour (TRColours::lightText));
            g.setFont (font);
            g.drawText (text, 4, 2, 200, 22, juce::Justification::centredLeft, false);
        }

        // The measured right edge of the label; ink must reach within 3 px of it, so the last
        // digit is there.
        const int textRight = 4 + (int) std::ceil (font.getStringWidthFloat (text));
        int differing = 0, rightmostInk = -1;
        for (int y = 0; y < 26; ++y)
            for (int x = 0; x < textRight + 3; ++x)
            {
                differing += image.getPixelAt (x, y) != expected.getPixelAt (x, y) ? 1 : 0;
                if (image.getPixelAt (x, y).getAlpha() > 60)
                    rightmostInk = std::max (rightmostInk, x);
            }
        EXPECT_EQ (differing, 0);
        EXPECT_GE (rightmostInk, textRight - 3);
    }
    // With #100 the info strip starts more than 20 px right of the number.
    EXPECT_GT (row->getInfoBounds().getX(), row->getNumberBounds().getX() + 20);   // "#100" pushes the info line aside
}

TEST_F (InstanceRow, MeterBarsReachTheLevelInTheirZonesColour)
{
    auto& processor = *host->getInstanceProcessor (0);
    struct Case { float peak; juce::uint32 colour; };
    // The lit length is 94 × (dB + 60) / 60, rounded. 0.01 is -40 dB, giving 31 px; 0.25 is about
    // -12 dB, giving 75 px; 0.7 is about -3.1 dB, giving 89 px. The pixels at the start and at lit
    // - 1 must show the zone's colour, and the pixel at lit + 1 the unlit track.
    for (const Case c : { Case { 0.01f, 0xff47c98f }, Case { 0.25f, 0xffc0f000 }, Case { 0.7f, 0xffff1000 } })
    {
        SCOPED_TRACE (c.peak);
        processor.inputPeak = c.peak;
        processor.outputPeak = c.peak;
        tick();
        const auto image = render (*row);
        const int lit = juce::roundToInt (94.0f * (TRInstanceRow::gainToDecibels (c.peak) + 60.0f) / 60.0f);
        for (const auto area : { inputMeterArea, outputMeterArea })
        {
            EXPECT_TRUE (pixelIs (image, area.getX() + 1, area.getY(), c.colour));
            EXPECT_TRUE (pixelIs (image, area.getX() + lit - 1, area.getBottom() - 1, c.colour));
            EXPECT_TRUE (pixelIs (image, area.getX() + lit + 1, area.getY(), 0x8c000000));
        }
    }
}

TEST_F (InstanceRow, TheSelectedRowIsHighlightedAtSeventyTwoPercentOfTheHighlightsAlpha)
{
    TRLookAndFeel lookAndFeel (15.0f, 15.0f);   // the application's, which every window inherits
    row->setLookAndFeel (&lookAndFeel);
    // The highlight's alpha is 0xcc (204); 72% of 204 is 147, the 0x93 checked below, with a
    // tolerance of 3.
    ASSERT_EQ (lookAndFeel.findColour (juce::TextEditor::highlightColourId), juce::Colour (0xcc0161dc));

    row->setSelected (true);
    auto image = render (*row);
    for (const auto point : { juce::Point<int> (1, 60), juce::Point<int> (60, 95), juce::Point<int> (118, 2) })
        EXPECT_TRUE (pixelIs (image, point.x, point.y, 0x930161dc, 3)) << point.toString();

    row->setSelected (false);
    image = render (*row);
    EXPECT_EQ (image.getPixelAt (1, 60).getAlpha(), 0);
    // The local look-and-feel is destroyed before the row, so the row must stop using it first.
    row->setLookAndFeel (nullptr);
}

TEST_F (InstanceRow, ItsOwnTimerMovesTheMetersAndARowThatShowsNothingNewAsksForNoPaint)
{
    RepaintRecordingWindow window;
    window.setSize (120, 100);
    window.addAndMakeVisible (*row);
    window.open();
    auto& processor = *host->getInstanceProcessor (0);

    // Lets the real timer settle. Afterwards, ticks that bring nothing new must ask for no repaint
    // at all.
    pumpMessages (150);
    window.requests.clear();
    pumpMessages (350);   // three ticks with nothing new: silence, engaged, no overload
    EXPECT_EQ (window.countRequestsFor (*row), 0);

    // A real tick in the message loop shows a peak, and only its bar is painted again.
    processor.inputPeak = 1.0f;
    // Waits for the message-loop timer to show the peak. Every repaint it asks for must lie within
    // the input meter strip.
    ASSERT_TRUE (pumpMessagesUntil ([&] { return row->getInputLevelDb() == 0.0f; }, 1000));
    ASSERT_FALSE (window.requests.empty());
    for (const auto& area : window.requests)
        EXPECT_TRUE (inputMeterArea.contains (area)) << area.toString();

    window.requests.clear();
    pumpMessages (350);   // the level stays at 0 dB
    EXPECT_EQ (window.countRequestsFor (*row), 0);

    // A change made elsewhere that the info line shows is painted at the next tick.
    processor.amount->setValueNotifyingHost (0.5f);
    EXPECT_TRUE (pumpMessagesUntil ([&] { return window.countRequestsFor (*row) > 0; }, 1000));
}

TEST_F (InstanceRow, AStereoPairReadsOnOneLineWithTheWholeNameOnHover)
{
    // The row is built from the host's device, so it is dropped before the host restarts with port
    // names and is then rebuilt.
    row.reset();
    startHostWithPortNames();
    host->setInstanceRouting (0, 1, 2, true);
    makeRow();

    auto& box = row->getOutputBox();
    // The box shows the pair with the second port's shared prefix left out; the tooltip and the
    // routing name give both full names.
    EXPECT_EQ (box.getText(), "playback_3 + 4");
    EXPECT_EQ (box.getTooltip(), "playback_3 + playback_4");
    EXPECT_EQ (host->getInstanceProcessor (0)->getRoutingName (false), "playback_3 + playback_4");
    const auto items = listItems (box);
    // Eight channels, a separator and four pairs (ids 9 to 12) make 13 entries.
    ASSERT_EQ (items.size(), 13u);
    EXPECT_EQ (items[9], (MenuEntry { "playback_1 + 2", 9 }));
    EXPECT_EQ (items[12], (MenuEntry { "playback_7 + 8", 12 }));

    // One line of text in the box, not two squeezed ones.
    const auto image = render (*row);
    // Inside the box, with 20 px trimmed from the right and 3 px from each edge, bright text
    // spanning 5 to 11 rows means a single line.
    const auto rows = findLightTextRows (image, box.getBounds().withTrimmedRight (20).reduced (3));
    EXPECT_GT (rows.getLength(), 4);
    EXPECT_LE (rows.getLength(), 11);

    // Writes the rendered row to an image file, which no assertion checks.
    SnapshotSheet sheet;
    sheet.setSize (120, 100);
    sheet.addAndMakeVisible (*row);
    saveSnapshot (sheet, "instance-row-stereo-pair.png");
}

} // namespace
