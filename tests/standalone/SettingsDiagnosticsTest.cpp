/*
 * Tests the settings diagnostics helpers: time formatting, records appended to the log that sits
 * beside the settings file, the environment report, the load and save reports, the configuration
 * folder lookup and the display check. Reports separate lines with CRLF. The log stores line feeds
 * only, with each record headed by a bracketed time stamp and closed by 40 dashes. getLabels and
 * getValue split a report into its labelled lines, and ScopedEnvironment changes one environment
 * variable for the length of a scope. Dialogs and debug lines are caught by capture objects.
 */
#include "StandaloneTestSupport.h"
#include "TRPlatformInfo.h"
#include "TRSettingsDiagnostics.h"

#include <optional>
#include <regex>

using namespace tavrisen::test;

namespace
{
    // Report lines end with this pair.
    const juce::String crlf ("\r\n");

    /** The labels of a report's lines (the text up to and including ": "), in order. */
    juce::StringArray getLabels (const juce::String& report)
    {
        juce::StringArray labels;
        // fromTokens treats \r and \n each as a separator, so each CRLF leaves an empty token
        // between them, which the isNotEmpty check drops.
        for (const auto& line : juce::StringArray::fromTokens (report, crlf, {}))
            if (line.isNotEmpty())
                labels.add (line.upToFirstOccurrenceOf (": ", true, false));
        return labels;
    }

    juce::String getValue (const juce::String& report, const juce::String& label)
    {
        for (const auto& line : juce::StringArray::fromTokens (report, crlf, {}))
            if (line.startsWith (label))
                return line.substring (label.length());
        // "<absent>" makes a missing label fail an equality check instead of matching an empty
        // value.
        return "<absent>";
    }

    /** Sets an environment variable for one test and puts the old value back. */
    struct ScopedEnvironment
    {
        // Records the old value, then sets the new one; a null value unsets the variable. setenv
        // and unsetenv are POSIX calls.
        ScopedEnvironment (const char* n, const char* value) : name (n)
        {
            // The old value is copied into a std::string because the pointer getenv returns may
            // not stay valid once setenv changes the same variable.
            if (const char* old = std::getenv (name))
                previous = old;
            if (value != nullptr)
                setenv (name, value, 1);
            else
                unsetenv (name);
        }

        // Puts the saved value back, or removes the variable if it was unset before. Nested scopes
        // on the same name undo in reverse order, as locals are destroyed.
        ~ScopedEnvironment()
        {
            if (previous.has_value())
                setenv (name, previous->c_str(), 1);
            else
                unsetenv (name);
        }

        // Only the pointer is stored, so the name must outlive the object; the string literals
        // used here do.
        const char* name;
        std::optional<std::string> previous;
    };

    // Matches exactly one whole record: a time stamp with no leading zero on the day or the hour,
    // the title, the body with its CRLF turned into line feeds, and 40 dashes.
    const std::regex recordPattern ("\\[([0-9]{1,2}) ([A-Z][a-z]{2}) ([0-9]{4}) ([0-9]{1,2}):([0-9]{2}):([0-9]{2})\\] "
                                    "Settings save\nline one\nline two\n-{40}\n");
}

// juce::Time counts months from zero, so 2 is March and 11 is December. The final true makes these
// local times, which are the times the text shows.
TEST (SettingsDiagnostics, TimeStampHasNoLeadingZerosAndA24HourClock)
{
    EXPECT_EQ (formatDiagnosticTime (juce::Time (2026, 2, 7, 9, 5, 3, 0, true)), "7 Mar 2026 9:05:03");
    EXPECT_EQ (formatDiagnosticTime (juce::Time (2026, 11, 25, 23, 59, 0, 0, true)), "25 Dec 2026 23:59:00");
    EXPECT_EQ (formatDiagnosticTime (juce::Time (2027, 0, 1, 0, 0, 9, 0, true)), "1 Jan 2027 0:00:09");
}

