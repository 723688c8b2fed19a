#include "AudioInput.h"

#include "FlacDecoder.h"
#include "Mp3Decoder.h"
#include "OggOpusDecoder.h"
#include "PcmDecoder.h"
#include "VorbisDecoder.h"

#include <cstring>

namespace tq4r::input
{
namespace
{
/** The size of an ID3v2 tag at the start of the bytes (header and footer included), or 0. */
size_t id3TagSize (const unsigned char* b, size_t size)
{
    if (size < 10 || std::memcmp (b, "ID3", 3) != 0 || ((b[6] | b[7] | b[8] | b[9]) & 0x80) != 0)
        return 0;

    const size_t body = ((size_t) b[6] << 21) | ((size_t) b[7] << 14) | ((size_t) b[8] << 7) | (size_t) b[9];
    return 10 + body + ((b[5] & 0x10) != 0 ? 10 : 0);
}

InputFormat decideFormat (juce::InputStream& stream, const juce::String& extension)
{
    // Enough for an Ogg page's header, its segment table and the first packet's signature.
    unsigned char head[300] {};
    const auto got = (size_t) std::max (0, stream.read (head, (int) sizeof (head)));

    if (got == 0)
        throw InputError ("it is empty");

    auto sniffed = sniffContainer (head, got);

    // FLAC allows an ID3v2 tag before its stream (libFLAC skips it); look past one.
    if (const auto tag = id3TagSize (head, got); ! sniffed && tag > 0 && stream.setPosition ((juce::int64) tag))
    {
        unsigned char after[16] {};
        const auto n = (size_t) std::max (0, stream.read (after, (int) sizeof (after)));

        if (const auto s = sniffContainer (after, n); s == InputFormat::flac)
            sniffed = s;
    }

    if (! stream.setPosition (0))
        throw InputError ("cannot read it from the start again");

    const auto named = formatForExtension (extension);

    if (named.has_value())
    {
        // An MP3 has no container to sniff: it is decoded strictly instead. Any other name must
        // match the bytes, or the file is not what it says.
        if (*named == InputFormat::mp3 ? sniffed.has_value() : ! (sniffed.has_value() && sameContainer (*named, *sniffed)))
            throw InputError ("it is not " + juce::String (*named == InputFormat::wav || *named == InputFormat::flac ? "a " : "an ")
                              + nameOf (*named) + " file"
                              + (sniffed.has_value() ? " (it holds " + nameOf (*sniffed) + ")" : juce::String()));
        // An Ogg file is read as the codec it holds, whichever Ogg name it has.
        return *named == InputFormat::mp3 ? *named : *sniffed;
    }

    if (sniffed.has_value())
        return *sniffed;

    throw InputError ("its name does not say which format it is, and it is no " + describeAll() + " file");
}
} // namespace

AudioInput::AudioInput (std::unique_ptr<juce::InputStream> stream, const juce::String& extensionWithDot, DamagePolicy p)
    : policy (p)
{
    if (stream == nullptr)
        throw InputError ("it cannot be opened");

    inputFormat = decideFormat (*stream, extensionWithDot);

    switch (inputFormat)
    {
        case InputFormat::wav:
        case InputFormat::aiff: decoder = std::make_unique<PcmDecoder> (std::move (stream), inputFormat); break;
        case InputFormat::flac: decoder = std::make_unique<FlacDecoder> (std::move (stream)); break;
        case InputFormat::oggVorbis: decoder = std::make_unique<VorbisDecoder> (std::move (stream)); break;
        case InputFormat::oggOpus: decoder = std::make_unique<OggOpusDecoder> (std::move (stream)); break;
        case InputFormat::mp3: decoder = std::make_unique<Mp3Decoder> (std::move (stream)); break;
    }

    enforce();
}

int AudioInput::read (juce::AudioBuffer<float>& dest, int numSamples)
{
    const auto got = decoder->read (dest, numSamples);

    if (got < numSamples)
        decoder->finish();

    enforce();
    return got;
}

void AudioInput::finish()
{
    decoder->finish();
    enforce();
}

void AudioInput::enforce() const
{
    if (policy == DamagePolicy::refuse && decoder->damage().any())
        throw InputError (decoder->damage().faults.front(), true);
}
} // namespace tq4r::input
