// Which audio device the Standalone opens on a start that has no saved choice, and when its input
// guard against feedback applies: decisions kept apart from the app so that tests can hold them.
#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace tq4r::standalone
{
/** The framework's name for the JACK device type. */
inline const char* const jackTypeName = "JACK";

/** True if the saved settings hold a device setup that the framework's device manager restores
    (a DEVICESETUP element): the user's choice, which always wins over the first-start choice. */
bool hasSavedDeviceSetup (const juce::XmlElement* savedSetup) noexcept;

/** The device setup for a start without a saved one while a JACK server runs with the given
    clients (the framework's JACK "devices": clients with output ports for inputNames, with input
    ports for outputNames), or nullptr if it has no client to play to. The server's hardware client
    ("system") is preferred, else the first one. The outputs connect to that client; the inputs are
    registered but connected to nothing, so that no path from a microphone to the speakers exists
    until the user patches one. */
std::unique_ptr<juce::XmlElement> firstStartJackSetup (const juce::StringArray& inputNames,
                                                       const juce::StringArray& outputNames);

/** Whether the input is muted on a device of this type, given the user's choice for devices other
    than JACK (the framework's guard, on until the user turns it off). On JACK every connection is
    the user's own, so a feedback loop is one they made, and the input is never muted there. */
bool inputMutedOn (const juce::String& deviceType, bool mutedOffJack) noexcept;
} // namespace tq4r::standalone
