// The LV2 plug-in's ports: their indices, and each parameter's control port as the processor's
// parameter layout describes it. Shared by the plug-in and the generator of its Turtle files, so
// the two cannot disagree.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>
#include <vector>

namespace tq4r::lv2
{
/** The plug-in's URI, the one the framework's LV2 used: sessions find the plug-in by it. */
inline constexpr const char* pluginUri = TQ4R_LV2_URI;

/** Port indices. Hosts save and restore control values by symbol, so the order is free; this one
    puts the audio first, then the parameters in the layout's order, then the host's ports. */
enum PortIndex : uint32_t
{
    audioIn1 = 0,
    audioIn2 = 1,
    audioOut1 = 2,
    audioOut2 = 3,
    firstParameterPort = 4
};

/** One scale point of an enumerated or toggled port: a plain value and the parameter's text for it. */
struct ScalePoint
{
    float value = 0.0f;
    juce::String label;
};

/** One parameter as an lv2:ControlPort input, in plain (not normalised) values. */
struct ControlPort
{
    uint32_t index = 0;
    juce::String symbol;  // the parameter's ID, which is a valid LV2 symbol
    juce::String name;
    float minimum = 0.0f;
    float maximum = 1.0f;
    float defaultValue = 0.0f;
    bool toggled = false;
    bool enumeration = false;
    bool integer = false;
    juce::String unitUri;  // empty when the value has no unit
    std::vector<ScalePoint> scalePoints;
};

/** The control ports of the processor's parameters, in its parameter order. */
std::vector<ControlPort> describeParameterPorts (const juce::AudioProcessor& processor);

/** The ports after the parameters: latency output, host bypass (lv2:enabled), free-wheeling. */
struct HostPorts
{
    uint32_t latency = 0;
    uint32_t enabled = 0;
    uint32_t freeWheeling = 0;
    uint32_t count = 0;  // all ports of the plug-in
};

HostPorts hostPortsAfter (size_t numParameters) noexcept;

/** The parameters of the processor that have ports, in port order. */
std::vector<juce::RangedAudioParameter*> portedParameters (const juce::AudioProcessor& processor);
} // namespace tq4r::lv2
