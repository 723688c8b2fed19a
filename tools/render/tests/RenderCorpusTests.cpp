// Valid files as the encoders Debian ships write them (sox, libsndfile's tools, flac, oggenc,
// opusenc, lame), pipes, tags and pictures included: every one renders whole, to exactly the
// length that was encoded, and the lossless ones to the samples that were encoded.

#include "RenderTestHelpers.h"

namespace tq4r::render::test
{
namespace
{
constexpr int frames48 = 52817; // 1.1 s at 48 kHz and a little, so no length is a round number
constexpr int frames44 = 48527;
constexpr int frames22 = 24263;

/** Runs a shell command in a folder: the encoders are driven as a script would drive them,
    pipes included. */
int shell (const juce::File& dir, const juce::String& command)
{
    return runProgram ({ "sh", "-c", "cd '" + dir.getFullPathName() + "' && " + command });
}

/** A file an encoder writes, and what it must render to. */
struct CorpusFile
{
    const char* name;
    const char* command;   // makes `name` in the folder from src48.wav (24-bit stereo), src44.wav (16-bit
                           // stereo), src22.wav (16-bit mono) and pic.png
    juce::int64 frames;    // the length it must render to; -1: the length of `reference`
    const char* reference; // a file holding the samples it must decode to (as the framework reads it), or nullptr
    float tolerance;       // how far each sample may be from the reference's
};

constexpr float lsb16 = 1.0f / 32768.0f;

std::vector<CorpusFile> corpus()
{
    const auto exact = 0.0f;
    return {
        // WAV as sox writes it: every depth and encoding it offers. -D: no dither, so the samples
        // are the source's, rounded.
        { "sox-u8.wav", "sox -D src48.wav -b 8 -e unsigned sox-u8.wav", frames48, "src48.wav", 1.0f / 128.0f },
        { "sox-i16.wav", "sox -D src48.wav -b 16 sox-i16.wav", frames48, "src48.wav", lsb16 },
        { "sox-i24.wav", "sox src48.wav sox-i24.wav", frames48, "src48.wav", exact },
        { "sox-i32.wav", "sox src48.wav -b 32 sox-i32.wav", frames48, "src48.wav", exact },
        { "sox-f32.wav", "sox src48.wav -e floating-point -b 32 sox-f32.wav", frames48, "src48.wav", exact },
        { "sox-f64.wav", "sox src48.wav -e floating-point -b 64 sox-f64.wav", frames48, "src48.wav", exact },
        // G.711 against sox's own expansion of the same bytes to 16 bits (libsndfile's for AIFF-C, which sox
        // does not read).
        { "sox-ulaw.wav", "sox src48.wav -e mu-law sox-ulaw.wav && sox sox-ulaw.wav -b 16 -e signed ref-ulaw.wav",
          frames48, "ref-ulaw.wav", exact },
        { "sox-alaw.wav", "sox src48.wav -e a-law sox-alaw.wav && sox sox-alaw.wav -b 16 -e signed ref-alaw.wav",
          frames48, "ref-alaw.wav", exact },
        // WAV written to a pipe, whose writer cannot go back to fill in the sizes: sox's and LAME's
        // own "unknown" sizes; ffmpeg's 0xFFFFFFFF is the patched file below.
        { "pipe-sox.wav", "sox -D src48.wav -b 16 -t raw - | sox -t raw -r 48000 -c 2 -b 16 -e signed - -t wav - | cat > pipe-sox.wav",
          frames48, "src48.wav", lsb16 },
        { "pipe-lame.wav", "lame --quiet src44.wav l.mp3 && lame --quiet --decode l.mp3 ref-lame.wav && lame --quiet --decode l.mp3 - | cat > pipe-lame.wav",
          -1, "ref-lame.wav", exact },
        // libsndfile: every encoding, RF64, a broadcast chunk before the audio and a LIST after it.
        // Its float files are made from a float file: from integers it scales them to full scale.
        { "sf-i16.wav", "sndfile-convert -pcm16 src48.wav sf-i16.wav", frames48, "src48.wav", lsb16 },
        { "sf-i24.wav", "sndfile-convert -pcm24 src48.wav sf-i24.wav", frames48, "src48.wav", exact },
        { "sf-f32.wav", "sndfile-convert -float32 sox-f32.wav sf-f32.wav", frames48, "src48.wav", exact },
        { "sf-f64.wav", "sndfile-convert -float64 sox-f32.wav sf-f64.wav", frames48, "src48.wav", exact },
        { "sf-ulaw.wav", "sndfile-convert -ulaw src48.wav sf-ulaw.wav && sox sf-ulaw.wav -b 16 -e signed ref-sf-ulaw.wav",
          frames48, "ref-sf-ulaw.wav", exact },
        { "sf-alaw.wav", "sndfile-convert -alaw src48.wav sf-alaw.wav && sox sf-alaw.wav -b 16 -e signed ref-sf-alaw.wav",
          frames48, "ref-sf-alaw.wav", exact },
        { "sf-rf64.wav", "sndfile-convert -pcm24 src48.wav x.rf64 && mv x.rf64 sf-rf64.wav", frames48, "src48.wav", exact },
        { "sf-chunks.wav", "sndfile-metadata-set --bext-description Take --str-title Song src48.wav sf-chunks.wav", frames48,
          "src48.wav", exact },
        // AIFF and AIFF-C.
        { "sox-aiff16.aiff", "sox -D src48.wav -b 16 sox-aiff16.aiff", frames48, "src48.wav", lsb16 },
        { "sox-aiff24.aiff", "sox src48.wav sox-aiff24.aiff", frames48, "src48.wav", exact },
        { "sox-aifc64.aifc", "sox src48.wav -e floating-point -b 64 sox-aifc64.aifc", frames48, "src48.wav", exact },
        { "sf-aifc32.aifc", "sndfile-convert -float32 sox-f32.wav sf-aifc32.aifc", frames48, "src48.wav", exact },
        { "sf-aifc64.aifc", "sndfile-convert -float64 sox-f32.wav sf-aifc64.aifc", frames48, "src48.wav", exact },
        { "sf-aifc-ulaw.aifc", "sndfile-convert -ulaw src48.wav sf-aifc-ulaw.aifc && sndfile-convert -pcm16 sf-aifc-ulaw.aifc ref-aifc-ulaw.wav",
          frames48, "ref-aifc-ulaw.wav", exact },
        // FLAC: depths, tags and a picture, a stream written to a pipe (no length in its header),
        // an ID3v2 tag before the stream.
        { "flac-16.flac", "flac -s src44.wav -o flac-16.flac", frames44, "src44.wav", exact },
        { "flac-24.flac", "flac -s src48.wav -o flac-24.flac", frames48, "src48.wav", exact },
        { "flac-tags.flac", "flac -s -T TITLE=Song -T ARTIST=Band --picture=pic.png src48.wav -o flac-tags.flac", frames48,
          "src48.wav", exact },
        { "flac-pipe.flac", "sox src44.wav -t raw - | flac -s --force-raw-format --endian=little --sign=signed --channels=2 --bps=16 "
          "--sample-rate=44100 - -o - | cat > flac-pipe.flac", frames44, "src44.wav", exact },
        { "flac-id3.flac", "flac -s src44.wav -o f.flac && printf 'ID3\\003\\000\\000\\000\\000\\000\\023TIT2\\000\\000\\000\\011\\000\\000\\000Song one' | cat - f.flac > flac-id3.flac",
          frames44, "src44.wav", exact },
        { "sox-flac.flac", "sox src48.wav sox-flac.flac", frames48, "src48.wav", exact },
        // Ogg Vorbis: gapless, with tags, and two files chained into one (each with its own serial
        // number: encoders seed it from the clock, and two encodes in the same second share one).
        { "vorbis.ogg", "oggenc -Q -q 4 -t Song src48.wav -o vorbis.ogg", frames48, nullptr, 0.0f },
        { "vorbis-chain.ogg", "oggenc -Q -s 1 src48.wav -o c1.ogg && oggenc -Q -s 2 src48.wav -o c2.ogg && cat c1.ogg c2.ogg > vorbis-chain.ogg",
          2 * frames48, nullptr, 0.0f },
        // Opus: its own name, an Ogg name, mono, a picture, a chain; each its encoded length.
        { "opus.opus", "opusenc --quiet src48.wav opus.opus", frames48, nullptr, 0.0f },
        { "opus-named.ogg", "opusenc --quiet src48.wav opus-named.ogg", frames48, nullptr, 0.0f },
        { "opus-mono.opus", "sox src48.wav -c 1 m.wav && opusenc --quiet --bitrate 32 m.wav opus-mono.opus", frames48, nullptr, 0.0f },
        { "opus-picture.opus", "opusenc --quiet --title Song --picture pic.png src48.wav opus-picture.opus", frames48, nullptr, 0.0f },
        { "opus-chain.opus", "opusenc --quiet --serial 1 src48.wav o1.opus && opusenc --quiet --serial 2 src48.wav o2.opus && cat o1.opus o2.opus > opus-chain.opus",
          2 * frames48, nullptr, 0.0f },
        // MP3: constant and variable rate, an ID3v2 tag with a picture, MPEG-2 (22.05 kHz).
        { "lame-cbr.mp3", "lame --quiet -b 160 src44.wav lame-cbr.mp3", frames44, nullptr, 0.0f },
        { "lame-vbr.mp3", "lame --quiet -V 2 src44.wav lame-vbr.mp3", frames44, nullptr, 0.0f },
        { "lame-id3.mp3", "lame --quiet --tt Song --ta Band --ti pic.png src44.wav lame-id3.mp3", frames44, nullptr, 0.0f },
        { "lame-mpeg2.mp3", "lame --quiet -b 64 src22.wav lame-mpeg2.mp3", frames22, nullptr, 0.0f },
    };
}

/** A WAV as ffmpeg writes one to a pipe: RIFF and data sizes both 0xFFFFFFFF. */
juce::MemoryBlock withUnknownSizes (juce::MemoryBlock wav)
{
    auto* b = static_cast<char*> (wav.getData());

    for (size_t i = 12; i + 8 <= wav.getSize(); ++i)
        if (std::memcmp (b + i, "data", 4) == 0)
        {
            std::memset (b + 4, 0xff, 4);
            std::memset (b + i + 4, 0xff, 4);
            break;
        }

    return wav;
}

class RenderCorpusTest : public RenderTest
{
};
} // namespace

TEST_F (RenderCorpusTest, EveryValidFileRendersWholeToTheLengthThatWasEncoded)
{
    const auto in = file ("in");
    ASSERT_TRUE (in.createDirectory());
    // Below the compressor's threshold: with the default settings the output is the decoded input.
    writeAudio (in.getChildFile ("src48.wav"), testSignal (2, frames48, 48000.0, -30.0f), 48000.0, 24);
    writeAudio (in.getChildFile ("src44.wav"), testSignal (2, frames44, 44100.0, -30.0f), 44100.0, 16);
    writeAudio (in.getChildFile ("src22.wav"), testSignal (1, frames22, 22050.0, -30.0f), 22050.0, 16);
    ASSERT_EQ (shell (in, "sox src48.wav -n spectrogram -x 100 -y 65 -o pic.png"), 0);

    const auto files = corpus();

    for (const auto& c : files)
        ASSERT_EQ (shell (in, c.command), 0) << c.command;

    const auto src = fileBytes (in.getChildFile ("src44.wav"));
    ASSERT_TRUE (in.getChildFile ("pipe-ffmpeg.wav").replaceWithData (withUnknownSizes (src).getData(), src.getSize()));

    // RF64's own "unknown": a data size of -1 in its ds64 chunk (after the RIFF size, at byte 28).
    auto rf64 = fileBytes (in.getChildFile ("sf-rf64.wav"));
    ASSERT_EQ (std::memcmp (static_cast<const char*> (rf64.getData()) + 12, "ds64", 4), 0);
    std::memset (static_cast<char*> (rf64.getData()) + 28, 0xff, 8);
    ASSERT_TRUE (in.getChildFile ("pipe-rf64.wav").replaceWithData (rf64.getData(), rf64.getSize()));

    // Only the corpus goes into the batch: the sources and references move aside.
    const auto batch = file ("batch");
    ASSERT_TRUE (batch.createDirectory());
    std::vector<CorpusFile> all (files);
    all.push_back ({ "pipe-ffmpeg.wav", "", frames44, "src44.wav", 0.0f });
    all.push_back ({ "pipe-rf64.wav", "", frames48, "src48.wav", 0.0f });

    for (const auto& c : all)
        ASSERT_TRUE (in.getChildFile (c.name).moveFileTo (batch.getChildFile (c.name))) << c.name;

    const auto r = run ({ path (batch), "-O", path (file ("out")), "--float", "--json", path (file ("s.json")), "-q" });
    EXPECT_EQ (r.exitCode, 0) << r.err;
    EXPECT_TRUE (r.err.empty()) << r.err;

    const auto summary = juce::JSON::parse (file ("s.json"));
    ASSERT_NE (summary["files"].getArray(), nullptr);
    std::map<juce::String, juce::var> entries;

    for (const auto& entry : *summary["files"].getArray())
        entries[juce::File (entry["input_file"].toString()).getFileName()] = entry;

    for (const auto& c : all)
    {
        SCOPED_TRACE (c.name);
        ASSERT_EQ (entries.count (c.name), 1u);
        EXPECT_TRUE ((bool) entries[c.name]["ok"]) << entries[c.name]["error"].toString();
        EXPECT_TRUE (entries[c.name]["damaged"].isVoid());

        const auto out = readAudio (file ("out").getChildFile (juce::File (c.name).getFileNameWithoutExtension() + "-tq4r.wav"));
        const auto reference = c.reference != nullptr ? readAudio (in.getChildFile (c.reference)) : AudioFile {};
        const auto expectedFrames = c.frames >= 0 ? c.frames : (juce::int64) reference.samples.getNumSamples();
        EXPECT_EQ ((juce::int64) out.samples.getNumSamples(), expectedFrames);
        EXPECT_GT (rmsDb (out.samples, 0, out.samples.getNumSamples()), -50.0f) << "audio, not silence";

        if (c.reference != nullptr)
        {
            ASSERT_EQ (out.samples.getNumChannels(), reference.samples.getNumChannels());
            EXPECT_LE (maxDifference (reference.samples, out.samples), c.tolerance);
        }
    }
}
} // namespace tq4r::render::test
