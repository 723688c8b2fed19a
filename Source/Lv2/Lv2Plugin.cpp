// One instance of the LV2 plug-in: the processor behind control ports, audio ports and the state
// extension.
#include "Lv2Plugin.h"
#include "SafeStateReader.h"

#include <lv2/atom/atom.h>

#include <cmath>
#include <limits>
#include <cstring>

namespace tq4r::lv2
{
namespace
{
// The keys of the framework's LV2 wrapper, whose sessions this plug-in opens.
const juce::String stateKeyUri = juce::String (pluginUri) + ":StateString";
const juce::String programKeyUri = juce::String (pluginUri) + ":Program";

bool sameBits (float a, float b) noexcept
{
    return std::memcmp (&a, &b, sizeof (float)) == 0;
}
} // namespace

Plugin::Plugin (double rate, const LV2_URID_Map& map, int maxBlock)
    : sampleRate (rate),
      maxBlockSamples (maxBlock > 0 ? maxBlock : defaultMaxBlockSamples)
{
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_LV2);
    processor.reset (static_cast<TQ4RAudioProcessor*> (createPluginFilter()));
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);

    for (auto* parameter : portedParameters (*processor))
        parameterPorts.push_back ({ parameter, processor->apvts.getRawParameterValue (parameter->getParameterID()) });

    hostPorts = hostPortsAfter (parameterPorts.size());
    takenFromPort = std::vector<std::atomic<float>> (parameterPorts.size());
    seenAtPort = std::vector<std::atomic<float>> (parameterPorts.size());

    for (auto* values : { &takenFromPort, &seenAtPort })
        for (auto& value : *values)
            value.store (std::numeric_limits<float>::quiet_NaN());

    stateKey = map.map (map.handle, stateKeyUri.toRawUTF8());
    programKey = map.map (map.handle, programKeyUri.toRawUTF8());
    atomString = map.map (map.handle, LV2_ATOM__String);
    atomInt = map.map (map.handle, LV2_ATOM__Int);

    // Prepared here as well as in activate(), so the latency port is right before the first run.
    activate();
}

Plugin::~Plugin()
{
    processor->releaseResources();
}

void Plugin::connectPort (uint32_t port, void* data) noexcept
{
    if (port < firstParameterPort)
    {
        if (port <= audioIn2)
            audioInputs[port - audioIn1] = static_cast<const float*> (data);
        else
            audioOutputs[port - audioOut1] = static_cast<float*> (data);
    }
    else if (port < hostPorts.latency)
        parameterPorts[port - firstParameterPort].port = static_cast<const float*> (data);
    else if (port == hostPorts.latency)
        latencyPort = static_cast<float*> (data);
    else if (port == hostPorts.enabled)
        enabledPort = static_cast<const float*> (data);
    else if (port == hostPorts.freeWheeling)
        freeWheelingPort = static_cast<const float*> (data);
}

void Plugin::activate()
{
    processor->setRateAndBufferSizeDetails (sampleRate, maxBlockSamples);
    processor->prepareToPlay (sampleRate, maxBlockSamples);
    scratch.setSize (2, maxBlockSamples);
    scratch.clear();
}

float Plugin::plainValueFor (const juce::RangedAudioParameter& parameter, float value) noexcept
{
    // A value that is not a number leaves the parameter as it was.
    if (std::isnan (value))
        return value;

    const auto& range = parameter.getNormalisableRange();
    return parameter.convertFrom0to1 (range.convertTo0to1 (range.snapToLegalValue (juce::jlimit (range.start, range.end, value))));
}

float Plugin::applyPortValue (ParameterPort& entry, float value) noexcept
{
    if (std::isnan (value))
        return value;

    const auto& range = entry.parameter->getNormalisableRange();
    const float plain = range.snapToLegalValue (juce::jlimit (range.start, range.end, value));
    const float normalised = range.convertTo0to1 (plain);

    // Both stores are atomic and call nobody: the parameter's own value (which the panel and the
    // saved state read) and the raw value the processor reads.
    entry.parameter->setValue (normalised);
    const float applied = entry.parameter->convertFrom0to1 (normalised);
    entry.rawValue->store (applied);
    return applied;
}

