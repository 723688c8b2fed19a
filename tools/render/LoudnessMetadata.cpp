#include "LoudnessMetadata.h"

#include <AudioInput.h>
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

/** The input's coding history, each line ended as EBU R 98 ends them, with this render's line after it. */
juce::String historyAfter (const std::optional<delivery::BextChunk>& carried, double sampleRate, int numChannels,
                           int bitsPerSample, bool floatSamples)
{
    auto history = carried.has_value() ? carried->codingHistory.trimEnd() : juce::String();

    if (history.isNotEmpty())
        history << "\r\n";

    return history + codingHistory (sampleRate, numChannels, bitsPerSample, floatSamples);
}
} // namespace

juce::StringPairArray bextReservation (double sampleRate, int numChannels, int bitsPerSample, bool floatSamples,
                                       const std::optional<delivery::BextChunk>& carried)
{
    juce::StringPairArray metadata;
    metadata.set (juce::WavAudioFormat::bwavCodingHistory, historyAfter (carried, sampleRate, numChannels, bitsPerSample, floatSamples));
    return metadata;
}

std::optional<delivery::BextChunk> inputBext (const OpenedInput& input, const juce::File& inputFile)
{
    if (input.audio == nullptr || input.audio->format() != input::InputFormat::wav)
        return std::nullopt;

    return delivery::readBextChunk (inputFile);
}

void writeLoudnessMetadata (const PendingOutput& output, const RenderResult& result, double sampleRate, int numChannels,
                            int bitsPerSample, bool floatSamples, const std::optional<delivery::BextChunk>& carried)
{
    const auto& loudness = result.outputLoudness;
    juce::String failure;

    if (outputFormatFor (output.target()) == OutputFormat::flac)
        failure = delivery::writeLoudnessTags (output.file(), delivery::loudnessTags (loudness, result.output.peak));
    else
    {
        // The input's description, originator, dates, time reference and UMID stay; its loudness
        // values do not (the audio changed): a delivery states its own, a plain render none.
        auto chunk = carried.value_or (delivery::BextChunk {});

        if (! carried.has_value())
            chunk.setOrigination (juce::Time::getCurrentTime());

        chunk.version = 2;
        const auto measured = [&result] (const std::optional<double>& v) { return result.delivery.has_value() ? v : std::nullopt; };
        chunk.loudnessValueLufs = measured (loudness.integratedLufs);
        chunk.loudnessRangeLu = measured (loudness.loudnessRangeLu);
        chunk.maxTruePeakLevelDbtp = measured (loudness.truePeakDbtp);
        chunk.maxMomentaryLoudnessLufs = measured (loudness.maxMomentaryLufs);
        chunk.maxShortTermLoudnessLufs = measured (loudness.maxShortTermLufs);
        chunk.codingHistory = historyAfter (carried, sampleRate, numChannels, bitsPerSample, floatSamples);
        failure = delivery::overwriteBextChunk (output.file(), chunk);
    }

    if (failure.isNotEmpty())
        throw RenderError ("writing the loudness into " + output.target().getFullPathName() + " failed: " + failure);
}
} // namespace tq4r::render
