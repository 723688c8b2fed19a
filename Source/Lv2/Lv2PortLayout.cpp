// The LV2 plug-in's ports, read from the processor's parameter layout.
#include "Lv2PortLayout.h"

#include <lv2/units/units.h>

namespace tq4r::lv2
{
namespace
{
// The parameters carry no unit of their own (their labels are empty); the gains are in decibels.
juce::String unitFor (const juce::String& parameterId)
{
    if (parameterId == "INPUT_GAIN" || parameterId == "OUTPUT_GAIN")
        return LV2_UNITS__db;

    return {};
}
} // namespace

std::vector<juce::RangedAudioParameter*> portedParameters (const juce::AudioProcessor& processor)
{
    std::vector<juce::RangedAudioParameter*> result;

    for (auto* parameter : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            result.push_back (ranged);

    return result;
}

std::vector<ControlPort> describeParameterPorts (const juce::AudioProcessor& processor)
{
    std::vector<ControlPort> ports;
    auto index = (uint32_t) firstParameterPort;

    for (auto* parameter : portedParameters (processor))
    {
        const auto& range = parameter->getNormalisableRange();

        ControlPort port;
        port.index = index++;
        port.symbol = parameter->getParameterID();
        port.name = parameter->getName (256);
        port.minimum = range.start;
        port.maximum = range.end;
        port.defaultValue = parameter->convertFrom0to1 (parameter->getDefaultValue());
        port.toggled = parameter->isBoolean();
        port.unitUri = unitFor (port.symbol);

        // A choice steps through whole numbers; a switch is a toggle. Both list the parameter's own
        // text for each of their values, so a host's menu reads as the panel does.
        if (parameter->isDiscrete() && parameter->getNumSteps() >= 2 && parameter->getNumSteps() <= 16)
        {
            port.enumeration = ! port.toggled;
            port.integer = ! port.toggled;

            for (int step = 0; step < parameter->getNumSteps(); ++step)
            {
                const auto normalised = (float) step / (float) (parameter->getNumSteps() - 1);
                port.scalePoints.push_back ({ parameter->convertFrom0to1 (normalised), parameter->getText (normalised, 256) });
            }
        }

        ports.push_back (std::move (port));
    }

    return ports;
}

HostPorts hostPortsAfter (size_t numParameters) noexcept
{
    const auto first = (uint32_t) firstParameterPort + (uint32_t) numParameters;
    return { first, first + 1, first + 2, first + 3 };
}
} // namespace tq4r::lv2
