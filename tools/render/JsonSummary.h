#pragma once

#include "RenderOutputs.h"

namespace tq4r::render
{
/** The eight parameters by ID, in the units the host shows: numbers for the knobs, true or false
    for the switches, "A" or "B" for the mode. */
juce::var parameterSettings (TQ4RAudioProcessor& processor);

/** One file's entry of the --json summary; figures a failed file never got are null. */
juce::var fileEntry (const FileOutcome& outcome, const juce::var& settings);

/** {"files": [ ... ]}, written through the output's temporary file. */
void writeJsonSummary (const PendingOutput& output, const juce::Array<juce::var>& entries);
} // namespace tq4r::render
