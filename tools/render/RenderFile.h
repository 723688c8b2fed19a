// One file through every stage, source -> plug-in -> delivery -> sink, as a single run and each
// file of a batch render it.
#pragma once

#include "RenderOutputs.h"

#include <memory>

namespace tq4r::render
{
/** Settings in order of precedence: the plug-in's defaults (or the demo's settings), a loaded
    state, then the command line. Throws RenderError. */
void applySettings (TQ4RAudioProcessor& processor, const RenderOptions& options);

/** Where applySettings took the settings from, in its order, so nobody mistakes a bare render of
    a file (the plug-in's defaults, which change it very little) for the demo's settings. */
juce::String describeSettingsOrigin (const RenderOptions& options);

/** A rendered file whose audio waits under a temporary name for the caller to commit it. */
struct RenderedFile
{
    FileOutcome outcome; // ok, with its result (and damage, if salvaged)
    juce::String sourceName; // the input's file name, or "built-in demo"
    std::unique_ptr<PendingOutput> audio;
};

/** Renders options.inputFile (the demo if none) into options.outputFile with the processor's
    settings applied: the output paths checked, the source opened, the plug-in run, the delivery
    made if there is a target, and the sink completed. Nothing appears under the output's name until
    the caller commits it. Throws RenderError, an interruption included. */
RenderedFile renderFile (TQ4RAudioProcessor& processor, const RenderOptions& options, const RenderHooks& hooks);
} // namespace tq4r::render