// The settings folder does not exist yet, so the first append must create it. The log lands at the
// path getDiagnosticLogFile returns, and the same text goes to the debug log once, with its CRLF
// kept and a bracketed prefix added.
TEST (SettingsDiagnostics, FirstRecordCreatesTheFolderAndTheLogWithLineFeedsOnly)
{
    TempSettings temp;
    auto settings = temp.open();
    LogCapture debugLog;
    ASSERT_FALSE (temp.getFile().getParentDirectory().exists());

    appendDiagnosticLog (settings.get(), "Settings save", "line one\r\nline two");

    ASSERT_TRUE (temp.getLogFile().existsAsFile());
    EXPECT_EQ (temp.getLogFile(), getDiagnosticLogFile (settings.get()));

    const auto log = temp.readLog().toStdString();
    // There is no carriage return anywhere in the log, so the CRLF in the body is converted before
    // it is written.
    EXPECT_EQ (log.find ('\r'), std::string::npos);
    EXPECT_TRUE (std::regex_match (log, recordPattern)) << log;

    ASSERT_EQ (debugLog.messages.size(), 1);
    EXPECT_EQ (debugLog.messages[0], "[Tavrisen settings diagnostics] Settings save\r\nline one\r\nline two");
}

// The existing text stays first and two appends add two whole records after it, so the log is
// never truncated or rewritten.
TEST (SettingsDiagnostics, LogIsOnlyEverAppendedTo)
{
    TempSettings temp;
    auto settings = temp.open();
    temp.getLogFile().create();
    temp.getLogFile().replaceWithText ("an earlier run\n", false, false, nullptr);

    appendDiagnosticLog (settings.get(), "Settings save", "line one\r\nline two");
    appendDiagnosticLog (settings.get(), "Settings save", "line one\r\nline two");

    const auto log = temp.readLog().toStdString();
    const std::string earlier = "an earlier run\n";
    ASSERT_EQ (log.substr (0, earlier.size()), earlier);

    const auto records = log.substr (earlier.size());
    const std::regex twoRecords ("(\\[[^\\]]+\\] Settings save\nline one\nline two\n-{40}\n){2}");
    EXPECT_TRUE (std::regex_match (records, twoRecords)) << records;
}

// A folder that takes the log's name makes the write fail. The folder is left as it was, and the
// debug line is still produced.
TEST (SettingsDiagnostics, UnwritableLogDropsTheRecordButStillWritesTheDebugLine)
{
    TempSettings temp;
    auto settings = temp.open();
    ASSERT_TRUE (temp.getLogFile().createDirectory());   // the log's name is taken by a folder
    LogCapture debugLog;

    appendDiagnosticLog (settings.get(), "Settings load", "report");

    EXPECT_TRUE (temp.getLogFile().isDirectory());
    ASSERT_EQ (debugLog.messages.size(), 1);
    EXPECT_EQ (debugLog.messages[0], "[Tavrisen settings diagnostics] Settings load\r\nreport");
}

// A plain file where a parent folder of the settings file should be means no folder can be made.
// In that case not even the debug line is written, unlike the unwritable-log case above.
TEST (SettingsDiagnostics, LogFolderThatCannotBeCreatedDropsTheRecordAndTheDebugLine)
{
    TempSettings temp;
    const auto blocker = temp.folder.getChildFile ("not-a-folder");
    ASSERT_TRUE (blocker.replaceWithText ("a plain file"));
    juce::PropertiesFile settings (blocker.getChildFile ("Tavrisen").getChildFile ("Tavrisen.settings"), TempSettings::options());
    LogCapture debugLog;

    appendDiagnosticLog (&settings, "Settings save", "report");

    EXPECT_TRUE (blocker.existsAsFile());
    EXPECT_TRUE (debugLog.messages.isEmpty());
}

// In an empty temporary profile neither the folder nor the file exists. The report then leaves out
// the file size, modification time and saved set-up lines, reports both properties as missing or
// invalid, and still counts the load as valid.
TEST (SettingsDiagnostics, EnvironmentReportOfAFreshProfileLeavesOutTheDetailLines)
{
    TempSettings temp;
    auto settings = temp.open();

    const auto report = buildEnvironmentReport (settings.get());

    EXPECT_TRUE (report.endsWith (crlf));
    EXPECT_EQ (getLabels (report), juce::StringArray ({ "User: ", "Executable path: ", "Configuration folder root: ",
                                                        "Settings path: ", "Parent folder exists: ", "Settings file exists: ",
                                                        "PropertiesFile load valid: ", "audioSetup property: ",
                                                        "instanceGraph property: " }));
    EXPECT_EQ (getValue (report, "Settings path: "), temp.getFile().getFullPathName());
    EXPECT_EQ (getValue (report, "Parent folder exists: "), "no");
    EXPECT_EQ (getValue (report, "Settings file exists: "), "no");
    EXPECT_EQ (getValue (report, "PropertiesFile load valid: "), "yes");
    EXPECT_EQ (getValue (report, "audioSetup property: "), "missing or invalid");
    EXPECT_EQ (getValue (report, "instanceGraph property: "), "missing or invalid");
    EXPECT_EQ (getValue (report, "Executable path: "),
               juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName());
    EXPECT_EQ (getValue (report, "User: "), TRPlatformInfo::getUserName());
}

