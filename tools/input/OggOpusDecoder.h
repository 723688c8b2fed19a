// Ogg Opus through libopusfile, with the stream's pages checked first as for Vorbis.
#pragma once

#include "Decoder.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <vector>

namespace tq4r::input
{
/** Walks every Ogg page first (a page failing its CRC, bytes that are no page, a hole, a page cut
    off, a missing end page are faults), then decodes with libopusfile, made for the job: it
    applies the stream's pre-skip, its end trimming and its output gain, so an undamaged file
    decodes to exactly the length that was encoded, always at 48 kHz. Holes it meets while
    decoding are faults too. */
class OggOpusDecoder final : public Decoder
{
public:
    explicit OggOpusDecoder (std::unique_ptr<juce::InputStream> stream);
    ~OggOpusDecoder() override;

    int read (juce::AudioBuffer<float>& dest, int numSamples) override;
    void finish() override;

    struct Callbacks;

private:
    struct FileDeleter
    {
        void operator() (void* file) const noexcept;
    };

    std::unique_ptr<juce::InputStream> input;
    std::unique_ptr<void, FileDeleter> file; // the OggOpusFile
    std::vector<float> interleaved;          // one decoded stretch, as libopusfile gives it
    int available = 0;                       // frames in interleaved
    int used = 0;
    bool ended = false;
    bool cutInsideAPage = false;
};
} // namespace tq4r::input
