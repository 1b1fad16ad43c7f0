#include "TRSingleInstanceLock.h"
#include "TRStandaloneApp.h"

#include <iostream>

juce::JUCEApplicationBase* juce_CreateApplication();
juce::JUCEApplicationBase* juce_CreateApplication()  { return new TRStandaloneApp(); }

int main (int argc, char* argv[])
{
    // Taken before the framework starts, so that a second launch by the same user ends
    // here without opening a device or a window; the running one never hears of it.
    const TRSingleInstanceLock instanceLock (TRSingleInstanceLock::getDefaultLockFile());
    if (instanceLock.isHeldByAnotherProcess())
    {
        std::cerr << "Tavrisen is already running." << std::endl;
        return 0;
    }

    juce::JUCEApplicationBase::createInstance = &juce_CreateApplication;
    return juce::JUCEApplicationBase::main (argc, (const char**) argv);
}
