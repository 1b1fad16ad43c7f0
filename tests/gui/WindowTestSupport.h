#pragma once

// The message pumps and the one JUCE environment of the standalone tests serve the window tests too.
#include "../standalone/StandaloneTestSupport.h"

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
}
