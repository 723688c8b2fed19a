// What a WAV or AIFF header claims, read strictly, and checked against the bytes the file holds.
#pragma once

#include "InputFormat.h"

#include <juce_core/juce_core.h>

#include <vector>

namespace tq4r::input
{
/** How the samples are stored. */
enum class PcmEncoding
{
    integer,
    floatingPoint,
    muLaw, // G.711, one byte a sample
    aLaw
};

/** A stretch of the file that holds sample frames. */
struct PcmRegion
{
    juce::int64 offset = 0;
    juce::int64 frames = 0;
};

/** The audio a WAV (RIFF, RF64) or AIFF (AIFF, AIFC) file declares. */
struct PcmLayout
{
    double sampleRate = 0.0;
    int numChannels = 0;
    int bitsPerSample = 0;
    PcmEncoding encoding = PcmEncoding::integer;
    bool bigEndian = false; // AIFF, except AIFF-C 'sowt'
    int bytesPerFrame = 0;
    juce::int64 dataOffset = 0;      // where the first sample frame starts
    juce::int64 declaredFrames = 0;  // what the header says the data holds
    juce::int64 heldFrames = 0;      // what the file's bytes hold of those
    bool sizeUnknown = false;        // the writer did not know the length (a pipe): the audio runs to the end

    // Where the header and the bytes disagree other than by a file cut short: each a one-line fault.
    // The regions are what decodes of such a file (salvage), the declared audio first.
    std::vector<juce::String> faults;
    std::vector<PcmRegion> regions;

    // The format chunk (WAV "fmt ", AIFF "COMM"), header included: all a reader needs besides the
    // samples themselves.
    juce::int64 formatChunkOffset = 0;
    int formatChunkSize = 0;
    bool isAifc = false;
};

/** Reads the header of a file of the given format (WAV or AIFF) from the start of the stream,
    whose total length is fileSize. Throws InputError with a one-line reason where the header is
    not of the format, is impossible (a bit depth, channel count, sample rate or block size no such
    file has) or contradicts itself. A file cut short is not an error here: heldFrames says what
    is left. Every other disagreement between the header and the bytes is a fault in the layout,
    never a silently shorter file. */
PcmLayout readPcmHeader (juce::InputStream& stream, juce::int64 fileSize, InputFormat format);
} // namespace tq4r::input
