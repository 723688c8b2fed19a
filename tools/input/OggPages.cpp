#include "OggPages.h"

#include "Decoder.h"

#include <ogg/ogg.h>

#include <cstring>
#include <map>

namespace tq4r::input
{
namespace
{
/** A logical stream's codec, from the signature its first packet starts with; nothing for a
    stream that carries no audio of its own (Ogg Skeleton's index). */
juce::String codecOf (const ogg_page& page)
{
    const auto* b = page.body;
    const auto n = (size_t) page.body_len;
    const auto starts = [b, n] (const char* s, size_t len) { return n >= len && std::memcmp (b, s, len) == 0; };

    if (starts ("\x01vorbis", 7))
        return "Vorbis";
    if (starts ("OpusHead", 8))
        return "Opus";
    if (starts ("\x7f" "FLAC", 5))
        return "FLAC";
    if (starts ("Speex   ", 8))
        return "Speex";
    if (starts ("\x80theora", 7))
        return "Theora video";
    if (starts ("fishead", 7))
        return {};

    return "an unknown codec";
}
} // namespace

OggPages walkOggPages (juce::InputStream& input)
{
    OggPages result;
    const auto fault = [&result] (const juce::String& text) { result.faults.push_back (text); };

    ogg_sync_state sync;
    ogg_sync_init (&sync);
    const juce::ScopeGuard clear { [&sync] { ogg_sync_clear (&sync); } };

    std::map<long, long> lastPageOf; // by stream serial number
    std::map<long, bool> endedStreams;
    juce::int64 offset = 0;          // of the next byte ogg_sync_pageseek looks at
    bool atEnd = false;

    for (;;)
    {
        ogg_page page;
        const auto r = ogg_sync_pageseek (&sync, &page);

        if (r > 0)
        {
            const auto serial = (long) ogg_page_serialno (&page);
            const auto number = (long) ogg_page_pageno (&page);

            // Every stream of a chain must have a serial number of its own (RFC 3533); decoders
            // tell the links apart by it, and one that reuses an ended stream's would be read as
            // that stream going on (half the file, or a hole). Said as what it is.
            if (ogg_page_bos (&page) && endedStreams[serial])
            {
                fault ("a chained stream reuses the serial number of the one before it, at byte " + juce::String (offset)
                       + " (Ogg gives every stream its own)");
                lastPageOf.erase (serial);
                endedStreams[serial] = false;
            }

            const auto last = lastPageOf.find (serial);

            if (last != lastPageOf.end() && number != last->second + 1)
                fault ("a hole: " + juce::String (number - last->second - 1) + " pages missing before byte " + juce::String (offset));

            if (endedStreams[serial])
                fault ("a page after its stream's end, at byte " + juce::String (offset));

            if (ogg_page_bos (&page))
                if (const auto codec = codecOf (page); codec.isNotEmpty())
                    result.codecs.addIfNotAlreadyThere (codec);

            lastPageOf[serial] = number;

            if (ogg_page_eos (&page))
                endedStreams[serial] = true;

            offset += r;
            continue;
        }

        if (r < 0)
        {
            fault ("damaged bytes (" + juce::String (-r) + ", no page or a page failing its CRC) at byte " + juce::String (offset));
            offset -= r;
            continue;
        }

        if (atEnd)
            break;

        constexpr int chunk = 65536;
        auto* buffer = ogg_sync_buffer (&sync, chunk);

        if (buffer == nullptr)
            throw std::bad_alloc();

        const auto got = input.read (buffer, chunk);

        if (got <= 0)
            atEnd = true;
        else
            ogg_sync_wrote (&sync, got);
    }

    if (offset < input.getTotalLength())
        result.cutInsideAPage = result.endMissing = true;
    else if (lastPageOf.empty())
        throw InputError ("it holds no Ogg pages");

    for (const auto& [serial, number] : lastPageOf)
        if (! endedStreams[serial] && ! result.cutInsideAPage) // a page cut off says it better, with the time
        {
            fault ("truncated: its stream has no end page");
            result.endMissing = true;
            break;
        }

    return result;
}

void requireOnly (const OggPages& pages, const juce::String& codec)
{
    if (pages.codecs.size() > 1)
        throw InputError ("it holds Ogg streams of different codecs (" + pages.codecs.joinIntoString (", ")
                          + "); a file of one codec is read");

    if (pages.codecs.size() == 1 && pages.codecs[0] != codec)
        throw InputError ("it holds Ogg " + pages.codecs[0] + ", which is not read");
}
} // namespace tq4r::input
