// Which audio device the Standalone opens on a start that has no saved choice, and when its input
// guard against feedback applies.
#include "DeviceChoice.h"

namespace tq4r::standalone
{
bool hasSavedDeviceSetup (const juce::XmlElement* savedSetup) noexcept
{
    return savedSetup != nullptr && savedSetup->hasTagName ("DEVICESETUP");
}

std::unique_ptr<juce::XmlElement> firstStartJackSetup (const juce::StringArray& inputNames,
                                                       const juce::StringArray& outputNames)
{
    if (outputNames.isEmpty())
        return nullptr;

    // jackd names its hardware client "system"; PipeWire's JACK names each device, so there the
    // framework's first (default) client is taken.
    const auto pick = [] (const juce::StringArray& names) -> juce::String
    {
        if (names.contains ("system"))
            return "system";

        return names[0];
    };

    auto setup = std::make_unique<juce::XmlElement> ("DEVICESETUP");
    setup->setAttribute ("deviceType", jackTypeName);
    setup->setAttribute ("audioOutputDeviceName", pick (outputNames));
    setup->setAttribute ("audioInputDeviceName", pick (inputNames));

    // An explicit empty input set: the framework then registers the input ports without
    // connecting them to the client's capture ports.
    setup->setAttribute ("audioDeviceInChans", "0");
    return setup;
}

bool inputMutedOn (const juce::String& deviceType, bool mutedOffJack) noexcept
{
    return deviceType != jackTypeName && mutedOffJack;
}
} // namespace tq4r::standalone
