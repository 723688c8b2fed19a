#include "Mp3Decoder.h"

#include <mpg123.h>

#include <mutex>

namespace tq4r::input
{
namespace
{
mpg123_handle* asHandle (void* h) { return static_cast<mpg123_handle*> (h); }

void initialiseLibraryOnce()
{
    // Needed before the first handle by older versions, harmless in newer ones; not thread-safe
    // in the older ones, and batches open files on several threads.
    static std::once_flag once;
    std::call_once (once, [] { mpg123_init(); });
}
} // namespace

struct Mp3Decoder::Callbacks
{
    static juce::InputStream& in (void* data) { return *static_cast<juce::InputStream*> (data); }

    static ssize_t read (void* data, void* buffer, size_t bytes)
    {
        return (ssize_t) in (data).read (buffer, (int) std::min<size_t> (bytes, 1 << 20));
    }

    static off_t seek (void* data, off_t offset, int whence)
    {
        auto& s = in (data);
        const auto target = whence == SEEK_CUR ? s.getPosition() + offset
                          : whence == SEEK_END ? s.getTotalLength() + offset
                                               : (juce::int64) offset;
        return target >= 0 && s.setPosition (target) ? (off_t) target : (off_t) -1;
    }
};

Mp3Decoder::Mp3Decoder (std::unique_ptr<juce::InputStream> stream) : input (std::move (stream))
{
    initialiseLibraryOnce();
    int error = MPG123_OK;
    auto* h = mpg123_new (nullptr, &error);

    if (h == nullptr)
        throw InputError ("the MP3 decoder cannot start");

    handle.reset (h);
    mpg123_param (h, MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_NO_RESYNC | MPG123_GAPLESS, 0.0);

    // Floating-point output at every rate the decoder knows, chosen before the stream is opened:
    // the format is negotiated as the first frame is read.
    mpg123_format_none (h);
    const long* rates = nullptr;
    size_t numRates = 0;
    mpg123_rates (&rates, &numRates);

    for (size_t i = 0; i < numRates; ++i)
        mpg123_format (h, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32);

    if (mpg123_replace_reader_handle (h, Callbacks::read, Callbacks::seek, nullptr) != MPG123_OK
        || mpg123_open_handle (h, input.get()) != MPG123_OK)
        throw InputError ("the MP3 decoder cannot open it");

    long rate = 0;
    int channels = 0, encoding = 0;

    if (mpg123_getformat (h, &rate, &channels, &encoding) != MPG123_OK)
        throw InputError ("it is not an MP3 stream (" + juce::String (mpg123_strerror (h)) + ")");

    if (rate <= 0 || channels < 1)
        throw InputError ("its MP3 stream has no usable format");

    if (encoding != MPG123_ENC_FLOAT_32)
        throw InputError ("the MP3 decoder cannot give floating-point samples");

    sampleRate = (double) rate;
    numChannels = channels;

    // Only a LAME (Xing/Info) header states the length; without one the decoder would estimate
    // it from the file's size, so the stream is scanned for the length it really holds.
    long delay = -1;
    double unused = 0.0;
    const bool hasLengthHeader = mpg123_getstate (h, MPG123_ENC_DELAY, &delay, &unused) == MPG123_OK && delay >= 0;

    if (hasLengthHeader)
    {
        found.declaredSamples = (juce::int64) mpg123_length (h);
        lengthInSamples = found.declaredSamples;
    }
    else
    {
        if (mpg123_scan (h) != MPG123_OK)
            throw InputError ("its MP3 stream cannot be scanned (" + juce::String (mpg123_strerror (h)) + ")");

        lengthInSamples = (juce::int64) mpg123_length (h);
        // A scan counts the frames that are there, not those lost: it says nothing of a loss.
        lengthUnknown = true;

        if (mpg123_seek (h, 0, SEEK_SET) < 0)
            throw InputError ("cannot read it from the start again");
    }

    if (lengthInSamples < 0)
        throw InputError ("the length of its MP3 stream cannot be read");
}

void Mp3Decoder::HandleDeleter::operator() (void* h) const noexcept
{
    mpg123_close (asHandle (h));
    mpg123_delete (asHandle (h));
}

int Mp3Decoder::read (juce::AudioBuffer<float>& dest, int numSamples)
{
    auto* h = asHandle (handle.get());
    const auto wanted = (size_t) numSamples * (size_t) numChannels;

    if (interleavedCapacity < wanted)
    {
        interleaved.malloc (wanted);
        interleavedCapacity = wanted;
    }

    int done = 0;

    while (done < numSamples && ! ended)
    {
        size_t bytes = 0;
        const auto r = mpg123_read (h, reinterpret_cast<unsigned char*> (interleaved.get()),
                                    (size_t) (numSamples - done) * (size_t) numChannels * sizeof (float), &bytes);
        // Frames of another format are damaged bytes that happened to parse: dropped.
        const int got = inForeignFormat ? 0 : (int) (bytes / (sizeof (float) * (size_t) numChannels));

        for (int c = 0; c < numChannels; ++c)
        {
            auto* out = dest.getWritePointer (c, done);

            for (int i = 0; i < got; ++i)
                out[i] = interleaved[(size_t) i * (size_t) numChannels + (size_t) c];
        }

        done += got;

        if (r == MPG123_OK)
        {
            // Strict again after any resync that salvaging allowed, so the next loss is noticed.
            mpg123_param (h, MPG123_ADD_FLAGS, MPG123_NO_RESYNC, 0.0);
            continue;
        }

        if (r == MPG123_DONE)
        {
            ended = true;
            break;
        }

        if (r == MPG123_NEW_FORMAT)
        {
            long rate = 0;
            int channels = 0, encoding = 0;
            mpg123_getformat (h, &rate, &channels, &encoding);

            inForeignFormat = ratesDiffer ((double) rate, sampleRate) || channels != numChannels || encoding != MPG123_ENC_FLOAT_32;

            if (inForeignFormat)
                fault ("frames of another format at " + seconds (found.decodedSamples + done) + " (skipped)");

            continue;
        }

        if (r == MPG123_NEED_MORE)
        {
            ended = true;
            break;
        }

        // Lost sync (or a damaged frame): reported, then one resync allowed, for a caller that
        // keeps what decodes.
        const auto code = mpg123_errcode (h);
        const auto at = seconds (found.decodedSamples + done);

        if (code != MPG123_RESYNC_FAIL && code != MPG123_OUT_OF_SYNC)
        {
            fault ("a damaged frame at " + at + " (" + juce::String (mpg123_strerror (h)) + ")");
            ended = true;
            break;
        }

        fault ("frames lose sync at " + at);

        // However many damaged bytes lie between here and the next good frame.
        mpg123_param (h, MPG123_RESYNC_LIMIT, -1, 0.0);
        mpg123_param (h, MPG123_REMOVE_FLAGS, MPG123_NO_RESYNC, 0.0);
    }

    return delivered (dest, done, numSamples);
}

void Mp3Decoder::finish()
{
    if (found.declaredSamples >= 0 && found.decodedSamples < found.declaredSamples && ! found.any())
        fault ("truncated: holds " + seconds (found.decodedSamples) + " of the " + seconds (found.declaredSamples)
               + " its header declares");
}
} // namespace tq4r::input
