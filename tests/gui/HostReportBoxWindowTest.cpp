#include "../standalone/HostTestFixture.h"

using namespace tavrisen::test;

/*  The drawing and host suites run hosts in their own process, also in a desktop session. A
    save's report must not open the application's box there: on a display where no window
    manager has run, the box's first X request fails, and a test program without JUCE's X
    error handlers ends inside the test. */

class HostOnADisplay : public HostTest
{
};

TEST_F (HostOnADisplay, ItsSavesOpenNoReportBox)
{
    ASSERT_NE (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay(), nullptr) << "no X display";

    startHostOn ("Fake 2x4 A-D");
    host->setInstanceRouting (0, 0, 2, true);
    host->setInstanceBypass (0, true);
    pumpMessages (50);

    EXPECT_EQ (getSaveReasons (temp.readLog()).size(), 3);
    EXPECT_EQ (juce::Desktop::getInstance().getNumComponents(), 0);
}
