#pragma once

#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <thread>

/** Hands the system's quit signals (SIGINT, SIGTERM and SIGHUP) to the message thread,
    so that a quit asked for by a signal runs the same shutdown, with its saves, as any
    other. The signal handler only writes the signal's number into a pipe; the message
    loop reads it and calls the handler. A second SIGINT or SIGHUP ends the process at once,
    with exit status 0, from the handler itself.

    A signal that the message thread has not taken up after two seconds, while it waits for
    something that may never come (isWaitingForever says so; a JACK server that hangs), ends
    the process with exit status 0 too: that thread would carry out the quit, and nothing
    else is left to save. One object at a time; message thread only.
*/
class TRQuitSignals
{
public:
    using Handler = std::function<void (int signalNumber)>;

    /** Installs the signal handlers; the message loop must exist. isWaitingForever is called
        on a thread of its own. */
    explicit TRQuitSignals (Handler handlerToCall, std::function<bool()> isWaitingForever = {});

    /** Restores the default signal handling. */
    ~TRQuitSignals();

    static constexpr int unansweredLimitMs = 2000;

private:
    void readPendingSignals();
    void watchUnansweredSignals();

    Handler handler;
    std::function<bool()> waitsForever;
    int readEnd = -1;
    std::atomic<bool> watching { true };
    std::thread watcher;

    JUCE_DECLARE_NON_COPYABLE (TRQuitSignals)
};
