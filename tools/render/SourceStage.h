// The source stage: an input file or the built-in demo opened as a stream of samples for the
// plug-in, with a file the plug-in cannot take refused in the renderer's words.
#pragma once

#include "Renderer.h"

#include <AudioInput.h>

#include <memory>

namespace tq4r::render
{
struct OpenedInput
{
    RenderSource source;
    juce::String name;
    std::shared_ptr<input::AudioInput> audio;       // keeps the file's decoder alive; none for the demo
    std::shared_ptr<juce::AudioBuffer<float>> demo; // keeps the demo source alive
};

/** Opens an audio file, refusing folders, missing or unreadable files, more than two channels,
    and files with no audio; a damaged one is refused unless salvage is set. Throws RenderError. */
OpenedInput openInputFile (const juce::File& file, bool salvage);

/** The built-in demo, synthesised at its own rate. */
OpenedInput openDemo();
} // namespace tq4r::render
