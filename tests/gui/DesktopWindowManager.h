#pragma once

#include <juce_core/juce_core.h>

#include <sys/types.h>

namespace tavrisen::test
{
    /** A window manager on the test's display for the life of the object: the one that runs
        there already, or else openbox, started here and ended here through its own process id,
        never through a request that any openbox on the display would obey. */
    class DesktopWindowManager
    {
    public:
        DesktopWindowManager();
        ~DesktopWindowManager();

        /** Whether a window manager is ready on the display, whoever started it. */
        bool isRunning() const noexcept    { return running; }
        bool startedHere() const noexcept  { return openbox > 0; }

    private:
        void endOpenbox();

        pid_t openbox = 0;
        bool running = false;

        JUCE_DECLARE_NON_COPYABLE (DesktopWindowManager)
    };
}
