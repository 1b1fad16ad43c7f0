#pragma once

#include "UiTestSupport.h"

#include <vector>

/** A headless window that records every repaint its components ask for, so a test can see
    what a timer tick would make the real window paint again. */
struct RepaintRecordingWindow : HeadlessWindow
{
    struct Peer : HeadlessPeer
    {
        Peer (juce::Component& c, int flags, std::vector<juce::Rectangle<int>>& log) : HeadlessPeer (c, flags), requests (log) {}
        void repaint (const juce::Rectangle<int>& area) override  { requests.push_back (area); }
        std::vector<juce::Rectangle<int>>& requests;
    };

    juce::ComponentPeer* createNewPeer (int flags, void*) override { return new Peer (*this, flags, requests); }

    /** The requests that touch the component, in window coordinates. */
    int countRequestsFor (const juce::Component& component) const
    {
        const auto area = getLocalArea (&component, component.getLocalBounds());
        int count = 0;
        for (const auto& request : requests)
            count += request.intersects (area) ? 1 : 0;
        return count;
    }

    std::vector<juce::Rectangle<int>> requests;
};
