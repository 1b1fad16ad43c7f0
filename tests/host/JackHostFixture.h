#pragma once

#include "../standalone/StandaloneTestSupport.h"
#include "JackTestServer.h"
#include "TRStandaloneHost.h"

#include <algorithm>
#include <cmath>

namespace tavrisen::test
{
    constexpr int numPorts = JackTestServer::numPorts;
    constexpr int period = JackTestServer::periodSize;

    /** What one recorded output holds, period by period. */
    struct Analysis
    {
        int matchingPeriods = 0;   // the signal, bit for bit, at some position
        int silentPeriods = 0;     // exact zeros
        int otherPeriods = 0;      // anything else
        float largest = 0.0f;
        float rms = 0.0f;
    };

    inline Analysis analyse (const std::vector<float>& samples)
    {
        Analysis result;
        double sum = 0.0;
        for (size_t start = 0; start + period <= samples.size(); start += period)
        {
            const float* chunk = samples.data() + start;
            bool silent = true, matching = true;
            const auto position = (int64_t) std::lround (chunk[0] * 8192.0f) - 1;

            for (int i = 0; i < period; ++i)
            {
                silent = silent && chunk[i] == 0.0f;
                matching = matching && position >= 0 && chunk[i] == SignalSource::valueAt (position + i);
                result.largest = std::max (result.largest, std::abs (chunk[i]));
                sum += (double) chunk[i] * chunk[i];
            }

            if (silent)
                ++result.silentPeriods;
            else if (matching)
                ++result.matchingPeriods;
            else
                ++result.otherPeriods;
        }

        result.rms = (float) std::sqrt (sum / (double) samples.size());
        return result;
    }

    inline float signalRms()
    {
        double sum = 0.0;
        for (int n = 0; n < SignalSource::period; ++n)
            sum += (double) SignalSource::valueAt (n) * SignalSource::valueAt (n);
        return (float) std::sqrt (sum / SignalSource::period);
    }

    inline juce::String instance (int uid, int model, int input, int output, bool stereo)
    {
        return "<FILTER uid=\"" + juce::String (uid) + "\" type=\"tavRisen\" model=\"" + juce::String (model)
             + "\" input=\"" + juce::String (input) + "\" output=\"" + juce::String (output)
             + "\" stereoOutput=\"" + (stereo ? "1" : "0") + "\"/>";
    }

    /** The saved document's connections, each as "srcFilter:srcChannel>dstFilter:dstChannel". */
    inline juce::StringArray getSavedConnections (const juce::PropertiesFile& settings)
    {
        juce::StringArray connections;
        if (const auto document = juce::parseXML (settings.getValue ("instanceGraph")))
            for (auto* element : document->getChildWithTagNameIterator ("CONNECTION"))
                connections.add (element->getStringAttribute ("srcFilter") + ":" + element->getStringAttribute ("srcChannel") + ">"
                                 + element->getStringAttribute ("dstFilter") + ":" + element->getStringAttribute ("dstChannel"));
        return connections;
    }

    inline const char* const savedJackSetup =
        "<DEVICESETUP deviceType=\"JACK\" audioOutputDeviceName=\"tavrecorder\" audioInputDeviceName=\"tavsource\" "
        "audioDeviceRate=\"48000.0\" audioDeviceBufferSize=\"256\"/>";

    /** A host restored from a saved set-up naming a JACK device whose inputs are the ports of a
        signal source and whose outputs are the ports of a recorder, both clients of this test. */
    class JackHost : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            ASSERT_TRUE (server.isReady()) << server.getLog();
            ASSERT_TRUE (source.isActive());
            ASSERT_TRUE (recorder.isActive());
        }

        void TearDown() override
        {
            host.reset();
            settings.reset();
        }

        void startHost (const juce::String& instanceGraph)
        {
            std::vector<std::pair<juce::String, juce::String>> values { { "audioSetup", savedJackSetup } };
            if (instanceGraph.isNotEmpty())
                values.emplace_back ("instanceGraph", instanceGraph);
            temp.write (values);

            settings = temp.open();
            host = std::make_unique<TRStandaloneHost> (settings.get());
            pumpMessages (50);
        }

        /** Plays into one source port and records every output once the signal has settled. */
        std::vector<Analysis> record (int sourcePort)
        {
            source.playOn (sourcePort);
            const auto cycles = source.getCycles();
            // About 200 ms: an instance whose input fell silent rings out what its filters
            // held, the Full model's narrow low bells for tens of milliseconds.
            pumpMessagesUntil ([&] { return source.getCycles() >= cycles + 40; }, 3000);

            recorder.start();
            EXPECT_TRUE (pumpMessagesUntil ([&] { return recorder.isFull(); }, 5000));

            std::vector<Analysis> outputs;
            for (int port = 0; port < numPorts; ++port)
                outputs.push_back (analyse (recorder.getChannel (port)));
            return outputs;
        }

        /** Every period of the routed outputs is the input bit for bit (a period the device may
            have dropped aside), and every other output is exact silence. */
        static void expectExactRouting (const std::vector<Analysis>& outputs, std::initializer_list<int> routed)
        {
            const int numPeriods = Recorder::capacity / period;
            for (int port = 0; port < numPorts; ++port)
            {
                const auto& output = outputs[(size_t) port];
                if (std::find (routed.begin(), routed.end(), port) != routed.end())
                {
                    EXPECT_EQ (output.otherPeriods, 0) << "output " << port;
                    EXPECT_GE (output.matchingPeriods, numPeriods - 2) << "output " << port;
                }
                else
                {
                    EXPECT_EQ (output.silentPeriods, numPeriods) << "output " << port;
                }
            }
        }

        /** Processed audio: level on the routed outputs, nothing audible on the others (once
            the instances whose input fell silent have rung out). */
        static void expectRouting (const std::vector<Analysis>& outputs, std::initializer_list<int> routed)
        {
            for (int port = 0; port < numPorts; ++port)
            {
                if (std::find (routed.begin(), routed.end(), port) != routed.end())
                    EXPECT_GT (outputs[(size_t) port].rms, 0.25f * signalRms()) << "output " << port;
                else
                    EXPECT_LT (outputs[(size_t) port].largest, 1.0e-4f) << "output " << port;
            }
        }

        JackTestServer server;   // first: the clients below connect to it
        SignalSource source;
        Recorder recorder;
        TempSettings temp;
        std::unique_ptr<juce::PropertiesFile> settings;
        std::unique_ptr<TRStandaloneHost> host;
    };
}
