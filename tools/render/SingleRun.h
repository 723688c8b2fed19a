// A single run: one input, or the built-in demo, to one output.
#pragma once

#include "RenderOptions.h"

#include <PluginProcessor.h>

#include <atomic>

namespace tq4r::render
{
/** Renders options.inputFile (the demo if none) into options.outputFile, writes the reports asked
    for, and prints the summary; returns the exit status. Any failure is the run's: throws RenderError. */
int runSingle (const RenderOptions& options, TQ4RAudioProcessor& processor, const std::atomic<bool>& stopRequested);
} // namespace tq4r::render
