// The Standalone's choice of audio device on a start without a saved one, and its input guard per
// device type: the framework's device manager reads the setup chosen here as it reads a saved one.
#include "Standalone/DeviceChoice.h"

#include <gtest/gtest.h>

#include <juce_audio_devices/juce_audio_devices.h>

using namespace tq4r::standalone;

TEST (StandaloneDeviceChoice, SavedSetupIsOnlyADeviceSetupElement)
{
    // Only the tag name decides: an empty DEVICESETUP element counts as saved, while any other tag
    // or a null pointer does not.
    const juce::XmlElement setup ("DEVICESETUP"), other ("PROPERTIES");
    EXPECT_TRUE (hasSavedDeviceSetup (&setup));
    EXPECT_FALSE (hasSavedDeviceSetup (&other));
    EXPECT_FALSE (hasSavedDeviceSetup (nullptr));
}

TEST (StandaloneDeviceChoice, FirstStartOnJackPrefersTheHardwareClient)
{
    struct Case
    {
        const char* what;
        juce::StringArray inputs, outputs;
        const char* input;
        const char* output;
    };

    // The client named "system" is chosen even when listed after others. With no such entry, as in
    // the PipeWire case, the first listed name is expected for both directions. With no inputs at
    // all, the input name is empty.
    const Case cases[] = {
        { "jackd", { "system" }, { "system" }, "system", "system" },
        { "jackd with other clients first", { "jalv", "system" }, { "jalv", "system" }, "system", "system" },
        { "PipeWire's JACK, devices by name", { "Built-in Audio Analog Stereo", "USB Interface" },
          { "Built-in Audio Analog Stereo", "USB Interface" }, "Built-in Audio Analog Stereo", "Built-in Audio Analog Stereo" },
        { "playback only", {}, { "system" }, "", "system" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Each case must produce a setup that hasSavedDeviceSetup accepts, so the device manager
        // treats it like a saved one.
        const auto setup = firstStartJackSetup (c.inputs, c.outputs);
        ASSERT_NE (setup, nullptr);
        EXPECT_TRUE (hasSavedDeviceSetup (setup.get()));
        EXPECT_EQ (setup->getStringAttribute ("deviceType"), "JACK");
        EXPECT_EQ (setup->getStringAttribute ("audioInputDeviceName"), c.input);
        EXPECT_EQ (setup->getStringAttribute ("audioOutputDeviceName"), c.output);

        // The device manager reads an explicit channel set for the inputs, empty: nothing connected.
        ASSERT_TRUE (setup->hasAttribute ("audioDeviceInChans"));
        juce::BigInteger inputs;
        // The attribute is parsed as a base-2 bit mask of enabled input channels; zero means no
        // input channel is opened.
        inputs.parseString (setup->getStringAttribute ("audioDeviceInChans"), 2);
        EXPECT_TRUE (inputs.isZero());
        EXPECT_FALSE (setup->hasAttribute ("audioDeviceOutChans")) << "the outputs take the framework's default";
    }
}

TEST (StandaloneDeviceChoice, NoJackServerNoJackSetup)
{
    // With no output name there is no setup, even when inputs exist.
    EXPECT_EQ (firstStartJackSetup ({}, {}), nullptr);
    EXPECT_EQ (firstStartJackSetup ({ "system" }, {}), nullptr) << "nothing to play to";
}

TEST (StandaloneDeviceChoice, InputGuardHoldsOffJackOnly)
{
    struct Case
    {
        const char* type;
        bool mutedOffJack, muted;
    };

    // On JACK the input is never muted, whatever the flag. On every other type, including an empty
    // type name, the input is muted exactly when the flag is set.
    const Case cases[] = {
        { "JACK", true, false }, { "JACK", false, false }, { "ALSA", true, true },
        { "ALSA", false, false }, { "", true, true },      { "CoreAudio", true, true },
    };

    for (const auto& c : cases)
        EXPECT_EQ (inputMutedOn (c.type, c.mutedOffJack), c.muted) << c.type << " with the guard " << c.mutedOffJack;
}
