#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <memory>

/** The application's settings store: the per-user settings file, with an all-users
    file of the same name as its read fall-back that the program never writes.
    The framework's own store would put the files elsewhere on this platform
    (~/.Tavrisen and /var/.Tavrisen), so the two files are opened at their places here.
    Message thread only.
*/
class TRSettingsStore
{
public:
    /** The options every settings file of the application is opened with. */
    static juce::PropertiesFile::Options getOptions();

    /** "Tavrisen/Tavrisen.settings" in the system configuration folder. */
    static juce::File getAllUsersFile();

    /** Both files are opened on first use. */
    TRSettingsStore (juce::File userFile, juce::File allUsersFile);
    ~TRSettingsStore();

    /** The per-user file, opened (and read) on first use; null when there is no place for it. */
    juce::PropertiesFile* getUserSettings();

    /** True when no file had unsaved changes or every needed save succeeded. */
    bool saveIfNeeded();

private:
    void openFiles();

    juce::File userFile, allUsersFile;
    std::unique_ptr<juce::PropertiesFile> allUsersSettings;
    std::unique_ptr<juce::PropertiesFile> userSettings;

    JUCE_DECLARE_NON_COPYABLE (TRSettingsStore)
};
