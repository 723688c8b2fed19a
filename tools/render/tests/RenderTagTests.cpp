// Tags and pictures carried from input to output: tagged FLAC, MP3, Ogg Vorbis, Ogg Opus and WAV
// files made by their formats' own tools, each rendered to every output format and read back by
// ffprobe and ffmpeg; loudness values left out; what no output can hold listed as dropped.

#include "RenderTestHelpers.h"

#include <juce_graphics/juce_graphics.h>

#include <algorithm>
#include <map>

namespace tq4r::render::test
{
namespace
{
/** Standard output of a program that must succeed. */
juce::String programOutput (const juce::StringArray& commandLine)
{
    juce::ChildProcess child;

    if (! child.start (commandLine, juce::ChildProcess::wantStdOut))
    {
        ADD_FAILURE() << "cannot start " << commandLine[0] << "; scripts/install-deps.sh --tests installs it";
        return {};
    }

    const auto text = child.readAllProcessOutput();
    EXPECT_EQ (child.getExitCode(), 0u) << commandLine.joinIntoString (" ");
    return text;
}

/** Every tag ffprobe sees on the container and its audio stream (Ogg keeps them on the stream),
    by lower-case name. */
std::map<juce::String, juce::String> tagsOf (const juce::File& file)
{
    const auto json = juce::JSON::parse (programOutput ({ "ffprobe", "-v", "error", "-show_entries", "format_tags:stream_tags",
                                                          "-select_streams", "a:0", "-of", "json", file.getFullPathName() }));
    std::map<juce::String, juce::String> tags;

    for (const auto& holder : { json["format"]["tags"], json["streams"][0]["tags"] })
        if (auto* object = holder.getDynamicObject())
            for (const auto& p : object->getProperties())
                tags[p.name.toString().toLowerCase()] = p.value.toString();

    return tags;
}

/** The embedded picture's bytes as ffmpeg extracts them (empty where it finds none). */
juce::MemoryBlock pictureOf (const juce::File& file)
{
    const auto picture = file.getSiblingFile (file.getFileName() + ".picture");
    picture.deleteFile();
    runProgram ({ "ffmpeg", "-v", "error", "-y", "-i", file.getFullPathName(), "-map", "0:v:0", "-c", "copy", "-f", "image2",
                  picture.getFullPathName() });
    return picture.existsAsFile() ? fileBytes (picture) : juce::MemoryBlock();
}

/** A small PNG, as a cover would be. */
juce::MemoryBlock coverPng()
{
    juce::Image image (juce::Image::RGB, 16, 16, true);
    juce::Graphics g (image);
    g.fillAll (juce::Colours::darkorange);
    g.setColour (juce::Colours::navy);
    g.fillEllipse (2.0f, 2.0f, 12.0f, 12.0f);
    juce::MemoryOutputStream out;
    juce::PNGImageFormat().writeImageToStream (image, out);
    return out.getMemoryBlock();
}

/** An ID3v2.3 frame: ID, size, no flags, body. */
juce::MemoryBlock id3Frame (const char* id, const juce::MemoryBlock& body)
{
    juce::MemoryOutputStream out;
    out.write (id, 4);
    out.writeIntBigEndian ((int) body.getSize());
    out.writeShort (0);
    out << body;
    return out.getMemoryBlock();
}

/** An ID3v2.3 tag holding a title and a PRIV frame (a player's private data, which has no common
    name in any tag scheme), put in front of an MP3. */
void prependId3WithPrivateFrame (const juce::File& mp3)
{
    juce::MemoryOutputStream title;
    title.writeByte (0); // ISO-8859-1
    title.write ("Song", 4);
    juce::MemoryOutputStream priv;
    priv.write ("com.example.player\0", 19);
    priv.write ("\x01\x02\x03\x04", 4);

    juce::MemoryOutputStream frames;
    frames << id3Frame ("TIT2", title.getMemoryBlock()) << id3Frame ("PRIV", priv.getMemoryBlock());
    const auto size = (int) frames.getDataSize();

    juce::MemoryOutputStream tag;
    tag.write ("ID3\x03\x00\x00", 6);

    for (int shift : { 21, 14, 7, 0 }) // the tag's size, seven bits a byte
        tag.writeByte ((char) ((size >> shift) & 0x7f));

    tag << frames.getMemoryBlock() << fileBytes (mp3);
    ASSERT_TRUE (mp3.replaceWithData (tag.getData(), tag.getDataSize()));
}

using TagTest = RenderTest;
} // namespace

// Title, artist, album, track, date, genre and comment from every input format reach every output
// format, and the cover picture byte for byte wherever the input has one.
TEST_F (TagTest, TagsAndPicturesGoFromEveryInputFormatToEveryOutputFormat)
{
    const auto wav = file ("source.wav");
    writeAudio (wav, testSignal (2, 44100, 44100.0, -6.0f), 44100.0, 16);
    const auto cover = file ("cover.png");
    const auto coverBytes = coverPng();
    ASSERT_TRUE (cover.replaceWithData (coverBytes.getData(), coverBytes.getSize()));

    struct Input
    {
        const char* name;
        juce::StringArray command;
        bool hasPicture;
    };

    const auto w = wav.getFullPathName();
    const auto c = cover.getFullPathName();
    const Input inputs[] = {
        { "in.flac",
          { "flac", "-s", "-f", "-T", "TITLE=Song", "-T", "ARTIST=Band", "-T", "ALBUM=Record", "-T", "TRACKNUMBER=3", "-T", "DATE=2020",
            "-T", "GENRE=Jazz", "-T", "COMMENT=hello", "-T", "REPLAYGAIN_TRACK_GAIN=-3.20 dB", "--picture=" + c, w, "-o",
            file ("in.flac").getFullPathName() },
          true },
        { "in.mp3",
          { "lame", "--quiet", "--tt", "Song", "--ta", "Band", "--tl", "Record", "--tn", "3", "--ty", "2020", "--tg", "Jazz", "--tc",
            "hello", "--ti", c, w, file ("in.mp3").getFullPathName() },
          true },
        { "in.opus",
          { "opusenc", "--quiet", "--title", "Song", "--artist", "Band", "--album", "Record", "--tracknumber", "3", "--date", "2020",
            "--genre", "Jazz", "--comment", "COMMENT=hello", "--comment", "R128_TRACK_GAIN=-512", "--picture", c, w,
            file ("in.opus").getFullPathName() },
          true },
        { "in.ogg",
          { "oggenc", "-Q", "-t", "Song", "-a", "Band", "-l", "Record", "-N", "3", "-d", "2020", "-G", "Jazz", "-c", "COMMENT=hello",
            w, "-o", file ("in.ogg").getFullPathName() },
          false },
        { "in.wav",
          { "ffmpeg", "-v", "error", "-y", "-i", w, "-metadata", "title=Song", "-metadata", "artist=Band", "-metadata",
            "album=Record", "-metadata", "track=3", "-metadata", "date=2020", "-metadata", "genre=Jazz", "-metadata",
            "comment=hello", "-c", "copy", file ("in.wav").getFullPathName() },
          false },
    };

    for (const auto& input : inputs)
    {
        ASSERT_EQ (runProgram (input.command), 0) << input.command.joinIntoString (" ");

        for (const char* format : { "wav", "flac", "mp3", "opus" })
        {
            const auto output = file (juce::String (input.name).replace (".", "-") + "." + format);
            SCOPED_TRACE (input.name + juce::String (" -> ") + output.getFileName());
            ASSERT_EQ (run ({ path (file (input.name)), "-o", path (output), "--json", path (file ("run.json")), "--quiet" }).exitCode, 0);

            auto tags = tagsOf (output);
            EXPECT_EQ (tags["title"], "Song");
            EXPECT_EQ (tags["artist"], "Band");
            EXPECT_EQ (tags["album"], "Record");
            EXPECT_EQ (tags["genre"], "Jazz");
            EXPECT_TRUE (tags["date"].startsWith ("2020")) << tags["date"];
            EXPECT_TRUE ((tags.count ("track") ? tags["track"] : tags["tracknumber"]).startsWith ("3"));
            EXPECT_EQ (tags["comment"], "hello");

            // Loudness values of the input describe audio that is gone.
            for (const auto& [name, value] : tags)
                EXPECT_FALSE (name.startsWith ("replaygain") || name.startsWith ("r128")) << name << "=" << value;

            const auto picture = pictureOf (output);
            EXPECT_EQ (picture, input.hasPicture ? coverBytes : juce::MemoryBlock());

            const auto metadata = jsonEntry (file ("run.json"))["metadata"];
            EXPECT_TRUE (metadata["carried"].getArray()->contains ("TITLE"));
            const auto carried = metadata["carried"].getArray();
            EXPECT_EQ (std::count_if (carried->begin(), carried->end(),
                                      [] (const juce::var& item) { return item.toString().endsWith (", image/png)"); }),
                       input.hasPicture ? 1 : 0);
            EXPECT_EQ (metadata["dropped"].getArray()->size(), 0);
        }
    }

    // What the JSON says of the loudness values it left out.
    ASSERT_EQ (run ({ path (file ("in.flac")), "-o", path (file ("rg.mp3")), "--json", path (file ("rg.json")), "--quiet" }).exitCode, 0);
    const auto notCarried = jsonEntry (file ("rg.json"))["metadata"]["not_carried"];
    ASSERT_EQ (notCarried.size(), 1);
    EXPECT_TRUE (notCarried[0].toString().startsWith ("REPLAYGAIN_TRACK_GAIN: a loudness value")) << notCarried[0].toString();
}

// A frame with no common name (an ID3v2 PRIV frame) cannot be carried into any output: the JSON
// lists it as dropped and the summary says so, while the rest of the tag is carried.
TEST_F (TagTest, WhatCannotBeCarriedIsListedAsDropped)
{
    const auto wav = file ("source.wav");
    writeAudio (wav, testSignal (1, 44100, 44100.0, -6.0f), 44100.0, 16);
    const auto mp3 = file ("private.mp3");
    ASSERT_EQ (runProgram ({ "lame", "--quiet", "-b", "64", wav.getFullPathName(), mp3.getFullPathName() }), 0);
    prependId3WithPrivateFrame (mp3);

    for (const char* format : { "wav", "flac", "mp3", "opus" })
    {
        const auto output = file (juce::String ("out.") + format);
        SCOPED_TRACE (output.getFileName());
        const auto result = run ({ path (mp3), "-o", path (output), "--json", path (file ("run.json")) });
        ASSERT_EQ (result.exitCode, 0) << result.err;

        EXPECT_EQ (tagsOf (output)["title"], "Song");
        const auto metadata = jsonEntry (file ("run.json"))["metadata"];
        ASSERT_EQ (metadata["dropped"].size(), 1);
        EXPECT_TRUE (metadata["dropped"][0].toString().startsWith ("PRIV:")) << metadata["dropped"][0].toString();
        EXPECT_TRUE (juce::String (result.out).contains ("DROPPED PRIV")) << result.out;
    }
}

// Outputs of the built-in demo and of an untagged file carry nothing, and the JSON says so by null.
TEST_F (TagTest, AnUntaggedInputHasNoMetadataEntry)
{
    const auto wav = file ("plain.wav");
    writeAudio (wav, testSignal (2, 44100, 44100.0, -6.0f), 44100.0, 24);
    ASSERT_EQ (run ({ path (wav), "-o", path (file ("plain.mp3")), "--json", path (file ("run.json")), "--quiet" }).exitCode, 0);
    EXPECT_TRUE (jsonEntry (file ("run.json"))["metadata"].isVoid());
    EXPECT_EQ (tagsOf (file ("plain.mp3")).count ("title"), 0u);
}
} // namespace tq4r::render::test

