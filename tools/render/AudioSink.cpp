// The writers for each output format, completing a file, and what is written into it afterwards.
#include "AudioSink.h"

#include "LoudnessMetadata.h"

#include <DitheredWriter.h>
#include <EncodingWriter.h>
#include <Metadata.h>
#include <Mp3Encoder.h>
#include <OpusEncoder.h>

#include <unordered_map>

namespace tq4r::render
{
namespace
{
/** MP3 or Opus at the asked bitrate, or the default for the content and channels. */
std::unique_ptr<juce::AudioFormatWriter> createLossyWriter (const PendingOutput& output, OutputFormat outputFormat,
                                                            double sampleRate, int numChannels,
                                                            const output::Encoding& encoding)
{
    const auto codec = outputFormat == OutputFormat::mp3 ? output::LossyCodec::mp3 : output::LossyCodec::opus;
    const int kbps = encoding.bitrateKbps.value_or (output::defaultBitrateKbps (codec, encoding.content, numChannels));

    try
    {
        if (codec == output::LossyCodec::mp3)
            return std::make_unique<output::Mp3Writer> (output.openStream(), sampleRate, numChannels, kbps);

        return std::make_unique<output::OpusWriter> (output.openStream(), sampleRate, numChannels, kbps, encoding.content);
    }
    catch (const RenderError&)
    {
        throw;
    }
    catch (const std::runtime_error& e)
    {
        throw RenderError ("cannot write " + output.target().getFullPathName() + ": " + e.what());
    }
}

/** WAV or FLAC, integer (dithered where the encoding asks) or, in a WAV, float. */
std::unique_ptr<juce::AudioFormatWriter> createPcmWriter (const PendingOutput& output, OutputFormat outputFormat,
                                                          double sampleRate, int numChannels, bool floatOutput,
                                                          const output::Encoding& encoding,
                                                          const juce::StringPairArray& metadata)
{
    const bool flac = outputFormat == OutputFormat::flac;
    std::unique_ptr<juce::AudioFormat> format;

    if (flac)
        format = std::make_unique<juce::FlacAudioFormat>();
    else
        format = std::make_unique<juce::WavAudioFormat>();

    // 32-bit WAV is IEEE float, 24-bit is integer. FLAC's best compression level costs little
    // next to the processing.
    const int bits = floatOutput && ! flac ? 32 : encoding.bits;
    const int quality = flac ? juce::jmax (0, format->getQualityOptions().size() - 1) : 0;

// Writer options arrived in 8.0.9; the stream-pointer form before them is deprecated after.
#if JUCE_VERSION >= 0x080009
    std::unique_ptr<juce::OutputStream> stream = output.openStream();
    std::unordered_map<juce::String, juce::String> metadataValues;

    for (int i = 0; i < metadata.size(); ++i)
        metadataValues[metadata.getAllKeys()[i]] = metadata.getAllValues()[i];

    const auto writerOptions = juce::AudioFormatWriterOptions()
                                   .withSampleRate (sampleRate)
                                   .withNumChannels (numChannels)
                                   .withBitsPerSample (bits)
                                   .withQualityOptionIndex (quality)
                                   .withMetadataValues (metadataValues)
                                   .withSampleFormat (bits == 32 ? juce::AudioFormatWriterOptions::SampleFormat::floatingPoint
                                                                 : juce::AudioFormatWriterOptions::SampleFormat::integral);
    auto writer = format->createWriterFor (stream, writerOptions);
#else
    auto stream = output.openStream();
    std::unique_ptr<juce::AudioFormatWriter> writer (format->createWriterFor (stream.get(), sampleRate, (unsigned int) numChannels,
                                                                              bits, metadata, quality));
#endif

    if (writer == nullptr)
        throw RenderError ("cannot write a " + format->getFormatName() + " file with " + juce::String (numChannels)
                           + " channels at " + juce::String (sampleRate) + " Hz");

#if JUCE_VERSION < 0x080009
    stream.release(); // now owned by the writer
#endif

    if (const auto dither = encoding.effectiveDither(); dither.has_value() && bits != 32)
        return std::make_unique<output::DitheredWriter> (std::move (writer), *dither);

    return writer;
}

output::TaggedFormat taggedFormatOf (const PendingOutput& output)
{
    switch (outputFormatFor (output.target()).value_or (OutputFormat::wav))
    {
        case OutputFormat::flac: return output::TaggedFormat::flac;
        case OutputFormat::mp3: return output::TaggedFormat::mp3;
        case OutputFormat::opus: return output::TaggedFormat::opus;
        case OutputFormat::wav: break;
    }

    return output::TaggedFormat::wav;
}

/** The input's tags and pictures, written into the finished output; what became of each is kept
    for the summary and the JSON. */
void carryMetadata (const OpenedInput& input, const juce::File& inputFile, const PendingOutput& output, RenderResult& result)
{
    if (input.audio == nullptr)
        return;

    const auto metadata = output::readMetadata (inputFile, input.audio->format());

    if (metadata.empty())
        return;

    try
    {
        result.metadata = output::writeMetadata (output.file(), taggedFormatOf (output), metadata);
    }
    catch (const std::runtime_error& e)
    {
        throw RenderError (e.what());
    }
}
} // namespace

std::unique_ptr<juce::AudioFormatWriter> createAudioWriter (const PendingOutput& output, double sampleRate,
                                                            int numChannels, bool floatOutput, const output::Encoding& encoding,
                                                            const juce::StringPairArray& metadata)
{
    const auto outputFormat = outputFormatFor (output.target()).value_or (OutputFormat::wav);

    if (isLossy (outputFormat))
        return createLossyWriter (output, outputFormat, sampleRate, numChannels, encoding);

    return createPcmWriter (output, outputFormat, sampleRate, numChannels, floatOutput, encoding, metadata);
}

/* The WAV writer can say whether everything reached the disk; the FLAC writer finishes its stream
   only as it is destroyed, and has reported every failed block already; the encoders (and
   dithering) write their last frames and headers in finish(). */
void closeAudioWriter (std::unique_ptr<juce::AudioFormatWriter> writer, const PendingOutput& output)
{
    const bool isWav = outputFormatFor (output.target()) == OutputFormat::wav;

    if (auto* encoder = dynamic_cast<output::EncodingWriter*> (writer.get()))
    {
        if (! encoder->finish())
            throw RenderError ("writing " + output.target().getFullPathName() + " failed");
    }
    else if (isWav && ! writer->flush())
    {
        throw RenderError ("writing " + output.target().getFullPathName() + " failed");
    }

    writer.reset(); // completes the file's header

    if (output.file().getSize() <= 0)
        throw RenderError ("writing " + output.target().getFullPathName() + " failed");
}

void finishAudioOutput (const OpenedInput& input, const RenderOptions& options, const PendingOutput& output,
                        RenderResult& result)
{
    carryMetadata (input, options.inputFile, output, result);

    // What a delivery measured goes into a WAV's bext chunk or a FLAC's tags (see LoudnessMetadata.h);
    // a WAV input's bext chunk goes into a WAV output, and is named as dropped by any other.
    const auto format = outputFormatFor (output.target()).value_or (OutputFormat::wav);
    const auto carried = inputBext (input, options.inputFile);

    if ((result.delivery.has_value() && ! isLossy (format)) || (carried.has_value() && format == OutputFormat::wav))
        writeLoudnessMetadata (output, result, input.source.sampleRate, input.source.numChannels,
                               options.floatOutput ? 32 : options.encoding.bits, options.floatOutput, carried);

    if (carried.has_value())
    {
        auto& report = result.metadata.has_value() ? *result.metadata : result.metadata.emplace();

        if (format == OutputFormat::wav)
            report.carried.add ("bext (broadcast description, originator, dates, time reference, coding history)");
        else
            report.dropped.add ("bext: a " + extensionOf (format).substring (1).toUpperCase()
                                + " file has no Broadcast WAV chunk for its description, originator, dates and coding history");
    }
}
} // namespace tq4r::render
