/*
 * Turns a file's extension into the format it names, and its first bytes into the container they
 * prove; decideFormat checks the first against the second and builds messages with nameOf and
 * describeAll. sniffContainer reads only the bytes it is given, so a short buffer yields nothing
 * rather than a guess.
 */
#include "InputFormat.h"

#include <cstring>

namespace tq4r::input
{
juce::String nameOf (InputFormat format)
{
    switch (format)
    {
        case InputFormat::wav: return "WAV";
        case InputFormat::aiff: return "AIFF";
        case InputFormat::flac: return "FLAC";
        case InputFormat::oggVorbis: return "Ogg Vorbis";
        case InputFormat::oggOpus: return "Ogg Opus";
        case InputFormat::mp3: return "MP3";
    }

    // Reached only for a value outside the enumerators, since the switch returns for each one.
    return {};
}

std::optional<InputFormat> formatForExtension (const juce::String& extensionWithDot)
{
    // Lowered once, so ".WAV" and ".Wav" both give wav below.
    const auto e = extensionWithDot.toLowerCase();

    if (e == ".wav" || e == ".bwf")
        return InputFormat::wav;

    if (e == ".aif" || e == ".aiff" || e == ".aifc")
        return InputFormat::aiff;

    if (e == ".flac")
        return InputFormat::flac;

    if (e == ".ogg" || e == ".oga")
        return InputFormat::oggVorbis;

    if (e == ".opus")
        return InputFormat::oggOpus;

    if (e == ".mp3")
        return InputFormat::mp3;

    return std::nullopt;
}

std::optional<InputFormat> sniffContainer (const void* firstBytes, size_t size)
{
    const auto* b = static_cast<const char*> (firstBytes);
    // The size test comes first: a 10-byte buffer cannot match at offset 8, which needs 12 bytes.
    const auto at = [b, size] (size_t offset, const char* tag)
    { return size >= offset + 4 && std::memcmp (b + offset, tag, 4) == 0; };

    if ((at (0, "RIFF") || at (0, "RF64") || at (0, "BW64")) && at (8, "WAVE"))
        return InputFormat::wav;

    if (at (0, "FORM") && (at (8, "AIFF") || at (8, "AIFC")))
        return InputFormat::aiff;

    if (at (0, "fLaC"))
        return InputFormat::flac;

    if (at (0, "OggS"))
    {
        // The first page holds the first stream's identification packet alone, after the page's
        // 27-byte header and its table of segment sizes.
        const auto packet = size > 26 ? 27 + (size_t) (unsigned char) b[26] : size;
        const bool opus = size >= packet + 8 && std::memcmp (b + packet, "OpusHead", 8) == 0;
        return opus ? InputFormat::oggOpus : InputFormat::oggVorbis;
    }

    return std::nullopt;
}

bool sameContainer (InputFormat named, InputFormat held) noexcept
{
    const auto ogg = [] (InputFormat f) { return f == InputFormat::oggVorbis || f == InputFormat::oggOpus; };
    // Named oggVorbis but holding oggOpus passes, and decideFormat then returns the sniffed Opus.
    return named == held || (ogg (named) && ogg (held));
}

juce::String describeAll() { return "WAV, AIFF, FLAC, Ogg Vorbis, Ogg Opus or MP3"; }
} // namespace tq4r::input
