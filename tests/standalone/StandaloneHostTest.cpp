/*
 * Exercises the standalone host end to end through a fake audio device. Each test starts a host
 * from a temporary settings file, drives it through its public calls, and then checks instance
 * routing, the device's enabled channels, the saved graph document, the diagnostic log, report
 * dialogs and the audio that processBlock produces. Helpers in the anonymous namespace build ramp
 * inputs, measure levels and write graph documents, and the StandaloneHost fixture adds block
 * processing and bypass-all on top of HostTest. Audio checks run the instances first and compare
 * levels; they then bypass every instance, so that outputs must match inputs sample for sample and
 * show the wiring alone.
 */
#include "HostTestFixture.h"

#include <cmath>

using namespace tavrisen::test;

namespace
{
    using Buffers = std::vector<std::vector<float>>;

    // The one block length the fake device processes; every buffer built here has exactly this
    // many samples.
    constexpr int blockSize = FakeAudioDevice::bufferSize;

    /** Silence on every channel but the given ones, which carry distinct ramps. */
    Buffers makeInputs (int numChannels, std::initializer_list<int> signalChannels)
    {
        // Every channel starts at zero, so channels not listed stay exact silence, which the peak
        // checks compare with 0.0f.
        Buffers inputs ((size_t) numChannels, std::vector<float> ((size_t) blockSize, 0.0f));
        // The ramp uses i + 1 so no signal sample is zero. Even channels rise by 1/128 per sample
        // and odd channels by -0.5/128, so channel 1 starts at -0.00390625. Channels of the same
        // parity therefore carry identical ramps, as channels 1 and 3 do. Each listed channel must
        // be below numChannels.
        for (int channel : signalChannels)
            for (int i = 0; i < blockSize; ++i)
                inputs[(size_t) channel][(size_t) i] = (float) (i + 1) / 128.0f * (channel % 2 == 0 ? 1.0f : -0.5f);
        return inputs;
    }

    // Sums the squares in double and returns the square root of their mean; an empty vector gives
    // 0/0, which is NaN.
    float rms (const std::vector<float>& samples)
    {
        double sum = 0.0;
        for (float s : samples)
            sum += (double) s * s;
        return (float) std::sqrt (sum / (double) samples.size());
    }

    // Largest absolute sample, or 0 for an empty vector; the silence checks use it.
    float peak (const std::vector<float>& samples)
    {
        float result = 0.0f;
        for (float s : samples)
            result = std::max (result, std::abs (s));
        return result;
    }

    // The graph's audio input and output filters take uids 1 and 2, so the instances the tests add
    // start at uid 3.
    juce::String makeDocument (const juce::String& instances)
    {
        return "<FILTERGRAPH version=\"3\"><FILTER uid=\"1\" type=\"audioInput\"/><FILTER uid=\"2\" type=\"audioOutput\"/>"
             + instances + "</FILTERGRAPH>";
    }

    // input and output are zero-based device channels (input 1 is shown as "In 2"), and
    // stereoOutput is written as "1" or "0".
    juce::String instance (int uid, int model, int input, int output, bool stereo)
    {
        return "<FILTER uid=\"" + juce::String (uid) + "\" type=\"tavRisen\" model=\"" + juce::String (model)
             + "\" input=\"" + juce::String (input) + "\" output=\"" + juce::String (output)
             + "\" stereoOutput=\"" + (stereo ? "1" : "0") + "\"/>";
    }
}

class StandaloneHost : public HostTest
{
protected:
    // Feeds the same input for numBlocks blocks and returns whatever the last processBlock call
    // left in outputs.
    Buffers process (const Buffers& inputs, int numBlocks = 1)
    {
        Buffers outputs;
        for (int i = 0; i < numBlocks; ++i)
            device().processBlock (inputs, outputs);
        return outputs;
    }

    // With every instance bypassed, an output carries its routed inputs unchanged, so the tests
    // can compare whole buffers exactly.
    void bypassAll()
    {
        for (int i = 0; i < host->getNumInstances(); ++i)
            host->setInstanceBypass (i, true);
    }
};

