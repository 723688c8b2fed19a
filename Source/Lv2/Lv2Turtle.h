// The Turtle files of the LV2 bundle (manifest.ttl, dsp.ttl, ui.ttl), written from the processor's
// parameter layout at build time so that they always describe the ports the binary has.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace tq4r::lv2
{
/** The plug-in, its panel and its one preset (the parameters' defaults), pointing at the binary. */
juce::String manifestTurtle (const juce::AudioProcessor& processor, const juce::String& binaryFileName);

/** The plug-in's ports, features and extensions. */
juce::String dspTurtle (const juce::AudioProcessor& processor);

/** The panel's features and extensions. */
juce::String uiTurtle();

/** A number as Turtle reads it: the shortest text that reads back as the same float, always
    with a decimal point (so that it is a decimal, not an integer), in the "C" locale. */
juce::String turtleNumber (float value);

/** Text as a Turtle string literal, quotes and backslashes escaped. */
juce::String turtleString (const juce::String& text);

/** The URI of the plug-in's panel. */
juce::String uiUri();
} // namespace tq4r::lv2
