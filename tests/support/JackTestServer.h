#pragma once

#include <jack/jack.h>

#include <atomic>
#include <string>
#include <vector>

namespace tavrisen::test
{
    /** A JACK server of this test's own on the dummy back end (no sound card, no real-time
        rights needed), under a name no other run uses; every JACK client of this process
        connects to it. Stopped when the object goes. What a stopped server leaves in
        /dev/shm (the semaphores of the clients still on it) is removed, and the test program
        removes the servers' shared registry at its end when it made it and no server is left. */
    class JackTestServer
    {
    public:
        static constexpr int sampleRate = 48000;
        static constexpr int periodSize = 256;
        static constexpr int numPorts = 8;

        JackTestServer();
        ~JackTestServer();

        /** True once the server accepts clients. */
        bool isReady() const  { return ready; }

        /** Stops the server as a user would (SIGTERM); its clients lose it. */
        void stop();
        /** Holds the server where it is (SIGSTOP), as a server that hangs; its clients wait. */
        void pause();
        /** Lets a held server go on (SIGCONT). */
        void resume();
        /** Ends the server at once (SIGKILL), as a crash does. */
        void kill();
        /** Starts a new server under the same name; true once it accepts clients. */
        bool restart();

        const std::string& getName() const  { return name; }
        std::string getLog() const;

    private:
        void start();

        std::string name;
        std::string logPath;
        int pid = -1;
        bool ready = false;
        bool paused = false;
    };

    /** A JACK client of fixed ports whose process callback the subclass supplies. */
    class JackTestClient
    {
    public:
        JackTestClient (const char* clientName, const char* portPrefix, bool outputs);
        virtual ~JackTestClient();

        bool isActive() const  { return active; }

        /** Joins the server again as a new client of the same name and ports (after the
            server was restarted); true when active. */
        bool reopen();

        jack_client_t* getClient() const  { return client; }

    protected:
        /** Starts the callbacks; called by the subclass once it is built. */
        void activate();
        /** Stops the callbacks; called by the subclass before its members go. */
        void deactivate();

        virtual void process (jack_nframes_t numFrames) = 0;

        jack_client_t* client = nullptr;
        std::vector<jack_port_t*> ports;
        bool active = false;

    private:
        void open();
        static int processCallback (jack_nframes_t numFrames, void* self);

        std::string clientName, portPrefix;
        bool outputs = false;
    };

    /** Counts the samples that are not zero on its first input port. */
    class SignalCounter : public JackTestClient
    {
    public:
        SignalCounter();
        ~SignalCounter() override  { deactivate(); }

        int64_t getCount() const  { return count.load(); }

    private:
        void process (jack_nframes_t numFrames) override;

        std::atomic<int64_t> count { 0 };
    };

    /** Plays a known ramp into one of its ports, silence into the others. Seen by the host
        as an input device whose channels are its ports. */
    class SignalSource : public JackTestClient
    {
    public:
        static constexpr int period = 4093;

        SignalSource();
        ~SignalSource() override  { deactivate(); }

        /** Sample n of the signal: distinct, exactly representable values, so any run of
            samples tells its own position. */
        static float valueAt (int64_t n)  { return (float) (n % period + 1) / 8192.0f; }

        void playOn (int port)               { playingPort.store (port); }
        int64_t getCycles() const            { return cycles.load(); }

    private:
        void process (jack_nframes_t numFrames) override;

        std::atomic<int> playingPort { -1 };
        std::atomic<int64_t> cycles { 0 };
        int64_t position = 0;
    };

    /** Records all of its ports into buffers sized up front. Seen by the host as an output device. */
    class Recorder : public JackTestClient
    {
    public:
        static constexpr int capacity = 64 * JackTestServer::periodSize;

        Recorder();
        ~Recorder() override  { deactivate(); }

        void start()                         { recorded.store (0); armed.store (true); }
        bool isFull() const                  { return recorded.load() >= capacity; }
        const std::vector<float>& getChannel (int port) const  { return buffers[(size_t) port]; }

    private:
        void process (jack_nframes_t numFrames) override;

        std::vector<std::vector<float>> buffers;
        std::atomic<bool> armed { false };
        std::atomic<int> recorded { 0 };
    };
}
