#pragma once

#include <string>

namespace tavrisen::test
{
    /** What JACK leaves in /dev/shm and what the tests remove of it.

        libjack makes the folder of its metadata database (jack_db-<uid>) at the first client
        a process opens, whether a server answers or not; the first server on a machine makes
        the servers' registry (jack-shm-registry). Nothing removes either, nor the segments
        (jack-<uid>-<n>) of a killed server once no other server ends cleanly after it. A test
        program that made them removes them at its end, when no live server is registered;
        removing them earlier would leave this process's libjack on files that no later
        server uses.

        Call before this process, or a child it starts, first reaches libjack. */
    void noteJackUse();

    /** jackd registers itself in one of eight places of the registry and gives its place up
        only when it ends cleanly. A server of a test that crashed keeps its place for good,
        and once all eight are held no server starts on this machine: a place whose server
        process is gone is freed here, as jackd itself frees one of its own name. */
    void releaseDeadServerPlaces();

    /** A server that ends leaves the semaphore of every client still on it (and, killed, its
        socket); their names carry the server's name. Call once its process has ended. */
    void removeServerLeftovers (const std::string& serverName);
}
