#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <functional>

/*  The diagnostic log beside the settings file and the report dialogs, so that a user can
    see, copy and send what happened to their settings. Message thread only; the settings
    file passed in is never null.
*/

/** "Tavrisen.settings.diagnostic.txt" beside the settings file. */
juce::File getDiagnosticLogFile (juce::PropertiesFile* settings);

/** Appends one record (time stamp, title, report, rule) to the log, with line feeds only,
    and writes the title and report to the debug log. */
void appendDiagnosticLog (juce::PropertiesFile* settings, const juce::String& title, const juce::String& reportText);

/** Facts about the user, the paths, the settings file and the values stored in it. */
juce::String buildEnvironmentReport (juce::PropertiesFile* settings);

/** Logs the start-up's "Settings load" record and always shows it. */
void writeSettingsLoadReport (juce::PropertiesFile* settings, const juce::String& hostStatusReport);

/** Logs a "Settings save" record; a failed save is also shown. */
void writeSettingsSaveReport (juce::PropertiesFile* settings, const juce::String& reason, bool saveResult);

/** The asynchronous report box with "Copy Report" and "Close"; skipped without a display. */
void showReportDialog (const juce::String& title, const juce::String& reportText);

/** Day, abbreviated month, year and 24-hour time with seconds, e.g. "7 Mar 2026 9:05:03". */
juce::String formatDiagnosticTime (juce::Time time);

/** Receives every report dialog instead of the screen while set; an empty function restores the screen. */
using ReportDialogHandler = std::function<void (const juce::String& title, const juce::String& reportText)>;
void setReportDialogHandler (ReportDialogHandler handler);
