#pragma once

#include "RenderOptions.h"

#include <PluginProcessor.h>

namespace tq4r::render
{
/** Checks every assignment against its parameter's range and applies it through the parameter
    object, as a host's automation would. Throws RenderError (usage) on an unknown ID or a bad value. */
void applyAssignments (TQ4RAudioProcessor& processor, const std::vector<ParameterAssignment>& assignments);

/** The plain value a text stands for (dB, ratio, 0/1 for On/Off, item index for A/B); throws
    RenderError when the text is no such value or lies outside the parameter's range. */
float parsePlainValue (const juce::RangedAudioParameter& parameter, const juce::String& text,
                       const juce::String& origin);

/** Restores a saved state file. Unlike the plug-in, which ignores a blob it cannot use, this
    throws RenderError with the reason, so a mistyped preset never renders silently with defaults. */
void loadStateFile (TQ4RAudioProcessor& processor, const juce::File& file);

/** The settings as the host would show them, e.g. "Compress 4.00, Mode A, ...". */
juce::String describeSettings (TQ4RAudioProcessor& processor);

/** A parameter's name, values and default, read from the processor, e.g.
    "Compress: 1.10 to 8.00 (step 0.01), default 1.10". */
juce::String parameterHelp (TQ4RAudioProcessor& processor, const juce::String& parameterId);
} // namespace tq4r::render
