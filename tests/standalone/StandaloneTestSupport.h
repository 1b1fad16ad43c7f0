#pragma once

#include "TRSettingsDiagnostics.h"
#include "TRSettingsFile.h"

#include <gtest/gtest.h>
#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <unistd.h>
#include <utility>
#include <vector>

namespace juce
{
    // The framework's own dispatch step; its plug-in message thread declares it the same way.
    bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);

    /** Failed comparisons show the texts. */
    inline void PrintTo (const StringArray& strings, std::ostream* out)
    {
        *out << "{ \"" << strings.joinIntoString ("\", \"") << "\" }";
    }
}

namespace tavrisen::test
{
    /** Report dialogs go nowhere unless a DialogCapture collects them: the tests run hosts in
        their own process, whose saves would otherwise open the application's report boxes on
        whatever display is set. The diagnostic log still gets every report. */
    inline void keepReportDialogsOffScreen()
    {
        setReportDialogHandler ([] (const juce::String&, const juce::String&) {});
    }

    /** One message thread for the whole test program: the thread that runs the tests. */
    class JuceEnvironment : public ::testing::Environment
    {
    public:
        void SetUp() override
        {
            initialiser = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
            keepReportDialogsOffScreen();
        }

        void TearDown() override  { initialiser.reset(); }

    private:
        std::unique_ptr<juce::ScopedJuceInitialiser_GUI> initialiser;
    };

    inline const bool juceEnvironmentRegistered = (::testing::AddGlobalTestEnvironment (new JuceEnvironment), true);

    /** Delivers pending messages (change broadcasts, async updates) until the time is up. */
    inline void pumpMessages (int milliseconds)
    {
        // Bounded also while messages keep coming: an endless stream of notifications fails
        // the test instead of hanging it.
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;
        while (juce::Time::getMillisecondCounter() < end)
            if (! juce::dispatchNextMessageOnSystemQueue (true))
                juce::Thread::sleep (1);
    }

    /** Delivers messages until the condition holds or the time is up; the condition's last value. */
    inline bool pumpMessagesUntil (const std::function<bool()>& condition, int timeoutMilliseconds)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMilliseconds;
        for (;;)
        {
            const bool dispatched = juce::dispatchNextMessageOnSystemQueue (true);
            if (condition())
                return true;
            if (juce::Time::getMillisecondCounter() >= end)
                return false;
            if (! dispatched)
                juce::Thread::sleep (1);
        }
    }

    /** A settings folder of its own, deleted afterwards; the file sits where the application
        keeps it, in a "Tavrisen" folder. */
    class TempSettings
    {
    public:
        TempSettings()
            : folder (juce::File::getSpecialLocation (juce::File::tempDirectory)
                          .getNonexistentChildFile ("tavrisen-settings-test-" + juce::String ((int) getpid()), {}, false))
        {
            folder.createDirectory();
        }

        ~TempSettings()  { folder.deleteRecursively(); }

        static juce::PropertiesFile::Options options()
        {
            juce::PropertiesFile::Options o;
            o.applicationName = "Tavrisen";
            o.filenameSuffix = ".settings";
            o.storageFormat = juce::PropertiesFile::storeAsXML;
            o.millisecondsBeforeSaving = 3000;
            return o;
        }

        juce::File getFile() const      { return folder.getChildFile ("Tavrisen").getChildFile ("Tavrisen.settings"); }
        juce::File getLogFile() const   { return getFile().getSiblingFile ("Tavrisen.settings.diagnostic.txt"); }
        juce::String readLog() const    { return getLogFile().loadFileAsString(); }

        std::unique_ptr<juce::PropertiesFile> open() const
        {
            return openSettingsFile (getFile(), options());
        }

        /** Writes values straight into the file, as an earlier run would have left them. */
        void write (const std::vector<std::pair<juce::String, juce::String>>& values) const
        {
            auto file = open();
            for (const auto& [key, value] : values)
                file->setValue (key, value);
            file->saveIfNeeded();
        }

        juce::File folder;
    };

    /** Collects the report dialogs instead of showing them. */
    struct DialogCapture
    {
        DialogCapture()
        {
            setReportDialogHandler ([this] (const juce::String& title, const juce::String& text)
                                    { dialogs.emplace_back (title, text); });
        }
        ~DialogCapture()  { keepReportDialogsOffScreen(); }

        std::vector<std::pair<juce::String, juce::String>> dialogs;
    };

    /** Collects what goes to the debug log. */
    struct LogCapture : public juce::Logger
    {
        LogCapture()            { juce::Logger::setCurrentLogger (this); }
        ~LogCapture() override  { juce::Logger::setCurrentLogger (nullptr); }
        void logMessage (const juce::String& message) override  { messages.add (message); }

        juce::StringArray messages;
    };

    /** The values after "Save reason: " in a log's records, in order. */
    inline juce::StringArray getSaveReasons (const juce::String& log)
    {
        juce::StringArray reasons;
        for (const auto& line : juce::StringArray::fromLines (log))
            if (line.startsWith ("Save reason: "))
                reasons.add (line.fromFirstOccurrenceOf ("Save reason: ", false, false));
        return reasons;
    }

    /** Counts the change broadcasts of one broadcaster. */
    struct ChangeCounter : public juce::ChangeListener
    {
        explicit ChangeCounter (juce::ChangeBroadcaster& b) : broadcaster (b)  { broadcaster.addChangeListener (this); }
        ~ChangeCounter() override  { broadcaster.removeChangeListener (this); }
        void changeListenerCallback (juce::ChangeBroadcaster*) override  { ++count; }

        juce::ChangeBroadcaster& broadcaster;
        int count = 0;
    };
}