void Plugin::run (uint32_t numSamples) noexcept
{
    const bool adopting = adoptPortValues.load (std::memory_order_acquire);

    for (size_t i = 0; i < parameterPorts.size(); ++i)
    {
        auto& entry = parameterPorts[i];

        if (entry.port == nullptr)
            continue;

        const float value = *entry.port;
        seenAtPort[i].store (value, std::memory_order_relaxed);

        if (adopting || (entry.seen && sameBits (value, entry.lastSeen)))
        {
            entry.lastSeen = value;
            entry.seen = true;
            continue;
        }

        entry.lastSeen = value;
        entry.seen = true;
        const float applied = applyPortValue (entry, value);

        if (! std::isnan (applied))
            takenFromPort[i].store (applied, std::memory_order_relaxed);
    }

    adoptPortValues.store (false, std::memory_order_release);
    portValuesTaken.store (true, std::memory_order_release);
    processor->setNonRealtime (freeWheelingPort != nullptr && *freeWheelingPort > 0.5f);
    const bool bypassed = enabledPort != nullptr && *enabledPort < 0.5f;

    // In chunks the processor is prepared for, through a buffer of its own: the host's input and
    // output buffers may be the same memory, and an unconnected port has none.
    for (uint32_t offset = 0; offset < numSamples;)
    {
        const int n = (int) std::min<uint32_t> (numSamples - offset, (uint32_t) maxBlockSamples);

        for (int c = 0; c < 2; ++c)
        {
            if (audioInputs[(size_t) c] != nullptr)
                std::memcpy (scratch.getWritePointer (c), audioInputs[(size_t) c] + offset, sizeof (float) * (size_t) n);
            else
                std::memset (scratch.getWritePointer (c), 0, sizeof (float) * (size_t) n);
        }

        chunk.setDataToReferTo (scratch.getArrayOfWritePointers(), 2, n);

        if (bypassed)
            processor->processBlockBypassed (chunk, midi);
        else
            processor->processBlock (chunk, midi);

        for (int c = 0; c < 2; ++c)
            if (audioOutputs[(size_t) c] != nullptr)
                std::memcpy (audioOutputs[(size_t) c] + offset, scratch.getReadPointer (c), sizeof (float) * (size_t) n);

        offset += (uint32_t) n;
    }

    if (latencyPort != nullptr)
        *latencyPort = (float) processor->getLatencySamples();
}

LV2_State_Status Plugin::save (LV2_State_Store_Function store, LV2_State_Handle handle)
{
    // The processor's own saved form (its getStateInformation), from a copy of its tree with the
    // values it runs with: run() sets the parameters without calling their listeners, so the live
    // tree has not heard of the ports' changes, and it must not be written from the host's thread.
    // A port the host changed after the last run() holds the value the host will restore with the
    // session, so the state holds it too (restore() lets the state's values win). Until the first
    // run() after a restore, the ports may still hold defaults that the state's values replace.
    auto state = processor->apvts.copyState();
    const bool adopting = adoptPortValues.load (std::memory_order_acquire);

    for (size_t i = 0; i < parameterPorts.size(); ++i)
    {
        const auto& entry = parameterPorts[i];
        float value = entry.rawValue->load();

        if (! adopting && entry.port != nullptr)
        {
            const float atPort = *entry.port;

            if (! std::isnan (atPort) && ! sameBits (atPort, seenAtPort[i].load (std::memory_order_relaxed)))
                value = plainValueFor (*entry.parameter, atPort);
        }

        auto child = state.getChildWithProperty ("id", entry.parameter->getParameterID());

        if (child.isValid())
            child.setProperty ("value", value, nullptr);
    }

    juce::MemoryBlock block;

    if (const auto xml = state.createXml())
        juce::AudioProcessor::copyXmlToBinary (*xml, block);

    const auto text = block.toBase64Encoding();

    return store (handle, stateKey, text.toRawUTF8(), text.getNumBytesAsUTF8() + 1, atomString,
                  LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
}

LV2_State_Status Plugin::restore (LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle)
{
    size_t size = 0;
    uint32_t type = 0;
    uint32_t flags = 0;

    // The framework's presets named a program; the one program has nothing to set.
    if (const void* program = retrieve (handle, programKey, &size, &type, &flags);
        program != nullptr && type == atomInt && size == sizeof (int32_t))
    {
        int32_t index = 0;
        std::memcpy (&index, program, sizeof (index));
        processor->setCurrentProgram (index);
        return LV2_STATE_SUCCESS;
    }

    const void* data = retrieve (handle, stateKey, &size, &type, &flags);

    if (data == nullptr)
        return LV2_STATE_ERR_NO_PROPERTY;

    if (type != atomString)
        return LV2_STATE_ERR_BAD_TYPE;

    // The text is untrusted: it is read only within its size, and the processor refuses a blob it
    // cannot use. The framework's decoder allocates whatever the leading byte count says, so that
    // count must fit both the largest state the processor reads and the characters that follow.
    const auto* text = static_cast<const char*> (data);
    const size_t length = strnlen (text, size);
    const auto* dot = static_cast<const char*> (std::memchr (text, '.', length));

    if (dot == nullptr || dot == text || dot - text > 9)
        return LV2_STATE_ERR_UNKNOWN;

    size_t declaredBytes = 0;

    for (const char* digit = text; digit < dot; ++digit)
    {
        if (*digit < '0' || *digit > '9')
            return LV2_STATE_ERR_UNKNOWN;

        declaredBytes = declaredBytes * 10 + (size_t) (*digit - '0');
    }

    const size_t encodedChars = length - (size_t) (dot + 1 - text);

    if (declaredBytes > (size_t) SafeStateReader::maxBlobBytes || (declaredBytes * 8 + 5) / 6 > encodedChars)
        return LV2_STATE_ERR_UNKNOWN;

    juce::MemoryBlock block;

    if (! block.fromBase64Encoding (juce::String::fromUTF8 (text, (int) length)))
        return LV2_STATE_ERR_UNKNOWN;

    processor->setStateInformation (block.getData(), (int) block.getSize());
    adoptPortValues.store (true, std::memory_order_release);
    return LV2_STATE_SUCCESS;
}
} // namespace tq4r::lv2
