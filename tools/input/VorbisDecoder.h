// Ogg Vorbis through libogg and libvorbisfile, with the stream's pages checked first.
#pragma once

#include "Decoder.h"

#include <juce_core/juce_core.h>

#include <memory>

namespace tq4r::input
{
/** Before decoding, walks every Ogg page of the file with libogg: a page that fails its CRC, bytes
    that are no page, a page number that skips (a hole), a page cut off by the end of the file, or a
    stream without its end page is a fault. Then decodes with libvorbisfile's ov_read_float, as the
    framework's reader does, so undamaged files decode to the same samples; holes it meets while
    decoding are faults too. */
class VorbisDecoder final : public Decoder
{
public:
    explicit VorbisDecoder (std::unique_ptr<juce::InputStream> stream);
    ~VorbisDecoder() override;

    int read (juce::AudioBuffer<float>& dest, int numSamples) override;
    void finish() override;

    struct Callbacks;

private:
    void checkPages();

    std::unique_ptr<juce::InputStream> input;
    struct State;
    std::unique_ptr<State> state;
    bool ended = false;
    bool cutInsideAPage = false;
};
} // namespace tq4r::input
