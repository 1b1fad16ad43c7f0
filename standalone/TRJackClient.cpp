#include "TRJackClient.h"
#include "TRJackAudioIODeviceType.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>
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

    // Every client of this program, message thread only.
    std::vector<std::weak_ptr<TRJackClient>>& getOpenClients()
    {
        static std::vector<std::weak_ptr<TRJackClient>> clients;
        return clients;
    }
}

std::shared_ptr<TRJackClient> TRJackClient::open()
{
    closeGoneClients();

    jack_status_t status {};
    auto* client = jack_client_open (TRJackAudioIODeviceType::clientName, JackNoStartServer, &status);
    if (client == nullptr)
        return {};

    std::shared_ptr<TRJackClient> result (new TRJackClient (client));
    auto& clients = getOpenClients();
    clients.erase (std::remove_if (clients.begin(), clients.end(), [] (const auto& c) { return c.expired(); }), clients.end());
    clients.push_back (result);
    return result;
}

TRJackClient::TRJackClient (jack_client_t* openClient) : client (openClient)
{
    // libjack calls the first for the first notice of the end and the second for the next:
    // the notification thread always gives one, the process thread may give the first.
    jack_on_info_shutdown (client, infoShutdownCallback, this);
    jack_on_shutdown (client, shutdownCallback, this);
}

TRJackClient::~TRJackClient()
{
    close();
}

jack_client_t* TRJackClient::get() const noexcept
{
    return isGone() ? nullptr : client;
}

juce::String TRJackClient::getShutdownReason() const
{
    if (! reasonWritten.load (std::memory_order_acquire))
        return {};

    return juce::String (juce::CharPointer_UTF8 (shutdownReason.data()));
}

void TRJackClient::setShutdownListener (std::function<void()> listener)
{
    const juce::ScopedLock lock (listenerLock);
    shutdownListener = std::move (listener);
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
    if (client == nullptr)
        return;

    if (isGone())
    {
        waitForNotificationThreadToLeave();
        jack_client_close (std::exchange (client, nullptr));
        return;
    }

    // The program is done with JACK. Should the close block on a lock that another thread
    // left held, the program still goes on to its end.
    auto closing = std::async (std::launch::async, [c = std::exchange (client, nullptr)] { jack_client_close (c); });
    if (closing.wait_for (threadExitLimit) != std::future_status::ready)
        std::thread ([c = std::move (closing)]() mutable { c.wait(); }).detach();
}

void TRJackClient::waitForNotificationThreadToLeave() const
{
    const auto end = std::chrono::steady_clock::now() + threadExitLimit;
    while (std::chrono::steady_clock::now() < end)
    {
        if (const int id = notificationThreadId.load (std::memory_order_acquire); id != 0 && ! threadExists (id))
            return;

        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
}

void TRJackClient::handleShutdown (const char* reason)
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

void TRJackClient::infoShutdownCallback (jack_status_t, const char* reason, void* self)
{
    static_cast<TRJackClient*> (self)->handleShutdown (reason);
}

void TRJackClient::shutdownCallback (void* self)
{
    static_cast<TRJackClient*> (self)->handleShutdown (nullptr);
}
