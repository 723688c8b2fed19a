#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

namespace tq4r::render
{
/** Whether a file in a folder given as input is taken as audio, judged by its extension. */
bool looksLikeAudio (const juce::File& file);

/** "WAV, AIFF, FLAC, Ogg Vorbis or MP3", for messages. */
juce::String describeInputFormats();

/** The formats the renderer writes, chosen by the output's extension. */
enum class OutputFormat
{
    wav,
    flac,
    mp3,
    opus
};

/** Whether the format is lossy (MP3, Opus): what decodes is not what was written. */
bool isLossy (OutputFormat format) noexcept;

/** The format for an output file's extension, or nothing for one the renderer cannot write. */
std::optional<OutputFormat> outputFormatFor (const juce::File& file);

/** The extension of an output format, with its dot. */
juce::String extensionOf (OutputFormat format);
} // namespace tq4r::render
