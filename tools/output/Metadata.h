// What a file says about itself (tags and embedded pictures), read from an input through TagLib
// into a value that belongs to no format, and written into an output in that output's own form.
#pragma once

#include <InputFormat.h>

#include <juce_core/juce_core.h>

#include <vector>

namespace tq4r::output
{
/** An embedded picture, as ID3v2's APIC and FLAC's PICTURE block both describe one. */
struct Picture
{
    int type = 3; // ID3v2 / FLAC picture type: 3 is the front cover
    juce::String mimeType, description;
    juce::MemoryBlock data;
};

/** Tags by the common names TagLib gives them across formats (TITLE, ARTIST, ALBUM, TRACKNUMBER,
    DATE, COMMENT, GENRE, REPLAYGAIN_TRACK_GAIN, ...), each with one or more values. */
struct Metadata
{
    std::vector<std::pair<juce::String, juce::StringArray>> tags;
    std::vector<Picture> pictures;

    /** What the input held that has no name in that scheme (an ID3v2 PRIV frame, say), named
        as its format names it: it cannot be carried. */
    juce::StringArray unreadable;

    bool empty() const noexcept { return tags.empty() && pictures.empty() && unreadable.isEmpty(); }
};

/** The formats tags are written to. */
enum class TaggedFormat
{
    wav,  // RIFF INFO for the common fields, and an ID3v2 chunk for everything
    flac, // Vorbis comments and PICTURE blocks
    mp3,  // ID3v2.4
    opus  // Vorbis comments and METADATA_BLOCK_PICTURE
};

/** Reads the tags and pictures of a file in this format. A file whose tags cannot be parsed
    yields none: its audio, checked by its own decoder, decides whether it renders. */
Metadata readMetadata (const juce::File& file, input::InputFormat format);

/** What became of the input's metadata in one output. */
struct MetadataReport
{
    juce::StringArray carried;    // tag names, and "picture (front cover, image/png)" per picture
    juce::StringArray notCarried; // left out on purpose: stale loudness values, the input's encoding
    juce::StringArray dropped;    // what the output format (or the input's) cannot hold, with why
};

/** Writes the metadata into a finished output file in that format (replacing any tags it has)
    and says what was carried, left out and dropped. Throws std::runtime_error where the file
    cannot be rewritten. */
MetadataReport writeMetadata (const juce::File& file, TaggedFormat format, const Metadata& metadata);

/** Whether a tag holds a loudness normalisation value (ReplayGain, R128), which a render makes
    wrong: the audio changed. */
bool isLoudnessTag (const juce::String& name);

/** Whether a tag describes the input's encoding (its encoder, a WAV's channel mask as FLAC keeps
    it), which the output's own format states afresh. */
bool describesEncoding (const juce::String& name);
} // namespace tq4r::output
