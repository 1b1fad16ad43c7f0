#pragma once

#include <juce_events/juce_events.h>

#include <functional>

/** Hands the system's quit signals (SIGINT, SIGTERM and SIGHUP) to the message thread,
    so that a quit asked for by a signal runs the same shutdown, with its saves, as any
    other. The signal handler only writes the signal's number into a pipe; the message
    loop reads it and calls the handler. A second SIGINT or SIGHUP ends the process at once,
    with exit status 0, from the handler itself. One object at a time; message thread only.
*/
class TRQuitSignals
{
public:
    using Handler = std::function<void (int signalNumber)>;

    /** Installs the signal handlers; the message loop must exist. */
    explicit TRQuitSignals (Handler handlerToCall);

    /** Restores the default signal handling. */
    ~TRQuitSignals();

private:
    void readPendingSignals();

    Handler handler;
    int readEnd = -1;

    JUCE_DECLARE_NON_COPYABLE (TRQuitSignals)
};