namespace tq4r::render::test
{
// A delivery to a target keeps the input's tags and writes the loudness it reached beside them:
// the input's stale ReplayGain gives way to the delivered one, and a WAV keeps its bext chunk
// through the tag writing.
TEST_F (TagTest, ADeliveryKeepsTheTagsAndWritesItsLoudnessBesideThem)
{
    const auto wav = file ("source.wav");
    writeAudio (wav, testSignal (2, 44100 * 5, 44100.0, -30.0f), 44100.0, 16);
    const auto flac = file ("tagged.flac");
    ASSERT_EQ (runProgram ({ "flac", "-s", "-f", "--tag=TITLE=Song", "--tag=ARTIST=Band", "--tag=REPLAYGAIN_TRACK_GAIN=-9.00 dB",
                             wav.getFullPathName(), "-o", flac.getFullPathName() }),
               0);

    for (const char* format : { "flac", "wav" })
    {
        const auto output = file (juce::String ("delivered.") + format);
        SCOPED_TRACE (output.getFileName());
        const auto result = run ({ path (flac), "-o", path (output), "--target", "podcast", "--json", path (file ("run.json")) });
        ASSERT_EQ (result.exitCode, 0) << result.err;

        auto tags = tagsOf (output);
        EXPECT_EQ (tags["title"], "Song");
        EXPECT_EQ (tags["artist"], "Band");

        if (juce::String (format) == "flac")
        {
            EXPECT_EQ (tags["loudness_integrated"], "-16.00 LUFS");
            // ReplayGain 2.0 plays at -18 LUFS: the delivered file is 2 dB above it.
            EXPECT_EQ (tags["replaygain_track_gain"], "-2.00 dB");
        }
        else
        {
            const auto info = programOutput ({ "sndfile-info", "--broadcast", output.getFullPathName() });
            EXPECT_TRUE (info.contains ("-16.00 LUFS")) << info;
        }
    }
}
} // namespace tq4r::render::test

