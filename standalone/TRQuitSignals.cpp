/*
 * Turns SIGINT, SIGTERM and SIGHUP into calls of the handler on the message thread. The signal
 * handler writes each signal number as one byte into a non-blocking pipe, whose read end the event
 * loop watches. A watcher thread, woken through a semaphore for each signal, compares the received
 * and taken-up counts and ends the process when a signal stays unread past unansweredLimitMs while
 * isWaitingForever reports true. The write end and semaphore are file-wide, so only one instance
 * may exist at a time.
 */
#include "TRQuitSignals.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <fcntl.h>
#include <semaphore.h>
#include <unistd.h>

namespace
{
    constexpr std::array<int, 3> quitSignals { SIGINT, SIGTERM, SIGHUP };

    std::atomic<int> signalWriteEnd { -1 };
    std::atomic<int> interruptions { 0 };

    // Counted by the handler and by the message thread that takes the signals up.
    std::atomic<int> signalsReceived { 0 };
    std::atomic<int> signalsTakenUp { 0 };
    sem_t signalArrived;

    // With SIGINT then SIGHUP, the first raises interruptions to 1 and is queued, and the second
    // finds 1 and exits; SIGTERM is never counted here.
    extern "C" void writeSignalToPipe (int signalNumber)
    {
        // Only async-signal-safe calls here.

        // A second Ctrl+C ends the program at once, wherever the first one's quit is: the
        // message thread that would carry it out may be the one that waits.
        if (signalNumber != SIGTERM && interruptions.fetch_add (1) > 0)
            ::_exit (0);

        // write can change errno, which the interrupted code may be about to read.
        const int savedErrno = errno;
        if (const int fd = signalWriteEnd.load(); fd >= 0)
        {
            signalsReceived.fetch_add (1);
            const auto byte = (unsigned char) signalNumber;
            [[maybe_unused]] const auto written = ::write (fd, &byte, 1);
            ::sem_post (&signalArrived);
        }
        errno = savedErrno;
    }

    void setHandler (int signalNumber, void (*function) (int))
    {
        struct sigaction action {};
        action.sa_handler = function;
        sigemptyset (&action.sa_mask);
        // SA_RESTART resumes most system calls the signal interrupts instead of failing them with
        // EINTR.
        action.sa_flags = SA_RESTART;
        ::sigaction (signalNumber, &action, nullptr);
    }
}

TRQuitSignals::TRQuitSignals (Handler handlerToCall, std::function<bool()> isWaitingForever)
    : handler (std::move (handlerToCall)), waitsForever (std::move (isWaitingForever))
{
    jassert (signalWriteEnd.load() < 0);

    int fds[2];
    if (::pipe2 (fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;

    readEnd = fds[0];
    ::sem_init (&signalArrived, 0, 0);
    if (waitsForever != nullptr)
        watcher = std::thread ([this] { watchUnansweredSignals(); });

    // Published only after sem_init, since the handler posts the semaphore whenever it finds a
    // write end.
    signalWriteEnd = fds[1];

    juce::LinuxEventLoop::registerFdCallback (readEnd, [this] (int) { readPendingSignals(); });

    // Handlers go in last, once the pipe and its reader are ready.
    for (const int signalNumber : quitSignals)
        setHandler (signalNumber, writeSignalToPipe);
}

TRQuitSignals::~TRQuitSignals()
{
    if (readEnd < 0)
        return;

    // Default handlers return first, and the write end is swapped to -1, so a late handler skips
    // the closed pipe.
    for (const int signalNumber : quitSignals)
        setHandler (signalNumber, SIG_DFL);

    juce::LinuxEventLoop::unregisterFdCallback (readEnd);
    ::close (signalWriteEnd.exchange (-1));

    if (watcher.joinable())
    {
        // The post wakes a watcher blocked in sem_wait so it sees watching is false.
        watching = false;
        ::sem_post (&signalArrived);
        watcher.join();
    }

    ::sem_destroy (&signalArrived);
    ::close (readEnd);
}

void TRQuitSignals::watchUnansweredSignals()
{
    while (watching)
    {
        while (::sem_wait (&signalArrived) != 0 && errno == EINTR) {}

        // Until the message thread takes up every signal so far, or is found waiting for good.
        const auto start = std::chrono::steady_clock::now();
        while (watching && signalsTakenUp.load() < signalsReceived.load())
        {
            // waitsForever is asked only after the limit, then again every 20 ms.
            if (std::chrono::steady_clock::now() - start > std::chrono::milliseconds (unansweredLimitMs) && waitsForever())
            {
                static constexpr char message[] = "Tavrisen: quitting without the final saves; the program waits for an audio server that does not answer\n";
                [[maybe_unused]] const auto written = ::write (STDERR_FILENO, message, sizeof (message) - 1);
                ::_exit (0);
            }

            std::this_thread::sleep_for (std::chrono::milliseconds (20));
        }
    }
}

void TRQuitSignals::readPendingSignals()
{
    unsigned char signals[16];
    for (;;)
    {
        const auto count = ::read (readEnd, signals, sizeof (signals));
        // The pipe is non-blocking, so the loop ends when nothing is left instead of blocking the
        // message thread.
        if (count <= 0)
            break;

        for (ssize_t i = 0; i < count; ++i)
        {
            // Counted before the handler runs, so a signal counts as taken up once read, whatever
            // the handler then does.
            signalsTakenUp.fetch_add (1);
            if (handler != nullptr)
                handler ((int) signals[i]);
        }
    }
}
