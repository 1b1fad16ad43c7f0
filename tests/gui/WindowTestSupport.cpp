// Compiled on its own (tests/CMakeLists.txt), as X's declarations come only with this switch,
// set before the framework's header is first read; GoogleTest comes before them, as X's
// macros (None) break its templates.
#include <gtest/gtest.h>
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

#include "WindowTestSupport.h"

namespace tavrisen::test
{
    bool deliverDisplayEventsSoFar()
    {
        auto& x = *juce::X11Symbols::getInstance();
        auto* display = juce::XWindowSystem::getInstance()->getDisplay();
        if (display == nullptr)
            return true;

        {
            // The reply comes after every event sent before it, and Xlib queues them all.
            const juce::XWindowSystemUtilities::ScopedXLock xLock;
            x.xSync (display, False);
        }
        // The application's queue watch hands that queue to the framework, which empties it.
        return pumpMessagesUntil ([&]
        {
            const juce::XWindowSystemUtilities::ScopedXLock xLock;
            return x.xEventsQueued (display, QueuedAlready) == 0;
        }, windowEventLimit);
    }

    namespace
    {
        bool redirectRefused = false;

        int noteRefusal (::Display*, XErrorEvent* error)
        {
            redirectRefused = redirectRefused || error->error_code == BadAccess;
            return 0;
        }
    }

    bool displayHasWindowManager()
    {
        auto& x = *juce::X11Symbols::getInstance();

        // A connection of its own: on the framework's, the request would replace the events
        // the framework takes from the root window. Closing it gives back what it was granted.
        auto* display = x.xOpenDisplay (nullptr);
        if (display == nullptr)
            return false;

        redirectRefused = false;
        const auto previousHandler = x.xSetErrorHandler (noteRefusal);
        x.xSelectInput (display, x.xDefaultRootWindow (display), SubstructureRedirectMask);
        x.xSync (display, False);
        x.xSetErrorHandler (previousHandler);
        x.xCloseDisplay (display);
        return redirectRefused;
    }
}
