#pragma once

#include <gtest/gtest.h>

#include "PluginProcessor.h"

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
