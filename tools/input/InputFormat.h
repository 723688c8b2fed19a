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
    oggOpus,
    mp3
};

/** "WAV", "AIFF", ... for messages. */
juce::String nameOf (InputFormat format);

/** The format a file's extension names (".wav", ".bwf", ".aif", ".aiff", ".aifc", ".flac", ".ogg",
    ".oga", ".opus", ".mp3", any case), or nothing. ".ogg" and ".oga" name Ogg Vorbis, the usual
    content; an Ogg Opus stream under those names is still read as Opus (see sameContainer). */
std::optional<InputFormat> formatForExtension (const juce::String& extensionWithDot);

/** The container a file's first bytes prove (RIFF/RF64 WAVE, FORM AIFF/AIFC, fLaC, OggS; an Ogg
    file whose first packet is an Opus header is Ogg Opus, any other Ogg Vorbis), or nothing. MP3 is never sniffed: a frame sync word turns up in any large enough file of random
    bytes, so an MP3 is taken only when its name says so, and then decoded strictly. */
std::optional<InputFormat> sniffContainer (const void* firstBytes, size_t size);

/** Whether a file named as one format may hold the other: both are Ogg, whose extensions are
    used for either codec. */
bool sameContainer (InputFormat named, InputFormat held) noexcept;

/** The formats by name, for messages: "WAV, AIFF, FLAC, Ogg Vorbis, Ogg Opus or MP3". */
juce::String describeAll();
} // namespace tq4r::input
