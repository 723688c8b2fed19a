// Damaged inputs, made here from small valid files of every format: each is refused with a
// one-line reason and leaves nothing behind; in a batch it fails alone; --salvage renders what
// decodes and says so; undamaged files decode to the samples the framework's own readers give.

#include "RenderTestHelpers.h"

#include <functional>

namespace tq4r::render::test
{
namespace
{
constexpr int runtimeError = 1;
constexpr int salvaged = 3;
constexpr double rate = 44100.0;
constexpr int length = 44100; // one second

void writeBytes (const juce::File& f, const juce::MemoryBlock& bytes) { ASSERT_TRUE (f.replaceWithData (bytes.getData(), bytes.getSize())); }

/** The first `fraction` of the file's bytes. */
juce::MemoryBlock truncated (const juce::MemoryBlock& in, double fraction)
{
    return { in.getData(), (size_t) ((double) in.getSize() * fraction) };
}

/** The first n bytes. */
juce::MemoryBlock firstBytes (const juce::MemoryBlock& in, size_t n) { return { in.getData(), std::min (n, in.getSize()) }; }

/** A burst of pseudo-random bytes over the middle of the file. */
juce::MemoryBlock garbled (const juce::MemoryBlock& in, size_t burst = 1500)
{
    juce::MemoryBlock out (in);
    juce::Random random (99);
    auto* b = static_cast<juce::uint8*> (out.getData());

    for (size_t i = out.getSize() / 2; i < out.getSize() / 2 + burst && i < out.getSize(); ++i)
        b[i] = (juce::uint8) random.nextInt (256);

    return out;
}

/** The file with little-endian (or big-endian) bytes overwritten at an offset. */
juce::MemoryBlock patched (const juce::MemoryBlock& in, size_t offset, juce::uint32 value, int numBytes, bool bigEndian = false)
{
    juce::MemoryBlock out (in);
    auto* b = static_cast<juce::uint8*> (out.getData());

    for (int i = 0; i < numBytes; ++i)
        b[offset + (size_t) i] = (juce::uint8) (value >> (8 * (bigEndian ? numBytes - 1 - i : i)));

    return out;
}

/** The offset of a chunk's size field (after its four-character id). */
size_t chunkSizeAt (const juce::MemoryBlock& in, const char* id)
{
    const auto* b = static_cast<const char*> (in.getData());

    for (size_t i = 12; i + 8 <= in.getSize(); ++i)
        if (std::memcmp (b + i, id, 4) == 0)
            return i + 4;

    ADD_FAILURE() << "no " << id << " chunk";
    return 0;
}

/** The offset of a field of the WAV format chunk's body. */
size_t formatField (const juce::MemoryBlock& in, size_t offset) { return chunkSizeAt (in, "fmt ") + 4 + offset; }

/** A little-endian 32-bit field. */
juce::uint32 le32At (const juce::MemoryBlock& in, size_t offset)
{
    const auto* b = static_cast<const juce::uint8*> (in.getData()) + offset;
    return (juce::uint32) b[0] | ((juce::uint32) b[1] << 8) | ((juce::uint32) b[2] << 16) | ((juce::uint32) b[3] << 24);
}

/** The WAV with its RIFF and data sizes as a recorder that stopped before writing them leaves them. */
juce::MemoryBlock sizesNeverWritten (const juce::MemoryBlock& wav)
{
    return patched (patched (wav, 4, 0, 4), chunkSizeAt (wav, "data"), 0, 4);
}

/** The WAV with its audio split into two data chunks at the middle. */
juce::MemoryBlock twoDataChunks (const juce::MemoryBlock& wav)
{
    const auto sizeAt = chunkSizeAt (wav, "data");
    const auto size = le32At (wav, sizeAt);
    const auto half = size / 2 / 4 * 4; // whole stereo 16-bit frames
    const auto* b = static_cast<const char*> (wav.getData());

    juce::MemoryOutputStream out;
    out.write (b, sizeAt);
    out.writeInt ((int) half);
    out.write (b + sizeAt + 4, half);
    out.write ("data", 4);
    out.writeInt ((int) (size - half));
    out.write (b + sizeAt + 4 + half, size - half);
    auto result = out.getMemoryBlock();
    return patched (result, 4, (juce::uint32) result.getSize() - 8, 4);
}

int lineCount (const std::string& text)
{
    return (int) std::count (text.begin(), text.end(), '\n');
}

/** The valid files every case starts from, written once per test into its folder. */
struct Fixtures
{
    explicit Fixtures (const juce::File& dir)
    {
        const auto signal = testSignal (2, length, rate, -12.0f);
        writeAudio (dir.getChildFile ("valid.wav"), signal, rate, 16);
        writeAudio (dir.getChildFile ("valid.aiff"), signal, rate, 24);
        writeAudio (dir.getChildFile ("valid.flac"), signal, rate, 16);

        const auto wav = dir.getChildFile ("valid.wav").getFullPathName();
        EXPECT_EQ (runProgram ({ "oggenc", "-Q", "-q", "4", "-o", dir.getChildFile ("valid.ogg").getFullPathName(), wav }), 0);
        EXPECT_EQ (runProgram ({ "lame", "--quiet", "-b", "128", wav, dir.getChildFile ("valid.mp3").getFullPathName() }), 0);
        // Pages of at most 0.1 s, as Vorbis has, so damage costs a little of the stream.
        EXPECT_EQ (runProgram ({ "opusenc", "--quiet", "--max-delay", "100", wav, dir.getChildFile ("valid.opus").getFullPathName() }), 0);

        // flac decoding a stream of unknown length to a pipe writes both sizes as 0 (it warns so).
        EXPECT_EQ (runProgram ({ "sh", "-c", "sox '" + wav + "' -t raw - | flac -s --force-raw-format --endian=little --sign=signed "
                                              "--channels=2 --bps=16 --sample-rate=44100 - -o - | flac -s -d -c - > '"
                                              + dir.getChildFile ("flac-pipe.wav").getFullPathName() + "'" }),
                   0);

        for (const char* name : { "valid.wav", "valid.aiff", "valid.flac", "valid.ogg", "valid.mp3", "valid.opus", "flac-pipe.wav" })
            bytes[name] = fileBytes (dir.getChildFile (name));
    }

