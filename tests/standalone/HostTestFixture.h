/*
 * A shared GoogleTest fixture that runs the standalone host on fake device types, with a settings
 * file in a temporary folder. A test either writes settings through temp and calls startHost, or
 * calls startHostOn, which first stores an audio set-up and, optionally, a graph document. The
 * helpers switch devices the way the settings panel does, reach the open fake device, and read the
 * stored document or a status line. TearDown destroys the host before the settings file it was
 * given. makeStateText builds the text form of a processor state block for use in documents.
 */
#pragma once

#include "FakeAudioDevice.h"
#include "StandaloneTestSupport.h"
#include "TRMemoryBlockText.h"
#include "TRStandaloneHost.h"

namespace tavrisen::test
{
    /** A host on fake devices with a settings file of its own. */
    class HostTest : public ::testing::Test
    {
    protected:
        /* Several channel shapes. thirdOutput has only bit 2 set, the third channel counted from
           zero, and the two 4x4 specs pass it in; the second of them also passes true. The last
           spec gives its outputs the names A to D. */
        static std::vector<FakeDeviceSpec> fakeDevices()
        {
            juce::BigInteger thirdOutput;
            thirdOutput.setBit (2);
            return { { "Fake 2x2", 2, 2 }, { "Fake 4x6", 4, 6 }, { "Fake 8x8", 8, 8 },
                     { "Fake 2x3", 2, 3 }, { "Fake 1x1", 1, 1 },
                     { "Fake 4x4 without Out 3", 4, 4, {}, thirdOutput },
                     { "Fake 4x4 failing on Out 3", 4, 4, {}, thirdOutput, true },
                     { "Fake 2x4 A-D", 2, 4, {}, {}, false, {}, { "A", "B", "C", "D" } } };
        }

        void startHost (std::vector<FakeDeviceSpec> devices = fakeDevices())
        {
            /* The settings file is opened here, so whatever was written through temp beforehand is
               what the host reads when it starts. */
            settings = temp.open();
            host = std::make_unique<TRStandaloneHost> (settings.get(), makeFakeDeviceTypes (std::move (devices)));
            pumpMessages (20);
        }

        void startHostOn (const juce::String& deviceName, const juce::String& instanceGraph = {})
        {
            /* The graph document is stored only when one is given; otherwise the instanceGraph
               property is absent. */
            std::vector<std::pair<juce::String, juce::String>> values { { "audioSetup", makeFakeAudioSetup (deviceName) } };
            if (instanceGraph.isNotEmpty())
                values.emplace_back ("instanceGraph", instanceGraph);
            temp.write (values);
            startHost();
        }

        void TearDown() override
        {
            /* The host was given settings.get(), so it is destroyed before the settings file that
               pointer refers to. */
            host.reset();
            settings.reset();
        }

        /** Switches to another device as the audio-settings panel would, and lets the host react. */
        void selectDevice (const juce::String& name)
        {
            auto& deviceManager = host->getDeviceManager();
            auto setup = deviceManager.getAudioDeviceSetup();
            setup.inputDeviceName = name;
            setup.outputDeviceName = name;
            setup.useDefaultInputChannels = true;
            setup.useDefaultOutputChannels = true;
            /* true asks the device manager to treat the set-up as the chosen device. The pump then
               lets the host handle the change before the test goes on. */
            deviceManager.setAudioDeviceSetup (setup, true);
            pumpMessages (30);
        }

        FakeAudioDevice& device()
        {
            /* Throws instead of returning null, so a test that reaches for a closed device fails
               with a message. */
            auto* current = dynamic_cast<FakeAudioDevice*> (host->getDeviceManager().getCurrentAudioDevice());
            if (current == nullptr)
                throw std::runtime_error ("no fake device is open");
            return *current;
        }

        juce::String getDocument() const  { return settings->getValue ("instanceGraph"); }

        juce::String getStatusValue (const juce::String& label) const
        {
            /* Returns the rest of the first status-report line that starts with the label. If
               there is none it returns "<absent>", which compares unequal to any real value. */
            for (const auto& line : juce::StringArray::fromLines (host->buildStatusReport()))
                if (line.startsWith (label))
                    return line.substring (label.length());
            return "<absent>";
        }

        TempSettings temp;
        std::unique_ptr<juce::PropertiesFile> settings;
        std::unique_ptr<TRStandaloneHost> host;
    };

    /** The text of a processor state block: bypass flag, amount, model. */
    inline juce::String makeStateText (bool bypassed, float amount, int model)
    {
        /* false makes the stream write from the start of the block. The byte, the float and the
           int follow each other with no header, and flush puts them into the block before it is
           turned into text. */
        juce::MemoryBlock block;
        juce::MemoryOutputStream stream (block, false);
        stream.writeByte (bypassed ? 1 : 0);
        stream.writeFloat (amount);
        stream.writeInt (model);
        stream.flush();
        return TRMemoryBlockText::toText (block);
    }
}
