#pragma once

// The message pumps and the one JUCE environment of the standalone tests serve the window tests too.
#include "../standalone/StandaloneTestSupport.h"
#include "ApplicationProcess.h"

#include <memory>

namespace tavrisen::test
{
    /** How long a window test waits for an event at most: far longer than any takes on a busy
        machine, since only a fault leaves one out. */
    inline constexpr int windowEventLimit = 20000;

    /** Delivers messages until the condition holds, asking it every 50 ms: for conditions that
        run a command or ask the X server. */
    inline bool pumpMessagesUntilSeen (const std::function<bool()>& condition, int timeoutMilliseconds = windowEventLimit)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMilliseconds;
        for (;;)
        {
            if (condition())
                return true;
            if (juce::Time::getMillisecondCounter() >= end)
                return false;
            pumpMessages (50);
        }
    }

    /** Delivers every message posted so far, whatever the load: one posted now comes after them. */
    inline bool deliverMessagesPostedSoFar()
    {
        auto delivered = std::make_shared<bool> (false);
        juce::MessageManager::callAsync ([delivered] { *delivered = true; });
        return pumpMessagesUntil ([delivered] { return *delivered; }, windowEventLimit);
    }

    /** Hands the framework every event that the X server sent the program so far, and returns
        once it has handled them all. */
    bool deliverDisplayEventsSoFar();

    /** Whether a window manager holds the display: one client at a time can, and it refuses
        every other. */
    bool displayHasWindowManager();

    /** The window's place on the screen as the X server has it: what the user sees. */
    inline juce::Rectangle<int> shownBounds (juce::Component& window)
    {
        const auto info = runCommand ({ "xwininfo", "-id", juce::String ((juce::int64) (juce::pointer_sized_int) window.getWindowHandle()) });
        const auto value = [&] (const char* label)
        {
            return info.fromFirstOccurrenceOf (label, false, false).upToFirstOccurrenceOf ("\n", false, false).trim().getIntValue();
        };
        if (! info.contains ("Map State: IsViewable"))
            return {};
        return { value ("Absolute upper-left X:"), value ("Absolute upper-left Y:"), value ("Width:"), value ("Height:") };
    }

    /** Waits until the window shows where the program believes it is, and the notices of its
        placement have reached the program. A window manager maps a window after it has placed
        and framed it, and its notices of that come late: the framework takes a late move of the
        frame for a drag of the title bar and closes any open menu. */
    inline bool waitUntilPlaced (juce::Component& window)
    {
        return pumpMessagesUntilSeen ([&] { return shownBounds (window) == window.getScreenBounds(); })
            && deliverDisplayEventsSoFar();
    }
}
