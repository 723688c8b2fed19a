// Which decoder reads a file: chosen by its name, and checked against what its first bytes are.
#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace tq4r::input
{
enum class InputFormat
{
    wav,
    aiff,
    flac,
    oggVorbis,
    mp3
};

/** "WAV", "AIFF", ... for messages. */
juce::String nameOf (InputFormat format);

/** The format a file's extension names (".wav", ".bwf", ".aif", ".aiff", ".aifc", ".flac", ".ogg",
    ".oga", ".mp3", any case), or nothing. */
std::optional<InputFormat> formatForExtension (const juce::String& extensionWithDot);

/** The container a file's first bytes prove (RIFF/RF64 WAVE, FORM AIFF/AIFC, fLaC, OggS), or
    nothing. MP3 is never sniffed: a frame sync word turns up in any large enough file of random
    bytes, so an MP3 is taken only when its name says so, and then decoded strictly. */
std::optional<InputFormat> sniffContainer (const void* firstBytes, size_t size);

/** The formats by name, for messages: "WAV, AIFF, FLAC, Ogg Vorbis or MP3". */
juce::String describeAll();
} // namespace tq4r::input
