// Reduces float audio to 16 or 24-bit integers with TPDF dither, optionally noise-shaped, so that
// the reduction adds a steady noise rather than distortion that follows the signal.
#pragma once

#include "Encoding.h"

#include <array>
#include <cstdint>

namespace tq4r::output
{
/** Quantises float samples (full scale +-1) to a bit depth, per channel, in order. Holds its
    state by value: process() never allocates. */
class Dither
{
public:
    static constexpr int maxChannels = 2;

    /** bits: 8 to 24. The seed makes the noise reproducible, so that a render is. */
    Dither (int numChannels, int bits, DitherKind kind, std::uint32_t seed = 0x2545f491u) noexcept;

    /** Writes each sample as an integer of the target depth, left-aligned in 32 bits (the form
        juce::AudioFormatWriter::write takes), clipped to the integer range. */
    void process (const float* const* input, int* const* output, int numSamples) noexcept;

    int getBits() const noexcept { return bits; }
    DitherKind getKind() const noexcept { return kind; }

private:
    /** Uniform on [-0.5, 0.5) steps. */
    float uniform (int channel) noexcept;

    struct ChannelState
    {
        std::uint32_t random = 1;
        float error1 = 0.0f, error2 = 0.0f; // the last two quantisation errors, in steps
    };

    int numChannels;
    int bits;
    DitherKind kind;
    float stepsPerUnit; // 2^(bits - 1)
    std::array<ChannelState, maxChannels> state {};
};
} // namespace tq4r::output
