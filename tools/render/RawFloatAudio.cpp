/*
 * Writes and reads the renderer's headerless temporary audio: native 32-bit floats in segments of
 * rawFloatSegmentFrames frames, channel 0's run of the segment, then channel 1's, and so on. The
 * writer fills one buffer per channel and writes them out each time they fill, and once more,
 * shorter, on flush. The reader relies on every segment but the last being full: it derives the
 * length from the file size and finds each sample by arithmetic, seeking once per channel run.
 */
#include "RawFloatAudio.h"

namespace tq4r::render
{
// The base class takes over the released stream; pending holds one full segment per channel.
RawFloatWriter::RawFloatWriter (std::unique_ptr<juce::OutputStream> stream, double rate, int channels)
    : juce::AudioFormatWriter (stream.release(), "raw float", rate, (unsigned) channels, 32),
      pending ((size_t) channels, std::vector<float> ((size_t) rawFloatSegmentFrames))
{
    usesFloatingPointData = true;
}

RawFloatWriter::~RawFloatWriter()
{
    flush();
}

bool RawFloatWriter::writeSegment()
{
    // Once a write fails, failed stays true and the remaining channels are not written.
    for (const auto& channel : pending)
        failed = failed || ! output->write (channel.data(), (size_t) pendingFrames * sizeof (float));

    pendingFrames = 0;
    return ! failed;
}

bool RawFloatWriter::write (const int** samplesToWrite, int numSamples)
{
    for (int done = 0; done < numSamples;)
    {
        // The copy stops where the segment fills: with 5000 frames pending and 4000 given, 3192
        // complete this segment and 808 start the next.
        const int n = std::min (rawFloatSegmentFrames - pendingFrames, numSamples - done);

        // A float writer is handed float samples behind the int pointers.
        for (size_t c = 0; c < pending.size(); ++c)
            std::copy_n (reinterpret_cast<const float*> (samplesToWrite[c]) + done, n, pending[c].data() + pendingFrames);

        pendingFrames += n;
        done += n;

        if (pendingFrames == rawFloatSegmentFrames && ! writeSegment())
            return false;
    }

    return ! failed;
}

bool RawFloatWriter::flush()
{
    // Skipping an empty remainder keeps a flush after a full segment, or the destructor's second
    // flush, from writing anything.
    if (pendingFrames > 0)
        writeSegment();

    output->flush();
    return ! failed;
}

RawFloatReader::RawFloatReader (std::unique_ptr<juce::InputStream> stream, double rate, int channels)
    : juce::AudioFormatReader (stream.release(), "raw float")
{
    sampleRate = rate;
    numChannels = (unsigned) channels;
    bitsPerSample = 32;
    usesFloatingPointData = true;
    const auto frameBytes = (juce::int64) sizeof (float) * channels;
    const auto segmentBytes = frameBytes * rawFloatSegmentFrames;
    const auto size = input->getTotalLength();
    // Whole segments, then the frames of the short last one. Stereo, 20000 frames: 160000 bytes;
    // two segments of 65536 bytes give 16384 frames and the 28928 bytes left give 3616.
    lengthInSamples = size / segmentBytes * rawFloatSegmentFrames + size % segmentBytes / frameBytes;
}

bool RawFloatReader::readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                                  juce::int64 startSampleInFile, int numSamples)
{
    const auto channels = (int) numChannels;
    // The frames actually in the file, clamped to 0 when the start lies past the end.
    const auto available = (int) juce::jlimit<juce::int64> (0, numSamples, lengthInSamples - startSampleInFile);

    // Past the end, and channels it does not have, read as silence.
    for (int c = 0; c < numDestChannels; ++c)
        if (destChannels[c] != nullptr)
        {
            auto* dest = reinterpret_cast<float*> (destChannels[c]) + startOffsetInDestBuffer;
            std::fill (dest + (c < channels ? available : 0), dest + numSamples, 0.0f);
        }

    for (int done = 0; done < available;)
    {
        const auto frame = startSampleInFile + done;
        const auto segment = frame / rawFloatSegmentFrames;
        const auto within = (int) (frame % rawFloatSegmentFrames);
        const auto segmentStart = segment * rawFloatSegmentFrames;
        // The segment's length: whole, or the last one's remainder.
        const auto segmentLength = (int) std::min<juce::int64> (rawFloatSegmentFrames, lengthInSamples - segmentStart);
        const int n = std::min (available - done, segmentLength - within);

        for (int c = 0; c < std::min (channels, numDestChannels); ++c)
        {
            if (destChannels[c] == nullptr)
                continue;

            // Earlier segments hold segmentStart frames of every channel, and this segment holds
            // the lower channels' runs first. Stereo, 20000 frames, frame 17000 of channel 1:
            // (16384 × 2 + 3616 + 616) × 4 = 148000 bytes.
            const auto at = (segmentStart * channels + (juce::int64) c * segmentLength + within) * (juce::int64) sizeof (float);
            const auto bytes = (int) ((size_t) n * sizeof (float));

            if (! input->setPosition (at)
                || input->read (reinterpret_cast<float*> (destChannels[c]) + startOffsetInDestBuffer + done, bytes) != bytes)
                return false;
        }

        done += n;
    }

    return true;
}
} // namespace tq4r::render