TEST_F (StandaloneHost, FirstStartOpensNoDeviceAndMakesOneInstanceWithoutADialog)
{
    DialogCapture dialogs;
    startHost();

    EXPECT_EQ (host->getDeviceManager().getCurrentAudioDevice(), nullptr);
    EXPECT_TRUE (host->getChannelNames (true).isEmpty());
    ASSERT_EQ (host->getNumInstances(), 1);
    EXPECT_EQ (host->getInstance (0)->inputChannel, 0);
    EXPECT_EQ (host->getInstance (0)->outputChannel, 0);
    EXPECT_EQ (host->getInstanceProcessor (0)->currentModel.load(), TRAudioProcessor::fullModel);
    // An index past the end, or a negative one, yields nullptr.
    EXPECT_EQ (host->getInstance (1), nullptr);
    EXPECT_EQ (host->getInstanceProcessor (-1), nullptr);

    EXPECT_TRUE (dialogs.dialogs.empty());
    // The only save at first start is the one for the default instance.
    EXPECT_EQ (getSaveReasons (temp.readLog()), juce::StringArray ({ "added Tavrisen instance" }));
    EXPECT_TRUE (settings->containsKey ("audioSetup"));
    // The key is written but left empty, because no device was open to record.
    EXPECT_EQ (settings->getValue ("audioSetup"), "");
    EXPECT_EQ (getDocument(), "<FILTERGRAPH version=\"3\"><FILTER uid=\"1\" type=\"audioInput\"/>"
                              "<FILTER uid=\"2\" type=\"audioOutput\"/><FILTER uid=\"3\" type=\"tavRisen\" model=\"0\" "
                              "input=\"0\" output=\"0\" stereoOutput=\"0\"><STATE>9......9C.....</STATE></FILTER></FILTERGRAPH>");

    // Report lines end in CRLF, and with no device the sample rate and buffer size read 0.
    EXPECT_EQ (host->buildStatusReport(), "Saved audio setup found: no\r\n"
                                          "Saved audio setup restored: no\r\n"
                                          "Saved instance graph restored: no\r\n"
                                          "Current Tavrisen instance count: 1\r\n"
                                          "Created fallback default instance: no\r\n"
                                          "Current audio device type: Fake\r\n"
                                          "Current audio input device: \r\n"
                                          "Current audio output device: \r\n"
                                          "Current sample rate: 0\r\n"
                                          "Current buffer size: 0\r\n");
}

TEST_F (StandaloneHost, WithoutASettingsFileNothingIsReadOrSaved)
{
    // No settings file is given, so the bypass below has nowhere to save and no diagnostic log
    // appears.
    host = std::make_unique<TRStandaloneHost> (nullptr, makeFakeDeviceTypes (fakeDevices()));

    ASSERT_EQ (host->getNumInstances(), 1);
    // The instance made at this start is not reported as a fallback.
    EXPECT_EQ (getStatusValue ("Created fallback default instance: "), "no");
    host->setInstanceBypass (0, true);
    host.reset();
    EXPECT_FALSE (temp.getLogFile().exists());
}

TEST_F (StandaloneHost, SavedDeviceThatCannotBeOpenedFallsBackToTheDefaultDevice)
{
    // No fake device carries this saved name, so opening it fails.
    startHostOn ("Fake that was unplugged");

    EXPECT_EQ (getStatusValue ("Saved audio setup found: "), "yes");
    EXPECT_EQ (getStatusValue ("Saved audio setup restored: "), "no");
    EXPECT_EQ (getStatusValue ("Saved audio setup error: "), "No such device: Fake that was unplugged");
    EXPECT_EQ (getStatusValue ("Current audio input device: "), "Fake 2x2");
    EXPECT_EQ (getStatusValue ("Current audio output device: "), "Fake 2x2");
    EXPECT_EQ (getStatusValue ("Current sample rate: "), "48000");
    EXPECT_EQ (getStatusValue ("Current buffer size: "), "64");
}

