#include "TRXlibQueueWatch.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

// JUCE installs its X error handlers only in a standalone application; without them the
// first harmless X error of a window opened under Xvfb, with no window manager, ends the
// process. The factory marks this binary as one; nothing ever calls it.
namespace
{
    struct WindowTestApplication : juce::JUCEApplication
    {
        const juce::String getApplicationName() override     { return "Tavrisen window tests"; }
        const juce::String getApplicationVersion() override  { return "1.0"; }
        void initialise (const juce::String&) override        {}
        void shutdown() override                              {}
    };

    juce::JUCEApplicationBase* createWindowTestApplication()
    {
        return new WindowTestApplication();
    }
}

namespace
{
    const char* const noDisplayMessage = "No X display: run the window tests under a virtual one, "
                                         "e.g. xvfb-run -a ctest -L gui, or xvfb-run -a tavrisen_gui_tests";

    /** Without a display every test is skipped before its fixture runs; listing them still works. */
    struct SkipWithoutDisplay : ::testing::EmptyTestEventListener
    {
        void OnTestStart (const ::testing::TestInfo&) override  { GTEST_SKIP() << noDisplayMessage; }
    };
}

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);

    // Set before the GUI initialiser, which creates the message manager and the X connection.
    juce::JUCEApplicationBase::createInstance = &createWindowTestApplication;
    const juce::ScopedJuceInitialiser_GUI juce;

    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        ::testing::UnitTest::GetInstance()->listeners().Append (new SkipWithoutDisplay());

    // As in the application: the windows opened here see the input that Xlib queued aside.
    const TRXlibQueueWatch xlibQueueWatch;

    return RUN_ALL_TESTS();
}