    std::map<std::string, juce::MemoryBlock> bytes;
};

struct DamageCase
{
    const char* name;
    const char* fileName;
    std::function<juce::MemoryBlock (const Fixtures&)> make;
    const char* messagePart;
};

std::vector<DamageCase> damageCases()
{
    const auto from = [] (const char* fixture, std::function<juce::MemoryBlock (const juce::MemoryBlock&)> damage)
    { return [=] (const Fixtures& f) { return damage (f.bytes.at (fixture)); }; };
    const auto cut = [] (double fraction) { return [=] (const juce::MemoryBlock& b) { return truncated (b, fraction); }; };
    const auto head = [] (size_t n) { return [=] (const juce::MemoryBlock& b) { return firstBytes (b, n); }; };
    const auto garble = [] (const juce::MemoryBlock& b) { return garbled (b); };

    return {
        // Cut short: inside the header, inside the first frames, in the middle.
        { "WavCutInHeader", "a.wav", from ("valid.wav", head (30)), "truncated" },
        { "WavCutInFirstFrames", "a.wav", from ("valid.wav", cut (0.01)), "truncated: holds 0.0" },
        { "WavCutInMiddle", "a.wav", from ("valid.wav", cut (0.5)), "truncated: holds 0.50 s of the 1.00 s its header declares" },
        { "AiffCutInHeader", "a.aiff", from ("valid.aiff", head (40)), "truncated" },
        { "AiffCutInMiddle", "a.aiff", from ("valid.aiff", cut (0.5)), "truncated: holds 0.50 s of the 1.00 s" },
        { "FlacCutInHeader", "a.flac", from ("valid.flac", head (20)), "cannot read" },
        { "FlacCutInFirstFrames", "a.flac", from ("valid.flac", cut (0.05)), "of the 1.00 s its header declares" },
        { "FlacCutInMiddle", "a.flac", from ("valid.flac", cut (0.5)), "of the 1.00 s its header declares" },
        { "OggCutInHeader", "a.ogg", from ("valid.ogg", head (100)), "a.ogg" },
        { "OggCutInMiddle", "a.ogg", from ("valid.ogg", cut (0.5)), "truncated" },
        { "Mp3CutInMiddle", "a.mp3", from ("valid.mp3", cut (0.5)), "truncated" },
        { "OpusCutInHeader", "a.opus", from ("valid.opus", head (100)), "a.opus" },
        { "OpusCutInMiddle", "a.opus", from ("valid.opus", cut (0.5)), "truncated: ends inside an Ogg page, after 0." },
        // A burst of garbage in the middle, which each format's checks can notice.
        { "FlacGarbled", "a.flac", from ("valid.flac", garble), "a.flac is damaged" },
        { "OggGarbled", "a.ogg", from ("valid.ogg", garble), "a.ogg is damaged" },
        { "Mp3Garbled", "a.mp3", from ("valid.mp3", garble), "lose sync" },
        { "OpusGarbled", "a.opus", from ("valid.opus", garble), "a.opus is damaged" },
        // Every frame whole, but the stream's signature (STREAMINFO's MD5, at byte 26) disagrees.
        { "FlacSignatureMismatch", "a.flac",
          from ("valid.flac", [] (const auto& b) { return patched (b, 26, (juce::uint8) b[26] ^ 0xffu, 1); }),
          "does not match its MD5 signature" },
        // Headers that lie or are impossible.
        { "WavSevenBitsPerSample", "a.wav", from ("valid.wav", [] (const auto& b) { return patched (b, formatField (b, 14), 7, 2); }), "7 bits per sample" },
        { "WavDataClaimsFourGigabytes", "a.wav",
          from ("valid.wav", [] (const auto& b) { return patched (b, chunkSizeAt (b, "data"), 0xfffffff0u, 4); }),
          "its header declares" },
        { "WavBlockAlignContradicts", "a.wav", from ("valid.wav", [] (const auto& b) { return patched (b, formatField (b, 12), 6, 2); }),
          "contradicts itself" },
        { "WavNoChannels", "a.wav", from ("valid.wav", [] (const auto& b) { return patched (b, formatField (b, 2), 0, 2); }), "0 channels" },
        { "WavSampleRateZero", "a.wav", from ("valid.wav", [] (const auto& b) { return patched (b, formatField (b, 4), 0, 4); }), "sample rate of 0" },
        { "WavFormatChunkLargerThanFile", "a.wav",
          from ("valid.wav", [] (const auto& b) { return patched (b, chunkSizeAt (b, "fmt "), 1u << 30, 4); }), "format chunk" },
        { "AiffMoreFramesThanItsSoundChunk", "a.aiff",
          from ("valid.aiff", [] (const auto& b) { return patched (b, chunkSizeAt (b, "COMM") + 6, (juce::uint32) length * 2, 4, true); }),
          "contradicts itself" },
        // Header and bytes disagree: never a shorter file. A recorder stopped before it wrote its
        // sizes, by hand and as flac leaves a stream of unknown length decoded to a pipe.
        { "WavSizesNeverWritten", "a.wav", from ("valid.wav", sizesNeverWritten),
          "its data chunk declares no audio, but 1.00 s of it follow (a recording stopped before its sizes were written) "
          "(--salvage renders what decodes)" },
        { "WavSizesZeroFromFlacPipe", "a.wav", from ("flac-pipe.wav", [] (const auto& b) { return b; }), "declares no audio, but 1.00 s of it follow" },
        { "WavDataDeclaresLessThanFollows", "a.wav",
          from ("valid.wav", [] (const auto& b) { return patched (b, chunkSizeAt (b, "data"), (juce::uint32) length * 4 * 6 / 10, 4); }),
          "its data chunk declares 0.60 s, but 0.40 s more follow that belong to no chunk" },
        { "WavTwoDataChunks", "a.wav", from ("valid.wav", twoDataChunks), "a second data chunk (0.50 s) follows its audio (0.50 s)" },
        { "AiffFewerFramesThanItsSoundChunk", "a.aiff",
          from ("valid.aiff", [] (const auto& b) { return patched (b, chunkSizeAt (b, "COMM") + 6, (juce::uint32) length / 2, 4, true); }),
          "its header contradicts itself: it declares 22050 frames, its sound chunk holds 44100" },
        // Not what its name says.
        { "RandomBytesNamedWav", "a.wav",
          [] (const Fixtures&)
          {
              juce::MemoryBlock b (3000);
              juce::Random (7).fillBitsRandomly (b.getData(), b.getSize());
              return b;
          },
          "not a WAV file" },
        { "RandomBytesNamedMp3", "a.mp3",
          [] (const Fixtures&)
          {
              juce::MemoryBlock b (3000);
              juce::Random (8).fillBitsRandomly (b.getData(), b.getSize());
              return b;
          },
          "not an MP3 stream" },
        { "FlacNamedWav", "a.wav", [] (const Fixtures& f) { return f.bytes.at ("valid.flac"); }, "not a WAV file (it holds FLAC)" },
        { "WavNamedMp3", "a.mp3", [] (const Fixtures& f) { return f.bytes.at ("valid.wav"); }, "not an MP3 file (it holds WAV)" },
    };
}

class RenderDamageTest : public RenderTest
{
protected:
    void SetUp() override
    {
        RenderTest::SetUp();
        fixtures = std::make_unique<Fixtures> (dir);
    }

