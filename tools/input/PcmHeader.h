// What a WAV or AIFF header claims, read strictly, and checked against the bytes the file holds.
#pragma once

#include "InputFormat.h"

#include <juce_core/juce_core.h>

namespace tq4r::input
{
/** The audio a WAV (RIFF, RF64) or AIFF (AIFF, AIFC) file declares. */
struct PcmLayout
{
    double sampleRate = 0.0;
    int numChannels = 0;
    int bitsPerSample = 0;
    bool isFloat = false;
    int bytesPerFrame = 0;
    juce::int64 dataOffset = 0;      // where the first sample frame starts
    juce::int64 declaredFrames = 0;  // what the header says the data holds
    juce::int64 heldFrames = 0;      // what the file's bytes hold of those
    juce::String trailingDamage;     // a chunk after the audio that runs past the end, if any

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
    is left. */
PcmLayout readPcmHeader (juce::InputStream& stream, juce::int64 fileSize, InputFormat format);
} // namespace tq4r::input
