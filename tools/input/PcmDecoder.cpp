#include "PcmDecoder.h"

#include "PcmSamples.h"

#include <cmath>
#include <cstring>

namespace tq4r::input
{
namespace
{
/** A header of our own making followed by stretches of the original file, read as one stream. */
class SplicedInputStream final : public juce::InputStream
{
public:
    struct Stretch
    {
        juce::int64 offset, length;
    };

    SplicedInputStream (juce::MemoryBlock headerBytes, std::unique_ptr<juce::InputStream> original, std::vector<Stretch> stretches)
        : header (std::move (headerBytes)), source (std::move (original)), body (std::move (stretches))
    {
        total = (juce::int64) header.getSize();

        for (const auto& s : body)
            total += s.length;
    }

    juce::int64 getTotalLength() override { return total; }
    bool isExhausted() override { return position >= total; }
    juce::int64 getPosition() override { return position; }

    bool setPosition (juce::int64 newPosition) override
    {
        position = juce::jlimit<juce::int64> (0, total, newPosition);
        return true;
    }

    int read (void* dest, int numBytes) override
    {
        auto* out = static_cast<char*> (dest);
        int done = 0;
        auto start = (juce::int64) header.getSize();

        if (position < start && numBytes > 0)
        {
            const auto n = (int) std::min<juce::int64> (numBytes, start - position);
            std::memcpy (out, static_cast<const char*> (header.getData()) + position, (size_t) n);
            done += n;
            position += n;
        }

        for (const auto& s : body)
        {
            const auto end = start + s.length;

            if (done < numBytes && position >= start && position < end)
            {
                const auto wanted = (int) std::min<juce::int64> (numBytes - done, end - position);

                if (! source->setPosition (s.offset + position - start))
                    break;

                const auto got = std::max (0, source->read (out + done, wanted));
                done += got;
                position += got;

                if (got < wanted)
                    break;
            }

            start = end;
        }

        return done;
    }

private:
    juce::MemoryBlock header;
    std::unique_ptr<juce::InputStream> source;
    std::vector<Stretch> body;
    juce::int64 total = 0;
    juce::int64 position = 0;
};

/** The stretches of the file that hold the audio to decode, never past its end. */
std::vector<SplicedInputStream::Stretch> audioStretches (const PcmLayout& layout, juce::int64 fileSize)
{
    std::vector<SplicedInputStream::Stretch> stretches;

    for (const auto& r : layout.regions)
        stretches.push_back ({ std::min (r.offset, fileSize), r.frames * layout.bytesPerFrame });

    return stretches;
}

void putLe32 (juce::MemoryOutputStream& out, juce::uint64 v) { out.writeInt ((int) (juce::uint32) v); }
void putBe32 (juce::MemoryOutputStream& out, juce::uint64 v) { out.writeIntBigEndian ((int) (juce::uint32) v); }

/** The smallest file of the format that holds the original's format chunk, byte for byte, and
    its audio: the framework's reader then decodes exactly the samples it would from the original,
    without reading any of the original's other chunks (markers, loops, text), whose parsing is no
    business of a renderer and which a damaged or hostile file can make very slow. */
std::unique_ptr<juce::InputStream> spliceEssentials (std::unique_ptr<juce::InputStream> original, const PcmLayout& layout,
                                                     InputFormat format)
{
    juce::MemoryBlock formatChunk ((size_t) layout.formatChunkSize);

    if (! original->setPosition (layout.formatChunkOffset)
        || original->read (formatChunk.getData(), layout.formatChunkSize) != layout.formatChunkSize)
        throw InputError ("cannot read its format chunk again");

    const auto audioBytes = layout.heldFrames * layout.bytesPerFrame;
    const auto fileSize = original->getTotalLength();
    const auto pad = (size_t) (layout.formatChunkSize & 1);
    juce::MemoryOutputStream header;

    if (format == InputFormat::aiff)
    {
        // The common chunk states the frame count; where the sound chunk holds another (salvaged),
        // it states what follows here. Otherwise the copy is the original, byte for byte.
        auto* frames = static_cast<unsigned char*> (formatChunk.getData()) + 10;

        for (int i = 0; i < 4; ++i)
            frames[i] = (unsigned char) (layout.heldFrames >> (8 * (3 - i)));

        const auto formSize = 4 + formatChunk.getSize() + pad + 16 + (juce::uint64) audioBytes;

        if (formSize > 0xffffffffu)
            throw InputError ("its audio is larger than an AIFF file can hold");

        header.write ("FORM", 4);
        putBe32 (header, formSize);
        header.write (layout.isAifc ? "AIFC" : "AIFF", 4);
        header.write (formatChunk.getData(), formatChunk.getSize());
        header.writeRepeatedByte (0, pad);
        header.write ("SSND", 4);
        putBe32 (header, 8 + (juce::uint64) audioBytes);
        putBe32 (header, 0); // offset
        putBe32 (header, 0); // block size
    }
    else
    {
        // RF64 where the audio would not fit the plain RIFF's 32-bit sizes.
        const auto riffSize = 4 + formatChunk.getSize() + pad + 8 + (juce::uint64) audioBytes;
        const bool large = riffSize + 36 > 0xffffffffu;

        header.write (large ? "RF64" : "RIFF", 4);
        putLe32 (header, large ? 0xffffffffu : riffSize);
        header.write ("WAVE", 4);

        if (large)
        {
            header.write ("ds64", 4);
            putLe32 (header, 28);
            header.writeInt64 ((juce::int64) riffSize + 36);
            header.writeInt64 (audioBytes);
            header.writeInt64 (layout.heldFrames);
            putLe32 (header, 0); // no table
        }

        header.write (formatChunk.getData(), formatChunk.getSize());
        header.writeRepeatedByte (0, pad);
        header.write ("data", 4);
        putLe32 (header, large ? 0xffffffffu : (juce::uint64) audioBytes);
    }

    return std::make_unique<SplicedInputStream> (header.getMemoryBlock(), std::move (original), audioStretches (layout, fileSize));
}
} // namespace

PcmDecoder::PcmDecoder (std::unique_ptr<juce::InputStream> stream, InputFormat format)
{
    const auto fileSize = stream->getTotalLength();
    layout = readPcmHeader (*stream, fileSize, format);

    sampleRate = layout.sampleRate;
    numChannels = layout.numChannels;
    found.declaredSamples = layout.sizeUnknown ? -1 : layout.declaredFrames;
    lengthInSamples = layout.heldFrames;

    for (const auto& f : layout.faults)
        fault (f);

    if (! frameworkReads (layout))
    {
        // Samples the framework's readers do not decode come straight from the file's audio.
        const auto stretches = audioStretches (layout, fileSize);
        samples = std::make_unique<SplicedInputStream> (juce::MemoryBlock(), std::move (stream), stretches);
        return;
    }

    auto essentials = spliceEssentials (std::move (stream), layout, format);
    std::unique_ptr<juce::AudioFormat> reading;

    if (format == InputFormat::aiff)
        reading = std::make_unique<juce::AiffAudioFormat>();
    else
        reading = std::make_unique<juce::WavAudioFormat>();

    reader.reset (reading->createReaderFor (essentials.release(), true));

    if (reader == nullptr)
        throw InputError ("the " + nameOf (format) + " reader cannot read it");

    // Two readings of one header must agree; where they do not, neither can be trusted.
    // The framework reads AIFF's 80-bit rate to about nine digits; beyond that, the two may differ.
    if (std::abs (reader->sampleRate - sampleRate) > 1.0e-6 * sampleRate || (int) reader->numChannels != numChannels
        || reader->lengthInSamples < lengthInSamples)
        throw InputError ("its header reads two ways: " + juce::String (reader->sampleRate) + " Hz, "
                          + juce::String ((int) reader->numChannels) + " channels, "
                          + juce::String (reader->lengthInSamples) + " frames against " + juce::String (sampleRate)
                          + " Hz, " + juce::String (numChannels) + " channels, " + juce::String (lengthInSamples) + " frames");
}

PcmDecoder::~PcmDecoder() = default;

int PcmDecoder::read (juce::AudioBuffer<float>& dest, int numSamples)
{
    const int n = (int) juce::jlimit<juce::int64> (0, numSamples, lengthInSamples - position);

    if (n > 0 && reader != nullptr && ! reader->read (&dest, 0, n, position, true, true))
    {
        fault ("reading failed at " + seconds (position));
        dest.clear (0, numSamples);
        return 0;
    }

    if (n > 0 && reader == nullptr)
    {
        const auto bytes = (size_t) n * (size_t) layout.bytesPerFrame;

        if (raw.size() < bytes)
            raw.resize (bytes);

        const auto got = samples->read (raw.data(), (int) bytes) / layout.bytesPerFrame;
        convertFrames (layout, raw.data(), std::max (0, got), dest, 0);

        if (got < n)
        {
            fault ("reading failed at " + seconds (position + std::max (0, got)));
            position += std::max (0, got);
            return delivered (dest, std::max (0, got), numSamples);
        }
    }

    position += n;
    return delivered (dest, n, numSamples);
}
} // namespace tq4r::input