    std::unique_ptr<Fixtures> fixtures;
};
} // namespace

TEST_F (RenderDamageTest, EveryDamagedFileIsRefusedInOneLineAndLeavesNothing)
{
    for (const auto& c : damageCases())
    {
        SCOPED_TRACE (c.name);
        const auto input = file (c.fileName);
        writeBytes (input, c.make (*fixtures));
        const auto before = listing();

        const auto r = run ({ path (input), "-o", path (file ("out.wav")), "--json", path (file ("s.json")) });
        EXPECT_EQ (r.exitCode, runtimeError) << r.out << r.err;
        EXPECT_NE (r.err.find (c.messagePart), std::string::npos) << r.err;
        EXPECT_NE (r.err.find (c.fileName), std::string::npos) << "the message names the file: " << r.err;
        EXPECT_EQ (lineCount (r.err), 1) << r.err;
        EXPECT_EQ (listing(), before) << "no output, not even a temporary one";
        EXPECT_EQ (fileBytes (input), c.make (*fixtures)) << "the input is untouched";
        input.deleteFile();
    }
}

TEST_F (RenderDamageTest, FilesAStereoPlugInDeclinesAreRefusedWithAMessageThatNamesTheirKind)
{
    // Valid files, but not ones to level as one stereo track: each says what it is.
    writeAudio (file ("three.wav"), testSignal (3, 4800, rate, -12.0f), rate, 16);
    const auto w = [this] (const char* name) { return "'" + file (name).getFullPathName() + "'"; };
    const auto wav = w ("three.wav");
    const auto mono = w ("mono.wav"), stereo = w ("stereo.wav");
    ASSERT_EQ (runProgram ({ "sh", "-c", "sox " + wav + " -c 1 " + mono + " && sox " + wav + " -c 2 " + stereo }), 0);

    struct Declined
    {
        const char* fileName;
        juce::String command; // makes it
        const char* messagePart;
    };

    const Declined cases[] = {
        { "three.wav", "true", "has 3 channels; the plug-in processes mono or stereo" },
        { "three.opus", "opusenc --quiet " + wav + " " + w ("three.opus"), "has 3 channels; the plug-in processes mono or stereo" },
        // Chains get a serial number per stream: encoders seed it from the clock.
        { "mixed.ogg", "oggenc -Q -s 1 " + mono + " -o m.ogg && oggenc -Q -s 2 " + stereo + " -o s.ogg && cat m.ogg s.ogg > " + w ("mixed.ogg"),
          "it chains Vorbis streams of different formats" },
        { "mixed.opus", "opusenc --quiet --serial 1 " + mono + " m.opus && opusenc --quiet --serial 2 " + stereo + " s.opus && cat s.opus m.opus > " + w ("mixed.opus"),
          "it chains Opus streams of different formats (2 and 1 channels)" },
        { "codecs.ogg", "oggenc -Q -s 1 " + stereo + " -o s.ogg && opusenc --quiet --serial 2 " + stereo + " s.opus && cat s.ogg s.opus > " + w ("codecs.ogg"),
          "it holds Ogg streams of different codecs (Vorbis, Opus)" },
        { "reused.ogg", "oggenc -Q -s 1 " + stereo + " -o s.ogg && cat s.ogg s.ogg > " + w ("reused.ogg"),
          "a chained stream reuses the serial number of the one before it" },
        { "flac.ogg", "flac -s --ogg " + stereo + " -o " + w ("flac.ogg"), "it holds Ogg FLAC, which is not read" },
        { "empty.wav", "sox -n -r 44100 -c 2 " + w ("empty.wav") + " trim 0 0", "holds no audio" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.fileName);
        ASSERT_EQ (runProgram ({ "sh", "-c", "cd '" + dir.getFullPathName() + "' && " + c.command }), 0) << c.command;
        const auto r = run ({ path (file (c.fileName)), "-o", path (file ("out.wav")) });
        EXPECT_EQ (r.exitCode, runtimeError) << r.out << r.err;
        EXPECT_NE (r.err.find (c.messagePart), std::string::npos) << r.err;
        EXPECT_NE (r.err.find (c.fileName), std::string::npos) << r.err;
        EXPECT_EQ (lineCount (r.err), 1) << r.err;
        EXPECT_FALSE (file ("out.wav").exists());
    }
}

TEST_F (RenderDamageTest, AHeaderThatClaimsFarMoreThanTheFileHoldsFailsBeforeRendering)
{
    // 4 GB declared in a file of 0.1 MB: refused from the header, so the run never renders
    // hours of silence (the render's progress would show it; --progress from the start).
    const auto& wav = fixtures->bytes.at ("valid.wav");
    writeBytes (file ("big.wav"), patched (wav, chunkSizeAt (wav, "data"), 0xfffffff0u, 4));

    const auto r = run ({ path (file ("big.wav")), "-o", path (file ("out.wav")), "--progress" });
    EXPECT_EQ (r.exitCode, runtimeError);
    EXPECT_NE (r.err.find ("truncated: holds 1.00 s of the 24347.89 s its header declares"), std::string::npos) << r.err;
    EXPECT_EQ (r.err.find ('%'), std::string::npos) << "no progress was drawn: " << r.err;
}

TEST_F (RenderDamageTest, InABatchADamagedFileFailsAloneAndItsNeighboursRenderAsAlone)
{
    auto in = file ("in");
    in.createDirectory();

    const std::pair<const char*, const char*> good[] = { { "a.wav", "valid.wav" }, { "b.flac", "valid.flac" }, { "c.ogg", "valid.ogg" } };

    for (const auto& [name, fixture] : good)
        writeBytes (in.getChildFile (name), fixtures->bytes.at (fixture));

    writeBytes (in.getChildFile ("cut.flac"), truncated (fixtures->bytes.at ("valid.flac"), 0.6));
    writeBytes (in.getChildFile ("garbled.mp3"), garbled (fixtures->bytes.at ("valid.mp3")));

    const auto r = run ({ path (in), "-O", path (file ("batch")), "--json", path (file ("batch.json")) });
    EXPECT_EQ (r.exitCode, runtimeError) << r.err;
    EXPECT_NE (r.err.find ("cut.flac is damaged: truncated"), std::string::npos) << r.err;
    EXPECT_NE (r.err.find ("garbled.mp3 is damaged"), std::string::npos) << r.err;

    const auto summary = juce::JSON::parse (file ("batch.json"));
    std::map<juce::String, juce::var> byName;

    for (const auto& entry : *summary["files"].getArray())
        byName[juce::File (entry["input_file"].toString()).getFileName()] = entry;

    ASSERT_EQ (byName.size(), 5u);
    EXPECT_FALSE ((bool) byName["cut.flac"]["ok"]);
    EXPECT_TRUE (byName["cut.flac"]["error"].toString().contains ("truncated"));
    EXPECT_FALSE ((bool) byName["garbled.mp3"]["ok"]);
    EXPECT_FALSE (file ("batch").getChildFile ("cut-tq4r.wav").exists());
    EXPECT_FALSE (file ("batch").getChildFile ("garbled-tq4r.wav").exists());

    for (const auto& [name, fixture] : good)
    {
        SCOPED_TRACE (name);
        EXPECT_TRUE ((bool) byName[name]["ok"]);
        const auto alone = run ({ path (in.getChildFile (name)), "-o", path (file ("alone.wav")) });
        ASSERT_EQ (alone.exitCode, 0) << alone.err;
        const auto batchOutput = file ("batch").getChildFile (juce::File (name).getFileNameWithoutExtension() + "-tq4r.wav");
        EXPECT_EQ (fileBytes (batchOutput), fileBytes (file ("alone.wav")));
    }
}

TEST_F (RenderDamageTest, SalvageRendersWhatDecodesAndSaysHowMuchWasLost)
{
    // What was lost: exactly so many samples, some (whatever the decoder dropped, which the
    // stream's stated length accounts for), or unknown where nothing states the length.
    constexpr juce::int64 some = -2, unknown = -1;

    struct SalvageCase
    {
        const char* fileName;
        juce::MemoryBlock bytes;
        double minSeconds, maxSeconds; // what decodes of the one second
        juce::int64 whole;             // the undamaged stream's samples (Opus decodes at 48 kHz)
        juce::int64 lost;
    };

    const auto& wav = fixtures->bytes.at ("valid.wav");
    const auto& aiff = fixtures->bytes.at ("valid.aiff");
    const auto half = (size_t) length / 2;

    const SalvageCase cases[] = {
        // Cut after whole frames: 16-bit stereo WAV, 24-bit stereo AIFF (its sound chunk's offset
        // and block size fields come first).
        { "cut.wav", firstBytes (wav, chunkSizeAt (wav, "data") + 4 + half * 4), 0.5, 0.5, length, length - (juce::int64) half },
        { "cut.aiff", firstBytes (aiff, chunkSizeAt (aiff, "SSND") + 12 + half * 6), 0.5, 0.5, length, length - (juce::int64) half },
        { "cut.flac", truncated (fixtures->bytes.at ("valid.flac"), 0.5), 0.3, 0.6, length, some },
        { "garbled.flac", garbled (fixtures->bytes.at ("valid.flac")), 0.8, 0.99, length, some },
        { "cut.ogg", truncated (fixtures->bytes.at ("valid.ogg"), 0.5), 0.2, 0.6, length, unknown }, // whole pages of about 0.1 s
        { "garbled.mp3", garbled (fixtures->bytes.at ("valid.mp3")), 0.8, 0.99, length, some },
        { "cut.opus", truncated (fixtures->bytes.at ("valid.opus"), 0.5), 0.2, 0.6, 48000, unknown },
        { "garbled.opus", garbled (fixtures->bytes.at ("valid.opus")), 0.6, 0.99, 48000, some },
        // Where the bytes hold more than the header says, they are what decodes: all of it.
        { "crashed.wav", sizesNeverWritten (wav), 1.0, 1.0, length, 0 },
        { "flac-pipe.wav", fixtures->bytes.at ("flac-pipe.wav"), 1.0, 1.0, length, 0 },
        { "less.wav", patched (wav, chunkSizeAt (wav, "data"), length * 4 * 6 / 10, 4), 1.0, 1.0, length, 0 },
        { "two.wav", twoDataChunks (wav), 1.0, 1.0, length, 0 },
        { "fewer.aiff", patched (aiff, chunkSizeAt (aiff, "COMM") + 6, length / 2, 4, true), 1.0, 1.0, length, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.fileName);
        writeBytes (file (c.fileName), c.bytes);
        const auto r = run ({ path (file (c.fileName)), "-o", path (file ("out.wav")), "--salvage", "--json", path (file ("s.json")) });
        ASSERT_EQ (r.exitCode, salvaged) << r.err;
        EXPECT_NE (r.out.find ("DAMAGED:"), std::string::npos) << r.out;
        EXPECT_NE (r.err.find ("is damaged; rendered what decodes"), std::string::npos) << r.err;

        const auto out = readAudio (file ("out.wav"));
        const auto decoded = (juce::int64) out.samples.getNumSamples();
        const double seconds = (double) decoded / out.sampleRate;
        EXPECT_GE (seconds, c.minSeconds) << r.err;
        EXPECT_LE (seconds, c.maxSeconds);
        EXPECT_GT (rmsDb (out.samples, 0, std::min (out.samples.getNumSamples(), 4410)), -40.0f) << "audio, not silence";

        const auto damaged = jsonEntry (file ("s.json"))["damaged"];
        ASSERT_TRUE (damaged.isObject());
        EXPECT_TRUE ((bool) jsonEntry (file ("s.json"))["ok"]);
        ASSERT_GT (damaged["faults"].size(), 0);
        EXPECT_EQ ((juce::int64) damaged["decoded_samples"], decoded);
        EXPECT_NEAR ((double) damaged["decoded_seconds"], seconds, 1e-9);

        if (c.lost == unknown)
        {
            EXPECT_TRUE (damaged["lost_samples"].isVoid()) << juce::JSON::toString (damaged);
            continue;
        }

        // Nothing lost is filled in: what came out and what was lost make up the whole stream.
        const auto lost = (juce::int64) damaged["lost_samples"];
        EXPECT_EQ (decoded + lost, c.whole) << juce::JSON::toString (damaged);
        EXPECT_NEAR ((double) damaged["lost_seconds"], (double) lost / out.sampleRate, 1e-9);
        EXPECT_NE (r.out.find ((juce::String ((double) lost / out.sampleRate, 3) + " s lost").toStdString()), std::string::npos) << r.out;

        if (c.lost == some)
        {
            EXPECT_GT (lost, 0);
        }
        else
        {
            EXPECT_EQ (lost, c.lost);
        }

        // Each fault's loss, where it can be told, is part of the total; all of it where all are told.
        juce::int64 told = 0;
        bool allTold = true;

        ASSERT_EQ (damaged["fault_losses"].size(), damaged["faults"].size());

        for (int i = 0; i < damaged["faults"].size(); ++i)
        {
            const auto f = damaged["fault_losses"][i];
            EXPECT_TRUE (damaged["faults"][i].isString());
            EXPECT_EQ (f["fault"].toString(), damaged["faults"][i].toString());

            if (f["lost_samples"].isVoid())
                allTold = false;
            else
                told += (juce::int64) f["lost_samples"];
        }

        EXPECT_LE (told, lost);

        if (allTold)
        {
            EXPECT_EQ (told, lost);
        }
    }
}

TEST_F (RenderDamageTest, AFlacDropsTheFramesAFlippedByteCostsAndNothingElse)
{
    // Quiet enough that the neutral settings pass it through bit for bit, so the output is what
    // decoded; its frames as flac's own analysis lists them.
    const auto flac = file ("quiet.flac");
    writeAudio (flac, testSignal (2, length, rate, -30.0f), rate, 16);
    const auto bytes = fileBytes (flac);
    ASSERT_EQ (runProgram ({ "flac", "-s", "-a", path (flac), "-o", path (file ("valid.ana")) }), 0);

    struct Frame
    {
        size_t offset;
        int blockSize;
    };

    std::vector<Frame> frames;

    for (const auto& line : juce::StringArray::fromLines (file ("valid.ana").loadFileAsString()))
        if (line.startsWith ("frame="))
            frames.push_back ({ (size_t) line.fromFirstOccurrenceOf ("offset=", false, false).getLargeIntValue(),
                                line.fromFirstOccurrenceOf ("blocksize=", false, false).getIntValue() });

    ASSERT_GE (frames.size(), 6u);
    const auto& hit = frames[3];
    const auto blockSize = hit.blockSize;
    const auto middle = hit.offset + (frames[4].offset - hit.offset) / 2;
    writeBytes (file ("flipped.flac"), patched (bytes, middle, (juce::uint8) bytes[middle] ^ 0x10u, 1));

    const auto r = run ({ path (file ("flipped.flac")), "-o", path (file ("out.wav")), "--float", "--salvage", "--json", path (file ("s.json")) });
    ASSERT_EQ (r.exitCode, salvaged) << r.err;

    const auto damaged = jsonEntry (file ("s.json"))["damaged"];
    ASSERT_TRUE (damaged.isObject());
    const auto lost = (int) (juce::int64) damaged["lost_samples"];

    // The damaged frame goes, whole; libFLAC may lose the one after it while it finds its way
    // back into the stream, and that is counted too. Never a part of a frame, never silence.
    EXPECT_TRUE (lost == blockSize || lost == 2 * blockSize) << lost;
    EXPECT_EQ ((int) (juce::int64) damaged["decoded_samples"], length - lost);
    EXPECT_NEAR ((double) damaged["lost_seconds"], lost / rate, 1e-9);
    ASSERT_EQ (damaged["faults"].size(), 1) << juce::JSON::toString (damaged);
    EXPECT_EQ ((int) (juce::int64) damaged["fault_losses"][0]["lost_samples"], lost);

    // What came out is the undamaged stream with exactly those samples taken out.
    const auto original = readAudio (flac).samples;
    const auto out = readAudio (file ("out.wav")).samples;
    ASSERT_EQ (out.getNumSamples(), length - lost);
    const auto cutAt = 3 * blockSize;

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < out.getNumSamples(); ++i)
            ASSERT_EQ (out.getSample (ch, i), original.getSample (ch, i < cutAt ? i : i + lost)) << "channel " << ch << ", sample " << i;
}

