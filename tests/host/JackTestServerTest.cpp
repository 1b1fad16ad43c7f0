#include "JackTestServer.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <string>
#include <vector>

using namespace tavrisen::test;

namespace
{
    std::vector<std::string> listSharedMemoryNaming (const std::string& text)
    {
        std::vector<std::string> names;
        if (DIR* folder = opendir ("/dev/shm"))
        {
            while (const dirent* entry = readdir (folder))
                if (const std::string name (entry->d_name); name.find (text) != std::string::npos)
                    names.push_back (name);
            closedir (folder);
        }
        return names;
    }
}

/** A server stopped while clients are still on it, as the tests stop theirs, leaves their
    semaphores behind; the test server removes them, whether it ended on SIGTERM or was held. */
TEST (JackTestServer, AStoppedServerLeavesNothingOfItsOwnInSharedMemory)
{
    for (const bool held : { false, true })
    {
        SCOPED_TRACE (held ? "held when stopped" : "running when stopped");
        JackTestServer server;
        ASSERT_TRUE (server.isReady()) << server.getLog();
        SignalCounter client;
        ASSERT_TRUE (client.isActive());
        EXPECT_FALSE (listSharedMemoryNaming (server.getName() + "_tavcounter").empty());

        if (held)
            server.pause();
        server.stop();
        EXPECT_EQ (listSharedMemoryNaming (server.getName()), std::vector<std::string> {});
    }
}
