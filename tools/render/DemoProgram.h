#pragma once

#include "RenderOptions.h"

#include <juce_audio_basics/juce_audio_basics.h>

namespace tq4r::render
{
constexpr double demoSampleRate = 48000.0;

/** A short stereo arrangement (drums, bass and a pad, with loud and quiet passages) made in code,
    the same on every machine, so the renderer shows the compressor working with no files at hand. */
juce::AudioBuffer<float> synthesizeDemo (double sampleRate = demoSampleRate);

/** Settings the demo starts from, as a user leveling it would choose them: ratio 4 on the loud
    sections, a fixed output gain (the automatic level would give each section its loudness back)
    and both transformers; anything given on the command line overrides them. */
std::vector<ParameterAssignment> demoSettings();
} // namespace tq4r::render
