// Compiled on its own (tests/CMakeLists.txt): the framework's X declarations come with this
// switch, set before any file of a unit reads the framework's header; GoogleTest comes
// before them, as X's macros (None) break its templates.
#include <gtest/gtest.h>
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "TRXlibQueueWatch.h"
#include "WindowTestSupport.h"

#include <optional>

using namespace tavrisen::test;

namespace
{
    struct EscapeCounter : juce::Component
    {
        bool keyPressed (const juce::KeyPress& key) override
        {
            if (key.isKeyCode (juce::KeyPress::escapeKey))
                ++escapes;
            return true;
        }

        int escapes = 0;
    };

    /** Escape sent to the window and read into Xlib's queue by a round trip, as a reply's wait
        reads it, so that the connection has nothing left to read. True when it is queued. */
    bool queueEscapeOutOfSight (juce::Component& window)
    {
        auto* display = juce::XWindowSystem::getInstance()->getDisplay();
        auto& x = *juce::X11Symbols::getInstance();
        const juce::XWindowSystemUtilities::ScopedXLock xLock;
        const auto handle = (::Window) window.getWindowHandle();

        XEvent key {};
        key.xkey.type = 2;   // KeyPress, whose macro the framework's header takes back
        key.xkey.display = display;
        key.xkey.window = handle;
        key.xkey.root = x.xRootWindow (display, x.xDefaultScreen (display));
        key.xkey.same_screen = True;
        key.xkey.keycode = x.xKeysymToKeycode (display, XK_Escape);
        x.xSendEvent (display, handle, False, KeyPressMask, &key);
        x.xSync (display, False);
        return x.xEventsQueued (display, QueuedAlready) > 0;
    }
}

TEST (XlibQueueWatch, AKeyLeftInXlibsQueueReachesTheWindowWithNoFurtherEvent)
{
    ASSERT_NE (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay(), nullptr) << "no X display";
    // The quit test stops the message loop, and with it every timer, for the rest of the process.
    if (juce::MessageManager::getInstance()->hasStopMessageBeenSent())
        GTEST_SKIP() << "an earlier test of this process quit its message loop; run this one alone, as ctest does";

    EscapeCounter window;
    window.setBounds (60, 60, 120, 80);
    window.addToDesktop (0);
    window.setVisible (true);
    ASSERT_TRUE (pumpMessagesUntil ([&] { return window.isShowing(); }, 20000));
    pumpMessages (100);   // what the window's mapping sends is handled first

    const TRXlibQueueWatch watch;
    ASSERT_TRUE (queueEscapeOutOfSight (window));
    EXPECT_TRUE (pumpMessagesUntil ([&] { return window.escapes == 1; }, 5000));

    window.removeFromDesktop();
    pumpMessages (20);
}
