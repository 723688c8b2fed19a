// TPDF dither and second-order error-feedback noise shaping.
#include "Dither.h"

#include <algorithm>
#include <cmath>

namespace tq4r::output
{
Dither::Dither (int channels, int bitDepth, DitherKind ditherKind, std::uint32_t seed) noexcept
    : numChannels (std::clamp (channels, 1, maxChannels)),
      bits (std::clamp (bitDepth, 8, 24)),
      kind (ditherKind),
      stepsPerUnit (std::ldexp (1.0f, bits - 1))
{
    // Independent noise per channel: correlated dither would image in the centre.
    for (int c = 0; c < maxChannels; ++c)
        state[(size_t) c].random = seed * (std::uint32_t) (2 * c + 1) | 1u;
}

float Dither::uniform (int channel) noexcept
{
    // xorshift32: plenty for dither, and cheap enough to run twice per sample.
    auto& x = state[(size_t) channel].random;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return (float) (x >> 8) * (1.0f / 16777216.0f) - 0.5f;
}

void Dither::process (const float* const* input, int* const* output, int numSamples) noexcept
{
    const float highest = stepsPerUnit - 1.0f;
    const float lowest = -stepsPerUnit;
    const int shift = 32 - bits;

    for (int c = 0; c < numChannels; ++c)
    {
        auto& s = state[(size_t) c];
        const float* in = input[c];
        int* out = output[c];

        for (int i = 0; i < numSamples; ++i)
        {
            const float x = std::isfinite (in[i]) ? in[i] * stepsPerUnit : 0.0f;
            float wanted = x;

            // Feeding the last errors back through 1 - 2z^-1 + z^-2 gives the total error that
            // response: rising 12 dB per octave, quietest where hearing is keenest.
            if (kind == DitherKind::shaped)
                wanted = x - (2.0f * s.error1 - s.error2);

            float dithered = wanted;

            if (kind != DitherKind::none)
                dithered += uniform (c) + uniform (c); // triangular, +-1 step

            const float q = std::clamp (std::nearbyint (dithered), lowest, highest);

            if (kind == DitherKind::shaped)
            {
                // Bounded, so a stretch clipped at full scale cannot wind the loop up.
                s.error2 = s.error1;
                s.error1 = std::clamp (q - wanted, -2.0f, 2.0f);
            }

            out[i] = (int) q * (1 << shift);
        }
    }
}
} // namespace tq4r::output
