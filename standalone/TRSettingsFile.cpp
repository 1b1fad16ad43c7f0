/*
 * Guards the reading of settings. measureXmlDepth scans raw bytes without recursion, and
 * parseSettingsXml and getSettingsXmlValue hand a text to juce::parseXML only when that scan stays
 * within maxSettingsXmlDepth. openSettingsFile runs the same scan, plus a UTF-8 check, on the
 * file's bytes before JUCE reads them. keepUnreadableSettingsFile copies the file aside or moves
 * it, and records where in a per-process map that getKeptUnreadableSettingsFile reads for the
 * diagnostics.
 */
#include "TRSettingsFile.h"

#include <cstring>
#include <limits>
#include <map>

namespace
{
    // Keyed by the settings file's full path; a later keep for the same path replaces the earlier
    // entry.
    std::map<juce::String, juce::File>& keptFiles()
    {
        static std::map<juce::String, juce::File> files;
        return files;
    }

    /** The position just past `terminator` from `from`, or the end. */
    size_t skipPast (const char* text, size_t numBytes, size_t from, const char* terminator)
    {
        const size_t length = std::strlen (terminator);
        for (size_t i = from; i + length <= numBytes; ++i)
            if (std::memcmp (text + i, terminator, length) == 0)
                return i + length;
        // An unterminated comment, CDATA section or instruction therefore ends the scan.
        return numBytes;
    }

    bool startsWith (const char* text, size_t numBytes, size_t at, const char* prefix)
    {
        const size_t length = std::strlen (prefix);
        return at + length <= numBytes && std::memcmp (text + at, prefix, length) == 0;
    }

    /** JUCE's strings read past the end of a malformed UTF-8 sequence (a stray continuation
        byte, a sequence cut short), so a file that has one is never handed to them. */
    bool isUtf8 (const juce::MemoryBlock& bytes)
    {
        // isValidString takes an int length, so a block larger than the int range counts as not
        // UTF-8.
        return bytes.getSize() <= (size_t) std::numeric_limits<int>::max()
            && juce::CharPointer_UTF8::isValidString (static_cast<const char*> (bytes.getData()), (int) bytes.getSize());
    }
}

bool isSettingsXmlTooDeep (const juce::String& text)
{
    const auto* utf8 = text.toRawUTF8();
    return measureXmlDepth (utf8, std::strlen (utf8)) > maxSettingsXmlDepth;
}

int measureXmlDepth (const char* text, size_t numBytes)
{
    int depth = 0, deepest = 0;
    size_t i = 0;

    // Stopping once deepest passes the limit bounds the work on a deep document. The result is
    // then exactly maxSettingsXmlDepth + 1, because each tag raises deepest by at most one, and
    // callers only compare it with the limit.
    while (i < numBytes && deepest <= maxSettingsXmlDepth)
    {
        if (text[i] != '<')
        {
            ++i;
            continue;
        }

        if (startsWith (text, numBytes, i, "<!--"))           { i = skipPast (text, numBytes, i + 4, "-->"); continue; }
        if (startsWith (text, numBytes, i, "<![CDATA["))      { i = skipPast (text, numBytes, i + 9, "]]>"); continue; }
        if (startsWith (text, numBytes, i, "<?"))             { i = skipPast (text, numBytes, i + 2, "?>"); continue; }

        if (startsWith (text, numBytes, i, "<!"))
        {
            // A declaration may hold an internal subset in brackets.
            int brackets = 0;
            // A '>' inside the brackets, as in an internal subset, does not end the declaration.
            for (++i; i < numBytes; ++i)
            {
                if (text[i] == '[') ++brackets;
                else if (text[i] == ']') --brackets;
                else if (text[i] == '>' && brackets <= 0) break;
            }
            // Steps past the '>'; when none was found, this steps past the end, which ends the
            // outer loop.
            ++i;
            continue;
        }

        const bool closing = startsWith (text, numBytes, i, "</");
        char quote = 0;
        bool selfClosing = false;

        // A '>' inside a quoted attribute value does not end the tag.
        for (++i; i < numBytes; ++i)
        {
            const char c = text[i];
            if (quote != 0)               { if (c == quote) quote = 0; }
            else if (c == '"' || c == '\'') quote = c;
            else if (c == '>')            { selfClosing = text[i - 1] == '/'; break; }
        }
        ++i;

        // Example: "<a><b/></a>" sets deepest to 1 at <a>, to 2 at the self-closing <b/> without
        // raising depth, and brings depth back to 0 at </a>, so the result is 2. A stray closing
        // tag cannot push depth below 0.
        if (closing)
            depth = std::max (0, depth - 1);
        else
            deepest = std::max (deepest, depth + 1);

        if (! closing && ! selfClosing)
            ++depth;
    }

    return deepest;
}

std::unique_ptr<juce::XmlElement> parseSettingsXml (const juce::String& text)
{
    return isSettingsXmlTooDeep (text) ? nullptr : juce::parseXML (text);
}

std::unique_ptr<juce::XmlElement> getSettingsXmlValue (const juce::PropertiesFile& settings, const juce::String& key)
{
    return parseSettingsXml (settings.getValue (key));
}

juce::File keepUnreadableSettingsFile (const juce::File& settingsFile, bool moveOriginal)
{
    if (! settingsFile.existsAsFile())
        return {};

    const auto name = settingsFile.getFileName() + ".unreadable-"
                    + juce::Time::getCurrentTime().formatted ("%Y-%m-%d_%H-%M-%S");
    const auto kept = settingsFile.getParentDirectory().getNonexistentChildFile (name, {}, false);

    // A move that fails falls back to a copy, which leaves the original in place.
    if (! (moveOriginal ? settingsFile.moveFileTo (kept) || settingsFile.copyFileTo (kept)
                        : settingsFile.copyFileTo (kept)))
        return {};

    keptFiles()[settingsFile.getFullPathName()] = kept;
    return kept;
}

juce::File getKeptUnreadableSettingsFile (const juce::File& settingsFile)
{
    const auto found = keptFiles().find (settingsFile.getFullPathName());
    return found != keptFiles().end() && found->second.existsAsFile() ? found->second : juce::File();
}

std::unique_ptr<juce::PropertiesFile> openSettingsFile (const juce::File& file, const juce::PropertiesFile::Options& options)
{
    juce::MemoryBlock bytes;
    // A file that exists but whose bytes cannot be loaded is not judged here and goes to JUCE as
    // usual.
    const bool unreadable = file.existsAsFile() && file.loadFileAsData (bytes)
                         && (measureXmlDepth (static_cast<const char*> (bytes.getData()), bytes.getSize()) > maxSettingsXmlDepth
                             || ! isUtf8 (bytes));

    if (unreadable)
    {
        // With doNotSave the file is left untouched; after a failed move it is still there as
        // well.
        if (! options.doNotSave)
            keepUnreadableSettingsFile (file, true);

        // Still there: JUCE must not read it, so the values live in memory only.
        if (file.existsAsFile())
            return std::make_unique<juce::PropertiesFile> (juce::File(), options);
    }

    // After a successful move the path no longer exists, so this object starts empty, and
    // keepUnreadableSettingsFile below finds nothing to keep.
    auto settings = std::make_unique<juce::PropertiesFile> (file, options);

    // The first save would replace what could not be read.
    if (! settings->isValidFile() && ! options.doNotSave)
        keepUnreadableSettingsFile (file, false);

    return settings;
}
