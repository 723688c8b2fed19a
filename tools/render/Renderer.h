#pragma once

#include "LoudnessTarget.h"

#include <Metadata.h>
#include <PluginProcessor.h>
#include <RunMeasurements.h>

// Named here because JUCE 8's DSP module header no longer includes it.
#include <juce_audio_formats/juce_audio_formats.h>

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

    /** Fills dest's first numSamples samples of every channel from startSample on (always the
        sample after the last one read) and returns how many it had: fewer only where the source
        ended before lengthInSamples (a file cut short, rendered as far as it goes). */
    std::function<int (juce::AudioBuffer<float>& dest, int numSamples, juce::int64 startSample)> read;

    /** Optional: checks that need the whole source (a signature over every sample), run after the
        last read; may throw, and the render then fails. */
    std::function<void()> finish;
};

// The renderer reports in the analysis library's terms.
using analysis::BlockMeters;
using analysis::LoudnessFigures;
using analysis::SignalStats;

/** What one render measured (levels and loudness in and out, the meters after every block,
    the latency), and how long it took. */
struct RenderResult : analysis::RunMeasurements
{
    double audioSeconds = 0.0;   // length of the input
    double wallSeconds = 0.0;    // the whole loop: reading, processing, writing
    double processSeconds = 0.0; // processBlock alone

    // With --target: what the delivery gain did; output and outputLoudness then describe the file
    // as written, after that gain.
    std::optional<Delivery> delivery;

    // What became of the input's tags and pictures, where it had any.
    std::optional<output::MetadataReport> metadata;

    // The output's loudness block by block, where the settings asked for it: what a delivery's
    // limiting will make of the loudness is worked out from it.
    analysis::LoudnessProfile outputProfile;
};

struct RenderSettings
{
    int blockSize = 512;
    bool compensateLatency = true;
    std::function<void (double fraction)> progress; // optional
    std::function<bool()> shouldStop;               // optional; checked between blocks
    bool keepOutputProfile = false;                 // for a delivery that may limit
};

/** How a run follows one file through its stages: progress with the stage's name, and a stop request. */
struct RenderHooks
{
    std::function<void (double fraction, const char* stage)> progress; // optional
    std::function<bool()> shouldStop;                                  // optional
};

/** Prepares the processor for the source's rate and channel count (mono sources get a mono
    layout, as a host gives a plug-in on a mono track) and runs it over the whole source,
    writing the output, as long as the input, to the writer. A source that ends before its
    length is rendered as far as it goes. Throws RenderError on failure, or
    std::runtime_error where the loudness measurement fails. */
RenderResult render (TQ4RAudioProcessor& processor, const RenderSource& source,
                     juce::AudioFormatWriter& writer, const RenderSettings& settings);
} // namespace tq4r::render
