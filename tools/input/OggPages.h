// Every page of an Ogg file walked with libogg before decoding: what is damaged, and which codecs it holds.
#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace tq4r::input
{
/** What the pages of an Ogg file show, whatever codec they carry. */
struct OggPages
{
    std::vector<juce::String> faults; // a page failing its CRC, bytes that are no page, a hole, a missing end page
    bool cutInsideAPage = false;      // the file ends inside a page (told by the decoder, with the time)
    bool endMissing = false;          // cut inside a page, or a stream without its end page: how long it was is unknown
    juce::StringArray codecs;         // of every logical stream, each name once, in the order met
};

/** Reads the stream from the start to its end. Throws InputError where it holds no Ogg page at all.
    Callers that decode must set the position back. */
OggPages walkOggPages (juce::InputStream& stream);

/** Throws InputError with a message that names the kinds where the file holds streams of other
    codecs than `codec` ("Vorbis", "Opus"), alone or chained with it: a decoder of one codec would
    skip them silently. */
void requireOnly (const OggPages& pages, const juce::String& codec);
} // namespace tq4r::input
