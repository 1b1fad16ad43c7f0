/*
 * Starts a private jackd with the dummy driver for a test and gives it JACK clients that play,
 * record or count signal. The server is forked under a name unique to this process and each
 * instance, and the environment points every client in the process at it. start() polls until a
 * probe client can connect, and stop() or kill() end it and remove its leftovers. Clients register
 * numPorts ports at open and must be activated before their process callbacks run. Those callbacks
 * run on JACK's thread and share their state with the test through atomics.
 */
#include "JackTestServer.h"
#include "JackSharedMemory.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <signal.h>
#include <sstream>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace tavrisen::test
{
namespace
{
    // Counts servers made in this process, so a second server in the same process gets its own
    // name and log.
    std::atomic<int> serverCount { 0 };

    bool serverAcceptsClients()
    {
        jack_status_t status {};
        // JackNoStartServer keeps the probe from launching a server of its own when none answers
        // yet.
        if (auto* probe = jack_client_open ("tavrisen-probe", JackNoStartServer, &status))
        {
            jack_client_close (probe);
            return true;
        }
        return false;
    }

    // libjack reports a missing server on stderr; a server still starting is expected here.
    void quietJackErrors (const char*) {}
}

JackTestServer::JackTestServer()
{
    // A name such as "tavrisen-test-1234-0": the pid keeps parallel test programs apart and the
    // counter keeps servers within one process apart.
    name = "tavrisen-test-" + std::to_string (getpid()) + "-" + std::to_string (serverCount++);
    logPath = "/tmp/" + name + ".log";

    // Every client of this process, the host's included, finds the server by this name.
    setenv ("JACK_DEFAULT_SERVER", name.c_str(), 1);
    jack_set_error_function (quietJackErrors);
    start();
}

void JackTestServer::start()
{
    ready = false;
    noteJackUse();
    // Must come before the fork: with all eight registry places held by dead servers, jackd could
    // not register.
    releaseDeadServerPlaces();

    // In its default asynchronous mode a client that runs late under load reads or leaves
    // buffers of the wrong cycle, and recordings catch signal on outputs nothing routes to.
    const std::vector<std::string> arguments {
        "jackd", "--no-realtime", "--sync", "-n", name, "-t", "5000",
        "-d", "dummy", "-r", std::to_string (sampleRate), "-p", std::to_string (periodSize),
        "-C", std::to_string (numPorts), "-P", std::to_string (numPorts) };

    // execvp takes char*; the pointers stay valid because arguments outlives the exec in the
    // child.
    std::vector<char*> argv;
    for (const auto& argument : arguments)
        argv.push_back (const_cast<char*> (argument.c_str()));
    argv.push_back (nullptr);

    // The log is opened before the fork so the child needs only dup2, and the parent closes its
    // copy afterwards.
    const int logFile = open (logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);

    pid = fork();
    if (pid == 0)
    {
        // The server must not outlive a test that crashes. SIGTERM lets it leave the shared
        // registry of servers, whose few places a killed one would hold for good.
        prctl (PR_SET_PDEATHSIG, SIGTERM);
        if (logFile >= 0)
        {
            dup2 (logFile, STDOUT_FILENO);
            dup2 (logFile, STDERR_FILENO);
        }
        execvp ("jackd", argv.data());
        _exit (127);
    }

    if (logFile >= 0)
        close (logFile);

    if (pid < 0)
        return;

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (10);
    while (std::chrono::steady_clock::now() < deadline)
    {
        int status = 0;
        // A server that exits during start-up leaves pid at -1 and ready false, so later stop and
        // kill calls do nothing.
        if (waitpid (pid, &status, WNOHANG) == pid)
        {
            pid = -1;
            return;
        }

        if (serverAcceptsClients())
        {
            ready = true;
            return;
        }

        // Polls every 50 ms for at most 10 seconds; on timeout ready stays false while the process
        // may still be running.
        std::this_thread::sleep_for (std::chrono::milliseconds (50));
    }
}

JackTestServer::~JackTestServer()
{
    stop();
    // Undone after stop, so that clients opened later in this process no longer look for the ended
    // server.
    unsetenv ("JACK_DEFAULT_SERVER");
    std::remove (logPath.c_str());
}

bool JackTestServer::restart()
{
    stop();
    start();
    return ready;
}

void JackTestServer::pause()
{
    if (pid > 0 && ! paused)
        paused = ::kill (pid, SIGSTOP) == 0;
}

void JackTestServer::resume()
{
    if (pid > 0 && paused)
        ::kill (pid, SIGCONT);
    // Cleared even when no signal is sent, so the state stays consistent after the process is
    // gone.
    paused = false;
}

void JackTestServer::kill()
{
    ready = false;
    if (pid > 0)
    {
        ::kill (pid, SIGKILL);
        int status = 0;
        // The blocking wait reaps the child before its leftovers are removed, since they may only
        // be removed once it has ended.
        waitpid (pid, &status, 0);
        pid = -1;
        paused = false;
        removeServerLeftovers (name);
    }
}

void JackTestServer::stop()
{
    ready = false;
    if (pid > 0)
    {
        ::kill (pid, SIGTERM);
        resume();   // a held server takes the signal once it goes on

        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (3);
        int status = 0;
        // Waits up to 3 seconds, polling every 20 ms, for a clean exit, then falls back to SIGKILL
        // and a blocking wait.
        while (waitpid (pid, &status, WNOHANG) == 0)
        {
            if (std::chrono::steady_clock::now() > deadline)
            {
                ::kill (pid, SIGKILL);
                waitpid (pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for (std::chrono::milliseconds (20));
        }
        pid = -1;
        removeServerLeftovers (name);
    }
}

std::string JackTestServer::getLog() const
{
    std::ifstream file (logPath);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

JackTestClient::JackTestClient (const char* name, const char* prefix, bool isOutput)
    : clientName (name), portPrefix (prefix), outputs (isOutput)
{
    open();
}

void JackTestClient::open()
{
    jack_status_t status {};
    client = jack_client_open (clientName.c_str(), JackNoStartServer, &status);
    if (client == nullptr)
        return;

    ports.clear();
    for (int i = 0; i < JackTestServer::numPorts; ++i)
    {
        // Ports are numbered from 1, so a prefix of "signal_" gives "signal_1" to
        // "signal_<numPorts>".
        const auto portName = portPrefix + std::to_string (i + 1);
        ports.push_back (jack_port_register (client, portName.c_str(), JACK_DEFAULT_AUDIO_TYPE,
                                             outputs ? JackPortIsOutput : JackPortIsInput, 0));
    }

    // The callback is set before any activate(), as JACK requires. If the open failed the client
    // stays null, so activate() leaves it inactive.
    jack_set_process_callback (client, processCallback, this);
}

JackTestClient::~JackTestClient()
{
    deactivate();
    if (client != nullptr)
        jack_client_close (client);
}

bool JackTestClient::reopen()
{
    // The old server is gone, and libjack deletes the clients it left behind at the next
    // client it opens: closing this one would free it twice.
    client = nullptr;
    active = false;

    open();
    activate();
    return active;
}

void JackTestClient::activate()
{
    active = client != nullptr && jack_activate (client) == 0;
}

void JackTestClient::deactivate()
{
    // jack_deactivate is called only on a client that activated, which also covers a null client.
    if (active)
        jack_deactivate (client);
    active = false;
}

int JackTestClient::processCallback (jack_nframes_t numFrames, void* self)
{
    static_cast<JackTestClient*> (self)->process (numFrames);
    // Always returns 0, the value JACK takes as success for a process callback.
    return 0;
}

SignalSource::SignalSource() : JackTestClient ("tavsource", "signal_", true)
{
    activate();
}

void SignalSource::process (jack_nframes_t numFrames)
{
    // Reads the port once per cycle, so a change made during a cycle applies to the whole of the
    // next one.
    const int port = playingPort.load();
    for (int p = 0; p < (int) ports.size(); ++p)
    {
        auto* buffer = static_cast<float*> (jack_port_get_buffer (ports[(size_t) p], numFrames));
        for (jack_nframes_t i = 0; i < numFrames; ++i)
            buffer[i] = p == port ? valueAt (position + (int64_t) i) : 0.0f;
    }

    position += numFrames;
    cycles.fetch_add (1);
}

Recorder::Recorder() : JackTestClient ("tavrecorder", "record_", false),
                       buffers ((size_t) JackTestServer::numPorts, std::vector<float> ((size_t) capacity, 0.0f))
{
    activate();
}

void Recorder::process (jack_nframes_t numFrames)
{
    if (! armed.load())
        return;

    const int start = recorded.load();
    // Clamps to the space left: with a capacity of 1000, a start of 900 and 256 frames, only 100
    // frames are copied, recorded becomes 1000 and recording disarms.
    const int count = std::min ((int) numFrames, capacity - start);
    for (size_t p = 0; p < ports.size(); ++p)
    {
        const auto* buffer = static_cast<const float*> (jack_port_get_buffer (ports[p], numFrames));
        std::copy (buffer, buffer + count, buffers[p].begin() + start);
    }

    recorded.store (start + count);
    if (start + count >= capacity)
        armed.store (false);
}

SignalCounter::SignalCounter() : JackTestClient ("tavcounter", "count_", false)
{
    activate();
}

void SignalCounter::process (jack_nframes_t numFrames)
{
    const auto* buffer = static_cast<const float*> (jack_port_get_buffer (ports[0], numFrames));
    // Only the first port is counted; samples on the other ports are ignored.
    const auto nonZero = std::count_if (buffer, buffer + numFrames, [] (float sample) { return sample != 0.0f; });
    count.fetch_add ((int64_t) nonZero);
}
}
