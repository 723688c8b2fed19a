#include "AudioFiles.h"

#include <InputFormat.h>

namespace tq4r::render
{
bool looksLikeAudio (const juce::File& file)
{
    return ! file.getFileName().startsWithChar ('.') && input::formatForExtension (file.getFileExtension()).has_value();
}

juce::String describeInputFormats() { return input::describeAll(); }

std::optional<OutputFormat> outputFormatFor (const juce::File& file)
{
    if (file.hasFileExtension ("wav"))
        return OutputFormat::wav;

    if (file.hasFileExtension ("flac"))
        return OutputFormat::flac;

    return std::nullopt;
}

juce::String extensionOf (OutputFormat format) { return format == OutputFormat::flac ? ".flac" : ".wav"; }
} // namespace tq4r::render
