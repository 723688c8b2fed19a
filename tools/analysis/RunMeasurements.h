// What is measured of one run of the processor over a signal: levels, loudness and the meters.
#pragma once

#include "LoudnessMeter.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <array>
#include <vector>

namespace tq4r::analysis
{
/** The seven values the processor publishes, read once after every block. */
struct BlockMeters
{
    static constexpr std::array<const char*, 7> names { "inputLevelLeftDb", "inputLevelRightDb",
                                                        "outputLevelLeftDb", "outputLevelRightDb",
                                                        "gainReductionDb", "inputSaturationLevel",
                                                        "outputSaturationLevel" };
    std::array<float, 7> values {};

    float inputLevelDb() const noexcept { return std::max (values[0], values[1]); }
    float outputLevelDb() const noexcept { return std::max (values[2], values[3]); }
    float gainReductionDb() const noexcept { return values[4]; }
};

/** Peak and RMS over every channel of a signal, in dBFS. */
struct SignalStats
{
    void add (const juce::AudioBuffer<float>& buffer, int startSample, int numSamples) noexcept;
    double peakDb() const noexcept;
    double rmsDb() const noexcept;

    float peak = 0.0f;
    double sumOfSquares = 0.0;
    juce::int64 valueCount = 0;   // finite samples, over all channels
    juce::int64 nonFiniteCount = 0; // NaN and infinite samples, left out of peak and RMS
};

/** The input and the output of one run, measured alike, and the meters after every block. */
struct RunMeasurements
{
    SignalStats input, output;
    LoudnessFigures inputLoudness, outputLoudness; // of the input file and of the output as written
    std::vector<BlockMeters> blocks;
    int latencySamples = 0;
    bool latencyCompensated = true;

    double deepestGainReductionDb() const noexcept;
    double averageGainReductionDb() const noexcept;
};
} // namespace tq4r::analysis
