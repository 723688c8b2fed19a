#pragma once

#include <gtest/gtest.h>

#include "PluginProcessor.h"

#include <functional>

/** The one window into the processor's engine state, for tests. */
struct TQ4RProcessorProbe
{
    TQ4RAudioProcessor& p;

    float& envelopeDb() { return p.envelopeDb; }
    float& grMeterDb() { return p.grMeterDb; }
    float& ratio() { return p.ratio; }
    int& modeB() { return p.modeB; }
    bool& sideChainOn() { return p.sideChainOn; }
    bool& autoGainOn() { return p.autoGainOn; }
    float& outputGainDb() { return p.outputGainDb; }
    float& avgInputLevelDb() { return p.avgInputLevelDb; }
    float& avgOutputLevelDb() { return p.avgOutputLevelDb; }
    float& autoGainDb() { return p.autoGainDb; }
    float& autoGainCoeff() { return p.autoGainCoeff; }
    double& sampleRate() { return p.sampleRate; }
    TransformerStage& inputStage() { return p.inputStage; }
    TransformerStage& outputStage() { return p.outputStage; }
    juce::dsp::IIR::Filter<float>& sideChainFilterL() { return p.sideChainFilterL; }
    juce::dsp::IIR::Filter<float>& sideChainFilterR() { return p.sideChainFilterR; }
};

// The platform message loop's single step. Modal loops are off, as the plug-in ships, which takes
// away MessageManager::runDispatchLoopUntil, and JUCE has no other public call that steps the
// loop; JUCE 7.0.5's timer thread even starts from a posted message, so timers need it too.
// The framework defines the step for its own loop on Linux (in juce::detail from JUCE 8 on) but
// declares it only in its own sources.
#if JUCE_LINUX || JUCE_BSD
 #if JUCE_MAJOR_VERSION >= 8
namespace juce::detail
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce::detail
 #else
namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce
 #endif
#endif

namespace tq4r::test
{
#if JUCE_LINUX || JUCE_BSD
constexpr bool canPumpMessages = true;

/** Delivers one pending message; false if none was waiting. */
inline bool dispatchOneMessage()
{
 #if JUCE_MAJOR_VERSION >= 8
    return juce::detail::dispatchNextMessageOnSystemQueue (true);
 #else
    return juce::dispatchNextMessageOnSystemQueue (true);
 #endif
}
#else
constexpr bool canPumpMessages = false;
inline bool dispatchOneMessage() { return false; }
#endif

/** Runs the message loop on the calling (message) thread for about the given time, so posted
    messages (clicks, async updates, timer ticks) are delivered. */
inline void pumpMessages (int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;

    do
    {
        while (dispatchOneMessage())
        {
        }

        juce::Thread::sleep (1);
    } while (juce::Time::getMillisecondCounter() < end);
}

/** Runs the message loop until the condition holds, however long that takes on a busy machine
    (the test runner's timeout is the only limit): what is tested is that it happens, not how soon. */
inline void pumpMessagesUntil (const std::function<bool()>& condition)
{
    while (! condition())
        pumpMessages (1);
}

/** a == b, for the tests that mean bit-exact equality (JUCE 8's warning flags ask to say so). */
template <typename T>
constexpr bool exactlyEqual (T a, T b) noexcept
{
#if JUCE_MAJOR_VERSION >= 8
    return juce::exactlyEqual (a, b);
#else
    return a == b;
#endif
}

/** Sets a parameter by its plain value through the parameter object, as a host would. */
inline void setParam (TQ4RAudioProcessor& p, const juce::String& id, float plainValue)
{
    auto* param = p.apvts.getParameter (id);
    ASSERT_NE (param, nullptr) << id;
    param->setValueNotifyingHost (param->convertTo0to1 (plainValue));
}

inline float getParam (TQ4RAudioProcessor& p, const juce::String& id)
{
    return p.apvts.getRawParameterValue (id)->load();
}

/** Runs `numSamples` samples made by `generator (channel, sampleIndex)` through the processor in
    blocks of `blockSize`, and returns the processed audio. */
inline juce::AudioBuffer<float> process (TQ4RAudioProcessor& p, int numChannels, int numSamples, int blockSize,
                                         const std::function<float (int, int)>& generator)
{
    juce::AudioBuffer<float> all (numChannels, numSamples);
    juce::MidiBuffer midi;

    for (int c = 0; c < numChannels; ++c)
        for (int i = 0; i < numSamples; ++i)
            all.setSample (c, i, generator (c, i));

    for (int pos = 0; pos < numSamples; pos += blockSize)
    {
        const int n = std::min (blockSize, numSamples - pos);
        juce::AudioBuffer<float> block (all.getArrayOfWritePointers(), numChannels, pos, n);
        p.processBlock (block, midi);
    }

    return all;
}

inline juce::AudioBuffer<float> processConstant (TQ4RAudioProcessor& p, float value, int numSamples,
                                                 int blockSize = 512, int numChannels = 2)
{
    return process (p, numChannels, numSamples, blockSize, [value] (int, int) { return value; });
}

inline juce::MemoryBlock saveState (TQ4RAudioProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}
} // namespace tq4r::test
