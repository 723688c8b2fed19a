// The dithering writer.
#include "DitheredWriter.h"

namespace tq4r::output
{
DitheredWriter::DitheredWriter (std::unique_ptr<juce::AudioFormatWriter> pcm, DitherKind kind)
    : EncodingWriter (nullptr, pcm->getFormatName(), pcm->getSampleRate(), pcm->getNumChannels(), pcm->getBitsPerSample()),
      inner (std::move (pcm)),
      dither (inner->getNumChannels(), inner->getBitsPerSample(), kind),
      quantised ((size_t) inner->getNumChannels())
{
}

bool DitheredWriter::write (const int** samples, int numSamples)
{
    // Floats arrive in int pointers: usesFloatingPointData tells the framework to pass them as they are.
    const auto channelCount = (int) quantised.size();
    const float* input[Dither::maxChannels] {};
    int* quantisedChannels[Dither::maxChannels] {};

    for (int c = 0; c < channelCount && c < Dither::maxChannels; ++c)
    {
        auto& q = quantised[(size_t) c];

        if ((int) q.size() < numSamples)
            q.resize ((size_t) numSamples);

        input[c] = reinterpret_cast<const float*> (samples[c]);
        quantisedChannels[c] = q.data();
    }

    dither.process (input, quantisedChannels, numSamples);
    const int* channels[Dither::maxChannels + 1] { quantisedChannels[0], quantisedChannels[1], nullptr };
    return inner->write (channels, numSamples);
}

bool DitheredWriter::flush() { return inner->flush(); }

bool DitheredWriter::finish()
{
    // WAV says whether its data reached the disk; FLAC completes its stream as it is destroyed,
    // having reported every failed block already.
    const bool flushed = inner->getFormatName().containsIgnoreCase ("FLAC") || inner->flush();
    inner.reset();
    return flushed;
}
} // namespace tq4r::output
