// MP3 through libmpg123, decoded strictly: a stream that loses sync is damaged, not resynced quietly.
#pragma once

#include "Decoder.h"

#include <juce_core/juce_core.h>

#include <memory>

namespace tq4r::input
{
/** Decodes with libmpg123 with its resync switched off, so that frames losing sync inside the
    stream (or a file that is no MP3 at all) are reported rather than skipped over. The encoder's
    delay and padding, where the file's LAME header records them, are removed (gapless), and that
    header's length is checked against what the file holds. */
class Mp3Decoder final : public Decoder
{
public:
    explicit Mp3Decoder (std::unique_ptr<juce::InputStream> stream);
    ~Mp3Decoder() override;

    int read (juce::AudioBuffer<float>& dest, int numSamples) override;
    void finish() override;

    struct Callbacks;

private:
    std::unique_ptr<juce::InputStream> input;
    void* handle = nullptr; // mpg123_handle
    bool ended = false;
    bool inForeignFormat = false; // decoding frames whose format is not the stream's
    juce::HeapBlock<float> interleaved;
    size_t interleavedCapacity = 0;
};
} // namespace tq4r::input
