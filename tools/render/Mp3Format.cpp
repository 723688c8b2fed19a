// The framework's own MP3 decoder, compiled here rather than in the shared code.
//
// The framework's modules are compiled once, in the plug-in's shared-code library, and the
// decoder is switched on there by JUCE_USE_MP3AUDIOFORMAT. Defining that flag for the renderer's
// own sources would declare MP3AudioFormat without anything compiling it; defining it for the
// shared code would put an MP3 decoder the plug-in never uses into every plug-in binary and test.
// So this file turns the flag on for itself alone and compiles the module's decoder source, which
// defines juce::MP3AudioFormat in the renderer only. No other class changes with the flag: the
// shared code's registerBasicFormats() simply does not know the format, and the renderer
// registers it by hand. Should the shared code ever enable the flag itself, this file only hands
// out that build's decoder.

#ifndef JUCE_USE_MP3AUDIOFORMAT
 #define JUCE_USE_MP3AUDIOFORMAT 1
 #define TQ4R_COMPILE_MP3_DECODER 1
#endif

#include <juce_audio_formats/juce_audio_formats.h>

#if TQ4R_COMPILE_MP3_DECODER
 #include <juce_audio_formats/codecs/juce_MP3AudioFormat.cpp>
#endif

#include "AudioFiles.h"

namespace tq4r::render
{
std::unique_ptr<juce::AudioFormat> createMp3Format()
{
    return std::make_unique<juce::MP3AudioFormat>();
}
} // namespace tq4r::render
