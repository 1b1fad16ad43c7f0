#pragma once

#include <juce_core/juce_core.h>

#include <jack/jack.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>

/** One JACK client of this program, open on the server it joined, and the rules that keep
    libjack (1.9) sound around it when that server stops, hangs, or another one starts.

    libjack keeps, per process, a table of the wake-up handles of every client on the server
    and one lock for it; each client's notification thread updates both whenever a client
    joins or leaves. Two faults follow, both seen here with clients that come and go every
    20 ms, as a patchbay's listing makes them:
    - Closing a client cancels its notification thread wherever it is. Cancelled while it
      holds the lock, it leaves the lock held, and the process's next open or close of a
      client blocks for good.
    - In a process with two clients, the second one that opens just as a client of another
      program leaves can take over the handle of the one that left and wait on it for good;
      in a server's synchronous mode every client then waits for it.
    Hence:
    - A client whose server has gone is closed only once its notification thread has left
      by itself, as it does once it has read the end of the server's connection, and before
      this process opens its next client (otherwise libjack closes it at that open, without
      waiting).
    - The program never joins a server only to look at it and leave again: it is one client
      that stays, which a device takes over and hands back. A client on a running server is
      closed only when the program is done with JACK.

    A server that hangs (held in a debugger, stopped with SIGSTOP, starved) answers no call,
    and libjack waits for its answer without end. The calls that wait for the server when a
    device ends (deactivation, ports, the close) run through callServer, which gives the
    client up after a limit: a quit then still ends.

    Message thread only, except for the shutdown notices, which libjack's threads deliver.
*/
class TRJackClient
{
public:
    /** Joins the running server under the program's client name; never starts a server.
        Null when no server answers, or when the server refused the client (then
        serverRefused, when given, is set). */
    static std::shared_ptr<TRJackClient> open (bool* serverRefused = nullptr);

    ~TRJackClient();

    /** The client while its server runs; null once the server has gone, the client closed or
        it was given up. */
    jack_client_t* get() const noexcept;

    /** True from the moment libjack reports that the server went away. */
    bool isGone() const noexcept;

    /** Why the server went away, as libjack put it; empty when it did not say. */
    juce::String getShutdownReason() const;

    /** Called once on libjack's thread when the server has gone; may only post a message.
        Clear it before its target goes. */
    void setShutdownListener (std::function<void()> listener);

    /** Runs a call that waits for the server on a thread of its own and waits for it up to
        the limit. False when the call did not end by then: the server hangs, and the client
        is given up. A given-up client makes no further call and is never closed; it, and
        what keepAlive holds (whatever libjack may still call back into), stay for the rest
        of the process. Without a client, nothing is called and the result is true. */
    bool callServer (const std::function<void (jack_client_t*)>& call, std::shared_ptr<void> keepAlive = {});

    /** True once any client of this program was given up; the process then ends without
        the static teardown that would wait for, or run beside, the stuck calls. Message
        thread only. */
    static bool wasAnyGivenUp() noexcept;

    /** Closes the client now when its server has gone; get() stays null afterwards. */
    void closeIfGone();

    /** Closes every client of this program whose server has gone. Called before any new
        client is opened. */
    static void closeGoneClients();

    /** How long a call that waits for the server may take before the server counts as hung. */
    static constexpr int serverCallLimitMs = 1500;

    /** Marks, for its life, a call of the message thread that waits for the server without a
        limit (joining it, activating a client, registering and connecting ports). */
    struct UnlimitedWait
    {
        UnlimitedWait() noexcept;
        ~UnlimitedWait();
        JUCE_DECLARE_NON_COPYABLE (UnlimitedWait)
    };

    /** True while the message thread waits in such a call; any thread may ask. */
    static bool isWaitingForServer() noexcept;

private:
    struct Link;
    explicit TRJackClient (jack_client_t* openClient);

    void close();

    // What libjack's threads call into, apart from this object: a client given up keeps it.
    std::shared_ptr<Link> link;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TRJackClient)
};

/** Keeps libjack's cancellation of its own threads out of the program's code: a thread
    cancelled inside a callback of the program would unwind through frames that may not be
    left that way, and the process would abort. Set on entry to every callback from libjack;
    the state comes back at restore(), which must be the callback's last step (never a
    destructor's: a cancellation pending meanwhile acts there). */
struct TRJackCallbackGuard
{
    TRJackCallbackGuard() noexcept;
    void restore() const;   // not noexcept: a pending cancellation unwinds from here

    int previousState = 0;
};
