/*
 * Reads a WAV (RIFF, RF64, BW64) or AIFF/AIFF-C header into a PcmLayout without decoding any
 * sample. The layout holds the format fields, the regions of the file that hold audio, and the
 * frames declared against the frames held. readPcmHeader hands the stream to one of two chunk
 * walkers. Each reads chunk headers with readAt, checks ids and sizes against the file size and
 * throws InputError where the file cannot be used. checkFormat holds both walkers to the same
 * limits on channels, rate, depth and bytes per frame. Damage the file can still open with, such
 * as a cut, a second data chunk or bytes after the audio, goes into layout.faults with the time it
 * concerns.
 */
#include "PcmHeader.h"

#include "Decoder.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace tq4r::input
{
namespace
{
// checkFormat rejects rates outside lowestRateHz to highestRateHz and channel counts above
// mostChannels as impossible headers.
constexpr double lowestRateHz = 1000.0;
constexpr double highestRateHz = 3072000.0; // 64 times 48 kHz: above any recorder's rate
constexpr int mostChannels = 1024;

// Quotes a four-byte id for messages, showing any byte outside printable ASCII as '?'.
juce::String fourCc (const char* id)
{
    juce::String s;

    for (int i = 0; i < 4; ++i)
        s << (id[i] >= 0x20 && id[i] < 0x7f ? juce::String::charToString ((juce::juce_wchar) id[i]) : juce::String ("?"));

    return "'" + s + "'";
}

// All four bytes must be printable ASCII (0x20 to 0x7e); anything else means the walk has left the
// chunk list.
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
    // A failed seek and a short read are both reported as the file ending inside the part named by
    // what.
    if (! stream.setPosition (offset) || stream.read (dest, n) != n)
        throw InputError (juce::String ("truncated: ends inside its ") + what);
}

// WAV stores its fields little-endian and AIFF big-endian; le64 joins two 32-bit halves, the low
// one first.
juce::uint32 le32 (const unsigned char* b) { return (juce::uint32) b[0] | ((juce::uint32) b[1] << 8) | ((juce::uint32) b[2] << 16) | ((juce::uint32) b[3] << 24); }
juce::uint16 le16 (const unsigned char* b) { return (juce::uint16) (b[0] | (b[1] << 8)); }
juce::uint64 le64 (const unsigned char* b) { return (juce::uint64) le32 (b) | ((juce::uint64) le32 (b + 4) << 32); }
juce::uint32 be32 (const unsigned char* b) { return ((juce::uint32) b[0] << 24) | ((juce::uint32) b[1] << 16) | ((juce::uint32) b[2] << 8) | (juce::uint32) b[3]; }
juce::uint16 be16 (const unsigned char* b) { return (juce::uint16) ((b[0] << 8) | b[1]); }

/** The 80-bit IEEE extended number AIFF stores its sample rate in. */
double extended80 (const unsigned char* b)
{
    // A sign bit, a 15-bit exponent biased by 16383 and a 64-bit mantissa with an explicit integer
    // bit. For example, 44100 Hz is exponent 16398 with mantissa 44100 shifted left 48, and 44100
    // × 2^48 × 2^(16398 − 16383 − 63) is 44100.
    const int exponent = ((b[0] & 0x7f) << 8) | b[1];
    juce::uint64 mantissa = 0;

    for (int i = 0; i < 8; ++i)
        mantissa = (mantissa << 8) | b[2 + i];

    // Zero comes back as 0.0, which checkFormat then rejects as below the lowest rate.
    if (exponent == 0 && mantissa == 0)
        return 0.0;

    // The all-ones exponent (infinity or NaN) comes back as infinity, so the rate check fails.
    if (exponent == 0x7fff)
        return std::numeric_limits<double>::infinity();

    const double value = std::ldexp ((double) mantissa, exponent - 16383 - 63);
    return (b[0] & 0x80) != 0 ? -value : value;
}

void checkFormat (const PcmLayout& l, int blockAlign)
{
    if (l.numChannels < 1 || l.numChannels > mostChannels)
        throw InputError ("its header declares " + juce::String (l.numChannels) + " channels");

    // Written as a negated range test so that a NaN rate fails it too.
    if (! (l.sampleRate >= lowestRateHz && l.sampleRate <= highestRateHz))
        throw InputError ("its header declares a sample rate of " + juce::String (l.sampleRate) + " Hz");

    const auto b = l.bitsPerSample;
    // Floating point allows 32 or 64 bits, integer 8 to 32 in whole bytes, and G.711 only 8.
    const bool depthExists = l.encoding == PcmEncoding::floatingPoint ? (b == 32 || b == 64)
                           : l.encoding == PcmEncoding::integer       ? (b == 8 || b == 16 || b == 24 || b == 32)
                                                                      : b == 8;

    if (! depthExists)
        throw InputError ("its header declares " + juce::String (b) + " bits per sample"
                          + (l.encoding == PcmEncoding::floatingPoint ? " of floating point"
                             : l.encoding == PcmEncoding::integer     ? ""
                                                                      : " of G.711"));

    // With 2 channels of 24 bits, bytesPerFrame is 6, so a header giving 8 bytes per frame (padded
    // samples) is rejected.
    if (blockAlign != l.bytesPerFrame)
        throw InputError ("its header contradicts itself: " + juce::String (blockAlign) + " bytes per frame for "
                          + juce::String (l.numChannels) + " channels of " + juce::String (b) + " bits");
}

// Frames as seconds with two decimals: 66150 frames at 44100 Hz read "1.50 s".
juce::String seconds (juce::int64 frames, double rate) { return juce::String ((double) frames / rate, 2) + " s"; }

/** Whether every byte from an offset to the end of the file is zero: the padding some writers
    leave after the audio, as opposed to audio a size leaves out. */
bool allZeroFrom (juce::InputStream& stream, juce::int64 offset)
{
    // Where the position cannot be set, the bytes count as not zero and are treated as strays.
    if (! stream.setPosition (offset))
        return false;

    char block[4096];

    for (;;)
    {
        const auto n = stream.read (block, (int) sizeof (block));

        // The end of the stream, or a read that fails, ends the scan with every byte seen being
        // zero.
        if (n <= 0)
            return true;

        for (int i = 0; i < n; ++i)
            if (block[i] != 0)
                return false;
    }
}

/** The sizes writers put in a data chunk when they cannot know it (writing to a pipe): ffmpeg's
    and the standard's 0xFFFFFFFF, sox's 0x7FFFF000, LAME's and others' 0x7FFFFFFF. Only where the
    file is shorter than the size: a file that really holds that much is read as any other. */
bool isUnknownSizeMarker (juce::uint64 size) noexcept
{
    return size == 0xffffffffu || size == 0x7ffff000u || size == 0x7fffffffu;
}

// Walks the chunks from byte 12, after the RIFF header. Only the first format chunk and the first
// data chunk set the layout, and the walk stops at a chunk that runs past the end.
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
    juce::int64 dataEnd = -1; // where the data chunk's declared bytes end, while it is the last chunk read
    juce::int64 strayAt = -1; // bytes after the audio that belong to no chunk

    juce::int64 pos = 12;

    // The walk ends where fewer than 8 bytes are left for a chunk header; the stray check after
    // the loop handles those bytes.
    for (; pos + 8 <= fileSize;)
    {
        unsigned char chunk[8];
        readAt (stream, pos, chunk, 8, "chunk list");
        const auto* id = reinterpret_cast<const char*> (chunk);
        juce::uint64 size = le32 (chunk + 4);
        const auto body = pos + 8;

        // A chunk list that breaks after the audio is left to the stray check below; before the
        // audio it is fatal.
        if (! isChunkId (id))
        {
            if (haveData)
            {
                strayAt = pos;
                break;
            }

            throw InputError ("its chunk list is damaged at byte " + juce::String (pos));
        }

        const bool isData = std::memcmp (id, "data", 4) == 0;

        // In RF64 a data size of 0xFFFFFFFF means the real size is in ds64, which must come
        // earlier.
        if (isData && is64 && size == 0xffffffffu)
        {
            if (! haveDs64)
                throw InputError ("its RF64 header has no size chunk (ds64) before its audio");

            size = ds64DataSize;
        }

        // Only the first data chunk, whose size both runs past the end and is a marker, is taken
        // as unknown; its size then becomes the bytes to the file's end. Clamping to fileSize
        // first keeps a huge 64-bit size from overflowing in the signed comparison.
        const bool sizeUnknown = isData && ! haveData && (juce::int64) std::min<juce::uint64> (size, (juce::uint64) fileSize) > fileSize - body
                                 && (isUnknownSizeMarker (size) || (is64 && size == ~(juce::uint64) 0));

        if (sizeUnknown)
            size = (juce::uint64) (fileSize - body);

        // The same clamp keeps a declared size above the int64 range from turning negative.
        const bool runsPastEnd = (juce::int64) std::min<juce::uint64> (size, (juce::uint64) fileSize) > fileSize - body;

        // After a data chunk that declares nothing, what looks like a chunk that runs past the end
        // is audio whose bytes happen to be letters.
        if (runsPastEnd && dataEnd >= 0 && layout.declaredFrames == 0)
        {
            strayAt = pos;
            break;
        }

        // Only the chunk that comes straight after the data chunk may be taken for audio, so the
        // mark is cleared for every other one.
        dataEnd = -1;

        if (std::memcmp (id, "ds64", 4) == 0 && is64)
        {
            unsigned char ds[16];
            readAt (stream, body, ds, 16, "ds64 chunk");
            // In ds64 the RIFF size comes first and the data size at byte 8.
            ds64DataSize = le64 (ds + 8);
            haveDs64 = true;
        }
        else if (std::memcmp (id, "fmt ", 4) == 0 && ! haveData)
        {
            // The plain format needs 16 bytes; 4096 bounds the copy that spliceEssentials makes of
            // the whole chunk.
            if (size < 16 || size > 4096)
                throw InputError ("its format chunk is " + juce::String ((juce::int64) size) + " bytes long");

            // Zeroed so that fields past the end of a 16-byte chunk read as 0.
            unsigned char fmt[40] {};
            readAt (stream, body, fmt, (int) std::min<juce::uint64> (size, 40), "format chunk");
            auto tag = le16 (fmt);
            layout.numChannels = le16 (fmt + 2);
            layout.sampleRate = (double) le32 (fmt + 4);
            blockAlign = le16 (fmt + 12);
            layout.bitsPerSample = le16 (fmt + 14);

            // For the extensible tag 0xFFFE, with the full 40-byte chunk, the real tag is the
            // first two bytes of the sub-format GUID at byte 24.
            if (tag == 0xfffe && size >= 40)
                tag = le16 (fmt + 24); // the extensible format's sub-format GUID starts with the plain tag

            switch (tag)
            {
                case 1: layout.encoding = PcmEncoding::integer; break;
                case 3: layout.encoding = PcmEncoding::floatingPoint; break;
                case 6: layout.encoding = PcmEncoding::aLaw; break;
                case 7: layout.encoding = PcmEncoding::muLaw; break;
                default:
                    throw InputError ("it is a WAV of format " + juce::String (tag)
                                      + ", which is not read (integer PCM, floating point, G.711 mu-law and A-law are)");
            }

            // For 24-bit stereo this is 2 × 3 = 6; a depth that is not whole bytes truncates here
            // and checkFormat rejects it.
            layout.bytesPerFrame = layout.numChannels * (layout.bitsPerSample / 8);
            checkFormat (layout, blockAlign);
            haveFormat = true;
            layout.formatChunkOffset = pos;
            // The size counts the 8-byte chunk header but not the pad byte of an odd-sized chunk.
            layout.formatChunkSize = 8 + (int) size;
        }
        else if (isData && ! haveData)
        {
            if (! haveFormat)
                throw InputError ("its audio comes before its format chunk");

            haveData = true;
            layout.sizeUnknown = sizeUnknown;
            layout.dataOffset = body;
            // A partial last frame is dropped: 1001 bytes of 16-bit stereo declare 250 frames.
            layout.declaredFrames = (juce::int64) (size / (juce::uint64) layout.bytesPerFrame);
            // Held bytes are the lesser of the declared size and what is left of the file after
            // the chunk header.
            const auto heldBytes = std::min<juce::int64> ((juce::int64) std::min<juce::uint64> (size, (juce::uint64) fileSize), fileSize - body);
            layout.heldFrames = std::min (layout.declaredFrames, heldBytes / layout.bytesPerFrame);
            layout.regions.push_back ({ body, layout.heldFrames });
            // Uses the declared size unclamped, so it marks where a following chunk would start.
            dataEnd = body + (juce::int64) size;
        }
        else if (isData)
        {
            // Readers play the first data chunk alone: what a second one holds would vanish unheard.
            const auto frames = std::min<juce::int64> ((juce::int64) std::min<juce::uint64> (size, (juce::uint64) fileSize), fileSize - body)
                                / layout.bytesPerFrame;
            // The second chunk's audio is kept as a region of its own, so heldFrames counts it.
            layout.faults.push_back ("a second data chunk (" + seconds (frames, layout.sampleRate) + ") follows its audio ("
                                     + seconds (layout.declaredFrames, layout.sampleRate) + "), which WAV readers leave out");
            layout.regions.push_back ({ body, frames });
        }
        else if (runsPastEnd)
        {
            // A chunk cut off before any audio leaves nothing to play, so it is fatal; after the
            // audio it is only a fault.
            if (! haveData)
                throw InputError ("truncated: ends inside its " + fourCc (id) + " chunk, before any audio");

            layout.faults.push_back ("truncated: ends inside its " + fourCc (id) + " chunk, after the audio");
        }

        // Nothing can follow a chunk that runs past the end, so the walk stops there.
        if (runsPastEnd)
            break;

        // Chunks are padded to an even length: a 5-byte body puts the next header at body + 6.
        pos = body + (juce::int64) size + (juce::int64) (size & 1);
    }

    if (! haveFormat)
        throw InputError ("it has no format chunk");

    if (! haveData)
        throw InputError ("truncated: ends before its audio (it has no data chunk)");

    // Put first, so that the truncation leads the faults.
    if (layout.heldFrames < layout.declaredFrames)
        layout.faults.insert (layout.faults.begin(), "truncated: holds " + seconds (layout.heldFrames, layout.sampleRate) + " of the "
                                                         + seconds (layout.declaredFrames, layout.sampleRate) + " its header declares");

    // Fewer than a chunk header's bytes left after the last chunk are strays too.
    if (strayAt < 0 && pos < fileSize && pos + 8 > fileSize)
        strayAt = pos;

    // Bytes after the audio that are all zero are padding and raise nothing.
    if (strayAt >= 0 && ! allZeroFrom (stream, strayAt))
    {
        auto& audio = layout.regions.back();
        // The whole frames from the last region's start to the file's end.
        const auto allFrames = (fileSize - audio.offset) / layout.bytesPerFrame;

        if (dataEnd >= 0 && allFrames == audio.frames)
        {
            // Less than a frame: no audio was left out.
        }
        else if (dataEnd >= 0)
        {
            // Right after the data chunk, what is no chunk is audio its size leaves out: a recorder
            // that stopped before it wrote its sizes (0), or wrote them before its last audio.
            const auto more = seconds (allFrames - audio.frames, layout.sampleRate);
            layout.faults.push_back (layout.declaredFrames == 0
                                         ? "its data chunk declares no audio, but " + more + " of it follow"
                                               + " (a recording stopped before its sizes were written)"
                                         : "its data chunk declares " + seconds (layout.declaredFrames, layout.sampleRate) + ", but "
                                               + more + " more follow that belong to no chunk");
            // The region grows to the file's end, so the audio after the declared size decodes as
            // well.
            audio.frames = allFrames;
        }
        else
        {
            layout.faults.push_back ("bytes that belong to no chunk follow its audio, at byte " + juce::String (strayAt));
        }
    }

    // Recomputed as the sum of all regions, counting second data chunks and the audio past the
    // declared size.
    layout.heldFrames = 0;

    for (const auto& r : layout.regions)
        layout.heldFrames += r.frames;

    return layout;
}
// Walks AIFF chunks from byte 12, as the WAV walker does, with big-endian sizes. The first COMM
// chunk sets the format and the first SSND chunk sets where the audio lies.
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
        // A 32-bit size fits in int64, so the arithmetic below cannot overflow.
        const auto size = (juce::int64) be32 (chunk + 4);
        const auto body = pos + 8;

        if (! isChunkId (id))
        {
            // Once the format and the audio are both known, a broken chunk list ends the walk
            // without a fault.
            if (haveSound && haveCommon)
                break;

            throw InputError ("its chunk list is damaged at byte " + juce::String (pos));
        }

        const bool runsPastEnd = size > fileSize - body;

        if (std::memcmp (id, "COMM", 4) == 0 && ! haveCommon)
        {
            // AIFF-C's common chunk carries a four-byte compression type after the 18 bytes of
            // plain AIFF.
            if (size < 18 || (isAifc && size < 22) || size > 4096)
                throw InputError ("its common chunk is " + juce::String (size) + " bytes long");

            unsigned char comm[22] {};
            readAt (stream, body, comm, isAifc ? 22 : 18, "common chunk");
            // Read as signed, so a count above 32767 turns negative and checkFormat rejects it.
            layout.numChannels = (juce::int16) be16 (comm);
            layout.declaredFrames = (juce::int64) be32 (comm + 2);
            layout.bitsPerSample = (juce::int16) be16 (comm + 6);
            layout.sampleRate = extended80 (comm + 8);

            if (isAifc)
            {
                const auto* type = reinterpret_cast<const char*> (comm + 18);
                // Matches the type against either of two codes.
                const auto is = [type] (const char* a, const char* b) { return std::memcmp (type, a, 4) == 0 || std::memcmp (type, b, 4) == 0; };

                // NONE and twos are big-endian integers, sowt is little-endian; the float and
                // G.711 types follow.
                if (is ("NONE", "twos") || is ("sowt", "sowt"))
                    layout.encoding = PcmEncoding::integer;
                else if (is ("fl32", "FL32") || is ("fl64", "FL64"))
                    layout.encoding = PcmEncoding::floatingPoint;
                else if (is ("ulaw", "ULAW"))
                    layout.encoding = PcmEncoding::muLaw;
                else if (is ("alaw", "ALAW"))
                    layout.encoding = PcmEncoding::aLaw;
                else
                    throw InputError ("it is an AIFF-C compressed as " + fourCc (type) + ", which is not read");

                layout.bigEndian = ! is ("sowt", "sowt");

                // G.711 stores a byte a sample, whatever size the writer gave the expanded samples.
                if (layout.encoding == PcmEncoding::muLaw || layout.encoding == PcmEncoding::aLaw)
                    layout.bitsPerSample = 8;
            }
            else
            {
                layout.bigEndian = true;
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
            // Kept for spliceEssentials, which copies this chunk byte for byte and rewrites its
            // frame count.
            layout.formatChunkOffset = pos;
            layout.formatChunkSize = 8 + (int) size;
            layout.isAifc = isAifc;
        }
        else if (std::memcmp (id, "SSND", 4) == 0 && ! haveSound)
        {
            unsigned char ssnd[8];
            readAt (stream, body, ssnd, 8, "sound chunk");
            // The number of bytes to skip after the offset and block-size fields before the first
            // frame.
            const auto offset = (juce::int64) be32 (ssnd);

            // The offset must leave the audio inside the chunk, after its 8 bytes of fields.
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

            layout.faults.push_back ("truncated: ends inside its " + fourCc (id) + " chunk, after the audio");
        }

        if (runsPastEnd)
            break;

        pos = body + size + (size & 1);
    }

    if (! haveCommon)
        throw InputError ("it has no common (COMM) chunk");

    if (! haveSound)
    {
        // A file with no SSND chunk is still read when COMM declares no frames: an empty sound.
        if (layout.declaredFrames == 0)
            return layout;

        throw InputError ("truncated: ends before its audio (it has no SSND chunk)");
    }

    layout.dataOffset = soundStart;
    const auto chunkFrames = (soundEnd - soundStart) / layout.bytesPerFrame;
    // The sound chunk's offset may point past the end of a file cut short: then nothing is held.
    const auto heldFrames = std::max<juce::int64> (0, std::min (soundEnd, fileSize) - soundStart) / layout.bytesPerFrame;

    // COMM's count can only be checked against the chunk where the whole chunk lies in the file.
    // With COMM at 1000 frames and a chunk of 900, the fault is recorded and 900 decode.
    if (soundEnd <= fileSize && chunkFrames != layout.declaredFrames)
    {
        // Either way round, one of the two is wrong; the bytes are what decodes.
        layout.faults.push_back ("its header contradicts itself: it declares " + juce::String (layout.declaredFrames)
                                 + " frames, its sound chunk holds " + juce::String (chunkFrames));
        layout.heldFrames = chunkFrames;
    }
    else
    {
        // A chunk cut off by the file's end holds the lesser of the declared frames and the whole
        // frames left.
        layout.heldFrames = std::min (layout.declaredFrames, heldFrames);

        if (layout.heldFrames < layout.declaredFrames)
            layout.faults.insert (layout.faults.begin(), "truncated: holds " + seconds (layout.heldFrames, layout.sampleRate) + " of the "
                                                             + seconds (layout.declaredFrames, layout.sampleRate) + " its header declares");
    }

    layout.regions.push_back ({ soundStart, layout.heldFrames });
    return layout;
}
} // namespace

PcmLayout readPcmHeader (juce::InputStream& stream, juce::int64 fileSize, InputFormat format)
{
    // Any format other than AIFF goes to the WAV walker; the assertion flags other formats in
    // debug builds.
    jassert (format == InputFormat::wav || format == InputFormat::aiff);
    return format == InputFormat::aiff ? readAiffHeader (stream, fileSize) : readWavHeader (stream, fileSize);
}
} // namespace tq4r::input
