/*
 * Converts a BextChunk to and from its on-disk body and finds that body inside a WAV file. toBytes
 * and fromBytes share one layout: text fields padded with zeros, little-endian integers written by
 * JUCE's streams, reserved zeros up to the fixed 602 bytes, then the coding history. readBextChunk
 * and overwriteBextChunk both walk the RIFF or RF64 chunk list from byte 12, skipping a pad byte
 * after odd-sized chunks, and stop at the data chunk. The overwrite writes in place at the old
 * chunk's body offset and pads to its size, so the file's length and every other chunk's offset
 * stay the same.
 */
#include "BextChunk.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace tq4r::delivery
{
namespace
{
/** A text field: its UTF-8 bytes, cut to the field's size and padded with zeros. */
void putText (juce::MemoryOutputStream& out, const juce::String& text, size_t size)
{
    // When the text fills the field, no terminating zero is written; the 10-character date exactly
    // fills its 10-byte field.
    const auto bytes = std::min (size, text.getNumBytesAsUTF8());
    out.write (text.toRawUTF8(), bytes);
    out.writeRepeatedByte (0, size - bytes);
}

std::int16_t loudnessWord (const std::optional<double>& value)
{
    // Empty, NaN and infinite values all become notMeasured.
    if (! value.has_value() || ! std::isfinite (*value))
        return BextChunk::notMeasured;

    // A hundredth of a unit per step; the largest value stands for "not measured".
    return (std::int16_t) std::clamp (std::lround (*value * 100.0), -32768L, (long) BextChunk::notMeasured - 1);
}
} // namespace

void BextChunk::setOrigination (const juce::Time& when)
{
    // Both formats give fixed-width strings of 10 and 8 characters, matching the field sizes used
    // in toBytes.
    originationDate = when.formatted ("%Y-%m-%d");
    originationTime = when.formatted ("%H:%M:%S");
}

juce::MemoryBlock BextChunk::toBytes() const
{
    juce::MemoryOutputStream out;
    // The field sizes add up as 256 + 32 + 32 + 10 + 8 text, 8 time reference, 2 version, 64 UMID,
    // 10 loudness and 180 reserved, giving 602, the fixedSize the assertion checks.
    putText (out, description, 256);
    putText (out, originator, 32);
    putText (out, originatorReference, 32);
    putText (out, originationDate, 10);
    putText (out, originationTime, 8);
    // The 64-bit sample count is written as two 32-bit words, the low word first.
    out.writeInt ((int) (timeReference & 0xffffffffu));
    out.writeInt ((int) (timeReference >> 32));
    out.writeShort ((short) version);
    out.write (umid.data(), umid.size());

    for (const auto* field : { &loudnessValueLufs, &loudnessRangeLu, &maxTruePeakLevelDbtp, &maxMomentaryLoudnessLufs,
                               &maxShortTermLoudnessLufs })
        out.writeShort (loudnessWord (*field));

    out.writeRepeatedByte (0, 180);
    jassert (out.getDataSize() == fixedSize);
    // The coding history follows the fixed part with no terminator and no padding.
    out.write (codingHistory.toRawUTF8(), codingHistory.getNumBytesAsUTF8());
    return out.getMemoryBlock();
}

std::optional<BextChunk> BextChunk::fromBytes (const juce::MemoryBlock& body)
{
    // Text fields are read up to their first zero byte, bounded by strnlen, so a field that is
    // full without a terminator still reads safely.
    if (body.getSize() < fixedSize)
        return std::nullopt;

    juce::MemoryInputStream in (body, false);
    const auto text = [&in] (size_t size)
    {
        juce::MemoryBlock field;
        in.readIntoMemoryBlock (field, (ssize_t) size);
        const auto* bytes = static_cast<const char*> (field.getData());
        return juce::String::fromUTF8 (bytes, (int) strnlen (bytes, size));
    };

    BextChunk chunk;
    chunk.description = text (256);
    chunk.originator = text (32);
    chunk.originatorReference = text (32);
    chunk.originationDate = text (10);
    chunk.originationTime = text (8);
    // Going through uint32 keeps a negative int from sign-extending into the high word when it is
    // widened.
    const auto low = (std::uint64_t) (juce::uint32) in.readInt();
    const auto high = (std::uint64_t) (juce::uint32) in.readInt();
    chunk.timeReference = low | (high << 32);
    const auto version = (std::uint16_t) in.readShort();
    in.read (chunk.umid.data(), (int) chunk.umid.size());

    // For versions 0 and 1 the loudness words are not read, so those fields stay empty. This is
    // harmless because the coding history is read from offset 602 and not from the stream.
    if (version >= 2)
    {
        for (auto* field : { &chunk.loudnessValueLufs, &chunk.loudnessRangeLu, &chunk.maxTruePeakLevelDbtp,
                             &chunk.maxMomentaryLoudnessLufs, &chunk.maxShortTermLoudnessLufs })
        {
            const auto word = in.readShort();

            if (word != notMeasured)
                *field = word / 100.0;
        }
    }

    const auto* history = static_cast<const char*> (body.getData()) + fixedSize;
    // Zero padding left by overwriteBextChunk ends the history at its first zero byte.
    chunk.codingHistory = juce::String::fromUTF8 (history, (int) strnlen (history, body.getSize() - fixedSize));
    return chunk;
}

std::optional<BextChunk> readBextChunk (const juce::File& wavFile)
{
    juce::FileInputStream in (wavFile);
    char header[12] {};

    if (in.failedToOpen() || in.read (header, 12) != 12
        || (std::memcmp (header, "RIFF", 4) != 0 && std::memcmp (header, "RF64", 4) != 0) || std::memcmp (header + 8, "WAVE", 4) != 0)
        return std::nullopt;

    // Caps any bext body at 1 MiB before memory is allocated for it.
    constexpr juce::int64 largestChunk = 1 << 20;

    // A chunk header needs 8 bytes: a 4-byte id and a 32-bit size.
    while (in.getNumBytesRemaining() >= 8)
    {
        char id[4] {};
        in.read (id, 4);
        const auto size = (juce::int64) (juce::uint32) in.readInt();
        const auto body = in.getPosition();

        if (std::memcmp (id, "bext", 4) == 0)
        {
            if (size > largestChunk || size > in.getNumBytesRemaining())
                return std::nullopt;

            juce::MemoryBlock bytes;
            in.readIntoMemoryBlock (bytes, (ssize_t) size);
            return BextChunk::fromBytes (bytes);
        }

        // The data chunk's size may be a placeholder (RF64, a pipe): nothing past it is walked.
        if (std::memcmp (id, "data", 4) == 0 || ! in.setPosition (body + size + (size & 1)))
            break;
    }

    return std::nullopt;
}

juce::String overwriteBextChunk (const juce::File& wavFile, const BextChunk& chunk)
{
    juce::FileInputStream in (wavFile);

    if (in.failedToOpen())
        return "cannot open " + wavFile.getFullPathName();

    char header[12] {};

    if (in.read (header, 12) != 12 || (std::memcmp (header, "RIFF", 4) != 0 && std::memcmp (header, "RF64", 4) != 0)
        || std::memcmp (header + 8, "WAVE", 4) != 0)
        return wavFile.getFullPathName() + " is not a WAV file";

    while (! in.isExhausted())
    {
        char id[4] {};

        if (in.read (id, 4) != 4)
            break;

        const auto size = (juce::int64) (juce::uint32) in.readInt();
        const auto body = in.getPosition();

        if (std::memcmp (id, "bext", 4) == 0)
        {
            const auto bytes = chunk.toBytes();

            // A bext chunk that is too small cannot be grown without moving every chunk after it,
            // so it is refused.
            if ((juce::int64) bytes.getSize() > size)
                return "the file's bext chunk holds " + juce::String (size) + " bytes, not the " + juce::String ((int) bytes.getSize()) + " needed";

            juce::MemoryBlock padded (bytes);
            // Passing true zero-fills the extra bytes. Example: a 650-byte body over a 1024-byte
            // chunk gets 374 zero bytes, which fromBytes drops when it reads the history.
            padded.setSize ((size_t) size, true);
            // Opened without O_TRUNC, so only the chunk body is replaced by the positioned pwrite.
            // The read stream above is used only to find the offset.
            const int descriptor = ::open (wavFile.getFullPathName().toRawUTF8(), O_WRONLY | O_CLOEXEC);

            if (descriptor < 0)
                return "cannot write " + wavFile.getFullPathName();

            const auto written = ::pwrite (descriptor, padded.getData(), padded.getSize(), (off_t) body);
            const bool closed = ::close (descriptor) == 0;
            // Success requires every byte written and a successful close; only then is an empty
            // string returned.
            return written == (ssize_t) padded.getSize() && closed ? juce::String() : "writing " + wavFile.getFullPathName() + " failed";
        }

        // The audio comes after every chunk the writer puts before it; no bext beyond it.
        if (std::memcmp (id, "data", 4) == 0)
            break;

        in.setPosition (body + size + (size & 1));
    }

    return wavFile.getFullPathName() + " holds no bext chunk";
}
} // namespace tq4r::delivery