TEST_F (StandaloneHost, DefaultDeviceStandingInForTheSavedOneIsNotSavedInItsPlace)
{
    const auto savedDevice = [this]
    {
        const auto state = settings->getXmlValue ("audioSetup");
        return state == nullptr ? juce::String ("<none>") : state->getStringAttribute ("audioOutputDeviceName");
    };

    // The saved device is back at the next start only if the stand-in never replaced it.
    startHostOn ("Fake that was unplugged");
    ASSERT_EQ (device().getName(), "Fake 2x2");
    host->saveSettings ("test", false);
    EXPECT_EQ (savedDevice(), "Fake that was unplugged");

    // A routing change also saves, and that save still keeps the unplugged name.
    host->setInstanceRouting (0, 1, 1, false);
    EXPECT_EQ (savedDevice(), "Fake that was unplugged");

    // A device the user chooses is the choice from then on.
    selectDevice ("Fake 4x6");
    host->saveSettings ("test", false);
    EXPECT_EQ (savedDevice(), "Fake 4x6");
}

TEST_F (StandaloneHost, SignalReachesExactlyTheRoutedOutputs)
{
    // Two instances share input 1; two share output 0; one plays a stereo pair.
    startHostOn ("Fake 4x6", makeDocument (instance (3, 0, 1, 2, true)       // In 2 -> Out 3 + Out 4
                                         + instance (4, 0, 1, 0, false)      // In 2 -> Out 1
                                         + instance (5, 1, 3, 0, false)      // In 4 -> Out 1
                                         + instance (6, 1, 0, 5, false)));   // In 1 -> Out 6
    // Four instances, with uids 3 to 6, are read back in document order.
    ASSERT_EQ (host->getNumInstances(), 4);

    EXPECT_EQ (host->getInstanceProcessor (0)->getRoutingName (true), "In 2");
    // A stereo instance on output 2 names the pair Out 3 and Out 4.
    EXPECT_EQ (host->getInstanceProcessor (0)->getRoutingName (false), "Out 3 + Out 4");
    EXPECT_EQ (host->getInstanceProcessor (2)->getRoutingName (true), "In 4");
    EXPECT_EQ (host->getInstanceProcessor (2)->getRoutingName (false), "Out 1");

    const auto inputs = makeInputs (4, { 1 });
    // Eight blocks are processed, and only the last is measured.
    const auto processed = process (inputs, 8);

    const float inputLevel = rms (inputs[1]);
    // Output 0 gets instance 1 (instance 2's input 3 is silent), and outputs 2 and 3 get instance
    // 0's stereo pair; each must reach a quarter of the input's RMS.
    for (int channel : { 0, 2, 3 })
        EXPECT_GT (rms (processed[(size_t) channel]), 0.25f * inputLevel) << "output " << channel;
    // Outputs 1 and 4 have no instance, and output 5 is fed from silent input 0.
    for (int channel : { 1, 4, 5 })
        EXPECT_LT (peak (processed[(size_t) channel]), 1.0e-6f) << "output " << channel;

    // The instances on input 2 ran on the signal; the one on input 1 heard silence.
    EXPECT_GT (host->getInstanceProcessor (0)->inputPeak.load(), 0.0f);
    EXPECT_GT (host->getInstanceProcessor (1)->inputPeak.load(), 0.0f);
    EXPECT_EQ (host->getInstanceProcessor (3)->inputPeak.load(), 0.0f);

    bypassAll();
    const auto bypassed = process (makeInputs (4, { 1, 3 }));
    // A second copy of the same inputs, kept as the expected values because process was given a
    // temporary.
    const auto both = makeInputs (4, { 1, 3 });
    EXPECT_EQ (bypassed[2], both[1]);
    EXPECT_EQ (bypassed[3], both[1]);
    for (int i = 0; i < blockSize; ++i)
        EXPECT_EQ (bypassed[0][(size_t) i], both[1][(size_t) i] + both[3][(size_t) i]);   // summed by the graph
    for (int channel : { 1, 4, 5 })
        EXPECT_EQ (peak (bypassed[(size_t) channel]), 0.0f) << "output " << channel;
}

