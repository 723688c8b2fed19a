// libFuzzer target: any bytes as a saved state, then a save, a restore of that save into a new
// instance, and a processed block. Traps on anything the restore rules do not allow.
#include "PluginProcessor.h"

#include <juce_events/juce_events.h>

#include <climits>
#include <cmath>
#include <cstdint>

namespace
{
const char* const parameterIds[] = { "INPUT_GAIN", "COMPRESS_RATIO", "SIDE_CHAIN", "MODE",
                                     "OUTPUT_GAIN", "AUTO_GAIN", "INPUT_XFMR", "OUTPUT_XFMR" };

void require (bool condition)
{
    if (! condition)
        __builtin_trap();
}

struct Harness
{
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    TQ4RAudioProcessor processor;
    juce::AudioBuffer<float> buffer { 2, 64 };
    juce::MidiBuffer midi;

    Harness() { processor.prepareToPlay (48000.0, 64); }
};

Harness& harness()
{
    static Harness h;
    return h;
}

void requireParametersInRange (TQ4RAudioProcessor& p)
{
    for (const auto* id : parameterIds)
    {
        const auto& range = p.apvts.getParameter (id)->getNormalisableRange();
        const float v = p.apvts.getRawParameterValue (id)->load();
        require (std::isfinite (v) && v >= range.start && v <= range.end);
    }
}
} // namespace

// libFuzzer finds the entry point by name; it is declared before it is defined, as clang asks of
// every function other files may call.
extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size);

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    auto& h = harness();
    auto& p = h.processor;

    p.setStateInformation (data, (int) std::min (size, (std::size_t) INT_MAX));
    requireParametersInRange (p);

    // Whatever was accepted is saved, and the save restores the same values anywhere.
    juce::MemoryBlock saved;
    p.getStateInformation (saved);

    TQ4RAudioProcessor fresh;
    fresh.setStateInformation (saved.getData(), (int) saved.getSize());

    for (const auto* id : parameterIds)
        require (fresh.apvts.getRawParameterValue (id)->load() == p.apvts.getRawParameterValue (id)->load());

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < h.buffer.getNumSamples(); ++i)
            h.buffer.setSample (c, i, 0.5f * (float) std::sin (0.05 * i + c));

    p.processBlock (h.buffer, h.midi);

    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < h.buffer.getNumSamples(); ++i)
            require (std::isfinite (h.buffer.getSample (c, i)));

    for (float v : { p.inputLevelLeftDb.load(), p.inputLevelRightDb.load(), p.outputLevelLeftDb.load(), p.outputLevelRightDb.load() })
        require (std::isfinite (v) && v >= -60.0f);

    require (p.gainReductionDb.load() >= -18.0f && p.gainReductionDb.load() <= 0.0f);
    return 0;
}
