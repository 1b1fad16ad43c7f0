#pragma once

#include <juce_events/juce_events.h>

/** Hands the framework the X events that wait in Xlib's own queue.

    Xlib reads every event that arrives while it waits for a reply into a queue of its own,
    and the framework's repaints and window queries wait for replies outside its event
    callback; that callback runs only when the X connection becomes readable. An event read
    that way (a key press, a click) waited for the next one from the server: Escape in a
    dialog seemed ignored until the pointer moved. A timer looks at the queue and, when it
    holds events, sends the program an event of its own, whose arrival runs the callback over
    the whole queue.

    Message thread only; without an X display it does nothing.
*/
class TRXlibQueueWatch : private juce::Timer
{
public:
    TRXlibQueueWatch();
    ~TRXlibQueueWatch() override;

    /** How long an event waits at most before the framework sees it. */
    static constexpr int checkIntervalMilliseconds = 20;

private:
    void timerCallback() override;

    unsigned long wakeWindow = 0;   // an X window id, never mapped

    JUCE_DECLARE_NON_COPYABLE (TRXlibQueueWatch)
};
