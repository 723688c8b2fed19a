// The Opus writer, on libopusenc.
#include "OpusEncoder.h"

#include <opusenc.h>

#include <stdexcept>

namespace tq4r::output
{
// libopusenc's page callback; self is the writer passed at creation. A failed write sets failed,
// which stays set, and returns nonzero, which tells libopusenc the write failed.
int OpusWriter::writePage (void* self, const unsigned char* data, int length)
{
    auto& writer = *static_cast<OpusWriter*> (self);

    if (! writer.output->write (data, (size_t) length))
        writer.failed = true;

    return writer.failed ? 1 : 0;
}

// Only flushes. The stream belongs to the base writer and is not closed here, and the flush's
// result is not checked.
int OpusWriter::closeStream (void* self)
{
    auto& writer = *static_cast<OpusWriter*> (self);
    writer.output->flush();
    return 0;
}

OpusWriter::OpusWriter (std::unique_ptr<juce::OutputStream> stream, double rate, int channels, int bitrateKbps,
                        Content content)
    : EncodingWriter (stream.release(), "Opus", rate, channels, 32)
{
    // `this` is the user data both static callbacks receive, so they reach this writer's output
    // and failed flag.
    const OpusEncCallbacks callbacks { &OpusWriter::writePage, &OpusWriter::closeStream };
    auto* comments = ope_comments_create();

    if (comments == nullptr)
        throw std::runtime_error ("the Opus encoder could not start");

    int error = OPE_OK;
    // Family 0: mono or stereo in one stream, as every player takes it.
    encoder = ope_encoder_create_callbacks (&callbacks, this, comments, (opus_int32) std::lround (rate), channels, 0, &error);
    ope_comments_destroy (comments); // the encoder keeps a copy

    if (encoder == nullptr)
        throw std::runtime_error ((juce::String ("the Opus encoder refuses ") + juce::String (channels) + " channels at "
                                   + juce::String (rate) + " Hz: " + ope_strerror (error)).toStdString());

    if (ope_encoder_ctl (encoder, OPUS_SET_BITRATE ((opus_int32) bitrateKbps * 1000)) != OPE_OK
        || ope_encoder_ctl (encoder, OPUS_SET_SIGNAL (content == Content::speech ? OPUS_SIGNAL_VOICE : OPUS_SIGNAL_MUSIC)) != OPE_OK
        || ope_encoder_ctl (encoder, OPUS_SET_COMPLEXITY (10)) != OPE_OK)
    {
        // A constructor that throws runs no destructor, so the encoder is destroyed here.
        ope_encoder_destroy (encoder);
        encoder = nullptr;
        throw std::runtime_error ("the Opus encoder refuses " + std::to_string (bitrateKbps) + " kbit/s");
    }
}

OpusWriter::~OpusWriter()
{
    if (encoder != nullptr)
        ope_encoder_destroy (encoder);
}

bool OpusWriter::write (const int** samples, int numSamples)
{
    if (failed)
        return false;

    const auto channels = (int) numChannels;
    // Frames are interleaved at i * channels + c: in stereo, sample 3 of the right channel lands
    // at index 7.
    interleaved.resize ((size_t) (numSamples * channels));

    for (int c = 0; c < channels; ++c)
    {
        const auto* in = reinterpret_cast<const float*> (samples[c]);

        for (int i = 0; i < numSamples; ++i)
            interleaved[(size_t) (i * channels + c)] = in[i];
    }

    // failed is checked after the call because the page callback can set it while the encoder
    // writes.
    return ope_encoder_write_float (encoder, interleaved.data(), numSamples) == OPE_OK && ! failed;
}

bool OpusWriter::finish()
{
    // Drain flushes the last frames and ends the stream with the granule position that trims the
    // padding off the end.
    if (failed || ope_encoder_drain (encoder) != OPE_OK || failed)
        return false;

    // A file stream's status shows write errors that the flush in closeStream did not return.
    if (auto* file = dynamic_cast<juce::FileOutputStream*> (output))
        return file->getStatus().wasOk();

    return true;
}
} // namespace tq4r::output
