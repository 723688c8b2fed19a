#include "AudioFiles.h"

namespace tq4r::render
{
InputFormats::InputFormats()
{
    manager.registerBasicFormats(); // WAV, AIFF, FLAC and Ogg Vorbis on Linux
    manager.registerFormat (createMp3Format().release(), false);
}

std::unique_ptr<juce::AudioFormatReader> InputFormats::createReaderFor (const juce::File& file)
{
    auto stream = file.createInputStream();

    if (stream == nullptr)
        return nullptr;

    return std::unique_ptr<juce::AudioFormatReader> (manager.createReaderFor (std::move (stream)));
}

bool InputFormats::looksLikeAudio (const juce::File& file) const
{
    return ! file.getFileName().startsWithChar ('.')
           && manager.findFormatForFileExtension (file.getFileExtension()) != nullptr;
}

juce::String InputFormats::describe() { return "WAV, AIFF, FLAC, Ogg Vorbis or MP3"; }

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
