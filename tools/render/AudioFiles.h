#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

namespace tq4r::render
{
/** The framework's readers for every format the renderer accepts: WAV, AIFF, FLAC, Ogg Vorbis
    and MP3. */
class InputFormats
{
public:
    InputFormats();

    /** A reader for the file, or nullptr when no format can read it. */
    std::unique_ptr<juce::AudioFormatReader> createReaderFor (const juce::File& file);

    /** Whether a file in a folder given as input is taken as audio, judged by its extension. */
    bool looksLikeAudio (const juce::File& file) const;

    /** "WAV, AIFF, FLAC, Ogg Vorbis or MP3", for messages. */
    static juce::String describe();

private:
    juce::AudioFormatManager manager;
};

/** The formats the renderer writes, chosen by the output's extension. */
enum class OutputFormat
{
    wav,
    flac
};

/** The format for an output file's extension, or nothing for one the renderer cannot write. */
std::optional<OutputFormat> outputFormatFor (const juce::File& file);

/** The extension of an output format, with its dot. */
juce::String extensionOf (OutputFormat format);

/** The framework's MP3 decoder, built into the renderer alone (see Mp3Format.cpp). */
std::unique_ptr<juce::AudioFormat> createMp3Format();
} // namespace tq4r::render
