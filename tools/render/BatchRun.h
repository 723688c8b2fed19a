// A batch: several inputs or folders, or a lone input with a batch's options.
#pragma once

#include "RenderOptions.h"

#include <PluginProcessor.h>

#include <atomic>

namespace tq4r::render
{
/** Renders every file of the batch in parallel, each with a processor of its own set as the
    given one is; a file that fails is reported and skipped. Returns the exit status; throws
    RenderError where the whole run cannot go ahead (bad settings, bad batch outputs, an interruption). */
int runBatch (const RenderOptions& options, TQ4RAudioProcessor& processor, const juce::File& workingDir,
              const std::atomic<bool>& stopRequested);
} // namespace tq4r::render
