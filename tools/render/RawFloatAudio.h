// The rendered audio a delivery reads back: interleaved native floats and nothing else. It never
// leaves this run, so it needs no header, and neither side pays for converting samples.
#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>
#include <vector>

namespace tq4r::render
{
/** Writes every frame as numChannels native-endian 32-bit floats. */
class RawFloatWriter final : public juce::AudioFormatWriter
{
public:
    RawFloatWriter (std::unique_ptr<juce::OutputStream> stream, double sampleRate, int numChannels);

    bool write (const int** samplesToWrite, int numSamples) override;
    bool flush() override;

private:
    std::vector<float> interleaved;
};

/** Reads what a RawFloatWriter wrote; its length is the stream's size in whole frames. */
class RawFloatReader final : public juce::AudioFormatReader
{
public:
    RawFloatReader (std::unique_ptr<juce::InputStream> stream, double sampleRate, int numChannels);

    bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override;

private:
    std::vector<float> interleaved;
};
} // namespace tq4r::render
