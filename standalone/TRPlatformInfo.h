#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The few facts the standalone host asks of the operating system. */
namespace TRPlatformInfo
{
    /** The login name of the user running the program, at most 255 characters; empty when unknown. */
    juce::String getUserName();

    /** Full path of the running program file. */
    juce::String getExecutablePath();

    /** The per-user configuration folder ($XDG_CONFIG_HOME, else ~/.config); empty when unknown. */
    juce::String getUserConfigFolder();

    /** The per-user settings file: "Tavrisen/Tavrisen.settings" inside the configuration folder. */
    juce::File getUserSettingsFile();

    /** True when a window can be shown. Never touches the windowing system without a display to talk to. */
    bool isDisplayAvailable();

    /** Gives each display whose server reports no refresh rate (a virtual display, VNC) the
        rate of hertz. The framework repaints each window from a timer at its display's rate,
        and assumes 100 Hz where none is reported; call this before windows are created. */
    void assumeRefreshRateWhereNoneIsReported (double hertz);

    /** The position of the pressed button (0 for the first) from the result a message box
        of this platform reports for it. */
    int getPressedButtonIndex (int messageBoxResult, int numButtons);
}
