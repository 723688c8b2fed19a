// Tags and pictures through TagLib, one reader and one writer per format.
#include "Metadata.h"

#include <taglib/aifffile.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/id3v2tag.h>
#include <taglib/infotag.h>
#include <taglib/mpegfile.h>
#include <taglib/opusfile.h>
#include <taglib/tdebuglistener.h>
#include <taglib/tpropertymap.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/xiphcomment.h>

#include <stdexcept>

namespace tq4r::output
{
namespace
{
// toCString (true) yields UTF-8, so non-ASCII text keeps its characters on the way into
// juce::String.
juce::String fromTagLib (const TagLib::String& s) { return juce::String::fromUTF8 (s.toCString (true)); }

// Tells TagLib the bytes are UTF-8, so text read through fromTagLib comes back unchanged.
TagLib::String toTagLib (const juce::String& s) { return TagLib::String (s.toStdString(), TagLib::String::UTF8); }

TagLib::ByteVector toBytes (const juce::MemoryBlock& block)
{
    // The ByteVector gets its own copy of the block's bytes, with the size narrowed to TagLib's
    // unsigned int.
    return TagLib::ByteVector (static_cast<const char*> (block.getData()), (unsigned int) block.getSize());
}

juce::MemoryBlock fromBytes (const TagLib::ByteVector& bytes) { return juce::MemoryBlock (bytes.data(), bytes.size()); }

// Each key becomes one entry of m.tags, with all of its values in order. Keys TagLib could not map
// go to m.unreadable.
void addProperties (Metadata& m, const TagLib::PropertyMap& properties)
{
    for (const auto& [key, values] : properties)
    {
        juce::StringArray texts;

        for (const auto& v : values)
            texts.add (fromTagLib (v));

        m.tags.emplace_back (fromTagLib (key), texts);
    }

    // Pictures are read apart; what else has no name in the common scheme cannot be carried.
    for (const auto& item : properties.unsupportedData())
        if (item != "APIC")
            m.unreadable.addIfNotAlreadyThere (fromTagLib (item));
}

// Serves FLAC's PICTURE blocks and also the pictures of Vorbis and Opus comments, which TagLib
// gives in the same form.
void addPictures (Metadata& m, const TagLib::List<TagLib::FLAC::Picture*>& pictures)
{
    for (const auto* p : pictures)
        m.pictures.push_back ({ (int) p->type(), fromTagLib (p->mimeType()), fromTagLib (p->description()), fromBytes (p->data()) });
}

// A null tag means the file has no ID3v2 tag, so no pictures are added.
void addPictures (Metadata& m, const TagLib::ID3v2::Tag* tag)
{
    if (tag == nullptr)
        return;

    for (const auto* frame : tag->frameList ("APIC"))
        if (const auto* p = dynamic_cast<const TagLib::ID3v2::AttachedPictureFrame*> (frame))
            m.pictures.push_back ({ (int) p->type(), fromTagLib (p->mimeType()), fromTagLib (p->description()), fromBytes (p->picture()) });
}

/** A file TagLib cannot parse may still hold tags: say so rather than carry nothing in silence. */
void noteUnreadable (Metadata& m)
{
    // The text starts with "its tags", which writeMetadata tests for in order to pass this entry
    // on unchanged.
    m.unreadable.add ("its tags, if any (TagLib cannot parse this file's layout)");
}

// The index is the ID3v2/FLAC picture type, used only for the report. For example, 3 gives "front
// cover", and a type below 0 or past the table gives "other".
const char* pictureTypeName (int type)
{
    static const char* const names[] = { "other", "file icon", "other file icon", "front cover", "back cover",
                                         "leaflet page", "media", "lead artist", "artist", "conductor", "band",
                                         "composer", "lyricist", "recording location", "during recording",
                                         "during performance", "screen capture", "bright coloured fish",
                                         "illustration", "band logotype", "publisher logotype" };
    return type >= 0 && type < (int) std::size (names) ? names[type] : "other";
}

TagLib::FLAC::Picture* flacPicture (const Picture& p)
{
    // Returned as a raw pointer; each caller hands it straight to an addPicture call.
    auto* picture = new TagLib::FLAC::Picture();
    picture->setType ((TagLib::FLAC::Picture::Type) p.type);
    picture->setMimeType (toTagLib (p.mimeType));
    picture->setDescription (toTagLib (p.description));
    picture->setData (toBytes (p.data));
    return picture;
}

void setPictures (TagLib::ID3v2::Tag& tag, const std::vector<Picture>& pictures)
{
    // Existing APIC frames are removed first, so the output's pictures are exactly the metadata's
    // rather than added to what the file held.
    tag.removeFrames ("APIC");

    for (const auto& p : pictures)
    {
        auto* frame = new TagLib::ID3v2::AttachedPictureFrame();
        // UTF-8 lets the description hold any character; this suits the ID3v2.4 tags that
        // writeMetadata saves.
        frame->setTextEncoding (TagLib::String::UTF8);
        frame->setType ((TagLib::ID3v2::AttachedPictureFrame::Type) p.type);
        frame->setMimeType (toTagLib (p.mimeType));
        frame->setDescription (toTagLib (p.description));
        frame->setPicture (toBytes (p.data));
        tag.addFrame (frame);
    }
}

/** TagLib reports what it finds odd in a file on standard error; a damaged input's faults are
    the renderer's to report, in one line of its own. */
class SilentTagLib final : public TagLib::DebugListener
{
public:
    // Every message is discarded.
    void printMessage (const TagLib::String&) override {}
};

// Both readMetadata and writeMetadata call this before opening a file. The static initialiser runs
// once per process, so the listener is installed only once, even when several threads call it.
void silenceTagLib()
{
    static SilentTagLib listener;
    static const bool installed = [] { TagLib::setDebugListener (&listener); return true; }();
    juce::ignoreUnused (installed);
}

void check (bool saved, const juce::File& file)
{
    // Every failure to open or save an output goes through here, so the caller sees a single kind
    // of error naming the file.
    if (! saved)
        throw std::runtime_error ("cannot write the tags into " + file.getFullPathName().toStdString());
}
} // namespace

// Compares whole names without regard to case, so "Encoder" matches but "ENCODER_OPTIONS" does
// not.
bool describesEncoding (const juce::String& name)
{
    const auto upper = name.toUpperCase();
    return upper == "WAVEFORMATEXTENSIBLE_CHANNEL_MASK" || upper == "ENCODER" || upper == "ENCODERSETTINGS"
           || upper == "ENCODING" || upper == "ENCODEDBY";
}

// ReplayGain and R128 tags match by prefix, so every gain and peak field of theirs is caught;
// ITUNNORM must match exactly.
bool isLoudnessTag (const juce::String& name)
{
    const auto upper = name.toUpperCase();
    return upper.startsWith ("REPLAYGAIN_") || upper.startsWith ("R128_") || upper == "ITUNNORM";
}

// Each case opens the file with false as the second argument, so audio properties are not read,
// only tags. A file that fails to parse adds the single noteUnreadable entry instead.
Metadata readMetadata (const juce::File& file, input::InputFormat format)
{
    silenceTagLib();
    const auto path = file.getFullPathName().toStdString();
    Metadata m;

    switch (format)
    {
        case input::InputFormat::flac:
        {
            TagLib::FLAC::File f (path.c_str(), false);

            if (f.isValid())
            {
                addProperties (m, f.properties());
                addPictures (m, f.pictureList());
            }
            else
                noteUnreadable (m);

            break;
        }
        case input::InputFormat::oggVorbis:
        {
            TagLib::Ogg::Vorbis::File f (path.c_str(), false);

            // Vorbis and Opus keep both tags and pictures in the Xiph comment, so a missing
            // comment counts as unreadable.
            if (f.isValid() && f.tag() != nullptr)
            {
                addProperties (m, f.properties());
                addPictures (m, f.tag()->pictureList());
            }
            else
                noteUnreadable (m);

            break;
        }
        case input::InputFormat::oggOpus:
        {
            TagLib::Ogg::Opus::File f (path.c_str(), false);

            if (f.isValid() && f.tag() != nullptr)
            {
                addProperties (m, f.properties());
                addPictures (m, f.tag()->pictureList());
            }
            else
                noteUnreadable (m);

            break;
        }
        case input::InputFormat::mp3:
        {
            TagLib::MPEG::File f (path.c_str(), false);

            if (f.isValid())
            {
                addProperties (m, f.properties());
                // Only an ID3v2 tag holds pictures here; without one, no pictures are added.
                addPictures (m, f.hasID3v2Tag() ? f.ID3v2Tag() : nullptr);
            }
            else
                noteUnreadable (m);

            break;
        }
        case input::InputFormat::wav:
        {
            TagLib::RIFF::WAV::File f (path.c_str(), false);

            if (f.isValid())
            {
                addProperties (m, f.properties());
                addPictures (m, f.hasID3v2Tag() ? f.ID3v2Tag() : nullptr);
            }
            else
                noteUnreadable (m);

            break;
        }
        case input::InputFormat::aiff:
        {
            TagLib::RIFF::AIFF::File f (path.c_str(), false);

            if (f.isValid())
            {
                addProperties (m, f.properties());
                // AIFF's tag() is its ID3v2 tag, which is why it is passed where the others pass
                // ID3v2Tag().
                addPictures (m, f.hasID3v2Tag() ? f.tag() : nullptr);
            }
            else
                noteUnreadable (m);

            break;
        }
    }

    return m;
}

// Works in three steps: sort the input's tags into left out and wanted, write the wanted ones and
// the pictures in the format's form, then report each wanted tag as carried or dropped according
// to what the format refused.
MetadataReport writeMetadata (const juce::File& file, TaggedFormat format, const Metadata& metadata)
{
    silenceTagLib();
    MetadataReport report;
    TagLib::PropertyMap wanted;

    for (const auto& [name, values] : metadata.tags)
    {
        if (isLoudnessTag (name))
        {
            report.notCarried.add (name + ": a loudness value of the input, which the render changed");
            continue;
        }

        if (describesEncoding (name))
        {
            report.notCarried.add (name + ": describes how the input was encoded, not the output");
            continue;
        }

        TagLib::StringList list;

        for (const auto& v : values)
            list.append (toTagLib (v));

        // Only names that pass both filters reach the file, and so only these appear in carried or
        // dropped.
        wanted.insert (toTagLib (name), list);
    }

    for (const auto& item : metadata.unreadable)
        report.dropped.add (item.startsWith ("its tags") ? item : item + ": the input holds it in a form of its own that has no common name");

    const auto path = file.getFullPathName().toStdString();
    TagLib::PropertyMap refused;
    const char* formatName = "";

    switch (format)
    {
        case TaggedFormat::flac:
        {
            formatName = "FLAC";
            TagLib::FLAC::File f (path.c_str(), false);
            // xiphComment (true) creates a comment if the file has none. setProperties returns
            // what it could not store, which becomes refused.
            refused = f.xiphComment (true)->setProperties (wanted);
            f.removePictures();

            for (const auto& p : metadata.pictures)
                f.addPicture (flacPicture (p));

            check (f.save(), file);
            break;
        }
        case TaggedFormat::opus:
        {
            formatName = "Ogg Opus";
            TagLib::Ogg::Opus::File f (path.c_str(), false);

            // check (false, …) throws, so the tag below is dereferenced only when the file parsed
            // and has a comment.
            if (! f.isValid() || f.tag() == nullptr)
                check (false, file);

            refused = f.tag()->setProperties (wanted);
            f.tag()->removeAllPictures();

            for (const auto& p : metadata.pictures)
                f.tag()->addPicture (flacPicture (p));

            check (f.save(), file);
            break;
        }
        case TaggedFormat::mp3:
        {
            formatName = "MP3 (ID3v2.4)";
            TagLib::MPEG::File f (path.c_str(), false);
            // ID3v2Tag (true) creates the tag if the file has none.
            auto* tag = f.ID3v2Tag (true);
            refused = tag->setProperties (wanted);
            setPictures (*tag, metadata.pictures);
            // StripOthers removes any other tag types, so the file keeps only the ID3v2.4 tag.
            check (f.save (TagLib::MPEG::File::ID3v2, TagLib::File::StripOthers, TagLib::ID3v2::v4), file);
            break;
        }
        case TaggedFormat::wav:
        {
            // RIFF INFO is what most WAV tools read, but it holds only a few plain fields; the
            // ID3v2 chunk beside it holds the rest and the pictures.
            formatName = "WAV (ID3v2.4 chunk)";
            TagLib::RIFF::WAV::File f (path.c_str(), false);
            // refused comes from the ID3v2 chunk alone, since it holds every field. What INFO
            // cannot hold below is not reported, because the ID3v2 chunk still carries it.
            refused = f.ID3v2Tag()->setProperties (wanted);
            setPictures (*f.ID3v2Tag(), metadata.pictures);
            f.InfoTag()->setProperties (wanted);
            check (f.save (TagLib::RIFF::WAV::File::AllTags, TagLib::File::StripOthers, TagLib::ID3v2::v4), file);
            break;
        }
    }

    // Each wanted tag is reported exactly once, as either carried or dropped.
    for (const auto& [key, values] : wanted)
    {
        const auto name = fromTagLib (key);

        if (refused.contains (key))
            report.dropped.add (name + ": " + formatName + " has no field for it");
        else
            report.carried.add (name);
    }

    for (const auto& item : refused.unsupportedData())
        report.dropped.addIfNotAlreadyThere (fromTagLib (item) + ": " + formatName + " has no field for it");

    // Every picture is reported as carried, since each format written here stores pictures of any
    // type.
    for (const auto& p : metadata.pictures)
        report.carried.add (juce::String ("picture (") + pictureTypeName (p.type) + ", " + p.mimeType + ")");

    return report;
}
} // namespace tq4r::output
