/*
 * Checks that a DesktopWindowManager made while another serves the display starts nothing of its
 * own and, once gone, leaves the display's manager running, and that the first one ends only an
 * openbox it started itself.
 */
#include "DesktopWindowManager.h"
#include "WindowTestSupport.h"

#include <gtest/gtest.h>

using namespace tavrisen::test;

TEST (DesktopWindowManager, UsesTheDisplaysOwnManagerAndEndsOnlyItsOwn)
{
    ASSERT_NE (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay(), nullptr) << "no X display";

    // The desktop's manager: the display's own, or one started here to stand in for it.
    auto desktop = std::make_unique<DesktopWindowManager>();
    ASSERT_TRUE (desktop->isRunning()) << "openbox did not start (scripts/install-deps.sh installs it)";

    for (int test = 0; test < 2; ++test)
    {
        SCOPED_TRACE (test);
        {
            const DesktopWindowManager inTest;
            EXPECT_TRUE (inTest.isRunning());
            EXPECT_FALSE (inTest.startedHere());
        }
        EXPECT_TRUE (displayHasWindowManager()) << "a test ended the desktop's window manager";
    }

    // Read before the reset, since the object is gone afterwards; only an openbox started here is
    // expected to stop.
    const bool startedHere = desktop->startedHere();
    desktop.reset();
    if (startedHere)
        EXPECT_TRUE (pumpMessagesUntilSeen ([] { return ! displayHasWindowManager(); })) << "the openbox started here still runs";
}