// With both properties stored, the report adds the file size, the modification time, the graph
// root, the count of instance entries and the saved device fields, each copied as stored; the
// sample rate, for example, stays 48000.0.
TEST (SettingsDiagnostics, EnvironmentReportShowsStoredValuesAsTheyStand)
{
    TempSettings temp;
    temp.write ({ { "audioSetup", "<DEVICESETUP deviceType=\"JACK\" audioInputDeviceName=\"capture\" "
                                  "audioOutputDeviceName=\"playback\" audioDeviceRate=\"48000.0\" audioDeviceBufferSize=\"256\"/>" },
                  // Not the document's root, still parsed and counted: only exact "tavRisen" types count.
                  { "instanceGraph", "<OTHER><filter type=\"tavRisen\"/><FILTER type=\"TavRisen\"/>"
                                     "<FILTER type=\"tavRisen\"/><CONNECTION/></OTHER>" } });
    auto settings = temp.open();

    const auto report = buildEnvironmentReport (settings.get());

    EXPECT_EQ (getLabels (report), juce::StringArray ({ "User: ", "Executable path: ", "Configuration folder root: ",
                                                        "Settings path: ", "Parent folder exists: ", "Settings file exists: ",
                                                        "PropertiesFile load valid: ", "File size: ", "Last modified: ",
                                                        "audioSetup property: ", "instanceGraph property: ",
                                                        "instanceGraph root: ", "Saved Tavrisen FILTER entries: ",
                                                        "Saved audio device type: ", "Saved audio input device: ",
                                                        "Saved audio output device: ", "Saved sample rate: ",
                                                        "Saved buffer size: " }));
    EXPECT_EQ (getValue (report, "Parent folder exists: "), "yes");
    EXPECT_EQ (getValue (report, "Settings file exists: "), "yes");
    EXPECT_EQ (getValue (report, "File size: "), juce::String (temp.getFile().getSize()) + " bytes");
    EXPECT_EQ (getValue (report, "Last modified: "), formatDiagnosticTime (temp.getFile().getLastModificationTime()));
    EXPECT_EQ (getValue (report, "instanceGraph property: "), "valid XML");
    EXPECT_EQ (getValue (report, "instanceGraph root: "), "OTHER");
    // Two entries: the lower-case filter tag still counts, while the entry whose type differs in
    // case does not.
    EXPECT_EQ (getValue (report, "Saved Tavrisen FILTER entries: "), "2");
    EXPECT_EQ (getValue (report, "Saved audio device type: "), "JACK");
    EXPECT_EQ (getValue (report, "Saved audio input device: "), "capture");
    EXPECT_EQ (getValue (report, "Saved audio output device: "), "playback");
    EXPECT_EQ (getValue (report, "Saved sample rate: "), "48000.0");
    EXPECT_EQ (getValue (report, "Saved buffer size: "), "256");
}

// A file that exists but does not parse makes the load-valid line read NO, in capitals.
TEST (SettingsDiagnostics, UnreadableSettingsFileIsReportedInCapitals)
{
    TempSettings temp;
    temp.getFile().create();
    temp.getFile().replaceWithText ("this is not a settings file");
    auto settings = temp.open();

    const auto report = buildEnvironmentReport (settings.get());

    EXPECT_EQ (getValue (report, "Settings file exists: "), "yes");
    EXPECT_EQ (getValue (report, "PropertiesFile load valid: "), "NO");
}

// An absolute XDG_CONFIG_HOME becomes the configuration root, with the settings file two levels
// below it, and the environment report shows the same root. A relative value is ignored in favour
// of HOME plus /.config.
TEST (SettingsDiagnostics, ConfigurationFolderFollowsXdgConfigHome)
{
    {
        const ScopedEnvironment xdg ("XDG_CONFIG_HOME", "/tmp/tavrisen-xdg");
        EXPECT_EQ (TRPlatformInfo::getUserConfigFolder(), "/tmp/tavrisen-xdg");
        EXPECT_EQ (TRPlatformInfo::getUserSettingsFile().getFullPathName(), "/tmp/tavrisen-xdg/Tavrisen/Tavrisen.settings");

        TempSettings temp;
        auto settings = temp.open();
        EXPECT_EQ (getValue (buildEnvironmentReport (settings.get()), "Configuration folder root: "), "/tmp/tavrisen-xdg");
    }
    {
        const ScopedEnvironment relative ("XDG_CONFIG_HOME", "relative/folder");
        const ScopedEnvironment home ("HOME", "/home/someone");
        EXPECT_EQ (TRPlatformInfo::getUserConfigFolder(), "/home/someone/.config");
    }
}

