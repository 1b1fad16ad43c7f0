#include "../standalone/HostTestFixture.h"
#include "TRColours.h"
#include "TREditor.h"
#include "TRInstanceRow.h"
#include "UiTestSupport.h"

#include <algorithm>

using namespace tavrisen::test;

namespace
{
/** A host whose device names its only channels "Input" and "Output", the very words the
    views fall back to, and which then goes away as a stopped JACK server does. */
class LostDeviceView : public HostTest
{
protected:
    static constexpr const char* deviceName = "Fake named Input/Output";

    void SetUp() override
    {
        auto devices = fakeDevices();
        devices.push_back ({ deviceName, 1, 1, {}, {}, false, { "Input" }, { "Output" } });
        temp.write ({ { "audioSetup", makeFakeAudioSetup (deviceName) } });
        startHost (devices);
    }

    void loseDevice()
    {
        auto* type = dynamic_cast<FakeAudioDeviceType*> (host->getDeviceManager().getCurrentDeviceTypeObject());
        ASSERT_NE (type, nullptr);
        type->absentDevices.add (deviceName);
        device().lose ("The server stopped");
        pumpMessages (50);
        ASSERT_TRUE (host->isDeviceLost());
    }
};

int countDifferingPixels (const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area)
{
    int differing = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            differing += a.getPixelAt (x, y) != b.getPixelAt (x, y) ? 1 : 0;
    return differing;
}

/** The area's columns that hold glyphs at least as bright as the given text colour's half. */
juce::Range<int> findInkColumns (const juce::Image& image, juce::Rectangle<int> area, juce::Colour text)
{
    int left = -1, right = -1;
    for (int x = area.getX(); x < area.getRight(); ++x)
        for (int y = area.getY(); y < area.getBottom(); ++y)
            if (image.getPixelAt (x, y).getBrightness() > text.getBrightness() * 0.75f)
            {
                left = left < 0 ? x : left;
                right = x + 1;
                break;
            }
    return { std::max (left, 0), std::max (right, 0) };
}

TEST_F (LostDeviceView, RowsShowInputAndOutputWhereAndAsTheChannelNamesStand)
{
    TRInstanceRow row (*host);
    row.setSize (120, 100);
    row.update (0);
    ASSERT_EQ (row.getInputBox().getText(), "Input");   // the device's channel names
    ASSERT_EQ (row.getOutputBox().getText(), "Output");
    const auto named = render (row);

    loseDevice();
    row.update (0);
    const auto lost = render (row);

    for (auto* box : { &row.getInputBox(), &row.getOutputBox() })
    {
        SCOPED_TRACE (box->getTextWhenNothingSelected());
        ASSERT_EQ (box->getNumItems(), 0);
        EXPECT_TRUE (box->getText().isEmpty());
        EXPECT_TRUE (box->getTooltip().isEmpty());

        // Light text from the label's left edge on, as the channel's own name stood.
        const auto ink = findInkColumns (lost, box->getBounds(), juce::Colour (TRColours::lightText));
        EXPECT_EQ (ink.getStart(), findInkColumns (named, box->getBounds(), juce::Colour (TRColours::lightText)).getStart());
        EXPECT_GE (ink.getStart(), box->getX() + 5);
        EXPECT_GT (ink.getLength(), 15);
        EXPECT_EQ (countDifferingPixels (named, lost, box->getBounds()), 0);
    }

    SnapshotSheet sheet;
    sheet.setSize (120, 100);
    sheet.addAndMakeVisible (row);
    saveSnapshot (sheet, "instance-row-device-lost.png");
}

TEST_F (LostDeviceView, TheEditorNamesEachSideOnceByItsMetersCaption)
{
    auto* processor = host->getInstanceProcessor (0);
    ASSERT_NE (processor, nullptr);
    TREditor editor (*processor);
    auto labels = childrenOf<juce::Label> (editor);
    ASSERT_EQ (labels.size(), 2u);
    std::sort (labels.begin(), labels.end(), [] (auto* a, auto* b) { return a->getX() < b->getX(); });

    // A channel that is really called "Input" is named above the meter.
    EXPECT_EQ (labels[0]->getText(), "Input");
    EXPECT_EQ (labels[1]->getText(), "Output");

    loseDevice();
    EXPECT_EQ (processor->getRoutingName (true), "Input");   // other callers still get the bus name
    EXPECT_TRUE (labels[0]->getText().isEmpty());
    EXPECT_TRUE (labels[1]->getText().isEmpty());
    EXPECT_TRUE (labels[0]->getTooltip().isEmpty());

    const auto image = render (editor);
    const auto meters = childrenOf<TRLevelMeter> (editor);
    ASSERT_EQ (meters.size(), 2u);
    for (size_t side = 0; side < 2; ++side)
    {
        SCOPED_TRACE (side == 0 ? "input" : "output");
        const auto labelArea = labels[side]->getBounds();
        ASSERT_EQ (labelArea.getHeight(), 14);
        int ink = 0;
        for (int y = labelArea.getY(); y < labelArea.getBottom(); ++y)
            for (int x = labelArea.getX(); x < labelArea.getRight(); ++x)
                ink += image.getPixelAt (x, y) != juce::Colour (TRColours::background) ? 1 : 0;
        EXPECT_EQ (ink, 0);

        // The caption under the bar: 38 x 14, centred on the bar, 277 down the meter.
        const auto& meter = *meters[side];
        const int barCentre = side == 0 ? 8 + 9 : 28 + 9;
        const juce::Rectangle<int> caption (meter.getX() + barCentre - 19, meter.getY() + 277, 38, 14);
        const auto columns = findInkColumns (image, caption, juce::Colour (TRColours::greyText));
        EXPECT_GT (columns.getLength(), 15);
    }

    saveSnapshot (editor, "editor-device-lost.png");
}
} // namespace
