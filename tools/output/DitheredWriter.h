// Writes float audio into a 16 or 24-bit PCM writer (WAV, FLAC) through Dither, so that the
// reduction in bits is never a plain truncation.
#pragma once

#include "Dither.h"
#include "EncodingWriter.h"

#include <memory>
#include <vector>

namespace tq4r::output
{
class DitheredWriter final : public EncodingWriter
{
public:
    /** pcm: an integer writer of the depth the dither reduces to. */
    DitheredWriter (std::unique_ptr<juce::AudioFormatWriter> pcm, DitherKind kind);

    bool write (const int** samples, int numSamples) override;
    bool flush() override;
    bool finish() override;

private:
    std::unique_ptr<juce::AudioFormatWriter> inner;
    Dither dither;
    std::vector<std::vector<int>> quantised; // grown to the largest block written
};
} // namespace tq4r::output
