#pragma once

#include "../standalone/HostTestFixture.h"

namespace tavrisen::test
{
    /** A host test that can also run on a device whose channels carry a sound server's port
        names ("capture_1", "playback_1"...), as a JACK server's do. */
    class PortNamedHostTest : public HostTest
    {
    protected:
        static FakeDeviceSpec makePortNamedDevice()
        {
            FakeDeviceSpec spec { "Fake ports 2x8", 2, 8 };
            spec.inputNames = { "capture_1", "capture_2" };
            for (int i = 1; i <= 8; ++i)
                spec.outputNames.add ("playback_" + juce::String (i));
            return spec;
        }

        /** Replaces the running host by one on the port-named device. */
        void startHostWithPortNames()
        {
            host.reset();
            settings.reset();

            auto devices = fakeDevices();
            devices.push_back (makePortNamedDevice());
            temp.write ({ { "audioSetup", makeFakeAudioSetup (makePortNamedDevice().name) } });
            settings = temp.open();
            host = std::make_unique<TRStandaloneHost> (settings.get(), makeFakeDeviceTypes (devices));
            pumpMessages (20);
        }
    };
}
