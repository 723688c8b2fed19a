// The picture of one run: loudness, levels and gain reduction over time.
#pragma once

#include "RunMeasurements.h"

#include <juce_graphics/juce_graphics.h>

#include <optional>

namespace tq4r::analysis
{
struct ReportInfo
{
    juce::String title;    // e.g. the input's file name
    juce::String settings; // the parameter settings, as the host shows them
    double sampleRate = 48000.0;
    int blockSize = 512;
    std::optional<double> targetLufs; // a loudness the output was delivered at, drawn as a line
};

constexpr int reportWidth = 1200;
constexpr int reportHeight = 720;

/** Short-term loudness of input and output with each one's loudness range marked (and the target
    loudness, if any, as a dashed line), input and
    output level (the per-block values the panel's meters show) and gain reduction over time,
    drawn with the framework's software renderer (no display needed). */
juce::Image drawReport (const RunMeasurements& result, const ReportInfo& info);
} // namespace tq4r::analysis
