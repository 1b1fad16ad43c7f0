#include "../standalone/HostTestFixture.h"
#include "TRColours.h"
#include "TRInstanceRow.h"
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

        uint64_t overruns = 0;
        bool lagging = false;
        int lagQueries = 0;

    protected:
        uint64_t readOverrunCount (TRAudioProcessor&) const override  { return overruns; }
        bool readLagging (TRAudioProcessor&) const override
        {
            ++const_cast<CountedRow*> (this)->lagQueries;
            return lagging;
        }
    };
}

class InstanceRow : public HostTest
{
protected:
    void SetUp() override
    {
        startHostOn ("Fake 2x4 A-D");
        row = std::make_unique<CountedRow> (*host);
        row->setSize (120, 100);
        row->update (0);
    }

    void TearDown() override
    {
        row.reset();
        HostTest::TearDown();
    }

    void tick (int count = 1)
    {
        for (int i = 0; i < count; ++i)
            row->timerCallback();
    }

    DialogCapture dialogs;
    std::unique_ptr<CountedRow> row;
};

TEST_F (InstanceRow, OffersTheDeviceOutputsThenItsStereoPairs)
{
    const std::vector<std::pair<const char*, std::vector<MenuEntry>>> cases {
        { "four channels", { { "A", 1 }, { "B", 2 }, { "C", 3 }, { "D", 4 }, { {}, 0, true }, { "A + B", 5 }, { "C + D", 6 } } },
        { "five channels", { { "A", 1 }, { "B", 2 }, { "C", 3 }, { "D", 4 }, { "E", 5 }, { {}, 0, true }, { "A + B", 6 }, { "C + D", 7 } } },
        { "one channel", { { "A", 1 } } },
        { "an unnamed channel", { { "A", 1 }, { "C", 3 }, { {}, 0, true }, { "A + ", 4 } } },
    };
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
    host->setInstanceRouting (0, 1, 2, true);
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

    row->setSize (20, 30);
    EXPECT_EQ (row->getInputBox().getBounds(), juce::Rectangle<int> (16, 26, 0, 4));
    EXPECT_EQ (row->getOutputBox().getBounds().getHeight(), 0);
}

TEST_F (InstanceRow, InfoLineNamesModelStateAndAmount)
{
    const auto engaged = row->buildInfoLine();
    EXPECT_EQ (engaged.getText(), juce::String::fromUTF8 ("Full\xc2\xb7On\xc2\xb7" "100%"));
    ASSERT_EQ (engaged.getNumAttributes(), 5);
    const juce::uint32 engagedColours[] { TRColours::lightText, TRColours::greyText, TRColours::lightText,
                                          TRColours::greyText, TRColours::lightText };
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ (engaged.getAttribute (i).colour, juce::Colour (engagedColours[i])) << i;
    EXPECT_FLOAT_EQ (engaged.getAttribute (0).font.getHeight(), 11.0f);

    host->setInstanceBypass (0, true);
    host->getInstanceProcessor (0)->amount->setValueNotifyingHost (0.5f);   // 0.6 of 1.2
    const auto bypassed = row->buildInfoLine();
    EXPECT_EQ (bypassed.getText(), juce::String::fromUTF8 ("Full\xc2\xb7Off\xc2\xb7" "60%"));
    EXPECT_EQ (bypassed.getAttribute (2).colour, juce::Colour (TRInstanceRow::overloadColour));
    EXPECT_EQ (bypassed.getAttribute (4).colour, juce::Colour (TRColours::greyText));

    // Too narrow for the line: it is squeezed, not cut.
    row->setSize (60, 100);
    EXPECT_LT (row->buildInfoLine().getAttribute (0).font.getHorizontalScale(), 1.0f);
    row->setSize (20, 100);
    EXPECT_FLOAT_EQ (row->buildInfoLine().getAttribute (0).font.getHorizontalScale(), 0.0f);

    // A row past the last instance draws no info line.
    row->update (5);
    EXPECT_TRUE (row->buildInfoLine().getText().isEmpty());
}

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

    row->overruns = 3;
    tick();
    EXPECT_EQ (row->getNumberColour(), red);
    tick (19);
    EXPECT_EQ (row->getNumberColour(), red);
    tick();
    EXPECT_EQ (row->getNumberColour(), light);

    // A second growth while it is lit starts the twenty ticks again.
    row->overruns = 4;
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
        const juce::MouseEvent event (source, { 30.0f, 40.0f }, mods, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, row.get(), row.get(),
                                      juce::Time::getCurrentTime(), { 30.0f, 40.0f }, juce::Time::getCurrentTime(), 1, false);
        row->mouseDown (event);
    };

    click (juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier));
    click (juce::ModifierKeys (juce::ModifierKeys::rightButtonModifier));

    EXPECT_EQ (selected, std::vector<int> { 0 });
    ASSERT_EQ (menus.size(), 1u);
    EXPECT_EQ (menus[0].first, 0);
    EXPECT_EQ (menus[0].second, row->localPointToGlobal (juce::Point<int> (30, 40)));
}
