// Writes MP3 through libmp3lame, with the LAME info frame that tells decoders the encoder's delay
// and padding, so that the file decodes gaplessly to exactly the samples written.
#pragma once

#include "Encoding.h"
#include "EncodingWriter.h"

#include <memory>
#include <vector>

struct lame_global_struct;

namespace tq4r::output
{
class Mp3Writer final : public EncodingWriter
{
public:
    /** Constant bitrate, so that players seek by byte offset correctly and podcast hosts take it
        (an average bitrate below about 64 kbit/s, where a constant one leaves no room for the
        gapless fields).
        MP3 holds 8 to 48 kHz: a higher rate is encoded at its half or quarter (88.2 and 176.4 kHz
        at 44.1, 96 and 192 at 48), which LAME resamples to. Throws std::runtime_error where LAME
        refuses the settings. The stream must be seekable: the info frame is written last. */
    Mp3Writer (std::unique_ptr<juce::OutputStream> stream, double sampleRate, int numChannels, int bitrateKbps);
    ~Mp3Writer() override;

    bool write (const int** samples, int numSamples) override;
    bool finish() override;

    /** The rate the MP3 holds, which a higher input rate is resampled to. */
    static int encodedRate (double inputRate) noexcept;

private:
    bool writeEncoded (int numBytes);

    lame_global_struct* lame = nullptr;
    juce::int64 streamStart = 0;
    bool failed = false;
    std::vector<unsigned char> encoded;
};
} // namespace tq4r::output