TEST_F (RenderDamageTest, SalvageChangesNothingForAnUndamagedFile)
{
    writeBytes (file ("valid.flac"), fixtures->bytes.at ("valid.flac"));
    const auto r = run ({ path (file ("valid.flac")), "-o", path (file ("out.wav")), "--salvage", "--json", path (file ("s.json")) });
    ASSERT_EQ (r.exitCode, 0) << r.err;
    EXPECT_TRUE (jsonEntry (file ("s.json"))["damaged"].isVoid());
    EXPECT_EQ (r.out.find ("DAMAGED"), std::string::npos);
}

TEST_F (RenderDamageTest, UndamagedLosslessFilesDecodeToTheFrameworkReadersSamples)
{
    // Neutral settings, a float output: the output is the decoded input, bit for bit, so it must
    // equal what the framework's own reader decodes from the same file.
    const auto signal = testSignal (2, 10000 + 17, 48000.0, -30.0f);

    for (const auto& [name, bits] : std::vector<std::pair<const char*, int>> {
             { "i16.wav", 16 }, { "i24.wav", 24 }, { "f32.wav", 32 }, { "i16.aiff", 16 }, { "i24.aiff", 24 },
             { "i16.flac", 16 }, { "i24.flac", 24 } })
    {
        SCOPED_TRACE (name);
        writeAudio (file (name), signal, 48000.0, bits);
        const auto r = run ({ path (file (name)), "-o", path (file ("out.wav")), "--float" });
        ASSERT_EQ (r.exitCode, 0) << r.err;

        const auto expected = readAudio (file (name));
        const auto out = readAudio (file ("out.wav"));
        ASSERT_EQ (out.samples.getNumSamples(), expected.samples.getNumSamples());
        EXPECT_EQ (maxDifference (expected.samples, out.samples), 0.0f);
    }
}
} // namespace tq4r::render::test
