// The delivered loudness written into the output file: a Broadcast WAV bext chunk (version 2) in a
// WAV, Vorbis comment tags in a FLAC.
#pragma once

#include "RenderOutputs.h"
#include "SourceStage.h"

#include <BextChunk.h>

#include <optional>

namespace tq4r::render
{
/** What the WAV writer is given so that it leaves room for the bext chunk: a coding history
    (EBU R 98) naming the file's format and this renderer. */
juce::StringPairArray bextReservation (double sampleRate, int numChannels, int bitsPerSample, bool floatSamples,
                                       const std::optional<delivery::BextChunk>& carried = {});

/** A WAV input's bext chunk, carried into a WAV output (its description, originator, dates,
    time reference and coding history, which gains a line for this render). */
std::optional<delivery::BextChunk> inputBext (const OpenedInput& input, const juce::File& inputFile);

/** Writes the file's loudness figures into the finished (not yet committed) output: over the bext
    chunk the writer reserved in a WAV, as tags in a FLAC. Throws RenderError if it cannot. */
void writeLoudnessMetadata (const PendingOutput& output, const RenderResult& result, double sampleRate, int numChannels,
                            int bitsPerSample, bool floatSamples, const std::optional<delivery::BextChunk>& carried = {});
} // namespace tq4r::render
