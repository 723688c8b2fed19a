// The Broadcast WAV `bext` chunk (EBU Tech 3285, version 2) as a plain value: every field, so that
// whoever knows a field can fill it, and its bytes as the chunk holds them.
#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>
#include <optional>

namespace tq4r::delivery
{
struct BextChunk
{
    juce::String description;         // up to 256 bytes of UTF-8
    juce::String originator;          // up to 32
    juce::String originatorReference; // up to 32
    juce::String originationDate;     // "yyyy-mm-dd"
    juce::String originationTime;     // "hh:mm:ss"
    std::uint64_t timeReference = 0;  // the first sample's position since midnight, in samples
    std::uint16_t version = 2;
    std::array<std::uint8_t, 64> umid {};

    // Version 2's loudness fields (EBU R 128 figures), each kept to a hundredth; empty where not
    // measured.
    std::optional<double> loudnessValueLufs;
    std::optional<double> loudnessRangeLu;
    std::optional<double> maxTruePeakLevelDbtp;
    std::optional<double> maxMomentaryLoudnessLufs;
    std::optional<double> maxShortTermLoudnessLufs;

    juce::String codingHistory; // lines of EBU R 98, each ending "\r\n"

    /** The date and time fields set to this moment, local time, as recorders set them. */
    void setOrigination (const juce::Time& when);

    /** The chunk's body (without its id and size): 602 bytes, then the coding history. */
    juce::MemoryBlock toBytes() const;

    /** A chunk's body as a file holds it (any version; fields after the version that version 0
        or 1 lacks read as not measured). Nothing if it is shorter than the fixed part. */
    static std::optional<BextChunk> fromBytes (const juce::MemoryBlock& body);

    /** The fixed part's size: every field before the coding history. */
    static constexpr size_t fixedSize = 602;

    /** What a loudness field holds when it was not measured. */
    static constexpr std::int16_t notMeasured = 0x7fff;
};

/** Writes the chunk over the `bext` chunk a WAV (RIFF or RF64) file already holds, which must be
    at least as large; the audio and every other chunk stay as they are. Returns an empty string,
    or why it could not. */
juce::String overwriteBextChunk (const juce::File& wavFile, const BextChunk& chunk);

/** The bext chunk of a WAV (RIFF or RF64) file, if it holds a readable one. The file is untrusted:
    a chunk that claims more than the file holds, or more than a megabyte, is not read. */
std::optional<BextChunk> readBextChunk (const juce::File& wavFile);
} // namespace tq4r::delivery