TEST_F (StandaloneHost, ChannelsFollowTheEnabledSetWhenTheDeviceRefusesOne)
{
    // This device refuses zero-based output 2.
    startHostOn ("Fake 4x4 without Out 3");
    const int opensBefore = device().openCount;

    host->setInstanceRouting (0, 1, 2, true);
    // Lets the queued device and change notifications run.
    pumpMessages (100);

    // Out 3 stays disabled: Out 4 is the second enabled output.
    const auto setup = host->getDeviceManager().getAudioDeviceSetup();
    EXPECT_FALSE (setup.outputChannels[2]);
    EXPECT_TRUE (setup.outputChannels[3]);
    EXPECT_TRUE (setup.inputChannels[1]);
    // The routing name still reports the chosen pair, even though Out 3 stays off.
    EXPECT_EQ (host->getInstanceProcessor (0)->getRoutingName (false), "Out 3 + Out 4");

    // The refusal is taken as the device's answer, not retried on every notification.
    const int opensAfterRouting = device().openCount;
    // The refused request may open the device at most twice, and pumping messages afterwards must
    // not reopen it.
    EXPECT_LE (opensAfterRouting - opensBefore, 2);
    pumpMessages (200);
    EXPECT_EQ (device().openCount, opensAfterRouting);

    host->saveSettings ("test", false);
    // dstChannel 1 is the second enabled output, which is Out 4 because Out 3 stays disabled.
    EXPECT_TRUE (getDocument().contains ("<CONNECTION srcFilter=\"3\" srcChannel=\"0\" dstFilter=\"2\" dstChannel=\"1\"/>"));

    bypassAll();
    const auto inputs = makeInputs (4, { 1 });
    const auto outputs = process (inputs);
    // Only Out 4 plays the mono instance's signal, since the other side of the pair is disabled.
    EXPECT_EQ (outputs[3], inputs[1]);
    for (int channel : { 0, 1, 2 })
        EXPECT_EQ (peak (outputs[(size_t) channel]), 0.0f) << "output " << channel;
}

TEST_F (StandaloneHost, ActivationErrorIsLoggedAndTheRoutingKept)
{
    startHostOn ("Fake 4x4 failing on Out 3");
    // Started after the host, so only messages from the routing call below are caught.
    LogCapture debugLog;

    host->setInstanceRouting (0, 0, 2, false);

    EXPECT_TRUE (debugLog.messages.contains ("[Tavrisen] Could not activate assigned channels: a refused channel was asked for"));
    // The instance keeps the failed output, and the change is still saved.
    EXPECT_EQ (host->getInstance (0)->outputChannel, 2);
    // The diagnostic log separates lines with \n, while the dialog text uses \r\n.
    EXPECT_TRUE (temp.readLog().contains ("Save reason: changed instance channel routing\nSave result: SUCCESS\n"));
}

TEST_F (StandaloneHost, DeviceChangeRefitsTheInstances)
{
    startHostOn ("Fake 8x8", makeDocument (instance (3, 0, 7, 5, true)));
    ChangeCounter changes (*host);
    EXPECT_EQ (host->getInstance (0)->inputChannel, 7);
    // A stereo pair must begin on an even channel, so the saved output 5 is used as 4, giving Out
    // 5 + Out 6.
    EXPECT_EQ (host->getInstance (0)->outputChannel, 4);   // an even pair
    EXPECT_TRUE (host->getInstance (0)->stereoOutput);

    selectDevice ("Fake 2x3");
    EXPECT_GE (changes.count, 1);
    // On 2x3, input 7 is fitted to the last input, 1, and the pair to outputs 0 and 1.
    EXPECT_EQ (host->getInstance (0)->inputChannel, 1);
    EXPECT_EQ (host->getInstance (0)->outputChannel, 0);
    EXPECT_TRUE (host->getInstance (0)->stereoOutput);
    EXPECT_EQ (host->getInstanceProcessor (0)->getRoutingName (false), "Out 1 + Out 2");

    selectDevice ("Fake 1x1");
    EXPECT_EQ (host->getInstance (0)->inputChannel, 0);
    EXPECT_EQ (host->getInstance (0)->outputChannel, 0);
    // A single output cannot hold a pair, so the instance falls back to mono.
    EXPECT_FALSE (host->getInstance (0)->stereoOutput);

    // The fit decides the wiring only: the choice is saved, and a device that has the
    // channels gets them back.
    host->saveSettings ("test", false);
    // The document keeps the choice as saved, not the 1x1 fit.
    EXPECT_TRUE (getDocument().contains ("input=\"7\" output=\"5\" stereoOutput=\"1\""));

    selectDevice ("Fake 8x8");
    EXPECT_EQ (host->getInstance (0)->inputChannel, 7);
    EXPECT_EQ (host->getInstance (0)->outputChannel, 4);
    EXPECT_TRUE (host->getInstance (0)->stereoOutput);
    EXPECT_EQ (host->getInstanceProcessor (0)->getRoutingName (false), "Out 5 + Out 6");

    // A new output chosen on a smaller device replaces the output only: the input box,
    // left as it showed, keeps the input chosen before.
    selectDevice ("Fake 2x3");
    // The input passed is the fitted value the row showed, so the input chosen earlier, 7, stays;
    // only the output and mono setting change.
    host->setInstanceRouting (0, 1, 2, false);
    EXPECT_EQ (host->getInstance (0)->inputChannel, 1);
    EXPECT_EQ (host->getInstance (0)->outputChannel, 2);
    selectDevice ("Fake 8x8");
    EXPECT_EQ (host->getInstance (0)->inputChannel, 7);
    EXPECT_EQ (host->getInstance (0)->outputChannel, 2);
    EXPECT_FALSE (host->getInstance (0)->stereoOutput);
}

