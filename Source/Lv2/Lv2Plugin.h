// One instance of the LV2 plug-in: the processor behind control ports, audio ports and the state
// extension.
#pragma once

#include "Lv2MessageThread.h"
#include "Lv2PortLayout.h"
#include "PluginProcessor.h"

#include <lv2/core/lv2.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <array>
#include <atomic>
#include <memory>
#include <vector>

namespace tq4r::lv2
{
/** The processor as an LV2 plug-in.

    The host owns the parameters' values: each one is a control input port, and run() hands a
    port's value to the processor whenever it differs from the value seen there before. The port
    indices are mapped to the parameters and their raw values once, at instantiation, so run()
    neither allocates, locks nor looks anything up by name. The saved state is the one the
    framework's LV2 wrapper saved (the processor's own state, Base64 text under the same key), so
    sessions saved with that wrapper open with their settings.
*/
class Plugin
{
public:
    Plugin (double sampleRate, const LV2_URID_Map& map, int maxBlockSamples);
    ~Plugin();

    void connectPort (uint32_t port, void* data) noexcept;
    void activate();
    void run (uint32_t numSamples) noexcept;
    void deactivate() noexcept {}

    LV2_State_Status save (LV2_State_Store_Function store, LV2_State_Handle handle);
    LV2_State_Status restore (LV2_State_Retrieve_Function retrieve, LV2_State_Handle handle);

    TQ4RAudioProcessor& getProcessor() noexcept { return *processor; }

    /** True once run() has taken the control ports' values (or adopted them after a restore): from
        then on the processor holds every value the host has set. */
    bool hasTakenPortValues() const noexcept { return portValuesTaken.load (std::memory_order_acquire); }

    /** The plain value run() last took from the n-th parameter's port (NaN before the first). A
        processor value equal to it came from the host, which need not hear it back. */
    float valueTakenFromPort (size_t parameterNumber) const noexcept { return takenFromPort[parameterNumber].load (std::memory_order_relaxed); }

    /** The largest block the processor is prepared for; run() splits longer ones. */
    static constexpr int defaultMaxBlockSamples = 4096;

private:
    struct ParameterPort
    {
        juce::RangedAudioParameter* parameter = nullptr;
        std::atomic<float>* rawValue = nullptr;
        const float* port = nullptr;
        float lastSeen = 0.0f;
        bool seen = false;
    };

    /** Returns the plain value the parameter now has, or NaN if the port's value was not a number. */
    float applyPortValue (ParameterPort& entry, float value) noexcept;

    /** The plain value the parameter takes for a port value, or NaN if it is not a number. */
    static float plainValueFor (const juce::RangedAudioParameter& parameter, float value) noexcept;

    // The framework's initialisation and its message thread, as its own plug-in wrappers keep them.
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    SharedMessageThread messageThread;

    std::unique_ptr<TQ4RAudioProcessor> processor;
    std::vector<ParameterPort> parameterPorts;
    std::vector<std::atomic<float>> takenFromPort;
    // The port values run() last saw (NaN before the first run), for save() on another thread.
    std::vector<std::atomic<float>> seenAtPort;
    HostPorts hostPorts;

    std::array<const float*, 2> audioInputs {};
    std::array<float*, 2> audioOutputs {};
    float* latencyPort = nullptr;
    const float* enabledPort = nullptr;
    const float* freeWheelingPort = nullptr;

    double sampleRate;
    int maxBlockSamples;
    juce::AudioBuffer<float> scratch;
    juce::AudioBuffer<float> chunk;
    juce::MidiBuffer midi;

    // Set by restore(): the restored state holds the parameters' values, so the next run() takes
    // the ports' values as seen rather than as changes. A session saved before the parameters
    // were ports holds no port values, and its settings would otherwise fall back to the defaults.
    std::atomic<bool> adoptPortValues { false };
    std::atomic<bool> portValuesTaken { false };

    LV2_URID stateKey = 0;
    LV2_URID programKey = 0;
    LV2_URID atomString = 0;
    LV2_URID atomInt = 0;

    JUCE_DECLARE_NON_COPYABLE (Plugin)
};
} // namespace tq4r::lv2
