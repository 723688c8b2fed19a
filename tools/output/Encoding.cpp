// Default bitrates of the lossy outputs.
#include "Encoding.h"

namespace tq4r::output
{
int defaultBitrateKbps (LossyCodec codec, Content content, int numChannels) noexcept
{
    const bool stereo = numChannels > 1;

    // MP3 at 256 kbit/s (128 per channel) is transparent for nearly all music; Opus reaches that
    // at half the rate. Speech needs neither: 64 kbit/s per channel MP3 and 24 Opus are what
    // podcast feeds carry.
    if (codec == LossyCodec::mp3)
        return content == Content::music ? (stereo ? 256 : 128) : (stereo ? 128 : 64);

    return content == Content::music ? (stereo ? 128 : 64) : (stereo ? 48 : 24);
}

BitrateRange bitrateRange (LossyCodec codec) noexcept
{
    // MPEG-1 layer III's table runs from 32 to 320 kbit/s (the lower rates' MPEG-2 tables are
    // met by LAME picking the nearest); Opus takes 6 to 510.
    return codec == LossyCodec::mp3 ? BitrateRange { 32, 320 } : BitrateRange { 6, 510 };
}
} // namespace tq4r::output
