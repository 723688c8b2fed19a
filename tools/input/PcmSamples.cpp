/*
 * Decodes the sample encodings the framework's readers leave out. 64-bit floats are assembled byte
 * by byte in the layout's byte order and narrowed to float. Mu-law and A-law bytes go through
 * 256-entry tables built once from the expand functions. frameworkReads tells a caller whether a
 * layout needs convertFrames at all.
 */
#include "PcmSamples.h"

#include <array>
#include <cstring>
#include <limits>

namespace tq4r::input
{
namespace
{
using Table = std::array<float, 256>;

// Each of the 256 codes is expanded once and divided by 32768, so 16-bit linear values land in
// [-1, 1): mu-law code 0x00 expands to -32124 and becomes about -0.980.
template <typename Expand>
Table tableOf (Expand expand)
{
    Table t {};

    for (int i = 0; i < 256; ++i)
        t[(size_t) i] = (float) expand ((unsigned char) i) / 32768.0f;

    return t;
}

// Bytes are shifted in lowest first, so for big-endian data byte 7 lands in the lowest bits;
// memcpy then reinterprets the 64 bits as a double.
double readDouble (const char* p, bool bigEndian) noexcept
{
    juce::uint64 bits = 0;

    for (int i = 0; i < 8; ++i)
        bits |= (juce::uint64) (unsigned char) p[bigEndian ? 7 - i : i] << (8 * i);

    double d;
    std::memcpy (&d, &bits, sizeof (d));
    return d;
}

// A double beyond float's range is sent to the infinity of its sign here, not handed to the
// narrowing cast.
float nearestFloat (double d) noexcept
{
    constexpr auto largest = (double) std::numeric_limits<float>::max();

    if (d > largest || d < -largest)
        return d > 0.0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();

    return (float) d; // NaN stays NaN
}
} // namespace

bool frameworkReads (const PcmLayout& layout) noexcept
{
    return layout.encoding == PcmEncoding::integer || (layout.encoding == PcmEncoding::floatingPoint && layout.bitsPerSample == 32);
}

int expandMuLaw (unsigned char code) noexcept
{
    // Worked case: code 0xff gives u = 0, so (0 + 0x84) << 0, minus 0x84, is silence; code 0x00
    // gives u = 0xff, magnitude ((15 << 3) + 0x84) << 7, minus 0x84, is 32124, negated by the sign
    // bit.
    const int u = ~code & 0xff;
    const int magnitude = ((((u & 0x0f) << 3) + 0x84) << ((u & 0x70) >> 4)) - 0x84;
    return (u & 0x80) != 0 ? -magnitude : magnitude;
}

int expandALaw (unsigned char code) noexcept
{
    const int a = code ^ 0x55;
    // Worked case: code 0xd5 gives a = 0x80, segment 0 and magnitude 8, positive; code 0x55 gives
    // -8.
    const int segment = (a & 0x70) >> 4;
    int magnitude = ((a & 0x0f) << 4) + 8;

    if (segment > 0)
        magnitude = (magnitude + 0x100) << (segment - 1);

    return (a & 0x80) != 0 ? magnitude : -magnitude;
}

void convertFrames (const PcmLayout& layout, const char* source, int numFrames, juce::AudioBuffer<float>& dest,
                    int destStart) noexcept
{
    const auto channels = layout.numChannels;

    if (layout.encoding == PcmEncoding::floatingPoint)
    {
        for (int c = 0; c < channels; ++c)
        {
            auto* out = dest.getWritePointer (c, destStart);

            for (int i = 0; i < numFrames; ++i)
                out[i] = nearestFloat (readDouble (source + ((size_t) i * (size_t) channels + (size_t) c) * 8, layout.bigEndian));
        }

        return;
    }

    // Function-local statics, so each table is built on the first call only.
    static const auto muLaw = tableOf (expandMuLaw);
    static const auto aLaw = tableOf (expandALaw);
    const auto& table = layout.encoding == PcmEncoding::muLaw ? muLaw : aLaw;

    for (int c = 0; c < channels; ++c)
    {
        auto* out = dest.getWritePointer (c, destStart);

        for (int i = 0; i < numFrames; ++i)
            out[i] = table[(unsigned char) source[(size_t) i * (size_t) channels + (size_t) c]];
    }
}
} // namespace tq4r::input
