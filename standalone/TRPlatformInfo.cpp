#include "TRPlatformInfo.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace
{
    constexpr int maxUserNameLength = 255;

    juce::String getHomeFolder()
    {
        if (const char* home = std::getenv ("HOME"); home != nullptr && *home != 0)
            return juce::String::fromUTF8 (home);

        char buffer[4096];
        passwd entry {};
        passwd* result = nullptr;
        if (getpwuid_r (geteuid(), &entry, buffer, sizeof (buffer), &result) == 0 && result != nullptr
             && result->pw_dir != nullptr)
            return juce::String::fromUTF8 (result->pw_dir);

        return {};
    }
}

juce::String TRPlatformInfo::getUserName()
{
    juce::String name;

    char buffer[4096];
    passwd entry {};
    passwd* result = nullptr;
    if (getpwuid_r (geteuid(), &entry, buffer, sizeof (buffer), &result) == 0 && result != nullptr
         && result->pw_name != nullptr)
        name = juce::String::fromUTF8 (result->pw_name);
    else if (const char* login = getlogin(); login != nullptr)
        name = juce::String::fromUTF8 (login);

    return name.substring (0, maxUserNameLength);
}

juce::String TRPlatformInfo::getExecutablePath()
{
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName();
}

juce::String TRPlatformInfo::getUserConfigFolder()
{
    // A relative XDG_CONFIG_HOME is invalid and is ignored.
    if (const char* xdg = std::getenv ("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/')
        return juce::File (juce::String::fromUTF8 (xdg)).getFullPathName();

    const auto home = getHomeFolder();
    if (home.isEmpty() || ! juce::File::isAbsolutePath (home))
        return {};

    return juce::File (home).getChildFile (".config").getFullPathName();
}

juce::File TRPlatformInfo::getUserSettingsFile()
{
    const auto folder = getUserConfigFolder();
    if (folder.isEmpty())
        return {};

    return juce::File (folder).getChildFile ("Tavrisen").getChildFile ("Tavrisen.settings");
}

bool TRPlatformInfo::isDisplayAvailable()
{
    // Without DISPLAY the framework would still try to reach an X server.
    if (const char* display = std::getenv ("DISPLAY"); display == nullptr || *display == 0)
        return false;

    if (juce::MessageManager::getInstanceWithoutCreating() == nullptr)
        return false;

    return ! juce::Desktop::getInstance().getDisplays().displays.isEmpty();
}

void TRPlatformInfo::assumeRefreshRateWhereNoneIsReported (double hertz)
{
    // The framework offers the list read-only but keeps it in an object of its own that is
    // not const; it rebuilds it, with the server's own figures, only when the displays change.
    auto& displays = const_cast<juce::Displays&> (juce::Desktop::getInstance().getDisplays());

    for (auto& display : displays.displays)
    {
        // A server without real video modes reports a dot clock of zero: a rate of 0 or NaN.
        const double reported = display.verticalFrequencyHz.value_or (0.0);

        if (! (reported >= 1.0))
            display.verticalFrequencyHz = hertz;
    }
}

int TRPlatformInfo::getPressedButtonIndex (int messageBoxResult, int numButtons)
{
    // Here the framework's message boxes are its own alert windows, whose first button
    // reports 1 and whose last button reports 0 when there are two or three buttons.
    if (numButtons < 2)
        return 0;

    if (messageBoxResult == 0)
        return numButtons - 1;

    return messageBoxResult - 1;
}
