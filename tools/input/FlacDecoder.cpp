#include "FlacDecoder.h"

#include <FLAC/stream_decoder.h>

namespace tq4r::input
{
struct FlacDecoder::Callbacks
{
    static FlacDecoder& self (void* data) { return *static_cast<FlacDecoder*> (data); }

    static FLAC__StreamDecoderReadStatus read (const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes, void* data)
    {
        auto& in = *self (data).input;
        const auto wanted = (int) std::min<size_t> (*bytes, 1 << 20);
        const auto got = in.read (buffer, wanted);
        *bytes = (size_t) std::max (got, 0);

        if (got < 0)
            return FLAC__STREAM_DECODER_READ_STATUS_ABORT;

        return got == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
    }

    static FLAC__StreamDecoderSeekStatus seek (const FLAC__StreamDecoder*, FLAC__uint64 offset, void* data)
    {
        return self (data).input->setPosition ((juce::int64) offset) ? FLAC__STREAM_DECODER_SEEK_STATUS_OK
                                                                      : FLAC__STREAM_DECODER_SEEK_STATUS_ERROR;
    }

    static FLAC__StreamDecoderTellStatus tell (const FLAC__StreamDecoder*, FLAC__uint64* offset, void* data)
    {
        *offset = (FLAC__uint64) self (data).input->getPosition();
        return FLAC__STREAM_DECODER_TELL_STATUS_OK;
    }

    static FLAC__StreamDecoderLengthStatus length (const FLAC__StreamDecoder*, FLAC__uint64* length, void* data)
    {
        *length = (FLAC__uint64) self (data).input->getTotalLength();
        return FLAC__STREAM_DECODER_LENGTH_STATUS_OK;
    }

    static FLAC__bool eof (const FLAC__StreamDecoder*, void* data) { return self (data).input->isExhausted(); }

    static FLAC__StreamDecoderWriteStatus write (const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                                 const FLAC__int32* const buffer[], void* data)
    {
        auto& d = self (data);
        const auto& h = frame->header;

        if ((int) h.channels != d.numChannels || (int) h.bits_per_sample != d.bitsPerSample || ratesDiffer ((double) h.sample_rate, d.sampleRate))
        {
            d.fault ("a frame at " + d.seconds (d.found.decodedSamples) + " does not match the stream's format");
            return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
        }

        // A frame decoded after a fault: the fault was inside the stream, not its cut-off end.
        if (d.pendingFault.isNotEmpty())
        {
            d.fault (d.pendingFault);
            d.pendingFault.clear();
        }

        d.streamEnd = std::max (d.streamEnd, (juce::int64) h.number.sample_number + (juce::int64) h.blocksize);

        // Silence in place of lost audio would pass for audio: drop it, as the other formats do.
        if (d.replacedWithSilence)
        {
            d.lose ((juce::int64) h.blocksize);
            return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
        }

        const auto shift = (unsigned) (32 - d.bitsPerSample);

        for (int c = 0; c < d.numChannels; ++c)
        {
            auto& out = d.pending[(size_t) c];
            const auto start = out.size();
            out.resize (start + h.blocksize);

            for (unsigned i = 0; i < h.blocksize; ++i)
                out[start + i] = (int) ((juce::uint32) buffer[c][i] << shift);
        }

        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }

    static void metadata (const FLAC__StreamDecoder*, const FLAC__StreamMetadata* block, void* data)
    {
        if (block->type != FLAC__METADATA_TYPE_STREAMINFO)
            return;

        auto& d = self (data);
        const auto& info = block->data.stream_info;
        d.sampleRate = info.sample_rate;
        d.numChannels = (int) info.channels;
        d.bitsPerSample = (int) info.bits_per_sample;
        d.found.declaredSamples = info.total_samples > 0 ? (juce::int64) info.total_samples : -1;
    }

