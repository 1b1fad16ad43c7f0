#include "JackHostFixture.h"
#include "TRInstanceRow.h"
#include "TRStandaloneContent.h"

using namespace tavrisen::test;

/** The instance list driving a host on a real JACK server: what the user does in the
    panel reaches the device's ports. */
TEST_F (JackHost, PanelAddsAnInstanceAndItsRowRoutesItToAStereoPair)
{
    DialogCapture dialogs;
    startHost ({});   // the default instance on signal_1 -> record_1
    ASSERT_EQ (host->getNumInstances(), 1);

    TRStandaloneContent panel (*host, false);
    std::vector<std::function<void (int)>> menuAnswers;
    panel.presentMenu = [&] (const juce::PopupMenu&, const juce::PopupMenu::Options&, std::function<void (int)> answer)
    { menuAnswers.push_back (std::move (answer)); };

    panel.showModelMenu();
    ASSERT_EQ (menuAnswers.size(), 1u);
    menuAnswers[0] (TRStandaloneContent::liteItem);
    ASSERT_EQ (host->getNumInstances(), 2);
    EXPECT_EQ (panel.getInstanceList().getSelectedRow (0), 1);
    pumpMessages (50);

    auto* row = dynamic_cast<TRInstanceRow*> (panel.getInstanceList().getComponentForRowNumber (1));
    ASSERT_NE (row, nullptr);
    const int n = host->getChannelNames (false).size();
    ASSERT_EQ (n, numPorts);

    row->getInputBox().setSelectedId (4, juce::sendNotificationSync);           // signal_4
    pumpMessages (50);
    row->getOutputBox().setSelectedId (n + 1 + 2, juce::sendNotificationSync);  // record_5 + record_6
    pumpMessages (50);

    const auto* entry = host->getInstance (1);
    EXPECT_EQ (entry->inputChannel, 3);
    EXPECT_EQ (entry->outputChannel, 4);
    EXPECT_TRUE (entry->stereoOutput);
    EXPECT_EQ (host->getInstanceProcessor (1)->getRoutingName (false), "record_5 + record_6");
    EXPECT_EQ (dialogs.dialogs.size(), 3u);   // the add and the two routing changes

    {
        SCOPED_TRACE ("processed, signal on signal_4");
        expectRouting (record (3), { 4, 5 });
    }

    // Bypassed through the row's menu, the pair carries the input bit for bit.
    panel.showInstanceMenu (1, {});
    ASSERT_EQ (menuAnswers.size(), 2u);
    menuAnswers[1] (TRStandaloneContent::bypassItem);
    ASSERT_TRUE (host->getInstanceProcessor (1)->bypass->get());
    {
        SCOPED_TRACE ("bypassed, signal on signal_4");
        expectExactRouting (record (3), { 4, 5 });
    }
}
