#pragma once

#include "TRLookAndFeel.h"
#include "TRQuitSignals.h"
#include "TRSettingsStore.h"
#include "TRStandaloneHost.h"
#include "TRStandaloneWindow.h"
#include "TRXlibQueueWatch.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

/** Whether the command line holds the switch "--diagnostic" as a token of its own
    (case-sensitive; a quoted token keeps its quotes and so never matches). */
bool hasDiagnosticFlag (const juce::String& commandLine);

/** The standalone application: owns the settings store, the default look and feel and
    either the main window (which owns the host) or, without a display, the host itself.
    Its initialise and shutdown fix the order of the whole program's start-up and final saves.
*/
class TRStandaloneApp : public juce::JUCEApplication
{
public:
    TRStandaloneApp();
    ~TRStandaloneApp() override;

    const juce::String getApplicationName() override;
    const juce::String getApplicationVersion() override;
    bool moreThanOneInstanceAllowed() override;
    void initialise (const juce::String& commandLine) override;
    void shutdown() override;
    void anotherInstanceStarted (const juce::String& commandLine) override;
    void systemRequestedQuit() override;

    /** SIGTERM asks as the system's quit request does; SIGINT and SIGHUP quit at once. */
    void handleQuitSignal (int signalNumber);

private:
    TRSettingsStore appProperties;
    TRLookAndFeel lookAndFeel { 15.0f, 15.0f };
    std::unique_ptr<TRStandaloneWindow> mainWindow;
    std::unique_ptr<TRStandaloneHost> standaloneHost;
    std::unique_ptr<TRQuitSignals> quitSignals;
    std::unique_ptr<TRXlibQueueWatch> xlibQueueWatch;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TRStandaloneApp)
};
