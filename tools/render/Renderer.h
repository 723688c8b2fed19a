#pragma once

#include "LoudnessMeter.h"

#include <PluginProcessor.h>

// Named here because JUCE 8's DSP module header no longer includes it.
#include <juce_audio_formats/juce_audio_formats.h>

#include <array>
#include <functional>
#include <vector>

namespace tq4r::render
{
/** Where the audio comes from: a file reader or the demo, seen as a stream of samples. */
struct RenderSource
{
    double sampleRate = 0.0;
    int numChannels = 0;
    juce::int64 lengthInSamples = 0;

    /** Fills dest's first numSamples samples of every channel from startSample on. */
    std::function<void (juce::AudioBuffer<float>& dest, int numSamples, juce::int64 startSample)> read;
};

/** The seven values the processor publishes, read once after every block. */
struct BlockMeters
{
    static constexpr std::array<const char*, 7> names { "inputLevelLeftDb", "inputLevelRightDb",
                                                        "outputLevelLeftDb", "outputLevelRightDb",
                                                        "gainReductionDb", "inputSaturationLevel",
                                                        "outputSaturationLevel" };
    std::array<float, 7> values {};

    float inputLevelDb() const { return std::max (values[0], values[1]); }
    float outputLevelDb() const { return std::max (values[2], values[3]); }
    float gainReductionDb() const { return values[4]; }
};

/** Peak and RMS over every channel of a signal, in dBFS. */
struct SignalStats
{
    void add (const juce::AudioBuffer<float>& buffer, int startSample, int numSamples);
    double peakDb() const;
    double rmsDb() const;

    float peak = 0.0f;
    double sumOfSquares = 0.0;
    juce::int64 valueCount = 0;   // finite samples, over all channels
    juce::int64 nonFiniteCount = 0; // NaN and infinite samples, left out of peak and RMS
};

struct RenderResult
{
    SignalStats input, output;
    LoudnessFigures inputLoudness, outputLoudness; // of the input file and of the output as written
    std::vector<BlockMeters> blocks;
    int latencySamples = 0;
    bool latencyCompensated = true;
    double audioSeconds = 0.0;   // length of the input
    double wallSeconds = 0.0;    // the whole loop: reading, processing, writing
    double processSeconds = 0.0; // processBlock alone

    double deepestGainReductionDb() const;
    double averageGainReductionDb() const;
};

struct RenderSettings
{
    int blockSize = 512;
    bool compensateLatency = true;
    std::function<void (double fraction)> progress; // optional
    std::function<bool()> shouldStop;               // optional; checked between blocks
};

/** Prepares the processor for the source's rate and channel count (mono sources get a mono
    layout, as a host gives a plug-in on a mono track) and runs it over the whole source,
    writing the output, as long as the input, to the writer. Throws RenderError on failure. */
RenderResult render (TQ4RAudioProcessor& processor, const RenderSource& source,
                     juce::AudioFormatWriter& writer, const RenderSettings& settings);
} // namespace tq4r::render
