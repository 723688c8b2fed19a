// The sink stage: a writer for each output format, the file completed, and the input's tags and
// the delivered loudness written into it before it takes its name.
#pragma once

#include "RenderOutputs.h"
#include "SourceStage.h"

namespace tq4r::render
{
/** A writer for the output's format (by its target's extension): 16 or 24-bit or 32-bit float
    WAV, 16 or 24-bit FLAC (dithered as the encoding says), MP3 or Opus; metadata as the
    framework's WAV writer takes it. MP3 and Opus writers are output::EncodingWriter, complete
    only after their finish(). */
std::unique_ptr<juce::AudioFormatWriter> createAudioWriter (const PendingOutput& output, double sampleRate,
                                                            int numChannels, bool floatOutput,
                                                            const output::Encoding& encoding = {},
                                                            const juce::StringPairArray& metadata = {});

/** Completes the audio file the writer wrote, and checks that it reached the disk. Throws RenderError. */
void closeAudioWriter (std::unique_ptr<juce::AudioFormatWriter> writer, const PendingOutput& output);

/** Writes what the input said about itself into the completed output, and, for a delivery to a
    lossless format, the loudness it was delivered at; result.metadata says what became of each
    tag. Throws RenderError. */
void finishAudioOutput (const OpenedInput& input, const RenderOptions& options, const PendingOutput& output,
                        RenderResult& result);
} // namespace tq4r::render
