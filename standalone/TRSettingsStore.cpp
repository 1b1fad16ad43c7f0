/*
 * Opens the user's settings file and a read-only all-users file lazily, on the first
 * getUserSettings call. It links the user file to the all-users file as its fall-back for reads,
 * and saves only the user file.
 */
#include "TRSettingsStore.h"
#include "TRSettingsFile.h"

juce::PropertiesFile::Options TRSettingsStore::getOptions()
{
    juce::PropertiesFile::Options options;
    options.applicationName = "Tavrisen";
    options.filenameSuffix = ".settings";
    options.folderName = {};
    options.osxLibrarySubFolder = "Application Support";
    options.commonToAllUsers = false;
    options.ignoreCaseOfKeyNames = false;
    options.doNotSave = false;
    // Unsaved changes are written three seconds after the last change.
    options.millisecondsBeforeSaving = 3000;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.processLock = nullptr;
    return options;
}

juce::File TRSettingsStore::getAllUsersFile()
{
    return juce::File ("/etc/xdg").getChildFile ("Tavrisen").getChildFile ("Tavrisen.settings");
}

TRSettingsStore::TRSettingsStore (juce::File user, juce::File allUsers)
    : userFile (std::move (user)), allUsersFile (std::move (allUsers))
{
}

TRSettingsStore::~TRSettingsStore()
{
    // The user file refers to its fall-back until it is gone.
    userSettings.reset();
    allUsersSettings.reset();
}

void TRSettingsStore::openFiles()
{
    // Opened first so that its pointer exists when the user file takes it as fall-back; a null
    // path leaves the fall-back null.
    if (allUsersSettings == nullptr && allUsersFile != juce::File())
    {
        auto options = getOptions();
        options.commonToAllUsers = true;
        options.doNotSave = true;   // read only, whatever happens to its values
        allUsersSettings = openSettingsFile (allUsersFile, options);
    }

    if (userSettings == nullptr && userFile != juce::File())
    {
        userSettings = openSettingsFile (userFile, getOptions());
        userSettings->setFallbackPropertySet (allUsersSettings.get());
    }
}

juce::PropertiesFile* TRSettingsStore::getUserSettings()
{
    // With no user path this stays null, and openFiles runs again on each call.
    if (userSettings == nullptr)
        openFiles();

    return userSettings.get();
}

bool TRSettingsStore::saveIfNeeded()
{
    // The all-users file is never written, so only the user's file can need a save.
    return userSettings == nullptr || userSettings->saveIfNeeded();
}
