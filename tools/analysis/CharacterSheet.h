// The character sheet: the plug-in's measured character drawn as one picture.
#pragma once

#include "Measurement.h"

#include <juce_graphics/juce_graphics.h>

namespace tq4r::analysis
{
constexpr int characterSheetWidth = 1800;
constexpr int characterSheetHeight = 1100;

/** The measurements on one sheet of six panels: static curve, timing, transformer frequency
    response, harmonics at the reference level, THD against level, and aliasing. Drawn with the
    framework's software renderer (no display needed). */
juce::Image drawCharacterSheet (const CharacterMeasurements& measurements);
} // namespace tq4r::analysis
