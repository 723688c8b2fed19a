#include "RawFloatAudio.h"

namespace tq4r::render
{
namespace
{
constexpr int framesPerPiece = 4096;
} // namespace

RawFloatWriter::RawFloatWriter (std::unique_ptr<juce::OutputStream> stream, double rate, int channels)
    : juce::AudioFormatWriter (stream.release(), "raw float", rate, (unsigned) channels, 32)
{
    usesFloatingPointData = true;
    interleaved.resize ((size_t) (framesPerPiece * channels));
}

bool RawFloatWriter::write (const int** samplesToWrite, int numSamples)
{
    const auto channels = (int) numChannels;

    for (int done = 0; done < numSamples;)
    {
        const int n = std::min (framesPerPiece, numSamples - done);

        // A float writer is handed float samples behind the int pointers.
        for (int c = 0; c < channels; ++c)
        {
            const auto* in = reinterpret_cast<const float*> (samplesToWrite[c]) + done;

            for (int i = 0; i < n; ++i)
                interleaved[(size_t) (i * channels + c)] = in[i];
        }

        if (! output->write (interleaved.data(), (size_t) (n * channels) * sizeof (float)))
            return false;

        done += n;
    }

    return true;
}

bool RawFloatWriter::flush()
{
    output->flush();
    return true;
}

RawFloatReader::RawFloatReader (std::unique_ptr<juce::InputStream> stream, double rate, int channels)
    : juce::AudioFormatReader (stream.release(), "raw float")
{
    sampleRate = rate;
    numChannels = (unsigned) channels;
    bitsPerSample = 32;
    usesFloatingPointData = true;
    lengthInSamples = input->getTotalLength() / (juce::int64) (sizeof (float) * (size_t) channels);
    interleaved.resize ((size_t) (framesPerPiece * channels));
}

bool RawFloatReader::readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                                  juce::int64 startSampleInFile, int numSamples)
{
    const auto channels = (int) numChannels;
    const auto available = (int) juce::jlimit<juce::int64> (0, numSamples, lengthInSamples - startSampleInFile);

    // Past the end, and channels it does not have, read as silence.
    for (int c = 0; c < numDestChannels; ++c)
        if (destChannels[c] != nullptr)
        {
            auto* dest = reinterpret_cast<float*> (destChannels[c]) + startOffsetInDestBuffer;
            std::fill (dest + (c < channels ? available : 0), dest + numSamples, 0.0f);
        }

    if (available > 0 && ! input->setPosition (startSampleInFile * channels * (juce::int64) sizeof (float)))
        return false;

    for (int done = 0; done < available;)
    {
        const int n = std::min (framesPerPiece, available - done);
        const auto bytes = (int) ((size_t) (n * channels) * sizeof (float));

        if (input->read (interleaved.data(), bytes) != bytes)
            return false;

        for (int c = 0; c < std::min (channels, numDestChannels); ++c)
            if (destChannels[c] != nullptr)
            {
                auto* dest = reinterpret_cast<float*> (destChannels[c]) + startOffsetInDestBuffer + done;

                for (int i = 0; i < n; ++i)
                    dest[i] = interleaved[(size_t) (i * channels + c)];
            }

        done += n;
    }

    return true;
}
} // namespace tq4r::render
