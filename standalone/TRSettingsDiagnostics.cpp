/*
 * Builds and records the settings diagnostics. buildEnvironmentReport gathers facts about the
 * user, the paths, the settings file and its stored XML values as lines that end in CRLF, and the
 * load and save reports put their own lines before or around it. appendDiagnosticLog adds each
 * report to the log beside the settings file, with a time stamp and a closing rule, and also
 * writes it to the debug log. showReportDialog either passes the report to the single shared
 * handler set through setReportDialogHandler, or shows an asynchronous box when a display exists.
 */
#include "TRSettingsDiagnostics.h"
#include "TRPlatformInfo.h"
#include "TRSettingsFile.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace
{
    const juce::String crlf ("\r\n");
    constexpr const char* diagnosticLogFileName = "Tavrisen.settings.diagnostic.txt";
    constexpr const char* debugLogPrefix = "[Tavrisen settings diagnostics] ";
    constexpr int logStreamBufferSize = 16384;
    constexpr int ruleLength = 40;

    // A function-local static, so the handler exists from the first call on, every set and show
    // uses the same one, and it starts empty.
    ReportDialogHandler& reportDialogHandler()
    {
        static ReportDialogHandler handler;
        return handler;
    }

    const char* yesNo (bool value)  { return value ? "yes" : "no"; }

    // Each report line ends in CRLF, e.g. line ("Settings file exists: ", "yes") gives "Settings
    // file exists: yes\r\n".
    juce::String line (const char* label, const juce::String& value)
    {
        return juce::String (label) + value + crlf;
    }
}

juce::String formatDiagnosticTime (juce::Time time)
{
    return time.toString (true, true, true, true);
}

juce::File getDiagnosticLogFile (juce::PropertiesFile* settings)
{
    return settings->getFile().getSiblingFile (diagnosticLogFileName);
}

void appendDiagnosticLog (juce::PropertiesFile* settings, const juce::String& title, const juce::String& reportText)
{
    const auto logFile = getDiagnosticLogFile (settings);

    // createDirectory also succeeds when the folder already exists; without a folder nothing is
    // written, not even to the debug log.
    if (! logFile.getParentDirectory().createDirectory())
        return;

    const auto record = "[" + formatDiagnosticTime (juce::Time::getCurrentTime()) + "] " + title + crlf
                      + reportText + crlf
                      + juce::String::repeatedString ("-", ruleLength) + crlf;

    {
        // FileOutputStream writes at the end of an existing file, so each call adds its record
        // after the earlier ones; the inner block closes the stream before the debug log is
        // written.
        juce::FileOutputStream stream (logFile, logStreamBufferSize);

        if (stream.openedOk())
        {
            // The log holds line feeds only, also inside the report text.
            for (auto* byte = record.toRawUTF8(); *byte != 0; ++byte)
            {
                if (*byte == '\r')
                    continue;

                // A failed write stops the record at that byte, and whatever was written before it
                // stays.
                if (! stream.writeByte (*byte))
                    break;
            }
        }
    }

    juce::Logger::writeToLog (debugLogPrefix + title + crlf + reportText);
}

