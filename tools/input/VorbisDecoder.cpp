/*
 * Decodes Ogg Vorbis with libvorbisfile, reading the owned juce stream through the Callbacks. The
 * constructor walks the Ogg pages first to collect faults, then rewinds and opens the file. It
 * refuses chained links whose format differs from the first, and records the total length. read
 * copies float blocks from ov_read_float into the buffer, carrying any leftover in State across
 * calls. finish compares what was decoded with that length.
 */
#include "VorbisDecoder.h"

#include "OggPages.h"

#include <vorbis/vorbisfile.h>


namespace tq4r::input
{
// pcm points at libvorbisfile's own buffers from the last ov_read_float; available and used count
// per-channel samples there, so a block larger than one request is finished on the next call.
struct VorbisDecoder::State
{
    // Cleared however far construction got.
    ~State()
    {
        // open is set only after ov_open_callbacks returns success.
        if (open)
            ov_clear (&file);
    }

    OggVorbis_File file {};
    bool open = false;
    float** pcm = nullptr;
    int available = 0; // samples left in pcm
    int used = 0;
};

struct VorbisDecoder::Callbacks
{
    static juce::InputStream& in (void* data) { return *static_cast<juce::InputStream*> (data); }

    static size_t read (void* ptr, size_t size, size_t count, void* data)
    {
        // One request is capped at 1 MiB so the byte count fits the int that InputStream::read
        // takes; the result is whole items, with a negative read counted as none and size 0 giving
        // 0 instead of a division by zero.
        const auto bytes = (int) std::min<size_t> (size * count, 1 << 20);
        const auto got = in (data).read (ptr, bytes);
        return size > 0 ? (size_t) std::max (got, 0) / size : 0;
    }

    static int seek (void* data, ogg_int64_t offset, int whence)
    {
        auto& s = in (data);
        const auto target = whence == SEEK_CUR ? s.getPosition() + offset
                          : whence == SEEK_END ? s.getTotalLength() + offset
                                               : (juce::int64) offset;
        // A negative target or a failed setPosition returns -1, the failure value libvorbisfile
        // checks for.
        return target >= 0 && s.setPosition (target) ? 0 : -1;
    }

    static long tell (void* data) { return (long) in (data).getPosition(); }
};

VorbisDecoder::VorbisDecoder (std::unique_ptr<juce::InputStream> stream)
    : input (std::move (stream)), state (std::make_unique<State>())
{
    checkPages();

    // checkPages read through the stream, so libvorbisfile must start again from byte 0.
    if (! input->setPosition (0))
        throw InputError ("cannot read it from the start again");

    // No close callback is given: the stream stays owned by input and is destroyed with the
    // decoder.
    const ov_callbacks callbacks { Callbacks::read, Callbacks::seek, nullptr, Callbacks::tell };

    if (ov_open_callbacks (input.get(), &state->file, nullptr, 0, callbacks) != 0)
        throw InputError (found.any() ? found.faults.front()
                          : cutInsideAPage ? juce::String ("truncated: ends inside an Ogg page, before any audio")
                                           : juce::String ("it holds no Vorbis stream"));

    state->open = true;
    const auto* info = ov_info (&state->file, -1);

    if (info == nullptr || info->channels < 1 || info->rate <= 0)
        throw InputError ("its Vorbis stream has no usable format");

    sampleRate = (double) info->rate;
    numChannels = info->channels;

    // Every link must match the first link's channel count and rate, since read copies numChannels
    // channels for the whole file.
    for (int link = 1; link < ov_streams (&state->file); ++link)
    {
        const auto* other = ov_info (&state->file, link);

        if (other == nullptr || other->channels != info->channels || other->rate != info->rate)
            throw InputError ("it chains Vorbis streams of different formats");
    }

    const auto total = ov_pcm_total (&state->file, -1);

    if (total < 0)
        throw InputError ("the length of its Vorbis stream cannot be read");

    lengthInSamples = (juce::int64) total;

    // An Ogg stream declares no length up front; what its last whole page reaches is what it holds.
    if (cutInsideAPage)
        fault ("truncated: ends inside an Ogg page, after " + seconds (lengthInSamples));
}

VorbisDecoder::~VorbisDecoder() = default;

void VorbisDecoder::checkPages()
{
    const auto pages = walkOggPages (*input);
    requireOnly (pages, "Vorbis");

    for (const auto& f : pages.faults)
        fault (f);

    cutInsideAPage = pages.cutInsideAPage;
    lengthUnknown = pages.endMissing;
}

int VorbisDecoder::read (juce::AudioBuffer<float>& dest, int numSamples)
{
    int done = 0;
    auto& s = *state;

    while (done < numSamples && ! ended)
    {
        if (s.used >= s.available)
        {
            int link = 0;
            const auto got = ov_read_float (&s.file, &s.pcm, numSamples - done, &link);

            // A hole is logged at the current position and decoding carries on past it.
            if (got == OV_HOLE)
            {
                fault ("a hole in the stream at " + seconds (found.decodedSamples + done));
                continue;
            }

            if (got < 0)
            {
                fault ("a damaged stream at " + seconds (found.decodedSamples + done));
                ended = true;
                break;
            }

            if (got == 0)
            {
                ended = true;
                break;
            }

            s.available = (int) got;
            s.used = 0;
        }

        // Worked case: 1000 samples available, 600 used, 250 still wanted gives n = 250.
        const int n = std::min (s.available - s.used, numSamples - done);

        for (int c = 0; c < numChannels; ++c)
            dest.copyFrom (c, done, s.pcm[c] + s.used, n);

        s.used += n;
        done += n;
    }

    return delivered (dest, done, numSamples);
}

void VorbisDecoder::finish()
{
    // Fewer samples decoded than ov_pcm_total reported means decoding stopped early, for instance
    // at a damaged stream.
    if (found.decodedSamples < lengthInSamples)
        fault ("decoding ended at " + seconds (found.decodedSamples) + " of the " + seconds (lengthInSamples) + " its pages declare");
}
} // namespace tq4r::input
