#include "LoudnessMetadata.h"

#include <BextChunk.h>
#include <LoudnessTags.h>

namespace tq4r::render
{
namespace
{
juce::String codingHistory (double sampleRate, int numChannels, int bitsPerSample, bool floatSamples)
{
    // One line of EBU R 98: the coding (linear PCM or float), rate, word length, mode and the tool.
    return juce::String ("A=") + (floatSamples ? "PCM_FLOAT" : "PCM") + ",F=" + juce::String ((int) std::lround (sampleRate))
           + ",W=" + juce::String (bitsPerSample) + ",M=" + (numChannels == 1 ? "mono" : "stereo") + ",T=tq4r-render "
           + TQ4R_VERSION + "\r\n";
}
} // namespace

juce::StringPairArray bextReservation (double sampleRate, int numChannels, int bitsPerSample, bool floatSamples)
{
    juce::StringPairArray metadata;
    metadata.set (juce::WavAudioFormat::bwavCodingHistory, codingHistory (sampleRate, numChannels, bitsPerSample, floatSamples));
    return metadata;
}

void writeLoudnessMetadata (const PendingOutput& output, const RenderResult& result, double sampleRate, int numChannels,
                            int bitsPerSample, bool floatSamples)
{
    const auto& loudness = result.outputLoudness;
    juce::String failure;

    if (outputFormatFor (output.target()) == OutputFormat::flac)
        failure = delivery::writeLoudnessTags (output.file(), delivery::loudnessTags (loudness, result.output.peak));
    else
    {
        delivery::BextChunk chunk;
        chunk.setOrigination (juce::Time::getCurrentTime());
        chunk.loudnessValueLufs = loudness.integratedLufs;
        chunk.loudnessRangeLu = loudness.loudnessRangeLu;
        chunk.maxTruePeakLevelDbtp = loudness.truePeakDbtp;
        chunk.maxMomentaryLoudnessLufs = loudness.maxMomentaryLufs;
        chunk.maxShortTermLoudnessLufs = loudness.maxShortTermLufs;
        chunk.codingHistory = codingHistory (sampleRate, numChannels, bitsPerSample, floatSamples);
        failure = delivery::overwriteBextChunk (output.file(), chunk);
    }

    if (failure.isNotEmpty())
        throw RenderError ("writing the loudness into " + output.target().getFullPathName() + " failed: " + failure);
}
} // namespace tq4r::render
