#pragma once

#include "RenderOptions.h"

namespace tq4r::render
{
constexpr double defaultMeasureRate = 48000.0;

/** The value of --rate, in Hz. Throws RenderError with exitUsageError if it is not a rate the
    measurements can use. */
double parseMeasureRate (const juce::String& text);

/** `--measure DIR`: measures the processor's character at options.measureRate and writes
    DIR/character.png and one CSV file per curve. Nothing appears in DIR until all of it is done.
    Returns the exit status; throws RenderError. */
int runMeasureCommand (const RenderOptions& options);
} // namespace tq4r::render