TEST_F (StandaloneHost, RoutingChosenOnADeviceSurvivesAStartWithoutItAndComesBackWithIt)
{
    startHostOn ("Fake 4x6");
    host->setInstanceRouting (0, 3, 2, true);                          // In 4 -> Out 3 + Out 4
    host->addInstance (-1, -1, nullptr, TRAudioProcessor::liteModel);
    host->setInstanceRouting (1, 1, 5, false);                         // In 2 -> Out 6
    // Both the host and the settings are dropped, so the next start reads everything back from the
    // file.
    host.reset();
    settings.reset();

    {
        SCOPED_TRACE ("the device cannot be opened");
        startHost ({ { "Fake 4x6", 4, 6, {}, {}, false, {}, {}, {}, {}, "the device was unplugged" } });
        EXPECT_EQ (host->getDeviceManager().getCurrentAudioDevice(), nullptr);
        EXPECT_EQ (getStatusValue ("Saved audio setup found: "), "yes");
        EXPECT_EQ (getStatusValue ("Saved audio setup restored: "), "no");
        EXPECT_EQ (getStatusValue ("Saved audio setup error: "), "the device was unplugged");

        // In use (and shown in the rows): what this device-less start can wire.
        ASSERT_EQ (host->getNumInstances(), 2);
        for (int i = 0; i < 2; ++i)
        {
            EXPECT_EQ (host->getInstance (i)->inputChannel, 0);
            EXPECT_EQ (host->getInstance (i)->outputChannel, 0);
            EXPECT_FALSE (host->getInstance (i)->stereoOutput);
        }

        // Bypass triggers a save while the device is missing; the next start must still find the
        // 4x6 routing.
        host->setInstanceBypass (0, true);   // a save made while the device is missing
        host.reset();
        settings.reset();
    }

    startHost();
    EXPECT_EQ (getStatusValue ("Saved audio setup restored: "), "yes");
    EXPECT_EQ (getStatusValue ("Saved audio setup error: "), "<absent>");
    EXPECT_EQ (getStatusValue ("Current audio output device: "), "Fake 4x6");
    ASSERT_EQ (host->getNumInstances(), 2);
    EXPECT_EQ (host->getInstance (0)->inputChannel, 3);
    EXPECT_EQ (host->getInstance (0)->outputChannel, 2);
    EXPECT_TRUE (host->getInstance (0)->stereoOutput);
    EXPECT_EQ (host->getInstance (1)->inputChannel, 1);
    EXPECT_EQ (host->getInstance (1)->outputChannel, 5);
    EXPECT_EQ (host->getInstanceProcessor (0)->getRoutingName (false), "Out 3 + Out 4");

    bypassAll();
    const auto inputs = makeInputs (4, { 1, 3 });
    const auto outputs = process (inputs);
    EXPECT_EQ (outputs[2], inputs[3]);
    EXPECT_EQ (outputs[3], inputs[3]);
    EXPECT_EQ (outputs[5], inputs[1]);
    for (int channel : { 0, 1, 4 })
        EXPECT_EQ (peak (outputs[(size_t) channel]), 0.0f) << "output " << channel;
}

