// How an output's samples are encoded: the sample format and depth of PCM outputs, the bitrate of
// lossy ones, and the defaults each takes for speech and for music.
#pragma once

#include <optional>

namespace tq4r::output
{
/** How a PCM output reaches fewer bits than the float it was rendered in. */
enum class DitherKind
{
    tpdf,   // triangular dither of one step peak: the error becomes a steady noise, never distortion
    shaped, // the same dither with its noise pushed above the ear's most sensitive band
    none    // plain rounding: quiet passages turn into distortion; only where a later stage dithers
};

/** What the programme is, for the lossy encoders' defaults and their tuning. */
enum class Content
{
    music,
    speech
};

/** The lossy codecs the renderer writes. */
enum class LossyCodec
{
    mp3,
    opus
};

struct Encoding
{
    int bits = 24; // integer PCM outputs: 16 or 24

    // None given: TPDF at 16 bits; at 24 bits plain rounding, whose error lies far under any
    // converter's own noise.
    std::optional<DitherKind> dither;
    std::optional<int> bitrateKbps;    // lossy outputs: none takes defaultBitrateKbps
    Content content = Content::music;

    /** The dither an integer output of these bits gets, if any. */
    std::optional<DitherKind> effectiveDither() const noexcept
    {
        if (dither.has_value())
            return *dither == DitherKind::none ? std::nullopt : dither;

        return bits < 24 ? std::optional (DitherKind::tpdf) : std::nullopt;
    }
};

/** Bitrates that are transparent for music and plenty for speech, per the channel count; speech
    gets less, as podcast hosts deliver it. */
int defaultBitrateKbps (LossyCodec codec, Content content, int numChannels) noexcept;

/** The bitrates each codec accepts, in kbit/s. */
struct BitrateRange
{
    int lowestKbps, highestKbps;
};

BitrateRange bitrateRange (LossyCodec codec) noexcept;
} // namespace tq4r::output
