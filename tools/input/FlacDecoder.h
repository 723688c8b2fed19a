// FLAC through libFLAC, with its frame checks and the stream's MD5 signature verified.
#pragma once

#include "Decoder.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <vector>

namespace tq4r::input
{
/** Decodes with libFLAC, checking every frame's CRC and, once the last sample is out, the MD5
    signature of the whole stream (as `flac --test` does). Samples come out as the framework's FLAC
    reader gives them: integers shifted to the top of 32 bits, scaled by the framework's own
    conversion, so an undamaged file decodes to the same floats as before. */
class FlacDecoder final : public Decoder
{
public:
    /** Reads the stream's metadata; throws InputError where there is no usable stream. */
    explicit FlacDecoder (std::unique_ptr<juce::InputStream> stream);

    int read (juce::AudioBuffer<float>& dest, int numSamples) override;
    void finish() override;

    // The C library's callbacks reach these.
    struct Callbacks;

private:
    /** Decodes one more frame into pending; false at the stream's end or where it cannot go on. */
    bool decodeNextFrame();

    // Frees the decoder however far construction got; the library's type stays out of this header.
    struct DecoderDeleter
    {
        void operator() (void* decoder) const noexcept;
    };

    std::unique_ptr<juce::InputStream> input;
    int bitsPerSample = 0;
    bool ended = false;
    bool finished = false;
    juce::String pendingFault; // the last decoding error, until a frame after it shows where it was
    // An error came in the frame being decoded: libFLAC then writes silence in place of the frames
    // it lost (the one that failed its CRC, those skipped to regain sync), which are dropped.
    bool replacedWithSilence = false;
    juce::int64 streamEnd = 0; // where the frames written so far end, in the stream's own sample numbers

    // Decoded frames not yet handed out: one vector of left-justified integers per channel.
    std::vector<std::vector<int>> pending;
    size_t pendingStart = 0;

    // FLAC__StreamDecoder, declared last so that it goes first, while all its callbacks reach is alive.
    std::unique_ptr<void, DecoderDeleter> decoder;
};
} // namespace tq4r::input
