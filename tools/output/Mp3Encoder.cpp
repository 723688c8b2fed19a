// The MP3 writer, on libmp3lame.
#include "Mp3Encoder.h"

#include <lame/lame.h>

#include <mutex>
#include <stdexcept>

namespace tq4r::output
{
int Mp3Writer::encodedRate (double inputRate) noexcept
{
    constexpr int rates[] = { 8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000 };
    const auto rate = (int) std::lround (inputRate);

    for (int r : rates)
        if (r == rate)
            return r;

    // A whole ratio keeps the resampler's work simple and the length exact to a sample per ratio.
    for (int divisor : { 2, 4 })
        for (int r : rates)
            if (r * divisor == rate)
                return r;

    return rate > 48000 ? 48000 : 44100;
}

Mp3Writer::Mp3Writer (std::unique_ptr<juce::OutputStream> stream, double rate, int channels, int bitrateKbps)
    : EncodingWriter (stream.release(), "MP3", rate, channels, 32)
{
    // LAME fills some shared tables the first time an encoder is set up, unguarded: a batch's
    // workers set theirs up one at a time.
    static std::mutex setUp;
    const std::lock_guard<std::mutex> lock (setUp);
    lame = lame_init();

    if (lame == nullptr)
        throw std::runtime_error ("the MP3 encoder could not start");

    lame_set_in_samplerate (lame, (int) std::lround (rate));
    lame_set_num_channels (lame, channels);
    lame_set_out_samplerate (lame, encodedRate (rate));
    // Joint stereo for music saves bits where the channels agree; speech is mostly centred, and
    // mono stays mono.
    lame_set_mode (lame, channels == 1 ? MONO : JOINT_STEREO);
    // The info frame is a frame of the stream's own bitrate: at a low constant bitrate it is too
    // small to hold the gapless fields, and LAME leaves it out. There an average bitrate is used,
    // whose info frame LAME writes at a larger size.
    const int outRate = encodedRate (rate);
    const int frameBytes = bitrateKbps * 1000 * (outRate >= 32000 ? 144 : 72) / outRate;
    constexpr int infoFrameBytes = 200;

    if (frameBytes >= infoFrameBytes)
    {
        lame_set_VBR (lame, vbr_off);
        lame_set_brate (lame, bitrateKbps);
    }
    else
    {
        lame_set_VBR (lame, vbr_abr);
        lame_set_VBR_mean_bitrate_kbps (lame, bitrateKbps);
    }

    // 2 is LAME's recommended high quality: near the best, at a fraction of 0's time.
    lame_set_quality (lame, 2);
    lame_set_bWriteVbrTag (lame, 1);
    lame_set_write_id3tag_automatic (lame, 0); // tags are written apart, from the input's

    if (lame_init_params (lame) < 0)
    {
        lame_close (lame);
        lame = nullptr;
        throw std::runtime_error ("the MP3 encoder refuses " + std::to_string (bitrateKbps) + " kbit/s at "
                                  + std::to_string ((int) rate) + " Hz");
    }

    streamStart = output->getPosition();
}

Mp3Writer::~Mp3Writer()
{
    if (lame != nullptr)
        lame_close (lame);
}

bool Mp3Writer::writeEncoded (int numBytes)
{
    if (numBytes < 0)
        failed = true;
    else if (numBytes > 0 && ! output->write (encoded.data(), (size_t) numBytes))
        failed = true;

    return ! failed;
}

bool Mp3Writer::write (const int** samples, int numSamples)
{
    if (failed)
        return false;

    // The worst case LAME documents for one call.
    const auto needed = (size_t) (numSamples + numSamples / 4 + 7200);

    if (encoded.size() < needed)
        encoded.resize (needed);

    const auto* left = reinterpret_cast<const float*> (samples[0]);
    const auto* right = numChannels > 1 ? reinterpret_cast<const float*> (samples[1]) : left;
    return writeEncoded (lame_encode_buffer_ieee_float (lame, left, right, numSamples, encoded.data(), (int) encoded.size()));
}

bool Mp3Writer::finish()
{
    if (encoded.size() < 7200)
        encoded.resize (7200);

    if (failed || ! writeEncoded (lame_encode_flush (lame, encoded.data(), (int) encoded.size())))
        return false;

    // LAME left a blank frame where the stream began; the info frame goes there now that the
    // length, delay and padding are known.
    const auto end = output->getPosition();
    const auto tagSize = lame_get_lametag_frame (lame, encoded.data(), encoded.size());

    if (tagSize == 0 || tagSize > encoded.size() || ! output->setPosition (streamStart)
        || ! output->write (encoded.data(), tagSize) || ! output->setPosition (end))
        return false;

    output->flush();

    if (auto* file = dynamic_cast<juce::FileOutputStream*> (output))
        return file->getStatus().wasOk();

    return true;
}
} // namespace tq4r::output
