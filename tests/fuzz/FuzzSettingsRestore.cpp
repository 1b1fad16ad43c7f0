// Any text, as a stored state block or as the instance-graph document: decoding it never
// crashes nor allocates what a damaged count claims, and a host that restores it starts,
// and can always add an instance afterwards.

#include "FakeAudioDevice.h"
#include "TRMemoryBlockText.h"
#include "TRSettingsDiagnostics.h"
#include "TRSettingsFile.h"
#include "TRStandaloneHost.h"

#include <cstdlib>

namespace
{
    void check (bool condition)
    {
        if (! condition)
            std::abort();
    }

    juce::File settingsFolder()
    {
        static const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                       .getChildFile ("tavrisen-fuzz-settings-" + juce::String (juce::Time::currentTimeMillis()));
        return folder;
    }
}

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    // Never shut down: the process ends inside libFuzzer, after the static destructors' turn.
    juce::initialiseJuce_GUI();
    setReportDialogHandler ([] (const juce::String&, const juce::String&) {});
    settingsFolder().createDirectory();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    // Only UTF-8, as the settings file lets through: JUCE's strings read past the end of a
    // malformed sequence (a stray continuation byte, a sequence cut short).
    if (! juce::CharPointer_UTF8::isValidString (reinterpret_cast<const char*> (data), (int) size))
        return 0;

    const auto text = juce::String::fromUTF8 (reinterpret_cast<const char*> (data), (int) size);

    // The memory-block text form: any text decodes; any block comes back unchanged.
    const auto decoded = TRMemoryBlockText::fromText (text);
    check ((juce::int64) decoded.getSize() <= TRMemoryBlockText::maxBytes);
    const juce::MemoryBlock raw (data, size);
    check (TRMemoryBlockText::fromText (TRMemoryBlockText::toText (raw)) == raw);

    parseSettingsXml (text);

    // Every instance loads a model: keep the documents quick to restore.
    const auto lower = text.toLowerCase();
    if (size > 16384 || text.indexOf ("tavRisen") != text.lastIndexOf ("tavRisen")
        || lower.indexOf ("<instance") != lower.lastIndexOf ("<instance"))
        return 0;

    auto options = juce::PropertiesFile::Options();
    options.applicationName = "Tavrisen";
    options.filenameSuffix = ".settings";
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.doNotSave = true;

    const auto file = settingsFolder().getChildFile ("Tavrisen.settings");
    auto settings = openSettingsFile (file, options);
    settings->setValue ("instanceGraph", text);

    {
        TRStandaloneHost host (settings.get(), tavrisen::test::makeFakeDeviceTypes ({ { "Fake 2x2", 2, 2 } }));
        const int before = host.getNumInstances();
        check (before >= 1);

        host.addInstance (0, 0, nullptr, TRAudioProcessor::liteModel);
        check (host.getNumInstances() == before + 1);
    }

    getDiagnosticLogFile (settings.get()).deleteFile();
    return 0;
}
