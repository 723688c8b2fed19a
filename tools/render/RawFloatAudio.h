// The rendered audio a delivery reads back: native floats and nothing else, a segment of each
// channel in turn. It never leaves this run, so it needs no header, and neither side converts,
// interleaves or splits samples: each channel's run is copied straight to or from the disk.
#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>
#include <vector>

namespace tq4r::render
{
/** Frames per channel in one segment of the file: the last segment may be shorter. */
constexpr int rawFloatSegmentFrames = 8192;

/** Writes segments of rawFloatSegmentFrames frames: those of the first channel, then the
    second's, and so on; the last segment, shorter, when flushed or destroyed. */
class RawFloatWriter final : public juce::AudioFormatWriter
{
public:
    RawFloatWriter (std::unique_ptr<juce::OutputStream> stream, double sampleRate, int numChannels);
    ~RawFloatWriter() override;

    bool write (const int** samplesToWrite, int numSamples) override;

    /** Writes the last, partial segment: nothing may be written after it. */
    bool flush() override;

private:
    bool writeSegment();

    std::vector<std::vector<float>> pending; // per channel, the segment being filled
    int pendingFrames = 0;
    bool failed = false;
};

/** Reads what a RawFloatWriter wrote; its length follows from the stream's size. */
class RawFloatReader final : public juce::AudioFormatReader
{
public:
    RawFloatReader (std::unique_ptr<juce::InputStream> stream, double sampleRate, int numChannels);

    bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override;
};
} // namespace tq4r::render
