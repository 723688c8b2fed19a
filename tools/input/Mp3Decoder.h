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

    int read (juce::AudioBuffer<float>& dest, int numSamples) override;
    void finish() override;

    struct Callbacks;

private:
    // Closes and frees the handle however far construction got.
    struct HandleDeleter
    {
        void operator() (void* handle) const noexcept;
    };

    std::unique_ptr<juce::InputStream> input;
    bool ended = false;
    bool inForeignFormat = false; // decoding frames whose format is not the stream's
    juce::HeapBlock<float> interleaved;
    size_t interleavedCapacity = 0;

    // mpg123_handle, declared last so that it goes first, while the stream it reads is alive.
    std::unique_ptr<void, HandleDeleter> handle;
};
} // namespace tq4r::input
