#include "PcmHeader.h"

#include "Decoder.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace tq4r::input
{
namespace
{
constexpr double lowestRateHz = 1000.0;
constexpr double highestRateHz = 3072000.0; // 64 times 48 kHz: above any recorder's rate
constexpr int mostChannels = 1024;

juce::String fourCc (const char* id)
{
    juce::String s;

    for (int i = 0; i < 4; ++i)
        s << (id[i] >= 0x20 && id[i] < 0x7f ? juce::String::charToString ((juce::juce_wchar) id[i]) : juce::String ("?"));

    return "'" + s + "'";
}

bool isChunkId (const char* id)
{
    for (int i = 0; i < 4; ++i)
        if (id[i] < 0x20 || id[i] >= 0x7f)
            return false;

    return true;
}

/** Reads exactly n bytes at an offset, or fails with the file's own words. */
void readAt (juce::InputStream& stream, juce::int64 offset, void* dest, int n, const char* what)
{
    if (! stream.setPosition (offset) || stream.read (dest, n) != n)
        throw InputError (juce::String ("truncated: ends inside its ") + what);
}

juce::uint32 le32 (const unsigned char* b) { return (juce::uint32) b[0] | ((juce::uint32) b[1] << 8) | ((juce::uint32) b[2] << 16) | ((juce::uint32) b[3] << 24); }
juce::uint16 le16 (const unsigned char* b) { return (juce::uint16) (b[0] | (b[1] << 8)); }
juce::uint64 le64 (const unsigned char* b) { return (juce::uint64) le32 (b) | ((juce::uint64) le32 (b + 4) << 32); }
juce::uint32 be32 (const unsigned char* b) { return ((juce::uint32) b[0] << 24) | ((juce::uint32) b[1] << 16) | ((juce::uint32) b[2] << 8) | (juce::uint32) b[3]; }
juce::uint16 be16 (const unsigned char* b) { return (juce::uint16) ((b[0] << 8) | b[1]); }

/** The 80-bit IEEE extended number AIFF stores its sample rate in. */
double extended80 (const unsigned char* b)
{
    const int exponent = ((b[0] & 0x7f) << 8) | b[1];
    juce::uint64 mantissa = 0;

    for (int i = 0; i < 8; ++i)
        mantissa = (mantissa << 8) | b[2 + i];

    if (exponent == 0 && mantissa == 0)
        return 0.0;

    if (exponent == 0x7fff)
        return std::numeric_limits<double>::infinity();

    const double value = std::ldexp ((double) mantissa, exponent - 16383 - 63);
    return (b[0] & 0x80) != 0 ? -value : value;
}

void checkFormat (const PcmLayout& l, int blockAlign)
{
    if (l.numChannels < 1 || l.numChannels > mostChannels)
        throw InputError ("its header declares " + juce::String (l.numChannels) + " channels");

    if (! (l.sampleRate >= lowestRateHz && l.sampleRate <= highestRateHz))
        throw InputError ("its header declares a sample rate of " + juce::String (l.sampleRate) + " Hz");

    const bool depthExists = l.isFloat ? (l.bitsPerSample == 32 || l.bitsPerSample == 64)
                                       : (l.bitsPerSample == 8 || l.bitsPerSample == 16 || l.bitsPerSample == 24 || l.bitsPerSample == 32);

    if (! depthExists)
        throw InputError ("its header declares " + juce::String (l.bitsPerSample) + " bits per sample"
                          + (l.isFloat ? " of floating point" : ""));

    if (blockAlign != l.bytesPerFrame)
        throw InputError ("its header contradicts itself: " + juce::String (blockAlign) + " bytes per frame for "
                          + juce::String (l.numChannels) + " channels of " + juce::String (l.bitsPerSample) + " bits");
}

PcmLayout readWavHeader (juce::InputStream& stream, juce::int64 fileSize)
{
    unsigned char head[12];
    readAt (stream, 0, head, 12, "header");
    const bool is64 = std::memcmp (head, "RF64", 4) == 0 || std::memcmp (head, "BW64", 4) == 0;

    if (! ((std::memcmp (head, "RIFF", 4) == 0 || is64) && std::memcmp (head + 8, "WAVE", 4) == 0))
        throw InputError ("it is not a WAV file");

    PcmLayout layout;
    bool haveFormat = false, haveData = false;
    juce::uint64 ds64DataSize = 0;
    bool haveDs64 = false;
    int blockAlign = 0;

    for (juce::int64 pos = 12; pos + 8 <= fileSize;)
    {
        unsigned char chunk[8];
        readAt (stream, pos, chunk, 8, "chunk list");
        const auto* id = reinterpret_cast<const char*> (chunk);
        juce::uint64 size = le32 (chunk + 4);
        const auto body = pos + 8;

        if (! isChunkId (id))
        {
            // Bytes after the audio that are no chunk are padding some writers leave; before it,
            // the chunk list is broken.
            if (haveData)
                break;

            throw InputError ("its chunk list is damaged at byte " + juce::String (pos));
        }

        if (std::memcmp (id, "data", 4) == 0 && is64 && size == 0xffffffffu)
        {
            if (! haveDs64)
                throw InputError ("its RF64 header has no size chunk (ds64) before its audio");

            size = ds64DataSize;
        }

        const bool runsPastEnd = (juce::int64) size > fileSize - body;

        if (std::memcmp (id, "ds64", 4) == 0 && is64)
        {
            unsigned char ds[16];
            readAt (stream, body, ds, 16, "ds64 chunk");
            ds64DataSize = le64 (ds + 8);
            haveDs64 = true;
        }
        else if (std::memcmp (id, "fmt ", 4) == 0 && ! haveData)
        {
            if (size < 16 || size > 4096)
                throw InputError ("its format chunk is " + juce::String ((juce::int64) size) + " bytes long");

            unsigned char fmt[40] {};
            readAt (stream, body, fmt, (int) std::min<juce::uint64> (size, 40), "format chunk");
            auto tag = le16 (fmt);
            layout.numChannels = le16 (fmt + 2);
            layout.sampleRate = (double) le32 (fmt + 4);
            blockAlign = le16 (fmt + 12);
            layout.bitsPerSample = le16 (fmt + 14);

            if (tag == 0xfffe && size >= 40)
                tag = le16 (fmt + 24); // the extensible format's sub-format GUID starts with the plain tag

            if (tag != 1 && tag != 3)
                throw InputError ("it is a WAV of format " + juce::String (tag)
                                  + ", neither integer PCM (1) nor floating point (3)");

            layout.isFloat = tag == 3;
            layout.bytesPerFrame = layout.numChannels * (layout.bitsPerSample / 8);
            checkFormat (layout, blockAlign);
            haveFormat = true;
            layout.formatChunkOffset = pos;
            layout.formatChunkSize = 8 + (int) size;
        }
        else if (std::memcmp (id, "data", 4) == 0 && ! haveData)
        {
            if (! haveFormat)
                throw InputError ("its audio comes before its format chunk");

            haveData = true;
            layout.dataOffset = body;
            layout.declaredFrames = (juce::int64) (size / (juce::uint64) layout.bytesPerFrame);
            const auto heldBytes = std::min<juce::int64> ((juce::int64) std::min<juce::uint64> (size, (juce::uint64) fileSize), fileSize - body);
            layout.heldFrames = std::min (layout.declaredFrames, heldBytes / layout.bytesPerFrame);
        }
        else if (runsPastEnd)
        {
            if (! haveData)
                throw InputError ("truncated: ends inside its " + fourCc (id) + " chunk, before any audio");

            layout.trailingDamage = "truncated: ends inside its " + fourCc (id) + " chunk, after the audio";
        }

        if (runsPastEnd)
            break;

        pos = body + (juce::int64) size + (juce::int64) (size & 1);
    }

    if (! haveFormat)
        throw InputError ("it has no format chunk");

    if (! haveData)
        throw InputError ("truncated: ends before its audio (it has no data chunk)");

    return layout;
}

PcmLayout readAiffHeader (juce::InputStream& stream, juce::int64 fileSize)
{
    unsigned char head[12];
    readAt (stream, 0, head, 12, "header");
    const bool isAifc = std::memcmp (head + 8, "AIFC", 4) == 0;

    if (! (std::memcmp (head, "FORM", 4) == 0 && (isAifc || std::memcmp (head + 8, "AIFF", 4) == 0)))
        throw InputError ("it is not an AIFF file");

    PcmLayout layout;
    bool haveCommon = false, haveSound = false;
    juce::int64 soundStart = 0, soundEnd = 0;

    for (juce::int64 pos = 12; pos + 8 <= fileSize;)
    {
        unsigned char chunk[8];
        readAt (stream, pos, chunk, 8, "chunk list");
        const auto* id = reinterpret_cast<const char*> (chunk);
        const auto size = (juce::int64) be32 (chunk + 4);
        const auto body = pos + 8;

        if (! isChunkId (id))
        {
            if (haveSound && haveCommon)
                break;

            throw InputError ("its chunk list is damaged at byte " + juce::String (pos));
        }

        const bool runsPastEnd = size > fileSize - body;

        if (std::memcmp (id, "COMM", 4) == 0 && ! haveCommon)
        {
            if (size < 18 || (isAifc && size < 22) || size > 4096)
                throw InputError ("its common chunk is " + juce::String (size) + " bytes long");

            unsigned char comm[22] {};
            readAt (stream, body, comm, isAifc ? 22 : 18, "common chunk");
            layout.numChannels = (juce::int16) be16 (comm);
            layout.declaredFrames = (juce::int64) be32 (comm + 2);
            layout.bitsPerSample = (juce::int16) be16 (comm + 6);
            layout.sampleRate = extended80 (comm + 8);

            if (isAifc)
            {
                const auto* type = reinterpret_cast<const char*> (comm + 18);
                const bool integer = std::memcmp (type, "NONE", 4) == 0 || std::memcmp (type, "twos", 4) == 0
                                     || std::memcmp (type, "sowt", 4) == 0;
                layout.isFloat = std::memcmp (type, "fl32", 4) == 0 || std::memcmp (type, "FL32", 4) == 0;

                if (! integer && ! layout.isFloat)
                    throw InputError ("it is an AIFF-C compressed as " + fourCc (type) + ", which is not read");
            }

            // AIFF stores samples in whole bytes; a depth such as 20 bits is padded to 24.
            const int bytesPerSample = (layout.bitsPerSample + 7) / 8;
            layout.bytesPerFrame = layout.numChannels * bytesPerSample;
            const auto stored = layout;
            layout.bitsPerSample = bytesPerSample * 8;
            checkFormat (layout, layout.bytesPerFrame);

            if (stored.bitsPerSample < 1)
                throw InputError ("its header declares " + juce::String (stored.bitsPerSample) + " bits per sample");

            haveCommon = true;
            layout.formatChunkOffset = pos;
            layout.formatChunkSize = 8 + (int) size;
            layout.isAifc = isAifc;
        }
        else if (std::memcmp (id, "SSND", 4) == 0 && ! haveSound)
        {
            unsigned char ssnd[8];
            readAt (stream, body, ssnd, 8, "sound chunk");
            const auto offset = (juce::int64) be32 (ssnd);

            if (offset > size - 8)
                throw InputError ("its sound chunk's offset points past the chunk");

            haveSound = true;
            soundStart = body + 8 + offset;
            soundEnd = body + size;
        }
        else if (runsPastEnd)
        {
            if (! haveSound)
                throw InputError ("truncated: ends inside its " + fourCc (id) + " chunk, before any audio");

            layout.trailingDamage = "truncated: ends inside its " + fourCc (id) + " chunk, after the audio";
        }

        if (runsPastEnd)
            break;

        pos = body + size + (size & 1);
    }

    if (! haveCommon)
        throw InputError ("it has no common (COMM) chunk");

    if (! haveSound)
    {
        if (layout.declaredFrames == 0)
            return layout;

        throw InputError ("truncated: ends before its audio (it has no SSND chunk)");
    }

    layout.dataOffset = soundStart;
    const auto chunkFrames = (soundEnd - soundStart) / layout.bytesPerFrame;
    // The sound chunk's offset may point past the end of a file cut short: then nothing is held.
    const auto heldFrames = std::max<juce::int64> (0, std::min (soundEnd, fileSize) - soundStart) / layout.bytesPerFrame;

    if (chunkFrames < layout.declaredFrames && soundEnd <= fileSize)
        throw InputError ("its header contradicts itself: it declares " + juce::String (layout.declaredFrames)
                          + " frames, its sound chunk holds " + juce::String (chunkFrames));

    layout.heldFrames = std::min (layout.declaredFrames, heldFrames);
    return layout;
}
} // namespace

PcmLayout readPcmHeader (juce::InputStream& stream, juce::int64 fileSize, InputFormat format)
{
    jassert (format == InputFormat::wav || format == InputFormat::aiff);
    return format == InputFormat::aiff ? readAiffHeader (stream, fileSize) : readWavHeader (stream, fileSize);
}
} // namespace tq4r::input