// The load report is both logged and shown every time. The dialog holds a title line, the
// environment report, the given status, an empty line and then the log path.
TEST (SettingsDiagnostics, LoadReportIsLoggedAndAlwaysShown)
{
    TempSettings temp;
    auto settings = temp.open();
    DialogCapture dialogs;
    const juce::String status ("Saved audio setup found: no\r\nCurrent buffer size: 0\r\n");

    const auto environment = buildEnvironmentReport (settings.get());   // the log's folder is made by the call
    writeSettingsLoadReport (settings.get(), status);

    ASSERT_EQ (dialogs.dialogs.size(), 1u);
    const auto& [title, text] = dialogs.dialogs[0];
    EXPECT_EQ (title, "Tavrisen settings diagnostics");
    EXPECT_EQ (text, "Settings load report\r\n" + environment + status
                     + "\r\nDiagnostic log: " + temp.getLogFile().getFullPathName());

    const auto log = temp.readLog();
    EXPECT_TRUE (log.contains ("] Settings load\nSettings load report\nUser: "));
    // In the log the CRLF pairs have become single line feeds, so the empty line before the path
    // shows as two line feeds in a row.
    EXPECT_TRUE (log.contains ("Current buffer size: 0\n\nDiagnostic log: " + temp.getLogFile().getFullPathName() + "\n----"));
}

// A successful save is only logged; a failed save is logged and shown. The shown text puts the
// reason and result lines before the environment report and the log path last, and getSaveReasons
// then finds both reasons in the order they were written.
TEST (SettingsDiagnostics, OnlyAFailedSaveIsShown)
{
    TempSettings temp;
    auto settings = temp.open();
    DialogCapture dialogs;

    writeSettingsSaveReport (settings.get(), "removed Tavrisen instance", true);
    EXPECT_TRUE (dialogs.dialogs.empty());

    const auto environment = buildEnvironmentReport (settings.get());
    writeSettingsSaveReport (settings.get(), "application shutdown", false);
    ASSERT_EQ (dialogs.dialogs.size(), 1u);
    const auto& [title, text] = dialogs.dialogs[0];
    EXPECT_EQ (title, "Tavrisen settings save FAILED");
    // Unlike the load report, no empty line comes before the log path here.
    EXPECT_EQ (text, "Save reason: application shutdown\r\nSave result: FAILED\r\n" + environment
                     + "Diagnostic log: " + temp.getLogFile().getFullPathName());

    const auto log = temp.readLog();
    EXPECT_TRUE (log.contains ("] Settings save\nSave reason: removed Tavrisen instance\nSave result: SUCCESS\nUser: "));
    EXPECT_TRUE (log.contains ("] Settings save\nSave reason: application shutdown\nSave result: FAILED\nUser: "));
    EXPECT_EQ (getSaveReasons (log), juce::StringArray ({ "removed Tavrisen instance", "application shutdown" }));
}

// isDisplayAvailable is false both when DISPLAY is unset and when it names a display with no
// server behind it. With the handler cleared, showReportDialog takes the application's own path
// and still opens no window. keepReportDialogsOffScreen then restores the off-screen handling for
// the tests that follow.
TEST (SettingsDiagnostics, WithoutADisplayNoDialogIsAttempted)
{
    {
        const ScopedEnvironment unreachable ("DISPLAY", ":97");   // no X server behind it
        EXPECT_FALSE (TRPlatformInfo::isDisplayAvailable());
    }

    const ScopedEnvironment noDisplay ("DISPLAY", nullptr);
    EXPECT_FALSE (TRPlatformInfo::isDisplayAvailable());

    setReportDialogHandler ({});   // the application's own path, which the tests otherwise keep off screen
    showReportDialog ("Tavrisen settings diagnostics", "report");   // returns without a window
    keepReportDialogsOffScreen();
    EXPECT_EQ (juce::TopLevelWindow::getNumTopLevelWindows(), 0);
}
