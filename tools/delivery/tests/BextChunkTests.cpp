// The bext chunk read from files that are not ours: every field back as written, version 1
// chunks without loudness, and chunks whose sizes lie, which are not read.

#include <BextChunk.h>

#include <gtest/gtest.h>

namespace tq4r::delivery
{
namespace
{
/** A WAV file: a fmt chunk, the given bext body under the given declared size, a short data chunk. */
juce::File wavWithBext (const juce::MemoryBlock& body, juce::uint32 declaredSize)
{
    // Builds a minimal RIFF/WAVE file in memory with JUCE's little-endian writers, leaving the
    // RIFF size field at zero. The fmt chunk describes 16-bit PCM: 1 channel at 48000 Hz, 96000
    // bytes a second, 2-byte frames.
    juce::MemoryOutputStream out;
    out.write ("RIFF\0\0\0\0WAVE", 12);
    out.write ("fmt ", 4);
    out.writeInt (16);
    out.writeShort (1);
    out.writeShort (1);
    out.writeInt (48000);
    out.writeInt (96000);
    out.writeShort (2);
    out.writeShort (16);
    out.write ("bext", 4);
    // The declared size is written separately from the body, so a test can make the header
    // disagree with the bytes that actually follow.
    out.writeInt ((int) declaredSize);
    out << body;

    // RIFF chunks are padded to an even length. The pad byte follows the body but is not counted
    // in the declared size.
    if ((body.getSize() & 1) != 0)
        out.writeByte (0);

    // A 4-byte data chunk of zeros follows the bext chunk, so the reader has to stop at the
    // declared bext size to find it.
    out.write ("data", 4);
    out.writeInt (4);
    out.writeInt (0);

    // The caller owns the temporary file and deletes it once it has been read.
    const auto file = juce::File::createTempFile (".wav");
    file.replaceWithData (out.getData(), out.getDataSize());
    return file;
}
} // namespace

TEST (BextChunk, ReadsBackEveryFieldItWrote)
{
    BextChunk chunk;
    chunk.description = "Interview, take 3";
    chunk.originator = "Field recorder";
    chunk.originatorReference = "REF123";
    chunk.originationDate = "2026-11-02";
    chunk.originationTime = "10:11:12";
    // This value needs more than 32 bits, so both halves of the 64-bit time reference are checked.
    chunk.timeReference = 0x1'2345'6789ull;
    chunk.umid[0] = 0x06;
    chunk.loudnessValueLufs = -16.0;
    chunk.maxTruePeakLevelDbtp = -1.25;
    chunk.codingHistory = "A=PCM,F=48000,W=24,M=stereo,T=recorder\r\n";

    // The round trip goes through the chunk's own serialisation, so the bytes match what a
    // delivery writes.
    const auto bytes = chunk.toBytes();
    const auto file = wavWithBext (bytes, (juce::uint32) bytes.getSize());
    const auto read = readBextChunk (file);
    // The file is deleted before any ASSERT, because a failing ASSERT returns early and would
    // leave the file behind.
    file.deleteFile();

    ASSERT_TRUE (read.has_value());
    EXPECT_EQ (read->description, chunk.description);
    EXPECT_EQ (read->originator, chunk.originator);
    EXPECT_EQ (read->originatorReference, chunk.originatorReference);
    EXPECT_EQ (read->originationDate, chunk.originationDate);
    EXPECT_EQ (read->originationTime, chunk.originationTime);
    EXPECT_EQ (read->timeReference, chunk.timeReference);
    EXPECT_EQ (read->umid, chunk.umid);
    EXPECT_EQ (read->loudnessValueLufs, std::optional (-16.0));
    EXPECT_EQ (read->maxTruePeakLevelDbtp, std::optional (-1.25));
    // The chunk never set a loudness range, so the reader must give back an empty value, not a
    // zero.
    EXPECT_FALSE (read->loudnessRangeLu.has_value()); // written as not measured
    EXPECT_EQ (read->codingHistory, chunk.codingHistory);
}

TEST (BextChunk, AVersionOneChunkHasNoLoudness)
{
    BextChunk chunk;
    chunk.description = "old recorder";
    chunk.loudnessValueLufs = -20.0;
    auto bytes = chunk.toBytes();
    // The version is a little-endian 16-bit field, so bytes 1 then 0 mean version 1. The loudness
    // value of -20 is still encoded in the bytes after it, and the reader must ignore it.
    static_cast<char*> (bytes.getData())[346] = 1; // the version field, after 256 + 32 + 32 + 10 + 8 + 8 bytes
    static_cast<char*> (bytes.getData())[347] = 0;

    const auto file = wavWithBext (bytes, (juce::uint32) bytes.getSize());
    const auto read = readBextChunk (file);
    file.deleteFile();

    ASSERT_TRUE (read.has_value());
    EXPECT_EQ (read->description, "old recorder");
    EXPECT_FALSE (read->loudnessValueLufs.has_value()); // version 1 reserved those bytes
}

TEST (BextChunk, ChunksWhoseSizesLieAreNotRead)
{
    const auto whole = BextChunk().toBytes();
    // Two bytes under the fixed size, with a declared size that matches, so the fixed fields end
    // beyond the chunk even though the header is honest.
    juce::MemoryBlock tooShort (whole.getData(), BextChunk::fixedSize - 2);

    struct Case
    {
        const char* what;
        juce::MemoryBlock body;
        juce::uint32 declaredSize;
    };

    // Each case is a chunk the reader must reject outright, returning no value rather than a
    // partly filled chunk.
    const Case cases[] = {
        { "shorter than its fixed fields", tooShort, (juce::uint32) tooShort.getSize() },
        { "claims more than the file holds", whole, 0x7fff0000u },
        { "claims the largest size", whole, 0xffffffffu },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto file = wavWithBext (c.body, c.declaredSize);
        EXPECT_FALSE (readBextChunk (file).has_value());
        file.deleteFile();
    }
}
} // namespace tq4r::delivery
