#include "TRJackClient.h"
#include "TRJackAudioIODeviceType.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <pthread.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
    // Long enough for a loaded machine; a thread that takes longer is stuck, and waiting for
    // it would only stop the program too.
    constexpr auto threadExitLimit = std::chrono::seconds (2);

    bool threadExists (int threadId)
    {
        return juce::File ("/proc/self/task/" + juce::String (threadId)).exists();
    }

    std::atomic<int> unlimitedWaits { 0 };
}

struct TRJackClient::Link
{
    explicit Link (jack_client_t* c) : client (c) {}

    void handleShutdown (const char* reason);
    void waitForNotificationThreadToLeave() const;

    static void infoShutdownCallback (jack_status_t, const char* reason, void* self)
    {
        const TRJackCallbackGuard guard;
        static_cast<Link*> (self)->handleShutdown (reason);
        guard.restore();
    }

    static void shutdownCallback (void* self)
    {
        const TRJackCallbackGuard guard;
        static_cast<Link*> (self)->handleShutdown (nullptr);
        guard.restore();
    }

    jack_client_t* client = nullptr;
    std::atomic<bool> gone { false };
    std::atomic<bool> givenUp { false };
    std::atomic<bool> reasonWritten { false };
    std::atomic<int> notificationThreadId { 0 };   // a Linux thread id, once it reported the end
    std::array<char, 256> shutdownReason {};

    juce::CriticalSection listenerLock;   // the listener is set on the message thread, called on libjack's
    std::function<void()> shutdownListener;
};

namespace
{
    // Every client of this program, message thread only.
    std::vector<std::weak_ptr<TRJackClient>>& getOpenClients()
    {
        static std::vector<std::weak_ptr<TRJackClient>> clients;
        return clients;
    }

    // What a given-up client's stuck calls and libjack's threads may still use; never freed.
    std::vector<std::shared_ptr<void>>& getGivenUpParts()
    {
        static auto* parts = new std::vector<std::shared_ptr<void>>();
        return *parts;
    }
}

TRJackCallbackGuard::TRJackCallbackGuard() noexcept
{
    pthread_setcancelstate (PTHREAD_CANCEL_DISABLE, &previousState);
}

void TRJackCallbackGuard::restore() const
{
    pthread_setcancelstate (previousState, nullptr);
}

TRJackClient::UnlimitedWait::UnlimitedWait() noexcept  { unlimitedWaits.fetch_add (1); }
TRJackClient::UnlimitedWait::~UnlimitedWait()          { unlimitedWaits.fetch_sub (1); }

bool TRJackClient::isWaitingForServer() noexcept
{
    return unlimitedWaits.load() > 0;
}

std::shared_ptr<TRJackClient> TRJackClient::open (bool* serverRefused)
{
    closeGoneClients();

    jack_status_t status {};
    jack_client_t* client = nullptr;
    {
        const UnlimitedWait waiting;
        client = jack_client_open (TRJackAudioIODeviceType::clientName, JackNoStartServer, &status);
    }

    if (serverRefused != nullptr)
        *serverRefused = client == nullptr && (status & JackServerFailed) == 0;

    if (client == nullptr)
        return {};

    std::shared_ptr<TRJackClient> result (new TRJackClient (client));
    auto& clients = getOpenClients();
    clients.erase (std::remove_if (clients.begin(), clients.end(), [] (const auto& c) { return c.expired(); }), clients.end());
    clients.push_back (result);
    return result;
}

TRJackClient::TRJackClient (jack_client_t* openClient) : link (std::make_shared<Link> (openClient))
{
    // libjack calls the first for the first notice of the end and the second for the next:
    // the notification thread always gives one, the process thread may give the first.
    jack_on_info_shutdown (openClient, Link::infoShutdownCallback, link.get());
    jack_on_shutdown (openClient, Link::shutdownCallback, link.get());
}

TRJackClient::~TRJackClient()
{
    close();
}

jack_client_t* TRJackClient::get() const noexcept
{
    return isGone() || link->givenUp.load (std::memory_order_acquire) ? nullptr : link->client;
}

bool TRJackClient::isGone() const noexcept
{
    return link->gone.load (std::memory_order_acquire);
}

juce::String TRJackClient::getShutdownReason() const
{
    if (! link->reasonWritten.load (std::memory_order_acquire))
        return {};

    return juce::String (juce::CharPointer_UTF8 (link->shutdownReason.data()));
}

void TRJackClient::setShutdownListener (std::function<void()> listener)
{
    const juce::ScopedLock lock (link->listenerLock);
    link->shutdownListener = std::move (listener);
}

bool TRJackClient::callServer (const std::function<void (jack_client_t*)>& call, std::shared_ptr<void> keepAlive)
{
    auto* client = get();
    if (client == nullptr)
        return true;

    struct Call
    {
        std::mutex mutex;
        std::condition_variable ended;
        bool done = false;
    };

    auto state = std::make_shared<Call>();
    std::thread thread ([state, call, client]
    {
        call (client);
        const std::lock_guard<std::mutex> lock (state->mutex);
        state->done = true;
        state->ended.notify_all();
    });

    bool done = false;
    {
        std::unique_lock<std::mutex> lock (state->mutex);
        done = state->ended.wait_for (lock, std::chrono::milliseconds (serverCallLimitMs), [&] { return state->done; });
    }

    if (done)
    {
        thread.join();
        return true;
    }

    // The thread ends if the server ever answers; what the call and libjack use stays regardless.
    thread.detach();
    link->givenUp.store (true, std::memory_order_release);
    getGivenUpParts().push_back (link);
    if (keepAlive != nullptr)
        getGivenUpParts().push_back (std::move (keepAlive));
    return false;
}

bool TRJackClient::wasAnyGivenUp() noexcept
{
    return ! getGivenUpParts().empty();
}

void TRJackClient::closeIfGone()
{
    if (isGone())
        close();
}

void TRJackClient::closeGoneClients()
{
    for (auto& weak : getOpenClients())
        if (auto c = weak.lock())
            c->closeIfGone();
}

void TRJackClient::close()
{
    if (link->client == nullptr || link->givenUp.load (std::memory_order_acquire))
        return;

    if (isGone())
    {
        link->waitForNotificationThreadToLeave();
        jack_client_close (std::exchange (link->client, nullptr));
        return;
    }

    // The program is done with JACK. Should the close block on a hung server, or on a lock
    // that another thread left held, the program still goes on to its end.
    if (callServer ([] (jack_client_t* c) { jack_client_close (c); }))
        link->client = nullptr;
}

void TRJackClient::Link::waitForNotificationThreadToLeave() const
{
    const auto end = std::chrono::steady_clock::now() + threadExitLimit;
    while (std::chrono::steady_clock::now() < end)
    {
        if (const int id = notificationThreadId.load (std::memory_order_acquire); id != 0 && ! threadExists (id))
            return;

        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
}

void TRJackClient::Link::handleShutdown (const char* reason)
{
    if (reason != nullptr && ! reasonWritten.load (std::memory_order_acquire))
    {
        std::strncpy (shutdownReason.data(), reason, shutdownReason.size() - 1);
        reasonWritten.store (true, std::memory_order_release);
    }

    // The process thread, should it report first, is cancelled safely where it waits.
    if (jack_client_thread_id (client) != pthread_self())
        notificationThreadId.store ((int) gettid(), std::memory_order_release);

    if (gone.exchange (true, std::memory_order_acq_rel))
        return;

    const juce::ScopedLock lock (listenerLock);
    if (shutdownListener)
        shutdownListener();
}
