#include "TRQuitSignals.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace
{
    constexpr std::array<int, 3> quitSignals { SIGINT, SIGTERM, SIGHUP };

    std::atomic<int> signalWriteEnd { -1 };
    std::atomic<int> interruptions { 0 };

    extern "C" void writeSignalToPipe (int signalNumber)
    {
        // Only async-signal-safe calls here.

        // A second Ctrl+C ends the program at once, wherever the first one's quit is: the
        // message thread that would carry it out may be the one that waits.
        if (signalNumber != SIGTERM && interruptions.fetch_add (1) > 0)
            ::_exit (0);

        const int savedErrno = errno;
        if (const int fd = signalWriteEnd.load(); fd >= 0)
        {
            const auto byte = (unsigned char) signalNumber;
            [[maybe_unused]] const auto written = ::write (fd, &byte, 1);
        }
        errno = savedErrno;
    }

    void setHandler (int signalNumber, void (*function) (int))
    {
        struct sigaction action {};
        action.sa_handler = function;
        sigemptyset (&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction (signalNumber, &action, nullptr);
    }
}

TRQuitSignals::TRQuitSignals (Handler handlerToCall)
    : handler (std::move (handlerToCall))
{
    jassert (signalWriteEnd.load() < 0);

    int fds[2];
    if (::pipe2 (fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;

    readEnd = fds[0];
    signalWriteEnd = fds[1];

    juce::LinuxEventLoop::registerFdCallback (readEnd, [this] (int) { readPendingSignals(); });

    for (const int signalNumber : quitSignals)
        setHandler (signalNumber, writeSignalToPipe);
}

TRQuitSignals::~TRQuitSignals()
{
    if (readEnd < 0)
        return;

    for (const int signalNumber : quitSignals)
        setHandler (signalNumber, SIG_DFL);

    juce::LinuxEventLoop::unregisterFdCallback (readEnd);
    ::close (signalWriteEnd.exchange (-1));
    ::close (readEnd);
}

void TRQuitSignals::readPendingSignals()
{
    unsigned char signals[16];
    for (;;)
    {
        const auto count = ::read (readEnd, signals, sizeof (signals));
        if (count <= 0)
            break;

        for (ssize_t i = 0; i < count; ++i)
            if (handler != nullptr)
                handler ((int) signals[i]);
    }
}
