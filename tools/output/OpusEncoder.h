// Writes Ogg Opus through libopusenc, which resamples to Opus's 48 kHz itself and records the
// pre-skip and the final granule position, so that the file decodes to exactly the samples written.
#pragma once

#include "Encoding.h"
#include "EncodingWriter.h"

#include <memory>
#include <vector>

struct OggOpusEnc;

namespace tq4r::output
{
class OpusWriter final : public EncodingWriter
{
public:
    /** Variable bitrate around bitrateKbps, tuned for the content. Throws std::runtime_error where
        the encoder refuses the settings. */
    OpusWriter (std::unique_ptr<juce::OutputStream> stream, double sampleRate, int numChannels, int bitrateKbps,
                Content content);
    ~OpusWriter() override;

    bool write (const int** samples, int numSamples) override;
    bool finish() override;

private:
    static int writePage (void* self, const unsigned char* data, int length);
    static int closeStream (void* self);

    OggOpusEnc* encoder = nullptr;
    bool failed = false;
    std::vector<float> interleaved;
};
} // namespace tq4r::output
