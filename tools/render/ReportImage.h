#pragma once

#include "Renderer.h"

#include <juce_graphics/juce_graphics.h>

namespace tq4r::render
{
struct ReportInfo
{
    juce::String title;    // e.g. the input's file name
    juce::String settings; // the parameter settings, as the host shows them
    double sampleRate = 48000.0;
    int blockSize = 512;
};

constexpr int reportWidth = 1200;
constexpr int reportHeight = 720;

/** Input level, output level and gain reduction over time, drawn from the per-block meter values
    with the framework's software renderer (no display needed). */
juce::Image drawReport (const RenderResult& result, const ReportInfo& info);
} // namespace tq4r::render
