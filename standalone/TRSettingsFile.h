#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <memory>

/*  Opening and reading the settings file without trusting it. JUCE's XML parser recurses
    once per nesting level, so a document nested some ten thousand levels deep overflows
    the stack: every document is measured with a flat scan before JUCE parses it. A file
    that cannot be read is kept beside itself before anything can be saved over it.
    Message thread only.
*/

/** Deeper than any document the program writes or reads could plausibly be. */
constexpr int maxSettingsXmlDepth = 200;

/** The deepest element nesting of an XML text, found without recursion; quoted
    attribute values, comments, CDATA, processing instructions and declarations
    open no level. Stops counting past maxSettingsXmlDepth. */
int measureXmlDepth (const char* text, size_t numBytes);

/** True when a text nests elements beyond maxSettingsXmlDepth. */
bool isSettingsXmlTooDeep (const juce::String& text);

/** juce::parseXML for settings values: null for a text nested beyond maxSettingsXmlDepth. */
std::unique_ptr<juce::XmlElement> parseSettingsXml (const juce::String& text);

/** A settings value read as XML (getXmlValue) safely: null when missing, not XML or too deep. */
std::unique_ptr<juce::XmlElement> getSettingsXmlValue (const juce::PropertiesFile& settings, const juce::String& key);

/** Opens a settings file as juce::PropertiesFile would, but refuses a file nested too
    deeply, or not UTF-8, before JUCE reads it. A file that exists and fails to load is
    copied beside itself under a name with the time in it (keepUnreadableSettingsFile); one
    that JUCE must not read is moved there instead, and the file opened afterwards starts
    empty. A read-only store (doNotSave) is never kept, and one JUCE must not read is not
    read at all. */
std::unique_ptr<juce::PropertiesFile> openSettingsFile (const juce::File& file, const juce::PropertiesFile::Options& options);

/** Keeps the settings file as it is on disk, as "<name>.unreadable-<date>_<time>" in the
    same folder (moved, or copied when moveOriginal is false), and remembers where. Returns
    the kept file, or a null file when there was nothing to keep or it could not be kept. */
juce::File keepUnreadableSettingsFile (const juce::File& settingsFile, bool moveOriginal);

/** Where this run kept the unreadable predecessor of a settings file; a null file when it did not. */
juce::File getKeptUnreadableSettingsFile (const juce::File& settingsFile);