TEST_F (StandaloneHost, UserOperationsBroadcastSaveAndReport)
{
    startHostOn ("Fake 4x6");
    ChangeCounter changes (*host);
    DialogCapture dialogs;
    // The dialog text ends with the log file's full path.
    const auto logPath = temp.getLogFile().getFullPathName();

    // The -1 channels place the new instance on input 0 and output 0.
    host->addInstance (-1, -1, nullptr, TRAudioProcessor::liteModel);
    pumpMessages (20);
    ASSERT_EQ (host->getNumInstances(), 2);
    EXPECT_EQ (host->getInstance (1)->inputChannel, 0);
    EXPECT_EQ (host->getInstance (1)->outputChannel, 0);
    EXPECT_EQ (host->getInstanceProcessor (1)->currentModel.load(), TRAudioProcessor::liteModel);
    EXPECT_GE (changes.count, 1);
    // Each save yields one dialog while the capture is installed.
    ASSERT_EQ (dialogs.dialogs.size(), 1u);
    EXPECT_EQ (dialogs.dialogs[0].first, "Tavrisen settings save");
    EXPECT_EQ (dialogs.dialogs[0].second, "Save reason: added Tavrisen instance\r\nSave result: SUCCESS\r\nDiagnostic log: " + logPath);

    // Bypassing an instance that is already in that state changes nothing.
    changes.count = 0;
    // Instance 1 is already unbypassed and index 7 does not exist, so neither call broadcasts or
    // saves.
    host->setInstanceBypass (1, false);
    host->setInstanceBypass (7, true);
    pumpMessages (20);
    EXPECT_EQ (changes.count, 0);
    EXPECT_EQ (dialogs.dialogs.size(), 1u);

    host->setInstanceBypass (1, true);
    pumpMessages (20);
    EXPECT_TRUE (host->getInstanceProcessor (1)->bypass->get());
    EXPECT_EQ (changes.count, 1);
    ASSERT_EQ (dialogs.dialogs.size(), 2u);
    EXPECT_TRUE (dialogs.dialogs[1].second.startsWith ("Save reason: changed instance bypass state\r\n"));

    host->setInstanceRouting (1, 3, 4, true);
    const auto enabledOutputs = host->getDeviceManager().getAudioDeviceSetup().outputChannels;
    // Stereo output 4 enables both output 4 and output 5.
    EXPECT_TRUE (enabledOutputs[4] && enabledOutputs[5]);

    // Removing leaves the channels enabled; an index out of range does nothing.
    host->removeInstance (1);
    // After the first removal, index 1 is out of range, so this call and the routing call on index
    // 5 do nothing.
    host->removeInstance (1);
    host->setInstanceRouting (5, 0, 0, false);
    pumpMessages (20);
    EXPECT_EQ (host->getNumInstances(), 1);
    EXPECT_EQ (host->getDeviceManager().getAudioDeviceSetup().outputChannels, enabledOutputs);

    EXPECT_EQ (getSaveReasons (temp.readLog()).joinIntoString ("|"),
               "added Tavrisen instance|added Tavrisen instance|changed instance bypass state|"
               "changed instance channel routing|removed Tavrisen instance");
    // Five reasons are logged but only four dialogs are caught, because the startup save came
    // before the DialogCapture existed.
    ASSERT_EQ (dialogs.dialogs.size(), 4u);

    host->saveSettings ("test", false);
    // The removed instance, uid 4, is gone from the saved graph.
    EXPECT_FALSE (getDocument().contains ("uid=\"4\""));
}

TEST_F (StandaloneHost, RemovingEveryInstanceGivesTheFallbackAtTheNextStart)
{
    startHostOn ("Fake 2x2");
    host->removeInstance (0);
    EXPECT_EQ (host->getNumInstances(), 0);
    host.reset();
    settings.reset();

    // Resetting the host saves one last time, with the shutdown reason.
    EXPECT_EQ (getSaveReasons (temp.readLog()).joinIntoString ("|"),
               "added Tavrisen instance|removed Tavrisen instance|standalone host shutdown");

    startHost();
    EXPECT_EQ (host->getNumInstances(), 1);
    EXPECT_EQ (getStatusValue ("Saved instance graph restored: "), "yes");
    // The restored graph holds no instances, so a fallback instance is created and reported.
    EXPECT_EQ (getStatusValue ("Created fallback default instance: "), "yes");
    EXPECT_EQ (getStatusValue ("Current audio input device: "), "Fake 2x2");
}
