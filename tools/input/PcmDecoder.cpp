#include "PcmDecoder.h"

namespace tq4r::input
{
PcmDecoder::PcmDecoder (std::unique_ptr<juce::InputStream> stream, InputFormat format)
{
    const auto fileSize = stream->getTotalLength();
    const auto layout = readPcmHeader (*stream, fileSize, format);

    sampleRate = layout.sampleRate;
    numChannels = layout.numChannels;
    found.declaredSamples = layout.declaredFrames;
    lengthInSamples = layout.heldFrames;

    if (layout.heldFrames < layout.declaredFrames)
        fault ("truncated: holds " + seconds (layout.heldFrames) + " of the " + seconds (layout.declaredFrames)
               + " its header declares");

    if (layout.trailingDamage.isNotEmpty())
        fault (layout.trailingDamage);

    if (! stream->setPosition (0))
        throw InputError ("cannot read it from the start again");

    std::unique_ptr<juce::AudioFormat> reading;

    if (format == InputFormat::aiff)
        reading = std::make_unique<juce::AiffAudioFormat>();
    else
        reading = std::make_unique<juce::WavAudioFormat>();

    reader.reset (reading->createReaderFor (stream.release(), true));

    if (reader == nullptr)
        throw InputError ("the " + nameOf (format) + " reader cannot read it");

    // Two readings of one header must agree; where they do not, neither can be trusted.
    if (ratesDiffer (reader->sampleRate, sampleRate) || (int) reader->numChannels != numChannels
        || reader->lengthInSamples < lengthInSamples)
        throw InputError ("its header reads two ways: " + juce::String (reader->sampleRate) + " Hz, "
                          + juce::String ((int) reader->numChannels) + " channels, "
                          + juce::String (reader->lengthInSamples) + " frames against " + juce::String (sampleRate)
                          + " Hz, " + juce::String (numChannels) + " channels, " + juce::String (lengthInSamples) + " frames");
}

int PcmDecoder::read (juce::AudioBuffer<float>& dest, int numSamples)
{
    const int n = (int) juce::jlimit<juce::int64> (0, numSamples, lengthInSamples - position);

    if (n > 0 && ! reader->read (&dest, 0, n, position, true, true))
    {
        fault ("reading failed at " + seconds (position));
        dest.clear (0, numSamples);
        return 0;
    }

    for (int c = 0; c < dest.getNumChannels(); ++c)
        dest.clear (c, n, numSamples - n);

    position += n;
    found.decodedSamples = position;
    return n;
}
} // namespace tq4r::input
