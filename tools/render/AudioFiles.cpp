/*
 * Maps file names to formats: an input counts as audio when the input module knows its extension,
 * an output's extension picks WAV, FLAC, MP3 or Opus, and a format maps back to its dotted
 * extension.
 */
#include "AudioFiles.h"

#include <InputFormat.h>

namespace tq4r::render
{
bool looksLikeAudio (const juce::File& file)
{
    // A hidden name is refused even with a known extension, so "._take.wav" is skipped.
    return ! file.getFileName().startsWithChar ('.') && input::formatForExtension (file.getFileExtension()).has_value();
}

juce::String describeInputFormats() { return input::describeAll(); }

std::optional<OutputFormat> outputFormatFor (const juce::File& file)
{
    if (file.hasFileExtension ("wav"))
        return OutputFormat::wav;

    if (file.hasFileExtension ("flac"))
        return OutputFormat::flac;

    if (file.hasFileExtension ("mp3"))
        return OutputFormat::mp3;

    if (file.hasFileExtension ("opus"))
        return OutputFormat::opus;

    // Any other extension, ".aiff" say, has no output format.
    return std::nullopt;
}

juce::String extensionOf (OutputFormat format)
{
    switch (format)
    {
        case OutputFormat::flac: return ".flac";
        case OutputFormat::mp3:  return ".mp3";
        case OutputFormat::opus: return ".opus";
        case OutputFormat::wav:  break;
    }

    // WAV, and any value outside the enum, ends here.
    return ".wav";
}

bool isLossy (OutputFormat format) noexcept { return format == OutputFormat::mp3 || format == OutputFormat::opus; }
} // namespace tq4r::render