namespace tq4r::render::test
{
// A broadcast WAV's bext chunk (made by libsndfile's own tool, read back by it) goes into a WAV
// output with its description, originator, reference and dates, and a coding history that gains
// this render's line; its loudness fields are the delivery's, or "not measured" for a plain render.
// Any other output format names it as dropped.
TEST_F (TagTest, ABroadcastWavsBextChunkIsCarriedIntoAWavAndNamedAsDroppedElsewhere)
{
    const auto plain = file ("plain.wav");
    writeAudio (plain, testSignal (2, 48000 * 5, 48000.0, -30.0f), 48000.0, 24);
    const auto broadcast = file ("broadcast.wav");
    ASSERT_EQ (runProgram ({ "sndfile-metadata-set", "--bext-description", "Interview, take 3", "--bext-originator", "Field recorder",
                             "--bext-orig-ref", "REF123", "--bext-orig-date", "2026-11-02", "--bext-orig-time", "10:11:12",
                             "--bext-coding-hist", "A=PCM,F=48000,W=24,M=stereo,T=recorder", plain.getFullPathName(),
                             broadcast.getFullPathName() }),
               0);

    struct Case
    {
        const char* output;
        std::vector<std::string> extra;
        const char* loudness; // what sndfile-info shows as the loudness value
    };

    const Case cases[] = { { "plain-render.wav", {}, "327.67 LUFS" }, // 0x7fff: not measured
                           { "delivered.wav", { "--target", "podcast" }, "-16.00 LUFS" } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.output);
        const auto output = file (c.output);
        auto args = std::vector<std::string> { path (broadcast), "-o", path (output), "--json", path (file ("run.json")) };
        args.insert (args.end(), c.extra.begin(), c.extra.end());
        const auto result = run (args);
        ASSERT_EQ (result.exitCode, 0) << result.err;

        const auto info = programOutput ({ "sndfile-info", "--broadcast", output.getFullPathName() });

        for (const char* expected : { "Interview, take 3", "Field recorder", "REF123", "2026-11-02", "10:11:12", "T=recorder",
                                      "T=tq4r-render", "BWF version              : 2" })
            EXPECT_TRUE (info.contains (expected)) << expected << " in\n" << info;

        EXPECT_TRUE (info.contains ("Loudness value           : " + juce::String (c.loudness))) << info;
        EXPECT_LT (info.indexOf ("T=recorder"), info.indexOf ("T=tq4r-render")) << info;
        EXPECT_TRUE (jsonEntry (file ("run.json"))["metadata"]["carried"][0].toString().startsWith ("bext"));
    }

    const auto flac = file ("out.flac");
    ASSERT_EQ (run ({ path (broadcast), "-o", path (flac), "--json", path (file ("run.json")) }).exitCode, 0);
    const auto dropped = jsonEntry (file ("run.json"))["metadata"]["dropped"];
    ASSERT_EQ (dropped.size(), 1);
    EXPECT_TRUE (dropped[0].toString().startsWith ("bext: a FLAC file")) << dropped[0].toString();
}
} // namespace tq4r::render::test