juce::String buildEnvironmentReport (juce::PropertiesFile* settings)
{
    const auto settingsFile = settings->getFile();
    const bool fileExists = settingsFile.existsAsFile();

    juce::String report;
    // Named for what they are on this platform: the login user and the root of the
    // per-user configuration folders.
    report << line ("User: ", TRPlatformInfo::getUserName())
           << line ("Executable path: ", TRPlatformInfo::getExecutablePath())
           << line ("Configuration folder root: ", TRPlatformInfo::getUserConfigFolder())
           << line ("Settings path: ", settingsFile.getFullPathName())
           << line ("Parent folder exists: ", yesNo (settingsFile.getParentDirectory().isDirectory()))
           << line ("Settings file exists: ", yesNo (fileExists))
           << line ("PropertiesFile load valid: ", settings->isValidFile() ? "yes" : "NO");

    // Only a file kept during this run that is still on disk gets a line.
    const auto kept = getKeptUnreadableSettingsFile (settingsFile);
    if (kept != juce::File())
        report << line ("Unreadable settings file kept as: ", kept.getFullPathName());

    if (fileExists)
    {
        report << line ("File size: ", juce::String (settingsFile.getSize()) + " bytes")
               << line ("Last modified: ", formatDiagnosticTime (settingsFile.getLastModificationTime()));
    }

    // Both go through the depth check, so a value nested too deeply reads as "missing or invalid"
    // instead of being parsed.
    const auto audioSetup = getSettingsXmlValue (*settings, "audioSetup");
    const auto instanceGraph = getSettingsXmlValue (*settings, "instanceGraph");

    report << line ("audioSetup property: ", audioSetup != nullptr ? "valid XML" : "missing or invalid")
           << line ("instanceGraph property: ", instanceGraph != nullptr ? "valid XML" : "missing or invalid");

    if (instanceGraph != nullptr)
    {
        // Counts only direct children of the root whose tag is FILTER in any letter case and whose
        // type attribute is exactly "tavRisen".
        int numFilters = 0;
        for (auto* child : instanceGraph->getChildIterator())
            if (child->getTagName().equalsIgnoreCase ("FILTER") && child->getStringAttribute ("type") == "tavRisen")
                ++numFilters;

        report << line ("instanceGraph root: ", instanceGraph->getTagName())
               << line ("Saved Tavrisen FILTER entries: ", juce::String (numFilters));
    }

    if (audioSetup != nullptr)
    {
        report << line ("Saved audio device type: ", audioSetup->getStringAttribute ("deviceType"))
               << line ("Saved audio input device: ", audioSetup->getStringAttribute ("audioInputDeviceName"))
               << line ("Saved audio output device: ", audioSetup->getStringAttribute ("audioOutputDeviceName"))
               << line ("Saved sample rate: ", audioSetup->getStringAttribute ("audioDeviceRate"))
               << line ("Saved buffer size: ", audioSetup->getStringAttribute ("audioDeviceBufferSize"));
    }

    return report;
}

void writeSettingsLoadReport (juce::PropertiesFile* settings, const juce::String& hostStatusReport)
{
    // hostStatusReport gets its own line end so that the log path starts a new line; the text
    // itself ends without one.
    const auto text = "Settings load report" + crlf
                    + buildEnvironmentReport (settings)
                    + hostStatusReport + crlf
                    + "Diagnostic log: " + getDiagnosticLogFile (settings).getFullPathName();

    appendDiagnosticLog (settings, "Settings load", text);
    // Shown after every load, unless no handler is set and no display is available.
    showReportDialog ("Tavrisen settings diagnostics", text);
}

void writeSettingsSaveReport (juce::PropertiesFile* settings, const juce::String& reason, bool saveResult)
{
    const auto text = "Save reason: " + reason + crlf
                    + "Save result: " + (saveResult ? "SUCCESS" : "FAILED") + crlf
                    + buildEnvironmentReport (settings);

    appendDiagnosticLog (settings, "Settings save", text);

    // A successful save is only logged. The dialog text adds the log's path, which the logged
    // record leaves out; buildEnvironmentReport ends in CRLF, so the path starts its own line.
    if (! saveResult)
        showReportDialog ("Tavrisen settings save FAILED",
                          text + "Diagnostic log: " + getDiagnosticLogFile (settings).getFullPathName());
}

void showReportDialog (const juce::String& title, const juce::String& reportText)
{
    // A non-empty handler takes the report instead of the screen, even when no display is
    // available.
    if (const auto& handler = reportDialogHandler())
    {
        handler (title, reportText);
        return;
    }

    if (! TRPlatformInfo::isDisplayAvailable())
        return;

    constexpr int numButtons = 2;
    const auto options = juce::MessageBoxOptions()
                             .withIconType (juce::MessageBoxIconType::InfoIcon)
                             .withTitle (title)
                             .withMessage (reportText)
                             .withButton ("Copy Report")
                             .withButton ("Close");

    // The lambda holds its own copy of the text, because the box answers after this function has
    // returned; index 0 is the first button, "Copy Report".
    juce::NativeMessageBox::showAsync (options, [text = reportText] (int result)
    {
        if (TRPlatformInfo::getPressedButtonIndex (result, numButtons) == 0)
            juce::SystemClipboard::copyTextToClipboard (text);
    });
}

void setReportDialogHandler (ReportDialogHandler handler)
{
    // Moves the new function into the shared slot; an empty one sends later reports back to the
    // screen.
    reportDialogHandler() = std::move (handler);
}
