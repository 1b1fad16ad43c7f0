#include "DesktopWindowManager.h"
#include "WindowTestSupport.h"

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace tavrisen::test
{
    namespace
    {
        /** The window that the target's _NET_SUPPORTING_WM_CHECK names, if any. */
        juce::String supportingWindowNamedBy (const juce::StringArray& target)
        {
            juce::StringArray command { "xprop" };
            command.addArray (target);
            command.add ("_NET_SUPPORTING_WM_CHECK");
            const auto text = runCommand (command);   // "...(WINDOW): window id # 0x20020b"
            return text.contains ("window id #") ? text.fromLastOccurrenceOf ("#", false, false).trim() : juce::String();
        }

        /** The window of a running manager's mark on the root window, or nothing. A manager
            that ended without clearing its mark leaves it naming a window that is gone; a live
            one names a window that names itself. */
        juce::String liveManagerMark()
        {
            const auto window = supportingWindowNamedBy ({ "-root" });
            return window.isNotEmpty() && supportingWindowNamedBy ({ "-id", window }) == window ? window : juce::String();
        }

        bool hasExited (pid_t process)
        {
            int status = 0;
            return waitpid (process, &status, WNOHANG) == process;
        }
    }

    DesktopWindowManager::DesktopWindowManager()
    {
        if (displayHasWindowManager())
        {
            running = true;
            return;
        }

        // A mark left on the display is not the new manager's.
        const auto markBefore = liveManagerMark();

        posix_spawn_file_actions_t quiet;
        posix_spawn_file_actions_init (&quiet);
        posix_spawn_file_actions_addopen (&quiet, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen (&quiet, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        char* const arguments[] = { const_cast<char*> ("openbox"), const_cast<char*> ("--sm-disable"), nullptr };
        const auto spawned = posix_spawnp (&openbox, "openbox", &quiet, nullptr, arguments, environ);
        posix_spawn_file_actions_destroy (&quiet);
        if (spawned != 0)
        {
            openbox = 0;
            return;
        }

        bool exited = false;
        pumpMessagesUntilSeen ([&]
        {
            exited = hasExited (openbox);
            const auto mark = liveManagerMark();
            return exited || (mark.isNotEmpty() && mark != markBefore);
        });

        if (exited)
        {
            // Refused the display, as openbox does where another manager came first.
            openbox = 0;
            running = displayHasWindowManager();
            return;
        }
        const auto mark = liveManagerMark();
        running = mark.isNotEmpty() && mark != markBefore;
    }

    DesktopWindowManager::~DesktopWindowManager()
    {
        if (openbox > 0)
            endOpenbox();
    }

    void DesktopWindowManager::endOpenbox()
    {
        // Asked to end, openbox hands its windows back and clears its mark.
        ::kill (openbox, SIGTERM);
        for (int waited = 0; waited < 5000; waited += 10)
        {
            if (hasExited (openbox))
                return;
            juce::Thread::sleep (10);
        }
        ::kill (openbox, SIGKILL);
        waitpid (openbox, nullptr, 0);
    }
}
