// The character sheet's curves as CSV files, one per measurement, for `--measure`.
#pragma once

#include <Measurement.h>

namespace tq4r::render
{
// The files, each with a header row.
juce::String staticCurveCsv (const analysis::CharacterMeasurements& m);
juce::String timingCsv (const analysis::CharacterMeasurements& m);
juce::String frequencyResponseCsv (const analysis::CharacterMeasurements& m);
juce::String harmonicsCsv (const analysis::CharacterMeasurements& m);
juce::String aliasingCsv (const analysis::CharacterMeasurements& m);
} // namespace tq4r::render
