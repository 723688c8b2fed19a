#pragma once

#include "RenderOptions.h"

namespace tq4r::render
{
/** One file of a batch: where it comes from, where it goes, and why it cannot be rendered if
    that is already known before anything runs (a missing file, an empty folder, a name clash). */
struct BatchJob
{
    juce::File input;
    juce::File output;
    juce::String error;
};

/** The files of a batch in the order given (a folder's audio files by name, not recursing),
    each with the output a single run would give it. Inputs that cannot be rendered without
    harming another file carry an error: two inputs meeting on one output name, and an output
    that is itself an input of the batch. */
std::vector<BatchJob> planBatch (const RenderOptions& options, const juce::File& workingDir);
} // namespace tq4r::render
