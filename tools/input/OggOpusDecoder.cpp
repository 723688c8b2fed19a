/*
 * Decodes an Ogg Opus stream in two passes over one input. First walkOggPages reads every page,
 * collecting faults and codecs and noting whether the file was cut. Then the position goes back to
 * zero and libopusfile reads the same stream through the Callbacks adapter. The constructor
 * rejects other codecs, chained links whose channel counts differ and an unreadable total length,
 * and it sets sampleRate, numChannels and lengthInSamples. read refills one interleaved buffer
 * from op_read_float as it empties, and available and used carry its leftover frames from one call
 * to the next; finish compares what was decoded with the total the pages give.
 */
#include "OggOpusDecoder.h"

#include "OggPages.h"

#include <opusfile.h>

namespace tq4r::input
{
namespace
{
// The header keeps the handle as void* in its unique_ptr; this casts it back for each libopusfile
// call.
OggOpusFile* asFile (void* f) { return static_cast<OggOpusFile*> (f); }

/** Opus has one rate whatever the source's was: the decoder's. */
constexpr double opusRateHz = 48000.0;

/** 120 ms at 48 kHz, the longest an Opus packet lasts: libopusfile then hands out whole packets. */
constexpr int longestPacketFrames = 5760;

// Turns op_open_callbacks's error code into the reason thrown when opening fails; any other code
// is reported by its number.
juce::String openError (int error)
{
    switch (error)
    {
        case OP_ENOTFORMAT: return "it holds no Opus stream";
        case OP_EBADHEADER: return "its Opus header is damaged";
        case OP_EVERSION: return "its Opus stream is of a version that is not read";
        case OP_EBADTIMESTAMP: return "its Opus stream's timestamps are impossible";
        case OP_EBADLINK: return "its Opus stream has a link that cannot be found again";
        default: return "the Opus decoder cannot open it (error " + juce::String (error) + ")";
    }
}
} // namespace

struct OggOpusDecoder::Callbacks
{
    static juce::InputStream& in (void* data) { return *static_cast<juce::InputStream*> (data); }

    // A failed or negative stream read comes back as 0 bytes, which libopusfile takes as the end
    // of the data.
    static int read (void* data, unsigned char* ptr, int bytes) { return std::max (0, in (data).read (ptr, bytes)); }

    // Turns whence into an absolute position and returns 0 on success or -1 where the target is
    // negative or the stream cannot move there; for example, SEEK_END with -10 on a 1000-byte
    // stream targets byte 990.
    static int seek (void* data, opus_int64 offset, int whence)
    {
        auto& s = in (data);
        const auto target = whence == SEEK_CUR ? s.getPosition() + offset
                          : whence == SEEK_END ? s.getTotalLength() + offset
                                               : (juce::int64) offset;
        return target >= 0 && s.setPosition (target) ? 0 : -1;
    }

    static opus_int64 tell (void* data) { return (opus_int64) in (data).getPosition(); }
};

void OggOpusDecoder::FileDeleter::operator() (void* f) const noexcept { op_free (asFile (f)); }

OggOpusDecoder::OggOpusDecoder (std::unique_ptr<juce::InputStream> stream) : input (std::move (stream))
{
    sampleRate = opusRateHz;

    // The walk reads to the end of the stream, which is why the position is set back to 0 before
    // libopusfile opens it.
    const auto pages = walkOggPages (*input);
    requireOnly (pages, "Opus");

    for (const auto& f : pages.faults)
        fault (f);

    cutInsideAPage = pages.cutInsideAPage;
    lengthUnknown = pages.endMissing;

    if (! input->setPosition (0))
        throw InputError ("cannot read it from the start again");

    const OpusFileCallbacks callbacks { Callbacks::read, Callbacks::seek, Callbacks::tell, nullptr };
    int error = 0;
    file.reset (op_open_callbacks (input.get(), &callbacks, nullptr, 0, &error));

    // The message prefers a page fault already recorded, then a cut inside a page, and only then
    // libopusfile's own code.
    if (file == nullptr)
        throw InputError (found.any() ? found.faults.front()
                          : cutInsideAPage ? juce::String ("truncated: ends inside an Ogg page, before any audio")
                                           : openError (error));

    auto* f = asFile (file.get());
    // Link 0 is the first stream of a chain; the loop below holds every later link to its channel
    // count.
    numChannels = op_channel_count (f, 0);

    if (numChannels < 1)
        throw InputError ("its Opus stream has no usable format");

    // A chain of links with other channel counts would change the layout part-way through.
    for (int link = 1; link < op_link_count (f); ++link)
        if (op_channel_count (f, link) != numChannels)
            throw InputError ("it chains Opus streams of different formats (" + juce::String (numChannels) + " and "
                              + juce::String (op_channel_count (f, link)) + " channels)");

    // With -1, op_pcm_total gives the length of all links together, after pre-skip and end
    // trimming; a negative value is an error.
    const auto total = op_pcm_total (f, -1);

    if (total < 0)
        throw InputError ("the length of its Opus stream cannot be read");

    lengthInSamples = (juce::int64) total;
    // Room for one longest packet on every channel, e.g. 5760 × 2 = 11520 floats for stereo.
    interleaved.resize ((size_t) (longestPacketFrames * numChannels));

    // An Ogg stream declares no length up front; what its last whole page reaches is what it holds.
    if (cutInsideAPage)
        fault ("truncated: ends inside an Ogg page, after " + seconds (lengthInSamples));
}

OggOpusDecoder::~OggOpusDecoder() = default;

int OggOpusDecoder::read (juce::AudioBuffer<float>& dest, int numSamples)
{
    int done = 0;

    while (done < numSamples && ! ended)
    {
        if (used >= available)
        {
            // The buffer size passed is in floats across all channels, while the value returned
            // counts frames per channel.
            const auto got = op_read_float (asFile (file.get()), interleaved.data(), (int) interleaved.size(), nullptr);

            // After a hole libopusfile can go on decoding, so the loop records it and reads again
            // instead of ending.
            if (got == OP_HOLE)
            {
                // The time is that of the samples decoded before this call plus those this call
                // has already filled.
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

            available = got;
            used = 0;
        }

        // Bounded by the frames left in the buffer and the room left in dest: with 960 available,
        // 200 used and 500 still wanted, n is 500.
        const int n = std::min (available - used, numSamples - done);

        for (int c = 0; c < numChannels; ++c)
        {
            auto* out = dest.getWritePointer (c, done);
            // Sample i of channel c sits at (used + i) × numChannels + c in the interleaved
            // buffer.
            const auto* in = interleaved.data() + (size_t) used * (size_t) numChannels + (size_t) c;

            for (int i = 0; i < n; ++i)
                out[i] = in[(size_t) i * (size_t) numChannels];
        }

        used += n;
        done += n;
    }

    return delivered (dest, done, numSamples);
}

void OggOpusDecoder::finish()
{
    // Decoding that stopped short of the length op_pcm_total reported, through damage or early
    // end, is recorded as a fault.
    if (found.decodedSamples < lengthInSamples)
        fault ("decoding ended at " + seconds (found.decodedSamples) + " of the " + seconds (lengthInSamples) + " its pages declare");
}
} // namespace tq4r::input
