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
    that is itself an input of the batch. With --skip-existing, a file of the batch that is the
    existing output of another is taken as that output, not as one more input, so a folder
    rendered in place can be resumed. */
std::vector<BatchJob> planBatch (const RenderOptions& options, const juce::File& workingDir);

/** The shard's part of a planned batch: the jobs sorted by the input's full path, then every
    count-th from the (index - 1)-th on. The parts of 1/N to N/N hold every job exactly once. */
std::vector<BatchJob> selectShard (std::vector<BatchJob> jobs, const Shard& shard);
} // namespace tq4r::render