    static void error (const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status, void* data)
    {
        auto& d = self (data);
        const auto at = " at " + d.seconds (d.found.decodedSamples + (juce::int64) (d.pending.empty() ? 0 : d.pending.front().size() - d.pendingStart));

        // Held until the next frame decodes: a stream cut off inside a frame also loses sync, and
        // is better told as truncated, which finish() does when no frame follows.
        juce::String text;

        // Compared rather than switched on: libFLAC versions add statuses (BAD_METADATA in 1.4).
        if (status == FLAC__STREAM_DECODER_ERROR_STATUS_LOST_SYNC)
            text = "lost sync" + at + " (damaged bytes skipped)";
        else if (status == FLAC__STREAM_DECODER_ERROR_STATUS_BAD_HEADER)
            text = "a damaged frame header" + at;
        else if (status == FLAC__STREAM_DECODER_ERROR_STATUS_FRAME_CRC_MISMATCH)
            text = "a frame fails its CRC check" + at;
        else if (status == FLAC__STREAM_DECODER_ERROR_STATUS_UNPARSEABLE_STREAM)
            text = "a stream the decoder cannot parse" + at;
        else
            text = juce::String ("a decoding error (") + FLAC__StreamDecoderErrorStatusString[status] + ")" + at;

        if (d.pendingFault.isEmpty())
            d.pendingFault = text;

        d.replacedWithSilence = true;
    }
};

FlacDecoder::FlacDecoder (std::unique_ptr<juce::InputStream> stream) : input (std::move (stream))
{
    auto* flac = FLAC__stream_decoder_new();

    if (flac == nullptr)
        throw std::bad_alloc();

    decoder.reset (flac);
    FLAC__stream_decoder_set_md5_checking (flac, true);

    if (FLAC__stream_decoder_init_stream (flac, Callbacks::read, Callbacks::seek, Callbacks::tell, Callbacks::length,
                                          Callbacks::eof, Callbacks::write, Callbacks::metadata, Callbacks::error, this)
        != FLAC__STREAM_DECODER_INIT_STATUS_OK)
        throw InputError ("the FLAC decoder cannot start");

    if (! FLAC__stream_decoder_process_until_end_of_metadata (flac) || numChannels < 1 || ! (sampleRate > 0.0))
        throw InputError (pendingFault.isNotEmpty() ? pendingFault : juce::String ("it has no FLAC stream information"));

    pending.resize ((size_t) numChannels);

    if (found.declaredSamples >= 0)
    {
        lengthInSamples = found.declaredSamples;
        return;
    }

    // A stream written without knowing its length (from a pipe, say) says nothing of it: count
    // it, then start again.
    // Its frames' sample numbers say where it ends, lost frames included.
    while (decodeNextFrame())
        for (auto& p : pending)
            p.clear();

    const auto counted = streamEnd;

    if (! FLAC__stream_decoder_reset (flac) || ! input->setPosition (0)
        || ! FLAC__stream_decoder_process_until_end_of_metadata (flac))
        throw InputError ("cannot read it from the start again");

    // Decoding from the start finds the same faults again, and counts what they cost once.
    found = {};
    pendingFault.clear();
    lengthInSamples = counted;
}

bool FlacDecoder::decodeNextFrame()
{
    auto* flac = static_cast<FLAC__StreamDecoder*> (decoder.get());
    const auto state = FLAC__stream_decoder_get_state (flac);
    replacedWithSilence = false;

    return ! ended && state != FLAC__STREAM_DECODER_END_OF_STREAM && state != FLAC__STREAM_DECODER_ABORTED
           && FLAC__stream_decoder_process_single (flac);
}

void FlacDecoder::DecoderDeleter::operator() (void* flac) const noexcept
{
    FLAC__stream_decoder_delete (static_cast<FLAC__StreamDecoder*> (flac));
}

int FlacDecoder::read (juce::AudioBuffer<float>& dest, int numSamples)
{
    int done = 0;

    while (done < numSamples)
    {
        const auto available = pending.front().size() - pendingStart;

        if (available == 0)
        {
            pendingStart = 0;

            for (auto& p : pending)
                p.clear();

            if (! decodeNextFrame())
            {
                ended = true;
                break;
            }

            continue;
        }

        const int n = (int) std::min<size_t> (available, (size_t) (numSamples - done));

        for (int c = 0; c < numChannels; ++c)
        {
            auto* out = dest.getWritePointer (c, done);
            const auto* in = pending[(size_t) c].data() + pendingStart;
            // The framework's own integer-to-float step, as its FLAC reader takes it.
            juce::FloatVectorOperations::convertFixedToFloat (out, in, 1.0f / static_cast<float> (0x7fffffff), n);
        }

        pendingStart += (size_t) n;
        done += n;
    }

    return delivered (dest, done, numSamples);
}

void FlacDecoder::finish()
{
    if (finished)
        return;

    finished = true;
    auto* flac = static_cast<FLAC__StreamDecoder*> (decoder.get());

    // Whatever the caller did not ask for is still part of the stream the signature covers.
    while (decodeNextFrame())
    {
        found.decodedSamples += (juce::int64) (pending.front().size() - pendingStart);
        pendingStart = 0;

        for (auto& p : pending)
            p.clear();
    }

    // Where the frames reach, those dropped included: frames lost inside are no truncation.
    const auto reached = streamEnd;
    const bool cutShort = found.declaredSamples >= 0 && reached < found.declaredSamples;

    if (pendingFault.isNotEmpty() && ! cutShort)
        fault (pendingFault);

    if (cutShort)
    {
        fault ("truncated: holds " + seconds (reached) + " of the " + seconds (found.declaredSamples) + " its header declares");
        lose (found.declaredSamples - reached);
    }
    else if (found.declaredSamples >= 0 && reached > found.declaredSamples)
        fault ("it holds more audio (" + seconds (reached) + ") than its header declares (" + seconds (found.declaredSamples) + ")");

    // libFLAC compares the MD5 of what it decoded with the stream's signature here; a stream that
    // has lost frames fails it too, and says so only once.
    if (! FLAC__stream_decoder_finish (flac) && ! found.any())
        fault ("its audio does not match its MD5 signature");
}
} // namespace tq4r::input
