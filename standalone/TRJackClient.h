#pragma once

#include <juce_core/juce_core.h>

#include <jack/jack.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>

/** One JACK client of this program, open on the server it joined, and the rules that keep
    libjack (1.9) sound around it when that server stops and another one starts.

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

    Message thread only, except for the shutdown notices, which libjack's threads deliver.
*/
class TRJackClient
{
public:
    /** Joins the running server under the program's client name; never starts a server.
        Null when no server answers. */
    static std::shared_ptr<TRJackClient> open();

    ~TRJackClient();

    /** The client while its server runs; null once the server has gone or the client closed. */
    jack_client_t* get() const noexcept;

    /** True from the moment libjack reports that the server went away. */
    bool isGone() const noexcept  { return gone.load (std::memory_order_acquire); }

    /** Why the server went away, as libjack put it; empty when it did not say. */
    juce::String getShutdownReason() const;

    /** Called once on libjack's thread when the server has gone; may only post a message.
        Clear it before its target goes. */
    void setShutdownListener (std::function<void()> listener);

    /** Closes the client now when its server has gone; get() stays null afterwards. */
    void closeIfGone();

    /** Closes every client of this program whose server has gone. Called before any new
        client is opened. */
    static void closeGoneClients();

private:
    explicit TRJackClient (jack_client_t* openClient);

    void close();
    void waitForNotificationThreadToLeave() const;
    void handleShutdown (const char* reason);
    static void infoShutdownCallback (jack_status_t, const char* reason, void* self);
    static void shutdownCallback (void* self);

    jack_client_t* client = nullptr;
    std::atomic<bool> gone { false };
    std::atomic<bool> reasonWritten { false };
    std::atomic<int> notificationThreadId { 0 };   // a Linux thread id, once it reported the end
    std::array<char, 256> shutdownReason {};

    juce::CriticalSection listenerLock;   // the listener is set on the message thread, called on libjack's
    std::function<void()> shutdownListener;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TRJackClient)
};
