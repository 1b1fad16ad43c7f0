#include "TRStandaloneApp.h"
#include "TRColours.h"
#include "TRJackClient.h"
#include "TRPlatformInfo.h"
#include "TRSettingsDiagnostics.h"
#include "TRSingleInstanceLock.h"
#include "TRTranslations.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>

#ifndef TAVRISEN_VERSION
 #error "TAVRISEN_VERSION comes from the project's version in CMake"
#endif

bool hasDiagnosticFlag (const juce::String& commandLine)
{
    juce::StringArray tokens;
    tokens.addTokens (commandLine, " \n\r\t", "\"");
    return tokens.contains ("--diagnostic", false);
}

TRStandaloneApp::TRStandaloneApp()
    : appProperties (TRPlatformInfo::getUserSettingsFile(), TRSettingsStore::getAllUsersFile())
{
}

TRStandaloneApp::~TRStandaloneApp() = default;

const juce::String TRStandaloneApp::getApplicationName()     { return "Tavrisen"; }
const juce::String TRStandaloneApp::getApplicationVersion()  { return TAVRISEN_VERSION; }

bool TRStandaloneApp::moreThanOneInstanceAllowed()
{
    // One instance per user is kept by the lock that main takes before the framework starts;
    // the framework's own lock here would be one for the whole machine.
    return true;
}

void TRStandaloneApp::initialise (const juce::String& commandLine)
{
    // First, so that a signal during start-up waits for the message loop and quits with the saves.
    quitSignals = std::make_unique<TRQuitSignals> ([this] (int signalNumber) { handleQuitSignal (signalNumber); },
                                                   [] { return TRJackClient::isWaitingForServer(); });

    juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);
    installTranslationsOnce();

    auto* settings = appProperties.getUserSettings();
    auto host = std::make_unique<TRStandaloneHost> (settings);

    if (TRPlatformInfo::isDisplayAvailable())
    {
        // The meters move at 60 Hz; repainting faster than that only costs the message thread.
        TRPlatformInfo::assumeRefreshRateWhereNoneIsReported (60.0);
        xlibQueueWatch = std::make_unique<TRXlibQueueWatch>();

        mainWindow = std::make_unique<TRStandaloneWindow> (juce::Colour (TRColours::background), std::move (host),
                                                           settings, hasDiagnosticFlag (commandLine));
        mainWindow->setVisible (true);

        if (settings != nullptr)
            writeSettingsLoadReport (settings, mainWindow->getHostStatusReport());
    }
    else
    {
        if (settings != nullptr)
            writeSettingsLoadReport (settings, host->buildStatusReport());

        standaloneHost = std::move (host);
    }
}

void TRStandaloneApp::shutdown()
{
    // A start from now on waits for this process to end rather than reporting it as running.
    TRSingleInstanceLock::announceQuitting();

    standaloneHost.reset();
    mainWindow.reset();
    xlibQueueWatch.reset();

    const bool saveResult = appProperties.saveIfNeeded();

    if (auto* settings = appProperties.getUserSettings())
        writeSettingsSaveReport (settings, "application shutdown", saveResult);

    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);

    // A JACK server that hung while the device closed holds threads of libjack that the
    // process's teardown would wait for or run beside; everything is saved by now.
    if (TRJackClient::wasAnyGivenUp())
    {
        std::fflush (nullptr);
        std::_Exit (0);
    }
}

void TRStandaloneApp::anotherInstanceStarted (const juce::String&)
{
}

void TRStandaloneApp::systemRequestedQuit()
{
    if (mainWindow != nullptr)
        mainWindow->confirmQuit();
    else
        quit();
}

void TRStandaloneApp::handleQuitSignal (int signalNumber)
{
    if (signalNumber == SIGTERM)
        systemRequestedQuit();
    else
        quit();
}
